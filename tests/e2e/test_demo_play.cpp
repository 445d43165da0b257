// End-to-end on the bundled demo game: the kestrune executable on the game
// the kit builds from data/demo. Walking east from the start picks up a
// crystal and reaches the exit trigger, whose level change carries the
// crystal and a journey count; a save survives a restart; a recorded demo is
// timed; start-up without game data says where it looked.
#include "test_demo_fixture.h"

#include "kit/kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using e2e::Process;

using e2e::ReadText;

struct DemoPlay : ::testing::Test {
    demo::Game game;
    void SetUp() override { ASSERT_TRUE(game.ok) << game.error; }
};

TEST(DemoNoData, StartUpNamesTheDirectoryAndTheSwitchesBeforeItStops) {
    std::string dir = kit::MakeTempDir("kestrune-nodata");
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char *note;   // %s: the base directory
    } cases[] = {
        {"dedicated", {"-dedicated", "-nolan", "-basedir", dir}, {},
         "No game data found: %s/kx1 holds no gfx.wad (searched: %s/kx1).\n"},
        {"windowless client with a mod", {"-nolan", "-nosound", "-basedir", dir, "-game", "mymod"},
         {"KESTRUNE_VIDEO=null"}, "No game data found: %s/kx1 holds no gfx.wad (searched: %s/kx1 and %s/mymod).\n"},
        {"search list", {"-dedicated", "-nolan", "-path", dir}, {},
         "No game data found: no gfx.wad in the -path list (searched: %s).\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Process p(c.args, c.env);
        ASSERT_TRUE(p.started());
        p.CloseInput();   // the dedicated fatal frame waits for Enter or the end of input
        EXPECT_EQ(p.Wait(), 1) << p.output();
        char note[1024];
        snprintf(note, sizeof note, c.note, dir.c_str(), dir.c_str(), dir.c_str());
        const std::string &out = p.output();
        size_t at = out.find(note);
        size_t fatal = out.find("couldn't load gfx.wad");
        ASSERT_NE(at, std::string::npos) << out;
        ASSERT_NE(fatal, std::string::npos) << out;
        EXPECT_LT(at, fatal) << out;
        EXPECT_NE(out.find(std::string(c.args[2]) == "-path" ? "after -path" : "-basedir DIR"), std::string::npos) << out;
    }
    // With the data in place the note stays away.
    std::string error;
    ASSERT_TRUE(kit::BuildDemoGame(std::string(KESTRUNE_SOURCE_DIR) + "/data/demo", dir + "/kx1", nullptr, &error))
        << error;
    Process ok({"-dedicated", "-nolan", "-basedir", dir, "+quit"});
    EXPECT_EQ(ok.Wait(), 0) << ok.output();
    EXPECT_EQ(ok.output().find("No game data found"), std::string::npos) << ok.output();
    kit::RemoveTree(dir);
}

TEST_F(DemoPlay, WalkingEastPicksUpACrystalAndTheExitCarriesItToTheVaults) {
    auto p = demo::StartClient(game.LocalArgs({"+map", "start"}));
    ASSERT_TRUE(p->WaitFor(demo::kInLevel)) << p->output();
    EXPECT_NE(p->output().find("The Gatehouse"), std::string::npos) << p->output();
    EXPECT_NE(p->output().find("You carry 0 crystals (0 journeys).\n"), std::string::npos) << p->output();

    // Straight ahead lie a crystal, the hall's east doorway, a stairway down
    // and the exit trigger.
    p->Send("+forward\n");
    ASSERT_TRUE(p->WaitFor("You found a crystal (1)\n")) << p->output();
    ASSERT_TRUE(p->WaitFor("player went on to vaults\n")) << p->output();
    ASSERT_TRUE(p->WaitFor("You carry 1 crystals (1 journeys).\n")) << p->output();
    p->Send("-forward\n");
    EXPECT_NE(p->output().find("The Flooded Vaults"), std::string::npos) << p->output();
    EXPECT_NE(demo::Ask(*p, "mapname").find("vaults"), std::string::npos) << p->output();

    // The console's changelevel goes through the same spawn parameters.
    size_t from = p->output().size();
    p->Send("changelevel start\n");
    ASSERT_TRUE(p->WaitFor("You carry 1 crystals (2 journeys).\n")) << p->output();
    // A new game starts afresh.
    p->Send("map vaults\n");
    ASSERT_TRUE(p->WaitFor("You carry 0 crystals (0 journeys).\n")) << demo::After(*p, from);

    EXPECT_EQ(e2e::Quit(*p), 0) << p->output();
    EXPECT_EQ(p->output().find("Host_Error"), std::string::npos) << p->output();
    EXPECT_EQ(p->output().find("rogram error"), std::string::npos) << p->output();
}

TEST_F(DemoPlay, ASavedGameSurvivesARestart) {
    float at[3] = {0, 0, 0};
    {
        auto p = demo::StartClient(game.LocalArgs({"+map", "start"}));
        ASSERT_TRUE(p->WaitFor(demo::kInLevel)) << p->output();
        p->Send("+forward\n");
        ASSERT_TRUE(p->WaitFor("You found a crystal (1)\n")) << p->output();
        p->Send("-forward\n");
        // Saved once the player has come to rest: the same place five frames apart.
        float prev[3] = {1e9f, 0, 0};
        for (int i = 0; i < 200 && demo::ViewPos(*p, at) && at[0] != prev[0]; i++) {
            prev[0] = at[0];
            demo::Ask(*p, "wait;wait;wait;wait;wait");
        }
        ASSERT_EQ(at[0], prev[0]) << p->output();
        p->Send("save walk\n");
        ASSERT_TRUE(p->WaitFor("done.\n")) << p->output();
        EXPECT_EQ(e2e::Quit(*p), 0) << p->output();
    }
    std::string save = ReadText(game.GameDir() + "/walk.sav");
    ASSERT_FALSE(save.empty());
    EXPECT_EQ(save.rfind("5\nThe_Gatehouse", 0), 0u) << save.substr(0, 80);
    EXPECT_NE(save.find("\"ammo_cells\" \"1.000000\""), std::string::npos) << save;

    auto p = demo::StartClient(game.LocalArgs({"+load", "walk"}));
    ASSERT_TRUE(p->WaitFor("Loading game from")) << p->output();
    // In the loaded level the view is where the save was taken.
    float now[3] = {0, 0, 0};
    ASSERT_TRUE(demo::WaitInPlay(*p, now)) << p->output();
    EXPECT_NEAR(now[0], at[0], 1) << p->output();
    EXPECT_NEAR(now[1], at[1], 1) << p->output();
    // The crystal that was picked up stays gone; the three others are there.
    auto crystals = demo::EntitiesWith(*p, "progs/crystal.mdl");
    EXPECT_EQ(crystals.size(), 3u) << p->output();
    for (const auto &c : crystals) EXPECT_FALSE(c.origin[0] == 0 && c.origin[1] == 0) << c.number;
    // The loaded player still carries it into the next level.
    p->Send("changelevel vaults\n");
    ASSERT_TRUE(p->WaitFor("You carry 1 crystals (1 journeys).\n")) << p->output();
    EXPECT_EQ(e2e::Quit(*p), 0) << p->output();
}

// Records a walk through the start map with its models and effects (the
// turning crystals, the burning torches, the crawler on the ledge, a bolt
// fired down the hall with its trail), then times its playback in a 640 x
// 480 window under Xvfb's software rasteriser; the frames-per-second figure
// is printed.
TEST_F(DemoPlay, RecordedDemoPlaysBackAndTimedemoReportsFramesPerSecond) {
    {
        auto p = demo::StartClient(game.LocalArgs({"+record", "walk", "start"}));
        ASSERT_TRUE(p->WaitFor(demo::kInLevel)) << p->output();
        EXPECT_NE(p->output().find("recording to " + game.GameDir() + "/walk.dem.\n"), std::string::npos)
            << p->output();
        demo::Ask(*p, "+attack;wait;wait;-attack");
        p->Send("+forward\n");
        ASSERT_TRUE(p->WaitFor("You found a crystal (1)\n")) << p->output();
        // Past the crystal, then a while standing still, then stop.
        float at[3] = {0, 0, 0};
        for (int i = 0; i < 400 && !(demo::ViewPos(*p, at) && at[0] > 200); i++) {
        }
        p->Send("-forward\n");
        ASSERT_GT(at[0], 200) << p->output();
        for (int i = 0; i < 10; i++) demo::Ask(*p, "wait;wait;wait;wait;wait;wait;wait;wait;wait;wait");
        p->Send("stop\n");
        ASSERT_TRUE(p->WaitFor("Completed demo\n")) << p->output();
        EXPECT_EQ(e2e::Quit(*p), 0) << p->output();
    }
    // Played back without a window first: the view walks the recorded way.
    // (Prints of a single-player game go straight to the local console, so
    // they are not in the recording.)
    {
        auto p = demo::StartClient(game.LocalArgs({"+playdemo", "walk"}));
        ASSERT_TRUE(p->WaitFor("The Gatehouse")) << p->output();
        float at[3] = {0, 0, 0};
        for (int i = 0; i < 2000 && !(demo::ViewPos(*p, at) && at[0] > 150); i++) {
        }
        EXPECT_GT(at[0], 150) << p->output();
        EXPECT_NEAR(at[1], 0, 1);
        // The models of the level are in the recording.
        for (const char *model : {"progs/crystal.mdl", "progs/flame.mdl", "progs/crawler.mdl"})
            EXPECT_FALSE(demo::EntitiesWith(*p, model).empty()) << model;
        EXPECT_EQ(e2e::Quit(*p), 0) << p->output();
    }
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display for the windowed playback (run under xvfb-run)";
    std::string log = game.GameDir() + "/qconsole.log";
    std::remove(log.c_str());
    std::vector<std::string> args = game.WindowArgs({"-condebug", "+timedemo", "walk"});
    std::replace(args.begin(), args.end(), std::string("320"), std::string("640"));
    std::replace(args.begin(), args.end(), std::string("240"), std::string("480"));
    auto w = demo::StartWindowed(args);
    std::string text;
    for (auto deadline = e2e::Clock::now() + std::chrono::milliseconds(e2e::kTimeoutMs);
         e2e::Clock::now() < deadline && text.find(" fps\n") == std::string::npos; usleep(20000))
        text = ReadText(log);
    size_t at = text.find(" fps\n");
    ASSERT_NE(at, std::string::npos) << text << w->output();
    size_t line = text.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    int frames = 0;
    double seconds = 0, fps = 0;
    ASSERT_EQ(sscanf(text.c_str() + line, "%d frames %lf seconds %lf fps", &frames, &seconds, &fps), 3) << text;
    EXPECT_GT(frames, 10) << text;
    EXPECT_EQ(text.find("No OpenGL context"), std::string::npos) << text;
    printf("timedemo of the start map, 640x480 window, software rasteriser: %d frames in %.2f s, %.1f fps\n", frames,
           seconds, fps);
    RecordProperty("timedemo_fps", std::to_string(fps));
}

} // namespace
