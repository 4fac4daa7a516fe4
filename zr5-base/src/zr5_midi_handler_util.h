// zr5_midi_handler_util.h: what the protocol engine does with the words of
// zr5_midi_wrappers.h: the volume scale both ways, the SubState and Source
// tables, the effect of OpMode commands and status replies, the rule by
// which a reply answers a query, and the text form of every message.
//
// Contract: pure functions over their arguments and read-only tables; no
// allocation, no state, any thread.
#pragma once

#include "orvik_types.h"
#include "zr5_midi_wrappers.h"

// [SECTION] Volume scale
// Codes 0..46 step 1 dB from -63 dB, codes 47..127 step 0.5 dB from -16.5 dB
// to +23.5 dB.
f32 zr5_db_from_volume(u32 code);
// The code of a level, rounded down to the scale's step; levels beyond the
// ends give 0 or 127, and NaN gives 0 (the quietest).
u8 zr5_volume_from_db(f32 db);

// [SECTION] Level ceiling
// The LFE mixed into the centre raises it by 6 dB: its level stays 6 dB
// below the top of the scale.
#define ZR5_LFE_CEILING 115u
// The highest level code the loudspeakers may play: on the analog input,
// the code of 23.5 dB less its input gain (AnaSens `analogInputGain`, a gain
// of 2..17 dB); with `lfeToCenter` (an odd count whose centre mixes the LFE
// in) at most ZR5_LFE_CEILING; 127 when nothing limits it. The one rule for
// every caller, the screens and the handler alike.
u8 zr5_volume_ceiling(u8 analogInputGain, bool analog, bool lfeToCenter);
// The Balance of the LFE mix: +6 dB on the loudspeaker that mixes it.
#define ZR5_LFE_BALANCE (64u + 48u)
// Whether a Source value names one of the two digital inputs (0x20, 0x30);
// any other input bits count as analog, the most sensitive.
bool zr5_source_is_digital(u8 source);
// Whether a Source value is the LFE mix's routing: a digital input on the
// mono routing (the mix also carries ZR5_LFE_BALANCE or more).
bool zr5_source_mixes_lfe(u8 source);

// [SECTION] Sub types and sources
// Wire code of each sub type (bits 0-1); types 0 and 1 swap places.
extern const u8 gSubTypeToSubState[4];
// Source kind of each source index: Analog, Digital 1, Digital 2, Digital 3, USB.
extern const u8 gSourceKindFromIndex[5];

// The SubState value of a sub type: wire code and the extra flag (bit 2);
// the polarity (bit 3) travels as SubInv and is not part of it.
u8 zr5_substate_from_subtype(u32 subType);
// The type (bits 0-1) and extra flag (bit 2) of a received SubState value.
u8 zr5_subtype_from_substate(u32 value);

// [SECTION] OpMode
// The modelled OpMode state of one loudspeaker.
struct Zr5OpModeState
{
    u8 opMode;   // Zr5OpModeBit_*
    u8 dimLevel; // 1 or 2, the dim level last set
    u8 simLevel; // 1 small box or 2 ported box, the simulation last set
};

// A command [.. 03 c] applied to the state; unknown commands change nothing.
void zr5_opmode_apply_command(Zr5OpModeState* state, u32 command);
// A status reply [BF 03 s]: 0 clears every bit; otherwise the reply's bits
// replace the modelled ones and dim level 2 always reads back as level 1
// (a data byte has no room for it). Levels are set, never cleared.
void zr5_opmode_apply_status(Zr5OpModeState* state, u32 status);

// [SECTION] Queries
// Whether a reply on the reply channel answers a query entry: GetStatus by
// the controller asked for, Build by Build, FW only when asked with value 0
// (the counting query is matched by its own echo alone), EEWrite by the same
// controller carrying the inverted value, EERead by either EERead controller.
bool zr5_reply_answers_query(OA_MidiMessage query, OA_MidiMessage reply);

// [SECTION] Text
// The %q callback: appends the text form of *(OA_MidiMessage*)message, as
// "All:Volume:8.000000" or "Spkr-3:GetStatus:0D", within capacity (NUL
// included) and returns the text written. Capacity 0 writes nothing.
OA_String zr5_msg_string(u32 capacity, char* buffer, void* message);
