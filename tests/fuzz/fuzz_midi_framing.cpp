// libFuzzer target for MIDI framing: the input's first byte picks the chunk
// sizes in which the rest is written into a small mirrored ring (so the
// writer also overtakes the reader). Every framed message has a valid
// length and only data bytes after its status, lies inside the bytes
// present, and the read index never passes the write index.
#include <stdlib.h>
#include <string.h>

#include "orvik_midi.h"

static const u64 kRingSize = 256;
static u8 gMemory[2 * kRingSize];

static void check_message(CircularBuffer* ring, OA_Buffer m)
{
    u64 read = ring->readIndex;
    u64 write = ring->writeIndex;
    if (read > write) abort();
    u8* start = ring->base + (read & ring->mask);
    if (m.data < start || m.data + m.size > start + (write - read)) abort();
    u8 status = m.data[0];
    if (status < 0x80 || status == 0xF7) abort();
    if (status == 0xF0)
    {
        if (m.size < 2 || m.data[m.size - 1] != 0xF7) abort();
        for (u64 i = 1; i + 1 < m.size; i++)
            if (m.data[i] >= 0x80) abort();
        return;
    }
    if (m.size != gMidiMessageCount[status & 0x7F]) abort();
    for (u64 i = 1; i < m.size; i++)
        if (m.data[i] >= 0x80) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    u32 seed = data[0] | 1u;
    data++;
    size--;
    CircularBuffer ring = {gMemory, kRingSize - 1, 0, 0};
    memset(gMemory, 0, sizeof(gMemory));
    size_t done = 0;
    while (done < size)
    {
        seed = seed * 1103515245u + 12345u;
        size_t chunk = 1 + (seed >> 16) % 300;
        if (chunk > size - done) chunk = size - done;
        // The writer writes as the input thread does, mirrored by hand.
        for (size_t i = 0; i < chunk; i++)
        {
            u64 at = (ring.writeIndex + i) & ring.mask;
            gMemory[at] = gMemory[at + kRingSize] = data[done + i];
        }
        ring.writeIndex += chunk;
        done += chunk;
        for (;;)
        {
            OA_Buffer m = orvik_midi_get_message(&ring);
            if (ring.readIndex > ring.writeIndex) abort();
            if (m.size == 0) break;
            check_message(&ring, m);
            if ((seed >> 8) & 1) orvik_midi_consume_message(&ring, m);
            else
            {
                u8 copy[kRingSize];
                if (orvik_midi_read_message(&ring, (seed >> 9) & 7, copy) != m.size) abort();
            }
            if (ring.readIndex > ring.writeIndex) abort();
        }
    }
    return 0;
}
