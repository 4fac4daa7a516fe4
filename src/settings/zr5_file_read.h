// zr5_file_read.h: the whole-file read that the settings and preset readers
// share: open, size checks, one read into the caller's temporary scope.
//
// Contract: main thread. The texts of the log lines are the caller's, so
// each reader keeps its own messages.
#pragma once

#include "orvik_memory.h"
#include "orvik_types.h"

// Every valid settings, preset or legacy preset file is far smaller; a
// wrongly chosen large file is refused before it is read.
#define ZR5_RECORD_FILE_MAX_SIZE OA_MEGABYTES(1)

struct Zr5FileReadTexts
{
    const char* notFound;       // info
    const char* tooLarge;       // error, with the size (%m)
    const char* noMemory;       // error
    const char* notWholeRead;   // error, with the bytes read and the size (%m, %m)
    // error, with the path (%S), for a file that only the user's own may be
    // (ZR5_READ_OWN_ONLY) and is not.
    const char* otherUsers;
};

// Whom the file read may belong to: anyone (a colleague's shared preset),
// or the user alone (the program's own files: PlatformFileMode_Own).
#define ZR5_READ_ANY_OWNER 0u
#define ZR5_READ_OWN_ONLY 1u

// 1 with the file's bytes in *out (allocated in arena, not cleared).
u32 zr5_read_record_file(OA_String path, u32 owner, OA_MemoryArena* arena, OA_Buffer* out,
                         const Zr5FileReadTexts* texts);
// The first four bytes as a little-endian u32, missing bytes as zero.
u32 zr5_file_magic(OA_Buffer file);
