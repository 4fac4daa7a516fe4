// xwd_shot.h: a window's picture as `xwd` dumps it, read into RGB rows,
// and the tests' wait for the connection popup to be gone from a window.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <time.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "orvik_types.h"
#include "test_tools.h"

namespace xwd
{
// An xwd dump as RGB rows; empty when it cannot be read.
struct Shot
{
    u32 width = 0, height = 0;
    std::vector<u8> rgb;
};

inline u32 be32(const u8* p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

inline Shot read_xwd(const std::string& path)
{
    Shot shot;
    std::ifstream in(path, std::ios::binary);
    std::vector<u8> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 100) return shot;
    u32 headerSize = be32(&d[0]), width = be32(&d[16]), height = be32(&d[20]), byteOrder = be32(&d[28]);
    u32 bitsPerPixel = be32(&d[44]), bytesPerLine = be32(&d[48]), colours = be32(&d[76]);
    u64 start = (u64)headerSize + (u64)colours * 12;
    if (bitsPerPixel != 32 || start + (u64)bytesPerLine * height > d.size()) return shot;
    shot.width = width;
    shot.height = height;
    shot.rgb.resize((size_t)width * height * 3);
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x)
        {
            const u8* p = &d[start + (u64)y * bytesPerLine + (u64)x * 4];
            u8* o = &shot.rgb[((size_t)y * width + x) * 3];
            if (byteOrder == 0)
            {
                o[0] = p[2], o[1] = p[1], o[2] = p[0];
            }
            else
            {
                o[0] = p[1], o[1] = p[2], o[2] = p[3];
            }
        }
    return shot;
}

// The window's picture now; empty when xwd failed.
inline Shot grab(const std::string& displayName, unsigned long window)
{
    char pattern[] = "/tmp/zr5_shot_XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) return Shot{};
    close(fd);
    std::string command = test_tool_shell(displayName) + "xwd -silent -id " + std::to_string(window) + " -out '" +
                          pattern + "' 2>/dev/null";
    Shot shot = system(command.c_str()) == 0 ? read_xwd(pattern) : Shot{};
    unlink(pattern);
    return shot;
}

// The brightest channel within rows y0..y1 (the menu bar's light text, for
// one: under the connection popup's overlay it stays dark).
inline u32 brightest(const Shot& shot, u32 y0, u32 y1)
{
    u32 best = 0;
    for (u32 y = y0; y < y1 && y < shot.height; ++y)
        for (u32 x = 0; x < shot.width; ++x)
            for (int c = 0; c < 3; ++c) best = OA_MAX(best, (u32)shot.rgb[((size_t)y * shot.width + x) * 3 + c]);
    return best;
}

inline s64 now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (s64)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Waits until the rows above barHeight stay light (brightest channel above
// 0x90) over 500 ms, counted only once `ready` holds. Wall time: a grab
// takes long in a sanitizer build.
inline bool wait_light_bar(const std::string& displayName, unsigned long window, u32 barHeight, int timeoutMs,
                           const std::function<bool()>& ready)
{
    s64 end = now_ms() + timeoutMs, lightSince = -1;
    for (;;)
    {
        s64 now = now_ms();
        bool light = ready() && brightest(grab(displayName, window), 0, barHeight) > 0x90;
        if (!light) lightSince = -1;
        else if (lightSince < 0) lightSince = now;
        if (lightSince >= 0 && now - lightSince >= 500) return true;
        if (now > end) return false;
        timespec nap = {0, 50 * 1000 * 1000};
        nanosleep(&nap, nullptr);
    }
}
} // namespace xwd
