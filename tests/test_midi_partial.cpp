// A library that lacks one of the entry points is not used: the program
// runs as without ALSA.
#include "linux_log.h"
#include "test_midi_support.h"

namespace {

// The logger and its SYSTEM group must exist before the library is loaded, because the test later
// looks for the load failure in the log text. Loading leaves gAlsaLib null, and the log names the
// entry point that was not found.
TEST(MidiWithoutAlsa, IncompleteLibraryIsNotUsed)
{
    gLogger = create_logger();
    ASSERT_NE(gLogger, nullptr);
    create_log_group(gLogger, OA_STR("GLOBAL"), OA_LogLevel_Danger, ORVIK_LOG_FLAGS_START);
    gSystemLog = create_log_group(gLogger, OA_STR("SYSTEM"), OA_LogLevel_None, ORVIK_LOG_FLAGS_DEFAULT);
    gStandin.load();
    EXPECT_EQ(gAlsaLib, nullptr);

    OA_MemoryArena arena = {};
    OA_LogBuffers buffers = flush_log_to_buffers(gLogger, &arena, 1);
    // Both streams are joined, so the search does not depend on which one the message went to.
    std::string text = std::string((char*)buffers.out.data, buffers.out.size) +
                       std::string((char*)buffers.err.data, buffers.err.size);
    EXPECT_NE(text.find("[SYSTEM]"), std::string::npos) << text;
    EXPECT_NE(text.find("Dynamic library failed to open: "), std::string::npos) << text;
    EXPECT_NE(text.find("snd_rawmidi_poll_descriptors_revents"), std::string::npos) << text;
    free_arena(&arena);
}

TEST(MidiWithoutAlsa, PortsFailSoftly)
{
    if (!gStandin.devicesPath.size()) gStandin.load();
    ASSERT_EQ(gAlsaLib, nullptr);
    gStandin.set_devices(port_line(0, 0, 0, "both", "", "Invisible"));

    MidiPortList* ports = nullptr;
    CircularBuffer ring = {};
    LinuxMidiDeviceCheck check = {};
    ASSERT_EQ(linux_midi_begin(&ports, &ring, &check), 1u);
    linux_midi_grab_ports(ports);
    EXPECT_EQ(ports->inputCount, 0u);
    EXPECT_EQ(ports->outputCount, 0u);
    EXPECT_EQ(ports->openInput, MIDI_MAX_PORTS);
    EXPECT_EQ(ports->openOutput, MIDI_MAX_PORTS);
    EXPECT_EQ(ports->changed, 0u);

    // Records made up by hand still cannot be opened or written.
    ports->inputCount = 1;
    // With both counts at 1, index 0 is in range, so the refusals below come from the missing
    // library and not from a bad index.
    ports->outputCount = 1;
    ports->inputs[0]->state = MidiPortState_Closed;
    ports->outputs[0]->state = MidiPortState_Closed;
    ports->outputs[0]->type = MidiPortType_Output;
    EXPECT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Input), 0u);
    EXPECT_EQ(linux_midi_open_port(ports, 0, MidiPortType_Output), 0u);
    // Closing a port that is already closed succeeds even here.
    EXPECT_EQ(linux_midi_close_port(ports, 0, MidiPortType_Input), 1u);
    u8 byte = 0xF8;
    EXPECT_EQ(linux_midi_send(ports->outputs[0], 1, &byte), 0u);

    // The rescan finds no ports, which differs from the one made up in each direction, so the list
    // is emptied and marked as changed.
    linux_midi_update_devices(&check, MIDI_RESCAN_PERIOD);
    EXPECT_EQ(ports->inputCount, 0u);
    EXPECT_EQ(ports->changed, 1u) << "the made-up records went away";
    linux_midi_end(ports, &gMidiInputThread);
    linux_circular_buffer_deallocate(&ring);
}

} // namespace
