// linux_orvik_startup.cpp: processor features, the single-instance check,
// the paths and the directories of the user data.
//
// [SECTION] Processor features
// [SECTION] Single instance
// [SECTION] Paths
#include <cpuid.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "linux_files.h"
#include "linux_log.h"
#include "linux_midi.h"
#include "linux_orvik.h"
#include "orvik_platform_strings.h"
#include "orvik_strings.h"

CpuInfo gCpuInfo;
LinuxState gLinuxState;

// [SECTION] Processor features
static u64 linux_read_xcr0()
{
    u32 low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return ((u64)high << 32) | low;
}

CpuidReport linux_read_cpuid()
{
    CpuidReport report = {};
    u32 a, b, c, d;
    __cpuid(0, a, b, c, d);
    report.maxBasicLeaf = a;
    __cpuid(0x80000000u, a, b, c, d);
    report.maxExtendedLeaf = a;
    if (report.maxBasicLeaf >= 1)
    {
        __cpuid_count(1, 0, a, b, c, d);
        report.leaf1 = CpuidRegisters{a, b, c, d};
    }
    if (report.maxBasicLeaf >= 7)
    {
        __cpuid_count(7, 0, a, b, c, d);
        report.leaf7 = CpuidRegisters{a, b, c, d};
    }
    if (report.maxExtendedLeaf >= 0x80000001u)
    {
        __cpuid_count(0x80000001u, 0, a, b, c, d);
        report.leaf80000001 = CpuidRegisters{a, b, c, d};
    }
    if (report.leaf1.ecx & (1u << 27)) report.xcr0 = linux_read_xcr0();
    return report;
}

static u32 bit_of(u32 value, u32 bit) { return (value >> bit) & 1u; }

CpuInfo linux_decode_cpu_info(const CpuidReport* report)
{
    CpuInfo info = {};
    u32 osxsave = 0;
    if (report->maxBasicLeaf >= 1)
    {
        const CpuidRegisters& r = report->leaf1;
        info.simdFlags |= bit_of(r.edx, 25) * CpuSimd_SSE;
        info.simdFlags |= bit_of(r.edx, 26) * CpuSimd_SSE2;
        info.simdFlags |= bit_of(r.ecx, 0) * CpuSimd_SSE3;
        info.simdFlags |= bit_of(r.ecx, 9) * CpuSimd_SSSE3;
        info.simdFlags |= bit_of(r.ecx, 19) * CpuSimd_SSE41;
        info.simdFlags |= bit_of(r.ecx, 20) * CpuSimd_SSE42;
        info.simdFlags |= bit_of(r.ecx, 28) * CpuSimd_AVX;
        info.extensionFlags |= bit_of(r.ecx, 25) * CpuExtension_AES;
        info.extensionFlags |= bit_of(r.ecx, 12) * CpuExtension_FMA;
        info.extensionFlags |= bit_of(r.ecx, 1) * CpuExtension_CarrylessMultiply;
        osxsave = bit_of(r.ecx, 27);
    }
    if (report->maxBasicLeaf >= 7)
    {
        u32 b = report->leaf7.ebx;
        info.simdFlags |= bit_of(b, 5) * CpuSimd_AVX2;
        info.simdFlags |= bit_of(b, 16) * CpuSimd_AVX512F;
        info.simdFlags |= bit_of(b, 28) * CpuSimd_AVX512CD;
        info.simdFlags |= bit_of(b, 26) * CpuSimd_AVX512PF;
        info.simdFlags |= bit_of(b, 27) * CpuSimd_AVX512ER;
        info.simdFlags |= bit_of(b, 31) * CpuSimd_AVX512VL;
        info.simdFlags |= bit_of(b, 30) * CpuSimd_AVX512BW;
        info.simdFlags |= bit_of(b, 17) * CpuSimd_AVX512DQ;
        info.simdFlags |= bit_of(b, 21) * CpuSimd_AVX512IFMA;
        info.simdFlags |= bit_of(b, 1) * CpuSimd_AVX512Prefetch;
        info.extensionFlags |= bit_of(b, 29) * CpuExtension_SHA;
    }
    if (report->maxExtendedLeaf >= 0x80000001u)
    {
        u32 c = report->leaf80000001.ecx;
        info.simdFlags |= bit_of(c, 6) * CpuSimd_SSE4a;
        info.extensionFlags |= bit_of(c, 16) * CpuExtension_FMA4;
    }

    const u32 avx512Bits = 0x3FE00u; // bits 9 to 17
    const u32 avxBits = CpuSimd_AVX | CpuSimd_AVX2;
    if (osxsave)
    {
        if (info.simdFlags & (avxBits | CpuSimd_AVX512F))
        {
            u64 xcr0 = report->xcr0;
            const u64 avx512State = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);
            if ((info.simdFlags & CpuSimd_AVX512F) && (xcr0 & avx512State) != avx512State)
                info.simdFlags &= ~avx512Bits;
            const u64 avxState = (1u << 1) | (1u << 2);
            if ((info.simdFlags & avxBits) && (xcr0 & avxState) != avxState) info.simdFlags &= ~avxBits;
        }
    }
    else
    {
        info.simdFlags &= ~(avxBits | avx512Bits);
    }
    return info;
}

// [SECTION] Single instance
// The rendezvous is a socket file where only the user can make one: an
// abstract name belongs to whoever binds it first, any user of the machine.
static bool linux_is_private_directory(const char* path, const char** why)
{
    struct stat info;
    *why = nullptr;
    if (!path || path[0] != '/') *why = "it is not an absolute path";
    else if (stat(path, &info) != 0 || !S_ISDIR(info.st_mode)) *why = "it is no directory";
    else if (info.st_uid != geteuid()) *why = "it belongs to another user";
    else if (info.st_mode & 077) *why = "others may enter it";
    return *why == nullptr;
}

u32 linux_instance_directory(char* out, u32 capacity, const char* runtimeDir, OA_String userPath,
                             u32 userPathTrusted)
{
    if (capacity) out[0] = 0;
    const char* why = nullptr;
    if (runtimeDir && runtimeDir[0])
    {
        if (linux_is_private_directory(runtimeDir, &why))
        {
            int length = snprintf(out, capacity, "%s", runtimeDir);
            if (length > 0 && (u32)length < capacity) return (u32)length;
            why = "it is too long";
        }
        OA_LOG(gSystemLog, OA_LogLevel_Warning, "XDG_RUNTIME_DIR %s is not used for the single-instance socket: %s.",
               runtimeDir, why);
    }
    struct stat info;
    if (userPathTrusted && userPath.size && userPath.size < capacity)
    {
        memcpy(out, userPath.data, userPath.size);
        out[userPath.size] = 0;
        if (stat(out, &info) == 0 && S_ISDIR(info.st_mode)) return userPath.size;
        out[0] = 0;
    }
    OA_LOG(gSystemLog, OA_LogLevel_Warning,
           "No directory of the user's own for the single-instance socket: the check is not made.");
    return 0;
}

// The address of the socket file through the directory's descriptor: as
// short as any, and always the directory that was opened.
static socklen_t linux_instance_address(int dirFd, const char* name, sockaddr_un* address)
{
    memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    int length = snprintf(address->sun_path, sizeof(address->sun_path), "/proc/self/fd/%d/%s", dirFd, name);
    if (length <= 0 || (size_t)length >= sizeof(address->sun_path)) return 0;
    return (socklen_t)(offsetof(sockaddr_un, sun_path) + (size_t)length + 1);
}

static LinuxInstanceCheck linux_instance_unavailable(int error, int fd, int dirFd)
{
    OA_LOG(gSystemLog, OA_LogLevel_Error, "Single instance check unavailable: %s", strerror(error));
    if (fd >= 0) close(fd);
    if (dirFd >= 0) close(dirFd);
    return LinuxInstance_Unchecked;
}

LinuxInstanceCheck linux_single_instance_check(const char* directory, const char* name, int* socketOut)
{
    *socketOut = -1;
    if (!name) name = LINUX_INSTANCE_SOCKET_NAME;
    if (!directory || !directory[0]) return LinuxInstance_Unchecked;
    int dirFd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return linux_instance_unavailable(errno, -1, -1);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        close(dirFd);
        return LinuxInstance_Unchecked;
    }
    sockaddr_un address;
    socklen_t length = linux_instance_address(dirFd, name, &address);
    if (!length) return linux_instance_unavailable(ENAMETOOLONG, fd, dirFd);

    for (u32 attempt = 0;; ++attempt)
    {
        if (bind(fd, (sockaddr*)&address, length) == 0)
        {
            int on = 1;
            if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0)
            {
                OA_LOG(gSystemLog, OA_LogLevel_Warning, "Knocks can't be checked for their sender: %s",
                       strerror(errno));
            }
            close(dirFd);
            *socketOut = fd;
            return LinuxInstance_First;
        }
        int error = errno;
        if (error != EADDRINUSE || attempt > 0) return linux_instance_unavailable(error, fd, dirFd);

        // Something has the name: a running instance takes the knock (a full
        // queue is one that runs too); a socket whose listener is gone
        // refuses it.
        u32 knock = LINUX_KNOCK_VALUE;
        if (sendto(fd, &knock, sizeof(knock), MSG_NOSIGNAL | MSG_DONTWAIT, (sockaddr*)&address, length) ==
                (ssize_t)sizeof(knock) ||
            errno == EAGAIN || errno == EWOULDBLOCK)
        {
            close(fd);
            close(dirFd);
            return LinuxInstance_AlreadyRunning;
        }
        error = errno;
        struct stat info;
        // Only a socket of the user's own is taken for a stale one: any
        // other file of that name is left as it is.
        if (error != ECONNREFUSED || fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISSOCK(info.st_mode) || info.st_uid != geteuid() || unlinkat(dirFd, name, 0) != 0)
            return linux_instance_unavailable(error == ECONNREFUSED ? EEXIST : error, fd, dirFd);
        OA_LOG(gSystemLog, OA_LogLevel_Info, "Replaced the single-instance socket of an ended run in %s", directory);
    }
}

u32 linux_read_knock(int fd)
{
    if (fd < 0) return 0;
    u32 value = 0;
    iovec part = {&value, sizeof(value)};
    union
    {
        cmsghdr header;
        u8 bytes[CMSG_SPACE(sizeof(ucred))];
    } control;
    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof(control.bytes);
    ssize_t received = recvmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (received != (ssize_t)sizeof(value) && !(received > 0 && (message.msg_flags & MSG_TRUNC) &&
                                               received >= (ssize_t)sizeof(value)))
        return 0;
    if (value != LINUX_KNOCK_VALUE) return 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
    {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS)
        {
            ucred credentials;
            memcpy(&credentials, CMSG_DATA(header), sizeof(credentials));
            return credentials.uid == getuid() ? 1u : 0u;
        }
    }
    return 0;
}

// [SECTION] Paths
OA_String linux_build_user_path(char* buffer, u32 capacity, const char* xdgDataHome, const char* home)
{
    OA_String result = {0, (u8*)buffer};
    int length;
    // An empty or relative XDG_DATA_HOME is invalid and must be ignored.
    if (xdgDataHome && xdgDataHome[0] == '/')
    {
        length = snprintf(buffer, capacity, "%s/orvik-audio/%s", xdgDataHome, "zr5-control");
    }
    else
    {
        if (!home)
        {
            OA_LOG(gSystemLog, OA_LogLevel_Error, "$HOME variable not set, defaulting to /home/unknown!!!");
            home = "/home/unknown";
        }
        length = snprintf(buffer, capacity, "%s/.local/share/orvik-audio/%s", home, "zr5-control");
    }
    if (length < 0 || (u32)length >= capacity)
    {
        OA_LOG(gSystemLog, OA_LogLevel_Error, "The user data path is too long for its %u bytes.", capacity);
        if (capacity) buffer[0] = 0;
        return result;
    }
    result.size = (u32)length;
    return result;
}

u32 linux_create_user_directories(OA_String path)
{
    char part[LINUX_PATH_CAPACITY];
    if (path.size == 0 || path.size >= sizeof(part)) return 0;
    u32 at = 0;
    if (path.data[0] == '/') at = 1;
    while (at < path.size)
    {
        if (path.data[at] == '/')
        {
            OA_LOG(gSystemLog, OA_LogLevel_Warning, "Skipping extra slash!");
            ++at;
            continue;
        }
        u32 end = at;
        while (end < path.size && path.data[end] != '/') ++end;
        memcpy(part, path.data, end);
        part[end] = 0;
        int error = mkdir(part, 0700) == 0 ? 0 : errno;
        struct stat info;
        // Something of that name that is no directory blocks the path too.
        if ((error != 0 && error != EEXIST) ||
            (error == EEXIST && (stat(part, &info) != 0 || !S_ISDIR(info.st_mode))))
        {
            OA_String shown = {end, (u8*)part};
            OA_LOG(gSystemLog, OA_LogLevel_Error, "Error creating directory: %S", shown);
            OA_LOG(gSystemLog, OA_LogLevel_Error, "User path can not be created!!");
            return 0;
        }
        at = end + 1;
    }
    return 1;
}

// Why one directory of the user data path is not to be trusted, or null.
static const char* linux_directory_distrust(const char* path)
{
    struct stat link, info;
    if (lstat(path, &link) != 0) return nullptr; // not made yet: made 0700
    if (S_ISLNK(link.st_mode) && link.st_uid != geteuid() && link.st_uid != 0)
        return "it is a link of another user";
    if (stat(path, &info) != 0) return nullptr;
    if (!S_ISDIR(info.st_mode)) return nullptr; // creating it fails and says so
    if (info.st_uid != geteuid()) return "it belongs to another user";
    if (info.st_mode & S_IWOTH) return "every user may write to it";
    // A group of the user's alone (Debian's user-private groups) is harmless.
    if ((info.st_mode & S_IWGRP) && info.st_gid != getgid()) return "a group of other users may write to it";
    return nullptr;
}

u32 linux_user_path_distrust(OA_String path, char* reason, u32 capacity)
{
    char text[LINUX_PATH_CAPACITY];
    if (capacity) reason[0] = 0;
    if (!path.size || path.size >= sizeof(text)) return 0;
    memcpy(text, path.data, path.size);
    text[path.size] = 0;
    // The directory itself, then its parent "orvik-audio".
    for (u32 level = 0; level < 2; ++level)
    {
        if (const char* why = linux_directory_distrust(text))
        {
            int length = level ? snprintf(reason, capacity, "its parent %s: %s", text, why)
                               : snprintf(reason, capacity, "%s", why);
            if (length < 0) return 0;
            return (u32)length < capacity ? (u32)length : capacity - 1;
        }
        char* slash = strrchr(text, '/');
        if (!slash || slash == text) break;
        *slash = 0;
    }
    return 0;
}

OA_String linux_build_resources_path(char* buffer, u32 capacity, OA_String exeDirectory, const char* installed)
{
    OA_String beside = stringf(capacity, (u8*)buffer, "%S/resources", exeDirectory);
    struct stat info;
    if (!installed || (stat(buffer, &info) == 0 && S_ISDIR(info.st_mode))) return beside;

    // Each leading ".." of the installed path takes the last component off
    // the executable's directory, so that the path holds none.
    u32 base = exeDirectory.size;
    const char* rest = installed;
    while (rest[0] == '.' && rest[1] == '.' && (rest[2] == '/' || rest[2] == 0))
    {
        while (base > 0 && exeDirectory.data[base - 1] != '/') --base;
        if (base > 0) --base;
        rest += rest[2] ? 3 : 2;
    }
    char candidate[LINUX_PATH_CAPACITY];
    int length = snprintf(candidate, sizeof(candidate), "%.*s/%s", (int)base, (const char*)exeDirectory.data, rest);
    if (length < 0 || (u32)length >= sizeof(candidate) || (u32)length >= capacity) return beside;
    if (stat(candidate, &info) != 0 || !S_ISDIR(info.st_mode)) return beside;
    memcpy(buffer, candidate, (size_t)length + 1);
    return OA_String{(u32)length, (u8*)buffer};
}

void linux_split_exe_path(LinuxState* state, PlatformApi* api)
{
    ssize_t length = readlink("/proc/self/exe", state->exeFilename, sizeof(state->exeFilename) - 1);
    if (length < 0) length = 0;
    state->exeFilename[length] = 0;
    char* slash = strrchr(state->exeFilename, '/');
    state->onePastLastExeFilenameSlash = slash ? slash + 1 : state->exeFilename;
    api->pathSeparator = OA_STR("/");
    gPathSeparator = api->pathSeparator;
    u64 directoryLength = slash ? (u64)(slash - state->exeFilename) : 0;
    api->exeDirectory = OA_String{OA_SAFE_TRUNCATE_U32(directoryLength), (u8*)state->exeFilename};
    u64 nameLength = (u64)length - (u64)(state->onePastLastExeFilenameSlash - state->exeFilename);
    api->exeName = OA_String{OA_SAFE_TRUNCATE_U32(nameLength), (u8*)state->onePastLastExeFilenameSlash};
}
