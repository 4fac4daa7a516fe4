// Start-up pieces of the platform layer: processor features, the user data
// path and its directories, the single-instance check and its knock.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "linux_log.h"
#include "orvik_log.h"
#include "test_support.h"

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
    EXPECT_EQ(linux_create_user_directories(path), 1u);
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
    EXPECT_EQ(linux_create_user_directories(path), 1u);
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
    EXPECT_EQ(linux_create_user_directories(path), 0u);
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

// [SECTION] Single instance
TEST(SingleInstance, TheSecondFindsTheFirstAndKnocks)
{
    test_logger();
    std::string name = "zr5-control-test-" + std::to_string(getpid());
    int first = -1, second = -1;
    ASSERT_EQ(linux_single_instance_check(name.c_str(), &first), LinuxInstance_First);
    ASSERT_GE(first, 0);
    EXPECT_EQ(linux_read_knock(first), 0u); // nothing waiting
    EXPECT_EQ(linux_single_instance_check(name.c_str(), &second), LinuxInstance_AlreadyRunning);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(linux_read_knock(first), 1u);
    EXPECT_EQ(linux_read_knock(first), 0u); // one datagram per read
    EXPECT_TRUE(fcntl(first, F_GETFD) & FD_CLOEXEC);
    close(first);
}

namespace
{
// Sends a datagram to the abstract address of the whole name (the instance
// name with its user's id), as the given user.
void send_as(const std::string& name, const void* bytes, size_t size, uid_t uid)
{
    pid_t child = fork();
    if (child == 0)
    {
        if (uid != getuid() && setuid(uid) != 0) _exit(2);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path + 1, name.data(), name.size());
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sendto(fd, bytes, size, 0, (sockaddr*)&address, sizeof(address));
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}
} // namespace

TEST(SingleInstance, OnlyTheExactKnockOfTheSameUserCounts)
{
    test_logger();
    std::string name = "zr5-control-test-knock-" + std::to_string(getpid());
    int first = -1;
    ASSERT_EQ(linux_single_instance_check(name.c_str(), &first), LinuxInstance_First);
    u32 knock = LINUX_KNOCK_VALUE;
    u32 other = LINUX_KNOCK_VALUE ^ 1u;
    u8 longer[8];
    memcpy(longer, &knock, 4);
    memset(longer + 4, 0xAB, 4);

    std::string address = name + std::to_string(getuid());
    send_as(address, &knock, 3, getuid());
    EXPECT_EQ(linux_read_knock(first), 0u) << "short datagram";
    send_as(address, &other, 4, getuid());
    EXPECT_EQ(linux_read_knock(first), 0u) << "other value";
    send_as(address, longer, sizeof(longer), getuid());
    EXPECT_EQ(linux_read_knock(first), 1u) << "longer datagram with the knock first";
    if (getuid() == 0)
    {
        send_as(address, &knock, 4, 65534);
        EXPECT_EQ(linux_read_knock(first), 0u) << "another user's knock";
    }
    close(first);
}

namespace
{
// A datagram socket bound to the abstract address of the whole name, as
// another user's instance holds it; -1 when the bind failed.
int bind_whole_name(const std::string& name)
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

// The name of another user's instance (the bare name all users once shared,
// and the name with another user's id) is not this user's: the program runs,
// and its own second instance still finds it and knocks.
TEST(SingleInstance, AnotherUsersInstanceDoesNotStopTheProgram)
{
    test_logger();
    std::string name = "zr5-control-test-users-" + std::to_string(getpid());
    uid_t uid = getuid();
    const std::string others[] = {name, name + std::to_string(uid + 1), name + std::to_string(uid) + "0"};
    std::vector<int> held;
    for (const std::string& other : others)
    {
        int fd = bind_whole_name(other);
        ASSERT_GE(fd, 0) << other;
        held.push_back(fd);
    }
    int first = -1, second = -1;
    EXPECT_EQ(linux_single_instance_check(name.c_str(), &first), LinuxInstance_First);
    EXPECT_GE(first, 0);
    EXPECT_EQ(linux_single_instance_check(name.c_str(), &second), LinuxInstance_AlreadyRunning);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(linux_read_knock(first), 1u);
    // The whole name is the user's own: another program of this user binding
    // it stops the check as an instance would.
    EXPECT_LT(bind_whole_name(name + std::to_string(uid)), 0);
    if (first >= 0) close(first);
    for (int fd : held) close(fd);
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
    std::string name = "zr5-control-test-bind-" + std::to_string(getpid());
    for (int error : {EACCES, ENOMEM, EPERM})
    {
        gBindError = error;
        int fd = 7;
        EXPECT_EQ(linux_single_instance_check(name.c_str(), &fd), LinuxInstance_Unchecked) << error;
        gBindError = 0;
        EXPECT_EQ(fd, -1);
        std::string log = drained_log();
        EXPECT_NE(log.find(std::string("Single instance check unavailable: ") + strerror(error)), std::string::npos)
            << log;
        EXPECT_EQ(log.find("Application already running"), std::string::npos) << log;
    }
    // A name in use is still another instance.
    int first = -1, second = -1;
    ASSERT_EQ(linux_single_instance_check(name.c_str(), &first), LinuxInstance_First);
    EXPECT_EQ(linux_single_instance_check(name.c_str(), &second), LinuxInstance_AlreadyRunning);
    close(first);
}

TEST(SingleInstance, NoSocketMeansNoCheckAndTheProgramRuns)
{
    std::string name = "zr5-control-test-unchecked-" + std::to_string(getpid());
    pid_t child = fork();
    if (child == 0)
    {
        // No descriptor can be opened at all.
        rlimit none = {0, 0};
        setrlimit(RLIMIT_NOFILE, &none);
        int fd = -1;
        LinuxInstanceCheck result = linux_single_instance_check(name.c_str(), &fd);
        _exit(result == LinuxInstance_Unchecked && fd == -1 && linux_read_knock(fd) == 0 ? 0 : 1);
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
