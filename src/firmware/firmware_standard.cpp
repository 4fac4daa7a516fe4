// firmware_standard.cpp: the standard flow: flush, enter the bootloader,
// program the firmware.
#include "app.h"
#include "firmware_util.h"
#include "orvik_bootload.h"
#include "orvik_log.h"
#include "zr5_midi_wrappers.h"

void standard_update_stage(UpdateState* update, f32 dt)
{
    switch (update->stage)
    {
    case StandardStage_FlushMidi:
        update_stage_flush_midi(update);
        break;
    case StandardStage_EnterBootloader:
        // Upload goes only to the ring counted at the start.
        if (update->step == RequestStep_Send && !update_check_ring(update, dt)) break;
        update_stage_request(update, Zr5Controller_Upload, Zr5Upload_Entry);
        break;
    case StandardStage_WriteFirmware:
        update_stage_write_firmware(update, dt);
        break;
    default:
        OA_LOG(update->logGroup, OA_LogLevel_Info, "Done updating!");
        update->lastFailedKnown = 0;
        update_end(update);
        update->failed = UpdateEnding_Done;
        update->endState = UpdateSpeaker_Updated;
        break;
    }
}
