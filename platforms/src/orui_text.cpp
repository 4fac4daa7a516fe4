// orui_text.cpp: measuring and wrapping text with the packed font's
// advances and kerning, wrapped paragraphs, and the basic controls: labels,
// text and icon buttons, and the checkbox.
//
// Wrapping moves whole units to the next line: a run of ASCII letters and
// digits with the one punctuation code point right after it, or a single
// punctuation code point. White space ends a unit; line feed and carriage
// return end a line. Every loop here consumes at least one byte per step, so
// no text (malformed UTF-8 included) can hold it.
//
// [SECTION] Character classes
// [SECTION] Measuring
// [SECTION] Lines and paragraphs
// [SECTION] Labels
// [SECTION] Buttons
// [SECTION] Checkbox
#include <float.h>
#include <stdarg.h>

#include "orui.h"
#include "orvik_log.h"
#include "orvik_strings.h"

// Measures UTF-8 text, wraps it and draws the controls built on it, all on OA_String views that
// are advanced through the caller's bytes without copying. get_text_width supplies the widths by
// which orui_get_line chooses where a line ends, and orui_skip_line then moves the view to the
// next line; orui_get_text_dim and orui_text both run that pair until no bytes are left. Labels
// only take a cell and draw in it. Buttons and the checkbox take a cell, pass it to
// orui_update_control, and then draw from the focus and result bits that this leaves, so the order
// of those calls matters.
u32 gOruiMalformedReported;

// [SECTION] Character classes
enum OruiCharClass : u32
{
    OruiChar_White,
    OruiChar_Break,
    OruiChar_Word,
    OruiChar_Punctuation, // also every non-ASCII code point and a malformed byte
};

// Only ASCII is told apart, so a no-break space or an accented letter is punctuation here and
// forms a unit of its own. Code point 0 falls through to punctuation as well.
static u32 orui_char_class(u32 cp)
{
    if (cp == '\t' || cp == '\v' || cp == '\f' || cp == ' ') return OruiChar_White;
    if (cp == '\n' || cp == '\r') return OruiChar_Break;
    if ((cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z')) return OruiChar_Word;
    return OruiChar_Punctuation;
}

// Bytes of the code point at `at` (a malformed byte is one) and its class.
static u32 orui_next_char(OA_String text, u32 at, u32* charClass)
{
    OA_String rest = {text.size - at, text.data + at};
    u32 cp = utf8_decode(&rest);
    if (cp == UTF8_INVALID)
    {
        *charClass = OruiChar_Punctuation;
        return 1;
    }
    *charClass = orui_char_class(cp);
    // A successful decode moves rest past the code point, so the length is the difference between
    // the bytes left before and after. Callers keep `at` below text.size.
    return text.size - at - rest.size;
}

// Bytes of the unit at `at`: 0 for white space and line breaks.
static u32 orui_unit_length(OA_String text, u32 at)
{
    u32 charClass;
    u32 length = orui_next_char(text, at, &charClass);
    if (charClass == OruiChar_Punctuation) return length;
    if (charClass != OruiChar_Word) return 0;
    u32 end = at + length;
    while (end < text.size)
    {
        length = orui_next_char(text, end, &charClass);
        if (charClass == OruiChar_Word) end += length;
        else
        {
            if (charClass == OruiChar_Punctuation) end += length;
            break;
        }
    }
    return end - at;
}

static OA_String orui_slice(OA_String text, u32 at, u32 size) { return OA_String{size, text.data + at}; }

// [SECTION] Measuring
f32 get_text_width(PackedFont* font, OA_String text, u32* previousCodepoint)
{
    PackedFontAtlas* atlas = font ? font->data : nullptr;
    if (!atlas || !atlas->loaded) return 0.0f;
    f32 x = 0.0f;
    f32 widest = 0.0f;
    u32 previousGlyph = 0;
    if (previousCodepoint) packed_font_lookup(atlas, *previousCodepoint, &previousGlyph);
    u32 last = previousCodepoint ? *previousCodepoint : 0;
    OA_String rest = text;
    while (rest.size)
    {
        u32 cp = utf8_decode(&rest);
        if (cp == UTF8_INVALID)
        {
            // Once per run: the same text is measured again in every frame.
            if (!gOruiMalformedReported)
            {
                gOruiMalformedReported = 1;
                OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error, "Malformed UTF-8 codepoint '%#02X'.", (u32)rest.data[0]);
            }
            // A failed decode leaves the bad byte in place, so it has to be stepped over here or
            // the loop would never end. It adds no width and breaks the kerning pair.
            ++rest.data;
            --rest.size;
            previousGlyph = 0;
            last = 0;
            continue;
        }
        last = cp;
        if (cp == '\n')
        {
            widest = OA_MAX(widest, x);
            x = 0.0f;
            previousGlyph = 0;
            continue;
        }
        u32 g;
        PackedGlyph* glyph = packed_font_lookup(atlas, cp, &g);
        s32 kerning = 0;
        // Glyph 0 stands for "no left neighbour": the state after a line feed or a bad byte.
        if (previousGlyph != 0 && previousGlyph < atlas->glyphCount && g < atlas->glyphCount)
        {
            kerning = packed_font_kerning(atlas, previousGlyph, g);
        }
        // Advance and kerning are in font units and are scaled together; extraAdvance is added
        // unscaled after each glyph, the last one included. Advance 600, kerning -40, scale 0.02
        // and extraAdvance 1 give 560 * 0.02 + 1 = 12.2.
        x += (f32)(glyph->advance + kerning) * font->scale + font->extraAdvance;
        previousGlyph = g;
    }
    if (previousCodepoint) *previousCodepoint = last;
    return OA_MAX(widest, x);
}

// [SECTION] Lines and paragraphs
OA_String orui_get_line(OruiState* state, PackedFont* font, OA_String text, f32 maxWidth, f32* width)
{
    (void)state;
    // The width handed back is that of the bytes returned; a unit that did
    // not fit, and the white space before it, are not counted.
    f32 running = 0.0f;
    f32 lineWidth = 0.0f;
    u32 n = 0;
    u32 at = 0;
    u32 previous = 0;
    while (at < text.size && text.data[at] != '\r' && text.data[at] != '\n')
    {
        u32 unit = orui_unit_length(text, at);
        running += get_text_width(font, orui_slice(text, at, unit), &previous);
        // The n > 0 test lets the first unit through however wide it is. Without it a word wider
        // than maxWidth would give an empty line; with it the returned width can exceed maxWidth,
        // which both callers allow for.
        if (running >= maxWidth && n > 0) break;
        at += unit;
        n = at;
        lineWidth = running;
        if (at >= text.size) break;

        b32 stop = 0;
        // Punctuation right after the unit joins one code point at a time, each only if it fits.
        // As non-ASCII text is all of this class, a run of such characters can break between any
        // two of them.
        while (at < text.size)
        {
            u32 charClass;
            u32 length = orui_next_char(text, at, &charClass);
            if (charClass != OruiChar_Punctuation) break;
            f32 joined = running + get_text_width(font, orui_slice(text, at, length), &previous);
            if (joined >= maxWidth)
            {
                stop = 1;
                break;
            }
            running = joined;
            at += length;
            n = at;
            lineWidth = running;
        }
        if (stop || at >= text.size || running >= maxWidth) break;

        u32 charClass;
        orui_next_char(text, at, &charClass);
        if (charClass == OruiChar_White)
        {
            // Every white space character is one ASCII byte, so a slice of 1 is enough. n stays
            // behind: spaces count towards the line only once a later unit is accepted, which
            // keeps leading spaces and leaves trailing ones to orui_skip_line.
            running += get_text_width(font, orui_slice(text, at, 1), &previous);
            ++at;
        }
    }
    if (width) *width = lineWidth;
    return OA_String{n, text.data};
}

// Past a line: its bytes, the white space after it and one line break (a
// CR LF pair in either order counts as one). At least one byte goes, so a
// caller's loop always moves on.
static OA_String orui_skip_line(OA_String rest, u32 lineSize)
{
    OA_String before = rest;
    rest.data += lineSize;
    rest.size -= lineSize;
    while (rest.size && orui_char_class(rest.data[0]) == OruiChar_White)
    {
        ++rest.data;
        --rest.size;
    }
    if (rest.size && (rest.data[0] == '\n' || rest.data[0] == '\r'))
    {
        u8 first = rest.data[0];
        ++rest.data;
        --rest.size;
        // Only a different second byte belongs to the same break. "\n\n" is therefore two breaks,
        // and the blank line between paragraphs keeps its height.
        if (rest.size && (rest.data[0] == '\n' || rest.data[0] == '\r') && rest.data[0] != first)
        {
            ++rest.data;
            --rest.size;
        }
    }
    if (rest.size == before.size && rest.size)
    {
        ++rest.data;
        --rest.size;
    }
    return rest;
}

// The width returned is never below maxWidth, even for short text. A unit that is too wide raises
// the limit for the lines after it as well: with maxWidth 50 and a first word 80 wide, the rest
// wraps at 80 and x is 80. A line break at the very end adds no line.
v2 orui_get_text_dim(OruiState* state, OA_String text, f32 maxWidth)
{
    if (!text.size) return v2{maxWidth, 0.0f};
    f32 limit = maxWidth;
    f32 height = 0.0f;
    f32 lineHeight = orui_units(state, 1.0f);
    OA_String rest = text;
    while (rest.size)
    {
        f32 width = 0.0f;
        OA_String line = orui_get_line(state, state->font, rest, limit, &width);
        limit = OA_MAX(limit, width);
        height += lineHeight;
        rest = orui_skip_line(rest, line.size);
    }
    return v2{limit, height};
}

void orui_text(OruiState* state, OA_String text)
{
    OA_Rectangle2 cell = orui_layout_next(state, 0.0f, FLT_MAX);
    f32 lineHeight = orui_units(state, 1.0f);
    u32 depth = state->layoutStackIndex;
    orui_push_layout(state, cell);
    // The push may leave the stack as it was. Remembering whether it grew keeps the pop below from
    // removing a layout that belongs to the caller.
    b32 pushed = state->layoutStackIndex == depth + 1;
    orui_layout_row(state, 1, gOruiSingleColumn, lineHeight, 0);
    OruiStyle* style = state->style;
    v2 spacing = style->spacing;
    // The style is shared by all controls, so the spacing is zeroed only while the lines are
    // stacked, to make them touch. It must be restored before the early return further down.
    style->spacing = v2{0.0f, 0.0f};
    v4 colour = style->colours[OruiColour_Text];

    OA_String rest = text;
    while (rest.size)
    {
        OA_Rectangle2 r = orui_layout_next(state, 0.0f, FLT_MAX);
        f32 cellWidth = r.max.x - r.min.x;
        orui_push_clip(state, r);
        f32 width = 0.0f;
        OA_String line = orui_get_line(state, state->font, rest, cellWidth, &width);
        OruiLayout* paragraph = orui_get_layout(state);
        // Only a single unit wider than the cell gets here. Its drawing is clipped to the cell,
        // but its full width goes into contentMax before the layout is merged into its parent.
        if (pushed && paragraph && width > cellWidth)
        {
            paragraph->contentMax.x = OA_MAX(paragraph->contentMax.x, r.min.x + width);
        }
        orui_draw_text(state, state->font, line, r.min, colour, v2{1.0f, 0.0f}, v2{0.0f, 1.0f});
        rest = orui_skip_line(rest, line.size);
        orui_pop_clip(state);
    }

    style->spacing = spacing;
    if (!pushed) return;
    // Taken by value, because the pop gives up the entry before the merge needs it.
    OruiLayout inner = *orui_get_layout(state);
    orui_pop_layout(state);
    OruiLayout* parent = orui_get_layout(state);
    if (parent) orui_layout_merge(parent, &inner);
}

// [SECTION] Labels
static PackedFont* orui_style_font(OruiState* state, PackedFont* font) { return font ? font : state->font; }

// The cell of a label or text button: with SizeToContent at least as wide
// as the text (capped by maxWidth), never wider than maxWidth.
static OA_Rectangle2 orui_text_item_cell(OruiState* state, OA_String text, PackedFont* font, u32 flags,
                                         f32 maxWidth, v2 insetMin, v2 insetMax, v2 textOffset)
{
    f32 maxW = maxWidth > 0.0f ? maxWidth : FLT_MAX;
    f32 minW = 0.0f;
    if (flags & OruiOpt_SizeToContent)
    {
        b32 vertical = (flags & OruiOpt_Vertical) != 0;
        v2 xAxis = vertical ? v2{0.0f, -1.0f} : v2{1.0f, 0.0f};
        v2 yAxis = vertical ? v2{1.0f, 0.0f} : v2{0.0f, 1.0f};
        OA_Rectangle2 bounds;
        text_measure(font, v3{0.0f, 0.0f, 0.0f}, text, xAxis, yAxis, &bounds);
        f32 extent = vertical ? bounds.max.y - bounds.min.y : bounds.max.x - bounds.min.x;
        // Written as a negated test so that a NaN extent becomes 0 too, not just an inverted or
        // empty one.
        if (!(extent > 0.0f)) extent = 0.0f;
        f32 offset = vertical ? textOffset.y : textOffset.x;
        f32 insets = vertical ? insetMin.y + insetMax.y : insetMin.x + insetMax.x;
        // The offset counts twice to leave the same gap at both ends of the text. Offset 4, insets
        // 2 and 2 and an extent of 50 ask for 8 + 4 + 50 = 62. The cap applies to the text's
        // extent alone.
        minW = 2.0f * offset + insets + OA_MIN(extent, maxW);
    }
    return orui_layout_next(state, minW, maxW);
}

static OA_Rectangle2 orui_inset(OA_Rectangle2 r, v2 insetMin, v2 insetMax)
{
    return OA_Rectangle2{{r.min.x + insetMin.x, r.min.y + insetMin.y}, {r.max.x - insetMax.x, r.max.y - insetMax.y}};
}

static OA_Rectangle2 orui_moved(OA_Rectangle2 r, v2 by)
{
    return OA_Rectangle2{{r.min.x + by.x, r.min.y + by.y}, {r.max.x + by.x, r.max.y + by.y}};
}

// A null style means the one shared in the state. The label has no id and never calls
// orui_update_control, so it takes no input.
void orui_label(OruiState* state, OA_String text, OruiLabelStyle* style)
{
    OruiLabelStyle* s = style ? style : &state->labelStyle;
    PackedFont* font = orui_style_font(state, s->font);
    OA_Rectangle2 cell =
        orui_text_item_cell(state, text, font, s->flags, s->maxWidth, s->insetMin, s->insetMax, s->textOffset);
    OA_Rectangle2 inner = orui_inset(cell, s->insetMin, s->insetMax);
    if (s->outline > 0.0f)
    {
        orui_set_thickness(orui_draw_rect(state, inner, s->outlineColour, s->outlineFlags | OruiRect_Outline, -1.0f),
                           orui_units(state, 0.02f));
    }
    orui_draw_control_text(state, font, text, inner, s->textColour, s->textOffset, s->flags);
}

// Formats into 1024 bytes; a text cut at the end loses the code point the
// cut split, so the label never shows a broken sequence.
#define ORUI_LABELF_SIZE 1024u
static OA_String orui_format_label(u8* buffer, const char* format, va_list args)
{
    OA_String text = stringf_arg_list(ORUI_LABELF_SIZE, buffer, format, args);
    // One byte is kept for the terminator, so anything below 1023 bytes was not cut. A text of
    // exactly 1023 may be complete, and the check below then leaves it whole.
    if (text.size < ORUI_LABELF_SIZE - 1) return text;
    u32 start = text.size - 1;
    while (start > 0 && (text.data[start] & 0xC0) == 0x80 && text.size - start < 4) --start;
    u8 lead = text.data[start];
    u32 need = lead >= 0xF0 ? 4u : lead >= 0xE0 ? 3u : lead >= 0xC0 ? 2u : 1u;
    // The lead byte tells how many bytes the last sequence needs. If the text ends in E2 82, the
    // first two bytes of a three-byte character, start is 1021, need is 3 and only 2 are there, so
    // the size drops to 1021.
    if (text.size - start < need)
    {
        text.size = start;
        text.data[text.size] = 0;
    }
    return text;
}

void orui_labelf(OruiState* state, OruiLabelStyle* style, const char* format, ...)
{
    u8 buffer[ORUI_LABELF_SIZE];
    va_list args;
    va_start(args, format);
    // The text is a view of the stack buffer and ends with this call.
    OA_String text = orui_format_label(buffer, format, args);
    va_end(args);
    orui_label(state, text, style);
}

void orui_labelf(OruiState* state, const char* format, ...)
{
    u8 buffer[ORUI_LABELF_SIZE];
    va_list args;
    va_start(args, format);
    OA_String text = orui_format_label(buffer, format, args);
    va_end(args);
    orui_label(state, text, nullptr);
}

// [SECTION] Buttons
// The pressed look swaps the two shading variants.
static u32 orui_pressed_shading(u32 flags)
{
    // With both variants set, or neither, no test below matches and the flags come back unchanged.
    u32 shade = flags & (OruiRect_ShadeA | OruiRect_ShadeB);
    if (shade == OruiRect_ShadeB) return (flags & ~(u32)OruiRect_ShadeB) | OruiRect_ShadeA;
    if (shade == OruiRect_ShadeA) return (flags & ~(u32)OruiRect_ShadeA) | OruiRect_ShadeB;
    return flags;
}

static u32 orui_button_result(OruiState* state, u32 id, u32 bits, u32 previousClick)
{
    (void)state;
    if (!(bits & OruiResult_Activated)) return 0;
    // No time is compared here: an activation is a double click when clickId already held this id
    // before the control was updated.
    return OruiButton_Clicked | (previousClick == id ? (u32)OruiButton_DoubleClicked : 0u);
}

u32 orui_button(OruiState* state, OA_String text, int disabled, OruiButtonStyle* style)
{
    OruiButtonStyle* s = style ? style : &state->buttonStyle;
    u32 options = s->flags | (disabled ? (u32)OruiOpt_Disabled : 0u);
    PackedFont* font = orui_style_font(state, s->font);
    // The id is derived from the label, and focus and clicks are matched by it, so a label that
    // changes between frames acts as another control.
    u32 id = orui_get_id(state, text);
    OA_Rectangle2 cell = text.size ? orui_text_item_cell(state, text, font, s->flags, s->maxWidth, s->insetMin,
                                                         s->insetMax, s->textOffset)
                                   : orui_layout_next(state, 0.0f, FLT_MAX);
    // Has to be read before orui_update_control; orui_button_result needs the click that came
    // before this one.
    u32 previousClick = state->clickId;
    u32 bits = orui_update_control(state, id, cell, options);
    // Read after the update, so focus gained or lost in this call already shows in this frame.
    b32 focused = state->focusId == id;
    u32 frameFlags = focused ? orui_pressed_shading(s->frame.frameFlags) : s->frame.frameFlags;
    OA_Rectangle2 inner = orui_inset(cell, s->insetMin, s->insetMax);
    orui_draw_control_frame(state, id, inner, s->frame.background[0], s->frame.background[1], s->frame.background[2],
                            s->frame.borderWidth, s->frame.borderColour, options, frameFlags, s->frame.cornerRadius);
    if (text.size)
    {
        // Only the text shifts while the button is held; the frame stays put.
        OA_Rectangle2 textRect = focused && orui_left_is_down(state) ? orui_moved(inner, s->pressedOffset) : inner;
        orui_draw_control_text(state, font, text, textRect, s->textColour, s->textOffset, options);
    }
    return orui_button_result(state, id, bits, previousClick);
}

u32 orui_button(OruiState* state, OruiIconKind icon, int disabled, OruiButtonStyle* style)
{
    OruiButtonStyle* s = style ? style : &state->buttonStyle;
    u32 options = s->flags | (disabled ? (u32)OruiOpt_Disabled : 0u);
    u32 kind = (u32)icon;
    // Taken low byte first by shifting, so the id does not depend on the machine's byte order:
    // kind 0x0102 gives 02 01 00 00.
    u8 bytes[4] = {(u8)kind, (u8)(kind >> 8), (u8)(kind >> 16), (u8)(kind >> 24)};
    u32 id = orui_get_id(state, bytes, 4);
    OA_Rectangle2 cell = orui_layout_next(state, 0.0f, FLT_MAX);

    // A button without a background shows its state through the icon alone.
    v4 normal = s->frame.background[0];
    v4 hover = s->frame.background[1];
    v4 active = s->frame.background[2];
    b32 transparent = normal.w == 0.0f;
    if (transparent)
    {
        hover.w = 0.0f;
        active.w = 0.0f;
    }
    u32 previousClick = state->clickId;
    u32 bits = orui_update_control(state, id, cell, options);
    b32 focused = state->focusId == id;
    u32 frameFlags = focused ? orui_pressed_shading(s->frame.frameFlags) : s->frame.frameFlags;
    OA_Rectangle2 inner = orui_inset(cell, s->insetMin, s->insetMax);
    orui_draw_control_frame(state, id, inner, normal, hover, active, s->frame.borderWidth, s->frame.borderColour,
                            options, frameFlags, s->frame.cornerRadius);

    v2 size = s->iconSize;
    v2 min;
    f32 innerWidth = inner.max.x - inner.min.x;
    f32 innerHeight = inner.max.y - inner.min.y;
    if (options & OruiOpt_Centre)
    {
        min = v2{inner.min.x + (innerWidth - size.x) * 0.5f, inner.min.y + (innerHeight - size.y) * 0.5f};
    }
    else
    {
        // The gap that centres the icon across the shorter side is used on both axes, which puts
        // it equally far from both edges of its corner. In a 100 by 20 area a 16 by 16 icon has
        // gap 2: it starts at (2, 2), or at (82, 2) with AlignEnd, before iconOffset. The centred
        // form ignores iconOffset.
        f32 gap = innerHeight <= innerWidth ? (innerHeight - size.y) * 0.5f : (innerWidth - size.x) * 0.5f;
        if (options & OruiOpt_AlignEnd)
        {
            min = v2{inner.max.x - size.x - gap + s->iconOffset.x, inner.max.y - size.y - gap + s->iconOffset.y};
        }
        else
        {
            min = v2{inner.min.x + s->iconOffset.x + gap, inner.min.y + s->iconOffset.y + gap};
        }
    }
    OA_Rectangle2 iconRect = {min, {min.x + size.x, min.y + size.y}};
    if (focused && orui_left_is_down(state)) iconRect = orui_moved(iconRect, s->pressedOffset);

    v4 colour = s->iconColour;
    if (transparent)
    {
        v4 iconNormal = s->iconColour;
        // Taken from the style, not from the local hover and active, whose alpha was set to 0 to
        // keep the frame invisible.
        v4 iconHover = s->frame.background[1];
        v4 iconActive = s->frame.background[2];
        // Disabled, it neither lights on hover nor on a press; the icon's
        // own dimming follows.
        if (options & OruiOpt_Disabled) iconNormal = iconHover = iconActive = s->iconColour;
        colour = orui_blend_colours(state, id, iconNormal, iconHover, iconActive);
    }
    orui_draw_icon(state, kind, iconRect, colour, options);
    return orui_button_result(state, id, bits, previousClick);
}

// [SECTION] Checkbox
u32 orui_checkbox(OruiState* state, u32 id, int checked, OA_String label, int disabled)
{
    OruiCheckboxStyle* s = &state->checkboxStyle;
    u32 options = s->flags | (disabled ? (u32)OruiOpt_Disabled : 0u);
    OA_Rectangle2 cell = orui_layout_next(state, 0.0f, FLT_MAX);
    // The whole cell is passed, so a click on the label counts as well as one on the box.
    u32 bits = orui_update_control(state, id, cell, options);

    OA_Rectangle2 inner = orui_inset(cell, s->insetMin, s->insetMax);
    f32 innerWidth = inner.max.x - inner.min.x;
    f32 innerHeight = inner.max.y - inner.min.y;
    f32 side = OA_MIN(innerWidth, innerHeight);
    OA_Rectangle2 box;
    // The box is a square at the left edge, centred in height. boxInset.x only takes from its
    // width and does not move the left edge. For a 200 by 20 area and insets of 2, side is 20 and
    // the box spans x 0 to 16 and y 2 to 18.
    box.min = v2{inner.min.x, inner.min.y + (innerHeight - side) * 0.5f + s->boxInset.y};
    box.max = v2{inner.min.x + side - 2.0f * s->boxInset.x, box.min.y + side - 2.0f * s->boxInset.y};
    orui_draw_frame_style(state, id, box, &s->box, options);

    // The state after this frame's click, so the mark starts to change at once and not when the
    // caller passes the new value.
    b32 now = (bits & OruiResult_Activated) ? !checked : checked != 0;
    OA_Rectangle2 mark = orui_inset(box, s->checkInset, s->checkInset);
    f32 scale = 0.0f;
    OruiAnimRecord* record = orui_find_anim_record(state, id);
    if (record)
    {
        // The mark grows or shrinks within 1/8 s.
        record->ageRate = now ? 8.0f : -8.0f;
        scale = record->age;
    }
    else if (now)
    {
        // Without a record the mark appears at full size instead of growing, so a box first shown
        // checked does not animate. An unchecked box without a record takes none and draws no
        // mark.
        record = orui_take_anim_record(state, id);
        record->age = 1.0f;
        record->ageRate = 8.0f;
        scale = 1.0f;
    }
    v2 centre = {(mark.min.x + mark.max.x) * 0.5f, (mark.min.y + mark.max.y) * 0.5f};
    // Scaling half the size about the centre keeps the mark in place: 12 wide at scale 0.5 is 6
    // wide around the same point.
    v2 half = {(mark.max.x - mark.min.x) * 0.5f * scale, (mark.max.y - mark.min.y) * 0.5f * scale};
    mark = OA_Rectangle2{{centre.x - half.x, centre.y - half.y}, {centre.x + half.x, centre.y + half.y}};
    // Leaves out a mark that has shrunk to nothing, and one that checkInset has turned inside out.
    if (half.x > 0.0f && half.y > 0.0f)
    {
        mark = orui_moved(mark, s->checkOffset);
        orui_draw_frame_style(state, id, mark, &s->check, options);
        if (s->icon)
        {
            OA_Rectangle2 iconRect = orui_moved(orui_inset(mark, s->iconInset, s->iconInset), s->iconOffset);
            orui_draw_icon(state, s->icon, iconRect, s->iconColour, options);
        }
    }
    // The label starts one row height from the left edge, at x 20 in a 200 by 20 area, whatever
    // the box insets are. It is left out when the area is no wider than it is high.
    if (inner.min.x + innerHeight < inner.max.x)
    {
        OA_Rectangle2 textRect = {{inner.min.x + innerHeight, inner.min.y}, inner.max};
        orui_draw_control_text(state, orui_style_font(state, s->font), label, textRect, s->textColour, s->textOffset,
                               options);
    }
    return (bits & OruiResult_Activated) ? (u32)OruiButton_Clicked : 0u;
}
