// The MIDI input thread over the ALSA stand-in: bytes from the loopback
// output reach the ring in order, an overrun keeps the newest bytes, a dead
// device does not keep a core busy, and the rescans and shut-down work
// while the thread runs.
#include <pthread.h>
#include <stdio.h>
#include <time.h>

#include <string>
#include <vector>

#include "test_midi_support.h"

namespace {

static u8 pattern_byte(u64 i)
{
    return (u8)((i * 7u + (i >> 8)) & 0x7F);
}

class MidiInput : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!gAlsaLib) gStandin.load();
    }

    void SetUp() override
    {
        ASSERT_TRUE(gStandin.ready()) << "the ALSA stand-in did not load";
        gStandin.set_devices(port_line(0, 0, 0, "both", "", "Ring") + port_line(0, 0, 1, "both", "", "Spare") +
                             port_line(1, 0, 0, "both", "nopoll", "Without descriptors") +
                             port_line(1, 0, 1, "both", "pollfail", "Descriptors fail"));
        ASSERT_EQ(linux_midi_begin(&ports, &ring, &check), 1u);
        ASSERT_NE(ring.base, nullptr);
        ASSERT_EQ(ports->inputCount, 4u);
        ASSERT_EQ(pthread_create(&thread, nullptr, run_input_thread, &gMidiInputThread), 0);
        started = true;
        while (__atomic_load_n(&gMidiInputThread.running, __ATOMIC_ACQUIRE) != 1) nap_ms(1);
    }

    void TearDown() override
    {
        if (started)
        {
            linux_midi_end(ports, &gMidiInputThread);
            pthread_join(thread, nullptr);
        }
        linux_circular_buffer_deallocate(&ring);
        EXPECT_EQ(gStandin.openHandleCount(), 0);
    }

    u64 written() { return __atomic_load_n(&ring.writeIndex, __ATOMIC_ACQUIRE); }

    // Waits until the thread has put `count` bytes into the ring (or gives up
    // after a generous while, which fails the caller's check).
    void wait_for_bytes(u64 count)
    {
        for (int i = 0; i < 10000 && written() < count; ++i) nap_ms(1);
    }

    // A rescan as the loop makes it: one that finds the ports held (the
    // thread setting a port up) comes again on the next frame.
    void rescan()
    {
        linux_midi_update_devices(&check, MIDI_RESCAN_PERIOD);
        for (int i = 0; i < 10000 && check.timer >= MIDI_RESCAN_PERIOD; ++i)
        {
            nap_ms(1);
            linux_midi_update_devices(&check, 0.0f);
        }
    }

    // Sends all bytes to the output, a part at a time as the port takes them.
    void send_all(MidiPort* port, const std::vector<u8>& bytes)
    {
        size_t sent = 0;
        for (int idle = 0; sent < bytes.size() && idle < 10000;)
        {
            u32 part = (u32)std::min<size_t>(bytes.size() - sent, 4096);
            u32 n = linux_midi_send(port, part, (void*)(bytes.data() + sent));
            sent += n;
            if (n == 0)
            {
                ++idle;
                nap_ms(1);
            }
        }
        ASSERT_EQ(sent, bytes.size());
    }

    MidiPortList* ports = nullptr;
    CircularBuffer ring = {};
    LinuxMidiDeviceCheck check = {};
    pthread_t thread = {};
    bool started = false;
};

TEST_F(MidiInput, LoopbackBytesArriveInOrder)
{
    const u32 inputs[] = {0, 2}; // with descriptors, and with non-blocking reads only
    u64 expectedTotal = 0;
    std::vector<u8> all;
    for (u32 index : inputs)
    {
        SCOPED_TRACE(index);
        ASSERT_EQ(linux_midi_open_port(ports, index, MidiPortType_Input), 1u);
        ASSERT_EQ(linux_midi_open_port(ports, index, MidiPortType_Output), 1u);
        std::vector<u8> bytes(3000);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = pattern_byte(expectedTotal + i);
        send_all(ports->outputs[index], bytes);
        expectedTotal += bytes.size();
        all.insert(all.end(), bytes.begin(), bytes.end());
        wait_for_bytes(expectedTotal);
        ASSERT_EQ(written(), expectedTotal);
    }
    EXPECT_EQ(ring.readIndex, 0u);
    EXPECT_EQ(memcmp(ring.base, all.data(), all.size()), 0);
}

TEST_F(MidiInput, OverrunKeepsTheNewestBytes)
{
    ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Input), 1u);
    ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Output), 1u);
    const u64 size = ring.mask + 1;
    std::vector<u8> bytes(size * 3 + 12345);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = pattern_byte(i);
    send_all(ports->outputs[0], bytes);
    wait_for_bytes(bytes.size());
    ASSERT_EQ(written(), bytes.size());

    // The consumer finds more unread bytes than the ring holds, and the
    // newest ring's worth is intact at its positions.
    EXPECT_GT(written() - ring.readIndex, size);
    u64 oldest = written() - size;
    u8* at = ring.base + (oldest & ring.mask);
    EXPECT_EQ(memcmp(at, bytes.data() + oldest, size), 0);
}

TEST_F(MidiInput, DeadDeviceDoesNotSpin)
{
    // A hang-up with descriptors, a port without descriptors whose reads
    // fail, and descriptors that cannot be had.
    struct Case
    {
        u32 index;
        bool hangUp;
    };
    const Case cases[] = {{0, true}, {2, false}, {3, false}, {2, true}};
    clockid_t clock;
    ASSERT_EQ(pthread_getcpuclockid(thread, &clock), 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        ASSERT_EQ(linux_midi_open_port(ports, c.index, MidiPortType_Input), 1u);
        if (c.hangUp)
        {
            MidiPort* port = ports->inputs[c.index];
            gStandin.hangUp((int)port->card, (int)port->device, (int)port->subdevice, 1);
        }
        nap_ms(50);
        struct timespec cpu0, wall0, cpu1, wall1;
        clock_gettime(clock, &cpu0);
        clock_gettime(CLOCK_MONOTONIC, &wall0);
        nap_ms(300);
        clock_gettime(clock, &cpu1);
        clock_gettime(CLOCK_MONOTONIC, &wall1);
        double cpu = (cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) * 1e-9;
        double wall = (wall1.tv_sec - wall0.tv_sec) + (wall1.tv_nsec - wall0.tv_nsec) * 1e-9;
        // A thread that retried at once would use about all of the time.
        EXPECT_LT(cpu, wall * 0.25) << "cpu " << cpu << " s of " << wall << " s";
        linux_midi_close_all_ports(ports, MidiPortType_Input);
    }
    EXPECT_EQ(written(), 0u);
}

// How often the input thread has gone to sleep so far.
static long input_thread_sleeps()
{
    pid_t tid = __atomic_load_n(&gInputThreadId, __ATOMIC_ACQUIRE);
    FILE* status = fopen(("/proc/self/task/" + std::to_string(tid) + "/status").c_str(), "r");
    if (!status) return -1;
    char line[256];
    long count = -1;
    while (fgets(line, sizeof(line), status))
        if (sscanf(line, "voluntary_ctxt_switches: %ld", &count) == 1) break;
    fclose(status);
    return count;
}

// With nothing to read (as whenever the interface is unplugged) the thread
// sleeps until an input is opened, and the open wakes it for its bytes.
TEST_F(MidiInput, WithNoInputOpenTheThreadSleepsUntilOneIsOpened)
{
    nap_ms(50);
    long before = input_thread_sleeps();
    ASSERT_GE(before, 0);
    // Past the end of the thread's first wait, into its second: an open that
    // did not wake it would be seen only about a second later.
    nap_ms(1050);
    // A nap of a few milliseconds a cycle would have slept dozens of times.
    EXPECT_LE(input_thread_sleeps() - before, 3);

    struct timespec opened, arrived;
    clock_gettime(CLOCK_MONOTONIC, &opened);
    ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Input), 1u);
    ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Output), 1u);
    send_all(ports->outputs[0], std::vector<u8>(16, 0x42));
    wait_for_bytes(16);
    clock_gettime(CLOCK_MONOTONIC, &arrived);
    ASSERT_EQ(written(), 16u);
    f64 seconds = (f64)(arrived.tv_sec - opened.tv_sec) + (f64)(arrived.tv_nsec - opened.tv_nsec) * 1e-9;
    EXPECT_LT(seconds, 0.5);
}

TEST_F(MidiInput, SwitchingTheInputPortWhileReading)
{
    ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Input), 1u);
    ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Output), 1u);
    send_all(ports->outputs[0], {0x90, 0x40, 0x7F});
    wait_for_bytes(3);
    ASSERT_EQ(written(), 3u);

    ASSERT_EQ(linux_midi_open_port(ports, 1, MidiPortType_Input), 1u);
    ASSERT_EQ(linux_midi_open_port(ports, 1, MidiPortType_Output), 1u);
    send_all(ports->outputs[1], {0x80, 0x40, 0x00});
    wait_for_bytes(6);
    ASSERT_EQ(written(), 6u);
    const u8 expected[] = {0x90, 0x40, 0x7F, 0x80, 0x40, 0x00};
    EXPECT_EQ(memcmp(ring.base, expected, sizeof(expected)), 0);
}

// A reopen may give a handle at the freed one's address, with other
// descriptors (here a pipe takes the old numbers in between).
TEST_F(MidiInput, AReopenedPortIsSetUpAnewEvenAtTheSameHandleAddress)
{
    ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Output), 1u);
    u64 expected = 0;
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE(round);
        MidiPort* input = ports->inputs[0];
        u32 generation = input->openGeneration;
        ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Input), 1u);
        EXPECT_EQ(input->openGeneration, generation + 1);
        send_all(ports->outputs[0], {0x90, 0x40, 0x7F});
        expected += 3;
        wait_for_bytes(expected);
        ASSERT_EQ(written(), expected);
        ASSERT_EQ(linux_midi_close_port(ports, 0, MidiPortType_Input), 1u);
        int taken[2];
        ASSERT_EQ(pipe(taken), 0);
        ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Input), 1u);
        send_all(ports->outputs[0], {0x80, 0x40, 0x00});
        expected += 3;
        wait_for_bytes(expected);
        close(taken[0]);
        close(taken[1]);
        ASSERT_EQ(written(), expected);
        ASSERT_EQ(linux_midi_close_port(ports, 0, MidiPortType_Input), 1u);
    }
}

TEST_F(MidiInput, RescansWhileTheThreadReads)
{
    ports->preferredInputName = OA_STR("Ring");
    ports->preferredOutputName = OA_STR("Ring");
    ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Input), 1u);
    ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Output), 1u);

    // Unplugged: the next rescan closes the ports and the thread naps.
    gStandin.set_devices(port_line(0, 0, 1, "both", "", "Spare"));
    rescan();
    EXPECT_EQ(ports->openInput, MIDI_MAX_PORTS);
    EXPECT_EQ(ports->openOutput, MIDI_MAX_PORTS);
    EXPECT_EQ(gStandin.openHandleCount(), 0);
    nap_ms(50);

    // Plugged in again: the preferred ports open and the bytes flow.
    gStandin.set_devices(port_line(0, 0, 0, "both", "", "Ring") + port_line(0, 0, 1, "both", "", "Spare"));
    rescan();
    ASSERT_EQ(ports->openInput, 0u);
    ASSERT_EQ(ports->openOutput, 0u);
    send_all(ports->outputs[0], {0xB0, 0x07, 0x64});
    wait_for_bytes(3);
    EXPECT_EQ(written(), 3u);

    // Gone and back between two rescans: the dead handle is replaced and
    // the bytes flow again.
    gStandin.hangUp(0, 0, 0, 1);
    gStandin.hangUp(0, 0, 0, 0);
    nap_ms(50);
    rescan();
    ASSERT_EQ(ports->openInput, 0u);
    ASSERT_EQ(ports->openOutput, 0u);
    send_all(ports->outputs[0], {0xB0, 0x07, 0x20});
    wait_for_bytes(6);
    ASSERT_EQ(written(), 6u);
    const u8 expected[] = {0xB0, 0x07, 0x64, 0xB0, 0x07, 0x20};
    EXPECT_EQ(memcmp(ring.base, expected, sizeof(expected)), 0);
}

// What a simulated ring of loudspeakers does: take the output bytes and put
// others into the input.
static size_t echo_with_reply(void* user, int card, int device, int subdevice, const unsigned char* data,
                              size_t size)
{
    AlsaStandinInject* inject = (AlsaStandinInject*)user;
    for (size_t i = 0; i < size; ++i)
    {
        unsigned char twice[2] = {data[i], (unsigned char)(data[i] ^ 0x01)};
        inject(card, device, subdevice, twice, sizeof(twice));
    }
    return size;
}

TEST_F(MidiInput, OutputHookStandsBetweenOutputAndInput)
{
    ASSERT_NE(gStandin.setOutputHook, nullptr);
    ASSERT_EQ(linux_midi_open_port(ports, 1, MidiPortType_Input), 1u);
    ASSERT_EQ(linux_midi_open_port(ports, 1, MidiPortType_Output), 1u);
    gStandin.setOutputHook(echo_with_reply, (void*)gStandin.inject);
    send_all(ports->outputs[1], {0xB0, 0x10});
    gStandin.setOutputHook(nullptr, nullptr);
    wait_for_bytes(4);
    ASSERT_EQ(written(), 4u);
    const u8 expected[] = {0xB0, 0xB1, 0x10, 0x11};
    EXPECT_EQ(memcmp(ring.base, expected, sizeof(expected)), 0);
}

TEST_F(MidiInput, ShutDownClosesThePortsThenStopsTheThread)
{
    ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Input), 1u);
    ASSERT_EQ(linux_midi_open_port(ports, 1, MidiPortType_Output), 1u);
    nap_ms(20); // the thread is waiting on the input now
    linux_midi_end(ports, &gMidiInputThread);
    EXPECT_EQ(ports->openInput, MIDI_MAX_PORTS);
    EXPECT_EQ(ports->openOutput, MIDI_MAX_PORTS);
    EXPECT_EQ(gStandin.openHandleCount(), 0);
    EXPECT_EQ(__atomic_load_n(&gMidiInputThread.running, __ATOMIC_ACQUIRE), 0u);
    pthread_join(thread, nullptr);
    started = false;
}

} // namespace
