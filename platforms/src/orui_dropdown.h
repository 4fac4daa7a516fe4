// orui_dropdown.h: the toolkit's selection list: a button showing the
// selected item's name that opens a popup list of all items below it (or
// above it when there is no room below).
//
// Contract: the caller owns the selection (an index) and names the items
// through the callback, which is called every frame for the selection and,
// while the popup is open, for every index; an item with an empty name is
// not shown and cannot be chosen. The dropdown keeps nothing of its own: the
// popup's state lives in the toolkit's container pool. Main thread only.
#pragma once

#include "orui.h"

typedef OA_String (*OruiDropdownItemName)(u32 index, void* user);

// 2 when the user chose an item (the same one again too) or moved the
// selection this frame, else 0. A null style is OruiState.dropdownStyle; the
// int is unused (0). The id is that of the selection pointer's value.
u32 orui_dropdown(OruiState* state, u32 count, OruiDropdownItemName itemName, u32* selected, void* user, int unused,
                  OruiDropdownStyle* style);
