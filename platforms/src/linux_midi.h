// linux_midi.h: ALSA raw MIDI ports, the MIDI input thread and the
// hot-plug rescan.
//
// Contract: ALSA's library is loaded at run time; without it every list is
// empty, opens fail with 0, closes of ports that are not open return 1 and
// sends return 0. The live list changes only on the main thread, always
// under the port mutex; sends (any thread) and the input thread's use of
// the open input handle take the same mutex, never while waiting. The input
// thread is the only producer of the MIDI input ring and never waits for
// room: a consumer that falls behind by more than the ring's size has lost
// the oldest bytes.
#pragma once

#include <pthread.h>

#include "orvik_memory.h"
#include "orvik_platform.h"
#include "orvik_types.h"

// [SECTION] ALSA
extern void* gAlsaLib; // null when ALSA is not loaded
extern u32 gAlsaLogger;
extern pthread_mutex_t gMidiPortMutex;

// Creates the "Alsa" log group and loads the library ("libasound.so", else
// "libasound.so.2") with every entry point; on any failure the program runs
// without MIDI ports.
void linux_midi_load_alsa();

// ALSA's error reports, formatted with the C library's printf, go into the
// "Alsa" group at the error level with ALSA's file and line.
void linux_alsa_error_handler(const char* file, int line, const char* function, int err, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

// [SECTION] Port lists
// One block holding a list and its 64 records, wired and empty; null when
// no block could be had.
MidiPortList* linux_midi_initialize_port_list();
// Enumerates every raw MIDI subdevice into the list (all Closed). Meant for
// the scratch list: handles in the list are overwritten, not closed.
void linux_midi_grab_ports(MidiPortList* list);
PlatformMidiOpenPort linux_midi_open_port;
PlatformMidiClosePort linux_midi_close_port;
PlatformMidiSend linux_midi_send;
// Closes every open port of a direction; 1 when every close succeeded. A
// port whose close fails stays open.
u32 linux_midi_close_all_ports(MidiPortList* list, MidiPortType type);
// Moves a fresh scan of one direction into the live list, carrying the open
// port's handle (possibly to a new index) and opening the first port whose
// name contains the preferred name when none is open. An open handle whose
// device has gone (error or hang-up) is closed and its port opened anew.
void linux_midi_transfer_port_list(MidiPortList* fresh, MidiPortList* live, MidiPortType type);

// [SECTION] Input thread and rescans
#define MIDI_INPUT_RING_SIZE 65536u
#define MIDI_INPUT_POLL_TIMEOUT_MS 1000
#define MIDI_INPUT_NAP_MS 30u
#define MIDI_RESCAN_PERIOD 0.1f

struct MidiInputThread
{
    u32 running; // atomic: set by the thread at its start, cleared at shut-down
    OA_MemoryArena arena; // the thread's own: the current port's poll descriptors
    MidiPortList* ports; // the live list
    CircularBuffer* buffer; // the MIDI input ring
};
extern MidiInputThread gMidiInputThread;

struct LinuxMidiDeviceCheck
{
    MidiInputThread* inputThread;
    MidiPortList* scratchPorts;
    u32 logGroup; // "MIDI_DEVICES"
    f32 timer;
};

// The input thread's body (a PlatformThreadFunction); data is the address
// of a MidiInputThread whose ports and buffer are set. The arena argument
// is not used. Returns once `running` is 0, after its current wait.
void linux_midi_handle_input(OA_MemoryArena* arena, void* data);

// The main loop's per-frame hot-plug check: at most one rescan per call,
// one per 0.1 s of accumulated time. Main thread only.
void linux_midi_update_devices(LinuxMidiDeviceCheck* check, f32 seconds);

// [SECTION] Start-up and shut-down
// Start-up, once the window and work queues exist: the live list into
// *livePorts, the 64 KiB ring into *ring, gMidiInputThread's ports and
// buffer, the device check, and the first scan. The caller then starts the
// thread: linux_base_create_thread(arena, linux_midi_handle_input,
// &gMidiInputThread). Returns 0 when a list could not be had (the device
// check then does nothing).
u32 linux_midi_begin(MidiPortList** livePorts, CircularBuffer* ring, LinuxMidiDeviceCheck* check);
// Shut-down: closes the open inputs, then the open outputs (failures
// ignored), then tells the input thread to stop without waiting for it.
void linux_midi_end(MidiPortList* livePorts, MidiInputThread* inputThread);
