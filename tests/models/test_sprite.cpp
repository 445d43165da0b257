// Sprites and picture models: kit-built sprites load with their frames,
// groups and bounds, frame selection by time, the "progs/fire.spr" properties,
// malformed sprites refused, and "pics/" names loaded as pictures.
#include "models_fixture.h"

#include "kit/lmp.h"
#include "kit/spr.h"

using namespace modtest;

namespace {

kit::SpriteImage Frame(int w, int h, uint8_t fill, int ox = INT32_MIN, int oy = INT32_MIN) {
    kit::SpriteImage s;
    s.image.width = w;
    s.image.height = h;
    s.image.pixels.assign(size_t(w) * h, fill);
    s.origin_x = ox;
    s.origin_y = oy;
    return s;
}

// Three frames: a single 16 x 8, a group of three timed 0.1, 0.2, 0.4, and a single 4 x 24.
kit::Sprite ThreeFrames() {
    kit::Sprite s;
    s.orientation = kit::kSpriteOriented;
    kit::SpriteFrame single;
    single.images = {Frame(16, 8, 1, -8, 4)};
    kit::SpriteFrame group;
    group.kind = kit::SpriteFrame::Group;
    group.images = {Frame(8, 8, 2), Frame(8, 8, 3), Frame(8, 8, 4)};
    group.intervals = {0.1f, 0.2f, 0.4f};
    kit::SpriteFrame tall;
    tall.images = {Frame(4, 24, 5)};
    s.frames = {single, group, tall};
    return s;
}

std::vector<uint8_t> Spr(const kit::Sprite &s) {
    std::string error;
    std::vector<uint8_t> b = kit::BuildSprite(s, &error);
    EXPECT_FALSE(b.empty()) << error;
    return b;
}

}  // namespace

TEST_F(ModelTest, SpriteLoadsWithFramesAndGroups) {
    Write("progs/s_test.spr", Spr(ThreeFrames()));
    model *m = Mod_ForName("progs/s_test.spr", true);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, mod_sprite);
    EXPECT_EQ(m->frame_count, 3);
    EXPECT_EQ(m->mins[0], -8);   // half the widest frame
    EXPECT_EQ(m->maxs[1], 8);
    EXPECT_EQ(m->maxs[2], 12);   // half the tallest
    const sprite_model *s = static_cast<const sprite_model *>(Mod_Extradata(m));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->orientation, SPR_ORIENTED);
    const sprite_frame *f0 = s->frames[0].frame;
    EXPECT_EQ(f0->width, 16);
    EXPECT_EQ(f0->up, 4);
    EXPECT_EQ(f0->down, -4);
    EXPECT_EQ(f0->left, -8);
    EXPECT_EQ(f0->right, 8);
    ASSERT_NE(GL_FindTexture("progs/s_test.spr_0"), nullptr);
    EXPECT_EQ(f0->texture_handle, GL_FindTexture("progs/s_test.spr_0")->texnum);
    EXPECT_NE(GL_FindTexture("progs/s_test.spr_102"), nullptr);   // group sub-frames are i * 100 + j
    EXPECT_EQ(s->frames[1].group->count, 3);

    // Frame selection: modulo the frame count, negative as 0; groups by time in the cycle.
    const sprite_group *g = s->frames[1].group;
    struct { int frame; double time; const sprite_frame *want; } cases[] = {
        {0, 0, f0},           {-3, 0, f0},          {5, 0, s->frames[2].frame},
        {1, 0.45, g->frames[0]}, {1, 0.15, g->frames[1]}, {1, 0.39, g->frames[2]},
        {1, 0.11, g->frames[1]}, {4, 0.85, g->frames[0]},
    };
    for (auto &c : cases) EXPECT_EQ(Mod_GetSpriteFrame(s, c.frame, c.time), c.want) << c.frame << " at " << c.time;

    Mod_ResetTable();
    EXPECT_TRUE(m->needs_load);   // sprites live with the level
}

TEST_F(ModelTest, FireSpriteProperties) {
    model *m = LoadBytes("progs/fire.spr", Spr(ThreeFrames()));
    EXPECT_EQ(m->effect_type, 10);
    EXPECT_EQ(m->corona_size, 10);
    EXPECT_EQ(LoadBytes("progs/fire2.spr", Spr(ThreeFrames()))->effect_type, 0);
}

TEST_F(ModelTest, MalformedSpritesAreRefused) {
    const std::vector<uint8_t> good = Spr(ThreeFrames());
    // The group's first interval follows the first frame (4 + 16 + 128 bytes) and the group count.
    const size_t interval = 36 + 4 + 16 + 128 + 4 + 4;
    ASSERT_FLOAT_EQ(GetF(good, interval), 0.1f);
    struct Case {
        const char *what;
        void (*patch)(std::vector<uint8_t> &, size_t);
        const char *message;
    };
    const Case cases[] = {
        {"version", [](std::vector<uint8_t> &b, size_t) { Put32(b, 4, 2); }, "progs/bad.spr has wrong version number (2 should be 1)"},
        {"no frames", [](std::vector<uint8_t> &b, size_t) { Put32(b, 24, 0); }, "Mod_LoadSpriteModel: Invalid # of frames: 0\n"},
        {"interval", [](std::vector<uint8_t> &b, size_t at) { PutF(b, at, 0); }, "Mod_LoadSpriteGroup: interval<=0"},
        {"empty group", [](std::vector<uint8_t> &b, size_t at) { Put32(b, at - 4, 0); }, "empty frame group"},
        {"frame size", [](std::vector<uint8_t> &b, size_t) { Put32(b, 36 + 4 + 8, 0); }, "has a bad size"},
        {"huge frame", [](std::vector<uint8_t> &b, size_t) { Put32(b, 36 + 4 + 8, 4000); }, "is truncated"},
        {"truncated", [](std::vector<uint8_t> &b, size_t) { b.resize(b.size() - 1); }, "is truncated"},
        {"many frames", [](std::vector<uint8_t> &b, size_t) { Put32(b, 24, 0x7fffffff); }, "is truncated"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> b = good;
        c.patch(b, interval);
        std::string error = LoadError("progs/bad.spr", b);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

TEST_F(ModelTest, PictureModels) {
    kit::Image8 img;
    img.width = 24;
    img.height = 12;
    img.pixels.assign(24 * 12, 7);
    Write("pics/banner.lmp", kit::BuildLmp(img));
    model *m = Mod_ForName("pics/banner.lmp", true);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, mod_picture);
    ASSERT_NE(m->picture, nullptr);
    EXPECT_EQ(m->picture->width, 24);
    EXPECT_EQ(m->picture->height, 12);
    EXPECT_NE(m->picture->texnum, 0);
    EXPECT_EQ(Draw_CachePic("pics/banner.lmp"), m->picture);   // one cache entry per name

    // A damaged picture gives a model without a picture, not an error.
    Write("pics/bad.lmp", std::vector<uint8_t>{40, 0, 0, 0, 40, 0, 0, 0, 1, 2});
    model *bad = Mod_ForName("pics/bad.lmp", true);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->picture, nullptr);
    EXPECT_NE(Captured().find("'pics/bad.lmp' is not a valid picture"), std::string::npos);
}
