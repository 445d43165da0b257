// Process entry of the kestrune executable: rebuilds the raw command line,
// decides the memory block, sets up the dedicated console and its bridge,
// starts the clock, runs Host_Init and then the endless frame loop.
#include "core/common.h"
#include "core/host.h"
#include "host/host.h"
#include "platform/sys.h"
#include "sound/sound.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

static const char *const KESTRUNE_VERSION = "0.1";

// The value after a switch as a descriptor number; a switch given last reads as 0.
static int SwitchValue(const char *name) {
    int p = COM_FindArg(name);
    if (!p || p >= com_argc - 1) return 0;
    return COM_ParseInt(com_argv[p + 1]);
}

int main(int argc, char **argv) {
    // The arguments are joined with single spaces and split again by the
    // engine's own rule, so the slot limit and the separators apply as usual.
    static std::string raw;
    for (int i = 1; i < argc; i++) {
        if (i > 1) raw += ' ';
        raw += argv[i];
    }
    static std::vector<char> line(raw.begin(), raw.end());
    line.push_back(0);
    static const char *args[MAX_NUM_ARGVS];
    int count = Sys_SplitCommandLine(line.data(), args, MAX_NUM_ARGVS);

    static char basedir[1024];
    if (!getcwd(basedir, sizeof basedir)) Sys_FatalError("Couldn't determine current directory");
    size_t len = strlen(basedir);
    if (len > 0 && basedir[len - 1] == '/') basedir[len - 1] = 0;

    COM_SetArgs(count, args);

    startup_params parms{};
    parms.basedir = basedir;
    parms.cachedir = nullptr;
    parms.argc = com_argc;
    parms.argv = com_argv;

    is_dedicated = COM_FindArg("-dedicated") != 0;
    if (!is_dedicated) {
        printf("Kestrune %s\n", KESTRUNE_VERSION);
        fflush(stdout);
    }

    parms.memsize = Sys_MachineMemorySize();
    parms.membase = Sys_AllocMemoryBlock(parms.memsize);

    // A client without a window (the null video) has no console to type
    // into, so it reads command lines from standard input as the server does;
    // with -stdin a client in a window does the same, so scripts and tests
    // can drive it.
    const char *video = getenv("KESTRUNE_VIDEO");
    if (!is_dedicated && ((video && !strcmp(video, "null")) || COM_FindArg("-stdin"))) {
        sys_text_console = true;
        Sys_ConsoleInit();
    }
    if (is_dedicated) {
        Sys_ConsoleInit();
        Sys_BridgeStart(SwitchValue("-HFILE"), SwitchValue("-HPARENT"), SwitchValue("-HCHILD"));
    }
    // After the console's own handlers, which these replace for the signals
    // that ask to quit.
    Sys_InstallQuitSignals(is_dedicated);

    Sys_InitTimer();
    S_BlockSound();

    Sys_Print("Host_Init\n");
    try {
        Host_Init(&parms);
    } catch (const HostAbort &e) {
        // There is no frame to return to before start-up has finished.
        Sys_FatalError("%s", e.what());
    }
    Sys_RunFrameLoop();
}
