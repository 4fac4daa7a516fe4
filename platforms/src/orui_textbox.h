// orui_textbox.h: the toolkit's editable text field, single-line or
// multi-line (OruiTextInput_MultiLine in the style's flags).
//
// Contract: called every frame inside a toolkit frame with the caller's
// text, whose buffer holds `capacity` bytes, and the same id. The box keeps
// the text below the capacity with a NUL after it (a longer text is cut on a
// character boundary on entry), owns OruiState.textEdit while it has the
// focus and keeps nothing else between frames. Nothing is allocated. Main
// thread only.
#pragma once

#include "orui.h"
#include "orui_textedit.h"

enum OruiTextBoxResult : u32
{
    OruiTextBox_Submitted = 2, // Enter in a focused single-line box; the focus is given up
    OruiTextBox_Changed = 4,   // the text was edited this frame
};

// Unused by the box: every caller passes null and the box shows the text.
typedef OA_String (*OruiTextDisplay)(OA_String text, u32 capacity, char* buffer);

// style null: OruiState.textInputStyle; filter null: the multi-line filter
// for a multi-line style, else the single-line one. The int is unused (0).
u32 orui_textbox_(OruiState* state, u32 capacity, OA_String* text, u32 id, OA_Rectangle2 rect, int unused,
                  OruiTextInputStyle* style, OruiTextFilter filter, OruiTextDisplay display);
