// The firmware update panel's texts and bar, the firmware page's status
// and enables, and preset open and save through the application frame
// with the toolkit's own file windows (no dialog program in the services).
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app_speakers_support.h"
#include "boot_sim/boot_sim.h"
#include "linux_files.h"
#include "linux_orvik.h"
#include "orui_harness.h"
#include "screen_support.h"
#include "zr5_preset_file.h"

namespace
{
struct FirmwareScreenTest : ::testing::Test
{
    ScreenHarness* s = nullptr;
    void SetUp() override
    {
        s = new ScreenHarness();
        // The own file windows list the user directory.
        s->h.memory.platform.getAllInDir = linux_get_all_in_dir;
        s->settle();
    }
    void TearDown() override
    {
        delete s;
        s = nullptr;
    }
    AppState* app() { return s->app(); }
    PresetDataV3* preset() { return &s->app()->workingSettings.preset; }
    Zr5MidiHandler* handler() { return &s->app()->midiHandler; }
    std::string text(OA_String t) { return std::string((const char*)t.data, t.size); }
    // A node's header is filled only while hovered: its text's own bounds.
    ScreenPoint text_point(const std::string& label)
    {
        ScreenPoint p = s->text_point(label);
        if (!p.found) ADD_FAILURE() << "no text " << label;
        return p;
    }
    bool dialog_open(u32 id)
    {
        s32 index = orui_pool_get(s->ui(), id, s->ui()->containerPool, ORUI_CONTAINER_POOL_SIZE);
        return index >= 0 && (s->ui()->containers[index].flags & OruiContainer_Open);
    }
};

OA_Version version(u8 major, u8 minor, u16 build)
{
    OA_Version v;
    v.major = major;
    v.minor = minor;
    v.build = build;
    return v;
}
} // namespace

// [SECTION] Update panel
TEST_F(FirmwareScreenTest, PanelTextsCounterAndBar)
{
    HexBlock twoBlocks[2] = {{0x000, 1000, nullptr}, {0x800, 1000, nullptr}};
    Bootloader loader = {};
    struct Case
    {
        u32 kind, stage, step;
        f32 wait;
        int image; // 0 no bootloader, 1 two blocks, 2 a bootloader with no blocks
        u32 blockIndex, blockOffset;
        u32 address, index, fixupSize;
        const char* name;
        u32 counter, total;
        const char* stepText;
        f32 bar;
        u32 state = 0; // the bootloader machine's
    } cases[] = {
        {0, 1, 1, 1.5f, 0, 0, 0, 0, 0, 0, "Entering bootloader", 2, 3, "Waiting for bootloader", 0.25f},
        // Before the first write the block index names the image's first
        // block, below 0x800, which the standard flow never writes.
        {0, 2, 1, 0.0f, 1, 0, 0, 0, 0, 0, "Updating firmware", 3, 3, "Reading bootloader version", 0.0f,
         BootloaderState_AwaitVersion},
        {0, 2, 1, 0.0f, 1, 0, 0, 0, 0, 0, "Updating firmware", 3, 3, "Erasing program memory", 0.0f,
         BootloaderState_Erase},
        {1, 6, 1, 0.0f, 1, 0, 0, 0, 0, 0, "Updating firmware", 7, 7, "Erasing program memory", 0.0f,
         BootloaderState_Erase},
        {0, 2, 1, 0.0f, 1, 1, 0, 0, 0, 0, "Updating firmware", 3, 3, "Writing program memory", 0.5f,
         BootloaderState_Write},
        {0, 2, 1, 0.0f, 1, 1, 250, 0, 0, 0, "Updating firmware", 3, 3, "Writing program memory", 0.625f},
        {0, 2, 1, 0.0f, 1, 0, 10, 0, 0, 0, "Updating firmware", 3, 3, "Writing bootloader", 0.005f},
        {0, 2, 1, 0.0f, 1, 5, 0, 0, 0, 0, "Updating firmware", 3, 3, "Writing program memory", 1.0f},
        {1, 3, 2, 0.0f, 0, 0, 0, 100, 28, 256, "Inserting new bootloader", 4, 7, "Writing New Bootloader", 0.5f},
        {2, 1, 5, 0.0f, 0, 0, 0, 0, 0, 0, "Checking legacy bootloader", 2, 3, "Unknown", 1.0f},
        {0, 3, 0, 0.0f, 0, 0, 0, 0, 0, 0, "Done!", 4, 3, "Done!", 0.0f},
        {0, 2, 1, 0.0f, 2, 0, 0, 0, 0, 0, "Updating firmware", 3, 3, "Unknown", 0.0f},
        {0, 2, 1, 0.0f, 0, 0, 0, 0, 0, 0, "Updating firmware", 3, 3, "Unknown", 0.0f},
        {1, 3, 1, 0.0f, 0, 0, 0, 0, 0, 0, "Inserting new bootloader", 4, 7, "Writing New Bootloader", 0.0f},
        {1, 3, 1, 0.0f, 0, 0, 0, 4, 0, 0, "Inserting new bootloader", 4, 7, "Writing New Bootloader", 1.0f},
        {5, 0, 0, 0.0f, 0, 0, 0, 0, 0, 0, "", 1, 0, "", 0.0f},
        {0, 9, 0, 0.0f, 0, 0, 0, 0, 0, 0, "Unknown", 10, 3, "Unknown", 0.0f},
        {1, 7, 0, 0.0f, 0, 0, 0, 0, 0, 0, "Done!", 8, 7, "Unknown", 0.0f},
        {2, 2, 0, 0.0f, 0, 0, 0, 0, 0, 0, "Checking standard bootloader", 3, 3, "Requesting bootloader version",
         1.0f / 3.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.kind << "/" << c.stage << "/" << c.step << " " << c.name);
        UpdateState* u = &app()->update;
        u->kind = c.kind;
        u->stage = c.stage;
        u->step = c.step;
        u->waitTimer = c.wait;
        u->address = c.address;
        u->index = c.index;
        u->fixupBlock.size = c.fixupSize;
        loader = Bootloader{};
        loader.state = c.state;
        loader.blockIndex = c.blockIndex;
        loader.blockOffset = c.blockOffset;
        if (c.image == 1) loader.image = HexFile{2, twoBlocks};
        u->bootloader = c.image ? &loader : nullptr;
        FirmwarePanelInfo info = firmware_panel_info(app());
        EXPECT_EQ(text(info.name), c.name);
        EXPECT_EQ(info.counter, c.counter);
        EXPECT_EQ(info.total, c.total);
        EXPECT_EQ(text(info.step), c.stepText);
        EXPECT_NEAR(info.progress, c.bar, 1e-6f);
    }
    app()->update.bootloader = nullptr;
}

// One toolkit frame drawing only the panel (the application frame would
// run the update flow itself on the harness-set state).
static void draw_panel_frame(ScreenHarness* s)
{
    AppState* app = s->app();
    orui_begin_frame(&app->orui, &s->h.input, &s->h.commands);
    ui_firmware_panel(app);
    orui_end_window(&app->orui);
    orui_end_frame(&app->orui);
}

TEST_F(FirmwareScreenTest, PanelDrawsTitleBarStepAndWarning)
{
    struct Case
    {
        u32 kind, stage, step;
        f32 wait;
        const char* title;
        const char* stepText;
        f32 bar;
    } cases[] = {
        {0, 1, 1, 1.5f, "Entering bootloader (2/3)", "Waiting for bootloader", 0.25f},
        {1, 5, 2, 0.0f, "Preparing new bootloader (6/7)", "Repairing bootloader", 0.5f},
        {2, 3, 0, 0.0f, "Done! (4/3)", "Unknown", 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        UpdateState* u = &app()->update;
        u->kind = c.kind;
        u->stage = c.stage;
        u->step = c.step;
        u->waitTimer = c.wait;
        u->bootloader = nullptr;
        draw_panel_frame(s);
        std::vector<std::string> texts = s->texts();
        auto has = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
        EXPECT_TRUE(has(c.title));
        EXPECT_TRUE(has(c.stepText));
        EXPECT_TRUE(has("DO NOT CHANGE THE ZR5 SETUP"));
        // The bar's outline, and its fill at the share of the inner width.
        OruiState* ui = s->ui();
        std::vector<OruiRectCommand> outlines, fills;
        for (u32 offset : orui_walk(ui))
        {
            OruiRectCommand r;
            memcpy(&r.header, ui->commandList + offset, sizeof(r.header));
            if (r.header.type != OruiCommand_Rect) continue;
            memcpy(&r, ui->commandList + offset, sizeof(r));
            v4 c20 = ui->style->colours[OruiColour_Screen20];
            if (r.flags == (OruiRect_RoundAll | OruiRect_Outline)) outlines.push_back(r);
            if (r.flags == OruiRect_RoundAll && r.colour.x == c20.x && r.colour.y == c20.y && r.colour.z == c20.z &&
                r.colour.w == c20.w)
                fills.push_back(r);
        }
        ASSERT_FALSE(outlines.empty());
        if (c.bar == 0.0f) EXPECT_TRUE(fills.empty());
        else
        {
            ASSERT_EQ(fills.size(), 1u);
            OruiRectCommand fill = fills[0];
            // The bar is the outline whose inset rect starts at the fill.
            bool matched = false;
            for (const OruiRectCommand& o : outlines)
            {
                OA_Rectangle2 bar = o.rect;
                f32 pad = fill.rect.min.x - bar.min.x;
                if (!(pad > 0.0f) || fabsf(fill.rect.min.y - bar.min.y - pad) > 0.01f) continue;
                f32 inner = bar.max.x - bar.min.x - 2.0f * pad;
                EXPECT_NEAR((fill.rect.max.x - fill.rect.min.x) / inner, c.bar, 1e-4f);
                matched = true;
            }
            EXPECT_TRUE(matched);
        }
    }
}

// The panel over a loudspeaker that falls silent where stopping would leave
// it unable to start (a recovery resumed at the legacy stage that rewrites
// row 0, once row 0's erase is answered): its retry line and Stop within a
// few seconds; Stop asks first and "No" keeps the update; "Yes" ends it, and
// "Attempt Recovery" in the connection popup finds the loudspeaker. A
// loudspeaker that answers again takes the line and the open question away.
namespace
{
struct SilentSpeaker
{
    BootSim sim;
    bool cableOut = false; // the program's bytes reach nothing, nothing answers
};
SilentSpeaker* gSilent;

u32 silent_speaker_send(MidiPort*, u32 size, void* data)
{
    if (!gSilent->cableOut) boot_sim_host_send(&gSilent->sim, (u8*)data, size);
    return size;
}

// The program with an input and an output port open, its output going to
// `send`, its input ring allocated (the caller frees it) and the speaker
// thread's stop taken at once; null when the output did not open.
AppState* start_with_ports(ScreenHarness& s, PlatformMidiSend* send)
{
    linux_circular_buffer_allocate(&s.h.memory.midiInput, 64 * 1024);
    s.h.memory.platform.midiSend = send;
    s.h.onSleep = [&s](u32) {
        u32 requested = Zr5Thread_StopRequested;
        if (s.app()) s.app()->midiHandler.threadState.compare_exchange_strong(requested, Zr5Thread_Stopped);
    };
    s.h.add_port(MidiPortType_Input, "Orvik In");
    s.h.add_port(MidiPortType_Output, "Orvik Out");
    s.settle();
    s.frames(2);
    AppState* app = s.app();
    if (!app || s.h.ports->openOutput >= MIDI_MAX_PORTS) return nullptr;
    app->midiHandler.outputPort.store(s.h.ports->outputs[s.h.ports->openOutput]); // as the port scan hands it over
    return app;
}

// The loudspeaker left in its new bootloader 1.0 by an update that failed.
void leave_in_bootloader(SilentSpeaker* speaker, AppState* app)
{
    HexFile fix = hex_parse_file(&app->permanentArena,
                                 OA_String{(u32)app->bootloaderFixup.size, app->bootloaderFixup.data}, 0);
    boot_sim_init(&speaker->sim, BootSimMode_NewBootloader,
                  std::vector<u8>(fix.blocks[0].data, fix.blocks[0].data + fix.blocks[0].size));
    boot_sim_write_flash(&speaker->sim, 0x800, boot_sim_firmware_body(0x01070000, 6000, 5));
    speaker->sim.eeprom[0x3FF] = 0;
    boot_sim_power_cycle(&speaker->sim);
}

// One frame with the loudspeaker's time and answers (none with the cable out).
void pump_speaker(ScreenHarness& s, SilentSpeaker* speaker)
{
    CircularBuffer* input = &s.h.memory.midiInput;
    s.frame();
    boot_sim_advance(&speaker->sim, s.dt);
    u8 buffer[4096];
    for (u32 n; (n = boot_sim_take(&speaker->sim, buffer, sizeof(buffer)));)
    {
        if (speaker->cableOut) continue;
        for (u32 i = 0; i < n; ++i) input->base[(input->writeIndex + i) & input->mask] = buffer[i];
        __atomic_store_n(&input->writeIndex, input->writeIndex + n, __ATOMIC_RELEASE);
    }
}

const char* kRetryLine = "The loudspeaker does not answer: check its cable and power. Retrying.";
const char* kStopQuestion = "Are you sure you want to stop the recovery? The ZR5 will not start again until "
                            "\"Attempt Recovery\" has finished it: do not switch it off before that.";
} // namespace

TEST(UpdatePanelSilentSpeaker, RetryLineStopWithItsQuestionThenRecovery)
{
    SilentSpeaker speaker;
    gSilent = &speaker;
    ScreenHarness s;
    CircularBuffer* input = &s.h.memory.midiInput;
    AppState* app = start_with_ports(s, silent_speaker_send);
    ASSERT_NE(app, nullptr);

    leave_in_bootloader(&speaker, app);
    ASSERT_EQ(speaker.sim.mode, (u32)BootSimMode_NewBootloader);
    auto pump = [&] { pump_speaker(s, &speaker); };
    // Frames until `done` or the seconds pass; the frames it took.
    auto pump_until = [&](std::function<bool()> done, f32 seconds) {
        u32 frames = 0;
        for (; !done() && frames < (u32)(seconds * 30.0f); ++frames) pump();
        return frames;
    };
    auto in_row_zero_repair = [&] {
        return app->update.active && app->update.kind == UpdateKind_Legacy && app->update.stage == 5 &&
               app->update.step == 2;
    };
    auto stop_question_open = [&] {
        s32 index = orui_pool_get(s.ui(), UI_UPDATE_STOP_DIALOG, s.ui()->containerPool, ORUI_CONTAINER_POOL_SIZE);
        return index >= 0 && (s.ui()->containers[index].flags & OruiContainer_Open);
    };

    start_update(app, app->builtInFirmware, OA_Version{}, 1);
    ASSERT_EQ(app->update.active, 1u);
    pump_until(in_row_zero_repair, 60);
    ASSERT_TRUE(in_row_zero_repair()) << s.h.log();
    EXPECT_FALSE(s.shows(kRetryLine));
    EXPECT_FALSE(s.shows("Stop"));
    speaker.cableOut = true;
    u32 took = pump_until([&] { return s.shows(kRetryLine); }, 20);
    ASSERT_TRUE(s.shows(kRetryLine));
    EXPECT_LE(took, 30u * 4) << "within a few seconds";
    ASSERT_TRUE(s.shows("Stop"));
    // The line fits the window and the button stands above the warning.
    for (const ScreenItem& item : s.items())
        if (item.text == kRetryLine)
        {
            EXPECT_GE(s.point_at(item.rect.min).x, 0);
            EXPECT_LE(s.point_at(item.rect.max).x, (int)s.width);
        }
    ScreenPoint warning = s.text_point("DO NOT CHANGE THE ZR5 SETUP");
    ASSERT_TRUE(warning.found);
    EXPECT_LE(s.find("Stop").rect.max.y, warning.rect.min.y);

    // Asked first; "No" keeps the update trying.
    s.click(s.find("Stop"));
    s.frames(2);
    ASSERT_TRUE(stop_question_open());
    EXPECT_EQ(std::string((const char*)app->customDialog.text.data, app->customDialog.text.size), kStopQuestion);
    ASSERT_TRUE(s.find("No").found);
    s.click(s.find("No"));
    pump_until([] { return false; }, 1);
    EXPECT_FALSE(stop_question_open());
    EXPECT_EQ(app->update.active, 1u);
    EXPECT_TRUE(s.shows(kRetryLine));

    // "Yes": the update ends, its box says what the loudspeaker needs, the
    // speaker thread runs again.
    u32 threadsBefore = (u32)s.h.threads.size();
    s.click(s.find("Stop"));
    s.frames(2);
    ASSERT_TRUE(stop_question_open());
    s.click(s.find("Yes"));
    s.frames(2);
    EXPECT_EQ(app->update.active, 0u);
    ASSERT_EQ(s.h.messages.size(), 1u);
    EXPECT_EQ(s.h.messages[0].text, "The recovery was stopped.\nThe ZR5 will not start again until \"Attempt Recovery\" "
                                    "has finished it:\ndo not switch it off before that.");
    s.h.messages.clear();
    EXPECT_NE(s.h.log().find("Firmware update stopped in stage 5"), std::string::npos);
    EXPECT_EQ(app->midiHandler.threadState.load(), (u32)Zr5Thread_Run);
    EXPECT_EQ((u32)s.h.threads.size(), threadsBefore + 1);
    EXPECT_EQ(speaker.sim.mode, (u32)BootSimMode_NewBootloader);

    // Back on its cable, still switched on: "Attempt Recovery" finds it.
    speaker.cableOut = false;
    s.frames(2);
    if (!s.shows("Attempt Recovery"))
    {
        s.click(s.find_icon(OruiIcon_Gear));
        s.frame();
    }
    ASSERT_TRUE(s.shows("Attempt Recovery"));
    s.click(s.find("Attempt Recovery"));
    ASSERT_EQ(app->update.active, 1u);
    EXPECT_EQ(app->update.kind, (u32)UpdateKind_Recovery);
    pump_until(in_row_zero_repair, 60);
    ASSERT_TRUE(in_row_zero_repair());

    // Silent again, the question open, then it answers: both go, and the
    // update finishes.
    speaker.cableOut = true;
    pump_until([&] { return s.shows(kRetryLine); }, 20);
    ASSERT_TRUE(s.shows("Stop"));
    s.click(s.find("Stop"));
    s.frames(2);
    ASSERT_TRUE(stop_question_open());
    speaker.cableOut = false;
    pump_until([&] { return !stop_question_open(); }, 10);
    EXPECT_FALSE(stop_question_open());
    EXPECT_FALSE(s.shows(kRetryLine));
    pump_until([&] { return !app->update.active; }, 600);
    EXPECT_EQ(app->update.active, 0u);
    EXPECT_NE(s.h.log().find("Done updating from legacy firmware!"), std::string::npos);
    EXPECT_EQ(boot_sim_firmware_version(&speaker.sim), 0x01080000u);
    EXPECT_TRUE(s.h.messages.empty());
    EXPECT_EQ(speaker.sim.brick, "");
    gSilent = nullptr;
    linux_circular_buffer_deallocate(input);
}

// A quit while a recovery repairs row 0, by Ctrl+Q and by the window
// manager's close: the program asks what Stop asks there and goes on unless
// told "Quit"; "Quit" quits, and the log holds where the loudspeaker was left
// although no loudspeaker is counted. A quit signal is not asked about.
TEST(UpdatePanelSilentSpeaker, QuitDuringTheRowZeroRepairAsksFirst)
{
    SilentSpeaker speaker;
    gSilent = &speaker;
    ScreenHarness s;
    CircularBuffer* input = &s.h.memory.midiInput;
    AppState* app = start_with_ports(s, silent_speaker_send);
    ASSERT_NE(app, nullptr);
    auto pump = [&] { pump_speaker(s, &speaker); };
    auto question_open = [&] {
        s32 index = orui_pool_get(s.ui(), UI_UPDATE_QUIT_DIALOG, s.ui()->containerPool, ORUI_CONTAINER_POOL_SIZE);
        return index >= 0 && (s.ui()->containers[index].flags & OruiContainer_Open);
    };
    auto in_row_zero_repair = [&] {
        return app->update.active && app->update.kind == UpdateKind_Legacy && app->update.stage == 5 &&
               app->update.step == 2;
    };
    const char* question = "Are you sure you want to quit and stop the recovery? The ZR5 will not start again until "
                           "\"Attempt Recovery\" has finished it: do not switch it off before that.";
    struct Case
    {
        const char* name;
        u32 platformQuit; // what the platform reports; 0: Ctrl+Q, 3: File > Quit
        bool asked;
    };
    const Case cases[] = {
        {"Ctrl+Q", AppQuit_None, true},
        {"File > Quit", 3, true},
        {"the window manager's close", AppQuit_Asked, true},
        {"a quit signal", AppQuit_Now, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        leave_in_bootloader(&speaker, app);
        // Row 0 waits for its write: the repair holds there while it is asked.
        speaker.sim.faults.silentAfterWrite = speaker.sim.programWrites + 1;
        app->quitConfirmed = 0;
        s.h.log();
        start_update(app, app->builtInFirmware, OA_Version{}, 1);
        ASSERT_EQ(app->update.active, 1u);
        for (u32 i = 0; i < 30 * 60 && !in_row_zero_repair(); ++i) pump();
        ASSERT_TRUE(in_row_zero_repair()) << s.h.log();
        ASSERT_EQ(app->speakerCount, 0u);

        auto quit = [&] {
            if (c.platformQuit == AppQuit_None)
            {
                s.key('q', KeyModifier_LeftCtrl);
            }
            else if (c.platformQuit == 3)
            {
                s.click(s.find("File"));
                s.frames(2);
                s.click(s.find("Quit"));
            }
            else
            {
                s.h.input.quitRequested = c.platformQuit;
                s.frame();
            }
        };
        quit();
        if (!c.asked)
        {
            EXPECT_EQ(s.h.input.quitRequested, (u32)AppQuit_Now);
            EXPECT_FALSE(question_open());
            std::string log = s.h.log();
            EXPECT_NE(log.find("Exiting application mid update!"), std::string::npos);
            EXPECT_NE(log.find("Left in stage 5 of the recovery: The ZR5 will not start again"), std::string::npos)
                << log;
            s.h.input.quitRequested = 0;
            app->update.stopRequested = 0;
            update_end(&app->update);
            update_resume_speaker_thread(app);
            continue;
        }
        // Declined in its frame, the question up, the repair going on.
        EXPECT_EQ(s.h.input.quitRequested, 0u);
        EXPECT_FALSE(s.h.input.requests & AppRequest_Quit);
        s.frames(2);
        ASSERT_TRUE(question_open());
        EXPECT_EQ(std::string((const char*)app->customDialog.text.data, app->customDialog.text.size), question);
        EXPECT_FALSE(s.find("Yes").found) << "the buttons say what they do";
        s.click(s.find("Continue"));
        pump();
        EXPECT_FALSE(question_open());
        EXPECT_EQ(app->update.active, 1u);
        EXPECT_EQ(s.h.input.quitRequested, 0u);
        EXPECT_EQ(s.h.log().find("Exiting application"), std::string::npos);

        // Asked again; "Quit" quits in that frame, the state in the log.
        quit();
        s.frames(2);
        ASSERT_TRUE(question_open());
        s.click(s.find("Quit"));
        EXPECT_EQ(s.h.input.quitRequested, (u32)AppQuit_Now);
        EXPECT_TRUE(s.h.input.requests & AppRequest_Quit);
        std::string log = s.h.log();
        EXPECT_NE(log.find("Quit confirmed during the update in stage 5"), std::string::npos);
        EXPECT_NE(log.find("Left in stage 5 of the recovery: The ZR5 will not start again"), std::string::npos)
            << log;
        EXPECT_EQ(speaker.sim.mode, (u32)BootSimMode_NewBootloader);
        EXPECT_EQ(speaker.sim.brick, "");
        // The harness goes on where the platform would end: set back.
        s.h.input.quitRequested = 0;
        update_end(&app->update);
        update_resume_speaker_thread(app);
        app->quitConfirmed = 0;
        s.frame();
    }
    gSilent = nullptr;
    linux_circular_buffer_deallocate(input);
}

// The quit question open when the update ends (here a recovery over a cable
// that is out, which finds nothing): the question stays, says how it ended
// and where that left the loudspeaker, and the click that answers it does
// that alone: "Continue" closes it and nothing behind it is pressed (no
// second recovery, no box, no quit); "Quit" quits without the mid-update lines.
TEST(UpdatePanelSilentSpeaker, AQuitQuestionOpenWhenTheUpdateEndsStaysAndSaysSo)
{
    SilentSpeaker speaker;
    gSilent = &speaker;
    ScreenHarness s;
    CircularBuffer* input = &s.h.memory.midiInput;
    AppState* app = start_with_ports(s, silent_speaker_send);
    ASSERT_NE(app, nullptr);
    auto pump = [&] { pump_speaker(s, &speaker); };
    auto question_open = [&] {
        s32 index = orui_pool_get(s.ui(), UI_UPDATE_QUIT_DIALOG, s.ui()->containerPool, ORUI_CONTAINER_POOL_SIZE);
        return index >= 0 && (s.ui()->containers[index].flags & OruiContainer_Open);
    };
    const std::string ended = "The recovery found nothing to recover meanwhile. Nothing was changed on the ZR5: it is "
                              "as it was before the recovery. Check its cable and power, then use \"Attempt "
                              "Recovery\" again. Quit ZR5 Control now?";
    struct Case
    {
        const char* button;
        bool quits;
    };
    const Case cases[] = {{"Continue", false}, {"Quit", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.button);
        leave_in_bootloader(&speaker, app);
        speaker.cableOut = true;
        app->quitConfirmed = 0;
        s.h.messages.clear();
        s.h.log();
        start_update(app, app->builtInFirmware, OA_Version{}, 1);
        ASSERT_EQ(app->update.active, 1u);
        pump();
        s.key('q', KeyModifier_LeftCtrl);
        s.frames(2);
        ASSERT_TRUE(question_open());
        for (u32 i = 0; i < 30 * 60 && app->update.active; ++i) pump();
        ASSERT_EQ(app->update.active, 0u);
        ASSERT_EQ(s.h.messages.size(), 1u); // the recovery's own box
        s.frames(3);
        ASSERT_TRUE(question_open()) << "the question went with the update";
        EXPECT_EQ(std::string((const char*)app->customDialog.text.data, app->customDialog.text.size), ended);
        u32 threads = (u32)s.h.threads.size();
        s.click(s.find(c.button));
        if (c.quits)
        {
            EXPECT_EQ(s.h.input.quitRequested, (u32)AppQuit_Now);
            std::string log = s.h.log();
            EXPECT_NE(log.find("Quit confirmed after the update ended"), std::string::npos) << log;
            EXPECT_EQ(log.find("Exiting application mid update!"), std::string::npos);
            s.h.input.quitRequested = 0;
            app->quitConfirmed = 0;
            s.frame();
            continue;
        }
        for (u32 i = 0; i < 10; ++i) pump();
        EXPECT_FALSE(question_open());
        EXPECT_EQ(app->update.active, 0u) << "the click went on to the screen behind";
        EXPECT_EQ((u32)s.h.threads.size(), threads);
        EXPECT_EQ(s.h.messages.size(), 1u);
        EXPECT_EQ(s.h.input.quitRequested, 0u);
        EXPECT_FALSE(ui_custom_dialog_open(app));
    }
    speaker.cableOut = false;
    gSilent = nullptr;
    linux_circular_buffer_deallocate(input);
}

// [SECTION] Firmware page
TEST_F(FirmwareScreenTest, StatusLinesAndEnables)
{
    struct Case
    {
        OA_Version installed, package;
        u32 count, remote;
        int disabled;
        u8 firstFirmware;
        const char* first;
        const char* second;
        u32 canUpdate, canUseFile, canRecover;
    } cases[] = {
        {version(1, 8, 5), version(1, 8, 5), 1, 0, 0, 0x18, "Up-to-date!", "", 0, 1, 0},
        {version(1, 8, 5), version(1, 8, 0x8005), 1, 0, 0, 0x18, "Ready to update!", "", 1, 1, 0},
        {version(1, 9, 0), version(1, 8, 5), 1, 0, 0, 0x19, "Up-to-date!", "", 0, 1, 0},
        {version(1, 7, 2), version(1, 8, 5), 2, 0, 0, 0x17, "\xEE\x80\x98 Cannot start update \xEE\x80\x98",
         "Connect only 1 ZR5! Currently there are 2 ZR5s connected!", 0, 0, 0},
        {version(1, 7, 2), version(1, 8, 5), 1, 1, 0, 0x17, "\xEE\x80\x98 Cannot start update \xEE\x80\x98",
         "An ZR5r is detected, disconnect it to continue", 0, 0, 0},
        {version(1, 7, 2), version(1, 8, 5), 1, 0, 1, 0x17, "Ready to update!", "", 0, 0, 0},
        // Record 1 not read yet: as 0.0.0 the update would take the legacy flow.
        {version(1, 7, 2), version(1, 8, 5), 1, 0, 0, 0x00, "Ready to update!", "", 0, 0, 0},
        // No loudspeaker, a stale record 0 not older than the package.
        {version(1, 8, 5), version(1, 8, 5), 0, 0, 1, 0, "No ZR5s found! If you just updated, please wait a few seconds.",
         "If there was a problem during an update, you can attempt a recovery:", 0, 0, 1},
        {version(0, 0, 0), version(1, 8, 5), 0, 1, 1, 0, "\xEE\x80\x98 Cannot start update \xEE\x80\x98",
         "An ZR5r is detected, disconnect it to continue", 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.first << " n " << c.count);
        Zr5Speaker* sp = handler()->manager.speakers;
        sp[0].firmware = (u8)((c.installed.major << 4) | c.installed.minor);
        sp[0].build = (u8)c.installed.build;
        sp[1].firmware = c.firstFirmware;
        app()->builtInFirmware.version = c.package;
        app()->speakerCount = c.count;
        handler()->remote.present = (u8)c.remote;
        FirmwareStatus st = firmware_page_status(app(), c.disabled);
        ASSERT_GE(st.lineCount, 1u);
        EXPECT_EQ(text(st.lines[0]), c.first);
        EXPECT_EQ(st.lineCount > 1 ? text(st.lines[1]) : std::string(), c.second);
        EXPECT_EQ(st.canUpdate, c.canUpdate);
        EXPECT_EQ(st.canUseFile, c.canUseFile);
        EXPECT_EQ(st.canRecover, c.canRecover);
    }
    handler()->remote.present = 0;
}

TEST_F(FirmwareScreenTest, PageDrawsTheUpdateButtonAndABadFileWarnsOnce)
{
    set_count(handler(), 1);
    handler()->awaitingAnnounce.store(0);
    app()->speakerCount = 1;
    app()->syncState = SyncState_Synced;
    Zr5Speaker* sp = handler()->manager.speakers;
    sp[0].firmware = sp[1].firmware = 0x17;
    sp[0].build = sp[1].build = 1;
    s->h.write_file("bad.dat", "not a package");
    s->key('o', KeyModifier_LeftAlt);
    s->settle();
    if (s->find("Firmware").found && !s->find("Update from file").found)
    {
        s->click(text_point("Firmware"));
        s->frames(2);
    }
    char label[32];
    OA_Version v = app()->builtInFirmware.version;
    snprintf(label, sizeof(label), "Update to %u.%u.%u", v.major, v.minor, v.build);
    EXPECT_TRUE(s->find(label).found) << label;
    ASSERT_TRUE(s->find("Update from file").found);
    s->click(s->find("Update from file"));
    s->frames(2);
    ASSERT_TRUE(s->find("bad.dat").found);
    s->click(s->find("bad.dat"));
    s->frames(1);
    size_t before = s->h.messages.size();
    s->click(s->find("Open"));
    s->frames(3);
    ASSERT_EQ(s->h.messages.size(), before + 1);
    EXPECT_EQ(s->h.messages.back().text, "Invalid firmware package!");
    EXPECT_FALSE(dialog_open(app()->updateFromFileDialog));
}

// The Firmware page over a ring that has fallen silent, as after a failed
// update: the connection popup stands over the window, folded to its title,
// and the page offers "Attempt Recovery" beside it. A click on the page's
// button starts the recovery as the popup's own does; with nothing answering
// it ends after a bounded count of requests with the box saying nothing was
// found, and the program goes on with its popup.
namespace
{
u32 gSilentRingSends;
u32 silent_ring_send(MidiPort*, u32 size, void*)
{
    ++gSilentRingSends;
    return size;
}
const char* kNothingFoundBox = "Recovery: nothing found. No ZR5 answered in a bootloader.\n"
                               "A ZR5 running its firmware is found again within a few seconds; otherwise\n"
                               "check that only that ZR5 is connected and switched on, then use\n"
                               "\"Attempt Recovery\" again.";
} // namespace

TEST(FirmwarePageSilentRing, AttemptRecoveryBesideThePopupStartsTheRecovery)
{
    ScreenHarness s;
    CircularBuffer* input = &s.h.memory.midiInput;
    AppState* app = start_with_ports(s, silent_ring_send);
    ASSERT_NE(app, nullptr);

    // One loudspeaker: the settings panel with its Firmware page open.
    Zr5Speaker* sp = app->midiHandler.manager.speakers;
    sp[0].firmware = sp[1].firmware = 0x17;
    s.sync(1);
    app->midiHandler.awaitingAnnounce.store(0);
    s.key('o', KeyModifier_LeftAlt);
    s.settle();
    ScreenPoint page = s.text_point("Firmware");
    ASSERT_TRUE(page.found);
    s.click(page);
    s.frames(2);
    ASSERT_TRUE(s.find("Update from file").found);

    // The ring falls silent: no loudspeaker, the popup over the page.
    app->midiHandler.manager.speakerCount.store(0);
    app->speakerCount = 0;
    app->syncState = SyncState_Idle;
    s.frames(3);
    ASSERT_TRUE(s.shows("Looking for ZR5s"));
    ScreenPoint button = s.find("Attempt Recovery");
    ASSERT_TRUE(button.found);
    EXPECT_FALSE(s.find("Attempt Recovery", 1).found) << "the popup's own is folded away";
    gSilentRingSends = 0;
    s.click(button);
    ASSERT_EQ(app->update.active, 1u) << "the click did not reach the page's button";
    EXPECT_EQ(app->update.kind, (u32)UpdateKind_Recovery);
    for (u32 i = 0; i < 30 * 60 && app->update.active; ++i) s.frame();
    EXPECT_EQ(app->update.active, 0u);
    EXPECT_LE(gSilentRingSends, 4u) << "the old bootloader's probe and the version request, once each";
    ASSERT_EQ(s.h.messages.size(), 1u);
    EXPECT_EQ(s.h.messages[0].text, kNothingFoundBox);
    EXPECT_EQ(app->midiHandler.threadState.load(), (u32)Zr5Thread_Run);
    s.frames(3);
    EXPECT_TRUE(s.shows("Looking for ZR5s"));
    linux_circular_buffer_deallocate(input);
}

// [SECTION] Preset names
TEST(PresetNames, ExtensionAppendedUnlessPresentAndNeverCut)
{
    struct Case
    {
        std::string chosen;
        bool ok;
        std::string final;
    } cases[] = {
        {"living room", true, "living room.zr5"},
        {"a.zr5", true, "a.zr5"},
        {"a.ZR5", true, "a.ZR5.zr5"},
        {".zr5", true, ".zr5"},
        {"zr5", true, "zr5.zr5"},
        {std::string(400, 'p'), true, std::string(400, 'p') + ".zr5"},
        {std::string(1019, 'q'), true, std::string(1019, 'q') + ".zr5"},
        {std::string(1020, 'q'), false, ""},
        {std::string(1019, 'q') + ".zr5", true, std::string(1019, 'q') + ".zr5"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.chosen.size());
        u8 buffer[1024];
        OA_String out = {};
        u32 ok = preset_final_path(OA_String{(u32)c.chosen.size(), (u8*)c.chosen.data()}, buffer, sizeof(buffer), &out);
        EXPECT_EQ(ok != 0, c.ok);
        if (c.ok && ok)
        {
            EXPECT_EQ(std::string((const char*)out.data, out.size), c.final);
            EXPECT_EQ(buffer[out.size], 0);
        }
    }
}

// [SECTION] Save and open
struct PresetFlowTest : FirmwareScreenTest
{
    // The proposed name is the last component of the path buffer.
    void save_as(const char* name)
    {
        std::string proposed = s->h.path(name);
        memcpy(app()->pathBuffer.data, proposed.c_str(), proposed.size() + 1);
        app()->pathBuffer.size = (u32)proposed.size();
        s->key('s', KeyModifier_LeftCtrl | KeyModifier_LeftShift);
        s->frames(3);
        ASSERT_TRUE(s->find("Save").found);
        s->click(s->find("Save"));
        s->frames(2);
    }
    void open_file(const char* name)
    {
        s->key('o', KeyModifier_LeftCtrl);
        s->frames(3);
        ASSERT_TRUE(s->find(name).found) << name;
        s->click(s->find(name));
        s->frames(1);
        s->click(s->find("Open"));
        s->frames(2);
    }
};

TEST_F(PresetFlowTest, SaveAskingBeforeReplacing)
{
    preset()->resetVolume = 50;
    save_as("kept.zr5");
    ASSERT_TRUE(s->h.file_exists("kept.zr5"));
    EXPECT_EQ(app()->workingSettings.lastPresetPath, s->h.path("kept.zr5"));
    EXPECT_EQ(text(app()->presetName), "kept");
    EXPECT_EQ(memcmp(&app()->presetSnapshot, preset(), sizeof(PresetDataV3)), 0);
    std::string first = s->h.read_file("kept.zr5");

    preset()->resetVolume = 60;
    save_as("kept.zr5");
    ASSERT_TRUE(dialog_open(UI_REPLACE_FILE_DIALOG));
    EXPECT_EQ(text(app()->customDialog.text), "Replace the existing file " + s->h.path("kept.zr5") + "?");
    s->click(s->find("No"));
    s->frames(2);
    EXPECT_EQ(s->h.read_file("kept.zr5"), first);

    save_as("kept.zr5");
    s->click(s->find("Yes"));
    s->frames(2);
    EXPECT_NE(s->h.read_file("kept.zr5"), first);
    PresetDataV3 back;
    ASSERT_EQ(load_preset_file(&back, OA_STR(""), &app()->transientArena), 0u);
    std::string full = s->h.path("kept.zr5");
    ASSERT_EQ(load_preset_file(&back, OA_String{(u32)full.size(), (u8*)full.data()}, &app()->transientArena), 1u);
    EXPECT_EQ(back.resetVolume, 60);
}

TEST_F(PresetFlowTest, SavePresetWritesTheLastPathOrOpensSaveAs)
{
    // No preset file in use: only the save window, no warning.
    size_t before = s->h.messages.size();
    s->key('s', KeyModifier_LeftCtrl);
    s->frames(3);
    EXPECT_TRUE(s->shows("File Saver"));
    EXPECT_EQ(s->h.messages.size(), before);
    s->click(s->find("Cancel"));
    s->frames(2);

    std::string path = s->h.path("last.zr5");
    strcpy(app()->workingSettings.lastPresetPath, path.c_str());
    preset()->resetVolume = 70;
    s->key('s', KeyModifier_LeftCtrl);
    s->frames(2);
    ASSERT_TRUE(s->h.file_exists("last.zr5"));
    EXPECT_EQ(memcmp(&app()->presetSnapshot, preset(), sizeof(PresetDataV3)), 0);
}

TEST_F(PresetFlowTest, FailingWriteKeepsTheOldFileAndTheSnapshot)
{
    save_as("old.zr5");
    std::string first = s->h.read_file("old.zr5");
    PresetDataV3 snapshot = app()->presetSnapshot;
    s->h.faults.push_back({"old.zr5", AppHarnessFileFault::FailReplace});
    s->h.faults.push_back({"old.zr5", AppHarnessFileFault::FailWrite});
    preset()->resetVolume = 99;
    size_t before = s->h.messages.size();
    s->key('s', KeyModifier_LeftCtrl);
    s->frames(2);
    EXPECT_EQ(s->h.read_file("old.zr5"), first);
    EXPECT_EQ(memcmp(&app()->presetSnapshot, &snapshot, sizeof(snapshot)), 0);
    ASSERT_EQ(s->h.messages.size(), before + 1);
    EXPECT_EQ(s->h.messages.back().text, "Failed to create preset at: " + s->h.path("old.zr5") +
                                             "\nNot all of it could be written: the disk may be full.\nThe file "
                                             "there is unchanged.");
}

// A save refused because the name is another user's link says so in the
// box, with what to do, and the link's destination is left as it was.
TEST_F(PresetFlowTest, ASaveRefusedForAnotherUsersLinkSaysWhy)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user (lchown)";
    s->h.write_file("victim", "the victim's bytes");
    std::string link = s->h.path("shared.zr5");
    ASSERT_EQ(symlink(s->h.path("victim").c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    strcpy(app()->workingSettings.lastPresetPath, link.c_str());
    preset()->resetVolume = 71;
    size_t before = s->h.messages.size();
    s->key('s', KeyModifier_LeftCtrl);
    s->frames(2);
    EXPECT_EQ(s->h.read_file("victim"), "the victim's bytes");
    ASSERT_GT(s->h.messages.size(), before);
    const std::string& text = s->h.messages[before].text;
    EXPECT_EQ(text, "Failed to create preset at: " + link +
                        "\nThe name is a link made by another user; it is not followed,\nas it could point "
                        "anywhere. Save under another name\nor in a folder of your own.");
}

TEST_F(PresetFlowTest, OpeningBadFilesChangesNothingAndWritesNothing)
{
    s->h.write_file("five.zr5", "12345");
    s->h.write_file("xml.zr5", "<?xml version=\"1.0\"?><preset></preset>");
    for (const char* name : {"five.zr5"})
    {
        SCOPED_TRACE(name);
        PresetDataV3 before = *preset();
        std::string bytes = s->h.read_file(name);
        size_t messages = s->h.messages.size();
        open_file(name);
        EXPECT_EQ(memcmp(preset(), &before, sizeof(before)), 0);
        EXPECT_EQ(s->h.read_file(name), bytes);
        ASSERT_EQ(s->h.messages.size(), messages + 1);
        EXPECT_EQ(s->h.messages.back().text, "Failed to open preset at: " + s->h.path(name));
    }
    // Whatever the XML reader makes of it, the file stays as it was.
    std::string xml = s->h.read_file("xml.zr5");
    open_file("xml.zr5");
    EXPECT_EQ(s->h.read_file("xml.zr5"), xml);
    for (const std::string& written : s->h.writtenPaths) EXPECT_EQ(written.find(".zr5"), std::string::npos) << written;
}

TEST_F(PresetFlowTest, OpeningALouderAnalogPresetLowersTheVolumeFirst)
{
    set_count(handler(), 1);
    handler()->awaitingAnnounce.store(0);
    app()->speakerCount = 1;
    app()->syncState = SyncState_Synced;
    app()->volume = 120;
    app()->requestedSource = 0;
    preset()->selectedSource = 0;
    PresetDataV3 louder = *preset();
    louder.analogInputGain = 0; // more analog gain: a lower ceiling
    std::string path = s->h.path("loud.zr5");
    ASSERT_EQ(store_preset_file(&louder, OA_String{(u32)path.size(), (u8*)path.data()}), 1u);
    u8 ceiling = remote_volume_ceiling(&louder, 0, 1);
    ASSERT_LT(ceiling, 120);
    s->frame();
    clear_queue(handler());
    open_file("loud.zr5");
    std::string q = queue_text(handler());
    char volume[16];
    snprintf(volume, sizeof(volume), "B0 07 %02X", ceiling);
    size_t v = q.find(volume), gain = q.find("B0 08");
    ASSERT_NE(v, std::string::npos) << q;
    ASSERT_NE(gain, std::string::npos) << q;
    EXPECT_LT(v, gain) << q;
    EXPECT_EQ(text(app()->presetName), "loud");
    EXPECT_EQ(preset()->analogInputGain, 0);
}
