// Shared set-up of the UDP end-to-end tests: a game directory written by the
// content kit (base game, one compiled arena map, a compiled program with the
// standard player callbacks), free UDP ports, and the command lines of a
// dedicated server and of windowless client processes that connect to it.
#pragma once

#include "process.h"

#include "kit/basegame.h"
#include "kit/kit.h"
#include "kit/map.h"
#include "kit/program.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace udp {

// A UDP port that was free a moment ago, for a server to bind a little
// later. It is drawn at random from below the system's ephemeral range: the
// many client sockets of tests running side by side take their ports from
// that range, and one of them could otherwise take this port first.
inline int FreeUdpPort() {
    int low = 32768, high = 60999;
    if (FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
        fclose(f);
    }
    int first = 10000, last = low - 1;
    if (last - first < 1000) {
        first = high + 1;
        last = 65000;
    }
    static std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 200 && last > first; attempt++) {
        int port = std::uniform_int_distribution<int>(first, last)(rng);
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(static_cast<uint16_t>(port));
        bool free = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(fd);
        if (free) return port;
    }
    return -1;
}

// One room 2048 units wide with a start spot in the middle. Players are
// placed along the x axis by their entity number so that sixteen of them fit
// without touching.
inline std::string ArenaMapText() {
    return "room -1024 -1024 0 1024 1024 256 wall bottom=floor\n"
           "entity info_player_start 0 0 24\n";
}

// The program: every callback the server calls, a player that walks with the
// standard hull and model, and prints that tests can wait for.
inline std::string ArenaProgramText() {
    return R"(
entity spot;
float joined, frames;
void main() {}
void worldspawn() { precache_model("progs/player.mdl"); }
void info_player_start() {}
// The frame count, readable on the console as scratch1.
void StartFrame() {
    frames = frames + 1;
    CvarSet("scratch1", FloatToString(frames));
}
void PlayerPreThink() {}
void PlayerPostThink() {}
// A program built with extra text may bind kill_hook to run on `kill`.
function kill_hook;
void ClientKill() {
    if (kill_hook) kill_hook();
}
void SetNewParms() {}
void SetChangeParms() {}
void ClientConnect() {
    joined = joined + 1;
    BroadcastPrint(self.netname, " joined the arena\n");
}
void PutClientInServer() {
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
}
void ClientDisconnect() { BroadcastPrint(self.netname, " left the arena\n"); }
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
}

// What a server prints once its level runs (see ServerArgs).
inline constexpr const char *kServerReady = "arena_ready";
inline constexpr const char *kServerReadyLine = "arena_ready \n";

// A base directory holding kx1/ with the base game, maps/arena.bsp and
// progs.dat; removed when the record goes.
struct Game {
    std::string dir;
    std::string error;

    // `extra_map` and `extra_program` are appended to the arena's texts.
    explicit Game(const std::string &extra_map = "", const std::string &extra_program = "") {
        dir = kit::MakeTempDir("kestrune-udp");
        if (!kit::WriteBaseGame(dir, &error)) return;
        // Only the command line: no config.cfg of an earlier client changes
        // the next one's name or colours.
        if (!kit::WriteTextFile(dir + "/kx1/zarno.rc", "stuffcmds\n", &error)) return;
        kit::MapOptions mopt;
        mopt.light = false;
        kit::MapResult map;
        if (!kit::CompileMap(ArenaMapText() + extra_map, mopt, map, error)) return;
        if (!kit::WriteFile(dir + "/kx1/maps/arena.bsp", map.bsp, &error)) return;
        kit::AsmOptions popt;
        popt.standard_builtins = true;
        popt.source_name = "arena.rill";
        std::vector<uint8_t> progs;
        if (!kit::CompileProgram(ArenaProgramText() + extra_program, popt, progs, error)) return;
        if (!kit::WriteFile(dir + "/kx1/progs.dat", progs, &error)) return;
        ok = true;
    }
    ~Game() { kit::RemoveTree(dir); }
    Game(const Game &) = delete;
    Game &operator=(const Game &) = delete;

    bool ok = false;

    // A dedicated server on `port` with `slots` client slots, on the arena.
    std::vector<std::string> ServerArgs(int port, int slots, const std::vector<std::string> &extra = {}) const {
        std::vector<std::string> args = {"-dedicated", std::to_string(slots), "-port", std::to_string(port),
                                         "-basedir", dir, "+sys_ticrate", "0.02"};
        args.insert(args.end(), extra.begin(), extra.end());
        // The echo runs after the level has spawned: tests wait for it.
        for (const char *a : {"+map", "arena", "+echo", kServerReady}) args.push_back(a);
        return args;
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

// Client processes run with the null video whether or not the suite's
// environment says so (the test binary may be run by hand).
inline std::unique_ptr<e2e::Process> StartClient(const std::vector<std::string> &args) {
    return std::make_unique<e2e::Process>(args, std::vector<std::string>{"KESTRUNE_VIDEO=null"});
}

// Waits until client `c` (named `name`) is in the game: its own chat line
// comes back only after the server has taken its sign-on's last step (the
// server speaks only to spawned players, and a client's commands arrive in
// order). False when it never does.
inline bool WaitSpawned(e2e::Process &c, const std::string &name) {
    if (!c.WaitFor("welcome to the arena, " + name + "\n")) return false;
    c.Send("say " + name + " is here\n");
    return c.WaitFor(name + ": " + name + " is here\n");
}

// The text a process printed after `from`.
inline std::string After(const e2e::Process &p, size_t from) {
    return from < p.output().size() ? p.output().substr(from) : std::string();
}

// Counts the occurrences of `what` in `text`.
inline int CountOf(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

// Runs `command` and waits until an echo after it has come back, so the
// command's own output is complete; answers that output.
inline std::string Ask(e2e::Process &p, const std::string &command) {
    static int serial;
    std::string mark = "udp_mark_" + std::to_string(++serial);
    size_t from = p.output().size();
    p.Send(command + "\necho " + mark + "\n");
    if (!p.WaitFor(mark + " \n")) return {};
    std::string text = After(p, from);
    return text.substr(0, text.find(mark + " \n"));
}

} // namespace udp
