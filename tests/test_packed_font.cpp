// The packed font: reading oaff files (and refusing broken ones), sizes,
// the glyph lookup with its fallbacks, text layout and measuring, quads.
#include <float.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "app.h"
#include "inflate_fixtures.h"
#include "orvik_strings.h"
#include "log_capture.h"
#include "oaff_builder.h"
#include "orvik_font.h"

namespace
{
u32 gWarningBoxes;
std::string gWarningText;
// Stands in for the platform's message box (SetUp installs it as gPlatform.errorMessagef). Both
// globals outlive a test, so a test that counts boxes must first set the counter to zero.
void count_warning_box(PlatformErrorType type, char* format, ...)
{
    if (type != PlatformErrorType_Warning) return;
    ++gWarningBoxes;
    va_list args;
    va_start(args, format);
    u8 text[256];
    // Formatted into a local buffer of 256 bytes and read up to its zero byte; gWarningText keeps
    // the latest warning, not a list of them.
    gWarningText = std::string((char*)stringf_arg_list(sizeof(text), text, format, args).data);
    va_end(args);
}

// A file in a malloc'd block of exactly its size, so ASan sees any read past it.
struct ExactBuffer
{
    u8* data = nullptr;
    u64 size = 0;
    // `offset` moves the bytes away from malloc's alignment: with 1 the file starts at an odd
    // address. The constructor copies the bytes, so the vector may change or go afterwards.
    explicit ExactBuffer(const std::vector<u8>& bytes, u64 offset = 0)
    {
        size = bytes.size();
        base = (u8*)malloc(size + offset + 1);
        data = base + offset;
        memcpy(data, bytes.data(), size);
    }
    // Frees `base`, not `data`, which lies `offset` bytes into the block.
    ~ExactBuffer() { free(base); }
    // A view into the block, valid as long as this object lives.
    OA_Buffer buffer() const { return OA_Buffer{size, data}; }

private:
    u8* base = nullptr;
};

// Gives each test the small test font, read into `atlas` and viewed by `font` at 13 pixels. `font`
// points to `atlas` and holds values worked out from its header, so a test that loads a file with
// another header has to set the size again.
struct PackedFontTest : ::testing::Test
{
    OA_Logger* logger = nullptr;
    TestFont testFont;
    std::vector<u8> file;
    // The file `atlas` was read from. It has to outlive the use of atlas.pixels, which points into
    // this block rather than to a copy.
    ExactBuffer* exact = nullptr;
    PackedFontAtlas atlas = {};
    PackedFont font = {};

    // The order matters: the message hook is in place before anything can warn, and the size comes
    // last because its values are worked out from the header that load has read.
    void SetUp() override
    {
        logger = log_capture_start();
        ASSERT_NE(logger, nullptr);
        gPlatform.errorMessagef = count_warning_box;
        load(testFont.builder);
        packed_font_set_size(&font, &atlas, 13.0f);
    }
    void TearDown() override
    {
        delete exact;
        packed_font_free(&atlas);
        log_capture_end(logger);
        gPlatform.errorMessagef = nullptr;
    }

    // Swaps in another file, for SetUp and for tests that alter the builder. The texture index is
    // set before the read, as the read combines it with the RenderTexture_Text bit; `loaded` is
    // set by hand after it, as no texture is uploaded here.
    void load(const OaffBuilder& builder)
    {
        file = builder.build();
        delete exact;
        exact = new ExactBuffer(file);
        atlas = {};
        atlas.fontTexture.index = 7;
        ASSERT_EQ(packed_font_read(&atlas, exact->buffer()).size, 0u);
        atlas.loaded = 1;
    }

    // Pixels per font unit, 13 / 4096 at the fixture's size; the expected values below are sums in
    // font units multiplied by it.
    f32 s() const { return font.scale; }
    PackedGlyph& glyph(u32 index) { return atlas.glyphs[index]; }

    // No render group and a 1 for the operation make text_op lay the text out and return its
    // bounds without drawing; the drawing tests pass a group and a 0.
    OA_Rectangle2 measure(const char* text, v3 p = {0, 0, 0})
    {
        return text_op(nullptr, &font, p, string_from_cstring(text), 1, v4{1, 1, 1, 1}, v2{1, 0}, v2{0, 1});
    }
};
} // namespace

// [SECTION] Reading
TEST_F(PackedFontTest, AGoodFileFillsTheAtlas)
{
    EXPECT_EQ(atlas.unitScale, 1.0f / 4096.0f);
    EXPECT_EQ(atlas.codePointCount, 256u);
    EXPECT_EQ(atlas.glyphCount, 8u);
    EXPECT_EQ(atlas.ascent, 3968);
    EXPECT_EQ(atlas.descent, -1024);
    EXPECT_EQ(atlas.lineHeight, 4928);
    EXPECT_EQ(atlas.fallbackCodePoint, (u32)'?');
    EXPECT_EQ(atlas.fontTexture.index, RenderTexture_Text | 7u);
    EXPECT_EQ(atlas.fontTexture.width, 8);
    EXPECT_EQ(atlas.fontTexture.height, 8);
    // The file's layout, in bytes: a header of 44, the 8 x 8 atlas at one byte a pixel (64), 256
    // map entries of two bytes (512), then 8 glyphs of 52, and the kerning after them. The pixels
    // are compared by address because they stay in the file, the map and the glyphs by content
    // because they are copied.
    EXPECT_EQ(atlas.pixels, exact->data + 44);
    EXPECT_EQ(memcmp(atlas.map, exact->data + 44 + 64, 512), 0);
    EXPECT_EQ(memcmp(atlas.glyphs, exact->data + 44 + 64 + 512, 52 * 8), 0);
    EXPECT_EQ(atlas.map['A'], testFont.a);
    EXPECT_EQ(atlas.kerningPairCount, 2u);
    EXPECT_EQ(packed_font_kerning(&atlas, testFont.a, testFont.v), TestFont::KernAV);
}

// The tables are the atlas's own copies: once the file is gone (its bytes
// overwritten and freed, as the loader drops the decompressed file after the
// upload) the metrics, the map and the kerning read the same.
TEST_F(PackedFontTest, GlyphsAndKerningOutliveTheFile)
{
    // false writes the kerning as a full matrix, true as a list of pairs; both must give the same
    // lookups.
    for (bool pairs : {false, true})
    {
        OaffBuilder builder = testFont.builder;
        builder.kerningPairs = pairs;
        // Window bits of 31 are zlib's 15 plus 16, which asks for a gzip wrapper.
        std::vector<u8> bytes = zlib_compress(builder.build(), 9, Z_DEFAULT_STRATEGY, 31);
        PackedFontAtlas kept = {};
        {
            ExactBuffer blob(bytes);
            ASSERT_EQ(packed_font_read_blob(&kept, blob.buffer()).size, 0u) << pairs;
            ASSERT_NE(kept.pixels, nullptr);
            ASSERT_NE(kept.fileArena.currentBlock, nullptr);
            // The pixels follow the 44-byte header, so 44 bytes back is the start of the inflated
            // file. It is overwritten while its memory is still held, so that a table still
            // pointing into it would read 0xA5 bytes in the checks below.
            memset(kept.pixels - 44, 0xA5, builder.build().size()); // the decompressed file, scribbled over
            packed_font_drop_file(&kept);
            memset(blob.data, 0x5A, blob.size);
        }
        EXPECT_EQ(kept.pixels, nullptr);
        EXPECT_EQ(kept.fileArena.currentBlock, nullptr);
        kept.loaded = 1;
        EXPECT_EQ(kept.glyphCount, 8u);
        EXPECT_EQ(kept.map['A'], testFont.a);
        EXPECT_EQ(kept.glyphs[testFont.a].advance, 2800);
        EXPECT_EQ(kept.glyphs[testFont.j].leftSideBearing, -200);
        EXPECT_EQ(packed_font_kerning(&kept, testFont.a, testFont.v), TestFont::KernAV) << pairs;
        EXPECT_EQ(packed_font_kerning(&kept, testFont.zeroAdvance, testFont.a), TestFont::KernZeroAdvanceA) << pairs;
        PackedFont f = {};
        packed_font_set_size(&f, &kept, 13.0f);
        // The kept atlas must measure like the fixture's, whose file is still there: same font,
        // same 13 pixels, so the right edges are equal exactly and not just nearly.
        OA_Rectangle2 av = text_op(nullptr, &f, v3{0, 0, 0}, OA_STR("AV"), 1, v4{1, 1, 1, 1}, v2{1, 0}, v2{0, 1});
        EXPECT_EQ(av.max.x, measure("AV").max.x) << pairs;
        packed_font_free(&kept);
        EXPECT_EQ(kept.arena.currentBlock, nullptr);
    }
}

// Kerning lookups in both forms of the section: every pair given is found
// (a glyph with many partners goes through the halving), any other pair and
// any index outside the table is 0.
TEST_F(PackedFontTest, KerningPairsAreFoundAndAbsentPairsAreZero)
{
    OaffBuilder builder;
    // '?' has to be mapped or the file is refused: it is the fallback for what has no glyph.
    builder.map['?'] = builder.add_glyph('?', test_glyph(0, 100, 100, 100, 100));
    for (u32 i = 0; i < 40; ++i) builder.add_glyph(0x100 + i, test_glyph(0, 100, 100, 100, 100));
    // Taken after the last glyph is added: n - 1 is the last valid index and n the first one
    // outside the table.
    const u32 n = (u32)builder.glyphs.size();
    // The map sorts its keys by previous glyph, then current one, so the loop that feeds the
    // builder hands over the pairs in rising order. The pair form needs that: a list out of order
    // is refused.
    std::map<std::pair<u32, u32>, s32> expected;
    // Glyph 5 kerns with every third glyph (13 partners), 7 with one, 40 with the first and the last.
    for (u32 current = 1; current < n; current += 3) expected[{5, current}] = -(s32)(10 + current);
    // A glyph with a single partner, then the two ends of the last glyph's row, where a search
    // that is off by one would miss or run out of the table.
    expected[{7, 2}] = 55;
    expected[{n - 1, 0}] = -1;
    expected[{n - 1, n - 1}] = 9;
    for (auto& e : expected) builder.kern(e.first.first, e.first.second, e.second);
    for (bool pairs : {false, true})
    {
        builder.kerningPairs = pairs;
        std::vector<u8> bytes = builder.build();
        PackedFontAtlas k = {};
        ASSERT_EQ(packed_font_read(&k, OA_Buffer{bytes.size(), bytes.data()}).size, 0u) << pairs;
        EXPECT_EQ(k.kerningPairCount, (u32)expected.size()) << pairs;
        // All n x n pairs are asked for, so a search that stops at a neighbour shows as well.
        // Glyph 5's values differ by partner: 4 gives -14, 7 gives -17, and 5 or 6 must give 0.
        for (u32 previous = 0; previous < n; ++previous)
            for (u32 current = 0; current < n; ++current)
            {
                auto found = expected.find({previous, current});
                s32 want = found == expected.end() ? 0 : found->second;
                ASSERT_EQ(packed_font_kerning(&k, previous, current), want) << pairs << " " << previous << " " << current;
            }
        // The index just past the table as the previous glyph, one further out as the current
        // glyph, and the largest u32, which would wrap in 32-bit arithmetic if it were not
        // compared with the count first.
        EXPECT_EQ(packed_font_kerning(&k, n, 0), 0);
        EXPECT_EQ(packed_font_kerning(&k, 5, n + 3), 0);
        EXPECT_EQ(packed_font_kerning(&k, 0xFFFFFFFFu, 1), 0);
        packed_font_free(&k);
    }
    // A zeroed atlas has no table at all; its count of 0 puts every index outside.
    PackedFontAtlas empty = {};
    EXPECT_EQ(packed_font_kerning(&empty, 1, 2), 0);
}

TEST_F(PackedFontTest, BlobsAreInflatedOrTakenAsTheyStand)
{
    std::vector<u8> gz = zlib_compress(file, 9, Z_DEFAULT_STRATEGY, 31);
    ASSERT_FALSE(gz.empty());
    {
        ExactBuffer blob(gz);
        PackedFontAtlas fromGzip = {};
        EXPECT_EQ(packed_font_read_blob(&fromGzip, blob.buffer()).size, 0u);
        EXPECT_EQ(fromGzip.glyphCount, 8u);
        EXPECT_EQ(fromGzip.map['V'], testFont.v);
        free_arena(&fromGzip.arena);
    }
    {
        std::vector<u8> broken = gz;
        // A gzip file ends in four CRC bytes and four length bytes, so the sixth byte from the end
        // is the third of the CRC. The data itself still inflates; the checksum alone gives the
        // damage away.
        broken[broken.size() - 6] ^= 1; // the CRC no longer matches
        ExactBuffer blob(broken);
        PackedFontAtlas refused = {};
        OA_String reason = packed_font_read_blob(&refused, blob.buffer());
        EXPECT_TRUE(reason == "file compression");
        EXPECT_EQ(refused.arena.currentBlock, nullptr);
    }
    {
        // A plain file at an odd address is read from an aligned copy.
        ExactBuffer blob(file, 1);
        PackedFontAtlas plain = {};
        EXPECT_EQ(packed_font_read_blob(&plain, blob.buffer()).size, 0u);
        // In the file the glyph table starts at 44 + 64 + 512 = 620, a multiple of 4, so it is
        // aligned when the file is. Read in place from the odd address it would not be.
        EXPECT_EQ((umm)plain.glyphs % 4, 0u);
        EXPECT_EQ(plain.glyphs[testFont.a].advance, 2800);
        free_arena(&plain.arena);
    }
}

TEST_F(PackedFontTest, BrokenFilesAreRefusedWithTheirReason)
{
    struct Case
    {
        const char* name;
        // Applied to a fresh copy of the test font's builder, so that no case sees another's
        // change.
        void (*change)(OaffBuilder&);
        u64 cut; // bytes cut off the end after building (the size word follows)
        const char* reason;
    };
    // Some cases in numbers: '?' is code point 63, so a map of 62 entries ends before it. With 255
    // entries the glyph table would start at 44 + 64 + 510 = 618, no multiple of 4. The font has 8
    // glyphs, so a pair with glyph 8 is one past the end. Cutting 4 bytes off the matrix takes its
    // last entry.
    const Case cases[] = {
        {"shorter than the header", [](OaffBuilder&) {}, 0xFFFFFFFF, "texture too small"},
        {"size word not the size", [](OaffBuilder& b) { b.totalSizeOverride = 12345; }, 0, "file invalid"},
        {"wrong magic", [](OaffBuilder& b) { b.magic[3] = 'g'; }, 0, "file invalid"},
        {"atlas side 0", [](OaffBuilder& b) { b.atlasSide = 0; }, 0, "file invalid"},
        {"no glyphs", [](OaffBuilder& b) { b.glyphs.clear(); b.kerns.clear(); }, 0, "file invalid"},
        {"kerning cut short", [](OaffBuilder&) {}, 4, "file invalid"},
        {"glyph table cut short", [](OaffBuilder& b) { b.withKerning = false; }, 0, "file invalid"},
        {"atlas larger than the file", [](OaffBuilder& b) { b.atlasSideOverride = 4096; }, 0, "file invalid"},
        {"map too short for '?'", [](OaffBuilder& b) { b.set_code_point_count(62); }, 0, "file invalid"},
        {"fallback beyond the table", [](OaffBuilder& b) { b.map['?'] = 999; }, 0, "file invalid"},
        {"odd code-point count", [](OaffBuilder& b) { b.set_code_point_count(255); }, 0, "file invalid"},
        {"odd atlas side", [](OaffBuilder& b) { b.atlasSide = 7; }, 0, "file invalid"},
        {"pairs cut short", [](OaffBuilder& b) { b.kerningPairs = true; }, 4, "file invalid"},
        {"pair count too high", [](OaffBuilder& b) { b.kerningPairs = true; b.pairCountOverride = 3; }, 0, "file invalid"},
        {"pair count too low", [](OaffBuilder& b) { b.kerningPairs = true; b.pairCountOverride = 1; }, 0, "file invalid"},
        {"pairs out of order", [](OaffBuilder& b) { b.kerningPairs = true; std::swap(b.kerns[0], b.kerns[1]); }, 0, "file invalid"},
        {"pair given twice", [](OaffBuilder& b) { b.kerningPairs = true; b.kerns[1] = b.kerns[0]; }, 0, "file invalid"},
        {"pair beyond the table", [](OaffBuilder& b) { b.kerningPairs = true; b.kern(8, 1, 5); }, 0, "file invalid"},
        {"pair count only", [](OaffBuilder& b) { b.kerningPairs = true; b.kerns.clear(); }, 4, "file invalid"},
    };
    for (const Case& c : cases)
    {
        OaffBuilder builder = testFont.builder;
        c.change(builder);
        std::vector<u8> bytes = builder.build();
        // One byte short of the 44-byte header. The size word needs no repair here, as the length
        // is refused before it with a reason of its own.
        if (c.cut == 0xFFFFFFFF) bytes.resize(43);
        else if (c.cut)
        {
            bytes.resize(bytes.size() - c.cut);
            u64 size = bytes.size();
            // The file's first eight bytes hold its total size. Made to match the shortened file,
            // they let the cut through the first check, so that the sizes of the sections must
            // find it.
            memcpy(bytes.data(), &size, 8);
        }
        ExactBuffer buffer(bytes);
        PackedFontAtlas refused = {};
        OA_String reason = packed_font_read(&refused, buffer.buffer());
        EXPECT_EQ(std::string((char*)reason.data, reason.size), c.reason) << c.name;
        // A refusal must leave nothing behind: no pointer into the file or a half-made table, and
        // no arena block for the caller to free.
        EXPECT_EQ(refused.map, nullptr) << c.name;
        EXPECT_EQ(refused.glyphs, nullptr) << c.name;
        EXPECT_EQ(refused.arena.currentBlock, nullptr) << c.name;
    }
}

TEST_F(PackedFontTest, SectionSizesAreCountedIn64Bits)
{
    // 65,536 glyphs: in 32 bits the kerning matrix (4 x 2^32 bytes) comes
    // out 0 and a file without it would look complete.
    OaffBuilder builder;
    builder.glyphs.assign(65536, test_glyph(0, 100, 100, 100, 100));
    // Glyph 1 exists, so the fallback is in order and cannot be the reason for the refusal.
    builder.map['?'] = 1;
    builder.withKerning = false;
    std::vector<u8> bytes = builder.build();
    ExactBuffer buffer(bytes);
    PackedFontAtlas refused = {};
    EXPECT_TRUE(packed_font_read(&refused, buffer.buffer()) == "file invalid");
    EXPECT_EQ(refused.glyphs, nullptr);
}

TEST_F(PackedFontTest, TheFallbackIsReplacementCharacterWhenItIsMapped)
{
    struct Case
    {
        u16 replacementGlyph;
        u32 fallback;
    };
    for (Case c : {Case{0, '?'}, Case{1, 0xFFFD}})
    {
        OaffBuilder builder = testFont.builder;
        // 65534 entries end at index 65533, which is 0xFFFD: the shortest map that reaches the
        // replacement character, and an even count as the reader demands.
        builder.set_code_point_count(65534);
        // Map entry 0 means unmapped, so the first case keeps '?' although the map is long enough.
        builder.map[0xFFFD] = c.replacementGlyph;
        load(builder);
        EXPECT_EQ(atlas.fallbackCodePoint, c.fallback);
    }
}

// [SECTION] Sizes and lookup
TEST_F(PackedFontTest, SizesFollowThePixelSize)
{
    struct Case
    {
        f32 px, lineHeight;
    };
    // The line height is rounded up to whole pixels: 4928 / 4096 x 16 is 19.25 and gives 20, where
    // rounding to the nearest would give 19. At 13 pixels 15.64 gives 16.
    for (Case c : {Case{13, 16}, Case{16, 20}, Case{11, 14}, Case{19.5f, 24}})
    {
        PackedFont f = {};
        packed_font_set_size(&f, &atlas, c.px);
        EXPECT_EQ(f.lineHeight, c.lineHeight) << c.px;
        EXPECT_EQ(f.atlasScale, 64.0f * f.scale) << c.px;
        EXPECT_EQ(f.data, &atlas);
    }
    EXPECT_EQ(font.scale, 0.003173828125f);
    EXPECT_EQ(font.ascent, 12.59375f);
    EXPECT_EQ(font.descent, -3.25f);
    // The gap comes from the rounded line height, not from the file's: 16 - 12.59375 - 3.25 =
    // 0.15625. The file's own numbers, 4928 - 3968 - 1024, would make it negative.
    EXPECT_EQ(font.lineGap, 0.15625f);
    EXPECT_EQ(font.atlasScale, 0.203125f);

    // The same size again recomputes nothing; a stored NaN always does.
    font.lineHeight = 99;
    // The planted 99 is no result of any size, so finding it afterwards shows that the call
    // returned early.
    packed_font_set_size(&font, &atlas, 13.0f);
    EXPECT_EQ(font.lineHeight, 99.0f);
    // NaN is unequal to everything, itself included, so the test for the same size cannot succeed
    // and the 99 is replaced.
    font.pixelSize = NAN;
    packed_font_set_size(&font, &atlas, 13.0f);
    EXPECT_EQ(font.lineHeight, 16.0f);
}

TEST_F(PackedFontTest, LookupFallsBackToQuestionMark)
{
    OaffBuilder builder = testFont.builder;
    builder.map['B'] = 999; // an index outside the table
    load(builder);
    struct Case
    {
        const char* name;
        u32 codePoint;
        // `drawn` is the glyph whose box and advance are used, `own` the index that kerning goes
        // by. They part for 'C', which draws '?' but reports 0, and for the zero-advance code
        // point, which keeps its own kerning.
        u32 drawn, own;
    };
    const Case cases[] = {
        {"mapped", 'A', testFont.a, testFont.a},
        {"beyond the map", 300, testFont.question, testFont.question},
        {"emoji", 0x1F600, testFont.question, testFont.question},
        {"index beyond the table", 'B', testFont.question, testFont.question},
        {"unmapped: glyph 0 has no advance", 'C', testFont.question, 0},
        {"zero advance keeps its own index", TestFont::ZeroAdvanceCodePoint, testFont.question, testFont.zeroAdvance},
    };
    for (const Case& c : cases)
    {
        // A value no case expects, so an index left unwritten would show.
        u32 own = 12345;
        PackedGlyph* drawn = packed_font_lookup(&atlas, c.codePoint, &own);
        EXPECT_EQ(drawn, &atlas.glyphs[c.drawn]) << c.name;
        EXPECT_EQ(own, c.own) << c.name;
    }
}

// [SECTION] Measuring
TEST_F(PackedFontTest, MeasuringAppliesKerningAndBearings)
{
    PackedGlyph& A = glyph(testFont.a);
    PackedGlyph& V = glyph(testFont.v);
    PackedGlyph& Q = glyph(testFont.question);
    PackedGlyph& j = glyph(testFont.j);
    PackedGlyph& l = glyph(testFont.l);
    const f32 k = s();
    struct Case
    {
        const char* name;
        const char* text;
        f32 minX, maxX;
    };
    // A line's first glyph is moved left by its own bearing, so the box starts at 0 and that
    // bearing is taken off the right edge. For 'j' the bearing is -200, so it moves right by 200 x
    // 13 / 4096, about 0.63 pixels. Kerning depends on the order: A before V has a pair, V before
    // A none.
    const Case cases[] = {
        {"A-V kerned", "AV", 0, (A.advance + TestFont::KernAV + V.leftSideBearing + V.boxWidth - A.leftSideBearing) * k},
        {"V-A not kerned", "VA", 0, (V.advance + A.leftSideBearing + A.boxWidth - V.leftSideBearing) * k},
        {"j at a line start moves right", "j", 0, j.boxWidth * k},
        {"j at the second line's start", "l\nj", 0, OA_MAX(l.boxWidth, j.boxWidth) * k},
        {"zero advance: '?' drawn, own kerning", "\xC2\xB7" "A",
         0, (Q.advance + TestFont::KernZeroAdvanceA + A.leftSideBearing + A.boxWidth - Q.leftSideBearing) * k},
        {"emoji: '?' drawn and advanced by", "\xF0\x9F\x98\x80" "A",
         0, (Q.advance + A.leftSideBearing + A.boxWidth - Q.leftSideBearing) * k},
    };
    for (const Case& c : cases)
    {
        OA_Rectangle2 r = measure(c.text);
        EXPECT_NEAR(r.min.x, c.minX, 1e-4) << c.name;
        EXPECT_NEAR(r.max.x, c.maxX, 1e-4) << c.name;
    }
}

TEST_F(PackedFontTest, MeasuringEdgeCases)
{
    // An empty text gives a box of zeros.
    OA_Rectangle2 empty = measure("");
    EXPECT_EQ(empty.min.x, 0.0f);
    EXPECT_EQ(empty.min.y, 0.0f);
    EXPECT_EQ(empty.max.x, 0.0f);
    EXPECT_EQ(empty.max.y, 0.0f);

    // Newlines alone move the pen but add no glyph, so the box keeps its inverted starting values.
    // A caller that works out max - min from them gets no usable size.
    OA_Rectangle2 newlines = measure("\n\n");
    EXPECT_EQ(newlines.min.x, FLT_MAX);
    EXPECT_EQ(newlines.min.y, FLT_MAX);
    EXPECT_EQ(newlines.max.x, -FLT_MAX);
    EXPECT_EQ(newlines.max.y, -FLT_MAX);

    // Upright text at y 10.7: 10.7 + 12.671875 is floored to the baseline 23.
    PackedGlyph& l = glyph(testFont.l);
    OA_Rectangle2 r = measure("l", v3{0, 10.7f, 0});
    EXPECT_NEAR(r.min.y, 23.0f - l.boxTop * s(), 1e-4);
    EXPECT_NEAR(r.max.y, 23.0f - l.boxTop * s() + l.boxHeight * s(), 1e-4);

    // A second line lies one line height further down.
    OA_Rectangle2 two = measure("l\nl", v3{0, 10.7f, 0});
    EXPECT_NEAR(two.max.y - r.max.y, font.lineHeight, 1e-4);
}

// [SECTION] Kept measurements
namespace
{
// Stricter than comparing the numbers: 0 and -0 count as different, and a NaN equals the same NaN.
bool same_bits(OA_Rectangle2 a, OA_Rectangle2 b) { return memcmp(&a, &b, sizeof(a)) == 0; }

// A measurement made with nothing kept, the atlas's measurements left as
// they are.
OA_Rectangle2 fresh_measure(PackedFont* font, v3 p, OA_String text, v2 xAxis, v2 yAxis)
{
    // With the pointer null text_op has nowhere to look a text up or to keep it. Putting it back
    // leaves the slots untouched, so the comparison does not disturb what it tests.
    PackedFontMeasureCache* kept = font->data->measures;
    font->data->measures = nullptr;
    OA_Rectangle2 r = text_op(nullptr, font, p, text, 1, v4{1, 1, 1, 1}, xAxis, yAxis);
    font->data->measures = kept;
    return r;
}
} // namespace

// Measuring again gives, bit for bit, what measuring afresh gives: for texts
// of every length around the word and kept sizes, positions, both axes, more
// sizes than views are kept and more texts than slots, measured in turns.
TEST_F(PackedFontTest, KeptMeasurementsAreTheFreshOnes)
{
    // Without this the test would pass for nothing, comparing one fresh measurement with another.
    ASSERT_NE(atlas.measures, nullptr);
    std::vector<std::string> texts = {"AV", "VA", "l\nj", "j", "\xC2\xB7" "A", "\xF0\x9F\x98\x80" "A", "\n", "A V",
                                      "AAAAAAAV", "AAAAAAAAV", std::string(31, 'l'), std::string(32, 'A'),
                                      std::string(33, 'V'), std::string(41, 'j'), "A\nV\nl"};
    for (u32 i = 1; i <= 9; ++i) texts.push_back(std::string(i, 'A') + std::string(i % 3, 'V'));
    // Texts alike but for their last byte, at every length kept.
    for (u32 n = 1; n <= PACKED_FONT_MEASURE_TEXT; ++n)
        for (char last : {'V', 'l'}) texts.push_back(std::string(n - 1, 'A') + last);
    // 10.7 has its baseline rounded down, the third place has a negative fraction and a depth, and
    // -0.0 equals 0 in a comparison while its bits differ.
    const v3 places[] = {{0, 0, 0}, {0, 10.7f, 0}, {3.3f, -2.5f, 5}, {-0.0f, 0, 0}};
    // Upright and turned a quarter: the first rounds the pen's y, the second its x, so the same
    // text at the same place has two results to keep apart.
    const v2 axes[][2] = {{{1, 0}, {0, 1}}, {{0, -1}, {1, 0}}};
    // Ten sizes: two more than the views kept, so views are given up and
    // taken again under new ids.
    PackedFont sizes[10] = {};
    for (u32 i = 0; i < 10; ++i) packed_font_set_size(&sizes[i], &atlas, 9.0f + (f32)i * 1.5f);
    // The first round fills the slots; the later ones meet entries that were kept as well as ones
    // given up for other sizes in between.
    for (int round = 0; round < 3; ++round)
        for (PackedFont& f : sizes)
            for (const std::string& t : texts)
                for (v3 p : places)
                    for (const auto& a : axes)
                    {
                        OA_String text = {(u32)t.size(), (u8*)t.data()};
                        OA_Rectangle2 kept = text_op(nullptr, &f, p, text, 1, v4{1, 1, 1, 1}, a[0], a[1]);
                        // The fresh measurement comes second and bypasses the slots, so it cannot
                        // help the kept one to the right answer.
                        ASSERT_TRUE(same_bits(kept, fresh_measure(&f, p, text, a[0], a[1])))
                            << "round " << round << " size " << f.pixelSize << " '" << t << "' at " << p.x << ", " << p.y;
                    }
    // Three times the slots, in two passes: sets overflow and slots are reused.
    for (int pass = 0; pass < 2; ++pass)
        for (u32 i = 0; i < 3 * PACKED_FONT_MEASURE_SLOTS; ++i)
        {
            char buffer[24];
            snprintf(buffer, sizeof(buffer), "Label %u", i);
            OA_String text = string_from_cstring(buffer);
            OA_Rectangle2 kept = text_op(nullptr, &font, v3{0, 0, 0}, text, 1, v4{1, 1, 1, 1}, v2{1, 0}, v2{0, 1});
            ASSERT_TRUE(same_bits(kept, fresh_measure(&font, v3{0, 0, 0}, text, v2{1, 0}, v2{0, 1}))) << buffer;
        }
    // A font view changed in place is another view.
    OA_Rectangle2 before = measure("AV");
    // Written straight into the view, without packed_font_set_size. "AV" was just measured at this
    // size, so a lookup that ignored the extra advance would return the old box; V must now lie 2
    // pixels further right.
    font.extraAdvance = 2.0f;
    EXPECT_TRUE(same_bits(measure("AV"), fresh_measure(&font, v3{0, 0, 0}, OA_STR("AV"), v2{1, 0}, v2{0, 1})));
    EXPECT_NE(measure("AV").max.x, before.max.x);
}

// A file read into the atlas again brings its own measurements: the texts
// measured with the old tables measure with the new ones, through the same
// font view (the header, and so every size-derived value, unchanged).
TEST_F(PackedFontTest, ReadingAFileAgainDropsTheKeptMeasurements)
{
    OA_Rectangle2 av = measure("AV"), vertical = text_op(nullptr, &font, v3{0, 0, 0}, OA_STR("AV"), 1,
                                                         v4{1, 1, 1, 1}, v2{0, -1}, v2{1, 0});
    // A copy taken before the new file is read, to prove below that the view did not change and
    // that the new results come from the atlas alone.
    PackedFont view = font;
    OaffBuilder wider = testFont.builder;
    // The wider V and the missing kerning both move the right edge of "AV", by 1000 - KernAV font
    // units, while the header stays as it was.
    wider.glyphs[testFont.v].boxWidth += 1000;
    wider.kerns.clear();
    std::vector<u8> bytes = wider.build();
    ExactBuffer other(bytes);
    ASSERT_EQ(packed_font_read(&atlas, other.buffer()).size, 0u);
    packed_font_set_size(&font, &atlas, 13.0f);
    ASSERT_EQ(memcmp(&view, &font, sizeof(font)), 0);
    OA_Rectangle2 now = measure("AV");
    EXPECT_TRUE(same_bits(now, fresh_measure(&font, v3{0, 0, 0}, OA_STR("AV"), v2{1, 0}, v2{0, 1})));
    EXPECT_NEAR(now.max.x - av.max.x, (1000 - TestFont::KernAV) * s(), 1e-3);
    OA_Rectangle2 turned = text_op(nullptr, &font, v3{0, 0, 0}, OA_STR("AV"), 1, v4{1, 1, 1, 1}, v2{0, -1}, v2{1, 0});
    EXPECT_FALSE(same_bits(turned, vertical));
    // Freed, nothing is kept; read once more, measuring keeps again.
    packed_font_free(&atlas);
    EXPECT_EQ(atlas.measures, nullptr);
    ASSERT_EQ(packed_font_read(&atlas, exact->buffer()).size, 0u);
    // `font` still works after the atlas was freed and read again, since it points to the atlas
    // struct and not to the tables that were replaced.
    EXPECT_TRUE(same_bits(measure("AV"), av));
}

// [SECTION] Drawing
TEST_F(PackedFontTest, DrawingPushesOneQuadAGlyph)
{
    TestCommands t(720, 320);
    RenderGroup group = begin_render_group(&t.commands);
    OA_Rectangle2 r = text_op(&group, &font, v3{100, 10.7f, 5}, OA_STR("AV"), 0, v4{1, 1, 1, 1}, v2{1, 0}, v2{0, 1});
    // Bounds are gathered when measuring only; a drawing call returns the inverted starting box.
    EXPECT_EQ(r.min.x, FLT_MAX);
    EXPECT_EQ(r.max.x, -FLT_MAX);
    ASSERT_EQ(t.batches().size(), 1u);
    RenderEntryBatch batch = t.batches()[0];
    // Four vertices and six indices a glyph, and both glyphs share a batch as they have the same
    // texture and scale.
    EXPECT_EQ(batch.vertexCount, 8u);
    EXPECT_EQ(batch.indexCount, 12u);
    EXPECT_EQ(batch.fontScale, font.atlasScale);
    EXPECT_EQ(batch.textures->index, RenderTexture_Text | 7u);

    PackedGlyph& A = glyph(testFont.a);
    // The pen after the first glyph's bearing is taken off. Its y is 23, the whole-pixel baseline
    // of 10.7 + 12.671875. y0 counts upwards from the baseline, hence the minus, while y1 - y0 is
    // the quad's height downwards.
    f32 penX = 100 - A.leftSideBearing * s();
    f32 as = font.atlasScale;
    Vertex* v = t.commands.vertices;
    EXPECT_NEAR(v[0].p.x, penX + A.x0 * as, 1e-4);
    EXPECT_NEAR(v[0].p.y, 23 - A.y0 * as, 1e-4);
    EXPECT_NEAR(v[2].p.x, penX + A.x1 * as, 1e-4);
    EXPECT_NEAR(v[2].p.y, 23 - A.y0 * as + (A.y1 - A.y0) * as, 1e-4);
    EXPECT_EQ(v[0].p.z, 5.0f);
    EXPECT_EQ(v[0].uv.x, A.u0);
    EXPECT_EQ(v[1].uv.x, A.u1);
    EXPECT_EQ(v[2].uv.y, A.v1);
    EXPECT_EQ(v[3].uv.y, A.v1);
    EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);
    // Each group of three indices is a triangle; a positive area for all four means that they are
    // wound the same way.
    for (u32 i = 0; i < 12; i += 3)
    {
        const u16* idx = t.commands.indices + i;
        EXPECT_GT(triangle_area2(v[idx[0]].p, v[idx[1]].p, v[idx[2]].p), 0.0f);
    }
}

TEST_F(PackedFontTest, TwoSizesGiveTwoBatches)
{
    TestCommands t(720, 320);
    RenderGroup group = begin_render_group(&t.commands);
    PackedFont large = {};
    packed_font_set_size(&large, &atlas, 16.0f);
    text_op(&group, &font, v3{0, 0, 0}, OA_STR("AV"), 0, v4{1, 1, 1, 1}, v2{1, 0}, v2{0, 1});
    text_op(&group, &large, v3{0, 0, 0}, OA_STR("AV"), 0, v4{1, 1, 1, 1}, v2{1, 0}, v2{0, 1});
    text_op(&group, &large, v3{0, 0, 0}, OA_STR("l"), 0, v4{1, 1, 1, 1}, v2{1, 0}, v2{0, 1});
    ASSERT_EQ(t.batches().size(), 2u);
    EXPECT_EQ(t.batches()[0].fontScale, font.atlasScale);
    EXPECT_EQ(t.batches()[1].fontScale, large.atlasScale);
    // The third text has the second one's size and joins its batch: three glyphs, 12 vertices.
    EXPECT_EQ(t.batches()[1].vertexCount, 12u);
}

TEST_F(PackedFontTest, WithoutAFontTextDrawsAndMeasuresNothing)
{
    PackedFontAtlas none = {};
    PackedFont empty = {};
    packed_font_set_size(&empty, &none, 13.0f);
    EXPECT_EQ(empty.lineHeight, 0.0f);
    u32 own = 99;
    // Without a font there is no '?' to fall back on, so the result is null and callers have to
    // allow for it.
    EXPECT_EQ(packed_font_lookup(&none, 'A', &own), nullptr);
    TestCommands t(720, 320);
    RenderGroup group = begin_render_group(&t.commands);
    OA_Rectangle2 r = text_op(&group, &empty, v3{0, 0, 0}, OA_STR("AV"), 1, v4{1, 1, 1, 1}, v2{1, 0}, v2{0, 1});
    EXPECT_EQ(r.min.x, 0.0f);
    EXPECT_EQ(r.max.y, 0.0f);
    text_op(&group, &empty, v3{0, 0, 0}, OA_STR("AV"), 0, v4{1, 1, 1, 1}, v2{1, 0}, v2{0, 1});
    PackedGlyph g = {};
    push_text_char(&group, &empty, v3{0, 0, 0}, &g, v4{1, 1, 1, 1}, v2{1, 0}, v2{0, 1});
    EXPECT_EQ(t.commands.vertexCount, 0u);
}

// The glyphs of a text pushed one at a time through push_text_char, laid out
// by the same steps as text_op: the reference for text_op's own appending of
// the glyphs that surely fit the batch.
static void draw_glyph_by_glyph(RenderGroup* group, PackedFont* font, v3 p, OA_String text, v4 colour, v2 x, v2 y)
{
    PackedFontAtlas* atlas = font->data;
    // The results are compared byte for byte, so every move of the pen must be the same float sum
    // in the same order as in text_op. Merging two moves into one could change the last bit.
    auto add = [](v2 a, v2 axis, f32 amount) { return v2{a.x + axis.x * amount, a.y + axis.y * amount}; };
    v2 pen = add(v2{p.x, p.y}, y, font->ascent + font->lineGap * 0.5f);
    // The baseline is put on whole pixels for upright and quarter-turned text; slanted text keeps
    // its fraction.
    if (x.y == 0.0f && y.x == 0.0f) pen.y = floorf(pen.y);
    else if (x.x == 0.0f && y.y == 0.0f) pen.x = floorf(pen.x);
    // 0 stands for no previous glyph, at the start of a line as well, so nothing kerns with what
    // came before a newline.
    u32 previous = 0;
    bool lineStart = true;
    while (text.size)
    {
        // Takes the decoded bytes off the front of `text`, which is what ends the loop. No case
        // for a malformed byte follows, so this reference is for well-formed text.
        u32 codePoint = utf8_decode(&text);
        if (codePoint == '\n')
        {
            pen = add(pen, x, p.x - pen.x);
            pen = add(pen, y, font->lineHeight);
            previous = 0;
            lineStart = true;
            continue;
        }
        u32 g;
        PackedGlyph* glyph = packed_font_lookup(atlas, codePoint, &g);
        if (previous != 0 && previous < atlas->glyphCount && g < atlas->glyphCount)
            pen = add(pen, x, (f32)packed_font_kerning(atlas, previous, g) * font->scale);
        if (lineStart) pen = add(pen, x, -(f32)glyph->leftSideBearing * font->scale);
        push_text_char(group, font, v3{pen.x, pen.y, p.z}, glyph, colour, x, y);
        // The advance is that of the glyph drawn, but the next line remembers the character's own
        // index: a '?' drawn in place of another glyph still kerns as that glyph.
        pen = add(pen, x, (f32)glyph->advance * font->scale + font->extraAdvance);
        previous = g;
        lineStart = false;
    }
}

// Everything a frame's drawing left in its commands, the batches' texture
// pointers as offsets into the reference array.
static std::vector<u8> command_bytes(TestCommands& t, const RenderGroup& group)
{
    RenderCommands& c = t.commands;
    std::vector<u8> bytes((u8*)c.vertices, (u8*)(c.vertices + c.vertexCount));
    bytes.insert(bytes.end(), (u8*)c.indices, (u8*)(c.indices + c.indexCount));
    bytes.insert(bytes.end(), (u8*)c.textures, (u8*)(c.textures + c.textureCount));
    for (RenderEntryBatch b : t.batches())
    {
        // The two runs have arrays of their own, so the addresses differ even when the drawing is
        // the same. The offset is what can be compared; all ones stand for no textures.
        u64 offset = b.textures ? (u64)(b.textures - c.textures) : ~0ull;
        b.textures = nullptr;
        bytes.insert(bytes.end(), (u8*)&b, (u8*)(&b + 1));
        bytes.insert(bytes.end(), (u8*)&offset, (u8*)(&offset + 1));
    }
    // Where the push buffer ended, how many pushes were lost and which batch is still open: two
    // runs that drew the same but would go on differently are told apart.
    u64 counts[3] = {(u64)(c.pushBufferAt - c.pushBufferBase), group.lostPushes,
                     group.currentBatch ? (u64)((u8*)group.currentBatch - c.pushBufferBase) : ~0ull};
    bytes.insert(bytes.end(), (u8*)counts, (u8*)(counts + 3));
    return bytes;
}

TEST_F(PackedFontTest, DrawingATextPushesWhatItsGlyphsOneByOneWould)
{
    struct Case
    {
        const char* name;
        const char* text;
        v2 xAxis, yAxis;
        u32 pushBytes, vertexCapacity, indexCapacity, textureCapacity;
        u32 batchFill;   // vertices the open batch holds already (0: none open)
        u32 outsideFill; // vertices pushed behind the batch's back
        bool nanScale;
    };
    const u32 P = RENDER_PUSH_BUFFER_SIZE, V = 65536 * 2, I = 65536 * 3, T = 4096;
    // Holds a kerned pair, a line break, the zero-advance character and one beyond the 256-entry
    // map. The literal is split before 'A' because 'A' is a hex digit and would be read as part of
    // the escape.
    const char* text = "AV lj?\nVA A\xC2\xB7" "A\xE2\x82\xAC l";
    // The limits fall in the middle of the text: 4 * 6 + 3 vertices hold six quads and leave three
    // unused, 6 * 5 + 5 indices hold five. From 65526 vertices two more quads reach 65534, and a
    // third would pass what a 16-bit index can address. With 8 in the batch and 65522 outside it
    // the array holds 65530.
    const Case cases[] = {
        {"upright, room for all", text, {1, 0}, {0, 1}, P, V, I, T, 0, 0, false},
        {"turned a quarter", text, {0, 1}, {-1, 0}, P, V, I, T, 0, 0, false},
        {"slanted", text, {0.8f, 0.6f}, {-0.6f, 0.8f}, P, V, I, T, 0, 0, false},
        {"vertex array runs out", text, {1, 0}, {0, 1}, P, 4 * 6 + 3, I, T, 0, 0, false},
        {"index array runs out", text, {1, 0}, {0, 1}, P, V, 6 * 5 + 5, T, 0, 0, false},
        {"texture array runs out", text, {1, 0}, {0, 1}, P, V, I, 3, 0, 0, false},
        {"batch fills at 65534 vertices", text, {1, 0}, {0, 1}, P, V, I, T, 65526, 0, false},
        {"batch just full", text, {1, 0}, {0, 1}, P, V, I, T, 65534, 0, false},
        {"vertices outside the batch", text, {1, 0}, {0, 1}, P, V, I, T, 8, 65522, false},
        {"NaN scale: a batch a glyph", text, {1, 0}, {0, 1}, P, V, I, T, 0, 0, true},
        {"push buffer runs out", text, {1, 0}, {0, 1}, 18 + 146 * 3 + 10, V, I, T, 0, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<u8> results[2];
        for (int way = 0; way < 2; ++way)
        {
            TestCommands t(720, 320, c.pushBytes, c.vertexCapacity, c.indexCapacity, c.textureCapacity);
            // The vertices a case counts as there already are compared too:
            // both ways start from the same bytes, whatever malloc left.
            memset(t.commands.vertices, 0, (u64)c.vertexCapacity * sizeof(Vertex));
            memset(t.commands.indices, 0, (u64)c.indexCapacity * sizeof(u16));
            memset(t.commands.textures, 0, (u64)c.textureCapacity * sizeof(RendererTexture));
            RenderGroup group = begin_render_group(&t.commands);
            PackedFont f = font;
            // Set on a copy, so the fixture's font stays usable. A NaN scale does not equal even
            // the open batch's own, so no glyph can join the one before it.
            if (c.nanScale) f.atlasScale = NAN;
            if (c.batchFill || c.outsideFill)
            {
                // One real glyph opens a real batch; its counts are then overwritten to pretend
                // that thousands of vertices came before. The arrays were zeroed so that these
                // pretended vertices are equal in both runs.
                text_op(&group, &f, v3{0, 0, 0}, OA_STR("l"), 0, v4{1, 1, 1, 1}, v2{1, 0}, v2{0, 1});
                ASSERT_NE(group.currentBatch, nullptr);
                group.currentBatch->vertexCount = c.batchFill;
                t.commands.vertexCount = c.batchFill + c.outsideFill;
            }
            OA_String s = string_from_cstring(c.text);
            v3 p = {100.25f, 10.7f, 3};
            v4 colour = {0.9f, 0.5f, 0.25f, 0.75f};
            if (way == 0) text_op(&group, &f, p, s, 0, colour, c.xAxis, c.yAxis);
            else draw_glyph_by_glyph(&group, &f, p, s, colour, c.xAxis, c.yAxis);
            results[way] = command_bytes(t, group);
        }
        // A plain truth test, so a failure prints the case's name and not thousands of bytes.
        EXPECT_TRUE(results[0] == results[1]);
    }
}

// The once-per-run box: the only test here that lays out a malformed byte.
TEST_F(PackedFontTest, AMalformedByteOpensOneBoxInAHundredFrames)
{
    gWarningBoxes = 0;
    // Room for exactly 100 frames of two glyphs: 8 vertices, 12 indices and 2 textures each. A
    // quad drawn for the bad byte would not fit.
    TestCommands t(720, 320, RENDER_PUSH_BUFFER_SIZE, 100 * 8, 100 * 12, 100 * 2);
    RenderGroup group = begin_render_group(&t.commands);
    // Measured with its kerning; the loop's text must differ from it by just that kerning.
    OA_Rectangle2 clean = measure("AV");
    for (int frame = 0; frame < 100; ++frame)
    {
        OA_Rectangle2 r = measure("A\xFFV");
        // The bad byte is skipped and breaks the kerning pair.
        EXPECT_NEAR(r.max.x - clean.max.x, -TestFont::KernAV * s(), 1e-4);
        text_op(&group, &font, v3{0, 0, 0}, OA_STR("A\xFFV"), 0, v4{1, 1, 1, 1}, v2{1, 0}, v2{0, 1});
    }
    // 200 layouts met the byte, a measuring and a drawing in each frame, and opened one box
    // between them.
    EXPECT_EQ(gWarningBoxes, 1u);
    EXPECT_EQ(gWarningText, "Malformed UTF-8 codepoint '0xFF'.");
    EXPECT_EQ(t.commands.vertexCount, 100u * 8);

    // Each measuring after the box still logs its byte: a malformed text is
    // measured every time, never taken from the kept measurements. (The
    // bytes take turns, as the logger folds a line repeated.)
    gLogger = logger;
    logger->groups[ORVIK_LOG_GLOBAL_ID].threshold = OA_LogLevel_Debug;
    // Empties the capture, so that what is counted below comes from the six measurements alone.
    log_capture_take(logger);
    for (int i = 0; i < 6; ++i) measure(i % 2 ? "A\xFEV" : "A\xFDV");
    std::string log = log_capture_take(logger);
    gLogger = nullptr;
    u32 reports = 0;
    // Counts the reports in the text; starting again one character after each find keeps the
    // search from finding the same one twice.
    for (size_t at = log.find("Malformed UTF-8"); at != std::string::npos; at = log.find("Malformed UTF-8", at + 1))
        ++reports;
    EXPECT_EQ(reports, 6u) << log;
    EXPECT_EQ(gWarningBoxes, 1u);
}
