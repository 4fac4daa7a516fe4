// orvik_types.h: the scalar types, limits and small macros every file of the
// program starts from, plus the two text records (OA_String, OA_Buffer).
// Includes nothing of ours; safe for every unit.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;
typedef float f32;
typedef double f64;
typedef u32 b32;
typedef uintptr_t umm;
typedef intptr_t smm;

#define U8_MAX 0xFFu
#define U16_MAX 0xFFFFu
#define U32_MAX 0xFFFFFFFFu
#define U64_MAX 0xFFFFFFFFFFFFFFFFull
#define S8_MIN (-128)
#define S8_MAX 127
#define S16_MIN (-32768)
#define S16_MAX 32767
#define S32_MIN (-2147483647 - 1)
#define S32_MAX 2147483647
#define S64_MIN (-9223372036854775807ll - 1)
#define S64_MAX 9223372036854775807ll

#define OA_IMM_S64(x) ((s64)(x##ll))
#define OA_IMM_U64(x) ((u64)(x##ull))

#define OA_KILOBYTES(x) ((u64)(x) * 1024ull)
#define OA_MEGABYTES(x) (OA_KILOBYTES(x) * 1024ull)
#define OA_GIGABYTES(x) (OA_MEGABYTES(x) * 1024ull)

#define OA_ARRAY_COUNT(a) (sizeof(a) / sizeof((a)[0]))
#define OA_MIN(a, b) ((a) < (b) ? (a) : (b))
#define OA_MAX(a, b) ((a) > (b) ? (a) : (b))

// Length-counted UTF-8. Text the base library writes is followed by a NUL
// that `size` does not count; as a destination `size` is the capacity.
struct OA_String
{
    u32 size;
    u8* data;
};

// A byte buffer: file contents, inflated data, drained log text, payloads.
struct OA_Buffer
{
    u64 size;
    u8* data;
};

// String literal as OA_String (the literal's NUL follows the text).
#define OA_STR(lit) (OA_String{(u32)(sizeof(lit) - 1), (u8*)(lit)})

// Entry points a unit exports; everything else of a unit stays hidden.
#define ORVIK_EXPORT extern "C" __attribute__((visibility("default")))
