// Menus: the options screens. The options list leads to controls (with the
// key-binding screen), sound, video and misc; their rows are tables of
// console variables with a range and a step, drawn as sliders or on/off.
// Variables are set by name, so a row whose variable is not registered in
// this build says so when changed and draws as 0.
#include "ui/menu_local.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "render/screen.h"
#include "ui/keys.h"

#include <cstring>

namespace {

// Draws the options list and the screens it leads to, and turns keys into changes of console
// variables and key bindings. Each screen has an entry function, a Draw and a Key function that
// share the cursor kept in m_cursors under that screen's state. Sound, video and misc pass a
// constant table to DrawRows and RowsKey, which end in RowFraction for the picture and ChangeRow
// for the change. Controls mixes such rows with rows handled by hand, and the binding screen keeps
// one extra flag while it waits for a key.
enum row_kind { ROW_ACTION, ROW_SLIDER, ROW_TOGGLE };
enum row_rule { RULE_NONE, RULE_FOG_START, RULE_FOG_END };

// A value row: Left and Right move the value by `step` (clamped to lo..hi);
// the slider shows (value - offset) * scale.
struct value_row {
    const char *label;
    // Null on ROW_ACTION rows, so those must be handled before anything reads or sets a variable
    // through this name.
    const char *var;
    row_kind kind;
    // The step may be negative, which makes Right lower the value; lo must still be the smaller
    // number, as ChangeRow clamps against lo first and then hi.
    float lo, hi, step;
    float offset, scale;
    // Ties the row to the other fog variable; ChangeRow applies it after the range clamp.
    row_rule rule;
};

constexpr int kLabelRight = 192;   // labels end here
constexpr int kCursorX = 200;
constexpr int kValueX = 220;
constexpr float kFogGap = 500;

// With the default offset 0 and scale 1 the value itself is the slider position, which suits
// variables that run from 0 to 1; other ranges need a scale to bring them there.
constexpr value_row Slider(const char *label, const char *var, float lo, float hi, float step, float offset = 0,
                           float scale = 1, row_rule rule = RULE_NONE) {
    return {label, var, ROW_SLIDER, lo, hi, step, offset, scale, rule};
}
// The range and step are filler here, since ChangeRow flips a toggle before it looks at them.
constexpr value_row Toggle(const char *label, const char *var) {
    return {label, var, ROW_TOGGLE, 0, 1, 1, 0, 1, RULE_NONE};
}

// The row order is the screen order and the cursor index. A scale is normally one over the width
// of the range: Screen size 30 gives (30 - 30) / 90 = 0 and 120 gives 90 / 90 = 1.
constexpr value_row kVideoRows[] = {
    Slider("Screen size", "viewsize", 30, 120, 10, 30, 1 / 90.0f),
    // Right darkens: the step is negative, and the slider shows 2 x (1 - value).
    Slider("Brightness", "brightness", 0.5f, 1, -0.05f, 1, -2),
    Toggle("Shadows", "r_shadows"),
    Slider("Water Alpha", "r_wateralpha", 0, 1, 0.05f),
    Slider("Console Alpha", "con_alpha", 0, 1, 0.05f),
    Slider("Status Bar Alpha", "sbar_alpha", 0, 1, 0.05f),
    Toggle("Glows", "gl_glows"),
    Toggle("Fullbrights", "gl_fbr"),
    Toggle("Enviroment Mapping", "gl_envmap"),
    Toggle("Underwater Caustics", "gl_caustics"),
    Toggle("Fading CenterPrints", "centerfade"),
    Toggle("Fog", "gl_fogenable"),
    Slider("Fog Start", "gl_fogstart", 0, 4096, 50, 0, 1 / 4096.0f, RULE_FOG_START),
    Slider("Fog End", "gl_fogend", 500, 4096, 50, 0, 1 / 4096.0f, RULE_FOG_END),
    Slider("Red Fog", "gl_fogred", 0, 1, 0.05f),
    Slider("Green Fog", "gl_foggreen", 0, 1, 0.05f),
    Slider("Blue Fog", "gl_fogblue", 0, 1, 0.05f),
    Slider("Crosshair", "crosshair", 0, 10, 1, 0, 0.1f),
    Toggle("GeoCaustic", "gl_geocaustics"),
    Toggle("AutoLavaFire", "r_autolava"),
    Toggle("AutoTeleport", "r_autotele"),
    Toggle("AutoFogwater", "r_autofogwater"),
    Slider("ExtraFX Level", "extra_fx", 0, 10, 1, 0, 0.1f),
    Slider("Particle Near Limit", "gl_particle_limiter", 0, 20, 0.5f, 0, 0.05f),
    Slider("Weapon Bobing Style", "cl_bobz2", 0, 4, 0.5f, 0, 0.01f),
    Slider("Sky Flat", "sv_skyflattern", 0, 64, 0.5f, 0, 0.01f),
    Slider("Sky Speed", "sv_skyspeedscale", 0, 64, 0.5f, 0, 0.01f),
    Slider("Sky Size", "sv_skydim", 0, 64, 0.5f, 0, 0.01f),
    Slider("Sky Slow", "sv_skyvalue", 0, 64, 0.5f, 0, 0.01f),
};
// Pins the row count, so adding or dropping a row stops the build until this number is changed
// too.
static_assert(sizeof kVideoRows / sizeof kVideoRows[0] == 29);

constexpr value_row kMiscRows[] = {
    Toggle("Improved Aiming", "impaim"),
    Toggle("Chase Camera", "chase_active"),
    Toggle("Clear Clip Area", "gl_clear"),
    Toggle("Show Weapon", "r_drawviewmodel"),
    Toggle("Mouse Look", "in_mlook"),
    Toggle("Fps Counter", "show_fps"),
    Toggle("Boobing Items", "r_bobbing"),
    Slider("Wave Size", "r_wave", 0, 20, 1, 0, 0.05f),
    Toggle("MapShots", "mapshots"),
};

constexpr value_row kSoundRows[] = {
    Slider("CD Music Volume", "bgmvolume", 0, 1, 0.05f),
    Slider("Sound Volume", "volume", 0, 1, 0.05f),
};

// Takes the array by reference, so the size comes from its type; a plain pointer does not compile
// here instead of giving a wrong count.
template <size_t N> constexpr int Count(const value_row (&)[N]) { return static_cast<int>(N); }

float RowFraction(const value_row &r) { return (Cvar_GetNumber(r.var) - r.offset) * r.scale; }

// Reads the current value afresh, works out the new one and sets it by name; dir is 1 for Right or
// Enter and -1 for Left. At the end of a range the value stays put and does not wrap.
void ChangeRow(const value_row &r, int dir) {
    float v = Cvar_GetNumber(r.var);
    if (r.kind == ROW_TOGGLE) {
        // Any value other than 0 counts as on and goes to 0, so a variable set to 2 is switched
        // off first and comes back as 1. The direction plays no part.
        M_SetVariable(r.var, v != 0 ? 0 : 1);
        return;
    }
    float next = v + dir * r.step;
    if (next < r.lo) next = r.lo;
    if (next > r.hi) next = r.hi;
    // Fog start and end stay at least 500 apart: start cannot be raised to
    // within 500 of the end, nor the end lowered to within 500 of the start.
    if (r.rule == RULE_FOG_START && next > v) {
        // With the end at 1000 the limit is 500: a start of 480 would step to 530 and is held at
        // 500.
        float limit = Cvar_GetNumber("gl_fogend") - kFogGap;
        // If the start is already past the limit, say 700 against 500, it keeps its value, so
        // pressing Right never moves it backwards.
        if (next > limit) next = limit > v ? limit : v;
    }
    if (r.rule == RULE_FOG_END && next < v) {
        // The mirror case: with the start at 600 the limit is 1100, so an end of 1120 stepping to
        // 1070 stops at 1100, while an end already at 900 stays at 900.
        float limit = Cvar_GetNumber("gl_fogstart") + kFogGap;
        if (next < limit) next = limit < v ? limit : v;
    }
    M_SetVariable(r.var, next);
}

// Rows are 8 units apart from y0. An action row gets its label and nothing in the value column,
// which leaves that place for the caller to fill.
void DrawRows(const value_row *rows, int count, int y0, int cursor) {
    for (int i = 0; i < count; i++) {
        int y = y0 + 8 * i;
        M_PrintRight(kLabelRight, y, rows[i].label);
        if (rows[i].kind == ROW_SLIDER) M_DrawSlider(kValueX, y, RowFraction(rows[i]));
        else if (rows[i].kind == ROW_TOGGLE) M_DrawCheckbox(kValueX, y, Cvar_GetNumber(rows[i].var) != 0);
    }
    M_DrawCharacter(kCursorX, y0 + 8 * cursor, M_BlinkCursor());
}

// Keys of a table screen; answers false for keys it leaves to the caller.
bool RowsKey(const value_row *rows, int count, menu_state state, int key) {
    // A reference into the shared array, so a move made by M_CursorKey is what the screen's Draw
    // function shows next.
    int &cursor = m_cursors[state];
    if (M_CursorKey(key, cursor, count, false)) return true;
    switch (key) {
    case K_LEFTARROW:
    case K_RIGHTARROW:
        if (rows[cursor].kind == ROW_ACTION) return false;
        ChangeRow(rows[cursor], key == K_RIGHTARROW ? 1 : -1);
        M_SoundChange();
        return true;
    case K_ENTER:
        if (rows[cursor].kind == ROW_ACTION) return false;
        m_entersound = true;
        // Enter acts as a step to the right, so on a slider it raises the value by one step and on
        // a toggle it flips it.
        ChangeRow(rows[cursor], 1);
        return true;
    }
    return false;
}

// --- options ----------------------------------------------------------------------------

constexpr const char *kOptionItems[] = {"Controls", "Sound", "Video", "Misc"};

// --- controls -----------------------------------------------------------------------------

enum { CONTROL_BIND, CONTROL_SPEED, CONTROL_RUN, CONTROL_INVERT, CONTROL_LOOKSPRING, CONTROL_LOOKSTRAFE,
       CONTROL_ROWS };
// Must stay in the order of the enum above, because ChangeControl and the checkboxes in
// M_Controls_Draw find rows by those constants. Always Run and Invert Mouse are action rows as
// neither is a plain 0 or 1 in one variable.
constexpr value_row kControlRows[CONTROL_ROWS] = {
    {"Bind Keys", nullptr, ROW_ACTION, 0, 0, 0, 0, 0, RULE_NONE},
    Slider("Mouse Speed", "sensitivity", 1, 11, 0.5f, 1, 0.1f),
    {"Always Run", nullptr, ROW_ACTION, 0, 0, 0, 0, 0, RULE_NONE},
    {"Invert Mouse", nullptr, ROW_ACTION, 0, 0, 0, 0, 0, RULE_NONE},
    Toggle("Lookspring", "lookspring"),
    Toggle("Lookstrafe", "lookstrafe"),
};

// Handles the two rows that have no variable of their own and passes the others to ChangeRow.
// CONTROL_BIND must not get here, since its row has a null variable name.
void ChangeControl(int row, int dir) {
    switch (row) {
    case CONTROL_RUN:
        // The forward speed alone decides the state, with the same threshold the checkbox uses:
        // 300 counts as running and drops both speeds to 200, and 200 or less raises both to 400.
        if (Cvar_GetNumber("cl_forwardspeed") > 200) {
            M_SetVariable("cl_forwardspeed", 200);
            M_SetVariable("cl_backspeed", 200);
        } else {
            M_SetVariable("cl_forwardspeed", 400);
            M_SetVariable("cl_backspeed", 400);
        }
        break;
    // Flips the sign and keeps the size, so a tuned pitch rate survives: 0.03 becomes -0.03 and
    // back again.
    case CONTROL_INVERT: M_SetVariable("m_pitch", -Cvar_GetNumber("m_pitch")); break;
    default: ChangeRow(kControlRows[row], dir);
    }
}

// --- key bindings ------------------------------------------------------------------------------

struct binding_row {
    // The command is both the text sought in existing bindings and the text written into a new
    // one; the label is for display.
    const char *command, *label;
};
constexpr binding_row kBindings[] = {
    {"+attack", "attack"},
    {"impulse 10", "change weapon"},
    {"+jump", "jump / swim up"},
    {"+forward", "walk forward"},
    {"+back", "backpedal"},
    {"+left", "turn left"},
    {"+right", "turn right"},
    {"+speed", "run"},
    {"+moveleft", "step left"},
    {"+moveright", "step right"},
    {"+strafe", "sidestep"},
    {"+lookup", "look up"},
    {"+lookdown", "look down"},
    {"centerview", "center view"},
    {"+mlook", "mouse look"},
    {"+klook", "keyboard look"},
    {"+moveup", "swim up"},
    {"+movedown", "swim down"},
    {"mod_focus", "flashlight"},
    {"messagemode3", "fast command"},
    {"toggleviewmode", "toggleviewmodes"},
    {"addbot", "add bot"},
    {"delbot", "del bot"},
    {"screenshot", "screenshot"},
};
constexpr int kBindingRows = static_cast<int>(sizeof kBindings / sizeof kBindings[0]);
static_assert(kBindingRows == 24);

// Set by Enter in M_Keys_Key, and cleared by the next key other than the backquote or on entering
// the screen again.
bool m_bind_grab;   // waiting for the key to bind

// The first two keys whose binding starts with the command (over the
// command's length), -1 where there is none.
void FindKeys(const char *command, int keys[2]) {
    keys[0] = keys[1] = -1;
    int length = Str_Len(command), found = 0;
    // Stopping at two matches keeps the write inside the caller's array. Keys are taken in number
    // order, so the lowest two are reported.
    for (int k = 0; k < MAX_KEYS && found < 2; k++) {
        const char *b = Key_GetBinding(k);
        if (b && !strncmp(b, command, static_cast<size_t>(length))) keys[found++] = k;
    }
}

// Uses the same prefix match as FindKeys but goes through every key, so a third or later key that
// the screen does not show is cleared as well.
void UnbindCommand(const char *command) {
    int length = Str_Len(command);
    for (int k = 0; k < MAX_KEYS; k++) {
        const char *b = Key_GetBinding(k);
        if (b && !strncmp(b, command, static_cast<size_t>(length))) Key_SetBinding(k, "");
    }
}

} // namespace

// --- options -----------------------------------------------------------------------------------

void M_Menu_Options() { M_Enter(m_options); }

void M_Options_Draw() {
    M_DrawTitle("OPTIONS");
    // The 4 here, the 4 in M_Options_Key and its cases 0 to 3 must all change together with
    // kOptionItems.
    for (int i = 0; i < 4; i++) M_PrintRight(kLabelRight, 40 + 8 * i, kOptionItems[i]);
    M_DrawCharacter(kCursorX, 40 + 8 * m_cursors[m_options], M_BlinkCursor());
}

void M_Options_Key(int key) {
    int &cursor = m_cursors[m_options];
    if (M_CursorKey(key, cursor, 4, false)) return;
    switch (key) {
    case K_ESCAPE: M_Menu_Main(); break;
    case K_ENTER:
        m_entersound = true;
        switch (cursor) {
        case 0: M_Menu_Controls(); break;
        case 1: M_Menu_Sound(); break;
        case 2: M_Menu_Video(); break;
        case 3: M_Menu_Misc(); break;
        }
        break;
    }
}

// --- controls ----------------------------------------------------------------------------------

void M_Menu_Controls() { M_Enter(m_controls); }

void M_Controls_Draw() {
    M_DrawTitle("CONTROLS");
    // Shared by the table and the two checkboxes below, which must land on the rows DrawRows has
    // just labelled.
    const int y0 = 40;
    DrawRows(kControlRows, CONTROL_ROWS, y0, m_cursors[m_controls]);
    // DrawRows leaves these two value columns empty, so their state is worked out here with the
    // same tests ChangeControl relies on.
    M_DrawCheckbox(kValueX, y0 + 8 * CONTROL_RUN, Cvar_GetNumber("cl_forwardspeed") > 200);
    M_DrawCheckbox(kValueX, y0 + 8 * CONTROL_INVERT, Cvar_GetNumber("m_pitch") < 0);
}

void M_Controls_Key(int key) {
    int &cursor = m_cursors[m_controls];
    if (M_CursorKey(key, cursor, CONTROL_ROWS, false)) return;
    switch (key) {
    case K_ESCAPE: M_Menu_Options(); break;
    case K_LEFTARROW:
    case K_RIGHTARROW:
        // Left and Right do nothing on Bind Keys, which also keeps its null variable name away
        // from ChangeRow.
        if (cursor == CONTROL_BIND) break;
        ChangeControl(cursor, key == K_RIGHTARROW ? 1 : -1);
        M_SoundChange();
        break;
    case K_ENTER:
        m_entersound = true;
        if (cursor == CONTROL_BIND) M_Menu_Keys();
        else ChangeControl(cursor, 1);
        break;
    }
}

// --- key bindings ------------------------------------------------------------------------------

void M_Menu_Keys() {
    M_Enter(m_keys);
    // A wait left over from an earlier visit must not swallow the first key pressed on this one.
    m_bind_grab = false;
}

// Checks the screen as well as the flag, so a flag still set after the menu has moved elsewhere
// does not count as waiting.
bool M_KeysWaiting() { return m_state == m_keys && m_bind_grab; }

void M_Keys_Draw() {
    M_DrawTitle("KEY BINDINGS");
    M_PrintCentred(32, m_bind_grab ? "Press a key or button for this action" : "Enter to change, backspace to clear",
                   false);
    for (int i = 0; i < kBindingRows; i++) {
        int y = 48 + 8 * i;
        M_Print(16, y, kBindings[i].label);
        int keys[2];
        // Looked up again on each draw, so a binding changed by any route shows without extra
        // bookkeeping.
        FindKeys(kBindings[i].command, keys);
        if (keys[0] == -1) {
            M_Print(140, y, "???");
            continue;
        }
        const char *name = Key_KeynumToString(keys[0]);
        M_Print(140, y, name);
        if (keys[1] != -1) {
            // Eight units per character: a five-letter name ends at 180, "or" goes at 188 and the
            // second key at 212, leaving one blank column on each side of the word.
            int x = 140 + 8 * Str_Len(name);
            M_Print(x + 8, y, "or");
            M_Print(x + 32, y, Key_KeynumToString(keys[1]));
        }
    }
    int y = 48 + 8 * m_cursors[m_keys];
    M_DrawCharacter(130, y, m_bind_grab ? '=' : M_BlinkCursor());
}

void M_Keys_Key(int key) {
    int &cursor = m_cursors[m_keys];
    const char *command = kBindings[cursor].command;
    if (m_bind_grab) {
        if (key == '`') return;   // the console key is never bound here; keep waiting
        M_SoundMove();
        // Cleared before the tests below, so Escape and a key without a usable name both end the
        // wait and bind nothing.
        m_bind_grab = false;
        if (key == K_ESCAPE) return;
        const char *name = Key_KeynumToSafeString(key);
        if (!name) return;
        char line[128];
        // The quotes keep a command with a space, such as impulse 10, together as one argument of
        // bind.
        Com_sprintf(line, sizeof line, "bind \"%s\" \"%s\"\n", name, command);
        // At the front, so the binding is in place before anything already waiting runs.
        Cbuf_InsertFront(line);
        return;
    }
    if (M_CursorKey(key, cursor, kBindingRows, true)) return;
    switch (key) {
    case K_ESCAPE: M_Menu_Controls(); break;
    case K_ENTER: {
        int keys[2];
        FindKeys(command, keys);
        M_SoundMove();
        m_entersound = true;
        // A row shows two keys at most. With one key bound the new one becomes the second; with
        // two, all are cleared first, and Escape at the prompt does not bring them back.
        if (keys[1] != -1) UnbindCommand(command);
        m_bind_grab = true;
        break;
    }
    case K_BACKSPACE:
    case K_DEL:
        m_entersound = true;
        UnbindCommand(command);
        break;
    }
}

// --- sound, video, misc --------------------------------------------------------------------------

void M_Menu_Sound() { M_Enter(m_sound); }
void M_Menu_Video() { M_Enter(m_video); }
void M_Menu_Misc() { M_Enter(m_misc); }

void M_Sound_Draw() {
    M_DrawTitle("SOUND");
    DrawRows(kSoundRows, Count(kSoundRows), 40, m_cursors[m_sound]);
}

void M_Sound_Key(int key) {
    // Escape is taken here because RowsKey does not know which screen to go back to.
    if (key == K_ESCAPE) M_Menu_Options();
    else RowsKey(kSoundRows, Count(kSoundRows), m_sound, key);
}

void M_Video_Draw() {
    // Starts at 24 where the other tables start at 40; its 29 rows then put the last one at 24 + 8
    // * 28 = 248.
    M_DrawTitle("VIDEO");
    DrawRows(kVideoRows, Count(kVideoRows), 24, m_cursors[m_video]);
}

void M_Video_Key(int key) {
    if (key == K_ESCAPE) M_Menu_Options();
    else RowsKey(kVideoRows, Count(kVideoRows), m_video, key);
}

void M_Misc_Draw() {
    M_DrawTitle("MISC");
    DrawRows(kMiscRows, Count(kMiscRows), 40, m_cursors[m_misc]);
}

void M_Misc_Key(int key) {
    if (key == K_ESCAPE) M_Menu_Options();
    else RowsKey(kMiscRows, Count(kMiscRows), m_misc, key);
}
