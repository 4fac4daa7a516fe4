// orvik_png.h: PNG files to 8-bit RGBA pixels.
//
// Contract: decode_png reads only the given bytes (never writes them) and
// takes 8-bit RGBA without interlacing only. Every chunk's CRC is checked;
// a chunk that fails is ignored. Problems are logged in `logGroup` at the
// error level and the call always returns: a zero width, height or null
// pixels is no image. All memory comes from `arena` and stays there. No
// state between calls; any thread once the shared tables are filled.
#pragma once

#include "orvik_memory.h"
#include "orvik_types.h"

struct PngImage
{
    u32 width;
    u32 height;
    u8* pixels; // rows from the top, 4 * width bytes each, R G B A
};

PngImage decode_png(OA_MemoryArena* arena, OA_Buffer png, u32 logGroup);
