// linux_orvik.h: the Linux platform layer's own state and what its main
// loop is made of: the state the loop and its services share, the frame
// input pieces, the window kept during a wait inside a frame, and the
// process's entry.
//
// Contract: main thread only, but for gLinuxQuitSignal, which a signal
// handler sets. The loop's other components have headers of their own:
// linux_memory.h, linux_orvik_threads.h, linux_orvik_startup.h,
// linux_path_trust.h, linux_single_instance.h, linux_orvik_workarea.h,
// linux_orvik_message.h, linux_orvik_scale.h, linux_log.h (log groups).
#pragma once

#include <signal.h>

#include "orvik_platform.h"

// [SECTION] Platform state
#define LINUX_CLIPBOARD_CAPACITY 16384u
#define LINUX_PATH_CAPACITY 1024u
#define LINUX_MIN_WINDOW_WIDTH 720u
#define LINUX_MIN_WINDOW_HEIGHT 320u

struct _XDisplay;
struct _XIC;

struct LinuxState
{
    char exeFilename[LINUX_PATH_CAPACITY];
    char* onePastLastExeFilenameSlash;
    _XIC* inputContext;
    _XDisplay* display;
    unsigned long window;
    AppInput* currentInput;
    f32 clipboardRequestTime;
    u8 clipboardBuffer[LINUX_CLIPBOARD_CAPACITY];
    unsigned long clipboardWindow;
    unsigned long clipboardAtom;
    unsigned long utf8StringAtom;
    unsigned long clipboardPropertyAtom;
    unsigned long targetsAtom;
};
extern LinuxState gLinuxState;
extern PlatformApi platform;
extern const u8 gKeyFromX11Map[256];

// [SECTION] The process
// Every slot of the services table but the MIDI ones, the dialogs and the paths.
void linux_fill_platform_api(PlatformApi* api);

// The process: start-up, main loop and shut-down; the exit status.
int linux_main(int argc, char** argv);

// [SECTION] Frame input
// The pieces of the loop that turn X input into AppInput, kept free of X
// so that they can be driven directly.
// Carries held states, modifiers, pointer, clipboard and rate from the
// previous record; clears the per-frame fields.
void linux_prepare_input(AppInput* current, const AppInput* previous);
void linux_button_press(ButtonState* button);
void linux_button_release(ButtonState* button);
// A key event with the X key code and the X modifier state it carries.
void linux_input_key(AppInput* input, u32 keycode, u32 isPress, u32 xstate);
// The second half of an auto-repeat pair: two transitions, nothing else.
void linux_input_key_repeat(AppInput* input, u32 keycode);
// Appends typed bytes when the frame's text stays within 126 bytes.
void linux_input_text(AppInput* input, const u8* bytes, u32 count);
// An X button event (1 to 9) with the X modifier state.
void linux_input_button(AppInput* input, u32 xbutton, u32 isPress, u32 xstate);
void linux_input_motion(AppInput* input, f32 x, f32 y, u32 xstate);
// Losing the focus lets go of every held key and button.
void linux_input_focus_out(AppInput* input);
// 1 when an event would not fit this frame's queue or would collapse with
// one already in it (a second press of the same key or button): the loop
// then leaves it for the next frame. kind is an AppInputEventKind, code the
// X key code or X button.
u32 linux_input_would_collapse(const AppInput* input, u32 kind, u32 code);

#define LINUX_FOCUSED_FRAME_RATE 30.0f
#define LINUX_UNFOCUSED_FRAME_RATE 5.0f
// The rate the loop paces this frame with: the focus's, raised to the
// focused rate while the application asks to keep it (a firmware update,
// whose steps run one per frame).
f32 linux_frame_rate(const AppInput* input);
void linux_input_clip_position(AppInput* input, u32 width, u32 height);
// Copies text into the clipboard buffer, at most 16,383 bytes ending on a
// whole UTF-8 sequence, NUL-terminated; the copied text.
OA_String linux_copy_clipboard_text(u8* buffer, u32 capacity, OA_String text);

// [SECTION] Waits inside a frame
// While the main thread waits inside a frame (a dialog program, the message
// box), the main loop's window stays alive: drawn again from the frame
// presented last when uncovered or resized, its input dropped, a close of it
// noted (the loop honours it after the frame; the wait ends early).
enum LinuxKeepResult : u32
{
    LinuxKeep_NotTheWindows = 0, // the event is another window's
    LinuxKeep_Taken = 1,
    LinuxKeep_Close = 2, // the window was closed: the wait should end
};
// Set by SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, kill, Ctrl+C):
// every wait inside a frame ends within a fraction of a second once it is
// set, and the loop closes the program as on a close of the window.
extern volatile sig_atomic_t gLinuxQuitSignal;
// The quit signals' handler: sets the flag and wakes an open message box
// (async-signal-safe).
void linux_raise_quit_signal();
union _XEvent;
struct LinuxWindowKeeper
{
    // One event of the display connection: a LinuxKeepResult.
    u32 (*event)(union _XEvent* event);
    // Lets go of what was held when the wait began; the next frame is drawn.
    void (*end)();
};
// Filled by the main loop; null members outside it.
extern LinuxWindowKeeper gLinuxWindowKeeper;
