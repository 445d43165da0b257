// End-to-end over UDP with several client processes on one dedicated server:
// each sees the others' entities move, chat reaches every player (team chat
// only the sender's team under teamplay), kick takes a player off, and a
// client beyond the slot limit is rejected until a slot frees.
#include "udp_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using e2e::Process;

struct UdpPlayers : udp::ArenaTest {
    std::unique_ptr<Process> Join(const std::string &name, const std::vector<std::string> &extra = {}) {
        auto c = udp::StartClient(game.ClientArgs(port, name, extra));
        EXPECT_TRUE(udp::WaitSpawned(*c, name)) << c->output();
        return c;
    }
};

TEST_F(UdpPlayers, EachSeesTheOthersMoveAndChatReachesThem) {
    Process server(game.ServerArgs(port, 3, {"+hostname", "arena_host", "+teamplay", "1"}));
    ASSERT_TRUE(server.WaitFor(udp::kServerReadyLine)) << server.output();
    auto alice = Join("alice", {"+color", "1", "1"});   // team 2
    auto bob = Join("bob", {"+color", "2", "2"});       // team 3
    auto carol = Join("carol", {"+color", "4", "1"});   // team 2
    ASSERT_FALSE(HasFatalFailure());

    // Alice (entity 1, placed at x = -848) walks along +x; the other two
    // follow her in their own copies of the world.
    float bx = 0, cx = 0;
    for (int i = 0; i < 200 && bx != -848; i++) udp::EntityX(*bob, 1, &bx);
    ASSERT_EQ(bx, -848) << bob->output();
    alice->Send("+forward\n");
    for (int i = 0; i < 300 && bx < -848 + 64; i++) udp::EntityX(*bob, 1, &bx);
    for (int i = 0; i < 300 && cx < -848 + 64; i++) udp::EntityX(*carol, 1, &cx);
    alice->Send("-forward\n");
    EXPECT_GE(bx, -848 + 64) << bob->output();
    EXPECT_GE(cx, -848 + 64) << carol->output();
    // Bob and carol stood still: alice sees them where the program put them.
    float ax = 0;
    EXPECT_TRUE(udp::EntityX(*alice, 2, &ax));
    EXPECT_EQ(ax, -960 + 2 * 112);

    // say reaches everyone, the speaker included, and the server console.
    alice->Send("say hello all\n");
    for (Process *p : {alice.get(), bob.get(), carol.get(), &server})
        EXPECT_TRUE(p->WaitFor("alice: hello all\n")) << p->output();

    // Team chat under teamplay: alice's team (bottom colour 1) only.
    alice->Send("say_team team two only\n");
    ASSERT_TRUE(server.WaitFor("alice: team two only\n")) << server.output();
    EXPECT_TRUE(carol->WaitFor("alice: team two only\n")) << carol->output();
    EXPECT_TRUE(alice->WaitFor("alice: team two only\n")) << alice->output();
    // The server speaks after the team message; each client's messages come
    // in order, so bob has seen all he will of it once this arrives.
    server.Send("say from the console\n");
    for (Process *p : {alice.get(), bob.get(), carol.get()})
        EXPECT_TRUE(p->WaitFor("<arena_host> from the console\n")) << p->output();
    EXPECT_EQ(bob->output().find("team two only"), std::string::npos) << bob->output();

    // Without teamplay team chat is everyone's.
    server.Send("teamplay 0\n");
    ASSERT_TRUE(udp::Ask(server, "teamplay").find("\"teamplay\" is \"0\"") != std::string::npos);
    alice->Send("say_team now for all\n");
    for (Process *p : {alice.get(), bob.get(), carol.get()})
        EXPECT_TRUE(p->WaitFor("alice: now for all\n")) << p->output();

    for (Process *p : {alice.get(), bob.get(), carol.get()}) EXPECT_EQ(e2e::Quit(*p), 0) << p->output();
    EXPECT_EQ(e2e::Quit(server), 0) << server.output();
}

// A new name and a pause travel from one player through the server to the
// others.
TEST_F(UdpPlayers, RenameAndPauseReachTheOthers) {
    Process server(game.ServerArgs(port, 3));
    ASSERT_TRUE(server.WaitFor(udp::kServerReadyLine)) << server.output();
    auto alice = Join("alice");
    auto bob = Join("bob");
    ASSERT_FALSE(HasFatalFailure());

    alice->Send("name ally\n");
    ASSERT_TRUE(server.WaitFor("alice renamed to ally\n")) << server.output();
    alice->Send("say new name\n");
    EXPECT_TRUE(bob->WaitFor("ally: new name\n")) << bob->output();
    bob->Send("status\n");
    EXPECT_TRUE(bob->WaitFor("#1  ally")) << bob->output();

    alice->Send("pause\n");
    EXPECT_TRUE(bob->WaitFor("ally paused the game\n")) << bob->output();
    // While paused nobody moves: bob's walk leaves him where he stood.
    int before = udp::CountOf(udp::Ask(*bob, "viewpos"), "Viewpos: (-736 0 ");
    bob->Send("+forward\n");
    for (int i = 0; i < 20; i++) udp::Ask(*bob, "viewpos");
    std::string still = udp::Ask(*bob, "viewpos");
    bob->Send("-forward\n");
    EXPECT_EQ(before, 1);
    EXPECT_NE(still.find("Viewpos: (-736 0 "), std::string::npos) << still;
    alice->Send("pause\n");
    EXPECT_TRUE(bob->WaitFor("ally unpaused the game\n")) << bob->output();

    for (Process *p : {alice.get(), bob.get()}) EXPECT_EQ(e2e::Quit(*p), 0) << p->output();
    EXPECT_EQ(e2e::Quit(server), 0) << server.output();
}

TEST_F(UdpPlayers, SlotLimitRejectsUntilAKickFreesASlot) {
    // Eight slots reserved, two in use: maxplayers before the level starts.
    Process server(game.ServerArgs(port, 8, {"+maxplayers", "2"}));
    ASSERT_TRUE(server.WaitFor(udp::kServerReadyLine)) << server.output();
    EXPECT_NE(udp::Ask(server, "maxplayers 3").find("maxplayers can not be changed while a server is running.\n"),
              std::string::npos);

    auto alice = Join("alice");
    auto bob = Join("bob");
    ASSERT_FALSE(HasFatalFailure());

    auto carol = udp::StartClient(game.ClientArgs(port, "carol"));
    ASSERT_TRUE(carol->WaitFor("Server is full.\n")) << carol->output();
    EXPECT_EQ(carol->output().find("Connection accepted"), std::string::npos) << carol->output();
    server.Send("status\n");
    ASSERT_TRUE(server.WaitFor("players: 2 active (2 max)\n")) << server.output();

    // A remote player may not kick: bob's try changes nothing. His chat line
    // after it shows the server has handled the kick by then.
    bob->Send("kick alice\nsay after my kick\n");
    ASSERT_TRUE(server.WaitFor("bob: after my kick\n")) << server.output();
    EXPECT_EQ(server.output().find("Client alice removed"), std::string::npos) << server.output();
    EXPECT_EQ(alice->output().find("Kicked by"), std::string::npos) << alice->output();

    // The console kicks by slot number, with a reason.
    server.Send("kick # 2 too slow\n");
    EXPECT_TRUE(bob->WaitFor("Kicked by Console: too slow\n")) << bob->output();
    ASSERT_TRUE(server.WaitFor("Client bob removed\n")) << server.output();

    // The freed slot takes carol on her next try.
    carol->Send("connect 127.0.0.1:" + std::to_string(port) + "\n");
    EXPECT_TRUE(udp::WaitSpawned(*carol, "carol")) << carol->output();
    EXPECT_TRUE(alice->WaitFor("carol joined the arena\n")) << alice->output();

    for (Process *p : {alice.get(), bob.get(), carol.get()}) EXPECT_EQ(e2e::Quit(*p), 0) << p->output();
    EXPECT_EQ(e2e::Quit(server), 0) << server.output();
}

} // namespace
