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

// What the waiting entries say for each target (0 all, n loudspeaker n).
struct WaitingLevelState
{
    bool analog[ZR5_SPEAKER_RECORDS + 1];
    bool reset[ZR5_SPEAKER_RECORDS + 1]; // a Defaults 1 waiting
    u8 sens[ZR5_SPEAKER_RECORDS + 1];    // the lowest AnaSens code waiting
};

static void scan_waiting_locked(Zr5MidiHandler* handler, WaitingLevelState* w)
{
    for (u32 t = 0; t <= ZR5_SPEAKER_RECORDS; ++t)
    {
        w->analog[t] = false;
        w->reset[t] = false;
        w->sens[t] = 127;
    }
    u32 write = handler->writeIndex.load(std::memory_order_relaxed);
    for (u32 at = handler->readIndex.load(std::memory_order_relaxed); at != write; at = next_position(at))
    {
        OA_MidiMessage m = handler->queue[at].message;
        u32 target = oa_midi_status(m) - Zr5Status_All;
        if (target > ZR5_SPEAKER_RECORDS) continue; // the counting query and the like
        u8 value = oa_midi_value(m);
        switch (oa_midi_controller(m))
        {
        case Zr5Controller_Source:
            if ((value & Zr5SourceInput_Mask) == Zr5SourceKind_Analog) w->analog[target] = true;
            break;
        case Zr5Controller_AnaSens:
            if (value < w->sens[target]) w->sens[target] = value;
            break;
        case Zr5Controller_Defaults:
            if (value == Zr5Defaults_Factory) w->reset[target] = true;
            break;
        default: break;
        }
    }
}

static bool is_analog(u8 source) { return (source & Zr5SourceInput_Mask) == Zr5SourceKind_Analog; }

// `only`: 0 the lowest over the ring, n loudspeaker n's own.
static u8 ceiling_locked(Zr5MidiHandler* handler, int routing, u32 only)
{
    u32 count = handler->manager.speakerCount.load(std::memory_order_relaxed);
    if (count > Zr5_MaxSpeakers) count = Zr5_MaxSpeakers;
    WaitingLevelState w;
    scan_waiting_locked(handler, &w);
    bool routed = routing >= 0 && is_analog((u8)routing);
    bool lfe = (count & 1) && (handler->sourceOptions.load(std::memory_order_relaxed) & Zr5SourceOption_LfeToCenter);
    // Before a count, the summary record stands for the ring.
    u32 first = count ? 1 : 0, last = count;
    if (only && count)
    {
        if (only > count) return zr5_volume_ceiling(0, true, lfe); // not counted: nothing known
        first = last = only;
    }
    u8 lowest = 127;
    for (u32 n = first; n <= last; ++n)
    {
        const Zr5Speaker* speaker = &handler->manager.speakers[n];
        u8 written = handler->sourceWritten[n].load();
        u8 unknown = handler->unreported[n].load();
        bool analog = routed || w.analog[0] || w.analog[n] || is_analog(speaker->source.load()) ||
                      (written != ZR5_NO_SOURCE_WRITTEN && is_analog(written)) || (unknown & Zr5Unreported_Source);
        u8 sens = speaker->anaSens.load();
        if (w.sens[0] < sens) sens = w.sens[0];
        if (w.sens[n] < sens) sens = w.sens[n];
        if (unknown & Zr5Unreported_Gain) sens = 0;
        if (w.reset[0] || w.reset[n])
        {
            // Reset to its factory state: its input and gain are unknown.
            analog = true;
            sens = 0;
        }
        u8 c = zr5_volume_ceiling(sens, analog, lfe);
        if (c < lowest) lowest = c;
    }
    return lowest;
}

u8 zr5_midi_volume_ceiling(Zr5MidiHandler* handler, int routing)
{
    std::lock_guard<std::mutex> hold(handler->queueLock);
    return ceiling_locked(handler, routing, 0);
}

u8 zr5_midi_speaker_ceiling(Zr5MidiHandler* handler, u32 n, int routing)
{
    std::lock_guard<std::mutex> hold(handler->queueLock);
    return ceiling_locked(handler, routing, zr5_is_speaker_index(n) ? n : 0);
}

// The ceiling a Volume message is held to: its own loudspeaker's, or the
// ring's for one to all.
static u8 message_ceiling_locked(Zr5MidiHandler* handler, OA_MidiMessage message)
{
    u32 target = oa_midi_status(message) - Zr5Status_All;
    return ceiling_locked(handler, -1, zr5_is_speaker_index(target) ? target : 0);
}

// A Volume above the ceiling is lowered to it; the level asked for goes to
// *asked (for the log line), 0xFF when it was within the ceiling.
static OA_MidiMessage volume_within_ceiling_locked(Zr5MidiHandler* handler, OA_MidiMessage message, u8* asked,
                                                   u8* ceiling)
{
    *asked = 0xFF;
    if (oa_midi_controller(message) != Zr5Controller_Volume) return message;
    u8 limit = message_ceiling_locked(handler, message);
    u8 value = oa_midi_value(message);
    if (value <= limit) return message;
    *asked = value;
    *ceiling = limit;
    return oa_midi_message(oa_midi_status(message), Zr5Controller_Volume, limit);
}

enum AddOutcome
{
    Add_Full,
    Add_Invalid,
    Add_Merged,
    Add_Queued,
};

static AddOutcome add_locked(Zr5MidiHandler* handler, OA_MidiMessage* message, f32 waitAfterSend, int coalesce,
                             u32* position, u8* asked, u8* ceiling);
static u32 report_add(Zr5MidiHandler* handler, AddOutcome outcome, OA_MidiMessage message, u32 position);

// [SECTION] What each loudspeaker reported
void zr5_midi_note_written(Zr5MidiHandler* handler, const MidiInteraction* entry)
{
    u32 n = entry->speakerIndex;
    if (!zr5_is_speaker_index(n)) return;
    u32 controller = oa_midi_controller(entry->message);
    u8 v = oa_midi_value(entry->message);
    if (controller == Zr5Controller_Source) handler->sourceWritten[n] = (u8)(v & Zr5Source_SendMask);
    else if (controller == Zr5Controller_Defaults && v == Zr5Defaults_Factory)
    {
        handler->unreported[n] = Zr5Unreported_All;
        handler->sourceWritten[n] = ZR5_NO_SOURCE_WRITTEN;
    }
}

// Loudspeaker n's level above its own ceiling, with its report complete and
// no level on its way to it: [Bn 07 c], queued under the same hold of the
// lock that found it. Returns the level it played, 0xFF when none was
// queued.
static u8 correct_level(Zr5MidiHandler* handler, u32 n, u8* ceiling, u32* position, AddOutcome* outcome,
                        OA_MidiMessage* message)
{
    std::lock_guard<std::mutex> hold(handler->queueLock);
    if (handler->unreported[n].load()) return 0xFF;
    u32 write = handler->writeIndex.load(std::memory_order_relaxed);
    for (u32 at = handler->readIndex.load(std::memory_order_relaxed); at != write; at = next_position(at))
    {
        OA_MidiMessage m = handler->queue[at].message;
        u32 target = oa_midi_status(m) - Zr5Status_All;
        if (oa_midi_controller(m) == Zr5Controller_Volume && (target == 0 || target == n)) return 0xFF;
    }
    u8 playing = handler->manager.speakers[n].volume.load();
    *ceiling = ceiling_locked(handler, -1, n);
    if (playing <= *ceiling) return 0xFF;
    *message = oa_midi_message(zr5_status_for_channel(n), Zr5Controller_Volume, *ceiling);
    u8 asked, unused = 0;
    *outcome = add_locked(handler, message, 0.0f, 1, position, &asked, &unused);
    return playing;
}

void zr5_midi_note_report(Zr5MidiHandler* handler, u32 n, u32 controller)
{
    u8 bit;
    switch (controller)
    {
    case Zr5Controller_Source: bit = Zr5Unreported_Source; break;
    case Zr5Controller_AnaSens: bit = Zr5Unreported_Gain; break;
    case Zr5Controller_Volume: bit = Zr5Unreported_Volume; break;
    default: return;
    }
    u32 count = handler->manager.speakerCount.load(std::memory_order_relaxed);
    if (count > Zr5_MaxSpeakers) count = Zr5_MaxSpeakers;
    u32 first = n ? n : 1, last = n ? n : count;
    if (last > count) last = count; // not counted: the report waits for its count
    for (u32 k = first; k <= last; ++k)
    {
        handler->unreported[k].fetch_and((u8)~bit);
        u8 written = handler->sourceWritten[k].load();
        if (bit == Zr5Unreported_Source && written != ZR5_NO_SOURCE_WRITTEN &&
            (written & Zr5SourceInput_Mask) == (handler->manager.speakers[k].source.load() & Zr5SourceInput_Mask))
            handler->sourceWritten[k] = ZR5_NO_SOURCE_WRITTEN;
        u8 ceiling = 0;
        u32 position = 0;
        AddOutcome outcome = Add_Full;
        OA_MidiMessage message = 0;
        u8 playing = correct_level(handler, k, &ceiling, &position, &outcome, &message);
        if (playing == 0xFF) continue;
        OA_LOG(handler->logGroup, OA_LogLevel_Warning, "Speaker %u plays %u above its ceiling %u: brought down", k,
               (u32)playing, (u32)ceiling);
        report_add(handler, outcome, message, position);
    }
}

static void log_lowered(Zr5MidiHandler* handler, u8 asked, u8 ceiling, const char* where)
{
    if (asked == 0xFF) return;
    OA_LOG(handler->logGroup, OA_LogLevel_Warning, "Volume %u above the ceiling %u %s: lowered to it", (u32)asked,
           (u32)ceiling, where);
}

// One add under the caller's hold of the lock; the message as queued (a
// Volume lowered) goes back through *message.
static AddOutcome add_locked(Zr5MidiHandler* handler, OA_MidiMessage* message, f32 waitAfterSend, int coalesce,
                             u32* position, u8* asked, u8* ceiling)
{
    u32 write = handler->writeIndex.load(std::memory_order_relaxed);
    u32 send = handler->sendIndex.load(std::memory_order_relaxed);
    u32 read = handler->readIndex.load(std::memory_order_relaxed);
    u32 controller = oa_midi_controller(*message);
    *asked = 0xFF;
    if (next_position(write) == read) return Add_Full;
    // Validated before merging: an invalid value never reaches a waiting entry.
    if (!message_is_valid(*message)) return Add_Invalid;
    *message = volume_within_ceiling_locked(handler, *message, asked, ceiling);
    if (coalesce && !never_coalesced(controller) && send != write)
    {
        MidiInteraction* newest = &handler->queue[previous_position(write)];
        if (oa_midi_status(newest->message) == oa_midi_status(*message) &&
            oa_midi_controller(newest->message) == controller)
        {
            if (!only_duplicates_merge(controller))
            {
                newest->message = *message;
                return Add_Merged;
            }
            if (newest->message == *message) return Add_Merged;
        }
    }
    *position = write;
    MidiInteraction* entry = &handler->queue[write];
    entry->message = *message;
    entry->speakerIndex = oa_midi_status(*message) - Zr5Status_All;
    entry->waitAfterSend = waitAfterSend;
    handler->writeIndex.store(next_position(write), std::memory_order_relaxed);
    return Add_Queued;
}

static u32 report_add(Zr5MidiHandler* handler, AddOutcome outcome, OA_MidiMessage message, u32 position)
{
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

u32 zr5_midi_add_to_queue(Zr5MidiHandler* handler, OA_MidiMessage message, f32 waitAfterSend, int coalesce)
{
    AddOutcome outcome;
    u32 position = 0;
    u8 asked = 0xFF, ceiling = 0;
    {
        std::lock_guard<std::mutex> hold(handler->queueLock);
        outcome = add_locked(handler, &message, waitAfterSend, coalesce, &position, &asked, &ceiling);
    }
    log_lowered(handler, asked, ceiling, "queued");
    return report_add(handler, outcome, message, position);
}

static u8 queue_level_locked(Zr5MidiHandler* handler, u8 code, u8 limit, bool unitFirst, OA_MidiMessage sent[2],
                             AddOutcome outcome[2], u32 position[2], u8* asked, u8* ceiling)
{
    u8 c = code < limit ? code : limit;
    u8 own = ceiling_locked(handler, -1, 0);
    *asked = 0xFF;
    if (c > own)
    {
        *asked = c;
        *ceiling = own;
        c = own;
    }
    OA_MidiMessage volume = oa_midi_message(Zr5Status_All, Zr5Controller_Volume, c);
    OA_MidiMessage unit = oa_midi_message(Zr5Status_All, Zr5Controller_HWVolume, c);
    sent[0] = unitFirst ? unit : volume;
    sent[1] = unitFirst ? volume : unit;
    u8 unused = 0, unusedCeiling = 0;
    outcome[0] = add_locked(handler, &sent[0], 0.0f, unitFirst ? 0 : 1, &position[0], &unused, &unusedCeiling);
    outcome[1] = add_locked(handler, &sent[1], 0.0f, 1, &position[1], &unused, &unusedCeiling);
    return c;
}

static u8 report_level(Zr5MidiHandler* handler, u8 c, const OA_MidiMessage sent[2], const AddOutcome outcome[2],
                       const u32 position[2], u8 asked, u8 ceiling)
{
    log_lowered(handler, asked, ceiling, "queued");
    u32 taken = report_add(handler, outcome[0], sent[0], position[0]);
    taken += report_add(handler, outcome[1], sent[1], position[1]);
    return taken ? c : (u8)ZR5_NO_LEVEL;
}

u8 zr5_midi_queue_level(Zr5MidiHandler* handler, u8 code, u8 limit, bool unitFirst)
{
    OA_MidiMessage sent[2];
    AddOutcome outcome[2];
    u32 position[2] = {0, 0};
    u8 asked, ceiling = 0, c;
    {
        std::lock_guard<std::mutex> hold(handler->queueLock);
        c = queue_level_locked(handler, code, limit, unitFirst, sent, outcome, position, &asked, &ceiling);
    }
    return report_level(handler, c, sent, outcome, position, asked, ceiling);
}

u8 zr5_midi_lower_level(Zr5MidiHandler* handler, int routing, u8 limit, u8 level, u8* ceilingOut)
{
    OA_MidiMessage sent[2];
    AddOutcome outcome[2];
    u32 position[2] = {0, 0};
    u8 asked = 0xFF, ceiling = 0, c;
    {
        std::lock_guard<std::mutex> hold(handler->queueLock);
        u8 own = ceiling_locked(handler, routing, 0);
        c = own < limit ? own : limit;
        if (ceilingOut) *ceilingOut = c;
        // The ring's level is the newest on its way, else the caller's; it
        // comes down when it, or any counted loudspeaker's, lies above the
        // ceiling, and is never raised by it.
        u8 target = level;
        u32 read = handler->readIndex.load(std::memory_order_relaxed);
        for (u32 at = handler->writeIndex.load(std::memory_order_relaxed); at != read;)
        {
            at = previous_position(at);
            OA_MidiMessage m = handler->queue[at].message;
            if (oa_midi_controller(m) == Zr5Controller_Volume && oa_midi_status(m) == Zr5Status_All)
            {
                target = oa_midi_value(m);
                break;
            }
        }
        u8 highest = target;
        u32 count = handler->manager.speakerCount.load(std::memory_order_relaxed);
        if (count > Zr5_MaxSpeakers) count = Zr5_MaxSpeakers;
        for (u32 n = 1; n <= count; ++n)
        {
            u8 v = handler->manager.speakers[n].volume.load();
            if (v > highest) highest = v;
        }
        if (highest <= c) return ZR5_NO_LEVEL;
        c = queue_level_locked(handler, target < c ? target : c, 127, false, sent, outcome, position, &asked,
                               &ceiling);
    }
    return report_level(handler, c, sent, outcome, position, asked, ceiling);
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

// The Volume at `at`, or the one right behind an HWVolume of the same
// value there (the level queued display first), held to the ceiling with
// its HWVolume partner.
static void lower_pair_locked(Zr5MidiHandler* handler, u32 at, u32 write, u8* asked, u8* ceiling)
{
    *asked = 0xFF;
    MidiInteraction* here = &handler->queue[at];
    u32 behind = next_position(at);
    MidiInteraction* other = behind != write ? &handler->queue[behind] : nullptr;
    u32 controller = oa_midi_controller(here->message);
    MidiInteraction* volume = nullptr;
    MidiInteraction* unit = nullptr;
    if (controller == Zr5Controller_Volume)
    {
        volume = here;
        if (other && oa_midi_controller(other->message) == Zr5Controller_HWVolume) unit = other;
    }
    else if (controller == Zr5Controller_HWVolume && other && oa_midi_controller(other->message) == Zr5Controller_Volume)
    {
        volume = other;
        unit = here;
    }
    if (!volume) return;
    u8 before = oa_midi_value(volume->message);
    if (unit && (oa_midi_value(unit->message) != before || oa_midi_status(volume->message) != Zr5Status_All ||
                 oa_midi_status(unit->message) != Zr5Status_All))
        unit = nullptr; // not its partner
    volume->message = volume_within_ceiling_locked(handler, volume->message, asked, ceiling);
    u8 after = oa_midi_value(volume->message);
    if (unit && after != before)
        unit->message = oa_midi_message(Zr5Status_All, Zr5Controller_HWVolume, after);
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
    // so its echo still matches, and so is the remote unit's display queued
    // with it, so the unit shows what the loudspeakers play.
    lower_pair_locked(handler, send, write, asked, ceiling);
    u32 controller = oa_midi_controller(next->message);
    // An EEPROM transfer starts only on a quiet ring: its resend rewinds to
    // the block's start.
    if ((controller == Zr5Controller_EEUnlock || controller == Zr5Controller_EEBlock) && inFlight > 0)
        return Zr5QueueTake_None;
    *entry = *next;
    if (never_returns(next->message))
    {
        // Never answered: from now on the ceiling counts it as written to
        // its loudspeaker, not as reported by it.
        zr5_midi_note_written(handler, next);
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
