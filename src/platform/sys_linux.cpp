// Process services on Linux: printing and the two exits, the high-resolution
// clock, command-line splitting, memory sizing and the one block, the window
// event pump, file listing and the endless frame loop.
#include "platform/sys.h"
#include "platform/sys_local.h"

#include "client/client.h"
#include "core/common.h"
#include "core/console.h"
#include "core/host.h"
#include "host/host.h"
#include "render/screen.h"
#include "render/vid.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <vector>

#ifdef KESTRUNE_HAVE_SDL
#include <SDL.h>
#endif

// Carries the process from start-up to exit: start-up code takes its arguments, heap size and
// memory block from here, starts the clock, then enters a loop that turns clock differences into
// host frames. Both exits announce the shutdown before taking the host down, and a quit signal
// recorded by the handler is acted on between frames. The clock's file-level state links its
// functions: the frequency sets the scale, and each reading adds the ticks since the last one.
// Window events are handled on the calling thread and may themselves lead to the exit.
void (*sys_fatal_hook)(const char *) = nullptr;
bool sys_display_open = false;
void (*sys_window_event_handler)(const void *) = nullptr;

// Held for Sys_Exit to free; the fatal exit leaves the block to the end of the process.
static void *sys_memory_block;

// --- printing ------------------------------------------------------------------------

// Formats without a length limit: console text longer than the usual 1024
// bytes (long listings) reaches the dedicated console whole.
static std::string Sys_FormatV(const char *fmt, va_list args) {
    char small[1024];
    va_list copy;
    // The first vsnprintf uses up the list it is given, so it works on a copy and leaves args
    // intact for a second pass.
    va_copy(copy, args);
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return std::string();
    // n does not count the terminating zero: 1023 characters still fit in the small buffer, 1024
    // take the second pass.
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(big.data(), big.size(), fmt, args);
    big.resize(static_cast<size_t>(n));
    return big;
}

// Lets a client that reads commands from standard input print as a dedicated server does.
bool sys_text_console;

void Sys_Print(const char *fmt, ...) {
    if (!is_dedicated && !sys_text_console) return;
    va_list args;
    va_start(args, fmt);
    std::string text = Sys_FormatV(fmt, args);
    va_end(args);
    Sys_ConsoleWrite(text.data(), text.size());
}

// --- fatal error and exit ----------------------------------------------------------------

static bool fatal_in_progress;
// This flag and the two below survive a nested Sys_FatalError, so a step that itself fails is not
// entered a second time.
static bool fatal_box_shown;
static bool fatal_host_down;
static bool fatal_bridge_down;
static bool timer_ready;

// Still false while the first error's hook runs, because the flag is raised after the hook
// returns.
bool Sys_InFatalError() { return fatal_in_progress; }

static void Sys_ShowErrorBox(const char *caption, const char *text) {
#ifdef KESTRUNE_HAVE_SDL
    // Falls through to standard error when no display is open or SDL could not show the box.
    if (sys_display_open && SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr) == 0) return;
#endif
    fprintf(stderr, "%s: %s\n", caption, text);
    fflush(stderr);
}

void Sys_FatalError(const char *fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);

    if (sys_fatal_hook) sys_fatal_hook(text);
    fatal_in_progress = true;

    if (is_dedicated) {
        Sys_ConsoleWriteText("\n");
        Sys_ConsoleWriteText("***********************************\n");
        std::string line = std::string("ERROR: ") + text + "\n";
        Sys_ConsoleWriteText(line.c_str());
        Sys_ConsoleWriteText("Press Enter to exit\n");
        Sys_ConsoleWriteText("***********************************\n");
        sys_return_on_enter = true;
        // An error can come before main has started the clock; without a tick length the 60-second
        // limit would not measure real time.
        if (!timer_ready) Sys_InitTimer();
        double start = Sys_Seconds();
        while (Sys_Seconds() - start < 60.0) {
            if (Sys_ReadConsoleLine()) break;
            if (Sys_ConsoleInputEnded()) break;
            if (Sys_QuitSignal()) break;   // a supervisor asking to stop need not wait
            Sys_SleepMilliseconds(10);
        }
    } else if (fatal_box_shown) {
        Sys_ShowErrorBox("Double Zarno Error", text);
    } else {
        // Set before the box opens, so an error raised while it is up takes the branch above.
        fatal_box_shown = true;
        IN_DeactivateMouse();
        Sys_ShowErrorBox("Zarno Error", text);
    }

    Sys_BeginShutdown();
    if (!fatal_host_down) {
        // Marked before the call: if Host_Terminate ends in another fatal error, that one skips
        // this step and goes on to exit.
        fatal_host_down = true;
        try {
            Host_Terminate();
        } catch (...) {
            // Shutting down is best effort once the program is already failing.
        }
    }
    if (!fatal_bridge_down) {
        fatal_bridge_down = true;
        Sys_BridgeStop();
    }
    Sys_ConsoleShutdown();
    fflush(stdout);
    exit(1);
}

void Sys_Exit() {
    Sys_BeginShutdown();
    Host_Terminate();
    if (is_dedicated) Sys_ConsoleShutdown();
    Sys_BridgeStop();
    // Freed after Host_Terminate, since the host was given this block as its memory.
    free(sys_memory_block);
    sys_memory_block = nullptr;
    fflush(stdout);
    exit(0);
}

// --- clock -----------------------------------------------------------------------------

static int timer_shift;
static double seconds_per_tick;
static bool timer_first_call = true;
static uint32_t timer_last_counter;
static double timer_current;
static double timer_last_returned;
static int timer_same_count;

// Halves the frequency until it is at most 2,000,000 and remembers the shift. For 1,000,000,000
// that takes 9 halvings: 1,953,125 ticks a second, 0.512 microseconds each, so the 32-bit counter
// wraps about every 37 minutes.
void Sys_TimerSetFrequency(uint64_t ticks_per_second) {
    int shift = 0;
    uint64_t f = ticks_per_second;
    while ((f >> 32) != 0 || (f & 0xFFFFFFFFu) > 2000000) {
        f >>= 1;
        shift++;
    }
    timer_shift = shift;
    seconds_per_tick = f ? 1.0 / static_cast<double>(f) : 0.0;
    timer_first_call = true;
    timer_last_counter = 0;
    timer_current = 0.0;
    timer_last_returned = 0.0;
    timer_same_count = 0;
}

int Sys_TimerShift() { return timer_shift; }

// Leaves the last counter alone, so time since the previous reading is still added by the next
// one.
void Sys_TimerSetTime(double seconds) {
    timer_current = timer_last_returned = seconds;
    timer_same_count = 0;
}

double Sys_SecondsFromCounter(uint64_t counter) {
    uint32_t now = static_cast<uint32_t>(counter >> timer_shift);
    // The first reading has nothing to be compared with; it just becomes the reference.
    if (timer_first_call) {
        timer_first_call = false;
        timer_last_counter = now;
        return timer_current;
    }
    // A drop of less than 0x10000000 ticks is a step back and is held; a larger one is the 32-bit
    // counter wrapping. From 0xFFFFFFF0 to 0x10 the drop is 0xFFFFFFE0, so it counts as a wrap,
    // and the unsigned subtraction below gives 32 ticks.
    if (now <= timer_last_counter && timer_last_counter - now < 0x10000000u) {
        // The counter went backwards or did not move: keep the time.
        timer_last_counter = now;
        return timer_current;
    }
    timer_current += static_cast<double>(static_cast<uint32_t>(now - timer_last_counter)) * seconds_per_tick;
    timer_last_counter = now;
    // Far from zero a tick can be below the time's precision; a clock that
    // would otherwise never advance is pushed on by a second.
    if (timer_current == timer_last_returned) {
        if (++timer_same_count > 100000) {
            timer_current += 1.0;
            timer_same_count = 0;
        }
    } else {
        timer_same_count = 0;
    }
    timer_last_returned = timer_current;
    return timer_current;
}

static uint64_t Sys_ReadCounter() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

double Sys_Seconds() { return Sys_SecondsFromCounter(Sys_ReadCounter()); }

void Sys_InitTimer() {
    timespec res;
    if (clock_getres(CLOCK_MONOTONIC, &res) != 0) Sys_FatalError("No hardware timer available");
    Sys_TimerSetFrequency(1000000000u);
    // Uses up the first reading, so that time runs on from the start value set below.
    Sys_Seconds();
    int p = COM_FindArg("-starttime");
    timer_current = (p && p < com_argc - 1) ? COM_ParseNumber(com_argv[p + 1]) : 0.0;
    timer_last_returned = timer_current;
    timer_ready = true;
}

void Sys_SleepMilliseconds(int ms) {
    if (ms <= 0) return;
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep stores the time left in ts, so a sleep broken by a signal resumes for the
    // remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// --- command line and memory ------------------------------------------------------------

int Sys_SplitCommandLine(char *line, const char **argv, int max) {
    // Splits in place: argv points into line, which must outlive it. Slot 0 is an empty string in
    // place of the program name, quotes have no special meaning, and words beyond max are dropped.
    if (max < 1) return 0;
    int argc = 1;
    argv[0] = "";
    auto separator = [](char c) {
        // Unsigned, so bytes from 128 up, as in UTF-8 text, do not turn negative and pass for
        // separators.
        auto u = static_cast<unsigned char>(c);
        return u <= 32 || u == 127;
    };
    char *p = line;
    while (*p && argc < max) {
        while (*p && separator(*p)) p++;
        if (!*p) break;
        argv[argc++] = p;
        while (*p && !separator(*p)) p++;
        if (*p) *p++ = 0;
    }
    return argc;
}

// Raises the available memory to at least 8.5 MiB and half the total, then caps it at 64 MiB: 16
// MiB available of 256 becomes 128, then 64.
int Sys_DecideMemorySize(uint64_t available, uint64_t total) {
    uint64_t size = available;
    if (size < 0x880000) size = 0x880000;
    if (size < total / 2) size = total / 2;
    if (size > 0x4000000) size = 0x4000000;
    int p = COM_FindArg("-heapsize");
    if (p && p < com_argc - 1) {
        // The switch counts in KiB; multiplying in 64 bits keeps 2097152, which gives 2^31 bytes,
        // from overflowing before the clamp.
        int64_t bytes = static_cast<int64_t>(COM_ParseInt(com_argv[p + 1])) * 1024;
        // No clamping to the machine, but the size must be a usable int.
        if (bytes < 0) bytes = 0;
        if (bytes > 0x7FFFFFF0) bytes = 0x7FFFFFF0;
        return static_cast<int>(bytes);
    }
    return static_cast<int>(size);
}

int Sys_MachineMemorySize() {
    struct sysinfo info {};
    // With the machine's figures unknown, the 8.5 MiB minimum applies unless -heapsize is given.
    if (sysinfo(&info) != 0) return Sys_DecideMemorySize(0, 0);
    uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    return Sys_DecideMemorySize((static_cast<uint64_t>(info.freeram) + info.bufferram) * unit,
                                static_cast<uint64_t>(info.totalram) * unit);
}

void *Sys_AllocMemoryBlock(int size) {
    void *block = nullptr;
    size_t bytes = size > 16 ? static_cast<size_t>(size) : 16;
    if (posix_memalign(&block, 64, bytes) != 0 || !block) Sys_FatalError("Not enough memory free; check disk space\n");
    sys_memory_block = block;
    return block;
}

// --- window events ---------------------------------------------------------------------

void Sys_PumpMessages() {
#ifdef KESTRUNE_HAVE_SDL
    if (!sys_display_open) return;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        // Undoes the skip that the frame loop sets while the window is hidden or paused, so an
        // event lets the screen be drawn again.
        SCR_SetSkipUpdate(false);
        if (event.type == SDL_QUIT) Sys_Exit();
        if (sys_window_event_handler) sys_window_event_handler(&event);
    }
#endif
}

void Sys_WaitForMessage(int ms) {
#ifdef KESTRUNE_HAVE_SDL
    if (sys_display_open) {
        // The null event leaves what arrived in the queue for Sys_PumpMessages.
        SDL_WaitEventTimeout(nullptr, ms);
        return;
    }
#endif
    Sys_SleepMilliseconds(ms);
}

// --- file search -------------------------------------------------------------------------

int Sys_ListFiles(const char *directory, const char *ending, void (*found)(const char *name, void *context),
                  void *context) {
    DIR *dir = opendir(directory);
    if (!dir) return 0;
    std::vector<std::string> names;
    size_t elen = strlen(ending);
    while (dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        size_t len = strlen(name);
        // Compares the tail without regard to case; an empty ending matches every name.
        if (len < elen || strcasecmp(name + len - elen, ending) != 0) continue;
        std::string path = std::string(directory) + "/" + name;
        struct stat st;
        // stat follows links, so a link to a regular file is listed too.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names.emplace_back(name);
    }
    closedir(dir);
    // readdir promises no order; sorting by bytes makes the result repeatable, with capitals ahead
    // of small letters.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) found(name.c_str(), context);
    return static_cast<int>(names.size());
}

// --- frame loop ---------------------------------------------------------------------------

// A signal that asks to quit runs `quit` as typed on the console: the
// players are told, the configuration is written, the exit status is 0.
static void Sys_QuitOnSignal(int sig) {
    Con_Write("%s: quitting\n", Sys_SignalName(sig));
    try {
        Host_Quit();
    } catch (const HostAbort &) {
        // Host_Quit may leave by throwing, and no frame is running here to catch it, so the
        // process exits directly.
        Sys_Exit();
    }
}

void Sys_RunFrameLoop() {
    double old = Sys_Seconds();
    for (;;) {
        if (int sig = Sys_QuitSignal()) Sys_QuitOnSignal(sig);
        double now;
        if (is_dedicated) {
            for (;;) {
                now = Sys_Seconds();
                // Waits in 1 ms steps until sys_ticrate seconds have passed: at 0.05 a frame
                // starts after 50 ms. Zero starts it at once.
                if (!(sys_ticrate.value > now - old)) break;
                Sys_SleepMilliseconds(1);
            }
        } else {
            // An idle window gives up the processor: 50 ms with drawing skipped when minimised, or
            // paused in the background, and 20 ms when merely inactive. An event ends either wait
            // early.
            if ((CL_IsPaused() && !VID_IsActive()) || VID_IsMinimized()) {
                Sys_WaitForMessage(50);
                SCR_SetSkipUpdate(true);
            } else if (!VID_IsActive()) {
                Sys_WaitForMessage(20);
            }
            now = Sys_Seconds();
        }
        // Subtracted as doubles and narrowed afterwards, so the step stays precise however long
        // the process has run.
        Host_RunFrame(static_cast<float>(now - old));
        // Taken before the frame ran, so the frame's own duration counts towards the next step.
        old = now;
    }
}
