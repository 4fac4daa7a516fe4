// firmware_recovery.cpp: probing for a loudspeaker left in a bootloader.
#include "firmware_recovery.h"

#include "firmware_legacy.h"
#include "orvik_log.h"
#include "orvik_midi.h"

// One probe exchange without the stage restart: 1 answered, 2 a wrong
// answer, 0 nothing yet.
static u32 recovery_probe(UpdateState* update, f32 dt, u8 controller, u8 value)
{
    if (!update->awaitingReply)
    {
        if (legacy_send(update, controller, value))
        {
            update->awaitingReply = 1;
            update->failureCount = 0;
            update->expectedReply = value;
        }
        return 0;
    }
    u8 message[3];
    if (!legacy_read_answer(update, message, 0))
    {
        update->replyWait += dt;
        return 0;
    }
    update->replyWait = 0.0f;
    update->awaitingReply = 0;
    if (message[0] != 0xBF || message[1] != controller || message[2] != update->expectedReply) return 2;
    update_note_answer(update);
    return 1;
}

void recovery_probe_legacy_frame(UpdateState* update, f32 dt)
{
    u32 address = update->fixupBlock.address;
    switch (update->step)
    {
    case ProbeStep_LowAddress:
    {
        u32 r = recovery_probe(update, dt, 0x58, (u8)((address >> 6) & 0x7F));
        if (r) update->step = r == 1 ? ProbeStep_HighAddress : ProbeStep_Done;
        break;
    }
    case ProbeStep_HighAddress:
    {
        u32 r = recovery_probe(update, dt, 0x59, (u8)((address >> 13) & 0xFF));
        if (r == 1)
        {
            update_clear_step_state(update);
            update->kind = UpdateKind_Legacy;
            update->stage = LegacyStage_InsertBootloader;
        }
        else if (r == 2)
        {
            update->step = ProbeStep_Done;
        }
        break;
    }
    default: break;
    }
}

// Recovery stage 2: is the new bootloader there? 1.0 is the one the legacy
// flow inserts: its repair goes on. 0.9 is one the standard update writes
// behind: the update goes on as the standard flow would, from the version
// request on, leaving the bootloader's own area alone. Any other is told.
static void recovery_check_standard_bootloader(UpdateState* update, f32 dt)
{
    Bootloader* b = update->bootloader;
    BootloaderContext* c = &b->context;
    switch (update->step)
    {
    case VersionStep_Request:
        c->sysexMode = 1;
        bootloader_make_request(c, BootloaderCommand_ReadVersion, 0, 2, nullptr);
        ++update->step;
        break;
    case VersionStep_Read:
        switch (bootloader_handle_frame(c, dt))
        {
        case BootloaderFrameResult_WriteTimeout:
        case BootloaderFrameResult_ReadTimeout: ++update->step; break;
        case BootloaderFrameResult_InvalidReply:
            OA_LOG(update->logGroup, OA_LogLevel_Error, "Received invalid reply!");
            ++update->step;
            break;
        case BootloaderFrameResult_ReplyReady:
        {
            u32 fits = bootloader_check_reply(b, BootloaderCommand_ReadVersion, 2);
            if (fits) update_note_answer(update);
            if (!fits)
            {
                // Asked again, but counted as a failed try: a loudspeaker that
                // keeps answering so ends the stage like one that keeps silent.
                ++b->invalidReplyCount;
                ++update->failureCount;
                b->state = BootloaderState_Done;
                --update->step;
            }
            else if (c->replyRun.data[3] == 1 && c->replyRun.data[2] == 0)
            {
                update_clear_step_state(update);
                update->kind = UpdateKind_Legacy;
                update->stage = LegacyStage_PrepareBootloader;
            }
            else if (c->replyRun.data[3] == 0 && c->replyRun.data[2] == 9)
            {
                update_clear_step_state(update);
                update->kind = UpdateKind_Standard;
                update->stage = StandardStage_WriteFirmware;
            }
            else
            {
                u32 major = c->replyRun.data[3], minor = c->replyRun.data[2];
                OA_LOG(update->logGroup, OA_LogLevel_Warning, "Recovery found bootloader %u.%u, which it cannot update",
                       major, minor);
                update->foundBootloader = UPDATE_FOUND_BOOTLOADER | major << 8 | minor;
                ++update->step;
            }
            c->replyRun.size = 0;
            break;
        }
        default: break;
        }
        break;
    default:
        update_next_stage(update);
        break;
    }
}

void recovery_update_stage(UpdateState* update, f32 dt)
{
    switch (update->stage)
    {
    case RecoveryStage_FlushMidi:
        update_stage_flush_midi(update);
        break;
    case RecoveryStage_CheckLegacyBootloader:
        if (update->step < ProbeStep_Done) recovery_probe_legacy_frame(update, dt);
        else update_next_stage(update);
        break;
    case RecoveryStage_CheckStandardBootloader:
        recovery_check_standard_bootloader(update, dt);
        break;
    default:
        OA_LOG(update->logGroup, OA_LogLevel_Info, "Done recovery, nothing found...");
        update_end(update);
        update->failed = UpdateEnding_NothingFound;
        update->endState = UpdateSpeaker_Untouched;
        break;
    }
}
