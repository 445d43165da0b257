// The world renderer in a whole local game under a display: textured walls
// with the map's light falloff, a light style changing the picture, the door
// drawn where the server has it, the sky and a pool, the same picture without
// multitexture, a map configuration's fog and sun, coronas against walls and
// the settings the frame clamps.
#include "world_fixture.h"
#include "reference.h"

namespace {

using wtest::DifferingShare;
using wtest::MeanLevel;
using wtest::kEye;
using wtest::kNorth;
using wtest::WorldGame;

TEST_F(WorldGame, ReferenceRoomWithLightFalloff) {
    WriteMap();
    Start();
    kit::ImageRGB shot = Shot(kEye, kNorth);
    EXPECT_GT(r_stats.brush_polys, 4);
    EXPECT_GT(r_stats.batches, 4);
    EXPECT_TRUE(ref::MatchesReference("world_room", shot));

    // The floor under the main light is lit more than a far corner; both
    // above the ambient base.
    float under[3], corner[3];
    const float at_light[3] = {0, 0, 40}, at_corner[3] = {-240, -240, 40};
    R_SampleLight(at_light, under);
    R_SampleLight(at_corner, corner);
    EXPECT_GT(under[0], corner[0] + 40);
    EXPECT_GE(corner[0], r_ambient.value);
    // The far (north) wall's middle is brighter than its dim east end.
    EXPECT_GT(MeanLevel(shot, 120, 90, 200, 130), MeanLevel(shot, 280, 60, 318, 130) + 10);
}

TEST_F(WorldGame, ReferenceRoomWithoutMultitextureMatches) {
    WriteMap();
    Start({"-nomtex"});
    EXPECT_FALSE(gl_mtexable);
    kit::ImageRGB shot = Shot(kEye, kNorth);
    EXPECT_TRUE(ref::MatchesReference("world_room", shot));
}

TEST_F(WorldGame, ReferenceLightStyleChangesThePictureBetweenFrames) {
    WriteMap();
    Start();
    kit::ImageRGB dark = Shot(kEye, kNorth, 10.0);    // "az" at tenth 100: 'a'
    EXPECT_EQ(d_lightstylevalue[1], 0);
    kit::ImageRGB bright = Shot(kEye, kNorth, 10.1);  // tenth 101: 'z'
    EXPECT_EQ(d_lightstylevalue[1], 625);
    EXPECT_EQ(d_lightstylevalue[0], 256);
    EXPECT_GT(DifferingShare(dark, bright), 0.03);
    // The red corner (north-west, on the left of the view) brightens, mostly in red.
    EXPECT_GT(MeanLevel(bright, 0, 60, 60, 140), MeanLevel(dark, 0, 60, 60, 140) + 20);
    EXPECT_TRUE(ref::MatchesReference("world_style_bright", bright));
}

TEST_F(WorldGame, ReferenceDoorDrawnWhereTheServerHasIt) {
    WriteMap();
    Start();
    edict *door = nullptr;
    for (int i = 1; i < sv.num_edicts && !door; i++)
        if (!strcmp(PR_GetString(EDICT_NUM(i)->v.classname), "func_door")) door = EDICT_NUM(i);
    ASSERT_NE(door, nullptr);
    int num = NUM_FOR_EDICT(door);
    kit::ImageRGB closed = Shot(kEye, kNorth);

    door->v.origin[2] = 112;   // raised into the ceiling's height
    SV_Link(door, false);
    Frames(3);
    ASSERT_LT(num, cl.num_entities);
    EXPECT_NEAR(cl_entities[num].origin[2], 112, 0.2);
    kit::ImageRGB open = Shot(kEye, kNorth);
    // The doorway's lower half shows what is behind the door now: the picture changes there only.
    EXPECT_GT(DifferingShare(closed, open), 0.01);
    EXPECT_TRUE(ref::MatchesReference("world_door_open", open));
    // The door is under 3% of the picture, inside the whole picture's
    // tolerance: the doorway (x 140 to 180, y 64 to 138) is compared alone,
    // closed with the room's reference and raised with the open door's.
    const ref::Region doorway = {140, 64, 180, 138};
    EXPECT_TRUE(ref::RegionMatchesReference("world_room", closed, doorway));
    EXPECT_TRUE(ref::RegionMatchesReference("world_door_open", open, doorway));
}

TEST_F(WorldGame, ReferenceSkyAndPool) {
    WriteMap();
    Start();
    const float up[3] = {-89, 90, 0};
    kit::ImageRGB sky = Shot(kEye, up);
    EXPECT_TRUE(ref::MatchesReference("world_sky", sky));
    // The kit's sky is blue with white clouds: blue leads red across the
    // ceiling (below the south wall at the top of the view).
    double blue = 0, red = 0;
    for (int y = 70; y < 230; y++)
        for (int x = 40; x < 280; x++) {
            red += sky.at(x, y)[0];
            blue += sky.at(x, y)[2];
        }
    EXPECT_GT(blue, red * 1.2);

    const float above_pool[3] = {-40, -60, 96}, east_down[3] = {40, 0, 0};
    kit::ImageRGB pool = Shot(above_pool, east_down);
    EXPECT_TRUE(ref::MatchesReference("world_pool", pool));
    const uint8_t *water = pool.at(100, 90);
    EXPECT_GT(water[2], water[0]) << "water in the middle of the view";
}

TEST_F(WorldGame, ReferenceMapConfigurationFogAndSunShow) {
    // The sky goes up far enough to hold the sun point: a line to the sun
    // passes through sky and must end in it for the sun to show.
    std::string map = std::string(wtest::kMap) + "sky -272 -272 192 272 272 3600 sky1\n";
    WriteMap(map.c_str(),
             "gl_sun_z \"3000\"\ngl_fogenable \"1\"\ngl_fogstart \"50\"\ngl_fogend \"400\"\ngl_fogred \"0.9\"\n"
             "gl_foggreen \"0.9\"\ngl_fogblue \"0.9\"\ngl_sun \"1\"\n");
    Start({}, "gl_sun 0; gl_fogenable 0");
    EXPECT_EQ(gl_fogenable.value, 1) << wtest::Output();
    EXPECT_EQ(gl_sun.value, 1);
    kit::ImageRGB fogged = Shot(kEye, kNorth);
    EXPECT_TRUE(ref::MatchesReference("world_fog", fogged));
    // The north wall, 450 units away, is past the fog's end: nearly the fog colour.
    const uint8_t *far_wall = fogged.at(160, 100);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(far_wall[c], 230, 24) << "channel " << c;

    // The sun stands above the sky ceiling: its flare brightens the view looking up.
    const float up[3] = {-80, 90, 0};
    kit::ImageRGB with_sun = Shot(kEye, up);

    Cvar_Set("gl_sun", "0");
    kit::ImageRGB without = Shot(kEye, up);
    EXPECT_GT(MeanLevel(with_sun, 100, 60, 220, 180), MeanLevel(without, 100, 60, 220, 180) + 5);
    EXPECT_TRUE(ref::MatchesReference("world_sun", with_sun));
}

TEST_F(WorldGame, CoronaOfSize666IsHiddenByWallsOthersShowThrough) {
    WriteMap();
    Start();
    const float behind_wall[3] = {150, 320, 64};   // beside the door, which is drawn after coronas
    const uint8_t red[3] = {255, 0, 0};
    auto with_corona = [&](int size) {
        Draw(kEye, kNorth, 10.0);
        GL_FinishFrame();
        R_AddCorona(behind_wall, static_cast<float>(size), 2, 255, red, flareglow_texture);
        return Draw(kEye, kNorth, 10.0, true);
    };
    kit::ImageRGB plain = Shot(kEye, kNorth);
    kit::ImageRGB hidden = with_corona(666);
    kit::ImageRGB through = with_corona(100);
    EXPECT_LT(DifferingShare(plain, hidden, 8), 0.001);
    EXPECT_GT(DifferingShare(plain, through, 8), 0.003);
    // The corona at (150, 320, 64), seen from (0, -200, 46) looking north,
    // lies 150 units right and 18 up at 520 ahead: with the 90 degree view at
    // 320 x 240 (160 pixels per unit of tangent) its centre is at x = 160 +
    // 160 * 150 / 520 = 206, y = 120 - 160 * 18 / 520 = 114. There it is red
    // over the dark wall; outside a box around it nothing changed.
    const uint8_t *centre = through.at(206, 114), *before = plain.at(206, 114);
    EXPECT_GT(centre[0], before[0] + 150);
    EXPECT_LT(centre[1], before[1] + 24);
    EXPECT_LT(centre[2], before[2] + 24);
    EXPECT_NEAR(hidden.at(206, 114)[0], before[0], 8) << "the hidden corona";
    const ref::Region around = {170, 78, 242, 150};
    int outside = 0;
    for (int y = 0; y < through.height; y++)
        for (int x = 0; x < through.width; x++) {
            if (x >= around.x0 && x < around.x1 && y >= around.y0 && y < around.y1) continue;
            for (int c = 0; c < 3; c++)
                if (std::abs(through.at(x, y)[c] - plain.at(x, y)[c]) > 8) {
                    outside++;
                    break;
                }
        }
    EXPECT_EQ(outside, 0);
    // Mode 2 lasts one frame: the next frame has no corona.
    for (int i = 1; i < MAX_CORONAS; i++) EXPECT_FALSE(r_coronas[i].used) << i;
}

TEST_F(WorldGame, FrameClampsMirrorAlphaAndBrightness) {
    WriteMap();
    Start();
    struct Case {
        const char *var, *set, *want;
    } cases[] = {
        {"r_mirroralpha", "2", "1"},
        {"r_mirroralpha", "-1", "0"},
        {"brightness", "0.1", "0.2"},
        {"brightness", "1.5", "1.0"},
    };
    for (const Case &c : cases) {
        Cvar_Set(c.var, c.set);
        Shot(kEye, kNorth);
        EXPECT_FLOAT_EQ(Cvar_GetNumber(c.var), static_cast<float>(Cvar_DefaultValue(c.want))) << c.var << " " << c.set;
    }
    Cvar_Set("brightness", "1");
}

TEST_F(WorldGame, OutlinePassesAndTimeRefresh) {
    WriteMap();
    Start();
    Cvar_Set("gl_geocaustics", "0");   // one batch a surface without outlines
    kit::ImageRGB plain = Shot(kEye, kNorth);
    int plain_batches = r_stats.batches;
    Cvar_Set("gl_showpolys", "1");
    Shot(kEye, kNorth);
    EXPECT_GT(r_stats.batches, plain_batches * 3 / 2) << "an outline after each surface";
    Cvar_Set("gl_showpolys", "0");
    Cvar_Set("gl_wireonly", "1");
    kit::ImageRGB wires = Shot(kEye, kNorth);
    Cvar_Set("gl_wireonly", "0");
    // Outlines only: most of the view is the cleared background now.
    EXPECT_LT(MeanLevel(wires, 0, 0, wires.width, wires.height), MeanLevel(plain, 0, 0, plain.width, plain.height) / 2);
    EXPECT_GT(DifferingShare(plain, wires), 0.3);

    int frame = r_scene_frame, listed = cl_numvisedicts;
    Cvar_Set("firstperson", "1");   // each view adds the player to the list for itself only
    wtest::Output().clear();
    Cmd_RunLine("timerefresh", 1);
    Cvar_Set("firstperson", "0");
    EXPECT_GE(r_scene_frame - frame, 128);
    EXPECT_EQ(cl_numvisedicts, listed);
    EXPECT_NE(wtest::Output().find(" fps)\n"), std::string::npos) << wtest::Output();
}

TEST_F(WorldGame, ReflectiveSurfaceShowsTheRoomFromTheMirroredEye) {
    WriteMap();
    Start();
    // The panel on the west wall (x = -248) is reflective; with r_mirroralpha 0
    // it shows only the reflection.
    const float west[3] = {0, 180, 0};
    Cvar_Set("r_mirroralpha", "1");
    kit::ImageRGB plain = Shot(kEye, west);
    int plain_batches = r_stats.batches;
    Cvar_Set("r_mirroralpha", "0");
    kit::ImageRGB mirrored = Shot(kEye, west);
    EXPECT_GT(r_stats.batches, plain_batches * 3 / 2) << "the scene is drawn again from the mirrored eye";
    EXPECT_FALSE(r_reflect_seen);   // the flags are cleared after the pass
    EXPECT_EQ(r_reflect_chain, nullptr);
    Cvar_Set("r_mirroralpha", "1");

    // The same room seen directly from the eye mirrored in the panel's plane,
    // looking east, is the reflection flipped left to right.
    const float mirrored_eye[3] = {-496, -200, 46}, east[3] = {0, 0, 0};
    kit::ImageRGB direct = Shot(mirrored_eye, east);
    int region = 0, matching = 0;
    for (int y = 0; y < plain.height; y++)
        for (int x = 0; x < plain.width; x++) {
            const uint8_t *a = plain.at(x, y), *m = mirrored.at(x, y), *d = direct.at(plain.width - 1 - x, y);
            bool in_mirror = false, same = true;
            for (int c = 0; c < 3; c++) {
                in_mirror |= std::abs(a[c] - m[c]) > 24;
                same &= std::abs(m[c] - d[c]) <= 24;
            }
            region += in_mirror;
            matching += in_mirror && same;
        }
    EXPECT_GT(region, plain.width * plain.height / 100) << "the panel shows something else than itself";
    EXPECT_GT(matching, region * 9 / 10) << matching << " of " << region;
}

// A room half full of water with a reflective panel on the west wall that
// reaches below the surface; the eye under water looks at it.
const char *kPoolMirror = R"(
texture floor1 64 64 checker
texture brick1 64 64 bricks
texture window02_1 64 64 solid
worldspawn "message" "Pool Mirror"
room -256 -256 0 256 256 192 brick1 bottom=floor1
box -256 -120 0 -248 -20 128 brick1 east=window02_1
water -248 -256 0 256 256 48 *water1
light 0 0 150 320
entity info_player_start 0 -200 100
)";

TEST_F(WorldGame, ReflectPassKeepsTheMainViewsLeafTintAndBlend) {
    WriteMap(kPoolMirror);
    Start();
    const float eye[3] = {-150, -70, 20}, west[3] = {0, 180, 0};
    mleaf *eye_leaf = Mod_PointInLeaf(eye, cl.worldmodel);
    ASSERT_EQ(eye_leaf->contents, CONTENTS_WATER);
    Cvar_Set("r_mirroralpha", "1");
    kit::ImageRGB plain = Shot(eye, west);
    Cvar_Set("r_mirroralpha", "0");
    int plain_batches = r_stats.batches;
    kit::ImageRGB mirrored = Shot(eye, west);
    Cvar_Set("r_mirroralpha", "1");
    EXPECT_GT(r_stats.batches, plain_batches * 3 / 2) << "the mirrored eye drew the scene again";
    EXPECT_EQ(r_viewleaf, eye_leaf);
    EXPECT_EQ(v_cshifts[CSHIFT_CONTENTS].percent, 64) << "the water tint of the eye's own leaf";
    EXPECT_GT(v_blend[3], 0.1f);
    // Beside the panel the two pictures are the same room under the same
    // water tint, pixel for pixel within rounding.
    int w = plain.width, h = plain.height;
    struct Region {
        int x0, y0, x1, y1;
    } beside[] = {{w - 60, 10, w - 10, 60}, {w - 60, h - 60, w - 10, h - 10}};
    for (const Region &r : beside) {
        double a = MeanLevel(plain, r.x0, r.y0, r.x1, r.y1), b = MeanLevel(mirrored, r.x0, r.y0, r.x1, r.y1);
        EXPECT_NEAR(a, b, 2) << "region at " << r.x0 << "," << r.y0;
    }
}

TEST_F(WorldGame, ReflectPassAndTimeRefreshTiltThePlayerModelFromTheSamePitch) {
    WriteMap();
    Start();
    model *body = Mod_ForName("progs/player.mdl", true);
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->type, mod_alias);
    entity &player = cl_entities[cl.viewentity];
    player.model = body;
    player.angles[0] = 30;
    Cvar_Set("firstperson", "1");   // the player's own entity is listed in every view
    Cvar_Set("r_mirroralpha", "0");
    const float west[3] = {0, 180, 0};
    Shot(kEye, west);
    EXPECT_FLOAT_EQ(player.angles[0], 30) << "after a view with the reflect pass";
    Cmd_RunLine("timerefresh", 1);
    EXPECT_FLOAT_EQ(player.angles[0], 30) << "after 128 views";
    Cvar_Set("r_mirroralpha", "1");
    Cvar_Set("firstperson", "0");
    player.model = nullptr;
}

} // namespace
