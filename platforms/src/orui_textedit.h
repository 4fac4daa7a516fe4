// orui_textedit.h: the text editing engine behind the text box: the caret
// and selection of the one focused box, word and line selection, vertical
// moves that keep their x, insertion into and deletion from a fixed-capacity
// buffer, and the two input filters.
//
// Contract: nothing here allocates or draws. All positions are byte indices
// into UTF-8 text. A text's buffer holds `capacity` bytes; the engine keeps
// at most capacity - 1 bytes of text and a NUL after them. Every operation
// keeps the editing state's indices within the text, whatever bytes the text
// holds (malformed or cut UTF-8 included). An insertion or deletion index
// beyond the text, or a line that is not a slice of the text, is asserted and
// changes nothing. Main thread only.
//
// [SECTION] Editing state
// [SECTION] Characters and words
// [SECTION] Caret and selection
// [SECTION] Buffer edits
// [SECTION] Input filters
#pragma once

#include "orvik_types.h"

struct PackedFont;

// [SECTION] Editing state
// Owned by the focused text box (id), released by setting id to 0.
struct OruiTextEdit
{
    u32 id;          // owning box, 0 none
    u32 cursor;      // caret
    u32 selectStart; // anchor
    u32 selectEnd;   // moving end; equal to selectStart when nothing is selected
    u8 insertMode;   // 1: typing overwrites
    u8 hasPreferredX;
    f32 preferredX; // x kept by a run of vertical moves
    f32 scrollX;    // text offset of a focused single-line box
};

// [SECTION] Characters and words
// Bytes of the character at `at` by its lead byte; 0 at or past the end and
// for a character the end cuts off.
u32 orui_textedit_char_length(OA_String text, u32 at);
// As above, but a cut-off character counts as its one lead byte, so that a
// step forward always moves while bytes are left.
u32 orui_textedit_step_forward(OA_String text, u32 at);
// The start of the character before `at` (back over continuation bytes,
// stopping at 0); 0 for at 0. `at` past the end counts from the end.
u32 orui_textedit_step_back(OA_String text, u32 at);
b32 orui_textedit_is_space(u32 codepoint);

u32 utf8_previous_word_index(OA_String text, u32 at);
u32 utf8_next_word_index(OA_String text, u32 at);

// [SECTION] Caret and selection
// The steps the box and the operations below share.
void orui_textedit_clamp(OruiTextEdit* edit, OA_String text);
void orui_textedit_begin_extend(OruiTextEdit* edit);
void orui_textedit_collapse(OruiTextEdit* edit);
// Removes exactly the selected bytes; 1 when the text changed.
b32 orui_textedit_delete_selection(OruiTextEdit* edit, OA_String* text);
inline b32 orui_textedit_has_selection(const OruiTextEdit* edit) { return edit->selectStart != edit->selectEnd; }

// `line` is a slice of `text`.
void orui_textedit_move_to_begin_line(OruiTextEdit* edit, OA_String text, OA_String line, int extend);
void orui_textedit_select_word(OruiTextEdit* edit, OA_String text);
void orui_textedit_select_line(OruiTextEdit* edit, OA_String text, OA_String line);
// Up and Down alike: `line` is the line above or below the caret's, drawn
// from lineX with lineWidth; x is the caret's. noLine: there is none.
void orui_textedit_move_up(OruiTextEdit* edit, PackedFont* font, OA_String text, OA_String line, f32 lineX,
                           f32 lineWidth, f32 x, int extend, int noLine);
// Index in `line` of the character boundary at or left of x (the line drawn
// from lineX, lineWidth wide); measures the line once, left to right.
u32 orui_textedit_index_at_x(PackedFont* font, OA_String line, f32 lineX, f32 lineWidth, f32 x);

// [SECTION] Buffer edits
// Replaces the selection with the insertion; the bytes inserted.
u32 orui_textedit_paste_internal(OruiTextEdit* edit, u32 capacity, OA_String* text, OA_String insertion);
// The bytes inserted: as many whole characters of the insertion as the
// buffer has room for (0 when full).
u32 orui_textedit_insert_chars(u32 capacity, OA_String* text, u32 at, OA_String insertion);
// Removes up to `count` characters from `at`; a character the end cuts off
// goes as one byte.
void orui_textedit_delete_chars(OA_String* text, u32 at, u32 count);
// Removes exactly `count` bytes from `at` (limited to the text).
void orui_textedit_delete_bytes(OA_String* text, u32 at, u32 count);

// [SECTION] Input filters
// Write the accepted part of input into output (size 0 on entry, its buffer
// `capacity` bytes): at most capacity - 1 bytes and a NUL, nothing at all for
// capacity 0. 4 when a character or line break was accepted (even one that
// did not fit), else 0.
typedef u32 (*OruiTextFilter)(OA_String input, u32 capacity, OA_String* output);
#define ORUI_TEXT_FILTER_ACCEPTED 4u
// Printable ASCII, U+00A0 to U+05FF and the font's icons (U+E000 to U+F8FF).
u32 orui_single_line_text_filter(OA_String input, u32 capacity, OA_String* output);
// The same, and each CR, LF, CR LF or LF CR as one LF.
u32 orui_multi_line_text_filter(OA_String input, u32 capacity, OA_String* output);
