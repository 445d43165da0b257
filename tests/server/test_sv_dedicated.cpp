// A dedicated server: the kestrune executable spawns a kit-built level from
// "+map NAME" and keeps running physics frames until told to quit; in the
// test process, a server error ends the level without ending the server,
// which starts the level again or waits for a `map`.

// The engine headers come before process.h: its system headers declare a
// function named link, which would hide the engine's link record.
#include "core/cmd.h"
#include "game_fixture.h"
#include "e2e/process.h"

#include "kit/kit.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using e2e::Process;

// Every callback empty but the frame count; no player ever joins.
std::string Program() {
    return gamefix::ProgramSource({
        .head = "float frames;\n",
        .start_frame = "\n    frames = frames + 1;\n",
        .put_client = "",
        .tail = "void worldspawn() {}\n",
    });
}

TEST(DedicatedServer, MapCommandSpawnsTheLevelAndRunsFrames) {
    std::string dir = kit::MakeTempDir("kestrune-sv-ded");
    std::string error;
    // Only under maps/hl: the last place the search looks.
    ASSERT_TRUE(gamefix::WriteGame(dir,
                                   {.program = Program(),
                                    .maps = {{"hl/box", "room -128 -128 0 128 128 128 wall\nentity info_player_start 0 0 24\n"}},
                                    .script = gamefix::kCommandLineOnly},
                                   error))
        << error;

    {
        // No LAN driver: the test needs no port and shares none with others.
        Process run({"-dedicated", "4", "-nolan", "-basedir", dir, "+developer", "1", "+sys_ticrate", "0.01", "+map", "box"});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.WaitFor("Server spawned.\n")) << run.output();
        EXPECT_NE(run.output().find("SpawnServer: box\n"), std::string::npos);
        EXPECT_EQ(run.output().find("Couldn't spawn server"), std::string::npos) << run.output();
        // The host keeps running frames: a command typed later still runs.
        run.Send("echo still_here\n");
        ASSERT_TRUE(run.WaitFor("still_here")) << run.output();
        // The server report names the running level.
        run.Send("status\n");
        ASSERT_TRUE(run.WaitFor("players: 0 active (4 max)")) << run.output();
        EXPECT_NE(run.output().find("map:     box\n"), std::string::npos) << run.output();
        run.Send("quit\n");
        EXPECT_EQ(run.Wait(), 0) << run.output();
        EXPECT_EQ(run.output().find("Host_Error"), std::string::npos) << run.output();
    }
    kit::RemoveTree(dir);
}

// The level's program fails on demand: temp1 1 once (the program clears
// it), temp1 2 on every frame from then on; a level named "broken" fails
// while it spawns.
std::string FaultyProgram() {
    return gamefix::ProgramSource({
        .start_frame = R"(
    if (CvarValue("temp1") == 1) { CvarSet("temp1", "0"); Error("one-off fault\n"); }
    if (CvarValue("temp1") == 2) Error("lasting fault\n");
)",
        .put_client = "",
        .tail = "void worldspawn() { if (mapname == \"broken\") Error(\"broken level\\n\"); }\n",
    });
}

struct DedicatedErrorTest : ::testing::Test {
    FatalCatcher fatal;
    std::string dir;
    std::string &output = gamefix::Output();

    void SetUp() override {
        dir = kit::MakeTempDir("kestrune-sv-ded-error");
        const char *room = "room -128 -128 0 128 128 128 wall\nentity info_player_start 0 0 24\n";
        std::string error;
        ASSERT_TRUE(gamefix::WriteGame(dir, {.program = FaultyProgram(), .maps = {{"box", room}, {"broken", room}}},
                                       error))
            << error;
        gamefix::BootDedicated(dir);
        ASSERT_TRUE(is_dedicated);
    }
    void TearDown() override {
        gamefix::StopGame();
        gamefix::ResetHost();
        kit::RemoveTree(dir);
    }
    // Runs a console line as typed on the server's console, in the next frame.
    void Type(const char *line) {
        Cbuf_AddText(line);
        Cbuf_AddText("\n");
        gamefix::Frames(1);
    }
};

TEST_F(DedicatedErrorTest, AProgramErrorEndsTheLevelAndTheServerStartsItAgain) {
    Type("map box");
    ASSERT_TRUE(sv.active) << output;
    gamefix::Frames(3);

    output.clear();
    Cvar_Set("temp1", "1");
    gamefix::Frames(1);   // the error ends this frame's level, not the process
    EXPECT_FALSE(sv.active);
    EXPECT_NE(output.find("one-off fault"), std::string::npos) << output;
    EXPECT_NE(output.find("Host_Error: Program error\n"), std::string::npos) << output;

    gamefix::Frames(1);   // the level it served starts again
    EXPECT_TRUE(sv.active) << output;
    EXPECT_STREQ(sv.name, "box");
    EXPECT_NE(output.find("Restarting box after the error\n"), std::string::npos) << output;
    gamefix::Frames(5);
    EXPECT_TRUE(sv.active);

    // A later error restarts it again, and `map` works as before; a `map`
    // typed before the restart is due takes its place.
    Cvar_Set("temp1", "1");
    gamefix::Frames(2);
    EXPECT_TRUE(sv.active) << output;
    EXPECT_EQ(e2e::CountOf(output, "Restarting box"), 2) << output;
    Type("map box");
    EXPECT_TRUE(sv.active) << output;
    Cvar_Set("temp1", "1");
    gamefix::Frames(1);
    EXPECT_FALSE(sv.active);
    Type("map box");
    EXPECT_TRUE(sv.active) << output;
    EXPECT_EQ(e2e::CountOf(output, "Restarting box"), 2) << output;

    // A level that fails again as it comes back up cannot be served.
    Cvar_Set("temp1", "2");
    try {
        gamefix::Frames(3);
        ADD_FAILURE() << "the server went on\n" << output;
    } catch (const FatalError &e) {
        EXPECT_STREQ(e.what(), "Host_Error: Program error\n");
    }
}

// An error in a level being started, with no level served before, leaves
// nothing to restart: the server waits for the next `map`.
TEST_F(DedicatedErrorTest, ALevelThatFailsToStartLeavesTheServerWaiting) {
    Type("map broken");
    EXPECT_FALSE(sv.active);
    EXPECT_NE(output.find("broken level"), std::string::npos) << output;
    gamefix::Frames(3);
    EXPECT_FALSE(sv.active);
    EXPECT_EQ(output.find("Restarting"), std::string::npos) << output;
    Type("map box");
    EXPECT_TRUE(sv.active) << output;

    // With a level served, a `map` of the broken one goes back to it.
    gamefix::Frames(2);
    Type("map broken");
    EXPECT_FALSE(sv.active);
    gamefix::Frames(1);
    EXPECT_TRUE(sv.active) << output;
    EXPECT_STREQ(sv.name, "box");
}

}  // namespace
