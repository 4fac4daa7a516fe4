// zr5_midi_handler_queue.cpp: the send queue. Every message for the
// loudspeakers passes through it and stays after sending until confirmed,
// so echoes and replies can be matched and a resend can start again from
// the oldest unconfirmed entry. One lock; never held while calling out.
#include "orvik_log.h"
#include "zr5_midi_handler.h"

static u32 next_position(u32 p) { return (p + 1) & ZR5_QUEUE_MASK; }
static u32 previous_position(u32 p) { return (p - 1) & ZR5_QUEUE_MASK; }

// Controllers whose every value matters: never merged.
static bool never_coalesced(u32 controller)
{
    return controller == Zr5Controller_OpMode || controller == Zr5Controller_SyncCmd ||
           controller == Zr5Controller_EEWrite || controller == Zr5Controller_EEWriteHigh ||
           controller == Zr5Controller_Defaults || controller == Zr5Controller_EERead;
}

// Controllers where only an identical value is a duplicate; another value
// is a new entry.
static bool only_duplicates_merge(u32 controller)
{
    return controller == Zr5Controller_GetStatus || controller == Zr5Controller_EEUnlock ||
           controller == Zr5Controller_EEBlock;
}

static bool message_is_valid(OA_MidiMessage message)
{
    u32 status = oa_midi_status(message);
    if (status < 0xB0 || status > 0xBD) return false;
    if (oa_midi_controller(message) >= 0x80 || oa_midi_value(message) >= 0x80) return false;
    if (message & 0xFF000000u) return false;
    // A query to every loudspeaker would be answered by all of them at once.
    if (status == Zr5Status_All && zr5_controller_is_query(oa_midi_controller(message))) return false;
    return true;
}

// [SECTION] Level ceiling
// Every Volume passes through the add or the take, both under the lock, so
// the ceiling is worked out there from what the queue and the model hold at
// that moment, whichever thread or path asked for the level.
static u8 ceiling_locked(Zr5MidiHandler* handler, int routing)
{
    u32 count = handler->manager.speakerCount.load(std::memory_order_relaxed);
    if (count > Zr5_MaxSpeakers) count = Zr5_MaxSpeakers;
    bool analog = routing >= 0 && ((u32)routing & Zr5SourceInput_Mask) == Zr5SourceKind_Analog;
    // Before a count, the summary record stands for the ring.
    u32 first = count ? 1 : 0;
    u8 gain = 127;
    for (u32 n = first; n <= count; ++n)
    {
        const Zr5Speaker* speaker = &handler->manager.speakers[n];
        if ((speaker->source.load() & Zr5SourceInput_Mask) == Zr5SourceKind_Analog)
            analog = true;
        u8 sens = speaker->anaSens.load();
        if (sens < gain) gain = sens;
    }
    u32 write = handler->writeIndex.load(std::memory_order_relaxed);
    for (u32 at = handler->readIndex.load(std::memory_order_relaxed); at != write; at = next_position(at))
    {
        OA_MidiMessage m = handler->queue[at].message;
        u32 controller = oa_midi_controller(m);
        u8 value = oa_midi_value(m);
        if (controller == Zr5Controller_Source && (value & Zr5SourceInput_Mask) == Zr5SourceKind_Analog) analog = true;
        else if (controller == Zr5Controller_AnaSens && value < gain) gain = value;
    }
    bool lfe = (count & 1) && (handler->sourceOptions.load(std::memory_order_relaxed) & Zr5SourceOption_LfeToCenter);
    return zr5_volume_ceiling(gain, analog, lfe);
}

u8 zr5_midi_volume_ceiling(Zr5MidiHandler* handler, int routing)
{
    std::lock_guard<std::mutex> hold(handler->queueLock);
    return ceiling_locked(handler, routing);
}

// A Volume above the ceiling is lowered to it; the level asked for goes to
// *asked (for the log line), 0xFF when it was within the ceiling.
static OA_MidiMessage volume_within_ceiling_locked(Zr5MidiHandler* handler, OA_MidiMessage message, u8* asked,
                                                   u8* ceiling)
{
    *asked = 0xFF;
    if (oa_midi_controller(message) != Zr5Controller_Volume) return message;
    u8 limit = ceiling_locked(handler, -1);
    u8 value = oa_midi_value(message);
    if (value <= limit) return message;
    *asked = value;
    *ceiling = limit;
    return oa_midi_message(oa_midi_status(message), Zr5Controller_Volume, limit);
}

static void log_lowered(Zr5MidiHandler* handler, u8 asked, u8 ceiling, const char* where)
{
    if (asked == 0xFF) return;
    OA_LOG(handler->logGroup, OA_LogLevel_Warning, "Volume %u above the ceiling %u %s: lowered to it", (u32)asked,
           (u32)ceiling, where);
}

enum AddOutcome
{
    Add_Full,
    Add_Invalid,
    Add_Merged,
    Add_Queued,
};

u32 zr5_midi_add_to_queue(Zr5MidiHandler* handler, OA_MidiMessage message, f32 waitAfterSend, int coalesce)
{
    AddOutcome outcome;
    u32 position = 0;
    u8 asked = 0xFF, ceiling = 0;
    {
        std::lock_guard<std::mutex> hold(handler->queueLock);
        u32 write = handler->writeIndex.load(std::memory_order_relaxed);
        u32 send = handler->sendIndex.load(std::memory_order_relaxed);
        u32 read = handler->readIndex.load(std::memory_order_relaxed);
        u32 controller = oa_midi_controller(message);
        if (next_position(write) == read) outcome = Add_Full;
        // Validated before merging: an invalid value never reaches a waiting entry.
        else if (!message_is_valid(message)) outcome = Add_Invalid;
        else
        {
            message = volume_within_ceiling_locked(handler, message, &asked, &ceiling);
            outcome = Add_Queued;
            if (coalesce && !never_coalesced(controller) && send != write)
            {
                MidiInteraction* newest = &handler->queue[previous_position(write)];
                if (oa_midi_status(newest->message) == oa_midi_status(message) &&
                    oa_midi_controller(newest->message) == controller)
                {
                    if (!only_duplicates_merge(controller))
                    {
                        newest->message = message;
                        outcome = Add_Merged;
                    }
                    else if (newest->message == message) outcome = Add_Merged;
                }
            }
            if (outcome == Add_Queued)
            {
                position = write;
                MidiInteraction* entry = &handler->queue[write];
                entry->message = message;
                entry->speakerIndex = oa_midi_status(message) - Zr5Status_All;
                entry->waitAfterSend = waitAfterSend;
                handler->writeIndex.store(next_position(write), std::memory_order_relaxed);
            }
        }
    }

    log_lowered(handler, asked, ceiling, "queued");
    switch (outcome)
    {
    case Add_Full: OA_LOG(handler->logGroup, OA_LogLevel_Warning, "ZR5 queue is full!"); return 0;
    case Add_Invalid:
        OA_LOG(handler->logGroup, OA_LogLevel_Warning, "Could not add %q to ZR5 queue: Invalid!", zr5_msg_string,
               &message);
        return 0;
    case Add_Merged: return 1;
    case Add_Queued:
        OA_LOG(handler->logGroup, OA_LogLevel_Info, "Added midi message to queue[%u]: %q", position, zr5_msg_string,
               &message);
        return 1;
    }
    return 0;
}

static void remove_locked(Zr5MidiHandler* handler, u32 position)
{
    u32 write = handler->writeIndex.load(std::memory_order_relaxed);
    u32 at = position;
    while (next_position(at) != write)
    {
        handler->queue[at] = handler->queue[next_position(at)];
        at = next_position(at);
    }
    handler->writeIndex.store(previous_position(write), std::memory_order_relaxed);
}

// Messages to one loudspeaker that are not queries are consumed by it.
static bool never_returns(OA_MidiMessage message)
{
    return oa_midi_status(message) != Zr5Status_All && !zr5_controller_is_query(oa_midi_controller(message));
}

static Zr5QueueTake take_locked(Zr5MidiHandler* handler, u32 window, MidiInteraction* entry, u32* behind, u8* asked,
                                u8* ceiling);

Zr5QueueTake zr5_midi_queue_take(Zr5MidiHandler* handler, u32 window, MidiInteraction* entry, u32* behind)
{
    u8 asked = 0xFF, ceiling = 0;
    Zr5QueueTake taken = take_locked(handler, window, entry, behind, &asked, &ceiling);
    log_lowered(handler, asked, ceiling, "at sending");
    return taken;
}

static Zr5QueueTake take_locked(Zr5MidiHandler* handler, u32 window, MidiInteraction* entry, u32* behind, u8* asked,
                                u8* ceiling)
{
    std::lock_guard<std::mutex> hold(handler->queueLock);
    u32 write = handler->writeIndex.load(std::memory_order_relaxed);
    u32 send = handler->sendIndex.load(std::memory_order_relaxed);
    u32 read = handler->readIndex.load(std::memory_order_relaxed);
    if (send == write) return Zr5QueueTake_None;
    u32 inFlight = (send - read) & ZR5_QUEUE_MASK;
    if (inFlight >= window) return Zr5QueueTake_None;
    MidiInteraction* next = &handler->queue[send];
    // The ceiling may have come down since it was queued (a Source or an
    // input gain queued behind it, a resend): the entry itself is lowered,
    // so its echo still matches.
    next->message = volume_within_ceiling_locked(handler, next->message, asked, ceiling);
    u32 controller = oa_midi_controller(next->message);
    // An EEPROM transfer starts only on a quiet ring: its resend rewinds to
    // the block's start.
    if ((controller == Zr5Controller_EEUnlock || controller == Zr5Controller_EEBlock) && inFlight > 0)
        return Zr5QueueTake_None;
    *entry = *next;
    if (never_returns(next->message))
    {
        remove_locked(handler, send);
        *behind = send;
        return Zr5QueueTake_Removed;
    }
    handler->sendIndex.store(next_position(send), std::memory_order_relaxed);
    *behind = next_position(send);
    return Zr5QueueTake_InFlight;
}

void zr5_midi_queue_remove(Zr5MidiHandler* handler, u32 position)
{
    std::lock_guard<std::mutex> hold(handler->queueLock);
    remove_locked(handler, position & ZR5_QUEUE_MASK);
}

void zr5_midi_queue_set_positions(Zr5MidiHandler* handler, u32 readIndex, u32 sendIndex)
{
    std::lock_guard<std::mutex> hold(handler->queueLock);
    handler->readIndex.store(readIndex & ZR5_QUEUE_MASK, std::memory_order_relaxed);
    handler->sendIndex.store(sendIndex & ZR5_QUEUE_MASK, std::memory_order_relaxed);
}

void zr5_midi_queue_clear(Zr5MidiHandler* handler)
{
    std::lock_guard<std::mutex> hold(handler->queueLock);
    handler->writeIndex.store(0, std::memory_order_relaxed);
    handler->sendIndex.store(0, std::memory_order_relaxed);
    handler->readIndex.store(0, std::memory_order_relaxed);
}

bool zr5_midi_queue_is_empty(Zr5MidiHandler* handler)
{
    std::lock_guard<std::mutex> hold(handler->queueLock);
    return handler->readIndex.load(std::memory_order_relaxed) == handler->writeIndex.load(std::memory_order_relaxed);
}

u32 zr5_midi_queue_count(Zr5MidiHandler* handler)
{
    std::lock_guard<std::mutex> hold(handler->queueLock);
    return (handler->writeIndex.load(std::memory_order_relaxed) - handler->readIndex.load(std::memory_order_relaxed)) &
           ZR5_QUEUE_MASK;
}

static bool has_controller_locked(Zr5MidiHandler* handler, u32 start, u32 a, u32 b, u32 c)
{
    u32 write = handler->writeIndex.load(std::memory_order_relaxed);
    for (u32 at = start & ZR5_QUEUE_MASK; at != write; at = next_position(at))
    {
        u32 controller = oa_midi_controller(handler->queue[at].message);
        if (controller == a || controller == b || controller == c) return true;
    }
    return false;
}

bool zr5_midi_queue_has_controller(Zr5MidiHandler* handler, u32 controller, u32 orController)
{
    std::lock_guard<std::mutex> hold(handler->queueLock);
    return has_controller_locked(handler, handler->readIndex.load(std::memory_order_relaxed), controller, orController,
                                 0x100);
}

bool zr5_midi_queue_has_controller_from(Zr5MidiHandler* handler, u32 start, u32 controller, u32 orController,
                                        u32 orController2)
{
    std::lock_guard<std::mutex> hold(handler->queueLock);
    u32 read = handler->readIndex.load(std::memory_order_relaxed);
    u32 write = handler->writeIndex.load(std::memory_order_relaxed);
    // A start outside read..write (a stale position) scans nothing.
    if (((start - read) & ZR5_QUEUE_MASK) > ((write - read) & ZR5_QUEUE_MASK)) return false;
    return has_controller_locked(handler, start, controller, orController, orController2);
}

bool zr5_midi_queue_newest_value(Zr5MidiHandler* handler, u32 controller, u8* value)
{
    std::lock_guard<std::mutex> hold(handler->queueLock);
    u32 read = handler->readIndex.load(std::memory_order_relaxed);
    for (u32 at = handler->writeIndex.load(std::memory_order_relaxed); at != read;)
    {
        at = previous_position(at);
        OA_MidiMessage m = handler->queue[at].message;
        if (oa_midi_controller(m) == controller)
        {
            *value = oa_midi_value(m);
            return true;
        }
    }
    return false;
}

bool zr5_midi_queue_newest_volume(Zr5MidiHandler* handler, u8* code)
{
    return zr5_midi_queue_newest_value(handler, Zr5Controller_Volume, code);
}
