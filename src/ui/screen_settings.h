// screen_settings.h: the settings panel ("Preferences") and its pages.
//
// Contract: main thread only, inside the frame, with the main panel's
// layout current. The panel keeps no state of its own: it draws the working
// preset and queues what the user changes. With the disabled flag set
// (not synced, or the handler still awaits the announce) nothing on it
// writes the preset or queues a message, except Close and the source names.
#pragma once

#include "orvik_strings.h"
#include "orvik_types.h"
#include "zr5_midi_handler.h"

struct AppState;

// The panel: header, channel warning, speaker overview and the accordion.
// (screen_settings itself is declared with the other screens in base.h.)

// The pages' bodies, each inside its open accordion node.
void screen_settings_global(AppState* app, int disabled);
void screen_settings_sources(AppState* app);
void screen_settings_remote(AppState* app, int disabled);
// (Advanced and Firmware: screen_dialogs.h.)

// The section setup pages.
void screen_settings_stereo_section(AppState* app, SpeakerSection section, int disabled);
void screen_settings_section_eq(AppState* app, SpeakerSection section, int disabled);
void screen_settings_section_balance(AppState* app, SpeakerSection section, int disabled);
void screen_settings_section_sub(AppState* app, SpeakerSection section, int disabled);

// The Special byte sent for the preset's options: low latency forced while
// older firmware drives subwoofers of both kinds; the preset keeps the byte
// without it.
u8 screen_settings_special_sent(AppState* app, u8 options);
// The Global Settings page's texts, formatted into the caller's buffer: the
// chain from "USB" with the arrow glyph between names, and "FW: %V" of the
// summary record or "FW Mismatch" with the warning glyph.
OA_String screen_settings_chain_text(AppState* app, u32 capacity, u8* buffer);
OA_String screen_settings_firmware_text(AppState* app, u32 capacity, u8* buffer);

// The overview's tile label of a position ("RL", "C", ...; "U" for none).
const char* screen_settings_tile_label(SpeakerPosition position);
// The range a sub gain slider may take on the loudspeaker it drives: 60..72
// on known firmware up to 1.6.0, else 0..127.
void screen_settings_sub_gain_range(AppState* app, u8 index, s32* lo, s32* hi);
// A linked pair's ranges: each side's own range intersected with the other
// side's shifted by d = lead - right. Without the link each keeps its own.
// Returns 0 when a side's range comes out empty.
int screen_settings_link_ranges(int linked, s32 d, s32* leadLo, s32* leadHi, s32* rightLo, s32* rightHi);
