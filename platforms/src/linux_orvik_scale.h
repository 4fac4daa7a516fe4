// linux_orvik_scale.h: the display scale.
#pragma once

#include "orvik_types.h"

// [SECTION] Display scale
// The display's dots per inch over 96: "Xft.dpi" of the display's resources,
// else the screen's size in pixels and millimetres, else 1.0 (also when no
// display opens). Opens and closes a connection of its own on each call, to
// the named display or else the default one; the X resource manager must be
// initialised first.
f32 linux_get_dpi_scale(char* displayName);
