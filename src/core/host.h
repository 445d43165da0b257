// The host: start-up order, the frame loop and its throttle, the two error
// paths and shutdown. Every subsystem hangs its init and per-frame work here;
// the hooks at the end are what the host calls in the other subsystems.
#pragma once

#include "core/cvar.h"
#include "platform/sys.h"
#include <cstdint>
#include <stdexcept>

struct sizebuf;

// Thrown by Host_Error and Host_EndGame; caught at the start of the frame body.
struct HostAbort : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum {
    MAX_SCOREBOARD = 16,
    MIN_CLIENT_RECORDS = 8,
    HOST_MIN_MEMORY = 0x550000,
    HOST_MIN_MEMORY_MISSION = 0x650000,
    MAX_MAP_LIST = 127,
    MAP_NAME_SIZE = 64,
    HOST_PALETTE_SIZE = 768,      // 256 RGB colours
    HOST_COLORMAP_SIZE = 16384,   // 64 light levels of 256 indices
};

extern startup_params host_parms;
extern bool is_dedicated;
extern bool host_initialized;
extern double real_time;
extern double real_time_last_frame;   // real_time of the last frame that ran
extern double frame_time;
extern double host_clock;
extern int host_frame_count;
extern int host_hunk_level;
extern int maxclients;        // 1..16
extern int maxclients_limit;  // number of client records, at least 8

extern cvar show_fps, max_fps, host_framerate, host_speeds, sys_ticrate, serverprofile;
extern cvar fraglimit, timelimit, teamplay, samelevel, noexit, skill, developer;
extern cvar debug_textures, deathmatch, coop, pausable, temp1;

// The map names (without extension) found at start-up, for the menus and `maps`.
extern char host_map_names[MAX_MAP_LIST][MAP_NAME_SIZE];
extern int host_map_count;

// The palette and colour map loaded at start-up of a client (on the hunk),
// at least HOST_PALETTE_SIZE and HOST_COLORMAP_SIZE bytes.
extern uint8_t *host_basepal;
extern uint8_t *host_colormap;

void Host_Init(startup_params *parms);
void Host_InitVariables();
void Host_DecideMaxClients();
void Host_RunFrame(float time);
void Host_FrameBody(float time);
bool Host_ThrottleFrame(float time);
void Host_ServerTick();
void Host_ReadConsoleCommands();
void Host_Terminate();
[[noreturn]] void Host_Quit();        // disconnect, shut the server down, Sys_Exit

[[noreturn]] void Host_Error(const char *fmt, ...) KR_PRINTF(1, 2);
[[noreturn]] void Host_EndGame(const char *fmt, ...) KR_PRINTF(1, 2);

void Host_ShutdownServer(bool crash);
void Host_ReleaseLevelMemory();
void Host_WriteConfig();

// Puts the host state back as it is before Host_Init (tests start afresh).
void Host_ResetState();

// --- calls into the other subsystems -------------------------------------------

// start-up (in the order Host_Init calls them)
void V_Init();
void Chase_Init();
void Host_InitCommands();              // the host commands other than quit
void W_LoadWadFile(const char *filename);
void Key_Init();
void M_Init();
void PR_Init();
void NET_Init();
void SV_Init();
void VID_Init(uint8_t *palette);
void Draw_Init();
void SCR_Init();
void R_Init();
void S_Init();
void CDAudio_Init();
void Sbar_Init();
void CL_Init();
void IN_Init();

// shutdown
void CDAudio_Shutdown();
void NET_Shutdown();
void S_Shutdown();
void IN_Shutdown();
void VID_Shutdown();

// per frame
void IN_Commands();
void NET_Poll();
void CL_WriteToServer();
void CL_ReadFromServer();
void SCR_UpdateScreen();
void S_Update(const float origin[3], const float forward[3], const float right[3], const float up[3]);
void CL_DecayLights();
void CDAudio_Update();
void V_GetViewVectors(float origin[3], float forward[3], float right[3], float up[3]);

// server state and tick
bool SV_IsActive();
bool SV_IsPaused();
void SV_ClearDatagram();
void Host_CheckForNewClients();
void SV_RunClients();
void SV_Physics();
void SV_SendClientMessages();
int  SV_ActiveClientCount();
// The steps of Host_ShutdownServer that walk the client records.
void SV_MarkInactive();
void SV_FlushClientMessages(double seconds);    // send or drain unsent reliable data
int  SV_SendDisconnectToAll(double seconds);    // answers how many sends failed
void SV_RemoveAllClients(bool crash);
void SV_ClearState();

// client state
bool CL_IsConnected();
int  CL_SignOnStage();
void CL_SetSignOnStage(int stage);
void CL_SetDedicatedState(bool dedicated);   // "dedicated" or "disconnected"
void CL_Disconnect();
void CL_ClearState();
bool CL_IsTimeDemo();
bool CL_IsPlayingDemo();
bool CL_DemoLoopRunning();
void CL_StopDemoLoop();
void CL_NextDemo();
sizebuf *CL_ReliableMessage();               // null while there is no connection

// models, screen, keys, menus, sound, input
void Mod_ClearAll();
void SCR_EndLoadingPlaque();
void SCR_LoadMapShots(const char *mapname);   // the loading screen's pictures of a level
void SCR_DisableForLoading(bool disabled);
void Key_WriteBindings(FILE *file);
void M_OpenQuitMenu();
void S_BlockSound();
void IN_DeactivateMouse();
bool VID_IsActive();
bool VID_IsMinimized();
bool CL_IsPaused();
void SCR_SetSkipUpdate(bool skip);         // the screen skips its next update (window hidden)
