// linux_files_groups.cpp: the matching files of a directory opened one after
// another, and directory listings of regular files and subdirectories.
//
// [SECTION] Names and patterns
// [SECTION] File groups
// [SECTION] Directory listings
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux_files.h"
#include "linux_path_trust.h"
#include "orvik_log.h"
#include "orvik_strings.h"

// [SECTION] Names and patterns
u32 linux_name_matches_pattern(OA_String name, OA_String pattern)
{
    if (name.size == 0) return 0;
    if (pattern.size == 0) return 1; // no pattern takes every name
    // Greedy with one way back: on a mismatch the last star takes one more
    // byte of the name, which is enough for a pattern of plain bytes and stars.
    u32 n = 0;
    u32 p = 0;
    u32 afterStar = U32_MAX;
    u32 starName = 0;
    while (n < name.size)
    {
        if (p < pattern.size && pattern.data[p] == '*')
        {
            afterStar = ++p;
            starName = n;
        }
        else if (p < pattern.size && pattern.data[p] == name.data[n])
        {
            ++p;
            ++n;
        }
        else if (afterStar != U32_MAX)
        {
            p = afterStar;
            n = ++starName;
        }
        else
        {
            return 0;
        }
    }
    while (p < pattern.size && pattern.data[p] == '*') ++p;
    return p == pattern.size ? 1 : 0;
}

u32 linux_find_file_in_folder(OA_String pattern, LinuxFindFile* scan)
{
    if (!scan->dir) return 0;
    for (;;)
    {
        dirent* entry = readdir(scan->dir);
        scan->entry = entry;
        if (!entry) return 0;
        if (linux_name_matches_pattern(string_from_cstring(entry->d_name), pattern)) return 1;
    }
}

// [SECTION] File groups
PlatformFileGroup linux_get_all_files_of_type_begin(OA_String directory, OA_String pattern)
{
    PlatformFileGroup result = {};
    LinuxFileGroup* group = bootstrap_allocate(LinuxFileGroup);
    if (!group) return result;
    group->fd = -1;
    group->directory = allocate_string_(&group->arena, directory);
    group->pattern = allocate_string_(&group->arena, pattern);
    result.platformData = group;

    char path[PATH_MAX];
    if (!linux_path_from_name(directory, path, sizeof(path))) return result;
    if (pattern.size && !group->pattern.data) return result;

    LinuxFindFile counting = {linux_open_directory_stream(path), nullptr};
    if (!counting.dir) return result;
    while (linux_find_file_in_folder(group->pattern, &counting)) ++result.fileCount;
    closedir(counting.dir);

    group->find.dir = linux_open_directory_stream(path);
    group->hasNext = linux_find_file_in_folder(group->pattern, &group->find);
    return result;
}

PlatformFile linux_open_next_file(PlatformFileGroup* handle)
{
    PlatformFile result = {};
    result.fd = -1; // never a standard stream for a caller that closes it after all
    if (!handle || !handle->platformData) return result;
    LinuxFileGroup* group = handle->platformData;
    if (group->fd >= 0)
    {
        close(group->fd);
        group->fd = -1;
    }
    if (!group->find.dir || !group->hasNext || !group->find.entry) return result;

    result.name = allocate_string_(&group->arena, string_from_cstring(group->find.entry->d_name));
    if (!result.name.data)
    {
        result.status = PlatformFileStatus_OutOfMemory;
    }
    else
    {
        // Relative to the scan's directory, so the working directory stays;
        // without blocking, so a FIFO among the matches cannot hang the walk.
        int fd = openat(dirfd(group->find.dir), (const char*)result.name.data,
                        O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd >= 0)
        {
            int flags = fcntl(fd, F_GETFL);
            if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            struct stat info;
            result.size = fstat(fd, &info) == 0 ? (u64)info.st_size : 0;
            result.fd = fd;
            result.status = PlatformFileStatus_Ok;
            group->fd = fd;
        }
        else
        {
            result.status = PlatformFileStatus_InvalidHandle;
        }
    }
    group->hasNext = linux_find_file_in_folder(group->pattern, &group->find);
    return result;
}

void linux_get_all_files_of_type_end(PlatformFileGroup* handle)
{
    if (!handle || !handle->platformData) return;
    LinuxFileGroup* group = handle->platformData;
    if (group->fd >= 0) close(group->fd);
    if (group->find.dir) closedir(group->find.dir);
    // The group lives in its arena's first block: free from a copy.
    OA_MemoryArena arena = group->arena;
    free_arena(&arena);
    handle->platformData = nullptr;
}

// [SECTION] Directory listings
u32 linux_dir_entry_kind(int directoryFd, const char* name, u8 type)
{
    if (type == DT_REG) return PlatformFileDirKind_File;
    if (type == DT_DIR) return PlatformFileDirKind_Directory;
    if (type != DT_UNKNOWN) return 0;
    struct stat info;
    if (fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (S_ISREG(info.st_mode)) return PlatformFileDirKind_File;
    if (S_ISDIR(info.st_mode)) return PlatformFileDirKind_Directory;
    return 0;
}

static bool groups_is_dot_entry(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// The next entry that a listing takes, with its kind; null at the end.
static dirent* groups_next_listed(DIR* dir, u32* kind)
{
    for (;;)
    {
        dirent* entry = readdir(dir);
        if (!entry) return nullptr;
        if (groups_is_dot_entry(entry->d_name)) continue;
        *kind = linux_dir_entry_kind(dirfd(dir), entry->d_name, entry->d_type);
        if (*kind) return entry;
    }
}

PlatformFileDirGroup* linux_get_all_in_dir(OA_MemoryArena* arena, OA_String path, PlatformFileDirKind* outKind)
{
    if (outKind)
        *outKind = (path.size == 1 && path.data[0] == '/') ? PlatformFileDirKind_Root : (PlatformFileDirKind)0;
    // Records with pointers take their natural alignment (8), not 4.
    PlatformFileDirGroup* group =
        (PlatformFileDirGroup*)allocate_size_(arena, sizeof(PlatformFileDirGroup) + PLATFORM_FILE_DIR_BASE_PATH_CAPACITY,
                                              align_alloc_info(alignof(PlatformFileDirGroup)));
    if (!group) return nullptr;
    group->basePath.data = (u8*)(group + 1);

    char text[PATH_MAX];
    if (!linux_path_from_name(path, text, sizeof(text))) return group;
    DIR* dir = linux_open_directory_stream(text);
    if (!dir) return group;

    // The held data directory (and what lies in it) keeps the name it is
    // reached by: names built on the base path go through it again. Any
    // other directory is named without links.
    char resolved[PATH_MAX];
    if (linux_at(text).dirFd != AT_FDCWD) snprintf(resolved, sizeof(resolved), "%s", text);
    if (linux_at(text).dirFd != AT_FDCWD || realpath(text, resolved))
    {
        size_t length = strlen(resolved);
        if (length + 1 <= PLATFORM_FILE_DIR_BASE_PATH_CAPACITY - 1)
        {
            memcpy(group->basePath.data, resolved, length + 1);
            group->basePath.size = (u32)length;
        }
    }

    u32 count = 0;
    u32 kind = 0;
    while (groups_next_listed(dir, &kind)) ++count;
    closedir(dir);

    PlatformFileDir* entries =
        count ? allocate_array_(arena, PlatformFileDir, count, align_alloc_info(alignof(PlatformFileDir))) : nullptr;
    if (!entries) return group;
    group->entries = entries;

    u32 filled = 0;
    dir = linux_open_directory_stream(text);
    if (dir)
    {
        dirent* entry;
        while (filled < count && (entry = groups_next_listed(dir, &kind)))
        {
            OA_String name = allocate_string_(arena, string_from_cstring(entry->d_name));
            if (!name.data) break;
            entries[filled].kind = kind;
            entries[filled].name = name;
            ++filled;
        }
        closedir(dir);
    }
    for (u32 missing = filled; missing < count; ++missing)
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Missing file.");
    group->count = filled;
    return group;
}
