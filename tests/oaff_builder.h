// oaff_builder.h: small synthetic "oaff" font files for tests, and render
// commands over arrays of exact capacity (so ASan sees any write past them).
//
// OaffBuilder holds the header words, the code-point map, the glyph table
// and the kerning; build() lays them out as the reader expects (the atlas
// filled with a gradient), the kerning as the matrix or, with kerningPairs,
// as the pair list (in the order given, so a test can break it). test_font() is the font most tests share:
// an empty glyph 0, '?', 'A' and 'V' with a kerning pair, a zero-advance
// glyph, 'j' with a negative bearing, 'l', ' ', and the header metrics
// 3968 / -1024 / 4928 at 1/4096 em.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "orvik_font.h"
#include "simple_renderer.h"

struct OaffBuilder
{
    u64 totalSizeOverride = 0; // non-zero: written instead of the real size
    char magic[4] = {'o', 'a', 'f', 'f'};
    u32 atlasSide = 8;
    u32 atlasSideOverride = 0; // non-zero: written instead of the real side
    f32 unitScale = 1.0f / 4096.0f;
    u32 codePointCount = 256;
    u32 glyphCountOverride = 0; // non-zero: written instead of the real count
    u32 reserved = 0;
    s32 ascent = 3968;
    s32 descent = -1024;
    s32 lineHeight = 4928;
    std::vector<u16> map = std::vector<u16>(256, 0);
    std::vector<PackedGlyph> glyphs = std::vector<PackedGlyph>(1, PackedGlyph{}); // glyph 0: empty
    std::vector<std::pair<std::pair<u32, u32>, s32>> kerns;                        // (previous, current) -> units
    bool withKerning = true; // false: the file ends after the glyph table
    bool kerningPairs = false; // true: a pair count and the pairs instead of the matrix
    u64 pairCountOverride = ~0ull; // else: written instead of the real count

    // Appends a glyph and maps the code point to it (when inside the map).
    u32 add_glyph(u32 codePoint, PackedGlyph glyph)
    {
        u32 index = (u32)glyphs.size();
        glyphs.push_back(glyph);
        if (codePoint < map.size()) map[codePoint] = (u16)index;
        return index;
    }

    void kern(u32 previous, u32 current, s32 units) { kerns.push_back({{previous, current}, units}); }

    void set_code_point_count(u32 count)
    {
        codePointCount = count;
        map.resize(count, 0);
    }

    std::vector<u8> build() const
    {
        u64 n = glyphs.size();
        u64 side = atlasSide;
        u64 kerningBytes = !withKerning ? 0 : kerningPairs ? 4 + OAFF_KERNING_PAIR_SIZE * kerns.size() : 4ull * n * n;
        u64 size = OAFF_HEADER_SIZE + side * side + 2ull * map.size() + OAFF_GLYPH_SIZE * n + kerningBytes;
        std::vector<u8> out(size, 0);
        OaffHeader header = {};
        header.totalSize = totalSizeOverride ? totalSizeOverride : size;
        memcpy(header.magic, magic, 4);
        header.atlasSide = atlasSideOverride ? atlasSideOverride : atlasSide;
        header.unitScale = unitScale;
        header.codePointCount = codePointCount;
        header.glyphCount = glyphCountOverride ? glyphCountOverride : (u32)n;
        header.reserved = reserved;
        header.ascent = ascent;
        header.descent = descent;
        header.lineHeight = lineHeight;
        memcpy(out.data(), &header, sizeof(header));
        u8* at = out.data() + OAFF_HEADER_SIZE;
        for (u64 i = 0; i < side * side; ++i) at[i] = (u8)(i * 7);
        at += side * side;
        memcpy(at, map.data(), 2 * map.size());
        at += 2 * map.size();
        memcpy(at, glyphs.data(), OAFF_GLYPH_SIZE * n);
        at += OAFF_GLYPH_SIZE * n;
        if (withKerning && kerningPairs)
        {
            u32 count = pairCountOverride != ~0ull ? (u32)pairCountOverride : (u32)kerns.size();
            memcpy(at, &count, 4);
            at += 4;
            for (auto& k : kerns)
            {
                OaffKerningPair pair = {(u16)k.first.first, (u16)k.first.second, k.second};
                memcpy(at, &pair, sizeof(pair));
                at += sizeof(pair);
            }
            return out;
        }
        for (auto& k : kerns)
        {
            if (!withKerning) break;
            s32 units = k.second;
            memcpy(at + 4 * ((u64)k.first.first * n + k.first.second), &units, 4);
        }
        return out;
    }
};

// Glyph records of the shared test font, in font units (4096 per em) and
// atlas pixels (64 per em: 64 units a pixel, 8 pixels of padding).
inline PackedGlyph test_glyph(s32 lsb, s32 top, s32 width, s32 height, s32 advance, f32 u0 = 0.0f, f32 v0 = 0.0f)
{
    PackedGlyph g = {};
    g.leftSideBearing = lsb;
    g.boxTop = top;
    g.boxWidth = width;
    g.boxHeight = height;
    g.advance = advance;
    // The quad: the outline plus 8 pixels each way; y0 is its top above the
    // baseline and y1 = y0 + its height, as x1 = x0 + its width.
    g.x0 = (f32)lsb / 64.0f - 8.0f;
    g.x1 = g.x0 + (f32)width / 64.0f + 16.0f;
    g.y0 = (f32)top / 64.0f + 8.0f;
    g.y1 = g.y0 + (f32)height / 64.0f + 16.0f;
    g.u0 = u0;
    g.v0 = v0;
    g.u1 = u0 + 0.25f;
    g.v1 = v0 + 0.25f;
    return g;
}

struct TestFont
{
    OaffBuilder builder;
    u32 question, a, v, zeroAdvance, j, l, space;
    static constexpr u32 ZeroAdvanceCodePoint = 0xB7; // a mapped glyph without advance
    static constexpr s32 KernAV = -412;
    static constexpr s32 KernZeroAdvanceA = -300;

    TestFont()
    {
        question = builder.add_glyph('?', test_glyph(100, 2900, 1800, 2900, 2200));
        a = builder.add_glyph('A', test_glyph(16, 2990, 2670, 2990, 2800, 0.25f, 0.0f));
        v = builder.add_glyph('V', test_glyph(40, 2990, 2600, 2990, 2700, 0.5f, 0.0f));
        zeroAdvance = builder.add_glyph(ZeroAdvanceCodePoint, test_glyph(0, 1000, 500, 500, 0));
        j = builder.add_glyph('j', test_glyph(-200, 3000, 900, 3800, 1100, 0.0f, 0.25f));
        l = builder.add_glyph('l', test_glyph(390, 3100, 360, 3100, 1140, 0.25f, 0.25f));
        space = builder.add_glyph(' ', test_glyph(0, 0, 0, 0, 1300));
        builder.kern(a, v, KernAV);
        builder.kern(zeroAdvance, a, KernZeroAdvanceA);
    }
};

// Render commands over malloc'd arrays of exactly the given capacities.
struct TestCommands
{
    RenderCommands commands = {};
    u8* pushBuffer = nullptr;

    TestCommands(u32 width, u32 height, u32 pushBytes = RENDER_PUSH_BUFFER_SIZE, u32 vertexCapacity = 65536 * 2,
                 u32 indexCapacity = 65536 * 3, u32 textureCapacity = 4096)
    {
        pushBuffer = (u8*)malloc(pushBytes ? pushBytes : 1);
        commands.settings.width = width;
        commands.settings.height = height;
        commands.pushBufferSize = pushBytes;
        commands.pushBufferBase = pushBuffer;
        commands.pushBufferAt = pushBuffer;
        commands.maxVertexCount = vertexCapacity;
        commands.vertices = (Vertex*)malloc((u64)(vertexCapacity ? vertexCapacity : 1) * sizeof(Vertex));
        commands.maxIndexCount = indexCapacity;
        commands.indices = (u16*)malloc((u64)(indexCapacity ? indexCapacity : 1) * sizeof(u16));
        commands.maxVertexTextureCount = textureCapacity;
        commands.textures = (RendererTexture*)malloc((u64)(textureCapacity ? textureCapacity : 1) * sizeof(RendererTexture));
    }
    TestCommands(const TestCommands&) = delete;
    TestCommands& operator=(const TestCommands&) = delete;
    ~TestCommands()
    {
        free(pushBuffer);
        free(commands.vertices);
        free(commands.indices);
        free(commands.textures);
    }

    // Aligned copies of the batches of the push buffer in order (the clear
    // entries skipped); the payloads themselves lie at odd addresses.
    std::vector<RenderEntryBatch> batches()
    {
        std::vector<RenderEntryBatch> result;
        RenderEntryRead entry;
        for (const u8* at = commands.pushBufferBase; render_next_entry(at, commands.pushBufferAt, &entry);
             at += entry.size)
            if (entry.known && entry.type == RenderEntry_Batch) result.push_back(render_entry_batch(entry));
        return result;
    }
};

// Twice the signed area of a triangle in y-down coordinates: positive when
// it runs clockwise on screen, the front faces the back-end keeps.
inline f32 triangle_area2(v3 a, v3 b, v3 c)
{
    return (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
}
