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
    UpdateEnding_Failed = 1,        // gave up; the loudspeaker waits in a bootloader
    UpdateEnding_FailedRowZero = 2, // gave up with row 0 not written back: it must stay on
    UpdateEnding_NothingFound = 3,  // a recovery found no bootloader it takes up
};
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
    // Legacy stage 5: row 0's erase answered and row 0 not verified since.
    u32 rowZeroOpen;
    // The bootloader version a recovery read and did not take up
    // (major << 8 | minor), with bit 16 set when one was read.
    u32 foundBootloader;
    // Where stopping would leave the loudspeaker unable to start: 1 while it
    // does not answer there (the panel says so and offers Stop), and the
    // panel's confirmed Stop, taken by the next update_frame.
    u32 unanswered;
    u32 stopRequested;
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
// 1 while the flow keeps trying a loudspeaker that does not answer, where
// giving up would leave it unable to start: the panel's retry line and
// Stop. A Stop is taken only then.
u32 update_stop_offered(UpdateState* update);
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
void bootloader_handle_erase_frame(UpdateState* update, f32 dt, BootloaderState next);
// Makes "erase program memory" of length bytes at address the pending request.
void bootloader_request_erase(Bootloader* bootloader, u32 address, u32 length);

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
