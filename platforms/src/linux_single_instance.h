// linux_single_instance.h: the single-instance check on a socket file in a
// directory of the user's own, and the knock that a second start sends to
// the first.
//
// Contract: main thread; the descriptors returned are the caller's.
#pragma once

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
// it. Only a socket of the user's own that takes the knock is a running
// instance (its owner checked through the directory before and after the
// knock; a datagram socket gives no peer credentials). A socket of the
// user's own whose listener is gone is replaced; another user's socket is
// replaced where the directory is the user's own, else the check is not
// made (logged); anything else of that name is left and the check is not
// made. *socketOut is the bound descriptor or -1. For AlreadyRunning,
// *answerOut (when not null) is the pipe the running instance answers on
// once its window is raised (linux_instance_answered).
LinuxInstanceCheck linux_single_instance_check(int dirFd, const char* shown, const char* name, int* socketOut,
                                               int* answerOut);
// 1 when the running instance answered within the time; closes nothing.
u32 linux_instance_answered(int answer, u32 waitMs);
// Reads at most one datagram without waiting; 1 when it was the knock, whole
// (neither its bytes nor what came along cut short), from a process of the
// same user. *answerOut (when not null) is then the knock's answer pipe, or
// -1; every other descriptor sent is closed.
u32 linux_read_knock(int socket, int* answerOut);
// Tells the knocking start that the window was raised, without ever
// waiting (a full pipe stays unanswered), and closes the pipe.
void linux_answer_knock(int answer);
