// The platform's whole-file replace: a writer killed at any point leaves the
// old or the new file, failures leave the target as it was and no file
// beside it, and a symbolic link stays a link.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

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
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved, small;
    getrlimit(RLIMIT_FSIZE, &saved);
    small = saved;
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    PlatformFileStatus status = replace("target", std::string(4000, 'n'));
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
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
