// orui_font_support.h: the toolkit tests' synthetic monospace font. Every
// printable ASCII code point advances 10 px with an outline box of the same
// width (space: no box), line height 13 by default, and one kerning pair
// ('A', 'V') of -3 px. Read at 4096 px (1/4096 em), font units are pixels.
#pragma once

#include "oaff_builder.h"

inline OaffBuilder orui_mono_font_builder(s32 lineHeight = 13)
{
    OaffBuilder builder;
    builder.ascent = 10;
    builder.descent = -3;
    builder.lineHeight = lineHeight;
    for (u32 c = 32; c < 127; ++c)
    {
        PackedGlyph g = {};
        g.leftSideBearing = 0;
        g.boxTop = 10;
        g.boxWidth = c == ' ' ? 0 : 10;
        g.boxHeight = c == ' ' ? 0 : 13;
        g.advance = 10;
        builder.add_glyph(c, g);
    }
    builder.kern(builder.map['A'], builder.map['V'], -3);
    return builder;
}
