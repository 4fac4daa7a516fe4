// libFuzzer target for the Intel HEX reader: any text up to the package
// limit parses without reading or writing outside its buffers, within the
// reader's bounds, and what comes back is sorted, non-empty and free of
// overlaps; the whole-text check that the update asks first reads it
// within its bounds too. tools/fuzz.sh lets this target grow inputs to
// that limit.
#include <stdlib.h>
#include <string.h>

#include "firmware_util.h"
#include "orvik_intelhex.h"
#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size > FW_PACKAGE_MAX_FILE_SIZE) return 0;
    u8* input = (u8*)malloc(size ? size : 1);
    if (size) memcpy(input, data, size);
    OA_MemoryArena arena = {};
    u32 whole = hex_text_is_whole(OA_String{(u32)size, input}, 0);
    if (whole > 1) abort();
    HexFile file = hex_parse_file(&arena, OA_String{(u32)size, input}, 0);
    if (file.count > HEX_MAX_BLOCKS) abort();
    u64 total = 0;
    for (u32 i = 0; i < file.count; ++i)
    {
        HexBlock* b = &file.blocks[i];
        if (!b->size) abort();
        if (i && (u64)file.blocks[i - 1].address + file.blocks[i - 1].size > b->address) abort();
        u32 sum = 0;
        for (u32 k = 0; k < b->size; ++k) sum += b->data[k];
        total += b->size;
        if (sum == 0xFFFFFFFFu) abort();
    }
    if (total > HEX_MAX_BYTES) abort();
    if (size && memcmp(input, data, size)) abort();
    free_arena(&arena);
    free(input);
    return 0;
}
