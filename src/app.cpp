// app.cpp: the application frame.
#include "app.h"

#include "orvik_log.h"
#include "orvik_platform_strings.h"
#include "orvik_strings.h"
#include "simple_renderer.h"

PlatformApi gPlatform;

static void app_fatal_window(const char* format, va_list args)
{
    if (gPlatform.errorMessagefArgList) gPlatform.errorMessagefArgList(PlatformErrorType_Fatal, (char*)format, args);
}

void app_create_log_file(AppState* state)
{
    PlatformLocalTime now = gPlatform.getLocalTime();
    u8 stamp[64];
    OA_String stampText = stringf(sizeof(stamp), stamp, "%04u-%02u-%02u_%02u-%02u-%02u", (u32)now.year,
                                  (u32)now.month, (u32)now.day, (u32)now.hour, (u32)now.minute, (u32)now.second);
    u8 name[96];
    OA_String fileName = stringf(sizeof(name), name, "log_%S.txt", stampText);
    state->logFilePath =
        allocate_stringf_(&state->arena, "%S%S%S", gPlatform.userPath, gPlatform.pathSeparator, fileName);

    PlatformFile existing = gPlatform.openFile(state->logFilePath, PlatformFileMode_Read);
    if (existing.status == PlatformFileStatus_Ok)
    {
        // A file of that name is there already: the sinks stay as they are.
        gPlatform.closeFile(&existing);
    }
    else
    {
        PlatformFile file = gPlatform.openFile(state->logFilePath, PlatformFileMode_Write);
        if (file.status == PlatformFileStatus_Ok)
        {
            OA_LogBuffers drained = flush_log_to_buffers(gLogger, &state->frameArena, 0);
            if (drained.out.size) gPlatform.writeToFile(&file, drained.out.size, drained.out.data);
            if (drained.err.size) gPlatform.writeToFile(&file, drained.err.size, drained.err.data);
            logger_set_sinks(gLogger, state->logFilePath, state->logFilePath);
        }
        else
        {
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Fatal, "Failed to create firmware log file! %S",
                   state->logFilePath);
        }
        gPlatform.closeFile(&file);
    }
    logger_set_all_flags(gLogger, ORVIK_LOG_FLAGS_APP);
    OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Info, "Started Application");
}

static AppState* app_create_state(AppMemory* memory)
{
    AppState* state = bootstrap_allocate(AppState);
    if (!state) return nullptr;
    memory->state = state;
    state->fwUpdateLog =
        get_or_create_log_group(gLogger, OA_STR("FW-Update"), OA_LogLevel_Debug, gLogger->defaultFlags);
    app_create_log_file(state);
    state->midiLog = get_or_create_log_group(gLogger, OA_STR("Zr5-Midi"), OA_LogLevel_Danger, gLogger->defaultFlags);
    return state;
}

void app_update_and_render(AppMemory* memory, AppInput* input, RenderCommands* commands)
{
    (void)commands;
    gPlatform = memory->platform;
    gLogger = memory->logger;
    gBlockAllocator.allocate = gPlatform.memoryAllocate;
    gBlockAllocator.deallocate = gPlatform.memoryDeallocate;
    gLogFatalWindow = app_fatal_window;
    gPathSeparator = gPlatform.pathSeparator;

    if (input->dt > 0.1f)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Info, "Frame time got clamped to 100 ms, (dt: %.2fs).",
               (f64)input->dt);
        input->dt = 0.1f;
    }
    if (input->dt < 0.001f) input->dt = 0.001f;

    AppState* state = memory->state;
    if (!state)
    {
        state = app_create_state(memory);
        if (!state) return;
    }
    reset_arena(&state->frameArena);

    // Nothing is drawn yet, so every frame after the first equals the one before.
    if (state->frameIndex > 0) input->requests |= AppRequest_FrameUnchanged;
    ++state->frameIndex;
}
