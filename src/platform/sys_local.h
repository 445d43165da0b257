// Shared between the platform layer's own files: the dedicated console's
// output path (used by Sys_Print, Sys_FatalError and the console bridge), the
// flag that makes an empty Enter count as a line during a fatal error, and the
// terminal's restore on a signal that ends the process.
#pragma once

#include <cstddef>

// Writes text to the dedicated console: standard output and the 80-column
// screen buffer. Safe to call from the bridge thread.
void Sys_ConsoleWrite(const char *text, size_t length);
void Sys_ConsoleWriteText(const char *text);

extern bool sys_return_on_enter;

// Puts a terminal the console switched to raw mode back, then ends the
// process by the signal's default action. Safe inside a signal handler.
void Sys_EndBySignal(int sig);
