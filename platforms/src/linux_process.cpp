// linux_process.cpp: starting and collecting child programs, the dialog
// programs and the web opener. The child's environment and the dialog
// programs' locale are in linux_process_environment.cpp.
//
// [SECTION] Program runner
// [SECTION] Dialog program
// [SECTION] Filters
// [SECTION] Native file dialogs
// [SECTION] Web pages
#include "linux_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "linux_files.h"
#include "linux_log.h"
#include "linux_orvik.h"
#include "orvik_log.h"
#include "orvik_strings.h"

// Starts child programs with vfork and exec, reads what they print through a pipe and turns it
// into a file choice or a yes or no. Each start yields a LinuxProcess whose output is read to its
// end before the child is reaped, which also closes its descriptors. Dialogs add two layers:
// argument lists built per program and kind, and a result sorted into selected, cancelled, failed
// or unavailable. The global gLinuxChildWait decides whether a dialog blocks the caller or keeps
// serving it while the child runs. The program search fills the PlatformApi pointers with the
// matching wrappers.
enum ProcessStartFlags : u32
{
    ProcessStart_CaptureOutput = 1,
    ProcessStart_DialogLocale = 2, // a UTF-8 character set (linux_child_environment)
};

// [SECTION] Program runner
// Moves a descriptor of the parent above the standard ones, so that putting
// the child's 0, 1 and 2 in place never overwrites another of them.
static int process_fd_above_std(int fd)
{
    // The distance from 0 to 2 also matters for close-on-exec: dup2 onto the same number would
    // leave that flag set, and the child would lose the stream at exec. With 3 as the lower bound,
    // fcntl gives the lowest free number from 3 up. The old descriptor is closed even when the
    // move fails, so a -1 here leaves nothing for the caller to close.
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// Only calls that are safe between vfork and exec run in the child.
static int process_child_put(int from, int to)
{
    // dup2 clears close-on-exec on the new descriptor, so 0, 1 and 2 survive the exec although
    // their sources were opened with O_CLOEXEC.
    return dup2(from, to) == to ? 0 : -1;
}

static void process_child_close_rest(int closeLimit)
{
#ifdef SYS_close_range
    // Closes 3 and everything above in one call. A kernel that does not know the call returns an
    // error, and the loop below does the work instead: with a limit of 1024 it closes 3 to 1023.
    if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
#endif
    for (int fd = 3; fd < closeLimit; ++fd) close(fd);
}

// *startError (when given) is the error number of a child that could not be
// set up or could not execute the program, else 0.
static LinuxProcess process_start(char* directory, char* program, u32 argumentCount, char** arguments, u32 flags,
                                  s32* startError)
{
    // A pid of 0 means that nothing was started, -1 that vfork failed; callers test for less than
    // 1. A child that started but could not execute the program still has a positive pid and must
    // be reaped like any other.
    LinuxProcess result = {0, -1, -1, -1};
    if (startError) *startError = 0;
    bool captureOutput = (flags & ProcessStart_CaptureOutput) != 0;
    if (!program) return result;
    // The limit is checked again after the assertion because the copy below would write past argv.
    if (argumentCount > LINUX_PROCESS_MAX_ARGUMENTS)
    {
        OA_ASSERT(argumentCount, <=, LINUX_PROCESS_MAX_ARGUMENTS);
        return result;
    }
    // Two more than the argument limit: the program name in front and the null that ends the
    // vector for exec.
    char* argv[LINUX_PROCESS_MAX_ARGUMENTS + 2];
    argv[0] = program;
    for (u32 i = 0; i < argumentCount; ++i) argv[1 + i] = arguments[i];
    argv[1 + argumentCount] = nullptr;

    int nullFd = process_fd_above_std(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (nullFd < 0)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error, "Couldn't open /dev/null for the child");
        return result;
    }
    // Both ends stay -1 without capture. The child then writes its output to /dev/null and the
    // caller gets no descriptor to read.
    int output[2] = {-1, -1};
    if (captureOutput)
    {
        if (pipe2(output, O_CLOEXEC) != 0)
        {
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error, "Couldn't open pipe for child output");
            close(nullFd);
            return result;
        }
        output[0] = process_fd_above_std(output[0]);
        output[1] = process_fd_above_std(output[1]);
        // A failed move has already closed its original, so just the ends that are still valid
        // need closing here.
        if (output[0] < 0 || output[1] < 0)
        {
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error, "Couldn't open pipe for child output");
            if (output[0] >= 0) close(output[0]);
            if (output[1] >= 0) close(output[1]);
            close(nullFd);
            return result;
        }
    }
    int childOutput = captureOutput ? output[1] : nullFd;

    // Only for kernels without close_range.
    struct rlimit limit;
    // Stays 1024 when the limit cannot be read or is unlimited. A very high limit is cut to
    // 1048576, which bounds the number of close calls in the child.
    int closeLimit = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        closeLimit = limit.rlim_cur < 1048576 ? (int)limit.rlim_cur : 1048576;

    // Built before the fork: the child may only exec. The copy is given
    // back once the child has exec'd or ended (vfork waits for that).
    OA_MemoryArena scratch = {};
    char** environment = linux_child_environment(&scratch, (flags & ProcessStart_DialogLocale) != 0);
    // Written by the child, which shares this memory until it execs.
    volatile s32 childError = 0;

    // Signals wait until the child has exec'd: a handler must not run on the
    // stack that the child shares with this thread.
    // The program's own ignored SIGPIPE is not the child's.
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    // The old mask is kept for two uses: the child puts it back before exec, because a signal mask
    // is inherited through exec, and the parent puts it back once vfork returns.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = vfork();
    if (pid == 0)
    {
        // Standard error goes to /dev/null, so warnings of the program do not mix with the answer
        // read from its standard output.
        if (process_child_put(nullFd, 0) != 0 || process_child_put(childOutput, 1) != 0 ||
            process_child_put(nullFd, 2) != 0)
        {
            // The error number goes out twice: through the shared variable for startError, and as
            // the exit status. The status alone would be ambiguous, since a program that ran may
            // end with the same number. _exit is used because exit would run the parent's exit
            // handlers and flush its buffers in the shared memory.
            childError = errno;
            _exit(errno);
        }
        // Must come after the three puts, since it closes the descriptors that they copy from.
        process_child_close_rest(closeLimit);
        if (directory && chdir(directory) != 0)
        {
            // Stays where it is.
        }
        // An ignored signal stays ignored through exec, unlike a handled one, which exec resets.
        // Without this line a child writing to a closed pipe would get an error instead of ending.
        sigaction(SIGPIPE, &defaultAction, nullptr);
        // The quit handler would set the flag in the memory this child shares.
        sigaction(SIGTERM, &defaultAction, nullptr);
        // These resets come before the mask is restored: a signal that was held back is delivered
        // at that moment and must already find the default action.
        sigaction(SIGINT, &defaultAction, nullptr);
        sigaction(SIGHUP, &defaultAction, nullptr);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        // Both forms search PATH when the program has no slash in its name. Without a built
        // environment the child takes over the parent's.
        if (environment) execvpe(program, argv, environment);
        else execvp(program, argv);
        childError = errno;
        _exit(errno);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    free_arena(&scratch);
    // The child has exec'd or ended by now, so childError is final: for example 2 (ENOENT) when
    // the program was not found, 0 when exec succeeded.
    if (startError && pid > 0) *startError = childError;

    close(nullFd);
    // The parent's copy of the write end must go. While it stays open, reading the other end would
    // never report the end of the output.
    if (captureOutput) close(output[1]);
    if (pid < 0)
    {
        if (captureOutput) close(output[0]);
        result.pid = -1;
        return result;
    }
    result.pid = pid;
    if (captureOutput) result.stdoutFd = output[0];
    return result;
}

// The caller owns the result: it reads stdoutFd if it wants the output, then calls
// linux_finish_process, without which the descriptor stays open and the ended child stays
// unreaped. An exec failure shows here just as a non-zero exit status, because no startError is
// asked for.
LinuxProcess linux_execute_process(char* directory, char* program, u32 argumentCount, char** arguments, s32 unused)
{
    (void)unused;
    return process_start(directory, program, argumentCount, arguments, ProcessStart_CaptureOutput, nullptr);
}

// Blocks until the child's side of the pipe is closed. The descriptor is left open for
// linux_finish_process. Output was cut exactly when total is greater than kept: with a capacity of
// 4 and 10 bytes written, kept is 4 and total is 10.
LinuxProcessOutput linux_read_process_output(LinuxProcess* process, u8* buffer, u64 capacity)
{
    LinuxProcessOutput output = {};
    if (process->stdoutFd < 0)
    {
        output.readFailed = 1;
        return output;
    }
    // Takes what no longer fits. Reading goes on after the buffer is full, since a child facing a
    // full pipe would block and not reach its end.
    u8 dropped[4096];
    for (;;)
    {
        bool keeping = output.kept < capacity;
        u8* target = keeping ? buffer + output.kept : dropped;
        u64 room = keeping ? capacity - output.kept : sizeof(dropped);
        ssize_t got = read(process->stdoutFd, target, room);
        if (got > 0)
        {
            if (keeping) output.kept += (u64)got;
            output.total += (u64)got;
        }
        else if (got == 0)
        {
            break;
        }
        else if (errno != EINTR)
        {
            output.readFailed = 1;
            break;
        }
    }
    return output;
}

// Closes the descriptors and waits for the child's end: its status as
// waitpid gives it; 0 when nothing was started or the wait failed.
static b32 process_reap(LinuxProcess* process, int* status)
{
    // The descriptors are closed before the wait: a child still writing to an unread pipe is then
    // ended by SIGPIPE instead of blocking forever while this waits for it.
    if (process->stdinFd >= 0) close(process->stdinFd);
    if (process->stdoutFd >= 0) close(process->stdoutFd);
    if (process->stderrFd >= 0) close(process->stderrFd);
    process->stdinFd = process->stdoutFd = process->stderrFd = -1;
    if (process->pid < 1) return 0;
    pid_t ended;
    do
    {
        ended = waitpid(process->pid, status, 0);
    } while (ended < 0 && errno == EINTR);
    // With the pid at 0 and the descriptors at -1, a second call closes nothing and waits for
    // nothing.
    process->pid = 0;
    return ended >= 0;
}

// Gives the exit status from 0 to 255. The result is -1 when nothing was started, the wait failed
// or a signal ended the child, so comparing with 0 is enough to test for success.
s32 linux_finish_process(LinuxProcess* process)
{
    int status = 0;
    if (!process_reap(process, &status) || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Without a serve function, a dialog blocks the calling thread until its program ends. The
// descriptor may stay -1 even with serve set; serving then runs on the time periods and the
// child's output alone.
LinuxChildWait gLinuxChildWait = {-1, nullptr, nullptr};

// The longest wait between two serve calls while neither the child's output nor the served
// descriptor has anything to report.
#define PROCESS_SERVE_PERIOD_MS 100

// Waits up to the period for the child's output or the served descriptor;
// then serves. 1 once serving asked for the child's end.
static u32 process_serve(LinuxChildWait* wait, int outputFd, short* outputEvents, int periodMs)
{
    // The list given to poll depends on which descriptors exist. With both it is the whole array
    // and count 2; with the output alone, the first entry and count 1; with the served one alone,
    // it starts at the second entry with count 1. With neither, the function sleeps for the period
    // instead.
    pollfd fds[2] = {{outputFd, POLLIN, 0}, {wait->fd, POLLIN, 0}};
    nfds_t count = 0;
    pollfd* list = fds;
    if (outputFd < 0) list = fds + 1;
    else count = 1;
    if (wait->fd >= 0) ++count;
    int ready = count ? poll(list, count, periodMs) : 0;
    if (!count) usleep((useconds_t)periodMs * 1000u);
    // A timeout or an interrupted poll reports no events, so the caller does not read. Serving
    // follows in those cases too, which keeps its pace independent of the child's output.
    if (outputEvents) *outputEvents = ready > 0 && outputFd >= 0 ? fds[0].revents : 0;
    return wait->serve() ? 1u : 0u;
}

// The child's output and end, read and waited for without blocking the
// serving: the window stays drawn and a close ends the child.
static b32 process_collect_serving(LinuxChildWait* wait, LinuxProcess* process, u8* buffer, u64 capacity,
                                   LinuxProcessOutput* output, u32* ended, int* status)
{
    *output = LinuxProcessOutput{};
    u8 dropped[4096];
    while (process->stdoutFd >= 0)
    {
        short events = 0;
        // The ended flag lets SIGTERM be sent once, however often serving asks again. The loop
        // then goes on reading until the child's side of the pipe is closed.
        if (process_serve(wait, process->stdoutFd, &events, PROCESS_SERVE_PERIOD_MS) && !*ended)
        {
            kill(process->pid, SIGTERM);
            *ended = 1;
        }
        // Reading without an event would block and stop the serving. A hang-up counts as an event
        // because the read that follows either fetches the remaining bytes or returns 0 for the
        // end.
        if (!(events & (POLLIN | POLLHUP | POLLERR))) continue;
        bool keeping = output->kept < capacity;
        u8* target = keeping ? buffer + output->kept : dropped;
        u64 room = keeping ? capacity - output->kept : sizeof(dropped);
        ssize_t got = read(process->stdoutFd, target, room);
        if (got > 0)
        {
            if (keeping) output->kept += (u64)got;
            output->total += (u64)got;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) output->readFailed = 1;
        close(process->stdoutFd);
        process->stdoutFd = -1;
    }
    // The output is closed; the child may still be on its way out.
    for (;;)
    {
        // WNOHANG returns 0 while the child still runs, and the loop then serves for up to 20 ms
        // before it asks again.
        pid_t got = waitpid(process->pid, status, WNOHANG);
        if (got == process->pid) break;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
        {
            process->pid = 0;
            return 0;
        }
        if (process_serve(wait, -1, nullptr, 20) && !*ended)
        {
            // The child has not been reaped at this point, so its pid cannot have passed to
            // another process.
            kill(process->pid, SIGTERM);
            *ended = 1;
        }
    }
    // Clearing the pid first makes the next call close the remaining descriptors without waiting
    // again for a child already collected. Its return value of -1 is of no use here; the real
    // status is in *status.
    process->pid = 0;
    linux_finish_process(process);
    return 1;
}

// Runs the program and reads its answer: Selected with the answer (the
// output without its closing newline) at the start of the buffer. Output
// beyond the capacity, without the newline or with nothing before it fails.
// A program that could not be executed, that ended with status 126 or 127
// (what the loader and shells give for a program that cannot run) or by a
// signal not sent here cannot show dialogs: Unavailable, logged.
static PlatformFileDialogResult process_run_dialog(char* directory, char* program, u32 argumentCount,
                                                   char** arguments, u8* buffer, u64 capacity, u64* answerSize)
{
    // A copy, so the same functions serve the whole dialog even if the global changes while it is
    // open. Once serve is set, end is called exactly once on either way out of the wait, also when
    // no child was started.
    LinuxChildWait wait = gLinuxChildWait;
    s32 startError = 0;
    LinuxProcess process = process_start(directory, program, argumentCount, arguments,
                                         ProcessStart_CaptureOutput | ProcessStart_DialogLocale, &startError);
    if (process.pid < 1)
    {
        linux_finish_process(&process);
        if (wait.serve && wait.end) wait.end();
        return PlatformFileDialogResult_Failed;
    }
    LinuxProcessOutput output;
    int status = 0;
    b32 waited;
    u32 ended = 0;
    if (wait.serve) waited = process_collect_serving(&wait, &process, buffer, capacity, &output, &ended, &status);
    else
    {
        output = linux_read_process_output(&process, buffer, capacity);
        waited = process_reap(&process, &status);
    }
    if (wait.serve && wait.end) wait.end();
    // Comes before the tests of the status: a child stopped by the SIGTERM sent from here would
    // otherwise be logged as a program that cannot show dialogs.
    if (ended) return PlatformFileDialogResult_Cancelled;
    if (!waited) return PlatformFileDialogResult_Failed;
    // Must be tested before the exit status. A child that could not execute the program exits with
    // the error number, for example 2, which would otherwise pass for a cancelled dialog.
    if (startError)
    {
        OA_LOG(gSystemLog, OA_LogLevel_Warning,
               "The dialog program %s could not be started (error %i): the own file dialog is used", program,
               startError);
        return PlatformFileDialogResult_Unavailable;
    }
    if (WIFSIGNALED(status))
    {
        OA_LOG(gSystemLog, OA_LogLevel_Warning, "The dialog program %s ended by signal %i: the own file dialog is used",
               program, WTERMSIG(status));
        return PlatformFileDialogResult_Unavailable;
    }
    if (!WIFEXITED(status)) return PlatformFileDialogResult_Failed;
    s32 exitStatus = WEXITSTATUS(status);
    if (exitStatus == 126 || exitStatus == 127)
    {
        OA_LOG(gSystemLog, OA_LogLevel_Warning,
               "The dialog program %s could not run (exit status %i): the own file dialog is used", program,
               exitStatus);
        return PlatformFileDialogResult_Unavailable;
    }
    // Any other non-zero status counts as the user closing the dialog without a choice.
    if (exitStatus != 0) return PlatformFileDialogResult_Cancelled;
    // The shortest answer is one character and its newline, hence 2. For "/a.wav" and a newline, 7
    // bytes are kept and the answer size becomes 6; the newline stays in the buffer behind it.
    if (output.readFailed || output.total < 2 || output.total != output.kept) return PlatformFileDialogResult_Failed;
    if (buffer[output.kept - 1] != '\n') return PlatformFileDialogResult_Failed;
    *answerSize = output.kept - 1;
    return PlatformFileDialogResult_Selected;
}

// [SECTION] Dialog program
static bool process_is_executable(const char* path)
{
    struct stat info;
    // The file type is tested as well because a directory normally has execute permission too.
    // stat follows links, so a link to a program passes.
    return stat(path, &info) == 0 && S_ISREG(info.st_mode) && access(path, X_OK) == 0;
}

// The path that `which` prints for the name, NUL-terminated in `found`.
static bool process_which(const char* name, char* found, u32 capacity)
{
    char* arguments[1] = {(char*)name};
    LinuxProcess process = linux_execute_process((char*)".", (char*)"which", 1, arguments, 0);
    if (process.pid < 1)
    {
        linux_finish_process(&process);
        return false;
    }
    LinuxProcessOutput output = linux_read_process_output(&process, (u8*)found, capacity);
    s32 status = linux_finish_process(&process);
    // The whole output including its newline has to fit. For "/usr/bin/zenity" that is 16 bytes,
    // and the newline at index 15 then becomes the terminator, so no extra byte is needed.
    if (status != 0 || output.readFailed || output.total == 0 || output.total != output.kept) return false;
    if (found[output.kept - 1] != '\n') return false;
    found[output.kept - 1] = 0;
    return true;
}

LinuxDialogProgram linux_find_dialog_program(PlatformApi* api)
{
    // Cleared first, so all four stay null when neither program is usable. Afterwards they are set
    // as a group and belong to one program. Zenity is tried first, and KDialog also when the
    // zenity found is not executable.
    api->fileDialogOpen = nullptr;
    api->fileDialogOpenMulti = nullptr;
    api->fileDialogOpenDir = nullptr;
    api->fileDialogSave = nullptr;

    char path[LINUX_WHICH_CAPACITY];
    if (process_which("zenity", path, sizeof(path)))
    {
        OA_LOG(gSystemLog, OA_LogLevel_Info, "Zenity found at %s", path);
        if (process_is_executable(path))
        {
            api->fileDialogOpen = linux_zenity_file_dialog_open;
            api->fileDialogOpenMulti = linux_zenity_file_dialog_open_multi;
            api->fileDialogOpenDir = linux_zenity_file_dialog_open_dir;
            api->fileDialogSave = linux_zenity_file_dialog_save;
            return LinuxDialogProgram_Zenity;
        }
    }
    if (process_which("kdialog", path, sizeof(path)))
    {
        OA_LOG(gSystemLog, OA_LogLevel_Info, "KDialog found at %s", path);
        if (process_is_executable(path))
        {
            api->fileDialogOpen = linux_kdialog_file_dialog_open;
            api->fileDialogOpenMulti = linux_kdialog_file_dialog_open_multi;
            api->fileDialogOpenDir = linux_kdialog_file_dialog_open_dir;
            api->fileDialogSave = linux_kdialog_file_dialog_save;
            return LinuxDialogProgram_KDialog;
        }
    }
    return LinuxDialogProgram_None;
}

// [SECTION] Filters
static char* process_copy_text(OA_MemoryArena* scratch, const char* text)
{
    // The extra byte copies the terminator along with the text.
    return (char*)allocate_copy_(scratch, strlen(text) + 1, text);
}

// zenity: one "--file-filter=*.a *.b" per group, then "--file-filter=*", as
// long as the vector has room for the group and that closing argument.
static u32 process_zenity_filters(OA_MemoryArena* scratch, OA_String filter, char** arguments, u32 used)
{
    if (!filter.size) return used;
    const char prefix[] = "--file-filter=*.";
    u32 start = 0;
    // Runs one step past the end so that the last group is closed like one followed by a
    // semicolon. The filter "wav,mp3;flac" gives "--file-filter=*.wav *.mp3",
    // "--file-filter=*.flac" and the closing "--file-filter=*".
    for (u32 i = 0; i <= filter.size; ++i)
    {
        if (i < filter.size && filter.data[i] != ';') continue;
        // Asks for two free places, one for this group and one for the closing argument. Groups
        // beyond that are left out.
        if (used + 2 > LINUX_PROCESS_MAX_ARGUMENTS) break;
        u64 length = sizeof(prefix) - 1;
        // A comma grows to the three characters " *." and any other character stays one. "wav,mp3"
        // needs 3 + 3 + 3 = 9 after the prefix of 16, so 26 bytes with the terminator.
        for (u32 k = start; k < i; ++k) length += filter.data[k] == ',' ? 3 : 1;
        char* text = (char*)allocate_size_(scratch, length + 1, no_clear_alloc_info());
        if (!text) break;
        char* at = text;
        memcpy(at, prefix, sizeof(prefix) - 1);
        at += sizeof(prefix) - 1;
        for (u32 k = start; k < i; ++k)
        {
            if (filter.data[k] == ',')
            {
                memcpy(at, " *.", 3);
                at += 3;
            }
            else
            {
                *at++ = (char)filter.data[k];
            }
        }
        *at = 0;
        arguments[used++] = text;
        start = i + 1;
    }
    char* all = process_copy_text(scratch, "--file-filter=*");
    if (all) arguments[used++] = all;
    return used;
}

// kdialog: one "<name> (<patterns>)" argument for the whole filter.
static u32 process_kdialog_filter(OA_MemoryArena* scratch, OA_String filter, char** arguments, u32 used)
{
    if (!filter.size || used + 1 > LINUX_PROCESS_MAX_ARGUMENTS) return used;
    // The worst case per filter character is two bytes in the name and three in the patterns,
    // hence 5. The other 6 are " (*." with four, the closing bracket and the terminator. "wav,mp3"
    // becomes "wav, mp3 (*.wav *.mp3)": 23 bytes used of 41.
    u64 capacity = (u64)filter.size * 5 + 6;
    char* text = (char*)allocate_size_(scratch, capacity, no_clear_alloc_info());
    if (!text) return used;
    char* at = text;
    for (u32 k = 0; k < filter.size; ++k)
    {
        u8 c = filter.data[k];
        if (c == ',' || c == ';')
        {
            *at++ = ',';
            *at++ = ' ';
        }
        else
        {
            *at++ = (char)c;
        }
    }
    memcpy(at, " (*.", 4);
    at += 4;
    for (u32 k = 0; k < filter.size; ++k)
    {
        u8 c = filter.data[k];
        if (c == ',' || c == ';')
        {
            // A separator at the very end has no extension behind it. It becomes a plain space,
            // because " *." would add a pattern that ends in a bare dot.
            if (k + 1 == filter.size)
            {
                *at++ = ' ';
            }
            else
            {
                memcpy(at, " *.", 3);
                at += 3;
            }
        }
        else
        {
            *at++ = (char)c;
        }
    }
    *at++ = ')';
    *at = 0;
    arguments[used++] = text;
    return used;
}

// [SECTION] Native file dialogs
#define PROCESS_TITLE_FILE "--title=Orvik Audio File Selection"
#define PROCESS_TITLE_FILES "--title=Orvik Audio Files Selection"
#define PROCESS_TITLE_DIRECTORY "--title=Orvik Audio Directory Selection"

// The values are row numbers in the argument tables of process_dialog_arguments, so the order here
// and the order of the rows have to change together.
enum ProcessDialogKind : u32
{
    ProcessDialog_Open,
    ProcessDialog_OpenMulti,
    ProcessDialog_OpenDir,
    ProcessDialog_Save,
};

// The start directory as the child's working directory; null when it is
// empty or cannot be handed over whole.
static char* process_start_directory(OA_String startDirectory, char* buffer)
{
    // The result points into the caller's buffer, which must stay alive until the child has been
    // started. With null the child keeps the parent's working directory.
    if (startDirectory.size == 0) return nullptr;
    return linux_path_from_name(startDirectory, buffer, LINUX_DIALOG_DIRECTORY_CAPACITY) ? buffer : nullptr;
}

// The fixed arguments of one dialog, then its filter arguments.
static u32 process_dialog_arguments(OA_MemoryArena* scratch, LinuxDialogProgram program, ProcessDialogKind kind,
                                    OA_String filter, char** arguments)
{
    // A null ends a shorter row; a full row ends at the column count. The separator given for
    // multiple selection has to match the one that process_multi_dialog splits on.
    static const char* const zenity[4][4] = {
        {"--file-selection", PROCESS_TITLE_FILE, nullptr, nullptr},
        {"--file-selection", PROCESS_TITLE_FILES, "--multiple", "--separator=;"},
        {"--file-selection", PROCESS_TITLE_DIRECTORY, "--directory", nullptr},
        {"--file-selection", PROCESS_TITLE_FILE, "--save", "--confirm-overwrite"},
    };
    // The "." is the start directory: it resolves against the child's working directory, which
    // process_start has already changed. With --separate-output the chosen paths come one per
    // line, so here the newline is the separator.
    static const char* const kdialog[4][5] = {
        {"--getopenfilename", PROCESS_TITLE_FILE, ".", nullptr, nullptr},
        {"--getopenfilename", "--multiple", "--separate-output", PROCESS_TITLE_FILES, "."},
        {"--getexistingdirectory", PROCESS_TITLE_DIRECTORY, nullptr, nullptr, nullptr},
        {"--getsavefilename", PROCESS_TITLE_FILE, ".", nullptr, nullptr},
    };
    u32 used = 0;
    if (program == LinuxDialogProgram_Zenity)
    {
        for (u32 i = 0; i < 4 && zenity[kind][i]; ++i) arguments[used++] = (char*)zenity[kind][i];
        // A directory dialog gets no filter arguments, whatever filter is passed.
        if (kind != ProcessDialog_OpenDir) used = process_zenity_filters(scratch, filter, arguments, used);
    }
    else
    {
        for (u32 i = 0; i < 5 && kdialog[kind][i]; ++i) arguments[used++] = (char*)kdialog[kind][i];
        if (kind != ProcessDialog_OpenDir) used = process_kdialog_filter(scratch, filter, arguments, used);
    }
    return used;
}

static char* process_program_name(LinuxDialogProgram program)
{
    // The bare name goes to exec, which searches PATH again; the path found earlier by `which` is
    // not kept. Any value other than Zenity gives kdialog.
    return (char*)(program == LinuxDialogProgram_Zenity ? "zenity" : "kdialog");
}

static PlatformFileDialogResult process_single_dialog(LinuxDialogProgram program, ProcessDialogKind kind,
                                                      OA_MemoryArena* arena, OA_String filter,
                                                      OA_String startDirectory, PlatformFileDir** out)
{
    if (!arena || !out) return PlatformFileDialogResult_Failed;
    char directoryBuffer[LINUX_DIALOG_DIRECTORY_CAPACITY];
    char* directory = process_start_directory(startDirectory, directoryBuffer);
    u8 answer[LINUX_DIALOG_PATH_CAPACITY];
    u64 answerSize = 0;

    // The argument texts live in the caller's arena just for the run and are given back before the
    // choice is allocated, so they take no lasting space there. The answer is on the stack and
    // outlives that rewind.
    OA_TemporaryMemory scratch = begin_temporary_memory(arena);
    char* arguments[LINUX_PROCESS_MAX_ARGUMENTS];
    u32 count = process_dialog_arguments(arena, program, kind, filter, arguments);
    PlatformFileDialogResult result = process_run_dialog(directory, process_program_name(program), count, arguments,
                                                         answer, sizeof(answer), &answerSize);
    end_temporary_memory(scratch);
    if (result != PlatformFileDialogResult_Selected) return result;

    // Records with pointers take their natural alignment (8), not 4.
    PlatformFileDir* choice = allocate_struct_(arena, PlatformFileDir, align_alloc_info(alignof(PlatformFileDir)));
    if (!choice) return PlatformFileDialogResult_Failed;
    choice->name = allocate_string_(arena, OA_String{(u32)answerSize, answer});
    if (!choice->name.data) return PlatformFileDialogResult_Failed;
    // *out is written after both allocations have succeeded. On any other result the caller's
    // pointer keeps its old value.
    choice->kind = kind == ProcessDialog_OpenDir ? PlatformFileDirKind_Directory : PlatformFileDirKind_File;
    *out = choice;
    return PlatformFileDialogResult_Selected;
}

static PlatformFileDialogResult process_multi_dialog(LinuxDialogProgram program, OA_MemoryArena* arena,
                                                     OA_String filter, OA_String startDirectory,
                                                     PlatformFileDirGroup** out)
{
    if (!arena || !out) return PlatformFileDialogResult_Failed;
    char directoryBuffer[LINUX_DIALOG_DIRECTORY_CAPACITY];
    char* directory = process_start_directory(startDirectory, directoryBuffer);

    // A separate arena holds the large answer buffer and the arguments, so the caller's arena
    // receives just the group, its entries and their names. The single exit at the end frees it on
    // success and failure alike.
    OA_MemoryArena scratch = {};
    PlatformFileDialogResult result = PlatformFileDialogResult_Failed;
    u8* answer = (u8*)allocate_size_(&scratch, LINUX_DIALOG_MULTI_CAPACITY, no_clear_alloc_info());
    char* arguments[LINUX_PROCESS_MAX_ARGUMENTS];
    u64 answerSize = 0;
    if (answer)
    {
        u32 count = process_dialog_arguments(&scratch, program, ProcessDialog_OpenMulti, filter, arguments);
        // An answer that fills the whole buffer may have been longer.
        result = process_run_dialog(directory, process_program_name(program), count, arguments, answer,
                                    LINUX_DIALOG_MULTI_CAPACITY - 1, &answerSize);
    }
    if (result == PlatformFileDialogResult_Selected)
    {
        u8 separator = program == LinuxDialogProgram_Zenity ? ';' : '\n';
        u32 count = 1;
        // One more entry than there are separators: "/a.wav;/b.wav" gives 2.
        for (u64 i = 0; i < answerSize; ++i) count += answer[i] == separator;
        PlatformFileDirGroup* group =
            allocate_struct_(arena, PlatformFileDirGroup, align_alloc_info(alignof(PlatformFileDirGroup)));
        PlatformFileDir* entries =
            group ? allocate_array_(arena, PlatformFileDir, count, align_alloc_info(alignof(PlatformFileDir))) : nullptr;
        if (!entries)
        {
            result = PlatformFileDialogResult_Failed;
        }
        else
        {
            group->count = count;
            group->entries = entries;
            u32 index = 0;
            u64 start = 0;
            // The step at i == answerSize closes the last piece, which has no separator behind it.
            // For "/a.wav;/b.wav" the pieces are bytes 0 to 5 and 7 to 12. A name that cannot be
            // copied ends the loop, and *out then stays unset.
            for (u64 i = 0; i <= answerSize && result == PlatformFileDialogResult_Selected; ++i)
            {
                if (i < answerSize && answer[i] != separator) continue;
                OA_String piece = {(u32)(i - start), answer + start};
                // Text after the last separator is a path only when there is some.
                if (i < answerSize || piece.size)
                {
                    entries[index].kind = PlatformFileDirKind_File;
                    entries[index].name = allocate_string_(arena, piece);
                    if (!entries[index].name.data) result = PlatformFileDialogResult_Failed;
                }
                ++index;
                start = i + 1;
            }
            if (result == PlatformFileDialogResult_Selected) *out = group;
        }
    }
    free_arena(&scratch);
    return result;
}

// This and the wrappers after it fix the program and the dialog kind, which gives them the
// signatures that the PlatformApi pointers need.
PlatformFileDialogResult linux_zenity_file_dialog_open(OA_MemoryArena* arena, OA_String filter,
                                                       OA_String startDirectory, PlatformFileDir** out)
{
    return process_single_dialog(LinuxDialogProgram_Zenity, ProcessDialog_Open, arena, filter, startDirectory, out);
}

PlatformFileDialogResult linux_zenity_file_dialog_open_multi(OA_MemoryArena* arena, OA_String filter,
                                                             OA_String startDirectory, PlatformFileDirGroup** out)
{
    return process_multi_dialog(LinuxDialogProgram_Zenity, arena, filter, startDirectory, out);
}

PlatformFileDialogResult linux_zenity_file_dialog_open_dir(OA_MemoryArena* arena, OA_String startDirectory,
                                                           PlatformFileDir** out)
{
    // The directory pointers take no filter, so an empty one stands in for it.
    return process_single_dialog(LinuxDialogProgram_Zenity, ProcessDialog_OpenDir, arena, OA_String{},
                                 startDirectory, out);
}

PlatformFileDialogResult linux_zenity_file_dialog_save(OA_MemoryArena* arena, OA_String filter,
                                                       OA_String startDirectory, PlatformFileDir** out)
{
    return process_single_dialog(LinuxDialogProgram_Zenity, ProcessDialog_Save, arena, filter, startDirectory, out);
}

PlatformFileDialogResult linux_kdialog_file_dialog_open(OA_MemoryArena* arena, OA_String filter,
                                                        OA_String startDirectory, PlatformFileDir** out)
{
    return process_single_dialog(LinuxDialogProgram_KDialog, ProcessDialog_Open, arena, filter, startDirectory, out);
}

PlatformFileDialogResult linux_kdialog_file_dialog_open_multi(OA_MemoryArena* arena, OA_String filter,
                                                              OA_String startDirectory, PlatformFileDirGroup** out)
{
    return process_multi_dialog(LinuxDialogProgram_KDialog, arena, filter, startDirectory, out);
}

PlatformFileDialogResult linux_kdialog_file_dialog_open_dir(OA_MemoryArena* arena, OA_String startDirectory,
                                                            PlatformFileDir** out)
{
    return process_single_dialog(LinuxDialogProgram_KDialog, ProcessDialog_OpenDir, arena, OA_String{},
                                 startDirectory, out);
}

PlatformFileDialogResult linux_kdialog_file_dialog_save(OA_MemoryArena* arena, OA_String filter,
                                                        OA_String startDirectory, PlatformFileDir** out)
{
    return process_single_dialog(LinuxDialogProgram_KDialog, ProcessDialog_Save, arena, filter, startDirectory, out);
}

// [SECTION] Web pages
u32 linux_open_url(OA_MemoryArena* arena, OA_String url)
{
    // A zero byte inside the address would end the C string early and open a different, shorter
    // address, so such a url is refused.
    if (!arena || (url.size && memchr(url.data, 0, url.size))) return 0;
    OA_TemporaryMemory scratch = begin_temporary_memory(arena);
    OA_String address = allocate_string_(arena, url);
    u32 result = 0;
    if (address.data)
    {
        char* arguments[1] = {(char*)address.data};
        // Nothing is captured, so the output of xdg-open goes to /dev/null. The call blocks until
        // it exits and does not use gLinuxChildWait.
        LinuxProcess process = process_start((char*)".", (char*)"xdg-open", 1, arguments, 0, nullptr);
        // A start that failed gives -1 and an exec failure a non-zero status, so both end as 0
        // like an error reported by xdg-open itself.
        result = linux_finish_process(&process) == 0 ? 1 : 0;
    }
    end_temporary_memory(scratch);
    return result;
}
