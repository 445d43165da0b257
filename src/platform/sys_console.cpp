// The dedicated server's text console on Linux: standard input read without
// blocking (a terminal in non-canonical, no-echo mode so that the console does
// its own echo and backspace), and an 80-column screen buffer of everything
// printed, which the console bridge reads back for its host program.
#include "platform/sys.h"
#include "platform/sys_local.h"

#include "core/host.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

bool sys_return_on_enter;

namespace {

bool console_started;
bool stdin_is_tty;
bool input_ended;
bool termios_saved;
termios saved_termios;

char line_buffer[256];
int line_length;
char line_result[257];

uint8_t read_buffer[256];
int read_count;
int read_pos;

std::mutex typed_mutex;
std::string typed_text;      // keyboard input typed by the console bridge

// The screen buffer: `screen_lines` rows of 80 characters, with a cursor.
std::mutex screen_mutex;
std::vector<char> screen;
int screen_lines;
int cursor_row;
int cursor_col;

void Screen_Ensure() {
    if (screen_lines == 0) {
        screen_lines = SYS_SCREEN_DEFAULT_LINES;
        screen.assign(static_cast<size_t>(screen_lines) * SYS_SCREEN_COLUMNS, ' ');
        cursor_row = cursor_col = 0;
    }
}

void Screen_NewLine() {
    cursor_col = 0;
    if (++cursor_row < screen_lines) return;
    memmove(screen.data(), screen.data() + SYS_SCREEN_COLUMNS, static_cast<size_t>(screen_lines - 1) * SYS_SCREEN_COLUMNS);
    memset(screen.data() + static_cast<size_t>(screen_lines - 1) * SYS_SCREEN_COLUMNS, ' ', SYS_SCREEN_COLUMNS);
    cursor_row = screen_lines - 1;
}

void Screen_Put(char c) {
    switch (c) {
    case '\n': Screen_NewLine(); return;
    case '\r': cursor_col = 0; return;
    case '\b':
        if (cursor_col > 0) cursor_col--;
        return;
    default: break;
    }
    if (static_cast<unsigned char>(c) < 32) return;
    screen[static_cast<size_t>(cursor_row) * SYS_SCREEN_COLUMNS + cursor_col] = c;
    if (++cursor_col >= SYS_SCREEN_COLUMNS) Screen_NewLine();
}

void Sys_RestoreTerminal() {
    if (termios_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
}

// A terminal left in raw mode would be unusable after the process dies.
void Sys_SignalRestore(int sig) {
    if (termios_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
    signal(sig, SIG_DFL);
    raise(sig);
}

// The next input character, typed-in text first; -1 when nothing is waiting.
int Sys_NextInputChar(bool *typed) {
    {
        std::lock_guard<std::mutex> lock(typed_mutex);
        if (!typed_text.empty()) {
            *typed = true;
            auto c = static_cast<unsigned char>(typed_text[0]);
            typed_text.erase(0, 1);
            return c;
        }
    }
    *typed = false;
    if (read_pos < read_count) return read_buffer[read_pos++];
    if (!console_started || input_ended) return -1;

    // poll() instead of O_NONBLOCK: standard input and output usually share
    // one open terminal, and a non-blocking flag there would make writes fail.
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    int r = poll(&pfd, 1, 0);
    if (r <= 0) return -1;
    if (pfd.revents & POLLNVAL) {
        input_ended = true;
        return -1;
    }
    ssize_t n = read(STDIN_FILENO, read_buffer, sizeof read_buffer);
    if (n > 0) {
        read_count = static_cast<int>(n);
        read_pos = 1;
        return read_buffer[0];
    }
    if (n == 0 && !stdin_is_tty) input_ended = true;   // end of a pipe or file: the server goes on
    else if (n < 0 && errno != EAGAIN && errno != EINTR) input_ended = true;
    return -1;
}

} // namespace

void Sys_ConsoleWrite(const char *text, size_t length) {
    {
        std::lock_guard<std::mutex> lock(screen_mutex);
        Screen_Ensure();
        for (size_t i = 0; i < length; i++) Screen_Put(text[i]);
    }
    fwrite(text, 1, length, stdout);
    fflush(stdout);
}

void Sys_ConsoleWriteText(const char *text) { Sys_ConsoleWrite(text, strlen(text)); }

void Sys_ConsoleInit() {
    if (console_started) return;
    console_started = true;
    input_ended = false;
    read_count = read_pos = 0;
    stdin_is_tty = isatty(STDIN_FILENO) != 0;
    if (stdin_is_tty && tcgetattr(STDIN_FILENO, &saved_termios) == 0) {
        termios raw = saved_termios;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
            termios_saved = true;
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE})
                signal(sig, Sys_SignalRestore);
            atexit(Sys_RestoreTerminal);
        }
    }
}

void Sys_ConsoleShutdown() {
    Sys_RestoreTerminal();
    termios_saved = false;
}

bool Sys_ConsoleInputEnded() {
    std::lock_guard<std::mutex> lock(typed_mutex);
    return typed_text.empty() && read_pos >= read_count && (input_ended || !console_started);
}

void Sys_ConsoleType(const char *text, size_t length) {
    std::lock_guard<std::mutex> lock(typed_mutex);
    for (size_t i = 0; i < length && text[i]; i++) typed_text += text[i] == '\n' ? '\r' : text[i];
}

const char *Sys_ReadConsoleLine() {
    if (!is_dedicated && !console_started) return nullptr;
    for (;;) {
        bool typed;
        int c = Sys_NextInputChar(&typed);
        if (c < 0) return nullptr;
        // A person at a terminal (or the bridge's typing) sees an echo; text
        // piped in from a file or program is not repeated on the output.
        bool echo = typed || stdin_is_tty;
        if (c == 8 || c == 127) {
            if (echo) Sys_ConsoleWriteText("\b \b");
            if (line_length) line_length--;
        } else if (c == '\r' || c == '\n') {
            if (echo) Sys_ConsoleWriteText("\r\n");
            if (line_length) {
                memcpy(line_result, line_buffer, static_cast<size_t>(line_length));
                line_result[line_length] = 0;
                line_length = 0;
                return line_result;
            }
            if (sys_return_on_enter) {
                line_result[0] = '\r';
                line_result[1] = 0;
                return line_result;
            }
        } else if (c >= 32) {
            if (echo) {
                char ch = static_cast<char>(c);
                Sys_ConsoleWrite(&ch, 1);
            }
            line_buffer[line_length] = static_cast<char>(c);
            line_length = (line_length + 1) & 255;
        }
    }
}

int Sys_ScreenHeight() {
    std::lock_guard<std::mutex> lock(screen_mutex);
    Screen_Ensure();
    return screen_lines;
}

bool Sys_ScreenSetHeight(int lines) {
    if (lines < 1) return false;
    if (lines > SYS_SCREEN_MAX_LINES) lines = SYS_SCREEN_MAX_LINES;
    std::lock_guard<std::mutex> lock(screen_mutex);
    Screen_Ensure();
    if (lines == screen_lines) return true;
    // Keep the rows up to the cursor, dropping the oldest ones when shrinking.
    int drop = cursor_row + 1 > lines ? cursor_row + 1 - lines : 0;
    std::vector<char> fresh(static_cast<size_t>(lines) * SYS_SCREEN_COLUMNS, ' ');
    int keep = std::min(screen_lines - drop, lines);
    memcpy(fresh.data(), screen.data() + static_cast<size_t>(drop) * SYS_SCREEN_COLUMNS,
           static_cast<size_t>(keep) * SYS_SCREEN_COLUMNS);
    screen.swap(fresh);
    screen_lines = lines;
    cursor_row -= drop;
    return true;
}

bool Sys_ScreenRead(int first, int last, char *out, size_t size) {
    std::lock_guard<std::mutex> lock(screen_mutex);
    Screen_Ensure();
    if (first < 0 || last < first || last >= screen_lines) return false;
    size_t count = static_cast<size_t>(last - first + 1) * SYS_SCREEN_COLUMNS;
    if (count + 1 > size) return false;
    memcpy(out, screen.data() + static_cast<size_t>(first) * SYS_SCREEN_COLUMNS, count);
    out[count] = 0;
    return true;
}

void Sys_ScreenClear() {
    std::lock_guard<std::mutex> lock(screen_mutex);
    screen_lines = 0;
    Screen_Ensure();
}

void Sys_EndBySignal(int sig) { Sys_SignalRestore(sig); }
