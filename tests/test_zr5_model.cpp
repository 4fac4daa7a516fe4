// The model of the loudspeakers: one message into one record, confirmed
// and unanswered entries, the summary, the EEPROM blocks, the sections.
#include <string.h>

#include "zr5_handler_support.h"

TEST(Zr5Model, Defaults)
{
    Zr5Speaker s;
    // Filling with 0xAA first makes a field that the defaults skip show up, since 0xAA is not
    // among the expected bytes.
    memset((void*)&s, 0xAA, sizeof(s));
    zr5_speaker_set_defaults(&s);
    // The comparison is of raw memory, so this array fixes the order of the fields as well as
    // their defaults. Moving a field in Zr5Speaker breaks it even when the value stays the same.
    const u8 expected[21] = {0, 0x60, 0, 0, 0, 0, 0x28, 0, 0x48, 0x37, 0x40, 0x40, 0, 0x7F, 0x28, 0x40, 0x40, 1, 1, 0, 0};
    EXPECT_EQ(memcmp(&s, expected, 21), 0);
    Zr5Speaker copy = s;
    EXPECT_TRUE(copy == s);
    copy.build = 3;
    EXPECT_FALSE(copy == s);
}

TEST(Zr5Model, PlainControllersAndUnmodelled)
{
    // Pairing each controller with an offset lets one loop prove that the value lands in its own
    // field. The value sent, 0x33, is not one of the default bytes, so a write that did not happen
    // cannot pass.
    struct Case { u8 controller; size_t offset; } cases[] = {
        {0x01, offsetof(Zr5Speaker, balance)},  {0x06, offsetof(Zr5Speaker, subHighPass)},
        {0x07, offsetof(Zr5Speaker, volume)},   {0x08, offsetof(Zr5Speaker, anaSens)},
        {0x09, offsetof(Zr5Speaker, highShelf)}, {0x0A, offsetof(Zr5Speaker, lowShelf)},
        {0x0B, offsetof(Zr5Speaker, special)},  {0x0D, offsetof(Zr5Speaker, source)},
        {0x0E, offsetof(Zr5Speaker, subDelay)}, {0x18, offsetof(Zr5Speaker, led)},
    };
    for (Case c : cases)
    {
        Zr5Speaker s;
        zr5_speaker_set_defaults(&s);
        EXPECT_EQ(zr5_midi_parse(&s, cc(0xB1, c.controller, 0x33)), 1u);
        EXPECT_EQ(((u8*)&s)[c.offset], 0x33) << (int)c.controller;
    }
    // For these the record parser returns 0 and leaves the record as it was. Two of them still
    // matter to the overload that takes the handler: 0x33 records where an EEPROM block starts and
    // 0x71 goes to the remote unit's fields.
    for (u32 controller : {0x00u, 0x02u, 0x0Cu, 0x11u, 0x17u, 0x19u, 0x20u, 0x30u, 0x33u, 0x36u, 0x5Fu, 0x71u, 0x77u})
    {
        Zr5Speaker s, before;
        zr5_speaker_set_defaults(&s);
        zr5_speaker_set_defaults(&before);
        EXPECT_EQ(zr5_midi_parse(&s, cc(0xB0, controller, 0x01)), 0u) << controller;
        EXPECT_TRUE(s == before) << controller;
    }
}

TEST(Zr5Model, OpModeCommandsAndReplies)
{
    // The status byte picks the meaning of the value. On 0xBF it is a reply made of status bits,
    // on the other statuses a command number: 0x02 as a command sets bit 0 (0x00 becomes 0x01), as
    // a reply it sets bit 1 (0x00 becomes 0x02). The reply 0x7F gives 0x3F because its bits 4, 5
    // and 6 move to bits 0, 4 and 5, and bits 1 to 3 stay in place.
    struct Case { u8 status; u8 start; u8 value; u8 opMode; u8 dimLevel; u8 simLevel; } cases[] = {
        {0xB0, 0x00, 0x02, 0x01, 1, 1}, {0xB0, 0x40, 0x0C, 0x20, 1, 1}, {0xB0, 0x20, 0x0D, 0x40, 2, 1},
        {0xB0, 0x04, 0x08, 0x08, 1, 2}, {0xB0, 0x7F, 0x01, 0x00, 1, 1}, {0xB3, 0x01, 0x03, 0x00, 1, 1},
        {0xBF, 0x7F, 0x00, 0x00, 1, 1}, {0xBF, 0x00, 0x7F, 0x3F, 1, 2}, {0xBF, 0x40, 0x40, 0x20, 1, 1},
        {0xBF, 0x00, 0x02, 0x02, 1, 1}, {0xBF, 0x00, 0x04, 0x04, 1, 1}, {0xBF, 0x00, 0x08, 0x08, 1, 2},
        {0xBF, 0x00, 0x10, 0x01, 1, 1}, {0xBF, 0x00, 0x20, 0x10, 1, 1}, {0xBF, 0x01, 0x01, 0x00, 1, 1},
    };
    for (const Case& c : cases)
    {
        Zr5Speaker s;
        zr5_speaker_set_defaults(&s);
        // Only opMode is replaced; both levels start from their default of 1, so a 2 in the table
        // is a change made by the message.
        s.opMode = c.start;
        EXPECT_EQ(zr5_midi_parse(&s, cc(c.status, 0x03, c.value)), 1u);
        EXPECT_EQ(s.opMode, c.opMode) << std::hex << (int)c.status << " " << (int)c.value;
        EXPECT_EQ(s.dimLevel, c.dimLevel) << std::hex << (int)c.status << " " << (int)c.value;
        EXPECT_EQ(s.simLevel, c.simLevel) << std::hex << (int)c.status << " " << (int)c.value;
    }
}

TEST(Zr5Model, SubStateBySubTypeFirmwareAndGain)
{
    // The wire value is converted before it is stored: 0 and 1 swap, and 5 becomes 4. Firmware
    // 0x15 or 0x16 with type 2 then forces the gain already in the record into 60 to 72, so 50
    // becomes 60 and 80 becomes 72. State 6 is clamped too, as its low two bits are 2, while 3 and
    // 4 leave the gain at 80. Firmware 0x17 has no clamp.
    struct Case { u8 wire; u8 firmware; u8 gain; u8 subState; u8 subGain; } cases[] = {
        {2, 0x00, 50, 2, 50}, {2, 0x00, 80, 2, 80}, // firmware not read yet: no clamp
        {2, 0x15, 50, 2, 60}, {2, 0x15, 80, 2, 72}, {2, 0x16, 50, 2, 60}, {2, 0x16, 80, 2, 72},
        {2, 0x17, 50, 2, 50}, {2, 0x17, 80, 2, 80}, {0, 0x15, 80, 1, 80}, {1, 0x15, 80, 0, 80},
        {3, 0x15, 80, 3, 80}, {6, 0x15, 80, 6, 72}, {5, 0x17, 80, 4, 80},
    };
    for (const Case& c : cases)
    {
        Zr5Speaker s;
        zr5_speaker_set_defaults(&s);
        s.firmware = c.firmware;
        s.subGain = c.gain;
        s.subState = 0x08; // polarity kept
        EXPECT_EQ(zr5_midi_parse(&s, cc(0xB1, 0x05, c.wire)), 1u);
        EXPECT_EQ(s.subState, c.subState | 0x08) << (int)c.wire << " " << (int)c.firmware << " " << (int)c.gain;
        EXPECT_EQ(s.subGain, c.subGain) << (int)c.wire << " " << (int)c.firmware << " " << (int)c.gain;
    }
    // SubGain itself is clamped the same way, only for type 2 on old firmware.
    Zr5Speaker s;
    zr5_speaker_set_defaults(&s);
    // The same gain message now runs against three records: type 2 on firmware 0x15 turns 90 into
    // 72, an unread firmware of 0 lets 90 through, and type 1 keeps 10 although that lies below
    // the lower bound of 60.
    s.subState = 2;
    s.firmware = 0x15;
    zr5_midi_parse(&s, cc(0xB1, 0x10, 90));
    EXPECT_EQ(s.subGain, 72);
    s.firmware = 0;
    zr5_midi_parse(&s, cc(0xB1, 0x10, 90));
    EXPECT_EQ(s.subGain, 90);
    s.subState = 1;
    s.firmware = 0x15;
    zr5_midi_parse(&s, cc(0xB1, 0x10, 10));
    EXPECT_EQ(s.subGain, 10);
    // SubInv sets and clears bit 3 only.
    zr5_midi_parse(&s, cc(0xB1, 0x0F, 0x01));
    // The type left from above is 1, so setting the polarity gives 0x01 | 0x08 = 0x09, and
    // clearing it must bring back 0x01 with the type intact.
    EXPECT_EQ(s.subState, 0x09);
    zr5_midi_parse(&s, cc(0xB1, 0x0F, 0x00));
    EXPECT_EQ(s.subState, 0x01);
}

TEST(Zr5Model, HighPassBySubType)
{
    // One controller feeds two fields. With type 0 the value goes to highPass and highPassWithSub
    // keeps its default 0x48; with types 1 to 3 it goes to highPassWithSub and highPass keeps
    // 0x28.
    for (u8 type : {0, 1, 2, 3})
    {
        Zr5Speaker s;
        zr5_speaker_set_defaults(&s);
        // Bits 2 and 3 are set to show that only the low two bits choose the field: for type 0 the
        // byte is 0x0C, not zero, and must still count as no subwoofer.
        s.subState = type | 0x0C;
        zr5_midi_parse(&s, cc(0xB1, 0x04, 0x30));
        EXPECT_EQ(s.highPass, type ? 0x28 : 0x30) << (int)type;
        EXPECT_EQ(s.highPassWithSub, type ? 0x30 : 0x48) << (int)type;
    }
}

TEST_F(HandlerTest, ConfirmedSourceKeepsEachSwitch)
{
    set_count(handler.get(), 3);
    set_switches(handler.get(), 0b010); // left, right, left
    MidiInteraction e = {cc(0xB0, 0x0D, 0x34), 0, 0.0f};
    EXPECT_EQ(zr5_midi_parse(handler.get(), &e, 1), 1u);
    // One value for all is stored per loudspeaker with its own switch bit. The second is switched
    // to the right, so it gets 0x34 | 0x08 = 0x3C; the summary in record 0 and the two left ones
    // get the plain 0x34.
    const u8 expected[4] = {0x34, 0x34, 0x3C, 0x34};
    for (u32 k = 0; k < 4; k++) EXPECT_EQ(handler->manager.speakers[k].source, expected[k]) << k;
    EXPECT_EQ(handler->manager.speakers[4].source, 0) << "past the count";

    // One loudspeaker's Source keeps its switch too; never answered, it is
    // only written: the record keeps the loudspeaker's report until a report
    // shows the new input.
    MidiInteraction one = {cc(0xB2, 0x0D, 0x41), 2, 0.0f};
    EXPECT_EQ(zr5_midi_parse(handler.get(), &one, 1), 1u);
    // The parser changes the entry itself: the switch bit of loudspeaker 2 is added to the
    // message, 0x41 | 0x08 = 0x49. The written input is remembered without that bit, as 0x41.
    EXPECT_EQ(one.message, cc(0xB2, 0x0D, 0x49));
    EXPECT_EQ(handler->manager.speakers[2].source, 0x3C);
    EXPECT_EQ(newest_source(handler.get(), 2), 0x41);
    EXPECT_EQ(zr5_midi_volume_ceiling(handler.get()), 103) << "the lower of the old input and the written";
    // A report of the old input leaves it written; one of the new ends it.
    zr5_midi_note_report(handler.get(), 2, Zr5Controller_Source);
    EXPECT_EQ(newest_source(handler.get(), 2), 0x41);
    // The report 0x4C is not the written 0x49 byte for byte. They agree in the upper four bits,
    // differ in the lower ones, and the report still ends the written input; from then on there is
    // none and the helper gives -1.
    handler->manager.speakers[2].source = 0x4C;
    zr5_midi_note_report(handler.get(), 2, Zr5Controller_Source);
    EXPECT_EQ(newest_source(handler.get(), 2), -1);
}

TEST_F(HandlerTest, ConfirmedEntriesByIndex)
{
    set_count(handler.get(), 12);
    // Index 0 means all loudspeakers, 1 to 12 one of them. Channels 13 to 15 have no record, so
    // parsing them returns 0 and must leave all 13 records alone.
    struct Case { u32 status; u32 index; u32 result; } cases[] = {
        {0xB0, 0, 1}, {0xB1, 1, 1}, {0xBC, 12, 1}, {0xBD, 13, 0}, {0xBE, 14, 0}, {0xBF, 15, 0},
    };
    for (const Case& c : cases)
    {
        handler->manager.speakers[0].volume = 0x60;
        // Each case starts again from 0x60 in the summary and in every loudspeaker, otherwise the
        // 0x30 of an earlier case would hide a missing or a stray write.
        for (u32 k = 1; k <= 12; k++) handler->manager.speakers[k].volume = 0x60;
        MidiInteraction e = {cc(c.status, 0x07, 0x30), c.index, 0.0f};
        EXPECT_EQ(zr5_midi_parse(handler.get(), &e, 0), c.result) << c.index;
        for (u32 k = 0; k <= 12; k++)
        {
            bool hit = c.index == 0 || k == c.index;
            EXPECT_EQ(handler->manager.speakers[k].volume, hit ? 0x30 : 0x60) << c.index << " record " << k;
        }
    }
    // A bad index in a hand-made entry touches nothing either.
    MidiInteraction bad = {cc(0xB1, 0x07, 0x11), 200, 0.0f};
    EXPECT_EQ(zr5_midi_parse(handler.get(), &bad, 0), 0u);
    // An unanswered 0x5D normally zeroes the build of the loudspeaker at the index, so this path
    // needs its own check of the index before it writes.
    MidiInteraction silent = {cc(0xB1, 0x5D, 0x00), 200, 0.0f};
    zr5_midi_parse_maybe_silent(handler.get(), &silent);
}

TEST_F(HandlerTest, SummaryFirmwareAndBuild)
{
    set_count(handler.get(), 3);
    // Firmware 0 means not read yet and takes no part in the minimum. The lowest is therefore 0x17
    // from loudspeaker 2, and the summary's build is that loudspeaker's 9, not the 1 of the unread
    // third.
    const u8 firmware[3] = {0x18, 0x17, 0};
    const u8 build[3] = {5, 9, 1};
    for (u32 k = 0; k < 3; k++)
    {
        handler->manager.speakers[k + 1].firmware = firmware[k];
        handler->manager.speakers[k + 1].build = build[k];
    }
    zr5_midi_update_summary_version(handler.get());
    EXPECT_EQ(handler->manager.speakers[0].firmware, 0x17);
    EXPECT_EQ(handler->manager.speakers[0].build, 9);
    handler->manager.speakers[3].firmware = 0x17;
    zr5_midi_update_summary_version(handler.get());
    EXPECT_EQ(handler->manager.speakers[0].build, 1) << "the lowest build among the lowest firmware";
    // An unanswered Build query zeroes that build and works the summary out again.
    MidiInteraction e = {cc(0xB2, 0x5D, 0x00), 2, 0.0f};
    // Taking loudspeaker 3 out again leaves loudspeaker 2 as the one holder of the lowest
    // firmware, so its zeroed build must appear in the summary while the firmware stays 0x17.
    handler->manager.speakers[3].firmware = 0;
    zr5_midi_parse_maybe_silent(handler.get(), &e);
    EXPECT_EQ(handler->manager.speakers[2].build, 0);
    EXPECT_EQ(handler->manager.speakers[0].firmware, 0x17);
    EXPECT_EQ(handler->manager.speakers[0].build, 0);
    // Without loudspeakers there is no minimum to take, and both summary values must fall back to
    // 0 instead of keeping the last result.
    set_count(handler.get(), 0);
    zr5_midi_update_summary_version(handler.get());
    EXPECT_EQ(handler->manager.speakers[0].firmware, 0);
    EXPECT_EQ(handler->manager.speakers[0].build, 0);
}

TEST_F(HandlerTest, RemoteUnitPresence)
{
    // {count, field before, value, confirmed (1) or unanswered (0), present before} -> {present, field}
    struct Case { u32 count; u8 before; u8 value; bool confirmed; u8 presentBefore; u8 present; u8 field; } cases[] = {
        {3, 5, 5, true, 1, 0, 5},   // passed the ring unchanged: no unit took it
        {3, 5, 6, true, 1, 1, 6},
        {3, 5, 6, true, 0, 0, 6},
        {3, 5, 5, false, 0, 1, 5},  // the unit kept it
        {0, 5, 5, false, 1, 0, 5},  // ... but without loudspeakers nothing is known
        {3, 5, 6, false, 0, 0, 6},
        {3, 5, 6, false, 1, 1, 6},
    };
    for (u32 controller = 0x71; controller <= 0x76; controller++)
        for (const Case& c : cases)
        {
            set_count(handler.get(), c.count);
            Zr5AtomicU8* field = zr5_remote_field(&handler->remote, controller);
            // An ASSERT, because the pointer is dereferenced next: a null field has to end the
            // test instead of crashing it.
            ASSERT_NE(field, nullptr);
            *field = c.before;
            handler->remote.present = c.presentBefore;
            MidiInteraction e = {cc(0xB0, controller, c.value), 0, 0.0f};
            if (c.confirmed) { zr5_midi_parse(handler.get(), &e, 0); }
            else { zr5_midi_parse_maybe_silent(handler.get(), &e); }
            EXPECT_EQ(handler->remote.present, c.present) << controller << " " << (int)c.value << " " << c.confirmed;
            EXPECT_EQ(*field, c.field) << controller;
        }
    // The announce confirms nothing about presence.
    handler->remote.slave = 1;
    // Presence starts at the opposite of what a wrong rule would give: 1 before the confirmed
    // announce, which must not clear it, and 0 before the unanswered one, which must not set it.
    handler->remote.present = 1;
    MidiInteraction announce = {cc(0xB0, 0x70, 0x01), 0, 0.0f};
    zr5_midi_parse(handler.get(), &announce, 0);
    EXPECT_EQ(handler->remote.present, 1);
    handler->remote.present = 0;
    zr5_midi_parse_maybe_silent(handler.get(), &announce);
    EXPECT_EQ(handler->remote.present, 0);
    // An unanswered OpMode status query is reported.
    MidiInteraction opStatus = {cc(0xB1, 0x20, 0x03), 1, 0.0f};
    zr5_midi_parse_maybe_silent(handler.get(), &opStatus);
    EXPECT_EQ(handler->opModeUnanswered, 1u);
}

TEST_F(HandlerTest, EepromBlocks)
{
    MidiInteraction block = {cc(0xB1, 0x33, 0x02), 1, 0.0f};
    EXPECT_EQ(zr5_midi_parse(handler.get(), &block, 17), 1u);
    // The third argument of the parse is the entry's queue position. It becomes the start of the
    // block named by the message's value, and later bytes are placed by their distance from it.
    EXPECT_EQ(handler->eeprom.blockStart[2], 17u);
    MidiInteraction five = {cc(0xB1, 0x33, 0x05), 1, 0.0f};
    zr5_midi_parse(handler.get(), &five, 40);
    for (u32 b : {0u, 1u, 3u}) EXPECT_EQ(handler->eeprom.blockStart[b], ZR5_EEPROM_UNSET) << "EEBlock 5 is not recorded";

    // Block 1 across the queue's wrap: word 0 of group 0 has only bit 27
    // set, word 1 only bit 23, word 3 is -1.5.
    handler->eeprom.blockStart[1] = 2040;
    handler->eeprom.blockStart[2] = 1000; // a later block's start
    // Words arrive high byte first and hold 28-bit two's complement numbers with 23 fraction bits.
    // Bit 27 alone is thus -16 and bit 23 alone is 1. Word 3, 0x0F400000, is -0xC00000 / 0x800000
    // = -1.5; word 4, 0x00400000, is 0.5. The last two are stored negated and ahead of the first
    // three.
    const u8 words[5][4] = {{0x08, 0, 0, 0}, {0x00, 0x80, 0, 0}, {0, 0, 0, 0}, {0x0F, 0x40, 0, 0}, {0x00, 0x40, 0, 0}};
    for (u32 i = 0; i < 240; i++)
    {
        handler->readIndex = (2040 + i) & ZR5_QUEUE_MASK;
        u8 byte = i < 20 ? words[i / 4][i % 4] : 0;
        zr5_midi_eeprom_receive(handler.get(), byte);
        // The count is not compared after the last byte, since that one completes the block: it is
        // decoded and its start is released.
        if (i < 239) { EXPECT_EQ(handler->eeprom.byteCount, i + 1); }
    }
    const f32* c = handler->eeprom.block1Coefficients[0];
    EXPECT_EQ(c[2], -16.0f); // c0
    EXPECT_EQ(c[3], 1.0f);   // c1
    EXPECT_EQ(c[4], 0.0f);   // c2
    EXPECT_EQ(c[0], 1.5f);   // -c3
    EXPECT_EQ(c[1], -0.5f);  // -c4
    EXPECT_EQ(handler->eeprom.blockStart[1], ZR5_EEPROM_UNSET);
    EXPECT_EQ(handler->eeprom.blockStart[2], 1000u);

    // Block 3: four bytes, little-endian with the halves swapped.
    handler->eeprom.blockStart[3] = 500;
    const u8 bytes[4] = {0x01, 0x02, 0x03, 0x04};
    for (u32 i = 0; i < 4; i++)
    {
        handler->readIndex = 500 + i;
        zr5_midi_eeprom_receive(handler.get(), bytes[i]);
    }
    EXPECT_EQ(handler->eeprom.block, 3u);
    // Plain little-endian order would read 0x04030201; exchanging the 16-bit halves gives
    // 0x02010403.
    EXPECT_EQ(handler->eeprom.block3Value, 0x02010403u);
    EXPECT_EQ(handler->eeprom.blockStart[3], ZR5_EEPROM_UNSET);

    // With every start unset the block stays; a full block stores nothing more.
    handler->eeprom.blockStart[2] = ZR5_EEPROM_UNSET;
    handler->readIndex = 600;
    zr5_midi_eeprom_receive(handler.get(), 0x55);
    EXPECT_EQ(handler->eeprom.block, 3u);
    EXPECT_EQ(handler->eeprom.byteCount, 4u);
}

TEST_F(HandlerTest, EepromBlockChoiceByDistance)
{
    handler->eeprom.blockStart[0] = 10;
    handler->eeprom.blockStart[1] = 20;
    handler->eeprom.blockStart[2] = 20;
    // Distances are 15 from block 0 and 5 from blocks 1 and 2. The byte goes to offset 5, and the
    // count becomes the offset plus one, 6.
    handler->readIndex = 25;
    zr5_midi_eeprom_receive(handler.get(), 0x42);
    EXPECT_EQ(handler->eeprom.block, 1u) << "the smallest distance, the lower block on a tie";
    EXPECT_EQ(handler->eeprom.byteCount, 6u);
    EXPECT_EQ(handler->eeprom.data[5], 0x42);
    // Position 15 lies before the starts at 20, so their masked distance is (15 - 20) & 2047 =
    // 2043. Block 0 at distance 5 wins, and the byte overwrites the same data[5].
    handler->readIndex = 15;
    zr5_midi_eeprom_receive(handler.get(), 0x43);
    EXPECT_EQ(handler->eeprom.block, 0u);
    EXPECT_EQ(handler->eeprom.data[5], 0x43);
}

TEST(Zr5Sections, FirstLoudspeakerOfEachSection)
{
    // count: front, centre, rear, surround
    const u8 table[13][4] = {
        {0, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {1, 3, 0, 0}, {1, 0, 3, 0}, {1, 3, 4, 0}, {1, 0, 5, 3},
        {1, 3, 6, 4}, {1, 0, 5, 3}, {1, 3, 6, 4}, {1, 0, 5, 3}, {1, 3, 6, 4}, {1, 0, 5, 3},
    };
    for (u32 count = 0; count <= 12; count++)
        for (u32 s = 0; s < 4; s++)
            EXPECT_EQ(zr5_section_first(count, (SpeakerSection)s), table[count][s]) << count << " " << s;
}

TEST_F(HandlerTest, LeadAndRightFromSwitches)
{
    set_count(handler.get(), 4);
    // Bit 0 belongs to loudspeaker 1, and a set bit means switched to the right. The lead is the
    // first of the pair switched left, right the first switched right, and 0 stands for none:
    // 0b0001 gives lead 2 and right 1, while 0b0011 has no lead.
    struct Case { u32 rightBits; u8 lead; u8 right; } cases[] = {
        {0b0010, 1, 2}, {0b0000, 1, 0}, {0b0001, 2, 1}, {0b0011, 0, 1},
    };
    for (const Case& c : cases)
    {
        // Shifting by two gives loudspeakers 3 and 4 the same switches as 1 and 2, so the rear
        // result must be the front one plus 2, except that a 0 stays 0.
        set_switches(handler.get(), c.rightBits | (c.rightBits << 2));
        Zr5SectionPair front = zr5_section_pair(handler.get(), SpeakerSection_Front);
        EXPECT_EQ(front.lead, c.lead) << c.rightBits;
        EXPECT_EQ(front.right, c.right) << c.rightBits;
        Zr5SectionPair rear = zr5_section_pair(handler.get(), SpeakerSection_Rear);
        EXPECT_EQ(rear.lead, c.lead ? c.lead + 2 : 0) << c.rightBits;
        EXPECT_EQ(rear.right, c.right ? c.right + 2 : 0) << c.rightBits;
    }
    EXPECT_EQ(zr5_section_pair(handler.get(), SpeakerSection_Surround).lead, 0);
    set_count(handler.get(), 3);
    // A centre is a single loudspeaker: it leads and has no right partner.
    Zr5SectionPair centre = zr5_section_pair(handler.get(), SpeakerSection_Center);
    EXPECT_EQ(centre.lead, 3);
    EXPECT_EQ(centre.right, 0);
    EXPECT_EQ(zr5_pair_from_switches(handler.get(), 12).lead, 0) << "no loudspeaker 13";
}
