// orvik_strings_parse.cpp: integers and floats read from the front of a
// string.
//
// The float parser keeps at most 28 significant digits and converts them
// with one truncated 96 x 96-bit multiplication by a table power of ten; it
// is correctly rounded except within a tiny window around the midpoint
// between two doubles, where the result is rounded to even.
//
// [SECTION] Tables
// [SECTION] Integers
// [SECTION] Floats: decimal
// [SECTION] Floats: hexadecimal
// [SECTION] Floats: entry
#include "orvik_strings.h"

// [SECTION] Tables
// clang-format off
const u32 gNumFromHex[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0,   // '0' ... '9'
    0, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 'A' ... 'F'
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 'a' ... 'f'
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// clang-format on

#include "orvik_strings_parse_tables.inc"

// 10^1 ... 10^9: joins the digits beyond the nineteenth to the first nineteen.
static const u64 gParsePow10[10] = {
    1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull, 100000000ull, 1000000000ull,
};

#define PARSE_MAX_DECIMAL_DIGITS 28u
#define PARSE_U64_DECIMAL_DIGITS 19u
#define PARSE_MAX_HEX_DIGITS 15u
#define PARSE_EXPONENT_CAP 100000000
// Bits of the 32-bit word below the kept bits that still count as a tie.
#define PARSE_TIE_WINDOW 98u
#define PARSE_POW10_MIN (-351)

#define F64_SIGN_BIT 0x8000000000000000ull
#define F64_INFINITY_BITS 0x7FF0000000000000ull
#define F64_FRACTION_MASK 0x000FFFFFFFFFFFFFull

typedef unsigned __int128 u128;

static inline bool parse_is_digit_character(u8 c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

static inline bool parse_is_decimal(u8 c) { return c >= '0' && c <= '9'; }

static inline bool parse_is_space(u8 c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static inline f64 parse_f64_from_bits(u64 bits)
{
    f64 result;
    __builtin_memcpy(&result, &bits, sizeof(result));
    return result;
}

// [SECTION] Integers
u32 try_number_from_string(OA_String str, s64* value)
{
    const u8* start = str.data;
    const u8* p = start;
    const u8* end = start + str.size;
    bool negative = false;
    if (p < end && *p == '-')
    {
        negative = true;
        p++;
    }
    u64 base = 10;
    u64 left = (u64)(end - p);
    if (left >= 3 && p[0] == '0' && (p[1] == 'b' || p[1] == 'B'))
    {
        base = 2;
        p += 2;
    }
    else if (left >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
    {
        base = 16;
        p += 2;
    }
    else if (left >= 2 && p[0] == '0' && p[1] >= '0' && p[1] <= '7')
    {
        base = 8;
        p += 1;
    }
    if (p == end || !parse_is_digit_character(*p)) return 0;

    // Wraps past 2^64 - 1 by design: the bits are read as s64.
    u64 v = 0;
    while (p < end && parse_is_digit_character(*p) && gNumFromHex[*p] < base)
    {
        v = v * base + gNumFromHex[*p];
        p++;
    }
    *value = (s64)(negative ? 0 - v : v);
    return OA_SAFE_TRUNCATE_U32((s64)(p - start));
}

// [SECTION] Floats: decimal
// N = nHigh * 2^32 + nLow (non-zero, below 10^28), the value N * 10^q with
// q in the table's range. Returns the bits of the double without the sign.
static u64 parse_decimal_bits(u64 nHigh, u32 nLow, s64 q)
{
    u128 m = ((u128)nHigh << 32) | nLow;
    // Normalise so that bit 95 is the top bit.
    u32 z = nHigh ? (u32)__builtin_clzll(nHigh) : 64 + (u32)__builtin_clz(nLow);
    m <<= z;
    u32 m0 = (u32)(m >> 64), m1 = (u32)(m >> 32), m2 = (u32)m;
    const u32* t = gFastBf96[q - PARSE_POW10_MIN];
    u32 t0 = t[0], t1 = t[1], t2 = t[2];

    // The partial products of weight 2^128 and above (in units of 2^64), each
    // carried exactly; m1*t2, m2*t1 and m2*t2 are left out.
    u128 sum = (u128)((u64)m0 * t0) << 64;
    sum += (u128)((u64)m0 * t1) << 32;
    sum += (u128)((u64)m1 * t0) << 32;
    sum += (u128)((u64)m0 * t2);
    sum += (u128)((u64)m1 * t1);
    sum += (u128)((u64)m2 * t0);

    u64 x = (u64)(sum >> 64);
    u32 r = (u32)(sum >> 32);
    u32 below = (u32)sum;
    s64 exponent = 1117 - (s64)z + ((q * 108853) >> 15);
    if (x >> 63) exponent++;
    else
    {
        x = (x << 1) | (r >> 31);
        r = (r << 1) | (below >> 31);
    }
    s64 b = exponent + 1;
    const u32 nearTie = 0xFFFFFFFFu - PARSE_TIE_WINDOW + 1;

    if (b >= 1)
    {
        u64 kept = x >> 11;
        u64 mantissa;
        if (r == 0 && (x & 0xFFF) == 0x400) mantissa = kept;
        else if (r >= nearTie && (x & 0x7FF) == 0x3FF) mantissa = kept + (kept & 1);
        else mantissa = kept + ((x >> 10) & 1);
        if (mantissa >> 53)
        {
            mantissa >>= 1;
            b++;
        }
        if (b >= 2047) return F64_INFINITY_BITS;
        return ((u64)b << 52) | (mantissa & F64_FRACTION_MASK);
    }

    // Subnormal: X and R shift right together, the rounding looks at both.
    u64 shift = (u64)(1 - b);
    u128 xr = ((u128)x << 32) | r;
    xr = shift >= 96 ? 0 : xr >> shift;
    u64 xs = (u64)(xr >> 32);
    u32 rs = (u32)xr;
    u64 kept = xs >> 11;
    u64 mantissa;
    if (r == 0 && rs == 0 && (xs & 0xFFF) == 0x400) mantissa = kept;
    else if (r >= nearTie && rs >= nearTie && (xs & 0x7FF) == 0x3FF) mantissa = kept + (kept & 1);
    else mantissa = kept + ((xs >> 10) & 1);
    // A carry out of the subnormal range lands on the smallest normal.
    return mantissa;
}

// [SECTION] Floats: hexadecimal
// The value sig * 2^exp2 (sig below 2^60, its bit 0 also standing for any
// dropped non-zero digit), rounded to nearest even. Bits without the sign.
static u64 parse_binary_bits(u64 sig, s64 exp2)
{
    if (sig == 0) return 0;
    s64 length = 64 - __builtin_clzll(sig);
    s64 top = exp2 + length - 1;
    if (top > 1023) return F64_INFINITY_BITS;
    s64 shift;
    s64 biased;
    if (top >= -1022)
    {
        shift = length - 53;
        biased = top + 1023;
    }
    else
    {
        shift = -1074 - exp2;
        biased = 0;
    }
    u64 mantissa;
    if (shift <= 0) mantissa = sig << -shift;
    else if (shift >= 64) mantissa = 0; // below half the smallest subnormal
    else
    {
        mantissa = sig >> shift;
        u64 rest = sig & ((1ull << shift) - 1);
        u64 half = 1ull << (shift - 1);
        if (rest > half || (rest == half && (mantissa & 1))) mantissa++;
    }
    if (biased == 0) return mantissa; // a carry gives the smallest normal
    if (mantissa >> 53)
    {
        mantissa >>= 1;
        biased++;
    }
    if (biased >= 2047) return F64_INFINITY_BITS;
    return ((u64)biased << 52) | (mantissa & F64_FRACTION_MASK);
}

// Reads an exponent ("e"/"p", optional sign, at least one digit) at p;
// returns where the number ends (p itself when no exponent is there).
static const u8* parse_exponent(const u8* p, const u8* end, u8 lower, u8 upper, s64* exponent)
{
    *exponent = 0;
    if (p == end || (*p != lower && *p != upper)) return p;
    const u8* q = p + 1;
    bool negative = false;
    if (q < end && (*q == '+' || *q == '-'))
    {
        negative = *q == '-';
        q++;
    }
    if (q == end || !parse_is_decimal(*q)) return p;
    s64 e = 0;
    while (q < end && parse_is_decimal(*q))
    {
        if (e < PARSE_EXPONENT_CAP) e = e * 10 + (*q - '0');
        q++;
    }
    *exponent = negative ? -e : e;
    return q;
}

// p is just behind "0x"; null when no hexadecimal digit follows.
static const u8* parse_hex_float(const u8* p, const u8* end, u64* bits)
{
    u64 sig = 0;
    u32 digits = 0;
    s64 exp2 = 0;
    bool sawDigit = false;
    bool sticky = false;
    while (p < end && parse_is_digit_character(*p))
    {
        u32 d = gNumFromHex[*p];
        sawDigit = true;
        if (digits == 0 && d == 0) {}
        else if (digits < PARSE_MAX_HEX_DIGITS)
        {
            sig = sig * 16 + d;
            digits++;
        }
        else
        {
            exp2 += 4;
            sticky |= d != 0;
        }
        p++;
    }
    if (p + 1 < end && *p == '.' && parse_is_digit_character(p[1]))
    {
        p++;
        while (p < end && parse_is_digit_character(*p))
        {
            u32 d = gNumFromHex[*p];
            sawDigit = true;
            if (digits == 0 && d == 0) exp2 -= 4;
            else if (digits < PARSE_MAX_HEX_DIGITS)
            {
                sig = sig * 16 + d;
                digits++;
                exp2 -= 4;
            }
            else sticky |= d != 0;
            p++;
        }
    }
    if (!sawDigit) return nullptr;
    s64 power;
    p = parse_exponent(p, end, 'p', 'P', &power);
    if (sticky) sig |= 1;
    *bits = parse_binary_bits(sig, exp2 + power);
    return p;
}

// [SECTION] Floats: entry
u32 try_float_from_string(OA_String str, f64* value)
{
    const u8* start = str.data;
    const u8* p = start;
    const u8* end = start + str.size;
    while (p < end && parse_is_space(*p)) p++;
    u64 sign = 0;
    if (p < end && (*p == '+' || *p == '-'))
    {
        sign = *p == '-' ? F64_SIGN_BIT : 0;
        p++;
    }
    const u8* zeros = p;
    while (p < end && *p == '0') p++;
    bool sawDigit = p > zeros;

    if (p - zeros == 1 && p < end && (*p == 'x' || *p == 'X'))
    {
        u64 bits;
        const u8* after = parse_hex_float(p + 1, end, &bits);
        if (!after) return 0;
        *value = parse_f64_from_bits(sign | bits);
        return (u32)(after - start);
    }

    // N: the first nineteen significant digits in nHigh, up to nine more in extra.
    u64 nHigh = 0;
    u32 extra = 0;
    u32 digits = 0;
    s64 droppedInteger = 0; // integer digits beyond the kept ones
    s64 fractionDigits = 0; // fraction digits up to the last kept one, zeros before N included
    while (p < end && parse_is_decimal(*p))
    {
        u32 d = (u32)(*p - '0');
        sawDigit = true;
        if (digits < PARSE_U64_DECIMAL_DIGITS) nHigh = nHigh * 10 + d;
        else if (digits < PARSE_MAX_DECIMAL_DIGITS) extra = extra * 10 + d;
        else droppedInteger++;
        if (digits < PARSE_MAX_DECIMAL_DIGITS) digits++;
        p++;
    }
    if (p + 1 < end && *p == '.' && parse_is_decimal(p[1]))
    {
        p++;
        while (p < end && parse_is_decimal(*p))
        {
            u32 d = (u32)(*p - '0');
            sawDigit = true;
            if (digits == 0 && d == 0) fractionDigits++;
            else if (digits < PARSE_MAX_DECIMAL_DIGITS)
            {
                if (digits < PARSE_U64_DECIMAL_DIGITS) nHigh = nHigh * 10 + d;
                else extra = extra * 10 + d;
                digits++;
                fractionDigits++;
            }
            p++;
        }
    }
    if (!sawDigit) return 0;
    s64 exponent;
    p = parse_exponent(p, end, 'e', 'E', &exponent);
    u32 consumed = (u32)(p - start);

    if (digits == 0)
    {
        *value = parse_f64_from_bits(sign);
        return consumed;
    }
    s64 q = exponent + droppedInteger - fractionDigits;
    u64 bits;
    if ((s64)digits + q > 309) bits = F64_INFINITY_BITS;
    else if ((s64)digits + q < -323) bits = 0;
    else
    {
        u32 nLow;
        if (digits > PARSE_U64_DECIMAL_DIGITS)
        {
            u64 scale = gParsePow10[digits - PARSE_U64_DECIMAL_DIGITS];
            u64 low = (nHigh & 0xFFFFFFFFu) * scale + extra;
            u64 high = (nHigh >> 32) * scale + (low >> 32);
            nHigh = high;
            nLow = (u32)low;
        }
        else
        {
            nLow = (u32)nHigh;
            nHigh >>= 32;
        }
        bits = parse_decimal_bits(nHigh, nLow, q);
    }
    *value = parse_f64_from_bits(sign | bits);
    return consumed;
}
