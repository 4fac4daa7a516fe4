// zr5_preset_file_legacy.h: the older XML form of preset files.
//
// Contract: main thread. The keys of the document are applied to `out` as
// they are read: on 0 the caller discards `out`.
#pragma once

#include "orvik_types.h"
#include "zr5_preset_data.h"

// 1 when the whole text is one well-formed legacy preset document.
u32 load_legacy_preset(PresetDataV3* out, OA_Buffer text);
