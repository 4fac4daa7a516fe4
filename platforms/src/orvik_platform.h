// orvik_platform.h: the records the platform layer shares with the
// application: the services table, AppMemory, AppInput and their types.
// The application includes this and the base library, never a Linux, X11,
// ALSA or GL header.
#pragma once

#include "orvik_memory.h"
#include "orvik_types.h"

// [SECTION] Circular buffer
// A byte ring mapped twice back to back, so a span of up to the ring's size
// at any position is contiguous. One producer advances writeIndex (release),
// one consumer advances readIndex; no lock. All zero: no ring.
struct CircularBuffer
{
    u8* base;
    u64 mask;
    u64 readIndex;
    u64 writeIndex;
};

// [SECTION] Application entry
struct AppMemory;
struct AppInput;
struct RenderCommands;

// The application's single entry, called once per frame on the main thread.
ORVIK_EXPORT void app_update_and_render(AppMemory* memory, AppInput* input, RenderCommands* commands);
