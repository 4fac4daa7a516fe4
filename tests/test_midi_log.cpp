// The log lines of the MIDI ports, the rescans and the input thread, over
// the ALSA stand-in, with the process logger in place.
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include "linux_log.h"
#include "test_midi_support.h"

namespace {

class MidiLog : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        gLogger = create_logger();
        ASSERT_NE(gLogger, nullptr);
        // Info lines pass, so the info messages can be seen.
        create_log_group(gLogger, OA_STR("GLOBAL"), OA_LogLevel_Debug, ORVIK_LOG_FLAGS_START);
        gSystemLog = create_log_group(gLogger, OA_STR("SYSTEM"), OA_LogLevel_None, ORVIK_LOG_FLAGS_DEFAULT);
        gStandin.load();
    }

    void SetUp() override
    {
        ASSERT_TRUE(gStandin.ready()) << "the ALSA stand-in did not load";
        drain();
        gStandin.set_devices(port_line(0, 0, 0, "both", "", "Good") + port_line(0, 0, 1, "both", "openfail", "Busy") +
                             port_line(0, 0, 2, "both", "closefail", "Sticky") +
                             port_line(1, 0, 0, "in", "nopoll", "Without descriptors") +
                             port_line(1, 0, 1, "in", "pollfail", "Descriptors fail"));
        ASSERT_EQ(linux_midi_begin(&ports, &ring, &check), 1u);
    }

    void TearDown() override
    {
        gStandin.set_devices("");
        gStandin.reload();
        linux_midi_end(ports, &gMidiInputThread);
        linux_circular_buffer_deallocate(&ring);
    }

    // Both drained texts since the last drain.
    std::string drain()
    {
        OA_LogBuffers buffers = flush_log_to_buffers(gLogger, &drainArena, 1);
        return std::string((char*)buffers.out.data, buffers.out.size) +
               std::string((char*)buffers.err.data, buffers.err.size);
    }

    static size_t count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    OA_MemoryArena drainArena = {};
    MidiPortList* ports = nullptr;
    CircularBuffer ring = {};
    LinuxMidiDeviceCheck check = {};
};

TEST_F(MidiLog, AlsaReportsAreFormattedAsCFormats)
{
    std::string text = drain();
    EXPECT_EQ(count(text, "Devices changed"), 1u) << text;

    EXPECT_EQ(linux_midi_open_port(ports, 1, MidiPortType_Input), 0u);
    text = drain();
    EXPECT_EQ(count(text, "[Alsa]"), 1u) << text;
    EXPECT_NE(text.find("Cannot open rawmidi hw:0,0,1, 100% busy (stream 1), Device or resource busy"),
              std::string::npos)
        << text;

    // The stand-in's close report uses %m, which the program's own dialect
    // would read as a byte count argument.
    ASSERT_EQ(linux_midi_open_port(ports, 2, MidiPortType_Output), 1u);
    EXPECT_EQ(linux_midi_close_port(ports, 2, MidiPortType_Output), 0u);
    text = drain();
    EXPECT_NE(text.find("Cannot close rawmidi hw:0,0,2: Input/output error, Input/output error"), std::string::npos)
        << text;

    errno = ENOENT;
    linux_alsa_error_handler("alsa/file.c", 77, "function", -EINVAL, "%s at %5.1f%%, %S %m", "level", 12.25,
                             (wchar_t*)L"w");
    text = drain();
    EXPECT_NE(text.find("level at  12.2%, w No such file or directory, Invalid argument"), std::string::npos)
        << text;

    std::string huge(6000, 'h');
    linux_alsa_error_handler("alsa/file.c", 78, "function", 0, "%s", huge.c_str());
    text = drain();
    EXPECT_EQ(count(text, "[Alsa]"), 1u);
    EXPECT_LT(text.size(), 4200u);

    gStandin.set_devices(port_line(0, 0, 2, "both", "", "Sticky"));
    gStandin.reload();
}

TEST_F(MidiLog, DevicesChangedOnlyWhenTheyDid)
{
    drain();
    linux_midi_update_devices(&check, MIDI_RESCAN_PERIOD);
    EXPECT_EQ(count(drain(), "Devices changed"), 0u);
    gStandin.set_devices(port_line(0, 0, 0, "both", "", "Good"));
    linux_midi_update_devices(&check, MIDI_RESCAN_PERIOD);
    std::string text = drain();
    EXPECT_EQ(count(text, "Devices changed"), 1u) << text;
    EXPECT_NE(text.find("[MIDI_DEVICES]"), std::string::npos) << text;
}

TEST_F(MidiLog, InputThreadLines)
{
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, run_input_thread, &gMidiInputThread), 0);
    while (__atomic_load_n(&gMidiInputThread.running, __ATOMIC_ACQUIRE) != 1) nap_ms(1);

    ASSERT_EQ(linux_midi_open_port(ports, 3, MidiPortType_Input), 1u);
    nap_ms(100);
    ASSERT_EQ(linux_midi_open_port(ports, 4, MidiPortType_Input), 1u);
    nap_ms(100);
    linux_midi_end(ports, &gMidiInputThread);
    pthread_join(thread, nullptr);

    std::string text = drain();
    EXPECT_EQ(count(text, "Thread started"), 1u) << text;
    EXPECT_EQ(count(text, "Thread stopped"), 1u) << text;
    EXPECT_NE(text.find("[MIDI_INPUT]"), std::string::npos) << text;
    EXPECT_NE(text.find("Invalid poll descriptor count for MIDI input"), std::string::npos) << text;
    EXPECT_NE(text.find("No bytes read: -11: Resource temporarily unavailable"), std::string::npos) << text;
    EXPECT_NE(text.find("Could not get poll descriptors for MIDI input: Input/output error"), std::string::npos)
        << text;
}

// A port whose descriptors cannot be had fails its set-up and its read every
// nap: a lasting fault is one set-up line and one failed read, then the reads
// are counted, not written, however many frames drain the log meanwhile;
// the count comes with the next other line. Reopened, the port is told of
// once more.
TEST_F(MidiLog, ALastingFaultIsLoggedOnceThenCounted)
{
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, run_input_thread, &gMidiInputThread), 0);
    while (__atomic_load_n(&gMidiInputThread.running, __ATOMIC_ACQUIRE) != 1) nap_ms(1);
    drain();
    struct Case
    {
        u32 index;
        const char* setUpLine;
    };
    const Case cases[] = {{3, "Invalid poll descriptor count for MIDI input"},
                          {4, "Could not get poll descriptors for MIDI input: Input/output error"},
                          {3, "Invalid poll descriptor count for MIDI input"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        ASSERT_EQ(linux_midi_open_port(ports, c.index, MidiPortType_Input), 1u);
        // Frames drain the log as the main loop does, pending repeats kept.
        std::string text;
        for (int frame = 0; frame < 15; ++frame)
        {
            nap_ms(30);
            OA_LogBuffers buffers = flush_log_to_buffers(gLogger, &drainArena, 0);
            text += std::string((char*)buffers.out.data, buffers.out.size);
        }
        ASSERT_EQ(linux_midi_close_port(ports, c.index, MidiPortType_Input), 1u);
        nap_ms(60);
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "the next line");
        text += drain();
        EXPECT_EQ(count(text, c.setUpLine), 1u) << text;
        EXPECT_EQ(count(text, "No bytes read"), 2u) << text; // the first and the count
        size_t counted = text.find(" repeated]");
        ASSERT_NE(counted, std::string::npos) << text;
        EXPECT_GE(atoi(text.c_str() + text.rfind('[', counted) + 1), 5) << text;
        EXPECT_LT(text.find("No bytes read"), text.find("the next line")) << text;
    }
    linux_midi_end(ports, &gMidiInputThread);
    pthread_join(thread, nullptr);
}

TEST_F(MidiLog, IdleOpenInputLogsNothing)
{
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, run_input_thread, &gMidiInputThread), 0);
    while (__atomic_load_n(&gMidiInputThread.running, __ATOMIC_ACQUIRE) != 1) nap_ms(1);
    ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Input), 1u);
    nap_ms(1200); // past one whole wait of the thread
    std::string text = drain();
    linux_midi_end(ports, &gMidiInputThread);
    pthread_join(thread, nullptr);
    EXPECT_EQ(count(text, "[MIDI_INPUT]"), 1u) << text; // "Thread started" alone
    EXPECT_EQ(count(text, "Thread started"), 1u) << text;
}

} // namespace
