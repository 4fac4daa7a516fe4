// midi_ring_support.h: a real doubly mapped MIDI input ring for tests, and
// writes into it as the platform's input thread makes them.
#pragma once

#include <string.h>

#include <vector>

#include "linux_orvik.h"
#include "orvik_platform.h"
#include "test_support.h"

struct TestMidiRing
{
    CircularBuffer ring = {};

    explicit TestMidiRing(u64 size = 65536) { linux_circular_buffer_allocate(&ring, size); }
    ~TestMidiRing() { linux_circular_buffer_deallocate(&ring); }
    TestMidiRing(const TestMidiRing&) = delete;
    TestMidiRing& operator=(const TestMidiRing&) = delete;

    // Both running counts moved to `at` (an empty ring positioned there).
    void start_at(u64 at)
    {
        ring.readIndex = at;
        ring.writeIndex = at;
    }

    // Appends at most a ring's worth at once, then publishes it with release.
    void write(const std::vector<u8>& bytes)
    {
        u64 size = ring.mask + 1;
        u64 done = 0;
        while (done < bytes.size())
        {
            u64 n = OA_MIN((u64)bytes.size() - done, size);
            u64 at = __atomic_load_n(&ring.writeIndex, __ATOMIC_RELAXED);
            memcpy(ring.base + (at & ring.mask), bytes.data() + done, n);
            __atomic_fetch_add(&ring.writeIndex, n, __ATOMIC_RELEASE);
            done += n;
        }
    }
};
