// The set-up of a whole local game, shared by the tests, fuzz targets and
// benchmarks that play one: a minimal program with the standard callbacks, a
// game directory written by the kit (base game, maps, program), the host's
// memory block, console capture, host frames run until a condition holds, and
// the tear-down back to the state before the boot. Free of GoogleTest, so the
// fuzz targets and benchmarks can include it as "../tests/game_fixture.h".
#pragma once

#include "client/client.h"
#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"
#include "core/host.h"
#include "host/host.h"
#include "host_boot.h"
#include "kit/basegame.h"
#include "kit/kit.h"
#include "kit/map.h"
#include "kit/program.h"
#include "models/model.h"
#include "net/net.h"
#include "render/screen.h"
#include "server/server.h"
#include "sound/sound.h"
#include "ui/keys.h"
#include "ui/view.h"
#include "vm/progs.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace gamefix {

// A player body that puts a not-solid player at `origin` ("x y z") with
// `movetype`, so no entity stops its moves.
inline std::string PutClientAt(const char *origin, int movetype) {
    return std::string("\n    self.origin = '") + origin + "';\n    self.movetype = " + std::to_string(movetype) +
           ";\n    self.solid = 0;\n    self.view_offset = '0 0 22';\n    self.health = 100;\n";
}

// The player of most tests: standing on the floor of a room at the origin,
// flying free (movetype 8), so no wall stops a move either.
inline const std::string kPutClient = PutClientAt("0 0 24", 8);

// The same player with the base game's player model, and the spawn functions
// of a level that precaches it: for tests that look at what the client lists
// or draws of the player.
inline const std::string kPutClientWithModel = kPutClient + "    SetModel(self, \"progs/player.mdl\");\n";
inline const std::string kPlayerModelSpawns =
    "void worldspawn() { precache_model(\"progs/player.mdl\"); }\nvoid info_player_start() {}\n";

// Binds the callbacks ProgramSource writes to the globals the engine calls.
inline const std::string kBindings = R"(main_function = main;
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

// A Rill program: the body of each callback (empty: it does nothing), the
// declarations before them and the functions after them (spawn functions,
// helpers). Every member has an initialiser, so a designated list may name
// only what a game changes.
struct Program {
    std::string head{};
    std::string start_frame{}, pre_think{}, post_think{}, client_kill{}, client_connect{};
    std::string put_client = kPutClient;
    std::string client_disconnect{}, new_parms{}, change_parms{};
    std::string tail{};
};

// The head, the callbacks in the engine's order, the tail, then the lines
// that bind the callbacks.
inline std::string ProgramSource(const Program &p) {
    auto function = [](const char *name, const std::string &body) {
        return std::string("void ") + name + "() {" + body + "}\n";
    };
    return p.head + function("main", "") + function("StartFrame", p.start_frame) +
           function("PlayerPreThink", p.pre_think) + function("PlayerPostThink", p.post_think) +
           function("ClientKill", p.client_kill) + function("ClientConnect", p.client_connect) +
           function("PutClientInServer", p.put_client) + function("ClientDisconnect", p.client_disconnect) +
           function("SetNewParms", p.new_parms) + function("SetChangeParms", p.change_parms) + p.tail + kBindings;
}

// Rill with the engine's built-ins under their standard names.
inline kit::AsmOptions RillOptions(const char *source_name = "game.rill") {
    kit::AsmOptions o;
    o.source_name = source_name;
    o.standard_builtins = true;
    return o;
}

// Full-bright maps compile fastest; light is for the tests that look at it.
inline kit::MapOptions UnlitMaps() {
    kit::MapOptions o;
    o.light = false;
    return o;
}

// Compiles a map description into basedir/kx1/maps/NAME.bsp, with its .lit
// when the compiler made one.
inline bool WriteMap(const std::string &basedir, const std::string &name, const std::string &description,
                     const kit::MapOptions &options, std::string &error, kit::MapResult *result = nullptr) {
    kit::MapResult local;
    kit::MapResult &map = result ? *result : local;
    const std::string path = basedir + "/kx1/maps/" + name;
    if (!kit::CompileMap(description, options, map, error)) return false;
    if (!kit::WriteFile(path + ".bsp", map.bsp, &error)) return false;
    return map.lit.empty() || kit::WriteFile(path + ".lit", map.lit, &error);
}

// A start-up script that runs only the command line's "+" commands: for
// processes, where no config.cfg of an earlier run may change the next.
inline const char *kCommandLineOnly = "stuffcmds\n";

// What a playable game directory holds besides the base game.
struct Game {
    std::string program{};                         // Rill source, e.g. ProgramSource(...)
    kit::AsmOptions program_options = RillOptions();
    std::vector<std::pair<std::string, std::string>> maps{};   // name, description
    kit::MapOptions map_options = UnlitMaps();
    // False: zarno.rc holds `script` instead of the base game's start-up
    // script, so it binds no keys and runs nothing the test did not ask for.
    bool startup_script = false;
    std::string script{};
    kit::AsmSymbols *symbols = nullptr;            // where the program put things, when wanted
};

// Writes basedir/kx1: the base game, every map and the program as progs.dat.
// On failure `error` says what went wrong.
inline bool WriteGame(const std::string &basedir, const Game &game, std::string &error) {
    const std::string dir = basedir + "/kx1";
    if (!kit::WriteBaseGame(basedir, &error)) return false;
    if (!game.startup_script && !kit::WriteTextFile(dir + "/zarno.rc", game.script, &error)) return false;
    for (const auto &[name, description] : game.maps)
        if (!WriteMap(basedir, name, description, game.map_options, error)) return false;
    std::vector<uint8_t> progs;
    if (!kit::CompileProgram(game.program, game.program_options, progs, error, game.symbols)) return false;
    return kit::WriteFile(dir + "/progs.dat", progs, &error);
}

// The host's memory: one block for the process, made larger when a boot asks
// for more than an earlier one had.
constexpr int kBlockSize = 48 << 20;
inline void *Block(int size = kBlockSize) {
    static void *block = nullptr;
    static int have = 0;
    if (size > have) {
        free(block);
        block = aligned_alloc(64, static_cast<size_t>(size));
        have = size;
    }
    return block;
}

// Everything the host printed since the last boot.
inline std::string &Output() {
    static std::string text;
    return text;
}
inline void Capture(const char *text) { Output() += text; }
// For programs that run long (fuzz targets, benchmarks): printing is dropped.
inline void Discard(const char *) {}

// BootLocalHost with the printing captured in Output().
inline void Boot(const std::string &basedir, const std::vector<const char *> &extra = {}, int block_size = kBlockSize) {
    Output().clear();
    BootLocalHost(basedir, Block(block_size), block_size, Capture, extra);
}

// A dedicated server without LAN drivers, printing captured in Output().
inline void BootDedicated(const std::string &basedir, const char *slots = "4") {
    Output().clear();
    BootLocalHost(basedir, Block(), kBlockSize, Capture, {"-dedicated", slots, "-nolan"}, true);
}

inline void Frames(int n, float seconds = 0.1f) {
    for (int i = 0; i < n; i++) Host_FrameBody(seconds);
}

// Runs host frames until `done` holds, at most `limit` of them; answers
// whether it holds.
template <typename Done> bool FramesUntil(Done done, int limit, float seconds = 0.1f) {
    for (int i = 0; i < limit && !done(); i++) Host_FrameBody(seconds);
    return done();
}
inline bool Playing() { return cls.signon == SIGNON_PLAYING; }

// The 3D view from `origin` at `angles`, 90 degrees wide over the whole
// screen, at client time `time`: what R_RenderView draws next.
inline void SetView(const float *origin, const float *angles, double time) {
    for (int k = 0; k < 3; k++) {
        v_view.origin[k] = origin[k];
        v_view.angles[k] = angles[k];
    }
    cl.time = time;
    scr_vrect = {0, 0, scr_width, scr_height};
    scr_fov_x = 90;
    scr_fov_y = SCR_CalcFov(90, static_cast<float>(scr_width), static_cast<float>(scr_height));
}

// Ends the game a test left running: printing stops being captured, the
// local client disconnects, the server shuts down and every connection closes.
inline void StopGame() {
    con_output_hook = nullptr;
    CL_Disconnect();
    if (sv.active) Host_ShutdownServer(true);
    NET_Shutdown();
    // The sound record lives on the host's memory block, which the next boot
    // reuses: close the device while the record is still the one it opened.
    S_Shutdown();
}

// Puts the subsystems a boot started back as they were before it, for the
// next test in the process (video and input, where a test had them, are shut
// down between StopGame and this).
inline void ResetHost() {
    CL_ResetState();
    NET_ResetState();
    SV_ClearState();
    pr_loaded = false;
    FS_Shutdown();
    Mod_ClearTable();
    Host_ResetState();
    is_dedicated = false;
    key_dest = key_game;
    static const char *none[] = {""};
    COM_SetArgs(1, none);
}

// The game of the host-command tests, shared with the save fuzz target so
// that the saves the tests write load there as they are: a hall with a
// view thing and a box, kills and bumps counted in globals, and spawn
// parameters from both parameter callbacks.
inline std::string CommandHallProgram() {
    return ProgramSource({
        .head = "float kills_run;\nfloat bumps;\n",
        .client_kill = " kills_run = kills_run + 1; ",
        .put_client = PutClientAt("0 0 24", 3),
        .new_parms = " spawn_parm1 = 7; ",
        .change_parms = " spawn_parm2 = 42; ",
        .tail = R"(void bump() { bumps = bumps + 1; self.frags = self.frags + 10; }
void worldspawn() { precache_model("progs/bolt.mdl"); }
void info_player_start() {}
void viewthing() { SetModel(self, "progs/bolt.mdl"); }
void misc_box() { SetModel(self, "progs/bolt.mdl"); }
)",
    });
}

inline const char *kCommandHall = R"(
worldspawn "message" "Command Hall"
room -512 -512 0 512 512 192 wall
entity info_player_start 0 0 24
entity viewthing 100 0 32
entity misc_box -80 120 40
)";

} // namespace gamefix
