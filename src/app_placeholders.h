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

// ---- Functions (bodies in app_placeholders.cpp) ----
// Screens drawn or acted on by ui_display (src/ui/base.cpp), in its order:
// the preset menu actions (prepare the open dialog, save or open the save
// dialog, open the save dialog), the reset action (opens the reset
// confirmation), the firmware panel in place of the screens during an
// update, the preset dialogs and their results, the four confirmation
// dialogs (reset, factory reset, update, update from file, each through
// orui_show_custom_dialog with its popup id), the About window and the
// connection popup (sync states 0 and 1, no update running).
void ui_connection_popup(AppState* app);

