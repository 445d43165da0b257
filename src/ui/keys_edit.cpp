// Keys: text entry. The console edit line (insert and overwrite, cursor keys,
// the 32-line history, tab completion over commands, variables and aliases,
// clipboard paste, backscroll), the chat line, and the commands that give them
// the keys (`toggleconsole`, `messagemode`, `messagemode2`, `messagemode3`).
#include "ui/keys.h"
#include "ui/keys_local.h"

#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "platform/sys.h"
#include "render/screen.h"
#include "ui/menu.h"

#include <cstring>
#include <string>

// Text typed at the console lives in a ring of fixed buffers, and chat text in one small buffer of
// its own. Key_ConsoleKey first repairs the current buffer and the cursor, then passes the key to
// completion, history, paste or typing, which all rely on that repaired state. Enter queues the
// text as a command and moves to the next buffer, so the entered line becomes history without
// being copied. Key_ChatKey does the same job for chat and hands the keys back to the game at the
// end. Key_ResetEditState has to run first, because it puts the prompts in place.
int VID_ScreenHeight();   // video: pixel height of the screen (0 without one)

char key_lines[KEY_HISTORY_LINES][KEY_LINE_SIZE];
int  key_edit_line;
int  key_history_line;
int  key_linepos;
bool key_insert = true;
char chat_buffer[KEY_CHAT_SIZE];
bool chat_team;

size_t (*key_clipboard_reader)(char *out, size_t size) = Sys_GetClipboardText;

namespace {

// Wrapping with a mask works in both directions while the line count is a power of two: (0 - 1) &
// 31 is 31 and (31 + 1) & 31 is 0.
constexpr int HISTORY_MASK = KEY_HISTORY_LINES - 1;
static_assert((KEY_HISTORY_LINES & HISTORY_MASK) == 0);
// 255 is also the index of the last byte, which is kept for the terminator, so a line holds the
// prompt and at most 254 typed characters.
constexpr int LINE_MAX_CHARS = KEY_LINE_SIZE - 1;   // prompt included

// The prompt is counted, so a bare line has length 1. The search stops at 255, which keeps the
// result a valid index even for a buffer without a terminator.
int Key_LineLength(const char *line) { return static_cast<int>(strnlen(line, LINE_MAX_CHARS)); }
bool Key_LineIsEmpty(const char *line) { return !line[1]; }

void Key_StartLine(int line) {
    key_lines[line][0] = KEY_PROMPT;
    key_lines[line][1] = 0;
}

// The oldest line the backscroll can show with a screen's worth below it.
int Key_OldestBackscroll() {
    // Text rows are 8 pixels high: with 1000 lines and a screen of 480 pixels this gives 1000 - 60
    // - 1 = 939. A console shorter than the screen gives 0.
    int oldest = console_total_lines - VID_ScreenHeight() / 8 - 1;
    return oldest < 0 ? 0 : oldest;
}

// The text in `many` is used as a format, so it must hold exactly one %i for the count.
void Key_PrintMatches(int count, const char *one, const char *many, void (*list)(const char *),
                      const char *prefix) {
    if (count <= 0) return;
    if (count == 1) Con_Write("%s", one);
    else Con_Write(many, count);
    list(prefix);
}

void Key_CompleteLine(char *line) {
    const char *prefix = line + 1;
    int commands = Cmd_CountCommands(prefix);
    int variables = Cvar_CountVariables(prefix);
    int aliases = Cmd_CountAliases(prefix);
    if (commands + variables + aliases == 0) return;

    if (commands + variables > 1) {
        // A rule in the console font's line-drawing characters.
        std::string rule = "\n\x1d";
        rule.append(35, '\x1e');
        rule += "\x1f\n";
        Con_Write("%s", rule.c_str());
        Key_PrintMatches(commands, "1 possible command:\n", "%i possible commands:\n", Cmd_ListCommands, prefix);
        Key_PrintMatches(variables, "1 possible variable:\n", "%i possible variables:\n", Cvar_ListVariables, prefix);
        Key_PrintMatches(aliases, "1 possible alias:\n", "%i possible aliases:\n", Cmd_ListAliases, prefix);
        return;
    }

    // The last lookup that finds something wins: an alias replaces a variable, and a variable
    // replaces a command.
    const char *candidate = Cmd_CompleteCommand(prefix);
    if (const char *v = Cvar_CompleteVariable(prefix)) candidate = v;
    if (const char *a = Cmd_CompleteAlias(prefix)) candidate = a;
    if (!candidate) return;
    // The new text is built apart from the line because `prefix` points into the line. The space
    // at the end lets an argument follow at once: a completed "map" becomes "]map " with the
    // cursor at 5.
    std::string text = std::string(1, KEY_PROMPT) + candidate + " ";
    if (text.size() > static_cast<size_t>(LINE_MAX_CHARS)) text.resize(LINE_MAX_CHARS);
    memcpy(line, text.c_str(), text.size() + 1);
    key_linepos = static_cast<int>(text.size());
}

// Only the first line of the clipboard, only printable characters, and only
// what fits: the pasted text goes at the end of the line.
void Key_Paste(char *line) {
    if (!key_clipboard_reader) return;
    char clip[KEY_CLIPBOARD_SIZE];
    size_t n = key_clipboard_reader(clip, sizeof clip);
    // The reader can be replaced, so its answer is limited before it is used as an index for the
    // terminator.
    if (n >= sizeof clip) n = sizeof clip - 1;
    clip[n] = 0;

    int length = Key_LineLength(line);
    for (size_t i = 0; i < n && length < LINE_MAX_CHARS; i++) {
        unsigned char c = static_cast<unsigned char>(clip[i]);
        // A line break ends the paste, while other unprintable bytes are skipped one by one: "a",
        // a tab, "b", a line break and "c" paste as "ab".
        if (c == '\n' || c == '\r' || c == 0) break;
        if (c < 32 || c > 126) continue;
        line[length++] = static_cast<char>(c);
    }
    line[length] = 0;
    key_linepos = length;
}

void Key_HistoryUp(char *line) {
    do {
        key_history_line = (key_history_line - 1) & HISTORY_MASK;
    } while (key_history_line != key_edit_line && Key_LineIsEmpty(key_lines[key_history_line]));
    // The walk came round to the line being edited. In a full ring the slot after it holds the
    // oldest line, so Up stays there: when slot 5 is edited, that is slot 6.
    if (key_history_line == key_edit_line) key_history_line = (key_edit_line + 1) & HISTORY_MASK;
    if (key_history_line != key_edit_line) memcpy(line, key_lines[key_history_line], KEY_LINE_SIZE);
    key_linepos = Key_LineLength(line);
}

void Key_HistoryDown(char *line) {
    if (key_history_line == key_edit_line) return;
    do {
        // Empty slots are passed over. The edited line ends the loop, so it finishes even when no
        // other slot has text.
        key_history_line = (key_history_line + 1) & HISTORY_MASK;
    } while (key_history_line != key_edit_line && Key_LineIsEmpty(key_lines[key_history_line]));
    if (key_history_line == key_edit_line) {
        line[0] = KEY_PROMPT;
        key_linepos = 1;
    } else {
        memcpy(line, key_lines[key_history_line], KEY_LINE_SIZE);
        key_linepos = Key_LineLength(line);
    }
}

void Key_TypeCharacter(char *line, int key) {
    int pos = key_linepos;
    int length = Key_LineLength(line);
    // The cursor may stand from just after the prompt to the end of the text. At 255 there is no
    // room left for a character and its terminator.
    if (pos < 1 || pos > length || pos >= LINE_MAX_CHARS) return;
    if (key_insert) {
        if (length >= LINE_MAX_CHARS) length = LINE_MAX_CHARS - 1;   // a full line loses its last character
        // The tail moves one place right to open a gap: typing X at position 2 of "]abc" moves
        // "bc" to 3 and 4, the terminator goes to 5 and the line reads "]aXbc".
        memmove(line + pos + 1, line + pos, static_cast<size_t>(length - pos));
        line[length + 1] = 0;
    } else if (pos == length) {
        // Overwriting at the end lengthens the line, so it needs a new terminator. Further left
        // the old one still holds.
        line[pos + 1] = 0;
    }
    line[pos] = static_cast<char>(key);
    key_linepos = pos + 1;
}

} // namespace

void Key_ResetEditState() {
    for (int i = 0; i < KEY_HISTORY_LINES; i++) {
        memset(key_lines[i], 0, KEY_LINE_SIZE);
        Key_StartLine(i);
    }
    key_edit_line = key_history_line = 0;
    key_linepos = 1;
    key_insert = true;
    chat_buffer[0] = 0;
    chat_team = false;
}

void Key_ClearEditLine() {
    key_lines[key_edit_line][1] = 0;
    key_linepos = 1;
}

void Key_SetTeamChat(bool team) { chat_team = team; }

void Key_ConsoleKey(int key) {
    // The line and the cursor are global and can be changed elsewhere. After these steps the
    // cursor lies between 1 and the length, which the index arithmetic below depends on.
    char *line = key_lines[key_edit_line];
    line[0] = KEY_PROMPT;
    int length = Key_LineLength(line);
    line[length] = 0;
    if (key_linepos > length) key_linepos = length;
    if (key_linepos < 1) key_linepos = 1;

    switch (key) {
    case K_ENTER:
        Cbuf_AddText(line + 1);
        Cbuf_AddText("\n");
        Con_Write("%s\n", line);
        // The entered line stays where it is as history. The next slot is emptied for typing,
        // which drops the oldest line once the ring is full.
        key_edit_line = (key_edit_line + 1) & HISTORY_MASK;
        key_history_line = key_edit_line;
        Key_StartLine(key_edit_line);
        key_linepos = 1;
        if (!CL_IsConnected()) SCR_UpdateScreen();   // the typed line shows before the command runs
        return;
    case K_TAB: Key_CompleteLine(line); return;
    case K_BACKSPACE:
        if (key_linepos > 1) {
            // The count includes the terminator: with "]abc" and the cursor at 3, two bytes move
            // from 3 to 2 and leave "]ac".
            memmove(line + key_linepos - 1, line + key_linepos, static_cast<size_t>(length - key_linepos + 1));
            key_linepos--;
        }
        return;
    case K_DEL:
        if (key_linepos < length)
            memmove(line + key_linepos, line + key_linepos + 1, static_cast<size_t>(length - key_linepos));
        return;
    case K_LEFTARROW:
        if (key_linepos > 1) key_linepos--;
        return;
    case K_RIGHTARROW:
        if (key_linepos < length) {
            key_linepos++;
        } else {
            // At the end the previous line's text is brought back one
            // character at a time.
            const char *previous = key_lines[(key_edit_line - 1) & HISTORY_MASK];
            // The character comes from the same column: after "]map " with "]map start" before it,
            // position 5 supplies the "s".
            if (Key_LineLength(previous) > key_linepos) {
                line[key_linepos] = previous[key_linepos];
                key_linepos++;
                line[key_linepos] = 0;
            }
        }
        return;
    case K_UPARROW: Key_HistoryUp(line); return;
    case K_DOWNARROW: Key_HistoryDown(line); return;
    case K_INS: key_insert = !key_insert; return;
    case K_PGUP:
    case K_MWHEELUP: {
        int oldest = Key_OldestBackscroll();
        console_backscroll += KEY_BACKSCROLL_PAGE;
        if (console_backscroll > oldest) console_backscroll = oldest;
        return;
    }
    case K_PGDN:
    case K_MWHEELDOWN:
        console_backscroll -= KEY_BACKSCROLL_STEP;
        if (console_backscroll < 0) console_backscroll = 0;
        return;
    case K_HOME: console_backscroll = Key_OldestBackscroll(); return;
    case K_END: console_backscroll = 0; return;
    default: break;
    }

    // Shift turns the key into 'V' before it arrives, so both cases are tested. This must come
    // before the typing below, which would put the letter in the line.
    if ((key == 'v' || key == 'V') && keydown[K_CTRL]) {
        Key_Paste(line);
        return;
    }
    if (key >= 32 && key <= 126) Key_TypeCharacter(line, key);
}

void Key_ChatKey(int key) {
    int chat_length = static_cast<int>(strnlen(chat_buffer, KEY_CHAT_SIZE - 1));
    chat_buffer[chat_length] = 0;
    if (key == K_ENTER) {
        // A quote in the text would close the argument early and let the
        // rest run as commands of its own.
        std::string text = chat_team ? "say_team \"" : "say \"";
        for (int i = 0; i < chat_length; i++) text += chat_buffer[i] == '"' ? '\'' : chat_buffer[i];
        text += "\"\n";
        Cbuf_AddText(text.c_str());
        // Enter goes on as Escape so that both close the chat through the same code. The text has
        // to be queued before that code empties the buffer.
        key = K_ESCAPE;
    }
    if (key == K_ESCAPE) {
        key_dest = key_game;
        chat_buffer[0] = 0;
        return;
    }
    if (key == K_BACKSPACE) {
        if (chat_length > 0) chat_buffer[--chat_length] = 0;
        return;
    }
    if (key < 32 || key > 126) return;
    if (chat_length >= KEY_CHAT_SIZE - 1) return;
    chat_buffer[chat_length++] = static_cast<char>(key);
    chat_buffer[chat_length] = 0;
}

// --- commands that move the keys ------------------------------------------------------

void Key_ToggleConsole_f() {
    if (key_dest != key_console) {
        // Opening needs no condition, but closing does: without a connection there is no game to
        // go back to, so the main menu takes the keys instead.
        key_dest = key_console;
    } else if (CL_IsConnected()) {
        key_dest = key_game;
        Key_ClearEditLine();
    } else {
        M_Menu_Main();
    }
    SCR_EndLoadingPlaque();
    Con_ResetNotify();
}

static void Key_MessageMode_f() {
    key_dest = key_message;
    Key_SetTeamChat(false);
}

static void Key_MessageMode2_f() {
    key_dest = key_message;
    Key_SetTeamChat(true);
}

static void Key_MessageMode3_f() {
    // In this mode Key_Dispatch gives a typed key to the chat line and then to the console line as
    // well.
    key_dest = key_cmdmessage;
    Key_SetTeamChat(true);
}

void Key_AddEditCommands() {
    Cmd_AddCommand("toggleconsole", Key_ToggleConsole_f);
    Cmd_AddCommand("messagemode", Key_MessageMode_f);
    Cmd_AddCommand("messagemode2", Key_MessageMode2_f);
    Cmd_AddCommand("messagemode3", Key_MessageMode3_f);
}
