// World collision on a kit-compiled room: hull 0 and hull 1 traces against
// walls, solid starts, sky, entity clipping through the box hull and brush
// hulls, trace kinds, ownership, linking with leaves and trigger touches, and
// bad indices that must end the level instead of the process.
#include "core/vecmath.h"
#include "server_fixture.h"

#include <cmath>

using namespace svtest;

namespace {

const float kZero[3] = {0, 0, 0};
const float kPlayerMins[3] = {-16, -16, -24};
const float kPlayerMaxs[3] = {16, 16, 32};

struct WorldTest : ServerTest {};

TEST_F(WorldTest, WallTracesGiveFractionAndPlaneOfTheGeometry) {
    const float start[3] = {0, 0, 100}, end[3] = {600, 0, 100};
    struct Case {
        const char *what;
        const float *mins, *maxs;
        float stop_x;  // where the box's origin must stop
    } cases[] = {
        {"point hull", kZero, kZero, 512},
        {"player hull", kPlayerMins, kPlayerMaxs, 496},
    };
    for (const Case &c : cases) {
        trace t = SV_Trace(start, c.mins, c.maxs, end, MOVE_NORMAL, nullptr);
        EXPECT_FALSE(t.start_solid) << c.what;
        EXPECT_FALSE(t.all_solid) << c.what;
        EXPECT_TRUE(t.in_open) << c.what;
        EXPECT_NEAR(t.fraction, (c.stop_x - 0.03125f) / 600, 1e-4) << c.what;
        EXPECT_NEAR(t.end_pos[0], c.stop_x - 0.03125f, 1e-3) << c.what;
        EXPECT_FLOAT_EQ(t.end_pos[1], 0) << c.what;
        EXPECT_FLOAT_EQ(t.plane.normal[0], -1) << c.what;
        EXPECT_FLOAT_EQ(t.plane.normal[1], 0) << c.what;
        EXPECT_FLOAT_EQ(t.plane.normal[2], 0) << c.what;
        EXPECT_EQ(t.ent, sv.edicts) << c.what;
    }
    // Falling onto the floor: the plane faces up.
    const float high[3] = {200, 0, 200}, low[3] = {200, 0, -100};
    trace t = SV_Trace(high, kPlayerMins, kPlayerMaxs, low, MOVE_NORMAL, nullptr);
    EXPECT_NEAR(t.end_pos[2], 24.03125f, 1e-3);
    EXPECT_FLOAT_EQ(t.plane.normal[2], 1);
    EXPECT_FLOAT_EQ(t.plane.dist, 24);
}

TEST_F(WorldTest, SolidStartsAndEmptyMoves) {
    const float free_pt[3] = {0, 0, 100};
    trace t = SV_Trace(free_pt, kPlayerMins, kPlayerMaxs, free_pt, MOVE_NORMAL, nullptr);
    EXPECT_EQ(t.fraction, 1);
    EXPECT_FALSE(t.start_solid);
    EXPECT_FALSE(t.all_solid);
    EXPECT_EQ(t.ent, nullptr);

    const float in_floor[3] = {0, 0, -8}, deeper[3] = {0, 0, -12}, above[3] = {0, 0, 100};
    t = SV_Trace(in_floor, kZero, kZero, in_floor, MOVE_NORMAL, nullptr);
    EXPECT_TRUE(t.start_solid);
    EXPECT_TRUE(t.all_solid);
    EXPECT_EQ(t.ent, sv.edicts);
    t = SV_Trace(in_floor, kZero, kZero, deeper, MOVE_NORMAL, nullptr);
    EXPECT_TRUE(t.all_solid);
    t = SV_Trace(in_floor, kZero, kZero, above, MOVE_NORMAL, nullptr);
    EXPECT_TRUE(t.start_solid);
    EXPECT_FALSE(t.all_solid);
    EXPECT_EQ(t.ent, sv.edicts);

    // The position test agrees.
    edict *e = Player(0, 0, 10);
    EXPECT_EQ(SV_PositionBlocked(e), sv.edicts);
    Set3(e->v.origin, 0, 0, 24.5f);
    EXPECT_EQ(SV_PositionBlocked(e), nullptr);
}

TEST_F(WorldTest, SkyAndWaterAreReported) {
    const float below[3] = {416, 0, 200}, up[3] = {416, 0, 300};
    trace t = SV_Trace(below, kZero, kZero, up, MOVE_NORMAL, nullptr);
    EXPECT_TRUE(t.hit_sky);
    const float pool_top[3] = {-320, -320, 50}, pool_bottom[3] = {-320, -320, -200};
    t = SV_Trace(pool_top, kZero, kZero, pool_bottom, MOVE_NORMAL, nullptr);
    EXPECT_TRUE(t.in_water);
    EXPECT_FALSE(t.hit_sky);
    EXPECT_NEAR(t.end_pos[2], -128, 0.1);
    const float in_pool[3] = {-320, -320, -64};
    EXPECT_EQ(SV_PointContents(in_pool), CONTENTS_WATER);
    EXPECT_EQ(SV_PointContents(pool_top), CONTENTS_EMPTY);
}

// The hull a box moves through in a brush model, and the offset from the box's
// mins to the hull's (a version-29 map: hulls 1 and 3 span -16 -16 -24 to 16 16 32,
// hull 2 -32 -32 -24 to 32 32 64, hull 0 is the point), with the world at the origin.
TEST_F(WorldTest, EntityHullChoiceFollowsTheBoxSize) {
    edict *w = sv.edicts;
    struct Case {
        float half_x, height;
        int hull;
        float offset[3];
    } cases[] = {
        {8, 24, 3, {-8, -8, -12}},   // at most 32 wide and under 33 high
        {16, 56, 1, {0, 0, 4}},      // the player's width, taller
        {32, 88, 2, {0, 0, 20}},     // wider than 32
        {0, 0, 0, {0, 0, 0}},        // under 3 wide: the point hull
        {1, 50, 0, {1, 1, 25}},
        {16, 32, 3, {0, 0, -8}},
    };
    for (const Case &c : cases) {
        float mins[3] = {-c.half_x, -c.half_x, -c.height / 2}, maxs[3] = {c.half_x, c.half_x, c.height / 2};
        float offset[3];
        hull *h = SV_EntityHull(w, mins, maxs, offset);
        EXPECT_EQ(h, &world->hull_list[c.hull]) << c.half_x << " x " << c.height;
        for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(offset[i], c.offset[i]) << c.half_x << " x " << c.height << " axis " << i;
    }
}

TEST_F(WorldTest, BoxEntitiesClipThroughTheBoxHull) {
    const float start[3] = {0, 0, 100}, end[3] = {600, 0, 100};
    edict *monster = Box(200, 0, 100, 16, -16, 16, SOLID_SLIDEBOX, MOVETYPE_STEP);
    monster->v.flags = FL_MONSTER;
    trace t = SV_Trace(start, kZero, kZero, end, MOVE_NORMAL, nullptr);
    EXPECT_EQ(t.ent, monster);
    EXPECT_NEAR(t.end_pos[0], 184 - 0.03125f, 1e-3);
    EXPECT_FLOAT_EQ(t.plane.normal[0], -1);

    // A box mover meets the grown box: its origin stops 16 earlier.
    t = SV_Trace(start, kPlayerMins, kPlayerMaxs, end, MOVE_NORMAL, nullptr);
    EXPECT_EQ(t.ent, monster);
    EXPECT_NEAR(t.end_pos[0], 168 - 0.03125f, 1e-3);

    // No-monster traces pass through it and stop at the wall.
    t = SV_Trace(start, kZero, kZero, end, MOVE_NOMONSTERS, nullptr);
    EXPECT_EQ(t.ent, sv.edicts);
    EXPECT_NEAR(t.end_pos[0], 512 - 0.03125f, 1e-3);

    // A missile trace meets monsters with the enlarged box: 20 units aside still hits.
    const float aside[3] = {0, 20, 100}, aside_end[3] = {600, 20, 100};
    EXPECT_EQ(SV_Trace(aside, kZero, kZero, aside_end, MOVE_NORMAL, nullptr).ent, sv.edicts);
    t = SV_Trace(aside, kZero, kZero, aside_end, MOVE_MISSILE, nullptr);
    EXPECT_EQ(t.ent, monster);
    EXPECT_NEAR(t.end_pos[0], 200 - 16 - 15, 0.1);

    // Unlinked, it no longer blocks.
    SV_Unlink(monster);
    EXPECT_EQ(SV_Trace(start, kZero, kZero, end, MOVE_NORMAL, nullptr).ent, sv.edicts);
}

// Traces pass over the parts of the area tree with no solid entity in them,
// so the record of what is filed where must follow every link, move, unlink
// and change of kind: each box must block a line down onto it wherever it
// went, and a box taken out must not block.
TEST_F(WorldTest, EntitiesBlockWhereverTheyWereLinkedLast) {
    auto hits = [&](float x, float y) {
        const float start[3] = {x, y, 200}, end[3] = {x, y, -8};   // down to the floor
        return SV_Trace(start, kZero, kZero, end, MOVE_NORMAL, nullptr).ent;
    };
    edict *a = Box(-450, -300, 100, 8, -8, 8);
    edict *b = Box(-430, -300, 100, 8, -8, 8);   // in the same part of the tree
    EXPECT_EQ(hits(-450, -300), a);
    EXPECT_EQ(hits(-430, -300), b);
    EXPECT_EQ(hits(300, 300), sv.edicts);
    // Moved across the splits: over the first one, then to the far corner.
    const float places[][2] = {{0, 0}, {300, 300}, {300, -300}, {-300, 300}, {-450, -300}};
    for (const auto &at : places) {
        a->v.origin[0] = at[0];
        a->v.origin[1] = at[1];
        SV_Link(a, false);
        EXPECT_EQ(hits(at[0], at[1]), a) << at[0] << " " << at[1];
        EXPECT_EQ(hits(-430, -300), b) << at[0] << " " << at[1];
    }
    SV_Unlink(b);
    SV_Unlink(b);   // a second unlink changes nothing
    EXPECT_EQ(hits(-430, -300), sv.edicts);
    EXPECT_EQ(hits(-450, -300), a);
    // A trigger is filed apart from the solids; as a solid again it blocks.
    b->v.solid = SOLID_TRIGGER;
    SV_Link(b, false);
    EXPECT_EQ(hits(-430, -300), sv.edicts);
    b->v.solid = SOLID_BBOX;
    SV_Link(b, false);
    EXPECT_EQ(hits(-430, -300), b);
    ED_Release(a);
    EXPECT_EQ(hits(-450, -300), sv.edicts);
    EXPECT_EQ(hits(-430, -300), b);
}

TEST_F(WorldTest, BrushEntitiesBlockNoMonsterTraces) {
    const float above[3] = {320, 320, 100}, below[3] = {320, 320, -50};
    trace t = SV_Trace(above, kZero, kZero, below, MOVE_NOMONSTERS, nullptr);
    EXPECT_EQ(t.ent, sv.edicts);
    EXPECT_NEAR(t.end_pos[2], 0.03125f, 1e-3);
    edict *plat = Brush(1);
    t = SV_Trace(above, kZero, kZero, below, MOVE_NOMONSTERS, nullptr);
    EXPECT_EQ(t.ent, plat);
    EXPECT_NEAR(t.end_pos[2], 8.03125f, 1e-3);
    // A moved brush entity clips at its new place (the hull offset is its origin).
    Set3(plat->v.origin, 0, 0, 40);
    SV_Link(plat, false);
    t = SV_Trace(above, kPlayerMins, kPlayerMaxs, below, MOVE_NORMAL, nullptr);
    EXPECT_EQ(t.ent, plat);
    EXPECT_NEAR(t.end_pos[2], 48 + 24.03125f, 1e-3);
}

TEST_F(WorldTest, RotatedBrushBlocksByItsTurnedShape) {
    const float start[3] = {-200, 100, 72}, end[3] = {200, 100, 72};
    edict *bar = Brush(2);
    EXPECT_EQ(SV_Trace(start, kZero, kZero, end, MOVE_NORMAL, nullptr).ent, nullptr);
    Set3(bar->v.angles, 0, 90, 0);
    SV_Link(bar, false);
    trace t = SV_Trace(start, kZero, kZero, end, MOVE_NORMAL, nullptr);
    EXPECT_EQ(t.ent, bar);
    EXPECT_NEAR(t.end_pos[0], -8, 0.1);
    EXPECT_NEAR(t.end_pos[1], 100, 0.01);
    EXPECT_NEAR(t.plane.normal[0], -1, 1e-4);
    // Its bounds are a cube around the origin that holds any turn.
    EXPECT_LE(bar->v.abs_min[1], -128);
    EXPECT_GE(bar->v.abs_max[1], 128);
}

TEST_F(WorldTest, OwnersAndPointEntitiesDoNotBlock) {
    const float start[3] = {0, 0, 100}, end[3] = {600, 0, 100};
    edict *shooter = Box(0, 0, 100, 16, -24, 32);
    edict *missile = Box(100, 0, 100, 0, 0, 0, SOLID_BBOX, MOVETYPE_FLYMISSILE);
    missile->v.owner = EDICT_TO_PROG(shooter);
    edict *target = Box(300, 0, 100, 16, -16, 16);

    // The missile ignores its owner; the owner's own moves ignore the missile.
    const float back[3] = {-300, 0, 100};
    trace t = SV_Trace(missile->v.origin, kZero, kZero, back, MOVE_NORMAL, missile);
    EXPECT_EQ(t.ent, nullptr);
    t = SV_Trace(start, kPlayerMins, kPlayerMaxs, end, MOVE_NORMAL, shooter);
    EXPECT_EQ(t.ent, target);
    // Someone else is blocked by the missile.
    edict *other = Box(-100, 0, 100, 16, -24, 32);
    t = SV_Trace(other->v.origin, kPlayerMins, kPlayerMaxs, end, MOVE_NORMAL, other);
    EXPECT_EQ(t.ent, shooter);
    SV_Unlink(shooter);
    // A mover of some size passes through point-sized entities...
    t = SV_Trace(other->v.origin, kPlayerMins, kPlayerMaxs, end, MOVE_NORMAL, other);
    EXPECT_EQ(t.ent, target);
    // ...but not through the same entity once it has a size.
    missile->v.size[0] = 2;
    t = SV_Trace(other->v.origin, kPlayerMins, kPlayerMaxs, end, MOVE_NORMAL, other);
    EXPECT_EQ(t.ent, missile);
    EXPECT_NEAR(t.end_pos[0], 100 - 16 - 0.03125f, 1e-3);
}

TEST_F(WorldTest, LinkingRecordsLeavesAndFilesOnlySolidEntities) {
    edict *ghost = Box(0, 0, 100, 16, -16, 16, SOLID_NOT);
    ghost->v.modelindex = 1;
    SV_Link(ghost, false);
    ASSERT_GT(ghost->leaf_count, 0);
    for (int i = 0; i < ghost->leaf_count; i++) {
        ASSERT_LT(ghost->leaf_numbers[i] + 1, world->leaf_array_count);
        EXPECT_NE(world->leaf_list[ghost->leaf_numbers[i] + 1].contents, CONTENTS_SOLID);
    }
    EXPECT_EQ(ghost->area.prev, nullptr);
    const float start[3] = {-100, 0, 100}, end[3] = {100, 0, 100};
    EXPECT_EQ(SV_Trace(start, kZero, kZero, end, MOVE_NORMAL, nullptr).ent, nullptr);
    // Without a model index no leaves are looked up.
    edict *plain = Box(0, 0, 100, 16, -16, 16);
    EXPECT_EQ(plain->leaf_count, 0);
    EXPECT_NE(plain->area.prev, nullptr);
    ED_Release(plain);
    EXPECT_EQ(plain->area.prev, nullptr);
    EXPECT_EQ(SV_Trace(start, kZero, kZero, end, MOVE_NORMAL, nullptr).ent, nullptr);
}

TEST_F(WorldTest, TriggerTouchesAndTheWidenedItemBox) {
    edict *trigger = Box(-100, 300, 24, 16, -24, 32, SOLID_TRIGGER);
    trigger->v.touch_function = Fn("count_touch");
    // 10 units of gap in x between the two boxes.
    edict *item = Box(-58, 300, 24, 16, -24, 32, SOLID_TRIGGER);
    SV_Link(item, true);
    EXPECT_EQ(GF("touches"), 0);
    item->v.flags = FL_ITEM;
    SV_Link(item, true);
    EXPECT_EQ(GF("touches"), 1);
    EXPECT_EQ(GE("last_self"), trigger);
    EXPECT_EQ(GE("last_other"), item);
    EXPECT_FLOAT_EQ(pr_system->time, static_cast<float>(sv.time));
    // Faces that meet count as touching; a solid 0 trigger touches nothing.
    edict *walker = Box(-100 + 32, 300, 24, 16, -24, 32);
    SV_Link(walker, true);
    EXPECT_EQ(GF("touches"), 2);
    trigger->v.solid = SOLID_NOT;
    SV_Link(trigger, false);
    SV_Link(walker, true);
    EXPECT_EQ(GF("touches"), 2);
}

TEST_F(WorldTest, BadIndicesEndTheLevel) {
    const float start[3] = {320, 320, 100}, end[3] = {320, 320, -50};
    edict *e = Brush(1);
    e->v.modelindex = 300;
    EXPECT_EQ(HostErrorOf([&] { SV_Trace(start, kZero, kZero, end, MOVE_NORMAL, nullptr); }),
              "MOVETYPE_PUSH with a non bsp model");
    e->v.modelindex = 0;
    EXPECT_EQ(HostErrorOf([&] { SV_Trace(start, kZero, kZero, end, MOVE_NORMAL, nullptr); }),
              "MOVETYPE_PUSH with a non bsp model");
    e->v.modelindex = 2;
    e->v.movetype = MOVETYPE_NONE;
    EXPECT_EQ(HostErrorOf([&] { SV_Trace(start, kZero, kZero, end, MOVE_NORMAL, nullptr); }),
              "SOLID_BSP with a non bsp model");
    SV_Unlink(e);

    // A clip node that names a child outside its hull.
    hull h = world->hull_list[1];
    h.last = h.root;
    trace t;
    memset(&t, 0, sizeof t);
    t.fraction = 1;
    t.all_solid = true;
    EXPECT_EQ(HostErrorOf([&] { SV_RecursiveHullCheck(&h, h.root, 0, 1, start, end, &t); }),
              "SV_RecursiveHullCheck: bad node number");
    EXPECT_EQ(HostErrorOf([&] { SV_HullPointContents(&h, h.root, start); }), "SV_HullPointContents: bad node number");

    // A trigger that became one without re-linking sits in a solid list.
    edict *box = Box(200, 0, 100, 16, -16, 16);
    box->v.solid = SOLID_TRIGGER;
    EXPECT_EQ(HostErrorOf([&] { SV_Trace(start, kZero, kZero, end, MOVE_NORMAL, nullptr); }),
              "Trigger in clipping list");
    box->v.solid = SOLID_BBOX;

    mplane bad = world->plane_list[0];
    bad.signbits = 9;
    EXPECT_EQ(HostErrorOf([&] { BoxOnPlaneSide(kPlayerMins, kPlayerMaxs, &bad); }), "BoxOnPlaneSide:  Bad signbits");
}

// A bad node number is reported by whichever walk meets it first: the line's
// walk on the near side of a split, the far side's point-contents test beyond
// it, and either for a hull whose last node comes before its first.
TEST_F(WorldTest, BadNodesAreNamedByTheWalkThatMeetsThem) {
    // Node 0 splits at x = 0 (node 1 in front, node 2 behind); node 1 splits
    // at x = 10, node 2 at x = -10; every other child is open.
    mplane planes[3] = {};
    const float dists[3] = {0, 10, -10};
    for (int i = 0; i < 3; i++) {
        planes[i].normal[0] = 1;
        planes[i].dist = dists[i];
        planes[i].type = 0;
    }
    const float from[3] = {-5, 0, 0}, to[3] = {5, 0, 0};
    struct Case {
        const char *what;
        int node, child, bad;   // children[child] of node becomes bad
        int root, last;
        const char *trace_error, *contents_error;   // of the trace, of the contents at its start
    } cases[] = {
        {"sound", 0, 0, 1, 0, 2, "<no error>", "<no error>"},
        {"behind the near side", 2, 0, 99, 0, 2, "SV_RecursiveHullCheck: bad node number",
         "SV_HullPointContents: bad node number"},
        {"beyond the split", 1, 1, 99, 0, 2, "SV_HullPointContents: bad node number", "<no error>"},
        {"before the first node", 1, 1, 0, 1, 2, "SV_RecursiveHullCheck: bad node number",
         "SV_HullPointContents: bad node number"},
        {"no nodes at all", 0, 0, 1, 0, -1, "SV_RecursiveHullCheck: bad node number",
         "SV_HullPointContents: bad node number"},
    };
    for (const Case &c : cases) {
        mclipnode nodes[3] = {{0, {1, 2}}, {1, {CONTENTS_EMPTY, CONTENTS_EMPTY}}, {2, {CONTENTS_EMPTY, CONTENTS_EMPTY}}};
        nodes[c.node].children[c.child] = static_cast<int16_t>(c.bad);
        hull h{nodes, planes, c.root, c.last, {0, 0, 0}, {0, 0, 0}, nullptr};
        trace t;
        memset(&t, 0, sizeof t);
        t.fraction = 1;
        t.all_solid = true;
        EXPECT_EQ(HostErrorOf([&] { SV_RecursiveHullCheck(&h, h.root, 0, 1, from, to, &t); }), c.trace_error)
            << c.what;
        EXPECT_EQ(HostErrorOf([&] { SV_HullPointContents(&h, h.root, from); }), c.contents_error) << c.what;
    }
}

TEST_F(WorldTest, BoxOnPlaneSideAgreesWithTheCorners) {
    // Every sign combination, against a brute force over the eight corners.
    const float mins[3] = {-10, -20, -30}, maxs[3] = {15, 25, 35};
    for (int bits = 0; bits < 8; bits++) {
        for (float dist : {-80.0f, -5.0f, 0.0f, 7.0f, 90.0f}) {
            mplane p{};
            for (int k = 0; k < 3; k++) p.normal[k] = (bits >> k & 1) ? -0.5f - k * 0.1f : 0.3f + k * 0.2f;
            p.dist = dist;
            p.type = 3;
            p.signbits = static_cast<uint8_t>(bits);
            bool front = false, back = false;
            for (int c = 0; c < 8; c++) {
                float d = 0;
                for (int k = 0; k < 3; k++) d += p.normal[k] * ((c >> k & 1) ? maxs[k] : mins[k]);
                if (d >= dist) front = true;
                if (d < dist) back = true;
            }
            EXPECT_EQ(BoxOnPlaneSide(mins, maxs, &p), (front ? 1 : 0) | (back ? 2 : 0)) << bits << " " << dist;
        }
    }
}

} // namespace
