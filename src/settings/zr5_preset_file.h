// zr5_preset_file.h: preset files (".zr5"): an 8-byte header and the preset.
//
// Contract: main thread (it uses the application's services table). Reads
// go into a temporary scope of the caller's arena that is released before
// returning. `out` is written in place; the caller discards it on 0.
#pragma once

#include "orvik_memory.h"
#include "orvik_platform.h"
#include "orvik_types.h"
#include "zr5_preset_data.h"

u32 load_preset_file(PresetDataV3* out, OA_String path, OA_MemoryArena* arena);
// 1 when all 400 bytes were written.
u32 store_preset_file(PresetDataV3* preset, OA_String path);
// The same with the replace's status (Ok when stored), for telling the user why.
PlatformFileStatus store_preset_file_status(PresetDataV3* preset, OA_String path);
// Versions 1 and 2; 0 (out untouched) for any other.
u32 migrate_preset_file(u32 version, char* payload, u64 size, PresetDataV3* out);

struct AppState;
// Derives the preset's display name from the path, records the path as the
// working preset path and the file dialogs' start directory.
void remote_set_preset_strings(AppState* app, OA_String path);
