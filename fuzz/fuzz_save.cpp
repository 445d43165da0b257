// Fuzz target for saved games: the input is loaded as a save file into
// a whole local host (kit-built base game, map and program); the local client
// then signs on to the loaded game and plays two frames. Server errors are
// fine; a crash or a fatal error is a finding.
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/host.h"
#include "kit/kit.h"
#include "net/protocol.h"
#include "host/host_cmd.h"
#include "server/server.h"
#include "ui/keys.h"

#include "../tests/game_fixture.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void Setup() {
    sys_fatal_hook = [](const char *m) { throw Fatal(m); };
    static std::string dir = kit::MakeTempDir("kestrune-fuzz-save");
    // The host-command tests' game, so that saves they write load here as they are.
    std::string error;
    if (!gamefix::WriteGame(dir, {.program = gamefix::CommandHallProgram(), .maps = {{"hall", gamefix::kCommandHall}}},
                            error)) {
        fprintf(stderr, "%s\n", error.c_str());
        abort();
    }
    BootLocalHost(dir, gamefix::Block(), gamefix::kBlockSize, gamefix::Discard, {"-nolan"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    try {
        // Loading gives up a running game first, so there is one to give up.
        if (!sv.active) Cmd_RunLine("map hall", 1);
        if (!sv.active) abort();
        // Through the file, as `load` reads it: an empty file is a case of its own.
        static const std::string path = std::string(com_gamedir) + "/fuzz_input.sav";
        if (!kit::WriteFile(path, std::vector<uint8_t>(data, data + size))) abort();
        if (Host_LoadGameFile(path.c_str())) {
            // The local client signs on to the loaded game (the saved light
            // styles, names and the player's state go to it), then it plays.
            for (int i = 0; i < 16 && sv.active && cls.signon != SIGNON_PLAYING; i++) Host_FrameBody(0.1f);
            for (int i = 0; i < 2 && sv.active; i++) Host_FrameBody(0.1f);
        }
    } catch (const HostAbort &) {
        // a damaged save ends the level; the program goes on
    } catch (const Fatal &e) {
        fprintf(stderr, "fatal error from a save: %s\n", e.what());
        abort();
    }
    return 0;
}
