// End-to-end: the kestrune executable as a dedicated server spawns a kit-built
// level from "+map NAME" and keeps running physics frames until told to quit.

// The engine headers come before process.h: its system headers declare a
// function named link, which would hide the engine's link record.
#include "game_fixture.h"
#include "e2e/process.h"

#include "kit/kit.h"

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

}  // namespace
