// screen_advanced.cpp: the settings panel's "Advanced" page: firmware
// version of a chosen loudspeaker, reset volume, control mode, the Pro
// rows (references, solo mode, dim amount, warning indication, the hidden
// option) and the factory reset.
#include <float.h>

#include "app.h"
#include "orui_dropdown.h"
#include "orui_textbox.h"
#include "orvik_log.h"
#include "orvik_strings.h"
#include "screen_dialogs.h"
#include "screen_settings.h"
#include "wrappers.h"
#include "zr5_midi_handler_util.h"

// [SECTION] Positions
struct AdvancedPosition
{
    // Passed to zr5_index_from_speaker_pos each time the list is built, so an entry ties a name to
    // a place in the setup and not to a fixed loudspeaker index.
    SpeakerPosition position;
    const char* name;
};

// The order here is the order of the dropdown. advanced_items hands out indices into this table,
// and callers size their arrays by its length.
static const AdvancedPosition kPositions[7] = {
    {{SpeakerSection_Front, SpeakerSide_Left}, "Left"},
    {{SpeakerSection_Front, SpeakerSide_Right}, "Right"},
    {{SpeakerSection_Center, SpeakerSide_Center}, "Center"},
    {{SpeakerSection_Rear, SpeakerSide_Left}, "Rear Left"},
    {{SpeakerSection_Rear, SpeakerSide_Right}, "Rear Right"},
    {{SpeakerSection_Surround, SpeakerSide_Left}, "Surround Left"},
    {{SpeakerSection_Surround, SpeakerSide_Right}, "Surround Right"},
};

// Only positions a loudspeaker holds: with 4 or 6 the fixed list would
// offer a centre nobody holds and miss the last pair's right one.
static u32 advanced_items(AppState* app, u32* items)
{
    // items must have room for the whole table, since every position may be held. The table's
    // order is kept: if only Left, Right, Rear Left and Rear Right are held, items becomes 0, 1,
    // 3, 4 and n is 4.
    u32 n = 0;
    for (u32 i = 0; i < OA_ARRAY_COUNT(kPositions); ++i)
    {
        u8 index = zr5_index_from_speaker_pos(app, kPositions[i].position);
        if (zr5_is_speaker_index(index)) items[n++] = i;
    }
    return n;
}

// Name callback of the firmware dropdown; user is the AppState. The list is built anew on each
// call, so index counts held positions and not table entries: with items 0, 1, 3, 4, index 2 gives
// "Rear Left". A null user leaves n at 0, and any index then reads "Invalid".
OA_String dd_speaker_pos(u32 index, void* user)
{
    AppState* app = (AppState*)user;
    u32 items[OA_ARRAY_COUNT(kPositions)];
    u32 n = app ? advanced_items(app, items) : 0;
    if (index >= n) return OA_STR("Invalid");
    return string_from_cstring(kPositions[items[index]].name);
}

// [SECTION] Rows
static void advanced_row(AppState* app, f32 height)
{
    f32 widths[2] = {app->styles.labelColumnWidth, -1.0f};
    orui_layout_row(&app->orui, 2, widths, height, 0);
}

// The control column split into two halves; close with orui_pop_layout.
static void advanced_halves(AppState* app, f32 height)
{
    OruiState* orui = &app->orui;
    // Takes the next cell of the current row, so the row's label must have been laid out before
    // this call, or the halves would land in the label column.
    orui_push_layout(orui, orui_layout_next(orui, 0.0f, FLT_MAX));
    f32 halves[2] = {0.5f, 0.5f};
    orui_layout_row(orui, 2, halves, height, OruiLayout_Relative);
}

static void advanced_divider(AppState* app) { orui_divider(app, orui_units(&app->orui, 1.0f), OruiColour_Screen21); }

// The id comes from idName and not from the label, because "On" and "Off" each appear in two rows
// of the page. Returns the interaction bits; the caller changes the setting itself when
// OruiButton_Clicked is among them.
static u32 advanced_check(AppState* app, const char* idName, int checked, const char* label, int disabled)
{
    OruiState* orui = &app->orui;
    return orui_checkbox(orui, orui_get_id(orui, string_from_cstring(idName)), checked, string_from_cstring(label),
                         disabled);
}

static OA_Version advanced_version_of(Zr5Speaker* speaker)
{
    // One byte holds two numbers, major in the high four bits and minor in the low four: 0x18
    // reads as 1.8. The build has a field of its own.
    u8 firmware = speaker->firmware;
    OA_Version v;
    v.major = (u8)(firmware >> 4);
    v.minor = (u8)(firmware & 0x0F);
    v.build = speaker->build;
    return v;
}

// The byte sent for the options (the Global Settings page sends the same).
static u8 advanced_special_sent(AppState* app, u8 options) { return screen_settings_special_sent(app, options); }

// Sends under Zr5Status_All, so one message addresses all loudspeakers; nothing here picks a
// single one.
static void advanced_queue(AppState* app, u8 controller, u8 value)
{
    zr5_midi_add_to_queue(&app->midiHandler, oa_midi_message(Zr5Status_All, controller, value), 0.0f, 1);
}

static u32 advanced_name_length(const char* field)
{
    // The bound is tested before the byte is read. A name without a terminating zero therefore
    // gives ZR5_PRESET_NAME_SIZE, and an empty one gives 0.
    u32 n = 0;
    while (n < ZR5_PRESET_NAME_SIZE && field[n]) ++n;
    return n;
}

// [SECTION] Page
static void advanced_firmware_version(AppState* app)
{
    OruiState* orui = &app->orui;
    advanced_row(app, app->styles.rowHeight);
    orui_label(orui, OA_STR("Firmware Version:"), nullptr);
    if (app->speakerCount == 0)
    {
        orui_label(orui, OA_STR("No ZR5s connected!"), nullptr);
        return;
    }
    u32 items[OA_ARRAY_COUNT(kPositions)];
    u32 n = advanced_items(app, items);
    // Separate from the speakerCount test, as loudspeakers may be counted while none resolves to a
    // listed position. It also protects the n - 1 below, which is unsigned and would wrap at 0.
    // Both early returns come before advanced_halves, so there is no layout to pop.
    if (n == 0)
    {
        orui_label(orui, OA_STR("No ZR5s connected!"), nullptr);
        return;
    }
    // The choice outlives the frame while the list can shrink. With index 5 kept from six
    // positions and four left, it becomes 3, the last entry.
    if (app->firmwareSpeakerIndex > n - 1) app->firmwareSpeakerIndex = n - 1;
    advanced_halves(app, app->styles.rowHeight);
    orui_dropdown(orui, n, dd_speaker_pos, &app->firmwareSpeakerIndex, app, 0, nullptr);
    // The dropdown was given a pointer to the index, so the value is bounded again before it is
    // used to read items.
    u32 selected = app->firmwareSpeakerIndex < n ? app->firmwareSpeakerIndex : n - 1;
    u8 index = zr5_index_from_speaker_pos(app, kPositions[items[selected]].position);
    // The position is looked up a second time here; a result that is no loudspeaker index becomes
    // 0, which keeps the array access in range.
    if (!zr5_is_speaker_index(index)) index = 0;
    orui_labelf(orui, &app->styles.labels[4], "v%V", advanced_version_of(&app->midiHandler.manager.speakers[index]));
    orui_pop_layout(orui);
}

static void advanced_reset_volume(AppState* app)
{
    OruiState* orui = &app->orui;
    // resetVolume is stored as a step from 0 to 127 and turned into dB only for the label.
    PresetDataV3* preset = &app->workingSettings.preset;
    f32 L = orui_units(orui, 1.0f);
    advanced_row(app, app->styles.tallRowHeight);
    orui_text(orui, OA_STR("Reset Volume:"));
    // The control cell gets a layout of its own with two rows of one unit each, the level above
    // its slider. The label is drawn first, so a change made by the slider shows in it on the next
    // frame.
    orui_push_layout(orui, orui_layout_next(orui, 0.0f, FLT_MAX));
    orui_layout_row(orui, 1, gOruiSingleColumn, L, 0);
    orui_labelf(orui, &app->styles.labels[4], "%.1f dB", (f64)zr5_db_from_volume(preset->resetVolume));
    orui_layout_row(orui, 1, gOruiSingleColumn, L, 0);
    // 43 is also the value app_program_reset writes to resetVolume; the two should change
    // together.
    midi_slider_with_buttons(app, &preset->resetVolume, 0, OruiNumberSpecU32{0, 127, 1, 43, 0, 0xFFFFFFFFu});
    orui_pop_layout(orui);
}

static void advanced_control_options(AppState* app)
{
    OruiState* orui = &app->orui;
    PresetDataV3* preset = &app->workingSettings.preset;
    advanced_row(app, app->styles.rowHeight);
    orui_label(orui, OA_STR("Control Options:"), nullptr);
    advanced_halves(app, app->styles.rowHeight);
    // The two boxes act as a pair of which one is checked. Clicking the one already checked does
    // nothing, because the mode is compared as well as the click.
    if ((advanced_check(app, "mainHifi", preset->controlMode == MainLayout_HiFi, "HiFi", 0) & OruiButton_Clicked) &&
        preset->controlMode != MainLayout_HiFi)
    {
        // app_program_reset leaves Pro mode by the same steps in the same order; a change to one
        // belongs in the other too.
        remote_turn_off_pro(app);
        if (app->menuControlHifi) app->menuControlHifi->pending = 1;
        preset->controlMode = MainLayout_HiFi;
        app_request_window_size(app);
    }
    if ((advanced_check(app, "mainPro", preset->controlMode == MainLayout_Pro, "Pro", 0) & OruiButton_Clicked) &&
        preset->controlMode != MainLayout_Pro)
    {
        // The menu item acts on the next frame. The mode is also stored right here, so the rest of
        // this page already follows it in the current frame.
        if (app->menuControlPro) app->menuControlPro->pending = 1;
        preset->controlMode = MainLayout_Pro;
        app_request_window_size(app);
    }
    orui_pop_layout(orui);
}

static void advanced_reference(AppState* app, u32 r)
{
    OruiState* orui = &app->orui;
    PresetDataV3* preset = &app->workingSettings.preset;
    PresetReference* ref = &preset->references[r];
    // Kept to tell at the end whether a button changed the level.
    f32 before = ref->levelDb;
    u32 selected = preset->selectedReference;
    // Hashes the address held in ref, not the record's contents. Each reference so gets its own id
    // scope, without which the equally named "Store Current" and "Restore Default" buttons of the
    // references would share ids.
    orui_push_id(orui, orui_get_id(orui, &ref, sizeof(ref)));

    advanced_row(app, app->styles.rowHeight);
    u8 title[32];
    OA_String number = stringf(sizeof(title), title, "Reference %u", r + 1);
    u8 label[40];
    orui_text(orui, stringf(sizeof(label), label, "%S:", number));
    // Read within the field: a file may fill all 24 bytes.
    OA_String name = {advanced_name_length(ref->name), (u8*)ref->name};
    // A variable of its own so that the address can be hashed as the textbox id. Typing changes
    // the bytes but not the address, so the id stays the same during an edit.
    char* field = ref->name;
    orui_textbox_(orui, ZR5_PRESET_NAME_SIZE, &name, orui_get_id(orui, &field, sizeof(field)),
                  orui_layout_next(orui, 0.0f, FLT_MAX), 0, nullptr, nullptr, nullptr);

    orui_layout_row(orui, 1, gOruiSingleColumn, app->styles.headerGap, 0);
    orui_layout_next(orui, 0.0f, FLT_MAX);

    advanced_row(app, app->styles.tallRowHeight);
    orui_labelf(orui, &app->styles.labels[2], "%+.1f dB", (f64)ref->levelDb);
    OruiStyle* style = orui_push_style(orui);
    style->spacing.x = orui_units(orui, 0.5f);
    advanced_halves(app, app->styles.tallRowHeight);
    if (orui_button(orui, OA_STR("Store Current"), 0, nullptr) & OruiButton_Clicked)
        ref->levelDb = zr5_db_from_volume(app->volume);
    if (orui_button(orui, OA_STR("Restore Default"), 0, nullptr) & OruiButton_Clicked) ref->levelDb = 0.0f;
    orui_pop_layout(orui);
    orui_pop_style(orui);
    orui_pop_id(orui);

    // Only the selected reference is sent, and only on a real change: "Restore Default" at 0.0 dB
    // queues nothing. The preset keeps dB, and the message carries the matching volume step.
    if (ref->levelDb != before && r == selected)
        advanced_queue(app, Zr5Controller_HWZeroCalibration, zr5_volume_from_db(ref->levelDb));
}

static void advanced_pro_rows(AppState* app, int disabled)
{
    OruiState* orui = &app->orui;
    PresetDataV3* preset = &app->workingSettings.preset;
    for (u32 r = 0; r < ZR5_PRESET_REFERENCE_COUNT; ++r)
    {
        advanced_reference(app, r);
        advanced_divider(app);
    }

    advanced_row(app, app->styles.rowHeight);
    orui_label(orui, OA_STR("Surround Solo Mode:"), nullptr);
    advanced_halves(app, app->styles.rowHeight);
    if (advanced_check(app, "soloToggle", preset->surroundSoloMode != 0, "Toggle", 0) & OruiButton_Clicked)
        preset->surroundSoloMode = 1;
    if (advanced_check(app, "soloLatch", preset->surroundSoloMode == 0, "Latch", 0) & OruiButton_Clicked)
        preset->surroundSoloMode = 0;
    orui_pop_layout(orui);
    advanced_divider(app);

    advanced_row(app, app->styles.rowHeight);
    orui_label(orui, OA_STR("Dim Amount:"), nullptr);
    advanced_halves(app, app->styles.rowHeight);
    if (advanced_check(app, "dim10", preset->dimAmount == 1, "-10dB", 0) & OruiButton_Clicked)
    {
        // Stored before the call below, which passes only whether dim is on. Repeating the current
        // state lets a new amount apply without switching dim off and on.
        preset->dimAmount = 1;
        remote_set_dim(app, (int)app->dimmed);
    }
    if (advanced_check(app, "dim20", preset->dimAmount == 2, "-20dB", 0) & OruiButton_Clicked)
    {
        preset->dimAmount = 2;
        remote_set_dim(app, (int)app->dimmed);
    }
    orui_pop_layout(orui);
    advanced_divider(app);

    advanced_row(app, app->styles.rowHeight);
    orui_label(orui, OA_STR("Warning Indication:"), nullptr);
    advanced_halves(app, app->styles.rowHeight);
    // The bit means "off", so the "On" box shows its inverse. Both boxes change this one bit and
    // leave the other options as they are.
    if (advanced_check(app, "warnOn", !(preset->specialOptions & Zr5Special_WarningOff), "On", disabled) &
        OruiButton_Clicked)
    {
        preset->specialOptions = (u8)(preset->specialOptions & ~Zr5Special_WarningOff);
        advanced_queue(app, Zr5Controller_Special, advanced_special_sent(app, preset->specialOptions));
    }
    if (advanced_check(app, "warnOff", (preset->specialOptions & Zr5Special_WarningOff) != 0, "Off", disabled) &
        OruiButton_Clicked)
    {
        preset->specialOptions = (u8)(preset->specialOptions | Zr5Special_WarningOff);
        advanced_queue(app, Zr5Controller_Special, advanced_special_sent(app, preset->specialOptions));
    }
    orui_pop_layout(orui);
    advanced_divider(app);

    if (preset->vendelhofShown)
    {
        advanced_row(app, app->styles.rowHeight);
        orui_label(orui, OA_STR("Vendelhof:"), nullptr);
        advanced_halves(app, app->styles.rowHeight);
        u32 on = advanced_check(app, "vendelhofOn", preset->vendelhofMode != 0, "On", disabled);
        u32 off = advanced_check(app, "vendelhofOff", preset->vendelhofMode == 0, "Off", disabled);
        orui_pop_layout(orui);
        if ((on | off) & OruiButton_Clicked)
        {
            preset->vendelhofMode = preset->vendelhofMode ? 0 : 1;
            // A source that was requested takes precedence over the preset's, so setting the
            // source again does not bring back the older choice. This happens after the new mode
            // is stored.
            u32 source = app->requestedSource == ZR5_PRESET_NO_SOURCE ? preset->selectedSource : app->requestedSource;
            remote_set_audio_source(app, source);
        }
        advanced_divider(app);
    }
}

static void advanced_factory_reset(AppState* app, int disabled)
{
    OruiState* orui = &app->orui;
    OruiStyle* style = orui_push_style(orui);
    style->spacing.x = orui_units(orui, 0.5f);
    OruiLayout* layout = orui_get_layout(orui);
    // The button takes a third of the layout's width, so 300 pixels give 100; without a layout the
    // width is 0.
    f32 available = layout ? layout->rect.max.x - layout->rect.min.x : 0.0f;
    orui_layout_begin_center(orui, available / 3.0f, app->styles.tallRowHeight);
    if (orui_button(orui, OA_STR("Factory Reset"), disabled, nullptr) & OruiButton_Clicked)
    {
        // Only asks. The reset itself runs in ui_confirmation_dialogs once the first button is
        // clicked, and the question is not opened while another confirmation is.
        open_custom_dialog(app, ui_factory_reset_message(app), app->factoryResetDialog);
    }
    orui_layout_end_center(orui);
    orui_pop_style(orui);
}

// The control mode is read after advanced_control_options has run, so the Pro rows appear or
// vanish in the same frame as the click. disabled reaches only the warning, Vendelhof and factory
// reset controls; the others stay usable.
void screen_settings_advanced(AppState* app, int disabled)
{
    advanced_firmware_version(app);
    advanced_divider(app);
    advanced_reset_volume(app);
    advanced_divider(app);
    advanced_control_options(app);
    advanced_divider(app);
    if (app->workingSettings.preset.controlMode == MainLayout_Pro) advanced_pro_rows(app, disabled);
    // The panel closes the page with its divider.
    advanced_factory_reset(app, disabled);
}
