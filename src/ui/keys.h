// Keys: the key numbers and their names, where key events go (the game, the
// console, the chat line or the menus), the binding table and its commands, the
// console edit line with its history and completion, and the chat line.
#pragma once

#include <cstddef>
#include <cstdio>

enum key_destination { key_game = 0, key_console = 1, key_message = 2, key_menu = 3, key_cmdmessage = 4 };

extern key_destination key_dest;

// Key numbers: printable characters are their ASCII codes (letters in lower
// case); these are the named keys.
enum {
    K_TAB = 9,
    K_ENTER = 13,
    K_ESCAPE = 27,
    K_SPACE = 32,
    K_BACKSPACE = 127,
    K_UPARROW = 128,
    K_DOWNARROW = 129,
    K_LEFTARROW = 130,
    K_RIGHTARROW = 131,
    K_ALT = 132,
    K_CTRL = 133,
    K_SHIFT = 134,
    K_F1 = 135,   // F1 .. F12 are 135 .. 146
    K_F12 = 146,
    K_INS = 147,
    K_DEL = 148,
    K_PGDN = 149,
    K_PGUP = 150,
    K_HOME = 151,
    K_END = 152,
    K_MOUSE1 = 200,
    K_MOUSE2 = 201,
    K_MOUSE3 = 202,
    K_JOY1 = 203,
    K_JOY2 = 204,
    K_JOY3 = 205,
    K_JOY4 = 206,
    K_AUX1 = 207,   // AUX1 .. AUX32 are 207 .. 238
    K_AUX32 = 238,
    K_MWHEELUP = 239,
    K_MWHEELDOWN = 240,
    K_PAUSE = 255,
};

enum {
    MAX_KEYS = 256,
    KEY_HISTORY_LINES = 32,
    KEY_LINE_SIZE = 256,        // the edit line with its prompt and terminator
    KEY_CHAT_SIZE = 32,         // at most 31 characters of chat text
    KEY_PROMPT = ']',
    KEY_BACKSCROLL_PAGE = 20,   // lines per PGUP or wheel step up
    KEY_BACKSCROLL_STEP = 2,    // lines per PGDN or wheel step down
    KEY_CLIPBOARD_SIZE = 4096,  // bytes of clipboard text looked at for a paste
};

// --- state the console drawing and the input devices read ------------------------
extern char key_lines[KEY_HISTORY_LINES][KEY_LINE_SIZE];
extern int  key_edit_line;      // the line being edited
extern int  key_history_line;   // the line the arrows recalled last
extern int  key_linepos;        // cursor; 1 is just after the prompt
extern bool key_insert;         // insert mode; off overwrites
extern char chat_buffer[KEY_CHAT_SIZE];
extern bool chat_team;
extern bool key_shift_down;
extern int  key_lastpress;
// Increased by every key event; while it is not positive events are swallowed
// (a prompt sets it negative to catch a press and its release).
extern int  key_count;
extern bool keydown[MAX_KEYS];
extern int  key_repeats[MAX_KEYS];

// Where the clipboard text for a paste comes from: Sys_GetClipboardText in the
// game, replaced by tests. Writes at most size - 1 bytes and a NUL; answers
// the number of bytes written (0: nothing to paste).
extern size_t (*key_clipboard_reader)(char *out, size_t size);

// Whether the console covers the screen (no game to show): then the keys that
// edit text go to the console even in the game. The screen's answer in the
// game, replaced by tests.
extern bool (*key_console_forced_up)();

// --- operations ------------------------------------------------------------------
// Start-up (also on a dedicated server): empty edit lines, the key tables, the
// bind commands and toggleconsole/messagemode. Forgets any earlier bindings
// without freeing them (the zone they lived in has been set up afresh).
void Key_Init();

// The single entry for key events of every device.
void Key_Dispatch(int key, bool down);
inline void Key_Event(int key, bool down) { Key_Dispatch(key, down); }

// Name of a key and back. Names are matched ignoring case; a single
// character is its own (unsigned) code.
int Key_StringToKeynum(const char *name);
const char *Key_KeynumToString(int key);
// A name for the key that reads back as the same key when written inside
// double quotes on a command line ("QUOTE" for the double quote itself), or
// null when there is none. Callers building "bind" lines use this.
const char *Key_KeynumToSafeString(int key);

void Key_SetBinding(int key, const char *text);   // key -1 (or out of range) is ignored
const char *Key_GetBinding(int key);              // null when the key is unbound
void Key_WriteBindings(FILE *file);               // "bind" lines for config.cfg

// All keys up and repeat counts 0 (the window lost the focus). Held "+"
// bindings get their "-" commands so nothing stays pressed.
void Key_ClearStates();

void Key_ClearEditLine();        // the edit line becomes the bare prompt, cursor at 1
void Key_SetTeamChat(bool team);
// What `toggleconsole` does (the menus' Escape with the console down does the same).
void Key_ToggleConsole_f();
