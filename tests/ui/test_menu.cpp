// The menu tree in a whole local host (null video), driven by key events:
// Escape and togglemenu with the demo loop, a new game and the save
// restrictions over a connected game, save and load through the slots, the
// options rows and their limits, the key-binding screen, player set-up, the
// class selection and the quit confirmation.
#include "menu_fixture.h"

#include "kit/kit.h"
#include "client/client.h"
#include "ui/menu_local.h"

#include <cstdio>
#include <cstring>

namespace {

using menutest::MenuTest;
using gamefix::Output;

TEST_F(MenuTest, EscapeAndToggleMenuOpenAndCloseTheMenusAndKeepTheDemoLoop) {
    // A demo loop at its third demo: opening the main menu stops it, leaving
    // it from the main menu carries on where it was.
    Str_Copy(cls.demos[2], "third", sizeof cls.demos[2]);
    cls.demonum = 2;
    key_dest = key_game;
    Press(K_ESCAPE);
    EXPECT_TRUE(InMenu(m_main));
    EXPECT_EQ(cls.demonum, -1);
    Cmd_RunLine("menu_options", 1);    // moving inside the menus saves nothing new
    Cmd_RunLine("menu_main", 1);
    Press(K_ESCAPE);
    EXPECT_EQ(key_dest, key_game);
    EXPECT_EQ(m_state, m_none);
    EXPECT_EQ(cls.demonum, 3) << "the loop goes on with the saved demo";

    // togglemenu: a sub-menu goes back to the main menu, the main menu closes.
    cls.demonum = -1;
    Cmd_RunLine("menu_video", 1);
    Cmd_RunLine("togglemenu", 1);
    EXPECT_TRUE(InMenu(m_main));
    Cmd_RunLine("togglemenu", 1);
    EXPECT_EQ(key_dest, key_game);
    EXPECT_EQ(cls.demonum, -1);

    // Escape with the console down toggles the console; without a game to go
    // back to that opens the main menu.
    key_dest = key_console;
    Press(K_ESCAPE);
    EXPECT_TRUE(InMenu(m_main));

    // Escape in a sub-menu goes to its parent.
    const struct {
        const char *open;
        menu_state parent;
    } parents[] = {{"menu_singleplayer", m_main}, {"menu_multiplayer", m_main}, {"menu_options", m_main},
                   {"menu_controls", m_options}, {"menu_video", m_options},     {"menu_keys", m_controls},
                   {"menu_setup", m_multiplayer}, {"help", m_main},             {"menu_load", m_singleplayer}};
    for (const auto &p : parents) {
        Cmd_RunLine(p.open, 1);
        Press(K_ESCAPE);
        EXPECT_TRUE(InMenu(p.parent)) << p.open << " went to " << m_state;
    }
    Cmd_RunLine("menu_misc2", 1);   // the class selection closes the menus
    Press(K_ESCAPE);
    EXPECT_EQ(key_dest, key_game);
}

TEST_F(MenuTest, NewGameStartsTheLevelAndTheMenusWorkOverTheConnectedGame) {
    StartNewGame();
    EXPECT_TRUE(sv.active);
    EXPECT_STREQ(sv.name, "start");
    EXPECT_EQ(maxclients, 1);

    // Over a connected game Escape opens the menus and the console toggles back to the game.
    Press(K_ESCAPE);
    EXPECT_TRUE(InMenu(m_main));
    Press(K_ESCAPE);
    EXPECT_EQ(key_dest, key_game);
    key_dest = key_console;
    Press(K_ESCAPE);
    EXPECT_EQ(key_dest, key_game);

    // With a game running, new game asks first; a client without a window
    // answers no, so the game goes on and the menu stays.
    Cmd_RunLine("menu_singleplayer", 1);
    double spawned = sv.time;
    Press(K_ENTER);
    EXPECT_TRUE(InMenu(m_singleplayer));
    Frames(2);
    EXPECT_TRUE(sv.active);
    EXPECT_GE(sv.time, spawned);
    EXPECT_EQ(cls.signon, SIGNON_PLAYING);

    // Save opens only in a local single-player game outside the intermission.
    const struct {
        const char *what;
        int intermission, clients;
        bool opens;
    } cases[] = {{"single player", 0, 1, true}, {"intermission", 1, 1, false}, {"multiplayer", 0, 4, false}};
    for (const auto &c : cases) {
        M_Leave();
        cl.intermission = c.intermission;
        maxclients = c.clients;
        Cmd_RunLine("menu_save", 1);
        EXPECT_EQ(InMenu(m_save), c.opens) << c.what;
        cl.intermission = 0;
        maxclients = 1;
    }
    // The single-player menu's save item is refused the same way.
    Cmd_RunLine("menu_singleplayer", 1);
    Press(K_DOWNARROW, 2);
    cl.intermission = 1;
    Press(K_ENTER);
    EXPECT_TRUE(InMenu(m_singleplayer));
    cl.intermission = 0;

    Cmd_RunLine("disconnect", 1);
    M_Leave();
    Cmd_RunLine("menu_save", 1);
    EXPECT_EQ(key_dest, key_game) << "no local game to save";
}

TEST_F(MenuTest, SaveAndLoadGoThroughTheSlots) {
    // Slot files of our own: a description longer than a slot keeps 39
    // characters, a file without one is still there to load.
    std::string game = std::string(com_gamedir);
    ASSERT_TRUE(kit::WriteTextFile(game + "/s7.sav", "5\n" + std::string(100, 'x') + "_tail\n"));
    ASSERT_TRUE(kit::WriteTextFile(game + "/s8.sav", "5\n"));
    StartNewGame();

    Cmd_RunLine("menu_save", 1);
    ASSERT_TRUE(InMenu(m_save));
    Press(K_DOWNARROW, 3);
    Press(K_ENTER);
    EXPECT_EQ(key_dest, key_game);
    Run();
    EXPECT_NE(Output().find("Saving game to " + game + "/s3.sav"), std::string::npos) << Output();

    Cmd_RunLine("menu_load", 1);
    ASSERT_TRUE(InMenu(m_load));
    bool loadable = false;
    std::string three = M_SaveSlotText(3, &loadable);
    EXPECT_TRUE(loadable);
    EXPECT_EQ(three.size(), 39u);
    EXPECT_EQ(three.rfind("Command Hall", 0), 0u) << three;
    EXPECT_EQ(three.find('_'), std::string::npos) << "underscores show as blanks";
    EXPECT_NE(three.find("kills:  0/  0"), std::string::npos) << three;
    EXPECT_STREQ(M_SaveSlotText(0, &loadable), "--- UNUSED SLOT ---");
    EXPECT_FALSE(loadable);
    EXPECT_EQ(std::string(M_SaveSlotText(7, &loadable)), std::string(39, 'x'));
    EXPECT_STREQ(M_SaveSlotText(8, &loadable), "");
    EXPECT_TRUE(loadable);

    // An unused slot does nothing; slot 3 loads (the cursor is kept from the save menu's own).
    Press(K_ENTER);
    EXPECT_TRUE(InMenu(m_load));
    Press(K_UPARROW);   // wraps to slot 19
    EXPECT_EQ(M_Cursor(m_load), 19);
    Press(K_DOWNARROW, 4);
    Output().clear();
    Press(K_ENTER);
    EXPECT_EQ(key_dest, key_game);
    ASSERT_TRUE(gamefix::FramesUntil([] { return Output().find("Loading game from") != std::string::npos; }, 5));
    EXPECT_NE(Output().find("/s3.sav"), std::string::npos) << Output();
    EXPECT_TRUE(gamefix::FramesUntil(gamefix::Playing, 60, 0.05f)) << Output();
    EXPECT_STREQ(sv.name, "start");
}

TEST_F(MenuTest, OptionRowsSetTheirVariablesWithinTheirLimits) {
    struct Step {
        const char *open;
        int down;          // rows below the first
        int key, times;
        const char *var;
        float want;
    };
    Cvar_Set("sensitivity", "3");
    Cvar_Set("gl_fogstart", "0");
    Cvar_Set("gl_fogend", "1000");
    Cvar_Set("viewsize", "100");
    Cvar_Set("brightness", "1");
    Cvar_Set("r_shadows", "0");
    Cvar_Set("r_wave", "0");
    const Step steps[] = {
        {"menu_controls", 1, K_RIGHTARROW, 1, "sensitivity", 3.5f},
        {"menu_controls", 1, K_LEFTARROW, 40, "sensitivity", 1},     // clamped at the bottom
        {"menu_controls", 4, K_ENTER, 1, "lookspring", 1},
        {"menu_video", 0, K_RIGHTARROW, 5, "viewsize", 120},          // clamped at the top
        {"menu_video", 1, K_RIGHTARROW, 1, "brightness", 0.95f},      // Right darkens
        {"menu_video", 2, K_ENTER, 1, "r_shadows", 1},
        {"menu_video", 2, K_LEFTARROW, 1, "r_shadows", 0},
        // Fog start stops 500 short of the end; the end stops 500 above the start.
        {"menu_video", 12, K_RIGHTARROW, 40, "gl_fogstart", 500},
        {"menu_video", 13, K_LEFTARROW, 40, "gl_fogend", 1000},
        {"menu_video", 12, K_LEFTARROW, 4, "gl_fogstart", 300},
        {"menu_video", 13, K_LEFTARROW, 40, "gl_fogend", 800},
        {"menu_misc", 7, K_RIGHTARROW, 30, "r_wave", 20},
    };
    for (const Step &s : steps) {
        Cmd_RunLine(s.open, 1);
        m_cursors[m_state] = 0;
        Press(K_DOWNARROW, s.down);
        Press(s.key, s.times);
        EXPECT_FLOAT_EQ(Cvar_GetNumber(s.var), s.want) << s.open << " row " << s.down;
    }
    EXPECT_STREQ(Cvar_GetString("sensitivity"), "1") << "numbers are written short";

    // Always Run sets both speeds; Invert Mouse turns the pitch over.
    Cvar_Set("cl_forwardspeed", "200");
    Cvar_Set("cl_backspeed", "200");
    Cvar_Set("m_pitch", "0.022");
    Cmd_RunLine("menu_controls", 1);
    m_cursors[m_controls] = 2;
    Press(K_RIGHTARROW);
    EXPECT_EQ(Cvar_GetNumber("cl_forwardspeed"), 400);
    EXPECT_EQ(Cvar_GetNumber("cl_backspeed"), 400);
    Press(K_LEFTARROW);
    EXPECT_EQ(Cvar_GetNumber("cl_forwardspeed"), 200);
    Press(K_DOWNARROW);
    Press(K_ENTER);
    EXPECT_FLOAT_EQ(Cvar_GetNumber("m_pitch"), -0.022f);

    // A row whose variable this build does not register says so when changed.
    for (const char *var : {"gl_particle_limiter", "volume"}) {
        bool registered = Cvar_Find(var) != nullptr;
        Cmd_RunLine(!strcmp(var, "volume") ? "menu_sound" : "menu_video", 1);
        m_cursors[m_state] = !strcmp(var, "volume") ? 1 : 23;
        Output().clear();
        float before = Cvar_GetNumber(var);
        Press(K_RIGHTARROW);
        if (registered) EXPECT_GT(Cvar_GetNumber(var), before) << var;
        else EXPECT_NE(Output().find(std::string("variable ") + var + " not found"), std::string::npos) << Output();
    }
}

TEST_F(MenuTest, KeyBindingScreenBindsClearsAndWritesTheConfiguration) {
    Cmd_RunLine("menu_keys", 1);
    ASSERT_TRUE(InMenu(m_keys));
    // Row 0 is attack: Enter, then the key.
    Press(K_ENTER);
    EXPECT_TRUE(M_KeysWaiting());
    Press('`');   // the console key is never taken
    EXPECT_TRUE(M_KeysWaiting());
    Press('k');
    EXPECT_FALSE(M_KeysWaiting());
    Run();
    EXPECT_STREQ(Key_GetBinding('k'), "+attack");
    Press(K_ENTER);
    Press('j');
    Run();
    EXPECT_STREQ(Key_GetBinding('j'), "+attack");

    // Two keys bound already: Enter clears both before the third is taken.
    Press(K_ENTER);
    EXPECT_EQ(Key_GetBinding('k'), nullptr);
    EXPECT_EQ(Key_GetBinding('j'), nullptr);
    Press(K_ESCAPE);   // cancels: nothing bound, still on the screen
    EXPECT_FALSE(M_KeysWaiting());
    EXPECT_TRUE(InMenu(m_keys));

    // The binding goes in front of what already waits in the buffer.
    Cbuf_AddText("bind l \"+jump\"\n");
    Press(K_ENTER);
    Press('l');
    Run();
    EXPECT_STREQ(Key_GetBinding('l'), "+jump");
    Press(K_ENTER);
    Press('l');
    Run();
    EXPECT_STREQ(Key_GetBinding('l'), "+attack");

    // A key whose name must be spelt out for the command line.
    Press(K_DOWNARROW, 2);   // jump
    Press(K_ENTER);
    Press('"');
    Run();
    EXPECT_STREQ(Key_GetBinding('"'), "+jump");

    Host_WriteConfig();
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(kit::ReadFile(std::string(com_gamedir) + "/config.cfg", bytes));
    std::string config(bytes.begin(), bytes.end());
    EXPECT_NE(config.find("bind \"l\" \"+attack\"\n"), std::string::npos) << config;
    EXPECT_NE(config.find("bind \"QUOTE\" \"+jump\"\n"), std::string::npos) << config;

    // Backspace clears every key of the row.
    Press(K_BACKSPACE);
    EXPECT_EQ(Key_GetBinding('"'), nullptr);
}

TEST_F(MenuTest, PlayerSetUpPutsNameHostNameAndColoursInTheVariables) {
    Cvar_Set("_cl_name", "old\"one");
    Cvar_Set("_cl_color", "0");
    Cmd_RunLine("menu_setup", 1);
    ASSERT_TRUE(InMenu(m_setup));
    Press(K_BACKSPACE, 20);
    Type("my server");
    Press(K_DOWNARROW);
    Press(K_BACKSPACE, 3);   // "old\"" is left
    Type("\"new and long name");   // the quote is not taken; 15 characters at most
    Press(K_DOWNARROW);
    Press(K_RIGHTARROW, 3);  // shirt 3
    Press(K_DOWNARROW);
    Press(K_LEFTARROW);      // trousers wrap from 0 to 13
    Press(K_DOWNARROW);
    Press(K_ENTER);
    EXPECT_TRUE(InMenu(m_multiplayer));
    Run();
    EXPECT_STREQ(Cvar_GetString("hostname"), "my server");
    // The quote kept from the old name cannot end the argument.
    EXPECT_STREQ(Cvar_GetString("_cl_name"), "old'new and lon");
    EXPECT_EQ(Cvar_GetNumber("_cl_color"), 3 * 16 + 13);

    // Nothing changed: nothing is sent.
    Cmd_RunLine("menu_setup", 1);
    m_cursors[m_setup] = 4;
    Output().clear();
    Press(K_ENTER);
    EXPECT_EQ(Cbuf_PendingSize(), 0);
}

TEST_F(MenuTest, ClassSelectionSendsTheImpulseOfTheChosenClass) {
    Cmd_RunLine("menu_misc2", 1);
    ASSERT_TRUE(InMenu(m_class));
    Press(K_LEFTARROW);       // wraps to the last of eight
    Press(K_RIGHTARROW, 3);   // the third
    Press(K_ENTER);
    EXPECT_EQ(key_dest, key_game);
    Run();
    EXPECT_EQ(in_impulse, 35);
}

TEST_F(MenuTest, QuitConfirmationNoGoesBackAndYesQuits) {
    Cmd_RunLine("menu_options", 1);
    Cmd_RunLine("menu_quit", 1);
    EXPECT_TRUE(InMenu(m_quit));
    Press('N');
    EXPECT_TRUE(InMenu(m_options)) << "back to the menu it came from";
    key_dest = key_game;
    m_state = m_none;
    Cmd_RunLine("menu_quit", 1);
    Press(K_ESCAPE);
    EXPECT_EQ(key_dest, key_game) << "no menu before it: back to the game";
    Cmd_RunLine("menu_quit", 1);
    Press('x');
    EXPECT_TRUE(InMenu(m_quit)) << "other keys are not an answer";
    EXPECT_EXIT(Press('y'), ::testing::ExitedWithCode(0), "");
    // Without a window the quit command cannot ask, so it quits at once.
    key_dest = key_game;
    EXPECT_EXIT(Cmd_RunLine("quit", 1), ::testing::ExitedWithCode(0), "");
}

} // namespace
