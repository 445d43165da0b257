// End-to-end over UDP on 127.0.0.1 with the demo game: a dedicated server
// process on the start map and two client processes that connect with
// +connect, spawn on separate spots, walk by typed commands and see each
// other move: windowless ones through their entity lists (and the server's
// CPU time per frame with both players in is printed), windowed ones with
// SDL's disk audio on their rendered pictures and in what their devices
// played, where each hears the other's footsteps; then one fires the wand and
// both see the bolt burst and hear its boom.
#include "audio.h"
#include "test_demo_fixture.h"

#include "kit/image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

// --- windowed players ---------------------------------------------------------

// A windowed client on the server that reads its console from standard input
// (-stdin), in a game directory of its own for its screenshots and settings,
// its device writing what it plays to NAME.raw there. Music and the ambient
// sounds are off, so footsteps stand out; the status bar is hidden.
struct Windowed {
    std::string name, dir, sound;
    std::unique_ptr<e2e::Process> p;
    int shots = 0;

    Windowed(const demo::Game &game, int port, const std::string &who, const char *colour) : name(who) {
        dir = game.dir + "/" + who;
        sound = dir + "/" + who + ".raw";
        kit::MakeDirs(dir);
        p = std::make_unique<e2e::Process>(
            std::vector<std::string>{"-window", "-width", "320", "-height", "240", "-stdin", "-basedir", game.dir,
                                     "-game", who, "+bgmvolume", "0", "+ambient_level", "0", "+viewsize", "120",
                                     "+crosshair", "0", "+con_notifytime", "0", "+name", who, "+color", colour,
                                     colour, "+connect", "127.0.0.1:" + std::to_string(port)},
            std::vector<std::string>{"KESTRUNE_VIDEO=", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + sound});
    }

    // Takes a screenshot and answers it once it is written.
    kit::ImageRGB Shot() {
        char file[32];
        snprintf(file, sizeof file, "/shots/kestrune_%03d.png", shots++);
        demo::Ask(*p, "screenshot");
        kit::ImageRGB img;
        auto deadline = e2e::Clock::now() + std::chrono::milliseconds(e2e::kTimeoutMs);
        while (e2e::Clock::now() < deadline && !kit::ReadScreenshot(dir + file, img)) usleep(20 * 1000);
        EXPECT_GT(img.width, 0) << dir + file << " was never written";
        return img;
    }

    float X() {
        float at[3] = {0, 0, 0};
        demo::ViewPos(*p, at);
        return at[0];
    }
    // The view's yaw from "Viewpos: (x y z) pitch yaw roll".
    float Yaw() {
        std::string text = demo::Ask(*p, "viewpos");
        size_t at = text.rfind(')');
        float pitch = 0, yaw = 0;
        if (at != std::string::npos) sscanf(text.c_str() + at + 1, "%f %f", &pitch, &yaw);
        return yaw;
    }
    size_t Heard() const { return audio::FramesWritten(sound); }
    // Turns left until the view's yaw is within 10 degrees of `yaw`.
    bool TurnLeftTo(float yaw);
    // Ends the client as a supervisor would (a windowed client's quit asks
    // first) and answers its exit status.
    int Stop() {
        kill(p->pid(), SIGTERM);
        return p->Wait();
    }
};

// Asks until `done` holds; false when the safety timeout passes first.
template <typename Done> bool Until(Done done) {
    auto deadline = e2e::Clock::now() + std::chrono::milliseconds(e2e::kTimeoutMs);
    while (!done())
        if (e2e::Clock::now() > deadline) return false;
    return true;
}

bool Windowed::TurnLeftTo(float yaw) {
    p->Send("+left\n");
    bool there = Until([&] { return std::fabs(std::fmod(Yaw() - yaw + 540, 360) - 180) < 10; });
    p->Send("-left\n");
    return there;
}

// Where a player shows in a shot: the pixels of its colour and their mean
// column. Ann wears pink, ben purple: no wall, floor, sky, flame or crystal
// of the start map has either hue.
enum class Hue { Pink, Purple };
struct Blob {
    int pixels = 0;
    double x = 0;
};
Blob Find(const kit::ImageRGB &img, Hue hue) {
    Blob b;
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            const uint8_t *p = img.at(x, y);
            int r = p[0], g = p[1], bl = p[2];
            bool hit = hue == Hue::Pink ? r > 30 && r > bl && bl * 5 > g * 6 && r * 2 > g * 3
                                        : bl > 30 && bl * 5 > g * 8 && r * 5 > g * 7 && r < bl;
            if (hit) b.pixels++, b.x += x;
        }
    if (b.pixels) b.x /= b.pixels;
    return b;
}

// Footsteps in frames [from, to) of a device's output: 50 ms pieces that
// thud, loud and deep (the step's 70-150 Hz fall), counted once per step.
int Footsteps(const std::vector<double> &x, size_t from, size_t to) {
    const size_t piece = audio::kRate / 20;
    int steps = 0;
    bool in_step = false;
    for (size_t at = from; at + piece <= to && at + piece <= x.size(); at += piece) {
        bool thud = audio::Peak(x, at, at + piece) > 6000 && audio::Level(x, at, at + piece, 100) > 300;
        if (thud && !in_step) steps++;
        in_step = thud;
    }
    return steps;
}

// The pixels of `after` clearly brighter than in `before`.
int Brighter(const kit::ImageRGB &before, const kit::ImageRGB &after) {
    if (before.width != after.width || before.height != after.height) return 0;
    int n = 0;
    for (int y = 0; y < after.height; y++)
        for (int x = 0; x < after.width; x++) {
            const uint8_t *a = before.at(x, y), *b = after.at(x, y);
            n += b[0] + b[1] + b[2] > a[0] + a[1] + a[2] + 60;
        }
    return n;
}

// Explosions in frames [from, to): the burst's deep boom (a fall from 70 to
// 28 Hz), loud for a fifth of a second, counted once each.
int Booms(const std::vector<double> &x, size_t from, size_t to) {
    const size_t piece = audio::kRate / 10;
    int booms = 0;
    bool in_boom = false;
    for (size_t at = from; at + piece <= to && at + piece <= x.size(); at += piece / 2) {
        bool boom = audio::Peak(x, at, at + piece) > 6000 && audio::Level(x, at, at + piece, 50) > 500;
        if (boom && !in_boom) booms++;
        in_boom = boom;
    }
    return booms;
}

TEST_F(DemoNet, WindowedPlayersSeeEachOtherWalkHearTheStepsAndBothSeeABoltBurst) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    Process server(ServerArgs());
    ASSERT_TRUE(server.WaitFor("demo_server_ready \n")) << server.output();
    Windowed ann(game, port, "ann", "9");    // pink
    ASSERT_TRUE(ann.p->WaitFor(demo::kInLevel)) << ann.p->output();
    Windowed ben(game, port, "ben", "8");    // purple
    ASSERT_TRUE(ben.p->WaitFor(demo::kInLevel)) << ben.p->output();
    float a[3], b[3];
    ASSERT_TRUE(demo::WaitInPlay(*ann.p, a)) << ann.p->output();
    ASSERT_TRUE(demo::WaitInPlay(*ben.p, b)) << ben.p->output();
    ASSERT_FLOAT_EQ(b[1], 96) << "ben on the spot beside ann's, to her left, both facing east";

    // Ben walks east along the hall: in ann's view he comes in from the left
    // and goes on ahead, smaller and nearer the middle; she hears his steps.
    size_t quiet_from = ann.Heard();
    usleep(500 * 1000);
    size_t ben_walks = ann.Heard();
    ben.p->Send("+forward\n");
    ASSERT_TRUE(Until([&] { return ben.X() > 0; })) << ben.p->output();
    kit::ImageRGB near = ann.Shot();
    ASSERT_TRUE(Until([&] { return ben.X() > 250; })) << ben.p->output();
    kit::ImageRGB far = ann.Shot();
    ben.p->Send("-forward\n");
    size_t ben_stops = ann.Heard();
    Blob seen_near = Find(near, Hue::Purple), seen_far = Find(far, Hue::Purple);
    EXPECT_GT(seen_near.pixels, 150) << "ann sees ben in purple";
    EXPECT_GT(seen_far.pixels, 30);
    EXPECT_LT(seen_far.pixels, seen_near.pixels) << "farther away, smaller";
    EXPECT_GT(seen_far.x, seen_near.x + 10) << "and nearer the middle of her view";

    // Ben turns round to face west, back toward ann; she walks east toward
    // him and grows in his view; he hears her steps.
    ASSERT_TRUE(ben.TurnLeftTo(180)) << ben.p->output();
    kit::ImageRGB before = ben.Shot();
    size_t ann_walks = ben.Heard();
    ann.p->Send("+forward\n");
    ASSERT_TRUE(Until([&] { return ann.X() > 60; })) << ann.p->output();
    ann.p->Send("-forward\n");
    kit::ImageRGB after = ben.Shot();
    size_t ann_stops = ben.Heard();
    Blob her_before = Find(before, Hue::Pink), her_after = Find(after, Hue::Pink);
    EXPECT_GT(her_before.pixels, 10) << "ben sees ann in pink";
    EXPECT_GT(her_after.pixels, 2 * her_before.pixels) << "she came nearer";

    // Ann turns to the north and fires at the stairs' face, which both can
    // see: the bolt bursts there, with sparks, smoke and a flash of light
    // on both pictures and its boom on both devices.
    ASSERT_TRUE(ann.TurnLeftTo(90)) << ann.p->output();
    usleep(300 * 1000);   // the last footsteps die away
    kit::ImageRGB ann_calm = ann.Shot(), ben_calm = ben.Shot();
    size_t ann_fires = ann.Heard(), ben_fires = ben.Heard();
    demo::Ask(*ann.p, "+attack;wait;wait;-attack");
    usleep(300 * 1000);   // 176 units at 800 a second, and a little more
    kit::ImageRGB ann_burst = ann.Shot(), ben_burst = ben.Shot();
    int ann_glare = Brighter(ann_calm, ann_burst), ben_glare = Brighter(ben_calm, ben_burst);

    // What each device played, until a moment after the walks and the burst.
    usleep(800 * 1000);
    std::vector<double> ann_heard = audio::ReadMono(ann.sound), ben_heard = audio::ReadMono(ben.sound);
    EXPECT_EQ(Footsteps(ann_heard, quiet_from, ben_walks), 0) << "no steps while ben stood still";
    EXPECT_GE(Footsteps(ann_heard, ben_walks, ben_stops + audio::kRate / 2), 3) << "ann heard ben walk";
    EXPECT_GE(Footsteps(ben_heard, ann_walks, ann_stops + audio::kRate / 2), 3) << "ben heard ann walk";
    EXPECT_GT(ann_glare, 500) << "ann saw her bolt burst";
    EXPECT_GT(ben_glare, 500) << "ben saw ann's bolt burst";
    EXPECT_EQ(Booms(ann_heard, quiet_from, ann_fires), 0);
    EXPECT_GE(Booms(ann_heard, ann_fires, ann_heard.size()), 1) << "ann heard the burst";
    EXPECT_GE(Booms(ben_heard, ben_fires, ben_heard.size()), 1) << "ben heard the burst";

    EXPECT_EQ(ben.Stop(), 0) << ben.p->output();
    EXPECT_EQ(ann.Stop(), 0) << ann.p->output();
    EXPECT_EQ(e2e::Quit(server), 0) << server.output();
}

} // namespace
