// app_harness.cpp: the tests' own services table for the application unit.
#include "app_harness.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "linux_files.h"
#include "linux_orvik.h"
#include "orvik_strings.h"

namespace
{
AppHarness* gHarness;
std::atomic<u64> gClock;

bool name_matches(OA_String name, const std::string& suffix)
{
    if (suffix.size() > name.size) return false;
    return memcmp(name.data + name.size - suffix.size(), suffix.data(), suffix.size()) == 0;
}

bool has_fault(OA_String name, AppHarnessFileFault::Kind kind)
{
    for (auto& fault : gHarness->faults)
        if (fault.kind == kind && name_matches(name, fault.nameSuffix)) return true;
    return false;
}

PlatformMemoryBlock* harness_allocate(u64 size, u32 flags)
{
    AppHarness* h = gHarness;
    if (h && h->blocksBeforeRefusal >= 0)
    {
        if (h->blocksBeforeRefusal == 0) return nullptr;
        --h->blocksBeforeRefusal;
    }
    if (h) ++h->blocksTaken;
    return linux_memory_allocate(size, flags);
}

void record_written(OA_String name) { gHarness->writtenPaths.emplace_back((const char*)name.data, name.size); }

PlatformFile harness_open_file(OA_String name, u32 mode)
{
    // The Own and New bits ask how, not whether, to read or write.
    u32 kind = mode & ~(u32)(PlatformFileMode_Own | PlatformFileMode_New);
    if (kind != PlatformFileMode_Read) record_written(name);
    if ((kind == PlatformFileMode_Read && has_fault(name, AppHarnessFileFault::FailOpenRead)) ||
        (kind == PlatformFileMode_Write && has_fault(name, AppHarnessFileFault::FailOpenWrite)))
    {
        PlatformFile file = {};
        file.status = kind == PlatformFileMode_Read ? PlatformFileStatus_CannotOpenForReading
                                                    : PlatformFileStatus_CannotOpenForWriting;
        file.name = name;
        file.fd = -1;
        return file;
    }
    return linux_open_file(name, mode);
}

u64 harness_read_from_file(PlatformFile* file, u64 size, void* buffer)
{
    if (has_fault(file->name, AppHarnessFileFault::ShortRead)) size /= 2;
    return linux_read_from_file(file, size, buffer);
}

u64 harness_write_to_file(PlatformFile* file, u64 size, void* data)
{
    if (file->status == PlatformFileStatus_Ok && has_fault(file->name, AppHarnessFileFault::FailWrite))
    {
        file->status = PlatformFileStatus_WriteFailed;
        return 0;
    }
    return linux_write_to_file(file, size, data);
}

PlatformFileStatus harness_read_entire_file(OA_MemoryArena* arena, OA_String name, OA_Buffer* out)
{
    if (has_fault(name, AppHarnessFileFault::FailOpenRead)) return PlatformFileStatus_CannotOpenForReading;
    return linux_read_entire_file(arena, name, out);
}

PlatformFileStatus harness_write_entire_file(OA_String name, u64 size, void* data)
{
    record_written(name);
    if (has_fault(name, AppHarnessFileFault::FailOpenWrite) || has_fault(name, AppHarnessFileFault::FailWrite))
        return PlatformFileStatus_WriteFailed;
    return linux_write_entire_file(name, size, data);
}

PlatformFileStatus harness_replace_entire_file(OA_String name, u64 size, void* data)
{
    ++gHarness->replaceCalls;
    record_written(name);
    if (has_fault(name, AppHarnessFileFault::FailReplace) || has_fault(name, AppHarnessFileFault::FailOpenWrite) ||
        has_fault(name, AppHarnessFileFault::FailWrite))
        return PlatformFileStatus_WriteFailed;
    return linux_replace_entire_file(name, size, data);
}

PlatformFileStatus harness_replace_own_file(OA_String name, u64 size, void* data)
{
    ++gHarness->replaceCalls;
    record_written(name);
    if (has_fault(name, AppHarnessFileFault::FailReplace) || has_fault(name, AppHarnessFileFault::FailOpenWrite) ||
        has_fault(name, AppHarnessFileFault::FailWrite))
        return PlatformFileStatus_WriteFailed;
    return linux_replace_own_file(name, size, data);
}

struct ThreadStart
{
    PlatformThreadFunction* function;
    OA_MemoryArena* arena;
    void* data;
};

void harness_create_thread(OA_MemoryArena* arena, PlatformThreadFunction* function, void* data)
{
    gHarness->threads.push_back({arena, function, data});
}

void harness_sleep(u32 ms)
{
    gClock += ms;
    if (gHarness)
    {
        ++gHarness->sleepCalls;
        if (gHarness->onSleep) gHarness->onSleep(ms);
    }
    // A real thread of the test gets its turn.
    usleep(ms * 50);
}

void record_message(PlatformErrorType type, const char* text)
{
    if (type == PlatformErrorType_Fatal)
    {
        fprintf(stderr, "fatal message window: %s\n", text);
        fflush(stderr);
        _exit(1);
    }
    gHarness->messages.push_back({type, text});
}

void harness_error_message(PlatformErrorType type, char* text) { record_message(type, text); }

void harness_error_message_args(PlatformErrorType type, char* format, va_list args)
{
    u8 buffer[4096];
    OA_String text = stringf_arg_list(sizeof(buffer), buffer, format, args);
    record_message(type, (const char*)text.data);
}

void harness_error_messagef(PlatformErrorType type, char* format, ...)
{
    va_list args;
    va_start(args, format);
    harness_error_message_args(type, format, args);
    va_end(args);
}

PlatformLocalTime harness_local_time() { return gHarness->localTime; }

u64 harness_msec_stamp()
{
    u64 now = gClock.load();
    if (gHarness) gClock += gHarness->clockStepPerStamp;
    if (gHarness && gHarness->onStamp) gHarness->onStamp(now);
    return now;
}

u32 harness_midi_open_port(MidiPortList* list, u32 index, MidiPortType type)
{
    u32 result = index < MIDI_MAX_PORTS ? gHarness->openResult[type][index] : 0;
    gHarness->portOpens.push_back({type, index, result});
    if (result)
    {
        if (type == MidiPortType_Input) list->openInput = index;
        else list->openOutput = index;
    }
    return result;
}

u32 harness_midi_close_port(MidiPortList* list, u32 index, MidiPortType type)
{
    if (index >= MIDI_MAX_PORTS) return 0;
    u32* open = type == MidiPortType_Input ? &list->openInput : &list->openOutput;
    if (*open == index) *open = MIDI_MAX_PORTS;
    return 1;
}

u32 harness_midi_send(MidiPort*, u32 size, void*) { return size; }

OA_String text_of(const std::string& s) { return OA_String{(u32)s.size(), (u8*)s.data()}; }
} // namespace

AppHarness::AppHarness()
{
    gHarness = this;
    gClock = 100000;
    char pattern[] = "/tmp/zr5_app_XXXXXX";
    if (mkdtemp(pattern)) dir = pattern;
    logger = log_capture_start();
    gLogger = logger;
    // Every line reaches the captured text, info lines of "GLOBAL" included.
    if (logger && logger->groupCount) logger->groups[ORVIK_LOG_GLOBAL_ID].threshold = OA_LogLevel_Debug;
    for (auto& direction : openResult)
        for (u32& r : direction) r = 1;
    memcpy(savedMenu, gOsMenuItems, sizeof(savedMenu));

    userPathText = dir;
    // The project's own resource packages, which the first frame reads.
    resourcesText = ZR5_RESOURCES_DIR;
    PlatformApi& api = memory.platform;
    api.memoryAllocate = harness_allocate;
    api.memoryDeallocate = linux_memory_deallocate;
    api.getFileSize = linux_get_file_size;
    api.readEntireFile = harness_read_entire_file;
    api.writeEntireFile = harness_write_entire_file;
    api.openFile = harness_open_file;
    api.closeFile = linux_close_file;
    api.readFromFile = harness_read_from_file;
    api.writeToFile = harness_write_to_file;
    api.getFilePosition = linux_get_file_position;
    api.setFilePosition = linux_set_file_position;
    api.removeFile = linux_remove_file;
    api.getAllInDir = linux_get_all_in_dir;
    api.createThread = harness_create_thread;
    api.sleep = harness_sleep;
    api.errorMessage = harness_error_message;
    api.errorMessagef = harness_error_messagef;
    api.errorMessagefArgList = harness_error_message_args;
    api.getLocalTime = harness_local_time;
    api.getMsecStamp = harness_msec_stamp;
    api.midiOpenPort = harness_midi_open_port;
    api.midiClosePort = harness_midi_close_port;
    api.midiSend = harness_midi_send;
    api.replaceEntireFile = harness_replace_entire_file;
    api.replaceOwnFile = harness_replace_own_file;
    api.pathSeparator = OA_STR("/");
    api.userPath = text_of(userPathText);
    api.resourcesPath = text_of(resourcesText);
    api.exeDirectory = text_of(userPathText);

    memory.logger = logger;
    ports = new MidiPortList();
    ports->openInput = MIDI_MAX_PORTS;
    ports->openOutput = MIDI_MAX_PORTS;
    memory.midiPorts = ports;

    commands.displayScale = 1.0f;
    commands.uiScale = 1.0f;
    commands.requestedWindowWidth = 720;
    commands.requestedWindowHeight = 320;
}

AppHarness::~AppHarness()
{
    AppState* state = memory.state;
    if (state)
    {
        // Stop a stand-in thread that still runs before its memory goes.
        state->midiHandler.threadState.store(ThreadState_StopRequested, std::memory_order_release);
    }
    for (void* t : realThreads)
    {
        std::thread* thread = (std::thread*)t;
        thread->join();
        delete thread;
    }
    gLogFatalWindow = nullptr;
    if (state)
    {
        free_arena(&state->midiHandler.threadArena);
        free_arena(&state->transientArena);
        OA_MemoryArena own = state->permanentArena;
        free_arena(&own);
    }
    delete ports;
    memcpy(gOsMenuItems, savedMenu, sizeof(savedMenu));
    gBlockAllocator.allocate = linux_memory_allocate;
    gBlockAllocator.deallocate = linux_memory_deallocate;
    log_capture_end(logger);
    if (!dir.empty())
    {
        std::string command = "chmod -R u+rwx '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    gHarness = nullptr;
}

MidiPort* AppHarness::add_port(MidiPortType type, const char* name)
{
    u32& count = type == MidiPortType_Input ? ports->inputCount : ports->outputCount;
    u32 slot = (type == MidiPortType_Input ? 0 : MIDI_MAX_PORTS) + count;
    MidiPort* port = &ports->storage[slot];
    port->type = type;
    port->state = MidiPortState_Closed;
    size_t length = strlen(name);
    memcpy(port->nameBuffer, name, length + 1);
    port->name = OA_String{(u32)length, port->nameBuffer};
    (type == MidiPortType_Input ? ports->inputs : ports->outputs)[count] = port;
    ++count;
    return port;
}

void AppHarness::frame(f32 dt)
{
    input.dt = dt;
    input.requests = 0;
    size_t before = threads.size();
    app_update_and_render(&memory, &input, &commands);
    if (startThreads)
    {
        for (size_t i = before; i < threads.size(); ++i)
        {
            AppHarnessThread t = threads[i];
            realThreads.push_back(new std::thread([t] { t.function(t.arena, t.data); }));
        }
    }
}

u64 AppHarness::clock() const { return gClock.load(); }
void AppHarness::advance_clock(u64 ms) { gClock += ms; }

bool AppHarness::file_exists(const std::string& name) const
{
    struct stat info;
    return stat(path(name).c_str(), &info) == 0;
}

std::string AppHarness::read_file(const std::string& name) const
{
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void AppHarness::write_file(const std::string& name, const std::string& bytes) const
{
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}
