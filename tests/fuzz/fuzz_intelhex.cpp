// libFuzzer target for the Intel HEX reader: any text parses without
// reading or writing outside its buffers, and what comes back is sorted,
// non-empty and free of overlaps.
#include <stdlib.h>
#include <string.h>

#include "orvik_intelhex.h"
#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    u8* input = (u8*)malloc(size ? size : 1);
    if (size) memcpy(input, data, size);
    OA_MemoryArena arena = {};
    HexFile file = hex_parse_file(&arena, OA_String{(u32)size, input}, 0);
    for (u32 i = 0; i < file.count; ++i)
    {
        HexBlock* b = &file.blocks[i];
        if (!b->size) abort();
        if (i && (u64)file.blocks[i - 1].address + file.blocks[i - 1].size > b->address) abort();
        u32 sum = 0;
        for (u32 k = 0; k < b->size; ++k) sum += b->data[k];
        if (sum == 0xFFFFFFFFu) abort();
    }
    if (size && memcmp(input, data, size)) abort();
    free_arena(&arena);
    free(input);
    return 0;
}
