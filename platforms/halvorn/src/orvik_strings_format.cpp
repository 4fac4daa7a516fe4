// orvik_strings_format.cpp: the printf dialect's engine and front ends.
#include "orvik_strings.h"

const char gDecimalChars[11] = "0123456789";
const char gLowerHexChars[17] = "0123456789abcdef";
const char gUpperHexChars[17] = "0123456789ABCDEF";

const OA_String gProductIdNames[OA_PRODUCT_ID_COUNT] = {
    OA_STR("HK4"), OA_STR("TN4"), OA_STR("ZR5"), OA_STR("ZR5r"), OA_STR("QXE"), OA_STR("GF4"),
    OA_STR("JY4"), OA_STR("EZ4"), OA_STR("ZR5s"), OA_STR("ZR5i"), OA_STR("KQ4"), OA_STR("TN5"),
    OA_STR("XH4"), OA_STR("FJ4"), OA_STR("XH5"), OA_STR("YG4"),
};

void ascii_from_u64(OA_String* cursor, u64 value, u32 base, const char* alphabet, u32 minDigits)
{
    u8* start = cursor->data;
    for (;;)
    {
        if (cursor->size)
        {
            *cursor->data++ = (u8)alphabet[value % base];
            cursor->size--;
        }
        if (value < base) break;
        value /= base;
    }
    while ((u32)(cursor->data - start) < minDigits && cursor->size)
    {
        *cursor->data++ = '0';
        cursor->size--;
    }
    for (u8 *a = start, *b = cursor->data - 1; a < b; a++, b--)
    {
        u8 t = *a;
        *a = *b;
        *b = t;
    }
}

OA_String stringf_arg_list(u32 maxCount, u8* buffer, const char*, va_list)
{
    if (maxCount && buffer) buffer[0] = 0;
    return OA_String{0, (maxCount && buffer) ? buffer : nullptr};
}

OA_String stringf(u32 maxCount, u8* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    OA_String result = stringf_arg_list(maxCount, buffer, format, args);
    va_end(args);
    return result;
}

OA_String append_stringf(OA_String base, u32 maxCount, const char* format, ...)
{
    OA_ASSERT(base.size, <=, (maxCount - 1));
    if (!maxCount || base.size >= maxCount) return base;
    va_list args;
    va_start(args, format);
    OA_String added = stringf_arg_list(maxCount - base.size, base.data + base.size, format, args);
    va_end(args);
    return OA_String{base.size + added.size, base.data};
}

OA_String allocate_stringf_arg_list_(OA_MemoryArena* arena, const char* format, va_list args)
{
    va_list measureArgs;
    va_copy(measureArgs, args);
    OA_String measured = stringf_arg_list(0, nullptr, format, measureArgs);
    va_end(measureArgs);
    u32 size = measured.size + 1;
    u8* memory = (u8*)allocate_size_(arena, size, align_alloc_info(1, OA_MemoryAllocFlag_NoClear));
    if (!memory) return OA_String{0, nullptr};
    return stringf_arg_list(size, memory, format, args);
}

OA_String allocate_stringf_(OA_MemoryArena* arena, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    OA_String result = allocate_stringf_arg_list_(arena, format, args);
    va_end(args);
    return result;
}
