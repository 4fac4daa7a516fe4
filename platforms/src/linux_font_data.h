// linux_font_data.h: the embedded interface font, one gzip member of the
// packed font file, made at build time by tools/make_font.cpp.
#pragma once

#include "orvik_types.h"

extern const u8 gInterfaceFontBlob[];
extern const u64 gInterfaceFontBlobSize;
