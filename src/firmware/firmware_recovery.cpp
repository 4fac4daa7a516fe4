// firmware_recovery.cpp: probing for a loudspeaker left in a bootloader.
#include "firmware_recovery.h"

#include "firmware_legacy.h"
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
    u32 length = update->midiInput ? orvik_midi_read_message(update->midiInput, 3, message) : 0;
    if (length != 3)
    {
        update->replyWait += dt;
        return 0;
    }
    update->replyWait = 0.0f;
    update->awaitingReply = 0;
    return message[0] == 0xBF && message[1] == controller && message[2] == update->expectedReply ? 1 : 2;
}

void recovery_probe_legacy_frame(UpdateState* update, f32 dt)
{
    u32 address = update->fixupBlock.address;
    switch (update->step)
    {
    case 0:
    {
        u32 r = recovery_probe(update, dt, 0x58, (u8)((address >> 6) & 0x7F));
        if (r) update->step = r == 1 ? 1 : 2;
        break;
    }
    case 1:
    {
        u32 r = recovery_probe(update, dt, 0x59, (u8)((address >> 13) & 0xFF));
        if (r == 1)
        {
            update_clear_step_state(update);
            update->kind = UpdateKind_Legacy;
            update->stage = 3;
        }
        else if (r == 2)
        {
            update->step = 2;
        }
        break;
    }
    default: break;
    }
}
