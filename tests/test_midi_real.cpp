// The system's own ALSA library on a machine without sound cards: it loads,
// finds no ports, and nothing is reported.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "linux_log.h"
#include "linux_midi.h"
#include "linux_orvik.h"
#include "orvik_log.h"
#include "test_support.h"

namespace {

// Everything written to standard error while it lives.
struct StderrCapture
{
    int saved = -1;
    char path[32] = "/tmp/zr5_midi_stderr_XXXXXX";
    int fd = -1;
    StderrCapture()
    {
        // Pushes out text already buffered, so it reaches the real standard error and not the
        // capture file.
        fflush(stderr);
        fd = mkstemp(path);
        saved = dup(2);
        dup2(fd, 2);
    }
    // Needed on every path: there is no destructor, so without this call descriptor 2 stays
    // redirected and the temporary file remains.
    std::string finish()
    {
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::string text;
        char buffer[512];
        // After dup2, fd and descriptor 2 share one file offset, which stands after the last
        // write; without the rewind the read would return nothing.
        lseek(fd, 0, SEEK_SET);
        ssize_t n;
        while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, (size_t)n);
        close(fd);
        unlink(path);
        return text;
    }
};

TEST(MidiRealAlsa, NoCardsNoPortsNoReports)
{
    if (access("/dev/snd", F_OK) == 0) GTEST_SKIP() << "this machine has sound devices";
    gLogger = create_logger();
    ASSERT_NE(gLogger, nullptr);
    create_log_group(gLogger, OA_STR("GLOBAL"), OA_LogLevel_Debug, ORVIK_LOG_FLAGS_START);
    gSystemLog = create_log_group(gLogger, OA_STR("SYSTEM"), OA_LogLevel_None, ORVIK_LOG_FLAGS_DEFAULT);
    StderrCapture capture;
    linux_midi_load_alsa();
    void* lib = gAlsaLib;
    MidiPortList* ports = nullptr;
    CircularBuffer ring = {};
    LinuxMidiDeviceCheck check = {};
    u32 begun = linux_midi_begin(&ports, &ring, &check);
    for (int i = 0; i < 3; ++i) linux_midi_update_devices(&check, MIDI_RESCAN_PERIOD);
    // Ends the capture before the first check that can leave the test, as GTEST_SKIP and ASSERT_EQ
    // return at once.
    std::string reported = capture.finish();
    OA_MemoryArena arena = {};
    OA_LogBuffers buffers = flush_log_to_buffers(gLogger, &arena, 1);
    std::string logged = std::string((char*)buffers.out.data, buffers.out.size) +
                         std::string((char*)buffers.err.data, buffers.err.size);

    if (!lib) GTEST_SKIP() << "ALSA's library is not installed";
    EXPECT_EQ(dlsym(lib, "alsa_standin_reload"), nullptr) << "the stand-in was loaded";
    // Stops here on failure, since ports starts out null and is dereferenced next.
    ASSERT_EQ(begun, 1u);
    EXPECT_EQ(ports->inputCount, 0u);
    EXPECT_EQ(ports->outputCount, 0u);
    // Valid indices end at MIDI_MAX_PORTS - 1, so this value names no port.
    EXPECT_EQ(ports->openInput, MIDI_MAX_PORTS);
    EXPECT_EQ(ports->openOutput, MIDI_MAX_PORTS);
    EXPECT_EQ(ports->changed, 0u);
    EXPECT_EQ(reported, "");
    EXPECT_EQ(logged, "") << "nothing is logged, at any level";
    // The ring was handed to linux_midi_begin, so it is freed only after this call.
    linux_midi_end(ports, &gMidiInputThread);
    linux_circular_buffer_deallocate(&ring);
}

} // namespace
