// End-to-end over UDP on 127.0.0.1: a dedicated server process and windowless
// client processes that connect to it with +connect, sign on, move, show up
// in the server's status report and free their slot when they quit.
#include "udp_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using e2e::Process;

struct UdpSession : udp::ArenaTest {};

// The client's own idea of where it stands: "Viewpos: (x y z) ...".
bool ViewPos(Process &c, int *x, int *y, int *z) {
    std::string text = udp::Ask(c, "viewpos");
    size_t at = text.find("Viewpos: (");
    return at != std::string::npos && sscanf(text.c_str() + at, "Viewpos: (%d %d %d)", x, y, z) == 3;
}

// Connects a client that was in the arena once again and waits until it is
// welcomed a second time.
bool ComesBack(Process &c, int port, const std::string &name) {
    const std::string welcome = "welcome to the arena, " + name + "\n";
    c.Send("connect 127.0.0.1:" + std::to_string(port) + "\n");
    for (int i = 0; i < 200 && udp::CountOf(c.output(), welcome) < 2; i++) udp::Ask(c, "viewpos");
    return udp::CountOf(c.output(), welcome) == 2;
}

TEST_F(UdpSession, ClientSignsOnMovesAndFreesItsSlot) {
    Process server(game.ServerArgs(port, 4));
    ASSERT_TRUE(server.WaitFor(udp::kServerReadyLine)) << server.output();

    auto client = udp::StartClient(game.ClientArgs(port, "alice"));
    ASSERT_TRUE(client->WaitFor("Connection accepted\n")) << client->output();
    ASSERT_TRUE(client->WaitFor("welcome to the arena, alice\n")) << client->output();
    ASSERT_TRUE(server.WaitFor("alice entered the game\n")) << server.output();
    EXPECT_NE(client->output().find("trying...\n"), std::string::npos);

    // Placed by the program at x = -960 + 112 * entity number (1); the first
    // entity update may still be on its way.
    int x0 = 0, y0 = 0, z0 = 0;
    for (int i = 0; i < 200 && x0 != -848; i++) ASSERT_TRUE(ViewPos(*client, &x0, &y0, &z0)) << client->output();
    EXPECT_EQ(x0, -848);
    EXPECT_EQ(y0, 0);

    // Walking forward along the start yaw (0: +x) until the position changes.
    client->Send("+forward\n");
    int x = x0, y = y0, z = z0;
    for (int i = 0; i < 200 && x < x0 + 64; i++) ASSERT_TRUE(ViewPos(*client, &x, &y, &z)) << client->output();
    client->Send("-forward\n");
    EXPECT_GE(x, x0 + 64) << client->output();

    size_t mark = server.output().size();
    server.Send("status\n");
    ASSERT_TRUE(server.WaitFor("players: 1 active (4 max)\n")) << server.output();
    ASSERT_TRUE(server.WaitFor("   127.0.0.1:")) << server.output();
    std::string status = udp::After(server, mark);
    EXPECT_NE(status.find("map:     arena\n"), std::string::npos) << status;
    EXPECT_NE(status.find("#1  alice           "), std::string::npos) << status;
    // The connection's record by the address status shows.
    size_t at = status.find("   127.0.0.1:");
    std::string address = status.substr(at + 3, status.find('\n', at) - at - 3);
    std::string stats = udp::Ask(server, "net_stats " + address);
    EXPECT_NE(stats.find("canSend = "), std::string::npos) << address << "\n" << stats;

    // status typed on the client goes to the server and comes back.
    client->Send("status\n");
    ASSERT_TRUE(client->WaitFor("players: 1 active (4 max)\n")) << client->output();
    ASSERT_TRUE(client->WaitFor("#1  alice")) << client->output();

    EXPECT_EQ(e2e::Quit(*client), 0) << client->output();
    ASSERT_TRUE(server.WaitFor("Client alice removed\n")) << server.output();
    mark = server.output().size();
    server.Send("status\n");
    ASSERT_TRUE(server.WaitFor("players: 0 active (4 max)\n")) << server.output();

    EXPECT_EQ(e2e::Quit(server), 0) << server.output();
}

// disconnect and connect again from the same process: the server drops the
// old connection at once and takes the new one into the same slot.
TEST_F(UdpSession, AClientDisconnectsAndComesBack) {
    Process server(game.ServerArgs(port, 4));
    ASSERT_TRUE(server.WaitFor(udp::kServerReadyLine)) << server.output();
    auto client = udp::StartClient(game.ClientArgs(port, "alice"));
    ASSERT_TRUE(udp::WaitSpawned(*client, "alice")) << client->output();

    client->Send("disconnect\n");
    ASSERT_TRUE(server.WaitFor("Client alice removed\n")) << server.output();
    ASSERT_TRUE(ComesBack(*client, port, "alice")) << client->output();
    client->Send("say back again\n");
    EXPECT_TRUE(server.WaitFor("alice: back again\n")) << server.output();
    server.Send("status\n");
    EXPECT_TRUE(server.WaitFor("players: 1 active (4 max)\n")) << server.output();
    EXPECT_TRUE(server.WaitFor("#1  alice")) << server.output();

    EXPECT_EQ(e2e::Quit(*client), 0) << client->output();
    EXPECT_EQ(e2e::Quit(server), 0) << server.output();
}

// The arena with a program that fails when a player types `kill`.
struct FaultyArenaGame : udp::Game {
    FaultyArenaGame() : udp::Game("", "void kill_fault() { Error(\"kill fault\\n\"); }\nkill_hook = kill_fault;\n") {}
};
using FaultyArena = e2e::ServerTest<FaultyArenaGame>;

// A program error a player can cause ends the level, not the server: the
// player is told why, the server starts the level again, takes a `map` from
// its console, and the player can come back.
TEST_F(FaultyArena, AProgramErrorEndsTheLevelButNotTheServer) {
    Process server(game.ServerArgs(port, 4));
    ASSERT_TRUE(server.WaitFor(udp::kServerReadyLine)) << server.output();
    auto client = udp::StartClient(game.ClientArgs(port, "alice", {"+developer", "1"}));
    ASSERT_TRUE(udp::WaitSpawned(*client, "alice")) << client->output();

    client->Send("kill\n");
    ASSERT_TRUE(server.WaitFor("Host_Error: Program error\n")) << server.output();
    EXPECT_TRUE(client->WaitFor("Server error: Program error\n")) << client->output();
    EXPECT_TRUE(client->WaitFor("Host_EndGame: Server disconnected\n")) << client->output();
    ASSERT_TRUE(server.WaitFor("Restarting arena after the error\n")) << server.output();
    EXPECT_NE(server.output().find("kill fault"), std::string::npos) << server.output();
    EXPECT_NE(udp::Ask(server, "status").find("map:     arena\n"), std::string::npos) << server.output();

    udp::Ask(server, "map arena");
    EXPECT_NE(udp::Ask(server, "status").find("map:     arena\n"), std::string::npos) << server.output();
    ASSERT_TRUE(ComesBack(*client, port, "alice")) << client->output();
    client->Send("say back again\n");
    EXPECT_TRUE(server.WaitFor("alice: back again\n")) << server.output();

    EXPECT_EQ(e2e::Quit(*client), 0) << client->output();
    EXPECT_EQ(e2e::Quit(server), 0) << server.output();
}

// Nobody answers on the port: three tries, then the client says so and goes
// on without a game.
TEST_F(UdpSession, ConnectingToNobodyGivesUp) {
    auto client = udp::StartClient(game.ClientArgs(port, "alice"));
    ASSERT_TRUE(client->WaitFor("No Response\n")) << client->output();
    EXPECT_EQ(udp::CountOf(client->output(), "still trying...\n"), 3) << client->output();
    EXPECT_TRUE(client->WaitFor("Host_Error: CL_Connect: connect failed")) << client->output();
    EXPECT_TRUE(client->Running());
    EXPECT_EQ(e2e::Quit(*client), 0) << client->output();
}

// The server goes first: its players are told, and their processes go on
// without a game rather than with an error.
TEST_F(UdpSession, ServerQuitEndsTheClientsGame) {
    Process server(game.ServerArgs(port, 4));
    ASSERT_TRUE(server.WaitFor(udp::kServerReadyLine)) << server.output();
    auto client = udp::StartClient(game.ClientArgs(port, "bob", {"+developer", "1"}));
    ASSERT_TRUE(udp::WaitSpawned(*client, "bob")) << client->output();

    EXPECT_EQ(e2e::Quit(server), 0) << server.output();
    udp::ExpectToldOfTheServersEnd(*client);
}

// A peer that dies without a word: each side drops the other once
// net_messagetimeout passes without a message.
TEST_F(UdpSession, ASilentPeerTimesOut) {
    auto server = std::make_unique<Process>(game.ServerArgs(port, 4, {"+net_messagetimeout", "2"}));
    ASSERT_TRUE(server->WaitFor(udp::kServerReadyLine)) << server->output();
    auto killed = udp::StartClient(game.ClientArgs(port, "alice"));
    ASSERT_TRUE(udp::WaitSpawned(*killed, "alice")) << killed->output();
    killed.reset();   // SIGKILL: no disconnect message
    EXPECT_TRUE(server->WaitFor("Client alice removed\n")) << server->output();
    EXPECT_EQ(server->output().find("disconnected socket"), std::string::npos) << server->output();

    auto client = udp::StartClient(game.ClientArgs(port, "bob", {"+net_messagetimeout", "2"}));
    ASSERT_TRUE(udp::WaitSpawned(*client, "bob")) << client->output();
    server.reset();
    EXPECT_TRUE(client->WaitFor("Host_Error: CL_ReadFromServer: lost server connection\n")) << client->output();
    EXPECT_TRUE(client->Running());
    EXPECT_EQ(e2e::Quit(*client), 0) << client->output();
}

// A level change on the server: the players are told to reconnect and sign
// on to the new level over the same connection.
TEST_F(UdpSession, PlayersFollowALevelChange) {
    Process server(game.ServerArgs(port, 4));
    ASSERT_TRUE(server.WaitFor(udp::kServerReadyLine)) << server.output();
    auto alice = udp::StartClient(game.ClientArgs(port, "alice"));
    ASSERT_TRUE(udp::WaitSpawned(*alice, "alice")) << alice->output();
    auto bob = udp::StartClient(game.ClientArgs(port, "bob"));
    ASSERT_TRUE(udp::WaitSpawned(*bob, "bob")) << bob->output();

    server.Send("changelevel arena\n");
    for (auto *c : {alice.get(), bob.get()}) {
        // The second welcome comes from the new level.
        for (int i = 0; i < 200 && udp::CountOf(c->output(), "welcome to the arena") < 2; i++) udp::Ask(*c, "viewpos");
        EXPECT_EQ(udp::CountOf(c->output(), "welcome to the arena"), 2) << c->output();
    }
    // Each is in the game again once its own chat comes back.
    for (auto [c, name] : {std::pair{alice.get(), "alice"}, std::pair{bob.get(), "bob"}}) {
        c->Send(std::string("say ") + name + " is back\n");
        EXPECT_TRUE(c->WaitFor(std::string(name) + ": " + name + " is back\n")) << c->output();
    }
    alice->Send("say on the new level\n");
    EXPECT_TRUE(bob->WaitFor("alice: on the new level\n")) << bob->output();
    server.Send("status\n");
    EXPECT_TRUE(server.WaitFor("players: 2 active (4 max)\n")) << server.output();

    for (auto *c : {alice.get(), bob.get()}) EXPECT_EQ(e2e::Quit(*c), 0) << c->output();
    EXPECT_EQ(e2e::Quit(server), 0) << server.output();
}

// The port command on a running server moves the accept socket; players
// already in keep their own connections.
TEST_F(UdpSession, PortCommandMovesTheAcceptSocket) {
    Process server(game.ServerArgs(port, 4));
    ASSERT_TRUE(server.WaitFor(udp::kServerReadyLine)) << server.output();
    auto alice = udp::StartClient(game.ClientArgs(port, "alice"));
    ASSERT_TRUE(udp::WaitSpawned(*alice, "alice")) << alice->output();

    int moved = udp::FreeUdpPort();
    ASSERT_GT(moved, 0);
    server.Send("port " + std::to_string(moved) + "\n");
    EXPECT_NE(udp::Ask(server, "port").find("\"port\" is \"" + std::to_string(moved) + "\""), std::string::npos);
    auto bob = udp::StartClient(game.ClientArgs(moved, "bob"));
    ASSERT_TRUE(udp::WaitSpawned(*bob, "bob")) << bob->output();
    alice->Send("say still with you\n");
    EXPECT_TRUE(bob->WaitFor("alice: still with you\n")) << bob->output();

    for (auto *c : {alice.get(), bob.get()}) EXPECT_EQ(e2e::Quit(*c), 0) << c->output();
    EXPECT_EQ(e2e::Quit(server), 0) << server.output();
}

// A level whose sign-on data (baselines and static entities) is far larger
// than one network message reaches a client over UDP in pieces; so does a
// program's long greeting printed to a player in one frame.
TEST(UdpSignon, ALargeSignonArrivesInPieces) {
    std::string map;
    int posts = 0;
    for (int x = -960; x <= 960; x += 64)
        for (int y = -960; y <= 960; y += 64) {
            bool post = (x / 64 + y / 64) % 3 == 0;
            map += std::string("entity ") + (post ? "post " : "lamp ") + std::to_string(x) + " " +
                   std::to_string(y) + " 200\n";
            posts += post;
        }
    udp::Game game(map, R"(
void post() { precache_model("progs/bolt.mdl"); SetModel(self, "progs/bolt.mdl"); }
void lamp() { precache_model("progs/bolt2.mdl"); SetModel(self, "progs/bolt2.mdl"); MakeStatic(self); }
void Rules() {
    for (float i = 1; i <= 400; i++)
        ClientPrint(self, "rules of the arena, line ", FloatToString(i), " of 400\n");
}
kill_hook = Rules;
)");
    ASSERT_TRUE(game.ok) << game.error;
    int port = udp::FreeUdpPort();
    ASSERT_GT(port, 0);
    Process server(game.ServerArgs(port, 4));
    ASSERT_TRUE(server.WaitFor(udp::kServerReadyLine)) << server.output();
    auto alice = udp::StartClient(game.ClientArgs(port, "alice"));
    ASSERT_TRUE(udp::WaitSpawned(*alice, "alice")) << alice->output();
    int seen = 0;
    for (int i = 0; i < 100 && seen < posts; i++) seen = udp::CountOf(udp::Ask(*alice, "entities"), "progs/bolt.mdl");
    EXPECT_EQ(seen, posts);
    // kill runs the program's ClientKill: 400 lines, some 16 kilobytes.
    alice->Send("kill\n");
    EXPECT_TRUE(alice->WaitFor("rules of the arena, line 400 of 400\n")) << alice->output();
    EXPECT_EQ(udp::CountOf(alice->output(), "rules of the arena, line "), 400);
    EXPECT_EQ(alice->output().find("Host_Error"), std::string::npos) << alice->output();
    EXPECT_EQ(e2e::Quit(*alice), 0) << alice->output();
    EXPECT_EQ(e2e::Quit(server), 0) << server.output();
}

} // namespace
