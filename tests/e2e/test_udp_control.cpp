// End-to-end: the connectionless control protocol of a dedicated server
// process, spoken over a raw UDP socket: server info, player info with a real
// client connected, the rule walk, and connect refusals, checked byte for byte.
#include "udp_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using e2e::Process;
using Bytes = std::vector<uint8_t>;

void Str(Bytes &b, const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}
void Long(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A control packet: big-endian 0x80000000 | length, the code, the payload.
Bytes Control(int code, const Bytes &payload) {
    uint32_t len = static_cast<uint32_t>(payload.size() + 5);
    Bytes b = {0x80, static_cast<uint8_t>(len >> 16), static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len),
               static_cast<uint8_t>(code)};
    for (uint8_t c : payload) b.push_back(c);
    return b;
}

// A raw UDP socket on 127.0.0.1 that talks to the server's port.
struct Raw {
    int fd = -1;
    int server_port;
    explicit Raw(int port) : server_port(port) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    ~Raw() { close(fd); }
    void Send(const Bytes &b) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(server_port));
        sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    // The next packet from the server's port, or nothing after `ms`.
    Bytes Recv(int ms = e2e::kTimeoutMs) {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) return {};
            uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n < 0) return {};
            if (ntohs(from.sin_port) == server_port) return Bytes(buf, buf + n);
        }
    }
    Bytes Ask(const Bytes &request) {
        Send(request);
        return Recv();
    }
};

// The value of a variable as the server's console reports it.
std::string ValueOf(Process &server, const std::string &name) {
    std::string text = udp::Ask(server, name);
    std::string head = "\"" + name + "\" is \"";
    size_t at = text.find(head);
    if (at == std::string::npos) return "<none>";
    at += head.size();
    return text.substr(at, text.find('"', at) - at);
}

struct UdpControl : udp::ArenaTest {};

TEST_F(UdpControl, ServerPlayerAndRuleQueriesAreAnsweredByteForByte) {
    Process server(game.ServerArgs(port, 4, {"+hostname", "ctlhost", "+fraglimit", "15"}));
    ASSERT_TRUE(server.WaitFor(udp::kServerReadyLine)) << server.output();
    Raw raw(port);

    // The server names itself by the address its start-up found.
    std::string status = udp::Ask(server, "status");
    size_t at = status.find("tcp/ip:  ");
    ASSERT_NE(at, std::string::npos) << status;
    std::string ip = status.substr(at + 9, status.find('\n', at) - at - 9);
    if (ip == "INADDR_ANY") ip = "0.0.0.0";

    Bytes request;
    Str(request, "ZARNO");
    request.push_back(3);
    Bytes info;
    Str(info, ip + ":" + std::to_string(port));
    Str(info, "ctlhost");
    Str(info, "arena");
    info.insert(info.end(), {0, 4, 3});
    EXPECT_EQ(raw.Ask(Control(0x02, request)), Control(0x83, info));

    // Player info about a real player: colours top 3, bottom 4.
    auto alice = udp::StartClient(game.ClientArgs(port, "alice", {"+color", "3", "4"}));
    ASSERT_TRUE(udp::WaitSpawned(*alice, "alice")) << alice->output();
    status = udp::Ask(server, "status");
    at = status.find("#1  alice");
    ASSERT_NE(at, std::string::npos) << status;
    at = status.find("   ", status.find('\n', at));
    std::string address = status.substr(at + 3, status.find('\n', at) - at - 3);
    EXPECT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;

    Bytes reply = raw.Ask(Control(0x03, {0}));
    Bytes player = {0};
    Str(player, "alice");
    Long(player, 0x34);
    Long(player, 0);            // frags
    size_t time_at = player.size() + 5;
    Long(player, 0);            // seconds connected: read back below
    Str(player, address);
    ASSERT_EQ(reply.size(), player.size() + 5) << reply.size();
    uint32_t seconds = reply[time_at] | reply[time_at + 1] << 8 | reply[time_at + 2] << 16 | reply[time_at + 3] << 24;
    EXPECT_LT(seconds, 120u);
    Bytes expected = Control(0x84, player);
    for (int i = 0; i < 4; i++) expected[time_at + i] = reply[time_at + i];
    EXPECT_EQ(reply, expected);
    // Only one player is active: a question about a second one goes unanswered.
    raw.Send(Control(0x03, {1}));
    EXPECT_TRUE(raw.Recv(500).empty());

    // The rule walk: every server variable once, each with its value, then
    // the bare code.
    std::vector<std::string> names;
    std::string previous;
    for (int guard = 0; guard < 512; guard++) {
        Bytes q;
        Str(q, previous);
        Bytes r = raw.Ask(Control(0x04, q));
        ASSERT_GE(r.size(), 5u);
        if (r.size() == 5) {
            EXPECT_EQ(r, Control(0x85, {}));
            break;
        }
        std::string name(reinterpret_cast<const char *>(r.data() + 5));
        std::string value(reinterpret_cast<const char *>(r.data() + 6 + name.size()));
        Bytes rule;
        Str(rule, name);
        Str(rule, value);
        EXPECT_EQ(r, Control(0x85, rule));
        EXPECT_EQ(value, ValueOf(server, name)) << name;
        names.push_back(name);
        previous = name;
    }
    std::string all = " ";
    for (const std::string &n : names) all += n + " ";
    for (const char *name : {"teamplay", "fraglimit", "timelimit", "noexit"})
        EXPECT_EQ(udp::CountOf(all, std::string(" ") + name + " "), 1) << name << " in" << all;
    EXPECT_EQ(ValueOf(server, "fraglimit"), "15");
    // An unknown variable name ends the walk without an answer.
    Bytes unknown;
    Str(unknown, "no_such_variable");
    raw.Send(Control(0x04, unknown));
    EXPECT_TRUE(raw.Recv(500).empty());

    // Connect requests it refuses, and ones it ignores.
    Bytes old_version;
    Str(old_version, "ZARNO");
    old_version.push_back(2);
    Bytes reason;
    Str(reason, "Incompatible version.\n");
    EXPECT_EQ(raw.Ask(Control(0x01, old_version)), Control(0x82, reason));
    Bytes other_game;
    Str(other_game, "OTHER");
    other_game.push_back(3);
    raw.Send(Control(0x01, other_game));
    Bytes bad_length = Control(0x02, request);
    bad_length[3]++;
    raw.Send(bad_length);
    EXPECT_TRUE(raw.Recv(500).empty());

    // Nothing of this disturbed the player.
    alice->Send("say still here\n");
    EXPECT_TRUE(server.WaitFor("alice: still here\n")) << server.output();
    EXPECT_EQ(e2e::Quit(*alice), 0);
    EXPECT_EQ(e2e::Quit(server), 0) << server.output();
}

// The query commands of another engine process: test lists the players,
// test2 walks the rules.
TEST_F(UdpControl, TestCommandsQueryAServerProcess) {
    Process server(game.ServerArgs(port, 4, {"+fraglimit", "15"}));
    ASSERT_TRUE(server.WaitFor(udp::kServerReadyLine)) << server.output();
    auto alice = udp::StartClient(game.ClientArgs(port, "alice", {"+color", "3", "4"}));
    ASSERT_TRUE(udp::WaitSpawned(*alice, "alice")) << alice->output();

    // A second process that is not connected anywhere asks.
    auto asker = udp::StartClient({"-nosound", "-basedir", game.dir});
    ASSERT_TRUE(asker->WaitFor(e2e::kInitialized)) << asker->output();
    std::string target = "127.0.0.1:" + std::to_string(port);
    asker->Send("test " + target + "\n");
    EXPECT_TRUE(asker->WaitFor("alice\n  frags:  0  colors:3 4  time:0\n  127.0.0.1:")) << asker->output();
    asker->Send("test2 " + target + "\n");
    EXPECT_TRUE(asker->WaitFor("fraglimit         15              \n")) << asker->output();
    EXPECT_TRUE(asker->WaitFor("teamplay          0               \n")) << asker->output();
    EXPECT_EQ(asker->output().find("Unexpected"), std::string::npos) << asker->output();

    for (auto *p : {asker.get(), alice.get()}) EXPECT_EQ(e2e::Quit(*p), 0) << p->output();
    EXPECT_EQ(e2e::Quit(server), 0) << server.output();
}

} // namespace
