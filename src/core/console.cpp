// The console: Con_Write and its variants, the debug logs, the ring of
// fixed-width lines with word wrap, carriage return and the coloured set,
// notify times, re-flow on a screen change, the colour-code walker used by the
// drawing code, and the console's own commands (clear, condump). The commands
// that move the keys to the console or the chat line are the keys' own.
#include "core/console.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/zone.h"

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

void S_LocalSound(const char *name);

bool console_initialized;
bool console_debug_log;
int  console_line_width = CON_DEFAULT_WIDTH;
int  console_total_lines = CON_TEXT_SIZE / CON_DEFAULT_WIDTH;
int  console_current_line;
int  console_column;
int  console_backscroll;
float notify_times[8];
char *console_text;
int  console_visible_lines;
int  notify_height;
int  console_screen_width;

cvar con_notifytime = CVAR_INIT(con_notifytime, "3", 0, 0);

void (*con_output_hook)(const char *text);

static bool console_cr_pending;   // "\r": the next text overwrites the line
static FILE *console_start_log;   // "PZ1.48.log", open until Con_Shutdown

// Ring arithmetic for any counter, negative ones included.
static int Con_Row(int counter) {
    int row = counter % console_total_lines;
    return row < 0 ? row + console_total_lines : row;
}

const char *Con_LineText(int counter) {
    if (!console_text) return nullptr;
    return console_text + Con_Row(counter) * console_line_width;
}

void Con_ResetNotify() {
    for (float &t : notify_times) t = 0;
}

void Con_NewLine() {
    if (console_backscroll) console_backscroll++;   // the view stays on its text
    console_column = 0;
    console_current_line++;
    if (console_text)
        memset(console_text + Con_Row(console_current_line) * console_line_width, ' ',
               console_line_width);
}

void Con_AddText(const char *text) {
    if (!console_text || !text) return;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    int mask = 0;
    if (s[0] == 1) {
        mask = 128;
        S_LocalSound("misc/talk.wav");
        s++;
    } else if (s[0] == 2) {
        mask = 128;
        s++;
    }

    const unsigned char *start = s;
    for (; *s; s++) {
        // Move a word that would not fit to the next line, unless it is as
        // long as a whole line (then it is broken at the line width). Only
        // the start of a word decides: measured from inside a long word the
        // rest would look short and be moved before the line is full.
        if (s == start || s[-1] <= 32) {
            int word = 0;
            while (word < console_line_width && s[word] > 32) word++;
            if (word != console_line_width && console_column + word > console_line_width)
                console_column = 0;
        }

        if (console_cr_pending) {
            console_current_line--;
            console_cr_pending = false;
        }
        if (console_column == 0) {
            Con_NewLine();
            if (console_current_line >= 0)
                notify_times[console_current_line & (CON_NOTIFY_LINES - 1)] =
                    static_cast<float>(real_time);
        }

        int c = *s;
        if (c == '\n') {
            console_column = 0;
        } else if (c == '\r') {
            console_column = 0;
            console_cr_pending = true;
        } else {
            console_text[Con_Row(console_current_line) * console_line_width + console_column] =
                static_cast<char>(c | mask);
            if (++console_column >= console_line_width) console_column = 0;
        }
    }
}

// Sys_Print formats into a 1024-byte buffer, so long texts go in pieces.
static void Con_SysPrint(const char *text) {
    size_t length = strlen(text);
    for (size_t at = 0; at < length; at += 1000) {
        char piece[1001];
        size_t n = length - at < 1000 ? length - at : 1000;
        memcpy(piece, text + at, n);
        piece[n] = 0;
        Sys_Print("%s", piece);
    }
}

// The debug log is opened, written and closed per message so a crash loses
// nothing; write failures are ignored.
static void Con_DebugLog(const char *text) {
    if (!com_gamedir[0]) return;
    char path[MAX_OSPATH + 32];
    snprintf(path, sizeof path, "%s/qconsole.log", com_gamedir);
    if (FILE *f = FS_OpenGameFileWrite(path, true)) {
        fputs(text, f);
        fclose(f);
    }
}

static void Con_Output(const char *text) {
    Con_SysPrint(text);
    if (con_output_hook) con_output_hook(text);
    if (console_debug_log) Con_DebugLog(text);
    if (!console_initialized || is_dedicated) return;
    Con_AddText(text);
}

void Con_Write(const char *fmt, ...) {
    char text[CON_PRINT_SIZE];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    Con_Output(text);
}

// Looked up by name on each call: the record registered as `developer` may
// change when the variable list is set up afresh.
static bool Con_Developer() {
    cvar *developer = Cvar_Find("developer");
    return developer && developer->value != 0;
}

void Con_DevWrite(const char *fmt, ...) {
    if (!Con_Developer()) return;
    char text[CON_PRINT_SIZE];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    Con_Output(text);
}

// Printing never redraws the screen here, so the loading flag the screen would
// hold around the call changes nothing; only the smaller buffer remains.
void Con_WriteNoRedraw(const char *fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    Con_Output(text);
}

void Con_FitToScreen() {
    int width = console_screen_width < 24 ? CON_DEFAULT_WIDTH : console_screen_width / 8 - 2;
    if (width > CON_MAX_WIDTH) width = CON_MAX_WIDTH;
    if (width == console_line_width) return;

    int old_width = console_line_width, old_lines = console_total_lines;
    console_line_width = width;
    console_total_lines = CON_TEXT_SIZE / width;

    if (console_text) {
        if (console_screen_width < 24 || old_width <= 0 || old_lines <= 0) {
            memset(console_text, ' ', CON_TEXT_SIZE);
        } else {
            std::vector<char> saved(console_text, console_text + CON_TEXT_SIZE);
            memset(console_text, ' ', CON_TEXT_SIZE);
            int lines = old_lines < console_total_lines ? old_lines : console_total_lines;
            int chars = old_width < width ? old_width : width;
            for (int i = 0; i < lines; i++) {
                int old_row = (console_current_line - i) % old_lines;
                if (old_row < 0) old_row += old_lines;
                memcpy(console_text + (console_total_lines - 1 - i) * width,
                       saved.data() + old_row * old_width, chars);
            }
            Con_ResetNotify();
        }
    }
    // A column past the new width would store outside its line.
    if (console_column >= width) console_column = 0;
    console_backscroll = 0;
    console_current_line = console_total_lines - 1;
}

int Con_NotifyLines(double now, int counters[CON_NOTIFY_LINES]) {
    int count = 0;
    for (int i = console_current_line - CON_NOTIFY_LINES + 1; i <= console_current_line; i++) {
        if (i < 0) continue;
        float t = notify_times[i & (CON_NOTIFY_LINES - 1)];
        if (t == 0 || now - t > con_notifytime.value) continue;
        counters[count++] = i;
    }
    return count;
}

void Con_EditLineSpan(int cursor, int *start, int *count) {
    int first = 0;
    if (cursor >= console_line_width) first = 1 + cursor - console_line_width;
    if (first < 0) first = 0;
    if (first > CON_EDIT_LINE_SIZE) first = CON_EDIT_LINE_SIZE;
    int n = console_line_width;
    if (n > CON_EDIT_LINE_SIZE - first) n = CON_EDIT_LINE_SIZE - first;
    *start = first;
    *count = n < 0 ? 0 : n;
}

static bool Con_IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int Con_ColourCells(const char *text, int length, con_cell *cells) {
    float colour[3] = {1, 1, 1};
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    int count = 0;
    for (int i = 0; i < length; i++) {
        // A code is one only with all its characters inside the text: seven
        // for a colour (so one starting in the last six is plain), three for
        // a reset.
        if (s[i] == '&' && i + 7 <= length && s[i + 1] == 'f' && Con_IsDigit(s[i + 2]) &&
            Con_IsDigit(s[i + 3]) && Con_IsDigit(s[i + 4])) {
            for (int k = 0; k < 3; k++) colour[k] = (s[i + 2 + k] - '0') / 9.0f;
            i += 6;
            continue;
        }
        if (s[i] == '&' && i + 3 <= length && s[i + 1] == 'r') {
            colour[0] = colour[1] = colour[2] = 1;
            i += 2;
            continue;
        }
        con_cell &c = cells[count];
        c.cell = count;
        c.ch = s[i];
        memcpy(c.colour, colour, sizeof colour);
        count++;
    }
    return count;
}

// --- commands ------------------------------------------------------------------

static void Con_Clear_f() {
    if (console_text) memset(console_text, ' ', CON_TEXT_SIZE);
}

// Written through the file system's safe writer (a temporary renamed over the
// old dump), so a failed write never leaves a truncated condump.txt behind.
static void Con_Dump_f() {
    char path[MAX_OSPATH + 32], temp[MAX_OSPATH + 64];
    snprintf(path, sizeof path, "%s/condump.txt", com_gamedir);
    FILE *f = FS_BeginSafeWrite(path, temp, sizeof temp);
    if (!f) {
        Con_Write("ERROR: couldn't open file.\n");
        return;
    }

    std::string line;
    auto take = [&line](int counter) {
        const char *text = Con_LineText(counter);
        line.assign(text ? text : "", text ? console_line_width : 0);
        for (char &c : line) c = static_cast<char>(c & 0x7f);
        size_t end = line.find_last_not_of(' ');
        line.resize(end == std::string::npos ? 0 : end + 1);
    };

    int counter = console_current_line - console_total_lines + 1;
    for (; counter <= console_current_line; counter++) {
        take(counter);
        if (!line.empty()) break;
    }
    for (; counter <= console_current_line; counter++) {
        take(counter);
        line += '\n';
        fwrite(line.data(), 1, line.size(), f);
    }
    if (!FS_FinishSafeWrite(f, temp, path)) return;
    Con_Write("Dumped console text to %s.\n", path);
}

void Con_Start() {
    console_debug_log = COM_FindArg("-condebug") != 0;
    if (console_debug_log && !console_start_log) {
        char path[MAX_OSPATH + 32];
        snprintf(path, sizeof path, "%s/PZ1.48.log", com_gamedir);
        console_start_log = FS_OpenGameFileWrite(path, false);
    }

    console_text = static_cast<char *>(Hunk_AllocName(CON_TEXT_SIZE, "context"));
    memset(console_text, ' ', CON_TEXT_SIZE);
    console_line_width = -1;
    Con_FitToScreen();

    Con_Write("Console initialized.\n");
    Cvar_RegisterVariable(&con_notifytime);
    Cmd_AddCommand("clear", Con_Clear_f);
    Cmd_AddCommand("condump", Con_Dump_f);
    console_initialized = true;
}

void Con_ResetState() {
    console_initialized = false;
    console_text = nullptr;
    console_line_width = CON_DEFAULT_WIDTH;
    console_total_lines = CON_TEXT_SIZE / CON_DEFAULT_WIDTH;
    console_current_line = console_column = console_backscroll = 0;
    console_cr_pending = false;
    Con_ResetNotify();
}

void Con_Shutdown() {
    if (console_start_log) {
        fclose(console_start_log);
        console_start_log = nullptr;
    }
}
