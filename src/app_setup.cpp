// app_setup.cpp: the first frame's log file.
#include "app.h"
#include "orvik_log.h"
#include "orvik_platform_strings.h"
#include "orvik_strings.h"

#define APP_LOG_FILES_KEPT 10u
// "log_" + "YYYY-MM-DD_HH-MM-SS" + ".txt"
#define APP_LOG_NAME_SIZE 27u
// A name taken already gets "-2" to "-9" behind the time.
#define APP_LOG_NAME_TRIES 9u

// A log file's name as this program makes it, so nothing else in the
// directory is ever taken for one.
static b32 app_is_log_name(OA_String name)
{
    static const char shape[] = "log_0000-00-00_00-00-00.txt";
    static const char numbered[] = "log_0000-00-00_00-00-00-0.txt";
    const char* form = name.size == APP_LOG_NAME_SIZE ? shape : name.size == APP_LOG_NAME_SIZE + 2 ? numbered : 0;
    if (!form) return 0;
    for (u32 i = 0; i < name.size; ++i)
    {
        u8 c = name.data[i];
        if (form[i] == '0' ? (c < '0' || c > '9') : c != (u8)form[i]) return 0;
    }
    return 1;
}

static b32 app_name_before(OA_String a, OA_String b)
{
    for (u32 i = 0; i < a.size && i < b.size; ++i)
        if (a.data[i] != b.data[i]) return a.data[i] < b.data[i];
    return a.size < b.size;
}

// Every start makes a log file: only the newest few are kept (their names
// sort by time). This run's own file is never removed. One pass over the
// listing keeps the newest names in a short ordered list, so a directory
// that holds any number of files is pruned in time linear in their count.
static void app_remove_old_log_files(AppState* app)
{
    if (!gPlatform.getAllInDir || !gPlatform.removeFile) return;
    OA_MemoryArena* arena = &app->transientArena;
    PlatformFileDirKind kind;
    PlatformFileDirGroup* listing = gPlatform.getAllInDir(arena, gPlatform.userPath, &kind);
    if (!listing || !listing->count) return;
    // This run's file by its name: what follows the last separator.
    OA_String ownName = app->logFilePath;
    for (u32 i = 0; i < app->logFilePath.size; ++i)
        if (app->logFilePath.data[i] == '/') ownName = OA_String{app->logFilePath.size - i - 1, app->logFilePath.data + i + 1};
    // The newest names besides the own, newest first.
    OA_String kept[APP_LOG_FILES_KEPT - 1];
    u32 keptCount = 0;
    for (u32 i = 0; i < listing->count; ++i)
    {
        PlatformFileDir* entry = &listing->entries[i];
        if (entry->kind != PlatformFileDirKind_File || !app_is_log_name(entry->name)) continue;
        if (strings_are_equal(entry->name, ownName)) continue;
        u32 at = keptCount;
        while (at > 0 && app_name_before(kept[at - 1], entry->name)) --at;
        if (at >= APP_LOG_FILES_KEPT - 1) continue;
        u32 last = keptCount < APP_LOG_FILES_KEPT - 1 ? keptCount++ : keptCount - 1;
        for (u32 move = last; move > at; --move) kept[move] = kept[move - 1];
        kept[at] = entry->name;
    }
    // Everything older than the last kept name goes.
    for (u32 i = 0; i < listing->count && keptCount == APP_LOG_FILES_KEPT - 1; ++i)
    {
        PlatformFileDir* entry = &listing->entries[i];
        if (entry->kind != PlatformFileDirKind_File || !app_is_log_name(entry->name)) continue;
        if (strings_are_equal(entry->name, ownName) || !app_name_before(entry->name, kept[keptCount - 1])) continue;
        OA_TemporaryMemory scope = begin_temporary_memory(arena);
        gPlatform.removeFile(allocate_stringf_(arena, "%S%S%S", gPlatform.userPath, gPathSeparator, entry->name));
        end_temporary_memory(scope);
    }
}

// The directory cannot be written (read-only, or no directory at all): the
// loudspeakers can still be controlled, so the program runs on as without
// one, and says so once on screen.
// A directory that another user made or may write to is not trusted (a
// link or a file planted there would take the writes): the same, with why.
static void app_run_without_storing(AppState* app)
{
    OA_String why = gPlatform.userPathDistrust;
    if (why.size)
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning,
               "The user data directory %S is not safe to store in (%S): settings and the log file will not be "
               "stored.",
               gPlatform.userPath, why);
    else
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning,
               "The user data directory %S cannot be written: settings and the log file will not be stored.",
               gPlatform.userPath);
    app->settingsFilePath.size = 0;
    app->settingsBackupPending = 0;
    app->logFilePath.size = 0;
    if (!gPlatform.errorMessage) return;
    u8 text[2 * APP_PATH_BUFFER_SIZE + 320];
    OA_String line;
    if (why.size)
        line = stringf(sizeof(text) - 1, text,
                       "The user data directory %S\nis not safe to store in: %S.\nSettings will not be stored; "
                       "the loudspeakers can still be controlled.\nTo store them, make the directory your own and "
                       "writable by you alone,\nor remove it.",
                       gPlatform.userPath, why);
    else
        line = stringf(sizeof(text) - 1, text,
                       "The user data directory %S cannot be written.\nSettings will not be stored; the "
                       "loudspeakers can still be controlled.",
                       gPlatform.userPath);
    text[line.size] = 0;
    gPlatform.errorMessage(PlatformErrorType_Warning, (char*)text);
}

void app_setup_log_file(AppState* app)
{
    // Without a user directory the log stays on the standard streams.
    if (!gPlatform.userPath.size)
    {
        logger_set_all_flags(gLogger, ORVIK_LOG_FLAGS_APP);
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Info, "Started Application");
        return;
    }
    PlatformLocalTime now = gPlatform.getLocalTime();
    OA_String stamp = allocate_stringf_(&app->transientArena, "%04u-%02u-%02u_%02u-%02u-%02u", (u32)now.year,
                                        (u32)now.month, (u32)now.day, (u32)now.hour, (u32)now.minute,
                                        (u32)now.second);
    if (gPlatform.userPathDistrust.size)
    {
        app_run_without_storing(app);
        logger_set_all_flags(gLogger, ORVIK_LOG_FLAGS_APP);
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Info, "Started Application");
        return;
    }
    // Always a new file, never one that exists or a link (dangling or not):
    // a name taken (two starts in one second) is followed by a number.
    PlatformFile file = {};
    for (u32 attempt = 1; attempt <= APP_LOG_NAME_TRIES; ++attempt)
    {
        OA_String name = attempt == 1 ? allocate_stringf_(&app->transientArena, "log_%S.txt", stamp)
                                      : allocate_stringf_(&app->transientArena, "log_%S-%u.txt", stamp, attempt);
        app->logFilePath = path_extend(&app->stringAllocator, gPlatform.userPath, name);
        file = gPlatform.openFile(app->logFilePath, PlatformFileMode_Write | PlatformFileMode_New);
        if (file.status == PlatformFileStatus_Ok) break;
    }
    if (file.status != PlatformFileStatus_Ok) app_run_without_storing(app);
    else
    {
        // Nothing has been written out before the first frame: the file
        // starts with every line since the process started.
        OA_LogBuffers drained = flush_log_to_buffers(gLogger, &app->transientArena, 0);
        if (drained.out.size) gPlatform.writeToFile(&file, drained.out.size, drained.out.data);
        if (drained.err.size) gPlatform.writeToFile(&file, drained.err.size, drained.err.data);
        logger_set_sinks(gLogger, app->logFilePath, app->logFilePath);
    }
    gPlatform.closeFile(&file);
    if (file.status == PlatformFileStatus_Ok) app_remove_old_log_files(app);
    logger_set_all_flags(gLogger, ORVIK_LOG_FLAGS_APP);
    OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Info, "Started Application");
}

// [SECTION] Toolkit set-up
static v4 app_grey(f32 value) { return v4{value, value, value, 1.0f}; }

// The texture slot's checks log the expressions they stand for; the slot is
// taken once, so the call is not repeated for the message.
static void app_assert_slot(const char* expression, const char* op, s32 value, s32 bound, b32 holds)
{
    if (!holds) oa_assert_values(__FILE__, __LINE__, expression, op, value, bound);
}

// Reads the embedded font into the atlas and queues its upload; the reason
// when that fails, else the empty string.
static OA_String app_load_font(AppState* app, AppMemory* memory, OA_Buffer blob)
{
    PackedFontAtlas* destFont = &app->font;
    if (destFont->loaded)
    {
        packed_font_free(destFont);
        destFont->loaded = 0;
    }
    TextureQueue* textureQueue = memory->renderer ? (TextureQueue*)memory->renderer : nullptr;
    s32 slot = (s32)(destFont->fontTexture.index & RenderTexture_IndexMask);
    app_assert_slot("(s32)(destFont->fontTexture.index & RenderTexture_IndexMask) <= (s32)U16_MAX", "<=", slot,
                    (s32)U16_MAX, slot <= (s32)U16_MAX);
    if (slot == 0 && textureQueue)
    {
        s32 next = (s32)next_texture_index(textureQueue);
        app_assert_slot("(s32)(next_texture_index(textureQueue)) <= (s32)U16_MAX", "<=", next, (s32)U16_MAX,
                        next <= (s32)U16_MAX);
        app_assert_slot("(s32)(next_texture_index(textureQueue)) >= OA_IMM_S32(0)", ">=", next, 0, next >= 0);
        destFont->fontTexture.index = (u32)next & RenderTexture_IndexMask;
    }

    OA_String reason = packed_font_read_blob(destFont, blob);
    if (reason.size) return reason;

    u32 side = destFont->fontTexture.width;
    u64 atlasBytes = (u64)side * side;
    TextureOp* op = nullptr;
    if (textureQueue && textureQueue->opCount < TEXTURE_QUEUE_OP_COUNT && atlasBytes <= U32_MAX)
    {
        op = begin_texture_op(textureQueue, (u32)atlasBytes);
    }
    if (!op)
    {
        packed_font_drop_file(destFont);
        return OA_STR("out of texture ops");
    }
    op->texture = destFont->fontTexture;
    op->generateMipmaps = 0;
    copy_memory(op->pixels, destFont->pixels, atlasBytes);
    op->kind = TextureOp_Ready;
    // The upload reads its own copy: only the small tables stay resident.
    packed_font_drop_file(destFont);
    destFont->loaded = 1;
    return OA_String{0, nullptr};
}

void app_init_orui(AppState* app, AppMemory* memory, f32 displayScale, f32 uiScale, int first)
{
    f32 s = displayScale * uiScale;
    if (gPlatform.fontBlobCount && gPlatform.fontBlobs && gPlatform.fontBlobs[0].data.size)
    {
        OA_String reason = app_load_font(app, memory, gPlatform.fontBlobs[0].data);
        if (reason.size && gPlatform.errorMessagef)
        {
            gPlatform.errorMessagef(PlatformErrorType_Fatal, (char*)"Could not load embedded font! %S", reason);
        }
    }

    packed_font_set_size(&app->uiFont, &app->font, 13.0f * s);
    packed_font_set_size(&app->largeFont, &app->font, 16.0f * s);
    packed_font_set_size(&app->smallFont, &app->font, 11.0f * s);

    OruiState* ui = &app->orui;
    orui_setup(ui, &app->uiFont, first);

    app->resetDialog = 0xDC5E4664u;
    app->factoryResetDialog = 0xE18D31D8u;
    app->updateDialog = 0x4B09F9D1u;
    app->updateFromFileDialog = 0x76FF464Fu;

    auto L = [ui](f32 k) { return orui_units(ui, k); };
    ui->dropdownStyle.button.textOffset.x = L(0.5f);
    ui->dropdownStyle.item.textOffset.x = L(1.0f);
    ui->dropdownStyle.selectedItem.textOffset.x = L(1.0f);

    AppStyles* styles = &app->styles;
    clear_memory(styles, sizeof(*styles));
    v4* colours = ui->style->colours;
    for (u32 i = 0; i < APP_LABEL_STYLE_COUNT; ++i) styles->labels[i] = ui->labelStyle;
    styles->labels[0].font = &app->largeFont;
    styles->labels[1].font = &app->largeFont;
    styles->labels[1].flags |= OruiOpt_Centre;
    styles->labels[2].flags |= OruiOpt_Centre;
    styles->labels[3].flags |= OruiOpt_Centre;
    styles->labels[3].textColour = colours[OruiColour_Screen23];
    styles->labels[4].flags |= OruiOpt_AlignEnd;
    styles->labels[5].flags |= OruiOpt_AlignEnd;
    styles->labels[5].font = &app->largeFont;
    styles->labels[6].flags |= OruiOpt_AlignEnd;
    styles->labels[6].font = &app->smallFont;
    styles->labels[6].textColour = colours[OruiColour_TitleBar];

    OruiButtonStyle* active = &styles->activeButton;
    *active = ui->buttonStyle;
    active->insetMin = active->insetMax = v2{L(0.25f), L(0.2f)};
    active->frame.background[0] = app_grey(0.364721f);
    active->frame.background[2] = app_grey(0.0819531f);
    active->textColour = v4{0.0f, 0.0f, 0.0f, 1.0f};
    active->textOffset = v2{L(0.35f), L(0.04f)};

    styles->rowHeight = L(1.2f);
    OruiButtonStyle* icon = &styles->iconButton;
    *icon = ui->buttonStyle;
    icon->flags |= OruiOpt_Repeat;
    icon->insetMin = icon->insetMax = v2{};
    icon->frame.background[0] = v4{0.0f, 0.0f, 0.0f, 0.0f};
    icon->frame.borderColour = v4{0.0f, 0.0f, 0.0f, 0.0f};
    icon->iconColour = ui->sliderStyle.track.background[0];
    icon->frame.background[1] = lighten(icon->iconColour, 0.2f);
    icon->frame.background[2] = lighten(icon->iconColour, 0.3f);
    icon->iconSize = v2{0.75f * styles->rowHeight, 0.75f * styles->rowHeight};

    OruiCheckboxStyle* checkbox = &styles->checkbox;
    *checkbox = ui->checkboxStyle;
    checkbox->insetMin = checkbox->insetMax = v2{};
    checkbox->box.borderWidth = L(0.025f);
    checkbox->box.cornerRadius = L(2.0f);
    for (u32 i = 0; i < 3; ++i) checkbox->check.background[i] = v4{1.0f, 1.0f, 1.0f, 1.0f};
    checkbox->check.borderColour = colours[OruiColour_Border];
    checkbox->check.borderWidth = L(0.05f);
    checkbox->check.frameFlags = OruiRect_RoundAll;
    checkbox->check.cornerRadius = L(2.0f);
    checkbox->boxInset = v2{L(0.25f), L(0.25f)};
    checkbox->checkInset = v2{};
    checkbox->icon = OruiIcon_None;
    checkbox->textOffset = v2{L(0.2f), L(0.1f)};

    styles->boxColour = app_grey(0.0339716f);
    styles->boxOutlineColour = v4{0.0f, 0.0f, 0.0f, 1.0f};
    styles->fillColour = app_grey(0.0819531f);
    styles->fillColour2 = app_grey(0.0819531f);
    styles->smallPadding = v2{L(0.2f), L(0.2f)};
    styles->padding = v2{L(1.0f), L(1.0f)};
    styles->largePadding = v2{L(2.0f), L(2.0f)};
    styles->noSpacing = v2{};
    styles->spacing = v2{L(0.5f), L(0.5f)};
    styles->labelColumnWidth = L(10.0f);
    styles->fillWidth = -1.0f;
    styles->headerGap = L(0.25f);
    styles->tallRowHeight = L(2.0f);

    colours[OruiColour_Screen21] = colours[OruiColour_Screen23];
    ui->buttonStyle.iconSize = v2{L(0.5f), L(0.5f)};
    ui->checkboxStyle = styles->checkbox;
}
