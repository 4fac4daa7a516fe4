// orvik_platform_strings.cpp: paths in sub-allocated blocks.
#include "orvik_platform_strings.h"

OA_String gPathSeparator = OA_STR("/");

OA_String path_extend(OA_SubAllocator* allocator, OA_String base, OA_String name)
{
    OA_String separator = gPathSeparator;
    // Summed in 64 bits: parts too long for the region are refused by the
    // allocator instead of wrapping to a short, cut path.
    u64 totalSize = (u64)base.size + separator.size + name.size;
    u8* memory = (u8*)allocate_size_(allocator, totalSize + 1, no_clear_alloc_info());
    if (!memory) return OA_String{};
    u8* p = memory;
    copy_memory(p, base.data, base.size);
    p += base.size;
    copy_memory(p, separator.data, separator.size);
    p += separator.size;
    copy_memory(p, name.data, name.size);
    p += name.size;
    *p = 0;
    return OA_String{(u32)totalSize, memory};
}
