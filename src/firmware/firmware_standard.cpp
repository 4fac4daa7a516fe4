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
    case 0: // "Flushing MIDI"
        if (update->step == 0) update->waitTimer = 1.0f;
        else if (update->step == 1) update_flush_midi_input(update), ++update->step;
        else update_next_stage(update);
        break;
    case 1: // "Entering bootloader"
        if (update->step == 0) update_send_request(update, Zr5Controller_Upload, Zr5Upload_Entry);
        else if (update->step == 1) update->waitTimer = 2.0f;
        else update_next_stage(update);
        break;
    case 2: // "Updating firmware"
        standard_write_firmware(update, dt);
        if (update->step >= 2)
        {
            if (update->bootloader->state == BootloaderState_Failed) update_give_up(update, "the bootloader run failed");
            else update_next_stage(update);
        }
        break;
    default:
        OA_LOG(update->logGroup, OA_LogLevel_Info, "Done updating!");
        update_end(update);
        break;
    }
}
