// screen_connection.cpp: the connection popup.
#include "screen_connection.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "app.h"
#include "orui_dropdown.h"
#include "orvik_log.h"
#include "wrappers.h"

// Radians per second of the border mark.
#define CONNECTION_SPINNER_RATE 2.5f
#define CONNECTION_TWO_PI 6.28318530718f

// The confirmation dialogs' options: the rect every frame, only while open,
// sized to the content, no title, no scrolling, no resizing.
#define CONNECTION_WINDOW_OPTIONS                                                                                \
    (OruiOpt_SetRect | OruiOpt_OnlyIfOpen | OruiOpt_SizeToContent | OruiOpt_NoTitle | OruiOpt_NoScroll |         \
     OruiOpt_NoResize)
static_assert(CONNECTION_WINDOW_OPTIONS == 0x2ab0, "connection popup options");

OA_String dd_midi_port(u32 index, void* user)
{
    if (index == 0) return OA_STR("Not Connected");
    MidiPort** ports = (MidiPort**)user;
    if (!ports || index - 1 >= MIDI_MAX_PORTS || !ports[index - 1]) return OA_String{};
    return ports[index - 1]->name;
}

static b32 connection_popup_is_open(OruiState* orui, u32 id)
{
    s32 index = orui_pool_get(orui, id, orui->containerPool, ORUI_CONTAINER_POOL_SIZE);
    return index >= 0 && (orui->containers[index].flags & OruiContainer_Open);
}

// The popup's id at the root window's level of the id stack, wherever in
// the frame it is asked for.
static u32 connection_popup_id(OruiState* orui)
{
    u32 seed = orui->idStackIndex ? orui->idStack[0] : ORUI_HASH_SEED;
    return orui_hash_bytes(seed, "@looking", 8);
}

b32 ui_connection_pointer_beside_popup(AppState* app)
{
    if (app->update.active || app->syncState > SyncState_Requested) return 0;
    OruiState* orui = &app->orui;
    u32 id = connection_popup_id(orui);
    if (!connection_popup_is_open(orui, id)) return 0;
    s32 index = orui_pool_get(orui, id, orui->containerPool, ORUI_CONTAINER_POOL_SIZE);
    OruiContainer* popup = &orui->containers[index];
    // On the overlay under the popup, or on what lies below it: not on the
    // popup, nor on a window above it.
    OruiContainer* held = orui->hoverRoot;
    v2 p = orui->mousePosition;
    OA_Rectangle2 r = popup->rect;
    b32 onPopup = p.x >= r.min.x && p.x < r.max.x && p.y >= r.min.y && p.y < r.max.y;
    return held && held != popup && held->zIndex < popup->zIndex && !onPopup;
}

// One direction's row: its label, then the port list or "No devices found!".
// A chosen port that opens becomes the preferred name; "Not Connected"
// closes the open one and keeps the name.
static void connection_port_row(AppState* app, OA_String label, MidiPortType type)
{
    OruiState* orui = &app->orui;
    MidiPortList* list = app->midiPorts;
    b32 input = type == MidiPortType_Input;
    u32 count = input ? list->inputCount : list->outputCount;
    u32 open = input ? list->openInput : list->openOutput;
    u32* selected = input ? &app->midiInputIndex : &app->midiOutputIndex;
    MidiPort** ports = input ? list->inputs : list->outputs;
    PresetDataV3* preset = &app->workingSettings.preset;
    char* field = input ? preset->midiInputName : preset->midiOutputName;
    OA_String* preferred = input ? &list->preferredInputName : &list->preferredOutputName;

    orui_label(orui, label, nullptr);
    if (count == 0)
    {
        orui_label(orui, OA_STR("No devices found!"), nullptr);
        return;
    }
    *selected = open + 1 >= MIDI_MAX_PORTS + 1 ? 0 : open + 1;
    if (!orui_dropdown(orui, count + 1, dd_midi_port, selected, ports, 0, nullptr)) return;

    u32 choice = *selected;
    if (choice == 0)
    {
        if (gPlatform.midiClosePort) gPlatform.midiClosePort(list, open, type);
        return;
    }
    if (choice > count || !gPlatform.midiOpenPort) return;
    if (!gPlatform.midiOpenPort(list, choice - 1, type))
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Could not open the MIDI %s port %S",
               input ? "input" : "output", ports[choice - 1]->name);
        return;
    }
    // A cut inside a UTF-8 sequence would leave a malformed name in the
    // settings; the platform matches the preferred name as a part of the
    // port's, so the shorter cut still finds it.
    memset(field, 0, ZR5_PRESET_NAME_SIZE);
    OA_String dest = {ZR5_PRESET_NAME_SIZE, (u8*)field};
    copy_string_(ports[choice - 1]->name, &dest);
    *preferred = OA_String{dest.size, (u8*)field};
    midi_parse_ports(app);
}

static OA_String connection_title(AppState* app, b32 bothOpen, u8* buffer, u32 capacity)
{
    if (app->syncState == SyncState_Requested)
    {
        if (app->speakerCount >= 2) return stringf(capacity, buffer, "Syncing %u ZR5s", app->speakerCount);
        return OA_STR("Syncing ZR5");
    }
    return bothOpen ? OA_STR("Looking for ZR5s") : OA_STR("Select MIDI I/O");
}

// How far a ray from the centre of a box of the given half sizes runs
// before it leaves it; 0 for a box with no inside.
static f32 connection_ray_exit(v2 along, f32 halfWidth, f32 halfHeight)
{
    if (!(halfWidth > 0.0f) || !(halfHeight > 0.0f)) return 0.0f;
    f32 x = fabsf(along.x), y = fabsf(along.y);
    f32 t = x > 0.0f ? halfWidth / x : FLT_MAX;
    return y > 0.0f ? OA_MIN(t, halfHeight / y) : t;
}

void ui_connection_popup(AppState* app)
{
    if (app->update.active || app->syncState > SyncState_Requested) return;
    OruiState* orui = &app->orui;
    u32 id = connection_popup_id(orui);
    if (!connection_popup_is_open(orui, id))
    {
        orui_open_overlayed_popup(orui, id, 1);
        return;
    }

    MidiPortList* list = app->midiPorts;
    b32 bothOpen = list && list->inputCount > 0 && list->openInput < MIDI_MAX_PORTS && list->outputCount > 0 &&
                   list->openOutput < MIDI_MAX_PORTS;
    if (!bothOpen) app->showPortSelection = 1;
    b32 expanded = app->showPortSelection == 1 && app->syncState == SyncState_Idle;

    f32 L = orui_units(orui, 1.0f);
    f32 B = app->styles.tallRowHeight;
    v2 S = app->styles.spacing;
    f32 padding = orui_units(orui, 0.6f);
    OruiStyle* style = orui_push_style(orui);
    style->padding = v2{padding, padding};
    style->spacing = S;

    app->spinnerAngle += orui->input->dt * CONNECTION_SPINNER_RATE;
    if (app->spinnerAngle > CONNECTION_TWO_PI) app->spinnerAngle -= CONNECTION_TWO_PI;

    f32 width = orui_units(orui, expanded ? 24.0f : 14.0f);
    u32 rows = !expanded ? 1u : bothOpen ? 6u : 3u;
    f32 height = (f32)rows * B + (f32)(rows - 1) * S.y + 2.0f * padding;
    OA_Rectangle2 rect = {{-0.5f * width, -0.5f * height}, {0.5f * width, 0.5f * height}};

    OruiContainer* overlay = orui_overlay(orui, v4{0.0f, 0.0f, 0.0f, 0.85f});
    // The overlay is shared with the confirmations, and one opened while the
    // popup was hidden has raised it: the popup goes back above it, or it
    // would come back under its own overlay, taking no clicks.
    OruiContainer* popup = orui_get_container(orui, id, 0);
    if (overlay && popup && popup->zIndex <= overlay->zIndex) popup->zIndex = ++orui->lastZIndex;
    if (!orui_begin_window(orui, id, OA_String{}, rect, CONNECTION_WINDOW_OPTIONS, OruiRect_RoundAll))
    {
        orui_pop_style(orui);
        return;
    }

    // The ray is hidden by the inner rect but for the border band: a short
    // bright mark runs round the border. Only its piece near the border is
    // drawn, from deep enough inside the inner rect's straight part that its
    // end is covered (corner radius, half its thickness and a pixel of edge
    // shading) to past the window's edge, so that a frame repaints the mark
    // and not the whole ray under the popup.
    f32 a = app->spinnerAngle;
    f32 thickness = 12.0f * app->displayScale * app->uiScale;
    f32 band = L > 0.0f ? orui_units(orui, 0.08f) : 4.0f;
    OA_Rectangle2 inner = {{rect.min.x + band, rect.min.y + band}, {rect.max.x - band, rect.max.y - band}};
    v2 along = {cosf(a), sinf(a)};
    f32 reach = 0.5f * fabsf(thickness) + 2.0f;
    f32 hidden = connection_ray_exit(along, 0.5f * (inner.max.x - inner.min.x) - orui_units(orui, 0.25f) - reach,
                                     0.5f * (inner.max.y - inner.min.y) - orui_units(orui, 0.25f) - reach);
    f32 past = connection_ray_exit(along, 0.5f * width + reach, 0.5f * height + reach);
    orui_draw_line(orui, v2{hidden * along.x, hidden * along.y}, v2{past * along.x, past * along.y}, style->colours[0],
                   thickness);
    orui_draw_rect(orui, inner, style->colours[3], OruiRect_RoundAll, -1.0f);

    f32 titleColumns[3] = {B, -(B + S.x + 1.0f), B};
    orui_layout_row(orui, 3, titleColumns, B, 0);
    orui_layout_next(orui, 0.0f, FLT_MAX);
    u8 titleBuffer[32];
    orui_label(orui, connection_title(app, bothOpen, titleBuffer, sizeof(titleBuffer)), &app->styles.labels[2]);
    // Without repeat: a held gear would flip the selection every 0.1 s.
    OruiButtonStyle gear = app->styles.iconButton;
    gear.flags &= ~(u32)OruiOpt_Repeat;
    if (orui_button(orui, OruiIcon_Gear, 0, &gear) & OruiButton_Clicked)
        app->showPortSelection = app->showPortSelection ? 0 : 1;

    if (expanded && list)
    {
        f32 portColumns[2] = {0.25f, 0.75f};
        orui_layout_row(orui, 2, portColumns, B, OruiLayout_Relative);
        connection_port_row(app, OA_STR("MIDI Input:"), MidiPortType_Input);
        connection_port_row(app, OA_STR("MIDI Output:"), MidiPortType_Output);
    }

    if (expanded && bothOpen)
    {
        orui_divider(app, B, (OruiColourKind)0);
        f32 whole = -1.0f;
        orui_layout_row(orui, 1, &whole, B, 0);
        orui_label(orui, OA_STR("Did the ZR5 stop responding during a firmware update?"), &app->styles.labels[2]);
        orui_layout_begin_center(orui, 0.5f * width, B);
        if (app->midiHandler.remote.present.load())
            orui_button(orui, OA_STR("Disconnect ZR5r"), 0, nullptr);
        else if (orui_button(orui, OA_STR("Attempt Recovery"), 0, nullptr) & OruiButton_Clicked)
            start_update(app, app->builtInFirmware, OA_Version{}, 1);
        orui_layout_end_center(orui);
    }

    orui_end_window(orui);
    orui_pop_style(orui);
}
