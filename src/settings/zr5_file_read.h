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
    // error, with the path (%S); set for a file only the user's own may be
    // (PlatformFileMode_Own), null for one of any owner.
    const char* otherUsers;
};

// 1 with the file's bytes in *out (allocated in arena, not cleared).
u32 zr5_read_record_file(OA_String path, OA_MemoryArena* arena, OA_Buffer* out, const Zr5FileReadTexts* texts);
// The first four bytes as a little-endian u32, missing bytes as zero.
u32 zr5_file_magic(OA_Buffer file);
