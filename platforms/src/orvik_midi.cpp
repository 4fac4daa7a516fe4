// orvik_midi.cpp: framing of the MIDI input ring.
#include "orvik_midi.h"

#include <string.h>

#include "orvik_log.h"

const u8 gMidiMessageCount[128] = {
    // 0x80..0xBF: note off, note on, poly pressure, control change
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    // 0xC0..0xDF: program change, channel pressure
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    // 0xE0..0xEF: pitch bend
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    // 0xF0..0xFF: System Exclusive, time code, song position, song select,
    // undefined, undefined, tune request, end of exclusive, real time
    0, 2, 3, 2, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1,
};

static u64 orvik_midi_take_overrun(CircularBuffer* ring, u64 writeIndex)
{
    u64 readIndex = __atomic_load_n(&ring->readIndex, __ATOMIC_RELAXED);
    u64 size = ring->mask + 1;
    if (writeIndex - readIndex > size)
    {
        // The writer overtook us: only the newest ring's worth is still there.
        readIndex = writeIndex - size;
        __atomic_store_n(&ring->readIndex, readIndex, __ATOMIC_RELAXED);
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "MIDI Input queue did overflow!");
    }
    return readIndex;
}

OA_Buffer orvik_midi_get_message(CircularBuffer* ring)
{
    OA_Buffer none = {0, nullptr};
    if (!ring || !ring->base) return none;
    // Pairs with the input thread's release: the bytes below writeIndex are there.
    u64 writeIndex = __atomic_load_n(&ring->writeIndex, __ATOMIC_ACQUIRE);
    u64 readIndex = orvik_midi_take_overrun(ring, writeIndex);
    u64 present = writeIndex - readIndex;
    u8* at = ring->base + (readIndex & ring->mask);

    u64 i = 0;
    while (i < present)
    {
        u8 status = at[i];
        if (status == 0xF0)
        {
            if (present - i < 2) return none;
            u64 j = i + 1;
            while (j < present && at[j] < 0x80) ++j;
            if (j == present) return none;
            if (at[j] == 0xF7) return OA_Buffer{j - i + 1, at + i};
            // Another status byte breaks the System Exclusive; frame from it.
            i = j;
            continue;
        }
        if (status < 0x80 || status == 0xF7)
        {
            ++i;
            continue;
        }
        u64 length = gMidiMessageCount[status & 0x7F];
        // A status byte where a data byte belongs ends the incomplete
        // message, so one lost byte costs one message, not two.
        u64 end = i + length < present ? i + length : present;
        u64 k = i + 1;
        while (k < end && at[k] < 0x80) ++k;
        if (k < end)
        {
            i = k;
            continue;
        }
        if (present - i < length) return none;
        return OA_Buffer{length, at + i};
    }
    return none;
}

void orvik_midi_consume_message(CircularBuffer* ring, OA_Buffer message)
{
    if (!ring || !message.data) return;
    u64 readIndex = __atomic_load_n(&ring->readIndex, __ATOMIC_RELAXED);
    u8* readAt = ring->base + (readIndex & ring->mask);
    u64 consumed = (u64)((message.data + message.size) - readAt);
    __atomic_fetch_add(&ring->readIndex, consumed, __ATOMIC_RELEASE);
}

u32 orvik_midi_read_message(CircularBuffer* ring, u32 maxSize, void* destination)
{
    OA_Buffer message = orvik_midi_get_message(ring);
    if (message.size == 0) return 0;
    u64 copied = message.size < maxSize ? message.size : maxSize;
    if (destination && copied) memcpy(destination, message.data, copied);
    orvik_midi_consume_message(ring, message);
    return (u32)message.size;
}
