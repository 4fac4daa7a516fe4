// Framing whole MIDI messages out of the input ring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "midi_ring_support.h"
#include "orvik_midi.h"

using Bytes = std::vector<u8>;

// These tests check how messages are cut out of a byte ring, and what happens to the bytes around
// them. Bytes are written to a test ring, orvik_midi_get_message looks for the next complete
// message, and orvik_midi_consume_message then moves readIndex past it. The span returned points
// into the ring itself, so tests that keep a message copy it before consuming. Unread data is
// writeIndex minus readIndex; both counts keep running past the ring size and are masked only to
// find an address.
static Bytes bytes_of(OA_Buffer b) { return Bytes(b.data, b.data + b.size); }

// Frames and consumes everything complete, returning the messages in order.
static std::vector<Bytes> frame_all(CircularBuffer* ring)
{
    std::vector<Bytes> out;
    for (;;)
    {
        OA_Buffer m = orvik_midi_get_message(ring);
        // Size 0 means no complete message, not an empty ring: an unfinished one may still be
        // waiting, which the caller sees in the indices.
        if (m.size == 0) return out;
        out.push_back(bytes_of(m));
        orvik_midi_consume_message(ring, m);
    }
}

TEST(MidiFraming, MessageLengths)
{
    for (u32 s = 0x80; s < 0xC0; s++) EXPECT_EQ(gMidiMessageCount[s & 0x7F], 3) << s;
    for (u32 s = 0xC0; s < 0xE0; s++) EXPECT_EQ(gMidiMessageCount[s & 0x7F], 2) << s;
    for (u32 s = 0xE0; s < 0xF0; s++) EXPECT_EQ(gMidiMessageCount[s & 0x7F], 3) << s;
    // Entry 0 marks a status without a fixed length. 0xF0 runs until its 0xF7, and a 0xF7 with no
    // start is skipped as stray.
    const u8 system[16] = {0, 2, 3, 2, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    for (u32 s = 0xF0; s < 0x100; s++) EXPECT_EQ(gMidiMessageCount[s & 0x7F], system[s - 0xF0]) << s;
}

struct StreamCase
{
    const char* name;
    Bytes stream;
    std::vector<Bytes> messages; // framed in order
    u64 left;                    // bytes left unconsumed at the end
};

TEST(MidiFraming, Streams)
{
    // A status byte inside an unfinished message drops that message and starts its own. In "status
    // inside", 0xB0 is dropped, 0xC0 0x05 is framed and 0x7F stays as the 1 byte left. Real-time
    // bytes do the same: in "real time inside" 0xF8 comes out alone and 0x40 is left, so the
    // control change is not resumed.
    const StreamCase cases[] = {
        {"stray data before", {0x40, 0x12, 0xB0, 0x07, 0x40}, {{0xB0, 0x07, 0x40}}, 0},
        {"incomplete", {0xB0, 0x07}, {}, 2},
        {"sysex then cc", {0xF0, 0x7D, 0x01, 0xF7, 0xB1, 0x02, 0x03}, {{0xF0, 0x7D, 0x01, 0xF7}, {0xB1, 0x02, 0x03}}, 0},
        {"broken sysex", {0xF0, 0x7D, 0xB0, 0x07, 0x40}, {{0xB0, 0x07, 0x40}}, 0},
        {"real time", {0xF8}, {{0xF8}}, 0},
        {"empty sysex", {0xF0, 0xF7}, {{0xF0, 0xF7}}, 0},
        {"sysex without end", {0xF0, 0x7D, 0x01}, {}, 3},
        {"lone sysex start", {0xF0}, {}, 1},
        {"stray end", {0xF7, 0xC3, 0x05}, {{0xC3, 0x05}}, 0},
        {"lost data byte", {0xB0, 0x07, 0xB1, 0x07, 0x40}, {{0xB1, 0x07, 0x40}}, 0},
        {"status inside", {0xB0, 0xC0, 0x05, 0x7F}, {{0xC0, 0x05}}, 1},
        {"real time inside", {0xB0, 0x07, 0xF8, 0x40}, {{0xF8}}, 1},
        {"two-byte system", {0xF1, 0x10, 0xF3, 0x01, 0xF2, 0x01, 0x02}, {{0xF1, 0x10}, {0xF3, 0x01}, {0xF2, 0x01, 0x02}}, 0},
        {"incomplete after stray", {0x01, 0x02, 0xB5}, {}, 3},
        {"several", {0xB0, 0x07, 0x40, 0xBF, 0x5F, 0x17, 0xBA, 0x5F, 0x7F}, {{0xB0, 0x07, 0x40}, {0xBF, 0x5F, 0x17}, {0xBA, 0x5F, 0x7F}}, 0},
    };
    for (const StreamCase& c : cases)
    {
        TestMidiRing r;
        ASSERT_NE(r.ring.base, nullptr);
        r.write(c.stream);
        EXPECT_EQ(frame_all(&r.ring), c.messages) << c.name;
        // Skipped bytes count as unread until a message after them is consumed, hence 3 left for
        // "incomplete after stray" although two of them are stray.
        EXPECT_EQ(r.ring.writeIndex - r.ring.readIndex, c.left) << c.name;
    }
}

TEST(MidiFraming, PeekConsumesNothingAndLaterBytesComplete)
{
    TestMidiRing r;
    r.write({0x40, 0x12, 0xB0, 0x07});
    EXPECT_EQ(orvik_midi_get_message(&r.ring).size, 0u);
    EXPECT_EQ(r.ring.readIndex, 0u) << "skipped bytes stay until a message completes";
    r.write({0x40});
    OA_Buffer m = orvik_midi_get_message(&r.ring);
    EXPECT_EQ(bytes_of(m), (Bytes{0xB0, 0x07, 0x40}));
    EXPECT_EQ(orvik_midi_get_message(&r.ring).data, m.data) << "peeking twice gives the same message";
    orvik_midi_consume_message(&r.ring, m);
    EXPECT_EQ(r.ring.readIndex, 5u) << "the stray bytes go with the message";

    // The end byte of a System Exclusive arriving later completes it.
    r.write({0xF0, 0x7D, 0x01});
    EXPECT_EQ(orvik_midi_get_message(&r.ring).size, 0u);
    r.write({0xF7});
    EXPECT_EQ(bytes_of(orvik_midi_get_message(&r.ring)), (Bytes{0xF0, 0x7D, 0x01, 0xF7}));
}

TEST(MidiFraming, MessageAcrossTheEndOfTheRing)
{
    TestMidiRing r;
    u64 size = r.ring.mask + 1;
    for (u64 before : {1ull, 2ull})
    {
        // With a ring of 65536 bytes and before = 1, the start is 196607, which masks to 65535:
        // the status byte is the last in the ring and its two data bytes lie past the end, in the
        // mirror.
        r.start_at(3 * size - before); // running counts far past one lap
        r.write({0xB0, 0x07, 0x40, 0xF0, 0x01, 0x02, 0xF7});
        OA_Buffer m = orvik_midi_get_message(&r.ring);
        ASSERT_EQ(m.size, 3u);
        EXPECT_EQ(m.data, r.ring.base + (size - before)) << "one contiguous span over the mirror";
        EXPECT_EQ(bytes_of(m), (Bytes{0xB0, 0x07, 0x40}));
        orvik_midi_consume_message(&r.ring, m);
        EXPECT_EQ(frame_all(&r.ring), (std::vector<Bytes>{{0xF0, 0x01, 0x02, 0xF7}}));
        EXPECT_EQ(r.ring.readIndex, r.ring.writeIndex);
    }
}

TEST(MidiFraming, ReadMessageCopiesAtMostMaxSize)
{
    TestMidiRing r;
    r.write({0x00, 0xB3, 0x20, 0x0D, 0xF0, 0x01, 0x02, 0x03, 0xF7});
    u8 out[8];
    memset(out, 0xEE, sizeof(out));
    // The result is the full message length, 3, although only 2 bytes are copied, so a caller can
    // tell that its buffer was too small.
    EXPECT_EQ(orvik_midi_read_message(&r.ring, 2, out), 3u);
    EXPECT_EQ(out[0], 0xB3);
    EXPECT_EQ(out[1], 0x20);
    EXPECT_EQ(out[2], 0xEE) << "nothing past maxSize";
    EXPECT_EQ(r.ring.readIndex, 4u) << "the whole message and the stray byte before it";

    memset(out, 0xEE, sizeof(out));
    // With maxSize 0 nothing is copied, yet the 5-byte System Exclusive is still consumed.
    EXPECT_EQ(orvik_midi_read_message(&r.ring, 0, out), 5u);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(r.ring.readIndex, r.ring.writeIndex);
    EXPECT_EQ(orvik_midi_read_message(&r.ring, sizeof(out), out), 0u);
}

TEST(MidiFraming, OverrunKeepsTheNewestBytesAndWarns)
{
    OA_Logger* logger = log_capture_start();
    ASSERT_NE(logger, nullptr);
    gLogger = logger;
    {
        TestMidiRing r;
        // Data bytes alone never frame, so the search must run through the surviving filler to the
        // message in the last three bytes.
        Bytes flood(70000, 0x10);
        flood[70000 - 3] = 0xB0;
        flood[70000 - 2] = 0x07;
        flood[70000 - 1] = 0x40;
        flood[10] = 0xB5; // long overwritten: must not be framed
        flood[11] = 0x07;
        flood[12] = 0x30;
        r.write(flood);
        OA_Buffer m = orvik_midi_get_message(&r.ring);
        // On an overrun the peek itself moves readIndex, here to 4464, the oldest byte still held.
        // The decoy at 10 lies before that.
        EXPECT_EQ(r.ring.readIndex, 70000u - 65536u);
        EXPECT_EQ(bytes_of(m), (Bytes{0xB0, 0x07, 0x40}));
        orvik_midi_consume_message(&r.ring, m);
        EXPECT_EQ(r.ring.readIndex, 70000u);
        std::string log = log_capture_take(logger);
        EXPECT_NE(log.find("MIDI Input queue did overflow!"), std::string::npos) << log;
        EXPECT_NE(log.find("WARNING"), std::string::npos) << log;

        // Exactly a ring's worth behind is no overrun.
        Bytes full(65536, 0x10);
        full[0] = 0xB2;
        full[1] = 0x07;
        full[2] = 0x31;
        // Unread is now 135536 - 70000 = 65536, exactly the ring size, so the oldest byte is still
        // intact and must be framed.
        r.write(full);
        EXPECT_EQ(bytes_of(orvik_midi_get_message(&r.ring)), (Bytes{0xB2, 0x07, 0x31}));
        EXPECT_EQ(log_capture_take(logger).find("overflow"), std::string::npos);
    }
    log_capture_end(logger);
}

TEST(MidiFraming, EmptyOrMissingRing)
{
    // A zeroed ring has no memory behind it, so it must be turned away before any byte is read.
    CircularBuffer none = {};
    EXPECT_EQ(orvik_midi_get_message(&none).size, 0u);
    EXPECT_EQ(orvik_midi_get_message(nullptr).size, 0u);
    u8 out[4];
    EXPECT_EQ(orvik_midi_read_message(&none, 4, out), 0u);
    TestMidiRing r;
    EXPECT_EQ(orvik_midi_get_message(&r.ring).size, 0u);
}
