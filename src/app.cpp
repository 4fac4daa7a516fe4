// app.cpp: the application frame: the first frame's set-up, the per-frame
// order, the window size rule, the settings store and the closing frame.
//
// [SECTION] Services and helpers
// [SECTION] Window size
// [SECTION] Settings store
// [SECTION] First frame
// [SECTION] Closing frame
// [SECTION] Frame
#include "app.h"

#include "orvik_log.h"
#include "orvik_platform_strings.h"
#include "orvik_stream.h"
#include "orvik_strings.h"
#include "simple_renderer.h"
#include "zr5_preset_file.h"
#include "zr5_settings_file.h"

// [SECTION] Services and helpers
PlatformApi gPlatform;

#define APP_FRAME_TIME_MAX 0.1f
#define APP_FRAME_TIME_MIN 0.001f
// How long quitting waits for the speaker thread, and how long it then
// drives the handler itself to get the queue out.
#define APP_THREAD_STOP_WAIT_MS 500u
#define APP_THREAD_STOP_POLL_MS 2u
#define APP_CLOSING_DRAIN_MS 1000u
// A failed settings write is tried again after this long.
#define APP_SETTINGS_RETRY_MS 1000u
// Changed settings are written at most this often.
#define APP_SETTINGS_WRITE_INTERVAL_MS 500u

static void app_fatal_window(const char* format, va_list args)
{
    if (gPlatform.errorMessagefArgList) gPlatform.errorMessagefArgList(PlatformErrorType_Fatal, (char*)format, args);
}

static u32 app_thread_state(AppState* app) { return app->midiHandler.threadState.load(std::memory_order_acquire); }
static void app_set_thread_state(AppState* app, u32 value)
{
    app->midiHandler.threadState.store(value, std::memory_order_release);
}

// Length of a fixed text field up to its first NUL.
static u32 app_field_length(const char* field, u32 capacity)
{
    u32 length = 0;
    while (length < capacity && field[length]) ++length;
    return length;
}

// The platform's preferred port names, as views of the working preset's
// names (at most 23 bytes): taken again every frame so an applied preset or
// an edited name is what the next rescan matches.
static void app_refresh_preferred_ports(AppState* app)
{
    if (!app->midiPorts) return;
    PresetDataV3* preset = &app->workingSettings.preset;
    app->midiPorts->preferredInputName =
        OA_String{app_field_length(preset->midiInputName, ZR5_PRESET_NAME_SIZE - 1), (u8*)preset->midiInputName};
    app->midiPorts->preferredOutputName =
        OA_String{app_field_length(preset->midiOutputName, ZR5_PRESET_NAME_SIZE - 1), (u8*)preset->midiOutputName};
}

static bool app_name_contains(OA_String name, OA_String part)
{
    if (part.size == 0) return name.size > 0;
    if (part.size > name.size) return false;
    for (u32 at = 0; at + part.size <= name.size; ++at)
        if (memory_is_equal(part.size, name.data + at, part.data)) return true;
    return false;
}

// Opens the first port of the direction whose name holds the preferred name
// and that opens; a port that fails to open is passed over.
static void app_open_preferred_port(MidiPortList* list, MidiPortType type)
{
    u32 count = type == MidiPortType_Input ? list->inputCount : list->outputCount;
    u32 open = type == MidiPortType_Input ? list->openInput : list->openOutput;
    if (count == 0 || open < MIDI_MAX_PORTS) return;
    OA_String preferred = type == MidiPortType_Input ? list->preferredInputName : list->preferredOutputName;
    for (u32 index = 0; index < count && index < MIDI_MAX_PORTS; ++index)
    {
        MidiPort* port = type == MidiPortType_Input ? list->inputs[index] : list->outputs[index];
        if (!port || !app_name_contains(port->name, preferred)) continue;
        if (gPlatform.midiOpenPort(list, index, type)) return;
    }
}

static void app_refresh_frame_pointers(AppState* app, AppInput* input, RenderCommands* commands)
{
    app->windowSizeRequest = &commands->requestedWindowWidth;
    app->platformRequests = &input->requests;
    if (input->menuItemCount == 0)
    {
        input->menuItemCount = OsMenuItem_Count;
        input->menuItems = gOsMenuItems;
    }
    app->menuControlHifi = &input->menuItems[OsMenuItem_control_hifi];
    app->menuControlPro = &input->menuItems[OsMenuItem_control_pro];
}

// [SECTION] Window size
static u32 app_scaled_ceil(f32 size, f32 scale)
{
    f32 value = size * scale;
    if (!(value > 0.0f)) return 0;
    if (value >= 4294967040.0f) return U32_MAX;
    u32 whole = (u32)value;
    return (f32)whole < value ? whole + 1 : whole;
}

void app_request_window_size(AppState* app)
{
    if (!app->windowSizeRequest) return;
    f32 height;
    if (app->update.active) height = 320.0f;
    else if (app->settingsOpen == 1) height = 800.0f;
    else if (app->settingsOpen != 0) return;
    else if (app->workingSettings.preset.controlMode == 0) height = 320.0f;
    else if (app->workingSettings.preset.controlMode == 1) height = 500.0f;
    else return;
    f32 scale = app->uiScale * app->displayScale;
    app->windowSizeRequest[0] = app_scaled_ceil((f32)APP_SCREEN_WIDTH, scale);
    app->windowSizeRequest[1] = app_scaled_ceil(height, scale) + (u32)app->menuBarHeight;
    // The new state's screen is measured anew in its next frame.
    app->windowFitHeight = 0;
}

void app_request_window_fit(AppState* app, u32 height)
{
    if (!app->windowSizeRequest) return;
    app_request_window_size(app);
    if (app->windowSizeRequest[1] < height) app->windowSizeRequest[1] = height;
    app->windowFitHeight = height;
}

// [SECTION] Settings store
// A settings file that did not load (a newer version, a damaged file) is
// the user's: it is kept as "<name>.bak", replacing an older backup, before
// the first write over it. 1 when the write may go ahead.
static u32 app_keep_unloaded_settings(AppState* app)
{
    if (!app->settingsBackupPending) return 1;
    OA_String path = app->settingsFilePath;
    // Gone or emptied meanwhile: nothing is left to keep.
    if (gPlatform.getFileSize(path) == 0)
    {
        app->settingsBackupPending = 0;
        return 1;
    }
    OA_String backup = allocate_stringf_(&app->transientArena, "%S.bak", path);
    OA_Buffer old = {};
    if (gPlatform.readEntireFile(&app->transientArena, path, &old) != PlatformFileStatus_Ok ||
        gPlatform.replaceOwnFile(backup, old.size, old.data) != PlatformFileStatus_Ok)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error,
               "Could not keep the settings file that did not load as %S: it is not written over", backup);
        return 0;
    }
    OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Kept the settings file that did not load as %S", backup);
    app->settingsBackupPending = 0;
    return 1;
}

// Once per run: a change that cannot be stored would otherwise be lost at
// the end without a word.
static void app_show_settings_failure(AppState* app)
{
    if (app->settingsFailureShown) return;
    app->settingsFailureShown = 1;
    if (!gPlatform.errorMessage) return;
    u8 text[APP_PATH_BUFFER_SIZE + 160];
    OA_String line = stringf(sizeof(text) - 1, text,
                             "Settings cannot be stored in %S.\nChanges are kept while the program runs and "
                             "stored as soon as that works again.",
                             app->settingsFilePath);
    text[line.size] = 0;
    gPlatform.errorMessage(PlatformErrorType_Warning, (char*)text);
}

void app_store_settings(AppState* app, u32 closing)
{
    if (memory_is_equal(sizeof(SettingsDataV4), &app->workingSettings, &app->storedSettings)) return;
    if (!app->settingsFilePath.size) return; // no user directory: said once at the start
    u64 now = gPlatform.getMsecStamp();
    // A slider drag changes the settings every frame: the file gets the
    // latest state at most twice a second, and at once when closing.
    if (!closing && app->settingsWriteTried && now - app->settingsWriteStamp < APP_SETTINGS_WRITE_INTERVAL_MS) return;
    if (!closing && app->settingsStoreFailed && now - app->settingsRetryStamp < APP_SETTINGS_RETRY_MS) return;
    app->settingsWriteTried = 1;
    app->settingsWriteStamp = now;
    // A failed write is reported once per change; the retries go on quietly.
    u32 retry = app->settingsStoreFailed &&
                memory_is_equal(sizeof(SettingsDataV4), &app->workingSettings, &app->settingsFailedCopy);
    u32 stored = 0;
    if (!retry) OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Info, "Storing settings");
    if (app_keep_unloaded_settings(app))
    {
        if (retry) stored = store_settings_data_quiet(&app->workingSettings, app->settingsFilePath);
        else stored = store_settings_data(&app->workingSettings, app->settingsFilePath);
    }
    if (stored)
    {
        copy_memory(&app->storedSettings, &app->workingSettings, sizeof(SettingsDataV4));
        app->settingsStoreFailed = 0;
    }
    else
    {
        copy_memory(&app->settingsFailedCopy, &app->workingSettings, sizeof(SettingsDataV4));
        app->settingsStoreFailed = 1;
        app->settingsRetryStamp = now;
        // Closing (a logout may be waiting on it) is no time for a box that
        // waits for the user: the log has it.
        if (!closing) app_show_settings_failure(app);
    }
}

// [SECTION] First frame
static void app_default_settings(SettingsDataV4* settings)
{
    clear_memory(settings, sizeof(SettingsDataV4));
    default_preset_data(&settings->preset);
}

// Reads the settings file into the stored settings; defaults when it fails.
static void app_load_settings(AppState* app)
{
    if (!load_settings_file(&app->storedSettings, app->settingsFilePath, &app->transientArena))
    {
        app_default_settings(&app->storedSettings);
        app->settingsDefaulted = 1;
        // Something of the user's is there that did not load: it is kept
        // before it is written over. Another user's file is not the user's
        // to keep: it is neither read nor written through.
        PlatformFile own = gPlatform.openFile(app->settingsFilePath, PlatformFileMode_Read | PlatformFileMode_Own);
        gPlatform.closeFile(&own);
        app->settingsBackupPending = own.status != PlatformFileStatus_OtherUsersFile &&
                                     gPlatform.getFileSize(app->settingsFilePath) != 0;
        return;
    }
    if (!validate_and_fix_preset(&app->storedSettings.preset))
    {
        store_settings_data(&app->storedSettings, app->settingsFilePath);
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Settings file was invalid! Fixed, loaded and overwritten");
    }

    // The snapshot is taken only from a load that worked, so a short or
    // failed file never leaves part of a preset behind in it.
    SettingsDataV4* stored = &app->storedSettings;
    OA_String path = {app_field_length(stored->lastPresetPath, ZR5_SETTINGS_PATH_SIZE), (u8*)stored->lastPresetPath};
    if (path.size == ZR5_SETTINGS_PATH_SIZE) path.size = 0; // no NUL: no path
    PresetDataV3 loaded;
    copy_memory(&loaded, &stored->preset, sizeof(PresetDataV3));
    if (load_preset_file(&loaded, path, &app->transientArena))
    {
        copy_memory(&app->presetSnapshot, &loaded, sizeof(PresetDataV3));
        remote_set_preset_strings(app, path);
    }
}

static void app_restore_ui_scale(AppState* app, AppInput* input)
{
    static const struct
    {
        f32 scale;
        u32 item;
    } choices[] = {{0.5f, OsMenuItem_ui_scale_05x},
                   {0.75f, OsMenuItem_ui_scale_075x},
                   {1.5f, OsMenuItem_ui_scale_15x},
                   {2.0f, OsMenuItem_ui_scale_2x}};
    PresetDataV3* preset = &app->workingSettings.preset;
    f32 scale = preset->uiScale;
    u32 item = OsMenuItem_ui_scale_1x;
    for (auto& choice : choices)
        if (scale == choice.scale) item = choice.item;
    if (item == OsMenuItem_ui_scale_1x) preset->uiScale = 1.0f;
    OsMenuItem* entry = &input->menuItems[item];
    if (!entry->checked) entry->pending = 1;
}

static AppState* app_first_frame(AppMemory* memory, AppInput* input, RenderCommands* commands)
{
    AppState* app = bootstrap_allocate(AppState);
    if (!app || ((umm)app % alignof(AppState)) != 0)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Fatal, "Could not allocate the application state (%m)!",
               (u64)sizeof(AppState));
        return nullptr;
    }
    memory->state = app;
    app->frameTemp = begin_temporary_memory(&app->transientArena);
    init_sub_allocator(&app->stringAllocator, &app->permanentArena);

    app->uiScale = commands->uiScale;
    app->displayScale = commands->displayScale;
    app_refresh_frame_pointers(app, input, commands);
    // This unit's CRC-32 (the font's gzip member, firmware packages) takes
    // the platform's processor features.
    crc32_use_carryless(gPlatform.cpuInfo.extensionFlags & CpuExtension_CarrylessMultiply);

    reallocate_string_(&app->stringAllocator, &app->userDataDir, gPlatform.userPath);
    app->pathBuffer = OA_String{0, (u8*)allocate_size_(&app->permanentArena, APP_PATH_BUFFER_SIZE)};
    // Not cleared: only what a frame's list uses is ever touched.
    app->keptCommandList.list = (u8*)allocate_size_(&app->permanentArena, ORUI_COMMAND_LIST_SIZE,
                                                    align_alloc_info(8, OA_MemoryAllocFlag_NoClear));
    app->keptCommandList.items = allocate_array_(&app->permanentArena, OruiDamageItem, 2 * ORUI_DAMAGE_MAX_ITEMS,
                                                 align_alloc_info(8, OA_MemoryAllocFlag_NoClear));
    app->keptCommandList.marks = allocate_array_(&app->permanentArena, OruiWalkMark, ORUI_DAMAGE_MAX_ITEMS + 1,
                                                 align_alloc_info(8, OA_MemoryAllocFlag_NoClear));
    // Without a user directory nothing is stored: a path built on the empty
    // text would name a file in "/".
    if (gPlatform.userPath.size)
        app->settingsPathBuild = path_extend(&app->stringAllocator, app->userDataDir, OA_STR("remote_data"));
    else
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning,
               "No user data directory: settings and the log file will not be stored.");

    u8* from = (u8*)&app->workingSettings.preset;
    clear_memory(from, (u64)((u8*)&app->styles - from));
    app->requestedSource = ZR5_PRESET_NO_SOURCE;
    app->pendingVolume = 0xFF;
    app->openedTreeNode = 0xFFFFFFFF;

    app_default_settings(&app->workingSettings);
    app_default_settings(&app->storedSettings);
    reallocate_string_(&app->stringAllocator, &app->settingsFilePath, app->settingsPathBuild);

    app_load_settings(app);
    copy_memory(&app->workingSettings.preset, &app->storedSettings.preset, sizeof(PresetDataV3));

    u8 mode = app->workingSettings.preset.controlMode;
    if (mode == 1) app->menuControlPro->pending = 1;
    else if (mode == 0)
    {
        remote_turn_off_pro(app);
        app->menuControlHifi->pending = 1;
    }
    app_request_window_size(app);

    if (!load_firmware_resources(app)) return nullptr;
    app->speakerCount = 0;
    app_restore_ui_scale(app, input);
    app_setup_log_file(app);

    app->midiPorts = memory->midiPorts;
    app->midiInput = &memory->midiInput;
    if (app->midiPorts)
    {
        app_refresh_preferred_ports(app);
        app_open_preferred_port(app->midiPorts, MidiPortType_Input);
        app_open_preferred_port(app->midiPorts, MidiPortType_Output);
    }

    Zr5MidiHandler* handler = &app->midiHandler;
    zr5_midi_handler_setup(handler, app->midiInput);
    // Until a remote unit reports its own state, the announce carries the preset's.
    const PresetDataV3* preset = &app->workingSettings.preset;
    u32 reference = preset->selectedReference < ZR5_PRESET_REFERENCE_COUNT ? preset->selectedReference : 0;
    f32 referenceDb = preset->references[reference].levelDb;
    zr5_midi_handler_seed_remote(handler, zr5_volume_from_db(referenceDb), preset->remoteDisplayInfo,
                                 preset->remoteButtonFunction, preset->remoteDisplayBrightness);
    app->syncState = SyncState_Idle;
    app->summarySpeaker = &handler->manager.speakers[0];
    app_set_thread_state(app, ThreadState_Run);
    gPlatform.createThread(&handler->threadArena, zr5_midi_handle_thread, handler);

    app_init_orui(app, memory, app->displayScale, app->uiScale, 1);
    return app;
}

// [SECTION] Closing frame
u32 app_stop_speaker_thread(AppState* app)
{
    u32 state = app_thread_state(app);
    if (state == ThreadState_Stopped) return 1;
    if (state == ThreadState_Run) app_set_thread_state(app, ThreadState_StopRequested);
    u64 start = gPlatform.getMsecStamp();
    while (app_thread_state(app) != ThreadState_Stopped)
    {
        if (gPlatform.getMsecStamp() - start >= APP_THREAD_STOP_WAIT_MS)
        {
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning,
                   "The speaker thread did not stop, leaving without sending the queue");
            return 0;
        }
        gPlatform.sleep(APP_THREAD_STOP_POLL_MS);
    }
    return 1;
}

static void app_closing_frame(AppState* app)
{
    // Logged whatever the count (a recovery runs with none): what the
    // loudspeaker needs is in the log file before the program ends.
    if (app->update.active)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Exiting application mid update!");
        update_log_left_state(&app->update);
    }
    if (app->speakerCount == 0) return;
    if (!app_stop_speaker_thread(app)) return;
    Zr5MidiHandler* handler = &app->midiHandler;
    reset_arena(&handler->threadArena);

    if (app->workingSettings.preset.controlMode == 1) remote_turn_off_pro(app);
    if (app->identifySpeaker)
    {
        handler->waitTimer = 0.0f;
        app->identifySpeaker = 0;
    }
    if (app->update.active)
    {
        zr5_midi_add_to_queue(handler, oa_midi_message(Zr5Status_All, Zr5Controller_EEUnlock, Zr5EEUnlock_Lock), 0.0f, 1);
    }

    u64 start = gPlatform.getMsecStamp();
    u64 previous = start;
    while (handler->readIndex != handler->writeIndex)
    {
        u64 now = gPlatform.getMsecStamp();
        if (now - start >= APP_CLOSING_DRAIN_MS) break;
        zr5_midi_handle(handler, (f32)(now - previous) / 1000.0f);
        previous = now;
    }
}

// [SECTION] Frame
static void app_take_services(AppMemory* memory)
{
    // The speaker thread reads the table and these globals while this runs:
    // each is written only when it differs (in practice once).
    if (!memory_is_equal(sizeof(PlatformApi), &gPlatform, &memory->platform)) gPlatform = memory->platform;
    if (gLogger != memory->logger) gLogger = memory->logger;
    if (gBlockAllocator.allocate != gPlatform.memoryAllocate) gBlockAllocator.allocate = gPlatform.memoryAllocate;
    if (gBlockAllocator.deallocate != gPlatform.memoryDeallocate)
        gBlockAllocator.deallocate = gPlatform.memoryDeallocate;
    if (gLogFatalWindow != app_fatal_window) gLogFatalWindow = app_fatal_window;
    if (gPlatform.pathSeparator.size &&
        !(gPathSeparator.size == gPlatform.pathSeparator.size && gPathSeparator.data == gPlatform.pathSeparator.data))
        gPathSeparator = gPlatform.pathSeparator;
}

static void app_clamp_frame_time(AppInput* input)
{
    // Written so that a NaN takes the first branch: it would reach every timer.
    if (!(input->dt <= APP_FRAME_TIME_MAX))
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Info, "Frame time got clamped to 100 ms, (dt: %.2fs).",
               (f64)input->dt);
        input->dt = APP_FRAME_TIME_MAX;
    }
    else if (input->dt < APP_FRAME_TIME_MIN) input->dt = APP_FRAME_TIME_MIN;
}

void app_update_and_render(AppMemory* memory, AppInput* input, RenderCommands* commands)
{
    app_take_services(memory);
    app_clamp_frame_time(input);
    f32 dt = input->dt;

    AppState* app = memory->state;
    if (!app)
    {
        app = app_first_frame(memory, input, commands);
        if (!app) return;
    }
    else app_refresh_frame_pointers(app, input, commands);

    end_temporary_memory(app->frameTemp);
    app->frameTemp = begin_temporary_memory(&app->transientArena);

    if (commands->displayScale != app->displayScale || commands->uiScale != app->uiScale)
    {
        app->displayScale = commands->displayScale;
        app->uiScale = commands->uiScale;
        app->workingSettings.preset.uiScale = commands->uiScale;
        app_init_orui(app, memory, app->displayScale, app->uiScale, 0);
        app->keptCommandList.valid = 0; // new fonts: the whole window changes
    }

    RenderGroup group = begin_render_group(commands);
    orui_begin_frame(&app->orui, input, commands);
    ui_display(app, input, commands);
    if (app->quitConfirmed)
    {
        input->quitRequested = AppQuit_Now;
        input->requests |= AppRequest_Quit;
    }
    orui_end_window(&app->orui);
    orui_end_frame(&app->orui);

    Zr5MidiHandler* handler = &app->midiHandler;
    u32 previousCount = app->speakerCount;
    app->speakerCount = handler->manager.speakerCount.load(std::memory_order_relaxed);
    app_refresh_preferred_ports(app);
    if (app->midiPorts && app->midiPorts->changed)
    {
        app->midiPorts->changed = 0;
        midi_parse_ports(app);
    }
    if (app->identifySpeaker && !zr5_midi_queue_has_controller(handler, Zr5Controller_Led)) app->identifySpeaker = 0;

    if (app->update.active) update_frame(app, dt);
    else midi_update_connection(app, previousCount, dt);
    // The update's steps run one per frame: a window without the focus must
    // not slow the transfer down to its idle rate.
    if (app->update.active) input->requests |= AppRequest_KeepFrameRate;

    app_store_settings(app, input->quitRequested);

    if (!orui_compare_command_list(&app->orui, &app->keptCommandList, commands->settings.width,
                                   commands->settings.height, &commands->damageCount, commands->damage))
        input->requests |= AppRequest_FrameUnchanged;
    if (input->quitRequested) app_closing_frame(app);
    orui_keep_command_list(&app->orui, &app->keptCommandList);
    orui_render_commands(app, &group);
}
