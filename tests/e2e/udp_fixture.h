// Shared set-up of the UDP end-to-end tests: a game directory written by the
// shared game set-up (base game, one arena map, a program on the standard
// callbacks), the fixture that picks a free port, and the command lines of a
// dedicated server and of windowless client processes that connect to it.
#pragma once

// The engine headers come before process.h: its system headers declare a
// function named link, which would hide the engine's link record.
#include "game_fixture.h"
#include "process.h"

#include "kit/kit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace udp {

using e2e::After;
using e2e::Ask;
using e2e::CountOf;
using e2e::FreeUdpPort;
using e2e::StartClient;

// One room 2048 units wide with a start spot in the middle. Players are
// placed along the x axis by their entity number so that sixteen of them fit
// without touching.
inline std::string ArenaMapText() {
    return "room -1024 -1024 0 1024 1024 256 wall bottom=floor\n"
           "entity info_player_start 0 0 24\n";
}

// The program: every callback the server calls, a player that walks with the
// standard hull and model, and prints that tests can wait for. The frame
// count is readable on the console as scratch1; a program built with extra
// text may bind kill_hook to run on `kill`. `spawned` ends the player's
// placement (after its origin is set).
inline std::string ArenaProgramText(const std::string &spawned = "") {
    return gamefix::ProgramSource({
        .head = "entity spot;\nfloat joined, frames;\nfunction kill_hook;\n",
        .start_frame = R"(
    frames = frames + 1;
    CvarSet("scratch1", FloatToString(frames));
)",
        .client_kill = R"(
    if (kill_hook) kill_hook();
)",
        .client_connect = R"(
    joined = joined + 1;
    BroadcastPrint(self.netname, " joined the arena\n");
)",
        .put_client = R"(
    spot = Find(world, .classname, "info_player_start");
    self.classname = "player";
    self.health = 100;
    self.take_damage = 0;
    self.solid = 3;
    self.movetype = 3;
    self.flags = 8;
    SetModel(self, "progs/player.mdl");
    SetSize(self, '-16 -16 -24', '16 16 32');
    self.view_offset = '0 0 22';
    SetOrigin(self, spot.origin + '-960 0 0' + '112 0 0' * self.colormap);
    ClientPrint(self, "welcome to the arena, ", self.netname, "\n");
)" + spawned,
        .client_disconnect = R"( BroadcastPrint(self.netname, " left the arena\n"); )",
        .tail = gamefix::kPlayerModelSpawns,
    });
}

// What a server prints once its level runs (see ServerArgs).
inline constexpr const char *kServerReady = "arena_ready";
inline constexpr const char *kServerReadyLine = "arena_ready \n";

// A base directory holding kx1/ with the base game, maps/arena.bsp and
// progs.dat; removed when the record goes.
struct Game {
    std::string dir;
    std::string error;

    // `extra_map` and `extra_program` are appended to the arena's texts,
    // `spawned` to the player's placement.
    explicit Game(const std::string &extra_map = "", const std::string &extra_program = "",
                  const std::string &spawned = "") {
        dir = kit::MakeTempDir("kestrune-udp");
        // Only the command line: no config.cfg of an earlier client changes
        // the next one's name or colours.
        ok = gamefix::WriteGame(dir,
                                {.program = ArenaProgramText(spawned) + extra_program,
                                 .program_options = gamefix::RillOptions("arena.rill"),
                                 .maps = {{"arena", ArenaMapText() + extra_map}},
                                 .script = gamefix::kCommandLineOnly},
                                error);
    }
    ~Game() { kit::RemoveTree(dir); }
    Game(const Game &) = delete;
    Game &operator=(const Game &) = delete;

    bool ok = false;

    // A dedicated server on `port` with `slots` client slots, on the arena.
    // Every player of these tests comes from 127.0.0.1, as from a LAN party
    // behind one address: the server lets one address hold every slot
    // unless `extra` says otherwise.
    std::vector<std::string> ServerArgs(int port, int slots, const std::vector<std::string> &extra = {}) const {
        std::vector<std::string> all = {"+net_maxperaddress", std::to_string(slots)};
        all.insert(all.end(), extra.begin(), extra.end());
        return e2e::DedicatedArgs(dir, port, slots, "arena", kServerReady, all);
    }

    // A windowless client that connects to 127.0.0.1:`port` under `name`.
    std::vector<std::string> ClientArgs(int port, const std::string &name,
                                        const std::vector<std::string> &extra = {}) const {
        std::vector<std::string> args = {"-nosound", "-nocdaudio", "-basedir", dir, "+name", name};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("+connect");
        args.push_back("127.0.0.1:" + std::to_string(port));
        return args;
    }
};

// Waits until client `c` (named `name`) is in the game: its own chat line
// comes back only after the server has taken its sign-on's last step (the
// server speaks only to spawned players, and a client's commands arrive in
// order). False when it never does.
inline bool WaitSpawned(e2e::Process &c, const std::string &name) {
    if (!c.WaitFor("welcome to the arena, " + name + "\n")) return false;
    c.Send("say " + name + " is here\n");
    return c.WaitFor(name + ": " + name + " is here\n");
}

// A client whose server ended in order: it was told (the server's disconnect,
// printed with developer 1), did not lose the connection to a time-out or
// an error, and goes on without a game until it quits with status 0.
inline void ExpectToldOfTheServersEnd(e2e::Process &c) {
    EXPECT_TRUE(c.WaitFor("Host_EndGame: Server disconnected\n")) << c.output();
    EXPECT_EQ(c.output().find("Host_Error"), std::string::npos) << c.output();
    EXPECT_TRUE(c.Running());
    EXPECT_EQ(e2e::Quit(c), 0) << c.output();
}

// The x coordinate of client entity `num` as the `entities` listing of
// client `c` shows it ("  1:progs/player.mdl: 0  (-848.0,  0.0, 24.0) ...");
// false when absent.
inline bool EntityX(e2e::Process &c, int num, float *x) {
    std::string text = e2e::Ask(c, "entities");
    char head[16];
    snprintf(head, sizeof head, "\n%3i:progs/", num);
    size_t at = text.find(head);
    if (at == std::string::npos) return false;
    size_t open = text.find('(', at);
    return open != std::string::npos && sscanf(text.c_str() + open, "(%f,", x) == 1;
}

// A test on the arena, for the server it starts and the clients that join.
using ArenaTest = e2e::ServerTest<Game>;

} // namespace udp
