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
void screen_main(AppState*, MainLayout, int, int) {}
void screen_settings(AppState*, int) {}
void ui_open_preset_action(AppState*) {}
void ui_save_preset_action(AppState*) {}
void ui_save_preset_as_action(AppState*) {}
void ui_reset_action(AppState*) {}
void ui_firmware_panel(AppState*) {}
void ui_preset_dialogs(AppState*) {}
void ui_confirmation_dialogs(AppState*) {}
void ui_about_window(AppState*) {}
void ui_connection_popup(AppState*) {}
