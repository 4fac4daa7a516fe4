// linux_single_instance.cpp: the single-instance check on a socket file in
// a directory of the user's own, held open, and the knock that a second
// start sends to the first.
//
// The rendezvous is a socket file where only the user can make one: an
// abstract name belongs to whoever binds it first, any user of the machine.
// Everything is done through the directory's descriptor: the socket is
// bound through /proc/self/fd (the name resolves to the directory that was
// opened, whatever the path names meanwhile, and no working directory of
// the process changes), the lock file, the owner checks and the removal of
// a stale socket go through openat, fstatat and unlinkat.
//
// Nothing another user holds or sends makes the program wait: the lock is
// taken without waiting for a bounded time only; the socket is made in a
// private directory of its own, closed to everyone but the user, before it
// is linked into place (a socket takes its mode from the umask and its
// access list from the directory's default one); no descriptor is taken
// with a message where the kernel can refuse them, and one that still
// comes is closed on a thread of its own (closing a lingering socket can
// take minutes).
//
// [SECTION] The directory
// [SECTION] Private files
// [SECTION] The check
// [SECTION] Closing what came along
// [SECTION] Knocks
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "linux_access_list.h"
#include "linux_files.h"
#include "linux_log.h"
#include "linux_orvik.h"
#include "linux_orvik_threads.h"
#include "linux_path_trust.h"
#include "linux_single_instance.h"
#include "orvik_log.h"
#include "orvik_strings.h"

// [SECTION] The directory
int linux_instance_directory(char* out, u32 capacity, const char* runtimeDir, int dataDirFd, OA_String userPath)
{
    if (capacity) out[0] = 0;
    if (runtimeDir && runtimeDir[0])
    {
        LinuxDirectoryWalk walk;
        int fd = linux_walk_directory(&walk, runtimeDir, LinuxWalk_PrivateToUser);
        if (fd >= 0)
        {
            snprintf(out, capacity, "%s", runtimeDir);
            return fd;
        }
        OA_LOG(gSystemLog, OA_LogLevel_Warning, "XDG_RUNTIME_DIR %s is not used for the single-instance socket: %s.",
               runtimeDir, walk.reason);
    }
    if (dataDirFd >= 0)
    {
        int fd = fcntl(dataDirFd, F_DUPFD_CLOEXEC, 3);
        if (fd >= 0)
        {
            snprintf(out, capacity, "%.*s", (int)userPath.size, (const char*)userPath.data);
            return fd;
        }
    }
    OA_LOG(gSystemLog, OA_LogLevel_Warning,
           "No directory of the user's own for the single-instance socket: the check is not made.");
    return -1;
}

// [SECTION] Private files
// Takes from a file or directory of the user's own every access but the
// owner's: its mode becomes `mode`, and its access lists go (a directory's
// default one too, which what is made in it would inherit). 1 when
// something had to change, 0 when nothing did, -1 (errno set) when it
// could not be done. The descriptor must not be an O_PATH one.
static int linux_make_private(int fd, mode_t mode, bool directory)
{
    bool removed = false;
    if (!linux_access_list_clear(fd, &removed)) return -1;
    int changed = removed ? 1 : 0;
    if (directory)
    {
        // Removing a list that is not there succeeds on some kernels: only
        // one that was read counts as a change.
        if (fgetxattr(fd, "system.posix_acl_default", nullptr, 0) >= 0)
        {
            if (fremovexattr(fd, "system.posix_acl_default") != 0) return -1;
            changed = 1;
        }
        else if (errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) return -1;
    if ((info.st_mode & 07777) != mode)
    {
        if (fchmod(fd, mode) != 0) return -1;
        changed = 1;
    }
    return changed;
}

// [SECTION] The check
// How long a start tries for the lock before it goes on without the check:
// a start of the user's holds it for a bind or a knock, not for longer;
// what holds it beyond this is no start of the user's.
#define LINUX_INSTANCE_LOCK_WAIT_MS 2000
#define LINUX_INSTANCE_LOCK_RETRY_MS 20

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

static LinuxInstanceCheck linux_instance_unavailable(int error, int fd, int lockFd)
{
    OA_LOG(gSystemLog, OA_LogLevel_Error, "Single instance check unavailable: %s", strerror(error));
    if (fd >= 0) close(fd);
    if (lockFd >= 0) close(lockFd);
    return LinuxInstance_Unchecked;
}

// A name beside `base` in the directory that nothing else uses now:
// "<base>.<kind>-XXXXXX"; false when none was made.
static bool linux_instance_fresh_name(char* out, size_t capacity, const char* base, const char* kind)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    u8 random[6];
    if (getrandom(random, sizeof(random), 0) != (ssize_t)sizeof(random)) return false;
    char suffix[7];
    for (u32 i = 0; i < 6; ++i) suffix[i] = letters[random[i] % (sizeof(letters) - 1)];
    suffix[6] = 0;
    int length = snprintf(out, capacity, "%s.%s-%s", base, kind, suffix);
    if (length < 0 || (size_t)length >= capacity)
    {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// Whether the lock file could be opened by anyone but the user, or ever
// could have been: its mode has more than the owner's read and write, or an
// access list names someone else. 1 open, 0 private, -1 (errno) unknown.
static int linux_instance_lock_is_open(int fd, const struct stat* info)
{
    if (info->st_mode & 07777 & ~(mode_t)0600) return 1;
    LinuxAccessList list;
    if (!linux_access_list_read(fd, &list)) return -1;
    return linux_access_list_names_others(&list) ? 1 : 0;
}

// A new lock file made private before it has its name: 0600 and without
// the directory's default entries, then linked in as `lockName` where none
// stands (EEXIST: another start made one meanwhile) or renamed over the one
// that stands (`replace`). The descriptor, or -1 (errno set).
static int linux_instance_new_lock(int dirFd, const char* lockName, bool replace)
{
    char made[256];
    int fd = -1;
    for (u32 attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        if (!linux_instance_fresh_name(made, sizeof(made), lockName, "new")) return -1;
        fd = openat(dirFd, made, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return -1;
    }
    if (fd < 0) return -1;
    bool ready = linux_access_list_clear(fd, nullptr) && fchmod(fd, 0600) == 0;
    if (ready) ready = replace ? renameat(dirFd, made, dirFd, lockName) == 0 : linkat(dirFd, made, dirFd, lockName, 0) == 0;
    int error = errno;
    if (!ready || !replace) unlinkat(dirFd, made, 0);
    if (!ready)
    {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The lock file beside the socket, held while the socket is bound, knocked
// at or replaced: two starts after a crash take turns, so only one of them
// replaces the stale socket and the other finds it running. A lock file
// that others may open (the user shared the directory, or an access list
// lets them in) is replaced by a new private one before it is taken, since
// a descriptor another user opened meanwhile would hold the old one
// forever. One opened while it was open and made private since still holds
// it: that is never waited for longer than LINUX_INSTANCE_LOCK_WAIT_MS. A
// lock taken counts only while its name still names it: a start that
// replaced it meanwhile has the one that counts. -1 (errno set; EWOULDBLOCK
// when the time ran out) when there is no lock of the user's own to take.
static int linux_instance_lock(int dirFd, const char* name, const char* shown)
{
    char lockName[256];
    if (snprintf(lockName, sizeof(lockName), "%s.lock", name) >= (int)sizeof(lockName))
    {
        errno = ENAMETOOLONG;
        return -1;
    }
    s64 end = (s64)linux_get_msec_stamp() + LINUX_INSTANCE_LOCK_WAIT_MS;
    bool told = false;
    for (;;)
    {
        int fd = openat(dirFd, lockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno != ENOENT) return -1;
        bool replace = false;
        struct stat info;
        if (fd >= 0)
        {
            if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid())
            {
                close(fd);
                errno = EPERM;
                return -1;
            }
            int open = linux_instance_lock_is_open(fd, &info);
            if (open < 0)
            {
                int error = errno;
                OA_LOG(gSystemLog, OA_LogLevel_Warning, "The single-instance lock %s in %s can't be judged: %s",
                       lockName, shown, strerror(error));
                close(fd);
                errno = error;
                return -1;
            }
            if (open)
            {
                close(fd);
                fd = -1;
                replace = true;
            }
        }
        if (fd < 0)
        {
            fd = linux_instance_new_lock(dirFd, lockName, replace);
            if (fd < 0 && errno == EEXIST && (s64)linux_get_msec_stamp() < end)
                continue; // made by another start: that one is taken
            if (fd < 0)
            {
                int error = errno;
                OA_LOG(gSystemLog, OA_LogLevel_Warning, "The single-instance lock %s in %s can't be made: %s",
                       lockName, shown, strerror(error));
                errno = error;
                return -1;
            }
            if (replace && !told)
            {
                OA_LOG(gSystemLog, OA_LogLevel_Warning,
                       "The single-instance lock %s in %s was open to others: replaced by a private one.", lockName,
                       shown);
                told = true;
            }
        }
        int error = flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
        if (!error)
        {
            struct stat held, named;
            if (fstat(fd, &held) == 0 && fstatat(dirFd, lockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino)
                return fd;
        }
        close(fd);
        if (error && error != EINTR && error != EWOULDBLOCK)
        {
            errno = error;
            return -1;
        }
        if ((s64)linux_get_msec_stamp() >= end)
        {
            errno = EWOULDBLOCK;
            return -1;
        }
        // Held: wait a little. Replaced meanwhile: take the new one now.
        if (error == EWOULDBLOCK) poll(nullptr, 0, LINUX_INSTANCE_LOCK_RETRY_MS);
    }
}

// The socket takes no descriptors where the kernel can refuse them
// (SO_PASSRIGHTS, Linux 6.16): a sender's sendmsg fails instead. The
// option's number is the kernel's, which older headers lack.
#define LINUX_SO_PASSRIGHTS 83
static void linux_refuse_descriptors(int fd)
{
    int off = 0;
    if (setsockopt(fd, SOL_SOCKET, LINUX_SO_PASSRIGHTS, &off, sizeof(off)) != 0)
    {
        OA_LOG(gSystemLog, OA_LogLevel_Info,
               "The system can't refuse descriptors sent to the single-instance socket: they are closed aside (%s).",
               strerror(errno));
    }
}

// The private directory "<name>.bind" beside the socket's name, where the
// socket is bound before it is linked into place: a socket bound at its
// final name would be open to others (by the umask or the directory's
// default access list) until its mode was changed, and another user could
// connect meanwhile and keep sending. Made or taken over as the user's
// alone, 0700 without access lists. The descriptor, or -1 (errno set).
static int linux_instance_bind_directory(int dirFd, const char* bindName)
{
    if (mkdirat(dirFd, bindName, 0700) != 0 && errno != EEXIST) return -1;
    int fd = openat(dirFd, bindName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_uid != geteuid())
    {
        close(fd);
        errno = EPERM;
        return -1;
    }
    if (linux_make_private(fd, 0700, true) < 0)
    {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The socket `fd` bound as `name` in the private directory, 0600 without an
// access list; 0, or errno.
static int linux_instance_bind_private(int fd, int bindDirFd, const char* name)
{
    sockaddr_un address;
    socklen_t length = linux_instance_address(bindDirFd, name, &address);
    if (!length) return ENAMETOOLONG;
    unlinkat(bindDirFd, name, 0); // a socket a killed start left here
    if (bind(fd, (sockaddr*)&address, length) != 0) return errno;
    if (fchmodat(bindDirFd, name, 0600, 0) != 0) return errno;
    if (lremovexattr(address.sun_path, "system.posix_acl_access") != 0 && errno != ENODATA && errno != ENOTSUP &&
        errno != EOPNOTSUPP)
        return errno;
    return 0;
}

// What stands at the socket's name: 0 nothing, 1 a socket of the user's
// own, 2 another user's socket, 3 anything else.
static u32 linux_instance_entry(int dirFd, const char* name, struct stat* info)
{
    if (fstatat(dirFd, name, info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (!S_ISSOCK(info->st_mode)) return 3;
    return info->st_uid == geteuid() ? 1 : 2;
}

// The name of the socket file in a knocker's answer directory.
#define LINUX_ANSWER_SOCKET_NAME "s"

// Binds the knocking socket as a file in a private directory of its own,
// "<name>.answer-XXXXXX" (0700, no access lists) beside the instance's
// socket, by its full path, which the running instance answers to: a path
// is reached from every network namespace, an abstract name only from the
// one it was bound in. The path must name the directory just made (checked
// there after the bind). 0 when bound; otherwise errno, and a socket that
// may have been bound elsewhere is not to be used.
static int linux_knock_bind_answer(int fd, int dirFd, const char* shown, const char* name)
{
    if (shown[0] != '/') return EINVAL;
    char dirName[256];
    bool made = false;
    for (u32 attempt = 0; attempt < 16 && !made; ++attempt)
    {
        if (!linux_instance_fresh_name(dirName, sizeof(dirName), name, "answer")) return errno;
        if (mkdirat(dirFd, dirName, 0700) == 0) made = true;
        else if (errno != EEXIST) return errno;
    }
    if (!made) return EEXIST;
    int error = 0;
    int answerDirFd = openat(dirFd, dirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (answerDirFd < 0) error = errno;
    else if (fstat(answerDirFd, &info) != 0 || info.st_uid != geteuid()) error = EPERM;
    else if (linux_make_private(answerDirFd, 0700, true) < 0) error = errno;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    size_t shownLength = strlen(shown);
    const char* separator = shownLength && shown[shownLength - 1] == '/' ? "" : "/";
    char path[LINUX_PATH_CAPACITY + 512];
    int length = snprintf(path, sizeof(path), "%s%s%s/" LINUX_ANSWER_SOCKET_NAME, shown, separator, dirName);
    if (!error && (length <= 0 || (size_t)length >= sizeof(address.sun_path))) error = ENAMETOOLONG;
    if (!error) memcpy(address.sun_path, path, (size_t)length + 1);
    if (!error && bind(fd, (sockaddr*)&address, (socklen_t)(offsetof(sockaddr_un, sun_path) + (size_t)length + 1)) != 0)
        error = errno;
    else if (!error)
    {
        if (fstatat(answerDirFd, LINUX_ANSWER_SOCKET_NAME, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(info.st_mode))
            error = ESTALE;
        else if (fchmodat(answerDirFd, LINUX_ANSWER_SOCKET_NAME, 0600, 0) != 0) error = errno;
        if (error) unlinkat(answerDirFd, LINUX_ANSWER_SOCKET_NAME, 0);
    }
    if (answerDirFd >= 0) close(answerDirFd);
    if (error) unlinkat(dirFd, dirName, AT_REMOVEDIR);
    return error;
}

// The socket a second start knocks from. Where its answer cannot have a
// path (a directory of a relative or too long name), a name the kernel
// picks stands in: answered from this network namespace only.
static int linux_knock_socket(int dirFd, const char* shown, const char* name)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int error = linux_knock_bind_answer(fd, dirFd, shown, name);
    if (!error) return fd;
    OA_LOG(gSystemLog, OA_LogLevel_Info,
           "The answer to the knock has no path in %s (%s): it comes only within this network namespace.", shown,
           strerror(error));
    if (error == ESTALE)
    {
        close(fd);
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
    }
    // Without a name of its own the knock goes all the same, unanswered.
    sockaddr_un own = {};
    own.sun_family = AF_UNIX;
    (void)bind(fd, (sockaddr*)&own, (socklen_t)sizeof(own.sun_family));
    return fd;
}

void linux_instance_answer_close(int answer)
{
    if (answer < 0) return;
    sockaddr_un own = {};
    socklen_t length = sizeof(own);
    if (getsockname(answer, (sockaddr*)&own, &length) == 0 && length > offsetof(sockaddr_un, sun_path) &&
        own.sun_path[0] == '/')
    {
        own.sun_path[sizeof(own.sun_path) - 1] = 0;
        unlink(own.sun_path);
        char* slash = strrchr(own.sun_path, '/');
        if (slash && slash != own.sun_path)
        {
            *slash = 0;
            rmdir(own.sun_path);
        }
    }
    close(answer);
}

// Knocks from a socket of its own (linux_knock_socket), connected to the
// running instance's socket, so that no other socket can send to it. The
// knocking socket, the answer's descriptor, or -1 when the knock was not
// taken (*error is then the errno; ECONNREFUSED: nobody listens).
static int linux_send_knock(int dirFd, const char* shown, const char* name, const sockaddr_un* address,
                            socklen_t length, int* error)
{
    *error = 0;
    int fd = linux_knock_socket(dirFd, shown, name);
    if (fd < 0)
    {
        *error = errno;
        return -1;
    }
    if (connect(fd, (const sockaddr*)address, length) != 0)
    {
        *error = errno;
        linux_instance_answer_close(fd);
        return -1;
    }
    u32 knock = LINUX_KNOCK_VALUE;
    ssize_t sent = send(fd, &knock, sizeof(knock), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent != (ssize_t)sizeof(knock)) *error = sent < 0 ? errno : EIO;
    // A full queue is an instance that runs too, one that does not read now.
    if (*error == 0 || *error == EAGAIN || *error == EWOULDBLOCK)
    {
        *error = 0;
        return fd;
    }
    linux_instance_answer_close(fd);
    return -1;
}

// Answer directories of knocks whose start was killed while it waited:
// made under the lock like this one's removal, so none is still waited on
// once a start is the first.
static void linux_instance_remove_old_answers(int dirFd, const char* name)
{
    int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* list = fdopendir(listFd);
    if (!list)
    {
        close(listFd);
        return;
    }
    char prefix[256];
    int prefixLength = snprintf(prefix, sizeof(prefix), "%s.answer-", name);
    while (dirent* entry = readdir(list))
    {
        if (prefixLength <= 0 || strncmp(entry->d_name, prefix, (size_t)prefixLength) != 0 ||
            strlen(entry->d_name) != (size_t)prefixLength + 6)
            continue;
        struct stat info;
        if (fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != geteuid())
            continue;
        int answerDirFd = openat(dirFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (answerDirFd < 0) continue;
        unlinkat(answerDirFd, LINUX_ANSWER_SOCKET_NAME, 0);
        close(answerDirFd);
        unlinkat(dirFd, entry->d_name, AT_REMOVEDIR);
    }
    closedir(list);
}

// The bound socket leaves the private directory once it is in place (or
// given up); the directory goes too.
static void linux_instance_clear_bind_directory(int dirFd, int bindDirFd, const char* name, const char* bindName)
{
    if (bindDirFd < 0) return;
    unlinkat(bindDirFd, name, 0);
    close(bindDirFd);
    unlinkat(dirFd, bindName, AT_REMOVEDIR);
}

// Without the lock: a socket of the user's own at the name that takes the
// knock, and is the same socket after it, is a running instance.
static bool linux_instance_knock_unlocked(int dirFd, const char* shown, const char* name, const sockaddr_un* address,
                                          socklen_t length, int* answerOut)
{
    struct stat before, after;
    if (linux_instance_entry(dirFd, name, &before) != 1) return false;
    int error;
    int answer = linux_send_knock(dirFd, shown, name, address, length, &error);
    if (answer < 0) return false;
    if (linux_instance_entry(dirFd, name, &after) != 1 || after.st_ino != before.st_ino ||
        after.st_dev != before.st_dev)
    {
        linux_instance_answer_close(answer);
        return false;
    }
    if (answerOut) *answerOut = answer;
    else linux_instance_answer_close(answer);
    return true;
}

LinuxInstanceCheck linux_single_instance_check(int dirFd, const char* shown, const char* name, int* socketOut,
                                               int* answerOut)
{
    *socketOut = -1;
    if (answerOut) *answerOut = -1;
    if (!name) name = LINUX_INSTANCE_SOCKET_NAME;
    if (!shown) shown = "";
    if (dirFd < 0) return LinuxInstance_Unchecked;
    char bindName[256];
    if (snprintf(bindName, sizeof(bindName), "%s.bind", name) >= (int)sizeof(bindName))
        return linux_instance_unavailable(ENAMETOOLONG, -1, -1);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return linux_instance_unavailable(errno, -1, -1);
    sockaddr_un address;
    socklen_t length = linux_instance_address(dirFd, name, &address);
    if (!length) return linux_instance_unavailable(ENAMETOOLONG, fd, -1);
    int lockFd = linux_instance_lock(dirFd, name, shown);
    bool locked = lockFd >= 0;
    if (!locked)
    {
        if (errno != EWOULDBLOCK) return linux_instance_unavailable(errno, fd, -1);
        // Held by a descriptor opened while the lock was open to others: a
        // running instance of the user's still takes the knock, and a free
        // name is still put in place only where nothing stands. Only what
        // stands there is never removed without the lock.
        if (linux_instance_knock_unlocked(dirFd, shown, name, &address, length, answerOut))
        {
            OA_LOG(gSystemLog, OA_LogLevel_Warning,
                   "The single-instance lock in %s is held by another process: the running instance was knocked.",
                   shown);
            close(fd);
            return LinuxInstance_AlreadyRunning;
        }
        struct stat standing;
        if (linux_instance_entry(dirFd, name, &standing) != 0 ||
            !linux_instance_fresh_name(bindName, sizeof(bindName), name, "bind"))
        {
            OA_LOG(gSystemLog, OA_LogLevel_Warning,
                   "The single-instance lock in %s is held by another process: the check is not made.", shown);
            close(fd);
            return LinuxInstance_Unchecked;
        }
    }
    struct stat directory;
    bool ownDirectory = fstat(dirFd, &directory) == 0 && directory.st_uid == geteuid();

    linux_refuse_descriptors(fd);
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0)
        OA_LOG(gSystemLog, OA_LogLevel_Warning, "Knocks can't be checked for their sender: %s", strerror(errno));
    int bindDirFd = linux_instance_bind_directory(dirFd, bindName);
    int error = bindDirFd < 0 ? errno : linux_instance_bind_private(fd, bindDirFd, name);
    if (error)
    {
        linux_instance_clear_bind_directory(dirFd, bindDirFd, name, bindName);
        return linux_instance_unavailable(error, fd, locked ? lockFd : -1);
    }
    LinuxInstanceCheck result = LinuxInstance_Unchecked;
    for (u32 attempt = 0;; ++attempt)
    {
        // Put in place only where the name is free: a name in use is
        // another instance, or what a run left.
        if (linkat(bindDirFd, name, dirFd, name, 0) == 0)
        {
            *socketOut = fd;
            fd = -1;
            result = LinuxInstance_First;
            if (locked) linux_instance_remove_old_answers(dirFd, name);
            else
                OA_LOG(gSystemLog, OA_LogLevel_Warning,
                       "The single-instance lock in %s is held by another process: the check is made without it.",
                       shown);
            break;
        }
        error = errno;
        if (error != EEXIST || attempt > 0)
        {
            result = linux_instance_unavailable(error, -1, -1);
            break;
        }

        struct stat before;
        u32 entry = linux_instance_entry(dirFd, name, &before);
        if (entry == 3) // not ours to remove
        {
            result = linux_instance_unavailable(EEXIST, -1, -1);
            break;
        }
        if (entry == 2)
        {
            // Only root, or an earlier sharing of the directory, can have
            // put it there: it is no instance of the user's.
            if (!locked || !ownDirectory || unlinkat(dirFd, name, 0) != 0)
            {
                OA_LOG(gSystemLog, OA_LogLevel_Warning,
                       "The single-instance socket in %s belongs to another user: the check is not made.", shown);
                result = LinuxInstance_Unchecked;
                break;
            }
            OA_LOG(gSystemLog, OA_LogLevel_Warning, "Replaced another user's single-instance socket in %s", shown);
            continue;
        }
        if (entry == 1)
        {
            // A running instance of the user's takes the knock; a socket
            // whose listener is gone refuses it. The socket must still be the
            // user's after the knock: nobody else may have swapped it meanwhile.
            int answer = linux_send_knock(dirFd, shown, name, &address, length, &error);
            struct stat after;
            if (answer >= 0)
            {
                if (linux_instance_entry(dirFd, name, &after) == 1 && after.st_ino == before.st_ino &&
                    after.st_dev == before.st_dev)
                {
                    if (answerOut) *answerOut = answer;
                    else linux_instance_answer_close(answer);
                    result = LinuxInstance_AlreadyRunning;
                    break;
                }
                linux_instance_answer_close(answer);
                result = linux_instance_unavailable(EEXIST, -1, -1);
                break;
            }
            if (error != ECONNREFUSED)
            {
                result = linux_instance_unavailable(error, -1, -1);
                break;
            }
            // A socket of the user's own nobody listens on: a run that ended
            // without removing it.
            if (!locked)
            {
                result = linux_instance_unavailable(EEXIST, -1, -1);
                break;
            }
            if (unlinkat(dirFd, name, 0) != 0)
            {
                result = linux_instance_unavailable(errno, -1, -1);
                break;
            }
            OA_LOG(gSystemLog, OA_LogLevel_Info, "Replaced the single-instance socket of an ended run in %s", shown);
        }
        // Gone meanwhile, or replaced: put in place once more.
    }
    linux_instance_clear_bind_directory(dirFd, bindDirFd, name, bindName);
    if (fd >= 0) close(fd);
    if (locked) close(lockFd);
    return result;
}

u32 linux_instance_answered(int answer, u32 waitMs)
{
    if (answer < 0) return 0;
    s64 end = (s64)linux_get_msec_stamp() + waitMs;
    for (;;)
    {
        s64 left = end - (s64)linux_get_msec_stamp();
        if (left < 0) left = 0;
        pollfd item = {answer, POLLIN, 0};
        int ready = poll(&item, 1, (int)left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 1) return 0;
        u8 byte = 0;
        ssize_t got = recv(answer, &byte, 1, MSG_DONTWAIT | MSG_TRUNC);
        if (got == 1 && byte == 1) return 1;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return 0;
    }
}

// [SECTION] Closing what came along
// Descriptors that came with a message despite everything (a kernel that
// cannot refuse them): closed on a thread of their own, since the close
// of some waits as long as the sender wants (a socket lingering over
// unsent data, a file of a stalled file system). Knocks are not read
// while the thread could not take in all a message may bring.
#define LINUX_CLOSER_CAPACITY 512u
// The most descriptors one message carries (the kernel's SCM_MAX_FD).
#define LINUX_MESSAGE_MOST_DESCRIPTORS 253u

struct LinuxDescriptorCloser
{
    pthread_mutex_t lock;
    pthread_cond_t wake;
    int fds[LINUX_CLOSER_CAPACITY];
    u32 readIndex;  // the closer's: behind the descriptor it closes
    u32 writeIndex; // the main thread's
    u32 started;    // 1 once the thread runs, 2 when it could not be made
};
static LinuxDescriptorCloser gLinuxCloser = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, {}, 0, 0, 0};

static void* linux_closer_run(void*)
{
    pthread_mutex_lock(&gLinuxCloser.lock);
    for (;;)
    {
        while (gLinuxCloser.readIndex == gLinuxCloser.writeIndex)
            pthread_cond_wait(&gLinuxCloser.wake, &gLinuxCloser.lock);
        int fd = gLinuxCloser.fds[gLinuxCloser.readIndex % LINUX_CLOSER_CAPACITY];
        pthread_mutex_unlock(&gLinuxCloser.lock);
        close(fd);
        pthread_mutex_lock(&gLinuxCloser.lock);
        ++gLinuxCloser.readIndex;
    }
    return nullptr;
}

// Room for another message's descriptors.
static bool linux_closer_has_room()
{
    pthread_mutex_lock(&gLinuxCloser.lock);
    u32 held = gLinuxCloser.writeIndex - gLinuxCloser.readIndex;
    bool room = gLinuxCloser.started != 2 && held + LINUX_MESSAGE_MOST_DESCRIPTORS <= LINUX_CLOSER_CAPACITY;
    pthread_mutex_unlock(&gLinuxCloser.lock);
    return room;
}

// Hands the descriptor to the closing thread, made at the first one (with
// every signal blocked: the quit signals are the main thread's). Without
// the thread the descriptor stays open: better than a window that stands.
static void linux_closer_take(int fd)
{
    pthread_mutex_lock(&gLinuxCloser.lock);
    if (!gLinuxCloser.started)
    {
        pthread_attr_t attributes;
        pthread_t thread;
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        bool made = pthread_attr_init(&attributes) == 0;
        if (made)
        {
            pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
            pthread_attr_setstacksize(&attributes, 64 * 1024);
            made = pthread_create(&thread, &attributes, linux_closer_run, nullptr) == 0;
            pthread_attr_destroy(&attributes);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        gLinuxCloser.started = made ? 1 : 2;
        if (!made) OA_LOG(gSystemLog, OA_LogLevel_Error, "No thread to close descriptors sent to the window.");
    }
    if (gLinuxCloser.started == 1 && gLinuxCloser.writeIndex - gLinuxCloser.readIndex < LINUX_CLOSER_CAPACITY)
    {
        gLinuxCloser.fds[gLinuxCloser.writeIndex % LINUX_CLOSER_CAPACITY] = fd;
        ++gLinuxCloser.writeIndex;
        pthread_cond_signal(&gLinuxCloser.wake);
    }
    pthread_mutex_unlock(&gLinuxCloser.lock);
}

// [SECTION] Knocks
u32 linux_read_knock(int fd, LinuxKnockAnswer* answerOut)
{
    if (answerOut) answerOut->length = 0;
    if (fd < 0) return 0;
    // Descriptors the kernel puts in no table are closed by it, on this
    // thread: the buffer takes all one message may carry, and nothing is
    // read while they could not be handed on.
    if (!linux_closer_has_room()) return 0;
    u32 value = 0;
    iovec part = {&value, sizeof(value)};
    union
    {
        cmsghdr header;
        u8 bytes[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(LINUX_MESSAGE_MOST_DESCRIPTORS * sizeof(int))];
    } control;
    sockaddr_un from = {};
    msghdr message = {};
    message.msg_name = &from;
    message.msg_namelen = sizeof(from);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof(control.bytes);
    ssize_t received = recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (received < 0) return 0;
    // A datagram longer than the knock, or one whose control data did not
    // all fit, is no knock.
    bool whole = !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC));
    // A knock brings no descriptor: a message with any is refused, and
    // they are closed aside.
    bool fromUser = false, descriptors = false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
    {
        if (header->cmsg_level != SOL_SOCKET) continue;
        if (header->cmsg_type == SCM_CREDENTIALS && header->cmsg_len >= CMSG_LEN(sizeof(ucred)))
        {
            ucred credentials;
            memcpy(&credentials, CMSG_DATA(header), sizeof(credentials));
            fromUser = credentials.uid == geteuid();
        }
        else if (header->cmsg_type == SCM_RIGHTS)
        {
            size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i)
            {
                int passed;
                memcpy(&passed, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
                linux_closer_take(passed);
            }
            descriptors = true;
        }
    }
    bool knock = whole && !descriptors && received == (ssize_t)sizeof(value) && value == LINUX_KNOCK_VALUE && fromUser;
    if (knock && answerOut && message.msg_namelen > sizeof(sa_family_t) && message.msg_namelen <= sizeof(from))
    {
        answerOut->to = from;
        answerOut->length = message.msg_namelen;
    }
    return knock ? 1u : 0u;
}

void linux_answer_knock(int fd, const LinuxKnockAnswer* answer)
{
    if (fd < 0 || !answer || !answer->length) return;
    // The answer never waits: a knocker whose queue is full stays
    // unanswered rather than stopping the window.
    u8 raised = 1;
    ssize_t sent = sendto(fd, &raised, 1, MSG_DONTWAIT | MSG_NOSIGNAL, (const sockaddr*)&answer->to, answer->length);
    (void)sent;
}
