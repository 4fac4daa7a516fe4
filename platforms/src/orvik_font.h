// orvik_font.h: the packed signed-distance-field font: the "oaff" file, the
// loaded atlas, the font at one pixel size, the glyph lookup, text layout
// and measuring, and glyph quads.
//
// Contract: main thread only. A PackedFontAtlas keeps copies of the file's
// small tables (map, glyphs, kerning pairs) in its own arena until the next
// load; the decompressed file itself, needed only for its atlas pixels, lives
// in the atlas's file arena until packed_font_drop_file. Without a loaded
// atlas (no font data) every lookup gives null, text draws nothing and
// measures (0, 0)-(0, 0), and the sizes have line height 0. Bad files are
// refused by packed_font_read with the loader's reason text; nothing of a
// refused file is used.
//
// "oaff" layout (little-endian, no padding): the 44-byte OaffHeader, the
// side x side u8 atlas (distance values, 128 at the edge, rows top first),
// codePointCount u16 glyph indices for U+0000 upwards, glyphCount 52-byte
// PackedGlyph records, then the kerning in font units in one of two forms:
// the glyphCount x glyphCount s32 matrix (entry previous x glyphCount +
// current), or, as the embedded font carries it, a u32 pair count followed
// by that many OaffKerningPair records in ascending (previous, current)
// order. The rest of the file's size tells them apart: the matrix fills it
// exactly, the pairs fill it as their count says.
#pragma once

#include "orvik_memory.h"
#include "orvik_types.h"
#include "orvik_vectors.h"
#include "simple_renderer.h"

// [SECTION] File records
#pragma pack(push, 4)
struct OaffHeader
{
    u64 totalSize; // of the whole file
    u8 magic[4];   // "oaff"
    u32 atlasSide;
    f32 unitScale; // font units to em
    u32 codePointCount;
    u32 glyphCount;
    u32 reserved; // kept, not used
    s32 ascent;
    s32 descent; // negative
    s32 lineHeight;
};
#pragma pack(pop)
static_assert(sizeof(OaffHeader) == 44, "the oaff header is 44 bytes");

// Quad corners in atlas pixels relative to the pen (y0 above the baseline),
// the atlas rectangle's texture coordinates (v downwards), and the metrics
// in font units. An advance of 0 marks a missing glyph.
struct PackedGlyph
{
    f32 x0, y0, x1, y1;
    f32 u0, v0, u1, v1;
    s32 leftSideBearing;
    s32 boxTop;
    s32 boxWidth;
    s32 boxHeight;
    s32 advance;
};
static_assert(sizeof(PackedGlyph) == 52, "a packed glyph is 52 bytes");

struct OaffKerningPair
{
    u16 previous;
    u16 current;
    s32 amount; // font units
};
static_assert(sizeof(OaffKerningPair) == 8, "a kerning pair is 8 bytes");

#define OAFF_HEADER_SIZE 44u
#define OAFF_GLYPH_SIZE 52u
#define OAFF_KERNING_PAIR_SIZE 8u

// [SECTION] Loaded font
// Measurements text_op made of short texts, kept by the text, the font view,
// the position and the axes: the toolkit measures the same labels in every
// frame. A view is the PackedFont's bytes and the axes as words; a slot
// names its view by id, so a view given up takes its slots with it. A slot
// is one cache line and the two of a set lie side by side: a lookup reads
// one pair of lines.
#define PACKED_FONT_MEASURE_SLOTS 1024u
#define PACKED_FONT_MEASURE_WAYS 2u
#define PACKED_FONT_MEASURE_VIEWS 8u
#define PACKED_FONT_MEASURE_TEXT 32u

struct PackedFontMeasureView
{
    u64 key[7]; // the PackedFont's 40 bytes, then xAxis and yAxis
    u32 id;     // 0: free
    u32 reserved;
};

struct alignas(64) PackedFontMeasure
{
    u64 tag;      // hash << 32 | view id << 8 | length; 0: free
    u64 position; // p.x and p.y as bits
    u64 text[PACKED_FONT_MEASURE_TEXT / 8]; // zeros after the text
    OA_Rectangle2 bounds;
};

struct PackedFontMeasureCache
{
    PackedFontMeasure slots[PACKED_FONT_MEASURE_SLOTS];
    PackedFontMeasureView views[PACKED_FONT_MEASURE_VIEWS];
    u32 lastView;
    u32 nextId;   // below 2^24
    u32 nextView; // the next to give up
};

// Kerning: the pairs whose previous glyph is g are kerningCurrent and
// kerningAmount at kerningFirst[g] up to kerningFirst[g + 1], in ascending
// order of the current glyph.
struct PackedFontAtlas
{
    OA_MemoryArena arena;        // the tables below
    OA_MemoryArena fileArena;    // the decompressed file, until it is dropped
    RendererTexture fontTexture; // atlas slot | RenderTexture_Text, side x side
    u32 loaded;                  // 1 once a load succeeded
    f32 unitScale;
    u32 fallbackCodePoint; // U+FFFD when mapped to a non-zero glyph, else '?'
    u32 codePointCount;
    u32 glyphCount;
    u32 reserved;
    u16* map;
    PackedGlyph* glyphs;
    u32 kerningPairCount;
    u32* kerningFirst; // glyphCount + 1 entries
    u16* kerningCurrent;
    s32* kerningAmount;
    s32 ascent;
    s32 descent;
    s32 lineHeight;
    u8* pixels; // the side x side atlas inside the file; null once dropped
    PackedFontMeasureCache* measures; // of the tables read last; null: none kept
};

// The font at one pixel size; values in pixels.
struct PackedFont
{
    PackedFontAtlas* data;
    f32 pixelSize;
    f32 scale;      // font units to pixels
    f32 atlasScale; // atlas pixels to pixels
    f32 extraAdvance;
    f32 ascent;
    f32 descent; // negative
    f32 lineGap;
    f32 lineHeight; // the toolkit's unit of size
};
static_assert(sizeof(PackedFont) == 40, "a measurement keeps the whole font view in five words");
static_assert(sizeof(PackedFontMeasure) == 64, "a kept measurement is one cache line");

// [SECTION] Loading
// Checks a decompressed oaff file (the sizes in 64 bits), copies its header
// words, map, glyph table and kerning (as pairs, whichever form the file
// has) into the atlas's arena and points atlas->pixels at the atlas inside
// the file. The texture slot is the one already in atlas->fontTexture.
// Returns the empty string on success (atlas->loaded is then still for the
// caller to set once the upload is queued), else the reason: "texture too
// small" or "file invalid".
OA_String packed_font_read(PackedFontAtlas* atlas, OA_Buffer file);

// The blob as embedded: a gzip member (1F 8B) is inflated into the atlas's
// file arena ("file compression" when that fails or gives nothing; the arena
// is then as before), anything else is the file itself. Then
// packed_font_read.
OA_String packed_font_read_blob(PackedFontAtlas* atlas, OA_Buffer blob);

// Frees the decompressed file once its pixels are copied for the upload;
// the tables stay. atlas->pixels is null afterwards.
void packed_font_drop_file(PackedFontAtlas* atlas);

// Frees everything of a load: tables and file.
void packed_font_free(PackedFontAtlas* atlas);

// [SECTION] Sizes and glyphs
// Sets data and, when pixelSize differs from the stored one (exactly; a
// stored NaN always recomputes), every size-derived field.
void packed_font_set_size(PackedFont* font, PackedFontAtlas* atlas, f32 pixelSize);

// The glyph drawn and advanced by for a code point, following the fallbacks
// (outside the map, outside the table, advance 0); *glyphIndex receives the
// code point's own glyph, the one kerning uses. Null without font data.
PackedGlyph* packed_font_lookup(PackedFontAtlas* atlas, u32 codePoint, u32* glyphIndex);

// The kerning of the glyph pair in font units, 0 when the font has none for
// it (or either index is outside the table).
inline s32 packed_font_kerning(const PackedFontAtlas* atlas, u32 previous, u32 current)
{
    if (previous >= atlas->glyphCount || !atlas->kerningFirst) return 0;
    u32 low = atlas->kerningFirst[previous];
    u32 high = atlas->kerningFirst[previous + 1];
    // A glyph kerns with a few dozen others at most: halve, then walk.
    while (high - low > 8)
    {
        u32 middle = low + (high - low) / 2;
        if (atlas->kerningCurrent[middle] <= current) low = middle;
        else high = middle;
    }
    for (; low < high; ++low)
        if (atlas->kerningCurrent[low] == current) return atlas->kerningAmount[low];
    return 0;
}

// [SECTION] Text
// Lays the text out from p along xAxis (advance) and yAxis (next line, down
// the page); (1, 0), (0, 1) for ordinary text. measure = 0 pushes every
// glyph into the group and returns the empty start rectangle; otherwise
// nothing is pushed (group may be null) and the bounds of the glyph outlines
// are returned. Empty text gives (0, 0)-(0, 0).
OA_Rectangle2 text_op(RenderGroup* group, PackedFont* font, v3 p, OA_String text, int measure, v4 colour, v2 xAxis,
                      v2 yAxis);

// text_op's measuring into *bounds. The bounds come back through memory the
// callee wrote whole: a rectangle returned in registers is spilled in halves
// and read back whole, and that read waits for both.
void text_measure(PackedFont* font, v3 p, OA_String text, v2 xAxis, v2 yAxis, OA_Rectangle2* bounds);

// One glyph quad at pen position p; ends the batch when the atlas scale
// changes, so a batch holds text of one size.
void push_text_char(RenderGroup* group, PackedFont* font, v3 p, PackedGlyph* glyph, v4 colour, v2 xAxis, v2 yAxis);

// Reports a malformed UTF-8 byte met while laying text out: the warning box
// opens for the first such byte of the run only, later ones are logged at
// debug level. Shared by everything that decodes interface text.
void packed_font_report_malformed(u8 byte);
