// Fuzz target for saved games: the input is loaded as a save file's text into
// a whole local host (kit-built base game, map and program); the local client
// then signs on to the loaded game and plays two frames. Server errors are
// fine; a crash or a fatal error is a finding.
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "kit/basegame.h"
#include "kit/kit.h"
#include "kit/map.h"
#include "kit/program.h"
#include "net/protocol.h"
#include "server/host_cmd.h"
#include "server/server.h"
#include "ui/keys.h"

#include "../tests/host_boot.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The test suite's game, so that saves it writes load here as they are.
const char *kProgram = R"(
float kills_run;
float bumps;
void main() {}
void StartFrame() {}
void PlayerPreThink() {}
void PlayerPostThink() {}
void ClientKill() { kills_run = kills_run + 1; }
void ClientConnect() {}
void PutClientInServer() {
    self.origin = '0 0 24';
    self.movetype = 3;
    self.solid = 0;
    self.view_offset = '0 0 22';
    self.health = 100;
}
void ClientDisconnect() {}
void SetNewParms() { spawn_parm1 = 7; }
void SetChangeParms() { spawn_parm2 = 42; }
void bump() { bumps = bumps + 1; self.frags = self.frags + 10; }
void worldspawn() { precache_model("progs/bolt.mdl"); }
void info_player_start() {}
void viewthing() { SetModel(self, "progs/bolt.mdl"); }
void misc_box() { SetModel(self, "progs/bolt.mdl"); }
main_function = main;
frame_start_function = StartFrame;
player_pre_think_function = PlayerPreThink;
player_post_think_function = PlayerPostThink;
client_kill_function = ClientKill;
client_connect_function = ClientConnect;
put_client_function = PutClientInServer;
client_disconnect_function = ClientDisconnect;
new_parms_function = SetNewParms;
change_parms_function = SetChangeParms;
)";

const char *kMap = R"(
worldspawn "message" "Command Hall"
room -512 -512 0 512 512 192 wall
entity info_player_start 0 0 24
entity viewthing 100 0 32
entity misc_box -80 120 40
)";

struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void Setup() {
    sys_fatal_hook = [](const char *m) { throw Fatal(m); };
    static std::string dir = kit::MakeTempDir("kestrune-fuzz-save");
    std::string error;
    kit::MapOptions mopt;
    mopt.light = false;
    kit::MapResult map;
    std::vector<uint8_t> progs;
    kit::AsmOptions popt;
    popt.standard_builtins = true;
    if (!kit::WriteBaseGame(dir, &error) ||
        !kit::CompileMap(kMap, mopt, map, error) || !kit::WriteFile(dir + "/kx1/maps/hall.bsp", map.bsp) ||
        !kit::CompileProgram(kProgram, popt, progs, error) ||
        !kit::WriteFile(dir + "/kx1/progs.dat", progs) || !kit::WriteTextFile(dir + "/kx1/zarno.rc", "")) {
        fprintf(stderr, "%s\n", error.c_str());
        abort();
    }
    constexpr int kBlock = 48 << 20;
    BootLocalHost(dir, aligned_alloc(64, kBlock), kBlock, [](const char *) {}, {"-nolan"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    try {
        // Loading gives up a running game first, so there is one to give up.
        if (!sv.active) Cmd_RunLine("map hall", 1);
        if (!sv.active) abort();
        if (Host_LoadGameFromText(reinterpret_cast<const char *>(data), size)) {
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
