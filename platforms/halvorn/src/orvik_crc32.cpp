// orvik_crc32.cpp: table-driven 32-bit CRCs from a parameter record.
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

// Long runs go sixteen bytes at a time through fifteen more tables derived
// from the given one on the stack (still one lookup per byte, but sixteen
// independent ones); building them costs about as much as 4 KiB of bytes.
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

u32 crc32_lsb_(u64 size, const u8* data, u32 crc, const u32* table)
{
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
