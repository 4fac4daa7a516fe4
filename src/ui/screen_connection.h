// screen_connection.h: the connection popup, the modal window over a dark
// overlay shown while no loudspeakers are synchronised: what the system is
// doing, a rotating mark on its border, the MIDI port choice and the
// recovery of a loudspeaker whose update failed.
//
// Contract: main thread only, inside the frame, as the last step of
// ui_display. A chosen port becomes the working preset's preferred name, so
// the frame's settings store keeps it for the next start.
#pragma once

#include "orvik_strings.h"
#include "orvik_types.h"

struct AppState;

// The popup of one frame; draws nothing during an update or once synced.
void ui_connection_popup(AppState* app);
// 1 while the popup stands over the screens and the pointer is beside it,
// on its overlay: a control of the screens offered while no loudspeaker is
// synchronised may then take the pointer.
b32 ui_connection_pointer_beside_popup(AppState* app);
// Dropdown names over a MidiPort* array: 0 "Not Connected", i the port i-1.
OA_String dd_midi_port(u32 index, void* user);
