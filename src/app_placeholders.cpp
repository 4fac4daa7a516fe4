// app_placeholders.cpp: what an empty system does in place of the
// components that are not built yet. Each block names what replaces it;
// the owner deletes the block when the real functions land.
#include "app.h"
#include "orvik_log.h"
#include "orvik_strings.h"
#include "zr5_preset_file.h"
#include "zr5_settings_file.h"

// ---- Screens (replaced by src/ui/*): the main screen, the settings
// panel, the preset actions and dialogs, the reset action, the firmware
// panel, the confirmation dialogs, the About window and the connection
// popup ----
// Takes its layout cell, as the screen will.
void screen_main(AppState* app, MainLayout, int, int) { orui_layout_next(&app->orui, 0.0f, 1e9f); }
// The settings panel's Firmware page (declared in screen_dialogs.h).
void screen_settings_firmware(AppState*, int) {}
void ui_open_preset_action(AppState*) {}
void ui_save_preset_action(AppState*) {}
void ui_save_preset_as_action(AppState*) {}
void ui_firmware_panel(AppState*) {}
void ui_preset_dialogs(AppState*) {}
void ui_connection_popup(AppState*) {}

