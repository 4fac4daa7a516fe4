// test_process_window.cpp: the real zenity on an Xvfb display of its own,
// driven with xdotool as a user would: a path typed and confirmed, and a
// dialog cancelled.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "linux_log.h"
#include "linux_process.h"
#include "orvik_strings.h"
#include "test_support.h"
#include "xvfb_fixture.h"

namespace
{

OA_String str(const std::string& s) { return OA_String{(u32)s.size(), (u8*)s.c_str()}; }

struct ZenityWindow : ::testing::Test
{
    static xvfb::Server* server;
    std::string dir;
    OA_MemoryArena arena = {};
    std::atomic<bool> dialogDone{false};
    std::atomic<bool> windowSeen{false};

    static void SetUpTestSuite()
    {
        if (!test_have_program("Xvfb")) return;
        server = xvfb::start_suite_server();
        // A key code of its own for the one character of the typed path
        // that the server's keymap lacks: otherwise xdotool lends it a spare
        // code for a moment, and GTK on a busy machine may look too late.
        if (server && test_want_program("xmodmap"))
        {
            std::string command = test_tool_shell(server->name) + "xmodmap -e 'keycode 250 = eacute' >/dev/null 2>&1";
            if (system(command.c_str()) != 0) ADD_FAILURE() << command;
        }
    }
    static void TearDownTestSuite() { xvfb::stop_suite_server(server); }

    void SetUp() override
    {
        TEST_NEED_PROGRAM("Xvfb");
        ASSERT_NE(server, nullptr) << "Xvfb did not start";
        TEST_NEED_PROGRAM("zenity");
        TEST_NEED_PROGRAM("xdotool");
        setenv("DISPLAY", server->name.c_str(), 1);
        // Quiet and self-contained GTK: no accessibility bus, no dconf.
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        char pattern[] = "/tmp/zr5_zenity_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        char resolved[PATH_MAX];
        ASSERT_NE(realpath(pattern, resolved), nullptr);
        dir = resolved;
    }

    void TearDown() override
    {
        if (!dir.empty())
        {
            EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
        }
        free_arena(&arena);
    }

    static int xdotool(const std::string& arguments)
    {
        return system((test_tool_shell(server->name) + "xdotool " + arguments + " >/dev/null 2>&1").c_str());
    }

    // Waits for the dialog's window, focuses it and plays the keys, again
    // every few seconds while the dialog goes on (the first keys may come
    // before the window takes them); should the dialog not end after all,
    // the display goes away, which ends zenity.
    std::thread drive(const char* title, const std::vector<std::string>& keys)
    {
        return std::thread([this, title, keys] {
            std::string search = std::string("search --sync --onlyvisible --name '^") + title + "$' ";
            windowSeen = xdotool(search + "windowfocus --sync") == 0;
            for (int attempt = 0; attempt < 20 && windowSeen && !dialogDone; ++attempt)
            {
                xvfb::nap_ms(500);
                // Keys in commands of their own: chained after a search they
                // would go to the window as synthetic events, which GTK
                // ignores, and `type` takes the rest of a chain as its text.
                xdotool(search + "windowfocus --sync");
                for (const std::string& command : keys)
                {
                    xdotool(command);
                    xvfb::nap_ms(300);
                }
                for (int waited = 0; waited < 3000 && !dialogDone; waited += 50) xvfb::nap_ms(50);
            }
            if (!dialogDone) server->stop();
        });
    }
};
xvfb::Server* ZenityWindow::server = nullptr;

TEST_F(ZenityWindow, ATypedPathIsTheChoice)
{
    const std::string name = "chosen file \xc3\xa9.zr5";
    FILE* file = fopen((dir + "/" + name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fclose(file);
    const std::string path = dir + "/" + name;

    std::thread driver = drive("Orvik Audio File Selection",
                               {"key ctrl+l", "key ctrl+a", "type --delay 10 '" + path + "'", "key Return"});
    PlatformFileDir* out = nullptr;
    PlatformFileDialogResult result = linux_zenity_file_dialog_open(&arena, OA_STR("zr5"), str(dir), &out);
    dialogDone = true;
    driver.join();
    EXPECT_TRUE(windowSeen);
    ASSERT_EQ(result, PlatformFileDialogResult_Selected);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string((const char*)out->name.data, out->name.size), path);
    EXPECT_EQ(out->kind, (u32)PlatformFileDirKind_File);
}

TEST_F(ZenityWindow, EscapeCancels)
{
    std::thread driver = drive("Orvik Audio File Selection", {"key Escape"});
    PlatformFileDir* out = nullptr;
    PlatformFileDialogResult result = linux_zenity_file_dialog_save(&arena, OA_STR("zr5"), str(dir), &out);
    dialogDone = true;
    driver.join();
    EXPECT_TRUE(windowSeen);
    EXPECT_EQ(result, PlatformFileDialogResult_Cancelled);
    EXPECT_EQ(out, nullptr);
}

} // namespace
