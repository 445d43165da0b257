// End-to-end over UDP on 127.0.0.1 with the demo game: a dedicated server
// process on the start map and two windowless client processes that connect
// with +connect, spawn on separate spots, walk by typed commands and see each
// other move. The server's CPU time per frame with both players in is printed.
#include "test_demo_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using e2e::Process;

struct DemoNet : e2e::ServerTest<demo::Game> {
    std::vector<std::string> ServerArgs() const {
        return e2e::DedicatedArgs(game.dir, port, 4, "start", "demo_server_ready");
    }
    std::unique_ptr<Process> Join(const std::string &name) {
        auto c = demo::StartClient(game.LocalArgs({"+name", name, "+connect", "127.0.0.1:" + std::to_string(port)}, true));
        EXPECT_TRUE(c->WaitFor(demo::kInLevel)) << c->output();
        return c;
    }
};

TEST_F(DemoNet, TwoPlayersOnADedicatedServerSeeEachOtherMove) {
    Process server(ServerArgs());
    ASSERT_TRUE(server.WaitFor("demo_server_ready \n")) << server.output();
    // The demo's start-up scripts hold nothing a server does not know.
    EXPECT_EQ(server.output().find("Unknown command"), std::string::npos) << server.output();
    auto ann = Join("ann");
    auto ben = Join("ben");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(server.WaitFor("ben entered the game\n")) << server.output();
    EXPECT_TRUE(ann->WaitFor("ben entered the vaults\n")) << ann->output();

    // Ann took the start spot; ben a cooperative spot beside it, so neither
    // stands in the other.
    float a[3], b[3];
    ASSERT_TRUE(demo::WaitInPlay(*ann, a)) << ann->output();
    ASSERT_TRUE(demo::WaitInPlay(*ben, b)) << ben->output();
    EXPECT_FLOAT_EQ(a[0], -192);
    EXPECT_FLOAT_EQ(a[1], 0);
    EXPECT_FLOAT_EQ(b[0], -192);
    EXPECT_NE(b[1], 0);

    // Each client draws two players; until ben moves, ann sees him where he stands.
    std::vector<demo::Seen> seen;
    for (int i = 0; i < 200 && seen.size() < 2; i++) seen = demo::EntitiesWith(*ann, "progs/player.mdl");
    ASSERT_EQ(seen.size(), 2u) << ann->output();
    EXPECT_EQ(demo::EntitiesWith(*ben, "progs/player.mdl").size(), 2u) << ben->output();

    // Ben walks east; ann's copy of the world follows him.
    auto benInAnnsView = [&](float *x) {
        for (const auto &s : demo::EntitiesWith(*ann, "progs/player.mdl"))
            if (s.origin[1] == b[1]) {
                *x = s.origin[0];
                return true;
            }
        return false;
    };
    float x = 0;
    ASSERT_TRUE(benInAnnsView(&x)) << ann->output();
    EXPECT_NEAR(x, -192, 1);
    ben->Send("+forward\n");
    for (int i = 0; i < 1000 && !(benInAnnsView(&x) && x > -64); i++) {
    }
    ben->Send("-forward\n");
    EXPECT_GT(x, -64) << ann->output();
    // Ann stood still, and ben sees her there.
    float ann_x = 0;
    bool found = false;
    for (const auto &s : demo::EntitiesWith(*ben, "progs/player.mdl"))
        if (s.origin[1] == 0) found = true, ann_x = s.origin[0];
    EXPECT_TRUE(found) << ben->output();
    EXPECT_NEAR(ann_x, -192, 1);

    // The server's CPU per frame with both players in: each frame prints one
    // host_speeds line, so the lines count the frames.
    server.Send("host_speeds 1\n");
    ASSERT_TRUE(server.WaitFor(" tot ")) << server.output();
    size_t from = server.output().size();
    pid_t server_pid = server.pid();
    ASSERT_GT(server_pid, 0);
    double cpu0 = e2e::CpuSeconds(server_pid);
    // Some movement while measuring: jumping in place, since a walk as long as
    // a loaded machine makes the 150 round trips would reach the level's exit.
    ann->Send("+jump\n");
    for (int i = 0; i < 150; i++) demo::ViewPos(*ann, a);
    ann->Send("-jump\n");
    server.Send("host_speeds 0\necho demo_measured\n");
    ASSERT_TRUE(server.WaitFor("demo_measured \n")) << server.output();
    double cpu1 = e2e::CpuSeconds(server_pid);
    int frames = e2e::CountOf(demo::After(server, from), " tot ");
    ASSERT_GT(frames, 20);
    ASSERT_GE(cpu0, 0);
    printf("dedicated server with 2 players on the demo start map: %d frames, %.1f us of CPU per frame\n", frames,
           (cpu1 - cpu0) * 1e6 / frames);
    RecordProperty("server_cpu_us_per_frame", std::to_string((cpu1 - cpu0) * 1e6 / frames));

    EXPECT_EQ(e2e::Quit(*ben), 0) << ben->output();
    EXPECT_TRUE(ann->WaitFor("ben left the vaults\n")) << ann->output();
    EXPECT_EQ(e2e::Quit(*ann), 0) << ann->output();
    EXPECT_EQ(e2e::Quit(server), 0) << server.output();
    EXPECT_EQ(server.output().find("Host_Error"), std::string::npos) << server.output();
}

} // namespace
