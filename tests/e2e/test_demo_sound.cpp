// The demo game heard through a real SDL audio device: a windowed client at
// the start point with SDL's disk driver, which writes everything the device
// plays to a file at the device's pace. With the music off the wind of the
// open sky above the start (the leaf's ambient sound, with its steady
// whistle) is in the output; with the ambient sounds and effects off the
// level's music track is, its bass line stepping through the tune's chords
// from the first.
#include "audio.h"
#include "test_demo_fixture.h"

#include "kit/kit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using audio::kRate;
using audio::Level;

struct DemoSound : ::testing::Test {
    demo::Game game;
    void SetUp() override {
        ASSERT_TRUE(game.ok) << game.error;
        const char *display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    }

    // Plays the start map in a window until the device has written `seconds`
    // of sound, then stops the client as a supervisor would (SIGTERM).
    std::vector<double> Listen(const std::string &name, const std::vector<std::string> &settings, double seconds) {
        // A game directory of its own for each run: the config.cfg a run
        // writes at its end must not carry its settings into the next.
        const std::string out = game.dir + "/" + name + ".raw";
        kit::MakeDirs(game.dir + "/" + name);
        std::vector<std::string> args = {"-window", "-width", "320", "-height", "240", "-nolan",
                                         "-basedir", game.dir, "-game", name};
        args.insert(args.end(), settings.begin(), settings.end());
        args.insert(args.end(), {"+map", "start"});
        e2e::Process p(args, {"KESTRUNE_VIDEO=", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + out});
        EXPECT_TRUE(p.started());
        auto deadline = e2e::Clock::now() + std::chrono::milliseconds(e2e::kTimeoutMs);
        while (e2e::Clock::now() < deadline && p.Running() && audio::FramesWritten(out) < size_t(seconds * kRate))
            usleep(20 * 1000);
        kill(p.pid(), SIGTERM);
        EXPECT_EQ(p.Wait(), 0) << p.output();
        std::vector<double> frames = audio::ReadMono(out);
        EXPECT_GE(frames.size(), size_t(seconds * kRate)) << "the device wrote too little";
        return frames;
    }
};

TEST_F(DemoSound, TheWindOfTheOpenSkyAndTheLevelsMusicReachTheDevice) {
    // The wind of the sky above the courtyard, the leaf the start lies in,
    // whistles at 660 Hz: a clear peak over its neighbours in every second.
    // Six seconds of output, so a start-up slowed by a busy machine still
    // leaves three seconds of the level to hear.
    std::vector<double> wind = Listen("wind", {"+bgmvolume", "0"}, 6);
    int whistling = 0;
    for (size_t at = kRate / 2; at + kRate <= wind.size(); at += kRate) {
        double peak = Level(wind, at, at + kRate, 660);
        double beside = std::max(Level(wind, at, at + kRate, 600), Level(wind, at, at + kRate, 720));
        whistling += peak > 4 * beside && peak > 5;
    }
    EXPECT_GE(whistling, 3) << "the ambient wind was not heard";

    // The music alone: track 2, whose bass walks through A2, F2, C3 and G2,
    // two seconds each. Each of the first three notes rises far above
    // frequencies the tune never plays, and the tune starts on A2.
    std::vector<double> music = Listen("music", {"+ambient_level", "0", "+volume", "0"}, 6.5);
    const double notes[3] = {110.0, 87.307, 130.813};
    const size_t window = kRate / 2;
    double quiet = 0;
    size_t loudest_at[3] = {0, 0, 0};
    double loudest[3] = {0, 0, 0};
    for (size_t at = 0; at + window <= music.size(); at += window / 2) {
        for (double off : {70.0, 120.0, 150.0}) quiet = std::max(quiet, Level(music, at, at + window, off));
        for (int n = 0; n < 3; n++) {
            double l = Level(music, at, at + window, notes[n]);
            if (l > loudest[n]) loudest[n] = l, loudest_at[n] = at;
        }
    }
    for (int n = 0; n < 3; n++) EXPECT_GT(loudest[n], 5 * quiet + 10) << "bass note " << n << " was not heard";
    EXPECT_LT(loudest_at[0], loudest_at[1]) << "A2 before F2";
    EXPECT_LT(loudest_at[0], loudest_at[2]) << "A2 before C3";
}

} // namespace
