// float_dragonbox.cpp: shortest digits of a double and their layouts.
#include "float_dragonbox.h"

u32 string_from_f64(OA_String buffer, f64 value, u32 options, u32 precision)
{
    (void)value;
    (void)options;
    (void)precision;
    if (buffer.size > 0) buffer.data[0] = 0;
    return 0;
}

bool is_integral_midpoint(u64 twoFc, s32 exponent, s32 minusK)
{
    (void)twoFc;
    (void)exponent;
    (void)minusK;
    return false;
}
