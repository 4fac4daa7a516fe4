// Source routing and sub and stereo-pair syncing: every message queued,
// exact bytes and order. The expected messages are written out by hand
// from the routing rules, not produced by the code under test.
#include <stdio.h>

#include "zr5_handler_support.h"

// "B1 0D 34, B2 0D 34" for the queue from readIndex on.
static std::string queued_text(Zr5MidiHandler* h)
{
    // Reading leaves the queue as it is, so a test can compare the text again after further calls.
    // An empty queue gives an empty string, which the tables below use to say that nothing was
    // queued.
    std::string out;
    for (OA_MidiMessage m : queued_messages(h))
    {
        // The longest piece is a separator and three two-digit bytes, as in ", B1 0D 34": ten
        // characters and the terminator, so 16 is enough.
        char piece[16];
        // The separator goes in front of a piece and only once there is text before it, so neither
        // end of the result carries a stray comma.
        snprintf(piece, sizeof(piece), "%s%02X %02X %02X", out.empty() ? "" : ", ", oa_midi_status(m),
                 oa_midi_controller(m), oa_midi_value(m));
        out += piece;
    }
    return out;
}

// One row of the routing table: the handler's set-up, the two arguments of the call, and the
// complete queue it must leave.
struct RoutingCase
{
    const char* name;
    u32 count;
    u32 rightBits; // bit k: loudspeaker k + 1 switched right
    // A raw byte, cast to Zr5SourceKind for the call, so that a row can also pass a value such as
    // 0x3C.
    u8 kind;
    // Passed to the call and expected unchanged in sourceOptions afterwards, also where the
    // loudspeaker count or the kind leaves an option without effect.
    u32 options;
    const char* queued;
};

// Alternating switches: odd loudspeakers left, even right.
static const u32 kAlternate = 0b101010101010;

// Runs one routing per row and compares the whole queue, so a missing, extra or reordered message
// fails as well as a wrong value. It also checks the pairing note in the log, which must appear
// from six loudspeakers on and name the right parity.
TEST_F(HandlerTest, GlobalSourceTable)
{
    // Odd counts start with controller 01 for the centre, which is loudspeaker 3, or 1 when it is
    // alone; even counts have no centre and send none. With LFE that message carries 70 instead of
    // 40, and the centre's source goes from 34 to 32 or from 24 to 22. A swap keeps the upper
    // digit and replaces the lower one: for Digital 1 the front pair's 24 and 34 become 21 and 30.
    // In the four "swap front" rows for two loudspeakers, the switch of loudspeaker 2 decides:
    // right (0b10, 0b11) gives 31 and 30, left gives 30 and 31.
    const RoutingCase cases[] = {
        // Digital 2 over every count, with option bit 0 from four on.
        {"0", 0, kAlternate, 0x34, 0, ""},
        {"1", 1, kAlternate, 0x34, 0, "B1 01 40, B1 0D 34"},
        {"2", 2, kAlternate, 0x34, 0, "B1 0D 34, B2 0D 34"},
        {"3", 3, kAlternate, 0x34, 0, "B3 01 40, B1 0D 34, B2 0D 34, B3 0D 34"},
        {"4", 4, kAlternate, 0x34, 1, "B1 0D 34, B2 0D 34, B3 0D 24, B4 0D 34"},
        {"5", 5, kAlternate, 0x34, 1, "B3 01 40, B1 0D 34, B2 0D 34, B3 0D 24, B4 0D 24, B5 0D 34"},
        {"6", 6, kAlternate, 0x34, 1, "B1 0D 34, B2 0D 34, B3 0D 24, B4 0D 34, B5 0D 24, B6 0D 34"},
        {"7", 7, kAlternate, 0x34, 1,
         "B3 01 40, B1 0D 34, B2 0D 34, B3 0D 24, B4 0D 24, B5 0D 34, B6 0D 24, B7 0D 34"},
        {"8", 8, kAlternate, 0x34, 1,
         "B1 0D 34, B2 0D 34, B3 0D 24, B4 0D 34, B5 0D 24, B6 0D 34, B7 0D 24, B8 0D 34"},
        {"9", 9, kAlternate, 0x34, 1,
         "B3 01 40, B1 0D 34, B2 0D 34, B3 0D 24, B4 0D 24, B5 0D 34, B6 0D 24, B7 0D 34, B8 0D 24, B9 0D 34"},
        {"10", 10, kAlternate, 0x34, 1,
         "B1 0D 34, B2 0D 34, B3 0D 24, B4 0D 34, B5 0D 24, B6 0D 34, B7 0D 24, B8 0D 34, B9 0D 24, BA 0D 34"},
        {"11", 11, kAlternate, 0x34, 1,
         "B3 01 40, B1 0D 34, B2 0D 34, B3 0D 24, B4 0D 24, B5 0D 34, B6 0D 24, B7 0D 34, B8 0D 24, B9 0D 34, "
         "BA 0D 24, BB 0D 34"},
        {"12", 12, kAlternate, 0x34, 1,
         "B1 0D 34, B2 0D 34, B3 0D 24, B4 0D 34, B5 0D 24, B6 0D 34, B7 0D 24, B8 0D 34, B9 0D 24, BA 0D 34, "
         "BB 0D 24, BC 0D 34"},
        // Analog: every value 0x40, no option changes anything.
        {"analog 5", 5, kAlternate, 0x40, 0x3F, "B3 01 40, B1 0D 40, B2 0D 40, B3 0D 40, B4 0D 40, B5 0D 40"},
        {"analog 1", 1, 0, 0x40, 0x02, "B1 01 40, B1 0D 40"},
        {"analog 12", 12, kAlternate, 0x40, 0x1D,
         "B1 0D 40, B2 0D 40, B3 0D 40, B4 0D 40, B5 0D 40, B6 0D 40, B7 0D 40, B8 0D 40, B9 0D 40, BA 0D 40, "
         "BB 0D 40, BC 0D 40"},
        // Digital 1.
        {"digital 1, 2", 2, kAlternate, 0x24, 0, "B1 0D 24, B2 0D 34"},
        {"digital 1, 5", 5, kAlternate, 0x24, 1, "B3 01 40, B1 0D 24, B2 0D 34, B3 0D 24, B4 0D 24, B5 0D 34"},
        {"digital 1, 7", 7, kAlternate, 0x24, 1,
         "B3 01 40, B1 0D 24, B2 0D 34, B3 0D 24, B4 0D 24, B5 0D 34, B6 0D 24, B7 0D 34"},
        // The "Vendelhof:" bit keeps the other digital inputs on 0x34.
        {"vendelhof 4", 4, kAlternate, 0x34, 1 | 32, "B1 0D 34, B2 0D 34, B3 0D 34, B4 0D 34"},
        {"vendelhof without bit 0", 3, kAlternate, 0x34, 32, "B3 01 40, B1 0D 34, B2 0D 34, B3 0D 34"},
        // LFE to the centre.
        {"lfe 3", 3, kAlternate, 0x34, 2, "B3 01 70, B1 0D 34, B2 0D 34, B3 0D 32"},
        {"lfe 1", 1, 0, 0x24, 2, "B1 01 70, B1 0D 22"},
        {"lfe 5", 5, kAlternate, 0x34, 1 | 2, "B3 01 70, B1 0D 34, B2 0D 34, B3 0D 22, B4 0D 24, B5 0D 34"},
        {"lfe even", 4, kAlternate, 0x34, 1 | 2, "B1 0D 34, B2 0D 34, B3 0D 24, B4 0D 34"},
        // Front swap by which of the pair is the lead.
        {"swap front, left right", 2, 0b10, 0x34, 4, "B1 0D 31, B2 0D 30"},
        {"swap front, right left", 2, 0b01, 0x34, 4, "B1 0D 30, B2 0D 31"},
        {"swap front, left left", 2, 0b00, 0x34, 4, "B1 0D 30, B2 0D 31"},
        {"swap front, right right", 2, 0b11, 0x34, 4, "B1 0D 31, B2 0D 30"},
        {"swap front, digital 1", 3, kAlternate, 0x24, 4, "B3 01 40, B1 0D 21, B2 0D 30, B3 0D 24"},
        {"swap front, one loudspeaker", 1, 0, 0x34, 4, "B1 01 40, B1 0D 34"},
        // Rear and surround swaps work on B.
        {"swap rear, left right", 4, kAlternate, 0x34, 1 | 8, "B1 0D 34, B2 0D 34, B3 0D 21, B4 0D 30"},
        {"swap rear, right left", 4, 0b0110, 0x34, 1 | 8, "B1 0D 34, B2 0D 34, B3 0D 20, B4 0D 31"},
        {"swap rear, 3 loudspeakers", 3, kAlternate, 0x34, 8, "B3 01 40, B1 0D 34, B2 0D 34, B3 0D 34"},
        {"swap rear, 8", 8, kAlternate, 0x34, 1 | 8,
         "B1 0D 34, B2 0D 34, B3 0D 24, B4 0D 34, B5 0D 21, B6 0D 30, B7 0D 21, B8 0D 30"},
        {"swap surround, 6", 6, kAlternate, 0x34, 1 | 16,
         "B1 0D 34, B2 0D 34, B3 0D 21, B4 0D 30, B5 0D 24, B6 0D 34"},
        {"swap surround, 7, right left", 7, 0b0000101010, 0x34, 1 | 16,
         "B3 01 40, B1 0D 34, B2 0D 34, B3 0D 24, B4 0D 20, B5 0D 31, B6 0D 24, B7 0D 34"},
        {"swap surround, 5", 5, kAlternate, 0x34, 1 | 16,
         "B3 01 40, B1 0D 34, B2 0D 34, B3 0D 24, B4 0D 24, B5 0D 34"},
        {"all swaps, 6", 6, kAlternate, 0x34, 1 | 4 | 8 | 16,
         "B1 0D 31, B2 0D 30, B3 0D 21, B4 0D 30, B5 0D 21, B6 0D 30"},
        // Mono and side: the swap changes nothing.
        {"mono swap", 2, kAlternate, 0x32, 4, "B1 0D 32, B2 0D 32"},
        {"mono 4", 4, kAlternate, 0x32, 1 | 4 | 8, "B1 0D 32, B2 0D 32, B3 0D 32, B4 0D 32"},
        {"side digital 1", 3, kAlternate, 0x23, 4 | 2, "B3 01 70, B1 0D 23, B2 0D 23, B3 0D 23"},
        {"side analog", 2, kAlternate, 0x43, 4, "B1 0D 43, B2 0D 43"},
        {"mono analog lfe", 3, kAlternate, 0x42, 2, "B3 01 70, B1 0D 42, B2 0D 42, B3 0D 42"},
        // Bit 3 of a kind is never sent.
        {"mask", 2, kAlternate, 0x3C, 0, "B1 0D 34, B2 0D 34"},
    };
    for (const RoutingCase& c : cases)
    {
        // A new handler for each row: entries left waiting by the row before would otherwise show
        // up in this row's text.
        handler = make_test_handler();
        // The new handler has no part in the fixture's set-up, so its log group is set here, at
        // Info level because the checks below search for the notes the routing logs.
        handler->logGroup = get_or_create_log_group(logger, OA_STR("Zr5-Midi"), OA_LogLevel_Info, kTestLogFlags);
        set_count(handler.get(), c.count);
        set_switches(handler.get(), c.rightBits);
        // Drops what was logged so far, so that the searches below see only the text of the
        // routing call.
        log();
        zr5_midi_set_global_source(handler.get(), (Zr5SourceKind)c.kind, c.options);
        EXPECT_EQ(queued_text(handler.get()), c.queued) << c.name;
        // The options have to be kept as given, because a routing asked for by the remote unit
        // reads them from here later.
        EXPECT_EQ(handler->sourceOptions, c.options) << c.name;
        std::string text = log();
        bool even = text.find("Treating even speakerCount >5 as pairs") != std::string::npos;
        bool odd = text.find("Treating odd speakerCount >5 as pairs + center") != std::string::npos;
        EXPECT_EQ(even, c.count >= 6 && c.count % 2 == 0) << c.name;
        EXPECT_EQ(odd, c.count >= 6 && c.count % 2 == 1) << c.name;
        // The pairing note belongs before the messages it explains, so its position must be lower
        // than that of the first queued one.
        if (even || odd) { EXPECT_LT(text.find("Treating"), text.find("Added midi message")) << c.name; }
    }
}

// Two routings in a row with nothing taken in between. When the second one adds B1 0D 40, the
// newest entry is B2 0D 34, for another loudspeaker, so it is appended; B2 0D 40 then finds B1 0D
// 40 as the newest and is appended too. Both routings stay whole and in order.
TEST_F(HandlerTest, GlobalSourceMergesIntoWaitingSources)
{
    set_count(handler.get(), 2);
    set_switches(handler.get(), kAlternate);
    zr5_midi_set_global_source(handler.get(), Zr5SourceKind_Digital, 0);
    zr5_midi_set_global_source(handler.get(), Zr5SourceKind_Analog, 0);
    // Only the newest entry merges: loudspeaker 1's second value is a new entry.
    EXPECT_EQ(queued_text(handler.get()), "B1 0D 34, B2 0D 34, B1 0D 40, B2 0D 40");
}

// One row for zr5_check_sub_options. Unlike in RoutingCase, the options here are the expected
// result and not an input.
struct SubOptionCase
{
    u32 count;
    std::vector<u8> types; // records 1..count
    u8 firmware;
    u32 options;
};

TEST_F(HandlerTest, SubOptions)
{
    // Bit 16 follows the firmware alone, from 0x18 on. The others come from the centre and the
    // lead of each pair, from two loudspeakers on: 1 for a type 2 or 3 among them, 4 for a type 1,
    // and 2 or 8 added when the other group is absent. For {2, 0, 1} the front lead has type 2 and
    // the centre type 1, which gives 1 | 4; for {0, 1, 1} loudspeaker 2 is not the lead, so only
    // the centre's type 1 counts and the result is 4 | 8.
    const SubOptionCase cases[] = {
        {0, {}, 0x18, 16},
        {1, {2}, 0x18, 16},
        {1, {1}, 0x17, 0},
        {2, {2, 0}, 0x17, 1 | 2},
        {2, {0, 2}, 0x17, 0}, // only the lead counts
        {2, {1, 1}, 0x18, 4 | 8 | 16},
        {2, {0, 0}, 0x20, 16},
        {2, {3, 0}, 0x09, 1 | 2},
        {3, {2, 0, 1}, 0x17, 1 | 4},
        {3, {2, 0, 1}, 0x18, 1 | 4 | 16},
        {3, {0, 0, 0}, 0x17, 0},
        {3, {0, 1, 1}, 0x17, 4 | 8},
        {5, {2, 2, 2, 1, 1}, 0x17, 1 | 4},
        {5, {0, 0, 0, 3, 3}, 0x18, 1 | 2 | 16},
        {5, {1, 0, 1, 1, 0}, 0x17, 4 | 8},
        // Odd loudspeakers left, even right: the pairs from 4 and 6 are led by 5 and 7.
        {7, {1, 0, 1, 2, 0, 1, 1}, 0x17, 4 | 8},
        {7, {1, 0, 1, 0, 2, 1, 1}, 0x17, 1 | 4},
        {7, {3, 0, 0, 0, 0, 0, 0}, 0x17, 1 | 2},
        {7, {0, 0, 0, 1, 0, 0, 0}, 0x18, 16},
        {7, {0, 0, 0, 0, 0, 0, 1}, 0x18, 4 | 8 | 16},
        {7, {2, 0, 2, 2, 0, 2, 0}, 0x18, 1 | 2 | 16},
    };
    for (const SubOptionCase& c : cases)
    {
        set_count(handler.get(), c.count);
        set_switches(handler.get(), kAlternate);
        // The rows share one handler, so all twelve records are written and those past the row's
        // list are zeroed. The added 0x08 is the polarity flag, set even for type 0: the result
        // must depend on the type bits only.
        for (u32 k = 1; k <= 12; k++)
            handler->manager.speakers[k].subState = k <= c.types.size() ? (u8)(c.types[k - 1] | 0x08) : 0;
        handler->manager.speakers[0].firmware = c.firmware;
        EXPECT_EQ(zr5_check_sub_options(handler.get()), c.options) << c.count << " fw " << (int)c.firmware;
    }
}

// One row for zr5_midi_sync_sub: the model before the call and the exact messages it must queue.
struct SubSyncCase
{
    const char* name;
    u32 count;
    u32 rightBits;
    std::vector<u8> subStates; // records 1..count, model form (type, extra flag, polarity)
    u8 firmware;
    // Start value of record 0's special, which comes back in the closing B0 0B message. Mixed subs
    // on firmware below 0x18 add bit 4 to it: 3 becomes 07, and 1 becomes 05.
    u8 special;
    const char* queued;
};

TEST_F(HandlerTest, SubSync)
{
    // The model's type and the value sent with controller 05 differ: type 0 goes out as 01, type 1
    // as 00 and type 2 as 02, with 04 added for the extra flag. A type 1 is followed by controller
    // 0F with the polarity, so a lead of 9 (type 1 and flag 8) gives the other loudspeaker 05 00
    // and 0F 01. For type 2 a difference in polarity alone queues nothing. The B0 0B message
    // closes every row, even when no loudspeaker needs a change.
    const SubSyncCase cases[] = {
        {"third-party lead, none right", 2, 0b10, {1, 0}, 0, 0, "B2 05 00, B2 0F 00, B0 0B 00"},
        {"third-party lead with polarity", 2, 0b10, {9, 0}, 0, 0, "B2 05 00, B2 0F 01, B0 0B 00"},
        {"mixed, old firmware", 3, 0b010, {2, 2, 1}, 0x17, 3, "B0 0B 07"},
        {"mixed, firmware 1.8", 3, 0b010, {2, 2, 1}, 0x18, 3, "B3 05 04, B3 0F 00, B0 0B 03"},
        {"both left: only the lead", 2, 0b00, {2, 0}, 0x17, 3, "B0 0B 03"},
        {"lead is the second", 2, 0b01, {0, 2}, 0x17, 1, "B1 05 02, B0 0B 01"},
        {"extra flag dropped without the maker's sub", 2, 0b10, {5, 5}, 0x18, 1,
         "B1 05 00, B1 0F 00, B2 05 00, B2 0F 00, B0 0B 01"},
        {"extra flag for no sub beside the maker's", 3, 0b010, {0, 0, 2}, 0x18, 1, "B1 05 05, B2 05 05, B0 0B 01"},
        {"type-2 pair, polarity differs", 2, 0b10, {2, 10}, 0x18, 1, "B0 0B 01"},
        {"type-1 pair, polarity differs", 2, 0b10, {1, 9}, 0x18, 1, "B2 05 00, B2 0F 00, B0 0B 01"},
        {"low latency already set", 3, 0b010, {2, 2, 1}, 0x17, 7, "B0 0B 07"},
        {"one loudspeaker", 1, 0, {1}, 0x17, 1, "B0 0B 01"},
        // Pairs (4, 5) and (6, 7) are led by 5 and 7; rear before surround.
        {"rear and surround", 7, kAlternate, {2, 2, 2, 1, 0, 2, 0}, 0x17, 1, "B6 05 01, B4 05 01, B0 0B 01"},
        {"rear and surround, mixed", 7, kAlternate, {2, 2, 2, 0, 1, 0, 2}, 0x17, 1,
         "B6 05 02, B4 05 00, B4 0F 00, B0 0B 05"},
    };
    for (const SubSyncCase& c : cases)
    {
        // Both the queue and record 0 are changed from row to row, so each row starts from a new
        // handler.
        handler = make_test_handler();
        handler->logGroup = get_or_create_log_group(logger, OA_STR("Zr5-Midi"), OA_LogLevel_Info, kTestLogFlags);
        set_count(handler.get(), c.count);
        set_switches(handler.get(), c.rightBits);
        for (u32 k = 1; k <= c.subStates.size(); k++) handler->manager.speakers[k].subState = c.subStates[k - 1];
        handler->manager.speakers[0].firmware = c.firmware;
        handler->manager.speakers[0].special = c.special;
        zr5_midi_sync_sub(handler.get());
        EXPECT_EQ(queued_text(handler.get()), c.queued) << c.name;
    }
}

// There are two limits. An index above the speaker count but within the twelve records logs a
// failed assertion and is still worked on; an index past record 12 queues nothing.
TEST_F(HandlerTest, SubTypesPastTheCount)
{
    set_count(handler.get(), 2);
    log();
    // Type 2 with the extra flag set. The call is to drop the flag, which gives it something to
    // send: 05 02, not 05 06.
    handler->manager.speakers[3].subState = 6;
    zr5_midi_sync_sub_types(handler.get(), 3, 0, 0);
    std::string text = log();
    EXPECT_NE(text.find("Assertion 'leftIdx <= handler->manager.speakerCount' failed, 3 <= 2."), std::string::npos)
        << text;
    EXPECT_EQ(queued_text(handler.get()), "B3 05 02") << "the work goes on";
    // The queue is not cleared from here on, so the final comparison expects the entry of the
    // first call and nothing after it.
    zr5_midi_sync_sub_types(handler.get(), 1, 13, 0);
    EXPECT_NE(log().find("Assertion 'rightIdx <= handler->manager.speakerCount' failed, 13 <= 2."), std::string::npos);
    zr5_midi_sync_sub_types(handler.get(), 14, 0, 0);
    zr5_midi_sync_stereo_pair(handler.get(), 1, 200);
    EXPECT_EQ(queued_text(handler.get()), "B3 05 02") << "past record 12 nothing is sent";
}

// Copies run from the first index to the second. The steps build on one another: nothing queued is
// ever applied to the model here, so loudspeaker 4 keeps differing from 3 and the same settings
// are found again after each clear.
TEST_F(HandlerTest, StereoPairSync)
{
    set_count(handler.get(), 4);
    set_switches(handler.get(), kAlternate);
    Zr5Speaker* s = handler->manager.speakers;
    // Records that agree: nothing queued, the toe-in still copied.
    s[1].toedIn = 1;
    // The toe-in is written straight into the other record, with no message, so it is visible
    // right after the call.
    zr5_midi_sync_stereo_pair(handler.get(), 1, 2);
    EXPECT_EQ(queued_text(handler.get()), "");
    EXPECT_EQ(s[2].toedIn, 1);

    // Without a sub: the plain HighPass; with one: the HighPass with sub.
    s[3].highPass = 0x20;
    // Set from the start although no sub is present yet: the first sync must ignore this value and
    // send 0x20, the plain one.
    s[3].highPassWithSub = 0x50;
    s[3].subHighPass = 0x10;
    s[3].highShelf = 0x3A;
    zr5_midi_sync_stereo_pair(handler.get(), 3, 4);
    EXPECT_EQ(queued_text(handler.get()), "B4 04 20, B4 06 10, B4 09 3A");
    zr5_midi_queue_clear(handler.get());
    // Both HighPass values travel on controller 04. With a sub on both sides it now carries 0x50
    // instead of 0x20, and it comes after controller 06 rather than before it.
    s[3].subState = 2;
    s[4].subState = 2;
    zr5_midi_sync_stereo_pair(handler.get(), 3, 4);
    EXPECT_EQ(queued_text(handler.get()), "B4 06 10, B4 04 50, B4 09 3A");
    zr5_midi_queue_clear(handler.get());
    zr5_midi_sync_stereo_pair(handler.get(), 3, 0);
    zr5_midi_sync_stereo_pair(handler.get(), 0, 4);
    EXPECT_EQ(queued_text(handler.get()), "") << "both loudspeakers are needed";

    // The syncs of all pairs in order: front, rear (surround needs six).
    zr5_midi_sync_pairs(handler.get());
    // Loudspeakers 1 and 2 already agree, so the front pair adds nothing and only the messages of
    // the rear pair, 3 and 4, remain.
    EXPECT_EQ(queued_text(handler.get()), "B4 06 10, B4 04 50, B4 09 3A");
}

// Applies everything queued to the model as the handler would after
// sending and confirming it; returns the messages in order.
static std::vector<OA_MidiMessage> apply_all(Zr5MidiHandler* h)
{
    // The bound ends the loop if the queue should never run empty, so that a failure shows in the
    // checks instead of as a hang.
    std::vector<OA_MidiMessage> sent;
    for (u32 guard = 0; guard < 4096; guard++)
    {
        MidiInteraction e;
        u32 behind;
        Zr5QueueTake took = zr5_midi_queue_take(h, 50, &e, &behind);
        if (took == Zr5QueueTake_None) break;
        sent.push_back(e.message);
        // The position behind the entry goes along with the message, just as the handler thread's
        // test passes it on.
        zr5_midi_parse(h, &e, behind);
        // An entry in flight stays in the queue until its echo confirms it. No echo comes here, so
        // moving readIndex up to sendIndex confirms it at once; other entries were removed when
        // they were taken.
        if (took == Zr5QueueTake_InFlight) h->readIndex = h->sendIndex.load();
    }
    return sent;
}

// One starting model for the convergence test. In the lists the first value belongs to loudspeaker
// 1, and an empty list leaves the handler's default values in place.
struct ConvergeCase
{
    const char* name;
    u32 count;
    std::vector<u8> subStates;
    u8 firmware;
    std::vector<u8> highPassWithSub;
    std::vector<u8> highPass;
};

// Syncs, applies the messages to the model, then syncs again. The second pass must find nothing
// left to change; if it did, every further sync would send messages to loudspeakers that should
// already agree.
TEST_F(HandlerTest, SyncConverges)
{
    const ConvergeCase cases[] = {
        {"type-2 pair, polarity differs", 2, {2, 10}, 0x18, {}, {}},
        {"no sub, highPassWithSub differs", 2, {0, 0}, 0x18, {0x48, 0x50}, {0x28, 0x30}},
        {"third-party pair with polarity", 2, {9, 0}, 0x17, {0x48, 0x20}, {}},
        {"mixed on old firmware", 5, {2, 0, 1, 1, 3}, 0x16, {0x40, 0x41, 0x42, 0x43, 0x44}, {}},
        {"mixed on firmware 1.8", 7, {2, 0, 1, 0, 0, 2, 1}, 0x18, {}, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16}},
    };
    for (const ConvergeCase& c : cases)
    {
        handler = make_test_handler();
        handler->logGroup = get_or_create_log_group(logger, OA_STR("Zr5-Midi"), OA_LogLevel_Info, kTestLogFlags);
        set_count(handler.get(), c.count);
        set_switches(handler.get(), kAlternate);
        Zr5Speaker* s = handler->manager.speakers;
        // Starts at 0, unlike the loops below, because the sub sync reads the firmware from record
        // 0.
        for (u32 k = 0; k <= c.count; k++) s[k].firmware = c.firmware;
        for (u32 k = 1; k <= c.subStates.size(); k++) s[k].subState = c.subStates[k - 1];
        for (u32 k = 1; k <= c.highPassWithSub.size(); k++) s[k].highPassWithSub = c.highPassWithSub[k - 1];
        for (u32 k = 1; k <= c.highPass.size(); k++) s[k].highPass = c.highPass[k - 1];

        // Both syncs run before anything is applied, so the pair sync has to choose its values
        // while the sub messages are still waiting in the queue.
        zr5_midi_sync_sub(handler.get());
        zr5_midi_sync_pairs(handler.get());
        apply_all(handler.get());
        zr5_midi_queue_clear(handler.get());

        zr5_midi_sync_sub(handler.get());
        zr5_midi_sync_pairs(handler.get());
        std::vector<OA_MidiMessage> again = queued_messages(handler.get());
        // Stops the test here when the size is wrong, since the checks below index the first
        // entry. The one message allowed is B0 0B, which the sub sync sends even when nothing
        // differs; its value depends on the row and is not compared.
        ASSERT_EQ(again.size(), 1u) << c.name << ": " << queued_text(handler.get());
        EXPECT_EQ(oa_midi_status(again[0]), 0xB0) << c.name;
        EXPECT_EQ(oa_midi_controller(again[0]), 0x0B) << c.name;
    }
}
