// Load over UDP: sixteen windowless client processes on one dedicated server,
// all walking in circles (a move every client frame) and chatting numbered
// lines for KESTRUNE_LOAD_SECONDS (default 12). Nobody is dropped, every line
// reaches every player once and in order, and the server's CPU time per frame
// (from /proc, divided by the frames its program counted) is reported.
#include "udp_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using e2e::Process;

constexpr int kClients = 16;

double LoadSeconds() {
    const char *s = getenv("KESTRUNE_LOAD_SECONDS");
    double v = s ? atof(s) : 0;
    return v > 0 ? v : 12;
}

double FramesSoFar(Process &server) {
    std::string text = udp::Ask(server, "scratch1");
    size_t at = text.find("\"scratch1\" is \"");
    return at == std::string::npos ? -1 : atof(text.c_str() + at + 15);
}

std::string Name(int i) { return "p" + std::to_string(i + 1); }

// Every chat line "pN: tK" in `text`, as the K of each N in order of arrival.
std::map<std::string, std::vector<int>> ChatLines(const std::string &text) {
    std::map<std::string, std::vector<int>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t p = line.find_first_not_of("\x01\x02");
        if (p == std::string::npos || line[p] != 'p') continue;
        size_t colon = line.find(": t", p);
        if (colon == std::string::npos) continue;
        lines[line.substr(p, colon - p)].push_back(atoi(line.c_str() + colon + 3));
    }
    return lines;
}

struct UdpLoad : udp::ArenaTest {};

TEST_F(UdpLoad, SixteenWalkingChattingClientsStayConnectedAndLoseNothing) {
    Process server(game.ServerArgs(port, kClients));
    ASSERT_TRUE(server.WaitFor(udp::kServerReadyLine)) << server.output();
    int pid = server.pid();
    ASSERT_GT(pid, 0);

    std::vector<std::unique_ptr<Process>> clients;
    for (int i = 0; i < kClients; i++)
        clients.push_back(udp::StartClient(game.ClientArgs(port, Name(i), {"-heapsize", "32768"})));
    for (int i = 0; i < kClients; i++) ASSERT_TRUE(udp::WaitSpawned(*clients[i], Name(i))) << clients[i]->output();
    server.Send("status\n");
    ASSERT_TRUE(server.WaitFor("players: 16 active (16 max)\n")) << server.output();

    // Forward while turning: each walks a circle, every frame a real move.
    for (auto &c : clients) c->Send("+forward\n+left\n");

    std::string pos0 = udp::Ask(*clients[0], "viewpos");
    double cpu0 = e2e::CpuSeconds(pid), frames0 = FramesSoFar(server);
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::duration<double>(LoadSeconds());
    int rounds = 0;
    while (std::chrono::steady_clock::now() < end) {
        rounds++;
        std::string word = "t" + std::to_string(rounds);
        for (int i = 0; i < kClients; i++) clients[i]->Send("say " + word + "\n");
        // Waiting for the round to come through also drains every pipe.
        for (int i = 0; i < kClients; i++)
            ASSERT_TRUE(server.WaitFor(Name(i) + ": " + word + "\n")) << server.output();
        for (int i = 0; i < kClients; i++)
            ASSERT_TRUE(clients[i]->WaitFor(Name(kClients - 1) + ": " + word + "\n")) << clients[i]->output();
        usleep(250000);
    }
    double cpu1 = e2e::CpuSeconds(pid), frames1 = FramesSoFar(server);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string pos1 = udp::Ask(*clients[0], "viewpos");
    ASSERT_NE(pos0.find("Viewpos: ("), std::string::npos) << pos0;
    ASSERT_NE(pos1.find("Viewpos: ("), std::string::npos) << pos1;
    EXPECT_NE(pos0.substr(pos0.find("Viewpos")), pos1.substr(pos1.find("Viewpos"))) << "p1 did not move";

    // Every round's lines: each client saw each speaker's lines once, in
    // order. The last round was waited for from the last speaker only, so
    // ask one more round trip before counting.
    for (int i = 0; i < kClients; i++) {
        clients[i]->Send("say done\n");
        ASSERT_TRUE(server.WaitFor(Name(i) + ": done\n")) << server.output();
    }
    for (int i = 0; i < kClients; i++) {
        for (int j = 0; j < kClients; j++) ASSERT_TRUE(clients[i]->WaitFor(Name(j) + ": done\n"));
        auto lines = ChatLines(clients[i]->output());
        for (int j = 0; j < kClients; j++) {
            std::vector<int> want;
            for (int k = 1; k <= rounds; k++) want.push_back(k);
            EXPECT_EQ(lines[Name(j)], want) << Name(i) << " hearing " << Name(j);
        }
    }
    auto heard = ChatLines(server.output());
    for (int j = 0; j < kClients; j++) EXPECT_EQ(static_cast<int>(heard[Name(j)].size()), rounds) << Name(j);
    EXPECT_EQ(server.output().find(" removed\n"), std::string::npos) << server.output();
    server.Send("status\n");
    ASSERT_TRUE(server.WaitFor("players: 16 active (16 max)\n"));

    double frames = frames1 - frames0;
    ASSERT_GT(frames, 0);
    double per_frame_ms = (cpu1 - cpu0) / frames * 1000;
    printf("load: %d clients, %.1f s, %d chat rounds, %.0f server frames (%.1f per second)\n", kClients, seconds,
           rounds, frames, frames / seconds);
    printf("load: server CPU %.3f s, %.3f ms per frame, %.1f%% of one core\n", cpu1 - cpu0, per_frame_ms,
           (cpu1 - cpu0) / seconds * 100);
    ::testing::Test::RecordProperty("server_cpu_ms_per_frame", std::to_string(per_frame_ms));

    for (auto &c : clients) c->Send("quit\n");
    for (auto &c : clients) EXPECT_EQ(c->Wait(), 0);
    EXPECT_EQ(e2e::Quit(server), 0) << server.output();
}

} // namespace
