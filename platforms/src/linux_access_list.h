// linux_access_list.h: a file's POSIX access list as the kernel keeps it,
// the bytes of its "system.posix_acl_access" attribute, read, judged and
// put on another file whole. Nothing of it is built entry by entry: a copy
// is the old file's list as it was.
//
// Contract: any thread; the record is the caller's, on its stack. Failures
// return false with errno set.
#pragma once

#include <sys/stat.h>

#include "orvik_types.h"

// The attribute's bytes: a 4-byte version (2), then 8 bytes per entry (tag
// u16, permissions u16, id u32), little-endian as the kernel writes them.
// Room for 1023 entries, more than file systems keep.
#define LINUX_ACCESS_LIST_CAPACITY (4u + 8u * 1023u)
#define LINUX_ACCESS_LIST_ATTRIBUTE "system.posix_acl_access"

struct LinuxAccessList
{
    u32 size; // 0: the file has none (its mode bits are all there is)
    u8 bytes[LINUX_ACCESS_LIST_CAPACITY];
};

// The list of the open file `fd` (not an O_PATH descriptor); a file system
// that keeps none counts as a file without one.
bool linux_access_list_read(int fd, LinuxAccessList* out);
// The list of the file `name` in the directory `dirFd`, not following a
// final link: opened read-only without waiting (a lease, a FIFO swapped in)
// where the user may, else through a descriptor that needs no right on the
// file; when `same` is given, only from that file (ESTALE: another stands
// there).
bool linux_access_list_read_at(int dirFd, const char* name, const struct stat* same, LinuxAccessList* out);
// Puts `list` on the open file `fd` whole, or takes its own away when the
// list is empty. The file's group bits become the list's mask, so the
// caller sets the mode it wants after this.
bool linux_access_list_write(int fd, const LinuxAccessList* list);
// Takes the open file's list away; *removed (when not null) tells whether
// there was one. Removing a list that is not there succeeds on some
// kernels, so it is read first.
bool linux_access_list_clear(int fd, bool* removed);
// True when the list names anyone beyond the owner, the owning group and
// the others (named users or groups, and with them the mask), whatever the
// mask lets through now: a chmod of the group bits opens such entries.
bool linux_access_list_names_others(const LinuxAccessList* list);
