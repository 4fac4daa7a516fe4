// libFuzzer target for the firmware package reader: any bytes are checked
// without reading outside them; an accepted payload is the package's own.
#include <stdlib.h>
#include <string.h>

#include "firmware_packaging.h"
#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    u8* input = (u8*)malloc(size ? size : 1);
    if (size) memcpy(input, data, size);
    OA_MemoryArena arena = {};
    FwUpdate out = fw_unpack(&arena, OA_Buffer{size, input}, OA_ProductId_Zr5);
    if (out.data.size && (out.data.size != size - 24 || memcmp(out.data.data, data + 20, out.data.size))) abort();
    if (size && memcmp(input, data, size)) abort();
    free_arena(&arena);
    free(input);
    return 0;
}
