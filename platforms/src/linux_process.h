// linux_process.h: other programs run by the platform layer: the program
// runner, the search for the desktop's dialog program, the four native file
// dialogs through zenity or kdialog, and opening a web page.
//
// Contract: programs are started with an argument vector, never through a
// shell, searched along PATH. A child reads its standard input from and
// writes its standard error to /dev/null, and inherits no other descriptor
// of this process than its standard output. It gets this process's
// environment, except that ZR5_CHILD_LD_LIBRARY_PATH, when set, is its
// LD_LIBRARY_PATH (empty: none) and is not passed on itself, and that a
// dialog program whose inherited locale has no UTF-8 character set runs
// with one (the user's language in UTF-8 where installed, else C.UTF-8, in
// LC_ALL when that is set, else in LC_CTYPE). Every call blocks the calling
// thread (the main thread) until the child has ended and been collected (a
// dialog's wait serves the window meanwhile, gLinuxChildWait); the
// results live in the caller's arena, scratch memory is released before the
// call returns. A dialog's answer that was cut, or that does not end in a
// newline, is a failed dialog, never a shortened path.
#pragma once

#include "orvik_memory.h"
#include "orvik_platform.h"
#include "orvik_types.h"

// [SECTION] Program runner
#define LINUX_PROCESS_MAX_ARGUMENTS 31u

// pid is 0 when nothing was started, -1 when the fork failed. Only stdoutFd
// is ever a descriptor (the read end of the child's standard output); the
// other two are -1. The caller closes it (linux_finish_process does).
struct LinuxProcess
{
    s32 pid;
    s32 stdinFd;
    s32 stdoutFd;
    s32 stderrFd;
};

// Starts `program` with at most 31 arguments in `directory` (null or one
// that cannot be entered: the current one). A program that cannot be
// executed makes the child end with the error number as its exit status.
// The last argument is not used.
LinuxProcess linux_execute_process(char* directory, char* program, u32 argumentCount, char** arguments, s32 unused);

struct LinuxProcessOutput
{
    u64 kept;       // bytes at the start of the buffer
    u64 total;      // bytes the child wrote; beyond `kept` they were dropped
    u32 readFailed;
};

// Reads the child's standard output until it closes it.
LinuxProcessOutput linux_read_process_output(LinuxProcess* process, u8* buffer, u64 capacity);
// Closes the descriptors (a child still writing then stops waiting) and
// collects the child: its exit status, or -1 after a signal or a failed wait.
s32 linux_finish_process(LinuxProcess* process);

// [SECTION] Waiting for a dialog program
// A dialog program runs while the main thread is inside a frame: the wait
// for it must not freeze the window. With `serve` set, the wait polls `fd`
// (the window's display connection; -1 none) beside the child's output and
// calls `serve` whenever it is readable and at least every 100 ms; once it
// answers 1 (the window was closed) the child is ended with SIGTERM and the
// dialog counts as cancelled; `end` comes after each such wait. All null (a
// plain blocking wait) until the main loop sets them.
struct LinuxChildWait
{
    int fd;
    u32 (*serve)();
    void (*end)();
};
extern LinuxChildWait gLinuxChildWait;

// [SECTION] Dialog program
enum LinuxDialogProgram : u32
{
    LinuxDialogProgram_None = 0,
    LinuxDialogProgram_Zenity = 1,
    LinuxDialogProgram_KDialog = 2,
};

// Asks `which` for zenity, else kdialog; the found program's four functions
// go into the dialog slots, which are null when neither is found. Run once
// at start-up.
LinuxDialogProgram linux_find_dialog_program(PlatformApi* api);

// [SECTION] Native file dialogs
// The filter lists extensions without dots: ',' between the extensions of
// one group, ';' between groups. The start directory is where the dialog
// program runs; one that does not fit in 1023 bytes is not used.
// A dialog program that cannot run (it could not be executed, or ended with
// status 126 or 127, or by a signal the wait did not send) gives
// PlatformFileDialogResult_Unavailable, logged with the reason.
#define LINUX_DIALOG_PATH_CAPACITY 2048u
#define LINUX_DIALOG_MULTI_CAPACITY OA_MEGABYTES(1)
#define LINUX_DIALOG_DIRECTORY_CAPACITY 1024u
#define LINUX_WHICH_CAPACITY 1024u

PlatformFileDialogResult linux_zenity_file_dialog_open(OA_MemoryArena* arena, OA_String filter,
                                                       OA_String startDirectory, PlatformFileDir** out);
PlatformFileDialogResult linux_zenity_file_dialog_open_multi(OA_MemoryArena* arena, OA_String filter,
                                                             OA_String startDirectory, PlatformFileDirGroup** out);
PlatformFileDialogResult linux_zenity_file_dialog_open_dir(OA_MemoryArena* arena, OA_String startDirectory,
                                                           PlatformFileDir** out);
PlatformFileDialogResult linux_zenity_file_dialog_save(OA_MemoryArena* arena, OA_String filter,
                                                       OA_String startDirectory, PlatformFileDir** out);
PlatformFileDialogResult linux_kdialog_file_dialog_open(OA_MemoryArena* arena, OA_String filter,
                                                        OA_String startDirectory, PlatformFileDir** out);
PlatformFileDialogResult linux_kdialog_file_dialog_open_multi(OA_MemoryArena* arena, OA_String filter,
                                                              OA_String startDirectory, PlatformFileDirGroup** out);
PlatformFileDialogResult linux_kdialog_file_dialog_open_dir(OA_MemoryArena* arena, OA_String startDirectory,
                                                            PlatformFileDir** out);
PlatformFileDialogResult linux_kdialog_file_dialog_save(OA_MemoryArena* arena, OA_String filter,
                                                        OA_String startDirectory, PlatformFileDir** out);

// [SECTION] Web pages
// Runs the desktop's opener, xdg-open, with the address as its only
// argument, its output going to /dev/null; 1 when it ended with status 0.
u32 linux_open_url(OA_MemoryArena* arena, OA_String url);

// [SECTION] The child's environment
// The environment a child gets: this program's, with the library path named
// for children (ZR5_CHILD_LD_LIBRARY_PATH) and, with dialogLocale, a locale
// whose character set is UTF-8 (a dialog program hands back the chosen path
// in it). Null when that is this program's own as it stands, or when there
// is no memory for the copy (logged; the child then gets this program's
// own). In the scratch memory.
char** linux_child_environment(OA_MemoryArena* scratch, b32 dialogLocale);
