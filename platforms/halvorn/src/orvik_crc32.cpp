// orvik_crc32.cpp: table-driven 32-bit CRCs from a parameter record.
#include <immintrin.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "orvik_stream.h"

Crc32Spec gCrc32IeeeSpec = {Crc32Flag_ReflectIn | Crc32Flag_ReflectOut, 0xFFFFFFFFu, 0x04C11DB7u, 0xFFFFFFFFu, {}};

static u32 crc32_reverse_bits(u32 value)
{
    value = ((value >> 1) & 0x55555555u) | ((value & 0x55555555u) << 1);
    value = ((value >> 2) & 0x33333333u) | ((value & 0x33333333u) << 2);
    value = ((value >> 4) & 0x0F0F0F0Fu) | ((value & 0x0F0F0F0Fu) << 4);
    value = ((value >> 8) & 0x00FF00FFu) | ((value & 0x00FF00FFu) << 8);
    return (value >> 16) | (value << 16);
}

static u32 crc32_msb_step(u32 value, u32 polynomial)
{
    for (u32 bit = 0; bit < 8; ++bit)
    {
        u32 carry = value & 0x80000000u;
        value <<= 1;
        if (carry) value ^= polynomial;
    }
    return value;
}

// Entry 1 is stored last with release order; a reader that sees it differ
// from entry 0 sees the whole table. Racing fillers meet at the mutex.
static std::mutex gCrc32FillMutex;

static void crc32_fill_table(Crc32Spec* spec)
{
    std::atomic_ref<u32> marker(spec->table[1]);
    if (marker.load(std::memory_order_acquire) != 0) return;
    std::lock_guard<std::mutex> lock(gCrc32FillMutex);
    if (marker.load(std::memory_order_relaxed) != 0) return;
    bool reflected = spec->flags & Crc32Flag_ReflectIn;
    u32 entryOne = 0;
    for (u32 i = 0; i < 256; ++i)
    {
        u32 entry = reflected ? crc32_reverse_bits(crc32_msb_step(crc32_reverse_bits(i), spec->polynomial))
                              : crc32_msb_step(i << 24, spec->polynomial);
        if (i == 1) entryOne = entry;
        else spec->table[i] = entry;
    }
    marker.store(entryOne, std::memory_order_release);
}

// Long runs of other tables go sixteen bytes at a time through fifteen more
// tables derived from the given one on the stack (still one lookup per
// byte, but sixteen independent ones); building them costs about as much as
// 4 KiB of bytes.
#define CRC32_SLICE_MIN_SIZE 32768u

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the sliced update reads words least significant byte first");

static u32 crc32_lsb_sliced(u64 size, const u8* data, u32 crc, const u32* table)
{
    u32 slices[16][256];
    for (u32 i = 0; i < 256; ++i) slices[0][i] = table[i];
    for (u32 k = 1; k < 16; ++k)
        for (u32 i = 0; i < 256; ++i) slices[k][i] = (slices[k - 1][i] >> 8) ^ table[slices[k - 1][i] & 0xFF];
    while (size >= 16)
    {
        u64 first, second;
        memcpy(&first, data, 8);
        memcpy(&second, data + 8, 8);
        first ^= crc;
        crc = slices[15][first & 0xFF] ^ slices[14][(first >> 8) & 0xFF] ^ slices[13][(first >> 16) & 0xFF] ^
              slices[12][(first >> 24) & 0xFF] ^ slices[11][(first >> 32) & 0xFF] ^ slices[10][(first >> 40) & 0xFF] ^
              slices[9][(first >> 48) & 0xFF] ^ slices[8][first >> 56] ^ slices[7][second & 0xFF] ^
              slices[6][(second >> 8) & 0xFF] ^ slices[5][(second >> 16) & 0xFF] ^ slices[4][(second >> 24) & 0xFF] ^
              slices[3][(second >> 32) & 0xFF] ^ slices[2][(second >> 40) & 0xFF] ^ slices[1][(second >> 48) & 0xFF] ^
              slices[0][second >> 56];
        data += 16;
        size -= 16;
    }
    while (size--) crc = (crc >> 8) ^ table[(crc ^ *data++) & 0xFF];
    return crc;
}

// Set once by the unit's start-up, read by every update; relaxed is enough,
// both paths give the same register.
static std::atomic<u32> gCrc32Carryless{0};

void crc32_use_carryless(b32 available) { gCrc32Carryless.store(available ? 1u : 0u, std::memory_order_relaxed); }

// The folding constants below hold for this one polynomial only, so the
// table (not the spec's fields, which may have changed since it was filled)
// decides: entry 128 is the reflected polynomial itself.
static bool crc32_is_ieee_table(const u32* table)
{
    return table[128] == 0xEDB88320u && table[1] == 0x77073096u && table[255] == 0x2D02EF8Du;
}

#define CRC32_CARRYLESS_MIN_SIZE 64u

// One lane moved 128 (or 512) bits on: its halves times the constant's,
// plus the next data.
__attribute__((target("pclmul,sse2"))) static inline __m128i crc32_fold(__m128i lane, __m128i k, __m128i next)
{
    __m128i lowPart = _mm_clmulepi64_si128(lane, k, 0x00);
    __m128i highPart = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lowPart, highPart), next);
}

// Folds four 128-bit lanes over the data by carry-less multiplication with
// x^(512+32) and x^512 mod P, then the lanes into one, that one to 64 and 32
// bits, and a Barrett reduction gives the register (bit-reflected domain
// throughout, so the low lane holds the first bytes). size >= 64.
__attribute__((target("pclmul,sse2"))) static u32 crc32_lsb_carryless(u64 size, const u8* data, u32 crc,
                                                                        const u32* table)
{
    const __m128i foldBy4 = _mm_set_epi64x(0x1C6E41596ll, 0x154442BD4ll);
    const __m128i foldBy1 = _mm_set_epi64x(0x0CCAA009Ell, 0x1751997D0ll);
    const __m128i foldTo32 = _mm_set_epi64x(0, 0x163CD6124ll);
    const __m128i barrett = _mm_set_epi64x(0x1F7011641ll, 0x1DB710641ll);
    const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);

    __m128i a = _mm_loadu_si128((const __m128i*)(data + 0));
    __m128i b = _mm_loadu_si128((const __m128i*)(data + 16));
    __m128i c = _mm_loadu_si128((const __m128i*)(data + 32));
    __m128i d = _mm_loadu_si128((const __m128i*)(data + 48));
    a = _mm_xor_si128(a, _mm_cvtsi32_si128((int)crc));
    data += 64;
    size -= 64;
    while (size >= 64)
    {
        a = crc32_fold(a, foldBy4, _mm_loadu_si128((const __m128i*)(data + 0)));
        b = crc32_fold(b, foldBy4, _mm_loadu_si128((const __m128i*)(data + 16)));
        c = crc32_fold(c, foldBy4, _mm_loadu_si128((const __m128i*)(data + 32)));
        d = crc32_fold(d, foldBy4, _mm_loadu_si128((const __m128i*)(data + 48)));
        data += 64;
        size -= 64;
    }
    a = crc32_fold(a, foldBy1, b);
    a = crc32_fold(a, foldBy1, c);
    a = crc32_fold(a, foldBy1, d);
    while (size >= 16)
    {
        a = crc32_fold(a, foldBy1, _mm_loadu_si128((const __m128i*)data));
        data += 16;
        size -= 16;
    }
    // 128 to 64 bits, then 64 to 32 (by x^64 mod P), then the reduction.
    __m128i x = _mm_xor_si128(_mm_srli_si128(a, 8), _mm_clmulepi64_si128(a, foldBy1, 0x10));
    x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), foldTo32, 0x00));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
    crc = (u32)_mm_cvtsi128_si32(_mm_srli_si128(_mm_xor_si128(x, t), 4));
    while (size--) crc = (crc >> 8) ^ table[(crc ^ *data++) & 0xFF];
    return crc;
}

// Without carry-less multiplication the IEEE table's long runs go five
// words at a time in five independent registers, one per lane of a 40-byte
// block: a lane's register, XORed into its word of the next block, carries
// that word's bytes 40 bytes on. braid[k][b] is byte b at offset k of a word
// followed by the rest of the block (7 - k + 32 bytes) of zeros. The last
// block joins the lanes in order. Built once per unit, like the table.
#define CRC32_BRAID_LANES 5u
#define CRC32_BRAID_BLOCK (8u * CRC32_BRAID_LANES)
#define CRC32_BRAID_MIN_SIZE 256u

static u32 gCrc32Braid[8][256];
static std::atomic<u32> gCrc32BraidReady{0};

static const u32 (*crc32_braid_tables(const u32* table))[256]
{
    if (gCrc32BraidReady.load(std::memory_order_acquire)) return gCrc32Braid;
    std::lock_guard<std::mutex> lock(gCrc32FillMutex);
    if (!gCrc32BraidReady.load(std::memory_order_relaxed))
    {
        for (u32 b = 0; b < 256; ++b)
        {
            u32 reg = table[b];
            for (u32 zero = 0; zero < 8 * (CRC32_BRAID_LANES - 1); ++zero) reg = (reg >> 8) ^ table[reg & 0xFF];
            for (s32 k = 7; k >= 0; --k)
            {
                gCrc32Braid[k][b] = reg;
                reg = (reg >> 8) ^ table[reg & 0xFF];
            }
        }
        gCrc32BraidReady.store(1, std::memory_order_release);
    }
    return gCrc32Braid;
}

static inline u32 crc32_braid_word(const u32 (*braid)[256], u64 word)
{
    return braid[0][word & 0xFF] ^ braid[1][(word >> 8) & 0xFF] ^ braid[2][(word >> 16) & 0xFF] ^
           braid[3][(word >> 24) & 0xFF] ^ braid[4][(word >> 32) & 0xFF] ^ braid[5][(word >> 40) & 0xFF] ^
           braid[6][(word >> 48) & 0xFF] ^ braid[7][word >> 56];
}

// Eight bytes of a word through the byte table from register 0.
static inline u32 crc32_word_bytes(const u32* table, u64 word)
{
    u32 reg = 0;
    for (u32 i = 0; i < 8; ++i)
    {
        reg = (reg >> 8) ^ table[(reg ^ (u32)word) & 0xFF];
        word >>= 8;
    }
    return reg;
}

static u32 crc32_lsb_braided(u64 size, const u8* data, u32 crc, const u32* table)
{
    const u32(*braid)[256] = crc32_braid_tables(table);
    u64 blocks = size / CRC32_BRAID_BLOCK;
    u32 lanes[CRC32_BRAID_LANES];
    u64 words[CRC32_BRAID_LANES];
    static_assert(CRC32_BRAID_LANES == 5, "the loop below names its five lanes");
    u32 lane0 = crc, lane1 = 0, lane2 = 0, lane3 = 0, lane4 = 0;
    for (u64 block = 0; block + 1 < blocks; ++block)
    {
        u64 w0, w1, w2, w3, w4;
        memcpy(&w0, data, 8);
        memcpy(&w1, data + 8, 8);
        memcpy(&w2, data + 16, 8);
        memcpy(&w3, data + 24, 8);
        memcpy(&w4, data + 32, 8);
        lane0 = crc32_braid_word(braid, w0 ^ lane0);
        lane1 = crc32_braid_word(braid, w1 ^ lane1);
        lane2 = crc32_braid_word(braid, w2 ^ lane2);
        lane3 = crc32_braid_word(braid, w3 ^ lane3);
        lane4 = crc32_braid_word(braid, w4 ^ lane4);
        data += CRC32_BRAID_BLOCK;
    }
    lanes[0] = lane0;
    lanes[1] = lane1;
    lanes[2] = lane2;
    lanes[3] = lane3;
    lanes[4] = lane4;
    memcpy(words, data, sizeof(words));
    data += CRC32_BRAID_BLOCK;
    crc = 0;
    for (u32 i = 0; i < CRC32_BRAID_LANES; ++i) crc = crc32_word_bytes(table, words[i] ^ lanes[i] ^ crc);
    size -= blocks * CRC32_BRAID_BLOCK;
    while (size--) crc = (crc >> 8) ^ table[(crc ^ *data++) & 0xFF];
    return crc;
}

u32 crc32_lsb_(u64 size, const u8* data, u32 crc, const u32* table)
{
    if (size >= CRC32_CARRYLESS_MIN_SIZE && gCrc32Carryless.load(std::memory_order_relaxed) &&
        crc32_is_ieee_table(table))
        return crc32_lsb_carryless(size, data, crc, table);
    if (size >= CRC32_BRAID_MIN_SIZE && crc32_is_ieee_table(table)) return crc32_lsb_braided(size, data, crc, table);
    if (size >= CRC32_SLICE_MIN_SIZE) return crc32_lsb_sliced(size, data, crc, table);
    // Four bytes per round while they last; the tail byte by byte.
    while (size >= 4)
    {
        crc = (crc >> 8) ^ table[(crc ^ data[0]) & 0xFF];
        crc = (crc >> 8) ^ table[(crc ^ data[1]) & 0xFF];
        crc = (crc >> 8) ^ table[(crc ^ data[2]) & 0xFF];
        crc = (crc >> 8) ^ table[(crc ^ data[3]) & 0xFF];
        data += 4;
        size -= 4;
    }
    while (size--) crc = (crc >> 8) ^ table[(crc ^ *data++) & 0xFF];
    return crc;
}

u32 crc32_msb_(u64 size, const u8* data, u32 crc, const u32* table)
{
    while (size--) crc = (crc << 8) ^ table[((crc >> 24) ^ *data++) & 0xFF];
    return crc;
}

u32 crc32(u64 size, const void* data, Crc32Spec* spec)
{
    crc32_fill_table(spec);
    u32 result;
    if (spec->flags & Crc32Flag_ReflectIn)
    {
        result = crc32_lsb_(size, (const u8*)data, crc32_reverse_bits(spec->init), spec->table);
        if (!(spec->flags & Crc32Flag_ReflectOut)) result = crc32_reverse_bits(result);
    }
    else
    {
        result = crc32_msb_(size, (const u8*)data, spec->init, spec->table);
        if (spec->flags & Crc32Flag_ReflectOut) result = crc32_reverse_bits(result);
    }
    return result ^ spec->xorOut;
}
