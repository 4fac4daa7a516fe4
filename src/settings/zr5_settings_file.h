// zr5_settings_file.h: the settings file "remote_data" in the user data
// directory: the path of the preset file in use and the working preset.
//
// Contract: main thread (it uses the application's services table). Reads
// go into a temporary scope of the caller's arena that is released before
// returning. Failures return 0 after one line in "GLOBAL".
#pragma once

#include "orvik_memory.h"
#include "orvik_types.h"
#include "zr5_preset_data.h"

#define ZR5_SETTINGS_PATH_SIZE 1024u

#pragma pack(push, 1)
struct SettingsDataV4
{
    char lastPresetPath[ZR5_SETTINGS_PATH_SIZE]; // NUL-terminated, empty when none
    PresetDataV3 preset;
};
#pragma pack(pop)
static_assert(sizeof(SettingsDataV4) == 1416, "settings layout");

// The caller fills `out` with the defaults first; a short payload leaves
// them behind it. 1 when `out` holds settings read from the file.
u32 load_settings_file(SettingsDataV4* out, OA_String path, OA_MemoryArena* arena);
// 1 when the whole file was written; a failure is logged.
u32 store_settings_data(SettingsDataV4* settings, OA_String path);
// The same without any log line, for retries of a failure already reported.
u32 store_settings_data_quiet(SettingsDataV4* settings, OA_String path);
