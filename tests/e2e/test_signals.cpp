// End-to-end: the signals a supervisor or a terminal sends to stop a process
// (SIGTERM, SIGINT, and SIGHUP for a dedicated server) run the same shutdown
// as `quit` typed on its console: a dedicated server tells its connected
// players, who end their game at once instead of waiting for a time-out, and
// exits with status 0. A second signal while the shutdown runs ends it at once.
#include "udp_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

using e2e::Process;

struct Signals : udp::ArenaTest {};

TEST_F(Signals, AServerStoppedBySignalTellsItsPlayersAndExitsNormally) {
    struct Case {
        int sig;
        const char *name;
    } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Process server(game.ServerArgs(port, 4));
        ASSERT_TRUE(server.WaitFor(udp::kServerReadyLine)) << server.output();
        auto client = udp::StartClient(game.ClientArgs(port, "bob", {"+developer", "1"}));
        ASSERT_TRUE(udp::WaitSpawned(*client, "bob")) << client->output();

        ASSERT_EQ(kill(server.pid(), c.sig), 0);
        EXPECT_EQ(server.Wait(), 0) << server.output();
        EXPECT_NE(server.output().find(std::string(c.name) + ": quitting\n"), std::string::npos) << server.output();
        EXPECT_NE(server.output().find("Client bob removed\n"), std::string::npos) << server.output();

        udp::ExpectToldOfTheServersEnd(*client);
    }
}

// The shutdown waits up to seconds for a player that does not answer (here a
// stopped client process); a second signal does not wait for that.
TEST_F(Signals, ASecondSignalDuringTheShutdownEndsTheServerAtOnce) {
    Process server(game.ServerArgs(port, 4));
    ASSERT_TRUE(server.WaitFor(udp::kServerReadyLine)) << server.output();
    auto client = udp::StartClient(game.ClientArgs(port, "bob"));
    ASSERT_TRUE(udp::WaitSpawned(*client, "bob")) << client->output();
    ASSERT_EQ(kill(client->pid(), SIGSTOP), 0);

    ASSERT_EQ(kill(server.pid(), SIGTERM), 0);
    ASSERT_TRUE(server.WaitFor("SIGTERM: quitting\n")) << server.output();
    ASSERT_EQ(kill(server.pid(), SIGTERM), 0);
    EXPECT_EQ(server.Wait(), 128 + SIGTERM) << server.output();
    EXPECT_EQ(server.output().find("Client bob removed"), std::string::npos) << server.output();
    kill(client->pid(), SIGCONT);
}

// A windowless client stopped by a signal ends like `quit` too.
TEST_F(Signals, AClientStoppedBySignalExitsNormally) {
    auto client = udp::StartClient({"-nosound", "-nocdaudio", "-nolan", "-basedir", game.dir});
    ASSERT_TRUE(client->WaitFor(e2e::kInitialized)) << client->output();
    ASSERT_EQ(kill(client->pid(), SIGTERM), 0);
    EXPECT_EQ(client->Wait(), 0) << client->output();
    EXPECT_NE(client->output().find("SIGTERM: quitting\n"), std::string::npos) << client->output();
}

// A server showing a fatal error waits for Enter; a signal ends that wait,
// and the process ends as the fatal error does.
TEST_F(Signals, ASignalEndsTheWaitAfterAFatalError) {
    Process server(game.ServerArgs(port, 4, {"-listen"}));
    ASSERT_TRUE(server.WaitFor("Press Enter to exit\n")) << server.output();
    ASSERT_EQ(kill(server.pid(), SIGTERM), 0);
    EXPECT_EQ(server.Wait(), 1) << server.output();
}

} // namespace
