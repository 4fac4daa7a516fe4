// Text primitives: UTF-8 decoding, cuts of copy/append/concat, trimming.
#include <gtest/gtest.h>

#include <string>

#include "orvik_strings.h"
#include "test_support.h"

// An independent reference: decode by the generic bit pattern, then reject
// overlongs, surrogates and values above U+10FFFF.
static u32 reference_decode(const u8* p, u32 size, u32* length)
{
    *length = 0;
    // Every refusal leaves *length at 0, and empty input has to be refused before p[0] is read.
    if (size == 0) return UTF8_INVALID;
    u8 b = p[0];
    u32 n, cp;
    if (b < 0x80) { *length = 1; return b; }
    if ((b & 0xE0) == 0xC0) { n = 2; cp = b & 0x1F; }
    else if ((b & 0xF0) == 0xE0) { n = 3; cp = b & 0x0F; }
    else if ((b & 0xF8) == 0xF0) { n = 4; cp = b & 0x07; }
    else return UTF8_INVALID;
    // A truncated sequence is refused before the loop, which reads up to p[n - 1]. E2 82 with size
    // 2 has n = 3 and stops here.
    if (size < n) return UTF8_INVALID;
    for (u32 i = 1; i < n; i++)
    {
        if ((p[i] & 0xC0) != 0x80) return UTF8_INVALID;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Indexed by the sequence length n: the smallest code point that needs that many bytes. C0 80
    // gives n = 2 and cp = 0, below 0x80, so it is refused as overlong.
    static const u32 minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return UTF8_INVALID;
    *length = n;
    return cp;
}

// Compares both the returned code point and how far utf8_decode advanced the string. A valid
// sequence shortens s by its own length, so C3 A9 41 with size 3 leaves 1; an invalid one must
// leave the size as it was.
static void check_sequence(const u8* bytes, u32 size)
{
    OA_String s = {size, (u8*)bytes};
    u32 refLength;
    u32 expected = reference_decode(bytes, size, &refLength);
    u32 got = utf8_decode(&s);
    if (got != expected || (expected == UTF8_INVALID ? s.size != size : s.size != size - refLength))
    {
        // Bytes at or beyond size print as 0 and are not read, since the callers' arrays may not
        // have been filled that far yet.
        ADD_FAILURE() << "bytes " << std::hex << (u32)bytes[0] << " " << (size > 1 ? (u32)bytes[1] : 0) << " "
                      << (size > 2 ? (u32)bytes[2] : 0) << " " << (size > 3 ? (u32)bytes[3] : 0) << " size " << size;
    }
}

// Each prefix is checked at its own size before it is extended, so truncated sequences are
// covered, as are complete ones with further bytes behind them.
TEST(Utf8Decode, EveryShortSequenceAgreesWithReference)
{
    u8 b[4];
    for (u32 a = 0; a < 256; a++)
    {
        b[0] = (u8)a;
        check_sequence(b, 1);
        for (u32 c = 0; c < 256; c++)
        {
            b[1] = (u8)c;
            check_sequence(b, 2);
            for (u32 d = 0; d < 256; d++)
            {
                b[2] = (u8)d;
                check_sequence(b, 3);
            }
        }
    }
}

TEST(Utf8Decode, FourByteSequencesAgreeWithReference)
{
    // Every lead byte of 0x80 and above with every second and third byte; the
    // fourth byte over the boundaries of the continuation range.
    const u8 fourth[] = {0x00, 0x7F, 0x80, 0x81, 0xA5, 0xBE, 0xBF, 0xC0, 0xFF};
    u8 b[4];
    for (u32 a = 0x80; a < 256; a++)
        for (u32 c = 0; c < 256; c++)
            for (u32 d = 0; d < 256; d++)
                for (u8 e : fourth)
                {
                    b[0] = (u8)a, b[1] = (u8)c, b[2] = (u8)d, b[3] = e;
                    check_sequence(b, 4);
                }
}

TEST(Utf8Decode, NamedCases)
{
    // The bytes are a std::string so that size() counts an embedded zero. advance is how many
    // bytes the decoder must consume, 0 for a refusal.
    struct Case { std::string bytes; u32 expected; u32 advance; };
    const Case cases[] = {
        {"\xED\xA0\x80", UTF8_INVALID, 0},     {"\xC0\x80", UTF8_INVALID, 0},
        {"\xF4\x90\x80\x80", UTF8_INVALID, 0}, {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82", UTF8_INVALID, 0},         {std::string("\0", 1), 0, 1},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xEF\xBF\xBF", 0xFFFF, 3},           {"\x80", UTF8_INVALID, 0},
        {"", UTF8_INVALID, 0},
    };
    for (const Case& c : cases)
    {
        OA_String s = {(u32)c.bytes.size(), (u8*)c.bytes.data()};
        EXPECT_EQ(utf8_decode(&s), c.expected);
        EXPECT_EQ(s.size, c.bytes.size() - c.advance);
    }
}

TEST(CopyString, CutKeepsSequencesWholeAtEveryCapacity)
{
    // "a", e-acute (2 bytes), euro (3 bytes), emoji (4 bytes), "z".
    const char text[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    const u32 boundaries[] = {0, 1, 3, 6, 10, 11};
    OA_String source = string_from_cstring(text);
    // Starts at 1 because capacity - 1 below would wrap around at 0. The upper end goes past the
    // 12 bytes that the text and its terminator need.
    for (u32 capacity = 1; capacity <= source.size + 3; capacity++)
    {
        u8 buffer[32];
        memset(buffer, 0x77, sizeof(buffer));
        // The size of dest is the capacity going in and the length of the copied text coming out.
        OA_String dest = {capacity, buffer};
        EXPECT_EQ(copy_string_(source, &dest), buffer);
        u32 expected = 0;
        // The expected cut is the last boundary that still leaves a byte for the terminator.
        // Capacity 6 has room for 5 text bytes, so the cut falls back to 3, before the euro sign;
        // capacity 7 reaches 6.
        for (u32 b : boundaries)
            if (b <= capacity - 1) expected = b;
        EXPECT_EQ(dest.size, expected) << capacity;
        EXPECT_EQ(buffer[dest.size], 0);
        EXPECT_EQ(memcmp(buffer, text, dest.size), 0);
        for (u32 i = capacity; i < sizeof(buffer); i++) ASSERT_EQ(buffer[i], 0x77) << "wrote past capacity";
    }
}

TEST(CopyString, ZeroCapacityOverlapAndSelf)
{
    u8 buffer[16] = "hello world";
    OA_String dest = {0, buffer};
    copy_string_(OA_STR("xyz"), &dest);
    EXPECT_EQ(buffer[0], 'h') << "capacity 0 writes nothing";

    OA_String self = {16, buffer};
    // Source and destination share their start, so the visible effect is the new terminator at
    // index 5.
    copy_string_(OA_String{5, buffer}, &self);
    EXPECT_EQ(self.size, 5u);
    EXPECT_STREQ((char*)buffer, "hello");

    u8 overlap[16] = "abcdefgh";
    // The destination begins two bytes inside the source. A plain forward byte copy would read
    // bytes it had already overwritten and give "abababab".
    OA_String shifted = {10, overlap + 2};
    copy_string_(OA_String{6, overlap}, &shifted);
    EXPECT_STREQ((char*)overlap, "ababcdef");
}

// Unlike copy_string_, the append may split a UTF-8 sequence. maxCount includes the terminator:
// with 4, "ab" leaves room for one more byte, so only C3 of C3 A9 is kept.
TEST(AppendString, PlainByteCut)
{
    u8 buffer[8] = "ab";
    OA_String result = append_string(OA_String{2, buffer}, OA_STR("\xC3\xA9"), 4);
    EXPECT_EQ(result.size, 3u);
    EXPECT_EQ(buffer[2], 0xC3);
    EXPECT_EQ(buffer[3], 0);

    u8 full[8] = "abcdefg";
    buffer[4] = 0x55;
    // The first string is already longer than maxCount allows, so the result has to shrink and
    // full[4] must stay untouched.
    OA_String over = append_string(OA_String{7, full}, OA_STR("xy"), 4);
    EXPECT_LE(over.size, 3u) << "nothing at or beyond maxCount";
    EXPECT_EQ(full[4], 'e');

    u8 room[16] = "one";
    OA_String joined = append_string(OA_String{3, room}, OA_STR(" two"), 16);
    EXPECT_EQ(joined.size, 7u);
    EXPECT_STREQ((char*)room, "one two");
}

TEST(Concat, CutsAtTheBufferEnd)
{
    std::string longText(1030, 'q');
    char dest[1024];
    // The first part alone overfills the buffer: 1023 bytes of it fit before the terminator and
    // nothing of "tail" does.
    OA_String r = concat(1024, dest, OA_String{1030, (u8*)longText.data()}, OA_STR("tail"));
    EXPECT_EQ(r.size, 1023u);
    EXPECT_EQ(dest[1023], 0);
    EXPECT_EQ(dest[1022], 'q');

    r = concat(1024, dest, OA_STR("dir/"), OA_STR("file.txt"));
    EXPECT_STREQ(dest, "dir/file.txt");
    EXPECT_EQ(r.size, 12u);

    // Seven text bytes fit, so the cut falls inside the second part; with 4 in the next call it
    // falls inside the first.
    r = concat(8, dest, OA_STR("abcde"), OA_STR("fghij"));
    EXPECT_STREQ(dest, "abcdefg");
    r = concat(4, dest, OA_STR("abcde"), OA_STR("f"));
    EXPECT_STREQ(dest, "abc");
}

TEST(Strings, TrimCompareAllocate)
{
    const char spaces[] = " \t\r\n\v\f ";
    OA_String s = string_from_cstring(spaces);
    trim_whitespace(&s);
    EXPECT_EQ(s.size, 0u);
    // 0xA0 does not count as whitespace here, so trimming stops at it and leaves two bytes, 0xA0
    // and 'x'.
    const char padded[] = "  \xA0" "x \n";
    s = string_from_cstring(padded);
    trim_whitespace(&s);
    EXPECT_EQ(s.size, 2u);
    EXPECT_EQ(s.data[0], 0xA0);

    // An empty string equals both nullptr and "", while a non-empty one differs from nullptr. A
    // mere prefix such as "ab" does not equal "abc".
    EXPECT_TRUE(OA_String{} == nullptr);
    EXPECT_TRUE(OA_String{} == "");
    EXPECT_FALSE(OA_STR("ab") == "abc");
    EXPECT_TRUE(OA_STR("abc") == "abc");
    EXPECT_FALSE(OA_STR("abc") == nullptr);
    EXPECT_TRUE(memory_is_equal(0, "a", "b"));
    EXPECT_FALSE(memory_is_equal(5, "abcde", "abcdf"));

    OA_MemoryArena arena = {};
    // The copy's size leaves out the terminator, which sits just behind the text at data[7].
    OA_String copy = allocate_string_(&arena, OA_STR("persist"));
    EXPECT_EQ(copy.size, 7u);
    EXPECT_EQ(copy.data[7], 0);
    EXPECT_TRUE(copy == "persist");
    free_arena(&arena);

    EXPECT_EQ(string_from_cstring(nullptr).size, 0u);
    OA_Buffer buffer = {5, (u8*)"12345"};
    EXPECT_EQ(string_from_buffer(buffer).size, 5u);
}
