// The platform's whole-file replace: a writer killed at any point leaves the
// old or the new file, failures leave the target as it was and no file
// beside it, and a symbolic link stays a link.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "file_size_limit.h"
#include "linux_files.h"
#include "log_capture.h"

namespace
{
struct ReplaceFile : TempDirLogTest
{
    ReplaceFile() : TempDirLogTest("/tmp/zr5_replace_XXXXXX") {}
    std::string path(const std::string& name) { return dir + "/" + name; }
    std::string read(const std::string& name)
    {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> all;
        DIR* d = opendir(dir.c_str());
        while (dirent* e = d ? readdir(d) : nullptr)
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) all.push_back(e->d_name);
        if (d) closedir(d);
        return all;
    }
    PlatformFileStatus replace(const std::string& name, const std::string& bytes)
    {
        std::string full = path(name);
        return linux_replace_entire_file(OA_String{(u32)full.size(), (u8*)full.data()}, bytes.size(),
                                         (void*)bytes.data());
    }
};
} // namespace

TEST_F(ReplaceFile, ReplacesWholeWith0600AndNothingBeside)
{
    ASSERT_EQ(replace("target", "first"), PlatformFileStatus_Ok);
    EXPECT_EQ(read("target"), "first");
    ASSERT_EQ(replace("target", std::string(5000, 'x')), PlatformFileStatus_Ok);
    EXPECT_EQ(read("target"), std::string(5000, 'x'));
    struct stat info;
    ASSERT_EQ(stat(path("target").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(names(), std::vector<std::string>{"target"});
}

TEST_F(ReplaceFile, AKilledWriterLeavesTheOldOrTheNewFile)
{
    const std::string a(1424, 'A'), b(70000, 'B');
    ASSERT_EQ(replace("target", a), PlatformFileStatus_Ok);
    // The writer counts its whole replaces where the test sees them: each
    // round kills it only after it got through once, so a slow fsync on a
    // busy disk cannot leave every kill before the first rename.
    void* shared = mmap(nullptr, sizeof(std::atomic<u32>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    std::atomic<u32>* done = new (shared) std::atomic<u32>(0);
    for (int round = 0; round < 40; ++round)
    {
        done->store(0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            for (u32 i = 0;; ++i)
                if (replace("target", (i & 1) ? a : b) == PlatformFileStatus_Ok) done->store(i + 1);
        }
        for (int waited = 0; waited < 20000 && done->load() == 0; ++waited) usleep(1000);
        u32 before = done->load();
        usleep(200 + (useconds_t)(round * 97 % 3000));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        ASSERT_GT(before, 0u) << "round " << round << ": the writer got through no replace in 20 s";
        std::string now = read("target");
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
    munmap(shared, sizeof(std::atomic<u32>));
}

TEST_F(ReplaceFile, AFailedWriteLeavesTheTargetAndNoTemporaryFile)
{
    ASSERT_EQ(replace("target", "old bytes"), PlatformFileStatus_Ok);
    PlatformFileStatus status = PlatformFileStatus_Ok;
    with_file_size_limit(1000, [&] { status = replace("target", std::string(4000, 'n')); });
    EXPECT_NE(status, PlatformFileStatus_Ok);
    EXPECT_EQ(read("target"), "old bytes");
    EXPECT_EQ(names(), std::vector<std::string>{"target"});

    EXPECT_NE(replace("no/such/dir/target", "x"), PlatformFileStatus_Ok);
    EXPECT_EQ(names(), std::vector<std::string>{"target"});
}

TEST_F(ReplaceFile, ASymbolicLinkStaysALink)
{
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    ASSERT_EQ(replace("sub/real", "old"), PlatformFileStatus_Ok);
    ASSERT_EQ(symlink("sub/real", path("link").c_str()), 0);  // relative to the link's directory
    ASSERT_EQ(symlink(path("link").c_str(), path("chain").c_str()), 0); // absolute, to a link
    ASSERT_EQ(replace("chain", "new"), PlatformFileStatus_Ok);
    struct stat info;
    ASSERT_EQ(lstat(path("link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(lstat(path("chain").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(read("sub/real"), "new");

    // A link whose destination does not exist yet makes the destination.
    ASSERT_EQ(symlink("later", path("dangling").c_str()), 0);
    ASSERT_EQ(replace("dangling", "made"), PlatformFileStatus_Ok);
    ASSERT_EQ(lstat(path("dangling").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(read("later"), "made");

    // A loop of links is refused.
    ASSERT_EQ(symlink("loop2", path("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", path("loop2").c_str()), 0);
    EXPECT_NE(replace("loop1", "x"), PlatformFileStatus_Ok);
}

namespace
{
// Bytes of the file whatever its name's directory, for files outside the
// fixture's own names.
std::string read_path(const std::string& full)
{
    std::ifstream in(full, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

// An existing file keeps its permission bits (a preset shared with the
// group stays shared); set-id bits do not outlive new contents; a new file
// is 0600 whatever the umask.
TEST_F(ReplaceFile, AnExistingFileKeepsItsPermissionBits)
{
    const mode_t modes[] = {0600, 0640, 0644, 0604, 0660, 0400};
    for (mode_t mode : modes)
    {
        SCOPED_TRACE(mode);
        std::string name = "kept" + std::to_string(mode);
        ASSERT_EQ(replace(name, "old"), PlatformFileStatus_Ok);
        ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
        ASSERT_EQ(replace(name, "new bytes"), PlatformFileStatus_Ok);
        EXPECT_EQ(read(name), "new bytes");
        struct stat info;
        ASSERT_EQ(stat(path(name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
    }
    ASSERT_EQ(replace("setid", "old"), PlatformFileStatus_Ok);
    ASSERT_EQ(chmod(path("setid").c_str(), 06750), 0);
    ASSERT_EQ(replace("setid", "new"), PlatformFileStatus_Ok);
    struct stat info;
    ASSERT_EQ(stat(path("setid").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);

    mode_t previous = umask(0);
    PlatformFileStatus status = replace("fresh", "new");
    umask(previous);
    ASSERT_EQ(status, PlatformFileStatus_Ok);
    ASSERT_EQ(stat(path("fresh").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    for (const std::string& name : names()) EXPECT_NE(name[0], '.') << name;
}

// A file with a second name is one file with two names after the save too:
// written in place, longer and shorter, with its mode, and nothing beside.
TEST_F(ReplaceFile, AHardLinkedFileStaysOneFileWithBothNames)
{
    ASSERT_EQ(replace("target", "old bytes"), PlatformFileStatus_Ok);
    ASSERT_EQ(chmod(path("target").c_str(), 0640), 0);
    ASSERT_EQ(link(path("target").c_str(), path("other").c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(path("target").c_str(), &before), 0);
    for (const std::string& bytes : {std::string(3000, 'L'), std::string("short"), std::string()})
    {
        SCOPED_TRACE(bytes.size());
        ASSERT_EQ(replace("target", bytes), PlatformFileStatus_Ok);
        EXPECT_EQ(read("target"), bytes);
        EXPECT_EQ(read("other"), bytes);
        struct stat info;
        ASSERT_EQ(stat(path("other").c_str(), &info), 0);
        EXPECT_EQ(info.st_ino, before.st_ino);
        EXPECT_EQ(info.st_nlink, 2u);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
    std::vector<std::string> all = names();
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"other", "target"}));

    // A second name that cannot be written: refused, both names as they were.
    ASSERT_EQ(replace("target", "kept"), PlatformFileStatus_Ok);
    ASSERT_EQ(chmod(path("target").c_str(), 0400), 0);
    if (geteuid() != 0) // root writes whatever the permission bits say
    {
        EXPECT_NE(replace("target", "lost"), PlatformFileStatus_Ok);
        EXPECT_EQ(read("other"), "kept");
    }
}

// The owner and group of an existing file stay: root's save of a user's
// file leaves it the user's; a user's save keeps a group of theirs.
TEST_F(ReplaceFile, AnExistingFileKeepsItsOwnerAndGroup)
{
    ASSERT_EQ(replace("target", "old"), PlatformFileStatus_Ok);
    uid_t owner = geteuid();
    gid_t group = getegid();
    if (geteuid() == 0)
    {
        owner = 65534;
        group = 65534;
    }
    else
    {
        gid_t groups[256];
        int count = getgroups(256, groups);
        for (int i = 0; i < count; ++i)
            if (groups[i] != getegid()) group = groups[i];
        if (group == getegid())
            GTEST_SKIP() << "the user has no second group to give the file, and only root can give it an owner";
    }
    ASSERT_EQ(chown(path("target").c_str(), owner, group), 0);
    ASSERT_EQ(chmod(path("target").c_str(), 0640), 0);
    ASSERT_EQ(replace("target", "new bytes"), PlatformFileStatus_Ok);
    EXPECT_EQ(read("target"), "new bytes");
    struct stat info;
    ASSERT_EQ(stat(path("target").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, owner);
    EXPECT_EQ(info.st_gid, group);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(names(), std::vector<std::string>{"target"});
}

// Links in a sticky directory that anyone may write, as the kernel rules
// for the links it follows itself: the user's own, root's and the
// directory owner's are followed; another user's is refused with a message,
// at the first link or further down a chain, and its destination is left
// as it was. Links of another user need lchown, which only root may do:
// those rows run as root (as in CI) and are left out for other users.
TEST_F(ReplaceFile, AnotherUsersLinkInASharedDirectoryIsNotFollowed)
{
    const uid_t self = geteuid(), other = self == 65534 ? 65533 : 65534;
    struct Case
    {
        const char* what;
        mode_t dirMode;
        uid_t dirOwner, linkOwner;
        bool chained; // reached through a link of the user's own outside
        bool followed;
    };
    const Case cases[] = {
        {"own link, sticky 1777", 01777, self, self, false, true},
        {"own link through an own link", 01777, self, self, true, true},
        {"own link, not sticky", 0777, self, self, false, true},
        {"another's link, sticky 1777", 01777, self, other, false, false},
        {"another's link through an own link", 01777, self, other, true, false},
        {"another's link, sticky 1777 of root", 01777, 0, other, false, false},
        {"another's link, 1777 of that user", 01777, other, other, false, true},
        {"another's link, 0777 not sticky", 0777, self, other, false, true},
        {"another's link, sticky 1770", 01770, self, other, false, true},
        {"root's link, sticky 1777", 01777, self, 0, false, true},
    };
    u32 left = 0;
    for (u32 i = 0; i < OA_ARRAY_COUNT(cases); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        bool needsRoot = c.dirOwner != self || c.linkOwner != self;
        if (needsRoot && self != 0)
        {
            ++left;
            continue;
        }
        std::string shared = path("shared" + std::to_string(i));
        std::string victim = path("victim" + std::to_string(i));
        ASSERT_EQ(replace("victim" + std::to_string(i), "the victim's bytes"), PlatformFileStatus_Ok);
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chmod(shared.c_str(), c.dirMode), 0);
        std::string planted = shared + "/preset.zr5";
        ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
        if (c.linkOwner != self)
        {
            ASSERT_EQ(lchown(planted.c_str(), c.linkOwner, c.linkOwner), 0);
        }
        if (c.dirOwner != self)
        {
            ASSERT_EQ(chown(shared.c_str(), c.dirOwner, c.dirOwner), 0);
            ASSERT_EQ(chmod(shared.c_str(), c.dirMode), 0); // chown drops set-id bits, not the sticky one
        }
        std::string name = "shared" + std::to_string(i) + "/preset.zr5";
        if (c.chained)
        {
            name = "mine" + std::to_string(i);
            ASSERT_EQ(symlink(planted.c_str(), path(name).c_str()), 0);
        }
        log_text();
        PlatformFileStatus status = replace(name, "the preset's bytes");
        std::string log = log_text();
        struct stat info;
        ASSERT_EQ(lstat(planted.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        if (c.followed)
        {
            EXPECT_EQ(status, PlatformFileStatus_Ok);
            EXPECT_EQ(read_path(victim), "the preset's bytes");
            EXPECT_EQ(log, "");
        }
        else
        {
            EXPECT_EQ(status, PlatformFileStatus_CannotOpenForWriting);
            EXPECT_EQ(read_path(victim), "the victim's bytes");
            EXPECT_NE(log.find("Not writing '" + path(name) +
                               "': it is a link of another user in a directory that anyone may write."),
                      std::string::npos)
                << log;
        }
        DIR* d = opendir(shared.c_str());
        ASSERT_NE(d, nullptr);
        while (dirent* e = readdir(d)) EXPECT_NE(e->d_name[0] == '.' && strlen(e->d_name) > 2, true) << e->d_name;
        closedir(d);
        for (const std::string& n : names()) EXPECT_NE(n[0], '.') << n;
    }
    if (left) GTEST_SKIP() << left << " rows need a link or directory of another user (lchown): only root can make them";
}

// A run killed between a temporary's creation and its rename leaves it
// beside its target; the next start removes the program's own, and only
// those that nothing holds open.
TEST_F(ReplaceFile, TheStaleTemporariesOfAKilledRunAreRemovedAndNothingElse)
{
    auto make = [&](const std::string& name) { std::ofstream(path(name)) << "partial"; };
    const char* stale[] = {".remote_data.Ab12Cd", ".remote_data.bak.000000", ".studio.zr5.x9Y8z7",
                           ".my preset.zr5.QQqq11"};
    const char* others[] = {
        ".remote_data.Ab12C",    // five letters
        ".remote_data.Ab12C_",   // not a letter of mkostemp's
        ".bashrc.Ab12Cd",        // not a file the program replaces
        ".zr5.Ab12Cd",           // no preset name
        "remote_data.Ab12Cd",    // no leading dot
        ".remote_data.Ab12Cd.x", // something after the letters
        "remote_data",
    };
    for (const char* name : stale) make(name);
    for (const char* name : others) make(name);
    // Held open (a run still writing it), a second name, a link, a directory.
    make(".open.zr5.Hh00Hh");
    int held = open(path(".open.zr5.Hh00Hh").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    make("linked");
    ASSERT_EQ(link(path("linked").c_str(), path(".linked.zr5.Ll00Ll").c_str()), 0);
    make("outside");
    ASSERT_EQ(symlink(path("outside").c_str(), path(".remote_data.Ss00Ss").c_str()), 0);
    ASSERT_EQ(mkdir(path(".remote_data.Dd00Dd").c_str(), 0700), 0);

    OA_String directory = {(u32)dir.size(), (u8*)dir.data()};
    EXPECT_EQ(linux_remove_stale_temporaries(directory), 4u);
    close(held);
    struct stat info;
    for (const char* name : stale) EXPECT_NE(lstat(path(name).c_str(), &info), 0) << name;
    for (const char* name : others) EXPECT_EQ(lstat(path(name).c_str(), &info), 0) << name;
    for (const char* name : {".open.zr5.Hh00Hh", ".linked.zr5.Ll00Ll", ".remote_data.Ss00Ss", ".remote_data.Dd00Dd",
                             "outside", "linked"})
        EXPECT_EQ(lstat(path(name).c_str(), &info), 0) << name;
    // Closed now: the next start takes it.
    EXPECT_EQ(linux_remove_stale_temporaries(directory), 1u);
    EXPECT_NE(lstat(path(".open.zr5.Hh00Hh").c_str(), &info), 0);
}

TEST_F(ReplaceFile, AnotherUsersTemporaryIsLeftAlone)
{
    // Root can hand a file to another user; anyone else cannot make one.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    std::ofstream(path(".remote_data.Oo00Oo")) << "theirs";
    ASSERT_EQ(chown(path(".remote_data.Oo00Oo").c_str(), 65534, 65534), 0);
    OA_String directory = {(u32)dir.size(), (u8*)dir.data()};
    EXPECT_EQ(linux_remove_stale_temporaries(directory), 0u);
    struct stat info;
    EXPECT_EQ(lstat(path(".remote_data.Oo00Oo").c_str(), &info), 0);
}
