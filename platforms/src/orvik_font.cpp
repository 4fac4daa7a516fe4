// orvik_font.cpp: reading the packed font, its sizes, glyph lookup, text
// layout and glyph quads.
//
// [SECTION] Reading
// [SECTION] Sizes and lookup
// [SECTION] Text
#include "orvik_font.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "app.h"
#include "orvik_log.h"
#include "orvik_stream.h"
#include "orvik_strings.h"

// [SECTION] Reading
static OA_String packed_font_invalid(const char* why)
{
    OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error, "Font: %s.", why);
    return OA_STR("file invalid");
}

// The kerning section: the matrix when it fills the rest exactly, else a
// pair count and that many pairs in ascending order with glyph indices in
// the table. Counts the pairs (the matrix's non-zero entries) into *pairs.
static const char* packed_font_check_kerning(const u8* kerning, u64 available, u64 glyphCount, u32* pairs)
{
    // glyphCount < 2^32, so its square fits in 64 bits; four times it may not.
    u64 entries = glyphCount * glyphCount;
    if (entries <= available / 4 && entries * 4 == available)
    {
        if (glyphCount > 65536) return "too many glyphs for the kerning pairs";
        u64 count = 0;
        for (u64 i = 0; i < entries; ++i)
        {
            s32 amount;
            memcpy(&amount, kerning + 4 * i, 4);
            count += amount != 0;
        }
        if (count > U32_MAX) return "too many kerning pairs";
        *pairs = (u32)count;
        return nullptr;
    }
    if (available < 4) return "the kerning does not fill the rest";
    u32 count;
    memcpy(&count, kerning, 4);
    if ((available - 4) / OAFF_KERNING_PAIR_SIZE != count || (available - 4) % OAFF_KERNING_PAIR_SIZE != 0)
        return "the kerning does not fill the rest";
    u32 last = 0;
    for (u32 i = 0; i < count; ++i)
    {
        OaffKerningPair pair;
        memcpy(&pair, kerning + 4 + (u64)i * OAFF_KERNING_PAIR_SIZE, sizeof(pair));
        if (pair.previous >= glyphCount || pair.current >= glyphCount) return "a kerning pair is outside the table";
        u32 key = ((u32)pair.previous << 16) | pair.current;
        if (i > 0 && key <= last) return "the kerning pairs are out of order";
        last = key;
    }
    *pairs = count;
    return nullptr;
}

OA_String packed_font_read(PackedFontAtlas* atlas, OA_Buffer file)
{
    if (file.size < OAFF_HEADER_SIZE || !file.data) return OA_STR("texture too small");
    OaffHeader header;
    memcpy(&header, file.data, sizeof(header));
    if (header.totalSize != file.size) return packed_font_invalid("the size in the header is not the file's");
    if (memcmp(header.magic, "oaff", 4) != 0) return packed_font_invalid("no oaff magic");
    if (header.atlasSide == 0) return packed_font_invalid("atlas side 0");
    if (header.glyphCount == 0) return packed_font_invalid("no glyphs");
    // Odd sides or code-point counts would leave the glyph table unaligned.
    if ((header.atlasSide & 1) || (header.codePointCount & 1))
        return packed_font_invalid("a section is misaligned");

    u64 side = header.atlasSide;
    u64 glyphCount = header.glyphCount;
    u64 atlasBytes = side * side;
    u64 mapBytes = 2ull * header.codePointCount;
    u64 glyphBytes = (u64)OAFF_GLYPH_SIZE * glyphCount;
    u64 available = file.size - OAFF_HEADER_SIZE;
    if (atlasBytes > available) return packed_font_invalid("the atlas runs past the end");
    available -= atlasBytes;
    if (mapBytes > available) return packed_font_invalid("the code-point map runs past the end");
    available -= mapBytes;
    if (glyphBytes > available) return packed_font_invalid("the glyph table runs past the end");
    available -= glyphBytes;

    const u8* mapAt = file.data + OAFF_HEADER_SIZE + atlasBytes;
    const u8* glyphsAt = mapAt + mapBytes;
    const u8* kerningAt = glyphsAt + glyphBytes;
    u32 pairCount = 0;
    if (const char* why = packed_font_check_kerning(kerningAt, available, glyphCount, &pairCount))
        return packed_font_invalid(why);
    u32 fallback = '?';
    auto map_entry = [mapAt](u32 codePoint) {
        u16 entry;
        memcpy(&entry, mapAt + 2ull * codePoint, 2);
        return entry;
    };
    if (header.codePointCount > 0xFFFD && map_entry(0xFFFD) != 0) fallback = 0xFFFD;
    if (header.codePointCount <= fallback) return packed_font_invalid("the map is too short for the fallback");
    if (map_entry(fallback) >= header.glyphCount) return packed_font_invalid("the fallback glyph is outside the table");

    // The tables are copied out into one allocation (nothing to undo when it
    // is refused), so the file can go once its pixels are uploaded.
    u64 firstBytes = 4 * (glyphCount + 1);
    u64 amountBytes = 4ull * pairCount;
    u64 currentBytes = 2ull * pairCount;
    u8* tables = (u8*)allocate_size_(&atlas->arena, firstBytes + amountBytes + glyphBytes + mapBytes + currentBytes,
                                     align_alloc_info(4));
    if (!tables) return packed_font_invalid("no memory for the tables");
    u32* first = (u32*)tables;
    s32* amount = (s32*)(tables + firstBytes);
    PackedGlyph* glyphs = (PackedGlyph*)(tables + firstBytes + amountBytes);
    u16* map = (u16*)(tables + firstBytes + amountBytes + glyphBytes);
    u16* current = (u16*)(tables + firstBytes + amountBytes + glyphBytes + mapBytes);
    memcpy(glyphs, glyphsAt, glyphBytes);
    memcpy(map, mapAt, mapBytes);
    // Either form lists the pairs in ascending order: the pairs of one
    // previous glyph form a run, ordered by the current glyph.
    u32 at = 0;
    if (glyphCount * glyphCount * 4 == available)
    {
        for (u64 previous = 0; previous < glyphCount; ++previous)
        {
            first[previous] = at;
            for (u64 next = 0; next < glyphCount; ++next)
            {
                s32 value;
                memcpy(&value, kerningAt + 4 * (previous * glyphCount + next), 4);
                if (!value) continue;
                current[at] = (u16)next;
                amount[at++] = value;
            }
        }
    }
    else
    {
        // first[g + 1] counts the pairs of g, then the sums give the starts.
        for (u32 i = 0; i < pairCount; ++i)
        {
            OaffKerningPair pair;
            memcpy(&pair, kerningAt + 4 + (u64)i * OAFF_KERNING_PAIR_SIZE, sizeof(pair));
            current[i] = pair.current;
            amount[i] = pair.amount;
            ++first[pair.previous + 1];
        }
        for (u64 g = 0; g < glyphCount; ++g) first[g + 1] += first[g];
        at = pairCount;
    }
    first[glyphCount] = at;
    // Measurements of the tables read before do not hold for these.
    PackedFontMeasureCache* measures =
        (PackedFontMeasureCache*)allocate_size_(&atlas->arena, sizeof(PackedFontMeasureCache), align_alloc_info(64));

    atlas->unitScale = header.unitScale;
    atlas->codePointCount = header.codePointCount;
    atlas->glyphCount = header.glyphCount;
    atlas->reserved = header.reserved;
    atlas->ascent = header.ascent;
    atlas->descent = header.descent;
    atlas->lineHeight = header.lineHeight;
    atlas->map = map;
    atlas->glyphs = glyphs;
    atlas->kerningPairCount = pairCount;
    atlas->kerningFirst = first;
    atlas->kerningCurrent = current;
    atlas->kerningAmount = amount;
    atlas->pixels = file.data + OAFF_HEADER_SIZE;
    atlas->fallbackCodePoint = fallback;
    atlas->measures = measures;
    atlas->fontTexture = refer_to_texture((atlas->fontTexture.index & RenderTexture_IndexMask) | RenderTexture_Text,
                                          header.atlasSide, header.atlasSide);
    return OA_String{0, nullptr};
}

OA_String packed_font_read_blob(PackedFontAtlas* atlas, OA_Buffer blob)
{
    OA_Buffer file = blob;
    if (blob.size >= 2 && blob.data[0] == 0x1F && blob.data[1] == 0x8B)
    {
        file = gzip_decompress(&atlas->fileArena, blob);
        if (!file.data || !file.size) return OA_STR("file compression");
    }
    OA_String reason = packed_font_read(atlas, file);
    if (reason.size) packed_font_drop_file(atlas);
    return reason;
}

void packed_font_drop_file(PackedFontAtlas* atlas)
{
    free_arena(&atlas->fileArena);
    atlas->pixels = nullptr;
}

void packed_font_free(PackedFontAtlas* atlas)
{
    packed_font_drop_file(atlas);
    free_arena(&atlas->arena);
    atlas->measures = nullptr;
}

// [SECTION] Sizes and lookup
void packed_font_set_size(PackedFont* font, PackedFontAtlas* atlas, f32 pixelSize)
{
    font->data = atlas;
    if (font->pixelSize == pixelSize) return;
    font->pixelSize = pixelSize;
    font->scale = pixelSize * atlas->unitScale;
    font->atlasScale = 64.0f * font->scale;
    font->extraAdvance = 0.0f;
    font->ascent = (f32)atlas->ascent * font->scale;
    font->descent = (f32)atlas->descent * font->scale;
    font->lineHeight = ceilf((f32)atlas->lineHeight * font->scale);
    font->lineGap = font->lineHeight - (font->ascent - font->descent);
}

// The lookup of a loaded atlas, inlined into the text loops.
static inline PackedGlyph* packed_font_lookup_loaded(PackedFontAtlas* atlas, u32 codePoint, u32* glyphIndex)
{
    // The reader made sure the fallback's entry and glyph exist.
    u32 fallbackGlyph = atlas->map[atlas->fallbackCodePoint];
    u32 index = codePoint < atlas->codePointCount ? codePoint : atlas->fallbackCodePoint;
    u32 g = atlas->map[index];
    if (g >= atlas->glyphCount) g = fallbackGlyph;
    *glyphIndex = g;
    PackedGlyph* glyph = &atlas->glyphs[g];
    if (glyph->advance == 0) glyph = &atlas->glyphs[fallbackGlyph];
    return glyph;
}

PackedGlyph* packed_font_lookup(PackedFontAtlas* atlas, u32 codePoint, u32* glyphIndex)
{
    *glyphIndex = 0;
    if (!atlas || !atlas->loaded) return nullptr;
    return packed_font_lookup_loaded(atlas, codePoint, glyphIndex);
}

// [SECTION] Text
static u32 gFontMalformedReported;

void packed_font_report_malformed(u8 byte)
{
    if (gFontMalformedReported)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Debug, "Malformed UTF-8 codepoint '%#02X'.", (u32)byte);
        return;
    }
    // A box per byte and frame would block the program on one bad name.
    gFontMalformedReported = 1;
    OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Malformed UTF-8 codepoint '%#02X'.", (u32)byte);
    if (gPlatform.errorMessagef)
        gPlatform.errorMessagef(PlatformErrorType_Warning, (char*)"Malformed UTF-8 codepoint '%#02X'.", (u32)byte);
}

static inline v2 v2_add_scaled(v2 a, v2 axis, f32 amount)
{
    return v2{a.x + axis.x * amount, a.y + axis.y * amount};
}

// The four vertices of a glyph quad at pen position p.
static inline void glyph_quad(Vertex* out, f32 s, v3 p, const PackedGlyph* glyph, u32 packed, v2 xAxis, v2 yAxis)
{
    v2 origin = v2_add_scaled(v2{p.x, p.y}, xAxis, glyph->x0 * s);
    origin = v2_add_scaled(origin, yAxis, -glyph->y0 * s);
    f32 w = (glyph->x1 - glyph->x0) * s;
    f32 h = (glyph->y1 - glyph->y0) * s;
    v2 right = v2_add_scaled(origin, xAxis, w);
    v2 corners[4] = {origin, right, v2_add_scaled(right, yAxis, h), v2_add_scaled(origin, yAxis, h)};
    v2 uvs[4] = {{glyph->u0, glyph->v0}, {glyph->u1, glyph->v0}, {glyph->u1, glyph->v1}, {glyph->u0, glyph->v1}};
    for (u32 i = 0; i < 4; ++i) write_vertex(&out[i], v3{corners[i].x, corners[i].y, p.z}, uvs[i], packed);
}

// How many more glyph quads of this font go into the current batch with
// every check of push_text_char passing, so they can be appended without
// them: the batch is the atlas's with this font's scale and all arrays have
// room. 0 sends the next glyph through push_text_char.
static u32 glyph_room(RenderGroup* group, PackedFont* font)
{
    RenderEntryBatch* batch = group->currentBatch;
    RendererTexture texture = font->data->fontTexture;
    if (!batch || !batch->textures || !texture.index || batch->textures->index != texture.index) return 0;
    // A NaN scale never equals itself and ends the batch at every glyph.
    if (group->fontScale != font->atlasScale) return 0;
    if ((texture.index & RenderTexture_IndexMask) > U16_MAX) return 0; // the assertion is push_vertices' to log
    RenderCommands* commands = group->commands;
    u64 vertexRoom = RENDER_BATCH_MAX_VERTICES - OA_MIN((u64)batch->vertexCount, (u64)RENDER_BATCH_MAX_VERTICES);
    u64 used = commands->vertexCount - batch->vertexOffset;
    vertexRoom = OA_MIN(vertexRoom, 65536u - OA_MIN(used, (u64)65536u));
    if (commands->vertexCount > commands->maxVertexCount || commands->indexCount > commands->maxIndexCount ||
        commands->textureCount > commands->maxVertexTextureCount)
        return 0;
    vertexRoom = OA_MIN(vertexRoom, (u64)commands->maxVertexCount - commands->vertexCount);
    u64 room = vertexRoom / 4;
    room = OA_MIN(room, ((u64)commands->maxIndexCount - commands->indexCount) / 6);
    room = OA_MIN(room, (u64)commands->maxVertexTextureCount - commands->textureCount);
    return (u32)OA_MIN(room, (u64)U32_MAX);
}

// push_text_char into a batch glyph_room vouched for.
static inline void glyph_append(RenderGroup* group, PackedFont* font, v3 p, const PackedGlyph* glyph, u32 packed,
                                v2 xAxis, v2 yAxis)
{
    RenderCommands* commands = group->commands;
    RenderEntryBatch* batch = group->currentBatch;
    u32 base = commands->vertexCount;
    u32 baseIndex = base - batch->vertexOffset;
    batch->vertexCount += 4;
    batch->indexCount += 6;
    commands->textures[commands->textureCount++] = font->data->fontTexture;
    u16* indices = commands->indices + commands->indexCount;
    commands->vertexCount += 4;
    commands->indexCount += 6;
    for (u32 i = 0; i < 6; ++i) indices[i] = (u16)(gQuadIndices[i] + baseIndex);
    glyph_quad(commands->vertices + base, font->atlasScale, p, glyph, packed, xAxis, yAxis);
}

static void push_text_char_packed(RenderGroup* group, PackedFont* font, v3 p, PackedGlyph* glyph, u32 packed,
                                  v2 xAxis, v2 yAxis);

// The layout loop once for measuring and once for drawing, so neither carries
// the other's work.
template <bool measure>
static OA_Rectangle2 text_layout(RenderGroup* group, PackedFont* font, v3 p, OA_String text, v4 colour, v2 xAxis,
                                 v2 yAxis, bool* malformed = nullptr)
{
    OA_Rectangle2 bounds = {{0.0f, 0.0f}, {0.0f, 0.0f}};
    PackedFontAtlas* atlas = font ? font->data : nullptr;
    if (text.size == 0 || !atlas || !atlas->loaded) return bounds;

    v2 pen = v2_add_scaled(v2{p.x, p.y}, yAxis, font->ascent + font->lineGap * 0.5f);
    if (xAxis.y == 0.0f && yAxis.x == 0.0f) pen.y = floorf(pen.y);
    else if (xAxis.x == 0.0f && yAxis.y == 0.0f) pen.x = floorf(pen.x);
    bounds.min = v2{FLT_MAX, FLT_MAX};
    bounds.max = v2{-FLT_MAX, -FLT_MAX};
    f32 scale = font->scale;
    u32 previous = 0;
    bool lineStart = true;
    const u32 glyphCount = atlas->glyphCount;
    // Drawing: the colour packs once, and glyphs that surely fit the batch
    // skip the per-glyph checks.
    u32 packed = measure ? 0u : pack_rgba8_premultiplied(colour);
    u32 room = 0;

    OA_String rest = text;
    while (rest.size)
    {
        u32 codePoint;
        if (rest.data[0] < 0x80)
        {
            codePoint = rest.data[0];
            ++rest.data;
            --rest.size;
        }
        else
        {
            codePoint = utf8_decode(&rest);
            if (codePoint == UTF8_INVALID)
            {
                packed_font_report_malformed(rest.data[0]);
                if (malformed) *malformed = true;
                ++rest.data;
                --rest.size;
                previous = 0;
                continue;
            }
        }
        if (codePoint == '\n')
        {
            pen = v2_add_scaled(pen, xAxis, p.x - pen.x);
            pen = v2_add_scaled(pen, yAxis, font->lineHeight);
            previous = 0;
            lineStart = true;
            continue;
        }
        u32 g;
        PackedGlyph* glyph = packed_font_lookup_loaded(atlas, codePoint, &g);
        if (previous != 0 && previous < glyphCount && g < glyphCount)
            pen = v2_add_scaled(pen, xAxis, (f32)packed_font_kerning(atlas, previous, g) * scale);
        if (lineStart) pen = v2_add_scaled(pen, xAxis, -(f32)glyph->leftSideBearing * scale);
        if constexpr (measure)
        {
            v2 corner = v2_add_scaled(pen, xAxis, (f32)glyph->leftSideBearing * scale);
            corner = v2_add_scaled(corner, yAxis, -(f32)glyph->boxTop * scale);
            f32 w = (f32)glyph->boxWidth * scale;
            f32 h = (f32)glyph->boxHeight * scale;
            v2 extent = {OA_MAX(w * xAxis.x, h * yAxis.x), OA_MAX(w * xAxis.y, h * yAxis.y)};
            v2 far = {corner.x + extent.x, corner.y + extent.y};
            bounds.min = v2{OA_MIN(bounds.min.x, corner.x), OA_MIN(bounds.min.y, corner.y)};
            bounds.max = v2{OA_MAX(bounds.max.x, far.x), OA_MAX(bounds.max.y, far.y)};
        }
        else if (room)
        {
            glyph_append(group, font, v3{pen.x, pen.y, p.z}, glyph, packed, xAxis, yAxis);
            --room;
        }
        else
        {
            push_text_char_packed(group, font, v3{pen.x, pen.y, p.z}, glyph, packed, xAxis, yAxis);
            if (group) room = glyph_room(group, font);
        }
        pen = v2_add_scaled(pen, xAxis, (f32)glyph->advance * scale + font->extraAdvance);
        previous = g;
        lineStart = false;
    }
    // Drawing leaves the bounds at their start value.
    return bounds;
}

static inline u64 measure_mix(u64 h, u64 word)
{
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 29);
}

static inline u64 measure_bits(f32 a, f32 b)
{
    u32 x, y;
    memcpy(&x, &a, 4);
    memcpy(&y, &b, 4);
    return (u64)x | ((u64)y << 32);
}

// Bytes 0..n-1 (n 1..8) of at as a little-endian word, zeros above, reading
// nothing outside them. Overlapping loads give the same bytes twice.
static inline u64 measure_tail(const u8* at, u32 n)
{
    if (n >= 4)
    {
        u32 lo, hi;
        memcpy(&lo, at, 4);
        memcpy(&hi, at + n - 4, 4);
        return (u64)lo | ((u64)hi << (8 * (n - 4)));
    }
    return (u64)at[0] | ((u64)at[n / 2] << (8 * (n / 2))) | ((u64)at[n - 1] << (8 * (n - 1)));
}

// The id of a font view and axes in the cache, taken on when new: the
// oldest view gives its place up, and with its id its slots.
static u32 measure_view(PackedFontMeasureCache* cache, const u64* key)
{
    auto same = [key](const PackedFontMeasureView& v) {
        u64 differ = 0;
        for (u32 i = 0; i < 7; ++i) differ |= v.key[i] ^ key[i];
        return v.id != 0 && differ == 0;
    };
    if (cache->lastView < PACKED_FONT_MEASURE_VIEWS && same(cache->views[cache->lastView]))
        return cache->views[cache->lastView].id;
    for (u32 i = 0; i < PACKED_FONT_MEASURE_VIEWS; ++i)
        if (same(cache->views[i]))
        {
            cache->lastView = i;
            return cache->views[i].id;
        }
    // Ids run to 2^24 - 1; then everything kept goes and they start over.
    if (cache->nextId >= (1u << 24))
    {
        memset(cache, 0, sizeof(*cache));
        cache->nextId = 1;
    }
    if (cache->nextId == 0) cache->nextId = 1; // a fresh cache
    u32 at = cache->nextView % PACKED_FONT_MEASURE_VIEWS;
    cache->nextView = at + 1;
    PackedFontMeasureView* v = &cache->views[at];
    for (u32 i = 0; i < 7; ++i) v->key[i] = key[i];
    v->id = cache->nextId++;
    cache->lastView = at;
    return v->id;
}

// A measurement out of the atlas's cache, else made and kept. Texts with
// malformed bytes are measured every time, so each report is made again.
static OA_Rectangle2 text_measure_kept(PackedFont* font, v3 p, OA_String text, v2 xAxis, v2 yAxis)
{
    PackedFontAtlas* atlas = font ? font->data : nullptr;
    PackedFontMeasureCache* cache = atlas && atlas->loaded ? atlas->measures : nullptr;
    if (!cache || text.size == 0 || text.size > PACKED_FONT_MEASURE_TEXT)
        return text_layout<true>(nullptr, font, p, text, v4{}, xAxis, yAxis);

    // The key is built in registers: bytes stored one by one and read back
    // as words would stall on every lookup.
    u64 view[7];
    memcpy(view, font, 40);
    view[5] = measure_bits(xAxis.x, xAxis.y);
    view[6] = measure_bits(yAxis.x, yAxis.y);
    u32 id = measure_view(cache, view);
    u64 position = measure_bits(p.x, p.y);
    u64 words[PACKED_FONT_MEASURE_TEXT / 8] = {};
    const u32 full = text.size / 8, left = text.size % 8;
    for (u32 i = 0; i < full; ++i) memcpy(&words[i], text.data + 8 * i, 8);
    if (left) words[full] = measure_tail(text.data + 8 * full, left);
    u64 h = measure_mix(0x9E3779B97F4A7C15ull ^ ((u64)id << 8 | text.size), position);
    for (u32 i = 0; i < full + (left != 0); ++i) h = measure_mix(h, words[i]);
    // The last word's high bytes reach the low bits only through this.
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    u64 tag = (h & 0xFFFFFFFF00000000ull) | (u64)id << 8 | text.size;
    PackedFontMeasure* set =
        &cache->slots[((u32)h % (PACKED_FONT_MEASURE_SLOTS / PACKED_FONT_MEASURE_WAYS)) * PACKED_FONT_MEASURE_WAYS];
    for (u32 w = 0; w < PACKED_FONT_MEASURE_WAYS; ++w)
    {
        const PackedFontMeasure* m = &set[w];
        u64 differ = (m->tag ^ tag) | (m->position ^ position);
        for (u32 i = 0; i < PACKED_FONT_MEASURE_TEXT / 8; ++i) differ |= m->text[i] ^ words[i];
        if (!differ) return m->bounds;
    }

    bool malformed = false;
    OA_Rectangle2 bounds = text_layout<true>(nullptr, font, p, text, v4{}, xAxis, yAxis, &malformed);
    if (malformed) return bounds;
    // The newest goes first in its set; the other one falls out.
    set[1] = set[0];
    PackedFontMeasure* m = &set[0];
    m->tag = tag;
    m->position = position;
    for (u32 i = 0; i < PACKED_FONT_MEASURE_TEXT / 8; ++i) m->text[i] = words[i];
    m->bounds = bounds;
    return bounds;
}

void text_measure(PackedFont* font, v3 p, OA_String text, v2 xAxis, v2 yAxis, OA_Rectangle2* bounds)
{
    *bounds = text_measure_kept(font, p, text, xAxis, yAxis);
}

OA_Rectangle2 text_op(RenderGroup* group, PackedFont* font, v3 p, OA_String text, int measure, v4 colour, v2 xAxis,
                      v2 yAxis)
{
    if (measure) return text_measure_kept(font, p, text, xAxis, yAxis);
    return text_layout<false>(group, font, p, text, colour, xAxis, yAxis);
}

// push_text_char with the colour packed already.
static void push_text_char_packed(RenderGroup* group, PackedFont* font, v3 p, PackedGlyph* glyph, u32 packed,
                                  v2 xAxis, v2 yAxis)
{
    PackedFontAtlas* atlas = font ? font->data : nullptr;
    if (!group || !glyph || !atlas || !atlas->loaded) return;
    if (group->fontScale != font->atlasScale)
    {
        group->fontScale = font->atlasScale;
        group->currentBatch = nullptr;
    }
    if (!get_current_vertices(group, 4, 6, atlas->fontTexture)) return;
    Vertex* vertices = push_vertices_in_place(group, atlas->fontTexture, 4, 6, gQuadIndices);
    if (vertices) glyph_quad(vertices, font->atlasScale, p, glyph, packed, xAxis, yAxis);
}

void push_text_char(RenderGroup* group, PackedFont* font, v3 p, PackedGlyph* glyph, v4 colour, v2 xAxis, v2 yAxis)
{
    push_text_char_packed(group, font, p, glyph, pack_rgba8_premultiplied(colour), xAxis, yAxis);
}
