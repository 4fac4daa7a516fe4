// firmware_legacy.cpp: the old bootloader's exchange, the EEPROM
// preparation through the firmware, and the fix-up transfer.
#include "firmware_legacy.h"

#include "app.h"
#include "orvik_log.h"
#include "orvik_midi.h"
#include "zr5_midi_wrappers.h"

#define LEGACY_STATUS 0xB1u
#define LEGACY_REPLY_STATUS 0xBFu
#define LEGACY_EEPROM_POSITION 0x3F0u
#define LEGACY_BLOCK_SIZE 64u

u32 legacy_send(UpdateState* update, u8 controller, u8 value)
{
    u8 message[3] = {(u8)LEGACY_STATUS, controller, (u8)(value & 0x7F)};
    u32 sent = update_send_whole(update, message);
    if (!sent) ++update->failureCount;
    return sent;
}

// Messages a read passes over at most (the input thread may go on).
#define LEGACY_SET_ASIDE_LIMIT 256u

u32 legacy_read_answer(UpdateState* update, u8* message, u8 anyStatusController)
{
    for (u32 i = 0; update->midiInput && i < LEGACY_SET_ASIDE_LIMIT; ++i)
    {
        u32 length = orvik_midi_read_message(update->midiInput, 3, message);
        if (!length) return 0;
        // Answers come on the reply channel (an EEPROM write's on any, by
        // its controller); the rest of the ring's talk (a remote unit's,
        // a query passing) is no answer and is set aside.
        if (length == 3 && (message[0] == LEGACY_REPLY_STATUS || (anyStatusController && message[1] == anyStatusController)))
            return 1;
    }
    return 0;
}

static u32 legacy_read(UpdateState* update, u8* message) { return legacy_read_answer(update, message, 0); }

u32 legacy_bootloader_communicate(UpdateState* update, f32 dt, u8 controller, u8 value)
{
    if (!update->awaitingReply)
    {
        if (legacy_send(update, controller, value))
        {
            update->awaitingReply = 1;
            update->failureCount = 0;
            switch (controller & ~1u)
            {
            case 0x5C: update->expectedReply = 1; break;
            case 0x5A: update->expectedReply = (u8)((value & 0x7F) ^ 0x7F); break;
            case 0x58: update->expectedReply = value; break;
            default: break;
            }
        }
        return 0;
    }
    u8 message[3];
    if (!legacy_read(update, message))
    {
        update->replyWait += dt;
        return 0;
    }
    update->replyWait = 0.0f;
    if (message[0] == LEGACY_REPLY_STATUS && message[1] == controller && message[2] == update->expectedReply)
    {
        update->awaitingReply = 0;
        update_note_answer(update);
        return 1;
    }
    update_note_trouble(update, UpdateTrouble_Wrong);
    update_restart_stage(update);
    return 0;
}

// EEPROM bytes 0x3F0 to 0x3FF: the device's major and minor version, 0xFF,
// and the boot flag 0 (the loudspeaker stays in its bootloader).
static u8 legacy_eeprom_byte(UpdateState* update, u32 index)
{
    if (index == 0x3F0) return update->deviceVersion.major;
    if (index == 0x3F1) return update->deviceVersion.minor;
    if (index == 0x3FF) return 0x00;
    return 0xFF;
}

void legacy_prepare_eeprom_frame(UpdateState* update, f32 dt)
{
    u8 message[3];
    switch (update->step)
    {
    case PrepareSpeakerStep_Unlock:
        if (legacy_send(update, Zr5Controller_EEUnlock, Zr5EEUnlock_Guard)) update->step = PrepareSpeakerStep_SelectBlock;
        break;
    case PrepareSpeakerStep_SelectBlock:
        if (legacy_send(update, 0x33, 0)) update->step = PrepareSpeakerStep_SetPosition;
        break;
    case PrepareSpeakerStep_SetPosition:
        if (!update->awaitingReply)
        {
            if (legacy_send(update, 0x36, 0))
            {
                update->awaitingReply = 1;
                update->failureCount = 0;
            }
        }
        else if (legacy_read(update, message))
        {
            update->replyWait = 0.0f;
            if (message[0] == LEGACY_REPLY_STATUS && (message[1] == 0x36 || message[1] == 0x37))
            {
                update->eepromImage[update->index] = (u8)(message[2] + (message[1] == 0x37 ? 0x80 : 0));
                update->awaitingReply = 0;
                update_note_answer(update);
                if (++update->index >= LEGACY_EEPROM_POSITION) update->step = PrepareSpeakerStep_WriteBytes;
            }
            else
            {
                OA_LOG(update->logGroup, OA_LogLevel_Warning,
                       "Received incorrect reply on EE read, starting over! { 0x%02X:%02X:%02X }", (u32)message[0],
                       (u32)message[1], (u32)message[2]);
                update_note_trouble(update, UpdateTrouble_Wrong);
                update_restart_stage(update);
            }
        }
        else
        {
            update->replyWait += dt;
        }
        break;
    case PrepareSpeakerStep_WriteBytes:
    {
        u8 v = legacy_eeprom_byte(update, update->index);
        u8 controller = v < 0x80 ? 0x34 : 0x35;
        if (!update->awaitingReply)
        {
            if (legacy_send(update, controller, v))
            {
                // The boot flag: once its write is out it may hold 00,
                // whatever becomes of the answer.
                if (update->index == BOOTLOADER_BOOT_FLAG_ADDRESS) update_step_sent(update);
                update->eepromImage[update->index] = v;
                update->expectedReply = (u8)((v & 0x7F) ^ 0x7F);
                update->awaitingReply = 1;
                update->failureCount = 0;
            }
        }
        else if (legacy_read_answer(update, message, controller))
        {
            update->replyWait = 0.0f;
            // The status byte of the answer is not looked at.
            if (message[1] == controller && message[2] == update->expectedReply)
            {
                update->awaitingReply = 0;
                update_note_answer(update);
                if (++update->index >= UPDATE_EEPROM_SIZE) update->step = PrepareSpeakerStep_Lock;
            }
            else
            {
                OA_LOG(update->logGroup, OA_LogLevel_Warning,
                       "Received incorrect EE write reply, starting over! { 0x%02X:%02X:%02X }", (u32)message[0],
                       (u32)message[1], (u32)message[2]);
                update_note_trouble(update, UpdateTrouble_Wrong);
                update_restart_stage(update);
            }
        }
        else
        {
            update->replyWait += dt;
        }
        break;
    }
    case PrepareSpeakerStep_Lock:
        if (legacy_send(update, Zr5Controller_EEUnlock, Zr5EEUnlock_Lock)) update->step = PrepareSpeakerStep_Done;
        break;
    default: break;
    }
}

void legacy_insert_fixup_frame(UpdateState* update, f32 dt)
{
    HexBlock* fixup = &update->fixupBlock;
    u32 end = fixup->address + fixup->size;
    switch (update->step)
    {
    case InsertStep_Activate:
        if (legacy_send(update, 0x57, Zr5LegacyBoot_Entry))
        {
            update->address = fixup->address;
            update->failureCount = 0;
            update->waitTimer = 1.0f; // step 1 begins when the wait ends
        }
        break;
    case InsertStep_LowAddress:
        if (legacy_bootloader_communicate(update, dt, 0x58, (u8)((update->address >> 6) & 0x7F)))
            update->step = InsertStep_HighAddress;
        break;
    case InsertStep_HighAddress:
        if (legacy_bootloader_communicate(update, dt, 0x59, (u8)((update->address >> 13) & 0xFF)))
            update->step = InsertStep_Data;
        break;
    case InsertStep_Data:
    {
        u8 b = fixup->data[update->address + update->index - fixup->address];
        if (legacy_bootloader_communicate(update, dt, b < 0x80 ? 0x5A : 0x5B, b))
        {
            update->checksum = (u8)(update->checksum + b);
            ++update->index;
            if (update->index >= LEGACY_BLOCK_SIZE || update->address + update->index >= end)
                update->step = InsertStep_Checksum;
        }
        break;
    }
    case InsertStep_Checksum:
    {
        u8 c = (u8)(update->checksum ^ 0xFF);
        if (legacy_bootloader_communicate(update, dt, c < 0x80 ? 0x5C : 0x5D, c))
        {
            update->checksum = 0;
            if (update->address + update->index >= end)
            {
                update->step = InsertStep_Done;
            }
            else
            {
                update->index = 0;
                update->address += LEGACY_BLOCK_SIZE;
                update->step = InsertStep_LowAddress;
            }
        }
        break;
    }
    default: break;
    }
}

// Legacy stage 5: row 0 of the firmware over the new bootloader's, then the
// rest of the old bootloader's area erased.
static void legacy_prepare_new_bootloader(UpdateState* update, f32 dt)
{
    Bootloader* b = update->bootloader;
    switch (update->step)
    {
    case RepairStep_EraseRowZero: // "Erasing protected bytes"
        // legacyProgram is a 64-byte copy of its own: the firmware stays whole.
        bootloader_start(b, update->legacyProgram, BootloaderState_Write, 1);
        b->retryCap = 0;
        bootloader_request_erase(b, 0, 64);
        update_flush_midi_input(update);
        ++update->step;
        break;
    case RepairStep_AwaitErase:
    {
        // Row 0 counts as open from the moment its erase is out: a lost
        // answer does not tell whether it was carried out.
        u64 pending = b->context.requestRun.size;
        BootloaderFrameResult r = bootloader_handle_erase_frame(update, dt, BootloaderState_Write);
        if (pending && !b->context.requestRun.size && r != BootloaderFrameResult_WriteTimeout) update_step_sent(update);
        break;
    }
    case RepairStep_WriteRowZero: // "Repairing bootloader"
    {
        // A loudspeaker that answers, but not with the row as written, is
        // not helped by writing it again without an erase (a write only
        // clears bits): such answers count as failed tries, so that the
        // stage starts again with the erase and the flow gives up in the
        // end. One that does not answer is waited for (and may be stopped).
        u32 wrongBefore = b->invalidReplyCount;
        bootloader_handle_frame_with_boot(b, dt);
        if (b->invalidReplyCount != wrongBefore)
        {
            ++update->failureCount;
            update_note_trouble(update, UpdateTrouble_Wrong);
        }
        if (b->state >= BootloaderState_WriteBootFlag)
        {
            b->state = BootloaderState_Reset;
            b->retryCap = BOOTLOADER_RETRY_CAP; // the reset and what follows may give up
            ++update->step;
            update->restartsInARow = 0; // out of the brick window: count afresh
            // Read back as written: row 0 is whole again.
            if (b->state != BootloaderState_Failed) update_state_proven(update, UpdateSpeaker_InBootloader);
        }
        break;
    }
    case RepairStep_Reboot: // "Rebooting into repaired bootloader"
        bootloader_handle_frame_with_boot(b, dt);
        if (b->state == BootloaderState_Done || b->state == BootloaderState_Failed)
        {
            b->blockIndex = 0;
            b->blockOffset = 0;
            b->context.requestRun.size = 0;
            b->context.replyRun.size = 0;
            b->state = BootloaderState_Write;
            // From the fix-up's last row on (rounded up, so its partial row stays).
            u32 start = (update->fixupBlock.address + update->fixupBlock.size + 63) & ~63u;
            if (start < BOOTLOADER_PROGRAM_START) bootloader_request_erase(b, start, BOOTLOADER_PROGRAM_START - start);
            update->waitTimer = 1.0f;
        }
        break;
    case RepairStep_ClearLeftover: // "Clearing leftover program memory"
        if (bootloader_is_idle(&b->context)) update->step = RepairStep_Done; // nothing was left to erase
        else bootloader_handle_erase_frame(update, dt, BootloaderState_Done);
        break;
    default:
        update_next_stage(update);
        break;
    }
}

void legacy_update_stage(UpdateState* update, f32 dt)
{
    switch (update->stage)
    {
    case LegacyStage_FlushMidi:
        update_stage_flush_midi(update);
        break;
    case LegacyStage_PrepareSpeaker:
        // The EEPROM change and Upload go only to the ring counted at the start.
        if (update->step == PrepareSpeakerStep_Unlock && !update_check_ring(update, dt)) break;
        if (update->step < PrepareSpeakerStep_Done) legacy_prepare_eeprom_frame(update, dt);
        else update_next_stage(update);
        break;
    case LegacyStage_EnterLegacyBootloader:
        if (update->step == RequestStep_Send && !update_check_ring(update, dt)) break;
        update_stage_request(update, Zr5Controller_Upload, Zr5Upload_Entry);
        break;
    case LegacyStage_InsertBootloader:
        if (update->step < InsertStep_Done) legacy_insert_fixup_frame(update, dt);
        else update_next_stage(update);
        break;
    case LegacyStage_EnterNewBootloader:
        update_stage_request(update, Zr5Controller_Reboot, Zr5Reboot_Value);
        break;
    case LegacyStage_PrepareBootloader:
        legacy_prepare_new_bootloader(update, dt);
        break;
    case LegacyStage_WriteFirmware:
        update_stage_write_firmware(update, dt);
        break;
    default:
        OA_LOG(update->logGroup, OA_LogLevel_Info, "Done updating from legacy firmware!");
        update->lastFailedKnown = 0;
        update_end(update);
        update->failed = UpdateEnding_Done;
        update->endState = UpdateSpeaker_Updated;
        break;
    }
}
