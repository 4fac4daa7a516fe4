// Shortest float printing: digits against std::to_chars over random and
// special doubles, the layout and rounding rules that differ from the C
// library, rounding to a precision against snprintf where both must agree,
// and cuts that never write past the buffer.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "float_dragonbox.h"

static const u32 SHORTEST = U32_MAX;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
static const u32 RANDOM_SAMPLES = 200000;
#else
static const u32 RANDOM_SAMPLES = 1000000;
#endif

static f64 from_bits(u64 bits)
{
    f64 v;
    memcpy(&v, &bits, sizeof(v));
    return v;
}

static u64 to_bits(f64 v)
{
    u64 bits;
    memcpy(&bits, &v, sizeof(bits));
    return bits;
}

static std::string print(f64 value, u32 options, u32 precision, u32 size = 256)
{
    std::vector<u8> buffer(size + 1, 0xAA);
    u32 length = string_from_f64(OA_String{size, buffer.data()}, value, options, precision);
    EXPECT_LT(length, size);
    EXPECT_EQ(buffer[length], 0);
    EXPECT_EQ(strlen((const char*)buffer.data()), length);
    return std::string((const char*)buffer.data(), length);
}

// std::to_chars shortest scientific with the exponent's leading zeros dropped.
static std::string reference_scientific(f64 value)
{
    char text[64];
    auto r = std::to_chars(text, text + sizeof(text), value, std::chars_format::scientific);
    std::string s(text, r.ptr);
    size_t e = s.find('e');
    size_t digits = e + 2;
    while (digits + 1 < s.size() && s[digits] == '0') s.erase(digits, 1);
    return s;
}

static void expect_shortest_matches(f64 value)
{
    if (value == 0.0) return; // zero has its own rules
    std::string got = print(value, FloatFormat_Scientific, SHORTEST);
    std::string expected = reference_scientific(value);
    ASSERT_EQ(got, expected) << "bits 0x" << std::hex << to_bits(value);
}

// [SECTION] Layout and rounding rules
struct FloatCase
{
    f64 value;
    u32 options;
    u32 precision;
    const char* text;
};

TEST(FloatPrint, LayoutAndRoundingRules)
{
    const f64 inf = std::numeric_limits<f64>::infinity();
    const FloatCase cases[] = {
        {1.0, 0, SHORTEST, "1"},
        {1.0, 1, SHORTEST, "1.0"},
        {1.0, 2, SHORTEST, "1e+0"},
        {1.0, 8, SHORTEST, "+1"},
        {0.1, 0, SHORTEST, "0.1"},
        {0.1, 4, SHORTEST, "100e-3"},
        {0.12, 4, SHORTEST, "120e-3"},
        {123.456, 2, SHORTEST, "1.23456e+2"},
        {123.456, 4, SHORTEST, "123.456e+0"},
        {1234.5, 4, SHORTEST, "1.2345e+3"},
        {1e-7, 0, SHORTEST, "0.0000001"},
        {1e-8, 0, SHORTEST, "1e-8"},
        {1e16, 0, SHORTEST, "10000000000000000"},
        {1e17, 0, SHORTEST, "1e+17"},
        {1e-100, 4, SHORTEST, "100e-102"},
        {9007199254740992.0, 0, SHORTEST, "9007199254740992"},
        {from_bits(1), 0, SHORTEST, "5e-324"},
        {std::numeric_limits<f64>::max(), 0, SHORTEST, "1.7976931348623157e+308"},
        {1.0 / 3.0, 0, SHORTEST, "0.3333333333333333"},
        {0.0, 0, SHORTEST, "0.0"},
        {-0.0, 8, SHORTEST, "-0.0"},
        {0.0, 1, 0, "0"},
        {0.0, 2, 3, "0.000"},
        {-std::numeric_limits<f64>::quiet_NaN(), 0, SHORTEST, "-nan"},
        {inf, 8, SHORTEST, "+inf"},
        {1.5, 0, 0, "2"},
        {2.5, 0, 0, "3"},
        {-2.5, 0, 0, "-3"},
        {1.005, 0, 2, "1.01"},
        {0.95, 0, 1, "1.0"},
        {0.1, 0, 0, "0"},
        {0.1, 1, 0, "0.0"},
        {9.996, 0, 1, "10.0"},
        {0.0005, 0, 3, "0.001"},
        {0.00049, 0, 3, "0.000"},
        {0.05, 0, 1, "0.1"},
        {123.456, 1, 0, "123.0"},
        {1.5, 0, 6, "1.500000"},
        {1e20, 0, 6, "1.000000e+20"},
        {1e-8, 0, 2, "1.00e-8"},
        {9.5, 2, 0, "1e+1"},
        {123.456, 4, 1, "123.5e+0"},
        {999.96, 4, 1, "1.0e+3"},
        // The window of the fixed layout on both sides.
        {1.2e-7, 0, SHORTEST, "0.00000012"},
        {9.9e-8, 0, SHORTEST, "9.9e-8"},
        {99999999999999984.0, 0, SHORTEST, "99999999999999980"},
        {123456789012345680.0, 0, SHORTEST, "1.2345678901234568e+17"},
        // Signs, NaN and infinity with options and precisions.
        {-1.0, 0, SHORTEST, "-1"},
        {-1e-8, 4, SHORTEST, "-10e-9"},
        {std::numeric_limits<f64>::quiet_NaN(), 8 | 2, 3, "+nan"},
        {-inf, 4, 2, "-inf"},
        {0.0, 8 | 4, 0, "+0"},
        {-0.0, 1, 2, "-0.00"},
        // PointZero touches only a fixed result without fraction; engineering wins.
        {1.0, 1 | 2, SHORTEST, "1e+0"},
        {100.0, 1, SHORTEST, "100.0"},
        {0.5, 1, SHORTEST, "0.5"},
        {1000.0, 2 | 4, SHORTEST, "1e+3"},
        {10000.0, 4, SHORTEST, "10e+3"},
        {1e300, 4, SHORTEST, "1e+300"},
        {1e-300, 2, SHORTEST, "1e-300"},
        {2.5e-5, 4, SHORTEST, "25e-6"},
        // Rounding on the shortest digits, carries and zero padding.
        {0.125, 0, 2, "0.13"},
        {0.5, 0, 0, "1"},
        {0.5, 1, 0, "1.0"},
        {0.4, 1, 0, "0.0"},
        {0.0004, 0, 3, "0.000"},
        {0.0095, 0, 2, "0.01"},
        {99.5, 0, 0, "100"},
        {0.1, 0, 20, "0.10000000000000000000"},
        {1e16, 0, 2, "10000000000000000.00"},
        {9.999, 2, 2, "1.00e+1"},
        {1.5, 2, 3, "1.500e+0"},
        {12345.0, 4, 0, "12e+3"},
        {12500.0, 4, 0, "13e+3"},
        {999.5, 4, 0, "1e+3"},
        {0.5, 4, 1, "500.0e-3"},
    };
    for (const FloatCase& c : cases)
    {
        EXPECT_EQ(print(c.value, c.options, c.precision), c.text)
            << c.value << " options " << c.options << " precision " << (s32)c.precision;
    }
}

TEST(FloatPrint, ShortestFractionNeverEndsInZero)
{
    std::mt19937_64 rng(7);
    for (u32 i = 0; i < 20000; i++)
    {
        f64 v = from_bits(rng() & ~(1ull << 63));
        if (!std::isfinite(v) || v == 0.0) continue;
        for (u32 options : {0u, 2u, 4u})
        {
            std::string s = print(v, options, SHORTEST);
            size_t e = s.find('e');
            std::string mantissa = s.substr(0, e);
            if (mantissa.find('.') != std::string::npos)
            {
                ASSERT_NE(mantissa.back(), '0') << s;
            }
        }
    }
}

// [SECTION] Shortest digits against std::to_chars
TEST(FloatPrint, ShortestDigitsMatchRandomBitPatterns)
{
    std::mt19937_64 rng(0x5eed1234);
    u32 checked = 0;
    while (checked < RANDOM_SAMPLES)
    {
        f64 v = from_bits(rng());
        if (!std::isfinite(v) || v == 0.0) continue;
        expect_shortest_matches(v);
        checked++;
    }
}

TEST(FloatPrint, ShortestDigitsMatchSpecialValues)
{
    // Every power of two, normal and subnormal, with its neighbours.
    for (s32 e = -1074; e <= 1023; e++)
    {
        f64 v = std::ldexp(1.0, e);
        expect_shortest_matches(v);
        expect_shortest_matches(std::nextafter(v, 0.0));
        expect_shortest_matches(std::nextafter(v, HUGE_VAL));
    }
    // Every power of ten that a double reaches, with its neighbours.
    for (s32 k = -323; k <= 308; k++)
    {
        char text[16];
        snprintf(text, sizeof(text), "1e%d", k);
        f64 v = strtod(text, nullptr);
        expect_shortest_matches(v);
        expect_shortest_matches(std::nextafter(v, 0.0));
        expect_shortest_matches(std::nextafter(v, HUGE_VAL));
    }
    // The shorter-interval case: an empty fraction field in every exponent.
    for (u64 b = 1; b < 2047; b++)
    {
        expect_shortest_matches(from_bits(b << 52));
        expect_shortest_matches(from_bits((b << 52) | 1));
        expect_shortest_matches(from_bits((b << 52) - 1));
    }
    // Subnormals: the first and last few thousand, and random ones.
    for (u64 f = 1; f < 5000; f++)
    {
        expect_shortest_matches(from_bits(f));
        expect_shortest_matches(from_bits((1ull << 52) - f));
    }
    std::mt19937_64 rng(99);
    for (u32 i = 0; i < 20000; i++) expect_shortest_matches(from_bits((rng() & ((1ull << 52) - 1)) | 1));
    // The extremes.
    expect_shortest_matches(std::numeric_limits<f64>::max());
    expect_shortest_matches(std::numeric_limits<f64>::min());
    expect_shortest_matches(std::numeric_limits<f64>::denorm_min());
    // Integers around the fast path's ends, and small binary fractions.
    for (u64 i = 1; i < 20000; i++)
    {
        expect_shortest_matches((f64)i);
        expect_shortest_matches((f64)((1ull << 53) - i));
        expect_shortest_matches((f64)((1ull << 53) + 2 * i));
        expect_shortest_matches((f64)i / 1024.0);
    }
}

// [SECTION] Layouts read back
TEST(FloatPrint, EveryLayoutReadsBack)
{
    std::mt19937_64 rng(42);
    for (u32 i = 0; i < 100000; i++)
    {
        f64 v = from_bits(rng());
        if (!std::isfinite(v)) continue;
        // Also values in and around the fixed window.
        if (i & 1) v = std::ldexp((f64)(rng() >> 11), (s32)(rng() % 120) - 110);
        for (u32 options : {0u, 1u, 2u, 4u, 8u})
        {
            std::string s = print(v, options, SHORTEST);
            ASSERT_EQ(to_bits(strtod(s.c_str(), nullptr)), to_bits(v)) << s;
        }
    }
}

// [SECTION] Precision against the C library
// Digits and decimal exponent of the shortest form (value = 0.D * 10^P).
static void shortest_digits(f64 v, std::string* digits, s32* point)
{
    std::string s = reference_scientific(v);
    size_t e = s.find('e');
    *digits = "";
    for (size_t i = 0; i < e; i++)
        if (s[i] >= '0' && s[i] <= '9') *digits += s[i];
    *point = atoi(s.c_str() + e + 1) + 1;
}

// snprintf rounds the exact value; the two agree unless the shortest digits
// cut at the kept count leave exactly a "5", or the precision reaches past
// the shortest digits (which are then padded with zeros).
TEST(FloatPrint, PrecisionAgreesWithCLibraryAwayFromTies)
{
    std::mt19937_64 rng(2024);
    u32 compared = 0;
    for (u32 i = 0; i < 200000; i++)
    {
        f64 v = std::ldexp((f64)(rng() >> 11), (s32)(rng() % 100) - 100);
        if (rng() & 1) v = -v;
        if (v == 0.0) continue;
        u32 precision = (u32)(rng() % 20);
        std::string digits;
        s32 point;
        shortest_digits(v, &digits, &point);
        bool fixed = point > -7 && point < 18;
        u32 options = (rng() & 1) ? (u32)FloatFormat_Scientific : 0u;
        if (options) fixed = false;
        s64 keep = fixed ? point + (s64)precision : 1 + (s64)precision;
        std::string got = print(v, options, precision);
        if (keep >= (s64)digits.size())
        {
            // Padding: every shown digit of the shortest form, then zeros.
            ASSERT_EQ(to_bits(strtod(got.c_str(), nullptr)), to_bits(v)) << got;
            continue;
        }
        if (keep >= 0 && digits.substr((size_t)keep) == "5") continue;
        char text[512];
        snprintf(text, sizeof(text), fixed ? "%.*f" : "%.*e", (int)precision, v);
        std::string expected = text;
        if (!fixed)
        {
            size_t e = expected.find('e');
            while (e + 3 < expected.size() && expected[e + 2] == '0') expected.erase(e + 2, 1);
        }
        ASSERT_EQ(got, expected) << "precision " << precision;
        compared++;
    }
    EXPECT_GT(compared, 50000u);
}

// [SECTION] Cuts
TEST(FloatPrint, HugePrecisionsStayInsideTheBuffer)
{
    const u32 size = 256;
    const FloatCase cases[] = {
        {1e16, 0, 300, nullptr},        {1e16, 0, U32_MAX - 1, nullptr}, {1e20, 0, 1000, nullptr},
        {1e-5, 4, 100000, nullptr},     {0.0, 0, U32_MAX - 1, nullptr},  {-0.5, 8, 5000, nullptr},
        {1.0 / 3.0, 2, 255, nullptr},   {-1.0 / 3.0, 1, 254, nullptr},  {123.0, 1, 0x80000000u, nullptr},
    };
    for (const FloatCase& c : cases)
    {
        std::vector<u8> memory(size + 64, 0xAA);
        u32 length = string_from_f64(OA_String{size, memory.data()}, c.value, c.options, c.precision);
        EXPECT_EQ(length, size - 1);
        EXPECT_EQ(memory[size - 1], 0);
        for (u32 i = size; i < memory.size(); i++) ASSERT_EQ(memory[i], 0xAA) << "byte " << i;
        // The cut text is the start of the whole text: digits, then zeros.
        std::string full = print(c.value, c.options, c.precision > 400 ? 400 : c.precision, 1024);
        EXPECT_EQ(std::string((const char*)memory.data(), length), full.substr(0, length));
    }
}

TEST(FloatPrint, SmallBuffersAreCutAndTerminated)
{
    const FloatCase cases[] = {
        {-1.7976931348623157e308, 8, SHORTEST, nullptr}, {1e-7, 0, SHORTEST, nullptr},
        {-0.0, 0, SHORTEST, nullptr},                    {std::nan(""), 8, SHORTEST, nullptr},
        {-HUGE_VAL, 0, SHORTEST, nullptr},               {123.456, 4, 10, nullptr},
        {0.0, 8, 40, nullptr},                           {1e20, 2, 30, nullptr},
        {5e-324, 0, SHORTEST, nullptr},                  {2.0, 1, SHORTEST, nullptr},
    };
    for (const FloatCase& c : cases)
    {
        std::string full = print(c.value, c.options, c.precision, 256);
        for (u32 size = 0; size <= 48; size++)
        {
            std::vector<u8> memory(size + 16, 0xAA);
            u32 length = string_from_f64(OA_String{size, memory.data()}, c.value, c.options, c.precision);
            for (u32 i = size; i < memory.size(); i++) ASSERT_EQ(memory[i], 0xAA) << "size " << size;
            if (size == 0)
            {
                EXPECT_EQ(length, 0u);
                continue;
            }
            ASSERT_LT(length, size);
            EXPECT_EQ(memory[length], 0);
            std::string got((const char*)memory.data(), length);
            if (full.size() < size)
            {
                EXPECT_EQ(got, full) << "size " << size;
            }
            else
            {
                EXPECT_EQ(got, full.substr(0, got.size())) << "size " << size;
                EXPECT_EQ(got.size(), (size_t)(size - 1)) << "size " << size;
            }
        }
    }
}

// [SECTION] Exactness test and tables
// Reference: twoFc * 2^(exponent - 1) * 10^-minusK is an integer when the
// powers of two and five in the product are not negative.
static bool reference_integral(u64 twoFc, s32 exponent, s32 minusK)
{
    s32 twos = exponent - 1 - minusK;
    s32 fives = -minusK;
    u64 x = twoFc;
    while ((x & 1) == 0)
    {
        x >>= 1;
        twos++;
    }
    while (x % 5 == 0)
    {
        x /= 5;
        fives++;
    }
    return twos >= 0 && fives >= 0;
}

TEST(FloatPrint, IntegralMidpointMatchesFactorisation)
{
    std::mt19937_64 rng(5);
    for (s32 exponent = -1074; exponent <= 971; exponent++)
    {
        s32 minusK = ((exponent * 1262611) >> 22) - 2;
        for (u32 i = 0; i < 40; i++)
        {
            u64 c = (rng() & ((1ull << 52) - 1)) | (1ull << 52);
            // Bias towards factors of two and five so both answers occur.
            if (i % 4 == 1) c = (c >> (rng() % 52)) << (rng() % 52);
            if (i % 4 == 2)
            {
                u64 p5 = 1;
                for (u32 j = (u32)(rng() % 23); j > 0; j--) p5 *= 5;
                c = p5 * ((rng() % ((1ull << 53) / p5)) + 1);
                if (c < (1ull << 52)) c = p5 * (((1ull << 52) + p5 - 1) / p5);
            }
            if (c >= (1ull << 53)) continue;
            ASSERT_EQ(is_integral_midpoint(2 * c, exponent, minusK), reference_integral(2 * c, exponent, minusK))
                << "c " << c << " e " << exponent;
        }
    }
}

TEST(FloatPrint, TablesHoldTheirDefinitions)
{
    // 10^k for 0 <= k <= 55 is exact: 5^k shifted to the top of 128 bits.
    unsigned __int128 p5 = 1;
    for (s32 k = 0; k <= 55; k++)
    {
        unsigned __int128 v = p5;
        while ((v >> 127) == 0) v <<= 1;
        const u64* entry = gPow10[k - FLOAT_POW10_MIN_K];
        ASSERT_EQ(entry[0], (u64)(v >> 64)) << k;
        ASSERT_EQ(entry[1], (u64)v) << k;
        p5 *= 5;
    }
    // 10^-1 rounded up, and every entry normalised.
    EXPECT_EQ(gPow10[-1 - FLOAT_POW10_MIN_K][0], 0xCCCCCCCCCCCCCCCCull);
    EXPECT_EQ(gPow10[-1 - FLOAT_POW10_MIN_K][1], 0xCCCCCCCCCCCCCCCDull);
    for (u32 i = 0; i < FLOAT_POW10_COUNT; i++) ASSERT_NE(gPow10[i][0] >> 63, 0u) << i;
    u64 power = 1;
    for (u32 k = 0; k < 25; k++)
    {
        EXPECT_EQ(gMod5[k][0] * power, 1u) << k;
        EXPECT_EQ(gMod5[k][1], U64_MAX / power) << k;
        power *= 5;
    }
    for (u32 i = 0; i < 100; i++)
    {
        char text[3];
        snprintf(text, sizeof(text), "%02u", i);
        EXPECT_EQ(gDigits100[2 * i], text[0]);
        EXPECT_EQ(gDigits100[2 * i + 1], text[1]);
        u32 zeros = text[1] == '0' ? (text[0] == '0' ? 2 : 1) : 0;
        EXPECT_EQ(gTrailingZeroes100[i], zeros) << i;
    }
}
