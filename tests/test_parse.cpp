// Number parsing: the table of edge cases for both parsers, the power table
// against exact arithmetic, the integer parser against strtoll and the float
// parser against strtod over a large seeded set of texts.
#include <gtest/gtest.h>

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "orvik_strings.h"
#include "test_support.h"

#define F64_FRACTION_MASK_TEST 0x000FFFFFFFFFFFFFull

static OA_String str_of(const std::string& s) { return OA_String{(u32)s.size(), (u8*)s.data()}; }

static u64 bits_of(f64 v)
{
    u64 b;
    memcpy(&b, &v, 8);
    return b;
}

static f64 f64_of(u64 b)
{
    f64 v;
    memcpy(&v, &b, 8);
    return v;
}

// ---------------------------------------------------------------------------
// A small unsigned big integer for the exact checks (little-endian words).
struct Big
{
    std::vector<u32> w;

    static Big of(u64 v)
    {
        Big b;
        while (v)
        {
            b.w.push_back((u32)v);
            v >>= 32;
        }
        return b;
    }
    void trim()
    {
        while (!w.empty() && w.back() == 0) w.pop_back();
    }
    bool zero() const { return w.empty(); }
    void mul(u32 m)
    {
        u64 carry = 0;
        for (u32& x : w)
        {
            u64 t = (u64)x * m + carry;
            x = (u32)t;
            carry = t >> 32;
        }
        if (carry) w.push_back((u32)carry);
        trim();
    }
    void add(u32 a)
    {
        u64 carry = a;
        for (size_t i = 0; carry && i < w.size(); i++)
        {
            u64 t = (u64)w[i] + carry;
            w[i] = (u32)t;
            carry = t >> 32;
        }
        if (carry) w.push_back((u32)carry);
    }
    u32 divmod(u32 d)
    {
        u64 rem = 0;
        for (size_t i = w.size(); i-- > 0;)
        {
            u64 cur = (rem << 32) | w[i];
            w[i] = (u32)(cur / d);
            rem = cur % d;
        }
        trim();
        return (u32)rem;
    }
    void shl(u32 n)
    {
        if (zero()) return;
        u32 words = n / 32, bits = n % 32;
        if (bits)
        {
            u32 carry = 0;
            for (u32& x : w)
            {
                u32 next = x >> (32 - bits);
                x = (x << bits) | carry;
                carry = next;
            }
            if (carry) w.push_back(carry);
        }
        w.insert(w.begin(), words, 0u);
    }
    void mul_pow10(u32 n)
    {
        for (; n >= 9; n -= 9) mul(1000000000u);
        for (; n; n--) mul(10);
    }
    u32 bit_length() const { return w.empty() ? 0 : (u32)(w.size() - 1) * 32 + (32 - __builtin_clz(w.back())); }
    bool bit(u32 i) const { return i / 32 < w.size() && ((w[i / 32] >> (i % 32)) & 1); }
    // The 96 bits from the top bit down.
    void top96(u32 out[3]) const
    {
        u32 length = bit_length();
        for (int k = 0; k < 3; k++)
        {
            u32 word = 0;
            for (int j = 0; j < 32; j++)
            {
                s64 index = (s64)length - 1 - (k * 32 + j);
                word = (word << 1) | (index >= 0 && bit((u32)index) ? 1u : 0u);
            }
            out[k] = word;
        }
    }
    std::string decimal() const
    {
        if (zero()) return "0";
        Big t = *this;
        std::string s;
        while (!t.zero())
        {
            u32 chunk = t.divmod(1000000000u);
            for (int i = 0; i < 9; i++)
            {
                s.push_back((char)('0' + chunk % 10));
                chunk /= 10;
            }
        }
        while (s.size() > 1 && s.back() == '0') s.pop_back();
        return std::string(s.rbegin(), s.rend());
    }
};

static int big_compare(const Big& a, const Big& b)
{
    if (a.w.size() != b.w.size()) return a.w.size() < b.w.size() ? -1 : 1;
    for (size_t i = a.w.size(); i-- > 0;)
    {
        if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
    }
    return 0;
}

// a - b for a >= b.
static Big big_sub(const Big& a, const Big& b)
{
    Big r = a;
    s64 borrow = 0;
    for (size_t i = 0; i < r.w.size(); i++)
    {
        s64 t = (s64)r.w[i] - (i < b.w.size() ? (s64)b.w[i] : 0) - borrow;
        borrow = t < 0;
        r.w[i] = (u32)(t + (borrow ? (1ll << 32) : 0));
    }
    r.trim();
    return r;
}

// ---------------------------------------------------------------------------
// The edge cases, both parsers on the same texts.
struct ParseCase
{
    const char* text;
    u32 intConsumed;
    s64 intValue;
    bool intWritten;
    u32 floatConsumed;
    f64 floatValue;
};

static const f64 INF = std::numeric_limits<f64>::infinity();

static const ParseCase gParseCases[] = {
    {"12", 2, 12, true, 2, 12.0},
    {"-12", 3, -12, true, 3, -12.0},
    {"+12", 0, 0, false, 3, 12.0},
    {" 12", 0, 0, false, 3, 12.0},
    {"007", 3, 7, true, 3, 7.0},
    {"019", 2, 1, true, 3, 19.0},
    {"08", 2, 8, true, 2, 8.0},
    {"0b101", 5, 5, true, 1, 0.0},
    {"0b2", 2, 0, true, 1, 0.0},
    {"0x1F", 4, 31, true, 4, 31.0},
    {"0x", 1, 0, true, 0, 0.0},
    {"0xg", 0, 0, false, 0, 0.0},
    {"12a", 2, 12, true, 2, 12.0},
    {"A", 0, 0, true, 0, 0.0},
    {"1.5", 1, 1, true, 3, 1.5},
    {"5.", 1, 5, true, 1, 5.0},
    {".5", 0, 0, false, 2, 0.5},
    {"1e3", 1, 1, true, 3, 1000.0},
    {"1e", 1, 1, true, 1, 1.0},
    {"1e+", 1, 1, true, 1, 1.0},
    {"1e99999999999", 1, 1, true, 13, INF},
    {"-1e-400", 2, -1, true, 7, -0.0},
    {"9223372036854775808", 19, S64_MIN, true, 19, 9223372036854775808.0},
    {"18446744073709551616", 20, 0, true, 20, 18446744073709551616.0},
    {"0x1.8p1", 3, 1, true, 7, 3.0},
    {"0x1p-2", 3, 1, true, 6, 0.25},
    {"-0x10", 5, -16, true, 5, -16.0},
    {"inf", 0, 0, false, 0, 0.0},
    {"nan", 0, 0, false, 0, 0.0},
    {"", 0, 0, false, 0, 0.0},
    {"-", 0, 0, false, 0, 0.0},
};

TEST(ParseTable, Integers)
{
    for (const ParseCase& c : gParseCases)
    {
        const s64 untouched = 0x5A5A5A5A5A5A5A5All;
        s64 value = untouched;
        std::string text = c.text;
        u32 consumed = try_number_from_string(str_of(text), &value);
        EXPECT_EQ(consumed, c.intConsumed) << '"' << c.text << '"';
        if (c.intWritten) EXPECT_EQ(value, c.intValue) << '"' << c.text << '"';
        else EXPECT_EQ(value, untouched) << '"' << c.text << '"';
    }
}

TEST(ParseTable, Floats)
{
    for (const ParseCase& c : gParseCases)
    {
        const f64 untouched = 123.25;
        f64 value = untouched;
        std::string text = c.text;
        u32 consumed = try_float_from_string(str_of(text), &value);
        EXPECT_EQ(consumed, c.floatConsumed) << '"' << c.text << '"';
        f64 expected = c.floatConsumed ? c.floatValue : untouched;
        EXPECT_EQ(bits_of(value), bits_of(expected)) << '"' << c.text << "\" gave " << value;
    }
}

TEST(ParseTable, FloatLimitsAndLongTexts)
{
    struct Case
    {
        std::string text;
        f64 value;
    };
    const Case cases[] = {
        {"2.4703282292062328e-324", std::numeric_limits<f64>::denorm_min()},
        {"2.4703282292062327e-324", 0.0},
        {"1.7976931348623158e308", std::numeric_limits<f64>::max()},
        {"1.7976931348623159e308", INF},
        {"-1.7976931348623159e308", -INF},
        {"2.2250738585072014e-308", std::numeric_limits<f64>::min()},
        {"1" + std::string(30, '0') + ".5", 1e30},
        {"9007199254740993", 9007199254740992.0},
        {"9007199254740995", 9007199254740996.0},
        // Every fraction digit counts in the exponent, zeros before the first
        // significant one too.
        {"0.001", 0.001},
        {"0.000123e2", 0.0123},
        {"-0.0", -0.0},
        {"0." + std::string(400, '0') + "1e400", 0.1},
        {"1" + std::string(400, '0') + "e-400", 1.0},
        {"\t\n\v\f\r 7", 7.0},
        {"0x.8", 0.5},
        {"0X1P+3", 8.0},
        {"0x0.001p12", 1.0},
        {"0x1p-1074", std::numeric_limits<f64>::denorm_min()},
        {"0x1p-1075", 0.0},
        {"0x1.0000000000001p-1075", std::numeric_limits<f64>::denorm_min()},
        {"0x1.fffffffffffff8p1023", INF},
        {"0x1.fffffffffffff7ffffffp1023", std::numeric_limits<f64>::max()},
        {"0x1.00000000000008p0", 1.0},
        {"0x1.00000000000008000000001p0", 1.0000000000000002},
        {"0x1.00000000000018p0", 1.0000000000000004},
    };
    for (const Case& c : cases)
    {
        f64 value = 99.0;
        u32 consumed = try_float_from_string(str_of(c.text), &value);
        EXPECT_EQ(consumed, c.text.size()) << c.text;
        EXPECT_EQ(bits_of(value), bits_of(c.value)) << c.text << " gave " << value;
    }
}

TEST(ParseTable, SignAndPrefixRules)
{
    struct Case
    {
        const char* text;
        u32 intConsumed;
        u32 floatConsumed;
    };
    const Case cases[] = {
        {"- 1", 0, 0}, {"+-1", 0, 0}, {"--1", 0, 0}, {" ", 0, 0},     {".", 0, 0},
        {"-.", 0, 0},  {"0x.", 0, 0}, {"00x1", 2, 2}, {"1.e5", 1, 1}, {"0x1p", 3, 3},
        {"0B11", 4, 1}, {"0X1f", 4, 4}, {"1E+05x", 1, 5},
    };
    for (const Case& c : cases)
    {
        s64 i = 0;
        f64 f = 0;
        std::string text = c.text;
        EXPECT_EQ(try_number_from_string(str_of(text), &i), c.intConsumed) << '"' << c.text << '"';
        EXPECT_EQ(try_float_from_string(str_of(text), &f), c.floatConsumed) << '"' << c.text << '"';
    }
}

TEST(ParseTable, NumFromHex)
{
    for (u32 c = 0; c < 256; c++)
    {
        u32 expected = 0;
        if (c >= '0' && c <= '9') expected = c - '0';
        else if (c >= 'A' && c <= 'F') expected = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') expected = c - 'a' + 10;
        EXPECT_EQ(gNumFromHex[c], expected) << c;
    }
}

TEST(ParseTable, NeverReadsPastTheSize)
{
    // The texts sit at the end of exact-size heap buffers (ASan catches any
    // read beyond); each prefix of a number must parse as its own text.
    const char* texts[] = {"-0x1.8p-3", "123.456e+78", "0b1011", "017", "  -.5E-2", "0x1F"};
    for (const char* t : texts)
    {
        size_t n = strlen(t);
        for (size_t cut = 0; cut <= n; cut++)
        {
            std::vector<u8> buffer(t, t + cut);
            OA_String s = {(u32)cut, buffer.data()};
            s64 i;
            f64 f;
            EXPECT_LE(try_number_from_string(s, &i), cut);
            EXPECT_LE(try_float_from_string(s, &f), cut);
        }
    }
}

// ---------------------------------------------------------------------------
// The power table against exact arithmetic: 10^k's top 96 bits, and the
// scale the parser derives from k.
TEST(ParseTable, PowersOfTenAreTruncatedExactly)
{
    for (s32 k = -351; k <= 339; k++)
    {
        u32 expected[3];
        s64 log2Floor;
        if (k >= 0)
        {
            Big p = Big::of(1);
            p.mul_pow10((u32)k);
            p.top96(expected);
            log2Floor = p.bit_length() - 1;
        }
        else
        {
            // floor(2^n / 10^-k) by repeated division by 10, which is exact.
            u32 n = 1400;
            Big p = Big::of(1);
            p.shl(n);
            for (s32 i = 0; i < -k; i++) p.divmod(10);
            p.top96(expected);
            log2Floor = (s64)p.bit_length() - 1 - n;
        }
        const u32* t = gFastBf96[k + 351];
        EXPECT_TRUE(t[0] == expected[0] && t[1] == expected[1] && t[2] == expected[2]) << "1e" << k;
        EXPECT_EQ(((s64)k * 108853) >> 15, log2Floor) << "1e" << k;
    }
}

// ---------------------------------------------------------------------------
// Integers against strtoll (base 0) where both must agree: values in the s64
// range in decimal without a leading zero, octal and hexadecimal, with a
// negative sign or none, followed by a byte that ends the number.
TEST(ParseRandom, IntegersAgreeWithStrtoll)
{
    std::mt19937_64 rng(0x5eed0001);
    const char* suffixes[] = {"", " ", ".5", "z", "-3", "e7", ",", "8", "9", "g"};
    u32 mismatches = 0;
    for (u32 i = 0; i < 200000; i++)
    {
        u64 magnitude = rng() >> (rng() % 64);
        bool negative = rng() & 1;
        if (negative ? magnitude > (1ull << 63) : magnitude > (u64)S64_MAX) magnitude >>= 1;
        u32 form = (u32)(rng() % 3);
        char text[64];
        const char* sign = negative ? "-" : "";
        if (form == 0) snprintf(text, sizeof(text), "%s%llu", sign, (unsigned long long)magnitude);
        else if (form == 1) snprintf(text, sizeof(text), "%s0%llo", sign, (unsigned long long)magnitude);
        else snprintf(text, sizeof(text), "%s0%c%llx", sign, (rng() & 1) ? 'x' : 'X', (unsigned long long)magnitude);
        const char* suffix = suffixes[rng() % OA_ARRAY_COUNT(suffixes)];
        // A digit of the base would only lengthen the number.
        if ((form != 1 && (*suffix == '8' || *suffix == '9')) || (form == 2 && *suffix == 'e')) suffix = "";
        std::string s = std::string(text) + suffix;

        errno = 0;
        char* endp = nullptr;
        long long expected = strtoll(s.c_str(), &endp, 0);
        ASSERT_EQ(errno, 0) << s;
        s64 value = 0;
        u32 consumed = try_number_from_string(str_of(s), &value);
        if (value != expected || consumed != (u32)(endp - s.c_str()))
        {
            if (mismatches++ < 10) ADD_FAILURE() << s << " gave " << value << " (" << consumed << ")";
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(ParseRandom, IntegersWrapPastTheRange)
{
    // Overflow wraps modulo 2^64 (strtoll would saturate).
    const char* texts[] = {"18446744073709551617", "-18446744073709551615", "0x1FFFFFFFFFFFFFFFF", "99999999999999999999"};
    for (const char* t : texts)
    {
        std::string s = t;
        bool negative = s[0] == '-';
        std::string digits = negative ? s.substr(1) : s;
        u64 expected = 0;
        u32 base = digits.rfind("0x", 0) == 0 ? 16 : 10;
        for (size_t k = base == 16 ? 2 : 0; k < digits.size(); k++) expected = expected * base + gNumFromHex[(u8)digits[k]];
        if (negative) expected = 0 - expected;
        s64 value = 0;
        EXPECT_EQ(try_number_from_string(str_of(s), &value), s.size());
        EXPECT_EQ((u64)value, expected) << t;
    }
}

// ---------------------------------------------------------------------------
// Floats against strtod.
//
// The parser converts at most 28 significant digits with a truncated
// product, so it differs from the correctly rounded result by design in two
// domains: (a) texts whose digits beyond the 28th move the value across a
// midpoint between two doubles, and (b) values within a tiny window of such
// a midpoint, which are rounded to even. Each mismatch is checked to lie in
// one of them with exact arithmetic; any other mismatch fails.

// The decimal digits and exponent of a plain decimal text.
struct DecimalText
{
    std::string digits; // significant digits, no leading zeros
    s64 exponent;       // value = digits * 10^exponent
    bool negative;
};

static bool decimal_of(const std::string& text, DecimalText* out)
{
    size_t i = 0;
    out->negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) out->negative = text[i++] == '-';
    out->digits.clear();
    out->exponent = 0;
    bool point = false;
    for (; i < text.size(); i++)
    {
        char c = text[i];
        if (c == '.') point = true;
        else if (c >= '0' && c <= '9')
        {
            if (!(out->digits.empty() && c == '0')) out->digits.push_back(c);
            if (point) out->exponent--;
        }
        else break;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) out->exponent += strtoll(text.c_str() + i + 1, nullptr, 10);
    return true;
}

// The text cut to its first 28 significant digits (the rest made zeros).
static std::string first_28_digits(const std::string& text)
{
    std::string r = text;
    u32 significant = 0;
    for (size_t i = 0; i < r.size(); i++)
    {
        char c = r[i];
        if (c == 'e' || c == 'E') break;
        if (c < '0' || c > '9') continue;
        if (significant == 0 && c == '0') continue;
        if (++significant > 28) r[i] = '0';
    }
    return r;
}

// True when digits * 10^exponent lies within 2^-tolerance units in the last
// place of the midpoint between the adjacent magnitudes a and b.
static bool near_midpoint(const DecimalText& d, f64 a, f64 b, u32 tolerance)
{
    u64 ba = bits_of(fabs(a)), bb = bits_of(fabs(b));
    if (ba > bb) std::swap(ba, bb);
    if (bb - ba != 1) return false;
    u64 biased = ba >> 52;
    u64 mantissa = (ba & F64_FRACTION_MASK_TEST) | (biased ? 1ull << 52 : 0);
    s64 e = biased ? (s64)biased - 1075 : -1074; // ba = mantissa * 2^e
    // |N * 10^q - (2m + 1) * 2^(e - 1)| <= 2^(e - t), times 2^(t - e).
    s64 s = (s64)tolerance - e;
    s64 q = d.exponent;
    Big lhs = Big::of(0);
    for (char c : d.digits)
    {
        lhs.mul(10);
        lhs.add((u32)(c - '0'));
    }
    Big rhs = Big::of(2 * mantissa + 1);
    rhs.shl(tolerance - 1);
    Big bound = Big::of(1);
    if (q > 0) lhs.mul_pow10((u32)q);
    else
    {
        rhs.mul_pow10((u32)-q);
        bound.mul_pow10((u32)-q);
    }
    if (s > 0) lhs.shl((u32)s);
    else
    {
        rhs.shl((u32)-s);
        bound.shl((u32)-s);
    }
    Big diff = big_compare(lhs, rhs) >= 0 ? big_sub(lhs, rhs) : big_sub(rhs, lhs);
    return big_compare(diff, bound) <= 0;
}

// The parser's tie window is 98 units of 2^-43 of a unit in the last place
// (about 2^-36.4) plus the product's few units of truncation: a mismatch
// within 2^-34 of a midpoint is by design, and a text farther than 2^-30
// from every midpoint must agree.
#define BY_DESIGN_TOLERANCE 34u
#define MUST_AGREE_TOLERANCE 30u

static bool near_any_midpoint(const std::string& text, u32 tolerance)
{
    DecimalText d;
    decimal_of(text, &d);
    if (d.digits.empty()) return false;
    f64 x = fabs(strtod(text.c_str(), nullptr));
    if (!isfinite(x)) x = std::numeric_limits<f64>::max();
    return near_midpoint(d, x, nextafter(x, INF), tolerance) ||
           (x > 0 && near_midpoint(d, x, nextafter(x, 0.0), tolerance));
}

static u32 significant_digits(const std::string& text)
{
    DecimalText d;
    decimal_of(text, &d);
    return (u32)d.digits.size();
}

// What a text's result may be: exactly strtod's; strtod's unless the text
// has more than 28 significant digits or lies within 2^-30 of a midpoint
// (checked only on a mismatch); or strtod's or a difference by design.
enum FloatDomain
{
    Float_MustAgree,
    Float_AgreeOutsideWindow,
    Float_MayDifferByDesign,
};

struct FloatTally
{
    u32 texts = 0;
    u32 byDigitsBeyond28 = 0;
    u32 byTieWindow = 0;
    u32 failures = 0;
};

static void check_float_text(const std::string& text, FloatTally* tally, FloatDomain domain)
{
    tally->texts++;
    char* endp = nullptr;
    f64 expected = strtod(text.c_str(), &endp);
    f64 value = -12345.0;
    u32 consumed = try_float_from_string(str_of(text), &value);
    bool consumedOk = consumed == (u32)(endp - text.c_str());
    if (consumedOk && bits_of(value) == bits_of(expected)) return;

    bool byDesign = false;
    DecimalText d;
    bool mayDiffer = domain == Float_MayDifferByDesign ||
                     (domain == Float_AgreeOutsideWindow &&
                      (significant_digits(text) > 28 || near_any_midpoint(text, MUST_AGREE_TOLERANCE)));
    if (mayDiffer && consumedOk && text.find_first_of("xX") == std::string::npos && decimal_of(text, &d))
    {
        std::string cut = first_28_digits(text);
        f64 cutExpected = strtod(cut.c_str(), nullptr);
        DecimalText dc;
        decimal_of(cut, &dc);
        if (bits_of(cutExpected) != bits_of(expected))
        {
            byDesign = bits_of(value) == bits_of(cutExpected) || near_midpoint(dc, value, cutExpected, BY_DESIGN_TOLERANCE);
            if (byDesign) tally->byDigitsBeyond28++;
        }
        else if (near_midpoint(dc, value, expected, BY_DESIGN_TOLERANCE))
        {
            byDesign = true;
            tally->byTieWindow++;
        }
    }
    if (!byDesign)
    {
        if (tally->failures++ < 10)
        {
            char a[40], b[40];
            snprintf(a, sizeof(a), "%.17g", value);
            snprintf(b, sizeof(b), "%.17g", expected);
            ADD_FAILURE() << "\"" << text << "\" gave " << a << " (" << consumed << " bytes), strtod " << b << " ("
                          << (endp - text.c_str()) << " bytes)";
        }
    }
}

static f64 random_finite(std::mt19937_64& rng)
{
    for (;;)
    {
        f64 v = f64_of(rng());
        if (isfinite(v)) return v;
    }
}

static std::string shortest(f64 v)
{
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof(buffer), v);
    return std::string(buffer, r.ptr);
}

TEST(ParseRandom, ShortestAndSeventeenDigitFormsReadBackExactly)
{
    std::mt19937_64 rng(0x5eed0002);
    FloatTally tally;
    for (u32 i = 0; i < 150000; i++)
    {
        f64 v = random_finite(rng);
        // Half of them from ordinary magnitudes, where most texts live.
        if (i & 1) v = ldexp(1.0 + (f64)(rng() >> 11) / 9007199254740992.0, (int)(rng() % 128) - 64);
        char buffer[64];
        snprintf(buffer, sizeof(buffer), "%.17g", v);
        check_float_text(buffer, &tally, Float_MustAgree);
        check_float_text(shortest(v), &tally, Float_MustAgree);
        snprintf(buffer, sizeof(buffer), "%.*e", (int)(rng() % 17), v);
        check_float_text(buffer, &tally, Float_MustAgree);
    }
    EXPECT_EQ(tally.failures, 0u);
}

TEST(ParseRandom, SubnormalsAndLimits)
{
    std::mt19937_64 rng(0x5eed0003);
    FloatTally tally;
    for (u32 i = 0; i < 40000; i++)
    {
        f64 v = f64_of(rng() & ((i & 3) ? F64_FRACTION_MASK_TEST : 0x001FFFFFFFFFFFFFull));
        char buffer[64];
        snprintf(buffer, sizeof(buffer), "%.17g", v);
        check_float_text(buffer, &tally, Float_MustAgree);
        check_float_text(shortest(v), &tally, Float_MustAgree);
        snprintf(buffer, sizeof(buffer), "%.3e", v);
        check_float_text(buffer, &tally, Float_MustAgree);
    }
    const f64 limits[] = {std::numeric_limits<f64>::max(), std::numeric_limits<f64>::min(),
                          std::numeric_limits<f64>::denorm_min(), 1.0, 0.0};
    for (f64 limit : limits)
    {
        f64 v = limit;
        // 25 neighbours above the limit (while finite), then 25 below.
        for (int step = 0; step < 50; step++)
        {
            if (step == 25) v = limit;
            if (!isfinite(v)) continue;
            char buffer[64];
            snprintf(buffer, sizeof(buffer), "%.17g", v);
            check_float_text(buffer, &tally, Float_MustAgree);
            check_float_text(shortest(v), &tally, Float_MustAgree);
            snprintf(buffer, sizeof(buffer), "%.17g", -v);
            check_float_text(buffer, &tally, Float_MustAgree);
            v = nextafter(v, step < 25 ? INF : 0.0);
        }
    }
    // Texts around the ends of the range, a little beyond the 17 digits.
    const char* ends[] = {"1e308", "1e309", "1.797693134862315807e308", "1.797693134862315808e308",
                          "4.9e-324", "2.5e-324", "2.4e-324", "1e-323", "1e-324", "2.2250738585072011e-308",
                          "2.2250738585072012e-308", "4.9406564584124654e-324", "9.8813129168249309e-324"};
    for (const char* e : ends) check_float_text(e, &tally, Float_MustAgree);
    EXPECT_EQ(tally.failures, 0u);
}

TEST(ParseRandom, RandomDecimalTexts)
{
    std::mt19937_64 rng(0x5eed0004);
    FloatTally tally;
    for (u32 i = 0; i < 100000; i++)
    {
        u32 length = 1 + (u32)(rng() % 40);
        std::string digits;
        for (u32 k = 0; k < length; k++) digits.push_back((char)('0' + rng() % 10));
        u32 point = (u32)(rng() % (length + 1));
        std::string text = (rng() & 1) ? "-" : "";
        text += digits.substr(0, point);
        if (point < length) text += "." + digits.substr(point);
        if (rng() & 1) text += "e" + std::to_string((int)(rng() % 700) - 350);
        check_float_text(text, &tally, Float_AgreeOutsideWindow);
    }
    EXPECT_EQ(tally.failures, 0u);
    printf("random decimal texts: %u, by design beyond 28 digits: %u, in the tie window: %u\n", tally.texts,
           tally.byDigitsBeyond28, tally.byTieWindow);
}

// The exact decimal expansion of the midpoint above the positive double v.
static std::string midpoint_text(f64 v)
{
    u64 b = bits_of(v);
    u64 biased = b >> 52;
    u64 mantissa = (b & F64_FRACTION_MASK_TEST) | (biased ? 1ull << 52 : 0);
    s64 e = (biased ? (s64)biased - 1075 : -1074) - 1; // midpoint = (2m + 1) * 2^e
    Big m = Big::of(2 * mantissa + 1);
    if (e >= 0)
    {
        m.shl((u32)e);
        return m.decimal();
    }
    for (s64 i = 0; i < -e; i++) m.mul(5);
    std::string digits = m.decimal();
    return digits + "e" + std::to_string(e);
}

TEST(ParseRandom, LongDecimalsNearMidpoints)
{
    std::mt19937_64 rng(0x5eed0005);
    FloatTally agree, all;
    for (u32 i = 0; i < 6000; i++)
    {
        f64 v;
        if (i % 4 == 0) v = f64_of(rng() & F64_FRACTION_MASK_TEST); // subnormal
        else if (i % 4 == 1) v = ldexp(1.0 + (f64)(rng() >> 11) / 9007199254740992.0, (int)(rng() % 200) - 100);
        else v = fabs(random_finite(rng));
        if (v == std::numeric_limits<f64>::max()) continue;
        std::string mid = midpoint_text(v);
        size_t e = mid.find('e');
        std::string digits = mid.substr(0, e);
        s64 exponent = e == std::string::npos ? 0 : strtoll(mid.c_str() + e + 1, nullptr, 10);
        auto text_of = [&](const std::string& ds) {
            return ds + "e" + std::to_string(exponent + (s64)digits.size() - (s64)ds.size());
        };
        // The exact midpoint: correct when it has few digits, by design when
        // the digits beyond the 28th are what make it a midpoint.
        check_float_text(text_of(digits), &all, Float_MayDifferByDesign);
        // Cut to 17 ... 28 digits and one unit above: these must agree unless
        // the cut lands within 2^-30 of the midpoint.
        for (u32 keep = 17; keep <= 28; keep++)
        {
            if (digits.size() <= keep + 1) break;
            std::string cut = digits.substr(0, keep);
            bool restIsZero = digits.find_first_not_of('0', keep) == std::string::npos;
            if (!restIsZero && cut.find_first_not_of('9') != std::string::npos)
            {
                std::string up = cut;
                size_t k = up.size();
                while (k > 0 && up[k - 1] == '9') up[--k] = '0';
                up[k - 1]++;
                for (const std::string& t : {text_of(cut), text_of(up)})
                {
                    check_float_text(t, &agree, Float_AgreeOutsideWindow);
                }
            }
        }
        // Long texts just below and above the midpoint.
        check_float_text(text_of(digits + std::string(10, '0') + "1"), &all, Float_MayDifferByDesign);
        std::string below = digits;
        size_t k = below.size();
        while (k > 0 && below[k - 1] == '0') below[--k] = '9';
        if (k > 0)
        {
            below[k - 1]--;
            check_float_text(text_of(below + "99999999"), &all, Float_MayDifferByDesign);
        }
    }
    EXPECT_EQ(agree.failures, 0u);
    EXPECT_EQ(all.failures, 0u);
    printf("near-midpoint texts: %u cut ones (%u differ by design in the tie window), %u long ones (%u differ by "
           "design beyond 28 digits, %u in the tie window)\n",
           agree.texts, agree.byTieWindow, all.texts, all.byDigitsBeyond28, all.byTieWindow);
}

TEST(ParseRandom, ExactMidpointsWithFewDigitsRoundToEven)
{
    // (2m + 1) * 2^(e - 1) with at most 28 significant digits: an exact tie.
    std::mt19937_64 rng(0x5eed0006);
    FloatTally tally;
    for (u32 i = 0; i < 20000; i++)
    {
        f64 v = ldexp(1.0 + (f64)(rng() >> 11) / 9007199254740992.0, (int)(rng() % 110) - 16);
        std::string mid = midpoint_text(v);
        size_t e = mid.find('e');
        std::string digits = mid.substr(0, e);
        while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
        if (digits.size() > 28) continue;
        check_float_text(mid, &tally, Float_MustAgree);
    }
    EXPECT_GT(tally.texts, 1000u);
    EXPECT_EQ(tally.failures, 0u);
}

// The correctly rounded value of a hexadecimal text "[-]0x<digits>[.<digits>]p<e>"
// from all of its digits; the C library's strtod is not a reference here, as
// it rounds some subnormal hexadecimal texts the wrong way.
static f64 exact_hex_value(const std::string& text)
{
    size_t i = 0;
    bool negative = text[0] == '-';
    if (negative) i++;
    i += 2;
    Big h = Big::of(0);
    s64 e = 0;
    bool point = false;
    for (; i < text.size() && text[i] != 'p'; i++)
    {
        if (text[i] == '.')
        {
            point = true;
            continue;
        }
        h.mul(16);
        h.add(gNumFromHex[(u8)text[i]]);
        if (point) e -= 4;
    }
    if (i < text.size()) e += strtoll(text.c_str() + i + 1, nullptr, 10);
    u64 bits = 0;
    if (!h.zero())
    {
        s64 length = h.bit_length();
        s64 top = e + length - 1;
        s64 shift = top >= -1022 ? length - 53 : -1074 - e;
        u64 mantissa;
        if (shift <= 0)
        {
            mantissa = h.w.empty() ? 0 : h.w[0] | (h.w.size() > 1 ? (u64)h.w[1] << 32 : 0);
            mantissa <<= -shift;
        }
        else
        {
            // Round half to even by the bits shifted out.
            bool half = h.bit((u32)(shift - 1));
            bool rest = false;
            for (s64 k = 0; k < shift - 1 && !rest; k++) rest = h.bit((u32)k);
            mantissa = 0;
            for (s64 k = 63; k >= 0; k--) mantissa = (mantissa << 1) | (h.bit((u32)(shift + k)) ? 1 : 0);
            if (half && (rest || (mantissa & 1))) mantissa++;
        }
        if (top > 1023) bits = 0x7FF0000000000000ull;
        else if (top < -1022) bits = mantissa; // a carry lands on the smallest normal
        else
        {
            s64 biased = top + 1023;
            if (mantissa >> 53)
            {
                mantissa >>= 1;
                biased++;
            }
            bits = biased >= 2047 ? 0x7FF0000000000000ull : ((u64)biased << 52) | (mantissa & F64_FRACTION_MASK_TEST);
        }
    }
    return f64_of(bits | (negative ? 1ull << 63 : 0));
}

TEST(ParseRandom, HexadecimalTexts)
{
    std::mt19937_64 rng(0x5eed0007);
    u32 failures = 0, strtodDisagrees = 0;
    auto check = [&](const std::string& text) {
        f64 expected = exact_hex_value(text);
        char* endp;
        f64 libc = strtod(text.c_str(), &endp);
        ASSERT_EQ((size_t)(endp - text.c_str()), text.size()) << text;
        if (bits_of(libc) != bits_of(expected)) strtodDisagrees++;
        f64 value = 0;
        u32 consumed = try_float_from_string(str_of(text), &value);
        if (consumed != text.size() || bits_of(value) != bits_of(expected))
        {
            if (failures++ < 10) ADD_FAILURE() << text << " gave " << value << " expected " << expected;
        }
    };
    for (u32 i = 0; i < 60000; i++)
    {
        char buffer[64];
        f64 v = (i & 1) ? random_finite(rng) : f64_of(rng() & F64_FRACTION_MASK_TEST);
        snprintf(buffer, sizeof(buffer), "%a", v);
        check(buffer);
        // Many digits: the dropped ones only act as a sticky bit.
        u32 length = 1 + (u32)(rng() % 30);
        std::string text = (rng() & 1) ? "-0x" : "0x";
        u32 point = (u32)(rng() % (length + 1));
        for (u32 k = 0; k < length; k++)
        {
            if (k == point && k) text += ".";
            text.push_back("0123456789abcdefABCDEF"[rng() % 22]);
        }
        text += "p" + std::to_string((int)(rng() % 2300) - 1150);
        check(text);
    }
    EXPECT_EQ(failures, 0u);
    printf("hexadecimal texts where the C library's strtod rounds otherwise: %u\n", strtodDisagrees);
}
