// libFuzzer target for zlib streams as the PNG decoder reads them: the
// header test, then DEFLATE into an exactly sized buffer. Whenever zlib
// accepts the stream the output must be zlib's.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "inflate_fixtures.h"
#include "orvik_stream.h"
#include "test_support.h"

static const size_t FUZZ_CAPACITY = 1u << 16;

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    std::vector<u8> input(data, data + size);
    OA_MemoryArena arena = {};
    OA_Stream stream = {};
    stream.arena = &arena;
    // Split after the first byte, as image data may be.
    if (size) append_chunk(&stream, 1, input.data());
    if (size > 1) append_chunk(&stream, size - 1, input.data() + 1);
    u32 valid = zlib_header_is_valid(&stream);
    u8* out = (u8*)malloc(FUZZ_CAPACITY);
    OA_Buffer dest = {FUZZ_CAPACITY, out};
    u32 ok = valid ? deflate_decompress(&arena, &stream, &dest) : 0;
    if (ok && dest.size > FUZZ_CAPACITY) abort();

    std::vector<u8> reference(FUZZ_CAPACITY);
    uLongf referenceSize = FUZZ_CAPACITY;
    if (uncompress(reference.data(), &referenceSize, input.data(), (uLong)input.size()) == Z_OK &&
        referenceSize < FUZZ_CAPACITY)
    {
        if (!ok || dest.size != referenceSize || memcmp(out, reference.data(), referenceSize)) abort();
    }
    free(out);
    free_arena(&arena);
    return 0;
}
