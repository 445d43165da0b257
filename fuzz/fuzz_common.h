// The set-up the model-loader fuzz targets share: the subsystems a loader
// needs (memory, commands, variables, the model table) started once per
// process, and each input begun from the hunk as it was after that start.
#pragma once

#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "models/model.h"
#include "platform/sys.h"

#include <cstdlib>
#include <stdexcept>

namespace fuzzcommon {

// A fatal error throws, so a target can tell it from a crash.
inline void ThrowOnFatal() {
    sys_fatal_hook = [](const char *message) { throw std::runtime_error(message); };
}

// Starts the loaders once (`more`, when given, starts whatever else the
// target drives) and answers the hunk mark every input goes back to.
inline int StartLoaders(int memsize = 48 << 20, void (*more)() = nullptr) {
    ThrowOnFatal();
    static void *block = aligned_alloc(64, static_cast<size_t>(memsize));
    Memory_Init(block, memsize);
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Mod_Startup();
    con_output_hook = nullptr;
    if (more) more();
    return Hunk_GetLowMark();
}

// Before each input: what the last one loaded is gone, from the hunk and
// from the model table.
inline void NextInput(int mark) {
    ThrowOnFatal();
    Hunk_FreeToLowMark(mark);
    Mod_ClearTable();
}

} // namespace fuzzcommon
