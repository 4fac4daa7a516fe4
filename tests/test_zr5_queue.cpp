// The send queue: adding with validation and coalescing, the handler's
// take and removal, and the locked scans.
#include "zr5_handler_support.h"

using Msgs = std::vector<OA_MidiMessage>;

// One row: a queue laid out from a given position, one add, and the result, contents and log
// expected after it.
struct AddCase
{
    const char* name;
    // Queue position of the first entry; 2046 and 2047 bring the wrap into play.
    u32 read;
    // How many of the first entries are already sent but not confirmed. Those must not be merged
    // into, as their bytes have left.
    u32 inFlight;
    Msgs before;
    OA_MidiMessage message;
    int coalesce;
    // 1 when the message was added or merged, 0 when it was refused.
    u32 result;
    Msgs after;
    const char* logged; // a piece of the log, "" for nothing
};

TEST_F(HandlerTest, AddToQueueTable)
{
    const OA_MidiMessage vol40 = cc(0xB0, 0x07, 0x40), vol42 = cc(0xB0, 0x07, 0x42);
    // A merge replaces the newest waiting entry when status and controller agree, and logs
    // nothing. Looking at the newest alone keeps the order between controllers: a volume behind an
    // 0x08 is added again. OpMode, SyncCmd, Defaults and EEWrite stay separate, since each of them
    // acts when it arrives and dropping one would change the outcome. For GetStatus the value
    // names what is asked, so only an exact duplicate disappears. Validity is tested before
    // merging, so a value of 0x80 cannot overwrite the volume already waiting.
    const AddCase cases[] = {
        {"first", 0, 0, {}, vol40, 1, 1, {vol40}, "Added midi message to queue[0]: All:Volume:-8.000000"},
        {"volume merges", 0, 0, {vol40}, vol42, 1, 1, {vol42}, ""},
        {"no coalescing", 0, 0, {vol40}, vol42, 0, 1, {vol40, vol42}, "queue[1]"},
        {"behind one in flight", 0, 1, {vol40}, vol42, 1, 1, {vol40, vol42}, "queue[1]"},
        {"opmode never merges", 0, 0, {cc(0xB0, 3, 2)}, cc(0xB0, 3, 3), 1, 1, {cc(0xB0, 3, 2), cc(0xB0, 3, 3)}, "queue[1]"},
        {"syncmd never merges", 0, 0, {cc(0xB0, 0x77, 1)}, cc(0xB0, 0x77, 0), 1, 1, {cc(0xB0, 0x77, 1), cc(0xB0, 0x77, 0)}, "queue[1]"},
        {"defaults never merge", 0, 0, {cc(0xB1, 2, 2)}, cc(0xB1, 2, 2), 1, 1, {cc(0xB1, 2, 2), cc(0xB1, 2, 2)}, "queue[1]"},
        {"eewrite never merges", 0, 0, {cc(0xB1, 0x34, 5)}, cc(0xB1, 0x34, 6), 1, 1, {cc(0xB1, 0x34, 5), cc(0xB1, 0x34, 6)}, "queue[1]"},
        {"getstatus duplicate", 0, 0, {cc(0xB3, 0x20, 0x0D)}, cc(0xB3, 0x20, 0x0D), 1, 1, {cc(0xB3, 0x20, 0x0D)}, ""},
        {"getstatus other value", 0, 0, {cc(0xB3, 0x20, 0x0D)}, cc(0xB3, 0x20, 0x07), 1, 1, {cc(0xB3, 0x20, 0x0D), cc(0xB3, 0x20, 0x07)}, "queue[1]: Spkr-3:GetStatus:07"},
        {"eeblock duplicate", 0, 0, {cc(0xB1, 0x33, 1)}, cc(0xB1, 0x33, 1), 1, 1, {cc(0xB1, 0x33, 1)}, ""},
        {"other status", 0, 0, {cc(0xB1, 7, 0x40)}, cc(0xB2, 7, 0x41), 1, 1, {cc(0xB1, 7, 0x40), cc(0xB2, 7, 0x41)}, "queue[1]"},
        {"only the newest", 0, 0, {vol40, cc(0xB0, 8, 0x10)}, vol40, 1, 1, {vol40, cc(0xB0, 8, 0x10), vol40}, "queue[2]"},
        {"wrap", 2047, 0, {}, vol40, 1, 1, {vol40}, "queue[2047]"},
        {"after wrap", 2046, 0, {vol40, cc(0xB0, 8, 1)}, vol42, 1, 1, {vol40, cc(0xB0, 8, 1), vol42}, "queue[0]"},
        {"counting query", 0, 0, {}, cc(0xBD, 0x5F, 0x7F), 1, 1, {cc(0xBD, 0x5F, 0x7F)}, "Spkr-13:FW:7F"},
        {"query to all", 0, 0, {}, cc(0xB0, 0x20, 0x03), 1, 0, {}, "Could not add All:GetStatus:03 to ZR5 queue: Invalid!"},
        {"fw to all", 0, 0, {}, cc(0xB0, 0x5F, 0x00), 1, 0, {}, "Invalid!"},
        {"eeread to all", 0, 0, {}, cc(0xB0, 0x36, 0x00), 1, 0, {}, "Invalid!"},
        {"channel 14", 0, 0, {}, cc(0xBE, 0x07, 0x10), 1, 0, {}, "Could not add Ignore:Volume"},
        {"channel 15", 0, 0, {}, cc(0xBF, 0x07, 0x10), 1, 0, {}, "Invalid!"},
        {"note on", 0, 0, {}, cc(0x90, 0x07, 0x10), 1, 0, {}, "Invalid!"},
        {"value 0x80", 0, 0, {}, cc(0xB0, 0x07, 0x80), 1, 0, {}, "Invalid!"},
        {"value 0x80 behind a volume", 0, 0, {vol40}, cc(0xB0, 0x07, 0x80), 1, 0, {vol40}, "Invalid!"},
        {"controller 0x80", 0, 0, {vol40}, cc(0xB0, 0x87, 0x00), 1, 0, {vol40}, "Invalid!"},
    };
    for (const AddCase& c : cases)
    {
        // A new handler for each row keeps the entries of one case out of the next; its log group
        // has to be set again with it.
        handler = make_test_handler();
        handler->logGroup = get_or_create_log_group(logger, OA_STR("Zr5-Midi"), OA_LogLevel_Info, kTestLogFlags);
        lay_out_queue(handler.get(), c.read, c.inFlight, c.before);
        // Rows that expect no text rely on the log starting empty here, after the queue has been
        // laid out.
        log();
        EXPECT_EQ(zr5_midi_add_to_queue(handler.get(), c.message, 0.0f, c.coalesce), c.result) << c.name;
        EXPECT_EQ(queued_messages(handler.get()), c.after) << c.name;
        std::string text = log();
        if (*c.logged) { EXPECT_NE(text.find(c.logged), std::string::npos) << c.name << ": " << text; }
        else { EXPECT_EQ(text, "") << c.name; }
    }
}

TEST_F(HandlerTest, EntryFieldsAndMergeKeepsWait)
{
    EXPECT_EQ(zr5_midi_add_to_queue(handler.get(), cc(0xBD, 0x5F, 0x7F), 0.0f, 1), 1u);
    // The index comes from the low four bits of the status, so the counting query on 0xBD gets 13
    // although there is no such loudspeaker record.
    EXPECT_EQ(handler->queue[0].speakerIndex, 13u);
    EXPECT_EQ(zr5_midi_add_to_queue(handler.get(), cc(0xB3, 0x18, 0x7F), 3.0f, 1), 1u);
    EXPECT_EQ(handler->queue[1].speakerIndex, 3u);
    EXPECT_EQ(handler->queue[1].waitAfterSend, 3.0f);
    // The new value 0x10 replaces 0x7F, but the 0.0 passed here does not shorten the pause of 3.0
    // asked for earlier. The write index stays at 2, as no entry was added.
    EXPECT_EQ(zr5_midi_add_to_queue(handler.get(), cc(0xB3, 0x18, 0x10), 0.0f, 1), 1u);
    EXPECT_EQ(handler->queue[1].message, cc(0xB3, 0x18, 0x10));
    EXPECT_EQ(handler->queue[1].waitAfterSend, 3.0f) << "a merge keeps the wait";
    EXPECT_EQ(handler->writeIndex, 2u);
}

TEST_F(HandlerTest, FullQueue)
{
    for (u32 read : {0u, 5u, 2047u})
    {
        handler = make_test_handler();
        handler->logGroup = get_or_create_log_group(logger, OA_STR("Zr5-Midi"), OA_LogLevel_Info, kTestLogFlags);
        // The ring has 2048 slots and holds 2047 entries at most. One slot stays free because
        // equal read and write positions mean an empty queue.
        Msgs many(2047, cc(0xB1, 0x09, 0x40));
        lay_out_queue(handler.get(), read, 0, many);
        log();
        EXPECT_EQ(zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x03, 0x02), 0.0f, 1), 0u) << read;
        // This message could have merged with the newest entry and needed no slot. It is refused
        // all the same, so a caller cannot count on merging into a full queue.
        EXPECT_EQ(zr5_midi_add_to_queue(handler.get(), cc(0xB1, 0x09, 0x41), 0.0f, 1), 0u) << "full is tested first";
        EXPECT_NE(log().find("ZR5 queue is full!"), std::string::npos);
        EXPECT_EQ(zr5_midi_queue_count(handler.get()), 2047u);
        // One entry confirmed makes room for one.
        handler->readIndex = (read + 1) & ZR5_QUEUE_MASK;
        // The send position moves along with the read position, or it would be left behind it,
        // outside the entries. From read 2047 both go to 2048 & 2047 = 0.
        handler->sendIndex = handler->readIndex.load();
        EXPECT_EQ(zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x03, 0x02), 0.0f, 1), 1u);
        EXPECT_EQ(zr5_midi_add_to_queue(handler.get(), cc(0xB0, 0x03, 0x03), 0.0f, 1), 0u);
    }
}

TEST_F(HandlerTest, TakeSendsOrRemoves)
{
    const Msgs before = {cc(0xB0, 0x07, 0x40), cc(0xB2, 0x09, 0x41), cc(0xB2, 0x20, 0x03), cc(0xB0, 0x08, 0x20)};
    // The four entries lie at 2046, 2047, 0 and 1, with the write position at 2.
    lay_out_queue(handler.get(), 2046, 0, before);
    // Below every ceiling: the level guard lets the input gain pass.
    handler->manager.speakers[0].volume = 0x40;
    MidiInteraction e;
    // Set to a value that no result here equals, so a take that forgets to fill it in is noticed.
    u32 behind = 99;
    EXPECT_EQ(zr5_midi_queue_take(handler.get(), 50, &e, &behind), Zr5QueueTake_InFlight);
    EXPECT_EQ(e.message, before[0]);
    // The position behind the entry just sent, which is also the new send position.
    EXPECT_EQ(behind, 2047u);
    EXPECT_EQ(handler->sendIndex, 2047u);
    // A message to one loudspeaker that is not a query goes at once, across the wrap.
    EXPECT_EQ(zr5_midi_queue_take(handler.get(), 50, &e, &behind), Zr5QueueTake_Removed);
    EXPECT_EQ(e.message, before[1]);
    // Removal moves the later entries down one slot, from 0 to 2047 and from 1 to 0. The send
    // position therefore stays at 2047 and already points at the next entry, while the write
    // position drops from 2 to 1.
    EXPECT_EQ(behind, 2047u);
    EXPECT_EQ(handler->sendIndex, 2047u);
    EXPECT_EQ(handler->writeIndex, 1u);
    EXPECT_EQ(queued_messages(handler.get()), (Msgs{before[0], before[2], before[3]}));
    EXPECT_EQ(handler->queue[2047].speakerIndex, 2u);
    // A query stays in flight; the window stops the next.
    EXPECT_EQ(zr5_midi_queue_take(handler.get(), 2, &e, &behind), Zr5QueueTake_InFlight);
    EXPECT_EQ(e.message, before[2]);
    // The second argument limits how many entries may be in flight. Two are by now, so a window of
    // 2 sends nothing, although an entry waits, and a window of 3 lets it go.
    EXPECT_EQ(zr5_midi_queue_take(handler.get(), 2, &e, &behind), Zr5QueueTake_None);
    EXPECT_EQ(zr5_midi_queue_take(handler.get(), 3, &e, &behind), Zr5QueueTake_InFlight);
    EXPECT_EQ(e.message, before[3]);
    EXPECT_EQ(zr5_midi_queue_take(handler.get(), 50, &e, &behind), Zr5QueueTake_None) << "nothing waits";
}

TEST_F(HandlerTest, EepromTransferStartsOnlyOnAQuietRing)
{
    for (u32 controller : {0x30u, 0x33u})
    {
        // The firmware query at 10 is in flight and the EEPROM message waits at 11. A window of 50
        // has plenty of room, so the refusal comes from the unconfirmed entry alone.
        lay_out_queue(handler.get(), 10, 1, {cc(0xB1, 0x5F, 0x00), cc(0xB1, controller, 0x01)});
        MidiInteraction e;
        u32 behind;
        EXPECT_EQ(zr5_midi_queue_take(handler.get(), 50, &e, &behind), Zr5QueueTake_None) << controller;
        // Confirming the query makes the read and send positions equal, which means that nothing
        // is in flight. The message is then sent and removed at once, being addressed to one
        // loudspeaker.
        handler->readIndex = 11;
        EXPECT_EQ(zr5_midi_queue_take(handler.get(), 50, &e, &behind), Zr5QueueTake_Removed) << controller;
        EXPECT_EQ(behind, 11u);
    }
}

TEST_F(HandlerTest, RemoveAcrossTheWrapAndClear)
{
    const Msgs before = {cc(0xB0, 7, 1), cc(0xB0, 7, 2), cc(0xB0, 7, 3), cc(0xB0, 7, 4), cc(0xB0, 7, 5)};
    // The entries occupy 2045, 2046, 2047, 0 and 1. Removing 2047 pulls the fourth from 0 back to
    // 2047 and the fifth from 1 to 0, so the next removal, at 0, takes out the fifth.
    lay_out_queue(handler.get(), 2045, 5, before);
    zr5_midi_queue_remove(handler.get(), 2047);
    EXPECT_EQ(queued_messages(handler.get()), (Msgs{before[0], before[1], before[3], before[4]}));
    EXPECT_EQ(handler->writeIndex, 1u);
    zr5_midi_queue_remove(handler.get(), 0);
    EXPECT_EQ(queued_messages(handler.get()), (Msgs{before[0], before[1], before[3]}));
    EXPECT_EQ(handler->writeIndex, 0u);
    zr5_midi_queue_set_positions(handler.get(), 2046, 2046);
    EXPECT_EQ(handler->readIndex, 2046u);
    EXPECT_EQ(handler->sendIndex, 2046u);
    zr5_midi_queue_clear(handler.get());
    // Positions stay below 2048, so their sum cannot overflow and is 0 only when all three are.
    EXPECT_EQ(handler->readIndex + handler->sendIndex + handler->writeIndex, 0u);
    EXPECT_TRUE(zr5_midi_queue_is_empty(handler.get()));
}

TEST_F(HandlerTest, Scans)
{
    // The ten entries run from 2040 to 2047 and on to 0 and 1, with the first two in flight and
    // the end at 2.
    lay_out_queue(handler.get(), 2040, 2,
                  {cc(0xB0, 0x07, 0x20), cc(0xB0, 0x18, 0x01), cc(0xB0, 0x07, 0x30), cc(0xB3, 0x05, 0x02),
                   cc(0xB0, 0x71, 0x30), cc(0xB0, 0x0B, 0x03), cc(0xB0, 0x75, 0x00), cc(0xB0, 0x76, 0x00),
                   cc(0xB1, 0x09, 0x40), cc(0xB2, 0x09, 0x40)});
    EXPECT_FALSE(zr5_midi_queue_is_empty(handler.get()));
    EXPECT_EQ(zr5_midi_queue_count(handler.get()), 10u);
    // The entry with 0x18 at 2041 is in flight and still counts: the scan begins at the read
    // position, not at the send position.
    EXPECT_TRUE(zr5_midi_queue_has_controller(handler.get(), 0x18));
    EXPECT_TRUE(zr5_midi_queue_has_controller(handler.get(), 0x09));
    EXPECT_FALSE(zr5_midi_queue_has_controller(handler.get(), 0x0D));
    // One match is enough: 0x0D is not in the queue, but 0x76 is.
    EXPECT_TRUE(zr5_midi_queue_has_controller(handler.get(), 0x0D, 0x76));
    u8 code = 0;
    EXPECT_TRUE(zr5_midi_queue_newest_volume(handler.get(), &code));
    // Of the two volumes at 2040 and 2042 the later one decides, so the code is 0x30 and not 0x20.
    EXPECT_EQ(code, 0x30);
    // From a start behind the SubState: no SubState, SubInv or SyncCmd there.
    EXPECT_FALSE(zr5_midi_queue_has_controller_from(handler.get(), 2044, 0x05, 0x0F, 0x77));
    // The start itself belongs to the scan: the SubState lies exactly at 2043, and one position
    // later it is no longer found.
    EXPECT_TRUE(zr5_midi_queue_has_controller_from(handler.get(), 2043, 0x05, 0x0F, 0x77));
    // 0x100 fills the unused places, as a controller is one byte and cannot equal it.
    EXPECT_TRUE(zr5_midi_queue_has_controller_from(handler.get(), 1, 0x09, 0x100, 0x100));
    EXPECT_FALSE(zr5_midi_queue_has_controller_from(handler.get(), 2, 0x09, 0x100, 0x100)) << "at the end";
    EXPECT_FALSE(zr5_midi_queue_has_controller_from(handler.get(), 100, 0x09, 0x100, 0x100)) << "outside";
    // Reading on to 2043 puts both volumes and the 0x18 behind the read position. Their bytes are
    // still in the ring, so the scans have to stop at the bounds and not go by the contents of the
    // slots.
    handler->readIndex = 2043;
    EXPECT_FALSE(zr5_midi_queue_newest_volume(handler.get(), &code)) << "confirmed entries are not waiting";
    EXPECT_FALSE(zr5_midi_queue_has_controller(handler.get(), 0x18));
}
