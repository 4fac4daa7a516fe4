// float_dragonbox.h: doubles as text, in their shortest round-trip digits,
// laid out fixed, scientific or engineering, optionally rounded to a number
// of fraction digits.
//
// Contract: string_from_f64 writes the text at buffer.data followed by a NUL
// and returns its length (sign included, NUL not counted). It never writes
// outside the buffer, never allocates and keeps no state; any thread may call
// it. buffer.size must be above 4, and for a finite non-zero value above 31
// plus the sign byte; a smaller buffer or a text that does not fit is asserted
// and the text is cut, still NUL-terminated.
#pragma once

#include "orvik_types.h"

// Option bits of string_from_f64; other bits are ignored.
enum FloatFormat : u32
{
    FloatFormat_PointZero = 1,   // a fixed-layout result without fraction gets ".0"
    FloatFormat_Scientific = 2,  // exponent layout whatever the magnitude
    FloatFormat_Engineering = 4, // exponent a multiple of three; wins over Scientific
    FloatFormat_Plus = 8,        // "+" before a value whose sign bit is clear
};

// precision: U32_MAX (-1) for the shortest digits, else the number of digits
// after the decimal point.
u32 string_from_f64(OA_String buffer, f64 value, u32 options, u32 precision);

// The exactness test of the last step of the shortest-digit search: whether
// twoFc * 2^exponent * 10^minusK is an integer (twoFc is twice the
// significand, minusK the negated decimal exponent of the cached power).
bool is_integral_midpoint(u64 twoFc, s32 exponent, s32 minusK);

// [SECTION] Constant tables
// 128-bit significands of 10^k, k = -292 ... 326, high word first, scaled
// into [2^127, 2^128); rounded up for k < 0, exact or rounded down otherwise.
#define FLOAT_POW10_MIN_K (-292)
#define FLOAT_POW10_COUNT 619
extern const u64 gPow10[FLOAT_POW10_COUNT][2];
// For k = 0 ... 24: the inverse of 5^k modulo 2^64 and floor((2^64-1) / 5^k).
extern const u64 gMod5[25][2];
// "00" ... "99".
extern const char gDigits100[200];
// Trailing '0' characters of the two-digit form of 0 ... 99.
extern const u8 gTrailingZeroes100[100];
