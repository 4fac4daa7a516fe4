// The command list and the drawing operations: record layout, the clipped
// drawing rule, control frames and control text.
#include <float.h>

#include "orui_harness.h"

// Draws into the command list through the public calls, then reads the bytes back as records and
// compares them with expected values. Each check follows one path: set the list index to 0, draw,
// let orui_records split the list, and copy a record out by its offset with orui_record. The clip
// stack and the hover and focus ids live in the shared state and outlast an index reset, so pushes
// must be paired with pops. The last test instead runs a whole frame through the harness, fills
// the list and then walks it. Expected positions rest on the harness font, whose lines are 13 high
// and whose letters measure 10 wide here.
static OA_Rectangle2 rect(f32 x0, f32 y0, f32 x1, f32 y1) { return OA_Rectangle2{{x0, y0}, {x1, y1}}; }

// The member order matters: ui is initialised from h, so h has to be declared, and thereby
// constructed, first.
struct DrawTest : ::testing::Test
{
    OruiHarness h;
    OruiState* ui = h.ui;
    // Drops anything already in the list, so that a test can count its own records from offset 0.
    void SetUp() override { ui->commandListIndex = 0; }
    // Reduces the list to its type numbers in draw order, so a whole sequence such as clip, shape,
    // clip is compared in one step.
    std::vector<u32> types()
    {
        std::vector<u32> t;
        for (const OruiRecord& r : orui_records(ui)) t.push_back(r.type);
        return t;
    }
    // Keeps the full records, offsets included, because orui_record needs the offset to find the
    // payload in the list.
    std::vector<OruiRecord> of_type(u32 type)
    {
        std::vector<OruiRecord> out;
        for (const OruiRecord& r : orui_records(ui))
        {
            if (r.type == type) out.push_back(r);
        }
        return out;
    }
};

const u32 Clip = OruiCommand_Clip, Rect = OruiCommand_Rect;

// Three outcomes are told apart: outside gives no record, inside gives the shape alone, crossing
// gives the shape between two clip records. Sharing an edge from outside counts as crossing, while
// a rect equal to the clip counts as inside.
TEST_F(DrawTest, ClippedDrawingRule)
{
    orui_push_clip(ui, rect(0, 0, 100, 100));
    struct Case
    {
        OA_Rectangle2 r;
        std::vector<u32> records;
    } cases[] = {
        {rect(-50, 10, -1, 20), {}},                 // wholly left
        {rect(10, 110, 20, 120), {}},                // wholly below
        {rect(90, 10, 110, 20), {Clip, Rect, Clip}}, // crosses the right edge
        {rect(10, 10, 20, 20), {Rect}},              // inside
        {rect(100, 10, 120, 20), {Clip, Rect, Clip}}, // touches the right edge: drawn
        {rect(0, 0, 100, 100), {Rect}},              // exactly the clip
    };
    for (const Case& c : cases)
    {
        // Without this reset types() would also return the records of the earlier cases.
        ui->commandListIndex = 0;
        OruiCommand* command = orui_draw_rect(ui, c.r, v4{1, 1, 1, 1}, 0x78, 2);
        EXPECT_EQ(types(), c.records) << c.r.min.x << "," << c.r.min.y;
        // A null result and an empty list must go together, since a caller has only the pointer to
        // tell that nothing was drawn.
        EXPECT_EQ(command != nullptr, !c.records.empty());
    }
    ui->commandListIndex = 0;
    orui_draw_rect(ui, rect(90, 10, 110, 20), v4{1, 1, 1, 1}, 0x78, 2);
    std::vector<OruiRecord> clips = of_type(Clip);
    ASSERT_EQ(clips.size(), 2u);
    // The first clip record sets the pushed clip, the second opens it again to 1e9, so that later
    // records are not cut by it.
    EXPECT_EQ(orui_record<OruiClipCommand>(ui, clips[0]).rect.max.x, 100.0f);
    EXPECT_EQ(orui_record<OruiClipCommand>(ui, clips[1]).rect.max.x, 1e9f);

    // A clip without area draws nothing, not even what touches it.
    orui_push_clip(ui, rect(200, 0, 300, 100)); // empty intersection
    ui->commandListIndex = 0;
    // The rect spans x 95 to 250 and the circle 95 to 105, so both reach into the outer clip,
    // which ends at 100. They are refused because the two pushed clips, 0 to 100 and 200 to 300,
    // have no area in common.
    EXPECT_EQ(orui_draw_rect(ui, rect(95, 10, 250, 20), v4{1, 1, 1, 1}, 0, 0), nullptr);
    EXPECT_EQ(orui_draw_circle(ui, v2{100, 50}, 5, v4{1, 1, 1, 1}, 0), nullptr);
    EXPECT_EQ(ui->commandListIndex, 0u);
    orui_pop_clip(ui);
    orui_pop_clip(ui);

    // Circles by centre and radius, lines by their end points.
    orui_push_clip(ui, rect(0, 0, 100, 100));
    ui->commandListIndex = 0;
    // The first circle spans 40 to 60 and stands alone; the second spans 85 to 105 and gets its
    // pair of clips. Of the two lines, the one left of x = 0 leaves no record.
    orui_draw_circle(ui, v2{50, 50}, 10, v4{1, 1, 1, 1}, 0);
    orui_draw_circle(ui, v2{95, 50}, 10, v4{1, 1, 1, 1}, 0);
    orui_draw_line(ui, v2{10, 10}, v2{20, 90}, v4{1, 1, 1, 1}, 2);
    orui_draw_line(ui, v2{-10, 10}, v2{-20, 90}, v4{1, 1, 1, 1}, 2);
    EXPECT_EQ(types(), (std::vector<u32>{OruiCommand_Circle, Clip, OruiCommand_Circle, Clip, OruiCommand_Line}));
    orui_pop_clip(ui);
}

TEST_F(DrawTest, RecordLayoutAndTheDefaultRadius)
{
    OruiCommand* rectRecord = orui_draw_rect(ui, rect(1, 2, 3, 4), v4{0.1f, 0.2f, 0.3f, 0.4f}, 0x79, -1);
    // The thickness is written through the returned pointer after the draw, and the read at byte
    // 32 shows that it landed in the list itself.
    orui_set_thickness(rectRecord, 1.5f);
    u8* at = (u8*)rectRecord;
    u32 u;
    f32 f;
    // Fields are read at fixed byte offsets, not through the struct, so a moved or resized member
    // fails here even if the writer and the struct still agree.
    memcpy(&u, at, 4);
    EXPECT_EQ(u, 4u);
    memcpy(&u, at + 4, 4);
    EXPECT_EQ(u, 68u);
    // The rect starts after the 8 bytes of type and size; 12 bytes further is its fourth float,
    // max.y.
    memcpy(&f, at + 8 + 12, 4);
    EXPECT_EQ(f, 4.0f);
    memcpy(&u, at + 24, 4);
    EXPECT_EQ(u, 0x79u);
    memcpy(&f, at + 28, 4);
    EXPECT_FLOAT_EQ(f, 3.25f); // 0.25 L
    memcpy(&f, at + 32, 4);
    EXPECT_EQ(f, 1.5f);
    // The colour starts at byte 36, and its fourth float is the alpha.
    memcpy(&f, at + 36 + 12, 4);
    EXPECT_EQ(f, 0.4f);

    ui->commandListIndex = 0;
    orui_draw_text(ui, &h.font, OA_STR("abc"), v2{0, 0}, v4{1, 1, 1, 1}, v2{1, 0}, v2{0, 1});
    std::vector<OruiRecord> records = orui_records(ui);
    ASSERT_EQ(records.size(), 1u);
    // 67 is the 60 bytes in front of the text, its 3 letters and 4 more bytes, the first of which
    // is the terminator checked below.
    EXPECT_EQ(records[0].size, 67u);
    OruiTextCommand t = orui_record<OruiTextCommand>(ui, records[0]);
    EXPECT_EQ(t.font, &h.font);
    EXPECT_EQ(t.length, 3u);
    EXPECT_EQ(memcmp(ui->commandList + 60, "abc\0", 4), 0);
    // The next record starts unaligned, right after the reserved bytes.
    orui_draw_icon(ui, OruiIcon_Check, rect(0, 0, 10, 10), v4{1, 1, 1, 1}, 0);
    records = orui_records(ui);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].offset, 67u);
    // 44 is 8 for type and size, 16 for the rect, 16 for the colour and 4 for the kind.
    EXPECT_EQ(records[1].size, 44u);
    EXPECT_EQ(orui_record<OruiIconCommand>(ui, records[1]).kind, (u32)OruiIcon_Check);
}

// An icon is placed as a square with the shorter side of its rect. In 40 x 10 that leaves 30
// spare: centred it starts at 15, end-aligned at 30, otherwise at 0. In a tall rect the spare
// height is halved even without an option, hence 15 to 25.
TEST_F(DrawTest, IconPlacementAndDisabledGrey)
{
    struct Case
    {
        OA_Rectangle2 r;
        u32 options;
        OA_Rectangle2 placed;
    } cases[] = {
        {rect(0, 0, 40, 10), OruiOpt_Centre, rect(15, 0, 25, 10)},
        {rect(0, 0, 40, 10), OruiOpt_AlignEnd, rect(30, 0, 40, 10)},
        {rect(0, 0, 40, 10), 0, rect(0, 0, 40, 10)},
        {rect(0, 0, 10, 40), 0, rect(0, 15, 10, 25)},
    };
    for (const Case& c : cases)
    {
        ui->commandListIndex = 0;
        orui_draw_icon(ui, OruiIcon_Plus, c.r, v4{1, 0, 0, 1}, c.options);
        OruiIconCommand icon = orui_record<OruiIconCommand>(ui, orui_records(ui)[0]);
        EXPECT_EQ(icon.rect.min.x, c.placed.min.x);
        EXPECT_EQ(icon.rect.min.y, c.placed.min.y);
        EXPECT_EQ(icon.rect.max.x, c.placed.max.x);
        EXPECT_EQ(icon.rect.max.y, c.placed.max.y);
    }
    ui->commandListIndex = 0;
    orui_draw_icon(ui, OruiIcon_Plus, rect(0, 0, 10, 10), v4{1, 0, 0, 0.5f}, OruiOpt_Disabled);
    OruiIconCommand grey = orui_record<OruiIconCommand>(ui, orui_records(ui)[0]);
    // Pure red would keep x and y apart; equal values show the grey, while the alpha passes
    // through unchanged.
    EXPECT_EQ(grey.colour.x, grey.colour.y);
    EXPECT_EQ(grey.colour.w, 0.5f);
}

// 10 x 10 with radius 20 is a circle of radius 5, with radius 4 a rect of
// radius 4, 30 x 10 with radius 20 a rect of radius 5; -1 stays -1 (the
// default radius).
TEST_F(DrawTest, ControlFrameShapes)
{
    struct Case
    {
        OA_Rectangle2 r;
        f32 radius;
        u32 type;
        // The radius is limited to half the shorter side. The 4 x 4 case shows that the default
        // escapes this limit: half its side is 2, yet 3.25 is stored.
        f32 stored;
    } cases[] = {
        {rect(0, 0, 10, 10), 20, OruiCommand_Circle, 5},
        {rect(0, 0, 10, 10), 4, OruiCommand_Rect, 4},
        {rect(0, 0, 30, 10), 20, OruiCommand_Rect, 5},
        {rect(0, 0, 10, 30), 20, OruiCommand_Rect, 5},
        {rect(0, 0, 4, 4), -1, OruiCommand_Rect, 3.25f},
    };
    for (const Case& c : cases)
    {
        ui->commandListIndex = 0;
        orui_draw_control_frame(ui, 0, c.r, v4{1, 1, 1, 1}, v4{}, v4{}, 2, v4{1, 0, 0, 1}, 0, 0x78, c.radius);
        std::vector<OruiRecord> records = orui_records(ui);
        ASSERT_EQ(records.size(), 2u); // fill and border
        EXPECT_EQ(records[0].type, c.type);
        EXPECT_EQ(records[1].type, c.type);
        if (c.type == OruiCommand_Rect)
        {
            OruiRectCommand fill = orui_record<OruiRectCommand>(ui, records[0]);
            OruiRectCommand border = orui_record<OruiRectCommand>(ui, records[1]);
            EXPECT_FLOAT_EQ(fill.radius, c.stored);
            // The border repeats the shape of the fill with the lowest flag bit added, so 0x78
            // becomes 0x79. A circle does not take over 0x78 and carries just 1.
            EXPECT_EQ(border.flags, 0x79u);
            EXPECT_EQ(border.thickness, 2.0f);
        }
        else
        {
            OruiCircleCommand fill = orui_record<OruiCircleCommand>(ui, records[0]);
            OruiCircleCommand border = orui_record<OruiCircleCommand>(ui, records[1]);
            EXPECT_EQ(fill.radius, c.stored);
            EXPECT_EQ(fill.centre.x, 5.0f);
            EXPECT_EQ(border.flags, 1u);
            EXPECT_EQ(border.thickness, 2.0f);
        }
    }
}

TEST_F(DrawTest, ControlFrameColoursBorderRulesAndDisabledGrey)
{
    v4 normal = {0.2f, 0.4f, 0.8f, 1}, hover = {0, 1, 0, 1}, active = {1, 0, 0, 1};
    // Returns all records of one frame, the fill at index 0 and the border, if drawn, at 1. The
    // colours are captured by reference, so a later change of normal takes effect in the next
    // call.
    auto fill_of = [&](u32 id, u32 options, v4 border = v4{0.9f, 0.3f, 0.1f, 0.5f}, f32 thickness = 1) {
        ui->commandListIndex = 0;
        orui_draw_control_frame(ui, id, rect(0, 0, 50, 20), normal, hover, active, thickness, border, options, 0x78, 3);
        return orui_records(ui);
    };
    ui->hoverId = 7;
    EXPECT_EQ(orui_record<OruiRectCommand>(ui, fill_of(7, 0)[0]).colour.y, 1.0f);
    // The hover id is still 7, so this also shows that focus wins over hover. Ids 7 and 8 have no
    // animation record and switch colours at once.
    ui->focusId = 7;
    EXPECT_EQ(orui_record<OruiRectCommand>(ui, fill_of(7, 0)[0]).colour.x, 1.0f);
    EXPECT_EQ(orui_record<OruiRectCommand>(ui, fill_of(8, 0)[0]).colour.z, 0.8f);
    // With a record the colours blend by its amounts.
    OruiAnimRecord* record = orui_take_anim_record(ui, 9);
    record->hover = 0.5f;
    record->focus = 0.5f;
    // Hover is blended first, then focus on top. For x, 0.2 goes halfway to 0, giving 0.1, then
    // halfway to 1, giving 0.55; for y, 0.4 becomes 0.7, then 0.35. The other order would give 0.3
    // for x.
    OruiRectCommand blended = orui_record<OruiRectCommand>(ui, fill_of(9, 0)[0]);
    EXPECT_FLOAT_EQ(blended.colour.x, 0.55f);
    EXPECT_FLOAT_EQ(blended.colour.y, 0.35f);

    // The option, a border alpha of 0 and a thickness of 0 each drop the border alone; NoFrame
    // drops the fill as well.
    EXPECT_EQ(fill_of(8, OruiOpt_NoBorder).size(), 1u);
    EXPECT_EQ(fill_of(8, 0, v4{1, 1, 1, 0}).size(), 1u);
    EXPECT_EQ(fill_of(8, 0, v4{1, 1, 1, 1}, 0).size(), 1u);
    EXPECT_EQ(fill_of(8, OruiOpt_NoFrame).size(), 0u);

    std::vector<OruiRecord> disabled = fill_of(7, OruiOpt_Disabled);
    ASSERT_EQ(disabled.size(), 2u);
    OruiRectCommand f = orui_record<OruiRectCommand>(ui, disabled[0]);
    OruiRectCommand b = orui_record<OruiRectCommand>(ui, disabled[1]);
    EXPECT_EQ(f.colour.x, f.colour.y); // grey, even though focused
    EXPECT_EQ(f.colour.y, f.colour.z);
    // The normal fill's own value, a bright one dimmed: never lighter than
    // the enabled control, so a disabled one does not look hovered or pressed.
    EXPECT_FLOAT_EQ(f.colour.x, ORUI_DISABLED_FILL_MAX);
    // The grey is the largest of the three components, here 0.3, which stays under the cap. The
    // earlier fill had 0.8 and was held at ORUI_DISABLED_FILL_MAX.
    normal = v4{0.1f, 0.2f, 0.3f, 1};
    EXPECT_FLOAT_EQ(orui_record<OruiRectCommand>(ui, fill_of(7, OruiOpt_Disabled)[0]).colour.x, 0.3f);
    EXPECT_FLOAT_EQ(b.colour.x, 0.9f * ORUI_DISABLED_BORDER_KEEP); // the border dimmed
    EXPECT_LT(b.colour.x, 0.5f);
    EXPECT_EQ(b.colour.y, b.colour.x);
    EXPECT_EQ(b.colour.w, 0.5f);
}

// Lines: 1 + the line feeds among all bytes but the last.
TEST_F(DrawTest, ControlTextLinesAlignmentAndFitFlip)
{
    // Collects the text records alone, so clip records around a crossing line do not shift the
    // indices.
    auto texts = [&](const char* text, OA_Rectangle2 r, u32 options, v2 offset = v2{}) {
        ui->commandListIndex = 0;
        orui_draw_control_text(ui, &h.font, string_from_cstring(text), r, v4{1, 1, 1, 1}, offset, options);
        std::vector<OruiTextCommand> out;
        for (const OruiRecord& rec : orui_records(ui))
        {
            if (rec.type == OruiCommand_Text) out.push_back(orui_record<OruiTextCommand>(ui, rec));
        }
        return out;
    };
    EXPECT_EQ(texts("a\nb\n", rect(0, 0, 200, 100), 0).size(), 2u);
    EXPECT_EQ(texts("a\n\nb", rect(0, 0, 200, 100), 0).size(), 2u); // the empty line draws no record
    std::vector<OruiTextCommand> three = texts("a\n\nb", rect(0, 0, 200, 100), 0);
    // The empty line still takes its height: the third line sits 2 x 13 below the first, and the
    // block of 39 is centred in the 100.
    EXPECT_FLOAT_EQ(three[1].position.y - three[0].position.y, 26.0f);
    EXPECT_FLOAT_EQ(three[0].position.y, (100.0f - 39.0f) / 2.0f);

    OA_Rectangle2 r = rect(0, 0, 100, 20);
    // The y offset is added to the centred position: (20 - 13) / 2 + 1 = 4.5. The x offset moves
    // the text inwards from the side it is aligned to, so end alignment gives 100 - 30 - 4 = 66,
    // while centring ignores it: (100 - 30) / 2 = 35.
    EXPECT_FLOAT_EQ(texts("abc", r, 0, v2{4, 1})[0].position.x, 4.0f);
    EXPECT_FLOAT_EQ(texts("abc", r, 0, v2{4, 1})[0].position.y, 4.5f);
    EXPECT_FLOAT_EQ(texts("abc", r, OruiOpt_Centre, v2{4, 1})[0].position.x, 35.0f);
    EXPECT_FLOAT_EQ(texts("abc", r, OruiOpt_AlignEnd, v2{4, 1})[0].position.x, 66.0f);
    // Too long for the rect: shortened with an ellipsis to whole glyphs
    // that fit; FitFlip keeps the end (right-aligned), the others the start.
    OA_Rectangle2 narrow = rect(0, 0, 50, 20);
    // Demands exactly one record: a line that still crossed its rect would bring two clip records
    // with it.
    auto shown = [&](const char* text, OA_Rectangle2 r, u32 options) {
        ui->commandListIndex = 0;
        orui_draw_control_text(ui, &h.font, string_from_cstring(text), r, v4{1, 1, 1, 1}, v2{}, options);
        std::vector<OruiRecord> records = orui_records(ui);
        EXPECT_EQ(records.size(), 1u) << text << ": crosses its clip";
        return records.empty() ? std::string() : orui_record_text(ui, records[0].offset);
    };
    // The 50 wide rect holds five glyphs, three dots and two letters. The shortened line fills it
    // exactly, so its x is 0 under every alignment.
    EXPECT_EQ(shown("abcdefgh", narrow, OruiOpt_FitFlip), "...gh");
    EXPECT_FLOAT_EQ(texts("abcdefgh", narrow, OruiOpt_FitFlip)[0].position.x, 0.0f);
    EXPECT_EQ(shown("abcdefgh", narrow, OruiOpt_FitFlip | OruiOpt_AlignEnd), "...gh");
    EXPECT_FLOAT_EQ(texts("abcdefgh", narrow, OruiOpt_FitFlip | OruiOpt_AlignEnd)[0].position.x, 0.0f);
    // Text that fits is not flipped and starts at the left as usual.
    EXPECT_FLOAT_EQ(texts("abc", narrow, OruiOpt_FitFlip)[0].position.x, 0.0f);
    // Centring overrides FitFlip, so the start of the text is kept.
    EXPECT_EQ(shown("abcdefgh", narrow, OruiOpt_FitFlip | OruiOpt_Centre), "ab...");
    EXPECT_EQ(shown("abcdefgh", narrow, OruiOpt_Centre), "ab...");
    EXPECT_FLOAT_EQ(texts("abcdefgh", narrow, OruiOpt_Centre)[0].position.x, 0.0f);
    EXPECT_EQ(shown("abcdefgh", narrow, 0), "ab...");
    EXPECT_EQ(shown("abcdefgh", narrow, OruiOpt_AlignEnd), "ab...");
    EXPECT_EQ(shown("abc", narrow, OruiOpt_Centre), "abc");
    // Whole code points only, blanks next to the ellipsis dropped; a rect
    // with no room for more than the ellipsis shows it alone.
    EXPECT_EQ(shown("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", rect(0, 0, 45, 20), 0), "\xC3\xA9...");
    // The dots take 30 of the 45, and the 15 left have room for one letter.
    EXPECT_EQ(shown("a bcdefg", rect(0, 0, 45, 20), 0), "a...");
    EXPECT_EQ(shown("abcdefgh", rect(0, 0, 31, 20), 0), "...");
    // The offset is kept on both sides of a shortened line.
    ui->commandListIndex = 0;
    // The offset of 5 is taken from both sides, which leaves 50 of the 60. Over the full width a
    // third letter would have fitted.
    orui_draw_control_text(ui, &h.font, OA_STR("abcdefgh"), rect(0, 0, 60, 20), v4{1, 1, 1, 1}, v2{5, 0}, 0);
    std::vector<OruiRecord> padded = orui_records(ui);
    ASSERT_EQ(padded.size(), 1u);
    EXPECT_EQ(orui_record_text(ui, padded[0].offset), "ab...");

    std::vector<OruiTextCommand> vertical = texts("ab", rect(0, 0, 20, 100), OruiOpt_Vertical);
    ASSERT_EQ(vertical.size(), 1u);
    // With y growing downwards, the text runs up the screen and its line direction points right.
    EXPECT_EQ(vertical[0].xAxis.y, -1.0f);
    EXPECT_EQ(vertical[0].yAxis.x, 1.0f);

    // Disabled text is grey and dimmed; the clip of the rect is pushed and
    // popped, and a line taller than it still crosses it.
    ui->commandListIndex = 0;
    orui_draw_control_text(ui, &h.font, OA_STR("abc"), rect(0, 0, 50, 8), v4{1, 0, 0, 1}, v2{}, OruiOpt_Disabled);
    std::vector<OruiRecord> records = orui_records(ui);
    // The line is 13 high and the rect 8, so the text record sits at index 1 between its two
    // clips.
    ASSERT_EQ(records.size(), 3u); // crosses its clip
    OruiTextCommand grey = orui_record<OruiTextCommand>(ui, records[1]);
    EXPECT_EQ(grey.colour.x, grey.colour.y);
    EXPECT_FLOAT_EQ(grey.colour.x, ORUI_DISABLED_TEXT_KEEP);
    EXPECT_EQ(orui_record<OruiClipCommand>(ui, records[0]).rect.max.x, 50.0f);
    EXPECT_EQ(ui->clipStackIndex, 0u);
}

// A full list keeps its jump reserve: drawing calls return none, jumps still
// fit, and the frame's walk stays well-formed.
TEST(OruiCommandList, FullListDropsDrawingButNeverAJump)
{
    OruiHarness h;
    int drawnNull = 0;
    auto body = [&](OruiState* ui) {
        // The loop has to overfill the list; the check that drawnNull is above 0 confirms that it
        // did.
        for (int i = 0; i < 5000; ++i)
        {
            if (!orui_draw_rect(ui, rect(0, 0, 10, 10), v4{1, 1, 1, 1}, 0, 0)) ++drawnNull;
        }
        for (int w = 0; w < 20; ++w)
        {
            char name[8];
            snprintf(name, sizeof(name), "w%d", w);
            u32 id = orui_get_id(ui, string_from_cstring(name));
            // By now drawing is refused, but each window that opens still needs its jumps, which
            // have to come out of the reserve.
            if (orui_begin_window(ui, id, OA_STR(""), rect(0, 0, 10, 10), OruiOpt_NoResize, 0))
            {
                orui_draw_rect(ui, rect(0, 0, 10, 10), v4{1, 1, 1, 1}, 0, 0);
                orui_end_window(ui);
            }
        }
    };
    h.frame(body);
    EXPECT_GT(drawnNull, 0);
    EXPECT_LT(h.ui->commandListIndex, ORUI_COMMAND_LIST_SIZE);
    // An end position past the start of the reserve shows that records were still written after
    // drawing had been cut off.
    EXPECT_GT(h.ui->commandListIndex, ORUI_COMMAND_LIST_SIZE - ORUI_JUMP_RESERVE);
    // A pool entry and its container share one index. Entries not used in this frame are skipped,
    // since their head and tail say nothing about the current list.
    for (u32 i = 0; i < ORUI_CONTAINER_POOL_SIZE; ++i)
    {
        OruiContainer* c = &h.ui->containers[i];
        if (h.ui->containerPool[i].lastFrame == h.ui->frame && (c->flags & OruiContainer_Root))
        {
            EXPECT_NE(c->head, nullptr);
            EXPECT_NE(c->tail, nullptr);
        }
    }
    orui_walk(h.ui);
    // Kept in a string because it is searched more than once. The last search starts 30 characters
    // past the first match, beyond the 22 of the name itself, so only a second message could
    // match.
    std::string log = h.log();
    EXPECT_NE(log.find("Assertion 'state->commandListIndex + size < ORUI_COMMAND_LIST_SIZE' failed"),
              std::string::npos);
    // Logged once per frame, not once per record.
    EXPECT_EQ(log.find("ORUI_COMMAND_LIST_SIZE", log.find("ORUI_COMMAND_LIST_SIZE") + 30), std::string::npos);
}
