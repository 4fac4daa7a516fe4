// app_placeholders.h: stand-ins for the types of components that are not
// built yet, so the frame and AppState have their final shape today.
//
// Each entry says what replaces it. An owner deletes the entry here (and its
// functions in app_placeholders.cpp), includes the real header in app.h, and
// keeps the field names that the frame uses (listed per entry).
#pragma once

#include "orvik_memory.h"
#include "orvik_platform.h"
#include "orvik_types.h"
#include "orvik_vectors.h"
#include "simple_renderer.h"

struct AppState;

// ---- Toolkit (replaced by platforms/src/orui*.h) ----
struct OruiState;
struct OruiFileDialog
{
    u8 opaque[4096];
};

// ---- Screens (replaced by src/ui/*) ----
// The frame uses OsMenuItem.pending and .checked, and the 18-item table.
struct OsMenuItem
{
    u8 pending;
    u8 triggered;
    u16 checked;
    OA_String id;
};
enum OsMenuItemId : u32
{
    OsMenuItem_open_preset = 0,
    OsMenuItem_save_preset = 1,
    OsMenuItem_save_preset_as = 2,
    OsMenuItem_reset = 3,
    OsMenuItem_quit = 4,
    OsMenuItem_settings = 5,
    OsMenuItem_control_hifi = 6,
    OsMenuItem_control_pro = 7,
    OsMenuItem_fullscreen = 8,
    OsMenuItem_ui_scale_05x = 9,
    OsMenuItem_ui_scale_075x = 10,
    OsMenuItem_ui_scale_1x = 11,
    OsMenuItem_ui_scale_15x = 12,
    OsMenuItem_ui_scale_2x = 13,
    OsMenuItem_always_top = 14,
    OsMenuItem_default_size = 15,
    OsMenuItem_manual = 16,
    OsMenuItem_about = 17,
    OsMenuItem_Count = 18,
};
extern OsMenuItem gOsMenuItems[OsMenuItem_Count];

struct CustomDialog
{
    u8 opaque[256];
};


// ---- Functions (bodies in app_placeholders.cpp) ----
// Toolkit and screens.
void ui_display(AppState* app, AppInput* input, RenderCommands* commands);
