// Drawing from vertex arrays (gl_batch 1) against drawing polygon by polygon
// (gl_batch 0): for the room with its door (also half see-through), the pool,
// models (some of them translucent), particles and blobs, texture scripts, a
// reflective panel, fog and a sky box, the two frames at 640 x 480 are the
// same but for rounding (at most one level on at most 0.1% of the pixels),
// with and without multitexture, also when a light style changes between the
// frames; and the arrays draw the room in fewer calls.
#include "world_fixture.h"

#include "kit/scripts.h"
#include "render/r_fx.h"
#include "render/r_part.h"
#include "render/r_script.h"

#include <functional>

namespace {

using wtest::kEye;
using wtest::kNorth;
using wtest::WorldGame;

// Where two pictures of the same size differ, and by how much at most.
struct Difference {
    size_t pixels = 0;
    int worst = 0;
};

Difference Compare(const kit::ImageRGB &a, const kit::ImageRGB &b) {
    Difference d;
    size_t total = static_cast<size_t>(a.width) * a.height;
    for (size_t i = 0; i < total; i++) {
        int here = 0;
        for (int c = 0; c < 3; c++) here = std::max(here, std::abs(int(a.pixels[i * 3 + c]) - int(b.pixels[i * 3 + c])));
        if (here) d.pixels++;
        d.worst = std::max(d.worst, here);
    }
    return d;
}

constexpr int kModels = 12;
entity crowd[kModels];

// Player models across the room ahead of the eye, every third one half see-through;
// built again before each picture so both start from the same blending state.
void PlaceCrowd(int level_visible) {
    model *m = Mod_ForName("progs/player.mdl", false);
    ASSERT_NE(m, nullptr);
    cl_numvisedicts = level_visible;
    for (int i = 0; i < kModels; i++) {
        entity &e = crowd[i];
        e = entity{};
        e.model = m;
        e.scale = 1;
        e.alpha = i % 3 == 2 ? 0.5f : 1;
        e.colormap = host_colormap;
        e.origin[0] = -150 + 27.0f * i;
        e.origin[1] = -100 + 20.0f * (i % 4);
        e.origin[2] = 24;
        e.angles[1] = 30.0f * i;
        e.frame = i % 6;
        cl_visedicts[cl_numvisedicts++] = &e;
    }
}

// The door (the level's brush entity) half see-through: its surfaces are
// drawn in order, after what waits in the arrays.
void SeeThroughDoor() {
    for (int i = 1; i < cl.num_entities; i++)
        if (cl_entities[i].model && cl_entities[i].model->name[0] == '*') cl_entities[i].alpha = 0.5f;
}

// Explosions, smoke, flames and blobs ahead of the eye, the same ones each time.
void Effects() {
    WorldGame::Pin();
    const float at[4][3] = {{-60, 40, 60}, {50, 80, 90}, {0, 120, 40}, {-100, 150, 100}};
    R_FxExplosion(at[0]);
    for (int i = 0; i < 24; i++) R_FxSmokePuff(at[1]);
    for (int i = 0; i < 24; i++) R_FxSurfaceFlame(at[2], 2);
    R_EmitBlobs(at[3], 40, 12, 1000, BLOB_SPARKS);
    R_EmitBlobs(at[1], 40, 12, 1000, BLOB_SMOKE);
}

struct BatchScene {
    const char *name;
    float eye[3], angles[3];
    std::function<void()> before_each;   // run before each of the two pictures (after the usual pinning)
    bool fewer_calls = true;             // false where nothing in view shares its state
    double warm_time = 0;                // the frame before the one read is drawn at this client time (else the same)
};

struct Batching : WorldGame {
    int level_visible = 0;

    void Start640(std::initializer_list<const char *> extra = {}) {
        std::vector<const char *> args = {"-width", "640", "-height", "480", "-window"};
        args.insert(args.end(), extra.begin(), extra.end());
        BootWith(args);
        ASSERT_TRUE(gl_available) << wtest::Output();
        Cmd_RunLine("viewsize 120", 1);
        Cmd_RunLine("crosshair 0", 1);
        Cmd_RunLine("gl_sun 0", 1);
        Frames(1);
        Cmd_RunLine("map worldtest", 1);
        ASSERT_TRUE(sv.active) << wtest::Output();
        gamefix::FramesUntil(gamefix::Playing, 40, 0.05f);
        ASSERT_EQ(cls.signon, SIGNON_PLAYING) << wtest::Output();
        key_dest = key_game;
        Frames(3);
        level_visible = cl_numvisedicts;
    }

    void TearDown() override {
        Cvar_Set("gl_batch", "1");
        cl_numvisedicts = level_visible;
        WorldGame::TearDown();
        R_ResetScripts();
    }

    // The scene drawn with `batch` as gl_batch, and the draw calls of its frame.
    kit::ImageRGB Picture(const BatchScene &s, bool batch, int *calls) {
        Cvar_Set("gl_batch", batch ? "1" : "0");
        Pin();
        cl_numvisedicts = level_visible;
        if (s.before_each) s.before_each();
        kit::ImageRGB shot;
        if (s.warm_time) {
            Draw(s.eye, s.angles, s.warm_time);
            GL_FinishFrame();
            shot = Draw(s.eye, s.angles, 10.0, true);
        } else {
            shot = Shot(s.eye, s.angles);
        }
        *calls = r_stats.batches;
        return shot;
    }

    void CompareScenes(const std::vector<BatchScene> &scenes) {
        for (const BatchScene &s : scenes) {
            SCOPED_TRACE(s.name);
            int batched_calls = 0, plain_calls = 0;
            kit::ImageRGB batched = Picture(s, true, &batched_calls);
            kit::ImageRGB plain = Picture(s, false, &plain_calls);
            ASSERT_EQ(batched.width, 640);
            ASSERT_EQ(plain.width, 640);
            Difference d = Compare(batched, plain);
            EXPECT_LE(d.worst, 1) << d.pixels << " pixels differ";
            EXPECT_LE(d.pixels, batched.pixels.size() / 3 / 1000) << "worst " << d.worst;
            if (s.fewer_calls) EXPECT_LT(batched_calls, plain_calls);
            else EXPECT_LE(batched_calls, plain_calls);
            // Both drew something: a picture of nothing would compare equal too.
            EXPECT_GT(wtest::MeanLevel(plain, 0, 0, 640, 480), 8);
        }
    }
};

// Texture scripts on the room's walls and floor: a scrolling image with a
// wobbling stage over it, and moving caustics over a scrolling floor.
void LoadScripts(const std::string &dir) {
    kit::RenderScript script{kit::ScriptKind::Textures, {}};
    script.blocks.push_back({"brick1", {{"scroll", "0.1", "0"}, {"stage", "brick1_b"}}});
    script.blocks.push_back({"brick1_b", {{"turb", "4", "8"}}});
    script.blocks.push_back({"floor1", {{"scroll", "0.1", "0"}, {"water"}}});
    std::string error;
    ASSERT_TRUE(kit::WriteScript(dir + "/kx1/" + kit::ScriptPath(kit::ScriptKind::Textures), script, &error)) << error;
    R_LoadTextureScripts();
    for (int i = 0; i < cl.worldmodel->numtextures; i++)
        if (texture *t = cl.worldmodel->texture_list[i]) t->script_index = R_FindTextureScript(t->name);
}

void UnloadScripts() {
    for (int i = 0; i < cl.worldmodel->numtextures; i++)
        if (texture *t = cl.worldmodel->texture_list[i]) t->script_index = 0;
    R_ResetScripts();
}

std::vector<BatchScene> Scenes(Batching &game) {
    const float up_north[3] = {-40, 90, 0};
    std::vector<BatchScene> scenes = {
        {"world", {0, -200, 46}, {0, 90, 0}, nullptr},
        // Style 1 bright in the frame before, dark in the one read: the
        // lightmaps rebuilt in a frame show from the next one either way.
        {"light style changing", {0, -200, 46}, {0, 90, 0}, nullptr, true, 10.1},
        {"water", {-40, -60, 96}, {40, 0, 0}, nullptr},
        {"see-through door", {0, -200, 46}, {0, 90, 0}, SeeThroughDoor},
        {"models", {0, -200, 46}, {0, 90, 0}, [&game] { PlaceCrowd(game.level_visible); }},
        {"particles", {0, -200, 64}, {0, 90, 0}, Effects},
        {"reflect pass", {0, -200, 46}, {0, 180, 0}, [] { Cvar_Set("r_mirroralpha", "0.5"); }},
        {"fog", {0, -200, 46}, {0, 90, 0}, [] {
             Cvar_Set("gl_fogenable", "1");
             Cvar_Set("gl_fogstart", "0");
             Cvar_Set("gl_fogend", "700");
         }},
        {"sky box", {0, -200, 46}, {up_north[0], up_north[1], up_north[2]}, [] { Cvar_Set("gl_fogenable", "0"); }},
    };
    return scenes;
}

TEST_F(Batching, ArraysDrawTheSamePicturesInFewerCalls) {
    WriteMap();
    Start640();
    ASSERT_TRUE(gl_mtexable);
    ASSERT_NE(qglClientActiveTexture, nullptr) << "the lightmap's coordinate array needs the client unit";
    std::vector<BatchScene> scenes = Scenes(*this);
    CompareScenes({scenes.begin(), scenes.end() - 1});
    Cmd_RunLine("loadsky pelvosky", 1);
    ASSERT_STREQ(sky_box_name, "pelvosky");
    CompareScenes({scenes.back()});
    Cvar_Set("r_mirroralpha", "1");

    LoadScripts(dir);
    CompareScenes({{"scripts", {0, -200, 46}, {0, 90, 0}, nullptr},
                   // The stages then leave no depth, so they are drawn in the walk's order.
                   {"scripts under gl_envmap", {0, -200, 46}, {0, 90, 0}, [] { Cvar_Set("gl_envmap", "1"); }, false}});
    Cvar_Set("gl_envmap", "0");
    UnloadScripts();
}

TEST_F(Batching, WithoutMultitextureTheTwoPassArraysMatchToo) {
    WriteMap();
    Start640({"-nomtex"});
    ASSERT_FALSE(gl_mtexable);
    EXPECT_EQ(qglClientActiveTexture, nullptr);
    std::vector<BatchScene> scenes = Scenes(*this);
    CompareScenes({scenes.begin(), scenes.begin() + 6});
}

} // namespace
