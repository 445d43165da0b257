// Menus: the full-screen, keyboard-driven front end (main menu, single player
// with load and save, multiplayer with the server search, options, key
// bindings, help, quit), the class-selection screen, and the scripted custom
// menu whose title, items and commands live in console variables.
#pragma once

#include "core/cvar.h"

// The numbering fixes both the drawing and the key dispatch.
enum menu_state {
    m_none = 0,
    m_main = 1,
    m_singleplayer = 2,
    m_load = 3,
    m_save = 4,
    m_multiplayer = 5,
    m_setup = 6,
    m_net = 7,
    m_options = 8,
    m_controls = 9,
    m_keys = 10,
    m_sound = 11,
    m_video = 12,
    m_misc = 13,
    m_class = 14,
    m_help = 15,
    m_quit = 16,
    m_serialconfig = 17,
    m_modemconfig = 18,
    m_lanconfig = 19,
    m_gameoptions = 20,
    m_search = 21,
    m_slist = 22,
    MENU_STATE_COUNT = 23,
};

enum {
    MENU_CANVAS_WIDTH = 320,      // menu x coordinates are on this width, centred on the screen
    MAX_SAVEGAMES = 20,
    SAVEGAME_COMMENT_LENGTH = 39,
    SETUP_FIELD_LENGTH = 15,      // host name and player name
    LAN_JOIN_FIELD_LENGTH = 21,   // the address typed on the LAN screen
    MAX_EXTRA_MAPS = 127,
    CUSTOM_MENU_ITEMS = 9,        // menu_1 .. menu_9
    MENU_HELP_PAGES = 6,
    MENU_CLASS_COUNT = 8,
};

extern menu_state m_state;

// --- what the other subsystems call ------------------------------------------------
void M_Init();                   // commands and variables (every process)
void M_Draw();                   // once per frame while the keys go to the menu
void M_DrawCustomMenu();         // every frame, after the screen pictures
void M_KeyEvent(int key);        // a key press while the keys go to the menu
void M_ToggleMenu();             // what `togglemenu` and Escape outside the menu do
void M_Menu_Main();              // opens the main menu
void M_OpenQuitMenu();           // the quit confirmation (the `quit` command outside the console)
// A connect the menus started failed: back to the screen it came from, where
// the reason is shown.
void M_ReturnAfterConnectFailure();

// Back to the state before M_Init (tests start afresh).
void M_ResetState();

// --- for tests ------------------------------------------------------------------------
// The cursor of a menu (its row), kept across visits.
int  M_Cursor(menu_state state);
// The text of the save slot as the load and save menus show it, and whether
// it can be loaded.
const char *M_SaveSlotText(int slot, bool *loadable);
// The server list's line for an entry, as drawn; null when out of range.
const char *M_ServerListLine(int index);
// The serial and modem set-up screens: nothing leads there on this platform
// (there is no serial driver), so these are their only way in.
void M_Menu_SerialConfig(bool modem);
