// gl_suite.h: the window and context an OpenGL test suite draws into, on
// the suite's own Xvfb display with Mesa's software renderer (its screen
// "WxHxD" as given, the fixture's own without).
#pragma once

#include <stdlib.h>

#include "linux_simple_opengl.h"
#include "xvfb_fixture.h"

// Starts the suite's display and the back-end's window of width x height,
// mapped. Null (with *server or *display perhaps set, for the tear-down)
// when any step fails.
inline OpenGL* gl_suite_open(xvfb::Server** server, Display** display, OA_Logger* logger, u32 width, u32 height,
                             const char* screen = nullptr)
{
    *server = screen ? xvfb::start_suite_server(screen) : xvfb::start_suite_server();
    if (!*server) return nullptr;
    // The back-end's sRGB probe opens a connection of its own to $DISPLAY.
    setenv("DISPLAY", (*server)->name.c_str(), 1);
    *display = XOpenDisplay((*server)->name.c_str());
    if (!*display) return nullptr;
    RendererLimits limits = {1u << 18, 256, 16u << 20};
    OpenGL* gl = linux_load_renderer(*display, logger, 0, 0, width, height, &limits);
    if (!gl || !gl->window->window) return gl;
    XMapWindow(*display, gl->window->window);
    XSync(*display, False);
    return gl;
}

// Ends what gl_suite_open started.
inline void gl_suite_close(xvfb::Server** server, Display** display)
{
    if (*display) XCloseDisplay(*display);
    *display = nullptr;
    xvfb::stop_suite_server(*server);
}
