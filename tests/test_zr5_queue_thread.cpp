// Two threads on one queue: the interface thread keeps coalescing values
// for one loudspeaker while the handler takes, "sends" and applies them.
// Every applied value was sent, nothing is doubled, and the last value
// added is the last one sent and the one the model ends with.
#include <atomic>
#include <chrono>
#include <thread>

#include "zr5_handler_support.h"

TEST(Zr5QueueThread, CoalescingWhileTaking)
{
    OA_Logger* logger = log_capture_start();
    ASSERT_NE(logger, nullptr);
    gLogger = logger;
    auto handler = make_test_handler();
    handler->logGroup = get_or_create_log_group(logger, OA_STR("Zr5-Midi"), OA_LogLevel_Danger, ORVIK_LOG_FLAGS_DEFAULT);
    set_count(handler.get(), 2);
    // On Digital 1: the whole scale allowed, no level held to a ceiling.
    for (Zr5Speaker& s : handler->manager.speakers) s.source = Zr5SourceKind_Digital1;

    const u32 adds = 200000;
    std::atomic<bool> done{false};
    // A bound for a hang only: on a loaded machine the hand-offs between the
    // threads are slow, and a run cut short would show as wrong values.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // Waits sleep rather than yield: with more threads than cores a yield
    // often hands the core straight back, while the other thread waits.
    auto nap = [] { std::this_thread::sleep_for(std::chrono::microseconds(20)); };
    std::thread producer([&] {
        for (u32 i = 0; i < adds; i++)
        {
            // Runs of HighShelf for loudspeaker 2 (never comes back: taken and
            // removed) and of Volume for all (in flight until "confirmed").
            if ((i / 5) % 2) zr5_midi_add_to_queue(handler.get(), cc(0xB2, 0x09, i & 0x7F), 0.0f, 1);
            else zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x07, i & 0x7F), 0.0f, 1);
            // Now and then let the queue run dry, so that two values sent one
            // after the other are never 128 adds apart (equal by wrapping).
            if (i % 40 == 39)
                while (!zr5_midi_queue_is_empty(handler.get()) && std::chrono::steady_clock::now() < deadline) nap();
        }
        done = true;
    });

    std::vector<u8> sentShelf, sentVolume;
    bool appliedMatchesSent = true;
    std::vector<OA_MidiMessage> sentAt(ZR5_QUEUE_SIZE, 0); // what went out from each position
    for (;;)
    {
        bool finished = done.load();
        MidiInteraction e;
        u32 behind;
        Zr5QueueTake took = zr5_midi_queue_take(handler.get(), 50, &e, &behind);
        if (took == Zr5QueueTake_None)
        {
            // Confirm everything in flight, as echoes would.
            u32 send = handler->sendIndex;
            for (u32 at = handler->readIndex; at != send; at = (at + 1) & ZR5_QUEUE_MASK)
            {
                MidiInteraction confirmed = handler->queue[at];
                if (confirmed.message != sentAt[at]) appliedMatchesSent = false;
                zr5_midi_parse(handler.get(), &confirmed, (at + 1) & ZR5_QUEUE_MASK);
            }
            handler->readIndex = send;
            if (finished && zr5_midi_queue_is_empty(handler.get())) break;
            if (std::chrono::steady_clock::now() > deadline) break;
            nap();
            continue;
        }
        u8 v = oa_midi_value(e.message);
        if (oa_midi_controller(e.message) == 0x09)
        {
            sentShelf.push_back(v);
            zr5_midi_parse(handler.get(), &e, behind);
            if (handler->manager.speakers[2].highShelf != v) appliedMatchesSent = false;
        }
        else
        {
            sentVolume.push_back(v);
            sentAt[(behind - 1) & ZR5_QUEUE_MASK] = e.message;
        }
    }
    producer.join();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the threads did not get through in time";

    EXPECT_TRUE(appliedMatchesSent);
    ASSERT_FALSE(sentShelf.empty());
    // adds is a multiple of 10: the last run is HighShelf, the one before it Volume.
    EXPECT_EQ(sentShelf.back(), (adds - 1) & 0x7F) << "the last value added is the last sent";
    EXPECT_EQ(handler->manager.speakers[2].highShelf, (adds - 1) & 0x7F);
    ASSERT_FALSE(sentVolume.empty());
    EXPECT_EQ(sentVolume.back(), (adds - 6) & 0x7F);
    EXPECT_EQ(handler->manager.speakers[0].volume, (adds - 6) & 0x7F);
    EXPECT_EQ(handler->manager.speakers[1].volume, (adds - 6) & 0x7F);
    // Consecutive adds always differ, so two equal sends in a row would be a doubled entry.
    u32 doubled = 0;
    for (size_t i = 1; i < sentShelf.size(); i++) doubled += sentShelf[i] == sentShelf[i - 1];
    for (size_t i = 1; i < sentVolume.size(); i++) doubled += sentVolume[i] == sentVolume[i - 1];
    EXPECT_EQ(doubled, 0u);
    log_capture_end(logger);
}

// The interface thread routes to a digital input while the handler thread
// routes to Analog for the remote unit, again and again. However the two
// meet, the queue holds whole routings one after the other (loudspeakers 1
// to 4 on one input each), so the loudspeakers never end on different
// inputs; the remote unit's routing reads the options the other one keeps.
TEST(Zr5QueueThread, RoutingFromBothThreadsKeepsWholeRoutings)
{
    OA_Logger* logger = log_capture_start();
    ASSERT_NE(logger, nullptr);
    gLogger = logger;
    auto handler = make_test_handler();
    handler->logGroup = get_or_create_log_group(logger, OA_STR("Zr5-Midi"), OA_LogLevel_Danger, ORVIK_LOG_FLAGS_DEFAULT);
    set_count(handler.get(), 4);
    set_switches(handler.get(), 0b1010);

    const u32 routings = 200; // 4 entries each, well inside the queue
    std::atomic<u32> ready{0};
    auto start = [&] {
        ready.fetch_add(1);
        while (ready.load() < 2) {}
    };
    std::thread remoteUnit([&] {
        start();
        for (u32 i = 0; i < routings; i++)
            zr5_remote_handle_unsolicited(handler.get(), cc(0xB0, Zr5Controller_HWSource, 0));
    });
    start();
    for (u32 i = 0; i < routings; i++)
        zr5_midi_set_global_source(handler.get(), Zr5SourceKind_Digital, Zr5SourceOption_FourOrMore);
    remoteUnit.join();

    std::vector<OA_MidiMessage> sources;
    for (u32 at = handler->readIndex; at != handler->writeIndex; at = (at + 1) & ZR5_QUEUE_MASK)
        if (oa_midi_controller(handler->queue[at].message) == Zr5Controller_Source)
            sources.push_back(handler->queue[at].message);
    ASSERT_EQ(sources.size(), 2 * routings * 4);
    u32 torn = 0;
    for (size_t run = 0; run < sources.size(); run += 4)
    {
        bool analog = (oa_midi_value(sources[run]) & 0x70) == 0x40;
        for (u32 k = 0; k < 4; k++)
        {
            OA_MidiMessage m = sources[run + k];
            if (oa_midi_status(m) != 0xB1 + k || ((oa_midi_value(m) & 0x70) == 0x40) != analog) torn++;
        }
    }
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(handler->sourceOptions.load(), (u32)Zr5SourceOption_FourOrMore);
    log_capture_end(logger);
}

// The handler applies OpMode commands to the summary while the interface
// thread clears its mute bit (a solo) at the same moment: the clear is
// never lost to the handler's store of the bits it read before it.
TEST(Zr5QueueThread, MuteClearDuringAnOpModeParseIsKept)
{
    Zr5Speaker summary;
    zr5_speaker_set_defaults(&summary);
    const u32 rounds = 50000;
    std::atomic<u32> round{0}, parsed{0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::thread handlerThread([&] {
        for (u32 r = 1; r <= rounds; r++)
        {
            while (round.load(std::memory_order_acquire) != r)
                if (std::chrono::steady_clock::now() > deadline) return;
            // Neither command touches the mute bit.
            zr5_midi_parse(&summary, cc(0xB0, Zr5Controller_OpMode,
                                        (r & 1) ? Zr5OpMode_SimPortedBoxOn : Zr5OpMode_SimSmallBoxOn));
            parsed.store(r, std::memory_order_release);
        }
    });
    u32 lost = 0, done = 0;
    for (u32 r = 1; r <= rounds; r++)
    {
        summary.opMode = Zr5OpModeBit_Mute;
        round.store(r, std::memory_order_release);
        summary.opMode.fetch_and((u8)~Zr5OpModeBit_Mute);
        while (parsed.load(std::memory_order_acquire) != r && std::chrono::steady_clock::now() < deadline) {}
        if (parsed.load() != r) break;
        done++;
        if (summary.opMode.load() & Zr5OpModeBit_Mute) lost++;
    }
    handlerThread.join();
    EXPECT_EQ(done, rounds) << "the threads did not get through in time";
    EXPECT_EQ(lost, 0u);
}
