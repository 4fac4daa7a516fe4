// A producer writing the input ring as the platform's input thread does
// (plain bytes, then a release addition to writeIndex) and the consumer
// framing it: every message arrives once, in order.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "midi_ring_support.h"
#include "orvik_midi.h"

using Bytes = std::vector<u8>;

// Message k of the stream: a Control Change, a program change, a System
// Exclusive or a real-time byte, with stray data bytes between some.
static Bytes message_of(u32 k)
{
    switch (k % 4)
    {
    case 0: return {(u8)(0xB0 | (k & 0x0F)), (u8)((k >> 4) & 0x7F), (u8)((k >> 11) & 0x7F)};
    case 1: return {(u8)(0xC0 | (k & 0x0F)), (u8)((k >> 4) & 0x7F)};
    case 2: return {0xF0, (u8)(k & 0x7F), (u8)((k >> 7) & 0x7F), (u8)((k >> 14) & 0x7F), 0xF7};
    default: return {0xF8};
    }
}

TEST(MidiFramingThread, EveryMessageOnceInOrder)
{
    TestMidiRing r(65536);
    ASSERT_NE(r.ring.base, nullptr);
    const u32 count = 200000;
    Bytes stream;
    for (u32 k = 0; k < count; k++)
    {
        if (k % 7 == 3) stream.push_back((u8)(k & 0x7F)); // a stray data byte
        Bytes m = message_of(k);
        stream.insert(stream.end(), m.begin(), m.end());
    }

    std::thread producer([&] {
        u64 done = 0;
        u64 chunk = 1;
        while (done < stream.size())
        {
            // Flow control of the test only: the platform's thread never
            // waits, but an overrun would make the count unpredictable.
            u64 read = __atomic_load_n(&r.ring.readIndex, __ATOMIC_ACQUIRE);
            u64 write = __atomic_load_n(&r.ring.writeIndex, __ATOMIC_RELAXED);
            u64 room = (r.ring.mask + 1) - (write - read);
            u64 n = OA_MIN(OA_MIN(chunk, room), (u64)stream.size() - done);
            if (n == 0)
            {
                std::this_thread::yield();
                continue;
            }
            memcpy(r.ring.base + (write & r.ring.mask), stream.data() + done, n);
            __atomic_fetch_add(&r.ring.writeIndex, n, __ATOMIC_RELEASE);
            done += n;
            chunk = chunk * 5 % 1021 + 1;
        }
    });

    u32 next = 0;
    bool inOrder = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (next < count && std::chrono::steady_clock::now() < deadline)
    {
        OA_Buffer m = orvik_midi_get_message(&r.ring);
        if (m.size == 0)
        {
            std::this_thread::yield();
            continue;
        }
        Bytes got(m.data, m.data + m.size);
        if (got != message_of(next)) inOrder = false;
        orvik_midi_consume_message(&r.ring, m);
        next++;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(next, count);
    EXPECT_EQ(orvik_midi_get_message(&r.ring).size, 0u);
    EXPECT_EQ(r.ring.readIndex, (u64)stream.size());
}
