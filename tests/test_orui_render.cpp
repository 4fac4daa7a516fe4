// The command list's hash and its translation into render-group pushes,
// over lists built by hand: the shape rules, clips, icons, the walk's jumps
// and the lists that must end it.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "orui_harness.h"
#include "orui_render.h"

namespace
{
// Appends records to the harness's command list by hand.
struct ListWriter
{
    // The harness's own state, borrowed. A writer holds no records itself, so writers over one
    // harness share a single list and the latest one starts it over.
    OruiState* ui;
    // Rewinds the list only; the old bytes stay in the buffer. A second writer over the same
    // harness therefore writes over the first one's records, and a writer that adds nothing leaves
    // an empty list.
    explicit ListWriter(OruiState* state) : ui(state) { ui->commandListIndex = 0; }

    // Copies the record to the list's used end, then writes the header over its first bytes, so T
    // must begin with an OruiCommand and the callers below leave that part zero. The size goes
    // into the header and moves the used end unchecked: a caller with a tail has to include it,
    // and the broken lists further down pass sizes that are false on purpose. The returned address
    // serves as a jump's destination or as the jump to be patched.
    template <typename T> u8* add(T record, u32 type, u32 size = sizeof(T), const void* tail = nullptr, u32 tailSize = 0)
    {
        u8* at = ui->commandList + ui->commandListIndex;
        memcpy(at, &record, sizeof(T));
        OruiCommand header = {type, size};
        memcpy(at, &header, sizeof(header));
        if (tail) memcpy(at + sizeof(T), tail, tailSize);
        ui->commandListIndex += size;
        return at;
    }
    u8* rect(OA_Rectangle2 r, u32 flags, f32 radius, f32 thickness, v4 colour, v4 colour2 = {})
    {
        OruiRectCommand c = {};
        c.rect = r;
        c.flags = flags;
        c.radius = radius;
        c.thickness = thickness;
        c.colour = colour;
        c.colour2 = colour2;
        return add(c, OruiCommand_Rect);
    }
    u8* circle(v2 centre, f32 radius, f32 thickness, u32 flags, v4 colour)
    {
        OruiCircleCommand c = {};
        c.centre = centre;
        c.radius = radius;
        c.thickness = thickness;
        c.flags = flags;
        c.colour = colour;
        return add(c, OruiCommand_Circle);
    }
    u8* clip(OA_Rectangle2 r)
    {
        OruiClipCommand c = {};
        c.rect = r;
        return add(c, OruiCommand_Clip);
    }
    u8* icon(OA_Rectangle2 r, u32 kind, v4 colour = {1, 1, 1, 1})
    {
        OruiIconCommand c = {};
        c.rect = r;
        c.kind = kind;
        c.colour = colour;
        return add(c, OruiCommand_Icon);
    }
    u8* line(v2 p0, v2 p1, f32 thickness, v4 colour)
    {
        OruiLineCommand c = {};
        c.p0 = p0;
        c.p1 = p1;
        c.colour0 = c.colour1 = colour;
        c.thickness = thickness;
        return add(c, OruiCommand_Line);
    }
    // The destination may be null for now: a list whose target is not yet written adds the jump
    // first and fills it in with orui_set_jump.
    u8* jump(const void* destination)
    {
        OruiJumpCommand c = {};
        c.destination = (OruiCommand*)destination;
        return add(c, OruiCommand_Jump);
    }
    // Type 99 stands for a record the walk does not know. It claims 12 bytes but only the header
    // is written, so the bytes behind it keep what the buffer held.
    u8* unknown() { return add(OruiCommand{}, 99, 12); }
    // Where the next record will go. Taken before adding a jump it is that jump's own address;
    // taken after the last record it is the list's end.
    u8* end() { return ui->commandList + ui->commandListIndex; }
};

// The fixture shared by the tests here. Its members are public, so the TakeUp helper below can
// reach the harness and the group from outside.
struct OruiRenderTest : ::testing::Test
{
    // An 800 x 600 window with a font of size 20. GoogleTest builds a new fixture for each test,
    // so icon textures or switches set in one test do not reach the next.
    OruiHarness h{800, 600, 20};
    RenderGroup group = {};

    // Rewinds the push buffer and the three counts before translating, so that vertex 0 is the
    // first vertex of this translation and a test can call it in a loop. The group is kept because
    // the clip test reads the clip it ends with.
    void translate()
    {
        h.commands.commands.pushBufferAt = h.commands.commands.pushBufferBase;
        h.commands.commands.vertexCount = h.commands.commands.indexCount = h.commands.commands.textureCount = 0;
        group = begin_render_group(&h.commands.commands);
        orui_render_command_list(h.ui, &group);
    }
    // Rounded rectangles lie in the same vertex array as plain vertices; copying the bytes out
    // reads slot i in the other layout without aliasing trouble.
    UiRectVertex rect_vertex(u32 i)
    {
        UiRectVertex v;
        memcpy(&v, &h.commands.commands.vertices[i], sizeof(v));
        return v;
    }
    u32 vertices() { return h.commands.commands.vertexCount; }
    // The depth of each rounded rectangle pushed, in order.
    std::vector<f32> rect_depths()
    {
        // Takes the first of every four vertices, so it holds only for lists whose vertices all
        // come from rounded rectangles. A bevelled one pushes two quads and would appear twice.
        std::vector<f32> z;
        for (u32 i = 0; i < vertices(); i += 4) z.push_back(rect_vertex(i).vertPos.z);
        return z;
    }
};

// Opaque; each 0.5 packs to 0x80, which is why the shape tests expect 0xFF808080.
const v4 kGrey = {0.5f, 0.5f, 0.5f, 1};
// The grey at half alpha, for a fill that lets what lies under it show through.
const v4 kClear = {0.5f, 0.5f, 0.5f, 0.5f};
// The colour of the records in the layout outline test, which are drawn differently once
// debugLayout is on.
const v4 kLayout = {1, 0.125f, 0.125f, 1};
// Takes the edges as given, without sorting them: one clip case passes a max below its min, and
// one damage case passes NAN.
OA_Rectangle2 box(f32 x0, f32 y0, f32 x1, f32 y1) { return OA_Rectangle2{{x0, y0}, {x1, y1}}; }
} // namespace

// [SECTION] Change test and damage
namespace
{
// The change test over the harness's list against the one kept before.
struct Comparer
{
    // Backing store for the kept list, which is handed the raw pointers. Members are built in the
    // order declared, so both vectors must stand before kept and must not be resized afterwards.
    std::vector<u8> list = std::vector<u8>(ORUI_COMMAND_LIST_SIZE);
    std::vector<OruiDamageItem> items = std::vector<OruiDamageItem>(2 * ORUI_DAMAGE_MAX_ITEMS);
    OruiKeptList kept = orui_kept_over(list.data(), items.data());
    // The number of damage rectangles from the last compare. When the list has changed, 0 means
    // the whole window and not that nothing needs repair.
    u32 count = 0;
    RenderDamageRect damage[RENDER_MAX_DAMAGE_RECTS] = {};

    // The comparison must come before the keeping, which replaces the list it is made against.
    // Each call therefore measures the list against the one of the previous call, whatever the
    // result was, and returns 1 for a change and 0 for none.
    u32 compare(OruiState* ui)
    {
        u32 changed = orui_compare_command_list(ui, &kept, 800, 600, &count, damage);
        orui_keep_command_list(ui, &kept);
        return changed;
    }
    // Window pixel (x, y) inside one of the damage rectangles.
    bool covers(s32 x, s32 y) const
    {
        // The far edges are exclusive: a rectangle from 400 to 420 holds pixel 419 but not 420.
        // With a count of 0 this returns false everywhere, so a caller has to rule out the
        // whole-window answer first.
        for (u32 i = 0; i < count; ++i)
            if (x >= damage[i].x0 && x < damage[i].x1 && y >= damage[i].y0 && y < damage[i].y1) return true;
        return false;
    }
};
// Toolkit units to window pixels of the harness's 800 x 600 window.
s32 px(f32 x) { return (s32)(x + 400); }
// The toolkit's origin is the window's centre, so half the window is added and y is not flipped:
// py(-280) is 20. The cast cuts towards zero, which equals rounding down for points inside the
// window, where the sum is not negative.
s32 py(f32 y) { return (s32)(y + 300); }
} // namespace

TEST_F(OruiRenderTest, AFrameIsUnchangedExactlyWhenItsListRepeats)
{
    // Starts with nothing kept, so the first comparison reports a change even for an empty list.
    Comparer c;
    {
        ListWriter list(h.ui);
    }
    EXPECT_EQ(c.compare(h.ui), 1u) << "nothing kept yet";
    EXPECT_EQ(c.count, 0u) << "the first frame is whole";
    EXPECT_EQ(c.compare(h.ui), 0u) << "two empty lists";

    ListWriter list(h.ui);
    list.rect(box(0, 0, 10, 10), 0, 0, 0, kGrey);
    list.circle(v2{5, 5}, 3, 0, 0, kGrey);
    EXPECT_EQ(c.compare(h.ui), 1u);
    EXPECT_EQ(c.compare(h.ui), 0u);
    // Samples every seventh byte, so that flips can land in headers as well as in fields. A flip
    // that breaks a type or a size still has to count as a change.
    for (u32 i = 0; i < h.ui->commandListIndex; i += 7)
    {
        h.ui->commandList[i] ^= 0x10;
        // This call also keeps the flipped list, so putting the byte back is a change again. After
        // both calls the kept list is the original one and the next sample starts from the same
        // state.
        EXPECT_EQ(c.compare(h.ui), 1u) << i;
        h.ui->commandList[i] ^= 0x10;
        EXPECT_EQ(c.compare(h.ui), 1u) << i;
    }
    // Bytes past the used end are not part of it.
    h.ui->commandList[h.ui->commandListIndex] ^= 0xFF;
    // Unchanged although the byte just behind the last record was flipped: the comparison stops at
    // commandListIndex.
    EXPECT_EQ(c.compare(h.ui), 0u);
    // The layout outlines draw the same records otherwise: whole window.
    h.ui->debugLayout = 1;
    // The records are byte for byte the same here; only the switch in the state differs. It has to
    // take part in the comparison, or the outlines would not appear until something else changed.
    EXPECT_EQ(c.compare(h.ui), 1u);
    EXPECT_EQ(c.count, 0u);
    h.ui->debugLayout = 0;
}

// Each case: the list before and after, pixels that must be repaired and
// pixels that must not (window pixels).
struct DamageCase
{
    const char* name;
    // Plain function pointers, which the lambdas below convert to because they capture nothing.
    // Both builders write from the start of the same list, one after the other.
    void (*before)(ListWriter&);
    void (*after)(ListWriter&);
    std::vector<std::pair<s32, s32>> inside;
    // Left empty by cases in which the whole record may be repaired and no pixel is worth ruling
    // out.
    std::vector<std::pair<s32, s32>> outside;
};

// Opaque like the grey, so swapping one for the other changes the colour of a fill and not whether
// it hides what is under it.
const v4 kOther = {0.25f, 0.5f, 0.75f, 1};

// Two records near opposite corners of the window that both lists of a case contain. Their pixels
// are listed as outside, so damage joined into one large box, or a changed count that shifts the
// records, would show up there.
void far_records(ListWriter& l)
{
    l.rect(box(-390, -290, -370, -270), 0x78, 4, 0, kGrey);
    l.circle(v2{380, 280}, 10, 0, 0, kGrey);
}

TEST_F(OruiRenderTest, TheDamageCoversWhatChangedAndLittleElse)
{
    // The expected pixels follow from the geometry. The fill that grows runs from x = -300 to -100
    // and then to 100: pixels from -110 to 103 lie around the path of its right edge, 103 allowing
    // for the smoothing, while -250 and -200 are filled alike in both frames and must stay out.
    const std::vector<DamageCase> cases = {
        {"a rect moved",
         [](ListWriter& l) { far_records(l); l.rect(box(0, 0, 20, 20), 0, 0, 0, kGrey); },
         [](ListWriter& l) { far_records(l); l.rect(box(100, 50, 120, 70), 0, 0, 0, kGrey); },
         {{px(0), py(0)}, {px(19), py(19)}, {px(100), py(50)}, {px(119), py(69)}},
         {{px(-380), py(-280)}, {px(380), py(280)}, {px(60), py(200)}}},
        {"a colour changed",
         [](ListWriter& l) { l.rect(box(0, 0, 20, 20), 0, 0, 0, kGrey); far_records(l); },
         [](ListWriter& l) { l.rect(box(0, 0, 20, 20), 0, 0, 0, kOther); far_records(l); },
         {{px(0), py(0)}, {px(19), py(19)}},
         {{px(-380), py(-280)}, {px(380), py(280)}}},
        {"an outline's border counts",
         [](ListWriter& l) { l.rect(box(0, 0, 20, 20), OruiRect_Outline, 0, 6, kGrey); },
         [](ListWriter& l) { l.rect(box(0, 0, 20, 20), OruiRect_Outline, 0, 6, kOther); },
         {{px(-6), py(-6)}, {px(25), py(25)}},
         {{px(-100), py(-100)}}},
        {"a record added",
         [](ListWriter& l) { far_records(l); },
         [](ListWriter& l) { l.circle(v2{-100, 100}, 8, 0, 0, kGrey); far_records(l); },
         {{px(-108), py(92)}, {px(-92), py(108)}},
         {{px(-380), py(-280)}, {px(380), py(280)}}},
        {"a record taken away",
         [](ListWriter& l) { far_records(l); l.circle(v2{-100, 100}, 8, 0, 0, kGrey); },
         [](ListWriter& l) { far_records(l); },
         {{px(-100), py(100)}},
         {{px(-380), py(-280)}, {px(380), py(280)}}},
        {"a new clip over an unchanged record",
         [](ListWriter& l) { far_records(l); l.rect(box(0, 0, 100, 100), 0, 0, 0, kGrey); },
         [](ListWriter& l) {
             // The rectangle's own bytes do not change, only the clip in force when it is drawn.
             // Point (90, 90) was visible before and is cut away by the new clip at 50, so the old
             // extent has to be repaired as well as the new one.
             far_records(l);
             l.clip(box(0, 0, 50, 50));
             l.rect(box(0, 0, 100, 100), 0, 0, 0, kGrey);
             l.clip(ORUI_UNCLIPPED);
         },
         {{px(10), py(10)}, {px(90), py(90)}},
         {{px(-380), py(-280)}, {px(380), py(280)}}},
        {"a change inside a clip stays inside it",
         [](ListWriter& l) {
             // The rectangle spans 400 units but only the 30 x 30 clip can show it, so its damage
             // has to be cut to the clip: (29, 29) is inside and (100, 100) is not, although the
             // rectangle reaches both.
             l.clip(box(0, 0, 30, 30));
             l.rect(box(-200, -200, 200, 200), 0, 0, 0, kGrey);
             l.clip(ORUI_UNCLIPPED);
         },
         [](ListWriter& l) {
             l.clip(box(0, 0, 30, 30));
             l.rect(box(-200, -200, 200, 200), 0, 0, 0, kOther);
             l.clip(ORUI_UNCLIPPED);
         },
         {{px(0), py(0)}, {px(29), py(29)}},
         {{px(-100), py(-100)}, {px(100), py(100)}}},
        {"a slanted line is covered along it, not over its box",
         [](ListWriter& l) { far_records(l); l.line(v2{-150, -100}, v2{150, 100}, 2, kGrey); },
         [](ListWriter& l) { far_records(l); l.line(v2{-150, -100}, v2{150, 100}, 2, kOther); },
         {{px(-150), py(-100)}, {px(0), py(0)}, {px(75), py(50)}, {px(149), py(99)}},
         {{px(140), py(-90)}, {px(-140), py(90)}, {px(-380), py(-280)}}},
        {"a record added between others leaves those after it alone",
         [](ListWriter& l) {
             // The first and last records change colour in the second list, so the two lists share
             // neither a start nor an end. The five equal rectangles between them have to be
             // matched on their own, one place further along.
             l.rect(box(-300, -200, -280, -180), 0, 0, 0, kGrey);
             for (int i = 0; i < 5; ++i) l.rect(box(100.0f + 40 * i, 100, 120.0f + 40 * i, 120), 0, 0, 0, kGrey);
             l.rect(box(300, -200, 320, -180), 0, 0, 0, kGrey);
         },
         [](ListWriter& l) {
             l.rect(box(-300, -200, -280, -180), 0, 0, 0, kOther);
             // The added record moves the five behind it by one place. A comparison place by place
             // would pair each with the wrong partner and report their pixels, such as (110, 110)
             // in the first and (270, 110) in the last.
             l.circle(v2{-100, 0}, 8, 0, 0, kOther);
             for (int i = 0; i < 5; ++i) l.rect(box(100.0f + 40 * i, 100, 120.0f + 40 * i, 120), 0, 0, 0, kGrey);
             l.rect(box(300, -200, 320, -180), 0, 0, 0, kOther);
         },
         {{px(-100), py(0)}, {px(-290), py(-190)}, {px(310), py(-190)}},
         {{px(110), py(110)}, {px(190), py(110)}, {px(270), py(110)}}},
        {"a fill that grew on its right repaints the strip its edge swept",
         [](ListWriter& l) { l.rect(box(-300, 0, -100, 8), 0x78, 4, 0, kGrey); },
         [](ListWriter& l) { l.rect(box(-300, 0, 100, 8), 0x78, 4, 0, kGrey); },
         {{px(-110), py(4)}, {px(0), py(4)}, {px(99), py(4)}, {px(103), py(4)}, {px(-299), py(4)}},
         {{px(-250), py(4)}, {px(-200), py(4)}}},
        // The smoothed pixels along its other edges round with its quad.
        {"a header that widened repaints the smoothed pixels along its other edges",
         [](ListWriter& l) { l.rect(box(-300, 0, 100, 40), 0x78 | OruiRect_Outline, 4, 1, kGrey); },
         [](ListWriter& l) { l.rect(box(-300, 0, 120, 40), 0x78 | OruiRect_Outline, 4, 1, kGrey); },
         {{px(-200), py(-2)}, {px(-200), py(0)}, {px(-200), py(1)}, {px(0), py(40)}, {px(0), py(42)}, {px(110), py(20)}},
         {{px(-200), py(20)}, {px(0), py(-8)}, {px(0), py(48)}}},
        {"a shaded fill that grew is repainted whole",
         [](ListWriter& l) { l.rect(box(-300, 0, -100, 8), 0x78 | OruiRect_ShadeA, 4, 0, kGrey); },
         [](ListWriter& l) { l.rect(box(-300, 0, 100, 8), 0x78 | OruiRect_ShadeA, 4, 0, kGrey); },
         {{px(-290), py(4)}, {px(0), py(4)}},
         {}},
        // What an unchanged opaque fill drawn after every change covers
        // shows nothing of the change.
        {"a change under an opaque fill drawn after it is hidden there",
         [](ListWriter& l) {
             // The changed rectangle reaches from x = 30 to 80 and the later fill covers it up to
             // 50. What remains visible is 50 to 80, so (50, 10) must be repaired while (35, 10)
             // and (45, 10) need not be.
             l.rect(box(30, 0, 80, 20), 0, 0, 0, kGrey);
             l.rect(box(-50, -50, 50, 50), 0, 0, 0, kGrey);
         },
         [](ListWriter& l) {
             l.rect(box(30, 0, 80, 20), 0, 0, 0, kOther);
             l.rect(box(-50, -50, 50, 50), 0, 0, 0, kGrey);
         },
         {{px(50), py(10)}, {px(79), py(10)}},
         {{px(35), py(10)}, {px(45), py(10)}, {px(-40), py(-40)}}},
        {"a translucent fill after a change hides nothing",
         [](ListWriter& l) {
             // The same layout as the case before with a half transparent fill on top. The change
             // shows through it, so (35, 10) is now required.
             l.rect(box(30, 0, 80, 20), 0, 0, 0, kGrey);
             l.rect(box(-50, -50, 50, 50), 0, 0, 0, kClear);
         },
         [](ListWriter& l) {
             l.rect(box(30, 0, 80, 20), 0, 0, 0, kOther);
             l.rect(box(-50, -50, 50, 50), 0, 0, 0, kClear);
         },
         {{px(35), py(10)}, {px(79), py(10)}},
         {}},
        {"a fill drawn before a change hides nothing of it",
         [](ListWriter& l) {
             // The same two rectangles in the opposite order. A fill hides a change only if it is
             // drawn after it; here the changed rectangle lies on top.
             l.rect(box(-50, -50, 50, 50), 0, 0, 0, kGrey);
             l.rect(box(30, 0, 80, 20), 0, 0, 0, kGrey);
         },
         [](ListWriter& l) {
             l.rect(box(-50, -50, 50, 50), 0, 0, 0, kGrey);
             l.rect(box(30, 0, 80, 20), 0, 0, 0, kOther);
         },
         {{px(35), py(10)}, {px(79), py(10)}},
         {}},
        {"a fill that is no number hides nothing",
         [](ListWriter& l) {
             l.rect(box(30, 0, 80, 20), 0, 0, 0, kGrey);
             // Ordered comparisons with NaN are false, so a covering test built on them can go
             // wrong in either direction. A fill with such an edge must not count as covering
             // anything.
             l.rect(box(NAN, -50, 50, 50), 0, 0, 0, kGrey);
         },
         [](ListWriter& l) {
             l.rect(box(30, 0, 80, 20), 0, 0, 0, kOther);
             l.rect(box(NAN, -50, 50, 50), 0, 0, 0, kGrey);
         },
         {{px(35), py(10)}, {px(79), py(10)}},
         {}},
        {"a rounded fill hides nothing of a change in its corners",
         [](ListWriter& l) {
             // With radius 10 the later fill's corner arc is centred at (40, 40). Point (48, 48)
             // is about 11.3 away from it, outside the arc, so the change shows there although it
             // lies within the fill's bounding box.
             l.rect(box(38, 38, 60, 60), 0, 0, 0, kGrey);
             l.rect(box(-50, -50, 50, 50), OruiRect_RoundAll, 10, 0, kGrey);
         },
         [](ListWriter& l) {
             l.rect(box(38, 38, 60, 60), 0, 0, 0, kOther);
             l.rect(box(-50, -50, 50, 50), OruiRect_RoundAll, 10, 0, kGrey);
         },
         {{px(40), py(40)}, {px(48), py(48)}, {px(55), py(55)}},
         {}},
        {"five changes far apart all covered",
         [](ListWriter& l) {
             // Five squares of 10 units, 160 apart, along the window's top. However they are
             // grouped into at most RENDER_MAX_DAMAGE_RECTS rectangles, each must be covered and
             // the middle of the lower half left alone.
             for (int i = 0; i < 5; ++i) l.rect(box(-380 + 160.0f * i, -280, -370 + 160.0f * i, -270), 0, 0, 0, kGrey);
         },
         [](ListWriter& l) {
             for (int i = 0; i < 5; ++i) l.rect(box(-380 + 160.0f * i, -280, -370 + 160.0f * i, -270), 0, 0, 0, kOther);
         },
         {{px(-375), py(-275)}, {px(-215), py(-275)}, {px(-55), py(-275)}, {px(105), py(-275)}, {px(265), py(-275)}},
         {{px(0), py(200)}}},
    };
    for (const DamageCase& k : cases)
    {
        // A new comparer for each case, so that no list of an earlier case takes part.
        Comparer c;
        {
            ListWriter list(h.ui);
            k.before(list);
        }
        // Only the keeping matters here; against an empty comparer the result is always a change.
        c.compare(h.ui);
        // Rewinds the same buffer and overwrites the first list. The comparison still works
        // because the comparer holds a copy of its own.
        ListWriter list(h.ui);
        k.after(list);
        EXPECT_EQ(c.compare(h.ui), 1u) << k.name;
        // A count of 0 would mean the whole window, and covers() would then fail for every pixel
        // inside and pass for every one outside. The case ends here instead.
        ASSERT_GE(c.count, 1u) << k.name << ": not the whole window";
        EXPECT_LE(c.count, RENDER_MAX_DAMAGE_RECTS) << k.name;
        for (auto [x, y] : k.inside) EXPECT_TRUE(c.covers(x, y)) << k.name << " at " << x << ", " << y;
        for (auto [x, y] : k.outside) EXPECT_FALSE(c.covers(x, y)) << k.name << " at " << x << ", " << y;
    }
}

TEST_F(OruiRenderTest, ChangesOverMostOfTheWindowRedrawItWhole)
{
    Comparer c;
    {
        ListWriter list(h.ui);
        // 780 x 580 of the 800 x 600 window, about 94 percent of it.
        list.rect(box(-390, -290, 390, 290), 0, 0, 0, kGrey);
    }
    c.compare(h.ui);
    ListWriter list(h.ui);
    list.rect(box(-390, -290, 390, 290), 0, 0, 0, kOther);
    // Changed, yet with no rectangles: the pair of results that asks for a full redraw.
    EXPECT_EQ(c.compare(h.ui), 1u);
    EXPECT_EQ(c.count, 0u);
}

TEST_F(OruiRenderTest, AListThatCannotBeWalkedRedrawsWhole)
{
    Comparer c;
    {
        ListWriter list(h.ui);
        list.rect(box(0, 0, 10, 10), 0, 0, 0, kGrey);
    }
    c.compare(h.ui);
    ListWriter list(h.ui);
    // On its own this colour change would give a small damage rectangle. The jump behind it leads
    // nowhere in the list, so the extent of the change cannot be relied on and the answer falls
    // back to the whole window.
    list.rect(box(0, 0, 10, 10), 0, 0, 0, kOther);
    list.jump(h.ui->commandList + ORUI_COMMAND_LIST_SIZE); // outside the list
    EXPECT_EQ(c.compare(h.ui), 1u);
    EXPECT_EQ(c.count, 0u);
}

// [SECTION] Shapes
TEST_F(OruiRenderTest, BevelledRectanglesGiveAFillAndARing)
{
    struct Case
    {
        u32 flags;
        // The ring carries its kind of shading as a negative colour threshold: -1 for ShadeA and
        // -3 for ShadeB. With both flags set the result is -3, so ShadeB wins.
        f32 ringThreshold;
    };
    for (Case c : {Case{OruiRect_ShadeA | OruiRect_RoundAll, -1}, Case{OruiRect_ShadeB | OruiRect_RoundAll, -3},
                   Case{OruiRect_ShadeA | OruiRect_ShadeB | OruiRect_RoundAll, -3}})
    {
        ListWriter list(h.ui);
        list.rect(box(-100, -50, 100, 50), c.flags, 6, 0, kGrey);
        translate();
        // Two quads for one record, the fill first and the ring second.
        ASSERT_EQ(vertices(), 8u);
        UiRectVertex fill = rect_vertex(0), ring = rect_vertex(4);
        // The record is 200 x 100. The fill loses 4.2 in each direction, 2.1 on each side, and
        // keeps the radius of 6.
        EXPECT_FLOAT_EQ(fill.rectSize.x, 195.8f);
        EXPECT_FLOAT_EQ(fill.rectSize.y, 95.8f);
        EXPECT_EQ(fill.cornerRadius, 6.0f);
        EXPECT_EQ(fill.colourThreshold, 1.0f);
        EXPECT_EQ(fill.borderThickness, 0.0f);
        // The ring loses only 1.2, 0.6 on each side, so it reaches further out than the fill. Its
        // radius is the record's 6 plus the border's 1.2.
        EXPECT_FLOAT_EQ(ring.rectSize.x, 198.8f);
        EXPECT_FLOAT_EQ(ring.rectSize.y, 98.8f);
        EXPECT_FLOAT_EQ(ring.cornerRadius, 7.2f);
        EXPECT_FLOAT_EQ(ring.borderThickness, 1.2f);
        EXPECT_EQ(ring.colourThreshold, c.ringThreshold);
        EXPECT_EQ(fill.vertPos.z, ring.vertPos.z); // both at the record's depth
    }
}

TEST_F(OruiRenderTest, RectangleRulesTakeTheFirstThatApplies)
{
    struct Case
    {
        const char* name;
        u32 flags;
        f32 radius, thickness;
        v2 size;
        // One radius per vertex is how single corners are rounded: a corner whose flag is not set
        // gets 0 while its neighbours keep theirs.
        v4 radii; // per vertex 0..3: (min x, min y), (max x, min y), (max x, max y), (min x, max y)
        f32 threshold, border;
        u32 outer; // packed outer colour
    };
    // Passed as the second colour in all three cases, but only the two-colour rule may use it,
    // where it packs to 0xFF0000FF with red in the lowest byte.
    const v4 red = {1, 0, 0, 1};
    // The same 20 x 10 box read by three rules. The outline grows by its thickness of 2 on each
    // side to 24 x 14, and its radius from 4 to 6. The two-colour rule takes the thickness of 0.3
    // as its threshold and draws no border. The plain rule ignores both the thickness of 9 and the
    // second colour.
    const Case cases[] = {
        {"outline", OruiRect_Outline | OruiRect_RoundTopLeft, 4, 2, {24, 14}, {6, 0, 0, 0}, 1, 2, 0xFF808080u},
        {"two colours", OruiRect_TwoColour | OruiRect_RoundBottomRight, 4, 0.3f, {20, 10}, {0, 0, 4, 0}, 0.3f, 0,
         0xFF0000FFu},
        {"plain", OruiRect_RoundTopRight | OruiRect_RoundBottomLeft, 3, 9, {20, 10}, {0, 3, 0, 3}, 1, 0, 0xFF808080u},
    };
    for (const Case& c : cases)
    {
        ListWriter list(h.ui);
        list.rect(box(0, 0, 20, 10), c.flags, c.radius, c.thickness, kGrey, red);
        translate();
        ASSERT_EQ(vertices(), 4u) << c.name;
        const f32 radii[4] = {c.radii.x, c.radii.y, c.radii.z, c.radii.w};
        for (u32 i = 0; i < 4; ++i)
        {
            UiRectVertex v = rect_vertex(i);
            EXPECT_FLOAT_EQ(v.rectSize.x, c.size.x) << c.name;
            EXPECT_FLOAT_EQ(v.rectSize.y, c.size.y) << c.name;
            EXPECT_EQ(v.cornerRadius, radii[i]) << c.name << " vertex " << i;
            EXPECT_FLOAT_EQ(v.colourThreshold, c.threshold) << c.name;
            EXPECT_EQ(v.borderThickness, c.border) << c.name;
            EXPECT_EQ(v.outerColour, c.outer) << c.name;
            // The centre stays at 10 in all three cases, so the outline has grown evenly on both
            // sides.
            EXPECT_EQ(v.rectCenter.x, 10.0f) << c.name;
        }
    }
}

TEST_F(OruiRenderTest, CirclesAreRoundedRectanglesOfTheirRadius)
{
    ListWriter list(h.ui);
    // An outline lies around the circle: the side is 2 * (10 + 2) = 24 and the corner radius is
    // half of that, which makes the rounded square a circle.
    list.circle(v2{5, 6}, 10, 2, OruiRect_Outline, kGrey);
    list.circle(v2{5, 6}, 10, 0, OruiRect_ShadeB, kGrey);
    translate();
    // One quad for the outline, then a fill and a ring for the shaded circle.
    ASSERT_EQ(vertices(), 12u);
    UiRectVertex outline = rect_vertex(0), fill = rect_vertex(4), ring = rect_vertex(8);
    EXPECT_EQ(outline.rectSize.x, 24.0f);
    EXPECT_EQ(outline.rectSize.y, 24.0f);
    EXPECT_EQ(outline.cornerRadius, 12.0f);
    EXPECT_EQ(outline.borderThickness, 2.0f);
    EXPECT_EQ(outline.rectCenter.x, 5.0f);
    // Bevelled with e' = 0.12 L = 2.4.
    EXPECT_FLOAT_EQ(fill.rectSize.x, 2 * (10 - 2.4f));
    EXPECT_FLOAT_EQ(fill.cornerRadius, 10 - 2.4f);
    // Unlike the outline, the ring stays within the circle: its side is the diameter of 20 and its
    // border of 2.4 is the amount the fill was drawn in by on each side.
    EXPECT_EQ(ring.rectSize.x, 20.0f);
    EXPECT_EQ(ring.colourThreshold, -3.0f);
    EXPECT_FLOAT_EQ(ring.borderThickness, 2.4f);
}

TEST_F(OruiRenderTest, LayoutOutlinesDrawOnTopOnlyWhenSwitchedOn)
{
    for (u32 on : {1u, 0u})
    {
        // The switch lives in the state and is read when the list is translated, so the same two
        // records give both results.
        h.ui->debugLayout = on;
        ListWriter list(h.ui);
        list.rect(box(0, 0, 20, 10), OruiRect_RoundAll, 3, 0, kLayout);
        list.circle(v2{0, 0}, 5, 0, 0, kLayout);
        translate();
        ASSERT_EQ(vertices(), 8u);
        UiRectVertex r = rect_vertex(0), c = rect_vertex(4);
        // With the switch on, both shapes leave the order of the list and share one depth above
        // it. With it off, their depths are their places in the list, 0 and 1.
        EXPECT_EQ(r.vertPos.z, on ? 10000.0f : 0.0f);
        EXPECT_EQ(r.borderThickness, on ? 0.5f : 0.0f);
        // The layout outline drops the rounding that the record asks for.
        EXPECT_EQ(r.cornerRadius, on ? 0.0f : 3.0f);
        EXPECT_EQ(c.vertPos.z, on ? 10000.0f : 1.0f);
        EXPECT_EQ(c.borderThickness, on ? 2.0f : 0.0f);
    }
}

TEST_F(OruiRenderTest, ClipsAreClampedToClipSpace)
{
    struct Case
    {
        OA_Rectangle2 rect;
        // In the order min x, min y, max x, max y. Toolkit units are divided by half the window,
        // so x = -200 gives -200 / 400 = -0.5 and y = 60 gives 60 / 300 = 0.2. Values beyond the
        // window stop at 1, and a max below its min is raised to it.
        f32 expect[4];
    };
    const Case cases[] = {
        {ORUI_UNCLIPPED, {-1, -1, 1, 1}},
        {box(-200, -150, 200, 150), {-0.5f, -0.5f, 0.5f, 0.5f}},
        {box(-200, 0, 1000, 900), {-0.5f, 0, 1, 1}},
        {box(100, 60, 50, 30), {0.25f, 0.2f, 0.25f, 0.2f}}, // max below min: empty
    };
    for (const Case& c : cases)
    {
        ListWriter list(h.ui);
        // The two rectangles are equal, so what separates them into two batches is the clip
        // between them. The unclipped case expects two batches as well.
        list.rect(box(0, 0, 4, 4), 0, 0, 0, kGrey);
        list.clip(c.rect);
        list.rect(box(0, 0, 4, 4), 0, 0, 0, kGrey);
        translate();
        std::vector<RenderEntryBatch> batches = h.commands.batches();
        ASSERT_EQ(batches.size(), 2u);
        for (int i = 0; i < 4; ++i)
        {
            // The clip has to reach both places: the group, which hands it to later pushes, and
            // the batch already begun under it.
            EXPECT_FLOAT_EQ(group.clipRect[i], c.expect[i]) << i;
            EXPECT_FLOAT_EQ(batches[1].clipRect[i], c.expect[i]) << i;
        }
        // The clip record is counted: the second rect lies at depth 2.
        EXPECT_EQ(rect_depths()[1], 2.0f);
    }
}

// [SECTION] Icons
TEST_F(OruiRenderTest, VectorIconsAreWoundClockwiseOnScreen)
{
    // The harness's font has no icon glyphs and no icon textures are set.
    for (u32 kind = 0; kind <= 26; ++kind)
    {
        ListWriter list(h.ui);
        list.icon(box(100, 100, 130, 124), kind);
        translate();
        EXPECT_GT(vertices(), 0u) << kind;
        u32 triangles = 0;
        for (RenderEntryBatch batch : h.commands.batches())
        {
            // The letter shapes are glyphs, and the harness's glyphs have no area.
            if (batch.textures) continue;
            for (u32 i = 0; i + 2 < batch.indexCount; i += 3)
            {
                // A batch's indices count from its own vertexOffset, not from the start of the
                // vertex array, so both offsets are needed to find a triangle's corners.
                const u16* idx = h.commands.commands.indices + batch.indexOffset + i;
                Vertex* v = h.commands.commands.vertices + batch.vertexOffset;
                // A strictly positive area rules out triangles wound the other way and also those
                // that have collapsed to a line.
                EXPECT_GT(triangle_area2(v[idx[0]].p, v[idx[1]].p, v[idx[2]].p), 0.0f) << "kind " << kind;
                ++triangles;
            }
        }
        // These two kinds are held only to having pushed some vertices, as they need not contain a
        // triangle without a texture.
        if (kind != OruiIcon_Folder && kind != OruiIcon_File)
        {
            EXPECT_GT(triangles, 0u) << kind;
        }
    }
}

TEST_F(OruiRenderTest, VectorIconTrianglesFollowTheirTable)
{
    struct Case
    {
        u32 kind;
        // The four arrows draw their shaft first, a line of one quad, so their triangle starts at
        // vertex 4. The other three kinds have nothing before it.
        u32 lineVertices; // vertices of the lines before the triangle
        // The corners in the order pushed, compared exactly. The two plain triangles draw their
        // tip in from the far edge by t: 130 - 4 = 126 and 124 - 4 = 120. Values such as 129 and
        // 123 lie one unit inside the far edges, while the arrows use the rectangle's edges and
        // centre as they are.
        v2 a, b, c;
    };
    // Rectangle (100, 100)-(130, 124): centre (115, 112), t = 0.2 L = 4.
    const Case cases[] = {
        {OruiIcon_TriangleDown, 0, {100, 100}, {126, 112}, {100, 123}},
        {OruiIcon_TriangleUp, 0, {100, 100}, {129, 100}, {115, 120}},
        {OruiIcon_ResizeGrip, 0, {100, 123}, {129, 100}, {129, 123}},
        {OruiIcon_ArrowUp, 4, {115, 100}, {130, 112}, {100, 112}},
        {OruiIcon_ArrowDown, 4, {100, 112}, {130, 112}, {115, 124}},
        {OruiIcon_ArrowLeft, 4, {100, 112}, {115, 100}, {115, 124}},
        {OruiIcon_ArrowRight, 4, {130, 112}, {115, 124}, {115, 100}},
    };
    for (const Case& c : cases)
    {
        ListWriter list(h.ui);
        list.icon(box(100, 100, 130, 124), c.kind);
        translate();
        // An exact count, so an extra line or triangle fails here before the corners are read from
        // the wrong place.
        ASSERT_EQ(vertices(), c.lineVertices + 3) << c.kind;
        Vertex* v = h.commands.commands.vertices + c.lineVertices;
        const v2 want[3] = {c.a, c.b, c.c};
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(v[i].p.x, want[i].x) << c.kind << " " << i;
            EXPECT_EQ(v[i].p.y, want[i].y) << c.kind << " " << i;
        }
        EXPECT_EQ(v[2].uv.x, 1.0f);
        EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);
    }
}

TEST_F(OruiRenderTest, IconGlyphsCoverASquareOfTheRectanglesHeight)
{
    OaffBuilder builder = orui_mono_font_builder(20);
    // Icon glyphs are looked up from 0xE000 on, which is 57344, so the font's code points have to
    // extend that far for the glyph added below to be found.
    builder.set_code_point_count(65534);
    PackedGlyph icon = {};
    // A square of 64 x 64 units, so drawing it 32 high scales it by one half.
    icon.x0 = 0, icon.y0 = 50.6f, icon.x1 = 64, icon.y1 = 114.6f;
    icon.advance = 4096;
    icon.u1 = icon.v1 = 0.5f;
    builder.add_glyph(0xE000 + OruiIcon_Gear, icon);
    // A harness of its own, because the fixture's font has no icon glyphs and would give the
    // vector shape instead.
    OruiHarness glyphs(800, 600, 20, &builder);
    glyphs.ui->commandListIndex = 0;
    ListWriter list(glyphs.ui);
    // 40 wide and 32 high: the glyph takes the height as its side and starts at the left edge,
    // covering x from 100 to 132 and leaving the last 8 units free.
    list.icon(box(100, 100, 140, 132), OruiIcon_Gear);
    // Still pushes its four vertices, but with a side of 0 they all fall on the point (10, 10).
    list.icon(box(10, 10, 40, 10), OruiIcon_Gear); // height 0
    // Set up by hand, since translate() works on the fixture's harness and not on this one.
    RenderGroup g = begin_render_group(&glyphs.commands.commands);
    orui_render_command_list(glyphs.ui, &g);
    ASSERT_EQ(glyphs.commands.commands.vertexCount, 8u);
    Vertex* v = glyphs.commands.commands.vertices;
    // Side 32 at the left edge, raised 2.6/64 of it above the bottom.
    EXPECT_NEAR(v[0].p.x, 100, 1e-4);
    EXPECT_NEAR(v[2].p.x, 132, 1e-4);
    EXPECT_NEAR(v[2].p.y, 132 - 32 * 2.6f / 64, 1e-3);
    EXPECT_NEAR(v[2].p.y - v[0].p.y, 32, 1e-3);
    EXPECT_EQ(v[1].uv.x, 0.5f);
    for (int i = 4; i < 8; ++i)
    {
        EXPECT_EQ(v[i].p.x, 10.0f);
        EXPECT_EQ(v[i].p.y, 10.0f);
    }
    std::vector<RenderEntryBatch> batches = glyphs.commands.batches();
    ASSERT_GE(batches.size(), 1u);
    // The texture index carries the text bits, which shows that the icon came from the font and
    // not from an icon texture.
    EXPECT_EQ(batches[0].textures->index & RenderTexture_Text, RenderTexture_Text);
}

TEST_F(OruiRenderTest, IconTexturesAreDrawnInsetByATexel)
{
    // Index 9, 16 texels wide and 8 high. At the rectangle's height of 20 the picture is 20 * 16 /
    // 8 = 40 wide, less than the 50 available.
    h.ui->iconTextures[OruiIcon_Lock] = RendererTexture{9, 16, 8};
    // A texture that is set but has no width does not fall back to the vector shape: the total of
    // 4 vertices leaves room only for the other icon.
    h.ui->iconTextures[OruiIcon_Pencil] = RendererTexture{10, 0, 8};
    ListWriter list(h.ui);
    list.icon(box(0, 0, 50, 20), OruiIcon_Lock);
    list.icon(box(0, 0, 50, 20), OruiIcon_Pencil); // no width: nothing
    translate();
    ASSERT_EQ(vertices(), 4u);
    Vertex* v = h.commands.commands.vertices;
    EXPECT_EQ(v[2].p.x, 40.0f); // height 20, twice as wide as high
    EXPECT_EQ(v[2].p.y, 20.0f);
    // One texel in from the border on each side, 1/16 across and 1/8 down.
    EXPECT_EQ(v[0].uv.x, 1.0f / 16);
    EXPECT_EQ(v[0].uv.y, 1.0f / 8);
    EXPECT_EQ(v[2].uv.x, 1 - 1.0f / 16);
    EXPECT_EQ(h.commands.batches()[0].textures->index, 9u);
}

// [SECTION] Walk
TEST_F(OruiRenderTest, JumpsLinkTheRootsAndUnknownRecordsCount)
{
    // Root B's records first in memory, root A's after; the list starts at
    // a jump to A, A's last record jumps to B, B's last to the end.
    ListWriter list(h.ui);
    // Jumps that lead forwards are added without a destination and patched once all the records
    // have their addresses.
    u8* start = list.jump(nullptr);
    u8* b = list.rect(box(0, 0, 1, 1), 0, 0, 0, kGrey);
    list.unknown();
    list.rect(box(0, 0, 1, 1), 0, 0, 0, kGrey);
    u8* bEnd = list.jump(nullptr);
    u8* a = list.rect(box(0, 0, 1, 1), 0, 0, 0, kGrey);
    u8* aEnd = list.jump(nullptr);
    u8* chain = list.jump(b); // A's jump leads through a second jump
    // The used end, taken after the last record. A jump to it is the regular way to finish, not a
    // jump out of the list.
    OruiCommand* end = (OruiCommand*)list.end();
    orui_set_jump((OruiCommand*)start, (OruiCommand*)a);
    orui_set_jump((OruiCommand*)aEnd, (OruiCommand*)chain);
    orui_set_jump((OruiCommand*)bEnd, end);
    translate();
    // Jumps take no depth of their own: A's rectangle and B's first lie at 0 and 1 although two
    // jumps are followed between them. The unknown record does take one, so the last rectangle
    // lies at 3.
    std::vector<f32> z = rect_depths();
    ASSERT_EQ(z.size(), 3u);
    EXPECT_EQ(z[0], 0.0f); // A
    EXPECT_EQ(z[1], 1.0f); // B's first
    EXPECT_EQ(z[2], 3.0f); // after the unknown record
    // Neither the unknown record nor the jump to the end may be reported as an error.
    EXPECT_EQ(h.log().find("Orui:"), std::string::npos);
}

TEST_F(OruiRenderTest, BrokenListsEndTheWalk)
{
    struct Case
    {
        const char* name;
        void (*build)(ListWriter&);
        // The rectangles drawn before the walk ends; what was translated up to the broken record
        // stays. The case named cycle is held to an upper bound instead.
        u32 rects;
        // A part of the warning that must appear in the log, so a walk that ends for another
        // reason does not pass.
        const char* message;
    };
    const Case cases[] = {
        {"size 0",
         [](ListWriter& l) {
             l.rect(box(0, 0, 1, 1), 0, 0, 0, kGrey);
             // A size of 0 would keep the walk on this record for ever. It also leaves the used
             // end where it was, so the next line moves it by hand to take in the header.
             l.add(OruiCommand{}, OruiCommand_Rect, 0);
             l.ui->commandListIndex += 8;
         },
         1, "of size 0"},
        {"past the end",
         [](ListWriter& l) {
             l.rect(box(0, 0, 1, 1), 0, 0, 0, kGrey);
             l.add(OruiCommand{}, OruiCommand_Rect, 200);
             // Leaves only the 8 bytes of the header in use, so the header can be read whole but
             // the 200 bytes it claims run past the list's end.
             l.ui->commandListIndex -= 200 - 8;
         },
         1, "of size 200"},
        {"cut header",
         [](ListWriter& l) {
             l.rect(box(0, 0, 1, 1), 0, 0, 0, kGrey);
             // Four bytes are left behind the rectangle, too few for a header, so the walk has to
             // check for room before it reads one.
             l.ui->commandListIndex += 4;
         },
         1, "cut off"},
        {"null destination",
         [](ListWriter& l) {
             l.rect(box(0, 0, 1, 1), 0, 0, 0, kGrey);
             l.jump(nullptr);
             // Must not be drawn: a bad jump ends the walk and is not skipped over.
             l.rect(box(0, 0, 1, 1), 0, 0, 0, kGrey);
         },
         1, "outside the command list"},
        {"outside destination",
         [](ListWriter& l) {
             // The address just behind the buffer, the nearest one that is outside it.
             l.jump(l.ui->commandList + ORUI_COMMAND_LIST_SIZE);
             l.rect(box(0, 0, 1, 1), 0, 0, 0, kGrey);
         },
         0, "outside the command list"},
        {"cycle",
         [](ListWriter& l) {
             u8* first = l.rect(box(0, 0, 1, 1), 0, 0, 0, kGrey);
             l.jump(first);
         },
         1, "cycle"},
        {"jump to itself",
         [](ListWriter& l) {
             // The jump is written at the address taken here, so it leads to itself and the walk
             // would go round without drawing a record.
             u8* self = l.end();
             l.jump(self);
         },
         0, "cycle"},
    };
    for (const Case& c : cases)
    {
        ListWriter list(h.ui);
        c.build(list);
        translate();
        // A cycle draws its records once per pass until the count ends it.
        if (std::string(c.name) != "cycle") EXPECT_EQ(vertices(), 4 * c.rects) << c.name;
        else EXPECT_LE(vertices(), 8u) << c.name;
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "case %s", c.name); // no folding across cases
        std::string log = h.log();
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << ": " << log;
    }
}

TEST_F(OruiRenderTest, TextAndCallbacksDrawAtTheirDepth)
{
    // Static because a lambda that converts to a plain function pointer cannot capture locals.
    static f32 seenZ;
    static void* seenData;
    ListWriter list(h.ui);
    OruiTextCommand text = {};
    text.font = &h.font;
    text.position = v2{0, 0};
    text.colour = v4{1, 1, 1, 1};
    text.xAxis = v2{1, 0};
    text.yAxis = v2{0, 1};
    text.length = 2;
    // Two letters padded to four bytes, so the record's size is the command plus 4 while its
    // length says 2.
    const char bytes[4] = {'A', 'V', 0, 0};
    list.add(text, OruiCommand_Text, sizeof(text) + 4, bytes, 4);
    OruiCallbackCommand callback = {};
    callback.function = [](RenderGroup*, void*, v2, v2, f32 z, void* data) {
        seenZ = z;
        seenData = data;
    };
    // Any address the test can recognise will do; what matters is that it comes back unchanged.
    callback.data = &seenZ;
    list.add(callback, OruiCommand_Callback);
    // A text record claiming more bytes than it holds draws nothing.
    text.length = 100;
    // The record holds 4 bytes of text and claims 100, so its letters would have to be read from
    // beyond it.
    list.add(text, OruiCommand_Text, sizeof(text) + 4, bytes, 4);
    translate();
    // Two glyphs of four vertices each, all from the first text. The callback is the second record
    // and so is called with depth 1.
    EXPECT_EQ(vertices(), 8u);
    EXPECT_EQ(h.commands.commands.vertices[0].p.z, 0.0f);
    EXPECT_EQ(seenZ, 1.0f);
    EXPECT_EQ(seenData, &seenZ);
}

// [SECTION] Taking up the last translation
namespace
{
// One frame's list: rounded rectangles and texts alternating (a batch each),
// clips between them, and what the case changes.
struct TakeUpFrame
{
    const char* name;
    u32 changedRect;    // which rectangle takes the other colour (99: none)
    const char* label;  // the middle text
    bool extraRect;     // one more rectangle in the middle
    f32 clipTop;        // the second clip's top
    bool callback;      // a callback near the end
    bool rejoins;       // the translation takes up the last one's end
};

// A global for the same reason as above: the callback captures nothing. Both the kept and the
// fresh translation raise it.
u32 gTakeUpCalls;

// Writes twelve rows whose bytes depend only on f, so two frames differ just where their entries
// do. The change may fall early or late, before or after the second clip and the callback, which
// decides how much of the last translation can be used again.
void take_up_list(OruiHarness& h, const TakeUpFrame& f)
{
    ListWriter list(h.ui);
    auto text = [&](v2 at, const char* s) {
        OruiTextCommand t = {};
        t.font = &h.font;
        t.position = at;
        t.colour = v4{1, 1, 1, 1};
        t.xAxis = v2{1, 0};
        t.yAxis = v2{0, 1};
        t.length = (u32)strlen(s);
        // Rounds up to a multiple of four: "Apply" takes 8 bytes and "Ap" takes 4. "Apple" and
        // "Apply" therefore give records of equal size, while the shorter text moves all the
        // records behind it.
        u32 padded = (t.length + 3) & ~3u;
        // Zeroed, so the padding is the same in each frame and cannot itself look like a change.
        std::vector<u8> bytes(padded, 0);
        memcpy(bytes.data(), s, t.length);
        list.add(t, OruiCommand_Text, (u32)sizeof(t) + padded, bytes.data(), padded);
    };
    list.clip(box(-400, -300, 400, 300));
    for (u32 i = 0; i < 12; ++i)
    {
        f32 y = -280.0f + 40.0f * (f32)i;
        v4 colour = i == f.changedRect ? v4{0.9f, 0.2f, 0.1f, 1} : kGrey;
        list.rect(box(-300, y, -100, y + 30), OruiRect_RoundAll, 6, 0, colour);
        // Two rectangles in a row share their batch.
        list.rect(box(-90, y, -60, y + 30), 0, 0, 0, kGrey);
        if (i == 5 && f.extraRect) list.rect(box(-50, y, -40, y + 30), 0, 0, 0, kGrey);
        text(v2{0, y}, i == 6 ? f.label : "Button");
        // Between rows 7 and 8, so a different top alters how the later rows are clipped without
        // touching their records.
        if (i == 7) list.clip(box(-400, f.clipTop, 400, 300));
        if (i == 10 && f.callback)
        {
            OruiCallbackCommand c = {};
            c.function = [](RenderGroup*, void*, v2, v2, f32, void*) { ++gTakeUpCalls; };
            list.add(c, OruiCommand_Callback);
        }
    }
}

// The harness's list compared and translated as a frame does it, taking up
// the last translation, and translated afresh beside it.
struct TakeUp
{
    // Borrowed: the list, the commands and the group of the fixture are the ones used for the kept
    // translation.
    OruiRenderTest* test;
    std::vector<u8> keptList = std::vector<u8>(ORUI_COMMAND_LIST_SIZE);
    std::vector<OruiDamageItem> items = std::vector<OruiDamageItem>(2 * ORUI_DAMAGE_MAX_ITEMS);
    std::vector<OruiWalkMark> marks = std::vector<OruiWalkMark>(ORUI_DAMAGE_MAX_ITEMS + 1);
    // Takes the addresses of the three vectors above, which must therefore be built before it and
    // keep their size.
    OruiKeptList kept = orui_kept_over(keptList.data(), items.data(), marks.data());
    // Separate commands for the fresh translation, so that it cannot overwrite the one it is
    // compared with.
    TestCommands fresh{800, 600};

    explicit TakeUp(OruiRenderTest* t) : test(t) {}
    // Rewinds the counts but does not clear the buffers, so the bytes of the last translation are
    // still in place when the next one begins.
    static RenderGroup anew(RenderCommands* c)
    {
        c->pushBufferAt = c->pushBufferBase;
        c->vertexCount = c->indexCount = c->textureCount = 0;
        return begin_render_group(c);
    }
    // The order matters: the list is compared with the kept one, then kept, and only then are the
    // commands rewound and translated with what the comparison left in kept. The damage goes
    // straight into the render commands.
    void translate_kept()
    {
        RenderCommands* c = &test->h.commands.commands;
        orui_compare_command_list(test->h.ui, &kept, 800, 600, &c->damageCount, c->damage);
        orui_keep_command_list(test->h.ui, &kept);
        test->group = anew(c);
        orui_render_kept_commands(test->h.ui, &kept, &test->group);
    }
    void translate_fresh()
    {
        RenderGroup whole = anew(&fresh.commands);
        orui_render_command_list(test->h.ui, &whole);
    }
    bool same();
};

// Everything the back-end reads of a translation, batch addresses as offsets.
std::string translation_bytes(TestCommands& t)
{
    RenderCommands& c = t.commands;
    std::string out;
    for (RenderEntryBatch b : t.batches())
    {
        // The two translations hold their textures at different addresses, so the pointer is
        // replaced by its place in the array. One is added so that the first texture gives 1 and
        // cannot be confused with 0, no texture.
        u64 texture = b.textures ? (u64)(b.textures - c.textures) + 1 : 0;
        b.textures = nullptr;
        out.append((const char*)&b, sizeof(b));
        out.append((const char*)&texture, sizeof(texture));
    }
    out.append((const char*)c.vertices, (u64)c.vertexCount * sizeof(Vertex));
    out.append((const char*)c.indices, (u64)c.indexCount * sizeof(u16));
    out.append((const char*)c.textures, (u64)c.textureCount * sizeof(RendererTexture));
    return out;
}

bool TakeUp::same()
{
    RenderCommands &c = test->h.commands.commands, &d = fresh.commands;
    // The push buffers must also be equally long, which is cheaper to check and is tested first.
    return c.pushBufferAt - c.pushBufferBase == d.pushBufferAt - d.pushBufferBase &&
           translation_bytes(test->h.commands) == translation_bytes(fresh);
}
} // namespace

// Frame after frame, the translation taken up from the last one (at its
// unchanged start, and at its unchanged end where the group stands as it
// did) leaves the render commands byte for byte as a fresh translation.
TEST_F(OruiRenderTest, ATranslationTakenUpEqualsAFreshOne)
{
    // Each frame is compared with the one above it, so putting a colour back is a change too. The
    // end can be taken up where the change leaves as many vertices and batches as before, as with
    // a colour or "Apple" for "Apply". It cannot with fewer glyphs, one more rectangle or another
    // clip, and the three frames with a callback expect it not to be.
    static const TakeUpFrame frames[] = {
        {"first", 99, "Apply", false, -100, false, false},
        {"a colour in the middle", 4, "Apply", false, -100, false, true},
        {"the colour back", 99, "Apply", false, -100, false, true},
        {"a text of as many glyphs", 99, "Apple", false, -100, false, true},
        {"a shorter text", 99, "Ap", false, -100, false, false},
        {"a rectangle more", 99, "Ap", true, -100, false, false},
        {"the rectangle gone", 99, "Ap", false, -100, false, false},
        {"another clip", 99, "Ap", false, -50, false, false},
        {"a colour in the last row", 11, "Ap", false, -50, false, true},
        {"a callback after the change", 2, "Ap", false, -50, true, false},
        {"a change before the callback", 3, "Ap", false, -50, true, false},
        {"a colour in the first row", 0, "Ap", false, -50, true, false},
    };
    // One object for all the frames, since each translation builds on what the last one left.
    TakeUp t(this);
    gTakeUpCalls = 0;
    u32 calls = 0;
    for (const TakeUpFrame& f : frames)
    {
        take_up_list(h, f);
        // The counter runs on over the frames, so only its growth during this one tells whether
        // the end was taken up.
        u32 rejoined = t.kept.rejoinedCount;
        t.translate_kept();
        EXPECT_EQ(t.kept.rejoinedCount - rejoined, f.rejoins ? 1u : 0u) << f.name;
        if (f.callback)
        {
            // Part of the translation may be reused, but the callback still has to run exactly
            // once in the kept one, even when the change lies far from it.
            EXPECT_EQ(gTakeUpCalls, ++calls) << f.name << ": the callback is called every frame";
        }
        t.translate_fresh();
        // The fresh translation has called the callback as well; taking that call off leaves the
        // counter with the kept translations only.
        if (f.callback) --gTakeUpCalls;
        // Two empty translations would be equal too, so the comparison below needs something to
        // compare.
        ASSERT_GT(t.fresh.commands.vertexCount, 0u);
        EXPECT_TRUE(t.same()) << f.name;
    }
    // Guards against passing without reuse: a translation that started afresh each time would also
    // equal the fresh one.
    EXPECT_GE(t.kept.resumedCount, 8u);
}

// A record changed into a jump back to the list's start makes a cycle: the
// walk taken up there counts the jump's bytes as a walk from the start does,
// and ends at the same record.
TEST_F(OruiRenderTest, ATranslationTakenUpAtACycleEndsWhereAFreshOneDoes)
{
    TakeUp t(this);
    // The first pass builds a list that ends normally and is kept; the second repeats its first
    // three records and puts the jump where the icon was.
    for (int cycle = 0; cycle < 2; ++cycle)
    {
        ListWriter list(h.ui);
        u8* start = list.clip(box(-400, -300, 400, 300));
        list.rect(box(-300, -280, -100, -250), OruiRect_RoundAll, 6, 0, kGrey);
        list.circle(v2{0, 0}, 20, 0, 0, kGrey);
        // A long jump record, and a clip behind it that only the first list
        // reaches: a walk from the start takes the clip the jump leads to
        // and ends at the rectangle after it, having walked more bytes than
        // the list holds.
        OruiJumpCommand back = {};
        back.destination = (OruiCommand*)start;
        // The record claims 128 bytes although the command fills only its start. The size counts
        // towards the bytes walked, which is what ends a cycle.
        if (cycle) list.add(back, OruiCommand_Jump, 128);
        else list.icon(box(10, 10, 30, 30), OruiIcon_Plus);
        list.clip(box(-400, -300, 400, 300));
        t.translate_kept();
        t.translate_fresh();
        EXPECT_TRUE(t.same()) << (cycle ? "the cycle" : "the first list");
    }
    // Only the second list can be taken up, as nothing was kept before the first. Without this the
    // test could pass by walking the cycle from the start.
    EXPECT_EQ(t.kept.resumedCount, 1u);
}
