// The sky, liquids, surface extras and fog zones without a display: the fog
// transition step by step, zone files written and read back to the byte and
// their names checked, the sky box's sides with their fallbacks and the names
// it refuses, the weather of sky surfaces (also behind a sky box), the effects
// of each kind of liquid name with the effect point inside its piece, and the
// grass tufts placed on a "grx_" floor.
#include "particle_fixture.h"

#include "core/vecmath.h"
#include "kit/image.h"
#include "kit/mdl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace ptest;
using rtest::Captured;

bool Exists(const std::string &path) { return std::filesystem::exists(path); }

// Base of all tests here. SetUp registers those of the listed variables that are not known yet,
// and TearDown empties the sky box name and textures and removes the image hook. These are
// globals, so a box or hook left in place would reach into the next test.
struct Surroundings : ParticleTest {
    void SetUp() override {
        ParticleTest::SetUp();
        // The server's start-up registers the sky and effect variables.
        for (cvar *v : {&sv_skyvalue, &sv_skydim, &sv_skyspeedscale, &sv_skyflattern, &r_autolava, &r_autotele,
                        &r_autosnow, &r_autorain, &r_autofogwater, &r_autobubbleglobal, &r_autolightday, &r_autozing,
                        &r_autograss, &r_grassdensity, &r_grasspeed})
            if (!Cvar_Find(v->name)) Cvar_RegisterVariable(v);
        // savezone answers "No map loaded." while this is false, so a test that wants a file
        // written sets it to true first.
        sv.active = false;
    }
    void TearDown() override {
        sv.active = false;
        sky_box_name[0] = 0;
        memset(sky_box_textures, 0, sizeof sky_box_textures);
        img_load_hook = nullptr;
        ParticleTest::TearDown();
    }
    std::string GameDir() const { return base + "/kx1"; }
    // Passes the line through the command buffer, so semicolons and quotes are parsed as in a
    // typed line, and runs it before returning. Callers can therefore check the output and the
    // variables right away.
    void Run(const char *line) {
        Cbuf_AddText(line);
        Cbuf_AddText("\n");
        Cbuf_RunPending();
    }
    static float Num(const char *name) { return Cvar_GetNumber(name); }
    static void Set(const char *name, float v) { Cvar_SetNumber(name, v); }
};

// --- the fog transition ------------------------------------------------------------------------------

TEST_F(Surroundings, ZoneTransitionStepsEachValueUntilAllHaveArrived) {
    // Speed 5: colours move 0.05 a step and snap within 0.25; distances move
    // 5 and snap within 10. The targets are chosen so that no arrival is a tie.
    struct Track {
        const char *fog, *target;
        float from, to, step;
        int arrival;   // the step at which it is put on its target
    } tracks[] = {
        {"gl_fogred", "zone_fogred", 0.6f, 0.13f, -0.05f, 5},     // 0.35 is 0.22 away
        {"gl_foggreen", "zone_foggreen", 0.5f, 0.5f, -0.05f, 1},   // already there: one step down, snapped back
        {"gl_fogblue", "zone_fogblue", 0.4f, 0.93f, 0.05f, 6},     // 0.70 is 0.23 away
        {"gl_fogstart", "zone_start", 50, 12, -5, 6},              // 20 is 8 away
        {"gl_fogend", "zone_end", 800, 1003, 5, 39},               // 995 is 8 away
    };
    for (const Track &t : tracks) {
        Set(t.fog, t.from);
        Set(t.target, t.to);
    }
    Set("zone_speed", 5);
    // Set as text, so that both the text and the number of the variable read 1. The checks after
    // the loop depend on this to show that the transition clears the number alone.
    Cvar_Set("zone_enable", "1");
    for (int step = 1; step <= 39; step++) {
        // The fog end is the last to arrive, so the transition has to be running before each of
        // the 39 steps. The other four must meanwhile hold their targets, such as red at 0.13 from
        // step 5 on.
        ASSERT_NE(zone_enable.value, 0) << "ended before step " << step;
        R_ZoneFogStep();
        for (const Track &t : tracks) {
            float now = Num(t.fog);
            // One step before its arrival each moving value is still outside the snap range: red
            // at step 4 is 0.40, 0.27 from its target, and the fog end at step 38 is 990, 13 short
            // of 1003. A snap that comes a step early or late therefore fails here.
            if (step >= t.arrival)
                EXPECT_FLOAT_EQ(now, t.to) << t.fog << " at step " << step;
            else
                EXPECT_NEAR(now, t.from + t.step * step, 1e-4) << t.fog << " at step " << step;
        }
    }
    EXPECT_EQ(zone_enable.value, 0) << "all five arrived at step 39";
    EXPECT_STREQ(zone_enable.string, "1") << "only the number ends the transition";
    EXPECT_STREQ(Cvar_GetString("gl_fogend"), "1003.000000") << "the values are stored as text too";
}

TEST_F(Surroundings, ZoneTransitionEdgeCases) {
    // Speed 0: nothing moves and the transition never ends.
    Set("gl_fogred", 0.6f);
    Set("zone_fogred", 0.1f);
    Set("zone_speed", 0);
    Cvar_Set("zone_enable", "1");
    for (int i = 0; i < 50; i++) R_ZoneFogStep();
    EXPECT_FLOAT_EQ(Num("gl_fogred"), 0.6f);
    EXPECT_EQ(zone_enable.value, 1);

    // The colour of the zone is the fog's own, the distances differ: the
    // colours stay put and the end waits for start and end.
    const float colour[3] = {0.3f, 0.4f, 0.5f};
    const char *fog[3] = {"gl_fogred", "gl_foggreen", "gl_fogblue"}, *zone[3] = {"zone_fogred", "zone_foggreen", "zone_fogblue"};
    // Fog and zone get the same colour. A step away from it lies within the snap range, so each
    // value should be back on its colour when the step returns.
    for (int k = 0; k < 3; k++) Set(fog[k], colour[k]), Set(zone[k], colour[k]);
    Set("gl_fogstart", 100);
    Set("zone_start", 51);
    Set("gl_fogend", 600);
    Set("zone_end", 600);
    Set("zone_speed", 10);
    int steps = 0;
    // zone_enable is still 1 here because the speed 0 part above never ended its transition. The
    // limit of 100 turns a transition that does not end into a failed count instead of a hang. The
    // start goes 90, 80, 70, and then 51 in the third step.
    while (zone_enable.value && steps < 100) {
        R_ZoneFogStep();
        steps++;
        for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(Num(fog[k]), colour[k]) << fog[k] << " at step " << steps;
    }
    EXPECT_EQ(steps, 3) << "the start needs three steps of 10 (70 is 19 from 51, inside twice the speed)";
    EXPECT_FLOAT_EQ(Num("gl_fogstart"), 51);
}

// --- zone files ----------------------------------------------------------------------------------------

const char *kZoneFile = "// Zone Def File\n"
                        "zone_fogred\t\t0.250000\n"
                        "zone_foggreen\t\t0.500000\n"
                        "zone_fogblue\t\t0.750000\n"
                        "zone_speed\t\t3.000000\n"
                        "zone_enable\t\t1\n"
                        "zone_start\t\t20.000000\n"
                        "zone_end\t\t1500.500000\n";

TEST_F(Surroundings, SavedZoneIsWrittenAndReadBackByteForByte) {
    Set("zone_fogred", 0.25f);
    Set("zone_foggreen", 0.5f);
    Set("zone_fogblue", 0.75f);
    Set("zone_speed", 3);
    Set("zone_start", 20);
    Set("zone_end", 1500.5f);
    // The expected file says zone_enable 1 although the variable is 0 here: the save does not
    // write the current state, so that loading the file starts a transition.
    Cvar_Set("zone_enable", "0");
    sv.active = true;
    Run("savezone dusk");
    std::string path = GameDir() + "/zones/dusk.cfg";
    EXPECT_TRUE(Printed(path + "--\n")) << Captured();
    EXPECT_TRUE(Printed("\nSaved zonefile settings.\n")) << Captured();
    std::vector<uint8_t> saved;
    ASSERT_TRUE(kit::ReadFile(path, saved)) << "the zones folder is made when missing";
    EXPECT_EQ(std::string(saved.begin(), saved.end()), kZoneFile);

    // Loading it sets the targets and starts a transition; saving again gives the same bytes.
    for (const char *v : {"zone_fogred", "zone_foggreen", "zone_fogblue", "zone_speed", "zone_start", "zone_end"})
        Set(v, 9);
    Cvar_Set("developer", "1");
    Run("loadzone dusk");
    EXPECT_TRUE(Printed("execing dusk\n"));
    // The six targets were overwritten with 9 before the load, so 0.75 and 1500.5 can only come
    // from the file.
    EXPECT_FLOAT_EQ(Num("zone_fogblue"), 0.75f);
    EXPECT_FLOAT_EQ(Num("zone_end"), 1500.5f);
    EXPECT_EQ(zone_enable.value, 1);
    // No fog step has run since the load, so the variables still hold just what the file gave
    // them, and the second save tests the whole round trip.
    Run("savezone again");
    std::vector<uint8_t> again;
    ASSERT_TRUE(kit::ReadFile(GameDir() + "/zones/again.cfg", again));
    EXPECT_EQ(again, saved);
}

TEST_F(Surroundings, FailedZoneLoadsAndSavesChangeNothing) {
    Set("zone_fogred", 0.25f);
    Run("loadzone nothere");
    EXPECT_TRUE(Printed("couldn load zonefile zones/nothere.cfg\n")) << Captured();
    EXPECT_FLOAT_EQ(Num("zone_fogred"), 0.25f);

    // sv.active is still false from SetUp. The refusal has to come before the zones folder is
    // made, which the check for the folder shows.
    Run("savezone dusk");
    EXPECT_TRUE(Printed("No map loaded.\n"));
    EXPECT_FALSE(Exists(GameDir() + "/zones"));

    // "zones" is a file here: the zone cannot be written, and what was there stays.
    ASSERT_TRUE(kit::WriteTextFile(GameDir() + "/zones", "not a folder"));
    // With a map marked as loaded the command gets past the "No map loaded." check and reaches the
    // write, which fails because a plain file has the folder's name.
    sv.active = true;
    Captured().clear();
    Run("savezone dusk");
    EXPECT_TRUE(Printed("\nCouldn't save zonefile settings.\n")) << Captured();
    EXPECT_FALSE(Printed("Saved zonefile"));
    std::vector<uint8_t> still;
    ASSERT_TRUE(kit::ReadFile(GameDir() + "/zones", still));
    EXPECT_EQ(std::string(still.begin(), still.end()), "not a folder");

    struct Usage {
        const char *line, *message;
    } usages[] = {{"loadzone", "loadzone <zone> : load a zone definition file\n"},
                  {"loadzone a b", "loadzone <zone> : load a zone definition file\n"},
                  {"savezone", "savezone <zone> : save a zone definition file\n"}};
    for (const Usage &u : usages) {
        // The whole output is compared with the usage message, so what earlier commands printed
        // has to go first.
        Captured().clear();
        Run(u.line);
        EXPECT_EQ(Captured(), u.message) << u.line;
    }
}

TEST_F(Surroundings, ZoneNamesThatCouldLeaveTheZonesFolderAreRefused) {
    sv.active = true;
    ASSERT_TRUE(kit::MakeDirs(base + "/outside"));
    // A file that a name with ".." would really reach: from kx1/zones, "../../outside/x" leads to
    // outside/x.cfg under the base folder. If it were loaded, zone_fogred would become 0.9 instead
    // of staying at 0.25.
    ASSERT_TRUE(kit::WriteTextFile(base + "/outside/x.cfg", "zone_fogred 0.9\n"));
    Set("zone_fogred", 0.25f);
    // The C++ escapes are resolved before the console sees the line: the third name arrives with
    // two backslashes, and the inner quotes of "c:x" and "../x" arrive as quotes, which keep the
    // name one argument.
    for (const char *name : {"../../outside/x", "sub/x", "sub\\\\x", "\"c:x\"", "..", "\"../x\""})
        for (const char *command : {"loadzone", "savezone"}) {
            Captured().clear();
            std::string line = std::string(command) + " " + name;
            Run(line.c_str());
            EXPECT_NE(Captured().find("refused unsafe name"), std::string::npos) << line << ": " << Captured();
            EXPECT_EQ(Captured().find("Saved"), std::string::npos) << line;
        }
    EXPECT_FLOAT_EQ(Num("zone_fogred"), 0.25f) << "nothing was loaded";
    EXPECT_FALSE(Exists(GameDir() + "/zones")) << "nothing was written";
}

TEST_F(Surroundings, ZoneAndAuto2ZonePrintTheTargets) {
    Set("gl_fogred", 0.1f);
    Set("gl_foggreen", 0.2f);
    Set("gl_fogblue", 0.3f);
    Set("gl_fogstart", 40);
    Set("gl_fogend", 900);
    Set("zone_speed", 2);
    Cvar_Set("zone_enable", "0");
    Run("auto2zone");
    EXPECT_EQ(Captured(), "// Zone Def \nzone_fogred\t\t0.100000\nzone_foggreen\t\t0.200000\nzone_fogblue\t\t0.300000\n"
                          "zone_speed\t\t2.000000\nzone_enable\t\t0.000000\nzone_start\t\t40.000000\n"
                          "zone_end\t\t\t900.000000\n");
    // The numbers are copied, not the texts.
    EXPECT_FLOAT_EQ(zone_end.value, 900);
    // This test never sets zone_end itself, so its text still reads 2048 while its number is 900.
    // Code that needs the value after auto2zone has to read the number.
    EXPECT_STREQ(zone_end.string, "2048");
    Captured().clear();
    Run("zone");
    EXPECT_NE(Captured().find("zone_end\t\t\t900.000000\n"), std::string::npos);
}

// --- the sky box ---------------------------------------------------------------------------------------

const char *kSides[6] = {"rt", "bk", "lf", "ft", "up", "dn"};

// Writes one flat 8 by 8 side, making the folder if needed. It returns nothing because a fatal
// GoogleTest assertion needs a void function, and such a failure leaves only this helper, not the
// calling test.
void WriteSide(const std::string &dir, const std::string &name, int shade) {
    kit::ImageRGB img;
    img.width = img.height = 8;
    img.channels = 3;
    img.pixels.assign(8 * 8 * 3, static_cast<uint8_t>(shade));
    kit::MakeDirs(dir + "/gfx/env");
    ASSERT_TRUE(kit::WriteImage(dir + "/gfx/env/" + name + ".tga", img));
}

// Gives the texture number registered under a path without its extension. An unknown path gives -1
// rather than 0, because 0 is what sky_box_textures holds for a side without a texture, and the
// two must not compare as equal.
int TextureOf(const std::string &path) {
    const gltexture *t = GL_FindTexture(path.c_str());
    return t ? t->texnum : -1;
}

TEST_F(Surroundings, SkyBoxSidesFallBackOneByOneToTheBaseGamesBox) {
    for (int i = 0; i < 6; i++) {
        WriteSide(GameDir(), std::string("pelvosky") + kSides[i], 100 + i);
        // Side 2, "lf", is left out of the night box, so only that one has to come from pelvosky.
        if (i != 2) WriteSide(GameDir(), std::string("night") + kSides[i], 10 + i);
    }
    R_SetSkyBox("night");
    EXPECT_STREQ(sky_box_name, "night");
    for (int i = 0; i < 6; i++) {
        std::string want = std::string(i == 2 ? "gfx/env/pelvosky" : "gfx/env/night") + kSides[i];
        EXPECT_EQ(sky_box_textures[i], TextureOf(want)) << kSides[i];
        EXPECT_GT(sky_box_textures[i], 0);
    }
    // Without the base game's side too, that side has no texture and the loader says so.
    std::remove((GameDir() + "/gfx/env/pelvoskylf.tga").c_str());
    // The registry still holds the sides loaded above under the same paths. It is emptied so that
    // the next call has to go to the files and notices the one just removed.
    Tex_ClearRegistry();
    R_SetSkyBox("night");
    EXPECT_EQ(sky_box_textures[2], 0);
    EXPECT_TRUE(Printed("Couldn't load gfx/env/pelvoskylf.tga or .pcx\n")) << Captured();
    // An empty name turns the box off.
    R_SetSkyBox("");
    EXPECT_EQ(sky_box_name[0], 0);
}

// The paths handed to the image hook, in order. A function with a static list can be reached from
// a lambda without captures. Entries stay until they are cleared, so the later rounds clear the
// list before they count.
std::vector<std::string> &Tried() {
    static std::vector<std::string> tried;
    return tried;
}

TEST_F(Surroundings, SkyBoxNamesAreCheckedBeforeAnyFileIsOpened) {
    // Returning null reports that there is no image, so each side asks first for its own name and
    // then for pelvosky's. That makes two entries a side, 12 in all, without touching a file.
    img_load_hook = [](const char *path, int) -> uint8_t * {
        Tried().push_back(path);
        return nullptr;
    };
    R_SetSkyBox("dusk");
    ASSERT_EQ(Tried().size(), 12u) << "six sides, each falling back";
    EXPECT_EQ(Tried()[0], "gfx/env/duskrt");
    EXPECT_EQ(Tried()[1], "gfx/env/pelvoskyrt");
    // Exactly MAX_SKY_BOX_NAME characters are accepted. The first of the bad names below has one
    // more and is refused, so the limit is tested from both sides.
    const std::string longest(MAX_SKY_BOX_NAME, 's');
    Tried().clear();
    R_SetSkyBox(longest.c_str());
    EXPECT_EQ(Tried().size(), 12u);
    // With two tries a side, the sixth side starts at entry 10. Its path must hold the whole name
    // and the "dn" after it, which a path buffer cut short would lose.
    EXPECT_EQ(Tried()[10], "gfx/env/" + longest + "dn") << "the longest name still fits its path";

    const std::string too_long(MAX_SKY_BOX_NAME + 1, 's');
    for (const std::string &bad : {too_long, std::string("../../etc"), std::string("a/b"), std::string("a\\b"),
                                   std::string("c:sky"), std::string("a\"b"), std::string("a;b"), std::string("two words"),
                                   std::string("bell\x07"), std::string("/abs")}) {
        Tried().clear();
        Captured().clear();
        R_SetSkyBox(bad.c_str());
        // The hook records each attempt to open an image, so an empty list shows that the name was
        // turned down before the first one.
        EXPECT_TRUE(Tried().empty()) << bad;
        EXPECT_NE(Captured().find("Bad sky box name: "), std::string::npos) << bad;
        EXPECT_EQ(Captured().find('\x07'), std::string::npos) << "the message shows no control characters";
        EXPECT_EQ(sky_box_name, longest) << "the current box stays: " << bad;
    }

    // A dedicated server keeps the name (for the map configuration) and loads nothing.
    Tried().clear();
    // The previous name is still the longest one, so "storm" can only appear if the call stored
    // it. The flag is global and is put back before the checks.
    is_dedicated = true;
    R_SetSkyBox("storm");
    is_dedicated = false;
    EXPECT_STREQ(sky_box_name, "storm");
    EXPECT_TRUE(Tried().empty());
}

TEST_F(Surroundings, WorldspawnNamesTheSkyBoxAndEveryBrushFileResetsIt) {
    RendererUnits::LoadWorld(R"(
worldspawn "sky" "../../escape"
room -128 -128 0 128 128 128 wall1
entity info_player_start 0 0 24
)", "sky_a", false);
    EXPECT_EQ(sky_box_name[0], 0);
    // The "sky" key of a map goes through the same name check as a direct call. A refused name
    // leaves the box off here, as no earlier one is in force.
    EXPECT_TRUE(Printed("Bad sky box name: ../../escape\n")) << Captured();
    RendererUnits::LoadWorld(R"(
worldspawn "skyname" "dusk"
room -128 -128 0 128 128 128 wall1
entity info_player_start 0 0 24
)", "sky_b", false);
    EXPECT_STREQ(sky_box_name, "dusk");
    // Another brush model file without the key (a health box, say) empties the name.
    kit::MapResult box;
    std::string error;
    ASSERT_TRUE(kit::CompileMap("room -16 -16 0 16 16 16 wall1\nentity info_null 0 0 8\n", kit::MapOptions(), box, error))
        << error;
    ASSERT_TRUE(kit::WriteFile(GameDir() + "/maps/b_box.bsp", box.bsp));
    // The name follows the brush file read last: this small box has no sky key, and loading it as
    // an ordinary model is enough to turn "dusk" into an empty name.
    ASSERT_NE(Mod_ForName("maps/b_box.bsp", true), nullptr);
    EXPECT_EQ(sky_box_name[0], 0);
}

// --- weather from sky surfaces -------------------------------------------------------------------------

std::vector<msurface *> SurfacesNamed(model *m, const char *prefix) {
    std::vector<msurface *> out;
    for (int i = 0; i < m->surface_count; i++) {
        msurface &s = m->surface_list[i];
        // Matches by prefix, so "sky1" finds the plain sky but not "skyrain1". Surfaces without
        // texture information are passed over. The pointers lead into the model's own list and are
        // valid only as long as that is.
        if (s.texinfo && s.texinfo->tex && !strncmp(s.texinfo->tex->name, prefix, strlen(prefix))) out.push_back(&s);
    }
    return out;
}

// Sums the vertices over the whole chain of pieces of each surface. Sky effects are rolled once
// for each of these vertices, so this is the count the weather tests expect or divide by.
int VertexCount(const std::vector<msurface *> &surfaces) {
    int n = 0;
    for (msurface *s : surfaces)
        for (glpoly *p = s->polys; p; p = p->next) n += p->numverts;
    return n;
}

int CountWhere(const std::function<bool(const particle *)> &pred) {
    int n = 0;
    for (const particle *p : Spawned()) n += pred(p);
    return n;
}

bool IsRain(const particle *p) { return p->kind == PK_RAINDROP && p->texture == particle_tex[PT_PARTICLE]; }
// The kind alone is not enough: the texture must also be one of the snow textures, whichever of
// them the particle was given.
bool IsSnow(const particle *p) {
    std::vector<int> snows = Snows();
    return p->kind == PK_DRIFTER && std::count(snows.begin(), snows.end(), p->texture) > 0;
}
// Accepts either glow kind but only the exact colour, since the colour is what tells the mists of
// the different surfaces apart.
bool IsMist(const particle *p, int r, int g, int b) {
    return (p->kind == PK_GLOWIN || p->kind == PK_GLOWINSLOW) && p->colour[0] == r && p->colour[1] == g && p->colour[2] == b;
}

// One world with both skies: the ceiling is sky1, and the underside of the box, at the same height
// of 128 over x from -256 to 0, is skyrain1.
const char *kSkyRoom = R"(
texture skyrain1 256 128 sky
room -256 -256 0 256 256 128 wall1 top=sky1
box -256 -256 128 0 256 144 wall1 bottom=skyrain1
entity info_player_start 0 0 24
)";

TEST_F(Surroundings, SkySurfacesBringWeatherEvenBehindASkyBox) {
    model *world = LoadWorld(kSkyRoom);
    std::vector<msurface *> sky = SurfacesNamed(world, "sky1");
    ASSERT_FALSE(sky.empty());
    int vertices = VertexCount(sky);
    // At 100 each vertex makes its particle on every draw, so the counts below equal the number of
    // vertices instead of depending on chance.
    Cvar_Set("r_autorain", "100");
    Cvar_Set("r_autosnow", "100");
    Cvar_Set("r_autolightday", "100");
    strcpy(sky_box_name, "hidden");   // the surfaces are not drawn, their weather still comes
    for (msurface *s : sky) R_DrawSkySurface(s);
    EXPECT_EQ(CountWhere(IsRain), vertices);
    EXPECT_EQ(CountWhere(IsSnow), vertices);
    EXPECT_EQ(CountWhere([](const particle *p) { return IsMist(p, 255, 255, 255); }), vertices);

    // With r_dosky off the chain is not walked at all.
    Restart();
    Cvar_Set("r_dosky", "0");
    for (msurface *s : sky) {
        // Puts the surface at the head of the chain, linked to the former head, to give
        // R_DrawSkyChain something to draw.
        s->texture_chain = r_sky_chain;
        r_sky_chain = s;
    }
    // The weather variables are still at 100, so only r_dosky can be the reason that no particle
    // appears.
    R_DrawSkyChain();
    EXPECT_EQ(Spawned().size(), 0u);
    // The chain has to be emptied even when nothing is drawn, or these surfaces would still hang
    // on it in the next frame.
    EXPECT_EQ(r_sky_chain, nullptr);
    Cvar_Set("r_dosky", "1");

    // A "skyrain" texture rains without r_autorain: 9 in 100 of its vertices a frame.
    Restart();
    Cvar_Set("r_autorain", "0");
    Cvar_Set("r_autosnow", "0");
    Cvar_Set("r_autolightday", "0");
    std::vector<msurface *> rainy = SurfacesNamed(world, "skyrain1");
    ASSERT_FALSE(rainy.empty());
    // One frame is too few to measure a 9 percent chance. With 4 vertices, 100 frames give 400
    // rolls, about 36 drops, and the tolerance accepts 24 to 48.
    for (int frame = 0; frame < 100; frame++)
        for (msurface *s : rainy) R_DrawSkySurface(s);
    double share = double(CountWhere(IsRain)) / (100.0 * VertexCount(rainy));
    EXPECT_NEAR(share, 0.09, 0.03);
    EXPECT_EQ(CountWhere(IsSnow), 0);
}

TEST_F(Surroundings, LightningStrikesFromTheSkyWithAFlashAndCrackles) {
    model *world = LoadWorld(kSkyRoom);
    std::vector<msurface *> sky = SurfacesNamed(world, "sky1");
    Cvar_Set("r_autozing", "300000");   // past both chances: every vertex strikes
    msurface *s = sky[0];
    const float *first = s->polys->verts[0];
    R_DrawSkySurface(s);
    int strikes = s->polys->numverts;
    for (glpoly *p = s->polys->next; p; p = p->next) strikes += p->numverts;
    // The strikes are counted over all pieces of this one surface. Flashes fill at most
    // MAX_CORONAS - 1 slots, one less than the array has, however many vertices strike.
    EXPECT_EQ(CoronasUsed(), std::min(strikes, MAX_CORONAS - 1));
    // The first strike's flash, 5 units below its vertex, white, size 600.
    const corona &flash = r_coronas[MAX_CORONAS - 1];
    EXPECT_FLOAT_EQ(flash.origin[2], first[2] - 5);
    EXPECT_FLOAT_EQ(flash.origin[0], first[0]);
    EXPECT_EQ(flash.size, 600);
    EXPECT_EQ(flash.alpha, 90);
    EXPECT_GT(Spawned().size(), 0u) << "the crackles";
    Cvar_Set("r_autozing", "0");
}

// --- liquid effects -------------------------------------------------------------------------------------

// Pools side by side, each of one liquid name.
const char *kLiquids = R"(
texture *lurain1 64 64 water
texture *luxdry1 64 64 water
texture *lulight1 64 64 water
texture *lava1 64 64 water
texture *tele1 64 64 water
texture *no_draw 64 64 water
texture *waterfx123 64 64 water
texture *water1 64 64 water
room -640 -128 0 640 128 256 wall1
box -640 -128 -128 640 128 0 wall1
air -632 -120 -112 -488 120 0
water -632 -120 -112 -488 120 -16 *lurain1
air -472 -120 -112 -328 120 0
water -472 -120 -112 -328 120 -16 *luxdry1
air -312 -120 -112 -168 120 0
water -312 -120 -112 -168 120 -16 *lulight1
air -152 -120 -112 -8 120 0
water -152 -120 -112 -8 120 -16 *lava1
air 8 -120 -112 152 120 0
water 8 -120 -112 152 120 -16 *tele1
air 168 -120 -112 312 120 0
water 168 -120 -112 312 120 -16 *no_draw
air 328 -120 -112 472 120 0
water 328 -120 -112 472 120 -16 *waterfx123
air 488 -120 -112 632 120 0
water 488 -120 -112 632 120 -16 *water1
entity info_player_start 0 0 24
)";

// One liquid name under one group of settings. The name is used as a prefix to find surfaces, and
// the predicate must hold for each particle, so a single stray one fails the case.
struct LiquidCase {
    const char *name;
    const char *settings;                            // variables set for this case
    std::function<bool(const particle *)> expected;  // every particle made looks like this
    bool makes_some;
};

// Two looks count as flames: a fire texture that falls fast or slowly, or the bubble texture with
// a bounce of 1. The bounce keeps ordinary bubbles from passing as lava effects.
bool IsFlame(const particle *p) {
    std::vector<int> fires = Fires();
    return (std::count(fires.begin(), fires.end(), p->texture) > 0 && (p->kind == PK_FALL || p->kind == PK_SLOWFALL)) ||
           (p->texture == particle_tex[PT_BUBBLE] && p->bounce == 1);
}
bool IsBubble(const particle *p) { return p->kind == PK_BUBBLE && p->colour[0] == 227; }

TEST_F(Surroundings, EachLiquidNameMakesItsOwnEffects) {
    model *world = LoadWorld(kLiquids);
    // Run before each case, so that settings of the case before do not carry over. What then
    // appears comes from the name itself or from the case's own settings.
    const char *quiet = "r_autolava 0; r_autotele 0; r_autofogwater 0; r_autobubbleglobal 0";
    LiquidCase cases[] = {
        {"*lurain1", "", IsRain, true},                                   // a hidden emitter dropping rain
        {"*luxdry1", "", [](const particle *) { return false; }, false},  // code x: nothing of its own
        {"*luxdry1", "r_autofogwater 1", [](const particle *p) { return IsMist(p, 64, 64, 64); }, true},
        {"*lulight1", "", [](const particle *p) { return IsMist(p, 255, 255, 255); }, true},
        {"*lava1", "r_autolava 1", IsFlame, true},
        {"*lava1", "r_autolava 2", [](const particle *p) { return IsFlame(p) || IsMist(p, 250, 100, 100); }, true},
        {"*tele1", "r_autotele 1", [](const particle *p) { return p->kind == PK_HOMING; }, true},
        {"*tele1", "r_autotele 2", [](const particle *p) { return p->texture == particle_tex[PT_FOCUS]; }, true},
        {"*no_draw", "", [](const particle *p) { return IsMist(p, 64, 64, 64); }, true},   // counts as water_fx
        {"*waterfx123", "", [](const particle *p) { return IsMist(p, 25, 50, 75); }, true},  // tinted by its digits
        {"*water1", "r_autobubbleglobal 1", IsBubble, true},
    };
    for (const LiquidCase &c : cases) {
        Restart();
        Run(quiet);
        if (c.settings[0]) Run(c.settings);
        std::vector<msurface *> surfaces = SurfacesNamed(world, c.name);
        ASSERT_FALSE(surfaces.empty()) << c.name;
        // The effects need not come in each frame. Many frames give a case that should make
        // something the chance to do so, and one that should make nothing the chance to fail.
        for (int frame = 0; frame < 400; frame++)
            for (msurface *s : surfaces) R_DrawLiquidSurface(s);
        std::vector<particle *> made = Spawned();
        EXPECT_EQ(!made.empty(), c.makes_some) << c.name << " " << c.settings << ": " << made.size();
        // Counts the misfits and checks once, so a wrong effect gives one message for the case
        // rather than one for each particle.
        int other = 0;
        for (const particle *p : made) other += !c.expected(p);
        EXPECT_EQ(other, 0) << c.name << " " << c.settings << " made something else";
    }
}

TEST_F(Surroundings, TheLiquidEffectPointStartsAtTheFirstVertexAndStaysInsideThePiece) {
    model *world = LoadWorld(kLiquids);
    Run("r_autolava 0; r_autotele 0; r_autofogwater 0; r_autobubbleglobal 0");
    // "*lulight1" puts its pale mist 1 unit under the effect point itself.
    std::vector<msurface *> surfaces = SurfacesNamed(world, "*lulight1");
    // The box starts inside out, so the first vertex sets both ends. It encloses all pieces of the
    // pool together, which are at most x -312 to -168 and y -120 to 120.
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    for (msurface *s : surfaces)
        for (glpoly *p = s->polys; p; p = p->next)
            for (int i = 0; i < p->numverts; i++)
                for (int k = 0; k < 3; k++) lo[k] = std::min(lo[k], p->verts[i][k]), hi[k] = std::max(hi[k], p->verts[i][k]);
    for (int frame = 0; frame < 2000; frame++)
        for (msurface *s : surfaces) R_DrawLiquidSurface(s);
    std::vector<particle *> made = Spawned();
    ASSERT_GT(made.size(), 5u);
    for (const particle *p : made) {
        EXPECT_GE(p->origin[0], lo[0]);
        EXPECT_LE(p->origin[0], hi[0]);
        EXPECT_GE(p->origin[1], lo[1]);
        EXPECT_LE(p->origin[1], hi[1]);
        // The water's top is flat at -16, so the lowest vertex has the same height as the others
        // and the mist has to start at -17 exactly.
        EXPECT_FLOAT_EQ(p->origin[2], lo[2] - 1);
    }
}

// --- grass -------------------------------------------------------------------------------------------------

const char *kMeadow = R"(
texture grx_meadow 64 64 noise
room -384 -384 0 384 384 128 wall1 bottom=grx_meadow
entity info_player_start 0 0 24
)";

// Repeats the key by which the renderer picks tufts: the sum of the coordinates plus 1048576, cut
// to a whole number. A vertex at (-384, 64, 0) gives 1048256. The offset keeps the sum positive on
// this floor, so the cut always rounds down.
long long GrassKey(const float *v) { return static_cast<long long>(double(v[0]) + v[1] + v[2] + (1 << 20)); }

TEST_F(Surroundings, GrassTuftsStandOnTheVerticesTheirKeysChoose) {
    std::vector<uint8_t> mdl = kit::BuildMdl(kit::MakeGrassModel());
    // The model has to be in the textures folder before R_LoadParticleExtras runs, as that call is
    // what fills r_grass_model.
    ASSERT_TRUE(kit::WriteFile(GameDir() + "/textures/grass.mdl", mdl));
    R_LoadParticleExtras();
    ASSERT_NE(r_grass_model, nullptr);
    int frames = r_grass_model->frame_count;
    ASSERT_GT(frames, 1);
    model *world = LoadWorld(kMeadow);
    std::vector<msurface *> floor = SurfacesNamed(world, "grx_meadow");
    ASSERT_FALSE(floor.empty());
    for (msurface *s : floor) EXPECT_TRUE(s->flags & SURF_GRASS);

    // Places the grass for one client time. Both counts are reset first, since placing appends to
    // the lists. The result copies only pointers: the next call uses the same temporary entities
    // again, so the tufts of an earlier call then show the later values.
    auto place = [&](double time) {
        cl_numvisedicts = cl_num_temp_entities = 0;
        cl.time = time;
        for (msurface *s : floor) R_PlaceGrass(s);
        return std::vector<entity *>(cl_visedicts, cl_visedicts + cl_numvisedicts);
    };
    std::vector<entity *> tufts = place(3.0);
    int chosen = 0;
    // Works out the expected number independently: a vertex has a tuft when the sine of its key is
    // at least 0.8, the default density, which is true for about one key in five.
    for (msurface *s : floor)
        for (glpoly *p = s->polys; p; p = p->next)
            for (int i = 0; i < p->numverts; i++) chosen += std::sin(double(GrassKey(p->verts[i]))) >= 0.8;
    ASSERT_GT(chosen, 0);
    EXPECT_EQ(static_cast<int>(tufts.size()), chosen);
    for (const entity *e : tufts) {
        EXPECT_EQ(e->model, r_grass_model);
        // A tuft stands 1 unit off its vertex on each axis. Taking that away gives back the
        // vertex, and with it the key that fixes the angle and the first frame.
        float at[3] = {e->origin[0] - 1, e->origin[1] - 1, e->origin[2] - 1};
        long long key = GrassKey(at);
        EXPECT_GE(std::sin(double(key)), 0.8);
        EXPECT_NEAR(e->angles[1], std::sin(double(key)) * 360, 1e-3);
        // In C++ the remainder takes the sign of the dividend. Adding the frame count and taking
        // the remainder again gives a phase from 0 to frames - 1 for negative keys too.
        long long phase = ((key % frames) + frames) % frames;
        // The animation runs at 10 frames a second, shifted by the phase. With 8 frames and a
        // phase of 5, time 3 gives 35 % 8 = 3.
        EXPECT_EQ(e->frame, static_cast<int>((static_cast<long long>(10 * 3.0 + phase)) % frames));
    }
    // Half a second later every tuft is five frames on.
    std::vector<int> before;
    // The frame numbers are copied out now because the second call to place writes over the
    // entities that tufts points to.
    for (const entity *e : tufts) before.push_back(e->frame);
    std::vector<entity *> later = place(3.5);
    ASSERT_EQ(later.size(), tufts.size());
    for (size_t i = 0; i < later.size(); i++) EXPECT_EQ(later[i]->frame, (before[i] + 5) % frames);
    // Frames stay in range at any speed, backwards too.
    Cvar_Set("r_grasspeed", "-13.7");
    // Here speed times time is -99.325, so a plain remainder could be negative and select a frame
    // the model does not have.
    for (const entity *e : place(7.25)) {
        EXPECT_GE(e->frame, 0);
        EXPECT_LT(e->frame, frames);
    }
    Cvar_Set("r_grasspeed", "10");

    struct Off {
        const char *setting;
    } off[] = {{"r_autograss 0"}, {"r_grassdensity 1.01"}};
    // The first setting turns grass off. The second asks for a sine of at least 1.01, which no key
    // can reach. Both are put back after each round, so each is tested alone.
    for (const Off &o : off) {
        Run(o.setting);
        EXPECT_TRUE(place(3).empty()) << o.setting;
        Run("r_autograss 1; r_grassdensity 0.8");
    }
    // A full visible list places no more and leaves the list whole.
    cl_num_temp_entities = 0;
    // Only the count says that the list is full, so its entries must not be read. R_PlaceGrass is
    // called directly because place would reset the counts. A tuft that finds no room must not use
    // up a temporary entity either.
    cl_numvisedicts = MAX_VISEDICTS;
    for (msurface *s : floor) R_PlaceGrass(s);
    EXPECT_EQ(cl_numvisedicts, MAX_VISEDICTS);
    EXPECT_EQ(cl_num_temp_entities, 0);
    cl_numvisedicts = 0;
    r_grass_model = nullptr;
    EXPECT_TRUE(place(3).empty()) << "no grass model, no grass";
}

} // namespace
