// knock_support.h: knocks as a process of the user's own can send them to
// the single-instance socket, with descriptors along: the pipe a knocker
// fills up before it hands it over, and a socket whose close waits.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "linux_orvik.h"
#include "linux_single_instance.h"

// Sends `size` bytes on `sender` (to `to` when not null, else to its peer)
// with `count` descriptors (at most 16) in one SCM_RIGHTS message; the
// bytes sent, or -1 with errno set.
inline ssize_t send_with_descriptors(int sender, const sockaddr_un* to, const void* bytes, size_t size, const int* fds,
                                     unsigned count)
{
    if (count > 16)
    {
        errno = EINVAL;
        return -1;
    }
    iovec part = {(void*)bytes, size};
    union
    {
        cmsghdr header;
        u8 bytes[CMSG_SPACE(16 * sizeof(int))];
    } control = {};
    msghdr message = {};
    message.msg_name = (void*)to;
    message.msg_namelen = to ? sizeof(*to) : 0;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (count)
    {
        message.msg_control = control.bytes;
        message.msg_controllen = CMSG_SPACE(count * sizeof(int));
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(count * sizeof(int));
        memcpy(CMSG_DATA(header), fds, count * sizeof(int));
    }
    return sendmsg(sender, &message, 0);
}

// Sends the knock value to the socket file with `count` descriptors (at
// most 16) in one SCM_RIGHTS message; true when it went out whole, else
// *error (when given) is the send's errno.
inline bool send_knock_with(const std::string& socketPath, const int* fds, unsigned count, int* error = nullptr)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
    u32 knock = LINUX_KNOCK_VALUE;
    int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ssize_t sent = sender >= 0 ? send_with_descriptors(sender, &address, &knock, sizeof(knock), fds, count) : -1;
    if (error) *error = sent < 0 ? errno : 0;
    if (sender >= 0) close(sender);
    return sent == (ssize_t)sizeof(knock);
}

// A pipe whose buffer is full, its write end blocking again as a sender
// hands it over; false when no pipe could be made.
inline bool make_full_pipe(int ends[2])
{
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    char block[4096] = {};
    while (write(ends[1], block, sizeof(block)) > 0)
    {
    }
    while (write(ends[1], block, 1) > 0)
    {
    }
    return fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) & ~O_NONBLOCK) == 0;
}

// A TCP socket over the loopback whose last close waits up to two minutes:
// data it could not send yet (its peer reads nothing, both buffers are
// small and full) and SO_LINGER {1, 120}. Closing `peer`, which never read,
// resets the connection and lets that close go at once. `fd` is handed
// over and closed by whoever sends it; the destructor lets it go.
// KNOCK_LINGER_SECONDS outlasts every deadline of the tests, so a close on
// the window's thread fails them.
#define KNOCK_LINGER_SECONDS 120
struct LingeringSocket
{
    int fd = -1, peer = -1;
    LingeringSocket()
    {
        // A network namespace of the test's own starts with its loopback down.
        int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq loopback = {};
        snprintf(loopback.ifr_name, sizeof(loopback.ifr_name), "lo");
        if (control >= 0 && ioctl(control, SIOCGIFFLAGS, &loopback) == 0 && !(loopback.ifr_flags & IFF_UP))
        {
            loopback.ifr_flags |= IFF_UP;
            ioctl(control, SIOCSIFFLAGS, &loopback);
        }
        if (control >= 0) close(control);
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        int small = 4096;
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        if (listener < 0 || bind(listener, (sockaddr*)&address, sizeof(address)) != 0 ||
            getsockname(listener, (sockaddr*)&address, &length) != 0 || listen(listener, 1) != 0)
        {
            if (listener >= 0) close(listener);
            return;
        }
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
        if (connect(fd, (sockaddr*)&address, sizeof(address)) == 0) peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
        if (peer < 0) return;
        char block[65536] = {};
        while (send(fd, block, sizeof(block), MSG_DONTWAIT) > 0)
        {
        }
        linger lingering = {1, KNOCK_LINGER_SECONDS};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingering, sizeof(lingering));
    }
    bool made() const { return fd >= 0 && peer >= 0; }
    // The connection reset: any close of `fd`, here or elsewhere, returns.
    void let_go()
    {
        if (peer >= 0) close(peer);
        peer = -1;
    }
    ~LingeringSocket()
    {
        let_go();
        if (fd >= 0) close(fd);
    }
};
