// zr5_settings_file.cpp: reading (with the migrations of versions 1 to 3)
// and writing the settings file.
#include "zr5_settings_file.h"

#include "app.h"
#include "orvik_log.h"
#include "zr5_file_read.h"

// Loads settings files of versions 1 to 4 into the version-4 record and stores that record as
// version 4. The header decides the route: a current payload is copied straight in, while an older
// one climbs through the local records of settings_migrate until it reaches `out`. Unlike the
// preset loader, this one runs no validation, so the caller gets the values as stored. Both public
// store functions share settings_store and differ only in whether failures are logged.
#define ZR5_SETTINGS_MAGIC 0x7335727Au // "zr5s"
#define ZR5_SETTINGS_VERSION 4u
#define ZR5_SETTINGS_HEADER_SIZE 8u

#pragma pack(push, 1)
struct SettingsDataV1
{
    PresetDataV1 preset;
    char lastPresetPath[ZR5_SETTINGS_PATH_SIZE];
};
// As large as the version-3 record, 1353 bytes, so size cannot tell the two apart; only the
// header's version can.
struct SettingsDataV2
{
    PresetDataV2 preset;
    char lastPresetPath[ZR5_SETTINGS_PATH_SIZE];
};
// The path comes before the preset from this version on, so a version-2 payload must not be copied
// over this record.
struct SettingsDataV3
{
    char lastPresetPath[ZR5_SETTINGS_PATH_SIZE];
    PresetDataV2 preset;
};
struct SettingsFileV4
{
    u32 magic;
    u32 version;
    SettingsDataV4 data;
};
#pragma pack(pop)
static_assert(sizeof(SettingsDataV1) == 1303 && sizeof(SettingsDataV2) == 1353 && sizeof(SettingsDataV3) == 1353,
              "older settings layouts");
static_assert(sizeof(SettingsFileV4) == 1424, "settings file size");

// Copies as much of the payload as the record holds.
static void settings_take_payload(void* record, u64 recordSize, OA_Buffer file)
{
    // The caller must have checked that the file holds the 8-byte header, or this subtraction
    // wraps.
    u64 size = file.size - ZR5_SETTINGS_HEADER_SIZE;
    copy_memory(record, file.data + ZR5_SETTINGS_HEADER_SIZE, size < recordSize ? size : recordSize);
}

// Expects version 1, 2 or 3: whatever is not 3 or 2 is read as version 1. `out` is written only at
// the end, once the payload has been brought to the version-3 form.
static void settings_migrate(u32 version, OA_Buffer file, SettingsDataV4* out)
{
    // Each older payload goes over a record holding its version's defaults,
    // so a short one leaves no zeros behind (zeros would pass validation).
    SettingsDataV3 v3;
    // Clearing also gives an empty path when the payload ends before it, and covers the name bytes
    // the defaults skip.
    clear_memory(&v3, sizeof(v3));
    default_preset_data(&v3.preset);
    if (version == 3) settings_take_payload(&v3, sizeof(v3), file);
    else
    {
        SettingsDataV2 v2;
        clear_memory(&v2, sizeof(v2));
        default_preset_data(&v2.preset);
        if (version == 2) settings_take_payload(&v2, sizeof(v2), file);
        else
        {
            SettingsDataV1 v1;
            clear_memory(&v1, sizeof(v1));
            default_preset_data(&v1.preset);
            // A payload of just 279 bytes fills the preset and leaves the path empty.
            settings_take_payload(&v1, sizeof(v1), file);
            migrate_preset(&v1.preset, &v2.preset);
            copy_memory(v2.lastPresetPath, v1.lastPresetPath, ZR5_SETTINGS_PATH_SIZE);
        }
        // Copied member by member because the two records hold the same members in opposite order.
        copy_memory(v3.lastPresetPath, v2.lastPresetPath, ZR5_SETTINGS_PATH_SIZE);
        copy_memory(&v3.preset, &v2.preset, sizeof(PresetDataV2));
    }
    clear_memory(out->lastPresetPath, ZR5_SETTINGS_PATH_SIZE);
    copy_memory(out->lastPresetPath, v3.lastPresetPath, ZR5_SETTINGS_PATH_SIZE);
    // Versions 2 and 3 share one preset record, so this single step serves all older files.
    migrate_preset(&v3.preset, &out->preset);
}

u32 load_settings_file(SettingsDataV4* out, OA_String path, OA_MemoryArena* arena)
{
    if (!path.size)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error, "No settings filename supplied");
        return 0;
    }
    static const Zr5FileReadTexts texts = {
        "Settings file not found",
        "Settings file is too large to be one, %m",
        "Could not allocate needed size to read the settings file",
        "Not the whole settings file was read, %m from %m",
        "Settings file %S belongs to another user (or is its link): it is not loaded",
    };
    OA_TemporaryMemory temp = begin_temporary_memory(arena);
    OA_Buffer file = {};
    u32 result = 0;
    // Stricter than for presets: a file of another user is refused, with the last of the texts
    // above.
    if (zr5_read_record_file(path, ZR5_READ_OWN_ONLY, arena, &file, &texts))
    {
        // The 0 for a file without a full header only keeps the read in bounds; the size test that
        // follows rejects such a file before the version is looked at.
        u32 version = file.size >= ZR5_SETTINGS_HEADER_SIZE ? zr5_file_magic(OA_Buffer{4, file.data + 4}) : 0;
        if (file.size < ZR5_SETTINGS_HEADER_SIZE || zr5_file_magic(file) != ZR5_SETTINGS_MAGIC)
        {
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error, "Not a valid Orvik settings file header, 0x%08X",
                   zr5_file_magic(file));
        }
        else if (version == ZR5_SETTINGS_VERSION)
        {
            // A short payload leaves the rest of `out` as the caller had it, since no defaults are
            // laid down on this route.
            settings_take_payload(out, sizeof(SettingsDataV4), file);
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Info, "Succesfully loaded settings (v%u)", version);
            result = 1;
        }
        else if (version > ZR5_SETTINGS_VERSION)
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error, "Not a supported settings file version, %u", version);
        else if (version == 0)
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error, "Failed to migrate settings file from version %u", version);
        else
        {
            // Newer versions and 0 were turned away above, so only 1 to 3 arrive, as
            // settings_migrate requires.
            settings_migrate(version, file, out);
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Info, "Migrated settings file from version %u to %u", version,
                   ZR5_SETTINGS_VERSION);
            result = 1;
        }
    }
    // The payload has been copied by value, so `out` does not depend on the released buffer.
    end_temporary_memory(temp);
    return result;
}

// `report` affects the log only; the result is the same either way.
static u32 settings_store(SettingsDataV4* settings, OA_String path, u32 report)
{
    if (!path.size)
    {
        if (report) OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "No valid settings file path supplied");
        return 0;
    }
    // Packed, so the three assignments below set all 1424 bytes and no stray stack bytes reach the
    // disk.
    SettingsFileV4 file;
    file.magic = ZR5_SETTINGS_MAGIC;
    file.version = ZR5_SETTINGS_VERSION;
    copy_memory(&file.data, settings, sizeof(SettingsDataV4));
    // Replaced whole: a crash or a full disk leaves the old file or the new;
    // a file of another user's there is replaced, never written through.
    if (gPlatform.replaceOwnFile(path, sizeof(file), &file) != PlatformFileStatus_Ok)
    {
        if (report) OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error, "Error storing settings in %S", path);
        // The platform's status is dropped here, so callers learn that storing failed but not why.
        return 0;
    }
    return 1;
}

u32 store_settings_data(SettingsDataV4* settings, OA_String path) { return settings_store(settings, path, 1); }
u32 store_settings_data_quiet(SettingsDataV4* settings, OA_String path) { return settings_store(settings, path, 0); }
