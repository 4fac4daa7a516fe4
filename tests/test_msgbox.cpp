// test_msgbox.cpp: the modal message box on an Xvfb server of its own: its
// look and place, the ways to close it, what it must not react to, the
// fatal end, and the standard-error form without a display.
//
// The box blocks the calling thread, so every case drives it from a second
// thread with a connection of its own and with xdotool.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "linux_log.h"
#include "linux_orvik.h"
#include "linux_orvik_message.h"
#include "orvik_strings.h"
#include "test_support.h"
#include "xvfb_fixture.h"
#include "xvfb_support.h"

// Every poll of this process with a time limit, counted: an open box that
// looked for a quit signal at intervals would make them while it waits.
static std::atomic<u32> gTimedPolls{0};
extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout)
{
    using Poll = int (*)(struct pollfd*, nfds_t, int);
    static Poll real = (Poll)dlsym(RTLD_NEXT, "poll");
    if (timeout > 0) gTimedPolls.fetch_add(1);
    return real(fds, count, timeout);
}

namespace
{

const char* WARNING_TITLE = "Orvik Audio | Warning";
const char* FATAL_TITLE = "Orvik Audio | Fatal Error";
const int PARENT_WIDTH = 640;
const int PARENT_HEIGHT = 480;
const unsigned long PARENT_GREY = 0x404040; // on the 24-bit true-colour screen

XvfbServer gServer;

int record_x_error(Display*, XErrorEvent*)
{
    return 0;
}

// The process logger of a death test's child, its lines on standard error.
void start_stderr_logger()
{
    OA_Logger* logger = linux_create_logger();
    logger_set_sinks(logger, OA_STR("stderr"), OA_STR("stderr"));
}

// The box as the formulas of its layout place it, from the server's default
// font (the one a new graphics context gets).
struct ExpectedBox
{
    int width, height, x, y;
    int lineHeight;
    int buttonX, buttonY, buttonWidth, buttonHeight;
};

ExpectedBox expected_box(Display* display, const std::vector<std::string>& lines)
{
    XFontStruct* font = XQueryFont(display, XGContextFromGC(DefaultGC(display, DefaultScreen(display))));
    ExpectedBox e = {};
    int widest = 0;
    for (const std::string& line : lines)
    {
        int width = XTextWidth(font, line.c_str(), (int)line.size());
        if (width > widest) widest = width;
    }
    e.lineHeight = font->ascent + font->descent;
    e.width = widest + 20;
    e.height = ((int)lines.size() + 1) * e.lineHeight + 40;
    e.x = (PARENT_WIDTH - e.width) / 2;
    e.y = (PARENT_HEIGHT - e.height) / 2;
    e.buttonWidth = XTextWidth(font, "OK", 2) + 30;
    e.buttonHeight = font->ascent + font->descent + 5;
    e.buttonX = (e.width - e.buttonWidth) / 2;
    e.buttonY = e.height - e.lineHeight - 15;
    XFreeFontInfo(nullptr, font, 1);
    return e;
}

// The driving side: its own connection to the server.
struct Driver
{
    Display* display = nullptr;
    Window parent = 0;
    Window box = 0;

    explicit Driver(Window parentWindow) : parent(parentWindow)
    {
        display = XOpenDisplay(gServer.name.c_str());
    }
    ~Driver()
    {
        if (display) XCloseDisplay(display);
    }

    // The box once it is shown and holds the keyboard focus; 0 when it does
    // not appear.
    Window wait_for_box(const char* title)
    {
        for (int attempt = 0; attempt < 2000; ++attempt)
        {
            Window root, up, *children = nullptr;
            unsigned count = 0;
            Window found = 0;
            if (XQueryTree(display, parent, &root, &up, &children, &count))
            {
                for (unsigned i = 0; i < count; ++i)
                {
                    char* name = nullptr;
                    XWindowAttributes attributes = {};
                    if (XFetchName(display, children[i], &name) && name)
                    {
                        if (strcmp(name, title) == 0 && XGetWindowAttributes(display, children[i], &attributes) &&
                            attributes.map_state == IsViewable)
                            found = children[i];
                        XFree(name);
                    }
                }
                if (children) XFree(children);
            }
            if (found)
            {
                Window focus;
                int revert;
                XGetInputFocus(display, &focus, &revert);
                if (focus == found)
                {
                    box = found;
                    return found;
                }
            }
            usleep(5000);
        }
        return 0;
    }

    bool box_exists()
    {
        Window root, up, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, parent, &root, &up, &children, &count)) return false;
        bool found = false;
        for (unsigned i = 0; i < count; ++i) found |= children[i] == box;
        if (children) XFree(children);
        return found;
    }

    // The pixel of the box at x, y; -1 once the box is gone.
    long pixel(int x, int y)
    {
        XImage* image = XGetImage(display, box, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return -1;
        long value = (long)XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return value;
    }

    // Waits until the pixel shows the colour; false when it never does.
    bool wait_for_pixel(int x, int y, unsigned long colour)
    {
        for (int attempt = 0; attempt < 2000; ++attempt)
        {
            long value = pixel(x, y);
            if (value == (long)colour) return true;
            if (value < 0) return false;
            usleep(5000);
        }
        return false;
    }

    unsigned long white() { return WhitePixel(display, DefaultScreen(display)); }
    unsigned long black() { return BlackPixel(display, DefaultScreen(display)); }

    // The root position of a point of the box.
    void to_root(int x, int y, int* rx, int* ry)
    {
        Window child;
        XTranslateCoordinates(display, box, DefaultRootWindow(display), x, y, rx, ry, &child);
    }

    void move_pointer(int x, int y)
    {
        int rx, ry;
        to_root(x, y, &rx, &ry);
        xvfb_run(gServer, "xdotool mousemove %d %d", rx, ry);
    }

    void send(Window window, XEvent* event)
    {
        XSendEvent(display, window, False, 0, event);
        XSync(display, False);
    }

    void send_delete(Window window)
    {
        xvfb::send_delete_window(display, window);
        XSync(display, False);
    }

    // The last resort of a failed case: every child of the program's window
    // is asked to close.
    void close_children()
    {
        Window root, up, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, parent, &root, &up, &children, &count)) return;
        for (unsigned i = 0; i < count; ++i) send_delete(children[i]);
        if (children) XFree(children);
    }

    XEvent key_event(Window window, int type, KeySym key, Time time)
    {
        XEvent event = {};
        event.xkey.type = type;
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow(display);
        event.xkey.time = time;
        event.xkey.keycode = XKeysymToKeycode(display, key);
        event.xkey.same_screen = True;
        return event;
    }
};

// The program's side: its connection and window, as start-up leaves them.
struct MessageBoxTest : ::testing::Test
{
    Display* display = nullptr;
    Window parent = 0;
    AppInput input = {};

    static void SetUpTestSuite()
    {
        XInitThreads();
        XSetErrorHandler(record_x_error);
        if (!test_have_program("Xvfb") || !test_have_program("xdotool")) return;
        xvfb_start(&gServer, "1024x768x24", "96");
    }
    static void TearDownTestSuite() { xvfb_stop(&gServer); }

    void SetUp() override
    {
        TEST_NEED_PROGRAM("Xvfb");
        TEST_NEED_PROGRAM("xdotool");
        ASSERT_GT(gServer.pid, 0);
        open_program_window();
        ASSERT_NE(display, nullptr);
        // The pointer rests away from where boxes appear.
        xvfb_run(gServer, "xdotool mousemove 1 1");
    }

    void TearDown() override
    {
        if (display)
        {
            XDestroyWindow(display, parent);
            XCloseDisplay(display);
        }
        gLinuxState.display = nullptr;
        gLinuxState.window = 0;
        gLinuxState.currentInput = nullptr;
    }

    // Before a death test whose child opens a window of its own.
    void close_program_window()
    {
        XDestroyWindow(display, parent);
        XCloseDisplay(display);
        display = nullptr;
        gLinuxState.display = nullptr;
    }

    void open_program_window()
    {
        display = XOpenDisplay(gServer.name.c_str());
        if (!display) return;
        int screen = DefaultScreen(display);
        // Grey, so that the box's white border and black inside stand out.
        parent = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, PARENT_WIDTH, PARENT_HEIGHT, 0,
                                     BlackPixel(display, screen), PARENT_GREY);
        XSelectInput(display, parent,
                     KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                         StructureNotifyMask | FocusChangeMask | ExposureMask);
        // The program's window takes part in the close protocol, which makes
        // the atom exist before any box looks it up.
        Atom deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(display, parent, &deleteAtom, 1);
        XMapWindow(display, parent);
        XSync(display, False);
        gLinuxState.display = display;
        gLinuxState.window = parent;
    }

    // A frame's input with something in every field the box clears.
    void fill_input()
    {
        input = {};
        input.text = OA_String{0, input.textBuffer};
        for (u32 i = 0; i < AppKey_Count; ++i) input.keys[i] = ButtonState{1, 1, 0, 1};
        for (ButtonState& button : input.mouseButtons) button = ButtonState{1, 1, 0, 1};
        input.wheel = 3;
        input.textBuffer[0] = 'x';
        input.textBuffer[1] = 0;
        input.text.size = 1;
        input.targetFrameRate = 30.0f;
        gLinuxState.currentInput = &input;
    }

    void expect_input_cleared()
    {
        for (u32 i = 0; i < AppKey_Count; ++i) ASSERT_EQ(input.keys[i].isDown + input.keys[i].transitions, 0) << i;
        for (ButtonState& button : input.mouseButtons) EXPECT_EQ(button.isDown + button.pressed, 0);
        EXPECT_EQ(input.wheel, 0);
        EXPECT_EQ(input.text.size, 0u);
        EXPECT_EQ(input.textBuffer[0], 0);
        EXPECT_EQ(input.targetFrameRate, 30.0f); // the rest stays
    }

    // Shows a warning while the script runs against the shown box. A script
    // that could not close it has the window manager's close sent, so a
    // failing case never hangs.
    void run_warning(const char* text, const std::function<void(Driver&)>& script)
    {
        fill_input();
        std::thread driver([&] {
            Driver d(parent);
            ASSERT_NE(d.display, nullptr);
            if (!d.wait_for_box(WARNING_TITLE))
            {
                ADD_FAILURE() << "no box appeared with the keyboard focus";
                d.close_children();
                return;
            }
            script(d);
            for (int attempt = 0; attempt < 2000 && d.box_exists(); ++attempt) usleep(5000);
            if (d.box_exists())
            {
                ADD_FAILURE() << "the box stayed open";
                d.send_delete(d.box);
            }
        });
        linux_error_message(PlatformErrorType_Warning, (char*)text);
        driver.join();
        expect_input_cleared();
    }
};

TEST_F(MessageBoxTest, ShownCentredInBlackWithWhiteBorderAndText)
{
    const char* text = "Something went wrong.\nIt was not your fault.";
    ExpectedBox e = expected_box(display, {"Something went wrong.", "It was not your fault."});
    run_warning(text, [&](Driver& d) {
        // The title as another client reads it.
        std::string name = xvfb_output(gServer, "xprop -id 0x%lx WM_NAME", (unsigned long)d.box);
        EXPECT_NE(name.find("\"Orvik Audio | Warning\""), std::string::npos) << name;
        std::string tree = xvfb_output(gServer, "xwininfo -id 0x%lx", (unsigned long)d.box);
        EXPECT_NE(tree.find("Orvik Audio | Warning"), std::string::npos) << tree;

        Window root;
        int x, y;
        unsigned width, height, border, depth;
        ASSERT_TRUE(XGetGeometry(d.display, d.box, &root, &x, &y, &width, &height, &border, &depth));
        EXPECT_EQ((int)width, e.width);
        EXPECT_EQ((int)height, e.height);
        EXPECT_EQ(x, e.x);
        EXPECT_EQ(y, e.y);
        EXPECT_EQ(border, 1u);

        // Black inside, a white border around it.
        EXPECT_TRUE(d.wait_for_pixel(2, 2, d.black()));
        XImage* frame = XGetImage(d.display, parent, x, y, 1, 1, AllPlanes, ZPixmap);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(XGetPixel(frame, 0, 0), d.white());
        XDestroyImage(frame);

        // White text on the first line, and the button's white outline with
        // a black inside.
        XImage* line = XGetImage(d.display, d.box, 10, 10 + e.lineHeight / 4, (unsigned)(e.width - 20),
                                 (unsigned)(e.lineHeight), AllPlanes, ZPixmap);
        ASSERT_NE(line, nullptr);
        int whites = 0;
        for (int py = 0; py < line->height; ++py)
            for (int px = 0; px < line->width; ++px) whites += XGetPixel(line, px, py) == d.white();
        XDestroyImage(line);
        EXPECT_GT(whites, 10);
        EXPECT_EQ(d.pixel(e.buttonX, e.buttonY), (long)d.white());
        EXPECT_EQ(d.pixel(e.buttonX + 3, e.buttonY + 2), (long)d.black());

        if (getenv("ZR5_MSGBOX_SCREENSHOT"))
            xvfb_run(gServer, "xwd -root -silent -out '%s'", getenv("ZR5_MSGBOX_SCREENSHOT"));
        xvfb_run(gServer, "xdotool key Escape");
    });
}

TEST_F(MessageBoxTest, RedrawnWhenUncovered)
{
    ExpectedBox e = expected_box(display, {"Covered and uncovered."});
    run_warning("Covered and uncovered.", [&](Driver& d) {
        // White pixels of the text line, polled until there are some.
        auto text_shows = [&]() {
            for (int attempt = 0; attempt < 200; ++attempt)
            {
                XImage* line = XGetImage(d.display, d.box, 10, 10 + e.lineHeight / 4, (unsigned)(e.width - 20),
                                         (unsigned)(e.lineHeight), AllPlanes, ZPixmap);
                int whites = 0;
                if (line)
                {
                    for (int py = 0; py < line->height; ++py)
                        for (int px = 0; px < line->width; ++px) whites += XGetPixel(line, px, py) == d.white();
                    XDestroyImage(line);
                }
                if (whites > 10) return true;
                usleep(10000);
            }
            return false;
        };
        ASSERT_TRUE(text_shows());
        // Another client's window over the whole box, then gone: the server
        // clears the box to its background and asks it to draw again.
        Window cover = XCreateSimpleWindow(d.display, d.box, 0, 0, (unsigned)e.width, (unsigned)e.height, 0,
                                           d.black(), d.black());
        XMapWindow(d.display, cover);
        XSync(d.display, False);
        usleep(100000);
        XDestroyWindow(d.display, cover);
        XSync(d.display, False);
        EXPECT_TRUE(text_shows());
        xvfb_run(gServer, "xdotool key Escape");
    });
}

TEST_F(MessageBoxTest, SizeFollowsTheLines)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> lines;
    };
    std::string wide(200, 'W'); // wider than the program's window
    const Case cases[] = {
        {"one line", {"one line"}},
        {"a\nbb\nccc", {"a", "bb", "ccc"}},
        {"ends in a break\n", {"ends in a break"}},
        {"a\r\nb", {"a", "", "b"}},
        {"", {""}},
        {wide.c_str(), {wide}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        ExpectedBox e = expected_box(display, c.lines);
        run_warning(c.text, [&](Driver& d) {
            Window root;
            int x, y;
            unsigned width, height, border, depth;
            ASSERT_TRUE(XGetGeometry(d.display, d.box, &root, &x, &y, &width, &height, &border, &depth));
            EXPECT_EQ((int)width, e.width);
            EXPECT_EQ((int)height, e.height);
            EXPECT_EQ(x, e.x);
            EXPECT_EQ(y, e.y);
            xvfb_run(gServer, "xdotool key Escape");
        });
    }
    EXPECT_LT(expected_box(display, {wide}).x, 0);
}

TEST_F(MessageBoxTest, ClosedByKeysButtonAndWindowManager)
{
    ExpectedBox e = expected_box(display, {"Close me."});
    struct Case
    {
        const char* name;
        std::function<void(Driver&)> close;
    };
    const Case cases[] = {
        {"Return", [](Driver&) { xvfb_run(gServer, "xdotool key Return"); }},
        {"Escape", [](Driver&) { xvfb_run(gServer, "xdotool key Escape"); }},
        {"click on OK",
         [&](Driver& d) {
             d.move_pointer(e.buttonX + e.buttonWidth / 2, e.buttonY + e.buttonHeight / 2);
             EXPECT_TRUE(d.wait_for_pixel(e.buttonX + 3, e.buttonY + 2, d.white())) << "no hover";
             xvfb_run(gServer, "xdotool click 1");
         }},
        {"close request", [](Driver& d) { d.send_delete(d.box); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        run_warning("Close me.", c.close);
        Window root, up, *children = nullptr;
        unsigned count = 0;
        XQueryTree(display, parent, &root, &up, &children, &count);
        EXPECT_EQ(count, 0u) << "the box is destroyed";
        if (children) XFree(children);
    }
}

// A quit signal (a logout) closes an open box: the signal itself wakes its
// wait, which takes no time limit while the box waits for the user.
TEST_F(MessageBoxTest, AQuitSignalWakesTheBoxItself)
{
    struct sigaction action = {}, before = {};
    action.sa_handler = [](int) { linux_raise_quit_signal(); };
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
    gLinuxQuitSignal = 0;
    pthread_t boxThread = pthread_self();
    u32 timedWhileOpen = 0;
    run_warning("Log out now.", [&](Driver&) {
        // Long enough for a box that looked at intervals to have looked.
        u32 start = gTimedPolls.load();
        for (int waited = 0; waited < 500 && gTimedPolls.load() == start; waited += 10) usleep(10000);
        timedWhileOpen = gTimedPolls.load() - start;
        pthread_kill(boxThread, SIGUSR1);
    });
    EXPECT_EQ(timedWhileOpen, 0u) << "the box looked for the signal at intervals";
    EXPECT_EQ(gLinuxQuitSignal, 1);
    gLinuxQuitSignal = 0;
    sigaction(SIGUSR1, &before, nullptr);
}

// Each script ends by showing that the box still runs: it draws the hover
// that a real pointer motion over the button causes. Only then does Escape
// close it.
void expect_alive_then_escape(Driver& d, const ExpectedBox& e)
{
    d.move_pointer(e.buttonX + e.buttonWidth / 2, e.buttonY + 1);
    EXPECT_TRUE(d.wait_for_pixel(e.buttonX + 3, e.buttonY + 2, d.white())) << "the box closed early";
    xvfb_run(gServer, "xdotool key Escape");
}

TEST_F(MessageBoxTest, HeldReturnRepeatsWithoutClosing)
{
    ExpectedBox e = expected_box(display, {"Held."});
    // Return goes down in the program's window before the box opens and
    // stays down: the server repeats it, as a release and a press with the
    // same time, into the box once the box holds the focus.
    ASSERT_EQ(xvfb_run(gServer, "xset r rate 20 200 && xdotool keydown Return"), 0);
    run_warning("Held.", [&](Driver& d) {
        // This connection watches the box's keys too, to see the repeats.
        XSelectInput(d.display, d.box, KeyPressMask | KeyReleaseMask);
        XSync(d.display, False);
        int pairs = 0;
        for (int attempt = 0; attempt < 2000 && pairs < 10; ++attempt)
        {
            while (XPending(d.display))
            {
                XEvent event;
                XNextEvent(d.display, &event);
                pairs += event.type == KeyPress;
            }
            usleep(2000);
        }
        xvfb_run(gServer, "xdotool keyup Return");
        EXPECT_GE(pairs, 10) << "the server did not repeat the key";
        expect_alive_then_escape(d, e);
    });
    xvfb_run(gServer, "xset r rate 660 25");
}

TEST_F(MessageBoxTest, EventsForTheProgramWindowAreDropped)
{
    ExpectedBox e = expected_box(display, {"Modal."});
    run_warning("Modal.", [&](Driver& d) {
        XEvent press = d.key_event(parent, KeyPress, XK_Return, 2000);
        d.send(parent, &press);
        XEvent escape = d.key_event(parent, KeyPress, XK_Escape, 2001);
        d.send(parent, &escape);
        d.send_delete(parent);
        // Over the button in the box's own coordinates, then a release: both
        // would close the box if they counted.
        XEvent motion = {};
        motion.xmotion.type = MotionNotify;
        motion.xmotion.window = parent;
        motion.xmotion.x = e.buttonX + 5;
        motion.xmotion.y = e.buttonY + 2;
        motion.xmotion.same_screen = True;
        d.send(parent, &motion);
        XEvent release = {};
        release.xbutton.type = ButtonRelease;
        release.xbutton.window = parent;
        release.xbutton.button = Button1;
        release.xbutton.x = e.buttonX + 5;
        release.xbutton.y = e.buttonY + 2;
        release.xbutton.same_screen = True;
        d.send(parent, &release);
        expect_alive_then_escape(d, e);
    });
}

TEST_F(MessageBoxTest, ReleaseOffTheButtonDoesNotClose)
{
    ExpectedBox e = expected_box(display, {"Press, move away, release."});
    run_warning("Press, move away, release.", [&](Driver& d) {
        d.move_pointer(e.buttonX + e.buttonWidth / 2, e.buttonY + e.buttonHeight / 2);
        ASSERT_TRUE(d.wait_for_pixel(e.buttonX + 3, e.buttonY + 2, d.white()));
        xvfb_run(gServer, "xdotool mousedown 1");
        d.move_pointer(5, 5);
        EXPECT_TRUE(d.wait_for_pixel(e.buttonX + 3, e.buttonY + 2, d.black())) << "hover not cleared";
        xvfb_run(gServer, "xdotool mouseup 1");
        expect_alive_then_escape(d, e);
    });
}

TEST_F(MessageBoxTest, FormattedTextIsCutAt4095Bytes)
{
    // The formatted text reaches the box whole up to its cut: the last line
    // of 4095 bytes is as wide as the box, less its margins.
    std::string longText(5000, 'i');
    std::string kept(4095, 'i');
    ExpectedBox e = expected_box(display, {kept});
    fill_input();
    std::thread driver([&] {
        Driver d(parent);
        if (!d.wait_for_box(WARNING_TITLE))
        {
            ADD_FAILURE() << "no box appeared with the keyboard focus";
            d.close_children();
            return;
        }
        XWindowAttributes attributes = {};
        XGetWindowAttributes(d.display, d.box, &attributes);
        EXPECT_EQ(attributes.width, e.width);
        xvfb_run(gServer, "xdotool key Return");
    });
    linux_error_messagef(PlatformErrorType_Warning, (char*)"%s", longText.c_str());
    driver.join();
    expect_input_cleared();
}

// A warning box blocks the frame whose end would drain the log: while it is
// shown the log file already holds what was logged before it (the failure
// it tells of), not only once it is closed.
TEST_F(MessageBoxTest, WarningFindsTheLogDrainedToItsFile)
{
    char dir[] = "/tmp/zr5_msgbox_log_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/log.txt";
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);
    OA_Logger* logger = linux_create_logger();
    ASSERT_NE(logger, nullptr);
    OA_String sink = {(u32)path.size(), (u8*)path.data()};
    logger_set_sinks(logger, sink, sink);
    OA_LOG(gSystemLog, OA_LogLevel_Error, "Firmware update failed in stage 2: the bootloader run failed");
    auto read_log = [&] {
        std::string text;
        if (FILE* in = fopen(path.c_str(), "r"))
        {
            char chunk[512];
            while (size_t n = fread(chunk, 1, sizeof(chunk), in)) text.append(chunk, n);
            fclose(in);
        }
        return text;
    };
    std::string whileShown;
    run_warning("Firmware update failed!", [&](Driver&) {
        whileShown = read_log();
        xvfb_run(gServer, "xdotool key Return");
    });
    EXPECT_NE(whileShown.find("Firmware update failed in stage 2: the bootloader run failed"), std::string::npos)
        << "the log file while the box was shown: [" << whileShown << "]";
    gLogger = nullptr;
    OA_MemoryArena own = logger->arena;
    free_arena(&own);
    unlink(path.c_str());
    rmdir(dir);
}

// The fatal box ends the process with status 1 once closed, after the log,
// including lines logged before it, has been drained to its sinks.
TEST_F(MessageBoxTest, FatalEndsWithStatusOneAfterTheLogIsDrained)
{
    // The child builds its own connection and window; this one stays unused.
    close_program_window();
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            start_stderr_logger();
            OA_LOG(gSystemLog, OA_LogLevel_Warning, "logged before the box");
            open_program_window();
            std::thread driver([&] {
                Driver d(parent);
                if (!d.wait_for_box(FATAL_TITLE)) _exit(2);
                xvfb_run(gServer, "xdotool key Return");
            });
            driver.detach();
            linux_error_messagef(PlatformErrorType_Fatal, (char*)"fatal %u", 7u);
            _exit(3); // never reached
        },
        ::testing::ExitedWithCode(1), "logged before the box");
}

// The application's fatal log line reaches the box through its fatal-window
// hook and the services-table slot: the line is drained first, the box shows
// the message alone, without prefix or colour.
void show_fatal_line(const char* format, va_list args)
{
    linux_error_messagef_arg_list(PlatformErrorType_Fatal, (char*)format, args);
}

TEST_F(MessageBoxTest, FatalLogLineShowsTheMessageInTheBox)
{
    close_program_window();
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            start_stderr_logger();
            gLogFatalWindow = show_fatal_line;
            open_program_window();
            ExpectedBox e = expected_box(display, {"Failed to create firmware log file! /nowhere/log.txt"});
            std::thread driver([&] {
                Driver d(parent);
                if (!d.wait_for_box(FATAL_TITLE)) _exit(2);
                XWindowAttributes attributes = {};
                XGetWindowAttributes(d.display, d.box, &attributes);
                if (attributes.width != e.width || attributes.height != e.height) _exit(4);
                xvfb_run(gServer, "xdotool key Escape");
            });
            driver.detach();
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Fatal, "Failed to create firmware log file! %S",
                   OA_STR("/nowhere/log.txt"));
            _exit(3); // never reached
        },
        ::testing::ExitedWithCode(1), "GLOBAL.*Failed to create firmware log file! /nowhere/log.txt");
}

TEST(MessageBoxWithoutDisplay, WarningGoesToStandardError)
{
    gLinuxState.display = nullptr;
    AppInput input = {};
    input.text = OA_String{1, input.textBuffer};
    input.textBuffer[0] = 'q';
    input.wheel = -2;
    input.keys[40] = ButtonState{1, 1, 0, 1};
    gLinuxState.currentInput = &input;

    ::testing::internal::CaptureStderr();
    linux_error_message(PlatformErrorType_Warning, (char*)"No MIDI port.");
    linux_error_messagef((PlatformErrorType)7, (char*)"Port %s of %u", "B", 3u); // any other type warns
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Orvik Audio | Warning: No MIDI port.\nOrvik Audio | Warning: Port B of 3\n");
    EXPECT_EQ(input.text.size, 0u);
    EXPECT_EQ(input.wheel, 0);
    EXPECT_EQ(input.keys[40].isDown, 0);
    gLinuxState.currentInput = nullptr;
}

TEST(MessageBoxWithoutDisplay, FatalGoesToStandardErrorAndEndsWithStatusOne)
{
    gLinuxState.display = nullptr;
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            start_stderr_logger();
            OA_LOG(gSystemLog, OA_LogLevel_Warning, "drained at the end");
            linux_error_message(PlatformErrorType_Fatal, (char*)"Firmware package missing.");
        },
        ::testing::ExitedWithCode(1),
        "Orvik Audio \\| Fatal Error: Firmware package missing\\.\n.*drained at the end");
}

} // namespace
