// Empty hooks for subsystems that have not been built yet. Each line goes away
// when its subsystem lands with the real function. Declarations of the host's
// hooks are in core/host.h.
#include "core/cvar.h"
#include "core/host.h"
#include "ui/keys.h"
#include "platform/sys.h"
#include <cstdio>
void S_LocalSound(const char *) {}                     // sound: a local interface sound

// start-up
void V_InitRoll();
void V_Init() { V_InitRoll(); }                        // view effects (only the roll exists yet)
void Chase_Init() {}                                   // chase camera
void Host_InitCommands() {}                            // host commands other than quit
void M_Init() {}                                       // menus
void VID_Init(uint8_t *) {}                            // video
void Draw_Init() {}                                    // 2D drawing
void SCR_Init() {}                                     // screen
void R_Init() {}                                       // renderer
void S_Init() {}                                       // sound
void CDAudio_Init() {}                                 // CD audio
void Sbar_Init() {}                                    // status bar
void CL_Init() { Cvar_RegisterScriptCommands(); }      // client (its start-up registers the script commands)
void IN_Init() {}                                      // input

// shutdown
void CDAudio_Shutdown() {}
void S_Shutdown() {}
void IN_Shutdown() {}
void VID_Shutdown() {}

// per frame
void IN_Commands() {}                                  // joystick buttons to key events
void CL_WriteToServer() {}
void CL_ReadFromServer() {}
void SCR_UpdateScreen() {}
void S_Update(const float *, const float *, const float *, const float *) {}
void CL_DecayLights() {}
void CDAudio_Update() {}
void V_GetViewVectors(float *o, float *f, float *r, float *u) { for (int i = 0; i < 3; i++) o[i] = f[i] = r[i] = u[i] = 0; }

// the datagram driver (UDP) plugs into the driver table when it lands
struct net_driver;
void NET_InstallDatagramDriver(net_driver *) {}
// screen: the level pictures of the loading screen
void SCR_LoadMapShots(const char *) {}

// client state: never connected yet
static int pending_signon;
bool CL_IsConnected() { return false; }
int CL_SignOnStage() { return pending_signon; }
void CL_SetSignOnStage(int stage) { pending_signon = stage; }
void CL_SetDedicatedState(bool) {}
void CL_Disconnect() {}
void CL_ClearState() {}
bool CL_IsTimeDemo() { return false; }
bool CL_IsPlayingDemo() { return false; }
bool CL_DemoLoopRunning() { return false; }
void CL_StopDemoLoop() {}
void CL_NextDemo() {}
sizebuf *CL_ReliableMessage() { return nullptr; }

// models, screen, keys, menus, sound, input
void SCR_EndLoadingPlaque() {}
void SCR_DisableForLoading(bool) {}
void M_OpenQuitMenu() { key_dest = key_console; Host_Quit(); }   // what the menu's yes answer does
void S_BlockSound() {}
void IN_DeactivateMouse() {}
bool VID_IsActive() { return true; }
bool VID_IsMinimized() { return false; }
bool CL_IsPaused() { return false; }
void SCR_SetSkipUpdate(bool) {}
void M_Menu_Main() {}                                  // menus: open the main menu
void M_KeyEvent(int) {}                                // menus: a key while the menu has the keys
void M_ToggleMenu() {}                                 // menus: what togglemenu does
bool SCR_ConsoleForcedUp() { return !CL_IsConnected(); }  // screen: the console covers the screen
int VID_ScreenHeight() { return 0; }                   // video: pixel height of the screen (none yet)

// server and collision hooks the VM calls
struct edict;

// sky and render scripts, as a dedicated server runs them: no sky layers, no scripts
char sky_box_name[256];                                // sky: the sky box in use ("" for none)
void R_SetSkyBox(const char *name) { snprintf(sky_box_name, sizeof sky_box_name, "%s", name); }
void R_InitSky(const uint8_t *, int) {}                // sky: the two layers of a "sky" texture
int R_FindTextureScript(const char *) { return 0; }    // render scripts: texture script index
struct model;
int R_ApplyModelScript(const char *, model *) { return 0; }  // render scripts: model script index

// local effects of impacts: a dedicated server has neither particles nor sound
struct sfx_t;
void R_FxRainSplash(const float *) {}                  // effects: eight splash droplets at a point
sfx_t *S_PreloadSound(const char *) { return nullptr; } // sound: register a sample by name
void S_StartSound(int, int, sfx_t *, const float *, float, float) {}  // sound: a positioned one-shot

// single-player shortcuts of the built-ins: the local client's sound, particles and centre print
void CL_StartLocalSound(int, int, int, const float *, float, float) {}  // client: its sound of a precache index
void R_RunParticleEffect(const float *, const float *, int, int) {}    // particles: a burst at a point
void SCR_CenterPrint(const char *) {}                  // screen: text centred on the screen
