// bare_gl_window: the reference of the idle memory benchmark. A window with
// an OpenGL 3.3 core context on the same display and driver, that clears
// and swaps 30 times a second and nothing else, until it is killed.
#include <GL/gl.h>
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <time.h>

// One framebuffer config decides everything here: the visual, colormap, window and context all
// derive from configs[0], so that the context can be made current on the window. A missing
// display, config, visual or context ends the process with 1; past that point the loop has no exit
// of its own.
int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
    {
        fprintf(stderr, "no display\n");
        return 1;
    }
    int attribs[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                     GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, GLX_DEPTH_SIZE, 24,
                     GLX_STENCIL_SIZE, 8, GLX_DOUBLEBUFFER, True, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attribs, &count);
    if (!configs || count < 1) return 1;
    XVisualInfo* visual = glXGetVisualFromFBConfig(display, configs[0]);
    if (!visual) return 1;
    Window root = RootWindow(display, visual->screen);
    XSetWindowAttributes set = {};
    // The chosen visual may differ from the root window's, and X then refuses with BadMatch a
    // window that lacks a colormap of its own visual.
    set.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    set.event_mask = StructureNotifyMask;
    Window window = XCreateWindow(display, root, 0, 0, 800, 500, 0, visual->depth, InputOutput, visual->visual,
                                  CWColormap | CWEventMask, &set);
    XStoreName(display, window, "bare GL window");
    XMapWindow(display, window);
    auto create = (PFNGLXCREATECONTEXTATTRIBSARBPROC)glXGetProcAddress((const GLubyte*)"glXCreateContextAttribsARB");
    int context[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                     GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
    GLXContext gl = create ? create(display, configs[0], nullptr, True, context) : nullptr;
    if (!gl || !glXMakeCurrent(display, window, gl))
    {
        fprintf(stderr, "no OpenGL 3.3 core context\n");
        return 1;
    }
    for (;;)
    {
        // XPending tells how many events wait, so XNextEvent is reached only when it cannot block;
        // the events are dropped to keep the queue from growing.
        while (XPending(display))
        {
            XEvent event;
            XNextEvent(display, &event);
        }
        glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glXSwapBuffers(display, window);
        // A thirtieth of a second in nanoseconds, slept on top of the drawing and swap.
        timespec wait = {0, 33333333};
        nanosleep(&wait, nullptr);
    }
}
