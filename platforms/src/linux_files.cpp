// linux_files.cpp: files by name over the POSIX calls.
//
// [SECTION] Names
// [SECTION] Open files
// [SECTION] Whole files
// [SECTION] Log sink
#include "linux_files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux_orvik.h"
#include "orvik_log.h"
#include "orvik_strings.h"

// [SECTION] Names
// The most a single read or write call transfers on Linux.
#define LINUX_MAX_IO_COUNT 0x7ffff000ull

struct LinuxPath
{
    char text[PATH_MAX];
};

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

// Opens without blocking (a FIFO or device would block a plain read-mode
// open) and keeps the descriptor only for a regular file, which then reads
// as usual. Sets *notRegular when the file is something else.
static int linux_open_regular(const char* path, int flags, struct stat* info, bool* notRegular)
{
    *notRegular = false;
    int fd = open(path, flags | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode))
    {
        close(fd);
        *notRegular = true;
        return -1;
    }
    int fileFlags = fcntl(fd, F_GETFL);
    if (fileFlags >= 0) fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK);
    return fd;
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
    LinuxPath path;
    if (!linux_path_from_name(name, path.text, sizeof(path.text)))
    {
        file.status = refused;
        return file;
    }
    struct stat info;
    bool exists = stat(path.text, &info) == 0;

    int fd = -1;
    if (mode == PlatformFileMode_Write)
    {
        fd = open(path.text, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    else if (mode == PlatformFileMode_Read || mode == (PlatformFileMode_Read | PlatformFileMode_Write))
    {
        if (!exists || !S_ISREG(info.st_mode))
        {
            file.status = PlatformFileStatus_NotRegularFile;
            return file;
        }
        bool notRegular = false;
        fd = linux_open_regular(path.text, mode == PlatformFileMode_Read ? O_RDONLY : O_RDWR, &info, &notRegular);
        if (notRegular)
        {
            // Replaced by something else since the query.
            file.status = PlatformFileStatus_NotRegularFile;
            return file;
        }
        if (fd >= 0) file.size = (u64)info.st_size;
    }
    else
    {
        if (exists && !S_ISREG(info.st_mode))
        {
            file.status = PlatformFileStatus_NotRegularFile;
            return file;
        }
        fd = open(path.text, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0 && fstat(fd, &info) == 0) file.size = (u64)info.st_size;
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
    LinuxPath path;
    if (!linux_path_from_name(name, path.text, sizeof(path.text))) return 0;
    struct stat info;
    if (stat(path.text, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return (u64)info.st_size;
}

u32 linux_remove_file(OA_String name)
{
    LinuxPath path;
    if (!linux_path_from_name(name, path.text, sizeof(path.text))) return 0;
    return remove(path.text) == 0 ? 1 : 0;
}

// [SECTION] Whole files
PlatformFileStatus linux_read_entire_file(OA_MemoryArena* arena, OA_String name, OA_Buffer* out)
{
    LinuxPath path;
    if (!linux_path_from_name(name, path.text, sizeof(path.text))) return PlatformFileStatus_CannotOpenForReading;
    struct stat info;
    bool notRegular = false;
    int fd = linux_open_regular(path.text, O_RDONLY, &info, &notRegular);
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
        LinuxPath path;
        if (linux_path_from_name(name, path.text, sizeof(path.text))) fd = open(path.text, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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

// Where a replace writes: the target with its symbolic links followed, also
// a link whose destination does not exist yet. False past 40 links.
static bool linux_replace_target(const char* name, LinuxPath* target)
{
    snprintf(target->text, sizeof(target->text), "%s", name);
    for (u32 hop = 0; hop < 40; ++hop)
    {
        struct stat info;
        if (lstat(target->text, &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        LinuxPath link;
        ssize_t length = readlink(target->text, link.text, sizeof(link.text) - 1);
        if (length < 0) return false;
        link.text[length] = 0;
        if (link.text[0] == '/') memcpy(target->text, link.text, (size_t)length + 1);
        else
        {
            // Relative to the directory of the link itself.
            char* slash = strrchr(target->text, '/');
            size_t keep = slash ? (size_t)(slash - target->text) + 1 : 0;
            if (keep + (size_t)length + 1 > sizeof(target->text)) return false;
            memcpy(target->text + keep, link.text, (size_t)length + 1);
        }
    }
    return false;
}

PlatformFileStatus linux_replace_entire_file(OA_String name, u64 size, void* data)
{
    LinuxPath path, target, temp, dir;
    if (!linux_path_from_name(name, path.text, sizeof(path.text)) || !path.text[0] ||
        !linux_replace_target(path.text, &target))
    {
        return PlatformFileStatus_CannotOpenForWriting;
    }
    char* slash = strrchr(target.text, '/');
    const char* base = slash ? slash + 1 : target.text;
    int dirLength = slash ? (int)(slash - target.text) : 0;
    if (slash == target.text) snprintf(dir.text, sizeof(dir.text), "/");
    else if (slash) snprintf(dir.text, sizeof(dir.text), "%.*s", dirLength, target.text);
    else snprintf(dir.text, sizeof(dir.text), ".");
    int written = snprintf(temp.text, sizeof(temp.text), "%s/.%s.XXXXXX", dir.text, base);
    if (written < 0 || (size_t)written >= sizeof(temp.text))
    {
        return PlatformFileStatus_CannotOpenForWriting;
    }

    // mkostemp creates the file 0600 and new: nothing else is overwritten.
    int fd = mkostemp(temp.text, O_CLOEXEC);
    if (fd < 0)
    {
        return PlatformFileStatus_CannotOpenForWriting;
    }
    bool writeError;
    PlatformFileStatus result = PlatformFileStatus_Ok;
    if (linux_write_all(fd, data, size, &writeError) < size) result = PlatformFileStatus_WriteIncomplete;
    else if (fsync(fd) != 0) result = PlatformFileStatus_WriteIncomplete;
    if (close(fd) != 0 && result == PlatformFileStatus_Ok) result = PlatformFileStatus_WriteIncomplete;
    if (result == PlatformFileStatus_Ok && rename(temp.text, target.text) != 0) result = PlatformFileStatus_WriteFailed;
    if (result != PlatformFileStatus_Ok)
    {
        unlink(temp.text);
        return result;
    }
    // The rename itself is on storage only once the directory is.
    int dirFd = open(dir.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0)
    {
        fsync(dirFd);
        close(dirFd);
    }
    return PlatformFileStatus_Ok;
}

// [SECTION] Log sink
void linux_log_sink_write(OA_String path, OA_Buffer text)
{
    PlatformFile file = linux_open_file(path, PlatformFileMode_Append);
    if (file.status == PlatformFileStatus_Ok) linux_write_to_file(&file, text.size, text.data);
    linux_close_file(&file);
}
