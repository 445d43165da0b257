// Temporary entities drawn in a whole local game under a display, each scene
// made from a fixed seed and client time through the client's own effect
// entry: an explosion (particles, blobs, its light and corona), a lightning
// beam of model segments between two points and a lasting fire emitter after
// a few frames, against reference pictures.
#include "world_fixture.h"
#include "reference.h"

#include "render/r_fx.h"
#include "render/r_part.h"

#include <algorithm>

namespace {

using wtest::DifferingShare;
using wtest::MeanLevel;

struct TentView : wtest::EffectScene {
    TentView() : EffectScene(2031) {}
    static void Apply(int type, const float *pos) {
        temp_entity_msg te{};
        te.type = type;
        for (int k = 0; k < 3; k++) te.pos[k] = te.pos2[k] = pos[k];
        CL_ApplyTempEntity(&te);
    }
};

TEST_F(TentView, ReferenceExplosion) {
    kit::ImageRGB empty = Shot(kEye, kNorth, kStart + 0.1);
    const float at[3] = {0, 0, 80};
    Apply(TE_EXPLOSION, at);
    kit::ImageRGB shot = Shot(kEye, kNorth, kStart + 0.1);
    EXPECT_TRUE(ref::MatchesReference("tent_explosion", shot));
    // Its light brightens the floor and walls well away from the blast itself.
    EXPECT_GT(MeanLevel(shot, 0, 200, 320, 240), MeanLevel(empty, 0, 200, 320, 240) + 10);
    EXPECT_GT(DifferingShare(empty, shot), 0.2);
}

TEST_F(TentView, ReferenceLightningBeam) {
    kit::ImageRGB empty = Shot(kEye, kNorth, kStart);
    const float from[3] = {-150, 0, 40}, to[3] = {150, 40, 110};
    temp_entity_msg te{};
    te.type = TE_LIGHTNING2;
    te.entity = 40;
    for (int k = 0; k < 3; k++) te.pos[k] = from[k], te.pos2[k] = to[k];
    CL_ApplyTempEntity(&te);
    // The segments show on half the frames: the first update that draws them.
    int level_entities = cl_numvisedicts;
    for (int i = 0; i < 8 && !cl_num_temp_entities; i++) {
        cl_numvisedicts = level_entities;
        R_ResetParticles();
        CL_UpdateTEnts();
    }
    ASSERT_EQ(cl_num_temp_entities, 11);   // 30 units apart along its 311 units
    kit::ImageRGB shot = Shot(kEye, kNorth, kStart);
    EXPECT_TRUE(ref::MatchesReference("tent_lightning", shot));
    // The chain crosses the view from left to right, and it is more than the
    // crackle: the middle column holds bright segment pixels.
    int left = 0, right = 0, middle = 0;
    wtest::ForChangedPixels(shot, empty, 90, [&](int x, int, const uint8_t *) {
        left += x < 100;
        right += x > 220;
        middle += x >= 150 && x < 170;
    });
    EXPECT_GT(left, 20);
    EXPECT_GT(right, 20);
    EXPECT_GT(middle, 5);
}

TEST_F(TentView, ReferenceLastingFireEmitter) {
    kit::ImageRGB empty = Shot(kEye, kNorth, kStart);
    const float at[3] = {-40, 0, 24};
    CL_AddLastingEmitter(at, at, 1, 0, 0, 1.5f, 0);
    for (int i = 0; i < 12; i++) {
        cl.time += 0.05;
        cl_numvisedicts = 0;
        CL_UpdateTEnts();
        R_UpdateParticles();
    }
    kit::ImageRGB shot = Shot(kEye, kNorth, cl.time);
    EXPECT_TRUE(ref::MatchesReference("tent_emitter_fire", shot));
    // The flames rise over the emitter, left of the middle, and are warm.
    int warm = 0, changed = 0, rightmost = 0;
    wtest::ForChangedPixels(shot, empty, 60, [&](int x, int, const uint8_t *a) {
        changed++;
        warm += a[0] > a[2];
        rightmost = std::max(rightmost, x);
    });
    EXPECT_LT(rightmost, shot.width / 2 + 20) << "flames right of the emitter";
    EXPECT_GT(changed, 50);
    EXPECT_GT(warm, changed * 3 / 4);
}

} // namespace
