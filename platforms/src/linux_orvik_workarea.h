// linux_orvik_workarea.h: keeping the window inside the screen's work area.
//
// Contract: main thread (the display connection is the loop's).
#pragma once

#include "orvik_types.h"

struct _XDisplay;

// [SECTION] Work area
// The part of the screen a window may take: the work area the window
// manager gives the current desktop (_NET_WORKAREA), else the whole screen.
struct LinuxScreenArea
{
    s32 x, y;
    u32 width, height;
};
// A window's frame origin (the outer top-left corner, root coordinates) and
// its inner size.
struct LinuxWindowPlace
{
    s32 x, y;
    u32 width, height;
};
// The size cut to what fits the area with the frame's extents (left,
// right, top, bottom) around it, and the frame moved so that it lies
// inside; a frame that cannot fit keeps its top-left corner (title bar and
// menu bar) in the area.
LinuxWindowPlace linux_fit_window_place(LinuxScreenArea area, const s32 extents[4], s32 x, s32 y, u32 width,
                                        u32 height);
LinuxScreenArea linux_work_area(_XDisplay* display);
// The window manager's frame extents as they stand, 0 without them.
void linux_frame_extents_now(_XDisplay* display, unsigned long window, s32 extents[4]);
// The frame's outer top-left corner in root coordinates.
void linux_frame_origin(_XDisplay* display, unsigned long window, const s32 extents[4], s32* x, s32* y);
// The inner size cut to the work area.
void linux_limit_size_to_work_area(_XDisplay* display, unsigned long window, u32* width, u32* height);
// Resizes the window to a size limited as above and moves it into the
// work area when the new size would reach out of it.
void linux_resize_in_work_area(_XDisplay* display, unsigned long window, u32 width, u32 height);
