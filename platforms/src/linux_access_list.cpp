// linux_access_list.cpp: a file's access list as the bytes of its extended
// attribute. Removing an attribute that is not there succeeds on some
// kernels for this one, so presence is always judged by reading.
#include "linux_access_list.h"

#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#define LINUX_ACL_VERSION 2u
#define LINUX_ACL_USER_OBJ 0x01u
#define LINUX_ACL_GROUP_OBJ 0x04u
#define LINUX_ACL_OTHER 0x20u

static bool linux_access_list_absent(int error)
{
    return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP;
}

static bool linux_access_list_took(ssize_t size, LinuxAccessList* out)
{
    out->size = 0;
    if (size < 0) return linux_access_list_absent(errno);
    out->size = (u32)size;
    return true;
}

bool linux_access_list_read(int fd, LinuxAccessList* out)
{
    return linux_access_list_took(fgetxattr(fd, LINUX_ACCESS_LIST_ATTRIBUTE, out->bytes, sizeof(out->bytes)), out);
}

// The file `name` opened for its attributes only: read-only where the user
// may read it, else as a path (O_PATH: *byPath), which needs no right on
// the file. Only the file `same` when given (ESTALE: another stands there).
static int linux_access_list_open(int dirFd, const char* name, const struct stat* same, bool* byPath)
{
    *byPath = false;
    int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno != ELOOP)
    {
        *byPath = true;
        fd = openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return -1;
    struct stat info;
    if (same && (fstat(fd, &info) != 0 || info.st_dev != same->st_dev || info.st_ino != same->st_ino))
    {
        close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

bool linux_access_list_read_at(int dirFd, const char* name, const struct stat* same, LinuxAccessList* out)
{
    out->size = 0;
    bool byPath;
    int fd = linux_access_list_open(dirFd, name, same, &byPath);
    if (fd < 0) return false;
    bool read;
    if (!byPath) read = linux_access_list_read(fd, out);
    else
    {
        // An O_PATH descriptor takes no attribute call of its own; its name
        // in /proc does.
        char path[64];
        snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
        read = linux_access_list_took(getxattr(path, LINUX_ACCESS_LIST_ATTRIBUTE, out->bytes, sizeof(out->bytes)), out);
    }
    int error = errno;
    close(fd);
    errno = error;
    return read;
}

bool linux_access_list_clear(int fd, bool* removed)
{
    if (removed) *removed = false;
    if (fgetxattr(fd, LINUX_ACCESS_LIST_ATTRIBUTE, nullptr, 0) < 0) return linux_access_list_absent(errno);
    if (fremovexattr(fd, LINUX_ACCESS_LIST_ATTRIBUTE) != 0) return linux_access_list_absent(errno);
    if (removed) *removed = true;
    return true;
}

bool linux_access_list_write(int fd, const LinuxAccessList* list)
{
    if (list->size) return fsetxattr(fd, LINUX_ACCESS_LIST_ATTRIBUTE, list->bytes, list->size, 0) == 0;
    return linux_access_list_clear(fd, nullptr);
}

bool linux_access_list_names_others(const LinuxAccessList* list)
{
    if (list->size < 4) return false;
    u32 version;
    memcpy(&version, list->bytes, sizeof(version));
    // A list this program cannot read is judged the worst way.
    if (le32toh(version) != LINUX_ACL_VERSION || (list->size - 4) % 8 != 0) return true;
    for (u32 at = 4; at < list->size; at += 8)
    {
        u16 tag;
        memcpy(&tag, list->bytes + at, sizeof(tag));
        tag = le16toh(tag);
        if (tag != LINUX_ACL_USER_OBJ && tag != LINUX_ACL_GROUP_OBJ && tag != LINUX_ACL_OTHER) return true;
    }
    return false;
}
