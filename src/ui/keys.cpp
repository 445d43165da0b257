// Keys: the key-number names, the binding table with bind/unbind/unbindall and
// its config.cfg form, and Key_Dispatch, which sends every key event of every
// device to the game's bindings, the console line, the chat line or the menus.
// The text editing itself lives in keys_edit.cpp.
#include "ui/keys.h"
#include "ui/keys_local.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/host.h"
#include "core/zone.h"
#include "platform/sys.h"

#include <climits>
#include <cstring>
#include <string>

// Calls into the menus and the screen.
void M_KeyEvent(int key);       // menus: a key while the menu has the keys
void M_ToggleMenu();            // menus: what `togglemenu` does
bool SCR_ConsoleForcedUp();     // screen: the console covers the screen (no game to show)

key_destination key_dest = key_game;
bool (*key_console_forced_up)() = SCR_ConsoleForcedUp;

bool key_shift_down;
int  key_lastpress;
int  key_count;
bool keydown[MAX_KEYS];
int  key_repeats[MAX_KEYS];

namespace {

char *key_bindings[MAX_KEYS];
bool key_consolekeys[MAX_KEYS];
bool key_menubound[MAX_KEYS];
int  key_shifted[MAX_KEYS];

struct key_name {
    const char *name;
    int keynum;
};

// The order matters: lookups take the first match. "QUOTE" comes last and is
// only ever read: it is how config.cfg names the double-quote key, whose own
// character cannot stand inside a quoted token.
constexpr key_name key_names[] = {
    {"TAB", K_TAB}, {"ENTER", K_ENTER}, {"ESCAPE", K_ESCAPE}, {"SPACE", K_SPACE},
    {"BACKSPACE", K_BACKSPACE}, {"UPARROW", K_UPARROW}, {"DOWNARROW", K_DOWNARROW},
    {"LEFTARROW", K_LEFTARROW}, {"RIGHTARROW", K_RIGHTARROW},
    {"ALT", K_ALT}, {"CTRL", K_CTRL}, {"SHIFT", K_SHIFT},
    {"F1", 135}, {"F2", 136}, {"F3", 137}, {"F4", 138}, {"F5", 139}, {"F6", 140},
    {"F7", 141}, {"F8", 142}, {"F9", 143}, {"F10", 144}, {"F11", 145}, {"F12", 146},
    {"INS", K_INS}, {"DEL", K_DEL}, {"PGDN", K_PGDN}, {"PGUP", K_PGUP},
    {"HOME", K_HOME}, {"END", K_END},
    {"MOUSE1", K_MOUSE1}, {"MOUSE2", K_MOUSE2}, {"MOUSE3", K_MOUSE3},
    {"JOY1", K_JOY1}, {"JOY2", K_JOY2}, {"JOY3", K_JOY3}, {"JOY4", K_JOY4},
    {"AUX1", 207}, {"AUX2", 208}, {"AUX3", 209}, {"AUX4", 210}, {"AUX5", 211},
    {"AUX6", 212}, {"AUX7", 213}, {"AUX8", 214}, {"AUX9", 215}, {"AUX10", 216},
    {"AUX11", 217}, {"AUX12", 218}, {"AUX13", 219}, {"AUX14", 220}, {"AUX15", 221},
    {"AUX16", 222}, {"AUX17", 223}, {"AUX18", 224}, {"AUX19", 225}, {"AUX20", 226},
    {"AUX21", 227}, {"AUX22", 228}, {"AUX23", 229}, {"AUX24", 230}, {"AUX25", 231},
    {"AUX26", 232}, {"AUX27", 233}, {"AUX28", 234}, {"AUX29", 235}, {"AUX30", 236},
    {"AUX31", 237}, {"AUX32", 238},
    {"PAUSE", K_PAUSE}, {"MWHEELUP", K_MWHEELUP}, {"MWHEELDOWN", K_MWHEELDOWN},
    {"SEMICOLON", ';'},
    {"QUOTE", '"'},
};
static_assert(sizeof key_names / sizeof key_names[0] == 74);

// One-character names, one buffer per key so that two names can be printed
// in the same call.
struct single_names {
    char text[MAX_KEYS][2];
    constexpr single_names() : text{} {
        for (int i = 0; i < MAX_KEYS; i++) {
            text[i][0] = static_cast<char>(i);
            text[i][1] = 0;
        }
    }
};
constexpr single_names key_single;

bool Key_IsBound(int key) { return key_bindings[key] && key_bindings[key][0]; }

// The "-" command that releases a "+" binding held by `key`.
void Key_QueueRelease(const char *binding, int key) {
    if (!binding || binding[0] != '+') return;
    std::string text = "-";
    text += binding + 1;
    text += ' ';
    text += std::to_string(key);
    text += '\n';
    Cbuf_AddText(text.c_str());
}

void Key_Bind_f() {
    int c = Cmd_ArgCount();
    if (c != 2 && c != 3) {
        Con_Write("bind <key> [command] : attach a command to a key\n");
        return;
    }
    int b = Key_StringToKeynum(Cmd_Arg(1));
    if (b == -1) {
        Con_Write("\"%s\" isn't a valid key\n", Cmd_Arg(1));
        return;
    }
    if (c == 2) {
        if (Key_IsBound(b)) Con_Write("\"%s\" = \"%s\"\n", Cmd_Arg(1), key_bindings[b]);
        else Con_Write("\"%s\" is not bound\n", Cmd_Arg(1));
        return;
    }
    Key_SetBinding(b, Cmd_Arg(2));
}

void Key_Unbind_f() {
    if (Cmd_ArgCount() != 2) {
        Con_Write("unbind <key> : remove commands from a key\n");
        return;
    }
    int b = Key_StringToKeynum(Cmd_Arg(1));
    if (b == -1) {
        Con_Write("\"%s\" isn't a valid key\n", Cmd_Arg(1));
        return;
    }
    Key_SetBinding(b, "");
}

void Key_Unbindall_f() {
    for (int i = 0; i < MAX_KEYS; i++)
        if (key_bindings[i]) Key_SetBinding(i, "");
}

} // namespace

// --- names ---------------------------------------------------------------------------

int Key_StringToKeynum(const char *name) {
    if (!name || !name[0]) return -1;
    if (!name[1]) return static_cast<unsigned char>(name[0]);
    for (const key_name &k : key_names)
        if (!Str_CaseCmp(name, k.name)) return k.keynum;
    return -1;
}

const char *Key_KeynumToString(int key) {
    if (key == -1) return "<KEY NOT FOUND>";
    if (key > 32 && key < 127) return key_single.text[key];
    for (const key_name &k : key_names)
        if (k.keynum == key) return k.name;
    return "<UNKNOWN KEYNUM>";
}

const char *Key_KeynumToSafeString(int key) {
    if (key < 0 || key >= MAX_KEYS) return nullptr;
    if (key == '"') return "QUOTE";
    const char *name = Key_KeynumToString(key);
    if (Key_StringToKeynum(name) == key) return name;
    // A key without a name of its own (never sent by a device, but bindable
    // as a raw byte from a script) reads back from that byte. A line break
    // would end the command line and a NUL the text, so those have none.
    if (key == 0 || key == '\n') return nullptr;
    return key_single.text[key];
}

// --- bindings ------------------------------------------------------------------------

namespace {
char *Key_CopyToZone(const char *text, size_t size) {
    if (size > static_cast<size_t>(INT_MAX)) return nullptr;
    char *copy = static_cast<char *>(Z_TagMalloc(static_cast<int>(size), 1));
    if (copy) memcpy(copy, text, size);
    return copy;
}
} // namespace

// A server can stuff bind lines, so a full zone must not end the program: a
// binding that finds no room is dropped with a message.
void Key_SetBinding(int key, const char *text) {
    if (key < 0 || key >= MAX_KEYS || !text) return;
    size_t size = strlen(text) + 1;
    char *copy = size > 1 ? Key_CopyToZone(text, size) : nullptr;
    if (key_bindings[key]) {
        Z_Free(key_bindings[key]);
        key_bindings[key] = nullptr;
    }
    if (size <= 1) return;
    if (!copy) copy = Key_CopyToZone(text, size);   // the old binding's room may be enough
    if (!copy) Con_Write("No room for the binding of %s; the key is unbound\n", Key_KeynumToString(key));
    key_bindings[key] = copy;
}

const char *Key_GetBinding(int key) {
    if (key < 0 || key >= MAX_KEYS || !Key_IsBound(key)) return nullptr;
    return key_bindings[key];
}

// Only lines that read back as the same binding are written: a binding with
// a quote or a line break inside, or too long for one command line, would come
// back cut or run as other commands.
void Key_WriteBindings(FILE *file) {
    for (int i = 0; i < MAX_KEYS; i++) {
        if (!Key_IsBound(i)) continue;
        const char *binding = key_bindings[i];
        const char *name = Key_KeynumToSafeString(i);
        if (!name) {
            Con_Write("Key %i has no name; its binding is not saved\n", i);
            continue;
        }
        if (strchr(binding, '"') || strchr(binding, '\n')) {
            Con_Write("The binding of %s holds a quote or a line break; it is not saved\n", name);
            continue;
        }
        if (KEY_BIND_LINE_EXTRA + strlen(name) + strlen(binding) > CMD_LINE_SIZE - 1) {
            Con_Write("The binding of %s is too long to save\n", name);
            continue;
        }
        fprintf(file, "bind \"%s\" \"%s\"\n", name, binding);
    }
}

// --- start-up ------------------------------------------------------------------------

void Key_Init() {
    for (char *&b : key_bindings) b = nullptr;
    for (int i = 0; i < MAX_KEYS; i++) {
        keydown[i] = false;
        key_repeats[i] = 0;
        key_consolekeys[i] = i >= 32 && i < 128 && i != '`' && i != '~';
        key_menubound[i] = i == K_ESCAPE || (i >= K_F1 && i <= K_F12);
        key_shifted[i] = i;
    }
    for (int k : {K_TAB, K_ENTER, K_UPARROW, K_DOWNARROW, K_LEFTARROW, K_RIGHTARROW, K_SHIFT,
                  K_INS, K_DEL, K_PGDN, K_PGUP, K_HOME, K_END, K_MWHEELUP, K_MWHEELDOWN})
        key_consolekeys[k] = true;

    for (int c = 'a'; c <= 'z'; c++) key_shifted[c] = c - 'a' + 'A';
    static const char plain[] = "1234567890-=,./;'[]`\\";
    static const char shifted[] = "!@#$%^&*()_+<>?:\"{}~|";
    static_assert(sizeof plain == sizeof shifted);
    for (size_t i = 0; plain[i]; i++)
        key_shifted[static_cast<unsigned char>(plain[i])] = static_cast<unsigned char>(shifted[i]);

    key_shift_down = false;
    key_lastpress = 0;
    key_count = 0;
    key_dest = key_game;
    Key_ResetEditState();

    Cmd_AddCommand("bind", Key_Bind_f);
    Cmd_AddCommand("unbind", Key_Unbind_f);
    Cmd_AddCommand("unbindall", Key_Unbindall_f);
    Key_AddEditCommands();
}

// --- events --------------------------------------------------------------------------

void Key_ClearStates() {
    for (int i = 0; i < MAX_KEYS; i++) {
        if (keydown[i]) {
            Key_QueueRelease(key_bindings[i], i);
            if (key_shifted[i] != i) Key_QueueRelease(key_bindings[key_shifted[i]], i);
        }
        keydown[i] = false;
        key_repeats[i] = 0;
    }
    key_shift_down = false;
}

void Key_Dispatch(int key, bool down) {
    if (key < 0 || key >= MAX_KEYS) return;

    keydown[key] = down;
    if (!down) key_repeats[key] = 0;
    key_lastpress = key;
    key_count++;
    if (key_count <= 0) return;   // a prompt is catching this event

    if (down) {
        key_repeats[key]++;
        if (key_repeats[key] > 1 && key != K_BACKSPACE && key != K_PAUSE) return;
        if (key >= 200 && !Key_IsBound(key))
            Con_DevWrite("%s is unbound, hit F4 to set.\n", Key_KeynumToString(key));
    }

    if (key == K_SHIFT) key_shift_down = down;

    if (key == K_ESCAPE) {
        if (!down) return;
        switch (key_dest) {
        case key_message:
        case key_cmdmessage: Key_ChatKey(key); break;
        case key_menu: M_KeyEvent(key); break;
        case key_game:
        case key_console: M_ToggleMenu(); break;
        default: Sys_FatalError("Bad key_dest");
        }
        return;
    }

    // A release ends a held "+" command wherever the keys go now, so one
    // started in the game stops even after the console opened.
    if (!down) {
        Key_QueueRelease(key_bindings[key], key);
        if (key_shifted[key] != key) Key_QueueRelease(key_bindings[key_shifted[key]], key);
        return;
    }

    if (CL_IsPlayingDemo() && key_dest == key_game && key_consolekeys[key]) {
        M_ToggleMenu();
        return;
    }

    if ((key_dest == key_menu && key_menubound[key]) ||
        (key_dest == key_console && !key_consolekeys[key]) ||
        (key_dest == key_game && (!(key_console_forced_up && key_console_forced_up()) || !key_consolekeys[key]))) {
        if (!Key_IsBound(key)) return;
        const char *binding = key_bindings[key];
        std::string text = binding;
        if (binding[0] == '+') {
            text += ' ';
            text += std::to_string(key);
        }
        text += '\n';
        Cbuf_AddText(text.c_str());
        return;
    }

    if (key_shift_down) key = key_shifted[key];
    switch (key_dest) {
    case key_message: Key_ChatKey(key); break;
    case key_menu: M_KeyEvent(key); break;
    case key_game:
    case key_console: Key_ConsoleKey(key); break;
    case key_cmdmessage:
        Key_ChatKey(key);
        Key_ConsoleKey(key);
        break;
    default: Sys_FatalError("Bad key_dest");
    }
}
