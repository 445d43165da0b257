// Shared between the platform layer's own files: the dedicated console's
// output path (used by Sys_Print, Sys_FatalError and the console bridge) and
// the flag that makes an empty Enter count as a line during a fatal error.
#pragma once

#include <cstddef>

// Writes text to the dedicated console: standard output and the 80-column
// screen buffer. Safe to call from the bridge thread.
void Sys_ConsoleWrite(const char *text, size_t length);
void Sys_ConsoleWriteText(const char *text);

extern bool sys_return_on_enter;
