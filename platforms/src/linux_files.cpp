// linux_files.cpp: files by name over the POSIX calls. A name inside the
// held data directory is reached through its descriptor (linux_at): every
// call here takes a directory descriptor and a name relative to it.
//
// [SECTION] The held data directory
// [SECTION] Names
// [SECTION] Links
// [SECTION] Open files
// [SECTION] Whole files
// [SECTION] Log sink
#include "linux_files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux_access_list.h"
#include "linux_log.h"
#include "linux_orvik.h"
#include "linux_path_trust.h"
#include "orvik_log.h"
#include "orvik_strings.h"

// [SECTION] The held data directory
// A record is made whole before it is published, and one that a later hold
// replaces stays as it was, its descriptor open: a thread that took it
// meanwhile goes on with a consistent directory. The program holds one at
// start-up, in the first record, which takes no allocation.
static LinuxHeldDirectory gLinuxFirstHeld;
static const LinuxHeldDirectory* gLinuxDataDirectory;

void linux_hold_data_directory(int fd, OA_String path)
{
    const LinuxHeldDirectory* current = __atomic_load_n(&gLinuxDataDirectory, __ATOMIC_ACQUIRE);
    LinuxHeldDirectory* held = current ? (LinuxHeldDirectory*)calloc(1, sizeof(LinuxHeldDirectory)) : &gLinuxFirstHeld;
    if (!held || path.size >= sizeof(held->path))
    {
        if (fd >= 0) close(fd);
        if (held && held != &gLinuxFirstHeld) free(held);
        return;
    }
    held->fd = fd;
    held->replaced = current;
    if (path.size) memcpy(held->path, path.data, path.size);
    // The name without trailing slashes, as names inside it are built.
    u32 size = path.size;
    while (size > 1 && held->path[size - 1] == '/') --size;
    held->path[size] = 0;
    held->pathSize = size;
    __atomic_store_n(&gLinuxDataDirectory, held, __ATOMIC_RELEASE);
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
    const LinuxHeldDirectory* held = __atomic_load_n(&gLinuxDataDirectory, __ATOMIC_ACQUIRE);
    if (!held || !held->pathSize || !path) return result;
    u32 size = held->pathSize;
    if (strncmp(path, held->path, size) != 0) return result;
    const char* rest = path + size;
    if (rest[0] != 0 && rest[0] != '/' && !(size == 1 && held->path[0] == '/')) return result;
    while (*rest == '/') ++rest;
    if (linux_has_parent_step(rest)) return result;
    // A data directory that is not held (its walk failed) is not reached by
    // its name either: every call on the descriptor -1 fails.
    result.dirFd = held->fd;
    result.name = rest[0] ? rest : ".";
    return result;
}

// [SECTION] Names
// The most a single read or write call transfers on Linux.
#define LINUX_MAX_IO_COUNT 0x7ffff000ull

struct LinuxPath
{
    char text[PATH_MAX];
};

// A name as the system calls take it: a directory descriptor (the held data
// directory, or AT_FDCWD) and the text relative to it.
struct LinuxTarget
{
    int dirFd;
    char text[PATH_MAX];
};

// The name's text through linux_at; false when the name cannot be handed
// to the system (see linux_path_from_name).
static bool linux_target_from_name(OA_String name, LinuxTarget* target)
{
    LinuxPath path;
    if (!linux_path_from_name(name, path.text, sizeof(path.text))) return false;
    LinuxAt at = linux_at(path.text);
    target->dirFd = at.dirFd;
    snprintf(target->text, sizeof(target->text), "%s", at.name);
    return true;
}

int linux_open_directory(const char* path)
{
    LinuxAt at = linux_at(path);
    return openat(at.dirFd, at.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

DIR* linux_open_directory_stream(const char* path)
{
    int fd = linux_open_directory(path);
    if (fd < 0) return nullptr;
    DIR* dir = fdopendir(fd);
    if (!dir) close(fd);
    return dir;
}

bool linux_path_from_name(OA_String name, char* text, u32 capacity)
{
    if (name.size >= capacity) return false;
    if (name.size && memchr(name.data, 0, name.size)) return false;
    if (name.size) memcpy(text, name.data, name.size);
    text[name.size] = 0;
    return true;
}

// 0, 1 or 2 for the standard streams' names, else -1.
static s64 linux_std_stream(OA_String name)
{
    if (strings_are_equal(name, OA_STR("stdin"))) return 0;
    if (strings_are_equal(name, OA_STR("stdout"))) return 1;
    if (strings_are_equal(name, OA_STR("stderr"))) return 2;
    return -1;
}

// A regular file opened without blocking (so that a FIFO or device put in
// its place could not block the open) reads and writes as usual after.
static void linux_clear_nonblocking(int fd)
{
    int fileFlags = fcntl(fd, F_GETFL);
    if (fileFlags >= 0) fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK);
}

// Opens without blocking (a FIFO or device would block a plain read-mode
// open) and keeps the descriptor only for a regular file, which then reads
// as usual. Sets *notRegular when the file is something else.
static int linux_open_regular(const LinuxTarget* path, int flags, struct stat* info, bool* notRegular)
{
    *notRegular = false;
    int fd = openat(path->dirFd, path->text, flags | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode))
    {
        close(fd);
        *notRegular = true;
        return -1;
    }
    linux_clear_nonblocking(fd);
    return fd;
}

// [SECTION] Links
// The directory part of a path: "/" for a name at the root, "." for a name
// without one.
static void linux_directory_of(const char* path, LinuxPath* dir)
{
    const char* slash = strrchr(path, '/');
    if (slash == path) snprintf(dir->text, sizeof(dir->text), "/");
    else if (slash) snprintf(dir->text, sizeof(dir->text), "%.*s", (int)(slash - path), path);
    else snprintf(dir->text, sizeof(dir->text), ".");
}

// A write follows only the user's own links and root's: a link of another
// user points wherever its maker chose, and the user's rights would write
// there (root's, the whole machine's).
static bool linux_may_follow_link(const struct stat* link)
{
    return link->st_uid == geteuid() || link->st_uid == 0;
}

enum LinuxReplaceTarget
{
    LinuxReplaceTarget_Found,
    LinuxReplaceTarget_Unresolved, // past 40 links, or one that cannot be read
    LinuxReplaceTarget_Refused,    // a link that may not be followed
};

// Where a write goes: the target with its symbolic links followed, also a
// link whose destination does not exist yet.
static LinuxReplaceTarget linux_replace_target(const LinuxTarget* name, LinuxTarget* target)
{
    if (target != name) *target = *name;
    for (u32 hop = 0; hop < 40; ++hop)
    {
        struct stat info;
        if (fstatat(target->dirFd, target->text, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode))
            return LinuxReplaceTarget_Found;
        if (!linux_may_follow_link(&info)) return LinuxReplaceTarget_Refused;
        LinuxPath link;
        ssize_t length = readlinkat(target->dirFd, target->text, link.text, sizeof(link.text) - 1);
        if (length < 0) return LinuxReplaceTarget_Unresolved;
        link.text[length] = 0;
        if (link.text[0] == '/')
        {
            // The user's own link, by its own path (which may lead into the
            // held directory again).
            LinuxAt at = linux_at(link.text);
            target->dirFd = at.dirFd;
            snprintf(target->text, sizeof(target->text), "%s", at.name);
        }
        else
        {
            // Relative to the directory of the link itself.
            char* slash = strrchr(target->text, '/');
            size_t keep = slash ? (size_t)(slash - target->text) + 1 : 0;
            if (keep + (size_t)length + 1 > sizeof(target->text)) return LinuxReplaceTarget_Unresolved;
            memcpy(target->text + keep, link.text, (size_t)length + 1);
        }
    }
    return LinuxReplaceTarget_Unresolved;
}

// Opens without following a link of another user: a name that is a link
// is resolved hop by hop, and its destination opened without following a
// link again. *refused tells a link that may not be followed.
static int linux_open_through_own_links(const LinuxTarget* path, int flags, bool* refused)
{
    *refused = false;
    int fd = openat(path->dirFd, path->text, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != ELOOP) return fd;
    LinuxTarget target;
    LinuxReplaceTarget found = linux_replace_target(path, &target);
    if (found != LinuxReplaceTarget_Found)
    {
        *refused = found == LinuxReplaceTarget_Refused;
        errno = *refused ? EACCES : ELOOP;
        return -1;
    }
    return openat(target.dirFd, target.text, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Opens for reading only a regular file of the user's own, reached through
// the user's own links and root's; the status, with *fd and *info on Ok.
static PlatformFileStatus linux_open_own_for_reading(const LinuxTarget* path, int* fd, struct stat* info)
{
    bool refused = false;
    *fd = linux_open_through_own_links(path, O_RDONLY | O_NONBLOCK, &refused);
    if (refused) return PlatformFileStatus_OtherUsersFile;
    if (*fd < 0) return PlatformFileStatus_CannotOpenForReading;
    PlatformFileStatus result = PlatformFileStatus_Ok;
    if (fstat(*fd, info) != 0 || !S_ISREG(info->st_mode)) result = PlatformFileStatus_NotRegularFile;
    else if (info->st_uid != geteuid()) result = PlatformFileStatus_OtherUsersFile;
    if (result != PlatformFileStatus_Ok)
    {
        close(*fd);
        *fd = -1;
        return result;
    }
    linux_clear_nonblocking(*fd);
    return result;
}

// [SECTION] Open files
// Writes on after partial and interrupted writes until every byte is out or
// a write fails; the bytes written. *writeError tells a failed write from one
// that wrote nothing.
static u64 linux_write_all(int fd, const void* data, u64 size, bool* writeError)
{
    const u8* source = (const u8*)data;
    u64 written = 0;
    *writeError = false;
    while (written < size)
    {
        u64 left = size - written;
        ssize_t put = write(fd, source + written, left < LINUX_MAX_IO_COUNT ? left : LINUX_MAX_IO_COUNT);
        if (put > 0) written += (u64)put;
        else if (put < 0 && errno == EINTR) continue;
        else
        {
            *writeError = put < 0;
            break;
        }
    }
    return written;
}

PlatformFile linux_open_file(OA_String name, u32 mode)
{
    PlatformFile file = {};
    file.name = name;
    s64 stdStream = linux_std_stream(name);
    if (stdStream >= 0)
    {
        file.fd = stdStream;
        bool allowed = stdStream == 0 ? mode == PlatformFileMode_Read
                                      : (mode == PlatformFileMode_Write || mode == PlatformFileMode_Append);
        file.status = allowed ? PlatformFileStatus_Ok : PlatformFileStatus_InvalidStdMode;
        return file;
    }

    u32 refused = (mode & PlatformFileMode_Read) ? PlatformFileStatus_CannotOpenForReading
                                                 : PlatformFileStatus_CannotOpenForWriting;
    file.fd = -1;
    // Only the modes that mean something open; any other is refused rather
    // than taken for one of them.
    bool known = mode == PlatformFileMode_Read || mode == (PlatformFileMode_Read | PlatformFileMode_Own) ||
                 mode == (PlatformFileMode_Read | PlatformFileMode_Write) || mode == PlatformFileMode_Write ||
                 mode == (PlatformFileMode_Write | PlatformFileMode_New) || mode == PlatformFileMode_Append;
    LinuxTarget path;
    if (!known || !linux_target_from_name(name, &path))
    {
        file.status = refused;
        return file;
    }
    struct stat info;
    bool exists = fstatat(path.dirFd, path.text, &info, 0) == 0;

    int fd = -1;
    bool linkRefused = false;
    if (mode == PlatformFileMode_Write)
    {
        fd = linux_open_through_own_links(&path, O_WRONLY | O_CREAT | O_TRUNC, &linkRefused);
    }
    else if (mode == (PlatformFileMode_Write | PlatformFileMode_New))
    {
        // Never an existing file, and never through a link (a dangling one
        // counts as existing).
        fd = openat(path.dirFd, path.text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    else if (mode & PlatformFileMode_Read)
    {
        if (!exists || !S_ISREG(info.st_mode))
        {
            file.status = PlatformFileStatus_NotRegularFile;
            return file;
        }
        if (mode == (PlatformFileMode_Read | PlatformFileMode_Own))
        {
            PlatformFileStatus own = linux_open_own_for_reading(&path, &fd, &info);
            if (own != PlatformFileStatus_Ok)
            {
                file.status = own == PlatformFileStatus_CannotOpenForReading ? refused : own;
                return file;
            }
            file.size = (u64)info.st_size;
        }
        else
        {
            // Reading follows any link (a colleague's shared preset); a
            // write only the user's own links and root's, as every other
            // open for writing.
            bool notRegular = false;
            if (mode == PlatformFileMode_Read)
            {
                fd = linux_open_regular(&path, O_RDONLY, &info, &notRegular);
            }
            else
            {
                fd = linux_open_through_own_links(&path, O_RDWR | O_NONBLOCK, &linkRefused);
                if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)))
                {
                    close(fd);
                    fd = -1;
                    notRegular = true;
                }
                else if (fd >= 0)
                {
                    linux_clear_nonblocking(fd);
                }
            }
            if (notRegular)
            {
                // Replaced by something else since the query.
                file.status = PlatformFileStatus_NotRegularFile;
                return file;
            }
            if (fd >= 0) file.size = (u64)info.st_size;
        }
    }
    else
    {
        if (exists && !S_ISREG(info.st_mode))
        {
            file.status = PlatformFileStatus_NotRegularFile;
            return file;
        }
        fd = linux_open_through_own_links(&path, O_WRONLY | O_APPEND | O_CREAT, &linkRefused);
        if (fd >= 0 && fstat(fd, &info) == 0) file.size = (u64)info.st_size;
    }

    if (linkRefused)
    {
        file.status = PlatformFileStatus_OtherUsersFile;
        return file;
    }
    if (fd < 0)
    {
        file.status = refused;
        file.size = 0;
        return file;
    }
    file.fd = fd;
    file.status = PlatformFileStatus_Ok;
    return file;
}

void linux_close_file(PlatformFile* file)
{
    if (!file) return;
    if (linux_std_stream(file->name) < 0 && file->fd >= 0) close((int)file->fd);
    file->fd = -1;
}

u64 linux_read_from_file(PlatformFile* file, u64 size, void* buffer)
{
    if (!file || file->status != PlatformFileStatus_Ok) return 0;
    if (size == 0) return 0;
    if (file->fd < 0)
    {
        file->status = PlatformFileStatus_InvalidHandle;
        return 0;
    }
    u64 count = size < LINUX_MAX_IO_COUNT ? size : LINUX_MAX_IO_COUNT;
    ssize_t got = read((int)file->fd, buffer, count);
    if (got <= 0)
    {
        file->status = PlatformFileStatus_ReadFailed;
        return 0;
    }
    return (u64)got;
}

u64 linux_write_to_file(PlatformFile* file, u64 size, void* data)
{
    if (!file || file->status != PlatformFileStatus_Ok) return 0;
    if (size == 0) return 0;
    if (file->fd < 0)
    {
        file->status = PlatformFileStatus_InvalidHandle;
        return 0;
    }
    bool writeError;
    u64 written = linux_write_all((int)file->fd, data, size, &writeError);
    if (written < size) file->status = PlatformFileStatus_WriteFailed;
    file->size += written;
    return written;
}

u64 linux_get_file_position(PlatformFile* file)
{
    if (!file || file->status != PlatformFileStatus_Ok) return 0;
    if (file->fd < 0)
    {
        file->status = PlatformFileStatus_InvalidHandle;
        return 0;
    }
    return (u64)lseek((int)file->fd, 0, SEEK_CUR);
}

void linux_set_file_position(PlatformFile* file, u64 offset, PlatformFileCursor cursor)
{
    if (!file || file->status != PlatformFileStatus_Ok) return;
    if (file->fd < 0)
    {
        file->status = PlatformFileStatus_InvalidHandle;
        return;
    }
    int whence;
    switch (cursor)
    {
    case PlatformFileCursor_Start: whence = SEEK_SET; break;
    case PlatformFileCursor_Current: whence = SEEK_CUR; break;
    case PlatformFileCursor_End: whence = SEEK_END; break;
    default: file->status = PlatformFileStatus_InvalidCursor; return;
    }
    lseek((int)file->fd, (off_t)offset, whence);
}

u64 linux_get_file_size(OA_String name)
{
    if (name.size == 0) return 0;
    LinuxTarget path;
    if (!linux_target_from_name(name, &path)) return 0;
    struct stat info;
    if (fstatat(path.dirFd, path.text, &info, 0) != 0 || !S_ISREG(info.st_mode)) return 0;
    return (u64)info.st_size;
}

u32 linux_remove_file(OA_String name)
{
    LinuxTarget path;
    if (!linux_target_from_name(name, &path)) return 0;
    // As remove(): a file, else an empty directory.
    if (unlinkat(path.dirFd, path.text, 0) == 0) return 1;
    if (errno != EISDIR) return 0;
    return unlinkat(path.dirFd, path.text, AT_REMOVEDIR) == 0 ? 1 : 0;
}

// [SECTION] Whole files
PlatformFileStatus linux_read_entire_file(OA_MemoryArena* arena, OA_String name, OA_Buffer* out)
{
    LinuxTarget path;
    if (!linux_target_from_name(name, &path)) return PlatformFileStatus_CannotOpenForReading;
    struct stat info;
    bool notRegular = false;
    int fd = linux_open_regular(&path, O_RDONLY, &info, &notRegular);
    if (notRegular)
    {
        OA_LOG(gFileLog, OA_LogLevel_Error, "'%S' is not a regular file.", name);
        return PlatformFileStatus_NotRegularFile;
    }
    if (fd < 0) return PlatformFileStatus_CannotOpenForReading;

    PlatformFileStatus result = PlatformFileStatus_Ok;
    u64 size = (u64)info.st_size;
    u8* data = (u8*)allocate_size_(arena, size, no_clear_alloc_info());
    if (!data)
    {
        OA_LOG(gFileLog, OA_LogLevel_Error, "Could not allocate memory for file '%S'.", name);
        result = PlatformFileStatus_OutOfMemory;
    }
    else
    {
        out->data = data;
        u64 count = 0;
        while (count < size)
        {
            u64 left = size - count;
            ssize_t got = read(fd, data + count, left < LINUX_MAX_IO_COUNT ? left : LINUX_MAX_IO_COUNT);
            if (got > 0) count += (u64)got;
            else if (got == 0) break;
            else if (errno == EINTR) continue;
            else
            {
                OA_LOG(gFileLog, OA_LogLevel_Error,
                       "Reading from file '%S' was interrupted\nCould not recover reading.", name);
                break;
            }
        }
        if (count != size)
        {
            OA_LOG(gFileLog, OA_LogLevel_Error, "Did not read the whole file '%S'.", name);
            result = PlatformFileStatus_ReadIncomplete;
        }
        out->size = count;
    }
    close(fd);
    return result;
}

PlatformFileStatus linux_write_entire_file(OA_String name, u64 size, void* data)
{
    int fd = -1;
    bool stdStream = false;
    if (strings_are_equal(name, OA_STR("stdout"))) fd = 1, stdStream = true;
    else if (strings_are_equal(name, OA_STR("stderr"))) fd = 2, stdStream = true;
    else
    {
        LinuxTarget path;
        bool linkRefused = false;
        if (linux_target_from_name(name, &path))
            fd = linux_open_through_own_links(&path, O_WRONLY | O_CREAT | O_TRUNC, &linkRefused);
        if (linkRefused)
        {
            OA_LOG(gFileLog, OA_LogLevel_Error, "Not writing '%S': it is a link of another user.", name);
            return PlatformFileStatus_OtherUsersFile;
        }
        if (fd < 0)
        {
            OA_LOG(gFileLog, OA_LogLevel_Error, "Could not open or create file '%S' for writing.", name);
            return PlatformFileStatus_CannotOpenForWriting;
        }
    }

    PlatformFileStatus result = PlatformFileStatus_Ok;
    bool writeError;
    if (linux_write_all(fd, data, size, &writeError) < size)
    {
        if (writeError)
        {
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error,
                   "Writing to file '%S' was interrupted\nCould not recover writing.", name);
        }
        OA_LOG(gFileLog, OA_LogLevel_Error, "Did not write the whole file '%S'.", name);
        result = PlatformFileStatus_WriteIncomplete;
    }
    // A descriptor that has nothing to flush (a pipe, a terminal) reports
    // EINVAL: the bytes are out all the same.
    if (result == PlatformFileStatus_Ok && fsync(fd) != 0 && errno != EINVAL)
        result = PlatformFileStatus_WriteIncomplete;
    if (!stdStream) close(fd);
    return result;
}

// Overwrites the existing file itself, for a file a rename would take apart
// from its other names or its owner: the same file (checked against `before`),
// written from the start, cut to the new size and flushed.
static PlatformFileStatus linux_write_in_place(const LinuxTarget* path, const struct stat* before, u64 size,
                                               void* data)
{
    bool notRegular = false;
    struct stat info;
    int fd = linux_open_regular(path, O_WRONLY | O_NOFOLLOW, &info, &notRegular);
    if (fd < 0) return PlatformFileStatus_CannotOpenForWriting;
    if (info.st_dev != before->st_dev || info.st_ino != before->st_ino)
    {
        close(fd);
        return PlatformFileStatus_CannotOpenForWriting;
    }
    bool writeError;
    PlatformFileStatus result = PlatformFileStatus_Ok;
    if (linux_write_all(fd, data, size, &writeError) < size) result = PlatformFileStatus_WriteIncomplete;
    else if (ftruncate(fd, (off_t)size) != 0) result = PlatformFileStatus_WriteIncomplete;
    else if (fsync(fd) != 0) result = PlatformFileStatus_WriteIncomplete;
    if (close(fd) != 0 && result == PlatformFileStatus_Ok) result = PlatformFileStatus_WriteIncomplete;
    return result;
}

// Creates a new file of the replace's temporary name beside the target in
// the target's own directory, as mkostemp would: 0600, new (never a file
// that exists, nor through a link), close-on-exec. The name is in *temp.
static int linux_create_temporary(int dirFd, const char* dir, const char* base, LinuxPath* temp)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (u32 attempt = 0; attempt < 100; ++attempt)
    {
        u8 random[6];
        if (getrandom(random, sizeof(random), 0) != (ssize_t)sizeof(random)) return -1;
        char suffix[7];
        for (u32 i = 0; i < 6; ++i) suffix[i] = letters[random[i] % (sizeof(letters) - 1)];
        suffix[6] = 0;
        int written = snprintf(temp->text, sizeof(temp->text), "%s/.%s." LINUX_TEMP_MARK "%s", dir, base, suffix);
        if (written < 0 || (size_t)written >= sizeof(temp->text))
        {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = openat(dirFd, temp->text, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

static PlatformFileStatus linux_replace(OA_String name, u64 size, void* data, bool ownOnly)
{
    LinuxTarget path, target;
    LinuxPath temp, dir;
    if (!linux_target_from_name(name, &path) || !path.text[0] || strcmp(path.text, ".") == 0)
    {
        return PlatformFileStatus_CannotOpenForWriting;
    }
    LinuxReplaceTarget found = linux_replace_target(&path, &target);
    if (found == LinuxReplaceTarget_Refused)
    {
        OA_LOG(gFileLog, OA_LogLevel_Error, "Not writing '%S': it is a link of another user.", name);
        return PlatformFileStatus_OtherUsersFile;
    }
    if (found != LinuxReplaceTarget_Found) return PlatformFileStatus_CannotOpenForWriting;
    int dirFd = target.dirFd;

    // An existing file keeps its permissions, access list, owner and group. One with
    // other names (hard links) is written in place, as is one whose owner or
    // group the new file cannot take: a rename would part it from the rest.
    // Such a write is not atomic; a crash during it can leave it partial.
    struct stat existing;
    bool exists = fstatat(dirFd, target.text, &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode);
    if (exists && ownOnly && existing.st_uid != geteuid())
    {
        // Not the user's: neither written through nor kept; the new file is
        // the user's own, 0600.
        OA_LOG(gFileLog, OA_LogLevel_Warning, "'%S' belongs to another user: it is replaced by a file of your own.",
               name);
        exists = false;
    }
    else if (exists && ownOnly && existing.st_nlink > 1)
    {
        // The program's own file has one name: another is a link someone
        // made to a file of the user's elsewhere, which is left alone.
        OA_LOG(gFileLog, OA_LogLevel_Warning, "'%S' has other names: it is replaced by a file of its own.", name);
        exists = false;
    }
    if (exists && existing.st_nlink > 1) return linux_write_in_place(&target, &existing, size, data);

    char* slash = strrchr(target.text, '/');
    const char* base = slash ? slash + 1 : target.text;
    linux_directory_of(target.text, &dir);
    // What the old file let others do, and no more: its access list as it
    // was, or none. Read before the temporary exists, so that a list that
    // cannot be read leaves nothing behind.
    LinuxAccessList access;
    access.size = 0;
    if (exists && !linux_access_list_read_at(dirFd, target.text, &existing, &access))
    {
        OA_LOG(gFileLog, OA_LogLevel_Error, "Not writing '%S': its access list can't be read (%s).", name,
               strerror(errno));
        return PlatformFileStatus_CannotOpenForWriting;
    }
    int fd = linux_create_temporary(dirFd, dir.text, base, &temp);
    if (fd < 0)
    {
        return PlatformFileStatus_CannotOpenForWriting;
    }
    // The temporary took the directory's default entries; they go, or the
    // old file's list takes their place, before the mode below sets the
    // mask that would switch them on. A new file is the user's alone.
    if (!linux_access_list_write(fd, &access))
    {
        OA_LOG(gFileLog, OA_LogLevel_Error, "Not writing '%S': the access list of its new file can't be set (%s).",
               name, strerror(errno));
        close(fd);
        unlinkat(dirFd, temp.text, 0);
        return PlatformFileStatus_CannotOpenForWriting;
    }
    if (exists)
    {
        struct stat made;
        bool sameOwner = fstat(fd, &made) == 0 && made.st_uid == existing.st_uid && made.st_gid == existing.st_gid;
        // The program's own files are never written in place.
        if (!sameOwner && fchown(fd, existing.st_uid, existing.st_gid) != 0 && !ownOnly)
        {
            PlatformFileStatus inPlace = linux_write_in_place(&target, &existing, size, data);
            if (inPlace != PlatformFileStatus_CannotOpenForWriting)
            {
                close(fd);
                unlinkat(dirFd, temp.text, 0);
                return inPlace;
            }
            // Not the user's to write, but the directory's to replace: the
            // new file is the user's own, with the old permission bits.
        }
        // The permission bits alone: set-id bits do not outlive new contents.
        if (fchmod(fd, existing.st_mode & 0777) != 0)
        {
            close(fd);
            unlinkat(dirFd, temp.text, 0);
            return PlatformFileStatus_CannotOpenForWriting;
        }
    }
    bool writeError;
    PlatformFileStatus result = PlatformFileStatus_Ok;
    if (linux_write_all(fd, data, size, &writeError) < size) result = PlatformFileStatus_WriteIncomplete;
    else if (fsync(fd) != 0) result = PlatformFileStatus_WriteIncomplete;
    if (close(fd) != 0 && result == PlatformFileStatus_Ok) result = PlatformFileStatus_WriteIncomplete;
    if (result == PlatformFileStatus_Ok && renameat(dirFd, temp.text, dirFd, target.text) != 0)
        result = PlatformFileStatus_WriteFailed;
    if (result != PlatformFileStatus_Ok)
    {
        unlinkat(dirFd, temp.text, 0);
        return result;
    }
    // The rename itself is on storage only once the directory is.
    int syncFd = openat(dirFd, dir.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (syncFd >= 0)
    {
        fsync(syncFd);
        close(syncFd);
    }
    return PlatformFileStatus_Ok;
}

PlatformFileStatus linux_replace_entire_file(OA_String name, u64 size, void* data)
{
    return linux_replace(name, size, data, false);
}

PlatformFileStatus linux_replace_own_file(OA_String name, u64 size, void* data)
{
    return linux_replace(name, size, data, true);
}

// [SECTION] Log sink
void linux_log_sink_write(OA_String path, OA_Buffer text)
{
    PlatformFile file = linux_open_file(path, PlatformFileMode_Append);
    u64 written = 0;
    if (file.status == PlatformFileStatus_Ok) written = linux_write_to_file(&file, text.size, text.data);
    linux_close_file(&file);
    // What the log file did not take (a full disk, a file that went away)
    // goes to standard error rather than nowhere.
    if (written < text.size && linux_std_stream(path) < 0)
    {
        bool writeError;
        linux_write_all(2, text.data + written, text.size - written, &writeError);
    }
}
