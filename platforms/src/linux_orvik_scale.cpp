// linux_orvik_scale.cpp: the display scale, the size of the display's pixels
// against a display of 96 dots per inch.
#include <math.h>
#include <string.h>

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include "linux_orvik_scale.h"
#include "orvik_strings.h"

static u32 linux_scale_is_usable(f32 scale)
{
    return isfinite(scale) && scale > 0.0f;
}

// The desktop's font setting; 0 when there is none that gives a usable scale.
static f32 linux_scale_from_resources(Display* display)
{
    char* resources = XResourceManagerString(display);
    if (!resources) return 0.0f;
    XrmDatabase database = XrmGetStringDatabase(resources);
    if (!database) return 0.0f;
    f32 scale = 0.0f;
    char* type = nullptr;
    XrmValue value = {};
    if (XrmGetResource(database, "Xft.dpi", "String", &type, &value) && value.addr)
    {
        u32 size = (u32)strnlen(value.addr, value.size);
        f64 parsed = 0.0;
        if (try_float_from_string(OA_String{size, (u8*)value.addr}, &parsed)) scale = (f32)parsed / 96.0f;
    }
    XrmDestroyDatabase(database);
    return linux_scale_is_usable(scale) ? scale : 0.0f;
}

// The larger of the screen's two resolutions, each rounded up to a whole
// number of dots per inch; 0 when the screen reports no usable size.
static f32 linux_scale_from_screen(Display* display)
{
    int screen = DefaultScreen(display);
    f32 dpiX = ceilf((f32)DisplayWidth(display, screen) * 25.4f / (f32)DisplayWidthMM(display, screen));
    f32 dpiY = ceilf((f32)DisplayHeight(display, screen) * 25.4f / (f32)DisplayHeightMM(display, screen));
    f32 scale = (dpiX > dpiY ? dpiX : dpiY) / 96.0f;
    return linux_scale_is_usable(scale) ? scale : 0.0f;
}

f32 linux_get_dpi_scale(char* displayName)
{
    Display* display = XOpenDisplay(displayName);
    if (!display) display = XOpenDisplay(nullptr);
    if (!display) return 1.0f;
    f32 scale = linux_scale_from_resources(display);
    if (!scale) scale = linux_scale_from_screen(display);
    XCloseDisplay(display);
    return scale ? scale : 1.0f;
}
