// The menus in a real window (Mesa under Xvfb), driven in-process by key
// events through the key event function, with the time, the random numbers
// and the pointer pinned: a session from the main menu over the disconnected
// console to a new game, an option slider, a key binding that reaches
// config.cfg, player set-up, save and load, and the quit question; then the
// join list with a reply whose names hold command text, the custom menu a map
// configuration builds, and the yes answer ending the program. Each step's
// screenshot is compared with a reference image.
#include "client/client.h"
#include "client/input.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "game_fixture.h"
#include "kit/image.h"
#include "kit/kit.h"
#include "models/texman.h"
#include "net/net.h"
#include "net/net_dgrm.h"
#include "net/test_dgram_lan.h"
#include "render/gl_local.h"
#include "render/screen.h"
#include "render/vid.h"
#include "server/server.h"
#include "testutil.h"
#include "ui/keys.h"
#include "ui/menu.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using gamefix::Output;

// A bare room: nothing in it moves or is drawn by a model, so the pictures
// behind the menus are the world and the status bar alone.
const char *kRoom = R"(
worldspawn "message" "Menu Hall"
room -256 -256 0 256 256 160 wall
entity info_player_start 0 0 24
)";

std::string Program() {
    return gamefix::ProgramSource({.tail = "void worldspawn() {}\nvoid info_player_start() {}\n"});
}

struct MenuSession : ::testing::Test {
    FatalCatcher fatal;
    std::string dir;
    int shots = 0;

    virtual void WriteExtras() {}

    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
        dir = kit::MakeTempDir("kestrune-menu-session");
        std::string error;
        ASSERT_TRUE(gamefix::WriteGame(dir, {.program = Program(), .maps = {{"start", kRoom}}}, error)) << error;
        WriteExtras();
    }
    void Boot(std::vector<const char *> extra = {}) {
        Tex_ClearRegistry();
        Draw_ClearPicCache();
        Draw_ResetState();
        SCR_ResetState();
        std::vector<const char *> args = {"-width", "640", "-height", "480", "-window"};
        args.insert(args.end(), extra.begin(), extra.end());
        gamefix::Boot(dir, args);
        ASSERT_TRUE(gl_available) << Output();
        Cmd_RunLine("crosshair 0", 1);
        Cmd_RunLine("con_notifytime 0", 1);
        Cmd_RunLine("hostname kestrune", 1);   // not the machine's name
        Frames(2);
        // The pointer rests at (400, 120) of the window.
        in_cursor_known = true;
        in_cursor_x = window_x + 400;
        in_cursor_y = window_y + 120;
    }
    void TearDown() override {
        if (dir.empty()) return;
        in_cursor_known = false;
        gamefix::StopGame();
        VID_Shutdown();
        gamefix::ResetHost();
        kit::RemoveTree(dir);
    }

    static void Frames(int n) { gamefix::Frames(n, 0.05f); }
    static void Press(int key, int times = 1) {
        for (int i = 0; i < times; i++) {
            Key_Event(key, true);
            Key_Event(key, false);
        }
    }
    static void Type(const char *text) {
        for (const char *c = text; *c; c++) Press(static_cast<unsigned char>(*c));
    }
    static bool InMenu(menu_state state) { return key_dest == key_menu && m_state == state; }

    // One frame at a pinned phase of the clock (the blinking cursors repeat
    // every 0.5 s and the selector every 0.6 s, so both every 3 s), written by
    // the screenshot command and read back.
    kit::ImageRGB Shot() {
        double at = std::ceil(real_time / 3.0 + 1) * 3.0 + 0.35;
        real_time = at - 0.05;
        real_time_last_frame = at - 0.05;
        Cmd_RunLine("screenshot", 1);
        Frames(1);
        char name[48];
        snprintf(name, sizeof name, "/shots/kestrune_%03d.png", shots++);
        kit::ImageRGB shot;
        std::string error;
        EXPECT_TRUE(kit::ReadScreenshot(std::string(com_gamedir) + name, shot, &error)) << error;
        return shot;
    }
    void Matches(const char *reference) {
        kit::ImageRGB shot = Shot();
        ASSERT_EQ(shot.width, 640);
        EXPECT_TRUE(ref::MatchesReference(reference, shot)) << "at the reference " << reference;
    }
};

bool Reddish(const kit::ImageRGB &img, int x, int y) {
    const uint8_t *p = img.at(x, y);
    return p[0] > 120 && p[0] > p[2] + 60;
}

TEST_F(MenuSession, WalkThroughTheMenusMatchesTheReferences) {
    Boot();

    // The main menu over the disconnected console, on the canvas centred in 640 pixels.
    Press(K_ESCAPE);
    ASSERT_TRUE(InMenu(m_main));
    kit::ImageRGB main = Shot();
    EXPECT_TRUE(ref::MatchesReference("menu_main_disconnected", main));
    // The selector's dot sits at canvas (54, 32): screen x 214 here, not 54.
    EXPECT_TRUE(Reddish(main, 54 + 160 + 8, 32 + 12));
    EXPECT_FALSE(Reddish(main, 54 + 8, 32 + 12));

    Press(K_ENTER);
    ASSERT_TRUE(InMenu(m_singleplayer));
    Matches("menu_singleplayer");
    Press(K_ENTER);   // new game
    ASSERT_EQ(key_dest, key_game);
    ASSERT_TRUE(gamefix::FramesUntil(gamefix::Playing, 60, 0.05f)) << Output();
    EXPECT_STREQ(sv.name, "start");
    Frames(15);   // the console slides away
    ASSERT_EQ(scr_con_current, 0);

    // Options over the game: the mouse speed slider moves.
    Cvar_Set("sensitivity", "3");
    Press(K_ESCAPE);
    Press(K_DOWNARROW, 2);
    Press(K_ENTER);
    ASSERT_TRUE(InMenu(m_options));
    Press(K_ENTER);
    ASSERT_TRUE(InMenu(m_controls));
    Press(K_DOWNARROW);
    Press(K_RIGHTARROW, 3);
    EXPECT_FLOAT_EQ(Cvar_GetNumber("sensitivity"), 4.5f);
    Matches("menu_controls");

    // Key bindings: attack on k, and config.cfg has it.
    Press(K_UPARROW);
    Press(K_ENTER);
    ASSERT_TRUE(InMenu(m_keys));
    Press(K_ENTER);
    Press('k');
    Frames(1);
    EXPECT_STREQ(Key_GetBinding('k'), "+attack");
    Matches("menu_keys");
    Host_WriteConfig();
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(kit::ReadFile(std::string(com_gamedir) + "/config.cfg", bytes));
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("bind \"k\" \"+attack\"\n"), std::string::npos);

    // The video rows on the wide screen.
    Press(K_ESCAPE, 2);
    ASSERT_TRUE(InMenu(m_options));
    Press(K_DOWNARROW, 2);
    Press(K_ENTER);
    ASSERT_TRUE(InMenu(m_video));
    Matches("menu_video");

    // Multiplayer set-up: name and colours, the player picture recoloured.
    Press(K_ESCAPE, 2);
    ASSERT_TRUE(InMenu(m_main));
    Press(K_UPARROW);            // from options to multiplayer
    Press(K_ENTER);
    ASSERT_TRUE(InMenu(m_multiplayer));
    Press(K_UPARROW);
    Press(K_ENTER);
    ASSERT_TRUE(InMenu(m_setup));
    Press(K_DOWNARROW);
    Press(K_BACKSPACE, 20);
    Type("ace");
    Press(K_DOWNARROW);
    Press(K_RIGHTARROW, 4);
    Press(K_DOWNARROW);
    Press(K_RIGHTARROW, 11);
    Matches("menu_setup");
    Press(K_DOWNARROW);
    Press(K_ENTER);
    Frames(2);
    EXPECT_STREQ(Cvar_GetString("_cl_name"), "ace");
    EXPECT_EQ(Cvar_GetNumber("_cl_color"), 4 * 16 + 11);

    // Save in slot 0, then load it from the load menu.
    Press(K_ESCAPE);
    ASSERT_TRUE(InMenu(m_main));
    Press(K_UPARROW);
    Press(K_ENTER);
    ASSERT_TRUE(InMenu(m_singleplayer));
    Press(K_DOWNARROW, 2);
    Press(K_ENTER);
    ASSERT_TRUE(InMenu(m_save));
    Press(K_ENTER);
    Frames(2);
    EXPECT_NE(Output().find("/s0.sav...\ndone.\n"), std::string::npos) << Output();
    Press(K_ESCAPE);
    Press(K_ENTER);
    ASSERT_TRUE(InMenu(m_singleplayer));
    Press(K_UPARROW);            // from save to load
    Press(K_ENTER);
    ASSERT_TRUE(InMenu(m_load));
    Matches("menu_load");
    Output().clear();
    Press(K_ENTER);
    ASSERT_TRUE(gamefix::FramesUntil([] { return Output().find("Loading game from") != std::string::npos; }, 5));
    ASSERT_TRUE(gamefix::FramesUntil(gamefix::Playing, 60, 0.05f)) << Output();
    Frames(15);

    // The quit question over the main menu: "n" stays in the menus.
    Press(K_ESCAPE);
    ASSERT_TRUE(InMenu(m_main));
    Press(K_UPARROW);
    COM_SeedRand(26);            // the question's text is picked at random
    Press(K_ENTER);
    ASSERT_TRUE(InMenu(m_quit));
    Matches("menu_quit");
    Press('n');
    EXPECT_TRUE(InMenu(m_main));
    Frames(1);
}

TEST_F(MenuSession, QuitYesEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Boot();
    Press(K_ESCAPE);
    Cmd_RunLine("quit", 1);   // with a window the question is asked
    ASSERT_TRUE(InMenu(m_quit));
    Press('n');
    ASSERT_TRUE(InMenu(m_main));
    Cmd_RunLine("quit", 1);
    EXPECT_EXIT(Press('y'), ::testing::ExitedWithCode(0), "");
}

// The join list: replies from the in-memory LAN driver, one with command text
// in its names, shown as they are.
struct MenuSessionLan : MenuSession {
    void SetUp() override {
        MenuSession::SetUp();
        if (IsSkipped()) return;
        memlan::Install();
        Sys_InitTimer();
    }
    void TearDown() override {
        MenuSession::TearDown();
        memlan::Restore();
    }
    static void Reply(uint8_t last, const char *name, const char *map, int users, int max) {
        auto packet = memlan::ServerInfoReply("0.0.0.0:1", name, map, users, max, NET_PROTOCOL_VERSION);
        const uint8_t host[4] = {10, 0, 0, last};
        net_address from = memlan::Addr(host, DEFAULT_NET_PORT);
        memlan::Deliver(net_landrivers[0].controlSock, from, packet.data(), static_cast<int>(packet.size()));
    }
};

TEST_F(MenuSessionLan, ServerListReference) {
    Boot();
    Cmd_RunLine("menu_multiplayer", 1);
    Press(K_ENTER);
    ASSERT_TRUE(InMenu(m_net));
    Press(K_ENTER);
    ASSERT_TRUE(InMenu(m_lanconfig));
    Press(K_UPARROW);
    Press(K_ENTER);
    ASSERT_TRUE(InMenu(m_search));
    Reply(7, "\";quit;\"", "x\";set a 1", 3, 8);
    Reply(8, "beta", "start", 1, 4);
    Reply(9, "alpha", "vaults", 0, 0);
    for (int i = 0; i < 500 && !InMenu(m_slist); i++) {
        Frames(1);
        Sys_SleepMilliseconds(10);
    }
    ASSERT_TRUE(InMenu(m_slist));
    Press(K_DOWNARROW);
    Matches("menu_serverlist");
}

struct MenuSessionCustom : MenuSession {
    void WriteExtras() override {
        ASSERT_TRUE(kit::WriteTextFile(dir + "/kx1/maps/cfgs/start.cfg",
                                       "menu_clear\nmenu_mode 1\nmenu_0 \"Armoury\"\n"
                                       "menu_1 \"Take the rifle\"\nxmenu_1 \"set picked rifle\"\n"
                                       "menu_2 \"Take the axe\"\nxmenu_2 \"set picked axe\"\n"
                                       "menu_items 2\nmenu_select 0\nbind m menu_down\nbind n menu_exec\n"));
    }
};

TEST_F(MenuSessionCustom, CustomMenuFromAMapConfigurationReference) {
    Boot();
    Cmd_RunLine("map start", 1);
    ASSERT_TRUE(gamefix::FramesUntil(gamefix::Playing, 60, 0.05f)) << Output();
    Frames(15);
    Press('m');
    Press('m');
    Frames(1);
    EXPECT_EQ(Cvar_GetNumber("menu_select"), 2);
    Matches("menu_custom");
    Press('n');
    Frames(1);
    EXPECT_STREQ(Cvar_GetString("picked"), "axe");
}

} // namespace
