// The text boxes in the program's real window: xdotool types through the
// input method and taps keys as the X server delivers them, xclip trades the
// clipboard with the program, and a stand-in application reports the boxes'
// texts and focus every frame.
#include <stdio.h>
#include <stdlib.h>

#include <sstream>

#include "xvfb_fixture.h"
#include "x_keys_support.h"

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
        ASSERT_TRUE(xkeys::map_keysyms(display, {XK_eacute, XK_ssharp}));
        ASSERT_TRUE(program.start(program_path(), env));
        window = xvfb::wait_for_window(display, PROGRAM_TITLE, PROGRAM_WAIT_MS);
        ASSERT_NE(window, 0u) << program.output();
        ASSERT_TRUE(wait_for([](const BoxFrame& f) { return !f.point("sbox").empty(); })) << program.output();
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

    BoxFrame last() const
    {
        std::ifstream file(probeOut);
        std::string line, frame;
        while (std::getline(file, line))
            if (line.rfind("frame ", 0) == 0) frame = line;
        return BoxFrame{frame};
    }

    template <typename F> bool wait_for(F predicate, int timeoutMs = PROGRAM_WAIT_MS)
    {
        for (int waited = 0; waited <= timeoutMs; waited += 20)
        {
            if (predicate(last())) return true;
            xvfb::nap_ms(20);
        }
        return false;
    }

    int shell(const std::string& command) { return system((test_tool_shell(server->name) + command).c_str()); }
    std::string capture(const std::string& command)
    {
        std::string out;
        FILE* pipe = popen((test_tool_shell(server->name) + command).c_str(), "r");
        if (!pipe) return out;
        char buffer[256];
        size_t got;
        while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, got);
        pclose(pipe);
        return out;
    }
    void xdotool(const std::string& args) { ASSERT_EQ(shell("xdotool " + args), 0) << args; }
    // The pointer goes there and the press waits for a frame that saw it
    // there: a press counts only over the window the frame before it
    // hovered, and on a busy machine the program's first frame alone can
    // take seconds.
    void click_on(const std::string& point)
    {
        xdotool("mousemove --window " + std::to_string(window) + " " + point);
        EXPECT_TRUE(wait_for([&](const BoxFrame& f) { return f.point("mouse") == point; }, 20000)) << last().line;
        xdotool("click 1");
    }
    unsigned long long frame_number() const
    {
        std::string line = last().line;
        return line.size() > 6 ? std::strtoull(line.c_str() + 6, nullptr, 10) : 0;
    }
    // Until the program drew `count` more frames; generous for a loaded
    // machine.
    void wait_frames(unsigned long long count)
    {
        unsigned long long target = frame_number() + count;
        EXPECT_TRUE(wait_for([&](const BoxFrame&) { return frame_number() >= target; }, 20000)) << last().line;
    }
    // The program reads the modifiers once a frame and keys that come within
    // one frame count in the box's order, not in the order they were typed:
    // a frame between each of them.
    void key(const std::string& name)
    {
        xdotool("key " + name);
        wait_frames(2);
    }
    void chord(const std::string& modifiers, const std::string& name)
    {
        xdotool("keydown " + modifiers);
        wait_frames(2);
        key(name);
        xdotool("keyup " + modifiers);
        wait_frames(2);
    }
};

TEST_F(TextBoxWindowTest, TypingKeysClipboardAndEnter)
{
    click_on(last().point("sbox"));
    ASSERT_TRUE(wait_for([](const BoxFrame& f) { return f.focus() == "single"; })) << last().line;

    xdotool("type --delay 150 '\xC3\xA9\xC3\x9F'"); // é ß through the input method
    EXPECT_TRUE(wait_for([](const BoxFrame& f) { return f.single() == "\xC3\xA9\xC3\x9F"; })) << last().line;
    key("BackSpace");
    EXPECT_TRUE(wait_for([](const BoxFrame& f) { return f.single() == "\xC3\xA9"; })) << last().line;
    key("Home");
    xdotool("type --delay 150 'a'");
    EXPECT_TRUE(wait_for([](const BoxFrame& f) { return f.single() == "a\xC3\xA9"; })) << last().line;
    key("End");
    xdotool("type --delay 150 'z'");
    EXPECT_TRUE(wait_for([](const BoxFrame& f) { return f.single() == "a\xC3\xA9z"; })) << last().line;

    chord("ctrl", "a");
    chord("ctrl", "c");
    EXPECT_EQ(capture("timeout 5 xclip -selection clipboard -o -t UTF8_STRING"), "a\xC3\xA9z");

    // CR LF text from another client into the multi-line box.
    ASSERT_EQ(system((test_tool_shell(server->name) + "printf 'a\\r\\nb' | xclip -selection clipboard -i").c_str()), 0);
    click_on(last().point("mbox"));
    ASSERT_TRUE(wait_for([](const BoxFrame& f) { return f.focus() == "multi"; })) << last().line;
    chord("ctrl", "v");
    EXPECT_TRUE(wait_for([](const BoxFrame& f) { return f.multi() == "a\nb"; })) << last().line;

    // Enter ends the single-line box's focus.
    click_on(last().point("sbox"));
    ASSERT_TRUE(wait_for([](const BoxFrame& f) { return f.focus() == "single"; })) << last().line;
    key("Return");
    EXPECT_TRUE(wait_for([](const BoxFrame& f) { return f.focus() == "none"; })) << last().line;
    EXPECT_EQ(last().single(), "a\xC3\xA9z");
}
