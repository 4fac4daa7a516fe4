// linux_log.h: the platform unit's side of the logger: its creation at
// start-up and the message of a fatal error where no window can show it.
//
// Contract: linux_create_logger runs once, on the main thread, before
// anything logs. In this unit an accepted fatal line drains the log to the
// sinks and ends the process with status 1 (the logger does this itself).
#pragma once

#include <stdarg.h>

#include "orvik_log.h"
#include "orvik_types.h"

// [SECTION] Log groups of the platform layer
extern u32 gSystemLog;
extern u32 gFileLog;

// Builds the process logger with its first groups: "GLOBAL" (threshold 4,
// flags 0x31, id 0), then, with gLogger set, "SYSTEM" and "FILE" (threshold
// 4, the default flags) into gSystemLog and gFileLog. Its sinks append
// through the file services. Null when no memory block is had.
OA_Logger* linux_create_logger();

// The title and formatted text as "%s: %s\n" on standard error; a fatal type
// (1) then ends the process with status 1. Serves as the error message slot
// where no display is open.
void linux_error_message_to_stderr(u32 type, const char* format, va_list args);
