// orui_textedit.cpp: the text editing engine (see orui_textedit.h).
//
// [SECTION] Characters and words
// [SECTION] Caret and selection
// [SECTION] Vertical moves
// [SECTION] Buffer edits
// [SECTION] Input filters
#include "orui_textedit.h"

#include <string.h>

#include "orvik_log.h"
#include "orvik_strings.h"

// The font's measure, from the toolkit's text unit.
f32 get_text_width(PackedFont* font, OA_String text, u32* previousCodepoint);

// [SECTION] Characters and words
static u32 lead_length(u8 b)
{
    // The masks test the lead byte's high bits, so 0xE2 & 0xF0 gives 0xE0 and a length of 3. A
    // stray continuation byte falls through to 1, which keeps the scans moving over malformed
    // text.
    if ((b & 0xF8) == 0xF0) return 4;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xE0) == 0xC0) return 2;
    return 1;
}

static b32 is_continuation(u8 b) { return (b & 0xC0) == 0x80; }

// Returns 0 both at the end of the text and when the sequence is cut off by it, so a caller can
// treat 0 as "no whole character here".
u32 orui_textedit_char_length(OA_String text, u32 at)
{
    if (at >= text.size) return 0;
    u32 n = lead_length(text.data[at]);
    return n <= text.size - at ? n : 0;
}

// Differs from orui_textedit_char_length on a cut-off sequence: with a 3-byte lead and only 2
// bytes left this returns 1, not 0. Loops that add the result therefore always advance until they
// reach the end.
u32 orui_textedit_step_forward(OA_String text, u32 at)
{
    if (at >= text.size) return 0;
    u32 n = lead_length(text.data[at]);
    return n <= text.size - at ? n : 1;
}

// Returns the new index, whereas the forward step returns a byte count. The i > 0 test ends the
// scan at the buffer's start even if it holds nothing but continuation bytes.
u32 orui_textedit_step_back(OA_String text, u32 at)
{
    if (at > text.size) at = text.size;
    if (at == 0) return 0;
    u32 i = at - 1;
    while (i > 0 && is_continuation(text.data[i])) i--;
    return i;
}

b32 orui_textedit_is_space(u32 codepoint) { return (codepoint >= 0x09 && codepoint <= 0x0D) || codepoint == 0x20; }

// Only single bytes decode to white space, so the lead byte decides.
static b32 space_at(OA_String text, u32 at) { return at < text.size && orui_textedit_is_space(text.data[at]); }

static b32 space_before(OA_String text, u32 at)
{
    // Without the at > 0 test, index 0 would step back to itself and test the first character
    // instead of one before it.
    return at > 0 && space_at(text, orui_textedit_step_back(text, at));
}

static b32 word_starts_at(OA_String text, u32 at)
{
    // Index 0 never qualifies, having nothing before it, so the backward search returns 0
    // separately.
    return space_before(text, at) && !space_at(text, at);
}

// Moves at least one character before testing, so a caret already at a word's start goes to the
// word before. In "one two", 7 gives 4, and 4 gives 0.
u32 utf8_previous_word_index(OA_String text, u32 at)
{
    if (at == 0) return 0;
    if (text.size == 0) return at;
    u32 i = orui_textedit_step_back(text, at);
    while (i > 0)
    {
        if (word_starts_at(text, i)) return i;
        i = orui_textedit_step_back(text, i);
    }
    return 0;
}

// Skips the rest of the current word and the white space after it: in "one  two" with two spaces,
// 0 gives 5. From the last word it returns the text's size.
u32 utf8_next_word_index(OA_String text, u32 at)
{
    u32 n = orui_textedit_char_length(text, at);
    if (n == 0) return at;
    u32 i = at + n;
    while (i < text.size)
    {
        u32 step = orui_textedit_char_length(text, i);
        if (step == 0) return i;
        if (word_starts_at(text, i)) return i;
        i += step;
    }
    return text.size;
}

// [SECTION] Caret and selection
void orui_textedit_clamp(OruiTextEdit* edit, OA_String text)
{
    if (orui_textedit_has_selection(edit))
    {
        edit->selectStart = OA_MIN(edit->selectStart, text.size);
        edit->selectEnd = OA_MIN(edit->selectEnd, text.size);
        // Both ends can land on the same index when the text got shorter: a selection 5..8 over 3
        // bytes becomes 3..3, and the caret goes there.
        if (edit->selectStart == edit->selectEnd) edit->cursor = edit->selectStart;
    }
    edit->cursor = OA_MIN(edit->cursor, text.size);
}

// selectStart is the fixed anchor and selectEnd the moving end, so callers set cursor and
// selectEnd together afterwards. The selection may run backwards, with selectStart above
// selectEnd.
void orui_textedit_begin_extend(OruiTextEdit* edit)
{
    if (!orui_textedit_has_selection(edit)) edit->selectStart = edit->selectEnd = edit->cursor;
    else edit->cursor = edit->selectEnd;
}

// The caret goes to the lower end whichever way the selection ran: 9..4 and 4..9 both leave it at
// 4.
void orui_textedit_collapse(OruiTextEdit* edit)
{
    if (!orui_textedit_has_selection(edit)) return;
    u32 low = OA_MIN(edit->selectStart, edit->selectEnd);
    edit->cursor = edit->selectStart = edit->selectEnd = low;
    edit->hasPreferredX = 0;
}

b32 orui_textedit_delete_selection(OruiTextEdit* edit, OA_String* text)
{
    // Clamping comes first because the indices may date from a longer text. It also leaves the
    // cursor in range when there is no selection, which orui_textedit_paste_internal relies on.
    orui_textedit_clamp(edit, *text);
    if (!orui_textedit_has_selection(edit)) return 0;
    u32 low = OA_MIN(edit->selectStart, edit->selectEnd);
    u32 high = OA_MAX(edit->selectStart, edit->selectEnd);
    orui_textedit_delete_bytes(text, low, high - low);
    edit->cursor = edit->selectStart = edit->selectEnd = low;
    edit->hasPreferredX = 0;
    return 1;
}

// The line's start in the text, or U32_MAX (asserted) when it is no slice of it.
static u32 line_start(OA_String text, OA_String line)
{
    umm begin = (umm)text.data, end = begin + text.size;
    umm lineBegin = (umm)line.data, lineEnd = lineBegin + line.size;
    // The addresses are compared as integers because the two pointers may belong to different
    // buffers. The last test rejects a size that wraps, and an empty line at the very end of the
    // text still passes.
    b32 inside = lineBegin >= begin && lineEnd <= end && lineBegin <= lineEnd;
    OA_ASSERT(inside, ==, 1u);
    return inside ? (u32)(lineBegin - begin) : U32_MAX;
}

void orui_textedit_move_to_begin_line(OruiTextEdit* edit, OA_String text, OA_String line, int extend)
{
    u32 start = line_start(text, line);
    if (start == U32_MAX) return;
    orui_textedit_clamp(edit, text);
    if (extend)
    {
        orui_textedit_begin_extend(edit);
        edit->cursor = edit->selectEnd = start;
    }
    else
    {
        // Must precede the cursor assignment, since collapsing moves the cursor to the selection's
        // lower end.
        orui_textedit_collapse(edit);
        edit->cursor = start;
    }
    edit->hasPreferredX = 0;
}

void orui_textedit_select_word(OruiTextEdit* edit, OA_String text)
{
    orui_textedit_clamp(edit, text);
    b32 selected = orui_textedit_has_selection(edit);
    u32 at = edit->cursor;
    b32 spaceHere = space_at(text, at);
    b32 spaceBefore = space_before(text, at);
    // On white space the selection runs backwards to the previous word's start: in "one two" with
    // the caret at 3 it becomes 3..0. An existing anchor is kept.
    if (spaceHere)
    {
        if (!selected) edit->selectStart = edit->selectEnd = at;
        edit->cursor = edit->selectEnd = utf8_previous_word_index(text, at);
        orui_textedit_clamp(edit, text);
        return;
    }
    // At a word's start the anchor stays and only the end moves on, so an existing selection grows
    // by a word. Elsewhere the anchor becomes the word's start, or the old selection's lower end.
    if (spaceBefore)
    {
        if (!selected) edit->selectStart = edit->selectEnd = at;
    }
    else if (!selected)
    {
        edit->cursor = OA_MIN(utf8_previous_word_index(text, at), text.size);
        edit->selectStart = edit->selectEnd = edit->cursor;
    }
    else orui_textedit_collapse(edit);

    edit->cursor = edit->selectEnd = utf8_next_word_index(text, edit->cursor);
    orui_textedit_clamp(edit, text);
    // Give back one white-space character, however many precede the next word.
    if (space_before(text, edit->cursor))
    {
        orui_textedit_begin_extend(edit);
        edit->cursor = edit->selectEnd = orui_textedit_step_back(text, edit->cursor);
    }
}

static b32 is_line_break(OA_String text, u32 at)
{
    return at < text.size && (text.data[at] == '\r' || text.data[at] == '\n');
}

void orui_textedit_select_line(OruiTextEdit* edit, OA_String text, OA_String line)
{
    u32 start = line_start(text, line);
    if (start == U32_MAX) return;
    u32 end = start + line.size;
    orui_textedit_clamp(edit, text);
    u32 at = edit->cursor;
    // A caret on a break is at the line's end, so the selection extends back to the start; one
    // just after a break extends to the end. Anywhere else the old selection is dropped and the
    // whole line is taken.
    if (is_line_break(text, at))
    {
        orui_textedit_begin_extend(edit);
        edit->cursor = edit->selectEnd = start;
    }
    else if (at > 0 && is_line_break(text, at - 1))
    {
        orui_textedit_begin_extend(edit);
        edit->cursor = edit->selectEnd = end;
    }
    else
    {
        orui_textedit_move_to_begin_line(edit, text, line, 0);
        orui_textedit_begin_extend(edit);
        edit->cursor = edit->selectEnd = end;
    }
    edit->hasPreferredX = 0;
}

// [SECTION] Vertical moves
u32 orui_textedit_index_at_x(PackedFont* font, OA_String line, f32 lineX, f32 lineWidth, f32 x)
{
    // The result is a byte offset within the line, not the text, so the caller adds the line's
    // start.
    if (x <= lineX) return 0;
    if (x >= lineX + lineWidth) return line.size;
    // One pass: each character's width is added to the prefix measured so
    // far, the kerning carried across.
    f32 right = lineX;
    u32 previous = 0;
    u32 at = 0;
    while (at < line.size)
    {
        u32 n = orui_textedit_step_forward(line, at);
        right += get_text_width(font, OA_String{n, line.data + at}, &previous);
        // Gives the index before the character that covers x, without rounding to the nearer edge.
        // With lineX 10, widths of 8 and x 20, the right edges are 18 and 26, so the second
        // character's index is returned.
        if (right >= x) return at;
        at += n;
    }
    return line.size;
}

// Nothing here depends on direction: the caret goes to whichever line the caller passes. With
// noLine set the line is not read and the caret stays, apart from clamping and the selection
// handling.
void orui_textedit_move_up(OruiTextEdit* edit, PackedFont* font, OA_String text, OA_String line, f32 lineX,
                           f32 lineWidth, f32 x, int extend, int noLine)
{
    u32 start = 0;
    if (!noLine)
    {
        start = line_start(text, line);
        if (start == U32_MAX) return;
    }
    orui_textedit_clamp(edit, text);
    if (extend) orui_textedit_begin_extend(edit);
    else orui_textedit_collapse(edit);
    edit->cursor = OA_MIN(edit->cursor, text.size);

    // Read after the collapse, which clears hasPreferredX when it drops a selection. The
    // remembered x survives short lines: aiming at 120 on a line ending at 40 puts the caret at
    // its end, yet the next move still aims at 120.
    f32 aim = edit->hasPreferredX ? edit->preferredX : x;
    if (!noLine) edit->cursor = start + orui_textedit_index_at_x(font, line, lineX, lineWidth, aim);

    orui_textedit_clamp(edit, text);
    edit->hasPreferredX = 1;
    edit->preferredX = aim;
    if (extend) edit->selectEnd = edit->cursor;
}

// [SECTION] Buffer edits
u32 orui_textedit_insert_chars(u32 capacity, OA_String* text, u32 at, OA_String insertion)
{
    OA_ASSERT(at, <=, text->size);
    if (at > text->size) return 0;
    // No wrap: a text at or over the capacity has no room at all.
    u32 room = text->size + 1 >= capacity ? 0 : capacity - 1 - text->size;
    u32 limit = OA_MIN(room, insertion.size);
    u32 count = 0;
    while (count < limit)
    {
        u32 n = lead_length(insertion.data[count]);
        // Only whole characters go in. With capacity 8 and 5 bytes used the room is 2, so "aé" (3
        // bytes) inserts just the "a" and returns 1.
        if (n > limit - count) break;
        count += n;
    }
    if (count == 0) return 0;
    // The tail overlaps its new place, hence memmove. The insertion itself must lie outside this
    // buffer, as memcpy needs separate ranges.
    memmove(text->data + at + count, text->data + at, text->size - at);
    memcpy(text->data + at, insertion.data, count);
    text->size += count;
    text->data[text->size] = 0;
    return count;
}

void orui_textedit_delete_bytes(OA_String* text, u32 at, u32 count)
{
    OA_ASSERT(at, <=, text->size);
    if (at > text->size) return;
    // An oversized count deletes to the end of the text. The caret is not touched here, so callers
    // must adjust it themselves.
    count = OA_MIN(count, text->size - at);
    if (count == 0) return;
    memmove(text->data + at, text->data + at + count, text->size - at - count);
    text->size -= count;
    text->data[text->size] = 0;
}

void orui_textedit_delete_chars(OA_String* text, u32 at, u32 count)
{
    OA_ASSERT(at, <=, text->size);
    if (at > text->size) return;
    u32 end = at;
    for (u32 k = 0; k < count && end < text->size; k++) end += orui_textedit_step_forward(*text, end);
    orui_textedit_delete_bytes(text, at, end - at);
}

u32 orui_textedit_paste_internal(OruiTextEdit* edit, u32 capacity, OA_String* text, OA_String insertion)
{
    // Deleting first frees room for the insertion. The selection is gone even if nothing then
    // fits, so a return of 0 does not mean the text is unchanged.
    orui_textedit_delete_selection(edit, text);
    u32 count = orui_textedit_insert_chars(capacity, text, edit->cursor, insertion);
    if (count)
    {
        edit->cursor += count;
        edit->hasPreferredX = 0;
    }
    return count;
}

// [SECTION] Input filters
static b32 is_accepted(u32 cp)
{
    // Tabs and line breaks fall outside these ranges. The highest accepted value, 0xF8FF, is why
    // encode_utf8 stops at three bytes.
    return (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0x5FF) || (cp >= 0xE000 && cp <= 0xF8FF);
}

static u32 encode_utf8(u32 cp, u8* out)
{
    if (cp < 0x80)
    {
        out[0] = (u8)cp;
        return 1;
    }
    if (cp < 0x800)
    {
        // For example 0xE9 becomes 0xC3 0xA9.
        out[0] = (u8)(0xC0 | (cp >> 6));
        out[1] = (u8)(0x80 | (cp & 0x3F));
        return 2;
    }
    out[0] = (u8)(0xE0 | (cp >> 12));
    out[1] = (u8)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (u8)(0x80 | (cp & 0x3F));
    return 3;
}

static u32 filter_text(OA_String input, u32 capacity, OA_String* output, b32 multiLine)
{
    output->size = 0;
    // With no capacity there is no room even for the NUL, so the output's data is left unwritten.
    if (capacity == 0) return 0;
    u32 limit = capacity - 1;
    u32 result = 0;
    while (input.size && output->size < limit)
    {
        u8 b = input.data[0];
        if (multiLine && (b == '\r' || b == '\n'))
        {
            // A pair of different break bytes counts as one break, in either order, while two
            // equal ones count as two: "\r\n\n" becomes "\n\n".
            u8 other = b == '\r' ? '\n' : '\r';
            u32 n = input.size > 1 && input.data[1] == other ? 2 : 1;
            input.data += n;
            input.size -= n;
            output->data[output->size++] = '\n';
            result = ORUI_TEXT_FILTER_ACCEPTED;
            continue;
        }
        u32 cp = utf8_decode(&input);
        if (cp == UTF8_INVALID)
        {
            // Skipping one byte lets decoding resume at the next one, so a bad byte does not
            // discard the rest of the input.
            input.data++;
            input.size--;
            continue;
        }
        if (!is_accepted(cp)) continue;
        result = ORUI_TEXT_FILTER_ACCEPTED;
        u8 bytes[3];
        u32 n = encode_utf8(cp, bytes);
        // Skips rather than stops, since a later, shorter character may still fit. The result is
        // already set, so it reports that acceptable input was seen, not that output was written.
        if (n > limit - output->size) continue;
        memcpy(output->data + output->size, bytes, n);
        output->size += n;
    }
    output->data[output->size] = 0;
    return result;
}

u32 orui_single_line_text_filter(OA_String input, u32 capacity, OA_String* output)
{
    // Line breaks get no special handling in this mode and are dropped: "a\nb" becomes "ab".
    return filter_text(input, capacity, output, 0);
}

u32 orui_multi_line_text_filter(OA_String input, u32 capacity, OA_String* output)
{
    return filter_text(input, capacity, output, 1);
}
