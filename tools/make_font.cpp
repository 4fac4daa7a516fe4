// make_font.cpp: builds the program's interface font, a packed
// signed-distance-field font ("oaff"), from DejaVu Sans (text) and Font
// Awesome 4.7 (icons) with FreeType's SDF renderer, and writes it as one
// gzip member plus a C++ file that embeds that member.
//
// usage: make_font <text.ttf> <icons.ttf> <out.oaff.gz> <out.cpp>
//
// Text glyphs are rendered unhinted at 64 pixels per em with a spread of 8
// pixels (so every quad carries 8 pixels of padding); their metrics and kern
// table kerning are in units of 1/4096 em (the text font's own units scaled,
// which for 2048 units per em is exact). Icons U+E000 + kind each get a
// 64 x 64 cell with the art centred in at most 48 x 48. Everything goes into
// one 2048 x 2048 atlas with a pixel between neighbours; the tool fails when
// the atlas is full rather than leave glyphs out. Output is the same bytes on
// every run.
//
// Build tool only: links FreeType and zlib, never part of the program.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_OUTLINE_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
const uint32_t kAtlasSide = 2048;
const uint32_t kCodePointCount = 65534; // U+0000 to U+FFFD
const int32_t kUnitsPerEm = 4096;
const int kPixelsPerEm = 64;
const int kSpread = 8;
const uint32_t kIconCell = 64;
const float kIconArt = 47.0f; // rounded out to whole pixels it stays within 48

// Header metrics of the interface: ascent, descent and line height in
// 1/4096 em. DejaVu's own ascender and descender fit inside them.
const int32_t kAscent = 3968;
const int32_t kDescent = -1024;
const int32_t kLineHeight = 4928;

struct Range
{
    uint32_t first, last;
};
const Range kTextRanges[] = {{0x0020, 0x007E}, {0x00A0, 0x024F}, {0x0370, 0x04FF}};

// Icon kinds and their Font Awesome 4.7 code points. Kinds 0 (none) and 5
// (resize grip) stay unmapped: the toolkit draws those as vector shapes.
struct IconSpec
{
    uint32_t kind;
    uint32_t codePoint;
    const char* name;
};
const IconSpec kIcons[] = {
    {1, 0xF00D, "times"},         {2, 0xF00C, "check"},
    {3, 0xF0D7, "caret-down"},    {4, 0xF0D8, "caret-up"},
    {6, 0xF067, "plus"},          {7, 0xF068, "minus"},
    {8, 0xF07B, "folder"},        {9, 0xF15B, "file"},
    {10, 0xF062, "arrow-up"},     {11, 0xF063, "arrow-down"},
    {12, 0xF060, "arrow-left"},   {13, 0xF061, "arrow-right"},
    {14, 0xF013, "cog"},          {15, 0xF023, "lock"},
    {16, 0xF09C, "unlock"},       {17, 0xF040, "pencil"},
    {18, 0xF1F8, "trash"},        {19, 0xF1DA, "history"},
    {20, 0xF0E2, "undo"},         {21, 0xF01E, "repeat"},
    {22, 0xF05A, "info-circle"},  {23, 0xF249, "sticky-note"},
    {24, 0xF071, "exclamation-triangle"},
};

#pragma pack(push, 4)
struct Header
{
    uint64_t totalSize;
    char magic[4];
    uint32_t atlasSide;
    float unitScale;
    uint32_t codePointCount;
    uint32_t glyphCount;
    uint32_t reserved;
    int32_t ascent;
    int32_t descent;
    int32_t lineHeight;
};
#pragma pack(pop)
static_assert(sizeof(Header) == 44, "oaff header");

struct Glyph
{
    float x0, y0, x1, y1;
    float u0, v0, u1, v1;
    int32_t leftSideBearing, boxTop, boxWidth, boxHeight, advance;
};
static_assert(sizeof(Glyph) == 52, "oaff glyph");

struct Bitmap
{
    uint32_t width = 0, rows = 0;
    std::vector<uint8_t> pixels; // rows top first
    uint32_t x = 0, y = 0;      // place in the atlas
};

struct Entry
{
    Glyph glyph = {};
    Bitmap bitmap;
    FT_UInt textGlyph = 0; // index in the text face, 0 for icons
};

int fail(const char* what, const char* detail = "")
{
    fprintf(stderr, "make_font: %s%s\n", what, detail);
    return 1;
}

bool copy_bitmap(const FT_Bitmap& source, Bitmap* out)
{
    out->width = source.width;
    out->rows = source.rows;
    out->pixels.assign((size_t)source.width * source.rows, 0);
    for (uint32_t row = 0; row < source.rows; ++row)
    {
        const uint8_t* line = source.buffer + (ptrdiff_t)row * source.pitch;
        memcpy(out->pixels.data() + (size_t)row * source.width, line, source.width);
    }
    return true;
}

// Renders the loaded outline of the face's glyph slot as a distance field.
bool render_sdf(FT_Face face, FT_UInt index, Bitmap* out, int* left, int* top)
{
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)) return false;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    *left = 0;
    *top = 0;
    if (slot->outline.n_contours == 0) return true; // a blank: no pixels
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_SDF)) return false;
    *left = slot->bitmap_left;
    *top = slot->bitmap_top;
    return copy_bitmap(slot->bitmap, out);
}

// Shelves of glyphs sorted by height; one pixel between neighbours.
bool pack(std::vector<Entry*>& entries)
{
    std::vector<Entry*> order;
    for (Entry* e : entries)
        if (e->bitmap.width && e->bitmap.rows) order.push_back(e);
    std::stable_sort(order.begin(), order.end(), [](Entry* a, Entry* b) {
        if (a->bitmap.rows != b->bitmap.rows) return a->bitmap.rows > b->bitmap.rows;
        return a->bitmap.width > b->bitmap.width;
    });
    uint32_t x = 0, y = 0, shelf = 0;
    for (Entry* e : order)
    {
        if (x + e->bitmap.width > kAtlasSide)
        {
            x = 0;
            y += shelf + 1;
            shelf = 0;
        }
        if (e->bitmap.width > kAtlasSide || y + e->bitmap.rows > kAtlasSide) return false;
        e->bitmap.x = x;
        e->bitmap.y = y;
        x += e->bitmap.width + 1;
        shelf = std::max(shelf, e->bitmap.rows);
    }
    return true;
}

bool gzip(const std::vector<uint8_t>& data, std::vector<uint8_t>* out)
{
    z_stream z = {};
    // 31: a gzip wrapper; zlib writes a time stamp of 0, so runs agree.
    if (deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out->resize(deflateBound(&z, (uLong)data.size()) + 64);
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = out->data();
    z.avail_out = (uInt)out->size();
    int status = deflate(&z, Z_FINISH);
    out->resize(z.total_out);
    deflateEnd(&z);
    return status == Z_STREAM_END;
}

bool write_file(const char* path, const std::string& text)
{
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

std::string embed_source(const std::vector<uint8_t>& member)
{
    std::string text =
        "// Generated by tools/make_font.cpp from DejaVu Sans and Font Awesome 4.7; do not edit.\n"
        "// The interface font as one gzip member.\n"
        "#include \"linux_font_data.h\"\n\n"
        "alignas(16) const u8 gInterfaceFontBlob[] = {\n";
    char number[8];
    for (size_t i = 0; i < member.size(); ++i)
    {
        snprintf(number, sizeof(number), "%u,", (unsigned)member[i]);
        text += number;
        if (i % 24 == 23) text += '\n';
    }
    text += "\n};\nconst u64 gInterfaceFontBlobSize = sizeof(gInterfaceFontBlob);\n";
    return text;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) return fail("usage: make_font <text.ttf> <icons.ttf> <out.oaff.gz> <out.cpp>");
    FT_Library library;
    if (FT_Init_FreeType(&library)) return fail("FreeType did not start");
    FT_Int spread = kSpread;
    if (FT_Property_Set(library, "sdf", "spread", &spread)) return fail("no SDF renderer in this FreeType");

    FT_Face text, icons;
    if (FT_New_Face(library, argv[1], 0, &text)) return fail("cannot open ", argv[1]);
    if (FT_New_Face(library, argv[2], 0, &icons)) return fail("cannot open ", argv[2]);
    if (kUnitsPerEm % text->units_per_EM) return fail("the text font's units do not scale exactly to 1/4096 em");
    const int32_t unitFactor = kUnitsPerEm / text->units_per_EM;
    if (FT_Set_Pixel_Sizes(text, 0, kPixelsPerEm)) return fail("cannot size the text font");

    std::vector<Entry> entries(1); // glyph 0: all zero, advance 0 (missing)
    entries.reserve(2048);
    std::vector<uint16_t> map(kCodePointCount, 0);
    std::map<FT_UInt, uint32_t> byTextGlyph;

    for (const Range& range : kTextRanges)
        for (uint32_t cp = range.first; cp <= range.last; ++cp)
        {
            FT_UInt index = FT_Get_Char_Index(text, cp);
            if (!index) continue;
            auto known = byTextGlyph.find(index);
            if (known != byTextGlyph.end())
            {
                map[cp] = (uint16_t)known->second;
                continue;
            }
            // Metrics from the font's own units, exactly.
            if (FT_Load_Glyph(text, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
                return fail("cannot load a text glyph");
            const FT_Glyph_Metrics& m = text->glyph->metrics;
            // Without advance a glyph reads as missing: combining marks stay out.
            if (m.horiAdvance == 0) continue;
            Entry e;
            e.textGlyph = index;
            e.glyph.leftSideBearing = (int32_t)m.horiBearingX * unitFactor;
            e.glyph.boxTop = (int32_t)m.horiBearingY * unitFactor;
            e.glyph.boxWidth = (int32_t)m.width * unitFactor;
            e.glyph.boxHeight = (int32_t)m.height * unitFactor;
            e.glyph.advance = (int32_t)m.horiAdvance * unitFactor;
            int left, top;
            if (!render_sdf(text, index, &e.bitmap, &left, &top)) return fail("cannot render a text glyph");
            e.glyph.x0 = (float)left;
            e.glyph.y0 = (float)top;
            e.glyph.x1 = e.glyph.x0 + (float)e.bitmap.width;
            e.glyph.y1 = e.glyph.y0 + (float)e.bitmap.rows;
            uint32_t packed = (uint32_t)entries.size();
            entries.push_back(std::move(e));
            byTextGlyph[index] = packed;
            map[cp] = (uint16_t)packed;
        }

    for (const IconSpec& icon : kIcons)
    {
        FT_UInt index = FT_Get_Char_Index(icons, icon.codePoint);
        if (!index) return fail("the icon font lacks ", icon.name);
        if (FT_Load_Glyph(icons, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
            return fail("cannot load icon ", icon.name);
        FT_BBox box;
        FT_Outline_Get_CBox(&icons->glyph->outline, &box);
        FT_Pos extent = std::max(box.xMax - box.xMin, box.yMax - box.yMin);
        if (extent <= 0) return fail("empty icon ", icon.name);
        // The pixel size at which the art's larger side is kIconArt pixels.
        double pixels = kIconArt * icons->units_per_EM / (double)extent;
        if (FT_Set_Char_Size(icons, 0, (FT_F26Dot6)(pixels * 64.0), 72, 72)) return fail("cannot size icon ", icon.name);
        Bitmap art;
        int left, top;
        if (!render_sdf(icons, index, &art, &left, &top) || !art.width) return fail("cannot render icon ", icon.name);
        if (art.width > kIconCell || art.rows > kIconCell) return fail("icon larger than its cell: ", icon.name);

        Entry e;
        e.bitmap.width = kIconCell;
        e.bitmap.rows = kIconCell;
        e.bitmap.pixels.assign(kIconCell * kIconCell, 0);
        uint32_t ox = (kIconCell - art.width) / 2, oy = (kIconCell - art.rows) / 2;
        for (uint32_t row = 0; row < art.rows; ++row)
            memcpy(&e.bitmap.pixels[(oy + row) * kIconCell + ox], &art.pixels[row * art.width], art.width);
        // The quad: the whole cell, its top 50.6 atlas pixels above the
        // baseline; the box: the 48-pixel art square inside 8 pixels of margin.
        e.glyph.x0 = 0.0f;
        e.glyph.y0 = 50.6f;
        e.glyph.x1 = 64.0f;
        e.glyph.y1 = 114.6f;
        e.glyph.advance = 4096;
        e.glyph.leftSideBearing = 512;
        e.glyph.boxTop = 2726;
        e.glyph.boxWidth = 3072;
        e.glyph.boxHeight = 3072;
        uint32_t packed = (uint32_t)entries.size();
        entries.push_back(std::move(e));
        map[0xE000 + icon.kind] = (uint16_t)packed;
    }

    const uint32_t glyphCount = (uint32_t)entries.size();
    if (glyphCount > 65535) return fail("too many glyphs for 16-bit indices");
    std::vector<Entry*> all;
    for (Entry& e : entries) all.push_back(&e);
    if (!pack(all)) return fail("the atlas is full");

    std::vector<uint8_t> atlas((size_t)kAtlasSide * kAtlasSide, 0);
    for (Entry& e : entries)
    {
        Bitmap& b = e.bitmap;
        if (!b.width || !b.rows) continue; // blanks: an empty rectangle at (0, 0)
        for (uint32_t row = 0; row < b.rows; ++row)
            memcpy(&atlas[(size_t)(b.y + row) * kAtlasSide + b.x], &b.pixels[(size_t)row * b.width], b.width);
        e.glyph.u0 = (float)b.x / kAtlasSide;
        e.glyph.v0 = (float)b.y / kAtlasSide;
        e.glyph.u1 = (float)(b.x + b.width) / kAtlasSide;
        e.glyph.v1 = (float)(b.y + b.rows) / kAtlasSide;
    }

    // Kerning as the pairs that have any, in ascending (previous, current)
    // order: the loops below run in it.
    struct KerningPair
    {
        uint16_t previous, current;
        int32_t amount;
    };
    static_assert(sizeof(KerningPair) == 8, "oaff kerning pair");
    std::vector<KerningPair> kerning;
    if (FT_HAS_KERNING(text))
        for (uint32_t a = 1; a < glyphCount; ++a)
        {
            if (!entries[a].textGlyph) continue;
            for (uint32_t b = 1; b < glyphCount; ++b)
            {
                if (!entries[b].textGlyph) continue;
                FT_Vector delta;
                if (FT_Get_Kerning(text, entries[a].textGlyph, entries[b].textGlyph, FT_KERNING_UNSCALED, &delta))
                    continue;
                int32_t amount = (int32_t)delta.x * unitFactor;
                if (amount) kerning.push_back(KerningPair{(uint16_t)a, (uint16_t)b, amount});
            }
        }

    std::set<uint16_t> distinct(map.begin(), map.end());
    Header header = {};
    header.totalSize = sizeof(Header) + atlas.size() + 2ull * map.size() + sizeof(Glyph) * (uint64_t)glyphCount +
                       4ull + sizeof(KerningPair) * kerning.size();
    memcpy(header.magic, "oaff", 4);
    header.atlasSide = kAtlasSide;
    header.unitScale = 1.0f / kUnitsPerEm;
    header.codePointCount = kCodePointCount;
    header.glyphCount = glyphCount;
    header.reserved = (uint32_t)distinct.size();
    header.ascent = kAscent;
    header.descent = kDescent;
    header.lineHeight = kLineHeight;

    std::vector<uint8_t> file;
    file.reserve(header.totalSize);
    auto append = [&file](const void* data, size_t size) {
        file.insert(file.end(), (const uint8_t*)data, (const uint8_t*)data + size);
    };
    append(&header, sizeof(header));
    append(atlas.data(), atlas.size());
    append(map.data(), 2 * map.size());
    for (Entry& e : entries) append(&e.glyph, sizeof(Glyph));
    uint32_t pairCount = (uint32_t)kerning.size();
    append(&pairCount, 4);
    append(kerning.data(), sizeof(KerningPair) * kerning.size());
    if (file.size() != header.totalSize) return fail("size mismatch");

    std::vector<uint8_t> member;
    if (!gzip(file, &member)) return fail("compression failed");
    if (!write_file(argv[3], std::string((const char*)member.data(), member.size()))) return fail("cannot write ", argv[3]);
    if (!write_file(argv[4], embed_source(member))) return fail("cannot write ", argv[4]);
    printf("make_font: %u glyphs, %u kerning pairs, %zu bytes, %zu compressed\n", glyphCount, pairCount, file.size(),
           member.size());

    FT_Done_Face(text);
    FT_Done_Face(icons);
    FT_Done_FreeType(library);
    return 0;
}
