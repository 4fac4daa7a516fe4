// orvik_vectors.h: the f32 vectors, the min/max rectangle, and the colour
// functions on v4 colours.
//
// Contract: plain records and pure functions without tables or state; any
// thread may call them. A v4 colour is (r, g, b, a) taken as stored, without
// gamma. Colour results have r, g and b clamped to [0, 1] and carry the
// input's alpha unchanged, even outside [0, 1]. The hue of an HSV triple is
// a fraction of the circle in [0, 1), each sixth one sector (red, yellow,
// green, cyan, blue, magenta).
#pragma once

#include <math.h>

#include "orvik_log.h"
#include "orvik_types.h"

// [SECTION] Vectors
struct v2
{
    f32 x, y;
};

struct v3
{
    f32 x, y, z;
};

// As a colour: r, g, b, a in x, y, z, w.
struct v4
{
    f32 x, y, z, w;
};

// A point p is inside when min <= p < max on both axes.
struct OA_Rectangle2
{
    v2 min;
    v2 max;
};

// [SECTION] HSV conversions
struct OA_Rgb
{
    f32 r, g, b;
};

// h: the hue as a fraction of the circle; s: the saturation; v: the value.
struct OA_Hsv
{
    f32 h, s, v;
};

#define COLOUR_SIXTH 0.16666667f
#define COLOUR_THIRD 0.33333334f
#define COLOUR_HALF 0.5f
#define COLOUR_TWO_THIRDS 0.6666667f
#define COLOUR_FIVE_SIXTHS 0.8333333f

inline f32 colour_clamp01(f32 value)
{
    return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
}

// The hue may come out as exactly 1 through rounding; callers fold it to 0.
// Only a NaN component makes the largest component equal none of the three,
// which is asserted and then read as the blue case.
inline OA_Hsv hsv_from_rgb(OA_Rgb rgb)
{
    f32 cmax = OA_MAX(rgb.r, OA_MAX(rgb.g, rgb.b));
    f32 cmin = OA_MIN(rgb.r, OA_MIN(rgb.g, rgb.b));
    f32 delta = cmax - cmin;
    f32 hue;
    if (delta == 0.0f) hue = 0.0f;
    else if (cmax == rgb.r) hue = (rgb.g - rgb.b) / delta;
    else if (cmax == rgb.g) hue = (rgb.b - rgb.r) / delta + 2.0f;
    else
    {
        OA_ASSERT(cmax, ==, rgb.b);
        hue = (rgb.r - rgb.g) / delta + 4.0f;
    }
    f32 x = hue * COLOUR_SIXTH + 1.0f;
    OA_Hsv hsv;
    hsv.h = x - floorf(x);
    hsv.s = cmax > 0.0f ? delta / cmax : 0.0f;
    hsv.v = cmax;
    return hsv;
}

// A hue outside [0, 1) (or NaN) gives black.
inline OA_Rgb rgb_from_hsv(OA_Hsv hsv)
{
    f32 k = hsv.s * hsv.v;
    f32 x = k * (1.0f - fabsf(fmodf(6.0f * hsv.h, 2.0f) - 1.0f));
    f32 m = hsv.v - k;
    f32 p = colour_clamp01(k + m);
    f32 q = colour_clamp01(x + m);
    f32 z = colour_clamp01(m);
    f32 h = hsv.h;
    if (h < COLOUR_SIXTH) return OA_Rgb{p, q, z};
    if (h < COLOUR_THIRD) return OA_Rgb{q, p, z};
    if (h < COLOUR_HALF) return OA_Rgb{z, p, q};
    if (h < COLOUR_TWO_THIRDS) return OA_Rgb{z, q, p};
    if (h < COLOUR_FIVE_SIXTHS) return OA_Rgb{q, z, p};
    if (h < 1.0f) return OA_Rgb{p, z, q};
    return OA_Rgb{0.0f, 0.0f, 0.0f};
}

// [SECTION] Derived colours
// The value raised (or lowered, for a negative amount) by amount.
v4 lighten(v4 colour, f32 amount);
// The value moved by amount away from the middle (raised when the raised
// value stays below 0.5, else lowered), the saturation raised by 0.05: the
// accent shades of the toolkit.
v4 colour_accent(v4 colour, f32 amount);
// The value moved as by colour_accent, the saturation dropped: a grey.
v4 grayscale_accent(v4 colour, f32 amount);
