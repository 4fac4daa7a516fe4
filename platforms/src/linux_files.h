// linux_files.h: the platform layer's file services (the file slots of the
// services table) and the logger's file sink.
//
// Contract: a name is handed to the system as exactly the bytes of its
// OA_String followed by a NUL; a name with a NUL inside it, or too long for
// the system, fails like a refused open. "stdin", "stdout" and "stderr"
// denote the standard streams where the services say so. Files are opened
// close-on-exec. Opening for reading never blocks on a FIFO or device: only
// a regular file opens for reading. Failures are statuses (or 0), logged into
// "FILE" only by the whole-file calls. No shared state, no lock; a
// PlatformFile belongs to one thread.
#pragma once

#include "orvik_memory.h"
#include "orvik_platform.h"
#include "orvik_types.h"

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
// 1 when the file (or empty directory) was removed.
u32 linux_remove_file(OA_String name);

// The logger's sink in the platform unit: appends the text to the sink's
// path (opened in Append mode, written, closed); a sink that does not open
// drops the text.
void linux_log_sink_write(OA_String path, OA_Buffer text);
