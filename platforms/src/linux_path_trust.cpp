// linux_path_trust.cpp: the user data and runtime directories opened once,
// component by component from a directory the user trusts, each step judged
// on its descriptor, and the held descriptor that later file operations go
// through.
//
// [SECTION] Judging one directory
// [SECTION] The walk
// [SECTION] The held data directory
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux_files.h"
#include "linux_log.h"
#include "linux_orvik.h"
#include "linux_path_trust.h"
#include "orvik_log.h"
#include "orvik_strings.h"

// [SECTION] Judging one directory
// Whether the account is the user's: the same id (a second name for the
// same account is the same account).
static bool linux_name_is_user(const char* name)
{
    char buffer[4096];
    passwd entry, *found = nullptr;
    if (getpwnam_r(name, &entry, buffer, sizeof(buffer), &found) != 0 || !found) return false;
    return found->pw_uid == geteuid();
}

// A group may write to a directory of the user's only when nobody but the
// user is in it: no other member listed, and no other account with it as
// its primary group (as ssh judges a user-private group). A group the
// system does not know counts as shared.
u32 linux_group_is_users_alone(unsigned int gid)
{
    char buffer[16384];
    group entry, *found = nullptr;
    if (getgrgid_r(gid, &entry, buffer, sizeof(buffer), &found) != 0 || !found) return 0;
    for (char** member = found->gr_mem; member && *member; ++member)
        if (!linux_name_is_user(*member)) return 0;
    u32 alone = 1;
    char accountBuffer[4096];
    passwd account, *next = nullptr;
    setpwent();
    while (alone && getpwent_r(&account, accountBuffer, sizeof(accountBuffer), &next) == 0 && next)
    {
        if (next->pw_gid == gid && next->pw_uid != geteuid()) alone = 0;
    }
    endpwent();
    return alone;
}

// Why a directory, as opened, is not to be trusted; null when it is. The
// last directory of the runtime path must also be closed to everyone else.
// A directory on the way (not the last) may be root's with the sticky bit,
// as /tmp is: there nobody but the owner of an entry (and root) can move or
// remove it, and what another user made first is judged as the next step.
static const char* linux_directory_fd_distrust(int fd, u32 privateToUser, u32 last)
{
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) return "it is no directory";
    if (privateToUser)
    {
        if (info.st_uid != geteuid()) return "it belongs to another user";
        if (info.st_mode & 077) return "others may enter it";
        return nullptr;
    }
    if (info.st_uid != geteuid() && info.st_uid != 0) return "it belongs to another user";
    if (!last && info.st_uid == 0 && (info.st_mode & S_ISVTX)) return nullptr;
    if (info.st_mode & S_IWOTH) return "every user may write to it";
    if ((info.st_mode & S_IWGRP) && !linux_group_is_users_alone(info.st_gid))
        return "a group of other users may write to it";
    return nullptr;
}

// [SECTION] The walk
// Each step is opened as a path only (O_PATH): a directory the user may pass
// through but not read (0711) is walked too; fstat, the *at calls and the
// socket's bind through /proc/self/fd all take such a descriptor.
static void linux_walk_reason(LinuxDirectoryWalk* walk, const char* shown, const char* why, bool last)
{
    if (last) snprintf(walk->reason, sizeof(walk->reason), "%s", why);
    else snprintf(walk->reason, sizeof(walk->reason), "%s: %s", shown, why);
}

// Opens the start of the walk: the home directory for a path inside it,
// else "/". *rest is what is left to walk.
static int linux_walk_start(const char* path, const char* home, const char** rest, char* shown, u32 capacity)
{
    size_t homeLength = home ? strlen(home) : 0;
    while (homeLength > 1 && home[homeLength - 1] == '/') --homeLength;
    if (home && home[0] == '/' && homeLength > 1 && strncmp(path, home, homeLength) == 0 &&
        (path[homeLength] == '/' || path[homeLength] == 0))
    {
        snprintf(shown, capacity, "%.*s", (int)homeLength, home);
        *rest = path + homeLength;
        char text[LINUX_PATH_CAPACITY];
        snprintf(text, sizeof(text), "%.*s", (int)homeLength, home);
        // The home directory is where the walk may start from: it may be
        // reached through links the system made (/home on another disk).
        return open(text, O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    snprintf(shown, capacity, "/");
    *rest = path;
    return open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int linux_walk_directory(LinuxDirectoryWalk* walk, const char* path, const char* home, u32 flags)
{
    walk->reason[0] = 0;
    walk->made = 0;
    walk->missing = 0;
    if (!path || path[0] != '/')
    {
        snprintf(walk->reason, sizeof(walk->reason), "it is not an absolute path");
        return -1;
    }
    // What is left to walk: the path, and the targets of the user's own
    // links met on the way put in front of what followed them.
    char rest[LINUX_PATH_CAPACITY];
    char shown[LINUX_PATH_CAPACITY];
    const char* from = nullptr;
    int fd = linux_walk_start(path, home, &from, shown, sizeof(shown));
    if (snprintf(rest, sizeof(rest), "%s", from) >= (int)sizeof(rest))
    {
        if (fd >= 0) close(fd);
        snprintf(walk->reason, sizeof(walk->reason), "it is too long");
        return -1;
    }
    if (fd < 0)
    {
        linux_walk_reason(walk, shown, strerror(errno), false);
        return -1;
    }
    u32 privateLast = flags & LinuxWalk_PrivateToUser;
    u32 hops = 0;
    u32 at = 0;
    for (;;)
    {
        while (rest[at] == '/')
        {
            // Two in a row: the path as written has an empty component.
            if (at > 0 && rest[at - 1] == '/' && (flags & LinuxWalk_Create))
                OA_LOG(gSystemLog, OA_LogLevel_Warning, "Skipping extra slash!");
            ++at;
        }
        u32 end = at;
        while (rest[end] && rest[end] != '/') ++end;
        u32 last = 1;
        for (u32 i = end; rest[i]; ++i)
            if (rest[i] != '/') last = 0;
        // Each directory on the way is judged as it was opened, the last
        // one by the stricter rule where one is asked for.
        if (const char* why = linux_directory_fd_distrust(fd, end == at && privateLast, end == at))
        {
            linux_walk_reason(walk, shown, why, end == at);
            close(fd);
            return -1;
        }
        if (end == at) break;

        char component[LINUX_PATH_CAPACITY];
        memcpy(component, rest + at, end - at);
        component[end - at] = 0;
        size_t shownLength = strlen(shown);
        // Only the name shown in the reason is cut when it gets long.
        int grown = snprintf(shown + shownLength, sizeof(shown) - shownLength, "%s%s",
                             shownLength && shown[shownLength - 1] == '/' ? "" : "/", component);
        if (grown < 0) shown[shownLength] = 0;
        if (strcmp(component, ".") == 0)
        {
            at = end;
            continue;
        }
        if ((flags & LinuxWalk_Create) && mkdirat(fd, component, 0700) == 0) walk->made = 1;
        int next = openat(fd, component, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && (errno == ENOTDIR || errno == ELOOP))
        {
            // A link of the user's own (or root's) in a directory already
            // trusted is followed: its target is walked and judged as well.
            struct stat link;
            char target[LINUX_PATH_CAPACITY];
            ssize_t length = -1;
            if (fstatat(fd, component, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
            {
                if (link.st_uid != geteuid() && link.st_uid != 0)
                {
                    linux_walk_reason(walk, shown, "it is a link of another user", last);
                    close(fd);
                    return -1;
                }
                length = readlinkat(fd, component, target, sizeof(target) - 1);
            }
            if (length > 0 && ++hops <= 40)
            {
                target[length] = 0;
                char joined[LINUX_PATH_CAPACITY];
                if (snprintf(joined, sizeof(joined), "%s%s", target, rest + end) >= (int)sizeof(joined))
                {
                    snprintf(walk->reason, sizeof(walk->reason), "it is too long");
                    close(fd);
                    return -1;
                }
                memcpy(rest, joined, strlen(joined) + 1);
                at = 0;
                if (rest[0] == '/')
                {
                    close(fd);
                    fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                    snprintf(shown, sizeof(shown), "/");
                    if (fd < 0) return -1;
                }
                else
                {
                    shown[shownLength] = 0;
                }
                continue;
            }
            errno = ENOTDIR;
        }
        if (next < 0)
        {
            int error = errno;
            close(fd);
            if (flags & LinuxWalk_Create)
            {
                OA_String part = string_from_cstring(shown);
                OA_LOG(gSystemLog, OA_LogLevel_Error, "Error creating directory: %S", part);
                OA_LOG(gSystemLog, OA_LogLevel_Error, "User path can not be created!!");
            }
            walk->missing = 1;
            snprintf(walk->reason, sizeof(walk->reason), "%s: %s", shown, strerror(error));
            return -1;
        }
        close(fd);
        fd = next;
        at = end;
    }
    walk->missing = 0;
    return fd;
}

// [SECTION] The held data directory
LinuxHeldDirectory gLinuxDataDirectory = {-1, 0, {}};

void linux_hold_data_directory(int fd, OA_String path)
{
    if (gLinuxDataDirectory.fd >= 0) close(gLinuxDataDirectory.fd);
    gLinuxDataDirectory.fd = -1;
    gLinuxDataDirectory.pathSize = 0;
    if (fd < 0 || !path.size || path.size >= sizeof(gLinuxDataDirectory.path)) return;
    memcpy(gLinuxDataDirectory.path, path.data, path.size);
    // The name without trailing slashes, as names inside it are built.
    u32 size = path.size;
    while (size > 1 && gLinuxDataDirectory.path[size - 1] == '/') --size;
    gLinuxDataDirectory.path[size] = 0;
    gLinuxDataDirectory.pathSize = size;
    gLinuxDataDirectory.fd = fd;
}

// A ".." among the components would lead out of the held directory: such a
// name is not the data directory's and keeps its own path handling.
static bool linux_has_parent_step(const char* rest)
{
    for (const char* at = rest; *at;)
    {
        const char* end = at;
        while (*end && *end != '/') ++end;
        if (end - at == 2 && at[0] == '.' && at[1] == '.') return true;
        at = *end ? end + 1 : end;
    }
    return false;
}

LinuxAt linux_at(const char* path)
{
    LinuxAt result = {AT_FDCWD, path};
    const LinuxHeldDirectory* held = &gLinuxDataDirectory;
    if (held->fd < 0 || !path) return result;
    u32 size = held->pathSize;
    if (strncmp(path, held->path, size) != 0) return result;
    const char* rest = path + size;
    if (rest[0] != 0 && rest[0] != '/' && !(size == 1 && held->path[0] == '/')) return result;
    while (*rest == '/') ++rest;
    if (linux_has_parent_step(rest)) return result;
    result.dirFd = held->fd;
    result.name = rest[0] ? rest : ".";
    return result;
}
