// zr5_midi_handler_sync.cpp: source routing, sub and stereo-pair syncing.
#include "zr5_midi_handler.h"

void zr5_midi_sync_sub(Zr5MidiHandler* handler)
{
    (void)handler; // the sub sync comes with the routing
}
