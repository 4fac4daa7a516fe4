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
    bool mono[ZR5_SPEAKER_RECORDS + 1];  // a digital input on the mono routing (the LFE mix)
    bool reset[ZR5_SPEAKER_RECORDS + 1]; // a Defaults 1 waiting
    u8 sens[ZR5_SPEAKER_RECORDS + 1];    // the lowest AnaSens code waiting
    u8 balance[ZR5_SPEAKER_RECORDS + 1]; // the highest Balance waiting
};

static void note_waiting(WaitingLevelState* w, OA_MidiMessage m)
{
    u32 target = oa_midi_status(m) - Zr5Status_All;
    if (target > ZR5_SPEAKER_RECORDS) return; // the counting query and the like
    u8 value = oa_midi_value(m);
    switch (oa_midi_controller(m))
    {
    case Zr5Controller_Source:
        if (!zr5_source_is_digital(value)) w->analog[target] = true;
        if (zr5_source_mixes_lfe(value)) w->mono[target] = true;
        break;
    case Zr5Controller_AnaSens:
        if (value < w->sens[target]) w->sens[target] = value;
        break;
    case Zr5Controller_Balance:
        if (value > w->balance[target]) w->balance[target] = value;
        break;
    case Zr5Controller_Defaults:
        if (value == Zr5Defaults_Factory) w->reset[target] = true;
        break;
    default: break;
    }
}

// The entries from readIndex up to writeIndex, and `extra` (a message about
// to be queued; 0 for none) as if it were the newest.
static void scan_waiting_locked(Zr5MidiHandler* handler, WaitingLevelState* w, OA_MidiMessage extra)
{
    for (u32 t = 0; t <= ZR5_SPEAKER_RECORDS; ++t)
    {
        w->analog[t] = false;
        w->mono[t] = false;
        w->reset[t] = false;
        w->sens[t] = 127;
        w->balance[t] = 0;
    }
    u32 write = handler->writeIndex.load(std::memory_order_relaxed);
    for (u32 at = handler->readIndex.load(std::memory_order_relaxed); at != write; at = next_position(at))
        note_waiting(w, handler->queue[at].message);
    if (extra) note_waiting(w, extra);
}

static u32 counted_locked(Zr5MidiHandler* handler)
{
    u32 count = handler->manager.speakerCount.load(std::memory_order_relaxed);
    return count > Zr5_MaxSpeakers ? Zr5_MaxSpeakers : count;
}

// The lowest ceiling any input and gain give: what nothing known allows.
static u8 lowest_ceiling() { return zr5_volume_ceiling(0, true, false); }

// Each counted loudspeaker's own ceiling into per[1..count] (per[0] and the
// return value: the lowest over the ring); with no count, nothing is known.
static u8 ceilings_locked(Zr5MidiHandler* handler, int routing, OA_MidiMessage extra, u8 per[ZR5_SPEAKER_RECORDS])
{
    u32 count = counted_locked(handler);
    for (u32 k = 0; k < ZR5_SPEAKER_RECORDS; ++k) per[k] = lowest_ceiling();
    if (!count) return per[0];
    WaitingLevelState w;
    scan_waiting_locked(handler, &w, extra);
    bool routed = routing >= 0 && !zr5_source_is_digital((u8)routing);
    u8 lowest = 127;
    for (u32 n = 1; n <= count; ++n)
    {
        const Zr5Speaker* speaker = &handler->manager.speakers[n];
        bool writtenAnalog, writtenMix;
        zr5_guard_sources_locked(handler, n, &writtenAnalog, &writtenMix);
        u8 unknown = handler->guard[n].unreported;
        u8 source = speaker->source.load();
        bool analog = routed || w.analog[0] || w.analog[n] || !zr5_source_is_digital(source) || writtenAnalog ||
                      (unknown & Zr5Unreported_Source);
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
        // Whichever loudspeaker holds the LFE mix, by what it reported or
        // was written, not by its place: one that was the centre before a
        // recount keeps the mix until it is routed anew. It mixes when it
        // may take the mix's routing and may carry its Balance.
        bool mix = w.mono[0] || w.mono[n] || zr5_source_mixes_lfe(source) || writtenMix ||
                   (unknown & Zr5Unreported_Source);
        u8 balance = speaker->balance.load();
        if (w.balance[0] > balance) balance = w.balance[0];
        if (w.balance[n] > balance) balance = w.balance[n];
        balance = zr5_guard_worst_locked(handler, Zr5GuardKind_Balance, n, balance);
        if (unknown & Zr5Unreported_Balance) balance = 127;
        bool lfe = mix && balance >= ZR5_LFE_BALANCE;
        per[n] = zr5_volume_ceiling(sens, analog, lfe);
        if (per[n] < lowest) lowest = per[n];
    }
    per[0] = lowest;
    return lowest;
}

// `only`: 0 the lowest over the ring, n loudspeaker n's own.
static u8 ceiling_locked(Zr5MidiHandler* handler, int routing, u32 only)
{
    u8 per[ZR5_SPEAKER_RECORDS];
    u8 lowest = ceilings_locked(handler, routing, 0, per);
    if (!only) return lowest;
    if (only > counted_locked(handler)) return lowest_ceiling(); // not counted: nothing known
    return per[only];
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

// [SECTION] The level guard
// Every message that changes what a loudspeaker plays at passes here when
// it is queued and again when it is taken to be written: the level it
// finds must already lie within the ceiling of the state the message
// makes, or the lowering goes ahead of it.

static bool changes_level_state(OA_MidiMessage m)
{
    if ((u32)(oa_midi_status(m) - Zr5Status_All) > (u32)Zr5_MaxSpeakers) return false;
    switch (oa_midi_controller(m))
    {
    case Zr5Controller_Source:
    case Zr5Controller_AnaSens:
    case Zr5Controller_Balance: return true;
    case Zr5Controller_Defaults: return oa_midi_value(m) == Zr5Defaults_Factory;
    default: return false;
    }
}

static u32 free_entries_locked(Zr5MidiHandler* handler)
{
    u32 write = handler->writeIndex.load(std::memory_order_relaxed);
    u32 used = (write - handler->readIndex.load(std::memory_order_relaxed)) & ZR5_QUEUE_MASK;
    return ZR5_QUEUE_SIZE - 1 - used;
}

enum GuardVerdict
{
    Guard_Pass,  // within, or a lowering ahead of it still to be written
    Guard_Hold,  // the lowering ahead of it is written but not confirmed yet
    Guard_Lower, // the lowering must go ahead of it
};

struct GuardJudgement
{
    GuardVerdict verdict;
    u8 to;   // the lowering's level
    u8 from; // the ring's level it lowers
};

// The level loudspeaker k may play: its record, or the level before a
// lowering written to it alone that it has not confirmed yet.
static u8 playing_locked(Zr5MidiHandler* handler, u32 k)
{
    return zr5_guard_worst_locked(handler, Zr5GuardKind_Volume, k, handler->manager.speakers[k].volume.load());
}

// `message` taken (it lies at sendIndex, everything ahead of it is in
// flight) or about to be queued (counted as the newest entry, everything in
// the queue ahead of it). For each loudspeaker it reaches: the level it
// plays or may play (its report, any Volume in flight to it or to all)
// against its ceiling with the message.
static GuardJudgement judge_locked(Zr5MidiHandler* handler, OA_MidiMessage message, bool taken)
{
    GuardJudgement j = {Guard_Pass, 0, 0};
    u8 per[ZR5_SPEAKER_RECORDS];
    u8 ring = ceilings_locked(handler, -1, taken ? 0 : message, per);
    u32 count = counted_locked(handler);
    u32 target = oa_midi_status(message) - Zr5Status_All;
    u32 first = 1, last = count;
    if (!count) first = last = 0; // nothing counted: the summary stands for the ring
    else if (target) first = last = target;
    if (last > count) return j; // no such loudspeaker counted
    u32 read = handler->readIndex.load(std::memory_order_relaxed);
    u32 send = handler->sendIndex.load(std::memory_order_relaxed);
    u32 end = taken ? send : handler->writeIndex.load(std::memory_order_relaxed);
    // The ring's level: the newest Volume to all ahead, else the summary's.
    u8 ringLevel = handler->manager.speakers[0].volume.load();
    for (u32 at = read; at != end; at = next_position(at))
    {
        OA_MidiMessage m = handler->queue[at].message;
        if (oa_midi_controller(m) == Zr5Controller_Volume && oa_midi_status(m) == Zr5Status_All)
            ringLevel = oa_midi_value(m);
    }
    for (u32 k = first; k <= last; ++k)
    {
        u8 playing = playing_locked(handler, k);
        int newest = -1;
        bool newestWaiting = false, inFlight = true;
        for (u32 at = read; at != end; at = next_position(at))
        {
            if (at == send) inFlight = false;
            OA_MidiMessage m = handler->queue[at].message;
            u32 to = oa_midi_status(m) - Zr5Status_All;
            if (oa_midi_controller(m) != Zr5Controller_Volume || (to != 0 && to != k)) continue;
            u8 v = oa_midi_value(m);
            if (inFlight && v > playing) playing = v;
            newest = v;
            newestWaiting = !inFlight;
        }
        if (playing <= per[k]) continue;
        // A Volume still to be written ahead of it is held to the ceiling
        // with it when taken; one written within it is on its way.
        if (newest >= 0 && (newestWaiting || (u8)newest <= per[k]))
        {
            if (taken && j.verdict < Guard_Hold) j.verdict = Guard_Hold;
            continue;
        }
        j.verdict = Guard_Lower;
    }
    j.from = ringLevel;
    j.to = ringLevel < ring ? ringLevel : ring;
    return j;
}

// The ring's level taken down ahead of a change: the level to bring back.
static void note_restore_locked(Zr5MidiHandler* handler, u8 from, u8 to)
{
    if (from <= to || handler->restoreLevel.load(std::memory_order_relaxed) != ZR5_NO_LEVEL) return;
    handler->restoreLevel.store(from, std::memory_order_relaxed);
    handler->restoreSteps.store(0, std::memory_order_relaxed);
}

// A level asked for (`asked`, 0xFF when it lay within the ceiling and went
// out as asked): the user's own, which ends a level held for bringing back,
// or, above the ceiling while one is held, becomes it.
static void note_asked_level_locked(Zr5MidiHandler* handler, u8 asked)
{
    if (asked == 0xFF) handler->restoreLevel.store(ZR5_NO_LEVEL, std::memory_order_relaxed);
    else if (handler->restoreLevel.load(std::memory_order_relaxed) != ZR5_NO_LEVEL)
        handler->restoreLevel.store(asked, std::memory_order_relaxed);
}

// Makes room for `n` entries at `position` (later entries move up by n)
// and writes them there; false when the queue has no room for them.
static bool insert_locked(Zr5MidiHandler* handler, u32 position, const OA_MidiMessage* messages, u32 n)
{
    if (free_entries_locked(handler) < n) return false;
    u32 write = handler->writeIndex.load(std::memory_order_relaxed);
    u32 behind = (write - position) & ZR5_QUEUE_MASK;
    for (u32 i = behind; i-- > 0;)
        handler->queue[(position + i + n) & ZR5_QUEUE_MASK] = handler->queue[(position + i) & ZR5_QUEUE_MASK];
    for (u32 i = 0; i < n; ++i)
        handler->queue[(position + i) & ZR5_QUEUE_MASK] =
            MidiInteraction{messages[i], (u32)(oa_midi_status(messages[i]) - Zr5Status_All), 0.0f};
    handler->writeIndex.store((write + n) & ZR5_QUEUE_MASK, std::memory_order_relaxed);
    return true;
}

// What a judged add queued ahead of its message, for the log lines.
struct GuardLowering
{
    u32 count; // 0: nothing
    OA_MidiMessage sent[2];
    AddOutcome outcome[2];
    u32 position[2];
    OA_MidiMessage change;
};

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

// The add of every caller: a message that changes what a loudspeaker plays
// at is judged first, and its lowering queued ahead of it when it needs
// one; without room for both, neither is queued.
static AddOutcome guarded_add_locked(Zr5MidiHandler* handler, OA_MidiMessage* message, f32 waitAfterSend,
                                     int coalesce, u32* position, u8* asked, u8* ceiling, GuardLowering* lowering)
{
    lowering->count = 0;
    if (message_is_valid(*message) && changes_level_state(*message))
    {
        GuardJudgement j = judge_locked(handler, *message, false);
        if (j.verdict == Guard_Lower)
        {
            if (free_entries_locked(handler) < 3) return Add_Full;
            lowering->sent[0] = oa_midi_message(Zr5Status_All, Zr5Controller_Volume, j.to);
            lowering->sent[1] = oa_midi_message(Zr5Status_All, Zr5Controller_HWVolume, j.to);
            u8 unused = 0, unusedCeiling = 0;
            for (u32 i = 0; i < 2; ++i)
                lowering->outcome[i] =
                    add_locked(handler, &lowering->sent[i], 0.0f, 1, &lowering->position[i], &unused, &unusedCeiling);
            lowering->count = 2;
            lowering->change = *message;
            note_restore_locked(handler, j.from, j.to);
        }
    }
    OA_MidiMessage asked_for = *message;
    AddOutcome outcome = add_locked(handler, message, waitAfterSend, coalesce, position, asked, ceiling);
    if ((outcome == Add_Queued || outcome == Add_Merged) && oa_midi_controller(asked_for) == Zr5Controller_Volume &&
        oa_midi_status(asked_for) == Zr5Status_All)
        note_asked_level_locked(handler, *asked == 0xFF ? (u8)0xFF : oa_midi_value(asked_for));
    return outcome;
}

static void report_lowering(Zr5MidiHandler* handler, const GuardLowering* lowering)
{
    if (!lowering->count) return;
    OA_LOG(handler->logGroup, OA_LogLevel_Warning, "Level lowered to %u ahead of %q",
           (u32)oa_midi_value(lowering->sent[0]), zr5_msg_string, &lowering->change);
    for (u32 i = 0; i < lowering->count; ++i)
        report_add(handler, lowering->outcome[i], lowering->sent[i], lowering->position[i]);
}

u32 zr5_midi_add_to_queue(Zr5MidiHandler* handler, OA_MidiMessage message, f32 waitAfterSend, int coalesce)
{
    AddOutcome outcome;
    u32 position = 0;
    u8 asked = 0xFF, ceiling = 0;
    GuardLowering lowering;
    {
        std::lock_guard<std::mutex> hold(handler->queueLock);
        outcome =
            guarded_add_locked(handler, &message, waitAfterSend, coalesce, &position, &asked, &ceiling, &lowering);
    }
    report_lowering(handler, &lowering);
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
        if (outcome[0] != Add_Full && outcome[0] != Add_Invalid) note_asked_level_locked(handler, asked);
    }
    return report_level(handler, c, sent, outcome, position, asked, ceiling);
}

u8 zr5_midi_lower_level(Zr5MidiHandler* handler, int routing, u8 limit, u8 level, u8* ceilingOut)
{
    OA_MidiMessage sent[2];
    AddOutcome outcome[2];
    u32 position[2] = {0, 0};
    u8 asked = 0xFF, ceiling = 0, c;
    bool refused = false;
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
        // A Volume to all already waiting within the ceiling goes out ahead of
        // the change; the guard holds the change until it is confirmed.
        u8 highest = target;
        bool waitingWithin = false;
        u32 write = handler->writeIndex.load(std::memory_order_relaxed);
        for (u32 at = read; at != write; at = next_position(at))
        {
            OA_MidiMessage m = handler->queue[at].message;
            if (oa_midi_controller(m) == Zr5Controller_Volume && oa_midi_status(m) == Zr5Status_All)
                waitingWithin = oa_midi_value(m) <= c;
        }
        u32 count = counted_locked(handler);
        for (u32 n = 1; n <= count && !waitingWithin; ++n)
        {
            u8 v = playing_locked(handler, n);
            if (v > highest) highest = v;
        }
        if (highest <= c) return ZR5_NO_LEVEL;
        u8 to = target < c ? target : c;
        if (free_entries_locked(handler) < 2)
        {
            refused = true;
        }
        else
        {
            c = queue_level_locked(handler, to, 127, false, sent, outcome, position, &asked, &ceiling);
            note_restore_locked(handler, target, c);
        }
    }
    if (refused)
    {
        // Both or neither: a change must not go out on half a lowering.
        OA_LOG(handler->logGroup, OA_LogLevel_Warning, "ZR5 queue is full!");
        return ZR5_LEVEL_REFUSED;
    }
    u8 queued = report_level(handler, c, sent, outcome, position, asked, ceiling);
    return queued == ZR5_NO_LEVEL ? (u8)ZR5_LEVEL_REFUSED : queued;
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
    if (after == before) return;
    OA_MidiMessage shown = oa_midi_message(Zr5Status_All, Zr5Controller_HWVolume, after);
    if (unit) unit->message = shown;
    else if (oa_midi_status(volume->message) == Zr5Status_All && volume == here)
        insert_locked(handler, behind, &shown, 1); // the remote unit is shown it too (a knob's level has none)
}

// What the take did ahead of the entry, for the log lines.
struct TakeLog
{
    u8 asked, ceiling;       // a Volume lowered as it is written (asked 0xFF: none)
    u8 loweredTo;            // ZR5_NO_LEVEL: no lowering put ahead
    OA_MidiMessage change;   // the change it was put ahead of, or dropped
    bool dropped;            // no room for the lowering: the change dropped
};

static Zr5QueueTake take_locked(Zr5MidiHandler* handler, u32 window, MidiInteraction* entry, u32* behind,
                                TakeLog* log);

Zr5QueueTake zr5_midi_queue_take(Zr5MidiHandler* handler, u32 window, MidiInteraction* entry, u32* behind)
{
    TakeLog log = {0xFF, 0, ZR5_NO_LEVEL, 0, false};
    Zr5QueueTake taken = take_locked(handler, window, entry, behind, &log);
    if (log.loweredTo != ZR5_NO_LEVEL)
        OA_LOG(handler->logGroup, OA_LogLevel_Warning, "Level lowered to %u ahead of %q", (u32)log.loweredTo,
               zr5_msg_string, &log.change);
    if (log.dropped)
    {
        OA_LOG(handler->logGroup, OA_LogLevel_Warning, "ZR5 queue is full!");
        OA_LOG(handler->logGroup, OA_LogLevel_Warning, "%q not sent: no room to lower the level ahead of it",
               zr5_msg_string, &log.change);
    }
    log_lowered(handler, log.asked, log.ceiling, "at sending");
    return taken;
}

static Zr5QueueTake take_locked(Zr5MidiHandler* handler, u32 window, MidiInteraction* entry, u32* behind,
                                TakeLog* log)
{
    std::lock_guard<std::mutex> hold(handler->queueLock);
    u32 write = handler->writeIndex.load(std::memory_order_relaxed);
    u32 send = handler->sendIndex.load(std::memory_order_relaxed);
    u32 read = handler->readIndex.load(std::memory_order_relaxed);
    if (send == write) return Zr5QueueTake_None;
    u32 inFlight = (send - read) & ZR5_QUEUE_MASK;
    if (inFlight >= window) return Zr5QueueTake_None;
    MidiInteraction* next = &handler->queue[send];
    if (changes_level_state(next->message))
    {
        // The ring may have changed since it was queued (a lowering lost and
        // sent again, a level reported): judged again as it goes out.
        GuardJudgement j = judge_locked(handler, next->message, true);
        if (j.verdict == Guard_Hold) return Zr5QueueTake_None;
        if (j.verdict == Guard_Lower)
        {
            log->change = next->message;
            const OA_MidiMessage pair[2] = {oa_midi_message(Zr5Status_All, Zr5Controller_Volume, j.to),
                                            oa_midi_message(Zr5Status_All, Zr5Controller_HWVolume, j.to)};
            if (!insert_locked(handler, send, pair, 2))
            {
                log->dropped = true;
                remove_locked(handler, send);
                return Zr5QueueTake_None;
            }
            log->loweredTo = j.to;
            note_restore_locked(handler, j.from, j.to);
            write = handler->writeIndex.load(std::memory_order_relaxed);
        }
    }
    // The ceiling may have come down since it was queued (a Source or an
    // input gain queued behind it, a resend): the entry itself is lowered,
    // so its echo still matches, and so is the remote unit's display queued
    // with it, so the unit shows what the loudspeakers play.
    lower_pair_locked(handler, send, write, &log->asked, &log->ceiling);
    u32 controller = oa_midi_controller(next->message);
    // An EEPROM transfer starts only on a quiet ring: its resend rewinds to
    // the block's start.
    if ((controller == Zr5Controller_EEUnlock || controller == Zr5Controller_EEBlock) && inFlight > 0)
        return Zr5QueueTake_None;
    *entry = *next;
    if (never_returns(next->message))
    {
        // Never answered: from now on the ceiling counts it as written to
        // its loudspeaker, not as reported by it, and its question goes
        // out right behind it.
        MidiInteraction written = *next;
        remove_locked(handler, send);
        zr5_guard_take_locked(handler, &written, send);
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

// [SECTION] For the level guard, under the caller's hold of the lock
Zr5AddOutcome zr5_queue_add_locked(Zr5MidiHandler* handler, OA_MidiMessage* message, f32 waitAfterSend,
                                   int coalesce, u32* position, u8* asked, u8* ceiling)
{
    return (Zr5AddOutcome)add_locked(handler, message, waitAfterSend, coalesce, position, asked, ceiling);
}

u32 zr5_queue_report_add(Zr5MidiHandler* handler, Zr5AddOutcome outcome, OA_MidiMessage message, u32 position)
{
    return report_add(handler, (AddOutcome)outcome, message, position);
}

bool zr5_queue_insert_locked(Zr5MidiHandler* handler, u32 position, const OA_MidiMessage* messages, u32 n)
{
    return insert_locked(handler, position, messages, n);
}

u8 zr5_queue_ceiling_locked(Zr5MidiHandler* handler, int routing, u32 only)
{
    return ceiling_locked(handler, routing, only);
}

bool zr5_queue_changes_level_state(OA_MidiMessage message) { return changes_level_state(message); }

bool zr5_queue_waiting_for_locked(Zr5MidiHandler* handler, u32 controller, u32 n, int asked)
{
    u32 write = handler->writeIndex.load(std::memory_order_relaxed);
    for (u32 at = handler->readIndex.load(std::memory_order_relaxed); at != write; at = next_position(at))
    {
        OA_MidiMessage m = handler->queue[at].message;
        u32 target = oa_midi_status(m) - Zr5Status_All;
        if (oa_midi_controller(m) != controller || (target != 0 && target != n)) continue;
        if (asked < 0 || oa_midi_value(m) == (u32)asked) return true;
    }
    return false;
}

u32 zr5_queue_questions_in_flight_locked(Zr5MidiHandler* handler, u32 n, u32 asked)
{
    u32 count = 0;
    u32 send = handler->sendIndex.load(std::memory_order_relaxed);
    for (u32 at = handler->readIndex.load(std::memory_order_relaxed); at != send; at = next_position(at))
    {
        OA_MidiMessage m = handler->queue[at].message;
        if (oa_midi_controller(m) == Zr5Controller_GetStatus && oa_midi_status(m) == zr5_status_for_channel(n) &&
            oa_midi_value(m) == asked)
            ++count;
    }
    return count;
}
