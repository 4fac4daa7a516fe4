// app.h: the application's state as far as its frame has grown so far.
//
// Contract: created on the first frame in its own arena and stored in
// AppMemory.state; only the main thread touches it.
#pragma once

#include "orvik_memory.h"
#include "orvik_platform.h"
#include "orvik_types.h"

struct AppState
{
    OA_MemoryArena arena;      // first field: the state lives in its own arena
    OA_MemoryArena frameArena; // reset at the start of every frame
    OA_String logFilePath;     // text of the arena, NUL-terminated
    u32 fwUpdateLog;           // "FW-Update"
    u32 midiLog;               // "Zr5-Midi"
    u64 frameIndex;
};

// This unit's copy of the services table, taken at the start of every frame.
extern PlatformApi gPlatform;

// The application's first-frame log-file step: creates "log_<stamp>.txt" in
// the user data directory and points the logger's sinks at it.
void app_create_log_file(AppState* state);
