// screen_dialogs.cpp: the shared confirmation dialog, the four
// confirmations of the screen frame and what they carry out, and the
// About window.
//
// [SECTION] Dialog
// [SECTION] Program settings reset
// [SECTION] Factory reset
// [SECTION] Confirmations
// [SECTION] About window
#include "screen_dialogs.h"

#include <float.h>

#include "app.h"
#include "orvik_log.h"
#include "orvik_strings.h"

// [SECTION] Dialog
static const u32 kDialogIds = 7;

static u32 dialog_ids(AppState* app, u32* ids)
{
    ids[0] = app->resetDialog;
    ids[1] = app->factoryResetDialog;
    ids[2] = app->updateDialog;
    ids[3] = app->updateFromFileDialog;
    ids[4] = UI_REPLACE_FILE_DIALOG;
    ids[5] = UI_UPDATE_STOP_DIALOG;
    ids[6] = UI_UPDATE_QUIT_DIALOG;
    return kDialogIds;
}

static OruiContainer* dialog_open_container(OruiState* orui, u32 id)
{
    s32 index = orui_pool_get(orui, id, orui->containerPool, ORUI_CONTAINER_POOL_SIZE);
    if (index < 0) return nullptr;
    OruiContainer* c = &orui->containers[index];
    return (c->flags & OruiContainer_Open) ? c : nullptr;
}

static void dialog_close(OruiState* orui, u32 id)
{
    OruiContainer* c = dialog_open_container(orui, id);
    if (c) c->flags &= ~(u32)OruiContainer_Open;
}

int ui_custom_dialog_open(AppState* app)
{
    u32 ids[kDialogIds];
    u32 count = dialog_ids(app, ids);
    for (u32 i = 0; i < count; ++i)
        if (dialog_open_container(&app->orui, ids[i])) return 1;
    return 0;
}

// The message, its wrapped size and the rect centred around it.
static void custom_dialog_set_text(AppState* app, OA_String message)
{
    OruiState* orui = &app->orui;
    CustomDialog* d = &app->customDialog;
    reallocate_string_(&app->stringAllocator, &d->text, message);
    d->padding = app->styles.padding;
    d->spacing = app->styles.spacing;

    v2 text = orui_get_text_dim(orui, d->text, orui_units(orui, 15.0f));
    d->textHeight = text.y;
    d->buttonHeight = app->styles.tallRowHeight;
    v2 content = {text.x, d->textHeight + d->buttonHeight + d->spacing.y};
    v2 half = {0.5f * content.x + d->padding.x, 0.5f * content.y + d->padding.y};
    d->rect = OA_Rectangle2{{-half.x, -half.y}, {half.x, half.y}};
}

u32 open_custom_dialog(AppState* app, OA_String message, u32 popupId)
{
    // Both popups would show the one record's texts, and a "Yes" could
    // confirm the other operation.
    if (ui_custom_dialog_open(app))
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "A confirmation is open already, not asking: %S", message);
        return 0;
    }
    OruiState* orui = &app->orui;
    CustomDialog* d = &app->customDialog;
    custom_dialog_set_text(app, message);
    reallocate_string_(&app->stringAllocator, &d->firstButton, OA_STR("Yes"));
    reallocate_string_(&app->stringAllocator, &d->secondButton, OA_STR("No"));
    d->buttonCount = 2;
    d->windowOptions = CUSTOM_DIALOG_WINDOW_OPTIONS;
    // The overlay's id follows the id stack: opened from inside a page, it
    // must still be the one the dialog draws under.
    orui_push_id(orui, ORUI_ROOT_WINDOW_ID);
    orui_open_overlayed_popup(orui, popupId, 0);
    orui_pop_id(orui);
    return 1;
}

CustomDialogResult orui_show_custom_dialog(AppState* app, u32 popupId)
{
    OruiState* orui = &app->orui;
    s32 index = orui_pool_get(orui, popupId, orui->containerPool, ORUI_CONTAINER_POOL_SIZE);
    if (index < 0 || !(orui->containers[index].flags & OruiContainer_Open)) return CustomDialog_NotOpen;
    orui->containerPool[index].lastFrame = orui->frame;
    OruiContainer* c = &orui->containers[index];

    CustomDialog* d = &app->customDialog;
    OruiStyle* style = orui_push_style(orui);
    style->padding = d->padding;
    style->spacing = d->spacing;
    orui_push_id(orui, ORUI_ROOT_WINDOW_ID);
    orui_overlay(orui, v4{0.0f, 0.0f, 0.0f, 0.85f});
    orui_pop_id(orui);

    CustomDialogResult result = CustomDialog_Open;
    if (orui_begin_window(orui, popupId, OA_String{}, d->rect, d->windowOptions, OruiRect_RoundAll))
    {
        f32 whole = -1.0f;
        orui_layout_row(orui, 1, &whole, d->textHeight, 0);
        orui_text(orui, d->text);
        if (d->buttonCount == 2)
        {
            f32 halves[2] = {0.5f, 0.5f};
            orui_layout_row(orui, 2, halves, d->buttonHeight, OruiLayout_Relative);
            u32 first = orui_button(orui, d->firstButton, 0, nullptr);
            u32 second = orui_button(orui, d->secondButton, 0, nullptr);
            // Escape and the window's close box answer the second button
            // ("No"), as a desktop's own confirmation would.
            b32 escape = orui->input && orui_key_went_down(orui->input->keys[AppKey_Escape]);
            b32 closeBox = !(c->flags & OruiContainer_Open);
            if ((second & OruiButton_Clicked) || escape || closeBox) result = CustomDialog_Second;
            else if (first & OruiButton_Clicked) result = CustomDialog_First;
        }
        else if (d->buttonCount == 1)
        {
            f32 width = 0.5f * (d->rect.max.x - d->rect.min.x) - 2.0f * d->padding.x;
            orui_layout_begin_center(orui, width, d->buttonHeight);
            if (orui_button(orui, d->firstButton, 0, nullptr) & OruiButton_Clicked) result = CustomDialog_First;
            orui_layout_end_center(orui);
        }
        else
            orui_layout_next(orui, 0.0f, FLT_MAX);
        orui_end_window(orui);
        if (result == CustomDialog_First || result == CustomDialog_Second) c->flags &= ~(u32)OruiContainer_Open;
    }
    orui_pop_style(orui);
    return result;
}

// [SECTION] Program settings reset
static void set_field(char* field, u32 capacity, OA_String text)
{
    clear_memory(field, capacity);
    copy_memory(field, text.data, text.size < capacity ? text.size : capacity - 1);
}

void app_program_reset(AppState* app)
{
    PresetDataV3* p = &app->workingSettings.preset;
    static const char* const sourceNames[ZR5_PRESET_SOURCE_COUNT] = {"Analog", "Digital 1", "Digital 2", "Digital 3",
                                                                     "USB"};
    for (u32 i = 0; i < ZR5_PRESET_SOURCE_COUNT; ++i)
    {
        p->sources[i].reserved = 0;
        p->sources[i].inputOffset = 0.0f;
        set_field(p->sources[i].name, ZR5_PRESET_NAME_SIZE, string_from_cstring(sourceNames[i]));
    }
    for (PresetSectionRecord& s : p->sections)
    {
        s.lowShelfLink = 1;
        s.subGainLink = 1;
        s.subDelayLink = 1;
    }
    p->dimAmount = 1;
    p->surroundSoloMode = 0;
    p->lfeToCenter = 0;
    p->selectedReference = 0;
    for (u32 r = 0; r < ZR5_PRESET_REFERENCE_COUNT; ++r)
    {
        p->references[r].levelDb = 0.0f;
        u8 name[ZR5_PRESET_NAME_SIZE];
        set_field(p->references[r].name, ZR5_PRESET_NAME_SIZE, stringf(sizeof(name), name, "Reference %u", r + 1));
    }
    p->resetVolume = 43;
    p->reserved = 0;
    set_field(p->midiInputName, ZR5_PRESET_NAME_SIZE, OA_STR("Orvik"));
    set_field(p->midiOutputName, ZR5_PRESET_NAME_SIZE, OA_STR("Orvik"));
    p->vendelhofShown = 0;
    p->vendelhofMode = 0;

    if (app->presetName.data) deallocate(&app->stringAllocator, app->presetName.data);
    app->presetName = OA_String{};
    clear_memory(app->workingSettings.lastPresetPath, ZR5_SETTINGS_PATH_SIZE);

    if (p->controlMode == 1)
    {
        remote_turn_off_pro(app);
        if (app->menuControlHifi) app->menuControlHifi->pending = 1;
        p->controlMode = 0;
        app_request_window_size(app);
    }
}

// [SECTION] Factory reset
static void factory_queue(AppState* app, u32 channel, u8 controller, u8 value)
{
    zr5_midi_add_to_queue(&app->midiHandler, oa_midi_message(zr5_status_for_channel(channel), controller, value), 0.0f,
                          1);
}

void app_factory_reset(AppState* app)
{
    Zr5MidiHandler* handler = &app->midiHandler;
    factory_queue(app, Zr5Channel_All, Zr5Controller_Defaults, Zr5Defaults_Factory);

    // The current level again: while the loudspeakers' factory input and
    // gain are unreported the handler holds it to the lowest ceiling any
    // input and gain give.
    remote_set_volume(app, app->volume);

    u32 r = zr5_check_sub_options(handler);
    u8 special = 3;
    if ((r & (Zr5SubOption_SomeOrvik | Zr5SubOption_SomeThirdParty)) &&
        !(r & (Zr5SubOption_AllOrvik | Zr5SubOption_AllThirdParty | Zr5SubOption_Firmware18)))
        special = 7;
    factory_queue(app, Zr5Channel_All, Zr5Controller_Special, special);

    if (app->speakerCount & 1)
    {
        // Only a real centre: sent to all, every loudspeaker would take the
        // centre's zero point.
        u32 count = handler->manager.speakerCount.load(std::memory_order_relaxed);
        if (count == 1) factory_queue(app, 1, Zr5Controller_HighShelf, 58);
        else if ((count & 1) && count >= 3 && count <= Zr5_MaxSpeakers) factory_queue(app, 3, Zr5Controller_HighShelf, 58);
        else
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "No centre loudspeaker among %u, its zero point not sent",
                   count);
    }
    factory_queue(app, Zr5Channel_All, Zr5Controller_Defaults, Zr5Defaults_Changed);

    zr5_midi_handler_request_timer_restart(handler);
    app->speakerCount = 0;
    app->syncState = SyncState_Idle;
}

// [SECTION] Confirmations
OA_Version app_device_version(AppState* app)
{
    Zr5Speaker* first = &app->midiHandler.manager.speakers[1];
    u8 firmware = first->firmware;
    OA_Version v;
    v.major = (u8)(firmware >> 4);
    v.minor = (u8)(firmware & 0x0F);
    v.build = first->build;
    return v;
}

OA_String ui_factory_reset_message(AppState* app)
{
    if (app->speakerCount == 1) return OA_STR("Are you sure you want to factory reset your ZR5?");
    return allocate_stringf_(&app->transientArena, "Are you sure you want to factory reset your %u ZR5s?",
                             app->speakerCount);
}

// The factory reset's question names the loudspeakers a "Yes" would reset:
// it follows their count while it is open, and with none left there is
// nothing to ask.
static void ui_follow_factory_reset_count(AppState* app)
{
    OruiContainer* open = dialog_open_container(&app->orui, app->factoryResetDialog);
    if (!open) return;
    if (app->speakerCount == 0)
    {
        open->flags &= ~(u32)OruiContainer_Open;
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning,
               "The factory reset was not asked any more: no loudspeaker is connected");
        if (gPlatform.errorMessage)
            gPlatform.errorMessage(PlatformErrorType_Warning,
                                   (char*)"No ZR5 is connected any more: the factory reset was not done.");
        return;
    }
    OA_String message = ui_factory_reset_message(app);
    if (!strings_are_equal(message, app->customDialog.text)) custom_dialog_set_text(app, message);
}

void ui_reset_action(AppState* app)
{
    open_custom_dialog(app, OA_STR("Are you sure you want to reset the ZR5 PC Remote to default settings?"),
                       app->resetDialog);
}

// An open question of the update, its text the state's of this frame; the
// quit question, once the update has ended, says how it ended.
static void dialog_follow_update_state(AppState* app, u32 id, u32 quit)
{
    if (!dialog_open_container(&app->orui, id)) return;
    if (!app->update.active && !quit) return;
    OA_String question = app->update.active ? update_stop_question(&app->transientArena, &app->update, quit)
                                            : update_ended_question(&app->transientArena, &app->update);
    if (!strings_are_equal(question, app->customDialog.text)) custom_dialog_set_text(app, question);
}

void ui_confirmation_dialogs(AppState* app)
{
    if (orui_show_custom_dialog(app, app->resetDialog) == CustomDialog_First) app_program_reset(app);
    ui_follow_factory_reset_count(app);
    if (orui_show_custom_dialog(app, app->factoryResetDialog) == CustomDialog_First) app_factory_reset(app);
    if (orui_show_custom_dialog(app, app->updateDialog) == CustomDialog_First)
        start_update(app, app->builtInFirmware, app_device_version(app), 0);
    if (orui_show_custom_dialog(app, app->updateFromFileDialog) == CustomDialog_First)
        start_update(app, app->fileFirmware, app_device_version(app), 0);
    // A loudspeaker that answers again needs no Stop: the question goes.
    // The quit question stays until it is answered (a click meant for it
    // must not land on the screen behind); once the update has ended it
    // says so.
    if (!update_stop_offered(&app->update)) dialog_close(&app->orui, UI_UPDATE_STOP_DIALOG);
    // The questions say what stopping does now: the stage moves on meanwhile.
    dialog_follow_update_state(app, UI_UPDATE_STOP_DIALOG, 0);
    dialog_follow_update_state(app, UI_UPDATE_QUIT_DIALOG, 1);
    if (orui_show_custom_dialog(app, UI_UPDATE_STOP_DIALOG) == CustomDialog_First) app->update.stopRequested = 1;
    CustomDialogResult quit = orui_show_custom_dialog(app, UI_UPDATE_QUIT_DIALOG);
    if (quit == CustomDialog_First)
    {
        app->quitConfirmed = 1;
        if (app->update.active)
            OA_LOG(app->update.logGroup, OA_LogLevel_Warning, "Quit confirmed during the update in stage %u",
                   app->update.stage);
        else
            OA_LOG(app->update.logGroup, OA_LogLevel_Info, "Quit confirmed after the update ended");
    }
    else if (quit == CustomDialog_Second)
    {
        OA_LOG(app->update.logGroup, OA_LogLevel_Info, "Quit declined: %s", app->update.active ? "the update goes on"
                                                                                                 : "the program goes on");
    }
}

int ui_update_quit_question_open(AppState* app)
{
    return dialog_open_container(&app->orui, UI_UPDATE_QUIT_DIALOG) != nullptr;
}

void ui_update_stop_action(AppState* app)
{
    open_custom_dialog(app, update_stop_question(&app->transientArena, &app->update, 0), UI_UPDATE_STOP_DIALOG);
}

void ui_update_quit_question(AppState* app, AppInput* input, u32 platformQuit)
{
    if (!app->update.active || !input->quitRequested || platformQuit == AppQuit_Now || app->quitConfirmed) return;
    input->quitRequested = AppQuit_None;
    input->requests &= ~(u32)AppRequest_Quit;
    if (dialog_open_container(&app->orui, UI_UPDATE_QUIT_DIALOG)) return;
    // Stop's question gives way: the quit asks the same and more.
    dialog_close(&app->orui, UI_UPDATE_STOP_DIALOG);
    OA_LOG(app->update.logGroup, OA_LogLevel_Info, "Quit asked during the update in stage %u", app->update.stage);
    if (open_custom_dialog(app, update_stop_question(&app->transientArena, &app->update, 1), UI_UPDATE_QUIT_DIALOG))
    {
        // The buttons say what they do: "Yes" and "No" to a long question
        // are easily taken the wrong way round.
        CustomDialog* d = &app->customDialog;
        reallocate_string_(&app->stringAllocator, &d->firstButton, OA_STR("Quit"));
        reallocate_string_(&app->stringAllocator, &d->secondButton, OA_STR("Continue"));
    }
}

// [SECTION] About window
// The build passes the project's version (major, minor, build as OA_Version
// packs them).
#define ABOUT_VERSION ((u32)ZR5_VERSION_MAJOR << 24 | (u32)ZR5_VERSION_MINOR << 16 | (u32)ZR5_VERSION_BUILD)
#define ABOUT_BUILD_ID 0x34B2B7EFu

void ui_about_window(AppState* app)
{
    OruiState* orui = &app->orui;
    OruiStyle* style = orui_push_style(orui);
    f32 pad = orui_units(orui, 0.6f);
    style->padding.y = pad;
    f32 R = orui_units(orui, 1.4f);
    f32 width = orui_units(orui, 12.0f);
    f32 height = 2.0f * R + style->titleHeight + style->spacing.y + 2.0f * pad;
    OA_Rectangle2 rect = {{-0.5f * width, -0.5f * height}, {0.5f * width, 0.5f * height}};
    u32 id = orui_get_id(orui, OA_STR("About"));
    if (orui_begin_window(orui, id, OA_STR("About"), rect, OruiOpt_OnlyIfOpen | OruiOpt_NoResize | OruiOpt_Centre,
                          OruiRect_RoundAll))
    {
        orui_layout_row(orui, 1, gOruiSingleColumn, R, 0);
        OA_Version version;
        u32 packed = ABOUT_VERSION;
        copy_memory(&version, &packed, sizeof(version));
        orui_labelf(orui, &app->styles.labels[2], "v%V", version);
        orui_labelf(orui, &app->styles.labels[2], "%u:%08X:%i", 0u, ABOUT_BUILD_ID, 0);
        orui_end_window(orui);
    }
    orui_pop_style(orui);
}
