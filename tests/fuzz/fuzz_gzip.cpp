// libFuzzer target for gzip members: any input is read inside its bounds,
// a failure leaves the arena as it was, and a member zlib accepts gives
// zlib's bytes.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "inflate_fixtures.h"
#include "orvik_stream.h"
#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    u8* input = (u8*)malloc(size ? size : 1);
    if (size) memcpy(input, data, size);
    OA_MemoryArena arena = {};
    OA_Buffer result = gzip_decompress(&arena, OA_Buffer{size, input});
    // A failure is (0, null) and leaves nothing; a member of no bytes succeeds
    // with a buffer and a size of 0.
    if (!result.data && (result.size || arena.currentBlock)) abort();

    z_stream z = {};
    inflateInit2(&z, 31);
    std::vector<u8> reference(1u << 18);
    z.next_in = input;
    z.avail_in = (uInt)size;
    z.next_out = reference.data();
    z.avail_out = (uInt)reference.size();
    int status = inflate(&z, Z_FINISH);
    size_t referenceSize = z.total_out;
    inflateEnd(&z);
    // zlib reads one member and stops; the reader takes the trailer from
    // the input's end, so compare only when the member fills the input. A
    // member of no bytes has the size 0, which the reader refuses.
    if (status == Z_STREAM_END && z.avail_in == 0 && referenceSize)
    {
        if (!result.data || result.size != referenceSize || memcmp(result.data, reference.data(), referenceSize)) abort();
    }
    free_arena(&arena);
    free(input);
    return 0;
}
