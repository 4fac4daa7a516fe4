// screen_presets.cpp: File > Open Preset, Save Preset and Save Preset
// As...: preparing the dialogs, running them every frame, and loading,
// applying and writing the preset they chose.
#include "app.h"
#include "orui_file_dialog.h"
#include "orvik_log.h"
#include "orvik_strings.h"
#include "screen_dialogs.h"
#include "zr5_preset_file.h"

#include <stdarg.h>

#define PRESET_EXTENSION ".zr5"
#define PRESET_PATH_SIZE 1024u

// The path a replace confirmation is about, kept while it is open (the
// path buffer may change meanwhile).
static u8 gReplacePath[PRESET_PATH_SIZE];
static u32 gReplacePathSize;

// The failures the user must see: the log line's text in a warning box too.
static void preset_warn(const char* format, ...)
{
    u8 text[PRESET_PATH_SIZE + 256];
    va_list args;
    va_start(args, format);
    OA_String line = stringf_arg_list(sizeof(text) - 1, text, format, args);
    va_end(args);
    text[line.size] = 0;
    OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "%S", line);
    if (gPlatform.errorMessage) gPlatform.errorMessage(PlatformErrorType_Warning, (char*)text);
}

// Why a preset was not saved, in words the user can act on.
static const char* preset_store_reason(PlatformFileStatus status)
{
    switch (status)
    {
    case PlatformFileStatus_OtherUsersFile:
        return "The name is a link made by another user; it is not followed,\nas it could point anywhere. "
               "Save under another name\nor in a folder of your own.";
    case PlatformFileStatus_WriteIncomplete:
    case PlatformFileStatus_WriteFailed:
        return "Not all of it could be written: the disk may be full.\nThe file there is unchanged.";
    default:
        return "The folder or the file cannot be written:\ncheck its permissions, or save in another folder.";
    }
}

// The failed save's box: the path and why.
static void preset_warn_store(OA_String path, PlatformFileStatus status)
{
    preset_warn("Failed to create preset at: %S\n%s", path, preset_store_reason(status));
}

u32 preset_final_path(OA_String chosen, u8* buffer, u32 capacity, OA_String* out)
{
    OA_String extension = OA_STR(PRESET_EXTENSION);
    b32 has = chosen.size >= extension.size &&
              memory_is_equal(extension.size, chosen.data + chosen.size - extension.size, extension.data);
    u32 size = chosen.size + (has ? 0 : extension.size);
    // Cut, it would name another file.
    if (size + 1 > capacity) return 0;
    copy_memory(buffer, chosen.data, chosen.size);
    if (!has) copy_memory(buffer + chosen.size, extension.data, extension.size);
    buffer[size] = 0;
    *out = OA_String{size, buffer};
    return 1;
}

static b32 preset_file_exists(OA_String path)
{
    if (!gPlatform.openFile) return 0;
    PlatformFile file = gPlatform.openFile(path, PlatformFileMode_Read);
    b32 exists = file.status == PlatformFileStatus_Ok;
    if (file.fd >= 0 && gPlatform.closeFile) gPlatform.closeFile(&file);
    return exists;
}

// [SECTION] Menu actions
// The dialogs' windows take their ids under the path pointer's id, as the
// dialogs push it while they run (from the frame's root, like the menu).
static void preset_push_dialog_id(AppState* app)
{
    OA_String* path = &app->pathBuffer;
    orui_push_id(&app->orui, orui_get_id(&app->orui, &path, sizeof(path)));
}

void ui_open_preset_action(AppState* app)
{
    preset_push_dialog_id(app);
    orui_open_file_dialog_open(&app->orui, &app->openPresetDialog, OA_STR("zr5"), app->userDataDir,
                               OA_STR("File Selection"), nullptr);
    orui_pop_id(&app->orui);
}

void ui_save_preset_as_action(AppState* app)
{
    preset_push_dialog_id(app);
    orui_open_file_dialog_save(&app->orui, &app->savePresetDialog, &app->pathBuffer, OA_STR("zr5"), app->userDataDir,
                               OA_STR("File Saver"), nullptr);
    orui_pop_id(&app->orui);
}

void ui_save_preset_action(AppState* app)
{
    const char* last = app->workingSettings.lastPresetPath;
    u32 size = 0;
    while (size < ZR5_SETTINGS_PATH_SIZE && last[size]) ++size;
    OA_String path = {size, (u8*)last};
    if (size == 0)
    {
        // No preset file in use: ask for a name.
        ui_save_preset_as_action(app);
        return;
    }
    PlatformFileStatus status = store_preset_file_status(&app->workingSettings.preset, path);
    if (status == PlatformFileStatus_Ok)
    {
        app->presetSnapshot = app->workingSettings.preset;
        return;
    }
    preset_warn_store(path, status);
    ui_save_preset_as_action(app);
}

// [SECTION] Dialog results
static void preset_write(AppState* app, OA_String path)
{
    PlatformFileStatus status = store_preset_file_status(&app->workingSettings.preset, path);
    if (status != PlatformFileStatus_Ok)
    {
        preset_warn_store(path, status);
        return;
    }
    // The path may be the path buffer, which the strings leave alone.
    remote_set_preset_strings(app, path);
    remote_apply_preset_locally(app, &app->workingSettings.preset, path);
}

static void preset_saved_as(AppState* app, OA_String chosen)
{
    u8 buffer[PRESET_PATH_SIZE];
    OA_String path;
    if (!preset_final_path(chosen, buffer, sizeof(buffer), &path))
    {
        preset_warn("Preset path too long with its extension: %S", chosen);
        return;
    }
    copy_memory(app->pathBuffer.data, path.data, path.size + 1);
    app->pathBuffer.size = path.size;
    path = app->pathBuffer;

    // The platform's dialog asks itself before replacing the path it was
    // given back; the own window and an added extension never asked.
    b32 askedAlready = !app->orui.fileDialogStyle.ownDialog && gPlatform.fileDialogSave && path.size == chosen.size;
    if (preset_file_exists(path) && !askedAlready)
    {
        u8 text[PRESET_PATH_SIZE + 64];
        OA_String message = stringf(sizeof(text), text, "Replace the existing file %S?", path);
        if (open_custom_dialog(app, message, UI_REPLACE_FILE_DIALOG))
        {
            copy_memory(gReplacePath, path.data, path.size);
            gReplacePathSize = path.size;
        }
        return;
    }
    preset_write(app, path);
}

void ui_preset_dialogs(AppState* app)
{
    OruiState* orui = &app->orui;
    if (app->openPresetDialog.open &&
        orui_file_dialog_open(orui, &app->openPresetDialog, &app->pathBuffer, OA_STR("Load"), OA_STR("zr5"),
                              app->userDataDir, 0, nullptr))
    {
        // Fields a shorter or older file does not carry keep their values.
        PresetDataV3 candidate = app->workingSettings.preset;
        OA_String path = app->pathBuffer;
        if (load_preset_file(&candidate, path, &app->transientArena))
        {
            remote_set_preset_strings(app, path);
            remote_apply_preset(app, &candidate, path);
        }
        else
            preset_warn("Failed to open preset at: %S", path);
    }
    if (app->savePresetDialog.open &&
        orui_file_dialog_save(orui, &app->savePresetDialog, &app->pathBuffer, OA_STR("Save"), OA_STR("zr5"),
                              app->userDataDir, nullptr) == 2)
    {
        u8 chosen[PRESET_PATH_SIZE];
        u32 size = app->pathBuffer.size < PRESET_PATH_SIZE ? app->pathBuffer.size : PRESET_PATH_SIZE - 1;
        copy_memory(chosen, app->pathBuffer.data, size);
        preset_saved_as(app, OA_String{size, chosen});
    }
    if (orui_show_custom_dialog(app, UI_REPLACE_FILE_DIALOG) == CustomDialog_First)
        preset_write(app, OA_String{gReplacePathSize, gReplacePath});
}
