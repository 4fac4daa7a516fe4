// The connection popup through the whole application frame: its states and
// sizes, the port choice with the names it stores, the gear and the
// recovery row.
#include <math.h>
#include <string.h>

#include "orui_render.h"
#include "screen_support.h"

namespace
{
struct ConnectionTest : ::testing::Test
{
    ScreenHarness* s = nullptr;
    void SetUp() override { s = new ScreenHarness(); }
    void TearDown() override
    {
        delete s;
        s = nullptr;
    }
    AppState* app() { return s->app(); }
    PresetDataV3* preset() { return &s->app()->workingSettings.preset; }
    MidiPortList* ports() { return s->h.ports; }
    f32 L() { return orui_units(s->ui(), 1.0f); }

    bool popup_open()
    {
        u32 id = orui_hash_bytes(ORUI_ROOT_WINDOW_ID, "@looking", 8);
        s32 index = orui_pool_get(s->ui(), id, s->ui()->containerPool, ORUI_CONTAINER_POOL_SIZE);
        return index >= 0 && (s->ui()->containers[index].flags & OruiContainer_Open);
    }
    // The popup as drawn: the inner rect that holds the title, grown back
    // by the border band.
    v2 popup_size(const char* title)
    {
        ScreenPoint p = s->find(title);
        EXPECT_TRUE(p.found) << title;
        f32 band = 2.0f * orui_units(s->ui(), 0.08f);
        return v2{p.rect.max.x - p.rect.min.x + band, p.rect.max.y - p.rect.min.y + band};
    }
    f32 height_of_rows(u32 n)
    {
        f32 B = app()->styles.tallRowHeight, S = app()->styles.spacing.y;
        return (f32)n * B + (f32)(n - 1) * S + 2.0f * orui_units(s->ui(), 0.6f);
    }
    // Opens a port list by its button and lets its popup show its items.
    void open_list(const char* shown, int nth = 0)
    {
        s->click(s->find(shown, nth));
        s->frames(2);
    }
    // Clicks the last drawn item of that name: the open list's entry.
    void choose(const std::string& name)
    {
        std::vector<std::string> texts = s->texts();
        int count = 0;
        for (const std::string& t : texts) count += t == name;
        ASSERT_GT(count, 0) << name;
        s->click(s->find(name, count - 1));
        s->frame();
    }
    void two_open_ports()
    {
        s->h.add_port(MidiPortType_Input, "Orvik In");
        s->h.add_port(MidiPortType_Output, "Orvik Out");
        s->settle();
        s->frames(2);
        ASSERT_EQ(ports()->openInput, 0u);
        ASSERT_EQ(ports()->openOutput, 0u);
    }
};
} // namespace

TEST_F(ConnectionTest, TheFirstFrameOnlyOpensThePopup)
{
    s->frame();
    EXPECT_TRUE(popup_open());
    EXPECT_FALSE(s->shows("Select MIDI I/O"));
    s->frame();
    EXPECT_TRUE(s->shows("Select MIDI I/O"));
}

TEST_F(ConnectionTest, WithoutDevicesBothRowsSayNoDevicesFound)
{
    s->settle();
    s->frames(2);
    std::vector<std::string> texts = s->texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "No devices found!"), 2);
    EXPECT_TRUE(s->shows("MIDI Input:"));
    EXPECT_TRUE(s->shows("MIDI Output:"));
    EXPECT_FALSE(s->shows("Attempt Recovery"));
    v2 size = popup_size("Select MIDI I/O");
    EXPECT_NEAR(size.x, 24.0f * L(), 0.5f);
    EXPECT_NEAR(size.y, height_of_rows(3), 0.5f);
    // The popup stands centred in the window, below its menu bar too.
    ScreenPoint title = s->find("Select MIDI I/O");
    EXPECT_NEAR(title.at.x, 0.0f, 0.5f);
    EXPECT_EQ(app()->showPortSelection, 1u);
}

TEST_F(ConnectionTest, StatesTitlesAndSizes)
{
    two_open_ports();
    // Both open, nothing answering: folded.
    EXPECT_TRUE(s->shows("Looking for ZR5s"));
    EXPECT_FALSE(s->shows("MIDI Input:"));
    v2 size = popup_size("Looking for ZR5s");
    EXPECT_NEAR(size.x, 14.0f * L(), 0.5f);
    EXPECT_NEAR(size.y, height_of_rows(1), 0.5f);

    // The gear unfolds the selection with the recovery question.
    s->click(s->find_icon(OruiIcon_Gear));
    s->frame();
    EXPECT_EQ(app()->showPortSelection, 1u);
    EXPECT_TRUE(s->shows("MIDI Input:"));
    EXPECT_TRUE(s->shows("Did the ZR5 stop responding during a firmware update?"));
    EXPECT_TRUE(s->shows("Attempt Recovery"));
    size = popup_size("Looking for ZR5s");
    EXPECT_NEAR(size.x, 24.0f * L(), 0.5f);
    EXPECT_NEAR(size.y, height_of_rows(6), 0.5f);

    // Syncing: the count in the title, never unfolded.
    struct Case
    {
        u32 count;
        const char* title;
    } cases[] = {{3, "Syncing 3 ZR5s"}, {1, "Syncing ZR5"}};
    for (const Case& c : cases)
    {
        app()->midiHandler.syncInProgress.store(1);
        app()->midiHandler.manager.speakerCount.store(c.count);
        s->frames(2);
        ASSERT_EQ(app()->syncState, (u32)SyncState_Requested) << c.title;
        EXPECT_TRUE(s->shows(c.title)) << c.title;
        EXPECT_FALSE(s->shows("MIDI Input:")) << c.title;
        size = popup_size(c.title);
        EXPECT_NEAR(size.x, 14.0f * L(), 0.5f) << c.title;
        EXPECT_NEAR(size.y, height_of_rows(1), 0.5f) << c.title;
    }

    // Synced: nothing drawn, the angle stands still.
    app()->syncState = SyncState_Synced;
    s->frame();
    f32 angle = app()->spinnerAngle;
    s->frames(3);
    EXPECT_FALSE(s->shows("Syncing ZR5"));
    EXPECT_EQ(app()->spinnerAngle, angle);
    EXPECT_TRUE(popup_open()); // kept in the pool, only not drawn

    // Back to idle: drawn again at once, unfolded as the user left it.
    app()->midiHandler.manager.speakerCount.store(0);
    s->frame(); // the frame's connection step drops to idle after the screens
    EXPECT_EQ(app()->syncState, (u32)SyncState_Idle);
    s->frame();
    EXPECT_TRUE(s->shows("Looking for ZR5s"));
    EXPECT_TRUE(s->shows("MIDI Input:"));
    EXPECT_GT(app()->spinnerAngle, angle);
}

TEST_F(ConnectionTest, NoPopupDuringAnUpdate)
{
    s->settle();
    s->frames(2);
    ASSERT_TRUE(s->shows("Select MIDI I/O"));
    app()->update.active = 1;
    s->frame();
    EXPECT_FALSE(s->shows("Select MIDI I/O"));
    app()->update.active = 0;
    s->frame();
    EXPECT_TRUE(s->shows("Select MIDI I/O"));
}

TEST_F(ConnectionTest, TheSpinnerTurnsAtItsRateAndWraps)
{
    s->settle();
    s->frames(2);
    f32 before = app()->spinnerAngle;
    s->frames(3);
    EXPECT_NEAR(app()->spinnerAngle, before + 3.0f * s->dt * 2.5f, 1e-4f);
    // 2.5 rad/s comes round within 2.6 s; the angle stays within one turn.
    for (int i = 0; i < 90; ++i)
    {
        s->frame();
        ASSERT_GE(app()->spinnerAngle, 0.0f);
        ASSERT_LE(app()->spinnerAngle, 6.2832f);
    }
}

// The mark running round the border is all that changes from frame to
// frame: what a frame repaints stays near the border, never the middle of
// the popup the ray starts from, through a whole turn.
TEST_F(ConnectionTest, TheSpinnerRepaintsOnlyNearTheBorder)
{
    s->settle();
    s->frames(2);
    ASSERT_TRUE(s->shows("Select MIDI I/O"));
    std::vector<u8> list(ORUI_COMMAND_LIST_SIZE);
    std::vector<OruiDamageItem> items(2 * ORUI_DAMAGE_MAX_ITEMS);
    OruiKeptList kept = orui_kept_over(list.data(), items.data());
    orui_keep_command_list(s->ui(), &kept);
    s32 cx = (s32)(s->width / 2), cy = (s32)(s->height / 2);
    f32 side = 2.0f * L();
    for (int i = 0; i < 80; ++i) // 2.5 rad/s at 30 frames a second: over a turn
    {
        s->frame();
        u32 count = 0;
        RenderDamageRect damage[RENDER_MAX_DAMAGE_RECTS] = {};
        ASSERT_EQ(orui_compare_command_list(s->ui(), &kept, s->width, s->height, &count, damage), 1u) << i;
        orui_keep_command_list(s->ui(), &kept);
        ASSERT_GT(count, 0u) << i; // in part, not the whole window
        s64 area = 0;
        for (u32 k = 0; k < count; ++k)
        {
            const RenderDamageRect& d = damage[k];
            EXPECT_FALSE(cx >= d.x0 - side && cx < d.x1 + side && cy >= d.y0 - side && cy < d.y1 + side)
                << "frame " << i << ": " << d.x0 << "," << d.y0 << " - " << d.x1 << "," << d.y1;
            area += (s64)(d.x1 - d.x0) * (d.y1 - d.y0);
        }
        EXPECT_LE(area, (s64)(side * side * 4.0f)) << i;
    }
}

TEST_F(ConnectionTest, ChoosingPortsStoresTheirNames)
{
    struct Case
    {
        const char* name;
        const char* kept;
    } cases[] = {
        {"Interface number one (hw:1,0)", "Interface number one (h"}, // 30 bytes: 23 kept
        {"Twenty-two bytes here.\xc3\xa4 more", "Twenty-two bytes here."}, // an a-umlaut at 22-23: 22 kept
        {"Short", "Short"},
    };
    for (const Case& c : cases)
    {
        s->h.add_port(MidiPortType_Input, c.name);
        s->h.add_port(MidiPortType_Output, c.name);
    }
    s->settle();
    s->frames(2);
    ASSERT_TRUE(s->shows("Select MIDI I/O"));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The input's button shows "Not Connected" or the port opened before.
        open_list(ports()->openInput < 32 ? (const char*)ports()->inputs[ports()->openInput]->nameBuffer
                                          : "Not Connected");
        choose(c.name);
        ASSERT_LT(ports()->openInput, 32u);
        EXPECT_STREQ((const char*)ports()->inputs[ports()->openInput]->nameBuffer, c.name);
        EXPECT_STREQ(preset()->midiInputName, c.kept);
        size_t kept = strlen(c.kept);
        for (size_t i = kept; i < ZR5_PRESET_NAME_SIZE; ++i) EXPECT_EQ(preset()->midiInputName[i], 0) << i;
        EXPECT_EQ(ports()->preferredInputName.size, (u32)kept);
        EXPECT_EQ((void*)ports()->preferredInputName.data, (void*)preset()->midiInputName);
        // The dropdown follows the open port.
        EXPECT_EQ(app()->midiInputIndex, ports()->openInput + 1);
    }
    // The output by its own row; its button is the second "Not Connected".
    open_list("Not Connected");
    choose("Short");
    EXPECT_STREQ(preset()->midiOutputName, "Short");
    EXPECT_EQ(ports()->openOutput, 2u);
    // The frame's settings store writes at most every half second.
    s->h.advance_clock(500);
    s->frame();
    EXPECT_TRUE(s->shows("Looking for ZR5s"));
    // The frame's settings store wrote the names.
    SettingsDataV4 stored = app()->storedSettings;
    EXPECT_STREQ(stored.preset.midiOutputName, "Short");
    EXPECT_STREQ(stored.preset.midiInputName, "Short");
}

TEST_F(ConnectionTest, AFailedOpenChangesNothing)
{
    s->h.add_port(MidiPortType_Input, "Good port");
    s->h.add_port(MidiPortType_Input, "Broken port");
    s->h.openResult[MidiPortType_Input][1] = 0;
    s->settle();
    s->frames(2);
    open_list("Not Connected");
    choose("Good port");
    ASSERT_EQ(ports()->openInput, 0u);
    ASSERT_STREQ(preset()->midiInputName, "Good port");

    open_list("Good port");
    choose("Broken port");
    EXPECT_EQ(ports()->openInput, 0u);
    EXPECT_STREQ(preset()->midiInputName, "Good port");
    EXPECT_EQ(ports()->preferredInputName.size, 9u);
    ASSERT_FALSE(s->h.portOpens.empty());
    EXPECT_EQ(s->h.portOpens.back().index, 1u);
    EXPECT_EQ(s->h.portOpens.back().result, 0u);
    // The next frame's button shows the port that is open.
    s->frame();
    EXPECT_EQ(app()->midiInputIndex, 1u);
    EXPECT_TRUE(s->shows("Good port"));
    EXPECT_FALSE(s->shows("Broken port"));
}

TEST_F(ConnectionTest, NotConnectedClosesThePortAndKeepsTheName)
{
    two_open_ports();
    s->click(s->find_icon(OruiIcon_Gear));
    s->frame();
    open_list("Orvik Out");
    choose("Not Connected");
    EXPECT_EQ(ports()->openOutput, 32u);
    EXPECT_EQ(ports()->openInput, 0u);
    EXPECT_STREQ(preset()->midiOutputName, "Orvik");
    s->frame();
    EXPECT_TRUE(s->shows("Select MIDI I/O"));
    EXPECT_EQ(app()->midiOutputIndex, 0u);
    // Not both open: the recovery row goes, the selection stays unfolded.
    EXPECT_FALSE(s->shows("Attempt Recovery"));
    EXPECT_EQ(app()->showPortSelection, 1u);
}

TEST_F(ConnectionTest, TheGearHeldForASecondFlipsOnce)
{
    two_open_ports();
    ASSERT_EQ(app()->showPortSelection, 0u);
    s->press(s->find_icon(OruiIcon_Gear));
    for (int i = 0; i < 30; ++i)
    {
        s->h.advance_clock(34); // the toolkit's repeat runs on the clock
        s->hold(1);
    }
    s->release();
    EXPECT_EQ(app()->showPortSelection, 1u);
    // Folded again by a second click; while not both open it unfolds itself.
    s->click(s->find_icon(OruiIcon_Gear));
    EXPECT_EQ(app()->showPortSelection, 0u);
    ports()->openOutput = 32;
    s->frame();
    EXPECT_EQ(app()->showPortSelection, 1u);
}

TEST_F(ConnectionTest, RecoveryWithAndWithoutARemoteUnit)
{
    // The stand-in speaker thread reports its stop at once.
    s->h.onSleep = [this](u32) {
        if (s->app() && app()->midiHandler.threadState.load() == Zr5Thread_StopRequested)
            app()->midiHandler.threadState.store(Zr5Thread_Stopped);
    };
    two_open_ports();
    s->click(s->find_icon(OruiIcon_Gear));
    s->frame();

    app()->midiHandler.remote.present.store(1);
    s->frame();
    ASSERT_TRUE(s->shows("Disconnect ZR5r"));
    EXPECT_FALSE(s->shows("Attempt Recovery"));
    s->click(s->find("Disconnect ZR5r"));
    s->frame();
    EXPECT_EQ(app()->update.active, 0u);
    EXPECT_TRUE(s->h.messages.empty());
    EXPECT_EQ(s->h.log().find("speaker thread"), std::string::npos);
    EXPECT_TRUE(s->shows("Looking for ZR5s"));

    app()->midiHandler.remote.present.store(0);
    s->frame();
    s->click(s->find("Attempt Recovery"));
    EXPECT_EQ(app()->update.active, 1u);
    EXPECT_EQ(app()->update.kind, (u32)UpdateKind_Recovery);
    s->frame();
    EXPECT_FALSE(s->shows("Looking for ZR5s"));
}

// After an update that failed (the warning box shown), the popup's recovery
// row starts another: the frame's side of what a user does next.
TEST_F(ConnectionTest, RecoveryAfterAFailedUpdate)
{
    // The speaker thread's stand-in takes a stop request at once.
    s->h.onSleep = [this](u32) {
        u32 requested = Zr5Thread_StopRequested;
        app()->midiHandler.threadState.compare_exchange_strong(requested, Zr5Thread_Stopped);
    };
    two_open_ports();
    s->click(s->find_icon(OruiIcon_Gear));
    s->frame();
    ASSERT_TRUE(s->shows("Attempt Recovery"));
    s->click(s->find("Attempt Recovery"));
    s->frame();
    ASSERT_EQ(app()->update.active, 1u) << s->h.log();
    update_give_up(&app()->update, "cut off");
    s->frames(30);
    EXPECT_EQ(app()->update.active, 0u);
    if (!s->shows("Attempt Recovery"))
    {
        s->click(s->find_icon(OruiIcon_Gear));
        s->frame();
    }
    ASSERT_TRUE(s->shows("Attempt Recovery"));
    s->click(s->find("Attempt Recovery"));
    s->frame();
    EXPECT_EQ(app()->update.active, 1u);
}

// A confirmation opened while synced raises the overlay the popups share:
// when the loudspeakers go, the popup comes back above it and takes clicks.
TEST_F(ConnectionTest, BackAfterAConfirmationThePopupTakesClicks)
{
    two_open_ports();
    s->sync();
    ASSERT_FALSE(s->shows("Looking for ZR5s"));
    ui_reset_action(app());
    s->frames(2);
    ASSERT_TRUE(s->shows("No"));
    s->click(s->find("No"));
    s->frames(2);
    ASSERT_FALSE(s->shows("No"));

    app()->midiHandler.manager.speakerCount.store(0);
    s->frames(5);
    ASSERT_TRUE(s->shows("Looking for ZR5s"));
    u32 before = app()->showPortSelection;
    s->click(s->find_icon(OruiIcon_Gear));
    s->frame();
    EXPECT_NE(app()->showPortSelection, before);
}
