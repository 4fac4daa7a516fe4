// reference_image.h: a region of a window's picture held against a
// reference PNG kept with the tests. Mesa's software rasteriser draws the
// same picture on every machine with the same packages, so the tolerance is
// small: a moved or resized control shows as many differing pixels.
//
// ZR5_UPDATE_REFERENCES=1 writes the region as the new reference (look at
// it before committing); on a mismatch the region is written beside the
// reference's name in ZR5_SHOT_OUT (or /tmp) for a look.
#pragma once

#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "xwd_shot.h"

namespace refimg
{
struct Image
{
    u32 width = 0, height = 0;
    std::vector<u8> rgb;
};

inline bool read_png(const std::string& path, Image* out)
{
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    png.format = PNG_FORMAT_RGB;
    out->width = png.width;
    out->height = png.height;
    out->rgb.resize(PNG_IMAGE_SIZE(png));
    return png_image_finish_read(&png, nullptr, out->rgb.data(), 0, nullptr) != 0;
}

inline bool write_png(const std::string& path, const Image& image)
{
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr) != 0;
}

// The shot's region at (x, y) of the given size; empty when it leaves the shot.
inline Image region(const xwd::Shot& shot, u32 x, u32 y, u32 width, u32 height)
{
    Image out;
    if (!width || !height || (u64)x + width > shot.width || (u64)y + height > shot.height) return out;
    out.width = width;
    out.height = height;
    out.rgb.resize((size_t)width * height * 3);
    for (u32 row = 0; row < height; ++row)
        std::copy_n(&shot.rgb[((size_t)(y + row) * shot.width + x) * 3], (size_t)width * 3,
                    &out.rgb[(size_t)row * width * 3]);
    return out;
}

struct Match
{
    long differing = -1; // -1: the reference or the region could not be had
    long area = 0;
    std::string note;    // what went wrong, or where the region was written
    bool within(long allowed) const { return differing >= 0 && differing <= allowed; }
};

// Pixels of the shot's region at (x, y) of width x height that differ from
// the reference by more than `tolerance` in a channel; a reference of
// another size is a mismatch of the whole area.
inline Match match(const std::string& referencePath, const xwd::Shot& shot, u32 x, u32 y, u32 width, u32 height,
                   int tolerance = 24)
{
    Match m;
    Image reference;
    bool update = getenv("ZR5_UPDATE_REFERENCES") && *getenv("ZR5_UPDATE_REFERENCES") == '1';
    if (!update && !read_png(referencePath, &reference))
    {
        m.note = "no reference " + referencePath;
        return m;
    }
    Image got = region(shot, x, y, width, height);
    m.area = (long)width * height;
    if (!got.width)
    {
        m.note = "the region leaves the shot of " + std::to_string(shot.width) + " x " + std::to_string(shot.height);
        return m;
    }
    if (update)
    {
        write_png(referencePath, got);
        m.differing = 0;
        m.note = "reference written: " + referencePath;
        return m;
    }
    m.differing = 0;
    if (reference.width != width || reference.height != height)
    {
        m.differing = m.area;
        m.note = "the reference is " + std::to_string(reference.width) + " x " + std::to_string(reference.height);
        return m;
    }
    for (size_t i = 0; i < got.rgb.size(); i += 3)
        for (int c = 0; c < 3; ++c)
            if (abs((int)got.rgb[i + c] - (int)reference.rgb[i + c]) > tolerance)
            {
                ++m.differing;
                break;
            }
    if (m.differing)
    {
        const char* dir = getenv("ZR5_SHOT_OUT") ? getenv("ZR5_SHOT_OUT") : "/tmp";
        std::string name = referencePath.substr(referencePath.find_last_of('/') + 1);
        std::string out = std::string(dir) + "/got-" + name;
        m.note = std::to_string(m.differing) + " of " + std::to_string(m.area) + " pixels differ" +
                 (write_png(out, got) ? ", region written to " + out : "");
    }
    return m;
}
} // namespace refimg
