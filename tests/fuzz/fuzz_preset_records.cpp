// libFuzzer target for the preset records: a payload of any length as a
// version 1, 2 or 3 record (first byte), migrated and validated; a fixed
// record validates clean.
#include <stdlib.h>
#include <string.h>

#include "zr5_preset_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    u32 version = data[0] % 4;
    PresetDataV3 preset;
    memset(&preset, 0, sizeof(preset));
    default_preset_data(&preset);
    if (version == 3) memcpy(&preset, data + 1, size - 1 < sizeof(preset) ? size - 1 : sizeof(preset));
    else migrate_preset_file(version, (char*)data + 1, size - 1, &preset);
    validate_and_fix_preset(&preset);
    if (validate_and_fix_preset(&preset) != 1) abort();
    return 0;
}
