// other_user.h: the second local account of the attack tests (nobody,
// uid and gid 65534, which the tests that use it need root to become): a
// datagram socket of hers bound at a path and held until the test ends, a
// lock she holds on a file she could open; and the program copied where
// another account can run it.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <stdlib.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#define OTHER_USER_ID 65534

// A child process of the account `uid` (the test's own when it is the
// same) that ran `body` and then waits until destroyed, holding whatever
// the body took; `done` tells whether the body returned true.
struct HeldAsUser
{
    pid_t pid = -1;
    int hold = -1;
    bool done = false;

    template <typename Body> HeldAsUser(uid_t uid, Body body)
    {
        int ready[2], keep[2];
        if (pipe(ready) != 0) return;
        if (pipe(keep) != 0)
        {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        pid = fork();
        if (pid == 0)
        {
            close(ready[0]);
            close(keep[1]);
            if (uid != getuid() && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(2);
            char c = body() ? 1 : 0;
            if (write(ready[1], &c, 1) != 1) _exit(1);
            while (read(keep[0], &c, 1) < 0)
            {
            }
            _exit(0);
        }
        close(ready[1]);
        close(keep[0]);
        hold = keep[1];
        char c = 0;
        done = pid > 0 && read(ready[0], &c, 1) == 1 && c == 1;
        close(ready[0]);
    }
    ~HeldAsUser()
    {
        if (hold >= 0) close(hold);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

// Her socket at `path`, open to everyone (0777), bound in a child process
// of hers; `bound` tells whether the bind worked. Held until destroyed.
struct OtherUsersSocket
{
    HeldAsUser child;
    bool bound;

    explicit OtherUsersSocket(const std::string& path)
        : child(OTHER_USER_ID,
                [&] {
                    sockaddr_un address = {};
                    address.sun_family = AF_UNIX;
                    snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
                    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
                    bool made = bind(fd, (sockaddr*)&address, sizeof(address)) == 0;
                    chmod(address.sun_path, 0777);
                    return made;
                }),
          bound(child.done)
    {
    }
};

// A lock taken by a process of the account `uid` (the test's own when it is
// the same) on the file at `path`, which it opened for reading, held until
// destroyed; `holding` tells whether it got it.
struct OtherUsersLock
{
    HeldAsUser child;
    bool holding;

    OtherUsersLock(const std::string& path, uid_t uid)
        : child(uid,
                [&] {
                    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                    return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
                }),
          holding(child.done)
    {
    }
};

// The built program as another account runs it: a copy of the program, the
// libraries of its own beside it (found there through its run path) and its
// resources, in a fresh directory every account may read: the clone may lie
// in a folder only its owner may enter (/root, and the homes new systems
// make). Removed at the end. `error` says why when it could not be made.
struct OtherUsersProgram
{
    std::string dir, program, error;

    // `built`: the program where the build put it.
    explicit OtherUsersProgram(const std::string& built)
    {
        char resolved[PATH_MAX];
        if (!realpath(built.c_str(), resolved))
        {
            error = "the built program " + built + " is not there";
            return;
        }
        std::string from = resolved;
        std::string builtDir = from.substr(0, from.rfind('/'));
        char pattern[] = "/tmp/zr5_program_XXXXXX";
        if (!mkdtemp(pattern))
        {
            error = "no directory for the copy";
            return;
        }
        dir = pattern;
        program = dir + "/zr5-control";
        std::string copy = "cp -p '" + from + "' '" + program + "' && cp -rp '" + builtDir + "/resources' '" + dir +
                           "/' && for l in '" + builtDir + "'/lib*.so; do [ -e \"$l\" ] && cp -p \"$l\" '" + dir +
                           "/'; done; chmod -R a+rX '" + dir + "'";
        if (system(copy.c_str()) != 0) error = "copying the program to " + dir + " failed";
    }
    ~OtherUsersProgram()
    {
        if (!dir.empty()) system(("rm -rf '" + dir + "'").c_str());
    }

    // Why the account cannot start the copy, checked as that account; empty
    // when it can.
    std::string unreachable_for(uid_t uid, gid_t gid) const
    {
        if (!error.empty()) return error;
        pid_t child = fork();
        if (child == 0)
        {
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
            if (access(program.c_str(), X_OK) != 0) _exit(3);
            if (access((dir + "/resources").c_str(), R_OK | X_OK) != 0) _exit(4);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (code == 0) return "";
        std::string who = "uid " + std::to_string(uid);
        if (code == 2) return "the test cannot become " + who;
        if (code == 3) return who + " cannot run " + program;
        if (code == 4) return who + " cannot read " + dir + "/resources";
        return "the check as " + who + " failed";
    }
};
