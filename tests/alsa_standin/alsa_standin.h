// alsa_standin.h: the control side of the test stand-in for ALSA's library
// (built as libasound.so.2 and libasound.so in a directory of its own and
// found through LD_LIBRARY_PATH). It offers the raw MIDI and control entry
// points the program loads, over simulated cards described by a text file.
//
// The file named by ALSA_STANDIN_DEVICES is read again at the start of
// every card enumeration and by alsa_standin_reload(). One record a line,
// fields separated by '|', '#' starts a comment line:
//   card|<card>|<flags>
//   port|<card>|<device>|<subdevice>|<in|out|both>|<flags>|<subdevice name>|<device name>
// Card flags: ctlfail (the control device cannot be opened).
// Port flags, comma separated: openfail, closefail, infofail (the
// subdevice query fails), writefail, writemax=<n> (a partial write),
// hangup (open handles of the port hang up), nopoll (no descriptors),
// pollfail (descriptors cannot be had), loop=<card>:<device>:<subdevice>
// (where an output's bytes arrive; by default the input of the same
// numbers). A port that disappears from the file hangs up its open handles.
//
// Bytes written to an open output arrive at its paired open input (through
// a pipe, so the input is readable by poll); an output hook, when set, gets
// them instead and may inject bytes into any open input, from any thread.
#pragma once

#include <stddef.h>

extern "C" {
// Returns the number of bytes it takes; it may call alsa_standin_inject.
typedef size_t AlsaStandinOutputHook(void* user, int card, int device, int subdevice, const unsigned char* data,
                                     size_t size);

typedef int AlsaStandinReload(void);
typedef void AlsaStandinSetOutputHook(AlsaStandinOutputHook* hook, void* user);
// Bytes into an open input; the count taken, or -1 when it is not open.
typedef long AlsaStandinInject(int card, int device, int subdevice, const void* data, size_t size);
typedef int AlsaStandinOpenHandleCount(void);
// Hangs up the open handles of a port (stream 1 input, 0 output).
typedef void AlsaStandinHangUp(int card, int device, int subdevice, int stream);
// Calls of the installed error handler so far.
typedef int AlsaStandinErrorCount(void);
}

#define ALSA_STANDIN_DEVICES_ENV "ALSA_STANDIN_DEVICES"
