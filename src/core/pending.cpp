// Empty hooks for subsystems that have not been built yet. Each line goes away
// when its subsystem lands with the real function. Declarations of the host's
// hooks are in core/host.h.
#include "core/cvar.h"
#include "core/host.h"
#include "ui/keys.h"
#include "platform/sys.h"

// start-up
void M_Init() {}                                       // menus

void M_ReturnAfterConnectFailure() {}                  // menus: back to the screen a failed connect came from

// models, screen, keys, menus, input
void M_OpenQuitMenu() { key_dest = key_console; Host_Quit(); }   // what the menu's yes answer does
void M_Menu_Main() {}                                  // menus: open the main menu
void M_KeyEvent(int) {}                                // menus: a key while the menu has the keys
void M_ToggleMenu() {}                                 // menus: what togglemenu does

// server and collision hooks the VM calls
struct edict;

// render scripts, as a dedicated server runs them: no scripts
int R_FindTextureScript(const char *) { return 0; }    // render scripts: texture script index
struct model;
int R_ApplyModelScript(const char *, model *) { return 0; }  // render scripts: model script index

// screen: the menus and render scripts it calls
void M_Draw() {}                                       // menus: draw the open menu
void M_DrawCustomMenu() {}                             // menus: the scripted custom menu
void R_LoadTextureScripts() {}                         // render scripts: "scripts/textures.txt"
void R_LoadModelScripts() {}                           // render scripts: "scripts/models.txt"
void R_LoadCrosshairScript() {}                        // render scripts: "scripts/crosshair.txt"
// renderer: the parts the world frame calls that are drawn by later code
struct msurface;
struct texture;
bool R_DrawScriptedSurface(msurface *, texture *, float) { return false; }  // render scripts: a scripted surface
