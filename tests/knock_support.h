// knock_support.h: knocks as a process of the user's own can send them to
// the single-instance socket, with descriptors along, and the pipe a
// knocker fills up before it hands it over.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "linux_orvik.h"
#include "linux_single_instance.h"

// Sends the knock value to the socket file with `count` descriptors (at
// most 16) in one SCM_RIGHTS message; true when it went out whole.
inline bool send_knock_with(const std::string& socketPath, const int* fds, unsigned count)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
    u32 knock = LINUX_KNOCK_VALUE;
    iovec part = {&knock, sizeof(knock)};
    union
    {
        cmsghdr header;
        u8 bytes[CMSG_SPACE(16 * sizeof(int))];
    } control = {};
    msghdr message = {};
    message.msg_name = &address;
    message.msg_namelen = sizeof(address);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (count > 16) return false;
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
    int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool sent = sender >= 0 && sendmsg(sender, &message, 0) == (ssize_t)sizeof(knock);
    if (sender >= 0) close(sender);
    return sent;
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
