// orvik_log.cpp: the logger. Until the logger proper lands this unit only
// carries `gLogger` and a logging call that drops its line.
#include "orvik_log.h"

OA_Logger* gLogger = nullptr;

void logger_logf_(OA_Logger* logger, u32, OA_LogLevel, const char*, u32, const char*, ...)
{
    if (!logger) return;
}
