// Fuzz target: arbitrary bytes arrive as one message from a connected,
// spawned client on a running local server. The server must stay up; a bad
// message drops only that client (which is then connected afresh).
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/host.h"
#include "kit/kit.h"
#include "net/net.h"
#include "net/protocol.h"
#include "server/server.h"
#include "ui/keys.h"

#include "../tests/game_fixture.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A walking, solid player, so that moves from the fuzzer run into walls and
// the water of the level.
std::string Program() {
    return gamefix::ProgramSource({
        .put_client = R"(
    self.origin = '0 0 24';
    self.movetype = 3;
    self.solid = 3;
    self.mins = '-16 -16 -24';
    self.maxs = '16 16 32';
    self.view_offset = '0 0 22';
    self.health = 100;
)",
        .tail = "void worldspawn() {}\nvoid info_player_start() {}\n",
    });
}

const char *kMap = R"(
room -256 -256 0 256 256 192 wall
water -64 -64 0 64 64 64
entity info_player_start 0 0 24
)";

struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

qsocket *client_end;

void Drain() {
    if (!client_end) return;
    while (!client_end->disconnected && NET_GetMessage(client_end) > 0) {
    }
}

// A fresh client end, accepted and walked through sign-on.
void Join() {
    if (!sv.active) Cmd_RunLine("map fuzzroom", 1);
    if (!sv.active) abort();
    client_end = NET_Connect("local");
    if (!client_end) abort();
    Host_CheckForNewClients();
    host_client = &svs.clients[0];
    sv_player = host_client->ent;
    for (const char *c : {"prespawn", "spawn", "begin"}) Cmd_RunLine(c, 0);
    SV_ClearClientMessage(host_client);
    host_client = nullptr;
    Drain();
}

void Setup() {
    sys_fatal_hook = [](const char *m) { throw Fatal(m); };
    static std::string dir = kit::MakeTempDir("kestrune-fuzz-clc");
    std::string error;
    if (!gamefix::WriteGame(dir, {.program = Program(), .maps = {{"fuzzroom", kMap}}}, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        abort();
    }
    BootLocalHost(dir, gamefix::Block(), gamefix::kBlockSize, gamefix::Discard, {"-nolan"});
    frame_time = 0.05;
    Join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    if (size > MAX_MSGLEN - 16) size = MAX_MSGLEN - 16;
    try {
        if (!svs.clients[0].active || !client_end || client_end->disconnected) Join();
        // Each input arrives a while after the last, so the client's command
        // budgets are full again and every input's commands reach the server.
        real_time += 2;
        sizebuf msg{false, false, const_cast<uint8_t *>(data), static_cast<int>(size), static_cast<int>(size)};
        NET_SendUnreliableMessage(client_end, &msg);
        Host_ServerTick();
        Drain();
        if (!svs.clients[0].active) {
            // Dropped for bad input: the connection is closed on both ends.
            NET_Close(client_end);
            client_end = nullptr;
        }
    } catch (const HostAbort &) {
        client_end = nullptr;
    } catch (const Fatal &) {
        abort();   // remote input must never end the program
    }
    if (!sv.active) client_end = nullptr;
    return 0;
}
