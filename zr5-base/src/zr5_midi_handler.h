// zr5_midi_handler.h: the speaker protocol engine: its send queue, its model
// of the loudspeakers, and the handler that drives both.
//
// Threads. Two threads use a handler: the interface thread and the handler's
// own thread. Both add messages to the send queue through
// zr5_midi_add_to_queue; every other look at the queue from the interface
// thread goes through the locked scans below. Only the handler thread
// sends, takes and removes entries, and writes the model (records, count,
// remote unit, EEPROM state); the interface thread reads the model without
// a lock (every byte is a relaxed atomic, so a record may mix two steps but
// no byte is torn) and writes only the fields its functions below name.
// The queue lock is never held while calling out (logging included).
//
// Contents
//   [Types]     MidiInteraction, Zr5Speaker, Zr5SpeakerManager, Zr5EepromInfo,
//               sections and sides, Zr5MidiHandler
//   [Queue]     adding, the handler's take, removal and positions, scans
//   [Model]     record defaults, parsing, unanswered entries, summary, EEPROM
//   [Sections]  which loudspeakers form each section, lead and right
#pragma once

#include <atomic>
#include <mutex>

#include "orvik_memory.h"
#include "orvik_platform.h"
#include "orvik_types.h"
#include "zr5_hardware_remote.h"
#include "zr5_level_guard.h"
#include "zr5_midi_handler_util.h"
#include "zr5_midi_wrappers.h"

// The application's copy of the services table (the handler sends, sleeps
// and reads the clock through it).
extern PlatformApi gPlatform;

// ------------------------------------------------------------------ [Types]
#define ZR5_QUEUE_SIZE 2048u
#define ZR5_QUEUE_MASK (ZR5_QUEUE_SIZE - 1)
#define ZR5_SPEAKER_RECORDS 13u // record 0 sums up all loudspeakers
#define ZR5_EEPROM_UNSET 0x1000u
#define ZR5_EEPROM_NO_BLOCK 4u
// One queue entry.
struct MidiInteraction
{
    OA_MidiMessage message;
    u32 speakerIndex;  // status - 0xB0: 0 all, n loudspeaker n (at most 13)
    f32 waitAfterSend; // seconds the handler waits after sending it
};

// One loudspeaker as it last confirmed its settings (21 bytes).
struct Zr5Speaker
{
    Zr5AtomicU8 present;         // 1 while the loudspeaker is counted
    Zr5AtomicU8 volume;          // Volume 0x07
    Zr5AtomicU8 source;          // Source 0x0D; bit 3 its right-side switch
    Zr5AtomicU8 opMode;          // Zr5OpModeBit_*
    Zr5AtomicU8 special;         // Zr5SpecialFlags
    Zr5AtomicU8 subState;        // bits 0-1 Zr5SubType, bit 2 extra flag, bit 3 SubInv
    Zr5AtomicU8 highPass;        // HighPass while no sub type is set
    Zr5AtomicU8 subHighPass;     // SubHighPass
    Zr5AtomicU8 highPassWithSub; // HighPass while a sub type is set
    Zr5AtomicU8 subDelay;        // SubDly
    Zr5AtomicU8 subGain;         // SubGain
    Zr5AtomicU8 balance;         // Balance
    Zr5AtomicU8 toedIn;          // the section's toe-in flag, written by the interface thread
    Zr5AtomicU8 led;             // Led
    Zr5AtomicU8 anaSens;         // AnaSens
    Zr5AtomicU8 lowShelf;        // LowShelf
    Zr5AtomicU8 highShelf;       // HighShelf
    Zr5AtomicU8 dimLevel;        // 1 or 2, the dim level last set
    Zr5AtomicU8 simLevel;        // 1 small box or 2 ported box, the simulation last set
    Zr5AtomicU8 firmware;        // FW reply: major in the high nibble, minor low; 0 not read yet
    Zr5AtomicU8 build;           // Build reply
};
static_assert(sizeof(Zr5Speaker) == 21, "the record is 21 bytes");

// Field by field, as the two threads see them.
bool operator==(const Zr5Speaker& a, const Zr5Speaker& b);

struct Zr5SpeakerManager
{
    std::atomic<u32> speakerCount; // loudspeakers counted on the ring, 0..12
    Zr5Speaker speakers[ZR5_SPEAKER_RECORDS];
};

// EEPROM transfer state.
struct Zr5EepromInfo
{
    u32 blockStart[4]; // queue position of each block's first transfer message; ZR5_EEPROM_UNSET
    u32 block;         // current block 0..3, ZR5_EEPROM_NO_BLOCK for none
    u32 byteCount;     // bytes of the current block received so far
    u8 data[1024];
    u32 block3Value;
    f32 block2Coefficients[12][5];
    f32 block1Coefficients[12][5];
};
extern const u32 gEepromBlockSizes[4];

enum SpeakerSection : u32
{
    SpeakerSection_Front = 0,
    SpeakerSection_Center = 1,
    SpeakerSection_Rear = 2,
    SpeakerSection_Surround = 3,
};

enum SpeakerSide : u32
{
    SpeakerSide_Left = 0, // a stereo section's lead
    SpeakerSide_Right = 1,
    SpeakerSide_Center = 2, // the centre section's lead
};

struct SpeakerPosition
{
    SpeakerSection section;
    u32 side;
};

// Thread states.
enum : u32
{
    Zr5Thread_Run = 1,
    Zr5Thread_StopRequested = 2,
    Zr5Thread_Stopped = 3,
};

struct Zr5MidiHandler
{
    // The send queue, a ring of entries. readIndex..sendIndex are in flight
    // (sent, not confirmed), sendIndex..writeIndex wait to be sent. All three
    // change only under queueLock; atomics so the unlocked reads of the
    // handler's own positions stay well defined.
    MidiInteraction queue[ZR5_QUEUE_SIZE];
    std::atomic<u32> writeIndex;
    std::atomic<u32> sendIndex;
    std::atomic<u32> readIndex;
    std::mutex queueLock;

    u32 logGroup; // "Zr5-Midi"
    OA_MemoryArena threadArena;
    std::atomic<u32> threadState; // Zr5Thread_*; release by the setter, acquire by the reader
    std::atomic<MidiPort*> outputPort;
    CircularBuffer* inputRing;
    f32 waitTimer; // handler thread only; see waitClearRequested
    u32 sendWindow;
    f32 resendTimer;
    u32 resendCount;
    f32 pollTimer;
    f32 announceTimer;
    std::atomic<u32> awaitingAnnounce;
    Zr5HardwareRemote remote;
    // The interface thread's ceiling, refreshed once a frame (it knows the
    // preset's LFE setting before the ring is routed by it). The handler
    // itself limits every Volume by zr5_midi_volume_ceiling.
    std::atomic<u8> maxVolume;
    std::atomic<u32> syncInProgress;
    Zr5SpeakerManager manager;
    Zr5EepromInfo eeprom;
    // Changed only under routeLock, with the Source messages of its routing:
    // one routing at a time, so two threads' routings never interleave in
    // the queue and every loudspeaker ends on the input of the later one.
    std::atomic<u32> sourceOptions;
    std::mutex routeLock;
    std::atomic<u32> opModeUnanswered;
    // How many times the handler was cleared: each clear ends an exchange,
    // and what the interface thread held back for it (a level) goes with it.
    std::atomic<u32> clears;
    // What the level guard knows of each loudspeaker beyond its record
    // (index 0 unused); its rule of who writes it is in zr5_level_guard.h.
    Zr5SpeakerGuard guard[ZR5_SPEAKER_RECORDS];
    // Bit k: loudspeaker k did not confirm its lowering after the quick
    // writes and still plays above its ceiling (the screens say so).
    // Written by the guard under queueLock, read by any thread.
    std::atomic<u32> unmended;
    // The slow lowerings' clock and whose turn is next. Handler thread.
    f32 guardTimer;
    u32 guardTurn;
    // The level the guard took the ring down from ahead of a change
    // (ZR5_NO_LEVEL: none): brought back, as far as the ceiling then
    // allows, once every loudspeaker has reported the state the change
    // made; forgotten when a level is asked for within the ceiling, after
    // restoreSteps handler steps, or when the exchange ends. Changed under
    // queueLock.
    std::atomic<u8> restoreLevel;
    std::atomic<u32> restoreSteps;
    // Status answers that could belong to a later loudspeaker asked the same
    // (answers carry no loudspeaker number; one lost shifts the rest): kept
    // aside per loudspeaker (bits Zr5Unreported_*) until an answer nothing
    // else in flight could have given settles them. Handler thread only.
    u8 heldAnswers[ZR5_SPEAKER_RECORDS];
    OA_MidiMessage heldAnswer[ZR5_SPEAKER_RECORDS][4];

    // The interface thread's clear of waitTimer, carried out by the handler
    // at its next step.
    std::atomic<u32> waitClearRequested;
    // The interface thread's restart of the handler's timers and send
    // window (a factory reset), carried out likewise.
    std::atomic<u32> timerRestartRequested;
    // A message the port took only part of (or none of): finished before
    // anything else goes out.
    MidiInteraction unsent;
    u32 unsentBytes;   // bytes of `unsent` already written; 3 when none is pending
    f32 sendFailTime;  // seconds the port has refused every byte
    u32 unsentInFlight; // 1 when `unsent` stays in flight, 0 when it was removed
    u32 unsentBehind;   // the queue position behind `unsent` when it was taken
};

// ---------------------------------------------------------------- [Handler]
// Set-up on the application's first frame, before the thread starts: the
// handler zeroed, its log group, the input ring, set-up records, a clear,
// maxVolume 127, no remote source yet (11).
void zr5_midi_handler_setup(Zr5MidiHandler* handler, CircularBuffer* inputRing);
// The remote unit's display state taken from the preset while no unit is
// present (the announce sends the brightness). Interface thread.
void zr5_midi_handler_seed_remote(Zr5MidiHandler* handler, u8 zeroCalibration, u8 displayType, u8 muteDim,
                                  u8 brightness);
// What every loudspeaker reported no longer holds (a firmware update wrote
// to them): input, gain and level count as unreported until they report
// again. While the handler thread is stopped, or on it.
void zr5_midi_handler_forget_reports(Zr5MidiHandler* handler);
// Gives up the current exchange: the queue emptied, the count 0, the timers
// restarted (announce in 1.6 s, counting right after). Handler thread, or
// whoever runs the step while the thread is stopped.
void zr5_midi_handler_clear(Zr5MidiHandler* handler);
// The interface thread's clear of waitTimer (an identify cancelled): the
// handler carries it out at the start of its next step.
void zr5_midi_handler_request_wait_clear(Zr5MidiHandler* handler);
// The interface thread's start-over of the exchange's timers (wait 0,
// window 50, resend 0.2 s with no resends yet, poll 0, announce 1.6 s),
// carried out at the start of the handler's next step; the queue stays.
void zr5_midi_handler_request_timer_restart(Zr5MidiHandler* handler);
// The resend policy for the oldest entry in flight.
void zr5_midi_handler_resend(Zr5MidiHandler* handler);
// One step of `dt` seconds: announce, resend timer, counting, wait timer,
// everything that arrived, and sending within the window.
void zr5_midi_handle(Zr5MidiHandler* handler, f32 dt);
// The handler's thread (a PlatformThreadFunction): a step every 50 ms while
// threadState is Zr5Thread_Run; a Zr5Thread_StopRequested is taken as
// Zr5Thread_Stopped in one exchange (a request withdrawn before that keeps
// it running).
void zr5_midi_handle_thread(OA_MemoryArena* arena, void* handler);
// The thread's time step in seconds between two millisecond stamps, at most
// 0.1 s (as the frame time is clamped).
f32 zr5_midi_thread_step(u64 previous, u64 now);
// A message from the hardware remote unit (0x70..0x76) nothing in flight
// accounts for: the unit's model, and loudspeaker commands for volume,
// source and mute or dim (zr5_hardware_remote.cpp).
void zr5_remote_handle_unsolicited(Zr5MidiHandler* handler, OA_MidiMessage message);

// ------------------------------------------------------------------ [Queue]
// Adds a message (every change for the loudspeakers goes through here): refused (0)
// when the queue is full or the message invalid, 1 when queued, merged into
// the newest waiting entry or dropped as its duplicate. Any thread.
//
// The level guard judges here, and again at the handler's take, every
// message that changes what a loudspeaker plays at: Source, AnaSens,
// Balance and Defaults 1. When a loudspeaker it reaches plays or may play
// (its report, or a Volume in flight) above the ceiling of the state the
// message leaves it in, and no Volume ahead of it brings the level down to
// that, the guard queues the lowering Volume and HWVolume to all ahead of
// it; at the take the message then waits until that lowering has been
// confirmed. A message whose lowering does not fit is refused as for a full
// queue ("ZR5 queue is full!"), at the take dropped so.
u32 zr5_midi_add_to_queue(Zr5MidiHandler* handler, OA_MidiMessage message, f32 waitAfterSend, int coalesce);

enum Zr5QueueTake : u32
{
    Zr5QueueTake_None = 0,
    Zr5QueueTake_InFlight = 1, // sendIndex moved past it; it waits for its echo or reply
    Zr5QueueTake_Removed = 2,  // a message to one loudspeaker that never comes back
};

// The handler's take of the next entry to send, under one hold of the lock:
// nothing when none waits, `window` entries are in flight, or the next is
// EEUnlock or EEBlock while anything is in flight. The copy goes to *entry;
// *behind is the position of the first entry behind it afterwards (where
// the handler's EEPROM block starts and its sub sync looks). Handler thread.
Zr5QueueTake zr5_midi_queue_take(Zr5MidiHandler* handler, u32 window, MidiInteraction* entry, u32* behind);
// Removes the entry at `position`: later entries move down one, writeIndex
// steps back. Handler thread.
void zr5_midi_queue_remove(Zr5MidiHandler* handler, u32 position);
// Sets readIndex and sendIndex (a resend) under the lock. Handler thread.
void zr5_midi_queue_set_positions(Zr5MidiHandler* handler, u32 readIndex, u32 sendIndex);
// Empties the queue: all three positions 0.
void zr5_midi_queue_clear(Zr5MidiHandler* handler);

// Locked scans, any thread. "Waiting" means anywhere from readIndex up to
// writeIndex, in flight or not yet sent.
bool zr5_midi_queue_is_empty(Zr5MidiHandler* handler);
// Whether an entry with `controller` (or `orController`) is waiting.
bool zr5_midi_queue_has_controller(Zr5MidiHandler* handler, u32 controller, u32 orController = 0x100);
// The same over the entries from `start` up to writeIndex.
bool zr5_midi_queue_has_controller_from(Zr5MidiHandler* handler, u32 start, u32 controller, u32 orController,
                                        u32 orController2);
// The value of the newest waiting entry of that controller; false when none.
bool zr5_midi_queue_newest_value(Zr5MidiHandler* handler, u32 controller, u8* value);
// The value of the newest waiting Volume (0x07) entry; false when none.
bool zr5_midi_queue_newest_volume(Zr5MidiHandler* handler, u8* code);
// Entries waiting, in flight or not.
u32 zr5_midi_queue_count(Zr5MidiHandler* handler);

// The level ceiling in force, from the handler's own model and queue, the
// lowest over the counted loudspeakers; before a count nothing is known and
// it is the lowest any input and gain give. For each, the input counts as
// analog unless its report, a Source written to it and not yet reported,
// and every one still waiting for it or for all name a digital input
// (0x20 or 0x30; any other input bits count as analog), and when it has not
// reported its input; its AnaSens code is the lowest (the highest gain, the
// lowest ceiling) of its report and any still waiting, 0 when it has not
// reported it. A Defaults 1 (factory reset) waiting for it counts as both
// unreported. The LFE cap applies to the centre of an odd count while its
// report, a Source written or one waiting routes it to the LFE mix (a
// digital input on the mono routing) and its Balance reported or waiting
// carries the mix's +6 dB. `routing`, when not negative, is a source kind
// about to be routed, counted as waiting for all. No Volume message is
// queued or written above it: zr5_midi_add_to_queue and the handler's take
// lower one that is (one for a single loudspeaker to that loudspeaker's own
// ceiling). Any thread.
u8 zr5_midi_volume_ceiling(Zr5MidiHandler* handler, int routing = -1);
// The same for loudspeaker n alone (1..12); n 0 is the whole ring.
u8 zr5_midi_speaker_ceiling(Zr5MidiHandler* handler, u32 n, int routing = -1);

// The level for every loudspeaker and the remote unit's display together,
// under one hold of the queue lock: Volume [B0 07 c] and HWVolume
// [B0 71 c] with c the lowest of `code`, `limit` and the ceiling, so the
// unit shows what the loudspeakers are sent. Both coalesce; with unitFirst
// the HWVolume goes first and does not coalesce (the remote unit's knob set
// back). Returns c, or ZR5_NO_LEVEL when the queue took neither. Any thread.
#define ZR5_NO_LEVEL 0xFFu
u8 zr5_midi_queue_level(Zr5MidiHandler* handler, u8 code, u8 limit = 127, bool unitFirst = false);
// Before a change that may lower the ceiling (a routing to `routing`, when
// not negative, a higher input gain, the LFE mixed in): the ceiling is the
// lower of `limit` and the handler's own with that routing. The ring's level
// is the newest Volume waiting, else `level`; when it or any counted
// loudspeaker's level lies above the ceiling, the lower of the ring's level
// and the ceiling is queued now (zr5_midi_queue_level), ahead of the
// change, so every loudspeaker comes down and none is raised. The one
// lowering for the screens, the remote unit, a preset and the settings.
// Returns the level queued, ZR5_NO_LEVEL when nothing needed lowering,
// ZR5_LEVEL_REFUSED when the lowering was needed but the queue took it
// not (the change must not go out then); *ceiling (when given) takes the
// ceiling. Any thread.
#define ZR5_LEVEL_REFUSED 0xFEu
u8 zr5_midi_lower_level(Zr5MidiHandler* handler, int routing, u8 limit, u8 level, u8* ceiling = nullptr);

// Under the caller's hold of queueLock (the level guard's own use).
enum Zr5AddOutcome : u32
{
    Zr5Add_Full,
    Zr5Add_Invalid,
    Zr5Add_Merged,
    Zr5Add_Queued,
};
// One add: validated, a Volume held to the ceiling (*asked, *ceiling as the
// add logs them), merged or queued at *position; the message as queued goes
// back through *message.
Zr5AddOutcome zr5_queue_add_locked(Zr5MidiHandler* handler, OA_MidiMessage* message, f32 waitAfterSend,
                                   int coalesce, u32* position, u8* asked, u8* ceiling);
// The log line of an add, once the lock is let go; 1 when it was taken.
u32 zr5_queue_report_add(Zr5MidiHandler* handler, Zr5AddOutcome outcome, OA_MidiMessage message, u32 position);
// Makes room for `n` entries at `position` and writes them there; false
// when the queue has no room.
bool zr5_queue_insert_locked(Zr5MidiHandler* handler, u32 position, const OA_MidiMessage* messages, u32 n);
// The ceiling: `only` 0 the ring's, n loudspeaker n's own.
u8 zr5_queue_ceiling_locked(Zr5MidiHandler* handler, int routing, u32 only);
// Whether a message changes what a loudspeaker plays at (Source, AnaSens,
// Balance, Defaults 1).
bool zr5_queue_changes_level_state(OA_MidiMessage message);
// Whether an entry of `controller` to loudspeaker n or to all waits (for
// GetStatus: one asking for `asked`), from readIndex up to writeIndex.
bool zr5_queue_waiting_for_locked(Zr5MidiHandler* handler, u32 controller, u32 n, int asked = -1);
// GetStatus entries asking loudspeaker n for `asked` that are in flight.
u32 zr5_queue_questions_in_flight_locked(Zr5MidiHandler* handler, u32 n, u32 asked);

// ------------------------------------------------------------------ [Model]
// The set-up values of one record.
void zr5_speaker_set_defaults(Zr5Speaker* speaker);
// Applies one message to one record; 1 when its controller is modelled.
u32 zr5_midi_parse(Zr5Speaker* speaker, OA_MidiMessage message);
// Applies a confirmed entry to the model; `behind` is the queue position of
// the first entry behind it (see zr5_midi_queue_take). A confirmed SubState
// with no SubState, SubInv or SyncCmd behind it syncs the sub types. A
// Source for one loudspeaker is never answered: the guard keeps it as
// written (zr5_midi_note_written), its record keeps the loudspeaker's report. A
// Source, AnaSens or Volume to all, confirmed by its echo, counts as every
// loudspeaker's report; a Defaults 1 to all leaves them all unreported.
u32 zr5_midi_parse(Zr5MidiHandler* handler, MidiInteraction* entry, u32 behind);
// An entry that stayed unanswered.
void zr5_midi_parse_maybe_silent(Zr5MidiHandler* handler, MidiInteraction* entry);
// Record 0's firmware and build: the lowest non-zero firmware over records
// 1..count and the lowest build among those; both 0 without any.
void zr5_midi_update_summary_version(Zr5MidiHandler* handler);
// One answered EEWrite or EERead byte: picks the block by the distance of
// readIndex from each block's start, stores and, once complete, decodes it.
void zr5_midi_eeprom_receive(Zr5MidiHandler* handler, u8 byte);
// Decodes the completely received current block.
void zr5_midi_parse_eeprom(Zr5EepromInfo* eeprom);
// Whether `index` names a loudspeaker record (1..12).
inline bool zr5_is_speaker_index(u32 index) { return index >= 1 && index <= Zr5_MaxSpeakers; }

// --------------------------------------------------------------- [Sections]
// Loudspeakers of a section for the count: the first of a pair (b), or the
// centre; 0 when the count has no such section.
u8 zr5_section_first(u32 count, SpeakerSection section);

struct Zr5SectionPair
{
    u8 lead;  // 0: none
    u8 right; // 0: none
};
// The lead and right loudspeaker of a section by the side switches (bit 3
// of each record's source); the centre is its own lead with no right.
Zr5SectionPair zr5_section_pair(Zr5MidiHandler* handler, SpeakerSection section);
// The same for the pair starting at loudspeaker b (b and b + 1).
Zr5SectionPair zr5_pair_from_switches(Zr5MidiHandler* handler, u32 b);

// --------------------------------------------------------------- [Routing]
// Source option bits of zr5_midi_set_global_source.
enum Zr5SourceOption : u32
{
    Zr5SourceOption_FourOrMore = 1,    // 4 or more loudspeakers are counted
    Zr5SourceOption_LfeToCenter = 2,   // mix the LFE into the centre
    Zr5SourceOption_SwapFront = 4,
    Zr5SourceOption_SwapRear = 8,
    Zr5SourceOption_SwapSurround = 16,
    Zr5SourceOption_Vendelhof = 32,    // the "Vendelhof:" option is shown and on
};

// Routes every counted loudspeaker to `kind`: queues the centre's Balance
// (odd counts only) and one Source per loudspeaker, masked with 0x77, and
// keeps the options in sourceOptions. Any thread; one routing at a time.
void zr5_midi_set_global_source(Zr5MidiHandler* handler, Zr5SourceKind kind, u32 options);
// The same with the options of the last routing (the remote unit's choice).
void zr5_midi_set_global_source_again(Zr5MidiHandler* handler, Zr5SourceKind kind);

// --------------------------------------------------------------- [Syncing]
// Bits of zr5_check_sub_options, over the leads of the count's sections.
enum Zr5SubOption : u32
{
    Zr5SubOption_SomeOrvik = 1,       // some lead has the maker's sub (type 2 or 3)
    Zr5SubOption_AllOrvik = 2,        // every lead with a sub has the maker's
    Zr5SubOption_SomeThirdParty = 4,  // some lead has a sub of another make
    Zr5SubOption_AllThirdParty = 8,   // every lead with a sub has another make's
    Zr5SubOption_Firmware18 = 16,     // the summary firmware is 1.8 or later
};
u32 zr5_check_sub_options(Zr5MidiHandler* handler);
// Makes one section follow its lead's sub type (lead 0: nothing; an index
// past the count is logged as an assertion; past 12 nothing is sent).
void zr5_midi_sync_sub_types(Zr5MidiHandler* handler, u8 lead, u8 right, u32 options);
// Every section's sub types, then the Special byte with low latency added
// for mixed subs on firmware older than 1.8 (queued every time).
void zr5_midi_sync_sub(Zr5MidiHandler* handler);
// Brings the right loudspeaker's HighPass, SubHighPass and HighShelf in
// line with the lead's and copies the toe-in flag.
void zr5_midi_sync_stereo_pair(Zr5MidiHandler* handler, u8 lead, u8 right);
// zr5_midi_sync_stereo_pair for the front, rear and surround pairs.
void zr5_midi_sync_pairs(Zr5MidiHandler* handler);
