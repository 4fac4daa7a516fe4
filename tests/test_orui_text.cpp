// Text measuring and wrapping, labels, buttons and the checkbox, over the
// monospace test font (advance 10, L 13, kerning A V -3).
#include <float.h>

#include <string>

#include "orui_harness.h"

static OA_String str(const std::string& s) { return OA_String{(u32)s.size(), (u8*)s.data()}; }

// [SECTION] Measuring
TEST(OruiTextWidth, AdvancesKerningFallbacksAndLines)
{
    OruiHarness h;
    PackedFont* f = &h.font;
    EXPECT_EQ(get_text_width(f, OA_STR("abc"), nullptr), 30.0f);
    EXPECT_EQ(get_text_width(f, OA_STR("AV"), nullptr), 17.0f);
    EXPECT_EQ(get_text_width(f, OA_STR("abcd\nab"), nullptr), 40.0f);
    EXPECT_EQ(get_text_width(f, OA_STR(""), nullptr), 0.0f);
    // Beyond the map, and mapped to the empty glyph 0: the fallback's advance.
    EXPECT_EQ(get_text_width(f, OA_STR("\xE2\x98\xBA"), nullptr), 10.0f);
    EXPECT_EQ(get_text_width(f, OA_STR("\xC3\xA9"), nullptr), 10.0f);

    // The previous code point carries kerning across pieces of one line.
    u32 previous = 0;
    EXPECT_EQ(get_text_width(f, OA_STR("A"), &previous), 10.0f);
    EXPECT_EQ(previous, (u32)'A');
    EXPECT_EQ(get_text_width(f, OA_STR("V"), &previous), 7.0f);
    EXPECT_EQ(previous, (u32)'V');
    EXPECT_EQ(get_text_width(f, OA_STR(""), &previous), 0.0f);
    EXPECT_EQ(previous, (u32)'V');
    get_text_width(f, OA_STR("a\n"), &previous);
    EXPECT_EQ(previous, 10u);
    EXPECT_EQ(get_text_width(nullptr, OA_STR("abc"), nullptr), 0.0f);
}

// Measuring agrees with how far text_op lays the text out, prefix by
// prefix, through kerning and both fallbacks.
TEST(OruiTextWidth, EveryPrefixMatchesTextOp)
{
    OruiHarness h;
    std::string text = "AVAVxAV?\xC3\xA9V\xE2\x98\xBA" "AV";
    for (u32 end = 1; end <= text.size(); ++end)
    {
        if (end < text.size() && ((u8)text[end] & 0xC0) == 0x80) continue;
        OA_String prefix = {end, (u8*)text.data()};
        OA_Rectangle2 b = text_op(nullptr, &h.font, v3{0, 0, 0}, prefix, 1, v4{}, v2{1, 0}, v2{0, 1});
        EXPECT_EQ(get_text_width(&h.font, prefix, nullptr), b.max.x - b.min.x) << end;
    }
}

// [SECTION] Lines
TEST(OruiGetLine, UnitsPunctuationWhiteSpaceAndBreaks)
{
    OruiHarness h;
    struct Case
    {
        const char* text;
        f32 width;
        const char* line;
        f32 lineWidth;
    } cases[] = {
        {"hello world", 60, "hello", 50},
        {"hello world", 111, "hello world", 110},
        {"hello, world", 55, "hello,", 60},    // the first unit always
        {"ab!!!", 45, "ab!!", 40},             // punctuation joins while below W
        {"ab!!!", 50, "ab!!", 40},
        {"\nabc", 100, "", 0},                 // a leading line feed
        {"Supercalifragilistic more", 50, "Supercalifragilistic", 200}, // alone, not split
        {"ab cd, ef", 55, "ab", 20},           // the comma moves with its word
        {"ab cd, ef", 61, "ab cd,", 60},
        {"ab  cd", 100, "ab  cd", 60},
        {"ab\r\ncd", 100, "ab", 20},
        {"a.b", 100, "a.b", 30},
        {"ab\xFF" "cd", 100, "ab\xFF" "cd", 40}, // a malformed byte: punctuation of no width
    };
    gOruiMalformedReported = 1;
    for (const Case& c : cases)
    {
        f32 w = -1;
        OA_String line = orui_get_line(h.ui, &h.font, string_from_cstring(c.text), c.width, &w);
        EXPECT_EQ(std::string((char*)line.data, line.size), c.line) << c.text << " at " << c.width;
        EXPECT_EQ(w, c.lineWidth) << c.text << " at " << c.width;
    }
}

TEST(OruiGetLine, KerningCarriesAcrossUnits)
{
    OaffBuilder builder = orui_mono_font_builder();
    builder.kern(builder.map['!'], builder.map['V'], -4);
    OruiHarness h(800, 600, 13, &builder);
    f32 w = 0;
    orui_get_line(h.ui, &h.font, OA_STR("!V"), 1000, &w);
    EXPECT_EQ(w, 16.0f);
}

TEST(OruiTextDim, ShortLinesLineFeedsAndTheRunningLimit)
{
    OruiHarness h;
    struct Case
    {
        const char* text;
        f32 width;
        v2 dim;
    } cases[] = {
        {"", 100, {100, 0}},
        {"abc", 195, {195, 13}},              // at least W wide, one line
        {"a\n", 100, {100, 13}},              // a final line feed adds no line
        {"a\n\nb", 100, {100, 39}},           // two make an empty one
        {"\nabc", 100, {100, 26}},
        {"a\r\nb", 100, {100, 26}},
        {"a\n\rb", 100, {100, 26}},
        {"a\r\rb", 100, {100, 39}},
        {"abcdefgh ab cd", 50, {80, 26}},     // later lines at the widest width so far
        {"ab cd ef", 50, {50, 39}},
        {"   ", 100, {100, 13}},
    };
    for (const Case& c : cases)
    {
        v2 d = orui_get_text_dim(h.ui, string_from_cstring(c.text), c.width);
        EXPECT_EQ(d.x, c.dim.x) << c.text;
        EXPECT_EQ(d.y, c.dim.y) << c.text;
    }
}

TEST(OruiTextDim, MalformedTextMeasuredFor100FramesLogsOneLine)
{
    OruiHarness h;
    gOruiMalformedReported = 0;
    h.log();
    for (int i = 0; i < 100; ++i)
    {
        h.frame([](OruiState* ui) {
            orui_get_text_dim(ui, OA_STR("bad \xFF\xFE text \xC3"), 40);
            orui_get_line(ui, ui->font, OA_STR("\x80\x80"), 5, nullptr);
        });
    }
    std::string log = h.log();
    size_t first = log.find("Malformed UTF-8 codepoint '0xFF'.");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("Malformed", first + 10), std::string::npos) << log;
}

// [SECTION] Paragraphs
TEST(OruiParagraph, LinesRowsAndTheMergedExtent)
{
    OruiHarness h;
    std::vector<std::string> texts;
    OruiLayout after = {};
    h.frame([&](OruiState* ui) {
        f32 widths[1] = {300};
        orui_layout_row(ui, 1, widths, 0, 0);
        orui_text(ui, OA_STR("Subwoofer\nPhase Correction:"));
        orui_text(ui, OA_STR("one\n\nthree\n"));
        f32 narrow[1] = {50};
        orui_layout_row(ui, 1, narrow, 0, 0);
        orui_text(ui, str(std::string(40, 'x')));
        after = *orui_get_layout(ui);
    });
    EXPECT_EQ(orui_walk_texts(h.ui),
              (std::vector<std::string>{"Subwoofer", "Phase Correction:", "one", "three", std::string(40, 'x')}));
    // Spacing 0 inside a paragraph: the lines are L apart.
    std::vector<f32> ys;
    for (const OruiRecord& r : orui_records(h.ui))
    {
        if (r.type == OruiCommand_Text) ys.push_back(orui_record<OruiTextCommand>(h.ui, r).position.y);
    }
    ASSERT_EQ(ys.size(), 5u);
    EXPECT_EQ(ys[1] - ys[0], 13.0f);
    EXPECT_EQ(ys[3] - ys[2], 26.0f);
    // The too-wide word widens the content to its width; the cursor moved
    // below all three paragraphs.
    EXPECT_FLOAT_EQ(after.contentMax.x, after.rect.min.x + 400.0f);
    // Below the cells: three paragraphs of 2, 3 and 1 lines, the last in a
    // cell of the default height.
    EXPECT_FLOAT_EQ(after.nextRowY, 65.0f + 20.8f + 1.95f);
    EXPECT_FLOAT_EQ(h.ui->style->spacing.x, 0.15f * 13);
}

// [SECTION] Labels
TEST(OruiLabels, SizeToContentMaxWidthFitFlipAndOutline)
{
    OruiHarness h;
    OruiLabelStyle capped = h.ui->labelStyle;
    capped.flags |= OruiOpt_SizeToContent | OruiOpt_FitFlip;
    capped.maxWidth = 100;
    OruiLabelStyle sized = h.ui->labelStyle;
    sized.flags |= OruiOpt_SizeToContent;
    sized.outline = 1;
    OA_Rectangle2 first = {}, second = {};
    h.frame([&](OruiState* ui) {
        f32 widths[1] = {0};
        orui_layout_row(ui, 1, widths, 0, 0);
        orui_label(ui, str(std::string(30, 'x')), &capped);
        first = ui->lastRect;
        f32 wide[1] = {200};
        orui_layout_row(ui, 1, wide, 0, 0);
        orui_label(ui, OA_STR("abcd"), &sized);
        second = ui->lastRect;
    });
    EXPECT_EQ(first.max.x - first.min.x, 100.0f);
    EXPECT_EQ(second.max.x - second.min.x, 200.0f);
    std::vector<OruiRecord> texts, outlines;
    for (const OruiRecord& r : orui_records(h.ui))
    {
        if (r.type == OruiCommand_Text) texts.push_back(r);
        if (r.type == OruiCommand_Rect && orui_record<OruiRectCommand>(h.ui, r).flags == 0x79) outlines.push_back(r);
    }
    ASSERT_EQ(texts.size(), 2u);
    // The capped label shows its end behind an ellipsis, inside its cell.
    std::string capText = orui_record_text(h.ui, texts[0].offset);
    EXPECT_EQ(capText.substr(0, 3), "...") << capText;
    EXPECT_GT(capText.size(), 4u) << capText;
    OruiTextCommand cap = orui_record<OruiTextCommand>(h.ui, texts[0]);
    OA_Rectangle2 capBounds = text_op(nullptr, cap.font, v3{cap.position.x, cap.position.y, 0.0f},
                                      OA_String{(u32)capText.size(), (u8*)capText.data()}, 1, cap.colour, cap.xAxis,
                                      cap.yAxis);
    EXPECT_GE(capBounds.min.x, first.min.x);
    EXPECT_LE(capBounds.max.x, first.max.x);
    EXPECT_EQ(orui_record<OruiTextCommand>(h.ui, texts[1]).position.x, second.min.x);
    ASSERT_EQ(outlines.size(), 1u);
    EXPECT_FLOAT_EQ(orui_record<OruiRectCommand>(h.ui, outlines[0]).thickness, 0.26f);
}

// A control's text is drawn a line a record; a line feed ends a line and
// one at the very end adds none. Each line sits a line height below the last.
TEST(OruiLabels, LinesOfAControlText)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"OK", {"OK"}},
        {"OK\n", {"OK"}},
        {"\n", {}},
        {"A\nB", {"A", "B"}},
        {"A\nB\n", {"A", "B"}},
        {"A\n\nB", {"A", "", "B"}},
        {"\nB", {"", "B"}},
    };
    for (const Case& c : cases)
    {
        OruiHarness h;
        h.frame([&](OruiState* ui) {
            f32 widths[1] = {300};
            orui_layout_row(ui, 1, widths, 60, 0);
            orui_label(ui, string_from_cstring(c.text), nullptr);
        });
        std::vector<std::string> drawn;
        std::vector<f32> ys;
        for (const OruiRecord& r : orui_records(h.ui))
            if (r.type == OruiCommand_Text)
            {
                drawn.push_back(orui_record_text(h.ui, r.offset));
                ys.push_back(orui_record<OruiTextCommand>(h.ui, r).position.y);
            }
        // Empty lines draw no record.
        std::vector<std::string> want;
        for (const std::string& l : c.lines)
            if (!l.empty()) want.push_back(l);
        EXPECT_EQ(drawn, want) << c.text;
        for (size_t i = 1; i < ys.size(); ++i) EXPECT_GT(ys[i], ys[i - 1]) << c.text;
    }
}

TEST(OruiLabels, FormattedTextAndTheCutAtAWholeCodePoint)
{
    OruiHarness h;
    std::string accents;
    for (int i = 0; i < 600; ++i) accents += "\xC3\xA9";
    h.frame([&](OruiState* ui) {
        orui_labelf(ui, "%u items, %s", 3u, "ok");
        // A cell wide enough for the whole text: the cut is the format's.
        f32 wide[1] = {100000.0f};
        orui_layout_row(ui, 1, wide, 0, 0);
        orui_labelf(ui, &ui->labelStyle, "xy%s", accents.c_str());
    });
    std::vector<std::string> texts = orui_walk_texts(h.ui);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "3 items, ok");
    EXPECT_EQ(texts[1].size(), 1022u); // "xy" and 510 whole code points, not 1023 bytes
    EXPECT_EQ(texts[1].substr(texts[1].size() - 2), "\xC3\xA9");
}

// [SECTION] Buttons
struct ButtonTest : ::testing::Test
{
    OruiHarness h;
    std::vector<u32> results;
    void run(const char* text = "OK")
    {
        h.frame([&](OruiState* ui) { results.push_back(orui_button(ui, string_from_cstring(text), 0, nullptr)); });
    }
    void SetUp() override
    {
        h.move(0, -290); // the first row of the root window
        run();
        results.clear();
    }
};

TEST_F(ButtonTest, PressHoldReleaseAndAQuickClick)
{
    h.press();
    run();
    run();
    h.release();
    run();
    EXPECT_EQ(results, (std::vector<u32>{2, 0, 0}));
    results.clear();
    h.input.dt = 0.5f; // no double click
    run();
    h.input.dt = 1.0f / 60.0f;
    h.tap();
    run();
    run();
    run();
    EXPECT_EQ(results, (std::vector<u32>{0, 2, 0, 0}));
}

TEST_F(ButtonTest, SecondPressWithin400MsIsADoubleClick)
{
    h.tap();
    run();
    for (int i = 0; i < 17; ++i) run(); // the press 18 frames (300 ms) later
    h.tap();
    run();
    EXPECT_EQ(results.back(), 10u);
    for (int i = 0; i < 26; ++i) run(); // 450 ms later
    h.tap();
    run();
    EXPECT_EQ(results.back(), 2u);
    // Leaving the button in between forgets the press.
    h.tap();
    run();
    h.move(0, 200);
    run();
    h.move(0, -290);
    run();
    h.tap();
    run();
    EXPECT_EQ(results.back(), 2u);
}

TEST_F(ButtonTest, PressedLookSwapsShadingAndMovesTheText)
{
    OruiButtonStyle style = h.ui->buttonStyle;
    style.frame.frameFlags = 0x78 | OruiRect_ShadeB;
    style.pressedOffset = v2{2, 3};
    auto frame = [&] { h.frame([&](OruiState* ui) { orui_button(ui, OA_STR("OK"), 0, &style); }); };
    auto fill_flags = [&] {
        for (const OruiRecord& r : orui_records(h.ui))
        {
            if (r.type == OruiCommand_Rect && orui_record<OruiRectCommand>(h.ui, r).flags & 0x06)
                return orui_record<OruiRectCommand>(h.ui, r).flags;
        }
        return 0u;
    };
    auto text_x = [&] {
        for (const OruiRecord& r : orui_records(h.ui))
        {
            if (r.type == OruiCommand_Text) return orui_record<OruiTextCommand>(h.ui, r).position.x;
        }
        return 0.0f;
    };
    frame();
    EXPECT_EQ(fill_flags(), 0x7Cu);
    f32 x = text_x();
    h.press();
    frame();
    frame();
    EXPECT_EQ(fill_flags(), 0x7Au);
    EXPECT_EQ(text_x(), x + 2);
    h.release();
    frame();
    EXPECT_EQ(fill_flags(), 0x7Cu);
}

TEST(OruiButtons, SameTextSharesAnIdUntilPushId)
{
    OruiHarness h;
    u32 a = 0, b = 0, c = 0;
    h.frame([&](OruiState* ui) {
        orui_button(ui, OA_STR("Same"), 0, nullptr);
        a = ui->lastId;
        orui_button(ui, OA_STR("Same"), 0, nullptr);
        b = ui->lastId;
        orui_push_id(ui, 42);
        orui_button(ui, OA_STR("Same"), 0, nullptr);
        c = ui->lastId;
        orui_pop_id(ui);
    });
    EXPECT_EQ(a, orui_hash_bytes(ORUI_ROOT_WINDOW_ID, "Same", 4));
    EXPECT_EQ(a, b);
    EXPECT_EQ(c, orui_hash_bytes(42, "Same", 4));

    // An empty text: the seed's id and a full-width cell.
    h.frame([&](OruiState* ui) { orui_button(ui, OA_STR(""), 0, nullptr); });
    EXPECT_EQ(h.ui->lastId, ORUI_ROOT_WINDOW_ID);
    EXPECT_EQ(h.ui->lastRect.max.x - h.ui->lastRect.min.x, 800 - 2 * 2.6f);
}

TEST(OruiButtons, TransparentIconButtonChangesOnlyItsIconColour)
{
    OruiHarness h;
    OruiButtonStyle style = h.ui->buttonStyle;
    style.frame.background[0] = v4{0, 0, 0, 0};
    style.frame.background[1] = v4{0, 1, 0, 1};
    style.frame.background[2] = v4{1, 0, 0, 1};
    style.iconColour = v4{0, 0, 1, 1};
    struct Look
    {
        v4 icon;
        std::vector<v4> frames;
    };
    auto frame = [&] {
        h.frame([&](OruiState* ui) { orui_button(ui, OruiIcon_Plus, 0, &style); });
        Look look = {};
        for (const OruiRecord& r : orui_records(h.ui))
        {
            if (r.type == OruiCommand_Icon) look.icon = orui_record<OruiIconCommand>(h.ui, r).colour;
            if (r.type == OruiCommand_Rect && orui_record<OruiRectCommand>(h.ui, r).rect.max.y < -200)
                look.frames.push_back(orui_record<OruiRectCommand>(h.ui, r).colour);
        }
        return look;
    };
    h.move(0, 200); // away
    Look idle = frame();
    EXPECT_EQ(idle.icon.z, 1.0f);
    h.move(0, -290);
    h.input.dt = 0.5f;
    frame();
    Look hovered = frame(); // drawn fully hovered: the hover background's colour
    EXPECT_EQ(hovered.icon.y, 1.0f);
    EXPECT_EQ(hovered.icon.z, 0.0f);
    h.press();
    frame();
    Look pressed = frame();
    EXPECT_EQ(pressed.icon.x, 1.0f);
    EXPECT_EQ(pressed.icon.y, 0.0f);
    // The frame (an invisible fill, its border) looks the same throughout:
    // equal premultiplied colours.
    auto seen = [](v4 c) { return v4{c.x * c.w, c.y * c.w, c.z * c.w, c.w}; };
    ASSERT_EQ(idle.frames.size(), 2u);
    for (const Look* look : {&hovered, &pressed})
    {
        ASSERT_EQ(look->frames.size(), idle.frames.size());
        for (size_t i = 0; i < idle.frames.size(); ++i)
        {
            v4 a = seen(look->frames[i]), b = seen(idle.frames[i]);
            EXPECT_EQ(memcmp(&a, &b, sizeof(v4)), 0) << i;
        }
    }
    EXPECT_EQ(idle.frames[0].w, 0.0f);
    // The id is the kind's four bytes under the seed.
    u32 kind = OruiIcon_Plus;
    EXPECT_EQ(h.ui->focusId, orui_hash_bytes(ORUI_ROOT_WINDOW_ID, &kind, 4));
}

// [SECTION] Checkbox
TEST(OruiCheckbox, FirstShownCheckedDrawsTheWholeMarkAndAClickShrinksIt)
{
    OruiHarness h;
    int checked = 1;
    u32 result = 0;
    auto mark_width = [&]() -> f32 {
        f32 widest = 0;
        std::vector<OruiRecord> rects;
        for (const OruiRecord& r : orui_records(h.ui))
        {
            if (r.type == OruiCommand_Rect) rects.push_back(r);
        }
        // The box's fill, its border, then the mark's fill.
        if (rects.size() < 4) return 0;
        OruiRectCommand m = orui_record<OruiRectCommand>(h.ui, rects[3]);
        widest = m.rect.max.x - m.rect.min.x;
        return widest;
    };
    auto frame = [&] {
        h.frame([&](OruiState* ui) {
            result = orui_checkbox(ui, 77, checked, OA_STR("Mute"), 0);
            if (result == 2) checked = !checked;
        });
    };
    h.move(0, 200); // not over it: no record from hovering
    frame();
    OruiCheckboxStyle* s = &h.ui->checkboxStyle;
    f32 full = 20.8f - 2 * s->boxInset.y - 2 * s->checkInset.x;
    EXPECT_FLOAT_EQ(mark_width(), full);
    EXPECT_EQ(result, 0u);

    h.move(-390, -290);
    frame();
    h.input.dt = 0.0625f;
    h.tap();
    frame();
    EXPECT_EQ(result, 2u);
    EXPECT_EQ(checked, 0);
    EXPECT_FLOAT_EQ(mark_width(), full); // still whole in the frame of the press
    frame();
    EXPECT_GT(mark_width(), 0.0f);
    EXPECT_LT(mark_width(), full);
    frame();
    EXPECT_EQ(mark_width(), 0.0f);
    h.input.dt = 1.0f / 60.0f;
    frame();
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(mark_width(), 0.0f);
}
