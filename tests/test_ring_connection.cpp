// The connection sequence, the control sync and preset application end to
// end: the protocol handler over the simulated ring of loudspeakers, stepped
// on a fake clock (one 50 ms frame: the handler's step, the ring, the
// frame's connection logic), and once with the handler's own thread and the
// ring in real time behind the platform's ports.
#include <pthread.h>

#include <functional>
#include <thread>

#include "app_speakers_support.h"
#include "linux_orvik_threads.h"
#include "midi.h"
#include "remote.h"
#include "firmware_util.h"
#include "screen_dialogs.h"
#include "ring_sim/ring_sim.h"
#include "test_midi_support.h"
#include "zr5_handler_ring.h"

// Every message queued from outside the queue's own file goes through here
// (the linker wraps zr5_midi_add_to_queue by its C++ symbol); with a stepper
// set, the handler runs a few steps right after each one, as its thread may
// between two of the frame's.
static std::function<void()> gStepAfterEachAdd;
static bool gStepping = false;
extern "C" u32 __real__Z21zr5_midi_add_to_queueP14Zr5MidiHandlerjfi(Zr5MidiHandler*, OA_MidiMessage, f32, int);
extern "C" u32 __wrap__Z21zr5_midi_add_to_queueP14Zr5MidiHandlerjfi(Zr5MidiHandler* handler, OA_MidiMessage message,
                                                                    f32 wait, int coalesce)
{
    u32 accepted = __real__Z21zr5_midi_add_to_queueP14Zr5MidiHandlerjfi(handler, message, wait, coalesce);
    if (gStepAfterEachAdd && !gStepping)
    {
        gStepping = true; // the handler's own adds are not stepped again
        gStepAfterEachAdd();
        gStepping = false;
    }
    return accepted;
}

// Run once right after the next queue check from outside the queue's own
// file, as the handler thread may between the check and what follows it.
static std::function<void()> gAfterNextQueueCheck;
extern "C" bool __real__Z29zr5_midi_queue_has_controllerP14Zr5MidiHandlerjj(Zr5MidiHandler*, u32, u32);
extern "C" bool __wrap__Z29zr5_midi_queue_has_controllerP14Zr5MidiHandlerjj(Zr5MidiHandler* handler, u32 controller,
                                                                           u32 orController)
{
    bool found = __real__Z29zr5_midi_queue_has_controllerP14Zr5MidiHandlerjj(handler, controller, orController);
    if (gAfterNextQueueCheck)
    {
        std::function<void()> once = std::move(gAfterNextQueueCheck);
        gAfterNextQueueCheck = nullptr;
        once();
    }
    return found;
}

namespace {

bool has(const std::string& text, const char* piece) { return text.find(piece) != std::string::npos; }

struct RingConnectionTest : AppSpeakersTest
{
    TestMidiRing input;
    RingSim sim;
    MidiPort port = {};
    // The interface thread's frame: every 50 ms while focused, every 200 ms
    // (5 frames a second) while the window is not; the handler steps every
    // 50 ms either way.
    u32 frameMs = 50;

    void SetUp() override
    {
        AppSpeakersTest::SetUp();
        gTestSend = TestSend();
        gPlatform.midiSend = test_midi_send;
        zr5_midi_handler_setup(h, &input.ring);
        h->outputPort = &port;
        app->summarySpeaker = &h->manager.speakers[0];
    }

    // A new connection for the next row: the handler and the exchange as
    // at the start, nothing pending or requested.
    void reconnect()
    {
        zr5_midi_handler_setup(h, &input.ring);
        h->outputPort = &port;
        app->speakerCount = 0;
        app->routedCount = 0;
        app->syncState = SyncState_Idle;
        app->pendingVolume = REMOTE_NO_PENDING_VOLUME;
        app->requestedSource = ZR5_PRESET_NO_SOURCE;
    }

    void TearDown() override
    {
        gPlatform.midiSend = nullptr;
        gTestSend = TestSend();
        AppSpeakersTest::TearDown();
    }

    void use_ring(u32 speakers, int remoteAfter = -1)
    {
        ring_sim_reset(&sim, speakers, remoteAfter);
        input.start_at(input.ring.writeIndex);
        ring_sim_set_input_ring(&sim, &input.ring);
        gTestSend.sim = &sim;
    }

    void frame()
    {
        for (u32 t = 0; t < frameMs; t += 50)
        {
            zr5_midi_handle(h, 0.05f);
            ring_sim_advance(&sim, 50);
        }
        u32 previous = app->speakerCount;
        app->speakerCount = h->manager.speakerCount.load();
        midi_update_connection(app.get(), previous, (f32)frameMs / 1000.0f);
    }

    void run_ms(u32 ms)
    {
        for (u32 t = 0; t < ms; t += frameMs) frame();
    }

    // Frames until synced and the queue is empty (at most `ms`).
    bool run_until_settled(u32 ms)
    {
        for (u32 t = 0; t < ms; t += frameMs)
        {
            frame();
            if (app->syncState == SyncState_Synced && zr5_midi_queue_is_empty(h)) return true;
        }
        return false;
    }

    u32 sent_count(u8 status, u8 controller, int value = -1)
    {
        u32 n = 0;
        for (const RingSimTraffic& t : ring_sim_copy_traffic(&sim))
        {
            if (!t.fromHost || t.bytes.size() != 3) continue;
            if (t.bytes[0] == status && t.bytes[1] == controller && (value < 0 || t.bytes[2] == value)) ++n;
        }
        return n;
    }

    // The handler alone, the frame not run: half a second, then until the
    // queue is empty.
    void drain()
    {
        for (int i = 0; i < 200 && (i < 10 || !zr5_midi_queue_is_empty(h)); ++i)
        {
            zr5_midi_handle(h, 0.05f);
            ring_sim_advance(&sim, 50);
        }
        zr5_midi_handle(h, 0.05f);
        ring_sim_advance(&sim, 50);
    }

    // Lead and right loudspeaker of the pair starting at b, by the ring's
    // switches.
    std::pair<u32, u32> pair_at(u32 b)
    {
        bool firstRight = ring_sim_speaker(&sim, b)->rightSide, secondRight = ring_sim_speaker(&sim, b + 1)->rightSide;
        if (!firstRight) return {b, secondRight ? b + 1 : 0};
        return {secondRight ? 0 : b + 1, b};
    }
};

// [SECTION] Reaching Synced

TEST_F(RingConnectionTest, EveryCountWithAndWithoutTheRemoteUnit)
{
    const u32 counts[] = {0, 1, 2, 3, 5, 12, 13};
    for (u32 n : counts)
    {
        for (int remote : {-1, 1})
        {
            SCOPED_TRACE(testing::Message() << n << " loudspeakers, remote " << remote);
            zr5_midi_handler_setup(h, &input.ring);
            h->outputPort = &port;
            app->speakerCount = 0;
            app->routedCount = 0; // as at the program's start
            app->syncState = SyncState_Idle;
            use_ring(n, remote);
            bool settled = run_until_settled(8000);
            if (n == 0 || n == 13)
            {
                EXPECT_FALSE(settled);
                EXPECT_EQ(app->syncState, (u32)SyncState_Idle);
                EXPECT_EQ(app->speakerCount, 0u);
                continue;
            }
            ASSERT_TRUE(settled);
            EXPECT_EQ(app->speakerCount, n);
            // Every loudspeaker asked once, the markers, the closing marker.
            for (u32 k = 1; k <= n; ++k)
            {
                EXPECT_EQ(sent_count((u8)(0xB0 + k), 0x20), 14u) << k;
                EXPECT_EQ(sent_count((u8)(0xB0 + k), 0x5F, 0), 1u) << k;
                EXPECT_EQ(sent_count(0xB0, 0x77, (int)k), 1u) << k;
            }
            EXPECT_EQ(sent_count(0xB0, 0x77, 0), 1u);
            // The working preset holds what the loudspeakers hold.
            RingSimSpeaker lead = ring_sim_copy_speaker(&sim, 1);
            EXPECT_EQ(preset().analogInputGain, lead.anaSens);
            EXPECT_EQ(preset().selectedSource, 0); // Analog, as the loudspeakers play
            EXPECT_EQ(app->volume, lead.volume);
            EXPECT_EQ(ring_sim_copy_speaker(&sim, n).special & Zr5Special_Sync, Zr5Special_Sync);
            SpeakerSection first = n == 1 ? SpeakerSection_Center : SpeakerSection_Front;
            EXPECT_EQ(preset().sections[first].highShelf, lead.highShelf);
            EXPECT_EQ(preset().sections[first].subDelayLead, lead.subDelay);
            EXPECT_EQ(app->channelSetupInvalid, 0u);
            for (u32 k = 0; k <= n; ++k) EXPECT_TRUE(app->speakerSnapshot[k] == h->manager.speakers[k]) << k;
            // The next announces find the unit, or find none.
            run_ms(1000);
            EXPECT_EQ(h->remote.present.load(), remote >= 0 ? 1 : 0);
            EXPECT_EQ(app->syncState, (u32)SyncState_Synced);
        }
    }
}

TEST_F(RingConnectionTest, MixedFirmwareAndSubTypes)
{
    use_ring(3);
    ring_sim_set_firmware(&sim, 1, 0x17, 9);
    ring_sim_set_firmware(&sim, 2, 0x16, 4);
    ring_sim_set_firmware(&sim, 3, 0x17, 2);
    ring_sim_speaker(&sim, 1)->subState = Zr5SubStateWire_Orvik;
    ring_sim_speaker(&sim, 2)->subState = Zr5SubStateWire_Orvik;
    ring_sim_speaker(&sim, 3)->subState = Zr5SubStateWire_ThirdParty;
    ASSERT_TRUE(run_until_settled(8000));
    EXPECT_EQ(h->manager.speakers[0].firmware, 0x16);
    EXPECT_EQ(h->manager.speakers[0].build, 4);
    EXPECT_EQ(preset().sections[SpeakerSection_Front].subType, Zr5SubType_Orvik);
    EXPECT_EQ(preset().sections[SpeakerSection_Center].subType, Zr5SubType_ThirdParty);
    // Subs of two kinds on firmware before 1.8: low latency everywhere.
    for (u32 k = 1; k <= 3; ++k)
        EXPECT_EQ(ring_sim_copy_speaker(&sim, k).special & 0x05, 0x05) << k;
    EXPECT_EQ(preset().specialOptions & 0x05, 0x05);
}

TEST_F(RingConnectionTest, LostEchoesDuringTheSyncAreSentAgain)
{
    use_ring(3);
    run_ms(1700); // announced and counted
    ring_sim_drop_message(&sim, 2, 10);
    ring_sim_drop_message(&sim, ring_sim_host_hop(&sim), 25);
    ring_sim_delay_message(&sim, 1, 40, 300);
    ASSERT_TRUE(run_until_settled(8000));
    EXPECT_EQ(app->speakerCount, 3u);
    EXPECT_EQ(ring_sim_copy_link(&sim, 2).droppedMessages, 1u);
    EXPECT_EQ(ring_sim_copy_link(&sim, ring_sim_host_hop(&sim)).droppedMessages, 1u);
}

TEST_F(RingConnectionTest, LoudspeakerRemovedAndAddedMidSync)
{
    use_ring(5);
    run_ms(1900); // the requests are on their way
    ASSERT_EQ(app->syncState, (u32)SyncState_Requested);
    ring_sim_remove_speaker(&sim, 3);
    ASSERT_TRUE(run_until_settled(10000));
    EXPECT_EQ(app->speakerCount, 4u);

    ring_sim_add_speaker(&sim, 5);
    run_ms(1500); // the next count finds it
    ASSERT_TRUE(run_until_settled(10000));
    EXPECT_EQ(app->speakerCount, 5u);
    EXPECT_EQ(h->syncInProgress.load(), 0u);
}

TEST_F(RingConnectionTest, HandlerSteppedRightAfterTheRequestsAreQueued)
{
    use_ring(2);
    // Counted, but the frame has not seen the count yet.
    for (int i = 0; i < 40 && h->manager.speakerCount.load() == 0; ++i)
    {
        zr5_midi_handle(h, 0.05f);
        ring_sim_advance(&sim, 50);
    }
    ASSERT_EQ(h->manager.speakerCount.load(), 2u);
    app->speakerCount = 2;
    app->syncState = SyncState_Requested;
    // The handler runs between the requests: each is sent and answered
    // before the next goes in, and the exchange ends with the last one,
    // before the frame is done queueing.
    u32 steps = 0;
    gStepAfterEachAdd = [&] {
        for (int i = 0; i < 4; ++i, ++steps)
        {
            zr5_midi_handle(h, 0.05f);
            ring_sim_advance(&sim, 50);
        }
    };
    u32 accepted = midi_request_sync(app.get());
    gStepAfterEachAdd = nullptr;
    ASSERT_EQ(accepted, 1u);
    EXPECT_GT(steps, 0u);
    // The handler finishes whatever is left before the frame runs again.
    for (int i = 0; i < 100 && h->syncInProgress.load(); ++i)
    {
        zr5_midi_handle(h, 0.05f);
        ring_sim_advance(&sim, 50);
    }
    EXPECT_EQ(h->syncInProgress.load(), 0u);
    midi_update_connection(app.get(), 2, 0.05f);
    EXPECT_EQ(app->syncState, (u32)SyncState_Synced);
}

// [SECTION] While synced

TEST_F(RingConnectionTest, ControlMovedWhileItsMessageWaitsKeepsTheUsersValue)
{
    use_ring(3);
    ASSERT_TRUE(run_until_settled(8000));
    u8 before = ring_sim_copy_speaker(&sim, 2).anaSens;
    preset().analogInputGain = 0x30;
    zr5_midi_add_to_queue(h, cc(0xB0, Zr5Controller_AnaSens, 0x30), 0.0f, 1);
    ring_sim_set_hop_delay(&sim, 30000); // the echo takes a while
    for (int i = 0; i < 4; ++i)
    {
        frame();
        EXPECT_EQ(preset().analogInputGain, 0x30) << i;
    }
    EXPECT_NE(before, 0x30);
    ring_sim_set_hop_delay(&sim, 1000);
    ASSERT_TRUE(run_until_settled(8000));
    EXPECT_EQ(preset().analogInputGain, 0x30);
    for (u32 k = 1; k <= 3; ++k) EXPECT_EQ(ring_sim_copy_speaker(&sim, k).anaSens, 0x30) << k;
}

TEST_F(RingConnectionTest, AnalogChosenOnTheRemoteUnitAtAHighLevelComesDown)
{
    // Also with the user's newer level held back behind one still queued.
    for (bool pending : {false, true})
    {
        SCOPED_TRACE(pending ? "a level pending" : "no level pending");
        zr5_midi_handler_setup(h, &input.ring);
        h->outputPort = &port;
        app->speakerCount = 0;
        app->routedCount = 0;
        app->syncState = SyncState_Idle;
        app->pendingVolume = REMOTE_NO_PENDING_VOLUME;
        use_ring(2, 2);
        for (u32 k = 1; k <= 2; ++k) ring_sim_speaker(&sim, k)->source = Zr5SourceKind_Digital1 + (k == 2 ? 0x10 : 0);
        ASSERT_TRUE(run_until_settled(8000));
        EXPECT_EQ(preset().selectedSource, 1);
        remote_set_volume(app.get(), 120);
        ASSERT_TRUE(run_until_settled(4000));
        EXPECT_EQ(ring_sim_copy_speaker(&sim, 1).volume, 120);

        u8 ceiling = remote_volume_ceiling(&preset(), 0, 2);
        ASSERT_LT(ceiling, 120);
        ring_sim_clear_traffic(&sim);
        if (pending)
        {
            remote_set_volume(app.get(), 110);
            remote_set_volume(app.get(), 126);
            ASSERT_EQ(app->pendingVolume, 126);
        }
        ring_sim_remote_action(&sim, Zr5Controller_HWSource, 0);
        run_ms(500);
        ASSERT_TRUE(run_until_settled(4000));
        // On the wire: the level comes down before the first loudspeaker
        // takes the analog input, and no level above the ceiling follows.
        int lowered = -1, routed = -1, index = 0;
        for (const RingSimTraffic& t : ring_sim_copy_traffic(&sim))
        {
            ++index;
            if (!t.fromHost || t.bytes.size() != 3) continue;
            if (t.bytes[1] == Zr5Controller_Volume && t.bytes[2] <= ceiling && lowered < 0) lowered = index;
            if (t.bytes[1] == Zr5Controller_Source && (t.bytes[2] & 0x70) == 0x40 && routed < 0) routed = index;
            if (routed >= 0 && t.bytes[1] == Zr5Controller_Volume) { EXPECT_LE(t.bytes[2], ceiling) << index; }
        }
        ASSERT_GE(lowered, 0);
        ASSERT_GE(routed, 0);
        EXPECT_LT(lowered, routed);
        EXPECT_EQ(preset().selectedSource, 0);
        EXPECT_EQ(h->maxVolume.load(), ceiling);
        for (u32 k = 1; k <= 2; ++k)
        {
            RingSimSpeaker sp = ring_sim_copy_speaker(&sim, k);
            EXPECT_EQ(sp.volume, ceiling) << k;
            EXPECT_EQ(sp.source & 0x70, 0x40) << k;
            EXPECT_EQ(sp.aboveCeiling, 0u) << k;
        }
        EXPECT_EQ(app->volume, ceiling);
        EXPECT_EQ(app->pendingVolume, REMOTE_NO_PENDING_VOLUME);
    }
}

// [SECTION] The level's ceiling on the ring

// Volumes the program sent since the traffic was cleared, in order.
static std::vector<u8> sent_volumes(RingSim* sim)
{
    std::vector<u8> out;
    for (const RingSimTraffic& t : ring_sim_copy_traffic(sim))
        if (t.fromHost && t.bytes.size() == 3 && t.bytes[1] == Zr5Controller_Volume) out.push_back(t.bytes[2]);
    return out;
}

TEST_F(RingConnectionTest, AnalogThenTheKnobOnTheRemoteUnitAtOnceWhileUnfocused)
{
    frameMs = 200; // the window unfocused: the frame's ceiling is up to 200 ms old
    use_ring(3, 3);
    for (u32 k = 1; k <= 3; ++k)
        ring_sim_speaker(&sim, k)->source = Zr5SourceKind_Digital1 + (k == 2 ? 0x10 : 0);
    ASSERT_TRUE(run_until_settled(8000));
    ASSERT_EQ(preset().selectedSource, 1);
    remote_set_volume(app.get(), 100);
    ASSERT_TRUE(run_until_settled(4000));
    ASSERT_EQ(ring_sim_copy_speaker(&sim, 1).volume, 100);
    ASSERT_EQ(h->maxVolume.load(), 127);

    u8 ceiling = ring_sim_analog_ceiling(ring_sim_copy_speaker(&sim, 1).anaSens);
    ASSERT_EQ(ceiling, 103);
    ring_sim_clear_traffic(&sim);
    // Analog on the unit, and its knob turned up right after.
    ring_sim_remote_action(&sim, Zr5Controller_HWSource, 0);
    ring_sim_remote_action(&sim, Zr5Controller_HWVolume, 124);
    run_ms(1000);
    ASSERT_TRUE(run_until_settled(4000));
    bool routed = false;
    for (const RingSimTraffic& t : ring_sim_copy_traffic(&sim))
    {
        if (!t.fromHost || t.bytes.size() != 3) continue;
        if (t.bytes[1] == Zr5Controller_Source && (t.bytes[2] & 0x70) == Zr5SourceKind_Analog) routed = true;
        if (routed && t.bytes[1] == Zr5Controller_Volume) { EXPECT_LE(t.bytes[2], ceiling); }
    }
    EXPECT_TRUE(routed);
    for (u32 k = 1; k <= 3; ++k)
    {
        RingSimSpeaker sp = ring_sim_copy_speaker(&sim, k);
        EXPECT_EQ(sp.source & 0x70, Zr5SourceKind_Analog) << k;
        EXPECT_EQ(sp.volume, ceiling) << k;
        EXPECT_EQ(sp.aboveCeiling, 0u) << k;
    }
    EXPECT_EQ(app->volume, ceiling);
    EXPECT_EQ(ring_sim_remote(&sim)->volume, ceiling) << "the unit is set back to the ceiling";
}

TEST_F(RingConnectionTest, LoudspeakerJoiningAboveTheCeilingComesDownAndRaisesNone)
{
    // Factory loudspeakers: Analog at 96, input gain 40 (ceiling 103).
    for (bool first : {false, true})
    {
        SCOPED_TRACE(first ? "joins first on the ring" : "joins last");
        zr5_midi_handler_setup(h, &input.ring);
        h->outputPort = &port;
        app->speakerCount = 0;
        app->syncState = SyncState_Idle;
        use_ring(3);
        ASSERT_TRUE(run_until_settled(8000));
        ASSERT_EQ(app->volume, 96);
        u8 ceiling = ring_sim_analog_ceiling(ring_sim_copy_speaker(&sim, 1).anaSens);
        ASSERT_EQ(ceiling, 103);

        ring_sim_clear_traffic(&sim);
        RingSimSpeaker* joining = ring_sim_add_speaker(&sim, first ? 1 : 4);
        ASSERT_NE(joining, nullptr);
        joining->volume = 127;
        run_ms(1500); // the next count finds it
        ASSERT_TRUE(run_until_settled(10000));
        ASSERT_EQ(app->speakerCount, 4u);
        for (u32 k = 1; k <= 4; ++k)
        {
            RingSimSpeaker sp = ring_sim_copy_speaker(&sim, k);
            EXPECT_EQ(sp.volume, 96) << k;
            EXPECT_EQ(sp.aboveCeiling, 0u) << k;
        }
        // No loudspeaker is raised: the ring gets 96, the one that joined
        // may first be brought down alone to its own ceiling.
        u32 joined = first ? 1 : 4, toAll = 0;
        for (const RingSimTraffic& t : ring_sim_copy_traffic(&sim))
        {
            if (!t.fromHost || t.bytes.size() != 3 || t.bytes[1] != Zr5Controller_Volume) continue;
            if (t.bytes[0] == Zr5Status_All)
            {
                ++toAll;
                EXPECT_EQ(t.bytes[2], 96);
            }
            else
            {
                EXPECT_EQ(t.bytes[0], zr5_status_for_channel(joined));
                EXPECT_EQ(t.bytes[2], ceiling);
            }
        }
        EXPECT_GT(toAll, 0u);
        EXPECT_EQ(app->volume, 96);
        EXPECT_FLOAT_EQ(app->volumeDb, zr5_db_from_volume(96));
        // And it stays so.
        run_ms(2000);
        for (u32 k = 1; k <= 4; ++k) EXPECT_EQ(ring_sim_copy_speaker(&sim, k).volume, 96) << k;
        EXPECT_EQ(app->volume, 96);
    }
    // Loudspeakers that all play above the ceiling come down to it.
    zr5_midi_handler_setup(h, &input.ring);
    h->outputPort = &port;
    app->speakerCount = 0;
    app->syncState = SyncState_Idle;
    use_ring(3);
    for (u32 k = 1; k <= 3; ++k) ring_sim_speaker(&sim, k)->volume = 120;
    ASSERT_TRUE(run_until_settled(8000));
    for (u32 k = 1; k <= 3; ++k) EXPECT_EQ(ring_sim_copy_speaker(&sim, k).volume, 103) << k;
    EXPECT_EQ(app->volume, 103);
}

TEST_F(RingConnectionTest, HeldBackLevelGoesWithItsConnection)
{
    enum Change { Unplugged, PluggedIntoAnother, OtherPortChosen, HandlerCleared };
    const Change changes[] = {Unplugged, PluggedIntoAnother, OtherPortChosen, HandlerCleared};
    MidiPort other = {};
    for (Change change : changes)
    {
        SCOPED_TRACE(testing::Message() << "change " << (int)change);
        MidiPortList ports = {};
        ports.outputCount = 2;
        ports.outputs[0] = &port;
        ports.outputs[1] = &other;
        ports.openInput = MIDI_MAX_PORTS;
        ports.openOutput = 0;
        app->midiPorts = &ports;
        zr5_midi_handler_setup(h, &input.ring);
        midi_parse_ports(app.get());
        ASSERT_EQ(h->outputPort.load(), &port);
        app->speakerCount = 0;
        app->routedCount = 0;
        app->syncState = SyncState_Idle;
        app->pendingVolume = REMOTE_NO_PENDING_VOLUME;
        use_ring(2);
        ASSERT_TRUE(run_until_settled(8000));

        // 80, then 120 held back behind it (kept as the ceiling, 103).
        remote_set_volume(app.get(), 80);
        remote_set_volume(app.get(), 120);
        ASSERT_EQ(app->pendingVolume, 103);
        switch (change)
        {
        case Unplugged:
        case PluggedIntoAnother:
            ports.openOutput = MIDI_MAX_PORTS;
            midi_parse_ports(app.get());
            run_ms(1000);
            EXPECT_EQ(app->syncState, (u32)SyncState_Idle);
            // Meanwhile the ring is turned down.
            for (u32 k = 1; k <= 2; ++k) ring_sim_speaker(&sim, k)->volume = 40;
            ring_sim_clear_traffic(&sim);
            ports.openOutput = change == Unplugged ? 0 : 1;
            midi_parse_ports(app.get());
            break;
        case OtherPortChosen:
            ring_sim_clear_traffic(&sim);
            ports.openOutput = 1;
            midi_parse_ports(app.get());
            break;
        case HandlerCleared:
            // As after too many resends, on the handler's own step.
            zr5_midi_handler_clear(h);
            for (u32 k = 1; k <= 2; ++k) ring_sim_speaker(&sim, k)->volume = 40;
            ring_sim_clear_traffic(&sim);
            break;
        }
        run_ms(2000);
        ASSERT_TRUE(run_until_settled(10000));
        run_ms(1000);
        EXPECT_EQ(app->pendingVolume, REMOTE_NO_PENDING_VOLUME);
        // Only what the user gave in this connection reaches the ring: the
        // 80 still queued when the port was switched, nothing otherwise.
        u8 expected = change == OtherPortChosen ? 80 : 40;
        for (u8 v : sent_volumes(&sim)) { EXPECT_EQ(v, 80) << "sent after the change"; }
        for (u32 k = 1; k <= 2; ++k) EXPECT_EQ(ring_sim_copy_speaker(&sim, k).volume, expected) << k;
        EXPECT_EQ(app->volume, expected);
        app->midiPorts = nullptr;
    }
}

// The guard at the queue: whatever asks for a level, no Volume is queued or
// written above the ceiling the ring's own state sets. Here the frame's view
// is stale: the loudspeakers play Analog at the highest input gain (AnaSens
// 0, ceiling 93) while the preset and maxVolume still allow more, so only
// the handler's own ceiling stands between each path and the loudspeakers.
TEST_F(RingConnectionTest, NoPathQueuesOrWritesALevelAboveTheCeiling)
{
    struct Path
    {
        const char* name;
        std::function<void(RingConnectionTest*)> run;
    };
    const Path paths[] = {
        {"the screens' level (slider, steps, reference)", [](RingConnectionTest* t) { remote_set_volume(t->app.get(), 120); }},
        {"a level held back, sent by the control sync",
         [](RingConnectionTest* t) {
             remote_set_volume(t->app.get(), 70);
             remote_set_volume(t->app.get(), 120);
             t->drain();
             // A lower gain on its way keeps the frame's view of the gain
             // (127) while the confirmed one still limits the level.
             zr5_midi_add_to_queue(t->h, oa_midi_message(Zr5Status_All, Zr5Controller_AnaSens, 127), 0.0f, 1);
             sync_control_values(t->app.get());
         }},
        {"a source chosen on the screens", [](RingConnectionTest* t) { remote_set_audio_source(t->app.get(), 0); }},
        {"the settings' lowering before a change",
         [](RingConnectionTest* t) {
             t->app->volume = 127;
             remote_lower_to_ceiling(t->app.get(), 125);
         }},
        {"a preset or the settings file applied",
         [](RingConnectionTest* t) {
             PresetDataV3 given = t->preset();
             remote_apply_preset(t->app.get(), &given, OA_String{});
         }},
        {"the factory reset", [](RingConnectionTest* t) { app_factory_reset(t->app.get()); }},
        {"the remote unit's knob", [](RingConnectionTest* t) { ring_sim_remote_action(&t->sim, Zr5Controller_HWVolume, 120); }},
        {"the sync's one level",
         [](RingConnectionTest* t) {
             for (u32 k = 0; k <= 2; ++k) t->h->manager.speakers[k].volume = 120;
             t->h->manager.speakers[2].volume = 119;
             midi_finish_sync(t->app.get());
         }},
        {"a Volume queued straight to one loudspeaker and to all",
         [](RingConnectionTest* t) {
             zr5_midi_add_to_queue(t->h, oa_midi_message(0xB2, Zr5Controller_Volume, 127), 0.0f, 1);
             zr5_midi_add_to_queue(t->h, oa_midi_message(Zr5Status_All, Zr5Controller_Volume, 126), 0.0f, 0);
         }},
    };
    for (const Path& path : paths)
    {
        SCOPED_TRACE(path.name);
        reconnect();
        use_ring(2, 2);
        ASSERT_TRUE(run_until_settled(8000));
        remote_set_volume(app.get(), 60);
        zr5_midi_add_to_queue(h, oa_midi_message(Zr5Status_All, Zr5Controller_AnaSens, 0), 0.0f, 1);
        ASSERT_TRUE(run_until_settled(4000));
        const u8 ceiling = 93;
        ASSERT_EQ(ring_sim_ceiling(ring_sim_speaker(&sim, 1)), ceiling);
        ASSERT_EQ(zr5_midi_volume_ceiling(h), ceiling);
        // The frame's view, stale.
        preset().selectedSource = 0;
        preset().analogInputGain = 127;
        h->maxVolume = 127;
        app->volume = 120;
        for (u32 k = 1; k <= 2; ++k) ring_sim_speaker(&sim, k)->aboveCeiling = 0;
        ring_sim_clear_traffic(&sim);

        path.run(this);
        u32 volumes = 0;
        for (u32 at = h->readIndex; at != h->writeIndex; at = (at + 1) & ZR5_QUEUE_MASK)
        {
            OA_MidiMessage m = h->queue[at].message;
            if (oa_midi_controller(m) != Zr5Controller_Volume) continue;
            ++volumes;
            EXPECT_LE(oa_midi_value(m), ceiling) << "queued: " << message_text(m);
        }
        drain();
        // A path that lowers the gain (a preset's) raises the ceiling: once
        // every loudspeaker has confirmed it, the level taken down ahead of
        // it may come back up to the new one.
        u8 after = 127;
        for (u32 k = 1; k <= 2; ++k)
        {
            RingSimSpeaker sp = ring_sim_copy_speaker(&sim, k);
            after = std::min(after, ring_sim_ceiling(&sp));
        }
        for (u8 v : sent_volumes(&sim))
        {
            ++volumes;
            EXPECT_LE(v, std::max(ceiling, after)) << "written";
        }
        EXPECT_GT(volumes, 0u) << "the path asks for a level";
        for (u32 k = 1; k <= 2; ++k)
        {
            RingSimSpeaker sp = ring_sim_copy_speaker(&sim, k);
            EXPECT_LE(sp.volume, ring_sim_ceiling(&sp)) << k;
            EXPECT_EQ(sp.aboveCeiling, 0u) << k;
        }
    }
}

// [SECTION] What each loudspeaker plays

// Every loudspeaker within the ceiling of what it plays now, and none ever
// left above it by a setting.
static void expect_all_within_their_ceilings(RingSim* sim, u32 count)
{
    for (u32 k = 1; k <= count; ++k)
    {
        RingSimSpeaker sp = ring_sim_copy_speaker(sim, k);
        EXPECT_LE(sp.volume, ring_sim_ceiling(&sp)) << "loudspeaker " << k;
        EXPECT_EQ(sp.aboveCeiling, 0u) << "loudspeaker " << k;
    }
}

// Frames until loudspeaker n has answered `polls` more source polls.
static bool run_until_polled(RingConnectionTest* t, u32 n, u32 polls, u32 ms)
{
    auto answers = [&] {
        u32 seen = 0;
        for (const RingSimTraffic& x : ring_sim_copy_traffic(&t->sim))
            if (!x.fromHost && x.bytes.size() == 3 && x.bytes[0] == 0xBF && x.bytes[1] == Zr5Controller_Source) ++seen;
        return seen;
    };
    (void)n;
    u32 start = answers();
    for (u32 waited = 0; waited < ms; waited += t->frameMs)
    {
        t->frame();
        if (answers() >= start + polls) return true;
    }
    return false;
}

// A Source lost on the cable to one loudspeaker: it stays on Analog while
// the program believes Digital 1 everywhere, and the remote unit asks for
// the top of the scale.
TEST_F(RingConnectionTest, LostSourceAndTheRemoteUnitsTopLevel)
{
    use_ring(3, 2); // the remote unit is the third node
    ASSERT_TRUE(run_until_settled(8000));
    ASSERT_EQ(ring_sim_copy_speaker(&sim, 2).anaSens, 40); // Analog: ceiling 103
    ring_sim_clear_traffic(&sim);
    ASSERT_TRUE(run_until_polled(this, 1, 1, 3000)); // just after a source poll's answer
    ring_sim_lose_next(&sim, 2, Zr5Controller_Source, ZR5_CONFIRM_TRIES); // every write of it
    remote_set_audio_source(app.get(), 1);
    run_ms(100);
    ring_sim_remote_action(&sim, Zr5Controller_HWVolume, 127);
    // The next poll shows loudspeaker 2 on Analog; two seconds after it:
    ASSERT_TRUE(run_until_polled(this, 2, 3, 4000));
    run_ms(2000);
    RingSimSpeaker two = ring_sim_copy_speaker(&sim, 2);
    ASSERT_EQ(two.lost, ZR5_CONFIRM_TRIES) << "the fault happened";
    ASSERT_EQ(two.source & Zr5SourceInput_Mask, Zr5SourceKind_Analog);
    EXPECT_EQ(ring_sim_copy_speaker(&sim, 1).source & Zr5SourceInput_Mask, Zr5SourceKind_Digital1 & 0x70);
    expect_all_within_their_ceilings(&sim, 3);
    EXPECT_EQ(two.volume, 103);
    // The unit shows the level the loudspeakers were sent.
    EXPECT_EQ(ring_sim_remote(&sim)->volume, ring_sim_copy_speaker(&sim, 1).volume);
    // The model keeps what loudspeaker 2 reported.
    EXPECT_EQ(h->manager.speakers[2].source & Zr5SourceInput_Mask, Zr5SourceKind_Analog);
}

// A loudspeaker whose own report shows an input allowing less than it
// plays (switched on its own panel, say) comes down at once, alone.
TEST_F(RingConnectionTest, LoudspeakerReportingALowerCeilingComesDownAlone)
{
    use_ring(3);
    for (u32 k = 1; k <= 3; ++k) ring_sim_speaker(&sim, k)->source = Zr5SourceKind_Digital1 + (k == 2 ? 0x10 : 0);
    ASSERT_TRUE(run_until_settled(8000));
    remote_set_volume(app.get(), 127);
    ASSERT_TRUE(run_until_settled(4000));
    for (u32 k = 1; k <= 3; ++k) ASSERT_EQ(ring_sim_copy_speaker(&sim, k).volume, 127) << k;
    ring_sim_clear_traffic(&sim);
    ring_sim_speaker(&sim, 2)->source = (u8)Zr5SourceKind_Analog | (u8)Zr5SourceRouting_Own; // gain 40: 103
    ASSERT_TRUE(run_until_polled(this, 2, 3, 4000));
    run_ms(2000);
    RingSimSpeaker two = ring_sim_copy_speaker(&sim, 2);
    EXPECT_EQ(two.volume, 103);
    EXPECT_LE(two.volume, ring_sim_ceiling(&two));
    for (u32 k : {1u, 3u}) EXPECT_EQ(ring_sim_copy_speaker(&sim, k).volume, 127) << "not lowered: " << k;
    for (const RingSimTraffic& t : ring_sim_copy_traffic(&sim))
    {
        if (!t.fromHost || t.bytes.size() != 3 || t.bytes[1] != Zr5Controller_Volume) continue;
        EXPECT_EQ(t.bytes[0], 0xB2) << "loudspeaker 2 alone";
        EXPECT_EQ(t.bytes[2], 103);
    }
    // A level asked for afterwards stays within what loudspeaker 2 allows.
    remote_set_volume(app.get(), 126);
    ASSERT_TRUE(run_until_settled(4000));
    expect_all_within_their_ceilings(&sim, 3);
}

// [SECTION] What each loudspeaker holds, whatever its place

// Every loudspeaker on Digital 1 through the program, the LFE mixed into
// the centre when the count has one, and the level asked for at the top.
static void route_digital_with_the_lfe(RingConnectionTest* t)
{
    t->preset().lfeToCenter = 1;
    remote_set_audio_source(t->app.get(), 1);
    ASSERT_TRUE(t->run_until_settled(6000));
    t->run_ms(1500); // the source polls show the routing
    remote_set_volume(t->app.get(), 127);
    ASSERT_TRUE(t->run_until_settled(4000));
}

static bool mixes(const RingSimSpeaker& sp) { return (sp.source & 0x07) == 0x02 && sp.balance >= 112; }

// A recount while the LFE goes to the centre: the loudspeaker that holds the
// mix is capped by it wherever it now stands, every loudspeaker is routed
// anew for its place (the mix goes to the new centre, or to none), and the
// user raising the level all along, from the moment of the recount, never
// takes one above the ceiling of what it holds.
TEST_F(RingConnectionTest, RecountWithTheLfeMixRoutesEveryLoudspeakerForItsPlace)
{
    struct Case
    {
        const char* name;
        u32 before;
        int change; // +n: a loudspeaker joins as number n (on Digital 2, at 127); -n: number n is unplugged
        u32 after;
        u8 level; // where the raises end
        bool routingLost = false; // the old centre's new Source and Balance never reach it
    } cases[] = {
        {"five, the fifth unplugged", 5, -5, 4, 127},
        {"three, a fourth joins", 3, +4, 4, 127},
        {"four, a fifth joins: the new centre mixes", 4, +5, 5, 115},
        {"five, the second unplugged: the old centre becomes 2", 5, -2, 4, 127},
        {"five, the fifth unplugged, the old centre's new routing lost", 5, -5, 4, 115, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        reconnect();
        use_ring(c.before, 1); // the remote unit after the first loudspeaker
        ASSERT_TRUE(run_until_settled(8000));
        route_digital_with_the_lfe(this);
        if (HasFatalFailure()) return;
        if (c.before & 1) { ASSERT_TRUE(mixes(ring_sim_copy_speaker(&sim, 3))); }
        for (u32 k = 1; k <= c.before; ++k) ring_sim_speaker(&sim, k)->aboveCeiling = 0;
        if (c.routingLost)
        {
            ring_sim_lose_next(&sim, 3, Zr5Controller_Source, ZR5_CONFIRM_TRIES);
            ring_sim_lose_next(&sim, 3, Zr5Controller_Balance, ZR5_CONFIRM_TRIES);
        }

        if (c.change > 0)
        {
            RingSimSpeaker* joined = ring_sim_add_speaker(&sim, (u32)c.change);
            joined->source = 0x34; // its own stored input and level
            joined->volume = 127;
        }
        else
            ring_sim_remove_speaker(&sim, (u32)-c.change);
        // The user raises the level on every frame, through the recount.
        for (u32 t = 0; t < 6000; t += frameMs)
        {
            remote_set_volume(app.get(), 127);
            frame();
        }
        ASSERT_TRUE(run_until_settled(6000));
        run_ms(1500);
        remote_set_volume(app.get(), 127);
        ASSERT_TRUE(run_until_settled(4000));
        ASSERT_EQ(app->speakerCount, c.after);

        expect_all_within_their_ceilings(&sim, c.after);
        // The mix stays where the Source was lost, and caps the ring.
        u8 centre = c.routingLost ? 3 : zr5_section_first(c.after, SpeakerSection_Center);
        if (c.routingLost) { ASSERT_EQ(ring_sim_copy_speaker(&sim, 3).lost, 2 * ZR5_CONFIRM_TRIES); }
        for (u32 k = 1; k <= c.after; ++k)
        {
            RingSimSpeaker sp = ring_sim_copy_speaker(&sim, k);
            EXPECT_EQ(mixes(sp), k == centre) << "the mix where the centre is, and only there: " << k;
            // Elsewhere without the mix's boost.
            if (k != centre) { EXPECT_EQ(sp.balance, 64) << k; }
            EXPECT_EQ(sp.volume, c.level) << k;
        }
        // What plays is what is shown.
        EXPECT_EQ(app->volume, c.level);
        EXPECT_EQ(h->manager.speakers[0].volume.load(), c.level);
        EXPECT_EQ(ring_sim_remote(&sim)->volume, c.level);
    }
}

// Three loudspeakers on Digital 1 and 2 (the remote unit after
// `remoteAfter`), synced, the level asked for at the top.
static void digital_ring_at_the_top(RingConnectionTest* t, int remoteAfter)
{
    t->reconnect();
    t->use_ring(3, remoteAfter);
    for (u32 k = 1; k <= 3; ++k)
        ring_sim_speaker(&t->sim, k)->source = Zr5SourceKind_Digital1 + (k == 2 ? 0x10 : 0);
    ASSERT_TRUE(t->run_until_settled(8000));
    remote_set_volume(t->app.get(), 127);
    ASSERT_TRUE(t->run_until_settled(4000));
    for (u32 k = 1; k <= 3; ++k) ASSERT_EQ(ring_sim_copy_speaker(&t->sim, k).volume, 127) << k;
}

// A lowering to one loudspeaker (it switched to Analog on its own panel)
// lost on its cable, and a Balance to the centre lost likewise: the handler
// asks the loudspeaker, sends it again until it shows it, and the ceiling
// counts what it may still hold meanwhile.
TEST_F(RingConnectionTest, LostLoweringOrBalanceToOneLoudspeakerIsSentAgain)
{
    struct Case
    {
        const char* name;
        u8 controller; // lost on the cable into the loudspeaker
        u32 lost;
    } cases[] = {
        {"one lowering lost", Zr5Controller_Volume, 1},
        {"two lowerings lost", Zr5Controller_Volume, 2},
        {"the old centre's Balance lost", Zr5Controller_Balance, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        digital_ring_at_the_top(this, 3);
        if (HasFatalFailure()) return;
        log();
        u32 n;
        if (c.controller == Zr5Controller_Volume)
        {
            n = 2;
            for (u32 k = 1; k <= 3; ++k) ring_sim_speaker(&sim, k)->aboveCeiling = 0;
            ring_sim_lose_next(&sim, n, c.controller, c.lost);
            ring_sim_speaker(&sim, n)->source = (u8)Zr5SourceKind_Analog | (u8)Zr5SourceRouting_Own; // gain 40: 103
        }
        else
        {
            // The centre mixing at 115; the user turns the option off, as
            // its checkbox does (the centre's offset without the boost, then
            // the routing), and the centre loses its Balance and Source.
            n = 3;
            route_digital_with_the_lfe(this);
            if (HasFatalFailure()) return;
            ASSERT_EQ(ring_sim_copy_speaker(&sim, 3).volume, 115);
            for (u32 k = 1; k <= 3; ++k) ring_sim_speaker(&sim, k)->aboveCeiling = 0;
            ring_sim_lose_next(&sim, n, c.controller, c.lost);
            ring_sim_lose_next(&sim, n, Zr5Controller_Source, 1);
            preset().lfeToCenter = 0;
            zr5_midi_add_to_queue(h, cc(0xB3, Zr5Controller_Balance, 64), 0.0f, 1);
            remote_set_audio_source(app.get(), 1);
        }
        // With the lowering lost nothing else goes out; the user raises the
        // level all along after a lost Balance.
        for (u32 t = 0; t < 4000; t += frameMs)
        {
            if (c.controller == Zr5Controller_Balance) remote_set_volume(app.get(), 127);
            frame();
        }
        ASSERT_TRUE(run_until_settled(4000));
        RingSimSpeaker sp = ring_sim_copy_speaker(&sim, n);
        ASSERT_EQ(sp.lost, c.lost + (c.controller == Zr5Controller_Balance ? 1 : 0)) << "the fault happened";
        expect_all_within_their_ceilings(&sim, 3);
        std::string said = log();
        EXPECT_TRUE(has(said, ("Speaker " + std::to_string(n) + " did not take its").c_str())) << said;
        if (c.controller == Zr5Controller_Volume)
        {
            EXPECT_EQ(sp.volume, 103);
            EXPECT_EQ(h->manager.speakers[2].volume.load(), 103) << "the model holds what it reported";
            for (u32 k : {1u, 3u}) EXPECT_EQ(ring_sim_copy_speaker(&sim, k).volume, 127) << k;
            // Shown: the level the others play, and where one plays lower.
            EXPECT_EQ(app->volume, 127);
            EXPECT_EQ(ring_sim_remote(&sim)->volume, 127);
            EXPECT_TRUE(has(said, "Speaker 2 plays 103, lower than the level 127 the others play")) << said;
            // A raise now stays within what loudspeaker 2 allows.
            remote_set_volume(app.get(), 127);
            ASSERT_TRUE(run_until_settled(4000));
            expect_all_within_their_ceilings(&sim, 3);
            EXPECT_EQ(app->volume, 103);
            EXPECT_EQ(ring_sim_remote(&sim)->volume, 103);
        }
        else
        {
            EXPECT_EQ(sp.balance, 64);
            EXPECT_EQ(preset().sections[SpeakerSection_Center].balanceLead, 64);
            for (u32 k = 1; k <= 3; ++k) EXPECT_EQ(ring_sim_copy_speaker(&sim, k).volume, 127) << k;
            EXPECT_EQ(app->volume, 127);
            EXPECT_EQ(ring_sim_remote(&sim)->volume, 127);
        }
    }
}

// [SECTION] The guard never gives up

// The poll's period and a round trip on this ring and clock: a frame to
// send, the ring, a frame to read the answer, a frame to send the lowering.
static const u64 kPollAndRoundTripUs = 1000000 + 3 * 50000;

// The messages the program sent to loudspeaker n alone, with their times.
static std::vector<std::pair<u64, std::vector<u8>>> sent_to(RingSim* sim, u32 n)
{
    std::vector<std::pair<u64, std::vector<u8>>> out;
    for (const RingSimTraffic& t : ring_sim_copy_traffic(sim))
        if (t.fromHost && t.bytes.size() == 3 && t.bytes[0] == zr5_status_for_channel(n)) out.push_back({t.timeUs, t.bytes});
    return out;
}

static u32 count_of(const std::string& text, const char* piece)
{
    u32 n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// Loudspeaker 2 of three on Digital 1 at 127 switched to Analog on its own
// panel (ceiling 103), just after a source poll's answer, the next `lost`
// lowerings to it lost on its cable.
static void switch_two_to_analog_by_hand(RingConnectionTest* t, u32 lost)
{
    digital_ring_at_the_top(t, -1);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(run_until_polled(t, 1, 1, 3000));
    ring_sim_clear_traffic(&t->sim);
    t->log();
    for (u32 k = 1; k <= 3; ++k) ring_sim_reset_above(&t->sim, k);
    ring_sim_lose_next(&t->sim, 2, Zr5Controller_Volume, lost);
    ring_sim_set_by_hand(&t->sim, 2, Zr5Controller_Source, (u8)Zr5SourceKind_Analog | (u8)Zr5SourceRouting_Own);
}

// Its next three lowerings lost (one glitch on its cable): the quick writes
// fail, the log says so once, the slow one brings it down, and the log says
// it is mended. Switched to Digital 1 and back to Analog later, it comes
// down again within the poll's period and a round trip.
TEST_F(RingConnectionTest, ThreeLoweringsLostToOneSwitchedByHand)
{
    switch_two_to_analog_by_hand(this, ZR5_CONFIRM_TRIES);
    if (HasFatalFailure()) return;
    run_ms(6000);
    RingSimSpeaker two = ring_sim_copy_speaker(&sim, 2);
    ASSERT_EQ(two.lost, ZR5_CONFIRM_TRIES) << "the fault happened";
    EXPECT_EQ(two.volume, 103);
    u64 above = ring_sim_longest_above_us(&sim, 2);
    printf("[ figure ] three lowerings lost: loudspeaker 2 above its ceiling for %.3f s\n", (double)above / 1e6);
    // The poll, three quick writes and their answers, one slow turn.
    EXPECT_LE(above, kPollAndRoundTripUs + 4 * 100000 + (u64)(ZR5_GUARD_SLOW_PACE * 1e6));
    std::string said = log();
    EXPECT_EQ(count_of(said, "Speaker 2 never confirmed its level: it reports 127 above its ceiling 103 after 3 lowerings"),
              1u)
        << said;
    EXPECT_EQ(count_of(said, "Speaker 2 plays 103 within its ceiling 103 again: mended"), 1u) << said;
    EXPECT_EQ(h->unmended.load(), 0u);
    for (u32 k : {1u, 3u}) EXPECT_EQ(ring_sim_longest_above_us(&sim, k), 0u) << k;

    // On Digital 1 again by hand, raised to the top, and back on Analog.
    ring_sim_set_by_hand(&sim, 2, Zr5Controller_Source, Zr5SourceKind_Digital1);
    run_ms(2000);
    remote_set_volume(app.get(), 127);
    ASSERT_TRUE(run_until_settled(4000));
    ASSERT_EQ(ring_sim_copy_speaker(&sim, 2).volume, 127);
    ASSERT_TRUE(run_until_polled(this, 1, 1, 3000));
    ring_sim_reset_above(&sim, 2);
    ring_sim_set_by_hand(&sim, 2, Zr5Controller_Source, (u8)Zr5SourceKind_Analog | (u8)Zr5SourceRouting_Own);
    run_ms(3000);
    EXPECT_EQ(ring_sim_copy_speaker(&sim, 2).volume, 103);
    above = ring_sim_longest_above_us(&sim, 2);
    printf("[ figure ] switched back by hand later: loudspeaker 2 above its ceiling for %.3f s\n", (double)above / 1e6);
    EXPECT_LE(above, kPollAndRoundTripUs);
}

// Every lowering to it lost for twenty seconds: the program goes on
// lowering it, one at least every two seconds, never more than a few
// messages a second, and says so once; the screens' notice is up while it
// lasts. Once the cable carries again it comes down and the log says so.
TEST_F(RingConnectionTest, EveryLoweringLostForTwentySeconds)
{
    switch_two_to_analog_by_hand(this, 1000000);
    if (HasFatalFailure()) return;
    run_ms(3000); // the poll, the quick writes
    EXPECT_EQ(h->unmended.load(), 1u << 2) << "the screens say so";
    u64 from = ring_sim_now_us(&sim);
    run_ms(20000);
    u64 to = ring_sim_now_us(&sim);
    u64 last = from;
    u32 lowerings = 0, messages = 0;
    for (const auto& m : sent_to(&sim, 2))
    {
        if (m.first < from) continue;
        ++messages;
        if (m.second[1] != Zr5Controller_Volume) continue;
        ++lowerings;
        EXPECT_LE(m.first - last, 2000000u) << "a gap in the lowerings at " << m.first;
        EXPECT_EQ(m.second[2], 103);
        last = m.first;
    }
    EXPECT_LE(to - last, 2000000u) << "no lowering since " << last;
    double perSecond = messages / ((double)(to - from) / 1e6);
    printf("[ figure ] a loudspeaker that never confirms: %u lowerings, %u messages to it in %.1f s: %.2f a second\n",
           lowerings, messages, (double)(to - from) / 1e6, perSecond);
    EXPECT_GE(lowerings, 8u);
    EXPECT_LE(perSecond, 4.0) << "a few messages a second at most";
    EXPECT_EQ(app->speakerCount, 3u) << "it answers: it stays counted";
    std::string said = log();
    EXPECT_EQ(count_of(said, "Speaker 2 never confirmed its level"), 1u) << said;
    EXPECT_EQ(count_of(said, "mended"), 0u) << said;

    // The cable carries again.
    ring_sim_speaker(&sim, 2)->loseNext[Zr5Controller_Volume] = 0;
    run_ms(3000);
    EXPECT_EQ(ring_sim_copy_speaker(&sim, 2).volume, 103);
    EXPECT_EQ(h->unmended.load(), 0u);
    EXPECT_EQ(count_of(log(), "Speaker 2 plays 103 within its ceiling 103 again: mended"), 1u);
    printf("[ figure ] every lowering lost for %.1f s: loudspeaker 2 above its ceiling for %.3f s in all\n",
           (double)(to - from) / 1e6, (double)ring_sim_longest_above_us(&sim, 2) / 1e6);
}

// One loudspeaker alone on Digital 1 at 127, switched to Analog on its own
// panel: polled as a ring of two or more is, it comes down within the
// poll's period and a round trip, and a raise afterwards stops at 103.
TEST_F(RingConnectionTest, OneLoudspeakerAloneSwitchedByHand)
{
    use_ring(1);
    ring_sim_speaker(&sim, 1)->source = Zr5SourceKind_Digital1;
    ASSERT_TRUE(run_until_settled(8000));
    remote_set_volume(app.get(), 127);
    ASSERT_TRUE(run_until_settled(4000));
    ASSERT_EQ(ring_sim_copy_speaker(&sim, 1).volume, 127);
    ASSERT_TRUE(run_until_polled(this, 1, 1, 3000));
    ring_sim_set_by_hand(&sim, 1, Zr5Controller_Source, (u8)Zr5SourceKind_Analog | (u8)Zr5SourceRouting_Own);
    run_ms(3000);
    EXPECT_EQ(ring_sim_copy_speaker(&sim, 1).volume, 103);
    u64 above = ring_sim_longest_above_us(&sim, 1);
    printf("[ figure ] one loudspeaker alone switched by hand: above its ceiling for %.3f s\n", (double)above / 1e6);
    EXPECT_LE(above, kPollAndRoundTripUs);
    remote_set_volume(app.get(), 127);
    ASSERT_TRUE(run_until_settled(4000));
    run_ms(1500);
    expect_all_within_their_ceilings(&sim, 1);
    EXPECT_EQ(ring_sim_copy_speaker(&sim, 1).volume, 103);
    EXPECT_EQ(app->volume, 103) << "the screen shows what it plays";
}

// Three loudspeakers at 96 with the remote unit, on a slow ring (40 ms a
// hop, so no answer is in within 60 ms): Analog and then Digital 1 chosen
// 60 ms apart, the Digital Source to loudspeaker 2 lost on its cable, then
// the unit asks for 127. Loudspeaker 2 is judged by both Sources until it
// shows one: never above its ceiling; its answer shows it still on Analog,
// and Digital 1 is written to it again.
TEST_F(RingConnectionTest, TwoSourcesInARowTheNewerLost)
{
    use_ring(3, 3);
    ring_sim_set_hop_delay(&sim, 40000);
    for (u32 k = 1; k <= 3; ++k) ring_sim_speaker(&sim, k)->source = 0x34; // Digital 2
    ASSERT_TRUE(run_until_settled(8000));
    ASSERT_EQ(ring_sim_copy_speaker(&sim, 2).volume, 96);
    ASSERT_TRUE(run_until_polled(this, 1, 1, 3000));
    for (u32 k = 1; k <= 3; ++k) ring_sim_reset_above(&sim, k);
    auto handler_ms = [&](u32 ms) {
        for (u32 t = 0; t < ms; t += 10)
        {
            zr5_midi_handle(h, 0.01f);
            ring_sim_advance(&sim, 10);
        }
    };
    remote_set_audio_source(app.get(), 0);
    handler_ms(60);
    remote_set_audio_source(app.get(), 1);
    // Analog has reached loudspeaker 2 (two hops, 80 ms), Digital 1 not yet.
    handler_ms(30);
    ring_sim_lose_next(&sim, 2, Zr5Controller_Source);
    run_ms(100);
    ring_sim_remote_action(&sim, Zr5Controller_HWVolume, 127);
    run_ms(4000);
    ASSERT_TRUE(run_until_settled(4000));
    ASSERT_EQ(ring_sim_copy_speaker(&sim, 2).lost, 1u) << "the fault happened";
    for (u32 k = 1; k <= 3; ++k)
    {
        u64 above = ring_sim_longest_above_us(&sim, k);
        printf("[ figure ] two Sources in a row, the newer lost: loudspeaker %u above its ceiling for %.3f s\n", k,
               (double)above / 1e6);
        EXPECT_EQ(above, 0u) << k;
        // Digital 1 reaches a loudspeaker as either digital input, by its side.
        EXPECT_EQ(ring_sim_copy_speaker(&sim, k).source & 0x60, 0x20) << "on Digital 1: " << k;
    }
    expect_all_within_their_ceilings(&sim, 3);
    std::string said = log();
    EXPECT_TRUE(has(said, "Speaker 2 did not take its Source 34 (it reports 40): sent again")) << said;
    EXPECT_TRUE(has(said, "Speaker 2 confirmed its Source 34 after")) << said;
    EXPECT_EQ(preset().selectedSource, 1u) << "the screens show the input played";
}

// A Source set on a loudspeaker's own panel after the program's write was
// confirmed is what it plays: taken as it is, never written over, and the
// screens show the input it plays (loudspeaker 1's, as they always do).
TEST_F(RingConnectionTest, ASourceSetByHandAfterAConfirmedWriteIsTakenAsItIs)
{
    use_ring(3);
    ASSERT_TRUE(run_until_settled(8000));
    remote_set_audio_source(app.get(), 1);
    run_ms(2500);
    ASSERT_TRUE(run_until_settled(4000));
    ASSERT_EQ(preset().selectedSource, 1u);
    ring_sim_clear_traffic(&sim);
    ring_sim_set_by_hand(&sim, 1, Zr5Controller_Source, (u8)Zr5SourceKind_Analog | (u8)Zr5SourceRouting_Own);
    run_ms(3000);
    EXPECT_EQ(ring_sim_copy_speaker(&sim, 1).source & 0x70, 0x40);
    for (const auto& m : sent_to(&sim, 1))
        EXPECT_NE(m.second[1], Zr5Controller_Source) << "written over at " << m.first;
    EXPECT_EQ(preset().selectedSource, 0u) << "the screens show the input it plays";
    EXPECT_EQ(newest_source(h, 1), -1) << "nothing written waits";
    expect_all_within_their_ceilings(&sim, 3);
}

// The question behind a write to one loudspeaker, lost on its cable, is
// answered while the queue is full: the write cannot be repeated then. It
// is, once there is room, and nothing is left waiting for its answer (the
// level display settles). A lowering to loudspeaker 2 switched to Analog
// on its own panel, and the centre's Balance without the LFE mix's boost.
TEST_F(RingConnectionTest, ARepeatThatFindsTheQueueFullIsQueuedLater)
{
    struct Case
    {
        const char* name;
        u8 controller;
        u32 n;
    } cases[] = {
        {"a lowering", Zr5Controller_Volume, 2},
        {"a Balance", Zr5Controller_Balance, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        digital_ring_at_the_top(this, -1);
        if (HasFatalFailure()) return;
        if (c.controller == Zr5Controller_Balance)
        {
            route_digital_with_the_lfe(this);
            if (HasFatalFailure()) return;
            ASSERT_TRUE(mixes(ring_sim_copy_speaker(&sim, 3)));
        }
        ring_sim_clear_traffic(&sim);
        ring_sim_lose_next(&sim, c.n, c.controller);
        if (c.controller == Zr5Controller_Volume)
            ring_sim_set_by_hand(&sim, 2, Zr5Controller_Source, (u8)Zr5SourceKind_Analog | (u8)Zr5SourceRouting_Own);
        else
            zr5_midi_add_to_queue(h, cc(0xB3, Zr5Controller_Balance, 64), 0.0f, 1);
        // Until the lost write and its question are out.
        bool out = false;
        for (u32 t = 0; t < 3000 && !out; t += frameMs)
        {
            frame();
            for (const auto& m : sent_to(&sim, c.n))
                out |= m.second[1] == Zr5Controller_GetStatus && m.second[2] == c.controller;
        }
        ASSERT_TRUE(out);
        // The queue filled behind a wait before the answer is read.
        h->waitTimer = 10.0f;
        u32 filled = 0;
        while (zr5_midi_add_to_queue(h, cc(0xB0, Zr5Controller_Led, (u8)(filled & 0x7F)), 0.0f, 0)) ++filled;
        ASSERT_GT(filled, 1000u);
        zr5_midi_handle(h, 0.0f);
        ring_sim_advance(&sim, 50);
        zr5_midi_handle(h, 0.0f); // the answer: the write lost, its repeat refused
        h->waitTimer = 0.0f;
        run_ms(6000);
        ASSERT_TRUE(run_until_settled(6000));
        RingSimSpeaker sp = ring_sim_copy_speaker(&sim, c.n);
        EXPECT_EQ(sp.lost, 1u) << "the fault happened";
        if (c.controller == Zr5Controller_Volume)
        {
            printf("[ figure ] a lowering's repeat refused by a full queue: loudspeaker 2 above its ceiling for %.3f s\n",
                   (double)ring_sim_longest_above_us(&sim, 2) / 1e6);
            EXPECT_EQ(sp.volume, 103);
            EXPECT_EQ(app->volume, 127) << "the level display settles at what the others play";
        }
        else
        {
            EXPECT_EQ(sp.balance, 64);
            EXPECT_FALSE(mixes(sp));
        }
        u32 kind = c.controller == Zr5Controller_Volume ? Zr5GuardKind_Volume : Zr5GuardKind_Balance;
        EXPECT_EQ(h->guard[c.n].write[kind].phase, Zr5GuardPhase_Idle) << "nothing left waiting";
    }
}

// Loudspeakers that report a lower ceiling by themselves come down alone;
// the level display, the summary and the remote unit show the highest level
// that any of them plays, never one none plays, and the log names each that
// plays lower.
TEST_F(RingConnectionTest, DisplaysShowWhatTheLoudspeakersPlay)
{
    struct Case
    {
        const char* name;
        u32 switched; // bit k-1: loudspeaker k switched to Analog on its own panel
        u8 shown;
    } cases[] = {
        {"one", 0b010, 127},
        {"two", 0b011, 127},
        {"all three", 0b111, 103},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        digital_ring_at_the_top(this, 3);
        if (HasFatalFailure()) return;
        log();
        for (u32 k = 1; k <= 3; ++k)
            if (c.switched & (1u << (k - 1))) ring_sim_speaker(&sim, k)->source = 0x44;
        run_ms(4000);
        ASSERT_TRUE(run_until_settled(4000));
        expect_all_within_their_ceilings(&sim, 3);
        std::string said = log();
        for (u32 k = 1; k <= 3; ++k)
        {
            bool down = c.switched & (1u << (k - 1));
            EXPECT_EQ(ring_sim_copy_speaker(&sim, k).volume, down ? 103 : 127) << k;
            std::string line = "Speaker " + std::to_string(k) + " plays 103, lower";
            EXPECT_EQ(has(said, line.c_str()), down && c.shown != 103) << k << "\n" << said;
        }
        EXPECT_EQ(app->volume, c.shown);
        EXPECT_EQ(h->manager.speakers[0].volume.load(), c.shown);
        EXPECT_EQ(ring_sim_remote(&sim)->volume, c.shown);
    }
}

// The factory reset from Digital 1 at the top of the scale: the ring goes
// back to its factory input (Analog, AnaSens 40), and nothing plays above
// that input's ceiling between the reset and the resync, nor after it.
TEST_F(RingConnectionTest, FactoryResetFromDigitalOneAtTheTop)
{
    use_ring(3);
    for (u32 k = 1; k <= 3; ++k) ring_sim_speaker(&sim, k)->source = Zr5SourceKind_Digital1 + (k == 2 ? 0x10 : 0);
    ASSERT_TRUE(run_until_settled(8000));
    remote_set_volume(app.get(), 127);
    ASSERT_TRUE(run_until_settled(4000));
    ASSERT_EQ(ring_sim_copy_speaker(&sim, 1).volume, 127);
    for (u32 k = 1; k <= 3; ++k) ring_sim_speaker(&sim, k)->aboveCeiling = 0;
    ring_sim_clear_traffic(&sim);

    app_factory_reset(app.get());
    ASSERT_TRUE(run_until_settled(10000));
    run_ms(1000);
    for (u32 k = 1; k <= 3; ++k)
    {
        RingSimSpeaker sp = ring_sim_copy_speaker(&sim, k);
        ASSERT_EQ(sp.defaultsCount[1], 1u) << k;
        ASSERT_EQ(sp.source & Zr5SourceInput_Mask, Zr5SourceKind_Analog) << k;
    }
    expect_all_within_their_ceilings(&sim, 3);
    bool reset = false;
    for (const RingSimTraffic& t : ring_sim_copy_traffic(&sim))
    {
        if (!t.fromHost || t.bytes.size() != 3) continue;
        if (t.bytes[1] == Zr5Controller_Defaults && t.bytes[2] == Zr5Defaults_Factory) reset = true;
        if (reset && (t.bytes[1] == Zr5Controller_Volume || t.bytes[1] == Zr5Controller_HWVolume))
        {
            EXPECT_LE(t.bytes[2], 93) << "the lowest ceiling any input and gain give";
        }
    }
    EXPECT_TRUE(reset);
    EXPECT_EQ(app->volume, ring_sim_copy_speaker(&sim, 1).volume);
}

// Loudspeakers at different gains choosing Analog, from every caller: the
// level reaches each loudspeaker, at the ceiling of the highest gain on the
// ring, before its Source does.
TEST_F(RingConnectionTest, DifferentGainsChoosingAnalogLowerTheLevelFirst)
{
    struct Caller
    {
        const char* name;
        std::function<void(RingConnectionTest*)> choose;
    };
    const Caller callers[] = {
        {"the screens", [](RingConnectionTest* t) { remote_set_audio_source(t->app.get(), 0); }},
        {"the remote unit", [](RingConnectionTest* t) { ring_sim_remote_action(&t->sim, Zr5Controller_HWSource, 0); }},
        {"a preset",
         [](RingConnectionTest* t) {
             PresetDataV3 given = t->preset();
             given.selectedSource = 0;
             t->app->requestedSource = ZR5_PRESET_NO_SOURCE;
             remote_apply_preset(t->app.get(), &given, OA_String{});
         }},
    };
    for (const Caller& caller : callers)
    {
        SCOPED_TRACE(caller.name);
        reconnect();
        use_ring(3, 3);
        for (u32 k = 1; k <= 3; ++k)
        {
            ring_sim_speaker(&sim, k)->source = Zr5SourceKind_Digital1 + (k == 2 ? 0x10 : 0);
            ring_sim_speaker(&sim, k)->anaSens = k == 2 ? 0 : 40; // loudspeaker 2: ceiling 93
        }
        ASSERT_TRUE(run_until_settled(8000));
        remote_set_volume(app.get(), 100);
        ASSERT_TRUE(run_until_settled(4000));
        ASSERT_EQ(ring_sim_copy_speaker(&sim, 2).volume, 100);
        ASSERT_EQ(preset().analogInputGain, 40) << "the screens know loudspeaker 1's gain";
        for (u32 k = 1; k <= 3; ++k) ring_sim_speaker(&sim, k)->aboveCeiling = 0;
        ring_sim_clear_traffic(&sim);

        caller.choose(this);
        run_ms(500);
        ASSERT_TRUE(run_until_settled(4000));
        for (u32 k = 1; k <= 3; ++k)
            EXPECT_EQ(ring_sim_copy_speaker(&sim, k).source & Zr5SourceInput_Mask, Zr5SourceKind_Analog) << k;
        expect_all_within_their_ceilings(&sim, 3);
        int lowered = -1, index = 0;
        for (const RingSimTraffic& t : ring_sim_copy_traffic(&sim))
        {
            ++index;
            if (!t.fromHost || t.bytes.size() != 3) continue;
            if (t.bytes[0] == Zr5Status_All && t.bytes[1] == Zr5Controller_Volume && t.bytes[2] <= 93 && lowered < 0)
                lowered = index;
            if (t.bytes[1] == Zr5Controller_Source && (t.bytes[2] & 0x70) == Zr5SourceKind_Analog)
            {
                EXPECT_GE(lowered, 0) << "a Source before the level came down";
            }
        }
        EXPECT_GE(lowered, 0);
        EXPECT_EQ(ring_sim_remote(&sim)->volume, ring_sim_copy_speaker(&sim, 1).volume);
    }
}

// The remote unit is shown the level the loudspeakers were sent, when the
// handler lowered it as it was queued and when it lowered it as it went out.
TEST_F(RingConnectionTest, TheRemoteUnitShowsTheLoweredLevel)
{
    struct Path
    {
        const char* name;
        u8 gain; // the ring's AnaSens: Analog at 0 allows 93, at 40 103
        std::function<void(RingConnectionTest*)> run;
        u8 shown;
    };
    const Path paths[] = {
        {"the screens' level, lowered as it is queued", 0,
         [](RingConnectionTest* t) { remote_set_volume(t->app.get(), 120); }, 93},
        {"the settings' lowering before a change", 0,
         [](RingConnectionTest* t) {
             t->app->volume = 127;
             remote_lower_to_ceiling(t->app.get(), 125);
         },
         93},
        {"lowered as it goes out: Analog routed behind it", 40,
         [](RingConnectionTest* t) {
             t->preset().selectedSource = 1;
             remote_set_volume(t->app.get(), 120);
             zr5_midi_set_global_source(t->h, Zr5SourceKind_Analog, 0);
         },
         103},
    };
    for (const Path& path : paths)
    {
        SCOPED_TRACE(path.name);
        reconnect();
        use_ring(2, 2);
        bool digital = path.gain != 0;
        for (u32 k = 1; k <= 2; ++k)
        {
            if (digital) ring_sim_speaker(&sim, k)->source = Zr5SourceKind_Digital1 + (k == 2 ? 0x10 : 0);
            ring_sim_speaker(&sim, k)->anaSens = path.gain;
        }
        ASSERT_TRUE(run_until_settled(8000));
        remote_set_volume(app.get(), 60);
        ASSERT_TRUE(run_until_settled(4000));
        // The frame's view, stale: a low gain, so only the handler lowers.
        preset().analogInputGain = 127;
        h->maxVolume = 127;
        ring_sim_clear_traffic(&sim);

        path.run(this);
        drain();
        run_ms(500);
        RingSimSpeaker one = ring_sim_copy_speaker(&sim, 1);
        EXPECT_EQ(one.volume, path.shown);
        EXPECT_EQ(ring_sim_remote(&sim)->volume, path.shown) << "the unit shows what the loudspeakers play";
        EXPECT_EQ(app->volume, path.shown);
        for (const RingSimTraffic& t : ring_sim_copy_traffic(&sim))
            if (t.fromHost && t.bytes.size() == 3 && t.bytes[1] == Zr5Controller_HWVolume)
            {
                EXPECT_EQ(t.bytes[2], path.shown) << "HWVolume sent";
            }
    }
}

// A clear on the handler thread between remote_set_volume's queue check and
// its hold: the level held back belongs to the exchange that ended.
TEST_F(RingConnectionTest, ClearBetweenTheQueueCheckAndTheHold)
{
    use_ring(2);
    ASSERT_TRUE(run_until_settled(8000));
    ASSERT_EQ(ring_sim_copy_speaker(&sim, 1).volume, 96);
    remote_set_volume(app.get(), 80); // waits in the queue
    gAfterNextQueueCheck = [this] { zr5_midi_handler_clear(h); };
    remote_set_volume(app.get(), 90); // sees the 80 waiting: held back
    ASSERT_FALSE(gAfterNextQueueCheck);
    ASSERT_EQ(app->pendingVolume, 90);
    ring_sim_clear_traffic(&sim);
    // The same frame's control sync, before the frame has seen the count go:
    // nothing waits any more, and the level held back is not sent.
    sync_control_values(app.get());
    EXPECT_EQ(app->pendingVolume, REMOTE_NO_PENDING_VOLUME);
    EXPECT_FALSE(zr5_midi_queue_has_controller(h, Zr5Controller_Volume, Zr5Controller_HWVolume));
    run_ms(2000);
    ASSERT_TRUE(run_until_settled(10000));
    run_ms(1000);
    EXPECT_EQ(app->pendingVolume, REMOTE_NO_PENDING_VOLUME);
    EXPECT_TRUE(sent_volumes(&sim).empty()) << "nothing of the ended exchange is sent";
    for (u32 k = 1; k <= 2; ++k) EXPECT_EQ(ring_sim_copy_speaker(&sim, k).volume, 96) << k;
}

// [SECTION] Every change judged by the level guard
// Each sequence once let a message that changes what a loudspeaker plays at
// (an input gain, a Source, a count of 0, an update) reach a loudspeaker
// playing above the ceiling of the state it made, or left the level or
// what the displays show wrong. Factory loudspeakers: Analog at AnaSens 40,
// ceiling 103.

// On Analog at the top of its ceiling (103), on the ring as it starts.
static void start_at_the_analog_ceiling(RingConnectionTest* t, u32 speakers, int remoteAfter)
{
    t->reconnect();
    t->use_ring(speakers, remoteAfter);
    ASSERT_TRUE(t->run_until_settled(8000));
    remote_set_volume(t->app.get(), 103);
    ASSERT_TRUE(t->run_until_settled(4000));
    for (u32 k = 1; k <= speakers; ++k) ASSERT_EQ(ring_sim_copy_speaker(&t->sim, k).volume, 103) << k;
}

static void forget_the_record(RingConnectionTest* t, u32 speakers)
{
    for (u32 k = 1; k <= speakers; ++k) ring_sim_speaker(&t->sim, k)->aboveCeiling = 0;
    ring_sim_clear_traffic(&t->sim);
}

// What the settings page's gain slider sends for an input gain code.
static void gain_as_the_slider_sends_it(RingConnectionTest* t, u8 anaSens)
{
    PresetDataV3& preset = t->preset();
    preset.analogInputGain = anaSens;
    u32 source = t->app->requestedSource != ZR5_PRESET_NO_SOURCE ? t->app->requestedSource : preset.selectedSource;
    u32 count = t->h->manager.speakerCount;
    ASSERT_TRUE(remote_lower_to_ceiling(t->app.get(), remote_volume_ceiling(&preset, source, count)));
    ASSERT_TRUE(zr5_midi_add_to_queue(t->h, oa_midi_message(Zr5Status_All, Zr5Controller_AnaSens, anaSens), 0.0f, 1));
}

// The level every loudspeaker plays, the screen, the summary record and the
// remote unit all at `level`.
static void expect_the_level_everywhere(RingConnectionTest* t, u32 speakers, u8 level)
{
    for (u32 k = 1; k <= speakers; ++k)
        EXPECT_EQ(ring_sim_copy_speaker(&t->sim, k).volume, level) << "loudspeaker " << k;
    EXPECT_EQ(t->app->volume, level) << "the screen";
    EXPECT_FLOAT_EQ(t->app->volumeDb, zr5_db_from_volume(level)) << "the screen";
    EXPECT_EQ(t->h->manager.speakers[0].volume, level) << "the summary record";
    if (RingSimRemote* unit = ring_sim_remote(&t->sim))
    {
        EXPECT_EQ(unit->volume, level) << "the remote unit";
    }
}

TEST_F(RingConnectionTest, PresetWithAHigherGainAndADigitalSource)
{
    start_at_the_analog_ceiling(this, 3, 3);
    forget_the_record(this, 3);
    PresetDataV3 given = preset();
    given.selectedSource = 1;
    given.analogInputGain = 0; // on Analog this would allow 93
    app->requestedSource = ZR5_PRESET_NO_SOURCE;
    remote_apply_preset(app.get(), &given, OA_String{});
    run_ms(500);
    ASSERT_TRUE(run_until_settled(6000));
    run_ms(3000); // the source polls show Digital 1
    ASSERT_TRUE(run_until_settled(4000));
    expect_all_within_their_ceilings(&sim, 3);
    for (u32 k = 1; k <= 3; ++k)
    {
        RingSimSpeaker sp = ring_sim_copy_speaker(&sim, k);
        EXPECT_NE(sp.source & Zr5SourceInput_Mask, Zr5SourceKind_Analog) << k;
        EXPECT_EQ(sp.anaSens, 0) << k;
    }
    // Digital 1 allows the level the user had.
    expect_the_level_everywhere(this, 3, 103);
}

TEST_F(RingConnectionTest, GainRaisedWhileALoudspeakerStillPlaysAnalog)
{
    start_at_the_analog_ceiling(this, 3, 3);
    ring_sim_lose_next(&sim, 2, Zr5Controller_Source, ZR5_CONFIRM_TRIES); // every write of it
    remote_set_audio_source(app.get(), 1);
    run_ms(3000);
    ASSERT_EQ(ring_sim_copy_speaker(&sim, 2).lost, ZR5_CONFIRM_TRIES) << "the fault happened";
    ASSERT_EQ(ring_sim_copy_speaker(&sim, 2).source & Zr5SourceInput_Mask, Zr5SourceKind_Analog);
    forget_the_record(this, 3);

    gain_as_the_slider_sends_it(this, 0); // +17 dB: loudspeaker 2 allows 93
    run_ms(500);
    ASSERT_TRUE(run_until_settled(6000));
    run_ms(6000);
    expect_all_within_their_ceilings(&sim, 3);
    EXPECT_EQ(ring_sim_copy_speaker(&sim, 2).anaSens, 0);
    expect_the_level_everywhere(this, 3, 93);
}

TEST_F(RingConnectionTest, LevelRightAfterAClearWhileTheFrameIsStillSynced)
{
    reconnect();
    use_ring(2);
    // The first loudspeaker, whose state the summary record takes, on
    // Digital 1; the second on its factory Analog.
    ring_sim_speaker(&sim, 1)->source = Zr5SourceKind_Digital1;
    ASSERT_TRUE(run_until_settled(8000));
    ASSERT_EQ(app->syncState, (u32)SyncState_Synced);
    forget_the_record(this, 2);
    zr5_midi_handler_clear(h); // as after too many resends, on the handler's own step
    remote_set_volume(app.get(), 127);
    run_ms(3000);
    ASSERT_TRUE(run_until_settled(8000));
    expect_all_within_their_ceilings(&sim, 2);
    for (u8 v : sent_volumes(&sim)) EXPECT_LE(v, 103);
}

TEST_F(RingConnectionTest, TheRemoteUnitsKnobAfterAFirmwareUpdate)
{
    reconnect();
    use_ring(3, 3);
    for (u32 k = 1; k <= 3; ++k) ring_sim_speaker(&sim, k)->source = Zr5SourceKind_Digital1 + (k == 2 ? 0x10 : 0);
    ASSERT_TRUE(run_until_settled(8000));
    remote_set_volume(app.get(), 120);
    ASSERT_TRUE(run_until_settled(4000));
    // The update: the handler's thread stopped, loudspeaker 2 flashed back to
    // its factory state (Analog at AnaSens 40), then the thread resumed.
    ring_sim_factory_registers(ring_sim_speaker(&sim, 2));
    forget_the_record(this, 3);
    PlatformCreateThread* createThread = gPlatform.createThread;
    gPlatform.createThread = [](OA_MemoryArena*, PlatformThreadFunction*, void*) {}; // the test steps it
    update_resume_speaker_thread(app.get());
    gPlatform.createThread = createThread;
    ring_sim_remote_action(&sim, Zr5Controller_HWVolume, 125);
    drain(); // the handler's thread takes the knob before the frame asks for the resync
    run_ms(500);
    ASSERT_TRUE(run_until_settled(8000));
    run_ms(2000);
    expect_all_within_their_ceilings(&sim, 3);
    EXPECT_EQ(ring_sim_remote(&sim)->volume, ring_sim_copy_speaker(&sim, 1).volume) << "the unit shows what is played";
}

TEST_F(RingConnectionTest, LostSourcePollAnswerIsNotTakenForTheNextOne)
{
    start_at_the_analog_ceiling(this, 3, 3);
    ring_sim_lose_next(&sim, 1, Zr5Controller_Source, ZR5_CONFIRM_TRIES); // every write of it
    remote_set_audio_source(app.get(), 1);
    run_ms(2500); // the polls show loudspeaker 1 on Analog
    ASSERT_EQ(ring_sim_copy_speaker(&sim, 1).source & Zr5SourceInput_Mask, Zr5SourceKind_Analog);
    forget_the_record(this, 3);
    // From now on loudspeaker 1's answer to the source poll is lost: the
    // next one's answer arrives first.
    ring_sim_silence(&sim, 1, Zr5Controller_GetStatus, Zr5Controller_Source);
    run_ms(1500);
    ring_sim_remote_action(&sim, Zr5Controller_HWVolume, 127);
    run_ms(3000);
    expect_all_within_their_ceilings(&sim, 3);
    ring_sim_silence(&sim, 1, Zr5Controller_GetStatus, Zr5Controller_Source, false);
    run_ms(1000);
    ASSERT_TRUE(run_until_settled(8000));
    expect_all_within_their_ceilings(&sim, 3);
    EXPECT_EQ(ring_sim_remote(&sim)->volume, ring_sim_copy_speaker(&sim, 1).volume) << "the unit shows what is played";
}

TEST_F(RingConnectionTest, OneLoudspeakerLiftsItsCeilingOnceItShowsTheNewInput)
{
    start_at_the_analog_ceiling(this, 1, -1);
    forget_the_record(this, 1);
    remote_set_audio_source(app.get(), 1);
    run_ms(3000);
    remote_set_volume(app.get(), 120);
    ASSERT_TRUE(run_until_settled(4000));
    run_ms(500);
    expect_all_within_their_ceilings(&sim, 1);
    EXPECT_EQ(ring_sim_copy_speaker(&sim, 1).source & Zr5SourceInput_Mask, Zr5SourceKind_Digital1 & 0x70);
    expect_the_level_everywhere(this, 1, 120);
}

TEST_F(RingConnectionTest, AfterTheGuardsCorrectionTheDisplaysShowWhatIsPlayed)
{
    start_at_the_analog_ceiling(this, 3, 3);
    forget_the_record(this, 3);
    remote_set_audio_source(app.get(), 1);
    run_ms(300);
    gain_as_the_slider_sends_it(this, 0); // within a second of the source
    run_ms(10000);
    expect_all_within_their_ceilings(&sim, 3);
    // Digital 1 allows the level the user had, and every display shows it.
    expect_the_level_everywhere(this, 3, 103);
    // The next step up starts from there.
    remote_set_volume(app.get(), (u8)(app->volume + 1));
    ASSERT_TRUE(run_until_settled(4000));
    run_ms(500);
    expect_the_level_everywhere(this, 3, 104);
}

// [SECTION] A whole preset

PresetDataV3 ring_custom_preset()
{
    PresetDataV3 p = {};
    default_preset_data(&p);
    const u8 base[4] = {0x30, 0x38, 0x48, 0x50};
    for (u32 s = 0; s < 4; ++s)
    {
        PresetSectionRecord& r = p.sections[s];
        r.balanceLead = base[s] + 1, r.balanceRight = base[s] + 2, r.balanceLink = 0;
        r.highShelf = base[s] + 3, r.lowShelfLead = base[s] + 4, r.lowShelfRight = base[s] + 5;
        r.lowShelfLink = 1, r.lowShelfDiff = -1;
        r.subType = (u8)(s == 1 ? Zr5SubType_Orvik : s == 2 ? Zr5SubType_ThirdParty : Zr5SubType_None);
        r.subPolarity = s == 2;
        r.lowCut = base[s] + 6, r.subLowCut = base[s] + 7, r.subCrossover = base[s] + 8;
        r.subGainLead = base[s] + 9, r.subGainRight = base[s] + 10, r.subGainLink = 0;
        r.subDelayLead = base[s] + 11, r.subDelayRight = base[s] + 12, r.subDelayLink = 1, r.subDelayDiff = -1;
    }
    p.analogInputGain = 0x50, p.specialOptions = 3, p.powerLed = 0x21, p.selectedSource = 1;
    p.remoteDisplayInfo = 1, p.remoteDisplayBrightness = 5;
    return p;
}

void expect_registers(RingConnectionTest* t, const PresetDataV3& p, SpeakerSection section, u32 index, bool lead)
{
    SCOPED_TRACE(testing::Message() << "section " << section << ", loudspeaker " << index << (lead ? " lead" : " right"));
    ASSERT_NE(index, 0u);
    const PresetSectionRecord& r = p.sections[section];
    RingSimSpeaker s = ring_sim_copy_speaker(&t->sim, index);
    if (section != SpeakerSection_Center)
    {
        EXPECT_EQ(s.balance, lead ? r.balanceLead : r.balanceRight);
    }
    EXPECT_EQ(s.highShelf, r.highShelf);
    EXPECT_EQ(s.lowShelf, lead ? r.lowShelfLead : r.lowShelfRight);
    EXPECT_EQ(s.subGain, lead ? r.subGainLead : r.subGainRight);
    EXPECT_EQ(s.subDelay, lead ? r.subDelayLead : r.subDelayRight);
    EXPECT_EQ(s.subState & Zr5SubStateWire_CodeMask, gSubTypeToSubState[r.subType & 3]);
    if (r.subType == Zr5SubType_ThirdParty)
    {
        EXPECT_EQ(s.subInv, r.subPolarity ? 1 : 0);
    }
    if (r.subType == Zr5SubType_None)
    {
        EXPECT_EQ(s.highPass, r.lowCut);
    }
    else if (r.subType != Zr5SubType_Orvik)
    {
        EXPECT_EQ(s.highPass, r.subCrossover);
    }
    if (r.subType != Zr5SubType_None)
    {
        EXPECT_EQ(s.subHighPass, r.subLowCut);
    }
    EXPECT_EQ(s.anaSens, p.analogInputGain);
    EXPECT_EQ(s.led, p.powerLed);
}

TEST_F(RingConnectionTest, CustomPresetOnFiveAndTwelveLoudspeakers)
{
    for (u32 n : {5u, 12u})
    {
        SCOPED_TRACE(n);
        zr5_midi_handler_setup(h, &input.ring);
        h->outputPort = &port;
        app->speakerCount = 0;
        app->syncState = SyncState_Idle;
        use_ring(n);
        ASSERT_TRUE(run_until_settled(10000));
        PresetDataV3 p = ring_custom_preset();
        remote_apply_preset(app.get(), &p, OA_STR("custom.zr5"));
        ASSERT_TRUE(run_until_settled(10000));

        auto front = pair_at(1);
        expect_registers(this, p, SpeakerSection_Front, front.first, true);
        expect_registers(this, p, SpeakerSection_Front, front.second, false);
        if (n & 1) expect_registers(this, p, SpeakerSection_Center, 3, true);
        auto rear = pair_at(n == 5 ? 4 : 5);
        expect_registers(this, p, SpeakerSection_Rear, rear.first, true);
        expect_registers(this, p, SpeakerSection_Rear, rear.second, false);
        if (n >= 6)
        {
            auto surround = pair_at(3);
            expect_registers(this, p, SpeakerSection_Surround, surround.first, true);
            expect_registers(this, p, SpeakerSection_Surround, surround.second, false);
        }
        // The level and the source as the preset says; the working preset
        // still is the preset once the echoes are in.
        for (u32 k = 1; k <= n; ++k) EXPECT_EQ(ring_sim_copy_speaker(&sim, k).volume, app->volume) << k;
        EXPECT_EQ(ring_sim_copy_speaker(&sim, 1).source & 0x70, 0x20);
        EXPECT_EQ(preset().selectedSource, 1);
        EXPECT_EQ(preset().sections[SpeakerSection_Rear].subGainRight, p.sections[SpeakerSection_Rear].subGainRight);
        EXPECT_EQ(preset().sections[SpeakerSection_Front].lowShelfLead, p.sections[SpeakerSection_Front].lowShelfLead);
    }
}

// [SECTION] The handler's own thread, the ring in real time

// The handler on its own thread, the ring in real time behind the
// platform's ports (the stand-in of the ALSA library and its input thread),
// and the interface thread's connection logic every 16 ms.
struct RingConnectionThread : ::testing::Test
{
    RingSim sim;
    MidiPortList* ports = nullptr;
    CircularBuffer ring = {};
    LinuxMidiDeviceCheck check = {};
    pthread_t inputThread = {};
    bool inputRunning = false;
    std::unique_ptr<AppState> app;
    Zr5MidiHandler* h = nullptr;
    std::thread handlerThread;
    OA_Logger* logger = nullptr;

    // A ring of `speakers` (the remote unit after `remoteAfter`), `before`
    // run on it before it starts.
    void start(u32 speakers, int remoteAfter, const std::function<void(RingSim*)>& before = nullptr)
    {
        if (!gAlsaLib) gStandin.load();
        ASSERT_TRUE(gStandin.ready()) << "the ALSA stand-in did not load";
        logger = log_capture_start();
        ASSERT_NE(logger, nullptr);
        gLogger = logger;
        get_or_create_log_group(logger, OA_STR("GLOBAL"), OA_LogLevel_Debug, kTestLogFlags);
        gPlatform.midiSend = linux_midi_send;
        gPlatform.getMsecStamp = linux_get_msec_stamp;
        gPlatform.sleep = linux_sleep;

        ring_sim_reset(&sim, speakers, remoteAfter);
        if (before) before(&sim);
        gStandin.set_devices(port_line(0, 0, 0, "both", "", "Ring"));
        ASSERT_EQ(linux_midi_begin(&ports, &ring, &check), 1u);
        ASSERT_EQ(pthread_create(&inputThread, nullptr, run_input_thread, &gMidiInputThread), 0);
        inputRunning = true;
        while (__atomic_load_n(&gMidiInputThread.running, __ATOMIC_ACQUIRE) != 1) nap_ms(1);
        ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Input), 1u);
        ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Output), 1u);
        ring_sim_start_real_time(&sim, gStandin.setOutputHook, gStandin.inject, 0, 0, 0);

        app.reset(new AppState());
        default_preset_data(&app->workingSettings.preset);
        app->storedSettings = app->workingSettings;
        app->requestedSource = 11;
        app->pendingVolume = 0xFF;
        h = &app->midiHandler;
        zr5_midi_handler_setup(h, &ring);
        get_or_create_log_group(logger, OA_STR("Zr5-Midi"), OA_LogLevel_Danger, kTestLogFlags);
        app->midiPorts = ports;
        midi_parse_ports(app.get());
        ASSERT_EQ(h->outputPort.load(), ports->outputs[0]);
        h->threadState.store(Zr5Thread_Run, std::memory_order_release);
        handlerThread = std::thread([this] { zr5_midi_handle_thread(&h->threadArena, h); });
    }

    // The interface thread's frames, every 16 ms, until `done` holds (at
    // most `ms` of wall time); `each` runs before every frame.
    bool frames_until(const std::function<bool()>& done, u32 ms, const std::function<void()>& each = nullptr)
    {
        u64 begin = linux_get_msec_stamp();
        for (;;)
        {
            if (done()) return true;
            if (linux_get_msec_stamp() - begin > ms) return false;
            if (each) each();
            u32 previous = app->speakerCount;
            app->speakerCount = h->manager.speakerCount.load();
            midi_update_connection(app.get(), previous, 0.016f);
            nap_ms(16);
        }
    }
    bool synced(u32 count)
    {
        return app->syncState == SyncState_Synced && app->speakerCount == count && zr5_midi_queue_is_empty(h);
    }
    // Frames until every one of `count` loudspeakers plays `level`, with
    // nothing left to send.
    bool all_play(u32 count, u8 level, u32 ms)
    {
        return frames_until(
            [&] {
                if (!synced(count)) return false;
                for (u32 k = 1; k <= count; ++k)
                    if (ring_sim_copy_speaker(&sim, k).volume != level) return false;
                return true;
            },
            ms);
    }
    void within_their_ceilings(u32 count)
    {
        for (u32 k = 1; k <= count; ++k)
        {
            RingSimSpeaker sp = ring_sim_copy_speaker(&sim, k);
            EXPECT_LE(sp.volume, ring_sim_ceiling(&sp)) << "loudspeaker " << k;
            EXPECT_EQ(sp.aboveCeiling, 0u) << "loudspeaker " << k;
        }
    }
    void clear_above_ceiling(u32 count)
    {
        std::lock_guard<std::recursive_mutex> hold(sim.lock);
        for (u32 k = 1; k <= count; ++k) ring_sim_speaker(&sim, k)->aboveCeiling = 0;
    }

    void TearDown() override
    {
        if (handlerThread.joinable())
        {
            h->threadState.store(Zr5Thread_StopRequested, std::memory_order_release);
            handlerThread.join();
            EXPECT_EQ(h->threadState.load(), (u32)Zr5Thread_Stopped);
        }
        ring_sim_stop(&sim);
        if (inputRunning)
        {
            linux_midi_end(ports, &gMidiInputThread);
            pthread_join(inputThread, nullptr);
        }
        if (ring.base) linux_circular_buffer_deallocate(&ring);
        app.reset();
        gPlatform = PlatformApi();
        if (logger) log_capture_end(logger);
    }
};

TEST_F(RingConnectionThread, SyncsWithTheHandlerThread)
{
    start(3, 0);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(frames_until([&] { return synced(3); }, 8000));
    EXPECT_EQ(app->syncState, (u32)SyncState_Synced);
    EXPECT_EQ(app->speakerCount, 3u);
    remote_set_volume(app.get(), 0x33);
    EXPECT_TRUE(all_play(3, 0x33, 3000));
}

// The lowering to one loudspeaker lost on its cable, with the handler on its
// own thread: it is asked back and sent again; the displays show what plays.
TEST_F(RingConnectionThread, LostLoweringToOneLoudspeaker)
{
    start(3, 3, [](RingSim* sim) {
        for (u32 k = 1; k <= 3; ++k) ring_sim_speaker(sim, k)->source = Zr5SourceKind_Digital1 + (k == 2 ? 0x10 : 0);
    });
    if (HasFatalFailure()) return;
    ASSERT_TRUE(frames_until([&] { return synced(3); }, 8000));
    remote_set_volume(app.get(), 127);
    ASSERT_TRUE(all_play(3, 127, 4000));
    clear_above_ceiling(3);
    ring_sim_lose_next(&sim, 2, Zr5Controller_Volume);
    {
        std::lock_guard<std::recursive_mutex> hold(sim.lock);
        ring_sim_speaker(&sim, 2)->source = (u8)Zr5SourceKind_Analog | (u8)Zr5SourceRouting_Own; // gain 40: 103
    }
    EXPECT_TRUE(frames_until([&] { return ring_sim_copy_speaker(&sim, 2).volume == 103 && synced(3); }, 8000));
    EXPECT_EQ(ring_sim_copy_speaker(&sim, 2).lost, 1u) << "the fault happened";
    within_their_ceilings(3);
    for (u32 k : {1u, 3u}) EXPECT_EQ(ring_sim_copy_speaker(&sim, k).volume, 127) << k;
    frames_until([] { return false; }, 300);
    EXPECT_EQ(app->volume, 127);
    EXPECT_EQ(ring_sim_remote(&sim)->volume, 127);
}

// Loudspeaker 2 switched to Analog on its own panel with its next three
// lowerings lost, the handler on its own thread: the quick writes fail, the
// slow one brings it down within the poll, the quick writes and one slow
// turn, and the log says both once.
TEST_F(RingConnectionThread, ThreeLoweringsLostToOneSwitchedByHand)
{
    start(3, 3, [](RingSim* sim) {
        for (u32 k = 1; k <= 3; ++k) ring_sim_speaker(sim, k)->source = Zr5SourceKind_Digital1 + (k == 2 ? 0x10 : 0);
    });
    if (HasFatalFailure()) return;
    ASSERT_TRUE(frames_until([&] { return synced(3); }, 8000));
    remote_set_volume(app.get(), 127);
    ASSERT_TRUE(all_play(3, 127, 4000));
    clear_above_ceiling(3);
    log_capture_take(logger);
    ring_sim_lose_next(&sim, 2, Zr5Controller_Volume, ZR5_CONFIRM_TRIES);
    ring_sim_reset_above(&sim, 2);
    ring_sim_set_by_hand(&sim, 2, Zr5Controller_Source, (u8)Zr5SourceKind_Analog | (u8)Zr5SourceRouting_Own);
    EXPECT_TRUE(frames_until([&] { return ring_sim_copy_speaker(&sim, 2).volume == 103; }, 8000));
    EXPECT_EQ(ring_sim_copy_speaker(&sim, 2).lost, ZR5_CONFIRM_TRIES) << "the fault happened";
    u64 above = ring_sim_longest_above_us(&sim, 2);
    printf("[ figure ] three lowerings lost, the handler's thread: loudspeaker 2 above its ceiling for %.3f s\n",
           (double)above / 1e6);
    // The poll, three quick writes with their answers and one slow turn,
    // with a step's slack for each.
    EXPECT_LE(above, 1000000u + 8 * 50000u + (u64)(ZR5_GUARD_SLOW_PACE * 1e6) + 200000u);
    frames_until([] { return false; }, 500);
    within_their_ceilings(3);
    std::string said = log_capture_take(logger);
    EXPECT_EQ(said.find("Speaker 2 never confirmed its level") != std::string::npos, true) << said;
    EXPECT_EQ(said.find("Speaker 2 plays 103 within its ceiling 103 again: mended") != std::string::npos, true) << said;
    EXPECT_EQ(h->unmended.load(), 0u);
}

// A recount with the LFE mix on the old centre, with the handler on its own
// thread and the user raising the level on every frame through it.
TEST_F(RingConnectionThread, RecountWithTheLfeMix)
{
    start(5, 1);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(frames_until([&] { return synced(5); }, 8000));
    app->workingSettings.preset.lfeToCenter = 1;
    remote_set_audio_source(app.get(), 1);
    frames_until([] { return false; }, 1500);
    remote_set_volume(app.get(), 127);
    ASSERT_TRUE(all_play(5, 115, 4000));
    ASSERT_TRUE(mixes(ring_sim_copy_speaker(&sim, 3)));
    clear_above_ceiling(5);
    ring_sim_remove_speaker(&sim, 5);
    u64 begin = linux_get_msec_stamp();
    frames_until([&] { return linux_get_msec_stamp() - begin > 5000; }, 6000,
                 [&] { remote_set_volume(app.get(), 127); });
    EXPECT_TRUE(all_play(4, 127, 6000));
    within_their_ceilings(4);
    for (u32 k = 1; k <= 4; ++k) EXPECT_FALSE(mixes(ring_sim_copy_speaker(&sim, k))) << k;
    EXPECT_EQ(app->volume, 127);
    EXPECT_EQ(ring_sim_remote(&sim)->volume, 127);
}

} // namespace
