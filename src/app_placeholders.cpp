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
// The settings panel's stand-in shows the pages that exist, one under the
// other, in a panel of its own.
void screen_settings(AppState* app, int disabled)
{
    OruiState* orui = &app->orui;
    if (!orui_begin_panel(orui, OA_STR("settings"), orui_layout_next(orui, 0.0f, 1e9f), 0)) return;
    screen_settings_advanced(app, disabled);
    orui_end_panel(orui);
}
void ui_open_preset_action(AppState*) {}
void ui_save_preset_action(AppState*) {}
void ui_save_preset_as_action(AppState*) {}
void ui_firmware_panel(AppState*) {}
void ui_preset_dialogs(AppState*) {}
void ui_connection_popup(AppState*) {}

// ---- Widgets (replaced by src/ui/wrappers.cpp) ----
u32 midi_slider_with_buttons(AppState* app, u8* value, int disabled, OruiNumberSpecU32 spec)
{
    OruiState* orui = &app->orui;
    OA_Rectangle2 cell = orui_layout_next(orui, 0.0f, 1e9f);
    orui_push_id(orui, orui_get_id(orui, &value, sizeof(value)));
    orui_push_layout(orui, cell);
    f32 thirds[3] = {cell.max.y - cell.min.y, -(cell.max.y - cell.min.y) - 1.0f, cell.max.y - cell.min.y};
    orui_layout_row(orui, 3, thirds, cell.max.y - cell.min.y, 0);
    u32 changed = 0;
    if ((orui_button(orui, OruiIcon_Minus, disabled, nullptr) & OruiButton_Clicked) && *value >= spec.min + spec.step)
    {
        *value = (u8)(*value - spec.step);
        changed = 2;
    }
    orui_layout_next(orui, 0.0f, 1e9f);
    if ((orui_button(orui, OruiIcon_Plus, disabled, nullptr) & OruiButton_Clicked) && *value + spec.step <= spec.max)
    {
        *value = (u8)(*value + spec.step);
        changed = 2;
    }
    orui_pop_layout(orui);
    orui_pop_id(orui);
    return changed;
}

void orui_divider(AppState* app, f32 height, OruiColourKind colour)
{
    OruiState* orui = &app->orui;
    orui_layout_row(orui, 1, gOruiSingleColumn, height, 0);
    OA_Rectangle2 r = orui_layout_next(orui, 0.0f, 1e9f);
    f32 y = 0.5f * (r.min.y + r.max.y);
    orui_draw_line(orui, v2{r.min.x, y}, v2{r.max.x, y}, orui->style->colours[colour], 1.0f);
}
