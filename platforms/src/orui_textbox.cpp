// orui_textbox.cpp: the text box (see orui_textbox.h).
//
// One call runs: preparation and focus, keys, mouse, clipboard and typing
// (through orui_textedit), the frame, then either the single-line form
// (sideways offset that keeps the caret in view) or the multi-line form
// (wrapped lines in a scrolling panel), and the caret.
//
// Positions on screen come from measuring prefixes of the text; each frame
// measures the text (or each line) once per purpose, left to right, never
// one prefix at a time.
//
// [SECTION] Keys and measuring
// [SECTION] Clipboard and typing
// [SECTION] Single-line form
// [SECTION] Multi-line form
// [SECTION] Keys in order
// [SECTION] The box
#include "orui_textbox.h"

#include <float.h>
#include <string.h>

#include "orvik_strings.h"

// The application unit's copy of the services table.
extern PlatformApi gPlatform;

#define TEXTBOX_CLIPBOARD_PIECE 4095u
#define TEXTBOX_TYPED_SIZE 64u

// [SECTION] Keys and measuring
// Pressed: went down this frame. Activated: that, or held with a
// transition this frame, which is how auto-repeat shows.
static b32 key_pressed(AppInput* input, u32 key) { return orui_key_went_down(input->keys[key]); }
static b32 key_activated(AppInput* input, u32 key)
{
    ButtonState k = input->keys[key];
    return orui_key_went_down(k) || (k.isDown && k.transitions > 0);
}

#define MOD_CTRL 0x03u
#define MOD_SHIFT 0x0cu
#define MOD_ALT 0x30u

// x of the character boundary at or before each position, and the whole
// width, in one pass with the kerning carried.
static f32 measure_positions(PackedFont* font, OA_String text, u32 count, const u32* positions, f32* xs)
{
    for (u32 k = 0; k < count; k++) xs[k] = 0;
    f32 x = 0;
    u32 previous = 0;
    u32 at = 0;
    while (at < text.size)
    {
        u32 n = orui_textedit_step_forward(text, at);
        x += get_text_width(font, OA_String{n, text.data + at}, &previous);
        at += n;
        for (u32 k = 0; k < count; k++)
            if (positions[k] >= at) xs[k] = x;
    }
    return x;
}

static f32 line_height(PackedFont* font) { return orui_font_units(font, 1); }

static OA_Rectangle2 rect_xywh(f32 x, f32 y, f32 w, f32 h) { return OA_Rectangle2{{x, y}, {x + w, y + h}}; }

// [SECTION] Clipboard and typing
// Pieces of at most 4095 bytes that end on a character boundary and never
// between the two bytes of a CR LF or LF CR pair.
static u32 clipboard_piece(OA_String rest)
{
    if (rest.size <= TEXTBOX_CLIPBOARD_PIECE) return rest.size;
    u32 n = TEXTBOX_CLIPBOARD_PIECE;
    while (n > 0 && (rest.data[n] & 0xC0) == 0x80) n--;
    if (n == 0) return TEXTBOX_CLIPBOARD_PIECE;
    u8 a = rest.data[n - 1], b = rest.data[n];
    if ((a == '\r' && b == '\n') || (a == '\n' && b == '\r')) n = n > 1 ? n - 1 : 2;
    return n;
}

static u32 paste_text(OruiTextEdit* edit, u32 capacity, OA_String* text, OA_String clip, OruiTextFilter filter)
{
    u32 result = 0;
    u8 buffer[TEXTBOX_CLIPBOARD_PIECE + 1];
    while (clip.size)
    {
        u32 n = clipboard_piece(clip);
        OA_String out = {0, buffer};
        filter(OA_String{n, clip.data}, sizeof(buffer), &out);
        u32 before = text->size;
        u32 inserted = orui_textedit_paste_internal(edit, capacity, text, out);
        if (inserted || text->size != before) result = OruiTextBox_Changed;
        clip.data += n;
        clip.size -= n;
    }
    return result;
}

static void copy_selection(OruiTextEdit* edit, OA_String text)
{
    u32 low = OA_MIN(edit->selectStart, edit->selectEnd);
    u32 high = OA_MAX(edit->selectStart, edit->selectEnd);
    if (high > low && gPlatform.setClipboard) gPlatform.setClipboard(OA_String{high - low, text.data + low});
}

// Cuts a caller's text that reaches the capacity on a character boundary.
static void cut_to_capacity(u32 capacity, OA_String* text)
{
    if (text->size < capacity) return;
    u32 n = capacity - 1;
    while (n > 0 && (text->data[n] & 0xC0) == 0x80) n--;
    text->size = n;
    text->data[n] = 0;
}

// [SECTION] Single-line form
// Left and Right, one direction at a time.
static void move_sideways(OruiTextEdit* edit, OA_String text, u32 modifiers, b32 forward)
{
    orui_textedit_clamp(edit, text);
    b32 ctrl = (modifiers & MOD_CTRL) != 0, shift = (modifiers & MOD_SHIFT) != 0;
    b32 selected = orui_textedit_has_selection(edit);
    u32 low = OA_MIN(edit->selectStart, edit->selectEnd);
    u32 high = OA_MIN(OA_MAX(edit->selectStart, edit->selectEnd), text.size);
    if (shift)
    {
        if (ctrl)
        {
            if (!selected) edit->selectStart = edit->selectEnd = edit->cursor;
        }
        else orui_textedit_begin_extend(edit);
    }
    if (!shift && selected)
    {
        edit->cursor = edit->selectStart = edit->selectEnd = forward ? high : low;
    }
    else
    {
        u32 at = edit->cursor;
        if (ctrl)
        {
            u32 word = forward ? utf8_next_word_index(text, at) : utf8_previous_word_index(text, at);
            // A character the end cuts off stops the word search; step over it.
            if (forward && word == at) word = at + orui_textedit_step_forward(text, at);
            at = OA_MIN(word, text.size);
        }
        else at = forward ? at + orui_textedit_step_forward(text, at) : orui_textedit_step_back(text, at);
        edit->cursor = at;
        if (shift) edit->selectEnd = at;
        else edit->selectStart = edit->selectEnd = at;
    }
    edit->hasPreferredX = 0;
}

struct SingleLinePlacement
{
    b32 click;
    b32 dragging;
};

static void single_line(OruiState* state, OruiTextEdit* edit, OA_String* text, OruiTextInputStyle* style,
                        PackedFont* font, OA_Rectangle2 item, OA_Rectangle2 frame, SingleLinePlacement place)
{
    f32 lh = line_height(font);
    edit->cursor = OA_MIN(edit->cursor, text->size);

    // The caret and up to four whole characters after it stay in view.
    u32 ahead = edit->cursor;
    for (u32 k = 0; k < 4 && ahead < text->size; k++) ahead += orui_textedit_step_forward(*text, ahead);
    u32 positions[2] = {edit->cursor, ahead};
    f32 xs[2];
    f32 textWidth = measure_positions(font, *text, 2, positions, xs);
    f32 frameWidth = frame.max.x - frame.min.x;
    f32 pad = style->textPadding.x;

    f32 offset;
    if (!place.click && !place.dragging) offset = OA_MIN(pad, frameWidth - pad - xs[1] - 1);
    else
    {
        offset = edit->scrollX;
        v2 mouse = state->mousePosition;
        if (mouse.x < item.min.x) offset += 0.25f * lh;
        else if (mouse.x > item.max.x) offset -= 0.25f * lh;
    }
    // A short text never scrolls out of view while dragging.
    f32 lowest = -OA_MAX(0.0f, lh + textWidth - frameWidth);
    offset = OA_MAX(offset, lowest);

    f32 left = frame.min.x + offset;
    if (place.click || place.dragging)
    {
        u32 at = orui_textedit_index_at_x(font, *text, left, textWidth, state->mousePosition.x);
        if (place.click)
        {
            edit->cursor = edit->selectStart = edit->selectEnd = at;
            edit->hasPreferredX = 0;
        }
        else
        {
            if (!orui_textedit_has_selection(edit)) edit->selectStart = edit->selectEnd = edit->cursor;
            edit->cursor = edit->selectEnd = at;
        }
    }
    edit->scrollX = OA_MIN(offset, pad);
}

static void single_line_draw(OruiState* state, OruiTextEdit* edit, OA_String text, OruiTextInputStyle* style,
                             PackedFont* font, OA_Rectangle2 frame)
{
    f32 lh = line_height(font);
    f32 left = frame.min.x + edit->scrollX;
    f32 top = frame.min.y + 0.5f * (frame.max.y - frame.min.y - lh) + style->textPadding.y;
    u32 low = OA_MIN(OA_MIN(edit->selectStart, edit->selectEnd), text.size);
    u32 high = OA_MIN(OA_MAX(edit->selectStart, edit->selectEnd), text.size);
    u32 positions[3] = {low, high, OA_MIN(edit->cursor, text.size)};
    f32 xs[3];
    measure_positions(font, text, 3, positions, xs);

    orui_push_clip(state, frame);
    if (high > low) orui_draw_rect(state, rect_xywh(left + xs[0], top, xs[1] - xs[0], lh), style->selectionColour, 0, 0);
    orui_draw_text(state, font, text, v2{left, top}, style->textColour, v2{1, 0}, v2{0, 1});
    if (state->msClock & 512)
        orui_draw_rect(state, rect_xywh(left + xs[2], top, orui_units(state, 0.07f), lh), style->textColour, 0, 0);
    orui_pop_clip(state);
}

// [SECTION] Multi-line form
struct MultiLineInput
{
    b32 click;
    b32 dragging;
    b32 doubleClick;
    b32 selectLine; // Shift alone with the double click
    b32 up;
    b32 down;
    b32 home;
    b32 end;
    b32 shift;
};

static b32 is_wrap_space(u8 b) { return b == ' ' || b == '\t' || b == '\v' || b == '\f'; }

// x of a position inside a line (the boundary at or before it).
static f32 line_x(PackedFont* font, OA_String line, u32 at)
{
    f32 x;
    measure_positions(font, line, 1, &at, &x);
    return x;
}

static void multi_line(OruiState* state, OruiTextEdit* edit, OA_String* text, u32 id, OruiTextInputStyle* style,
                       PackedFont* font, OA_Rectangle2 frame, MultiLineInput in)
{
    orui_push_id(state, id);
    OruiContainer* panel = orui_begin_panel(state, OA_STR("!multiline"), frame, style->flags | OruiOpt_NoBorder);
    if (!panel)
    {
        orui_pop_id(state);
        return;
    }
    if ((in.up || in.down) && state->scrollTarget == panel) state->scrollTarget = 0;

    OruiStyle* current = state->style;
    v2 spacing = current->spacing;
    current->spacing.y = style->lineSpacing;
    f32 lh = line_height(font);
    f32 maxWidth = (frame.max.x - frame.min.x) - 2 * current->padding.x;
    orui_layout_row(state, 1, gOruiSingleColumn, lh, 0);

    OA_String all = *text;
    u32 low = OA_MIN(OA_MIN(edit->selectStart, edit->selectEnd), all.size);
    u32 high = OA_MIN(OA_MAX(edit->selectStart, edit->selectEnd), all.size);
    v2 mouse = state->mousePosition;
    b32 placing = in.click || in.dragging;
    b32 placed = 0;
    b32 caretKnown = 0;
    v2 caret = {};
    v2 origin = {};
    // The caret's line, kept for a Down request that the next line carries out.
    b32 downPending = 0;
    f32 downX = 0;

    OA_String previous = {};
    f32 previousX = 0, previousWidth = 0;
    u32 pos = 0;
    u32 lineIndex = 0;
    f32 lastBottom = 0;
    for (;;)
    {
        OA_String rest = {all.size - pos, all.data + pos};
        f32 width = 0;
        OA_String line = orui_get_line(state, font, rest, maxWidth, &width);
        if (line.size > rest.size) line.size = rest.size;
        u32 lineStart = pos, lineEnd = pos + line.size;
        // What follows the line belongs to no line: wrap spaces, then one break.
        u32 next = lineEnd;
        while (next < all.size && is_wrap_space(all.data[next])) next++;
        b32 broke = 0;
        if (next < all.size && (all.data[next] == '\r' || all.data[next] == '\n'))
        {
            u8 first = all.data[next++];
            if (next < all.size && (all.data[next] == '\r' || all.data[next] == '\n') && all.data[next] != first) next++;
            broke = 1;
        }
        if (next == lineStart) next = lineStart + orui_textedit_step_forward(all, lineStart); // always move on
        b32 last = next >= all.size && !broke;

        OA_Rectangle2 r = orui_layout_next(state, 0, FLT_MAX);
        if (lineIndex == 0) origin = r.min;
        lastBottom = r.max.y;
        line = OA_String{lineEnd - lineStart, all.data + lineStart};
        width = line_x(font, line, line.size);

        // The line carries out the Down request of the line above.
        if (downPending)
        {
            orui_textedit_move_up(edit, font, all, line, r.min.x, width, downX, in.shift, 0);
            downPending = 0;
            low = OA_MIN(OA_MIN(edit->selectStart, edit->selectEnd), all.size);
            high = OA_MIN(OA_MAX(edit->selectStart, edit->selectEnd), all.size);
        }

        // Selection first, then the text.
        u32 a = OA_MAX(low, lineStart), b = OA_MIN(high, lineEnd);
        if (high > low && a < b)
        {
            f32 x0 = line_x(font, line, a - lineStart);
            f32 x1 = (a == lineStart && b == lineEnd) ? width : line_x(font, line, b - lineStart);
            orui_draw_rect(state, rect_xywh(r.min.x + x0, r.min.y, x1 - x0, lh), style->selectionColour, 0, 0);
        }
        orui_draw_text(state, font, line, r.min, style->textColour, v2{1, 0}, v2{0, 1});

        if (placing && !placed && mouse.y >= r.min.y && mouse.y < r.max.y)
        {
            u32 at = lineStart + orui_textedit_index_at_x(font, line, r.min.x, width, mouse.x);
            if (in.click)
            {
                edit->cursor = edit->selectStart = edit->selectEnd = at;
                edit->hasPreferredX = 0;
            }
            else
            {
                if (!orui_textedit_has_selection(edit)) edit->selectStart = edit->selectEnd = edit->cursor;
                edit->cursor = edit->selectEnd = at;
            }
            placed = 1;
        }

        // The caret's line: from its start up to the next line's start (the
        // end of the text for the last one).
        u32 cursor = edit->cursor;
        b32 onLine = cursor >= lineStart && (cursor < next || (last && cursor <= all.size));
        if (onLine && !caretKnown)
        {
            u32 inLine = OA_MIN(cursor, lineEnd) - lineStart;
            f32 x = r.min.x + line_x(font, line, inLine);
            if (cursor >= lineEnd && cursor > 0 && all.data[cursor - 1] == ' ') x += orui_units(state, 0.25f);
            caret = v2{x, r.min.y};
            caretKnown = 1;
            if (state->msClock & 512)
                orui_draw_rect(state, rect_xywh(x, r.min.y, orui_units(state, 0.07f), lh), style->textColour, 0, 0);

            if (in.doubleClick)
            {
                if (in.selectLine) orui_textedit_select_line(edit, all, line);
                else orui_textedit_select_word(edit, all);
                in.doubleClick = 0;
            }
            if (in.home)
            {
                orui_textedit_move_to_begin_line(edit, all, line, in.shift);
                in.home = 0;
            }
            if (in.end)
            {
                orui_textedit_clamp(edit, all);
                if (in.shift) orui_textedit_begin_extend(edit);
                else orui_textedit_collapse(edit);
                edit->cursor = lineEnd;
                if (in.shift) edit->selectEnd = lineEnd;
                else edit->selectStart = edit->selectEnd = lineEnd;
                edit->hasPreferredX = 0;
                in.end = 0;
            }
            if (in.up)
            {
                orui_textedit_move_up(edit, font, all, previous, previousX, previousWidth, x + 2, in.shift,
                                      lineIndex == 0);
                in.up = 0;
            }
            if (in.down)
            {
                in.down = 0;
                if (last)
                {
                    // No line below: to the end of the text, the x kept as for a vertical move.
                    orui_textedit_clamp(edit, all);
                    if (in.shift) orui_textedit_begin_extend(edit);
                    else orui_textedit_collapse(edit);
                    edit->cursor = all.size;
                    if (in.shift) edit->selectEnd = all.size;
                    else edit->selectStart = edit->selectEnd = all.size;
                    if (!edit->hasPreferredX) edit->preferredX = x + 2;
                    edit->hasPreferredX = 1;
                }
                else
                {
                    downPending = 1;
                    downX = x + 2;
                }
            }
        }

        previous = line;
        previousX = r.min.x;
        previousWidth = width;
        lineIndex++;
        if (last) break;
        pos = OA_MIN(next, all.size);
    }

    // A press below the last line puts the caret at the end of the text.
    if (placing && !placed && mouse.y >= lastBottom)
    {
        if (in.click)
        {
            edit->cursor = edit->selectStart = edit->selectEnd = all.size;
            edit->hasPreferredX = 0;
        }
        else
        {
            if (!orui_textedit_has_selection(edit)) edit->selectStart = edit->selectEnd = edit->cursor;
            edit->cursor = edit->selectEnd = all.size;
        }
    }

    if (!in.click && !in.dragging && state->clickId != id && caretKnown)
    {
        // Keep the caret within 70 % of the box.
        v2 size = {frame.max.x - frame.min.x, frame.max.y - frame.min.y};
        v2 relative = {caret.x - origin.x, caret.y + lh - origin.y};
        panel->scroll.x = OA_MAX(0.0f, relative.x - 0.7f * size.x);
        panel->scroll.y = OA_MAX(0.0f, relative.y - 0.7f * size.y);
    }
    else if (in.dragging)
    {
        panel->scroll.x = OA_MAX(0.0f, panel->scroll.x + state->mouseDelta.x);
        panel->scroll.y = OA_MAX(0.0f, panel->scroll.y + state->mouseDelta.y);
    }

    current->spacing = spacing;
    orui_end_panel(state);
    orui_pop_id(state);
}

// [SECTION] Keys in order
// One step of the keys: the keys it activates (went down, or repeated), the
// text it typed and the modifiers held at it. A queued frame gives one step
// per key event; a frame given without a queue gives one step for all.
enum TextBoxKey : u32
{
    TextBoxKey_Left = 1u << 0,
    TextBoxKey_Right = 1u << 1,
    TextBoxKey_Up = 1u << 2,
    TextBoxKey_Down = 1u << 3,
    TextBoxKey_Home = 1u << 4,
    TextBoxKey_End = 1u << 5,
    TextBoxKey_Delete = 1u << 6,
    TextBoxKey_Backspace = 1u << 7,
    TextBoxKey_Enter = 1u << 8,
    TextBoxKey_KeypadEnter = 1u << 9,
    TextBoxKey_Insert = 1u << 10,
    TextBoxKey_A = 1u << 11,
    TextBoxKey_C = 1u << 12,
    TextBoxKey_X = 1u << 13,
    TextBoxKey_V = 1u << 14,
};

struct TextBoxKeys
{
    u32 modifiers;
    u32 pressed;   // TextBoxKey bits that went down
    u32 activated; // pressed, or repeated while held
    OA_String typed;
};

#define TEXTBOX_MAX_STEPS (APP_INPUT_EVENT_CAPACITY + 1u)

static const u32 gTextBoxKeyCodes[15] = {AppKey_Left,   AppKey_Right,     AppKey_Up,    AppKey_Down,
                                         AppKey_Home,   AppKey_End,       AppKey_Delete, AppKey_Backspace,
                                         AppKey_Enter,  AppKey_KeypadEnter, AppKey_Insert, 'a',
                                         'c',           'x',              'v'};

static u32 textbox_key_bit(u32 code)
{
    for (u32 i = 0; i < 15; i++)
        if (gTextBoxKeyCodes[i] == code) return 1u << i;
    return 0;
}

static u32 textbox_key_steps(AppInput* input, TextBoxKeys* steps, u32 capacity)
{
    u32 count = 0;
    if (input->eventCount == 0)
    {
        TextBoxKeys all = {input->modifiers, 0, 0, input->text};
        for (u32 i = 0; i < 15; i++)
        {
            if (key_pressed(input, gTextBoxKeyCodes[i])) all.pressed |= 1u << i;
            if (key_activated(input, gTextBoxKeyCodes[i])) all.activated |= 1u << i;
        }
        steps[count++] = all;
        return count;
    }
    for (u32 i = 0; i < input->eventCount && i < APP_INPUT_EVENT_CAPACITY && count < capacity; i++)
    {
        const AppInputEvent* event = &input->events[i];
        if (event->kind != AppInputEvent_KeyPress && event->kind != AppInputEvent_KeyRepeat) continue;
        TextBoxKeys step = {event->modifiers, 0, 0, {}};
        u32 bit = textbox_key_bit(event->code);
        step.activated = bit;
        if (event->kind == AppInputEvent_KeyPress) step.pressed = bit;
        u32 start = OA_MIN((u32)event->textStart, input->text.size);
        u32 size = OA_MIN((u32)event->textSize, input->text.size - start);
        step.typed = OA_String{size, input->text.data + start};
        if (step.activated || step.typed.size) steps[count++] = step;
    }
    return count;
}

// One step's edits; 1 when the box gave up the focus (nothing more is taken).
static b32 textbox_key_step(OruiState* state, OruiTextEdit* edit, OA_String* text, u32 capacity,
                            OruiTextFilter filter, b32 multi, const TextBoxKeys* step, b32 pasted,
                            MultiLineInput* lines, u32* result)
{
    AppInput* input = state->input;
    u32 modifiers = step->modifiers;
    b32 ctrl = (modifiers & MOD_CTRL) != 0, shift = (modifiers & MOD_SHIFT) != 0, alt = (modifiers & MOD_ALT) != 0;
    b32 left = (step->activated & TextBoxKey_Left) != 0, right = (step->activated & TextBoxKey_Right) != 0;
    if (!multi)
    {
        left = left || (step->activated & TextBoxKey_Up);
        right = right || (step->activated & TextBoxKey_Down);
    }

    if (ctrl)
    {
        if ((step->pressed & TextBoxKey_V) && input->clipboardState != ClipboardState_Requested)
        {
            if (gPlatform.requestClipboard) gPlatform.requestClipboard();
            if (!pasted && input->clipboardState == ClipboardState_Received)
                *result |= paste_text(edit, capacity, text, input->clipboard, filter);
        }
        if (step->pressed & TextBoxKey_C) copy_selection(edit, *text);
        if ((step->pressed & TextBoxKey_X) && orui_textedit_has_selection(edit))
        {
            copy_selection(edit, *text);
            if (orui_textedit_delete_selection(edit, text)) *result |= OruiTextBox_Changed;
        }
        if (step->pressed & TextBoxKey_A)
        {
            edit->selectStart = 0;
            edit->selectEnd = text->size;
        }
    }
    else
    {
        u8 typedBuffer[TEXTBOX_TYPED_SIZE];
        OA_String typed = {0, typedBuffer};
        u32 accepted = 0;
        if (step->typed.size) accepted = filter(step->typed, sizeof(typedBuffer), &typed);
        if (typed.size)
        {
            if (edit->insertMode && !orui_textedit_has_selection(edit))
            {
                if (edit->cursor < text->size) orui_textedit_delete_chars(text, edit->cursor, 1);
            }
            else orui_textedit_delete_selection(edit, text);
            u32 n = orui_textedit_insert_chars(capacity, text, edit->cursor, typed);
            if (n)
            {
                edit->cursor += n;
                edit->hasPreferredX = 0;
            }
        }
        if (accepted) *result |= OruiTextBox_Changed;
    }
    if (modifiers == 0 && (step->pressed & TextBoxKey_Insert)) edit->insertMode = !edit->insertMode;

    if (!alt)
    {
        if (left) move_sideways(edit, *text, modifiers, 0);
        if (right) move_sideways(edit, *text, modifiers, 1);

        b32 del = (step->activated & TextBoxKey_Delete) != 0, back = (step->activated & TextBoxKey_Backspace) != 0;
        if (del || back)
        {
            u32 before = text->size;
            orui_textedit_clamp(edit, *text);
            if (orui_textedit_has_selection(edit)) orui_textedit_delete_selection(edit, text);
            else if (del) orui_textedit_delete_chars(text, edit->cursor, 1);
            else if (edit->cursor > 0)
            {
                // Exactly the bytes back to the start of the character before.
                u32 start = orui_textedit_step_back(*text, edit->cursor);
                orui_textedit_delete_bytes(text, start, edit->cursor - start);
                edit->cursor = edit->selectStart = edit->selectEnd = start;
            }
            edit->hasPreferredX = 0;
            if (text->size != before) *result |= OruiTextBox_Changed;
        }
    }

    b32 home = !alt && (step->pressed & TextBoxKey_Home), end = !alt && (step->pressed & TextBoxKey_End);
    if ((home || end) && (ctrl || !multi))
    {
        u32 target = home ? 0 : text->size;
        if (shift)
        {
            if (!orui_textedit_has_selection(edit)) edit->selectStart = edit->cursor;
            edit->selectEnd = target;
        }
        else edit->selectStart = edit->selectEnd = 0;
        edit->cursor = target;
        edit->hasPreferredX = 0;
    }
    else if (home || end)
    {
        // Carried out on the cursor's line while the lines are laid out.
        lines->home = lines->home || home;
        lines->end = lines->end || end;
        lines->shift = shift;
    }

    if (!multi)
    {
        if (step->pressed & (TextBoxKey_Enter | TextBoxKey_KeypadEnter))
        {
            state->focusId = 0;
            state->focusTouched = 1;
            state->pressedId = 0;
            *result |= OruiTextBox_Submitted;
            return 1;
        }
    }
    else if ((modifiers & ~MOD_SHIFT) == 0)
    {
        b32 down = (step->activated & TextBoxKey_Down) != 0, up = (step->activated & TextBoxKey_Up) != 0;
        if (down || up) lines->shift = shift;
        lines->down = lines->down || down;
        lines->up = lines->up || up;
    }
    return 0;
}

// [SECTION] The box
u32 orui_textbox_(OruiState* state, u32 capacity, OA_String* text, u32 id, OA_Rectangle2 rect, int,
                  OruiTextInputStyle* style, OruiTextFilter filter, OruiTextDisplay)
{
    if (!style) style = &state->textInputStyle;
    b32 multi = (style->flags & OruiTextInput_MultiLine) != 0;
    if (!filter) filter = multi ? orui_multi_line_text_filter : orui_single_line_text_filter;
    if (capacity == 0) return 0;
    cut_to_capacity(capacity, text);

    u32 lastClickId = state->clickId;
    u32 interaction = orui_update_control(state, id, rect, style->flags | OruiOpt_KeepFocus);
    OruiTextEdit* edit = &state->textEdit;
    AppInput* input = state->input;
    PackedFont* font = style->font ? style->font : state->font;
    OA_Rectangle2 frame = {{rect.min.x + style->insetMin.x, rect.min.y + style->insetMin.y},
                           {rect.max.x - style->insetMax.x, rect.max.y - style->insetMax.y}};
    u32 result = 0;

    b32 focused = state->focusId == id && id != 0;
    if (!focused)
    {
        if (edit->id == id) edit->id = 0;
        orui_draw_control_frame(state, id, frame, style->background[0], style->background[1], style->background[2],
                                style->borderWidth, style->borderColour, style->flags, style->frameFlags,
                                style->cornerRadius);
        if (multi)
        {
            // The lines alone: a state of its own with the caret on no line.
            MultiLineInput none = {};
            OruiTextEdit shown = {};
            shown.cursor = U32_MAX;
            multi_line(state, &shown, text, id, style, font, frame, none);
        }
        else
            orui_draw_control_text(state, font, *text, frame, style->textColour, style->textPadding, style->flags);
        return 0;
    }

    b32 firstFrame = edit->id != id;
    edit->id = id;
    orui_textedit_clamp(edit, *text);

    ButtonState button = input->mouseButtons[MouseButton_Left];
    b32 stillSinceClick = lastClickId == id && state->mouseDelta.x == 0 && state->mouseDelta.y == 0;
    b32 pressed = (interaction & OruiResult_Activated) != 0;
    b32 doubleClick = pressed && stillSinceClick && !firstFrame;
    b32 click = (pressed && !doubleClick) || firstFrame;
    b32 dragging = !pressed && button.isDown && !stillSinceClick && !firstFrame;

    // The clipboard's answer arrives once per frame; the keys and typed text
    // follow in the order they came, each with the modifiers held at it.
    b32 pasted = input->clipboardState == ClipboardState_Received;
    if (pasted) result |= paste_text(edit, capacity, text, input->clipboard, filter);
    MultiLineInput lines = {};
    TextBoxKeys steps[TEXTBOX_MAX_STEPS];
    u32 stepCount = textbox_key_steps(input, steps, TEXTBOX_MAX_STEPS);
    lines.shift = (input->modifiers & MOD_SHIFT) != 0;
    for (u32 k = 0; k < stepCount; k++)
    {
        if (textbox_key_step(state, edit, text, capacity, filter, multi, &steps[k], pasted, &lines, &result)) break;
    }
    if (multi && (input->modifiers & ~MOD_SHIFT) == 0)
    {
        // The wheel moves the caret a line while no container is scrolled.
        b32 wheelFree = !state->scrollContainer && !button.isDown;
        lines.down = lines.down || (wheelFree && input->wheel < 0);
        lines.up = lines.up || (wheelFree && input->wheel > 0);
    }

    orui_draw_control_frame(state, id, frame, style->background[0], style->background[1], style->background[2],
                            style->borderWidth, style->borderColour, style->flags, style->frameFlags,
                            style->cornerRadius);
    u32 modifiers = pressed ? orui_press_modifiers(input, MouseButton_Left) : input->modifiers;
    b32 shiftAlone = (modifiers & ~MOD_SHIFT) == 0 && (modifiers & MOD_SHIFT) != 0;
    if (!multi)
    {
        SingleLinePlacement place = {click, dragging};
        single_line(state, edit, text, style, font, rect, frame, place);
        if (doubleClick)
        {
            if (shiftAlone)
            {
                edit->selectStart = 0;
                edit->selectEnd = text->size;
            }
            else orui_textedit_select_word(edit, *text);
        }
        single_line_draw(state, edit, *text, style, font, frame);
    }
    else
    {
        lines.click = click;
        lines.dragging = dragging;
        lines.doubleClick = doubleClick;
        lines.selectLine = shiftAlone;
        multi_line(state, edit, text, id, style, font, frame, lines);
    }
    return result;
}
