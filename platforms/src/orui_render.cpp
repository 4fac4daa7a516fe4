// orui_render.cpp: hashing the command list and turning it into pushes.
//
// [SECTION] Change test and damage
// [SECTION] Shapes
// [SECTION] Icons
// [SECTION] Walk
#include "orui_render.h"

#include <math.h>
#include <string.h>

#include "app.h"
#include "orvik_font.h"
#include "orvik_log.h"

// [SECTION] Change test and damage
// The drawn records of a list in walk order, with the clip in force for
// each. The jumps hold addresses in the live list (origin); data is the
// list being walked, the live one or its kept copy. False when the list
// cannot be walked to its end or has more records than items holds.
static bool orui_damage_walk(const u8* data, u32 used, const u8* origin, OruiDamageItem* items, u32* count,
                             u32* records, OA_Rectangle2* endClip, u32* callbacksEnd)
{
    *count = 0;
    *records = 0;
    *callbacksEnd = 0;
    const u8* end = data + used;
    const u8* at = data;
    u64 walked = 0;
    OA_Rectangle2 clip = ORUI_UNCLIPPED;
    while (at < end)
    {
        OruiCommand header;
        if ((u64)(end - at) < sizeof(header)) return false;
        memcpy(&header, at, sizeof(header));
        if (header.size < sizeof(header) || header.size > (u64)(end - at)) return false;
        walked += header.size;
        if (walked > used) return false;
        if (header.type == OruiCommand_Jump)
        {
            OruiJumpCommand jump;
            if (header.size < sizeof(jump)) return false;
            memcpy(&jump, at, sizeof(jump));
            const u8* destination = (const u8*)jump.destination;
            if (destination < origin || destination > origin + used) return false;
            if (destination == origin + used) break;
            at = data + (destination - origin);
            continue;
        }
        u32 index = (*records)++;
        if (header.type == OruiCommand_Callback) *callbacksEnd = index + 1;
        if (header.type == OruiCommand_Clip)
        {
            OruiClipCommand c;
            if (header.size >= sizeof(c))
            {
                orui_load_record(&c, at);
                clip.min = c.rect.min;
                clip.max = v2{OA_MAX(c.rect.min.x, c.rect.max.x), OA_MAX(c.rect.min.y, c.rect.max.y)};
            }
        }
        else
        {
            if (*count >= ORUI_DAMAGE_MAX_ITEMS) return false;
            items[(*count)++] = OruiDamageItem{(u32)(at - data), header.size, clip, index};
        }
        at += header.size;
    }
    *endClip = clip;
    return true;
}

// The first record, in walk order and jumps not counted, in which two lists
// differ, and where it lies in the second; false when either cannot be
// walked or holds a callback (which draws from outside the list).
static bool orui_first_difference(const u8* a, u32 aUsed, const u8* b, u32 bUsed, u32* index, u32* offset,
                                  u64* walked)
{
    const u8* origin = b;
    struct Walker
    {
        const u8* data;
        u32 used;
        const u8* at;
        u64 walked;
        // The next record that is no jump; null at the end, false when broken.
        bool next(const u8* origin, const u8** record, OruiCommand* header)
        {
            const u8* end = data + used;
            for (;;)
            {
                if (at >= end)
                {
                    *record = nullptr;
                    return true;
                }
                if ((u64)(end - at) < sizeof(*header)) return false;
                memcpy(header, at, sizeof(*header));
                if (header->size < sizeof(*header) || header->size > (u64)(end - at)) return false;
                walked += header->size;
                if (walked > used) return false;
                if (header->type == OruiCommand_Callback) return false;
                if (header->type != OruiCommand_Jump)
                {
                    *record = at;
                    return true;
                }
                OruiJumpCommand jump;
                if (header->size < sizeof(jump)) return false;
                memcpy(&jump, at, sizeof(jump));
                const u8* destination = (const u8*)jump.destination;
                if (destination < origin || destination > origin + used) return false;
                at = data + (destination - origin);
            }
        }
    };
    Walker x = {a, aUsed, a, 0}, y = {b, bUsed, b, 0};
    for (u32 k = 0;; ++k)
    {
        const u8 *p, *q;
        OruiCommand hp, hq;
        if (!x.next(origin, &p, &hp) || !y.next(origin, &q, &hq)) return false;
        if (!p || !q || hp.size != hq.size || memcmp(p, q, hp.size) != 0)
        {
            *index = k;
            *offset = q ? (u32)(q - b) : bUsed;
            // The bytes the second list's walk has behind it there: its jumps
            // may differ from the first's, and the walk's cycle test counts them.
            *walked = q ? y.walked - hq.size : y.walked;
            return true;
        }
        x.at += hp.size;
        y.at += hq.size;
    }
}

static bool orui_same_item(const u8* a, const OruiDamageItem& x, const u8* b, const OruiDamageItem& y)
{
    return x.size == y.size && memcmp(&x.clip, &y.clip, sizeof(x.clip)) == 0 &&
           memcmp(a + x.offset, b + y.offset, x.size) == 0;
}

static OA_Rectangle2 orui_grown(OA_Rectangle2 r, f32 by)
{
    return OA_Rectangle2{{r.min.x - by, r.min.y - by}, {r.max.x + by, r.max.y + by}};
}

#define ORUI_DAMAGE_LOOK_AHEAD 8u
#define ORUI_DAMAGE_LINE_PIECES 6u

// A line is one unshaded quad, half its thickness to either side of it and
// flat at its ends: it reaches no further from its ends' box than that, and
// a pixel more for the rounding of its edges.
static f32 orui_line_reach(f32 thickness) { return 0.5f * fabsf(thickness) + 2.0f; }

#define ORUI_EVERYWHERE OA_Rectangle2{{-1e30f, -1e30f}, {1e30f, 1e30f}}
#define ORUI_NOWHERE OA_Rectangle2{{1.0f, 1.0f}, {0.0f, 0.0f}}

// Toolkit units that a record's drawing can touch, generously: every shape
// carries a few pixels of smoothing around its edge, and glyph quads reach
// past the outlines that measuring gives.
static OA_Rectangle2 orui_record_bounds(OruiState* state, const u8* at, const OruiDamageItem& item)
{
    OruiCommand header;
    memcpy(&header, at, sizeof(header));
    f32 lh = orui_font_units(state->font, 1.0f);
    OA_Rectangle2 r = ORUI_EVERYWHERE;
    switch (header.type)
    {
    case OruiCommand_Line:
    {
        OruiLineCommand c;
        if (item.size < sizeof(c)) return ORUI_NOWHERE;
        orui_load_record(&c, at);
        r = OA_Rectangle2{{OA_MIN(c.p0.x, c.p1.x), OA_MIN(c.p0.y, c.p1.y)},
                          {OA_MAX(c.p0.x, c.p1.x), OA_MAX(c.p0.y, c.p1.y)}};
        r = orui_grown(r, orui_line_reach(c.thickness));
        break;
    }
    case OruiCommand_Rect:
    {
        OruiRectCommand c;
        if (item.size < sizeof(c)) return ORUI_NOWHERE;
        orui_load_record(&c, at);
        r = OA_Rectangle2{{OA_MIN(c.rect.min.x, c.rect.max.x), OA_MIN(c.rect.min.y, c.rect.max.y)},
                          {OA_MAX(c.rect.min.x, c.rect.max.x), OA_MAX(c.rect.min.y, c.rect.max.y)}};
        f32 border = (c.flags & OruiRect_Outline) ? fabsf(c.thickness) : 0.0f;
        r = orui_grown(r, 2.0f * border + lh * 0.12f + 4.0f);
        break;
    }
    case OruiCommand_Circle:
    {
        OruiCircleCommand c;
        if (item.size < sizeof(c)) return ORUI_NOWHERE;
        orui_load_record(&c, at);
        f32 reach = fabsf(c.radius) + 2.0f * fabsf(c.thickness) + lh * 0.12f + 4.0f;
        r = OA_Rectangle2{{c.centre.x - reach, c.centre.y - reach}, {c.centre.x + reach, c.centre.y + reach}};
        break;
    }
    case OruiCommand_Text:
    {
        OruiTextCommand c;
        if (item.size < sizeof(c)) return ORUI_NOWHERE;
        orui_load_record(&c, at);
        if (c.length > item.size - sizeof(c)) return ORUI_NOWHERE;
        OA_String text = {c.length, (u8*)at + sizeof(c)};
        text_measure(c.font, v3{c.position.x, c.position.y, 0}, text, c.xAxis, c.yAxis, &r);
        if (r.min.x > r.max.x || r.min.y > r.max.y) return ORUI_NOWHERE; // nothing drawn
        f32 size = c.font ? c.font->lineHeight : 0.0f;
        r = orui_grown(r, size * 0.5f + 2.0f);
        break;
    }
    case OruiCommand_Icon:
    {
        OruiIconCommand c;
        if (item.size < sizeof(c)) return ORUI_NOWHERE;
        orui_load_record(&c, at);
        // The glyph is a square of the rectangle's height from its left edge.
        f32 h = fabsf(c.rect.max.y - c.rect.min.y);
        r = OA_Rectangle2{{OA_MIN(c.rect.min.x, c.rect.max.x), OA_MIN(c.rect.min.y, c.rect.max.y)},
                          {OA_MAX(OA_MAX(c.rect.min.x, c.rect.max.x), c.rect.min.x + 2.0f * h),
                           OA_MAX(c.rect.min.y, c.rect.max.y)}};
        r = orui_grown(r, h * 0.5f + lh + 4.0f);
        break;
    }
    case OruiCommand_Callback: break; // draws anything anywhere
    default: return ORUI_NOWHERE;      // unknown: draws nothing
    }
    if (!(r.min.x == r.min.x) || !(r.min.y == r.min.y) || !(r.max.x == r.max.x) || !(r.max.y == r.max.y))
        return ORUI_EVERYWHERE;
    // The clip bounds what the record can draw.
    r.min = v2{OA_MAX(r.min.x, item.clip.min.x), OA_MAX(r.min.y, item.clip.min.y)};
    r.max = v2{OA_MIN(r.max.x, item.clip.max.x), OA_MIN(r.max.y, item.clip.max.y)};
    return r;
}

// Window pixels that an unchanged opaque rectangle drawn after every
// changed record covers whatever lies beneath it: nothing changed there
// shows, so no damage reaches them (the popup's inner rect over the part of
// its spinner's ray inside the border band).
#define ORUI_DAMAGE_MAX_COVERS 8u

struct OruiDamageSet
{
    u32 count;
    s32 width, height;
    RenderDamageRect rects[RENDER_MAX_DAMAGE_RECTS];
    u32 coverCount;
    RenderDamageRect covers[ORUI_DAMAGE_MAX_COVERS];
};

// The pixels whose every fragment a rectangle record paints opaque: a
// plain fill of full alpha, inside its rounded corners' radius and a pixel
// of edge shading, and inside its clip. False when it has none.
static bool orui_cover_of(const u8* at, const OruiDamageItem& item, s32 width, s32 height, RenderDamageRect* cover)
{
    OruiRectCommand c;
    if (item.size != sizeof(c)) return false;
    orui_load_record(&c, at);
    if (c.header.type != OruiCommand_Rect) return false;
    if (c.flags & (OruiRect_Outline | OruiRect_ShadeA | OruiRect_ShadeB | OruiRect_TwoColour)) return false;
    if (!(c.colour.w >= 1.0f)) return false;
    // A rectangle that is no number draws nothing and covers nothing.
    const f32 edges[5] = {c.rect.min.x, c.rect.min.y, c.rect.max.x, c.rect.max.y, c.radius};
    for (f32 e : edges)
        if (!(e > -1e30f && e < 1e30f)) return false;
    f32 inset = fabsf(c.radius) + 1.5f;
    f32 halfW = (f32)width * 0.5f, halfH = (f32)height * 0.5f;
    f32 x0 = OA_MAX(c.rect.min.x + inset, item.clip.min.x) + halfW;
    f32 y0 = OA_MAX(c.rect.min.y + inset, item.clip.min.y) + halfH;
    f32 x1 = OA_MIN(c.rect.max.x - inset, item.clip.max.x) + halfW;
    f32 y1 = OA_MIN(c.rect.max.y - inset, item.clip.max.y) + halfH;
    // Whole pixels only, inwards.
    x0 = ceilf(OA_MAX(x0, 0.0f)), y0 = ceilf(OA_MAX(y0, 0.0f));
    x1 = floorf(OA_MIN(x1, (f32)width)), y1 = floorf(OA_MIN(y1, (f32)height));
    if (!(x0 < x1) || !(y0 < y1)) return false;
    *cover = RenderDamageRect{(s32)x0, (s32)y0, (s32)x1, (s32)y1};
    return true;
}

// The largest covers among the records drawn after every change (the
// lists' common end), when the shading is plain.
static void orui_find_covers(OruiDamageSet* set, OruiState* state, const u8* list, const OruiDamageItem* items,
                             u32 first, u32 end)
{
    set->coverCount = 0;
    if (state->debugLayout) return;
    for (u32 k = first; k < end; ++k)
    {
        RenderDamageRect cover;
        if (!orui_cover_of(list + items[k].offset, items[k], set->width, set->height, &cover)) continue;
        if (set->coverCount < ORUI_DAMAGE_MAX_COVERS)
        {
            set->covers[set->coverCount++] = cover;
            continue;
        }
        u32 smallest = 0;
        for (u32 i = 1; i < set->coverCount; ++i)
            if (render_rect_area(set->covers[i]) < render_rect_area(set->covers[smallest])) smallest = i;
        if (render_rect_area(cover) > render_rect_area(set->covers[smallest])) set->covers[smallest] = cover;
    }
}

// Adds toolkit units r as whole window pixels, less what the covers hide:
// each cover cuts a piece into at most four around it.
static void orui_damage_add(OruiDamageSet* set, OA_Rectangle2 r)
{
    if (!(r.min.x <= r.max.x) || !(r.min.y <= r.max.y)) return;
    f32 halfW = (f32)set->width * 0.5f, halfH = (f32)set->height * 0.5f;
    f32 x0 = floorf(r.min.x + halfW) - 1.0f, y0 = floorf(r.min.y + halfH) - 1.0f;
    f32 x1 = ceilf(r.max.x + halfW) + 1.0f, y1 = ceilf(r.max.y + halfH) + 1.0f;
    x0 = OA_MAX(x0, 0.0f);
    y0 = OA_MAX(y0, 0.0f);
    x1 = OA_MIN(x1, (f32)set->width);
    y1 = OA_MIN(y1, (f32)set->height);
    if (!(x0 < x1) || !(y0 < y1)) return;
    const u32 maxPieces = 4u * ORUI_DAMAGE_MAX_COVERS + 1u;
    RenderDamageRect pieces[maxPieces];
    u32 count = 1;
    pieces[0] = RenderDamageRect{(s32)x0, (s32)y0, (s32)x1, (s32)y1};
    for (u32 c = 0; c < set->coverCount; ++c)
    {
        const RenderDamageRect& o = set->covers[c];
        for (u32 i = 0; i < count;)
        {
            RenderDamageRect p = pieces[i];
            if (!render_rect_overlap(o, p))
            {
                ++i;
                continue;
            }
            // Above, below, and beside it within its rows.
            RenderDamageRect around[4] = {{p.x0, p.y0, p.x1, o.y0},
                                          {p.x0, o.y1, p.x1, p.y1},
                                          {p.x0, OA_MAX(p.y0, o.y0), o.x0, OA_MIN(p.y1, o.y1)},
                                          {o.x1, OA_MAX(p.y0, o.y0), p.x1, OA_MIN(p.y1, o.y1)}};
            u32 kept = 0;
            for (const RenderDamageRect& a : around) kept += !render_rect_empty(a);
            if (count - 1 + kept > maxPieces)
            {
                ++i; // no room: this piece stays whole
                continue;
            }
            pieces[i] = pieces[--count];
            for (const RenderDamageRect& a : around)
                if (!render_rect_empty(a)) pieces[count++] = a;
            // The pieces added lie outside this cover; the one moved to i
            // is looked at next.
        }
    }
    for (u32 i = 0; i < count; ++i) render_damage_add(set->rects, &set->count, pieces[i]);
}

// A record's drawing into the set; a slanted line as a few boxes along it,
// as its one box would hold far more than the line.
static void orui_damage_add_record(OruiDamageSet* set, OruiState* state, const u8* at, const OruiDamageItem& item)
{
    OruiCommand header;
    memcpy(&header, at, sizeof(header));
    OruiLineCommand c;
    if (header.type != OruiCommand_Line || item.size < sizeof(c))
    {
        orui_damage_add(set, orui_record_bounds(state, at, item));
        return;
    }
    orui_load_record(&c, at);
    f32 dx = c.p1.x - c.p0.x, dy = c.p1.y - c.p0.y;
    f32 length = sqrtf(dx * dx + dy * dy);
    u32 pieces = length < 1e30f ? (u32)OA_MIN(ceilf(length / 24.0f), (f32)ORUI_DAMAGE_LINE_PIECES) : 1u;
    if (pieces <= 1 || dx == 0.0f || dy == 0.0f)
    {
        orui_damage_add(set, orui_record_bounds(state, at, item));
        return;
    }
    f32 grow = orui_line_reach(c.thickness);
    for (u32 i = 0; i < pieces; ++i)
    {
        f32 t0 = (f32)i / (f32)pieces, t1 = (f32)(i + 1) / (f32)pieces;
        v2 a = {c.p0.x + dx * t0, c.p0.y + dy * t0}, b = {c.p0.x + dx * t1, c.p0.y + dy * t1};
        OA_Rectangle2 r = orui_grown(OA_Rectangle2{{OA_MIN(a.x, b.x), OA_MIN(a.y, b.y)}, {OA_MAX(a.x, b.x), OA_MAX(a.y, b.y)}},
                                     grow);
        r.min = v2{OA_MAX(r.min.x, item.clip.min.x), OA_MAX(r.min.y, item.clip.min.y)};
        r.max = v2{OA_MIN(r.max.x, item.clip.max.x), OA_MIN(r.max.y, item.clip.max.y)};
        orui_damage_add(set, r);
    }
}

// Two rectangle records alike but for one edge, unshaded (the shading and
// the two-colour form depend on the whole size): only near the old and the
// new edge and the opposite one can a pixel differ much, as the
// rounded-rectangle shading of a pixel deep inside depends only on the edges
// nearest it. Along the two other edges a smoothed pixel can still differ by
// a step: the distance the shader interpolates over the rectangle's quad
// rounds with the quad's corners, and a pixel that stands halfway rounds
// either way. True when added so.
static bool orui_damage_add_moved_edge(OruiDamageSet* set, OruiState* state, const u8* a, const OruiDamageItem& x,
                                       const u8* b, const OruiDamageItem& y)
{
    OruiRectCommand p, q;
    if (x.size != sizeof(p) || y.size != sizeof(q)) return false;
    orui_load_record(&p, a);
    orui_load_record(&q, b);
    if (p.header.type != OruiCommand_Rect || q.header.type != OruiCommand_Rect) return false;
    if (memcmp(&x.clip, &y.clip, sizeof(x.clip)) != 0) return false;
    if (p.flags & (OruiRect_ShadeA | OruiRect_ShadeB | OruiRect_TwoColour)) return false;
    if (state->debugLayout) return false;
    OruiRectCommand pr = p, qr = q;
    pr.rect = qr.rect = OA_Rectangle2{};
    if (memcmp(&pr, &qr, sizeof(pr)) != 0) return false;
    const f32 pe[4] = {p.rect.min.x, p.rect.min.y, p.rect.max.x, p.rect.max.y};
    const f32 qe[4] = {q.rect.min.x, q.rect.min.y, q.rect.max.x, q.rect.max.y};
    u32 moved = 4, count = 0;
    for (u32 e = 0; e < 4; ++e)
        if (memcmp(&pe[e], &qe[e], sizeof(f32)) != 0) moved = e, ++count;
    if (count != 1) return false;
    for (u32 e = 0; e < 4; ++e)
        if (!(pe[e] > -1e30f && pe[e] < 1e30f) || !(qe[e] > -1e30f && qe[e] < 1e30f)) return false;
    // Both rectangles the right way round, or the edge may have crossed over.
    if (!(p.rect.min.x < p.rect.max.x && p.rect.min.y < p.rect.max.y && q.rect.min.x < q.rect.max.x &&
          q.rect.min.y < q.rect.max.y))
        return false;
    f32 border = (p.flags & OruiRect_Outline) ? fabsf(p.thickness) : 0.0f;
    f32 reach = fabsf(p.radius) + 2.0f * border + orui_font_units(state->font, 1.0f) * 0.12f + 4.0f;
    // The swept strip, and the opposite edge's: the shading there is worked
    // out from the centre and the size, which both moved, and may round
    // the other way. Along the other two edges, their smoothed pixels: a
    // pixel of smoothing and the border's reach on both sides of the edge.
    f32 fringe = 2.0f * border + 2.0f;
    OA_Rectangle2 both = {{OA_MIN(p.rect.min.x, q.rect.min.x), OA_MIN(p.rect.min.y, q.rect.min.y)},
                          {OA_MAX(p.rect.max.x, q.rect.max.x), OA_MAX(p.rect.max.y, q.rect.max.y)}};
    for (u32 e = 0; e < 4; ++e)
    {
        bool swept = e == moved || e == (moved + 2) % 4;
        f32 by = swept ? reach : fringe;
        f32 lo = OA_MIN(pe[e], qe[e]) - by, hi = OA_MAX(pe[e], qe[e]) + by;
        OA_Rectangle2 r;
        if (e == 0 || e == 2) r = OA_Rectangle2{{lo, both.min.y - reach}, {hi, both.max.y + reach}};
        else r = OA_Rectangle2{{both.min.x - reach, lo}, {both.max.x + reach, hi}};
        r.min = v2{OA_MAX(r.min.x, x.clip.min.x), OA_MAX(r.min.y, x.clip.min.y)};
        r.max = v2{OA_MIN(r.max.x, x.clip.max.x), OA_MIN(r.max.y, x.clip.max.y)};
        orui_damage_add(set, r);
    }
    return true;
}

// The last record whose opaque fill covers every damage rectangle: below
// it nothing shows there, the clear included. Only where the records alone
// draw (a callback after it draws from outside the list) and each lies in
// front of those before (the layout view draws its outlines nearest).
static void orui_find_damage_cover(OruiKeptList* kept, OruiState* state, const OruiDamageSet* set, const u8* list,
                                   const OruiDamageItem* items, u32 count, u32 callbacksEnd)
{
    if (state->debugLayout || set->count == 0) return;
    for (u32 k = count; k-- > 0;)
    {
        if (items[k].index < callbacksEnd) return;
        RenderDamageRect cover;
        if (!orui_cover_of(list + items[k].offset, items[k], set->width, set->height, &cover)) continue;
        bool all = true;
        for (u32 i = 0; i < set->count && all; ++i) all = render_rect_inside(set->rects[i], cover);
        if (!all) continue;
        kept->coverIndex = items[k].index + 1;
        kept->cover = cover;
        return;
    }
}

u32 orui_compare_command_list(OruiState* state, OruiKeptList* kept, u32 width, u32 height, u32* damageCount,
                              RenderDamageRect* damage)
{
    *damageCount = 0;
    u32 used = OA_MIN(state->commandListIndex, (u32)ORUI_COMMAND_LIST_SIZE);
    const u8* now = state->commandList;
    const u8* before = kept->list;
    kept->same = kept->valid && kept->used == used && kept->debugLayout == state->debugLayout &&
                 memcmp(before, now, used) == 0;
    kept->resumable = 0;
    kept->tailIndex = U32_MAX;
    kept->coverIndex = 0;
    if (kept->same)
    {
        kept->resumeIndex = kept->markCount ? kept->markCount - 1 : 0;
        kept->resumeOffset = used;
        kept->resumeWalked = kept->markCount ? kept->marks[kept->markCount - 1].walked : 0;
        kept->resumable = kept->markCount != 0;
        return 0;
    }
    if (kept->valid && kept->marks && kept->debugLayout == state->debugLayout)
        kept->resumable = orui_first_difference(before, kept->used, now, used, &kept->resumeIndex, &kept->resumeOffset,
                                                &kept->resumeWalked);
    if (!kept->valid || !kept->items || kept->debugLayout != state->debugLayout) return 1;

    OruiDamageItem* a = kept->items;
    OruiDamageItem* b = kept->items + ORUI_DAMAGE_MAX_ITEMS;
    u32 n, m, recordsA, recordsB, callbacksA, callbacksB;
    OA_Rectangle2 clipEndA, clipEndB;
    if (!orui_damage_walk(before, kept->used, now, a, &n, &recordsA, &clipEndA, &callbacksA) ||
        !orui_damage_walk(now, used, now, b, &m, &recordsB, &clipEndB, &callbacksB))
        return 1;

    // Records alike at both ends stand as they were; in between, the lists
    // are paired record by record, a few records added or taken away are
    // found by looking a little ahead, and the rest changed in place.
    u32 prefix = 0;
    while (prefix < n && prefix < m && orui_same_item(before, a[prefix], now, b[prefix])) ++prefix;
    u32 suffix = 0;
    while (suffix < n - prefix && suffix < m - prefix &&
           orui_same_item(before, a[n - 1 - suffix], now, b[m - 1 - suffix]))
        ++suffix;
    // The translation's end can be taken up where the same drawn records
    // stand at the same places to the end: the records between them are
    // clips, alike where the same clip is in force at each. A callback draws
    // from outside the list, so it is always called again.
    u32 tail = 0;
    while (tail < suffix && a[n - 1 - tail].index == b[m - 1 - tail].index) ++tail;
    if (tail && recordsA == recordsB && memcmp(&clipEndA, &clipEndB, sizeof(clipEndA)) == 0 &&
        b[m - tail].index >= callbacksB)
        kept->tailIndex = b[m - tail].index;
    OruiDamageSet set = {};
    set.width = (s32)width;
    set.height = (s32)height;
    orui_find_covers(&set, state, now, b, m - suffix, m);
    u32 i = prefix, j = prefix;
    u32 endA = n - suffix, endB = m - suffix;
    auto old_item = [&](u32 k) { orui_damage_add_record(&set, state, before + a[k].offset, a[k]); };
    auto new_item = [&](u32 k) { orui_damage_add_record(&set, state, now + b[k].offset, b[k]); };
    while (i < endA && j < endB)
    {
        if (orui_same_item(before, a[i], now, b[j]))
        {
            ++i, ++j;
            continue;
        }
        // A few records added or taken away (a shape drawn in two pieces
        // for a while): the lists meet again a little further on.
        u32 added = 0, taken = 0;
        for (u32 d = 1; d <= ORUI_DAMAGE_LOOK_AHEAD && !added && !taken; ++d)
        {
            if (j + d < endB && orui_same_item(before, a[i], now, b[j + d])) added = d;
            else if (i + d < endA && orui_same_item(before, a[i + d], now, b[j])) taken = d;
        }
        if (added)
        {
            for (u32 k = 0; k < added; ++k) new_item(j + k);
            j += added;
            continue;
        }
        if (taken)
        {
            for (u32 k = 0; k < taken; ++k) old_item(i + k);
            i += taken;
            continue;
        }
        // Changed in place: a plain rectangle that moved one edge only (a
        // slider's fill) needs the strip the edge swept; else both whole.
        if (!orui_damage_add_moved_edge(&set, state, before + a[i].offset, a[i], now + b[j].offset, b[j]))
        {
            old_item(i);
            new_item(j);
        }
        ++i, ++j;
    }
    for (; i < n - suffix; ++i) orui_damage_add(&set, orui_record_bounds(state, before + a[i].offset, a[i]));
    for (; j < m - suffix; ++j) orui_damage_add(&set, orui_record_bounds(state, now + b[j].offset, b[j]));

    // Nothing drawn differs (the same drawing in other bytes): nothing to
    // repair, though the frame still counts as changed.
    if (set.count == 0)
    {
        *damageCount = 1;
        damage[0] = RenderDamageRect{0, 0, 0, 0};
        return 1;
    }
    s64 area = 0;
    for (u32 k = 0; k < set.count; ++k) area += render_rect_area(set.rects[k]);
    if (area * 4 >= (s64)width * (s64)height * 3) return 1;
    *damageCount = set.count;
    for (u32 k = 0; k < set.count; ++k) damage[k] = set.rects[k];
    orui_find_damage_cover(kept, state, &set, now, b, m, callbacksB);
    return 1;
}

void orui_keep_command_list(OruiState* state, OruiKeptList* kept)
{
    if (!kept->list) return;
    u32 used = OA_MIN(state->commandListIndex, (u32)ORUI_COMMAND_LIST_SIZE);
    memcpy(kept->list, state->commandList, used);
    kept->used = used;
    kept->debugLayout = state->debugLayout;
    kept->valid = 1;
}

// [SECTION] Shapes
// The colour the layout outlines are drawn in (F7).
static bool orui_is_layout_colour(v4 c)
{
    return c.x == 1.0f && c.y == 0.125f && c.z == 0.125f && c.w == 1.0f;
}

static v4 orui_corner_radii(u32 flags, f32 radius)
{
    return v4{(flags & OruiRect_RoundTopLeft) ? radius : 0.0f, (flags & OruiRect_RoundTopRight) ? radius : 0.0f,
              (flags & OruiRect_RoundBottomLeft) ? radius : 0.0f, (flags & OruiRect_RoundBottomRight) ? radius : 0.0f};
}

static void orui_render_rect(OruiState* state, RenderGroup* group, const OruiRectCommand& c, f32 z)
{
    v2 s = {c.rect.max.x - c.rect.min.x, c.rect.max.y - c.rect.min.y};
    v3 centre = {c.rect.min.x + s.x * 0.5f, c.rect.min.y + s.y * 0.5f, z};
    f32 r = c.radius, t = c.thickness;
    f32 e = orui_font_units(state->font, 0.12f) * 0.5f;
    if (state->debugLayout && orui_is_layout_colour(c.colour))
    {
        centre.z = 10000.0f;
        push_ui_rect_full(group, centre, s, c.colour, c.colour, v4{0, 0, 0, 0}, 1.0f, 0.5f);
    }
    else if (c.flags & OruiRect_Outline)
        push_ui_rect_full(group, centre, v2{s.x + 2 * t, s.y + 2 * t}, c.colour, c.colour,
                          orui_corner_radii(c.flags, r + t), 1.0f, t);
    else if (c.flags & OruiRect_TwoColour)
        push_ui_rect_full(group, centre, s, c.colour, c.colour2, orui_corner_radii(c.flags, r), t, 0.0f);
    else if (!(c.flags & (OruiRect_ShadeA | OruiRect_ShadeB)))
        push_ui_rect_full(group, centre, s, c.colour, c.colour, orui_corner_radii(c.flags, r), 1.0f, 0.0f);
    else
    {
        f32 inset = r * 0.5f + e;
        push_ui_rect_full(group, centre, v2{s.x - inset, s.y - inset}, c.colour, c.colour,
                          orui_corner_radii(c.flags, r), 1.0f, 0.0f);
        f32 raise = (c.flags & OruiRect_ShadeB) ? -3.0f : -1.0f;
        push_ui_rect_full(group, centre, v2{s.x - e, s.y - e}, c.colour, c.colour, orui_corner_radii(c.flags, r + e),
                          raise, e);
    }
}

static void orui_render_circle(OruiState* state, RenderGroup* group, const OruiCircleCommand& c, f32 z)
{
    v3 centre = {c.centre.x, c.centre.y, z};
    f32 r = c.radius, t = c.thickness;
    f32 e = orui_font_units(state->font, 0.12f);
    auto round = [&](f32 radius, v4 inner, v4 outer, f32 threshold, f32 border) {
        push_ui_rect_full(group, centre, v2{2 * radius, 2 * radius}, inner, outer,
                          v4{radius, radius, radius, radius}, threshold, border);
    };
    if (state->debugLayout && orui_is_layout_colour(c.colour))
    {
        centre.z = 10000.0f;
        round(r, c.colour, c.colour, 1.0f, 2.0f);
    }
    else if (c.flags & OruiRect_Outline) round(r + t, c.colour, c.colour, 1.0f, t);
    else if (c.flags & OruiRect_TwoColour) round(r, c.colour, c.colour2, t, 0.0f);
    else if (!(c.flags & (OruiRect_ShadeA | OruiRect_ShadeB))) round(r, c.colour, c.colour, 1.0f, 0.0f);
    else
    {
        round(r - e, c.colour, c.colour, 1.0f, 0.0f);
        round(r, c.colour, c.colour, (c.flags & OruiRect_ShadeB) ? -3.0f : -1.0f, e);
    }
}

static void orui_render_line(RenderGroup* group, v2 p0, v2 p1, u32 colour0, u32 colour1, f32 thickness, f32 z)
{
    if (!get_current_vertices(group, 4, 6, group->solidTexture)) return;
    push_line(group, group->solidTexture, v3{p0.x, p0.y, z}, colour0, v3{p1.x, p1.y, z}, colour1, thickness);
}

static void orui_render_clip(RenderGroup* group, OA_Rectangle2 rect)
{
    v2 min = rect.min;
    v2 max = {min.x + OA_MAX(0.0f, rect.max.x - rect.min.x), min.y + OA_MAX(0.0f, rect.max.y - rect.min.y)};
    const m4x4& m = group->transform;
    auto project = [&](v2 p, f32* x, f32* y) {
        f32 cx = m.e[0][0] * p.x + m.e[0][1] * p.y + m.e[0][3];
        f32 cy = m.e[1][0] * p.x + m.e[1][1] * p.y + m.e[1][3];
        f32 cw = m.e[3][0] * p.x + m.e[3][1] * p.y + m.e[3][3];
        *x = OA_MIN(OA_MAX(cx / cw, -1.0f), 1.0f);
        *y = OA_MIN(OA_MAX(cy / cw, -1.0f), 1.0f);
    };
    project(min, &group->clipRect[0], &group->clipRect[1]);
    project(max, &group->clipRect[2], &group->clipRect[3]);
    group->currentBatch = nullptr;
}

// [SECTION] Icons
static void orui_render_triangle(RenderGroup* group, v2 a, v2 b, v2 c, u32 colour, f32 z)
{
    static const u16 indices[3] = {0, 1, 2};
    if (!get_current_vertices(group, 3, 3, group->solidTexture)) return;
    Vertex v[3] = {};
    const v2 points[3] = {a, b, c};
    const v2 uvs[3] = {{0, 0}, {1, 0}, {1, 1}};
    for (u32 i = 0; i < 3; ++i)
    {
        v[i].p = v3{points[i].x, points[i].y, z};
        v[i].n = v3{0, 0, 1};
        v[i].uv = uvs[i];
        v[i].colour = colour;
    }
    push_vertices(group, group->solidTexture, 3, v, 3, indices);
}

// True when the current font has a glyph for the icon and drew it.
static bool orui_render_icon_glyph(OruiState* state, RenderGroup* group, const OruiIconCommand& c, f32 z)
{
    PackedFontAtlas* atlas = state->font ? state->font->data : nullptr;
    if (!atlas || !atlas->loaded) return false;
    u32 codePoint = 0xE000 + c.kind;
    if (c.kind >= 0x10000 || codePoint >= atlas->codePointCount) return false;
    u32 g = atlas->map[codePoint];
    if (g >= atlas->glyphCount || atlas->glyphs[g].advance == 0) return false;
    f32 h = c.rect.max.y - c.rect.min.y;
    PackedFont iconFont = {};
    iconFont.data = atlas;
    if (h != 0.0f)
    {
        iconFont.pixelSize = h;
        iconFont.scale = h * atlas->unitScale;
        iconFont.atlasScale = iconFont.scale * 64.0f;
    }
    f32 s = iconFont.atlasScale;
    push_text_char(group, &iconFont, v3{c.rect.min.x, c.rect.max.y - 16.0f * s, z}, &atlas->glyphs[g], c.colour,
                   v2{1, 0}, v2{0, 1});
    return true;
}

static void orui_render_icon_texture(RenderGroup* group, const OruiIconCommand& c, RendererTexture texture, f32 z)
{
    if (!texture.width || !texture.height) return;
    if (!get_current_vertices(group, 4, 6, texture)) return;
    f32 h = c.rect.max.y - c.rect.min.y;
    f32 w = h * (f32)texture.width / (f32)texture.height;
    f32 du = 1.0f / texture.width, dv = 1.0f / texture.height;
    const v2 corners[4] = {c.rect.min, {c.rect.min.x + w, c.rect.min.y}, {c.rect.min.x + w, c.rect.min.y + h},
                           {c.rect.min.x, c.rect.min.y + h}};
    const v2 uvs[4] = {{du, dv}, {1 - du, dv}, {1 - du, 1 - dv}, {du, 1 - dv}};
    u32 colour = pack_rgba8_premultiplied(c.colour);
    Vertex v[4] = {};
    for (u32 i = 0; i < 4; ++i)
    {
        v[i].p = v3{corners[i].x, corners[i].y, z};
        v[i].n = v3{0, 0, 1};
        v[i].uv = uvs[i];
        v[i].colour = colour;
    }
    push_vertices(group, texture, 4, v, 6, gQuadIndices);
}

// The shapes of fonts without icon glyphs.
static void orui_render_icon_shape(OruiState* state, RenderGroup* group, const OruiIconCommand& c, f32 z)
{
    f32 x0 = c.rect.min.x, y0 = c.rect.min.y, x1 = c.rect.max.x, y1 = c.rect.max.y;
    f32 cx = (x0 + x1) * 0.5f, cy = (y0 + y1) * 0.5f;
    f32 t = orui_font_units(state->font, 0.2f);
    u32 colour = pack_rgba8_premultiplied(c.colour);
    auto line = [&](f32 ax, f32 ay, f32 bx, f32 by, f32 thickness) {
        orui_render_line(group, v2{ax, ay}, v2{bx, by}, colour, colour, thickness, z);
    };
    auto triangle = [&](v2 a, v2 b, v2 d) { orui_render_triangle(group, a, b, d, colour, z); };
    auto letter = [&](OA_String text) {
        text_op(group, state->font, v3{x0, y0, z}, text, 0, c.colour, v2{1, 0}, v2{0, 1});
    };
    switch (c.kind)
    {
    case OruiIcon_Check:
    case OruiIcon_Unlock:
        line(x0, cy, cx, y1, 2);
        line(cx, y1, x1, y0, 2);
        break;
    case OruiIcon_TriangleDown: triangle(v2{x0, y0}, v2{x1 - t, cy}, v2{x0, y1 - 1}); break;
    case OruiIcon_TriangleUp: triangle(v2{x0, y0}, v2{x1 - 1, y0}, v2{cx, y1 - t}); break;
    case OruiIcon_ResizeGrip: triangle(v2{x0, y1 - 1}, v2{x1 - 1, y0}, v2{x1 - 1, y1 - 1}); break;
    case OruiIcon_Plus:
        line(x0, cy, x1, cy, 4);
        line(cx, y0, cx, y1, 4);
        break;
    case OruiIcon_Minus: line(x0, cy, x1, cy, 4); break;
    case OruiIcon_Folder: letter(OA_STR("D")); break;
    case OruiIcon_File: letter(OA_STR("F")); break;
    case OruiIcon_ArrowUp:
        line(cx, cy, cx, y1, 4);
        triangle(v2{cx, y0}, v2{x1, cy}, v2{x0, cy});
        break;
    case OruiIcon_ArrowDown:
        line(cx, y0, cx, cy, 4);
        triangle(v2{x0, cy}, v2{x1, cy}, v2{cx, y1});
        break;
    case OruiIcon_ArrowLeft:
        line(cx, cy, x1, cy, 4);
        triangle(v2{x0, cy}, v2{cx, y0}, v2{cx, y1});
        break;
    case OruiIcon_ArrowRight:
        line(x0, cy, cx, cy, 4);
        triangle(v2{x1, cy}, v2{cx, y1}, v2{cx, y0});
        break;
    default:
        line(x0, y0, x1, y1, 1);
        line(x0, y1, x1, y0, 1);
        break;
    }
}

static void orui_render_icon(OruiState* state, RenderGroup* group, const OruiIconCommand& c, f32 z)
{
    if (orui_render_icon_glyph(state, group, c, z)) return;
    RendererTexture texture = c.kind < ORUI_ICON_COUNT ? state->iconTextures[c.kind] : RendererTexture{0, 0, 0};
    if (texture.index) orui_render_icon_texture(group, c, texture, z);
    else orui_render_icon_shape(state, group, c, z);
}

// [SECTION] Walk
// A record is read whole into its aligned struct when its size holds it;
// a shorter one of a known type draws nothing.
template <typename T> static bool orui_read_record(const u8* at, u32 size, T* out)
{
    if (size < sizeof(T)) return false;
    orui_load_record(out, at);
    return true;
}

static void orui_render_record(OruiState* state, RenderGroup* group, const u8* at, OruiCommand header, f32 z)
{
    switch (header.type)
    {
    case OruiCommand_Clip:
    {
        OruiClipCommand c;
        if (orui_read_record(at, header.size, &c)) orui_render_clip(group, c.rect);
        break;
    }
    case OruiCommand_Line:
    {
        OruiLineCommand c;
        if (orui_read_record(at, header.size, &c))
            orui_render_line(group, c.p0, c.p1, pack_rgba8_premultiplied(c.colour0), pack_rgba8_premultiplied(c.colour1),
                             c.thickness, z);
        break;
    }
    case OruiCommand_Rect:
    {
        OruiRectCommand c;
        if (orui_read_record(at, header.size, &c)) orui_render_rect(state, group, c, z);
        break;
    }
    case OruiCommand_Circle:
    {
        OruiCircleCommand c;
        if (orui_read_record(at, header.size, &c)) orui_render_circle(state, group, c, z);
        break;
    }
    case OruiCommand_Text:
    {
        OruiTextCommand c;
        if (!orui_read_record(at, header.size, &c) || c.length > header.size - sizeof(c)) break;
        OA_String text = {c.length, (u8*)at + sizeof(c)};
        text_op(group, c.font, v3{c.position.x, c.position.y, z}, text, 0, c.colour, c.xAxis, c.yAxis);
        break;
    }
    case OruiCommand_Icon:
    {
        OruiIconCommand c;
        if (orui_read_record(at, header.size, &c)) orui_render_icon(state, group, c, z);
        break;
    }
    case OruiCommand_Callback:
    {
        OruiCallbackCommand c;
        if (orui_read_record(at, header.size, &c) && c.function) c.function(group, c.user, c.a, c.b, z, c.data);
        break;
    }
    default: break; // unknown: nothing drawn, still counted
    }
}

static void orui_mark(OruiWalkMark* mark, RenderGroup* group, u64 walked)
{
    RenderCommands* c = group->commands;
    mark->push = (u32)(c->pushBufferAt - c->pushBufferBase);
    mark->vertices = c->vertexCount;
    mark->indices = c->indexCount;
    mark->textures = c->textureCount;
    RenderEntryBatch* batch = group->currentBatch;
    mark->batch = batch ? (u32)((u8*)batch - c->pushBufferBase) + 1 : 0;
    mark->batchVertices = batch ? batch->vertexCount : 0;
    mark->batchIndices = batch ? batch->indexCount : 0;
    mark->walked = walked;
    memcpy(mark->clipRect, group->clipRect, sizeof(mark->clipRect));
    mark->fontScale = group->fontScale;
}

// The render commands and the group back where a mark found them.
static void orui_stand_at(RenderGroup* group, const OruiWalkMark& m)
{
    RenderCommands* c = group->commands;
    c->pushBufferAt = c->pushBufferBase + m.push;
    c->vertexCount = m.vertices;
    c->indexCount = m.indices;
    c->textureCount = m.textures;
    group->currentBatch = m.batch ? (RenderEntryBatch*)(c->pushBufferBase + m.batch - 1) : nullptr;
    if (group->currentBatch)
    {
        group->currentBatch->vertexCount = m.batchVertices;
        group->currentBatch->indexCount = m.batchIndices;
    }
    memcpy(group->clipRect, m.clipRect, sizeof(m.clipRect));
    group->fontScale = m.fontScale;
}

static bool orui_mark_is(const OruiWalkMark& m, RenderGroup* group, u64 walked)
{
    OruiWalkMark now;
    orui_mark(&now, group, walked);
    return now.push == m.push && now.vertices == m.vertices && now.indices == m.indices &&
           now.textures == m.textures && now.batch == m.batch && now.batchVertices == m.batchVertices &&
           now.batchIndices == m.batchIndices && now.walked == m.walked &&
           memcmp(now.clipRect, m.clipRect, sizeof(m.clipRect)) == 0 && now.fontScale == m.fontScale;
}

// The group stands where the last translation stood before the same rest of
// the list: what that rest made is still in the render commands, so the
// group takes up the last translation's end (marks[last]). Only the batch
// being filled was written since; it ran on to the next batch or the end.
static bool orui_rejoin(RenderGroup* group, const OruiWalkMark* marks, u32 last)
{
    RenderCommands* c = group->commands;
    const OruiWalkMark& e = marks[last];
    RenderEntryBatch* b = group->currentBatch;
    u32 vertexEnd = e.vertices, indexEnd = e.indices;
    if (b)
    {
        // It ends where the next batch begins, or at the last end: an entry
        // that cannot be read leaves that unknown.
        const u8* end = c->pushBufferBase + e.push;
        RenderEntryRead entry;
        for (const u8* at = (const u8*)b + sizeof(RenderEntryBatch); render_next_entry(at, end, &entry);
             at += entry.size)
        {
            if (!entry.known) return false;
            if (entry.type != RenderEntry_Batch) continue;
            RenderEntryBatch next = render_entry_batch(entry);
            vertexEnd = next.vertexOffset;
            indexEnd = next.indexOffset;
            break;
        }
        if (vertexEnd < b->vertexOffset || indexEnd < b->indexOffset) return false;
        b->vertexCount = vertexEnd - b->vertexOffset;
        b->indexCount = indexEnd - b->indexOffset;
    }
    orui_stand_at(group, e);
    return true;
}

// The walk from `at` with depth z and the bytes walked so far; with marks,
// each record's mark is written from index z on (*markCount: marks written).
// At record tailIndex (U32_MAX: never) the walk takes up the end of the
// last translation, whose marks are still there, when it stands as that did.
static bool orui_walk(OruiState* state, RenderGroup* group, const u8* at, f32 z, u64 walked, OruiWalkMark* marks,
                      u32* markCount, u32 tailIndex = U32_MAX)
{
    const u32 lastCount = marks ? *markCount : 0;
    u32 used = OA_MIN(state->commandListIndex, (u32)ORUI_COMMAND_LIST_SIZE);
    const u8* base = state->commandList;
    const u8* end = base + used;
    u32 k = (u32)z;
    auto finish = [&] {
        if (!marks) return;
        if (k <= ORUI_DAMAGE_MAX_ITEMS)
        {
            orui_mark(&marks[k], group, walked);
            *markCount = k + 1;
        }
        else *markCount = 0;
    };
    while (at < end)
    {
        OruiCommand header;
        if ((u64)(end - at) < sizeof(header))
        {
            OA_LOG(state->logGroup, OA_LogLevel_Error, "Orui: a command record is cut off by the list's end.");
            if (marks) *markCount = 0;
            return false;
        }
        memcpy(&header, at, sizeof(header));
        if (header.size < sizeof(header) || header.size > (u64)(end - at))
        {
            OA_LOG(state->logGroup, OA_LogLevel_Error, "Orui: a command record of size %u at %u ends the walk.",
                   header.size, (u32)(at - base));
            if (marks) *markCount = 0;
            return false;
        }
        // Jumps rightly run backwards; more bytes walked than the list
        // holds can only be a cycle.
        if (walked + header.size > used)
        {
            OA_LOG(state->logGroup, OA_LogLevel_Error, "Orui: the command list's jumps run in a cycle.");
            if (marks) *markCount = 0;
            return false;
        }
        if (header.type == OruiCommand_Jump)
        {
            walked += header.size;
            OruiJumpCommand jump;
            if (!orui_read_record(at, header.size, &jump))
            {
                OA_LOG(state->logGroup, OA_LogLevel_Error, "Orui: a jump record too short for its destination.");
                if (marks) *markCount = 0;
                return false;
            }
            const u8* destination = (const u8*)jump.destination;
            if (destination == end) break;
            if (!destination || destination < base || destination > end)
            {
                OA_LOG(state->logGroup, OA_LogLevel_Error, "Orui: a jump leads outside the command list.");
                if (marks) *markCount = 0;
                return false;
            }
            at = destination;
            continue;
        }
        if (k == tailIndex && k + 1 < lastCount && orui_mark_is(marks[k], group, walked) &&
            orui_rejoin(group, marks, lastCount - 1))
        {
            *markCount = lastCount;
            return true;
        }
        if (marks && k < ORUI_DAMAGE_MAX_ITEMS) orui_mark(&marks[k], group, walked);
        walked += header.size;
        orui_render_record(state, group, at, header, z);
        z += 1.0f;
        ++k;
        at += header.size;
    }
    finish();
    return false;
}

void orui_render_command_list(OruiState* state, RenderGroup* group)
{
    orui_walk(state, group, state->commandList, 0.0f, 0, nullptr, nullptr);
}

void orui_render_kept_commands(OruiState* state, OruiKeptList* kept, RenderGroup* group)
{
    RenderCommands* c = group->commands;
    u32 pushStart = (u32)(c->pushBufferAt - c->pushBufferBase);
    u32 width = c->settings.width, height = c->settings.height;
    if (!kept || !kept->marks)
    {
        orui_render_command_list(state, group);
        return;
    }
    bool fits = kept->translated && kept->pushBase == c->pushBufferBase && kept->vertices == c->vertices &&
                kept->textures == c->textures && kept->pushStart == pushStart &&
                kept->vertexStart == c->vertexCount && kept->indexStart == c->indexCount &&
                kept->textureStart == c->textureCount && kept->width == width && kept->height == height &&
                kept->font == state->font &&
                memcmp(kept->iconTextures, state->iconTextures, sizeof(kept->iconTextures)) == 0;
    u32 k = kept->resumeIndex;
    if (fits && kept->resumable && k > 0 && k < kept->markCount)
    {
        // Everything before record k comes out as it did: it is still there.
        const OruiWalkMark& m = kept->marks[k];
        orui_stand_at(group, m);
        u32 tail = kept->lostPushes == 0 && kept->tailIndex > k ? kept->tailIndex : U32_MAX;
        u32 lostBefore = group->lostPushes;
        if (orui_walk(state, group, state->commandList + kept->resumeOffset, (f32)k, kept->resumeWalked, kept->marks,
                      &kept->markCount, tail))
            ++kept->rejoinedCount;
        ++kept->resumedCount;
        // A full array drops pushes, and the log line is the first drop's
        // of a frame: such a translation is never taken up at its end.
        if (group->lostPushes != lostBefore) kept->lostPushes = 1;
    }
    else
    {
        u32 vertexStart = c->vertexCount, indexStart = c->indexCount, textureStart = c->textureCount;
        u32 lostBefore = group->lostPushes;
        orui_walk(state, group, state->commandList, 0.0f, 0, kept->marks, &kept->markCount);
        kept->lostPushes = group->lostPushes != lostBefore;
        kept->vertexStart = vertexStart;
        kept->indexStart = indexStart;
        kept->textureStart = textureStart;
    }
    // The cover's vertices start where its record's translation began; a
    // translation that dropped pushes may not have drawn it.
    u32 cover = kept->coverIndex;
    if (cover && cover - 1 < kept->markCount && cover - 1 < ORUI_DAMAGE_MAX_ITEMS && !kept->lostPushes &&
        group->lostPushes == 0)
    {
        c->cover = kept->cover;
        c->coverVertex = kept->marks[cover - 1].vertices;
    }
    kept->translated = kept->markCount != 0;
    kept->width = width;
    kept->height = height;
    kept->font = state->font;
    kept->pushBase = c->pushBufferBase;
    kept->vertices = c->vertices;
    kept->textures = c->textures;
    kept->pushStart = pushStart;
    memcpy(kept->iconTextures, state->iconTextures, sizeof(kept->iconTextures));
}

void orui_render_commands(AppState* app, RenderGroup* group)
{
    orui_render_kept_commands(&app->orui, &app->keptCommandList, group);
}
