// The console: every printed line goes to the dedicated text console, the
// optional debug log and a ring of lines the screen draws.
#pragma once

#include "platform/sys.h"

extern bool console_initialized;
extern bool console_debug_log;
extern int  console_line_width;
extern int  console_total_lines;
extern int  console_current_line;
extern int  console_column;
extern int  console_backscroll;
extern float notify_times[8];
extern char *console_text;

void Con_Write(const char *fmt, ...) KR_PRINTF(1, 2);
void Con_DevWrite(const char *fmt, ...) KR_PRINTF(1, 2);
void Con_WriteNoRedraw(const char *fmt, ...) KR_PRINTF(1, 2);
void Con_AddText(const char *text);
void Con_NewLine();
void Con_FitToScreen();
void Con_ResetNotify();
void Con_Start();
void Con_Shutdown();             // closes the debug log
