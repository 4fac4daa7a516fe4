// The application frame on the tests' own services: the frame time, the
// window size rule, the first frame, the preferred ports, the log file and
// the closing frame.
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app_harness.h"
#include "orvik_log.h"

namespace
{
size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}
} // namespace

using AppFrame = AppTest;

TEST_F(AppFrame, FrameTimeIsClampedAndWrittenBack)
{
    struct Case
    {
        f32 dt;
        f32 expected;
        size_t lines;
    } cases[] = {
        {0.25f, 0.1f, 1}, {0.1f, 0.1f, 0}, {0.05f, 0.05f, 0}, {0.001f, 0.001f, 0},
        {0.0f, 0.001f, 0}, {-1.0f, 0.001f, 0}, {NAN, 0.1f, 1}, {INFINITY, 0.1f, 1},
    };
    h->frame();
    h->log();
    for (const Case& c : cases)
    {
        h->frame(c.dt);
        EXPECT_EQ(h->input.dt, c.expected) << c.dt;
        std::string log = h->log();
        EXPECT_EQ(count_of(log, "Frame time got clamped to 100 ms"), c.lines) << c.dt << "\n" << log;
    }
    h->frame(0.25f);
    EXPECT_NE(h->log().find("Frame time got clamped to 100 ms, (dt: 0.25s)."), std::string::npos);
}

TEST_F(AppFrame, WindowSizeFollowsModeSettingsUpdateAndScales)
{
    struct Case
    {
        u32 active, settingsOpen, controlMode;
        f32 uiScale, displayScale;
        s32 menuBar;
        u32 width, height; // 0, 0: nothing written
    } cases[] = {
        {0, 0, 0, 1.0f, 1.0f, 0, 720, 320},
        {0, 0, 1, 1.0f, 1.0f, 0, 720, 500},
        {0, 1, 0, 1.0f, 1.0f, 0, 720, 800},
        {0, 1, 1, 1.0f, 1.0f, 0, 720, 800},
        {1, 1, 1, 1.0f, 1.0f, 0, 720, 320},  // an update wins over everything
        {1, 2, 7, 1.0f, 1.0f, 0, 720, 320},
        {0, 2, 0, 1.0f, 1.0f, 0, 0, 0},
        {0, 0, 7, 1.0f, 1.0f, 0, 0, 0},
        {0, 0, 0, 0.5f, 1.0f, 0, 360, 160},
        {0, 0, 1, 0.75f, 1.0f, 0, 540, 375},
        {0, 0, 0, 1.5f, 1.0f, 0, 1080, 480},
        {0, 0, 1, 2.0f, 1.0f, 0, 1440, 1000},
        {0, 0, 0, 1.0f, 1.3f, 0, 936, 416},   // rounded up from just below
        {0, 1, 0, 0.75f, 1.3f, 0, 702, 780},
        {0, 0, 0, 1.0f, 1.0f, 24, 720, 344},  // the menu bar is added unscaled
        {0, 0, 1, 1.5f, 2.0f, 30, 2160, 1530},
    };
    h->frame();
    AppState* app = h->app();
    for (const Case& c : cases)
    {
        h->commands.requestedWindowWidth = 0;
        h->commands.requestedWindowHeight = 0;
        app->update.active = c.active;
        app->settingsOpen = c.settingsOpen;
        app->workingSettings.preset.controlMode = (u8)c.controlMode;
        app->uiScale = c.uiScale;
        app->displayScale = c.displayScale;
        app->menuBarHeight = c.menuBar;
        app_request_window_size(app);
        EXPECT_EQ(h->commands.requestedWindowWidth, c.width) << c.uiScale << " " << c.displayScale;
        EXPECT_EQ(h->commands.requestedWindowHeight, c.height) << c.settingsOpen << " " << c.controlMode;
    }
    app->update.active = 0;
    app->settingsOpen = 0;
    app->workingSettings.preset.controlMode = 0;
}

TEST_F(AppFrame, FirstFrameWithoutSettingsFileUsesTheDefaults)
{
    h->commands.displayScale = 1.25f;
    h->frame();
    AppState* app = h->app();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->settingsDefaulted, 1u);
    EXPECT_EQ(memcmp(&app->workingSettings, &app->storedSettings, sizeof(SettingsDataV4)), 0);
    PresetDataV3 defaults = {};
    default_preset_data(&defaults);
    EXPECT_EQ(memcmp(&app->workingSettings.preset, &defaults, sizeof(defaults)), 0);
    EXPECT_EQ(app->workingSettings.lastPresetPath[0], 0);
    EXPECT_EQ(app->presetName.size, 0u);
    EXPECT_EQ(app->requestedSource, 11u);
    EXPECT_EQ(app->pendingVolume, 0xFF);
    EXPECT_EQ(app->openedTreeNode, 0xFFFFFFFFu);
    EXPECT_EQ(app->displayScale, 1.25f);
    EXPECT_EQ(app->uiScale, 1.0f);
    EXPECT_EQ(h->commands.requestedWindowWidth, 900u);
    // The menu bar of the same frame adds its height.
    EXPECT_EQ(h->commands.requestedWindowHeight, 400u + (u32)app->menuBarHeight);
    EXPECT_EQ(h->input.menuItemCount, 18u);
    EXPECT_EQ(h->input.menuItems, gOsMenuItems);
    EXPECT_EQ(app->menuControlHifi, &gOsMenuItems[6]);
    EXPECT_EQ(app->menuControlPro, &gOsMenuItems[7]);
    // Set pending by the first frame and taken by its menu bar.
    EXPECT_EQ(gOsMenuItems[6].triggered, 1);
    EXPECT_EQ(gOsMenuItems[6].checked, 1);
    EXPECT_EQ(gOsMenuItems[7].triggered, 0);
    EXPECT_EQ(gOsMenuItems[11].triggered, 0); // checked already
    EXPECT_EQ(std::string((char*)app->userDataDir.data), h->dir);
    EXPECT_EQ(std::string((char*)app->settingsFilePath.data), h->path("remote_data"));
    EXPECT_EQ(app->pathBuffer.size, 0u);
    ASSERT_NE(app->pathBuffer.data, nullptr);
    for (u32 i = 0; i < APP_PATH_BUFFER_SIZE; ++i) ASSERT_EQ(app->pathBuffer.data[i], 0);

    ASSERT_EQ(h->threads.size(), 1u);
    EXPECT_EQ(h->threads[0].data, &app->midiHandler);
    EXPECT_EQ(h->threads[0].arena, &app->midiHandler.threadArena);
    EXPECT_EQ(h->threads[0].function, zr5_midi_handle_thread);
    EXPECT_EQ(app->midiHandler.threadState, 1u);
    EXPECT_EQ(app->midiHandler.inputRing, &h->memory.midiInput);
    EXPECT_EQ(app->summarySpeaker, &app->midiHandler.manager.speakers[0]);
    EXPECT_EQ(app->midiPorts, h->ports);

    // Working and stored settings are equal, so nothing is written.
    for (int i = 0; i < 3; ++i) h->frame();
    EXPECT_FALSE(h->file_exists("remote_data"));
    EXPECT_EQ(h->threads.size(), 1u);
}

TEST_F(AppFrame, TheStateSitsAtTheStartOfItsOwnBlock)
{
    h->frame();
    AppState* app = h->app();
    PlatformMemoryBlock* block = app->permanentArena.currentBlock;
    while (block->prev) block = block->prev;
    EXPECT_EQ((void*)block->base, (void*)app);
    EXPECT_GE(block->size, OA_MEGABYTES(1));
    EXPECT_GE(block->size, sizeof(AppState));
    EXPECT_EQ((umm)app % alignof(AppState), 0u);
}

TEST_F(AppFrame, NoBlockForTheStateIsFatal)
{
    h->blocksBeforeRefusal = 0;
    EXPECT_EXIT(h->frame(), ::testing::ExitedWithCode(1), "Could not allocate the application state");
}

TEST_F(AppFrame, TheFrameIsUnchangedWhileTheCommandListRepeats)
{
    h->frame();
    EXPECT_EQ(h->input.requests & AppRequest_FrameUnchanged, 0u);
    // The connection popup's border mark moves every frame: synced, it is gone.
    h->app()->syncState = SyncState_Synced;
    h->frame();
    h->frame();
    EXPECT_NE(h->input.requests & AppRequest_FrameUnchanged, 0u);
    EXPECT_EQ(h->commands.damageCount, 0u);
    // One byte of the kept list differs: the frame counts as changed again.
    h->app()->keptCommandList.list[h->app()->keptCommandList.used - 1] ^= 1;
    h->frame();
    EXPECT_EQ(h->input.requests & AppRequest_FrameUnchanged, 0u);
    h->frame();
    EXPECT_NE(h->input.requests & AppRequest_FrameUnchanged, 0u);
}

// The update's steps run one per frame: while it runs, every frame asks the
// platform to keep the focused rate; the frame that ends it and every frame
// without an update leave the focus's rate alone.
TEST_F(AppFrame, ARunningUpdateKeepsTheFrameRate)
{
    h->frame();
    EXPECT_EQ(h->input.requests & AppRequest_KeepFrameRate, 0u);
    AppState* app = h->app();
    app->update.active = 1;
    app->update.kind = UpdateKind_Standard;
    app->update.stage = 0;
    app->update.step = 0;
    for (u32 i = 0; i < 3; ++i)
    {
        h->frame();
        EXPECT_NE(h->input.requests & AppRequest_KeepFrameRate, 0u) << i;
    }
    app->update.active = 0;
    app->update.waitTimer = 0.0f;
    h->frame();
    EXPECT_EQ(h->input.requests & AppRequest_KeepFrameRate, 0u);
}

TEST_F(AppFrame, AScaleChangeIsStoredInTheWorkingPreset)
{
    h->frame();
    h->commands.uiScale = 1.5f;
    h->frame();
    EXPECT_EQ(h->app()->uiScale, 1.5f);
    EXPECT_EQ((f32)h->app()->workingSettings.preset.uiScale, 1.5f);
    h->commands.displayScale = NAN;
    h->frame();
    EXPECT_TRUE(isnan(h->app()->displayScale));
}

// [SECTION] Preferred ports
struct PortCase
{
    const char* name;
    std::vector<const char*> inputs;
    std::vector<u32> failing; // indices whose open fails
    std::vector<u32> tried;   // the opens attempted, in order
    u32 openInput;
};

TEST_F(AppFrame, PreferredPortsOpenTheFirstMatchThatOpens)
{
    PortCase cases[] = {
        {"two ports, the second holds the name", {"Midi Through", "USB Orvik MIDI"}, {}, {1}, 1},
        {"the match fails to open", {"Midi Through", "USB Orvik MIDI"}, {1}, {1}, 32},
        {"a failing match is passed over", {"Orvik A", "Orvik B"}, {0}, {0, 1}, 1},
        {"byte-exact, case-sensitive", {"orvik", "ORVIK"}, {}, {}, 32},
        {"no ports", {}, {}, {}, 32},
    };
    for (const PortCase& c : cases)
    {
        delete h;
        h = new AppHarness();
        for (const char* name : c.inputs) h->add_port(MidiPortType_Input, name);
        for (u32 i : c.failing) h->openResult[MidiPortType_Input][i] = 0;
        h->frame();
        std::vector<u32> tried;
        for (auto& open : h->portOpens)
            if (open.type == MidiPortType_Input) tried.push_back(open.index);
        EXPECT_EQ(tried, c.tried) << c.name;
        EXPECT_EQ(h->ports->openInput, c.openInput) << c.name;
    }
}

TEST_F(AppFrame, PreferredOutputAndAnOpenDirectionLeftAlone)
{
    h->add_port(MidiPortType_Input, "Orvik In");
    h->ports->openInput = 0; // open already
    h->add_port(MidiPortType_Output, "Other");
    h->add_port(MidiPortType_Output, "Orvik Out");
    h->frame();
    ASSERT_EQ(h->portOpens.size(), 1u);
    EXPECT_EQ(h->portOpens[0].type, MidiPortType_Output);
    EXPECT_EQ(h->ports->openOutput, 1u);
}

TEST_F(AppFrame, PreferredNamesAreViewsTakenAgainEveryFrame)
{
    h->frame();
    AppState* app = h->app();
    EXPECT_EQ(h->ports->preferredInputName.data, (u8*)app->workingSettings.preset.midiInputName);
    EXPECT_EQ(h->ports->preferredInputName.size, 5u);
    EXPECT_EQ(h->ports->preferredOutputName.data, (u8*)app->workingSettings.preset.midiOutputName);

    strcpy(app->workingSettings.preset.midiInputName, "Desk");
    memset(app->workingSettings.preset.midiOutputName, 'x', ZR5_PRESET_NAME_SIZE); // no NUL
    h->frame();
    EXPECT_EQ(h->ports->preferredInputName.size, 4u);
    EXPECT_EQ(h->ports->preferredOutputName.size, 23u);
}

// [SECTION] Log file
TEST_F(AppFrame, TheLogFileHoldsEveryLineSinceTheStart)
{
    OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "a line before the first frame");
    h->frame();
    const char* name = "log_2026-12-19_07-30-15.txt";
    ASSERT_TRUE(h->file_exists(name));
    std::string text = h->read_file(name);
    EXPECT_NE(text.find("a line before the first frame"), std::string::npos) << text;
    EXPECT_EQ(text.find("Started Application"), std::string::npos) << text;
    // Later lines go to the sinks (here the captured text), in the new format.
    std::string later = h->log();
    EXPECT_NE(later.find("Started Application"), std::string::npos) << later;
    EXPECT_NE(later.find("app_setup.cpp"), std::string::npos) << later;
    EXPECT_EQ(std::string((char*)h->app()->logFilePath.data), h->path(name));
    EXPECT_EQ(std::string((char*)h->logger->outPath.data, h->logger->outPath.size), h->path(name));
    EXPECT_EQ(std::string((char*)h->logger->errPath.data, h->logger->errPath.size), h->path(name));
    EXPECT_EQ(h->logger->defaultFlags, 0x4bu);
    for (u32 g = 0; g < h->logger->groupCount; ++g) EXPECT_EQ(h->logger->groups[g].flags, 0x4bu) << g;
    struct stat info;
    ASSERT_EQ(stat(h->path(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AppFrame, ATakenLogFileNameLeavesTheLogOnTheStandardStreams)
{
    const char* name = "log_2026-12-19_07-30-15.txt";
    h->write_file(name, "earlier run\n");
    h->frame();
    EXPECT_EQ(h->read_file(name), "earlier run\n");
    EXPECT_NE(std::string((char*)h->logger->outPath.data, h->logger->outPath.size), h->path(name));
    EXPECT_EQ(h->logger->defaultFlags, 0x4bu);
}

TEST_F(AppFrame, AnUnwritableUserDirectoryRunsOnWithoutStoringAndSaysSoOnce)
{
    // A read-only directory (every write refused; a chmod would not stop
    // root), and a user data path that is a file, where nothing can be
    // created even by root.
    struct Case
    {
        const char* name;
        bool pathIsAFile;
    } cases[] = {{"read-only directory", false}, {"path is a file", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        delete h;
        h = new AppHarness();
        static std::string userPath;
        userPath = h->dir;
        if (c.pathIsAFile)
        {
            h->write_file("plain", "x");
            userPath = h->path("plain");
        }
        else
        {
            h->faults.push_back({"", AppHarnessFileFault::FailOpenWrite});
        }
        h->memory.platform.userPath = OA_String{(u32)userPath.size(), (u8*)userPath.data()};
        h->frame();
        ASSERT_NE(h->app(), nullptr);
        EXPECT_EQ(std::string((char*)h->logger->outPath.data, h->logger->outPath.size), "stdout");
        EXPECT_EQ(h->app()->settingsFilePath.size, 0u);
        std::string log = h->log();
        EXPECT_EQ(count_of(log, "The user data directory " + userPath +
                                    " cannot be written: settings and the log file will not be stored."),
                  1u)
            << log;
        EXPECT_EQ(log.find("firmware log file"), std::string::npos) << log;
        EXPECT_NE(log.find("Started Application"), std::string::npos) << log;
        ASSERT_EQ(h->messages.size(), 1u);
        EXPECT_EQ(h->messages[0].type, PlatformErrorType_Warning);
        EXPECT_NE(h->messages[0].text.find(userPath + " cannot be written"), std::string::npos)
            << h->messages[0].text;
        EXPECT_NE(h->messages[0].text.find("Settings will not be stored"), std::string::npos);
        // Changes are not written and not shown again.
        size_t written = h->writtenPaths.size();
        for (int i = 0; i < 3; ++i)
        {
            h->app()->workingSettings.preset.powerLed = (u8)(40 + i);
            h->advance_clock(1000);
            h->frame();
        }
        EXPECT_EQ(h->writtenPaths.size(), written);
        EXPECT_EQ(h->messages.size(), 1u);
    }
}

TEST_F(AppFrame, OnlyTheNewestTenLogFilesAreKept)
{
    // Older runs' files, a run of the future (a clock set wrong) and names
    // that are not this program's log files.
    struct Case
    {
        const char* name;
        std::vector<std::string> logs;
        std::vector<std::string> kept; // besides this run's file
    };
    auto stamps = [](const char* prefix, int first, int count) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i)
        {
            char name[64];
            snprintf(name, sizeof(name), "log_%s-%02d_07-00-00.txt", prefix, first + i);
            names.push_back(name);
        }
        return names;
    };
    std::vector<std::string> older = stamps("2026-11", 1, 14);
    std::vector<std::string> future = stamps("2031-01", 1, 12);
    Case cases[] = {
        {"older runs", older, std::vector<std::string>(older.end() - 9, older.end())},
        {"future runs", future, std::vector<std::string>(future.end() - 9, future.end())},
        {"a few", stamps("2026-11", 1, 4), stamps("2026-11", 1, 4)},
    };
    const char* current = "log_2026-12-19_07-30-15.txt";
    const char* others[] = {"log_notes.txt", "log_2026-11-01_07-00-00.txt.old", "log_2026-11-01_07-00-0x.txt",
                            "remote_data"};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        delete h;
        h = new AppHarness();
        for (const std::string& name : c.logs) h->write_file(name, "old run\n");
        for (const char* name : others) h->write_file(name, "x");
        ASSERT_EQ(mkdir(h->path("log_2026-01-01_00-00-00.txt").c_str(), 0700), 0);
        h->frame();
        EXPECT_TRUE(h->file_exists(current));
        for (const std::string& name : c.logs)
        {
            bool kept = std::find(c.kept.begin(), c.kept.end(), name) != c.kept.end();
            EXPECT_EQ(h->file_exists(name), kept) << name;
        }
        for (const char* name : others) EXPECT_TRUE(h->file_exists(name)) << name;
        EXPECT_TRUE(h->file_exists("log_2026-01-01_00-00-00.txt"));
    }
}

TEST_F(AppFrame, WithoutAUserDirectoryNothingIsWrittenAndTheLogStaysOnTheStreams)
{
    // As when the path did not fit its buffer; writes fail here should one
    // still be tried, so nothing lands in "/".
    h->memory.platform.userPath = OA_String{};
    h->faults.push_back({"", AppHarnessFileFault::FailOpenWrite});
    h->frame();
    h->app()->workingSettings.preset.uiScale = 1.5f;
    for (int i = 0; i < 3; ++i) h->frame();
    EXPECT_TRUE(h->writtenPaths.empty()) << h->writtenPaths[0];
    EXPECT_TRUE(h->messages.empty());
    EXPECT_EQ(std::string((char*)h->logger->outPath.data, h->logger->outPath.size), "stdout");
    std::string log = h->log();
    EXPECT_EQ(count_of(log, "No user data directory: settings and the log file will not be stored."), 1u) << log;
    EXPECT_NE(log.find("Started Application"), std::string::npos) << log;
}

// [SECTION] Closing frame
TEST_F(AppFrame, ClosingWithoutSpeakersEndsAtOnce)
{
    h->frame();
    h->input.quitRequested = 1;
    u64 before = h->clock();
    h->frame();
    EXPECT_EQ(h->app()->midiHandler.threadState, 1u);
    EXPECT_EQ(h->sleepCalls, 0u);
    EXPECT_EQ(h->clock(), before);
}

TEST_F(AppFrame, ClosingWaitsForTheThreadThenDrainsForAtMostASecond)
{
    h->frame();
    AppState* app = h->app();
    Zr5MidiHandler* handler = &app->midiHandler;
    handler->manager.speakerCount = 3;
    h->frame();
    zr5_midi_queue_clear(handler); // the connection's status requests
    // The stand-in thread answers a stop on its next cycle.
    h->onSleep = [handler](u32) {
        if (handler->threadState.load(std::memory_order_acquire) == 2)
            handler->threadState.store(3u, std::memory_order_release);
    };
    allocate_size_(&handler->threadArena, 100);
    allocate_size_(&handler->threadArena, OA_MEGABYTES(2));
    zr5_midi_add_to_queue(handler, 0x7F18B4u, 3.0f, 0); // identify speaker 4
    app->identifySpeaker = 4;
    handler->waitTimer = 2.5f;
    app->update.active = 1;
    h->log();

    // An output that takes everything: the identify goes out and its 3 s
    // wait holds the EEUnlock back for the whole drain.
    handler->outputPort = h->add_port(MidiPortType_Output, "Ring");

    h->clockStepPerStamp = 7;
    u64 before = h->clock();
    h->input.quitRequested = 1;
    h->frame();
    EXPECT_EQ(handler->threadState, 3u);
    EXPECT_EQ(handler->threadArena.currentBlock->prev, nullptr);
    EXPECT_EQ(handler->threadArena.currentBlock->used, 0u);
    EXPECT_EQ(handler->threadArena.tempCount, 0u);
    EXPECT_EQ(app->identifySpeaker, 0u);
    // The 2.5 s left was cleared, or nothing would have gone out: the
    // identify sent in the drain now waits its own 3 s.
    EXPECT_EQ(handler->waitTimer, 3.0f);
    std::string log = h->log();
    EXPECT_NE(log.find("Exiting application mid update!"), std::string::npos) << log;
    ASSERT_EQ(handler->writeIndex, 1u) << "the identify was sent and removed";
    EXPECT_EQ(handler->queue[0].message, 0x30B0u); // EEUnlock 0 to all
    // The queue never empties here: the drain stops once 1000 ms passed.
    u64 spent = h->clock() - before;
    EXPECT_GE(spent, 1000u);
    EXPECT_LT(spent, 1000u + 4 * 7 + 2 * 2);
}

TEST_F(AppFrame, AThreadThatNeverStopsIsNotWaitedForLong)
{
    h->frame();
    AppState* app = h->app();
    Zr5MidiHandler* handler = &app->midiHandler;
    handler->manager.speakerCount = 2;
    h->frame();
    zr5_midi_queue_clear(handler); // the connection's status requests
    zr5_midi_add_to_queue(handler, 0x4007B0u, 0.0f, 1);
    h->frame();
    h->log();
    u64 before = h->clock();
    h->input.quitRequested = 1;
    h->frame();
    u64 spent = h->clock() - before;
    EXPECT_GE(spent, 500u);
    EXPECT_LE(spent, 510u);
    EXPECT_EQ(handler->threadState, 2u);
    EXPECT_NE(h->log().find("The speaker thread did not stop"), std::string::npos);
    EXPECT_EQ(handler->writeIndex, 1u); // not driven from this thread
}

TEST_F(AppFrame, ARealThreadStopsBeforeTheHandlerIsDriven)
{
    // The speaker thread waits in its first sleep until the closing frame has
    // asked it to stop, and that frame's wait for it lasts until it did: let
    // run, its clock (every sleep of either thread) runs so fast that it drops
    // the loudspeaker set below before a frame on a busy machine sees it, and
    // the closing frame's wait times out before a slow thread gets its turn.
    static std::atomic<bool> quitting, released, parked;
    static std::atomic<std::atomic<u32>*> state;
    quitting = false;
    released = false;
    parked = false;
    state = nullptr;
    std::thread::id testThread = std::this_thread::get_id();
    h->onSleep = [testThread](u32) {
        if (std::this_thread::get_id() != testThread)
        {
            parked = true;
            for (int waited = 0; waited < 10000 && !released; ++waited) usleep(1000);
        }
        else if (quitting && state)
        {
            released = true;
            for (int waited = 0; waited < 10000 && state.load()->load() != 3u; ++waited) usleep(1000);
        }
    };
    h->startThreads = true;
    h->frame();
    AppState* app = h->app();
    state = &app->midiHandler.threadState;
    for (int waited = 0; waited < 10000 && !parked; ++waited) usleep(1000);
    ASSERT_TRUE(parked);
    app->midiHandler.manager.speakerCount = 1;
    h->frame();
    ASSERT_EQ(app->speakerCount, 1u);
    zr5_midi_queue_clear(&app->midiHandler); // the connection's status requests
    quitting = true;
    h->input.quitRequested = 1;
    h->frame();
    released = true;
    EXPECT_EQ(app->midiHandler.threadState.load(std::memory_order_acquire), 3u);
    EXPECT_EQ(h->log().find("The speaker thread did not stop"), std::string::npos);
}

TEST_F(AppFrame, MissingResourcePackagesAreFatal)
{
    h->resourcesText = h->dir;
    h->memory.platform.resourcesPath = OA_String{(u32)h->resourcesText.size(), (u8*)h->resourcesText.data()};
    EXPECT_EXIT(h->frame(), ::testing::ExitedWithCode(1), "Error while loading bootloader fixup!");
}

TEST_F(AppFrame, TheFirstFrameReadsBothResourcePackages)
{
    h->frame();
    EXPECT_GT(h->app()->bootloaderFixup.size, 0u);
    EXPECT_NE(h->app()->builtInFirmware.data.size, 0u);
    EXPECT_EQ(h->app()->update.active, 0u);
}
