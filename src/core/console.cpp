// TEMPORARY placeholder (owned by the console work).
#include "core/console.h"
#include <cstdarg>
#include <cstdio>
bool console_initialized, console_debug_log;
int console_line_width = 78, console_total_lines = 840, console_current_line, console_column, console_backscroll;
float notify_times[8];
char *console_text;
void Con_Write(const char *fmt, ...) { va_list a; va_start(a, fmt); vprintf(fmt, a); va_end(a); }
void Con_DevWrite(const char *, ...) {}
void Con_WriteNoRedraw(const char *fmt, ...) { va_list a; va_start(a, fmt); vprintf(fmt, a); va_end(a); }
void Con_AddText(const char *) {}
void Con_NewLine() {}
void Con_FitToScreen() {}
void Con_ResetNotify() {}
void Con_Start() {}
void Con_Shutdown() {}
