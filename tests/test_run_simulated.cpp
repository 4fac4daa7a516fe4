// The trial run: `sh tools/run.sh --simulated 3` on an Xvfb display, reusing
// the test build, against the simulated ring behind the ALSA stand-in.
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dir_snapshot.h"
#include "program_window.h"
#include "xvfb_fixture.h"

namespace
{
#define PROGRAM_TITLE "ZR5 Control | Orvik Audio"

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text after "<label>: " on a line of the output; empty when not there.
std::string printed(const std::string& output, const std::string& label)
{
    size_t at = output.find("\n" + label + ": ");
    if (at == std::string::npos) at = output.rfind(label + ": ", 0) == 0 ? 0 : std::string::npos;
    else ++at;
    if (at == std::string::npos) return "";
    at += label.size() + 2;
    size_t end = output.find('\n', at);
    return output.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

} // namespace

// The trial is started by the run command, not by the suite: only its menu
// bar height and pictures are the suite's.
struct TrialRun : ProgramWindowSuite
{
};

TEST(TrialRunHelp, ListsTheSimulatedRingItsOptionsAndTheControlCommands)
{
    std::string command = "sh '" ZR5_RUN_SH "' --help";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char chunk[512];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), p)) > 0) text.append(chunk, got);
    EXPECT_EQ(pclose(p), 0);
    for (const char* part : {"--simulated [N]", "default 3", "--remote", "--old-firmware", "--sub", "--data-home",
                             "add N | remove N", "unplug | plug", "ZR5_BUILD_DIR"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

TEST_F(TrialRun, SyncsThreeSimulatedLoudspeakersSyncsAgainAfterAReplugAndLeavesTheUsersFilesAlone)
{
    // The user's own files, which the trial must not touch.
    std::string own = dataHome + "/orvik-audio/zr5-control";
    ASSERT_EQ(system(("mkdir -p '" + own + "'").c_str()), 0);
    {
        std::ofstream(own + "/remote_data", std::ios::binary) << "the user's own settings";
    }
    std::map<std::string, std::string> before;
    dir_snapshot(dataHome, "", &before);

    std::string tmp = xvfb::make_temp_dir();
    ASSERT_FALSE(tmp.empty());
    std::vector<std::string> env = drawing_environment();
    xvfb::set_variable(env, "ZR5_BUILD_DIR", ZR5_BUILD_DIR);
    xvfb::set_variable(env, "TMPDIR", tmp);
    xvfb::Child trial;
    ASSERT_TRUE(trial.start("/bin/sh", env, {ZR5_RUN_SH, "--simulated", "3"}));

    Window window = xvfb::wait_for_window(display, PROGRAM_TITLE, 60000);
    ASSERT_NE(window, 0u) << trial.output();
    std::string output = trial.output();
    std::string files = printed(output, "Program's files");
    std::string control = printed(output, "Control file");
    ASSERT_FALSE(files.empty()) << output;
    ASSERT_FALSE(control.empty()) << output;
    EXPECT_EQ(files.rfind(tmp + "/", 0), 0u) << files;
    EXPECT_NE(output.find("add N | remove N | unplug | plug"), std::string::npos) << output;

    // Synced: every loudspeaker of the ring heard from the program, and the
    // connection popup, which darkens the menu bar, is gone.
    std::string record = printed(output, "Ring record");
    auto reached = [&] {
        RingRecord r = ring_parse_record(read_all(record));
        if (!r.valid || r.speakers != 3 || r.speaker.size() != 3) return false;
        for (const RingRecordSpeaker& s : r.speaker)
            if (s["received"] == 0 || s["received"] == 0xFFFFFFFFu) return false;
        return true;
    };
    EXPECT_TRUE(xwd::wait_light_bar(server->name, window, (u32)bar, 60000, reached, true))
        << read_all(record) << "\n" << trial.output();
    EXPECT_TRUE(xvfb::find_window(display, DefaultRootWindow(display), PROGRAM_TITLE));

    // The interface pulled out and plugged in again through the control
    // file: the program finds the ring again and syncs it anew.
    std::string devices = control.substr(0, control.rfind('/')) + "/devices";
    std::string plugged = read_all(devices);
    RingRecord synced = ring_parse_record(read_all(record));
    auto command = [&](const std::string& line, u32 done) {
        std::ofstream(control, std::ios::app) << line << "\n";
        for (int waited = 0; waited < 10000; waited += 20)
        {
            RingRecord r = ring_parse_record(read_all(record));
            if (r.valid && r.commands >= done) return true;
            xvfb::nap_ms(20);
        }
        return false;
    };
    ASSERT_TRUE(command("unplug", 1));
    EXPECT_EQ(read_all(devices), "");
    // The program saw the interface go: its popup's overlay darkens the bar.
    bool lost = false;
    for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS; !lost && xwd::now_ms() < end;)
    {
        lost = xwd::brightest(xwd::grab(server->name, window), 0, (u32)bar) < 0x80;
        if (!lost) xvfb::nap_ms(50);
    }
    EXPECT_TRUE(lost) << "the unplugged interface is not missed";
    ASSERT_TRUE(command("plug", 2));
    EXPECT_EQ(read_all(devices), plugged);
    bool again = false;
    for (int waited = 0; waited < 30000 && !again; waited += 50)
    {
        RingRecord r = ring_parse_record(read_all(record));
        again = r.valid && r.speaker.size() == 3 && synced.speaker.size() == 3;
        for (size_t k = 0; again && k < 3; ++k) again = r.speaker[k]["received"] > synced.speaker[k]["received"];
        if (!again) xvfb::nap_ms(50);
    }
    EXPECT_TRUE(again) << read_all(record);

    xvfb::send_delete_window(display, window);
    EXPECT_EQ(trial.wait_exit(30000), 0) << trial.output();

    // The trial's own files went with it; the user's are as they were.
    struct stat info;
    EXPECT_NE(stat(control.c_str(), &info), 0) << control;
    EXPECT_NE(stat(files.c_str(), &info), 0) << files;
    std::map<std::string, std::string> after;
    dir_snapshot(dataHome, "", &after);
    EXPECT_EQ(after, before);
    system(("rm -rf '" + tmp + "'").c_str());
}

// File > Open in the trial shows the desktop's own dialog: the programs the
// program starts load the user's libraries, not the ALSA stand-in (which
// lacks what the desktop's sound libraries need, so that zenity did not
// start at all).
TEST_F(TrialRun, FileOpenShowsTheDesktopsOpenDialog)
{
    TEST_NEED_PROGRAM("zenity");
    std::string tmp = xvfb::make_temp_dir();
    ASSERT_FALSE(tmp.empty());
    std::vector<std::string> env = drawing_environment();
    xvfb::set_variable(env, "ZR5_BUILD_DIR", ZR5_BUILD_DIR);
    xvfb::set_variable(env, "TMPDIR", tmp);
    // Quiet and self-contained GTK: no accessibility bus, no dconf.
    xvfb::set_variable(env, "NO_AT_BRIDGE", "1");
    xvfb::set_variable(env, "GSETTINGS_BACKEND", "memory");
    xvfb::Child trial;
    ASSERT_TRUE(trial.start("/bin/sh", env, {ZR5_RUN_SH, "--simulated", "1"}));
    window = xvfb::wait_for_window(display, PROGRAM_TITLE, 60000);
    ASSERT_NE(window, 0u) << trial.output();
    std::string record = printed(trial.output(), "Ring record");
    ASSERT_FALSE(record.empty()) << trial.output();
    auto synced = [&] {
        RingRecord r = ring_parse_record(read_all(record));
        return r.valid && r.speaker.size() == 1 && r.speaker[0]["received"] != 0 &&
               r.speaker[0]["received"] != 0xFFFFFFFFu;
    };
    ASSERT_TRUE(xwd::wait_light_bar(server->name, window, (u32)bar, 60000, synced, true)) << trial.output();

    // Ctrl+O until the dialog's window shows (a key may fall into a frame
    // that has not seen the focus yet).
    Window dialog = 0;
    for (int attempt = 0; attempt < 5 && !dialog; ++attempt)
    {
        keys("ctrl", "o");
        dialog = xvfb::wait_for_window(display, "Orvik Audio File Selection", PROGRAM_WAIT_MS);
    }
    EXPECT_NE(dialog, 0u) << trial.output();

    // Closing the program's window ends the dialog and the program.
    xvfb::send_delete_window(display, window);
    EXPECT_EQ(trial.wait_exit(30000), 0) << trial.output();
    system(("rm -rf '" + tmp + "'").c_str());
}
