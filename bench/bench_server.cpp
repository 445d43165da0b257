// Benchmark of one server frame: 16 client slots on stand-in connections and
// 600 moving entities (physics, then building and sending 16 entity updates).
// Prints microseconds per frame and the share of the 50 ms frame budget of
// the default sys_ticrate.
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "kit/kit.h"
#include "net/net.h"
#include "server/server.h"

#include "../tests/game_fixture.h"
#include "host/host.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Players spread along x; every mover a copy of the level's wall model in
// flight, each with its own velocity.
std::string Program() {
    // The counter n gives each mover its own velocity: at n = 1 the x and y parts are -59.63 and
    // 89.77, at n = 600 they are 162 and -48.
    return gamefix::ProgramSource({
        .head = "float n;\n",
        .put_client = R"(
    n = n + 1;
    self.origin = '0 0 64';
    self.origin_x = n * 100 - 800;
    self.movetype = 8;
    self.view_offset = '0 0 22';
    self.health = 100;
)",
        .tail = R"(void worldspawn() {}
void mover() {
    n = n + 1;
    self.model = "*1";
    self.modelindex = 2;
    self.movetype = 5;
    self.solid = 0;
    self.velocity = '40 30 5';
    self.velocity_x = self.velocity_x + n * 0.37 - 100;
    self.velocity_y = self.velocity_y - n * 0.23 + 60;
}
)",
    });
}

// The stand-in connections: every send is taken, nothing ever arrives.
int BenchInit() { return 0; }
int BenchGet(qsocket *) { return 0; }
int BenchSend(qsocket *, sizebuf *) { return 1; }
bool BenchCanSend(qsocket *) { return true; }
void BenchClose(qsocket *) {}

void Setup() {
    // Both benchmarks and main call this, and the library may enter a benchmark function several
    // times while it looks for an iteration count, so only the first call may do the work.
    static bool done = false;
    if (done) return;
    done = true;
    static std::string dir = kit::MakeTempDir("kestrune-bench-sv");
    std::string desc = "room -1024 -1024 0 1024 1024 512 wall\n"
                       "begin func_wall\nbox -8 -8 0 8 8 16 wall\nend\n"
                       "entity info_player_start 0 0 24\n";
    // The movers stand in a grid of 30 columns and 20 rows at seven heights. The first is at -900
    // -800 40 and the last, i = 599, at 840 720 240, all inside the room.
    for (int i = 0; i < 600; i++)
        desc += "entity mover " + std::to_string((i % 30) * 60 - 900) + " " + std::to_string((i / 30) * 80 - 800) +
                " " + std::to_string(40 + (i % 7) * 50) + "\n";
    std::string error;
    if (!gamefix::WriteGame(dir, {.program = Program(), .maps = {{"bench", desc}}}, error)) {
        fprintf(stderr, "fixture: %s\n", error.c_str());
        exit(1);
    }
    // Static, like dir, so that the argument pointers stay valid after Setup returns.
    static std::vector<const char *> args = {"", "-dedicated", "16", "-nolan", "-basedir", dir.c_str()};
    COM_SetArgs(static_cast<int>(args.size()), args.data());
    is_dedicated = true;
    con_output_hook = gamefix::Discard;
    startup_params parms{};
    parms.basedir = ".";
    parms.argc = com_argc;
    parms.argv = com_argv;
    parms.memsize = 96 << 20;
    parms.membase = gamefix::Block(parms.memsize);
    Host_Init(&parms);

    // The driver entry is filled after Host_Init, so that start-up cannot overwrite it. Nothing
    // here calls Init, so the initialized flag is set by hand.
    net_driver &d = net_drivers[1];
    d.Init = BenchInit;
    d.GetMessage = BenchGet;
    d.SendMessage = BenchSend;
    d.SendUnreliableMessage = BenchSend;
    d.CanSendMessage = BenchCanSend;
    d.CanSendUnreliableMessage = BenchCanSend;
    d.Close = BenchClose;
    d.initialized = true;

    Cmd_RunLine("map bench", 1);
    if (!sv.active) {
        fprintf(stderr, "the level did not spawn\n");
        exit(1);
    }
    net_driverlevel = 1;
    for (int i = 0; i < maxclients; i++) {
        qsocket *s = NET_AllocSocket();
        if (!s) exit(1);
        svs.clients[i].netconnection = s;
        SV_AcceptClient(i);
        net_activeconnections++;
        // The three commands below name no client, so the current client and its entity must be
        // set for each slot first. They then take the client through signon in its usual order.
        host_client = &svs.clients[i];
        sv_player = host_client->ent;
        for (const char *c : {"prespawn", "spawn", "begin"}) Cmd_RunLine(c, 0);
    }
    host_client = nullptr;
    // One tick advances the game by 50 ms, the same span as the budget the result is compared
    // with.
    frame_time = 0.05;
}

void BM_ServerFrame(benchmark::State &state) {
    Setup();
    for (auto _ : state) Host_ServerTick();
    state.SetItemsProcessed(state.iterations());
}

// Runs the physics step alone on the same world, so the gap to BM_ServerFrame shows roughly what
// the rest of a tick costs.
void BM_PhysicsOnly(benchmark::State &state) {
    Setup();
    for (auto _ : state) SV_Physics();
}

}  // namespace

BENCHMARK(BM_PhysicsOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServerFrame)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    // The figure asked for, measured once more in the same run.
    Setup();
    // 200 ticks of 0.05 seconds cover 10 seconds of game time. The Setup call above matters when a
    // filter has kept both benchmarks from running.
    const int frames = 200;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; i++) Host_ServerTick();
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / frames;
    // Despite the name this is the server's edict count, not what a client can see; the world and
    // the players have edicts besides the 600 movers.
    int visible = sv.num_edicts;
    // The budget is 50,000 microseconds, so a tick of 500 prints as a share of 0.0100.
    printf("server frame: %.1f us for 16 clients and %d entities; %.4f of the 50 ms budget (sys_ticrate 0.05)\n", us,
           visible, us / 50000.0);
    return 0;
}
