// orvik_vectors.cpp: the colours derived through HSV.
#include "orvik_vectors.h"

#define COLOUR_ACCENT_SATURATION_STEP 0.05f

static OA_Hsv colour_hsv(v4 colour)
{
    OA_Hsv hsv = hsv_from_rgb(OA_Rgb{colour.x, colour.y, colour.z});
    // A hue of exactly 1 would make rgb_from_hsv return black, so it wraps to 0.
    if (hsv.h == 1.0f) hsv.h = 0.0f;
    return hsv;
}

static v4 colour_from_hsv(OA_Hsv hsv, f32 alpha)
{
    OA_Rgb rgb = rgb_from_hsv(hsv);
    return v4{rgb.r, rgb.g, rgb.b, alpha};
}

// The accent's value: up when that stays below the middle, else down.
static f32 colour_accent_value(f32 value, f32 amount)
{
    // With amount 0.2, a value of 0.2 rises to 0.4, but 0.4 would reach 0.6 and so drops to 0.2.
    f32 raised = value + amount;
    return colour_clamp01(raised < 0.5f ? raised : value - amount);
}

v4 lighten(v4 colour, f32 amount)
{
    OA_Hsv hsv = colour_hsv(colour);
    hsv.v = colour_clamp01(hsv.v + amount);
    return colour_from_hsv(hsv, colour.w);
}

v4 colour_accent(v4 colour, f32 amount)
{
    OA_Hsv hsv = colour_hsv(colour);
    // A grey input has hue 0, so the added saturation tints it slightly red.
    hsv.s = colour_clamp01(hsv.s + COLOUR_ACCENT_SATURATION_STEP);
    hsv.v = colour_accent_value(hsv.v, amount);
    return colour_from_hsv(hsv, colour.w);
}

v4 grayscale_accent(v4 colour, f32 amount)
{
    OA_Hsv hsv = colour_hsv(colour);
    // With no saturation all three channels equal the value, whatever the hue.
    hsv.s = 0.0f;
    hsv.v = colour_accent_value(hsv.v, amount);
    return colour_from_hsv(hsv, colour.w);
}
