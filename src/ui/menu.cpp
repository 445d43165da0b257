// Menus: the state and its commands, drawing on the 320-pixel canvas centred
// on the screen, the key dispatch, and the screens around the main menu:
// single player with load and save, help, class selection and the quit
// confirmation. Every action is a command line or a variable change.
#include "ui/menu_local.h"

#include "client/client.h"
#include "client/input.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"
#include "core/host.h"
#include "host/host.h"
#include "net/net_dgrm.h"
#include "platform/sys.h"
#include "render/screen.h"
#include "render/vid.h"
#include "server/server.h"
#include "sound/sound.h"
#include "ui/keys.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// The menus are a state machine: m_state names the current screen, and M_Draw and M_KeyEvent
// switch on it to reach that screen's functions. Screens are entered through M_Enter, which takes
// the keys together with the state, and M_Leave gives both up. Cursor rows are kept per screen in
// m_cursors, so a screen reopens on the row where it was left. Key handlers act by queueing
// command text, in most cases after leaving the menu, and ask for the entry sound with a flag that
// the next M_Draw consumes. M_Init has to run first to reset this state and register the commands.
menu_state m_state = m_none;
bool m_entersound;
// Set just before M_Quit_Draw calls M_Draw for the screen underneath. The inner call then leaves
// out the background, which would cover what is already drawn, and clears the flag.
bool m_recursive_draw;
// The screen that M_ReturnAfterConnectFailure reopens; m_none stands for the main menu.
menu_state m_return_state = m_none;
// Indexed by menu_state. The help screen keeps its page number here, and the class screen its
// class.
int m_cursors[MENU_STATE_COUNT];

namespace {

// The demo loop's place when the main menu was opened from outside the menus.
int m_save_demonum = -1;

bool m_quit_was_in_menus;
menu_state m_quit_prevstate = m_none;
int m_quit_message;

char m_savenames[MAX_SAVEGAMES][SAVEGAME_COMMENT_LENGTH + 1];
bool m_loadable[MAX_SAVEGAMES];

// Pictures that failed to load: asked for once, not again every frame.
enum { MAX_MISSING_PICS = 32, MISSING_NAME_SIZE = 64 };
// A full table is no error: later failures are simply not remembered and are asked for again.
char m_missing[MAX_MISSING_PICS][MISSING_NAME_SIZE];
int m_missing_count;

// The order must match the cases in M_SinglePlayer_Key, which go by row number.
constexpr const char *kSingleItems[] = {"New game", "Load", "Save"};

// The position decides the impulse that M_Class_Key sends: entry 0 goes with 33 and entry 3 with
// 36.
constexpr const char *kClassPictures[MENU_CLASS_COUNT] = {
    "gfx/mech/mech3.lmp", "gfx/mech/spider3.lmp", "gfx/mech/fallen3.lmp", "gfx/mech/harv3.lmp",
    "gfx/mech/zepe3.lmp", "gfx/mech/herc3.lmp",   "gfx/mech/mamu3.lmp",   "gfx/mech/heav3.lmp",
};
enum { CLASS_FIRST_IMPULSE = 33 };

// Four lines of at most 24 characters each.
constexpr const char *kQuitMessages[8][4] = {
    {"  Leaving so soon?      ", "  The vaults are still  ", "  full of secrets.      ", "  Quit? (y/n)           "},
    {"  The gatehouse will    ", "  miss you. Really      ", "  leave the game?       ", "        (y/n)           "},
    {"  Your rockets are not  ", "  going to fire         ", "  themselves. Quit?     ", "        (y/n)           "},
    {"  A true warrior never  ", "  quits... but you      ", "  may. Leave now?       ", "        (y/n)           "},
    {"  Press Y to return to  ", "  the quiet of your     ", "  desktop, N to keep    ", "  fighting.             "},
    {"  The monsters promise  ", "  to wait for you.      ", "  Quit the game?        ", "        (y/n)           "},
    {"  Saving the world can  ", "  wait until tomorrow.  ", "  Leave for now?        ", "        (y/n)           "},
    {"  There is always one   ", "  more level. Are you   ", "  sure you want to quit?", "        (y/n)           "},
};

// Fills both slot arrays from the game directory. The load and save screens run it on entry, so
// their rows show the files as they were at that moment.
void M_ScanSaves() {
    for (int i = 0; i < MAX_SAVEGAMES; i++) {
        Str_Copy(m_savenames[i], "--- UNUSED SLOT ---", sizeof m_savenames[i]);
        m_loadable[i] = false;
        char path[MAX_OSPATH];
        Com_sprintf(path, sizeof path, "%s/s%i.sav", com_gamedir, i);
        FILE *f = Sys_OpenRegularStream(path);
        if (!f) continue;
        int version = 0;
        char comment[80] = "";
        // The comment is read as one word, up to the first white space. Spaces are therefore
        // stored as underscores and turned back below, so "the_first_hall" shows as "the first
        // hall".
        if (fscanf(f, "%i\n", &version) == 1 && fscanf(f, "%79s\n", comment) == 1) {
            comment[sizeof comment - 1] = 0;
            Str_NCopy(m_savenames[i], comment, SAVEGAME_COMMENT_LENGTH);
            m_savenames[i][SAVEGAME_COMMENT_LENGTH] = 0;
            for (char *c = m_savenames[i]; *c; c++)
                if (*c == '_') *c = ' ';
        } else {
            // The file exists but its header cannot be read, so the row stays blank instead of
            // being shown as unused.
            m_savenames[i][0] = 0;
        }
        // A file that is there can be asked for; `load` says what is wrong with it.
        m_loadable[i] = true;
        fclose(f);
    }
}

// Saving needs a game running on this machine, with a single player slot and no intermission on
// the screen.
bool M_SaveAllowed() { return SV_IsActive() && !cl.intermission && maxclients == 1; }

// --- commands ------------------------------------------------------------------------

void M_ToggleMenu_f() { M_ToggleMenu(); }
void M_Menu_Main_f() { M_Menu_Main(); }
void M_Menu_Quit_f() { M_Menu_Quit(); }

// --- the main menu ---------------------------------------------------------------------

enum { MAIN_ITEMS = 5 };

void M_Main_Draw() {
    M_DrawPic(16, 4, "gfx/qplaque.lmp");
    M_DrawPicCentred(4, "gfx/ttl_main.lmp");
    M_DrawPic(72, 32, "gfx/mainmenu.lmp");
    // The item texts are part of the picture, so the step of 20 pixels has to fit it: row 3 puts
    // the selector at 32 + 60 = 92.
    M_DrawSelector(54, 32 + m_cursors[m_main] * 20);

    // The pointer sits where the mouse code last read the system cursor,
    // taken from the desktop into the window and onto the 2D screen.
    if (in_cursor_known) {
        if (pic *p = M_CachePic("gfx/menudot1.lmp")) {
            // With the cursor at 900, the window at 100, a frame 1600 wide and a 2D screen 800
            // wide, x becomes 800 * 800 / 1600 = 400. The wide type keeps the subtraction and the
            // product from overflowing.
            long long x = static_cast<long long>(in_cursor_x) - window_x;
            long long y = static_cast<long long>(in_cursor_y) - window_y;
            if (scr_frame_width > 0 && scr_frame_height > 0) {
                x = x * scr_width / scr_frame_width;
                y = y * scr_height / scr_frame_height;
            }
            // The pointer may hang over the left or top edge by up to 64 pixels. The test also
            // bounds the values before they are narrowed to int.
            if (x >= -64 && y >= -64 && x <= scr_width && y <= scr_height)
                Draw_Pic(static_cast<int>(x), static_cast<int>(y), p);
        }
    }
}

void M_Main_Key(int key) {
    int &cursor = m_cursors[m_main];
    if (M_CursorKey(key, cursor, MAIN_ITEMS, false)) return;
    switch (key) {
    case K_ESCAPE:
        M_Leave();
        // The demo loop gets back the place M_Menu_Main saved. It starts again at once unless it
        // was off, a demo is playing or the client is connected.
        cls.demonum = m_save_demonum;
        if (cls.demonum != -1 && !cls.demoplayback && cls.state != ca_connected) CL_PlayNextDemo();
        break;
    case K_ENTER:
        m_entersound = true;
        switch (cursor) {
        case 0: M_Menu_SinglePlayer(); break;
        case 1: M_Menu_MultiPlayer(); break;
        case 2: M_Menu_Options(); break;
        case 3: M_Menu_Help(); break;
        case 4: M_Menu_Quit(); break;
        }
        break;
    }
}

// --- single player ------------------------------------------------------------------------

void M_SinglePlayer_Draw() {
    M_DrawTitle("SINGLE PLAYER");
    for (int i = 0; i < 3; i++) M_PrintBig(74, 36 + 20 * i, kSingleItems[i]);
    M_DrawSelector(54, 32 + m_cursors[m_singleplayer] * 20);
}

void M_SinglePlayer_Key(int key) {
    int &cursor = m_cursors[m_singleplayer];
    if (M_CursorKey(key, cursor, 3, false)) return;
    switch (key) {
    case K_ESCAPE: M_Menu_Main(); break;
    case K_ENTER:
        m_entersound = true;
        switch (cursor) {
        case 0:
            // The question comes up only while a server runs, and a refusal leaves the menu open
            // with nothing changed.
            if (SV_IsActive() && !SCR_ModalMessage("Are you sure you want to\nstart a new game?\n")) break;
            M_Leave();
            // The order of these lines counts: the running game ends first, then the player limit
            // becomes 1, and the map starts last.
            if (SV_IsActive()) Cbuf_AddText("disconnect\n");
            Cbuf_AddText("maxplayers 1\n");
            Cbuf_AddText("map start\n");
            break;
        case 1: M_Menu_Load(); break;
        case 2: M_Menu_Save(); break;
        }
        break;
    }
}

// --- load and save -------------------------------------------------------------------------

void M_SaveSlots_Draw(const char *title, menu_state state) {
    M_DrawTitle(title);
    for (int i = 0; i < MAX_SAVEGAMES; i++) M_Print(16, 32 + 8 * i, m_savenames[i]);
    M_DrawCharacter(8, 32 + m_cursors[state] * 8, M_BlinkCursor());
}

void M_SaveSlots_Key(int key, menu_state state) {
    int &cursor = m_cursors[state];
    if (M_CursorKey(key, cursor, MAX_SAVEGAMES, true)) return;
    switch (key) {
    case K_ESCAPE: M_Menu_SinglePlayer(); break;
    case K_ENTER: {
        // An unused slot cannot be loaded, and the menu stays open. Saving may go into any slot,
        // used or not.
        if (state == m_load && !m_loadable[cursor]) break;
        m_entersound = true;
        M_Leave();
        char line[32];
        if (state == m_load) {
            SCR_ShowLoadingPlaque();
            // The number is the one M_ScanSaves puts in the file name: row 3 was read from s3.sav
            // and is loaded as s3.
            Com_sprintf(line, sizeof line, "load s%i\n", cursor);
        } else {
            Com_sprintf(line, sizeof line, "save s%i\n", cursor);
        }
        Cbuf_AddText(line);
        break;
    }
    }
}

// --- help ------------------------------------------------------------------------------------

void M_Help_Draw() {
    char path[32];
    Com_sprintf(path, sizeof path, "gfx/help%i.lmp", m_cursors[m_help]);
    M_DrawPic(0, 0, path);
}

void M_Help_Key(int key) {
    int &page = m_cursors[m_help];
    switch (key) {
    case K_ESCAPE: M_Menu_Main(); break;
    case K_UPARROW:
    case K_RIGHTARROW:
        m_entersound = true;
        // Turning past the last page leads to the first, and M_Help_Draw builds the picture name
        // from the page, starting with help0.
        page = M_Wrap(page, 1, MENU_HELP_PAGES);
        break;
    case K_DOWNARROW:
    case K_LEFTARROW:
        m_entersound = true;
        page = M_Wrap(page, -1, MENU_HELP_PAGES);
        break;
    }
}

// --- class selection ----------------------------------------------------------------------------

void M_Class_Draw() {
    M_PrintWhite(16, 22, ".:: Select your Class ::.");
    M_DrawPicCentred(60, kClassPictures[m_cursors[m_class]]);
}

// Left and right step through the classes as well as up and down, since one picture is shown at a
// time.
void M_Class_Key(int key) {
    int &cursor = m_cursors[m_class];
    if (M_CursorKey(key, cursor, MENU_CLASS_COUNT, true)) return;
    switch (key) {
    case K_ESCAPE: M_Leave(); break;
    case K_ENTER: {
        m_entersound = true;
        M_Leave();
        char line[32];
        Com_sprintf(line, sizeof line, "impulse %i\n", CLASS_FIRST_IMPULSE + cursor);
        Cbuf_AddText(line);
        break;
    }
    }
}

// --- quit ---------------------------------------------------------------------------------------

void M_Quit_Draw() {
    // The screen the question was opened from is drawn first, below the box. M_Draw goes by
    // m_state, so the state is switched for that one call and then put back. Leaving out m_quit
    // here keeps the two functions from calling each other without end.
    if (m_quit_was_in_menus && m_quit_prevstate != m_quit && m_quit_prevstate != m_none) {
        m_state = m_quit_prevstate;
        m_recursive_draw = true;
        M_Draw();
        m_state = m_quit;
    }
    M_DrawTextBox(56, 76, 24, 4);
    for (int i = 0; i < 4; i++) M_Print(64, 84 + 8 * i, kQuitMessages[m_quit_message][i]);
}

void M_Quit_Key(int key) {
    switch (key) {
    case K_ESCAPE:
    case 'n':
    case 'N':
        // The keys still belong to the menus, so going back needs just the old state. A question
        // opened from outside the menus closes them altogether.
        if (m_quit_was_in_menus && m_quit_prevstate != m_none) {
            m_state = m_quit_prevstate;
            m_entersound = true;
        } else {
            M_Leave();
        }
        break;
    case 'y':
    case 'Y':
        key_dest = key_console;
        Host_Quit();
    }
}

} // namespace

// --- drawing helpers ----------------------------------------------------------------------------

int M_CanvasX() { return (scr_width - MENU_CANVAS_WIDTH) / 2; }

// Callers must expect null, both for a picture that fails now and for one already in the table of
// failures.
pic *M_CachePic(const char *path) {
    for (int i = 0; i < m_missing_count; i++)
        if (!strcmp(m_missing[i], path)) return nullptr;
    pic *p = Draw_CachePic(path);
    if (!p && m_missing_count < MAX_MISSING_PICS) Str_Copy(m_missing[m_missing_count++], path, MISSING_NAME_SIZE);
    return p;
}

void M_DrawPic(int x, int y, const char *path) {
    if (pic *p = M_CachePic(path)) Draw_Pic(M_CanvasX() + x, y, p);
}

void M_DrawPicCentred(int y, const char *path) {
    // The picture's own width sets the position: one 120 pixels wide starts at (320 - 120) / 2 =
    // 100 on the canvas.
    if (pic *p = M_CachePic(path)) Draw_Pic(M_CanvasX() + (MENU_CANVAS_WIDTH - p->width) / 2, y, p);
}

void M_DrawCharacter(int x, int y, int num) { Draw_Character(M_CanvasX() + x, y, num); }

void M_Print(int x, int y, const char *text) {
    // Setting the high bit selects the second half of the character set, so 'A' (65) is drawn as
    // 193. M_PrintWhite leaves the bit alone. The cast stops bytes above 127 from becoming
    // negative numbers.
    for (int i = 0; text[i]; i++) M_DrawCharacter(x + 8 * i, y, static_cast<unsigned char>(text[i]) | 128);
}

// Characters are drawn at double size, so they advance by 16 pixels instead of 8.
void M_PrintBig(int x, int y, const char *text, bool coloured) {
    for (int i = 0; text[i]; i++)
        Draw_ScaledCharacter(M_CanvasX() + x + 16 * i, y, static_cast<unsigned char>(text[i]) | (coloured ? 128 : 0), 2);
}

void M_PrintWhite(int x, int y, const char *text) {
    for (int i = 0; text[i]; i++) M_DrawCharacter(x + 8 * i, y, static_cast<unsigned char>(text[i]));
}

void M_PrintCentred(int y, const char *text, bool white) {
    // Ten characters take 80 pixels and start at 120. More than 40 characters give a negative
    // start and run over both edges of the canvas.
    int x = (MENU_CANVAS_WIDTH - 8 * Str_Len(text)) / 2;
    if (white) M_PrintWhite(x, y, text);
    else M_Print(x, y, text);
}

// `right` is the edge just past the last character: "abc" with 200 starts at 176.
void M_PrintRight(int right, int y, const char *text) { M_Print(right - 8 * Str_Len(text), y, text); }

void M_DrawTextBox(int x, int y, int width, int lines) {
    // Width and lines count the text inside; the 2 added to each leaves one character cell of
    // border on every side. The quit box of 24 by 4 at (56, 76) is 208 by 48 pixels, and its text
    // starts at (64, 84).
    int w = 8 * (width + 2), h = 8 * (lines + 2), sx = M_CanvasX() + x;
    Draw_FillRGBA(sx, y, w, h, 0.42f, 0.30f, 0.16f, 1);
    Draw_FillRGBA(sx + 2, y + 2, w - 4, h - 4, 0.06f, 0.05f, 0.04f, 1);
}

void M_DrawSlider(int x, int y, float range) {
    // Written as a negation so that a NaN is caught too and becomes 0.
    if (!(range >= 0)) range = 0;
    if (range > 1) range = 1;
    M_DrawCharacter(x - 8, y, 128);
    for (int i = 0; i < 10; i++) M_DrawCharacter(x + 8 * i, y, 129);
    M_DrawCharacter(x + 80, y, 130);
    // The knob travels 72 pixels, which is nine of the ten cells, so at 1 it covers the last cell
    // and does not run past the end. A range of 0.5 puts it at x + 36.
    M_DrawCharacter(x + static_cast<int>(72 * range), y, 131);
}

void M_DrawCheckbox(int x, int y, bool on) {
    // Green "on", red "off" through the colour codes.
    Draw_String(M_CanvasX() + x, y, on ? "&f09000on" : "&f90000off");
}

// Switches between characters 12 and 13 four times a second.
int M_BlinkCursor() { return 12 + (static_cast<int>(real_time * 4) & 1); }
int M_TextCursor() { return 10 + (static_cast<int>(real_time * 4) & 1); }

void M_DrawSelector(int x, int y) {
    // Six pictures at ten per second: at time 1.5 the remainder of 15 by 6 is 3, which selects
    // menudot4. A negative time would give a negative remainder, so the next line falls back to
    // the first picture.
    int frame = static_cast<int>(std::fmod(real_time * 10, 6.0));
    if (frame < 0 || frame > 5) frame = 0;
    char path[32];
    Com_sprintf(path, sizeof path, "gfx/menudot%i.lmp", frame + 1);
    M_DrawPic(x, y, path);
}

void M_DrawTitle(const char *title) {
    int x = (MENU_CANVAS_WIDTH - 16 * Str_Len(title)) / 2;
    Draw_ScaledString(M_CanvasX() + x, 6, title, 2);
}

void M_SoundMove() { S_LocalSound("misc/menu1.wav"); }
void M_SoundChange() { S_LocalSound("misc/menu3.wav"); }

// Answers true when the key was an arrow it handled, and the screens then skip their own key
// switch. With `sideways` off, left and right are refused and stay free for the caller.
bool M_CursorKey(int key, int &cursor, int count, bool sideways) {
    int dir = 0;
    if (key == K_DOWNARROW || (sideways && key == K_RIGHTARROW)) dir = 1;
    else if (key == K_UPARROW || (sideways && key == K_LEFTARROW)) dir = -1;
    if (!dir) return false;
    cursor = M_Wrap(cursor, dir, count);
    M_SoundMove();
    return true;
}

int M_Wrap(int value, int dir, int count) {
    // An empty list has no valid row; returning 0 also avoids a division by zero.
    if (count <= 0) return 0;
    value += dir;
    value %= count;
    // The remainder keeps the sign of the value: going up from row 0 of 5 gives -1, which becomes
    // 4.
    if (value < 0) value += count;
    return value;
}

void M_Leave() {
    key_dest = key_game;
    m_state = m_none;
}

// Overwrites both the key destination and the state, so a caller that needs the old values, such
// as M_Menu_Main or M_Menu_Quit, has to read them first.
void M_Enter(menu_state state) {
    key_dest = key_menu;
    m_state = state;
    m_entersound = true;
}

// Tells whether the text can stand between quotes on a command line unchanged. Bytes from 128 up
// pass, which is why they are read as unsigned; as negative numbers they would count as control
// characters.
bool M_QuotableText(const char *text) {
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c; c++)
        if (*c == '"' || *c < 32 || *c == 127) return false;
    return true;
}

// Makes text that M_QuotableText accepts: control characters are dropped and double quotes become
// single ones. The result is cut to fit with its terminator, so a"bc in a buffer of 4 gives a'b.
void M_CopyQuotable(char *out, size_t size, const char *text) {
    if (!size) return;
    size_t n = 0;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c && n + 1 < size; c++) {
        if (*c < 32 || *c == 127) continue;
        out[n++] = *c == '"' ? '\'' : static_cast<char>(*c);
    }
    out[n] = 0;
}

void M_SetVariable(const char *name, float value) {
    char text[64];
    // Rounded to six decimals: a float sum of 0.05 steps reads back as written.
    double v = std::isfinite(value) ? std::round(static_cast<double>(value) * 1e6) / 1e6 : 0;
    if (v == 0) v = 0;   // no "-0"
    // Whole numbers are written without a point. The limit keeps the value inside the range of
    // int, where the cast is defined.
    if (v == std::floor(v) && std::fabs(v) < 1e9) {
        Com_sprintf(text, sizeof text, "%d", static_cast<int>(v));
    } else {
        // The float nearest 0.7 was rounded above and prints as "0.700000", which is trimmed to
        // "0.7". Larger whole numbers also come here; the point stops the trimming before their
        // own zeros and is then removed itself.
        Com_sprintf(text, sizeof text, "%.6f", v);
        char *end = text + strlen(text) - 1;
        while (end > text && *end == '0') *end-- = 0;
        if (end > text && *end == '.') *end = 0;
    }
    Cvar_Set(name, text);
}

// --- the screens' entries ----------------------------------------------------------------------

void M_Menu_Main() {
    // The loop's place is saved only on the way in from outside. Coming back from another menu
    // screen, cls.demonum already holds the -1 set here, and saving that would lose the real
    // place.
    if (key_dest != key_menu) {
        m_save_demonum = cls.demonum;
        cls.demonum = -1;
    }
    M_Enter(m_main);
}

void M_Menu_SinglePlayer() { M_Enter(m_singleplayer); }

void M_Menu_Load() {
    M_Enter(m_load);
    M_ScanSaves();
}

void M_Menu_Save() {
    // The test stands here and not at the menu item, so it covers the menu_save command as well.
    // When saving is not possible the current screen simply stays.
    if (!M_SaveAllowed()) return;
    M_Enter(m_save);
    M_ScanSaves();
}

void M_Menu_Help() { M_Enter(m_help); }
void M_Menu_Class() { M_Enter(m_class); }

void M_Menu_Quit() {
    // Asking again while the question is up must not record m_quit as the screen to return to,
    // because answering no would then lead back to the question.
    if (key_dest == key_menu && m_state == m_quit) return;
    // Both values have to be taken before M_Enter replaces them.
    m_quit_was_in_menus = key_dest == key_menu && m_state != m_none;
    m_quit_prevstate = m_state;
    M_Enter(m_quit);
    // The mask gives 0 to 7, one for each of the eight messages.
    m_quit_message = COM_Rand() & 7;
}

// A client without a window (the null video) can neither show the question
// nor be given an answer, so it quits as the console would.
void M_OpenQuitMenu() {
    if (!sys_display_open) {
        key_dest = key_console;
        Host_Quit();
    }
    M_Menu_Quit();
}

void M_ToggleMenu() {
    m_entersound = true;
    // On the main menu this closes it, while from any other menu screen it leads to the main menu.
    if (key_dest == key_menu && m_state == m_main) {
        M_Leave();
        return;
    }
    // An open console closes to the game when connected and otherwise leads to the main menu;
    // Key_ToggleConsole_f makes that choice.
    if (key_dest == key_console) Key_ToggleConsole_f();
    else M_Menu_Main();
}

void M_ReturnAfterConnectFailure() {
    M_Enter(m_return_state != m_none ? m_return_state : m_main);
    m_return_onerror = false;
}

// --- drawing and keys -----------------------------------------------------------------------------

void M_Draw() {
    if (m_state == m_none || key_dest != key_menu) return;

    if (!m_recursive_draw) {
        // With any part of the console down, its background fills the whole screen behind the
        // menu. Otherwise the picture already there is dimmed.
        if (scr_con_current > 0) Draw_ConsoleBackground(scr_height);
        else Draw_FadeScreen();
    } else {
        m_recursive_draw = false;
    }

    switch (m_state) {
    case m_none: break;
    case m_main: M_Main_Draw(); break;
    case m_singleplayer: M_SinglePlayer_Draw(); break;
    case m_load: M_SaveSlots_Draw("LOAD GAME", m_load); break;
    case m_save: M_SaveSlots_Draw("SAVE GAME", m_save); break;
    case m_multiplayer: M_MultiPlayer_Draw(); break;
    case m_setup: M_Setup_Draw(); break;
    case m_net: M_Net_Draw(); break;
    case m_options: M_Options_Draw(); break;
    case m_controls: M_Controls_Draw(); break;
    case m_keys: M_Keys_Draw(); break;
    case m_sound: M_Sound_Draw(); break;
    case m_video: M_Video_Draw(); break;
    case m_misc: M_Misc_Draw(); break;
    case m_class: M_Class_Draw(); break;
    case m_help: M_Help_Draw(); break;
    case m_quit: M_Quit_Draw(); break;
    case m_serialconfig: M_SerialConfig_Draw(); break;
    case m_modemconfig: M_ModemConfig_Draw(); break;
    case m_lanconfig: M_LanConfig_Draw(); break;
    case m_gameoptions: M_GameOptions_Draw(); break;
    case m_search: M_Search_Draw(); break;
    case m_slist: M_ServerList_Draw(); break;
    case MENU_STATE_COUNT: break;
    }

    // The flag is cleared once the sound starts, so several requests between two frames give one
    // sound. Below the quit question it is the inner call that plays it.
    if (m_entersound) {
        S_LocalSound("misc/menu2.wav");
        m_entersound = false;
    }
}

// Key_Dispatch sends presses here, not releases, and has already applied shift, so the screens
// receive capital letters as such. That is why M_Quit_Key tests both cases.
void M_KeyEvent(int key) {
    switch (m_state) {
    case m_none:
        if (key == K_ESCAPE) M_Leave();   // nothing to show: Escape gives the keys back to the game
        break;
    case m_main: M_Main_Key(key); break;
    case m_singleplayer: M_SinglePlayer_Key(key); break;
    case m_load: M_SaveSlots_Key(key, m_load); break;
    case m_save: M_SaveSlots_Key(key, m_save); break;
    case m_multiplayer: M_MultiPlayer_Key(key); break;
    case m_setup: M_Setup_Key(key); break;
    case m_net: M_Net_Key(key); break;
    case m_options: M_Options_Key(key); break;
    case m_controls: M_Controls_Key(key); break;
    case m_keys: M_Keys_Key(key); break;
    case m_sound: M_Sound_Key(key); break;
    case m_video: M_Video_Key(key); break;
    case m_misc: M_Misc_Key(key); break;
    case m_class: M_Class_Key(key); break;
    case m_help: M_Help_Key(key); break;
    case m_quit: M_Quit_Key(key); break;
    case m_serialconfig: M_SerialConfig_Key(key); break;
    case m_modemconfig: M_ModemConfig_Key(key); break;
    case m_lanconfig: M_LanConfig_Key(key); break;
    case m_gameoptions: M_GameOptions_Key(key); break;
    case m_search: M_Search_Key(key); break;
    case m_slist: M_ServerList_Key(key); break;
    case MENU_STATE_COUNT: break;
    }
}

// --- start-up ---------------------------------------------------------------------------------------

void M_ResetState() {
    m_state = m_none;
    m_entersound = m_recursive_draw = false;
    m_return_state = m_none;
    memset(m_cursors, 0, sizeof m_cursors);
    m_save_demonum = -1;
    m_quit_was_in_menus = false;
    m_quit_prevstate = m_none;
    m_quit_message = 0;
    memset(m_savenames, 0, sizeof m_savenames);
    memset(m_loadable, 0, sizeof m_loadable);
    // Setting the count to 0 is enough to forget the failed pictures, since the names beyond it
    // are not looked at. They will be asked for again.
    m_missing_count = 0;
    M_ResetMultiPlayer();
    M_ResetCustomMenu();
}

void M_Init() {
    // The state is reset before the commands exist, so none of them can run on old values.
    M_ResetState();
    Cmd_AddCommand("togglemenu", M_ToggleMenu_f);
    Cmd_AddCommand("menu_main", M_Menu_Main_f);
    Cmd_AddCommand("menu_singleplayer", M_Menu_SinglePlayer);
    Cmd_AddCommand("menu_load", M_Menu_Load);
    Cmd_AddCommand("menu_save", M_Menu_Save);
    Cmd_AddCommand("menu_multiplayer", M_Menu_MultiPlayer);
    Cmd_AddCommand("menu_setup", M_Menu_Setup);
    Cmd_AddCommand("menu_options", M_Menu_Options);
    Cmd_AddCommand("menu_controls", M_Menu_Controls);
    Cmd_AddCommand("menu_keys", M_Menu_Keys);
    Cmd_AddCommand("menu_sound", M_Menu_Sound);
    Cmd_AddCommand("menu_video", M_Menu_Video);
    Cmd_AddCommand("menu_misc", M_Menu_Misc);
    Cmd_AddCommand("help", M_Menu_Help);
    Cmd_AddCommand("menu_quit", M_Menu_Quit_f);
    // Opens the class selection, in spite of its name; the misc screen belongs to menu_misc above.
    Cmd_AddCommand("menu_misc2", M_Menu_Class);
    M_InitCustomMenu();
}

// --- for tests ---------------------------------------------------------------------------------------

int M_Cursor(menu_state state) { return state >= 0 && state < MENU_STATE_COUNT ? m_cursors[state] : 0; }

// The pointer leads into the live slot table, so its text changes with the next M_ScanSaves. A
// slot out of range gives null and leaves `loadable` untouched; `loadable` itself may be null.
const char *M_SaveSlotText(int slot, bool *loadable) {
    if (slot < 0 || slot >= MAX_SAVEGAMES) return nullptr;
    if (loadable) *loadable = m_loadable[slot];
    return m_savenames[slot];
}
