// Shared set-up of the menu tests: a whole local host (null video) on a
// kit-built game whose first level is "start", keys pressed through the key
// event function, and the command buffer run between presses.
#pragma once

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/host.h"
#include "game_fixture.h"
#include "kit/kit.h"
#include "server/server.h"
#include "testutil.h"
#include "ui/keys.h"
#include "ui/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace menutest {

using gamefix::Output;

struct MenuTest : ::testing::Test {
    FatalCatcher fatal;
    std::string dir;

    // Extra files of the game directory written before the boot.
    virtual void WriteExtras() {}
    virtual std::vector<const char *> BootArgs() { return {"-nolan"}; }

    void SetUp() override {
        dir = kit::MakeTempDir("kestrune-menu");
        std::string error;
        ASSERT_TRUE(gamefix::WriteGame(
            dir, {.program = gamefix::CommandHallProgram(), .maps = {{"start", gamefix::kCommandHall}}}, error))
            << error;
        WriteExtras();
        gamefix::Boot(dir, BootArgs());
        ASSERT_TRUE(host_initialized) << Output();
    }
    void TearDown() override {
        gamefix::StopGame();
        gamefix::ResetHost();
        kit::RemoveTree(dir);
    }

    static void Press(int key) {
        Key_Event(key, true);
        Key_Event(key, false);
    }
    static void Press(int key, int times) {
        for (int i = 0; i < times; i++) Press(key);
    }
    static void Type(const char *text) {
        for (const char *c = text; *c; c++) Press(static_cast<unsigned char>(*c));
    }
    static void Run() { Cbuf_RunPending(); }
    static void Frames(int n) { gamefix::Frames(n, 0.05f); }
    static bool InMenu(menu_state state) { return key_dest == key_menu && m_state == state; }

    // From a disconnected client: new game from the single-player menu.
    void StartNewGame() {
        Cmd_RunLine("menu_singleplayer", 1);
        Press(K_ENTER);
        ASSERT_EQ(key_dest, key_game);
        ASSERT_TRUE(gamefix::FramesUntil(gamefix::Playing, 60, 0.05f)) << Output();
    }
};

} // namespace menutest
