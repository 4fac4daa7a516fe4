// libFuzzer target for the whole settings file loader: any file, read
// through the platform's own file services, goes through the header check
// and the version dispatch with its migrations; loaded settings hold a
// preset that passes validation once fixed, and a failed load leaves the
// caller's defaults as they were.
#include <stdlib.h>
#include <string.h>

#include "fuzz_file_input.h"
#include "zr5_settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OA_String path = fuzz_file_path("zr5_fuzz_settings", data, size);
    static OA_MemoryArena arena = {};
    // A block that outlives the loader's temporary scope, so each input does
    // not map and unmap one.
    static void* kept = allocate_size_(&arena, 1);
    (void)kept;
    SettingsDataV4 defaults, settings;
    memset(&defaults, 0, sizeof(defaults));
    default_preset_data(&defaults.preset);
    memcpy(&settings, &defaults, sizeof(settings));
    u32 loaded = load_settings_file(&settings, path, &arena);
    if (!loaded && memcmp(&settings, &defaults, sizeof(settings))) abort();
    if (loaded)
    {
        validate_and_fix_preset(&settings.preset);
        if (validate_and_fix_preset(&settings.preset) != 1) abort();
    }
    return 0;
}
