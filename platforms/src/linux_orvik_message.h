// linux_orvik_message.h: the modal message box over the program's window.
#pragma once

#include <stdarg.h>

#include "orvik_platform.h"

// [SECTION] Message windows
// A modal box over the program's window (LinuxState.window) on its display
// connection, run on the main thread, which it blocks until the user closes
// it with Return, Escape, "OK" or the window manager. A fatal one drains the
// log and ends the process with status 1; a warning clears the current
// frame's keys, mouse buttons, wheel and text and returns. Without a display
// the title and text go to standard error as "%s: %s\n". The formatted forms
// cut the text at 4095 bytes.
void linux_error_message(PlatformErrorType type, char* text);
void linux_error_messagef(PlatformErrorType type, char* format, ...);
void linux_error_messagef_arg_list(PlatformErrorType type, char* format, va_list arguments);
