// Menus: what the menu files share inside the menu subsystem: drawing on the
// 320-pixel canvas, the menu sounds, the cursor helpers, safe command-line
// text, and each screen's entry, draw and key functions.
#pragma once

#include "ui/menu.h"

#include <cstddef>

struct pic;

extern bool m_entersound;        // the next draw plays the enter sound
extern bool m_recursive_draw;    // the quit box draws the menu below it first
extern menu_state m_return_state;
extern int  m_cursors[MENU_STATE_COUNT];

// --- drawing on the canvas (x in canvas units, y in screen units) --------------------
int  M_CanvasX();                                  // where canvas x 0 lies on the screen
pic *M_CachePic(const char *path);                 // null (said once) when missing
void M_DrawPic(int x, int y, const char *path);
void M_DrawPicCentred(int y, const char *path);
void M_DrawCharacter(int x, int y, int num);
void M_Print(int x, int y, const char *text);      // the coloured half of the font
void M_PrintWhite(int x, int y, const char *text);
void M_PrintBig(int x, int y, const char *text, bool coloured = true);   // twice the size
void M_PrintCentred(int y, const char *text, bool white = true);
void M_PrintRight(int right, int y, const char *text);   // ends at x `right`
void M_DrawTextBox(int x, int y, int width, int lines);  // width and lines in characters
void M_DrawSlider(int x, int y, float range);     // range 0..1
void M_DrawCheckbox(int x, int y, bool on);
int  M_BlinkCursor();                              // 12 or 13, blinking
int  M_TextCursor();                               // 10 or 11, blinking
void M_DrawSelector(int x, int y);                 // the animated dot of the big menus
void M_DrawTitle(const char *title);               // a screen's text title

// --- sounds --------------------------------------------------------------------------
void M_SoundMove();     // cursor moved
void M_SoundChange();   // a value changed

// --- cursor helpers ------------------------------------------------------------------
// Moves a cursor by `dir` within 0..count-1 with wrap.
int  M_Wrap(int value, int dir, int count);
// Up and Down (with `sideways` also Left and Right) move a cursor over
// `count` rows with wrap and the move sound; false for any other key.
bool M_CursorKey(int key, int &cursor, int count, bool sideways);
// Leaves the menu: the keys go back to the game.
void M_Leave();
// Enters a menu: keys to the menu, the state set, the enter sound due.
void M_Enter(menu_state state);

// --- text built into command lines -------------------------------------------------------
// Whether text can stand inside a quoted argument without ending it or
// starting another command: no double quote, no control character.
bool M_QuotableText(const char *text);
// Copies text for a quoted argument: a double quote becomes a single one and
// control characters are dropped.
void M_CopyQuotable(char *out, size_t size, const char *text);
// Sets a variable from a number, written as a short decimal.
void M_SetVariable(const char *name, float value);

// --- the screens ------------------------------------------------------------------------
void M_Menu_SinglePlayer();
void M_Menu_Load();
void M_Menu_Save();
void M_Menu_MultiPlayer();
void M_Menu_Setup();
void M_Menu_Net();
void M_Menu_Options();
void M_Menu_Controls();
void M_Menu_Keys();
void M_Menu_Sound();
void M_Menu_Video();
void M_Menu_Misc();
void M_Menu_Class();
void M_Menu_Help();
void M_Menu_Quit();
void M_Menu_LanConfig();
void M_Menu_GameOptions();
void M_Menu_Search();
void M_Menu_ServerList();

void M_Options_Draw();
void M_Options_Key(int key);
void M_Controls_Draw();
void M_Controls_Key(int key);
void M_Keys_Draw();
void M_Keys_Key(int key);
void M_Sound_Draw();
void M_Sound_Key(int key);
void M_Video_Draw();
void M_Video_Key(int key);
void M_Misc_Draw();
void M_Misc_Key(int key);

void M_MultiPlayer_Draw();
void M_MultiPlayer_Key(int key);
void M_Setup_Draw();
void M_Setup_Key(int key);
void M_Net_Draw();
void M_Net_Key(int key);
void M_SerialConfig_Draw();
void M_SerialConfig_Key(int key);
void M_ModemConfig_Draw();
void M_ModemConfig_Key(int key);
void M_LanConfig_Draw();
void M_LanConfig_Key(int key);
void M_GameOptions_Draw();
void M_GameOptions_Key(int key);
void M_Search_Draw();
void M_Search_Key(int key);
void M_ServerList_Draw();
void M_ServerList_Key(int key);

void M_InitCustomMenu();         // its variables and commands
void M_ResetMultiPlayer();       // the multiplayer screens' state (tests)
void M_ResetCustomMenu();
bool M_KeysWaiting();            // the key-binding screen waits for a key
