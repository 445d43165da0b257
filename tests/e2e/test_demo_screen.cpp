// End-to-end pictures of the demo game in a real window under Xvfb: the start
// map from the spawn point (a crystal, the torches' flames, the sky over the
// courtyard) compared with tests/ref/demo_start.png, the same place in the
// chase view with the player's model in its colours (demo_chase.png), the
// Gatehouse's scripted menu over the game (demo_menu.png), the view from the
// bottom of the pool with its caustics (demo_pool.png), and the time from
// process start to the first rendered frame (printed as a figure).
// They use the -shotframe test switch: the Nth rendered frame is written as a
// PNG and the engine quits. The frame time and the clock are fixed
// (-fixedclock) and the random numbers start from the same seed in every
// run, so the sky drifts, the rain falls and the flames burn alike.
#include "test_demo_fixture.h"
#include "reference.h"

#include "kit/image.h"
#include "kit/kit.h"
#include "kit/pak.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

bool HaveDisplay() {
    const char *display = std::getenv("DISPLAY");
    return display && *display;
}

struct DemoScreen : ::testing::Test {
    demo::Game game;
    void SetUp() override {
        ASSERT_TRUE(game.ok) << game.error;
        if (!HaveDisplay()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    }

    // Frame 40 of the start map at a fixed frame time, on a clock that moves
    // by that time alone, no notify lines or centre print.
    // `then` runs once the map is under way; `frame` is the frame shot.
    kit::ImageRGB StartShot(const std::string &name, const std::vector<std::string> &extra,
                            const std::vector<std::string> &then = {}, int frame = 40) {
        std::string shot = game.dir + "/" + name + ".png";
        std::vector<std::string> args = {"-shotframe", std::to_string(frame), "-shotfile", shot, "-fixedclock",
                                         "+host_framerate", "0.02", "+con_notifytime", "0", "+scr_centertime", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"+map", "start"});
        args.insert(args.end(), then.begin(), then.end());
        auto p = demo::StartWindowed(game.WindowArgs(args));
        EXPECT_EQ(p->Wait(), 0) << p->output();
        std::vector<uint8_t> file;
        kit::ImageRGB img;
        std::string error;
        EXPECT_TRUE(kit::ReadFile(shot, file)) << "no screenshot; " << p->output();
        EXPECT_TRUE(kit::ReadPNG(file, img, &error)) << error;
        return img;
    }
};

// The pixels of a region of a 320 x 240 shot that pass `test` (r, g, b).
template <typename Test>
int CountIn(const kit::ImageRGB &img, int x0, int y0, int x1, int y1, Test test) {
    int n = 0;
    for (int y = y0; y < y1 && y < img.height; y++)
        for (int x = x0; x < x1 && x < img.width; x++) {
            const uint8_t *p = img.at(x, y);
            n += test(p[0], p[1], p[2]) ? 1 : 0;
        }
    return n;
}
bool Flame(int r, int g, int b) { return r > 200 && g > 110 && b < g; }
bool Glow(int r, int g, int b) { return b > 150 && b > r + 40; }
bool SkyBlue(int r, int g, int b) { return b > r + 30 || (r > 180 && g > 180 && b > 180); }

// From the spawn point: the crystal ahead, torches burning on both walls and
// on the ledge, the sky over the open courtyard, the status bar.
TEST_F(DemoScreen, StartMapFromTheSpawnPointMatchesReference) {
    kit::ImageRGB img = StartShot("start", {});
    ASSERT_EQ(img.width, 320);
    ASSERT_EQ(img.height, 240);

    // The status bar, 24 pixels above the bottom: the player's armour 0 and
    // ammunition 0 in the warning colour (3-digit fields right-aligned at x
    // 24 and 248), health 100 in gold (from x 136).
    std::vector<uint8_t> pak, wad;
    ASSERT_TRUE(kit::ReadFile(game.GameDir() + "/demo.pak", pak));
    ASSERT_TRUE(kit::ExtractPakFile(pak, "gfx.wad", wad));
    std::vector<kit::Image8> gold = ref::WadDigits(wad, "num_"), red = ref::WadDigits(wad, "anum_");
    struct Digit {
        int x, d;
        const std::vector<kit::Image8> &set;
    } digits[] = {{72, 0, red}, {136, 1, gold}, {160, 0, gold}, {184, 0, gold}, {296, 0, red}};
    for (const Digit &d : digits) EXPECT_EQ(ref::PictureShown(img, d.set, d.x, 216), d.d) << "digit at x " << d.x;
    // Nothing in the fields' empty places.
    for (int x : {24, 48, 248, 272})
        for (const auto *set : {&gold, &red}) EXPECT_EQ(ref::PictureShown(img, *set, x, 216), -1) << "digit at x " << x;

    // What the start shows, each where it stands: the flames of the torches
    // on the north and south walls and on the ledge, the crystal's blue glow
    // ahead, the sky across the top.
    EXPECT_GT(CountIn(img, 5, 25, 40, 60, Flame), 8) << "the north wall's torch";
    EXPECT_GT(CountIn(img, 270, 50, 310, 90, Flame), 8) << "the south wall's torch";
    EXPECT_GT(CountIn(img, 65, 65, 95, 90, Flame), 3) << "the torch over the ledge";
    EXPECT_GT(CountIn(img, 145, 125, 175, 160, Glow), 20) << "the crystal";
    EXPECT_GT(CountIn(img, 90, 0, 240, 10, SkyBlue), 150 * 10 / 2) << "the sky";
    EXPECT_TRUE(ref::MatchesReference("demo_start", img));
}

// The chase view from the same place, a little farther back than the
// default and without the status bar so the whole figure shows: the player's
// model ahead of the eye, its shirt and trousers in the colours it chose (red
// and blue here).
TEST_F(DemoScreen, ChaseViewShowsThePlayerInItsColoursMatchesReference) {
    kit::ImageRGB img = StartShot("chase", {"+chase_active", "1", "+chase_back", "140", "+viewsize", "120", "+color",
                                            "4", "13"});
    ASSERT_EQ(img.width, 320);
    auto red = [](int r, int g, int b) { return r > 40 && g * 5 < r * 2 && b * 5 < r * 2; };
    auto blue = [](int r, int g, int b) { return b > 40 && r * 3 < b * 2 && g * 3 < b * 2; };
    // The figure stands in the middle of the lower half, seen from behind:
    // the shirt above the trousers.
    int shirt = CountIn(img, 120, 120, 200, 190, red), trousers = CountIn(img, 120, 185, 200, 240, blue);
    EXPECT_GT(shirt, 300) << "the red shirt";
    EXPECT_GT(trousers, 150) << "the blue trousers";
    EXPECT_LT(CountIn(img, 0, 0, 110, 200, red) + CountIn(img, 210, 0, 320, 200, red), 50) << "nothing else is red";
    EXPECT_TRUE(ref::MatchesReference("demo_chase", img));
}

// The Gatehouse's own menu, shown over the game (menu_mode on): its title in
// green, the chosen first item in white, the others in green below.
TEST_F(DemoScreen, TheGatehousesMenuOverTheGameMatchesReference) {
    kit::ImageRGB img = StartShot("menu", {"+menu_mode", "1"});
    ASSERT_EQ(img.width, 320);
    auto green = [](int r, int g, int b) { return g > 180 && r < g - 40 && b < g - 40; };
    auto white = [](int r, int g, int b) { return r > 200 && g > 200 && b > 200; };
    EXPECT_GT(CountIn(img, 60, 16, 200, 30, green), 40) << "the title";
    EXPECT_GT(CountIn(img, 60, 42, 200, 54, white), 30) << "the chosen item";
    EXPECT_GT(CountIn(img, 60, 54, 220, 100, green), 150) << "the other items";
    EXPECT_TRUE(ref::MatchesReference("demo_menu", img));
}

// Under the pool's surface. A script of moves, each held for a number of
// frames (the clock moves by the fixed frame time alone, so they end in the
// same place every run): through the walls with noclip, east past the
// hall's crystal, south over the pool and down to its floor, turned toward
// its south-east corner. The crystal on the bottom ahead, bubbles rising,
// the wavy surface seen from below across the top, the water's tint, and the
// light of the caustics playing on the basin's walls.
TEST_F(DemoScreen, UnderThePoolsSurfaceTheCausticsPlayOnTheWallsMatchesReference) {
    ASSERT_TRUE(kit::WriteTextFile(game.GameDir() + "/dive.cfg", R"(
alias w10 "wait;wait;wait;wait;wait;wait;wait;wait;wait;wait"
noclip
+forward
w10;w10;w10;w10;w10;w10;w10;w10
-forward
+moveright
w10;w10;wait;wait
-moveright
+movedown
w10;w10;w10
-movedown
+right
w10;wait;wait;wait
-right
)"));
    const std::vector<std::string> dive = {"+wait", "+wait", "+exec", "dive.cfg"};
    kit::ImageRGB img = StartShot("pool", {}, dive, 260);
    kit::ImageRGB plain = StartShot("pool_plain", {"+gl_caustics", "0"}, dive, 260);
    ASSERT_EQ(img.width, 320);
    ASSERT_EQ(plain.width, 320);

    EXPECT_GT(CountIn(img, 110, 90, 160, 190, Glow), 100) << "the crystal on the bottom";
    // The surface's blue shows through the water's brown tint overhead; the
    // stone of the walls has none.
    auto surface = [](int, int g, int b) { return b > g + 4; };
    EXPECT_GT(CountIn(img, 0, 0, 320, 30, surface), 320 * 30 / 3) << "the surface overhead";
    EXPECT_LT(CountIn(img, 0, 100, 100, 190, surface), 50) << "the west wall";
    // The caustics brighten the walls in moving bands: many pixels of the
    // walls either side of the crystal differ from the same view without them.
    int lit = 0;
    for (int y = 40; y < 190; y++)
        for (int x = 0; x < 320; x++) {
            const uint8_t *a = img.at(x, y), *b = plain.at(x, y);
            lit += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 24;
        }
    EXPECT_GT(lit, 2000) << "the caustics on the walls";
    EXPECT_TRUE(ref::MatchesReference("demo_pool", img));
}

TEST_F(DemoScreen, StartUpToTheFirstRenderedFrame) {
    std::string shot = game.dir + "/first.png";
    auto start = std::chrono::steady_clock::now();
    auto p = demo::StartWindowed(game.WindowArgs({"-shotframe", "1", "-shotfile", shot, "+map", "start"}));
    struct stat st;
    double ms = -1;
    for (auto deadline = start + std::chrono::milliseconds(e2e::kTimeoutMs); std::chrono::steady_clock::now() < deadline;
         usleep(2000)) {
        if (stat(shot.c_str(), &st) == 0) {
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            break;
        }
    }
    EXPECT_EQ(p->Wait(), 0) << p->output();
    ASSERT_GE(ms, 0) << "no first frame was written; " << p->output();
    printf("start-up to the first rendered frame (+map start, 320x240 window): %.0f ms\n", ms);
    RecordProperty("startup_to_first_frame_ms", std::to_string(ms));
}

} // namespace
