// linux_path_trust.h: the user data and runtime directories opened once,
// component by component from "/", each step judged on its descriptor. The
// held descriptor that later file operations go through is linux_files.h's.
//
// Contract: main thread (the account list is read).
#pragma once

#include <stddef.h>

#include "linux_orvik.h"

// [SECTION] The walk
// Opening a directory by a walk from "/". Each component is opened with
// O_PATH | O_DIRECTORY | O_NOFOLLOW relative to the one before and judged
// on its descriptor: it must belong to the user or root, be writable by no
// other user (by its mode bits or its access list), and by a group only
// when nobody but the user is in that group; on the way (not the last)
// root's sticky directories such as /tmp pass too, where nobody can move
// another's entry. A link of the user's own or root's is followed (40 at
// most), its target walked and judged the same way; a link of another user
// is refused. With PrivateToUser the last directory must be the user's and
// closed to everyone else (mode 0700 or less). With Create, missing
// components are made 0700 (a step that cannot be opened or made is logged
// as "Error creating directory: %S", "User path can not be created!!").
// Main thread (the account list is read).
enum LinuxWalkFlags : u32
{
    LinuxWalk_Create = 1,
    LinuxWalk_PrivateToUser = 2,
};
struct LinuxDirectoryWalk
{
    u32 made; // 1 when the walk created a directory
    char reason[LINUX_PATH_CAPACITY + 128]; // why not: the component and why
};
// The descriptor of the directory, or -1 with walk->reason: a directory on
// the way not to be trusted, or one that could not be opened or made (not a
// directory, too many links, a refused open).
int linux_walk_directory(LinuxDirectoryWalk* walk, const char* path, u32 flags);
// 1 when no account but the user's has the group, as a member or as its
// primary group; 0 also for a group the system does not know and when the
// accounts cannot all be listed (the listing fails, or leaves out the user).
u32 linux_group_is_users_alone(unsigned int gid);
// Why a directory's access list (the bytes of its system.posix_acl_access
// attribute) lets someone but the user or root write to it; null when it
// does not. ownerGroup is the directory's group.
const char* linux_acl_distrust(const u8* acl, size_t size, unsigned int ownerGroup);
