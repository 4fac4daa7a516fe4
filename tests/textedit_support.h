// textedit_support.h: a stand-in for the font measure the editing engine
// calls (fixed advances, so positions are easy to state), and a runner that
// applies an edit script to a text and checks the engine's promises after
// every step. The fuzz target and the engine's tests share both; include it
// in one source file of a binary (it defines the measure).
#pragma once

#include <stdlib.h>
#include <string.h>

#include "orui_textedit.h"
#include "orvik_strings.h"

// 'i' is 4 wide, 'W' 16, other ASCII 10, every other character 12 (a cut
// byte too); the pair "AV" kerns by -2.
f32 get_text_width(PackedFont*, OA_String text, u32* previousCodepoint)
{
    f32 x = 0, widest = 0;
    u32 previous = previousCodepoint ? *previousCodepoint : 0;
    while (text.size)
    {
        u32 cp = utf8_decode(&text);
        if (cp == UTF8_INVALID)
        {
            text.data++;
            text.size--;
            x += 12;
            previous = 0;
            continue;
        }
        if (cp == '\n')
        {
            widest = x > widest ? x : widest;
            x = 0;
            previous = cp;
            continue;
        }
        x += cp == 'i' ? 4 : cp == 'W' ? 16 : cp < 0x80 ? 10 : 12;
        if (previous == 'A' && cp == 'V') x -= 2;
        previous = cp;
    }
    if (previousCodepoint) *previousCodepoint = previous;
    return x > widest ? x : widest;
}

#define TEXTEDIT_GUARD 16u

// Runs a script over a text. Input: one byte of capacity (0 to 63), one byte
// of text length, the text (any bytes), then operations of three bytes
// (kind, a, b). Returns 0 when every promise held, else what broke.
inline const char* textedit_run_script(const u8* data, size_t size)
{
    if (size < 2) return 0;
    u32 capacity = data[0] & 63;
    u32 length = data[1];
    data += 2;
    size -= 2;
    if (length > size) length = (u32)size;

    u8 buffer[64 + TEXTEDIT_GUARD];
    memset(buffer, 0xA5, sizeof(buffer));
    u8* guard = buffer + capacity;
    // The box cuts a caller's text to capacity - 1 before editing.
    u32 kept = capacity ? OA_MIN(length, capacity - 1) : 0;
    memcpy(buffer, data, kept);
    if (capacity) buffer[kept] = 0;
    OA_String text = {kept, buffer};
    data += length;
    size -= length;

    OruiTextEdit edit = {};
    u8 scratch[64];
    while (size >= 3)
    {
        u8 kind = data[0] % 12, a = data[1], b = data[2];
        data += 3;
        size -= 3;
        switch (kind)
        {
        case 0: edit.cursor = a; break; // a caller's stale index
        case 1:
            edit.selectStart = a;
            edit.selectEnd = b;
            orui_textedit_clamp(&edit, text);
            break;
        case 2: orui_textedit_select_word(&edit, text); break;
        case 3:
        {
            u32 start = OA_MIN((u32)a, text.size);
            u32 end = OA_MIN(start + b, text.size);
            orui_textedit_select_line(&edit, text, OA_String{end - start, text.data + start});
            break;
        }
        case 4:
        {
            u32 start = OA_MIN((u32)a, text.size);
            orui_textedit_move_to_begin_line(&edit, text, OA_String{0, text.data + start}, b & 1);
            break;
        }
        case 5:
        {
            u32 start = OA_MIN((u32)a, text.size);
            u32 end = OA_MIN(start + (b >> 2), text.size);
            orui_textedit_move_up(&edit, 0, text, OA_String{end - start, text.data + start}, 3, 40, (f32)b, b & 1,
                                  b & 2);
            break;
        }
        case 6:
        {
            OA_String input = {OA_MIN((u32)b & 15, (u32)size), (u8*)data};
            OA_String out = {0, scratch};
            u32 outCapacity = (a & 31) + 1;
            if (b & 16) orui_multi_line_text_filter(input, outCapacity, &out);
            else orui_single_line_text_filter(input, outCapacity, &out);
            if (out.size >= outCapacity || out.data[out.size] != 0) return "filter output over its capacity";
            orui_textedit_paste_internal(&edit, capacity, &text, out);
            break;
        }
        case 7:
        {
            // Raw bytes straight into the buffer: insertion's own promises.
            OA_String input = {OA_MIN((u32)b & 15, (u32)size), (u8*)data};
            orui_textedit_insert_chars(capacity, &text, OA_MIN((u32)a, text.size), input);
            break;
        }
        case 8: orui_textedit_delete_chars(&text, OA_MIN((u32)a, text.size), b & 7); break;
        case 9: orui_textedit_delete_selection(&edit, &text); break;
        case 10:
            edit.cursor = a & 1 ? utf8_next_word_index(text, edit.cursor)
                                : utf8_previous_word_index(text, edit.cursor);
            orui_textedit_clamp(&edit, text);
            break;
        case 11:
        {
            // Left, Right and Backspace as the box does them without a selection.
            if (a & 2) orui_textedit_delete_selection(&edit, &text);
            else orui_textedit_collapse(&edit);
            orui_textedit_clamp(&edit, text);
            u32 at = edit.cursor;
            u32 moved = a & 1 ? orui_textedit_step_forward(text, at) : at - orui_textedit_step_back(text, at);
            if ((a & 1 ? at < text.size : at > 0) && moved == 0) return "a step did not move";
            if (a & 2 && at > 0)
            {
                u32 back = orui_textedit_step_back(text, at);
                orui_textedit_delete_bytes(&text, back, at - back);
                edit.cursor = back;
            }
            else edit.cursor = a & 1 ? at + moved : at - moved;
            break;
        }
        }
        if (capacity && text.size >= capacity) return "text reached the capacity";
        if (capacity && text.data[text.size] != 0) return "no NUL after the text";
        if (text.data != buffer) return "text moved";
        // The operations on the state keep it inside the text; raw buffer
        // edits (7, 8) and a stale index (0) leave that to the next one.
        b32 onState = kind != 0 && kind != 7 && kind != 8;
        if (onState && edit.cursor > text.size) return "cursor past the text";
        if (onState && edit.selectStart != edit.selectEnd &&
            (edit.selectStart > text.size || edit.selectEnd > text.size))
            return "selection past the text";
        for (u32 i = 0; i < TEXTEDIT_GUARD + 64 - capacity; i++)
            if (guard[i] != 0xA5) return "guard bytes written";
    }
    return 0;
}
