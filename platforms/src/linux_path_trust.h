// linux_path_trust.h: the user data and runtime directories opened once,
// component by component from a directory the user trusts, each step judged
// on its descriptor, and the held descriptor that later file operations go
// through.
//
// Contract: main thread (the account list is read); the held directory is
// set before other threads start and only read afterwards.
#pragma once

#include "linux_orvik.h"

// [SECTION] The walk
// Opening a directory by a walk from a directory the user trusts: the home
// directory for a path inside it (judged too), else "/". Each component is
// opened with O_PATH | O_DIRECTORY | O_NOFOLLOW relative to the one before and judged
// on its descriptor: it must belong to the user or root, be writable by no
// other user, and by its group only when nobody but the user is in that
// group; on the way (not the last) root's sticky directories such as /tmp
// pass too, where nobody can move another's entry. A link of the user's own or root's is followed, its target walked
// and judged the same way; a link of another user is refused. With
// PrivateToUser the last directory must be the user's and closed to everyone
// else (mode 0700 or less). With Create, missing components are made 0700
// (failures logged as "Error creating directory: %S", "User path can not be
// created!!"). Main thread (the account list is read).
enum LinuxWalkFlags : u32
{
    LinuxWalk_Create = 1,
    LinuxWalk_PrivateToUser = 2,
};
struct LinuxDirectoryWalk
{
    u32 made;     // 1 when the walk created a directory
    u32 missing;  // 1 when the path could not be opened or made (no distrust)
    char reason[LINUX_PATH_CAPACITY + 128]; // why not: the component and why
};
// The descriptor of the directory, or -1 with walk->reason (and
// walk->missing when nothing distrusted but the path could not be opened).
int linux_walk_directory(LinuxDirectoryWalk* walk, const char* path, const char* home, u32 flags);
// 1 when no account but the user's has the group, as a member or as its
// primary group; 0 also for a group the system does not know.
u32 linux_group_is_users_alone(unsigned int gid);

// [SECTION] The held data directory
// The user data directory, opened once at start-up and judged on its
// descriptor (linux_walk_directory), is held open for the whole run: every
// name inside it (the held path, a "/", a rest without "..") is reached
// through that descriptor, so a directory swapped under the name later
// changes nothing that is written, read or removed. Any other name keeps
// its own path handling. Set on the main thread before other threads start.
struct LinuxHeldDirectory
{
    int fd;        // -1 while none is held
    u32 pathSize;  // the name it was opened by, without trailing slashes
    char path[1024];
};
extern LinuxHeldDirectory gLinuxDataDirectory;
// Takes the descriptor (closed with the process) for the path; a negative
// fd holds nothing.
void linux_hold_data_directory(int fd, OA_String path);
// A name as a directory descriptor and a name relative to it: the held
// directory and the rest inside it ("." for the directory itself), or
// AT_FDCWD and the name unchanged.
struct LinuxAt
{
    int dirFd;
    const char* name;
};
LinuxAt linux_at(const char* path);
