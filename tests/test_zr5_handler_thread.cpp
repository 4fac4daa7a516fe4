// The protocol handler in real time: its own thread with the platform's
// ports and input thread over the ALSA stand-in and the simulated ring,
// the test thread adding to the queue meanwhile; then the stop handshake
// and the closing frame's drain from the test thread.
#include <pthread.h>

#include <atomic>
#include <memory>
#include <thread>

#include "linux_orvik.h"
#include "linux_orvik_threads.h"
#include "log_capture.h"
#include "ring_sim/ring_sim.h"
#include "test_midi_support.h"
#include "zr5_midi_handler.h"

namespace {

static void platform_thread(OA_MemoryArena* arena, PlatformThreadFunction* function, void* data, pthread_t* out)
{
    struct Start
    {
        OA_MemoryArena* arena;
        PlatformThreadFunction* function;
        void* data;
    };
    Start* start = new Start{arena, function, data};
    pthread_create(
        out, nullptr,
        [](void* p) -> void* {
            Start* s = (Start*)p;
            s->function(s->arena, s->data);
            delete s;
            return nullptr;
        },
        start);
}

// Waits until `done` holds, at most `ms`; a hang fails instead of blocking.
template <typename F> bool wait_for(F done, u32 ms)
{
    for (u32 i = 0; i < ms; i++)
    {
        if (done()) return true;
        nap_ms(1);
    }
    return done();
}

// One run with the stand-in's port flags (partial writes among them).
void run_on_the_ring(const char* flags)
{
    if (!gAlsaLib) gStandin.load();
    ASSERT_TRUE(gStandin.ready()) << "the ALSA stand-in did not load";
    OA_Logger* logger = log_capture_start();
    ASSERT_NE(logger, nullptr);
    gLogger = logger;
    gPlatform.midiSend = linux_midi_send;
    gPlatform.getMsecStamp = linux_get_msec_stamp;
    gPlatform.sleep = linux_sleep;

    RingSim sim;
    ring_sim_reset(&sim, 4);
    gStandin.set_devices(port_line(0, 0, 0, "both", flags, "Ring"));
    MidiPortList* ports = nullptr;
    CircularBuffer ring = {};
    LinuxMidiDeviceCheck check = {};
    ASSERT_EQ(linux_midi_begin(&ports, &ring, &check), 1u);
    pthread_t inputThread;
    ASSERT_EQ(pthread_create(&inputThread, nullptr, run_input_thread, &gMidiInputThread), 0);
    ASSERT_TRUE(wait_for([] { return __atomic_load_n(&gMidiInputThread.running, __ATOMIC_ACQUIRE) == 1; }, 2000));
    ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Input), 1u);
    ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Output), 1u);
    ring_sim_start_real_time(&sim, gStandin.setOutputHook, gStandin.inject, 0, 0, 0);

    auto handler = std::make_unique<Zr5MidiHandler>();
    zr5_midi_handler_setup(handler.get(), &ring);
    handler->outputPort = ports->outputs[0];
    handler->threadState.store(Zr5Thread_Run, std::memory_order_release);
    pthread_t handlerThread;
    platform_thread(&handler->threadArena, zr5_midi_handle_thread, handler.get(), &handlerThread);

    // Counted after the first announce.
    EXPECT_TRUE(wait_for([&] { return handler->manager.speakerCount.load() == 4; }, 5000));

    // The interface thread changes the level again and again meanwhile.
    for (u32 i = 0; i < 200; i++)
    {
        zr5_midi_add_to_queue(handler.get(), oa_midi_message(0xB0, 0x07, i & 0x7F), 0.0f, 1);
        zr5_midi_add_to_queue(handler.get(), oa_midi_message(0xB2, 0x09, (i * 3) & 0x7F), 0.0f, 1);
        u8 volume = handler->manager.speakers[0].volume; // read without a lock, as the screens do
        (void)volume;
        nap_ms(1);
    }
    const u8 lastVolume = 199 & 0x7F, lastShelf = (199 * 3) & 0x7F;
    EXPECT_TRUE(wait_for([&] { return handler->manager.speakers[0].volume == lastVolume; }, 5000));
    EXPECT_TRUE(wait_for([&] { return ring_sim_copy_speaker(&sim, 2).highShelf == lastShelf; }, 5000));

    // Stop: request, wait for the thread to report it stopped.
    handler->threadState.store(Zr5Thread_StopRequested, std::memory_order_release);
    EXPECT_TRUE(wait_for([&] { return handler->threadState.load(std::memory_order_acquire) == Zr5Thread_Stopped; },
                         2000));
    pthread_join(handlerThread, nullptr);

    // The closing frame: this thread now owns the ring and the handler and
    // drains the queue for at most a second.
    zr5_midi_add_to_queue(handler.get(), oa_midi_message(0xB0, 0x03, 0x03), 0.0f, 1);
    zr5_midi_add_to_queue(handler.get(), oa_midi_message(0xB0, 0x07, 0x10), 0.0f, 1);
    u64 start = linux_get_msec_stamp(), previous = start;
    while (!zr5_midi_queue_is_empty(handler.get()) && linux_get_msec_stamp() - start < 1000)
    {
        u64 now = linux_get_msec_stamp();
        zr5_midi_handle(handler.get(), (f32)(now - previous) / 1000.0f);
        previous = now;
    }
    EXPECT_TRUE(zr5_midi_queue_is_empty(handler.get()));
    EXPECT_EQ(ring_sim_copy_speaker(&sim, 4).volume, 0x10);
    EXPECT_EQ(handler->manager.speakers[4].volume, 0x10);
    // However the port cut the writes, the ring saw whole messages only.
    for (const RingSimTraffic& t : ring_sim_copy_traffic(&sim))
        if (t.fromHost) { EXPECT_EQ(t.bytes.size(), 3u) << flags; }

    ring_sim_stop(&sim);
    linux_midi_end(ports, &gMidiInputThread);
    pthread_join(inputThread, nullptr);
    linux_circular_buffer_deallocate(&ring);
    gPlatform = PlatformApi();
    log_capture_end(logger);
}

TEST(Zr5HandlerThread, RunsOnTheRingThenStopsAndDrains) { run_on_the_ring(""); }
TEST(Zr5HandlerThread, WritesOfOneByte) { run_on_the_ring("writemax=1"); }
TEST(Zr5HandlerThread, WritesOfTwoBytes) { run_on_the_ring("writemax=2"); }

} // namespace
