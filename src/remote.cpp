// remote.cpp: the remote operations.
//
// [SECTION] Preset strings
#include "app.h"
#include "orvik_log.h"
#include "orvik_strings.h"
#include "zr5_preset_file.h"

// [SECTION] Preset strings
// The byte offset just past the last separator in the path, 0 when none.
static u32 remote_after_last_separator(OA_String path, OA_String separator)
{
    if (!separator.size || separator.size > path.size) return 0;
    for (u32 at = path.size - separator.size + 1; at-- > 0;)
        if (memory_is_equal(separator.size, path.data + at, separator.data)) return at + separator.size;
    return 0;
}

void remote_set_preset_strings(AppState* app, OA_String path)
{
    u32 nameStart = remote_after_last_separator(path, gPlatform.pathSeparator);
    // No separator, or one at the end: no file name.
    OA_String name = nameStart ? OA_String{path.size - nameStart, path.data + nameStart} : OA_String{};
    for (u32 i = name.size; i-- > 0;)
    {
        if (name.data[i] == '.')
        {
            name.size = i;
            break;
        }
    }
    reallocate_string_(&app->stringAllocator, &app->presetName, name);

    char* remembered = app->workingSettings.lastPresetPath;
    clear_memory(remembered, ZR5_SETTINGS_PATH_SIZE);
    // A longer path is not remembered at all: cut, it would name another file.
    if (path.size < ZR5_SETTINGS_PATH_SIZE) copy_memory(remembered, path.data, path.size);
    else
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Preset path of %u bytes is too long to be remembered",
               path.size);

    OA_String directory = nameStart ? OA_String{nameStart, path.data} : path;
    reallocate_string_(&app->stringAllocator, &app->userDataDir, directory);
}
