// The text boxes in the program's real window: xdotool types through the
// input method and taps keys as the X server delivers them, xclip trades the
// clipboard with the program, and a stand-in application reports the boxes'
// texts and focus every frame.
#include <stdio.h>

#include <sstream>

#include "xvfb_fixture.h"

#define PROGRAM_TITLE "ZR5 Control | Orvik Audio"

namespace
{
std::string from_hex(const std::string& hex)
{
    if (hex == "-") return "";
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return out;
}

struct BoxFrame
{
    std::string line;
    std::string word_after(const std::string& name) const
    {
        size_t at = line.find(" " + name + " ");
        if (at == std::string::npos) return "";
        std::istringstream in(line.substr(at + name.size() + 2));
        std::string word;
        in >> word;
        return word;
    }
    std::string single() const { return from_hex(word_after("stext")); }
    std::string multi() const { return from_hex(word_after("mtext")); }
    std::string focus() const { return word_after("focus"); }
    std::string point(const std::string& name) const
    {
        size_t at = line.find(" " + name + " ");
        if (at == std::string::npos) return "";
        std::istringstream in(line.substr(at + name.size() + 2));
        int x = 0, y = 0;
        in >> x >> y;
        return std::to_string(x) + " " + std::to_string(y);
    }
};
} // namespace

struct TextBoxWindowTest : XvfbSuite
{
    xvfb::Child program;
    std::string probeOut;
    Window window = 0;

    void SetUp() override
    {
        XvfbSuite::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        TEST_NEED_PROGRAM("xdotool");
        TEST_NEED_PROGRAM("xclip");
        probeOut = dataHome + "/probe.txt";
        std::vector<std::string> env = program_environment();
        env.push_back("ZR5_PROBE_OUT=" + probeOut);
        const char* probeDir = getenv("ZR5_PROBE_DIR");
        ASSERT_NE(probeDir, nullptr);
        env.push_back(std::string("LD_LIBRARY_PATH=") + probeDir);
        ASSERT_TRUE(program.start(program_path(), env));
        window = xvfb::wait_for_window(display, PROGRAM_TITLE, 10000);
        ASSERT_NE(window, 0u) << program.output();
        ASSERT_TRUE(wait_for([](const BoxFrame& f) { return !f.point("sbox").empty(); })) << program.output();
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

    BoxFrame last() const
    {
        std::ifstream file(probeOut);
        std::string line, frame;
        while (std::getline(file, line))
            if (line.rfind("frame ", 0) == 0) frame = line;
        return BoxFrame{frame};
    }

    template <typename F> bool wait_for(F predicate, int timeoutMs = 5000)
    {
        for (int waited = 0; waited <= timeoutMs; waited += 20)
        {
            if (predicate(last())) return true;
            xvfb::nap_ms(20);
        }
        return false;
    }

    int shell(const std::string& command) { return system(("DISPLAY=" + server->name + " " + command).c_str()); }
    std::string capture(const std::string& command)
    {
        std::string out;
        FILE* pipe = popen(("DISPLAY=" + server->name + " " + command).c_str(), "r");
        if (!pipe) return out;
        char buffer[256];
        size_t got;
        while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, got);
        pclose(pipe);
        return out;
    }
    void xdotool(const std::string& args) { ASSERT_EQ(shell("xdotool " + args), 0) << args; }
    void click_on(const std::string& point)
    {
        xdotool("mousemove --window " + std::to_string(window) + " " + point);
        xvfb::nap_ms(400); // the hover root is found in the frame before the press
        xdotool("click 1");
    }
};

TEST_F(TextBoxWindowTest, TypingKeysClipboardAndEnter)
{
    click_on(last().point("sbox"));
    ASSERT_TRUE(wait_for([](const BoxFrame& f) { return f.focus() == "single"; })) << last().line;

    xdotool("type --delay 150 '\xC3\xA9\xC3\x9F'"); // é ß through the input method
    EXPECT_TRUE(wait_for([](const BoxFrame& f) { return f.single() == "\xC3\xA9\xC3\x9F"; })) << last().line;
    xdotool("key --delay 100 BackSpace");
    EXPECT_TRUE(wait_for([](const BoxFrame& f) { return f.single() == "\xC3\xA9"; })) << last().line;
    xdotool("key --delay 100 Home");
    xdotool("type --delay 150 'a'");
    xdotool("key --delay 100 End");
    xdotool("type --delay 150 'z'");
    EXPECT_TRUE(wait_for([](const BoxFrame& f) { return f.single() == "a\xC3\xA9z"; })) << last().line;

    xdotool("key --delay 100 ctrl+a");
    xdotool("key --delay 100 ctrl+c");
    xvfb::nap_ms(300);
    EXPECT_EQ(capture("timeout 5 xclip -selection clipboard -o -t UTF8_STRING"), "a\xC3\xA9z");

    // CR LF text from another client into the multi-line box.
    ASSERT_EQ(system(("printf 'a\\r\\nb' | DISPLAY=" + server->name + " xclip -selection clipboard -i").c_str()), 0);
    click_on(last().point("mbox"));
    ASSERT_TRUE(wait_for([](const BoxFrame& f) { return f.focus() == "multi"; })) << last().line;
    xdotool("key --delay 100 ctrl+v");
    EXPECT_TRUE(wait_for([](const BoxFrame& f) { return f.multi() == "a\nb"; })) << last().line;

    // Enter ends the single-line box's focus.
    click_on(last().point("sbox"));
    ASSERT_TRUE(wait_for([](const BoxFrame& f) { return f.focus() == "single"; })) << last().line;
    xdotool("key --delay 100 Return");
    EXPECT_TRUE(wait_for([](const BoxFrame& f) { return f.focus() == "none"; })) << last().line;
    EXPECT_EQ(last().single(), "a\xC3\xA9z");
}
