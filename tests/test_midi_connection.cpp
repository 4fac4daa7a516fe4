// The connection sequence and the control sync on a seeded handler and
// queue: the requests, the channel check, the completion's steps, the synced
// upkeep, the ports, and the copy of the model into the controls.
#include "app_speakers_support.h"
#include "midi.h"
#include "remote.h"

namespace {

// Runs the connection and control sync functions on hand-made state and compares what they leave
// in the queue, the model, the preset and the program's own fields. A test lays out loudspeakers
// with ring, where bit k-1 of the second argument puts loudspeaker k on the right, then seeds the
// model in h->manager.speakers, calls one step and often reads the queue back as text through
// queued(). Record 0 of the model is the summary and records 1 to 12 are the loudspeakers. The
// handler h and app live on from one table row to the next, so a row must reseed whatever the row
// before it changed.
struct ConnectionTest : AppSpeakersTest
{
    // The status requests of loudspeaker n as the queue shows them.
    static std::string requests_of(u32 n)
    {
        // The order counts, because the text is compared as a whole. These fourteen requests and
        // the three messages after them make the 17 entries per loudspeaker that the tests count
        // with.
        const u8 asked[] = {0x03, 0x0D, 0x07, 0x05, 0x0B, 0x01, 0x08, 0x04, 0x09, 0x0A, 0x06, 0x0E, 0x10, 0x0F};
        std::string text;
        char part[64];
        for (u8 k : asked)
        {
            snprintf(part, sizeof(part), "B%X 20 %02X | ", n, k);
            text += part;
        }
        // The last message goes out on B0 and carries the loudspeaker's number as its value
        // instead of in the status byte. For n = 12 the three read BC 5F 00, BC 5D 00 and B0 77
        // 0C. There is no separator at the end, so the caller adds one between loudspeakers.
        snprintf(part, sizeof(part), "B%X 5F 00 | B%X 5D 00 | B0 77 %02X +0.1", n, n, n);
        return text + part;
    }
};

// [SECTION] Requests

TEST_F(ConnectionTest, RequestsForOneThreeAndTwelveLoudspeakers)
{
    // Twelve is the largest ring and the case where the status byte needs a hex letter, BC.
    const u32 counts[] = {1, 3, 12};
    for (u32 n : counts)
    {
        SCOPED_TRACE(n);
        clear_queue(h);
        // The pass before left this at 1, so it has to be lowered for the check at the end to
        // prove that this request raised it.
        h->syncInProgress = 0;
        ring(n, 0);
        EXPECT_EQ(midi_request_sync(app.get()), 1u);
        std::string expected;
        for (u32 k = 1; k <= n; ++k) expected += (k > 1 ? " | " : "") + requests_of(k);
        EXPECT_EQ(queued(), expected);
        // 14 requests plus 3 closing messages per loudspeaker: 17, 51 and 204 entries.
        EXPECT_EQ(zr5_midi_queue_count(h), 17 * n);
        EXPECT_EQ(h->syncInProgress.load(), 1u);
    }
}

TEST_F(ConnectionTest, RefusedRequestPutsTheFlagBack)
{
    // Both starting values are tried, so a refusal that simply cleared the flag would fail with 1,
    // and one that left it raised would fail with 0.
    for (u32 before : {0u, 1u})
    {
        SCOPED_TRACE(before);
        ring(2, 0b10);
        // 2040 entries in flight: room for seven more.
        std::vector<OA_MidiMessage> filler(2040, cc(0xB0, 0x07, 0x40));
        // Two loudspeakers need 34 entries, so the seven free ones cannot hold the requests and
        // the call has to return 0.
        lay_out_queue(h, 0, 2040, filler);
        h->syncInProgress = before;
        EXPECT_EQ(midi_request_sync(app.get()), 0u);
        EXPECT_EQ(h->syncInProgress.load(), before);
        EXPECT_NE(log().find("ZR5 queue is full!"), std::string::npos);
    }
}

TEST_F(ConnectionTest, StateFollowsTheCountAndTheFlag)
{
    ring(2, 0b10);
    // The second argument is the count of the frame before. Going from 0 to 2 loudspeakers starts
    // a request of 2 * 17 = 34 entries.
    midi_update_connection(app.get(), 0, 0.02f);
    EXPECT_EQ(app->syncState, (u32)SyncState_Requested);
    EXPECT_EQ(zr5_midi_queue_count(h), 34u);
    // Still waiting for the handler.
    midi_update_connection(app.get(), 2, 0.02f);
    EXPECT_EQ(app->syncState, (u32)SyncState_Requested);
    // The handler's closing marker came back.
    clear_queue(h);
    // The lowered flag is what takes Requested to Synced; with the flag still up, the call before
    // this stayed in Requested although the count had not changed.
    h->syncInProgress = 0;
    midi_update_connection(app.get(), 2, 0.02f);
    EXPECT_EQ(app->syncState, (u32)SyncState_Synced);
    EXPECT_NE(log().find("Synced 2 ZR5s!"), std::string::npos);
    // A count change while synced asks again; a count of 0 is idle.
    ring(3, 0b010);
    clear_queue(h);
    // The count before was 2 and is now 3, so the state falls back from Synced to Requested and
    // the full set goes out again for each loudspeaker, 3 * 17 = 51, not just for the new one.
    midi_update_connection(app.get(), 2, 0.02f);
    EXPECT_EQ(app->syncState, (u32)SyncState_Requested);
    EXPECT_EQ(zr5_midi_queue_count(h), 51u);
    ring(0, 0);
    midi_update_connection(app.get(), 3, 0.02f);
    EXPECT_EQ(app->syncState, (u32)SyncState_Idle);
}

// [SECTION] Channels and ports

TEST_F(ConnectionTest, ValidateChannels)
{
    // n is the count the program holds, m the number laid out on the ring, and rightBits the
    // loudspeakers on the right.
    struct Case
    {
        u32 n, m, rightBits, valid;
    };
    // A pair needs one left and one right, in either order. With an odd count loudspeaker 3 is the
    // centre and its side is free: 0b010 and 0b110 both pass for three. In the larger rings the
    // later pairs are not judged: with twelve, 0xA2A leaves 7 and 8 both left and passes, while
    // 0xA8A leaves 5 and 6 both left and fails. A program count above the ring's fails, as in 2
    // against 1.
    const Case cases[] = {
        {1, 1, 0, 1},           {2, 2, 0b10, 1},         {2, 2, 0b01, 1},          {2, 2, 0b00, 0},
        {2, 2, 0b11, 0},        {2, 1, 0b10, 0},         {3, 3, 0b010, 1},         {3, 3, 0b110, 1},
        {4, 4, 0b1010, 1},      {4, 4, 0b0010, 0},       {5, 5, 0b10010, 1},       {5, 5, 0b10110, 1},
        {5, 5, 0b00010, 0},     {6, 6, 0b101010, 1},     {6, 6, 0b101110, 0},      {7, 7, 0b1010010, 1},
        {7, 7, 0b1011010, 0},   {8, 8, 0xAA, 1},         {12, 12, 0xAAA, 1},       {12, 12, 0xA2A, 1},
        {12, 12, 0xA8A, 0},     {9, 9, 0xA52, 1},        {9, 9, 0xA5A, 0},         {10, 10, 0x2AA, 1},
        {10, 10, 0x2BA, 0},     {11, 11, 0x2D2, 1},      {4, 3, 0b1010, 0},        {6, 5, 0b101010, 0},
        {2, 4, 0b0010, 1},      {4, 6, 0b101010, 1},     {4, 6, 0b001010, 0},      {6, 7, 0b1010010, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.n << " " << c.m << " " << c.rightBits);
        ring(c.m, c.rightBits);
        // Set after ring, so that the program's count can differ from the number laid out.
        app->speakerCount = c.n;
        EXPECT_EQ(validate_channels(app.get()), c.valid);
    }
}

TEST_F(ConnectionTest, DedicatedInterfaceNamesAndTheOutputPort)
{
    struct Case
    {
        const char* input;
        const char* output;
        u32 dedicated;
    };
    // The name must contain "ez4" in any mix of case, anywhere in it and without a gap. One
    // matching port is enough, whichever direction it has.
    const Case cases[] = {
        {"EZ4", nullptr, 1},          {"Orvik ez4 MIDI 1", nullptr, 1}, {nullptr, "x-eZ4", 1},
        {"E Z4", "EZ5", 0},           {"ez", "EZ", 0},                  {"", nullptr, 0},
        {nullptr, nullptr, 0},        {"Ez4x", "Other", 1},
    };
    std::unique_ptr<MidiPortList> list(new MidiPortList());
    app->midiPorts = list.get();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.input ? c.input : "-") << " " << (c.output ? c.output : "-"));
        *list = MidiPortList{};
        // MIDI_MAX_PORTS as an index means that no port is open. A list that is only zeroed would
        // claim port 0 in both directions.
        list->openInput = list->openOutput = MIDI_MAX_PORTS;
        if (c.input)
        {
            // The slot differs from the storage index on purpose: openInput counts in inputs, not
            // in storage.
            list->inputs[3] = &list->storage[0];
            // The string only points at the literal, which lives for the whole run, so nothing has
            // to be freed.
            list->storage[0].name = OA_String{(u32)strlen(c.input), (u8*)c.input};
            list->openInput = 3;
        }
        if (c.output)
        {
            list->outputs[0] = &list->storage[1];
            list->storage[1].name = OA_String{(u32)strlen(c.output), (u8*)c.output};
            list->openOutput = 0;
        }
        midi_parse_ports(app.get());
        EXPECT_EQ(app->dedicatedInterface, c.dedicated);
        // The handler gets the address of the port entry itself, or null when no output is open,
        // which also takes back the pointer a row before may have set.
        EXPECT_EQ(h->outputPort.load(), c.output ? &list->storage[1] : nullptr);
    }
}

// [SECTION] Completion

TEST_F(ConnectionTest, SpecialFromTheSubOptions)
{
    // frontType and centreType are put in the subState of loudspeakers 1 and 3; sent is the value
    // expected in the first message of the completion.
    struct Case
    {
        const char* name;
        u8 special, firmware, frontType, centreType;
        u8 sent;
    };
    // Bit 0x01 is added in each row and the bits already in special are kept, so 0x04 gives 0x05.
    // Bit 0x04 is added only when firmware below 0x18 meets a mix of type 1 with type 2 or 3: 0x02
    // with types 2 and 1 gives 0x07 on 0x17 but 0x03 on 0x18.
    const Case cases[] = {
        {"low latency kept", 0x04, 0x17, 0, 0, 0x05},
        {"no subs, new firmware", 0x02, 0x18, 0, 0, 0x03},
        {"no subs, old firmware", 0x00, 0x17, 0, 0, 0x01},
        {"mixed subs, old firmware", 0x02, 0x17, 2, 1, 0x07},
        {"mixed subs, new firmware", 0x02, 0x18, 2, 1, 0x03},
        {"only the maker's, old firmware", 0x00, 0x17, 2, 3, 0x01},
        {"only another make's, old firmware", 0x00, 0x17, 1, 1, 0x01},
        {"one of another make, old firmware", 0x00, 0x16, 0, 1, 0x01},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        clear_queue(h);
        ring(3, 0b010);
        h->manager.speakers[0].special = c.special;
        for (u32 k = 0; k <= 3; ++k) h->manager.speakers[k].firmware = c.firmware;
        h->manager.speakers[1].subState = c.frontType;
        h->manager.speakers[3].subState = c.centreType;
        midi_finish_sync(app.get());
        char expected[16];
        snprintf(expected, sizeof(expected), "B0 0B %02X", c.sent);
        // rfind from position 0 is a test for a prefix: the special message must come first, and
        // whatever the completion queues after it is left open.
        EXPECT_EQ(queued().rfind(expected, 0), 0u) << queued();
    }
}

TEST_F(ConnectionTest, RemoteUnitReferenceOrItsSeeding)
{
    struct Case
    {
        const char* name;
        u8 present, zeroCalibration;
        u8 selected;
        f32 level0, level1;
    };
    // References -20 dB and 0 dB, the first selected.
    const Case cases[] = {
        {"the selected level", 1, 43, 0, -20.0f, 0.0f},
        {"the other level", 1, 80, 1, -20.0f, 0.0f},
        {"neither", 1, 90, 0, 5.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ring(1, 0);
        preset().references[0].levelDb = -20.0f;
        preset().references[1].levelDb = 0.0f;
        preset().selectedReference = 0;
        h->remote.present = c.present;
        h->remote.zeroCalibration = c.zeroCalibration;
        midi_finish_sync(app.get());
        EXPECT_EQ(preset().selectedReference, c.selected);
        EXPECT_FLOAT_EQ((f32)preset().references[0].levelDb, c.level0);
        EXPECT_FLOAT_EQ((f32)preset().references[1].levelDb, c.level1);
    }

    // No unit: seeded from the preset for the announce.
    ring(1, 0);
    // Without a unit the copy runs the other way: the selected reference of -20 dB becomes 43, and
    // the display, button and brightness values go from the preset to the remote record.
    h->remote.present = 0;
    preset().selectedReference = 1;
    preset().references[1].levelDb = -20.0f;
    preset().remoteDisplayInfo = 3;
    preset().remoteButtonFunction = 8;
    preset().remoteDisplayBrightness = 7;
    midi_finish_sync(app.get());
    EXPECT_EQ(h->remote.zeroCalibration, 43);
    EXPECT_EQ(h->remote.displayType, 3);
    EXPECT_EQ(h->remote.muteDim, 8);
    EXPECT_EQ(h->remote.brightness, 7);
}

TEST_F(ConnectionTest, CompletionChecksMuteChannelsToeInAndTakesTheSnapshot)
{
    ring(4, 0b0010); // rear pair both left: invalid
    for (u32 k = 0; k <= 4; ++k) h->manager.speakers[k].volume = 0x50;
    // Loudspeakers 1 and 2 are muted and 3 and 4 are not, while the summary below claims mute. The
    // completion has to settle this contradiction.
    h->manager.speakers[1].opMode = Zr5OpModeBit_Mute;
    h->manager.speakers[2].opMode = Zr5OpModeBit_Mute;
    h->manager.speakers[0].opMode = Zr5OpModeBit_Mute;
    app->storedSettings.preset.powerLed = 0x21;
    app->settingsDefaulted = 1;
    app->muted = 1;
    h->opModeUnanswered = 1;
    // 58 should mark the front as toed in, while 61 should leave the rear's mark alone, which is
    // why the rear starts with it set.
    preset().sections[SpeakerSection_Front].highShelf = 58;
    preset().sections[SpeakerSection_Rear].highShelf = 61;
    preset().sections[SpeakerSection_Rear].toedIn = 1;
    // A reference into the preset, so the checks after the completion read the values it wrote.
    PresetSectionRecord& front = preset().sections[SpeakerSection_Front];
    // Linked: the difference is worked out anew as 70 - 60 = 10. The sub gain on the next line has
    // the same two values but no link, so its 3 stays.
    front.lowShelfLink = 1, front.lowShelfLead = 70, front.lowShelfRight = 60, front.lowShelfDiff = 0;
    front.subGainLink = 0, front.subGainLead = 70, front.subGainRight = 60, front.subGainDiff = 3;
    // The model agrees with the section, so the control sync keeps it.
    h->manager.speakers[1].lowShelf = 70, h->manager.speakers[2].lowShelf = 60;
    h->manager.speakers[1].subGain = 70, h->manager.speakers[2].subGain = 60;
    h->manager.speakers[1].highShelf = 58, h->manager.speakers[2].highShelf = 58;
    h->manager.speakers[3].highShelf = 61, h->manager.speakers[4].highShelf = 61;

    midi_finish_sync(app.get());
    EXPECT_EQ(app->settingsOpen, 1u);
    EXPECT_EQ(app->channelSetupInvalid, 1u);
    EXPECT_EQ(windowSize[0], 720u);
    EXPECT_EQ(windowSize[1], 800u);
    EXPECT_EQ(app->volume, 0x50);
    EXPECT_FLOAT_EQ(app->volumeDb, zr5_db_from_volume(0x50));
    EXPECT_EQ(h->manager.speakers[0].led, 0x21);
    EXPECT_EQ(h->opModeUnanswered.load(), 0u);
    // Loudspeakers 3 and 4 still play: a solo of them.
    EXPECT_EQ(app->muted, 0u);
    // The mute is lifted in the summary as well as in the program, and the two loudspeakers still
    // playing are marked as soloed instead.
    EXPECT_EQ(h->manager.speakers[0].opMode & Zr5OpModeBit_Mute, 0);
    EXPECT_EQ(app->speakerSolo[1].soloed, 0u);
    EXPECT_EQ(app->speakerSolo[3].soloed, 1u);
    EXPECT_EQ(app->speakerSolo[4].soloed, 1u);
    EXPECT_EQ((int)front.lowShelfDiff, 10);
    EXPECT_EQ((int)front.subGainDiff, 3); // not linked: kept
    EXPECT_EQ(front.toedIn, 1);
    EXPECT_EQ(preset().sections[SpeakerSection_Rear].toedIn, 1); // 61: left as it was
    EXPECT_EQ(preset().sections[SpeakerSection_Center].toedIn, 0);
    EXPECT_EQ(app->settingsDefaulted, 0u);
    EXPECT_EQ(app->syncState, (u32)SyncState_Synced);
    // The snapshot has to be taken after the completion's own changes to the model, such as the
    // LED and the mute in record 0. Taken earlier, those would look like changes to the synced
    // upkeep.
    for (u32 k = 0; k < 13; ++k) EXPECT_TRUE(app->speakerSnapshot[k] == h->manager.speakers[k]) << k;
    std::string lines = log();
    EXPECT_NE(lines.find("opMode issue"), std::string::npos);
    EXPECT_NE(lines.find("mute mismatch!"), std::string::npos);
    EXPECT_NE(lines.find("Synced 4 ZR5s!"), std::string::npos);
}

// [SECTION] Synced upkeep

TEST_F(ConnectionTest, DefaultsTwoForChangedRecordsAndTheSourcePoll)
{
    ring(3, 0b010);
    h->remote.source = 0;
    // With the snapshot equal to the model, only the two changes below can count as differences.
    for (u32 k = 0; k < 13; ++k) app->speakerSnapshot[k] = h->manager.speakers[k];
    app->syncState = SyncState_Synced;
    h->manager.speakers[2].subGain = 0x50;
    h->manager.speakers[0].subGain = 0x50;
    // The steps up to the poll are 0.5, 0.25, 0.125 and 0.125, powers of two that add up to 1.0
    // without rounding.
    midi_update_synced(app.get(), 0.5f);
    // The channel digit is the record's index, and the records go out in ascending order although
    // 2 was changed before 0.
    EXPECT_EQ(queued(), "B0 02 02 | B2 02 02");
    EXPECT_TRUE(app->speakerSnapshot[2] == h->manager.speakers[2]);

    // Nothing while the queue holds anything.
    h->manager.speakers[3].balance = 0x41;
    // The change in record 3 is not lost here: its snapshot stays behind, so it is still a
    // difference once the queue is empty. The poll timer runs on meanwhile, or the four steps
    // would not reach 1.0.
    midi_update_synced(app.get(), 0.25f);
    EXPECT_EQ(queued(), "B0 02 02 | B2 02 02");
    clear_queue(h);
    midi_update_synced(app.get(), 0.125f);
    EXPECT_EQ(queued(), "B3 02 02");
    clear_queue(h);
    midi_update_synced(app.get(), 0.125f); // the poll is due at 1.0 s
    EXPECT_EQ(queued(), "B1 20 0D | B2 20 0D | B3 20 0D");
    EXPECT_EQ(app->syncPollTimer, 0.0f);

    // One loudspeaker is polled too: one switched to another input on its
    // own panel is only seen so.
    ring(1, 0);
    // ring has laid the model out anew, so without a fresh snapshot those differences could be
    // sent and hide the poll.
    for (u32 k = 0; k < 13; ++k) app->speakerSnapshot[k] = h->manager.speakers[k];
    clear_queue(h);
    // Nine steps stay near 0.9. 0.1 has no exact float, so the tenth sum could land on either side
    // of 1.0; two more steps pass it for certain, and the timer starting over keeps it to one
    // poll.
    for (int i = 0; i < 9; ++i) midi_update_synced(app.get(), 0.1f);
    EXPECT_EQ(queued(), "");
    for (int i = 0; i < 2; ++i) midi_update_synced(app.get(), 0.1f);
    EXPECT_EQ(queued(), "B1 20 0D");
}

// [SECTION] Control sync

TEST_F(ConnectionTest, SourceFromTheRing)
{
    struct Case
    {
        const char* name;
        u8 awaiting, remoteSource, kind, selected;
        u8 expected;
        u8 present; // a remote unit on the ring
        const char* resent; // the queue's start when the source goes out again
    };
    // 11 stands for no source, 0 for analog and 1 for the first digital input. Kind 0x34 tells of
    // a digital input other than the first, so a preset of 3 or 4 is believed, while 1 or 11
    // becomes 2. A remote source counts only with a unit present and no announce awaited. An
    // unknown kind keeps the preset's choice and sends it again, as analog when there is none.
    const Case cases[] = {
        {"digital kind, preset 1", 0, 11, 0x34, 1, 2, 0, ""},
        {"digital kind, preset 4", 0, 11, 0x34, 4, 4, 0, ""},
        {"digital kind, preset 3", 0, 11, 0x3C, 3, 3, 0, ""},
        {"digital kind, preset none", 0, 11, 0x34, 11, 2, 0, ""},
        {"first digital", 0, 11, 0x24, 0, 1, 0, ""},
        {"analog", 0, 11, 0x44, 2, 0, 0, ""},
        {"the remote unit's", 0, 3, 0x44, 0, 3, 1, ""},
        {"the program's own echo, no unit: what loudspeaker 1 plays", 0, 3, 0x44, 3, 0, 0, ""},
        {"awaiting the announce", 1, 3, 0x44, 4, 4, 1, ""},
        {"unknown, preset 1", 0, 11, 0x04, 1, 1, 0, "B1 0D 24"},
        {"unknown, preset none", 0, 11, 0x00, 11, 11, 0, "B1 0D 40"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        clear_queue(h);
        ring(1, 0);
        h->awaitingAnnounce = c.awaiting;
        h->remote.source = c.remoteSource;
        h->remote.present = c.present;
        h->manager.speakers[1].source = c.kind;
        preset().selectedSource = c.selected;
        // A request that matches the source found is done and goes back to 11, which is checked
        // below for the rows that resend nothing.
        app->requestedSource = c.expected; // fulfilled unless unknown
        sync_control_values(app.get());
        EXPECT_EQ(preset().selectedSource, c.expected);
        std::string q = queued();
        if (*c.resent)
        {
            EXPECT_NE(q.find(c.resent), std::string::npos) << q;
            std::string lines = log();
            EXPECT_NE(lines.find("Source was unknown, setting it to"), std::string::npos);
            EXPECT_NE(lines.find("Unknown zr5 channel"), std::string::npos);
        }
        else
        {
            EXPECT_EQ(app->requestedSource, 11u);
            EXPECT_EQ(q.find(" 0D "), std::string::npos) << q;
        }
    }
    // A Source or HWSource message waiting: the preset keeps its source.
    for (u8 controller : {0x0D, 0x74})
    {
        clear_queue(h);
        zr5_midi_add_to_queue(h, cc(controller == 0x0D ? 0xB1 : 0xB0, controller, 1), 0.0f, 1);
        // Analog on the loudspeaker would turn the preset's 2 into 0 if the waiting message did
        // not hold the copy back.
        h->manager.speakers[1].source = 0x44;
        h->remote.source = 11;
        h->awaitingAnnounce = 0;
        preset().selectedSource = 2;
        sync_control_values(app.get());
        EXPECT_EQ(preset().selectedSource, 2);
    }
}

TEST_F(ConnectionTest, MonitoringStatesExcludeEachOther)
{
    struct Case
    {
        u8 opMode;
        u32 muted, magnify, dimmed;
        const char* queuedText;
    };
    // A state that has just appeared ends the others that are on: value 03 goes against mute, 05
    // against magnify and 0E against dim. With 0x21 and dim already known, mute is the new one, so
    // only 0E is sent. With 0x23 and nothing known, all three are new and each ends the other two,
    // giving six messages. States that were known before, or that have gone, send nothing.
    const Case cases[] = {
        {0x21, 0, 0, 0x20, "B0 03 0E"},
        {0x03, 1, 0, 0, "B0 03 03"},
        {0x42, 0, 2, 0, "B0 03 05"},
        {0x23, 0, 0, 0, "B0 03 05 | B0 03 0E | B0 03 03 | B0 03 0E | B0 03 03 | B0 03 05"},
        {0x21, 1, 0, 0x20, ""},
        {0x0C, 0, 0, 0, ""},
        {0x00, 1, 2, 0x20, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE((int)c.opMode);
        clear_queue(h);
        ring(1, 0);
        h->remote.source = 0;
        h->manager.speakers[0].opMode = c.opMode;
        app->muted = c.muted;
        app->magnify = c.magnify;
        app->dimmed = c.dimmed;
        sync_control_values(app.get());
        EXPECT_EQ(queued(), c.queuedText);
        // The fields take the bits as the model has them, even when a message to end one was just
        // queued; that one drops only when the model changes. The masked value is kept, so dimmed
        // is 0x20 or 0x40 rather than 1.
        EXPECT_EQ(app->muted, c.opMode & 0x01u);
        EXPECT_EQ(app->magnify, c.opMode & 0x02u);
        EXPECT_EQ(app->dimmed, c.opMode & 0x60u);
        EXPECT_EQ(app->simSmallBox, c.opMode & 0x04u);
        EXPECT_EQ(app->simPortedBox, c.opMode & 0x08u);
    }
    // An OpMode waiting: nothing changes.
    clear_queue(h);
    zr5_midi_add_to_queue(h, cc(0xB0, 0x03, 2), 0.0f, 1);
    // The same bits gave six messages above, so the unchanged queue shows that the waiting message
    // stops the sending as well as the copy.
    h->manager.speakers[0].opMode = 0x23;
    app->muted = app->magnify = app->dimmed = 0;
    sync_control_values(app.get());
    EXPECT_EQ(queued(), "B0 03 02");
    EXPECT_EQ(app->muted, 0u);
}

TEST_F(ConnectionTest, LevelPendingAgainstWaiting)
{
    ring(1, 0);
    h->remote.source = 1;
    preset().selectedSource = 1;
    struct Case
    {
        const char* name;
        const char* waiting; // controller 07 or 71 queued, or ""
        u8 pending, summary;
        u8 volume;
        const char* after;
    };
    // A pending value of 0xFF means none. The waiting message carries 0x50, the screen starts at
    // 0x40 and the model holds 0x30, so the volume expected tells which of them was used.
    const Case cases[] = {
        {"a level on its way is shown", "07", 0xFF, 0x30, 0x50, "B0 07 50"},
        {"the user's newer level waits", "07", 0x3C, 0x30, 0x40, "B0 07 50"},
        {"only the remote's level waits", "71", 0xFF, 0x30, 0x40, "B0 71 50"},
        {"the pending level goes out", "", 0x3C, 0x30, 0x3C, "B0 07 3C | B0 71 3C"},
        {"the confirmed level", "", 0xFF, 0x30, 0x30, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        clear_queue(h);
        app->volume = 0x40;
        app->volumeDb = zr5_db_from_volume(0x40);
        app->pendingVolume = c.pending;
        h->manager.speakers[0].volume = c.summary;
        // The second character tells the two apart: "07" queues controller 07 and "71" queues 71.
        if (*c.waiting) zr5_midi_add_to_queue(h, cc(0xB0, c.waiting[1] == '7' ? 0x07 : 0x71, 0x50), 0.0f, 1);
        sync_control_values(app.get());
        EXPECT_EQ(app->volume, c.volume);
        EXPECT_FLOAT_EQ(app->volumeDb, zr5_db_from_volume(c.volume));
        EXPECT_EQ(queued(), c.after);
        // A pending level is used up only when no level message is in the way; otherwise it has to
        // survive for a later step.
        if (!*c.waiting) EXPECT_EQ(app->pendingVolume, 0xFF);
        else EXPECT_EQ(app->pendingVolume, c.pending);
    }

    // The user's 126 waited behind a level; meanwhile the remote unit chose
    // Analog (its routing on the way): the pending level goes out at the
    // ceiling of this very step, never above it.
    clear_queue(h);
    ring(2, 0b10);
    preset().analogInputGain = 64; // Analog: 109
    // The gain is read back from the model into the preset, so it has to be set in both or the
    // ceiling of 109 would not hold.
    for (u32 k = 0; k <= 2; ++k) h->manager.speakers[k].anaSens = 64;
    h->remote.source = 0;
    h->manager.speakers[0].volume = 0x40;
    app->volume = 0x40;
    app->pendingVolume = 126;
    zr5_midi_add_to_queue(h, cc(0xB1, 0x0D, 0x40), 0.0f, 1);
    sync_control_values(app.get());
    EXPECT_EQ(h->maxVolume.load(), 109);
    // 126 is cut to 109, which is 6D. The waiting source message does not hold the level back;
    // only controllers 07 and 71 do. The ceiling must be worked out before the level is sent.
    EXPECT_EQ(queued(), "B1 0D 40 | B0 07 6D | B0 71 6D");
    EXPECT_EQ(app->volume, 109);
    EXPECT_EQ(app->pendingVolume, 0xFF);
}

TEST_F(ConnectionTest, MaxVolumeAndAConfirmedLevelAboveIt)
{
    struct Case
    {
        u8 gain, lfe, source;
        u32 count;
        u8 maxVolume;
    };
    // On analog a higher gain raises the ceiling, from 93 at 0 to 123 at 127. The low-frequency
    // routing to the centre lowers it to 115 with three loudspeakers, but four have no centre and
    // keep 127.
    const Case cases[] = {
        {0, 0, 0, 2, 93}, {64, 0, 0, 2, 109}, {127, 0, 0, 2, 123}, {64, 1, 1, 3, 115}, {64, 1, 1, 4, 127},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (int)c.gain << " " << (int)c.lfe << " " << c.count);
        clear_queue(h);
        ring(c.count, 0b1010);
        h->remote.source = c.source;
        preset().selectedSource = c.source;
        preset().lfeToCenter = c.lfe;
        h->manager.speakers[0].anaSens = c.gain;
        h->manager.speakers[0].volume = 0x20;
        sync_control_values(app.get());
        EXPECT_EQ(h->maxVolume.load(), c.maxVolume);
        EXPECT_EQ(preset().analogInputGain, c.gain);
    }
    // A confirmed level above the screens' ceiling is shown as it is: the
    // control sync sends nothing, the handler brings each loudspeaker down
    // the moment it reports so (against its own ceiling, below).
    clear_queue(h);
    ring(2, 0b10);
    h->remote.source = 0;
    h->manager.speakers[0].anaSens = 64;
    h->manager.speakers[0].volume = 120;
    sync_control_values(app.get());
    EXPECT_EQ(queued(), "");
    EXPECT_EQ(app->volume, 120);
}

TEST_F(ConnectionTest, WaitingControlKeepsTheUsersValueUntilTheEcho)
{
    ring(2, 0b10);
    h->remote.source = 0;
    PresetSectionRecord& front = preset().sections[SpeakerSection_Front];
    front.subGainLead = 0x50; // the user's
    h->manager.speakers[1].subGain = 0x40;
    // Controller 10 on B1 is the sub gain of loudspeaker 1, still unsent. Copying the model now
    // would throw the user's 0x50 back to the old 0x40.
    zr5_midi_add_to_queue(h, cc(0xB1, 0x10, 0x50), 0.0f, 1);
    sync_control_values(app.get());
    EXPECT_EQ(front.subGainLead, 0x50);
    // Confirmed: the queue moved on and the model holds it.
    clear_queue(h);
    h->manager.speakers[1].subGain = 0x50;
    // The right loudspeaker gets another value, to show that it goes to its own field and leaves
    // the lead alone.
    h->manager.speakers[2].subGain = 0x41;
    sync_control_values(app.get());
    EXPECT_EQ(front.subGainLead, 0x50);
    EXPECT_EQ(front.subGainRight, 0x41);
}

TEST_F(ConnectionTest, SectionsTakeTheLeadAndTheRightHighShelfFollows)
{
    ring(5, 0b01010); // 1 L 2 R, 3 centre, rear 4 R 5 L
    h->remote.source = 0;
    Zr5Speaker* s = h->manager.speakers;
    // Loudspeaker 5 is the left one of the rear and so the lead, although 4 comes first in the
    // ring. Its subState 0x09 is split into type 1 and polarity 8.
    s[5].balance = 0x41, s[5].highShelf = 0x45, s[5].lowShelf = 0x46, s[5].subState = 0x09, s[5].subGain = 0x47;
    s[5].subDelay = 0x48, s[5].highPass = 0x22, s[5].highPassWithSub = 0x49, s[5].subHighPass = 0x0A;
    s[5].opMode = Zr5OpModeBit_Mute;
    s[4].balance = 0x3F, s[4].lowShelf = 0x3E, s[4].subGain = 0x3D, s[4].subDelay = 0x3C, s[4].highShelf = 0x40;
    s[3].balance = 0x42, s[3].subState = 0x02;
    // Both rear loudspeakers start soloed, but only 5 is muted in the model. The mute has to end
    // its solo and leave that of 4 untouched.
    app->speakerSolo[5].soloed = 1;
    app->speakerSolo[4].soloed = 1;
    sync_control_values(app.get());
    const PresetSectionRecord& rear = preset().sections[SpeakerSection_Rear];
    EXPECT_EQ(rear.balanceLead, 0x41);
    EXPECT_EQ(rear.highShelf, 0x45);
    EXPECT_EQ(rear.lowShelfLead, 0x46);
    EXPECT_EQ(rear.subType, 1);
    EXPECT_EQ(rear.subPolarity, 8);
    EXPECT_EQ(rear.subGainLead, 0x47);
    EXPECT_EQ(rear.subDelayLead, 0x48);
    EXPECT_EQ(rear.lowCut, 0x22);
    EXPECT_EQ(rear.subCrossover, 0x49);
    EXPECT_EQ(rear.subLowCut, 0x0A);
    EXPECT_EQ(rear.balanceRight, 0x3F);
    EXPECT_EQ(rear.lowShelfRight, 0x3E);
    EXPECT_EQ(rear.subGainRight, 0x3D);
    EXPECT_EQ(rear.subDelayRight, 0x3C);
    EXPECT_EQ(app->speakerSolo[5].muted, 1u);
    EXPECT_EQ(app->speakerSolo[5].soloed, 0u);
    EXPECT_EQ(app->speakerSolo[4].soloed, 1u);
    EXPECT_EQ(preset().sections[SpeakerSection_Center].balanceLead, 0x42);
    EXPECT_EQ(preset().sections[SpeakerSection_Center].subType, 2);
    // The right loudspeaker's high shelf differs from the section's.
    EXPECT_EQ(queued(), "B4 09 45");
    // The model still holds 0x40 for loudspeaker 4, so the same message is made again.
    sync_control_values(app.get());
    EXPECT_EQ(queued(), "B4 09 45"); // the unsent repeat merges
}

} // namespace

// A level held back belongs to the exchange it was given in: a clear of the
// handler since then (even one the frame never saw as a count of 0), a port
// change or the count going to 0 drops it, and none of it is sent.
TEST_F(ConnectionTest, HeldBackLevelIsDroppedWithItsExchange)
{
    enum Change { Cleared, PortChanged, CountGone };
    MidiPort first = {}, second = {};
    MidiPortList ports = {};
    ports.outputCount = 2;
    ports.outputs[0] = &first;
    ports.outputs[1] = &second;
    ports.openInput = MIDI_MAX_PORTS;
    for (Change change : {Cleared, PortChanged, CountGone})
    {
        SCOPED_TRACE(testing::Message() << "change " << (int)change);
        clear_queue(h);
        ring(2, 0b10);
        h->remote.source = 1;
        preset().selectedSource = 1;
        ports.openOutput = 0;
        app->midiPorts = &ports;
        // Port 0 is taken up first, so that the later switch to port 1 is a real change.
        midi_parse_ports(app.get());
        app->syncState = SyncState_Synced;
        app->pendingVolume = REMOTE_NO_PENDING_VOLUME;
        h->manager.speakers[0].volume = 0x30;
        remote_set_volume(app.get(), 0x40);
        // The first level is still in the queue, so the second is held back as pending. The cases
        // below rest on this, hence the ASSERT.
        remote_set_volume(app.get(), 0x50);
        ASSERT_EQ(app->pendingVolume, 0x50);
        switch (change)
        {
        case Cleared:
            // Cleared and counted again between two frames.
            zr5_midi_handler_clear(h);
            // The count is 2 before and after, so comparing counts between frames could not reveal
            // the clear.
            set_count(h, 2);
            break;
        case PortChanged:
            // With the queue empty nothing holds the pending level back any more: if the port
            // change did not drop it, the next control sync would send it.
            clear_queue(h);
            ports.openOutput = 1;
            midi_parse_ports(app.get());
            break;
        case CountGone:
            clear_queue(h);
            set_count(h, 0);
            app->speakerCount = 0;
            // The drop happens in this call, which sees the count go from 2 to 0. The count and
            // the state are then put back by hand, without a new request.
            midi_update_connection(app.get(), 2, 0.05f);
            set_count(h, 2);
            app->speakerCount = 2;
            app->syncState = SyncState_Synced;
            break;
        }
        EXPECT_EQ(app->syncState, (u32)SyncState_Synced);
        sync_control_values(app.get());
        EXPECT_EQ(app->pendingVolume, REMOTE_NO_PENDING_VOLUME);
        EXPECT_EQ(queued().find("B0 07 50"), std::string::npos) << queued();
        // The screen returns to the model's confirmed level, not to either of the user's two.
        EXPECT_EQ(app->volume, 0x30);
    }
    // The list is local to this test while app belongs to the fixture, so the pointer must not
    // outlast it.
    app->midiPorts = nullptr;
    // A level held back within one exchange still goes out.
    clear_queue(h);
    remote_set_volume(app.get(), 0x40);
    remote_set_volume(app.get(), 0x50);
    // Emptying the queue alone stands for the first level having been sent. It does not end the
    // exchange, so the held level follows on both controllers.
    clear_queue(h);
    sync_control_values(app.get());
    EXPECT_EQ(queued(), "B0 07 50 | B0 71 50");
}
