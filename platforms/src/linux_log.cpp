// linux_log.cpp: the logger's start-up in the platform unit and the error
// message on standard error.
#include "linux_log.h"

#include <stdio.h>
#include <stdlib.h>

#include "linux_files.h"
#include "linux_orvik.h"
#include "orvik_strings.h"

// Creates the process logger and its first three groups, and separately prints warnings and fatal
// messages on standard error. GLOBAL has to be created first, because its id must come out as
// ORVIK_LOG_GLOBAL_ID.
OA_Logger* linux_create_logger()
{
    OA_Logger* logger = create_logger();
    if (!logger) return nullptr;
    logger->sinkWrite = linux_log_sink_write;
    u32 globalId = create_log_group(logger, OA_STR("GLOBAL"), OA_LogLevel_Danger, ORVIK_LOG_FLAGS_START);
    gLogger = logger;
    OA_ASSERT(globalId, ==, ORVIK_LOG_GLOBAL_ID);
    gSystemLog = create_log_group(logger, OA_STR("SYSTEM"), OA_LogLevel_Danger, ORVIK_LOG_FLAGS_DEFAULT);
    gFileLog = create_log_group(logger, OA_STR("FILE"), OA_LogLevel_Danger, ORVIK_LOG_FLAGS_DEFAULT);
    return logger;
}

void linux_error_message_to_stderr(u32 type, const char* format, va_list args)
{
    u8 text[4096];
    stringf_arg_list(sizeof(text), text, format, args);
    // Any type other than 1 is titled a warning and returns to the caller.
    const char* title = type == 1 ? "Orvik Audio | Fatal Error" : "Orvik Audio | Warning";
    fprintf(stderr, "%s: %s\n", title, (const char*)text);
    fflush(stderr);
    // exit runs the atexit handlers, so this is an orderly end, not an abort.
    if (type == 1) exit(1);
}
