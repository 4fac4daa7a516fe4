// orvik_inflate.cpp: the DEFLATE decoder and the zlib and gzip wrappers.
//
// [SECTION] Tables
// [SECTION] Huffman tables
// [SECTION] Bit reader
// [SECTION] Decode tables
// [SECTION] Blocks
// [SECTION] deflate_decompress
// [SECTION] zlib header
// [SECTION] gzip members
#include <string.h>

#include <mutex>

#include "orvik_log.h"
#include "orvik_memory.h"
#include "orvik_stream.h"

// [SECTION] Tables
static constexpr u16 gDeflateLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static constexpr u8 gDeflateLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static constexpr u16 gDeflateDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                 33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static constexpr u8 gDeflateDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3,  3,  4,  4,  5,  5,  6,
                                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
static const u8 deflateCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

#define DEFLATE_LITERAL_COUNT 288u
#define DEFLATE_DISTANCE_COUNT 32u
#define DEFLATE_CODE_LENGTH_COUNT 19u
#define DEFLATE_MAX_LENGTHS (DEFLATE_LITERAL_COUNT + DEFLATE_DISTANCE_COUNT)

static DeflateHuffmanEntry gDeflateLiterals[512];
static DeflateHuffmanEntry gDeflateDistances[32];
DeflateHuffman gDeflateHuffman[2];
static std::once_flag gDeflateFixedOnce;

// [SECTION] Huffman tables
struct DeflateReverseBytes
{
    u8 values[256];
    constexpr DeflateReverseBytes() : values()
    {
        for (u32 i = 0; i < 256; ++i)
        {
            u32 r = 0;
            for (u32 bit = 0; bit < 8; ++bit) r |= ((i >> bit) & 1u) << (7 - bit);
            values[i] = (u8)r;
        }
    }
};
static constexpr DeflateReverseBytes gDeflateReverseBytes;

static inline u32 deflate_reverse_code(u32 code, u32 length)
{
    u32 reversed = ((u32)gDeflateReverseBytes.values[code & 0xFF] << 8) | gDeflateReverseBytes.values[(code >> 8) & 0xFF];
    return reversed >> (16 - length);
}

// Fills the table; `cleared` tells whether the entries are already zero.
// A code that fits its lengths (no slot claimed twice) is laid out by
// doubling: the table for lengths up to L repeats with period 2^L, so it is
// copied up before the codes of length L + 1 are placed. Other codes are
// placed slot by slot, later codes overwriting earlier ones.
static u32 deflate_fill_huffman(u32 maxBits, DeflateHuffmanEntry* entries, u32 lengthCount, u32* lengths, bool cleared)
{
    if (!lengthCount) return 1;
    u32 lengthCounts[DEFLATE_MAX_CODE_BITS + 1] = {};
    for (u32 i = 0; i < lengthCount; ++i)
    {
        if (lengths[i] > DEFLATE_MAX_CODE_BITS) return 0;
        // A length beyond the lookup width would index past the entries.
        if (lengths[i] > maxBits) return 0;
        lengthCounts[lengths[i]]++;
    }
    lengthCounts[0] = 0;
    u32 nextCode[DEFLATE_MAX_CODE_BITS + 1] = {};
    u32 code = 0;
    s64 left = 1;
    for (u32 bits = 1; bits <= DEFLATE_MAX_CODE_BITS; ++bits)
    {
        code = (code + lengthCounts[bits - 1]) << 1;
        nextCode[bits] = code;
        left = left * 2 - lengthCounts[bits];
        if (left < 0) left = -(OA_IMM_S64(1) << 40); // stays negative: over-full
    }

    if (left >= 0 && lengthCount <= DEFLATE_MAX_LENGTHS)
    {
        u16 sorted[DEFLATE_MAX_LENGTHS];
        u32 offsets[DEFLATE_MAX_CODE_BITS + 2] = {};
        for (u32 bits = 1; bits <= DEFLATE_MAX_CODE_BITS; ++bits) offsets[bits + 1] = offsets[bits] + lengthCounts[bits];
        for (u32 symbol = 0; symbol < lengthCount; ++symbol)
            if (lengths[symbol]) sorted[offsets[lengths[symbol]]++] = (u16)symbol;
        entries[0] = DeflateHuffmanEntry{0, 0};
        u32 size = 1, at = 0;
        for (u32 bits = 1; bits <= maxBits; ++bits)
        {
            memcpy(entries + size, entries, size * sizeof(DeflateHuffmanEntry));
            size *= 2;
            for (u32 n = 0; n < lengthCounts[bits]; ++n)
            {
                u32 symbol = sorted[at++];
                entries[deflate_reverse_code(nextCode[bits]++, bits)] = DeflateHuffmanEntry{(u16)symbol, (u16)bits};
            }
        }
        return 1;
    }

    if (!cleared) memset(entries, 0, sizeof(DeflateHuffmanEntry) << maxBits);
    for (u32 symbol = 0; symbol < lengthCount; ++symbol)
    {
        u32 length = lengths[symbol];
        if (!length) continue;
        if (symbol > U16_MAX) return 0;
        u32 reversed = deflate_reverse_code(nextCode[length]++ & ((1u << length) - 1), length);
        DeflateHuffmanEntry entry = {(u16)symbol, (u16)length};
        for (u32 slot = reversed; slot < (1u << maxBits); slot += 1u << length) entries[slot] = entry;
    }
    return 1;
}

u32 calculate_huffman_table(u32 maxBits, DeflateHuffmanEntry* entries, u32 lengthCount, u32* lengths)
{
    return deflate_fill_huffman(maxBits, entries, lengthCount, lengths, true);
}

DeflateHuffman build_huffman_table(OA_MemoryArena* arena, u32 maxBits, u32 lengthCount, u32* lengths)
{
    DeflateHuffman result = {};
    if (maxBits > DEFLATE_MAX_LOOKUP_BITS) return result;
    OA_TemporaryMemory temp = begin_temporary_memory(arena);
    DeflateHuffmanEntry* entries = allocate_array_(arena, DeflateHuffmanEntry, 1u << maxBits, default_alloc_info());
    if (!entries || !calculate_huffman_table(maxBits, entries, lengthCount, lengths))
    {
        end_temporary_memory(temp);
        return result;
    }
    // The entries stay: the scope is left without giving its memory back.
    if (arena->tempCount) arena->tempCount--;
    result.maxBits = maxBits;
    result.count = 1u << maxBits;
    result.entries = entries;
    return result;
}

// [SECTION] Bit reader
// The stream's state held in locals while a block is decoded. Whole words
// are loaded while the current chunk has 8 bytes left; the bits above
// `count` then hold the chunk's next bytes, which later loads put back in
// the same places, so they never disturb a lookup.
struct InflateBits
{
    u64 buffer;
    u32 count;
    const u8* in;
    u64 inSize;
    OA_Stream* stream;
};

static inline void bits_load(InflateBits* bits)
{
    OA_Stream* stream = bits->stream;
    bits->buffer = stream->bitBuffer;
    bits->count = stream->bitBufferCount;
    bits->in = stream->contents.data;
    bits->inSize = stream->contents.size;
}

static inline void bits_store(InflateBits* bits)
{
    OA_Stream* stream = bits->stream;
    stream->bitBuffer = bits->count < 64 ? bits->buffer & ((OA_IMM_U64(1) << bits->count) - 1) : bits->buffer;
    stream->bitBufferCount = bits->count;
    stream->contents.data = (u8*)bits->in;
    stream->contents.size = bits->inSize;
}

static void bits_refill_slow(InflateBits* bits)
{
    while (bits->count <= 56)
    {
        if (!bits->inSize)
        {
            OA_Stream* stream = bits->stream;
            if (!stream->firstChunk) break;
            bits_store(bits);
            // The next chunk's bytes are not the ones above `count`.
            bits->buffer = stream->bitBuffer;
            stream_next_chunk(stream);
            bits->in = stream->contents.data;
            bits->inSize = stream->contents.size;
            if (!bits->inSize) break;
        }
        bits->buffer |= (u64)*bits->in++ << bits->count;
        bits->inSize--;
        bits->count += 8;
    }
}

// Afterwards at least 56 bits are buffered unless the data ran out: enough
// for a length code, its extra bits, a distance code and its extra bits.
static inline void bits_refill(InflateBits* bits)
{
    if (bits->count > 56) return;
    if (bits->inSize >= 8)
    {
        u64 word;
        memcpy(&word, bits->in, 8);
        bits->buffer |= word << bits->count;
        u32 taken = (63 - bits->count) >> 3;
        bits->in += taken;
        bits->inSize -= taken;
        bits->count += taken * 8;
        return;
    }
    bits_refill_slow(bits);
}

static inline u32 bits_peek(InflateBits* bits, u32 count)
{
    return (u32)(bits->buffer & ((OA_IMM_U64(1) << count) - 1));
}

// False (and the stream's underflow set) when fewer bits exist.
static inline bool bits_consume(InflateBits* bits, u32 count)
{
    if (bits->count < count)
    {
        bits->stream->underflow = 1;
        return false;
    }
    bits->buffer >>= count;
    bits->count -= count;
    return true;
}

static inline bool bits_get(InflateBits* bits, u32 count, u32* value)
{
    bits_refill(bits);
    *value = bits_peek(bits, count);
    return bits_consume(bits, count);
}

// The symbol of the next code; false for a slot no code reaches (an
// incomplete code is corrupt data) or for bits beyond the end.
static inline bool bits_decode(InflateBits* bits, const DeflateHuffmanEntry* entries, u32 mask, u32* symbol)
{
    DeflateHuffmanEntry entry = entries[bits->buffer & mask];
    if (!entry.bitsUsed)
    {
        streamf(bits->stream->errors, "Huffman entry without any bits!");
        return false;
    }
    *symbol = entry.symbol;
    return bits_consume(bits, entry.bitsUsed);
}

// [SECTION] Decode tables
// Blocks decode through two-level tables of 32-bit entries. The first
// INFLATE_LITERAL_BITS (distances: INFLATE_DISTANCE_BITS) bits of a code
// index the main table; the main slot of a longer code points at a subtable
// indexed by the bits that follow. An entry carries what its symbol stands
// for, so one lookup gives a literal, or a length or distance base with the
// count of its extra bits:
//   bits 0-7    bits the code and its extra bits take
//   bits 8-11   the code's own length (a subtable pointer: its index bits)
//   bits 12-15  InflateEntry_* flags
//   bits 16-31  the literal, the base, the subtable's first slot, or the
//               symbol of a special entry
// A slot that no code reaches holds INFLATE_ENTRY_UNREACHED. The tables
// decode exactly as the full-width slot tables do for every code that does
// not over-fill its lengths; an over-full code keeps the slot tables.
#define INFLATE_LITERAL_BITS 11u
#define INFLATE_DISTANCE_BITS 8u
// At most one subtable per symbol longer than the main bits, each of at most
// 2^(15 - main bits) slots.
#define INFLATE_LITERAL_TABLE_SIZE \
    ((1u << INFLATE_LITERAL_BITS) + DEFLATE_LITERAL_COUNT * (1u << (15 - INFLATE_LITERAL_BITS)))
#define INFLATE_DISTANCE_TABLE_SIZE \
    ((1u << INFLATE_DISTANCE_BITS) + DEFLATE_DISTANCE_COUNT * (1u << (15 - INFLATE_DISTANCE_BITS)))

enum InflateEntryFlag : u32
{
    InflateEntry_Literal = 0x8000,
    InflateEntry_Subtable = 0x4000,
    // The end of the block, a symbol outside the alphabet, or no code at all.
    InflateEntry_Special = 0x2000,
};
#define INFLATE_ENTRY_UNREACHED ((0xFFFFu << 16) | InflateEntry_Special)

// Each symbol's entry without its code length.
struct InflateEntryTemplates
{
    u32 literals[DEFLATE_LITERAL_COUNT];
    u32 distances[DEFLATE_DISTANCE_COUNT];
    constexpr InflateEntryTemplates() : literals(), distances()
    {
        for (u32 s = 0; s < DEFLATE_LITERAL_COUNT; ++s)
        {
            if (s < 256) literals[s] = (s << 16) | InflateEntry_Literal;
            else if (s == 256 || s >= 286) literals[s] = (s << 16) | InflateEntry_Special;
            else literals[s] = ((u32)gDeflateLengthBase[s - 257] << 16) | gDeflateLengthExtra[s - 257];
        }
        for (u32 s = 0; s < DEFLATE_DISTANCE_COUNT; ++s)
        {
            if (s < 30) distances[s] = ((u32)gDeflateDistanceBase[s] << 16) | gDeflateDistanceExtra[s];
            else distances[s] = (s << 16) | InflateEntry_Special;
        }
    }
};
static constexpr InflateEntryTemplates gInflateTemplates;

static u32 gInflateFixedLiterals[1u << INFLATE_LITERAL_BITS];
static u32 gInflateFixedDistances[1u << INFLATE_DISTANCE_BITS];
static bool gInflateFixedReady;

// Fills `table` (1 << tableBits main slots and room for the subtables) from
// code lengths of at most 15. False when the lengths over-fill the code.
static bool inflate_build_table(u32* table, u32 tableBits, const u32* templates, u32 lengthCount, const u32* lengths)
{
    u32 lengthCounts[DEFLATE_MAX_CODE_BITS + 1] = {};
    for (u32 i = 0; i < lengthCount; ++i)
    {
        if (lengths[i] > DEFLATE_MAX_CODE_BITS) return false;
        lengthCounts[lengths[i]]++;
    }
    lengthCounts[0] = 0;
    u32 nextCode[DEFLATE_MAX_CODE_BITS + 1] = {};
    u32 offsets[DEFLATE_MAX_CODE_BITS + 2] = {};
    u32 code = 0, maxBits = 0;
    s32 left = 1;
    for (u32 bits = 1; bits <= DEFLATE_MAX_CODE_BITS; ++bits)
    {
        code = (code + lengthCounts[bits - 1]) << 1;
        nextCode[bits] = code;
        left = left * 2 - (s32)lengthCounts[bits];
        if (left < 0) return false;
        if (lengthCounts[bits]) maxBits = bits;
        offsets[bits + 1] = offsets[bits] + lengthCounts[bits];
    }
    u16 sorted[DEFLATE_MAX_LENGTHS];
    u32 total = offsets[DEFLATE_MAX_CODE_BITS + 1];
    for (u32 symbol = 0; symbol < lengthCount; ++symbol)
        if (lengths[symbol]) sorted[offsets[lengths[symbol]]++] = (u16)symbol;

    // Codes that fit the main table, laid out by doubling as the slot tables are.
    table[0] = INFLATE_ENTRY_UNREACHED;
    u32 size = 1, at = 0;
    u32 mainBits = OA_MIN(maxBits, tableBits);
    for (u32 bits = 1; bits <= mainBits; ++bits)
    {
        memcpy(table + size, table, size * sizeof(u32));
        size *= 2;
        for (u32 n = 0; n < lengthCounts[bits]; ++n)
        {
            u32 symbol = sorted[at++];
            table[deflate_reverse_code(nextCode[bits]++, bits)] = templates[symbol] + bits * 0x101u;
        }
    }
    for (; size < (1u << tableBits); size *= 2) memcpy(table + size, table, size * sizeof(u32));

    // Longer codes in canonical order: those that share their first
    // tableBits bits follow one another and share one subtable, as wide as
    // the last (longest) of them needs.
    u16 codes[DEFLATE_MAX_LENGTHS];
    for (u32 i = at; i < total; ++i) codes[i] = (u16)nextCode[lengths[sorted[i]]]++;
    u32 free = 1u << tableBits;
    while (at < total)
    {
        u32 prefix = (u32)codes[at] >> (lengths[sorted[at]] - tableBits);
        u32 groupEnd = at + 1;
        while (groupEnd < total && ((u32)codes[groupEnd] >> (lengths[sorted[groupEnd]] - tableBits)) == prefix)
            groupEnd++;
        u32 subBits = lengths[sorted[groupEnd - 1]] - tableBits;
        u32 subSize = 1u << subBits;
        for (u32 slot = 0; slot < subSize; ++slot) table[free + slot] = INFLATE_ENTRY_UNREACHED;
        for (; at < groupEnd; ++at)
        {
            u32 symbol = sorted[at];
            u32 length = lengths[symbol];
            u32 entry = templates[symbol] + length * 0x101u;
            for (u32 slot = deflate_reverse_code(codes[at], length) >> tableBits; slot < subSize;
                 slot += 1u << (length - tableBits))
                table[free + slot] = entry;
        }
        table[deflate_reverse_code(prefix, tableBits)] = (free << 16) | InflateEntry_Subtable | (subBits << 8);
        free += subSize;
    }
    return true;
}

static inline u32 inflate_lookup(const u32* table, u32 tableBits, u64 buffer)
{
    u32 entry = table[buffer & ((1u << tableBits) - 1)];
    if (entry & InflateEntry_Subtable)
        entry = table[(entry >> 16) + ((u32)(buffer >> tableBits) & ((1u << ((entry >> 8) & 0xF)) - 1))];
    return entry;
}

// A length or distance: the base plus the extra bits, read from the bits as
// they stood before the entry's code.
static inline u32 inflate_entry_value(u32 entry, u64 buffer)
{
    return (entry >> 16) + (u32)((buffer & ((OA_IMM_U64(1) << (entry & 0xFF)) - 1)) >> ((entry >> 8) & 0xF));
}

static void deflate_build_fixed_tables()
{
    u32 lengths[DEFLATE_LITERAL_COUNT];
    for (u32 i = 0; i < DEFLATE_LITERAL_COUNT; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    if (calculate_huffman_table(9, gDeflateLiterals, DEFLATE_LITERAL_COUNT, lengths))
        gDeflateHuffman[0] = DeflateHuffman{9, 512, gDeflateLiterals};
    for (u32 i = 0; i < DEFLATE_DISTANCE_COUNT; ++i) lengths[i] = 5;
    if (calculate_huffman_table(5, gDeflateDistances, DEFLATE_DISTANCE_COUNT, lengths))
        gDeflateHuffman[1] = DeflateHuffman{5, 32, gDeflateDistances};
    u32 literalLengths[DEFLATE_LITERAL_COUNT];
    for (u32 i = 0; i < DEFLATE_LITERAL_COUNT; ++i) literalLengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    gInflateFixedReady = inflate_build_table(gInflateFixedLiterals, INFLATE_LITERAL_BITS, gInflateTemplates.literals,
                                             DEFLATE_LITERAL_COUNT, literalLengths) &&
                         inflate_build_table(gInflateFixedDistances, INFLATE_DISTANCE_BITS,
                                             gInflateTemplates.distances, DEFLATE_DISTANCE_COUNT, lengths);
}

// [SECTION] Blocks
struct InflateOutput
{
    u8* start;
    u8* at;
    u8* end;
};

enum InflateResult : u32
{
    InflateResult_Failed = 0,
    InflateResult_BlockDone = 1,
    InflateResult_Full = 2,
};

static void inflate_report_clamp(OA_Stream* stream)
{
    streamf(stream->errors, "Had to clamp output data, passed in destination buffer too small");
}

// The exact copier, for the checked steps: they run close to the output's
// end, where nothing may be written past the match (bytes past the output's
// end stay as the caller left them). Copies forwards, repeating the pattern
// when the distance is shorter than the length.
__attribute__((always_inline)) static inline void inflate_copy_match(u8* at, u32 distance, u32 length)
{
    const u8* from = at - distance;
    if (distance == 1)
    {
        memset(at, at[-1], length);
        return;
    }
    if (distance < 8)
    {
        if (length < 16)
        {
            for (u32 i = 0; i < length; ++i) at[i] = from[i];
            return;
        }
        // A short period repeats at any multiple of it too: once `head`
        // bytes are written, the copy goes on from the same source at a
        // distance of 8 or more.
        u32 wide = distance * ((8 + distance - 1) / distance);
        u32 head = wide - distance;
        for (u32 i = 0; i < head; ++i) at[i] = from[i];
        at += head;
        length -= head;
        distance = wide;
    }
    if (length >= 8)
    {
        u32 done = 0;
        if (distance >= 16)
        {
            for (; done + 16 <= length; done += 16)
            {
                u64 words[2];
                memcpy(words, from + done, 16);
                memcpy(at + done, words, 16);
            }
        }
        for (; done + 8 <= length; done += 8)
        {
            u64 word;
            memcpy(&word, from + done, 8);
            memcpy(at + done, &word, 8);
        }
        if (done < length)
        {
            // The last eight bytes again, ending at the match's end; their
            // sources are all written by now.
            u64 word;
            memcpy(&word, from + length - 8, 8);
            memcpy(at + length - 8, &word, 8);
        }
    }
    else if (length >= 4)
    {
        u32 head, tail;
        memcpy(&head, from, 4);
        memcpy(&tail, from + length - 4, 4);
        memcpy(at, &head, 4);
        memcpy(at + length - 4, &tail, 4);
    }
    else
    {
        for (u32 i = 0; i < length; ++i) at[i] = from[i];
    }
}

// The checked tail of every match: a distance that reaches before the
// output's start fails with its message, a length past the room left is cut
// to that room with the clamp message, and the match is copied exactly;
// `*at` moves past it. Returns whether decoding goes on: false for the bad
// distance (`*result` left as it is) and for a full output (`*result` set
// to InflateResult_Full).
__attribute__((always_inline)) static inline bool inflate_match(OA_Stream* stream, const u8* start, const u8* end,
                                                                u8** at, u32 distance, u32 length,
                                                                InflateResult* result)
{
    if (distance > (u64)(*at - start))
    {
        streamf(stream->errors, "Trying to copy data from before the stream started");
        return false;
    }
    u64 room = (u64)(end - *at);
    if (length > room)
    {
        inflate_report_clamp(stream);
        length = (u32)room;
    }
    inflate_copy_match(*at, distance, length);
    *at += length;
    if (*at != end) return true;
    *result = InflateResult_Full;
    return false;
}

// The wide copier, for the fast loop, which keeps the room for it: nearly
// every match goes through here, and copying whole words without a test
// for the exact end is what keeps the loop fast. It may write up to
// INFLATE_WIDE_SLACK bytes past the match, which the bytes that follow
// overwrite. Each word's sources are written before it is read: at a
// distance of 16 or more, 16 bytes at a time; of 8 to 15, 8 at a time;
// shorter periods one period (or a broadcast byte) per store of 8. The
// first 32 bytes (40 for distances under 16) go without a test, which
// covers most matches.
#define INFLATE_WIDE_SLACK 47u
__attribute__((always_inline)) static inline void inflate_copy_16(u8* to, const u8* from)
{
    u64 first, second;
    memcpy(&first, from, 8);
    memcpy(&second, from + 8, 8);
    memcpy(to, &first, 8);
    memcpy(to + 8, &second, 8);
}

__attribute__((always_inline)) static inline void inflate_copy_8(u8* to, const u8* from)
{
    u64 word;
    memcpy(&word, from, 8);
    memcpy(to, &word, 8);
}

__attribute__((always_inline)) static inline void inflate_copy_match_wide(u8* at, u32 distance, u32 length)
{
    const u8* from = at - distance;
    if (distance >= 16)
    {
        inflate_copy_16(at, from);
        inflate_copy_16(at + 16, from + 16);
        for (u32 done = 32; done < length; done += 16) inflate_copy_16(at + done, from + done);
    }
    else if (distance >= 8)
    {
        for (u32 done = 0; done < 40; done += 8) inflate_copy_8(at + done, from + done);
        for (u32 done = 40; done < length; done += 8) inflate_copy_8(at + done, from + done);
    }
    else if (distance == 1)
    {
        u64 word = at[-1] * OA_IMM_U64(0x0101010101010101);
        u32 done = 0;
        do
        {
            memcpy(at + done, &word, 8);
            memcpy(at + done + 8, &word, 8);
            done += 16;
        } while (done < length);
    }
    else
    {
        for (u32 done = 0; done < length; done += distance) inflate_copy_8(at + done, from + done);
    }
}

// Room the fast loop keeps before the output's end: the longest match and
// what its word copy may write past it.
#define INFLATE_FAST_ROOM (258u + INFLATE_WIDE_SLACK)
// Input the fast loop keeps before the chunk's end: one whole-word load.
#define INFLATE_FAST_INPUT 8u

__attribute__((always_inline)) static inline InflateResult inflate_huffman_block_body(InflateBits* bits,
                                                                                    InflateOutput* output,
                                                                                    const u32* literalTable,
                                                                                    const u32* distanceTable)
{
    u8* at = output->at;
    u8* start = output->start;
    u8* end = output->end;
    OA_Stream* stream = bits->stream;
    InflateResult result = InflateResult_Failed;

    for (;;)
    {
        // Fast loop on locals that nothing else can reach (the output bytes
        // could alias anything whose address is taken). A whole-word load
        // makes all 64 bits of the buffer the stream's next bits and at
        // least 56 of them counted: enough for a literal/length code, a
        // distance code and their extra bits (at most 48), or four literals
        // of which the last three come from the main table (at most
        // 15 + 3 * 11). The 16 bits left then hold the next code, which is
        // looked up before the match is copied and before the next load.
        // Each load needs a word of input and each pass the room for a
        // match's word copy, tested once before the pass. Anything unusual
        // (the block's end, a fault) is left to the checked step below,
        // which reports it.
        {
            u64 buffer = bits->buffer;
            u32 count = bits->count;
            const u8* in = bits->in;
            const u8* inEnd = bits->in + bits->inSize;
#define INFLATE_FAST_ROOM_LEFT() ((u64)(inEnd - in) >= INFLATE_FAST_INPUT && (u64)(end - at) >= INFLATE_FAST_ROOM)
#define INFLATE_FAST_LOAD()                                                                                          \
    do                                                                                                               \
    {                                                                                                                \
        u64 word;                                                                                                    \
        memcpy(&word, in, 8);                                                                                        \
        buffer |= word << count;                                                                                     \
        in += (63 - count) >> 3;                                                                                     \
        count |= 56;                                                                                                 \
    } while (0)
#define INFLATE_FAST_LITERAL()                                                                                       \
    do                                                                                                               \
    {                                                                                                                \
        buffer >>= entry & 63, count -= entry & 63;                                                                  \
        *at++ = (u8)(entry >> 16);                                                                                   \
        entry = literalTable[buffer & ((1u << INFLATE_LITERAL_BITS) - 1)];                                           \
    } while (0)
            if (INFLATE_FAST_ROOM_LEFT())
            {
                INFLATE_FAST_LOAD();
                u32 entry = inflate_lookup(literalTable, INFLATE_LITERAL_BITS, buffer);
                for (;;)
                {
                    if (entry & InflateEntry_Literal)
                    {
                        INFLATE_FAST_LITERAL();
                        if (entry & InflateEntry_Literal)
                        {
                            INFLATE_FAST_LITERAL();
                            if (entry & InflateEntry_Literal)
                            {
                                INFLATE_FAST_LITERAL();
                                if (entry & InflateEntry_Literal) INFLATE_FAST_LITERAL();
                            }
                        }
                        if (entry & InflateEntry_Subtable)
                            entry = literalTable[(entry >> 16) + ((u32)(buffer >> INFLATE_LITERAL_BITS) &
                                                                  ((1u << ((entry >> 8) & 0xF)) - 1))];
                    }
                    else
                    {
                        if (entry & InflateEntry_Special) break;
                        u32 length = inflate_entry_value(entry, buffer);
                        u64 next = buffer >> (entry & 63);
                        u32 left = count - (entry & 63);
                        u32 distanceEntry = inflate_lookup(distanceTable, INFLATE_DISTANCE_BITS, next);
                        if (distanceEntry & InflateEntry_Special) break;
                        u32 distance = inflate_entry_value(distanceEntry, next);
                        // A bad distance is left to the checked step,
                        // which reports it.
                        if (distance > (u64)(at - start)) break;
                        buffer = next >> (distanceEntry & 63);
                        count = left - (distanceEntry & 63);
                        entry = inflate_lookup(literalTable, INFLATE_LITERAL_BITS, buffer);
                        inflate_copy_match_wide(at, distance, length);
                        at += length;
                    }
                    if (!INFLATE_FAST_ROOM_LEFT()) break;
                    INFLATE_FAST_LOAD();
                }
            }
#undef INFLATE_FAST_ROOM_LEFT
#undef INFLATE_FAST_LOAD
#undef INFLATE_FAST_LITERAL
            bits->buffer = buffer;
            bits->count = count;
            bits->in = in;
            bits->inSize = (u64)(inEnd - in);
        }

        // One symbol with every check.
        bits_refill(bits);
        u32 entry = inflate_lookup(literalTable, INFLATE_LITERAL_BITS, bits->buffer);
        if (entry == INFLATE_ENTRY_UNREACHED)
        {
            streamf(stream->errors, "Huffman entry without any bits!");
            break;
        }
        u32 codeLength = (entry >> 8) & 0xF;
        if (!bits_consume(bits, codeLength)) break;
        if (entry & InflateEntry_Literal)
        {
            *at++ = (u8)(entry >> 16);
            if (at == end)
            {
                result = InflateResult_Full;
                break;
            }
            continue;
        }
        if (entry & InflateEntry_Special)
        {
            u32 symbol = entry >> 16;
            if (symbol == 256) result = InflateResult_BlockDone;
            else streamf(stream->errors, "Invalid decoded literal/length value: %u", symbol);
            break;
        }
        u32 extra = (entry & 0xFF) - codeLength;
        u32 length = (entry >> 16) + bits_peek(bits, extra);
        if (!bits_consume(bits, extra)) break;

        entry = inflate_lookup(distanceTable, INFLATE_DISTANCE_BITS, bits->buffer);
        if (entry == INFLATE_ENTRY_UNREACHED)
        {
            streamf(stream->errors, "Huffman entry without any bits!");
            break;
        }
        codeLength = (entry >> 8) & 0xF;
        if (!bits_consume(bits, codeLength) || (entry & InflateEntry_Special)) break;
        extra = (entry & 0xFF) - codeLength;
        u32 distance = (entry >> 16) + bits_peek(bits, extra);
        if (!bits_consume(bits, extra)) break;

        if (!inflate_match(stream, start, end, &at, distance, length, &result)) break;
    }
    output->at = at;
    return result;
}

// The block decoder compiled twice: for any x86-64, and with the bit
// manipulation instructions (shifts by a register without the count
// register, masks of the low bits in one instruction) where the processor
// has them. Both decode alike.
static InflateResult inflate_huffman_block_plain(InflateBits* bits, InflateOutput* output, const u32* literalTable,
                                                 const u32* distanceTable)
{
    return inflate_huffman_block_body(bits, output, literalTable, distanceTable);
}

#if defined(__x86_64__)
__attribute__((target("bmi2"))) static InflateResult inflate_huffman_block_bmi2(InflateBits* bits,
                                                                                InflateOutput* output,
                                                                                const u32* literalTable,
                                                                                const u32* distanceTable)
{
    return inflate_huffman_block_body(bits, output, literalTable, distanceTable);
}
#endif

static InflateResult inflate_huffman_block(InflateBits* bits, InflateOutput* output, const u32* literalTable,
                                           const u32* distanceTable)
{
#if defined(__x86_64__)
    static const bool bmi2 = __builtin_cpu_supports("bmi2");
    if (bmi2) return inflate_huffman_block_bmi2(bits, output, literalTable, distanceTable);
#endif
    return inflate_huffman_block_plain(bits, output, literalTable, distanceTable);
}

// The same block through full-width slot tables, one checked symbol at a
// time: only codes that over-fill their lengths come here.
static InflateResult inflate_slot_block(InflateBits* bits, InflateOutput* output, const DeflateHuffman* literals,
                                        const DeflateHuffman* distances)
{
    const DeflateHuffmanEntry* literalEntries = literals->entries;
    const DeflateHuffmanEntry* distanceEntries = distances->entries;
    u32 literalMask = literals->count - 1;
    u32 distanceMask = distances->count - 1;
    u8* at = output->at;
    u8* start = output->start;
    u8* end = output->end;
    OA_Stream* stream = bits->stream;
    InflateResult result = InflateResult_Failed;

    for (;;)
    {
        bits_refill(bits);
        u32 symbol;
        if (!bits_decode(bits, literalEntries, literalMask, &symbol)) break;
        if (symbol < 256)
        {
            *at++ = (u8)symbol;
            if (at == end)
            {
                result = InflateResult_Full;
                break;
            }
            continue;
        }
        if (symbol == 256)
        {
            result = InflateResult_BlockDone;
            break;
        }
        u32 lengthIndex = symbol - 257;
        if (lengthIndex >= 29)
        {
            streamf(stream->errors, "Invalid decoded literal/length value: %u", symbol);
            break;
        }
        u32 extra = gDeflateLengthExtra[lengthIndex];
        u32 length = gDeflateLengthBase[lengthIndex] + bits_peek(bits, extra);
        if (!bits_consume(bits, extra)) break;

        u32 distanceSymbol;
        if (!bits_decode(bits, distanceEntries, distanceMask, &distanceSymbol)) break;
        if (distanceSymbol >= 30) break;
        extra = gDeflateDistanceExtra[distanceSymbol];
        u32 distance = gDeflateDistanceBase[distanceSymbol] + bits_peek(bits, extra);
        if (!bits_consume(bits, extra)) break;

        if (!inflate_match(stream, start, end, &at, distance, length, &result)) break;
    }
    output->at = at;
    return result;
}

static InflateResult inflate_stored_block(InflateBits* bits, InflateOutput* output)
{
    OA_Stream* stream = bits->stream;
    bits_consume(bits, bits->count % 8);
    u32 header;
    if (!bits_get(bits, 32, &header)) return InflateResult_Failed;
    u32 length = header & 0xFFFF;
    u32 inverse = header >> 16;
    if (length != (~inverse & 0xFFFF))
    {
        streamf(stream->errors, "Literal block length did not match its inverse, %04X != ~%04X [%04X]", length,
                inverse, ~inverse & 0xFFFF);
        return InflateResult_Failed;
    }
    u64 room = (u64)(output->end - output->at);
    bool clamped = false;
    if (length > room)
    {
        inflate_report_clamp(stream);
        length = (u32)room;
        clamped = true;
    }
    // Whole bytes already in the bit buffer come first.
    while (length && bits->count >= 8)
    {
        *output->at++ = (u8)bits->buffer;
        bits->buffer >>= 8;
        bits->count -= 8;
        length--;
    }
    if (length)
    {
        // The bit buffer is empty: what lies above it would be stale now.
        bits->buffer = 0;
        bits->count = 0;
        bits_store(bits);
        while (length)
        {
            OA_Buffer piece = consume_bytes(stream, length);
            if (!piece.size) return InflateResult_Failed;
            memcpy(output->at, piece.data, piece.size);
            output->at += piece.size;
            length -= (u32)piece.size;
        }
        bits_load(bits);
    }
    if (clamped || output->at == output->end) return InflateResult_Full;
    return InflateResult_BlockDone;
}

// Scratch for the tables of dynamic blocks, taken once per call and reused
// by every block, so that no block's tables outlive it.
struct InflateScratch
{
    u32 literals[INFLATE_LITERAL_TABLE_SIZE];
    u32 distances[INFLATE_DISTANCE_TABLE_SIZE];
    DeflateHuffmanEntry codeLengths[1u << 7];
};

// Full-width slot tables for codes that over-fill their lengths; taken only
// when such a block comes.
struct InflateSlotScratch
{
    DeflateHuffmanEntry literals[1u << DEFLATE_MAX_CODE_BITS];
    DeflateHuffmanEntry distances[1u << DEFLATE_MAX_CODE_BITS];
};

static u32 inflate_max_length(const u32* lengths, u32 count)
{
    u32 result = 0;
    for (u32 i = 0; i < count; ++i) result = OA_MAX(result, lengths[i]);
    return result;
}

static bool inflate_fill_table(DeflateHuffmanEntry* entries, u32 lengthCount, u32* lengths, DeflateHuffman* table)
{
    u32 maxBits = inflate_max_length(lengths, lengthCount);
    if (!deflate_fill_huffman(maxBits, entries, lengthCount, lengths, false)) return false;
    *table = DeflateHuffman{maxBits, 1u << maxBits, entries};
    return true;
}

static InflateResult inflate_dynamic_block(OA_MemoryArena* arena, InflateBits* bits, InflateOutput* output,
                                           InflateScratch* scratch, InflateSlotScratch** slotScratch)
{
    OA_Stream* stream = bits->stream;
    u32 literalCount, distanceCount, codeLengthCount;
    if (!bits_get(bits, 5, &literalCount) || !bits_get(bits, 5, &distanceCount) ||
        !bits_get(bits, 4, &codeLengthCount))
        return InflateResult_Failed;
    literalCount += 257;
    distanceCount += 1;
    codeLengthCount += 4;

    u32 codeLengthLengths[DEFLATE_CODE_LENGTH_COUNT] = {};
    for (u32 i = 0; i < codeLengthCount; ++i)
    {
        u32 length;
        if (!bits_get(bits, 3, &length)) return InflateResult_Failed;
        codeLengthLengths[deflateCodeLengthOrder[i]] = length;
    }
    DeflateHuffman codeLengthTable;
    if (!inflate_fill_table(scratch->codeLengths, DEFLATE_CODE_LENGTH_COUNT, codeLengthLengths, &codeLengthTable))
        return InflateResult_Failed;

    u32 lengths[DEFLATE_MAX_LENGTHS] = {};
    u32 total = literalCount + distanceCount;
    u32 mask = codeLengthTable.count - 1;
    for (u32 i = 0; i < total;)
    {
        bits_refill(bits);
        u32 symbol;
        if (!bits_decode(bits, codeLengthTable.entries, mask, &symbol)) return InflateResult_Failed;
        if (symbol < 16)
        {
            lengths[i++] = symbol;
            continue;
        }
        u32 repeat = 0, value = 0, extra;
        if (symbol == 16)
        {
            if (!bits_get(bits, 2, &extra)) return InflateResult_Failed;
            repeat = 3 + extra;
            if (i == 0) streamf(stream->errors, "Huffman table builder missed repeatable length");
            else value = lengths[i - 1];
        }
        else if (symbol == 17)
        {
            if (!bits_get(bits, 3, &extra)) return InflateResult_Failed;
            repeat = 3 + extra;
        }
        else
        {
            if (!bits_get(bits, 7, &extra)) return InflateResult_Failed;
            repeat = 11 + extra;
        }
        if (repeat > total - i)
        {
            streamf(stream->errors, "Huffman table builder had to clip the repeat count!");
            repeat = total - i;
        }
        while (repeat--) lengths[i++] = value;
    }

    if (inflate_build_table(scratch->literals, INFLATE_LITERAL_BITS, gInflateTemplates.literals, literalCount,
                            lengths) &&
        inflate_build_table(scratch->distances, INFLATE_DISTANCE_BITS, gInflateTemplates.distances, distanceCount,
                            lengths + literalCount))
        return inflate_huffman_block(bits, output, scratch->literals, scratch->distances);

    if (!*slotScratch) *slotScratch = allocate_struct_(arena, InflateSlotScratch, no_clear_alloc_info());
    if (!*slotScratch) return InflateResult_Failed;
    DeflateHuffman literals, distances;
    if (!inflate_fill_table((*slotScratch)->literals, literalCount, lengths, &literals) ||
        !inflate_fill_table((*slotScratch)->distances, distanceCount, lengths + literalCount, &distances))
        return InflateResult_Failed;
    return inflate_slot_block(bits, output, &literals, &distances);
}

// [SECTION] deflate_decompress
u32 deflate_decompress(OA_MemoryArena* arena, OA_Stream* stream, OA_Buffer* dest)
{
    if (!dest->size)
    {
        streamf(stream->errors, "No memory given to put in the decompressed data");
        return 0;
    }
    InflateOutput output = {dest->data, dest->data, dest->data + dest->size};
    InflateBits bits = {};
    bits.stream = stream;
    bits_load(&bits);
    OA_TemporaryMemory temp = begin_temporary_memory(arena);
    StreamChunk* lastMessage = stream->errors ? stream->errors->lastChunk : nullptr;
    InflateScratch* scratch = nullptr;
    InflateSlotScratch* slotScratch = nullptr;
    InflateResult result = InflateResult_Failed;

    for (;;)
    {
        u32 header;
        if (!bits_get(&bits, 3, &header))
        {
            result = InflateResult_Failed;
            break;
        }
        u32 final = header & 1;
        u32 type = header >> 1;
        if (type == 0)
        {
            result = inflate_stored_block(&bits, &output);
        }
        else if (type == 1)
        {
            std::call_once(gDeflateFixedOnce, deflate_build_fixed_tables);
            if (!gInflateFixedReady) result = InflateResult_Failed;
            else result = inflate_huffman_block(&bits, &output, gInflateFixedLiterals, gInflateFixedDistances);
        }
        else if (type == 2)
        {
            if (!scratch) scratch = allocate_struct_(arena, InflateScratch, no_clear_alloc_info());
            result = scratch ? inflate_dynamic_block(arena, &bits, &output, scratch, &slotScratch) : InflateResult_Failed;
        }
        else
        {
            streamf(stream->errors, "Reserved block type 3 encountered");
            result = InflateResult_Failed;
        }
        if (result != InflateResult_BlockDone || final) break;
    }

    // Messages put in the same arena after the scratch would go with it;
    // then the scratch stays instead (one set of tables at most).
    OA_Stream* errors = stream->errors;
    if (errors && errors->arena == arena && errors->lastChunk != lastMessage)
    {
        if (arena->tempCount) arena->tempCount--;
    }
    else
    {
        end_temporary_memory(temp);
    }
    bits_store(&bits);
    if (result == InflateResult_Failed)
    {
        dest->size = 0;
        return 0;
    }
    dest->size = (u64)(output.at - output.start);
    return 1;
}

// [SECTION] zlib header
u32 zlib_header_is_valid(OA_Stream* stream)
{
    u8 header[2];
    for (u32 i = 0; i < 2; ++i)
    {
        OA_Buffer byte = consume_bytes(stream, 1);
        if (!byte.size) return 0;
        header[i] = byte.data[0];
    }
    u32 method = header[0] & 0x0F;
    u32 presetDictionary = header[1] & 0x20;
    u32 check = (u32)header[0] * 256 + header[1];
    return method == 8 && !presetDictionary && check % 31 == 0;
}

// [SECTION] gzip members
#define GZIP_FLAG_HCRC 0x02u
#define GZIP_FLAG_EXTRA 0x04u
#define GZIP_FLAG_NAME 0x08u
#define GZIP_FLAG_COMMENT 0x10u
#define GZIP_HEADER_SIZE 10u
#define GZIP_TRAILER_SIZE 8u
// DEFLATE cannot expand better than 258 bytes for two bits; anything beyond
// that for the compressed size is a false ISIZE and needs no buffer.
#define DEFLATE_MAX_RATIO 1032u

static u32 gzip_read_u32(const u8* at)
{
    return (u32)at[0] | ((u32)at[1] << 8) | ((u32)at[2] << 16) | ((u32)at[3] << 24);
}

OA_Buffer gzip_decompress(OA_MemoryArena* arena, OA_Buffer member)
{
    OA_Buffer result = {};
    // Shorter than a fixed header and a trailer, nothing can fit.
    if (member.size < GZIP_HEADER_SIZE + GZIP_TRAILER_SIZE) return result;
    const u8* bytes = member.data;
    u64 limit = member.size - GZIP_TRAILER_SIZE;
    u32 flags = bytes[3];
    u64 at = GZIP_HEADER_SIZE;
    if (flags & GZIP_FLAG_EXTRA)
    {
        if (at + 2 > limit) return result;
        u64 extraSize = (u64)bytes[at] | ((u64)bytes[at + 1] << 8);
        at += 2;
        if (extraSize > limit - at) return result;
        at += extraSize;
    }
    for (u32 flag : {GZIP_FLAG_NAME, GZIP_FLAG_COMMENT})
    {
        if (!(flags & flag)) continue;
        while (at < limit && bytes[at]) at++;
        if (at >= limit) return result;
        at++;
    }
    if (flags & GZIP_FLAG_HCRC)
    {
        if (at + 2 > limit) return result;
        u32 stored = (u32)bytes[at] | ((u32)bytes[at + 1] << 8);
        if ((crc32(at, bytes, &gCrc32IeeeSpec) & 0xFFFF) != stored) return result;
        at += 2;
    }
    u32 expectedCrc = gzip_read_u32(bytes + limit);
    u64 capacity = gzip_read_u32(bytes + limit + 4);
    u64 compressedSize = limit - at;
    u64 largestPossible = compressedSize * DEFLATE_MAX_RATIO + 258;
    if (capacity > largestPossible) capacity = largestPossible;
    if (!capacity) return result;

    OA_TemporaryMemory temp = begin_temporary_memory(arena);
    u8* output = (u8*)allocate_size_(arena, capacity, default_alloc_info());
    if (!output)
    {
        end_temporary_memory(temp);
        return result;
    }
    OA_Stream stream = {};
    stream.contents.size = compressedSize;
    stream.contents.data = (u8*)bytes + at;
    OA_Buffer inflated = {capacity, output};
    if (!deflate_decompress(arena, &stream, &inflated) || crc32(inflated.size, output, &gCrc32IeeeSpec) != expectedCrc)
    {
        end_temporary_memory(temp);
        return result;
    }
    if (arena->tempCount) arena->tempCount--;
    return inflated;
}
