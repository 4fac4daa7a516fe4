// wrappers.cpp: MIDI value sliders, groups, tree nodes and dividers.
//
// [SECTION] Ranges
// [SECTION] Slider
// [SECTION] Slider with step buttons
// [SECTION] Groups
// [SECTION] Tree nodes
// [SECTION] Divider
#include "wrappers.h"

#include <float.h>
#include <math.h>

#include "app.h"
#include "orvik_log.h"

#ifndef OA_IMM_S16
#define OA_IMM_S16(x) ((s16)(x))
#endif

// Positive margins shrink the rectangle: min is added to its top left corner, max is taken off its
// bottom right.
static OA_Rectangle2 wrappers_inset(OA_Rectangle2 r, v2 min, v2 max)
{
    return OA_Rectangle2{{r.min.x + min.x, r.min.y + min.y}, {r.max.x - max.x, r.max.y - max.y}};
}

// [SECTION] Ranges
u32 min_from_spec(OruiNumberSpecU32 spec) { return OA_MAX(spec.min, spec.limitMin); }
// The plain intersection end, used by the step buttons. Unlike midi_slider_range it keeps a limit
// that lies outside the scale: scale 10..100 with limitMax 5 gives 5 here and 100 there.
u32 max_from_spec(OruiNumberSpecU32 spec) { return OA_MIN(spec.max, spec.limitMax); }

// Each limit counts only if it lies on the scale, otherwise the scale's own end stands in. On a
// scale of 0..127, limits 60..72 give 60..72, and limits 60..200 give 60..127.
void midi_slider_range(OruiNumberSpecU32 spec, u32* lo, u32* hi)
{
    b32 minInside = spec.min <= spec.limitMin && spec.limitMin <= spec.max;
    b32 maxInside = spec.min <= spec.limitMax && spec.limitMax <= spec.max;
    *lo = minInside ? spec.limitMin : spec.min;
    *hi = maxInside ? spec.limitMax : spec.max;
    // Crossed limits such as 72..60 are both dropped. Kept, they would make the slider's final
    // clamp return lo whatever the input.
    if (minInside && maxInside && spec.limitMin > spec.limitMax)
    {
        *lo = spec.min;
        *hi = spec.max;
    }
}

// [SECTION] Slider
// A key acts when it went down this frame or auto-repeats while held.
static b32 wrappers_key(AppInput* input, u32 key)
{
    if (!input) return 0;
    ButtonState k = input->keys[key];
    return orui_key_went_down(k) || (k.isDown && k.transitions);
}

// Gathers one candidate value n from at most one source (double click, drag, wheel or key), clamps
// it, draws track and thumb from it, and only then writes the caller's byte. The result is nonzero
// only if the byte changed.
u32 midi_slider(OruiState* state, u8* value, int disabled, OruiSliderStyle* style, OruiNumberSpecU32 spec)
{
    (void)style;
    OruiSliderStyle* s = &state->sliderStyle;
    AppInput* input = state->input;

    // The id comes from the address held in value, not from the byte's content. The byte must
    // therefore stay at the same address between frames, or the slider loses its focus and
    // animation.
    orui_push_id(state, orui_get_id(state, &value, (u32)sizeof(value)));
    u32 id = orui_get_id(state, OA_STR("!slider"));
    // Read before orui_update_control handles this frame's click, since the double click test
    // needs the click that came before it.
    u32 previousClick = state->clickId;
    // Signed 64-bit working copy, so that steps below 0 or past 255 can be clamped instead of
    // wrapping in the byte.
    s64 v = *value;

    OA_Rectangle2 rect = orui_layout_next(state, 0.0f, FLT_MAX);
    u32 options = (disabled ? (u32)OruiOpt_Disabled : 0u) | s->flags;
    u32 bits = orui_update_control(state, id, rect, options);

    // A scale without extent has no position to give: nothing changes.
    b32 valid = spec.max > spec.min;
    OA_ASSERT(spec.max, >, spec.min);
    u32 lo32, hi32;
    midi_slider_range(spec, &lo32, &hi32);
    s64 lo = lo32, hi = hi32;
    // Positions map over the full scale smin..smax, while lo..hi only bounds the result. A given
    // value thus sits at the same place on the track whatever the limits are.
    s64 smin = spec.min, smax = spec.max, step = spec.step;

    OA_Rectangle2 inner = wrappers_inset(rect, s->insetMin, s->insetMax);
    f32 innerW = inner.max.x - inner.min.x;
    f32 innerH = inner.max.y - inner.min.y;
    b32 vertical = innerW < innerH;
    f32 len = vertical ? innerH : innerW;
    f32 thumb = vertical ? s->thumbSize.y : s->thumbSize.x;
    // The thumb's centre stays half a thumb away from both ends, so a length of 200 with a thumb
    // of 20 leaves 180 to move over. This can go negative in a very small cell.
    f32 travel = len - thumb;
    f32 halfThumb = thumb * 0.5f;

    s64 n = v;
    b32 doubleClick = 0;
    if (!valid || disabled)
    {
        n = v;
    }
    else if ((bits & OruiResult_Activated) && previousClick == id)
    {
        state->focusId = 0; // no drag follows the double click
        n = spec.defaultValue;
        doubleClick = 1;
    }
    else if (state->focusId == id)
    {
        b32 shift = input && (input->modifiers & KeyModifier_Shift);
        // Focus alone does not move the value: the button must be held or have gone down in this
        // frame.
        if (!orui_left_is_down(state) && !orui_left_went_down(state))
        {
            n = v;
        }
        else if (!shift)
        {
            // Guards the division below. Without room to move, the value stays as it is.
            if (travel > 0.0f)
            {
                // Distance of the mouse from the thumb centre's lowest position. Screen y grows
                // downwards, so the vertical case measures up from the bottom.
                f32 p = vertical ? inner.max.y - state->mousePosition.y - halfThumb
                                 : state->mousePosition.x - (inner.min.x + halfThumb);
                // Example: scale 0..127, travel 254 and p = 100 give 0.5 * 100, so 50 above smin.
                // A mouse beyond the ends gives values outside the scale, which the clamp below
                // pulls back.
                f64 d = rint((f64)(smax - smin) / (f64)travel * (f64)p);
                f64 sum = (f64)smin + d;
                // Bounded before the cast, because converting a double too large for s64 is
                // undefined. The real range is applied later.
                n = sum <= 0.0 ? 0 : (s64)OA_MIN(sum, 1e12);
            }
        }
        else
        {
            // With Shift the drag is relative: a tenth of a step per pixel, or 1 per pixel when
            // step is 0. Rounding happens each frame and no remainder is carried, so with step 1 a
            // move of 12 pixels adds 1 and a move of 4 adds nothing.
            f64 f = step ? (f64)step * 0.1 : 1.0;
            f64 m = vertical ? -(f64)state->mouseDelta.y : (f64)state->mouseDelta.x;
            f64 sum = (f64)v + rint(f * m);
            n = sum <= 0.0 ? 0 : (s64)OA_MIN(sum, 1e12);
        }
    }
    else if (state->hoverId == id)
    {
        // The wheel needs a slider that was activated before and is still hovered, so scrolling
        // the page across other sliders leaves their values alone. The keys below need only the
        // hover.
        if (!state->scrollContainer && state->lastActivatedId == id && input && input->wheel != 0)
        {
            n = v + (s64)input->wheel * step;
            if (n < 0) n = 0;
            state->scrollTarget = nullptr; // this wheel step is the slider's alone
        }
        else if (!orui_keys_free_for_hover(state))
        {
            // A text box being edited or an open list has the keys.
        }
        else if (wrappers_key(input, AppKey_Left) || wrappers_key(input, AppKey_Down))
        {
            n = v < step ? 0 : v - step;
        }
        else if (wrappers_key(input, AppKey_Right) || wrappers_key(input, AppKey_Up))
        {
            // Lands on the end of the scale instead of stepping past it: with smax 127 and step
            // 10, 120 becomes 127. A lower hi is applied by the clamp below.
            n = v > smax - step ? smax : v + step;
        }
    }
    else if (state->lastActivatedId == id)
    {
        // Once the pointer has left and focus is gone, the wheel no longer acts until the next
        // activation, and the thumb shrinks back.
        state->lastActivatedId = 0;
    }

    // Runs even without input. An enabled slider holding 80 with limits 60..72 is therefore set to
    // 72 the first time it is drawn, and this is reported as a change.
    if (valid) n = OA_MAX(lo, OA_MIN(n, hi));

    // Track.
    f32 endInset = s->trackEndInset;
    f32 thick = s->trackThickness;
    OA_Rectangle2 track;
    if (vertical)
    {
        f32 mid = (inner.min.x + inner.max.x) * 0.5f;
        track = OA_Rectangle2{{mid - thick * 0.5f, inner.min.y + endInset}, {mid + thick * 0.5f, inner.max.y - endInset}};
    }
    else
    {
        f32 mid = (inner.min.y + inner.max.y) * 0.5f;
        track = OA_Rectangle2{{inner.min.x + endInset, mid - thick * 0.5f}, {inner.max.x - endInset, mid + thick * 0.5f}};
    }
    OruiFrameStyle* tr = &s->track;
    if (valid && (lo > smin || hi < smax))
    {
        // The whole scale is drawn first, so the permitted part can lie on top and the cut ends
        // still show.
        orui_draw_rect(state, track, colour_accent(tr->background[0], 0.2f), tr->frameFlags, -1.0f);
        f32 range = (f32)(smax - smin);
        // Shares of the scale cut off at each end: on 0..127 with limits 60..72, 60/127 (about
        // 0.47) at the low end and 55/127 (about 0.43) at the high end.
        f32 lowCut = (f32)(lo - smin) / range;
        f32 highCut = (f32)(smax - hi) / range;
        u32 flags = tr->frameFlags;
        OA_Rectangle2 part = track;
        if (vertical)
        {
            f32 trackLen = track.max.y - track.min.y;
            // The low end of a vertical slider is at the bottom, so lowCut moves max.y up and
            // highCut moves min.y down.
            part.max.y -= lowCut * trackLen;
            part.min.y += highCut * trackLen;
            // An end that was cut lies in the middle of the track and gets square corners. An
            // uncut end keeps the style's rounding.
            if (lo > smin) flags &= ~(u32)(OruiRect_RoundBottomLeft | OruiRect_RoundBottomRight);
            if (hi < smax) flags &= ~(u32)(OruiRect_RoundTopLeft | OruiRect_RoundTopRight);
        }
        else
        {
            f32 trackLen = track.max.x - track.min.x;
            part.min.x += lowCut * trackLen;
            part.max.x -= highCut * trackLen;
            if (lo > smin) flags &= ~(u32)(OruiRect_RoundTopLeft | OruiRect_RoundBottomLeft);
            if (hi < smax) flags &= ~(u32)(OruiRect_RoundTopRight | OruiRect_RoundBottomRight);
        }
        orui_draw_control_frame(state, id, part, tr->background[0], tr->background[1], tr->background[2],
                                tr->borderWidth, tr->borderColour, options, flags, tr->cornerRadius);
    }
    else
    {
        orui_draw_control_frame(state, id, track, tr->background[0], tr->background[1], tr->background[2],
                                tr->borderWidth, tr->borderColour, options, tr->frameFlags, tr->cornerRadius);
    }

    // Thumb: full size while the slider is the one in use, 90 % otherwise.
    f32 t = valid ? (f32)(n - smin) / (f32)(smax - smin) : 0.0f;
    // Keeps the thumb from running backwards when the cell is shorter than the thumb.
    f32 travelDrawn = OA_MAX(travel, 0.0f);
    // The inverse of the drag mapping above, including the vertical flip. Change both together, or
    // the thumb will not stay under the mouse.
    v2 centre = vertical ? v2{inner.min.x + innerW * 0.5f, inner.min.y + halfThumb + (1.0f - t) * travelDrawn}
                         : v2{inner.min.x + halfThumb + t * travelDrawn, inner.min.y + innerH * 0.5f};
    u32 handleId = orui_hash_bytes(id, "!handle", 7);
    OruiAnimRecord* record = orui_find_anim_record(state, handleId);
    // No record may be available. Age then stays 0 and the thumb is drawn at 90 % without
    // animation.
    if (!record) record = orui_take_anim_record(state, handleId);
    f32 age = 0.0f;
    if (record)
    {
        record->ageRate = state->lastActivatedId == id ? 10.0f : -10.0f;
        age = record->age;
    }
    // Only the drawn size changes, for instance 0.95 at age 0.5. The drag mapping uses the
    // unscaled thumb, so the value does not shift while it grows.
    f32 scale = 0.9f + 0.1f * age;
    v2 half = {s->thumbSize.x * scale * 0.5f, s->thumbSize.y * scale * 0.5f};
    OA_Rectangle2 thumbRect = {{centre.x - half.x, centre.y - half.y}, {centre.x + half.x, centre.y + half.y}};
    OruiFrameStyle* th = &s->thumb;
    orui_draw_control_frame(state, id, thumbRect, th->background[0], th->background[1], th->background[2],
                            th->borderWidth, th->borderColour, options, th->frameFlags, th->cornerRadius);

    // A disabled slider only shows the value pulled into its range; the
    // caller's byte stays as it was, so nothing is sent on its behalf.
    u32 result = 0;
    // A double click on a value already at its default passes this test but returns 0, so the
    // caller sees no change.
    if (valid && !disabled && (n != v || doubleClick))
    {
        s64 castVal = n;
        OA_ASSERT((s16)(castVal), <=, (s16)U8_MAX);
        OA_ASSERT((s16)(castVal), >=, OA_IMM_S16(0));
        *value = (u8)castVal;
        if (n != v) result = MidiSlider_Slider;
    }
    orui_pop_id(state);
    return result;
}

// [SECTION] Slider with step buttons
u32 midi_slider_with_buttons(AppState* app, u8* value, int disabled, OruiNumberSpecU32 spec)
{
    OruiState* state = &app->orui;
    // Takes one cell of the caller's layout and lays out both buttons and the slider inside it, so
    // the caller counts the whole as a single control.
    OA_Rectangle2 cell = orui_layout_next(state, 0.0f, FLT_MAX);
    orui_push_layout(state, cell);
    OruiStyle* style = orui_push_style(state);
    style->spacing.x = 4.0f;
    OA_Rectangle2 peek = orui_peek_layout(state, 0.0f, FLT_MAX);
    f32 h = peek.max.y - peek.min.y;
    // Square buttons as high as the cell, with the slider between them. The negative width leaves
    // room for the right button and the gap: at height 24 that is 28. The 4 must match the spacing
    // set above.
    f32 widths[3] = {h, -(h + 4.0f), h};
    orui_layout_row(state, 3, widths, -1.0f, 0);

    OA_ASSERT((s16)(min_from_spec(spec)), <=, (s16)U8_MAX);
    OA_ASSERT((s16)(min_from_spec(spec)), >=, OA_IMM_S16(0));
    OA_ASSERT((s16)(max_from_spec(spec)), <=, (s16)U8_MAX);
    OA_ASSERT((s16)(max_from_spec(spec)), >=, OA_IMM_S16(0));
    OA_ASSERT((s16)(spec.step), <=, (s16)U8_MAX);
    OA_ASSERT((s16)(spec.step), >=, OA_IMM_S16(0));
    // Signed arithmetic, so that "hi - step" and "lo + step" never wrap.
    s32 lo = (s32)OA_MIN(min_from_spec(spec), 255u);
    s32 hi = (s32)OA_MIN(max_from_spec(spec), 255u);
    s32 step = (s32)OA_MIN(spec.step, 255u);

    orui_push_id(state, orui_get_id(state, &value, (u32)sizeof(value)));
    u32 result = 0;
    s32 v = *value;
    // The button call comes first in the condition so that it is drawn even when disabled or at
    // the limit. A step never passes lo: with lo 60 and step 5, 63 goes to 60 and 70 to 65.
    if (orui_button(state, OruiIcon_Minus, disabled, &app->styles.iconButton) && !disabled && v > lo)
    {
        *value = (u8)(lo + step < v ? v - step : lo);
        result |= MidiSlider_StepButton;
    }
    result |= midi_slider(state, value, disabled, nullptr, spec);
    // Read again, since the minus button or the slider's clamp may have changed the byte in this
    // frame.
    v = *value;
    if (orui_button(state, OruiIcon_Plus, disabled, &app->styles.iconButton) && !disabled && v < hi)
    {
        *value = (u8)(hi - step > v ? v + step : hi);
        result |= MidiSlider_StepButton;
    }
    orui_pop_id(state);
    orui_pop_style(state);
    OruiLayout inner = {};
    // Copied before the pop, so that the parent can still be given the extent of what was drawn
    // inside.
    if (OruiLayout* top = orui_get_layout(state)) inner = *top;
    orui_pop_layout(state);
    if (OruiLayout* parent = orui_get_layout(state)) orui_layout_merge(parent, &inner);
    return result;
}

// [SECTION] Groups
// The group's inner margin and frame line.
static f32 wrappers_group_margin(OruiState* state) { return orui_units(state, 0.6f); }
static f32 wrappers_group_line(OruiState* state) { return orui_units(state, 0.02f); }

// Takes a rect the caller computed as the layout's next cell.
static void wrappers_take_cell(OruiState* state, OA_Rectangle2 cell)
{
    OruiLayout* layout = orui_get_layout(state);
    if (!layout) return;
    layout->cursor.x += cell.max.x - cell.min.x + state->style->spacing.x;
    // nextRowY is relative to the layout's top while the cell is in screen coordinates, hence the
    // subtraction. The maximum keeps the tallest cell of the row in charge of where the next row
    // starts.
    layout->nextRowY = OA_MAX(layout->nextRowY, cell.max.y - layout->rect.min.y + state->style->spacing.y);
    layout->contentMax.x = OA_MAX(layout->contentMax.x, cell.max.x);
    layout->contentMax.y = OA_MAX(layout->contentMax.y, cell.max.y);
    ++layout->itemIndex;
    if (state->debugLayout)
    {
        orui_set_thickness(orui_draw_rect(state, cell, v4{1.0f, 0.125f, 0.125f, 1.0f},
                                          OruiRect_RoundAll | OruiRect_Outline, -1.0f),
                           orui_units(state, 0.02f));
    }
    state->lastRect = cell;
}

// Draws the frame and title, then leaves two layouts and a style pushed for the contents, so each
// call needs its orui_end_group. rowCount only sets the height. With columnCount 0 no row is set
// up and the caller does it.
void orui_start_group(AppState* app, OA_String title, u32 rowCount, f32 rowHeight, v4 titleBackground,
                      u32 columnCount)
{
    OruiState* state = &app->orui;
    AppStyles* styles = &app->styles;
    f32 L = orui_units(state, 1.0f);
    f32 m = wrappers_group_margin(state);
    // Only peeked, because the height comes from the rows and not from the layout.
    // wrappers_take_cell claims the computed cell afterwards.
    OA_Rectangle2 r = orui_peek_layout(state, 0.0f, FLT_MAX);
    // Signed, so that no rows give just the margins.
    s64 gaps = OA_MAX((s64)rowCount - 1, (s64)0);
    // Example: 3 rows of 30 with spacing 4 and margin 9 give 90 + 8 + 18 = 116.
    f32 height = (f32)rowCount * rowHeight + (f32)gaps * styles->spacing.y + 2.0f * m;
    OA_Rectangle2 g = {{r.min.x, r.min.y}, {r.max.x, r.min.y + height}};

    f32 tw = get_text_width(state->font, title, nullptr);
    f32 boxWidth = tw + styles->padding.x;
    f32 cx = (g.min.x + g.max.x) * 0.5f;
    // Centred on the top frame line, so half of the title stands above the group's cell. Its
    // background is drawn after the frame and covers the line behind the text.
    OA_Rectangle2 box = {{cx - boxWidth * 0.5f, g.min.y - L * 0.5f}, {cx + boxWidth * 0.5f, g.min.y + L * 0.5f}};

    orui_set_thickness(orui_draw_rect(state, g, styles->fillColour2, OruiRect_RoundAll | OruiRect_Outline, -1.0f),
                       wrappers_group_line(state));
    orui_draw_rect(state, box, titleBackground, OruiRect_RoundAll, -1.0f);
    orui_draw_control_text(state, state->font, title, box, state->style->colours[OruiColour_Text], v2{},
                           OruiOpt_Centre);

    wrappers_take_cell(state, g);
    orui_push_layout(state, g);
    orui_push_layout(state, wrappers_inset(g, v2{m, m}, v2{m, m}));
    OruiStyle* style = orui_push_style(state);
    style->spacing = styles->spacing;

    if (columnCount)
    {
        OA_ASSERT(columnCount, <=, ORUI_MAX_ROW_COLUMNS);
        u32 count = OA_MIN(columnCount, ORUI_MAX_ROW_COLUMNS);
        f32 widths[ORUI_MAX_ROW_COLUMNS];
        for (u32 i = 0; i < count; ++i) widths[i] = 1.0f / (f32)count;
        // The last column takes what is left, so rounding of the fractions leaves no gap at the
        // right edge.
        widths[count - 1] = -1.0f;
        orui_layout_row(state, count, widths, rowHeight, OruiLayout_Relative);
    }
}

void orui_end_group(AppState* app)
{
    OruiState* state = &app->orui;
    orui_pop_style(state);
    orui_pop_layout(state);
    orui_pop_layout(state);
}

void orui_start_group_center(AppState* app, OA_String title, u32 columnCount, v4 titleBackground)
{
    OruiState* state = &app->orui;
    // Fewer than five columns are centred at a fifth of the width each: at width 500, two columns
    // take 200. Zero columns still get one fifth.
    if (columnCount < 5)
    {
        OA_Rectangle2 next = orui_peek_layout(state, 0.0f, FLT_MAX);
        f32 a = next.max.x - next.min.x;
        f32 width = OA_MIN(OA_MAX(a / 5.0f, (f32)columnCount * a / 5.0f), a);
        OruiStyle* style = orui_push_style(state);
        style->spacing.x = 0.0f;
        // The same height orui_start_group computes for one row, which has no gaps. Keep the two
        // in step.
        orui_layout_begin_center(state, width, 2.0f * wrappers_group_margin(state) + app->styles.tallRowHeight);
    }
    orui_start_group(app, title, 1, app->styles.tallRowHeight, titleBackground, columnCount);
}

// columnCount must be the one given to orui_start_group_center: it decides whether a centred
// layout and a style are there to be popped.
void orui_end_group_center(AppState* app, u32 columnCount)
{
    OruiState* state = &app->orui;
    orui_end_group(app);
    if (columnCount < 5)
    {
        orui_layout_end_center(state);
        orui_pop_style(state);
    }
}

// [SECTION] Tree nodes
bool orui_begin_tree_node(AppState* app, OA_String label)
{
    // A node is open as long as its id is in the tree node pool. Only an open node leaves an id,
    // an indent and a centred layout behind, so orui_end_tree_node may be called only after a true
    // result.
    OruiState* state = &app->orui;
    u32 id = orui_get_id(state, label);

    // The node opened last frame: the container scrolls so that its header
    // stays where the user clicked it while the sections above collapse.
    if (id == app->openedTreeNode)
    {
        OruiContainer* container = orui_current_container(state);
        if (container)
        {
            OA_Rectangle2 header = orui_peek_layout(state, 0.0f, FLT_MAX);
            // Turns the header's screen position into a scroll offset that puts it two spacings
            // below the container's top. With top 100, scroll 300, header at 150 and spacing 4:
            // 150 - 8 - (100 - 300) = 342, which moves the header up by 42 to 108.
            container->scroll.y = header.min.y - 2.0f * state->style->spacing.y -
                                  (container->rect.min.y - container->scroll.y);
        }
        // Back to the "none" mark, so the scroll is corrected once and the user can then scroll
        // freely.
        app->openedTreeNode = 0xffffffffu;
    }

    OruiStyle* style = orui_push_style(state);
    style->padding = app->styles.smallPadding;

    s32 entry = orui_pool_get(state, id, state->treeNodePool, ORUI_TREE_NODE_POOL_SIZE);
    b32 wasOpen = entry >= 0;

    orui_layout_row(state, 1, gOruiSingleColumn, 0.0f, 0);
    OA_Rectangle2 h = orui_layout_next(state, 0.0f, FLT_MAX);
    orui_update_control(state, id, h, 0);
    b32 clicked = state->focusId == id && orui_left_went_down(state);

    b32 open = wasOpen;
    b32 openedNow = 0;
    if (clicked && !wasOpen)
    {
        // A full pool leaves the node closed (the take logged it).
        if (orui_pool_take(state, id, state->treeNodePool, ORUI_TREE_NODE_POOL_SIZE) >= 0)
        {
            open = 1;
            openedNow = 1;
        }
    }
    else if (clicked && wasOpen)
    {
        state->treeNodePool[entry] = OruiPoolItem{0, 0};
        open = 0;
    }
    else if (wasOpen)
    {
        state->treeNodePool[entry].lastFrame = state->frame;
    }

    v4* colours = state->style->colours;
    if (state->hoverId == id) orui_draw_rect(state, h, colours[OruiColour_ButtonHover], OruiRect_RoundAll, -1.0f);
    if (colours[OruiColour_Border].w != 0.0f)
    {
        orui_set_thickness(
            orui_draw_rect(state, h, colours[OruiColour_Border], OruiRect_RoundAll | OruiRect_Outline, -1.0f),
            wrappers_group_line(state));
    }
    f32 side = h.max.y - h.min.y;
    OA_Rectangle2 icon = {{h.min.x + side * 0.25f, h.min.y + side * 0.25f},
                          {h.min.x + side * 0.75f, h.min.y + side * 0.75f}};
    orui_draw_icon(state, open ? OruiIcon_TriangleUp : OruiIcon_TriangleDown, icon, colours[OruiColour_Text], 0);
    // Starts one padding early because the text is drawn with that padding added, which places it
    // right after the icon's square.
    OA_Rectangle2 text = {{h.min.x + (side - style->padding.x), h.min.y}, h.max};
    orui_draw_control_text(state, state->font, label, text, colours[OruiColour_Text], v2{style->padding.x, 0.0f},
                           0);

    if (open)
    {
        // orui_end_tree_node subtracts the style's indent again, so the contents must leave the
        // same indent in effect.
        if (OruiLayout* layout = orui_get_layout(state)) layout->rowStartX += state->style->indent;
        orui_push_id(state, id);
    }
    // Popped before the contents are drawn, so the small padding applies to the header alone.
    orui_pop_style(state);

    if (openedNow)
    {
        // Opening one node closes all others in the pool. Those above it were already drawn open
        // in this frame and collapse in the next, which is why the scroll correction waits for
        // openedTreeNode.
        for (u32 i = 0; i < ORUI_TREE_NODE_POOL_SIZE; ++i)
        {
            if (state->treeNodePool[i].id != id) state->treeNodePool[i] = OruiPoolItem{0, 0};
        }
        app->openedTreeNode = id;
    }

    if (open)
    {
        OruiLayout* layout = orui_get_layout(state);
        f32 a = layout ? layout->rect.max.x - layout->rect.min.x : 0.0f;
        orui_layout_begin_center(state, a - app->styles.padding.x, 0.0f);
    }
    return open;
}

void orui_end_tree_node(AppState* app)
{
    OruiState* state = &app->orui;
    // The centred layout goes first, so that orui_get_layout returns the layout whose rowStartX
    // was indented.
    orui_layout_end_center(state);
    if (OruiLayout* layout = orui_get_layout(state)) layout->rowStartX -= state->style->indent;
    orui_pop_id(state);
}

// [SECTION] Divider
void orui_divider(AppState* app, f32 height, OruiColourKind colour)
{
    OruiState* state = &app->orui;
    OruiStyle* style = orui_push_style(state);
    // Without padding and spacing the line spans the full cell, and the divider adds no gap beyond
    // height. At height 10 the line runs 5 below the top.
    style->padding = app->styles.noPadding;
    style->spacing = app->styles.noSpacing;
    orui_layout_row(state, 1, gOruiSingleColumn, height, 0);
    OA_Rectangle2 r = orui_layout_next(state, 0.0f, FLT_MAX);
    f32 mid = (r.min.y + r.max.y) * 0.5f;
    orui_draw_line(state, v2{r.min.x, mid}, v2{r.max.x, mid}, style->colours[colour], 1.0f);
    orui_pop_style(state);
}
