// TEMPORARY placeholder (owned by the platform work).
#include "platform/sys.h"
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <unistd.h>
void (*sys_fatal_hook)(const char *) = nullptr;
void Sys_FatalError(const char *fmt, ...) { char b[1024]; va_list a; va_start(a, fmt); vsnprintf(b, sizeof b, fmt, a); va_end(a); if (sys_fatal_hook) sys_fatal_hook(b); fprintf(stderr, "ERROR: %s\n", b); exit(1); }
void Sys_Print(const char *fmt, ...) { va_list a; va_start(a, fmt); vprintf(fmt, a); va_end(a); }
void Sys_Exit() { exit(0); }
void Sys_InitTimer() {}
double Sys_Seconds() { timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec + t.tv_nsec * 1e-9; }
void Sys_SleepMilliseconds(int ms) { usleep(ms * 1000); }
const char *Sys_ReadConsoleLine() { return nullptr; }
void Sys_PumpMessages() {}
