// The screen: view layout and field of view, centre-print layouts, colour
// codes in drawn strings, screenshot numbering and the loadsky name check
// without a display; then under Xvfb a whole frame (console with coloured
// text and background, centre print, a screen picture, the crosshair) taken
// with the screenshot command and read back.
#include "client/client.h"
#include "core/cmd.h"
#include "kit/basegame.h"
#include "kit/image.h"
#include "kit/lmp.h"
#include "kit/palette.h"
#include "models/model.h"
#include "models/wad.h"
#include "render/gl_local.h"
#include "render/render.h"
#include "render/screen.h"
#include "render/vid.h"
#include "server/server.h"
#include "render_fixture.h"
#include "ui/keys.h"
#include "ui/view.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using rtest::Captured;

struct Args {
    explicit Args(std::initializer_list<const char *> list) {
        static std::vector<std::string> words;
        static std::vector<const char *> argv;
        words.assign(1, "");
        for (const char *w : list) words.emplace_back(w);
        argv.clear();
        for (auto &w : words) argv.push_back(w.c_str());
        COM_SetArgs(int(argv.size()), argv.data());
    }
};

struct ScreenTest : rtest::RenderTest {
    void SetUp() override {
        RenderTest::SetUp();
        Tex_ClearRegistry();
        Draw_ClearPicCache();
        Draw_ResetState();
        SCR_ResetState();
        memset(&cl, 0, sizeof cl);
        memset(&cls, 0, sizeof cls);
        memset(cl_screen_pics, 0, sizeof cl_screen_pics);
        V_Init();
        Chase_Init();
        SCR_Init();
    }
    void TearDown() override {
        Draw_ResetState();
        SCR_ResetState();
        Draw_ClearPicCache();
        Tex_ClearRegistry();
        Args none{};
        RenderTest::TearDown();
    }
};

TEST_F(ScreenTest, LayoutFromViewsizeAndFov) {
    struct Case {
        const char *viewsize;
        bool intermission;
        int lines, x, y, w, h;
        const char *clamped;
    } cases[] = {
        {"100", false, 48, 0, 0, 640, 480, "100"},
        {"110", false, 24, 0, 0, 640, 480, "110"},
        {"120", false, 0, 0, 0, 640, 480, "120"},
        {"130", false, 0, 0, 0, 640, 480, "120"},
        {"50", false, 48, 160, 120, 320, 240, "50"},
        {"10", false, 48, 224, 168, 192, 144, "30"},
        {"50", true, 0, 0, 0, 640, 480, "50"},
        {"nan", false, 48, 224, 168, 192, 144, "30"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.viewsize);
        Cvar_Set("viewsize", c.viewsize);
        SCR_CalcLayout(640, 480, c.intermission);
        EXPECT_EQ(sb_lines, c.lines);
        EXPECT_EQ(scr_vrect.x, c.x);
        EXPECT_EQ(scr_vrect.y, c.y);
        EXPECT_EQ(scr_vrect.width, c.w);
        EXPECT_EQ(scr_vrect.height, c.h);
        EXPECT_STREQ(Cvar_GetString("viewsize"), c.clamped);
    }
    struct Fov {
        float fov_x, w, h, fov_y;
    } fovs[] = {
        {90, 640, 480, 73.7398f},    // atan(0.75) x 360 / pi
        {90, 400, 400, 90.0f},
        {60, 640, 480, 46.8265f},    // atan(480 / (640 / tan 30)) x 360 / pi
    };
    for (const Fov &f : fovs) EXPECT_NEAR(SCR_CalcFov(f.fov_x, f.w, f.h), f.fov_y, 1e-3) << f.fov_x;
    try {
        SCR_CalcFov(0.5f, 640, 480);
        ADD_FAILURE() << "no fatal error";
    } catch (const FatalError &e) {
        EXPECT_STREQ(e.what(), "Bad fov: 0.500000");
    }
    Cvar_Set("fov", "200");
    SCR_CalcLayout(640, 480, false);
    EXPECT_STREQ(Cvar_GetString("fov"), "170");
    Cvar_Set("fov", "nan");   // a server can stuff this: clamped, never "Bad fov"
    SCR_CalcLayout(640, 480, false);
    EXPECT_STREQ(Cvar_GetString("fov"), "10");
    Cvar_Set("viewsize", "100");
    Cmd_RunLine("sizeup", 1);
    EXPECT_EQ(scr_viewsize.value, 110);
    Cmd_RunLine("sizedown", 1);
    Cmd_RunLine("sizedown", 1);
    EXPECT_EQ(scr_viewsize.value, 90);
}

std::vector<center_glyph> Layout(const char *text, double now = 0, bool intermission = false) {
    SCR_CenterPrint(text);
    std::vector<center_glyph> g(8192);
    g.resize(SCR_LayoutCenterPrint(g.data(), int(g.size()), 640, 480, now, intermission));
    return g;
}

TEST_F(ScreenTest, CentrePrintLayouts) {
    auto g = Layout("ab\ncdef");
    ASSERT_EQ(g.size(), 6u);
    EXPECT_EQ(g[0].x, (640 - 16) / 2);
    EXPECT_EQ(g[0].y, 168);                // 0.35 x 480
    EXPECT_EQ(g[2].x, (640 - 32) / 2);
    EXPECT_EQ(g[2].y, 176);
    g = Layout("1\n2\n3\n4\n5");
    ASSERT_EQ(g.size(), 5u);
    EXPECT_EQ(g[0].y, 48);                 // more than four lines start high
    EXPECT_EQ(g[4].y, 80);
    g = Layout(std::string(50, 'x').c_str());
    EXPECT_EQ(g.size(), 40u);              // a line holds 40 characters
    // Typed out at 8 characters a second in the "/T" layout and in intermission
    // whatever the layout; anything else shows at once.
    struct Typed {
        const char *text;
        double now;
        bool intermission;
        size_t shown;
    } typed[] = {
        {"/Tabcdef", 0.5, false, 4}, {"/Tabcdef", 0.5, true, 4}, {"abcdef", 0.5, true, 4},
        {"abcdef", 0.5, false, 6},   {"abcdef", 0, true, 0},     {"abcdef", 10, true, 6},
        {"/Dabcdef", 0.25, true, 2},
    };
    for (const Typed &t : typed) {
        g = Layout(t.text, t.now, t.intermission);
        EXPECT_EQ(g.size(), t.shown) << t.text << " at " << t.now << (t.intermission ? " in intermission" : "");
    }
    g = Layout("/Dab");
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[1].x, 36);
    EXPECT_EQ(g[1].y, 168 + 192);
    g = Layout("/N55hi");
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].x, 320);
    EXPECT_EQ(g[0].y, 240);
    EXPECT_EQ(g[1].x, 328);
    g = Layout(("/O" + std::string(70, 'o')).c_str());   // wraps every 640 / 8 - 16 = 64 columns
    ASSERT_EQ(g.size(), 70u);
    EXPECT_EQ(g[64].x, 4);
    EXPECT_EQ(g[64].y, 192 + 12);
    g = Layout("/Yab");
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].x, 168);
    EXPECT_EQ(g[1].y, (640 - 16) / 2 + 8);
}

TEST_F(ScreenTest, CentrePrintCopiesToTheConsoleWhenAsked) {
    static cvar to_console = CVAR_INIT(print_center_to_console, "0", 0, 0);
    Cvar_RegisterVariable(&to_console);
    SCR_CenterPrint("quiet");
    EXPECT_FALSE(Printed("quiet"));
    Cvar_Set("print_center_to_console", "1");
    SCR_CenterPrint("loud");
    EXPECT_TRUE(Printed("loud\n"));
    EXPECT_FLOAT_EQ(scr_centertime_off, 2);
    std::string longer(2000, 'z');
    SCR_CenterPrint(longer.c_str());
    EXPECT_EQ(strlen(scr_centerstring), 1023u);
}

TEST_F(ScreenTest, ColourCodesTakeNoCellsAndACutCodeStopsTheString) {
    struct Case {
        const char *text;
        int drawn;
    } cases[] = {
        {"abc", 3},
        {"ab&f90", 2},            // ends inside a code: nothing more
        {"a&f9000 bc", 3},        // the code and its two extra characters take no cells
        {"a&rxb", 2},
        {"a&r", 1},
        {"a&x&b", 5},             // other ampersands are drawn
        {"a b", 2},               // spaces are skipped
    };
    for (const Case &c : cases) {
        draw_counts = draw_stats{};
        Draw_String(0, 0, c.text);
        EXPECT_EQ(draw_counts.characters, c.drawn) << c.text;
    }
    draw_counts = draw_stats{};
    Draw_Character(0, -7, 'a');   // partly visible
    Draw_Character(0, -8, 'a');   // wholly above the screen
    EXPECT_EQ(draw_counts.characters, 1);
}

TEST_F(ScreenTest, ScreenshotTakesTheFirstMissingNumber) {
    std::string shots = base + "/kx1/shots/";
    ASSERT_TRUE(kit::WriteFile(shots + "kestrune_000.png", {1}));
    ASSERT_TRUE(kit::WriteFile(shots + "kestrune_002.png", {1}));
    char path[MAX_OSPATH];
    ASSERT_TRUE(SCR_ScreenshotName("png", path, sizeof path));
    EXPECT_EQ(std::string(path), std::string(com_gamedir) + "/shots/kestrune_001.png");
    ASSERT_TRUE(SCR_ScreenshotName("tga", path, sizeof path));
    EXPECT_EQ(std::string(COM_PathTail(path)), "kestrune_000.tga");
}

TEST_F(ScreenTest, TestShotSwitchesNeedAFrameNumber) {
    {
        Args a{"-shotframe", "12", "-shotfile", "/tmp/some where/frame.png"};
        SCR_ReadShotSwitches();
    }
    EXPECT_EQ(scr_shot_frame, 12);
    EXPECT_STREQ(scr_shot_file, "/tmp/some where/frame.png");
    for (const char *bad : {"0", "-3", "many"}) {
        Captured().clear();
        Args a{"-shotframe", bad};
        SCR_ReadShotSwitches();
        EXPECT_EQ(scr_shot_frame, 0) << bad;
        EXPECT_EQ(scr_shot_file[0], 0);
        EXPECT_TRUE(Printed("-shotframe needs a frame number of 1 or more\n")) << bad;
    }
    Args none{};
    SCR_ReadShotSwitches();
    EXPECT_EQ(scr_shot_frame, 0);
}

TEST_F(ScreenTest, LoadSkyRefusesPathsAndLongNames) {
    Cmd_RunLine("loadsky", 1);
    sky_box_name[0] = 0;
    Cmd_RunLine("loadsky", 1);
    EXPECT_TRUE(Printed("Error: No skybox has been set\n"));
    Cmd_RunLine("loadsky ../../etc", 1);
    Cmd_RunLine(("loadsky " + std::string(60, 's')).c_str(), 1);
    EXPECT_EQ(sky_box_name[0], 0);
    Cmd_RunLine("loadsky a b", 1);
    EXPECT_TRUE(Printed("Usage: loadsky skyname\n"));
    Cmd_RunLine("loadsky night", 1);
    EXPECT_STREQ(sky_box_name, "night");
}

TEST_F(ScreenTest, ScreenPicturesByKindAndServerNamesThatFail) {
    kit::Image8 img;
    img.width = img.height = 8;
    img.pixels.assign(64, 4);
    ASSERT_TRUE(kit::WriteLmp(base + "/kx1/gfx/dot.lmp", img));
    auto show = [](int slot, const char *path, int mode, int count, int sx, int sy) {
        screen_pic &p = cl_screen_pics[slot];
        p.used = true;
        Str_Copy(p.path, path, sizeof p.path);
        p.mode = mode;
        p.count = count;
        p.step_x = sx;
        p.step_y = sy;
    };
    show(0, "gfx/dot.lmp", 1, 5, 10, 0);    // five copies
    show(1, "gfx/dot.lmp", 3, 50, 0, 0);    // one, half transparent
    show(2, "score", 2, 0, 0, 0);           // the path is text
    show(3, "gfx/dot.lmp", 4, 30, 0, 0);    // one frame only, then the slot is free
    draw_counts = draw_stats{};
    SCR_DrawScreenPics();
    EXPECT_EQ(draw_counts.quads, 7);
    EXPECT_EQ(draw_counts.characters, 5);
    EXPECT_FALSE(cl_screen_pics[3].used);
    draw_counts = draw_stats{};
    SCR_DrawScreenPics();
    EXPECT_EQ(draw_counts.quads, 6);

    memset(cl_screen_pics, 0, sizeof cl_screen_pics);
    show(0, "../secret.lmp", 0, 0, 0, 0);
    show(1, "gfx/missing.lmp", 0, 0, 0, 0);
    Captured().clear();
    draw_counts = draw_stats{};
    for (int frame = 0; frame < 3; frame++) SCR_DrawScreenPics();
    EXPECT_EQ(draw_counts.quads, 0);
    size_t first = Captured().find("gfx/missing.lmp");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(Captured().find("gfx/missing.lmp", first + 1), std::string::npos);   // said once
    EXPECT_NE(Captured().find("secret"), std::string::npos);

    SCR_OneFramePic("gfx/dot.lmp", 1, 2, 0.5f);
    draw_counts = draw_stats{};
    SCR_DrawScreenPics();
    SCR_DrawScreenPics();
    EXPECT_EQ(draw_counts.quads, 1);   // drawn for one frame only
}

TEST_F(ScreenTest, ConsoleEditLineNotifyLinesAndChatPrompt) {
    Key_Init();
    Con_Start();
    // A screen wider than the edit line: what is drawn never reaches past its 256 characters.
    console_line_width = 300;
    key_dest = key_console;
    key_linepos = 250;
    memset(key_lines[key_edit_line], 'a', KEY_LINE_SIZE - 1);
    key_lines[key_edit_line][KEY_LINE_SIZE - 1] = 0;
    real_time = 0.1;   // blink phase off: no cursor drawn
    console_visible_lines = 100;
    draw_counts = draw_stats{};
    Con_DrawEditLine();
    int start, count;
    Con_EditLineSpan(250, &start, &count);
    EXPECT_LE(start + count, 256);
    EXPECT_EQ(draw_counts.characters, count - (start + count == 256 ? 1 : 0));
    key_dest = key_game;
    draw_counts = draw_stats{};
    Con_DrawEditLine();
    EXPECT_EQ(draw_counts.characters, 0);   // only while the keys go to the console
    console_line_width = 78;

    Cvar_Set("con_notifytime", "3");
    real_time = 100;
    for (int i = 0; i < 10; i++) Con_Write("line%d\n", i);
    notify_height = 0;
    draw_counts = draw_stats{};
    Con_DrawNotifyLines();
    EXPECT_EQ(notify_height, 64);           // at most eight lines
    EXPECT_EQ(draw_counts.characters, 8 * 5);
    real_time = 104;                        // older than con_notifytime
    notify_height = 0;
    draw_counts = draw_stats{};
    Con_DrawNotifyLines();
    EXPECT_EQ(draw_counts.characters, 0);

    key_dest = key_message;
    Key_SetTeamChat(true);
    Str_Copy(chat_buffer, "hi", sizeof chat_buffer);
    real_time = 104.1;
    draw_counts = draw_stats{};
    Con_DrawNotifyLines();
    // "say_team:" (9) + "hi" (2) + the cursor
    EXPECT_EQ(draw_counts.characters, 12);
    EXPECT_EQ(notify_height, 8);
    key_dest = key_game;
}

TEST_F(ScreenTest, LoadingPlaqueFreezesTheScreenAtMostAMinute) {
    SCR_ShowLoadingPlaque();                // not signed on: nothing to freeze
    EXPECT_FALSE(scr_disabled_for_loading);
    cls.state = ca_connected;
    cls.signon = SIGNON_PLAYING;
    real_time = 10;
    SCR_ShowLoadingPlaque();
    EXPECT_TRUE(scr_disabled_for_loading);
    real_time = 69;
    SCR_UpdateScreen();
    EXPECT_TRUE(scr_disabled_for_loading);
    EXPECT_FALSE(Printed("load failed.\n"));
    real_time = 71;
    SCR_UpdateScreen();
    EXPECT_FALSE(scr_disabled_for_loading);
    EXPECT_TRUE(Printed("load failed.\n"));
    SCR_ShowLoadingPlaque();
    SCR_EndLoadingPlaque();
    EXPECT_FALSE(scr_disabled_for_loading);
}

TEST_F(ScreenTest, LevelPicturesAreImagesUnderTheirNamesWithBlankFallbacks) {
    std::string error;
    ASSERT_TRUE(kit::WriteBaseGame(base, &error)) << error;   // has blankpic.tga and blankname.tga
    kit::ImageRGB shot;
    shot.width = 32;
    shot.height = 24;
    shot.pixels.assign(32 * 24 * 3, 90);
    ASSERT_TRUE(kit::WriteImage(base + "/kx1/gfx/mapshots/e1.png", shot));
    kit::Image8 title;
    title.width = 16;
    title.height = 8;
    title.pixels.assign(16 * 8, 7);
    ASSERT_TRUE(kit::WriteLmp(base + "/kx1/gfx/mapshots/e1name.lmp", title));

    SCR_LoadMapShots("e1");
    EXPECT_NE(GL_FindTexture("gfx/mapshots/e1"), nullptr);
    EXPECT_NE(GL_FindTexture("gfx/mapshots/e1name.lmp"), nullptr);
    EXPECT_EQ(GL_FindTexture("gfx/mapshots/blankpic"), nullptr);

    // An unknown level and a name that would leave the folder both get the blank pictures.
    for (const char *name : {"e2", "../e1"}) {
        Tex_ClearRegistry();
        SCR_LoadMapShots(name);
        EXPECT_NE(GL_FindTexture("gfx/mapshots/blankpic"), nullptr) << name;
        EXPECT_NE(GL_FindTexture("gfx/mapshots/blankname"), nullptr) << name;
        EXPECT_EQ(GL_FindTexture("gfx/mapshots/e1"), nullptr) << name;
    }
}

TEST_F(ScreenTest, ChaseCameraSitsBehindAndAimsAtTheCrosshairPoint) {
    // No world: nothing stops either trace. Eye at the origin looking along +x.
    struct Case {
        const char *back, *up, *right;
        float x, y, z, pitch;
    } cases[] = {
        // aim point (4096, 0, 0) from (-100, 0, 16): pitch = -atan(-16 / 4196)
        {"100", "16", "0", -100, 0, 16, 0.218471f},
        {"50", "0", "10", -50, 10, 0, 0.0f},    // right vector (0, -1, 0): 10 to the right is y + 10
    };
    for (const Case &c : cases) {
        Cvar_Set("chase_back", c.back);
        Cvar_Set("chase_up", c.up);
        Cvar_Set("chase_right", c.right);
        memset(&v_view, 0, sizeof v_view);
        Chase_Update();
        EXPECT_NEAR(v_view.origin[0], c.x, 1e-3) << c.back;
        EXPECT_NEAR(v_view.origin[1], c.y, 1e-3) << c.back;
        EXPECT_NEAR(v_view.origin[2], c.z, 1e-3) << c.back;
        EXPECT_NEAR(v_view.angles[0], c.pitch, 1e-4) << c.back;
    }
}

TEST_F(ScreenTest, StatusBarFindsItsPicturesAndSwitchesToScoresWhenDead) {
    std::string error;
    ASSERT_TRUE(kit::WriteBaseGame(base, &error)) << error;
    W_LoadWadFile("gfx.wad");
    Captured().clear();
    Sbar_Init();
    EXPECT_FALSE(Printed("not found")) << Captured();

    cl.maxclients = 1;
    cl.stats[STAT_HEALTH] = 100;
    cl.items = IT_SHOTGUN | IT_SHELLS | IT_ARMOR1;
    scr_width = 640;
    scr_height = 480;
    sb_lines = 24;
    scr_con_current = 0;
    draw_counts = draw_stats{};
    Sbar_Draw();
    // background, armour digits and icon, face, health digits, ammo icon and digits
    EXPECT_GE(draw_counts.quads, 6);
    EXPECT_EQ(draw_counts.characters, 0);

    cl.stats[STAT_HEALTH] = 0;   // dead: the level's scores instead
    draw_counts = draw_stats{};
    Sbar_Draw();
    EXPECT_GT(draw_counts.characters, 20);

    scr_con_current = 480;       // the console covers it
    draw_counts = draw_stats{};
    Sbar_Draw();
    EXPECT_EQ(draw_counts.quads + draw_counts.characters, 0);
    Cmd_RunLine("+showscores", 1);
    EXPECT_TRUE(sb_showscores);
    Cmd_RunLine("-showscores", 1);
    EXPECT_FALSE(sb_showscores);
}

// --- a whole frame under a display ------------------------------------------------------------

struct Rgb {
    int r, g, b;
};

Rgb PaletteColour(int index) {
    // The video start-up brightens every byte below 255 by one (gamma 1).
    const kit::Palette &p = kit::BasePalette();
    auto up = [](int v) { return v < 255 ? v + 1 : v; };
    return {up(p.r(index)), up(p.g(index)), up(p.b(index))};
}

void ExpectPixel(const kit::ImageRGB &img, int x, int y, Rgb want, int tolerance, const char *what) {
    const uint8_t *p = img.at(x, y);
    EXPECT_NEAR(p[0], want.r, tolerance) << what << " at " << x << "," << y;
    EXPECT_NEAR(p[1], want.g, tolerance) << what << " at " << x << "," << y;
    EXPECT_NEAR(p[2], want.b, tolerance) << what << " at " << x << "," << y;
}

// Under a display: the base game, pictures whose colours the test knows (a
// flat console background, a glyph sheet whose every cell is solid white, a
// flat screen picture), the video at 640 x 480, the screen and the status bar.
// The 3D view has a level but no world to draw, so a frame shows the 2D
// drawing alone over what the back buffer held.
struct ScreenFrameTest : ScreenTest {
    const int back_index = kit::RampColour(kit::kBlue, 8), pic_index = kit::RampColour(kit::kGreen, 12);
    int shots = 0;

    void SetUp() override {
        ScreenTest::SetUp();
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
        std::string error;
        ASSERT_TRUE(kit::WriteBaseGame(base, &error)) << error;
        kit::Image8 back;
        back.width = 64;
        back.height = 48;
        back.pixels.assign(64 * 48, uint8_t(back_index));
        ASSERT_TRUE(kit::WriteLmp(base + "/kx1/gfx/conback.lmp", back));
        kit::Image8 sp;
        sp.width = sp.height = 32;
        sp.pixels.assign(32 * 32, uint8_t(pic_index));
        ASSERT_TRUE(kit::WriteLmp(base + "/kx1/gfx/sp.lmp", sp));
        kit::ImageRGB sheet;
        sheet.width = sheet.height = 128;
        sheet.channels = 4;
        sheet.pixels.assign(128 * 128 * 4, 255);
        ASSERT_TRUE(kit::WriteImage(base + "/kx1/gfx/wad/conchars.tga", sheet));

        host_basepal = FS_LoadToHunk("gfx/palette.lmp");
        ASSERT_NE(host_basepal, nullptr);
        W_LoadWadFile("gfx.wad");
        Key_Init();
        Con_Start();
        {
            Args a{"-width", "640", "-height", "480", "-window"};
            VID_Init(host_basepal);
        }
        ASSERT_TRUE(gl_available);
        SCR_ResetState();
        Draw_Init();
        SCR_Init();
        Sbar_Init();
        Cvar_Set("con_alpha", "1");
        static model no_world;
        r_worldentity.model = &no_world;
    }
    void TearDown() override {
        if (gl_available) VID_Shutdown();
        r_worldentity.model = nullptr;
        ScreenTest::TearDown();
    }
    // One screen update over a back buffer cleared to the given colour.
    static void Frame(float r = 0, float g = 0, float b = 0) {
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        SCR_UpdateScreen();
    }
    // A frame taken with the screenshot command and read back.
    kit::ImageRGB Shot(float r = 0, float g = 0, float b = 0) {
        Cmd_RunLine("screenshot", 1);
        Frame(r, g, b);
        char name[32];
        snprintf(name, sizeof name, "/shots/kestrune_%03d.png", shots++);
        kit::ImageRGB shot;
        std::string error;
        EXPECT_TRUE(kit::ReadScreenshot(std::string(com_gamedir) + name, shot, &error)) << error;
        return shot;
    }
};

TEST_F(ScreenFrameTest, FrameWithConsoleCentrePrintPictureAndCrosshairIsCaptured) {
    std::string error;
    cls.state = ca_connected;
    cls.signon = SIGNON_PLAYING;
    cl.maxclients = 1;
    cl.stats[STAT_HEALTH] = 100;
    cl.time = 10;
    real_time = 10;
    cl.last_received_message = real_time;
    frame_time = 1;   // the console reaches its height in one frame

    // Frame one: the console half down with a red word.
    Con_Write("&f9000 RED&r X\n");
    key_dest = key_console;
    Cmd_RunLine("screenshot", 1);
    Frame();
    EXPECT_EQ(scr_con_current, 240);
    EXPECT_TRUE(Printed("Wrote kestrune_000.png\n"));

    // Frame two: the game with a centre print, a screen picture and the crosshair.
    key_dest = key_game;
    frame_time = 0.01;
    Frame();   // the console slides up
    frame_time = 1;
    Frame();
    frame_time = 0.01;
    Cvar_Set("crosshair", "1");
    SCR_CenterPrint("HELLO");
    screen_pic &p = cl_screen_pics[0];
    p.used = true;
    Str_Copy(p.label, "p", sizeof p.label);
    Str_Copy(p.path, "gfx/sp.lmp", sizeof p.path);
    p.x = 500;
    p.y = 40;
    Cmd_RunLine("screenshot", 1);
    Frame();
    EXPECT_TRUE(Printed("Wrote kestrune_001.png\n"));
    Cmd_RunLine("screenshot_tga", 1);
    Frame();
    EXPECT_TRUE(Printed("Wrote kestrune_000.tga\n"));

    kit::ImageRGB shot;
    ASSERT_TRUE(kit::ReadScreenshot(std::string(com_gamedir) + "/shots/kestrune_000.png", shot, &error)) << error;
    EXPECT_EQ(shot.width, 640);
    EXPECT_EQ(shot.height, 480);
    // The newest line sits on row 27 of (240 - 16) / 8 (y 216); "RED" fills cells 0-2 in red;
    // the reset code takes the blank after it, so "X" is cell 3 in white; the background
    // shows past the end of the line.
    ExpectPixel(shot, 12, 220, {255, 0, 0}, 8, "red text");
    ExpectPixel(shot, 28, 220, {255, 0, 0}, 8, "red text");
    ExpectPixel(shot, 36, 220, {255, 255, 255}, 8, "white text");
    ExpectPixel(shot, 300, 219, PaletteColour(back_index), 8, "console background");
    ExpectPixel(shot, 300, 300, {0, 0, 0}, 8, "view below the console");

    ASSERT_TRUE(kit::ReadScreenshot(std::string(com_gamedir) + "/shots/kestrune_001.png", shot, &error)) << error;
    EXPECT_EQ(shot.width, 640);
    // "HELLO" centred at y 168: x 300..339.
    ExpectPixel(shot, 303, 171, {255, 255, 255}, 8, "centre print");
    ExpectPixel(shot, 290, 171, {0, 0, 0}, 8, "left of the centre print");
    ExpectPixel(shot, 516, 56, PaletteColour(pic_index), 8, "screen picture");
    // The crosshair's plus at (304, 232) + (15..16, 11..20), alpha 214 over black.
    ExpectPixel(shot, 304 + 15, 232 + 15, {214, 214, 214}, 16, "crosshair");
    ExpectPixel(shot, 304 + 4, 232 + 4, {0, 0, 0}, 8, "beside the crosshair");

    // The TGA of the same frame: rows bottom-up, blue first, read back the right way round.
    ASSERT_TRUE(kit::ReadScreenshot(std::string(com_gamedir) + "/shots/kestrune_000.tga", shot, &error)) << error;
    EXPECT_EQ(shot.width, 640);
    EXPECT_EQ(shot.height, 480);
    ExpectPixel(shot, 516, 56, PaletteColour(pic_index), 8, "screen picture in the TGA");
    ExpectPixel(shot, 303, 171, {255, 255, 255}, 8, "centre print in the TGA");
}

TEST_F(ScreenFrameTest, DeathmatchStatusBarHasTheMiniScoreboardBesideItAndNothingOverTheView) {
    // Three players; the local one (entity 1, slot 0) has the fewest frags.
    static scoreboard scores[4];
    memset(scores, 0, sizeof scores);
    struct Player {
        const char *name;
        int frags, colours;
    } players[] = {{"alpha", 3, 0x4C}, {"bravo", 12, 0x2D}, {"charlie", 7, 0xD2}};
    for (int i = 0; i < 3; i++) {
        Str_Copy(scores[i].name, players[i].name, sizeof scores[i].name);
        scores[i].frags = players[i].frags;
        scores[i].colors = players[i].colours;
    }
    cl.scores = scores;
    cl.maxclients = 4;
    cl.viewentity = 1;
    cls.state = ca_connected;
    cls.signon = SIGNON_PLAYING;
    cl.stats[STAT_HEALTH] = 100;
    cl.time = real_time = 10;
    cl.last_received_message = real_time;
    frame_time = 0.01;
    key_dest = key_game;
    Con_ResetNotify();             // no console lines over the view
    Cvar_Set("viewsize", "100");   // 48 lines of status bar

    cl.gametype = 1;
    kit::ImageRGB dm = Shot();
    cl.gametype = 0;
    kit::ImageRGB coop = Shot();
    cl.scores = nullptr;
    ASSERT_EQ(dm.width, 640);
    ASSERT_EQ(sb_lines, 48);

    auto top = [](int colours) { return PaletteColour((colours & 0xF0) + 8); };
    auto bottom = [](int colours) { return PaletteColour(((colours & 15) << 4) + 8); };
    // Beside the full-width bar at x 324, one line per 8 pixels from y 432, most
    // frags first: bravo, charlie, then alpha in brackets; names at x 372.
    const int x = 324, y = 480 - 48;
    ExpectPixel(dm, x + 2, y + 2, top(0x2D), 8, "bravo's top colour");
    ExpectPixel(dm, x + 2, y + 6, bottom(0x2D), 8, "bravo's bottom colour");
    ExpectPixel(dm, x + 36, y + 8 + 2, top(0xD2), 8, "charlie's top colour");
    ExpectPixel(dm, x + 2, y + 16 + 2, {255, 255, 255}, 8, "the bracket before the local player");
    ExpectPixel(dm, x + 36, y + 16 + 2, {255, 255, 255}, 8, "the bracket after the local player");
    ExpectPixel(dm, x + 2, y + 8 + 2, top(0xD2), 8, "no bracket before another player");
    ExpectPixel(dm, x + 48 + 2, y + 2, {255, 255, 255}, 8, "bravo's name");
    ExpectPixel(dm, x + 2, y + 24 + 2, {0, 0, 0}, 8, "no fourth line");
    // Nothing of the scoreboard over the view (it once sat at x 240, y 40).
    for (int py : {42, 46, 52, 62})
        for (int px : {242, 250, 290, 330}) ExpectPixel(dm, px, py, {0, 0, 0}, 8, "the view");
    // The frags bar is for games other than deathmatch: in co-op it sits on the
    // inventory bar at x 190 of the centred strip, most frags first.
    ExpectPixel(coop, 160 + 190 + 1, y + 2, top(0x2D), 8, "co-op frags bar");
    ExpectPixel(coop, 160 + 190 + 32 + 1, y + 6, bottom(0xD2), 8, "co-op frags bar, second player");
    for (const Player &p : players) {
        const uint8_t *at = dm.at(190 + 1, y + 2);
        Rgb c = top(p.colours);
        EXPECT_GT(std::abs(at[0] - c.r) + std::abs(at[1] - c.g) + std::abs(at[2] - c.b), 40)
            << "a frags bar in deathmatch (" << p.name << ")";
    }
    ExpectPixel(coop, 160 + x + 2, y + 2, {0, 0, 0}, 8, "no mini scoreboard in co-op");
}

TEST_F(ScreenFrameTest, IntermissionCentrePrintTypesOut) {
    cls.state = ca_connected;
    cls.signon = SIGNON_PLAYING;
    cl.maxclients = 1;
    cl.stats[STAT_HEALTH] = 100;
    real_time = 10;
    cl.last_received_message = real_time;
    frame_time = 0.01;
    key_dest = key_game;
    cl.intermission = 2;   // the finale: its picture and the centre print
    cl.time = 10;
    SCR_CenterPrint("ABCDEFGH");
    cl.time = 10.5;        // 8 characters a second: the first four
    kit::ImageRGB shot = Shot();
    cl.intermission = 0;
    // Eight characters centred: x 288..351 at y 168.
    for (int cell = 0; cell < 8; cell++)
        ExpectPixel(shot, 288 + 8 * cell + 3, 171, cell < 4 ? Rgb{255, 255, 255} : Rgb{0, 0, 0}, 8,
                    cell < 4 ? "a typed character" : "a character still to come");
}

TEST_F(ScreenFrameTest, SignOnFramesOfALocalGameWithoutLevelPicturesShowTheConsole) {
    // A first "map": the local server runs, the client is connected but not yet
    // signed on, and mapshots is 0. The back buffer starts magenta, as an
    // undefined one might be.
    cls.state = ca_connected;
    cls.signon = 1;
    sv.active = true;
    key_dest = key_game;
    frame_time = 0.01;
    kit::ImageRGB shot = Shot(1, 0, 1);
    sv.active = false;
    // The start-up's console text fills the left; its right edge is background.
    for (int py : {20, 200, 400}) ExpectPixel(shot, 636, py, PaletteColour(back_index), 8, "console background");
    int magenta = 0;
    for (int py = 0; py < shot.height; py++)
        for (int px = 0; px < shot.width; px++) {
            const uint8_t *p = shot.at(px, py);
            magenta += p[0] > 200 && p[1] < 50 && p[2] > 200;
        }
    EXPECT_EQ(magenta, 0) << "pixels left from before the frame";
}

} // namespace
