// The port lists over the ALSA stand-in: enumeration, open, close, send,
// the rescan transfer and the device check (without the input thread).
#include <math.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_midi_support.h"

namespace {

class MidiPorts : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!gAlsaLib) gStandin.load();
    }

    void SetUp() override
    {
        // A failed assertion here skips the test body but not TearDown, so live stays null until
        // this one has passed.
        ASSERT_TRUE(gStandin.ready()) << "the ALSA stand-in did not load";
        live = linux_midi_initialize_port_list();
        scratch = linux_midi_initialize_port_list();
        ASSERT_NE(live, nullptr);
        ASSERT_NE(scratch, nullptr);
        // The rescan has no other way to find the live list, so a test that replaces live must set
        // this pointer again.
        gMidiInputThread.ports = live;
        // The timer starts at zero, so one call with a full period runs one rescan.
        check = LinuxMidiDeviceCheck{&gMidiInputThread, scratch, 0, 0.0f};
    }

    void TearDown() override
    {
        // SetUp may have stopped before the lists were made; then there is nothing to close.
        if (!live) return;
        // Both directions are closed before the handles are counted, so a handle that remains is
        // one that no record owned any more.
        linux_midi_close_all_ports(live, MidiPortType_Input);
        linux_midi_close_all_ports(live, MidiPortType_Output);
        gStandin.set_devices("");
        gStandin.reload();
        EXPECT_EQ(gStandin.openHandleCount(), 0) << "a handle was left open";
    }

    // Enumerates the given devices into the live list, as the first rescan of
    // an empty list does.
    void scan(const std::string& devices)
    {
        gStandin.set_devices(devices);
        // A whole period is passed, so the rescan runs at once whatever the timer holds. On a list
        // that already has ports this is an ordinary rescan, which can move or close the open
        // port.
        linux_midi_update_devices(&check, MIDI_RESCAN_PERIOD);
    }

    MidiPortList* live = nullptr;
    MidiPortList* scratch = nullptr;
    LinuxMidiDeviceCheck check = {};
};

// [SECTION] Port lists
TEST_F(MidiPorts, NewListIsWiredAndEmpty)
{
    EXPECT_EQ(live->inputCount, 0u);
    EXPECT_EQ(live->outputCount, 0u);
    EXPECT_EQ(live->openInput, MIDI_MAX_PORTS);
    EXPECT_EQ(live->openOutput, MIDI_MAX_PORTS);
    EXPECT_EQ(live->preferredInputName.size, 0u);
    EXPECT_EQ(live->preferredOutputName.size, 0u);
    EXPECT_EQ(live->changed, 0u);
    for (u32 i = 0; i < MIDI_MAX_PORTS; ++i)
    {
        // One storage array serves both directions: the first MIDI_MAX_PORTS records are inputs
        // and the rest are outputs, so outputs[0] is storage[MIDI_MAX_PORTS].
        EXPECT_EQ(live->inputs[i], &live->storage[i]);
        EXPECT_EQ(live->outputs[i], &live->storage[MIDI_MAX_PORTS + i]);
    }
    for (const MidiPort& port : live->storage)
    {
        EXPECT_EQ(port.state, MidiPortState_None);
        EXPECT_EQ(port.name.data, port.nameBuffer);
        EXPECT_EQ(port.ctlName.data, port.ctlNameBuffer);
        EXPECT_EQ(port.deviceName.data, port.deviceNameBuffer);
        EXPECT_EQ(port.subdeviceName.data, port.subdeviceNameBuffer);
        // In a fresh record the size is the room in the buffer, not the length of a text.
        // Enumeration replaces it with the real length.
        EXPECT_EQ(port.name.size, MIDI_PORT_TEXT_CAPACITY);
    }
}

// [SECTION] Enumeration
TEST_F(MidiPorts, EnumeratesCardsDevicesAndSubdevicesInOrder)
{
    // The lines are shuffled on purpose, as the result must be sorted by card, device and
    // subdevice. Card 1 has a port but its control fails, so the whole card is left out. A failing
    // query on a later subdevice drops just that one: 2,0,1 goes and 2,0,2 stays. A failing query
    // on subdevice 0 drops the device, so 2,1,1 is not listed although it would answer.
    gStandin.set_devices("card|1|ctlfail\n"
                         "card|4|\n" + // a card without raw MIDI
                         port_line(3, 0, 0, "in", "", "Late In", "Dev C") +
                         port_line(0, 2, 0, "both", "", "Second Device", "Dev B") +
                         port_line(0, 0, 0, "both", "", "Sub Zero", "Dev A") +
                         port_line(0, 0, 1, "both", "", "Sub One", "Dev A") +
                         port_line(1, 0, 0, "both", "", "Hidden behind control", "Dev X") +
                         port_line(2, 0, 0, "both", "", "Keep 0", "Dev D") +
                         port_line(2, 0, 1, "both", "infofail", "Query fails", "Dev D") +
                         port_line(2, 0, 2, "both", "", "Keep 2", "Dev D") +
                         port_line(2, 1, 0, "both", "infofail", "First query fails", "Dev E") +
                         port_line(2, 1, 1, "both", "", "Never asked", "Dev E") +
                         port_line(3, 5, 0, "out", "", "Late Out", "Dev F"));
    linux_midi_grab_ports(scratch);

    // The one name is compared with both the port name and the subdevice name, which enumeration
    // fills with the same text.
    struct Expected
    {
        u32 card, device, subdevice;
        const char* name;
        const char* deviceName;
    };
    const Expected inputs[] = {
        {0, 0, 0, "Sub Zero", "Dev A"}, {0, 0, 1, "Sub One", "Dev A"}, {0, 2, 0, "Second Device", "Dev B"},
        {2, 0, 0, "Keep 0", "Dev D"},   {2, 0, 2, "Keep 2", "Dev D"},  {3, 0, 0, "Late In", "Dev C"},
    };
    const Expected outputs[] = {
        {0, 0, 0, "Sub Zero", "Dev A"}, {0, 0, 1, "Sub One", "Dev A"}, {0, 2, 0, "Second Device", "Dev B"},
        {2, 0, 0, "Keep 0", "Dev D"},   {2, 0, 2, "Keep 2", "Dev D"},  {3, 5, 0, "Late Out", "Dev F"},
    };
    ASSERT_EQ(scratch->inputCount, OA_ARRAY_COUNT(inputs));
    ASSERT_EQ(scratch->outputCount, OA_ARRAY_COUNT(outputs));
    // Grabbing lists ports and opens none, even into a list that will be transferred later.
    EXPECT_EQ(scratch->openInput, MIDI_MAX_PORTS);
    EXPECT_EQ(scratch->openOutput, MIDI_MAX_PORTS);
    for (int direction = 0; direction < 2; ++direction)
    {
        const Expected* expected = direction == 0 ? inputs : outputs;
        MidiPort** ports = direction == 0 ? scratch->inputs : scratch->outputs;
        // Both tables have six rows, and the assertions above have matched the counts to them, so
        // the fixed bound stays inside the lists.
        for (u32 i = 0; i < 6; ++i)
        {
            SCOPED_TRACE(testing::Message() << "direction " << direction << " port " << i);
            MidiPort* port = ports[i];
            EXPECT_EQ(port->type, direction == 0 ? MidiPortType_Input : MidiPortType_Output);
            EXPECT_EQ(port->state, MidiPortState_Closed);
            EXPECT_EQ(port->card, expected[i].card);
            EXPECT_EQ(port->device, expected[i].device);
            EXPECT_EQ(port->subdevice, expected[i].subdevice);
            EXPECT_EQ(port_name(port), expected[i].name);
            EXPECT_EQ(text_of(port->subdeviceName), expected[i].name);
            EXPECT_EQ(text_of(port->deviceName), expected[i].deviceName);
            EXPECT_EQ(text_of(port->ctlName), "hw:" + std::to_string(expected[i].card));
            // The byte after the text is zero, so the data can also be handed to code that expects
            // a C string.
            EXPECT_EQ(port->name.data[port->name.size], 0);
        }
    }
}

TEST_F(MidiPorts, KeepsTheFirst32PortsOfEachDirection)
{
    std::string devices;
    // Inputs add up to 20 + 20 = 40 and outputs to 20 + 40 = 60, both over the limit of 32. The
    // outputs of card 2 come after the inputs are already full, so a full direction must not end
    // the enumeration for the other one.
    for (int i = 0; i < 20; ++i) devices += port_line(0, 0, i, "both", "", "A" + std::to_string(i));
    for (int i = 0; i < 20; ++i) devices += port_line(1, 3, i, "in", "", "B" + std::to_string(i));
    for (int i = 0; i < 40; ++i) devices += port_line(2, 0, i, "out", "", "C" + std::to_string(i));
    gStandin.set_devices(devices);
    linux_midi_grab_ports(scratch);

    ASSERT_EQ(scratch->inputCount, 32u);
    ASSERT_EQ(scratch->outputCount, 32u);
    for (u32 i = 0; i < 32; ++i)
    {
        // Index 20 is the first port of the second group, and index 31 is its twelfth: B11 for
        // inputs, C11 for outputs.
        EXPECT_EQ(port_name(scratch->inputs[i]), i < 20 ? "A" + std::to_string(i) : "B" + std::to_string(i - 20));
        EXPECT_EQ(port_name(scratch->outputs[i]), i < 20 ? "A" + std::to_string(i) : "C" + std::to_string(i - 20));
    }
}

TEST_F(MidiPorts, LongNamesAreCutWithoutSplittingUtf8)
{
    // At most 127 bytes of text are kept, bytes 0 to 126. In the second name the accented letter
    // takes bytes 126 and 127, so a plain cut would keep half of it and the text ends at 126
    // instead. In the third the character starts at byte 125 and would lose its last byte, so the
    // text ends at 125.
    std::string ascii(200, 'n');
    std::string accented = std::string(126, 'a') + "\xC3\xA9" + "tail"; // the cut would split the e-acute
    std::string cjk = std::string(125, 'b') + "\xE6\x97\xA5" + "x"; // three bytes from 125 to 127
    gStandin.set_devices(port_line(0, 0, 0, "in", "", ascii, std::string(300, 'd')) +
                         port_line(0, 0, 1, "in", "", accented) + port_line(0, 0, 2, "in", "", cjk));
    linux_midi_grab_ports(scratch);
    ASSERT_EQ(scratch->inputCount, 3u);
    EXPECT_EQ(port_name(scratch->inputs[0]), ascii.substr(0, 127));
    EXPECT_EQ(text_of(scratch->inputs[0]->subdeviceName), ascii.substr(0, 127));
    EXPECT_EQ(text_of(scratch->inputs[0]->deviceName), std::string(127, 'd'));
    EXPECT_EQ(port_name(scratch->inputs[1]), std::string(126, 'a'));
    EXPECT_EQ(port_name(scratch->inputs[2]), std::string(125, 'b'));
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(scratch->inputs[i]->name.data[scratch->inputs[i]->name.size], 0);
}

TEST_F(MidiPorts, GrabStartsOverEachTime)
{
    gStandin.set_devices(port_line(0, 0, 0, "both", "", "One") + port_line(0, 0, 1, "both", "", "Two"));
    linux_midi_grab_ports(scratch);
    EXPECT_EQ(scratch->inputCount, 2u);
    gStandin.set_devices("");
    // The second grab into the same list must bring the counts from 2 to 0; ports left from the
    // first grab would look like devices still plugged in.
    linux_midi_grab_ports(scratch);
    EXPECT_EQ(scratch->inputCount, 0u);
    EXPECT_EQ(scratch->outputCount, 0u);
}

// [SECTION] Open, close and send
TEST_F(MidiPorts, OpenRefusesBadIndexAndType)
{
    scan(port_line(0, 0, 0, "both", "", "Port"));
    struct Case
    {
        u32 index;
        u32 type;
    };
    // Index 32 is the first one past the end. The last two cases use index 0, which is a listed
    // port, so only the type can be the reason for the refusal.
    const Case cases[] = {{32, MidiPortType_Input}, {33, MidiPortType_Output}, {0, 0}, {0, 3}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(linux_midi_open_port(live, c.index, (MidiPortType)c.type), 0u) << c.index << " " << c.type;
        // Closing returns 0 for a bad index or type, unlike closing a listed port that is merely
        // not open, which returns 1.
        EXPECT_EQ(linux_midi_close_port(live, c.index, (MidiPortType)c.type), 0u) << c.index << " " << c.type;
    }
    EXPECT_EQ(live->openInput, MIDI_MAX_PORTS);
    EXPECT_EQ(live->openOutput, MIDI_MAX_PORTS);
    EXPECT_EQ(gStandin.openHandleCount(), 0);
}

TEST_F(MidiPorts, OpeningOnePortOverAnotherClosesTheFirst)
{
    std::string devices;
    for (int i = 0; i < 4; ++i) devices += port_line(0, 0, i, "both", "", "Port " + std::to_string(i));
    scan(devices);
    ASSERT_EQ(live->inputCount, 4u);

    // Each direction has its own open port. The input opened in the first round stays open through
    // the second, hence the two handles at the end.
    for (MidiPortType type : {MidiPortType_Input, MidiPortType_Output})
    {
        MidiPort** ports = type == MidiPortType_Input ? live->inputs : live->outputs;
        u32* openIndex = type == MidiPortType_Input ? &live->openInput : &live->openOutput;
        ASSERT_EQ(linux_midi_open_port(live, 1, type), 1u);
        EXPECT_EQ(*openIndex, 1u);
        EXPECT_EQ(ports[1]->state, MidiPortState_Open);
        ASSERT_EQ(linux_midi_open_port(live, 3, type), 1u);
        EXPECT_EQ(*openIndex, 3u);
        EXPECT_EQ(ports[1]->state, MidiPortState_Closed);
        EXPECT_EQ(ports[3]->state, MidiPortState_Open);
        // The handle is kept to show that opening the open port again does not close and reopen
        // it, which could lose input that is waiting.
        AlsaRawmidi* handle = ports[3]->handle;
        EXPECT_EQ(linux_midi_open_port(live, 3, type), 1u); // again: nothing changes
        EXPECT_EQ(ports[3]->handle, handle);
        EXPECT_EQ(*openIndex, 3u);
        EXPECT_EQ(open_records(live, type), 1u);
    }
    EXPECT_EQ(gStandin.openHandleCount(), 2);
}

TEST_F(MidiPorts, OpenFailures)
{
    scan(port_line(0, 0, 0, "both", "", "Good") + port_line(0, 0, 1, "both", "openfail", "Refuses") +
         port_line(0, 0, 2, "both", "closefail", "Sticky"));

    // ALSA refuses the device: the port opened before has been closed.
    ASSERT_EQ(linux_midi_open_port(live, 0, MidiPortType_Input), 1u);
    // The old port is closed before the new one is tried, so a refusal leaves the direction with
    // no open port rather than with the previous one.
    EXPECT_EQ(linux_midi_open_port(live, 1, MidiPortType_Input), 0u);
    EXPECT_EQ(live->openInput, MIDI_MAX_PORTS);
    EXPECT_EQ(live->inputs[0]->state, MidiPortState_Closed);
    EXPECT_EQ(live->inputs[1]->state, MidiPortState_Closed);

    // The open port cannot be closed: nothing else opens.
    ASSERT_EQ(linux_midi_open_port(live, 2, MidiPortType_Output), 1u);
    // Here the order matters the other way: the close of port 2 fails first, so port 0 is not
    // tried. Record 2 and the open index keep naming the handle, because it is still held and must
    // be closed later.
    EXPECT_EQ(linux_midi_open_port(live, 0, MidiPortType_Output), 0u);
    EXPECT_EQ(live->openOutput, 2u);
    EXPECT_EQ(live->outputs[2]->state, MidiPortState_Open);
    EXPECT_EQ(live->outputs[0]->state, MidiPortState_Closed);
    EXPECT_EQ(linux_midi_close_port(live, 2, MidiPortType_Output), 0u);
    EXPECT_EQ(live->openOutput, 2u);
    EXPECT_EQ(live->outputs[2]->state, MidiPortState_Open);
    EXPECT_EQ(linux_midi_close_all_ports(live, MidiPortType_Output), 0u);
    EXPECT_EQ(live->openOutput, 2u);

    // Once the device lets go, the port closes.
    gStandin.set_devices(port_line(0, 0, 0, "both", "", "Good") + port_line(0, 0, 1, "both", "openfail", "Refuses") +
                         port_line(0, 0, 2, "both", "", "Sticky"));
    gStandin.reload();
    EXPECT_EQ(linux_midi_close_port(live, 2, MidiPortType_Output), 1u);
    EXPECT_EQ(live->openOutput, MIDI_MAX_PORTS);
    EXPECT_EQ(live->outputs[2]->state, MidiPortState_Closed);
}

TEST_F(MidiPorts, ClosingPorts)
{
    scan(port_line(0, 0, 0, "both", "", "A") + port_line(0, 0, 1, "both", "", "B"));
    ASSERT_EQ(linux_midi_open_port(live, 1, MidiPortType_Input), 1u);

    // A port that is not open: 1, and the open index stays.
    EXPECT_EQ(linux_midi_close_port(live, 0, MidiPortType_Input), 1u);
    // Closing port 0 must not reset the index to MIDI_MAX_PORTS, as port 1 is still the open one.
    EXPECT_EQ(live->openInput, 1u);
    EXPECT_EQ(linux_midi_close_port(live, 0, MidiPortType_Output), 1u);

    EXPECT_EQ(linux_midi_close_port(live, 1, MidiPortType_Input), 1u);
    EXPECT_EQ(live->openInput, MIDI_MAX_PORTS);
    EXPECT_EQ(live->inputs[1]->state, MidiPortState_Closed);
    EXPECT_EQ(gStandin.openHandleCount(), 0);
    // The result tells whether the port is closed after the call, so a second close reports
    // success too.
    EXPECT_EQ(linux_midi_close_port(live, 1, MidiPortType_Input), 1u);

    ASSERT_EQ(linux_midi_open_port(live, 0, MidiPortType_Output), 1u);
    EXPECT_EQ(linux_midi_close_all_ports(live, MidiPortType_Output), 1u);
    EXPECT_EQ(live->openOutput, MIDI_MAX_PORTS);
    EXPECT_EQ(gStandin.openHandleCount(), 0);
}

// The result of a send is the number of bytes written. A null port, an input, a closed output, a
// length of zero and a failed write all give 0, so a caller cannot tell them apart by the result.
TEST_F(MidiPorts, Sending)
{
    scan(port_line(0, 0, 0, "both", "", "Loop") + port_line(0, 0, 1, "out", "writemax=2", "Slow") +
         port_line(0, 0, 2, "out", "writefail", "Broken") + port_line(0, 0, 3, "out", "", "Spare"));
    ASSERT_EQ(live->outputCount, 4u);
    u8 message[3] = {0xB0, 0x07, 0x40};

    EXPECT_EQ(linux_midi_send(nullptr, 3, message), 0u);
    // The input is opened first, so its refusal to send is due to its direction and not to being
    // closed. It also has to be open to receive the looped bytes below.
    ASSERT_EQ(linux_midi_open_port(live, 0, MidiPortType_Input), 1u);
    EXPECT_EQ(linux_midi_send(live->inputs[0], 3, message), 0u); // an input
    EXPECT_EQ(linux_midi_send(live->outputs[0], 3, message), 0u); // a closed output

    ASSERT_EQ(linux_midi_open_port(live, 0, MidiPortType_Output), 1u);
    EXPECT_EQ(linux_midi_send(live->outputs[0], 3, message), 3u);
    EXPECT_EQ(linux_midi_send(live->outputs[0], 0, message), 0u);

    // The bytes came round to the paired input.
    typedef ssize_t Read(AlsaRawmidi*, void*, size_t);
    // The input thread does not run in this test, so the bytes are read straight from the library
    // that is loaded.
    Read* readRaw = (Read*)dlsym(gAlsaLib, "snd_rawmidi_read");
    ASSERT_NE(readRaw, nullptr);
    u8 received[16] = {};
    // The buffer has room for 16 bytes and just 3 arrive, so none of the refused sends above got
    // through.
    EXPECT_EQ(readRaw(live->inputs[0]->handle, received, sizeof(received)), 3);
    EXPECT_EQ(memcmp(received, message, 3), 0);

    ASSERT_EQ(linux_midi_open_port(live, 1, MidiPortType_Output), 1u);
    // A partial write is reported as it is: 2 of 3 bytes went out, and the send does not try again
    // with the third.
    EXPECT_EQ(linux_midi_send(live->outputs[1], 3, message), 2u); // partial write
    ASSERT_EQ(linux_midi_open_port(live, 2, MidiPortType_Output), 1u);
    EXPECT_EQ(linux_midi_send(live->outputs[2], 3, message), 0u); // ALSA fails
    EXPECT_EQ(linux_midi_send(live->outputs[1], 3, message), 0u); // closed by the open of 2

    // A device that hung up makes sends fail until a rescan closes it.
    ASSERT_EQ(linux_midi_open_port(live, 3, MidiPortType_Output), 1u);
    // The last argument picks the direction: 0 for the output, 1 for the input.
    gStandin.hangUp(0, 0, 3, 0);
    EXPECT_EQ(linux_midi_send(live->outputs[3], 3, message), 0u);
}

// [SECTION] Rescan transfer
TEST_F(MidiPorts, OpenOutputFollowsItsDeviceToANewIndex)
{
    scan(port_line(1, 0, 0, "out", "", "X") + port_line(1, 0, 1, "out", "", "Y"));
    ASSERT_EQ(linux_midi_open_port(live, 1, MidiPortType_Output), 1u);
    AlsaRawmidi* handle = live->outputs[1]->handle;

    gStandin.set_devices(port_line(0, 0, 0, "out", "", "New") + port_line(1, 0, 0, "out", "", "X") +
                         port_line(1, 0, 1, "out", "", "Y"));
    linux_midi_grab_ports(scratch);
    // Y was at index 1 and the new card pushes it to 2. It is recognised by card, device,
    // subdevice and name, not by its place in the list, so the open index has to change from 1 to
    // 2 with it.
    linux_midi_transfer_port_list(scratch, live, MidiPortType_Output);

    EXPECT_EQ(live->outputCount, 3u);
    EXPECT_EQ(live->openOutput, 2u);
    EXPECT_EQ(port_name(live->outputs[2]), "Y");
    EXPECT_EQ(live->outputs[2]->state, MidiPortState_Open);
    EXPECT_EQ(live->outputs[2]->handle, handle); // moved, not reopened
    EXPECT_EQ(open_records(live, MidiPortType_Output), 1u);
    EXPECT_EQ(gStandin.openHandleCount(), 1);
    u8 byte = 0xF8;
    // The send goes through the record at the new index, which shows that the handle moved along
    // in working order.
    EXPECT_EQ(linux_midi_send(live->outputs[2], 1, &byte), 1u);
}

TEST_F(MidiPorts, MovedPortLeavesNoStaleOpenRecordBehind)
{
    std::string devices;
    for (int i = 0; i < 6; ++i) devices += port_line(0, 0, i, "in", "", "In " + std::to_string(i));
    scan(devices);
    ASSERT_EQ(linux_midi_open_port(live, 5, MidiPortType_Input), 1u);

    // The list shrinks to three and the open port moves from 5 to 2.
    gStandin.set_devices(port_line(0, 0, 0, "in", "", "A") + port_line(0, 0, 1, "in", "", "B") +
                         port_line(0, 0, 2, "in", "infofail", "C") + port_line(0, 0, 3, "in", "infofail", "D") +
                         port_line(0, 0, 4, "in", "infofail", "E") + port_line(0, 0, 5, "in", "", "In 5"));
    // Subdevices 2, 3 and 4 fail their queries and are skipped, so the list holds subdevices 0, 1
    // and 5. The open port keeps its subdevice number 5 while its index becomes 2.
    linux_midi_grab_ports(scratch);
    ASSERT_EQ(scratch->inputCount, 3u);
    linux_midi_transfer_port_list(scratch, live, MidiPortType_Input);
    EXPECT_EQ(live->inputCount, 3u);
    EXPECT_EQ(live->openInput, 2u);
    EXPECT_EQ(port_name(live->inputs[2]), "In 5");
    EXPECT_EQ(live->inputs[2]->subdevice, 5u);
    // Index 5 lies past the new count of three. The record there must give up its open state when
    // the handle moves, or two records would own one handle.
    EXPECT_EQ(open_records(live, MidiPortType_Input), 1u) << "record 5 still claims the moved handle";
    EXPECT_EQ(gStandin.openHandleCount(), 1);
}

TEST_F(MidiPorts, OpenInputWhoseDeviceIsGone)
{
    struct Case
    {
        const char* preferred;
        u32 expectedOpen;
    };
    // With "Keys" preferred, the transfer looks for a replacement and finds "Keys Two", which is
    // at index 1 once the first card is gone.
    const Case cases[] = {{"", MIDI_MAX_PORTS}, {"Keys", 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.preferred);
        scan(port_line(0, 0, 0, "in", "", "Gone Soon") + port_line(1, 0, 0, "in", "", "Other") +
             port_line(2, 0, 0, "in", "", "Keys Two"));
        ASSERT_EQ(linux_midi_open_port(live, 0, MidiPortType_Input), 1u);
        // The name is set after the scan and the open. Set earlier, it would make the scan itself
        // open a port.
        live->preferredInputName = string_from_cstring(c.preferred);

        gStandin.set_devices(port_line(1, 0, 0, "in", "", "Other") + port_line(2, 0, 0, "in", "", "Keys Two"));
        linux_midi_grab_ports(scratch);
        linux_midi_transfer_port_list(scratch, live, MidiPortType_Input);
        EXPECT_EQ(live->inputCount, 2u);
        EXPECT_EQ(live->openInput, c.expectedOpen);
        EXPECT_EQ(open_records(live, MidiPortType_Input), c.expectedOpen < MIDI_MAX_PORTS ? 1u : 0u);
        // In both cases the handle of the vanished device is released; a remaining handle belongs
        // to the replacement.
        EXPECT_EQ(gStandin.openHandleCount(), c.expectedOpen < MIDI_MAX_PORTS ? 1 : 0);
        // The next case starts with a scan, so nothing may be open and no name preferred by then.
        linux_midi_close_all_ports(live, MidiPortType_Input);
        live->preferredInputName = OA_String{};
    }
}

TEST_F(MidiPorts, PreferredNameIsAByteRunOfThePortName)
{
    struct Case
    {
        const char* preferred;
        u32 expectedOpen;
    };
    // "Out" occurs in the names at 0 and 1, and the lower index is taken. The long text starts
    // with the whole name at index 1, so a comparison that stopped at the end of the port name
    // would wrongly match. "Refusing" matches 2 first, but that port does not open and the search
    // goes on to 3.
    const Case cases[] = {
        {"Speaker", 1},                // inside the second name only
        {"speaker", MIDI_MAX_PORTS},   // letter case matters
        {"Out", 0},                    // the first match wins
        {"ZR5 Speaker Ring Output and more", MIDI_MAX_PORTS}, // longer than every name
        {"Refusing", 3},               // the refusing port is skipped
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.preferred);
        // Each case needs a new, empty list. The devices are the same every time, so on the old
        // list the scan would see no change.
        live = linux_midi_initialize_port_list();
        gMidiInputThread.ports = live;
        live->preferredOutputName = string_from_cstring(c.preferred);
        scan(port_line(0, 0, 0, "out", "", "Out A") + port_line(0, 0, 1, "out", "", "ZR5 Speaker Ring Out") +
             port_line(0, 0, 2, "out", "openfail", "Refusing") + port_line(0, 0, 3, "out", "", "Refusing Not"));
        EXPECT_EQ(live->outputCount, 4u);
        EXPECT_EQ(live->openOutput, c.expectedOpen);
        EXPECT_EQ(live->changed, 1u);
        // The list is replaced in the next round, and TearDown closes ports on the last one only.
        linux_midi_close_all_ports(live, MidiPortType_Output);
    }
}

TEST_F(MidiPorts, NoPortsLeftClosesTheOpenOne)
{
    scan(port_line(0, 0, 0, "both", "", "Only"));
    ASSERT_EQ(linux_midi_open_port(live, 0, MidiPortType_Output), 1u);
    ASSERT_EQ(linux_midi_open_port(live, 0, MidiPortType_Input), 1u);
    gStandin.set_devices(port_line(0, 0, 0, "in", "", "Only"));
    linux_midi_grab_ports(scratch);
    // The device loses its output but keeps its input. Each transfer handles one direction, so the
    // output closes while the input stays open, and that input is the one handle left.
    linux_midi_transfer_port_list(scratch, live, MidiPortType_Output);
    linux_midi_transfer_port_list(scratch, live, MidiPortType_Input);
    EXPECT_EQ(live->outputCount, 0u);
    EXPECT_EQ(live->openOutput, MIDI_MAX_PORTS);
    EXPECT_EQ(open_records(live, MidiPortType_Output), 0u);
    EXPECT_EQ(live->openInput, 0u);
    EXPECT_EQ(gStandin.openHandleCount(), 1);
}

TEST_F(MidiPorts, TransferIgnoresABadType)
{
    scan(port_line(0, 0, 0, "both", "", "Only"));
    gStandin.set_devices("");
    // Scratch is emptied first, so a transfer that went ahead in either direction would bring a
    // count down from 1 to 0.
    linux_midi_grab_ports(scratch);
    linux_midi_transfer_port_list(scratch, live, (MidiPortType)0);
    linux_midi_transfer_port_list(scratch, live, (MidiPortType)3);
    EXPECT_EQ(live->inputCount, 1u);
    EXPECT_EQ(live->outputCount, 1u);
}

TEST_F(MidiPorts, DeadHandleOfAListedDeviceIsOpenedAgain)
{
    for (MidiPortType type : {MidiPortType_Input, MidiPortType_Output})
    {
        SCOPED_TRACE(type);
        scan(port_line(0, 0, 0, "both", "", "First") + port_line(0, 0, 1, "both", "", "Replugged"));
        ASSERT_EQ(linux_midi_open_port(live, 1, type), 1u);
        // The scan may have set the flag already, so it is cleared to show that the rescan below
        // sets it.
        live->changed = 0;
        MidiPort** ports = type == MidiPortType_Input ? live->inputs : live->outputs;
        u32* openIndex = type == MidiPortType_Input ? &live->openInput : &live->openOutput;
        AlsaRawmidi* before = ports[1]->handle;

        // Unplugged and plugged again between two rescans: the list reads the
        // same, the handle is dead.
        gStandin.hangUp(0, 0, 1, type == MidiPortType_Input ? 1 : 0);
        // Comparing the lists finds no difference, so the rescan must also test the open handle
        // itself. The port is closed and opened again, and this counts as a change although no
        // name or number differs.
        linux_midi_update_devices(&check, MIDI_RESCAN_PERIOD);
        EXPECT_EQ(*openIndex, 1u);
        EXPECT_EQ(ports[1]->state, MidiPortState_Open);
        EXPECT_EQ(gStandin.openHandleCount(), 1);
        EXPECT_EQ(live->changed, 1u);
        if (type == MidiPortType_Output)
        {
            // A new handle may get the address of the freed one, so comparing pointers would prove
            // nothing. A send that succeeds does.
            u8 byte = 0xFE;
            EXPECT_EQ(linux_midi_send(ports[1], 1, &byte), 1u) << "still the dead handle " << (void*)before;
        }
        // A healthy handle is left alone.
        live->changed = 0;
        AlsaRawmidi* reopened = ports[1]->handle;
        linux_midi_update_devices(&check, MIDI_RESCAN_PERIOD);
        EXPECT_EQ(ports[1]->handle, reopened);
        EXPECT_EQ(live->changed, 0u);
        linux_midi_close_all_ports(live, type);
    }
}

// [SECTION] Rescans
TEST_F(MidiPorts, RescanRunsEveryTenthOfASecond)
{
    gStandin.set_devices(port_line(0, 0, 0, "in", "", "Early"));
    linux_midi_update_devices(&check, 0.05f);
    EXPECT_EQ(live->inputCount, 0u);
    // A frame time that is not a number is not counted, and does not stop
    // the rescans for good.
    linux_midi_update_devices(&check, NAN);
    EXPECT_EQ(live->inputCount, 0u);
    // A NaN added to the timer would stay there, and every later comparison with the period would
    // be false.
    EXPECT_FLOAT_EQ(check.timer, 0.05f);
    // 0.05 + 0.05 reaches the period exactly: doubling a float loses nothing, so a period that is
    // just met already counts.
    linux_midi_update_devices(&check, 0.05f);
    EXPECT_EQ(live->inputCount, 1u);

    // A long frame leaves time owed: the following calls catch up, one
    // rescan per call.
    check.timer = 0.0f;
    gStandin.set_devices(port_line(0, 0, 0, "in", "", "Early") + port_line(0, 0, 1, "in", "", "Second"));
    // With a period of 0.1 the first call rescans and leaves 0.15, the next leaves 0.05, and the
    // third has too little left to rescan. Passing 0 adds no time, so those calls live on what is
    // owed.
    linux_midi_update_devices(&check, 0.25f);
    EXPECT_EQ(live->inputCount, 2u);
    gStandin.set_devices("");
    linux_midi_update_devices(&check, 0.0f);
    EXPECT_EQ(live->inputCount, 0u);
    gStandin.set_devices(port_line(0, 0, 0, "in", "", "Late"));
    linux_midi_update_devices(&check, 0.0f);
    EXPECT_EQ(live->inputCount, 0u) << "no time owed any more";
    EXPECT_LT(check.timer, MIDI_RESCAN_PERIOD);
}

// A send that waits in its write holds the ports: the frame's rescan does
// not wait for it, and the next frame's rescan sees the change.
TEST_F(MidiPorts, RescanDoesNotWaitForASendInProgress)
{
    scan("");
    // The stages go from 0 to 1 when the sender holds the mutex, and to 2 when it may let go. The
    // frame starts only after stage 1, so it is certain to meet a held mutex.
    std::atomic<int> stage{0};
    std::thread sender([&] {
        pthread_mutex_lock(&gMidiPortMutex);
        stage.store(1);
        while (stage.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pthread_mutex_unlock(&gMidiPortMutex);
    });
    while (stage.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gStandin.set_devices(port_line(0, 0, 0, "in", "", "Plugged"));
    std::atomic<bool> done{false};
    // The rescan runs in a thread of its own, so that if it blocks, the test can notice after some
    // thirty seconds and still release the mutex.
    std::thread frame([&] {
        linux_midi_update_devices(&check, MIDI_RESCAN_PERIOD);
        done.store(true);
    });
    for (int waited = 0; waited < 30000 && !done.load(); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // This does not stop the test, because leaving the function with threads not yet joined would
    // end the whole program.
    EXPECT_TRUE(done.load()) << "the rescan waited for the send";
    stage.store(2);
    frame.join();
    sender.join();
    // Both threads have been joined, so the list and the timer can be read here without the mutex.
    EXPECT_EQ(live->inputCount, 0u) << "nothing changed under the held ports";
    EXPECT_GE(check.timer, MIDI_RESCAN_PERIOD) << "the rescan stays owed";
    // The skipped rescan did not take its period off the timer, so a call that adds no time is
    // enough to run it.
    linux_midi_update_devices(&check, 0.0f);
    EXPECT_EQ(live->inputCount, 1u);
    EXPECT_EQ(live->changed, 1u);
}

TEST_F(MidiPorts, PluggedDeviceIsSeenAndItsPreferredPortOpened)
{
    // The names are set while no device is listed. They are looked up again when the list changes,
    // so a device plugged in later still gets its ports opened.
    live->preferredInputName = OA_STR("Ring");
    live->preferredOutputName = OA_STR("Ring");
    scan("");
    EXPECT_EQ(live->changed, 0u);

    gStandin.set_devices(port_line(2, 0, 0, "both", "", "ZR5 Ring"));
    linux_midi_update_devices(&check, MIDI_RESCAN_PERIOD);
    EXPECT_EQ(live->changed, 1u);
    EXPECT_EQ(live->inputCount, 1u);
    EXPECT_EQ(live->outputCount, 1u);
    EXPECT_EQ(live->openInput, 0u);
    EXPECT_EQ(live->openOutput, 0u);
    // One device opened in both directions takes two handles.
    EXPECT_EQ(gStandin.openHandleCount(), 2);
}

TEST_F(MidiPorts, SameListIsNoChangeAndReorderedListIs)
{
    const std::string before = port_line(0, 0, 0, "both", "", "Left") + port_line(0, 0, 1, "both", "", "Right");
    scan(before);
    ASSERT_EQ(live->changed, 1u);
    ASSERT_EQ(linux_midi_open_port(live, 1, MidiPortType_Input), 1u);
    live->changed = 0;

    linux_midi_update_devices(&check, MIDI_RESCAN_PERIOD);
    EXPECT_EQ(live->changed, 0u);
    EXPECT_EQ(live->openInput, 1u);

    // The two names swap places: same numbers, a change, and the open port
    // is no longer found under its name.
    scan(port_line(0, 0, 0, "both", "", "Right") + port_line(0, 0, 1, "both", "", "Left"));
    EXPECT_EQ(live->changed, 1u);
    EXPECT_EQ(port_name(live->inputs[0]), "Right");
    EXPECT_EQ(live->openInput, MIDI_MAX_PORTS);
    EXPECT_EQ(gStandin.openHandleCount(), 0);

    // A device name alone is not compared.
    live->changed = 0;
    // The subdevice names and numbers are as before, so the list counts as unchanged and the flag
    // stays clear.
    scan(port_line(0, 0, 0, "both", "", "Right", "Renamed") + port_line(0, 0, 1, "both", "", "Left", "Renamed"));
    EXPECT_EQ(live->changed, 0u);
}

TEST_F(MidiPorts, UnpluggedOpenInputCloses)
{
    scan(port_line(0, 0, 0, "both", "", "Keys") + port_line(1, 0, 0, "both", "", "Pads"));
    ASSERT_EQ(linux_midi_open_port(live, 1, MidiPortType_Input), 1u);
    live->changed = 0;
    // The port left at index 0 is not opened in place of the one that vanished, as no name is
    // preferred.
    scan(port_line(0, 0, 0, "both", "", "Keys"));
    EXPECT_EQ(live->changed, 1u);
    EXPECT_EQ(live->inputCount, 1u);
    EXPECT_EQ(live->openInput, MIDI_MAX_PORTS);
    EXPECT_EQ(open_records(live, MidiPortType_Input), 0u);
    EXPECT_EQ(gStandin.openHandleCount(), 0);
}

// [SECTION] Start-up and shut-down
TEST_F(MidiPorts, BeginScansAtOnceAndEndClosesEverything)
{
    gStandin.set_devices(port_line(0, 0, 0, "both", "", "Port"));
    MidiPortList* ports = nullptr;
    CircularBuffer ring = {};
    LinuxMidiDeviceCheck deviceCheck = {};
    // The call makes its own live and scratch lists and points the input thread and the device
    // check at them. It also runs the first rescan, so ports are listed before any frame has
    // passed and the timer is below the period again.
    ASSERT_EQ(linux_midi_begin(&ports, &ring, &deviceCheck), 1u);
    ASSERT_NE(ports, nullptr);
    EXPECT_EQ(gMidiInputThread.ports, ports);
    EXPECT_EQ(gMidiInputThread.buffer, &ring);
    EXPECT_EQ(deviceCheck.inputThread, &gMidiInputThread);
    EXPECT_NE(deviceCheck.scratchPorts, nullptr);
    EXPECT_NE(deviceCheck.scratchPorts, ports);
    EXPECT_LT(deviceCheck.timer, MIDI_RESCAN_PERIOD);
    // A mask of size minus one wraps positions correctly only while the ring size is a power of
    // two.
    EXPECT_EQ(ring.mask, MIDI_INPUT_RING_SIZE - 1);
    ASSERT_NE(ring.base, nullptr);
    EXPECT_EQ(ports->inputCount, 1u);
    EXPECT_EQ(ports->outputCount, 1u);
    EXPECT_EQ(ports->openInput, MIDI_MAX_PORTS) << "no preferred names yet";
    EXPECT_EQ(ports->changed, 1u);

    ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Input), 1u);
    ASSERT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Output), 1u);
    // The flag is raised by hand, with no thread behind it, to show that the end call clears it.
    gMidiInputThread.running = 1;
    linux_midi_end(ports, &gMidiInputThread);
    EXPECT_EQ(gMidiInputThread.running, 0u);
    EXPECT_EQ(ports->openInput, MIDI_MAX_PORTS);
    EXPECT_EQ(ports->openOutput, MIDI_MAX_PORTS);
    EXPECT_EQ(gStandin.openHandleCount(), 0);
    // The ring is not released by the end call, so whoever supplied it has to do that.
    linux_circular_buffer_deallocate(&ring);
    // The start-up call pointed the input thread at its own list, so the fixture's list is put
    // back.
    gMidiInputThread.ports = live;
}

TEST_F(MidiPorts, BeginWithoutDevicesChangesNothing)
{
    gStandin.set_devices("");
    MidiPortList* ports = nullptr;
    CircularBuffer ring = {};
    LinuxMidiDeviceCheck deviceCheck = {};
    // The first rescan compares an empty list with an empty list, so the flag stays clear and no
    // change is reported at start-up.
    ASSERT_EQ(linux_midi_begin(&ports, &ring, &deviceCheck), 1u);
    EXPECT_EQ(ports->inputCount, 0u);
    EXPECT_EQ(ports->outputCount, 0u);
    EXPECT_EQ(ports->changed, 0u);
    linux_circular_buffer_deallocate(&ring);
    gMidiInputThread.ports = live;
}

} // namespace
