// The world's surroundings in a whole local game under a display, each picture
// at a fixed real time and seed: the layered sky at two times, sky box sides
// facing their directions and hiding the sky surfaces (whose weather still
// falls), the water's warp at two times and liquids that are never drawn,
// fog at two distances and a fog zone half-way, grass on a named floor,
// caustics under water and the passes a missing image turns off.
#include "world_fixture.h"
#include "reference.h"

#include "render/r_part.h"

#include <cstdio>
#include <utility>

namespace {

using wtest::DifferingShare;
using wtest::MeanLevel;
using wtest::kEye;
using wtest::kNorth;
using wtest::WorldGame;
const float kUp[3] = {-89, 90, 0};

// Solid-colour sky box sides "gfx/env/NAME" + side in the game directory.
void WriteSkyBox(const std::string &dir, const std::string &name, const uint8_t colours[6][3]) {
    static const char *sides[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
    kit::MakeDirs(dir + "/kx1/gfx/env");
    for (int i = 0; i < 6; i++) {
        kit::ImageRGB img;
        img.width = img.height = 16;
        img.channels = 3;
        for (int p = 0; p < 16 * 16; p++) img.pixels.insert(img.pixels.end(), colours[i], colours[i] + 3);
        ASSERT_TRUE(kit::WriteImage(dir + "/kx1/gfx/env/" + name + sides[i] + ".tga", img));
    }
}

bool Near(const uint8_t *got, const uint8_t *want, int tolerance = 12) {
    for (int c = 0; c < 3; c++)
        if (std::abs(int(got[c]) - int(want[c])) > tolerance) return false;
    return true;
}

// The rows y0..y1 of a picture (the floor of a view, say).
kit::ImageRGB Rows(const kit::ImageRGB &img, int y0, int y1) {
    kit::ImageRGB out = img;
    out.height = y1 - y0;
    out.pixels.assign(img.pixels.begin() + size_t(y0) * img.width * 3, img.pixels.begin() + size_t(y1) * img.width * 3);
    return out;
}

// The same view at the real time 10 and at `later`.
std::pair<kit::ImageRGB, kit::ImageRGB> AtTwoTimes(const float *eye, const float *angles, double later) {
    WorldGame::Pin(10);
    kit::ImageRGB first = WorldGame::Shot(eye, angles);
    WorldGame::Pin(later);
    return {first, WorldGame::Shot(eye, angles)};
}

int Particles() {
    int n = 0;
    for (const particle *p = r_active_particles; p; p = p->next) n++;
    return n;
}

// --- the sky ------------------------------------------------------------------------------------------

TEST_F(WorldGame, ReferenceLayeredSkyScrollsWithTheRealTime) {
    WriteMap();
    Start();
    auto [early, later] = AtTwoTimes(kEye, kUp, 25);
    EXPECT_TRUE(ref::MatchesReference("world_sky", early));
    EXPECT_TRUE(ref::MatchesReference("sky_layered_later", later));
    EXPECT_GT(DifferingShare(early, later), 0.2);

    // Each layer moves at its own speed: stopping one leaves the other moving.
    struct Case {
        const char *solid, *alpha;
        bool moves;
    } cases[] = {{"0", "0", false}, {"1", "0", true}, {"0", "2", true}};
    // (The solid layer is a smooth blue: its move shows in small differences.)
    for (const Case &c : cases) {
        Cvar_Set("sv_skyvalue", c.solid);
        Cvar_Set("sv_skyspeedscale", c.alpha);
        auto [a, b] = AtTwoTimes(kEye, kUp, 60);
        if (c.moves) EXPECT_GT(DifferingShare(a, b, 3), 0.05) << c.solid << " " << c.alpha;
        else EXPECT_LT(DifferingShare(a, b, 2), 0.001) << "nothing scrolls";
    }
}

TEST_F(WorldGame, SkyBoxSidesFaceTheirDirections) {
    const uint8_t colours[6][3] = {{220, 30, 30}, {30, 220, 30}, {30, 30, 220}, {220, 220, 30}, {30, 220, 220}, {220, 30, 220}};
    WriteSkyBox(dir, "testbox", colours);
    // Nothing but sky around the eye: every direction looks through a sky surface.
    WriteMap(R"(
worldspawn "sky" "testbox"
room -512 -512 -512 512 512 512 sky1
entity info_player_start 0 0 0
)");
    Start();
    ASSERT_STREQ(sky_box_name, "testbox");
    const float eye[3] = {0, 0, 0};
    struct Look {
        const char *side;
        float angles[3];
        int index;
    } looks[] = {{"ft (+x)", {0, 0, 0}, 3},      {"bk (-x)", {0, 180, 0}, 1}, {"rt (+y)", {0, 90, 0}, 0},
                 {"lf (-y)", {0, 270, 0}, 2},    {"up", {-89, 0, 0}, 4},      {"dn", {89, 0, 0}, 5}};
    for (const Look &l : looks) {
        kit::ImageRGB shot = Shot(eye, l.angles);
        EXPECT_TRUE(Near(shot.at(shot.width / 2, shot.height / 2), colours[l.index])) << l.side;
    }
}

TEST_F(WorldGame, ReferenceSkyBoxHidesTheSkySurfacesButTheirWeatherFalls) {
    WriteMap();
    Start();
    const float up_north[3] = {-40, 90, 0};
    kit::ImageRGB layered = Shot(kEye, up_north);
    Cmd_RunLine("loadsky pelvosky", 1);
    ASSERT_STREQ(sky_box_name, "pelvosky");
    Cvar_Set("r_autorain", "100");   // every sky vertex rains, every frame
    Pin();
    kit::ImageRGB boxed = Draw(kEye, up_north, 10.0, true);
    EXPECT_GT(Particles(), 20) << "rain comes from the hidden sky surfaces";
    Pin();
    Cvar_Set("r_autorain", "0");
    boxed = Shot(kEye, up_north);
    EXPECT_TRUE(ref::MatchesReference("sky_box", boxed));
    // The ceiling now shows the box's sky, the walls are as they were.
    EXPECT_GT(DifferingShare(layered, boxed, 24), 0.15);
    EXPECT_NEAR(MeanLevel(layered, 0, 200, 60, 240), MeanLevel(boxed, 0, 200, 60, 240), 2);
    Cmd_RunLine("loadsky", 1);
    EXPECT_NE(wtest::Output().find("Current sky: pelvosky\n"), std::string::npos);
}

// --- liquids ------------------------------------------------------------------------------------------

TEST_F(WorldGame, ReferenceWaterWarpsWithTheRealTime) {
    WriteMap();
    Start();
    const float above_pool[3] = {-40, -60, 96}, east_down[3] = {40, 0, 0};
    auto [early, later] = AtTwoTimes(above_pool, east_down, 11.3);
    EXPECT_TRUE(ref::MatchesReference("world_pool", early));
    EXPECT_TRUE(ref::MatchesReference("water_warp_later", later));
    // The water (the middle of the view) ripples; the floor around it stays.
    EXPECT_GT(DifferingShare(early, later), 0.05);
    EXPECT_NEAR(MeanLevel(early, 0, 200, 40, 240), MeanLevel(later, 0, 200, 40, 240), 2);
}

TEST_F(WorldGame, HiddenEmittersAndNoDrawLiquidsAreNeverDrawn) {
    WriteMap(R"(
texture floor1 64 64 checker
texture *lurain1 64 64 water
texture *no_draw 64 64 water
room -256 -256 0 256 256 192 brick1 bottom=floor1
box -256 -256 -64 256 256 0 floor1
air -240 -96 -48 -80 96 0
water -240 -96 -48 -80 96 -8 *lurain1
air -64 -96 -48 64 96 0
water -64 -96 -48 64 96 -8 *no_draw
air 80 -96 -48 240 96 0
water 80 -96 -48 240 96 -8 *water1
entity info_player_start 0 -200 24
)");
    Start();
    const float above[3] = {0, 0, 180}, down[3] = {89, 90, 0};
    kit::ImageRGB shot = Shot(above, down);
    // Looking straight down: the left pool, the middle one and the right one across the view.
    auto blue_lead = [&](int x0, int x1) {
        double red = 0, blue = 0;
        for (int y = 100; y < 140; y++)
            for (int x = x0; x < x1; x++) red += shot.at(x, y)[0], blue += shot.at(x, y)[2];
        return blue / std::max(red, 1.0);
    };
    EXPECT_LT(blue_lead(40, 80), 1.1) << "the hidden emitter shows the pool's floor";
    EXPECT_LT(blue_lead(150, 170), 1.1) << "*no_draw shows the pool's floor";
    EXPECT_GT(blue_lead(240, 280), 1.3) << "the water is drawn";
}

// --- fog ---------------------------------------------------------------------------------------------

void Fog(float r, float g, float b, float start, float end) {
    Cvar_Set("gl_fogenable", "1");
    Cvar_SetNumber("gl_fogred", r);
    Cvar_SetNumber("gl_foggreen", g);
    Cvar_SetNumber("gl_fogblue", b);
    Cvar_SetNumber("gl_fogstart", start);
    Cvar_SetNumber("gl_fogend", end);
}

TEST_F(WorldGame, ReferenceFogThickensWithDistance) {
    WriteMap();
    Start();
    Fog(0.2f, 0.3f, 0.9f, 0, 700);
    const float near_eye[3] = {0, 150, 46};   // 106 units from the north wall; kEye is 456
    kit::ImageRGB near = Shot(near_eye, kNorth);
    kit::ImageRGB far = Shot(kEye, kNorth);
    EXPECT_TRUE(ref::MatchesReference("fog_near", near));
    EXPECT_TRUE(ref::MatchesReference("fog_far", far));
    // The wall's middle takes more of the fog's blue from further away.
    auto blueness = [](const kit::ImageRGB &img) {
        const uint8_t *p = img.at(100, 100);
        return int(p[2]) - int(p[0]);
    };
    EXPECT_GT(blueness(far), blueness(near) + 40);
}

TEST_F(WorldGame, ReferenceFogZoneHalfWayThroughItsTransition) {
    WriteMap();
    Start();
    Fog(0.9f, 0.2f, 0.2f, 0, 600);
    Cvar_Set("zone_fogred", "0.2");
    Cvar_Set("zone_foggreen", "0.2");
    Cvar_Set("zone_fogblue", "0.9");
    Cvar_Set("zone_start", "0");
    Cvar_Set("zone_end", "600");
    Cvar_Set("zone_speed", "1");   // the colours move 0.01 a scene: 70 scenes from red to blue
    Cvar_Set("zone_enable", "1");
    for (int scene = 0; scene < 35; scene++) Draw(kEye, kNorth, 10.0);
    GL_FinishFrame();
    EXPECT_NEAR(gl_fogred.value, 0.55f, 1e-4);
    EXPECT_NEAR(gl_fogblue.value, 0.55f, 1e-4);
    EXPECT_EQ(zone_enable.value, 1) << "still on its way";
    Cvar_Set("zone_enable", "0");   // held half-way for the picture
    kit::ImageRGB shot = Shot(kEye, kNorth);
    EXPECT_TRUE(ref::MatchesReference("fog_zone_halfway", shot));
    const uint8_t *wall = shot.at(160, 100);
    EXPECT_NEAR(wall[0], wall[2], 20) << "as much red as blue in the fog";
}

// --- surface extras ---------------------------------------------------------------------------------------

TEST_F(WorldGame, ReferenceGrassOnANamedFloor) {
    // The floor cut into 64-unit faces: a vertex, and so a place for a tuft, every 64 units.
    kit::MapOptions options;
    options.always_lit = true;
    options.subdivide = 64;
    std::string error;
    ASSERT_TRUE(gamefix::WriteMap(dir, "worldtest", R"(
texture grx_meadow 64 64 noise
texture brick1 64 64 bricks
room -256 -256 0 256 256 192 brick1 bottom=grx_meadow
light 0 0 150 400
entity info_player_start 0 -200 24
)", options, error)) << error;
    Start({}, "gl_sun 0; r_grassdensity 0.5");
    ASSERT_NE(r_grass_model, nullptr) << "the base game's grass model";
    int temps = cl_num_temp_entities;
    const float low_eye[3] = {0, -220, 30}, down_north[3] = {20, 90, 0};
    kit::ImageRGB shot = Shot(low_eye, down_north);
    EXPECT_EQ(cl_num_temp_entities, temps) << "a view gives its tufts back";
    EXPECT_TRUE(ref::MatchesReference("grass_floor", shot));
}

TEST_F(WorldGame, ReferenceCausticsMoveUnderWater) {
    WriteMap();
    Start();
    const float in_pool[3] = {144, -90, -30}, down_north[3] = {40, 90, 0};
    auto [caustics, later] = AtTwoTimes(in_pool, down_north, 10.7);
    EXPECT_TRUE(ref::MatchesReference("caustics_under_water", caustics));
    // The lower half of the view is the pool's floor: it changes with the
    // caustics alone (the rippling water surface is above the eye).
    EXPECT_GT(DifferingShare(Rows(caustics, 160, 240), Rows(later, 160, 240), 12), 0.05) << "the pattern moves";
    Cvar_Set("gl_caustics", "0");
    auto [plain, plain_later] = AtTwoTimes(in_pool, down_north, 10.7);
    EXPECT_LT(DifferingShare(Rows(plain, 160, 240), Rows(plain_later, 160, 240), 2), 0.001) << "without them it stays";
    EXPECT_GT(DifferingShare(caustics, plain, 12), 0.1);
    // Above the water there are no caustics on the walls.
    Pin();
    kit::ImageRGB room_without = Shot(kEye, kNorth);
    Cvar_Set("gl_caustics", "1");
    Pin();
    kit::ImageRGB room_with = Shot(kEye, kNorth);
    EXPECT_LT(DifferingShare(room_with, room_without, 12), 0.01) << "only the pool's surfaces are in liquid";
}

TEST_F(WorldGame, MissingExtraImagesTurnTheirPassesOff) {
    WriteMap();
    for (const char *image : {"shiny", "geodetail", "detail"})
        ASSERT_EQ(std::remove((dir + "/kx1/textures/" + image + ".tga").c_str()), 0) << image;
    Start();
    EXPECT_EQ(r_caustics_texture, 0);
    EXPECT_EQ(r_geodetail_texture, 0);
    EXPECT_EQ(r_detail_texture, 0);
    const float in_pool[3] = {144, -90, -30}, down_north[3] = {40, 90, 0};
    struct Case {
        const char *variable;
        const float *eye, *angles;
    } cases[] = {{"gl_caustics", in_pool, down_north}, {"gl_geocaustics", kEye, kNorth}, {"gl_detail", kEye, kNorth}};
    for (const Case &c : cases) {
        Cvar_Set(c.variable, "1");
        Pin();
        kit::ImageRGB on = Shot(c.eye, c.angles);
        Cvar_Set(c.variable, "0");
        Pin();
        kit::ImageRGB off = Shot(c.eye, c.angles);
        EXPECT_LT(DifferingShare(on, off, 2), 0.001) << c.variable << ": without its image nothing is drawn";
    }
}

} // namespace
