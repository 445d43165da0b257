// Screen-space drawing: the 2D services (pictures, console characters with
// colour codes, tiles, fills, fades), the per-frame screen update and its
// overlays, the console drawing, screenshots and the status bar.
#pragma once

#include "core/cvar.h"
#include "models/texman.h"

#include <cstdint>

// --- 2D drawing (gl_draw.cpp) ---------------------------------------------------------
extern int char_texture;         // the main glyph sheet
extern int char_texture_alt;     // the alternative sheet (the main one when absent)
extern pic *draw_disc, *draw_backtile;
extern cvar con_alpha;

// Where the 2D pictures go: the 2D start-up fills in the GL form; with none
// installed (headless tests) the drawing calls only keep their bookkeeping.
void Draw_Init();
// Forgets the WAD pictures, glyph sheets and upload table (tests start afresh).
void Draw_ResetState();
pic *Draw_PicFromWad(const char *name);
void Draw_Pic(int x, int y, const pic *p);
void Draw_AlphaPic(int x, int y, const pic *p, float alpha);
void Draw_ColouredPic(int x, int y, const pic *p, float r, float g, float b, float a);
void Draw_StretchPic(int x, int y, int w, int h, const pic *p, float alpha);
void Draw_TransPicTranslate(int x, int y, const pic *p, const uint8_t *translation);
void Draw_Character(int x, int y, int num);
void Draw_CharacterAlt(int x, int y, int num);
void Draw_ScaledCharacter(int x, int y, int num, float scale);
// Draws up to `count` characters (count < 0: to the NUL) with the inline
// colour codes "&f" RGB.. and "&r".. interpreted; a code cut off by the end
// of the text stops the drawing there.
void Draw_String(int x, int y, const char *text, int count = -1);
void Draw_StringHigh(int x, int y, const char *text);   // the coloured (high) half of the sheet
void Draw_ScaledString(int x, int y, const char *text, float scale);
void Draw_TileClear(int x, int y, int w, int h);
void Draw_Fill(int x, int y, int w, int h, int colour);
void Draw_FillRGBA(int x, int y, int w, int h, float r, float g, float b, float a);
void Draw_FadeScreen();
void Draw_ConsoleBackground(int lines);
// Console drawing modulates the glyph colour by the colour codes; elsewhere the
// characters are drawn as the sheet has them.
void Draw_SetModulate(bool on);
void Draw_SetColour(float r, float g, float b, float a);
void Draw_GetColour(float out[4]);
void GL_Set2D();
// Makes and binds a texture number of its own (the translated player picture).
int  Draw_NewTextureNumber();

// Draws a picture through its render script (the picture's script_index);
// without a script one plain quad in the current colour.
void R_DrawScriptedPic(int x, int y, const pic *p);
extern int conback_script_index;

// What the 2D drawing sends to the graphics library. Tests count calls here.
struct draw_stats {
    int quads;
    int characters;
};
extern draw_stats draw_counts;

// Colour decoded by Draw_String for one character; the screen test of the
// colour codes reads the same walk through Con_ColourCells.

// --- crosshairs ---------------------------------------------------------------------------
enum { MAX_CROSSHAIRS = 10, CROSSHAIR_SIZE = 32 };
struct crosshair_def {
    int texture;
    float xsize, ysize;
    float alpha, red, green, blue;
};
extern crosshair_def crosshairs[MAX_CROSSHAIRS];
// Set by the crosshair script loader once it has read its file; while it is
// clear the built-in entry 1 is drawn at 32 x 32 in white.
extern bool crosshair_script_loaded;
// The built-in plus-shaped crosshair "crosshair1" (entry 1), made before the
// crosshair script is read.
void R_MakeBuiltinCrosshair();
// Draws crosshair entry `crosshair` - 1 at the screen's middle (nothing for 0).
void SCR_DrawCrosshair();
void R_LoadTextureScripts();
void R_LoadModelScripts();
void R_LoadCrosshairScript();

// --- the screen (gl_screen.cpp) -------------------------------------------------------------
struct vrect {
    int x, y, width, height;
};
extern vrect scr_vrect;          // the 3D view inside the screen
extern int scr_width, scr_height;       // the virtual screen the 2D layout uses
extern int scr_frame_width, scr_frame_height;   // the window's pixels this frame
extern int sb_lines;             // 0, 24 or 48
extern float scr_fov_x, scr_fov_y;
extern float scr_con_current;    // console height in pixels now
extern bool scr_initialized;
extern bool scr_disabled_for_loading;
extern cvar scr_fov, scr_viewsize, scr_conspeed, scr_showram, scr_showturtle, scr_showpause;
extern cvar gl_triplebuffer, brightness, dbrightness, scr_centertime, scr_printspeed;

enum { CENTER_PRINT_SIZE = 1024 };
extern char scr_centerstring[CENTER_PRINT_SIZE];
extern float scr_centertime_off;

void SCR_Init();
void SCR_ResetState();           // back to the state before SCR_Init (tests)
void SCR_UpdateScreen();
void SCR_CenterPrint(const char *text);
void SCR_ShowLoadingPlaque();
void SCR_EndLoadingPlaque();
void SCR_LoadMapShots(const char *mapname);   // the loading screen's pictures of a level
void SCR_SetSkipUpdate(bool skip);            // the screen skips its next update (window hidden)
bool SCR_ModalMessage(const char *text);
bool SCR_ConsoleForcedUp();
float SCR_CalcFov(float fov_x, float width, float height);
// Recomputes the view rectangle, status-bar lines and field of view from
// `viewsize` and `fov` for a screen of this size.
void SCR_CalcLayout(int width, int height, bool intermission);
// A picture for one frame only, drawn with this alpha (entity-attached pictures).
void SCR_OneFramePic(const char *path, int x, int y, float alpha);
void SCR_DrawScreenPics();
// The first free screenshot name "kestrune_NNN.<ext>" in "<gamedir>/shots",
// written into `out` as a full path; false when all 1000 exist.
bool SCR_ScreenshotName(const char *extension, char *out, size_t size);
// Whether a screenshot waits for the end of the next rendered frame.
extern int scr_pending_shot;     // 0 none, 1 PNG, 2 TGA
// Captures the back buffer now (viewport size) and writes the pending shot.
void SCR_CaptureScreenshot();
// The test switch: with "-shotframe N" (and optionally "-shotfile PATH") the
// Nth rendered frame is written as a PNG (to PATH, else as the next
// "shots/kestrune_NNN.png") just before it is shown, and the engine quits.
extern int scr_shot_frame;       // 0: no test shot
extern char scr_shot_file[];     // "" : the normal screenshot name
extern int scr_rendered_frames;  // frames drawn since SCR_Init
void SCR_ReadShotSwitches();     // from the command line (SCR_Init calls it)
// The laid-out characters of the centre print (for drawing and tests).
struct center_glyph {
    int x, y;
    unsigned char ch;
    bool alt;
};
// Lays out the current centre print; answers the glyph count (at most `max`).
int SCR_LayoutCenterPrint(center_glyph *out, int max, int width, int height, double now, bool intermission);

// --- console drawing (con_draw.cpp) -----------------------------------------------------------
void Con_DrawScrollback(int lines, bool draw_prompt);
void Con_DrawNotifyLines();
void Con_DrawEditLine();
// Draws one console line (colour codes decoded) at x, y.
void Con_DrawLine(int x, int y, const char *text, int length);

// --- status bar (sbar.cpp) --------------------------------------------------------------------
enum { SBAR_HEIGHT = 24 };
extern bool sb_showscores;
void Sbar_Init();
void Sbar_Draw();
void Sbar_IntermissionOverlay();
void Sbar_FinaleOverlay();

// Item bits of cl.items.
enum {
    IT_SHOTGUN = 1, IT_SUPER_SHOTGUN = 2, IT_NAILGUN = 4, IT_SUPER_NAILGUN = 8, IT_GRENADE_LAUNCHER = 16,
    IT_ROCKET_LAUNCHER = 32, IT_LIGHTNING = 64, IT_SUPER_LIGHTNING = 128, IT_SHELLS = 256, IT_NAILS = 512,
    IT_ROCKETS = 1024, IT_CELLS = 2048, IT_AXE = 4096, IT_ARMOR1 = 8192, IT_ARMOR2 = 16384, IT_ARMOR3 = 32768,
    IT_SUPERHEALTH = 65536, IT_KEY1 = 131072, IT_KEY2 = 262144, IT_INVISIBILITY = 524288,
    IT_INVULNERABILITY = 1048576, IT_SUIT = 2097152, IT_QUAD = 4194304, IT_SIGIL1 = 1 << 28,
};

// --- the frame bracket (the video layer's) ----------------------------------------------------
void GL_StartFrame(int *x, int *y, int *width, int *height);
void GL_FinishFrame();
void VID_GetScreenSize(int *width, int *height);
// Draws the 3D view into scr_vrect (the world renderer's; until it exists the
// view is cleared).
void R_RenderView();
