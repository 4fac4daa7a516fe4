// linux_icons.h: the embedded window icons and their _NET_WM_ICON form.
//
// Contract: gLinuxAppIcons holds five PNG files (16, 32, 64, 128 and 256
// pixels square, 8-bit RGBA) that live in the program's read-only data.
// linux_build_icon_property decodes them with the base library's PNG decoder
// in a scratch arena of its own, which it releases before returning, and
// leaves only the property's items in `arena`. An icon that does not decode
// is left out (the decoder logs why in `logGroup`). Main thread, start-up.
#pragma once

#include "orvik_memory.h"
#include "orvik_types.h"

struct LinuxAppIcon
{
    u32 side;       // pixels per row and column
    u32 pixelSize;  // side * side * 4
    u64 pngSize;
    u8* png;
};

#define LINUX_APP_ICON_COUNT 5u
extern const LinuxAppIcon gLinuxAppIcons[LINUX_APP_ICON_COUNT];

// The items of _NET_WM_ICON (CARDINAL, format 32): for each icon that
// decoded, its width, its height, then its pixels from the top left as
// A << 24 | R << 16 | G << 8 | B, each item a native long as Xlib wants for
// format 32. All five icons give 87,306 items.
struct LinuxIconProperty
{
    unsigned long* items;
    u64 count; // 0 (and no items) when no icon decoded
};

LinuxIconProperty linux_build_icon_property(OA_MemoryArena* arena, const LinuxAppIcon* icons, u32 iconCount,
                                            u32 logGroup);
