// Remote operations, loudspeaker positions, section setters and preset
// application: the exact messages they queue (bytes, order, waits), and no
// message meant for one loudspeaker ever addressed to all of them.
#include "app_speakers_support.h"
#include "remote.h"

namespace {

// Checks the remote operations against the exact text of the MIDI queue. A test lays out a ring of
// loudspeakers, sets the preset, app and remote fields it needs, calls one operation and compares
// queued() with triples of hex bytes: status, controller, value. Status B0 addresses the whole
// ring and B1 to BC one loudspeaker, so the expected strings fix order and addressee as well as
// value. In ring(count, bits), bit k-1 set means loudspeaker k is switched right. State carries
// over between the calls of a test, so steps that look like repeats depend on clear_queue() and on
// fields set earlier.
struct RemoteTest : AppSpeakersTest
{
};

// [SECTION] Level

TEST_F(RemoteTest, VolumeQueuesBothMessagesOrKeepsItPending)
{
    preset().selectedSource = 1; // Digital 1: nothing limits the level
    // The decibel values checked here fit two slopes: one dB per code low down (43 - 63 = -20, 0 -
    // 63 = -63) and half a dB per code higher up (50 / 2 - 40 = -15, 127 / 2 - 40 = 23.5). A
    // change to the conversion has to keep both parts.
    remote_set_volume(app.get(), 43);
    EXPECT_EQ(queued(), "B0 07 2B | B0 71 2B");
    EXPECT_FLOAT_EQ(app->volumeDb, -20.0f);
    EXPECT_EQ(app->volume, 43);
    EXPECT_EQ(app->pendingVolume, 0xFF);

    // A level message still waits: only the pending level moves.
    remote_set_volume(app.get(), 50);
    EXPECT_EQ(queued(), "B0 07 2B | B0 71 2B");
    // The queue still holds the first pair, so the new level goes to pendingVolume while volume
    // keeps the code last queued. volumeDb already follows the request, so the level shown and the
    // level sent differ until the pending one goes out.
    EXPECT_EQ(app->pendingVolume, 50);
    EXPECT_EQ(app->volume, 43);
    EXPECT_FLOAT_EQ(app->volumeDb, -15.0f);

    // An HWVolume alone counts as waiting too; codes above 127 are clamped.
    clear_queue(h);
    zr5_midi_add_to_queue(h, cc(0xB0, 0x71, 3), 0.0f, 1);
    remote_set_volume(app.get(), 200);
    EXPECT_EQ(app->pendingVolume, 127);
    EXPECT_FLOAT_EQ(app->volumeDb, 23.5f);
    clear_queue(h);
    remote_set_volume(app.get(), 0);
    EXPECT_EQ(queued(), "B0 07 00 | B0 71 00");
    EXPECT_FLOAT_EQ(app->volumeDb, -63.0f);
}

// Two limits are combined and the lower one wins. The Analog limit takes 17 - gain / 8 dB off the
// top of 23.5 dB: a gain of 64 takes 9 dB, leaving 14.5 dB, which is code (14.5 + 40) * 2 = 109.
// Sending the LFE to the centre caps the code at 115 for any source with an input.
TEST_F(RemoteTest, LevelCeiling)
{
    struct Case
    {
        u8 gain, lfe;
        u32 source, count;
        u8 ceiling;
    };
    // The LFE limit needs a ring with a centre: counts 1, 3 and 5 get it, count 4 does not. In the
    // last row but one the gain of 127 alone would allow 123, and the LFE limit brings it down to
    // 115; in the row before, the gain's 109 is already the lower.
    const Case cases[] = {
        {64, 0, 0, 2, 109},  // 9 dB of gain: 14.5 dB
        {0, 0, 0, 2, 93},    // 17 dB: 6.5 dB
        {127, 0, 0, 2, 123}, // 2 dB: 21.5 dB
        {64, 0, 1, 2, 127},  {64, 1, 1, 3, 115}, {64, 1, 1, 4, 127}, {64, 1, 1, 1, 115},
        {64, 1, 0, 3, 109},  {127, 1, 0, 5, 115}, {64, 0, 11, 3, 127},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (int)c.gain << " " << (int)c.lfe << " " << c.source << " " << c.count);
        PresetDataV3 p = preset();
        p.analogInputGain = c.gain;
        p.lfeToCenter = c.lfe;
        EXPECT_EQ(remote_volume_ceiling(&p, c.source, c.count), c.ceiling);
    }
}

// [SECTION] Mute, dim, source, Pro mode

TEST_F(RemoteTest, MuteAndDim)
{
    struct Case
    {
        const char* name;
        u8 muteDim, dimAmount;
        void (*call)(AppState*);
        const char* expected;
    };
    // Bit 3 of muteDim belongs to the remote unit's button and has to survive each change: 0x08
    // becomes 0x09 on mute and 0x0E on dim 2. The lower bits are rebuilt, not added to, so muting
    // from 0x07 gives 0x01. A dim amount other than 1 or 2 queues nothing.
    const Case cases[] = {
        {"mute", 0x08, 1, [](AppState* a) { remote_set_mute(a, 1); }, "B0 75 09 | B0 03 0E | B0 03 05 | B0 03 02"},
        {"mute plain", 0x07, 1, [](AppState* a) { remote_set_mute(a, 1); }, "B0 75 01 | B0 03 0E | B0 03 05 | B0 03 02"},
        {"unmute", 0x08, 1, [](AppState* a) { remote_set_mute(a, 0); }, "B0 75 08 | B0 03 03"},
        {"dim 1", 0x00, 1, [](AppState* a) { remote_set_dim(a, 1); }, "B0 03 03 | B0 03 05 | B0 75 02 | B0 03 0C"},
        {"dim 2", 0x08, 2, [](AppState* a) { remote_set_dim(a, 1); }, "B0 03 03 | B0 03 05 | B0 75 0E | B0 03 0D"},
        {"dim 0", 0x00, 0, [](AppState* a) { remote_set_dim(a, 1); }, ""},
        {"dim 3", 0x00, 3, [](AppState* a) { remote_set_dim(a, 1); }, ""},
        {"dim off", 0x09, 1, [](AppState* a) { remote_set_dim(a, 0); }, "B0 75 08 | B0 03 0E"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        clear_queue(h);
        // Set anew for each case, because the B0 75 value is worked out from the muteDim the
        // remote unit last reported.
        h->remote.muteDim = c.muteDim;
        preset().dimAmount = c.dimAmount;
        c.call(app.get());
        EXPECT_EQ(queued(), c.expected);
    }
    app->speakerSolo[4].soloed = 1;
    remote_set_mute(app.get(), 1);
    // Entries for loudspeakers run from 1 to 12. Muting the ring overrides a solo, so the one set
    // on loudspeaker 4 must be gone along with the rest.
    for (u32 k = 1; k <= 12; ++k)
    {
        EXPECT_EQ(app->speakerSolo[k].muted, 1u);
        EXPECT_EQ(app->speakerSolo[k].soloed, 0u);
    }
    remote_set_mute(app.get(), 0);
    EXPECT_EQ(app->speakerSolo[7].muted, 0u);
}

// The order matters: each loudspeaker is routed first, then B0 74 names the source, and the level
// comes last. The variants change the routed value for the whole ring: Digital 1 with side gives
// 0x23, Analog with mono gives 0x42.
TEST_F(RemoteTest, AudioSourceRoutesThenAnnouncesThenSendsTheLevel)
{
    ring(3, 0b010);
    app->side = 1;
    remote_set_audio_source(app.get(), 1);
    // Digital 1 with the side variant: kind 0x23 everywhere, the centre's
    // balance first.
    EXPECT_EQ(queued(), "B3 01 40 | B1 0D 23 | B2 0D 23 | B3 0D 23 | B0 74 01 | B0 07 40 | B0 71 40");
    EXPECT_EQ(app->requestedSource, 1u);

    clear_queue(h);
    app->side = 0;
    app->mono = 1;
    remote_set_audio_source(app.get(), 0);
    EXPECT_EQ(queued(), "B3 01 40 | B1 0D 42 | B2 0D 42 | B3 0D 42 | B0 74 00 | B0 07 40 | B0 71 40");
}

TEST_F(RemoteTest, AnalogAboveItsCeilingLowersTheLevelFirst)
{
    ring(3, 0b010);
    preset().analogInputGain = 64; // ceiling 109
    // The limit has to hold for the gain the loudspeakers have now as well as the preset's, so
    // both are set to 64 to give one ceiling of 109.
    for (Zr5Speaker& sp : h->manager.speakers) sp.anaSens = 64; // the ring's gain
    app->volume = 120;
    app->pendingVolume = 125; // above the ceiling: forgotten
    remote_set_audio_source(app.get(), 0);
    // The level pair 0x6D (109) stands before the first routing message: were Analog switched in
    // first, it would play at 120 for a moment. No level follows B0 74 here because the first pair
    // still waits in the queue.
    EXPECT_EQ(queued(), "B0 07 6D | B0 71 6D | B3 01 40 | B1 0D 40 | B2 0D 40 | B3 0D 40 | B0 74 00");
    EXPECT_EQ(app->volume, 109);
    EXPECT_FLOAT_EQ(app->volumeDb, 14.5f);
    EXPECT_EQ(app->pendingVolume, 109); // the level again, once the first has gone

    // A pending level below the ceiling stays; a level below it is not sent early.
    clear_queue(h);
    app->volume = 100;
    app->pendingVolume = 90;
    // At 100 the level is already under 109, so no lowering goes ahead of the routing and the
    // usual pair (0x64) closes the sequence.
    remote_set_audio_source(app.get(), 0);
    EXPECT_EQ(queued(), "B3 01 40 | B1 0D 40 | B2 0D 40 | B3 0D 40 | B0 74 00 | B0 07 64 | B0 71 64");
}

// Three places can say that Analog is in use: the preset's selected source, the source requested
// by the app and the one the remote unit reports. Any one of them being 0 is enough to apply the
// ceiling; 11 stands in the table for a source without an input, which imposes none.
TEST_F(RemoteTest, NoLevelAboveTheCeilingIsQueued)
{
    // Analog at a gain of 64: ceiling 109 (0x6D).
    struct Case
    {
        const char* name;
        u32 selected, requested, remoteSource;
        u8 volume, pending;
        const char* waiting; // a Volume already queued, or ""
        void (*call)(AppState*);
        const char* expected;
        u8 pendingAfter;
    };
    // Lowering to a ceiling also looks at what is waiting and at what single loudspeakers report.
    // A waiting 0x7E gives way to 0x6D, while a waiting 0x40 is left alone. One loudspeaker at 120
    // makes the ring's own level, 0x40, go out again, not the ceiling, which would raise the
    // others.
    const Case cases[] = {
        {"a level above the ceiling is sent at it", 0, 11, 11, 0x40, 0xFF, "",
         [](AppState* a) { remote_set_volume(a, 126); }, "B0 07 6D | B0 71 6D", 0xFF},
        {"and kept pending at it", 0, 11, 11, 0x40, 0xFF, "B0 07 40",
         [](AppState* a) { remote_set_volume(a, 126); }, "B0 07 40", 0x6D},
        {"Analog requested, not yet confirmed", 1, 0, 11, 0x40, 0xFF, "",
         [](AppState* a) { remote_set_volume(a, 126); }, "B0 07 6D | B0 71 6D", 0xFF},
        {"Analog chosen on the remote unit", 1, 11, 0, 0x40, 0xFF, "",
         [](AppState* a) { remote_set_volume(a, 126); }, "B0 07 6D | B0 71 6D", 0xFF},
        {"Digital 1 everywhere", 1, 11, 1, 0x40, 0xFF, "",
         [](AppState* a) { remote_set_volume(a, 126); }, "B0 07 7E | B0 71 7E", 0xFF},
        {"a pending level above a new ceiling is forgotten", 1, 11, 11, 0x40, 126, "B0 07 40",
         [](AppState* a) { remote_lower_to_ceiling(a, 109); }, "B0 07 40", 0xFF},
        {"one below it stays", 1, 11, 11, 0x40, 100, "B0 07 40",
         [](AppState* a) { remote_lower_to_ceiling(a, 109); }, "B0 07 40", 100},
        {"a waiting level above a new ceiling is followed by it", 1, 11, 11, 0x40, 0xFF, "B0 07 7E",
         [](AppState* a) { remote_lower_to_ceiling(a, 109); }, "B0 07 6D | B0 71 6D", 0xFF},
        {"one loudspeaker above it: the ring's level again, none raised", 1, 11, 11, 0x40, 0xFF, "",
         [](AppState* a) {
             a->midiHandler.manager.speakers[2].volume = 120;
             remote_lower_to_ceiling(a, 109);
         },
         "B0 07 40 | B0 71 40", 0xFF},
        {"Analog routed next, the ring's gain lower than the preset's", 1, 11, 11, 0x6A, 0xFF, "",
         [](AppState* a) {
             // The gain now set in the loudspeakers can limit more than the preset's. With 40 the
             // loss is 17 - 40 / 8 = 12 dB, leaving 11.5 dB, code 103 (0x67). That is below the
             // 109 passed in, so the level of 0x6A (106) has to come down too.
             for (u32 k = 0; k <= 2; ++k) a->midiHandler.manager.speakers[k].anaSens = 40;
             remote_lower_to_ceiling(a, 109, Zr5SourceKind_Analog);
         },
         "B0 07 67 | B0 71 67", 0xFF},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        clear_queue(h);
        ring(2, 0b10);
        // The loudspeakers report Digital 1: only the frame's view limits.
        for (Zr5Speaker& sp : h->manager.speakers)
        {
            sp.volume = 0x40;
            // The source kind and the right switch share one byte. The switch set by ring() is
            // kept, since replacing the whole byte would turn each loudspeaker into a left one.
            sp.source = (u8)(Zr5SourceKind_Digital1 | (sp.source.load() & Zr5Source_RightSwitch));
        }
        preset().analogInputGain = 64;
        preset().selectedSource = (u8)c.selected;
        app->requestedSource = c.requested;
        h->remote.source = (u8)c.remoteSource;
        app->volume = c.volume;
        app->pendingVolume = c.pending;
        if (*c.waiting)
        {
            unsigned value = 0;
            // Skips the six characters "B0 07 " and reads the value as hex, so "B0 07 7E" puts 126
            // in the queue.
            sscanf(c.waiting + 6, "%x", &value);
            zr5_midi_add_to_queue(h, cc(0xB0, 0x07, value), 0.0f, 1);
        }
        c.call(app.get());
        EXPECT_EQ(queued(), c.expected);
        EXPECT_EQ(app->pendingVolume, c.pendingAfter);
    }
}

// A source whose lowering the queue cannot take is not routed, nor is a
// preset sent: the loudspeakers keep their input, and the log says the
// queue is full.
TEST_F(RemoteTest, ChangeWhoseLoweringIsRefusedIsNotSent)
{
    struct Case
    {
        const char* name;
        void (*call)(AppState*);
    } cases[] = {
        {"Analog chosen", [](AppState* a) { remote_set_audio_source(a, 0); }},
        {"a preset on Analog", [](AppState* a) {
             PresetDataV3 given = a->workingSettings.preset;
             given.selectedSource = 0;
             remote_apply_preset(a, &given, OA_String{});
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ring(2, 0b10);
        for (Zr5Speaker& sp : h->manager.speakers)
        {
            // The reported level must lie above the Analog ceiling, or no lowering would be needed
            // and the full queue would not be met at this step. The loudspeakers are on Digital 1,
            // so Analog is a real change of input.
            sp.volume = 120;
            sp.source = (u8)(Zr5SourceKind_Digital1 | (sp.source.load() & Zr5Source_RightSwitch));
        }
        app->volume = 120;
        app->requestedSource = ZR5_PRESET_NO_SOURCE;
        preset().selectedSource = 1;
        // Room for one entry: the lowering needs two.
        std::vector<OA_MidiMessage> filler(ZR5_QUEUE_SIZE - 2, cc(0xB1, 0x18, 0x01));
        // The filler is a message of another controller, so it does not count as a waiting level.
        // With ZR5_QUEUE_SIZE - 2 entries one more still fits, which is the hard case: half of the
        // level pair could go in. The count checked below shows that the pair is taken whole or
        // not at all.
        lay_out_queue(h, 0, 0, filler);
        // Called for its effect alone: the search below has to find the line logged by this case,
        // not the same line from the case before.
        log();
        c.call(app.get());
        EXPECT_EQ(zr5_midi_queue_count(h), ZR5_QUEUE_SIZE - 2) << "nothing queued";
        EXPECT_NE(log().find("ZR5 queue is full!"), std::string::npos);
        // A refused change must leave the app's own state alone too. If requestedSource or volume
        // moved, the app would show a source or level the loudspeakers were not told about.
        EXPECT_EQ(app->requestedSource, (u32)ZR5_PRESET_NO_SOURCE);
        EXPECT_EQ(app->volume, 120);
    }
}

// An index without an input leaves the routing, the B0 74 announcement and requestedSource as they
// were, and logs the reason. The current level is still sent, which changes nothing in the ring.
TEST_F(RemoteTest, SourceWithoutInputRoutesNothing)
{
    ring(3, 0b010);
    const u32 none[] = {5, 11};
    for (u32 index : none)
    {
        SCOPED_TRACE(index);
        clear_queue(h);
        app->requestedSource = 2;
        remote_set_audio_source(app.get(), index);
        EXPECT_EQ(queued(), "B0 07 40 | B0 71 40");
        EXPECT_EQ(app->requestedSource, 2u);
        EXPECT_NE(log().find("No source"), std::string::npos);
    }
}

TEST_F(RemoteTest, TurnOffPro)
{
    ring(4, 0b1010);
    // Nothing of Pro mode is on yet, so nothing may be queued: each function is switched off only
    // if it was on.
    remote_turn_off_pro(app.get());
    EXPECT_EQ(queued(), "");

    h->remote.muteDim = 0x08;
    app->speakerSolo[3].soloed = 1;
    app->speakerSolo[9].muted = 1;
    app->dimmed = 0x20;
    app->simSmallBox = 4;
    app->simPortedBox = 8;
    app->magnify = 2;
    remote_turn_off_pro(app.get());
    // The first two pairs are the same as those of remote_set_mute(0) and remote_set_dim(0): a
    // solo or a mute on any loudspeaker brings the first, dimmed the second. The two box
    // simulations follow, and B0 03 05 ends magnify.
    EXPECT_EQ(queued(), "B0 75 08 | B0 03 03 | B0 75 08 | B0 03 0E | B0 03 07 | B0 03 09 | B0 03 05");
    for (u32 k = 1; k <= 12; ++k)
    {
        EXPECT_EQ(app->speakerSolo[k].soloed, 0u);
        EXPECT_EQ(app->speakerSolo[k].muted, 0u);
    }
    EXPECT_EQ(app->dimmed, 0x20u); // follows the loudspeakers

    // A source variant or swap: the source again, the preset's when none
    // was requested. The surround swap stays.
    clear_queue(h);
    // Clears the functions tested above, so that mono alone accounts for what is queued next.
    // Turning it off changes the routing, which is why the source has to be sent again with its
    // announcement and level.
    app->dimmed = app->simSmallBox = app->simPortedBox = app->magnify = 0;
    app->mono = 1;
    app->swapSurround = 1;
    preset().selectedSource = 1;
    remote_turn_off_pro(app.get());
    EXPECT_EQ(app->mono, 0u);
    EXPECT_EQ(app->swapSurround, 1u);
    EXPECT_EQ(queued(), "B1 0D 24 | B2 0D 34 | B3 0D 24 | B4 0D 34 | B0 74 01 | B0 07 40 | B0 71 40");
}

// [SECTION] Positions

TEST_F(RemoteTest, IndexFromPositionForEveryCountSectionAndSide)
{
    // Lead and right of each section with every pair switched left-right;
    // "-" is a position the count does not provide.
    struct Case
    {
        u32 count;
        // Seven loudspeaker numbers in the order of positions[] below, with 0 for no loudspeaker
        // there. One loudspeaker is the centre, and with an odd count from 3 up the centre is
        // number 3. From six on, the surround pair comes before the rear pair, and counts 8 to 12
        // give the same numbers as 6 or 7, whichever is of the same parity.
        const char* expected; // front L R, centre C, rear L R, surround L R
    };
    const Case cases[] = {
        {0, "0 0 0 0 0 0 0"},   {1, "0 0 1 0 0 0 0"},   {2, "1 2 0 0 0 0 0"},   {3, "1 2 3 0 0 0 0"},
        {4, "1 2 0 3 4 0 0"},   {5, "1 2 3 4 5 0 0"},   {6, "1 2 0 5 6 3 4"},   {7, "1 2 3 6 7 4 5"},
        {8, "1 2 0 5 6 3 4"},   {9, "1 2 3 6 7 4 5"},   {10, "1 2 0 5 6 3 4"},  {11, "1 2 3 6 7 4 5"},
        {12, "1 2 0 5 6 3 4"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        // Left, right alternating from the first loudspeaker of each pair.
        u32 right = 0;
        for (u32 k = 1; k <= 12; ++k)
        {
            // With an even count pairs are 1-2, 3-4 and so on. With an odd count the centre at 3
            // shifts the later ones to 4-5, 6-7. For a count of 5 this marks 2 and 5 as right,
            // along with 7, 9 and 11, which lie beyond the ring.
            bool pairStartsOdd = !(c.count & 1) || k < 3;
            bool second = pairStartsOdd ? (k % 2 == 0) : (k > 3 && k % 2 == 1);
            if (second) right |= 1u << (k - 1);
        }
        ring(c.count, right);
        const SpeakerPosition positions[] = {
            {SpeakerSection_Front, SpeakerSide_Left},     {SpeakerSection_Front, SpeakerSide_Right},
            {SpeakerSection_Center, SpeakerSide_Center},  {SpeakerSection_Rear, SpeakerSide_Left},
            {SpeakerSection_Rear, SpeakerSide_Right},     {SpeakerSection_Surround, SpeakerSide_Left},
            {SpeakerSection_Surround, SpeakerSide_Right},
        };
        std::string got;
        for (const SpeakerPosition& p : positions)
            got += (got.empty() ? "" : " ") + std::to_string(zr5_index_from_speaker_pos(app.get(), p));
        EXPECT_EQ(got, c.expected);
    }
    // Sides that a section does not have.
    ring(7, 0);
    // A side or section that does not exist must give 0 like a missing loudspeaker, not the number
    // of a neighbour. Callers have to treat 0 as nobody, since as a channel it would address the
    // whole ring.
    EXPECT_EQ(zr5_index_from_speaker_pos(app.get(), {SpeakerSection_Center, SpeakerSide_Left}), 0);
    EXPECT_EQ(zr5_index_from_speaker_pos(app.get(), {SpeakerSection_Front, SpeakerSide_Center}), 0);
    EXPECT_EQ(zr5_index_from_speaker_pos(app.get(), {(SpeakerSection)4, SpeakerSide_Left}), 0);
    EXPECT_EQ(zr5_index_from_speaker_pos(app.get(), {SpeakerSection_Front, 3}), 0);
}

TEST_F(RemoteTest, PairSidesFollowTheSwitches)
{
    struct Case
    {
        u32 rightBits;
        u8 lead, right;
    };
    // The switches decide, not the numbering: 0b01 makes loudspeaker 1 the right one and 2 the
    // lead. If both are switched the same way, the first of them takes that side and the other
    // side has no loudspeaker.
    const Case cases[] = {{0b00, 1, 0}, {0b10, 1, 2}, {0b01, 2, 1}, {0b11, 0, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rightBits);
        ring(2, c.rightBits);
        EXPECT_EQ(zr5_index_from_speaker_pos(app.get(), {SpeakerSection_Front, SpeakerSide_Left}), c.lead);
        EXPECT_EQ(zr5_index_from_speaker_pos(app.get(), {SpeakerSection_Front, SpeakerSide_Right}), c.right);
    }
}

// [SECTION] Section setters

TEST_F(RemoteTest, LinkedSettersFollowTheDifference)
{
    ring(3, 0b010);
    PresetSectionRecord& front = preset().sections[SpeakerSection_Front];
    front.lowShelfLink = 1;
    // The difference is lead minus right. Setting the lead to 120 gives a right of 120 + 10 = 130,
    // clamped to 127 (0x7F).
    front.lowShelfDiff = -10;
    front.lowShelfLead = 120;
    set_section_low_shelf_gain_lead(app.get(), SpeakerSection_Front, 120);
    EXPECT_EQ(queued(), "B1 0A 78 | B2 0A 7F");
    EXPECT_EQ(front.lowShelfRight, 127);

    clear_queue(h);
    front.subDelayLink = 1;
    front.subDelayDiff = 5;
    // From the right side the sum runs the other way: lead = 3 + 5 = 8. The side that was set is
    // queued first, its partner second.
    set_section_sub_delay_right(app.get(), SpeakerSection_Front, 3);
    EXPECT_EQ(queued(), "B2 0E 03 | B1 0E 08");
    EXPECT_EQ(front.subDelayLead, 8);

    clear_queue(h);
    front.subGainLink = 0;
    set_section_sub_gain_lead(app.get(), SpeakerSection_Front, 0x44);
    set_section_sub_gain_right(app.get(), SpeakerSection_Front, 0x45);
    EXPECT_EQ(queued(), "B1 10 44 | B2 10 45");

    // The centre has no right loudspeaker: the link is not used.
    clear_queue(h);
    PresetSectionRecord& center = preset().sections[SpeakerSection_Center];
    center.balanceLink = 1;
    center.balanceDiff = 5;
    set_section_balance_lead(app.get(), SpeakerSection_Center, 0x50);
    EXPECT_EQ(queued(), "B3 01 50");
    // The link would have put 0x50 - 5 here. The right value stays at 64, as a centre has nobody
    // to receive it.
    EXPECT_EQ(center.balanceRight, 64);

    clear_queue(h);
    front.balanceLink = 1;
    front.balanceDiff = -2;
    set_section_balance_right(app.get(), SpeakerSection_Front, 0x00);
    EXPECT_EQ(queued(), "B2 01 00 | B1 01 00"); // clamped at 0
    EXPECT_EQ(log(), "");
}

TEST_F(RemoteTest, PositionWithoutLoudspeakerIsSkippedAndLoggedOnce)
{
    ring(2, 0b00); // both switched left: no right loudspeaker
    PresetSectionRecord& front = preset().sections[SpeakerSection_Front];
    front.balanceLink = 1;
    front.balanceDiff = 0;
    // The lead's message goes out as usual, and the linked one for the right is dropped and
    // counted in the log. Sent with index 0 it would have reached both loudspeakers.
    set_section_balance_lead(app.get(), SpeakerSection_Front, 0x41);
    EXPECT_EQ(queued(), "B1 01 41");
    std::string lines = log();
    EXPECT_NE(lines.find("set_section_balance_lead: 1 message(s)"), std::string::npos) << lines;

    clear_queue(h);
    set_section_balance_right(app.get(), SpeakerSection_Front, 0x41);
    EXPECT_EQ(queued(), "B1 01 41");
    // The count in the log is what the sub type would have sent: state, polarity, crossover and
    // low cut, four in all. The queue still shows the earlier balance message alone.
    set_section_sub_type_individual(app.get(), {SpeakerSection_Front, SpeakerSide_Right}, Zr5SubType_ThirdParty);
    EXPECT_EQ(queued(), "B1 01 41");
    EXPECT_NE(log().find("set_section_sub_type_individual: 4 message(s)"), std::string::npos);

    // A section the count does not provide.
    clear_queue(h);
    set_section_sub_gain_lead(app.get(), SpeakerSection_Surround, 0x41);
    set_section_toed_in_30(app.get(), SpeakerSection_Rear, 1);
    EXPECT_EQ(queued(), "");
    // Entry 0 stands for no loudspeaker. A setter that stored the toe-in without checking the
    // index would leave its mark here.
    EXPECT_EQ(h->manager.speakers[0].toedIn, 0);
}

// The neutral code of the high shelf is 64 without toe-in and 58 with it, and the setting keeps
// its distance from neutral. So 70, which is 6 above 64, becomes 58 + 6 = 64.
TEST_F(RemoteTest, ToeInMovesTheHighShelfZeroPoint)
{
    ring(3, 0b010);
    PresetSectionRecord& front = preset().sections[SpeakerSection_Front];
    front.highShelf = 70;
    set_section_toed_in_30(app.get(), SpeakerSection_Front, 1);
    EXPECT_EQ(queued(), "B1 09 40 | B2 09 40");
    EXPECT_EQ(front.highShelf, 64);
    EXPECT_EQ(front.toedIn, 1);
    EXPECT_EQ(h->manager.speakers[1].toedIn, 1);
    EXPECT_EQ(h->manager.speakers[2].toedIn, 1);
    EXPECT_EQ(h->manager.speakers[0].toedIn, 0);
    EXPECT_EQ(h->manager.speakers[3].toedIn, 0);

    clear_queue(h);
    // A repeated call has to be recognised as no change, otherwise the shelf would move by another
    // 6 steps each time.
    set_section_toed_in_30(app.get(), SpeakerSection_Front, 1); // unchanged
    set_section_toed_in_30(app.get(), SpeakerSection_Center, 1); // no pair
    EXPECT_EQ(queued(), "");

    front.highShelf = 125;
    // Going back, 125 is 125 - 58 = 67 above neutral, and 64 + 67 = 131 is clamped to 127. After
    // such a clamp, toeing in again does not bring back the old value.
    set_section_toed_in_30(app.get(), SpeakerSection_Front, 0);
    EXPECT_EQ(queued(), "B1 09 7F | B2 09 7F"); // 67 above 64, clamped
    EXPECT_EQ(h->manager.speakers[2].toedIn, 0);
}

TEST_F(RemoteTest, SubTypeMessagesAndFilters)
{
    ring(3, 0b010);
    PresetSectionRecord& front = preset().sections[SpeakerSection_Front];
    // Three different values, so that the queue shows which field a filter message took:
    // controller 04 carries lowCut without a sub and subCrossover with one, and 06 carries
    // subLowCut.
    front.lowCut = 0x30;
    front.subLowCut = 0x05;
    front.subCrossover = 0x50;
    struct Case
    {
        u8 subType;
        const char* expected;
    };
    // Types 9 and 10 are 1 and 2 with bit 3 set, and the bit acts differently on them. On 1 it
    // turns the polarity message from 0 to 1; on 2 the state sent stays 02 and a crossover message
    // is added.
    const Case cases[] = {
        {0, "B2 05 01 | B2 04 30"},
        {1, "B2 05 00 | B2 0F 00 | B2 04 50 | B2 06 05"},
        {9, "B2 05 00 | B2 0F 01 | B2 04 50 | B2 06 05"},
        {2, "B2 05 02 | B2 06 05"},
        {10, "B2 05 02 | B2 04 50 | B2 06 05"},
        {3, "B2 05 03 | B2 04 50 | B2 06 05"},
        {6, "B2 05 06 | B2 04 50 | B2 06 05"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE((int)c.subType);
        clear_queue(h);
        set_section_sub_type_individual(app.get(), {SpeakerSection_Front, SpeakerSide_Right}, (Zr5SubType)c.subType);
        EXPECT_EQ(queued(), c.expected);
    }
}

// [SECTION] Presets

// A preset unlike the defaults in every section field that is sent.
PresetDataV3 custom_preset()
{
    PresetDataV3 p = {};
    default_preset_data(&p);
    PresetSectionRecord& f = p.sections[SpeakerSection_Front];
    f.balanceLead = 0x44, f.balanceRight = 0x3C, f.balanceLink = 1, f.balanceDiff = 8;
    f.toedIn = 1, f.highShelf = 0x3A;
    f.lowShelfLead = 0x48, f.lowShelfRight = 0x40, f.lowShelfLink = 1, f.lowShelfDiff = 8;
    f.subType = 1, f.subPolarity = 1, f.lowCut = 0x30, f.subLowCut = 0x05, f.subCrossover = 0x50;
    f.subGainLead = 0x44, f.subGainRight = 0x40, f.subGainLink = 0, f.subGainDiff = 4;
    f.subDelayLead = 0x40, f.subDelayRight = 0x37, f.subDelayLink = 1, f.subDelayDiff = 9;
    PresetSectionRecord& c = p.sections[SpeakerSection_Center];
    c.balanceLead = 0x42, c.highShelf = 0x46, c.lowShelfLead = 0x38, c.subType = 2, c.subLowCut = 0x08;
    c.subGainLead = 0x46, c.subDelayLead = 0x3A;
    PresetSectionRecord& r = p.sections[SpeakerSection_Rear];
    r.balanceLead = 0x40, r.balanceRight = 0x42, r.highShelf = 0x44, r.lowShelfLead = 0x40, r.lowShelfRight = 0x44;
    r.lowShelfLink = 0, r.lowCut = 0x2C, r.subDelayLink = 0;
    PresetSectionRecord& s = p.sections[SpeakerSection_Surround];
    s.balanceLead = 0x3E, s.balanceRight = 0x3F, s.highShelf = 0x41, s.lowShelfLead = 0x43, s.lowShelfRight = 0x42;
    s.lowShelfDiff = 1, s.subType = 3, s.lowCut = 0x22, s.subLowCut = 0x0A, s.subCrossover = 0x4C;
    s.subGainLead = 0x3C, s.subGainRight = 0x3C, s.subDelayLead = 0x38, s.subDelayRight = 0x38;
    p.analogInputGain = 0x30, p.specialOptions = 5, p.powerLed = 0x20, p.remoteButtonFunction = 8;
    p.remoteDisplayInfo = 1, p.remoteDisplayBrightness = 9, p.selectedSource = 2, p.lfeToCenter = 1;
    return p;
}

TEST_F(RemoteTest, DefaultPresetToThreeLoudspeakers)
{
    ring(3, 0b010);
    PresetDataV3 p = {};
    default_preset_data(&p);
    remote_apply_preset(app.get(), &p, OA_STR("x.zr5"));
    // Sections go first, then the globals, then source and level, so the loudspeakers have their
    // settings before the input changes. A linked value takes three messages for a pair, with the
    // lead repeated at the end; an unlinked one takes two.
    EXPECT_EQ(queued(),
              // Front
              "B1 01 40 | B2 01 40 | B1 09 40 | B2 09 40 | B1 0A 40 | B2 0A 40 | B1 0A 40 | "
              "B1 05 01 | B1 04 28 | B2 05 01 | B2 04 28 | B1 10 40 | B2 10 40 | B1 10 40 | "
              "B1 0E 37 | B2 0E 37 | B1 0E 37 | "
              // Center
              "B3 01 40 | B3 09 40 | B3 0A 40 | B3 05 01 | B3 04 28 | B3 10 40 | B3 0E 37 | "
              // Globals
              "B0 08 40 | B0 0B 03 | B0 18 32 | B0 75 00 | B0 73 02 | B0 76 0F | "
              // Source and level
              "B3 01 40 | B1 0D 40 | B2 0D 40 | B3 0D 40 | B0 74 00 | B0 07 40 | B0 71 40");
    EXPECT_EQ(log(), "");
    // Compares the whole record byte by byte, so a field that is sent but not kept in the snapshot
    // would show up here.
    EXPECT_EQ(memcmp(&app->presetSnapshot, &p, sizeof(p)), 0);
}

// A ring of one takes the centre's settings: seven section messages to B1 and none of the front's.
// The balance comes again just before the routing, as it does for the centre of a larger ring.
TEST_F(RemoteTest, DefaultPresetToOneLoudspeaker)
{
    ring(1, 0);
    PresetDataV3 p = {};
    default_preset_data(&p);
    remote_apply_preset(app.get(), &p, OA_STR("x.zr5"));
    EXPECT_EQ(queued(),
              "B1 01 40 | B1 09 40 | B1 0A 40 | B1 05 01 | B1 04 28 | B1 10 40 | B1 0E 37 | "
              "B0 08 40 | B0 0B 03 | B0 18 32 | B0 75 00 | B0 73 02 | B0 76 0F | "
              "B1 01 40 | B1 0D 40 | B0 74 00 | B0 07 40 | B0 71 40");
    EXPECT_EQ(log(), "");
}

TEST_F(RemoteTest, DefaultPresetToTwoLoudspeakersBothSwitchedRight)
{
    // No lead: loudspeaker 1 is the right one, and nothing goes to all.
    ring(2, 0b11);
    PresetDataV3 p = {};
    default_preset_data(&p);
    remote_apply_preset(app.get(), &p, OA_STR("x.zr5"));
    EXPECT_EQ(queued(),
              "B1 01 40 | B1 09 40 | B1 0A 40 | B1 05 01 | B1 04 28 | B1 10 40 | B1 0E 37 | "
              "B0 08 40 | B0 0B 03 | B0 18 32 | B0 75 00 | B0 73 02 | B0 76 0F | "
              "B1 0D 40 | B2 0D 40 | B0 74 00 | B0 07 40 | B0 71 40");
    // The front of a normal pair takes 17 messages, 10 for the lead and 7 for the right. With no
    // lead the 10 are dropped and reported in a single line.
    EXPECT_NE(log().find("remote_apply_preset: 10 message(s)"), std::string::npos);
}

TEST_F(RemoteTest, CustomPresetToFiveLoudspeakersWithAFrontPairBothLeft)
{
    // Front both left (1 lead, no right), the centre, rear 4 right, 5 left.
    ring(5, 0b01000);
    // The preset holds the button's function (0x08) but not the mute and dim state, which has to
    // be kept from the unit: 0x05 | 0x08 = 0x0D in the queue below.
    h->remote.muteDim = 0x05;
    PresetDataV3 p = custom_preset();
    remote_apply_preset(app.get(), &p, OA_STR("x.zr5"));
    EXPECT_EQ(queued(),
              // Front: nothing reaches the missing right loudspeaker.
              "B1 01 44 | B1 09 3A | B1 0A 48 | B1 05 00 | B1 0F 01 | B1 04 50 | B1 06 05 | B1 10 44 | B1 0E 40 | "
              // Center
              "B3 01 42 | B3 09 46 | B3 0A 38 | B3 05 02 | B3 06 08 | B3 10 46 | B3 0E 3A | "
              // Rear, lead 5 and right 4
              "B5 01 40 | B4 01 42 | B5 09 44 | B4 09 44 | B5 0A 40 | B4 0A 44 | "
              "B5 05 01 | B5 04 2C | B4 05 01 | B4 04 2C | B5 10 40 | B4 10 40 | B5 10 40 | B5 0E 37 | B4 0E 37 | "
              // Globals: the unit's own mute and dim bits plus the button's function
              "B0 08 30 | B0 0B 05 | B0 18 20 | B0 75 0D | B0 73 01 | B0 76 09 | "
              // Digital 2 with LFE to the centre, four or more loudspeakers
              "B3 01 70 | B1 0D 34 | B2 0D 34 | B3 0D 22 | B4 0D 24 | B5 0D 34 | B0 74 02 | B0 07 40 | B0 71 40");
    std::string lines = log();
    size_t first = lines.find("remote_apply_preset:");
    EXPECT_NE(first, std::string::npos) << lines;
    // Starts the second search 40 characters on, beyond "remote_apply_preset: N message(s)"
    // itself, so a hit would mean a further line.
    EXPECT_EQ(lines.find("message(s)", first + 40), std::string::npos) << "logged once: " << lines;
    // Applying the linked lead with no right loudspeaker must not recompute the difference. The
    // preset would otherwise lose it just by being loaded into this ring.
    EXPECT_EQ((int)preset().sections[SpeakerSection_Front].lowShelfDiff, 8);
    EXPECT_EQ((int)preset().sections[SpeakerSection_Front].subDelayDiff, 9);
}

// A preset's polarity flag only reaches a sub of another make: the maker's
// own sub and no sub keep their own filters whatever the flag says.
TEST_F(RemoteTest, PresetPolarityGoesOnlyWithASubOfAnotherMake)
{
    struct Case
    {
        u8 subType;
        const char* expected;
    };
    // Row 2 is the telling one: were the flag folded into the type, 2 would become 10 and a
    // crossover message (B1 04 50) would appear between the two.
    const Case cases[] = {
        {0, "B1 05 01 | B1 04 30 | "},
        {1, "B1 05 00 | B1 0F 01 | B1 04 50 | B1 06 05 | "},
        {2, "B1 05 02 | B1 06 05 | "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE((int)c.subType);
        ring(1, 0);
        clear_queue(h);
        PresetDataV3 p = {};
        default_preset_data(&p);
        // One loudspeaker is the centre.
        PresetSectionRecord& f = p.sections[SpeakerSection_Center];
        f.subType = c.subType, f.subPolarity = 1, f.lowCut = 0x30, f.subLowCut = 0x05, f.subCrossover = 0x50;
        remote_apply_preset(app.get(), &p, OA_STR("x.zr5"));
        // The low shelf before and the sub gain after are part of the text searched for, so an
        // extra filter message on either side of the expected ones would break the match.
        EXPECT_NE(queued().find(std::string("B1 0A 40 | ") + c.expected + "B1 10 40"), std::string::npos)
            << queued();
    }
}

TEST_F(RemoteTest, PresetWithAHigherGainLowersTheLevelFirst)
{
    ring(1, 0);
    app->volume = 120;
    for (Zr5Speaker& sp : h->manager.speakers) sp.anaSens = 64; // the ring's gain
    PresetDataV3 p = {};
    default_preset_data(&p);
    p.analogInputGain = 64; // Analog selected: ceiling 109
    remote_apply_preset(app.get(), &p, OA_STR("x.zr5"));
    std::string q = queued();
    // rfind with position 0 tests for a prefix: the lowered pair has to stand ahead of all that
    // the preset sends, above all of the higher gain in B0 08, which would otherwise act at the
    // old level of 120.
    EXPECT_EQ(q.rfind("B0 07 6D | B0 71 6D | ", 0), 0u) << q;
    EXPECT_EQ(app->volume, 109);
}

TEST_F(RemoteTest, ControlModeChangeMarksTheMenuAndRequestsTheWindow)
{
    OsMenuItem hifi = {}, pro = {};
    app->menuControlHifi = &hifi;
    app->menuControlPro = &pro;
    app->menuBarHeight = 20;
    ring(2, 0b10);
    PresetDataV3 p = preset();
    p.controlMode = 1;
    // The local variant takes over the preset without sending its settings, so the queue stays
    // empty. The menu mark goes on the mode just entered.
    remote_apply_preset_locally(app.get(), &p, OA_STR(""));
    EXPECT_EQ(pro.pending, 1);
    EXPECT_EQ(hifi.pending, 0);
    EXPECT_EQ(windowSize[0], 720u);
    EXPECT_EQ(windowSize[1], 520u);
    EXPECT_EQ(queued(), "");

    // Back to HiFi: the Pro functions go off.
    windowSize[0] = windowSize[1] = 0;
    app->magnify = 2;
    app->uiScale = 1.5f;
    p.controlMode = 0;
    remote_apply_preset_locally(app.get(), &p, OA_STR(""));
    EXPECT_EQ(hifi.pending, 1);
    // At a scale of 1.5 the width is 720 * 1.5 = 1080. The height fits 320 * 1.5 + 20: the menu
    // bar's height is added after scaling.
    EXPECT_EQ(windowSize[0], 1080u);
    EXPECT_EQ(windowSize[1], 500u);
    // Leaving Pro mode does send messages even from the local variant, because the loudspeakers
    // would otherwise keep an effect that HiFi mode gives no control over.
    EXPECT_EQ(queued(), "B0 03 05");

    // The same mode: nothing requested.
    windowSize[0] = windowSize[1] = 0;
    remote_apply_preset(app.get(), &p, OA_STR(""));
    EXPECT_EQ(windowSize[1], 0u);
}

// Which messages are meant for one loudspeaker (never sent to channel 0 by
// these operations).
bool one_loudspeaker_controller(u8 controller)
{
    switch (controller)
    {
    case Zr5Controller_HighPass:
    case Zr5Controller_SubState:
    case Zr5Controller_SubHighPass:
    case Zr5Controller_HighShelf:
    case Zr5Controller_LowShelf:
    case Zr5Controller_Source:
    case Zr5Controller_SubDly:
    case Zr5Controller_SubInv:
    case Zr5Controller_SubGain: return true;
    default: return false;
    }
}

TEST_F(RemoteTest, NoOneLoudspeakerMessageGoesToAllForAnyCountAndSwitches)
{
    const u32 counts[] = {1, 2, 3, 5, 7, 12};
    // Every pair the same way: left-right, both left, right-left, both right.
    const u32 patterns[] = {0, 1, 2, 3};
    // Runs each count with each way of switching the pairs, under the default and the custom
    // preset. The custom one adds toe-in, unlinked values and other sub types, which take other
    // paths through the setters.
    for (u32 count : counts)
    {
        for (u32 pattern : patterns)
        {
            for (int custom = 0; custom < 2; ++custom)
            {
                SCOPED_TRACE(testing::Message() << count << " loudspeakers, pattern " << pattern << ", custom "
                                                << custom);
                clear_queue(h);
                u32 right = 0;
                for (u32 b = 1; b + 1 <= 12; b += 2)
                {
                    // Pairs start after the centre with odd counts.
                    u32 first = (count & 1) && b >= 3 ? b + 1 : b;
                    if (first + 1 > 12) break;
                    // Bit 0 of the pattern switches the first of each pair right, bit 1 the
                    // second. Pattern 2 is therefore the usual left-right, while 0 and 3 leave
                    // each pair without one of its sides.
                    if (pattern & 1) right |= 1u << (first - 1);
                    if (pattern & 2) right |= 1u << first;
                }
                ring(count, right);
                PresetDataV3 p = custom ? custom_preset() : PresetDataV3{};
                if (!custom) default_preset_data(&p);
                remote_apply_preset(app.get(), &p, OA_STR("x.zr5"));
                for (OA_MidiMessage m : queued_messages(h))
                {
                    EXPECT_FALSE(oa_midi_status(m) == 0xB0 && one_loudspeaker_controller(oa_midi_controller(m)))
                        << message_text(m);
                    // The low part of the status is the loudspeaker's number, so with three in the
                    // ring B3 is the highest allowed.
                    EXPECT_LE(oa_midi_status(m), 0xB0 + count) << message_text(m);
                }
                EXPECT_EQ(h->manager.speakers[0].toedIn, 0);
            }
        }
    }
}

} // namespace
