// firmware_util.h: the update's state record, what every flow shares, the
// package importer and the first frame's reading of the resource packages.
//
// Contract: main thread only. Everything an update parses or allocates
// lives in UpdateState.arena, emptied by every update_reset. Package
// refusals are warning lines in GLOBAL; the resource packages' failures end
// the program through the platform's fatal message window.
#pragma once

#include <stddef.h>

#include "firmware_packaging.h"
#include "orvik_bootload.h"
#include "orvik_intelhex.h"
#include "orvik_platform.h"
#include "orvik_types.h"

struct AppState;
struct Bootloader;

enum UpdateKind : u32
{
    UpdateKind_Standard = 0,
    UpdateKind_Legacy = 1,
    UpdateKind_Recovery = 2,
};

enum UpdateEnding : u32
{
    UpdateEnding_None = 0,
    UpdateEnding_Failed = 1,        // gave up; the box names the cause and the speaker state
    UpdateEnding_NothingFound = 3,  // a recovery found no bootloader it takes up
    UpdateEnding_Stopped = 4,       // the panel's confirmed Stop
    UpdateEnding_RingChanged = 5,   // the ring was not the one counted at the start
    UpdateEnding_FaultyMemory = 6,  // read back wrong again where the update before read back wrong
    UpdateEnding_Done = 7,          // finished: the new firmware written and its start flag read back
};

// Why a flow gave up: what the loudspeaker did in the tries before.
enum UpdateTrouble : u32
{
    UpdateTrouble_None = 0,
    UpdateTrouble_Silence = 1, // time-outs, refused sends: the connection was lost
    UpdateTrouble_Wrong = 2,   // it answered, but not as asked
    UpdateTrouble_Refused = 3, // its bootloader cannot take this update (its version, the image)
};

// Where the update has left the loudspeaker: what a Stop, a quit, a failure
// box and the log say, and what the user can then do. Ordered: a higher
// value leaves the loudspeaker further from its running firmware.
enum UpdateSpeakerState : u32
{
    UpdateSpeaker_Unchanged = 0,    // nothing sent that changes how it starts
    UpdateSpeaker_Untouched = 1,    // a recovery's probes only: as it was
    UpdateSpeaker_Prepared = 2,     // runs its firmware; stays in its bootloader from its next start
    UpdateSpeaker_InBootloader = 3, // waits in its bootloader until an update finishes
    UpdateSpeaker_RowZeroOpen = 4,  // row 0 erased: cannot start again once switched off
    UpdateSpeaker_Updated = 5,      // runs its new firmware (only after the end)
};

// The stages of each flow and the steps within them.
enum StandardStage : u32
{
    StandardStage_FlushMidi = 0,
    StandardStage_EnterBootloader = 1,
    StandardStage_WriteFirmware = 2,
    StandardStage_Done = 3,
};
enum LegacyStage : u32
{
    LegacyStage_FlushMidi = 0,
    LegacyStage_PrepareSpeaker = 1,
    LegacyStage_EnterLegacyBootloader = 2,
    LegacyStage_InsertBootloader = 3,
    LegacyStage_EnterNewBootloader = 4,
    LegacyStage_PrepareBootloader = 5,
    LegacyStage_WriteFirmware = 6,
    LegacyStage_Done = 7,
};
enum RecoveryStage : u32
{
    RecoveryStage_FlushMidi = 0,
    RecoveryStage_CheckLegacyBootloader = 1,
    RecoveryStage_CheckStandardBootloader = 2,
    RecoveryStage_Done = 3,
};
enum FlushStep : u32
{
    FlushStep_Buffer = 0,
    FlushStep_Flush = 1,
    FlushStep_Done = 2,
};
// Upload and Reboot: the request, then the wait for the bootloader.
enum RequestStep : u32
{
    RequestStep_Send = 0,
    RequestStep_Wait = 1,
    RequestStep_Done = 2,
};
enum PrepareSpeakerStep : u32
{
    PrepareSpeakerStep_Unlock = 0,
    PrepareSpeakerStep_SelectBlock = 1,
    PrepareSpeakerStep_SetPosition = 2,
    PrepareSpeakerStep_WriteBytes = 3, // 0x3F0-0x3FF; the boot flag 00 last
    PrepareSpeakerStep_Lock = 4,
    PrepareSpeakerStep_Done = 5,
};
enum InsertStep : u32
{
    InsertStep_Activate = 0,
    InsertStep_LowAddress = 1,
    InsertStep_HighAddress = 2,
    InsertStep_Data = 3,
    InsertStep_Checksum = 4,
    InsertStep_Done = 5,
};
enum RepairStep : u32
{
    RepairStep_EraseRowZero = 0, // the erase of row 0 made
    RepairStep_AwaitErase = 1,   // ... sent and its answer awaited
    RepairStep_WriteRowZero = 2,
    RepairStep_Reboot = 3,
    RepairStep_ClearLeftover = 4,
    RepairStep_Done = 5,
};
enum WriteStep : u32
{
    WriteStep_SetUp = 0,
    WriteStep_Machine = 1,
    WriteStep_Done = 2,
};
enum ProbeStep : u32
{
    ProbeStep_LowAddress = 0,
    ProbeStep_HighAddress = 1,
    ProbeStep_Done = 2,
};
enum VersionStep : u32
{
    VersionStep_Request = 0,
    VersionStep_Read = 1,
    VersionStep_Done = 2,
};

// One row of a flow's table of the loudspeaker's state: from step `step` of
// `stage` on (to the next row), the state while the step's message has not
// gone out (`before`), and once it may have reached the loudspeaker
// (`sent`), which holds until an answer or a read-back proves otherwise.
struct UpdateStateRow
{
    u32 stage;
    u32 step;
    u32 before; // UpdateSpeakerState
    u32 sent;   // UpdateSpeakerState
    const char* what; // what may have reached the loudspeaker by then
};
// The table of a kind (UpdateKind) and its row count.
const UpdateStateRow* update_state_table(u32 kind, u32* count);
#define UPDATE_FOUND_BOOTLOADER 0x10000u

#define UPDATE_EEPROM_SIZE 1024u
// A package the user picks can be any file: larger ones are not read.
#define FW_PACKAGE_MAX_FILE_SIZE OA_MEGABYTES(16)

struct UpdateState
{
    u32 active;
    u32 kind; // UpdateKind
    f32 waitTimer;
    OA_Version deviceVersion;
    u32 stage;
    // From step to replyWait: zeroed together at every stage start.
    u32 step;
    u32 address;
    u32 index;
    u8 checksum;
    u8 expectedReply;
    u32 awaitingReply;
    u32 failureCount;
    f32 replyWait;
    OA_MemoryArena arena;
    u8 eepromImage[UPDATE_EEPROM_SIZE];
    HexBlock fixupBlock;
    HexFile legacyProgram;
    HexFile firmware;
    // The bootloader transport's user pointer points at this pair.
    CircularBuffer* midiInput;
    MidiPort* midiOutput;
    Bootloader* bootloader;
    u32 logGroup; // "FW-Update"
    // Not cleared with the steps: stage restarts (and legacy stage 5 steps
    // sent back) in a row, and how the update ended (UpdateEnding), for the
    // box shown once it has.
    u32 restartsInARow;
    u32 failed;
    // The furthest state that may have reached the loudspeaker by what was
    // sent (UpdateSpeakerState), lowered only by an answer or a read-back
    // that proves it; not cleared with the steps.
    u32 reached;
    // Why the last try failed (UpdateTrouble), for the box of a give-up.
    u32 trouble;
    // Bytes of the current three-byte request already out: the rest goes
    // first, and only a whole message counts as sent.
    u32 partialSent;
    // The bootloader version a recovery read and did not take up
    // (major << 8 | minor), with bit 16 set when one was read.
    u32 foundBootloader;
    // Seconds the flow has waited since the loudspeaker last answered right
    // (the flow's own waits not counted; a new stage starts afresh), and how
    // long Stop stays offered after such a wait went past its bound, so that
    // a loudspeaker losing every other answer keeps it offered. The panel's
    // confirmed Stop is taken by the next update_frame.
    f32 sinceAnswer;
    f32 stopHold;
    u32 stopRequested;
    // 1 when the update was started by "Attempt Recovery" (the kind changes
    // once a bootloader is found).
    u32 recovery;
    // The ring count before a loudspeaker is sent into its bootloader: 0 not
    // asked, 1 asked, 2 the ring is the one counted at the start. Cleared
    // with the steps, so a restarted stage asks again.
    u32 ringCheck;
    u32 ringTries;
    f32 ringWait;
    u32 ringCount; // what the ring answered when it differed
    // What the box at the end names: the speaker state at a Stop, the
    // address a bootloader run failed at.
    u32 endState;
    u32 endAddress;
    u32 endTrouble; // UpdateTrouble of a give-up
    // How the last update ended (UpdateEnding), kept after the end for a
    // question still open then.
    u32 lastEnding;
    // Where the last update's bootloader run read back wrong until it gave
    // up (kept across updates, cleared by a finished update and by a give-up
    // for any other cause): the address,
    // the image (its CRC-32 and size) and the loudspeaker as the flow knew
    // it (the bootloader version it read, the firmware version the ring
    // reported, 0 when not known), to tell a faulty memory from a bad run.
    u32 lastFailedKnown;
    u32 lastFailedAddress;
    u32 lastFailedImage;
    u64 lastFailedImageSize;
    u32 lastFailedBootloader;
    u32 lastFailedDevice;
    // The image's CRC-32 and size, taken at the start.
    u32 imageCrc;
    u64 imageSize;
};

// The bootloader transport's user pointer: the update's input ring and
// output port, as they lie in UpdateState.
struct UpdateMidiPair
{
    CircularBuffer* input;
    MidiPort* output;
};
static_assert(offsetof(UpdateState, midiOutput) - offsetof(UpdateState, midiInput) == offsetof(UpdateMidiPair, output),
              "the pair lies in UpdateState");

// The transport's callbacks over the update's ports. write_func returns
// the bytes the platform took (the rest goes next frame); read_func the
// next whole MIDI message, or 0 when none is waiting or it was larger than
// count (it is consumed all the same).
u32 write_func(u32 count, void* bytes, void* user);
u32 read_func(u32 count, void* buffer, void* user);

// [SECTION] Update start and flows
// Starts an update of the one connected loudspeaker to `firmware` (its
// payload parsed here), or refuses with a warning box and changes nothing.
void start_update(AppState* app, FwUpdate firmware, OA_Version deviceVersion, int recovery);
// One frame of the running flow; resumes the speaker thread when it ends.
void update_frame(AppState* app, f32 dt);
// 1 once the flow has waited a bounded time on a loudspeaker that answers
// nothing, or nothing right, in any stage: the panel's retry line and Stop.
// A Stop is taken only then.
u32 update_stop_offered(UpdateState* update);
// A right answer of the loudspeaker: the wait that offers Stop starts anew.
void update_note_answer(UpdateState* update);
// Where the update has left the loudspeaker (UpdateSpeakerState), and the
// sentence that says so and what the user can do.
u32 update_speaker_state(UpdateState* update);
const char* update_speaker_state_text(u32 state);
// The question the panel's Stop and a quit during the update ask, in the
// transient arena: "Are you sure you want to ...?" and the state.
OA_String update_stop_question(OA_MemoryArena* arena, UpdateState* update, u32 quit);
// The quit question once the update it was asked in has ended: how it
// ended, where that left the loudspeaker, and whether to quit now.
OA_String update_ended_question(OA_MemoryArena* arena, UpdateState* update);
// The log line of an update the program ends in: stage and speaker state.
void update_log_left_state(UpdateState* update);
// The count of the ring before a loudspeaker is sent into its bootloader:
// 1 once it is the one counted at the start; otherwise the update ends
// (nothing sent) with the box that says so. 0 meanwhile.
u32 update_check_ring(UpdateState* update, f32 dt);
// update_reset, then not active.
void update_end(UpdateState* update);
// Empties the input ring from the consumer's side only.
void update_flush_midi_input(UpdateState* update);
// The handler's timers reset, the counts zeroed, its thread started again.
void update_resume_speaker_thread(AppState* app);
// The stage moves on: stage + 1, step to replyWait zeroed.
void update_next_stage(UpdateState* update);
// Gives the update up: an error line instead of the done line, the end.
void update_give_up(UpdateState* update, const char* reason);
// Sends [0xB1 controller value]; step + 1 when taken, else failureCount + 1.
void update_send_request(UpdateState* update, u8 controller, u8 value);
// Sends one three-byte message to the update's output: 1 once all of it is
// out. A part the platform took is not sent again: its rest goes first on
// the next call.
u32 update_send_whole(UpdateState* update, const u8* message);
// The step's message may have reached the loudspeaker: the state table's
// `sent` state of the step holds from now on.
void update_step_sent(UpdateState* update);
// An answer or a read-back proved the loudspeaker is no further than
// `state` (row 0 verified again: in its bootloader).
void update_state_proven(UpdateState* update, u32 state);
// Why the current try failed (UpdateTrouble).
void update_note_trouble(UpdateState* update, u32 trouble);

// Stages the flows share, one frame each: waiting 1 s and emptying the
// input ring; sending [0xB1 controller value] and waiting 2 s; writing the
// firmware through the bootloader and then giving up or moving on.
void update_stage_flush_midi(UpdateState* update);
void update_stage_request(UpdateState* update, u8 controller, u8 value);
void update_stage_write_firmware(UpdateState* update, f32 dt);

// One frame of the current stage of each flow.
void standard_update_stage(UpdateState* update, f32 dt);
void legacy_update_stage(UpdateState* update, f32 dt);
void recovery_update_stage(UpdateState* update, f32 dt);

// The muted group the update's parsing logs into.
u32 update_null_log_group();
// Logs "Restarted update stage %u!" and zeroes step to replyWait.
void update_restart_stage(UpdateState* update);

// The bootloader machine from address 0 (the bootloader area included),
// one frame; the caller sets the image and the state.
void bootloader_handle_frame_with_boot(Bootloader* bootloader, f32 dt);
// One transport frame for a pending erase of update->bootloader: step + 1
// (and the machine's state `next`) when acknowledged, step - 1 when not.
// The transport's result of the frame.
BootloaderFrameResult bootloader_handle_erase_frame(UpdateState* update, f32 dt, BootloaderState next);
// Makes "erase program memory" of length bytes at address the pending request.
void bootloader_request_erase(Bootloader* bootloader, u32 address, u32 length);

// An image the update may write: the HEX text whole (hex_text_is_whole)
// and parsed into arena; an empty HexFile otherwise. Every image an update
// writes is read through this.
HexFile update_parse_image(OA_MemoryArena* arena, OA_Buffer payload);

// Parses the fix-up and the firmware into the update arena: fixupBlock (the
// fix-up's block at 0, ending below 0x800), firmware, and legacyProgram (a
// copy of the first 64 bytes of the firmware's block at 0). 1 when the
// legacy and recovery flows can use them.
u32 load_legacy_firmware(UpdateState* update, OA_Buffer fixup, OA_Buffer firmware);

// Kind Standard, step to replyWait zeroed, the update arena emptied;
// `active` is left alone.
void update_reset(UpdateState* update);
// step to replyWait zeroed.
void update_clear_step_state(UpdateState* update);

// Reads and unpacks the package at path; on success (major version not 0,
// payload not empty) *out gets the version and a copy of the payload in
// dest and the result is 1. On failure *out is left as it was.
u32 import_fw_update(OA_String path, FwUpdate* out, OA_MemoryArena* dest, OA_MemoryArena* temp);

enum UpdateImageCheck : u32
{
    UpdateImage_Ok = 0,
    UpdateImage_Invalid = 1,      // no HEX image, or nothing to write from 0x800
    UpdateImage_OutsideFlash = 2, // data where the bootloader cannot write
};
// Parses a package's payload into temp (nothing logged) and tells whether
// an update could write it; *outside gets the first address outside the
// flash.
u32 update_check_image(OA_Buffer payload, OA_MemoryArena* temp, u32* outside);
// The warning box (and its log line) naming the first address outside.
void update_warn_outside_flash(u32 address);
// "Update from file": imports the package at path into an arena of its own
// and checks its image; on success it replaces AppState.fileFirmware, the
// arena of the package it replaces is freed, and the result is 1. On
// failure the package in use stays, a warning box tells why, result 0.
u32 update_pick_file_package(AppState* app, OA_String path);

// The first frame's step (on the AppState's update record, fix-up, built-in
// package, permanent and transient arenas); 0 after a fatal message window.
u32 load_firmware_resources(AppState* app);
// The first frame's step: the "FW-Update" group, the update reset, then the
// bootloader fix-up and the built-in package from the resources directory,
// on the records it fills. 0 after a fatal message window (which normally
// does not return).
u32 load_firmware_resource_packages(UpdateState* update, OA_Buffer* fixup, FwUpdate* builtIn,
                                    OA_MemoryArena* permanent, OA_MemoryArena* transient);
