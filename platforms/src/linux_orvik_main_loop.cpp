// linux_orvik_main_loop.cpp: start-up of the process, the main loop with its
// window events, clipboard and pacing, and shut-down.
//
// [SECTION] Clipboard
// [SECTION] Window manager requests
// [SECTION] Events
// [SECTION] Pacing
// [SECTION] Services table
// [SECTION] Start-up
// [SECTION] Main loop
// [SECTION] Shut-down
// [SECTION] The process
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <math.h>
#include <signal.h>
#include <sys/mman.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

#include "linux_files.h"
#include "linux_font_data.h"
#include "linux_icons.h"
#include "linux_log.h"
#include "linux_midi.h"
#include "linux_memory.h"
#include "linux_orvik.h"
#include "linux_orvik_message.h"
#include "linux_orvik_scale.h"
#include "linux_orvik_startup.h"
#include "linux_orvik_threads.h"
#include "linux_orvik_workarea.h"
#include "linux_path_trust.h"
#include "linux_process.h"
#include "linux_single_instance.h"
#include "linux_simple_opengl.h"
#include "orvik_stream.h"
#include "orvik_strings.h"
#include "simple_renderer.h"

PlatformApi platform;

static u8 gMaySkip;
// Set when the window's pixels may be gone or its size or scale changed: the
// next drawn frame is drawn whole, whatever the application found changed.
static u8 gWholeFrame = 1;
static u32 gFullscreen;
static u32 gAlwaysOnTop;
static f32 gUiScale = 1.0f;

#define LINUX_FRAME_EXTENTS_WAIT_MS 500u

// Where an install puts the resources, relative to the executable's
// directory (the build passes the one its install rules use).
#ifndef ZR5_INSTALLED_RESOURCES
#define ZR5_INSTALLED_RESOURCES "../share/zr5-control"
#endif

struct LinuxLoop
{
    u8 running;
    u8 closeRequested; // AppQuitKind: an asked close may be declined
    AppInput inputs[2];
    u32 currentIndex;
    u32 windowWidth;
    u32 windowHeight;
    f32 dt;
    timespec frameStart;
    char* displayName; // DISPLAY at start-up, or null
    f32 displayScale;
    f32 displayScaleTimer;
    int instanceSocket;
    Atom deleteWindowAtom;
    LinuxMidiDeviceCheck midiCheck;
    LinuxHeapSettle heapSettle;
    OpenGL* renderer;
};
static LinuxLoop gLoop;

// The window's size as the server reported it: the loop's known size, and
// the renderer's, which then needs no round trip to learn it each frame.
static void linux_note_configured_size(u32 width, u32 height)
{
    gLoop.windowWidth = width;
    gLoop.windowHeight = height;
    if (gLoop.renderer && gLoop.renderer->window)
    {
        gLoop.renderer->window->reportedWidth = width;
        gLoop.renderer->window->reportedHeight = height;
        gLoop.renderer->window->sizeReported = 1;
    }
}

// Set by SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, kill, Ctrl+C):
// the next frame takes it as a close of the window, so the closing frame
// runs and the program ends with status 0. An open message box closes.
static void linux_on_quit_signal(int) { linux_raise_quit_signal(); }

static const int gLinuxQuitSignals[3] = {SIGTERM, SIGINT, SIGHUP};
// The quit signals the process was started with ignored (nohup ignores
// SIGHUP, a shell's background job SIGINT): they stay ignored.
static u32 gLinuxIgnoredAtStart;

static void linux_catch_quit_signals()
{
    struct sigaction action = {};
    action.sa_handler = linux_on_quit_signal;
    sigemptyset(&action.sa_mask);
    // A second signal, while the closing frame still runs, ends the process
    // as it always did.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (u32 i = 0; i < OA_ARRAY_COUNT(gLinuxQuitSignals); ++i)
        if (!(gLinuxIgnoredAtStart & (1u << i))) sigaction(gLinuxQuitSignals[i], &action, nullptr);
}

// [SECTION] The display lost
// The X server gone (a logout, the server ended, the connection killed):
// Xlib calls its I/O error handler, which must not return, and with
// libX11 1.8 and later an exit handler, which may. Where the exit handler
// exists the loop goes on without the display and ends the program as a
// quit signal does: the closing frame logs what an update leaves and stores
// the settings, the ports close, the log is flushed. Without it the handler
// itself runs that closing frame (unless the error came from inside the
// application's frame, which cannot be entered again: then only the log is
// flushed) and ends the process.
#pragma weak XSetIOErrorExitHandler
static volatile sig_atomic_t gLinuxDisplayLost;
static u32 gLinuxInAppFrame;
static AppMemory* gLinuxLoopMemory;
static OA_Logger* gLinuxLoopLogger;

static void linux_close_without_display();

static int linux_on_display_lost(Display*)
{
    if (!gLinuxDisplayLost && gLinuxLoopLogger)
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "The connection to the X display was lost: closing");
    gLinuxDisplayLost = 1;
    linux_raise_quit_signal();
    if (!XSetIOErrorExitHandler) linux_close_without_display();
    return 0;
}

static void linux_on_display_lost_exit(Display*, void*) {}

static void linux_watch_display(Display* display)
{
    XSetIOErrorHandler(linux_on_display_lost);
    if (XSetIOErrorExitHandler) XSetIOErrorExitHandler(display, linux_on_display_lost_exit, nullptr);
}

static Display* linux_display() { return (Display*)gLinuxState.display; }

// [SECTION] Clipboard
void linux_request_clipboard()
{
    AppInput* input = gLinuxState.currentInput;
    if (!input || !gLinuxState.display) return;
    input->clipboardState = ClipboardState_Requested;
    gLinuxState.clipboardRequestTime = 0;
    XConvertSelection(linux_display(), gLinuxState.clipboardAtom, gLinuxState.utf8StringAtom,
                      gLinuxState.clipboardPropertyAtom, gLinuxState.clipboardWindow, CurrentTime);
}

void linux_set_clipboard(OA_String text)
{
    AppInput* input = gLinuxState.currentInput;
    if (!input || !gLinuxState.display) return;
    input->clipboard = linux_copy_clipboard_text(gLinuxState.clipboardBuffer, LINUX_CLIPBOARD_CAPACITY, text);
    input->clipboardState = ClipboardState_Owned;
    XSetSelectionOwner(linux_display(), gLinuxState.clipboardAtom, gLinuxState.clipboardWindow, CurrentTime);
}

static void linux_clipboard_notify(AppInput* input, XSelectionEvent* event)
{
    if (input->clipboardState != ClipboardState_Requested) return;
    if (event->property == None)
    {
        input->clipboardState = ClipboardState_Idle;
        return;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(linux_display(), gLinuxState.clipboardWindow, gLinuxState.clipboardPropertyAtom, 0, 4096,
                           False, gLinuxState.utf8StringAtom, &type, &format, &count, &remaining, &data) != Success)
    {
        input->clipboardState = ClipboardState_Idle;
        return;
    }
    if (type == gLinuxState.utf8StringAtom && format == 8)
    {
        OA_String text = {(u32)OA_MIN(count, (unsigned long)U32_MAX), data};
        input->clipboard = linux_copy_clipboard_text(gLinuxState.clipboardBuffer, LINUX_CLIPBOARD_CAPACITY, text);
        input->clipboardState = ClipboardState_Received;
    }
    else
    {
        input->clipboardState = ClipboardState_Idle;
    }
    if (data) XFree(data);
    XDeleteProperty(linux_display(), gLinuxState.clipboardWindow, gLinuxState.clipboardPropertyAtom);
}

static void linux_clipboard_request(AppInput* input, XSelectionRequestEvent* request)
{
    XSelectionEvent answer = {};
    answer.type = SelectionNotify;
    answer.requestor = request->requestor;
    answer.selection = request->selection;
    answer.target = request->target;
    answer.time = request->time;
    answer.property = None;
    if (request->property != None)
    {
        if (request->target == gLinuxState.targetsAtom)
        {
            Atom targets[2] = {gLinuxState.targetsAtom, gLinuxState.utf8StringAtom};
            XChangeProperty(linux_display(), request->requestor, request->property, XA_ATOM, 32, PropModeReplace,
                            (unsigned char*)targets, 2);
            answer.property = request->property;
        }
        else if (request->target == gLinuxState.utf8StringAtom)
        {
            XChangeProperty(linux_display(), request->requestor, request->property, gLinuxState.utf8StringAtom, 8,
                            PropModeReplace, input->clipboard.data, (int)input->clipboard.size);
            answer.property = request->property;
        }
    }
    XSendEvent(linux_display(), request->requestor, False, 0, (XEvent*)&answer);
}

// [SECTION] Window manager requests
static void linux_send_wm_state(u32 on, const char* stateName)
{
    Display* display = linux_display();
    Atom wmState = XInternAtom(display, "_NET_WM_STATE", False);
    Atom state = XInternAtom(display, stateName, False);
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = gLinuxState.window;
    event.xclient.message_type = wmState;
    event.xclient.format = 32;
    event.xclient.data.l[0] = on ? 1 : 0;
    event.xclient.data.l[1] = (long)state;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
}

struct LinuxExtentsWait
{
    Window window;
    Atom atom;
};

static Bool linux_is_extents_change(Display*, XEvent* event, XPointer arg)
{
    LinuxExtentsWait* wait = (LinuxExtentsWait*)arg;
    return event->type == PropertyNotify && event->xproperty.window == wait->window &&
           event->xproperty.atom == wait->atom;
}

// The window manager's frame extents (left, right, top, bottom). Waits a
// bounded time for the property, taking only its change events from the
// queue; without an answer the extents are 0.
static void linux_read_frame_extents(long extents[4])
{
    extents[0] = extents[1] = extents[2] = extents[3] = 0;
    Display* display = linux_display();
    Atom atom = XInternAtom(display, "_NET_FRAME_EXTENTS", True);
    if (atom == None) return;
    LinuxExtentsWait wait = {gLinuxState.window, atom};
    u64 deadline = linux_get_msec_stamp() + LINUX_FRAME_EXTENTS_WAIT_MS;
    for (;;)
    {
        Atom type;
        int format;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        int status = XGetWindowProperty(display, gLinuxState.window, atom, 0, 4, False, AnyPropertyType, &type,
                                        &format, &count, &remaining, &data);
        if (status == Success && count == 4 && remaining == 0 && format == 32)
        {
            for (u32 i = 0; i < 4; ++i) extents[i] = ((long*)data)[i];
            XFree(data);
            return;
        }
        if (data) XFree(data);
        XEvent event;
        while (XCheckIfEvent(display, &event, linux_is_extents_change, (XPointer)&wait))
        {
        }
        if (linux_get_msec_stamp() >= deadline) return;
        linux_sleep(5);
    }
}

static void linux_apply_ui_scale(f32 newScale)
{
    Display* display = linux_display();
    f32 ratio = newScale / gUiScale;
    f32 width = ceilf((f32)gLoop.windowWidth * ratio);
    f32 height = ceilf((f32)gLoop.windowHeight * ratio);
    f32 minWidth = ceilf(LINUX_MIN_WINDOW_WIDTH * newScale);
    f32 minHeight = ceilf(LINUX_MIN_WINDOW_HEIGHT * newScale);
    // Sizes go to the server as int; what does not convert is refused
    // (this also catches an infinite scale).
    const f32 limit = 2147483520.0f; // the largest float below 2^31
    if (!(newScale > 0.0f) || !(width <= limit) || !(height <= limit) || !(minWidth <= limit) ||
        !(minHeight <= limit) || width < 1.0f || height < 1.0f)
    {
        OA_LOG(gSystemLog, OA_LogLevel_Error, "Interface scale %f refused: the window size would be out of range.",
               (f64)newScale);
        return;
    }
    u32 newWidth = (u32)width;
    u32 newHeight = (u32)height;
    // Neither the window nor its smallest size may outgrow the work area.
    linux_limit_size_to_work_area(display, gLinuxState.window, &newWidth, &newHeight);
    u32 minW = (u32)minWidth, minH = (u32)minHeight;
    linux_limit_size_to_work_area(display, gLinuxState.window, &minW, &minH);

    // The window is measured before the new smallest size goes out: a
    // window manager enforces it at once, moving a grown window back onto
    // the screen, and the centre would then be taken from that move.
    XWindowAttributes attributes = {};
    XGetWindowAttributes(display, gLinuxState.window, &attributes);
    long extents[4];
    linux_read_frame_extents(extents);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, gLinuxState.window, DefaultRootWindow(display), (int)-extents[0],
                          (int)-extents[2], &x, &y, &child);

    XSizeHints* hints = XAllocSizeHints();
    if (hints)
    {
        hints->flags = PMinSize;
        hints->min_width = (int)minW;
        hints->min_height = (int)minH;
        XSetWMNormalHints(display, gLinuxState.window, hints);
        XFree(hints);
    }
    gUiScale = newScale;

    f32 dx = ((f32)attributes.width - (f32)newWidth) * 0.5f;
    f32 dy = ((f32)attributes.height - (f32)newHeight) * 0.5f;
    // The centre is kept only as far as the frame stays in the work area:
    // its title bar and the menu bar, where the scale is changed back,
    // must stay within reach.
    s32 frame[4] = {(s32)extents[0], (s32)extents[1], (s32)extents[2], (s32)extents[3]};
    LinuxWindowPlace place = linux_fit_window_place(linux_work_area(display), frame, x + (int)nearbyintf(dx),
                                                    y + (int)nearbyintf(dy), newWidth, newHeight);
    XMoveResizeWindow(display, gLinuxState.window, place.x, place.y, place.width, place.height);
    gLoop.windowWidth = place.width;
    gLoop.windowHeight = place.height;
}

// [SECTION] Events
// The text a key press types, through the input method.
static void linux_key_text(AppInput* input, XKeyEvent* key)
{
    u8 text[64];
    Status status = 0;
    int count = Xutf8LookupString((XIC)gLinuxState.inputContext, key, (char*)text, sizeof(text), nullptr, &status);
    if (status == XLookupChars && count > 0) linux_input_text(input, text, (u32)count);
}

// The window destroyed or the window manager's close button: the loop ends
// once the frame is over, in a normal frame as in a wait inside one.
static void linux_note_close_request(const XEvent* event)
{
    if (event->type == DestroyNotify && event->xdestroywindow.window == gLinuxState.window)
        gLoop.closeRequested = AppQuit_Now;
    if (event->type == ClientMessage && (Atom)event->xclient.data.l[0] == gLoop.deleteWindowAtom &&
        !gLoop.closeRequested)
        gLoop.closeRequested = AppQuit_Asked;
}

static void linux_handle_event(AppInput* input, XEvent* event)
{
    Display* display = linux_display();
    switch (event->type)
    {
    case KeyPress:
        // The key first, so that its queued press owns the text it types.
        linux_input_key(input, event->xkey.keycode, 1, event->xkey.state);
        linux_key_text(input, &event->xkey);
        break;
    case KeyRelease:
    {
        if (XEventsQueued(display, QueuedAfterReading))
        {
            XEvent next;
            XPeekEvent(display, &next);
            if (next.type == KeyPress && next.xkey.time == event->xkey.time &&
                next.xkey.keycode == event->xkey.keycode)
            {
                linux_input_key_repeat(input, next.xkey.keycode);
                linux_key_text(input, &next.xkey);
                XNextEvent(display, &next);
                break;
            }
        }
        linux_input_key(input, event->xkey.keycode, 0, event->xkey.state);
    }
    break;
    case ButtonPress:
    case ButtonRelease:
        linux_input_button(input, event->xbutton.button, event->type == ButtonPress, event->xbutton.state);
        break;
    case MotionNotify:
        linux_input_motion(input, (f32)event->xmotion.x, (f32)event->xmotion.y, event->xmotion.state);
        break;
    case FocusIn:
    {
        input->targetFrameRate = LINUX_FOCUSED_FRAME_RATE;
        // The focus event carries no modifier state: ask the pointer for it.
        Window root, child;
        int rx, ry, wx, wy;
        unsigned int mask = 0;
        if (XQueryPointer(display, gLinuxState.window, &root, &child, &rx, &ry, &wx, &wy, &mask))
            linux_input_motion(input, input->mousePosition.x, input->mousePosition.y, mask);
        gMaySkip = 0;
    }
    break;
    case FocusOut: linux_input_focus_out(input); break;
    case ConfigureNotify:
        linux_note_configured_size((u32)event->xconfigure.width, (u32)event->xconfigure.height);
        gMaySkip = 0;
        gWholeFrame = 1;
        break;
    case Expose:
    case MapNotify:
        gMaySkip = 0;
        gWholeFrame = 1;
        break;
    case DestroyNotify:
    case ClientMessage: linux_note_close_request(event); break;
    case SelectionRequest: linux_clipboard_request(input, &event->xselectionrequest); break;
    case SelectionNotify: linux_clipboard_notify(input, &event->xselection); break;
    case SelectionClear:
        if (input->clipboardState == ClipboardState_Owned) input->clipboardState = ClipboardState_Idle;
        break;
    default: break;
    }
}

// A press that would collapse with one of this frame, or an input event
// beyond the frame's queue, is left for the next frame.
static b32 linux_event_waits_for_next_frame(const AppInput* input, const XEvent* event)
{
    switch (event->type)
    {
    case KeyPress: return linux_input_would_collapse(input, AppInputEvent_KeyPress, event->xkey.keycode);
    case KeyRelease: return linux_input_would_collapse(input, AppInputEvent_KeyRelease, event->xkey.keycode);
    case ButtonPress: return linux_input_would_collapse(input, AppInputEvent_ButtonPress, event->xbutton.button);
    case ButtonRelease:
        return linux_input_would_collapse(input, AppInputEvent_ButtonRelease, event->xbutton.button);
    default: return 0;
    }
}

// [SECTION] Waits inside a frame
// A dialog program or the message box runs inside the application's frame.
// Meanwhile the window is kept: drawn again from the frame presented last
// whenever it is uncovered or resized, its input dropped, a close (or a quit
// signal) noted for the loop, which honours it once the frame is over.
static u32 linux_keep_window_event(XEvent* event)
{
    if (!gLinuxState.display || event->xany.window != gLinuxState.window) return LinuxKeep_NotTheWindows;
    switch (event->type)
    {
    case Expose:
        if (event->xexpose.count == 0) linux_show_kept_frame(gLoop.renderer, gLoop.windowWidth, gLoop.windowHeight);
        break;
    case MapNotify: linux_show_kept_frame(gLoop.renderer, gLoop.windowWidth, gLoop.windowHeight); break;
    case ConfigureNotify:
        linux_note_configured_size((u32)event->xconfigure.width, (u32)event->xconfigure.height);
        linux_show_kept_frame(gLoop.renderer, gLoop.windowWidth, gLoop.windowHeight);
        break;
    case DestroyNotify:
    case ClientMessage: linux_note_close_request(event); break;
    case SelectionRequest:
    case SelectionNotify:
    case SelectionClear:
        // Other programs asking for the clipboard are answered meanwhile.
        if (gLinuxState.currentInput) linux_handle_event(gLinuxState.currentInput, event);
        break;
    default: break; // input to the window is dropped
    }
    if (gLinuxQuitSignal) gLoop.closeRequested = AppQuit_Now;
    return gLoop.closeRequested ? LinuxKeep_Close : LinuxKeep_Taken;
}

static u32 linux_keep_window_serve()
{
    Display* display = linux_display();
    if (display)
    {
        while (XPending(display))
        {
            XEvent event;
            XNextEvent(display, &event);
            if (XFilterEvent(&event, None)) continue;
            linux_keep_window_event(&event);
        }
    }
    if (gLinuxQuitSignal) gLoop.closeRequested = AppQuit_Now;
    return gLoop.closeRequested;
}

static void linux_keep_window_end()
{
    // What was held when the wait began was let go unseen meanwhile.
    AppInput* input = gLinuxState.currentInput;
    if (input)
    {
        for (u32 i = 0; i < AppKey_Count; ++i) linux_button_release(input->keys + i);
        for (u32 i = 0; i < MouseButton_Count; ++i) linux_button_release(input->mouseButtons + i);
        input->modifiers = 0;
    }
    // The window was drawn meanwhile, not by the frames: the next is whole.
    gMaySkip = 0;
    gWholeFrame = 1;
}

static int linux_keep_window_fd()
{
    return gLinuxState.display ? ConnectionNumber(linux_display()) : -1;
}

// [SECTION] Pacing
static f32 linux_seconds_between(const timespec& start, const timespec& end)
{
    return (f32)(end.tv_sec - start.tv_sec) + (f32)(end.tv_nsec - start.tv_nsec) * 1e-9f;
}

static f32 linux_seconds_since(const timespec& start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return linux_seconds_between(start, now);
}

#define LINUX_FRAME_SPIN_SECONDS 0.0001f

// Sleeps to just before the end of the period and spins on the clock for
// the last moment, so that periods are exact while the processor idles. The
// spin is bounded in time: a share of the wait would cost a share of a core.
static void linux_wait_frame_period(f32 targetFrameRate)
{
    if (!(targetFrameRate > 0.0f)) return;
    f32 period = 1.0f / targetFrameRate;
    f32 elapsed = linux_seconds_since(gLoop.frameStart);
    if (period <= elapsed) return;
    f32 sleepUntil = period - LINUX_FRAME_SPIN_SECONDS;
    if (sleepUntil > elapsed)
    {
        u64 nanoseconds = (u64)gLoop.frameStart.tv_nsec + (u64)((f64)sleepUntil * 1e9);
        timespec wake;
        wake.tv_sec = gLoop.frameStart.tv_sec + (time_t)(nanoseconds / 1000000000u);
        wake.tv_nsec = (long)(nanoseconds % 1000000000u);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR)
        {
        }
    }
    while (linux_seconds_since(gLoop.frameStart) < period)
    {
    }
}

// [SECTION] Services table
void linux_fill_platform_api(PlatformApi* api)
{
    api->cpuInfo = gCpuInfo;
    api->memoryAllocate = linux_memory_allocate;
    api->memoryDeallocate = linux_memory_deallocate;
    api->circularBufferAllocate = linux_circular_buffer_allocate;
    api->circularBufferDeallocate = linux_circular_buffer_deallocate;
    api->getFilePosition = linux_get_file_position;
    api->setFilePosition = linux_set_file_position;
    api->getFileSize = linux_get_file_size;
    api->readEntireFile = linux_read_entire_file;
    api->writeEntireFile = linux_write_entire_file;
    api->replaceEntireFile = linux_replace_entire_file;
    api->replaceOwnFile = linux_replace_own_file;
    api->getAllFilesOfTypeBegin = linux_get_all_files_of_type_begin;
    api->getAllFilesOfTypeEnd = linux_get_all_files_of_type_end;
    api->openNextFile = linux_open_next_file;
    api->getAllInDir = linux_get_all_in_dir;
    api->openFile = linux_open_file;
    api->closeFile = linux_close_file;
    api->readFromFile = linux_read_from_file;
    api->writeToFile = linux_write_to_file;
    api->removeFile = linux_remove_file;
    api->addWorkEntry = linux_add_work_entry;
    api->completeAllWork = linux_complete_all_work;
    api->createThread = linux_create_thread;
    api->sleep = linux_sleep;
    api->errorMessage = linux_error_message;
    api->errorMessagef = linux_error_messagef;
    api->errorMessagefArgList = linux_error_messagef_arg_list;
    api->getLocalTime = linux_get_local_time;
    api->getMsecStamp = linux_get_msec_stamp;
    api->requestClipboard = linux_request_clipboard;
    api->setClipboard = linux_set_clipboard;
    api->openUrl = linux_open_url;
    static FontBlob fontBlobs[1] = {{OA_STR("font"), {0, nullptr}}};
    fontBlobs[0].data = OA_Buffer{gInterfaceFontBlobSize, (u8*)gInterfaceFontBlob};
    api->fontBlobCount = 1;
    api->fontBlobs = fontBlobs;
}

// [SECTION] Start-up
static void linux_fatal_early(const char* message)
{
    OA_LOG(gSystemLog, OA_LogLevel_Fatal, "%s", message);
    flush_log_to_file(gLogger, 1);
    exit(1);
}

static u32 linux_setup_input_method()
{
    Display* display = linux_display();
    XIM method = XOpenIM(display, nullptr, nullptr, nullptr);
    if (!method)
    {
        OA_LOG(gSystemLog, OA_LogLevel_Error, "Could not open Input Method");
        return 0;
    }
    XIMStyles* styles = nullptr;
    if (XGetIMValues(method, XNQueryInputStyle, &styles, nullptr) != nullptr || !styles)
    {
        OA_LOG(gSystemLog, OA_LogLevel_Error, "Could not retrieve the Input Styles");
        return 0;
    }
    XIMStyle chosen = 0;
    for (u32 i = 0; i < styles->count_styles; ++i)
    {
        if (styles->supported_styles[i] == (XIMPreeditNothing | XIMStatusNothing))
        {
            chosen = styles->supported_styles[i];
            break;
        }
    }
    XFree(styles);
    if (!chosen)
    {
        OA_LOG(gSystemLog, OA_LogLevel_Error, "Could not match a useable Input Style");
        return 0;
    }
    XIC context = XCreateIC(method, XNInputStyle, chosen, XNClientWindow, gLinuxState.window, XNFocusWindow,
                            gLinuxState.window, nullptr);
    if (!context)
    {
        OA_LOG(gSystemLog, OA_LogLevel_Error, "Could not create a Input Context");
        return 0;
    }
    gLinuxState.inputContext = (_XIC*)context;
    return 1;
}

static void linux_set_window_properties(Display* display, Window window, const LinuxIconProperty* icons)
{
    XSizeHints* hints = XAllocSizeHints();
    if (hints)
    {
        hints->flags = USPosition | USSize | PMinSize;
        hints->x = 0;
        hints->y = 0;
        hints->width = LINUX_MIN_WINDOW_WIDTH;
        hints->height = LINUX_MIN_WINDOW_HEIGHT;
        hints->min_width = LINUX_MIN_WINDOW_WIDTH;
        hints->min_height = LINUX_MIN_WINDOW_HEIGHT;
        XSetWMNormalHints(display, window, hints);
        XSetStandardProperties(display, window, "ZR5 Control | Orvik Audio", "ZR5 Control", None, nullptr, 0, hints);
        XFree(hints);
    }
    gLoop.deleteWindowAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &gLoop.deleteWindowAtom, 1);

    Atom iconAtom = XInternAtom(display, "_NET_WM_ICON", True);
    if (iconAtom != None && icons->count)
    {
        XChangeProperty(display, window, iconAtom, XA_CARDINAL, 32, PropModeReplace, (unsigned char*)icons->items,
                        (int)OA_SAFE_TRUNCATE_U32(icons->count));
    }

    XClassHint* classHint = XAllocClassHint();
    if (classHint)
    {
        classHint->res_name = (char*)"zr5-control";
        classHint->res_class = (char*)"zr5-control";
        XSetClassHint(display, window, classHint);
        XFree(classHint);
    }
}

static void linux_raise_window()
{
    XMapRaised(linux_display(), gLinuxState.window);
}

// The steps of start-up, in the order linux_main takes them, each once on
// the main thread.

// A reader that went away (a closed pipe on standard output) makes a write
// fail with a status instead of ending the process. Until the window is
// mapped, a quit signal ends the process at once, as its default does, in
// whatever call start-up waits (a handler's flag would wait for that call
// to return, and a call waiting in the kernel only returns for a signal
// that kills): nothing is stored before the first frame, so nothing is
// lost. From the mapping on they are caught and close the window.
static void linux_set_up_signals()
{
    signal(SIGPIPE, SIG_IGN);
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (u32 i = 0; i < OA_ARRAY_COUNT(gLinuxQuitSignals); ++i)
    {
        struct sigaction inherited = {};
        if (sigaction(gLinuxQuitSignals[i], nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
        {
            gLinuxIgnoredAtStart |= 1u << i;
            continue;
        }
        sigaction(gLinuxQuitSignals[i], &action, nullptr);
    }
}

static void linux_read_processor_features()
{
    CpuidReport report = linux_read_cpuid();
    gCpuInfo = linux_decode_cpu_info(&report);
    crc32_use_carryless(gCpuInfo.extensionFlags & CpuExtension_CarrylessMultiply);
}

static void linux_link_block_list()
{
    linux_memory_init();
    gBlockAllocator.allocate = linux_memory_allocate;
    gBlockAllocator.deallocate = linux_memory_deallocate;
}

// The user data directory comes before the single-instance check, which may
// keep its socket there. It is opened once, by a walk that judges each
// directory on the way, and held: every later file operation in it goes
// through that descriptor. The descriptor, or -1 when there is none.
static int linux_open_user_data_directory()
{
    static char userPath[LINUX_PATH_CAPACITY];
    const char* home = getenv("HOME");
    platform.userPath = linux_build_user_path(userPath, sizeof(userPath), getenv("XDG_DATA_HOME"), home);
    static LinuxDirectoryWalk walk;
    int dataDirFd = -1;
    if (platform.userPath.size)
    {
        dataDirFd = linux_walk_directory(&walk, userPath, LinuxWalk_Create);
        // A path that a directory on the way makes unsafe, or that could
        // not be made or opened, is not used at all: the user is told which
        // directory and why.
        if (dataDirFd < 0) platform.userPathDistrust = string_from_cstring(walk.reason);
    }
    linux_hold_data_directory(dataDirFd, platform.userPath);
    return dataDirFd;
}

// How long a second start waits for the running instance to raise its
// window: it reads knocks once a frame.
#define LINUX_KNOCK_ANSWER_WAIT_MS 5000u

// Xlib set up for threads, then the display DISPLAY names, else the default
// one; null when none opens.
static Display* linux_connect_display(const char* displayName)
{
    XInitThreads();
    Display* display = displayName ? XOpenDisplay(displayName) : nullptr;
    if (!display) display = XOpenDisplay(nullptr);
    return display;
}

// The running instance did not show its window: a box of this start's own
// on the display, or the line on standard error without one.
static void linux_tell_already_running()
{
    Display* display = linux_connect_display(getenv("DISPLAY"));
    gLinuxState.display = display;
    gLinuxState.window = 0;
    linux_error_message(PlatformErrorType_Warning,
                        (char*)"ZR5 Control is already running, but its window could not be brought to the front.\n"
                               "It may be waiting on a message of its own, or run on another display.");
    if (display) XCloseDisplay(display);
    gLinuxState.display = nullptr;
}

// The single-instance check. True when another instance runs: it was
// knocked, the line is logged and flushed, and this start is to end with
// status 1. Otherwise the bound socket (or -1) stays in the loop's state.
static bool linux_another_instance_runs(OA_Logger* logger, int dataDirFd)
{
    char instanceDirectory[LINUX_PATH_CAPACITY];
    int instanceDirFd = linux_instance_directory(instanceDirectory, sizeof(instanceDirectory),
                                                 getenv("XDG_RUNTIME_DIR"), dataDirFd, platform.userPath);
    int answer = -1;
    LinuxInstanceCheck instance =
        linux_single_instance_check(instanceDirFd, instanceDirectory, nullptr, &gLoop.instanceSocket, &answer);
    if (instanceDirFd >= 0) close(instanceDirFd);
    if (instance == LinuxInstance_AlreadyRunning)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Application already running");
        flush_log_to_file(logger, 1);
        // The running window comes to the front where the user looks; when
        // it does not (that instance waits on a box of its own, say), a box
        // here says so.
        u32 answered = linux_instance_answered(answer, LINUX_KNOCK_ANSWER_WAIT_MS);
        linux_instance_answer_close(answer);
        if (!answered) linux_tell_already_running();
        return true;
    }
    return false;
}

// A run killed in the middle of a replace left its temporary behind; no
// other run of this user is going now that could still be writing it.
static void linux_remove_leftover_temporaries(int dataDirFd)
{
    if (dataDirFd >= 0) linux_remove_stale_temporaries(platform.userPath);
}

static void linux_load_alsa()
{
    linux_midi_load_alsa();
    platform.midiOpenPort = linux_midi_open_port;
    platform.midiClosePort = linux_midi_close_port;
    platform.midiSend = linux_midi_send;
}

static void linux_find_resources_path()
{
    static char resourcesPath[LINUX_PATH_CAPACITY];
    platform.resourcesPath = linux_build_resources_path(resourcesPath, sizeof(resourcesPath), platform.exeDirectory,
                                                        ZR5_INSTALLED_RESOURCES);
}

// The icon property's buffer lives for the whole run.
static LinuxIconProperty linux_decode_window_icons()
{
    static OA_MemoryArena iconArena;
    return linux_build_icon_property(&iconArena, gLinuxAppIcons, LINUX_APP_ICON_COUNT, gSystemLog);
}

// No display ends the process (status 1). DISPLAY is kept for the display
// scale's reads.
static Display* linux_open_display()
{
    const char* displayName = getenv("DISPLAY");
    Display* display = linux_connect_display(displayName);
    if (!display) linux_fatal_early("Unable to open X11 display.");
    fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
    gLoop.displayName = (char*)displayName;
    return display;
}

// The back-end makes the window; without one the process ends (status 1).
static OpenGL* linux_create_window(Display* display, OA_Logger* logger)
{
    RendererLimits limits = {4194304u, 256u, 134217728u};
    linux_set_renderer_blocks(linux_memory_allocate, linux_memory_deallocate);
    OpenGL* renderer = linux_load_renderer(display, logger, 0, 0, LINUX_MIN_WINDOW_WIDTH, LINUX_MIN_WINDOW_HEIGHT,
                                           &limits);
    gLogger = logger;
    if (!renderer || !renderer->window || !renderer->window->window)
        linux_fatal_early("Couldn't get a window to render to.");
    gLinuxState.display = display;
    gLinuxState.window = renderer->window->window;
    return renderer;
}

// Exposure is asked for besides the back-end's events: an uncovered window
// must be drawn again.
static void linux_select_exposure(Display* display, Window window)
{
    XWindowAttributes selected = {};
    XGetWindowAttributes(display, window, &selected);
    XSelectInput(display, window, selected.your_event_mask | ExposureMask);
}

static void linux_intern_clipboard_atoms(Display* display, Window window)
{
    gLinuxState.clipboardWindow = window;
    gLinuxState.clipboardAtom = XInternAtom(display, "CLIPBOARD", False);
    gLinuxState.utf8StringAtom = XInternAtom(display, "UTF8_STRING", False);
    gLinuxState.clipboardPropertyAtom = XInternAtom(display, "DUDODEZARO_ZUROZAV", False);
    gLinuxState.targetsAtom = XInternAtom(display, "TARGETS", False);
}

static void linux_create_work_queues(AppMemory* memory)
{
    static OA_MemoryArena platformArena;
    static PlatformWorkQueue highPriorityQueue;
    static PlatformWorkQueue lowPriorityQueue;
    u32 highWorkers = linux_init_work_queue(&highPriorityQueue, &platformArena);
    u32 lowWorkers = linux_init_work_queue(&lowPriorityQueue, &platformArena);
    OA_LOG(gSystemLog, OA_LogLevel_Info, "Created %u high priority threads.", highWorkers);
    OA_LOG(gSystemLog, OA_LogLevel_Info, "Created %u low priority threads.", lowWorkers);
    memory->highPriorityQueue = &highPriorityQueue;
    memory->lowPriorityQueue = &lowPriorityQueue;
}

static void linux_set_loop_flags()
{
    gLoop.running = 1;
    gLoop.closeRequested = 0;
}

// All of AppMemory but the queues (set with them) and the MIDI fields.
static void linux_fill_app_memory(AppMemory* memory, OA_Logger* logger, OpenGL* renderer, int argc, char** argv)
{
    memory->platform = platform;
    memory->logger = logger;
    memory->state = nullptr;
    memory->renderer = renderer;
    gLoop.renderer = renderer;
    memory->argc = (u32)argc;
    memory->argv = argv;
}

// A dialog program's wait, and the message box's, keep the window.
static void linux_keep_window_in_waits()
{
    gLinuxChildWait.fd = linux_keep_window_fd();
    gLinuxChildWait.serve = linux_keep_window_serve;
    gLinuxChildWait.end = linux_keep_window_end;
    gLinuxWindowKeeper.event = linux_keep_window_event;
    gLinuxWindowKeeper.end = linux_keep_window_end;
}

// The live port list, the input ring, the device check and the input thread.
static void linux_start_midi(AppMemory* memory)
{
    linux_midi_begin(&memory->midiPorts, &memory->midiInput, &gLoop.midiCheck);
    if (!memory->midiInput.base) linux_fatal_early("Couldn't allocate the MIDI input ring.");
    linux_base_create_thread(&gMidiInputThread.arena, linux_midi_handle_input, &gMidiInputThread);
}

static void linux_clear_inputs()
{
    clear_memory(gLoop.inputs, sizeof(gLoop.inputs));
    gLoop.inputs[0].targetFrameRate = LINUX_FOCUSED_FRAME_RATE;
    gLoop.inputs[1].targetFrameRate = LINUX_FOCUSED_FRAME_RATE;
}

// The start of the first frame, for the second frame's dt.
static void linux_start_frame_clock()
{
    clock_gettime(CLOCK_MONOTONIC, &gLoop.frameStart);
}

// The window's size as the loop knows it, and the pointer in the record the
// first frame takes as its predecessor, with the clipboard behind it.
static void linux_read_window_and_pointer(Display* display, Window window)
{
    XWindowAttributes attributes = {};
    XGetWindowAttributes(display, window, &attributes);
    linux_note_configured_size((u32)attributes.width, (u32)attributes.height);
    // The first frame takes record 0 as its predecessor.
    gLoop.currentIndex = 1;
    AppInput* first = &gLoop.inputs[0];
    {
        Window root, child;
        int rx, ry, wx, wy;
        unsigned int mask;
        if (XQueryPointer(display, window, &root, &child, &rx, &ry, &wx, &wy, &mask))
            first->mousePosition = v2{(f32)wx, (f32)wy};
    }
    first->clipboard = OA_String{0, gLinuxState.clipboardBuffer};
}

static void linux_read_display_scale()
{
    XrmInitialize();
    gLoop.displayScale = linux_get_dpi_scale(gLoop.displayName);
    gLoop.displayScaleTimer = 0;
}

// [SECTION] Main loop
// Frames until the application quits or the window closes; the first
// frame's dt is 1/30 s.
static void linux_run_main_loop(OA_Logger* logger, AppMemory* memory)
{
    Display* display = linux_display();
    Window window = gLinuxState.window;
    OpenGL* renderer = gLoop.renderer;
    gLoop.dt = 1.0f / 30.0f;
    for (u32 frame = 0;; ++frame)
    {
        if (frame > 0)
        {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            gLoop.dt = linux_seconds_between(gLoop.frameStart, now);
            gLoop.frameStart = now;
            flush_log_to_file(logger, 0);
            if (!gLoop.running) break;
            gLoop.currentIndex ^= 1u;
        }
        AppInput* input = &gLoop.inputs[gLoop.currentIndex];
        AppInput* previous = &gLoop.inputs[gLoop.currentIndex ^ 1u];

        LinuxKnockAnswer knockAnswer;
        if (linux_read_knock(gLoop.instanceSocket, &knockAnswer))
        {
            linux_raise_window();
            XFlush(display);
            linux_answer_knock(gLoop.instanceSocket, &knockAnswer);
        }

        input->dt = gLoop.dt;
        gLoop.displayScaleTimer -= gLoop.dt;
        if (gLoop.displayScaleTimer <= 0 && !gLinuxDisplayLost)
        {
            gLoop.displayScale = linux_get_dpi_scale(gLoop.displayName);
            gLoop.displayScaleTimer += 1.0f;
        }

        linux_prepare_input(input, previous);
        gLinuxState.currentInput = input;

        if (gLinuxQuitSignal) gLoop.closeRequested = AppQuit_Now;
        while (!gLoop.closeRequested && !gLinuxDisplayLost && XPending(display))
        {
            XEvent event;
            XPeekEvent(display, &event);
            if (linux_event_waits_for_next_frame(input, &event)) break;
            XNextEvent(display, &event);
            if (XFilterEvent(&event, None)) continue;
            linux_handle_event(input, &event);
        }
        if (gLinuxDisplayLost) gLoop.closeRequested = AppQuit_Now;
        input->quitRequested = gLoop.closeRequested;
        u32 closeShown = gLoop.closeRequested;

        if (input->clipboardState == ClipboardState_Requested)
        {
            gLinuxState.clipboardRequestTime += gLoop.dt;
            if (gLinuxState.clipboardRequestTime > 1.0f) input->clipboardState = ClipboardState_Idle;
        }

        u32 drawEndX = gLoop.windowWidth, drawEndY = gLoop.windowHeight;
        if (drawEndX == 0 || drawEndY == 0) drawEndX = drawEndY = 0;
        RenderCommands* commands = linux_begin_frame(renderer, logger, gLoop.windowWidth, gLoop.windowHeight,
                                                     gLoop.windowWidth, gLoop.windowHeight, 0, 0, drawEndX, drawEndY);
        linux_input_clip_position(input, drawEndX, drawEndY);
        commands->displayScale = gLoop.displayScale;
        commands->uiScale = gUiScale;

        gLinuxInAppFrame = 1;
        app_update_and_render(memory, input, commands);
        gLinuxInAppFrame = 0;
        gLogger = logger;

        if (input->requests & AppRequest_Quit) gLoop.running = 0;
        // Nothing more goes to the display: the closing frame has run.
        if (gLinuxDisplayLost && input->quitRequested == AppQuit_Now)
        {
            gLoop.running = 0;
            continue;
        }
        bool undrawn = (input->requests & AppRequest_FrameUnchanged) && gMaySkip;
        gMaySkip = 1;

        u32 requestedWidth = commands->requestedWindowWidth, requestedHeight = commands->requestedWindowHeight;
        if (requestedWidth != gLoop.windowWidth || requestedHeight != gLoop.windowHeight)
        {
            // What the screen cannot show is not asked for: the content
            // scrolls inside a window cut to the work area.
            linux_limit_size_to_work_area(display, window, &requestedWidth, &requestedHeight);
        }
        if (requestedWidth != gLoop.windowWidth || requestedHeight != gLoop.windowHeight)
        {
            linux_resize_in_work_area(display, window, requestedWidth, requestedHeight);
            gLoop.windowWidth = requestedWidth;
            gLoop.windowHeight = requestedHeight;
            gWholeFrame = 1;
        }
        if (input->requests & AppRequest_ToggleFullscreen)
        {
            gFullscreen ^= 1u;
            linux_send_wm_state(gFullscreen, "_NET_WM_STATE_FULLSCREEN");
        }
        if (input->requests & AppRequest_ToggleAlwaysOnTop)
        {
            gAlwaysOnTop ^= 1u;
            linux_send_wm_state(gAlwaysOnTop, "_NET_WM_STATE_ABOVE");
        }
        if (input->requests & AppRequest_UiScaleChanged)
        {
            linux_apply_ui_scale(commands->uiScale);
            gWholeFrame = 1;
        }

        linux_midi_update_devices(&gLoop.midiCheck, gLoop.dt);

        if (!undrawn)
        {
            if (gWholeFrame) commands->damageCount = 0;
            gWholeFrame = 0;
            linux_end_frame(renderer, commands);
            // The picture the window shows is the next frame's, then: an
            // unchanged application must not leave it at this one.
            if (!linux_frame_fills_window(renderer))
            {
                gMaySkip = 0;
                gWholeFrame = 1;
            }
        }
        if (linux_heap_settle_step(&gLoop.heapSettle, !undrawn, gLoop.dt)) linux_settle_memory();
        // Without vsync the swap returns at once; a drawn frame waits out
        // the period too, so that the loop never spins.
        linux_wait_frame_period(linux_frame_rate(input));

        if (input->quitRequested) gLoop.running = 0;
        // A close the application was shown and declined (an update runs): the
        // window stays, and the next close is a new question. One that came
        // during the frame (a dialog's wait) is shown in the next.
        else if (closeShown == AppQuit_Asked && gLoop.closeRequested == AppQuit_Asked)
            gLoop.closeRequested = AppQuit_None;
    }
}

// [SECTION] Shut-down
// The open ports closed and the input thread told to stop (not waited for),
// the high-priority work still queued run, the log flushed.
static void linux_shut_down(OA_Logger* logger, AppMemory* memory)
{
    linux_midi_end(memory->midiPorts, &gMidiInputThread);
    linux_complete_all_work(memory->highPriorityQueue);
    flush_log_to_file(logger, 1);
}

// Where Xlib cannot go on without its display: the closing frame as a quit
// signal would run it, if the error came from outside the application's
// frame, then the shut-down; the process ends with status 1.
static void linux_close_without_display()
{
    if (gLinuxLoopMemory && gLinuxLoopLogger && gLoop.renderer && !gLinuxInAppFrame)
    {
        AppInput* input = &gLoop.inputs[gLoop.currentIndex ^ 1u];
        linux_prepare_input(input, &gLoop.inputs[gLoop.currentIndex]);
        input->dt = gLoop.dt;
        input->quitRequested = AppQuit_Now;
        RenderCommands* commands = linux_begin_frame(gLoop.renderer, gLinuxLoopLogger, gLoop.windowWidth,
                                                     gLoop.windowHeight, gLoop.windowWidth, gLoop.windowHeight, 0, 0,
                                                     gLoop.windowWidth, gLoop.windowHeight);
        commands->displayScale = gLoop.displayScale;
        commands->uiScale = gUiScale;
        gLinuxInAppFrame = 1;
        app_update_and_render(gLinuxLoopMemory, input, commands);
        gLinuxInAppFrame = 0;
        gLogger = gLinuxLoopLogger;
    }
    if (gLinuxLoopMemory && gLinuxLoopLogger) linux_shut_down(gLinuxLoopLogger, gLinuxLoopMemory);
    exit(1);
}

// [SECTION] The process
// Start-up step by step, the main loop, shut-down. The user data directory
// is opened before the single-instance check, which may keep its socket in
// it.
int linux_main(int argc, char** argv)
{
    linux_set_up_signals();
    linux_read_processor_features();
    linux_link_block_list();
    OA_Logger* logger = linux_create_logger();
    if (!logger) return 1;
    linux_fill_platform_api(&platform);
    int dataDirFd = linux_open_user_data_directory();
    if (linux_another_instance_runs(logger, dataDirFd)) return 1;
    linux_remove_leftover_temporaries(dataDirFd);
    linux_load_alsa();
    linux_find_dialog_program(&platform);
    linux_split_exe_path(&gLinuxState, &platform);
    linux_find_resources_path();
    LinuxIconProperty icons = linux_decode_window_icons();
    Display* display = linux_open_display();
    OpenGL* renderer = linux_create_window(display, logger);
    Window window = gLinuxState.window;
    linux_set_window_properties(display, window, &icons);
    linux_select_exposure(display, window);
    linux_intern_clipboard_atoms(display, window);
    static AppMemory memory;
    linux_create_work_queues(&memory);
    linux_set_loop_flags();
    linux_fill_app_memory(&memory, logger, renderer, argc, argv);
    linux_keep_window_in_waits();
    linux_start_midi(&memory);
    linux_clear_inputs();
    linux_start_frame_clock();
    if (!linux_setup_input_method())
    {
        // A failed input method is a failure of start-up, not a normal end.
        flush_log_to_file(logger, 1);
        return 1;
    }
    // From the moment the window shows, a quit signal is a close of it.
    linux_catch_quit_signals();
    linux_raise_window();
    linux_read_window_and_pointer(display, window);
    linux_read_display_scale();

    gLinuxLoopMemory = &memory;
    gLinuxLoopLogger = logger;
    linux_watch_display(display);
    linux_run_main_loop(logger, &memory);
    linux_shut_down(logger, &memory);
    // The display went away under the program: not an end the user asked for.
    return gLinuxDisplayLost ? 1 : 0;
}
