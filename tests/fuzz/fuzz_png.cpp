// libFuzzer target for the PNG decoder: any input is decoded without
// reading or writing outside its buffers; the input is never changed.
#include <stdlib.h>
#include <string.h>

#include "orvik_png.h"
#include "orvik_stream.h"
#include "test_support.h"

// Headers asking for more than this many pixels are passed over, so that
// the run is not spent clearing huge buffers.
static const u64 FUZZ_MAX_PIXELS = 1u << 22;

static bool fuzz_png_is_small(const u8* data, size_t size)
{
    for (size_t at = 8; at + 12 <= size;)
    {
        const u8* p = data + at;
        u64 length = ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3];
        if (!memcmp(p + 4, "IHDR", 4) && length >= 8 && at + 16 <= size)
        {
            u64 w = ((u32)p[8] << 24) | ((u32)p[9] << 16) | ((u32)p[10] << 8) | p[11];
            u64 h = ((u32)p[12] << 24) | ((u32)p[13] << 16) | ((u32)p[14] << 8) | p[15];
            if (w * h > FUZZ_MAX_PIXELS) return false;
        }
        at += 12 + length;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (!fuzz_png_is_small(data, size)) return 0;
    u8* input = (u8*)malloc(size ? size : 1);
    if (size) memcpy(input, data, size);
    OA_MemoryArena arena = {};
    PngImage image = decode_png(&arena, OA_Buffer{size, input}, 0);
    if (image.pixels)
    {
        // Touch every pixel: the buffer must hold them all.
        u32 sum = 0;
        for (u64 i = 0, n = (u64)image.width * image.height * 4; i < n; ++i) sum += image.pixels[i];
        if (sum == 0xFFFFFFFFu) abort();
    }
    if (size && memcmp(input, data, size)) abort();
    free_arena(&arena);
    free(input);
    return 0;
}
