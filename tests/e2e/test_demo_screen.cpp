// End-to-end pictures of the demo game in a real window under Xvfb: the start
// map from the spawn point compared with tests/ref/demo_start.png, and the
// time from process start to the first rendered frame (printed as a figure).
// Both use the -shotframe test switch: the Nth rendered frame is written as a
// PNG and the engine quits.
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
};

// Frame 40 of the start map from the spawn point. The frame time is fixed,
// so the flickering light styles and the water in view are at the same phase
// in every run; no notify lines or centre print.
TEST_F(DemoScreen, StartMapFromTheSpawnPointMatchesReference) {
    std::string shot = game.dir + "/start.png";
    auto p = demo::StartWindowed(game.WindowArgs({"-shotframe", "40", "-shotfile", shot, "+host_framerate", "0.02",
                                                  "+con_notifytime", "0", "+scr_centertime", "0", "+map", "start"}));
    ASSERT_EQ(p->Wait(), 0) << p->output();
    std::vector<uint8_t> file;
    kit::ImageRGB img;
    std::string error;
    ASSERT_TRUE(kit::ReadFile(shot, file)) << "no screenshot; " << p->output();
    ASSERT_TRUE(kit::ReadPNG(file, img, &error)) << error;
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

    EXPECT_TRUE(ref::MatchesReference("demo_start", img));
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
