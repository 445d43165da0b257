// Fuzz target for program files: arbitrary bytes go to the loader as a
// program image; a file it accepts gets a small entity array and its first
// functions are run (each entry is bounded by the run-away limit). Refusals
// (fatal, as a game cannot start without its program) and program errors are
// fine; a crash, a read outside the image or a fatal error once the program
// has loaded is not.
#include "fuzz_common.h"

#include "server/server.h"
#include "vm/pr_builtins.h"
#include "vm/progs.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
void Setup() {
    const int size = 32 << 20;
    static void *block = aligned_alloc(64, size);
    Memory_Init(block, size);
    con_output_hook = [](const char *) {};
    fuzzcommon::ThrowOnFatal();
    // A built-in that reads its arguments and returns a value, so that
    // built-in calls get exercised past the dispatch.
    pr_builtins[1] = [] {
        G_FLOAT(OFS_RETURN) = G_FLOAT(OFS_PARM0) + static_cast<float>(strlen(G_STRING(OFS_PARM1)));
    };
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    if (size > (1 << 20))
        return 0;
    int mark = Hunk_GetLowMark();
    bool loaded = false;
    try {
        PR_LoadProgsFromMemory(data, static_cast<int>(size), "fuzz.dat");
        loaded = true;
    } catch (const fuzzcommon::FatalError &) {
        // refused: without its program a game does not start
    } catch (const HostAbort &) {
    }
    // Once loaded, nothing the program does may end the process.
    if (loaded) fuzzcommon::Run([&] {
        memset(&sv, 0, sizeof sv);
        maxclients = 1;
        ED_AllocEdictArray(8);
        sv.state = ss_loading;
        for (int i = 1; i < progs.functions_count && i <= 4; i++) {
            try {
                pr_system->self = EDICT_TO_PROG(EDICT_NUM(1));
                PR_ExecuteProgram(i);
            } catch (const HostAbort &) {
            }
        }
        // The dump walks every field definition over a record.
        ED_Dump(EDICT_NUM(1));
    });
    pr_loaded = false;
    memset(&sv, 0, sizeof sv);
    Hunk_FreeToLowMark(mark);
    return 0;
}
