// other_user.h: the second local account of the attack tests (nobody,
// uid and gid 65534, which the tests that use it need root to become): a
// datagram socket of hers bound at a path and held until the test ends.
#pragma once

#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#define OTHER_USER_ID 65534

// Her socket at `path`, open to everyone (0777), bound in a child process
// of hers; `bound` tells whether the bind worked. Held until destroyed.
struct OtherUsersSocket
{
    pid_t pid = -1;
    int hold = -1;
    bool bound = false;

    explicit OtherUsersSocket(const std::string& path)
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
            if (setgroups(0, nullptr) != 0 || setgid(OTHER_USER_ID) != 0 || setuid(OTHER_USER_ID) != 0) _exit(2);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
            int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
            char c = bind(fd, (sockaddr*)&address, sizeof(address)) == 0 ? 1 : 0;
            chmod(address.sun_path, 0777);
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
        bound = pid > 0 && read(ready[0], &c, 1) == 1 && c == 1;
        close(ready[0]);
    }
    ~OtherUsersSocket()
    {
        if (hold >= 0) close(hold);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};
