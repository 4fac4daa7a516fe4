// Start-up pieces of the platform layer: processor features, the user data
// path and its directories, the single-instance check and its knock.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <sys/file.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "linux_log.h"
#include "linux_orvik_startup.h"
#include "linux_orvik_workarea.h"
#include "linux_path_trust.h"
#include "linux_single_instance.h"
#include "orvik_log.h"
#include "knock_support.h"
#include "other_user.h"
#include "test_support.h"
#include "test_tools.h"

namespace
{
OA_Logger* test_logger()
{
    static OA_Logger* logger = linux_create_logger();
    gLogger = logger;
    return logger;
}

// Everything logged since the last call.
std::string drained_log()
{
    OA_MemoryArena arena = {};
    OA_LogBuffers buffers = flush_log_to_buffers(test_logger(), &arena, 1);
    std::string text((const char*)buffers.out.data, buffers.out.size);
    text.append((const char*)buffers.err.data, buffers.err.size);
    free_arena(&arena);
    return text;
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::string make_temp_dir()
{
    char pattern[] = "/tmp/zr5_startup_XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}
} // namespace

// [SECTION] Processor features
TEST(CpuInfoDecoding, RegisterValuesToFlags)
{
    const u32 osxsave = 1u << 27;
    struct Case
    {
        const char* what;
        CpuidReport report;
        u32 simd;
        u32 extensions;
    };
    const Case cases[] = {
        {"no leaves", {0, 0, {}, {}, {}, 0}, 0, 0},
        {"leaf 1 SSE family, no AVX",
         {1, 0, {0, 0, (1u << 0) | (1u << 9) | (1u << 19) | (1u << 20) | (1u << 25) | (1u << 12), (1u << 25) | (1u << 26)}, {}, {}, 0},
         CpuSimd_SSE | CpuSimd_SSE2 | CpuSimd_SSE3 | CpuSimd_SSSE3 | CpuSimd_SSE41 | CpuSimd_SSE42,
         CpuExtension_AES | CpuExtension_FMA},
        {"leaf 1 carry-less multiplication", {1, 0, {0, 0, 1u << 1, 0}, {}, {}, 0}, 0, CpuExtension_CarrylessMultiply},
        {"AVX with OS support",
         {1, 0, {0, 0, (1u << 28) | osxsave, 0}, {}, {}, 0x6},
         CpuSimd_AVX, 0},
        {"AVX without XCR0 state",
         {1, 0, {0, 0, (1u << 28) | osxsave, 0}, {}, {}, 0x2},
         0, 0},
        {"AVX without OSXSAVE",
         {1, 0, {0, 0, (1u << 28), 0}, {}, {}, 0x6},
         0, 0},
        {"leaf 7 ignored when leaf 7 is beyond the highest",
         {1, 0, {}, {0, (1u << 5) | (1u << 29), 0, 0}, {}, 0},
         0, 0},
        {"AVX2, AVX-512 and SHA with full OS support",
         {7, 0, {0, 0, (1u << 28) | osxsave, 0},
          {0, (1u << 5) | (1u << 16) | (1u << 28) | (1u << 26) | (1u << 27) | (1u << 31) | (1u << 30) | (1u << 17) |
                  (1u << 21) | (1u << 1) | (1u << 29),
           0, 0},
          {}, 0xE6},
         CpuSimd_AVX | CpuSimd_AVX2 | 0x3FE00u, CpuExtension_SHA},
        {"AVX-512 cleared without opmask state, AVX kept",
         {7, 0, {0, 0, (1u << 28) | osxsave, 0}, {0, (1u << 5) | (1u << 16) | (1u << 1), 0, 0}, {}, 0x06},
         CpuSimd_AVX | CpuSimd_AVX2, 0},
        {"no OSXSAVE clears bits 7 to 17 only",
         {7, 0, {0, 0, (1u << 28) | (1u << 0), 0}, {0, (1u << 5) | (1u << 16) | (1u << 29), 0, 0}, {}, 0},
         CpuSimd_SSE3, CpuExtension_SHA},
        {"extended leaf: SSE4a and FMA4",
         {0, 0x80000001u, {}, {}, {0, 0, (1u << 6) | (1u << 16), 0}, 0},
         CpuSimd_SSE4a, CpuExtension_FMA4},
        {"extended leaf absent",
         {0, 0x80000000u, {}, {}, {0, 0, (1u << 6) | (1u << 16), 0}, 0},
         0, 0},
    };
    for (const Case& c : cases)
    {
        CpuInfo info = linux_decode_cpu_info(&c.report);
        EXPECT_EQ(info.simdFlags, c.simd) << c.what;
        EXPECT_EQ(info.extensionFlags, c.extensions) << c.what;
    }
}

TEST(CpuInfoDecoding, ThisMachineReportsSse2)
{
    CpuidReport report = linux_read_cpuid();
    CpuInfo info = linux_decode_cpu_info(&report);
    EXPECT_TRUE(info.simdFlags & CpuSimd_SSE2); // every x86-64 processor has it
}

// [SECTION] User data path
TEST(UserPath, FromTheEnvironment)
{
    test_logger();
    struct Case
    {
        const char* xdg;
        const char* home;
        const char* expected;
        bool homeMissingLogged;
    };
    const Case cases[] = {
        {"/data/x", "/home/a", "/data/x/orvik-audio/zr5-control", false},
        {nullptr, "/home/a", "/home/a/.local/share/orvik-audio/zr5-control", false},
        {"", "/home/a", "/home/a/.local/share/orvik-audio/zr5-control", false},
        {"relative/dir", "/home/a", "/home/a/.local/share/orvik-audio/zr5-control", false},
        {"/data/x/", "/home/a", "/data/x//orvik-audio/zr5-control", false},
        {nullptr, nullptr, "/home/unknown/.local/share/orvik-audio/zr5-control", true},
    };
    for (const Case& c : cases)
    {
        drained_log();
        char buffer[LINUX_PATH_CAPACITY];
        OA_String path = linux_build_user_path(buffer, sizeof(buffer), c.xdg, c.home);
        EXPECT_EQ(std::string((const char*)path.data, path.size), c.expected) << (c.xdg ? c.xdg : "(unset)");
        EXPECT_EQ(path.data[path.size], 0);
        std::string log = drained_log();
        EXPECT_EQ(count_of(log, "$HOME variable not set, defaulting to /home/unknown!!!"), c.homeMissingLogged ? 1u : 0u);
    }
}

TEST(UserPath, TooLongIsAnErrorNotACut)
{
    test_logger();
    drained_log();
    std::string xdg = "/" + std::string(1100, 'a');
    char buffer[LINUX_PATH_CAPACITY];
    OA_String path = linux_build_user_path(buffer, sizeof(buffer), xdg.c_str(), "/home/a");
    EXPECT_EQ(path.size, 0u);
    EXPECT_NE(drained_log().find("too long"), std::string::npos);

    // The largest that fits: 1023 bytes of text.
    std::string fits = "/" + std::string(1023 - 1 - strlen("/orvik-audio/zr5-control"), 'b');
    path = linux_build_user_path(buffer, sizeof(buffer), fits.c_str(), "/home/a");
    EXPECT_EQ(path.size, 1023u);
}

TEST(UserDirectories, CreatedWithMode0700AndExtraSlashesSkipped)
{
    test_logger();
    std::string base = make_temp_dir();
    ASSERT_FALSE(base.empty());
    char buffer[LINUX_PATH_CAPACITY];
    std::string xdg = base + "/share/";
    OA_String path = linux_build_user_path(buffer, sizeof(buffer), xdg.c_str(), "/home/a");
    drained_log();
    LinuxDirectoryWalk walk;
    int fd = linux_walk_directory(&walk, buffer, LinuxWalk_Create);
    EXPECT_GE(fd, 0) << walk.reason;
    EXPECT_EQ(walk.made, 1u);
    close(fd);
    std::string log = drained_log();
    EXPECT_EQ(count_of(log, "Skipping extra slash!"), 1u);
    for (const char* sub : {"/share", "/share/orvik-audio", "/share/orvik-audio/zr5-control"})
    {
        struct stat info;
        ASSERT_EQ(stat((base + sub).c_str(), &info), 0) << sub;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << sub;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << sub;
    }
    // Existing directories count as success.
    fd = linux_walk_directory(&walk, buffer, LinuxWalk_Create);
    EXPECT_GE(fd, 0) << walk.reason;
    EXPECT_EQ(walk.made, 0u);
    close(fd);
    EXPECT_EQ(std::string((const char*)path.data, path.size), xdg + "/orvik-audio/zr5-control");
    system(("rm -rf " + base).c_str());
}

TEST(UserDirectories, AComponentThatIsAFileStopsTheCreation)
{
    test_logger();
    std::string base = make_temp_dir();
    ASSERT_FALSE(base.empty());
    std::string file = base + "/plain";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    char buffer[LINUX_PATH_CAPACITY];
    OA_String path = linux_build_user_path(buffer, sizeof(buffer), file.c_str(), "/home/a");
    drained_log();
    LinuxDirectoryWalk walk;
    EXPECT_EQ(linux_walk_directory(&walk, buffer, LinuxWalk_Create), -1);
    EXPECT_EQ(std::string(walk.reason), file + ": it is no directory");
    std::string log = drained_log();
    EXPECT_EQ(count_of(log, "Error creating directory: " + file), 1u);
    EXPECT_EQ(count_of(log, "User path can not be created!!"), 1u);
    EXPECT_EQ(std::string((const char*)path.data, path.size), file + "/orvik-audio/zr5-control");
    system(("rm -rf " + base).c_str());
}

// [SECTION] Resources path
// The build folder's layout (resources beside the executable) wins; the
// installed one (relative to the executable's directory, ".." taken off
// the directory) is used only where the first is missing and it is there.
TEST(ResourcesPath, BesideTheExecutableOrWhereTheInstallPutThem)
{
    std::string base = make_temp_dir();
    ASSERT_FALSE(base.empty());
    for (const char* dir : {"/build/bin/resources", "/prefix/bin", "/prefix/share/zr5-control", "/both/bin/resources",
                            "/both/share/zr5-control", "/none/bin", "/file/bin", "/file/share/zr5-control",
                            "/deep/a/bin", "/deep/data/zr5", "/bare/share/zr5-control"})
        ASSERT_EQ(system(("mkdir -p '" + base + dir + "'").c_str()), 0) << dir;
    FILE* f = fopen((base + "/file/bin/resources").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    struct Case
    {
        std::string exeDirectory;
        const char* installed;
        std::string expected;
    };
    const Case cases[] = {
        {base + "/build/bin", "../share/zr5-control", base + "/build/bin/resources"},
        {base + "/prefix/bin", "../share/zr5-control", base + "/prefix/share/zr5-control"},
        {base + "/both/bin", "../share/zr5-control", base + "/both/bin/resources"},
        {base + "/none/bin", "../share/zr5-control", base + "/none/bin/resources"},
        {base + "/file/bin", "../share/zr5-control", base + "/file/share/zr5-control"},
        {base + "/deep/a/bin", "../../data/zr5", base + "/deep/data/zr5"},
        {base + "/prefix/bin", nullptr, base + "/prefix/bin/resources"},
        {base + "/bare", "share/zr5-control", base + "/bare/share/zr5-control"},
        // The executable directly in "/": nothing above it to take off.
        {"", "../no-such-zr5-directory", "/resources"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.exeDirectory + " + " + (c.installed ? c.installed : "(none)"));
        char buffer[LINUX_PATH_CAPACITY];
        memset(buffer, 'x', sizeof(buffer));
        OA_String exeDirectory = {(u32)c.exeDirectory.size(), (u8*)c.exeDirectory.data()};
        OA_String path = linux_build_resources_path(buffer, sizeof(buffer), exeDirectory, c.installed);
        EXPECT_EQ(std::string((const char*)path.data, path.size), c.expected);
        EXPECT_EQ(path.data[path.size], 0);
    }
    system(("rm -rf '" + base + "'").c_str());
}

// [SECTION] Trust in the user data directory
namespace
{
// Runs `body` in a child process with the given ids (the test's own when
// they are the same); true when the body returned true.
bool as_ids(uid_t uid, gid_t gid, const std::function<bool()>& body)
{
    pid_t child = fork();
    if (child == 0)
    {
        if (gid != getgid() && (setgroups(0, nullptr) != 0 || setgid(gid) != 0)) _exit(2);
        if (uid != getuid() && setuid(uid) != 0) _exit(2);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The walk's verdict on the path, started at `home`: "" when trusted.
std::string walk_verdict(const std::string& path, u32 flags = 0)
{
    LinuxDirectoryWalk walk;
    int fd = linux_walk_directory(&walk, path.c_str(), flags);
    if (fd >= 0) close(fd);
    return fd >= 0 ? std::string() : std::string(walk.reason);
}
} // namespace

// As ssh judges its directories: every directory from the home directory
// (or "/") down is the user's or root's, written by nobody else, and by its
// group only when nobody but the user is in that group. Each row names the
// directory that fails and why.
TEST(UserPathTrust, EveryDirectoryOnTheWayIsJudgedOnItsDescriptor)
{
    test_logger();
    bool root = geteuid() == 0;
    // The test's second account (nobody) has 65534 as its primary group;
    // root's group 0 has no other account in it.
    struct Case
    {
        const char* what;
        mode_t homeMode, parentMode, dirMode;
        uid_t parentOwner, dirOwner; // 1: the user
        gid_t dirGroup;              // 1: the user's primary group
        const char* reason;          // null: trusted; %1 the home, %2 the parent
        bool needsRoot;
    } cases[] = {
        {"0700 of the user's", 0700, 0700, 0700, 1, 1, 1, nullptr, false},
        {"0755 of the user's", 0755, 0755, 0755, 1, 1, 1, nullptr, false},
        {"0770 with a group of the user's alone", 0700, 0700, 0770, 1, 1, 0, nullptr, true},
        {"0770 with a group another account has", 0700, 0700, 0770, 1, 1, 65534,
         "a group of other users may write to it", true},
        {"0777", 0700, 0700, 0777, 1, 1, 1, "every user may write to it", false},
        {"1777", 0700, 0700, 01777, 1, 1, 1, "every user may write to it", false},
        {"another user's 0700", 0700, 0700, 0700, 1, 65534, 1, "it belongs to another user", true},
        {"the parent 0777", 0700, 0777, 0700, 1, 1, 1, "%2: every user may write to it", false},
        {"the parent another user's", 0700, 0755, 0700, 65534, 1, 1, "%2: it belongs to another user", true},
        {"the home directory 0777", 0777, 0700, 0700, 1, 1, 1, "%1: every user may write to it", false},
    };
    u32 skipped = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root)
        {
            ++skipped;
            continue;
        }
        char pattern[] = "/tmp/zr5_trust_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        std::string base = pattern, parent = base + "/orvik-audio", dir = parent + "/zr5-control";
        ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        if (c.dirOwner != 1 || c.dirGroup != 1)
        {
            ASSERT_EQ(chown(dir.c_str(), c.dirOwner == 1 ? geteuid() : c.dirOwner,
                            c.dirGroup == 1 ? getgid() : c.dirGroup),
                      0);
        }
        if (c.parentOwner != 1)
        {
            ASSERT_EQ(chown(parent.c_str(), c.parentOwner, c.parentOwner), 0);
        }
        ASSERT_EQ(chmod(dir.c_str(), c.dirMode), 0);
        ASSERT_EQ(chmod(parent.c_str(), c.parentMode), 0);
        ASSERT_EQ(chmod(base.c_str(), c.homeMode), 0);
        std::string expected = c.reason ? c.reason : "";
        for (size_t at; (at = expected.find("%1")) != std::string::npos;) expected.replace(at, 2, base);
        for (size_t at; (at = expected.find("%2")) != std::string::npos;) expected.replace(at, 2, parent);
        EXPECT_EQ(walk_verdict(dir), expected);
        system(("rm -rf '" + base + "'").c_str());
    }
    if (skipped) GTEST_SKIP() << skipped << " rows need root to give a directory to another user or group";
}

// Outside the home directory the walk starts at "/" and judges every
// directory from there: /tmp (root's, sticky) may be passed through, a
// directory everyone may write to may not, nor a sticky one of another user.
TEST(UserPathTrust, OutsideTheHomeEveryDirectoryFromTheRootIsJudged)
{
    test_logger();
    std::string base = make_temp_dir();
    ASSERT_FALSE(base.empty());
    struct stat tmp;
    ASSERT_EQ(stat("/tmp", &tmp), 0);
    if (tmp.st_uid != 0 || !(tmp.st_mode & S_ISVTX)) GTEST_SKIP() << "/tmp is not root's sticky directory here";
    std::string open = base + "/open", sticky = base + "/sticky";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((open + "/x").c_str(), 0700), 0);
    EXPECT_EQ(walk_verdict(base), "");
    EXPECT_EQ(walk_verdict(open + "/x"), open + ": every user may write to it");
    EXPECT_EQ(walk_verdict(open), "every user may write to it");
    EXPECT_EQ(walk_verdict("relative/path"), "it is not an absolute path");
    if (geteuid() == 0)
    {
        ASSERT_EQ(mkdir(sticky.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((sticky + "/x").c_str(), 0700), 0);
        ASSERT_EQ(chown(sticky.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
        EXPECT_EQ(walk_verdict(sticky + "/x"), sticky + ": it belongs to another user");
    }
    system(("rm -rf '" + base + "'").c_str());
}

// A link on the way is followed only when it is the user's own (or root's)
// in a directory already trusted, and its target is judged as well; another
// user's link is refused.
TEST(UserPathTrust, LinksOnTheWayAreTheUsersOwnAndTheirTargetsAreJudged)
{
    test_logger();
    std::string base = make_temp_dir();
    ASSERT_FALSE(base.empty());
    std::string real = base + "/real", open = base + "/open";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((real + "/zr5-control").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((open + "/zr5-control").c_str(), 0700), 0);
    ASSERT_EQ(symlink("real", (base + "/own").c_str()), 0);
    ASSERT_EQ(symlink("open", (base + "/toopen").c_str()), 0);
    EXPECT_EQ(walk_verdict(base + "/own/zr5-control"), "");
    EXPECT_EQ(walk_verdict(base + "/toopen/zr5-control"), open + ": every user may write to it");
    if (geteuid() != 0)
    {
        system(("rm -rf '" + base + "'").c_str());
        GTEST_SKIP() << "another user's link needs root (lchown)";
    }
    ASSERT_EQ(symlink("real", (base + "/theirs").c_str()), 0);
    ASSERT_EQ(lchown((base + "/theirs").c_str(), 65534, 65534), 0);
    EXPECT_EQ(walk_verdict(base + "/theirs/zr5-control"), base + "/theirs: it is a link of another user");
    system(("rm -rf '" + base + "'").c_str());
}

// The attack of a shared primary group: the user's data directory and its
// parent are 0770 with the user's primary group, which another account has
// too. The directory is not trusted, whoever's primary group it is.
TEST(UserPathTrust, ASharedPrimaryGroupThatMayWriteIsNotTrusted)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a second account whose primary group another shares";
    test_logger();
    std::string base = make_temp_dir();
    ASSERT_FALSE(base.empty());
    const uid_t victim = 40123;
    const gid_t shared = 65534; // nobody's primary group too
    std::string parent = base + "/orvik-audio", dir = parent + "/zr5-control";
    ASSERT_EQ(mkdir(parent.c_str(), 0770), 0);
    ASSERT_EQ(mkdir(dir.c_str(), 0770), 0);
    for (const std::string& d : {base, parent, dir}) ASSERT_EQ(chown(d.c_str(), victim, shared), 0);
    ASSERT_EQ(chmod(base.c_str(), 0700), 0);
    ASSERT_EQ(chmod(parent.c_str(), 0770), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0770), 0);
    EXPECT_TRUE(as_ids(victim, shared, [&] {
        return walk_verdict(dir) == parent + ": a group of other users may write to it";
    }));
    system(("rm -rf '" + base + "'").c_str());
}

// Every way a walk can fail leaves the directory unused with the reason
// the user is shown: a component that is no directory, more links than the
// system follows (a chain of the user's own, a loop), a step that may not
// be entered. Forty links are still followed.
TEST(UserPathTrust, EveryFailureOfTheWalkSaysWhy)
{
    test_logger();
    std::string base = make_temp_dir();
    ASSERT_FALSE(base.empty());
    ASSERT_EQ(mkdir((base + "/real").c_str(), 0700), 0);
    std::ofstream(base + "/plain") << "x";
    // link1 -> link2 -> ... -> linkN -> real
    auto chain = [&](const std::string& prefix, u32 count) {
        for (u32 i = count; i >= 1; --i)
        {
            std::string target = i == count ? "real" : prefix + std::to_string(i + 1);
            if (symlink(target.c_str(), (base + "/" + prefix + std::to_string(i)).c_str()) != 0) return false;
        }
        return true;
    };
    ASSERT_TRUE(chain("forty", 40));
    ASSERT_TRUE(chain("long", 41));
    ASSERT_EQ(symlink("loop-b", (base + "/loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", (base + "/loop-b").c_str()), 0);
    struct Case
    {
        std::string path, reason;
    } cases[] = {
        {base + "/forty1", ""},
        {base + "/plain/orvik-audio", base + "/plain: it is no directory"},
        {base + "/long1/x", base + "/long41: it leads through too many links"},
        {base + "/loop-a/x", base + "/loop-a: it leads through too many links"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        drained_log();
        EXPECT_EQ(walk_verdict(c.path, LinuxWalk_Create), c.reason);
        std::string log = drained_log();
        EXPECT_EQ(count_of(log, "User path can not be created!!"), c.reason.empty() ? 0u : 1u) << log;
    }
    // Nothing was made at the end of the chains.
    struct stat info;
    EXPECT_NE(stat((base + "/real/x").c_str(), &info), 0);

    // A step the user may not enter: as another account where the test is
    // root, who enters everything.
    std::string closed = base + "/closed";
    ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((closed + "/x").c_str(), 0700), 0);
    ASSERT_EQ(chmod(closed.c_str(), 0600), 0);
    std::string expected = closed + "/x: " + strerror(EACCES);
    if (geteuid() == 0)
    {
        const uid_t victim = 40123;
        for (const std::string& d : {base, closed}) ASSERT_EQ(chown(d.c_str(), victim, victim), 0);
        EXPECT_TRUE(as_ids(victim, victim, [&] { return walk_verdict(closed + "/x") == expected; }));
    }
    else
    {
        EXPECT_EQ(walk_verdict(closed + "/x"), expected);
    }
    chmod(closed.c_str(), 0700);
    system(("rm -rf '" + base + "'").c_str());
}

// The walk starts at the root whatever HOME is: a home directory inside a
// directory every user may write to (another user could move it away and
// put her own in its place) is not trusted, nor anything in it.
TEST(UserPathTrust, TheHomeDirectorysOwnParentsAreJudged)
{
    test_logger();
    std::string base = make_temp_dir();
    ASSERT_FALSE(base.empty());
    std::string open = base + "/homes", home = open + "/user";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    char buffer[LINUX_PATH_CAPACITY];
    linux_build_user_path(buffer, sizeof(buffer), nullptr, home.c_str());
    EXPECT_EQ(walk_verdict(buffer, LinuxWalk_Create), open + ": every user may write to it");
    struct stat info;
    EXPECT_NE(stat((home + "/.local").c_str(), &info), 0) << "made inside a home that is not trusted";
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    EXPECT_EQ(walk_verdict(buffer, LinuxWalk_Create), "");
    system(("rm -rf '" + base + "'").c_str());
}

// An access list beside the mode bits counts as they do: a named user or a
// group of others with write access (as far as the list's mask lets them)
// makes the directory untrusted; the user's own entry, root's, a masked
// one and a read-only one do not.
TEST(UserPathTrust, AnAccessListThatLetsOthersWriteIsNotTrusted)
{
    TEST_NEED_PROGRAM("setfacl");
    test_logger();
    std::string base = make_temp_dir();
    ASSERT_FALSE(base.empty());
    std::string probe = base + "/probe";
    ASSERT_EQ(mkdir(probe.c_str(), 0700), 0);
    if (system(("setfacl -m u:65534:rx '" + probe + "' 2>/dev/null").c_str()) != 0)
    {
        system(("rm -rf '" + base + "'").c_str());
        GTEST_SKIP() << "the file system under /tmp keeps no access lists";
    }
    std::string self = std::to_string(geteuid());
    struct Case
    {
        const char* what;
        std::string entries;
        const char* reason; // null: trusted
    } cases[] = {
        {"another user may write", "u:65534:rwx", "another user may write to it"},
        {"and by the default list", "u:65534:rwx,d:u:65534:rwx", "another user may write to it"},
        {"a group of others may write", "g:65534:rwx", "a group of other users may write to it"},
        {"the owning group, shared", "g::rwx", nullptr}, // set below to a shared group
        {"another user masked", "u:65534:rwx,m::rx", nullptr},
        {"another user reads", "u:65534:rx", nullptr},
        {"the user's own entry", "u:" + self + ":rwx", nullptr},
        {"root's", "u:0:rwx", nullptr},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string dir = base + "/d", inner = dir + "/zr5-control";
        system(("rm -rf '" + dir + "'").c_str());
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(inner.c_str(), 0700), 0);
        bool sharedGroup = c.entries == "g::rwx";
        if (sharedGroup)
        {
            if (geteuid() != 0) continue;
            ASSERT_EQ(chown(dir.c_str(), 0, 65534), 0);
            c.reason = "a group of other users may write to it";
        }
        ASSERT_EQ(system(("setfacl -m '" + c.entries + "' '" + dir + "'").c_str()), 0);
        std::string expected = c.reason ? dir + ": " + c.reason : "";
        EXPECT_EQ(walk_verdict(inner), expected);
        EXPECT_EQ(walk_verdict(dir), c.reason ? c.reason : "");
    }
    system(("rm -rf '" + base + "'").c_str());
}

// The list's bytes as the attribute holds them: a version, then entries of
// tag, permissions and id. One the walk cannot read is no trust.
TEST(UserPathTrust, AnAccessListIsReadFromItsBytes)
{
    auto list = [](std::vector<std::array<u32, 3>> entries, u32 version = 2) {
        std::vector<u8> bytes;
        auto put = [&](u32 value, u32 size) {
            for (u32 i = 0; i < size; ++i) bytes.push_back((u8)(value >> (8 * i)));
        };
        put(version, 4);
        for (auto& e : entries) put(e[0], 2), put(e[1], 2), put(e[2], 4);
        return bytes;
    };
    const u32 userObj = 1, user = 2, groupObj = 4, mask = 0x10, other = 0x20;
    const u32 none = 0xffffffffu;
    struct Case
    {
        const char* what;
        std::vector<u8> bytes;
        const char* reason;
    } cases[] = {
        {"the mode bits alone", list({{userObj, 7, none}, {groupObj, 5, none}, {other, 5, none}}), nullptr},
        {"another user writes", list({{userObj, 7, none}, {user, 7, 65534}, {groupObj, 0, none}, {mask, 7, none},
                                      {other, 0, none}}),
         "another user may write to it"},
        {"masked", list({{userObj, 7, none}, {user, 7, 65534}, {groupObj, 0, none}, {mask, 5, none}, {other, 0, none}}),
         nullptr},
        {"a later version", list({{userObj, 7, none}}, 3), "its access list cannot be read"},
        {"an unknown tag", list({{userObj, 7, none}, {0x40, 7, 1}}), "its access list cannot be read"},
        {"cut short", std::vector<u8>{2, 0, 0, 0, 1, 0, 7}, "its access list cannot be read"},
        {"empty", std::vector<u8>{}, "its access list cannot be read"},
    };
    for (const Case& c : cases)
    {
        const char* reason = linux_acl_distrust(c.bytes.data(), c.bytes.size(), 0);
        EXPECT_STREQ(reason, c.reason) << c.what;
    }
}

// An account the system does not list (as a directory service leaves its
// accounts out of the listing) cannot rule out other accounts in its
// group either: a group no listed account has is not the user's alone
// when the user is not listed.
TEST(UserPathTrust, AGroupIsNotTheUsersAloneWhenTheAccountsCannotAllBeListed)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as an account the system does not list";
    // A group that no listed account has, as a member or as its primary one.
    std::vector<gid_t> primaries;
    setpwent();
    while (passwd* p = getpwent()) primaries.push_back(p->pw_gid);
    endpwent();
    gid_t lonely = 0;
    bool found = false;
    setgrent();
    while (group* g = getgrent())
    {
        if (found || g->gr_gid == 0 || (g->gr_mem && g->gr_mem[0])) continue;
        if (std::find(primaries.begin(), primaries.end(), g->gr_gid) != primaries.end()) continue;
        lonely = g->gr_gid;
        found = true;
    }
    endgrent();
    if (!found) GTEST_SKIP() << "every group here has an account in it";
    const uid_t unlisted = 40123;
    EXPECT_TRUE(as_ids(unlisted, lonely, [&] { return linux_group_is_users_alone(lonely) == 0; }));
    // A listed account (root) whose group has no other: alone.
    EXPECT_EQ(linux_group_is_users_alone(0), 1u);
}

// [SECTION] Single instance
namespace
{
// A private directory of the test's own (0700), removed at the end.
struct PrivateDir
{
    std::string path;
    int fd = -1; // the directory, held as the program holds it
    PrivateDir()
    {
        char pattern[] = "/tmp/zr5_instance_XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
        if (!path.empty()) fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~PrivateDir()
    {
        if (fd >= 0) close(fd);
        if (!path.empty()) system(("rm -rf '" + path + "'").c_str());
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Runs `body` in a child process as the given user (the test's own when it
// is the same); true when the body returned true.
bool as_user(uid_t uid, const std::function<bool()>& body)
{
    pid_t child = fork();
    if (child == 0)
    {
        if (uid != getuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(2);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sends a datagram to the socket file at the path, as the given user.
bool send_as(const std::string& path, const void* bytes, size_t size, uid_t uid)
{
    return as_user(uid, [&] {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        return sendto(fd, bytes, size, 0, (sockaddr*)&address, sizeof(address)) == (ssize_t)size;
    });
}

// A datagram socket bound to the abstract name, as the program's instances
// once used; -1 when the bind failed.
int bind_abstract(const std::string& name)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path + 1, name.data(), name.size());
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && bind(fd, (sockaddr*)&address, sizeof(address)) != 0)
    {
        close(fd);
        fd = -1;
    }
    return fd;
}
} // namespace

TEST(SingleInstance, TheSecondFindsTheFirstAndKnocks)
{
    test_logger();
    PrivateDir dir;
    int first = -1, second = -1;
    ASSERT_EQ(linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &first, nullptr), LinuxInstance_First);
    ASSERT_GE(first, 0);
    struct stat info;
    ASSERT_EQ(lstat((dir / LINUX_INSTANCE_SOCKET_NAME).c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(linux_read_knock(first, nullptr), 0u); // nothing waiting
    EXPECT_EQ(linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &second, nullptr), LinuxInstance_AlreadyRunning);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(linux_read_knock(first, nullptr), 1u);
    EXPECT_EQ(linux_read_knock(first, nullptr), 0u); // one datagram per read
    EXPECT_TRUE(fcntl(first, F_GETFD) & FD_CLOEXEC);
    close(first);
}

namespace
{
// A first start in the directory and a second that knocked on it, with the
// socket it waits for the answer on.
bool start_twice(const PrivateDir& dir, int* first, int* answer)
{
    int second = -1;
    return linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, first, nullptr) == LinuxInstance_First &&
           linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &second, answer) ==
               LinuxInstance_AlreadyRunning &&
           *answer >= 0;
}
} // namespace

namespace
{
// The answer directories of knocks standing in the directory.
u32 answer_directories(const PrivateDir& dir)
{
    u32 count = 0;
    std::string prefix = std::string(LINUX_INSTANCE_SOCKET_NAME) + ".answer-";
    if (DIR* d = opendir(dir.path.c_str()))
    {
        while (dirent* e = readdir(d))
            if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) ++count;
        closedir(d);
    }
    return count;
}
} // namespace

// The running instance answers the knock, from its socket, once its window
// is raised; a second start that hears nothing (the first waits on a box of
// its own) knows the window did not come forward. The knocking socket is
// connected to the running instance's: no other socket can answer for it.
TEST(SingleInstance, TheRunningInstanceAnswersTheKnockOnceItsWindowIsRaised)
{
    test_logger();
    PrivateDir dir;
    int first = -1, second = -1, answer = -1;
    ASSERT_TRUE(start_twice(dir, &first, &answer));
    ASSERT_GE(answer, 0);
    EXPECT_TRUE(fcntl(answer, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(linux_instance_answered(answer, 50), 0u) << "nobody has read the knock yet";

    // Another socket of the user's own that answers in its place is refused.
    sockaddr_un knocker = {};
    socklen_t knockerLength = sizeof(knocker);
    ASSERT_EQ(getsockname(answer, (sockaddr*)&knocker, &knockerLength), 0);
    int stranger = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    u8 raised = 1;
    EXPECT_LT(sendto(stranger, &raised, 1, MSG_DONTWAIT, (sockaddr*)&knocker, knockerLength), 0);
    close(stranger);

    LinuxKnockAnswer to;
    EXPECT_EQ(linux_read_knock(first, &to), 1u);
    ASSERT_GT(to.length, 0u);
    linux_answer_knock(first, &to);
    EXPECT_EQ(linux_instance_answered(answer, 2000), 1u);
    linux_instance_answer_close(answer);
    EXPECT_EQ(answer_directories(dir), 0u);

    // A knock whose reader does not answer: the second start hears nothing.
    ASSERT_EQ(linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &second, &answer),
              LinuxInstance_AlreadyRunning);
    EXPECT_EQ(linux_read_knock(first, nullptr), 1u);
    EXPECT_EQ(linux_instance_answered(answer, 200), 0u);
    close(answer);
    close(first);
}

namespace
{
u32 open_fds()
{
    u32 count = 0;
    if (DIR* d = opendir("/proc/self/fd"))
    {
        while (readdir(d)) ++count;
        closedir(d);
    }
    return count;
}

// The descriptors open in this process fall back to `count` (they were
// closed on the closing thread) within the time.
bool open_fds_fall_to(u32 count, int timeoutMs)
{
    for (int waited = 0; waited <= timeoutMs; waited += 10)
    {
        if (open_fds() <= count) return true;
        usleep(10000);
    }
    return false;
}
} // namespace

// A knock never brings a descriptor. The program's socket refuses them
// where the kernel can (the sender's sendmsg fails); a socket that takes
// them (a kernel that cannot refuse them, here a socket pair) reads the
// message as no knock and closes what came along on a thread of its own.
TEST(SingleInstance, AKnockThatBringsDescriptorsIsRefused)
{
    test_logger();
    PrivateDir dir;
    int first = -1;
    ASSERT_EQ(linux_single_instance_check(dir.fd, dir.path.c_str(), "fds.socket", &first, nullptr),
              LinuxInstance_First);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    int on = 1;
    ASSERT_EQ(setsockopt(pair[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)), 0);
    // Whether this kernel can refuse them (SO_PASSRIGHTS, 83, Linux 6.16).
    int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0), off = 0;
    bool kernelRefuses = setsockopt(probe, SOL_SOCKET, 83, &off, sizeof(off)) == 0;
    close(probe);
    for (u32 sent : {1u, 16u})
    {
        SCOPED_TRACE(sent);
        int fds[16];
        for (u32 i = 0; i < sent; ++i) fds[i] = open("/dev/null", O_RDONLY | O_CLOEXEC);
        u32 before = open_fds() - sent;

        int error = 0;
        bool taken = send_knock_with(dir / "fds.socket", fds, sent, &error);
        EXPECT_EQ(taken, !kernelRefuses) << "the kernel can refuse descriptors, and the socket should";
        if (!taken)
        {
            EXPECT_EQ(error, EPERM) << strerror(error);
        }
        EXPECT_EQ(linux_read_knock(first, nullptr), 0u);

        u32 knock = LINUX_KNOCK_VALUE;
        ASSERT_EQ(send_with_descriptors(pair[1], nullptr, &knock, sizeof(knock), fds, sent), (ssize_t)sizeof(knock));
        for (u32 i = 0; i < sent; ++i) close(fds[i]);
        EXPECT_EQ(linux_read_knock(pair[0], nullptr), 0u) << "a knock with descriptors";
        EXPECT_TRUE(open_fds_fall_to(before, 5000)) << open_fds() << " open, " << before << " before";
    }
    close(pair[0]);
    close(pair[1]);
    close(first);
}

// A process of the user's own sends a socket whose close waits two minutes
// (one lingering over data it cannot send), and drops its own copy: the
// reader's close would be the last one. The read returns at once all the
// same: the close waits elsewhere.
TEST(SingleInstance, ADescriptorWhoseCloseWaitsDoesNotHoldTheReader)
{
    test_logger();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    LingeringSocket lingering;
    ASSERT_TRUE(lingering.made());
    u8 byte = 0;
    ASSERT_EQ(send_with_descriptors(pair[1], nullptr, &byte, 1, &lingering.fd, 1), 1);
    close(lingering.fd); // in flight: not the last close
    lingering.fd = -1;

    std::atomic<bool> done{false};
    std::thread reader([&] {
        linux_read_knock(pair[0], nullptr);
        done = true;
    });
    for (int waited = 0; waited < 2000 && !done; waited += 5) usleep(5000);
    EXPECT_TRUE(done) << "the read waited for the descriptor's close";
    lingering.let_go(); // whoever closes it now goes on
    reader.join();
    close(pair[0]);
    close(pair[1]);
}

// A knocker whose queue is full (it does not read its answers) is not
// waited for: the answer is dropped, the window goes on.
TEST(SingleInstance, AKnockerWhoseQueueIsFullIsNotWaitedFor)
{
    test_logger();
    PrivateDir dir;
    int first = -1, answer = -1;
    ASSERT_TRUE(start_twice(dir, &first, &answer));
    LinuxKnockAnswer to;
    ASSERT_EQ(linux_read_knock(first, &to), 1u);
    pid_t child = fork();
    if (child == 0)
    {
        // Far more answers than its queue holds.
        for (u32 i = 0; i < 20000; ++i) linux_answer_knock(first, &to);
        _exit(0);
    }
    int status = -1;
    bool ended = false;
    for (int waited = 0; waited < 10000 && !ended; waited += 10)
    {
        ended = waitpid(child, &status, WNOHANG) == child;
        if (!ended) usleep(10000);
    }
    if (!ended)
    {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    EXPECT_TRUE(ended) << "the answer waited for room in the knocker's queue";
    EXPECT_EQ(linux_instance_answered(answer, 2000), 1u);
    close(answer);
    close(first);
}

TEST(SingleInstance, OnlyTheExactKnockOfTheSameUserCounts)
{
    test_logger();
    PrivateDir dir;
    int first = -1;
    ASSERT_EQ(linux_single_instance_check(dir.fd, dir.path.c_str(), "knock.socket", &first, nullptr), LinuxInstance_First);
    u32 knock = LINUX_KNOCK_VALUE;
    u32 other = LINUX_KNOCK_VALUE ^ 1u;
    u8 longer[8];
    memcpy(longer, &knock, 4);
    memset(longer + 4, 0xAB, 4);

    std::string address = dir / "knock.socket";
    send_as(address, &knock, 3, getuid());
    EXPECT_EQ(linux_read_knock(first, nullptr), 0u) << "short datagram";
    send_as(address, &other, 4, getuid());
    EXPECT_EQ(linux_read_knock(first, nullptr), 0u) << "other value";
    send_as(address, longer, sizeof(longer), getuid());
    EXPECT_EQ(linux_read_knock(first, nullptr), 0u) << "longer datagram with the knock first: cut short";
    send_as(address, &knock, 4, getuid());
    EXPECT_EQ(linux_read_knock(first, nullptr), 1u) << "the knock";
    if (getuid() == 0)
    {
        // Opened to everyone here, so that only the sender's id tells.
        chmod(dir.path.c_str(), 0755);
        chmod(address.c_str(), 0777);
        EXPECT_TRUE(send_as(address, &knock, 4, 65534));
        EXPECT_EQ(linux_read_knock(first, nullptr), 0u) << "another user's knock";
    }
    close(first);
}

// What another user may do first (before the user's program starts) holds
// no name the program needs: the abstract names all users could bind, in the
// program's own network namespace, and a directory of their own offered as
// the runtime directory. The program starts, and its second instance finds
// the first.
TEST(SingleInstance, NamesAnotherUserTookFirstDoNotStopTheProgram)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a network namespace of the test's own and a second user";
    test_logger();
    PrivateDir data, theirs;
    ASSERT_EQ(chown(theirs.path.c_str(), 65534, 65534), 0);
    // The test's own network namespace: the abstract names are its alone.
    bool ran = as_user(0, [&] {
        if (unshare(CLONE_NEWNET) != 0) return false;
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) return false;
        pid_t other = fork();
        if (other == 0)
        {
            close(ready[0]);
            close(hold[1]);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            for (const std::string& name : {std::string("zr5-control"), std::string("zr5-control0"),
                                            std::string("zr5-control.socket")})
                bind_abstract(name);
            // A socket file in its own directory, named as the program's.
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            snprintf(address.sun_path, sizeof(address.sun_path), "%s/%s", theirs.path.c_str(),
                     LINUX_INSTANCE_SOCKET_NAME);
            int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
            bind(fd, (sockaddr*)&address, sizeof(address));
            char c = 1;
            write(ready[1], &c, 1);
            read(hold[0], &c, 1); // holds them until the test is done
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        char c = 0;
        if (read(ready[0], &c, 1) != 1) return false;
        char directory[LINUX_PATH_CAPACITY];
        OA_String userPath = {(u32)data.path.size(), (u8*)data.path.c_str()};
        int dirFd = linux_instance_directory(directory, sizeof(directory), theirs.path.c_str(), data.fd,
                                             userPath);
        int first = -1, second = -1;
        bool good = strcmp(directory, data.path.c_str()) == 0 &&
                    linux_single_instance_check(dirFd, directory, nullptr, &first, nullptr) == LinuxInstance_First &&
                    linux_single_instance_check(dirFd, directory, nullptr, &second, nullptr) ==
                        LinuxInstance_AlreadyRunning &&
                    linux_read_knock(first, nullptr) == 1u;
        if (dirFd >= 0) close(dirFd);
        close(hold[1]);
        waitpid(other, nullptr, 0);
        return good;
    });
    EXPECT_TRUE(ran);
}

// A socket file of the user's own that nobody listens on (a run that was
// killed) is replaced, and so is another user's socket in the user's own
// directory (no instance of the user's); anything else of that name is left
// as it is, and the program runs unchecked rather than not at all.
TEST(SingleInstance, AStaleSocketIsReplacedAndNothingElseIsTouched)
{
    test_logger();
    PrivateDir dir;
    std::string socketPath = dir / LINUX_INSTANCE_SOCKET_NAME;
    int dead = -1;
    ASSERT_EQ(linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &dead, nullptr), LinuxInstance_First);
    close(dead); // the file stays behind
    int first = -1, second = -1;
    EXPECT_EQ(linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &first, nullptr), LinuxInstance_First);
    EXPECT_EQ(linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &second, nullptr), LinuxInstance_AlreadyRunning);
    EXPECT_EQ(linux_read_knock(first, nullptr), 1u);
    close(first);

    struct Case
    {
        const char* what;
        std::function<void()> make;
        bool needsRoot;
        bool replaced;
    } cases[] = {
        {"a plain file of the user's", [&] { close(open(socketPath.c_str(), O_CREAT | O_WRONLY, 0600)); }, false,
         false},
        {"a directory", [&] { mkdir(socketPath.c_str(), 0700); }, false, false},
        {"another user's stale socket",
         [&] {
             int fd = -1;
             linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &fd, nullptr);
             close(fd);
             lchown(socketPath.c_str(), 65534, 65534);
         },
         true, true},
    };
    u32 skipped = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        system(("rm -rf '" + socketPath + "'").c_str());
        if (c.needsRoot && geteuid() != 0)
        {
            ++skipped;
            continue;
        }
        c.make();
        struct stat before, after;
        ASSERT_EQ(lstat(socketPath.c_str(), &before), 0);
        int fd = 7;
        LinuxInstanceCheck result = linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &fd, nullptr);
        ASSERT_EQ(lstat(socketPath.c_str(), &after), 0);
        if (c.replaced)
        {
            EXPECT_EQ(result, LinuxInstance_First);
            EXPECT_GE(fd, 0);
            EXPECT_EQ(after.st_uid, geteuid());
            if (fd >= 0) close(fd);
            continue;
        }
        EXPECT_EQ(result, LinuxInstance_Unchecked);
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
    }
    if (skipped) GTEST_SKIP() << skipped << " row needs root to give a socket to another user";
}

namespace
{
// The file's access list is gone (or the file system keeps none).
bool has_no_access_list(const std::string& path)
{
    return lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) < 0 &&
           (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP);
}

// Runs the check in a child process given `timeoutMs` (killed after it):
// the exit code is what the body returned, -1 when it had to be killed.
int check_in_child(int timeoutMs, const std::function<int()>& body)
{
    pid_t child = fork();
    if (child == 0) _exit(body());
    int status = -1;
    for (int waited = 0; waited <= timeoutMs; waited += 10)
    {
        if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(10000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

} // namespace


// A lock file of the program's own that others may open, or that has more
// than the user's rights (the user shared the directory with chmod -R go+rX,
// or an access list lets another user read and write it), is replaced by a
// new private file before it is taken: another user who opened the old one
// and holds its lock holds nothing, the start takes the new lock at once,
// 0600 without an access list, and she can no longer open it. A lock that
// is private already, or a new one in a directory whose default entries
// would let her in, is taken as it is and nothing is said about it.
TEST(SingleInstance, ALockFileOpenToOthersIsReplacedByAPrivateOne)
{
    test_logger();
    bool root = geteuid() == 0;
    bool lists = system("command -v setfacl >/dev/null 2>&1") == 0;
    struct Case
    {
        const char* what;
        mode_t mode;       // 0: no lock file before the start
        const char* acl;   // setfacl's entries, or null
        bool open;         // to be replaced, and said so
        bool sheOpens;     // she can open it as it stands (else the holder is the user's own process)
    } cases[] = {
        {"shared by its mode", 0644, nullptr, true, true},
        {"writable by everyone", 0666, nullptr, true, true},
        {"more than the user's rights", 0700, nullptr, true, false},
        {"shared by an access list", 0600, "u:65534:rw", true, true},
        {"an entry of hers masked off", 0600, "u:65534:rw,m::---", true, false},
        {"private already", 0600, nullptr, false, false},
        {"new under the directory's default entries", 0, "d:u:65534:rwx", false, false},
    };
    u32 skipped = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PrivateDir dir;
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0); // the other user may enter and read
        std::string lock = dir / (std::string(LINUX_INSTANCE_SOCKET_NAME) + ".lock");
        if (c.acl && !lists)
        {
            ++skipped;
            continue;
        }
        std::string aclTarget = c.mode ? lock : dir.path;
        if (c.mode)
        {
            int made = open(lock.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            ASSERT_GE(made, 0);
            ASSERT_EQ(fchmod(made, c.mode), 0);
            close(made);
        }
        if (c.acl && system(("setfacl -m '" + std::string(c.acl) + "' '" + aclTarget + "' 2>/dev/null").c_str()) != 0)
        {
            ++skipped;
            continue;
        }
        struct stat before = {};
        if (c.mode)
        {
            ASSERT_EQ(lstat(lock.c_str(), &before), 0);
        }
        // She opened it while she could and holds its lock.
        std::unique_ptr<OtherUsersLock> holder;
        if (c.open)
        {
            holder = std::make_unique<OtherUsersLock>(lock, root && c.sheOpens ? 65534 : getuid());
            ASSERT_TRUE(holder->holding);
        }
        drained_log();
        int first = -1;
        ASSERT_EQ(linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &first, nullptr),
                  LinuxInstance_First);
        close(first);
        struct stat info;
        ASSERT_EQ(lstat(lock.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_TRUE(has_no_access_list(lock));
        if (c.mode)
        {
            EXPECT_EQ(info.st_ino != before.st_ino, c.open) << "replaced by a new file";
        }
        std::string log = drained_log();
        EXPECT_EQ(log.find("was open to others: replaced by a private one.") != std::string::npos, c.open) << log;
        if (root)
        {
            EXPECT_TRUE(as_ids(65534, 65534, [&] { return open(lock.c_str(), O_RDONLY) < 0 && errno == EACCES; }))
                << "she can open it";
        }
        std::vector<std::string> left;
        if (DIR* d = opendir(dir.path.c_str()))
        {
            while (dirent* e = readdir(d))
                if (strstr(e->d_name, ".lock.")) left.push_back(e->d_name);
            closedir(d);
        }
        EXPECT_TRUE(left.empty()) << left[0];
    }
    if (!root) GTEST_SKIP() << "opening the lock as another user needs root";
    if (skipped) GTEST_SKIP() << skipped << " rows need access lists (setfacl, a file system that keeps them)";
}

// Another process holds the lock and never lets go (another user who opened
// the file while it was open to her, before the user took the share back):
// the start does not wait for it without end. After a bounded wait it puts
// its socket in place where the name is free (never over anything, as
// without the lock it removes nothing), and otherwise goes on without the
// check; both logged.
TEST(SingleInstance, ALockHeldElsewhereIsNotWaitedFor)
{
    test_logger();
    bool root = geteuid() == 0;
    struct Case
    {
        const char* what;
        bool staleSocket; // a socket of an ended run stands at the name
        LinuxInstanceCheck expected;
        const char* said;
    } cases[] = {
        {"the name free", false, LinuxInstance_First, " is held by another process: the check is made without it."},
        {"a socket of an ended run", true, LinuxInstance_Unchecked,
         " is held by another process: the check is not made."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PrivateDir dir;
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
        std::string lock = dir / (std::string(LINUX_INSTANCE_SOCKET_NAME) + ".lock");
        if (c.staleSocket)
        {
            int dead = -1;
            ASSERT_EQ(linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &dead, nullptr),
                      LinuxInstance_First);
            close(dead);
            ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
        }
        else
        {
            int made = open(lock.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(made, 0);
            close(made);
        }
        struct stat socketBefore = {};
        lstat((dir / LINUX_INSTANCE_SOCKET_NAME).c_str(), &socketBefore);
        auto holder = std::make_unique<OtherUsersLock>(lock, root ? 65534 : getuid());
        ASSERT_TRUE(holder->holding);
        ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
        int code = check_in_child(20000, [&] {
            drained_log();
            int fd = 7;
            LinuxInstanceCheck result = linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &fd, nullptr);
            std::string log = drained_log();
            if (result != c.expected) return 1;
            if ((fd >= 0) != (c.expected == LinuxInstance_First)) return 2;
            if (log.find("The single-instance lock in " + dir.path + c.said) == std::string::npos) return 3;
            return 0;
        });
        EXPECT_EQ(code, 0) << (code < 0 ? "the start waited for the lock" : "wrong result, descriptor or log");
        struct stat info;
        ASSERT_EQ(lstat(lock.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        if (c.staleSocket)
        {
            ASSERT_EQ(lstat((dir / LINUX_INSTANCE_SOCKET_NAME).c_str(), &info), 0);
            EXPECT_EQ(info.st_ino, socketBefore.st_ino) << "removed without the lock";
        }
        // Once it is let go, the check is made again.
        holder.reset();
        unlink((dir / LINUX_INSTANCE_SOCKET_NAME).c_str());
        int first = -1;
        EXPECT_EQ(linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &first, nullptr),
                  LinuxInstance_First);
        if (first >= 0) close(first);
        std::vector<std::string> left;
        if (DIR* d = opendir(dir.path.c_str()))
        {
            while (dirent* e = readdir(d))
                if (strstr(e->d_name, ".bind")) left.push_back(e->d_name);
            closedir(d);
        }
        EXPECT_TRUE(left.empty()) << left[0];
    }
    if (!root) GTEST_SKIP() << "the lock was held by a process of the test's own account: another needs root";
}

// The same held lock while an instance runs: the user shared the folder,
// another user opened the lock and keeps it, the user took the share back.
// A second start that cannot take the lock knocks on the running instance
// all the same and ends, instead of opening a second window.
TEST(SingleInstance, ALockHeldSinceTheShareWasTakenBackStillFindsTheRunningInstance)
{
    test_logger();
    bool root = geteuid() == 0;
    PrivateDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    int first = -1;
    ASSERT_EQ(linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &first, nullptr), LinuxInstance_First);
    std::string lock = dir / (std::string(LINUX_INSTANCE_SOCKET_NAME) + ".lock");
    ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
    auto holder = std::make_unique<OtherUsersLock>(lock, root ? 65534 : getuid());
    ASSERT_TRUE(holder->holding);
    ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
    int code = check_in_child(20000, [&] {
        drained_log();
        int fd = 7, answer = -1;
        LinuxInstanceCheck result = linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &fd, &answer);
        std::string log = drained_log();
        linux_instance_answer_close(answer);
        if (result != LinuxInstance_AlreadyRunning) return 1;
        if (fd != -1 || answer < 0) return 2;
        if (log.find("is held by another process: the running instance was knocked.") == std::string::npos) return 3;
        return 0;
    });
    EXPECT_EQ(code, 0) << (code < 0 ? "the start waited for the lock" : "not knocked, or a wrong answer or log");
    EXPECT_EQ(linux_read_knock(first, nullptr), 1u);
    EXPECT_EQ(answer_directories(dir), 0u);
    close(first);
    if (!root) GTEST_SKIP() << "the lock was held by a process of the test's own account: another needs root";
}

// A second start in another network namespace (unshare -n, as sandboxes and
// some launchers run programs) with the same files is answered: the answer
// goes to a socket file of the knocker's, in a private directory beside the
// instance's socket, which no namespace takes apart. The directory goes
// with the knocking socket, and one a killed knocker left goes at the next
// first start.
TEST(SingleInstance, AStartInAnotherNetworkNamespaceIsAnswered)
{
    if (geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
    test_logger();
    PrivateDir dir;
    int first = -1;
    ASSERT_EQ(linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &first, nullptr), LinuxInstance_First);
    pid_t child = fork();
    if (child == 0)
    {
        if (unshare(CLONE_NEWNET) != 0) _exit(77);
        int fd = -1, answer = -1;
        if (linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &fd, &answer) !=
            LinuxInstance_AlreadyRunning)
            _exit(1);
        if (!linux_instance_answered(answer, 30000)) _exit(5);
        if (answer_directories(dir) != 1) _exit(2);
        // The answer socket is the user's alone: 0600 in a directory of 0700.
        sockaddr_un own = {};
        socklen_t length = sizeof(own);
        struct stat socketInfo, directoryInfo;
        if (getsockname(answer, (sockaddr*)&own, &length) != 0 || own.sun_path[0] != '/' ||
            lstat(own.sun_path, &socketInfo) != 0 || (socketInfo.st_mode & 07777) != 0600)
            _exit(3);
        *strrchr(own.sun_path, '/') = 0;
        if (lstat(own.sun_path, &directoryInfo) != 0 || (directoryInfo.st_mode & 07777) != 0700 ||
            !has_no_access_list(own.sun_path))
            _exit(4);
        linux_instance_answer_close(answer);
        _exit(answer_directories(dir) == 0 ? 0 : 6);
    }
    ASSERT_GT(child, 0);
    // The running instance reads the knock when it comes and answers it.
    pollfd item = {first, POLLIN, 0};
    int status = 0;
    bool knocked = false;
    for (int waited = 0; waited < 30000 && !knocked; waited += 10)
    {
        if (waitpid(child, &status, WNOHANG) == child) break;
        knocked = poll(&item, 1, 10) == 1;
    }
    if (knocked)
    {
        LinuxKnockAnswer to;
        EXPECT_EQ(linux_read_knock(first, &to), 1u);
        linux_answer_knock(first, &to);
        waitpid(child, &status, 0);
    }
    close(first);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 77) GTEST_SKIP() << "no network namespace could be made here";
    EXPECT_TRUE(knocked) << "no knock came";
    EXPECT_EQ(code, 0) << "1 not running, 2-4 no private answer directory, 5 not answered, 6 left behind";

    // A knocker killed while it waited left its directory: the next first
    // start takes it away.
    int running = -1, answer = -1;
    ASSERT_TRUE(start_twice(dir, &running, &answer));
    close(answer);
    close(running);
    EXPECT_EQ(answer_directories(dir), 1u);
    ASSERT_EQ(linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &running, nullptr), LinuxInstance_First);
    close(running);
    EXPECT_EQ(answer_directories(dir), 0u);
}

// The socket is the user's alone whatever the umask and the directory's
// default access list: with umask 002 and a directory whose default list
// grants another user everything (and whose own list lets her in), she can
// neither connect nor send to it; the kernel says so.
TEST(SingleInstance, TheSocketIsTheUsersAloneWhateverTheUmaskAndAccessList)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to try the socket as another user";
    test_logger();
    bool lists = system("command -v setfacl >/dev/null 2>&1") == 0;
    struct Case
    {
        const char* what;
        mode_t umask;
        const char* acl;
    } cases[] = {
        {"umask 000, the directory open to enter", 0, nullptr},
        {"umask 002, a default access list granting her rwx", 002, "u:65534:rx,d:u:65534:rwx"},
    };
    u32 skipped = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PrivateDir dir;
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
        if (c.acl && (!lists || system(("setfacl -m '" + std::string(c.acl) + "' '" + dir.path + "' 2>/dev/null").c_str()) != 0))
        {
            ++skipped;
            continue;
        }
        mode_t saved = umask(c.umask);
        int first = -1;
        LinuxInstanceCheck result = linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &first, nullptr);
        umask(saved);
        ASSERT_EQ(result, LinuxInstance_First);
        std::string path = dir / LINUX_INSTANCE_SOCKET_NAME;
        struct stat info;
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_TRUE(has_no_access_list(path));
        EXPECT_NE(lstat((path + ".bind").c_str(), &info), 0) << "the private directory is left behind";
        bool refused = as_ids(65534, 65534, [&] {
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
            int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
            bool connectRefused = connect(fd, (sockaddr*)&address, sizeof(address)) != 0 && errno == EACCES;
            u32 knock = LINUX_KNOCK_VALUE;
            int other = socket(AF_UNIX, SOCK_DGRAM, 0);
            bool sendRefused = sendto(other, &knock, sizeof(knock), 0, (sockaddr*)&address, sizeof(address)) < 0 &&
                               errno == EACCES;
            return connectRefused && sendRefused;
        });
        EXPECT_TRUE(refused) << "she could connect or send";
        EXPECT_EQ(linux_read_knock(first, nullptr), 0u);
        close(first);
    }
    if (skipped) GTEST_SKIP() << skipped << " row needs access lists (setfacl, a file system that keeps them)";
}

// Only a directory that the user alone may enter holds the socket: another
// user could otherwise make or take the name first.
TEST(SingleInstance, TheSocketLivesInADirectoryOnlyTheUserCanWrite)
{
    test_logger();
    PrivateDir base;
    std::string own = base / "run", shared = base / "open", data = base / "data";
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    std::string theirs = base / "theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    bool root = geteuid() == 0;
    if (root)
    {
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    }
    OA_String dataPath = {(u32)data.size(), (u8*)data.c_str()};
    OA_String missing = {(u32)(base / "nothing").size(), nullptr};
    std::string missingText = base / "nothing";
    missing.data = (u8*)missingText.c_str();
    struct Case
    {
        const char* what;
        const char* runtime;
        OA_String userPath;
        u32 trusted;
        std::string expected;
        bool needsRoot;
    } cases[] = {
        {"a private runtime directory", own.c_str(), dataPath, 1, own, false},
        {"a runtime directory others may enter", shared.c_str(), dataPath, 1, data, false},
        {"another user's runtime directory", theirs.c_str(), dataPath, 1, data, true},
        {"a relative runtime directory", "run", dataPath, 1, data, false},
        {"a missing runtime directory", missingText.c_str(), dataPath, 1, data, false},
        {"no runtime directory", nullptr, dataPath, 1, data, false},
        {"no runtime directory, an untrusted data directory", nullptr, dataPath, 0, "", false},
        {"no runtime directory, no data directory", nullptr, missing, 1, "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) continue;
        char out[LINUX_PATH_CAPACITY];
        int held = c.trusted ? open((const char*)c.userPath.data, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        int dirFd = linux_instance_directory(out, sizeof(out), c.runtime, held, c.userPath);
        EXPECT_EQ(std::string(out), c.expected);
        EXPECT_EQ(dirFd >= 0, !c.expected.empty());
        if (c.expected.empty())
        {
            int fd = 7;
            EXPECT_EQ(linux_single_instance_check(dirFd, out, nullptr, &fd, nullptr), LinuxInstance_Unchecked);
            EXPECT_EQ(fd, -1);
        }
        if (dirFd >= 0) close(dirFd);
        if (held >= 0) close(held);
    }
    if (!root) GTEST_SKIP() << "the row of another user's directory needs root";
}

// The attack of a shared primary group on the single instance: the other
// member of the user's primary group binds her own socket under the
// program's name in the user's 0770 data directory. The directory is not
// trusted, so the socket is not looked for there, and the start goes on.
// In a directory of the user's own, another user's socket that takes the
// knock is no running instance either: it is replaced.
TEST(SingleInstance, AnotherUsersListeningSocketNeverStopsTheStart)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a second account and a shared group";
    test_logger();
    const uid_t victim = 40123;
    const gid_t shared = 65534; // nobody's primary group
    PrivateDir base;
    std::string parent = base / "orvik-audio", data = parent + "/zr5-control";
    ASSERT_EQ(mkdir(parent.c_str(), 0770), 0);
    ASSERT_EQ(mkdir(data.c_str(), 0770), 0);
    for (const std::string& d : {base.path, parent, data}) ASSERT_EQ(chown(d.c_str(), victim, shared), 0);
    ASSERT_EQ(chmod(base.path.c_str(), 0750), 0);
    ASSERT_EQ(chmod(parent.c_str(), 0770), 0);
    ASSERT_EQ(chmod(data.c_str(), 0770), 0);

    // The other member's socket, listening, under the program's name.
    OtherUsersSocket hers(data + "/" + LINUX_INSTANCE_SOCKET_NAME);
    ASSERT_TRUE(hers.bound);

    // The victim's start: the walk, the directory, the check.
    bool started = as_ids(victim, shared, [&] {
        LinuxDirectoryWalk walk;
        int dataFd = linux_walk_directory(&walk, data.c_str(), LinuxWalk_Create);
        if (dataFd >= 0) return false; // the shared group may write: not trusted
        char directory[LINUX_PATH_CAPACITY];
        OA_String userPath = {(u32)data.size(), (u8*)data.c_str()};
        int dirFd = linux_instance_directory(directory, sizeof(directory), nullptr, dataFd, userPath);
        int fd = -1;
        return linux_single_instance_check(dirFd, directory, nullptr, &fd, nullptr) != LinuxInstance_AlreadyRunning;
    });
    EXPECT_TRUE(started);

    // The same socket in a directory of the user's own (root made it the
    // other user's): replaced, and this start is the first.
    PrivateDir own;
    std::string theirs = data + "/" + LINUX_INSTANCE_SOCKET_NAME, planted = own / LINUX_INSTANCE_SOCKET_NAME;
    ASSERT_EQ(rename(theirs.c_str(), planted.c_str()), 0);
    struct stat info;
    ASSERT_EQ(lstat(planted.c_str(), &info), 0);
    ASSERT_EQ(info.st_uid, 65534u);
    int first = -1;
    EXPECT_EQ(linux_single_instance_check(own.fd, own.path.c_str(), nullptr, &first, nullptr), LinuxInstance_First);
    ASSERT_EQ(lstat(planted.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, geteuid());
    if (first >= 0) close(first);
}

// The attack of a runtime directory in /tmp claimed by a race: the other
// user swaps a link at the runtime directory's name between a directory of
// the user's own and her own directory holding her socket, as fast as she
// can, while the user starts again and again (4000 times: the window between
// a check by name and an open by name is narrow). No start takes her socket for
// its running instance.
TEST(SingleInstance, ARuntimeDirectoryRacedByASwappingUserStopsNoStart)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a second account";
    test_logger();
    PrivateDir base;
    ASSERT_EQ(chmod(base.path.c_str(), 01777), 0); // root's sticky directory, as /tmp
    std::string runtime = base / "runtime-victim", mine = base / "mine", hers = base / "hers";
    ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(hers.c_str(), 0700), 0);
    ASSERT_EQ(chown(hers.c_str(), 65534, 65534), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t other = fork();
    if (other == 0)
    {
        close(ready[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof(address.sun_path), "%s/%s", hers.c_str(), LINUX_INSTANCE_SOCKET_NAME);
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        bind(fd, (sockaddr*)&address, sizeof(address));
        chmod(hers.c_str(), 0755);
        chmod(address.sun_path, 0777);
        std::string link = base / "link";
        char c = 1;
        write(ready[1], &c, 1);
        for (u32 i = 0;; ++i)
        {
            symlink(i & 1 ? hers.c_str() : mine.c_str(), link.c_str());
            rename(link.c_str(), runtime.c_str());
        }
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    PrivateDir data;
    OA_String userPath = {(u32)data.path.size(), (u8*)data.path.c_str()};
    u32 stopped = 0;
    for (u32 start = 0; start < 4000; ++start)
    {
        char directory[LINUX_PATH_CAPACITY];
        int dirFd = linux_instance_directory(directory, sizeof(directory), runtime.c_str(), -1,
                                             userPath);
        int fd = -1;
        if (linux_single_instance_check(dirFd, directory, nullptr, &fd, nullptr) == LinuxInstance_AlreadyRunning)
            ++stopped;
        if (fd >= 0) close(fd);
        if (dirFd >= 0) close(dirFd);
    }
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    EXPECT_EQ(stopped, 0u) << "starts that took her socket for the running instance";
}

namespace
{
// This binary's bind stands before the system's: it fails with the chosen
// error while one is set.
int gBindError = 0;
} // namespace

extern "C" int bind(int fd, const struct sockaddr* address, socklen_t length)
{
    if (gBindError)
    {
        errno = gBindError;
        return -1;
    }
    using Bind = int (*)(int, const struct sockaddr*, socklen_t);
    static Bind real = (Bind)dlsym(RTLD_NEXT, "bind");
    return real(fd, address, length);
}

TEST(SingleInstance, ABindErrorOtherThanANameInUseLeavesTheProgramUnchecked)
{
    test_logger();
    drained_log();
    PrivateDir dir;
    for (int error : {EACCES, ENOMEM, EPERM})
    {
        gBindError = error;
        int fd = 7;
        EXPECT_EQ(linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &fd, nullptr), LinuxInstance_Unchecked) << error;
        gBindError = 0;
        EXPECT_EQ(fd, -1);
        std::string log = drained_log();
        EXPECT_NE(log.find(std::string("Single instance check unavailable: ") + strerror(error)), std::string::npos)
            << log;
        EXPECT_EQ(log.find("Application already running"), std::string::npos) << log;
    }
    // A name in use is still another instance.
    int first = -1, second = -1;
    ASSERT_EQ(linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &first, nullptr), LinuxInstance_First);
    EXPECT_EQ(linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &second, nullptr), LinuxInstance_AlreadyRunning);
    close(first);
}

TEST(SingleInstance, NoSocketMeansNoCheckAndTheProgramRuns)
{
    PrivateDir dir;
    pid_t child = fork();
    if (child == 0)
    {
        // No descriptor can be opened at all.
        rlimit none = {0, 0};
        setrlimit(RLIMIT_NOFILE, &none);
        int fd = -1;
        LinuxInstanceCheck result = linux_single_instance_check(dir.fd, dir.path.c_str(), nullptr, &fd, nullptr);
        _exit(result == LinuxInstance_Unchecked && fd == -1 && linux_read_knock(fd, nullptr) == 0 ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// [SECTION] Work area
// Where a window of a size lands: cut to the work area less the frame, and
// its frame moved inside it, the top-left corner first.
TEST(WorkArea, TheWindowIsCutAndMovedIntoTheArea)
{
    struct Case
    {
        const char* what;
        LinuxScreenArea area;
        s32 extents[4]; // left, right, top, bottom
        s32 x, y;
        u32 width, height;
        LinuxWindowPlace want;
    } cases[] = {
        {"fits as it is", {0, 0, 1280, 800}, {0, 0, 0, 0}, 10, 20, 720, 386, {10, 20, 720, 386}},
        {"the panel's 866 rows on 800", {0, 0, 1280, 800}, {0, 0, 0, 0}, 0, 0, 720, 866, {0, 0, 720, 800}},
        {"with a frame around it", {0, 0, 1366, 768}, {1, 1, 21, 4}, 0, 0, 720, 866, {0, 0, 720, 743}},
        {"moved up off the bottom", {0, 0, 1280, 800}, {1, 1, 21, 4}, 100, 500, 720, 500, {100, 275, 720, 500}},
        {"a recentred scale 2 window", {0, 0, 1280, 800}, {0, 0, 0, 0}, -189, -196, 1440, 1731,
         {0, 0, 1280, 800}},
        {"a recentred scale 1.5 window", {0, 0, 1280, 800}, {1, 1, 21, 4}, -189, -118, 1080, 600,
         {0, 0, 1080, 600}},
        {"a work area below a top panel", {0, 30, 1280, 770}, {0, 0, 20, 0}, 40, 0, 720, 866, {40, 30, 720, 750}},
        {"a work area on a second screen", {1280, 0, 1280, 1024}, {0, 0, 0, 0}, 0, 0, 720, 386, {1280, 0, 720, 386}},
        {"off the right edge", {0, 0, 1280, 800}, {2, 2, 0, 0}, 1000, 0, 720, 320, {556, 0, 720, 320}},
        {"an area smaller than the frame", {0, 0, 10, 10}, {20, 20, 20, 20}, 5, 5, 720, 320, {0, 0, 1, 1}},
    };
    for (const Case& c : cases)
    {
        LinuxWindowPlace got = linux_fit_window_place(c.area, c.extents, c.x, c.y, c.width, c.height);
        EXPECT_EQ(got.x, c.want.x) << c.what;
        EXPECT_EQ(got.y, c.want.y) << c.what;
        EXPECT_EQ(got.width, c.want.width) << c.what;
        EXPECT_EQ(got.height, c.want.height) << c.what;
    }
}
