// linux_orvik_message.cpp: the modal message box, drawn with plain Xlib on
// the program's display connection as a child of the program's window.
//
// [SECTION] Text lines
// [SECTION] The box
// [SECTION] The quit signal's wake
// [SECTION] Events
// [SECTION] Entry points
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "linux_orvik.h"
#include "linux_orvik_message.h"
#include "orvik_strings.h"

#define LINUX_MESSAGE_BUFFER_SIZE 4096u
// How often an open box looks for a quit signal while no event comes, where
// it has no pipe for the signal to wake it.
#define LINUX_MESSAGE_QUIT_POLL_MS 100

static const char gMessageOkLabel[] = "OK";

// [SECTION] Text lines
// Every '\n' and '\r' ends a line; a break that is the last character starts
// no further line. The text itself always makes at least one line.
struct LinuxMessageLine
{
    const char* start;
    u32 length;
};

// Yields the line at *cursor and moves past its break; 0 once the text is
// used up.
static u32 linux_message_next_line(const char** cursor, u32* first, LinuxMessageLine* line)
{
    const char* at = *cursor;
    if (!*at && !*first) return 0;
    *first = 0;
    const char* end = at;
    while (*end && *end != '\n' && *end != '\r') ++end;
    line->start = at;
    line->length = (u32)(end - at);
    *cursor = *end ? end + 1 : end;
    return 1;
}

// [SECTION] The box
struct LinuxMessageBox
{
    Display* display;
    Window parent;
    Window window;
    GC gc;
    const char* text;
    s32 lineHeight;
    s32 width;
    s32 height;
    s32 buttonX;
    s32 buttonY;
    s32 buttonWidth;
    s32 buttonHeight;
    s32 labelX;
    s32 labelY;
    u32 hover;
    Atom deleteAtom;
    // The last key release: a held key repeats as a release and a press
    // with the same time and key code.
    Time releaseTime;
    u32 releaseKeycode;
};

static void linux_message_draw(LinuxMessageBox* box)
{
    Display* display = box->display;
    int screen = DefaultScreen(display);
    unsigned long white = WhitePixel(display, screen);
    unsigned long black = BlackPixel(display, screen);

    XClearWindow(display, box->window);
    const char* cursor = box->text;
    u32 first = 1;
    LinuxMessageLine line;
    for (u32 i = 0; linux_message_next_line(&cursor, &first, &line); ++i)
    {
        XDrawString(display, box->window, box->gc, 10, 10 + (s32)(i + 1) * box->lineHeight, line.start,
                    (int)line.length);
    }

    if (box->hover)
    {
        XFillRectangle(display, box->window, box->gc, box->buttonX, box->buttonY, (unsigned)box->buttonWidth,
                       (unsigned)box->buttonHeight);
        XSetForeground(display, box->gc, black);
        XSetBackground(display, box->gc, white);
    }
    else
    {
        XDrawRectangle(display, box->window, box->gc, box->buttonX, box->buttonY, (unsigned)box->buttonWidth,
                       (unsigned)box->buttonHeight);
    }
    XDrawString(display, box->window, box->gc, box->labelX, box->labelY, gMessageOkLabel,
                (int)sizeof(gMessageOkLabel) - 1);
    XSetForeground(display, box->gc, white);
    XSetBackground(display, box->gc, black);
    XFlush(display);
}

static void linux_message_close(LinuxMessageBox* box)
{
    XFreeGC(box->display, box->gc);
    XDestroyWindow(box->display, box->window);
    XFlush(box->display);
}

static int linux_message_ignore_error(Display*, XErrorEvent*)
{
    return 0;
}

// Keys reach a child window only through the focus or the pointer; the box
// takes the focus while it is viewable so that Return and Escape work
// wherever the pointer is. Setting the focus on a window that is not
// viewable is an X error, which must not end the process.
static void linux_message_take_focus(LinuxMessageBox* box)
{
    XWindowAttributes attributes = {};
    if (!XGetWindowAttributes(box->display, box->window, &attributes)) return;
    if (attributes.map_state != IsViewable) return;
    XSync(box->display, False);
    XErrorHandler previous = XSetErrorHandler(linux_message_ignore_error);
    XSetInputFocus(box->display, box->window, RevertToParent, CurrentTime);
    XSync(box->display, False);
    XSetErrorHandler(previous);
}

// Creates, measures, places and maps the box; 0 (box closed again, the
// fallback lines written) when the server offers no font.
static u32 linux_message_open(LinuxMessageBox* box, const char* title)
{
    Display* display = box->display;
    int screen = DefaultScreen(display);
    unsigned long white = WhitePixel(display, screen);
    unsigned long black = BlackPixel(display, screen);
    Window root = RootWindow(display, screen);

    box->window = XCreateSimpleWindow(display, box->parent, 0, 0, 300, 100, 1, white, black);
    XSelectInput(display, box->window,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     ExposureMask | StructureNotifyMask);
    XStoreName(display, box->window, title);
    box->deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", True);
    if (box->deleteAtom) XSetWMProtocols(display, box->window, &box->deleteAtom, 1);

    Atom aboveAtom = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    Atom stateAtom = XInternAtom(display, "_NET_WM_STATE", False);
    if (aboveAtom && stateAtom)
    {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = box->window;
        event.xclient.message_type = stateAtom;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1; // add
        event.xclient.data.l[1] = (long)aboveAtom;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(display);
    }

    XGCValues values = {};
    values.foreground = white;
    values.background = black;
    box->gc = XCreateGC(display, box->window, GCForeground | GCBackground, &values);
    XFontStruct* font = XQueryFont(display, XGContextFromGC(box->gc));
    if (!font)
    {
        fprintf(stderr, "Unable to load a X11 font while trying to display an error message\n");
        fprintf(stderr, "%s: %s\n", title, box->text);
        fflush(stderr);
        linux_message_close(box);
        return 0;
    }

    s32 textWidth = 0;
    s32 lineHeight = 0;
    u32 lineCount = 0;
    const char* cursor = box->text;
    u32 first = 1;
    LinuxMessageLine line;
    while (linux_message_next_line(&cursor, &first, &line))
    {
        int direction, ascent, descent;
        XCharStruct overall = {};
        XTextExtents(font, line.start, (int)line.length, &direction, &ascent, &descent, &overall);
        if (overall.width > textWidth) textWidth = overall.width;
        if (ascent + descent > lineHeight) lineHeight = ascent + descent;
        ++lineCount;
    }
    box->lineHeight = lineHeight;
    box->width = textWidth + 20;
    box->height = (s32)(lineCount + 1) * lineHeight + 40;

    // Centred with signed arithmetic: a box wider than the window starts
    // left of (or above) it.
    s32 areaWidth = DisplayWidth(display, screen);
    s32 areaHeight = DisplayHeight(display, screen);
    XWindowAttributes attributes = {};
    if (XGetWindowAttributes(display, box->parent, &attributes))
    {
        areaWidth = attributes.width;
        areaHeight = attributes.height;
    }
    s32 x = (areaWidth - box->width) / 2;
    s32 y = (areaHeight - box->height) / 2;
    XMoveResizeWindow(display, box->window, x, y, (unsigned)box->width, (unsigned)box->height);
    XFlush(display);
    XMapWindow(display, box->window);

    int direction, ascent, descent;
    XCharStruct overall = {};
    XTextExtents(font, gMessageOkLabel, (int)sizeof(gMessageOkLabel) - 1, &direction, &ascent, &descent, &overall);
    box->buttonWidth = overall.width + 30;
    box->buttonHeight = ascent + descent + 5;
    box->buttonX = (box->width - box->buttonWidth) / 2;
    box->buttonY = box->height - lineHeight - 15;
    box->labelX = box->buttonX + 15;
    box->labelY = box->buttonY + ascent + descent + 2;

    XFreeFontInfo(nullptr, font, 1);
    XUnmapWindow(display, box->window);
    XSizeHints* hints = XAllocSizeHints();
    if (hints)
    {
        hints->flags = PMinSize | PMaxSize;
        hints->min_width = hints->max_width = box->width;
        hints->min_height = hints->max_height = box->height;
        XSetWMNormalHints(display, box->window, hints);
        XFree(hints);
    }
    XMapRaised(display, box->window);
    XFlush(display);
    return 1;
}

// [SECTION] The quit signal's wake
// The write end of the pipe a quit signal wakes a waiting box through; -1
// until the first box waits.
static volatile sig_atomic_t gLinuxQuitWakeWrite = -1;
static int gLinuxQuitWakeRead = -1;

void linux_raise_quit_signal()
{
    int saved = errno;
    gLinuxQuitSignal = 1;
    int wake = gLinuxQuitWakeWrite;
    if (wake >= 0)
    {
        u8 byte = 1;
        ssize_t written = write(wake, &byte, 1); // a full pipe wakes all the same
        (void)written;
    }
    errno = saved;
}

// The read end of the wake pipe, made at the first wait (non-blocking both
// ways, so the handler never waits on it); -1 without one, when the box
// falls back to looking at the flag every 100 ms.
static int linux_quit_wake_fd()
{
    if (gLinuxQuitWakeRead < 0)
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        gLinuxQuitWakeRead = ends[0];
        gLinuxQuitWakeWrite = ends[1];
    }
    return gLinuxQuitWakeRead;
}

// [SECTION] Events
// Every event of the connection is taken while the box is open; only those
// for the box itself act, so input still queued for the program's window
// (the release of the key that led to the message, say) cannot close it.
static void linux_message_run(LinuxMessageBox* box)
{
    Display* display = box->display;
    int connection = ConnectionNumber(display);
    int wake = linux_quit_wake_fd();
    for (;;)
    {
        // A quit signal closes the box: a logout must not wait for a click.
        // The signal wakes the wait through its pipe, also when it comes
        // just before the wait.
        if (gLinuxQuitSignal) return;
        if (!XPending(display))
        {
            pollfd items[2] = {{connection, POLLIN, 0}, {wake, POLLIN, 0}};
            poll(items, wake >= 0 ? 2 : 1, wake >= 0 ? -1 : LINUX_MESSAGE_QUIT_POLL_MS);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.xany.window != box->window)
        {
            // The program's window got the focus back: hand it on to the box.
            if (event.type == FocusIn && event.xany.window == box->parent && event.xfocus.mode == NotifyNormal)
                linux_message_take_focus(box);
            // The program's window stays drawn; closing it closes the box
            // too (the program then ends once its frame is over).
            else if (gLinuxWindowKeeper.event && gLinuxWindowKeeper.event(&event) == LinuxKeep_Close)
                return;
            continue;
        }
        switch (event.type)
        {
        case KeyPress:
        {
            // The press of a repeat pair can arrive after its release has
            // been taken; it still is no fresh press.
            if (event.xkey.time == box->releaseTime && event.xkey.keycode == box->releaseKeycode) break;
            KeySym key = XLookupKeysym(&event.xkey, 0);
            if (key == XK_Escape || key == XK_Return) return;
        }
        break;
        case KeyRelease:
        {
            box->releaseTime = event.xkey.time;
            box->releaseKeycode = event.xkey.keycode;
            if (XEventsQueued(display, QueuedAfterReading))
            {
                XEvent next;
                XPeekEvent(display, &next);
                if (next.type == KeyPress && next.xkey.window == event.xkey.window &&
                    next.xkey.time == event.xkey.time && next.xkey.keycode == event.xkey.keycode)
                    XNextEvent(display, &next);
            }
        }
        break;
        case ButtonRelease:
            if (event.xbutton.button == Button1 && box->hover) return;
            break;
        case MotionNotify:
        {
            s32 px = event.xmotion.x;
            s32 py = event.xmotion.y;
            u32 over = px >= box->buttonX && px < box->buttonX + box->buttonWidth && py >= box->buttonY &&
                       py < box->buttonY + box->buttonHeight;
            if (over != box->hover)
            {
                box->hover = over;
                linux_message_draw(box);
            }
        }
        break;
        case Expose:
            if (event.xexpose.count == 0) linux_message_draw(box);
            break;
        case MapNotify:
            linux_message_take_focus(box);
            linux_message_draw(box);
            break;
        case ClientMessage:
            if (box->deleteAtom && (Atom)event.xclient.data.l[0] == box->deleteAtom) return;
            break;
        default:
            break;
        }
    }
}

// [SECTION] Entry points
LinuxWindowKeeper gLinuxWindowKeeper;
volatile sig_atomic_t gLinuxQuitSignal;

static void linux_message_finish(PlatformErrorType type)
{
    if (type == PlatformErrorType_Fatal)
    {
        flush_log_to_file(gLogger, 1);
        exit(1);
    }
    AppInput* input = gLinuxState.currentInput;
    if (input)
    {
        clear_memory(input->keys, sizeof(input->keys));
        clear_memory(input->mouseButtons, sizeof(input->mouseButtons));
        input->wheel = 0;
        input->eventCount = 0;
        input->text.size = 0;
        if (input->text.data) input->text.data[0] = 0;
    }
}

void linux_error_message(PlatformErrorType type, char* text)
{
    const char* title = type == PlatformErrorType_Fatal ? "Orvik Audio | Fatal Error" : "Orvik Audio | Warning";
    const char* shown = text ? text : "";
    if (!gLinuxState.display)
    {
        fprintf(stderr, "%s: %s\n", title, shown);
        fflush(stderr);
        linux_message_finish(type);
        return;
    }

    // The box blocks the frame whose end would drain the log: what led to
    // it is in the log file while it is shown.
    flush_log_to_file(gLogger, 0);
    LinuxMessageBox box = {};
    box.display = gLinuxState.display;
    box.parent = gLinuxState.window ? (Window)gLinuxState.window : DefaultRootWindow(box.display);
    box.text = shown;
    if (linux_message_open(&box, title))
    {
        linux_message_run(&box);
        linux_message_close(&box);
    }
    if (gLinuxWindowKeeper.end) gLinuxWindowKeeper.end();
    linux_message_finish(type);
}

void linux_error_messagef_arg_list(PlatformErrorType type, char* format, va_list arguments)
{
    u8 text[LINUX_MESSAGE_BUFFER_SIZE];
    stringf_arg_list(sizeof(text), text, format, arguments);
    linux_error_message(type, (char*)text);
}

void linux_error_messagef(PlatformErrorType type, char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    linux_error_messagef_arg_list(type, format, arguments);
    va_end(arguments);
}
