// xvfb_support.h: an Xvfb server of the test's own on a display number the
// server picks itself, and X tools run against it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_tools.h"

#include <string>
#include <vector>

struct XvfbServer
{
    pid_t pid = 0;
    std::string name; // ":N"
};

// Starts "Xvfb -displayfd" with the given screen and resolution; returns
// once the server accepts connections. False when it could not be started.
inline bool xvfb_start(XvfbServer* server, const char* screen, const char* dpi)
{
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0)
    {
        // A test killed from outside takes its server with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() == 1) _exit(127);
        close(fds[0]);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
        {
            dup2(null, 1);
            dup2(null, 2);
        }
        char fd[16];
        snprintf(fd, sizeof(fd), "%d", fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd, "-noreset", "-nolisten", "tcp", "-screen", "0", screen, "-dpi",
               dpi, (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty())
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return false;
    }
    server->pid = pid;
    server->name = ":" + number;
    return true;
}

inline void xvfb_stop(XvfbServer* server)
{
    if (server->pid <= 0) return;
    kill(server->pid, SIGTERM);
    waitpid(server->pid, nullptr, 0);
    server->pid = 0;
}

// A shell line running the formatted command with DISPLAY set to the server.
inline std::string xvfb_command_line(const XvfbServer& server, const char* format, va_list args)
{
    char command[1024];
    vsnprintf(command, sizeof(command), format, args);
    return test_tool_shell(server.name) + command;
}

// Runs a shell command with DISPLAY set to the server; its exit status.
inline int xvfb_run(const XvfbServer& server, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line = xvfb_command_line(server, format, args);
    va_end(args);
    int status = system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The standard output of a command run against the server.
inline std::string xvfb_output(const XvfbServer& server, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line = xvfb_command_line(server, format, args);
    va_end(args);
    std::string out;
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    return out;
}
