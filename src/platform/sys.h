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
bool Sys_InFatalError();             // true once Sys_FatalError has begun (config is not written then)

// SIGTERM and SIGINT (and SIGHUP on a dedicated server) ask for the normal
// shutdown, as `quit` typed on the console: Sys_InstallQuitSignals sets that
// up, Sys_QuitSignal answers the signal received (0: none) for the frame loop,
// and once Sys_BeginShutdown has been called any further signal ends the
// process at once (as does a second one before).
void Sys_InstallQuitSignals(bool dedicated);
int Sys_QuitSignal();
void Sys_BeginShutdown();
const char *Sys_SignalName(int sig);   // "SIGTERM" and the like

// Tests replace the process exit of Sys_FatalError with a hook (which must not
// return, normally by throwing). Null in the game.
extern void (*sys_fatal_hook)(const char *message);

// True while a window is open (set by the video layer): fatal errors then show
// a message box instead of writing to stderr.
extern bool sys_display_open;
// The video layer's handler for window events drained by Sys_PumpMessages
// (the argument is the platform's event record). Null without a window.
extern void (*sys_window_event_handler)(const void *event);

// Splits a raw command line in place at every character of code 32 or lower
// and at code 127; slot 0 is the empty program name. Answers the count
// (at most `max` slots).
int Sys_SplitCommandLine(char *line, const char **argv, int max);
// The memory block size from the machine's available and total physical
// memory (8.5 MB at least, half the total if that is more, 64 MB at most),
// or -heapsize kilobytes when given.
int Sys_DecideMemorySize(uint64_t available, uint64_t total);
int Sys_MachineMemorySize();          // the same from sysinfo()
void *Sys_AllocMemoryBlock(int size); // fatal when the block cannot be had
void Sys_RunFrameLoop();              // never returns

// --- time --------------------------------------------------------------------
void Sys_InitTimer();
double Sys_Seconds();
void Sys_SleepMilliseconds(int ms);
// The clock's arithmetic over a given counter, so that it can be tested
// without a real clock: set the counter frequency, then step with raw values.
void Sys_TimerSetFrequency(uint64_t ticks_per_second);   // also sets the time to 0
void Sys_TimerSetTime(double seconds);
double Sys_SecondsFromCounter(uint64_t counter);
int Sys_TimerShift();

// --- dedicated text console ----------------------------------------------------
const char *Sys_ReadConsoleLine();   // a completed line, or null; never blocks
void Sys_PumpMessages();
void Sys_WaitForMessage(int ms);     // waits for a window event at most `ms`
void Sys_ConsoleInit();              // standard input non-blocking, terminal raw
// Whether text output goes to standard output: on the dedicated server, and
// on a client without a window (the null video), whose terminal is its console.
extern bool sys_text_console;
void Sys_ConsoleShutdown();          // puts the terminal back as it was
bool Sys_ConsoleInputEnded();        // end of standard input was reached
// Text typed into the console as keyboard input (the console bridge and tests).
void Sys_ConsoleType(const char *text, size_t length);
// The 80-column screen buffer of what the dedicated console printed.
enum { SYS_SCREEN_COLUMNS = 80, SYS_SCREEN_DEFAULT_LINES = 25, SYS_SCREEN_MAX_LINES = 9999 };
int  Sys_ScreenHeight();
bool Sys_ScreenSetHeight(int lines);
// Copies lines first..last (80 characters each) into `out`, which holds
// `size` bytes, and NUL-terminates; false when the range or the size is bad.
bool Sys_ScreenRead(int first, int last, char *out, size_t size);
void Sys_ScreenClear();

// --- console bridge (a host program driving a dedicated server) ----------------
// The three descriptors come from -HFILE (shared memory), -HPARENT (request
// pipe, read end) and -HCHILD (reply pipe, write end).
void Sys_BridgeStart(int file_fd, int request_fd, int reply_fd);
void Sys_BridgeStop();
// Runs one request on a mapped block (command code at byte 0, arguments from
// byte 4); writes the result over the code word.
void Sys_BridgeHandleRequest(uint8_t *block, size_t size);

// --- clipboard --------------------------------------------------------------------
// The clipboard's text as the system holds it (UTF-8), at most size - 1 bytes
// and a NUL. Answers the bytes written: 0 when there is no text, no display or
// no video started (a dedicated server, tests).
size_t Sys_GetClipboardText(char *out, size_t size);

// --- file search ------------------------------------------------------------------
// Calls `found` with the name of each regular file in `directory` whose name
// ends with `ending` (compared ignoring case), in sorted order. Answers the
// number of names found; a missing directory gives 0.
int Sys_ListFiles(const char *directory, const char *ending,
                  void (*found)(const char *name, void *context), void *context);

// --- platform file layer (numbered handles 1..29) -----------------------------
int  Sys_OpenRead(const char *path, int *handle);   // length, or -1 with *handle = -1
int  Sys_OpenWrite(const char *path);               // fatal on failure
void Sys_CloseFile(int handle);
void Sys_SeekFile(int handle, int position);       // made by the next read or write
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
// ("dir/Real/Name") to out. Directory listings are kept in memory: those of
// watched directories until the kernel reports a change in them, the others
// until Sys_ForgetDirectoryCache, which every file write through this layer calls.
bool Sys_FindNoCase(const char *dir, const char *relative, char *out, size_t out_size);
void Sys_ForgetDirectoryCache();
