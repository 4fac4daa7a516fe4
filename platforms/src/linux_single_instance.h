// linux_single_instance.h: the single-instance check on a socket file in a
// directory of the user's own, and the knock that a second start sends to
// the first.
//
// Contract: main thread; the descriptors returned are the caller's. A
// descriptor sent to the socket is closed on a thread of this file's own.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include "orvik_types.h"

#define LINUX_KNOCK_VALUE 0x4B35525Au // "ZR5K" in memory order on little-endian machines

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
// it. A lock file others could open (mode beyond 0600, an access list
// naming anyone else) is replaced by a new private one first (made 0600
// without access lists, then renamed into place), so that a descriptor
// opened meanwhile holds nothing; the lock is tried for two seconds at
// most: held longer (by a descriptor opened while it was open and made
// private since), a running instance still takes the knock, else the check
// is not made (logged). The socket is bound in the private directory
// "<name>.bind" (0700, no access lists, removed again), made 0600 there,
// and linked to its name: no other user can ever connect or send to it. It
// refuses descriptors where the kernel can (see linux_read_knock for the
// rest). Only a socket of the user's own that takes the knock is a running
// instance (its owner checked through the directory before and after the
// knock; a datagram socket gives no peer credentials). A socket of the
// user's own whose listener is gone is replaced; another user's socket is
// replaced where the directory is the user's own, else the check is not
// made (logged); anything else of that name is left and the check is not
// made. *socketOut is the bound descriptor or -1. For AlreadyRunning,
// *answerOut (when not null) is the knocking socket, which the running
// instance answers on once its window is raised (linux_instance_answered):
// connected to the running instance's socket, nothing else can send to it.
// It is a socket file in a private directory "<name>.answer-XXXXXX" beside
// the instance's, `shown` being that directory's full path, so the answer
// reaches it from any network namespace; close it with
// linux_instance_answer_close, which removes both.
LinuxInstanceCheck linux_single_instance_check(int dirFd, const char* shown, const char* name, int* socketOut,
                                               int* answerOut);
// 1 when the running instance answered within the time; closes nothing.
u32 linux_instance_answered(int answer, u32 waitMs);
// Closes the knocking socket and removes its file and directory.
void linux_instance_answer_close(int answer);
// Where a knock is answered: the knocking socket's address (length 0: it
// has none, and is not answered).
struct LinuxKnockAnswer
{
    sockaddr_un to;
    socklen_t length;
};
// Reads at most one datagram without waiting; 1 when it was the knock, whole
// (neither its bytes nor its credentials cut short), without descriptors,
// from a process of the same user. *answerOut (when not null) then says
// where to answer. Descriptors that came along anyway are handed to a
// thread that closes them (their close may wait as long as the sender
// wants); nothing is read while that thread could not take in what one
// message may bring.
u32 linux_read_knock(int socket, LinuxKnockAnswer* answerOut);
// Tells the knocking start, from the single-instance socket, that the
// window was raised, without ever waiting (a knocker whose queue is full
// stays unanswered).
void linux_answer_knock(int socket, const LinuxKnockAnswer* answer);
