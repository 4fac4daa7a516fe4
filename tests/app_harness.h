// app_harness.h: the application unit run headless on a services table of
// the tests' own: memory blocks that can be refused, files in a temporary
// directory with faults injected by name, a fixed local time, a millisecond
// clock that moves only when told (or by a step per stamp, and by every
// sleep), recorded message windows and thread starts, scripted port opens,
// and the log captured in memory.
//
// One harness at a time per process (its services reach it through a
// global). A fatal message window prints its text to stderr and ends the
// process with status 1, as the real one does once closed: death tests
// match that text.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "app.h"
#include "log_capture.h"
#include "orvik_platform.h"
#include "simple_renderer.h"

struct AppHarnessFileFault
{
    enum Kind : u32
    {
        FailOpenRead,   // opening for reading fails
        FailOpenWrite,  // opening for writing fails
        ShortRead,      // every read returns half of what was asked
        FailWrite,      // every write fails with WriteFailed
        FailReplace,    // replacing a whole file fails, the target untouched
    };
    std::string nameSuffix; // matches every name that ends with it
    Kind kind;
};

struct AppHarnessMessage
{
    PlatformErrorType type;
    std::string text;
};

struct AppHarnessThread
{
    OA_MemoryArena* arena;
    PlatformThreadFunction* function;
    void* data;
};

struct AppHarnessPortOpen
{
    MidiPortType type;
    u32 index;
    u32 result;
};

struct AppHarness
{
    std::string dir; // the user data directory, removed at the end
    OA_Logger* logger = nullptr;

    AppMemory memory = {};
    AppInput input = {};
    RenderCommands commands = {};
    MidiPortList* ports = nullptr; // in memory.midiPorts

    PlatformLocalTime localTime = {2026, 12, 19, 7, 30, 15};
    // The millisecond clock starts at 100000 for every harness.
    u64 clock() const;
    void advance_clock(u64 ms);
    u64 clockStepPerStamp = 0;
    // Called at every sleep, after the clock moved (a stand-in thread's turn).
    std::function<void(u32 ms)> onSleep;
    // Called at every stamp with the time it returns (another thread's turn
    // between a check and the clock read that follows it).
    std::function<void(u64 now)> onStamp;
    std::atomic<u32> sleepCalls{0};

    s32 blocksBeforeRefusal = -1; // -1: never refuse; n: the (n+1)th block is refused
    u64 blocksTaken = 0;

    std::vector<AppHarnessFileFault> faults;
    std::vector<std::string> writtenPaths; // every name opened or replaced for writing
    u32 replaceCalls = 0;
    std::vector<AppHarnessMessage> messages;
    std::vector<AppHarnessThread> threads;
    bool startThreads = false; // run started threads for real (joined at the end)
    std::vector<AppHarnessPortOpen> portOpens;
    // Result of opening port (type, index); 1 unless set here.
    u32 openResult[3][MIDI_MAX_PORTS];

    AppHarness();
    ~AppHarness();

    // A port at the end of the direction's list.
    MidiPort* add_port(MidiPortType type, const char* name);
    // One frame with the given frame time; requests are cleared before it.
    void frame(f32 dt = 1.0f / 30.0f);
    AppState* app() { return memory.state; }
    std::string log() { return log_capture_take(logger); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    bool file_exists(const std::string& name) const;
    std::string read_file(const std::string& name) const;
    void write_file(const std::string& name, const std::string& bytes) const;

private:
    std::string userPathText;

public:
    std::string resourcesText; // PlatformApi.resourcesPath

private:
    OsMenuItem savedMenu[OsMenuItem_Count];
    std::vector<void*> realThreads;
};

// Fixtures: a fresh harness per test.
struct AppTest : ::testing::Test
{
    AppHarness* h = nullptr;
    void SetUp() override { h = new AppHarness(); }
    void TearDown() override
    {
        delete h;
        h = nullptr;
    }
};
