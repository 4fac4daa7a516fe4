// app_placeholders.cpp: what an empty system does in place of the
// components that are not built yet. Each block names what replaces it;
// the owner deletes the block when the real functions land.
#include "app.h"
#include "orvik_log.h"
#include "orvik_strings.h"
#include "zr5_preset_file.h"
#include "zr5_settings_file.h"


// ---- Speaker protocol engine: the set-up, step and thread (replaced by
// zr5-base/src/zr5_midi_handler.cpp) ----
void zr5_midi_handler_setup(Zr5MidiHandler* handler, CircularBuffer* inputRing)
{
    clear_memory(handler, sizeof(*handler));
    handler->logGroup = get_or_create_log_group(gLogger, OA_STR("Zr5-Midi"), OA_LogLevel_Danger,
                                                gLogger ? gLogger->defaultFlags : ORVIK_LOG_FLAGS_DEFAULT);
    handler->inputRing = inputRing;
}

void zr5_midi_handle_thread(OA_MemoryArena*, void* data)
{
    Zr5MidiHandler* handler = (Zr5MidiHandler*)data;
    while (handler->threadState.load(std::memory_order_acquire) == ThreadState_Run) gPlatform.sleep(50);
    handler->threadState.store(ThreadState_Stopped, std::memory_order_release);
}

void zr5_midi_handle(Zr5MidiHandler*, f32) {}

// ---- Connection logic (replaced by src/midi.cpp) ----
void midi_parse_ports(AppState*) {}
void midi_update_connection(AppState*, u32) {}

// ---- Remote operations (replaced by src/remote.cpp) ----
void remote_turn_off_pro(AppState*) {}


// ---- Firmware update flows (replaced by src/firmware) ----
void update_frame(AppState*, f32) {}

// ---- Toolkit and screens (replaced by platforms/src/orui*.cpp,
// src/ui/*) ----
void ui_display(AppState*, AppInput*, RenderCommands*) {}
// The hash of an empty command list.
u32 command_list_hash(OruiState*) { return 0x811C9DC5u; }
void orui_render_commands(AppState*, RenderGroup*) {}

#define MENU_ITEM(name, checked) {0, 0, checked, OA_STR(#name)}
OsMenuItem gOsMenuItems[OsMenuItem_Count] = {
    MENU_ITEM(open_preset, 0),   MENU_ITEM(save_preset, 0),    MENU_ITEM(save_preset_as, 0),
    MENU_ITEM(reset, 0),         MENU_ITEM(quit, 0),           MENU_ITEM(settings, 0),
    MENU_ITEM(control_hifi, 0),  MENU_ITEM(control_pro, 0),    MENU_ITEM(fullscreen, 0),
    MENU_ITEM(ui_scale_05x, 0),  MENU_ITEM(ui_scale_075x, 0),  MENU_ITEM(ui_scale_1x, 1),
    MENU_ITEM(ui_scale_15x, 0),  MENU_ITEM(ui_scale_2x, 0),    MENU_ITEM(always_top, 0),
    MENU_ITEM(default_size, 0),  MENU_ITEM(manual, 0),         MENU_ITEM(about, 0),
};
