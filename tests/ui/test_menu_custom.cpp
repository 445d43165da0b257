// The scripted custom menu: its commands at their edges, a menu built end to
// end by a map configuration file that also binds its keys, what it draws,
// its background picture by name (refused and missing ones said once), and
// savemenucfg's file read back into the menu.
#include "menu_fixture.h"

#include "kit/kit.h"
#include "render/screen.h"

#include <string>

namespace {

using gamefix::Output;
using menutest::MenuTest;

void RunLine(const std::string &line) { Cmd_RunLine(line.c_str(), 1); }
float Number(const char *name) { return Cvar_GetNumber(name); }

TEST_F(MenuTest, CustomMenuCommandsAtTheirEdges) {
    RunLine("xmenu_1 \"set ran 1\"");
    RunLine("menu_mode 1");

    // No items: down selects 1, which is past the count, so nothing runs.
    RunLine("menu_items 0");
    RunLine("menu_down");
    EXPECT_EQ(Number("menu_select"), 1);
    RunLine("menu_exec");
    Run();
    EXPECT_EQ(Cvar_Find("ran"), nullptr);

    // Three items: both ends wrap.
    RunLine("menu_items 3");
    RunLine("menu_select 3");
    RunLine("menu_down");
    EXPECT_EQ(Number("menu_select"), 1);
    RunLine("menu_up");
    EXPECT_EQ(Number("menu_select"), 3);
    EXPECT_STREQ(Cvar_GetString("menu_select"), "3");

    // The scale never drops below 1 and has no top.
    RunLine("menu_scale 1");
    RunLine("menu_small");
    EXPECT_EQ(Number("menu_scale"), 1);
    for (int i = 0; i < 10; i++) RunLine("menu_big");
    EXPECT_EQ(Number("menu_scale"), 11);

    // Numbers no menu would hold, as a script may set them.
    RunLine("menu_select 99999999999");
    RunLine("menu_down");
    EXPECT_EQ(Number("menu_select"), 1);
    RunLine("menu_select -99999999999");
    RunLine("menu_up");
    EXPECT_EQ(Number("menu_select"), 3);
    for (const char *scale : {"99999999999", "-4", "0"}) {
        RunLine(std::string("menu_scale ") + scale);
        M_DrawCustomMenu();
    }

    // menu_exec runs the selected item's command, only while the menu is on
    // and the selection is one of the items 1-9.
    const struct {
        const char *mode, *select;
        bool runs;
    } cases[] = {{"0", "1", false}, {"1", "4", false}, {"1", "0", false}, {"1", "1", true}};
    for (const auto &c : cases) {
        RunLine("menu_items 3");
        RunLine(std::string("menu_mode ") + c.mode);
        RunLine(std::string("menu_select ") + c.select);
        Cvar_Set("xmenu_0", "set ran 0");
        RunLine("menu_exec");
        Run();
        EXPECT_EQ(Cvar_Find("ran") != nullptr, c.runs) << "mode " << c.mode << " select " << c.select;
    }
    RunLine("menu_items 12");
    RunLine("menu_select 10");
    RunLine("menu_exec");   // there is no tenth item
    Run();

    RunLine("menu_0 title");
    RunLine("menu_clear");
    for (int n = 0; n <= 9; n++) {
        EXPECT_STREQ(Cvar_GetString(("menu_" + std::to_string(n)).c_str()), "");
        EXPECT_STREQ(Cvar_GetString(("xmenu_" + std::to_string(n)).c_str()), "");
    }
}

struct CustomMenuGame : MenuTest {
    void WriteExtras() override {
        ASSERT_TRUE(kit::WriteTextFile(dir + "/kx1/maps/cfgs/start.cfg",
                                       "menu_clear\n"
                                       "menu_mode 1\n"
                                       "menu_0 \"Armoury\"\n"
                                       "menu_1 \"Take the rifle\"\n"
                                       "xmenu_1 \"set picked rifle\"\n"
                                       "menu_2 \"Take the axe\"\n"
                                       "xmenu_2 \"set picked axe; menu_mode 0\"\n"
                                       "menu_items 2\n"
                                       "menu_select 0\n"
                                       "bind m menu_down\n"
                                       "bind n menu_exec\n"));
    }
};

TEST_F(CustomMenuGame, MapConfigurationBuildsTheMenuAndItsKeysRunTheChoice) {
    EXPECT_EQ(Number("menu_mode"), 0);
    draw_stats before = draw_counts;
    M_DrawCustomMenu();
    EXPECT_EQ(draw_counts.characters, before.characters) << "off: nothing drawn";

    StartNewGame();
    Frames(2);
    ASSERT_EQ(Number("menu_mode"), 1) << Output();
    EXPECT_STREQ(Cvar_GetString("menu_1"), "Take the rifle");

    // Everything but the blanks of the title and both items, then the
    // selection drawn again in white with its marker.
    auto drawn = [] {
        draw_stats at = draw_counts;
        M_DrawCustomMenu();
        return draw_counts.characters - at.characters;
    };
    EXPECT_EQ(drawn(), 7 + 12 + 10);
    Press('m');
    Press('m');
    Frames(1);
    EXPECT_EQ(Number("menu_select"), 2);
    EXPECT_EQ(drawn(), 7 + 12 + 10 + 10 + 1);
    EXPECT_EQ(key_dest, key_game) << "the custom menu leaves the keys to the game";

    Press('n');
    Frames(1);
    EXPECT_STREQ(Cvar_GetString("picked"), "axe");
    EXPECT_EQ(Number("menu_mode"), 0);
    EXPECT_EQ(drawn(), 0);

    // savemenucfg writes the level's menu file, which puts the menu back.
    RunLine("menu_select 1");
    RunLine("savemenucfg");
    RunLine("menu_clear");
    RunLine("menu_items 0");
    RunLine("exec start.txt");
    Run();
    EXPECT_EQ(Number("menu_mode"), 1);
    EXPECT_STREQ(Cvar_GetString("menu_2"), "Take the axe");
    EXPECT_STREQ(Cvar_GetString("xmenu_2"), "set picked axe; menu_mode 0");
    EXPECT_EQ(Number("menu_items"), 2);
    EXPECT_EQ(Number("menu_select"), 1);
}

TEST_F(MenuTest, BackgroundPictureIsLoadedByNameAndABadNameIsSaidOnce) {
    RunLine("menu_mode 1");
    auto quads = [] {
        draw_stats at = draw_counts;
        M_DrawCustomMenu();
        return draw_counts.quads - at.quads;
    };
    EXPECT_EQ(quads(), 1) << "the base game's gfx/menu.tga";

    const struct {
        const char *name, *said;
    } bad[] = {{"gfx/nothing.tga", "Couldn't load gfx/nothing.tga"}, {"../outside.tga", "menu_image"},
               {"/etc/passwd", "menu_image"}};
    for (const auto &b : bad) {
        Cvar_Set("menu_image", b.name);
        Output().clear();
        EXPECT_EQ(quads(), 0) << b.name;
        EXPECT_NE(Output().find(b.said), std::string::npos) << Output();
        Output().clear();
        EXPECT_EQ(quads(), 0);
        EXPECT_EQ(Output(), "") << "said only once";
    }
    Cvar_Set("menu_image", "gfx/menu.tga");
    EXPECT_EQ(quads(), 1);
}

} // namespace
