// zr5_preset_file_legacy.h: the older XML form of preset files.
//
// Contract: main thread. The keys of the document are applied to `out` as
// they are read: on 0 the caller discards `out`.
#pragma once

#include "orvik_types.h"
#include "zr5_preset_data.h"

// 1 when the text is a well-formed legacy preset document (prolog, element,
// Misc items; what follows them is not looked at).
u32 load_legacy_preset(PresetDataV3* out, OA_Buffer text);

// The reader's callbacks; `user` is the reader's context.
void elem_attrib(OA_String element, OA_String key, OA_String value, void* user);
void elem_content(OA_String element, OA_String content, void* user);
