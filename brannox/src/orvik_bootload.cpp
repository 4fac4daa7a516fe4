// orvik_bootload.cpp: the reply test and the write state machine.
#include "orvik_bootload.h"

#include "firmware_util.h"
#include "orvik_log.h"
#include "orvik_strings.h"

// Programs an image into the loudspeaker's flash as a state machine that advances a little per
// call, and reads written chunks back to compare them. standard_write_firmware starts the run and
// drives bootloader_machine_frame until the state is Done or Failed. Within a frame the request
// for the current state is made first, then the exchange is stepped, and a ready reply is judged
// by that same state. A reply either moves the state on or counts as a failure against the retry
// cap. The block index and offset advance only after a matching read-back, so a failed chunk is
// tried again from the same place.
u32 bootloader_check_reply(Bootloader* bootloader, BootloaderCommand expected, u32 dataLength)
{
    BootloaderContext* context = &bootloader->context;
    BootloaderRun reply = context->replyRun;
    if (!reply.size)
    {
        OA_LOG(context->logGroup, OA_LogLevel_Error, "No bytes received");
        return 0;
    }
    if (reply.data[0] != (u8)expected)
    {
        OA_LOG(context->logGroup, OA_LogLevel_Error, "Unexpected command received: %S",
               bootloader_command_name(reply.data[0]));
        return 0;
    }
    if (dataLength == 0) return reply.size == 1;
    u32 field = reply.size >= 2 ? reply.data[1] : 0;
    // Five bytes precede the data: command, length and three address bytes. A version reply has no
    // address, hence the 3 given back: 4 bytes in all imply 4 - 5 + 3 = 2 data bytes. The sum is
    // signed so that a reply shorter than its header goes negative and fails instead of wrapping.
    s64 implied = (s64)reply.size - 5 + (expected == BootloaderCommand_ReadVersion ? 3 : 0);
    if (implied == (s64)field && field == dataLength) return 1;
    OA_LOG(context->logGroup, OA_LogLevel_Error, "Bootloader %S received size mismatch: %u, message size %u",
           bootloader_command_name(expected), (u32)(implied < 0 ? 0 : implied), field);
    return 0;
}

// The first address of [start, end) outside the program flash and the
// configuration row; end when there is none.
static u64 bootload_first_outside(u64 start, u64 end)
{
    // A start inside a writable range jumps to the end of that range; any other start is itself
    // the answer. For 0xFFF0 to 0x10010 the result is 0x10000. The 64-bit type keeps the end of a
    // block near the top of the 32-bit space from wrapping.
    u64 at = start;
    if (at < BOOTLOADER_PROGRAM_END) at = BOOTLOADER_PROGRAM_END;
    else if (at >= BOOTLOADER_CONFIG_ADDRESS && at < BOOTLOADER_CONFIG_ADDRESS + BOOTLOADER_CONFIG_SIZE)
        at = BOOTLOADER_CONFIG_ADDRESS + BOOTLOADER_CONFIG_SIZE;
    return at < end ? at : end;
}

u32 bootloader_image_outside_flash(HexFile image, u32* address)
{
    for (u32 i = 0; i < image.count; ++i)
    {
        HexBlock* b = &image.blocks[i];
        // Blocks starting at 0x300000 or above are passed over because the machine stops writing
        // there. *address stays untouched when the function returns 0.
        if (!b->size || b->address >= BOOTLOADER_WRITABLE_END) continue;
        u64 end = (u64)b->address + b->size;
        u64 first = bootload_first_outside(b->address, end);
        if (first < end)
        {
            *address = (u32)first;
            return 1;
        }
    }
    return 0;
}

// Leaves eraseAddress, retryCap, versionRead and the time-out, invalid-reply and answer counts as
// they were. The version reply sets eraseAddress, so a run started directly in the erase state
// uses the value already in the record.
void bootloader_start(Bootloader* bootloader, HexFile image, BootloaderState state, u32 sysexMode)
{
    bootloader->image = image;
    bootloader->state = state;
    bootloader->blockIndex = 0;
    bootloader->blockOffset = 0;
    bootloader->retryCount = 0;
    bootloader->runAnswered = 0;
    bootloader->runReadBackWrong = 0;
    bootloader->failedKnown = 0;
    bootloader->context.requestRun.size = 0;
    bootloader->context.replyRun.size = 0;
    bootloader->context.sysexMode = sysexMode;
}

static u32 bootload_erase_piece(u32 address)
{
    if (address == BOOTLOADER_CONFIG_ADDRESS) return 64;
    // 0xC040 is the last start from which a full piece still ends inside the program flash: 0xC040
    // + 0x3FC0 = 0x10000. A later start gets only what is left, so 0xC740 gives 0x38C0.
    if (address <= BOOTLOADER_ERASE_PIECE_LAST_START) return BOOTLOADER_ERASE_PIECE;
    return BOOTLOADER_PROGRAM_END - address;
}

// The offset must lie below the block's size, or the unsigned difference wraps. A 500-byte block
// goes out as 248, 248 and 4 bytes; write and read-back both use this function and so agree on the
// length.
static u32 bootload_chunk(HexBlock* block, u32 offset) { return OA_MIN(BOOTLOADER_CHUNK_SIZE, block->size - offset); }

// Passes over empty blocks; 0 when none is left.
static u32 bootload_skip_empty(Bootloader* b)
{
    while (b->blockIndex < b->image.count && b->image.blocks[b->blockIndex].size == 0)
    {
        ++b->blockIndex;
        b->blockOffset = 0;
    }
    return b->blockIndex < b->image.count;
}

static void bootload_make_write(Bootloader* b, u32 standard)
{
    BootloaderContext* c = &b->context;
    if (!b->image.count)
    {
        OA_LOG(c->logGroup, OA_LogLevel_Error, "No block behind the bootloader itself!");
        b->state = BootloaderState_Failed;
        return;
    }
    // No request is made on this path; the boot flag is written on a later pass through the
    // request phase.
    if (!bootload_skip_empty(b))
    {
        b->state = BootloaderState_WriteBootFlag;
        return;
    }
    HexBlock* block = &b->image.blocks[b->blockIndex];
    u32 address = block->address + b->blockOffset;
    if (standard && address < BOOTLOADER_PROGRAM_START)
    {
        // Blocks wholly inside the bootloader's own area are not written.
        while (b->blockIndex < b->image.count &&
               (u64)b->image.blocks[b->blockIndex].address + b->image.blocks[b->blockIndex].size <=
                   BOOTLOADER_PROGRAM_START)
        {
            ++b->blockIndex;
            b->blockOffset = 0;
        }
        if (b->blockIndex >= b->image.count)
        {
            OA_LOG(c->logGroup, OA_LogLevel_Error, "No block behind the bootloader itself!");
            b->state = BootloaderState_Failed;
            return;
        }
        block = &b->image.blocks[b->blockIndex];
        if (block->address > BOOTLOADER_PROGRAM_START)
        {
            OA_LOG(c->logGroup, OA_LogLevel_Error, "Can't find the start of the program");
            b->state = BootloaderState_Failed;
            return;
        }
        // A block that straddles 0x800 is entered part way: one starting at 0x700 gets offset
        // 0x100, so its first 256 bytes are never sent. One starting exactly at 0x800 gets offset
        // 0.
        b->blockOffset = BOOTLOADER_PROGRAM_START - block->address;
        address = BOOTLOADER_PROGRAM_START;
    }
    if (address < BOOTLOADER_WRITABLE_END)
    {
        u32 n = bootload_chunk(block, b->blockOffset);
        u64 outside = bootload_first_outside(address, (u64)address + n);
        if (outside < (u64)address + n)
        {
            // The update start refuses such images; never send a write the
            // bootloader can only refuse.
            OA_LOG(c->logGroup, OA_LogLevel_Error, "Address 0x%06X is outside the flash", (u32)outside);
            b->state = BootloaderState_Failed;
            return;
        }
        bootloader_make_request(c, BootloaderCommand_WriteProgram, address, n, block->data + b->blockOffset);
    }
    else
    {
        // The first chunk at or above 0x300000 ends the writing, and later blocks are not visited.
        // The state has to change together with the request, since the write state would go on to
        // verify a chunk after the reply.
        u8 flag = BOOTLOADER_BOOT_FLAG_RUN;
        bootloader_send_write_eeprom_request(c, BOOTLOADER_BOOT_FLAG_ADDRESS, 1, &flag);
        b->state = BootloaderState_WriteBootFlag;
    }
}

static void bootload_request_phase(Bootloader* b, u32 standard)
{
    BootloaderContext* c = &b->context;
    // This phase runs every frame, so all states but the first wait for an idle context; otherwise
    // a new request would replace one still under way.
    u32 idle = bootloader_is_idle(c);
    switch (b->state)
    {
    case BootloaderState_RequestVersion:
        bootloader_make_request(c, BootloaderCommand_ReadVersion, 0, 2, nullptr);
        b->state = BootloaderState_AwaitVersion;
        break;
    case BootloaderState_AwaitVersion:
        // Being idle here means the earlier version request ended without a usable answer, for
        // instance by a time-out.
        if (idle)
        {
            OA_LOG(c->logGroup, OA_LogLevel_Warning, "Resending the version request");
            bootloader_make_request(c, BootloaderCommand_ReadVersion, 0, 2, nullptr);
        }
        break;
    case BootloaderState_Erase:
        if (idle)
            bootloader_make_request(c, BootloaderCommand_EraseProgram, b->eraseAddress,
                                    bootload_erase_piece(b->eraseAddress), nullptr);
        break;
    case BootloaderState_Write:
        if (idle) bootload_make_write(b, standard);
        break;
    case BootloaderState_Verify:
        if (idle)
        {
            HexBlock* block = &b->image.blocks[b->blockIndex];
            bootloader_make_request(c, BootloaderCommand_ReadProgram, block->address + b->blockOffset,
                                    bootload_chunk(block, b->blockOffset), nullptr);
        }
        break;
    case BootloaderState_WriteBootFlag:
        if (idle)
        {
            u8 flag = BOOTLOADER_BOOT_FLAG_RUN;
            bootloader_send_write_eeprom_request(c, BOOTLOADER_BOOT_FLAG_ADDRESS, 1, &flag);
        }
        break;
    case BootloaderState_ReadBootFlag:
        if (idle) bootloader_make_request(c, BootloaderCommand_ReadEeprom, BOOTLOADER_BOOT_FLAG_ADDRESS, 1, nullptr);
        break;
    case BootloaderState_Reset:
        if (idle) bootloader_make_request(c, BootloaderCommand_Reset, BOOTLOADER_RESET_ADDRESS, 0, nullptr);
        break;
    default: break;
    }
}

static u32 bootload_reply_address(BootloaderContext* c)
{
    u8* p = c->replyRun.data;
    // The address comes lowest byte first: FF 03 00 reads as 0x0003FF.
    return c->replyRun.size >= 5 ? (u32)p[2] | ((u32)p[3] << 8) | ((u32)p[4] << 16) : 0;
}

// The reply to the request of the current state; 1 when it moved the
// machine on to its next step.
static u32 bootload_handle_reply(Bootloader* b, u32 standard)
{
    BootloaderContext* c = &b->context;
    u8* p = c->replyRun.data;
    switch (b->state)
    {
    case BootloaderState_AwaitVersion:
    {
        if (!bootloader_check_reply(b, BootloaderCommand_ReadVersion, 2)) return 0;
        // The minor number comes first, so the bytes 9, 0 mean version 0.9, stored as 0x10009. Bit
        // 16 tells a version that was read from a field still at zero.
        u32 minor = p[2], major = p[3];
        if ((major == 0 && minor == 9) || (major == 1 && minor == 0))
        {
            OA_LOG(c->logGroup, OA_LogLevel_Info, "Bootloader version: %u.%u", major, minor);
            b->versionRead = 0x10000u | major << 8 | minor;
            b->state = BootloaderState_Erase;
            b->eraseAddress = standard ? BOOTLOADER_PROGRAM_START : 0;
        }
        else
        {
            OA_LOG(c->logGroup, OA_LogLevel_Error, "Unsupported bootloader version: %u.%u", major, minor);
            b->state = BootloaderState_Failed;
        }
        return 1;
    }
    case BootloaderState_Erase:
    {
        if (!bootloader_check_reply(b, BootloaderCommand_EraseProgram, 0)) return 0;
        u32 erased = b->eraseAddress;
        if (erased == BOOTLOADER_CONFIG_ADDRESS)
        {
            b->state = BootloaderState_Write;
            return 1;
        }
        u32 piece = bootload_erase_piece(erased);
        // A standard run erases from 0x800, 0x47C0, 0x8780 and 0xC740, the last piece ending at
        // 0x10000. The address then jumps to the configuration row, whose own reply starts the
        // writing. The step is rounded up to a multiple of 64.
        b->eraseAddress = erased + ((piece + 63) & ~63u);
        if (b->eraseAddress >= BOOTLOADER_PROGRAM_END) b->eraseAddress = BOOTLOADER_CONFIG_ADDRESS;
        return 1;
    }
    case BootloaderState_Write:
        if (!bootloader_check_reply(b, (BootloaderCommand)c->lastCommand, 0)) return 0;
        b->state = BootloaderState_Verify;
        // Returning 2 keeps the failure count. Were it cleared here, a chunk that is accepted but
        // reads back wrong each time would be rewritten without end.
        return 2; // half of the chunk's step
    case BootloaderState_Verify:
    {
        // Set before the checks, so that a wrong read-back writes the chunk again instead of
        // merely reading it again. A time-out never gets here and leaves the state at verify,
        // which repeats the read alone.
        b->state = BootloaderState_Write;
        HexBlock* block = &b->image.blocks[b->blockIndex];
        u32 n = bootload_chunk(block, b->blockOffset);
        u32 sent = block->address + b->blockOffset;
        if (!bootloader_check_reply(b, BootloaderCommand_ReadProgram, n)) return 0;
        u32 received = bootload_reply_address(c);
        if (received != sent)
        {
            OA_LOG(c->logGroup, OA_LogLevel_Error, "Received address 0x%06X did not match the send address 0x%06X",
                   received, sent);
            return 0;
        }
        if (!memory_is_equal(n, p + 5, block->data + b->blockOffset))
        {
            OA_LOG(c->logGroup, OA_LogLevel_Error, "Read back not the same as data to write");
            ++b->runReadBackWrong;
            return 0;
        }
        // Only a full match moves the position. Empty blocks are skipped at once, so the state
        // turns to the boot flag right after the last data, and the write and verify states find a
        // block with bytes left.
        b->blockOffset += n;
        if (b->blockOffset >= block->size)
        {
            ++b->blockIndex;
            b->blockOffset = 0;
            if (!bootload_skip_empty(b)) b->state = BootloaderState_WriteBootFlag;
        }
        return 1;
    }
    case BootloaderState_WriteBootFlag:
        if (!bootloader_check_reply(b, BootloaderCommand_WriteEeprom, 0)) return 0;
        b->state = BootloaderState_ReadBootFlag;
        return 2;
    case BootloaderState_ReadBootFlag:
    {
        if (!bootloader_check_reply(b, BootloaderCommand_ReadEeprom, 1)) return 0;
        u32 received = bootload_reply_address(c);
        if (received != BOOTLOADER_BOOT_FLAG_ADDRESS)
        {
            OA_LOG(c->logGroup, OA_LogLevel_Error,
                   "Received address 0x%06X did not match bootload flag address 0x%06X", received,
                   BOOTLOADER_BOOT_FLAG_ADDRESS);
            return 0;
        }
        if (p[5] != BOOTLOADER_BOOT_FLAG_RUN)
        {
            OA_LOG(c->logGroup, OA_LogLevel_Error, "The read back bootflag is not the boot-mode-disable value");
            // Reading it again could never change it: write it again.
            b->state = BootloaderState_WriteBootFlag;
            return 0;
        }
        b->state = BootloaderState_Reset;
        return 1;
    }
    default: return 2;
    }
}

// answered: the loudspeaker replied (wrongly); 0 for a time-out.
static void bootload_count_failure(Bootloader* b, u32 answered)
{
    ++b->retryCount;
    b->runAnswered += answered;
    // With a cap of 10 the eleventh failure in a row gives up. The address and the message are
    // taken before the state becomes Failed, since both depend on the state that failed.
    if (b->retryCap && b->retryCount > b->retryCap)
    {
        BootloaderContext* c = &b->context;
        u32 address = b->state == BootloaderState_Erase ? b->eraseAddress
                      : b->blockIndex < b->image.count
                          ? b->image.blocks[b->blockIndex].address + b->blockOffset
                          : BOOTLOADER_BOOT_FLAG_ADDRESS;
        OA_LOG(c->logGroup, OA_LogLevel_Error, "Giving up after %u failed attempts in state %u at 0x%06X",
               b->retryCount, b->state, address);
        b->failedKnown = 1;
        b->failedAddress = address;
        b->state = BootloaderState_Failed;
        // Emptying both runs leaves no half-finished exchange behind for whatever uses the context
        // next.
        c->requestRun.size = 0;
        c->replyRun.size = 0;
    }
}

// The reset awaits no reply: it counts as made once all its bytes are out.
static void bootload_check_reset_out(Bootloader* b)
{
    BootloaderContext* c = &b->context;
    // The test on the last command keeps the machine from finishing when the state is already
    // Reset but the reset request itself has not been made.
    if (b->state == BootloaderState_Reset && c->lastCommand == BootloaderCommand_Reset && !c->requestRun.size &&
        c->replyRun.size)
    {
        c->replyRun.size = 0;
        b->state = BootloaderState_Done;
    }
}

void bootloader_machine_frame(Bootloader* b, f32 dt, u32 standard)
{
    if (b->state == BootloaderState_Done || b->state == BootloaderState_Failed) return;
    bootload_request_phase(b, standard);
    // Making a write can itself fail, for an empty image or an address outside the flash; nothing
    // may be sent after that.
    if (b->state == BootloaderState_Done || b->state == BootloaderState_Failed) return;
    BootloaderContext* c = &b->context;
    BootloaderFrameResult r = bootloader_handle_frame(c, dt);
    switch (r)
    {
    case BootloaderFrameResult_WriteTimeout:
    case BootloaderFrameResult_ReadTimeout:
        ++b->timeoutCount;
        c->replyRun.size = 0;
        if (b->state == BootloaderState_AwaitVersion)
        {
            // Each time-out of the version request switches the framing, so the tries alternate:
            // on, off, on from a start with SysEx. The mode in use when the version is answered
            // stays for the rest of the run.
            c->sysexMode = !c->sysexMode;
            OA_LOG(c->logGroup, OA_LogLevel_Info, "Turning %s sysex mode", c->sysexMode ? "on" : "off");
        }
        bootload_count_failure(b, 0);
        break;
    case BootloaderFrameResult_InvalidReply:
        OA_LOG(c->logGroup, OA_LogLevel_Error, "Received invalid reply: resending last request");
        ++b->invalidReplyCount;
        bootload_count_failure(b, 1);
        break;
    case BootloaderFrameResult_ReplyReady:
    {
        u32 moved = bootload_handle_reply(b, standard);
        c->replyRun.size = 0;
        // Only a finished step clears the run of failures, while answerCount below also counts the
        // half steps that return 2.
        if (moved == 1)
        {
            b->retryCount = 0;
            b->runAnswered = 0;
            b->runReadBackWrong = 0;
        }
        if (moved) ++b->answerCount;
        if (!moved)
        {
            ++b->invalidReplyCount;
            bootload_count_failure(b, 1);
        }
        // Inside the erase and write loop the next request goes out in this
        // frame rather than the next: the same bytes in the same order, a
        // frame sooner per exchange. The boot flag and the reset wait for
        // the next frame, where a caller may still change the state.
        u32 loop = b->state == BootloaderState_Erase || b->state == BootloaderState_Write ||
                   b->state == BootloaderState_Verify;
        if (loop && bootloader_is_idle(c))
        {
            bootload_request_phase(b, standard);
            // The state is tested again because the request phase may have ended in Failed or gone
            // on to the boot flag. The time step is 0 because the first call already counted this
            // frame's time.
            if (b->state == BootloaderState_Erase || b->state == BootloaderState_Write ||
                b->state == BootloaderState_Verify)
                bootloader_handle_frame(c, 0.0f);
        }
        break;
    }
    default:
        bootload_check_reset_out(b);
        break;
    }
}

// Step goes from 0 (not started) to 1 (running) to 2 (ended), and calls after that do nothing. The
// first call both starts the machine and runs its first frame. Step 2 covers success and failure
// alike; the bootloader's state tells which.
void standard_write_firmware(UpdateState* update, f32 dt)
{
    Bootloader* b = update->bootloader;
    if (update->step == 0)
    {
        bootloader_start(b, update->firmware, BootloaderState_RequestVersion, 1);
        // Set on its own because bootloader_start does not touch the cap, and a cap of 0 would
        // retry forever.
        b->retryCap = BOOTLOADER_RETRY_CAP;
        update->step = 1;
    }
    if (update->step == 1)
    {
        bootloader_machine_frame(b, dt, 1);
        if (b->state == BootloaderState_Done || b->state == BootloaderState_Failed) update->step = 2;
    }
}
