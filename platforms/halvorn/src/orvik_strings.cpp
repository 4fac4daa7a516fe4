// orvik_strings.cpp: the text primitives.
#include "orvik_strings.h"

#include <string.h>

// The result points at the caller's text, which must outlive it; null gives an empty string with
// null data.
OA_String string_from_cstring(const char* text)
{
    OA_String result = {};
    if (!text) return result;
    size_t length = strlen(text);
    result.size = OA_SAFE_TRUNCATE_U32(length);
    result.data = (u8*)text;
    return result;
}

OA_String string_from_buffer(OA_Buffer buffer)
{
    OA_String result;
    result.size = OA_SAFE_TRUNCATE_U32(buffer.size);
    result.data = buffer.data;
    return result;
}

u8* copy_string_(OA_String source, OA_String* dest)
{
    u32 capacity = dest->size;
    // A capacity of 0 leaves no room even for the NUL: write nothing.
    if (capacity == 0) return dest->data;
    u32 n = source.size;
    if (source.size > capacity - 1)
    {
        // Byte n is the first one left out. While it is a continuation byte the cut lies inside a
        // sequence, so n moves back to the lead byte: "ab" plus the bytes E2 82 AC with capacity 4
        // starts at n = 3 and keeps 2 bytes.
        n = capacity - 1;
        while (n > 0 && (source.data[n] & 0xC0) == 0x80) n--;
    }
    copy_memory(dest->data, source.data, n);
    dest->size = n;
    dest->data[n] = 0;
    return dest->data;
}

OA_String append_string(OA_String base, OA_String appended, u32 maxCount)
{
    OA_ASSERT(base.size, <=, (maxCount - 1));
    if (maxCount == 0) return base;
    if (base.size > maxCount - 1)
    {
        // Keep nothing beyond the buffer: the base is cut to what fits.
        base.size = maxCount - 1;
        base.data[base.size] = 0;
        return base;
    }
    // Summed in 64 bits so that two large sizes cannot wrap. With maxCount 8, a base of 5 and 4
    // more bytes, wanted is 9, newSize 7, and 2 bytes are copied.
    u64 wanted = (u64)base.size + appended.size;
    u32 newSize = wanted < maxCount ? (u32)wanted : maxCount - 1;
    copy_memory(base.data + base.size, appended.data, newSize - base.size);
    base.data[newSize] = 0;
    base.size = newSize;
    return base;
}

OA_String concat(u32 maxCount, char* dest, OA_String a, OA_String b)
{
    OA_String result = {0, (u8*)dest};
    if (maxCount == 0) return result;
    u64 sum = (u64)a.size + b.size;
    u32 total = sum < (u64)(maxCount - 1) ? (u32)sum : maxCount - 1;
    // When `a` alone is cut, `b` gets nothing; total - a.size would wrap below zero here.
    if (total < a.size)
    {
        copy_memory(dest, a.data, total);
    }
    else
    {
        copy_memory(dest, a.data, a.size);
        copy_memory(dest + a.size, b.data, total - a.size);
    }
    dest[total] = 0;
    result.size = total;
    return result;
}

OA_String allocate_string_(OA_MemoryArena* arena, OA_String s)
{
    OA_String result = {};
    u8* memory = (u8*)allocate_size_(arena, (u64)s.size + 1, align_alloc_info(1, OA_MemoryAllocFlag_NoClear));
    if (!memory) return result;
    // Passed as the capacity, NUL included; copy_string_ replaces it with the count of text bytes.
    result.size = s.size + 1;
    result.data = memory;
    copy_string_(s, &result);
    return result;
}

static bool is_whitespace(u8 c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Only the view shrinks and no byte is written, so the trimmed text may no longer be followed by a
// NUL.
void trim_whitespace(OA_String* s)
{
    while (s->size && is_whitespace(s->data[s->size - 1])) s->size--;
    u8* start = s->data;
    while (s->size && is_whitespace(*s->data))
    {
        s->data++;
        s->size--;
    }
    (void)OA_SAFE_TRUNCATE_U32((s64)(s->data - start));
}

bool operator==(OA_String s, const char* text)
{
    if (!text) return s.size == 0;
    OA_String t = string_from_cstring(text);
    if (t.size != s.size) return false;
    if (s.data == t.data || s.size == 0) return true;
    return memcmp(s.data, t.data, s.size) == 0;
}

bool memory_is_equal(u64 size, const void* a, const void* b)
{
    // Size 0 is settled before memcmp, which must not be given null pointers even for no bytes.
    if (a == b || size == 0) return true;
    return memcmp(a, b, size) == 0;
}

bool strings_are_equal(OA_String a, OA_String b)
{
    return a.size == b.size && memory_is_equal(a.size, a.data, b.data);
}

u32 utf8_decode(OA_String* s)
{
    if (s->size == 0) return UTF8_INVALID;
    const u8* p = s->data;
    u8 b0 = p[0];
    if (b0 < 0x80)
    {
        s->data++;
        s->size--;
        return b0;
    }
    u32 need;
    u8 lo = 0x80, hi = 0xBF;
    u32 cp;
    // C0 and C1 are left out because they could only start overlong forms of values below 0x80.
    if (b0 >= 0xC2 && b0 <= 0xDF) { need = 2; cp = b0 & 0x1F; }
    else if (b0 >= 0xE0 && b0 <= 0xEF)
    {
        need = 3;
        cp = b0 & 0x0F;
        // The second byte's range narrows: after E0 it bars overlong forms below U+0800, after ED
        // the surrogates U+D800 to U+DFFF.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    }
    else if (b0 >= 0xF0 && b0 <= 0xF4)
    {
        need = 4;
        cp = b0 & 0x07;
        // Likewise, F0 bars overlong forms below U+10000 and F4 bars values above U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    }
    else return UTF8_INVALID;
    if (s->size < need) return UTF8_INVALID;
    if (p[1] < lo || p[1] > hi) return UTF8_INVALID;
    // Each continuation byte adds 6 bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (p[1] & 0x3F);
    for (u32 i = 2; i < need; i++)
    {
        if ((p[i] & 0xC0) != 0x80) return UTF8_INVALID;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The string moves only after every byte has passed, so a caller that gets UTF8_INVALID must
    // skip a byte itself or it will loop forever.
    s->data += need;
    s->size -= need;
    return cp;
}
