// test_midi_support.h: what the MIDI tests share: the stand-in's device
// file (a temporary file per test binary), its control functions, list
// helpers, and the body and pauses of a test's own input thread.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "alsa_standin/alsa_standin.h"
#include "linux_midi.h"
#include "orvik_strings.h"
#include "test_support.h"

struct MidiStandin
{
    std::string devicesPath;
    AlsaStandinReload* reload = nullptr;
    AlsaStandinSetOutputHook* setOutputHook = nullptr;
    AlsaStandinInject* inject = nullptr;
    AlsaStandinOpenHandleCount* openHandleCount = nullptr;
    AlsaStandinHangUp* hangUp = nullptr;
    AlsaStandinErrorCount* errorCount = nullptr;

    // Points the stand-in at a fresh device file (before ALSA is loaded),
    // then loads ALSA as start-up does.
    void load()
    {
        char path[] = "/tmp/zr5_midi_devices_XXXXXX";
        int fd = mkstemp(path);
        if (fd >= 0) close(fd);
        devicesPath = path;
        setenv(ALSA_STANDIN_DEVICES_ENV, path, 1);
        linux_midi_load_alsa();
        if (!gAlsaLib) return;
        reload = (AlsaStandinReload*)dlsym(gAlsaLib, "alsa_standin_reload");
        setOutputHook = (AlsaStandinSetOutputHook*)dlsym(gAlsaLib, "alsa_standin_set_output_hook");
        inject = (AlsaStandinInject*)dlsym(gAlsaLib, "alsa_standin_inject");
        openHandleCount = (AlsaStandinOpenHandleCount*)dlsym(gAlsaLib, "alsa_standin_open_handle_count");
        hangUp = (AlsaStandinHangUp*)dlsym(gAlsaLib, "alsa_standin_hang_up");
        errorCount = (AlsaStandinErrorCount*)dlsym(gAlsaLib, "alsa_standin_error_count");
    }

    bool ready() const { return gAlsaLib && reload && openHandleCount; }

    // Replaces the simulated devices; the next enumeration sees them.
    void set_devices(const std::string& text)
    {
        FILE* file = fopen(devicesPath.c_str(), "w");
        ASSERT_NE(file, nullptr);
        fwrite(text.data(), 1, text.size(), file);
        fclose(file);
    }

    ~MidiStandin()
    {
        if (!devicesPath.empty()) unlink(devicesPath.c_str());
    }
};

inline MidiStandin gStandin;

// The body of a test's own input thread.
// The input thread's id in the kernel, once run_input_thread has started it.
inline pid_t gInputThreadId;

inline void* run_input_thread(void* data)
{
    __atomic_store_n(&gInputThreadId, gettid(), __ATOMIC_RELEASE);
    linux_midi_handle_input(nullptr, data);
    return nullptr;
}

inline void nap_ms(long ms)
{
    struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&wait, nullptr);
}

inline std::string port_name(const MidiPort* port)
{
    return std::string((const char*)port->name.data, port->name.size);
}

inline std::string text_of(OA_String s)
{
    return std::string((const char*)s.data, s.size);
}

// The number of records of a direction (all 32) that claim to be open.
inline u32 open_records(MidiPortList* list, MidiPortType type)
{
    u32 count = 0;
    for (u32 i = 0; i < MIDI_MAX_PORTS; ++i)
    {
        MidiPort* port = type == MidiPortType_Input ? list->inputs[i] : list->outputs[i];
        if (port->state == MidiPortState_Open) ++count;
    }
    return count;
}

// A port record line for the stand-in's device file.
inline std::string port_line(int card, int device, int subdevice, const char* direction, const char* flags,
                             const std::string& name, const std::string& deviceName = "Device")
{
    return "port|" + std::to_string(card) + "|" + std::to_string(device) + "|" + std::to_string(subdevice) + "|" +
           direction + "|" + flags + "|" + name + "|" + deviceName + "\n";
}
