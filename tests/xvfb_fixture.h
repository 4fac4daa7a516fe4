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
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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
inline bool program_exists(const char* name)
{
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}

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
                freopen("/dev/null", "w", stderr);
                freopen("/dev/null", "w", stdout);
                execlp("Xvfb", "Xvfb", display.c_str(), "-noreset", "-screen", "0", "1280x800x24", (char*)nullptr);
                _exit(127);
            }
            for (int i = 0; i < 100; ++i)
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
                int status;
                if (waitpid(child, &status, WNOHANG) == child) break;
                nap_ms(50);
            }
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
        }
        return false;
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
inline Server* start_suite_server()
{
    Server* server = new Server;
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

// A test client must outlive the windows of the program it watches.
inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }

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

    static void SetUpTestSuite()
    {
        if (!xvfb::program_exists("Xvfb")) return;
        // A network namespace of its own, where allowed, keeps the program's
        // single-instance name apart from other runs on the machine.
        static bool isolated = unshare(CLONE_NEWNET) == 0;
        (void)isolated;
        server = xvfb::start_suite_server();
    }
    static void TearDownTestSuite() { xvfb::stop_suite_server(server); }
    void SetUp() override
    {
        if (!xvfb::program_exists("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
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
        std::vector<std::string> env = {"LIBGL_ALWAYS_SOFTWARE=1", "XDG_DATA_HOME=" + dataHome,
                                        "HOME=" + dataHome};
        if (withDisplay) env.push_back("DISPLAY=" + server->name);
        if (const char* path = getenv("PATH")) env.push_back(std::string("PATH=") + path);
        return env;
    }

    static std::string program_path()
    {
        const char* path = getenv("ZR5_CONTROL");
        return path ? path : "zr5-control";
    }
};
inline xvfb::Server* XvfbSuite::server = nullptr;
