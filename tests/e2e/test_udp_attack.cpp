// Attacks on a dedicated server over UDP: raw-socket clients that speak the
// datagram protocol themselves flood chat and commands from one and from
// three connections, grab slots from many source ports, send names and chat
// full of control characters and moves stamped with no time. Real players
// (client processes) stay connected and in play throughout, a freed slot
// takes a new one, the console never shows a raw control character, and
// every client the server drops is named on its console with the reason.
#include "udp_fixture.h"
#include "raw_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using e2e::Process;
using rawnet::RawClient;

struct UdpAttack : udp::ArenaTest {
    std::unique_ptr<Process> Join(const std::string &name) {
        auto c = udp::StartClient(game.ClientArgs(port, name));
        EXPECT_TRUE(udp::WaitSpawned(*c, name)) << c->output();
        return c;
    }
    // A raw client from `source` that is in the game as `name`.
    std::unique_ptr<RawClient> Intruder(const std::string &source, const std::string &name) {
        auto r = std::make_unique<RawClient>(source, port);
        EXPECT_TRUE(r->ok());
        EXPECT_TRUE(r->Connect()) << r->reject();
        EXPECT_TRUE(r->SignOn(name));
        return r;
    }
};

// The first byte that would move a terminal (below 32 but the line end, or
// 127), as its offset; npos when there is none.
size_t RawControlAt(const std::string &text) {
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 32 && c != '\n') || c == 127) return i;
    }
    return std::string::npos;
}

double SecondsSince(rawnet::Clock::time_point start) {
    return std::chrono::duration<double>(rawnet::Clock::now() - start).count();
}

// Sends `packets` unreliable messages of 32 copies of `command` from each
// flooder in turn while `mover` walks; `watcher` must see the mover's entity
// (number `mover_entity`) go on moving. Answers the x positions it saw.
std::vector<float> Flood(const std::vector<RawClient *> &flooders, const std::string &command, int packets,
                         Process &watcher, int mover_entity) {
    std::vector<float> seen;
    rawnet::Bytes message = rawnet::Commands(std::vector<std::string>(32, command));
    for (int p = 0; p < packets; p++) {
        for (RawClient *f : flooders) f->SendUnreliable(message);
        for (RawClient *f : flooders) f->Pump(2);
        if (p % 25 == 24) {
            float x = 0;
            if (udp::EntityX(watcher, mover_entity, &x)) seen.push_back(x);
        }
    }
    return seen;
}

TEST_F(UdpAttack, ChatFloodsFromOneAndFromThreeConnectionsCostOnlyTheFlooders) {
    Process server(game.ServerArgs(port, 6, {"+net_maxperaddress", "2"}));
    ASSERT_TRUE(server.WaitFor(udp::kServerReadyLine)) << server.output();
    auto alice = Join("alice");
    auto bob = Join("bob");
    ASSERT_FALSE(HasFatalFailure());

    // One connection: 200 packets of 32 lines each, as fast as it can.
    auto evil = Intruder("127.0.0.2", "evil");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(alice->WaitFor("evil joined the arena\n")) << alice->output();
    bob->Send("+forward\n");   // along +x, away from the others
    auto start = rawnet::Clock::now();
    std::vector<float> seen = Flood({evil.get()}, "say flood", 200, *alice, 2);
    alice->Send("say after the flood\n");
    ASSERT_TRUE(bob->WaitFor("alice: after the flood\n")) << bob->output();
    ASSERT_TRUE(alice->WaitFor("alice: after the flood\n")) << alice->output();
    // By now the server has handled all it will of the flood.
    double seconds = SecondsSince(start);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_GT(seen.back(), seen.front()) << ::testing::PrintToString(seen);
    // Two seconds' worth at first, then four lines a second; 6400 were sent.
    int heard = udp::CountOf(alice->output(), "evil: flood\n");
    EXPECT_GE(heard, 1);
    EXPECT_LE(heard, 8 + 4 * (seconds + 1)) << seconds;
    EXPECT_TRUE(server.WaitFor("evil (127.0.0.2:")) << server.output();
    EXPECT_TRUE(server.WaitFor(" sends commands too fast; dropping some\n")) << server.output();

    // Three connections from two hosts, one of them between its sign-on
    // steps: its `spawn` greets everyone each time it runs.
    auto evil2 = Intruder("127.0.0.2", "evil2");
    auto evil3 = std::make_unique<RawClient>("127.0.0.3", port);
    ASSERT_TRUE(evil3->Connect()) << evil3->reject();
    ASSERT_TRUE(evil3->SendReliable(rawnet::Commands({"prespawn", "name evil3"})));
    ASSERT_FALSE(HasFatalFailure());
    int joins_before = udp::CountOf(alice->output(), " joined the arena\n");
    bob->Send("-forward\n+back\n");
    start = rawnet::Clock::now();
    std::vector<float> seen3 = Flood({evil.get(), evil2.get()}, "say_team flood", 60, *alice, 2);
    std::vector<float> spawned = Flood({evil3.get()}, "spawn ", 60, *alice, 2);
    seen3.insert(seen3.end(), spawned.begin(), spawned.end());
    bob->Send("-back\nsay bob is fine\n");
    ASSERT_TRUE(alice->WaitFor("bob: bob is fine\n")) << alice->output();
    seconds = SecondsSince(start);
    ASSERT_GE(seen3.size(), 2u);
    EXPECT_LT(seen3.back(), seen3.front()) << ::testing::PrintToString(seen3);
    int joins = udp::CountOf(alice->output(), " joined the arena\n") - joins_before;
    EXPECT_LE(joins, 8 + 4 * (seconds + 1)) << seconds;
    EXPECT_LE(udp::CountOf(alice->output(), "evil2: flood\n"), 8 + 4 * (seconds + 1)) << seconds;

    // Nobody real was dropped.
    EXPECT_EQ(server.output().find("Client alice"), std::string::npos) << server.output();
    EXPECT_EQ(server.output().find("Client bob"), std::string::npos) << server.output();
    std::string status = udp::Ask(server, "status");
    EXPECT_NE(status.find("#1  alice "), std::string::npos) << status;
    EXPECT_NE(status.find("#2  bob "), std::string::npos) << status;
    for (Process *p : {alice.get(), bob.get()}) EXPECT_EQ(p->output().find("lost server connection"), std::string::npos);

    for (Process *p : {alice.get(), bob.get()}) EXPECT_EQ(e2e::Quit(*p), 0) << p->output();
    EXPECT_EQ(e2e::Quit(server), 0) << server.output();
}

TEST_F(UdpAttack, FourPortSlotGrabIsBoundedAndTimesOut) {
    Process server(game.ServerArgs(port, 4, {"+net_maxperaddress", "2", "+sv_signontimeout", "5"}));
    ASSERT_TRUE(server.WaitFor(udp::kServerReadyLine)) << server.output();
    auto alice = Join("alice");
    ASSERT_FALSE(HasFatalFailure());

    // Four source ports of one host take two slots; a second host takes the
    // last one. None of them answers the server afterwards.
    auto grab = [&](const std::string &host, std::vector<std::unique_ptr<RawClient>> &held) {
        std::vector<std::string> answers;
        for (int i = 0; i < 4; i++) {
            auto r = std::make_unique<RawClient>(host, port);
            bool in = r->Connect();
            answers.push_back(in ? "accepted" : r->reject());
            if (in) held.push_back(std::move(r));
        }
        return answers;
    };
    std::vector<std::unique_ptr<RawClient>> held;
    using Answers = std::vector<std::string>;
    const std::string too_many = "Too many connections from you.\n", full = "Server is full.\n";
    EXPECT_EQ(grab("127.0.0.2", held), (Answers{"accepted", "accepted", too_many, too_many}));
    EXPECT_EQ(grab("127.0.0.3", held), (Answers{"accepted", full, full, full}));
    EXPECT_TRUE(server.WaitFor("Refused a connection from 127.0.0.2:")) << server.output();
    EXPECT_NE(udp::Ask(server, "status").find("players: 4 active (4 max)\n"), std::string::npos);

    auto bob = udp::StartClient(game.ClientArgs(port, "bob"));
    ASSERT_TRUE(bob->WaitFor(full)) << bob->output();

    // The grabbed slots free themselves; the console says whose and why.
    const std::string why = "dropped: it did not finish signing on within 5 seconds\n";
    ASSERT_TRUE(server.WaitForCount(why, 3)) << server.output();
    EXPECT_EQ(udp::CountOf(server.output(), "Client unconnected (127.0.0.2:"), 2) << server.output();
    EXPECT_EQ(udp::CountOf(server.output(), "Client unconnected (127.0.0.3:"), 1) << server.output();

    bob->Send("connect 127.0.0.1:" + std::to_string(port) + "\n");
    ASSERT_TRUE(udp::WaitSpawned(*bob, "bob")) << bob->output();
    alice->Send("say alice stayed\n");
    EXPECT_TRUE(bob->WaitFor("alice: alice stayed\n")) << bob->output();

    // Again: the same host gets no more than before, and loses it again.
    held.clear();
    EXPECT_EQ(grab("127.0.0.2", held), (Answers{"accepted", "accepted", too_many, too_many}));
    ASSERT_TRUE(server.WaitForCount(why, 5)) << server.output();
    EXPECT_NE(udp::Ask(server, "status").find("players: 2 active (4 max)\n"), std::string::npos);
    EXPECT_EQ(server.output().find("Client alice"), std::string::npos) << server.output();
    EXPECT_EQ(server.output().find("Client bob"), std::string::npos) << server.output();

    for (Process *p : {alice.get(), bob.get()}) EXPECT_EQ(e2e::Quit(*p), 0) << p->output();
    EXPECT_EQ(e2e::Quit(server), 0) << server.output();
}

// The ping values `ping` printed, in the order listed.
std::vector<long> PingValues(const std::string &text) {
    std::vector<long> values;
    size_t at = text.rfind("Client ping times:\n");
    if (at == std::string::npos) return values;
    std::istringstream in(text.substr(at + 19));
    std::string line;
    while (std::getline(in, line)) {
        char *end = nullptr;
        long v = strtol(line.c_str(), &end, 10);
        if (end == line.c_str() || *end != ' ') break;
        values.push_back(v);
    }
    return values;
}

TEST_F(UdpAttack, ControlCharactersCopiedNamesAndStampsThatAreNoTimes) {
    Process server(game.ServerArgs(port, 4, {"+net_maxperaddress", "2"}));
    ASSERT_TRUE(server.WaitFor(udp::kServerReadyLine)) << server.output();
    auto alice = Join("alice");
    ASSERT_FALSE(HasFatalFailure());
    // The server's own text (its start-up draws bars with glyphs below 32)
    // is not what this looks at: only what the intruder causes.
    const size_t from = server.output().size();

    // A copy of a real name gets a suffix.
    auto evil = Intruder("127.0.0.2", "alice");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(udp::Ask(server, "status").find("#2  alice_2 "), std::string::npos) << server.output();

    // A line end that would start a fake chat line, terminal escapes, bell
    // and delete: all reach the console and the players as blanks.
    ASSERT_TRUE(evil->SendReliable(rawnet::Commands(
        {"say hi\nalice: fake line\x1b[2J\x07", "name \"ev\x1b]0;pwn\x07il\"", "say \x7f" "bye\r\n"})));
    ASSERT_TRUE(alice->WaitFor("ev ]0;pwn il: bye\n")) << alice->output();
    EXPECT_NE(alice->output().find("alice_2: hi alice: fake line [2J \n"), std::string::npos) << alice->output();
    ASSERT_TRUE(server.WaitFor("ev ]0;pwn il: bye\n")) << server.output();
    EXPECT_NE(server.output().find("alice_2 renamed to ev ]0;pwn il\n"), std::string::npos) << server.output();
    for (const Process *p : {&server, alice.get()}) {
        EXPECT_EQ(p->output().find("\nalice: fake line"), std::string::npos) << p->output();
    }

    // Moves stamped with no time: the server goes on, and the pings it
    // reports stay real numbers.
    for (float stamp : {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 3e9f})
        for (int i = 0; i < 20; i++) evil->SendUnreliable(rawnet::Move(stamp, 200));
    evil->Pump(200);
    alice->Send("ping\n");
    ASSERT_TRUE(alice->WaitFor("Client ping times:\n")) << alice->output();
    ASSERT_TRUE(alice->WaitFor(" ev ]0;pwn il\n")) << alice->output();
    std::vector<long> pings = PingValues(alice->output());
    ASSERT_EQ(pings.size(), 2u) << alice->output();
    for (long v : pings) EXPECT_TRUE(v >= -1000 && v <= 60000) << v << "\n" << alice->output();
    alice->Send("say still here\n");
    EXPECT_TRUE(server.WaitFor("alice: still here\n")) << server.output();
    // A message the server cannot read drops the intruder, named and with the reason.
    evil->SendUnreliable({0x7e});
    EXPECT_TRUE(server.WaitFor("dropped: it sent an unknown command byte\n")) << server.output();
    EXPECT_NE(server.output().find("Client ev ]0;pwn il (127.0.0.2:"), std::string::npos) << server.output();

    std::string seen = e2e::After(server, from);
    size_t raw = RawControlAt(seen);
    EXPECT_EQ(raw, std::string::npos) << "byte " << (raw == std::string::npos ? 0 : int(seen[raw])) << " in " << seen;
    EXPECT_EQ(e2e::Quit(*alice), 0) << alice->output();
    EXPECT_EQ(e2e::Quit(server), 0) << server.output();
}

} // namespace
