// The set-up fuzz targets share: a fatal error told apart from a server error
// and reported as a finding, and for the model loaders the subsystems a loader
// needs (memory, commands, variables, the model table) started once per
// process, with each input begun from the hunk as it was after that start.
#pragma once

#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"
#include "models/model.h"
#include "platform/sys.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace fuzzcommon {

// What a fatal error throws inside a target, so that it is neither a crash
// nor mistaken for a Host_Error (HostAbort).
struct FatalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline void ThrowOnFatal() {
    sys_fatal_hook = [](const char *message) { throw FatalError(message); };
}

// Runs one input's work. A Host_Error is how malformed input ends (the level
// or the connection, never the program); a fatal error would end the program,
// so it is reported as a finding.
template <typename Work> void Run(Work &&work) {
    try {
        work();
    } catch (const HostAbort &) {
    } catch (const FatalError &e) {
        fprintf(stderr, "fatal error from outside input: %s\n", e.what());
        abort();
    }
}

// Runs work(m) on the model `name` loaded from an exact-size copy of the
// input (so any read past its end is caught), as Run runs its work.
template <typename Work> void RunOnModel(const char *name, const uint8_t *data, size_t size, Work &&work) {
    std::vector<uint8_t> bytes(data, data + size);
    Run([&] {
        model *m = Mod_FindSlot(name);
        Mod_LoadFromMemory(m, bytes.data(), static_cast<int>(bytes.size()));
        work(m);
    });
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
