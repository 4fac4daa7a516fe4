// The real program on Xvfb, attacked as another local user would: its data
// directory swapped after the start, a termination signal while a box
// waits for the user or while start-up waits, the single-instance lock held
// and its socket tried by another user, descriptors sent along a knock.
//
// A settings write is made to happen while a box is open: the stored scale
// of 1.25 is none the program offers, so its first frame sets 1 and stores
// it; the settings file is made immutable first, so that store fails and
// the program says so in a box. Once the file may be written again, the
// next store (the closing frame's) is the one the test looks at.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "direct_files.h"
#include "linux_files.h"
#include "linux_memory.h"
#include "knock_support.h"
#include "other_user.h"
#include "linux_orvik.h"
#include "xvfb_fixture.h"
#include "app.h"
#include "zr5_settings_file.h"

#define PROGRAM_TITLE "ZR5 Control | Orvik Audio"
#define BOX_TITLE "Orvik Audio | Warning"
// Running the program as a second account takes root and setpriv.
#define NEED_SECOND_ACCOUNT()                                                                      \
    do                                                                                             \
    {                                                                                              \
        if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as a second account"; \
        TEST_NEED_PROGRAM("setpriv");                                                              \
    } while (0)

namespace
{
OA_String path_text(const std::string& path) { return OA_String{(u32)path.size(), (u8*)path.c_str()}; }

// The platform's own file functions for the settings reader and writer,
// over the platform's own memory blocks.
struct PlatformFiles : DirectFiles
{
    PlatformFiles()
    {
        static bool blocks = (linux_memory_init(), true);
        (void)blocks;
        gBlockAllocator.allocate = linux_memory_allocate;
        gBlockAllocator.deallocate = linux_memory_deallocate;
    }
};

bool write_settings_with_scale(const std::string& path, f32 scale)
{
    PlatformFiles files;
    SettingsDataV4 settings = {};
    default_preset_data(&settings.preset);
    settings.preset.uiScale = scale;
    return store_settings_data(&settings, path_text(path));
}

// The stored scale, or -1 when the file does not load.
f32 stored_scale(const std::string& path)
{
    PlatformFiles files;
    SettingsDataV4 settings = {};
    default_preset_data(&settings.preset);
    OA_MemoryArena arena = {};
    bool loaded = load_settings_file(&settings, path_text(path), &arena);
    free_arena(&arena);
    return loaded ? settings.preset.uiScale : -1.0f;
}

bool set_immutable(const std::string& path, bool on)
{
    return system(("chattr " + std::string(on ? "+i '" : "-i '") + path + "' 2>/dev/null").c_str()) == 0;
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str()))
    {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The top-level windows (and their children) with the title.
std::vector<Window> windows_titled(Display* display, Window parent, const char* title)
{
    std::vector<Window> found;
    Window root, up, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i)
    {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name)
        {
            if (strcmp(name, title) == 0) found.push_back(children[i]);
            XFree(name);
        }
        std::vector<Window> below = windows_titled(display, children[i], title);
        found.insert(found.end(), below.begin(), below.end());
    }
    if (children) XFree(children);
    return found;
}

s64 now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (s64)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Runs `body` in a child process as the other user (nobody); true when it
// returned true.
bool as_other_user(const std::function<bool()>& body)
{
    pid_t child = fork();
    if (child == 0)
    {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
} // namespace

struct AttackWindowTest : XvfbSuite
{
    std::string userDir() const { return dataHome + "/orvik-audio/zr5-control"; }

    // The settings file to be stored over, immutable, in the data directory
    // under `base`; false (the test skips) where the file system or the
    // user cannot make it so.
    bool prepare_failing_store(const std::string& dir)
    {
        if (system(("mkdir -p '" + dir + "'").c_str()) != 0) return false;
        chmod(dir.c_str(), 0700);
        if (!write_settings_with_scale(dir + "/remote_data", 1.25f)) return false;
        return set_immutable(dir + "/remote_data", true);
    }

    // Starts the program over a settings file whose first store fails and
    // waits for the box that says so; the file may be written again after.
    Window start_with_failed_store(xvfb::Child& program, const std::vector<std::string>& env)
    {
        if (!program.start(program_path(), env)) return 0;
        Window box = xvfb::wait_for_window(display, BOX_TITLE, 60000);
        set_immutable(userDir() + "/remote_data", false);
        return box;
    }

    // The window with the title; 0 at once when the program ended (its
    // output says why) or when the time ran out.
    Window wait_for_window_of(xvfb::Child& program, const char* title, int timeoutMs)
    {
        for (s64 end = now_ms() + timeoutMs; now_ms() < end;)
        {
            if (Window w = xvfb::find_window(display, DefaultRootWindow(display), title)) return w;
            if (!program.running()) return 0;
            xvfb::nap_ms(20);
        }
        return 0;
    }

    // Starts the copy as the account (uid, gid) with setpriv.
    bool start_as(xvfb::Child& program, const OtherUsersProgram& copy, uid_t uid, gid_t gid,
                  const std::vector<std::string>& env)
    {
        std::string setpriv;
        for (const char* candidate : {"/usr/bin/setpriv", "/bin/setpriv"})
            if (access(candidate, X_OK) == 0 && setpriv.empty()) setpriv = candidate;
        if (setpriv.empty()) return false;
        std::vector<std::string> args = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                                         "--clear-groups", copy.program};
        return program.start(setpriv, env, args);
    }

    // The environment with XDG_DATA_HOME and HOME set as given.
    std::vector<std::string> environment_with(const std::string& xdg, const std::string& home) const
    {
        std::vector<std::string> env = program_environment();
        for (std::string& entry : env)
        {
            if (entry.rfind("XDG_DATA_HOME=", 0) == 0) entry = "XDG_DATA_HOME=" + xdg;
            if (entry.rfind("HOME=", 0) == 0) entry = "HOME=" + home;
        }
        return env;
    }

    // Closes the box (when there is one), then the program's window, and
    // returns the exit status.
    int close_box_and_window(xvfb::Child& program, Window box)
    {
        if (box) xvfb::send_delete_window(display, box);
        for (s64 end = now_ms() + 10000;
             now_ms() < end && xvfb::find_window(display, DefaultRootWindow(display), BOX_TITLE);)
            xvfb::nap_ms(50);
        Window window = xvfb::wait_for_window(display, PROGRAM_TITLE, PROGRAM_WAIT_MS);
        if (window) xvfb::send_delete_window(display, window);
        return program.wait_exit(30000);
    }
};

// SIGTERM (a logout) while a box waits for the user: the box closes within
// a second, the closing frame runs and stores the settings, and the process
// ends with status 0.
TEST_F(AttackWindowTest, ATerminateSignalClosesAnOpenBoxAndTheSettingsAreStored)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make the settings file immutable (chattr)";
    std::string settings = userDir() + "/remote_data";
    if (!prepare_failing_store(userDir())) GTEST_SKIP() << "the file system has no immutable files";
    xvfb::Child program;
    Window box = start_with_failed_store(program, program_environment());
    ASSERT_NE(box, 0u) << program.output();
    EXPECT_EQ(stored_scale(settings), 1.25f) << "the first store did not fail";

    // The box goes within a second; the closing frame that follows draws
    // and stores, which takes what the machine's load makes it take.
    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    s64 signalled = now_ms();
    while (now_ms() - signalled < 5000 && xvfb::find_window(display, DefaultRootWindow(display), BOX_TITLE))
        xvfb::nap_ms(10);
    s64 boxGone = now_ms() - signalled;
    int status = program.wait_exit(PROGRAM_WAIT_MS);
    s64 ended = now_ms() - signalled;
    EXPECT_LT(boxGone, 1000) << "ms from the signal until the box closed";
    EXPECT_EQ(status, 0) << program.output();
    EXPECT_EQ(stored_scale(settings), 1.0f) << program.output();
    RecordProperty("ms_to_box_closed", (int)boxGone);
    RecordProperty("ms_to_end", (int)ended);
    printf("signal to box closed: %lld ms, to the end: %lld ms\n", (long long)boxGone, (long long)ended);
}

// The data directory is swapped after the program checked it: moved aside,
// and in its place a tree whose zr5-control is a link to the user's
// Documents, which hold a file named as the settings. Whatever the program
// then writes lands in the directory it checked (held open) or nowhere:
// the victim's file is unchanged and nothing appears beside it. In the
// first row the other user swaps it in a parent she may write to (the
// program does not trust that directory, and stores nothing); in the
// second the directory was trusted and is swapped under it all the same.
TEST_F(AttackWindowTest, ADataDirectorySwappedAfterTheStartTakesNoWrite)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a second account and an immutable file";
    for (bool sharedParent : {true, false})
    {
        SCOPED_TRACE(sharedParent ? "swapped by the other user in her directory" : "a trusted directory swapped");
        system(("rm -rf '" + dataHome + "'/* ").c_str());
        // XDG_DATA_HOME=<shared>/victim: the victim's own 0700 directory in a
        // directory of the other user's.
        std::string shared = dataHome + "/share", xdg = shared + "/victim";
        std::string dir = xdg + "/orvik-audio/zr5-control", documents = dataHome + "/Documents";
        chmod(dataHome.c_str(), 0711); // the other user passes through to her directory
        ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(xdg.c_str(), 0700), 0);
        if (sharedParent)
        {
            ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(mkdir(documents.c_str(), 0700), 0);
        std::ofstream(documents + "/remote_data") << "the victim's own bytes";
        if (!prepare_failing_store(dir)) GTEST_SKIP() << "the file system has no immutable files";

        std::vector<std::string> env = program_environment();
        for (std::string& entry : env)
            if (entry.rfind("XDG_DATA_HOME=", 0) == 0) entry = "XDG_DATA_HOME=" + xdg;
        xvfb::Child program;
        ASSERT_TRUE(program.start(program_path(), env));
        Window box = xvfb::wait_for_window(display, BOX_TITLE, 60000);
        ASSERT_NE(box, 0u) << program.output();

        // The swap: the checked directory moved aside, a link in its place.
        std::string aside = shared + "/moved";
        auto swap = [&] {
            return rename(xdg.c_str(), aside.c_str()) == 0 && mkdir(xdg.c_str(), 0755) == 0 &&
                   mkdir((xdg + "/orvik-audio").c_str(), 0755) == 0 &&
                   symlink(documents.c_str(), (xdg + "/orvik-audio/zr5-control").c_str()) == 0;
        };
        if (sharedParent)
        {
            EXPECT_TRUE(as_other_user(swap));
        }
        else
        {
            EXPECT_TRUE(swap());
        }
        set_immutable(aside + "/orvik-audio/zr5-control/remote_data", false);

        // The box and the window closed: the closing frame stores.
        EXPECT_EQ(close_box_and_window(program, box), 0) << program.output();

        EXPECT_TRUE(file_text(documents + "/remote_data") == "the victim's own bytes") << "the victim's file changed";
        EXPECT_EQ(names_in(documents), std::vector<std::string>{"remote_data"}) << program.output();
        if (!sharedParent)
        {
            // The store went to the directory that was checked.
            EXPECT_EQ(stored_scale(aside + "/orvik-audio/zr5-control/remote_data"), 1.0f) << program.output();
        }
        else
        {
            EXPECT_NE(program.output().find("is not safe to store in (" + shared + ": it belongs to another user)"),
                      std::string::npos)
                << program.output();
        }
    }
}

// A second start while the first waits on a box (its window cannot come to
// the front): the second says so in a box of its own, where the user looks,
// and ends with status 1 once that is closed.
TEST_F(AttackWindowTest, ASecondStartWhoseKnockIsNotAnsweredSaysSoInABox)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make the settings file immutable (chattr)";
    if (!prepare_failing_store(userDir())) GTEST_SKIP() << "the file system has no immutable files";
    xvfb::Child first;
    Window box = start_with_failed_store(first, program_environment());
    ASSERT_NE(box, 0u) << first.output();

    xvfb::Child second;
    ASSERT_TRUE(second.start(program_path(), program_environment()));
    std::vector<Window> boxes;
    for (s64 end = now_ms() + 30000; now_ms() < end && second.running();)
    {
        boxes = windows_titled(display, DefaultRootWindow(display), BOX_TITLE);
        if (boxes.size() >= 2) break;
        xvfb::nap_ms(50);
    }
    ASSERT_EQ(boxes.size(), 2u) << second.output();
    for (Window w : boxes)
        if (w != box) xvfb::send_delete_window(display, w);
    EXPECT_EQ(second.wait_exit(PROGRAM_WAIT_MS), 1) << second.output();
    EXPECT_NE(second.output().find("Application already running"), std::string::npos) << second.output();
    EXPECT_TRUE(first.running());

    EXPECT_EQ(close_box_and_window(first, box), 0) << first.output();
}

// The shared primary group, as a second real account attacks it: the
// user's data directory and its parent are 0770 with the user's primary
// group, which another account (nobody) has too, and she binds her own
// socket under the program's name there. The program, run as the user,
// does not trust the directory (the box says which and why), does not take
// her socket for a running instance, and starts.
TEST_F(AttackWindowTest, ASharedGroupsSocketDoesNotStopTheStart)
{
    NEED_SECOND_ACCOUNT();
    const uid_t victim = 40123;
    const gid_t shared = 65534;
    OtherUsersProgram copy(program_path());
    ASSERT_EQ(copy.unreachable_for(victim, shared), "");
    std::string parent = dataHome + "/orvik-audio", dir = parent + "/zr5-control";
    ASSERT_EQ(mkdir(parent.c_str(), 0770), 0);
    ASSERT_EQ(mkdir(dir.c_str(), 0770), 0);
    for (const std::string& d : {dataHome, parent, dir}) ASSERT_EQ(chown(d.c_str(), victim, shared), 0);
    ASSERT_EQ(chmod(dataHome.c_str(), 0750), 0);
    ASSERT_EQ(chmod(parent.c_str(), 0770), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0770), 0);

    OtherUsersSocket hers(dir + "/zr5-control.socket");
    ASSERT_TRUE(hers.bound);

    xvfb::Child program;
    ASSERT_TRUE(start_as(program, copy, victim, shared, program_environment()));
    Window box = wait_for_window_of(program, BOX_TITLE, 60000);
    ASSERT_NE(box, 0u) << "no box (or the program ended):\n" << program.output();
    Window window = wait_for_window_of(program, PROGRAM_TITLE, 60000);
    EXPECT_NE(window, 0u) << program.output();
    EXPECT_EQ(close_box_and_window(program, box), 0) << program.output();
    std::string output = program.output();
    EXPECT_EQ(output.find("Application already running"), std::string::npos) << output;
    EXPECT_NE(output.find(parent + ": a group of other users may write to it"), std::string::npos) << output;
}

namespace
{
// Every file under the directory whose owner is the account.
std::vector<std::string> files_of(const std::string& dir, uid_t owner)
{
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str()))
    {
        while (dirent* e = readdir(d))
        {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            std::string path = dir + "/" + e->d_name;
            struct stat info;
            if (lstat(path.c_str(), &info) != 0) continue;
            if (info.st_uid == owner) found.push_back(path);
            if (S_ISDIR(info.st_mode))
            {
                std::vector<std::string> below = files_of(path, owner);
                found.insert(found.end(), below.begin(), below.end());
            }
        }
        closedir(d);
    }
    return found;
}
} // namespace

// XDG_DATA_HOME names a path in a shared sticky directory where another
// user (nobody) put a plain file first, and swaps her own tree, open to
// everyone, in its place while the program starts: early, late, or not
// before it has checked. Her tree holds a hard link to the user's start-up
// file under the settings' name (root made it for her, as a system without
// protected hard links lets anyone). Over every start the program stores
// nothing of the user's in her tree, leaves the user's file as it was, says
// in a box that the directory is not safe, and runs on.
TEST_F(AttackWindowTest, AFileInTheDataPathSwappedForAnotherUsersTreeTakesNoWrite)
{
    NEED_SECOND_ACCOUNT();
    const uid_t victim = 40123;
    OtherUsersProgram copy(program_path());
    ASSERT_EQ(copy.unreachable_for(victim, victim), "");
    ASSERT_EQ(chmod(dataHome.c_str(), 01777), 0); // root's and sticky, as /tmp
    std::string home = dataHome + "/home", bashrc = home + "/.bashrc", xdg = dataHome + "/vdata";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    std::ofstream(bashrc) << "the victim's shell start-up\n";
    ASSERT_EQ(chown(home.c_str(), victim, victim), 0);
    ASSERT_EQ(chown(bashrc.c_str(), victim, victim), 0);
    const std::string original = file_text(bashrc);
    std::string dir = xdg + "/orvik-audio/zr5-control";
    for (int delayMs : {0, 30, 60, 120, 250, 500})
    {
        SCOPED_TRACE("swapped after " + std::to_string(delayMs) + " ms");
        system(("rm -rf '" + xdg + "'").c_str());
        ASSERT_TRUE(as_other_user([&] { return creat(xdg.c_str(), 0644) >= 0; }));
        xvfb::Child program;
        ASSERT_TRUE(start_as(program, copy, victim, victim, environment_with(xdg, home)));
        xvfb::nap_ms(delayMs);
        EXPECT_TRUE(as_other_user([&] {
            umask(0);
            return unlink(xdg.c_str()) == 0 && mkdir(xdg.c_str(), 0777) == 0 &&
                   mkdir((xdg + "/orvik-audio").c_str(), 0777) == 0 && mkdir(dir.c_str(), 0777) == 0;
        }));
        ASSERT_EQ(link(bashrc.c_str(), (dir + "/remote_data").c_str()), 0);
        Window box = wait_for_window_of(program, BOX_TITLE, 60000);
        ASSERT_NE(box, 0u) << "no box:\n" << program.output();
        EXPECT_EQ(close_box_and_window(program, box), 0) << program.output();
        std::vector<std::string> written = files_of(xdg, victim);
        written.erase(std::remove(written.begin(), written.end(), dir + "/remote_data"), written.end());
        EXPECT_EQ(written, std::vector<std::string>{}) << program.output();
        EXPECT_EQ(file_text(bashrc), original) << "the user's file was written through the link";
        EXPECT_NE(program.output().find("is not safe to store in (" + xdg + ": "), std::string::npos)
            << program.output();
    }
}

// A data directory on a shared disk, the user's own with mode bits that
// let nobody else in and a group of the user's alone (root's, here where
// the program runs as root, the one account the system lists whose group
// nobody else has), but an access list entry (and a default one) that lets
// another user (nobody) write: not trusted, nothing is stored in it, and the
// box says why.
TEST_F(AttackWindowTest, AnAccessListThatLetsAnotherUserWriteIsNotTrusted)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, whose own group is its alone, to own the directory";
    TEST_NEED_PROGRAM("setfacl");
    ASSERT_EQ(chmod(dataHome.c_str(), 01777), 0);
    std::string home = dataHome + "/home", xdg = dataHome + "/share";
    for (const std::string& d : {home, xdg})
    {
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        ASSERT_EQ(chown(d.c_str(), 0, 0), 0);
    }
    if (system(("setfacl -m u:65534:rwx,d:u:65534:rwx '" + xdg + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the file system under /tmp keeps no access lists";
    struct stat info;
    ASSERT_EQ(stat(xdg.c_str(), &info), 0);
    ASSERT_EQ(info.st_mode & 0777, 0770u) << "the list's mask shows as the group bits";
    // She may indeed write there.
    ASSERT_TRUE(as_other_user([&] { return mkdir((xdg + "/hers").c_str(), 0777) == 0 && rmdir((xdg + "/hers").c_str()) == 0; }));
    xvfb::Child program;
    ASSERT_TRUE(program.start(program_path(), environment_with(xdg, home)));
    Window box = wait_for_window_of(program, BOX_TITLE, 60000);
    ASSERT_NE(box, 0u) << "no box:\n" << program.output();
    EXPECT_EQ(close_box_and_window(program, box), 0) << program.output();
    EXPECT_EQ(names_in(xdg), std::vector<std::string>{}) << program.output();
    EXPECT_NE(program.output().find("is not safe to store in (" + xdg + ": another user may write to it)"),
              std::string::npos)
        << program.output();
}

// XDG_DATA_HOME through a chain of 41 links of the user's own: more than
// the system follows. The directory is not used (not by its name either),
// and the box says why.
TEST_F(AttackWindowTest, ALongChainOfLinksIsNotUsedByName)
{
    NEED_SECOND_ACCOUNT();
    const uid_t victim = 40123;
    OtherUsersProgram copy(program_path());
    ASSERT_EQ(copy.unreachable_for(victim, victim), "");
    std::string home = dataHome + "/home", real = home + "/real";
    ASSERT_EQ(chmod(dataHome.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    for (const std::string& d : {home, real}) ASSERT_EQ(chown(d.c_str(), victim, victim), 0);
    for (int i = 41; i >= 1; --i)
    {
        std::string name = home + "/l" + std::to_string(i), target = i == 41 ? "real" : "l" + std::to_string(i + 1);
        ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
        ASSERT_EQ(lchown(name.c_str(), victim, victim), 0);
    }
    xvfb::Child program;
    ASSERT_TRUE(start_as(program, copy, victim, victim, environment_with(home + "/l1", home)));
    Window box = wait_for_window_of(program, BOX_TITLE, 60000);
    ASSERT_NE(box, 0u) << "no box (or the program ended):\n" << program.output();
    EXPECT_EQ(close_box_and_window(program, box), 0) << program.output();
    EXPECT_EQ(names_in(real), std::vector<std::string>{}) << program.output();
    EXPECT_NE(program.output().find(home + "/l41: it leads through too many links"), std::string::npos)
        << program.output();
}

namespace
{
// The window's pixels in a rectangle (window coordinates) as the screen
// shows them: read from the root window, so that a window over it shows.
std::vector<u32> window_pixels(Display* display, Window window, int x, int y, unsigned width, unsigned height)
{
    std::vector<u32> pixels;
    Window root = DefaultRootWindow(display), child;
    int rootX = 0, rootY = 0;
    if (!XTranslateCoordinates(display, window, root, x, y, &rootX, &rootY, &child)) return pixels;
    XImage* image = XGetImage(display, root, rootX, rootY, width, height, AllPlanes, ZPixmap);
    if (!image) return pixels;
    for (unsigned row = 0; row < height; ++row)
        for (unsigned column = 0; column < width; ++column) pixels.push_back((u32)XGetPixel(image, (int)column, (int)row));
    XDestroyImage(image);
    return pixels;
}

// The rectangle's pixels once the program drew them (not all black) and two
// reads a frame apart agree; empty after the time.
std::vector<u32> settled_pixels(Display* display, Window window, int x, int y, unsigned width, unsigned height,
                                int timeoutMs)
{
    std::vector<u32> before;
    for (s64 end = now_ms() + timeoutMs; now_ms() < end;)
    {
        std::vector<u32> now = window_pixels(display, window, x, y, width, height);
        bool drawn = std::any_of(now.begin(), now.end(), [](u32 pixel) { return (pixel & 0xffffff) != 0; });
        if (drawn && now == before) return now;
        before = now;
        xvfb::nap_ms(100);
    }
    return {};
}

// A colour the program never draws, for the cover.
#define COVER_PIXEL 0xff00ffu

bool shows_cover(const std::vector<u32>& pixels)
{
    return std::any_of(pixels.begin(), pixels.end(), [](u32 pixel) { return (pixel & 0xffffff) == COVER_PIXEL; });
}

// Covers the window with a magenta one of the test's own and takes it away
// again, once the cover shows: the window has no background of its own, so
// the uncovered part stays magenta until the program draws it anew.
bool cover_and_uncover(Display* display, Window window, int width, int height)
{
    Window root = DefaultRootWindow(display), child;
    int x = 0, y = 0;
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    XSetWindowAttributes attributes = {};
    attributes.override_redirect = True;
    attributes.background_pixel = COVER_PIXEL;
    Window cover = XCreateWindow(display, root, x, y, (unsigned)width, (unsigned)height, 0, 24, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, cover);
    XSync(display, False);
    bool shown = false;
    for (s64 end = now_ms() + 5000; now_ms() < end && !shown; xvfb::nap_ms(10))
        shown = shows_cover(window_pixels(display, window, 0, 0, (unsigned)width, (unsigned)height));
    XDestroyWindow(display, cover);
    XSync(display, False);
    return shown;
}

// The program drew the uncovered window anew within the time.
bool redrawn_within(Display* display, Window window, int width, int height, int timeoutMs)
{
    for (s64 end = now_ms() + timeoutMs; now_ms() < end; xvfb::nap_ms(10))
        if (!shows_cover(window_pixels(display, window, 0, 0, (unsigned)width, (unsigned)height))) return true;
    return false;
}
} // namespace

// A process of the user's own knocks with a descriptor along and drops its
// own copy of it: the write end of a pipe it filled up (it keeps the read
// end open), and a socket whose close waits two minutes (one lingering over
// data it cannot send). The program's socket refuses descriptors where the
// kernel can; where one still comes, its close waits elsewhere. Either way
// the window is drawn again once uncovered, well before the two minutes of
// the close (the suite's deadline, whatever the machine's load), and a
// second start's knock is answered.
TEST_F(AttackWindowTest, AKnockWithADescriptorDoesNotStopTheWindow)
{
    static_assert(PROGRAM_WAIT_MS < KNOCK_LINGER_SECONDS * 1000, "a close that lingers must outlast the deadline");
    xvfb::Child program;
    ASSERT_TRUE(program.start(program_path(), program_environment()));
    Window window = wait_for_window_of(program, PROGRAM_TITLE, PROGRAM_WAIT_MS);
    ASSERT_NE(window, 0u) << program.output();
    std::string dir = userDir(), socketPath = dir + "/" + LINUX_INSTANCE_SOCKET_NAME;
    struct stat info;
    for (s64 end = now_ms() + 20000; now_ms() < end && lstat(socketPath.c_str(), &info) != 0;) xvfb::nap_ms(20);
    ASSERT_EQ(lstat(socketPath.c_str(), &info), 0) << program.output();
    XWindowAttributes attributes = {};
    XGetWindowAttributes(display, window, &attributes);
    int width = OA_MIN(attributes.width, 200), height = OA_MIN(attributes.height, 100);
    ASSERT_FALSE(settled_pixels(display, window, 0, 0, (unsigned)width, (unsigned)height, PROGRAM_WAIT_MS).empty())
        << "the window is not drawn";

    for (bool pipeRow : {true, false})
    {
        SCOPED_TRACE(pipeRow ? "a full pipe" : "a lingering socket");
        int ends[2] = {-1, -1};
        std::unique_ptr<LingeringSocket> lingering;
        int passed = -1;
        if (pipeRow)
        {
            ASSERT_TRUE(make_full_pipe(ends));
            passed = ends[1];
        }
        else
        {
            lingering = std::make_unique<LingeringSocket>();
            ASSERT_TRUE(lingering->made());
            passed = lingering->fd;
            lingering->fd = -1; // handed over
        }
        int error = 0;
        bool sent = send_knock_with(socketPath, &passed, 1, &error);
        if (!sent)
        {
            EXPECT_EQ(error, EPERM) << "refused, but not as the kernel refuses descriptors: " << strerror(error);
            if (lingering) lingering->let_go(); // this close is the last: let it go at once
        }
        close(passed);

        ASSERT_TRUE(cover_and_uncover(display, window, width, height));
        EXPECT_TRUE(redrawn_within(display, window, width, height, PROGRAM_WAIT_MS)) << "the window stands still";

        // The second knock, as a second start sends it: answered once the
        // window is raised.
        int dirFd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dirFd, 0);
        int socketFd = -1, answer = -1;
        EXPECT_EQ(linux_single_instance_check(dirFd, dir.c_str(), nullptr, &socketFd, &answer),
                  LinuxInstance_AlreadyRunning);
        close(dirFd);
        EXPECT_EQ(linux_instance_answered(answer, 30000), 1u) << "the program stands still";
        linux_instance_answer_close(answer);
        if (ends[0] >= 0) close(ends[0]); // the first knock's reader: a program that waited goes on now
    }
    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(30000), 0) << program.output();
}

namespace
{
// The lines of the run's log files in the directory.
std::string logs_in(const std::string& dir)
{
    std::string text;
    for (const std::string& name : names_in(dir))
        if (name.rfind("log_", 0) == 0) text += file_text(dir + "/" + name);
    return text;
}
} // namespace

namespace
{
// Without a runtime directory the lock file lives in the data directory,
// which the user shared read-only (chmod -R go+rX): another user (nobody)
// opened the lock file meanwhile and holds the lock; `takenBack`: the user
// has made it 0600 again since. The program's window maps, the log says
// `said`, the lock file is the user's alone, a second start of the user's
// finds the running one (it ends with status 1, answered) and one SIGTERM
// ends the program.
void start_beside_her_lock(AttackWindowTest* test, bool takenBack, const std::string& said)
{
    std::string parent = test->dataHome + "/orvik-audio", dir = test->userDir(),
                lock = dir + "/zr5-control.socket.lock";
    ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(test->dataHome.c_str(), 0755), 0);
    int made = open(lock.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(made, 0);
    ASSERT_EQ(fchmod(made, 0644), 0);
    close(made);
    OtherUsersLock hers(lock, OTHER_USER_ID);
    ASSERT_TRUE(hers.holding);
    if (takenBack)
    {
        ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
    }

    xvfb::Child program;
    ASSERT_TRUE(program.start(test->program_path(), test->program_environment()));
    Window window = test->wait_for_window_of(program, PROGRAM_TITLE, 30000);
    ASSERT_NE(window, 0u) << "no window while she holds the lock:\n" << program.output();
    std::string log;
    for (s64 end = now_ms() + 20000; now_ms() < end && log.find(said) == std::string::npos;)
    {
        log = logs_in(dir);
        xvfb::nap_ms(50);
    }
    EXPECT_NE(log.find(said), std::string::npos) << log;
    struct stat info;
    ASSERT_EQ(lstat(lock.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_TRUE(xvfb::wait_viewable(test->display, window, PROGRAM_WAIT_MS)) << program.output();

    xvfb::Child second;
    ASSERT_TRUE(second.start(test->program_path(), test->program_environment()));
    EXPECT_EQ(second.wait_exit(PROGRAM_WAIT_MS), 1) << "a second window:\n" << second.output();
    EXPECT_NE(second.output().find("Application already running"), std::string::npos) << second.output();
    EXPECT_TRUE(program.running());

    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    EXPECT_EQ(program.wait_exit(PROGRAM_WAIT_MS), 0) << program.output();
}
} // namespace

// She still may open it: the program replaces it by a private file before
// it takes it, and makes the check.
TEST_F(AttackWindowTest, ALockOpenToAnotherUserIsReplacedAndTheCheckMade)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a second account";
    start_beside_her_lock(this, false, "The single-instance lock zr5-control.socket.lock in " + userDir() +
                                           " was open to others: replaced by a private one.");
}

// The user took the share back: her descriptor still holds the lock. The
// program does not wait for her: it puts its socket in place without the
// lock, and a second start that cannot take the lock either knocks on the
// running program all the same.
TEST_F(AttackWindowTest, ALockHeldByAnotherUserDoesNotStopTheStart)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a second account";
    start_beside_her_lock(this, true,
                          "The single-instance lock in " + userDir() +
                              " is held by another process: the check is made without it.");
}

// A SIGTERM while start-up waits in a call that would not return on its own
// (the display's server took the connection and never answers): the program
// ends within a second, by the signal.
TEST_F(AttackWindowTest, ATerminateSignalEndsAStartThatWaits)
{
    // A display server of the test's own that takes the connection and
    // says nothing, at a display number of its own.
    int number = 600 + (int)(getpid() % 300);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
    memcpy(address.sun_path + 1, name.data(), name.size());
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(bind(listener, (sockaddr*)&address, (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + name.size())), 0)
        << strerror(errno);
    ASSERT_EQ(listen(listener, 4), 0);

    std::vector<std::string> env = program_environment(false);
    env.push_back("DISPLAY=:" + std::to_string(number));
    xvfb::Child program;
    ASSERT_TRUE(program.start(program_path(), env));
    pollfd item = {listener, POLLIN, 0};
    ASSERT_EQ(poll(&item, 1, 60000), 1) << "the program never came to its display:\n" << program.output();
    int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    // It has sent its greeting and waits for the answer.
    char greeting[12];
    ASSERT_GT(recv(connection, greeting, sizeof(greeting), 0), 0);

    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    s64 signalled = now_ms();
    int status = program.wait_exit(10000);
    s64 ended = now_ms() - signalled;
    close(connection);
    close(listener);
    EXPECT_EQ(status, 128 + SIGTERM) << program.output();
    EXPECT_LT(ended, 1000) << "ms from the signal to the end";
}

// Under umask 002, in a data directory whose default access list grants
// another user (nobody) everything and whose own lets her in (read and
// enter, which the walk accepts), the program's socket is the user's alone:
// she can neither connect nor send to it.
TEST_F(AttackWindowTest, TheSocketIsTheUsersAloneUnderAnOpenUmaskAndAccessList)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a second account";
    TEST_NEED_PROGRAM("setfacl");
    std::string parent = dataHome + "/orvik-audio", dir = userDir(), socketPath = dir + "/zr5-control.socket";
    ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chmod(dataHome.c_str(), 0755), 0);
    if (system(("setfacl -m u:65534:rx,d:u:65534:rwx '" + dir + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the file system under /tmp keeps no access lists";

    mode_t saved = umask(002);
    xvfb::Child program;
    bool started = program.start(program_path(), program_environment());
    umask(saved);
    ASSERT_TRUE(started);
    Window window = wait_for_window_of(program, PROGRAM_TITLE, PROGRAM_WAIT_MS);
    ASSERT_NE(window, 0u) << program.output();
    struct stat info;
    for (s64 end = now_ms() + 20000; now_ms() < end && lstat(socketPath.c_str(), &info) != 0;) xvfb::nap_ms(20);
    ASSERT_EQ(lstat(socketPath.c_str(), &info), 0) << program.output();
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    EXPECT_TRUE(as_other_user([&] {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
        int connected = socket(AF_UNIX, SOCK_DGRAM, 0), sender = socket(AF_UNIX, SOCK_DGRAM, 0);
        bool connectRefused = connect(connected, (sockaddr*)&address, sizeof(address)) != 0 && errno == EACCES;
        u32 knock = LINUX_KNOCK_VALUE;
        bool sendRefused =
            sendto(sender, &knock, sizeof(knock), 0, (sockaddr*)&address, sizeof(address)) < 0 && errno == EACCES;
        return connectRefused && sendRefused;
    })) << "she could connect or send to the socket";
    xvfb::send_delete_window(display, window);
    EXPECT_EQ(program.wait_exit(30000), 0) << program.output();
}
