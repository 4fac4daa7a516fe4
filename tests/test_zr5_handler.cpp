// The protocol handler, deterministic: echoes and replies matched, skipped
// and missing entries, resends and clears, counting, the remote unit, the
// sync markers, partial and refused writes; first with bytes handed in
// directly, then on the simulated ring of loudspeakers.
#include <algorithm>

#include "zr5_handler_ring.h"

using Msgs = std::vector<OA_MidiMessage>;
using Bytes = std::vector<u8>;

static bool has(const std::string& text, const char* piece) { return text.find(piece) != std::string::npos; }

// [SECTION] Bytes handed in
TEST_F(HandlerRingTest, SetUpValues)
{
    EXPECT_EQ(handler->maxVolume, 127);
    EXPECT_EQ(handler->remote.source, 11);
    EXPECT_EQ(handler->awaitingAnnounce, 1u);
    EXPECT_EQ(handler->announceTimer, 1.6f);
    EXPECT_EQ(handler->sendWindow, 50u);
    EXPECT_EQ(handler->manager.speakers[5].volume, 0x60);
    EXPECT_EQ(handler->manager.speakers[12].highPassWithSub, 0x48);
    EXPECT_EQ(handler->eeprom.block, ZR5_EEPROM_NO_BLOCK);
    EXPECT_EQ(handler->eeprom.blockStart[3], ZR5_EEPROM_UNSET);
    zr5_midi_handler_seed_remote(handler.get(), 0x2B, 2, 8, 9);
    EXPECT_EQ(handler->remote.brightness, 9);
    handler->remote.present = 1;
    zr5_midi_handler_seed_remote(handler.get(), 0, 0, 0, 0);
    EXPECT_EQ(handler->remote.brightness, 9) << "a present unit keeps its own state";
}

TEST_F(HandlerRingTest, AnnounceThenCountingAfterTheFirstWait)
{
    zr5_midi_handler_seed_remote(handler.get(), 0x2B, 2, 0, 7);
    for (u32 i = 0; i < 31; i++) step();
    EXPECT_TRUE(sent().empty()) << "nothing before 1.6 s";
    EXPECT_EQ(handler->awaitingAnnounce, 1u);
    step(0.06f);
    EXPECT_EQ(sent(), (Msgs{cc(0xB0, 0x70, 0x01), cc(0xB0, 0x76, 0x07), cc(0xBD, 0x5F, 0x7F)}));
    EXPECT_EQ(handler->awaitingAnnounce, 0u);
}

TEST_F(HandlerRingTest, EchoConfirmsVolume)
{
    quiet();
    set_count(handler.get(), 3);
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x07, 0x40), 0.0f, 1);
    step();
    EXPECT_EQ(sent(), (Msgs{cc(0xB0, 0x07, 0x40)}));
    EXPECT_EQ(handler->manager.speakers[0].volume, 0x60) << "not before its echo";
    arrive({0xB0, 0x07, 0x40});
    step();
    for (u32 k = 0; k <= 3; k++) EXPECT_EQ(handler->manager.speakers[k].volume, 0x40) << k;
    EXPECT_EQ(handler->manager.speakers[4].volume, 0x60);
    EXPECT_TRUE(zr5_midi_queue_is_empty(handler.get()));
}

TEST_F(HandlerRingTest, SupersededEntryIsSkipped)
{
    quiet();
    set_count(handler.get(), 2);
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x07, 0x40), 0.0f, 0);
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x07, 0x42), 0.0f, 0);
    step();
    EXPECT_EQ(sent().size(), 2u);
    log();
    arrive({0xB0, 0x07, 0x42});
    step();
    EXPECT_TRUE(has(log(), "Allowed to skip All:Volume:-8.000000"));
    EXPECT_EQ(handler->manager.speakers[1].volume, 0x42);
    EXPECT_TRUE(zr5_midi_queue_is_empty(handler.get()));
    EXPECT_EQ(handler->resendCount, 0u);
}

TEST_F(HandlerRingTest, MissingEntryIsResentWithAWindowOfOne)
{
    quiet();
    set_count(handler.get(), 2);
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x03, 0x02), 0.0f, 1);
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x03, 0x04), 0.0f, 1);
    step();
    EXPECT_EQ(sent().size(), 2u);
    log();
    arrive({0xB0, 0x03, 0x04});
    handler->sendWindow = 50;
    zr5_midi_handle(handler.get(), 0.0f);
    std::string text = log();
    EXPECT_TRUE(has(text, "Missing All:OpMode:02! Resending")) << text;
    // Back to the missing one, and so past the confirmed one too.
    EXPECT_TRUE(has(text, "Resending (1/2), 2 messages back, starting from All:OpMode:02")) << text;
    EXPECT_EQ(sent(), (Msgs{cc(0xB0, 0x03, 0x02)})) << "from the missing one, one at a time";
    EXPECT_EQ(handler->sendWindow, 1u);
    EXPECT_EQ(handler->manager.speakers[1].opMode, 0x02) << "the echo that came is applied";
}

TEST_F(HandlerRingTest, SilenceResendsTwiceThenClears)
{
    handler->awaitingAnnounce = 0;
    handler->announceTimer = 1e9f;
    handler->pollTimer = 0.0f;
    step();
    EXPECT_EQ(sent(), (Msgs{cc(0xBD, 0x5F, 0x7F)}));
    handler->pollTimer = 1e9f;
    log();
    u32 sends = 1;
    for (u32 i = 0; i < 20 && handler->awaitingAnnounce == 0; i++)
    {
        step();
        sends += (u32)sent().size();
    }
    EXPECT_EQ(sends, 3u) << "sent three times";
    std::string text = log();
    EXPECT_FALSE(has(text, "Had to resend too often!")) << "logged only while loudspeakers are counted";
    EXPECT_EQ(handler->awaitingAnnounce, 1u);
    EXPECT_TRUE(zr5_midi_queue_is_empty(handler.get()));
    // 1.6 s later the announce and the counting query go out in one step.
    for (u32 i = 0; i < 31; i++) step();
    EXPECT_TRUE(sent().empty());
    step(0.06f);
    EXPECT_EQ(sent(), (Msgs{cc(0xB0, 0x70, 0x01), cc(0xB0, 0x76, 0x00), cc(0xBD, 0x5F, 0x7F)}));
}

TEST_F(HandlerRingTest, SilenceWithLoudspeakersCountedLogsAndClears)
{
    quiet();
    set_count(handler.get(), 4);
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x0B, 0x03), 0.0f, 1);
    log();
    for (u32 i = 0; i < 20 && count(); i++) step();
    std::string text = log();
    EXPECT_TRUE(has(text, "Resending (1/2)")) << text;
    EXPECT_TRUE(has(text, "Resending (2/2)")) << text;
    EXPECT_TRUE(has(text, "Had to resend too often!")) << text;
    EXPECT_TRUE(has(text, "Clearing midi handler")) << text;
    EXPECT_EQ(count(), 0u);
    for (u32 k = 0; k <= 4; k++) EXPECT_EQ(handler->manager.speakers[k].present, 0) << k;
}

TEST_F(HandlerRingTest, CountingFromTheChannelDifference)
{
    quiet();
    for (u32 n : {3u, 0u, 12u, 5u})
    {
        zr5_midi_add_to_queue(handler.get(), cc(0xBD, 0x5F, 0x7F), 0.0f, 1);
        step();
        sent();
        log();
        arrive({(u8)(0xBD - n), 0x5F, 0x7F});
        step();
        EXPECT_EQ(count(), n);
        for (u32 k = 0; k <= 12; k++) EXPECT_EQ(handler->manager.speakers[k].present, (n && k <= n) ? 1 : 0) << n << " " << k;
        std::string text = log();
        if (n) { EXPECT_TRUE(has(text, ("Found " + std::to_string(n) + " speakers").c_str())) << text; }
    }
}

TEST_F(HandlerRingTest, UnsolicitedMessages)
{
    quiet();
    set_count(handler.get(), 6);
    log();
    arrive({0xB5, 0x07, 0x30, 0xBE, 0x07, 0x31, 0xBF, 0x07, 0x32, 0xBD, 0x07, 0x33, 0xB0, 0x09, 0x3A});
    step();
    EXPECT_EQ(handler->manager.speakers[5].volume, 0x30);
    for (u32 k : {0u, 1u, 4u, 6u}) EXPECT_EQ(handler->manager.speakers[k].volume, 0x60) << k;
    for (u32 k = 0; k <= 6; k++) EXPECT_EQ(handler->manager.speakers[k].highShelf, 0x3A) << k;
    // Nothing unhandled; loudspeaker 5 now plays below the others, and says so.
    std::string said = log();
    EXPECT_FALSE(has(said, "Unhandled")) << said;
    EXPECT_TRUE(has(said, "Speaker 5 plays 48, lower than the level 96 the others play")) << said;
    arrive({0xB2, 0x20, 0x03, 0xB0, 0x02, 0x01});
    step();
    std::string text = log();
    EXPECT_TRUE(has(text, "Unhandled external midi: Spkr-2:GetStatus:03")) << text;
    EXPECT_TRUE(has(text, "Unhandled external midi: All:Defaults:01")) << text;
}

TEST_F(HandlerRingTest, UnsolicitedMessagesPastTheRecordsChangeNothing)
{
    quiet();
    set_count(handler.get(), 12);
    // Channel 13 is what a loudspeaker would write into a 14th record; the
    // bytes behind the 13 records are watched as well as the records.
    const Bytes cases[] = {
        {0xBD, 0x07, 0x33}, {0xBD, 0x09, 0x3A}, {0xBD, 0x03, 0x02}, {0xBD, 0x0D, 0x21}, {0xBD, 0x14, 0x01},
        {0xBD, 0x05, 0x02}, {0xBD, 0x10, 0x50}, {0xBE, 0x07, 0x34}, {0xBF, 0x01, 0x10},
    };
    const u8* from = (const u8*)&handler->manager;
    const size_t size = (size_t)((const u8*)(&handler->eeprom + 1) - from);
    for (const Bytes& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << (int)c[0] << " " << (int)c[1] << " " << (int)c[2]);
        std::vector<u8> before(from, from + size);
        arrive(c);
        step();
        EXPECT_TRUE(std::equal(before.begin(), before.end(), from));
        EXPECT_TRUE(zr5_midi_queue_is_empty(handler.get()));
    }
}

TEST_F(HandlerRingTest, GarbageAndTheRemotesReflection)
{
    quiet();
    set_count(handler.get(), 2);
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x07, 0x40), 0.0f, 1);
    step();
    sent();
    log();
    arrive({0x90, 0x40, 0x40, 0xF0, 0x7D, 0x01, 0xF7, 0xC0, 0x05, 0xF8, 0xB0, 0x71, 0x40});
    step();
    std::string text = log();
    EXPECT_TRUE(has(text, "Invalid or redundant MIDI received: 90:None:40") || has(text, "Invalid or redundant MIDI received: 90:")) << text;
    EXPECT_TRUE(has(text, "Invalid or redundant MIDI received: All:HWVolume:-8.000000")) << text;
    EXPECT_EQ(handler->remote.volume, 0) << "the reflection changes nothing";
    EXPECT_FALSE(zr5_midi_queue_is_empty(handler.get())) << "the Volume is still in flight";
}

TEST_F(HandlerRingTest, RemoteVolumeAboveTheCeiling)
{
    quiet();
    set_count(handler.get(), 2);
    for (Zr5Speaker& s : handler->manager.speakers) s.source = Zr5SourceKind_Digital1;
    handler->maxVolume = 115;
    handler->manager.speakers[0].volume = 100;
    handler->outputPort = nullptr; // hold the queue for a look
    arrive({0xB0, 0x71, 0x7F});
    handler->outputPort = &port;
    handler->waitTimer = 1.0f;
    step(0.0f);
    EXPECT_EQ(queued_messages(handler.get()), (Msgs{cc(0xB0, 0x71, 0x7F), cc(0xB0, 0x71, 0x73), cc(0xB0, 0x07, 0x73)}));
    EXPECT_EQ(handler->remote.volume, 0x7F);
    EXPECT_EQ(handler->remote.present, 1);

    zr5_midi_queue_clear(handler.get());
    arrive({0xB0, 0x71, 0x50});
    step(0.0f);
    EXPECT_EQ(queued_messages(handler.get()), (Msgs{cc(0xB0, 0x07, 0x50)}));
    zr5_midi_queue_clear(handler.get());
    handler->manager.speakers[0].volume = 0x50;
    arrive({0xB0, 0x71, 0x50});
    step(0.0f);
    EXPECT_TRUE(queued_messages(handler.get()).empty()) << "already the level";
}

// The handler's own ceiling, from its model and its queue alone.
TEST_F(HandlerRingTest, CeilingFromTheModelAndTheQueue)
{
    quiet();
    struct Case
    {
        const char* name;
        u32 count;
        u8 source;    // every record's confirmed source
        u8 anaSens;   // every record's confirmed input gain
        u32 options;  // the last routing's options
        Msgs waiting; // in the queue
        int routing;  // about to be routed
        u8 ceiling;
        bool centreMixes = false; // the centre (1 of one, 3 of an odd count) reports the LFE mix
    } cases[] = {
        {"Digital 1", 2, 0x24, 0x28, 0, {}, -1, 127},
        {"Analog, gain 40", 2, 0x44, 0x28, 0, {}, -1, 103},
        {"Analog, gain 0", 2, 0x44, 0, 0, {}, -1, 93},
        {"Analog, gain 127", 2, 0x44, 127, 0, {}, -1, 123},
        {"Analog on its way", 2, 0x24, 0x28, 0, {cc(0xB2, 0x0D, 0x40)}, -1, 103},
        {"Analog about to be routed", 2, 0x24, 0x28, 0, {}, 0x40, 103},
        {"Digital on its way from Analog: the lower stands", 2, 0x44, 0x28, 0, {cc(0xB1, 0x0D, 0x24)}, -1, 103},
        {"a higher gain on its way", 2, 0x44, 0x28, 0, {cc(0xB0, 0x08, 0x00)}, -1, 93},
        {"a lower gain on its way: the confirmed stands", 2, 0x44, 0x28, 0, {cc(0xB0, 0x08, 0x7F)}, -1, 103},
        {"input bits of no input (0x00) count as Analog", 2, 0x04, 0x28, 0, {}, -1, 103},
        {"input bits of no input (0x50) count as Analog", 2, 0x54, 0x28, 0, {}, -1, 103},
        {"input bits of no input (0x70) count as Analog", 2, 0x74, 0x28, 0, {}, -1, 103},
        {"Digital 2", 2, 0x34, 0x28, 0, {}, -1, 127},
        {"the centre of three reports the LFE mix", 3, 0x24, 0x28, 0, {}, -1, 115, true},
        {"the LFE option sent, the centre reporting no mix", 3, 0x24, 0x28, Zr5SourceOption_LfeToCenter, {}, -1, 127},
        {"the centre's mix on its way", 3, 0x24, 0x28, 0, {cc(0xB3, 0x01, 0x70), cc(0xB3, 0x0D, 0x22)}, -1, 115},
        {"the mix left on 3 of four (the old centre)", 4, 0x24, 0x28, 0, {}, -1, 115, true},
        {"the mix and Analog at gain 0 elsewhere", 3, 0x44, 0, 0, {}, -1, 93, true},
        {"one loudspeaker mixing, Digital 1", 1, 0x24, 127, 0, {}, -1, 115, true},
        {"no count: nothing known", 0, 0x24, 0x28, 0, {}, -1, 93},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        zr5_midi_queue_clear(handler.get());
        set_count(handler.get(), c.count);
        for (Zr5Speaker& s : handler->manager.speakers)
        {
            s.source = c.source;
            s.anaSens = c.anaSens;
            s.balance = 0x40;
            s.volume = 0x40;
        }
        if (c.centreMixes)
        {
            // The mix: a digital input on the mono routing, Balance +6 dB.
            Zr5Speaker& centre = handler->manager.speakers[c.count == 1 ? 1 : 3];
            centre.source = (u8)((c.source & 0x70) | 0x02);
            centre.balance = 0x70;
        }
        handler->sourceOptions = c.options;
        for (OA_MidiMessage m : c.waiting) zr5_midi_add_to_queue(handler.get(), m, 0.0f, 1);
        EXPECT_EQ(zr5_midi_volume_ceiling(handler.get(), c.routing), c.ceiling);
        // The same rule as the screens'.
        if (c.waiting.empty() && c.routing < 0 && c.count)
        {
            EXPECT_EQ(zr5_volume_ceiling(c.anaSens, (c.source & 0x60) != 0x20,
                                         c.centreMixes && (c.source & 0x60) == 0x20),
                      c.ceiling);
        }
    }
}

// What the ceiling takes for each loudspeaker: its report, a Source written
// to it since (the lower of the two), and the worst case for what it has
// not reported since it was counted or reset to its factory state.
TEST_F(HandlerRingTest, CeilingFollowsWhatEachLoudspeakerReported)
{
    quiet();
    struct Case
    {
        const char* name;
        void (*set)(Zr5MidiHandler*);
        u8 ring, second, first; // the ring's ceiling, loudspeaker 2's and 1's own
    } cases[] = {
        {"all reported on Digital 1", [](Zr5MidiHandler*) {}, 127, 127, 127},
        {"Analog written to 2, not reported yet", [](Zr5MidiHandler* h) { write_source(h, 2, 0x40); }, 103, 103,
         127},
        {"Digital written over Analog reported by 2",
         [](Zr5MidiHandler* h) {
             h->manager.speakers[2].source = 0x4C;
             write_source(h, 2, 0x24);
         },
         103, 103, 127},
        {"2 has not reported its input", [](Zr5MidiHandler* h) { h->guard[2].unreported = Zr5Unreported_Source; }, 103,
         103, 127},
        {"2 has reported neither input nor gain", [](Zr5MidiHandler* h) { h->guard[2].unreported = Zr5Unreported_All; }, 93,
         93, 127},
        {"2 on Digital, its gain not reported", [](Zr5MidiHandler* h) { h->guard[2].unreported = Zr5Unreported_Gain; }, 127,
         127, 127},
        {"2 on the mix's routing, its Balance not reported",
         [](Zr5MidiHandler* h) {
             h->manager.speakers[2].source = 0x2A;
             h->guard[2].unreported = Zr5Unreported_Balance;
         },
         115, 115, 127},
        {"2 on the mix's routing, its Balance reported without the boost",
         [](Zr5MidiHandler* h) { h->manager.speakers[2].source = 0x2A; }, 127, 127, 127},
        {"a factory reset waiting for all",
         [](Zr5MidiHandler* h) { zr5_midi_add_to_queue(h, cc(0xB0, 0x02, 0x01), 0.0f, 1); }, 93, 93, 93},
        {"a factory reset waiting for 3 alone",
         [](Zr5MidiHandler* h) { zr5_midi_add_to_queue(h, cc(0xB3, 0x02, 0x01), 0.0f, 1); }, 93, 127, 127},
        {"a factory reset confirmed by its echo",
         [](Zr5MidiHandler* h) {
             MidiInteraction e = {cc(0xB0, 0x02, 0x01), 0, 0.0f};
             zr5_midi_parse(h, &e, 0);
         },
         93, 93, 93},
        {"and then reported: Analog at AnaSens 40",
         [](Zr5MidiHandler* h) {
             MidiInteraction e = {cc(0xB0, 0x02, 0x01), 0, 0.0f};
             zr5_midi_parse(h, &e, 0);
             for (u32 k = 1; k <= 3; ++k)
             {
                 h->manager.speakers[k].source = 0x44;
                 for (u8 c : {0x0D, 0x08, 0x07}) zr5_midi_note_report(h, k, c);
             }
         },
         103, 103, 103},
        {"a count found anew: nothing reported yet",
         [](Zr5MidiHandler* h) {
             h->manager.speakerCount = 0;
             h->queue[0] = MidiInteraction{cc(0xBD, 0x5F, 0x7F), 13, 0.0f};
             h->writeIndex = h->sendIndex = 1;
         },
         93, 93, 93},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        zr5_midi_queue_clear(handler.get());
        set_count(handler.get(), 3);
        for (Zr5Speaker& sp : handler->manager.speakers)
        {
            sp.source = 0x24;
            sp.anaSens = 40;
            sp.volume = 0x40;
        }
        c.set(handler.get());
        if (handler->writeIndex.load() == 1 && oa_midi_controller(handler->queue[0].message) == 0x5F)
        {
            arrive({0xBA, 0x5F, 0x7F}); // the counting query back: three loudspeakers
            step(0.0f);
            ASSERT_EQ(count(), 3u);
        }
        EXPECT_EQ(zr5_midi_volume_ceiling(handler.get()), c.ring);
        EXPECT_EQ(zr5_midi_speaker_ceiling(handler.get(), 2), c.second);
        EXPECT_EQ(zr5_midi_speaker_ceiling(handler.get(), 1), c.first);
    }
}

// A loudspeaker whose complete report shows a level above its own ceiling
// is brought down at once, alone, by its own Volume; not before it has
// reported input, gain and level, and not while a level is on its way.
TEST_F(HandlerRingTest, ReportAboveItsOwnCeilingBringsThatLoudspeakerDown)
{
    quiet();
    struct Case
    {
        const char* name;
        u8 unreported;    // loudspeaker 2's before the report
        bool levelWaiting; // a Volume to all already queued
        Msgs queued;       // after the report of Analog
    } cases[] = {
        {"a complete report", 0, false, {cc(0xB2, 0x07, 0x67)}},
        {"its level not reported yet", Zr5Unreported_Volume, false, {}},
        {"a level on its way", 0, true, {cc(0xB0, 0x07, 0x50)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        zr5_midi_queue_clear(handler.get());
        set_count(handler.get(), 3);
        for (Zr5Speaker& sp : handler->manager.speakers)
        {
            sp.source = 0x24;
            sp.anaSens = 40;
            sp.volume = 0x7F;
        }
        handler->guard[2].unreported = c.unreported;
        handler->waitTimer = 1.0f; // nothing goes out
        if (c.levelWaiting) zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x07, 0x50), 0.0f, 1);
        // Loudspeaker 2 reports Analog, unasked (its own panel).
        arrive({0xB2, 0x0D, 0x44});
        step(0.0f);
        EXPECT_EQ(queued_messages(handler.get()), c.queued);
        EXPECT_EQ(handler->manager.speakers[1].volume, 0x7F) << "no other is touched";
        if (!c.queued.empty() && !c.levelWaiting)
        {
            EXPECT_TRUE(has(log(), "Speaker 2 plays 127 above its ceiling 103: brought down"));
        }
    }
}

// A Volume or Balance written to one loudspeaker alone is consumed: the
// question for it goes out right behind it, and until the answer shows it
// the ceiling and the guard count what the loudspeaker may still hold.
TEST_F(HandlerRingTest, WrittenToOneLoudspeakerCountsAsUnconfirmedUntilItsAnswer)
{
    // As the ring holds it: 1 on Digital 1, 2 on Analog (gain 40: 103) at
    // 127, 3 mixing the LFE at 115; a Balance without the mix's boost to 3
    // and the lowering to 2 both lost on their cables, and written.
    auto start = [&] {
        fresh_handler();
        quiet();
        use_ring(3);
        set_count(handler.get(), 3);
        for (u32 k = 1; k <= 3; ++k)
        {
            RingSimSpeaker* sp = ring_sim_speaker(&sim, k);
            sp->source = k == 3 ? 0x22 : k == 2 ? 0x44 : 0x24;
            sp->balance = k == 3 ? 112 : 64;
            sp->volume = k == 3 ? 115 : 127;
            Zr5Speaker* m = &handler->manager.speakers[k];
            m->source = (u8)(sp->source | (sp->rightSide ? 8 : 0));
            m->balance = sp->balance;
            m->volume = sp->volume;
            m->anaSens = sp->anaSens;
        }
        ring_sim_lose_next(&sim, 3, Zr5Controller_Balance);
        ring_sim_lose_next(&sim, 2, Zr5Controller_Volume);
        zr5_midi_add_to_queue(handler.get(), cc(0xB3, 0x01, 0x40), 0.0f, 1);
        zr5_midi_add_to_queue(handler.get(), cc(0xB2, 0x07, 0x67), 0.0f, 1);
        step();
    };
    start();
    // The question right behind each.
    EXPECT_EQ(sent(), (std::vector<OA_MidiMessage>{cc(0xB3, 0x01, 0x40), cc(0xB3, 0x20, 0x01), cc(0xB2, 0x07, 0x67),
                                                   cc(0xB2, 0x20, 0x07)}));
    // The answers not in yet: the worse of before and after.
    EXPECT_EQ(handler->manager.speakers[3].balance.load(), 0x40);
    EXPECT_EQ(zr5_midi_speaker_ceiling(handler.get(), 3), 115) << "3 may still mix the LFE";
    // The answers show both lost: each is written again, and then shown.
    for (int i = 0; i < 20; ++i)
    {
        step();
        ring_sim_advance(&sim, 50);
    }
    std::string text = log();
    EXPECT_TRUE(has(text, "Speaker 3 did not take its Balance 64 (it reports 112): sent again")) << text;
    EXPECT_TRUE(has(text, "Speaker 2 plays 127 above its ceiling 103: brought down")) << text;
    EXPECT_TRUE(has(text, "Speaker 3 confirmed its Balance 64 after 2 writes")) << text;
    EXPECT_TRUE(has(text, "Speaker 2 confirmed its level 103 after 2 writes")) << text;
    EXPECT_EQ(ring_sim_copy_speaker(&sim, 3).balance, 0x40);
    EXPECT_EQ(ring_sim_copy_speaker(&sim, 2).volume, 0x67);
    EXPECT_EQ(handler->guard[3].write[Zr5GuardKind_Balance].phase, Zr5GuardPhase_Idle);
    EXPECT_EQ(handler->guard[2].write[Zr5GuardKind_Volume].phase, Zr5GuardPhase_Idle);
    EXPECT_EQ(zr5_midi_speaker_ceiling(handler.get(), 3), 127) << "the mix's Balance is gone";

    // Before the answers, a change of the gain finds 2 playing 127, above
    // what it allows: the level comes down ahead of it.
    start();
    handler->waitTimer = 1.0f;
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x08, 0x30), 0.0f, 1); // 2 on Analog: 105
    Msgs queued = queued_messages(handler.get());
    ASSERT_EQ(queued.size(), 5u); // the two questions in flight, the lowering, the gain
    EXPECT_EQ(oa_midi_controller(queued[2]), Zr5Controller_Volume);
    EXPECT_LE(oa_midi_value(queued[2]), 105);
    EXPECT_EQ(queued[4], cc(0xB0, 0x08, 0x30));
}

// Every Volume, to all or to one loudspeaker, is held to the ceiling when it
// is queued (merged or not) and again when it is written: a Source or a gain
// queued behind it, or a resend after the ring changed, brings it down.
TEST_F(HandlerRingTest, VolumeHeldToTheCeilingWhenQueuedAndWhenWritten)
{
    quiet();
    set_count(handler.get(), 2);
    set_switches(handler.get(), 0b10);
    // As the loudspeakers report it (a Source written before is done with).
    auto play = [&](u8 source) {
        for (Zr5Speaker& s : handler->manager.speakers) s.source = (u8)(source | (s.source & Zr5Source_RightSwitch));
        for (Zr5SpeakerGuard& g : handler->guard)
        {
            g.sourceCount = 0;
            g.write[Zr5GuardKind_Source] = Zr5GuardWrite{};
        }
    };
    for (Zr5Speaker& s : handler->manager.speakers) s.anaSens = 0x28;

    // Queued.
    play(0x44);
    handler->waitTimer = 1.0f; // nothing goes out yet
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x07, 0x7F), 0.0f, 1);
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x07, 0x78), 0.0f, 1); // merged
    zr5_midi_add_to_queue(handler.get(), cc(0xB2, 0x07, 0x70), 0.0f, 1);
    zr5_midi_add_to_queue(handler.get(), cc(0xB1, 0x07, 0x50), 0.0f, 1);
    EXPECT_EQ(queued_messages(handler.get()), (Msgs{cc(0xB0, 0x07, 0x67), cc(0xB2, 0x07, 0x67), cc(0xB1, 0x07, 0x50)}));
    EXPECT_TRUE(has(log(), "Volume 127 above the ceiling 103 queued: lowered to it"));

    // Written: queued on Digital 1, Analog routed behind it before it went out.
    zr5_midi_queue_clear(handler.get());
    handler->waitTimer = 0.0f;
    play(0x24);
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x07, 0x78), 0.0f, 1);
    zr5_midi_set_global_source(handler.get(), Zr5SourceKind_Analog, 0);
    ASSERT_EQ(queued_messages(handler.get()).front(), cc(0xB0, 0x07, 0x78));
    step();
    Msgs out = sent();
    ASSERT_FALSE(out.empty());
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], cc(0xB0, 0x07, 0x67));
    EXPECT_EQ(out[1], cc(0xB0, 0x71, 0x67)) << "the remote unit is shown the lowered level too";
    EXPECT_TRUE(has(log(), "Volume 120 above the ceiling 103 at sending: lowered to it"));
    // Its echo is the lowered value, and it confirms the entry.
    arrive({0xB0, 0x07, 0x67});
    step();
    // The unit's display is left, and the questions that confirm each Source.
    EXPECT_EQ(queued_messages(handler.get()), (Msgs{cc(0xB0, 0x71, 0x67), cc(0xB1, 0x20, 0x0D), cc(0xB2, 0x20, 0x0D)}));
    EXPECT_EQ(handler->manager.speakers[1].volume, 0x67);

    // Resent after the ring went to Analog meanwhile.
    zr5_midi_queue_clear(handler.get());
    play(0x24);
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x07, 0x78), 0.0f, 1);
    step();
    EXPECT_EQ(sent(), (Msgs{cc(0xB0, 0x07, 0x78)}));
    play(0x44); // confirmed by some other path while the echo is lost
    for (int i = 0; i < 5; ++i) step();
    out = sent();
    ASSERT_FALSE(out.empty()) << "resent";
    for (OA_MidiMessage m : out) EXPECT_EQ(m, cc(0xB0, 0x07, 0x67));
}

// Every record as a loudspeaker reporting `source` at AnaSens 40 and `level`.
static void report_everywhere(Zr5MidiHandler* h, u8 source, u8 level)
{
    for (Zr5Speaker& sp : h->manager.speakers)
    {
        sp.source = source;
        sp.anaSens = 40;
        sp.volume = level;
        sp.balance = 0x40;
    }
}

// Every message that changes what a loudspeaker plays at is judged as it is
// queued: when a loudspeaker it reaches plays, or may play, above the
// ceiling of the state it makes, the lowering to all goes ahead of it.
TEST_F(HandlerRingTest, EveryChangeOfInputOrGainIsJudgedAsItIsQueued)
{
    quiet();
    struct Case
    {
        const char* name;
        u32 count;
        u8 source, level; // every record's
        Msgs inFlight;    // sent ahead, not confirmed
        Msgs before;      // waiting ahead
        OA_MidiMessage change;
        Msgs queued; // from readIndex on
    } cases[] = {
        {"a higher gain on Analog", 3, 0x44, 103, {}, {}, cc(0xB0, 0x08, 0x00),
         {cc(0xB0, 0x07, 93), cc(0xB0, 0x71, 93), cc(0xB0, 0x08, 0x00)}},
        {"a lower gain on Analog", 3, 0x44, 103, {}, {}, cc(0xB0, 0x08, 0x7F), {cc(0xB0, 0x08, 0x7F)}},
        {"a higher gain on Digital 1", 3, 0x24, 120, {}, {}, cc(0xB0, 0x08, 0x00), {cc(0xB0, 0x08, 0x00)}},
        {"Analog to one loudspeaker", 3, 0x24, 120, {}, {}, cc(0xB2, 0x0D, 0x40),
         {cc(0xB0, 0x07, 103), cc(0xB0, 0x71, 103), cc(0xB2, 0x0D, 0x40)}},
        {"input bits of no input to one loudspeaker", 3, 0x24, 120, {}, {}, cc(0xB2, 0x0D, 0x54),
         {cc(0xB0, 0x07, 103), cc(0xB0, 0x71, 103), cc(0xB2, 0x0D, 0x54)}},
        {"Digital to one loudspeaker on Analog: its old input stands", 3, 0x44, 103, {}, {}, cc(0xB2, 0x0D, 0x24),
         {cc(0xB2, 0x0D, 0x24)}},
        {"a factory reset", 3, 0x24, 120, {}, {}, cc(0xB0, 0x02, 0x01),
         {cc(0xB0, 0x07, 93), cc(0xB0, 0x71, 93), cc(0xB0, 0x02, 0x01)}},
        {"Defaults 2 changes nothing played", 3, 0x24, 120, {}, {}, cc(0xB0, 0x02, 0x02), {cc(0xB0, 0x02, 0x02)}},
        {"the centre's Balance of the LFE mix", 3, 0x24, 120, {}, {cc(0xB3, 0x0D, 0x22)}, cc(0xB3, 0x01, 0x70),
         {cc(0xB3, 0x0D, 0x22), cc(0xB0, 0x07, 115), cc(0xB0, 0x71, 115), cc(0xB3, 0x01, 0x70)}},
        {"a lowering already waiting ahead", 3, 0x24, 120, {}, {cc(0xB0, 0x07, 0x50)}, cc(0xB1, 0x0D, 0x40),
         {cc(0xB0, 0x07, 0x50), cc(0xB1, 0x0D, 0x40)}},
        {"a level above it in flight", 3, 0x24, 0x40, {cc(0xB0, 0x07, 0x78)}, {}, cc(0xB1, 0x0D, 0x40),
         {cc(0xB0, 0x07, 0x78), cc(0xB0, 0x07, 103), cc(0xB0, 0x71, 103), cc(0xB1, 0x0D, 0x40)}},
        {"nothing counted: nothing known", 0, 0x24, 96, {}, {}, cc(0xB0, 0x08, 0x28),
         {cc(0xB0, 0x07, 93), cc(0xB0, 0x71, 93), cc(0xB0, 0x08, 0x28)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        zr5_midi_queue_clear(handler.get());
        set_count(handler.get(), c.count);
        report_everywhere(handler.get(), c.source, c.level);
        lay_out_queue(handler.get(), 0, (u32)c.inFlight.size(), c.inFlight);
        handler->waitTimer = 1.0f; // nothing more goes out
        for (OA_MidiMessage m : c.before) ASSERT_TRUE(zr5_midi_add_to_queue(handler.get(), m, 0.0f, 1));
        log();
        EXPECT_TRUE(zr5_midi_add_to_queue(handler.get(), c.change, 0.0f, 1));
        EXPECT_EQ(queued_messages(handler.get()), c.queued);
        if (c.queued.size() > c.before.size() + c.inFlight.size() + 1)
        {
            EXPECT_TRUE(has(log(), "Level lowered to")) << "logged";
        }
    }
}

// Judged again as it is taken: a change queued while the level was within
// goes out only behind its lowering, and only once the lowering's echo
// shows every loudspeaker took it.
TEST_F(HandlerRingTest, ChangeIsJudgedAgainAsItIsTakenAndWaitsForItsLowering)
{
    quiet();
    set_count(handler.get(), 2);
    report_everywhere(handler.get(), 0x24, 0x40);
    ASSERT_TRUE(zr5_midi_add_to_queue(handler.get(), cc(0xB2, 0x0D, 0x40), 0.0f, 1));
    // The level went up after it was queued (reported by the loudspeakers).
    for (Zr5Speaker& sp : handler->manager.speakers) sp.volume = 0x78;
    step();
    EXPECT_EQ(sent(), (Msgs{cc(0xB0, 0x07, 103), cc(0xB0, 0x71, 103)}));
    EXPECT_TRUE(has(log(), "Level lowered to 103 ahead of Spkr-2:Source:40"));
    step();
    EXPECT_TRUE(sent().empty()) << "the Source waits for the lowering's echo";
    arrive({0xB0, 0x07, 103});
    step();
    EXPECT_EQ(sent(), (Msgs{cc(0xB2, 0x0D, 0x40), cc(0xB2, 0x20, 0x0D)})) << "asked back right behind it";
}

// A change whose lowering finds no room does not go out: refused as it is
// queued, dropped as it is taken, and the callers' own lowering tells a
// refusal from nothing to lower.
TEST_F(HandlerRingTest, ChangeWhoseLoweringHasNoRoomStaysUnsent)
{
    quiet();
    set_count(handler.get(), 2);
    report_everywhere(handler.get(), 0x24, 0x78);
    handler->waitTimer = 1.0f;
    // Room for two entries: the change and its lowering need three.
    Msgs filler(ZR5_QUEUE_SIZE - 3, cc(0xB1, 0x18, 0x01));
    lay_out_queue(handler.get(), 0, 0, filler);
    log();
    EXPECT_EQ(zr5_midi_add_to_queue(handler.get(), cc(0xB1, 0x0D, 0x40), 0.0f, 1), 0u);
    EXPECT_EQ(zr5_midi_queue_count(handler.get()), ZR5_QUEUE_SIZE - 3);
    EXPECT_TRUE(has(log(), "ZR5 queue is full!"));
    // The callers' own lowering: refused (room for one of its two), queued,
    // or nothing to lower.
    filler.push_back(cc(0xB1, 0x18, 0x01));
    lay_out_queue(handler.get(), 0, 0, filler);
    EXPECT_EQ(zr5_midi_lower_level(handler.get(), Zr5SourceKind_Analog, 127, 0x78), ZR5_LEVEL_REFUSED + 0u);
    EXPECT_EQ(zr5_midi_queue_count(handler.get()), ZR5_QUEUE_SIZE - 2) << "neither half queued";
    filler.pop_back();
    lay_out_queue(handler.get(), 0, 0, filler);
    EXPECT_EQ(zr5_midi_lower_level(handler.get(), Zr5SourceKind_Analog, 127, 0x78), 103u);
    lay_out_queue(handler.get(), 0, 0, filler);
    EXPECT_EQ(zr5_midi_lower_level(handler.get(), Zr5SourceKind_Digital1, 127, 0x78), ZR5_NO_LEVEL + 0u);
    // Taken with no room to put the lowering ahead: dropped.
    Msgs full(ZR5_QUEUE_SIZE - 2, cc(0xB1, 0x18, 0x01));
    full.front() = cc(0xB1, 0x0D, 0x40);
    lay_out_queue(handler.get(), 0, 0, full);
    handler->waitTimer = 0.0f;
    log();
    step();
    step();
    Msgs out = sent();
    ASSERT_FALSE(out.empty());
    for (OA_MidiMessage m : out) EXPECT_NE(oa_midi_controller(m), Zr5Controller_Source + 0u) << "not sent";
    EXPECT_TRUE(has(log(), "Spkr-1:Source:40 not sent: no room to lower the level ahead of it"));
}

TEST_F(HandlerRingTest, RemoteMuteDimAndSource)
{
    quiet();
    set_count(handler.get(), 2);
    for (Zr5Speaker& s : handler->manager.speakers) s.source = Zr5SourceKind_Digital1;
    set_switches(handler.get(), 0b10);
    handler->waitTimer = 1.0f; // keep everything in the queue
    struct Case { u8 value; OA_MidiMessage command; } cases[] = {
        {0x09, cc(0xB0, 0x03, 0x02)}, {0x01, cc(0xB0, 0x03, 0x02)}, {0x08, cc(0xB0, 0x03, 0x0E)},
        {0x00, cc(0xB0, 0x03, 0x03)}, {0x06, cc(0xB0, 0x03, 0x0D)}, {0x0A, cc(0xB0, 0x03, 0x0C)},
        {0x05, cc(0xB0, 0x03, 0x03)}, {0x0F, cc(0xB0, 0x03, 0x0E)},
    };
    for (const Case& c : cases)
    {
        zr5_midi_queue_clear(handler.get());
        arrive({0xB0, 0x75, c.value});
        step(0.0f);
        EXPECT_EQ(queued_messages(handler.get()), (Msgs{c.command})) << (int)c.value;
        EXPECT_EQ(handler->remote.muteDim, c.value);
    }
    zr5_midi_queue_clear(handler.get());
    handler->sourceOptions = 4; // the last options: front swapped
    arrive({0xB0, 0x74, 0x09});
    step(0.0f);
    EXPECT_EQ(queued_messages(handler.get()), (Msgs{cc(0xB1, 0x0D, 0x31), cc(0xB2, 0x0D, 0x30)}));
    EXPECT_EQ(handler->remote.source, 4);
    // Analog chosen above its ceiling: the level comes down before the
    // routing; a level already on its way counts, and so does an input gain
    // still waiting (AnaSens 0x28, the records' own, allows 0x67 on Analog;
    // AnaSens 0 allows 0x5D).
    struct Level { int anaSens; u8 summary; int waiting; Msgs before; } levels[] = {
        {-1, 0x78, -1, {cc(0xB0, 0x07, 0x67), cc(0xB0, 0x71, 0x67)}},
        {-1, 0x40, 0x78, {cc(0xB0, 0x07, 0x67), cc(0xB0, 0x71, 0x67)}},
        {-1, 0x67, -1, {}},
        {0, 0x60, -1, {cc(0xB0, 0x07, 0x5D), cc(0xB0, 0x71, 0x5D)}},
    };
    for (const Level& c : levels)
    {
        SCOPED_TRACE(testing::Message() << c.anaSens << " " << (int)c.summary << " " << c.waiting);
        zr5_midi_queue_clear(handler.get());
        handler->manager.speakers[0].volume = c.summary;
        Msgs expected;
        if (c.anaSens >= 0)
        {
            zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x08, (u32)c.anaSens), 0.0f, 1);
            expected.push_back(cc(0xB0, 0x08, (u32)c.anaSens));
        }
        if (c.waiting >= 0)
        {
            zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x07, (u32)c.waiting), 0.0f, 1);
            zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x18, 0x01), 0.0f, 1);
            expected.push_back(cc(0xB0, 0x07, (u32)c.waiting));
            expected.push_back(cc(0xB0, 0x18, 0x01));
        }
        expected.insert(expected.end(), c.before.begin(), c.before.end());
        expected.push_back(cc(0xB1, 0x0D, 0x40));
        expected.push_back(cc(0xB2, 0x0D, 0x40));
        arrive({0xB0, 0x74, 0x00});
        step(0.0f);
        EXPECT_EQ(queued_messages(handler.get()), expected);
    }
    handler->maxVolume = 127;
    // The host's own announce does not show a unit.
    handler->remote.present = 0;
    arrive({0xB0, 0x70, 0x01, 0xB0, 0x76, 0x05});
    step(0.0f);
    EXPECT_EQ(handler->remote.present, 0);
    arrive({0xB3, 0x76, 0x05});
    step(0.0f);
    EXPECT_EQ(handler->remote.present, 1);
}

TEST_F(HandlerRingTest, SyncMarkers)
{
    quiet();
    set_count(handler.get(), 3);
    handler->manager.speakers[1].volume = 0x33;
    handler->manager.speakers[1].build = 7;
    handler->manager.speakers[1].firmware = 0x18;
    handler->syncInProgress = 1;
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x77, 0x02), 0.1f, 1);
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x77, 0x03), 0.1f, 1);
    for (u32 i = 0; i < 2; i++)
    {
        step();
        echo_sent();
        step(0.1f);
    }
    EXPECT_EQ(handler->manager.speakers[0].volume, 0x33) << "the summary takes record 1";
    EXPECT_EQ(handler->manager.speakers[0].firmware, 0x18);
    Msgs queued = queued_messages(handler.get());
    ASSERT_FALSE(queued.empty());
    EXPECT_EQ(queued.back(), cc(0xB0, 0x77, 0x00));
    EXPECT_EQ(handler->queue[(handler->writeIndex - 1) & ZR5_QUEUE_MASK].waitAfterSend, 0.1f);
    EXPECT_EQ(handler->syncInProgress, 1u) << "marker 2 of 3 changed nothing";
    for (u32 i = 0; i < 4 && !zr5_midi_queue_is_empty(handler.get()); i++)
    {
        step();
        echo_sent();
        step(0.1f);
    }
    EXPECT_TRUE(zr5_midi_queue_is_empty(handler.get()));
    EXPECT_EQ(handler->syncInProgress, 0u);
}

TEST_F(HandlerRingTest, OneLoudspeakerMessagesApplyWhenSent)
{
    quiet();
    set_count(handler.get(), 4);
    handler->manager.speakers[3].firmware = 0x18;
    zr5_midi_add_to_queue(handler.get(), cc(0xB3, 0x05, 0x02), 0.0f, 1);
    step();
    EXPECT_EQ(sent(), (Msgs{cc(0xB3, 0x05, 0x02), cc(0xB0, 0x0B, 0x00)})) << "then the sub sync's Special";
    EXPECT_EQ(handler->manager.speakers[3].subState, 2);
}

TEST_F(HandlerRingTest, OvertakingFirmwareReply)
{
    quiet();
    set_count(handler.get(), 2);
    zr5_midi_add_to_queue(handler.get(), cc(0xBD, 0x5F, 0x7F), 0.0f, 1);
    zr5_midi_add_to_queue(handler.get(), cc(0xB1, 0x5F, 0x00), 0.0f, 1);
    step();
    EXPECT_EQ(sent().size(), 2u);
    u32 blockStart = handler->eeprom.blockStart[0];
    log();
    // The counting echo was lost; the FW reply comes first.
    arrive({0xBF, 0x5F, 0x18});
    step(0.0f);
    EXPECT_EQ(handler->manager.speakers[1].firmware, 0x18) << "the real query is matched";
    EXPECT_EQ(handler->manager.speakers[0].firmware, 0x18);
    EXPECT_EQ(handler->eeprom.blockStart[0], blockStart) << "nothing past record 12";
    // Same controller, not one whose every value matters: superseded.
    EXPECT_TRUE(has(log(), "Allowed to skip Spkr-13:FW:7F"));
}

TEST_F(HandlerRingTest, EepromReplies)
{
    quiet();
    set_count(handler.get(), 1);
    zr5_midi_add_to_queue(handler.get(), cc(0xB1, 0x30, Zr5EEUnlock_Guard), 0.0f, 1);
    zr5_midi_add_to_queue(handler.get(), cc(0xB1, 0x33, 0x03), 0.0f, 1);
    for (u8 i = 0; i < 4; i++) zr5_midi_add_to_queue(handler.get(), cc(0xB1, 0x36, 0x00), 0.0f, 0);
    step();
    EXPECT_EQ(sent().size(), 6u);
    arrive({0xBF, 0x36, 0x01, 0xBF, 0x37, 0x02, 0xBF, 0x36, 0x03, 0xBF, 0x36, 0x04});
    step();
    EXPECT_EQ(handler->eeprom.block3Value, 0x04038201u >> 16 | 0x04038201u << 16);
}

TEST_F(HandlerRingTest, NoOutputPortSendsNothing)
{
    handler->outputPort = nullptr;
    for (u32 i = 0; i < 100; i++) step();
    EXPECT_EQ(gTestSend.calls, 0u);
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(handler->awaitingAnnounce, 1u);
}

TEST_F(HandlerRingTest, PartialWritesFinishTheMessage)
{
    quiet();
    set_count(handler.get(), 2);
    for (u32 writeMax : {1u, 2u})
    {
        gTestSend.writeMax = writeMax;
        zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x07, 0x11), 0.0f, 0);
        zr5_midi_add_to_queue(handler.get(), cc(0xB1, 0x09, 0x22), 0.0f, 0);
        step();
        EXPECT_EQ(sent(), (Msgs{cc(0xB0, 0x07, 0x11), cc(0xB1, 0x09, 0x22)})) << writeMax;
        EXPECT_EQ(handler->manager.speakers[1].highShelf, 0x22);
        arrive({0xB0, 0x07, 0x11});
        step();
        EXPECT_TRUE(zr5_midi_queue_is_empty(handler.get()));
    }
}

TEST_F(HandlerRingTest, RefusedWritesAreRetriedThenClear)
{
    quiet();
    set_count(handler.get(), 2);
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x07, 0x11), 0.0f, 1);
    gTestSend.refuse = true;
    log();
    step();
    step();
    gTestSend.refuse = false;
    step();
    EXPECT_EQ(sent(), (Msgs{cc(0xB0, 0x07, 0x11)}));
    EXPECT_EQ(count(), 2u) << "a full buffer for a cycle is no failure";
    EXPECT_FALSE(has(log(), "Error sending"));

    gTestSend.refuse = true;
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x08, 0x12), 0.0f, 1);
    for (u32 i = 0; i < 6; i++) step();
    std::string text = log();
    EXPECT_TRUE(has(text, "Error sending: All:AnaSens:")) << text;
    EXPECT_EQ(count(), 0u);
    size_t first = text.find("Clearing midi handler");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("Clearing midi handler", first + 1), std::string::npos) << "one clear";
}

TEST_F(HandlerRingTest, ThreadStepIsClamped)
{
    struct Case { u64 previous, now; f32 dt; } cases[] = {
        {1000, 1050, 0.05f}, {1000, 1100, 0.1f}, {1000, 11000, 0.1f}, {1000, 1000, 0.0f}, {1050, 1000, 0.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(zr5_midi_thread_step(c.previous, c.now), c.dt) << c.now;
}

// The thread's clock stands still but for one stall of 10 s before its
// first step; its sleep asks it to stop, so it runs that one step.
static u32 gStallStamps;
static Zr5MidiHandler* gStallHandler;
static u64 stall_stamp() { return gStallStamps++ == 0 ? 1000 : 11000; }
static void stall_sleep(u32) { gStallHandler->threadState.store(Zr5Thread_StopRequested); }

TEST_F(HandlerRingTest, AfterAStallTheThreadReadsTheEchoesBeforeAnyTimerRunsOut)
{
    quiet();
    set_count(handler.get(), 2);
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x07, 0x40), 0.0f, 1);
    step();
    ASSERT_EQ(sent(), (Msgs{cc(0xB0, 0x07, 0x40)}));
    // Meanwhile the echo came back, the interface queued more, and the port
    // refuses the first write after the resume.
    arrive({0xB0, 0x07, 0x40});
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x08, 0x12), 0.0f, 1);
    gTestSend.refuse = true;
    log();
    gStallStamps = 0;
    gStallHandler = handler.get();
    gPlatform.getMsecStamp = stall_stamp;
    gPlatform.sleep = stall_sleep;
    handler->threadState = Zr5Thread_Run;
    zr5_midi_handle_thread(&handler->threadArena, handler.get());
    gPlatform.getMsecStamp = nullptr;
    gPlatform.sleep = nullptr;
    EXPECT_EQ(handler->threadState.load(), (u32)Zr5Thread_Stopped);
    std::string text = log();
    EXPECT_FALSE(has(text, "Resending")) << text;
    EXPECT_FALSE(has(text, "Clearing midi handler")) << text;
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(handler->manager.speakers[0].volume, 0x40);
    EXPECT_EQ(queued_messages(handler.get()), (Msgs{cc(0xB0, 0x08, 0x12)}));
}

TEST_F(HandlerRingTest, WaitClearRequest)
{
    quiet();
    handler->waitTimer = 3.0f;
    zr5_midi_handler_request_wait_clear(handler.get());
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x18, 0x01), 0.0f, 1);
    step();
    EXPECT_EQ(sent(), (Msgs{cc(0xB0, 0x18, 0x01)}));
}

// [SECTION] On the simulated ring
TEST_F(HandlerRingTest, CountsTheRing)
{
    for (u32 n : {0u, 1u, 2u, 5u, 12u, 13u})
    {
        fresh_handler();
        use_ring(n);
        log();
        run_ms(3000);
        u32 expected = n <= 12 ? n : 0;
        EXPECT_EQ(count(), expected) << n;
        for (u32 k = 0; k <= 12; k++)
            EXPECT_EQ(handler->manager.speakers[k].present, (expected && k <= expected) ? 1 : 0) << n << " " << k;
        std::string text = log();
        if (expected) { EXPECT_TRUE(has(text, ("Found " + std::to_string(n) + " speakers").c_str())) << n << text; }
        else { EXPECT_FALSE(has(text, "Found")) << n; }
        // With 13 the query is consumed: sent three times, then the handler
        // starts over (silently, as no loudspeaker was counted).
        if (n == 13)
        {
            u32 queries = 0;
            for (const RingSimTraffic& t : ring_sim_copy_traffic(&sim))
                queries += t.fromHost && t.bytes == Bytes{0xBD, 0x5F, 0x7F};
            EXPECT_EQ(queries, 3u);
            EXPECT_EQ(handler->awaitingAnnounce, 1u);
        }
    }
}

TEST_F(HandlerRingTest, LostEchoesAreResent)
{
    for (u32 lost : {1u, 2u, 3u})
    {
        fresh_handler();
        use_ring(3);
        run_ms(2000);
        ASSERT_EQ(count(), 3u);
        // Quiet ring: no announce or counting in the way.
        handler->announceTimer = 1e9f;
        handler->pollTimer = 1e9f;
        run_ms(200);
        log();
        for (u32 i = 0; i < lost; i++) ring_sim_drop_message(&sim, ring_sim_host_hop(&sim), i + 1);
        zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x07, 0x44), 0.0f, 1);
        run_ms(1000);
        std::string text = log();
        if (lost < 3)
        {
            EXPECT_EQ(handler->manager.speakers[0].volume, 0x44) << lost;
            EXPECT_EQ(count(), 3u) << lost;
            EXPECT_TRUE(has(text, "Resending (1/2), 1 messages back, starting from All:Volume:")) << text;
            EXPECT_EQ(has(text, "Resending (2/2)"), lost == 2) << text;
            EXPECT_FALSE(has(text, "Clearing midi handler"));
        }
        else
        {
            EXPECT_TRUE(has(text, "Had to resend too often!")) << text;
            EXPECT_TRUE(has(text, "Clearing midi handler")) << text;
            EXPECT_EQ(ring_sim_speaker(&sim, 1)->volume, 0x44) << "the loudspeakers did get it";
            // Counted again after the announce.
            run_ms(2000);
            EXPECT_EQ(count(), 3u);
        }
    }
}

TEST_F(HandlerRingTest, LoopbackEndsASyncInProgress)
{
    use_ring(0);
    run_ms(2000);
    EXPECT_EQ(count(), 0u);
    handler->syncInProgress = 1;
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x77, 0x00), 0.1f, 1);
    run_ms(1000);
    EXPECT_EQ(handler->syncInProgress, 0u);
    u32 markers = 0;
    for (const RingSimTraffic& t : ring_sim_copy_traffic(&sim))
        if (t.fromHost && t.bytes.size() == 3 && t.bytes[1] == 0x77) markers++;
    EXPECT_EQ(markers, 1u) << "no repeating marker";
}

TEST_F(HandlerRingTest, RemoteUnitPresentFromTheStart)
{
    use_ring(2, 1);
    zr5_midi_handler_seed_remote(handler.get(), 0x2B, 2, 8, 9);
    run_ms(3000);
    EXPECT_EQ(count(), 2u);
    RingSimRemote* unit = ring_sim_remote(&sim);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->brightness, 9) << "the first announce carries the preset's brightness";
    EXPECT_EQ(handler->remote.present, 1);
    EXPECT_EQ(handler->remote.zeroCalibration, 0x2B) << "the reference level is kept";
    EXPECT_EQ(handler->remote.brightness, 9);

    // The user turns the unit's volume: the loudspeakers follow.
    ring_sim_remote_action(&sim, 0x71, 0x50);
    run_ms(500);
    EXPECT_EQ(handler->manager.speakers[0].volume, 0x50);
    EXPECT_EQ(ring_sim_speaker(&sim, 2)->volume, 0x50);
}

TEST_F(HandlerRingTest, PartialWritesOnTheRing)
{
    for (u32 writeMax : {1u, 2u})
    {
        fresh_handler();
        use_ring(3);
        gTestSend.writeMax = writeMax;
        run_ms(2000);
        EXPECT_EQ(count(), 3u) << writeMax;
        zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x07, 0x21), 0.0f, 1);
        zr5_midi_add_to_queue(handler.get(), cc(0xB2, 0x09, 0x31), 0.0f, 1);
        run_ms(500);
        EXPECT_EQ(ring_sim_speaker(&sim, 3)->volume, 0x21);
        EXPECT_EQ(ring_sim_speaker(&sim, 2)->highShelf, 0x31);
        for (const RingSimTraffic& t : ring_sim_copy_traffic(&sim))
            if (t.fromHost) { EXPECT_EQ(t.bytes.size(), 3u) << writeMax << ": only whole messages"; }
        gTestSend.writeMax = 0;
    }
}

TEST_F(HandlerRingTest, RefusedWritesOnTheRing)
{
    use_ring(4);
    run_ms(2000);
    ASSERT_EQ(count(), 4u);
    log();
    ring_sim_refuse_writes(&sim, 50);
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x07, 0x22), 0.0f, 1);
    run_ms(500);
    EXPECT_EQ(count(), 4u);
    EXPECT_EQ(ring_sim_speaker(&sim, 4)->volume, 0x22);
    EXPECT_FALSE(has(log(), "Clearing midi handler"));

    ring_sim_refuse_writes(&sim, 400);
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x07, 0x23), 0.0f, 1);
    run_ms(400);
    std::string text = log();
    EXPECT_TRUE(has(text, "Error sending: All:Volume:")) << text;
    size_t first = text.find("Clearing midi handler");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("Clearing midi handler", first + 1), std::string::npos) << "one clear";
    run_ms(2500);
    EXPECT_EQ(count(), 4u) << "counted again";
}

TEST_F(HandlerRingTest, SyncOnTheRingConverges)
{
    use_ring(2);
    ring_sim_speaker(&sim, 1)->subState = 0x02; // the maker's sub (wire code 2)
    ring_sim_speaker(&sim, 2)->subState = 0x02;
    ring_sim_speaker(&sim, 1)->highPass = 0x48;
    ring_sim_speaker(&sim, 2)->highPass = 0x50;
    run_ms(2000);
    ASSERT_EQ(count(), 2u);
    // Every loudspeaker's status as the sync logic asks for it, then the markers.
    for (u32 n = 1; n <= 2; n++)
    {
        for (u8 c : {0x05, 0x04, 0x06, 0x09, 0x0D, 0x0F})
            zr5_midi_add_to_queue(handler.get(), cc(0xB0 + n, 0x20, c), 0.0f, 1);
        zr5_midi_add_to_queue(handler.get(), cc(0xB0 + n, 0x5F, 0x00), 0.0f, 1);
        zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x77, n), 0.1f, 1);
    }
    handler->syncInProgress = 1;
    run_ms(2000);
    EXPECT_EQ(handler->syncInProgress, 0u);
    EXPECT_EQ(ring_sim_speaker(&sim, 2)->highPass, 0x48) << "the right loudspeaker follows the lead";
    EXPECT_EQ(handler->manager.speakers[2].highPassWithSub, 0x48);
    // A second sync finds nothing more to change than Special.
    ring_sim_clear_traffic(&sim);
    zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x77, 0x02), 0.1f, 1);
    handler->syncInProgress = 1;
    run_ms(1000);
    for (const RingSimTraffic& t : ring_sim_copy_traffic(&sim))
        if (t.fromHost && t.bytes.size() == 3 && t.bytes[0] != 0xB0 && t.bytes[1] != 0x5F)
        {
            ADD_FAILURE() << "sent to one loudspeaker: " << std::hex << (int)t.bytes[0] << " " << (int)t.bytes[1]
                          << " " << (int)t.bytes[2];
        }
}

TEST_F(HandlerRingTest, UnansweredQueriesAreNotResent)
{
    quiet();
    set_count(handler.get(), 2);
    handler->manager.speakers[2].build = 9;
    handler->manager.speakers[2].firmware = 0x18;
    zr5_midi_add_to_queue(handler.get(), cc(0xB2, 0x5D, 0x00), 0.0f, 1);
    zr5_midi_add_to_queue(handler.get(), cc(0xB2, 0x20, 0x03), 0.0f, 1);
    step();
    EXPECT_EQ(sent().size(), 2u);
    for (u32 i = 0; i < 12; i++) step();
    EXPECT_TRUE(sent().empty()) << "nothing sent again";
    EXPECT_TRUE(zr5_midi_queue_is_empty(handler.get()));
    EXPECT_EQ(handler->manager.speakers[2].build, 0);
    EXPECT_EQ(handler->opModeUnanswered, 1u);
    EXPECT_EQ(count(), 2u);
}

TEST_F(HandlerRingTest, EepromResendStartsTheBlockAgain)
{
    quiet();
    set_count(handler.get(), 1);
    zr5_midi_add_to_queue(handler.get(), cc(0xB1, 0x30, Zr5EEUnlock_Guard), 0.0f, 1);
    zr5_midi_add_to_queue(handler.get(), cc(0xB1, 0x33, 0x01), 0.0f, 1);
    zr5_midi_add_to_queue(handler.get(), cc(0xB1, 0x36, 0x00), 0.0f, 0);
    zr5_midi_add_to_queue(handler.get(), cc(0xB1, 0x36, 0x00), 0.0f, 0);
    step();
    EXPECT_EQ(sent().size(), 4u);
    EXPECT_EQ(handler->eeprom.blockStart[1], 0u);
    arrive({0xBF, 0x36, 0x11});
    step(0.0f);
    EXPECT_EQ(handler->eeprom.block, 1u);
    EXPECT_EQ(handler->eeprom.byteCount, 1u);
    log();
    // The second byte never comes: the transfer restarts from the block's start.
    for (u32 i = 0; i < 5; i++) step();
    EXPECT_EQ(sent(), (Msgs{cc(0xB1, 0x30, Zr5EEUnlock_Guard), cc(0xB1, 0x33, 0x01), cc(0xB1, 0x36, 0x00)}));
    EXPECT_TRUE(has(log(), "Resending (1/2)"));
    EXPECT_EQ(queued_messages(handler.get()).back(), cc(0xB1, 0x30, 0x00)) << "locked again at the end";
    // Without a block the handler gives up.
    handler->eeprom.block = ZR5_EEPROM_NO_BLOCK;
    for (u32 i = 0; i < 5; i++) step();
    EXPECT_EQ(count(), 0u);
}
