// orvik_crc32.cpp: table-driven 32-bit CRCs from a parameter record.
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

static u32 crc32_lsb_sliced(u64 size, const u8* data, u32 crc, const u32* table)
{
    u32 slices[16][256];
    for (u32 i = 0; i < 256; ++i) slices[0][i] = table[i];
    for (u32 k = 1; k < 16; ++k)
        for (u32 i = 0; i < 256; ++i) slices[k][i] = (slices[k - 1][i] >> 8) ^ table[slices[k - 1][i] & 0xFF];
    while (size >= 16)
    {
        u32 a = ((u32)data[0] | ((u32)data[1] << 8) | ((u32)data[2] << 16) | ((u32)data[3] << 24)) ^ crc;
        crc = slices[15][a & 0xFF] ^ slices[14][(a >> 8) & 0xFF] ^ slices[13][(a >> 16) & 0xFF] ^
              slices[12][a >> 24] ^ slices[11][data[4]] ^ slices[10][data[5]] ^ slices[9][data[6]] ^
              slices[8][data[7]] ^ slices[7][data[8]] ^ slices[6][data[9]] ^ slices[5][data[10]] ^
              slices[4][data[11]] ^ slices[3][data[12]] ^ slices[2][data[13]] ^ slices[1][data[14]] ^
              slices[0][data[15]];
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
