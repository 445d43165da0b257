// The host state every subsystem reads: the clocks and the frame count,
// whether this is a dedicated server, the client slots, the game-rule
// variables, and the two error paths that abandon a frame. The host itself
// (start-up order, frame loop, shutdown) is src/host/host.h, above everything.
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
    MAX_MAP_LIST = 127,
    MAP_NAME_SIZE = 64,
    HOST_PALETTE_SIZE = 768,      // 256 RGB colours
    HOST_COLORMAP_SIZE = 16384,   // 64 light levels of 256 indices
};

extern startup_params host_parms;
extern bool is_dedicated;
extern bool host_initialized;
extern double real_time;
// The test switch -fixedclock: the clock moves by exactly the frame time every
// frame (host_framerate, or one frame at max_fps until it is set). With
// host_framerate above 0 (this answers true) each level also starts the random
// numbers over, so a session's pictures repeat from run to run.
bool Host_FixedClock();
extern double real_time_last_frame;   // real_time of the last frame that ran
extern double frame_time;
extern double host_clock;
extern int host_frame_count;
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

[[noreturn]] void Host_Error(const char *fmt, ...) KR_PRINTF(1, 2);
[[noreturn]] void Host_EndGame(const char *fmt, ...) KR_PRINTF(1, 2);

// What the running game does when Host_Error or Host_EndGame abandons a frame,
// given the formatted message: the host installs these at start-up (they end
// the level, tell its clients, disconnect the client, and stop the program
// where a dedicated server cannot go on). Without them the two print and throw.
extern void (*host_error_hook)(const char *text);
extern void (*host_end_game_hook)(const char *text);

// Puts the state above back as it is before start-up (tests start afresh).
void Host_ResetSharedState();

// --- asked of the server and the client -----------------------------------------
// The command forwarder and the server-variable announcement ask these, as do
// most subsystems; the server and the client define them.
bool SV_IsActive();
bool CL_IsConnected();
bool CL_IsPlayingDemo();
sizebuf *CL_ReliableMessage();               // null while there is no connection
