// Byte and bit streams, CRC-32, DEFLATE, the zlib header test and gzip
// members, checked against zlib and libdeflate as reference codecs.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <atomic>
#include <thread>

#include "inflate_fixtures.h"
#include "orvik_log.h"
#include "orvik_stream.h"
#include "test_support.h"

namespace {

// Owns an arena for one scope and frees its blocks at the end. Because operator& is overloaded,
// &arena yields the inner OA_MemoryArena* that the library calls take, so no caller can get the
// wrapper's own address that way; fields are reached as arena.arena.
struct Arena
{
    OA_MemoryArena arena = {};
    ~Arena() { free_arena(&arena); }
    OA_MemoryArena* operator&() { return &arena; }
};

// Bytes held by the arena's blocks: what a call leaves behind.
u64 arena_footprint(OA_MemoryArena* arena)
{
    // Walks from the newest block back through prev and sums the used bytes, not the block sizes.
    // A fresh block with nothing used would not change the sum, so tests that care about that also
    // compare currentBlock.
    u64 total = 0;
    for (PlatformMemoryBlock* block = arena->currentBlock; block; block = block->prev) total += block->used;
    return total;
}

// Queues `data` on a stream in pieces of the given sizes (cycled), with an
// empty chunk after every third piece.
void queue_in_pieces(OA_Stream* stream, const u8* data, size_t size, const std::vector<size_t>& pieces)
{
    // The chunks point into `data` rather than copying it, so it must outlive the stream. Ten
    // bytes with pieces {2, 1} become 2, 1, 2, empty, 1, 2, 1, empty, 1. A size of 0 in the list
    // queues one more empty chunk, but at least one size must be above zero or the loop would
    // never advance.
    size_t at = 0, i = 0;
    while (at < size)
    {
        size_t n = std::min(pieces[i % pieces.size()], size - at);
        append_chunk(stream, n, (void*)(data + at));
        if (++i % 3 == 0) append_chunk(stream, 0, (void*)data);
        at += n;
    }
}

// The result of one decode, copied out of the arena and heap buffers so it stays valid after both
// are gone. `messages` holds one string for each chunk found on the error stream.
struct InflateRun
{
    u32 ok;
    Bytes output;
    std::vector<std::string> messages;
};

// Inflates from one buffer (or queued pieces) into a heap buffer of exactly
// `capacity` bytes, so that the sanitizer sees any write past it.
InflateRun run_inflate(const u8* data, size_t size, size_t capacity, const std::vector<size_t>& pieces = {})
{
    Arena arena;
    OA_Stream errors = {};
    errors.arena = &arena;
    OA_Stream stream = {};
    stream.arena = &arena;
    stream.errors = &errors;
    // A stream can be fed in two ways: one buffer set directly as its contents, or a list of
    // queued chunks. Running the same data through both forms checks the refill at chunk
    // boundaries.
    if (pieces.empty()) stream.contents = OA_Buffer{size, (u8*)data};
    else queue_in_pieces(&stream, data, size, pieces);
    // A capacity of 0 hands the decoder a null buffer, which it has to refuse. Otherwise the
    // buffer starts zeroed, so bytes counted as output but never written show up as zeros in the
    // comparisons instead of as random content.
    u8* out = capacity ? (u8*)malloc(capacity) : nullptr;
    if (out) memset(out, 0, capacity);
    OA_Buffer dest = {capacity, out};
    InflateRun run;
    run.ok = deflate_decompress(&arena, &stream, &dest);
    // The decoder changes dest.size from the room available to the bytes produced. It may never
    // exceed the capacity, and on failure it must be 0, so a caller cannot take partial output for
    // a result.
    EXPECT_LE(dest.size, capacity);
    run.output.assign(out, out + dest.size);
    if (!run.ok) { EXPECT_EQ(dest.size, 0u); }
    // The error chunks live in the local arena, so their text has to be copied into strings before
    // this function returns.
    for (StreamChunk* chunk = errors.firstChunk; chunk; chunk = chunk->next)
        run.messages.emplace_back((const char*)chunk->contents.data, chunk->contents.size);
    free(out);
    return run;
}

// Copies the input to the heap and hands it to the pointer version above. Empty input still gets a
// one-byte allocation, so the decoder sees a real pointer with size 0.
InflateRun run_inflate(const Bytes& data, size_t capacity, const std::vector<size_t>& pieces = {})
{
    // A heap copy of exactly the input's size, for the same reason.
    u8* copy = (u8*)malloc(data.size() ? data.size() : 1);
    if (!data.empty()) memcpy(copy, data.data(), data.size());
    InflateRun run = run_inflate(copy, data.size(), capacity, pieces);
    free(copy);
    return run;
}

// Compares whole messages, not parts of them, so a change of wording or of a formatted number in
// the decoder makes the tests that use this fail.
bool has_message(const InflateRun& run, const char* text)
{
    for (const std::string& m : run.messages)
        if (m == text) return true;
    return false;
}

} // namespace

// [SECTION] First use from several threads
// Kept first in the file: the fixed tables and a fresh CRC table must still
// be empty when the threads start.
TEST(Concurrency, FirstUseOfSharedTablesFromManyThreads)
{
    // The CRC table is filled on first use, so a local copy with a cleared table makes the threads
    // race to fill it whatever state the global one is in. The fixed DEFLATE tables cannot be
    // cleared from here, which is why this test has to run before the others.
    Crc32Spec spec = gCrc32IeeeSpec;
    for (u32& entry : spec.table) entry = 0;
    const u8 fixedAbc[] = {0x4B, 0x4C, 0x4A, 0x06, 0x00};
    std::atomic<u32> go{0}, failures{0};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Each thread spins here until all eight exist, so that their first calls fall as
            // close together as possible. Without the gate, the first thread could finish filling
            // the tables before the last one is created.
            while (!go.load()) {}
            Arena arena;
            OA_Stream stream = {};
            stream.contents = OA_Buffer{sizeof(fixedAbc), (u8*)fixedAbc};
            u8 out[8] = {};
            OA_Buffer dest = {sizeof(out), out};
            if (!deflate_decompress(&arena, &stream, &dest) || dest.size != 3 || memcmp(out, "abc", 3)) failures++;
            if (crc32(9, "123456789", &spec) != 0xCBF43926u) failures++;
        });
    // The threads capture locals by reference, so they must all be joined before the function
    // ends. They count failures in an atomic and leave the expectation to the main thread.
    go = 1;
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0u);
}

// [SECTION] Streams
TEST(Stream, BitsAcrossChunksLeastSignificantFirst)
{
    Arena arena;
    OA_Stream stream = {};
    stream.arena = &arena;
    // The empty chunk points at 0xEE, which would show up in the result if its size of 0 were
    // ignored. Read low bits first, the two real bytes give 0x01 | 0x80 << 8 = 0x8001.
    u8 a = 0x01, empty = 0xEE, b = 0x80;
    StreamChunk* first = append_chunk(&stream, 1, &a);
    EXPECT_EQ(stream.firstChunk, first);
    EXPECT_EQ(stream.lastChunk, first);
    StreamChunk* second = append_chunk(&stream, 0, &empty);
    append_chunk(&stream, 1, &b);
    EXPECT_EQ(first->next, second);
    // Asking for 0 bits must not load anything into the bit buffer. The repeated 16-bit peek then
    // shows that peeking leaves the position alone, and the reads of 1, 14 and 1 bits take the
    // same value apart from the low end.
    EXPECT_EQ(peek_bits(&stream, 0), 0u);
    EXPECT_EQ(stream.bitBufferCount, 0u);
    EXPECT_EQ(peek_bits(&stream, 16), 0x8001u);
    EXPECT_EQ(peek_bits(&stream, 16), 0x8001u);
    EXPECT_EQ(get_bits(&stream, 1), 1u);
    EXPECT_EQ(get_bits(&stream, 14), 0u);
    EXPECT_EQ(get_bits(&stream, 1), 1u);
    EXPECT_EQ(stream.underflow, 0u);
    // Chunks leave the list once their bytes are used up. Both ends must become null, since a
    // stale lastChunk would make a later append link onto a chunk that is no longer queued.
    EXPECT_EQ(stream.firstChunk, nullptr);
    EXPECT_EQ(stream.lastChunk, nullptr);
}

TEST(Stream, EmptyStreamPeeksZeroAndUnderflowsOnConsume)
{
    // Peeking past the end supplies zero bits and raises no flag, which lets a decoder look
    // further ahead than the data goes. Underflow is set only when bits that do not exist are
    // consumed.
    OA_Stream stream = {};
    EXPECT_EQ(peek_bits(&stream, 7), 0u);
    EXPECT_EQ(stream.underflow, 0u);
    consume_bits(&stream, 1);
    EXPECT_EQ(stream.underflow, 1u);

    OA_Stream bytes = {};
    OA_Buffer none = consume_bytes(&bytes, 4);
    EXPECT_EQ(none.size, 0u);
    EXPECT_EQ(none.data, nullptr);
    EXPECT_EQ(bytes.underflow, 1u);
}

TEST(Stream, FullWidthRequestsKeepEveryBit)
{
    // After 3 bits are used, a 32-bit peek needs 35 buffered bits; a 32-bit
    // buffer would drop the top ones.
    const u8 data[] = {0xA5, 0x3C, 0xF0, 0x0F, 0x81, 0x7E, 0xC3, 0x99, 0x55};
    OA_Stream stream = {};
    stream.contents = OA_Buffer{sizeof(data), (u8*)data};
    // `all` holds the first eight bytes as one little-endian number, so an expected read is a
    // shift and a mask. The third read starts at bit 35 and takes 25 bits.
    u64 all = 0;
    for (u32 i = 0; i < 8; ++i) all |= (u64)data[i] << (8 * i);
    EXPECT_EQ(get_bits(&stream, 3), (u32)(all & 7));
    EXPECT_EQ(get_bits(&stream, 32), (u32)(all >> 3));
    EXPECT_EQ(get_bits(&stream, 25), (u32)((all >> 35) | ((u64)data[8] << 29)) & 0x1FFFFFFu);
    EXPECT_EQ(stream.underflow, 0u);
    // 3 + 32 + 25 = 60 of the 72 bits are gone, so 12 remain: the top half of 0x99 and all of
    // 0x55, or 0x9 | 0x55 << 4 = 0x559, with zeros above. Consuming 13 bits is therefore one too
    // many.
    EXPECT_EQ(peek_bits(&stream, 32), 0x559u);
    consume_bits(&stream, 13);
    EXPECT_EQ(stream.underflow, 1u);
}

TEST(Stream, PeekBeyondThirtyTwoBitsAsserts)
{
    OA_Logger* logger = create_logger();
    ASSERT_NE(logger, nullptr);
    create_log_group(logger, OA_STR("GLOBAL"), OA_LogLevel_Danger, ORVIK_LOG_FLAGS_START);
    // The assertion reports through the global logger, so the test installs its own one and sets
    // the pointer back to null before checking the text, leaving later tests without it.
    gLogger = logger;
    const u8 data[5] = {0x78, 0x56, 0x34, 0x12, 0xFF};
    OA_Stream stream = {};
    stream.contents = OA_Buffer{sizeof(data), (u8*)data};
    // A request for 33 bits is reported and then answered with 32: the first four bytes in
    // little-endian order. The fifth byte, 0xFF, must not affect the value.
    EXPECT_EQ(peek_bits(&stream, 33), 0x12345678u);
    OA_MemoryArena drain = {};
    OA_LogBuffers text = flush_log_to_buffers(logger, &drain, 1);
    gLogger = nullptr;
    std::string lines((const char*)text.out.data, text.out.size);
    EXPECT_NE(lines.find("Assertion 'bitCount <= 32' failed, 33 <= 32."), std::string::npos) << lines;
    free_arena(&drain);
}

TEST(Stream, ConsumeBytesNeverSpansChunks)
{
    Arena arena;
    OA_Stream stream = {};
    stream.arena = &arena;
    u8 a[3] = {1, 2, 3}, b[2] = {4, 5};
    append_chunk(&stream, sizeof(a), a);
    append_chunk(&stream, 0, b);
    append_chunk(&stream, sizeof(b), b);
    // A request larger than the current chunk returns what that chunk has left, 3 of 5 bytes here,
    // without setting underflow. A caller that needs all its bytes has to loop. The returned
    // pointers are the original arrays, so nothing was copied, and the empty chunk is skipped.
    OA_Buffer piece = consume_bytes(&stream, 5);
    EXPECT_EQ(piece.size, 3u);
    EXPECT_EQ(piece.data, a);
    piece = consume_bytes(&stream, 5);
    EXPECT_EQ(piece.size, 2u);
    EXPECT_EQ(piece.data, b);
    EXPECT_EQ(stream.underflow, 0u);
    piece = consume_bytes(&stream, 1);
    EXPECT_EQ(piece.size, 0u);
    EXPECT_EQ(stream.underflow, 1u);
}

TEST(Stream, StreamfAppendsTextAndLeavesNothingForEmptyText)
{
    Arena arena;
    OA_Stream stream = {};
    stream.arena = &arena;
    // A null stream is accepted and the text dropped, so code without an error stream can report
    // without testing for one.
    streamf(nullptr, "dropped");
    streamf(&stream, "value %u", 42u);
    ASSERT_NE(stream.firstChunk, nullptr);
    EXPECT_EQ(std::string((const char*)stream.firstChunk->contents.data, stream.firstChunk->contents.size),
              "value 42");
    // Formatting an empty string must add no chunk, give back any scratch space and leave no
    // temporary region open. The footprint alone would miss a new block with nothing used in it,
    // hence the separate check of currentBlock.
    u64 before = arena_footprint(&arena);
    PlatformMemoryBlock* block = arena.arena.currentBlock;
    streamf(&stream, "%s", "");
    EXPECT_EQ(arena_footprint(&arena), before);
    EXPECT_EQ(arena.arena.currentBlock, block);
    EXPECT_EQ(stream.firstChunk, stream.lastChunk);
    EXPECT_EQ(arena.arena.tempCount, 0u);
}

// [SECTION] CRC-32
TEST(Crc32, CheckValuesAndParameters)
{
    // These two calls come before the table checks because the table is filled on first use. With
    // no bytes, the initial value and the final XOR, both all ones, cancel to 0.
    EXPECT_EQ(crc32(9, "123456789", &gCrc32IeeeSpec), 0xCBF43926u);
    EXPECT_EQ(crc32(0, "", &gCrc32IeeeSpec), 0u);
    EXPECT_EQ(gCrc32IeeeSpec.table[1], 0x77073096u);
    EXPECT_EQ(gCrc32IeeeSpec.table[255], 0x2D02EF8Du);

    // Flags of 0 select the unreflected form, which works from the most significant bit. Its table
    // starts empty and is filled by the call below, and crc32_msb_ relies on that when it is
    // handed the table further down.
    Crc32Spec bzip2 = {0, 0xFFFFFFFFu, 0x04C11DB7u, 0xFFFFFFFFu, {}};
    EXPECT_EQ(crc32(9, "123456789", &bzip2), 0xFC891918u);
    // A filled table is kept even when the parameters change.
    Crc32Spec changed = gCrc32IeeeSpec;
    // The copy already has the table of the old polynomial, so the new one has no effect and the
    // old check value comes back. A spec for another polynomial must start with an empty table, as
    // bzip2 does above.
    changed.polynomial = 0x1EDC6F41u;
    EXPECT_EQ(crc32(9, "123456789", &changed), 0xCBF43926u);

    // The inner functions take and return the raw register, without the initial value or the final
    // XOR. With size 0 they hand the register back unchanged and do not read the null pointer.
    EXPECT_EQ(crc32_lsb_(0, nullptr, 0x12345678u, gCrc32IeeeSpec.table), 0x12345678u);
    EXPECT_EQ(crc32_msb_(0, nullptr, 0x9ABCDEF0u, bzip2.table), 0x9ABCDEF0u);
}

TEST(Crc32, MatchesZlibOnEverySizeAndAlignment)
{
    // The 16 spare bytes keep the longest run inside the buffer when it starts at the largest
    // offset, 7.
    Bytes data = make_random(100003 + 16, 7);
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t size : {0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 255, 1000, 4096, 32767, 32768, 32769, 100003})
        {
            u32 expected = (u32)::crc32(0L, data.data() + offset, (uInt)size);
            EXPECT_EQ(crc32(size, data.data() + offset, &gCrc32IeeeSpec), expected) << size << " at " << offset;
        }
}

// Both updates of the reflected table: the one byte at a time (with its
// sliced form for long runs) and the carry-less folding where the processor
// has it; each against the check values and zlib, on random lengths and
// alignments, and carried on across calls split anywhere.
TEST(Crc32, EveryPathMatchesCheckValuesAndZlib)
{
    // Path 0 is the table and path 1 the carry-less folding, which would be an illegal instruction
    // on a processor without pclmul, so it is added only after the check.
    std::vector<u32> paths = {0};
    if (__builtin_cpu_supports("pclmul")) paths.push_back(1);
    else GTEST_LOG_(INFO) << "no carry-less multiplication here: only the table path runs";
    Bytes data = make_random(300000 + 64, 11);
    u64 seed = 0x9E3779B97F4A7C15ull;
    // A small xorshift generator. The fixed seed makes a failure repeatable, and it must not be
    // zero, because zero would stay zero for ever. The sequence runs on from one path to the next,
    // so each path gets its own random sizes and offsets.
    auto next = [&seed](u64 bound) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed % bound;
    };
    for (u32 path : paths)
    {
        crc32_use_carryless(path);
        EXPECT_EQ(crc32(9, "123456789", &gCrc32IeeeSpec), 0xCBF43926u) << path;
        EXPECT_EQ(crc32(43, "The quick brown fox jumps over the lazy dog", &gCrc32IeeeSpec), 0x414FA339u) << path;
        Bytes zeros(32, 0);
        EXPECT_EQ(crc32(zeros.size(), zeros.data(), &gCrc32IeeeSpec), 0x190A55ADu) << path;
        // Every size around the 64-byte lanes, the 16-byte folds and the
        // 40-byte blocks of the table path, then random ones.
        std::vector<u64> sizes;
        for (u64 size = 0; size <= 400; ++size) sizes.push_back(size);
        // The first 200 random sizes stay below 5000 and the other 100 go up to 299999. With an
        // offset of at most 63, a run still ends inside the 300064 bytes.
        for (u32 i = 0; i < 300; ++i) sizes.push_back(next(i < 200 ? 5000 : 300000));
        for (u64 size : sizes)
        {
            u64 offset = next(64);
            const u8* at = data.data() + offset;
            u32 expected = (u32)::crc32(0L, at, (uInt)size);
            ASSERT_EQ(crc32(size, at, &gCrc32IeeeSpec), expected) << "path " << path << ", " << size << " at " << offset;
            // The split can be anything from 0 to `size`, so either part may be empty. The raw
            // register passes from the first call to the second, and the final XOR is applied
            // once, at the end.
            u64 split = size ? next(size + 1) : 0;
            u32 reg = crc32_lsb_(split, at, 0xFFFFFFFFu, gCrc32IeeeSpec.table);
            reg = crc32_lsb_(size - split, at + split, reg, gCrc32IeeeSpec.table);
            ASSERT_EQ(reg ^ 0xFFFFFFFFu, expected) << "path " << path << ", " << size << " split at " << split;
        }
        // A table of another polynomial never takes the folding meant for this one.
        Crc32Spec castagnoli = {Crc32Flag_ReflectIn | Crc32Flag_ReflectOut, 0xFFFFFFFFu, 0x1EDC6F41u, 0xFFFFFFFFu, {}};
        Bytes digits(128);
        for (u32 i = 0; i < digits.size(); ++i) digits[i] = (u8)('1' + i % 9);
        // This call also fills the Castagnoli table, so it must come before the direct uses of it
        // below. The digits repeat 1 to 9, which makes the first nine bytes the usual check
        // string, while all 128 are long enough to tempt the folding path.
        EXPECT_EQ(crc32(9, digits.data(), &castagnoli), 0xE3069283u) << path;
        u32 table = crc32_lsb_(digits.size(), digits.data(), 0xFFFFFFFFu, castagnoli.table);
        // The plain update, one byte at a time from the same table, is the reference here: it
        // shows that the fast path follows the table it is given and not constants for one
        // polynomial.
        u32 slow = 0xFFFFFFFFu;
        for (u8 b : digits) slow = (slow >> 8) ^ castagnoli.table[(slow ^ b) & 0xFF];
        EXPECT_EQ(table, slow) << path;
    }
    // The switch is global, so it is put back to the table path for the tests that follow.
    crc32_use_carryless(0);
}

// [SECTION] DEFLATE: small streams
TEST(Deflate, SmallStreams)
{
    // A null `message` means the text is not checked. The output is compared on failure too, where
    // it has to be empty.
    struct Case
    {
        const char* name;
        Bytes input;
        size_t capacity;
        u32 ok;
        std::string output;
        const char* message;
    };
    // Output that does not fit is cut off with a message and still counts as success, while a
    // capacity of 0 is a failure. In the case of differing lengths the block gives 0003 and
    // 0xFFFD; the inverse of the latter is 0002, so they disagree, whereas 0xFFFC would match.
    const Case cases[] = {
        {"fixed abc", {0x4B, 0x4C, 0x4A, 0x06, 0x00}, 16, 1, "abc", nullptr},
        {"stored abc", {0x01, 0x03, 0x00, 0xFC, 0xFF, 0x61, 0x62, 0x63}, 16, 1, "abc", nullptr},
        {"empty stored then final", {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x4B, 0x4C, 0x4A, 0x06, 0x00}, 16, 1, "abc",
         nullptr},
        {"match at distance 1", {0x4B, 0x4C, 0x84, 0x03, 0x00}, 16, 1, std::string(11, 'a'), nullptr},
        {"clamped match", {0x4B, 0x4C, 0x84, 0x03, 0x00}, 5, 1, "aaaaa",
         "Had to clamp output data, passed in destination buffer too small"},
        // "a", a match of 4 at distance 1 that ends at the output's end, then "b".
        {"match filling the output", {0x4B, 0x4C, 0x04, 0x82, 0x24, 0x00}, 5, 1, "aaaaa", nullptr},
        {"clamped stored", {0x01, 0x03, 0x00, 0xFC, 0xFF, 0x61, 0x62, 0x63}, 2, 1, "ab",
         "Had to clamp output data, passed in destination buffer too small"},
        {"stored lengths differ", {0x01, 0x03, 0x00, 0xFD, 0xFF, 0x61, 0x62, 0x63}, 16, 0, "",
         "Literal block length did not match its inverse, 0003 != ~FFFD [0002]"},
        {"block type 3", {0x07, 0x00}, 16, 0, "", "Reserved block type 3 encountered"},
        {"capacity 0", {0x4B, 0x4C, 0x4A, 0x06, 0x00}, 0, 0, "", "No memory given to put in the decompressed data"},
        {"stored cut short", {0x01, 0x03, 0x00, 0xFC, 0xFF, 0x61, 0x62}, 16, 0, "", nullptr},
        {"empty input", {}, 16, 0, "", nullptr},
        {"fixed cut mid block", {0x4B, 0x4C}, 16, 0, "", nullptr},
    };
    for (const Case& c : cases)
    {
        InflateRun run = run_inflate(c.input, c.capacity);
        EXPECT_EQ(run.ok, c.ok) << c.name;
        EXPECT_EQ(std::string(run.output.begin(), run.output.end()), c.output) << c.name;
        if (c.message) { EXPECT_TRUE(has_message(run, c.message)) << c.name; }
    }
}

TEST(Deflate, FixedCodeSymbolsOutsideTheAlphabetFail)
{
    struct Case
    {
        const char* name;
        u32 literal;
        u32 distance;
        const char* message;
    };
    const Case cases[] = {
        {"literal/length 286", 286, 0, "Invalid decoded literal/length value: 286"},
        {"literal/length 287", 287, 0, "Invalid decoded literal/length value: 287"},
        {"distance 30", 257, 30, nullptr},
        {"distance 31", 257, 31, nullptr},
        {"distance before start", 257, 3, "Trying to copy data from before the stream started"},
    };
    for (const Case& c : cases)
    {
        BitWriter w;
        // One bit marks the final block and two bits select type 1, the fixed code. The fixed code
        // has bit patterns for literal/length symbols 286 and 287 and for distances 30 and 31, but
        // DEFLATE gives them no meaning, so the decoder has to reject them itself.
        w.put(1, 1), w.put(1, 2);
        w.fixed_literal('x');
        w.fixed_literal('y');
        w.fixed_literal(c.literal);
        // Only symbol 257, a match of length 3, is followed by a distance. Fixed distance codes
        // are all 5 bits long, so the symbol number is its own code.
        if (c.literal == 257) w.code(c.distance, 5);
        // A distance of 4 (symbol 3) reaches one byte before the two written.
        w.fixed_literal(256);
        InflateRun run = run_inflate(w.finish(), 64);
        EXPECT_EQ(run.ok, 0u) << c.name;
        if (c.message) { EXPECT_TRUE(has_message(run, c.message)) << c.name; }
    }
}

namespace {

// A dynamic block written from its literal/length and distance code lengths,
// given as the code-length symbols (with their extra bits) that describe
// them, followed by the block's symbols. The code-length code is complete:
// 0-9, 16, 17 and 18 take 4 bits, 10-15 take 5.
struct DynamicBlock
{
    u32 literalCount;
    u32 distanceCount;
    std::vector<std::pair<u32, u32>> lengthSymbols; // symbol, extra bits value
    std::vector<u32> lengths;                       // what they decode to (for the encoder)
};

void write_dynamic_header(BitWriter* w, const DynamicBlock& block, bool final)
{
    // DEFLATE sends the code-length lengths in this order so that rarely used ones can be left off
    // the end. All 19 are sent here, hence the count field of 19 - 4. The code is complete because
    // 13 symbols of 4 bits and 6 of 5 bits give 13/16 + 6/32 = 1.
    static const u8 order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::vector<u32> clLengths(19);
    for (u32 s = 0; s < 19; ++s) clLengths[s] = (s >= 10 && s <= 15) ? 5 : 4;
    std::vector<u32> clCodes = canonical_codes(clLengths);
    w->put(final ? 1 : 0, 1), w->put(2, 2);
    // The counts are stored less their minimum, so a block needs at least 257 literal/length
    // entries and 1 distance entry; smaller values would wrap around.
    w->put(block.literalCount - 257, 5), w->put(block.distanceCount - 1, 5), w->put(19 - 4, 4);
    for (u32 i = 0; i < 19; ++i) w->put(clLengths[order[i]], 3);
    for (auto [symbol, extra] : block.lengthSymbols)
    {
        // Only 16, 17 and 18 carry extra bits, and the second value of any other pair is ignored.
        // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18
        // writes 11 to 138.
        w->code(clCodes[symbol], clLengths[symbol]);
        if (symbol == 16) w->put(extra, 2);
        if (symbol == 17) w->put(extra, 3);
        if (symbol == 18) w->put(extra, 7);
    }
}

} // namespace

TEST(Deflate, DynamicBlockRepeatRunsIntoDistanceLengths)
{
    // 'a' has 1 bit, 256 and 257 have 2; the repeat of length 2 runs from
    // symbol 257 into the four distance lengths.
    DynamicBlock block = {258, 4, {}, {}};
    // In order: 97 zeros, length 1 for 'a' (97), 138 + 20 = 158 zeros up to 255, length 2 for 256,
    // then five repeats of that 2. That makes 262 lengths, exactly 258 + 4. A decoder that ended
    // runs at the literal/length table would lose the distance codes.
    block.lengthSymbols = {{18, 97 - 11}, {1, 0}, {18, 138 - 11}, {18, 20 - 11}, {2, 0}, {16, 5 - 3}};
    std::vector<u32> literal(258, 0), distance(4, 2);
    literal['a'] = 1, literal[256] = 2, literal[257] = 2;
    std::vector<u32> literalCodes = canonical_codes(literal), distanceCodes = canonical_codes(distance);
    BitWriter w;
    write_dynamic_header(&w, block, true);
    w.code(literalCodes['a'], 1);
    w.code(literalCodes[257], 2); // length 3
    w.code(distanceCodes[0], 2);  // distance 1
    w.code(literalCodes[256], 2);
    InflateRun run = run_inflate(w.finish(), 64);
    EXPECT_EQ(run.ok, 1u);
    EXPECT_EQ(std::string(run.output.begin(), run.output.end()), "aaaa");
}

TEST(Deflate, DynamicBlockLengthQuirksGoOn)
{
    // A repeat as the very first length repeats 0; a run of zeros past the
    // end is clipped there.
    DynamicBlock block = {257, 1, {}, {}};
    // The opening repeat gives 3 zeros and the next run 94, which again puts 'a' at 97. After
    // symbol 256 there are 257 lengths and room for one more, so the last run of 111 zeros is cut
    // to 1. Both oddities leave a message, yet the block still decodes.
    block.lengthSymbols = {{16, 0}, {18, 97 - 11 - 3}, {1, 0}, {18, 138 - 11}, {18, 20 - 11}, {1, 0}, {18, 100}};
    std::vector<u32> literal(257, 0);
    literal['a'] = 1, literal[256] = 1;
    std::vector<u32> codes = canonical_codes(literal);
    BitWriter w;
    write_dynamic_header(&w, block, true);
    w.code(codes['a'], 1);
    w.code(codes['a'], 1);
    w.code(codes[256], 1);
    InflateRun run = run_inflate(w.finish(), 64);
    EXPECT_EQ(run.ok, 1u);
    EXPECT_EQ(std::string(run.output.begin(), run.output.end()), "aa");
    EXPECT_TRUE(has_message(run, "Huffman table builder missed repeatable length"));
    EXPECT_TRUE(has_message(run, "Huffman table builder had to clip the repeat count!"));
}

TEST(Deflate, IncompleteCodeFailsWhereNoCodeReaches)
{
    // 'a' has 1 bit and 256 has 2, so the code "11" reaches nothing. The
    // stream sends it: the decoder must stop there rather than write zeros.
    DynamicBlock block = {257, 1, {}, {}};
    block.lengthSymbols = {{18, 97 - 11}, {1, 0}, {18, 138 - 11}, {18, 20 - 11}, {2, 0}, {0, 0}};
    std::vector<u32> literal(257, 0);
    literal['a'] = 1, literal[256] = 2;
    std::vector<u32> codes = canonical_codes(literal);
    BitWriter w;
    write_dynamic_header(&w, block, true);
    w.code(codes['a'], 1);
    // Sends the two bits "11" that no symbol owns. The end-of-block code after it makes sure that
    // a failure comes from this code and not from running out of input.
    w.code(3, 2);
    w.code(codes[256], 2);
    InflateRun run = run_inflate(w.finish(), 4096);
    EXPECT_EQ(run.ok, 0u);
    EXPECT_TRUE(has_message(run, "Huffman entry without any bits!"));
}

TEST(Deflate, HuffmanTableBuilder)
{
    Arena arena;
    u32 lengths[4] = {2, 1, 3, 3};
    // The table has one entry for each pattern of maxBits bits, here 2^3 = 8. Bits arrive lowest
    // first, so a code is stored reversed: 110 lands at index 3. Shorter codes fill every index
    // that shares their low bits, so symbol 1 with code 0 takes 0, 2, 4 and 6.
    DeflateHuffman table = build_huffman_table(&arena, 3, 4, lengths);
    ASSERT_EQ(table.count, 8u);
    // Codes: 1 -> 0, 0 -> 10, 2 -> 110, 3 -> 111 (read most significant first).
    EXPECT_EQ(table.entries[0].symbol, 1u);
    EXPECT_EQ(table.entries[0].bitsUsed, 1u);
    EXPECT_EQ(table.entries[1].symbol, 0u);
    EXPECT_EQ(table.entries[1].bitsUsed, 2u);
    EXPECT_EQ(table.entries[3].symbol, 2u);
    EXPECT_EQ(table.entries[7].symbol, 3u);

    // An over-full code keeps the low bits of its later codes, which
    // overwrite the earlier ones; an incomplete one leaves slots unreached.
    u32 overFull[3] = {1, 1, 1};
    DeflateHuffman over = build_huffman_table(&arena, 1, 3, overFull);
    ASSERT_EQ(over.count, 2u);
    EXPECT_EQ(over.entries[0].symbol, 2u);
    EXPECT_EQ(over.entries[1].symbol, 1u);
    u32 incomplete[2] = {1, 2};
    DeflateHuffman partial = build_huffman_table(&arena, 2, 2, incomplete);
    ASSERT_EQ(partial.count, 4u);
    EXPECT_EQ(partial.entries[1].symbol, 1u);
    // An entry that no code reaches has bitsUsed 0. The decoder depends on that mark to stop,
    // since consuming 0 bits would otherwise leave it at the same place.
    EXPECT_EQ(partial.entries[3].bitsUsed, 0u);

    // A refused table must cost nothing: no entries, no arena bytes and no open temporary region.
    // DEFLATE codes have at most 15 bits, so neither 16 nor 17 is a usable width.
    u64 before = arena_footprint(&arena);
    u32 tooLong[2] = {16, 1};
    DeflateHuffman refused = build_huffman_table(&arena, 16, 2, tooLong);
    EXPECT_EQ(refused.count, 0u);
    EXPECT_EQ(refused.entries, nullptr);
    EXPECT_EQ(arena_footprint(&arena), before);
    EXPECT_EQ(build_huffman_table(&arena, 17, 2, lengths).count, 0u);
    EXPECT_EQ(arena.arena.tempCount, 0u);
}

// [SECTION] DEFLATE against the reference codecs
namespace {

struct Sample
{
    const char* name;
    Bytes data;
};

// Built once, on the first call, and shared by the reference tests. The text sample must stay
// first and 200000 bytes long, because OutputCutShortKeepsThePrefix takes it by index and cuts it
// one byte short.
const std::vector<Sample>& samples()
{
    static const std::vector<Sample> all = {
        {"text", make_text(200000, 1)},
        {"binary", make_binary(200000, 2)},
        {"random", make_random(70000, 3)},
        {"runs", Bytes(100000, 'z')},
        {"tiny", Bytes{'q'}},
    };
    return all;
}

void expect_same(const char* what, const Sample& sample, const Bytes& compressed,
                 const std::vector<size_t>& pieces = {})
{
    // An empty result means the encoder failed, as no sample is empty. The capacity passed on is
    // exactly the sample's size, so the decoder has no slack at the end.
    ASSERT_FALSE(compressed.empty()) << what;
    InflateRun run = run_inflate(compressed, sample.data.size(), pieces);
    EXPECT_EQ(run.ok, 1u) << what << " " << sample.name;
    EXPECT_TRUE(run.output == sample.data) << what << " " << sample.name;
}

} // namespace

TEST(DeflateReference, ZlibEveryLevelAndStrategy)
{
    // The strategies lead to different block contents: Z_HUFFMAN_ONLY has no matches, Z_RLE only
    // matches at distance 1, and Z_FIXED no dynamic tables. Level 0 gives stored blocks.
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (const Sample& sample : samples())
        for (int level = 0; level <= 9; ++level)
            for (int strategy : strategies)
            {
                std::string what = "zlib level " + std::to_string(level) + " strategy " + std::to_string(strategy);
                expect_same(what.c_str(), sample, zlib_compress(sample.data, level, strategy));
            }
}

TEST(DeflateReference, ZlibSmallWindowsAndMemory)
{
    for (const Sample& sample : samples())
        for (int windowBits : {-9, -12})
            for (int memLevel : {1, 9})
                expect_same("zlib small window", sample, zlib_compress(sample.data, 6, Z_DEFAULT_STRATEGY, windowBits, memLevel));
}

TEST(DeflateReference, LibdeflateEveryLevel)
{
    for (const Sample& sample : samples())
        for (int level = 0; level <= 12; ++level)
        {
            libdeflate_compressor* c = libdeflate_alloc_compressor(level);
            ASSERT_NE(c, nullptr);
            Bytes out(libdeflate_deflate_compress_bound(c, sample.data.size()));
            // libdeflate returns 0 when the output does not fit, which would leave `out` empty and
            // be caught in expect_same.
            out.resize(libdeflate_deflate_compress(c, sample.data.data(), sample.data.size(), out.data(), out.size()));
            libdeflate_free_compressor(c);
            std::string what = "libdeflate level " + std::to_string(level);
            expect_same(what.c_str(), sample, out);
        }
}

TEST(DeflateReference, OddChunkings)
{
    // Single-byte chunks put a boundary between every two bytes, inside codes, extra bits and
    // stored lengths alike. The 0 in the third list adds empty chunks to those that
    // queue_in_pieces inserts itself.
    const std::vector<std::vector<size_t>> chunkings = {{1}, {2, 1}, {3, 7, 1, 0, 5}, {7}, {13, 1, 64}, {1000, 1}};
    for (const Sample& sample : samples())
        for (int level : {0, 1, 6, 9})
            for (const auto& pieces : chunkings)
                expect_same("chunked", sample, zlib_compress(sample.data, level), pieces);
}

TEST(DeflateReference, LongMatchesEndingAtTheBufferEnd)
{
    // Runs and short periods coded as matches of up to 258 bytes, inflated
    // into exactly sized buffers that end at every offset near a match's
    // end while more of the stream follows: the decoder's word copies must
    // stay inside the buffer.
    for (size_t period : {1, 3, 9, 20})
    {
        // The period sets the shortest match distance. At 1 and 3 the source overlaps the
        // destination within eight bytes, while 9 and 20 lie further back. The capacities cover
        // 516 values in a row, twice the longest match, so the buffer's end falls at every
        // position within one.
        Bytes data(20000);
        for (size_t i = 0; i < data.size(); ++i) data[i] = (u8)('a' + i % period);
        Bytes compressed = zlib_compress(data, 9);
        for (size_t capacity = 258 * 8; capacity < 258 * 10; ++capacity)
        {
            InflateRun run = run_inflate(compressed, capacity);
            EXPECT_EQ(run.ok, 1u) << period << " " << capacity;
            EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), data.begin())) << period << " " << capacity;
            EXPECT_EQ(run.output.size(), capacity) << period;
        }
    }
}

TEST(DeflateReference, OutputCutShortKeepsThePrefix)
{
    const Sample& sample = samples()[0];
    Bytes compressed = zlib_compress(sample.data, 6);
    for (size_t capacity : {1, 2, 100, 4097, 65536, 199999})
    {
        InflateRun run = run_inflate(compressed, capacity);
        EXPECT_EQ(run.ok, 1u);
        ASSERT_EQ(run.output.size(), capacity);
        EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), sample.data.begin()));
    }
}

TEST(DeflateReference, CorruptStreamsStayInBounds)
{
    // Truncations at every length and single flipped bits: any result must
    // come from the buffers given, and a success must agree with zlib
    // wherever zlib also succeeds.
    std::vector<Bytes> streams = {zlib_compress(make_text(3000, 9), 6), zlib_compress(make_binary(3000, 10), 9),
                                  zlib_compress(make_text(3000, 11), 1, Z_FIXED),
                                  zlib_compress(make_random(500, 12), 0)};
    // The fixed seed picks the same bits in every run, so a failure can be reproduced from the bit
    // number in the message.
    std::mt19937 rng(5);
    for (const Bytes& good : streams)
    {
        for (size_t cut = 0; cut < good.size(); ++cut)
        {
            Bytes bad(good.begin(), good.begin() + cut);
            InflateRun run = run_inflate(bad, 4000);
            Bytes reference;
            if (zlib_inflate_raw(bad.data(), bad.size(), &reference, 4000)) { EXPECT_EQ(run.output, reference); }
        }
        for (u32 flip = 0; flip < 1500; ++flip)
        {
            Bytes bad = good;
            // The first 800 flips go through the first 100 bytes bit by bit, where the block
            // header and its code lengths are; the others fall anywhere. A stream shorter than 100
            // bytes skips the positions past its end.
            size_t bit = flip < 800 ? flip : rng() % (good.size() * 8);
            if (bit >= good.size() * 8) continue;
            bad[bit / 8] ^= (u8)(1u << (bit % 8));
            InflateRun run = run_inflate(bad, 4000);
            Bytes reference;
            if (run.ok && zlib_inflate_raw(bad.data(), bad.size(), &reference, 4000))
            {
                EXPECT_EQ(run.output, reference) << "bit " << bit;
            }
        }
    }
}

TEST(DeflateReference, DynamicTablesDoNotOutliveTheCall)
{
    Bytes data = make_text(4000000, 21);
    Bytes compressed = zlib_compress(data, 6);
    Arena arena;
    u8* out = (u8*)allocate_size_(&arena, data.size(), no_clear_alloc_info());
    ASSERT_NE(out, nullptr);
    // Taken after the output buffer is allocated from the same arena, so any growth seen later
    // comes from the decoder. Four million bytes make many dynamic blocks, and tables kept from
    // each would add up.
    u64 before = arena_footprint(&arena);
    OA_Stream stream = {};
    stream.contents = OA_Buffer{compressed.size(), compressed.data()};
    OA_Buffer dest = {data.size(), out};
    ASSERT_EQ(deflate_decompress(&arena, &stream, &dest), 1u);
    EXPECT_EQ(dest.size, data.size());
    EXPECT_EQ(memcmp(out, data.data(), data.size()), 0);
    EXPECT_EQ(arena_footprint(&arena), before);
    EXPECT_EQ(arena.arena.tempCount, 0u);
}

// [SECTION] zlib header
TEST(Zlib, HeaderTest)
{
    struct Case
    {
        u8 cmf, flg;
        u32 valid;
    };
    // The two bytes, read as one big-endian number, must be a multiple of 31: 0x789C = 30876 = 996
    // * 31, and 0x789D leaves 1. 0x78BB divides evenly but has the preset dictionary bit 0x20 set,
    // and 0x79 names method 9 where only 8 is DEFLATE.
    const Case cases[] = {{0x78, 0x9C, 1}, {0x78, 0xDA, 1}, {0x78, 0x01, 1}, {0x38, 0xCB, 1},
                          {0x78, 0x9D, 0}, {0x78, 0xBB, 0}, {0x79, 0x9C, 0}};
    for (const Case& c : cases)
    {
        // Across a chunk boundary, as the image data of a PNG may be split.
        Arena arena;
        OA_Stream stream = {};
        stream.arena = &arena;
        u8 first = c.cmf, second = c.flg;
        append_chunk(&stream, 1, &first);
        append_chunk(&stream, 0, &second);
        append_chunk(&stream, 1, &second);
        EXPECT_EQ(zlib_header_is_valid(&stream), c.valid) << std::hex << (u32)c.cmf << " " << (u32)c.flg;
    }
    OA_Stream shortStream = {};
    u8 one = 0x78;
    shortStream.contents = OA_Buffer{1, &one};
    EXPECT_EQ(zlib_header_is_valid(&shortStream), 0u);
}

// [SECTION] gzip members
namespace {

Bytes make_gzip(const Bytes& data, gz_header* header = nullptr, int level = 6)
{
    // Window bits of 31 mean 15 plus 16, which is how zlib is asked for a gzip wrapper instead of
    // its own.
    return zlib_compress(data, level, Z_DEFAULT_STRATEGY, 31, 8, header);
}

void set_u32_le(Bytes* b, size_t at, u32 v)
{
    for (u32 i = 0; i < 4; ++i) (*b)[at + i] = (u8)(v >> (8 * i));
}

u32 get_u32_le(const Bytes& b, size_t at)
{
    return (u32)b[at] | ((u32)b[at + 1] << 8) | ((u32)b[at + 2] << 16) | ((u32)b[at + 3] << 24);
}

struct GzipRun
{
    bool ok;
    Bytes output;
    bool arenaUnchanged;
};

GzipRun run_gzip(const Bytes& member)
{
    Arena arena;
    // Something in the arena already, so that "as it was" means something.
    allocate_size_(&arena, 100);
    PlatformMemoryBlock* block = arena.arena.currentBlock;
    u64 used = block->used;
    // The input copy is freed before the result is read, so a result that pointed into the input
    // would be caught by the sanitizer.
    u8* copy = (u8*)malloc(member.size() ? member.size() : 1);
    if (!member.empty()) memcpy(copy, member.data(), member.size());
    OA_Buffer result = gzip_decompress(&arena, OA_Buffer{member.size(), copy});
    free(copy);
    GzipRun run;
    run.ok = result.size != 0;
    if (result.size) { run.output.assign(result.data, result.data + result.size); }
    else { EXPECT_EQ(result.data, nullptr); }
    // Only meaningful for a refused member, since a good one leaves its output in the arena. The
    // block, its used bytes and the temporary count must all be back as they were.
    run.arenaUnchanged = arena.arena.currentBlock == block && block->used == used && arena.arena.tempCount == 0;
    return run;
}

} // namespace

TEST(Gzip, MembersAndTheirOptionalParts)
{
    Bytes data = make_text(100000, 31);
    gz_header full = {};
    // The extra field has a stored length, so its zero bytes must not end it, whereas the name and
    // the comment run up to a zero byte. A parser that treated them alike would lose its place
    // here.
    Bytef extra[4] = {'Z', 'R', 0, 0};
    full.extra = extra;
    full.extra_len = 4;
    full.name = (Bytef*)"speakers.txt";
    full.comment = (Bytef*)"a comment";
    gz_header hcrc = {};
    hcrc.hcrc = 1;
    hcrc.name = (Bytef*)"n";

    struct Case
    {
        const char* name;
        Bytes member;
    };
    const Case cases[] = {
        {"plain", make_gzip(data)},
        {"extra, name and comment", make_gzip(data, &full)},
        {"header CRC", make_gzip(data, &hcrc)},
        {"stored", make_gzip(data, nullptr, 0)},
    };
    for (const Case& c : cases)
    {
        GzipRun run = run_gzip(c.member);
        EXPECT_TRUE(run.ok) << c.name;
        EXPECT_TRUE(run.output == data) << c.name;
    }
}

TEST(Gzip, DamagedMembersGiveNothingAndLeaveTheArena)
{
    Bytes data = make_text(20000, 32);
    gz_header hcrc = {};
    hcrc.hcrc = 1;
    Bytes good = make_gzip(data);
    Bytes withHcrc = make_gzip(data, &hcrc);
    // Makes sure the header CRC flag was really written. With no optional field before it, that
    // CRC sits at byte 10, right after the fixed header, and that is the byte damaged below.
    ASSERT_EQ(withHcrc[3] & 0x02, 0x02);

    Bytes wrongCrc = good;
    // The last eight bytes of a member are the CRC of the data and then its size, both
    // little-endian, hence the offsets of 8 and 4 from the end.
    wrongCrc[good.size() - 8] ^= 1;
    Bytes wrongHcrc = withHcrc;
    wrongHcrc[10] ^= 0xFF;
    Bytes smallSize = good;
    // With room for 19999 of 20000 bytes the inflater would merely clamp and report success, so
    // the gzip layer has to notice the loss itself.
    set_u32_le(&smallSize, good.size() - 4, (u32)data.size() - 1);
    Bytes zeroSize = good;
    set_u32_le(&zeroSize, good.size() - 4, 0);
    Bytes nameRunsOn = good;
    // Claims a file name and then sets the low bit of every byte after the header, so that no zero
    // byte is left to end it. The search has to stop at the end of the member.
    nameRunsOn[3] |= 0x08;
    for (size_t i = 10; i < nameRunsOn.size(); ++i) nameRunsOn[i] |= 1;
    Bytes extraTooLong = good;
    // Claims an extra field of 0xFFFF = 65535 bytes, more than the whole member holds.
    extraTooLong[3] |= 0x04;
    extraTooLong[10] = 0xFF, extraTooLong[11] = 0xFF;

    struct Case
    {
        const char* name;
        Bytes member;
    };
    const Case cases[] = {
        {"wrong trailer CRC", wrongCrc},
        {"wrong header CRC", wrongHcrc},
        {"size too small", smallSize},
        {"size zero", zeroSize},
        {"truncated", Bytes(good.begin(), good.begin() + good.size() / 2)},
        {"ten bytes", Bytes(good.begin(), good.begin() + 10)},
        {"name without its end", nameRunsOn},
        {"extra field too long", extraTooLong},
        {"empty", {}},
    };
    for (const Case& c : cases)
    {
        GzipRun run = run_gzip(c.member);
        EXPECT_FALSE(run.ok) << c.name;
        EXPECT_TRUE(run.arenaUnchanged) << c.name;
    }
    for (size_t cut = 0; cut < good.size(); cut += 7)
        EXPECT_FALSE(run_gzip(Bytes(good.begin(), good.begin() + cut)).ok) << cut;
}

TEST(Gzip, SizeFieldOnlyBoundsTheBuffer)
{
    Bytes data = make_binary(50000, 33);
    Bytes good = make_gzip(data);
    ASSERT_EQ(get_u32_le(good, good.size() - 4), data.size());
    // A size that is too large is tolerated and the result gets the real length, unlike one that
    // is too small, which is refused above.
    for (u32 size : {(u32)data.size() + 100, 0xFFFFFFFFu})
    {
        // A false size far beyond what the data could hold is not allocated.
        Bytes member = good;
        set_u32_le(&member, good.size() - 4, size);
        Arena arena;
        OA_Buffer result = gzip_decompress(&arena, OA_Buffer{member.size(), member.data()});
        ASSERT_EQ(result.size, data.size());
        EXPECT_EQ(memcmp(result.data, data.data(), data.size()), 0);
        // DEFLATE cannot expand by more than about 1032 to 1, as a match of 258 bytes takes at
        // least two bits. The limit of 1040 leaves a little room over that.
        EXPECT_LT(arena_footprint(&arena), good.size() * 1040);
    }
}

// [SECTION] Out of memory
namespace {

// Refuses every block while it lives, so that each decoder meets an arena
// that cannot grow.
struct RefuseBlocks
{
    // Member initialisers run before the constructor body, so this saves the real allocator before
    // it is replaced. The destructor puts it back even when an assertion leaves the test early.
    OA_BlockAllocator saved = gBlockAllocator;
    RefuseBlocks()
    {
        gBlockAllocator.allocate = [](u64, u32) -> PlatformMemoryBlock* { return nullptr; };
    }
    ~RefuseBlocks() { gBlockAllocator = saved; }
};

} // namespace

TEST(OutOfMemory, DecodersFailCleanly)
{
    Bytes data = make_text(50000, 41);
    Bytes member = make_gzip(data);
    Bytes raw = zlib_compress(data, 6);
    Bytes out(data.size());
    RefuseBlocks refuse;

    OA_MemoryArena empty = {};
    OA_Buffer result = gzip_decompress(&empty, OA_Buffer{member.size(), member.data()});
    EXPECT_EQ(result.size, 0u);
    EXPECT_EQ(result.data, nullptr);
    // The arena started without a block and must still have none, with no temporary region left
    // open by the failed attempt.
    EXPECT_EQ(empty.currentBlock, nullptr);
    EXPECT_EQ(empty.tempCount, 0u);

    // Dynamic blocks need their table scratch; fixed and stored ones do not.
    OA_Stream stream = {};
    stream.contents = OA_Buffer{raw.size(), raw.data()};
    OA_Buffer dest = {out.size(), out.data()};
    EXPECT_EQ(deflate_decompress(&empty, &stream, &dest), 0u);
    EXPECT_EQ(dest.size, 0u);
    EXPECT_EQ(empty.tempCount, 0u);

    Bytes fixed = zlib_compress(data, 6, Z_FIXED);
    OA_Stream fixedStream = {};
    fixedStream.contents = OA_Buffer{fixed.size(), fixed.data()};
    OA_Buffer fixedDest = {out.size(), out.data()};
    // Success with every block refused shows that the fixed tables do not come from the arena or
    // its allocator.
    EXPECT_EQ(deflate_decompress(&empty, &fixedStream, &fixedDest), 1u);
    EXPECT_EQ(fixedDest.size, data.size());
}
