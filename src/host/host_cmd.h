// The host commands (host_cmd.cpp) and the save games and configuration
// writers (host_save.cpp): what the two files share and what tests reach.
#pragma once

#include "core/cvar.h"

#include <cstddef>

struct client;

extern cvar telecheat_x, telecheat_y, telecheat_z;

void Host_InitCommands();       // the host commands other than quit

// The client slot of the host's own player (its loopback connection), or null.
client *Host_LocalClient();

void Host_InitSaveCommands();   // save, load, savemapcfg, savemenucfg

// Loads a saved game from its text. Structural damage is a Host_Error raised
// before the running game is touched; header faults print and return false.
bool Host_WriteSaveGame(const char *path);   // the running game into a save file
bool Host_LoadGameFromText(const char *data, size_t length);
// Reads a save file and loads it as above; a missing, empty or unreadable
// file prints "ERROR: couldn't open." and is false.
bool Host_LoadGameFile(const char *path);
