// app_placeholders.cpp: what an empty system does in place of the
// components that are not built yet. Each block names what replaces it;
// the owner deletes the block when the real functions land.
#include "app.h"
#include "orvik_log.h"
#include "orvik_strings.h"
#include "zr5_preset_file.h"
#include "zr5_settings_file.h"

// ---- Toolkit and screens (replaced by platforms/src/orui*.cpp,
// src/ui/*) ----
void ui_display(AppState*, AppInput*, RenderCommands*) {}

#define MENU_ITEM(name, checked) {0, 0, checked, OA_STR(#name)}
OsMenuItem gOsMenuItems[OsMenuItem_Count] = {
    MENU_ITEM(open_preset, 0),   MENU_ITEM(save_preset, 0),    MENU_ITEM(save_preset_as, 0),
    MENU_ITEM(reset, 0),         MENU_ITEM(quit, 0),           MENU_ITEM(settings, 0),
    MENU_ITEM(control_hifi, 0),  MENU_ITEM(control_pro, 0),    MENU_ITEM(fullscreen, 0),
    MENU_ITEM(ui_scale_05x, 0),  MENU_ITEM(ui_scale_075x, 0),  MENU_ITEM(ui_scale_1x, 1),
    MENU_ITEM(ui_scale_15x, 0),  MENU_ITEM(ui_scale_2x, 0),    MENU_ITEM(always_top, 0),
    MENU_ITEM(default_size, 0),  MENU_ITEM(manual, 0),         MENU_ITEM(about, 0),
};
