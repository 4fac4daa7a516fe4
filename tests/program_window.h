// program_window.h: the built program on the suite's Xvfb display, its
// ALSA library replaced by the stand-in with a simulated ring inside it,
// driven by xdotool at the points the headless screen driver finds at the
// same size and scale (display scale 1: Xft.dpi 96).
//
//   struct MyTest : ProgramWindowSuite {};
//   TEST_F(MyTest, X) {
//       ASSERT_TRUE(ring.prepare("Orvik Sim", 1));   // or start(env, speakers)
//       start();                                       // waits for the window
//       click(point); keys("ctrl", "o"); ...
//       quit();
//   }
#pragma once

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "reference_image.h"
#include "ring_program.h"
#include "screen_support.h"
#include "xvfb_fixture.h"
#include "xwd_shot.h"

#define PROGRAM_WINDOW_TITLE "ZR5 Control | Orvik Audio"

struct ProgramWindowSuite : XvfbSuite
{
    // A screen with room for every window the program asks for at scale 1
    // (the settings panel's 800 rows and its menu bar) and the 1440 columns
    // of scale 2: the headless driver's points are found at the requested
    // sizes. Small screens, where the program cuts its window to the work
    // area, are a suite of their own.
    static void SetUpTestSuite() { start_server("1600x1024x24"); }

    xvfb::Child program;
    RingProgram ring;
    Window window = 0;
    s32 bar = 0; // the menu bar's height at scale 1

    void SetUp() override
    {
        XvfbSuite::SetUp();
        if (HasFatalFailure()) return;
        TEST_NEED_PROGRAM("xdotool");
        TEST_NEED_PROGRAM("xwd");
        // 96 dpi: display scale 1, the scale the points were found at.
        const char dpi[] = "Xft.dpi: 96\n";
        XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        (const unsigned char*)dpi, (int)sizeof(dpi) - 1);
        XSync(display, False);
        ScreenHarness s;
        s.settle();
        bar = s.app()->menuBarHeight;
    }

    // The program draws: llvmpipe compiles its shaders and registers their
    // unwind tables, which deadlocks the sanitizer's slow unwinding on
    // malloc. These runs unwind fast and so cannot name the driver's kept
    // memory for the leak suppressions: the leak check is left to the window
    // tests that do not draw; address and undefined checks stay on.
    std::vector<std::string> drawing_environment()
    {
        std::vector<std::string> env = program_environment();
        for (std::string& entry : env)
        {
            if (entry.rfind("ASAN_OPTIONS=", 0) != 0) continue;
            size_t at = entry.find("fast_unwind_on_malloc=0");
            if (at != std::string::npos) entry.replace(at, strlen("fast_unwind_on_malloc=0"), "fast_unwind_on_malloc=1");
            entry += ":detect_leaks=0";
        }
        return env;
    }

    // Starts the program against the prepared ring (ring.prepare first) and
    // waits until its window has the start size (320 high below the bar, or
    // the height a stored setting gives) and drew once.
    void launch(std::vector<std::string> env = {}, u32 height = 320)
    {
        if (env.empty()) env = drawing_environment();
        ring.apply(env);
        ASSERT_TRUE(program.start(program_path(), env));
        window = xvfb::wait_for_window(display, PROGRAM_WINDOW_TITLE, PROGRAM_WAIT_MS);
        ASSERT_NE(window, 0u) << program.output();
        ASSERT_TRUE(wait_size(720, height + (u32)bar, PROGRAM_WAIT_MS)) << size_text() << "\n" << program.output();
        for (s64 end = xwd::now_ms() + 10000;
             xwd::now_ms() < end && xwd::brightest(xwd::grab(server->name, window), 0, 320) == 0;)
            xvfb::nap_ms(50);
    }
    // Loudspeakers (one unless asked) behind a port that the default
    // preferred name opens; returns once they are synced and the connection
    // popup, which covers the window and takes every click, is gone.
    void start(std::vector<std::string> env = {}, u32 speakers = 1)
    {
        ASSERT_TRUE(ring.prepare("Orvik Sim", speakers));
        launch(env);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(wait_popup_gone(PROGRAM_WAIT_MS)) << program.output();
    }
    // The menu bar's light text shows again once the popup's overlay is
    // gone: after the `syncs`-th sync of this run reached its end (the ring
    // saw its closing marker come back), once the popup was shown or the
    // window drawn anew (the first frame, before the popup opens, is light
    // too), and for half a second. With `seenShown` the test saw the popup
    // itself: a window that went still once it closed is what is waited for.
    bool wait_popup_gone(int timeoutMs, u32 syncs = 1, bool seenShown = false)
    {
        return xwd::wait_light_bar(
            server->name, window, (u32)bar, timeoutMs,
            [&] {
                RingRecord r = ring.record();
                return r.valid && r.syncs >= syncs;
            },
            !seenShown);
    }
    // The popup's overlay darkens the menu bar.
    bool wait_popup_shown(int timeoutMs)
    {
        for (s64 end = xwd::now_ms() + timeoutMs;;)
        {
            if (xwd::brightest(xwd::grab(server->name, window), 0, (u32)bar) < 0x80) return true;
            if (xwd::now_ms() > end) return false;
            xvfb::nap_ms(50);
        }
    }
    void quit()
    {
        xvfb::send_delete_window(display, window);
        EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
        window = 0;
    }

    XWindowAttributes attributes()
    {
        XWindowAttributes a = {};
        XGetWindowAttributes(display, window, &a);
        return a;
    }
    std::string size_text()
    {
        XWindowAttributes a = attributes();
        return std::to_string(a.width) + " x " + std::to_string(a.height);
    }
    bool wait_size(u32 width, u32 height, int timeoutMs)
    {
        for (s64 end = xwd::now_ms() + timeoutMs;;)
        {
            XWindowAttributes a = attributes();
            if ((u32)a.width == width && (u32)a.height == height) return true;
            if (xwd::now_ms() > end) return false;
            xvfb::nap_ms(20);
        }
    }
    xwd::Shot shot() { return xwd::grab(server->name, window); }
    // The window's picture once it stopped changing with a frame of the
    // window's own size shown (xwd::settled_frame), as in
    // settled_shot({.x = 10, .y = 20, .width = 80, .height = 20}).
    // Empty after the timeout.
    xwd::Shot settled_shot(const xwd::Settle& settle = {})
    {
        return xwd::settled_frame(server->name, window, (u32)bar, settle);
    }
    // The region once it stopped changing and looks like the reference (at
    // most `allowed` pixels off by more than `tolerance` in a channel): a
    // slow program may settle a while on an earlier state before the frame
    // that shows the pictured one comes. The last comparison when none
    // matched in time.
    refimg::Match settled_match(const std::string& referencePath, u32 x, u32 y, u32 width, u32 height, long allowed,
                                int tolerance = 24, int timeoutMs = PROGRAM_WAIT_MS)
    {
        refimg::Match m;
        m.note = "the region does not settle";
        for (s64 end = xwd::now_ms() + timeoutMs; xwd::now_ms() <= end;)
        {
            xwd::Shot picture = settled_shot({.x = x,
                                              .y = y,
                                              .width = width,
                                              .height = height,
                                              .timeoutMs = (int)OA_MAX(end - xwd::now_ms(), (s64)1)});
            if (picture.rgb.empty()) break;
            m = refimg::match(referencePath, picture, x, y, width, height, tolerance);
            if (m.within(allowed) || m.differing < 0) break;
        }
        return m;
    }
    // The whole window once it stopped changing.
    xwd::Shot settled_window(const std::function<bool(const xwd::Shot&)>& ready = nullptr,
                             int timeoutMs = PROGRAM_WAIT_MS)
    {
        return settled_shot({.ready = ready, .timeoutMs = timeoutMs});
    }
    // The picture around a window point (a control's size) differs from
    // `before`'s and then the window stops changing.
    bool wait_drawn_at(const ScreenPoint& p, const xwd::Shot& before, int timeoutMs = PROGRAM_WAIT_MS)
    {
        return xwd::wait_drawn_at(server->name, window, p.x, p.y, before, (u32)bar, timeoutMs);
    }
    int xdo(const std::string& arguments)
    {
        std::string command = test_tool_shell(server->name) + "xdotool " + arguments + " >/dev/null 2>&1";
        return system(command.c_str());
    }
    std::string output_of(const std::string& command)
    {
        FILE* pipe = popen((test_tool_shell(server->name) + command + " 2>/dev/null").c_str(), "r");
        if (!pipe) return "";
        std::string text;
        char chunk[512];
        while (size_t n = fread(chunk, 1, sizeof(chunk), pipe)) text.append(chunk, n);
        pclose(pipe);
        return text;
    }
    // The window's pixel at the point.
    unsigned long pixel(const ScreenPoint& p)
    {
        XImage* image = XGetImage(display, window, p.x, p.y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0;
        unsigned long value = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return value;
    }
    // Waits until the pixel at the point differs from `before`. The waits here
// count wall time: a grab takes long in a sanitizer build.
    bool wait_pixel_change(const ScreenPoint& p, unsigned long before, int timeoutMs)
    {
        for (s64 end = xwd::now_ms() + timeoutMs;;)
        {
            if (pixel(p) != before) return true;
            if (xwd::now_ms() > end) return false;
            xvfb::nap_ms(20);
        }
    }
    // As click_drawn, for a control drawn otherwise under the pointer (a
    // menu's title or entry): the click goes only once the program drew
    // the control hovered. A program that takes the move and the click in
    // one frame (a busy machine) judges the click by where the pointer was
    // before, and the click is lost.
    bool hover_click_drawn(const ScreenPoint& p, const ScreenPoint& at)
    {
        xwd::Shot before = shot();
        if (move_pointer(p) != 0) return false;
        if (!wait_drawn_at(p, before)) return false;
        return click_drawn(p, at);
    }
    // Clicks `p` and waits until the program drew something new at `at`
    // (what the click opens or takes away, a popup's entry) and the window
    // stopped changing.
    bool click_drawn(const ScreenPoint& p, const ScreenPoint& at)
    {
        xwd::Shot before = shot();
        click(p);
        return wait_drawn_at(at, before);
    }
    // Alt+O with the pointer inside: the settings panel opens and the window
    // grows to the panel's height below the bar (800 unless asked), drawn
    // (unless `settle` is off: under the connection popup the window never
    // stops changing).
    bool open_panel(u32 height = 800, const ScreenPoint* inside = nullptr, bool settle = true)
    {
        keys("alt", "o", inside);
        if (!wait_size(720, height + (u32)bar, PROGRAM_WAIT_MS)) return false;
        return !settle || !settled_window().rgb.empty();
    }

    // A drag at a hand's pace: the button down at `from`, eight steps, the
    // button up at `to`. False when a step failed; the button goes up on
    // every way out, or the next test's clicks would be drags.
    [[nodiscard]] bool drag(const ScreenPoint& from, const ScreenPoint& to)
    {
        if (move_pointer(from) != 0) return false;
        xvfb::nap_ms(250);
        struct Held
        {
            ProgramWindowSuite* suite;
            bool down;
            ~Held()
            {
                if (down) suite->xdo("mouseup 1");
            }
        } held{this, true};
        if (xdo("mousedown 1") != 0) return false;
        for (int i = 1; i <= 8; ++i)
        {
            ScreenPoint p = from;
            p.x = from.x + (to.x - from.x) * i / 8;
            p.y = from.y + (to.y - from.y) * i / 8;
            if (move_pointer(p) != 0) return false;
            xvfb::nap_ms(60);
        }
        xvfb::nap_ms(200);
        held.down = false;
        if (xdo("mouseup 1") != 0) return false;
        xvfb::nap_ms(250);
        return true;
    }
    // The pointer goes there, rests a moment, then the button goes down and
    // up (within one frame of the program).
    void click(const ScreenPoint& p)
    {
        move(p);
        xvfb::nap_ms(250);
        ASSERT_EQ(xdo("click 1"), 0);
        xvfb::nap_ms(250);
    }
    void move(const ScreenPoint& p) { ASSERT_EQ(move_pointer(p), 0); }
    // xdotool's status for the pointer moved to the window point.
    int move_pointer(const ScreenPoint& p)
    {
        return xdo("mousemove --window " + std::to_string(window) + " " + std::to_string(p.x) + " " +
                   std::to_string(p.y));
    }
    // A modifier held around a key (the program reads the modifiers once a
    // frame: a slow frame could take the release in with the key), with the
    // pointer inside the window, which the keys go to.
    void keys(const std::string& modifier, const std::string& key, const ScreenPoint* inside = nullptr)
    {
        ScreenPoint centre;
        centre.x = 360;
        centre.y = 200;
        move(inside ? *inside : centre);
        xvfb::nap_ms(150);
        ASSERT_EQ(xdo("keydown " + modifier), 0);
        xvfb::nap_ms(150);
        ASSERT_EQ(xdo("key " + key), 0);
        xvfb::nap_ms(150);
        ASSERT_EQ(xdo("keyup " + modifier), 0);
    }
};
