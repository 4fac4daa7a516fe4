// zr5_preset_file.cpp: reading (with the migrations of versions 1 and 2 and
// the legacy XML form) and writing preset files.
#include "zr5_preset_file.h"

#include "app.h"
#include "orvik_log.h"
#include "zr5_file_read.h"
#include "zr5_preset_file_legacy.h"

// Turns a preset file of any supported age into the current record, and writes that record back
// behind an 8-byte header. Loading reads the whole file into a temporary arena scope, then chooses
// a route: the current version is copied, versions 1 and 2 go through migrate_preset_file, and a
// file without the magic is tried as XML. Each successful route ends in the same validation pass.
// Storing copies the record as given and does not validate it.
#define ZR5_PRESET_MAGIC 0x7035727Au // "zr5p"
#define ZR5_PRESET_VERSION 3u
#define ZR5_PRESET_HEADER_SIZE 8u

#pragma pack(push, 1)
struct PresetFileV3
{
    u32 magic;
    u32 version;
    PresetDataV3 preset;
};
#pragma pack(pop)
static_assert(sizeof(PresetFileV3) == 400, "preset file size");

u32 migrate_preset_file(u32 version, char* payload, u64 size, PresetDataV3* out)
{
    // The payload goes over its version's defaults, so a short one leaves
    // no zeros behind.
    PresetDataV2 v2;
    // The defaults skip the bytes after each reference name's NUL, so clearing first keeps stack
    // leftovers out of the record.
    clear_memory(&v2, sizeof(v2));
    default_preset_data(&v2);
    if (version == 1)
    {
        PresetDataV1 v1;
        default_preset_data(&v1);
        // Bounded both ways: a 100-byte payload replaces the first 100 of the 279 bytes and the
        // rest stay default, while a longer one is cut at 279.
        copy_memory(&v1, payload, size < sizeof(v1) ? size : sizeof(v1));
        migrate_preset(&v1, &v2);
    }
    else if (version == 2) copy_memory(&v2, payload, size < sizeof(v2) ? size : sizeof(v2));
    else return 0;
    // Version 1 has become version 2 by now, so both share this last step, the only one that
    // writes `out`.
    migrate_preset(&v2, out);
    return 1;
}

u32 load_preset_file(PresetDataV3* out, OA_String path, OA_MemoryArena* arena)
{
    if (!path.size)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "No valid preset file path supplied");
        return 0;
    }
    static const Zr5FileReadTexts texts = {
        "Preset file not found",
        "Preset file is too large to be one, %m",
        "Could not allocate needed size to read the preset file",
        "Not the whole preset file was read, %m from %m",
        nullptr, // a colleague's shared preset is read as well
    };
    OA_TemporaryMemory temp = begin_temporary_memory(arena);
    OA_Buffer file = {};
    u32 result = 0;
    if (zr5_read_record_file(path, ZR5_READ_ANY_OWNER, arena, &file, &texts))
    {
        if (file.size >= ZR5_PRESET_HEADER_SIZE && zr5_file_magic(file) == ZR5_PRESET_MAGIC)
        {
            // The version sits at offset 4, which the size test above has shown to be inside the
            // file.
            u32 version = zr5_file_magic(OA_Buffer{4, file.data + 4});
            u8* payload = file.data + ZR5_PRESET_HEADER_SIZE;
            u64 size = file.size - ZR5_PRESET_HEADER_SIZE;
            if (version == ZR5_PRESET_VERSION)
            {
                // Bytes past a short payload keep what the caller had in `out`, so `out` must hold
                // usable values before the call.
                copy_memory(out, payload, size < sizeof(PresetDataV3) ? size : sizeof(PresetDataV3));
                result = 1;
            }
            else if (version == 1 || version == 2)
            {
                result = migrate_preset_file(version, (char*)payload, size, out);
                if (result)
                    OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Info, "Migrated preset file from version %u to %u",
                           version, ZR5_PRESET_VERSION);
            }
            else if (version == 0)
                OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error, "Failed to migrate preset file from version %u",
                       version);
            else
                OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error, "Not a supported preset file version, %u", version);
        }
        else if (load_legacy_preset(out, file))
        {
            // Also the route of files under 8 bytes. The XML reader writes to `out` as it parses,
            // so `out` may be changed even when it fails.
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Info, "Loaded a legacy preset file");
            result = 1;
        }
        else
        {
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error, "Not a valid Orvik preset file header, %08X",
                   zr5_file_magic(file));
        }
    }
    // Ends the life of file.data; the record holds values only, so nothing in `out` points into
    // the released scope.
    end_temporary_memory(temp);

    // A fixed record is fixed in memory only: an older, legacy or short file
    // stays as the user made it until they save.
    if (result && !validate_and_fix_preset(out))
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Preset file was invalid! Fixed and loaded");
    return result;
}

u32 store_preset_file(PresetDataV3* preset, OA_String path)
{
    return store_preset_file_status(preset, path) == PlatformFileStatus_Ok;
}

PlatformFileStatus store_preset_file_status(PresetDataV3* preset, OA_String path)
{
    if (!path.size)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "No valid preset file path supplied");
        // An empty path never reaches the platform, so it borrows the status of a file that cannot
        // be opened.
        return PlatformFileStatus_CannotOpenForWriting;
    }
    PresetFileV3 file;
    file.magic = ZR5_PRESET_MAGIC;
    file.version = ZR5_PRESET_VERSION;
    copy_memory(&file.preset, preset, sizeof(PresetDataV3));
    // Replaced whole, so a failed write never leaves a partial preset.
    PlatformFileStatus status = gPlatform.replaceEntireFile(path, sizeof(file), &file);
    if (status != PlatformFileStatus_Ok) OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error, "Error storing preset in %S", path);
    return status;
}
