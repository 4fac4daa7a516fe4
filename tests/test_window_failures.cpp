// The program's start-up when one of its steps fails, and its redraws after
// the window was covered or unmapped, provoked through a preloaded library
// that fails the chosen call and counts the buffer swaps.
#include <sys/stat.h>

#include "xvfb_fixture.h"

// Both tests start the program with the environment from shim_environment and then judge it by two
// files: a probe record, whose "frame " lines are the frames run, and a swaps file, whose size is
// the number of buffer swaps. The failure test names one call to fail per run and expects an exit
// before any frame. The redraw test compares the growth of the two counts: frames that go on
// without swaps are undrawn, and a trigger must then bring a swap. shim_environment has to run
// before either count is read, since it sets both paths.
#define PROGRAM_TITLE "ZR5 Control | Orvik Audio"

struct WindowFailureTest : XvfbSuite
{
    xvfb::Child program;
    std::string probeOut, swapsPath;

    // An unset variable is noted as a failure and replaced by an empty string, so the list is
    // still built; ASSERT cannot be used in a function that returns a value.
    std::vector<std::string> shim_environment(const std::vector<std::string>& extra)
    {
        probeOut = dataHome + "/probe.txt";
        swapsPath = dataHome + "/swaps";
        std::vector<std::string> env = program_environment();
        const char* probeDir = getenv("ZR5_PROBE_DIR");
        const char* shim = getenv("ZR5_FAILURE_SHIM");
        EXPECT_NE(probeDir, nullptr);
        EXPECT_NE(shim, nullptr);
        env.push_back(std::string("LD_LIBRARY_PATH=") + (probeDir ? probeDir : ""));
        const char* preload = getenv("LD_PRELOAD");
        // The shim stands first because the dynamic linker takes a symbol from the earliest
        // library that has it. With an inherited /a.so the value is shim:/a.so, without one there
        // is no colon.
        xvfb::set_variable(env, "LD_PRELOAD",
                           std::string(shim ? shim : "") + (preload ? std::string(":") + preload : ""));
        env.push_back("ZR5_PROBE_OUT=" + probeOut);
        env.push_back("ZR5_SHIM_SWAPS=" + swapsPath);
#if defined(__SANITIZE_ADDRESS__)
        // The preloaded library comes before the sanitizer's runtime.
        const char* options = getenv("ASAN_OPTIONS");
        xvfb::set_variable(env, "ASAN_OPTIONS", std::string(options ? options : "") + ":verify_asan_link_order=0");
#endif
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    size_t frame_count() const
    {
        std::ifstream file(probeOut);
        std::string line;
        // The search is held to position 0, so only a line that begins with the word counts,
        // adding 1. A file not yet created gives 0.
        size_t count = 0;
        while (std::getline(file, line)) count += line.rfind("frame ", 0) == 0;
        return count;
    }

    size_t swap_count() const
    {
        struct stat info;
        // The size in bytes is the count, one byte for each swap; no file yet means no swap.
        return stat(swapsPath.c_str(), &info) == 0 ? (size_t)info.st_size : 0;
    }

    // Waits until ten frames in a row went by without a swap.
    bool wait_until_undrawn(int timeoutMs = PROGRAM_WAIT_MS)
    {
        size_t swaps = swap_count(), frames = frame_count();
        for (int waited = 0; waited <= timeoutMs; waited += 20)
        {
            // A swap restarts the count of frames: from a start at 40 frames, a swap seen at 46
            // moves the goal from 50 to 56. Counting frames instead of time makes a program that
            // hangs run into the timeout rather than pass as undrawn.
            if (swap_count() != swaps)
            {
                swaps = swap_count();
                frames = frame_count();
            }
            else if (frame_count() >= frames + 10) return true;
            xvfb::nap_ms(20);
        }
        return false;
    }

    // The caller reads the count before its trigger, so a swap that came before this call is found
    // too.
    bool wait_for_swap_after(size_t swaps, int timeoutMs = PROGRAM_WAIT_MS)
    {
        for (int waited = 0; waited <= timeoutMs; waited += 20)
        {
            if (swap_count() > swaps) return true;
            xvfb::nap_ms(20);
        }
        return false;
    }
};

// [SECTION] A failed step of start-up
struct FailedStep
{
    const char* call;
    const char* lines[2];
};

TEST_F(WindowFailureTest, AFailedStepOfStartUpEndsTheProcessWithStatusOneAndSaysWhich)
{
    const FailedStep steps[] = {
        {"make_current", {"OpenGL: the context could not be made current.", "Couldn't get a window to render to."}},
        {"memfd", {"Couldn't make a temp path", "Couldn't allocate the MIDI input ring."}},
        {"open_im", {"Could not open Input Method", nullptr}},
        {"im_values", {"Could not retrieve the Input Styles", nullptr}},
        {"create_ic", {"Could not create a Input Context", nullptr}},
    };
    for (const FailedStep& step : steps)
    {
        SCOPED_TRACE(step.call);
        xvfb::Child child;
        ASSERT_TRUE(child.start(program_path(), shim_environment({std::string("ZR5_SHIM_FAIL=") + step.call})));
        EXPECT_EQ(child.wait_exit(PROGRAM_WAIT_MS), 1) << child.output();
        std::string output = child.output();
        for (const char* line : step.lines)
        {
            if (!line) continue;
            EXPECT_NE(output.find(line), std::string::npos) << output;
        }
        // Start-up ended before the first frame.
        EXPECT_EQ(frame_count(), 0u);
        // The next step writes to the same path, and frames left there would be counted against
        // it.
        unlink(probeOut.c_str());
    }
}

// [SECTION] Redraws
struct Redraw
{
    const char* name;
    // Leaves the window as it is to the eye but for what the trigger shows.
    void (*prepare)(Display*, Window, Window* cover);
    void (*trigger)(Display*, Window, Window cover);
};

TEST_F(WindowFailureTest, AnUncoveredOrMappedWindowIsDrawnThoughEveryFrameIsUnchanged)
{
    const Redraw redraws[] = {
        {"mapped again", [](Display* d, Window w, Window*) { XUnmapWindow(d, w); },
         [](Display* d, Window w, Window) { XMapWindow(d, w); }},
        {"uncovered",
         [](Display* d, Window, Window* cover) {
             *cover = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 400, 200, 0, 0, 0);
             // The cover must lie above the program's window and overlap it, or destroying it
             // would expose nothing.
             XMapRaised(d, *cover);
         },
         [](Display* d, Window, Window cover) { XDestroyWindow(d, cover); }},
    };
    ASSERT_TRUE(program.start(program_path(), shim_environment({})));
    Window window = xvfb::wait_for_window(display, PROGRAM_TITLE, PROGRAM_WAIT_MS);
    ASSERT_NE(window, 0u) << program.output();
    for (int waited = 0; waited < 10000 && frame_count() < 2; waited += 20) xvfb::nap_ms(20);
    ASSERT_GE(frame_count(), 2u) << program.output();
    EXPECT_GT(swap_count(), 0u); // the first frame is drawn

    for (const Redraw& redraw : redraws)
    {
        SCOPED_TRACE(redraw.name);
        // The first frames, or the redraw of the previous round, have to die down before the
        // window is changed.
        ASSERT_TRUE(wait_until_undrawn()) << "unchanged frames are still drawn";
        Window cover = 0;
        redraw.prepare(display, window, &cover);
        // Waits until the server has handled the requests, which might otherwise still sit in this
        // client's buffer during the check.
        XSync(display, False);
        ASSERT_TRUE(wait_until_undrawn()) << "the preparation alone draws a frame";
        // Read before the trigger: a quick redraw would otherwise be part of the starting count
        // and be missed.
        size_t swaps = swap_count();
        redraw.trigger(display, window, cover);
        XSync(display, False);
        EXPECT_TRUE(wait_for_swap_after(swaps));
    }
    EXPECT_TRUE(program.running());

    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
}
