// base.h: the screen frame and the menu bar.
//
// Contract: main thread only, inside the frame (after the toolkit began it
// and opened the root window, before it ends them). ui_display draws the
// whole interface of one frame and acts on what the user did in it;
// draw_menu_bar is its first step. The menu item table lives for the whole
// process: its check states survive between frames, and an item set
// pending on one frame acts on the next. The platform draws no menus of its
// own: AppInput carries the table so that it could.
#pragma once

#include "orui.h"
#include "orvik_font.h"
#include "orvik_platform.h"
#include "orvik_types.h"
#include "simple_renderer.h"
#include "zr5_midi_handler.h"

struct AppState;

// [SECTION] Menu items
struct OsMenuItem
{
    u8 pending;   // set by the application: acts on the next frame
    u8 triggered; // 1 during the frame in which the item acts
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

#define UI_SCALE_CHOICE_COUNT 5u
extern OsMenuItem gOsMenuItems[OsMenuItem_Count];
// The scales of items ui_scale_05x .. ui_scale_2x, in that order.
extern const f32 gUiScaleChoices[UI_SCALE_CHOICE_COUNT];
// The interface font at 14 x display scale x UI scale, rebuilt only when
// that size changes.
extern PackedFont gMenuFont;

// Help > Manual opens this page.
// The address is a setting of the project, kept here alone; the domain is
// a reserved one until the project has its own.
#define UI_MANUAL_URL "https://example.org/zr5-control/manual"

// [SECTION] Screens
enum MainLayout : u32
{
    MainLayout_HiFi = 0,
    MainLayout_Pro = 1,
};

// The frame's interface: menu bar, menu actions, the screens (or the
// firmware panel during an update), the dialogs, the About window and the
// connection popup, and Ctrl+Shift+C.
void ui_display(AppState* app, AppInput* input, RenderCommands* commands);
// 1 when the controls are disabled: not synced, or synced but the handler
// still waits for the loudspeakers to announce themselves.
int ui_controls_disabled(AppState* app);

// Returns the bar's height in pixels, ceil(1.3 Lm) of the menu font.
s32 draw_menu_bar(OruiState* orui, AppInput* input, RenderCommands* commands);
// One entry; the interaction bits of orui_update_control. A null style is
// the toolkit's default button style.
u32 menu_button(OruiState* orui, OA_String label, int submenu, int checked, OA_String shortcut,
                OruiButtonStyle* style);
void menu_separator(OruiState* orui);
// The first of the texts that fits the next layout cell as the button or
// label style lays text out (insets and the text offset on both sides);
// the last one when none fits, which the toolkit then shortens.
OA_String ui_fitting_text(OruiState* orui, PackedFont* font, v2 insetMin, v2 insetMax, v2 textOffset,
                          const OA_String* texts, u32 count);
// The same for a cell of the given width: the index of the first text that
// fits, the last one's when none does. A row of such cells takes the
// largest index of its cells, so its names are all of one form.
u32 ui_fitting_index(PackedFont* font, f32 cellWidth, v2 insetMin, v2 insetMax, v2 textOffset, const OA_String* texts,
                     u32 count);
// 1 while the thread of Help > Manual has not returned; choosing the entry
// meanwhile does nothing.
int ui_manual_opening(void);

// The main screen in the next layout cell, and the settings panel.
void screen_main(AppState* app, MainLayout layout, int disabled, int besideSettings);
// The main screen's button rows: one per source (count of them) and the
// two reference levels. Buttons of equal names keep ids of their own.
void screen_main_source_buttons(AppState* app, u32 count, int disabled);
void screen_main_ref_buttons(AppState* app, int disabled);
void screen_settings(AppState* app, int disabled);
