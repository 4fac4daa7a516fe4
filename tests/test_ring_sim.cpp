// The simulated ring of loudspeakers on its own, in both ways of running:
// counting, echoes, queries, consumption and lowering of channels, the
// remote unit, every fault switch, timing and the record; in real time the
// platform's own send, port and input thread carry the bytes.
#include <pthread.h>

#include <string>
#include <vector>

#include "ring_sim/ring_sim.h"
#include "test_midi_support.h"

namespace {

typedef std::vector<u8> Bytes;

// No bytes give an empty text, so a test states that nothing came back by comparing with "".
std::string hex(const Bytes& bytes)
{
    std::string text;
    // Room for the separating space, two digits and the terminating zero.
    char part[4];
    for (u8 b : bytes)
    {
        snprintf(part, sizeof(part), "%s%02X", text.empty() ? "" : " ", b);
        text += part;
    }
    return text;
}

Bytes cc(u8 status, u8 controller, u8 value)
{
    return Bytes{status, controller, value};
}

class RingSimDeterministic : public ::testing::Test
{
protected:
    // The buffer is handed over once, before a test calls reset(), so the simulation has to keep
    // it through ring_sim_reset.
    void SetUp() override
    {
        linux_circular_buffer_allocate(&ring, 65536);
        ASSERT_NE(ring.base, nullptr);
        ring_sim_set_input_ring(&sim, &ring);
    }
    void TearDown() override { linux_circular_buffer_deallocate(&ring); }

    void reset(u32 speakers, int remoteAfter = -1)
    {
        ring_sim_reset(&sim, speakers, remoteAfter);
        // Bytes left over from an earlier ring in the same test are skipped here; otherwise the
        // next take() would return them as if the new ring had sent them.
        ring.readIndex = ring.writeIndex;
    }

    // This only queues the bytes: nothing moves until the clock is advanced. A failed ASSERT in a
    // helper leaves the helper, not the test that called it.
    void send(const Bytes& bytes) { ASSERT_EQ(ring_sim_host_send(&sim, bytes.data(), (u32)bytes.size()), bytes.size()); }

    // Everything that reached the program since the last call, consumed.
    Bytes take()
    {
        Bytes bytes;
        u64 write = __atomic_load_n(&ring.writeIndex, __ATOMIC_ACQUIRE);
        // The indexes run on past the buffer's size and the mask brings them back inside it: with
        // a mask of 0xFFFF, index 65537 reads byte 1.
        for (u64 i = ring.readIndex; i < write; ++i) bytes.push_back(ring.base[i & ring.mask]);
        ring.readIndex = write;
        return bytes;
    }

    // One message sent, the ring given time, what came back.
    Bytes round_trip(const Bytes& bytes)
    {
        send(bytes);
        // In milliseconds. A hop takes 1 ms unless a test changes it, so thirteen loudspeakers
        // need about fourteen; a reply still under way after 100 ms would show up in the next
        // take() instead.
        ring_sim_advance(&sim, 100);
        return take();
    }

    RingSim sim;
    CircularBuffer ring = {};
};

// The query starts on channel 13 and loses one at each loudspeaker, so three of them return BA.
// With thirteen it arrives at the last one as channel 1 and is taken there, which makes twelve the
// largest ring that can be counted.
TEST_F(RingSimDeterministic, CountingQueryReturnsLoweredByTheCount)
{
    for (u32 n = 0; n <= 13; ++n)
    {
        // Without the remote unit, then with it at either end of the ring: the unit must not
        // change the count. For an empty ring the last two are the same.
        const int remotes[] = {-1, 0, (int)n};
        for (int remote : remotes)
        {
            SCOPED_TRACE(testing::Message() << n << " loudspeakers, remote " << remote);
            reset(n, remote);
            Bytes back = round_trip(cc(0xBD, Zr5Controller_FW, Zr5Query_CountValue));
            if (n <= 12) EXPECT_EQ(hex(back), hex(cc((u8)(0xB0 + 13 - n), 0x5F, 0x7F)));
            else EXPECT_EQ(hex(back), "");
        }
    }
}

TEST_F(RingSimDeterministic, ChannelZeroComesBackAndEveryRegisterHoldsIt)
{
    struct Case
    {
        // The value sent and the value the register then reads back. They are equal except for
        // OpMode, which takes a command and reports a status mask.
        u8 controller, value, reported;
    };
    // Source: speakers with a right switch report bit 3 (checked apart).
    const Case cases[] = {
        {Zr5Controller_Balance, 0x41, 0x41},     {Zr5Controller_HighPass, 0x30, 0x30},
        {Zr5Controller_SubState, 0x06, 0x06},    {Zr5Controller_SubHighPass, 0x11, 0x11},
        {Zr5Controller_Volume, 0x33, 0x33},      {Zr5Controller_AnaSens, 0x20, 0x20},
        {Zr5Controller_HighShelf, 0x3A, 0x3A},   {Zr5Controller_LowShelf, 0x45, 0x45},
        {Zr5Controller_Special, 0x05, 0x05},     {Zr5Controller_Source, 0x34, 0x34},
        {Zr5Controller_SubDly, 0x40, 0x40},      {Zr5Controller_SubInv, 0x01, 0x01},
        {Zr5Controller_SubGain, 0x48, 0x48},     {Zr5Controller_Led, 0x10, 0x10},
        {Zr5Controller_OpMode, Zr5OpMode_MuteOn, Zr5OpModeStatus_Mute},
    };
    const u32 counts[] = {1, 5, 12};
    for (u32 n : counts)
    {
        // The ring of five also has the remote unit, to show that these controllers pass it
        // unchanged.
        reset(n, n == 5 ? 2 : -1);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << n << " loudspeakers, controller " << (int)c.controller);
            Bytes message = cc(Zr5Status_All, c.controller, c.value);
            EXPECT_EQ(hex(round_trip(message)), hex(message));
            for (u32 s = 1; s <= n; ++s)
            {
                RingSimSpeaker* sp = ring_sim_speaker(&sim, s);
                int expected = c.reported;
                // The switch is added to what was sent: 0x34 reads back as 0x3C on a loudspeaker
                // on the right.
                if (c.controller == Zr5Controller_Source && sp->rightSide) expected |= Zr5Source_RightSwitch;
                EXPECT_EQ(ring_sim_register(sp, c.controller), expected) << "loudspeaker " << s;
            }
        }
    }
}

TEST_F(RingSimDeterministic, QueryToOneLoudspeakerIsAnsweredWithItsValue)
{
    const u8 modelled[] = {0x01, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0D, 0x0E, 0x0F, 0x10, 0x18};
    reset(5, 3);
    for (u32 s = 1; s <= 5; ++s)
    {
        RingSimSpeaker* sp = ring_sim_speaker(&sim, s);
        // A separate range for each loudspeaker, so an answer from the wrong one, or from the
        // wrong register, shows: number 3 holds volume 0x34 and LED 0x3A. The highest value, 0x5A,
        // still fits the seven bits of a MIDI data byte.
        u8 base = (u8)(0x10 * s);
        sp->balance = base + 1;
        // The field holds the internal bits, which differ from the status that a query reports;
        // the simulation translates between them.
        sp->opMode = s & 1 ? Zr5OpModeBit_Magnify : Zr5OpModeBit_Dim2;
        sp->highPass = base + 2;
        sp->subState = (u8)(s & 3);
        sp->subHighPass = base + 3;
        sp->volume = base + 4;
        sp->anaSens = base + 5;
        sp->highShelf = base + 6;
        sp->lowShelf = base + 7;
        sp->special = (u8)s;
        sp->source = Zr5SourceKind_Digital1;
        sp->subDelay = base + 8;
        sp->subInv = (u8)(s & 1);
        sp->subGain = base + 9;
        sp->led = base + 10;
        ring_sim_set_firmware(&sim, s, (u8)(0x10 + s), (u8)(20 + s));
    }
    for (u32 s = 1; s <= 5; ++s)
    {
        SCOPED_TRACE(testing::Message() << "loudspeaker " << s);
        const RingSimSpeaker* sp = ring_sim_speaker(&sim, s);
        u8 status = (u8)(0xB0 + s);
        for (u8 k : modelled)
        {
            int value = ring_sim_register(sp, k);
            // Checked before the cast to u8 below, which would turn a negative result into a
            // plausible byte.
            ASSERT_GE(value, 0);
            // For loudspeaker 3 the query leaves as B3, is lowered twice and is taken as B1. The
            // answer uses channel 15, which the loudspeakers behind it pass on without lowering or
            // taking it.
            EXPECT_EQ(hex(round_trip(cc(status, Zr5Controller_GetStatus, k))), hex(cc(0xBF, k, (u8)value)))
                << "GetStatus " << (int)k;
        }
        // Even-numbered loudspeakers start with the right switch set, so they report bit 3
        // although the same source was stored in all five.
        EXPECT_EQ(ring_sim_register(sp, Zr5Controller_Source), Zr5SourceKind_Digital1 | (s % 2 ? 0 : 8));
        EXPECT_EQ(ring_sim_register(sp, Zr5Controller_OpMode), s & 1 ? Zr5OpModeStatus_Magnify : Zr5OpModeStatus_Dim);
        EXPECT_EQ(hex(round_trip(cc(status, Zr5Controller_FW, 0))), hex(cc(0xBF, 0x5F, (u8)(0x10 + s))));
        EXPECT_EQ(hex(round_trip(cc(status, Zr5Controller_Build, 0))), hex(cc(0xBF, 0x5D, (u8)(20 + s))));
        // An EEPROM write is answered with the complement of its seven bits: 0x15 gives 0x6A, and
        // 0x7F below gives 0. The answer comes even though these loudspeakers were not unlocked.
        EXPECT_EQ(hex(round_trip(cc(status, Zr5Controller_EEWrite, 0x15))), hex(cc(0xBF, 0x34, 0x6A)));
        EXPECT_EQ(hex(round_trip(cc(status, Zr5Controller_EEWriteHigh, 0x7F))), hex(cc(0xBF, 0x35, 0x00)));
        // No register for Defaults or SourceNum: the query stays unanswered.
        EXPECT_EQ(hex(round_trip(cc(status, Zr5Controller_GetStatus, Zr5Controller_Defaults))), "");
        EXPECT_EQ(hex(round_trip(cc(status, Zr5Controller_GetStatus, Zr5Controller_SourceNum))), "");
    }
}

TEST_F(RingSimDeterministic, OneLoudspeakerConsumesAndHigherChannelsComeBackLowered)
{
    reset(4, 4);
    // Loudspeaker 1 lowers B2 to B1 and loudspeaker 2 takes it, so nothing comes home. The others
    // keep the factory volume of 0x60.
    EXPECT_EQ(hex(round_trip(cc(0xB2, Zr5Controller_Volume, 0x22))), "");
    for (u32 s = 1; s <= 4; ++s) EXPECT_EQ(ring_sim_speaker(&sim, s)->volume, s == 2 ? 0x22 : 0x60) << s;

    for (u8 above = 5; above <= 13; ++above)
    {
        SCOPED_TRACE((int)above);
        // Channel 5 is the lowest that gets through four loudspeakers: it reaches the last one as
        // 2 and leaves as 1. Channel 13 comes back as 9.
        EXPECT_EQ(hex(round_trip(cc((u8)(0xB0 + above), Zr5Controller_Volume, 0x11))),
                  hex(cc((u8)(0xB0 + above - 4), 0x07, 0x11)));
    }
    for (u32 s = 1; s <= 4; ++s) EXPECT_EQ(ring_sim_speaker(&sim, s)->volume, s == 2 ? 0x22 : 0x60) << s;
    // Channels 14 and 15 and other messages go round untouched.
    const Bytes untouched[] = {cc(0xBE, 0x07, 0x01), cc(0xBF, 0x07, 0x02), cc(0x90, 0x40, 0x7F), Bytes{0xC3, 0x05}};
    for (const Bytes& message : untouched) EXPECT_EQ(hex(round_trip(message)), hex(message));
    for (u32 s = 1; s <= 4; ++s) EXPECT_EQ(ring_sim_speaker(&sim, s)->volume, s == 2 ? 0x22 : 0x60) << s;
}

TEST_F(RingSimDeterministic, OpModeCommandsAndTheirStatusReply)
{
    struct Case
    {
        std::vector<u8> commands;
        u8 status;
    };
    // The commands of a row are sent in order and the status is read after the last. The two box
    // simulations exclude each other: ported replaces small, and the small box's off command
    // clears ported too. The unknown command 0x7F leaves the mute as it was.
    const Case cases[] = {
        {{Zr5OpMode_MuteOn}, Zr5OpModeStatus_Mute},
        {{Zr5OpMode_MuteOn, Zr5OpMode_MuteOff}, 0},
        {{Zr5OpMode_MagnifyOn}, Zr5OpModeStatus_Magnify},
        {{Zr5OpMode_SimSmallBoxOn}, Zr5OpModeStatus_SmallBox},
        {{Zr5OpMode_SimSmallBoxOn, Zr5OpMode_SimPortedBoxOn}, Zr5OpModeStatus_PortedBox},
        {{Zr5OpMode_SimPortedBoxOn, Zr5OpMode_SimSmallBoxOff}, 0},
        {{Zr5OpMode_Dim1}, Zr5OpModeStatus_Dim},
        {{Zr5OpMode_Dim2}, Zr5OpModeStatus_Dim},
        {{Zr5OpMode_Dim1, Zr5OpMode_DimOff}, 0},
        {{Zr5OpMode_Bit4On}, Zr5OpModeStatus_Bit4},
        {{Zr5OpMode_MuteOn, Zr5OpMode_MagnifyOn, Zr5OpMode_Dim2}, 0x52},
        {{Zr5OpMode_MuteOn, Zr5OpMode_MagnifyOn, Zr5OpMode_ClearAll}, 0},
        {{Zr5OpMode_MuteOn, 0x7F}, Zr5OpModeStatus_Mute},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(hex(c.commands));
        // A fresh ring for each row, since mode bits would otherwise carry over from the row
        // before.
        reset(2);
        // The echo of each command is taken and dropped here, so the query below returns its reply
        // alone.
        for (u8 command : c.commands) round_trip(cc(Zr5Status_All, Zr5Controller_OpMode, command));
        EXPECT_EQ(hex(round_trip(cc(0xB2, Zr5Controller_GetStatus, Zr5Controller_OpMode))), hex(cc(0xBF, 0x03, c.status)));
    }
    reset(1);
    round_trip(cc(Zr5Status_All, Zr5Controller_OpMode, Zr5OpMode_Dim2));
    // Both dim levels report the same status, so the stored bits are checked directly. The newer
    // level must replace the older one rather than be added to it.
    EXPECT_EQ(ring_sim_speaker(&sim, 1)->opMode, Zr5OpModeBit_Dim2);
    round_trip(cc(Zr5Status_All, Zr5Controller_OpMode, Zr5OpMode_Dim1));
    EXPECT_EQ(ring_sim_speaker(&sim, 1)->opMode, Zr5OpModeBit_Dim1);
}

TEST_F(RingSimDeterministic, EepromBlocksAreWrittenAndReadWhileUnlocked)
{
    reset(2);
    auto to2 = [](u8 k, u8 v) { return cc(0xB2, k, v); };
    // Locked: answered, not stored.
    round_trip(to2(Zr5Controller_EEBlock, 3));
    // The complement of 0x11 in seven bits is 0x6E, so the answer alone does not tell whether the
    // byte was stored; the next line looks at the memory itself.
    EXPECT_EQ(hex(round_trip(to2(Zr5Controller_EEWrite, 0x11))), hex(cc(0xBF, 0x34, 0x6E)));
    EXPECT_EQ(ring_sim_speaker(&sim, 2)->eeprom[3][0], 0);

    round_trip(to2(Zr5Controller_EEUnlock, Zr5EEUnlock_Guard));
    round_trip(to2(Zr5Controller_EEBlock, 3));
    // Two bytes below 0x80 and two from 0x80 up, including both edges, to use both write
    // controllers.
    const u8 block[4] = {0x12, 0x9A, 0x7F, 0x80};
    for (u8 b : block)
    {
        // A data byte has seven bits, so the top bit is carried by the choice of controller: 0x9A
        // goes out as 0x1A on EEWriteHigh and is answered with 0x65.
        u8 k = b & 0x80 ? Zr5Controller_EEWriteHigh : Zr5Controller_EEWrite;
        EXPECT_EQ(hex(round_trip(to2(k, b & 0x7F))), hex(cc(0xBF, k, (u8)(~b & 0x7F))));
    }
    // Past the block's end nothing more is stored.
    round_trip(to2(Zr5Controller_EEWrite, 0x33));
    EXPECT_EQ(memcmp(ring_sim_speaker(&sim, 2)->eeprom[3], block, 4), 0);
    EXPECT_EQ(ring_sim_speaker(&sim, 2)->eeprom[3][4], 0);
    EXPECT_EQ(ring_sim_speaker(&sim, 1)->eeprom[3][0], 0);

    // Choosing the block again takes the position back to its first byte. Without this the reads
    // would not start at 0x12.
    round_trip(to2(Zr5Controller_EEBlock, 3));
    Bytes replies;
    for (int i = 0; i < 4; ++i)
    {
        Bytes r = round_trip(to2(Zr5Controller_EERead, 0));
        replies.insert(replies.end(), r.begin(), r.end());
    }
    // The reply's controller carries the top bit just as a write does: 36 for a byte below 0x80,
    // 37 for one above, so "37 1A" is 0x9A and "37 00" is 0x80.
    EXPECT_EQ(hex(replies), "BF 36 12 BF 37 1A BF 36 7F BF 37 00");
    // The lock on channel 0 locks every loudspeaker again.
    round_trip(cc(Zr5Status_All, Zr5Controller_EEUnlock, Zr5EEUnlock_Lock));
    EXPECT_EQ(ring_sim_speaker(&sim, 2)->eeUnlocked, 0);
    // A locked loudspeaker still answers a read, but with 0 instead of the stored byte.
    EXPECT_EQ(hex(round_trip(to2(Zr5Controller_EERead, 0))), hex(cc(0xBF, 0x36, 0)));
    // A wrong guard does not unlock.
    round_trip(to2(Zr5Controller_EEUnlock, Zr5EEUnlock_Guard ^ 1));
    EXPECT_EQ(ring_sim_speaker(&sim, 2)->eeUnlocked, 0);
}

TEST_F(RingSimDeterministic, DefaultsOneRestoresTheFactoryRegisters)
{
    reset(3);
    round_trip(cc(Zr5Status_All, Zr5Controller_Volume, 0x10));
    round_trip(cc(0xB2, Zr5Controller_SubGain, 0x70));
    // This value is counted but changes no register, so the gain stays at 0x70. The factory value
    // sent next restores them.
    round_trip(cc(0xB2, Zr5Controller_Defaults, Zr5Defaults_Changed));
    EXPECT_EQ(ring_sim_speaker(&sim, 2)->subGain, 0x70);
    EXPECT_EQ(ring_sim_speaker(&sim, 2)->defaultsCount[2], 1u);
    round_trip(cc(0xB2, Zr5Controller_Defaults, Zr5Defaults_Factory));
    EXPECT_EQ(ring_sim_speaker(&sim, 2)->subGain, 0x40);
    // The volume had been set on channel 0, yet it too returns to its factory value. Loudspeaker 1
    // was not addressed and keeps 0x10.
    EXPECT_EQ(ring_sim_speaker(&sim, 2)->volume, 0x60);
    EXPECT_EQ(ring_sim_speaker(&sim, 1)->volume, 0x10);
}

TEST_F(RingSimDeterministic, ALevelAboveTheAnalogOrLfeCeilingIsCounted)
{
    // Pairs of an AnaSens value and the highest level allowed with it. A lower AnaSens means more
    // gain and so a lower ceiling.
    const u8 ceilings[][2] = {{0, 93}, {0x28, 103}, {64, 109}, {127, 123}};
    for (const auto& c : ceilings) EXPECT_EQ(ring_sim_analog_ceiling(c[0]), c[1]) << (int)c[0];
    reset(1);
    // The steps build on one another, and the number is the running total after the message. With
    // AnaSens 64 the ceiling is 109, so 109 passes and 110 is counted. Later a level of 100 is
    // allowed until AnaSens drops to 0, which brings the ceiling down to 93 and adds one without
    // any new Volume.
    struct Step { Bytes m; u32 above; } steps[] = {
        {cc(Zr5Status_All, Zr5Controller_AnaSens, 64), 0},
        {cc(Zr5Status_All, Zr5Controller_Volume, 109), 0},
        {cc(Zr5Status_All, Zr5Controller_Volume, 110), 1},
        {cc(0xB1, Zr5Controller_Source, Zr5SourceKind_Digital1), 1}, // no ceiling on Digital 1
        {cc(Zr5Status_All, Zr5Controller_Volume, 120), 1},
        {cc(0xB1, Zr5Controller_Source, Zr5SourceKind_Analog), 2},   // routed under a high level
        {cc(Zr5Status_All, Zr5Controller_Volume, 100), 2},
        {cc(Zr5Status_All, Zr5Controller_AnaSens, 0), 3},            // the gain raised under it
        // The LFE mixed in (the mono routing of a digital input with the
        // mix's +6 dB Balance) caps the level at 115, whichever comes last.
        {cc(0xB1, Zr5Controller_Source, 0x32), 3},                   // mono without the LFE's Balance
        {cc(Zr5Status_All, Zr5Controller_Volume, 120), 3},
        {cc(0xB1, Zr5Controller_Balance, 112), 4},                   // the mix raised under a high level
        {cc(Zr5Status_All, Zr5Controller_Volume, 115), 4},
        {cc(Zr5Status_All, Zr5Controller_Volume, 116), 5},
        {cc(0xB1, Zr5Controller_Source, 0x34), 5},                   // no longer mixing: no cap
        {cc(Zr5Status_All, Zr5Controller_Volume, 127), 5},
        {cc(0xB1, Zr5Controller_Source, 0x22), 6},                   // mixing again under 127
    };
    for (const Step& st : steps)
    {
        round_trip(st.m);
        EXPECT_EQ(ring_sim_speaker(&sim, 1)->aboveCeiling, st.above) << (int)st.m[1] << " " << (int)st.m[2];
    }
}

TEST_F(RingSimDeterministic, RemoteUnitKeepsItsMessagesAndPassesTheAnnounce)
{
    reset(3, 1);
    // The announcement is the one message in the 0x70 group here that is noted by the unit and
    // still passed on, so it is not among the six counted as kept.
    EXPECT_EQ(hex(round_trip(cc(Zr5Status_All, Zr5Controller_HWSlave, Zr5HWSlave_Announce))), "B0 70 01");
    const Bytes kept[] = {cc(0xB0, 0x71, 0x40), cc(0xB0, 0x72, 0x50), cc(0xB0, 0x73, 0x02),
                          cc(0xB0, 0x74, 0x01), cc(0xB0, 0x75, 0x08), cc(0xB0, 0x76, 0x30)};
    for (const Bytes& message : kept) EXPECT_EQ(hex(round_trip(message)), "") << hex(message);
    RingSimRemote* remote = ring_sim_remote(&sim);
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->slave, 1);
    EXPECT_EQ(remote->volume, 0x40);
    EXPECT_EQ(remote->zeroCalibration, 0x50);
    EXPECT_EQ(remote->displayType, 0x02);
    EXPECT_EQ(remote->source, 0x01);
    EXPECT_EQ(remote->muteDim, 0x08);
    EXPECT_EQ(remote->brightness, 0x30);
    EXPECT_EQ(remote->kept, 6u);
    // Everything else passes, and the loudspeakers behind it still count.
    EXPECT_EQ(hex(round_trip(cc(0xBD, 0x5F, 0x7F))), "BA 5F 7F");
    // On channel 1 the message belongs to loudspeaker 1, which takes it like any other controller.
    EXPECT_EQ(hex(round_trip(cc(0xB1, 0x71, 0x10))), "");

    // The user's actions go out from the unit.
    const u8 actions[][2] = {{0x71, 0x55}, {0x74, 0x03}, {0x75, 0x01}};
    for (const auto& action : actions)
    {
        // An action changes the unit's own state as well as sending on channel 0, as the checks
        // after the loop show.
        ring_sim_remote_action(&sim, action[0], action[1]);
        ring_sim_advance(&sim, 100);
        EXPECT_EQ(hex(take()), hex(cc(0xB0, action[0], action[1])));
    }
    EXPECT_EQ(remote->volume, 0x55);
    EXPECT_EQ(remote->source, 0x03);
    EXPECT_EQ(remote->muteDim, 0x01);

    // A unit that shows the level follows a passing Volume with HWVolume.
    remote->reflectVolume = true;
    // The passing message keeps its place and the unit's own one follows it; both carry the new
    // level.
    EXPECT_EQ(hex(round_trip(cc(0xB0, 0x07, 0x44))), "B0 07 44 B0 71 44");
    EXPECT_EQ(remote->volume, 0x44);
    for (u32 s = 1; s <= 3; ++s) EXPECT_EQ(ring_sim_speaker(&sim, s)->volume, 0x44);
}

TEST_F(RingSimDeterministic, DroppedMessageAndDroppedByte)
{
    reset(3);
    // Cables are numbered from 0, the one into loudspeaker 1, so cable 2 leads into loudspeaker 3.
    // The last argument counts messages from 1.
    ring_sim_drop_message(&sim, 2, 2); // the second message into loudspeaker 3
    for (u8 v = 1; v <= 3; ++v) send(cc(0xB0, 0x07, v));
    ring_sim_advance(&sim, 100);
    EXPECT_EQ(hex(take()), "B0 07 01 B0 07 03");
    EXPECT_EQ(ring_sim_copy_link(&sim, 2).droppedMessages, 1u);
    EXPECT_EQ(ring_sim_copy_link(&sim, 1).droppedMessages, 0u);

    // A byte lost into loudspeaker 2: the broken message passes on as it is
    // once the next status byte ends it, and the next message is whole.
    reset(3);
    // The second byte on cable 1 is the 07, so B0 07 21 arrives as B0 21. Loudspeaker 2 waits for
    // a third byte until the next B0 shows that none is coming.
    ring_sim_drop_byte(&sim, 1, 2);
    send(cc(0xB0, 0x07, 0x21));
    send(cc(0xB0, 0x07, 0x22));
    ring_sim_advance(&sim, 100);
    EXPECT_EQ(hex(take()), "B0 21 B0 07 22");
    EXPECT_EQ(ring_sim_speaker(&sim, 1)->volume, 0x22);
    EXPECT_EQ(ring_sim_speaker(&sim, 3)->volume, 0x22);
    EXPECT_EQ(ring_sim_copy_link(&sim, 1).droppedBytes, 1u);
}

TEST_F(RingSimDeterministic, MessageLostToOneLoudspeaker)
{
    // The next Source for loudspeaker 2 alone is lost on its cable; the ones
    // for 1 and 3, one to all and the Source after it arrive.
    reset(3);
    ring_sim_lose_next(&sim, 2, Zr5Controller_Source);
    // Each of these is taken by its own loudspeaker, so the Volume on channel 0 is the only
    // message that can come home.
    for (u8 n = 1; n <= 3; ++n) send(cc((u8)(0xB0 + n), Zr5Controller_Source, 0x24));
    send(cc(0xB0, Zr5Controller_Volume, 0x30));
    ring_sim_advance(&sim, 100);
    EXPECT_EQ(hex(take()), "B0 07 30");
    EXPECT_EQ(ring_sim_speaker(&sim, 1)->source, 0x24);
    EXPECT_EQ(ring_sim_speaker(&sim, 2)->source, 0x44) << "still its factory input";
    EXPECT_EQ(ring_sim_speaker(&sim, 3)->source, 0x24);
    EXPECT_EQ(ring_sim_speaker(&sim, 2)->volume, 0x30);
    EXPECT_EQ(ring_sim_speaker(&sim, 2)->lost, 1u);
    // The loss applies to one message: the next Source for the same loudspeaker gets through.
    send(cc(0xB2, Zr5Controller_Source, 0x34));
    ring_sim_advance(&sim, 100);
    EXPECT_EQ(ring_sim_speaker(&sim, 2)->source, 0x34);
}

TEST_F(RingSimDeterministic, DelayedMessageHoldsBackTheOnesBehindIt)
{
    reset(2);
    // Holds the first message on the cable into loudspeaker 2 for 300 ms.
    ring_sim_delay_message(&sim, 1, 1, 300);
    send(cc(0xB0, 0x07, 0x01));
    send(cc(0xB0, 0x07, 0x02));
    ring_sim_advance(&sim, 250);
    EXPECT_EQ(hex(take()), "");
    ring_sim_advance(&sim, 100);
    EXPECT_EQ(hex(take()), "B0 07 01 B0 07 02");
    std::vector<RingSimTraffic> traffic = ring_sim_copy_traffic(&sim);
    ASSERT_EQ(traffic.size(), 4u);
    // Three hops of 1 ms plus the 300 ms. The second message was not delayed itself but may not
    // overtake, so it has the same time. Entries 0 and 1 are the two messages as sent.
    EXPECT_EQ(traffic[2].timeUs, 303000u);
    EXPECT_EQ(traffic[3].timeUs, 303000u);
}

TEST_F(RingSimDeterministic, LoudspeakerLeavesChosenQueriesUnanswered)
{
    reset(3);
    // Silences the query for one register only. Build, on the next line, is a query of its own and
    // needs no register.
    ring_sim_silence(&sim, 2, Zr5Controller_GetStatus, Zr5Controller_Volume);
    ring_sim_silence(&sim, 2, Zr5Controller_Build);
    EXPECT_EQ(hex(round_trip(cc(0xB2, 0x20, 0x07))), "");
    EXPECT_EQ(hex(round_trip(cc(0xB2, 0x5D, 0x00))), "");
    // Another register of the same loudspeaker is still answered, as is the silenced register when
    // asked of loudspeaker 1.
    EXPECT_EQ(hex(round_trip(cc(0xB2, 0x20, 0x01))), "BF 01 40");
    EXPECT_EQ(hex(round_trip(cc(0xB1, 0x20, 0x07))), "BF 07 60");
    EXPECT_EQ(hex(round_trip(cc(0xB2, 0x5F, 0x00))), "BF 5F 18");
    ring_sim_silence(&sim, 2, Zr5Controller_Build, 0, false);
    EXPECT_EQ(hex(round_trip(cc(0xB2, 0x5D, 0x00))), "BF 5D 03");
}

TEST_F(RingSimDeterministic, UnsolicitedMessagesTravelOnFromTheirSource)
{
    reset(4);
    // The message starts behind loudspeaker 2, so that one does not apply it while 3 and 4 do.
    ring_sim_emit_from(&sim, 2, cc(0xB0, 0x07, 0x10).data(), 3);
    ring_sim_advance(&sim, 100);
    EXPECT_EQ(hex(take()), "B0 07 10");
    EXPECT_EQ(ring_sim_speaker(&sim, 2)->volume, 0x60);
    EXPECT_EQ(ring_sim_speaker(&sim, 3)->volume, 0x10);
    EXPECT_EQ(ring_sim_speaker(&sim, 4)->volume, 0x10);
    // Channel 2 from loudspeaker 1 is taken by loudspeaker 3.
    ring_sim_emit_from(&sim, 1, cc(0xB2, 0x07, 0x20).data(), 3);
    ring_sim_advance(&sim, 100);
    EXPECT_EQ(hex(take()), "");
    EXPECT_EQ(ring_sim_speaker(&sim, 3)->volume, 0x20);
    // Straight onto the last hop.
    ring_sim_inject(&sim, ring_sim_host_hop(&sim), cc(0xB5, 0x07, 0x30).data(), 3);
    ring_sim_advance(&sim, 100);
    EXPECT_EQ(hex(take()), "B5 07 30");
}

TEST_F(RingSimDeterministic, LoudspeakersAddedRemovedAndSwitchedWhileRunning)
{
    reset(3, 3);
    auto count = [&] { return hex(round_trip(cc(0xBD, 0x5F, 0x7F))); };
    EXPECT_EQ(count(), "BA 5F 7F");
    // The new one becomes loudspeaker 2 and those behind it move up by one. When loudspeaker 1 is
    // removed below, the new one answers on channel 1.
    RingSimSpeaker* added = ring_sim_add_speaker(&sim, 2);
    ASSERT_NE(added, nullptr);
    added->volume = 0x05;
    EXPECT_EQ(count(), "B9 5F 7F");
    EXPECT_EQ(hex(round_trip(cc(0xB2, 0x20, 0x07))), "BF 07 05");
    EXPECT_EQ(ring_sim_speaker_count(&sim), 4u);
    ring_sim_remove_speaker(&sim, 1);
    EXPECT_EQ(hex(round_trip(cc(0xB1, 0x20, 0x07))), "BF 07 05");
    EXPECT_EQ(count(), "BA 5F 7F");

    // A message on its way into a loudspeaker that goes is lost with it.
    send(cc(0xB0, 0x07, 0x01));
    // Time has not been advanced since the send, so the message is still on the first cable, the
    // one that goes with this loudspeaker.
    ring_sim_remove_speaker(&sim, 1);
    ring_sim_advance(&sim, 100);
    EXPECT_EQ(hex(take()), "");
    EXPECT_EQ(count(), "BB 5F 7F");

    ring_sim_set_switch(&sim, 1, false);
    EXPECT_EQ(hex(round_trip(cc(0xB1, 0x20, 0x0D))), "BF 0D 44");
    ring_sim_set_switch(&sim, 1, true);
    EXPECT_EQ(hex(round_trip(cc(0xB1, 0x20, 0x0D))), "BF 0D 4C");
    ring_sim_add_speaker(&sim, 3);
    EXPECT_EQ(count(), "BA 5F 7F");
}

TEST_F(RingSimDeterministic, GarbageSysExAndRealTimeBytesPassUnchanged)
{
    reset(3);
    // Stray data bytes, a System Exclusive message, two real-time bytes, one of them inside a
    // Control Change, and an end byte with no start.
    const Bytes input = {0x40, 0x12, 0xF0, 0x7D, 0x01, 0x02, 0xF7, 0xF8, 0xB0, 0x07, 0xFE, 0x40, 0xF7};
    ring_sim_inject(&sim, 0, input.data(), (u32)input.size());
    ring_sim_advance(&sim, 100);
    // The real-time byte inside the Control Change overtakes it at the
    // first loudspeaker; the message itself is applied everywhere.
    EXPECT_EQ(hex(take()), "40 12 F0 7D 01 02 F7 F8 FE B0 07 40 F7");
    for (u32 s = 1; s <= 3; ++s) EXPECT_EQ(ring_sim_speaker(&sim, s)->volume, 0x40);

    // Straight into the program's input.
    const Bytes junk = {0xF0, 0x01, 0xB0, 0x07};
    // On the last hop no loudspeaker assembles messages, so even the unfinished B0 07 arrives at
    // once and as it is.
    ring_sim_inject(&sim, ring_sim_host_hop(&sim), junk.data(), (u32)junk.size());
    ring_sim_advance(&sim, 10);
    EXPECT_EQ(hex(take()), "F0 01 B0 07");
}

TEST_F(RingSimDeterministic, RefusedWritesForAWhile)
{
    reset(1);
    // The platform's send function has no argument for a simulation and finds it through this
    // global. It is cleared again below because the fixture's object ends with the test.
    gRingSimSend = &sim;
    ring_sim_refuse_writes(&sim, 100);
    Bytes message = cc(0xB0, 0x07, 0x01);
    EXPECT_EQ(ring_sim_host_send(&sim, message.data(), 3), 0u);
    ring_sim_advance(&sim, 99);
    EXPECT_EQ(ring_sim_host_send(&sim, message.data(), 3), 0u);
    // The refusal ends exactly at 100 ms: at 99 a write still returns 0. One message comes back
    // after three attempts, so refused bytes are not kept for later.
    ring_sim_advance(&sim, 1);
    EXPECT_EQ(ring_sim_platform_midi_send(nullptr, 3, message.data()), 3u);
    gRingSimSend = nullptr;
    ring_sim_advance(&sim, 10);
    EXPECT_EQ(hex(take()), "B0 07 01");
}

TEST_F(RingSimDeterministic, HopDelayAndDinByteRate)
{
    struct Case
    {
        bool byteRate;
        u64 delayUs;
        u64 first, second; // arrival of two messages sent together
    };
    // Four hops for three loudspeakers; at the DIN rate each hop carries a
    // message in 960 us and the second waits for the first on every cable.
    const Case cases[] = {
        {false, 2000, 8000, 8000},
        {true, 2000, 4 * (960 + 2000), 4 * (960 + 2000) + 960},
        {true, 0, 4 * 960, 5 * 960},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.byteRate << " " << c.delayUs);
        reset(3);
        ring_sim_set_hop_delay(&sim, c.delayUs);
        ring_sim_set_byte_rate(&sim, c.byteRate);
        send(cc(0xB0, 0x07, 0x01));
        send(cc(0xB0, 0x07, 0x02));
        ring_sim_advance(&sim, 100);
        std::vector<RingSimTraffic> traffic = ring_sim_copy_traffic(&sim);
        ASSERT_EQ(traffic.size(), 4u);
        EXPECT_TRUE(traffic[0].fromHost);
        // The clock starts at 0 with the reset, so arrival times are also travel times.
        EXPECT_EQ(traffic[0].timeUs, 0u);
        EXPECT_FALSE(traffic[2].fromHost);
        EXPECT_EQ(hex(traffic[2].bytes), "B0 07 01");
        EXPECT_EQ(traffic[2].timeUs, c.first);
        EXPECT_EQ(traffic[3].timeUs, c.second);
    }
}

TEST_F(RingSimDeterministic, RecordHoldsEverySentAndReceivedUnitWithItsTime)
{
    reset(2);
    ring_sim_advance(&sim, 5);
    const Bytes partial = {0xB0, 0x07};
    send(partial);
    ring_sim_advance(&sim, 1);
    // One write that ends the message begun 1 ms earlier and holds a complete second one. The
    // record must split it into two units.
    send(Bytes{0x33, 0xB1, 0x20, 0x07});
    ring_sim_advance(&sim, 50);
    std::vector<RingSimTraffic> traffic = ring_sim_copy_traffic(&sim);
    ASSERT_EQ(traffic.size(), 4u);
    EXPECT_TRUE(traffic[0].fromHost);
    EXPECT_EQ(hex(traffic[0].bytes), "B0 07 33"); // framed once whole
    EXPECT_EQ(traffic[0].timeUs, 6000u);
    EXPECT_TRUE(traffic[1].fromHost);
    EXPECT_EQ(hex(traffic[1].bytes), "B1 20 07");
    // Both went out at 6 ms and are three hops from home: the reply leaves
    // loudspeaker 1 as the echo does, so they keep their order.
    EXPECT_FALSE(traffic[2].fromHost);
    EXPECT_EQ(hex(traffic[2].bytes), "B0 07 33");
    EXPECT_EQ(traffic[2].timeUs, 9000u);
    // The query travels behind the Volume, so the answer already has the new level, 0x33.
    EXPECT_EQ(hex(traffic[3].bytes), "BF 07 33");
    EXPECT_EQ(traffic[3].timeUs, 9000u);
    EXPECT_EQ(ring_sim_received(&sim).size(), 2u);
    ring_sim_clear_traffic(&sim);
    EXPECT_TRUE(ring_sim_copy_traffic(&sim).empty());
}

// A loudspeaker in another mode: it takes System Exclusive and answers it.
int sysex_hook(void* user, RingSim* sim, u32 speaker, const u8* bytes, u32 size)
{
    (*(int*)user) += 1;
    // Returning 0 lets the loudspeaker handle the unit as usual; 1 means it was consumed here. The
    // size is checked first so that a short unit is not read past its end.
    if (size < 2 || bytes[0] != 0xF0) return 0;
    const u8 answer[] = {0xF0, 0x7D, (u8)speaker, 0xF7};
    ring_sim_emit_from(sim, speaker, answer, sizeof(answer));
    return 1;
}

TEST_F(RingSimDeterministic, HookSeesEveryUnitFirstAndMayConsumeIt)
{
    reset(3);
    int seen = 0;
    ring_sim_set_hook(&sim, 2, sysex_hook, &seen);
    // The answer replaces the question: the 02 is the number of the loudspeaker that answered,
    // where 00 was sent.
    EXPECT_EQ(hex(round_trip(Bytes{0xF0, 0x7D, 0x00, 0xF7})), "F0 7D 02 F7");
    EXPECT_EQ(hex(round_trip(cc(0xB0, 0x07, 0x12))), "B0 07 12");
    // One call for the four-byte System Exclusive message and one for the Control Change: the hook
    // gets whole messages, not bytes.
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(ring_sim_speaker(&sim, 2)->volume, 0x12);
    // A unit consumed by the hook still counts as received.
    EXPECT_EQ(ring_sim_speaker(&sim, 2)->received, 2u);
}

// [SECTION] Real time, through the platform's port code and input thread
class RingSimRealTime : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The library is shared by the whole run, so it is loaded only if no other suite has done
        // so.
        if (!gAlsaLib) gStandin.load();
    }

    void start(const char* flags)
    {
        ASSERT_TRUE(gStandin.ready()) << "the ALSA stand-in did not load";
        ASSERT_NE(gStandin.setOutputHook, nullptr);
        ASSERT_NE(gStandin.inject, nullptr);
        // The devices must be listed before linux_midi_begin looks for them. The flags carry the
        // write faults that a test wants.
        gStandin.set_devices(port_line(0, 0, 0, "both", flags, "Ring"));
        ASSERT_EQ(linux_midi_begin(&ports, &ring, &check), 1u);
        ASSERT_EQ(pthread_create(&thread, nullptr, run_input_thread, &gMidiInputThread), 0);
        // Set as soon as the thread exists, so a failure in one of the steps below still has it
        // ended and joined in TearDown.
        started = true;
        while (__atomic_load_n(&gMidiInputThread.running, __ATOMIC_ACQUIRE) != 1) nap_ms(1);
        ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Input), 1u);
        ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Output), 1u);
        // Comes last, once both ports are open, since the simulation takes the bytes written to
        // one and puts its own into the other.
        ring_sim_start_real_time(&sim, gStandin.setOutputHook, gStandin.inject, 0, 0, 0);
    }

    void TearDown() override
    {
        // The simulation stops first so that it feeds nothing into ports being closed. The buffer
        // is released last, after the join, because the input thread writes into it.
        ring_sim_stop(&sim);
        if (started)
        {
            linux_midi_end(ports, &gMidiInputThread);
            pthread_join(thread, nullptr);
        }
        linux_circular_buffer_deallocate(&ring);
    }

    // Waits for `count` bytes in the ring (a hang fails, it does not block).
    Bytes wait_bytes(u64 count)
    {
        // Gives up after about two seconds and returns what has arrived, so a missing reply shows
        // as a wrong text in the test.
        for (int i = 0; i < 2000 && __atomic_load_n(&ring.writeIndex, __ATOMIC_ACQUIRE) - ring.readIndex < count; ++i)
            nap_ms(1);
        Bytes bytes;
        // Read again after the wait: more than the awaited bytes may have come by now, and they
        // are returned too.
        u64 write = __atomic_load_n(&ring.writeIndex, __ATOMIC_ACQUIRE);
        for (u64 i = ring.readIndex; i < write; ++i) bytes.push_back(ring.base[i & ring.mask]);
        ring.readIndex = write;
        return bytes;
    }

    u32 send(const Bytes& bytes) { return linux_midi_send(ports->outputs[0], (u32)bytes.size(), (void*)bytes.data()); }

    RingSim sim;
    MidiPortList* ports = nullptr;
    CircularBuffer ring = {};
    LinuxMidiDeviceCheck check = {};
    pthread_t thread = {};
    bool started = false;
};

TEST_F(RingSimRealTime, SentBytesComeBackThroughTheInputThread)
{
    ring_sim_reset(&sim, 3, 1);
    start("");
    EXPECT_EQ(send(cc(0xBD, 0x5F, 0x7F)), 3u);
    EXPECT_EQ(hex(wait_bytes(3)), "BA 5F 7F");
    EXPECT_EQ(send(cc(0xB0, 0x07, 0x21)), 3u);
    EXPECT_EQ(send(cc(0xB3, 0x20, 0x07)), 3u);
    EXPECT_EQ(hex(wait_bytes(6)), "B0 07 21 BF 07 21");
    // Read as a copy because the ring keeps running here; the tests on the simulated clock can use
    // a pointer, as nothing moves between their calls.
    for (u32 s = 1; s <= 3; ++s) EXPECT_EQ(ring_sim_copy_speaker(&sim, s).volume, 0x21);
    ring_sim_remote_action(&sim, 0x74, 0x02);
    EXPECT_EQ(hex(wait_bytes(3)), "B0 74 02");
    std::vector<RingSimTraffic> traffic = ring_sim_copy_traffic(&sim);
    // Three messages sent, three returned and the remote unit's own one.
    ASSERT_EQ(traffic.size(), 7u);
    // Only a lower bound: real threads may wake late, but a reply cannot be earlier than its hops
    // allow.
    EXPECT_GE(traffic[1].timeUs, traffic[0].timeUs + 4000); // four hops of 1 ms
}

TEST_F(RingSimRealTime, PartialWritesAreAssembled)
{
    ring_sim_reset(&sim, 2);
    start("writemax=2");
    Bytes message = cc(0xB0, 0x07, 0x33);
    // The device accepts two of the three bytes and the send reports that, so the caller has to
    // send the rest itself. The ring must join both writes into one message.
    EXPECT_EQ(send(message), 2u);
    EXPECT_EQ(linux_midi_send(ports->outputs[0], 1, message.data() + 2), 1u);
    EXPECT_EQ(hex(wait_bytes(3)), "B0 07 33");
}

TEST_F(RingSimRealTime, FailingAndRefusedWrites)
{
    ring_sim_reset(&sim, 2);
    start("writefail");
    EXPECT_EQ(send(cc(0xB0, 0x07, 0x33)), 0u);
    nap_ms(20);
    // A failed write must leave no trace, neither as sent nor, after time for a round trip, as
    // received.
    EXPECT_TRUE(ring_sim_copy_traffic(&sim).empty());
}

TEST_F(RingSimRealTime, RefusedWritesForAWhile)
{
    ring_sim_reset(&sim, 2);
    start("");
    ring_sim_refuse_writes(&sim, 50);
    EXPECT_EQ(send(cc(0xB0, 0x07, 0x33)), 0u);
    nap_ms(60);
    // A different value from the refused one, so the result shows that the first message was
    // dropped and not sent late.
    EXPECT_EQ(send(cc(0xB0, 0x07, 0x34)), 3u);
    EXPECT_EQ(hex(wait_bytes(3)), "B0 07 34");
}

} // namespace
