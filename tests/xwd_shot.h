// xwd_shot.h: a window's picture as `xwd` dumps it, read into RGB rows,
// and the tests' wait for the connection popup to be gone from a window.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <time.h>

#include <functional>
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
    // Read whole and converted through plain pointers: the waits grab many
    // pictures, and a sanitizer build of the tests pays for every iterator
    // and bounds-checked index.
    Shot shot;
    std::vector<u8> d;
    if (FILE* in = fopen(path.c_str(), "rb"))
    {
        u8 chunk[1 << 16];
        for (size_t got; (got = fread(chunk, 1, sizeof(chunk), in)) > 0;) d.insert(d.end(), chunk, chunk + got);
        fclose(in);
    }
    if (d.size() < 100) return shot;
    u32 headerSize = be32(&d[0]), width = be32(&d[16]), height = be32(&d[20]), byteOrder = be32(&d[28]);
    u32 bitsPerPixel = be32(&d[44]), bytesPerLine = be32(&d[48]), colours = be32(&d[76]);
    u64 start = (u64)headerSize + (u64)colours * 12;
    if (bitsPerPixel != 32 || (u64)width * 4 > bytesPerLine || start + (u64)bytesPerLine * height > d.size())
        return shot;
    shot.width = width;
    shot.height = height;
    shot.rgb.resize((size_t)width * height * 3);
    // Byte order 0 keeps the pixel's low byte first (B, G, R, x); else x, R, G, B.
    int r = byteOrder == 0 ? 2 : 1, g = byteOrder == 0 ? 1 : 2, b = byteOrder == 0 ? 0 : 3;
    u8* o = shot.rgb.data();
    for (u32 y = 0; y < height; ++y)
    {
        const u8* p = d.data() + start + (u64)y * bytesPerLine;
        for (const u8* rowEnd = p + (size_t)width * 4; p < rowEnd; p += 4, o += 3)
        {
            o[0] = p[r];
            o[1] = p[g];
            o[2] = p[b];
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

// The two pictures are the same size and agree over the region (clipped
// to them; width or height 0: to the right or bottom edge).
inline bool same_region(const Shot& a, const Shot& b, u32 x0, u32 y0, u32 width, u32 height)
{
    if (!a.width || a.width != b.width || a.height != b.height) return false;
    u32 x1 = width ? OA_MIN(a.width, x0 + width) : a.width;
    u32 y1 = height ? OA_MIN(a.height, y0 + height) : a.height;
    for (u32 y = y0; y < y1; ++y)
    {
        size_t from = ((size_t)y * a.width + x0) * 3, size = x1 > x0 ? (size_t)(x1 - x0) * 3 : 0;
        if (memcmp(&a.rgb[from], &b.rgb[from], size) != 0) return false;
    }
    return true;
}

inline s64 now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (s64)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// What settled_shot waits for, each given by name where it is not the
// default, as in {.x = 10, .y = 20, .width = 80, .height = 20}.
struct Settle
{
    // The region the two pictures must agree over (width or height 0: to
    // the window's edge).
    u32 x = 0, y = 0, width = 0, height = 0;
    // Holds for the settled picture, when given.
    std::function<bool(const Shot&)> ready = nullptr;
    int timeoutMs = PROGRAM_WAIT_MS;
};

// The window's picture once it stopped changing: two pictures taken one
// after the other, a tenth of a second apart, agree over the region and
// `ready`, when given, holds for the last. Empty after the timeout (wall
// time). A focused text box's caret blinks every 512 ms, so the two must
// come well within that.
inline Shot settled_shot(const std::string& displayName, unsigned long window, const Settle& settle)
{
    Shot before;
    int agreeing = 0;
    for (s64 end = now_ms() + settle.timeoutMs;;)
    {
        Shot now = grab(displayName, window);
        agreeing = same_region(before, now, settle.x, settle.y, settle.width, settle.height) ? agreeing + 1 : 0;
        if (agreeing >= 1 && (!settle.ready || settle.ready(now))) return now;
        if (now_ms() > end) return Shot{};
        before = std::move(now);
        timespec nap = {0, 100 * 1000 * 1000};
        nanosleep(&nap, nullptr);
    }
}

// A frame drawn at the window's own size shows the menu bar in its top rows
// (its text light, or dimmed under a popup's overlay) and its dark edge in
// the bottom row; a window that grew and was not drawn since shows the old
// frame with black or unpainted (white) rows above or below it.
inline bool fills_window(const Shot& shot, u32 barHeight)
{
    if (shot.height <= barHeight || brightest(shot, 0, barHeight) <= 0x40) return false;
    u32 bottom = brightest(shot, shot.height - 1, shot.height);
    return bottom > 0 && bottom < 0x80;
}

// The settled picture (settled_shot) of a frame drawn at the window's own
// size (fills_window).
inline Shot settled_frame(const std::string& displayName, unsigned long window, u32 barHeight, const Settle& settle)
{
    Settle framed = settle;
    framed.ready = [&](const Shot& now) {
        return fills_window(now, barHeight) && (!settle.ready || settle.ready(now));
    };
    return settled_shot(displayName, window, framed);
}

// The picture around a window point (a control's size) differs from
// `before`'s, then the whole window stops changing with a frame of its own
// size shown; false after the timeout.
inline bool wait_drawn_at(const std::string& displayName, unsigned long window, int px, int py, const Shot& before,
                          u32 barHeight, int timeoutMs)
{
    u32 x = px > 12 ? (u32)px - 12 : 0, y = py > 6 ? (u32)py - 6 : 0;
    for (s64 end = now_ms() + timeoutMs;;)
    {
        Shot now = grab(displayName, window);
        if (now.width && !same_region(before, now, x, y, 24, 12)) break;
        if (now_ms() > end) return false;
        timespec nap = {0, 50 * 1000 * 1000};
        nanosleep(&nap, nullptr);
    }
    return !settled_frame(displayName, window, barHeight, {.timeoutMs = timeoutMs}).rgb.empty();
}

// Waits until the rows above barHeight stay light (brightest channel above
// 0x90) in frames of the window's own size (fills_window) over 500 ms,
// counted only once `ready` holds and, with `darkFirst`, once such a frame
// showed them dark (a popup's overlay) or the window was drawn anew since
// the first picture: a program whose first frames come slowly still shows
// its first frame, drawn before the popup opened, when its ring is synced
// already. That frame is drawn before the window took its start size, and
// the window before it is black: neither counts as light or as the popup,
// or the popup would open after the wait and take the next click. The
// first picture may be either, and the popup may have come and gone before
// the first frame of the window's size is grabbed. Wall time: a grab takes
// long in a sanitizer build.
inline bool wait_light_bar(const std::string& displayName, unsigned long window, u32 barHeight, int timeoutMs,
                           const std::function<bool()>& ready, bool darkFirst = false)
{
    s64 end = now_ms() + timeoutMs, lightSince = -1;
    bool drawnSince = !darkFirst;
    Shot first;
    for (;;)
    {
        s64 now = now_ms();
        Shot shot = grab(displayName, window);
        u32 bright = brightest(shot, 0, barHeight);
        bool filled = fills_window(shot, barHeight);
        if (!drawnSince)
        {
            if (!first.width) first = shot;
            drawnSince = (filled && bright < 0x80) || (shot.width && !same_region(first, shot, 0, 0, 0, 0));
        }
        bool light = drawnSince && filled && bright > 0x90 && ready();
        if (!light) lightSince = -1;
        else if (lightSince < 0) lightSince = now;
        if (lightSince >= 0 && now - lightSince >= 500) return true;
        if (now > end) return false;
        timespec nap = {0, 50 * 1000 * 1000};
        nanosleep(&nap, nullptr);
    }
}
} // namespace xwd
