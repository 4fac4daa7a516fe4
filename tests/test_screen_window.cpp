// The menu bar on the real window: the program on a private Xvfb display,
// driven by xdotool at the points the headless screen driver finds at the
// same size and scale.
#include <math.h>
#include <signal.h>
#include <string.h>

#include <fstream>

#include "orvik_png.h"
#include "program_window.h"
#include "reference_image.h"

#define PROGRAM_TITLE PROGRAM_WINDOW_TITLE

namespace
{
// Points of the menus in the window at scale 1, from the headless driver.
struct MenuPoints
{
    ScreenPoint file, quit, view, fullScreen, uiScale, scaleIn, scale2, window, alwaysTop, help, manual;
};

MenuPoints menu_points()
{
    MenuPoints m;
    ScreenHarness s;
    s.settle();
    s.sync();
    m.file = s.find("File");
    s.click(m.file);
    s.frames(2);
    m.quit = s.find("Quit");
    s.click(s.find("File"));
    m.view = s.find("View");
    s.click(m.view);
    s.frames(2);
    m.fullScreen = s.find("Full Screen");
    m.uiScale = s.find("UI Scale");
    s.hover(m.uiScale, 5);
    m.scaleIn = s.find("Scale 0.75x");
    m.scale2 = s.find("Scale 2.0x");
    s.click(s.find("View"));
    m.window = s.find("Window");
    s.click(m.window);
    s.frames(2);
    m.alwaysTop = s.find("Always on Top");
    s.click(s.find("Window"));
    m.help = s.find("Help");
    s.click(m.help);
    s.frames(2);
    m.manual = s.find("Manual");
    return m;
}

struct ScreenWindowTest : ProgramWindowSuite
{
    MenuPoints points;

    void SetUp() override
    {
        ProgramWindowSuite::SetUp();
        if (HasFatalFailure()) return;
        points = menu_points();
        ASSERT_TRUE(points.quit.found && points.fullScreen.found && points.scale2.found && points.alwaysTop.found &&
                    points.manual.found);
    }

    // The pointer rests on a submenu's entry until the submenu is drawn
    // where `shown` is.
    bool hover_until_drawn(const ScreenPoint& over, const ScreenPoint& shown)
    {
        xwd::Shot before = shot();
        move(over);
        return wait_drawn_at(shown, before);
    }
};
} // namespace

TEST_F(ScreenWindowTest, StartSizeAndFileQuitByClicks)
{
    start();
    if (HasFatalFailure()) return;
    std::string info = output_of("xwininfo -id " + std::to_string(window));
    EXPECT_NE(info.find("Width: 720"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: " + std::to_string(320 + bar)), std::string::npos) << info;
    ASSERT_TRUE(click_drawn(points.file, points.quit));
    click(points.quit);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
}

TEST_F(ScreenWindowTest, CtrlHeldAndQTappedEndsTheProgram)
{
    start();
    if (HasFatalFailure()) return;
    // The keys go to the window under the pointer.
    move(points.view);
    xvfb::nap_ms(200);
    // Ctrl stays down until the program has ended: the program reads the
    // modifiers once a frame, and a slow frame could take in the release
    // together with the q.
    ASSERT_EQ(xdo("keydown ctrl"), 0);
    xvfb::nap_ms(150);
    ASSERT_EQ(xdo("key q"), 0);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
    ASSERT_EQ(xdo("keyup ctrl"), 0);
}

TEST_F(ScreenWindowTest, ScaleTwoAfterAPauseInTheSubmenuDoublesTheWindow)
{
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(click_drawn(points.view, points.uiScale));
    ASSERT_TRUE(hover_until_drawn(points.uiScale, points.scale2));
    unsigned long entry = pixel(points.scale2);
    // The pause a user makes in the submenu, on another of its entries.
    move(points.scaleIn);
    xvfb::nap_ms(1000);
    // Still open where the click goes.
    ASSERT_FALSE(settled_window().rgb.empty());
    ASSERT_EQ(pixel(points.scale2), entry) << "the submenu closed in the pause";
    click(points.scale2);
    // 1440 wide; 640 plus a bar about twice as high.
    bool doubled = false;
    for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS; !doubled && xwd::now_ms() < end;)
    {
        XWindowAttributes a = attributes();
        doubled = a.width == 1440 && a.height >= 640 + 2 * bar - 2 && a.height <= 640 + 2 * bar + 2;
        if (!doubled) xvfb::nap_ms(20);
    }
    EXPECT_TRUE(doubled) << size_text();
    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
}

TEST_F(ScreenWindowTest, ManualWithABrowserThatStaysDoesNotHoldTheWindow)
{
    // An xdg-open that records its address and stays, as a browser run in
    // the foreground does.
    std::string bin = xvfb::make_temp_dir();
    std::string script = bin + "/xdg-open";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\necho $$ > '" << bin << "/pid'\necho \"$1\" > '" << bin << "/url'\nexec sleep 60\n";
    }
    chmod(script.c_str(), 0755);
    std::vector<std::string> env = drawing_environment();
    const char* path = getenv("PATH");
    xvfb::set_variable(env, "PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
    start(env);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(click_drawn(points.help, points.manual));
    click(points.manual);
    std::string url;
    for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS; url.empty() && xwd::now_ms() < end;)
    {
        std::ifstream in(bin + "/url");
        std::getline(in, url);
        if (url.empty()) xvfb::nap_ms(20);
    }
    EXPECT_EQ(url, UI_MANUAL_URL);
    // The window still answers: File > Quit ends it.
    EXPECT_TRUE(click_drawn(points.file, points.quit));
    click(points.quit);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
    std::ifstream pidFile(bin + "/pid");
    int pid = 0;
    if (pidFile >> pid && pid > 0) kill(pid, SIGKILL);
    system(("rm -rf '" + bin + "'").c_str());
}

TEST_F(ScreenWindowTest, AlwaysOnTopAndFullScreenUnderAWindowManager)
{
    TEST_NEED_PROGRAM("openbox");
    TEST_NEED_PROGRAM("xprop");
    xvfb::Child manager;
    std::vector<std::string> env = program_environment();
    ASSERT_TRUE(manager.start("/usr/bin/openbox", env));
    ASSERT_TRUE(xvfb::wait_window_manager(display, PROGRAM_WAIT_MS));
    start();
    if (HasFatalFailure()) return;
    std::string id = std::to_string(window);
    auto state = [&] { return output_of("xprop -id " + id + " _NET_WM_STATE"); };
    auto wait_state = [&](const char* atom, bool present) {
        for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS; xwd::now_ms() < end;)
        {
            if ((state().find(atom) != std::string::npos) == present) return true;
            xvfb::nap_ms(50);
        }
        return false;
    };
    ASSERT_TRUE(click_drawn(points.window, points.alwaysTop));
    click(points.alwaysTop);
    EXPECT_TRUE(wait_state("_NET_WM_STATE_ABOVE", true)) << state();

    move(points.view);
    xvfb::nap_ms(200);
    // Alt stays down until the window is full screen (see Ctrl+Q).
    ASSERT_EQ(xdo("keydown alt"), 0);
    xvfb::nap_ms(150);
    ASSERT_EQ(xdo("key Return"), 0);
    EXPECT_TRUE(wait_state("_NET_WM_STATE_FULLSCREEN", true)) << state();
    ASSERT_EQ(xdo("keyup alt"), 0);

    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
}


// [SECTION] Full screen in every order
// Always on Top and Full Screen from the menu and by the shortcut, in the
// orders a user takes them, under openbox. After every step the window
// shows a frame of its new size: the menu bar light in its top rows, the
// main screen's controls out to its right edge. The shortcut is pressed
// where the pointer was left, as a user does after a click: no motion
// makes the program draw again.
namespace
{
enum FullScreenStep
{
    Step_AlwaysOnTopByMenu,
    Step_FullScreenByShortcut,
    Step_FullScreenByMenu,
};

struct FullScreenCase
{
    const char* name;
    std::vector<FullScreenStep> steps;
};

std::ostream& operator<<(std::ostream& out, const FullScreenCase& c) { return out << c.name; }

const char* step_name(FullScreenStep step)
{
    switch (step)
    {
    case Step_AlwaysOnTopByMenu: return "Window > Always on Top";
    case Step_FullScreenByShortcut: return "Alt+Enter";
    case Step_FullScreenByMenu: return "View > Full Screen";
    }
    return "?";
}

// Light pixels (a channel above 0x80) in the right quarter of the window
// below the menu bar: the volume slider's end and the last source button.
u32 lit_at_right(const xwd::Shot& shot, u32 bar)
{
    u32 count = 0;
    for (u32 y = bar; y < shot.height; ++y)
        for (u32 x = shot.width * 3 / 4; x < shot.width; ++x)
        {
            const u8* p = &shot.rgb[((size_t)y * shot.width + x) * 3];
            count += p[0] > 0x80 || p[1] > 0x80 || p[2] > 0x80;
        }
    return count;
}

struct FullScreenOrderTest : ScreenWindowTest, testing::WithParamInterface<FullScreenCase>
{
    std::string wm_state() { return output_of("xprop -id " + std::to_string(window) + " _NET_WM_STATE"); }
    bool wait_wm_state(const char* atom, bool present)
    {
        for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS; xwd::now_ms() < end; xvfb::nap_ms(50))
            if ((wm_state().find(atom) != std::string::npos) == present) return true;
        return false;
    }
    // Alt held until the window manager answered (the program reads the
    // modifiers once a frame), the pointer left where it is.
    bool full_screen_by_shortcut(bool fullScreen)
    {
        if (xdo("keydown alt") != 0) return false;
        xvfb::nap_ms(150);
        bool answered = xdo("key Return") == 0 && wait_wm_state("_NET_WM_STATE_FULLSCREEN", fullScreen);
        return xdo("keyup alt") == 0 && answered;
    }
};
} // namespace

TEST_P(FullScreenOrderTest, EveryStepShowsTheWholeMainScreen)
{
    TEST_NEED_PROGRAM("openbox");
    TEST_NEED_PROGRAM("xprop");
    xvfb::Child manager;
    ASSERT_TRUE(manager.start("/usr/bin/openbox", program_environment()));
    ASSERT_TRUE(xvfb::wait_window_manager(display, PROGRAM_WAIT_MS));
    start();
    if (HasFatalFailure()) return;
    XWindowAttributes normal = attributes();
    XWindowAttributes screen = {};
    XGetWindowAttributes(display, DefaultRootWindow(display), &screen);
    bool fullScreen = false, onTop = false;
    u32 number = 0;
    for (FullScreenStep step : GetParam().steps)
    {
        SCOPED_TRACE(std::string("step ") + std::to_string(++number) + ": " + step_name(step));
        if (step == Step_AlwaysOnTopByMenu)
        {
            onTop = !onTop;
            ASSERT_TRUE(click_drawn(points.window, points.alwaysTop)) << "no Window menu";
            click(points.alwaysTop);
            ASSERT_TRUE(wait_wm_state("_NET_WM_STATE_ABOVE", onTop)) << wm_state();
        }
        else if (step == Step_FullScreenByShortcut)
        {
            fullScreen = !fullScreen;
            ASSERT_TRUE(full_screen_by_shortcut(fullScreen)) << wm_state();
        }
        else
        {
            fullScreen = !fullScreen;
            ASSERT_TRUE(click_drawn(points.view, points.fullScreen)) << "no View menu";
            click(points.fullScreen);
            ASSERT_TRUE(wait_wm_state("_NET_WM_STATE_FULLSCREEN", fullScreen)) << wm_state();
        }
        u32 width = (u32)(fullScreen ? screen.width : normal.width);
        u32 height = (u32)(fullScreen ? screen.height : normal.height);
        ASSERT_TRUE(wait_size(width, height, PROGRAM_WAIT_MS)) << size_text();
        xwd::Shot shown = settled_window([&](const xwd::Shot& s) {
            return s.width == width && s.height == height && lit_at_right(s, (u32)bar) > 0;
        });
        ASSERT_FALSE(shown.rgb.empty()) << "the window of " << width << " x " << height
                                        << " does not show the main screen";
    }
    quit();
}

INSTANTIATE_TEST_SUITE_P(
    Orders, FullScreenOrderTest,
    testing::Values(
        FullScreenCase{"menu_then_shortcut",
                       {Step_AlwaysOnTopByMenu, Step_FullScreenByShortcut, Step_FullScreenByShortcut}},
        FullScreenCase{"shortcut_then_menu",
                       {Step_FullScreenByShortcut, Step_AlwaysOnTopByMenu, Step_FullScreenByShortcut}},
        FullScreenCase{"menu_full_screen_after_always_on_top",
                       {Step_AlwaysOnTopByMenu, Step_FullScreenByMenu, Step_FullScreenByMenu}},
        FullScreenCase{"shortcut_in_menu_out", {Step_FullScreenByShortcut, Step_FullScreenByMenu}},
        FullScreenCase{"always_on_top_off_in_full_screen",
                       {Step_AlwaysOnTopByMenu, Step_FullScreenByShortcut, Step_AlwaysOnTopByMenu,
                        Step_FullScreenByShortcut}}),
    [](const testing::TestParamInfo<FullScreenCase>& info) { return std::string(info.param.name); });

// The open File menu against its reference image: a pixel differs when a
// channel is off by more than 48; at most 2 % may differ.
TEST_F(ScreenWindowTest, OpenFileMenuLooksLikeItsReference)
{
    TEST_NEED_PROGRAM("xwd");
    std::ifstream file(std::string(ZR5_FIXTURES_DIR) + "/screens/file_menu.png", std::ios::binary);
    std::vector<u8> png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(png.empty());
    OA_MemoryArena arena = {};
    PngImage reference = decode_png(&arena, OA_Buffer{png.size(), png.data()}, 0);
    ASSERT_TRUE(reference.pixels && reference.width && reference.height);

    start();
    if (HasFatalFailure()) return;
    // The menu drawn and the window still: click_drawn waits for both.
    ASSERT_TRUE(click_drawn(points.file, points.quit));
    xwd::Shot shot = settled_window();
    ASSERT_GE(shot.width, reference.width);
    ASSERT_GE(shot.height, reference.height);
    u32 differing = 0;
    for (u32 y = 0; y < reference.height; ++y)
        for (u32 x = 0; x < reference.width; ++x)
        {
            const u8* r = reference.pixels + ((size_t)y * reference.width + x) * 4;
            const u8* s = &shot.rgb[((size_t)y * shot.width + x) * 3];
            for (int c = 0; c < 3; ++c)
                if (abs((int)r[c] - (int)s[c]) > 48)
                {
                    ++differing;
                    break;
                }
        }
    EXPECT_LE(differing, reference.width * reference.height / 50) << differing << " pixels differ";
    free_arena(&arena);
    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
}

namespace
{
// Pixels of the reference (PNG in the fixtures) that differ by more than
// 48 in a channel from the shot's region at (x0, y0) of the reference's
// size; -1 when either cannot be read or the region leaves the shot.
long differing_from(const char* name, const xwd::Shot& shot, int x0, int y0, long* area)
{
    std::ifstream file(std::string(ZR5_FIXTURES_DIR) + "/screens/" + name, std::ios::binary);
    std::vector<u8> png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (png.empty()) return -1;
    OA_MemoryArena arena = {};
    PngImage reference = decode_png(&arena, OA_Buffer{png.size(), png.data()}, 0);
    long differing = -1;
    *area = (long)reference.width * (long)reference.height;
    if (reference.pixels && x0 >= 0 && y0 >= 0 && x0 + reference.width <= shot.width &&
        y0 + reference.height <= shot.height)
    {
        differing = 0;
        for (u32 y = 0; y < reference.height; ++y)
            for (u32 x = 0; x < reference.width; ++x)
            {
                const u8* r = reference.pixels + ((size_t)y * reference.width + x) * 4;
                const u8* s = &shot.rgb[((size_t)(y0 + y) * shot.width + x0 + x) * 3];
                for (int c = 0; c < 3; ++c)
                    if (abs((int)r[c] - (int)s[c]) > 48)
                    {
                        ++differing;
                        break;
                    }
            }
    }
    free_arena(&arena);
    return differing;
}
} // namespace

// The About window and the reset confirmation over its overlay, each
// against its reference image over the window's own rect (the screens
// around them change as they grow; at most 2 % of the pixels differ);
// "No" takes the dialog away.
TEST_F(ScreenWindowTest, AboutWindowAndResetDialogLookLikeTheirReferences)
{
    TEST_NEED_PROGRAM("xwd");
    ScreenPoint about, reset, no, aboutClose, aboutCorner, aboutInside, dialogCorner;
    {
        ScreenHarness s;
        s.settle();
        s.sync(); // as the program's run against one loudspeaker
        s.click(s.find("Help"));
        s.frames(2);
        about = s.find("About ZR5 Control");
        s.click(about);
        s.frames(2);
        u32 aboutId = orui_hash_bytes(ORUI_ROOT_WINDOW_ID, "About", 5);
        s32 index = orui_pool_get(s.ui(), aboutId, s.ui()->containerPool, ORUI_CONTAINER_POOL_SIZE);
        ASSERT_GE(index, 0);
        OA_Rectangle2 aboutRect = s.ui()->containers[index].rect;
        aboutCorner = s.point_at(aboutRect.min);
        // Inside the window, away from its close button.
        aboutInside = s.point_at(v2{0.5f * (aboutRect.min.x + aboutRect.max.x), 0.5f * (aboutRect.min.y + aboutRect.max.y)});
        // The close icon itself: the smallest rect around it is the title bar.
        for (const ScreenItem& item : s.items())
            if (item.type == OruiCommand_Icon && item.icon == OruiIcon_Close)
                aboutClose = s.point_at(
                    v2{0.5f * (item.rect.min.x + item.rect.max.x), 0.5f * (item.rect.min.y + item.rect.max.y)});
        s.click(aboutClose);
        s.frames(2);
        s.click(s.find("File"));
        s.frames(2);
        reset = s.find("Reset To Default");
        s.click(reset);
        s.frames(2);
        no = s.find("No");
        dialogCorner = s.point_at(s.app()->customDialog.rect.min);
    }
    ASSERT_TRUE(about.found && aboutClose.found && reset.found && no.found);

    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(click_drawn(points.help, about));
    ASSERT_TRUE(click_drawn(about, aboutInside)) << "no About window";
    long area = 0;
    xwd::Shot aboutShot = settled_window();
    long aboutDiff = differing_from("about_window.png", aboutShot, aboutCorner.x, aboutCorner.y, &area);
    EXPECT_GE(aboutDiff, 0);
    EXPECT_LE(aboutDiff, area / 50) << aboutDiff << " pixels differ";
    click(aboutClose);
    ASSERT_FALSE(settled_window([&](const xwd::Shot& picture) {
                     return differing_from("about_window.png", picture, aboutCorner.x, aboutCorner.y, &area) >
                            area / 50;
                 }).rgb.empty())
        << "the About window stays";

    ASSERT_TRUE(click_drawn(points.file, reset));
    ASSERT_TRUE(click_drawn(reset, no)) << "no dialog";
    xwd::Shot dialogShot = settled_window();
    long dialogDiff = differing_from("reset_dialog.png", dialogShot, dialogCorner.x, dialogCorner.y, &area);
    EXPECT_GE(dialogDiff, 0);
    EXPECT_LE(dialogDiff, area / 50) << dialogDiff << " pixels differ";
    click(no);
    // Waits for the dialog to go, a deadline for the check.
    xwd::Shot after = settled_window([&](const xwd::Shot& picture) {
        return differing_from("reset_dialog.png", picture, dialogCorner.x, dialogCorner.y, &area) > area / 50;
    });
    EXPECT_FALSE(after.rgb.empty()) << "the dialog stays";

    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
}

// The settings panel: Alt+O opens it, a click on the overview's centre tile
// flashes that loudspeaker's LED for three seconds while the others dim.
TEST_F(ScreenWindowTest, IdentifyFromTheSettingsPanelFlashesOneLed)
{
    ScreenPoint tile;
    {
        ScreenHarness s;
        s.settle();
        // The pair switched as the simulated ring's: no channel warning.
        Zr5Speaker* speakers = s.app()->midiHandler.manager.speakers;
        for (u32 k = 1; k <= 3; ++k) speakers[k].source = k == 2 ? 0x48 : 0x40;
        s.sync(3);
        // Opened by Alt+O as the program will be, so that the window takes
        // the same size requests.
        s.open_settings();
        ASSERT_EQ(s.app()->settingsOpen, 1u);
        tile = s.find("C");
        ASSERT_TRUE(tile.found);
    }
    start({}, 3);
    if (HasFatalFailure()) return;
    // The program starts with the panel closed.
    ASSERT_TRUE(open_panel(800, &points.view)) << size_text();
    click(tile);
    EXPECT_TRUE(ring.wait(
        [](const RingRecord& r) {
            return r.speaker.size() == 3 && r.speaker[2]["led"] == 127 && r.speaker[0]["led"] == 1 &&
                   r.speaker[1]["led"] == 1;
        },
        PROGRAM_WAIT_MS));
    // Then every LED returns to the preset's level (the default preset's 50).
    const u32 level = 50;
    bool back = false;
    for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS; !back && xwd::now_ms() < end;)
    {
        RingRecord r = ring.record();
        back = r.valid && r.speaker.size() == 3 && r.speaker[0]["led"] == level && r.speaker[1]["led"] == level &&
               r.speaker[2]["led"] == level;
        if (!back) xvfb::nap_ms(50);
    }
    RingRecord last = ring.record();
    EXPECT_TRUE(back) << (last.speaker.size() == 3 ? last.speaker[0]["led"] : 0) << " "
                      << (last.speaker.size() == 3 ? last.speaker[2]["led"] : 0);
    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
}

// The main screen against one simulated loudspeaker: a source button and
// the step-down button change what the loudspeaker holds.
TEST_F(ScreenWindowTest, MainScreenSourceAndLevelReachTheLoudspeaker)
{
    ScreenPoint digital2, minus;
    {
        ScreenHarness s;
        s.settle();
        s.sync();
        s.frames(2);
        digital2 = s.find("Digital 2");
        minus = s.find_icon(OruiIcon_Minus);
    }
    ASSERT_TRUE(digital2.found && minus.found);
    start();
    if (HasFatalFailure()) return;
    RingRecord before = ring.record();
    ASSERT_TRUE(before.valid && !before.speaker.empty());
    u32 source = before.speaker[0]["source"], volume = before.speaker[0]["volume"];

    click(digital2);
    RingRecord after;
    EXPECT_TRUE(ring.wait([&](const RingRecord& r) { return !r.speaker.empty() && r.speaker[0]["source"] != source; },
                          PROGRAM_WAIT_MS, &after))
        << "source stays " << source;

    // Three steps down, each its own click: the next once the loudspeaker
    // took the last, and past the double-click time.
    for (u32 i = 1; i <= 3; ++i)
    {
        click(minus);
        EXPECT_TRUE(ring.wait(
            [&](const RingRecord& r) { return !r.speaker.empty() && r.speaker[0]["volume"] == volume - i; },
            PROGRAM_WAIT_MS, &after))
            << "step " << i << ": volume " << (after.speaker.empty() ? 0 : after.speaker[0]["volume"]) << " from "
            << volume;
        xvfb::nap_ms(500);
    }
    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
}

// The remote unit's page: with a unit on the simulated ring, "Off" under
// Display Information reaches the unit.
TEST_F(ScreenWindowTest, RemoteUnitDisplayOffReachesTheUnit)
{
    ScreenPoint page, off;
    {
        ScreenHarness s;
        s.settle();
        Zr5Speaker* speakers = s.app()->midiHandler.manager.speakers;
        for (u32 k = 1; k <= 2; ++k) speakers[k].source = k == 2 ? 0x48 : 0x40;
        s.app()->midiHandler.remote.present = 1;
        s.sync(2);
        s.open_settings();
        page = s.text_point("ZR5r");
        ASSERT_TRUE(page.found);
        s.click(page);
        s.frames(3);
        off = s.text_point("Off");
        ASSERT_TRUE(off.found);
    }
    // Two loudspeakers and the unit after the second.
    std::vector<std::string> env = drawing_environment();
    ASSERT_TRUE(ring.prepare("Orvik Sim", 2, 2));
    ring.apply(env);
    ASSERT_TRUE(program.start(program_path(), env));
    window = xvfb::wait_for_window(display, PROGRAM_TITLE, PROGRAM_WAIT_MS);
    ASSERT_NE(window, 0u) << program.output();
    ASSERT_TRUE(wait_size(720, 320 + (u32)bar, PROGRAM_WAIT_MS)) << size_text();
    ASSERT_TRUE(wait_popup_gone(PROGRAM_WAIT_MS)) << program.output();
    ASSERT_TRUE(ring.wait([](const RingRecord& r) { return r.remote; }, PROGRAM_WAIT_MS));

    ASSERT_TRUE(open_panel(800, &points.view)) << size_text();
    ASSERT_TRUE(click_drawn(page, off)) << "the unit's page is not drawn";
    click(off);
    RingRecord last;
    EXPECT_TRUE(ring.wait([](const RingRecord& r) { return r.remote && r.remoteFields.count("displayType") && r.remoteFields.at("displayType") == 3; },
                          PROGRAM_WAIT_MS, &last))
        << last.remoteFields["displayType"];
    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
}

// Global Settings: a drag of the Power LED slider to its left end reaches
// every simulated loudspeaker's LED.
TEST_F(ScreenWindowTest, PowerLedDragReachesTheLoudspeakers)
{
    ScreenPoint page, from, to;
    {
        ScreenHarness s;
        s.settle();
        Zr5Speaker* speakers = s.app()->midiHandler.manager.speakers;
        for (u32 k = 1; k <= 2; ++k) speakers[k].source = k == 2 ? 0x48 : 0x40;
        s.sync(2);
        s.open_settings();
        page = s.text_point("Global Settings");
        ASSERT_TRUE(page.found);
        s.click(page);
        s.frames(3);
        // The slider fills the control column below the read-out, right of the label.
        OA_Rectangle2 label = {}, readout = {};
        for (const ScreenItem& item : s.items())
        {
            if (item.type != OruiCommand_Text) continue;
            if (item.text == "Power LED:") label = item.rect;
            if (item.text == "100%") readout = item.rect;
        }
        ASSERT_GT(readout.max.x, 0.0f);
        f32 y = readout.max.y + 0.5f * (readout.max.y - readout.min.y) + 2.0f;
        from = s.point_at(v2{readout.max.x - 8.0f, y});
        to = s.point_at(v2{label.max.x + 4.0f, y});
    }
    start({}, 2);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(open_panel(800, &points.view)) << size_text();
    ASSERT_TRUE(click_drawn(page, from)) << "the page is not drawn";
    ASSERT_TRUE(drag(from, to)) << "the drag did not go through";
    RingRecord last;
    EXPECT_TRUE(ring.wait(
        [](const RingRecord& r) { return r.speaker.size() == 2 && r.speaker[0]["led"] < 10 && r.speaker[1]["led"] < 10; },
        PROGRAM_WAIT_MS, &last))
        << (last.speaker.size() == 2 ? last.speaker[0]["led"] : 999);
    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
}

// The factory reset against three simulated loudspeakers: "No" sends
// nothing; "Yes" brings Defaults 1 and 2 to every loudspeaker.
TEST_F(ScreenWindowTest, FactoryResetFromTheAdvancedPage)
{
    ScreenPoint advanced, factory, yes, no;
    {
        ScreenHarness s;
        s.settle();
        Zr5Speaker* speakers = s.app()->midiHandler.manager.speakers;
        for (u32 k = 1; k <= 3; ++k) speakers[k].source = k == 2 ? 0x48 : 0x40;
        s.sync(3);
        s.open_settings();
        ASSERT_EQ(s.app()->settingsOpen, 1u);
        advanced = s.text_point("Advanced");
        ASSERT_TRUE(advanced.found);
        s.click(advanced);
        s.frames(3);
        factory = s.find("Factory Reset");
        ASSERT_TRUE(factory.found);
        // The handler's announce, which the program's thread sends.
        s.app()->midiHandler.awaitingAnnounce.store(0);
        s.frame();
        s.click(factory);
        s.frames(2);
        yes = s.find("Yes");
        no = s.find("No");
    }
    ASSERT_TRUE(yes.found && no.found);

    start({}, 3);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(open_panel(800, &points.view)) << size_text();
    ASSERT_TRUE(click_drawn(advanced, factory)) << "the Advanced page is not drawn";
    ASSERT_TRUE(click_drawn(factory, no)) << "no confirmation";
    // "No" taken: the confirmation is gone from where its "Yes" stood, and
    // the window still; what the click sent has reached the ring by then.
    ASSERT_TRUE(click_drawn(no, yes)) << "the confirmation stays";
    RingRecord after = ring.record();
    ASSERT_TRUE(after.valid && after.speaker.size() == 3);
    for (const RingRecordSpeaker& sp : after.speaker) EXPECT_EQ(sp["defaults1"], 0u);

    ASSERT_TRUE(click_drawn(factory, no)) << "no confirmation";
    click(yes);
    EXPECT_TRUE(ring.wait(
        [](const RingRecord& r) {
            bool reset = r.speaker.size() == 3;
            for (u32 k = 0; reset && k < 3; ++k) reset = r.speaker[k]["defaults1"] >= 1 && r.speaker[k]["defaults2"] >= 1;
            return reset;
        },
        PROGRAM_WAIT_MS));
    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
}

// [SECTION] Small screens
namespace
{
// A laptop's 1366 x 768 under openbox.
struct SmallScreenWindowTest : ScreenWindowTest
{
    static void SetUpTestSuite() { start_server("1366x768x24"); }

    // The work area the window manager gives the current desktop.
    OA_Rectangle2 work_area()
    {
        OA_Rectangle2 area = {{0, 0}, {1366, 768}};
        Atom type;
        int format;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False), 0,
                               4, False, AnyPropertyType, &type, &format, &count, &remaining, &data) == Success &&
            data)
        {
            if (count >= 4)
            {
                long* a = (long*)data;
                area = {{(f32)a[0], (f32)a[1]}, {(f32)(a[0] + a[2]), (f32)(a[1] + a[3])}};
            }
            XFree(data);
        }
        return area;
    }
    // The window's frame (title bar and borders included), root coordinates.
    OA_Rectangle2 frame()
    {
        int x = 0, y = 0, w = 0, h = 0;
        xvfb::frame_rect(display, window, &x, &y, &w, &h);
        return {{(f32)x, (f32)y}, {(f32)(x + w), (f32)(y + h)}};
    }
    // Waits until the window's size has changed from the given one and then
    // stood still for half a second.
    bool wait_settled_from(int width, int height, int timeoutMs)
    {
        XWindowAttributes last = attributes();
        s64 stillSince = -1;
        for (s64 end = xwd::now_ms() + timeoutMs; xwd::now_ms() < end; xvfb::nap_ms(50))
        {
            XWindowAttributes a = attributes();
            bool changed = a.width != width || a.height != height;
            if (!changed || a.width != last.width || a.height != last.height) stillSince = -1;
            else if (stillSince < 0) stillSince = xwd::now_ms();
            else if (xwd::now_ms() - stillSince > 500) return true;
            last = a;
        }
        return false;
    }
    // The whole screen for a look (ZR5_SHOT_OUT) or for the README
    // (ZR5_SCREENSHOTS_DIR), when either is set.
    void keep_screen(const char* name)
    {
        Window root = DefaultRootWindow(display);
        XWindowAttributes r = {};
        XGetWindowAttributes(display, root, &r);
        XImage* picture = XGetImage(display, root, 0, 0, (unsigned)r.width, (unsigned)r.height, AllPlanes, ZPixmap);
        ASSERT_NE(picture, nullptr);
        refimg::Image image;
        image.width = (u32)r.width;
        image.height = (u32)r.height;
        image.rgb.resize((size_t)image.width * image.height * 3);
        for (u32 y = 0; y < image.height; ++y)
            for (u32 x = 0; x < image.width; ++x)
            {
                unsigned long p = XGetPixel(picture, (int)x, (int)y);
                u8* o = &image.rgb[((size_t)y * image.width + x) * 3];
                o[0] = (u8)(p >> 16), o[1] = (u8)(p >> 8), o[2] = (u8)p;
            }
        XDestroyImage(picture);
        for (const char* variable : {"ZR5_SHOT_OUT", "ZR5_SCREENSHOTS_DIR"})
            if (const char* dir = getenv(variable)) refimg::write_png(std::string(dir) + "/" + name, image);
    }
};
} // namespace

// Seven loudspeakers: the settings panel's window is cut to the work area
// (its panel scrolls), and scale 2.0 leaves the whole frame, title bar and
// menu bar first, on the screen.
TEST_F(SmallScreenWindowTest, ThePanelAndScaleTwoKeepTheWindowInTheWorkArea)
{
    TEST_NEED_PROGRAM("openbox");
    xvfb::Child manager;
    ASSERT_TRUE(manager.start("/usr/bin/openbox", program_environment()));
    ASSERT_TRUE(xvfb::wait_window_manager(display, PROGRAM_WAIT_MS));
    start({}, 7);
    if (HasFatalFailure()) return;
    OA_Rectangle2 area = work_area();
    auto inside = [&](const OA_Rectangle2& r) {
        return r.min.x >= area.min.x && r.min.y >= area.min.y && r.max.x <= area.max.x && r.max.y <= area.max.y;
    };
    auto text = [](const OA_Rectangle2& r) {
        return std::to_string((int)r.min.x) + "," + std::to_string((int)r.min.y) + " to " +
               std::to_string((int)r.max.x) + "," + std::to_string((int)r.max.y);
    };
    XWindowAttributes before = attributes();
    keys("alt", "o");
    ASSERT_TRUE(wait_settled_from(before.width, before.height, PROGRAM_WAIT_MS)) << size_text();
    XWindowAttributes panel = attributes();
    EXPECT_EQ(panel.width, 720);
    EXPECT_LT(panel.height, 800 + bar) << "the panel's window is not cut";
    EXPECT_TRUE(inside(frame())) << text(frame()) << " in " << text(area);
    keep_screen("small_screen.png");

    ASSERT_TRUE(click_drawn(points.view, points.uiScale));
    ASSERT_TRUE(hover_until_drawn(points.uiScale, points.scale2));
    click(points.scale2);
    ASSERT_TRUE(wait_settled_from(panel.width, panel.height, PROGRAM_WAIT_MS)) << size_text();
    EXPECT_GT(attributes().width, 720);
    EXPECT_TRUE(inside(frame())) << text(frame()) << " in " << text(area);
    // Narrower than the screens at 2.0: they scroll sideways, every word whole.
    keep_screen("small_screen_scale_two.png");
    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
}
