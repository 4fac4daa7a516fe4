// app_setup.cpp: the first frame's log file.
#include "app.h"
#include "orvik_log.h"
#include "orvik_platform_strings.h"
#include "orvik_strings.h"

void app_setup_log_file(AppState* app)
{
    PlatformLocalTime now = gPlatform.getLocalTime();
    OA_String stamp = allocate_stringf_(&app->transientArena, "%04u-%02u-%02u_%02u-%02u-%02u", (u32)now.year,
                                        (u32)now.month, (u32)now.day, (u32)now.hour, (u32)now.minute,
                                        (u32)now.second);
    OA_String name = allocate_stringf_(&app->transientArena, "log_%S.txt", stamp);
    app->logFilePath = path_extend(&app->stringAllocator, gPlatform.userPath, name);

    PlatformFile existing = gPlatform.openFile(app->logFilePath, PlatformFileMode_Read);
    if (existing.status == PlatformFileStatus_Ok)
    {
        // Two starts in one second: the second run keeps logging to the
        // standard streams.
        gPlatform.closeFile(&existing);
    }
    else
    {
        PlatformFile file = gPlatform.openFile(app->logFilePath, PlatformFileMode_Write);
        if (file.status != PlatformFileStatus_Ok)
        {
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Fatal, "Failed to create firmware log file! %S", app->logFilePath);
        }
        else
        {
            // Nothing has been written out before the first frame: the file
            // starts with every line since the process started.
            OA_LogBuffers drained = flush_log_to_buffers(gLogger, &app->transientArena, 0);
            if (drained.out.size) gPlatform.writeToFile(&file, drained.out.size, drained.out.data);
            if (drained.err.size) gPlatform.writeToFile(&file, drained.err.size, drained.err.data);
            logger_set_sinks(gLogger, app->logFilePath, app->logFilePath);
        }
        gPlatform.closeFile(&file);
    }
    logger_set_all_flags(gLogger, ORVIK_LOG_FLAGS_APP);
    OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Info, "Started Application");
}
