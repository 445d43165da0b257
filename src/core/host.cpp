// TEMPORARY placeholder (owned by the host work).
#include "core/host.h"
#include <cstdarg>
#include <cstdio>
// Gives the host entry points minimal bodies: Host_Init copies the start-up parameters,
// Host_ThrottleFrame answers true for every frame time, and the frame and shutdown calls do
// nothing. Both error paths format at most 1023 characters and throw HostAbort, so neither returns
// to its caller.
startup_params host_parms;
bool is_dedicated, host_initialized;
double real_time, frame_time, host_clock = 1.0;
int host_frame_count, host_hunk_level, maxclients = 1, maxclients_limit = 8;
void Host_Init(startup_params *p) { host_parms = *p; }
void Host_RunFrame(float) {}
void Host_FrameBody(float) {}
bool Host_ThrottleFrame(float) { return true; }
void Host_Terminate() {}
void Host_Error(const char *fmt, ...) { char b[1024]; va_list a; va_start(a, fmt); vsnprintf(b, sizeof b, fmt, a); va_end(a); throw HostAbort(b); }
void Host_EndGame(const char *fmt, ...) { char b[1024]; va_list a; va_start(a, fmt); vsnprintf(b, sizeof b, fmt, a); va_end(a); throw HostAbort(b); }
void Host_ShutdownServer(bool) {}
void Host_ReleaseLevelMemory() {}
void Host_WriteConfig() {}
