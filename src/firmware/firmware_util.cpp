// firmware_util.cpp: the update state's resets, the package importer and
// the reading of the resource packages on the first frame.
#include "firmware_util.h"

#include "app.h"
#include "orvik_log.h"
#include "orvik_midi.h"
#include "orvik_stream.h"
#include "orvik_strings.h"

// Clears what belongs to one try of a stage and puts the step back to its first. The stage,
// restartsInARow, reached and trouble are left alone on purpose: a restarted stage still has to
// know how often it was tried and what may already have reached the loudspeaker.
void update_clear_step_state(UpdateState* update)
{
    update->step = 0;
    update->address = 0;
    update->index = 0;
    update->checksum = 0;
    update->expectedReply = 0;
    update->awaitingReply = 0;
    update->failureCount = 0;
    update->replyWait = 0.0f;
    update->ringCheck = 0;
    update->ringTries = 0;
    update->ringWait = 0.0f;
    update->partialSent = 0;
}

// The arena holds the parsed images and the Bootloader struct, and the pointers to them stay set,
// so none of them may be followed after this call. The kind goes back to standard and the step to
// 0, which is why callers read update_speaker_state before they end an update: it picks its row by
// kind, stage and step.
void update_reset(UpdateState* update)
{
    update->kind = UpdateKind_Standard;
    update_clear_step_state(update);
    free_arena(&update->arena);
    update->arena.tempCount = 0;
}

// A missing output port or platform function counts as nothing sent, so the bootloader code sees
// the same 0 as for a refused send.
u32 write_func(u32 count, void* bytes, void* user)
{
    UpdateMidiPair* pair = (UpdateMidiPair*)user;
    u32 sent = pair->output && gPlatform.midiSend ? gPlatform.midiSend(pair->output, count, bytes) : 0;
    if (!sent) OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "%u bytes failed to send", count);
    return sent;
}

// A bootloader's answer over MIDI is a System Exclusive message with the
// maker's identifier and the bootloader's device byte.
static u32 update_is_bootloader_message(const u8* bytes, u32 length)
{
    // The length is tested first because the last comparison reads bytes[4]; a 4-byte message is
    // turned down before that.
    return length >= 5 && bytes[0] == 0xF0 && bytes[1] == gZr5SysexManufacturer[0] &&
           bytes[2] == gZr5SysexManufacturer[1] && bytes[3] == gZr5SysexManufacturer[2] && bytes[4] == Zr5Sysex_Device;
}

// Messages a read passes over at most (the input thread may go on).
#define UPDATE_SET_ASIDE_LIMIT 256u

// Hands over at most one bootloader message per call and returns its length, or 0 when there is
// none yet. A message longer than the buffer is copied as far as it fits, taken off the ring and
// reported as 0: with count 16 a 20-byte answer fills the buffer but returns 0, so the caller must
// not trust the buffer's content on 0.
u32 read_func(u32 count, void* buffer, void* user)
{
    UpdateMidiPair* pair = (UpdateMidiPair*)user;
    if (!pair->input) return 0;
    // Anything else on the ring (a remote unit's messages, a loudspeaker's
    // status) is no answer: it is set aside, and the wait goes on.
    for (u32 i = 0; i < UPDATE_SET_ASIDE_LIMIT; ++i)
    {
        OA_Buffer message = orvik_midi_get_message(pair->input);
        if (!message.size) return 0;
        u32 length = message.size > U32_MAX ? U32_MAX : (u32)message.size;
        if (!update_is_bootloader_message(message.data, length))
        {
            orvik_midi_consume_message(pair->input, message);
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Debug, "Set aside a %u-byte message that is not the bootloader's",
                   length);
            continue;
        }
        u32 copied = length < count ? length : count;
        // The copy has to come before the consume, since the input thread may write over the bytes
        // once their room is given back.
        if (buffer && copied) copy_memory(buffer, message.data, copied);
        orvik_midi_consume_message(pair->input, message);
        return length > count ? 0 : length;
    }
    // After 256 messages set aside the call gives up for this frame. What is left on the ring is
    // looked at by the next call, so a busy ring cannot hold up the frame.
    return 0;
}

// Gives the hex parser a group that prints nothing. A refused image is reported by the callers of
// update_parse_image in their own words.
u32 update_null_log_group() { return get_or_create_log_group(gLogger, OA_STR("null"), OA_LogLevel_Silent, 0); }

// Tries the same stage again from step 0. The count is raised here and cleared in
// update_next_stage, so it covers one stage; update_run_flow gives up when it exceeds 5, that is
// at the sixth restart without progress to another stage.
void update_restart_stage(UpdateState* update)
{
    ++update->restartsInARow;
    // Replies to the requests of the failed try must not answer the new one.
    update_flush_midi_input(update);
    OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Restarted update stage %u!", update->stage);
    update_clear_step_state(update);
}

void bootloader_handle_frame_with_boot(Bootloader* bootloader, f32 dt) { bootloader_machine_frame(bootloader, dt, 0); }

void bootloader_request_erase(Bootloader* bootloader, u32 address, u32 length)
{
    bootloader_make_request(&bootloader->context, BootloaderCommand_EraseProgram, address, length, nullptr);
}

// Waits for the answer to an erase request that the step before has sent. A right answer sets the
// machine to next and moves one step on; a timeout or a wrong answer moves one step back, so that
// the sending step runs again on a later frame. It may therefore only be called from a step that
// directly follows the sending one.
BootloaderFrameResult bootloader_handle_erase_frame(UpdateState* update, f32 dt, BootloaderState next)
{
    Bootloader* b = update->bootloader;
    BootloaderContext* c = &b->context;
    BootloaderFrameResult r = bootloader_handle_frame(c, dt);
    switch (r)
    {
    case BootloaderFrameResult_WriteTimeout:
    case BootloaderFrameResult_ReadTimeout:
        OA_LOG(c->logGroup, OA_LogLevel_Error, "Read/write timeout, resending erase request");
        update_note_trouble(update, UpdateTrouble_Silence);
        ++b->timeoutCount;
        b->state = BootloaderState_Done;
        // No restart is counted here. In the stage that prepares the bootloader, update_run_flow
        // notices that the step went down and counts it there.
        --update->step;
        break;
    case BootloaderFrameResult_InvalidReply:
        OA_LOG(c->logGroup, OA_LogLevel_Error, "Received invalid reply, resending erase request");
        update_note_trouble(update, UpdateTrouble_Wrong);
        ++b->invalidReplyCount;
        b->state = BootloaderState_Done;
        --update->step;
        break;
    case BootloaderFrameResult_ReplyReady:
        if (bootloader_check_reply(b, BootloaderCommand_EraseProgram, 0))
        {
            b->state = next;
            ++update->step;
            update_note_answer(update);
        }
        else
        {
            update_note_trouble(update, UpdateTrouble_Wrong);
            ++b->invalidReplyCount;
            b->state = BootloaderState_Done;
            --update->step;
        }
        // The gathered reply is dropped whether it was right or not; otherwise the answer to the
        // next request would be appended to this one.
        c->replyRun.size = 0;
        break;
    // The request is still under way: neither step nor state changes, and the caller comes back
    // next frame.
    default: break;
    }
    return r;
}

// Turns a package's hex text into blocks allocated in the arena. Each refusal gives an empty
// HexFile, so callers test count and need no separate error value.
HexFile update_parse_image(OA_MemoryArena* arena, OA_Buffer payload)
{
    // The text's length is stored in 32 bits. Without the upper test a payload of 0x100000010
    // bytes would be cut to 0x10 and parsed as a tiny text.
    if (!payload.size || payload.size > U32_MAX) return HexFile{};
    OA_String text = {(u32)payload.size, payload.data};
    u32 nullGroup = update_null_log_group();
    // A text cut after a whole record parses into a valid, shorter image:
    // only its end record tells it is all there.
    if (!hex_text_is_whole(text, nullGroup)) return HexFile{};
    return hex_parse_file(arena, text, nullGroup);
}

// Fills three results from two packages: the fixup's block at address 0, the whole firmware, and
// the firmware's first 64 bytes as an image of its own. All live in update->arena until
// update_reset. They are emptied first, so a failed load leaves nothing from the update before,
// and 1 is returned only when all three are there. Recovery uses this load as well.
u32 load_legacy_firmware(UpdateState* update, OA_Buffer fixup, OA_Buffer firmware)
{
    update->fixupBlock = {};
    update->legacyProgram = {};
    update->firmware = {};
    if (fixup.size)
    {
        HexFile image = update_parse_image(&update->arena, fixup);
        for (u32 i = 0; i < image.count; ++i)
        {
            if (image.blocks[i].address == 0 && image.blocks[i].size)
            {
                update->fixupBlock = image.blocks[i];
                break;
            }
        }
    }
    if (firmware.size)
    {
        update->firmware = update_parse_image(&update->arena, firmware);
        for (u32 i = 0; i < update->firmware.count; ++i)
        {
            HexBlock* block = &update->firmware.blocks[i];
            // Row 0 needs 64 bytes in one block that starts exactly at 0. A block of 32 bytes
            // there is passed over, and if no other fits, legacyProgram stays empty and the load
            // fails.
            if (block->address != 0 || block->size < 64) continue;
            // A copy of its own: cutting it to row 0 leaves the firmware whole.
            HexBlock* row = allocate_struct_(&update->arena, HexBlock, align_alloc_info(alignof(HexBlock)));
            u8* bytes = (u8*)allocate_copy_(&update->arena, 64, block->data);
            if (row && bytes)
            {
                *row = {0, 64, bytes};
                update->legacyProgram = {1, row};
            }
            // The first fitting block decides, even if an allocation for its copy failed; the
            // empty legacyProgram then makes the return value 0.
            break;
        }
    }
    // The fixup block was chosen by address 0, so its end is its size. It has to stay below the
    // program start: with a start of 0x800, a block of 0x7FF bytes passes and one of 0x800 does
    // not.
    return update->fixupBlock.size && (u64)update->fixupBlock.address + update->fixupBlock.size < BOOTLOADER_PROGRAM_START &&
           update->firmware.count && update->legacyProgram.count && update->legacyProgram.blocks[0].size >= 64;
}

// readEntireFile, after refusing files no package can be as large as.
static PlatformFileStatus fw_read_package_file(OA_MemoryArena* arena, OA_String path, OA_Buffer* out)
{
    // The size is asked before anything is read, so an oversized file takes no arena memory. A
    // file of exactly the limit passes, and where the platform offers no getFileSize the test is
    // skipped. The status is the one for a file that cannot be opened, so callers need no extra
    // case.
    if (gPlatform.getFileSize && gPlatform.getFileSize(path) > FW_PACKAGE_MAX_FILE_SIZE)
        return PlatformFileStatus_CannotOpenForReading;
    *out = {};
    return gPlatform.readEntireFile(arena, path, out);
}

u32 import_fw_update(OA_String path, FwUpdate* out, OA_MemoryArena* dest, OA_MemoryArena* temp)
{
    OA_Buffer file = {};
    if (fw_read_package_file(temp, path, &file) != PlatformFileStatus_Ok)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Could not open firmware package! %S", path);
        return 0;
    }
    if (!file.size)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Firmware package is empty! %S", path);
        return 0;
    }
    FwUpdate unpacked = fw_unpack(temp, file, OA_ProductId_Zr5);
    if (!unpacked.data.size)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Could not unpack firmware package! %S", path);
        return 0;
    }
    // Tested before out is written. The bootloader fixup is not held to this rule, since
    // load_firmware_resource_packages unpacks it without coming through here.
    if (unpacked.version.major == 0)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Firmware package has unsupported version! %V",
               unpacked.version);
        return 0;
    }
    out->version = unpacked.version;
    out->data = {};
    void* copy = allocate_copy_(dest, unpacked.data.size, unpacked.data.data, no_clear_alloc_info());
    if (copy)
    {
        out->data.size = unpacked.data.size;
        out->data.data = (u8*)copy;
    }
    return 1;
}

// Keeps both payloads as unpacked text in the permanent arena; start_update parses them anew for
// each update, because the parsed blocks go with update->arena at its end. The fixup comes first,
// and if it fails the built-in firmware is not tried. Either failure is reported as fatal and
// gives 0.
u32 load_firmware_resource_packages(UpdateState* update, OA_Buffer* fixup, FwUpdate* builtIn,
                                    OA_MemoryArena* permanent, OA_MemoryArena* transient)
{
    update->logGroup = get_or_create_log_group(gLogger, OA_STR("FW-Update"), OA_LogLevel_Debug, gLogger->defaultFlags);
    update_reset(update);

    OA_String fixupPath = allocate_stringf_(transient, "%S%S%S", gPlatform.resourcesPath, gPlatform.pathSeparator,
                                            OA_STR("zr5-bootloader-fixup.dat"));
    OA_String builtInPath = allocate_stringf_(transient, "%S%S%S", gPlatform.resourcesPath,
                                              gPlatform.pathSeparator, OA_STR("zr5-firmware-built-in.dat"));

    OA_Buffer file = {};
    u32 fixupOk = 0;
    if (fw_read_package_file(transient, fixupPath, &file) != PlatformFileStatus_Ok)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Could not open bootloader fixup! %S", fixupPath);
    }
    else if (!file.size)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Bootloader fixup is empty! %S", fixupPath);
    }
    else
    {
        FwUpdate unpacked = fw_unpack(transient, file, OA_ProductId_Zr5);
        // One null pointer stands for a package that did not unpack and for a copy that could not
        // be allocated, so both take the same warning below.
        void* copy = unpacked.data.size ? allocate_copy_(permanent, unpacked.data.size, unpacked.data.data) : nullptr;
        if (copy)
        {
            fixup->size = unpacked.data.size;
            fixup->data = (u8*)copy;
            fixupOk = 1;
        }
        else
        {
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Could not unpack bootloader fixup! %S", fixupPath);
        }
    }
    if (!fixupOk)
    {
        gPlatform.errorMessage(PlatformErrorType_Fatal, (char*)"Error while loading bootloader fixup!");
        return 0;
    }
    if (!import_fw_update(builtInPath, builtIn, permanent, transient))
    {
        gPlatform.errorMessage(PlatformErrorType_Fatal, (char*)"Error while loading built-in firmware!");
        return 0;
    }
    return 1;
}

u32 load_firmware_resources(AppState* app)
{
    return load_firmware_resource_packages(&app->update, &app->bootloaderFixup, &app->builtInFirmware,
                                           &app->permanentArena, &app->transientArena);
}

// [SECTION] Update start and flows
#define UPDATE_MAX_RESTARTS_IN_A_ROW 5u
// Compared with a plain greater-than: ten refused sends in a row are borne and the eleventh makes
// the try overdue. A send that goes out sets the count back to 0.
#define UPDATE_MAX_FAILED_SENDS 10u
#define UPDATE_MAX_REPLY_WAIT 1.0f

// Marks the update as over but says nothing of how it ended. Callers first read the loudspeaker's
// state, then call this, then set failed and the end values; update_frame sees active at 0 and
// tells the user. The fields named lastFailed and the end values survive this call.
void update_end(UpdateState* update)
{
    update_reset(update);
    update->active = 0;
    update->sinceAnswer = 0.0f;
    update->stopHold = 0.0f;
    update->stopRequested = 0;
}

// Drops everything received so far by moving the read index up to the write index. No bytes are
// touched, so the input thread may go on writing, and a message that arrives after the load stays
// on the ring for the next read.
void update_flush_midi_input(UpdateState* update)
{
    CircularBuffer* ring = update->midiInput;
    if (!ring) return;
    u64 write = __atomic_load_n(&ring->writeIndex, __ATOMIC_ACQUIRE);
    __atomic_store_n(&ring->readIndex, write, __ATOMIC_RELEASE);
}

// Besides the step state, the retry count and the silence are cleared, so that trouble in one
// stage neither shortens the tries of the next nor keeps Stop offered there.
void update_next_stage(UpdateState* update)
{
    ++update->stage;
    update_clear_step_state(update);
    update->restartsInARow = 0;
    update->sinceAnswer = 0.0f;
    update->stopHold = 0.0f;
}

// 1 in a stage where the bootloader machine programs.
static u32 update_programming(UpdateState* update)
{
    if (update->kind == UpdateKind_Standard) return update->stage == StandardStage_WriteFirmware;
    if (update->kind == UpdateKind_Legacy)
        return update->stage == LegacyStage_PrepareBootloader || update->stage == LegacyStage_WriteFirmware;
    // A recovery does not program under its own kind. It can only do so under one of the two
    // others, which is why the recovery flag is kept apart from the kind.
    return 0;
}

// Where the bootloader machine of a programming stage was working: the
// erase piece or the chunk. 0 when it was at none.
static u32 update_machine_address(UpdateState* update, u32* address)
{
    Bootloader* b = update->bootloader;
    // Outside the programming stages the machine's fields say nothing about the current work, so a
    // failure there is logged without an address.
    if (!b || !update_programming(update)) return 0;
    if (b->state == BootloaderState_Failed)
    {
        *address = b->failedAddress;
        return b->failedKnown;
    }
    if (b->state == BootloaderState_Erase)
    {
        *address = b->eraseAddress;
        return 1;
    }
    // An index equal to image.count names no block and must not be followed. Otherwise the chunk
    // lies at the block's start plus the offset: block 0x800 with offset 0x40 gives 0x840.
    if ((b->state == BootloaderState_Write || b->state == BootloaderState_Verify) && b->blockIndex < b->image.count)
    {
        *address = b->image.blocks[b->blockIndex].address + b->blockOffset;
        return 1;
    }
    return 0;
}

// Packs the version into one number to compare loudspeakers by: major 1, minor 6, build 2 gives
// 0x01060002. A major of 0 means the version was not read and gives 0, which update_give_up takes
// as unknown and not as a different loudspeaker.
static u32 update_device_identity(UpdateState* update)
{
    OA_Version v = update->deviceVersion;
    return v.major ? (u32)v.build | (u32)v.minor << 16 | (u32)v.major << 24 : 0;
}

// Ends the update as failed and works out three things for the box: the state the loudspeaker is
// left in, the cause, and whether its memory is to blame. All of it is gathered before update_end,
// which frees the Bootloader struct and resets the kind and step that these answers depend on.
void update_give_up(UpdateState* update, const char* reason)
{
    u32 address = 0;
    if (update_machine_address(update, &address))
        OA_LOG(update->logGroup, OA_LogLevel_Error, "Firmware update failed in stage %u at 0x%06X: %s", update->stage,
               address, reason);
    else
        OA_LOG(update->logGroup, OA_LogLevel_Error, "Firmware update failed in stage %u: %s", update->stage, reason);
    u32 state = update_speaker_state(update);
    // When no trouble was noted the cause is taken to be silence. If the bootloader machine itself
    // failed, its own record replaces this: no known address means the update was refused, a known
    // one with answers means wrong answers, and a known one without means silence.
    u32 trouble = update->trouble ? update->trouble : UpdateTrouble_Silence;
    u32 ending = UpdateEnding_Failed;
    Bootloader* b = update->bootloader;
    u32 machineFailed = b && update_programming(update) && b->state == BootloaderState_Failed;
    if (machineFailed) trouble = !b->failedKnown ? UpdateTrouble_Refused : b->runAnswered ? UpdateTrouble_Wrong
                                                                                          : UpdateTrouble_Silence;
    // Only bytes the loudspeaker sent back from the right address, and other
    // than written, tell of its memory; silence tells of the connection.
    if (machineFailed && b->failedKnown && b->runReadBackWrong)
    {
        u32 device = update_device_identity(update);
        // An unknown identity on either side does not count against a match, since a recovery may
        // start without a version. Then the bootloader version alone decides. With both known,
        // 0x01060002 against 0x01060003 is another loudspeaker.
        u32 sameSpeaker = update->lastFailedBootloader == b->versionRead &&
                          (!device || !update->lastFailedDevice || device == update->lastFailedDevice);
        // The image is recognised by the CRC and size of its payload, both taken in start_update.
        // If an update read back wrong at 0x1240 and the recovery after it does so at 0x1240 with
        // the same image, the memory is blamed; at 0x1280 it is an ordinary failure, and 0x1280
        // becomes the address to compare with next time.
        u32 sameImage = update->lastFailedImage == update->imageCrc && update->lastFailedImageSize == update->imageSize;
        // Only a recovery follows a failed update of the same loudspeaker:
        // an update needs it running its firmware, which a finished
        // recovery (or another loudspeaker) gives.
        if (update->recovery && update->lastFailedKnown && update->lastFailedAddress == b->failedAddress &&
            sameSpeaker && sameImage && state != UpdateSpeaker_RowZeroOpen)
        {
            OA_LOG(update->logGroup, OA_LogLevel_Error,
                   "Read back wrong again at 0x%06X, as in the update before: the memory of the ZR5 seems faulty",
                   b->failedAddress);
            ending = UpdateEnding_FaultyMemory;
        }
        update->lastFailedKnown = 1;
        update->lastFailedAddress = b->failedAddress;
        update->lastFailedImage = update->imageCrc;
        update->lastFailedImageSize = update->imageSize;
        update->lastFailedBootloader = b->versionRead;
        // An unknown identity must not wipe a known one, or a recovery without a version would
        // lose which loudspeaker the update before it had failed on.
        if (device) update->lastFailedDevice = device;
        update->endAddress = b->failedAddress;
    }
    else
    {
        // A failure of another sort breaks the pair. Wrong bytes, then a lost connection, then
        // wrong bytes at the same address do not add up to faulty memory.
        update->lastFailedKnown = 0;
    }
    OA_LOG(update->logGroup, OA_LogLevel_Warning, "%s",
           trouble == UpdateTrouble_Silence ? "The ZR5 no longer answers: the connection to it was lost"
           : trouble == UpdateTrouble_Wrong ? "The ZR5 answered, but not as asked"
                                            : "The ZR5's bootloader cannot take this update");
    update_end(update);
    update->failed = ending;
    update->endState = state;
    update->endTrouble = trouble;
}

// Sends a 3-byte message that the port may take in pieces, and returns 1 once the last byte is
// out. If only 1 byte is taken, partialSent becomes 1 and the result is 0; the next call offers
// the remaining 2. The caller must come back with the same message until it gets 1, or two
// messages would be mixed.
u32 update_send_whole(UpdateState* update, const u8* message)
{
    u32 done = update->partialSent < 3 ? update->partialSent : 0;
    u8* rest = (u8*)message + done;
    u32 sent = update->midiOutput && gPlatform.midiSend ? gPlatform.midiSend(update->midiOutput, 3 - done, rest) : 0;
    // A port that reports more than it was given is cut to what was asked, so done cannot pass 3
    // and the test for a whole message holds.
    done += sent < 3 - done ? sent : 3 - done;
    update->partialSent = done < 3 ? done : 0;
    return done == 3;
}

// Sends one control change on the second MIDI channel and moves a step on once it is out whole;
// until then each call counts a failed send. The value is cut to 7 bits because the top bit would
// make it a MIDI status byte.
void update_send_request(UpdateState* update, u8 controller, u8 value)
{
    u8 message[3] = {0xB1, controller, (u8)(value & 0x7F)};
    if (update_send_whole(update, message))
    {
        update->failureCount = 0;
        // Has to come before the step is raised: it looks up what the current step's request does
        // to the loudspeaker, and a later step may belong to another row of the table.
        update_step_sent(update);
        ++update->step;
    }
    else
    {
        ++update->failureCount;
    }
}

// Waits a second before it empties the ring, so that messages still on their way are dropped too.
// The wait is only set here; update_run_flow counts it down and raises the step, after which the
// flush runs and the stage is done.
void update_stage_flush_midi(UpdateState* update)
{
    if (update->step == FlushStep_Buffer) update->waitTimer = 1.0f;
    else if (update->step == FlushStep_Flush) update_flush_midi_input(update), ++update->step;
    else update_next_stage(update);
}

// Sends one request, then gives the loudspeaker 2 seconds before the next stage. No answer is
// read: the step after the wait comes from the timer in update_run_flow, not from a reply.
void update_stage_request(UpdateState* update, u8 controller, u8 value)
{
    if (update->step == RequestStep_Send) update_send_request(update, controller, value);
    else if (update->step == RequestStep_Wait) update->waitTimer = 2.0f;
    else update_next_stage(update);
}

// Reaching the last step only tells that the machine stopped, so its state is looked at before
// moving on. For that reason update_last_step gives 0 for this stage: the general rule in
// update_run_flow would otherwise take a failed run for a finished one.
void update_stage_write_firmware(UpdateState* update, f32 dt)
{
    standard_write_firmware(update, dt);
    if (update->step < WriteStep_Done) return;
    if (update->bootloader->state == BootloaderState_Failed) update_give_up(update, "the bootloader run failed");
    else update_next_stage(update);
}

// An image the standard machine can write: some block holds 0x800.
static u32 update_image_holds_program(HexFile image)
{
    for (u32 i = 0; i < image.count; ++i)
    {
        HexBlock* b = &image.blocks[i];
        // The start address must lie inside a block, not just before one. A block at 0x7C0 with
        // 0x80 bytes ends at 0x840 and holds 0x800; one that begins at 0x801 does not. The end is
        // summed in 64 bits so that a block near the top of the address range cannot wrap.
        if (b->address <= BOOTLOADER_PROGRAM_START && (u64)b->address + b->size > BOOTLOADER_PROGRAM_START) return 1;
    }
    return 0;
}

void update_warn_outside_flash(u32 address)
{
    u8 text[128];
    // The formatter is given one byte less than the buffer, which leaves room for the terminator
    // that errorMessage needs.
    OA_String line =
        stringf(sizeof(text) - 1, text, "The firmware image has data outside the flash at 0x%06X!", address);
    text[line.size] = 0;
    OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "%S", line);
    gPlatform.errorMessage(PlatformErrorType_Warning, (char*)text);
}

// Applies to a picked file the tests start_update makes again on the image it loads, so that a bad
// file is refused at the pick. The parsed blocks land in temp and are of no use afterwards;
// outside matters only when the result is UpdateImage_OutsideFlash.
u32 update_check_image(OA_Buffer payload, OA_MemoryArena* temp, u32* outside)
{
    if (!payload.size) return UpdateImage_Invalid;
    HexFile image = update_parse_image(temp, payload);
    if (!image.count || !update_image_holds_program(image)) return UpdateImage_Invalid;
    if (bootloader_image_outside_flash(image, outside)) return UpdateImage_OutsideFlash;
    return UpdateImage_Ok;
}

u32 update_pick_file_package(AppState* app, OA_String path)
{
    // Imported beside the package in use, which goes only once this one is
    // good: one package's copy at a time, however often a file is picked.
    OA_MemoryArena incoming = {};
    FwUpdate picked = {};
    u32 outside = 0;
    u32 check = UpdateImage_Invalid;
    {
        // Only the file, its unpacked form and the parsed blocks are taken back here. The payload
        // was copied into incoming and outlives the scratch memory.
        OA_TemporaryMemory scratch = begin_temporary_memory(&app->transientArena);
        // The size is tested as well, because the import also returns 1 when the package was good
        // but its copy could not be allocated.
        if (import_fw_update(path, &picked, &incoming, &app->transientArena) && picked.data.size)
            check = update_check_image(picked.data, &app->transientArena, &outside);
        end_temporary_memory(scratch);
    }
    if (check != UpdateImage_Ok)
    {
        free_arena(&incoming);
        if (check == UpdateImage_OutsideFlash)
        {
            update_warn_outside_flash(outside);
        }
        else
        {
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Invalid firmware package!");
            gPlatform.errorMessage(PlatformErrorType_Warning, (char*)"Invalid firmware package!");
        }
        return 0;
    }
    // The old arena is freed before its handle is overwritten, or its memory could no longer be
    // reached. The app then owns incoming, and fileFirmware must be replaced along with it, since
    // its old data lay in the freed arena.
    free_arena(&app->fileFirmwareArena);
    app->fileFirmwareArena = incoming;
    app->fileFirmware = picked;
    return 1;
}

// Checks and loads everything before the speaker thread is stopped, so each refusal up to there
// leaves the normal operation running. Past that point a failure has to resume the thread itself.
// Nothing is sent here: the update is only set up, and update_frame runs it. A recovery is let
// through with any loudspeaker count and without a known version.
void start_update(AppState* app, FwUpdate firmware, OA_Version deviceVersion, int recovery)
{
    UpdateState* update = &app->update;
    if (!recovery && app->speakerCount != 1)
    {
        gPlatform.errorMessage(PlatformErrorType_Warning, (char*)"There should only be 1 ZR5 connected!");
        return;
    }
    // A version of major 0 is not read yet: the kind rule would take the
    // legacy flow for a loudspeaker that may have the new bootloader.
    if (!recovery && deviceVersion.major == 0)
    {
        gPlatform.errorMessage(PlatformErrorType_Warning, (char*)"The firmware version of the ZR5 is not known yet!");
        return;
    }
    u32 version = (u32)deviceVersion.build | ((u32)deviceVersion.minor << 16) | ((u32)deviceVersion.major << 24);
    // Packed as major, minor, build, with bit 15 of the build left out of the first comparison.
    // 0x01060000 is legacy, 0x01060001 is standard. 0x01068000 would be masked to 0x01060000 and
    // taken for legacy, so it is named on its own. 0x01058001 becomes 0x01050001 and stays legacy.
    u32 kind = recovery                                                        ? UpdateKind_Recovery
               : ((version & ~0x8000u) > 0x01060000u || version == 0x01068000u) ? UpdateKind_Standard
                                                                               : UpdateKind_Legacy;
    // Sets the kind back to standard, so the chosen one waits in the local until the update is
    // sure to start. It also has to come before the load below, whose blocks go into the arena it
    // frees.
    update_reset(update);
    update->deviceVersion = deviceVersion;

    u32 loaded;
    if (kind == UpdateKind_Standard)
    {
        update->firmware = update_parse_image(&update->arena, firmware.data);
        loaded = update->firmware.count > 0;
    }
    else
    {
        // A recovery loads the legacy set because it first probes for the old bootloader, which
        // may need the fixup and row 0. It therefore also fails when the image has no full row at
        // address 0.
        loaded = load_legacy_firmware(update, app->bootloaderFixup, firmware.data);
    }
    if (!loaded || !update_image_holds_program(update->firmware))
    {
        gPlatform.errorMessage(PlatformErrorType_Warning, (char*)"Failed to load firmware files!");
        update_reset(update);
        return;
    }
    // Nothing is erased for an image the bootloader cannot write whole.
    u32 outside = 0;
    if (bootloader_image_outside_flash(update->firmware, &outside))
    {
        update_warn_outside_flash(outside);
        update_reset(update);
        return;
    }

    Zr5MidiHandler* handler = &app->midiHandler;
    if (!app_stop_speaker_thread(app))
    {
        // The handler may still use the ports: no update now. The request
        // is withdrawn only while it is still a request; a thread that took
        // it meanwhile has stopped, and the update goes on.
        u32 requested = Zr5Thread_StopRequested;
        // On a failed exchange requested receives the state the thread is really in. If the
        // exchange succeeds, the thread keeps running and the update is dropped; if it fails with
        // Stopped, the update goes on; any other state drops it as well.
        if (handler->threadState.compare_exchange_strong(requested, Zr5Thread_Run, std::memory_order_acq_rel,
                                                         std::memory_order_acquire) ||
            requested != Zr5Thread_Stopped)
        {
            OA_LOG(update->logGroup, OA_LogLevel_Warning,
                   "The speaker thread did not stop: the update was not started");
            update_reset(update);
            return;
        }
    }
    // Allowed only now that the thread has ended, since the arena belongs to it;
    // update_resume_speaker_thread creates the next thread from the same arena.
    reset_arena(&handler->threadArena);

    update->active = 1;
    update->kind = kind;
    update->stage = 0;
    update_clear_step_state(update);
    update->restartsInARow = 0;
    update->failed = UpdateEnding_None;
    update->lastEnding = UpdateEnding_None;
    update->reached = 0;
    update->trouble = UpdateTrouble_None;
    update->endTrouble = UpdateTrouble_None;
    // Taken over the payload as delivered, not over the parsed blocks. The fields named lastFailed
    // are not cleared here, because update_give_up compares them with this update.
    update->imageCrc = crc32(firmware.data.size, firmware.data.data, &gCrc32IeeeSpec);
    update->imageSize = firmware.data.size;
    update->foundBootloader = 0;
    update->sinceAnswer = 0.0f;
    update->stopHold = 0.0f;
    update->stopRequested = 0;
    // Stays set to the end of the update whatever becomes of the kind, so that the texts and the
    // faulty-memory rule still know it began as a recovery.
    update->recovery = kind == UpdateKind_Recovery;
    update->endState = 0;
    update->endAddress = 0;
    update->midiInput = app->midiInput;
    update->midiOutput = handler->outputPort.load(std::memory_order_acquire);

    Bootloader* b = allocate_struct_(&update->arena, Bootloader, align_alloc_info(alignof(Bootloader)));
    if (b)
    {
        b->context.logGroup =
            get_or_create_log_group(gLogger, OA_STR("Bootloader"), OA_LogLevel_None, gLogger->defaultFlags);
        // write_func and read_func read this address as an UpdateMidiPair, so midiInput and
        // midiOutput must stay next to each other in UpdateState, in the order and with the types
        // of that struct. As it points at the live fields, an output port changed by update_frame
        // is used from the next send on.
        b->context.user = &update->midiInput;
        b->context.write = write_func;
        b->context.read = read_func;
        b->context.sysexMode = 0;
    }
    update->bootloader = b;
    // The thread is already stopped here and active goes back to 0, so this branch resumes it
    // itself as update_frame does at an ordinary end.
    if (!b)
    {
        update_end(update);
        update_resume_speaker_thread(app);
        gPlatform.errorMessage(PlatformErrorType_Warning, (char*)"Failed to load firmware files!");
        return;
    }
    app_request_window_size(app);
}

// Starts a new speaker thread with fresh timers. It may be called only when the old one has
// stopped, or two threads would share the handler and its arena.
void update_resume_speaker_thread(AppState* app)
{
    Zr5MidiHandler* handler = &app->midiHandler;
    handler->resendTimer = 0.2f;
    handler->resendCount = 0;
    handler->pollTimer = 0.0f;
    handler->announceTimer = 1.6f;
    handler->waitTimer = 0.0f;
    handler->sendWindow = 50;
    // The update wrote to the loudspeakers: what they reported before counts
    // no more until they report again.
    zr5_midi_handler_forget_reports(handler);
    // With the count at 0 a new update is refused until the loudspeaker has been found again; a
    // recovery is not.
    app->speakerCount = 0;
    app->syncState = 0;
    app_request_window_size(app);
    // Stored after the handler's fields are set: a thread that reads Run with acquire order then
    // sees those values as well.
    handler->threadState.store(Zr5Thread_Run, std::memory_order_release);
    gPlatform.createThread(&handler->threadArena, zr5_midi_handle_thread, handler);
}

// The step at which each stage of each flow moves on; 0 where the stage
// decides itself (the programming stages and the closing ones).
static u32 update_last_step(u32 kind, u32 stage)
{
    // The entries stand in stage order and are picked by the stage's number, so a new stage needs
    // its entry at the same place. A stage past the end gives 0, which update_run_flow takes as no
    // rule.
    static const u8 standard[] = {FlushStep_Done, RequestStep_Done, 0, 0};
    static const u8 legacy[] = {FlushStep_Done, PrepareSpeakerStep_Done, RequestStep_Done, InsertStep_Done,
                                RequestStep_Done, RepairStep_Done, 0, 0};
    static const u8 recovery[] = {FlushStep_Done, ProbeStep_Done, VersionStep_Done, 0};
    if (kind == UpdateKind_Standard) return stage < sizeof(standard) ? standard[stage] : 0;
    if (kind == UpdateKind_Legacy) return stage < sizeof(legacy) ? legacy[stage] : 0;
    return stage < sizeof(recovery) ? recovery[stage] : 0;
}

// [SECTION] The loudspeaker's state at each step
// What the user is told follows what may have reached the loudspeaker: a
// request counts from the moment it is out (its answer may be what was
// lost), until an answer or a read-back proves otherwise.
static const UpdateStateRow gStandardStates[] = {
    {StandardStage_FlushMidi, FlushStep_Buffer, UpdateSpeaker_Unchanged, UpdateSpeaker_Unchanged, "nothing"},
    {StandardStage_EnterBootloader, RequestStep_Send, UpdateSpeaker_Unchanged, UpdateSpeaker_InBootloader,
     "the ring's count query; once out, Upload (boot flag 00, into the bootloader)"},
    {StandardStage_EnterBootloader, RequestStep_Wait, UpdateSpeaker_InBootloader, UpdateSpeaker_InBootloader,
     "Upload"},
    {StandardStage_WriteFirmware, WriteStep_SetUp, UpdateSpeaker_InBootloader, UpdateSpeaker_InBootloader,
     "erases, writes and read-backs from 0x800, the boot flag FF, the reset"},
    {StandardStage_Done, 0, UpdateSpeaker_Updated, UpdateSpeaker_Updated, "the whole firmware, read back"},
};
// Each row holds a stage, a step, the state before that step's request is out, the state once it
// is, and what is sent. Rows must rise by stage and then step, since a row counts until the next
// one begins. The erase of row 0 is the step that takes the loudspeaker from waiting in its
// bootloader to not starting at all.
static const UpdateStateRow gLegacyStates[] = {
    {LegacyStage_FlushMidi, FlushStep_Buffer, UpdateSpeaker_Unchanged, UpdateSpeaker_Unchanged, "nothing"},
    {LegacyStage_PrepareSpeaker, PrepareSpeakerStep_Unlock, UpdateSpeaker_Unchanged, UpdateSpeaker_Unchanged,
     "the ring's count query, the EEPROM unlock, block select and reads"},
    {LegacyStage_PrepareSpeaker, PrepareSpeakerStep_WriteBytes, UpdateSpeaker_Unchanged, UpdateSpeaker_Prepared,
     "EEPROM 0x3F0-0x3FE; once out, the boot flag 0x3FF = 00"},
    {LegacyStage_PrepareSpeaker, PrepareSpeakerStep_Lock, UpdateSpeaker_Prepared, UpdateSpeaker_Prepared,
     "the boot flag 00, the lock"},
    {LegacyStage_EnterLegacyBootloader, RequestStep_Send, UpdateSpeaker_Prepared, UpdateSpeaker_InBootloader,
     "the ring's count query; once out, Upload (into the old bootloader)"},
    {LegacyStage_EnterLegacyBootloader, RequestStep_Wait, UpdateSpeaker_InBootloader, UpdateSpeaker_InBootloader,
     "Upload"},
    {LegacyStage_InsertBootloader, InsertStep_Activate, UpdateSpeaker_InBootloader, UpdateSpeaker_InBootloader,
     "the new bootloader's rows through the old one"},
    {LegacyStage_EnterNewBootloader, RequestStep_Send, UpdateSpeaker_InBootloader, UpdateSpeaker_InBootloader,
     "Reboot into the new bootloader"},
    {LegacyStage_PrepareBootloader, RepairStep_EraseRowZero, UpdateSpeaker_InBootloader, UpdateSpeaker_RowZeroOpen,
     "once out, the erase of row 0"},
    {LegacyStage_PrepareBootloader, RepairStep_WriteRowZero, UpdateSpeaker_RowZeroOpen, UpdateSpeaker_RowZeroOpen,
     "the erase of row 0, its bytes until they read back right"},
    {LegacyStage_PrepareBootloader, RepairStep_Reboot, UpdateSpeaker_InBootloader, UpdateSpeaker_InBootloader,
     "row 0 read back right; the reset, the erase of the rest below 0x800"},
    {LegacyStage_WriteFirmware, WriteStep_SetUp, UpdateSpeaker_InBootloader, UpdateSpeaker_InBootloader,
     "erases, writes and read-backs from 0x800, the boot flag FF, the reset"},
    {LegacyStage_Done, 0, UpdateSpeaker_Updated, UpdateSpeaker_Updated, "the whole firmware, read back"},
};
// Both state columns are equal throughout, so no probe can raise what the user is told: a recovery
// that finds nothing ends with the loudspeaker untouched.
static const UpdateStateRow gRecoveryStates[] = {
    {RecoveryStage_FlushMidi, FlushStep_Buffer, UpdateSpeaker_Untouched, UpdateSpeaker_Untouched, "nothing"},
    {RecoveryStage_CheckLegacyBootloader, ProbeStep_LowAddress, UpdateSpeaker_Untouched, UpdateSpeaker_Untouched,
     "the old bootloader's address requests (nothing written)"},
    {RecoveryStage_CheckStandardBootloader, VersionStep_Request, UpdateSpeaker_Untouched, UpdateSpeaker_Untouched,
     "the version request"},
    {RecoveryStage_Done, 0, UpdateSpeaker_Untouched, UpdateSpeaker_Untouched, "nothing that writes"},
};

const UpdateStateRow* update_state_table(u32 kind, u32* count)
{
    if (kind == UpdateKind_Standard) return *count = OA_ARRAY_COUNT(gStandardStates), gStandardStates;
    if (kind == UpdateKind_Legacy) return *count = OA_ARRAY_COUNT(gLegacyStates), gLegacyStates;
    return *count = OA_ARRAY_COUNT(gRecoveryStates), gRecoveryStates;
}

// The row the current stage and step fall in: the last one at or before them.
static const UpdateStateRow* update_state_row(UpdateState* update)
{
    u32 count = 0;
    const UpdateStateRow* table = update_state_table(update->kind, &count);
    const UpdateStateRow* row = &table[0];
    for (u32 i = 0; i < count; ++i)
    {
        const UpdateStateRow* r = &table[i];
        // Later matches replace earlier ones, so the loop ends at the last row reached. A legacy
        // update at a step between WriteBytes and Lock gets the WriteBytes row; at step 0 of the
        // next stage the rows of all earlier stages match too, but the new stage's first row comes
        // last.
        if (r->stage < update->stage || (r->stage == update->stage && r->step <= update->step)) row = r;
    }
    return row;
}

// Raises reached and never lowers it. States are compared by their numbers, so the order of the
// UpdateSpeaker values carries meaning, and a new one has to be put in at the right place.
void update_step_sent(UpdateState* update)
{
    u32 sent = update_state_row(update)->sent;
    if (sent > update->reached) update->reached = sent;
}

// The counterpart of update_step_sent: only lowers. Once row 0 has read back right, for example,
// this is what takes reached down from RowZeroOpen; the table's lower entry alone would not, as
// the larger of the two is told.
void update_state_proven(UpdateState* update, u32 state)
{
    if (update->reached > state) update->reached = state;
}

void update_note_trouble(UpdateState* update, u32 trouble) { update->trouble = trouble; }

// How long the flow waits on no right answer before it offers Stop (a
// bootloader request times out after 2 s), and how long Stop stays offered
// once the loudspeaker answers right again.
#define UPDATE_STOP_OFFER_SECONDS 2.0f
#define UPDATE_STOP_HOLD_SECONDS 5.0f

// Two seconds without a right answer offer Stop. If answers then return, sinceAnswer drops to 0
// but stopHold runs for about 5 more seconds, so the button does not vanish under the user's hand.
u32 update_stop_offered(UpdateState* update)
{
    return update->active && (update->sinceAnswer >= UPDATE_STOP_OFFER_SECONDS || update->stopHold > 0.0f);
}

// Meant for right answers only. The retry count is left alone, so a loudspeaker that answers now
// and then cannot keep a stage going without end.
void update_note_answer(UpdateState* update)
{
    update->sinceAnswer = 0.0f;
    update->trouble = UpdateTrouble_None;
}

// The table alone is not enough after a restart. If the erase of row 0 went out and the stage goes
// back to step 0, the row there says InBootloader, while reached still holds RowZeroOpen, and that
// larger value is what the user must hear.
u32 update_speaker_state(UpdateState* update)
{
    u32 state = update_state_row(update)->before;
    return update->reached > state ? update->reached : state;
}

const char* update_speaker_state_text(u32 state)
{
    switch (state)
    {
    case UpdateSpeaker_Unchanged:
        return "Nothing was changed on the ZR5: it runs its firmware as before,\nand the update can be started again.";
    case UpdateSpeaker_Untouched:
        return "Nothing was changed on the ZR5: it is as it was before the recovery.\n"
               "Check its cable and power, then use \"Attempt Recovery\" again.";
    case UpdateSpeaker_Prepared:
        return "The ZR5 still runs its firmware, but once switched off and on it waits in its bootloader:\n"
               "start the update again, or use \"Attempt Recovery\" if it is no longer found.";
    case UpdateSpeaker_InBootloader:
        return "The ZR5 waits in its bootloader and does not run its firmware until \"Attempt Recovery\"\n"
               "has finished the update. It may be switched off meanwhile.";
    case UpdateSpeaker_Updated: return "The ZR5 runs its new firmware.";
    // RowZeroOpen lands here, and so does a value without a case of its own: in doubt the user
    // gets the gravest advice.
    default:
        return "The ZR5 will not start again until \"Attempt Recovery\" has finished it:\n"
               "do not switch it off before that.";
    }
}

// The state's sentence on one line (the boxes break it, a log line and the
// window's own dialog do not), in buffer.
static const char* update_state_line(u32 state, u8* buffer, u32 size)
{
    const char* text = update_speaker_state_text(state);
    u32 i = 0;
    // Stops one byte short of the buffer for the terminator, so a sentence that is too long is cut
    // and not written past the end. The size must be at least 1.
    for (; text[i] && i + 1 < size; ++i) buffer[i] = text[i] == '\n' ? ' ' : (u8)text[i];
    buffer[i] = 0;
    return (const char*)buffer;
}

OA_String update_stop_question(OA_MemoryArena* arena, UpdateState* update, u32 quit)
{
    const char* what = update->recovery ? "recovery" : "update";
    u8 line[256];
    const char* state = update_state_line(update_speaker_state(update), line, sizeof(line));
    if (quit) return allocate_stringf_(arena, "Are you sure you want to quit and stop the %s? %s", what, state);
    return allocate_stringf_(arena, "Are you sure you want to stop the %s? %s", what, state);
}

OA_String update_ended_question(OA_MemoryArena* arena, UpdateState* update)
{
    const char* what = update->recovery ? "recovery" : "update";
    // Asked after the end, when failed has already been cleared by update_frame. lastEnding and
    // endState keep their values until the next start. An ending without its own words here, such
    // as faulty memory, reads as failed.
    u32 ending = update->lastEnding;
    const char* how = ending == UpdateEnding_Done          ? "is done"
                      : ending == UpdateEnding_Stopped     ? "was stopped"
                      : ending == UpdateEnding_RingChanged ? "was stopped: the ring changed"
                      : ending == UpdateEnding_NothingFound ? "found nothing to recover"
                                                            : "failed";
    u8 line[256];
    const char* state = update_state_line(update->endState, line, sizeof(line));
    return allocate_stringf_(arena, "The %s %s meanwhile. %s Quit ZR5 Control now?", what, how, state);
}

// Changes nothing and ends nothing. It has to be called while the update still runs, because the
// state is worked out from the current kind, stage and step.
void update_log_left_state(UpdateState* update)
{
    u8 line[256];
    OA_LOG(update->logGroup, OA_LogLevel_Warning, "Left in stage %u of the %s: %s", update->stage,
           update->recovery ? "recovery" : "update", update_state_line(update_speaker_state(update), line, sizeof(line)));
}

#define UPDATE_RING_ANSWER_WAIT 1.0f
#define UPDATE_RING_TRIES 3u

// The update ends before the bootloader entry: `count` loudspeakers
// answered (0: none did), where it counted one.
static void update_end_ring_changed(UpdateState* update, u32 count)
{
    update->ringCount = count;
    // Read before update_end, which resets the kind and step it depends on.
    update->endState = update_speaker_state(update);
    update_end(update);
    update->failed = UpdateEnding_RingChanged;
}

// Asks the ring for its count before a request that must reach just one loudspeaker. ringCheck is
// 0 to send, 1 while waiting and 2 when one has answered. It is called each frame until it gives
// 1, and keeps giving 1 until the step state is cleared. A 0 can also mean that the update has
// just been ended here.
u32 update_check_ring(UpdateState* update, f32 dt)
{
    if (update->ringCheck == 2) return 1;
    if (update->ringCheck == 0)
    {
        // What came before (a stage's late answers) must not be taken for the count.
        update_flush_midi_input(update);
        u8 query[3] = {zr5_status_for_channel(Zr5Channel_Last), Zr5Controller_FW, Zr5Query_CountValue};
        // A query not yet out whole is continued on the next frame. Refusals add to failureCount,
        // so update_run_flow restarts the stage if they go on.
        if (!update_send_whole(update, query))
        {
            ++update->failureCount;
            return 0;
        }
        update->failureCount = 0;
        update->ringCheck = 1;
        update->ringWait = 0.0f;
        ++update->ringTries;
        return 0;
    }
    u8 message[3];
    for (u32 length; (length = update->midiInput ? orvik_midi_read_message(update->midiInput, 3, message) : 0);)
    {
        // The query comes back on channel 13 - k after k loudspeakers.
        if (length != 3 || message[1] != Zr5Controller_FW || message[2] != Zr5Query_CountValue) continue;
        u32 channel = message[0] & 0x0Fu;
        // The channel is checked before the subtraction below, which is unsigned: one above
        // Zr5Channel_Last would turn into a huge count.
        if ((message[0] & 0xF0u) != Zr5Status_ControlChange || channel > Zr5Channel_Last) continue;
        // A query back one channel lower means one loudspeaker, two lower means two. If it returns
        // on its own channel the count is 0, and the update ends at once without further tries.
        u32 count = Zr5Channel_Last - channel;
        if (count == 1)
        {
            update->ringCheck = 2;
            update_note_answer(update);
            return 1;
        }
        OA_LOG(update->logGroup, OA_LogLevel_Error,
               "Firmware update stopped in stage %u: %u loudspeakers answer where the update counted 1", update->stage,
               count);
        update_end_ring_changed(update, count);
        return 0;
    }
    update->ringWait += dt;
    if (update->ringWait <= UPDATE_RING_ANSWER_WAIT) return 0;
    // Up to three queries go out, each with a second to come back. Setting ringCheck to 0 makes
    // the next frame empty the ring and ask again; after the third the update ends with a count of
    // 0.
    if (update->ringTries < UPDATE_RING_TRIES)
    {
        update->ringCheck = 0;
        return 0;
    }
    OA_LOG(update->logGroup, OA_LogLevel_Error, "Firmware update stopped in stage %u: the ring does not answer its count",
           update->stage);
    update_end_ring_changed(update, 0);
    return 0;
}

// One frame of the running flow: the stage, then the retry rules.
static void update_run_flow(UpdateState* update, f32 dt)
{
    // Kept from before the stage runs, because the stage may move on, change the kind or end the
    // update. The tests below compare against these to tell whether the step still belongs to the
    // same stage.
    u32 kind = update->kind, stage = update->stage, step = update->step;
    Bootloader* b = update->bootloader;
    u32 answersBefore = b ? b->answerCount : 0;
    u32 offeredBefore = update_stop_offered(update);
    // While a wait runs the stage is not called at all. When it runs out the step is raised, and
    // the stage sees the new step on the next frame; a wait of 1 second at 0.016 seconds a frame
    // takes about 63 frames.
    if (update->waitTimer > 0.0f)
    {
        update->waitTimer -= dt;
        if (update->waitTimer <= 0.0f)
        {
            update->waitTimer = 0.0f;
            ++update->step;
        }
    }
    else
    {
        // The flow's own waits above do not count as waiting on the loudspeaker.
        update->sinceAnswer += dt;
        if (kind == UpdateKind_Standard) standard_update_stage(update, dt);
        else if (kind == UpdateKind_Legacy) legacy_update_stage(update, dt);
        else recovery_update_stage(update, dt);
    }
    // active has to be tested before b is read: if the stage ended the update, update_end has
    // freed the arena b points into.
    if (update->active && b && b->answerCount != answersBefore && update->stage == stage && update->kind == kind)
        update_note_answer(update);

    // A stage whose step reaches its last value moves on in the same frame.
    u32 last = update_last_step(kind, stage);
    // Skipped when the stage has already moved itself on or the kind has changed, since the step
    // then belongs to another stage and a second advance would jump over one.
    if (update->active && update->kind == kind && update->stage == stage && last && update->step >= last)
        update_next_stage(update);

    if (update->active)
    {
        u32 overdue = update->failureCount > UPDATE_MAX_FAILED_SENDS || update->replyWait > UPDATE_MAX_REPLY_WAIT;
        // Refused sends and unanswered requests are silence; wrong answers
        // counted as failed tries have said so themselves.
        if (overdue && (update->replyWait > UPDATE_MAX_REPLY_WAIT || !update->trouble))
            update_note_trouble(update, UpdateTrouble_Silence);
        // For a recovery, silence is a result: the bootloader it asked for is not there. It goes
        // on to the next stage, while the other kinds try the same one again.
        if (overdue && update->kind == UpdateKind_Recovery)
        {
            update_next_stage(update);
        }
        else if (overdue)
        {
            update_restart_stage(update);
        }
        else if (kind == UpdateKind_Legacy && stage == LegacyStage_PrepareBootloader &&
                 update->stage == LegacyStage_PrepareBootloader && update->step < step)
        {
            // The erase handler steps back without a restart, so without this count an erase that
            // is never answered would be sent again for ever. The comparison with the step from
            // the frame's start is what reveals it.
            ++update->restartsInARow; // an erase sent back
        }
        // With row 0 open the flow keeps trying while the loudspeaker is
        // silent (it may come back; switched off it never starts again),
        // with Stop offered; one that answers wrong is not helped by more.
        if (update->restartsInARow > UPDATE_MAX_RESTARTS_IN_A_ROW &&
            (update_speaker_state(update) != UpdateSpeaker_RowZeroOpen || update->trouble == UpdateTrouble_Wrong))
            update_give_up(update, "too many retries");
    }
    // The give-up above may have ended the update; the Stop offer below is only for one that still
    // runs.
    if (!update->active) return;
    // Stop, once offered, stays a while after the answers come back.
    if (update->sinceAnswer >= UPDATE_STOP_OFFER_SECONDS) update->stopHold = UPDATE_STOP_HOLD_SECONDS;
    else if (update->stopHold > 0.0f) update->stopHold -= dt;
    // Compared with the offer at the frame's start, so the warning is logged once when the offer
    // begins and not on each silent frame.
    if (!offeredBefore && update_stop_offered(update))
        OA_LOG(update->logGroup, OA_LogLevel_Warning, "The ZR5 does not answer in stage %u: retrying", update->stage);
}

// The sentence of a give-up's cause.
static const char* update_trouble_text(u32 trouble)
{
    if (trouble == UpdateTrouble_Wrong) return "the ZR5 answered, but not as asked.";
    if (trouble == UpdateTrouble_Refused) return "the bootloader of the ZR5 cannot take this update.";
    return "the ZR5 no longer answers: the connection to it was lost\n"
           "(check the MIDI cables, the MIDI interface and the power of the ZR5).";
}

// The box for an update that did not finish: what became of the loudspeaker
// and what the user can do about it.
static void update_tell_ending(UpdateState* update, u32 ending)
{
    u8 text[768];
    // Stays empty for an ending that needs no box, such as a finished update, and for the last
    // branch, which shows its fixed text directly. The values used below were stored by whoever
    // ended the update and are not cleared by update_end.
    OA_String line = {};
    const char* state = update_speaker_state_text(update->endState);
    if (ending == UpdateEnding_Failed)
    {
        line = stringf(sizeof(text) - 1, text, "Firmware update failed: %s\n%s", update_trouble_text(update->endTrouble),
                       state);
    }
    else if (ending == UpdateEnding_FaultyMemory)
    {
        line = stringf(sizeof(text) - 1, text,
                       "Firmware update failed again at address 0x%06X, where the update before failed:\n"
                       "the ZR5 answered with other bytes than were written, twice. Its memory seems faulty;\n"
                       "\"Attempt Recovery\" will not mend that: have the ZR5 serviced.\n%s",
                       update->endAddress, state);
    }
    else if (ending == UpdateEnding_Stopped)
    {
        line = stringf(sizeof(text) - 1, text, "The %s was stopped.\n%s", update->recovery ? "recovery" : "update",
                       state);
    }
    else if (ending == UpdateEnding_RingChanged && update->ringCount == 0)
    {
        line = stringf(sizeof(text) - 1, text,
                       "The update was stopped: no ZR5 answered before it was to enter its bootloader,\n"
                       "so nothing was sent to it.\n%s",
                       state);
    }
    else if (ending == UpdateEnding_RingChanged)
    {
        line = stringf(sizeof(text) - 1, text,
                       "The update was stopped: %u ZR5s are connected now, where the update found 1.\n"
                       "None was sent into its bootloader. Connect only the ZR5 to update.\n%s",
                       update->ringCount, state);
    }
    else if (ending == UpdateEnding_NothingFound && (update->foundBootloader & UPDATE_FOUND_BOOTLOADER))
    {
        // The low two bytes hold the version, major above minor: 0x0203 is shown as 2.3. The
        // separate flag tells that a version was received at all.
        line = stringf(sizeof(text) - 1, text,
                       "Recovery: nothing found to recover. The ZR5 answered with bootloader %u.%u,\n"
                       "which this program cannot update; it was left as it was.\n"
                       "A newer ZR5 Control may update it.",
                       (update->foundBootloader >> 8) & 0xFF, update->foundBootloader & 0xFF);
    }
    else if (ending == UpdateEnding_NothingFound)
    {
        gPlatform.errorMessage(PlatformErrorType_Warning,
                               (char*)"Recovery: nothing found. No ZR5 answered in a bootloader.\n"
                                      "A ZR5 running its firmware is found again within a few seconds; otherwise\n"
                                      "check that only that ZR5 is connected and switched on, then use\n"
                                      "\"Attempt Recovery\" again.");
    }
    if (line.size)
    {
        text[line.size] = 0;
        gPlatform.errorMessage(PlatformErrorType_Warning, (char*)text);
    }
}

// Runs one frame of an update: take the current port, take a stop request, run the flow, and close
// up if either ended it. It must be called only while an update is active, since an idle one would
// look like one that just ended and start another speaker thread.
void update_frame(AppState* app, f32 dt)
{
    UpdateState* update = &app->update;
    // Follow the port the connection logic picked (a rescan may move it).
    update->midiOutput = app->midiHandler.outputPort.load(std::memory_order_acquire);
    if (update->stopRequested)
    {
        // A request is used up by one frame whether it is taken or not. The offer is tested again
        // because the loudspeaker may have come back since the user asked, and an old request must
        // not stop the update later.
        update->stopRequested = 0;
        if (update_stop_offered(update))
        {
            // Taken before update_end resets the kind and step; the end values are set after it,
            // for the box and the question on quitting.
            u32 state = update_speaker_state(update);
            u8 line[256];
            OA_LOG(update->logGroup, OA_LogLevel_Error, "Firmware update stopped in stage %u: %s", update->stage,
                   update_state_line(state, line, sizeof(line)));
            update_end(update);
            update->endState = state;
            update->failed = UpdateEnding_Stopped;
        }
        else
        {
            OA_LOG(update->logGroup, OA_LogLevel_Warning, "Stop not taken: the ZR5 answers again");
        }
    }
    if (update->active) update_run_flow(update, dt);
    if (!update->active)
    {
        // The ending is moved to lastEnding and failed is cleared before the user is told, so a
        // later question about this update still finds how it went. The speaker thread is started
        // before the box is shown, so the search for loudspeakers does not depend on when the box
        // is closed.
        u32 ending = update->failed;
        update->failed = UpdateEnding_None;
        update->lastEnding = ending;
        update_resume_speaker_thread(app);
        update_tell_ending(update, ending);
    }
}
