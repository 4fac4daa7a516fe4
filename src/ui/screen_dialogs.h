// screen_dialogs.h: the shared Yes/No confirmation dialog, the operations
// it confirms (the program settings reset, the factory reset, the two
// firmware updates), the About window, and the pages and panels of the
// settings screens built on them (Advanced, Firmware, the update panel)
// and the preset open and save actions.
//
// Contract: main thread only, inside the frame. One dialog record exists;
// one confirmation is open at a time (a second open is refused and logged),
// so the texts always belong to the dialog shown. ui_display draws every
// confirmation every frame and carries out the one confirmed.
#pragma once

#include "orui.h"
#include "orvik_memory.h"
#include "orvik_strings.h"
#include "orvik_types.h"
#include "orvik_vectors.h"
#include "zr5_midi_handler.h"

struct AppState;

// [SECTION] Dialog
struct CustomDialog
{
    v2 padding;       // style padding while drawn: one line height
    v2 spacing;       // style spacing while drawn: half a line height
    f32 textHeight;   // of the wrapped message
    f32 buttonHeight; // two line heights
    u32 buttonCount;  // 1 or 2
    u32 windowOptions;
    OA_Rectangle2 rect; // centred on the window's centre
    OA_String text;
    OA_String firstButton;
    OA_String secondButton;
};

enum CustomDialogResult : u32
{
    CustomDialog_NotOpen = 0,
    CustomDialog_First = 1,  // pressed this frame; the popup is closed
    CustomDialog_Second = 2, // pressed this frame; the popup is closed
    CustomDialog_Open = 3,
};

// SetRect | OnlyIfOpen | SizeToContent | NoTitle | NoScroll | NoResize: no
// PopupClose, so a press outside does not close it.
#define CUSTOM_DIALOG_WINDOW_OPTIONS 0x2ab0u
static_assert(CUSTOM_DIALOG_WINDOW_OPTIONS == (OruiOpt_SetRect | OruiOpt_OnlyIfOpen | OruiOpt_SizeToContent |
                                               OruiOpt_NoTitle | OruiOpt_NoScroll | OruiOpt_NoResize),
              "dialog window options");
// The fifth confirmation: replacing an existing preset file on save.
#define UI_REPLACE_FILE_DIALOG 0x3A61C0D5u
// The sixth: stopping an update whose loudspeaker does not answer where it
// cannot start without the update (the update panel's Stop).
#define UI_UPDATE_STOP_DIALOG 0x5C2E9A17u
// The seventh: quitting while an update or a recovery runs.
#define UI_UPDATE_QUIT_DIALOG 0x7B4D2E61u

// Fills the record ("Yes" / "No", wrapped at 15 line heights, centred) and
// opens the popup. 0, logged, when any confirmation is open already.
u32 open_custom_dialog(AppState* app, OA_String message, u32 popupId);
// Draws the dialog while its popup is open; the result of this frame.
// With two buttons, Escape and the window's close box answer the second.
CustomDialogResult orui_show_custom_dialog(AppState* app, u32 popupId);
// 1 while any of the confirmations is open.
int ui_custom_dialog_open(AppState* app);
// 1 while the quit question of an update is open (also once the update ended).
int ui_update_quit_question_open(AppState* app);
// The factory reset's question for the loudspeakers there now.
OA_String ui_factory_reset_message(AppState* app);
// File > Reset To Default: opens the reset confirmation.
void ui_reset_action(AppState* app);
// The four confirmations, in order, and what a "Yes" carries out; then the
// update's Stop, closed by itself once the flow offers no Stop any more.
void ui_confirmation_dialogs(AppState* app);
// The update panel's Stop: opens its confirmation.
void ui_update_stop_action(AppState* app);
// A quit (the menu, Ctrl+Q, the window manager's close) while an update
// runs: declined in this frame, and asked as Stop asks; platformQuit is
// what the platform reported before the menu bar ran (a quit signal or a
// window gone is not declined).
void ui_update_quit_question(AppState* app, AppInput* input, u32 platformQuit);
// Drawn every frame; shows while its container is open (Help > About).
void ui_about_window(AppState* app);

// [SECTION] Confirmed operations
// The program's own settings back to their defaults (the loudspeakers'
// settings in the preset stay), leaving Pro mode.
void app_program_reset(AppState* app);
// Factory defaults sent to every loudspeaker, then counted and synced anew.
void app_factory_reset(AppState* app);
// Record 1's firmware as a version (major, minor nibbles; build).
OA_Version app_device_version(AppState* app);

// [SECTION] Pages and panels
// The item names of the firmware-version dropdown; user is the AppState.
OA_String dd_speaker_pos(u32 index, void* user);
// The settings panel's "Advanced" and "Firmware" pages, drawn inline.
void screen_settings_advanced(AppState* app, int disabled);
void screen_settings_firmware(AppState* app, int disabled);

// The firmware page's status for the current state, which the page draws.
struct FirmwareStatus
{
    u32 newer;         // the built-in package is newer than record 0
    u32 canUpdate;     // the update button is enabled
    u32 canUseFile;    // the file field is enabled
    u32 canRecover;    // "Attempt Recovery" is enabled (shown with no loudspeaker)
    OA_String lines[2]; // the status lines (the warning line's text for a warning)
    u32 lineCount;
    u32 warning;       // the first line is the warning line
};
FirmwareStatus firmware_page_status(AppState* app, int disabled);

// The update panel's texts and bar for the current UpdateState.
struct FirmwarePanelInfo
{
    OA_String name;
    u32 counter; // stage + 1
    u32 total;   // N
    f32 progress; // clamped 0..1
    OA_String step;
};
FirmwarePanelInfo firmware_panel_info(AppState* app);

// The update panel, drawn in place of the screens while an update runs.
void ui_firmware_panel(AppState* app);

// [SECTION] Presets
// File > Open Preset, Save Preset, Save Preset As...: in the frame of the
// menu action.
void ui_open_preset_action(AppState* app);
void ui_save_preset_action(AppState* app);
void ui_save_preset_as_action(AppState* app);
// The preset dialogs run every frame while open, and what their choice
// does; the replace confirmation too.
void ui_preset_dialogs(AppState* app);
// Save: the final path for a chosen one (".zr5" appended unless its last
// four bytes are ".zr5"); 0 when that would pass 1023 bytes.
u32 preset_final_path(OA_String chosen, u8* buffer, u32 capacity, OA_String* out);
