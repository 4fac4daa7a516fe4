// zr5_level_guard.cpp: the level guard's record of each loudspeaker (see
// zr5_level_guard.h): writes as they are taken, the reports that confirm or
// refute them, the corrections, the slow lowerings, and the summary level.
//
// [SECTION] The record
// [SECTION] Writes
// [SECTION] Reports
// [SECTION] The summary level
// [SECTION] The step
#include "zr5_level_guard.h"

#include "orvik_log.h"
#include "zr5_midi_handler.h"

static u32 next_position(u32 p) { return (p + 1) & ZR5_QUEUE_MASK; }

static u32 counted_locked(Zr5MidiHandler* handler)
{
    u32 count = handler->manager.speakerCount.load(std::memory_order_relaxed);
    return count > Zr5_MaxSpeakers ? Zr5_MaxSpeakers : count;
}

static int kind_of(u32 controller)
{
    switch (controller)
    {
    case Zr5Controller_Volume: return Zr5GuardKind_Volume;
    case Zr5Controller_Balance: return Zr5GuardKind_Balance;
    case Zr5Controller_Source: return Zr5GuardKind_Source;
    default: return -1;
    }
}

static const u8 kControllerOf[Zr5GuardKind_Count] = {Zr5Controller_Volume, Zr5Controller_Balance,
                                                      Zr5Controller_Source};
static const char* const kNameOf[Zr5GuardKind_Count] = {"level", "Balance", "Source"};

// What loudspeaker k reports of the register, as it was written (a Source
// without its side switch).
static u8 reported_locked(Zr5MidiHandler* handler, u32 kind, u32 k)
{
    const Zr5Speaker* s = &handler->manager.speakers[k];
    switch (kind)
    {
    case Zr5GuardKind_Volume: return s->volume.load();
    case Zr5GuardKind_Balance: return s->balance.load();
    default: return (u8)(s->source.load() & Zr5Source_SendMask);
    }
}

// [SECTION] The record
static void forget_sources_locked(Zr5SpeakerGuard* g)
{
    g->write[Zr5GuardKind_Source] = Zr5GuardWrite{};
    g->sourceCount = 0;
    g->sourceAnalog = 0;
    g->sourceMix = 0;
}

static void forget_locked(Zr5MidiHandler* handler, u32 k, u32 what)
{
    Zr5SpeakerGuard* g = &handler->guard[k];
    if (what & Zr5GuardForget_Writes)
    {
        for (Zr5GuardWrite& w : g->write) w = Zr5GuardWrite{};
        forget_sources_locked(g);
        g->loggedLower = ZR5_GUARD_NOTHING_SAID;
        g->saidUnmended = 0;
        handler->unmended.fetch_and(~(1u << k), std::memory_order_relaxed);
    }
    if (what & Zr5GuardForget_Reports)
    {
        // Back on an input nobody knows: what was written to it is gone too.
        g->unreported = Zr5Unreported_All;
        forget_sources_locked(g);
    }
}

void zr5_guard_forget(Zr5MidiHandler* handler, u32 first, u32 last, u32 what)
{
    std::lock_guard<std::mutex> hold(handler->queueLock);
    for (u32 k = first; k <= last && k < ZR5_SPEAKER_RECORDS; ++k) forget_locked(handler, k, what);
}

u8 zr5_guard_worst_locked(Zr5MidiHandler* handler, u32 kind, u32 k, u8 value)
{
    if (!zr5_is_speaker_index(k) || kind >= Zr5GuardKind_Count) return value;
    const Zr5GuardWrite* w = &handler->guard[k].write[kind];
    if (w->phase == Zr5GuardPhase_Idle) return value;
    return w->before > value ? w->before : value;
}

bool zr5_guard_source_pending(Zr5MidiHandler* handler, u32 n)
{
    if (!zr5_is_speaker_index(n)) return false;
    std::lock_guard<std::mutex> hold(handler->queueLock);
    return handler->guard[n].sourceCount != 0;
}

void zr5_guard_sources_locked(Zr5MidiHandler* handler, u32 k, bool* analog, bool* mix)
{
    const Zr5SpeakerGuard* g = &handler->guard[k];
    *analog = g->sourceCount && g->sourceAnalog;
    *mix = g->sourceCount && g->sourceMix;
}

// [SECTION] Writes
static void note_written_locked(Zr5MidiHandler* handler, const MidiInteraction* entry)
{
    u32 n = entry->speakerIndex;
    if (!zr5_is_speaker_index(n)) return;
    Zr5SpeakerGuard* g = &handler->guard[n];
    u32 controller = oa_midi_controller(entry->message);
    u8 v = oa_midi_value(entry->message);
    if (controller == Zr5Controller_Source)
    {
        v &= Zr5Source_SendMask;
        Zr5GuardWrite* w = &g->write[Zr5GuardKind_Source];
        if (g->sourceCount && g->sources[g->sourceCount - 1] == v) return; // this write, noted already
        if (!g->sourceCount)
            w->before = (g->unreported & Zr5Unreported_Source) ? (u8)0xFF : reported_locked(handler, Zr5GuardKind_Source, n);
        if (g->sourceCount == ZR5_GUARD_SOURCES)
        {
            // Not told apart any more: the worst of every kind counts.
            for (u32 i = 1; i < ZR5_GUARD_SOURCES; ++i) g->sources[i - 1] = g->sources[i];
            g->sourceCount -= 1;
            g->sourceAnalog = 1;
            g->sourceMix = 1;
        }
        g->sources[g->sourceCount++] = v;
        if (!zr5_source_is_digital(v)) g->sourceAnalog = 1;
        if (zr5_source_mixes_lfe(v)) g->sourceMix = 1;
        w->value = v;
        if (w->phase == Zr5GuardPhase_Idle)
        {
            w->phase = Zr5GuardPhase_Quick;
            w->tries = 0;
        }
    }
    else if (controller == Zr5Controller_Defaults && v == Zr5Defaults_Factory)
    {
        forget_locked(handler, n, Zr5GuardForget_Reports);
        handler->restoreLevel.store(ZR5_NO_LEVEL, std::memory_order_relaxed);
    }
}

void zr5_midi_note_written(Zr5MidiHandler* handler, const MidiInteraction* entry)
{
    std::lock_guard<std::mutex> hold(handler->queueLock);
    note_written_locked(handler, entry);
}

void zr5_guard_take_locked(Zr5MidiHandler* handler, const MidiInteraction* entry, u32 at)
{
    note_written_locked(handler, entry);
    u32 n = entry->speakerIndex;
    u32 controller = oa_midi_controller(entry->message);
    int kind = kind_of(controller);
    if (kind < 0 || !zr5_is_speaker_index(n)) return;
    Zr5GuardWrite* w = &handler->guard[n].write[kind];
    u8 v = oa_midi_value(entry->message);
    if (kind != Zr5GuardKind_Source)
    {
        // Until its answer shows it, the loudspeaker may still hold what it
        // had: the worse of the two counts.
        u8 held = reported_locked(handler, (u32)kind, n);
        if (w->phase == Zr5GuardPhase_Idle || held > w->before) w->before = held;
        // A lowering counts every write until one is confirmed; a Balance
        // starts again with each new value (a slider being moved).
        if (kind == Zr5GuardKind_Balance && (w->phase == Zr5GuardPhase_Idle || w->value != v)) w->tries = 0;
        if (w->phase == Zr5GuardPhase_Idle)
        {
            w->phase = Zr5GuardPhase_Quick;
            w->tries = kind == Zr5GuardKind_Volume ? 0 : w->tries;
        }
        w->value = v;
    }
    if (w->tries < 0xFF) w->tries += 1;
    // Answers to questions already on the ring show the loudspeaker before
    // this write reached it.
    w->stale = (u8)zr5_queue_questions_in_flight_locked(handler, n, controller);
    w->asked = 1;
    // Without room it is asked again from the guard's step.
    OA_MidiMessage query = oa_midi_message(oa_midi_status(entry->message), Zr5Controller_GetStatus, controller);
    zr5_queue_insert_locked(handler, at, &query, 1);
}

void zr5_guard_rewound(Zr5MidiHandler* handler)
{
    std::lock_guard<std::mutex> hold(handler->queueLock);
    for (Zr5SpeakerGuard& g : handler->guard)
        for (Zr5GuardWrite& w : g.write) w.stale = 0;
}

// [SECTION] Reports
enum GuardOutcome
{
    Outcome_None,
    Outcome_Done,      // the report shows it
    Outcome_Again,     // shown lost: written again (`again`, or by the correction)
    Outcome_Slow,      // a lowering shown lost after the quick writes: on at the slow pace
    Outcome_Mended,    // a lowering that had gone slow shown within the ceiling
    Outcome_GivenUp,   // a Balance or Source shown lost after the quick writes
    Outcome_TakenAsIs, // a Source set on the loudspeaker after the write
};

// What one report did, for the log lines after the lock is let go.
struct GuardSaid
{
    GuardOutcome outcome;
    u32 kind;
    u8 written, reported, tries, ceiling;
    OA_MidiMessage again; // a Balance or Source to write again; 0 none
    // The correction of the level queued.
    u8 corrected; // the level it played; 0xFF none
    u8 correctedTo;
    Zr5AddOutcome added;
    u32 position;
    OA_MidiMessage correction;
};

static void mend_locked(Zr5MidiHandler* handler, u32 k)
{
    handler->guard[k].saidUnmended = 0;
    handler->unmended.fetch_and(~(1u << k), std::memory_order_relaxed);
}

// Loudspeaker k's report of one register (`echo`: a message to all passed
// it) against what was written to it alone.
static void judge_report_locked(Zr5MidiHandler* handler, u32 kind, u32 k, bool echo, GuardSaid* said)
{
    Zr5SpeakerGuard* g = &handler->guard[k];
    Zr5GuardWrite* w = &g->write[kind];
    said->outcome = Outcome_None;
    said->kind = kind;
    if (w->phase == Zr5GuardPhase_Idle) return;
    u8 reported = reported_locked(handler, kind, k);
    u8 ceiling = zr5_queue_ceiling_locked(handler, -1, k);
    said->written = w->value;
    said->reported = reported;
    said->tries = w->tries;
    said->ceiling = ceiling;
    // A lowering is done with once the loudspeaker plays within its
    // ceiling; a Balance or a Source once it holds the value written.
    bool shown = kind == Zr5GuardKind_Volume ? reported <= ceiling : reported == w->value;
    if (echo || shown)
    {
        bool wasUnmended = kind == Zr5GuardKind_Volume && g->saidUnmended;
        if (kind == Zr5GuardKind_Source) forget_sources_locked(g);
        *w = Zr5GuardWrite{};
        if (wasUnmended) mend_locked(handler, k);
        said->outcome = wasUnmended ? Outcome_Mended : Outcome_Done;
        return;
    }
    w->asked = 0;
    if (kind == Zr5GuardKind_Source)
    {
        // Neither the value written nor one it held before: set on the
        // loudspeaker itself after the write reached it, and taken as it is.
        bool older = reported == w->before;
        for (u32 i = 0; i + 1 < g->sourceCount; ++i) older |= reported == g->sources[i];
        if (!older)
        {
            forget_sources_locked(g);
            said->outcome = Outcome_TakenAsIs;
            return;
        }
    }
    if (zr5_queue_waiting_for_locked(handler, kControllerOf[kind], k)) return; // a newer one is on its way
    if (w->phase == Zr5GuardPhase_Slow) return; // the next slow turn writes it again
    if (w->tries < ZR5_CONFIRM_TRIES)
    {
        said->outcome = Outcome_Again;
        // A lowering goes again from the correction, at the ceiling of now.
        if (kind != Zr5GuardKind_Volume)
            said->again = oa_midi_message(zr5_status_for_channel(k), kControllerOf[kind], w->value);
        return;
    }
    if (kind == Zr5GuardKind_Volume)
    {
        // Never given up: on at the slow pace, said once.
        w->phase = Zr5GuardPhase_Slow;
        if (!g->saidUnmended)
        {
            g->saidUnmended = 1;
            handler->unmended.fetch_or(1u << k, std::memory_order_relaxed);
            said->outcome = Outcome_Slow;
        }
        return;
    }
    // The record holds what it reported: the ceiling judges that now.
    if (kind == Zr5GuardKind_Source) forget_sources_locked(g);
    *w = Zr5GuardWrite{};
    said->outcome = Outcome_GivenUp;
}

// Loudspeaker k's level above its own ceiling, with its report complete and
// no level on its way to it: [Bk 07 c], queued under the same hold of the
// lock that found it. The slow lowerings are the step's.
static void correct_level_locked(Zr5MidiHandler* handler, u32 k, GuardSaid* said)
{
    said->corrected = 0xFF;
    Zr5SpeakerGuard* g = &handler->guard[k];
    const Zr5GuardWrite* w = &g->write[Zr5GuardKind_Volume];
    if (g->unreported) return;
    if (w->phase == Zr5GuardPhase_Slow || (w->phase == Zr5GuardPhase_Quick && w->asked)) return;
    if (zr5_queue_waiting_for_locked(handler, Zr5Controller_Volume, k)) return;
    u8 playing = handler->manager.speakers[k].volume.load();
    u8 ceiling = zr5_queue_ceiling_locked(handler, -1, k);
    if (playing <= ceiling) return;
    said->correction = oa_midi_message(zr5_status_for_channel(k), Zr5Controller_Volume, ceiling);
    u8 asked, unused = 0;
    said->added = zr5_queue_add_locked(handler, &said->correction, 0.0f, 1, &said->position, &asked, &unused);
    said->corrected = playing;
    said->correctedTo = ceiling;
}

static void say(Zr5MidiHandler* handler, u32 k, const GuardSaid* said)
{
    const char* what = kNameOf[said->kind];
    switch (said->outcome)
    {
    case Outcome_Done:
        if (said->tries > 1 && said->kind == Zr5GuardKind_Source)
            OA_LOG(handler->logGroup, OA_LogLevel_Warning, "Speaker %u confirmed its Source %02X after %u writes", k,
                   (u32)said->reported, (u32)said->tries);
        else if (said->tries > 1)
            OA_LOG(handler->logGroup, OA_LogLevel_Warning, "Speaker %u confirmed its %s %u after %u writes", k, what,
                   (u32)said->reported, (u32)said->tries);
        break;
    case Outcome_Again:
        if (said->kind == Zr5GuardKind_Source)
            OA_LOG(handler->logGroup, OA_LogLevel_Warning,
                   "Speaker %u did not take its Source %02X (it reports %02X): sent again", k, (u32)said->written,
                   (u32)said->reported);
        else
            OA_LOG(handler->logGroup, OA_LogLevel_Warning,
                   "Speaker %u did not take its %s %u (it reports %u): sent again", k, what, (u32)said->written,
                   (u32)said->reported);
        break;
    case Outcome_Slow:
        OA_LOG(handler->logGroup, OA_LogLevel_Error,
               "Speaker %u never confirmed its level: it reports %u above its ceiling %u after %u lowerings; "
               "lowered again every second until it does",
               k, (u32)said->reported, (u32)said->ceiling, (u32)said->tries);
        break;
    case Outcome_Mended:
        OA_LOG(handler->logGroup, OA_LogLevel_Warning, "Speaker %u plays %u within its ceiling %u again: mended", k,
               (u32)said->reported, (u32)said->ceiling);
        break;
    case Outcome_GivenUp:
        if (said->kind == Zr5GuardKind_Source)
            OA_LOG(handler->logGroup, OA_LogLevel_Error,
                   "Speaker %u never confirmed its Source %02X: it reports %02X after %u writes", k,
                   (u32)said->written, (u32)said->reported, (u32)said->tries);
        else
            OA_LOG(handler->logGroup, OA_LogLevel_Error,
                   "Speaker %u never confirmed its %s %u: it reports %u after %u writes", k, what, (u32)said->written,
                   (u32)said->reported, (u32)said->tries);
        break;
    case Outcome_TakenAsIs:
        OA_LOG(handler->logGroup, OA_LogLevel_Warning,
               "Speaker %u reports Source %02X, set on it after the %02X written: taken as it is", k,
               (u32)said->reported, (u32)said->written);
        break;
    default: break;
    }
    if (said->again) zr5_midi_add_to_queue(handler, said->again, 0.0f, 1);
    if (said->corrected != 0xFF)
    {
        OA_LOG(handler->logGroup, OA_LogLevel_Warning, "Speaker %u plays %u above its ceiling %u: brought down", k,
               (u32)said->corrected, (u32)said->correctedTo);
        zr5_queue_report_add(handler, said->added, said->correction, said->position);
    }
}

static void settle_summary_level(Zr5MidiHandler* handler);

static void note_report(Zr5MidiHandler* handler, u32 n, u32 controller, bool answer)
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
    int kind = kind_of(controller);
    u32 count = handler->manager.speakerCount.load(std::memory_order_relaxed);
    if (count > Zr5_MaxSpeakers) count = Zr5_MaxSpeakers;
    u32 first = n ? n : 1, last = n ? n : count;
    if (last > count) last = count; // not counted: the report waits for its count
    for (u32 k = first; k <= last; ++k)
    {
        GuardSaid said = {};
        said.corrected = 0xFF;
        {
            std::lock_guard<std::mutex> hold(handler->queueLock);
            Zr5SpeakerGuard* g = &handler->guard[k];
            g->unreported &= (u8)~bit;
            if (kind >= 0)
            {
                Zr5GuardWrite* w = &g->write[kind];
                if (answer && w->stale) w->stale -= 1; // the loudspeaker before the write reached it
                else judge_report_locked(handler, (u32)kind, k, n == 0, &said);
            }
            correct_level_locked(handler, k, &said);
        }
        say(handler, k, &said);
    }
    if (bit == Zr5Unreported_Volume && n) settle_summary_level(handler);
}

void zr5_midi_note_report(Zr5MidiHandler* handler, u32 n, u32 controller) { note_report(handler, n, controller, false); }

void zr5_guard_note_answer(Zr5MidiHandler* handler, u32 n, u32 controller) { note_report(handler, n, controller, true); }

// [SECTION] The summary level
// The summary record's level, which the level display and the remote unit
// show, is what the loudspeakers play: never above the highest of their
// levels (each brought down alone leaves it there otherwise). A loudspeaker
// playing lower than the level shown is logged, once for each new level.
static void settle_summary_level(Zr5MidiHandler* handler)
{
    OA_MidiMessage unit = 0;
    Zr5AddOutcome outcome = Zr5Add_Full;
    u32 position = 0;
    u8 shown = 0, from = 0;
    u8 lower[ZR5_SPEAKER_RECORDS] = {};
    u32 count;
    {
        std::lock_guard<std::mutex> hold(handler->queueLock);
        // Only once the levels have settled: none on its way, none waiting
        // for its answer, every loudspeaker's reported.
        count = counted_locked(handler);
        if (!count) return;
        u32 write = handler->writeIndex.load(std::memory_order_relaxed);
        for (u32 at = handler->readIndex.load(std::memory_order_relaxed); at != write; at = next_position(at))
            if (oa_midi_controller(handler->queue[at].message) == Zr5Controller_Volume) return;
        for (u32 k = 1; k <= count; ++k)
        {
            const Zr5GuardWrite* w = &handler->guard[k].write[Zr5GuardKind_Volume];
            if ((handler->guard[k].unreported & Zr5Unreported_Volume) || w->phase == Zr5GuardPhase_Quick || w->asked)
                return;
        }
        u8 top = 0;
        for (u32 k = 1; k <= count; ++k)
        {
            u8 playing = zr5_guard_worst_locked(handler, Zr5GuardKind_Volume, k,
                                                handler->manager.speakers[k].volume.load());
            if (playing > top) top = playing;
        }
        from = handler->manager.speakers[0].volume.load();
        shown = from;
        if (from > top)
        {
            shown = top;
            handler->manager.speakers[0].volume = top;
            unit = oa_midi_message(Zr5Status_All, Zr5Controller_HWVolume, top);
            u8 asked, unused = 0;
            outcome = zr5_queue_add_locked(handler, &unit, 0.0f, 1, &position, &asked, &unused);
        }
        for (u32 k = 1; k <= count; ++k)
        {
            u8 v = handler->manager.speakers[k].volume.load();
            lower[k] = v < shown ? v : 0xFF;
            if (lower[k] == handler->guard[k].loggedLower) lower[k] = 0xFE; // said already
            else handler->guard[k].loggedLower = lower[k];
        }
    }
    if (unit)
    {
        OA_LOG(handler->logGroup, OA_LogLevel_Warning, "No speaker plays %u: the level shown is %u", (u32)from,
               (u32)shown);
        zr5_queue_report_add(handler, outcome, unit, position);
    }
    for (u32 k = 1; k <= count; ++k)
        if (lower[k] < 0xFE)
            OA_LOG(handler->logGroup, OA_LogLevel_Warning,
                   "Speaker %u plays %u, lower than the level %u the others play (its own ceiling)", k, (u32)lower[k],
                   (u32)shown);
}

// [SECTION] The step
// How long a level held for bringing back waits for the ring's reports:
// five seconds of 50 ms steps, some source polls.
static const u32 kRestoreSteps = 100;

void zr5_midi_bring_level_back(Zr5MidiHandler* handler)
{
    if (handler->restoreLevel.load(std::memory_order_relaxed) == ZR5_NO_LEVEL) return;
    OA_MidiMessage sent[2];
    Zr5AddOutcome outcome[2];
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
            if (handler->guard[k].unreported || handler->guard[k].sourceCount || handler->heldAnswers[k]) return;
        u32 write = handler->writeIndex.load(std::memory_order_relaxed);
        for (u32 at = handler->readIndex.load(std::memory_order_relaxed); at != write; at = next_position(at))
        {
            OA_MidiMessage m = handler->queue[at].message;
            u32 controller = oa_midi_controller(m);
            if (controller == Zr5Controller_Volume || controller == Zr5Controller_HWVolume ||
                zr5_queue_changes_level_state(m))
                return;
        }
        handler->restoreLevel.store(ZR5_NO_LEVEL, std::memory_order_relaxed);
        u8 ceiling = zr5_queue_ceiling_locked(handler, -1, 0);
        to = want < ceiling ? want : ceiling;
        if (to <= handler->manager.speakers[0].volume.load()) return;
        sent[0] = oa_midi_message(Zr5Status_All, Zr5Controller_Volume, to);
        sent[1] = oa_midi_message(Zr5Status_All, Zr5Controller_HWVolume, to);
        u8 unused = 0, unusedCeiling = 0;
        for (u32 i = 0; i < 2; ++i)
            outcome[i] = zr5_queue_add_locked(handler, &sent[i], 0.0f, 1, &position[i], &unused, &unusedCeiling);
    }
    OA_LOG(handler->logGroup, OA_LogLevel_Info, "Level %u brought back after the change", (u32)to);
    for (u32 i = 0; i < 2; ++i) zr5_queue_report_add(handler, outcome[i], sent[i], position[i]);
}

// What one step queued, for the log lines after the lock is let go.
struct StepSaid
{
    OA_MidiMessage message[ZR5_SPEAKER_RECORDS * 2];
    Zr5AddOutcome outcome[ZR5_SPEAKER_RECORDS * 2];
    u32 position[ZR5_SPEAKER_RECORDS * 2];
    u32 queued;
    OA_MidiMessage again[ZR5_SPEAKER_RECORDS * Zr5GuardKind_Count]; // through the guarded add
    u32 agains;
    u8 mended[ZR5_SPEAKER_RECORDS]; // the level it plays; 0xFF none
    u8 mendedCeiling[ZR5_SPEAKER_RECORDS];
};

static void step_add_locked(Zr5MidiHandler* handler, StepSaid* said, OA_MidiMessage message)
{
    if (said->queued >= ZR5_SPEAKER_RECORDS * 2) return;
    u32 i = said->queued++;
    said->message[i] = message;
    u8 asked, unused = 0;
    said->outcome[i] = zr5_queue_add_locked(handler, &said->message[i], 0.0f, 1, &said->position[i], &asked, &unused);
}

// Every write that waits for its confirmation has its question asked; a
// write shown lost whose repeat could not be queued is written again.
static void owed_locked(Zr5MidiHandler* handler, u32 k, StepSaid* said)
{
    for (u32 kind = 0; kind < Zr5GuardKind_Count; ++kind)
    {
        Zr5GuardWrite* w = &handler->guard[k].write[kind];
        if (w->phase == Zr5GuardPhase_Idle) continue;
        u32 controller = kControllerOf[kind];
        if (zr5_queue_waiting_for_locked(handler, controller, k)) continue;
        if (w->asked)
        {
            if (!zr5_queue_waiting_for_locked(handler, Zr5Controller_GetStatus, k, (int)controller))
                step_add_locked(handler, said,
                                oa_midi_message(zr5_status_for_channel(k), Zr5Controller_GetStatus, controller));
            continue;
        }
        if (w->phase != Zr5GuardPhase_Quick) continue;
        if (kind == Zr5GuardKind_Volume)
        {
            u8 ceiling = zr5_queue_ceiling_locked(handler, -1, k);
            if (handler->manager.speakers[k].volume.load() <= ceiling) *w = Zr5GuardWrite{};
            else step_add_locked(handler, said, oa_midi_message(zr5_status_for_channel(k), Zr5Controller_Volume, ceiling));
        }
        else if (said->agains < ZR5_SPEAKER_RECORDS * Zr5GuardKind_Count)
            said->again[said->agains++] = oa_midi_message(zr5_status_for_channel(k), controller, w->value);
    }
}

// One slow turn for loudspeaker k: mended when its report lies within the
// ceiling of now, else lowered again.
static void slow_turn_locked(Zr5MidiHandler* handler, u32 k, StepSaid* said)
{
    Zr5GuardWrite* w = &handler->guard[k].write[Zr5GuardKind_Volume];
    u8 ceiling = zr5_queue_ceiling_locked(handler, -1, k);
    u8 playing = handler->manager.speakers[k].volume.load();
    if (playing <= ceiling)
    {
        *w = Zr5GuardWrite{};
        mend_locked(handler, k);
        said->mended[k] = playing;
        said->mendedCeiling[k] = ceiling;
        return;
    }
    step_add_locked(handler, said, oa_midi_message(zr5_status_for_channel(k), Zr5Controller_Volume, ceiling));
}

void zr5_guard_step(Zr5MidiHandler* handler, f32 dt)
{
    handler->guardTimer += dt;
    bool turn = handler->guardTimer >= ZR5_GUARD_SLOW_PACE;
    if (turn) handler->guardTimer = 0.0f;
    StepSaid said;
    said.queued = 0;
    said.agains = 0;
    for (u8& m : said.mended) m = 0xFF;
    {
        std::lock_guard<std::mutex> hold(handler->queueLock);
        u32 count = counted_locked(handler);
        for (u32 k = 1; k <= count; ++k) owed_locked(handler, k, &said);
        if (turn && count)
        {
            // The loudspeakers whose lowerings go slowly, a few a turn, in turn.
            u32 done = 0;
            for (u32 i = 0; i < count && done < ZR5_GUARD_SLOW_PER_TURN; ++i)
            {
                u32 k = 1 + (handler->guardTurn + i) % count;
                const Zr5GuardWrite* w = &handler->guard[k].write[Zr5GuardKind_Volume];
                if (w->phase != Zr5GuardPhase_Slow || w->asked ||
                    zr5_queue_waiting_for_locked(handler, Zr5Controller_Volume, k))
                    continue;
                slow_turn_locked(handler, k, &said);
                handler->guardTurn = k % count;
                ++done;
            }
        }
    }
    for (u32 k = 1; k < ZR5_SPEAKER_RECORDS; ++k)
        if (said.mended[k] != 0xFF)
            OA_LOG(handler->logGroup, OA_LogLevel_Warning, "Speaker %u plays %u within its ceiling %u again: mended", k,
                   (u32)said.mended[k], (u32)said.mendedCeiling[k]);
    for (u32 i = 0; i < said.queued; ++i)
        zr5_queue_report_add(handler, said.outcome[i], said.message[i], said.position[i]);
    for (u32 i = 0; i < said.agains; ++i) zr5_midi_add_to_queue(handler, said.again[i], 0.0f, 1);
    zr5_midi_bring_level_back(handler);
}
