// The real program's start-up sweep of the temporaries that a run killed in
// the middle of a replace left in its user data directory.
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "xvfb_fixture.h"

#define PROGRAM_TITLE "ZR5 Control | Orvik Audio"

struct StartUpSweep : XvfbSuite
{
};

TEST_F(StartUpSweep, TheProgramRemovesTheStaleTemporariesOfAKilledRunAtStartUp)
{
    // What a run killed between a temporary's creation and its rename left,
    // beside files that are not the program's temporaries.
    std::string own = dataHome + "/orvik-audio/zr5-control";
    ASSERT_EQ(system(("mkdir -p '" + own + "'").c_str()), 0);
    const char* stale[] = {".remote_data.zr5tmp-Ab12Cd", ".studio.zr5.zr5tmp-x9Y8z7"};
    // Look-alikes of the user's own: hidden names with a dot and six letters
    // or digits behind, as a temporary once was named, are files a person
    // makes too.
    const char* others[] = {".remote_data.kept", "notes.txt",          ".bashrc.Ab12Cd",     ".notes.zr5.backup",
                            ".remote_data.before", ".remote_data.Ab12Cd", ".studio.zr5.x9Y8z7", ".zr5tmp-Ab12Cd"};
    for (const char* name : stale) std::ofstream(own + "/" + name) << "partial";
    for (const char* name : others) std::ofstream(own + "/" + name) << "the user's";
    std::vector<std::string> env = program_environment();
    xvfb::Child program;
    ASSERT_TRUE(program.start(program_path(), env));
    Window window = xvfb::wait_for_window(display, PROGRAM_TITLE, 60000);
    ASSERT_NE(window, 0u) << program.output();
    struct stat info;
    for (const char* name : stale) EXPECT_NE(stat((own + "/" + name).c_str(), &info), 0) << name;
    for (const char* name : others) EXPECT_EQ(stat((own + "/" + name).c_str(), &info), 0) << name;
    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(30000), 0) << program.output();
}

// Another user made the data directory first, open to all (0777), and laid
// links there: the settings file to a file of the user's, dangling links
// under the log names of the coming minutes, and a backup of theirs. The
// program starts, says once on screen that the directory is not safe and
// why, and nothing of it is written: not through the links, not into their
// files, and no file appears where a link points.
TEST_F(StartUpSweep, ADataDirectoryAnotherUserMadeIsNotWrittenAndTheUserIsTold)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make the directory and its links as another user";
    std::string parent = dataHome + "/orvik-audio", own = parent + "/zr5-control";
    ASSERT_EQ(mkdir(parent.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(own.c_str(), 0777), 0);
    ASSERT_EQ(chmod(parent.c_str(), 0777), 0);
    ASSERT_EQ(chmod(own.c_str(), 0777), 0);
    std::string victim = dataHome + "/victim";
    std::ofstream(victim) << "the victim's bytes";
    auto plant = [&](const std::string& name, const std::string& to) {
        ASSERT_EQ(symlink(to.c_str(), (own + "/" + name).c_str()), 0);
        ASSERT_EQ(lchown((own + "/" + name).c_str(), 65534, 65534), 0);
    };
    plant("remote_data", victim);
    // Every log name of the next three minutes.
    time_t now = time(nullptr);
    unsigned planted = 0;
    for (time_t t = now; t < now + 180; ++t)
    {
        tm local = {};
        localtime_r(&t, &local);
        char name[64];
        strftime(name, sizeof(name), "log_%Y-%m-%d_%H-%M-%S.txt", &local);
        plant(name, dataHome + "/made" + std::to_string(planted++));
    }
    std::ofstream(own + "/remote_data.bak") << "their backup";
    ASSERT_EQ(chown((own + "/remote_data.bak").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((own + "/remote_data.bak").c_str(), 0666), 0);
    for (const std::string& dir : {own, parent})
        ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);

    xvfb::Child program;
    ASSERT_TRUE(program.start(program_path(), program_environment()));
    Window box = xvfb::wait_for_window(display, "Orvik Audio | Warning", 60000);
    ASSERT_NE(box, 0u) << program.output();
    Window window = xvfb::wait_for_window(display, PROGRAM_TITLE, 60000);
    EXPECT_NE(window, 0u) << program.output();
    xvfb::send_delete_window(display, box);
    for (int waited = 0; waited < 10000 && xvfb::find_window(display, DefaultRootWindow(display), "Orvik Audio | Warning");
         waited += 50)
        xvfb::nap_ms(50);
    if (window) xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(30000), 0) << program.output();
    std::string output = program.output();
    EXPECT_NE(output.find("The user data directory " + own + " is not safe to store in (" + parent +
                          ": it belongs to another user)"),
              std::string::npos)
        << output;

    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "the victim's bytes");
    struct stat info;
    for (unsigned i = 0; i < planted; ++i)
        EXPECT_NE(lstat((dataHome + "/made" + std::to_string(i)).c_str(), &info), 0) << i;
    ASSERT_EQ(lstat((own + "/remote_data.bak").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    std::ifstream bak(own + "/remote_data.bak");
    std::string backup((std::istreambuf_iterator<char>(bak)), std::istreambuf_iterator<char>());
    EXPECT_EQ(backup, "their backup");
    // Nothing new in the directory: no log file, no socket, no temporary.
    unsigned entries = 0;
    if (DIR* d = opendir(own.c_str()))
    {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) ++entries;
        closedir(d);
    }
    EXPECT_EQ(entries, planted + 2);
}
