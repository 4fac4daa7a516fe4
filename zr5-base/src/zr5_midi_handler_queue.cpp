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

// `value` (what loudspeaker k reported of that kind), or what it held
// before a value written to it alone that it has not shown yet, whichever
// is higher.
static u8 unconfirmed_worst_locked(Zr5MidiHandler* handler, u32 kind, u32 k, u8 value)
{
    if (!zr5_is_speaker_index(k) || handler->confirmWritten[kind][k].load() == ZR5_NOTHING_TO_CONFIRM) return value;
    u8 before = handler->confirmBefore[kind][k].load();
    return before > value ? before : value;
}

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
        u8 written = handler->sourceWritten[n].load();
        u8 unknown = handler->unreported[n].load();
        u8 source = speaker->source.load();
        bool hasWritten = written != ZR5_NO_SOURCE_WRITTEN;
        bool analog = routed || w.analog[0] || w.analog[n] || !zr5_source_is_digital(source) ||
                      (hasWritten && !zr5_source_is_digital(written)) || (unknown & Zr5Unreported_Source);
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
        bool mix = w.mono[0] || w.mono[n] || zr5_source_mixes_lfe(source) ||
                   (hasWritten && zr5_source_mixes_lfe(written)) || (unknown & Zr5Unreported_Source);
        u8 balance = speaker->balance.load();
        if (w.balance[0] > balance) balance = w.balance[0];
        if (w.balance[n] > balance) balance = w.balance[n];
        balance = unconfirmed_worst_locked(handler, Zr5Confirm_Balance, n, balance);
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
    return unconfirmed_worst_locked(handler, Zr5Confirm_Volume, k, handler->manager.speakers[k].volume.load());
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
        handler->restoreLevel.store(ZR5_NO_LEVEL, std::memory_order_relaxed);
    }
}

// Whether a message of `controller` to loudspeaker n, or to all, waits.
static bool waiting_for_locked(Zr5MidiHandler* handler, u32 controller, u32 n)
{
    u32 write = handler->writeIndex.load(std::memory_order_relaxed);
    for (u32 at = handler->readIndex.load(std::memory_order_relaxed); at != write; at = next_position(at))
    {
        OA_MidiMessage m = handler->queue[at].message;
        u32 target = oa_midi_status(m) - Zr5Status_All;
        if (oa_midi_controller(m) == controller && (target == 0 || target == n)) return true;
    }
    return false;
}

// Loudspeaker n's level above its own ceiling, with its report complete and
// no level on its way to it: [Bn 07 c], queued under the same hold of the
// lock that found it. Returns the level it played, 0xFF when none was
// queued (also once its lowerings went unconfirmed ZR5_CONFIRM_TRIES
// times: it is given up until it is counted again or confirms).
static u8 correct_level(Zr5MidiHandler* handler, u32 n, u8* ceiling, u32* position, AddOutcome* outcome,
                        OA_MidiMessage* message)
{
    std::lock_guard<std::mutex> hold(handler->queueLock);
    if (handler->unreported[n].load()) return 0xFF;
    if (handler->confirmTries[Zr5Confirm_Volume][n].load() >= ZR5_CONFIRM_TRIES) return 0xFF;
    if (waiting_for_locked(handler, Zr5Controller_Volume, n)) return 0xFF;
    u8 playing = handler->manager.speakers[n].volume.load();
    *ceiling = ceiling_locked(handler, -1, n);
    if (playing <= *ceiling) return 0xFF;
    *message = oa_midi_message(zr5_status_for_channel(n), Zr5Controller_Volume, *ceiling);
    u8 asked, unused = 0;
    *outcome = add_locked(handler, message, 0.0f, 1, position, &asked, &unused);
    return playing;
}

void zr5_midi_forget_confirmations(Zr5MidiHandler* handler, u32 first, u32 last)
{
    std::lock_guard<std::mutex> hold(handler->queueLock);
    for (u32 kind = 0; kind < Zr5Confirm_Kinds; ++kind)
        for (u32 k = first; k <= last && k < ZR5_SPEAKER_RECORDS; ++k)
        {
            handler->confirmWritten[kind][k] = ZR5_NOTHING_TO_CONFIRM;
            handler->confirmBefore[kind][k] = 0;
            handler->confirmTries[kind][k] = 0;
        }
    for (u32 k = first; k <= last && k < ZR5_SPEAKER_RECORDS; ++k) handler->loggedLower[k] = 0xFF;
}

enum ConfirmOutcome
{
    Confirm_Nothing,   // nothing written waited for this report
    Confirm_Done,      // the report shows it
    Confirm_Pending,   // shown lost: written again (a lowering: by correct_level)
    Confirm_GivenUp,   // shown lost ZR5_CONFIRM_TRIES times
    Confirm_Superseded // lost, but a newer one waits in the queue
};

// Loudspeaker k's report of its level or Balance (`echo`: a message to all
// passed it) against what was written to it alone.
static ConfirmOutcome confirm_locked(Zr5MidiHandler* handler, u32 kind, u32 k, bool echo, u8* written, u8* reported,
                                     u8* tries, u8* ceiling)
{
    Zr5AtomicU8* pending = &handler->confirmWritten[kind][k];
    *written = pending->load();
    const Zr5Speaker* speaker = &handler->manager.speakers[k];
    *reported = kind == Zr5Confirm_Volume ? speaker->volume.load() : speaker->balance.load();
    *tries = handler->confirmTries[kind][k].load();
    *ceiling = ceiling_locked(handler, -1, k);
    if (*written == ZR5_NOTHING_TO_CONFIRM)
    {
        // One given up on that now plays within its ceiling is looked after again.
        if (kind == Zr5Confirm_Volume && *reported <= *ceiling) handler->confirmTries[kind][k] = 0;
        return Confirm_Nothing;
    }
    // A lowering is done with once the loudspeaker plays within its ceiling;
    // a Balance once it holds the value written.
    bool shown = kind == Zr5Confirm_Volume ? *reported <= *ceiling : *reported == *written;
    if (echo || shown)
    {
        *pending = ZR5_NOTHING_TO_CONFIRM;
        handler->confirmTries[kind][k] = 0;
        return Confirm_Done;
    }
    u32 controller = kind == Zr5Confirm_Volume ? Zr5Controller_Volume : Zr5Controller_Balance;
    if (waiting_for_locked(handler, controller, k)) return Confirm_Superseded;
    if (*tries >= ZR5_CONFIRM_TRIES)
    {
        // The record holds what it reported: the ceiling judges that now.
        *pending = ZR5_NOTHING_TO_CONFIRM;
        if (kind == Zr5Confirm_Balance) handler->confirmTries[kind][k] = 0;
        return Confirm_GivenUp;
    }
    return Confirm_Pending;
}

static void confirm(Zr5MidiHandler* handler, u32 kind, u32 k, bool echo)
{
    u8 written = 0, reported = 0, tries = 0, ceiling = 0;
    ConfirmOutcome outcome;
    {
        std::lock_guard<std::mutex> hold(handler->queueLock);
        outcome = confirm_locked(handler, kind, k, echo, &written, &reported, &tries, &ceiling);
    }
    const char* what = kind == Zr5Confirm_Volume ? "level" : "Balance";
    switch (outcome)
    {
    case Confirm_Done:
        if (tries > 1)
            OA_LOG(handler->logGroup, OA_LogLevel_Warning, "Speaker %u confirmed its %s %u after %u writes", k, what,
                   (u32)reported, (u32)tries);
        break;
    case Confirm_Pending:
        OA_LOG(handler->logGroup, OA_LogLevel_Warning, "Speaker %u did not take its %s %u (it reports %u): sent again",
               k, what, (u32)written, (u32)reported);
        // A lowering goes again from correct_level, at the ceiling of now.
        if (kind == Zr5Confirm_Balance)
            zr5_midi_add_to_queue(handler,
                                  oa_midi_message(zr5_status_for_channel(k), Zr5Controller_Balance, written), 0.0f, 1);
        break;
    case Confirm_GivenUp:
        if (kind == Zr5Confirm_Volume)
            OA_LOG(handler->logGroup, OA_LogLevel_Error,
                   "Speaker %u never confirmed its level: it reports %u above its ceiling %u after %u lowerings", k,
                   (u32)reported, (u32)ceiling, (u32)tries);
        else
            OA_LOG(handler->logGroup, OA_LogLevel_Error,
                   "Speaker %u never confirmed its Balance %u: it reports %u after %u writes", k, (u32)written,
                   (u32)reported, (u32)tries);
        break;
    default: break;
    }
}

// The summary record's level, which the level display and the remote unit
// show, is what the loudspeakers play: never above the highest of their
// levels (each brought down alone leaves it there otherwise). A loudspeaker
// playing lower than the level shown is logged, once for each new level.
static void settle_summary_level(Zr5MidiHandler* handler)
{
    OA_MidiMessage unit = 0;
    AddOutcome outcome = Add_Full;
    u32 position = 0;
    u8 shown = 0, from = 0;
    u8 lower[ZR5_SPEAKER_RECORDS] = {};
    u32 count;
    {
        std::lock_guard<std::mutex> hold(handler->queueLock);
        // Only once the levels have settled: none on its way, none waiting
        // for its confirmation, every loudspeaker's reported.
        count = counted_locked(handler);
        if (!count) return;
        u32 write = handler->writeIndex.load(std::memory_order_relaxed);
        for (u32 at = handler->readIndex.load(std::memory_order_relaxed); at != write; at = next_position(at))
            if (oa_midi_controller(handler->queue[at].message) == Zr5Controller_Volume) return;
        for (u32 k = 1; k <= count; ++k)
            if ((handler->unreported[k].load() & Zr5Unreported_Volume) ||
                handler->confirmWritten[Zr5Confirm_Volume][k].load() != ZR5_NOTHING_TO_CONFIRM)
                return;
        u8 top = 0;
        for (u32 k = 1; k <= count; ++k)
            if (playing_locked(handler, k) > top) top = playing_locked(handler, k);
        from = handler->manager.speakers[0].volume.load();
        shown = from;
        if (from > top)
        {
            shown = top;
            handler->manager.speakers[0].volume = top;
            unit = oa_midi_message(Zr5Status_All, Zr5Controller_HWVolume, top);
            u8 asked, unused = 0;
            outcome = add_locked(handler, &unit, 0.0f, 1, &position, &asked, &unused);
        }
        for (u32 k = 1; k <= count; ++k)
        {
            u8 v = handler->manager.speakers[k].volume.load();
            lower[k] = v < shown ? v : 0xFF;
            if (lower[k] == handler->loggedLower[k]) lower[k] = 0xFE; // said already
            else handler->loggedLower[k] = lower[k];
        }
    }
    if (unit)
    {
        OA_LOG(handler->logGroup, OA_LogLevel_Warning, "No speaker plays %u: the level shown is %u", (u32)from,
               (u32)shown);
        report_add(handler, outcome, unit, position);
    }
    for (u32 k = 1; k <= count; ++k)
        if (lower[k] < 0xFE)
            OA_LOG(handler->logGroup, OA_LogLevel_Warning,
                   "Speaker %u plays %u, lower than the level %u the others play (its own ceiling)", k, (u32)lower[k],
                   (u32)shown);
}

void zr5_midi_note_report(Zr5MidiHandler* handler, u32 n, u32 controller)
{
    u8 bit;
    switch (controller)
    {
    case Zr5Controller_Source: bit = Zr5Unreported_Source; break;
    case Zr5Controller_AnaSens: bit = Zr5Unreported_Gain; break;
    case Zr5Controller_Volume: bit = Zr5Unreported_Volume; break;
    case Zr5Controller_Balance: bit = Zr5Unreported_Balance; break;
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
        if (bit == Zr5Unreported_Volume) confirm(handler, Zr5Confirm_Volume, k, n == 0);
        if (bit == Zr5Unreported_Balance) confirm(handler, Zr5Confirm_Balance, k, n == 0);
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
    if (bit == Zr5Unreported_Volume && n) settle_summary_level(handler);
}

// How long a level held for bringing back waits for the ring's reports:
// five seconds of 50 ms steps, some source polls.
static const u32 kRestoreSteps = 100;

void zr5_midi_bring_level_back(Zr5MidiHandler* handler)
{
    if (handler->restoreLevel.load(std::memory_order_relaxed) == ZR5_NO_LEVEL) return;
    OA_MidiMessage sent[2];
    AddOutcome outcome[2];
    u32 position[2] = {0, 0};
    u8 to;
    {
        std::lock_guard<std::mutex> hold(handler->queueLock);
        u8 want = handler->restoreLevel.load(std::memory_order_relaxed);
        if (want == ZR5_NO_LEVEL) return;
        if (handler->restoreSteps.fetch_add(1, std::memory_order_relaxed) >= kRestoreSteps)
        {
            handler->restoreLevel.store(ZR5_NO_LEVEL, std::memory_order_relaxed);
            return;
        }
        // Only once every loudspeaker has reported what the change made and
        // nothing more is on its way.
        u32 count = counted_locked(handler);
        if (!count) return;
        for (u32 k = 1; k <= count; ++k)
            if (handler->unreported[k].load() || handler->sourceWritten[k].load() != ZR5_NO_SOURCE_WRITTEN ||
                handler->heldAnswers[k])
                return;
        u32 write = handler->writeIndex.load(std::memory_order_relaxed);
        for (u32 at = handler->readIndex.load(std::memory_order_relaxed); at != write; at = next_position(at))
        {
            OA_MidiMessage m = handler->queue[at].message;
            u32 controller = oa_midi_controller(m);
            if (controller == Zr5Controller_Volume || controller == Zr5Controller_HWVolume || changes_level_state(m))
                return;
        }
        handler->restoreLevel.store(ZR5_NO_LEVEL, std::memory_order_relaxed);
        u8 ceiling = ceiling_locked(handler, -1, 0);
        to = want < ceiling ? want : ceiling;
        if (to <= handler->manager.speakers[0].volume.load()) return;
        sent[0] = oa_midi_message(Zr5Status_All, Zr5Controller_Volume, to);
        sent[1] = oa_midi_message(Zr5Status_All, Zr5Controller_HWVolume, to);
        u8 unused = 0, unusedCeiling = 0;
        for (u32 i = 0; i < 2; ++i)
            outcome[i] = add_locked(handler, &sent[i], 0.0f, 1, &position[i], &unused, &unusedCeiling);
    }
    OA_LOG(handler->logGroup, OA_LogLevel_Info, "Level %u brought back after the change", (u32)to);
    for (u32 i = 0; i < 2; ++i) report_add(handler, outcome[i], sent[i], position[i]);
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

static int confirm_kind(u32 controller)
{
    if (controller == Zr5Controller_Volume) return Zr5Confirm_Volume;
    if (controller == Zr5Controller_Balance) return Zr5Confirm_Balance;
    return -1;
}

// A Volume or Balance written to one loudspeaker, which consumes it: until
// its answer shows it, the loudspeaker may still hold what it had (the
// worse of the two counts), and the question goes out right behind it, at
// `at`.
static void ask_to_confirm_locked(Zr5MidiHandler* handler, const MidiInteraction* entry, u32 at)
{
    u32 n = entry->speakerIndex;
    u32 controller = oa_midi_controller(entry->message);
    int kind = confirm_kind(controller);
    if (kind < 0 || !zr5_is_speaker_index(n)) return;
    u8 v = oa_midi_value(entry->message);
    const Zr5Speaker* speaker = &handler->manager.speakers[n];
    u8 held = kind == Zr5Confirm_Volume ? speaker->volume.load() : speaker->balance.load();
    Zr5AtomicU8* written = &handler->confirmWritten[kind][n];
    Zr5AtomicU8* before = &handler->confirmBefore[kind][n];
    Zr5AtomicU8* tries = &handler->confirmTries[kind][n];
    if (written->load() == ZR5_NOTHING_TO_CONFIRM) *before = held;
    else if (held > before->load()) *before = held;
    // A lowering counts every write until one is confirmed; a Balance
    // starts again with each new value (a slider being moved).
    if (kind == Zr5Confirm_Balance && written->load() != v) *tries = 0;
    if (tries->load() < 0xFF) *tries = (u8)(tries->load() + 1);
    *written = v;
    OA_MidiMessage query = oa_midi_message(oa_midi_status(entry->message), Zr5Controller_GetStatus, controller);
    // No room: it stays unconfirmed, and the guard keeps the worse of the two.
    insert_locked(handler, at, &query, 1);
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
        // its loudspeaker, not as reported by it.
        zr5_midi_note_written(handler, next);
        MidiInteraction written = *next;
        remove_locked(handler, send);
        ask_to_confirm_locked(handler, &written, send);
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
