// remote.h: what the screens call to change the loudspeakers: the listening
// level, mute, dim, the source, leaving Pro mode, the per-section setters,
// the loudspeaker index of a section's position and taking over a preset.
//
// Contract: main thread only. Every operation records the new state in
// AppState or the working preset and queues its messages (coalescing, no
// wait); nothing waits for the loudspeakers, the confirmed state comes back
// through the model and the control sync. A message meant for one
// loudspeaker whose position holds none is never sent to all of them: it is
// skipped and the operation logs that once.
#pragma once

#include "orvik_types.h"
#include "zr5_midi_handler.h"
#include "zr5_preset_data.h"

struct AppState;

struct SpeakerSoloState
{
    u32 muted;
    u32 soloed;
};

#define REMOTE_NO_PENDING_VOLUME 0xFFu

// [SECTION] Level ceiling
// The highest level code the loudspeakers may play for a preset, a source
// index and a loudspeaker count: the LFE mixed into the centre of an odd
// count caps it at 115; Analog caps it at the code of 23.5 dB less the
// analog input gain. 127 when nothing limits it. The rule is
// zr5_volume_ceiling, which the handler applies to every Volume it queues
// or writes; these are the screens' first line in front of it.
u8 remote_volume_ceiling(const PresetDataV3* preset, u32 sourceIndex, u32 speakerCount);
// The ceiling in force: the lowest over the source the loudspeakers play,
// the one the screens requested and the one the remote unit chose last, so
// that a source on its way already limits the level.
u8 remote_level_ceiling(AppState* app);
// Before a change that may raise the gain (a routing to `routing`, a source
// kind, when not negative): the level comes down on every loudspeaker to
// the lower of `ceiling` and the handler's own ceiling for the change
// (zr5_midi_lower_level, over the lowest input gain on the ring), queued
// now, ahead of the change; a pending level above it is forgotten. False
// when the lowering was needed and the queue refused it: the caller does
// not send the change then.
bool remote_lower_to_ceiling(AppState* app, u8 ceiling, int routing = -1);
// The source kind routed for a source index (0..4), -1 for none.
int remote_routing_of(u32 sourceIndex);

// A level held back belongs to the exchange it was given in: forgotten
// when the handler was cleared since, the port changes or the loudspeakers
// go. remote_drop_stale_pending_volume drops it only after a clear.
void remote_drop_pending_volume(AppState* app);
void remote_drop_stale_pending_volume(AppState* app);

// [SECTION] Monitoring and source
// Every level the program sends goes through here and never above
// remote_level_ceiling; while a level message waits it is kept as pending.
void remote_set_volume(AppState* app, u8 code);
void remote_set_mute(AppState* app, int mute);
void remote_set_dim(AppState* app, int on);
// Index 0..4 (Analog, Digital 1..3, USB). Lowers the level first when the
// new source's ceiling lies below it; an index above 4 routes nothing.
void remote_set_audio_source(AppState* app, u32 index);
void remote_turn_off_pro(AppState* app);

// [SECTION] Sections
// The loudspeaker at a position for the current count and side switches;
// 0 when the position has none.
u8 zr5_index_from_speaker_pos(AppState* app, SpeakerPosition position);
void set_section_toed_in_30(AppState* app, SpeakerSection section, s8 toedIn);
void set_section_balance_lead(AppState* app, SpeakerSection section, u8 value);
void set_section_balance_right(AppState* app, SpeakerSection section, u8 value);
void set_section_low_shelf_gain_lead(AppState* app, SpeakerSection section, u8 value);
void set_section_low_shelf_gain_right(AppState* app, SpeakerSection section, u8 value);
void set_section_sub_gain_lead(AppState* app, SpeakerSection section, u8 value);
void set_section_sub_gain_right(AppState* app, SpeakerSection section, u8 value);
void set_section_sub_delay_lead(AppState* app, SpeakerSection section, u8 value);
void set_section_sub_delay_right(AppState* app, SpeakerSection section, u8 value);
void set_section_sub_type_individual(AppState* app, SpeakerPosition position, Zr5SubType subType);

// [SECTION] Presets
// Takes the preset over as the working preset and the snapshot, switching
// the control mode (and the window size) when it differs. `path` is unused.
void remote_apply_preset_locally(AppState* app, PresetDataV3* preset, OA_String path);
// The same, then sends all of it: section by section, the globals, the
// source and the level.
void remote_apply_preset(AppState* app, PresetDataV3* preset, OA_String path);
