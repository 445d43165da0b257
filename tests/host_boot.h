// Starts a whole host (null video; a dedicated server when asked) on a game
// directory the test has written: every subsystem's state from an earlier
// test is reset first, so each test boots the same way. Tests keep their own
// tear-down.
#pragma once

#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/host.h"
#include "host/host.h"
#include "models/model.h"
#include "ui/keys.h"
#include "vm/pr_builtins.h"
#include "vm/progs.h"

#include <cstdlib>
#include <string>
#include <vector>

// basedir holds kx1/; extra switches follow "-basedir DIR" on the command line.
// `hook` receives everything printed (null: printing is not captured).
// `dedicated` starts a dedicated server instead (give "-dedicated" in `extra`).
inline void BootLocalHost(const std::string &basedir, void *block, int size, void (*hook)(const char *),
                          const std::vector<const char *> &extra = {}, bool dedicated = false) {
    static std::string base;
    static std::vector<const char *> args;
    base = basedir;
    args = {"", "-basedir", base.c_str()};
    args.insert(args.end(), extra.begin(), extra.end());
    COM_SetArgs(static_cast<int>(args.size()), args.data());
    // Sound goes to SDL's dummy device, which plays in real time and is heard
    // by nobody: tests running side by side never share a real one.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Host_ResetState();
    Cvar_ResetList();
    Con_ResetState();
    FS_Shutdown();
    Mod_ClearTable();
    for (auto &b : pr_builtins) b = nullptr;
    pr_loaded = false;
    is_dedicated = dedicated;
    key_dest = key_game;
    startup_params parms{};
    parms.basedir = ".";
    parms.argc = com_argc;
    parms.argv = com_argv;
    parms.membase = block;
    parms.memsize = size;
    con_output_hook = hook;
    Host_Init(&parms);
}
