// linux_icons.cpp: the window icons decoded into the _NET_WM_ICON items.
#include "linux_icons.h"

#include "orvik_png.h"

// Works in two passes: each PNG is decoded into a scratch arena first, which gives the total item
// count for a single allocation in `arena`, and then the images are packed one after another in
// icon order. An image slot left zeroed marks an icon that was skipped.
LinuxIconProperty linux_build_icon_property(OA_MemoryArena* arena, const LinuxAppIcon* icons, u32 iconCount,
                                            u32 logGroup)
{
    LinuxIconProperty property = {};
    OA_MemoryArena scratch = {};
    PngImage images[LINUX_APP_ICON_COUNT] = {};
    u32 count = iconCount < LINUX_APP_ICON_COUNT ? iconCount : LINUX_APP_ICON_COUNT;
    u64 itemCount = 0;
    for (u32 i = 0; i < count; ++i)
    {
        PngImage image = decode_png(&scratch, OA_Buffer{icons[i].pngSize, icons[i].png}, logGroup);
        if (!image.width || !image.height || !image.pixels) continue;
        images[i] = image;
        itemCount += 2 + (u64)image.width * image.height;
    }
    // Clearing is skipped because the second pass writes each counted item. A 16 by 16 icon takes
    // 2 + 256 = 258 of them.
    unsigned long* items = itemCount ? allocate_array_(arena, unsigned long, itemCount, align_alloc_info(8, OA_MemoryAllocFlag_NoClear)) : nullptr;
    if (items)
    {
        unsigned long* at = items;
        for (u32 i = 0; i < count; ++i)
        {
            const PngImage& image = images[i];
            if (!image.pixels) continue;
            *at++ = image.width;
            *at++ = image.height;
            const u8* p = image.pixels;
            // RGBA bytes 10 20 30 FF become the item FF102030.
            for (u64 n = (u64)image.width * image.height; n; --n, p += 4)
                *at++ = ((unsigned long)p[3] << 24) | ((unsigned long)p[0] << 16) | ((unsigned long)p[1] << 8) | p[2];
        }
        property.items = items;
        property.count = itemCount;
    }
    free_arena(&scratch);
    return property;
}
