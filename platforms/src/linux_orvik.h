// linux_orvik.h: the Linux platform layer's own state and services.
//
// Contract: memory blocks may be mapped and released from any thread (the
// block list is under a ticket lock held only for link updates). Failures
// are logged into "SYSTEM" and reported through the returned record.
#pragma once

#include <signal.h>

#include "orvik_log.h"
#include "orvik_memory.h"
#include "orvik_platform.h"

// [SECTION] Memory blocks
struct LinuxMemory
{
    u64 ticketNext;
    u64 ticketServing;
    PlatformMemoryListNode sentinel;
};
extern LinuxMemory gLinuxMemory;

// Links the list's sentinel to itself; start-up calls it before any block.
void linux_memory_init();
PlatformMemoryBlock* linux_memory_allocate(u64 size, u32 flags);
void linux_memory_deallocate(PlatformMemoryBlock* block);

// Heap pages the libraries freed (the OpenGL driver frees most of what
// compiling its shaders took) stay with the process until they are given
// back: the loop does so once the frames have settled, after a second
// without a drawn frame, once per settling.
struct LinuxHeapSettle
{
    f32 quietSeconds; // since the last drawn frame
    u32 due;          // 1 while a drawn frame waits for its settling
};
#define LINUX_HEAP_SETTLE_SECONDS 1.0f
// One frame of the loop: true when the heap is to be given back now.
bool linux_heap_settle_step(LinuxHeapSettle* settle, bool drawn, f32 dt);
// What start-up and drawing left behind goes back to the system: the heap's
// freed pages, the resident pages of the embedded font (read only when
// the fonts are loaded; a later load reads them in again from the
// executable) and those of the software renderer's shader compiler.
void linux_settle_memory();
// Drops the resident pages of the read-only mappings of the first file
// whose path holds `name` and none of whose pages were written (code,
// constants): they are read in again, from the page cache, when touched.
// Only the executable's and a loaded library's (held loaded meanwhile), so
// no range can have been mapped anew by another thread. The kB dropped.
u64 linux_drop_file_pages(const char* name);

// [SECTION] Circular buffers
void linux_circular_buffer_allocate(CircularBuffer* buffer, u64 size);
void linux_circular_buffer_deallocate(CircularBuffer* buffer);

// [SECTION] Log groups of the platform layer
extern u32 gSystemLog;
extern u32 gFileLog;

// [SECTION] Threads, work queues, sleep and time
// The start record a new thread reads; taken from the creator's arena.
struct LinuxThreadStart
{
    OA_MemoryArena* arena;
    PlatformThreadFunction* function;
    void* data;
};

#define LINUX_THREAD_STACK_SIZE 1048576u

void linux_base_create_thread(OA_MemoryArena* arena, PlatformThreadFunction* function, void* data);
void linux_create_thread(OA_MemoryArena* arena, PlatformThreadFunction* function, void* data);
void* linux_thread_wrapper(void* start);
// Sets up an empty queue with its semaphore (taken from the arena).
void linux_init_work_queue(PlatformWorkQueue* queue, OA_MemoryArena* arena);
void linux_add_work_entry(PlatformWorkQueue* queue, PlatformWorkQueueCallback* callback, void* data);
void linux_complete_all_work(PlatformWorkQueue* queue);
void linux_sleep(u32 milliseconds);
PlatformLocalTime linux_get_local_time();
// The local time of a given moment (seconds of the epoch); the services
// table's slot reads the clock and calls this.
PlatformLocalTime linux_local_time_from(s64 seconds);
u64 linux_get_msec_stamp();

// [SECTION] Processor features
struct CpuidRegisters
{
    u32 eax, ebx, ecx, edx;
};

// What the identification instructions reported: the highest basic and
// extended leaves, leaves 1, 7 (subleaf 0) and 0x80000001, and XCR0 (read
// only when OSXSAVE is set).
struct CpuidReport
{
    u32 maxBasicLeaf;
    u32 maxExtendedLeaf;
    CpuidRegisters leaf1;
    CpuidRegisters leaf7;
    CpuidRegisters leaf80000001;
    u64 xcr0;
};

extern CpuInfo gCpuInfo;
CpuidReport linux_read_cpuid();
CpuInfo linux_decode_cpu_info(const CpuidReport* report);

// [SECTION] Platform state
#define LINUX_CLIPBOARD_CAPACITY 16384u
#define LINUX_PATH_CAPACITY 1024u
#define LINUX_KNOCK_VALUE 0x4B35525Au // "ZR5K" in memory order on little-endian machines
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

// [SECTION] Start-up pieces
// The user data directory "<base>/orvik-audio/zr5-control" into the buffer:
// base is XDG_DATA_HOME when that is an absolute path, else HOME followed by
// "/.local/share" (HOME unset: "/home/unknown", logged). A result that does
// not fit is logged and gives the empty string; nothing is cut.
OA_String linux_build_user_path(char* buffer, u32 capacity, const char* xdgDataHome, const char* home);
// Opening a directory by a walk from "/". Each component is opened with
// O_PATH | O_DIRECTORY | O_NOFOLLOW relative to the one before and judged
// on its descriptor: it must belong to the user or root, be writable by no
// other user (by its mode bits or its access list), and by a group only
// when nobody but the user is in that group; on the way (not the last)
// root's sticky directories such as /tmp pass too, where nobody can move
// another's entry. A link of the user's own or root's is followed (40 at
// most), its target walked and judged the same way; a link of another user
// is refused. With PrivateToUser the last directory must be the user's and
// closed to everyone else (mode 0700 or less). With Create, missing
// components are made 0700 (a step that cannot be opened or made is logged
// as "Error creating directory: %S", "User path can not be created!!").
// Main thread (the account list is read).
enum LinuxWalkFlags : u32
{
    LinuxWalk_Create = 1,
    LinuxWalk_PrivateToUser = 2,
};
struct LinuxDirectoryWalk
{
    u32 made; // 1 when the walk created a directory
    char reason[LINUX_PATH_CAPACITY + 128]; // why not: the component and why
};
// The descriptor of the directory, or -1 with walk->reason: a directory on
// the way not to be trusted, or one that could not be opened or made (not a
// directory, too many links, a refused open).
int linux_walk_directory(LinuxDirectoryWalk* walk, const char* path, u32 flags);
// 1 when no account but the user's has the group, as a member or as its
// primary group; 0 also for a group the system does not know and when the
// accounts cannot all be listed (the listing fails, or leaves out the user).
u32 linux_group_is_users_alone(unsigned int gid);
// Why a directory's access list (the bytes of its system.posix_acl_access
// attribute) lets someone but the user or root write to it; null when it
// does not. ownerGroup is the directory's group.
const char* linux_acl_distrust(const u8* acl, size_t size, unsigned int ownerGroup);
// The resources directory: "<exe directory>/resources", where the build
// folder has it; when that is no directory but the installed layout's is
// (`installed`, relative to the executable's directory, e.g.
// "../share/zr5-control"), that one, written without its "..". With neither
// there, the first, unchecked. Into the buffer, NUL-terminated.
OA_String linux_build_resources_path(char* buffer, u32 capacity, OA_String exeDirectory, const char* installed);
// The executable's directory and name from the path of /proc/self/exe.
void linux_split_exe_path(LinuxState* state, PlatformApi* api);
enum LinuxInstanceCheck : u32
{
    LinuxInstance_First = 0,          // the address is ours; the descriptor is kept
    LinuxInstance_AlreadyRunning = 1, // another instance holds it; the knock was sent
    LinuxInstance_Unchecked = 2,      // the check could not be made; the program runs
};
// The name of the single-instance socket file.
#define LINUX_INSTANCE_SOCKET_NAME "zr5-control.socket"
// The directory of the single-instance socket, one only the user can create
// a file in, opened and judged on its descriptor: XDG_RUNTIME_DIR when the
// walk (linux_walk_directory, PrivateToUser) takes it, else the held user
// data directory (`dataDirFd`, -1 when it is not trusted). The descriptor,
// the caller's to close, with the directory's name in `out` for the log; -1
// and an empty text when there is none (logged).
int linux_instance_directory(char* out, u32 capacity, const char* runtimeDir, int dataDirFd, OA_String userPath);
// The single-instance check on the datagram socket file `name` (null: the
// program's) in the directory `dirFd`, under a lock on "<name>.lock" beside
// it. Only a socket of the user's own that takes the knock is a running
// instance (its owner checked through the directory before and after the
// knock; a datagram socket gives no peer credentials). A socket of the
// user's own whose listener is gone is replaced; another user's socket is
// replaced where the directory is the user's own, else the check is not
// made (logged); anything else of that name is left and the check is not
// made. *socketOut is the bound descriptor or -1. For AlreadyRunning,
// *answerOut (when not null) is the pipe the running instance answers on
// once its window is raised (linux_instance_answered).
LinuxInstanceCheck linux_single_instance_check(int dirFd, const char* shown, const char* name, int* socketOut,
                                               int* answerOut);
// 1 when the running instance answered within the time; closes nothing.
u32 linux_instance_answered(int answer, u32 waitMs);
// Reads at most one datagram without waiting; 1 when it was the knock, whole
// (neither its bytes nor what came along cut short), from a process of the
// same user. *answerOut (when not null) is then the knock's answer pipe, or
// -1; every other descriptor sent is closed.
u32 linux_read_knock(int socket, int* answerOut);
// Tells the knocking start that the window was raised, without ever
// waiting (a full pipe stays unanswered), and closes the pipe.
void linux_answer_knock(int answer);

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

// [SECTION] Message windows
// A modal box over the program's window (LinuxState.window) on its display
// connection, run on the main thread, which it blocks until the user closes
// it with Return, Escape, "OK" or the window manager. A fatal one drains the
// log and ends the process with status 1; a warning clears the current
// frame's keys, mouse buttons, wheel and text and returns. Without a display
// the title and text go to standard error as "%s: %s\n". The formatted forms
// cut the text at 4095 bytes.
void linux_error_message(PlatformErrorType type, char* text);
void linux_error_messagef(PlatformErrorType type, char* format, ...);
void linux_error_messagef_arg_list(PlatformErrorType type, char* format, va_list arguments);

// [SECTION] Display scale
// The display's dots per inch over 96: "Xft.dpi" of the display's resources,
// else the screen's size in pixels and millimetres, else 1.0 (also when no
// display opens). Opens and closes a connection of its own on each call, to
// the named display or else the default one; the X resource manager must be
// initialised first.
f32 linux_get_dpi_scale(char* displayName);
