// The application's own widgets in the program's real window: xdotool drags
// the slider's thumb, double clicks it, turns the wheel over it and holds a
// step button as the X server delivers them, clicks the accordion's headers,
// and the limited track, the groups and the accordion are held against
// reference pictures. A stand-in application unit draws the widgets over the
// application's styles and reports their values once a frame.
#include <math.h>

#include <sstream>

#include "reference_image.h"
#include "xvfb_fixture.h"

#define PROGRAM_TITLE "ZR5 Control | Orvik Audio"

namespace
{
// The slider's range and limits and its step, as the stand-in sets them.
const int kLevelMin = 0, kLevelMax = 127, kLevelLow = 10, kLevelHigh = 115, kLevelStep = 5;
const int kLevelStart = 20, kLevelDefault = 43;
const int kFaderStart = 64;

struct ProbeFrame
{
    std::string line;
    bool has(const std::string& part) const { return line.find(part) != std::string::npos; }
    // The numbers after a name: "mouse 10 20" gives {10, 20}.
    std::vector<int> numbers(const std::string& name, int count) const
    {
        std::vector<int> out;
        size_t at = line.find(" " + name + " ");
        if (at == std::string::npos) return out;
        std::istringstream in(line.substr(at + name.size() + 2));
        for (int i = 0; i < count; ++i)
        {
            long v;
            if (!(in >> v)) break;
            out.push_back((int)v);
        }
        return out;
    }
    int number(const std::string& name) const
    {
        std::vector<int> n = numbers(name, 1);
        return n.empty() ? -1 : n[0];
    }
    std::string word(const std::string& name) const
    {
        size_t at = line.find(" " + name + " ");
        if (at == std::string::npos) return "";
        std::istringstream in(line.substr(at + name.size() + 2));
        std::string w;
        in >> w;
        return w;
    }
};

// A slider's travel: the thumb's centre at min (x0 or, vertical, the bottom
// row) and at max.
struct Travel
{
    int x0, y0, end; // end: x at max, or for the vertical slider y at min
};
} // namespace

struct ControlsWindowTest : XvfbSuite
{
    xvfb::Child program;
    std::string probeOut;
    Window window = 0;
    static inline int homes = 0;

    void SetUp() override
    {
        XvfbSuite::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        TEST_NEED_PROGRAM("xdotool");
        TEST_NEED_PROGRAM("xwd");
        // The program's home and the stand-in's report beside the program
        // rather than in /tmp, where other runs on a shared machine clean up.
        std::string home = program_path();
        home = home.substr(0, home.rfind('/') + 1) + "window_controls_" + std::to_string(getpid()) + "_" +
               std::to_string(++homes);
        system(("rm -rf '" + dataHome + "' '" + home + "'").c_str());
        dataHome = home;
        ASSERT_EQ(mkdir(dataHome.c_str(), 0700), 0) << dataHome;
        probeOut = dataHome + "/probe.txt";
        std::vector<std::string> env = program_environment();
        env.push_back("ZR5_PROBE_OUT=" + probeOut);
        env.push_back("ZR5_PROBE_SCENE=controls");
        const char* probeDir = getenv("ZR5_PROBE_DIR");
        ASSERT_NE(probeDir, nullptr);
        env.push_back(std::string("LD_LIBRARY_PATH=") + probeDir);
        ASSERT_TRUE(program.start(program_path(), env));
        window = xvfb::wait_for_window(display, PROGRAM_TITLE, PROGRAM_WAIT_MS);
        ASSERT_NE(window, 0u) << program.output();
        ASSERT_TRUE(wait_for([](const ProbeFrame& f) { return f.has(" level "); })) << program.output();
        ProbeFrame first = last();
        ASSERT_EQ(first.number("level"), kLevelStart) << first.line;
        ASSERT_EQ(first.number("fader"), kFaderStart) << first.line;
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

    std::vector<ProbeFrame> frames() const
    {
        std::vector<ProbeFrame> result;
        std::ifstream file(probeOut);
        std::string line;
        // A line still being written has no "left" yet.
        while (std::getline(file, line))
            if (line.rfind("frame ", 0) == 0 && line.find(" left ") != std::string::npos) result.push_back({line});
        return result;
    }
    ProbeFrame last() const
    {
        std::vector<ProbeFrame> all = frames();
        return all.empty() ? ProbeFrame{} : all.back();
    }
    template <typename F> bool wait_for(F predicate, int timeoutMs = PROGRAM_WAIT_MS)
    {
        for (int waited = 0; waited <= timeoutMs; waited += 20)
        {
            std::vector<ProbeFrame> all = frames();
            if (!all.empty() && predicate(all.back())) return true;
            xvfb::nap_ms(20);
        }
        return false;
    }
    // Until the program drew `count` more frames: what it described last is
    // then on the window, and an event sent before is seen.
    bool wait_frames(size_t count, int timeoutMs = PROGRAM_WAIT_MS)
    {
        size_t target = frames().size() + count;
        for (int waited = 0; waited <= timeoutMs; waited += 20)
        {
            if (frames().size() >= target) return true;
            xvfb::nap_ms(20);
        }
        return false;
    }

    void xdotool(const std::string& args)
    {
        ASSERT_EQ(system((test_tool_shell(server->name) + "xdotool " + args).c_str()), 0) << args;
    }
    // Moves the pointer and waits for a frame that saw it there: a press
    // counts only on what the frame before it hovered.
    void move_to(int x, int y)
    {
        xdotool("mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " + std::to_string(y));
        std::vector<int> want = {x, y};
        EXPECT_TRUE(wait_for([&](const ProbeFrame& f) { return f.numbers("mouse", 2) == want; })) << last().line;
    }
    void move_to(const std::vector<int>& p)
    {
        ASSERT_EQ(p.size(), 2u) << last().line;
        move_to(p[0], p[1]);
    }
    int level() { return last().number("level"); }
    int fader() { return last().number("fader"); }
    bool wait_level(int want)
    {
        return wait_for([&](const ProbeFrame& f) { return f.number("level") == want; });
    }
    // Waits for a value within one of `want` (the pointer's whole pixels
    // against the track's fractional ones); the value, or -1.
    int wait_level_near(int want)
    {
        bool seen = wait_for([&](const ProbeFrame& f) { return abs(f.number("level") - want) <= 1; });
        return seen ? level() : -1;
    }

    Travel travel(const char* name)
    {
        std::vector<int> t = last().numbers(name, 3);
        EXPECT_EQ(t.size(), 3u) << last().line;
        return t.size() == 3 ? Travel{t[0], t[1], t[2]} : Travel{0, 0, 0};
    }
    // The pointer's x for a value of the horizontal slider, the nearest pixel.
    int level_x(int value)
    {
        Travel t = travel("levelTravel");
        return (int)lround(t.x0 + (double)(value - kLevelMin) / (kLevelMax - kLevelMin) * (t.end - t.x0));
    }
    // The value a press at window column x gives, before the limits.
    static int value_at(const Travel& t, double x)
    {
        return (int)lround((double)(kLevelMax - kLevelMin) * (x - t.x0) / (t.end - t.x0));
    }

    // The window's picture after the pointer left every control and the
    // hover and focus fades ended: two pictures, frames apart, agree.
    xwd::Shot still_shot()
    {
        move_to(2, 2);
        EXPECT_TRUE(wait_frames(2));
        xwd::Shot shot = xwd::grab(server->name, window);
        for (int pictures = 0; pictures < 200; ++pictures)
        {
            EXPECT_TRUE(wait_frames(2));
            xwd::Shot again = xwd::grab(server->name, window);
            if (again.width && again.rgb == shot.rgb) return shot;
            shot = again;
        }
        ADD_FAILURE() << "the window does not stop changing";
        return shot;
    }
    void expect_region(const char* reference, const xwd::Shot& shot, const char* regionName)
    {
        std::vector<int> r = last().numbers(regionName, 4);
        ASSERT_EQ(r.size(), 4u) << last().line;
        const char* fixtures = getenv("ZR5_FIXTURES");
        ASSERT_NE(fixtures, nullptr);
        refimg::Match m = refimg::match(std::string(fixtures) + "/orui/" + reference, shot, (u32)r[0], (u32)r[1],
                                        (u32)r[2], (u32)r[3]);
        EXPECT_TRUE(m.within(20)) << reference << ": " << m.note;
    }
};

// Mouse down on the thumb, moves, mouse up: the value follows the pointer
// along the track and stops at the limits past both ends; the vertical
// slider has its max at the top.
TEST_F(ControlsWindowTest, DragOfTheThumbFollowsThePointerWithinTheLimits)
{
    Travel t = travel("levelTravel");
    move_to(level_x(kLevelStart), t.y0);
    xdotool("mousedown 1");
    ASSERT_TRUE(wait_for([](const ProbeFrame& f) { return f.number("left") == 1; }));
    for (int x : {level_x(40), level_x(64)}) move_to(x, t.y0 + 3); // off the track's line, still dragging
    EXPECT_GE(wait_level_near(value_at(t, level_x(64))), 0) << last().line;
    move_to(t.end + 40, t.y0);
    EXPECT_TRUE(wait_level(kLevelHigh)) << last().line;
    move_to(t.x0 - 40, t.y0 - 20);
    EXPECT_TRUE(wait_level(kLevelLow)) << last().line;
    xdotool("mouseup 1");
    ASSERT_TRUE(wait_for([](const ProbeFrame& f) { return f.number("left") == 0; }));
    move_to(level_x(90), t.y0); // no button: no drag
    ASSERT_TRUE(wait_frames(3));
    EXPECT_EQ(level(), kLevelLow) << last().line;

    Travel v = travel("faderTravel");
    int y = (int)lround(v.end + (double)kFaderStart / 127.0 * (v.y0 - v.end));
    move_to(v.x0, y);
    xdotool("mousedown 1");
    ASSERT_TRUE(wait_for([](const ProbeFrame& f) { return f.number("left") == 1; }));
    move_to(v.x0, v.y0 - 20);
    EXPECT_TRUE(wait_for([](const ProbeFrame& f) { return f.number("fader") == 127; })) << last().line;
    move_to(v.x0 + 10, v.end + 20);
    EXPECT_TRUE(wait_for([](const ProbeFrame& f) { return f.number("fader") == 0; })) << last().line;
    xdotool("mouseup 1");
    EXPECT_EQ(level(), kLevelLow) << last().line;
}

// A double click sets the default: the first click jumps the value to the
// pointer, the second sets 43, and no drag follows.
TEST_F(ControlsWindowTest, DoubleClickSetsTheDefault)
{
    Travel t = travel("levelTravel");
    int x = level_x(90);
    move_to(x, t.y0);
    xdotool("click 1");
    ASSERT_GE(wait_level_near(value_at(t, x)), 0) << last().line;
    ASSERT_TRUE(wait_frames(2));
    xdotool("click --repeat 2 --delay 120 1");
    EXPECT_TRUE(wait_level(kLevelDefault)) << last().line;
    ASSERT_TRUE(wait_frames(3));
    move_to(level_x(100), t.y0);
    ASSERT_TRUE(wait_frames(3));
    EXPECT_EQ(level(), kLevelDefault) << last().line;
}

// The wheel steps the slider only after a press on it, by its step per
// notch: up (button 4) adds, down (button 5) takes away, up to the limit.
TEST_F(ControlsWindowTest, WheelStepsAfterAClick)
{
    Travel t = travel("levelTravel");
    int x = level_x(60);
    move_to(x, t.y0);
    xdotool("click 4");
    ASSERT_TRUE(wait_frames(4));
    EXPECT_EQ(level(), kLevelStart) << "a wheel before any press: " << last().line;

    xdotool("click 1");
    int v = wait_level_near(value_at(t, x));
    ASSERT_GE(v, 0) << last().line;
    for (int i = 1; i <= 3; ++i)
    {
        xdotool("click 4");
        EXPECT_TRUE(wait_level(v + i * kLevelStep)) << last().line;
    }
    xdotool("click 5");
    EXPECT_TRUE(wait_level(v + 2 * kLevelStep)) << last().line;
    xdotool("click --repeat 12 --delay 30 4");
    EXPECT_TRUE(wait_level(kLevelHigh)) << last().line;
}

// A held step button acts on the press, again once 300 ms passed and then
// every 100 ms of the toolkit's clock, once a frame at most. Over a hold of
// about 1 s the count lies between what the longest frame of the hold
// allows and what the clock allows.
TEST_F(ControlsWindowTest, HeldStepButtonRepeats)
{
    move_to(last().numbers("plus", 2));
    xdotool("mousedown 1");
    ASSERT_TRUE(wait_for([](const ProbeFrame& f) { return f.number("left") == 1; }));
    xvfb::nap_ms(1000);
    xdotool("mouseup 1");
    ASSERT_TRUE(wait_for([](const ProbeFrame& f) { return f.number("left") == 0; }));
    ASSERT_TRUE(wait_frames(2));

    // The hold by the toolkit's clock: the frames that saw the button down.
    std::vector<ProbeFrame> all = frames();
    int downAt = -1, upAt = -1, longestFrame = 0, previousMs = -1;
    for (const ProbeFrame& f : all)
    {
        int ms = f.number("ms");
        if (downAt < 0 && f.number("left") == 1) downAt = ms;
        if (downAt >= 0 && upAt < 0)
        {
            if (previousMs >= 0) longestFrame = std::max(longestFrame, ms - previousMs);
            if (f.number("left") == 0) upAt = ms;
        }
        previousMs = ms;
    }
    ASSERT_GE(downAt, 0);
    ASSERT_GT(upAt, downAt);
    int held = upAt - downAt;
    EXPECT_GE(held, 900);
    int steps = (level() - kLevelStart) / kLevelStep;
    EXPECT_EQ((level() - kLevelStart) % kLevelStep, 0) << last().line;
    // Each repeat comes in the first frame after its time, so at most one
    // frame late.
    int fewest = 1 + std::max(0, (held - 300 - longestFrame) / (100 + longestFrame));
    int most = 1 + (held - 300) / 100 + 1;
    EXPECT_GE(steps, fewest) << "held " << held << " ms, longest frame " << longestFrame << " ms";
    EXPECT_LE(steps, most) << "held " << held << " ms";
    ASSERT_TRUE(wait_frames(5));
    EXPECT_EQ((level() - kLevelStart) / kLevelStep, steps) << "no repeat after the release";
}

// Clicks on the headers in turn: each opens its section and closes the one
// open before; a click on the open header closes it.
TEST_F(ControlsWindowTest, AccordionHeadersOpenOneSectionAtATime)
{
    const struct
    {
        const char* header;
        const char* open;
    } steps[] = {{"First", "100"}, {"Third", "001"}, {"Second", "010"}, {"Second", "000"}, {"First", "100"}};
    for (const auto& step : steps)
    {
        move_to(last().numbers(step.header, 2));
        if (HasFatalFailure()) return;
        xdotool("click 1");
        ASSERT_TRUE(wait_for([&](const ProbeFrame& f) { return f.word("tree") == step.open; }))
            << step.header << ": " << last().line;
    }
    ASSERT_TRUE(wait_frames(3));
    EXPECT_EQ(last().word("tree"), "100") << last().line;
}

// The slider's track with its limited part, the two groups and the
// accordion with its second section open, against their references.
TEST_F(ControlsWindowTest, LimitedTrackAndGroupsLookAsStored)
{
    xwd::Shot shot = still_shot();
    ASSERT_GT(shot.width, 0u);
    expect_region("slider_limited.png", shot, "levelBox");
    expect_region("groups.png", shot, "groupBox");
}

TEST_F(ControlsWindowTest, OpenAccordionLooksAsStored)
{
    move_to(last().numbers("Second", 2));
    xdotool("click 1");
    ASSERT_TRUE(wait_for([](const ProbeFrame& f) { return f.word("tree") == "010"; })) << last().line;
    xwd::Shot shot = still_shot();
    ASSERT_GT(shot.width, 0u);
    expect_region("accordion_open.png", shot, "treeBox");
}
