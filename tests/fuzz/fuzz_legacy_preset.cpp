// libFuzzer target for the legacy XML preset reader and its callbacks: any
// input is read without a fault, and what it leaves passes validation once
// fixed.
#include <stdlib.h>
#include <string.h>

#include "zr5_preset_file_legacy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PresetDataV3 preset;
    memset(&preset, 0, sizeof(preset));
    default_preset_data(&preset);
    load_legacy_preset(&preset, OA_Buffer{size, (u8*)data});
    validate_and_fix_preset(&preset);
    if (validate_and_fix_preset(&preset) != 1) abort();
    return 0;
}
