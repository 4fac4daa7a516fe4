// The toolkit in the program's real window: xdotool clicks and drags land
// as the X server delivers them, a press and its release often inside one
// frame, and a stand-in application reports what the toolkit made of them.
#include <string.h>

#include <sstream>

#include "xvfb_fixture.h"

#define PROGRAM_TITLE "ZR5 Control | Orvik Audio"

namespace
{
struct ProbeFrame
{
    std::string line;
    bool has(const std::string& part) const { return line.find(part) != std::string::npos; }
    // The numbers after a name: "min 10 20" gives {10, 20}.
    std::vector<int> numbers(const std::string& name, int count) const
    {
        std::vector<int> out;
        size_t at = line.find(" " + name + " ");
        if (at == std::string::npos) return out;
        std::istringstream in(line.substr(at + name.size() + 2));
        for (int i = 0; i < count; ++i)
        {
            int v;
            if (!(in >> v)) break;
            out.push_back(v);
        }
        return out;
    }
};
} // namespace

struct OruiWindowTest : XvfbSuite
{
    xvfb::Child program;
    std::string probeOut;
    Window window = 0;

    void SetUp() override
    {
        XvfbSuite::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        TEST_NEED_PROGRAM("xdotool");
        probeOut = dataHome + "/probe.txt";
        std::vector<std::string> env = program_environment();
        env.push_back("ZR5_PROBE_OUT=" + probeOut);
        const char* probeDir = getenv("ZR5_PROBE_DIR");
        ASSERT_NE(probeDir, nullptr);
        env.push_back(std::string("LD_LIBRARY_PATH=") + probeDir);
        ASSERT_TRUE(program.start(program_path(), env));
        window = xvfb::wait_for_window(display, PROGRAM_TITLE, 10000);
        ASSERT_NE(window, 0u) << program.output();
        ASSERT_TRUE(wait_for([](const ProbeFrame& f) { return f.has(" button "); })) << program.output();
    }

    void TearDown() override
    {
        if (program.pid > 0 && window)
        {
            xvfb::send_delete_window(display, window);
            program.wait_exit(5000);
        }
        XvfbSuite::TearDown();
    }

    std::vector<ProbeFrame> frames() const
    {
        std::vector<ProbeFrame> result;
        std::ifstream file(probeOut);
        std::string line;
        while (std::getline(file, line))
            if (line.rfind("frame ", 0) == 0) result.push_back({line});
        return result;
    }

    ProbeFrame last() const
    {
        std::vector<ProbeFrame> all = frames();
        return all.empty() ? ProbeFrame{} : all.back();
    }

    template <typename F> bool wait_for(F predicate, int timeoutMs = 5000)
    {
        for (int waited = 0; waited <= timeoutMs; waited += 20)
        {
            std::vector<ProbeFrame> all = frames();
            if (!all.empty() && predicate(all.back())) return true;
            xvfb::nap_ms(20);
        }
        return false;
    }

    // Runs xdotool against the program's window (coordinates inside it).
    void xdotool(const std::string& args)
    {
        std::string command = "DISPLAY=" + server->name + " xdotool " + args;
        ASSERT_EQ(system(command.c_str()), 0) << args;
    }

    std::string at(const std::vector<int>& p) { return std::to_string(p[0]) + " " + std::to_string(p[1]); }
    std::string on_window() { return "mousemove --window " + std::to_string(window) + " "; }
};

TEST_F(OruiWindowTest, ClickOnTheCloseButtonClosesTheWindow)
{
    std::vector<int> close = last().numbers("close", 2);
    ASSERT_EQ(close.size(), 2u) << last().line;
    xdotool(on_window() + at(close));
    xvfb::nap_ms(400); // the hover root is found in the frame before the press
    xdotool("click 1");
    EXPECT_TRUE(wait_for([](const ProbeFrame& f) { return f.has(" open 0"); })) << last().line;
}

TEST_F(OruiWindowTest, DragOfTheTitleMovesTheWindow)
{
    std::vector<int> title = last().numbers("title", 2);
    std::vector<int> start = last().numbers("min", 2);
    ASSERT_EQ(title.size(), 2u) << last().line;
    xdotool(on_window() + at(title));
    xvfb::nap_ms(400);
    xdotool("mousedown 1");
    xvfb::nap_ms(400);
    for (int step = 1; step <= 4; ++step)
    {
        xdotool(on_window() + std::to_string(title[0] + 15 * step) + " " + std::to_string(title[1] + 10 * step));
        xvfb::nap_ms(300);
    }
    xdotool("mouseup 1");
    std::vector<int> expected = {start[0] + 60, start[1] + 40};
    EXPECT_TRUE(wait_for([&](const ProbeFrame& f) { return f.numbers("min", 2) == expected; })) << last().line;
}

TEST_F(OruiWindowTest, ClicksOnTheButtonAndTheCheckboxCountOnce)
{
    ProbeFrame first = last();
    xdotool(on_window() + at(first.numbers("button", 2)));
    xvfb::nap_ms(400);
    xdotool("click 1");
    EXPECT_TRUE(wait_for([](const ProbeFrame& f) { return f.has(" clicks 1 "); })) << last().line;
    xdotool(on_window() + at(first.numbers("check", 2)));
    xvfb::nap_ms(400);
    xdotool("click 1");
    EXPECT_TRUE(wait_for([](const ProbeFrame& f) { return f.has(" toggles 1 checked 1"); })) << last().line;
    xvfb::nap_ms(600);
    EXPECT_TRUE(last().has(" clicks 1 toggles 1 checked 1")) << last().line;
}
