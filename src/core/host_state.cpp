// The host state every subsystem reads (clocks, client slots, the game-rule
// variables) and the throwing side of Host_Error and Host_EndGame: they format
// and print the message, let the host's hook end the game, and unwind.
#include "core/host.h"

#include "core/console.h"

#include <cstdarg>
#include <cstdio>

// Holds the shared globals with their start values and the two ways to abandon a frame. Both ways
// format into a local buffer, print, run their hook if one is set, then throw HostAbort; only
// Host_Error guards against re-entry.
startup_params host_parms;
bool is_dedicated;
bool host_initialized;
double real_time;
double real_time_last_frame;
double frame_time;
double host_clock = 1.0;
int host_frame_count;
int maxclients = 1;
int maxclients_limit = MIN_CLIENT_RECORDS;

char host_map_names[MAX_MAP_LIST][MAP_NAME_SIZE];
int host_map_count;
uint8_t *host_basepal;
uint8_t *host_colormap;

cvar show_fps = CVAR_INIT(show_fps, "0", 1, 0);
cvar max_fps = CVAR_INIT(max_fps, "80", 1, 0);
cvar host_framerate = CVAR_INIT(host_framerate, "0", 0, 0);
cvar host_speeds = CVAR_INIT(host_speeds, "0", 0, 0);
cvar sys_ticrate = CVAR_INIT(sys_ticrate, "0.05", 0, 0);
cvar serverprofile = CVAR_INIT(serverprofile, "0", 0, 0);
cvar fraglimit = CVAR_INIT(fraglimit, "0", 0, 1);
cvar timelimit = CVAR_INIT(timelimit, "0", 0, 1);
cvar teamplay = CVAR_INIT(teamplay, "0", 0, 1);
cvar samelevel = CVAR_INIT(samelevel, "0", 0, 0);
cvar noexit = CVAR_INIT(noexit, "0", 0, 1);
cvar skill = CVAR_INIT(skill, "1", 0, 0);
cvar developer = CVAR_INIT(developer, "0", 0, 0);
cvar debug_textures = CVAR_INIT(debug_textures, "0", 0, 0);
cvar deathmatch = CVAR_INIT(deathmatch, "0", 0, 0);
cvar coop = CVAR_INIT(coop, "0", 0, 0);
cvar pausable = CVAR_INIT(pausable, "1", 0, 0);
cvar temp1 = CVAR_INIT(temp1, "0", 0, 0);

void (*host_error_hook)(const char *text);
void (*host_end_game_hook)(const char *text);

// True while Host_Error prints and runs its hook, so an error raised by that work stops the
// program instead of recursing.
static bool host_in_error;

// --- errors --------------------------------------------------------------------------

void Host_Error(const char *fmt, ...) {
    if (host_in_error) Sys_FatalError("Host_Error: recursively entered");
    host_in_error = true;

    // Longer messages are cut to 1023 characters. HostAbort keeps its own copy, so the text
    // outlives this buffer during unwinding.
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    Con_Write("Host_Error: %s\n", text);

    if (host_error_hook) host_error_hook(text);

    // Cleared before the throw, since nothing after it runs; left set, the next unrelated error
    // would be fatal.
    host_in_error = false;
    throw HostAbort(text);
}

void Host_EndGame(const char *fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    Con_DevWrite("Host_EndGame: %s\n", text);

    if (host_end_game_hook) host_end_game_hook(text);
    throw HostAbort(text);
}

// Variables, hooks, start-up parameters, is_dedicated and the palette pointers keep their values.
void Host_ResetSharedState() {
    host_initialized = false;
    host_in_error = false;
    real_time = real_time_last_frame = frame_time = 0;
    host_clock = 1.0;
    host_frame_count = 0;
    maxclients = 1;
    maxclients_limit = MIN_CLIENT_RECORDS;
    // Only the count is cleared; old names stay in the array, so readers must stop at
    // host_map_count.
    host_map_count = 0;
}
