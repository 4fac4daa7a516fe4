// The transport against a simulated bootloader on the ring: stepped with
// the ring in process (the reply framed out of the input ring by read_func),
// and in real time through the platform's port, input thread and ring.
#include <gtest/gtest.h>
#include <pthread.h>

#include <random>
#include <vector>

#include "app.h"
#include "boot_sim/boot_sim.h"
#include "firmware_util.h"
#include "linux_midi.h"
#include "orvik_bootload.h"
#include "ring_sim/ring_sim.h"
#include "test_midi_support.h"
#include "zr5_midi_wrappers.h"

namespace
{
typedef std::vector<u8> Bytes;

// The fixed seed gives the same 0x5B7 (1463) bytes on each run, so a failure can be repeated. Each
// byte is the low eight bits of one generator output.
Bytes some_fixup()
{
    std::mt19937 rng(3);
    Bytes fixup(0x5B7);
    for (u8& b : fixup) b = (u8)rng();
    return fixup;
}

// Write callback of the stepped run. It casts the pair's output pointer back to the RingSim it
// really is, so it may only be used with a pair built that way; with a real port in the pair the
// cast would be wrong.
u32 ring_write(u32 count, void* bytes, void* user)
{
    return ring_sim_host_send((RingSim*)((UpdateMidiPair*)user)->output, bytes, count);
}

// Sends the same request twice over one simulator, first as SysEx and then raw. The trace keeps
// growing over both passes, which is why a size of 1 at the end says something about the second.
TEST(BootTalkRing, VersionRequestSteppedWithTheRing)
{
    RingSim ring;
    ring_sim_reset(&ring, 1);
    ring_sim_set_byte_rate(&ring, true);
    CircularBuffer input = {};
    linux_circular_buffer_allocate(&input, 64 * 1024);
    ring_sim_set_input_ring(&ring, &input);
    BootSim sim;
    boot_sim_init(&sim, BootSimMode_NewBootloader, some_fixup());
    BootSimRing link;
    boot_sim_attach(&link, &sim, &ring, 1);

    // The output "port" is the ring itself in this run.
    UpdateMidiPair pair = {&input, (MidiPort*)&ring};
    Bootloader boot = {};
    boot.context.user = &pair;
    boot.context.write = ring_write;
    boot.context.read = read_func;
    for (u32 sysex : {1u, 0u})
    {
        boot.context.sysexMode = sysex;
        ASSERT_TRUE(bootloader_make_request(&boot.context, BootloaderCommand_ReadVersion, 0, 2, nullptr));
        BootloaderFrameResult r = BootloaderFrameResult_Busy;
        // At most 30 steps of 1/30 s, one second of the transport's time. A raw request that is
        // still Busy when the steps run out also passes the check below.
        for (u32 frame = 0; frame < 30 && r == BootloaderFrameResult_Busy; ++frame)
        {
            r = bootloader_handle_frame(&boot.context, 1.0f / 30);
            // The ring moves after the transport has run, so bytes delivered in this step are
            // picked up by the next call of bootloader_handle_frame.
            boot_sim_ring_advance(&link, 33);
        }
        if (sysex)
        {
            ASSERT_EQ(r, BootloaderFrameResult_ReplyReady);
            EXPECT_TRUE(bootloader_check_reply(&boot, BootloaderCommand_ReadVersion, 2));
            // Empties the received reply so that the raw pass does not start with the bytes of the
            // SysEx pass.
            boot.context.replyRun.size = 0;
        }
        else
        {
            // Raw packets carry bytes above 0x7F that MIDI framing takes for
            // status bytes: raw mode does not survive a MIDI ring.
            EXPECT_NE(r, BootloaderFrameResult_ReplyReady);
        }
    }
    ASSERT_EQ(sim.trace.size(), 1u); // the raw request never formed a packet on the ring
    EXPECT_EQ(sim.trace[0].command, 0u);
    EXPECT_EQ(sim.trace[0].sysex, 1u);
    linux_circular_buffer_deallocate(&input);
}

TEST(BootTalkRing, UploadEntersTheBootloaderAndTheFlagIsShared)
{
    RingSim ring;
    ring_sim_reset(&ring, 1);
    CircularBuffer input = {};
    linux_circular_buffer_allocate(&input, 64 * 1024);
    ring_sim_set_input_ring(&ring, &input);
    BootSim sim;
    boot_sim_init(&sim, BootSimMode_NewBootloader, some_fixup());
    boot_sim_write_flash(&sim, 0x800, boot_sim_firmware_body(0x01080000, 3000, 1));
    // Set to a non-zero value first, so that the 0 expected at the end shows a change.
    sim.eeprom[0x3FF] = 0xFF;
    boot_sim_power_cycle(&sim);
    // Precondition of the test: the simulator must be running firmware, or the mode check after
    // the upload message would prove nothing.
    ASSERT_EQ(sim.mode, (u32)BootSimMode_Firmware);
    BootSimRing link;
    boot_sim_attach(&link, &sim, &ring, 1);
    EXPECT_EQ(ring_sim_speaker(&ring, 1)->firmware, 0x18);
    // One complete control change: status 0xB1 addresses the second MIDI channel, then follow
    // controller and value.
    const u8 upload[3] = {0xB1, Zr5Controller_Upload, Zr5Upload_Entry};
    ring_sim_host_send(&ring, upload, 3);
    boot_sim_ring_advance(&link, 20);
    EXPECT_EQ(sim.mode, (u32)BootSimMode_NewBootloader);
    EXPECT_EQ(ring_sim_speaker(&ring, 1)->eeprom[0][0x3FF], 0);
    linux_circular_buffer_deallocate(&input);
}

class BootTalkRealTime : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!gAlsaLib) gStandin.load();
    }
    // The order matters: the simulated ring stops first, then the input thread is ended and
    // joined, and the input buffer is freed last, when nobody writes to it any more. This also
    // runs after a failed ASSERT.
    void TearDown() override
    {
        ring_sim_stop(&ring);
        if (started)
        {
            linux_midi_end(ports, &gMidiInputThread);
            pthread_join(thread, nullptr);
        }
        linux_circular_buffer_deallocate(&input);
    }
    RingSim ring;
    BootSim sim;
    BootSimRing link;
    MidiPortList* ports = nullptr;
    CircularBuffer input = {};
    LinuxMidiDeviceCheck check = {};
    pthread_t thread = {};
    // True once pthread_create has succeeded. Without it TearDown would join a thread that does
    // not exist when a test stops early.
    bool started = false;
};

TEST_F(BootTalkRealTime, VersionRequestThroughThePlatform)
{
    ASSERT_TRUE(gStandin.ready()) << "the ALSA stand-in did not load";
    ring_sim_reset(&ring, 1);
    ring_sim_set_byte_rate(&ring, true);
    boot_sim_init(&sim, BootSimMode_NewBootloader, some_fixup());
    boot_sim_attach(&link, &sim, &ring, 1);
    gStandin.set_devices(port_line(0, 0, 0, "both", "", "Ring"));
    ASSERT_EQ(linux_midi_begin(&ports, &input, &check), 1u);
    ASSERT_EQ(pthread_create(&thread, nullptr, run_input_thread, &gMidiInputThread), 0);
    started = true;
    while (__atomic_load_n(&gMidiInputThread.running, __ATOMIC_ACQUIRE) != 1) nap_ms(1);
    // Reached after the input thread has reported itself running; the ring starts in real time
    // once both ports are open.
    ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Input), 1u);
    ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Output), 1u);
    ring_sim_start_real_time(&ring, gStandin.setOutputHook, gStandin.inject, 0, 0, 0);

    // Clears the global table, so midiSend is its only entry that is set during the test.
    gPlatform = {};
    gPlatform.midiSend = linux_midi_send;
    UpdateMidiPair pair = {&input, ports->outputs[0]};
    Bootloader boot = {};
    boot.context.user = &pair;
    boot.context.write = write_func;
    boot.context.read = read_func;
    boot.context.sysexMode = 1;
    ASSERT_TRUE(bootloader_make_request(&boot.context, BootloaderCommand_ReadVersion, 0, 2, nullptr));
    BootloaderFrameResult r = BootloaderFrameResult_Busy;
    // Up to 200 frames of 10 ms, about two seconds. The time passed to the transport matches the
    // nap, though a nap may last longer.
    for (u32 frame = 0; frame < 200 && r == BootloaderFrameResult_Busy; ++frame)
    {
        r = bootloader_handle_frame(&boot.context, 0.01f);
        nap_ms(10);
    }
    ASSERT_EQ(r, BootloaderFrameResult_ReplyReady);
    EXPECT_TRUE(bootloader_check_reply(&boot, BootloaderCommand_ReadVersion, 2));
    EXPECT_EQ(boot.context.replyRun.data[3], sim.bootMajor);
}
} // namespace
