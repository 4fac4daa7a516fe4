// app_placeholders.cpp: what an empty system does in place of the
// components that are not built yet. Each block names what replaces it;
// the owner deletes the block when the real functions land.
#include "app.h"
#include "orvik_log.h"
#include "orvik_strings.h"
#include "zr5_preset_file.h"
#include "zr5_settings_file.h"

// ---- Screens (replaced by src/ui/*): the main screen ----
// Takes its layout cell, as the screen will.
void screen_main(AppState* app, MainLayout, int, int) { orui_layout_next(&app->orui, 0.0f, 1e9f); }

