// linux_orvik_workarea.cpp: keeping the window inside the screen's work
// area. The sizes the application asks for come from its layout alone and
// may be taller than a laptop's screen; the window manager would then leave
// the bottom (or, after a recentring, the title bar) out of reach.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "linux_orvik_workarea.h"

LinuxWindowPlace linux_fit_window_place(LinuxScreenArea area, const s32 extents[4], s32 x, s32 y, u32 width,
                                        u32 height)
{
    LinuxWindowPlace place = {x, y, width, height};
    s64 frameX = (s64)extents[0] + extents[1];
    s64 frameY = (s64)extents[2] + extents[3];
    s64 roomX = (s64)area.width - frameX;
    s64 roomY = (s64)area.height - frameY;
    if (roomX < 1) roomX = 1;
    if (roomY < 1) roomY = 1;
    if ((s64)place.width > roomX) place.width = (u32)roomX;
    if ((s64)place.height > roomY) place.height = (u32)roomY;
    // The frame's far edge first, then its near one: a frame wider than
    // the area keeps its title bar's start in view.
    s64 outerW = (s64)place.width + frameX;
    s64 outerH = (s64)place.height + frameY;
    s64 px = x, py = y;
    if (px + outerW > (s64)area.x + area.width) px = (s64)area.x + area.width - outerW;
    if (py + outerH > (s64)area.y + area.height) py = (s64)area.y + area.height - outerH;
    if (px < area.x) px = area.x;
    if (py < area.y) py = area.y;
    place.x = (s32)px;
    place.y = (s32)py;
    return place;
}

// A window property of 32-bit items, or null; free with XFree.
static long* linux_cardinals(Display* display, Window window, const char* name, unsigned long* count)
{
    *count = 0;
    Atom atom = XInternAtom(display, name, True);
    if (atom == None) return nullptr;
    Atom type;
    int format;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, atom, 0, 1024, False, AnyPropertyType, &type, &format, count, &remaining,
                           &data) != Success ||
        !data || format != 32)
    {
        if (data) XFree(data);
        *count = 0;
        return nullptr;
    }
    return (long*)data;
}

LinuxScreenArea linux_work_area(Display* display)
{
    int screen = DefaultScreen(display);
    LinuxScreenArea area = {0, 0, (u32)DisplayWidth(display, screen), (u32)DisplayHeight(display, screen)};
    Window root = RootWindow(display, screen);
    unsigned long count = 0;
    long desktop = 0;
    if (long* current = linux_cardinals(display, root, "_NET_CURRENT_DESKTOP", &count))
    {
        if (count >= 1) desktop = current[0];
        XFree(current);
    }
    long* areas = linux_cardinals(display, root, "_NET_WORKAREA", &count);
    if (!areas) return area;
    // One x, y, width, height per desktop; a desktop beyond the list takes
    // the first.
    if (desktop < 0 || (unsigned long)desktop * 4 + 4 > count) desktop = 0;
    if (count >= 4)
    {
        long* a = areas + desktop * 4;
        if (a[2] > 0 && a[3] > 0)
        {
            area.x = (s32)a[0];
            area.y = (s32)a[1];
            area.width = (u32)a[2];
            area.height = (u32)a[3];
        }
    }
    XFree(areas);
    return area;
}

void linux_frame_extents_now(Display* display, Window window, s32 extents[4])
{
    extents[0] = extents[1] = extents[2] = extents[3] = 0;
    unsigned long count = 0;
    long* items = linux_cardinals(display, window, "_NET_FRAME_EXTENTS", &count);
    if (!items) return;
    if (count == 4)
        for (u32 i = 0; i < 4; ++i) extents[i] = items[i] >= 0 && items[i] < 4096 ? (s32)items[i] : 0;
    XFree(items);
}

void linux_frame_origin(Display* display, Window window, const s32 extents[4], s32* x, s32* y)
{
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), -extents[0], -extents[2], &rx, &ry, &child);
    *x = rx;
    *y = ry;
}

void linux_limit_size_to_work_area(Display* display, Window window, u32* width, u32* height)
{
    s32 extents[4];
    linux_frame_extents_now(display, window, extents);
    LinuxWindowPlace place = linux_fit_window_place(linux_work_area(display), extents, 0, 0, *width, *height);
    *width = place.width;
    *height = place.height;
}

void linux_resize_in_work_area(Display* display, Window window, u32 width, u32 height)
{
    s32 extents[4];
    linux_frame_extents_now(display, window, extents);
    s32 x, y;
    linux_frame_origin(display, window, extents, &x, &y);
    LinuxWindowPlace place = linux_fit_window_place(linux_work_area(display), extents, x, y, width, height);
    if (place.x != x || place.y != y)
        XMoveResizeWindow(display, window, place.x, place.y, place.width, place.height);
    else XResizeWindow(display, window, place.width, place.height);
}
