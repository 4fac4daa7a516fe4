// libFuzzer target for raw DEFLATE: the input (first byte: how to cut it
// into chunks) is inflated into an exactly sized buffer; the decoder must
// stay inside its buffers, and whenever zlib inflates the same bytes the
// result must be zlib's.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "inflate_fixtures.h"
#include "orvik_stream.h"
#include "test_support.h"

static const size_t FUZZ_CAPACITY = 1u << 16;

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (!size) return 0;
    u32 piece = data[0] & 0x1F;
    data++, size--;
    std::vector<u8> input(data, data + size);
    OA_MemoryArena arena = {};
    OA_Stream stream = {};
    stream.arena = &arena;
    if (!piece) stream.contents = OA_Buffer{input.size(), input.data()};
    else
        for (size_t at = 0; at < input.size(); at += piece)
            append_chunk(&stream, OA_MIN((size_t)piece, input.size() - at), input.data() + at);
    u8* out = (u8*)malloc(FUZZ_CAPACITY);
    OA_Buffer dest = {FUZZ_CAPACITY, out};
    u32 ok = deflate_decompress(&arena, &stream, &dest);
    if (dest.size > FUZZ_CAPACITY || (!ok && dest.size)) abort();

    Bytes reference;
    if (zlib_inflate_raw(input.data(), input.size(), &reference, FUZZ_CAPACITY) && reference.size() < FUZZ_CAPACITY)
    {
        if (!ok || dest.size != reference.size() || memcmp(out, reference.data(), dest.size)) abort();
    }
    free(out);
    free_arena(&arena);
    return 0;
}
