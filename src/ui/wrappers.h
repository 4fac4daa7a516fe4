// wrappers.h: the application's own widgets, built from toolkit operations:
// sliders over one MIDI data byte, titled groups, the settings panel's
// accordion headers and divider lines.
//
// Contract: main thread only, inside the frame. The widgets keep no state of
// their own beyond the toolkit's focus, hover, animation and tree node
// records; a slider edits the byte its caller owns (passed by address, which
// is also its identity from frame to frame) and reports whether it changed
// it. Sending or converting the value is the caller's business. A disabled
// widget never writes: it draws, and reports no change.
#pragma once

#include "orui.h"
#include "orvik_strings.h"
#include "orvik_types.h"
#include "orvik_vectors.h"

struct AppState;

// [SECTION] Sliders
// A range over a byte. limitMin and limitMax narrow it inside min..max (the
// screens pass 0 and 0xFFFFFFFF for no limit); max must be above min.
struct OruiNumberSpecU32
{
    u32 min;
    u32 max;
    u32 step; // per step button, arrow key and wheel step; scales the fine drag
    u32 defaultValue; // what a double click sets
    u32 limitMin;
    u32 limitMax;
};

enum MidiSliderResult : u32
{
    MidiSlider_StepButton = 2,
    MidiSlider_Slider = 4,
};

// The step buttons' range: max(min, limitMin) and min(max, limitMax).
u32 min_from_spec(OruiNumberSpecU32 spec);
u32 max_from_spec(OruiNumberSpecU32 spec);
// The slider's range: a limit counts only inside min..max, and two limits
// that cross are both dropped.
void midi_slider_range(OruiNumberSpecU32 spec, u32* lo, u32* hi);

// One slider in the next layout cell; 4 when it changed *value this frame,
// else 0. Vertical when its cell is taller than wide (max at the top). The
// style argument is not read: sliders draw with OruiState.sliderStyle.
u32 midi_slider(OruiState* state, u8* value, int disabled, OruiSliderStyle* style, OruiNumberSpecU32 spec);
// Step-down button, slider, step-up button in the next cell: 2 when a step
// button changed *value, ORed with the slider's 4.
u32 midi_slider_with_buttons(AppState* app, u8* value, int disabled, OruiNumberSpecU32 spec);

// [SECTION] Groups
// A framed group for rowCount rows of rowHeight with its title on the top
// edge; with columnCount > 0 also a row of that many equal columns. Close it
// with orui_end_group (one style and two layouts).
void orui_start_group(AppState* app, OA_String title, u32 rowCount, f32 rowHeight, v4 titleBackground,
                      u32 columnCount);
void orui_end_group(AppState* app);
// A one-row group of columnCount fifths of the width, centred (5 or more
// columns span the cell).
void orui_start_group_center(AppState* app, OA_String title, u32 columnCount, v4 titleBackground);
void orui_end_group_center(AppState* app, u32 columnCount);

// [SECTION] Tree nodes and dividers
// An accordion header: one node open at a time, the opened header kept where
// it stood. When it returns true, lay out the section and end it with
// orui_end_tree_node.
bool orui_begin_tree_node(AppState* app, OA_String label);
void orui_end_tree_node(AppState* app);
// A horizontal line across a full-width row of the height.
void orui_divider(AppState* app, f32 height, OruiColourKind colour);
