// The console: every printed line goes to the dedicated text console, the
// optional debug log and a ring of fixed-width lines the screen draws as the
// drop-down console or as transient notify lines; plus the console commands.
#pragma once

#include "core/cvar.h"
#include "platform/sys.h"

enum {
    CON_TEXT_SIZE = 65535,      // bytes of console_text (not 65536)
    CON_PRINT_SIZE = 16384,     // Con_Write's format buffer
    CON_NOTIFY_LINES = 8,
    CON_DEFAULT_WIDTH = 78,     // line width while the screen width is unknown
    CON_MAX_WIDTH = 2048,       // keeps at least 8 lines in the ring on any screen
};

extern bool console_initialized;
extern bool console_debug_log;
extern int  console_line_width;
extern int  console_total_lines;
extern int  console_current_line;
extern int  console_column;
extern int  console_backscroll;
extern float notify_times[8];
extern char *console_text;
extern int  console_visible_lines;   // pixel height of the console drawn last
extern int  notify_height;           // lowest pixel row used by notify lines

// Pixel width of the screen, set by the video start-up before it calls
// Con_FitToScreen; below 24 (unknown) until then.
extern int  console_screen_width;

extern cvar con_notifytime;

// Tests capture output here: called with every formatted Con_Write text before
// it reaches the ring. Null in the game.
extern void (*con_output_hook)(const char *text);

void Con_Write(const char *fmt, ...) KR_PRINTF(1, 2);
void Con_DevWrite(const char *fmt, ...) KR_PRINTF(1, 2);
void Con_WriteNoRedraw(const char *fmt, ...) KR_PRINTF(1, 2);
void Con_AddText(const char *text);
void Con_NewLine();
void Con_FitToScreen();
void Con_ResetNotify();
void Con_Start();
void Con_Shutdown();             // closes the debug log
// Drops the ring (it lives in a hunk being set up afresh): until the next
// Con_Start printing reaches only the text console and the debug log.
void Con_ResetState();

// The ring line of a line counter (any counter, reduced modulo the ring), or
// null before the console text exists. console_line_width bytes, no NUL.
const char *Con_LineText(int counter);

// The line counters to draw as notify lines at `now` (oldest first, at most 8,
// none below 0 and none older than con_notifytime). Returns how many.
int Con_NotifyLines(double now, int counters[CON_NOTIFY_LINES]);

// The part of the 256-character edit line that is drawn: from *start, *count
// characters. The view scrolls right so the cursor stays on screen, and never
// reaches past the line's end on a screen wider than the line.
enum { CON_EDIT_LINE_SIZE = 256 };
void Con_EditLineSpan(int cursor, int *start, int *count);

// One drawn character of a console line: its screen cell (column), the byte
// and the colour set by the in-text colour codes.
struct con_cell {
    int cell;
    unsigned char ch;
    float colour[3];
};

// Walks `length` bytes of text and yields what is drawn: "&f" + three digits
// R G B + two more characters sets the colour (R/9, G/9, B/9), "&r" + one more
// character resets it to white, and neither takes a cell. A code whose
// characters do not all lie inside the text (a colour code starting in the last
// six characters) is drawn as plain text, so nothing past `length` is read.
// `cells` holds room for `length` entries; returns the number filled.
int Con_ColourCells(const char *text, int length, con_cell *cells);
