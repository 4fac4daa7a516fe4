// orvik_midi.h: framing whole MIDI messages out of the MIDI input ring.
//
// The platform's input thread appends raw bytes to the ring and alone moves
// writeIndex (with release order); the one consumer at a time (the protocol
// engine's thread, or the interface thread while that thread is stopped)
// alone moves readIndex. Framing finds the next complete message at the read
// position, skipping stray bytes; there is no running status. Messages are
// handed out as addresses inside the ring's doubly mapped memory, so none
// wraps. No allocation; one consumer thread at a time.
#pragma once

#include "orvik_platform.h"
#include "orvik_types.h"

// Length of the message each status byte opens, indexed by status & 0x7F;
// 0 for System Exclusive (framed by its end byte 0xF7) and for 0xF7 itself.
extern const u8 gMidiMessageCount[128];

// The next complete message (address inside the ring, length), or length 0
// when none is complete yet. Consumes nothing, except that a writer ahead by
// more than the ring's size drops the oldest bytes (logged as a warning).
OA_Buffer orvik_midi_get_message(CircularBuffer* ring);

// Consumes a message from orvik_midi_get_message together with the stray
// bytes skipped before it, by one atomic addition to readIndex.
void orvik_midi_consume_message(CircularBuffer* ring, OA_Buffer message);

// Frames the next message, copies its first min(length, maxSize) bytes to
// destination and consumes it; returns its full length, 0 when none is complete.
u32 orvik_midi_read_message(CircularBuffer* ring, u32 maxSize, void* destination);
