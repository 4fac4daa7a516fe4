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
// [SECTION] The directory
// [SECTION] The check
// [SECTION] Knocks
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "linux_files.h"
#include "linux_log.h"
#include "linux_orvik.h"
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

// [SECTION] The check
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

// The lock file beside the socket, held while the socket is bound, knocked
// at or replaced: two starts after a crash take turns, so only one of them
// replaces the stale socket and the other finds it running. -1 (errno set)
// when there is no lock of the user's own to take.
static int linux_instance_lock(int dirFd, const char* name)
{
    char lockName[256];
    if (snprintf(lockName, sizeof(lockName), "%s.lock", name) >= (int)sizeof(lockName))
    {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = openat(dirFd, lockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid())
    {
        close(fd);
        errno = EPERM;
        return -1;
    }
    while (flock(fd, LOCK_EX) != 0)
    {
        if (errno == EINTR) continue;
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// What stands at the socket's name: 0 nothing, 1 a socket of the user's
// own, 2 another user's socket, 3 anything else.
static u32 linux_instance_entry(int dirFd, const char* name, struct stat* info)
{
    if (fstatat(dirFd, name, info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (!S_ISSOCK(info->st_mode)) return 3;
    return info->st_uid == geteuid() ? 1 : 2;
}

// Sends the knock with the write end of a pipe, which the running instance
// answers on once it raised its window. The read end, or -1 when the knock
// was not taken; *error is the send's errno then.
static int linux_send_knock(int fd, const sockaddr_un* address, socklen_t length, int* error)
{
    int answer[2] = {-1, -1};
    *error = 0;
    if (pipe2(answer, O_CLOEXEC) != 0) answer[0] = answer[1] = -1;
    u32 knock = LINUX_KNOCK_VALUE;
    iovec part = {&knock, sizeof(knock)};
    union
    {
        cmsghdr header;
        u8 bytes[CMSG_SPACE(sizeof(int))];
    } control;
    msghdr message = {};
    message.msg_name = (void*)address;
    message.msg_namelen = length;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (answer[1] >= 0)
    {
        memset(&control, 0, sizeof(control));
        message.msg_control = control.bytes;
        message.msg_controllen = sizeof(control.bytes);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(header), &answer[1], sizeof(int));
    }
    ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent != (ssize_t)sizeof(knock)) *error = sent < 0 ? errno : EIO;
    if (answer[1] >= 0) close(answer[1]);
    // A full queue is an instance that runs too, one that does not read now.
    if (*error == 0 || *error == EAGAIN || *error == EWOULDBLOCK)
    {
        if (answer[0] < 0) answer[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
        return answer[0];
    }
    if (answer[0] >= 0) close(answer[0]);
    return -1;
}

LinuxInstanceCheck linux_single_instance_check(int dirFd, const char* shown, const char* name, int* socketOut,
                                               int* answerOut)
{
    *socketOut = -1;
    if (answerOut) *answerOut = -1;
    if (!name) name = LINUX_INSTANCE_SOCKET_NAME;
    if (!shown) shown = "";
    if (dirFd < 0) return LinuxInstance_Unchecked;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return linux_instance_unavailable(errno, -1, -1);
    sockaddr_un address;
    socklen_t length = linux_instance_address(dirFd, name, &address);
    if (!length) return linux_instance_unavailable(ENAMETOOLONG, fd, -1);
    int lockFd = linux_instance_lock(dirFd, name);
    if (lockFd < 0) return linux_instance_unavailable(errno, fd, -1);
    struct stat directory;
    bool ownDirectory = fstat(dirFd, &directory) == 0 && directory.st_uid == geteuid();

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
            close(lockFd);
            *socketOut = fd;
            return LinuxInstance_First;
        }
        int error = errno;
        if (error != EADDRINUSE || attempt > 0) return linux_instance_unavailable(error, fd, lockFd);

        struct stat before;
        u32 entry = linux_instance_entry(dirFd, name, &before);
        if (entry == 3) return linux_instance_unavailable(EEXIST, fd, lockFd); // not ours to remove
        if (entry == 2)
        {
            // Only root, or an earlier sharing of the directory, can have
            // put it there: it is no instance of the user's.
            if (!ownDirectory || unlinkat(dirFd, name, 0) != 0)
            {
                OA_LOG(gSystemLog, OA_LogLevel_Warning,
                       "The single-instance socket in %s belongs to another user: the check is not made.", shown);
                close(fd);
                close(lockFd);
                return LinuxInstance_Unchecked;
            }
            OA_LOG(gSystemLog, OA_LogLevel_Warning, "Replaced another user's single-instance socket in %s", shown);
            continue;
        }
        if (entry == 1)
        {
            // A running instance of the user's takes the knock; a socket
            // whose listener is gone refuses it. The socket must still be the
            // user's after the knock: nobody else may have swapped it meanwhile.
            int answer = linux_send_knock(fd, &address, length, &error);
            struct stat after;
            if (answer >= 0)
            {
                if (linux_instance_entry(dirFd, name, &after) == 1 && after.st_ino == before.st_ino &&
                    after.st_dev == before.st_dev)
                {
                    close(fd);
                    close(lockFd);
                    if (answerOut) *answerOut = answer;
                    else close(answer);
                    return LinuxInstance_AlreadyRunning;
                }
                close(answer);
                return linux_instance_unavailable(EEXIST, fd, lockFd);
            }
            if (error != ECONNREFUSED) return linux_instance_unavailable(error, fd, lockFd);
        }
        // Gone meanwhile, or a socket of the user's own nobody listens on:
        // a run that ended without removing it.
        if (entry == 1)
        {
            if (unlinkat(dirFd, name, 0) != 0) return linux_instance_unavailable(errno, fd, lockFd);
            OA_LOG(gSystemLog, OA_LogLevel_Info, "Replaced the single-instance socket of an ended run in %s", shown);
        }
    }
}

u32 linux_instance_answered(int answer, u32 waitMs)
{
    if (answer < 0) return 0;
    pollfd item = {answer, POLLIN, 0};
    u8 byte = 0;
    int ready;
    while ((ready = poll(&item, 1, (int)waitMs)) < 0 && errno == EINTR)
    {
    }
    return ready == 1 && read(answer, &byte, 1) == 1 ? 1u : 0u;
}

// [SECTION] Knocks
u32 linux_read_knock(int fd, int* answerOut)
{
    if (answerOut) *answerOut = -1;
    if (fd < 0) return 0;
    u32 value = 0;
    iovec part = {&value, sizeof(value)};
    union
    {
        cmsghdr header;
        u8 bytes[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(4 * sizeof(int))];
    } control;
    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof(control.bytes);
    ssize_t received = recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (received < 0) return 0;
    // A datagram longer than the knock, or one whose descriptors or
    // credentials did not all fit, is no knock.
    bool whole = !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC));
    // Every descriptor that came along is taken off the message: only the
    // knock's answer pipe is kept, the rest closed.
    bool fromUser = false;
    int answer = -1;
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
                if (answer < 0) answer = passed;
                else close(passed);
            }
        }
    }
    bool knock = whole && received == (ssize_t)sizeof(value) && value == LINUX_KNOCK_VALUE && fromUser;
    if (!knock || !answerOut)
    {
        if (answer >= 0) close(answer);
        answer = -1;
    }
    if (answerOut) *answerOut = answer;
    return knock ? 1u : 0u;
}

void linux_answer_knock(int answer)
{
    if (answer < 0) return;
    // The answer never waits: a pipe the sender filled up (or anything else
    // it passed) is left unanswered rather than stopping the window.
    int flags = fcntl(answer, F_GETFL);
    u8 raised = 1;
    ssize_t written = -1;
    if (flags >= 0 && fcntl(answer, F_SETFL, flags | O_NONBLOCK) == 0) written = write(answer, &raised, 1);
    (void)written;
    close(answer);
}
