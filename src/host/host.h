// The host: the start-up order, the frame loop and its error catch, the server
// tick with the dedicated server's level restart, and shutdown. It stands on
// every subsystem; the state they all read is core/host.h.
#pragma once

#include "core/host.h"

enum {
    HOST_MIN_MEMORY = 0x550000,
    HOST_MIN_MEMORY_MISSION = 0x650000,
};

extern int host_hunk_level;   // the hunk mark of the host's start-up data: levels free down to it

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

// Makes Host_Error and Host_EndGame end the running game (Host_Init does this
// first of all; tests that run the game without a start-up call it).
void Host_InstallErrorHooks();

void Host_ShutdownServer(bool crash);
void Host_ReleaseLevelMemory();
void Host_WriteConfig();

// Puts the host state back as it is before Host_Init (tests start afresh).
void Host_ResetState();
