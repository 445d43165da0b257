// End-to-end over UDP with two windowed clients (Mesa's software rasteriser
// under Xvfb) on one dedicated server, facing each other across the arena:
// each one's screenshot shows the other player's model in the other's
// colours, which it did not show before the other joined.
#include "udp_fixture.h"

#include "kit/image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using e2e::Process;

// Player 1 stands at x = -848 facing +x, player 2 at -736 turned round to
// face it. A windowed client reads no commands from its standard input, so
// the server has each player take its screenshots: 1.5 s after a player
// joins, every player in the arena is told to take one.
struct FacingGame : udp::Game {
    FacingGame()
        : udp::Game("", R"(
void snap_players() {
    entity p = Find(world, .classname, "player");
    while (p != world) {
        StuffText(p, "screenshot\n");
        p = Find(p, .classname, "player");
    }
    Remove(self);
}
)",
                    R"(
    if (self.colormap == 2) {
        self.angles = '0 180 0';
        self.fix_angle = 1;
    }
    entity timer = Spawn();
    timer.next_think = time + 1.5;
    timer.think_function = snap_players;
)") {}
};

struct UdpSight : e2e::ServerTest<FacingGame> {
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
        e2e::ServerTest<FacingGame>::SetUp();
    }

    // A windowed client in a game directory of its own (for its screenshots) on top of kx1.
    std::unique_ptr<Process> JoinWindowed(const std::string &name, const char *top, const char *bottom) {
        kit::MakeDirs(game.dir + "/" + name);
        return e2e::StartWindowed(game.ClientArgs(port, name,
                                                  {"-game", name, "-window", "-width", "320", "-height", "240",
                                                   "+viewsize", "120", "+crosshair", "0", "+color", top, bottom}));
    }

    // Screenshot `n` of the client `name`, once it is written (empty when it never is).
    kit::ImageRGB Shot(const std::string &name, int n) {
        char file[32];
        snprintf(file, sizeof file, "kestrune_%03d.png", n);
        std::string path = game.dir + "/" + name + "/shots/" + file;
        kit::ImageRGB img;
        auto deadline = e2e::Clock::now() + std::chrono::milliseconds(e2e::kTimeoutMs);
        while (e2e::Clock::now() < deadline) {
            if (kit::ReadScreenshot(path, img)) return img;
            usleep(50 * 1000);
        }
        ADD_FAILURE() << path << " was never written";
        return img;
    }
};

// Pixels clearly of the red ramp (64..79) or of the blue ramp (208..223).
int CountHue(const kit::ImageRGB &img, bool blue) {
    int n = 0;
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            const uint8_t *p = img.at(x, y);
            int r = p[0], g = p[1], b = p[2];
            n += blue ? (b > 15 && r * 3 < b * 2 && g * 3 < b * 2) : (r > 20 && g * 5 < r * 2 && b * 5 < r * 2);
        }
    return n;
}

TEST_F(UdpSight, WindowedClientsSeeEachOtherInTheirColours) {
    Process server(game.ServerArgs(port, 2));
    ASSERT_TRUE(server.WaitFor(udp::kServerReadyLine)) << server.output();
    auto alice = JoinWindowed("alice", "4", "4");   // red shirt and trousers
    ASSERT_TRUE(server.WaitFor("alice entered the game")) << server.output();
    kit::ImageRGB alone = Shot("alice", 0);

    auto bob = JoinWindowed("bob", "13", "13");     // blue
    ASSERT_TRUE(server.WaitFor("bob entered the game")) << server.output();
    kit::ImageRGB alice_sees = Shot("alice", 1);
    kit::ImageRGB bob_sees = Shot("bob", 0);
    ASSERT_GT(alone.width, 0);
    ASSERT_GT(alice_sees.width, 0);
    ASSERT_GT(bob_sees.width, 0);

    EXPECT_GT(CountHue(alice_sees, true), CountHue(alone, true) + 300) << "alice sees bob in blue";
    EXPECT_GT(CountHue(bob_sees, false), 300) << "bob sees alice in red";
    EXPECT_LT(CountHue(bob_sees, true), 100) << "bob sees no one in his own colours";
    EXPECT_EQ(e2e::Quit(server), 0) << server.output();
}

} // namespace
