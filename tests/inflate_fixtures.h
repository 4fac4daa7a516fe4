// inflate_fixtures.h: sample data, reference compressors and a bit writer
// shared by the stream, DEFLATE and PNG tests and the benchmark.
#pragma once

#include <zlib.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "orvik_types.h"

// Seeded generators fill byte buffers that the same seed reproduces with the same build.
// zlib_compress turns such data into a reference stream, and zlib_inflate_raw unpacks a raw one as
// a cross-check. For streams laid out bit by bit, canonical_codes turns code lengths into code
// values and BitWriter packs them, with finish called last to flush the partial byte.
typedef std::vector<u8> Bytes;

// Words drawn with a skewed distribution: compresses like prose.
inline Bytes make_text(size_t size, u32 seed)
{
    static const char* words[] = {"the",   "speaker", "level",  "of",      "and",     "mute",    "dim",
                                  "a",     "source",  "to",     "reference", "in",    "control", "preset",
                                  "front", "center",  "rear",   "surround", "with",   "is",      "gain",
                                  "shelf", "delay",   "subwoofer", "phase", "crossover", "for", "MIDI"};
    std::mt19937 rng(seed);
    std::geometric_distribution<int> pick(0.18);
    Bytes out;
    out.reserve(size + 16);
    u32 sentence = 0;
    while (out.size() < size)
    {
        // The geometric draw has no upper bound, so the remainder wraps it into the table; early
        // words come up most.
        u32 w = (u32)pick(rng) % (u32)(sizeof(words) / sizeof(words[0]));
        const char* word = words[w];
        out.insert(out.end(), word, word + strlen(word));
        if (++sentence % 13 == 0) out.push_back('.'), out.push_back('\n');
        else out.push_back(' ');
        if (rng() % 61 == 0)
        {
            char number[16];
            int n = snprintf(number, sizeof(number), "%u ", (unsigned)(rng() % 100000));
            out.insert(out.end(), number, number + n);
        }
    }
    // The loop overshoots by part of a word or number; the cut gives the exact size, perhaps
    // mid-word.
    out.resize(size);
    return out;
}

// Structured binary: records with counters, small deltas, runs and noise.
inline Bytes make_binary(size_t size, u32 seed)
{
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size + 64);
    u32 counter = 0;
    while (out.size() < size)
    {
        switch (rng() % 6)
        {
        case 0:
            // The counter moves on after every byte, so from 0 the first five bytes are 0, 0, 0,
            // 0, 12.
            for (u32 i = 0; i < 16; ++i) out.push_back((u8)(counter >> (8 * (i % 4)))), counter += 3;
            break;
        case 1:
            out.insert(out.end(), 1 + rng() % 300, (u8)rng());
            break;
        case 2:
            for (u32 i = 0, n = 1 + rng() % 64; i < n; ++i) out.push_back((u8)rng());
            break;
        case 3:
        {
            u32 period = 2 + rng() % 6, n = 8 + rng() % 200;
            // The period is 2 to 7, so it fits.
            u8 pattern[8];
            for (u32 i = 0; i < period; ++i) pattern[i] = (u8)rng();
            for (u32 i = 0; i < n; ++i) out.push_back(pattern[i % period]);
            break;
        }
        // Two of the six draws land here: a walk with steps of -2 to 2, wrapped to a byte.
        default:
        {
            s32 value = (s32)(rng() % 256);
            for (u32 i = 0; i < 32; ++i) value += (s32)(rng() % 5) - 2, out.push_back((u8)value);
        }
        }
    }
    out.resize(size);
    return out;
}

inline Bytes make_random(size_t size, u32 seed)
{
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) b = (u8)rng();
    return out;
}

// zlib's deflate; windowBits -15 gives raw DEFLATE, 15 zlib, 31 gzip.
inline Bytes zlib_compress(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY, int windowBits = -15,
                           int memLevel = 8, gz_header* header = nullptr)
{
    z_stream z = {};
    if (deflateInit2(&z, level, Z_DEFLATED, windowBits, memLevel, strategy) != Z_OK) return {};
    if (header) deflateSetHeader(&z, header);
    // The bound is taken after the gzip header is set so that it counts the header's fields; one
    // Z_FINISH call must fit everything.
    Bytes out(deflateBound(&z, (uLong)data.size()) + 1024);
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // Even empty input gives a non-empty stream, so an empty result can only mean failure.
    return status == Z_STREAM_END ? out : Bytes{};
}

// zlib's inflate of raw DEFLATE; false unless the stream ends properly.
inline bool zlib_inflate_raw(const u8* data, size_t size, Bytes* out, size_t limit)
{
    z_stream z = {};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    // The limit is a hard ceiling: a stream that unpacks to more returns false with the decoded
    // prefix left in out.
    out->assign(limit, 0);
    z.next_in = (Bytef*)data;
    z.avail_in = (uInt)size;
    z.next_out = out->data();
    z.avail_out = (uInt)limit;
    int status = inflate(&z, Z_FINISH);
    out->resize(z.total_out);
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

// Writes DEFLATE bit fields least significant first, Huffman codes most
// significant first.
struct BitWriter
{
    Bytes bytes;
    // Between calls this holds the count pending bits, 0 to 7 of them.
    u32 accumulator = 0;
    u32 count = 0;

    // Bits of value above the given width are dropped. put(1, 1) then put(2, 2) leaves 5 pending.
    void put(u32 value, u32 bits)
    {
        for (u32 i = 0; i < bits; ++i)
        {
            accumulator |= ((value >> i) & 1u) << count;
            if (++count == 8) bytes.push_back((u8)accumulator), accumulator = 0, count = 0;
        }
    }
    void code(u32 code, u32 bits)
    {
        // Starts at the top bit: code(6, 3) sends 1, 1, 0.
        for (u32 i = bits; i-- > 0;) put((code >> i) & 1u, 1);
    }
    // The fixed literal/length code of RFC 1951.
    void fixed_literal(u32 symbol)
    {
        // Symbol 65 becomes 0x71 in 8 bits, and end-of-block 256 becomes seven zero bits. Extra
        // length bits and the distance are the caller's to add.
        if (symbol < 144) code(0x30 + symbol, 8);
        else if (symbol < 256) code(0x190 + symbol - 144, 9);
        else if (symbol < 280) code(symbol - 256, 7);
        else code(0xC0 + symbol - 280, 8);
    }
    Bytes finish()
    {
        // Zero bits pad the last byte, so later writes start on a byte boundary.
        if (count) bytes.push_back((u8)accumulator), accumulator = 0, count = 0;
        return bytes;
    }
};

// Canonical codes for a list of lengths, as a Huffman encoder assigns them.
inline std::vector<u32> canonical_codes(const std::vector<u32>& lengths)
{
    // Lengths must be at most 15, as they index these arrays.
    u32 counts[16] = {}, next[16] = {};
    for (u32 l : lengths) counts[l]++;
    // Unused symbols take no code space; counting them would shift every first code.
    counts[0] = 0;
    u32 code = 0;
    // Lengths 2, 1, 3, 3 give first codes 0, 2 and 6 for one, two and three bits, hence codes 2,
    // 0, 6, 7.
    for (u32 bits = 1; bits < 16; ++bits) code = (code + counts[bits - 1]) << 1, next[bits] = code;
    std::vector<u32> codes(lengths.size());
    // Equal lengths get consecutive codes in symbol order. An unused symbol keeps 0, so only its
    // length tells it from a real code 0.
    for (size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i]) codes[i] = next[lengths[i]]++;
    return codes;
}
