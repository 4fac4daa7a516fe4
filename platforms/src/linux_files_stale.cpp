// linux_files_stale.cpp: the start-up sweep of the temporaries that a
// whole-file replace leaves behind when the process is killed between
// creating one and renaming it over its target.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux_files.h"
#include "linux_orvik.h"
#include "orvik_log.h"

// The six characters mkostemp puts in place of "XXXXXX".
static bool linux_is_temp_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool linux_is_own_temporary_name(const char* name)
{
    // ".<target>.zr5tmp-XXXXXX": only the program names a file so, and any
    // other name is a file of the user's, whatever it looks like.
    static const char mark[] = "." LINUX_TEMP_MARK;
    const size_t markSize = sizeof(mark) - 1;
    size_t length = strlen(name);
    if (length < 2 + markSize + 6 || name[0] != '.' || name[1] == '.') return false;
    for (size_t i = length - 6; i < length; ++i)
        if (!linux_is_temp_letter(name[i])) return false;
    return memcmp(name + length - 6 - markSize, mark, markSize) == 0;
}

// Removes one candidate when it is a plain file of this user's, with no
// other name, that nothing has open: a write lease is granted only when no
// other descriptor of the file exists anywhere (and never over a network
// file system, where the file is then left alone).
static bool linux_remove_if_stale(int dirFd, const char* name)
{
    struct stat entry;
    if (fstatat(dirFd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(entry.st_mode) ||
        entry.st_uid != geteuid() || entry.st_nlink != 1)
        return false;
    int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat opened;
    bool removed = false;
    if (fstat(fd, &opened) == 0 && opened.st_dev == entry.st_dev && opened.st_ino == entry.st_ino &&
        fcntl(fd, F_SETLEASE, F_WRLCK) == 0)
    {
        removed = unlinkat(dirFd, name, 0) == 0;
        fcntl(fd, F_SETLEASE, F_UNLCK);
    }
    close(fd);
    return removed;
}

u32 linux_remove_stale_temporaries(OA_String directory)
{
    char text[PATH_MAX];
    if (!directory.size || !linux_path_from_name(directory, text, sizeof(text))) return 0;
    // Through the held data directory's descriptor when it is that one.
    DIR* dir = linux_open_directory_stream(text);
    if (!dir) return 0;
    u32 removed = 0;
    while (dirent* entry = readdir(dir))
    {
        if (linux_is_own_temporary_name(entry->d_name) && linux_remove_if_stale(dirfd(dir), entry->d_name))
        {
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Info, "Removed the stale temporary file %s/%s", text,
                   entry->d_name);
            ++removed;
        }
    }
    closedir(dir);
    return removed;
}
