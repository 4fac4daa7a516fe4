// linux_path_trust.cpp: the user data and runtime directories opened once,
// component by component from the root, each step judged on its
// descriptor: its owner, its mode bits, its access list and the accounts of
// a group that may write to it.
//
// [SECTION] Judging one directory
// [SECTION] The walk
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "linux_log.h"
#include "linux_orvik.h"
#include "linux_path_trust.h"
#include "orvik_log.h"
#include "orvik_strings.h"

// [SECTION] Judging one directory
// The account entries are read with a buffer that grows while the system
// says it is too small for the entry (a group of many members).
#define LINUX_ACCOUNT_BUFFER_START 16384u
#define LINUX_ACCOUNT_BUFFER_MOST (16u << 20)

struct LinuxAccountBuffer
{
    char* data;
    size_t size;
};

// Doubles the buffer; false when it reached its limit or got no memory.
static bool linux_account_buffer_grow(LinuxAccountBuffer* buffer)
{
    size_t size = buffer->size ? buffer->size * 2 : LINUX_ACCOUNT_BUFFER_START;
    if (size > LINUX_ACCOUNT_BUFFER_MOST) return false;
    char* data = (char*)realloc(buffer->data, size);
    if (!data) return false;
    buffer->data = data;
    buffer->size = size;
    return true;
}

// Whether the account is the user's: the same id (a second name for the
// same account is the same account). A name the system cannot answer for
// counts as another account.
static bool linux_name_is_user(const char* name)
{
    LinuxAccountBuffer buffer = {};
    passwd entry, *found = nullptr;
    int error = ERANGE;
    while (error == ERANGE && linux_account_buffer_grow(&buffer))
        error = getpwnam_r(name, &entry, buffer.data, buffer.size, &found);
    bool user = error == 0 && found && found->pw_uid == geteuid();
    free(buffer.data);
    return user;
}

// Every account the system lists: 1 when none but the user's has the group
// as its primary group. The listing must have answered to its end and have
// listed the user too: accounts a directory service does not enumerate (the
// user's own among them) cannot be ruled out.
static u32 linux_no_other_primary(unsigned int gid, LinuxAccountBuffer* buffer)
{
    u32 alone = 1, seenUser = 0;
    passwd account, *next = nullptr;
    setpwent();
    for (;;)
    {
        int error = getpwent_r(&account, buffer->data, buffer->size, &next);
        if (error == ERANGE)
        {
            if (linux_account_buffer_grow(buffer)) continue;
            alone = 0;
            break;
        }
        if (error == ENOENT || (error == 0 && !next)) break;
        if (error != 0)
        {
            alone = 0;
            break;
        }
        if (next->pw_uid == geteuid()) seenUser = 1;
        else if (next->pw_gid == gid) alone = 0;
    }
    endpwent();
    return alone && seenUser;
}

// A group may write to a directory of the user's only when nobody but the
// user is in it: no other member listed, and no other account with it as
// its primary group (as ssh judges a user-private group). A group the
// system does not know, or whose accounts it cannot list, counts as shared.
u32 linux_group_is_users_alone(unsigned int gid)
{
    LinuxAccountBuffer buffer = {};
    group entry, *found = nullptr;
    int error = ERANGE;
    while (error == ERANGE && linux_account_buffer_grow(&buffer))
        error = getgrgid_r(gid, &entry, buffer.data, buffer.size, &found);
    u32 alone = error == 0 && found;
    for (char** member = alone ? found->gr_mem : nullptr; member && *member; ++member)
        if (!linux_name_is_user(*member)) alone = 0;
    // The group's entry is done with: its buffer lists the accounts.
    if (alone) alone = linux_no_other_primary(gid, &buffer);
    free(buffer.data);
    return alone;
}

// The access list of a directory (its extended ACL), as the kernel keeps it
// in the attribute: a version, then entries of a tag, the permissions and an
// id, little-endian.
#define LINUX_ACL_VERSION 2u
#define LINUX_ACL_USER_OBJ 0x01u
#define LINUX_ACL_USER 0x02u
#define LINUX_ACL_GROUP_OBJ 0x04u
#define LINUX_ACL_GROUP 0x08u
#define LINUX_ACL_MASK 0x10u
#define LINUX_ACL_OTHER 0x20u
#define LINUX_ACL_WRITE 0x02u
#define LINUX_ACL_MOST_ENTRIES 1024u

static u32 linux_le16(const u8* at) { return (u32)at[0] | (u32)at[1] << 8; }
static u32 linux_le32(const u8* at) { return linux_le16(at) | linux_le16(at + 2) << 16; }

const char* linux_acl_distrust(const u8* acl, size_t size, unsigned int ownerGroup)
{
    if (size < 4 || (size - 4) % 8 != 0 || linux_le32(acl) != LINUX_ACL_VERSION)
        return "its access list cannot be read";
    size_t count = (size - 4) / 8;
    // Named entries and the owning group count only as far as the mask lets
    // them; without a mask (a list of the three entries alone) nothing is
    // masked.
    u32 mask = 7;
    for (size_t i = 0; i < count; ++i)
        if (linux_le16(acl + 4 + 8 * i) == LINUX_ACL_MASK) mask = linux_le16(acl + 4 + 8 * i + 2);
    for (size_t i = 0; i < count; ++i)
    {
        const u8* entry = acl + 4 + 8 * i;
        u32 tag = linux_le16(entry), writes = linux_le16(entry + 2) & mask & LINUX_ACL_WRITE;
        u32 id = tag == LINUX_ACL_GROUP_OBJ ? ownerGroup : linux_le32(entry + 4);
        switch (tag)
        {
        case LINUX_ACL_USER:
            if (writes && id != geteuid() && id != 0) return "another user may write to it";
            break;
        case LINUX_ACL_GROUP_OBJ:
        case LINUX_ACL_GROUP:
            if (writes && !linux_group_is_users_alone(id)) return "a group of other users may write to it";
            break;
        // The owner, the mask and the others, which the mode bits show.
        case LINUX_ACL_USER_OBJ:
        case LINUX_ACL_MASK:
        case LINUX_ACL_OTHER: break;
        default: return "its access list cannot be read";
        }
    }
    return nullptr;
}

// Who besides the owner may write by the group bits: the owning group, or,
// where the directory has an access list (whose mask those bits then are),
// every user and group the list names.
static const char* linux_group_write_distrust(int fd, const struct stat* info)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    static u8 acl[4 + 8 * LINUX_ACL_MOST_ENTRIES];
    // A descriptor opened as a path only takes no attribute call of its
    // own; its name in /proc leads to the directory itself.
    ssize_t size = getxattr(path, "system.posix_acl_access", acl, sizeof(acl));
    if (size < 0 && (errno == ENODATA || errno == ENOTSUP))
    {
        if (!linux_group_is_users_alone(info->st_gid)) return "a group of other users may write to it";
        return nullptr;
    }
    if (size < 0) return "its access list cannot be read";
    return linux_acl_distrust(acl, (size_t)size, info->st_gid);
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
    if (info.st_mode & S_IWGRP) return linux_group_write_distrust(fd, &info);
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

// The most links the walk follows, as the system itself does.
#define LINUX_WALK_MOST_LINKS 40u

// A step that could not be opened: the walk ends with why, and with
// creating the path that is logged as a directory that could not be made.
static int linux_walk_fails(LinuxDirectoryWalk* walk, int fd, const char* shown, const char* why, u32 flags)
{
    if (fd >= 0) close(fd);
    if (flags & LinuxWalk_Create)
    {
        OA_String part = string_from_cstring(shown);
        OA_LOG(gSystemLog, OA_LogLevel_Error, "Error creating directory: %S", part);
        OA_LOG(gSystemLog, OA_LogLevel_Error, "User path can not be created!!");
    }
    linux_walk_reason(walk, shown, why, false);
    return -1;
}

int linux_walk_directory(LinuxDirectoryWalk* walk, const char* path, u32 flags)
{
    walk->reason[0] = 0;
    walk->made = 0;
    if (!path || path[0] != '/')
    {
        snprintf(walk->reason, sizeof(walk->reason), "it is not an absolute path");
        return -1;
    }
    // What is left to walk: the path, and the targets of the user's own
    // links met on the way put in front of what followed them.
    char rest[LINUX_PATH_CAPACITY];
    char shown[LINUX_PATH_CAPACITY];
    if (snprintf(rest, sizeof(rest), "%s", path) >= (int)sizeof(rest))
    {
        snprintf(walk->reason, sizeof(walk->reason), "it is too long");
        return -1;
    }
    // From the root: the home directory's own parents are judged as every
    // other step is.
    snprintf(shown, sizeof(shown), "/");
    int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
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
        int madeError = 0;
        if (flags & LinuxWalk_Create)
        {
            if (mkdirat(fd, component, 0700) == 0) walk->made = 1;
            else if (errno != EEXIST) madeError = errno;
        }
        int next = openat(fd, component, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0)
        {
            close(fd);
            fd = next;
            at = end;
            continue;
        }
        int error = errno;
        struct stat link;
        if ((error != ENOTDIR && error != ELOOP) || fstatat(fd, component, &link, AT_SYMLINK_NOFOLLOW) != 0)
            return linux_walk_fails(walk, fd, shown, strerror(madeError && error == ENOENT ? madeError : error),
                                    flags);
        if (!S_ISLNK(link.st_mode)) return linux_walk_fails(walk, fd, shown, "it is no directory", flags);
        // A link of the user's own (or root's) in a directory already
        // trusted is followed: its target is walked and judged as well.
        if (link.st_uid != geteuid() && link.st_uid != 0)
        {
            linux_walk_reason(walk, shown, "it is a link of another user", last);
            close(fd);
            return -1;
        }
        if (++hops > LINUX_WALK_MOST_LINKS)
            return linux_walk_fails(walk, fd, shown, "it leads through too many links", flags);
        char target[LINUX_PATH_CAPACITY];
        ssize_t length = readlinkat(fd, component, target, sizeof(target) - 1);
        if (length <= 0) return linux_walk_fails(walk, fd, shown, length < 0 ? strerror(errno) : "it is empty", flags);
        target[length] = 0;
        char joined[LINUX_PATH_CAPACITY];
        if (snprintf(joined, sizeof(joined), "%s%s", target, rest + end) >= (int)sizeof(joined))
            return linux_walk_fails(walk, fd, shown, "it is too long", flags);
        memcpy(rest, joined, strlen(joined) + 1);
        at = 0;
        if (rest[0] == '/')
        {
            close(fd);
            snprintf(shown, sizeof(shown), "/");
            fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return linux_walk_fails(walk, fd, shown, strerror(errno), flags);
        }
        else
        {
            shown[shownLength] = 0;
        }
    }
    return fd;
}
