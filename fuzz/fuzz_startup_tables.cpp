// Fuzz target for the two tables a client reads by fixed offsets from start-up
// on: the input is split into "gfx/palette.lmp" (as long as its first two
// bytes say, little-endian) and "gfx/colormap.lmp" (the rest), written over a
// kit-built game; a whole local host starts on them, starts a level (the
// player's colours are translated through the colour map) and plays a frame.
// A table too short is refused by a fatal error naming it; any other fatal
// error, a trashed hunk or a crash is a finding.
#include "core/cmd.h"
#include "core/host.h"
#include "core/zone.h"
#include "kit/kit.h"
#include "render/vid.h"
#include "server/server.h"

#include "fuzz_common.h"
#include "../tests/game_fixture.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string game_dir;

// The host-command tests' game: a hall the local player signs on to.
void Setup() {
    fuzzcommon::ThrowOnFatal();
    game_dir = kit::MakeTempDir("kestrune-fuzz-tables");
    std::string error;
    if (gamefix::WriteGame(game_dir, {.program = gamefix::CommandHallProgram(), .maps = {{"hall", gamefix::kCommandHall}}},
                           error))
        return;
    fprintf(stderr, "%s\n", error.c_str());
    abort();
}

// The refusal start-up gives a table too short to use.
bool RefusesAShortTable(const char *message) {
    for (const char *file : {"gfx/palette.lmp is ", "gfx/colormap.lmp is "})
        if (!strncmp(message, file, strlen(file)) && strstr(message, " bytes long; it must hold at least "))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    size_t palette = size >= 2 ? data[0] | size_t(data[1]) << 8 : 0;
    size_t rest = size >= 2 ? size - 2 : 0;
    if (palette > rest) palette = rest;
    const uint8_t *body = data + (size >= 2 ? 2 : size);
    if (!kit::WriteFile(game_dir + "/kx1/gfx/palette.lmp", std::vector<uint8_t>(body, body + palette)) ||
        !kit::WriteFile(game_dir + "/kx1/gfx/colormap.lmp", std::vector<uint8_t>(body + palette, body + rest)))
        abort();
    try {
        BootLocalHost(game_dir, gamefix::Block(), gamefix::kBlockSize, gamefix::Discard, {"-nolan"});
        Cmd_RunLine("map hall", 1);
        gamefix::FramesUntil(gamefix::Playing, 16);
        gamefix::Frames(1);
        Hunk_Check();
    } catch (const HostAbort &e) {
        fprintf(stderr, "server error from the start-up tables: %s\n", e.what());
        abort();
    } catch (const std::runtime_error &e) {   // a fatal error
        if (!RefusesAShortTable(e.what())) {
            fprintf(stderr, "fatal error from the start-up tables: %s\n", e.what());
            abort();
        }
    }
    gamefix::StopGame();
    VID_Shutdown();
    gamefix::ResetHost();
    return 0;
}
