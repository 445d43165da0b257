// The signals that ask the process to end (SIGTERM and SIGINT, and SIGHUP on a
// dedicated server, which a supervisor or a closed terminal sends) are taken
// as `quit` typed on the console: the handler only records the signal and the
// frame loop runs the normal shutdown. A second signal, or one that comes once
// the shutdown has begun, ends the process at once.
#include "platform/sys.h"
#include "platform/sys_local.h"

#include <csignal>

#ifdef KESTRUNE_HAVE_SDL
#include <SDL.h>
#endif

namespace {

volatile sig_atomic_t quit_signal;
volatile sig_atomic_t shutting_down;

void QuitSignalHandler(int sig) {
    if (quit_signal || shutting_down) {
        Sys_EndBySignal(sig);
        return;
    }
    quit_signal = sig;
}

} // namespace

void Sys_InstallQuitSignals(bool dedicated) {
#ifdef KESTRUNE_HAVE_SDL
    // SDL would otherwise turn these signals into a window close, which ends
    // the process without telling the players.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
#endif
    struct sigaction action {};
    action.sa_handler = QuitSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    if (dedicated) sigaction(SIGHUP, &action, nullptr);
}

int Sys_QuitSignal() { return quit_signal; }

void Sys_BeginShutdown() { shutting_down = 1; }

const char *Sys_SignalName(int sig) {
    switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}
