// The host: start-up order, the frame loop and its throttle, the two error
// paths and shutdown. Every subsystem hangs its init and per-frame work here.
#pragma once

#include "platform/sys.h"
#include <stdexcept>

// Thrown by Host_Error and Host_EndGame; caught at the start of the frame body.
struct HostAbort : std::runtime_error {
    using std::runtime_error::runtime_error;
};

extern startup_params host_parms;
extern bool is_dedicated;
extern bool host_initialized;
extern double real_time;
extern double frame_time;
extern double host_clock;
extern int host_frame_count;
extern int host_hunk_level;
extern int maxclients;        // 1..16
extern int maxclients_limit;  // number of client records, at least 8

void Host_Init(startup_params *parms);
void Host_RunFrame(float time);
void Host_FrameBody(float time);
bool Host_ThrottleFrame(float time);
void Host_Terminate();

[[noreturn]] void Host_Error(const char *fmt, ...) KR_PRINTF(1, 2);
[[noreturn]] void Host_EndGame(const char *fmt, ...) KR_PRINTF(1, 2);

void Host_ShutdownServer(bool crash);
void Host_ReleaseLevelMemory();
void Host_WriteConfig();
