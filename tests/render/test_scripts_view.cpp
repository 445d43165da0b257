// Render scripts in a whole local game under a display, every picture at a
// fixed real time and seed: each texture-script keyword with a visible effect
// changes the room (and its picture is kept as a reference), the keywords
// that do nothing leave it as it is, a game whose scripts name nothing in the
// room draws today's room, -nomtex draws no script at all; model scripts'
// flags and effects reach the alias drawing; the crosshair script's entries
// and the console background drawn through its script.
#include "world_fixture.h"
#include "reference.h"

#include "kit/mdl.h"
#include "kit/scripts.h"
#include "render/r_script.h"

#include <array>
#include <functional>

namespace {

using kit::ScriptBlock;
using kit::ScriptKind;
using wtest::DifferingShare;
using wtest::kEye;
using wtest::kNorth;
using wtest::MeanLevel;

// An RGB image of `w` x `h` whose pixel (x, y) is `colour(x, y)`.
kit::ImageRGB Picture(int w, int h, const std::function<std::array<uint8_t, 3>(int, int)> &colour) {
    kit::ImageRGB img;
    img.width = w, img.height = h;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            auto c = colour(x, y);
            img.pixels.insert(img.pixels.end(), c.begin(), c.end());
        }
    return img;
}

struct ScriptView : wtest::WorldGame {
    void SetUp() override {
        WorldGame::SetUp();
        if (IsSkipped()) return;
        // Diagonal red and yellow stripes; three animation frames of one hue
        // each with a dark cross; the console's other picture: a white grid on blue.
        Image("textures/stripes", Picture(64, 64, [](int x, int y) {
                  return ((x + y) / 8) % 2 ? std::array<uint8_t, 3>{220, 40, 30} : std::array<uint8_t, 3>{230, 210, 40};
              }));
        const std::array<uint8_t, 3> hues[3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}};
        for (int i = 0; i < 3; i++)
            Image("textures/f" + std::to_string(i + 1), Picture(64, 64, [&](int x, int y) {
                      return x / 4 == 8 || y / 4 == 8 ? std::array<uint8_t, 3>{20, 20, 20} : hues[i];
                  }));
        Image("gfx/conalt", Picture(64, 64, [](int x, int y) {
                  return x % 16 < 2 || y % 16 < 2 ? std::array<uint8_t, 3>{250, 250, 250} : std::array<uint8_t, 3>{30, 60, 160};
              }));
        Image("gfx/conf2", Picture(64, 64, [](int x, int y) {
                  return (x / 16 + y / 16) % 2 ? std::array<uint8_t, 3>{240, 120, 20} : std::array<uint8_t, 3>{20, 20, 20};
              }));
        // The crosshair picture: a white ring.
        Image("gfx/cross4", Picture(32, 32, [](int x, int y) {
                  int dx = x - 16, dy = y - 16, r = dx * dx + dy * dy;
                  return r > 100 && r < 200 ? std::array<uint8_t, 3>{255, 255, 255} : std::array<uint8_t, 3>{0, 0, 0};
              }));
        kit::BoxModelOptions box;
        box.colour = kit::kSteel;
        box.mins = {-8, -8, -20};   // hanging below its origin: what rises from the origin shows
        box.maxs = {8, 8, -4};
        std::string error;
        ASSERT_TRUE(kit::WriteMdl(dir + "/kx1/progs/box.mdl", kit::MakeBoxModel(box), &error)) << error;
        kit::BoxModelOptions tuft;
        tuft.colour = kit::kGold;
        tuft.mins = {-2, -2, 0};
        tuft.maxs = {2, 2, 10};
        ASSERT_TRUE(kit::WriteMdl(dir + "/kx1/progs/tuft2.mdl", kit::MakeBoxModel(tuft), &error)) << error;
    }
    void TearDown() override {
        WorldGame::TearDown();
        R_ResetScripts();   // suites run after this one in the same process start without scripts
    }
    void Image(const std::string &name, const kit::ImageRGB &img) {
        ASSERT_TRUE(kit::WriteImage(dir + "/kx1/" + name + ".tga", img));
    }
    void WriteScript(ScriptKind kind, std::vector<ScriptBlock> blocks) {
        std::string error;
        ASSERT_TRUE(kit::WriteScript(dir + "/kx1/" + kit::ScriptPath(kind), {kind, std::move(blocks)}, &error)) << error;
    }
    // The texture scripts read again (as at the next start-up) and the
    // world's textures and the console background looking theirs up again.
    void Rescript(std::vector<ScriptBlock> blocks) {
        WriteScript(ScriptKind::Textures, std::move(blocks));
        R_LoadTextureScripts();
        model *world = cl.worldmodel;
        for (int i = 0; i < world->numtextures; i++)
            if (texture *t = world->texture_list[i]) t->script_index = R_FindTextureScript(t->name);
        if (pic *conback = Draw_CachePic("gfx/conback.lmp")) conback->script_index = R_FindTextureScript("conback");
    }
    // The room from its south end at real time `real`, seed fixed, animation caught up with the host clock.
    static kit::ImageRGB Room(double real = 10, const float *eye = kEye, const float *angles = kNorth,
                              void (*after)() = nullptr) {
        Pin(real);
        for (texture_script &s : texture_scripts) s.anim_last_time = host_clock;
        return Shot(eye, angles, 10.0, after);
    }
};

// --- the world ------------------------------------------------------------------------------------

TEST_F(ScriptView, ReferenceScriptsThatNameNothingInTheRoomLeaveItAsItWas) {
    WriteMap();
    WriteScript(ScriptKind::Textures, {{"elsewhere1", {{"map", "textures/stripes"}, {"water"}}},
                                       {"conback", {{"map", "gfx/conalt"}}}});
    WriteScript(ScriptKind::Models, {{"progs/elsewhere.mdl", {{"fullbright"}, {"corona", "60"}}}});
    WriteScript(ScriptKind::Crosshair, {{"3", {{"set", "xsize", "8"}}}});
    Start();
    EXPECT_EQ(texture_script_count, 2);
    EXPECT_NE(wtest::Output().find(" *Loaded Rscript\n"), std::string::npos);
    EXPECT_NE(wtest::Output().find(" *Loaded mscript\n"), std::string::npos);
    EXPECT_NE(wtest::Output().find(" *Loaded crosshair script\n"), std::string::npos);
    EXPECT_TRUE(ref::MatchesReference("world_room", Room()));
}

TEST_F(ScriptView, ReferenceAScriptFromStartUpShowsItsImageAndMultitextureOffShowsNoScript) {
    WriteMap();
    WriteScript(ScriptKind::Textures, {{"FLOOR1", {{"map", "textures/stripes"}}}});
    Start();
    kit::ImageRGB striped = Room();
    EXPECT_TRUE(ref::MatchesReference("script_map", striped));
    // The floor (the lower half) is red and yellow now, the walls as they were.
    const uint8_t *floor = striped.at(160, 220);
    EXPECT_GT(floor[0], 150);
    EXPECT_LT(floor[2], 80);
    gamefix::StopGame();
    VID_Shutdown();
    gamefix::ResetHost();
    R_ResetState();
    Start({"-nomtex"});
    ASSERT_FALSE(gl_mtexable);
    EXPECT_EQ(texture_script_count, 1);
    EXPECT_TRUE(ref::MatchesReference("world_room", Room())) << "surfaces drawn without multitexture ignore scripts";
}

TEST_F(ScriptView, ReferenceEachWorldKeywordChangesTheRoom) {
    WriteMap();
    Start({}, "gl_sun 0; gl_envmap 1");
    ASSERT_TRUE(ref::MatchesReference("world_room", Room())) << "gl_envmap alone changes nothing";
    Rescript({{"floor1", {{"map", "textures/stripes"}}}});
    kit::ImageRGB striped = Room();
    // A scripted surface is drawn by its stages alone (no geometric
    // caustics, no fullbright mask), so each keyword is measured against the
    // same surface scripted without it.
    Rescript({{"floor1", {}}});
    kit::ImageRGB floor_staged = Room();
    Rescript({{"brick1", {}}});
    kit::ImageRGB walls_staged = Room();
    struct Case {
        const char *reference;
        std::vector<ScriptBlock> blocks;
        const kit::ImageRGB &without;
        double real = 10;
    } cases[] = {
        {"script_scroll", {{"floor1", {{"map", "textures/stripes"}, {"scroll", "0.3", "0.1"}}}}, striped, 10.7},
        {"script_turb", {{"floor1", {{"turb", "20", "0.1"}}}}, floor_staged},
        {"script_turbvert", {{"floor1", {{"turbvert", "40", "1", "1", "1"}}}}, floor_staged},
        {"script_envmap", {{"brick1", {{"set", "envmap", "1"}}}}, walls_staged},
        {"script_water", {{"floor1", {{"water"}}}}, floor_staged},
        {"script_stage", {{"floor1", {{"map", "textures/stripes"}, {"stage", "floor1_over"}}},
                          {"floor1_over", {{"water"}}}}, striped},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.reference);
        Rescript(c.blocks);
        kit::ImageRGB shot = Room(c.real);
        EXPECT_TRUE(ref::MatchesReference(c.reference, shot));
        EXPECT_GT(DifferingShare(shot, c.without), 0.02);
    }

    // Scrolling moves with the real time; a stage's map image shows only
    // under its later stages' own passes: the second stage draws the
    // floor's own texture again, with caustics.
    Rescript(cases[0].blocks);
    EXPECT_GT(DifferingShare(Room(10.7), Room(11.2)), 0.05);
    Rescript(cases[5].blocks);
    kit::ImageRGB staged = Room();
    Rescript({{"floor1", {{"water"}}}});
    EXPECT_LT(DifferingShare(staged, Room(), 12), 0.01);

    // The environment pass needs gl_envmap.
    Rescript(cases[3].blocks);
    Cvar_Set("gl_envmap", "0");
    kit::ImageRGB without = Room();
    Cvar_Set("gl_envmap", "1");
    EXPECT_GT(DifferingShare(Room(), without), 0.02);
}

TEST_F(ScriptView, ReferenceAnimationShowsItsFramesByTheHostClock) {
    WriteMap();
    Start();
    Rescript({{"floor1",
               {{"map", "textures/f1"}, {"anim", "3", "textures/f1", "textures/f2", "textures/f3"}, {"set", "animtime", "0.5"}}}});
    int index = R_FindTextureScript("floor1");
    ASSERT_NE(index, 0);
    texture_scripts[index].anim_frame = 0;
    kit::ImageRGB first = Room();
    EXPECT_TRUE(ref::MatchesReference("script_anim", first));
    // Half a second and a little later the next frame shows: red, then green, then blue.
    auto hue = [](const kit::ImageRGB &img) {
        const uint8_t *p = img.at(40, 225);
        return p[0] > p[1] + 40 && p[0] > p[2] + 40 ? 0 : p[1] > p[0] + 40 && p[1] > p[2] + 40 ? 1
               : p[2] > p[0] + 40 && p[2] > p[1] + 40                                          ? 2
                                                                                               : -1;
    };
    EXPECT_EQ(hue(first), 0);
    std::vector<int> hues;
    double clock = host_clock;
    for (int step = 1; step <= 4; step++) {
        host_clock = clock + 0.51 * step;
        Pin();
        hues.push_back(hue(Shot(kEye, kNorth)));
    }
    EXPECT_EQ(hues, (std::vector<int>{1, 2, 0, 1}));
}

TEST_F(ScriptView, ReferenceSurfaceExtrasOnACutFloor) {
    // The floor cut into 64-unit faces: vertices for tufts and flames every 64 units.
    kit::MapOptions options;
    options.always_lit = true;
    options.subdivide = 64;
    std::string error;
    ASSERT_TRUE(gamefix::WriteMap(dir, "worldtest", R"(
texture floor1 64 64 noise
texture brick1 64 64 bricks
room -256 -256 0 256 256 192 brick1 bottom=floor1
light 0 0 150 400
entity info_player_start 0 -200 24
)", options, error)) << error;
    Start({}, "gl_sun 0; r_grassdensity 0.5");
    const float low_eye[3] = {0, -220, 40}, down_north[3] = {25, 90, 0};
    Rescript({{"floor1", {}}});
    kit::ImageRGB plain = Room(10, low_eye, down_north);
    struct Case {
        const char *reference;
        std::vector<ScriptBlock> blocks;
    } cases[] = {
        {"script_grass", {{"floor1", {{"grass", "textures/grass.mdl", "0.3"}}}}},
        {"script_grass2", {{"floor1", {{"grass2", "progs/tuft2.mdl", "0.3"}}}}},
        {"script_detail", {{"floor1", {{"detail", "textures/detail", "1"}}}}},
        {"script_smokefire", {{"floor1", {{"smokefire", "8", "0.05"}}}}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.reference);
        Rescript(c.blocks);
        int temps = cl_num_temp_entities;
        kit::ImageRGB shot = Room(10, low_eye, down_north);
        EXPECT_EQ(cl_num_temp_entities, temps) << "a view gives its tufts back";
        EXPECT_TRUE(ref::MatchesReference(c.reference, shot));
        EXPECT_GT(DifferingShare(shot, plain, 6), 0.005);
    }
    // Without r_autograss no tufts stand.
    Rescript(cases[0].blocks);
    Cvar_Set("r_autograss", "0");
    EXPECT_LT(DifferingShare(Room(10, low_eye, down_north), plain, 12), 0.005);
    Cvar_Set("r_autograss", "1");
}

TEST_F(ScriptView, KeywordsWithoutAnEffectInTheWorldChangeNothing) {
    WriteMap();
    Start();
    Rescript({{"floor1", {{"map", "textures/stripes"}}}});
    kit::ImageRGB mapped = Room();
    // The ten stored flags, and the keys that act on 2D pictures only.
    Rescript({{"floor1",
               {{"map", "textures/stripes"}, {"nodraw"}, {"fullbrights"}, {"istele"}, {"issky"}, {"islava"},
                {"iswater"}, {"fsnow"}, {"frain"}, {"flight"}, {"ftele"}, {"set", "alpha", "0.2"},
                {"set", "blendfunc", "1"}, {"set", "texscale", "4"}, {"set", "animtime", "2"}}}});
    EXPECT_LT(DifferingShare(Room(), mapped, 2), 0.001);
    // Animation images show only on a stage with a map of its own.
    Rescript({{"floor1", {{"anim", "2", "textures/f1", "textures/f2"}}}});
    kit::ImageRGB own = Room();
    Rescript({{"floor1", {{"scroll", "0", "0"}}}});
    EXPECT_LT(DifferingShare(Room(), own, 2), 0.001);
}

// --- models ------------------------------------------------------------------------------------------

struct ScriptModels : ScriptView {
    static entity ents[4];
    void StartRoom() {
        WriteMap();
        Start({}, "gl_sun 0; r_drawviewmodel 0; r_shadows 1");
        for (entity &e : ents) e = entity{};
    }
    static constexpr float kEye[3] = {0, -200, 64};
    static constexpr float kLook[3] = {10, 90, 0};
    // A box floating 40 units up, its shadow on the floor below it.
    static entity *Place(int slot, float x, float y) {
        entity &e = ents[slot];
        e = entity{};
        e.model = Mod_ForName("progs/box.mdl", true);
        e.origin[0] = x, e.origin[1] = y, e.origin[2] = 40;
        e.alpha = e.scale = 1;
        e.colormap = host_colormap;
        return &e;
    }
    // The model scripts read again and applied to the box as its next load would.
    void Remodel(std::vector<ScriptBlock> blocks) {
        WriteScript(ScriptKind::Models, std::move(blocks));
        R_LoadModelScripts();
        model *box = Mod_ForName("progs/box.mdl", true);
        memset(box->script_effects, 0, sizeof box->script_effects);
        box->corona_size = 0;
        if (!R_ApplyModelScript(box->name, box)) box->unlit = box->no_shadow = 0;
    }
    // The boxes drawn for a few frames (their light settles and their effects
    // gather) from the same start, then shot.
    static kit::ImageRGB Boxes(int count) {
        for (int i = 0; i < count; i++) Place(i, ents[i].origin[0], ents[i].origin[1]);   // no effect state kept
        Pin();
        cl.time = 20;
        kit::ImageRGB shot;
        for (int frame = 0; frame < 16; frame++) {
            cl_numvisedicts = 0;
            for (int i = 0; i < count; i++) cl_visedicts[cl_numvisedicts++] = &ents[i];
            cl.time += 0.05;
            if (frame < 15) {
                Draw(kEye, kLook, cl.time);
                GL_FinishFrame();
            } else {
                shot = Draw(kEye, kLook, cl.time, true);
            }
        }
        return shot;
    }
};
entity ScriptModels::ents[4];

TEST_F(ScriptModels, ReferenceFlagsAndCoronaReachTheAliasDrawing) {
    StartRoom();
    Place(0, 0, -100);
    Remodel({});
    kit::ImageRGB plain = Boxes(1);
    Remodel({{"progs/box.mdl", {{"fullbright"}, {"noshadown"}, {"corona", "80"}}}});
    kit::ImageRGB all = Boxes(1);
    EXPECT_TRUE(ref::MatchesReference("script_model_flags", all));
    // Each on its own changes its part of the picture: the lit box is
    // brighter unlit, the shadow below it goes, the corona adds light.
    struct One {
        const char *keyword;
        std::vector<std::string> line;
    } ones[] = {{"fullbright", {"fullbright"}}, {"noshadown", {"noshadown"}}, {"corona", {"corona", "80"}}};
    for (const One &o : ones) {
        SCOPED_TRACE(o.keyword);
        Remodel({{"progs/box.mdl", {o.line}}});
        EXPECT_GT(DifferingShare(Boxes(1), plain, 12), 0.002);
    }
    Remodel({{"progs/box.mdl", {{"fullbright"}}}});
    model *box = Mod_ForName("progs/box.mdl", true);
    EXPECT_EQ(box->unlit, 1);
    EXPECT_EQ(box->no_shadow, 0);
    // Accepted, without an effect.
    Remodel({{"progs/box.mdl", {{"use_GRASS2"}, {"use_FOOTSOUND"}}}});
    EXPECT_LT(DifferingShare(Boxes(1), plain, 2), 0.001);
}

TEST_F(ScriptModels, ReferenceEffectKeywordsShowTheirEffects) {
    StartRoom();
    Cvar_Set("r_autofluor", "2");
    const float spots[4][2] = {{-60, -100}, {-20, -60}, {20, -60}, {60, -100}};
    for (int i = 0; i < 4; i++) Place(i, spots[i][0], spots[i][1]);
    Remodel({});
    kit::ImageRGB plain = Boxes(4);
    // One box model carries one effect keyword at a time; every box shows it.
    // The rest show only where this still room cannot: a trail needs the
    // model to fly (use_MISSILE, use_SPIKE), drips and bolts fall now and
    // then (use_ALIENBLOOD, use_GIB, use_BOLTFX), the big flames are drawn
    // only farther off than their size allows here (use_BIGFIRE), and grass
    // fades only far from the view (use_GRASS); the table tests follow each
    // of them to its effect.
    const char *visible[] = {"use_FIRELAMP", "use_FIRE2", "use_BLUEFIRE", "use_BLUEFIRE2", "use_DOWFIRE",
                             "use_ENGINEFIRE2", "use_FOGMAKER", "use_FOGMAKERLITE", "use_WATERFALL",
                             "use_SPARKSHOWER", "use_SUN", "use_LASER", "use_LUX", "use_LUX2", "use_LASERBEAM"};
    for (const char *keyword : visible) {
        SCOPED_TRACE(keyword);
        Remodel({{"progs/box.mdl", {{keyword}}}});
        EXPECT_GT(DifferingShare(Boxes(4), plain, 12), 0.002);
    }
    Remodel({{"progs/box.mdl", {{"glow", "1", "0", "0", "50"}}}});
    kit::ImageRGB glow = Boxes(4);
    EXPECT_GT(DifferingShare(glow, plain, 12), 0.002) << "glow is effect 21 as well";
    Remodel({{"progs/box.mdl", {{"use_LUX"}}}});
    EXPECT_LT(DifferingShare(Boxes(4), glow, 2), 0.001) << "its numbers change nothing";
    Remodel({{"progs/box.mdl", {{"use_FIRE2"}, {"use_SPARKSHOWER"}}}});
    EXPECT_TRUE(ref::MatchesReference("script_model_effects", Boxes(4)));
}

// --- the crosshair and the console background --------------------------------------------------------------

void DrawCrosshair() {
    GL_Set2D();
    SCR_DrawCrosshair();
}

TEST_F(ScriptView, ReferenceCrosshairEntriesTakeTheirPictureSizeAndColour) {
    WriteMap();
    WriteScript(ScriptKind::Crosshair, {{"4",
                                         {{"file", "gfx/cross4"}, {"set", "xsize", "32"}, {"set", "ysize", "48"},
                                          {"set", "red", "1"}, {"set", "green", "0.5"}, {"set", "blue", "0"},
                                          {"set", "alpha", "1"}}}});
    Start();
    kit::ImageRGB plain = Room();
    Cvar_Set("crosshair", "5");
    kit::ImageRGB shot = Room(10, kEye, kNorth, DrawCrosshair);
    EXPECT_TRUE(ref::MatchesReference("script_crosshair", shot));
    // The ring drawn 32 x 48 from (width / 2 - 16, height / 2 - 8), in orange.
    int x0 = scr_width / 2 - 16, y0 = scr_height / 2 - 8;
    ASSERT_EQ(shot.width, scr_width);
    int orange = 0, outside = 0;
    wtest::ForChangedPixels(shot, plain, 60, [&](int x, int y, const uint8_t *p) {
        if (x >= x0 && x < x0 + 32 && y >= y0 && y < y0 + 48) orange += p[0] > 200 && p[1] > 90 && p[1] < 170 && p[2] < 60;
        else outside++;
    });
    EXPECT_GT(orange, 40);
    EXPECT_EQ(outside, 0);
    // Half the alpha: half the ring's colour over the room.
    crosshairs[4].alpha = 0.5f;
    kit::ImageRGB half = Room(10, kEye, kNorth, DrawCrosshair);
    EXPECT_GT(DifferingShare(half, shot, 40), 0.001);
    // Entry 1 keeps the built-in picture but has no size: nothing shows.
    Cvar_Set("crosshair", "2");
    EXPECT_LT(DifferingShare(Room(10, kEye, kNorth, DrawCrosshair), plain, 2), 0.0001);
}

void DrawConsole() {
    GL_Set2D();
    Draw_ConsoleBackground(scr_height);
}

// The room under the whole console at real time `real`. The console's banner
// holds the build's date and time, so its rows are blanked.
kit::ImageRGB Console(double real = 10) {
    kit::ImageRGB img = ScriptView::Room(real, kEye, kNorth, DrawConsole);
    int y0 = (scr_height - 17) * img.height / scr_height, y1 = (scr_height - 7) * img.height / scr_height;
    for (int y = y0; y < y1 && y < img.height; y++)
        memset(&img.pixels[size_t(y) * img.width * 3], 0, size_t(img.width) * 3);
    return img;
}

TEST_F(ScriptView, ReferenceConsoleBackgroundDrawnThroughItsScript) {
    WriteMap();
    WriteScript(ScriptKind::Textures, {{"conback", {{"map", "gfx/conalt"}}}});
    Start();
    EXPECT_NE(conback_script_index, 0) << "the scripts are read before the console background looks its up";
    kit::ImageRGB mapped = Console();
    EXPECT_TRUE(ref::MatchesReference("script_conback_map", mapped));
    Rescript({});
    kit::ImageRGB plain = Console();
    EXPECT_GT(DifferingShare(mapped, plain), 0.3);

    using kit::ScriptLine;
    const std::vector<std::pair<const char *, std::vector<ScriptLine>>> cases = {
        {"script_conback_scroll", {{"map", "gfx/conalt"}, {"scroll", "0.3", "0.1"}}},
        {"script_conback_turb", {{"map", "gfx/conalt"}, {"turb", "40", "8"}}},
        {"script_conback_texscale", {{"map", "gfx/conalt"}, {"set", "texscale", "3"}}},
        {"script_conback_alpha", {{"map", "gfx/conalt"}, {"set", "blendfunc", "1"}, {"set", "alpha", "0.4"}}},
        {"script_conback_anim", {{"anim", "2", "gfx/conf2", "gfx/conalt"}, {"set", "animtime", "0.5"}}},
    };
    for (const auto &[reference, lines] : cases) {
        SCOPED_TRACE(reference);
        Rescript({{"conback", lines}});
        kit::ImageRGB shot = Console(10.7);
        EXPECT_TRUE(ref::MatchesReference(reference, shot));
        EXPECT_GT(DifferingShare(shot, mapped), 0.05);
    }
    // Scrolling and turbulence follow the real time.
    Rescript({{"conback", cases[0].second}});
    EXPECT_GT(DifferingShare(Console(10.7), Console(11.1)), 0.1);
    // An alpha without a blend function changes nothing.
    Rescript({{"conback", {{"map", "gfx/conalt"}, {"set", "alpha", "0.4"}}}});
    EXPECT_LT(DifferingShare(Console(), mapped, 2), 0.001);
    // The animation's second image half a second later.
    Rescript({{"conback", cases[4].second}});
    kit::ImageRGB frame1 = Console();
    host_clock += 0.51;
    Pin();
    EXPECT_GT(DifferingShare(Shot(kEye, kNorth, 10.0, DrawConsole), frame1), 0.3);
}

} // namespace
