// The main loop as the application sees it: a stand-in application records
// every frame's AppInput while other X clients type, click, copy and close.
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <sstream>

#include "xvfb_fixture.h"
#include "x_keys_support.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#define PROGRAM_TITLE "ZR5 Control | Orvik Audio"

namespace
{
struct Frame
{
    std::string line;
    bool has(const std::string& part) const { return line.find(part) != std::string::npos; }
    std::string field(const std::string& name) const
    {
        size_t at = line.find(" " + name + " ");
        if (at == std::string::npos) return "";
        at += name.size() + 2;
        return line.substr(at, line.find(' ', at) - at);
    }
};

std::string hex_of(const std::string& text)
{
    std::string out;
    char b[3];
    for (unsigned char c : text)
    {
        snprintf(b, sizeof(b), "%02x", c);
        out += b;
    }
    return out;
}
} // namespace

struct LoopTest : XvfbSuite
{
    xvfb::Child program;
    std::string probeOut, probeCommands;
    Window window = 0;

    // On the suite's display, or on the one `own` opened (the program's
    // DISPLAY then names it).
    void start_program(const std::vector<std::string>& extraEnv = {}, Display* own = nullptr,
                       const std::string& ownName = "")
    {
        probeOut = dataHome + "/probe.txt";
        probeCommands = dataHome + "/commands.txt";
        FILE* f = fopen(probeCommands.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
        std::vector<std::string> env = program_environment();
        env.push_back("ZR5_PROBE_OUT=" + probeOut);
        env.push_back("ZR5_PROBE_COMMANDS=" + probeCommands);
        const char* probeDir = getenv("ZR5_PROBE_DIR");
        ASSERT_NE(probeDir, nullptr);
        env.push_back(std::string("LD_LIBRARY_PATH=") + probeDir);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        if (own)
            for (std::string& e : env)
                if (e.rfind("DISPLAY=", 0) == 0) e = "DISPLAY=" + ownName;
        ASSERT_TRUE(program.start(program_path(), env));
        window = xvfb::wait_for_window(own ? own : display, PROGRAM_TITLE, PROGRAM_WAIT_MS);
        ASSERT_NE(window, 0u) << program.output();
        ASSERT_TRUE(wait_for_frames(2));
    }

    void TearDown() override
    {
        if (program.pid > 0 && window)
        {
            xvfb::send_delete_window(display, window);
            program.wait_exit(PROGRAM_WAIT_MS);
        }
        XvfbSuite::TearDown();
    }

    std::vector<Frame> frames() const
    {
        std::vector<Frame> result;
        std::ifstream file(probeOut);
        std::string line;
        while (std::getline(file, line))
            if (line.rfind("frame ", 0) == 0) result.push_back({line});
        return result;
    }

    bool wait_for_frames(size_t count, int timeoutMs = PROGRAM_WAIT_MS)
    {
        for (int waited = 0; waited <= timeoutMs; waited += 20)
        {
            if (frames().size() >= count) return true;
            xvfb::nap_ms(20);
        }
        return false;
    }

    // Waits until the window's place and size on the screen stood still over
    // a quarter of a second (the window manager has done with it).
    bool wait_placed(int timeoutMs = PROGRAM_WAIT_MS)
    {
        int last[4] = {-1, -1, -1, -1};
        timespec start, now;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (int still = 0;;)
        {
            int at[4] = {0, 0, 0, 0};
            xvfb::frame_rect(display, window, &at[0], &at[1], &at[2], &at[3]);
            still = memcmp(at, last, sizeof(at)) == 0 ? still + 1 : 0;
            if (still >= 5) return true;
            memcpy(last, at, sizeof(at));
            clock_gettime(CLOCK_MONOTONIC, &now);
            if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 > timeoutMs) return false;
            xvfb::nap_ms(50);
        }
    }

    // Waits until a frame after the current last one shows the part.
    bool wait_for(const std::string& part, int timeoutMs = 5000, size_t from = 0)
    {
        for (int waited = 0; waited <= timeoutMs; waited += 20)
        {
            std::vector<Frame> all = frames();
            for (size_t i = from; i < all.size(); ++i)
                if (all[i].has(part)) return true;
            xvfb::nap_ms(20);
        }
        return false;
    }

    void command(const std::string& line)
    {
        FILE* f = fopen(probeCommands.c_str(), "a");
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
        std::string marker = "cmd " + line;
        for (int waited = 0; waited < 5000; waited += 20)
        {
            std::ifstream file(probeOut);
            std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (text.find(marker) != std::string::npos)
            {
                // The program sends its requests when the next frame begins.
                size_t count = frames().size();
                wait_for_frames(count + 1);
                return;
            }
            xvfb::nap_ms(20);
        }
        ADD_FAILURE() << "the probe did not take " << line;
    }

    int run(const std::string& shell)
    {
        std::string command = test_tool_shell(server->name) + shell;
        return system(command.c_str());
    }

    std::string capture(const std::string& shell)
    {
        std::string command = test_tool_shell(server->name) + shell;
        FILE* pipe = popen(command.c_str(), "r");
        std::string text;
        char chunk[4096];
        while (size_t n = fread(chunk, 1, sizeof(chunk), pipe)) text.append(chunk, n);
        pclose(pipe);
        return text;
    }

    void focus()
    {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }
};

// Frames per second over about a second of wall time.
static double frames_per_second(LoopTest* test)
{
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    size_t before = test->frames().size();
    xvfb::nap_ms(1000);
    size_t after = test->frames().size();
    clock_gettime(CLOCK_MONOTONIC, &end);
    double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) * 1e-9;
    return (double)(after - before) / seconds;
}

TEST_F(LoopTest, FramesArePacedAtThirtyWithTheFocusAndFiveWithout)
{
    start_program();
    focus();
    ASSERT_TRUE(wait_for("rate 30"));
    // Unchanged frames wait out the period; drawn ones too, since a swap
    // without vsync returns at once.
    command("unchanged 1");
    double undrawn = frames_per_second(this);
    EXPECT_GT(undrawn, 15.0);
    EXPECT_LT(undrawn, 40.0);
    command("unchanged 0");
    double drawn = frames_per_second(this);
    EXPECT_GT(drawn, 15.0);
    EXPECT_LT(drawn, 40.0);

    XSetInputFocus(display, PointerRoot, RevertToParent, CurrentTime);
    XSync(display, False);
    size_t from = frames().size();
    ASSERT_TRUE(wait_for("rate 5", 3000, from));
    // The frame that saw the focus go may still be waiting at 30: one more.
    ASSERT_TRUE(wait_for_frames(frames().size() + 1));
    double unfocused = frames_per_second(this);
    EXPECT_GT(unfocused, 2.5);
    EXPECT_LT(unfocused, 8.0);
}

TEST_F(LoopTest, ACloseIsShownInExactlyOneFrameThenTheLoopEnds)
{
    start_program();
    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
    size_t quits = 0;
    for (const Frame& f : frames()) quits += f.field("quit") != "0";
    EXPECT_EQ(quits, 1u);
    // The window manager's close: one the application may decline.
    EXPECT_EQ(frames().back().field("quit"), "2");
    window = 0;
}

// A close the application declines (an update runs) leaves the window and
// the loop going, and the next close is shown again; a quit signal ends the
// program all the same, shown as one that cannot be declined.
TEST_F(LoopTest, ADeclinedCloseKeepsTheWindowAndASignalEndsItAnyway)
{
    start_program();
    command("declineclose 1");
    size_t from = frames().size();
    xvfb::send_delete_window(display, window);
    ASSERT_TRUE(wait_for("quit 2", PROGRAM_WAIT_MS, from));
    // Frames go on after it, without the close.
    size_t seen = frames().size();
    ASSERT_TRUE(wait_for_frames(seen + 5));
    EXPECT_EQ(frames().back().field("quit"), "0");
    EXPECT_EQ(waitpid(program.pid, nullptr, WNOHANG), 0) << "the program ended";
    from = frames().size();
    xvfb::send_delete_window(display, window);
    ASSERT_TRUE(wait_for("quit 2", PROGRAM_WAIT_MS, from));
    ASSERT_TRUE(wait_for_frames(frames().size() + 3));
    EXPECT_EQ(waitpid(program.pid, nullptr, WNOHANG), 0) << "the program ended";

    kill(program.pid, SIGTERM);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
    EXPECT_EQ(frames().back().field("quit"), "1");
    window = 0;
}

// A quit signal the program was started with ignored (nohup ignores SIGHUP,
// a background job of a shell SIGINT) stays ignored: the frames go on, the
// window stays; SIGTERM, not ignored, still ends it through its closing frame.
TEST_F(LoopTest, AQuitSignalIgnoredAtTheStartStaysIgnored)
{
    for (int ignored : {SIGHUP, SIGINT})
    {
        SCOPED_TRACE(strsignal(ignored));
        struct sigaction ignore = {}, before = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(ignored, &ignore, &before);
        start_program();
        sigaction(ignored, &before, nullptr);
        if (HasFatalFailure()) return;
        ASSERT_GT(program.pid, 0);
        kill(program.pid, ignored);
        // Frames after the signal, with no close shown.
        size_t seen = frames().size();
        ASSERT_TRUE(wait_for_frames(seen + 10)) << program.output();
        for (size_t i = seen; i < frames().size(); ++i) EXPECT_EQ(frames()[i].field("quit"), "0");
        EXPECT_TRUE(program.running()) << "the ignored signal ended the program";
        kill(program.pid, SIGTERM);
        EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
        EXPECT_EQ(frames().back().field("quit"), "1");
        window = 0;
    }
}

// The X server goes away under the program (a logout, the server ended):
// the application is shown one more frame, a quit it cannot decline (its
// closing frame, where an update logs where it left the loudspeaker and the
// settings are stored), the work left queued runs, and the program ends
// with status 1 instead of Xlib's own exit.
TEST_F(LoopTest, ALostDisplayEndsTheProgramThroughItsClosingFrame)
{
    xvfb::Server own;
    ASSERT_TRUE(own.start()) << "a second Xvfb did not start";
    Display* ownDisplay = XOpenDisplay(own.name.c_str());
    ASSERT_NE(ownDisplay, nullptr);
    start_program({}, ownDisplay, own.name);
    if (HasFatalFailure()) return;
    command("declineclose 1"); // the application declines what it may: this is not such a close
    command("work");
    size_t before = frames().size();
    XCloseDisplay(ownDisplay);
    own.stop();
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 1) << program.output();
    window = 0;
    std::vector<Frame> all = frames();
    ASSERT_GT(all.size(), before);
    EXPECT_EQ(all.back().field("quit"), "1") << all.back().line;
    std::ifstream out(probeOut);
    std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("work ran"), std::string::npos) << "the shut-down did not run";
    EXPECT_NE(program.output().find("The connection to the X display was lost: closing"), std::string::npos)
        << program.output();
}

TEST_F(LoopTest, TheApplicationsQuitRequestEndsTheLoop)
{
    // The request alone, and the flag of the input record alone.
    for (const char* quit : {"quit", "quitflag"})
    {
        SCOPED_TRACE(quit);
        start_program();
        FILE* f = fopen(probeCommands.c_str(), "a");
        fprintf(f, "%s\n", quit);
        fclose(f);
        EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
        window = 0;
    }
}

TEST_F(LoopTest, TheShutDownDrainWritesThePendingRepeatLine)
{
    start_program();
    command("repeat");
    // A few frames drain the first line.
    ASSERT_TRUE(wait_for_frames(frames().size() + 3));
    xvfb::send_delete_window(display, window);
    ASSERT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0);
    window = 0;
    std::string out = program.output();
    size_t first = out.find("probe repeats");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("probe repeats [3x repeated]", first), std::string::npos) << out;
}

TEST_F(LoopTest, WorkLeftOnTheHighPriorityQueueRunsOnceAtShutDown)
{
    start_program();
    command("work");
    std::ifstream before(probeOut);
    std::string text((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("work ran"), std::string::npos);
    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0);
    window = 0;
    std::ifstream after(probeOut);
    text.assign((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>());
    size_t first = text.find("work ran");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("work ran", first + 1), std::string::npos);
}

TEST_F(LoopTest, FirstFrameDefaults)
{
    start_program();
    std::vector<Frame> all = frames();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].field("rate"), "30");
    EXPECT_EQ(all[0].field("dt"), "0.0333");
    EXPECT_EQ(all[0].field("quit"), "0");
}

TEST_F(LoopTest, TypedKeysReachKeysAndText)
{
    TEST_NEED_PROGRAM("xdotool");
    start_program();
    focus();
    size_t from = frames().size();
    ASSERT_EQ(run("xdotool type --delay 30 'ab'"), 0);
    EXPECT_TRUE(wait_for("k97=", 3000, from));
    EXPECT_TRUE(wait_for("k98=", 3000, from));
    std::string text;
    for (const Frame& f : frames())
    {
        size_t at = f.line.find("text=");
        if (at != std::string::npos) text += f.line.substr(at + 5, f.line.find(' ', at) - at - 5);
    }
    EXPECT_EQ(text, hex_of("ab"));

    // Shift stays down until a frame has shown it: a short press may fall
    // between two frames of a busy machine.
    from = frames().size();
    ASSERT_EQ(run("xdotool keydown shift key --delay 30 a"), 0);
    EXPECT_TRUE(wait_for("text=" + hex_of("A"), 3000, from));
    EXPECT_TRUE(wait_for("mods 4 ", 3000, from)); // left Shift alone
    ASSERT_EQ(run("xdotool keyup shift"), 0);
}

TEST_F(LoopTest, AKeyTheMapDoesNotKnowStillDeliversItsText)
{
    start_program();
    // Key code 94, the extra key beside left Shift, bears "<" in the
    // server's default layout and has no entry in the key map.
    KeySym symbol = XkbKeycodeToKeysym(display, 94, 0, 0);
    if (symbol != XK_less) GTEST_SKIP() << "the server's layout has no '<' on key code 94";
    XEvent e = {};
    e.xkey.type = KeyPress;
    e.xkey.display = display;
    e.xkey.window = window;
    e.xkey.root = DefaultRootWindow(display);
    e.xkey.keycode = 94;
    e.xkey.same_screen = True;
    size_t from = frames().size();
    XSendEvent(display, window, False, KeyPressMask, &e);
    XSync(display, False);
    EXPECT_TRUE(wait_for("text=3c", 3000, from));
    for (size_t i = from; i < frames().size(); ++i) EXPECT_FALSE(frames()[i].has(" k")) << frames()[i].line;
}

TEST_F(LoopTest, AnAutoRepeatPairAddsTwoTransitions)
{
    start_program();
    // Press, then a release and a press with one time stamp, as the server's
    // auto-repeat makes them, sent in one go.
    auto key_event = [&](int type, Time time) {
        XEvent e = {};
        e.xkey.type = type;
        e.xkey.display = display;
        e.xkey.window = window;
        e.xkey.root = DefaultRootWindow(display);
        e.xkey.time = time;
        e.xkey.keycode = 38; // a
        e.xkey.same_screen = True;
        XSendEvent(display, window, False, KeyPressMask | KeyReleaseMask, &e);
    };
    key_event(KeyPress, 1000);
    XSync(display, False);
    ASSERT_TRUE(wait_for("k97=110/1"));
    size_t from = frames().size();
    key_event(KeyRelease, 2000);
    key_event(KeyPress, 2000);
    key_event(KeyRelease, 3000);
    key_event(KeyPress, 3000);
    XSync(display, False);
    EXPECT_TRUE(wait_for("k97=100/4", 3000, from) || (wait_for("k97=100/2", 3000, from)));
    key_event(KeyRelease, 4000);
    XSync(display, False);
    EXPECT_TRUE(wait_for("k97=001/1", 3000, from));
}

TEST_F(LoopTest, MouseButtonsWheelAndPosition)
{
    TEST_NEED_PROGRAM("xdotool");
    start_program();
    size_t from = frames().size();
    ASSERT_EQ(run("xdotool mousemove 180 80"), 0);
    EXPECT_TRUE(wait_for("pos 180 80 clip -0.5000 -0.5000", 3000, from));
    for (int button : {1, 2, 3, 8, 9})
    {
        from = frames().size();
        ASSERT_EQ(run("xdotool mousedown " + std::to_string(button)), 0);
        int index = button <= 3 ? button : button - 4;
        EXPECT_TRUE(wait_for("m" + std::to_string(index) + "=110/1", 3000, from)) << button;
        ASSERT_EQ(run("xdotool mouseup " + std::to_string(button)), 0);
        EXPECT_TRUE(wait_for("m" + std::to_string(index) + "=001/1", 3000, from)) << button;
    }
    from = frames().size();
    ASSERT_EQ(run("xdotool click 4"), 0);
    EXPECT_TRUE(wait_for("wheel 1 ", 3000, from));
    from = frames().size();
    ASSERT_EQ(run("xdotool click 5"), 0);
    EXPECT_TRUE(wait_for("wheel -1 ", 3000, from));
}

TEST_F(LoopTest, ClipboardPasteFromAndCopyToAnotherClient)
{
    TEST_NEED_PROGRAM("xclip");
    start_program();
    ASSERT_EQ(run("printf 'pasted text' | xclip -selection clipboard -i"), 0);
    size_t from = frames().size();
    command("paste");
    EXPECT_TRUE(wait_for("clip=pasted text", 3000, from));
    // Received lasts one frame, then Idle with the text kept.
    std::vector<Frame> all = frames();
    for (size_t i = 0; i + 1 < all.size(); ++i)
    {
        if (all[i].has("clip_state 2"))
        {
            EXPECT_TRUE(all[i + 1].has("clip_state 0 clip_size 11"));
        }
    }

    command("copy copied text");
    EXPECT_EQ(capture("timeout 5 xclip -selection clipboard -o -t UTF8_STRING"), "copied text");
    EXPECT_EQ(capture("timeout 5 xclip -selection clipboard -o -t TARGETS"), "TARGETS\nUTF8_STRING\n");

    // Pasting while the program owns the clipboard gives its own text.
    from = frames().size();
    command("paste");
    EXPECT_TRUE(wait_for("clip=copied text", 3000, from));

    // Another owner takes the clipboard: Owned becomes Idle.
    command("copy mine");
    ASSERT_EQ(run("printf 'theirs' | xclip -selection clipboard -i"), 0);
    from = frames().size();
    EXPECT_TRUE(wait_for("clip_state 0", 3000, from));
}

TEST_F(LoopTest, ClipboardTextOverTheLimitIsCutOnACharacter)
{
    TEST_NEED_PROGRAM("xclip");
    start_program();
    command("copybig");
    std::string text = capture("timeout 5 xclip -selection clipboard -o -t UTF8_STRING");
    EXPECT_EQ(text.size(), 16382u); // 8,191 whole two-byte characters
    EXPECT_EQ(text.substr(text.size() - 2), "\xC3\xA9");
}

TEST_F(LoopTest, ClipboardWithoutOwnerFallsBackAtOnce)
{
    start_program();
    // Nobody owns CLIPBOARD on a fresh display after the earlier owners left.
    XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), None, CurrentTime);
    XSync(display, False);
    size_t from = frames().size();
    command("paste");
    std::vector<Frame> all;
    ASSERT_TRUE(wait_for_frames(from + 4));
    all = frames();
    size_t requested = 0;
    for (size_t i = from; i < all.size(); ++i) requested += all[i].has("clip_state 1");
    EXPECT_LE(requested, 2u);
    EXPECT_TRUE(all.back().has("clip_state 0"));
}

TEST_F(LoopTest, ASilentOwnerGivesIdleAfterOneSecond)
{
    start_program();
    // This client owns the clipboard and never answers.
    Window silent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), silent, CurrentTime);
    XSync(display, False);
    size_t from = frames().size();
    command("paste");
    ASSERT_TRUE(wait_for("clip_state 1", 3000, from));
    ASSERT_TRUE(wait_for("clip_state 0", 4000, from + 1));
    std::vector<Frame> all = frames();
    double requestedFor = 0;
    bool seenRequest = false, done = false;
    for (size_t i = from; i < all.size() && !done; ++i)
    {
        if (all[i].has("clip_state 1")) seenRequest = true;
        else if (seenRequest) done = true;
        if (seenRequest && !done) requestedFor += atof(all[i].field("dt").c_str());
    }
    EXPECT_TRUE(done);
    EXPECT_GT(requestedFor, 0.9);
    EXPECT_LT(requestedFor, 1.3);
    XDestroyWindow(display, silent);
}

TEST_F(LoopTest, AScaleChangeWithoutAWindowManagerEndsWithinItsLimit)
{
    // The display knows the frame-extents atom, but nobody sets the
    // property: the program waits its limit, and events that arrive in the
    // meantime stay queued for the next frame.
    XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    XSync(display, False);
    start_program();
    size_t from = frames().size();
    FILE* f = fopen(probeCommands.c_str(), "a");
    fprintf(f, "scale 2.0\n");
    fclose(f);
    for (int i = 0; i < 250; ++i)
    {
        std::ifstream file(probeOut);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (text.find("cmd scale 2.0") != std::string::npos) break;
        xvfb::nap_ms(5);
    }
    XEvent e = {};
    e.xkey.type = KeyPress;
    e.xkey.display = display;
    e.xkey.window = window;
    e.xkey.root = DefaultRootWindow(display);
    e.xkey.keycode = 38;
    e.xkey.same_screen = True;
    XSendEvent(display, window, False, KeyPressMask, &e);
    XSync(display, False);

    // 1440 x 640, cut to the 1280 columns of the screen, and so is the
    // smallest size.
    EXPECT_TRUE(wait_for("win 1280 640", 3000, from));
    EXPECT_TRUE(wait_for("k97=110/1", 3000, from));
    XSizeHints hints = {};
    long supplied = 0;
    XGetWMNormalHints(display, window, &hints, &supplied);
    EXPECT_EQ(hints.min_width, 1280);
    EXPECT_EQ(hints.min_height, 320 * 2);
    EXPECT_TRUE(program.running());
}

TEST_F(LoopTest, AnInterfaceScaleBeyondTheWindowsRangeIsRefused)
{
    start_program();
    for (const char* scale : {"nan", "inf", "-inf", "1e30", "3e6", "0", "-2"})
    {
        command(std::string("scale ") + scale);
        size_t from = frames().size();
        ASSERT_TRUE(wait_for_frames(from + 2)) << scale;
        EXPECT_TRUE(program.running()) << scale;
        EXPECT_EQ(frames().back().field("win"), "720") << scale;
    }
    XSizeHints hints = {};
    long supplied = 0;
    XGetWMNormalHints(display, window, &hints, &supplied);
    EXPECT_EQ(hints.min_width, 720);
    // Still the scale it had: a sound one works as before.
    command("scale 1.5");
    EXPECT_TRUE(wait_for("win 1080 480"));
    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0);
    std::string log = program.output();
    EXPECT_NE(log.find("Interface scale nan refused"), std::string::npos) << log;
    for (const char* scale : {"inf", "-inf", "1.000000e+30", "3000000.000000", "0.000000", "-2.000000"})
        EXPECT_NE(log.find(std::string("Interface scale ") + scale + " refused"), std::string::npos) << scale;
}

TEST_F(LoopTest, ARequestedSizeResizesTheWindow)
{
    start_program();
    command("size 800 400");
    EXPECT_TRUE(wait_for("win 800 400"));
    XWindowAttributes attributes = {};
    XGetWindowAttributes(display, window, &attributes);
    EXPECT_EQ(attributes.width, 800);
    EXPECT_EQ(attributes.height, 400);
}

// A work area on the root window as a window manager would set it, for
// the desktop named current; taken away again at the end of the test.
struct FakeWorkArea
{
    Display* display;
    FakeWorkArea(Display* d, unsigned desktop, std::vector<long> areas) : display(d)
    {
        Window root = DefaultRootWindow(display);
        long current = (long)desktop;
        XChangeProperty(display, root, XInternAtom(display, "_NET_CURRENT_DESKTOP", False), XA_CARDINAL, 32,
                        PropModeReplace, (unsigned char*)&current, 1);
        XChangeProperty(display, root, XInternAtom(display, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                        PropModeReplace, (unsigned char*)areas.data(), (int)areas.size());
        XSync(display, False);
    }
    ~FakeWorkArea()
    {
        Window root = DefaultRootWindow(display);
        XDeleteProperty(display, root, XInternAtom(display, "_NET_CURRENT_DESKTOP", False));
        XDeleteProperty(display, root, XInternAtom(display, "_NET_WORKAREA", False));
        XSync(display, False);
    }
};

TEST_F(LoopTest, ARequestedSizeNeverExceedsTheScreenOrItsWorkArea)
{
    start_program();
    // No work area: the screen's 1280 x 800.
    command("size 800 2000");
    EXPECT_TRUE(wait_for("win 800 800"));
    command("size 3000 500");
    EXPECT_TRUE(wait_for("win 1280 500"));
    {
        // The second desktop's area below a 40-row panel is current.
        FakeWorkArea area(display, 1, {0, 0, 1280, 800, 0, 40, 1280, 700});
        command("size 720 866");
        EXPECT_TRUE(wait_for("win 720 700"));
        EXPECT_TRUE(wait_placed());
        Window child;
        int x = 0, y = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        EXPECT_GE(y, 40);
        EXPECT_LE(y + 700, 740);
        // A scale change from there keeps the whole window in the area too.
        command("scale 2.0");
        EXPECT_TRUE(wait_for("win 1280 700", PROGRAM_WAIT_MS));
        EXPECT_TRUE(wait_placed());
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        XWindowAttributes a = {};
        XGetWindowAttributes(display, window, &a);
        EXPECT_GE(x, 0);
        EXPECT_GE(y, 40);
        EXPECT_LE(x + a.width, 1280);
        EXPECT_LE(y + a.height, 740);
        XSizeHints hints = {};
        long supplied = 0;
        XGetWMNormalHints(display, window, &hints, &supplied);
        EXPECT_LE(hints.min_width, 1280);
        EXPECT_LE(hints.min_height, 700);
    }
}

// [SECTION] With a window manager
struct WindowManagerTest : LoopTest
{
    pid_t wm = -1;
    void SetUp() override
    {
        LoopTest::SetUp();
        if (IsSkipped()) return;
        TEST_NEED_PROGRAM("openbox");
        wm = fork();
        if (wm == 0)
        {
            setenv("DISPLAY", server->name.c_str(), 1);
            freopen("/dev/null", "w", stderr);
            freopen("/dev/null", "w", stdout);
            execlp("openbox", "openbox", "--sm-disable", (char*)nullptr);
            _exit(127);
        }
        // Openbox is up once it has claimed the screen's manager selection.
        Atom managed = XInternAtom(display, "WM_S0", False);
        for (int i = 0; i < 250 && XGetSelectionOwner(display, managed) == None; ++i) xvfb::nap_ms(20);
    }
    void TearDown() override
    {
        LoopTest::TearDown();
        if (wm > 0)
        {
            kill(wm, SIGTERM);
            waitpid(wm, nullptr, 0);
        }
    }

    bool has_state(const char* name)
    {
        Atom type;
        int format;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        Atom wanted = XInternAtom(display, name, False);
        bool found = false;
        if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 32, False, XA_ATOM,
                               &type, &format, &count, &remaining, &data) == Success && data)
        {
            for (unsigned long i = 0; i < count; ++i) found |= ((Atom*)data)[i] == wanted;
            XFree(data);
        }
        return found;
    }

    bool wait_state(const char* name, bool on)
    {
        for (int i = 0; i < 150; ++i)
        {
            if (has_state(name) == on) return true;
            xvfb::nap_ms(20);
        }
        return false;
    }
};

TEST_F(WindowManagerTest, FullScreenAndAlwaysOnTopFlipThroughTheWindowManager)
{
    start_program();
    command("fullscreen");
    EXPECT_TRUE(wait_state("_NET_WM_STATE_FULLSCREEN", true));
    command("fullscreen");
    EXPECT_TRUE(wait_state("_NET_WM_STATE_FULLSCREEN", false));
    command("ontop");
    EXPECT_TRUE(wait_state("_NET_WM_STATE_ABOVE", true)) << program.output();
    command("ontop");
    EXPECT_TRUE(wait_state("_NET_WM_STATE_ABOVE", false));
}

TEST_F(WindowManagerTest, AScaleChangeKeepsTheCentreAndLosesNoEvents)
{
    start_program();
    ASSERT_TRUE(wait_for("win 720 320"));
    // Away from the screen's edges, where the centre can be kept; measured
    // once the window manager has stopped moving it.
    XMoveWindow(display, window, 300, 200);
    XSync(display, False);
    Window child;
    int x0 = -1, y0 = -1;
    for (int i = 0, still = 0; i < 100 && still < 5; ++i)
    {
        xvfb::nap_ms(50);
        int x, y;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        still = x == x0 && y == y0 && x > 200 ? still + 1 : 0;
        x0 = x;
        y0 = y;
    }
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x0, &y0, &child);
    command("scale 1.5");
    EXPECT_TRUE(wait_for("win 1080 480", PROGRAM_WAIT_MS));
    EXPECT_TRUE(wait_placed());
    int x1, y1;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x1, &y1, &child);
    EXPECT_LE(abs((x1 + 540) - (x0 + 360)), 2) << x0 << " " << x1;
    EXPECT_LE(abs((y1 + 240) - (y0 + 160)), 2) << y0 << " " << y1;
    // A close sent as soon as the next change was taken up, while the
    // program reads the frame extents and resizes, is still seen.
    command("scale 1.0");
    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0);
    window = 0;
}


// A scale change in the screen's corner recentres the window only as far as
// its frame, title bar first, stays on the screen; a tall request is cut.
TEST_F(WindowManagerTest, AScaledOrTallWindowKeepsItsFrameOnTheScreen)
{
    start_program();
    ASSERT_TRUE(wait_for("win 720 320"));
    for (const char* step : {"scale 1.5", "scale 2.0", "size 720 2000"})
    {
        command(step);
        // The step taken up a few frames ago, the window where it stays.
        EXPECT_TRUE(wait_for_frames(frames().size() + 3)) << step;
        EXPECT_TRUE(wait_placed()) << step;
        int x, y, width, height;
        xvfb::frame_rect(display, window, &x, &y, &width, &height);
        EXPECT_GE(x, 0) << step;
        EXPECT_GE(y, 0) << step;
        EXPECT_LE(x + width, 1280) << step;
        EXPECT_LE(y + height, 800) << step;
    }
}

TEST_F(LoopTest, TypedTextIsUtf8)
{
    TEST_NEED_PROGRAM("xdotool");
    // Keys of their own for both characters before the program reads the
    // keymap: a key code xdotool lends and takes back may be gone again
    // before a program on a busy machine has looked.
    ASSERT_TRUE(xkeys::map_keysyms(display, {XK_EuroSign, XK_eacute}));
    start_program();
    focus();
    size_t from = frames().size();
    ASSERT_EQ(run("xdotool type --delay 150 '€'"), 0);
    EXPECT_TRUE(wait_for("text=" + hex_of("€"), 3000, from));
    from = frames().size();
    ASSERT_EQ(run("xdotool type --delay 150 'é'"), 0);
    EXPECT_TRUE(wait_for("text=" + hex_of("é"), 3000, from));
}
