// The screen frame and the menu bar through the whole application frame:
// the disabled flag, the window size requests, the shortcuts, the pending
// items, the popups and their close timers, and Help > Manual.
#include <math.h>
#include <string.h>

#include <atomic>
#include <thread>

#include "screen_support.h"

namespace
{
// Only the scaled base is rounded up; the bar is added afterwards as whole pixels because it was
// already rounded on its own. With a base of 320 and a scale of 1.25 this gives 400 plus the bar.
u32 expected_height(f32 base, f32 scale, s32 bar) { return (u32)ceilf(base * scale) + (u32)bar; }

// Each test gets a harness of its own, so window size, settings and input start fresh. A failed
// ASSERT leaves only the test body; TearDown still runs and frees the harness.
struct ScreenFrameTest : ::testing::Test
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
    // Whether a menu popup is open; a submenu's id is seeded by View's.
    bool is_open(const char* popup, bool submenu = false)
    {
        // Ids are chained hashes: a top menu hashes its name with the root window's id as seed, a
        // submenu hashes its name with the id of "!ViewMenu" as seed. The 9 is the length of that
        // name without its terminator. Asking for a submenu without the flag computes a different
        // id, which would simply read as closed.
        u32 seed = ORUI_ROOT_WINDOW_ID;
        if (submenu) seed = orui_hash_bytes(seed, "!ViewMenu", 9);
        u32 id = orui_hash_bytes(seed, popup, (u32)strlen(popup));
        s32 index = orui_pool_get(s->ui(), id, s->ui()->containerPool, ORUI_CONTAINER_POOL_SIZE);
        // A negative index means the pool holds no container for this id, so a menu that was never
        // opened counts as closed. The index has to be tested before it is used on the array.
        return index >= 0 && (s->ui()->containers[index].flags & OruiContainer_Open);
    }
    // Opens a menu by its title and lets it size itself (the popup takes
    // its content's size one frame after it opened, its body the next).
    void open_menu(const char* title)
    {
        // The title must already be on the screen for find() to locate it, so callers run at least
        // one frame first.
        s->click(s->find(title));
        s->frames(2);
    }
};
} // namespace

TEST_F(ScreenFrameTest, ControlsAreEnabledOnlyWhenSyncedAndAnnounced)
{
    s->frame();
    struct Case
    {
        u32 syncState;
        u32 awaiting;
        // Six combinations, of which only a sync state of 2 with no announce awaited leaves the
        // controls enabled. The last row has state 2 as well but still expects 1, because the
        // awaited announce alone is enough to disable them.
        int disabled;
    } cases[] = {{0, 0, 1}, {1, 0, 1}, {2, 0, 0}, {0, 1, 1}, {1, 1, 1}, {2, 1, 1}};
    for (const Case& c : cases)
    {
        // Both values are written straight into the application and read back with no frame in
        // between, so nothing else can move them before the check.
        app()->syncState = c.syncState;
        app()->midiHandler.awaitingAnnounce.store(c.awaiting);
        EXPECT_EQ(ui_controls_disabled(app()), c.disabled) << c.syncState << " " << c.awaiting;
    }
}

TEST_F(ScreenFrameTest, FirstFrameRequestsTheModesSizeWithTheBar)
{
    s->frame();
    // The bar's height is read back and not written as a number because it depends on the font's
    // line height; the size checks below then build on the measured value.
    s32 bar = app()->menuBarHeight;
    // ceil(1.3 Lm) of the 14 px menu font.
    EXPECT_EQ(bar, (s32)ceilf(1.3f * gMenuFont.lineHeight));
    EXPECT_GT(bar, 14);
    // An ASSERT and not an EXPECT, since back() on an empty vector is undefined.
    ASSERT_FALSE(s->sizeRequests.empty());
    EXPECT_EQ(s->sizeRequests.back(), std::make_pair(720u, 320u + (u32)bar));
    // The harness's own window has taken the requested size, so later frames are laid out at 720
    // wide.
    EXPECT_EQ(s->width, 720u);
    EXPECT_EQ(s->height, 320u + (u32)bar);
    // The bar shows its five titles.
    for (const char* title : {"File", "Edit", "View", "Window", "Help"}) EXPECT_TRUE(s->shows(title)) << title;
    // Nothing changes: no new request.
    s->sizeRequests.clear();
    s->frames(3);
    EXPECT_TRUE(s->sizeRequests.empty());
}

// This does not use the fixture, because each case needs a harness built with its own scales and a
// settings file written before its first frame.
TEST(ScreenFrameStart, ProFirstFrameAndScaledStart)
{
    struct Case
    {
        f32 display, ui;
        u8 mode;
        // Base is the unscaled window height, 320 for mode 0 and 500 for mode 1. The third case
        // scales by 1.5 and expects 1080 by 750 plus the bar; the second scales by 1.25 and
        // expects 900 by 400 plus the bar.
        f32 base;
    } cases[] = {{1.0f, 1.0f, 1, 500.0f}, {1.25f, 1.0f, 0, 320.0f}, {1.0f, 1.5f, 1, 500.0f}};
    for (const Case& c : cases)
    {
        ScreenHarness s(c.display, c.ui);
        SettingsDataV4 settings;
        // The defaults below fill only the preset, so everything else in the stored record is zero
        // because of this line.
        memset(&settings, 0, sizeof(settings));
        default_preset_data(&settings.preset);
        settings.preset.controlMode = c.mode;
        settings.preset.uiScale = c.ui;
        // The file has to exist before the first frame, since that frame's size request is already
        // expected to follow the stored mode and scale.
        ASSERT_TRUE(store_settings_data(&settings, OA_String{(u32)s.h.path("remote_data").size(),
                                                              (u8*)s.h.path("remote_data").c_str()}));
        s.frame();
        f32 scale = c.display * c.ui;
        s32 bar = s.app()->menuBarHeight;
        EXPECT_EQ(bar, (s32)ceilf(1.3f * gMenuFont.lineHeight));
        // An exact float comparison works here because 14, 17.5 and 21 can all be represented
        // without rounding.
        EXPECT_EQ(gMenuFont.pixelSize, 14.0f * scale);
        ASSERT_FALSE(s.sizeRequests.empty());
        EXPECT_EQ(s.sizeRequests.back(), std::make_pair((u32)ceilf(720.0f * scale), expected_height(c.base, scale, bar)))
            << c.display << " " << c.ui;
        // The mode's radio is checked through the pending path on the next frame.
        s.frame();
        // The two lines pick opposite items for the same mode, so the pair proves that one radio
        // is set and the other is cleared.
        EXPECT_EQ(gOsMenuItems[c.mode == 1 ? OsMenuItem_control_pro : OsMenuItem_control_hifi].checked, 1);
        EXPECT_EQ(gOsMenuItems[c.mode == 1 ? OsMenuItem_control_hifi : OsMenuItem_control_pro].checked, 0);
    }
}

TEST_F(ScreenFrameTest, ScaleTwoDoublesTheWindowAndTheBar)
{
    s->settle();
    s->sync(); // the connection popup takes every click until then
    s32 bar = app()->menuBarHeight;
    open_menu("View");
    // The submenu opens by hovering over its entry, without a click, and its items can only be
    // found once it is showing.
    s->hover(s->find("UI Scale"), 30);
    ASSERT_TRUE(s->shows("Scale 2.0x"));
    s->click(s->find("Scale 2.0x"));
    // Straight after the click the test looks at the command, the request flag and the check
    // marks. The application's scale and the font are checked only after the next frame.
    EXPECT_EQ(s->h.commands.uiScale, 2.0f);
    EXPECT_TRUE(s->h.input.requests & AppRequest_UiScaleChanged);
    EXPECT_EQ(gOsMenuItems[OsMenuItem_ui_scale_2x].checked, 1);
    EXPECT_EQ(gOsMenuItems[OsMenuItem_ui_scale_1x].checked, 0);
    // Emptied here so that the request read below must come from the frame that follows the
    // choice.
    s->sizeRequests.clear();
    s->frame(); // the platform resized; the fonts follow
    EXPECT_EQ(app()->uiScale, 2.0f);
    EXPECT_EQ(gMenuFont.pixelSize, 28.0f);
    s32 bar2 = app()->menuBarHeight;
    // The tolerance is there because each bar height is rounded up separately. With line heights
    // of 17 and 34, for example, the bars are ceil(22.1) = 23 and ceil(44.2) = 45, while twice 23
    // is 46.
    EXPECT_NEAR((f32)bar2, 2.0f * (f32)bar, 2.0f);
    ASSERT_FALSE(s->sizeRequests.empty());
    EXPECT_EQ(s->sizeRequests.back(), std::make_pair(1440u, 640u + (u32)bar2));
    // The menus closed with the choice.
    EXPECT_FALSE(s->shows("Scale 2.0x"));
    EXPECT_FALSE(s->shows("UI Scale"));
}

TEST_F(ScreenFrameTest, PreferencesFlipsThePanelAndItsSize)
{
    s->settle();
    s->sync(); // the connection popup takes every click until then
    s32 bar = app()->menuBarHeight;
    open_menu("Edit");
    // Cleared after the menu has opened, so the single request counted below belongs to the click
    // alone.
    s->sizeRequests.clear();
    s->click(s->find("Preferences"));
    EXPECT_EQ(app()->settingsOpen, 1u);
    ASSERT_EQ(s->sizeRequests.size(), 1u);
    // With the panel open in HiFi mode the base height is 800 instead of 320.
    EXPECT_EQ(s->sizeRequests[0], std::make_pair(720u, 800u + (u32)bar));

    // Alt+O closes it again; during an update the request is 320 high.
    s->sizeRequests.clear();
    s->key('o', KeyModifier_LeftAlt);
    EXPECT_EQ(app()->settingsOpen, 0u);
    ASSERT_EQ(s->sizeRequests.size(), 1u);
    EXPECT_EQ(s->sizeRequests[0], std::make_pair(720u, 320u + (u32)bar));

    // The flag and the size are separate matters during an update: settingsOpen still flips to 1,
    // but the requested height stays at 320 and does not go to 800.
    app()->update.active = 1;
    s->sizeRequests.clear();
    s->key('o', KeyModifier_RightAlt);
    EXPECT_EQ(app()->settingsOpen, 1u);
    ASSERT_EQ(s->sizeRequests.size(), 1u);
    EXPECT_EQ(s->sizeRequests[0], std::make_pair(720u, 320u + (u32)bar));
    app()->update.active = 0;
}

TEST_F(ScreenFrameTest, ControlModeChoicesAndDefaultSize)
{
    s->settle();
    s->sync(); // the connection popup takes every click until then
    s32 bar = app()->menuBarHeight;
    // The steps below only make sense from HiFi, so the test stops here if the starting mode is
    // another one.
    ASSERT_EQ(preset()->controlMode, 0);

    // HiFi while in HiFi: nothing.
    open_menu("View");
    s->hover(s->find("Control Options"), 5);
    s->sizeRequests.clear();
    s->click(s->find("HiFi"));
    EXPECT_TRUE(s->sizeRequests.empty());
    EXPECT_EQ(preset()->controlMode, 0);

    // Pro: mode 1, the checks, a 500 high request.
    open_menu("View");
    s->hover(s->find("Control Options"), 5);
    s->click(s->find("Pro"));
    EXPECT_EQ(preset()->controlMode, 1);
    EXPECT_EQ(gOsMenuItems[OsMenuItem_control_pro].checked, 1);
    EXPECT_EQ(gOsMenuItems[OsMenuItem_control_hifi].checked, 0);
    // The list was last cleared before the HiFi click, which added nothing. A count of one
    // therefore also shows that reopening View and hovering over its entry ask for no new size.
    ASSERT_EQ(s->sizeRequests.size(), 1u);
    EXPECT_EQ(s->sizeRequests[0], std::make_pair(720u, 500u + (u32)bar));

    // Back to HiFi.
    open_menu("View");
    s->hover(s->find("Control Options"), 5);
    s->sizeRequests.clear();
    s->click(s->find("HiFi"));
    EXPECT_EQ(preset()->controlMode, 0);
    ASSERT_EQ(s->sizeRequests.size(), 1u);
    EXPECT_EQ(s->sizeRequests[0], std::make_pair(720u, 320u + (u32)bar));

    // Return to Default Size: triggered, and nothing acts on it.
    open_menu("Window");
    s->sizeRequests.clear();
    s->click(s->find("Return to Default Size"));
    EXPECT_EQ(gOsMenuItems[OsMenuItem_default_size].triggered, 1);
    EXPECT_TRUE(s->sizeRequests.empty());
    // The FrameUnchanged bit is masked out because it may be set or not without mattering here;
    // every other request bit must be zero.
    EXPECT_EQ(s->h.input.requests & ~(u32)AppRequest_FrameUnchanged, 0u);
}

TEST_F(ScreenFrameTest, PendingProActsOnceOnTheNextFrame)
{
    s->settle();
    s32 bar = app()->menuBarHeight;
    // Setting pending asks for the item without a click, so this path needs no sync() to get past
    // the connection popup. Nothing happens until a frame runs, which is why the mode is still 0
    // on the next line.
    app()->menuControlPro->pending = 1;
    EXPECT_EQ(preset()->controlMode, 0);
    s->sizeRequests.clear();
    s->frame();
    EXPECT_EQ(preset()->controlMode, 1);
    EXPECT_EQ(gOsMenuItems[OsMenuItem_control_pro].checked, 1);
    EXPECT_EQ(gOsMenuItems[OsMenuItem_control_hifi].checked, 0);
    // The frame clears pending when it acts on it. If it stayed set, the item would act again on
    // each later frame, which the second frame below would show as another trigger.
    EXPECT_EQ(gOsMenuItems[OsMenuItem_control_pro].pending, 0);
    ASSERT_EQ(s->sizeRequests.size(), 1u);
    EXPECT_EQ(s->sizeRequests[0], std::make_pair(720u, 500u + (u32)bar));
    s->frame();
    EXPECT_EQ(gOsMenuItems[OsMenuItem_control_pro].triggered, 0);
    EXPECT_EQ(s->sizeRequests.size(), 1u);
}

// Every shortcut under every modifier combination, as a tap and as a held,
// auto-repeating key.
TEST_F(ScreenFrameTest, ShortcutsFireOnExactModifiersOnce)
{
    s->settle();
    struct Shortcut
    {
        // The key and its widened modifiers must both match. An item of OsMenuItem_Count lies
        // outside the menu array and must not be used as an index; a request of 0 means no request
        // bit is checked.
        u32 key;
        u32 modifiers; // widened
        u32 item;      // OsMenuItem_Count: Ctrl+Shift+C
        u32 request;
    } shortcuts[] = {
        {'o', KeyModifier_Ctrl, OsMenuItem_open_preset, 0},
        {'s', KeyModifier_Ctrl, OsMenuItem_save_preset, 0},
        {'s', KeyModifier_Ctrl | KeyModifier_Shift, OsMenuItem_save_preset_as, 0},
        {'q', KeyModifier_Ctrl, OsMenuItem_quit, AppRequest_Quit},
        {'o', KeyModifier_Alt, OsMenuItem_settings, 0},
        {AppKey_Enter, KeyModifier_Alt, OsMenuItem_fullscreen, AppRequest_ToggleFullscreen},
        {'c', KeyModifier_Ctrl | KeyModifier_Shift, OsMenuItem_Count, 0},
    };
    // Each pair: the held modifier bits, and their widened value.
    const u32 sides[][2] = {{0, 0},
                            {KeyModifier_LeftCtrl, KeyModifier_Ctrl},
                            {KeyModifier_RightCtrl, KeyModifier_Ctrl},
                            {KeyModifier_LeftShift, KeyModifier_Shift},
                            {KeyModifier_RightShift, KeyModifier_Shift},
                            {KeyModifier_LeftAlt, KeyModifier_Alt},
                            {KeyModifier_RightAlt, KeyModifier_Alt},
                            {KeyModifier_LeftCtrl | KeyModifier_RightShift, KeyModifier_Ctrl | KeyModifier_Shift},
                            {KeyModifier_RightCtrl | KeyModifier_LeftShift, KeyModifier_Ctrl | KeyModifier_Shift},
                            {KeyModifier_LeftCtrl | KeyModifier_LeftAlt, KeyModifier_Ctrl | KeyModifier_Alt},
                            {KeyModifier_Ctrl | KeyModifier_Shift | KeyModifier_Alt,
                             KeyModifier_Ctrl | KeyModifier_Shift | KeyModifier_Alt},
                            {KeyModifier_RightAlt | KeyModifier_LeftShift, KeyModifier_Alt | KeyModifier_Shift}};
    // Seven shortcuts, twelve modifier sets and two ways of pressing make 168 cases.
    for (const Shortcut& sc : shortcuts)
    {
        for (const auto& side : sides)
        {
            for (int held = 0; held < 2; ++held)
            {
                // The match is exact, not "at least these bits". Left Ctrl with right Shift widens
                // to Ctrl and Shift, so with S it must fire Save As and must not fire the plain
                // Ctrl+S item.
                bool expect = side[1] == sc.modifiers;
                // Undo what an earlier case did.
                app()->settingsOpen = 0;
                preset()->vendelhofShown = 0;
                s->h.input.quitRequested = 0;
                int fired = 0;
                u32 requests = 0;
                auto observe = [&] {
                    // Ctrl+Shift+C has no menu item to look at, so its effect on the preset is
                    // watched instead.
                    bool on = sc.item == OsMenuItem_Count ? preset()->vendelhofShown == 1
                                                          : gOsMenuItems[sc.item].triggered == 1;
                    if (on) ++fired;
                    requests |= s->h.input.requests;
                    // The flag stays set once the shortcut has fired, unlike a trigger that lasts
                    // a frame. Without this reset a single firing would be counted again in each
                    // later frame of the held case.
                    preset()->vendelhofShown = 0;
                };
                // The application is given the left or right bits as held; the widened value
                // serves only to work out what to expect.
                s->h.input.modifiers = side[0];
                if (!held)
                {
                    // The tap goes down and up within one frame, so the key is no longer held when
                    // the frame looks at it and the shortcut must still fire.
                    s->h.input.keys[sc.key] = ButtonState{0, 0, 1, 2};
                    s->frame();
                    observe();
                }
                else
                {
                    s->h.input.keys[sc.key] = ButtonState{1, 1, 0, 1};
                    s->frame();
                    observe();
                    // With the press before and the release after, a held key spans six frames.
                    // Only one of them may fire, so neither a repeat nor the release may trigger
                    // the item again.
                    for (int i = 0; i < 4; ++i)
                    {
                        s->h.input.keys[sc.key] = ButtonState{1, 0, 0, 2};
                        s->frame();
                        observe();
                    }
                    s->h.input.keys[sc.key] = ButtonState{0, 0, 1, 1};
                    s->frame();
                    observe();
                }
                s->h.input.modifiers = 0;
                EXPECT_EQ(fired, expect ? 1 : 0)
                    << "key " << sc.key << " modifiers " << side[0] << (held ? " held" : " tapped");
                if (sc.request)
                {
                    // This works in both directions: the bit must appear for the right modifiers
                    // and must be missing for all the others.
                    EXPECT_EQ((requests & sc.request) != 0, expect) << "key " << sc.key;
                }
                if (sc.item == OsMenuItem_quit)
                {
                    EXPECT_EQ(s->h.input.quitRequested, expect ? 1u : 0u);
                }
            }
        }
    }
    s->h.input.quitRequested = 0;
}

// A whole chord inside one frame, as xdotool key alt+o sends it: the frame
// ends with no modifier held, but the key's press came with them.
TEST_F(ScreenFrameTest, AChordInsideOneFrameFiresItsShortcut)
{
    s->settle();
    struct Chord
    {
        u32 modifierKey; // AppKey of the modifier
        u32 bit;         // its modifier bit
        u32 key;
        u32 item;
        bool modifierFirst; // false: the key came before the modifier
    } chords[] = {
        {AppKey_LeftAlt, KeyModifier_LeftAlt, 'o', OsMenuItem_settings, true},
        {AppKey_LeftCtrl, KeyModifier_LeftCtrl, 's', OsMenuItem_save_preset, true},
        {AppKey_RightCtrl, KeyModifier_RightCtrl, 'o', OsMenuItem_open_preset, true},
        {AppKey_LeftAlt, KeyModifier_LeftAlt, 'o', OsMenuItem_settings, false},
    };
    for (const Chord& c : chords)
    {
        app()->settingsOpen = 0;
        AppInput& in = s->h.input;
        // Events are appended in the order they happened. The slot is reset first so that fields
        // not set here do not keep values from an older event.
        auto queue = [&](u32 kind, u32 code, u32 modifiers) {
            AppInputEvent& e = in.events[in.eventCount++];
            e = AppInputEvent{};
            e.kind = (u8)kind;
            e.code = (u8)code;
            e.modifiers = modifiers;
        };
        if (c.modifierFirst)
        {
            queue(AppInputEvent_KeyPress, c.modifierKey, c.bit);
            // The key's press carries the modifier bit because the modifier went down just before
            // it. Only the last event, the modifier's own release, is back to 0.
            queue(AppInputEvent_KeyPress, c.key, c.bit);
            queue(AppInputEvent_KeyRelease, c.key, c.bit);
            queue(AppInputEvent_KeyRelease, c.modifierKey, 0);
        }
        else
        {
            // Here the key is pressed and released before the modifier goes down, so its events
            // carry no bits and the shortcut must not fire, even though both keys were touched in
            // the same frame.
            queue(AppInputEvent_KeyPress, c.key, 0);
            queue(AppInputEvent_KeyRelease, c.key, 0);
            queue(AppInputEvent_KeyPress, c.modifierKey, c.bit);
            queue(AppInputEvent_KeyRelease, c.modifierKey, 0);
        }
        // The end state of the frame is the same for both orders: no modifier, two tapped keys.
        // Only the modifiers stored with each queued event can tell them apart.
        in.modifiers = 0;
        in.keys[c.key] = ButtonState{0, 0, 1, 2};
        in.keys[c.modifierKey] = ButtonState{0, 0, 1, 2};
        s->frame();
        EXPECT_EQ(gOsMenuItems[c.item].triggered == 1, c.modifierFirst) << "key " << c.key;
        s->frames(2);
    }
    app()->settingsOpen = 0;
}

TEST_F(ScreenFrameTest, FileMenuClosesAfterTheTimerUnlessThePointerReturns)
{
    s->settle();
    s->sync(); // the connection popup takes every click until then
    ScreenPoint title = s->find("File");
    s->click(title);
    s->frames(2);
    EXPECT_TRUE(s->shows("Open Preset"));
    EXPECT_TRUE(s->shows("Ctrl+O"));
    EXPECT_TRUE(s->shows("Shift+Ctrl+S"));
    s->frame();
    ScreenPoint quit = s->find("Quit");
    ASSERT_TRUE(quit.found);

    // Far from the bar and the popup.
    ScreenPoint away = s->point_at(v2{(f32)s->width * 0.4f, (f32)s->height * 0.4f});
    s->move(away);
    int frames = 0;
    // The limit of 40 frames turns a menu that never closes into a failed range check instead of
    // an endless loop.
    while (is_open("!FileMenu") && frames < 40)
    {
        s->frame();
        ++frames;
    }
    // The timer runs for about 12 frames, with one frame of slack on either side.
    EXPECT_GE(frames, 11);
    EXPECT_LE(frames, 13);
    s->frame();
    EXPECT_FALSE(s->shows("Quit"));

    // Back over the popup at frame 9: it stays.
    s->click(title);
    s->frames(2);
    s->move(away);
    // Nine frames is below the lower bound of 11 measured above, so the menu must still be open
    // when the pointer comes back.
    s->frames(9);
    ASSERT_TRUE(is_open("!FileMenu"));
    s->hover(s->find("Open Preset"), 1);
    // Thirty frames is more than twice the longest closing time, so the menu survives only if the
    // pointer resting on it holds the timer off.
    s->frames(30);
    EXPECT_TRUE(is_open("!FileMenu"));
    EXPECT_TRUE(s->shows("Quit"));

    // The title toggles it.
    s->click(s->find("File"));
    EXPECT_FALSE(is_open("!FileMenu"));
    s->frame();
    EXPECT_FALSE(s->shows("Quit"));
    s->click(s->find("File"));
    s->frames(2);
    EXPECT_TRUE(s->shows("Quit"));

    // A press outside closes it.
    s->frame();
    s->click(away);
    // Checked directly after the click with no extra frames: a press outside closes the menu at
    // once and does not wait for the timer.
    EXPECT_FALSE(is_open("!FileMenu"));
}

TEST_F(ScreenFrameTest, OneFrameClickOpensAndChoosesInTheSameFrame)
{
    s->settle();
    s->sync(); // the connection popup takes every click until then
    s->click(s->find("Help"));
    u32 helpId = orui_hash_bytes(ORUI_ROOT_WINDOW_ID, "!HelpMenu", 9);
    s32 help = orui_pool_get(s->ui(), helpId, s->ui()->containerPool, ORUI_CONTAINER_POOL_SIZE);
    ASSERT_GE(help, 0);
    EXPECT_TRUE(s->ui()->containers[help].flags & OruiContainer_Open);
    s->frames(2);
    EXPECT_TRUE(s->shows("About ZR5 Control"));
    s->click(s->find("About ZR5 Control"));
    EXPECT_EQ(gOsMenuItems[OsMenuItem_about].triggered, 1);
    u32 aboutId = orui_hash_bytes(ORUI_ROOT_WINDOW_ID, "About", 5);
    // About is seeded by the root window's id, like the top menus, although it is opened from
    // inside Help.
    s32 index = orui_pool_get(s->ui(), aboutId, s->ui()->containerPool, ORUI_CONTAINER_POOL_SIZE);
    ASSERT_GE(index, 0);
    OruiContainer* about = &s->ui()->containers[index];
    EXPECT_TRUE(about->flags & OruiContainer_Open);
    // The popup holds the highest z-index handed out so far, so it lies above the menu it was
    // chosen from.
    EXPECT_EQ(about->zIndex, s->ui()->lastZIndex);
    // Choosing an item closes its menu, but that must not take the popup opened by the same click
    // with it.
    EXPECT_FALSE(is_open("!HelpMenu"));
}

TEST_F(ScreenFrameTest, SubmenuKeepsItsParentAndAChoiceActsInItsFrame)
{
    s->settle();
    s->sync(); // the connection popup takes every click until then
    open_menu("View");
    s->hover(s->find("UI Scale"), 5);
    ASSERT_TRUE(s->shows("Scale 1.5x"));
    // Into the submenu, one second there: View is still open.
    s->hover(s->find("Scale 0.75x"), 30);
    // The 30 frames spent in the submenu are well past the closing time, so the pointer there must
    // count as being over View too.
    ASSERT_TRUE(s->shows("Scale 1.5x"));
    EXPECT_TRUE(s->shows("Full Screen"));
    // The current scale is checked.
    EXPECT_EQ(gOsMenuItems[OsMenuItem_ui_scale_1x].checked, 1);
    // The flag alone does not prove that anything is drawn, so the check icon is looked for on the
    // screen as well.
    ASSERT_TRUE(s->find_icon(OruiIcon_Check).found);

    s->click(s->find("Scale 1.5x"));
    EXPECT_EQ(s->h.commands.uiScale, 1.5f);
    EXPECT_TRUE(s->h.input.requests & AppRequest_UiScaleChanged);
    EXPECT_EQ(gOsMenuItems[OsMenuItem_ui_scale_15x].checked, 1);
    EXPECT_EQ(gOsMenuItems[OsMenuItem_ui_scale_1x].checked, 0);
    EXPECT_FALSE(is_open("!UiScaleMenu", true));
    EXPECT_FALSE(is_open("!ViewMenu"));
    // The command already holds 1.5 after the click; the preset's copy is checked one frame later.
    s->frame();
    f32 stored = preset()->uiScale;
    EXPECT_EQ(stored, 1.5f);

    // Leaving both: View and its submenu close together.
    open_menu("View");
    s->hover(s->find("UI Scale"), 5);
    ASSERT_TRUE(s->shows("Scale 1.5x"));
    s->move(s->point_at(v2{(f32)s->width * 0.45f, (f32)s->height * 0.45f}));
    // Twenty frames is more than the 13 a menu may take to close, and both levels must be gone by
    // then.
    s->frames(20);
    EXPECT_FALSE(is_open("!ViewMenu"));
    EXPECT_FALSE(is_open("!UiScaleMenu", true));
}

TEST_F(ScreenFrameTest, AlwaysOnTopTogglesItsCheckAndRequest)
{
    s->settle();
    s->sync(); // the connection popup takes every click until then
    // The first pass turns the item on and the second turns it off. The request bit is expected
    // both times, since it asks for a toggle and does not say which state is wanted.
    for (u16 expected : {1, 0})
    {
        open_menu("Window");
        s->click(s->find("Always on Top"));
        EXPECT_EQ(gOsMenuItems[OsMenuItem_always_top].checked, expected);
        EXPECT_TRUE(s->h.input.requests & AppRequest_ToggleAlwaysOnTop);
    }
    // From the pending path too.
    gOsMenuItems[OsMenuItem_always_top].pending = 1;
    s->frame();
    // The loop left the item unchecked, so this third toggle brings it back to 1.
    EXPECT_EQ(gOsMenuItems[OsMenuItem_always_top].checked, 1);
    EXPECT_TRUE(s->h.input.requests & AppRequest_ToggleAlwaysOnTop);
}

TEST_F(ScreenFrameTest, QuitFromTheMenu)
{
    s->settle();
    s->sync(); // the connection popup takes every click until then
    open_menu("File");
    s->click(s->find("Quit"));
    // Quitting shows up in two places, a flag in the input and a request bit, and both have to be
    // set.
    EXPECT_EQ(s->h.input.quitRequested, 1u);
    EXPECT_TRUE(s->h.input.requests & AppRequest_Quit);
    s->h.input.quitRequested = 0;
}

// Help > Manual: the page opens from a thread of its own, so a browser
// that stays in the foreground never holds the frame.
namespace
{
std::atomic<int> gUrlCalls{0};
std::atomic<bool> gUrlRelease{false};
// A plain string shared by two threads. The opening thread writes it before raising gUrlCalls, and
// the test reads it only after seeing that count, so the atomic puts the two in order.
std::string gUrl;
u32 blocking_open_url(OA_MemoryArena*, OA_String url)
{
    // Copied with an explicit size, as the string type carries its length and need not end in a
    // zero.
    gUrl.assign((const char*)url.data, url.size);
    ++gUrlCalls;
    while (!gUrlRelease.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Zero is reported as a failure, which is what makes the log message at the end of the test
    // appear.
    return 0;
}
} // namespace

TEST_F(ScreenFrameTest, ManualNeverHoldsTheFrame)
{
    s->settle();
    s->sync(); // the connection popup takes every click until then
    // These globals outlive a single run of the test, so they are reset before the menu is used.
    gUrlCalls = 0;
    gUrlRelease = false;
    s->h.memory.platform.openUrl = blocking_open_url;
    // The thread has to really run here, because the test waits for blocking_open_url to be called
    // on it.
    s->h.startThreads = true;
    size_t before = s->h.threads.size();
    open_menu("Help");
    s->click(s->find("Manual"));
    // The frame came back; one thread went off with an arena of its own.
    ASSERT_EQ(s->h.threads.size(), before + 1);
    EXPECT_NE(s->h.threads.back().arena, &app()->permanentArena);
    // Polls for up to 2000 sleeps of one millisecond, so a thread that never gets there ends in a
    // failed check and not in a hang.
    for (int i = 0; i < 2000 && gUrlCalls.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(gUrlCalls.load(), 1);
    EXPECT_EQ(gUrl, UI_MANUAL_URL);
    EXPECT_TRUE(ui_manual_opening());

    // Chosen again while the first still runs: nothing.
    open_menu("Help");
    s->click(s->find("Manual"));
    EXPECT_EQ(s->h.threads.size(), before + 1);
    // These frames complete while the opening thread is still blocked, which is the point of the
    // test.
    s->frames(3);

    // The opening thread loops until this is set, so it has to be released before the harness is
    // torn down.
    gUrlRelease = true;
    for (int i = 0; i < 2000 && ui_manual_opening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(ui_manual_opening());
    // The failure is looked for in the log only after one more frame has run following the
    // thread's end.
    s->frame();
    EXPECT_NE(s->h.log().find("Could not open the manual"), std::string::npos);
}

TEST_F(ScreenFrameTest, HiddenShortcutResendsTheSourceWithVendelhofShown)
{
    s->settle();
    Zr5MidiHandler* handler = &app()->midiHandler;
    struct Case
    {
        u32 requested;
        u8 selected;
        // With no source requested, the preset's selected source 2 is sent. With 3 requested, that
        // wins over the selected 1.
        u32 sent;
    } cases[] = {{ZR5_PRESET_NO_SOURCE, 2, 2}, {3, 1, 3}};
    for (const Case& c : cases)
    {
        // Moving the read index up to the write index empties the queue, so a source message found
        // below can only come from this key press.
        handler->readIndex.store(handler->writeIndex.load());
        app()->requestedSource = c.requested;
        preset()->selectedSource = c.selected;
        preset()->vendelhofShown = 0;
        s->key('c', KeyModifier_RightCtrl | KeyModifier_LeftShift);
        EXPECT_EQ(preset()->vendelhofShown, 1);
        EXPECT_EQ(app()->requestedSource, c.sent);
        EXPECT_TRUE(zr5_midi_queue_has_controller(handler, Zr5Controller_HWSource));
    }
    // With Alt as well: nothing.
    handler->readIndex.store(handler->writeIndex.load());
    preset()->vendelhofShown = 0;
    s->key('c', KeyModifier_Ctrl | KeyModifier_Shift | KeyModifier_LeftAlt);
    EXPECT_EQ(preset()->vendelhofShown, 0);
    EXPECT_FALSE(zr5_midi_queue_has_controller(handler, Zr5Controller_HWSource));
}

TEST_F(ScreenFrameTest, ProToHiFiTurnsTheProFunctionsOff)
{
    s->settle();
    app()->menuControlPro->pending = 1;
    s->settle();
    ASSERT_EQ(preset()->controlMode, 1);
    Zr5MidiHandler* handler = &app()->midiHandler;
    // The switch to Pro may have queued messages of its own; they are dropped so that what is
    // found later comes from the way back to HiFi.
    handler->readIndex.store(handler->writeIndex.load());
    // Set directly so that there is a Pro function in use for the mode change to turn off.
    app()->dimmed = 1;
    app()->menuControlHifi->pending = 1;
    s->frame();
    EXPECT_EQ(preset()->controlMode, 0);
    // remote_turn_off_pro undid the dim.
    EXPECT_TRUE(zr5_midi_queue_has_controller(handler, Zr5Controller_OpMode));
    EXPECT_EQ(gOsMenuItems[OsMenuItem_control_hifi].checked, 1);
}
