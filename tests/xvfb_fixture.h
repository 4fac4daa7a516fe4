// xvfb_fixture.h: a private Xvfb display for tests that need an X server,
// and a way to run the program on it and wait for its windows.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "test_tools.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace xvfb
{
inline void nap_ms(int ms)
{
    timespec wait = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&wait, nullptr);
}

struct Server
{
    pid_t pid = -1;
    int number = -1;
    std::string name;
    std::string screen = "1280x800x24"; // the screen's size and depth

    // A display number is tried only when no lock or socket names it, and
    // taken only when the lock file names our own server: two tests that
    // tried one number at once never share the server that won it. (The
    // server's own pick, -displayfd, cannot be used: inside a test's network
    // namespace it sees the numbers of the other namespaces as free.)
    bool start()
    {
        for (int n = 140 + (getpid() % 200); n < 1000; ++n)
        {
            std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (access(lock.c_str(), F_OK) == 0 || access(socket.c_str(), F_OK) == 0) continue;
            std::string display = ":" + std::to_string(n);
            pid_t child = fork();
            if (child == 0)
            {
                // A test killed from outside takes its server with it.
                prctl(PR_SET_PDEATHSIG, SIGTERM);
                freopen("/dev/null", "w", stderr);
                freopen("/dev/null", "w", stdout);
                execlp("Xvfb", "Xvfb", display.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0", screen.c_str(),
                       (char*)nullptr);
                _exit(127);
            }
            for (int i = 0; i < 100; ++i)
            {
                int status;
                if (waitpid(child, &status, WNOHANG) == child)
                {
                    child = -1;
                    break;
                }
                if (lock_owner(lock) == child)
                {
                    Display* probe = XOpenDisplay(display.c_str());
                    if (probe)
                    {
                        XCloseDisplay(probe);
                        pid = child;
                        number = n;
                        name = display;
                        return true;
                    }
                }
                nap_ms(50);
            }
            if (child > 0)
            {
                kill(child, SIGTERM);
                waitpid(child, nullptr, 0);
            }
        }
        return false;
    }

    // The process id a display's lock file names; -1 when there is none.
    static pid_t lock_owner(const std::string& lock)
    {
        std::ifstream in(lock);
        long owner = -1;
        if (!(in >> owner)) return -1;
        return (pid_t)owner;
    }

    void stop()
    {
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

// A server for a whole suite, to be ended with stop_suite_server; null
// when it did not start.
inline Server* start_suite_server(const char* screen = "1280x800x24")
{
    Server* server = new Server;
    server->screen = screen;
    if (!server->start())
    {
        delete server;
        return nullptr;
    }
    return server;
}

inline void stop_suite_server(Server*& server)
{
    if (server) server->stop();
    delete server;
    server = nullptr;
}

// A child process with its own environment, its output in a file.
struct Child
{
    pid_t pid = -1;
    std::string outputPath;

    bool start(const std::string& program, const std::vector<std::string>& environment,
               const std::vector<std::string>& args = {})
    {
        if (!outputPath.empty()) unlink(outputPath.c_str()); // a child started again
        char pattern[] = "/tmp/zr5_child_out_XXXXXX";
        int fd = mkstemp(pattern);
        if (fd < 0) return false;
        close(fd);
        outputPath = pattern;
        std::vector<std::string> argStore = {program};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStore = environment;
        std::vector<char*> envp;
        for (std::string& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0;
    }

    // The exit status, or -1 when it did not end in time (it is then killed).
    int wait_exit(int timeoutMs)
    {
        // No child (it did not start, or was waited for): kill(-1) would
        // reach every process of the user.
        if (pid <= 0) return -1;
        for (int waited = 0; waited <= timeoutMs; waited += 20)
        {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            nap_ms(20);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        return -1;
    }

    bool running()
    {
        int status;
        return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
    }

    std::string output() const
    {
        std::ifstream file(outputPath);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    ~Child()
    {
        if (pid > 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (!outputPath.empty()) unlink(outputPath.c_str());
    }
};

// The first top-level window (or child of one, under a window manager)
// whose WM_NAME is the given title.
inline Window find_window(Display* display, Window parent, const char* title)
{
    Window root, parentOut, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &parentOut, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i)
    {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name)
        {
            if (std::string(name) == title) found = children[i];
            XFree(name);
        }
        if (!found) found = find_window(display, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

inline Window wait_for_window(Display* display, const char* title, int timeoutMs)
{
    for (int waited = 0; waited <= timeoutMs; waited += 20)
    {
        Window w = find_window(display, DefaultRootWindow(display), title);
        if (w) return w;
        nap_ms(20);
    }
    return 0;
}

// The window is mapped and shows (the program asked for that once it was
// ready to take a quit signal as a close); false after the time.
inline bool wait_viewable(Display* display, Window window, int timeoutMs)
{
    for (int waited = 0; waited <= timeoutMs; waited += 20)
    {
        XWindowAttributes attributes = {};
        if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) return true;
        nap_ms(20);
    }
    return false;
}

// A window manager is up once it has claimed the screen's manager
// selection; false when none did within the timeout.
inline bool wait_window_manager(Display* display, int timeoutMs)
{
    Atom managed = XInternAtom(display, "WM_S0", False);
    for (int waited = 0; waited <= timeoutMs; waited += 20)
    {
        if (XGetSelectionOwner(display, managed) != None) return true;
        nap_ms(20);
    }
    return false;
}

inline void send_delete_window(Display* display, Window window)
{
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// The frame of a window (title bar and borders included) in root
// coordinates, by the window manager's _NET_FRAME_EXTENTS.
inline void frame_rect(Display* display, Window window, int* x, int* y, int* width, int* height)
{
    long extents[4] = {0, 0, 0, 0};
    Atom type;
    int format;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                           AnyPropertyType, &type, &format, &count, &remaining, &data) == Success && data)
    {
        if (count == 4)
            for (int i = 0; i < 4; ++i) extents[i] = ((long*)data)[i];
        XFree(data);
    }
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, x, y, &child);
    XWindowAttributes a = {};
    XGetWindowAttributes(display, window, &a);
    *x -= (int)extents[0];
    *y -= (int)extents[2];
    *width = a.width + (int)(extents[0] + extents[1]);
    *height = a.height + (int)(extents[2] + extents[3]);
}

// A test client must outlive the windows of the program it watches.
inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Sets NAME=value in an environment list, replacing an earlier entry.
inline void set_variable(std::vector<std::string>& env, const std::string& name, const std::string& value)
{
    for (std::string& entry : env)
        if (entry.compare(0, name.size() + 1, name + "=") == 0)
        {
            entry = name + "=" + value;
            return;
        }
    env.push_back(name + "=" + value);
}

inline bool write_text(const char* path, const std::string& text)
{
    int fd = open(path, O_WRONLY);
    if (fd < 0) return false;
    bool written = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    return written;
}

// A network namespace of the suite's own keeps the abstract names of its
// Xvfb and programs (an older program's single-instance name was one) apart
// from other suites and from the user's own: as root directly, as anyone
// else inside a user namespace that maps the user onto itself. Where
// neither is allowed the suites of the machine take turns through a file
// lock, held until the process ends. The program's own single-instance
// socket lives in each test's data directory (no XDG_RUNTIME_DIR reaches it).
inline bool isolate_instance_name()
{
    if (unshare(CLONE_NEWNET) == 0) return true;
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0)
    {
        write_text("/proc/self/setgroups", "deny");
        write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n");
        write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
        return true;
    }
    int fd = open("/tmp/zr5-control-window-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0)
    {
        fchmod(fd, 0666);
        flock(fd, LOCK_EX);
    }
    return false;
}

inline std::string make_temp_dir()
{
    char pattern[] = "/tmp/zr5_window_XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}
} // namespace xvfb

// One Xvfb for every test of the suite; tests skip when Xvfb is missing.
struct XvfbSuite : ::testing::Test
{
    static xvfb::Server* server;
    Display* display = nullptr;
    std::string dataHome;

    static void SetUpTestSuite() { start_server("1280x800x24"); }
    static void start_server(const char* screen)
    {
        if (!test_have_program("Xvfb")) return;
        static bool isolated = xvfb::isolate_instance_name();
        (void)isolated;
        server = xvfb::start_suite_server(screen);
    }
    static void TearDownTestSuite() { xvfb::stop_suite_server(server); }
    void SetUp() override
    {
        TEST_NEED_PROGRAM("Xvfb");
        ASSERT_NE(server, nullptr) << "Xvfb did not start";
        display = XOpenDisplay(server->name.c_str());
        ASSERT_NE(display, nullptr);
        XSetErrorHandler(xvfb::ignore_x_error);
        dataHome = xvfb::make_temp_dir();
    }
    void TearDown() override
    {
        if (display) XCloseDisplay(display);
        if (!dataHome.empty()) system(("rm -rf " + dataHome).c_str());
    }

    std::vector<std::string> program_environment(bool withDisplay = true) const
    {
        // Mesa's shader cache would write into the test's home and keeps
        // memory of its own that a leak check counts against the program.
        std::vector<std::string> env = {"LIBGL_ALWAYS_SOFTWARE=1", "MESA_SHADER_CACHE_DISABLE=true",
                                        "XDG_DATA_HOME=" + dataHome, "HOME=" + dataHome};
        if (withDisplay) env.push_back("DISPLAY=" + server->name);
        // The run's sanitizer options reach the program too, and a library
        // the run preloads (the OpenGL driver of a sanitizer build).
        for (const char* name :
             {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "LD_PRELOAD"})
            if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
        return env;
    }

    static std::string program_path()
    {
        const char* path = getenv("ZR5_CONTROL");
        return path ? path : "zr5-control";
    }
};
inline xvfb::Server* XvfbSuite::server = nullptr;
