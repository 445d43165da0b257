// End-to-end over a lossy link: a relay between a client process and the
// dedicated server drops and reorders a share of the game packets both ways;
// numbered chat lines from either side still arrive exactly once and in order.
#include "udp_fixture.h"
#include "relay.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

using e2e::Process;

// True when each of the texts `prefix` + N + "\n" (N = 1..count) occurs
// exactly once in `text`, in increasing N; the first fault goes to `why`.
bool OnceInOrder(const std::string &text, const std::string &prefix, int count, std::string *why) {
    size_t last = 0;
    for (int n = 1; n <= count; n++) {
        std::string line = prefix + std::to_string(n) + "\n";
        int seen = udp::CountOf(text, line);
        if (seen != 1) {
            *why = "'" + prefix + std::to_string(n) + "' seen " + std::to_string(seen) + " times";
            return false;
        }
        size_t at = text.find(line);
        if (at < last) {
            *why = "'" + prefix + std::to_string(n) + "' came before an earlier line";
            return false;
        }
        last = at;
    }
    return true;
}

int StatOf(const std::string &text, const std::string &name) {
    size_t at = text.find(name);
    if (at == std::string::npos) return -1;
    at = text.find('=', at);
    return at == std::string::npos ? -1 : atoi(text.c_str() + at + 1);
}

struct UdpLoss : udp::ArenaTest {};

TEST_F(UdpLoss, ReliableMessagesArriveOnceAndInOrderThroughALossyRelay) {
    // Lines come faster than players chat: the chat budget is lifted.
    Process server(game.ServerArgs(port, 4, {"+hostname", "arena_host", "+sv_chatrate", "0"}));
    ASSERT_TRUE(server.WaitFor(udp::kServerReadyLine)) << server.output();

    udp::Relay relay(port, {.drop = 0.2, .hold = 0.25, .seed = 7});
    ASSERT_GT(relay.port(), 0);

    auto client = udp::StartClient(game.ClientArgs(relay.port(), "alice"));
    ASSERT_TRUE(udp::WaitSpawned(*client, "alice")) << client->output();

    // Both sides talk at once, a line every few frames, so that lines meet
    // losses, re-sends and acknowledgements in flight. Walking keeps the
    // unreliable streams busy meanwhile.
    constexpr int kLines = 30;
    client->Send("+forward\n");
    for (int n = 1; n <= kLines; n++) {
        server.Send("say s" + std::to_string(n) + "\n");
        client->Send("say c" + std::to_string(n) + "\n");
        usleep(30000);
    }
    std::string last = std::to_string(kLines) + "\n";
    ASSERT_TRUE(client->WaitFor("<arena_host> s" + last)) << client->output();
    ASSERT_TRUE(client->WaitFor("alice: c" + last)) << client->output();
    ASSERT_TRUE(server.WaitFor("alice: c" + last)) << server.output();

    std::string why;
    EXPECT_TRUE(OnceInOrder(client->output(), "<arena_host> s", kLines, &why)) << why << "\n" << client->output();
    EXPECT_TRUE(OnceInOrder(client->output(), "alice: c", kLines, &why)) << why << "\n" << client->output();
    EXPECT_TRUE(OnceInOrder(server.output(), "alice: c", kLines, &why)) << why << "\n" << server.output();

    // The link really was lossy, and the protocol had to work for it.
    udp::RelayStats stats = relay.stats();
    EXPECT_GT(stats.dropped, 0);
    EXPECT_GT(stats.reordered, 0);
    std::string net = udp::Ask(server, "net_stats");
    EXPECT_GT(StatOf(net, "packetsReSent"), 0) << net;
    EXPECT_EQ(server.output().find("Client alice removed"), std::string::npos) << server.output();

    EXPECT_EQ(e2e::Quit(*client), 0) << client->output();
    EXPECT_EQ(e2e::Quit(server), 0) << server.output();
}

// The server's accept is lost: the client asks again after 2.5 seconds and
// must get the same connection back, not a second one beside a dead one.
TEST_F(UdpLoss, ALostAcceptLeavesOneConnection) {
    Process server(game.ServerArgs(port, 4));
    ASSERT_TRUE(server.WaitFor(udp::kServerReadyLine)) << server.output();
    udp::Relay relay(port, {.drop = 0, .hold = 0, .lose_accepts = 1});
    ASSERT_GT(relay.port(), 0);

    auto client = udp::StartClient(game.ClientArgs(relay.port(), "alice"));
    ASSERT_TRUE(udp::WaitSpawned(*client, "alice")) << client->output();
    EXPECT_NE(client->output().find("still trying...\n"), std::string::npos) << client->output();
    EXPECT_EQ(relay.stats().lost_accepts, 1);
    server.Send("status\n");
    ASSERT_TRUE(server.WaitFor("players: ")) << server.output();
    EXPECT_TRUE(server.WaitFor("players: 1 active (4 max)\n")) << server.output();

    EXPECT_EQ(e2e::Quit(*client), 0) << client->output();
    ASSERT_TRUE(server.WaitFor("Client alice removed\n")) << server.output();
    EXPECT_EQ(e2e::Quit(server), 0) << server.output();
}

} // namespace
