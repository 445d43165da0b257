// The world renderer's rules without a display: light-style values, the block
// allocator, lightmaps built from samples, styles and dynamic lights, the
// light below a point, texture animation, polygons with and without collinear
// vertices, the frustum shortcut, the entity sort, efrags, coronas and the
// map configuration queued at a new map.
#include "client/client.h"
#include "core/cmd.h"
#include "kit/map.h"
#include "models/model.h"
#include "models/texman.h"
#include "render/gl_local.h"
#include "render/render.h"
#include "render/screen.h"
#include "render_fixture.h"
#include "core/vecmath.h"
#include "ui/view.h"

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using rtest::Captured;

// The room's floor is at z 0 and the step box fills -32..32 in x and y up to z 48. Test points
// therefore keep away from the middle: one at (0, 0, 40) would be inside the box.
const char *kLitRoom = R"(
worldspawn "message" "units"
room -256 -256 0 256 256 192 wall1 bottom=floor1
box -32 -32 0 32 32 48 step1
light 0 0 150 300
light 180 180 60 200 1
entity info_player_start -128 -128 24
)";

struct WorldUnits : rtest::RendererUnits {
    void SetUp() override {
        RendererUnits::SetUp();
        R_Init();
    }
    model *LoadWorld(const char *desc, bool light = true, bool vis = true) {
        return RendererUnits::LoadWorld(desc, "units", light, vis);
    }

    // The view at a point: leafs marked and a new scene frame begun.
    void ViewFrom(float x, float y, float z) {
        float p[3] = {x, y, z};
        for (int k = 0; k < 3; k++) r_origin[k] = p[k];
        // With no old leaf to compare equal to, R_MarkLeaves can't take the view as unchanged from
        // an earlier call in the same leaf.
        r_oldviewleaf = nullptr;
        r_viewleaf = Mod_PointInLeaf(r_origin, cl.worldmodel);
        R_MarkLeaves();
        // Comes before any R_MarkDynamicLights call, because lit surfaces are stamped with this
        // frame number.
        r_scene_frame++;
    }
};

// The texel a surface's sample (s, t) was written to in its block.
const uint8_t *Texel(const msurface &s, int ss, int tt) {
    const lightmap_block &b = lightmap_blocks[s.lightmap_block];
    // Rows are the block's width apart and a texel takes 4 bytes. With width 128, light_s 64 and
    // light_t 10, sample (1, 1) is at (11 x 128 + 65) x 4 = 5892. The surface must have a block:
    // an index below 0 would read outside the array.
    return b.data + (static_cast<size_t>(s.light_t + tt) * b.width + s.light_s + ss) * 4;
}

// A lit surface facing up (the floor) near `x, y`, or null.
msurface *FloorSurfaceAt(model *m, float x, float y) {
    for (int i = 0; i < m->surface_count; i++) {
        msurface &s = m->surface_list[i];
        // Skips surfaces without light samples or without a place in a block, then those whose
        // plane is not square to the z axis (type 2). On a map compiled without light this leaves
        // nothing to find.
        if (!s.samples || s.lightmap_block < 0 || s.plane->type != 2) continue;
        float z = s.plane->dist;
        // Only height 0 counts as floor, which rules out the top of the step at 48 and the ceiling
        // at 192.
        if (z != 0) continue;
        const mtexinfo *t = s.texinfo;
        float p[3] = {x, y, z};
        // Projects the point onto the texture axes and measures from the surface's minimum. A hit
        // means inside the texture rectangle, edges included, not inside the outline itself; where
        // two surfaces share an edge the first in the list wins.
        float ds = p[0] * t->vecs[0][0] + p[1] * t->vecs[0][1] + p[2] * t->vecs[0][2] + t->vecs[0][3] - s.tex_mins[0];
        float dt = p[0] * t->vecs[1][0] + p[1] * t->vecs[1][1] + p[2] * t->vecs[1][2] + t->vecs[1][3] - s.tex_mins[1];
        if (ds >= 0 && dt >= 0 && ds <= s.tex_extents[0] && dt <= s.tex_extents[1]) return &s;
    }
    return nullptr;
}

TEST_F(WorldUnits, LightStyleValuesFollowTheStringAndTime) {
    // The tenth of a second, modulo the string's length, picks the letter, and each letter after
    // 'a' adds 25: 'm' is 12 x 25 = 300, 'z' is 625. "az" at 10.1 is tenth 101, odd, so 'z'. An
    // empty string gives the steady 256.
    struct Case {
        const char *map;
        double time;
        int want;
    } cases[] = {
        {"az", 10.0, 0},  {"az", 10.1, 625}, {"az", 10.2, 0}, {"", 3.7, 256},
        {"m", 0.0, 300},  {"abc", 0.25, 50},                // tenth 2 of 3: 'c'
        {"\x01", 1.0, 0}, {"~", 1.0, 625},                 // letters outside a..z are clamped
        {"az", -0.05, 0},                                  // before time 0: the first letter
    };
    for (const Case &c : cases)
        EXPECT_EQ(R_LightStyleValue(c.map, static_cast<int>(strlen(c.map)), c.time), c.want) << c.map << " " << c.time;

    // The length is kept beside the string, so both must be set. Style 0 is given no string and
    // comes out at 256 like the empty one above.
    strcpy(cl_lightstyle[3].map, "az");
    cl_lightstyle[3].length = 2;
    cl.time = 10.1;
    R_AnimateLightStyles();
    EXPECT_EQ(d_lightstylevalue[3], 625);
    EXPECT_EQ(d_lightstylevalue[0], 256);
}

TEST_F(WorldUnits, AllocBlockPacksTheSkylineAndGivesLargeMapsABlockOfTheirOwn) {
    R_ClearLightmapBlocks();
    int x, y;
    EXPECT_EQ(R_AllocBlock(64, 10, &x, &y), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(R_AllocBlock(64, 20, &x, &y), 0);
    EXPECT_EQ(x, 64);
    EXPECT_EQ(y, 0);
    // The two maps before it fill the width of 128 and leave columns 0..63 filled to row 10 and
    // 64..127 to row 20. The lowest place 64 wide is thus x 0, y 10.
    EXPECT_EQ(R_AllocBlock(64, 5, &x, &y), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 10);

    // A full-width map fits an empty block; nothing fits beside it after.
    R_ClearLightmapBlocks();
    EXPECT_EQ(R_AllocBlock(128, 128, &x, &y), 0);
    EXPECT_EQ(R_AllocBlock(1, 1, &x, &y), 1);
    // Wider than a block: an empty block sized up to hold it.
    int big = R_AllocBlock(200, 20, &x, &y);
    // Index 2 because block 0 is full and block 1 holds the single texel. The width 200 goes up to
    // 256, while the height stays at the normal 128, as 20 rows fit.
    EXPECT_EQ(big, 2);
    EXPECT_EQ(lightmap_blocks[big].width, 256);
    EXPECT_EQ(lightmap_blocks[big].height, 128);
    EXPECT_EQ(R_AllocBlock(1, 1, &x, &y), 1);   // the oversized block takes no one else

    R_ClearLightmapBlocks();
    // One full-size map per block uses up every block, so the next request has nowhere to go and
    // must raise the error instead of returning an index.
    for (int i = 0; i < MAX_LIGHTMAP_BLOCKS; i++) R_AllocBlock(128, 128, &x, &y);
    EXPECT_EQ(HostErrorOf([] {
                  int a, b;
                  R_AllocBlock(16, 16, &a, &b);
              }),
              "AllocBlock: full, 512 unable to find room for 16 by 16 lightmap");
}

TEST_F(WorldUnits, LightmapsScaleSamplesByStylesAndSaturate) {
    model *m = LoadWorld(kLitRoom);
    ASSERT_NE(m->light_data, nullptr);
    msurface *floor = FloorSurfaceAt(m, 100, 100);
    ASSERT_NE(floor, nullptr);
    EXPECT_EQ(d_lightstylevalue[0], LIGHT_STYLE_NEWMAP);
    // The floor is lit by the plain light (style 0) and the switchable one
    // (style 1): two sample maps. The first two samples of each are set by
    // hand; a texel is the sum of sample x style value over the maps, >> 7,
    // at most 255.
    ASSERT_EQ(floor->styles[0], 0);
    ASSERT_EQ(floor->styles[1], 1);
    ASSERT_EQ(floor->styles[2], 255);
    int smax = (floor->tex_extents[0] >> 4) + 1, size = smax * ((floor->tex_extents[1] >> 4) + 1);
    uint8_t *map0 = floor->samples, *map1 = map0 + size * 3;
    const uint8_t samples0[6] = {40, 200, 0, 1, 2, 3}, samples1[6] = {20, 0, 10, 0, 0, 0};
    memcpy(map0, samples0, 6);
    memcpy(map1, samples1, 6);
    struct Case {
        int style0, style1;
        uint8_t first[3], second[3];
    } cases[] = {
        {256, 128, {100, 255, 10}, {2, 4, 6}},   // (40*256 + 20*128) >> 7 = 100; 200*256 >> 7 = 400: 255
        {256, 0, {80, 255, 0}, {2, 4, 6}},       // the switchable light off
        {0, 0, {0, 0, 0}, {0, 0, 0}},
        {625, 625, {255, 255, 48}, {4, 9, 14}},  // 'z': 60*625 >> 7 = 292: 255; 10*625 >> 7 = 48
        {264, 264, {123, 255, 20}, {2, 4, 6}},   // a new map's value: 60*264 >> 7 = 123
    };
    for (const Case &c : cases) {
        d_lightstylevalue[0] = c.style0;
        d_lightstylevalue[1] = c.style1;
        R_BuildSurfaceLightmap(floor);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(Texel(*floor, 0, 0)[k], c.first[k]) << c.style0 << "/" << c.style1 << " channel " << k;
            EXPECT_EQ(Texel(*floor, 1, 0)[k], c.second[k]) << c.style0 << "/" << c.style1 << " channel " << k;
        }
        EXPECT_EQ(Texel(*floor, 0, 0)[3], 255);
    }

    // A style change rebuilds the surface in place and marks the changed rows.
    for (int &v : d_lightstylevalue) v = 256;
    r_scene_frame++;
    Cvar_Set("r_dynamic", "0");
    R_RefreshSurfaceLightmap(floor);
    EXPECT_FALSE(lightmap_blocks[floor->lightmap_block].modified) << "r_dynamic 0 keeps the last build";
    Cvar_Set("r_dynamic", "1");
    R_RefreshSurfaceLightmap(floor);
    const lightmap_block &b = lightmap_blocks[floor->lightmap_block];
    EXPECT_TRUE(b.modified);
    EXPECT_LE(b.changed_top, floor->light_t);
    EXPECT_GE(b.changed_top + b.changed_height, floor->light_t + (floor->tex_extents[1] >> 4) + 1);
    EXPECT_EQ(Texel(*floor, 0, 0)[0], 120);   // (40 + 20) * 256 >> 7
    EXPECT_EQ(floor->cached_light[0], 256);
    int rebuilt = r_stats.lightmaps_rebuilt;
    R_RefreshSurfaceLightmap(floor);   // nothing changed: no rebuild
    EXPECT_EQ(r_stats.lightmaps_rebuilt, rebuilt);
    R_UploadBlock(floor->lightmap_block);
    EXPECT_FALSE(lightmap_blocks[floor->lightmap_block].modified);

    // Light under a point: brighter below the main light than in a far corner.
    float below[3], corner[3];
    const float p1[3] = {60, 60, 40}, p2[3] = {-240, 240, 40};
    R_SampleLight(p1, below);
    R_SampleLight(p2, corner);
    EXPECT_GT(below[0], corner[0]);
    EXPECT_GE(corner[0], r_ambient.value);
}

TEST_F(WorldUnits, MapWithoutLightDrawsAndSamplesFullBright) {
    model *m = LoadWorld(kLitRoom, false);
    EXPECT_EQ(m->light_data, nullptr);
    // FloorSurfaceAt needs samples and would find nothing here, so the first surface with a
    // lightmap block is taken, whichever way it faces.
    msurface *floor = nullptr;
    for (int i = 0; i < m->surface_count && !floor; i++)
        if (m->surface_list[i].lightmap_block >= 0) floor = &m->surface_list[i];
    ASSERT_NE(floor, nullptr);
    EXPECT_EQ(Texel(*floor, 0, 0)[0], 255);
    EXPECT_EQ(Texel(*floor, 0, 0)[2], 255);
    float c[3];
    const float p[3] = {10, 10, 60};
    R_SampleLight(p, c);
    EXPECT_EQ(c[0], 255);
    EXPECT_EQ(c[1], 255);
    EXPECT_EQ(c[2], 255);
}

TEST_F(WorldUnits, DynamicLightsRebuildTheFrameTheyLightAndTheNextAndShareMaskBits) {
    model *m = LoadWorld(kLitRoom);
    // Moves the styles off their new-map value. The rebuild this causes is used up by the first
    // refresh below, so the counts taken later rise only because of dynamic lights.
    for (int &v : d_lightstylevalue) v = 256;
    msurface *floor = FloorSurfaceAt(m, -150, 150);
    ASSERT_NE(floor, nullptr);
    cl.time = 5;
    // One frame in the order the renderer needs: begin the frame, mark the surfaces the lights
    // reach, then rebuild. Marking before ViewFrom would stamp the surface with the previous
    // frame's number.
    auto refresh = [&](float x, float y, float z) {
        ViewFrom(x, y, z);
        R_MarkDynamicLights();
        R_RefreshSurfaceLightmap(floor);
        return Texel(*floor, 1, 1)[0];
    };
    int base_level = refresh(-150, 150, 60);

    dlight &one = cl_dlights[1];
    one.radius = 200;
    // cl.time is 5, so the light stays alive for the whole test; it is put out later by its
    // radius.
    one.die = 100;
    one.color[0] = one.color[1] = one.color[2] = 1;
    one.origin[0] = -150, one.origin[1] = 150, one.origin[2] = 20;
    int rebuilt = r_stats.lightmaps_rebuilt;
    int lit = refresh(-150, 150, 60);
    EXPECT_EQ(r_stats.lightmaps_rebuilt, rebuilt + 1);
    EXPECT_NE(floor->dlight_bits & (1u << 1), 0u);
    EXPECT_GT(lit, base_level);

    // Light 33 shares light 1's bit: the surface light 1 marked takes light 33's light too.
    dlight &other = cl_dlights[33];
    other = one;
    other.origin[2] = 60;
    other.radius = 300;
    int both = refresh(-150, 150, 60);
    EXPECT_GT(both, lit);
    EXPECT_EQ(floor->dlight_bits, 1u << 1);

    // Gone in the next frame: rebuilt once more so the light disappears, then left alone.
    one.radius = other.radius = 0;
    rebuilt = r_stats.lightmaps_rebuilt;
    EXPECT_EQ(refresh(-150, 150, 60), base_level);
    EXPECT_EQ(r_stats.lightmaps_rebuilt, rebuilt + 1);
    refresh(-150, 150, 60);
    EXPECT_EQ(r_stats.lightmaps_rebuilt, rebuilt + 1);
}

TEST_F(WorldUnits, DynamicLightsMarkThroughTheTreeWithoutVisibility) {
    model *m = LoadWorld(kLitRoom, true, false);
    EXPECT_EQ(m->vis_data, nullptr);
    for (int &v : d_lightstylevalue) v = 256;
    msurface *floor = FloorSurfaceAt(m, -150, 150);
    ASSERT_NE(floor, nullptr);
    cl.time = 5;
    // A slot past 31 shows that the bit index wraps on this path as well: 40 & 31 = 8.
    dlight &dl = cl_dlights[40];
    dl.radius = 200;
    dl.die = 100;
    dl.color[0] = dl.color[1] = dl.color[2] = 1;
    dl.origin[0] = -150, dl.origin[1] = 150, dl.origin[2] = 20;
    ViewFrom(-150, 150, 60);
    R_MarkDynamicLights();
    EXPECT_EQ(floor->dlight_frame, r_scene_frame);
    EXPECT_EQ(floor->dlight_bits, 1u << (40 & 31));
    // A light too far above the floor does not reach it.
    dl.origin[2] = 190;
    dl.radius = 100;
    ViewFrom(-150, 150, 60);
    R_MarkDynamicLights();
    EXPECT_NE(floor->dlight_frame, r_scene_frame);
}

TEST_F(WorldUnits, DynamicLightsLightAMovedOrTurnedBrushEntityWhereTheyAre) {
    const char *lift = R"(
worldspawn "message" "lift"
room -256 -256 0 256 256 192 wall1 bottom=floor1
begin func_door
box -64 -64 0 64 64 16 lift1
end
light 0 0 150 300
entity info_player_start -128 -128 24
)";
    model *world = LoadWorld(lift);
    model *sub = Mod_ForName("*1", false);
    ASSERT_NE(sub, nullptr);
    ASSERT_GT(sub->first_face, 0);
    // The lift's top face, in the lift's own frame at z = 16.
    msurface *top = nullptr;
    for (int i = 0; i < sub->face_count && !top; i++) {
        msurface &f = world->surface_list[sub->first_face + i];
        float up = (f.flags & SURF_BACKSIDE) ? -f.plane->normal[2] : f.plane->normal[2];
        if (up > 0.9f && f.lightmap_block >= 0) top = &f;
    }
    ASSERT_NE(top, nullptr);
    // The sample nearest a point of the lift's own frame.
    auto sample_at = [&](float x, float y, int *s, int *t) {
        const float p[3] = {x, y, 16};
        const mtexinfo *tex = top->texinfo;
        for (int a = 0; a < 2; a++) {
            float l = p[0] * tex->vecs[a][0] + p[1] * tex->vecs[a][1] + p[2] * tex->vecs[a][2] + tex->vecs[a][3];
            (a ? *t : *s) = static_cast<int>(std::lround((l - top->tex_mins[a]) / 16));
        }
    };
    int s_lit, t_lit, s_far, t_far;
    sample_at(-40, -40, &s_lit, &t_lit);
    sample_at(56, 56, &s_far, &t_far);
    for (int &v : d_lightstylevalue) v = 64;   // the map's light dimmed: nothing saturates
    cl.time = 5;

    struct Case {
        const char *what;
        float yaw;
        float light[3];   // in the world: above the lift's own (-40, -40)
    } cases[] = {
        {"moved 150 east", 0, {150 - 40, -40, 40}},
        // turned a quarter left: its own (x, y) stands at (-y, x) from its origin
        {"moved and turned", 90, {150 + 40, -40, 40}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        static entity lift_entity;
        lift_entity = entity{};
        lift_entity.model = sub;
        lift_entity.origin[0] = 150;
        lift_entity.angles[1] = c.yaw;
        auto draw = [&] {   // what drawing the brush entity does for its lights
            ViewFrom(0, -200, 100);
            R_SetLightModel(sub, &lift_entity);
            R_MarkSubmodelLights(sub);
            R_RefreshSurfaceLightmap(top);
            R_SetLightModel(world);
        };
        cl_dlights[3] = dlight{};
        draw();
        int dark_lit = Texel(*top, s_lit, t_lit)[0], dark_far = Texel(*top, s_far, t_far)[0];

        dlight &dl = cl_dlights[3];
        dl.radius = 120;
        dl.die = 100;
        dl.color[0] = dl.color[1] = dl.color[2] = 1;
        for (int k = 0; k < 3; k++) dl.origin[k] = c.light[k];
        draw();
        EXPECT_EQ(top->dlight_frame, r_scene_frame) << "marked";
        EXPECT_GT(Texel(*top, s_lit, t_lit)[0], dark_lit + 40) << "lit below the light";
        EXPECT_EQ(Texel(*top, s_far, t_far)[0], dark_far) << "the far corner is out of its reach";
        cl_dlights[3] = dlight{};
    }
}

// A damaged map can hand one face to two nodes: the world walk draws and
// chains it once, so the sky chain still ends.
TEST_F(WorldUnits, AFaceTwoNodesHoldIsChainedOnceAWalk) {
    model *m = LoadWorld("room -256 -256 0 256 256 192 wall1 bottom=floor1 top=sky1\n"
                         "entity info_player_start 0 0 24\n", false, false);
    auto holds_sky = [m](const mnode &n) {
        for (int f = 0; f < n.face_count; f++)
            if (m->surface_list[n.first_face + f].flags & SURF_SKY) return true;
        return false;
    };
    int sky_node = -1;
    for (int i = 0; i < m->node_count && sky_node < 0; i++)
        if (holds_sky(m->node_list[i])) sky_node = i;
    ASSERT_GE(sky_node, 0);
    // The root takes the sky node's plane and faces as well (its children stay).
    mnode &root = m->node_list[m->hull_list[0].root];
    ASSERT_NE(&root, &m->node_list[sky_node]);
    root.plane = m->node_list[sky_node].plane;
    root.first_face = m->node_list[sky_node].first_face;
    root.face_count = m->node_list[sky_node].face_count;

    static const float forward[3] = {1, 0, 0}, right[3] = {0, -1, 0}, up[3] = {0, 0, 1};
    for (int k = 0; k < 3; k++) vpn[k] = forward[k], vright[k] = right[k], vup[k] = up[k];
    ViewFrom(0, 0, 60);
    R_SetFrustum(90, 90);
    // Every face counts as seen, whichever node the walk reaches first.
    for (int i = 0; i < m->surface_count; i++) m->surface_list[i].visit_frame = r_scene_frame;
    R_DrawWorld();
    std::vector<const msurface *> chained;
    for (const msurface *s = r_sky_chain; s && chained.size() < 1000; s = s->texture_chain) chained.push_back(s);
    r_sky_chain = nullptr;
    ASSERT_FALSE(chained.empty());
    EXPECT_LT(chained.size(), 1000u) << "the sky chain closes on itself";
    EXPECT_EQ(std::set<const msurface *>(chained.begin(), chained.end()).size(), chained.size());
}

TEST_F(WorldUnits, TextureAnimationFollowsTheChainAndRefusesBrokenOnes) {
    texture frames[3] = {};
    for (int i = 0; i < 3; i++) {
        // Each frame covers two tenths of a cycle of six, with anim_to excluded. Time 0.45 is
        // tenth 4, in frame 2's range 4..6; 12.3 is tenth 123, and 123 mod 6 = 3 falls in frame
        // 1's range 2..4.
        frames[i].anim_span = 6;
        frames[i].anim_from = 2 * i;
        frames[i].anim_to = 2 * i + 2;
        frames[i].anim_following = &frames[(i + 1) % 3];
    }
    entity e = {};
    // The lookup reads the current entity's frame to choose between the two sequences, so an
    // entity must be set before the first call.
    r_currententity = &e;
    struct Case {
        double time;
        int frame;
    } cases[] = {{0.0, 0}, {0.19, 0}, {0.2, 1}, {0.45, 2}, {0.6, 0}, {12.3, 1}};
    for (const Case &c : cases) {
        cl.time = c.time;
        EXPECT_EQ(R_TextureAnimation(&frames[0]), &frames[c.frame]) << c.time;
    }
    // An alternate sequence is taken for entities on a non-zero frame.
    texture alt = {};
    frames[0].anim_alternate = &alt;
    e.frame = 1;
    EXPECT_EQ(R_TextureAnimation(&frames[0]), &alt);
    e.frame = 0;
    frames[0].anim_alternate = nullptr;

    // Static because the lambdas given to HostErrorOf can't capture; it is set again on each run
    // since `frames` is a local.
    static texture *broken;
    broken = frames;
    frames[1].anim_following = nullptr;   // the link from frame 1 is missing
    // Tenth 4 belongs to frame 2, so the walk has to pass frame 1 and meets the missing link.
    cl.time = 0.45;
    EXPECT_EQ(HostErrorOf([] { R_TextureAnimation(broken); }), "R_TextureAnimation: broken cycle");
    // No link is null in this chain, so only a limit on the number of steps can end the walk.
    frames[1].anim_following = &frames[0];   // 0 -> 1 -> 0 ...: frame 2 never comes
    EXPECT_EQ(HostErrorOf([] { R_TextureAnimation(broken); }), "R_TextureAnimation: infinite cycle");
    // The entity is a local of this test; the global must not outlive it.
    r_currententity = nullptr;
}

// A 64-unit square face in z = 0 whose south edge has a vertex in its middle.
struct SquareFace {
    mvertex verts[5] = {{{0, 0, 0}}, {{32, 0, 0}}, {{64, 0, 0}}, {{64, 64, 0}}, {{0, 64, 0}}};
    // Edge 0 is left unused: a reference's sign gives the direction an edge is walked in, and 0
    // has no sign. The references 1 to 5 are all positive, so each edge runs from its first vertex
    // to its second.
    medge edges[6] = {};
    int refs[5] = {1, 2, 3, 4, 5};
    texture tex = {};
    mtexinfo info = {};
    mplane plane = {{0, 0, 1}, 0, 2, 0, {}};
    model mod = {};
    msurface surf = {};
    // The surface and the model point into this same object, so a SquareFace must not be copied:
    // the copy would still refer to the first one's arrays.
    SquareFace() {
        for (int i = 0; i < 5; i++) {
            edges[i + 1].v[0] = static_cast<uint16_t>(i);
            // The modulo closes the outline: the last edge runs from vertex 4 back to vertex 0.
            edges[i + 1].v[1] = static_cast<uint16_t>((i + 1) % 5);
        }
        tex.width = tex.height = 64;
        info.tex = &tex;
        info.vecs[0][0] = 1;
        // t runs against y, so y 0..64 becomes t 0..-64. That is why tex_mins[1] is -64 while the
        // extent stays 64.
        info.vecs[1][1] = -1;
        mod.vertex_list = verts;
        mod.edge_list = edges;
        mod.edge_ref_list = refs;
        surf.first_edge_ref = 0;
        surf.edge_ref_count = 5;
        surf.texinfo = &info;
        surf.plane = &plane;
        surf.tex_mins[1] = -64;
        surf.tex_extents[0] = surf.tex_extents[1] = 64;
    }
};

TEST_F(WorldUnits, PolygonsDropCollinearVerticesOnlyWhenAskedAndNeverUnderLiquid) {
    struct Case {
        const char *keep;
        int flags;
        int verts;
    } cases[] = {{"1", 0, 5}, {"0", 0, 4}, {"0", SURF_INLIQUID, 5}};
    for (const Case &c : cases) {
        SquareFace f;
        f.surf.flags = c.flags;
        Cvar_Set("gl_keeptjunctions", c.keep);
        // The counter is a running total over all surfaces built, so only the difference says what
        // this one lost.
        int removed = r_removed_vertices;
        R_BuildSurfacePolygon(&f.mod, &f.surf);
        ASSERT_NE(f.surf.polys, nullptr);
        EXPECT_EQ(f.surf.polys->numverts, c.verts) << c.keep << " " << c.flags;
        EXPECT_EQ(r_removed_vertices - removed, 5 - c.verts);
        // Texture coordinates in texture units over the size; lightmap ones over the block.
        const float *v = f.surf.polys->verts[f.surf.polys->numverts - 1];   // (0, 64, 0)
        // The last vertex is the same corner whether or not the middle one was dropped. Its t is
        // -64, over the size 64: -1. For the lightmap, -64 less the minimum -64 is 0, plus 8 for
        // half a sample, over 128 samples x 16 units = 2048.
        EXPECT_FLOAT_EQ(v[3], 0);
        EXPECT_FLOAT_EQ(v[4], -1);
        EXPECT_FLOAT_EQ(v[5], 8.0f / 2048);
        EXPECT_FLOAT_EQ(v[6], 8.0f / 2048);
    }
    Cvar_Set("gl_keeptjunctions", "1");
}

TEST_F(WorldUnits, FrustumAtNinetyTakesTheShortcutWithTheSamePlanes) {
    const float angles[3] = {-20, 35, 5};
    AngleVectors(angles, vpn, vright, vup);
    r_origin[0] = 10, r_origin[1] = -40, r_origin[2] = 70;
    R_SetFrustum(90, 90);
    mplane exact[4];
    memcpy(exact, r_frustum, sizeof exact);
    R_SetFrustum(90.0001f, 90.0001f);
    for (int i = 0; i < 4; i++) {
        float len = std::sqrt(exact[i].normal[0] * exact[i].normal[0] + exact[i].normal[1] * exact[i].normal[1] +
                              exact[i].normal[2] * exact[i].normal[2]);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(exact[i].normal[k] / len, r_frustum[i].normal[k], 1e-4) << i;
        EXPECT_NEAR(exact[i].dist / len, r_frustum[i].dist, 1e-2) << i;
    }
    // Straight ahead is inside, behind the eye is outside.
    float ahead[3], behind[3];
    for (int k = 0; k < 3; k++) {
        ahead[k] = r_origin[k] + 300 * vpn[k];
        behind[k] = r_origin[k] - 300 * vpn[k];
    }
    float a1[3] = {ahead[0] - 8, ahead[1] - 8, ahead[2] - 8}, a2[3] = {ahead[0] + 8, ahead[1] + 8, ahead[2] + 8};
    float b1[3] = {behind[0] - 8, behind[1] - 8, behind[2] - 8}, b2[3] = {behind[0] + 8, behind[1] + 8, behind[2] + 8};
    EXPECT_FALSE(R_CullBox(a1, a2));
    EXPECT_TRUE(R_CullBox(b1, b2));
}

TEST_F(WorldUnits, SortedEntitiesGoFarthestFirstTiesInListOrderNoneAtTheEye) {
    model *m = LoadWorld(kLitRoom, false);
    (void)m;
    for (int k = 0; k < 3; k++) r_origin[k] = 0;
    r_origin[2] = 100;
    static entity ents[4];
    memset(ents, 0, sizeof ents);
    // From the eye at (0, 0, 100) the distances are 100, 100, 0 and 50: a tie between 0 and 1,
    // then 3, with 2 at the eye itself.
    float where[4][3] = {{100, 0, 100}, {0, 100, 100}, {0, 0, 100}, {50, 0, 100}};
    cl_numvisedicts = 0;
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 3; k++) ents[i].origin[k] = where[i][k];
        ents[i].alpha = i == 3 ? 7.0f : 0.5f;   // out of range: becomes 1
        ents[i].scale = 0;                      // out of range: becomes 1
        cl_visedicts[cl_numvisedicts++] = &ents[i];
    }
    R_PrepareEntities();
    EXPECT_EQ(ents[3].alpha, 1);
    EXPECT_EQ(ents[0].alpha, 0.5f);
    EXPECT_EQ(ents[0].scale, 1);
    // Asking for entities in liquid first must not use up the others, which the next calls still
    // expect in full.
    EXPECT_EQ(R_NextSortedEntity(true), -1) << "nothing is inside a liquid";
    EXPECT_EQ(R_NextSortedEntity(false), 0);
    EXPECT_EQ(R_NextSortedEntity(false), 1);
    EXPECT_EQ(R_NextSortedEntity(false), 3);
    EXPECT_EQ(R_NextSortedEntity(false), -1) << "the entity at the eye is not drawn";
    cl_numvisedicts = 0;
}

TEST_F(WorldUnits, OnlyThePlayersModelIsTiltedAndByAThirdOfItsPitchHoweverOftenPrepared) {
    LoadWorld(kLitRoom, false);
    static model body;
    body = model{};
    body.type = mod_alias;
    cl.viewentity = 1;
    entity &player = cl_entities[1];
    static entity other;
    other = entity{};
    player.model = other.model = &body;
    player.angles[0] = other.angles[0] = 30;
    player.origin[2] = other.origin[2] = 100;
    cl_numvisedicts = 0;
    cl_visedicts[cl_numvisedicts++] = &player;
    cl_visedicts[cl_numvisedicts++] = &other;
    R_PrepareEntities();
    EXPECT_FLOAT_EQ(player.angles[0], 9);
    EXPECT_FLOAT_EQ(other.angles[0], 30);
    R_PrepareEntities();   // a scene drawn again in the same view (the reflect pass)
    EXPECT_FLOAT_EQ(player.angles[0], 9);
    cl_numvisedicts = 0;
    player.model = nullptr;
}

TEST_F(WorldUnits, StaticEntitiesLinkIntoLeafsAndGiveTheirEfragsBack) {
    model *m = LoadWorld(kLitRoom, false);
    static model box;
    // Static objects keep their contents when the test is repeated in one process, so both are
    // reset by hand.
    box = model{};
    box.type = mod_brush;
    for (int k = 0; k < 3; k++) box.mins[k] = -8, box.maxs[k] = 8;
    static entity e;
    e = entity{};
    e.model = &box;
    e.origin[0] = -100, e.origin[1] = -100, e.origin[2] = 100;
    // Counts the free list by walking it, so a lost efrag or one given back twice shows up as a
    // changed count.
    auto free_count = [] {
        int n = 0;
        for (efrag *f = cl_free_efrags; f; f = f->leafnext) n++;
        return n;
    };
    int before = free_count();
    R_LinkStaticEntity(&e);
    ASSERT_NE(e.efrags, nullptr);
    int used = before - free_count();
    // The number depends on how the tree cuts the 16-unit box, so only the lower bound is fixed.
    EXPECT_GE(used, 1);
    mleaf *leaf = Mod_PointInLeaf(e.origin, m);
    bool found = false;
    // An efrag is in two lists at once: leafnext links those of one leaf, entnext those of one
    // entity. This walk checks the leaf's side; the one below follows the entity's.
    for (efrag *f = leaf->efrags; f; f = f->leafnext) found |= f->owner == &e;
    EXPECT_TRUE(found);

    // The world walk adds it once per frame, however many of its leafs are drawn.
    cl_numvisedicts = 0;
    r_scene_frame = 50;
    for (efrag *f = e.efrags; f; f = f->entnext) R_StoreEfrags(&f->leaf->efrags);
    // Offers a leaf a second time in the same frame, so one entry is right even if the box touches
    // a single leaf.
    R_StoreEfrags(&leaf->efrags);
    EXPECT_EQ(cl_numvisedicts, 1);
    EXPECT_EQ(cl_visedicts[0], &e);
    cl_numvisedicts = 0;

    R_UnlinkStaticEntity(&e);
    EXPECT_EQ(e.efrags, nullptr);
    EXPECT_EQ(free_count(), before);
    EXPECT_EQ(leaf->efrags, nullptr);

    // Hides the pool to stand for an exhausted one, keeping its head so the list can be put back
    // whole.
    efrag *pool = cl_free_efrags;
    cl_free_efrags = nullptr;
    Captured().clear();
    R_LinkStaticEntity(&e);
    EXPECT_TRUE(Printed("Too many efrags!\n"));
    EXPECT_EQ(e.efrags, nullptr);
    cl_free_efrags = pool;
}

TEST_F(WorldUnits, CoronasTakeTheHighestFreeSlotAndSkipWhenFull) {
    const float at[3] = {1, 2, 3};
    // Alpha 300 is cut to 255; stored in a byte unchecked it would wrap to 44. With no texture
    // given, the corona gets flareglow_texture.
    R_AddCorona(at, 50, 2, 300);
    EXPECT_TRUE(r_coronas[254].used);
    EXPECT_EQ(r_coronas[254].alpha, 255);
    EXPECT_EQ(r_coronas[254].size, 50);
    EXPECT_EQ(r_coronas[254].texture, flareglow_texture);
    R_AddCorona(at, 60, 1, 10);
    EXPECT_TRUE(r_coronas[253].used);
    // More requests than there are slots left. The surplus must be dropped without touching slot 0
    // or replacing the corona in 253.
    for (int i = 0; i < 300; i++) R_AddCorona(at, 1, 2, 1);
    EXPECT_FALSE(r_coronas[0].used) << "slot 0 means none";
    EXPECT_EQ(r_coronas[253].size, 60);
    EXPECT_NE(flareglow_texture, 0);
    EXPECT_EQ(R_ParticleTexture("fglow"), flareglow_texture);
}

TEST_F(WorldUnits, NewMapQueuesItsConfigurationAndRefusesUnsafeNames) {
    // Written before the world is loaded, since R_NewMapSetup looks for the file then. Its name
    // comes from the map's: maps/units.bsp leads to maps/cfgs/units.cfg.
    kit::WriteTextFile(base + "/kx1/maps/cfgs/units.cfg", "gl_fogend \"321\"\n");
    LoadWorld(kLitRoom, false);
    ASSERT_EQ(CL_QueuedCommandCount(), 1);
    // The setting arrives in two steps: the client's queue passes the command to the command
    // buffer, and running the buffer executes it.
    CL_RunQueuedCommands();
    Cbuf_RunPending();
    EXPECT_EQ(gl_fogend.value, 321);
    EXPECT_EQ(r_worldentity.model, cl.worldmodel);
    for (int i = 0; i < 256; i++) ASSERT_EQ(d_lightstylevalue[i], LIGHT_STYLE_NEWMAP);

    // A name that could end the command line queues nothing.
    Str_Copy(cl.worldmodel->name, "maps/a;quit.bsp", sizeof cl.worldmodel->name);
    Captured().clear();
    R_NewMapSetup();
    // The first map's command has already been run, so a count of 0 means this call added nothing.
    EXPECT_EQ(CL_QueuedCommandCount(), 0);
    EXPECT_TRUE(Printed("no map configuration"));
}

} // namespace
