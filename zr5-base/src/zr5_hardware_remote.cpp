// zr5_hardware_remote.cpp: what the hardware remote unit reports on its own
// (controllers 0x70..0x76) becomes the unit's model and, for volume, source
// and mute or dim, loudspeaker commands.
#include "zr5_midi_handler.h"

static void queue_all(Zr5MidiHandler* handler, u32 controller, u32 value, int coalesce)
{
    zr5_midi_add_to_queue(handler, oa_midi_message(Zr5Status_All, controller, value), 0.0f, coalesce);
}

void zr5_remote_handle_unsolicited(Zr5MidiHandler* handler, OA_MidiMessage message)
{
    u32 controller = oa_midi_controller(message);
    u8 v = oa_midi_value(message);
    Zr5AtomicU8* field = zr5_remote_field(&handler->remote, controller);
    if (!field) return;
    *field = v;
    u32 count = handler->manager.speakerCount.load(std::memory_order_relaxed);
    switch (controller)
    {
    case Zr5Controller_HWVolume:
        if (count && v != handler->manager.speakers[0].volume)
        {
            // The frame's ceiling knows the preset's LFE setting before a
            // routing does; the handler's own knows what is on its way.
            u8 ceiling = handler->maxVolume.load(std::memory_order_relaxed);
            u8 own = zr5_midi_volume_ceiling(handler);
            if (own < ceiling) ceiling = own;
            if (v > ceiling)
            {
                // Above the ceiling: the unit is set back to what the
                // loudspeakers are sent.
                queue_all(handler, Zr5Controller_HWVolume, v, 1);
                zr5_midi_queue_level(handler, ceiling, 127, true);
            }
            else queue_all(handler, Zr5Controller_Volume, v, 1);
        }
        break;
    case Zr5Controller_HWSource:
    {
        u8 index = v >= 4 ? 4 : v;
        // The level comes down before the loudspeakers take an input that
        // allows less, as on the screens' path.
        u8 kind = gSourceKindFromIndex[index];
        if (count && zr5_midi_lower_level(handler, kind, 127, handler->manager.speakers[0].volume) == ZR5_LEVEL_REFUSED)
            break; // the level could not come down first: the loudspeakers keep their input
        zr5_midi_set_global_source_again(handler, (Zr5SourceKind)kind);
        handler->remote.source = index;
        break;
    }
    case Zr5Controller_HWMuteDim:
    {
        u32 command;
        switch (v & 7)
        {
        case 1: command = Zr5OpMode_MuteOn; break;
        case 6: command = Zr5OpMode_Dim2; break;
        case 2: command = Zr5OpMode_Dim1; break;
        default: command = (v & Zr5HWMuteDim_ButtonIsDim) ? Zr5OpMode_DimOff : Zr5OpMode_MuteOff; break;
        }
        queue_all(handler, Zr5Controller_OpMode, command, 1);
        break;
    }
    default: break;
    }
    // The host's own announce coming back proves nothing about a unit.
    bool ownAnnounce = oa_midi_channel(message) == Zr5Channel_All &&
                       ((controller == Zr5Controller_HWSlave && v == Zr5HWSlave_Announce) ||
                        controller == Zr5Controller_HWBrightness);
    if (count && !ownAnnounce) handler->remote.present = 1;
}
