// zr5_level_guard.h: what the level guard knows of each loudspeaker beyond
// its record: what was written to it alone and is not confirmed yet (a
// lowering, a Balance, every Source), how often each was written, what it
// has not reported since it was counted, and what the log has said of it.
//
// A message to one loudspeaker is consumed, never echoed: the guard asks
// the loudspeaker for the register right behind the write, judges the
// answer, and writes again while the answer shows it lost. A lowering is
// never given up: three quick writes, then one a second (ZR5_GUARD_SLOW_PACE)
// until the loudspeaker reports a level within its ceiling, for as long as
// it is counted. A Balance or a Source is written ZR5_CONFIRM_TRIES times at
// most; after that the record holds what the loudspeaker reports, and the
// ceiling judges that.
//
// One rule for who writes it: the handler thread, under queueLock (or
// whoever runs the step while the thread is stopped, and the set-up before
// it starts). Everyone reads it under queueLock. The interface thread sees
// only `unmended` (a bit per loudspeaker whose quick repeats failed and
// which still plays above its ceiling), for the screens.
//
// Contents
//   [Types]      Zr5GuardPhase, Zr5GuardWrite, Zr5SpeakerGuard
//   [Functions]  forgetting, writes as they are taken, reports, the step
#pragma once

#include "orvik_types.h"
#include "zr5_midi_wrappers.h"

struct Zr5MidiHandler;
struct MidiInteraction;

// ------------------------------------------------------------------ [Types]
// What a loudspeaker has not reported yet: the ceiling takes the worst
// case for it (Source: the analog input; Gain: AnaSens 0, the highest
// gain; Balance: the LFE mix's boost), and no level is corrected after the
// fact until all of them are in.
enum Zr5Unreported : u8
{
    Zr5Unreported_Source = 1,
    Zr5Unreported_Gain = 2,
    Zr5Unreported_Volume = 4,
    Zr5Unreported_Balance = 8,
    Zr5Unreported_All = 15,
};

// The registers the guard writes to one loudspeaker and then confirms.
enum Zr5GuardKind : u32
{
    Zr5GuardKind_Volume = 0,
    Zr5GuardKind_Balance = 1,
    Zr5GuardKind_Source = 2,
    Zr5GuardKind_Count = 3,
};

enum Zr5GuardPhase : u8
{
    Zr5GuardPhase_Idle = 0,  // nothing written waits for its confirmation
    Zr5GuardPhase_Quick = 1, // written, asked back, written again at once while shown lost
    Zr5GuardPhase_Slow = 2,  // a lowering whose quick writes all failed: written again at the slow pace
};

// How many times a Volume, Balance or Source to one loudspeaker is written
// quickly before the guard says so (a lowering then goes on slowly, the
// others are given up).
#define ZR5_CONFIRM_TRIES 3u
// Seconds between two slow lowerings, and how many loudspeakers are
// lowered on one such turn: a few messages a second at most, whatever the
// ring does.
#define ZR5_GUARD_SLOW_PACE 1.0f
#define ZR5_GUARD_SLOW_PER_TURN 2u
// Sources written and not confirmed that are told apart (more count as one
// that did not take).
#define ZR5_GUARD_SOURCES 4u
#define ZR5_GUARD_NOTHING_SAID 0xFFu

// One register written to one loudspeaker alone.
struct Zr5GuardWrite
{
    u8 phase;  // Zr5GuardPhase
    u8 value;  // the newest value written (a Source masked with its send mask)
    u8 before; // Volume, Balance: the highest it may still hold meanwhile; Source: its report before the first write
    u8 tries;  // writes since the last confirmation (saturating)
    u8 asked;  // 1 from a write until its answer: the answer is awaited
    u8 stale;  // answers still due to questions asked before the newest write: not its confirmation
};

struct Zr5SpeakerGuard
{
    Zr5GuardWrite write[Zr5GuardKind_Count];
    // Every Source written and not confirmed, oldest first; the ceiling
    // counts the worst of them and of the report.
    u8 sources[ZR5_GUARD_SOURCES];
    u8 sourceCount;
    u8 sourceAnalog; // some Source written and not confirmed is not digital (or more were written than kept)
    u8 sourceMix;    // some Source written and not confirmed is the LFE mix's routing (or more ...)
    u8 unreported;   // Zr5Unreported_*: not reported since it was counted or reset to its factory state
    u8 loggedLower;  // the level it was last logged to play below the level shown; ZR5_GUARD_NOTHING_SAID
    u8 saidUnmended; // 1 from "never confirmed its level" until "mended" was said
};

// -------------------------------------------------------------- [Functions]
enum Zr5GuardForget : u32
{
    Zr5GuardForget_Writes = 1,  // nothing written waits for its confirmation, nothing said
    Zr5GuardForget_Reports = 2, // nothing reported either (a new ring, a factory reset, a firmware update)
};
// Loudspeakers first..last (1..12) forget what `what` names. Takes the lock.
void zr5_guard_forget(Zr5MidiHandler* handler, u32 first, u32 last, u32 what);
// An entry for one loudspeaker that is never answered, as it is written:
// a Source joins the ones not confirmed, a Defaults 1 leaves everything it
// reports unreported. Takes the lock; repeating it for the same entry
// changes nothing.
void zr5_midi_note_written(Zr5MidiHandler* handler, const MidiInteraction* entry);
// The same, and the question for it put at queue position `at` (right
// behind the write), under the caller's hold of the lock: the handler's
// take of a message to one loudspeaker.
void zr5_guard_take_locked(Zr5MidiHandler* handler, const MidiInteraction* entry, u32 at);
// Everything in flight goes out again (a resend): the answers of questions
// asked before a write are now asked after it.
void zr5_guard_rewound(Zr5MidiHandler* handler);
// Loudspeaker n (0: every counted one) reported Source, AnaSens, Volume or
// Balance (a message of its own, or a message to all confirmed by its
// echo): that part is no longer unreported, what was written to it is
// judged by the report (confirmed, written again, or taken as set on the
// loudspeaker), and a loudspeaker whose report is complete and whose level
// lies above its own ceiling is brought down to it at once, alone
// ([Bn 07 c]), unless a level is already on its way. The summary record's
// level, and the remote unit's, never stay above the highest level a
// loudspeaker plays. Handler thread.
void zr5_midi_note_report(Zr5MidiHandler* handler, u32 n, u32 controller);
// The same for an answer to a status question: an answer to a question
// asked before the newest write is a report, not that write's confirmation.
void zr5_guard_note_answer(Zr5MidiHandler* handler, u32 n, u32 controller);
// Each step of the handler: the slow lowerings, the questions and writes
// that could not be queued (the queue full) asked again, and the level
// taken down ahead of a change brought back. Handler thread.
void zr5_guard_step(Zr5MidiHandler* handler, f32 dt);
// The level the guard took down ahead of a change brought back (Volume and
// HWVolume to all), as far as the ceiling allows, once every loudspeaker
// has reported the state it made and no level or change is on its way;
// given up after a while. Handler thread (from zr5_guard_step).
void zr5_midi_bring_level_back(Zr5MidiHandler* handler);

// Whether a Source written to loudspeaker n waits for its confirmation.
// Takes the lock; any thread.
bool zr5_guard_source_pending(Zr5MidiHandler* handler, u32 n);

// Under the caller's hold of queueLock, for the ceiling: `value` (what
// loudspeaker k reported of a Volume or Balance), or what it held before
// a value written to it alone that it has not shown yet, whichever is
// higher.
u8 zr5_guard_worst_locked(Zr5MidiHandler* handler, u32 kind, u32 k, u8 value);
// Whether loudspeaker k may play a Source written to it and not confirmed
// that is not digital (*analog) or that mixes the LFE (*mix).
void zr5_guard_sources_locked(Zr5MidiHandler* handler, u32 k, bool* analog, bool* mix);
