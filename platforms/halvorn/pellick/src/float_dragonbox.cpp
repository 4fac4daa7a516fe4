// float_dragonbox.cpp: shortest round-trip digits of a double (Dragonbox,
// nearest with ties to even) and their fixed, scientific and engineering
// layouts, optionally rounded half up on those digits to a precision.
//
// [SECTION] Tables
// [SECTION] Wide arithmetic and logarithms
// [SECTION] Exactness tests
// [SECTION] Shortest digits
// [SECTION] Digit strings
// [SECTION] Bounded writer
// [SECTION] Layouts
// [SECTION] Entry point
#include "float_dragonbox.h"

#include <string.h>

#include "orvik_log.h"
#include "orvik_strings.h"

// [SECTION] Tables
#include "float_dragonbox_tables.inc"

// Bytes after the sign that hold every shortest text with its NUL; they are
// filled with '0' before the digits go in.
static constexpr u32 minBufferSize = 31;

static constexpr u64 gPowersOfTen64[18] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
};

// [SECTION] Wide arithmetic and logarithms
typedef unsigned __int128 u128;

static inline s32 floor_log10_pow2(s32 e) { return (e * 1262611) >> 22; }
static inline s32 floor_log2_pow10(s32 k) { return (k * 1741647) >> 19; }
static inline s32 floor_log10_pow2_minus_log10_4_over_3(s32 e) { return (e * 1262611 - 524031) >> 22; }

// The upper 64 bits of the 192-bit product x * cache.
static inline u64 mul_upper64(u64 x, const u64* cache)
{
    u128 high = (u128)x * cache[0];
    u128 low = (u128)x * cache[1];
    return (u64)((high + (low >> 64)) >> 64);
}

// The parity of the integer part of x * 2^beta * cache / 2^128.
static inline bool mul_parity(u64 x, const u64* cache, s32 beta)
{
    u64 high = x * cache[0] + (u64)(((u128)x * cache[1]) >> 64);
    return ((high >> (64 - beta)) & 1) != 0;
}

// [SECTION] Exactness tests
// Whether 5^k divides x, by the multiplicative inverse of 5^k.
static inline bool is_divisible_by_pow5(u64 x, s32 k)
{
    OA_ASSERT(k, >=, 0);
    OA_ASSERT(k, <=, 24);
    if (k < 0 || k > 24) return false;
    return x * gMod5[k][0] <= gMod5[k][1];
}

bool is_integral_midpoint(u64 twoFc, s32 exponent, s32 minusK)
{
    if (exponent <= -5)
    {
        s32 e2 = minusK - exponent + 1;
        OA_ASSERT(e2, >=, 0);
        if (e2 > 63) return false;
        if (e2 < 0) return true;
        return (twoFc & ((1ull << e2) - 1)) == 0;
    }
    if (exponent < 10) return true;
    if (exponent > 86) return false;
    return is_divisible_by_pow5(twoFc, minusK);
}

// Whether odd * 2^(exponent - 1) * 10^-minusK is an integer: the test for an
// end of the interval (odd is 2c + 1 or 2c - 1).
static bool is_integral_end(u64 odd, s32 exponent, s32 minusK)
{
    if (exponent - 1 - minusK < 0) return false;
    if (minusK <= 0) return true;
    if (minusK > 24) return false;
    return is_divisible_by_pow5(odd, minusK);
}

// [SECTION] Shortest digits
struct FloatDecimal
{
    u64 significand; // may carry trailing zeros
    s32 exponent;
};

static constexpr s32 KAPPA = 2;
static constexpr u32 SMALL_DIVISOR = 100;
static constexpr u32 BIG_DIVISOR = 1000;

static __attribute__((noinline)) FloatDecimal float_shorter_interval(s32 e)
{
    FloatDecimal result;
    s32 minusK = floor_log10_pow2_minus_log10_4_over_3(e);
    s32 beta = e + floor_log2_pow10(-minusK);
    const u64* cache = gPow10[-minusK - FLOAT_POW10_MIN_K];
    u64 high = cache[0];

    u64 xi = (high - (high >> 54)) >> (11 - beta);
    u64 zi = (high + (high >> 53)) >> (11 - beta);
    // The left end reads back as the value only where it is an integer.
    if (!(e >= 2 && e <= 3)) xi++;

    result.significand = zi / 10;
    if (result.significand * 10 >= xi)
    {
        result.exponent = minusK + 1;
        return result;
    }
    result.significand = ((high >> (10 - beta)) + 1) / 2;
    result.exponent = minusK;
    if (e == -77 && (result.significand & 1)) result.significand--;
    else if (result.significand < xi) result.significand++;
    return result;
}

// Every case of the search, with its branches; for the two remainders
// that need the interval's ends, and whatever else asks for it.
static __attribute__((noinline)) FloatDecimal float_main_case_branches(u64 c, s32 e)
{
    FloatDecimal result;
    u64 twoFc = c << 1;
    bool includeEnds = (c & 1) == 0;
    s32 minusK = floor_log10_pow2(e) - KAPPA;
    const u64* cache = gPow10[-minusK - FLOAT_POW10_MIN_K];
    s32 beta = e + floor_log2_pow10(-minusK);
    OA_ASSERT(beta, >=, 6);
    OA_ASSERT(beta, <=, 9);

    u32 deltai = (u32)(cache[0] >> (63 - beta));
    OA_ASSERT(deltai, >=, SMALL_DIVISOR);
    OA_ASSERT(deltai, <, BIG_DIVISOR);
    u64 zi = mul_upper64((twoFc | 1) << beta, cache);

    result.significand = zi / BIG_DIVISOR;
    u32 r = (u32)(zi - BIG_DIVISOR * result.significand);

    if (r < deltai)
    {
        if (r == 0 && !includeEnds && is_integral_end(twoFc | 1, e, minusK))
        {
            OA_ASSERT(result.significand, !=, 0ull);
            result.significand--;
            r = BIG_DIVISOR;
            goto smallDivisor;
        }
    }
    else if (r > deltai)
    {
        goto smallDivisor;
    }
    else
    {
        // r == deltai: the left end decides by its fractional part.
        bool xParity = mul_parity(twoFc - 1, cache, beta);
        bool xIntegral = includeEnds && is_integral_end(twoFc - 1, e, minusK);
        if (!(xParity || xIntegral)) goto smallDivisor;
    }
    result.exponent = minusK + KAPPA + 1;
    return result;

smallDivisor:
    result.significand *= 10;
    result.exponent = minusK + KAPPA;
    {
        u32 dist = r - (deltai / 2) + (SMALL_DIVISOR / 2);
        bool approxYParity = ((dist ^ (SMALL_DIVISOR / 2)) & 1) != 0;
        bool divisible = (dist % SMALL_DIVISOR) == 0;
        dist /= SMALL_DIVISOR;
        result.significand += dist;
        if (divisible)
        {
            bool yParity = mul_parity(twoFc, cache, beta);
            if (yParity != approxYParity) result.significand--;
            else if ((result.significand & 1) && is_integral_midpoint(twoFc, e, minusK)) result.significand--;
        }
    }
    return result;
}

// The same search without a branch on the remainder, which is as likely to
// fall below the interval's half-width as above it: both outcomes are
// computed and one is picked. A remainder of 0 or at the half-width needs
// the ends and goes the long way.
static inline __attribute__((always_inline)) FloatDecimal float_main_case(u64 c, s32 e)
{
    u64 twoFc = c << 1;
    s32 minusK = floor_log10_pow2(e) - KAPPA;
    const u64* cache = gPow10[-minusK - FLOAT_POW10_MIN_K];
    s32 beta = e + floor_log2_pow10(-minusK);
    u32 deltai = (u32)(cache[0] >> (63 - beta));
    u64 zi = mul_upper64((twoFc | 1) << beta, cache);
    u64 big = zi / BIG_DIVISOR;
    u32 r = (u32)(zi - BIG_DIVISOR * big);
    if (__builtin_expect(r == 0 || r == deltai, 0)) return float_main_case_branches(c, e);

    u32 dist = r - (deltai / 2) + (SMALL_DIVISOR / 2);
    u64 small = big * 10 + dist / SMALL_DIVISOR;
    if (__builtin_expect((dist % SMALL_DIVISOR) == 0 && r > deltai, 0))
    {
        bool approxYParity = ((dist ^ (SMALL_DIVISOR / 2)) & 1) != 0;
        bool yParity = mul_parity(twoFc, cache, beta);
        if (yParity != approxYParity) small--;
        else if ((small & 1) && is_integral_midpoint(twoFc, e, minusK)) small--;
    }
    bool useBig = r < deltai;
    FloatDecimal result;
    result.significand = useBig ? big : small;
    result.exponent = minusK + KAPPA + (useBig ? 1 : 0);
    return result;
}

// bits: a finite non-zero double without its sign bit.
static inline __attribute__((always_inline)) FloatDecimal float_shortest(u64 bits)
{
    u64 f = bits & ((1ull << 52) - 1);
    u32 b = (u32)(bits >> 52);
    if (b >= 1024 && b <= 1075)
    {
        u64 c = f | (1ull << 52);
        u32 shift = 1075 - b;
        if ((c & ((1ull << shift) - 1)) == 0) return FloatDecimal{c >> shift, 0};
    }
    if (b == 0) return float_main_case(f, -1074);
    s32 e = (s32)b - 1075;
    if (f == 0 && b > 1) return float_shorter_interval(e);
    return float_main_case(f | (1ull << 52), e);
}

// [SECTION] Digit strings
static inline u32 decimal_digit_count(u64 v)
{
    // bit length * log10(2) is the count or one below it.
    u32 bits = 64 - (u32)__builtin_clzll(v | 1);
    u32 guess = (bits * 1233) >> 12;
    return guess + 1 - (v < gPowersOfTen64[guess] ? 1 : 0);
}

// Stores the eight digits of v < 10^8 (leading zeros included) at at, a
// pair at a time: straight to their place is quicker than packing a word
// and storing that. v / 10^6 in fixed point with 32 fraction bits (rounded
// up, which keeps every later pair exact below 10^8) gives a pair per
// multiplication by 100.
static inline void eight_digits(u8* at, u32 v)
{
    u64 y = (((u64)v * OA_IMM_U64(281474977)) >> 16) + 1;
    memcpy(at, gDigits100 + 2 * (y >> 32), 2);
    y = (u64)(u32)y * 100;
    memcpy(at + 2, gDigits100 + 2 * (y >> 32), 2);
    y = (u64)(u32)y * 100;
    memcpy(at + 4, gDigits100 + 2 * (y >> 32), 2);
    y = (u64)(u32)y * 100;
    memcpy(at + 6, gDigits100 + 2 * (y >> 32), 2);
}

// The same digits as one word, the first digit in the lowest byte, for
// the writers that shift them into place.
static inline u64 eight_digits_word(u32 v)
{
    u64 text;
    eight_digits((u8*)&text, v);
    return text;
}

// Trailing '0' characters of eight bytes of text (8 when all are '0').
static inline u32 trailing_zero_digits(u64 text)
{
    // Digits become 0 ... 9 and anything else stays non-zero; the last bytes
    // are the highest.
    u64 digits = text ^ OA_IMM_U64(0x3030303030303030);
    return digits ? (u32)__builtin_clzll(digits) >> 3 : 8;
}

// Writes the count digits (1 ... 9) of v at start in one or two stores; for
// fewer than eight digits the store goes on with '0's to start + 8. Returns
// the trailing '0' digits of v (v > 0). Without a branch on the count, which
// varies from one value to the next: the ninth digit is stored either way
// and overwritten when there is none.
static inline u32 write_leading_digits(u8* start, u32 v, u32 count)
{
    u32 top = v / 100000000u;
    u64 text = eight_digits_word(v - top * 100000000u);
    u32 zeros = trailing_zero_digits(text);
    start[0] = (u8)('0' + top);
    // Fewer than eight digits: drop the leading zeros (the low bytes) and let
    // '0's come in above.
    u32 shift = count < 8 ? 8 * (8 - count) : 0;
    text = (text >> shift) | ((OA_IMM_U64(0x3030303030303030) << (63 - shift)) << 1);
    memcpy(start + ((count + 7) >> 4), &text, 8);
    return zeros;
}

// Writes the count digits of v (1 <= v < 10^17) at start, the low eight
// first when there are more than eight. Nothing goes past start + count,
// except '0's up to start + 8 for a short significand. Returns the number of
// trailing '0' digits of v.
static inline u32 write_digits(u8* start, u64 v, u32 count)
{
    if (count <= 8) return write_leading_digits(start, (u32)v, count);
    u64 high = v / 100000000ull;
    u32 low = (u32)(v - high * 100000000ull);
    u64 lowText = eight_digits_word(low);
    // The leading store may run into the low group's place; the low group
    // is stored after it.
    u32 highZeros = write_leading_digits(start, (u32)high, count - 8);
    memcpy(start + count - 8, &lowText, 8);
    if (low != 0)
    {
        u32 lowZeros = trailing_zero_digits(lowText);
        OA_ASSERT(lowZeros, <=, 7u);
        return lowZeros;
    }
    return 8 + highZeros;
}

static inline u32 write_exponent(u8* at, s32 exponent)
{
    u8* start = at;
    *at++ = 'e';
    *at++ = exponent < 0 ? '-' : '+';
    u32 magnitude = (u32)(exponent < 0 ? -exponent : exponent);
    if (magnitude >= 100)
    {
        *at++ = (u8)('0' + magnitude / 100);
        magnitude %= 100;
        memcpy(at, gDigits100 + 2 * magnitude, 2);
        at += 2;
    }
    else if (magnitude >= 10)
    {
        memcpy(at, gDigits100 + 2 * magnitude, 2);
        at += 2;
    }
    else
    {
        *at++ = (u8)('0' + magnitude);
    }
    return (u32)(at - start);
}

// The exponent layout of a significand of 16 or 17 digits, as most doubles
// have: the digit before the point and the groups of eight after it go to
// fixed places, with no shift that depends on the count. out holds at least
// 32 bytes; returns the length (the NUL is written after it).
static inline __attribute__((always_inline)) u32 layout_scientific_long(u8* out, u64 significand, u32 count,
                                                                        s32 exponent)
{
    u64 high = significand / 100000000ull;
    u32 low = (u32)(significand - high * 100000000ull);
    u32 fraction;
    u32 lowAt;
    if (count == 17)
    {
        u32 top = (u32)high / 100000000u;
        out[0] = (u8)('0' + top);
        eight_digits(out + 2, (u32)high - top * 100000000u);
        lowAt = 10;
        fraction = 16;
    }
    else
    {
        // The first of the high eight moves before the point.
        eight_digits(out + 1, (u32)high);
        out[0] = out[1];
        lowAt = 9;
        fraction = 15;
    }
    eight_digits(out + lowAt, low);
    out[1] = '.';
    if (low % 10 == 0)
    {
        // Rare: the digits end in '0's, counted on the text. When the low
        // eight are all '0', the eight bytes before them hold the rest of
        // the fraction, after the point (which counts as a non-zero digit).
        u64 text;
        memcpy(&text, out + lowAt, 8);
        fraction -= trailing_zero_digits(text);
        if (low == 0)
        {
            memcpy(&text, out + lowAt - 8, 8);
            fraction -= trailing_zero_digits(text);
        }
    }
    // Without a fraction the exponent takes the point's place.
    u32 length = fraction ? fraction + 2 : 1;
    length += write_exponent(out + length, exponent);
    out[length] = 0;
    return length;
}

// Floor division by three, for the engineering exponent.
static inline s32 floor_div3(s32 e) { return e >= 0 ? e / 3 : -((-e + 2) / 3); }

// [SECTION] Bounded writer
// Collects a text of any length but keeps only the bytes that fit before the
// final NUL; wanted counts the whole text.
struct FloatWriter
{
    u8* data;
    u64 limit;
    u64 wanted;
};

static void writer_bytes(FloatWriter* w, const void* bytes, u64 count)
{
    if (w->wanted < w->limit)
    {
        u64 room = w->limit - w->wanted;
        memcpy(w->data + w->wanted, bytes, count < room ? count : room);
    }
    w->wanted += count;
}

static void writer_fill(FloatWriter* w, u8 c, u64 count)
{
    if (w->wanted < w->limit)
    {
        u64 room = w->limit - w->wanted;
        memset(w->data + w->wanted, c, count < room ? count : room);
    }
    w->wanted += count;
}

static void writer_char(FloatWriter* w, u8 c) { writer_bytes(w, &c, 1); }

// [SECTION] Layouts
enum FloatLayout : u32
{
    FloatLayout_Fixed,
    FloatLayout_Scientific,
    FloatLayout_Engineering,
};

static inline FloatLayout float_layout(u32 options, s32 point)
{
    if (options & FloatFormat_Engineering) return FloatLayout_Engineering;
    if (options & FloatFormat_Scientific) return FloatLayout_Scientific;
    return (point > -7 && point < 18) ? FloatLayout_Fixed : FloatLayout_Scientific;
}

// The shortest text in place: out holds at least 32 bytes. Returns the length
// (the NUL is written after it).
static inline __attribute__((always_inline)) u32 layout_shortest(u8* out, FloatDecimal decimal, u32 options)
{
    // Most significands have 16 or 17 digits: two comparisons find those.
    u32 count;
    if (decimal.significand >= 1000000000000000ull)
        count = decimal.significand >= 10000000000000000ull ? 17 : 16;
    else
        count = decimal_digit_count(decimal.significand);
    s32 point = (s32)count + decimal.exponent;
    FloatLayout layout = float_layout(options, point);
    u32 length;
    if (layout == FloatLayout_Fixed)
    {
        // The 32 bytes after the sign start as '0' (the exponent layouts
        // need no more '0's than the digits' own store brings).
        memset(out, '0', 32);
        if (point > 0)
        {
            u32 shown = count - write_digits(out, decimal.significand, count);
            u32 p = (u32)point;
            if (shown > p)
            {
                // Open the point's place: at most 16 digits move, inside the 32 bytes.
                if (p <= 15)
                {
                    u8 moved[16];
                    memcpy(moved, out + p, 16);
                    memcpy(out + p + 1, moved, 16);
                }
                else
                {
                    out[p + 1] = out[p];
                }
                out[p] = '.';
                length = shown + 1;
            }
            else
            {
                // Digits beyond the significand are the '0's already there.
                length = p;
                if (options & FloatFormat_PointZero)
                {
                    out[p] = '.';
                    out[p + 1] = '0';
                    length = p + 2;
                }
            }
        }
        else
        {
            u32 start = (u32)(2 - point);
            u32 shown = count - write_digits(out + start, decimal.significand, count);
            out[1] = '.';
            length = start + shown;
        }
    }
    else if (layout == FloatLayout_Scientific && count >= 16)
    {
        return layout_scientific_long(out, decimal.significand, count, point - 1);
    }
    else
    {
        // Digits from byte 1, so that the leading ones can move in front of the point.
        u32 shown = count - write_digits(out + 1, decimal.significand, count);
        s32 exponent = point - 1;
        u32 lead = 1;
        if (layout == FloatLayout_Engineering)
        {
            s32 e3 = 3 * floor_div3(exponent);
            lead = (u32)(exponent - e3) + 1;
            exponent = e3;
        }
        out[0] = out[1];
        if (lead > 1)
        {
            out[1] = out[2];
            if (lead > 2) out[2] = out[3];
        }
        length = lead;
        if (shown > lead)
        {
            out[lead] = '.';
            length = shown + 1;
        }
        length += write_exponent(out + length, exponent);
    }
    out[length] = 0;
    return length;
}

// The text with a precision: the shortest digits rounded half up to the
// digits the layout shows, then padded with zeros; cut to the writer's room.
static void layout_precision(FloatWriter* w, FloatDecimal decimal, u32 options, u32 precision)
{
    u8 digitsText[24];
    u32 count = decimal_digit_count(decimal.significand);
    s32 point = (s32)count + decimal.exponent;
    FloatLayout layout = float_layout(options, point);
    // digitsText[0] takes a carry out of the first digit.
    digitsText[0] = '0';
    u8* digits = digitsText + 1;
    u32 n = count - write_digits(digits, decimal.significand, count);

    s64 p = precision;
    s32 lead = 0;
    if (layout == FloatLayout_Engineering) lead = (point - 1) - 3 * floor_div3(point - 1);
    s64 keep = layout == FloatLayout_Fixed ? point + p : 1 + lead + p;
    if (keep < (s64)n)
    {
        if (keep < 0)
        {
            n = 0;
        }
        else
        {
            u32 k = (u32)keep;
            bool up = digits[k] >= '5';
            n = k;
            if (up)
            {
                s32 i = (s32)k - 1;
                while (i >= 0 && digits[i] == '9')
                {
                    digits[i] = '0';
                    i--;
                }
                if (i >= 0)
                {
                    digits[i]++;
                }
                else
                {
                    // Carry out of the first digit: 1 and zeros, one place higher.
                    digits[0] = '1';
                    n = 1;
                    point++;
                    if (layout == FloatLayout_Engineering) lead = (point - 1) - 3 * floor_div3(point - 1);
                }
            }
            while (n > 0 && digits[n - 1] == '0') n--;
        }
    }

    if (layout == FloatLayout_Fixed)
    {
        if (point <= 0)
        {
            if (p == 0)
            {
                writer_char(w, '0');
                if (options & FloatFormat_PointZero) writer_bytes(w, ".0", 2);
                return;
            }
            writer_bytes(w, "0.", 2);
            s64 leadingZeros = -point < p ? -point : p;
            writer_fill(w, '0', (u64)leadingZeros);
            writer_bytes(w, digits, n);
            writer_fill(w, '0', (u64)(p - leadingZeros - n));
            return;
        }
        u32 whole = (u32)point;
        u32 wholeDigits = n < whole ? n : whole;
        writer_bytes(w, digits, wholeDigits);
        writer_fill(w, '0', whole - wholeDigits);
        if (p > 0)
        {
            writer_char(w, '.');
            u32 fraction = n > whole ? n - whole : 0;
            writer_bytes(w, digits + whole, fraction);
            writer_fill(w, '0', (u64)(p - fraction));
        }
        else if (options & FloatFormat_PointZero)
        {
            writer_bytes(w, ".0", 2);
        }
        return;
    }

    s32 exponent = point - 1;
    if (layout == FloatLayout_Engineering) exponent -= lead;
    u32 mantissa = (u32)lead + 1;
    u32 mantissaDigits = n < mantissa ? n : mantissa;
    writer_bytes(w, digits, mantissaDigits);
    writer_fill(w, '0', mantissa - mantissaDigits);
    if (p > 0)
    {
        writer_char(w, '.');
        u32 fraction = n > mantissa ? n - mantissa : 0;
        writer_bytes(w, digits + mantissa, fraction);
        writer_fill(w, '0', (u64)(p - fraction));
    }
    u8 exponentText[8];
    writer_bytes(w, exponentText, write_exponent(exponentText, exponent));
}

// [SECTION] Entry point
// The general form, for a precision, a small buffer, zero, infinities and NaN.
static __attribute__((noinline)) u32 string_from_f64_general(OA_String buffer, f64 value, u32 options,
                                                             u32 precision)
{
    OA_ASSERT(buffer.size, >, 4);
    if (buffer.size == 0) return 0;

    u64 bits;
    memcpy(&bits, &value, sizeof(bits));
    bool negative = (bits >> 63) != 0;
    bits &= ~(1ull << 63);

    // The sign byte is stored either way and kept when wanted, without a
    // branch on the sign.
    u32 signSize = (u32)negative | ((options >> 3) & 1);
    if (buffer.size < 2)
    {
        buffer.data[0] = 0;
        if (signSize) return 0;
    }
    else
    {
        buffer.data[0] = (u8)('+' + 2 * (u32)negative);
        buffer.data += signSize;
        buffer.size -= signSize;
    }

    u32 biased = (u32)(bits >> 52);
    if (biased == 0x7FF)
    {
        OA_String dest = buffer;
        copy_string_((bits << 12) ? OA_STR("nan") : OA_STR("inf"), &dest);
        return signSize + dest.size;
    }

    OA_String result = {0, buffer.data};
    FloatWriter writer = {buffer.data, (u64)buffer.size - 1, 0};
    if (bits == 0)
    {
        if (precision == 0) writer_char(&writer, '0');
        else if (precision == U32_MAX) writer_bytes(&writer, "0.0", 3);
        else
        {
            writer_bytes(&writer, "0.", 2);
            writer_fill(&writer, '0', precision);
        }
    }
    else
    {
        OA_ASSERT(buffer.size, >, minBufferSize);
        FloatDecimal decimal = float_shortest(bits);
        OA_ASSERT(decimal.significand, >=, 1ull);
        OA_ASSERT(decimal.significand, <=, 99999999999999999ull);
        if (precision == U32_MAX)
        {
            if (buffer.size > minBufferSize)
            {
                result.size = layout_shortest(buffer.data, decimal, options);
                return signSize + result.size;
            }
            u8 scratch[minBufferSize + 1];
            u32 length = layout_shortest(scratch, decimal, options);
            writer_bytes(&writer, scratch, length);
        }
        else
        {
            layout_precision(&writer, decimal, options, precision);
        }
    }

    result.size = writer.wanted < U32_MAX ? (u32)writer.wanted : U32_MAX;
    OA_ASSERT(result.size, <, buffer.size);
    u64 written = writer.wanted < writer.limit ? writer.wanted : writer.limit;
    buffer.data[written] = 0;
    return OA_SAFE_TRUNCATE_U32(signSize + written);
}

u32 string_from_f64(OA_String buffer, f64 value, u32 options, u32 precision)
{
    // Shortest digits of a finite non-zero value into a buffer with room for
    // any of them after the sign: the general form's steps, without the
    // branches the other cases need.
    u64 bits;
    memcpy(&bits, &value, sizeof(bits));
    u64 magnitude = bits & ~(OA_IMM_U64(1) << 63);
    // Zero wraps around to the top, with infinities and NaN.
    bool finiteNonZero = magnitude - 1 < OA_IMM_U64(0x7FF0000000000000) - 1;
    if (precision != U32_MAX || buffer.size <= minBufferSize + 1 || !finiteNonZero)
        return string_from_f64_general(buffer, value, options, precision);
    u32 negative = (u32)(bits >> 63);
    u32 signSize = negative | ((options >> 3) & 1);
    buffer.data[0] = (u8)('+' + 2 * negative);
    // The significand's range (1 ... 10^17 - 1) is asserted on the general
    // path, which finds the same digits; not here, on every call.
    FloatDecimal decimal = float_shortest(magnitude);
    return signSize + layout_shortest(buffer.data + signSize, decimal, options);
}
