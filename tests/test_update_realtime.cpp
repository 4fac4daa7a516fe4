// Concurrency of the update: the flush against a writing input thread, and
// one standard update in real time through the platform's ports, its input
// thread, the simulated ring and the simulated loudspeaker.
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.h"
#include "boot_sim/boot_sim.h"
#include "firmware_util.h"
#include "linux_midi.h"
#include "ring_sim/ring_sim.h"
#include "test_midi_support.h"

namespace
{
typedef std::vector<u8> Bytes;

TEST(UpdateFlush, MovesOnlyTheReadIndexWhileTheWriterRuns)
{
    CircularBuffer ring = {};
    linux_circular_buffer_allocate(&ring, 64 * 1024);
    UpdateState update = {};
    update.midiInput = &ring;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        u64 written = 0;
        while (!stop.load(std::memory_order_relaxed))
        {
            u64 read = __atomic_load_n(&ring.readIndex, __ATOMIC_ACQUIRE);
            if (written - read >= ring.mask) continue;
            ring.base[written & ring.mask] = (u8)written;
            __atomic_store_n(&ring.writeIndex, ++written, __ATOMIC_RELEASE);
        }
    });
    for (u32 i = 0; i < 20000; ++i)
    {
        update_flush_midi_input(&update);
        u64 read = __atomic_load_n(&ring.readIndex, __ATOMIC_ACQUIRE);
        u64 write = __atomic_load_n(&ring.writeIndex, __ATOMIC_ACQUIRE);
        ASSERT_LE(read, write);
    }
    stop = true;
    writer.join();
    // Bytes after the flush stay in the ring.
    u64 write = ring.writeIndex;
    update_flush_midi_input(&update);
    EXPECT_EQ(ring.readIndex, write);
    ring.base[write & ring.mask] = 0x42;
    __atomic_store_n(&ring.writeIndex, write + 1, __ATOMIC_RELEASE);
    EXPECT_EQ(ring.writeIndex - ring.readIndex, 1u);
    linux_circular_buffer_deallocate(&ring);
}

std::string hex_of(u32 address, const Bytes& bytes)
{
    std::string text = ":020000040000FA\n";
    char line[80];
    for (size_t at = 0; at < bytes.size(); at += 16)
    {
        u32 n = (u32)std::min<size_t>(16, bytes.size() - at);
        u32 a = address + (u32)at;
        u32 sum = n + (a >> 8) + (a & 0xFF);
        int k = snprintf(line, sizeof(line), ":%02X%04X00", n, a);
        for (u32 i = 0; i < n; ++i)
        {
            k += snprintf(line + k, sizeof(line) - k, "%02X", bytes[at + i]);
            sum += bytes[at + i];
        }
        snprintf(line + k, sizeof(line) - k, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += line;
    }
    return text;
}

f64 now_seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Runs one standard update in real time; `during` is called after every
// frame with the seconds since the start; it takes the ring's lock itself
// to read the loudspeaker (never around port calls: a send takes the port
// lock and then, through the stand-in's hook, the ring's).
struct RealTimeRun
{
    std::string log;
    u32 active;
    u32 version;
    u8 ringFirmware;
    std::string brick;
    bool failedBox;
};
typedef std::function<void(AppState*, MidiPortList*, RingSim*, BootSim*, f64)> DuringFn;

RealTimeRun run_realtime_update(DuringFn during)
{
    RealTimeRun out = {};
    AppHarness h;
    RingSim ring;
    ring_sim_reset(&ring, 1);
    BootSim sim;
    Bytes fixup = Bytes(0x5B7, 0x3C);
    boot_sim_init(&sim, BootSimMode_NewBootloader, fixup);
    boot_sim_write_flash(&sim, 0x800, boot_sim_firmware_body(0x01070000, 3000, 2));
    sim.eeprom[0x3FF] = 0xFF;
    boot_sim_power_cycle(&sim);
    BootSimRing link;
    boot_sim_attach(&link, &sim, &ring, 1);

    // The application's frames run before the input thread starts: in this
    // one test process both units share their globals, which every frame
    // sets again. The update itself is then driven frame by frame.
    h.memory.platform.midiSend = linux_midi_send;
    h.frame();
    AppState* app = h.app();
    EXPECT_NE(app, nullptr);
    if (!app) return out;
    app->midiHandler.threadState.store(Zr5Thread_Stopped); // the harness runs no thread
    app->speakerCount = 1;
    // The platform's own block mapping from here on, as its unit has it.
    gBlockAllocator.allocate = linux_memory_allocate;
    gBlockAllocator.deallocate = linux_memory_deallocate;

    gStandin.set_devices(port_line(0, 0, 0, "both", "", "Ring"));
    MidiPortList* ports = nullptr;
    LinuxMidiDeviceCheck check = {};
    EXPECT_EQ(linux_midi_begin(&ports, &h.memory.midiInput, &check), 1u);
    pthread_t thread;
    EXPECT_EQ(pthread_create(&thread, nullptr, run_input_thread, &gMidiInputThread), 0);
    while (__atomic_load_n(&gMidiInputThread.running, __ATOMIC_ACQUIRE) != 1) nap_ms(1);
    EXPECT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Input), 1u);
    EXPECT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Output), 1u);
    ring_sim_start_real_time(&ring, gStandin.setOutputHook, gStandin.inject, 0, 0, 0);
    app->midiHandler.outputPort.store(ports->outputs[0]);

    Bytes body = boot_sim_firmware_body(0x01080000, 2000, 3);
    std::string text = hex_of(0, Bytes(64, 0x11)) + hex_of(0x800, body) + ":00000001FF\n";
    start_update(app, FwUpdate{{0, 0, 1}, {text.size(), (u8*)text.data()}}, OA_Version{0, 7, 1}, 0);
    EXPECT_EQ(app->update.active, 1u);
    f64 last = now_seconds(), start = last;
    while (app->update.active && now_seconds() - start < 20.0)
    {
        nap_ms(10);
        f64 t = now_seconds();
        update_frame(app, (f32)(t - last));
        last = t;
        if (during) during(app, ports, &ring, &sim, t - start);
    }
    ring_sim_stop(&ring);
    linux_midi_end(ports, &gMidiInputThread);
    pthread_join(thread, nullptr);
    out.log = h.log();
    out.active = app->update.active;
    out.version = boot_sim_firmware_version(&sim);
    out.ringFirmware = ring_sim_copy_speaker(&ring, 1).firmware;
    out.brick = sim.brick;
    for (const AppHarnessMessage& m : h.messages) out.failedBox = out.failedBox || m.text.find("failed") != std::string::npos;
    linux_circular_buffer_deallocate(&h.memory.midiInput);
    return out;
}

TEST(UpdateRealTime, StandardUpdateThroughThePlatform)
{
    if (!gAlsaLib) gStandin.load();
    ASSERT_TRUE(gStandin.ready()) << "the ALSA stand-in did not load";
    RealTimeRun r = run_realtime_update(nullptr);
    EXPECT_EQ(r.active, 0u);
    EXPECT_NE(r.log.find("Done updating!"), std::string::npos);
    EXPECT_EQ(r.version, 0x01080000u);
    EXPECT_EQ(r.ringFirmware, 0x18);
    EXPECT_EQ(r.brick, "");
}

// The output port hangs up while the firmware is written and is opened
// again a moment later (an unplug and replug; the record the connection
// logic then hands the handler is followed): the update completes.
TEST(UpdateRealTime, OutputHangsUpAndComesBackMidWrite)
{
    if (!gAlsaLib) gStandin.load();
    ASSERT_TRUE(gStandin.ready()) << "the ALSA stand-in did not load";
    ASSERT_NE(gStandin.hangUp, nullptr);
    f64 hungAt = 0;
    bool reopened = false;
    RealTimeRun r = run_realtime_update([&](AppState* app, MidiPortList* ports, RingSim* ring, BootSim* sim, f64 t) {
        u32 writes;
        {
            std::lock_guard<std::recursive_mutex> hold(ring->lock);
            writes = sim->programWrites;
        }
        if (!hungAt && writes >= 3)
        {
            gStandin.hangUp(0, 0, 0, 0);
            hungAt = t;
        }
        if (hungAt && !reopened && t > hungAt + 0.5)
        {
            linux_midi_close_port(ports, 0, MidiPortType_Output);
            EXPECT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Output), 1u);
            app->midiHandler.outputPort.store(ports->outputs[0]);
            reopened = true;
        }
    });
    EXPECT_TRUE(reopened);
    EXPECT_EQ(r.active, 0u);
    EXPECT_NE(r.log.find("Done updating!"), std::string::npos);
    EXPECT_NE(r.log.find("bytes failed to send"), std::string::npos);
    EXPECT_EQ(r.version, 0x01080000u);
    EXPECT_FALSE(r.failedBox);
    EXPECT_EQ(r.brick, "");
}
} // namespace
