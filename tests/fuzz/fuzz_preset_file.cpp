// libFuzzer target for the whole preset file loader: any file, read through
// the platform's own file services, goes through the header check and the
// dispatch to version 3, the migrations of versions 1 and 2, or the legacy
// XML reader; a loaded preset is a valid one.
#include <stdlib.h>
#include <string.h>

#include "fuzz_file_input.h"
#include "zr5_preset_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OA_String path = fuzz_file_path("zr5_fuzz_preset", data, size);
    static OA_MemoryArena arena = {};
    // A block that outlives the loader's temporary scope, so each input does
    // not map and unmap one.
    static void* kept = allocate_size_(&arena, 1);
    (void)kept;
    PresetDataV3 preset;
    memset(&preset, 0, sizeof(preset));
    default_preset_data(&preset);
    // The loader fixes what it loaded: nothing is left to fix.
    if (load_preset_file(&preset, path, &arena) && validate_and_fix_preset(&preset) != 1) abort();
    return 0;
}
