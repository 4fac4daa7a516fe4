// linux_files.h: the platform layer's file services (the file slots of the
// services table) and the logger's file sink.
//
// Contract: a name is handed to the system as exactly the bytes of its
// OA_String followed by a NUL; a name with a NUL inside it, or too long for
// the system, fails like a refused open. "stdin", "stdout" and "stderr"
// denote the standard streams where the services say so. Files are opened
// close-on-exec. Opening for reading never blocks on a FIFO or device: only
// a regular file opens for reading. No open for writing (and no replace)
// follows a symbolic link of another user than root: OtherUsersFile.
// Failures are statuses (or 0), logged into
// "FILE" only by the whole-file calls. No shared state, no lock; a
// PlatformFile belongs to one thread.
#pragma once

#include <dirent.h>

#include "orvik_memory.h"
#include "orvik_platform.h"
#include "orvik_types.h"

// The name's bytes and a NUL in text (capacity bytes); false when the system
// could not be handed exactly that name (a NUL inside it, or too long).
bool linux_path_from_name(OA_String name, char* text, u32 capacity);

// [SECTION] The held data directory
// The user data directory, opened once at start-up and judged on its
// descriptor (linux_walk_directory), is held open for the whole run: every
// name inside it (the held path, a "/", a rest without "..") is reached
// through that descriptor, so a directory swapped under the name later
// changes nothing that is written, read or removed. A data directory whose
// walk failed is held as -1: no name inside it reaches anything, by its
// name or otherwise. Any other name keeps its own path handling.
struct LinuxHeldDirectory
{
    int fd;        // -1: the directory is not to be used
    u32 pathSize;  // the name it was opened by, without trailing slashes; 0 for none
    char path[1024];
    const LinuxHeldDirectory* replaced; // the record this one replaced, kept
};
// Takes the descriptor (closed with the process, also when it cannot be
// held) for the path; a negative fd holds the path as not to be used, an
// empty path holds nothing. A record once published never changes: a later
// call publishes a new one.
void linux_hold_data_directory(int fd, OA_String path);
// A name as a directory descriptor and a name relative to it: the held
// directory (-1 for one not to be used) and the rest inside it ("." for the
// directory itself), or AT_FDCWD and the name unchanged.
struct LinuxAt
{
    int dirFd;
    const char* name;
};
LinuxAt linux_at(const char* path);
// Opens a directory (read-only, close-on-exec) through linux_at; -1 on
// failure.
int linux_open_directory(const char* path);
// The same as a directory stream; null on failure.
DIR* linux_open_directory_stream(const char* path);

PlatformFile linux_open_file(OA_String name, u32 mode);
// Closes the descriptor unless it is a standard stream; fd becomes -1, the
// status stays.
void linux_close_file(PlatformFile* file);
// One read of up to size bytes; 0 with ReadFailed at the end of the file or
// on a failure (no retry).
u64 linux_read_from_file(PlatformFile* file, u64 size, void* buffer);
// Writes the whole buffer, going on after partial and interrupted writes;
// returns the bytes written, which are also added to `size`. A write that
// stops early sets WriteFailed.
u64 linux_write_to_file(PlatformFile* file, u64 size, void* data);
// The descriptor's offset (U64_MAX when it cannot seek).
u64 linux_get_file_position(PlatformFile* file);
void linux_set_file_position(PlatformFile* file, u64 offset, PlatformFileCursor cursor);
// The size of an existing regular file, else 0.
u64 linux_get_file_size(OA_String name);
// The whole file in new memory of the arena (not cleared); out->size is the
// count read, also when the result is ReadIncomplete.
PlatformFileStatus linux_read_entire_file(OA_MemoryArena* arena, OA_String name, OA_Buffer* out);
// Creates or truncates the file, writes every byte and flushes it to storage.
PlatformFileStatus linux_write_entire_file(OA_String name, u64 size, void* data);
// The mark in the name of a replace's temporary, ".NAME.zr5tmp-XXXXXX": no
// person names a file so, and the start-up sweep removes nothing else.
#define LINUX_TEMP_MARK "zr5tmp-"

// Writes the bytes to a new file beside the target (".NAME.zr5tmp-XXXXXX", 0600
// for a new target, an existing one's permission bits, owner and group
// otherwise, close-on-exec), flushes it and renames it over the target, then
// flushes the directory. A target that is a symbolic link is replaced at the
// link's destination, except for a link of another user (not root), which
// is refused (OtherUsersFile, logged): no write of this layer follows one. An
// existing file with more than one link, or whose owner or group the new
// file cannot take, is written in place instead. On any failure of the
// replace the new file is removed and the target is untouched. Logs nothing
// else: the caller reports the status (and may retry quietly).
PlatformFileStatus linux_replace_entire_file(OA_String name, u64 size, void* data);
// The same for the program's own files, which are never written in place:
// an existing target of another user, or one with other names (a hard link
// to a file elsewhere), is not written through nor given back its owner and
// mode; the new file is the user's own, 0600 (logged), and the other names
// keep what they held.
PlatformFileStatus linux_replace_own_file(OA_String name, u64 size, void* data);
// 1 when the file (or empty directory) was removed.
u32 linux_remove_file(OA_String name);
// A name that a whole-file replace of this program gives its temporary
// (".remote_data.zr5tmp-XXXXXX").
bool linux_is_own_temporary_name(const char* name);
// Removes from the directory the temporaries of this program's replaces that
// a killed run left: own names only, regular files of this user with one
// link that no process has open. Called at start-up, after the
// single-instance check, on the held data directory. Returns how many were
// removed.
u32 linux_remove_stale_temporaries(OA_String directory);

// The logger's sink in the platform unit: appends the text to the sink's
// path (opened in Append mode, written, closed). Text that a file sink does
// not take (it does not open, or the write fails or stops short) is written
// to standard error instead; the standard streams themselves drop it.
void linux_log_sink_write(OA_String path, OA_Buffer text);

// [SECTION] File groups and directory listings
// Contract: neither changes the process's working directory (files are
// opened relative to the scan's directory). A group or a listing belongs to
// one thread. Failures give an empty group or listing and end nothing.
//
// Patterns: a '*' stands for any run of bytes (also none), every other byte
// for itself, compared case-sensitively; the whole name must match, and an
// empty name never does.

struct LinuxFindFile
{
    DIR* dir;      // null when the directory did not open
    dirent* entry; // the entry read last; null at the end
};

// Lives at the start of its own 1 MiB block, with its arena over it.
struct LinuxFileGroup
{
    OA_MemoryArena arena;
    OA_String directory; // NUL-terminated copy
    OA_String pattern;
    u32 hasNext;      // 1 while `find` holds a match not opened yet
    LinuxFindFile find;
    s32 fd;           // the file opened last, -1 for none
};

// 1 when the whole name matches the pattern.
u32 linux_name_matches_pattern(OA_String name, OA_String pattern);
// Reads on to the next entry (of any kind, "." and ".." included) whose
// name matches; 1 with `entry` on it, 0 at the end or without a scan.
u32 linux_find_file_in_folder(OA_String pattern, LinuxFindFile* scan);

// Counts the matches and positions a second scan on the first one. A
// directory that does not open gives fileCount 0 (the group must still end).
PlatformFileGroup linux_get_all_files_of_type_begin(OA_String directory, OA_String pattern);
// Closes the file opened before and opens the pending match read-only (never
// blocking on a FIFO); its name is the bare entry name in the group's arena.
// Status 0 once no match is left; InvalidHandle when the match did not open.
// The group owns the file: the caller never closes it.
PlatformFile linux_open_next_file(PlatformFileGroup* group);
// Closes what is open and returns the group's blocks; a second call does
// nothing.
void linux_get_all_files_of_type_end(PlatformFileGroup* group);

// The kind of an entry as a listing counts it: File, Directory or 0 for
// anything else (links are not followed). A type the directory read did not
// report is asked of the file system.
u32 linux_dir_entry_kind(int directoryFd, const char* name, u8 type);
// The regular files and subdirectories ("." and ".." left out) in the
// arena; *outKind is Root for exactly "/", else 0. A directory that does
// not open gives an empty listing with an empty basePath; null only without
// memory. Entries gone between the two passes log "Missing file." each.
PlatformFileDirGroup* linux_get_all_in_dir(OA_MemoryArena* arena, OA_String path, PlatformFileDirKind* outKind);
