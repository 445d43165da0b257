// The demo game's menus in a whole host started in this process (null video,
// loopback client), driven by key presses as a player would: Escape opens
// the main menu, a new game starts the Gatehouse, the game is saved into the
// first slot and loaded back from it; and the Gatehouse's own scripted menu,
// which its map configuration builds and binds to F2-F5, runs its items and
// is gone in the vaults.
#include "demo_host.h"

#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "server/server.h"
#include "ui/keys.h"
#include "ui/menu.h"

#include <string>

namespace {

using gamefix::Frames;

// F2 .. F5, the keys the Gatehouse binds to its menu.
constexpr int kF2 = K_F1 + 1, kF3 = K_F1 + 2, kF4 = K_F1 + 3, kF5 = K_F1 + 4;

struct DemoMenus : demo::Host {
    static void Press(int key, int times = 1) {
        for (int i = 0; i < times; i++) {
            Key_Event(key, true);
            Key_Event(key, false);
        }
        Cbuf_RunPending();
    }
    static bool InMenu(menu_state state) { return key_dest == key_menu && m_state == state; }
    // Moves the menu's cursor down to `item` (the menus keep each cursor
    // where it was left) and chooses it.
    static void Choose(menu_state state, int item) {
        while (M_Cursor(state) != item) Press(K_DOWNARROW);
        Press(K_ENTER);
    }
    static bool InPlay() { return sv.active && gamefix::Playing(); }
};

TEST_F(DemoMenus, AWalkThroughTheMenusStartsANewGameSavesItAndLoadsItBack) {
    // No game yet, the console down: Escape opens the main menu.
    key_dest = key_console;
    Press(K_ESCAPE);
    ASSERT_TRUE(InMenu(m_main));
    // Single player, new game: the Gatehouse.
    Choose(m_main, 0);
    ASSERT_TRUE(InMenu(m_singleplayer));
    Choose(m_singleplayer, 0);
    EXPECT_EQ(key_dest, key_game);
    ASSERT_TRUE(gamefix::FramesUntil(InPlay, 60)) << output;
    EXPECT_STREQ(sv.name, "start");
    EXPECT_NE(output.find("You carry 0 crystals (0 journeys).\n"), std::string::npos) << output;

    // East to the first crystal, then stand still.
    Cmd_RunLine("+forward", 1);
    ASSERT_TRUE(gamefix::FramesUntil([] { return Player()->v.ammo_cells == 1; }, 60)) << output;
    Cmd_RunLine("-forward", 1);
    Frames(10);
    const float saved[3] = {Player()->v.origin[0], Player()->v.origin[1], Player()->v.origin[2]};

    // Escape, single player, save, the first slot.
    Press(K_ESCAPE);
    ASSERT_TRUE(InMenu(m_main));
    Choose(m_main, 0);
    Choose(m_singleplayer, 2);
    ASSERT_TRUE(InMenu(m_save));
    while (M_Cursor(m_save) != 0) Press(K_UPARROW);
    Press(K_ENTER);
    EXPECT_EQ(key_dest, key_game);
    Frames(1);
    std::string save = e2e::ReadText(game.GameDir() + "/s0.sav");
    ASSERT_FALSE(save.empty()) << output;
    EXPECT_EQ(save.rfind("5\nThe_Gatehouse", 0), 0u) << save.substr(0, 80);

    // On down the hall, then back to the save: Escape, single player, load, the first slot.
    Cmd_RunLine("+forward", 1);
    Frames(8);
    Cmd_RunLine("-forward", 1);
    ASSERT_GT(Player()->v.origin[0], saved[0] + 100);
    Press(K_ESCAPE);
    Choose(m_main, 0);
    while (M_Cursor(m_singleplayer) != 1) Press(K_UPARROW);
    Press(K_ENTER);
    ASSERT_TRUE(InMenu(m_load));
    bool loadable = false;
    EXPECT_EQ(std::string(M_SaveSlotText(0, &loadable)).rfind("The Gatehouse", 0), 0u);
    EXPECT_TRUE(loadable);
    while (M_Cursor(m_load) != 0) Press(K_UPARROW);
    size_t from = output.size();
    Press(K_ENTER);
    EXPECT_EQ(key_dest, key_game);
    ASSERT_TRUE(gamefix::FramesUntil([&] { return output.find("Loading game from", from) != std::string::npos; }, 10));
    ASSERT_TRUE(gamefix::FramesUntil(InPlay, 60)) << output.substr(from);
    Frames(2);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(Player()->v.origin[k], saved[k], 1) << "axis " << k;
    EXPECT_EQ(Player()->v.ammo_cells, 1) << "the crystal taken before the save";
}

TEST_F(DemoMenus, TheGatehousesOwnMenuRunsItsItemsAndIsGoneInTheVaults) {
    Cmd_RunLine("map start", 1);
    ASSERT_TRUE(gamefix::FramesUntil(InPlay, 60)) << output;
    Frames(2);   // the map's configuration has run
    EXPECT_STREQ(Cvar_GetString("menu_0"), "The Gatehouse");
    EXPECT_EQ(Cvar_GetNumber("menu_items"), 5);
    EXPECT_EQ(Cvar_GetNumber("menu_mode"), 0) << "hidden until asked for";
    key_dest = key_game;

    // F2 shows it; F4 steps down to the music, F3 back up to the chase view,
    // F5 turns the chase view on; the last item hides the menu again.
    Press(kF2);
    EXPECT_EQ(Cvar_GetNumber("menu_mode"), 1);
    Press(kF4);
    EXPECT_EQ(Cvar_GetNumber("menu_select"), 2);
    Press(kF3);
    EXPECT_EQ(Cvar_GetNumber("menu_select"), 1);
    EXPECT_EQ(Cvar_GetNumber("chase_active"), 0);
    Press(kF5);
    EXPECT_EQ(Cvar_GetNumber("chase_active"), 1);
    Press(kF3);   // up from the first item wraps to the last
    EXPECT_EQ(Cvar_GetNumber("menu_select"), 5);
    Press(kF5);
    EXPECT_EQ(Cvar_GetNumber("menu_mode"), 0);

    // Shown again and taken to the vaults: the vaults' configuration hides and empties it.
    Press(kF2);
    EXPECT_EQ(Cvar_GetNumber("menu_mode"), 1);
    Cmd_RunLine("changelevel vaults", 1);
    ASSERT_TRUE(gamefix::FramesUntil([] { return InPlay() && !strcmp(sv.name, "vaults"); }, 60)) << output;
    Frames(2);
    EXPECT_EQ(Cvar_GetNumber("menu_mode"), 0);
    EXPECT_STREQ(Cvar_GetString("menu_0"), "");
    EXPECT_EQ(Cvar_GetNumber("menu_items"), 0);
    // Its keys are free again: F2 brings no empty menu up, F5 runs nothing.
    Press(kF2);
    Press(kF5);
    EXPECT_EQ(Cvar_GetNumber("menu_mode"), 0);

    // Back in the Gatehouse the menu and its keys return.
    Cmd_RunLine("changelevel start", 1);
    ASSERT_TRUE(gamefix::FramesUntil([] { return InPlay() && !strcmp(sv.name, "start"); }, 60)) << output;
    Frames(2);
    Press(kF2);
    EXPECT_EQ(Cvar_GetNumber("menu_mode"), 1);
    EXPECT_EQ(Cvar_GetNumber("menu_items"), 5);
}

} // namespace
