// The printf dialect: the differential check against the C library where both
// must agree, the cases that differ on purpose, truncation, measuring, the own
// conversions and the case styles.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "orvik_strings.h"
#include "orvik_vectors.h"
#include "test_support.h"

// Formats into a large buffer and measures too; both must agree, and the
// text must be followed by its NUL.
static std::string fmt(const char* format, ...)
{
    // The two passes below each consume a list, and a va_list can't be read again once a callee
    // has walked it, so the copy is taken before the first pass.
    va_list a, b;
    va_start(a, format);
    va_copy(b, a);
    // Only 1024 of the 1200 bytes are offered to the formatter. The last 176 keep the 0xAA fill
    // and act as a guard zone that shows a write past the count.
    u8 buf[1200];
    memset(buf, 0xAA, sizeof(buf));
    // Arguments with side effects act twice per call, once here and once in the measuring pass: a
    // %n target is stored two times and a %q callback runs two times, so both have to give the
    // same result on a repeat.
    OA_String written = stringf_arg_list(1024, buf, format, a);
    OA_String measured = stringf_arg_list(0, nullptr, format, b);
    va_end(b);
    va_end(a);
    // These are EXPECT checks because the ASSERT forms return without a value and so can't be used
    // in a function that returns a string.
    EXPECT_EQ(measured.size, written.size) << "format " << format;
    EXPECT_EQ(measured.data, nullptr);
    EXPECT_EQ(written.data, buf);
    EXPECT_EQ(buf[written.size], 0) << "format " << format;
    for (u32 i = 1024; i < sizeof(buf); i++) EXPECT_EQ(buf[i], 0xAA);
    // The string is built from the size and not up to the first NUL, so text with embedded NUL
    // bytes survives for the comparison.
    return std::string((const char*)buf, written.size);
}

struct Expect
{
    // Both texts are owned copies, since the buffer inside fmt is gone by the time the table is
    // checked.
    std::string got;
    std::string want;
    int line;
};
// The want argument has to be a string literal: sizeof takes the array length, which keeps
// embedded NULs, while on a pointer it would give the pointer size. The formatting runs while the
// table is being built, so a failure inside fmt is reported before any row is compared.
#define E(want, ...) Expect{fmt(__VA_ARGS__), std::string(want, sizeof(want) - 1), __LINE__}

// A mismatch doesn't stop the loop, so one run reports all the failing rows, each with the source
// line that the macro recorded.
static void check_table(const std::vector<Expect>& cases)
{
    for (const Expect& c : cases) EXPECT_EQ(c.got, c.want) << "table line " << c.line;
}

// [SECTION] Differential check against snprintf
// Conversions generated in the domain where the dialect and C agree: no
// case-style flags on strings, no space flag on floats, no zero flag together with a precision or the
// left flag, in-range values for h and hh, no "#" on a zero, no zero printed
// with precision 0, ASCII text and characters, and doubles with at most four
// binary fraction digits printed with at least four decimals (exact, no ties).
TEST(PrintfDifferential, AgreesWithTheCLibraryOverGeneratedConversions)
{
    // The seed is fixed and the output of this engine is set by the standard, so a failing format
    // comes up again at the same iteration. Adding or removing a draw shifts everything that
    // follows it.
    std::mt19937_64 rng(12345);
    // Gives a number from 0 to n - 1; n must not be zero.
    auto pick = [&](u32 n) { return (u32)(rng() % n); };
    const char* words[] = {"a", "hello", "Mixed Case text", "0123456789abcdefghij"};
    u32 compared = 0;
    for (u32 iteration = 0; iteration < 30000; iteration++)
    {
        // 0 is signed, 1 unsigned in a base, 2 plain unsigned, 3 a character, 4 a text, 5 a double
        // and 6 literal text.
        u32 kind = pick(7);
        std::string spec = "%";
        bool zero = false, left = false, alternate = false;
        bool intKind = kind <= 2;
        if (intKind || kind == 5)
        {
            // The left flag is drawn before the zero flag because the zero flag depends on it:
            // "%-05d" of 42 gives "00042" here but "42   " in C.
            if (pick(3) == 0) { spec += '-'; left = true; }
            if (pick(3) == 0) spec += '+';
            if (kind != 5 && pick(4) == 0) spec += ' '; // no space sign on floats
            if (!left && pick(3) == 0) { spec += '0'; zero = true; }
        }
        if (kind == 1 && pick(3) == 0) { spec += '#'; alternate = true; }
        // Characters get only the left flag, and texts get no flag at all, since '-' and '+' on a
        // string select a case style in this dialect.
        if (kind == 3 && pick(2) == 0) { spec += '-'; }
        // With at least four decimals the point is printed anyway, so '#' changes nothing in
        // either library.
        if (kind == 5 && pick(4) == 0) spec += '#';
        // Widths run from 1 to 23. A drawn 0 is dropped just like -1, because a "0" in the format
        // would be read as the zero flag and not as a width.
        s32 width = pick(3) ? (s32)pick(24) : -1;
        if (width >= 1) spec += std::to_string(width);
        s32 precision = -1;
        // Four to twelve decimals. The doubles below are sixteenths, whose smallest step is
        // 0.0625, so four decimals already show them exactly and no rounding can tell the
        // libraries apart.
        if (kind == 5) precision = 4 + (s32)pick(9);
        else if (kind == 4) precision = pick(2) ? 1 + (s32)pick(21) : -1; // an empty cut prints no padding
        else if (kind != 3 && kind != 6 && pick(2) == 0 && !zero) precision = (s32)pick(22);
        if (precision >= 0) spec += "." + std::to_string(precision);

        u8 ours[512];
        char theirs[512];
        OA_String result = {};
        int cResult = 0;
        std::string full;
        switch (kind)
        {
        case 0: // signed, with every length
        case 1: // unsigned in each base
        case 2:
        {
            u32 length = pick(4); // none, h, hh, l/ll
            // The C call passes a long long for "l" as well as "ll", which relies on long having
            // 64 bits on the platform.
            const char* mods[] = {"", "h", "hh", pick(2) ? "l" : "ll"};
            // The 'b' letter needs a C library that knows the binary conversion of C23.
            const char* letters = kind == 0 ? "di" : kind == 1 ? "xXob" : "u";
            char letter = letters[pick((u32)strlen(letters))];
            // C's "#" writes "0X" for %X and puts no zeros behind the "0" of %o.
            if (alternate && (letter == 'X' || (letter == 'o' && precision >= 0))) letter = 'x';
            full = spec + mods[length] + letter;
            u64 raw = rng();
            // Shifting by 0 to 63 bits spreads the values over all magnitudes. Without it nearly
            // all 64-bit draws would have close to the full number of digits.
            u32 shift = pick(64);
            raw >>= shift;
            // The masks keep h and hh values in range, where saturating and wrapping agree. Signed
            // kinds lose the sign bit as well, so the negated value fits too: 0x7FFF becomes
            // -32767 at the lowest.
            if (length == 1) raw &= kind == 0 ? 0x7FFF : 0xFFFF;
            if (length == 2) raw &= kind == 0 ? 0x7F : 0xFF;
            if (length == 0) raw &= kind == 0 ? 0x7FFFFFFF : 0xFFFFFFFF;
            bool negative = kind == 0 && pick(2);
            // This has to follow the masks, because masking can turn a nonzero draw into 0. A zero
            // with '#' prints "0x0" here and "0" in C, and a zero with precision 0 prints "0" here
            // and nothing in C.
            if ((alternate && raw == 0) || (precision == 0 && raw == 0)) raw = 1;
            if (kind == 0)
            {
                s64 v = negative ? -(s64)raw : (s64)raw;
                // The argument must have the size that the length modifier tells the callee to
                // read: 64 bits for l and ll, a plain int for none, h and hh, which is also what
                // C's default promotions pass.
                if (length == 3)
                {
                    result = stringf(sizeof(ours), ours, full.c_str(), v);
                    cResult = snprintf(theirs, sizeof(theirs), full.c_str(), (long long)v);
                }
                else
                {
                    result = stringf(sizeof(ours), ours, full.c_str(), (int)v);
                    cResult = snprintf(theirs, sizeof(theirs), full.c_str(), (int)v);
                }
            }
            else if (length == 3)
            {
                result = stringf(sizeof(ours), ours, full.c_str(), raw);
                cResult = snprintf(theirs, sizeof(theirs), full.c_str(), (unsigned long long)raw);
            }
            else
            {
                result = stringf(sizeof(ours), ours, full.c_str(), (u32)raw);
                cResult = snprintf(theirs, sizeof(theirs), full.c_str(), (unsigned)raw);
            }
            break;
        }
        case 3: // characters
        {
            full = spec + "c";
            // The range is 0x20 to 0x7E, printable ASCII. Anything from 0x7F to 0x9F or below 0x20
            // would come out as an escape such as "\x7F".
            int c = 0x20 + (int)pick(0x5F);
            result = stringf(sizeof(ours), ours, full.c_str(), c);
            cResult = snprintf(theirs, sizeof(theirs), full.c_str(), c);
            break;
        }
        case 4: // texts
        {
            full = spec + "s";
            const char* w = words[pick(OA_ARRAY_COUNT(words))];
            result = stringf(sizeof(ours), ours, full.c_str(), w);
            cResult = snprintf(theirs, sizeof(theirs), full.c_str(), w);
            break;
        }
        case 5: // fixed-point doubles
        {
            full = spec + (pick(2) ? "f" : "F");
            // An integer from -16000000 to 15999999 divided by 16 gives multiples of 0.0625
            // between about minus and plus one million, all of them exact in binary.
            f64 v = (f64)((s64)(rng() % 32000000) - 16000000) / 16.0;
            // Zero would hardly turn up by chance, so one draw in ten forces it, with both signs
            // because "-0.0000" has to keep its sign.
            if (pick(10) == 0) v = pick(2) ? 0.0 : -0.0;
            result = stringf(sizeof(ours), ours, full.c_str(), v);
            cResult = snprintf(theirs, sizeof(theirs), full.c_str(), v);
            break;
        }
        default: // literal text and %%
        {
            // The pieces join to "ab%%c %% x", which prints "ab%c % x". The flags, width and
            // precision drawn above are not used for this kind.
            full = "ab%%c %" + std::string("%") + " x";
            result = stringf(sizeof(ours), ours, full.c_str());
            // The extra 0 has no conversion to consume it, and C evaluates and ignores surplus
            // arguments.
            cResult = snprintf(theirs, sizeof(theirs), full.c_str(), 0);
            break;
        }
        }
        // Stops at the first mismatch, with the format in the message. Comparing by the returned
        // sizes checks both the text and the count that each function reports.
        ASSERT_EQ(std::string((char*)ours, result.size), std::string(theirs, (size_t)cResult)) << "format " << full;
        compared++;
    }
    EXPECT_EQ(compared, 30000u);
}

// Every case where the dialect differs from C on purpose, with both texts.
struct DiffArg
{
    // The kind picks which of the fields below is read: i for Int, Long and Pointer, d for Double
    // and s for Text. The other fields are only filler in the table.
    enum Kind { Int, Long, Double, Text, Pointer } kind;
    s64 i;
    f64 d;
    const char* s;
};

struct DiffCase
{
    const char* format;
    DiffArg arg;
    const char* ours;
};

// Each branch passes the field with the exact type its conversion reads. A variadic call has no
// other conversion, so a 64-bit i handed to "%hd" without the cast would have the wrong type.
static std::string ours_with(const DiffCase& c)
{
    switch (c.arg.kind)
    {
    case DiffArg::Int: return fmt(c.format, (int)c.arg.i);
    case DiffArg::Long: return fmt(c.format, c.arg.i);
    case DiffArg::Double: return fmt(c.format, c.arg.d);
    case DiffArg::Text: return fmt(c.format, c.arg.s);
    case DiffArg::Pointer: return fmt(c.format, (void*)(umm)c.arg.i);
    }
    return {};
}

// The same dispatch for the C library. An error return gives an empty string. Since n is the
// length wanted and not the length stored, a case has to stay below 512 characters.
static std::string c_with(const DiffCase& c)
{
    char buf[512];
    int n = 0;
    switch (c.arg.kind)
    {
    case DiffArg::Int: n = snprintf(buf, sizeof(buf), c.format, (int)c.arg.i); break;
    case DiffArg::Long: n = snprintf(buf, sizeof(buf), c.format, (long)c.arg.i); break;
    case DiffArg::Double: n = snprintf(buf, sizeof(buf), c.format, c.arg.d); break;
    case DiffArg::Text: n = snprintf(buf, sizeof(buf), c.format, c.arg.s); break;
    case DiffArg::Pointer: n = snprintf(buf, sizeof(buf), c.format, (void*)(umm)c.arg.i); break;
    }
    return std::string(buf, n > 0 ? (size_t)n : 0);
}

TEST(PrintfDifferential, CasesThatDifferByDesign)
{
    const DiffArg::Kind I = DiffArg::Int, D = DiffArg::Double, T = DiffArg::Text, P = DiffArg::Pointer;
    // The float rows follow from working on the shortest decimal digits. 1.005 is stored slightly
    // below that value, so C prints 1.00 for "%.2f", while rounding the digits "1.005" gives 1.01.
    // In the same way 0.1 with 20 decimals is "0.1" filled up with zeros, and 2.5 rounds up to 3
    // where C rounds the tie to the even 2.
    static const DiffCase cases[] = {
        // h and hh saturate.
        {"%hd", {I, 40000, 0, nullptr}, "32767"},
        {"%hhd", {I, -200, 0, nullptr}, "-128"},
        {"%hu", {I, 70000, 0, nullptr}, "65535"},
        {"%hhu", {I, 300, 0, nullptr}, "255"},
        // Precision and zero fill.
        {"%.0d", {I, 0, 0, nullptr}, "0"},
        {"%08.3d", {I, 5, 0, nullptr}, "00000005"},
        {"%-05d", {I, 42, 0, nullptr}, "00042"},
        {"%#.3o", {I, 8, 0, nullptr}, "0010"},
        // Prefixes.
        {"%#x", {I, 0, 0, nullptr}, "0x0"},
        {"%#X", {I, 255, 0, nullptr}, "0xFF"},
        {"%p", {P, 0x1234abcd, 0, nullptr}, "1234abcd"},
        {"%p", {P, 0, 0, nullptr}, "0"},
        // Characters.
        {"%c", {I, 0x0A, 0, nullptr}, "\\x0A"},
        {"%5c", {I, 0x7F, 0, nullptr}, "\\x7F"},
        {"%c", {I, 0xE9, 0, nullptr}, "\xC3\xA9"},
        // Case styles of '-' and '+' on strings, and the empty precision.
        {"%-10s", {T, 0, 0, "AbC"}, "abc"},
        {"%+s", {T, 0, 0, "abc"}, "ABC"},
        {"%.s", {T, 0, 0, "abc"}, "abc"},
        {"%5%", {I, 0, 0, nullptr}, "    %"},
        {"%5s", {T, 0, 0, ""}, ""},
        {"%5.0s", {T, 0, 0, "abc"}, ""},
        // Floats: shortest digits, rounding on those digits, exponent forms.
        {"%e", {D, 0, 1.5, nullptr}, "1.500000e+0"},
        {"%E", {D, 0, 1234.5, nullptr}, "1.234500e+3"},
        {"%g", {D, 0, 1e-5, nullptr}, "0.00001"},
        {"%g", {D, 0, 123456789.0, nullptr}, "123456789"},
        {"%G", {D, 0, 1e20, nullptr}, "1e+20"},
        {"%.0f", {D, 0, 2.5, nullptr}, "3"},
        {"%.2f", {D, 0, 1.005, nullptr}, "1.01"},
        {"%.20f", {D, 0, 0.1, nullptr}, "0.10000000000000000000"},
        {"% f", {D, 0, 1.5, nullptr}, "1.500000"},
        {"%F", {D, 0, INFINITY, nullptr}, "inf"},
        {"%05f", {D, 0, -INFINITY, nullptr}, "-0inf"},
        {"%f", {D, 0, 1e20, nullptr}, "1.000000e+20"},
        {"%a", {D, 0, 0.0, nullptr}, "0.0"},
        {"%a", {D, 0, 1e300, nullptr}, "0x1.7E43C8800759Cp+996"},
        {"%A", {D, 0, 1.0, nullptr}, "0x1p+0"},
    };
    // Each row is checked both ways. The own text must match, and C must still give something
    // else, so a row whose difference disappears fails and has to move to one of the tables of
    // agreed cases.
    for (const DiffCase& c : cases)
    {
        std::string o = ours_with(c);
        EXPECT_EQ(o, c.ours) << "format " << c.format;
        EXPECT_NE(o, c_with(c)) << "format " << c.format << " no longer differs from C";
    }

    // A negative width from '*' is no width, not the left flag.
    const char* starWidth = "%*d|";
    char cw[32];
    snprintf(cw, sizeof(cw), starWidth, -5, 42);
    EXPECT_EQ(fmt(starWidth, -5, 42), "42|");
    EXPECT_STREQ(cw, "42   |");

    // The returned size is the text written, not the length wanted.
    u8 buf[4];
    char cbuf[4];
    const char* hello = "hello";
    const char* plain = "%s";
    // Four bytes hold "hel" and the NUL, so the size is 3. C returns 5 for the same cut, which
    // means a caller can't detect truncation here by comparing the size with the capacity.
    EXPECT_EQ(stringf(sizeof(buf), buf, hello).size, 3u);
    // Read through a volatile, the size is no compile-time constant, so the deliberate truncation
    // in the next call can't be diagnosed from it.
    volatile size_t cSize = sizeof(cbuf);
    EXPECT_EQ(snprintf(cbuf, cSize, plain, hello), 5);
}

// [SECTION] Standard conversions
TEST(Printf, IntegersPrefixesAndPrecision)
{
    // Sign and prefix count toward the width and zeros go behind them: "%#08x" of 255 has two
    // prefix characters and two digits, so four zeros go between. With a precision the digits are
    // filled first and the rest is padded: -5 with "%8.3d" becomes "-005" and then gets four
    // spaces. A negative '*' counts as not given, for the width and for the precision. An empty or
    // null text prints nothing, not even its padding.
    check_table({
        E("-0042", "%05d", -42),
        E("42   ", "%-5d", 42),
        E("    -005", "%8.3d", -5),
        E("0x0000ff", "%#08x", 255),
        E("0012345", "%.7d", 12345),
        E("12345", "%.2d", 12345),
        E("7", "%.0d", 7),
        E("42", "%.*d", -1, 42),
        E("    42", "%6.*d", -1, 42),
        E("   42", "%*d", 5, 42),
        E("42", "%*d", -5, 42),
        E("00042", "%-05d", 42),
        E("+7 -7  7", "%+d %+d % d", 7, -7, 7),
        E("0x0", "%#x", 0),
        E("0", "%#o", 0),
        E("010", "%#o", 8),
        E("0b101", "%#b", 5),
        E("101 0", "%b %#b", 5, 0),
        E("0xFF", "%#X", 255),
        E("1234abcd", "%p", (void*)(umm)0x1234abcd),
        E("-9223372036854775808", "%ld", (s64)S64_MIN),
        E("18446744073709551615", "%lu", (u64)U64_MAX),
        E("ffffffffffffffff", "%llx", (u64)U64_MAX),
        E("1 2 3", "%zu %ju %td", (u64)1, (u64)2, (s64)3),
        E("4294967295", "%u", U32_MAX),
        E("-2147483648", "%i", S32_MIN),
        E("    %", "%5%"),
        E("00%", "%.3%"),
        E("000000000abc", "%012s", "abc"),
        E("", "%5s", ""),
        E("x", "%5sx", (const char*)nullptr),
        E("3.5000000.0", "%Lf%.1Lf", 3.5, 0.0) // L is accepted and ignored
    });
}

TEST(Printf, LengthModifiersSaturate)
{
    // Values outside the range of the modifier go to the nearest limit instead of losing their
    // high bits. 0x123456 with "%hx" gives ffff and not 3456, and 1000 with "%hhb" becomes 255,
    // which is eight ones.
    check_table({
        E("32767", "%hd", 40000),
        E("-32768", "%hd", -40000),
        E("-32768 32767", "%hd %hd", -32768, 32767),
        E("127", "%hhd", 200),
        E("-128", "%hhd", -200),
        E("-128 127", "%hhd %hhd", -128, 127),
        E("65535", "%hu", 70000),
        E("200", "%hhu", 200),
        E("255", "%hhu", 300),
        E("ffff ff", "%hx %hhx", 0x123456, 0x1234),
        E("177777", "%ho", 0xFFFFFF),
        E("11111111", "%hhb", 1000),
    });
}

TEST(Printf, CharactersAndCodePoints)
{
    // An escape shows the low byte only and ignores the width, so 0x1234 gives "\x34" and "%5c" of
    // 0x0A has no padding. The rows bracket the edges of what %c prints: 0x5FF and 0xE000 to
    // 0xF8FF come out as UTF-8, 0x600 as an escape. %C encodes up to 0x1FFFFF, surrogates
    // included, and prints nothing above that. Width counts bytes: the three bytes of 0x20AC in a
    // field of six get three spaces.
    check_table({
        E("A", "%c", 0x41),
        E("\\x0A", "%c", 0x0A),
        E("\\x7F", "%c", 0x7F),
        E("\\x00", "%c", 0),
        E("\\x34", "%c", 0x1234),
        E("\\x0A", "%5c", 0x0A),
        E("\\x0A", "%-5c", 0x0A),
        E("\\x9F", "%c", 0x9F),
        E("    A", "%5c", 'A'),
        E("A    ", "%-5c", 'A'),
        // Printable code points above 0x7F come out as UTF-8, never as a lone byte.
        E("\xC2\xA0", "%c", 0xA0),
        E("\xC3\xA9", "%c", 0xE9),
        E("\xC4\x80", "%c", 0x100),
        E("\xC5\x81", "%c", 0x141),
        E("\xD7\xBF", "%c", 0x5FF),
        E("\\x00", "%c", 0x600),
        E("\xEE\x80\x80", "%c", 0xE000),
        E("\xEF\xA3\xBF", "%c", 0xF8FF),
        E("\\xF9", "%c", 0xF8F9 + 0x100),
        E("A", "%C", 0x41),
        E("\xDF\xBF", "%C", 0x7FF),
        E("\xE2\x82\xAC", "%C", 0x20AC),
        E("\xED\xA0\x80", "%C", 0xD800),
        E("\xF0\x9F\x98\x80", "%C", 0x1F600),
        E("\xF7\xBF\xBF\xBF", "%C", 0x1FFFFF),
        E("", "%C", 0x200000),
        E("[]", "[%8C]", 0x200000),
        E("   \xE2\x82\xAC", "%6C", 0x20AC),
    });
}

TEST(Printf, TextsCutAtSequenceBoundaries)
{
    // Five bytes: one for the letter and two for each of the accented characters. A precision of 3
    // therefore ends between characters, while 2 falls inside the first pair and backs up to "a".
    const char twice[] = "a\xC3\xA9\xC3\xA9";
    OA_String s = OA_STR("a\xC3\xA9\xC3\xA9");
    // Precision and width both count bytes, so four bytes in a field of five get one space. An
    // empty precision and a negative '*' mean no cut, while an explicit 0 cuts everything. %S
    // takes an OA_String by value and must follow the same rules as %s.
    check_table({
        E("a\xC3\xA9", "%.3s", twice),
        E("a", "%.2s", twice),
        E("\xC3\xA9", "%.2s", "\xC3\xA9x"),
        E("", "%.1s", "\xC3\xA9x"),
        E("a\xC3\xA9\xC3\xA9", "%.s", twice),
        E("", "%.0s", twice),
        E("a\xC3\xA9\xC3\xA9", "%.*s", -1, twice),
        E(" \xC3\xA9\xC3\xA9", "%5s", "\xC3\xA9\xC3\xA9"),
        E("a\xC3\xA9", "%.3S", s),
        E("a", "%.2S", s),
        E("a\xC3\xA9\xC3\xA9", "%S", s),
        E("  abc", "%5S", OA_STR("abc")),
        E("", "%5S", OA_STR("")),
        E("ab", "%.2S", OA_STR("abc")),
    });
}

TEST(Printf, FloatConversions)
{
    // An empty precision keeps the default of six decimals, but a negative '*' falls back to the
    // shortest digits: 1.5 with "%.f" is "1.500000" and 0.1 with "%.*f" and -1 is "0.1". Zero fill
    // goes behind the sign, so "-3.1" in a field of five becomes "-03.1".
    check_table({
        E("1.500000", "%f", 1.5),
        E("1.5", "%g", 1.5),
        E("1.500000", "%.f", 1.5),
        E("1.500000", "% f", 1.5),
        E("-03.1", "%05.1f", -3.14159),
        E("+01.50", "%+06.2f", 1.5),
        E("  1.5", "%5g", 1.5),
        E("1.5  ", "%-5g", 1.5),
        E("1.0", "%#g", 1.0),
        E("1.5e+0", "%.1e", 1.5),
        E("123.456e+0", "%.3E", 123.456),
        E("0.1", "%.*f", -1, 0.1),
        E("+2.50", "%+.2f", 2.5),
        E("-0.0", "%.1f", -0.0),
        E("nan", "%f", NAN),
        E("-inf", "%f", -INFINITY),
        E("1.500000 2", "%F %G", 1.5, 2.0),
    });
}

TEST(Printf, HexadecimalFloats)
{
    f64 smallest;
    u64 one = 1;
    // The bit pattern 1 is the smallest subnormal double, 2 to the power of -1074. Copying the
    // bytes sets it without breaking the aliasing rules.
    memcpy(&smallest, &one, sizeof(smallest));
    // The mantissa drops its trailing zeros: 3.0 is 1.5 times 2, so it prints as "0x1.8p+1". Hex
    // digits are upper case and the "0x" and "p" lower case for both letters. Precision and '+'
    // have no effect, and a zero prints as "0.0" without a prefix. Zero fill goes behind the "0x":
    // "-0x1p+0" has seven characters, so a field of ten puts three zeros there.
    check_table({
        E("0x1.8p+1", "%a", 3.0),
        E("0x1p+0", "%a", 1.0),
        E("-0x1.8p+0", "%a", -1.5),
        E("0x0.0000000000001p-1022", "%a", smallest),
        E("0x1.7E43C8800759Cp+996", "%a", 1e300),
        E("0x1.FFFFFFFFFFFFFp+1023", "%A", 1.7976931348623157e308),
        E("0x1p-1022", "%a", 2.2250738585072014e-308),
        E("0x1.999999999999Ap-4", "%a", 0.1),
        E("0.0", "%a", 0.0),
        E("-0.0", "%a", -0.0),
        E("-inf", "%a", -INFINITY),
        E("inf", "%a", INFINITY),
        E("nan", "%a", NAN),
        E("0x1p+0", "%+a", 1.0),
        E("-0x0001p+0", "%010a", -1.0),
        E("    0x1p+0", "%10a", 1.0),
        E("0x1p+0    ", "%-10a", 1.0),
        E("0x1.8p+1", "%.2a", 3.0),
    });
}

TEST(Printf, UnknownLettersAndEndsOfFormat)
{
    // A conversion that the format ends in the middle of prints nothing. An unknown letter prints
    // nothing either and takes no argument, which is why the %d after "%k" still receives the 7.
    check_table({
        E("ab", "ab%"),
        E("ab", "ab%-"),
        E("ab", "ab%5"),
        E("ab", "ab%5.3"),
        E("ab", "ab%l"),
        E("abc", "a%kb%5kc"),
        E("a7", "a%k%d", 7),
        E("a7", "a%y%hd", 7),
        E("x1", "x%w%d", 1),
    });
}

// [SECTION] Writing, truncation and measuring
TEST(PrintfTruncation, SmallBuffers)
{
    u8 buf[8];
    memset(buf, 0xAA, sizeof(buf));
    // With a count of 1 there is room for the NUL alone.
    OA_String s = stringf(1, buf, "hello");
    EXPECT_EQ(s.size, 0u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0xAA);
    s = stringf(5, buf, "hello");
    EXPECT_EQ(s.size, 4u);
    EXPECT_STREQ((char*)buf, "hell");
    s = stringf(6, buf, "hello");
    EXPECT_EQ(s.size, 5u);
    EXPECT_STREQ((char*)buf, "hello");

    memset(buf, 0xAA, sizeof(buf));
    // Either a zero count or a null buffer switches to measuring. This call has a real buffer with
    // count 0, which must stay untouched; the one further down has a count of 100 but no buffer.
    s = stringf(0, buf, "hello %d", 12);
    EXPECT_EQ(s.size, 8u);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(buf[0], 0xAA);
    s = stringf(100, nullptr, "hello %d", 12);
    EXPECT_EQ(s.size, 8u);
    EXPECT_EQ(s.data, nullptr);
}

// Every byte count from 0 to past the full length of a format that uses every
// kind of piece: nothing past the count, always a NUL, a prefix of the full
// text, and the full text once it fits.
TEST(PrintfTruncation, EveryByteCountOfARichFormat)
{
    // The arguments in the run lambda have to follow this order exactly, one for each conversion
    // except the "%5%". The %n stands four bytes before the end, which the check on the stored
    // count relies on.
    const char* format = "[%04u]:%S:%s[%-8S]: %+05d %#x %-6s|%+s|%.3f %e %g %a %C %c %V %m %P %^P %_s %U %3v "
                         "%@ % 3S%> 40S| %5%%n end";
    Guid id = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The port is held in network byte order: 443 is 0x01BB, so on a little-endian machine the
    // field reads 0xBB01.
    NetAddress ip = {NetAddressFlag_IPv6 | NetAddressFlag_Port, 0xBB01, 0, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
    v3 vec = {1.0f, 2.5f, -3.0f};
    // The fields go from the lowest to the highest part. The top bit of the first marks a dirty
    // build and the rest is the number, so 0x800A with 2 and 1 reads as 1.2.10-dirty.
    OA_Version version = {0x800A, 2, 1};
    u32 stored = 0;
    auto run = [&](u32 maxCount, u8* buf) {
        return stringf(maxCount, buf, format, 42u, OA_STR("WARNING"), "", OA_STR("Group"), -42, 255u, "MiXed",
                       "loud", 3.14159, 1234.5, 0.1, 3.0, 0x20AC, 0xE9, version, (u64)1536, 3u, 10u,
                       "Hello wORLD", id, vec, ip, 2u, 100u, &stored);
    };
    OA_String measured = run(0, nullptr);
    // Saved at once, because the next run overwrites the same variable.
    u32 measuredStored = stored;
    // Sized for exactly the measured text and its NUL, so a measurement that is one byte short
    // would show up as a truncated text.
    std::vector<u8> big(measured.size + 1);
    OA_String full = run((u32)big.size(), big.data());
    // Fatal, because the checks below take this text as the reference for all shorter counts.
    ASSERT_EQ(full.size, measured.size);
    EXPECT_EQ(stored, measuredStored);
    std::string text((char*)big.data(), full.size);
    EXPECT_NE(text.find("[0042]:WARNING:[group]: -0042 0xff mixed|LOUD|3.142 1.234500e+3 0.1 0x1.8p+1 "
                        "\xE2\x82\xAC \xC3\xA9 1.2.10-dirty 1.500kB ZR5 Zr5I hello_world "
                        "12345678-9abc-def0-0102-030405060708 1.000000, 2.500000, -3.000000 [2001:db8::1]:443"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("|     % end"), std::string::npos) << text;
    // Only " end" follows the %n, so the stored count is the full size less four.
    EXPECT_EQ(stored, full.size - 4);

    for (u32 count = 0; count <= measured.size + 8; count++)
    {
        // The 32 bytes behind the count are guard bytes, checked one by one after the call.
        std::vector<u8> buf(count + 32, 0xAA);
        OA_String s = run(count, buf.data());
        for (u32 i = count; i < buf.size(); i++) ASSERT_EQ(buf[i], 0xAA) << "count " << count << " byte " << i;
        if (count == 0)
        {
            EXPECT_EQ(s.size, measured.size);
            EXPECT_EQ(s.data, nullptr);
            continue;
        }
        ASSERT_EQ(s.data, buf.data());
        // Strictly less, since one byte of the count belongs to the NUL.
        ASSERT_LT(s.size, count);
        ASSERT_EQ(buf[s.size], 0) << "count " << count;
        ASSERT_EQ(std::string((char*)buf.data(), s.size), text.substr(0, s.size)) << "count " << count;
        // Plain byte cuts everywhere except the styled '<' piece, none in this format.
        ASSERT_EQ(s.size, OA_MIN(count - 1, measured.size)) << "count " << count;
    }
}

// Styled pieces with multi-byte text, cut at every byte count: nothing past
// the count, a NUL, and always a prefix of the full text.
TEST(PrintfTruncation, EveryByteCountOfStyledPieces)
{
    const char* format = "%_s|%^s|%<s|%>s|%~S|%-s|%+S|%_8s end";
    const char* words = "\xC3\xA9t\xC3\xA9 in Caf\xC3\xA9s 2day";
    OA_String s = string_from_cstring(words);
    // The S conversions take the OA_String and the s conversions the pointer to the same bytes.
    // The last argument is a separate short text for the piece with a width.
    auto run = [&](u32 maxCount, u8* buf) { return stringf(maxCount, buf, format, words, words, words, words, s, words, s, "a b"); };
    OA_String measured = run(0, nullptr);
    std::vector<u8> big(measured.size + 1);
    OA_String full = run((u32)big.size(), big.data());
    ASSERT_EQ(full.size, measured.size);
    std::string text((char*)big.data(), full.size);
    // Starts at 1, because a count of 0 would measure and write nothing to check.
    for (u32 count = 1; count <= measured.size + 4; count++)
    {
        std::vector<u8> buf(count + 16, 0xAA);
        OA_String r = run(count, buf.data());
        for (u32 i = count; i < buf.size(); i++) ASSERT_EQ(buf[i], 0xAA) << "count " << count;
        ASSERT_LT(r.size, count);
        ASSERT_EQ(buf[r.size], 0);
        ASSERT_EQ(std::string((char*)buf.data(), r.size), text.substr(0, r.size)) << "count " << count;
        // The exact size is only required once everything fits. Below that the title style may
        // stop before a multi-byte character and leave the text shorter than count - 1.
        if (count > measured.size)
        {
            ASSERT_EQ(r.size, measured.size);
        }
    }
}

TEST(Printf, AppendWithoutRoomLeavesTheBufferAlone)
{
    u8 buf[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    // The base already fills all six bytes, so there isn't even room for a NUL, and the base has
    // to come back unchanged.
    OA_String s = append_stringf(OA_String{6, buf}, sizeof(buf), "%s", "xyz");
    EXPECT_EQ(s.size, 6u);
    EXPECT_EQ(memcmp(buf, "abcdef", 6), 0);
    // One byte is left behind the base. It takes the NUL and no text, so the size stays 5.
    s = append_stringf(OA_String{5, buf}, sizeof(buf), "%s", "xyz");
    EXPECT_EQ(s.size, 5u);
    EXPECT_EQ(buf[5], 0);
}

TEST(PrintfTruncation, StyledPieceCutAtASequenceEndsTheText)
{
    u8 buf[16];
    memset(buf, 0xAA, sizeof(buf));
    // "Aé" does not fit in 2 bytes plus the NUL: the title style keeps "A"
    // whole and nothing lands behind the shortened piece.
    OA_String s = stringf(3, buf, "%<sx", "a\xC3\xA9");
    EXPECT_EQ(std::string((char*)buf, s.size), "A");
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(buf[3], 0xAA);
    // The measured size is that of the whole text, one byte for "A", two for the accented letter
    // and one for "x". With its NUL it needs the five bytes that the next call offers.
    EXPECT_EQ(stringf(0, nullptr, "%<sx", "a\xC3\xA9").size, 4u);
    s = stringf(5, buf, "%<sx", "a\xC3\xA9");
    EXPECT_EQ(std::string((char*)buf, s.size), "A\xC3\xA9x");
    // The byte-cut styles give the same text as an unstyled cut.
    s = stringf(4, buf, "%-sxyz", "ABCDE");
    EXPECT_EQ(std::string((char*)buf, s.size), "abc");
    s = stringf(7, buf, "%_sxyz", "Ab Cd");
    EXPECT_EQ(std::string((char*)buf, s.size), "ab_cdx");
}

TEST(Printf, CountStoredInEveryMode)
{
    // Reset to 99 before the calls below, so that a missing store can't pass for a correct one.
    u32 n = 99;
    u8 buf[16];
    OA_String s = stringf(sizeof(buf), buf, "ab%ncd", &n);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(std::string((char*)buf, s.size), "abcd");
    n = 99;
    s = stringf(3, buf, "ab%ncd", &n);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(std::string((char*)buf, s.size), "ab");
    n = 99;
    s = stringf(0, nullptr, "ab%ncd", &n);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(s.size, 4u);
    // Once the buffer is full the scan goes on and still stores.
    n = 99;
    s = stringf(2, buf, "abcdef%n", &n);
    // Six characters come before the %n, but with a two-byte buffer the stored number is 2.
    // Measuring has no such limit and stores 6.
    EXPECT_EQ(n, 2u);
    n = 99;
    s = stringf(0, nullptr, "abcdef%n", &n);
    EXPECT_EQ(n, 6u);
    // Length modifiers do not widen the store.
    u32 pair[2] = {7, 7};
    // The second element is the guard: an eight-byte store, as C does for %lln, would overwrite
    // its 7.
    stringf(sizeof(buf), buf, "xyz%lln", &pair[0]);
    EXPECT_EQ(pair[0], 3u);
    EXPECT_EQ(pair[1], 7u);
    // A null target stores nothing.
    EXPECT_EQ(fmt("a%nb", (u32*)nullptr), "ab");
}

TEST(Printf, AppendBehindABase)
{
    u8 buf[8] = {'a', 'b', 'c', 0};
    OA_String base = {3, buf};
    // The count is the size of the whole buffer, base included. Eight bytes less the three of the
    // base and one for the NUL leave four characters, "defg", and the returned size covers base
    // and addition.
    OA_String s = append_stringf(base, sizeof(buf), "%s", "defghijk");
    EXPECT_EQ(s.size, 7u);
    EXPECT_EQ(s.data, buf);
    EXPECT_STREQ((char*)buf, "abcdefg");
    // The column of the space form counts from the end of the base.
    u8 line[32] = "abc";
    // The "x" stands at column 0 of the appended text, so three spaces lead up to column 4.
    // Counted from the start of the line, "abcx" would already be at column 4 and no space would
    // appear.
    s = append_stringf(OA_String{3, line}, sizeof(line), "x%> Sy", 4u);
    EXPECT_EQ(std::string((char*)line, s.size), "abcx   y");
}

TEST(Printf, AllocatingFormsTakeExactlyTheTextAndItsNul)
{
    OA_MemoryArena arena = {};
    // A first allocation gives the arena a block, so that currentBlock can be read below.
    allocate_size_(&arena, 1);
    u64 before = arena.currentBlock->used;
    OA_String s = allocate_stringf_(&arena, "");
    // An empty text still takes one byte for its NUL.
    EXPECT_EQ(arena.currentBlock->used, before + 1);
    EXPECT_EQ(s.size, 0u);
    EXPECT_EQ(s.data[0], 0);
    before = arena.currentBlock->used;
    s = allocate_stringf_(&arena, "%s-%d-%S", "ab", 12345, OA_STR("cd"));
    EXPECT_EQ(std::string((char*)s.data, s.size), "ab-12345-cd");
    EXPECT_EQ(s.data[s.size], 0);
    // The arena grows by the text and its NUL alone, with no rounding up and nothing left over
    // from measuring.
    EXPECT_EQ(arena.currentBlock->used, before + s.size + 1);
    EXPECT_EQ(s.data, arena.currentBlock->base + before);
    // Larger than the rest of the block: a new block holds it.
    std::string longText(1500000, 'x');
    s = allocate_stringf_(&arena, "%s!", longText.c_str());
    ASSERT_EQ(s.size, 1500001u);
    // The text starts at the base of the current block, so it doesn't share that block with the
    // earlier small allocations.
    EXPECT_EQ(s.data, arena.currentBlock->base);
    EXPECT_EQ(arena.currentBlock->used, 1500002u);
    EXPECT_EQ(s.data[s.size - 1], '!');
    free_arena(&arena);
}

TEST(Printf, DigitsAtACursor)
{
    u8 buf[80];
    // Here the string serves as a cursor: data is the next byte to write and size the number of
    // bytes still free.
    OA_String cursor = {sizeof(buf), buf};
    // The last argument is the minimum number of digits, filled with zeros: 255 in base 16 with 4
    // gives "00FF". A zero value still prints one digit when the minimum is 0. The largest value
    // in base 8 takes 22 digits.
    ascii_from_u64(&cursor, 0, 10, gDecimalChars, 0);
    ascii_from_u64(&cursor, 255, 16, gUpperHexChars, 4);
    ascii_from_u64(&cursor, 5, 2, gDecimalChars, 0);
    ascii_from_u64(&cursor, U64_MAX, 8, gDecimalChars, 0);
    EXPECT_EQ(std::string((char*)buf, sizeof(buf) - cursor.size), "000FF1011777777777777777777777");
    // The pointer must have moved by just as much as the free size has shrunk, or the next write
    // through the cursor would land in the wrong place.
    EXPECT_EQ(cursor.data, buf + (sizeof(buf) - cursor.size));
}

// [SECTION] Own conversions
TEST(PrintfOwn, SpaceRunsAndColumns)
{
    // The argument is a number of spaces, and a width pads the first one: width 4 with a count of
    // 2 gives three fill characters and then two spaces, five in all. A count of 0 prints nothing.
    // With '>' the argument is a target column, and text that has reached or passed it gets no
    // spaces.
    check_table({
        E("[]", "[% S]", 0u),
        E("[     ]", "[% 4S]", 2u),
        E("[  ]", "[% S]", 2u),
        E("[     ]x", "[% -4S]x", 2u),
        E("[  ]", "[% -S]", 2u),
        E("[000  ]", "[% 04S]", 2u),
        E("abc     d", "abc%> Sd", 8u),
        E("abcdefghij", "abcdefghij%> S", 8u),
        E("abcdefgh", "abcdefgh%> S", 8u),
        E("ab|  x", "%s|%> Sx", "ab", 5u),
        E("a b", "a%> Sb", 2u),
    });
}

TEST(PrintfOwn, VersionsAndByteCounts)
{
    // A byte count is divided by 1024 until it fits a unit, with GB as the largest. Values up to
    // 10 show three decimals, up to 100 two and above that one, so 10240 is "10.000kB" and 11264
    // is "11.00kB". The unit is chosen before rounding, which is why 1048575 prints as "1024.0kB"
    // and not as "1.000MB".
    check_table({
        E("3.2.5", "%V", OA_Version{5, 2, 3}),
        E("1.2.10-dirty", "%V", OA_Version{0x800A, 2, 1}),
        E("0.0.0", "%V", OA_Version{0, 0, 0}),
        E("7.8.0-dirty", "%V", OA_Version{0x8000, 8, 7}),
        E("255.255.32767", "%V", OA_Version{0x7FFF, 255, 255}),
        E("v1.0.4", "v%V", OA_Version{4, 0, 1}),
        E("0.000B", "%m", (u64)0),
        E("500.0B", "%m", (u64)500),
        E("1023.0B", "%m", (u64)1023),
        E("1.000kB", "%m", (u64)1024),
        E("1.500kB", "%m", (u64)1536),
        E("10.000kB", "%m", (u64)10240),
        E("11.00kB", "%m", (u64)11264),
        E("100.00kB", "%m", (u64)102400),
        E("101.0kB", "%m", (u64)103424),
        E("1024.0kB", "%m", (u64)1048575),
        E("1.000MB", "%m", (u64)1048576),
        E("1.000GB", "%m", (u64)1 << 30),
        E("5.000GB", "%m", (u64)5 << 30),
        E("2000.0GB", "%m", (u64)2000 << 30),
        E("+1.500kB", "%+m", (u64)1536),
        E("   1.500kB", "%10m", (u64)1536),
    });
    // The version is one u32 with the major in the top byte.
    u32 packed = 0x01000004;
    OA_Version v;
    // On a little-endian machine the bytes are 04 00 00 01, which puts 4 in the 16-bit field, 0 in
    // the minor and 1 in the major.
    memcpy(&v, &packed, sizeof(v));
    EXPECT_EQ(fmt("%V", v), "1.0.4");
}

TEST(PrintfOwn, ProductNamesIdentifiersAndAddresses)
{
    Guid zero = {};
    Guid id = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Takes the groups in reading order and stores each high byte first, as an address lies in
    // memory. The port is swapped to network order too. Groups that aren't given stay zero, so an
    // empty list is "::"; more than eight would run past the address.
    auto v6 = [](std::initializer_list<u16> groups, u16 flags = 0, u16 port = 0, u32 scope = 0) {
        NetAddress a = {};
        a.flags = (u16)(NetAddressFlag_IPv6 | flags);
        a.port = (u16)((port >> 8) | (port << 8));
        a.scopeId = scope;
        u32 i = 0;
        for (u16 g : groups)
        {
            a.address[2 * i] = (u8)(g >> 8);
            a.address[2 * i + 1] = (u8)g;
            i++;
        }
        return a;
    };
    auto v4 = [](u8 a, u8 b, u8 c, u8 d, u16 flags = 0, u16 port = 0) {
        NetAddress n = {};
        n.flags = flags;
        n.port = (u16)((port >> 8) | (port << 8));
        // A scope is set on all the IPv4 addresses so that the rows can show it is never printed
        // for them, even with the scope flag.
        n.scopeId = 9;
        n.address[0] = a, n.address[1] = b, n.address[2] = c, n.address[3] = d;
        return n;
    };
    NetAddress mapped = v6({0, 0, 0, 0, 0, 0xFFFF, 0x0102, 0x0304});
    // Only the longest run of zero groups is shortened, the first one on a tie, and a single zero
    // group stays as "0". In 2001:0:0:1:0:0:0:1 the second run has three groups against two, so
    // the result is "2001:0:0:1::1". A port puts the address in brackets, with the scope inside
    // them.
    check_table({
        E("HK4", "%P", 1u),
        E("ZR5", "%P", (u32)OA_ProductId_Zr5),
        E("YG4", "%P", 16u),
        E("Unknown", "%P", 0u),
        E("Unknown", "%P", 17u),
        E("Zr5", "%^P", 3u),
        E("zr5r", "%-P", 4u),
        E("  QXE", "%5P", 5u),
        E("12345678-9abc-def0-0102-030405060708", "%U", id),
        E("00000000-0000-0000-0000-000000000000", "%U", zero),
        E("192.168.1.2", "%@", v4(192, 168, 1, 2)),
        E("10.0.0.1:80", "%@", v4(10, 0, 0, 1, NetAddressFlag_Port, 80)),
        E("10.0.0.1", "%@", v4(10, 0, 0, 1, NetAddressFlag_Scope)),
        E("2001:db8::1", "%@", v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1})),
        E("::", "%@", v6({})),
        E("[::]:443", "%@", v6({}, NetAddressFlag_Port, 443)),
        E("::1", "%@", v6({0, 0, 0, 0, 0, 0, 0, 1})),
        E("::ffff:1.2.3.4", "%@", mapped),
        E("2001:db8::1:0:0:1", "%@", v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1})),
        E("2001:db8:0:1:1:1:1:1", "%@", v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1})),
        E("2001:0:0:1::1", "%@", v6({0x2001, 0, 0, 1, 0, 0, 0, 1})),
        E("1::", "%@", v6({1, 0, 0, 0, 0, 0, 0, 0})),
        E("fe80::1%7", "%@", v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}, NetAddressFlag_Scope, 0, 7)),
        E("[2001:db8:1:0:1::1]:80", "%@", v6({0x2001, 0xdb8, 1, 0, 1, 0, 0, 1}, NetAddressFlag_Port, 80)),
        E("[::1%3]:443", "%@", v6({0, 0, 0, 0, 0, 0, 0, 1}, NetAddressFlag_Port | NetAddressFlag_Scope, 443, 3)),
        E("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "%@", v6({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff})),
    });
}

// The claimed and the filled size are separate, so that a callback can report a length that
// differs from what it wrote.
struct CallbackUser
{
    u32 claimed;
    u32 filled;
    char fill;
};

static OA_String fill_callback(u32 maxCount, char* buffer, void* user)
{
    CallbackUser* u = (CallbackUser*)user;
    EXPECT_EQ(maxCount, 256u);
    // Writing stops at the size given, even when more was asked for. Only the returned claim goes
    // beyond it.
    for (u32 i = 0; i < u->filled && i < maxCount; i++) buffer[i] = u->fill;
    return OA_String{u->claimed, (u8*)buffer};
}

static OA_String greeting_callback(u32 maxCount, char* buffer, void* user)
{
    // The callback formats with stringf itself, so this also runs the formatter while an outer
    // call is still active.
    return stringf(maxCount, (u8*)buffer, "hi %s", (const char*)user);
}

TEST(PrintfOwn, FormattingCallbacks)
{
    // A null callback prints nothing and gets no padding, but both of its arguments are still
    // consumed, so the %d behind it finds its 7.
    check_table({
        E("hi bob", "%q", greeting_callback, (void*)"bob"),
        E("     hi ab", "%10q", greeting_callback, (void*)"ab"),
        E("[]", "[%10q]", (FormatCallback*)nullptr, (void*)nullptr),
        E("[]7", "[%q]%d", (FormatCallback*)nullptr, (void*)nullptr, 7),
    });
    // A callback that claims 300 bytes: at most 255 are kept.
    CallbackUser big = {300, 300, 'z'};
    EXPECT_EQ(fmt("%q", fill_callback, &big), std::string(255, 'z'));
    // A callback that claims more than it wrote: the rest are the cleared bytes.
    CallbackUser liar = {6, 2, 'y'};
    // The explicit length of 7 is needed because the text holds four NUL bytes: two written
    // letters, four cleared bytes and the bar.
    EXPECT_EQ(fmt("%q|", fill_callback, &liar), std::string("yy\0\0\0\0|", 7));
}

TEST(PrintfOwn, FloatVectors)
{
    v2 a = {1.5f, 2.0f};
    v3 b = {1.0f, 2.5f, -3.0f};
    v4 c = {1.0f, 2.0f, 3.0f, 4.0f};
    // The number in front of the v is the count of components and not a width. It is held to four,
    // so 9 prints all of them without padding. With no number nothing is printed, but the vector
    // is still taken from the arguments, as the 7 behind it shows.
    check_table({
        E("1.500000, 2.000000", "%2v", a),
        E("1.000000, 2.500000, -3.000000", "%3v", b),
        E("+1.500000, +2.000000", "%+2v", a),
        E("1.50, 2.00", "%2.2v", a),
        E("2.0, 2.0", "%#2.0v", a),
        E("[]7", "[%v]%d", c, 7),
        E("1.000000", "%1v", c),
        E("1, 2, 3, 4", "%4.0v", c),
        E("1, 2, 3, 4|5", "%9.0v|%d", c, 5),
        E("2, 2", "%-2.0v", a),
    });
    // A very long precision is cut at the conversion buffer, never beyond.
    std::string t = fmt("%4.60v", c);
    EXPECT_LE(t.size(), 256u);
    EXPECT_EQ(t.substr(0, 5), "1.000");
}

// [SECTION] Case styles
TEST(PrintfStyles, EveryStyleOnTheSameText)
{
    const char* text = "Hello wORLD_foo-bar  2nd.x";
    OA_String s = string_from_cstring(text);
    // The joining styles treat a run of spaces, punctuation and non-ASCII bytes as one break and
    // drop it at either end. The title and sentence styles leave the other letters as they are.
    // Padding comes from the length before styling: "a-b c" has five bytes, so a field of eight
    // gets three spaces, and " ." still brings eight spaces although its styled text is empty.
    check_table({
        E("hello world_foo-bar  2nd.x", "%-s", text),
        E("HELLO WORLD_FOO-BAR  2ND.X", "%+s", text),
        E("hello_world_foo_bar_2nd_x", "%_s", text),
        E("HelloWorldFooBar2NdX", "%^s", text),
        E("hello-world-foo-bar-2nd-x", "%~s", text),
        E("Hello WORLD_Foo-Bar  2Nd.X", "%<s", text),
        E("Hello wORLD_foo-bar  2nd.x", "%>s", text),
        E("hello_world_foo_bar_2nd_x", "%_S", s),
        E("HelloWorldFooBar2NdX", "%^S", s),
        E("Hello world", "%>s", "hello world"),
        E("1abc", "%>s", "1abc"),
        E("leading_and_trailing", "%_s", "--leading and trailing--"),
        E("a-b", "%~s", "A__B"),
        E("", "%_s", ""),
        E("", "%_s", "-- !"),
        E("[        ]", "[%^10s]", " ."),
        E("caf_bar", "%_s", "caf\xC3\xA9 bar"),
        E("a_b", "%_s", "a\xC3\xA9" "b"),
        E("\xC3\xA9t\xC3\xA9", "%-s", "\xC3\xA9T\xC3\xA9"),
        E("\xC3\xA9T\xC3\xA9", "%<s", "\xC3\xA9t\xC3\xA9"),
        // The last style flag wins; '-' still left-justifies.
        E("HelloWorld", "%-^s", "hello world"),
        E("hello world", "%^-s", "Hello World"),
        // The field is sized on the unstyled text; no trailing spaces.
        E("abc", "%-10s", "AbC"),
        E("abc|", "%-12s|", "AbC"),
        E("     ABC", "%+8s", "abc"),
        E("   a_b_c", "%_8s", "a-b c"),
        E("00000ABC", "%+08s", "abc"),
        E("ab", "%-.2s", "ABC"),
        E("HELLO WORLD_FOO-BAR  2ND.X", "%+S", s),
    });
    EXPECT_EQ(stringf(0, nullptr, "%-12s", "AbC").size, 3u);
    // Measuring has to count the styled text, "a_b", and not the seven bytes that go in.
    EXPECT_EQ(stringf(0, nullptr, "%_s", "--a b--").size, 3u);
    EXPECT_EQ(stringf(0, nullptr, "%^s", "--a b--").size, 2u);
}

TEST(PrintfStyles, LongTextsKeepEveryByte)
{
    std::string in, lower, upper;
    for (u32 i = 0; i < 1000; i++)
    {
        // 7 and 95 share no factor, so the steps run through all the printable characters from 32
        // to 126 before repeating, and 1000 steps cover them more than ten times.
        char c = (char)(32 + (i * 7) % 95);
        in += c;
        // The expected texts are worked out here by plain ASCII arithmetic, independent of the
        // library code under test.
        lower += (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c;
        upper += (c >= 'a' && c <= 'z') ? (char)(c - 32) : c;
    }
    // The 1000 bytes stay below the 1023 that fmt can return, so nothing is cut here.
    EXPECT_EQ(fmt("%-s", in.c_str()), lower);
    EXPECT_EQ(fmt("%+s", in.c_str()), upper);
}
