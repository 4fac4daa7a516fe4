// The application's own widgets over scripted frames: sliders over a byte
// (ranges, double click, drags, wheel, keys, step buttons, drawing), groups,
// the accordion and the divider.
#include <float.h>

#include "orui_dropdown.h"
#include "orui_textbox.h"
#include "widget_harness.h"
#include "wrappers.h"

namespace
{
// The upper limit lies far beyond 127, so it does not count and the allowed range stays 0 to 127.
// A double click gives 43. Tests that need a limit copy this spec and change the copy.
const OruiNumberSpecU32 kVolume = {0, 127, 1, 43, 0, 0xFFFFFFFFu};

// One slider in a row of its own. The helpers below work from the cell of the last frame, so a
// test runs a frame before it asks for positions, and another after changing the cell size.
struct SliderScene
{
    WidgetHarness h;
    f32 cellWidth = 400.0f;
    f32 cellHeight = 0.0f; // 0: the default row height
    OA_Rectangle2 cell = {};
    u32 result = 0;
    int disabled = 0;

    // Runs one frame and returns the slider's result: 4 when the slider changed the value, 0 when
    // it did not. The byte belongs to the test, which may also change it between frames.
    u32 frame(u8* value, OruiNumberSpecU32 spec)
    {
        h.frame([&] {
            f32 widths[1] = {cellWidth};
            orui_layout_row(h.ui, 1, widths, cellHeight, 0);
            result = midi_slider(h.ui, value, disabled, nullptr, spec);
            // lastRect has to be read straight after the slider, before another item is laid out.
            cell = h.ui->lastRect;
        });
        return result;
    }
    // The pointer x that the absolute drag maps to the value.
    f32 x_of(OruiNumberSpecU32 spec, f32 value)
    {
        // The thumb's centre travels from half a thumb inside the left edge to half a thumb inside
        // the right one, so 0 of 0..127 is at min.x + thumb / 2 and 127 at max.x - thumb / 2. The
        // position is on the whole scale from min to max and ignores the limits. The division
        // needs max > min.
        f32 thumb = h.ui->sliderStyle.thumbSize.x;
        f32 travel = (cell.max.x - cell.min.x) - thumb;
        return cell.min.x + thumb * 0.5f + (value - (f32)spec.min) * travel / (f32)(spec.max - spec.min);
    }
    f32 mid_y() { return (cell.min.y + cell.max.y) * 0.5f; }
    // The thumb is the last filled rect of the frame.
    OruiRectCommand thumb()
    {
        auto rects = widget_records<OruiRectCommand>(h.ui, OruiCommand_Rect);
        // Walks backwards with an unsigned index: the test comes before the decrement takes effect
        // in the body, so an empty list ends at once and yields an empty command.
        for (size_t i = rects.size(); i-- > 0;)
        {
            if (!(rects[i].flags & OruiRect_Outline)) return rects[i];
        }
        return {};
    }
    f32 thumb_centre_x()
    {
        OruiRectCommand t = thumb();
        return (t.rect.min.x + t.rect.max.x) * 0.5f;
    }
};
} // namespace

TEST(MidiSliderRange, LimitsCountOnlyInsideTheScaleAndCrossedLimitsAreDropped)
{
    // lo and hi are the range of the slider itself, buttonLo and buttonHi that of the step
    // buttons. They differ only for crossed limits: with 10 and 5 the slider falls back to 0..127
    // while the buttons keep 10 and 5. A limit of 200 on a scale of 10..100 gives 100 for both.
    struct Case
    {
        OruiNumberSpecU32 spec;
        u32 lo, hi, buttonLo, buttonHi;
    } cases[] = {
        {{0, 127, 1, 0, 0, 0xFFFFFFFFu}, 0, 127, 0, 127},
        {{0, 127, 1, 0, 0, 115}, 0, 115, 0, 115},
        {{0, 127, 1, 0, 10, 5}, 0, 127, 10, 5},
        {{10, 100, 1, 0, 0, 200}, 10, 100, 10, 100},
        {{0, 127, 1, 0, 20, 100}, 20, 100, 20, 100},
        {{0, 127, 1, 0, 127, 127}, 127, 127, 127, 127},
    };
    for (const Case& c : cases)
    {
        // 99 is no expected bound in the table, so an output that is left unwritten fails the
        // checks.
        u32 lo = 99, hi = 99;
        midi_slider_range(c.spec, &lo, &hi);
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
        EXPECT_EQ(min_from_spec(c.spec), c.buttonLo);
        EXPECT_EQ(max_from_spec(c.spec), c.buttonHi);
    }
}

TEST(MidiSlider, DoubleClickSetsTheDefaultAndNoDragFollows)
{
    SliderScene s;
    u8 value = 10;
    s.frame(&value, kVolume);
    // The pointer is moved and a frame is run before the click, so that the slider is already
    // hovered when the button goes down.
    s.h.move(s.x_of(kVolume, 80), s.mid_y());
    s.frame(&value, kVolume);
    s.h.tap(s.h.left());
    EXPECT_EQ(s.frame(&value, kVolume), 4u);
    EXPECT_EQ(value, 80);
    // The second press comes one frame after the first click and counts as a double click. The
    // pointer is still at 80, so the result of 43 shows that the default wins over the jump to the
    // pointer.
    s.h.press(s.h.left());
    EXPECT_EQ(s.frame(&value, kVolume), 4u);
    EXPECT_EQ(value, 43);
    // Held and moved after the double click: no drag.
    s.h.move(s.x_of(kVolume, 120), s.mid_y());
    EXPECT_EQ(s.frame(&value, kVolume), 0u);
    EXPECT_EQ(value, 43);
    s.h.release(s.h.left());
    s.frame(&value, kVolume);

    // Already at the default, with the pointer at 43: nothing changes.
    s.h.input.dt = 1.0f; // the last click is forgotten
    s.frame(&value, kVolume);
    s.h.input.dt = 1.0f / 60.0f;
    s.h.move(s.x_of(kVolume, 43), s.mid_y());
    s.frame(&value, kVolume);
    // The first click maps to 43 and the second sets the default 43. Both must return 0, because
    // the result reports a changed value and not a mere click.
    s.h.tap(s.h.left());
    EXPECT_EQ(s.frame(&value, kVolume), 0u);
    s.h.tap(s.h.left());
    EXPECT_EQ(s.frame(&value, kVolume), 0u);
    EXPECT_EQ(value, 43);
}

TEST(MidiSlider, AnOutsideValueIsPulledInOnlyWhenEnabled)
{
    OruiNumberSpecU32 spec = kVolume;
    spec.limitMax = 115;
    {
        SliderScene s;
        u8 value = 120;
        // The clamp needs no input: the first frame alone takes 120 to 115 and reports it. The
        // second frame finds the value in range and reports nothing.
        EXPECT_EQ(s.frame(&value, spec), 4u);
        EXPECT_EQ(value, 115);
        EXPECT_EQ(s.frame(&value, spec), 0u);
    }
    {
        SliderScene s;
        // A disabled slider leaves the caller's byte at 120 and clamps only what it draws, so the
        // thumb and the stored value disagree on purpose here.
        s.disabled = 1;
        u8 value = 120;
        EXPECT_EQ(s.frame(&value, spec), 0u);
        EXPECT_EQ(value, 120);
        // Drawn at the limit.
        EXPECT_NEAR(s.thumb_centre_x(), s.x_of(spec, 115), 0.01f);
        // Pressing, dragging and the keys do nothing either.
        s.h.move(s.x_of(spec, 10), s.mid_y());
        s.frame(&value, spec);
        s.h.press(s.h.left());
        EXPECT_EQ(s.frame(&value, spec), 0u);
        s.h.tap(s.h.key(AppKey_Left));
        EXPECT_EQ(s.frame(&value, spec), 0u);
        EXPECT_EQ(value, 120);
    }
}

TEST(MidiSlider, DegenerateSpecsAndCellsChangeNothing)
{
    // max <= min: an assertion line and no change, whatever is done.
    {
        SliderScene s;
        OruiNumberSpecU32 flat = {50, 50, 1, 50, 0, 0xFFFFFFFFu};
        u8 value = 7;
        s.frame(&value, flat);
        // The middle of the cell is computed by hand, since x_of would divide by max - min, which
        // is 0 for this spec.
        s.h.move((s.cell.min.x + s.cell.max.x) * 0.5f, s.mid_y());
        s.frame(&value, flat);
        s.h.press(s.h.left());
        EXPECT_EQ(s.frame(&value, flat), 0u);
        s.h.move(s.cell.max.x, s.mid_y());
        EXPECT_EQ(s.frame(&value, flat), 0u);
        EXPECT_EQ(value, 7);
        // A failed assertion only writes a line to the log and the frame goes on, which is why the
        // value can still be checked after it.
        EXPECT_NE(s.h.log().find("Assertion 'spec.max > spec.min' failed"), std::string::npos);
    }
    // A cell narrower than the thumb: no travel, no drag change.
    {
        SliderScene s;
        // With 10 pixels the cell minus the thumb is not positive. Mapping the pointer by that
        // length would divide by zero or run backwards, so a press and a drag must both leave 64
        // alone.
        s.cellWidth = 10.0f;
        u8 value = 64;
        s.frame(&value, kVolume);
        s.h.move(s.cell.min.x + 2.0f, s.mid_y());
        s.frame(&value, kVolume);
        s.h.press(s.h.left());
        EXPECT_EQ(s.frame(&value, kVolume), 0u);
        s.h.move(s.cell.min.x + 9.0f, s.mid_y());
        EXPECT_EQ(s.frame(&value, kVolume), 0u);
        EXPECT_EQ(value, 64);
    }
}

TEST(MidiSlider, DragsFollowThePointerAndStopAtTheRange)
{
    // The scale is 0..127 but only 20..100 is allowed. Positions still follow the whole scale, so
    // 90 lies where it would without limits.
    OruiNumberSpecU32 spec = {0, 127, 1, 43, 20, 100};
    SliderScene s;
    u8 value = 64;
    s.frame(&value, spec);
    // A one-frame click jumps the value to the pointer.
    s.h.move(s.x_of(spec, 90), s.mid_y());
    s.frame(&value, spec);
    s.h.tap(s.h.left());
    EXPECT_EQ(s.frame(&value, spec), 4u);
    EXPECT_EQ(value, 90);
    // The thumb is already at the new value in the frame of the click, so the slider takes its
    // input before it draws.
    EXPECT_NEAR(s.thumb_centre_x(), s.x_of(spec, 90), 0.01f);

    // One long frame lets the double click time run out. Without it the press below would count as
    // the second click and set 43 instead of 50.
    s.h.input.dt = 1.0f;
    s.frame(&value, spec);
    s.h.input.dt = 1.0f / 60.0f;
    s.h.move(s.x_of(spec, 50), s.mid_y());
    s.frame(&value, spec);
    s.h.press(s.h.left());
    s.frame(&value, spec);
    EXPECT_EQ(value, 50);
    // Down without a new press edge: the drag goes on from the press above and is not started
    // again.
    s.h.left().pressed = 0;
    s.h.left().isDown = 1;
    // The pointer has left the slider in both directions, yet the drag continues and stops at the
    // limit 20, not at the scale's 0.
    s.h.move(s.cell.min.x - 500.0f, s.mid_y() + 300.0f); // far off, still held
    s.frame(&value, spec);
    EXPECT_EQ(value, 20);
    s.h.left().isDown = 1;
    s.h.move(s.cell.max.x + 500.0f, s.mid_y());
    s.frame(&value, spec);
    EXPECT_EQ(value, 100);
    s.h.release(s.h.left());
    s.frame(&value, spec);
    s.h.move(s.x_of(spec, 30), s.mid_y());
    EXPECT_EQ(s.frame(&value, spec), 0u);
    EXPECT_EQ(value, 100);
}

TEST(MidiSlider, ShiftDragIsFineByTheStep)
{
    // Three moves of 10 pixels make 30 pixels. With step 1 the value gains one for each 10 pixels,
    // 60 to 63; with step 0 it gains one for each pixel, 60 to 90.
    for (u32 step : {1u, 0u})
    {
        OruiNumberSpecU32 spec = {0, 127, step, 43, 0, 0xFFFFFFFFu};
        SliderScene s;
        u8 value = 60;
        s.frame(&value, spec);
        f32 x = s.x_of(spec, 60);
        s.h.move(x, s.mid_y());
        s.frame(&value, spec);
        s.h.input.modifiers = KeyModifier_LeftShift;
        s.h.press(s.h.left());
        s.frame(&value, spec);
        EXPECT_EQ(value, 60); // no jump with Shift
        for (int i = 1; i <= 3; ++i)
        {
            s.h.left().isDown = 1;
            x += 10.0f;
            s.h.move(x, s.mid_y());
            s.frame(&value, spec);
        }
        EXPECT_EQ(value, step ? 63 : 90) << "step " << step;
        // Leftwards below 0 gives 0.
        s.h.left().isDown = 1;
        // At step 1 this is 100 units down from 63. The sum has to be clamped while it can still
        // be negative: -37 cut to a byte would be 219.
        x -= 1000.0f;
        s.h.move(x, s.mid_y());
        s.frame(&value, spec);
        EXPECT_EQ(value, step ? 0 : 0);
    }
}

TEST(MidiSlider, ATallSliderPutsTheMaximumAtTheTop)
{
    SliderScene s;
    // A cell higher than it is wide turns the slider upright. Screen y grows downwards, so the
    // value has to run against it for the maximum to be at the top.
    s.cellWidth = 30.0f;
    s.cellHeight = 300.0f;
    u8 value = 0;
    s.frame(&value, kVolume);
    f32 cx = (s.cell.min.x + s.cell.max.x) * 0.5f;
    // One pixel from the edge is outside the path of the thumb's centre, so the mapping goes past
    // the end and is clamped to exactly 127, and at the bottom to 0.
    s.h.move(cx, s.cell.min.y + 1.0f);
    s.frame(&value, kVolume);
    s.h.press(s.h.left());
    s.frame(&value, kVolume);
    EXPECT_EQ(value, 127);
    s.h.left().isDown = 1;
    s.h.move(cx, s.cell.max.y - 1.0f);
    s.frame(&value, kVolume);
    EXPECT_EQ(value, 0);
    s.h.left().isDown = 1;
    f32 thumb = s.h.ui->sliderStyle.thumbSize.y;
    // Half a thumb up from the bottom is value 0, and half of the remaining travel above that is
    // 0.5 * 127 = 63.5. The 300 is the cell height set above and must change with it.
    s.h.move(cx, s.cell.max.y - thumb * 0.5f - (300.0f - thumb) * 0.5f);
    s.frame(&value, kVolume);
    EXPECT_EQ(value, 64); // 63.5 rounds to even
}

TEST(MidiSlider, TheWheelActsOnlyAfterAPressWhileThePointerStays)
{
    // SliderScene has no panel around its slider. This test needs one, because the wheel can go
    // either to the slider or to the panel and both outcomes are checked.
    WidgetHarness h;
    u8 value = 50;
    u32 result = 0;
    OA_Rectangle2 cell = {};
    OruiContainer* panel = nullptr;
    OruiNumberSpecU32 spec = {0, 127, 5, 43, 0, 0xFFFFFFFFu};
    // The slider inside a panel that can scroll.
    auto frame = [&] {
        h.frame([&] {
            panel = orui_begin_panel(h.ui, OA_STR("scroller"), OA_Rectangle2{{-200, -100}, {200, 100}}, 0);
            ASSERT_NE(panel, nullptr);
            f32 widths[1] = {300.0f};
            orui_layout_row(h.ui, 1, widths, 0.0f, 0);
            result = midi_slider(h.ui, &value, 0, nullptr, spec);
            cell = h.ui->lastRect;
            orui_layout_row(h.ui, 1, gOruiSingleColumn, 600.0f, 0);
            // An empty item 600 high in a panel 200 high gives the panel something to scroll.
            orui_layout_next(h.ui, 0.0f, FLT_MAX);
            orui_end_panel(h.ui);
        });
    };
    frame();
    frame();
    f32 thumb = h.ui->sliderStyle.thumbSize.x;
    // The same mapping as x_of for value 50. The click that arms the wheel then lands on the
    // present value and does not change it.
    f32 atValue = cell.min.x + thumb * 0.5f + 50.0f * (cell.max.x - cell.min.x - thumb) / 127.0f;
    v2 on = {atValue, (cell.min.y + cell.max.y) * 0.5f};
    h.move(on);
    frame();
    h.input.wheel = 1; // hovered, not pressed: the panel scrolls
    frame();
    EXPECT_EQ(value, 50);
    EXPECT_NE(panel->scroll.y, 0.0f);
    // The scroll is put back so that the slider is under the pointer again, at the place where
    // atValue was computed.
    panel->scroll.y = 0.0f;
    h.input.dt = 1.0f; // the panel's wheel step is forgotten
    frame();
    h.input.dt = 1.0f / 60.0f;
    frame();
    h.tap(h.left());
    frame();
    EXPECT_EQ(value, 50);
    // One notch is one step of 5, so 50 becomes 55, and the two notches back below give 45. The
    // panel's scroll must stay 0, as a notch may not serve both.
    h.input.wheel = 1;
    frame();
    EXPECT_EQ(result, 4u);
    EXPECT_EQ(value, 55);
    EXPECT_EQ(panel->scroll.y, 0.0f);
    h.input.wheel = -2;
    frame();
    EXPECT_EQ(value, 45);
    // Off the slider and back: the press is forgotten.
    h.move(cell.max.x + 20.0f, on.y + 60.0f);
    frame();
    h.move(on);
    frame();
    h.input.wheel = 1;
    frame();
    EXPECT_EQ(value, 45);
}

TEST(MidiSlider, ArrowKeysActOnTheHoveredSlider)
{
    OruiNumberSpecU32 spec = {0, 127, 5, 43, 2, 0xFFFFFFFFu};
    SliderScene s;
    u8 value = 20;
    s.frame(&value, spec);
    // The pointer waits at the far right end, where a click would give 127. The keys step from the
    // value instead: 20 + 5 = 25.
    s.h.move(s.cell.max.x - 1.0f, s.mid_y());
    s.frame(&value, spec);
    s.h.tap(s.h.key(AppKey_Right));
    EXPECT_EQ(s.frame(&value, spec), 4u);
    EXPECT_EQ(value, 25);
    s.h.press(s.h.key(AppKey_Up));
    s.frame(&value, spec);
    EXPECT_EQ(value, 30);
    // Held without a new edge: nothing; each auto-repeat: one step.
    s.frame(&value, spec);
    EXPECT_EQ(value, 30);
    // Each auto-repeat is an edge of its own, so two of them take 30 to 40.
    s.h.repeat(s.h.key(AppKey_Up));
    s.frame(&value, spec);
    s.h.repeat(s.h.key(AppKey_Up));
    s.frame(&value, spec);
    EXPECT_EQ(value, 40);
    // Clears the held key, so that the edge cases below see only the keys they tap.
    s.h.key(AppKey_Up) = ButtonState{};
    // 125 + 5 is 130 and stops at 127. In the next case 4 - 5 must stop at 0 and not wrap round to
    // a large number, before the lower limit lifts it to 2.
    value = 125;
    s.h.tap(s.h.key(AppKey_Right));
    s.frame(&value, spec);
    EXPECT_EQ(value, 127);
    value = 4;
    s.h.tap(s.h.key(AppKey_Left));
    s.frame(&value, spec);
    EXPECT_EQ(value, 2); // 0, then the limit
    // Not hovered: keys do nothing.
    s.h.move(s.cell.max.x + 50.0f, s.mid_y());
    s.frame(&value, spec);
    s.h.tap(s.h.key(AppKey_Right));
    EXPECT_EQ(s.frame(&value, spec), 0u);
    EXPECT_EQ(value, 2);
}

namespace
{
// The item callback of the dropdown. The names are static, so the returned pointers outlive the
// call, and an index of 3 or more gives an empty string.
OA_String key_scene_item(u32 index, void*)
{
    static const char* names[] = {"Left", "Right", "Center"};
    return index < 3 ? OA_String{(u32)strlen(names[index]), (u8*)names[index]} : OA_String{};
}

// A slider drawn first, then a text box and a dropdown, as on the settings
// pages.
struct KeyScene
{
    WidgetHarness h;
    u8 value = 96;
    char name[24] = "Digital 1";
    // Points into the name array of the same object, with 9 as the length of "Digital 1". A copied
    // scene would still edit the buffer of the one it was copied from.
    OA_String text = {9, (u8*)name};
    u32 selected = 0;
    OA_Rectangle2 slider = {}, box = {}, list = {};

    void frame()
    {
        h.frame([&] {
            f32 widths[1] = {400.0f};
            orui_layout_row(h.ui, 1, widths, 0.0f, 0);
            midi_slider(h.ui, &value, 0, nullptr, kVolume);
            slider = h.ui->lastRect;
            box = orui_layout_next(h.ui, 0.0f, FLT_MAX);
            orui_textbox_(h.ui, sizeof(name), &text, orui_get_id(h.ui, OA_STR("name")), box, 0, nullptr, nullptr,
                          nullptr);
            // Peeking gives the dropdown's cell without using it up, so that the dropdown itself
            // still gets it.
            list = orui_peek_layout(h.ui, 0.0f, FLT_MAX);
            orui_dropdown(h.ui, 3, key_scene_item, &selected, nullptr, 0, nullptr);
        });
    }
    // One frame to hover, one for the click and one more, so that focus or an opened list is in
    // force before the test goes on.
    void click(v2 at)
    {
        h.move(at);
        frame();
        h.tap(h.left());
        frame();
        frame();
    }
    void key(u32 k)
    {
        h.tap(h.key(k));
        frame();
    }
    v2 centre(OA_Rectangle2 r) { return v2{(r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f}; }
};
} // namespace

TEST(MidiSlider, KeysOfAnEditedTextBoxOrAnOpenListAreNotTheHoveredSlidersToo)
{
    KeyScene s;
    s.frame();
    s.click(s.centre(s.box));
    // Without an edited text box the checks below would prove nothing, so the test stops here if
    // the click missed it.
    ASSERT_NE(s.h.ui->textEdit.id, 0u);
    ASSERT_EQ(s.h.ui->focusId, s.h.ui->textEdit.id) << "the text box is edited";
    s.h.move(s.centre(s.slider));
    s.frame();
    ASSERT_NE(s.h.ui->hoverId, 0u);
    u32 caret = s.h.ui->textEdit.cursor;
    // An odd number of single steps cannot cancel out, so a slider that also took the keys would
    // not end at 96. There are more Lefts than Rights, so the caret does not simply return either.
    for (u32 k : {AppKey_Left, AppKey_Left, AppKey_Right, AppKey_Up, AppKey_Down}) s.key(k);
    EXPECT_EQ(s.value, 96) << "the text box has the keys";
    EXPECT_NE(s.h.ui->textEdit.cursor, caret) << "and moved its caret";

    // The box let go: the slider under the pointer takes them again.
    s.click(v2{s.slider.min.x + 5.0f, s.list.max.y + 80.0f});
    s.h.move(s.centre(s.slider));
    s.frame();
    s.key(AppKey_Right);
    EXPECT_EQ(s.value, 97);

    // An open list has the arrow keys, wherever the pointer is.
    s.click(s.centre(s.list));
    s.h.move(s.centre(s.slider));
    s.frame();
    s.key(AppKey_Down);
    EXPECT_EQ(s.selected, 1u);
    EXPECT_EQ(s.value, 97);
    // Once the list is closed, the Left below must move the slider and leave the selection at 1,
    // so the keys have changed hands completely.
    s.key(AppKey_Enter); // closes it
    s.frame();
    s.key(AppKey_Left);
    EXPECT_EQ(s.value, 96);
    EXPECT_EQ(s.selected, 1u);
}

namespace
{
// The slider with its step buttons in one row. The result is 2 when a button changed the value,
// where the slider alone gives 4.
struct ButtonsScene
{
    WidgetHarness h;
    OA_Rectangle2 cell = {};
    u32 result = 0;
    int disabled = 0;
    u8 afterClick = 0;
    u32 frame(u8* value, OruiNumberSpecU32 spec)
    {
        h.frame([&] {
            f32 widths[1] = {400.0f};
            orui_layout_row(h.ui, 1, widths, 0.0f, 0);
            // The whole row has to be peeked before the call, since afterwards lastRect is only
            // the plus button.
            OA_Rectangle2 next = orui_peek_layout(h.ui, 0.0f, FLT_MAX);
            result = midi_slider_with_buttons(h.app, value, disabled, spec);
            cell = next;
        });
        return result;
    }
    v2 minus() { return v2{cell.min.x + 5.0f, (cell.min.y + cell.max.y) * 0.5f}; }
    v2 plus() { return v2{cell.max.x - 5.0f, (cell.min.y + cell.max.y) * 0.5f}; }
    // Hovers, clicks, then lets a second pass, and returns the result of the click frame only. The
    // buttons and the slider may have different ranges, so the value is saved before the slider
    // can touch it again.
    u32 click(u8* value, OruiNumberSpecU32 spec, v2 at)
    {
        h.move(at);
        frame(value, spec);
        h.tap(h.left());
        u32 r = frame(value, spec);
        afterClick = *value; // before the slider of the next frame clamps it
        h.input.dt = 1.0f; // no double click with the next one
        frame(value, spec);
        h.input.dt = 1.0f / 60.0f;
        return r;
    }
};
} // namespace

TEST(MidiSliderWithButtons, StepsStayInsideTheButtonRangeWithoutWrapping)
{
    // Each case is one click. Note limits 0..3 with step 5: 1 goes to 3, although 3 - 5 would wrap
    // in unsigned arithmetic. With crossed limits 10 and 5, a start of 10 is already at the lower
    // bound and past the upper one, so neither button acts.
    struct Case
    {
        u32 limitMin, limitMax, step;
        u8 start;
        bool up;
        u8 expected;
        u32 result;
    } cases[] = {
        {10, 100, 5, 10, false, 10, 0},  // at lo': nothing
        {10, 100, 5, 11, false, 10, 2},  // lo' + 1: lo'
        {10, 100, 5, 40, false, 35, 2},
        {10, 100, 5, 98, true, 100, 2},  // hi' - 2: hi'
        {10, 100, 5, 100, true, 100, 0}, // at hi': nothing
        {0, 3, 5, 1, true, 3, 2},        // hi' below the step
        {10, 5, 1, 10, false, 10, 0},    // crossed limits: buttons 10..5
        {10, 5, 1, 10, true, 10, 0},
    };
    for (const Case& c : cases)
    {
        ButtonsScene s;
        OruiNumberSpecU32 spec = {0, 127, c.step, 43, c.limitMin, c.limitMax};
        u8 value = c.start;
        s.frame(&value, spec);
        u32 r = s.click(&value, spec, c.up ? s.plus() : s.minus());
        EXPECT_EQ(s.afterClick, c.expected) << "start " << (int)c.start << " up " << c.up << " hi " << c.limitMax;
        EXPECT_EQ(r, c.result) << "start " << (int)c.start;
    }
}

TEST(MidiSliderWithButtons, LayoutAssertionsAndTheHeldButtonRepeats)
{
    ButtonsScene s;
    u8 value = 0;
    OruiNumberSpecU32 spec = kVolume;
    s.frame(&value, spec);
    // Columns {h, -(h + 4), h}: the minus button is as wide as the row is high.
    f32 h = s.cell.max.y - s.cell.min.y;
    EXPECT_NEAR(s.h.ui->lastRect.max.x - s.h.ui->lastRect.min.x, h, 0.01f); // the plus button
    s.h.move(s.plus());
    s.frame(&value, spec);
    // The first step comes with the press itself; the repeats need the button held and the pointer
    // left on it.
    s.h.press(s.h.left());
    s.frame(&value, spec);
    EXPECT_EQ(value, 1);
    // With a dt of 1/60 s these 59 frames last about 0.98 s. Repeats at 0.3, 0.4 and so on up to
    // 0.9 s make 7, plus the press gives 8. The bounds of 7 and 9 leave room for rounding in the
    // summed times.
    for (int i = 0; i < 59; ++i)
    {
        s.h.left().isDown = 1;
        s.frame(&value, spec);
    }
    // The press, then after 300 ms every 100 ms within the second.
    EXPECT_GE(value, 7);
    EXPECT_LE(value, 9);
    s.h.release(s.h.left());
    s.frame(&value, spec);

    // Disabled: the buttons do nothing.
    s.disabled = 1;
    u8 before = value;
    EXPECT_EQ(s.click(&value, spec, s.plus()), 0u);
    EXPECT_EQ(value, before);

    s.h.log();
    // The upper limit is off the scale, so the buttons' maximum is the scale's 300. Neither 300
    // nor the step 256 fits a byte, and each must log its own assertion.
    OruiNumberSpecU32 wide = {0, 300, 256, 0, 0, 0xFFFFFFFFu};
    s.disabled = 0;
    s.frame(&value, wide);
    std::string log = s.h.log();
    EXPECT_NE(log.find("Assertion '(s16)(max_from_spec(spec)) <= (s16)U8_MAX' failed, 300 <= 255."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Assertion '(s16)(spec.step) <= (s16)U8_MAX' failed, 256 <= 255."), std::string::npos);
}

TEST(MidiSliderDrawing, TheLimitedTrackAndTheThumbSize)
{
    SliderScene s;
    OruiSliderStyle* style = &s.h.ui->sliderStyle;
    // Rounds all corners of the track, so that the checks can see which corners the allowed part
    // loses at its cut end.
    style->track.frameFlags = OruiRect_RoundAll;
    OruiNumberSpecU32 spec = kVolume;
    spec.limitMax = 115;
    u8 value = 100;
    s.frame(&value, spec);
    auto rects = widget_records<OruiRectCommand>(s.h.ui, OruiCommand_Rect);
    // The whole track in the accent, then the allowed part, then the thumb.
    v4 accent = colour_accent(style->track.background[0], 0.2f);
    // Finds the whole track by its accent colour. The search stops one short of the end, so the
    // allowed part drawn after it can be read as the next entry.
    auto accentAt = [&](const std::vector<OruiRectCommand>& list) {
        for (size_t i = 0; i + 1 < list.size(); ++i)
        {
            if (list[i].colour.x == accent.x && list[i].colour.w == accent.w) return i;
        }
        ADD_FAILURE() << "no accent track";
        return (size_t)0;
    };
    size_t at = accentAt(rects);
    ASSERT_GE(rects.size(), at + 2);
    const OruiRectCommand& whole = rects[at];
    const OruiRectCommand& part = rects[at + 1];
    EXPECT_EQ(whole.flags, (u32)OruiRect_RoundAll);
    f32 trackLen = whole.rect.max.x - whole.rect.min.x;
    EXPECT_NEAR(trackLen, (s.cell.max.x - s.cell.min.x) - 2.0f * style->trackEndInset, 0.01f);
    EXPECT_EQ(part.rect.min.x, whole.rect.min.x);
    // 127 - 115 = 12, so the allowed part ends 12/127 of the track before its right end. The share
    // is of the track's own length, not of the thumb's travel.
    EXPECT_NEAR(part.rect.max.x, whole.rect.max.x - 12.0f / 127.0f * trackLen, 0.01f);
    EXPECT_EQ(part.flags, (u32)(OruiRect_RoundTopLeft | OruiRect_RoundBottomLeft));

    // A lower limit cuts the other end.
    spec = {0, 127, 1, 43, 27, 0xFFFFFFFFu};
    s.frame(&value, spec);
    // The new list invalidates the references whole and part. Only trackLen, which was copied, may
    // be used from here on.
    rects = widget_records<OruiRectCommand>(s.h.ui, OruiCommand_Rect);
    at = accentAt(rects);
    const OruiRectCommand& low = rects[at + 1];
    EXPECT_NEAR(low.rect.min.x, rects[at].rect.min.x + 27.0f / 127.0f * trackLen, 0.01f);
    EXPECT_EQ(low.flags, (u32)(OruiRect_RoundTopRight | OruiRect_RoundBottomRight));

    // Idle: 90 %; pressed and after 0.1 s: full size.
    f32 full = style->thumbSize.x;
    OruiRectCommand t = s.thumb();
    EXPECT_NEAR(t.rect.max.x - t.rect.min.x, 0.9f * full, 0.01f);
    // The pointer sits on the present value of 100, so the click starts the growth of the thumb
    // without moving it.
    s.h.move(s.x_of(spec, 100), s.mid_y());
    s.frame(&value, spec);
    s.h.tap(s.h.left());
    s.frame(&value, spec);
    // Eight frames of 1/60 s are about 0.13 s, a little more than the growth takes.
    for (int i = 0; i < 8; ++i) s.frame(&value, spec);
    t = s.thumb();
    EXPECT_NEAR(t.rect.max.x - t.rect.min.x, full, 0.01f);
}

// [SECTION] Groups, tree nodes, dividers
TEST(Groups, HeightWidthAndTitleBox)
{
    WidgetHarness h;
    f32 L = h.L();
    OA_Rectangle2 g = {}, row = {};
    v4 titleBg = {0.5f, 0.25f, 0.125f, 1.0f};
    h.frame([&] {
        row = orui_peek_layout(h.ui, 0.0f, FLT_MAX);
        orui_start_group(h.app, OA_STR("Title"), 2, 2.0f * L, titleBg, 2);
        g = h.ui->lastRect;
        OA_Rectangle2 first = orui_layout_next(h.ui, 0.0f, FLT_MAX);
        EXPECT_NEAR(first.min.x, g.min.x + 0.6f * L, 0.01f);
        EXPECT_NEAR(first.max.y - first.min.y, 2.0f * L, 0.01f);
        orui_end_group(h.app);
    });
    // The two rows of 2 L take 4 L, and the other 1.7 L are margins and spacing. The group without
    // rows below comes to 1.2 L.
    EXPECT_NEAR(g.max.y - g.min.y, 5.7f * L, 0.01f);
    EXPECT_EQ(g.min.x, row.min.x);
    EXPECT_EQ(g.max.x, row.max.x);
    bool found = false;
    for (const OruiRectCommand& r : widget_records<OruiRectCommand>(h.ui, OruiCommand_Rect))
    {
        // Picks out the title box by its colour, which is chosen to be unlike the others. The
        // found flag keeps the test from passing when no rect matches.
        if (r.colour.x != titleBg.x || r.colour.y != titleBg.y) continue;
        found = true;
        // The box straddles the group's upper edge, half a line above it and half a line below.
        EXPECT_NEAR(r.rect.min.y, g.min.y - L * 0.5f, 0.01f);
        EXPECT_NEAR(r.rect.max.y, g.min.y + L * 0.5f, 0.01f);
        EXPECT_NEAR(r.rect.max.x - r.rect.min.x, 50.0f + h.app->styles.padding.x, 0.01f);
        EXPECT_NEAR((r.rect.min.x + r.rect.max.x) * 0.5f, (g.min.x + g.max.x) * 0.5f, 0.01f);
    }
    EXPECT_TRUE(found);

    // No rows: only the margins.
    h.frame([&] {
        orui_start_group(h.app, OA_STR("Empty"), 0, 2.0f * L, titleBg, 0);
        g = h.ui->lastRect;
        orui_end_group(h.app);
    });
    EXPECT_NEAR(g.max.y - g.min.y, 1.2f * L, 0.01f);
}

TEST(Groups, CentredGroupsTakeFifthsOfTheCell)
{
    WidgetHarness h;
    struct Case
    {
        // The cell is 500 wide, so a fifth is 100. Two columns take 200 and leave (500 - 200) / 2
        // = 150 on each side. A count of 0 acts as 1, and 6 is held at 5, the full width.
        u32 columns;
        f32 width, offset;
    } cases[] = {{2, 200, 150}, {1, 100, 200}, {0, 100, 200}, {6, 500, 0}};
    for (const Case& c : cases)
    {
        OA_Rectangle2 g = {}, cell = {};
        h.frame([&] {
            orui_push_layout(h.ui, OA_Rectangle2{{-250, -100}, {250, 100}});
            cell = orui_peek_layout(h.ui, 0.0f, FLT_MAX);
            orui_start_group_center(h.app, OA_STR("Centre"), c.columns, v4{0, 0, 0, 1});
            g = h.ui->lastRect;
            // The end call takes the same column count as the start. Both have to agree on the
            // layout they open and close, also for the counts 0 and 6.
            orui_end_group_center(h.app, c.columns);
            orui_pop_layout(h.ui);
        });
        EXPECT_NEAR(g.max.x - g.min.x, c.width, 0.01f) << c.columns;
        EXPECT_NEAR(g.min.x - cell.min.x, c.offset, 0.01f) << c.columns;
        EXPECT_NEAR(g.max.y - g.min.y, 2.0f * h.L() + 1.2f * h.L(), 0.01f);
        EXPECT_EQ(h.log().find("Assertion"), std::string::npos);
    }
}

namespace
{
// Three tree nodes in a scrolling panel. Each frame records which are open and where their headers
// lie, and click aims at the headers of the frame before.
struct Accordion
{
    WidgetHarness h{800, 300};
    OruiContainer* panel = nullptr;
    OA_Rectangle2 headers[3] = {};
    bool open[3] = {};
    bool show[3] = {true, true, true};
    const char* names[3] = {"Alpha", "Beta", "Gamma"};
    void frame()
    {
        h.frame([&] {
            panel = orui_begin_panel(h.ui, OA_STR("panel"), OA_Rectangle2{{-300, -140}, {300, 140}}, 0);
            ASSERT_NE(panel, nullptr);
            for (int i = 0; i < 3; ++i)
            {
                open[i] = false;
                if (!show[i]) continue;
                // The header is the next row (an open node's last cell is
                // its content column).
                OruiLayout* l = orui_get_layout(h.ui);
                // Taken before the call, because opening a node moves the layout on and the
                // header's row could no longer be read from it.
                f32 top = l->rect.min.y + l->nextRowY;
                open[i] = orui_begin_tree_node(h.app, string_from_cstring(names[i]));
                headers[i] = OA_Rectangle2{{l->rect.min.x, top}, {l->rect.max.x, top + 1.6f * h.L()}};
                if (open[i])
                {
                    // The content is 400 high in a panel of 280, so an open node pushes the later
                    // headers out of view. The end call belongs only to a node that reported open.
                    orui_layout_row(h.ui, 1, gOruiSingleColumn, 400.0f, 0);
                    orui_layout_next(h.ui, 0.0f, FLT_MAX);
                    orui_end_tree_node(h.app);
                }
            }
            orui_end_panel(h.ui);
        });
    }
    // Ends with the frame of the click itself. Effects that come a frame later, such as another
    // node closing, need a further frame() from the test.
    void click(int i)
    {
        h.move((headers[i].min.x + headers[i].max.x) * 0.5f, (headers[i].min.y + headers[i].max.y) * 0.5f);
        frame();
        h.tap(h.left());
        frame();
    }
};
} // namespace

TEST(TreeNodes, OneOpenNodeWithItsHeaderKeptInPlace)
{
    Accordion a;
    a.frame();
    a.frame();
    EXPECT_FALSE(a.open[0] || a.open[1] || a.open[2]);
    a.click(0);
    EXPECT_TRUE(a.open[0]);
    EXPECT_NE(a.h.app->openedTreeNode, 0xffffffffu); // carried for one frame
    a.frame();
    a.frame();
    EXPECT_EQ(a.h.app->openedTreeNode, 0xffffffffu);
    // Gamma lies below Alpha's content: scroll there, open it.
    a.panel->scroll.y = 420.0f;
    a.frame();
    a.frame();
    a.click(2);
    EXPECT_TRUE(a.open[2]);
    a.frame(); // Alpha closes; the scroll is set for Gamma's header
    EXPECT_FALSE(a.open[0]);
    EXPECT_TRUE(a.open[2]);
    a.frame();
    f32 spacing = a.h.ui->style->spacing.y;
    // Alpha's content vanishes from above Gamma, so with an unchanged scroll the header would jump
    // away from the pointer. The scroll is set so that it comes to rest two spacings below the
    // panel's top.
    EXPECT_NEAR(a.headers[2].min.y, a.panel->rect.min.y + 2.0f * spacing, 0.01f);

    // A click on the open header closes it, no other node opens.
    a.click(2);
    a.frame();
    EXPECT_FALSE(a.open[0] || a.open[1] || a.open[2]);
}

TEST(TreeNodes, AVanishedPageComesBackOpenAndAFullPoolKeepsTheNodeClosed)
{
    Accordion a;
    a.frame();
    a.click(1);
    a.frame();
    EXPECT_TRUE(a.open[1]);
    // Beta is not submitted for two frames. Its open state is kept in the pool and not by the
    // call, so it is found again when the node returns.
    a.show[1] = false;
    a.frame();
    a.frame();
    a.show[1] = true;
    a.frame();
    EXPECT_TRUE(a.open[1]);

    // Every entry used in this frame: the opening is refused and logged.
    a.click(1); // closed again
    a.frame();
    a.h.log();
    a.h.move((a.headers[0].min.x + a.headers[0].max.x) * 0.5f, (a.headers[0].min.y + a.headers[0].max.y) * 0.5f);
    a.frame();
    a.h.tap(a.h.left());
    // The frame is written out here because the pool must be filled after the frame has begun,
    // when ui->frame is the current number. Entries marked with it are in use now and cannot be
    // given to another node.
    a.h.frame([&] {
        for (u32 i = 0; i < ORUI_TREE_NODE_POOL_SIZE; ++i)
        {
            a.h.ui->treeNodePool[i] = OruiPoolItem{1000u + i, a.h.ui->frame};
        }
        // The same panel name, rect and node name as in the scene, so that the prepared click
        // reaches Alpha.
        OruiContainer* panel = orui_begin_panel(a.h.ui, OA_STR("panel"), OA_Rectangle2{{-300, -140}, {300, 140}}, 0);
        ASSERT_NE(panel, nullptr);
        bool open = orui_begin_tree_node(a.h.app, OA_STR("Alpha"));
        EXPECT_FALSE(open);
        if (open) orui_end_tree_node(a.h.app);
        orui_end_panel(a.h.ui);
    });
    EXPECT_NE(a.h.log().find("Assertion 'result > -1' failed, -1 > -1."), std::string::npos);
    // The refused opening must not have overwritten an entry, nor left a node to be carried into
    // the next frame.
    for (u32 i = 0; i < ORUI_TREE_NODE_POOL_SIZE; ++i) EXPECT_EQ(a.h.ui->treeNodePool[i].id, 1000u + i);
    EXPECT_EQ(a.h.app->openedTreeNode, 0xffffffffu);
}

TEST(Divider, ALineAcrossTheRowAtHalfItsHeight)
{
    WidgetHarness h;
    f32 L = h.L();
    OA_Rectangle2 row = {};
    h.frame([&] {
        row = orui_peek_layout(h.ui, 0.0f, FLT_MAX);
        orui_divider(h.app, L, OruiColour_Screen21);
        OA_Rectangle2 next = orui_layout_next(h.ui, 0.0f, FLT_MAX);
        // The next row starts exactly L lower, the divider's own height.
        EXPECT_NEAR(next.min.y, row.min.y + L, 0.01f); // no spacing below a divider
    });
    auto lines = widget_records<OruiLineCommand>(h.ui, OruiCommand_Line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NEAR(lines[0].p0.y, row.min.y + L * 0.5f, 0.01f);
    // Equal y at both ends keeps the line level, and its ends are those of the row, without an
    // inset.
    EXPECT_EQ(lines[0].p1.y, lines[0].p0.y);
    EXPECT_EQ(lines[0].p0.x, row.min.x);
    EXPECT_EQ(lines[0].p1.x, row.max.x);
    EXPECT_EQ(lines[0].thickness, 1.0f);
    EXPECT_EQ(lines[0].colour0.x, h.ui->style->colours[OruiColour_Screen21].x);
}
