// The embedded interface font: what the build made reads through the
// program's own loader, its layout and glyphs hold their promises, and its
// numbers agree with FreeType's on the source font.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app.h"
#include "linux_font_data.h"
#include "orvik_font.h"
#include "test_support.h"

namespace
{
// Shared by the suite: the blob is read once, and if that failed SetUp stops each test with the
// loader's reason instead of letting it use an empty atlas.
struct InterfaceFontTest : ::testing::Test
{
    static PackedFontAtlas atlas;
    static OA_String reason;
    static u8* atlasPixels;

    static void SetUpTestSuite()
    {
        reason = packed_font_read_blob(&atlas, OA_Buffer{gInterfaceFontBlobSize, (u8*)gInterfaceFontBlob});
        // An empty reason stands for success; otherwise atlasPixels stays null.
        atlas.loaded = reason.size == 0;
        if (atlas.loaded) atlasPixels = atlas.pixels;
    }
    static void TearDownTestSuite() { packed_font_free(&atlas); }
    void SetUp() override { ASSERT_EQ(reason.size, 0u) << std::string((char*)reason.data, reason.size); }

    // The header lies directly before the pixels, so it is found by stepping back from them.
    // Copying it out avoids any demand on its alignment.
    static OaffHeader header()
    {
        OaffHeader h;
        memcpy(&h, atlasPixels - sizeof(OaffHeader), sizeof(h));
        return h;
    }
    // An unmapped code point yields glyph 0. The map isn't range-checked here, so the code point
    // must be below codePointCount.
    static PackedGlyph& glyph_of(u32 codePoint) { return atlas.glyphs[atlas.map[codePoint]]; }
    // Rows of 2048 one-byte pixels: (3, 2) is at 2 * 2048 + 3 = 4099.
    static u8 pixel(u32 x, u32 y) { return atlasPixels[(u64)y * 2048 + x]; }
};
PackedFontAtlas InterfaceFontTest::atlas = {};
OA_String InterfaceFontTest::reason = {};
u8* InterfaceFontTest::atlasPixels = nullptr;

struct Rect
{
    u32 x, y, w, h;
};
// Turns texture fractions back into pixels; a u0 of 0.25 gives x = 512. Rounding absorbs the float
// error of the division.
Rect atlas_rect(const PackedGlyph& g)
{
    return Rect{(u32)lroundf(g.u0 * 2048), (u32)lroundf(g.v0 * 2048), (u32)lroundf((g.u1 - g.u0) * 2048),
                (u32)lroundf((g.v1 - g.v0) * 2048)};
}

// Kinds 0 and 5 are left out: they have no glyph, which the icon test checks.
const u32 kIconKinds[] = {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
} // namespace

TEST_F(InterfaceFontTest, HeaderWordsFollowTheLayout)
{
    OaffHeader h = header();
    u64 n = atlas.glyphCount;
    // The kerning as pairs: a count and eight bytes a pair.
    u64 pairs = atlas.kerningPairCount;
    // One byte a pixel, two a code point, 52 a glyph. With 1000 glyphs and 2000 pairs the sum is
    // 4393420.
    EXPECT_EQ(h.totalSize, 44 + 2048ull * 2048 + 2ull * 65534 + 52 * n + 4 + 8 * pairs);
    EXPECT_GT(pairs, 1000u);
    EXPECT_LT(pairs, 10000u);
    for (u64 i = 0; i < pairs; ++i) EXPECT_NE(atlas.kerningAmount[i], 0) << i;
    EXPECT_EQ(memcmp(h.magic, "oaff", 4), 0);
    EXPECT_EQ(h.atlasSide, 2048u);
    u32 bits;
    // Compared as bits to be exact: 0x39800000 is 2 to the power -12, or 1/4096.
    memcpy(&bits, &h.unitScale, 4);
    EXPECT_EQ(bits, 0x39800000u);
    EXPECT_EQ(h.codePointCount, 65534u);
    EXPECT_EQ(h.ascent, 3968);
    EXPECT_EQ(h.descent, -1024);
    EXPECT_EQ(h.lineHeight, 4928);
    // The set also holds index 0, shared by the unmapped code points, so the header's count
    // includes it.
    std::set<u16> distinct(atlas.map, atlas.map + atlas.codePointCount);
    EXPECT_EQ(h.reserved, distinct.size());
    EXPECT_GT(n, 900u);
    EXPECT_LT(n, 1400u);

    PackedFont f = {};
    // 4928 / 4096 * 13 is 15.64 and * 19.5 is 23.46; the expected 16 and 24 are these rounded up.
    packed_font_set_size(&f, &atlas, 13.0f);
    EXPECT_EQ(f.lineHeight, 16.0f);
    packed_font_set_size(&f, &atlas, 19.5f);
    EXPECT_EQ(f.lineHeight, 24.0f);
}

TEST_F(InterfaceFontTest, UnmappedCharactersFallBackToAQuestionMark)
{
    PackedGlyph zero = {};
    EXPECT_EQ(memcmp(&atlas.glyphs[0], &zero, sizeof(zero)), 0);
    // With 65534 entries, 0xFFFD is the last index of the map.
    EXPECT_EQ(atlas.map[0xFFFD], 0);
    EXPECT_EQ(atlas.fallbackCodePoint, (u32)'?');
    EXPECT_GT(glyph_of('?').advance, 0);
    u32 own;
    EXPECT_EQ(packed_font_lookup(&atlas, 0x4E2D, &own), &glyph_of('?')); // a CJK character
    EXPECT_EQ(packed_font_lookup(&atlas, 0x0301, &own), &glyph_of('?')); // a combining mark: no advance
    for (u32 cp : {0x20u, 0x41u, 0x7Eu, 0xE9u, 0x24Fu, 0x3A9u, 0x416u, 0x44Fu}) EXPECT_NE(atlas.map[cp], 0) << cp;
}

TEST_F(InterfaceFontTest, GlyphRectanglesAreInsideTheAtlasAndApart)
{
    std::vector<Rect> rects;
    // Glyph 0 is the all-zero record for unmapped characters and has no rectangle.
    for (u32 i = 1; i < atlas.glyphCount; ++i)
    {
        PackedGlyph& g = atlas.glyphs[i];
        EXPECT_GE(g.x1, g.x0) << i;
        EXPECT_GE(g.y1, g.y0) << i;
        EXPECT_GE(g.u0, 0.0f);
        EXPECT_GE(g.v0, 0.0f);
        EXPECT_LE(g.u1, 1.0f);
        EXPECT_LE(g.v1, 1.0f);
        Rect r = atlas_rect(g);
        // The quad is the glyph's atlas rectangle, pixel for pixel.
        EXPECT_FLOAT_EQ(g.x1 - g.x0, (f32)r.w) << i;
        EXPECT_FLOAT_EQ(g.y1 - g.y0, (f32)r.h) << i;
        // atlas_rect rounds, so equality with the unrounded value shows that the rectangle starts
        // on a whole pixel.
        EXPECT_FLOAT_EQ(g.u0 * 2048, (f32)r.x) << i;
        // Empty rectangles cover no pixel, yet one lying within another glyph's area would fail
        // the test below.
        if (r.w && r.h) rects.push_back(r);
    }
    for (size_t a = 0; a < rects.size(); ++a)
        for (size_t b = a + 1; b < rects.size(); ++b)
        {
            const Rect& p = rects[a];
            const Rect& q = rects[b];
            // Two rectangles are apart if one ends at or before the other's start on either axis.
            // Touching is allowed: x 0 with width 10 beside x 10.
            bool apart = p.x + p.w <= q.x || q.x + q.w <= p.x || p.y + p.h <= q.y || q.y + q.h <= p.y;
            ASSERT_TRUE(apart) << a << " " << b;
        }
}

TEST_F(InterfaceFontTest, IconsHaveTheirCellsAndQuads)
{
    for (u32 kind : {0u, 5u}) EXPECT_EQ(atlas.map[0xE000 + kind], 0) << kind;
    for (u32 kind : kIconKinds)
    {
        ASSERT_NE(atlas.map[0xE000 + kind], 0) << kind;
        PackedGlyph& g = glyph_of(0xE000 + kind);
        EXPECT_EQ(g.x0, 0.0f);
        EXPECT_EQ(g.y0, 50.6f);
        EXPECT_EQ(g.x1, 64.0f);
        EXPECT_EQ(g.y1, 114.6f);
        // Metrics are in 1/64 pixel: 4096 is the 64-pixel cell, 512 its 8-pixel margin and 3072
        // the 48-pixel art. The top, 50.6 - 8 = 42.6 pixels, becomes 2726.
        EXPECT_EQ(g.advance, 4096);
        EXPECT_EQ(g.leftSideBearing, 512);
        EXPECT_EQ(g.boxTop, 2726);
        EXPECT_EQ(g.boxWidth, 3072);
        EXPECT_EQ(g.boxHeight, 3072);
        Rect r = atlas_rect(g);
        EXPECT_EQ(r.w, 64u);
        EXPECT_EQ(r.h, 64u);
        // The art stays inside 48 x 48: the 8-pixel margin of the cell is outside it.
        u32 inside = 0;
        for (u32 y = 0; y < 64; ++y)
            for (u32 x = 0; x < 64; ++x)
            {
                u8 v = pixel(r.x + x, r.y + y);
                bool margin = x < 8 || y < 8 || x >= 56 || y >= 56;
                if (margin)
                {
                    ASSERT_LT(v, 128) << "icon " << kind << " at " << x << "," << y;
                }
                inside += v > 128;
            }
        // Catches a blank icon: at least 201 of the 48 * 48 = 2304 art pixels must lie inside the
        // outline.
        EXPECT_GT(inside, 200u) << kind;
    }
}

TEST_F(InterfaceFontTest, DistancesRiseInsideTheOutline)
{
    Rect r = atlas_rect(glyph_of('l'));
    // The middle falls on the letter's stem, the corners in the margin around it; 128 marks the
    // outline itself.
    EXPECT_GT(pixel(r.x + r.w / 2, r.y + r.h / 2), 128);
    EXPECT_LT(pixel(r.x, r.y), 128);
    EXPECT_LT(pixel(r.x + r.w - 1, r.y + r.h - 1), 128);
}

// The source font at 64 pixels per em, unhinted, as FreeType reads it.
TEST_F(InterfaceFontTest, MetricsAgreeWithFreeType)
{
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    ASSERT_EQ(FT_New_Face(library, ZR5_FONT_TEXT, 0, &face), 0);
    // At 64 pixels per em, FreeType's 1/64-pixel unit is 1/4096 em, the atlas's own unit, so the
    // numbers compare without conversion.
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 64), 0);
    auto kern = [&](u32 a, u32 b) {
        FT_Vector v = {};
        FT_Get_Kerning(face, FT_Get_Char_Index(face, a), FT_Get_Char_Index(face, b), FT_KERNING_UNFITTED, &v);
        return (s32)v.x;
    };
    // The packed kerning is looked up by glyph index, so the characters go through the map first.
    auto packed_kern = [&](u32 a, u32 b) { return packed_font_kerning(&atlas, atlas.map[a], atlas.map[b]); };
    EXPECT_EQ(packed_kern('A', 'V'), kern('A', 'V'));
    EXPECT_EQ(packed_kern('T', 'o'), kern('T', 'o'));
    EXPECT_LT(packed_kern('A', 'V'), 0);
    EXPECT_LT(packed_kern('T', 'o'), 0);
    // Stored amounts are never 0, so a 0 here means that the pair is absent.
    EXPECT_EQ(packed_kern('o', 'o'), 0);
    EXPECT_EQ(packed_kern('o', 'o'), kern('o', 'o'));

    ASSERT_EQ(FT_Load_Char(face, 'A', FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
    const FT_Glyph_Metrics& m = face->glyph->metrics;
    PackedGlyph& a = glyph_of('A');
    EXPECT_EQ(a.advance, m.horiAdvance);
    EXPECT_EQ(a.leftSideBearing, m.horiBearingX);
    EXPECT_EQ(a.boxTop, m.horiBearingY);
    EXPECT_EQ(a.boxWidth, m.width);
    EXPECT_EQ(a.boxHeight, m.height);
    // The quad: the outline rounded out to whole pixels, 8 more on each side.
    FT_BBox box;
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
    // The box is in 1/64 pixel. An xMin of 70 is 1.09 pixels, which floors to 1 and makes x0 -7.
    f32 left = floorf(box.xMin / 64.0f), right = ceilf(box.xMax / 64.0f);
    f32 bottom = floorf(box.yMin / 64.0f), top = ceilf(box.yMax / 64.0f);
    EXPECT_EQ(a.x0, left - 8);
    EXPECT_EQ(a.x1 - a.x0, right - left + 16);
    EXPECT_EQ(a.y0, top + 8);
    EXPECT_EQ(a.y1 - a.y0, top - bottom + 16);
    // The face goes first, because closing the library destroys the faces it still owns.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

TEST_F(InterfaceFontTest, TheToolMakesTheSameBytesAgain)
{
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char dir[] = "/tmp/zr5_font_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string gz = std::string(dir) + "/font.oaff.gz", cpp = std::string(dir) + "/font.cpp";
    std::string command = std::string(ZR5_MAKE_FONT) + " " + ZR5_FONT_TEXT + " " + ZR5_FONT_ICONS + " " + gz + " " +
                          cpp + " >/dev/null";
    ASSERT_EQ(system(command.c_str()), 0);
    std::ifstream file(gz, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<u8> again((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Removed before the comparisons, so that a mismatch leaves no directory behind.
    EXPECT_EQ(system((std::string("rm -rf ") + dir).c_str()), 0);
    // A size mismatch stops here, before memcmp could read past the shorter data.
    ASSERT_EQ(again.size(), gInterfaceFontBlobSize);
    EXPECT_EQ(memcmp(again.data(), gInterfaceFontBlob, again.size()), 0);
}
