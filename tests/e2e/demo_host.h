// The demo game in a whole host started in this process (null video,
// loopback client, no sound), for tests that drive the engine directly.
// The engine's headers come first: its `link` record (server/world.h) would
// otherwise meet the POSIX function of that name from the process helpers.
#pragma once

#include "game_fixture.h"
#include "server/world.h"
#include "testutil.h"

#include "test_demo_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace demo {

struct Host : ::testing::Test {
    FatalCatcher fatal;
    Game game;
    const std::string &output = gamefix::Output();

    void SetUp() override {
        ASSERT_TRUE(game.ok) << game.error;
        gamefix::Boot(game.dir, {"-nolan", "-nosound"});
    }
    void TearDown() override {
        gamefix::StopGame();
        gamefix::ResetHost();
    }
};

} // namespace demo
