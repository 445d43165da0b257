// The platform layer's interface: everything the engine asks of the operating
// system. Only src/platform/ includes system headers; the rest of the engine
// sees these plain functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#define KR_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// Start-up parameters handed from the platform entry to Host_Init.
struct startup_params {
    const char *basedir;   // current directory without a trailing "/"
    const char *cachedir;  // none on this platform (null)
    int argc;
    const char **argv;
    void *membase;         // the one big block managed by the memory pools
    int memsize;           // bytes
};

// --- process and errors ------------------------------------------------------
[[noreturn]] void Sys_FatalError(const char *fmt, ...) KR_PRINTF(1, 2);
void Sys_Print(const char *fmt, ...) KR_PRINTF(1, 2);
[[noreturn]] void Sys_Exit();

// Tests replace the process exit of Sys_FatalError with a hook (which must not
// return, normally by throwing). Null in the game.
extern void (*sys_fatal_hook)(const char *message);

// --- time --------------------------------------------------------------------
void Sys_InitTimer();
double Sys_Seconds();
void Sys_SleepMilliseconds(int ms);

// --- dedicated text console ----------------------------------------------------
const char *Sys_ReadConsoleLine();   // a completed line, or null; never blocks
void Sys_PumpMessages();

// --- platform file layer (numbered handles 1..29) -----------------------------
int  Sys_OpenRead(const char *path, int *handle);   // length, or -1 with *handle = -1
int  Sys_OpenWrite(const char *path);               // fatal on failure
void Sys_CloseFile(int handle);
void Sys_SeekFile(int handle, int position);
int  Sys_ReadFile(int handle, void *buffer, int count);
int  Sys_WriteFile(int handle, const void *buffer, int count);
int  Sys_FileExists(const char *path);              // 1 or -1
void Sys_MakeDir(const char *path);
FILE *Sys_HandleStream(int handle);                 // the stdio stream behind a handle

// Opens an existing regular file for binary reading (never a directory, FIFO or
// device; the open does not block). Null when it is missing or not regular.
FILE *Sys_OpenRegularStream(const char *path);
// Size of a regular file in bytes, or -1 when it is missing or not regular.
long long Sys_RegularFileSize(const char *path);
// A new empty file beside `path` with a unique temporary name (written to
// tmp_out), opened for binary writing. Null (errno set) on failure.
FILE *Sys_CreateTempBeside(const char *path, char *tmp_out, size_t tmp_size);
bool Sys_RenameFile(const char *from, const char *to);   // replaces `to`
void Sys_RemoveFile(const char *path);
const char *Sys_ErrorText();                          // text of the last system error
// Calls `fn` for each name in a directory (not "." or ".."), in byte order.
// Returns the number of names, or -1 when the directory cannot be read.
int  Sys_ListDirectory(const char *dir, void (*fn)(const char *name, void *ctx), void *ctx);
// Looks `relative` (components separated by "/") up under `dir` ignoring the
// letter case of every component; writes the path as it exists on disk
// ("dir/Real/Name") to out. Directory listings are cached until
// Sys_ForgetDirectoryCache, which every file write through this layer calls.
bool Sys_FindNoCase(const char *dir, const char *relative, char *out, size_t out_size);
void Sys_ForgetDirectoryCache();
