// orvik_platform_strings.h: paths joined from their parts in blocks of the
// sub-allocator.
//
// Contract: compiled into every unit with the base library; the separator
// is the unit's copy of the services table's text, set once at start-up and
// read-only afterwards. Main thread only, like the sub-allocator.
#pragma once

#include "orvik_memory.h"
#include "orvik_types.h"

// The path separator path_extend writes; "/" until the unit sets it from
// the services table. Its bytes must stay valid for the whole run.
extern OA_String gPathSeparator;

// base, the separator and name back to back in a new NUL-terminated block
// of the allocator, which the caller releases with deallocate. The parts are
// taken as they are: nothing is detected or folded (an empty base gives a
// path that starts with the separator, a base ending in it a doubled one).
// The empty string with null data when no block is had.
OA_String path_extend(OA_SubAllocator* allocator, OA_String base, OA_String name);
