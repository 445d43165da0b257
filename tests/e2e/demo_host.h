// The demo game in a whole host started in this process (null video,
// loopback client, no sound unless a suite asks for the simulated output),
// for tests that drive the engine directly, with helpers that enter a level
// and find and place its entities.
// The engine's headers come first: its `link` record (server/world.h) would
// otherwise meet the POSIX function of that name from the process helpers.
#pragma once

#include "game_fixture.h"
#include "core/cmd.h"
#include "net/protocol.h"
#include "server/world.h"
#include "testutil.h"

#include "test_demo_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace demo {

struct Host : ::testing::Test {
    FatalCatcher fatal;
    Game game;
    const std::string &output = gamefix::Output();
    std::vector<const char *> switches = {"-nolan", "-nosound"};

    void SetUp() override {
        ASSERT_TRUE(game.ok) << game.error;
        gamefix::Boot(game.dir, switches);
    }
    void TearDown() override {
        gamefix::StopGame();
        gamefix::ResetHost();
    }

    // Runs `line` (map or changelevel) and frames until the client is in the level.
    void Enter(const char *line) {
        Cmd_RunLine(line, 1);
        gamefix::Frames(1);
        gamefix::FramesUntil([] { return sv.active && gamefix::Playing(); }, 40);
        ASSERT_TRUE(sv.active) << output;
        ASSERT_EQ(cls.signon, SIGNON_PLAYING) << output;
        gamefix::Frames(3);   // the player settles on the floor
    }

    static edict *Player() { return EDICT_NUM(1); }

    static edict *FindClass(const char *name) {
        for (int i = 1; i < sv.num_edicts; i++) {
            edict *e = EDICT_NUM(i);
            if (!e->free && !strcmp(PR_GetString(e->v.classname), name)) return e;
        }
        return nullptr;
    }

    static void Place(edict *e, float x, float y, float z) {
        e->v.origin[0] = x, e->v.origin[1] = y, e->v.origin[2] = z;
        for (float &v : e->v.velocity) v = 0;
        SV_Link(e, true);
    }
};

} // namespace demo
