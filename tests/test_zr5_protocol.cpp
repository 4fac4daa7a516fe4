// The protocol's vocabulary: the volume scale, SubState wire codes, Source
// kinds, OpMode commands and status replies, reply matching, message text.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>

#include "orvik_strings.h"
#include "zr5_midi_handler_util.h"

static OA_MidiMessage msg(u32 status, u32 controller, u32 value) { return oa_midi_message(status, controller, value); }

TEST(Zr5Message, PacksStatusControllerValue)
{
    OA_MidiMessage m = msg(0xB3, 0x20, 0x0D);
    // The bytes lie low to high as status, controller, value, so 0xB3, 0x20, 0x0D read as
    // 0x000D20B3. The channel is the low four bits of the status.
    EXPECT_EQ(m, 0x000D20B3u);
    EXPECT_EQ(oa_midi_status(m), 0xB3);
    EXPECT_EQ(oa_midi_controller(m), 0x20);
    EXPECT_EQ(oa_midi_value(m), 0x0D);
    EXPECT_EQ(oa_midi_channel(m), 3);
}

TEST(Zr5Volume, EveryCodeRoundTrips)
{
    // The round trip can be demanded exactly for all 128 codes, as the levels are whole or half
    // decibels, which f32 holds without error.
    for (u32 code = 0; code < 128; code++)
        EXPECT_EQ(zr5_volume_from_db(zr5_db_from_volume(code)), code) << code;
}

TEST(Zr5Volume, LevelsOfCodes)
{
    // Up to code 46 a step is 1 dB, from -63 to -17; above it a step is 0.5 dB. Code 0x60 is 96,
    // so its level is -17 + (96 - 46) * 0.5 = 8 dB. Codes 46 and 47 pin the change of step.
    struct Case { u32 code; f32 db; } cases[] = {
        {0, -63.0f}, {1, -62.0f}, {46, -17.0f}, {47, -16.5f}, {0x4E, -1.0f}, {0x60, 8.0f}, {126, 23.0f}, {127, 23.5f},
    };
    for (Case c : cases) EXPECT_EQ(zr5_db_from_volume(c.code), c.db) << c.code;
}

TEST(Zr5Volume, CodesOfLevels)
{
    // Levels between two codes go down to the lower one: -16.75 gives 46 and 8.25 gives 0x60.
    // Beyond the scale the code stops at 0 or 127, and NaN gives 0. Those cases must be settled
    // before the conversion to an integer, because converting a float that does not fit is
    // undefined in C++.
    struct Case { f32 db; u8 code; } cases[] = {
        {-63.0f, 0}, {-62.5f, 0}, {-17.0f, 46}, {-16.75f, 46}, {-16.5f, 47}, {-1.0f, 0x4E}, {8.0f, 0x60},
        {8.25f, 0x60}, {23.5f, 127}, {23.9f, 127}, {24.0f, 127}, {-63.5f, 0}, {-1000.0f, 0}, {1000.0f, 127},
        {1e30f, 127}, {-1e30f, 0}, {INFINITY, 127}, {-INFINITY, 0}, {NAN, 0}, {-NAN, 0},
    };
    for (Case c : cases) EXPECT_EQ(zr5_volume_from_db(c.db), c.code) << c.db;
}

TEST(Zr5Volume, TextOfVolumeUsesTheFormula)
{
    OA_MidiMessage m = msg(0xB0, Zr5Controller_Volume, 0x60);
    u8 text[64];
    // %q takes a writer function and its argument, so a message can be formatted inside a longer
    // text; the brackets show that the text around it survives.
    OA_String s = stringf(sizeof(text), text, "[%q]", zr5_msg_string, &m);
    EXPECT_EQ(std::string((char*)s.data, s.size), "[All:Volume:8.000000]");
}

TEST(Zr5SubState, WireCodesBothWays)
{
    // Types whose bit 1 is clear have bit 0 flipped on the wire, so 0 and 1 swap and 4 and 5 swap;
    // 2, 3, 6 and 7 travel unchanged. Bit 3 is dropped first: 0x0E becomes 6.
    struct Case { u8 subType; u8 wire; } toWire[] = {
        {0, 1}, {1, 0}, {2, 2}, {3, 3}, {4, 5}, {5, 4}, {6, 6}, {7, 7},
        {8, 1}, {9, 0}, {0x0E, 6}, // polarity travels as SubInv, never in SubState
    };
    for (Case c : toWire) EXPECT_EQ(zr5_substate_from_subtype(c.subType), c.wire) << (int)c.subType;
    // Going from wire to type and back must return each of the eight codes, so a change to one
    // direction needs the same change in the other.
    for (u8 wire = 0; wire < 8; wire++)
    {
        u8 type = zr5_subtype_from_substate(wire);
        EXPECT_EQ(zr5_substate_from_subtype(type), wire) << (int)wire;
    }
    EXPECT_EQ(zr5_subtype_from_substate(1), Zr5SubType_None);
    EXPECT_EQ(zr5_subtype_from_substate(0), Zr5SubType_ThirdParty);
    EXPECT_EQ(zr5_subtype_from_substate(2), Zr5SubType_Orvik);
    // The low three bits of 0x0D are 5, which is type 4; keeping bit 3 would give 12.
    EXPECT_EQ(zr5_subtype_from_substate(0x0D), 4) << "bit 3 of a received value is not the polarity";
    // The table must agree with the conversion function for types 1 to 3.
    EXPECT_EQ(gSubTypeToSubState[1], 0);
    EXPECT_EQ(gSubTypeToSubState[2], 2);
    EXPECT_EQ(gSubTypeToSubState[3], 3);
}

TEST(Zr5Source, KindsAndMask)
{
    // Indexes 2, 3 and 4 share one kind, so an index cannot be recovered from the kind alone.
    const u8 kinds[5] = {0x40, 0x24, 0x34, 0x34, 0x34};
    for (u32 i = 0; i < 5; i++) EXPECT_EQ(gSourceKindFromIndex[i], kinds[i]) << i;
    // The mask 0x77 clears bit 3, the right switch, and bit 7. A Source read from a right
    // loudspeaker, 0x3C, thus becomes 0x34 before it is sent on, and the switch is not copied to
    // others.
    EXPECT_EQ(0x3C & Zr5Source_SendMask, 0x34);
    EXPECT_EQ(0x4C & Zr5Source_SendMask, 0x44);
    EXPECT_EQ(0xFF & Zr5Source_SendMask, 0x77);
    EXPECT_EQ(Zr5Source_RightSwitch, 0x08);
}

struct OpCase
{
    Zr5OpModeState start;
    // A command number in the one test and a status byte in the other.
    u32 input;
    Zr5OpModeState end;
};

// Failures inside a helper are reported at the helper's own lines, so the kind of test and the
// input are added to tell which table row failed.
static void expect_state(const Zr5OpModeState& got, const Zr5OpModeState& want, const char* what, u32 input)
{
    EXPECT_EQ(got.opMode, want.opMode) << what << " " << input;
    EXPECT_EQ(got.dimLevel, want.dimLevel) << what << " " << input;
    EXPECT_EQ(got.simLevel, want.simLevel) << what << " " << input;
}

TEST(Zr5OpMode, Commands)
{
    // Bits 2 and 3 exclude each other, and so do bits 5 and 6: setting one clears its partner and
    // sets the level to 1 or 2. Command 13 turns 0x21 into 0x41 with dim level 2. Switching a pair
    // off, as 7, 9 and 14 do, keeps the level for the next time; command 1 clears all the bits but
    // neither level. Numbers outside 1 to 14, such as 0, 15 and 0x7F, change nothing.
    const OpCase cases[] = {
        {{0x00, 1, 1}, 2, {0x01, 1, 1}},   {{0x7F, 2, 2}, 1, {0x00, 2, 2}},   {{0x21, 1, 1}, 3, {0x20, 1, 1}},
        {{0x00, 1, 1}, 4, {0x02, 1, 1}},   {{0x03, 1, 1}, 5, {0x01, 1, 1}},   {{0x08, 1, 2}, 6, {0x04, 1, 1}},
        {{0x0D, 1, 2}, 7, {0x01, 1, 2}},   {{0x04, 1, 1}, 8, {0x08, 1, 2}},   {{0x0E, 1, 1}, 9, {0x02, 1, 1}},
        {{0x00, 1, 1}, 10, {0x10, 1, 1}},  {{0x11, 1, 1}, 11, {0x01, 1, 1}},  {{0x40, 2, 1}, 12, {0x20, 1, 1}},
        {{0x21, 1, 1}, 13, {0x41, 2, 1}},  {{0x61, 2, 1}, 14, {0x01, 2, 1}},  {{0x05, 2, 2}, 0, {0x05, 2, 2}},
        {{0x05, 2, 2}, 15, {0x05, 2, 2}},  {{0x05, 2, 2}, 0x7F, {0x05, 2, 2}},
    };
    for (const OpCase& c : cases)
    {
        Zr5OpModeState s = c.start;
        zr5_opmode_apply_command(&s, c.input);
        expect_state(s, c.end, "command", c.input);
    }
}

TEST(Zr5OpMode, StatusReplies)
{
    // A reply rebuilds opMode from nothing instead of merging into it. Levels follow just the bits
    // that are set: 0x04 gives sim level 1 and 0x08 gives 2, with 0x08 winning when both are
    // there, as in 0x7F. A reply without those bits leaves the levels alone, so an old dim level 2
    // survives 0x10.
    const OpCase cases[] = {
        {{0x7F, 2, 2}, 0x00, {0x00, 2, 2}}, // every bit cleared, levels kept
        {{0x00, 2, 2}, 0x01, {0x00, 2, 2}}, // bit 0 is not used
        {{0x00, 1, 1}, 0x02, {0x02, 1, 1}}, {{0x00, 1, 2}, 0x04, {0x04, 1, 1}},
        {{0x00, 1, 1}, 0x08, {0x08, 1, 2}}, {{0x00, 1, 1}, 0x10, {0x01, 1, 1}},
        {{0x00, 1, 1}, 0x20, {0x10, 1, 1}}, {{0x40, 2, 1}, 0x40, {0x20, 1, 1}}, // dim level 2 reads back as 1
        {{0x41, 2, 1}, 0x10, {0x01, 2, 1}}, // bit 6 cleared by every reply
        {{0x00, 2, 1}, 0x7F, {0x3F, 1, 2}},
    };
    for (const OpCase& c : cases)
    {
        Zr5OpModeState s = c.start;
        zr5_opmode_apply_status(&s, c.input);
        expect_state(s, c.end, "status", c.input);
    }
}

TEST(Zr5Queries, RepliesAnswerQueries)
{
    // A GetStatus query carries the wanted controller in its value, so 0x20 with 0x0D is answered
    // by controller 0x0D. An EEPROM write is answered on the same controller with the seven value
    // bits inverted, 0x05 by 0x7A, so its own echo does not count as the answer. A read may come
    // back on 0x36 or 0x37, as the controller's lowest bit carries the byte's top bit.
    struct Case { OA_MidiMessage query; OA_MidiMessage reply; bool answers; } cases[] = {
        {msg(0xB3, 0x20, 0x0D), msg(0xBF, 0x0D, 0x34), true},
        {msg(0xB3, 0x20, 0x0D), msg(0xBF, 0x07, 0x34), false},
        {msg(0xB2, 0x5D, 0x00), msg(0xBF, 0x5D, 0x05), true},
        {msg(0xB2, 0x5D, 0x00), msg(0xBF, 0x5F, 0x05), false},
        {msg(0xB1, 0x5F, 0x00), msg(0xBF, 0x5F, 0x17), true},
        {msg(0xBD, 0x5F, 0x7F), msg(0xBF, 0x5F, 0x17), false}, // the counting query: its echo only
        {msg(0xB1, 0x34, 0x05), msg(0xBF, 0x34, 0x7A), true},
        {msg(0xB1, 0x34, 0x05), msg(0xBF, 0x34, 0x05), false},
        {msg(0xB1, 0x34, 0x05), msg(0xBF, 0x35, 0x7A), false},
        {msg(0xB1, 0x35, 0x05), msg(0xBF, 0x35, 0x7A), true},
        {msg(0xB1, 0x35, 0x00), msg(0xBF, 0x35, 0x7F), true},
        {msg(0xB1, 0x36, 0x00), msg(0xBF, 0x36, 0x12), true},
        {msg(0xB1, 0x36, 0x00), msg(0xBF, 0x37, 0x12), true},
        {msg(0xB1, 0x36, 0x00), msg(0xBF, 0x34, 0x12), false},
        {msg(0xB0, 0x07, 0x40), msg(0xBF, 0x07, 0x40), false},
    };
    for (auto& c : cases) EXPECT_EQ(zr5_reply_answers_query(c.query, c.reply), c.answers) << std::hex << c.query;
}

static std::string text_of(OA_MidiMessage m)
{
    char buffer[256];
    OA_String s = zr5_msg_string(sizeof(buffer), buffer, &m);
    // The returned string points into the caller's buffer and its size leaves out the terminating
    // zero, so the text has to be copied before the buffer goes out of scope.
    EXPECT_EQ(s.data, (u8*)buffer);
    EXPECT_EQ(buffer[s.size], 0);
    return std::string((char*)s.data, s.size);
}

TEST(Zr5MessageText, ChannelsAndControllers)
{
    // Channel 0 reads All, 1 to 13 Spkr-N, 14 Ignore and 15 Reply; a status outside 0xB0 to 0xBF
    // is written as its hex byte. Controllers without a name appear in hex too. Levels use the
    // field's own formula: HighShelf 0x3A is (58 - 64) / 8 = -0.75, and HWVolume 0x2B follows the
    // volume scale to -63 + 43 = -20. For EEWrite 0x35 the controller supplies bit 7, so 0x05
    // prints as 85.
    struct Case { OA_MidiMessage m; const char* text; } cases[] = {
        {msg(0xB0, 0x07, 0x60), "All:Volume:8.000000"},
        {msg(0xB0, 0x07, 0x4E), "All:Volume:-1.000000"},
        {msg(0xB3, 0x20, 0x0D), "Spkr-3:GetStatus:0D"},
        {msg(0xB1, 0x00, 0x05), "Spkr-1:None:05"},
        {msg(0xBD, 0x5F, 0x7F), "Spkr-13:FW:7F"},
        {msg(0xBE, 0x0F, 0x01), "Ignore:SubInv:Yes"},
        {msg(0xB0, 0x0F, 0x00), "All:SubInv:No"},
        {msg(0xBF, 0x35, 0x05), "Reply:EEWrite:85"},
        {msg(0xB1, 0x34, 0x05), "Spkr-1:EEWrite:05"},
        {msg(0xBF, 0x37, 0x7F), "Reply:EERead:FF"},
        {msg(0xB1, 0x36, 0x00), "Spkr-1:EERead:00"},
        {msg(0xB0, 0x01, 0x48), "All:Balance:1.000000"},
        {msg(0xB2, 0x02, 0x01), "Spkr-2:Defaults:01"},
        {msg(0xB0, 0x03, 0x0C), "All:OpMode:0C"},
        {msg(0xB1, 0x04, 0x00), "Spkr-1:HighPass:20.000000"},
        {msg(0xB1, 0x04, 0x7F), "Spkr-1:HighPass:180.600000"},
        {msg(0xB1, 0x04, 0xC0), "Spkr-1:HighPass:180.600000"},
        {msg(0xB1, 0x04, 0x28), "Spkr-1:HighPass:40.000000"},
        {msg(0xB4, 0x05, 0x02), "Spkr-4:SubState:02"},
        {msg(0xB1, 0x06, 0x50), "Spkr-1:SubHighPass:80.000000"},
        {msg(0xB0, 0x08, 0x28), "All:AnaSens:9.000000"},
        {msg(0xB1, 0x09, 0x3A), "Spkr-1:HighShelf:-0.750000"},
        {msg(0xB1, 0x0A, 0x40), "Spkr-1:LowShelf:0.000000"},
        {msg(0xB0, 0x0B, 0x03), "All:Special:03"},
        {msg(0xB0, 0x0C, 0x01), "All:SourceNum:01"},
        {msg(0xB2, 0x0D, 0x34), "Spkr-2:Source:34"},
        {msg(0xB1, 0x0E, 0x37), "Spkr-1:SubDly:0.000000"},
        {msg(0xB1, 0x10, 0x50), "Spkr-1:SubGain:2.000000"},
        {msg(0xB0, 0x18, 0x7F), "All:Led:7F"},
        {msg(0xB1, 0x30, 0x00), "Spkr-1:EEUnlock:00"},
        {msg(0xB1, 0x33, 0x03), "Spkr-1:EEBlock:03"},
        {msg(0xB1, 0x40, 0x00), "Spkr-1:Update:00"},
        {msg(0xB1, 0x56, 0x01), "Spkr-1:Upload:01"},
        {msg(0xB1, 0x5D, 0x00), "Spkr-1:Build:00"},
        {msg(0xB1, 0x5E, 0x01), "Spkr-1:Reboot:01"},
        {msg(0xB0, 0x70, 0x01), "All:HWSlave:01"},
        {msg(0xB0, 0x71, 0x2B), "All:HWVolume:-20.000000"},
        {msg(0xB0, 0x72, 0x00), "All:HWZeroCalibration:-63.000000"},
        {msg(0xB0, 0x73, 0x02), "All:HWDisplayType:02"},
        {msg(0xB0, 0x74, 0x04), "All:HWSource:04"},
        {msg(0xB0, 0x75, 0x09), "All:HWMuteDim:09"},
        {msg(0xB0, 0x76, 0x0F), "All:HWBrightness:0F"},
        {msg(0xB0, 0x77, 0x00), "All:SyncCmd:00"},
        {msg(0xB2, 0x11, 0x05), "Spkr-2:11:05"},
        {msg(0xB0, 0x17, 0x05), "All:17:05"},
        {msg(0xB0, 0x78, 0x00), "All:78:00"},
        {msg(0xB0, 0x7F, 0x7F), "All:7F:7F"},
        {msg(0x90, 0x07, 0x60), "90:Volume:8.000000"},
        {msg(0xF8, 0x00, 0x00), "F8:None:00"},
    };
    for (auto& c : cases) EXPECT_EQ(text_of(c.m), c.text);
}

TEST(Zr5MessageText, StaysWithinCapacity)
{
    OA_MidiMessage m = msg(0xB3, 0x20, 0x0D);
    const std::string full = "Spkr-3:GetStatus:0D";
    // The text has 19 characters, so a capacity of 19 still loses the last one to the terminator
    // and 20 is the first that holds it all. Capacity 1 leaves room for the terminator alone, and
    // capacity 0 must write nothing.
    for (u32 capacity : {0u, 1u, (u32)full.size(), (u32)full.size() + 1})
    {
        char buffer[64];
        memset(buffer, '#', sizeof(buffer));
        OA_String s = zr5_msg_string(capacity, buffer, &m);
        u32 expected = capacity ? (u32)OA_MIN(full.size(), capacity - 1) : 0;
        EXPECT_EQ(s.size, expected) << capacity;
        EXPECT_EQ(std::string(buffer, s.size), full.substr(0, expected)) << capacity;
        if (capacity) { EXPECT_EQ(buffer[expected], 0) << capacity; }
        // This is the first byte the function was not given, so the '#' put there beforehand must
        // survive.
        EXPECT_EQ(buffer[capacity], '#') << "canary behind capacity " << capacity;
    }
}
