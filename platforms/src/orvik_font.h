// orvik_font.h: the packed signed-distance-field font: the "oaff" file, the
// loaded atlas, the font at one pixel size, the glyph lookup, text layout
// and measuring, and glyph quads.
//
// Contract: main thread only. A PackedFontAtlas points into its decompressed
// file, which lives in the atlas's own arena until the next load. Without a
// loaded atlas (no font data) every lookup gives null, text draws nothing
// and measures (0, 0)-(0, 0), and the sizes have line height 0. Bad files are
// refused by packed_font_read with the loader's reason text; nothing of a
// refused file is used.
//
// "oaff" layout (little-endian, no padding): the 44-byte OaffHeader, the
// side x side u8 atlas (distance values, 128 at the edge, rows top first),
// codePointCount u16 glyph indices for U+0000 upwards, glyphCount 52-byte
// PackedGlyph records, and the glyphCount x glyphCount s32 kerning matrix
// (entry previous x glyphCount + current), all in font units.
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

#define OAFF_HEADER_SIZE 44u
#define OAFF_GLYPH_SIZE 52u

// [SECTION] Loaded font
struct PackedFontAtlas
{
    OA_MemoryArena arena;       // holds the decompressed file
    RendererTexture fontTexture; // atlas slot | RenderTexture_Text, side x side
    u32 loaded;                  // 1 once a load succeeded
    f32 unitScale;
    u32 fallbackCodePoint; // U+FFFD when mapped to a non-zero glyph, else '?'
    u32 codePointCount;
    u32 glyphCount;
    u32 reserved;
    u16* map;
    PackedGlyph* glyphs;
    s32* kerning;
    s32 ascent;
    s32 descent;
    s32 lineHeight;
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

// [SECTION] Loading
// Checks a decompressed oaff file and points the atlas at its sections (the
// sizes in 64 bits). The texture slot is the one already in
// atlas->fontTexture. Returns the empty string on success (atlas->loaded is
// then still for the caller to set once the upload is queued), else the
// reason: "texture too small" or "file invalid". Data that is not 4-byte
// aligned is copied into the atlas's arena first.
OA_String packed_font_read(PackedFontAtlas* atlas, OA_Buffer file);

// The blob as embedded: a gzip member (1F 8B) is inflated into the atlas's
// arena ("file compression" when that fails or gives nothing; the arena is
// then as before), anything else is the file itself. Then packed_font_read.
OA_String packed_font_read_blob(PackedFontAtlas* atlas, OA_Buffer blob);

// [SECTION] Sizes and glyphs
// Sets data and, when pixelSize differs from the stored one (exactly; a
// stored NaN always recomputes), every size-derived field.
void packed_font_set_size(PackedFont* font, PackedFontAtlas* atlas, f32 pixelSize);

// The glyph drawn and advanced by for a code point, following the fallbacks
// (outside the map, outside the table, advance 0); *glyphIndex receives the
// code point's own glyph, the one kerning uses. Null without font data.
PackedGlyph* packed_font_lookup(PackedFontAtlas* atlas, u32 codePoint, u32* glyphIndex);

// [SECTION] Text
// Lays the text out from p along xAxis (advance) and yAxis (next line, down
// the page); (1, 0), (0, 1) for ordinary text. measure = 0 pushes every
// glyph into the group and returns the empty start rectangle; otherwise
// nothing is pushed (group may be null) and the bounds of the glyph outlines
// are returned. Empty text gives (0, 0)-(0, 0).
OA_Rectangle2 text_op(RenderGroup* group, PackedFont* font, v3 p, OA_String text, int measure, v4 colour, v2 xAxis,
                      v2 yAxis);

// One glyph quad at pen position p; ends the batch when the atlas scale
// changes, so a batch holds text of one size.
void push_text_char(RenderGroup* group, PackedFont* font, v3 p, PackedGlyph* glyph, v4 colour, v2 xAxis, v2 yAxis);

// Reports a malformed UTF-8 byte met while laying text out: the warning box
// opens for the first such byte of the run only, later ones are logged at
// debug level. Shared by everything that decodes interface text.
void packed_font_report_malformed(u8 byte);
