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
#include <sys/xattr.h>
#include <grp.h>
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

namespace
{
// The bytes of the file's access list, "" when it has none.
std::string access_list_of(const std::string& path)
{
    char bytes[4096];
    ssize_t size = lgetxattr(path.c_str(), "system.posix_acl_access", bytes, sizeof(bytes));
    return size > 0 ? std::string(bytes, (size_t)size) : std::string();
}

// What the other account (nobody, 65534) may do with the file: "r", "w",
// "rw" or "" (a child process of hers tries to open it).
std::string her_access(const std::string& path)
{
    std::string result;
    for (int flags : {O_RDONLY, O_WRONLY})
    {
        pid_t child = fork();
        if (child == 0)
        {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            int fd = open(path.c_str(), flags | O_CLOEXEC);
            _exit(fd >= 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) result += flags == O_RDONLY ? "r" : "w";
    }
    return result;
}
} // namespace

// A file written over keeps its mode and access list as they were and
// grants no one more: in a directory whose default entries give another
// account everything (and whose own list lets her in), the settings, their
// backup and presets come out as they went in; a new file is the user's
// alone, without the directory's entries. She tries each file herself.
TEST_F(ReplaceFile, AWrittenOverFileKeepsItsAccessListAndANewOneTakesNoneFromTheDirectory)
{
    if (system("command -v setfacl >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs setfacl to give access lists";
    if (system(("setfacl -m u:65534:rx,d:u:65534:rwx '" + dir + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the file system keeps no access lists";
    bool root = geteuid() == 0;
    struct Case
    {
        const char* what;
        bool own;         // through the program's own files' replace (settings, backup) or the presets'
        bool exists;      // written over, or new
        mode_t mode;      // of the old file
        const char* acl;  // setfacl's entries for the old file (after its mode), or null for none
        const char* hers; // what she may do afterwards
    } cases[] = {
        {"settings 0660, no list", true, true, 0660, nullptr, ""},
        {"backup 0600, no list", true, true, 0600, nullptr, ""},
        {"preset 0640, no list", false, true, 0640, nullptr, ""},
        {"preset read by her", false, true, 0640, "u:65534:r", "r"},
        {"settings, her entry masked off", true, true, 0600, "u:65534:rw,m::---", ""},
        {"new settings", true, false, 0, nullptr, ""},
        {"new preset", false, false, 0, nullptr, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string name = std::string("f") + std::to_string(&c - cases);
        std::string full = path(name);
        std::string before;
        if (c.exists)
        {
            // Made as the program made it before, without the directory's entries.
            int fd = open(full.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, "old", 3), 3);
            close(fd);
            ASSERT_EQ(system(("setfacl -b '" + full + "'").c_str()), 0);
            ASSERT_EQ(chmod(full.c_str(), c.mode), 0);
            if (c.acl)
            {
                ASSERT_EQ(system(("setfacl -m '" + std::string(c.acl) + "' '" + full + "'").c_str()), 0);
            }
            before = access_list_of(full);
        }
        struct stat old = {};
        if (c.exists)
        {
            ASSERT_EQ(stat(full.c_str(), &old), 0);
        }
        std::string bytes = "new bytes";
        OA_String text = {(u32)full.size(), (u8*)full.data()};
        PlatformFileStatus status = c.own ? linux_replace_own_file(text, bytes.size(), (void*)bytes.data())
                                          : linux_replace_entire_file(text, bytes.size(), (void*)bytes.data());
        ASSERT_EQ(status, PlatformFileStatus_Ok);
        EXPECT_EQ(read(name), bytes);
        struct stat info;
        ASSERT_EQ(stat(full.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.exists ? old.st_mode & 07777 : 0600u);
        EXPECT_EQ(access_list_of(full), before) << "the access list changed";
        if (root)
        {
            EXPECT_EQ(her_access(full), c.hers);
        }
    }
    for (const std::string& name : names()) EXPECT_NE(name[0], '.') << name;
    if (!root) GTEST_SKIP() << "trying the files as another account needs root";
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

// The program's own files are never written in place: a settings file with
// a second name (a hard link someone put at its name, to a file of the
// user's elsewhere) is replaced by a file of its own, 0600, and the other
// name keeps its bytes and its mode. In each state the second name may be
// found: the link made under the settings' name, or beside it.
TEST_F(ReplaceFile, AnOwnFileWithASecondNameIsReplacedAndTheOtherNameKept)
{
    auto text = [](const std::string& s) { return OA_String{(u32)s.size(), (u8*)s.data()}; };
    std::string settings = path("remote_data"), bytes = std::string(1424, 'S');
    for (bool plantedAtTheName : {true, false})
    {
        SCOPED_TRACE(plantedAtTheName ? "linked in under the name" : "a second name beside it");
        unlink(settings.c_str());
        unlink(path("bashrc").c_str());
        std::ofstream(path("bashrc")) << "the user's shell start-up";
        ASSERT_EQ(chmod(path("bashrc").c_str(), 0644), 0);
        if (plantedAtTheName) ASSERT_EQ(link(path("bashrc").c_str(), settings.c_str()), 0);
        else
        {
            ASSERT_EQ(replace("remote_data", "old settings"), PlatformFileStatus_Ok);
            unlink(path("bashrc").c_str());
            ASSERT_EQ(link(settings.c_str(), path("bashrc").c_str()), 0);
        }
        std::string before = read("bashrc");
        struct stat linked;
        ASSERT_EQ(stat(path("bashrc").c_str(), &linked), 0);
        EXPECT_EQ(linux_replace_own_file(text(settings), bytes.size(), (void*)bytes.data()), PlatformFileStatus_Ok);
        EXPECT_EQ(read("remote_data"), bytes);
        EXPECT_EQ(read("bashrc"), before);
        struct stat info;
        ASSERT_EQ(stat(settings.c_str(), &info), 0);
        EXPECT_NE(info.st_ino, linked.st_ino);
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        ASSERT_EQ(stat(path("bashrc").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, linked.st_mode & 07777);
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

// A write follows the user's own links and root's only: another user's is
// refused with a message in any directory (shared or not, whoever owns it),
// at the first link or further down a chain, and its destination is left
// as it was. Links of another user need lchown, which only root may do:
// those rows run as root (as in CI) and are left out for other users.
TEST_F(ReplaceFile, AnotherUsersLinkIsNeverFollowed)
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
        {"another's link, 1777 of that user", 01777, other, other, false, false},
        {"another's link, 0777 not sticky", 0777, self, other, false, false},
        {"another's link, sticky 1770", 01770, self, other, false, false},
        {"another's link, the user's own 0700", 0700, self, other, false, false},
        {"another's link, 0755 of that user", 0755, other, other, false, false},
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
            EXPECT_EQ(status, PlatformFileStatus_OtherUsersFile);
            EXPECT_EQ(read_path(victim), "the victim's bytes");
            EXPECT_NE(log.find("Not writing '" + path(name) + "': it is a link of another user."), std::string::npos)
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
    const char* stale[] = {".remote_data.zr5tmp-Ab12Cd", ".remote_data.bak.zr5tmp-000000",
                           ".studio.zr5.zr5tmp-x9Y8z7", ".my preset.zr5.zr5tmp-QQqq11"};
    // Names a person gives files too are never the program's: the shape a
    // temporary once had included.
    const char* others[] = {
        ".remote_data.zr5tmp-Ab12C",    // five letters
        ".remote_data.zr5tmp-Ab12C_",   // not a letter of mkostemp's
        ".zr5tmp-Ab12Cd",               // no target
        "remote_data.zr5tmp-Ab12Cd",    // no leading dot
        ".remote_data.zr5tmp-Ab12Cd.x", // something after the letters
        ".remote_data.zr5tmpAb12Cd",    // not the mark
        ".remote_data.Ab12Cd",          // the old shape
        ".studio.zr5.x9Y8z7",
        ".notes.zr5.backup",
        ".remote_data.before",
        ".bashrc.Ab12Cd",
        "remote_data",
    };
    for (const char* name : stale) make(name);
    for (const char* name : others) make(name);
    // Held open (a run still writing it), a second name, a link, a directory.
    make(".open.zr5.zr5tmp-Hh00Hh");
    int held = open(path(".open.zr5.zr5tmp-Hh00Hh").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    make("linked");
    ASSERT_EQ(link(path("linked").c_str(), path(".linked.zr5.zr5tmp-Ll00Ll").c_str()), 0);
    make("outside");
    ASSERT_EQ(symlink(path("outside").c_str(), path(".remote_data.zr5tmp-Ss00Ss").c_str()), 0);
    ASSERT_EQ(mkdir(path(".remote_data.zr5tmp-Dd00Dd").c_str(), 0700), 0);

    OA_String directory = {(u32)dir.size(), (u8*)dir.data()};
    EXPECT_EQ(linux_remove_stale_temporaries(directory), 4u);
    close(held);
    struct stat info;
    for (const char* name : stale) EXPECT_NE(lstat(path(name).c_str(), &info), 0) << name;
    for (const char* name : others) EXPECT_EQ(lstat(path(name).c_str(), &info), 0) << name;
    for (const char* name : {".open.zr5.zr5tmp-Hh00Hh", ".linked.zr5.zr5tmp-Ll00Ll", ".remote_data.zr5tmp-Ss00Ss",
                             ".remote_data.zr5tmp-Dd00Dd", "outside", "linked"})
        EXPECT_EQ(lstat(path(name).c_str(), &info), 0) << name;
    // Closed now: the next start takes it.
    EXPECT_EQ(linux_remove_stale_temporaries(directory), 1u);
    EXPECT_NE(lstat(path(".open.zr5.zr5tmp-Hh00Hh").c_str(), &info), 0);
}

TEST_F(ReplaceFile, AnotherUsersTemporaryIsLeftAlone)
{
    // Root can hand a file to another user; anyone else cannot make one.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    std::ofstream(path(".remote_data.zr5tmp-Oo00Oo")) << "theirs";
    ASSERT_EQ(chown(path(".remote_data.zr5tmp-Oo00Oo").c_str(), 65534, 65534), 0);
    OA_String directory = {(u32)dir.size(), (u8*)dir.data()};
    EXPECT_EQ(linux_remove_stale_temporaries(directory), 0u);
    struct stat info;
    EXPECT_EQ(lstat(path(".remote_data.zr5tmp-Oo00Oo").c_str(), &info), 0);
}

// The program's own files (settings, their backup, the log) as another user
// would attack them where they can plant files: a file of theirs is neither
// read as the user's nor written through; a link of theirs is not followed
// by any write, nor by the read of an own file; a new file is never one that
// exists. Files and links of another user need chown: root only.
TEST_F(ReplaceFile, AnotherUsersFilesAndLinksTakeNoneOfTheProgramsOwnWrites)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files and links to another user";
    auto text = [](const std::string& s) { return OA_String{(u32)s.size(), (u8*)s.data()}; };
    auto make = [&](const std::string& name, const std::string& bytes, uid_t owner, mode_t mode) {
        std::ofstream(path(name)) << bytes;
        ASSERT_EQ(chown(path(name).c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
    };
    auto plant = [&](const std::string& name, const std::string& to) {
        ASSERT_EQ(symlink(to.c_str(), path(name).c_str()), 0);
        ASSERT_EQ(lchown(path(name).c_str(), 65534, 65534), 0);
    };
    make("victim", "the victim's bytes", 0, 0600);

    // Another user's settings file, 0666, with a second name of theirs.
    make("remote_data", "their settings", 65534, 0666);
    ASSERT_EQ(link(path("remote_data").c_str(), path("theirs").c_str()), 0);
    std::string settings = path("remote_data");
    PlatformFile file = linux_open_file(text(settings), PlatformFileMode_Read | PlatformFileMode_Own);
    EXPECT_EQ(file.status, PlatformFileStatus_OtherUsersFile);
    EXPECT_EQ(file.fd, -1);
    file = linux_open_file(text(settings), PlatformFileMode_Read);
    EXPECT_EQ(file.status, PlatformFileStatus_Ok); // a colleague's preset reads as ever
    linux_close_file(&file);
    std::string bytes = "the user's settings";
    EXPECT_EQ(linux_replace_own_file(text(settings), bytes.size(), (void*)bytes.data()), PlatformFileStatus_Ok);
    struct stat info;
    ASSERT_EQ(lstat(settings.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(read("remote_data"), bytes);
    EXPECT_EQ(read("theirs"), "their settings"); // not written through
    file = linux_open_file(text(settings), PlatformFileMode_Read | PlatformFileMode_Own);
    EXPECT_EQ(file.status, PlatformFileStatus_Ok);
    EXPECT_EQ(file.size, bytes.size());
    linux_close_file(&file);

    // Links of theirs: to the victim, dangling to where a file would appear.
    plant("remote_data.bak", path("victim"));
    plant("log_2026-12-25_01-02-03.txt", path("appears"));
    plant("appended", path("victim"));
    plant("mine", path("victim"));
    ASSERT_EQ(lchown(path("mine").c_str(), 0, 0), 0); // the user's own link
    std::string backup = path("remote_data.bak");
    EXPECT_EQ(linux_replace_own_file(text(backup), bytes.size(), (void*)bytes.data()),
              PlatformFileStatus_OtherUsersFile);
    EXPECT_EQ(linux_replace_entire_file(text(backup), bytes.size(), (void*)bytes.data()),
              PlatformFileStatus_OtherUsersFile);
    EXPECT_EQ(linux_write_entire_file(text(backup), bytes.size(), (void*)bytes.data()),
              PlatformFileStatus_OtherUsersFile);
    struct Open
    {
        const char* name;
        u32 mode;
        PlatformFileStatus status;
    } opens[] = {
        {"remote_data.bak", PlatformFileMode_Read | PlatformFileMode_Own, PlatformFileStatus_OtherUsersFile},
        {"remote_data.bak", PlatformFileMode_Write, PlatformFileStatus_OtherUsersFile},
        {"appended", PlatformFileMode_Append, PlatformFileStatus_OtherUsersFile},
        {"appended", PlatformFileMode_Read | PlatformFileMode_Write, PlatformFileStatus_OtherUsersFile},
        {"log_2026-12-25_01-02-03.txt", PlatformFileMode_Write | PlatformFileMode_New,
         PlatformFileStatus_CannotOpenForWriting},
        {"log_2026-12-25_01-02-03.txt", PlatformFileMode_Append, PlatformFileStatus_OtherUsersFile},
        {"victim", PlatformFileMode_Write | PlatformFileMode_New, PlatformFileStatus_CannotOpenForWriting},
        {"mine", PlatformFileMode_Read | PlatformFileMode_Own, PlatformFileStatus_Ok},
    };
    for (const Open& o : opens)
    {
        SCOPED_TRACE(std::string(o.name) + " mode " + std::to_string(o.mode));
        std::string full = path(o.name);
        PlatformFile f = linux_open_file(text(full), o.mode);
        EXPECT_EQ(f.status, o.status);
        if (f.status == PlatformFileStatus_Ok)
        {
            char got[64] = {};
            EXPECT_EQ(linux_read_from_file(&f, sizeof(got), got), strlen("the victim's bytes"));
        }
        else
        {
            EXPECT_EQ(f.fd, -1);
        }
        linux_close_file(&f);
    }
    EXPECT_EQ(read("victim"), "the victim's bytes");
    EXPECT_NE(lstat(path("appears").c_str(), &info), 0);
    // A new file under a free name is made 0600, and only once.
    std::string fresh = path("log_2026-12-25_01-02-03-2.txt");
    file = linux_open_file(text(fresh), PlatformFileMode_Write | PlatformFileMode_New);
    EXPECT_EQ(file.status, PlatformFileStatus_Ok);
    linux_close_file(&file);
    ASSERT_EQ(lstat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    file = linux_open_file(text(fresh), PlatformFileMode_Write | PlatformFileMode_New);
    EXPECT_EQ(file.status, PlatformFileStatus_CannotOpenForWriting);
}
