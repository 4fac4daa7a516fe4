// midi.h: the connection and synchronisation sequence and the control sync.
//
// Contract: main thread only, once per frame (and from the port handling
// and the connection popup). Reads the handler's model without a lock and
// tolerates a value one step old; everything it sends goes through the send
// queue; its scans of the queue hold the queue's lock.
#pragma once

#include "orvik_types.h"
#include "zr5_midi_handler.h"

struct AppState;

// [SECTION] Connection and synchronisation (midi.cpp)
// The per-frame step without a firmware update, after the frame refreshed
// AppState.speakerCount; `dt` is the frame time in seconds.
void midi_update_connection(AppState* app, u32 previousCount, f32 dt);
// Queues every loudspeaker's status requests and the markers; 1 when all of
// them were accepted (the handler's syncInProgress is then set, else it is
// left as it was).
u32 midi_request_sync(AppState* app);
// Takes the answered state over into the working preset and AppState.
void midi_finish_sync(AppState* app);
void midi_update_synced(AppState* app, f32 dt);
// The selected ports: the handler's output port and whether a port is the
// maker's dedicated interface.
void midi_parse_ports(AppState* app);
// 1 when the side switches form valid stereo pairs for the current count.
u32 validate_channels(AppState* app);
// Whether a port name holds "EZ4" in any letter case.
u32 midi_is_dedicated_interface_name(OA_String name);

// [SECTION] Control sync (midi_sync.cpp)
void sync_control_values(AppState* app);
void sync_control_values_section_lead(AppState* app, SpeakerSection section);
void sync_control_values_stereo_section(AppState* app, SpeakerSection section);
