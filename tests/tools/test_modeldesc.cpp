// Model descriptions: the shapes' faces wound outwards with their skin
// rectangles, key poses placed through the part hierarchy and interpolated
// into frames and frame groups (looped or not, angles the shorter way), the
// painted skin with the player-colour ramps, and the refusals with their line.
#include "kit/mdl.h"
#include "kit/modeldesc.h"
#include "kit/palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

kit::AliasModel Build(const std::string &text) {
    kit::AliasModel m;
    std::string error;
    EXPECT_TRUE(kit::BuildModelDescription(text, m, &error)) << error;
    return m;
}

kit::Vec3 Centroid(const kit::MdlPose &p, size_t first, size_t count) {
    kit::Vec3 c{0, 0, 0};
    for (size_t i = first; i < first + count; i++)
        for (int k = 0; k < 3; k++) c[k] += p.vertices[i][k] / float(count);
    return c;
}

// Every triangle clockwise seen from outside: (c - a) x (b - a) points away
// from the shape's centre.
void ExpectOutwards(const kit::AliasModel &m, const kit::Vec3 &centre) {
    const auto &v = m.frames[0].poses[0].vertices;
    for (const auto &t : m.triangles) {
        const auto &a = v[t.v[0]], &b = v[t.v[1]], &c = v[t.v[2]];
        kit::Vec3 u{c[0] - a[0], c[1] - a[1], c[2] - a[2]}, w{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        kit::Vec3 n{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        float out = 0;
        for (int k = 0; k < 3; k++) out += n[k] * ((a[k] + b[k] + c[k]) / 3 - centre[k]);
        EXPECT_GT(out, 0) << "triangle " << t.v[0] << " " << t.v[1] << " " << t.v[2];
    }
}

TEST(ModelDescription, ShapesAreClosedOutwardFacingAndMappedOntoTheirSkinRectangles) {
    struct Case {
        const char *shape;
        size_t vertices, triangles;
    } cases[] = {{"box", 24, 12}, {"pyramid", 16, 6}, {"diamond", 24, 8}, {"cylinder sides 6", 6 * 4 + 2 * 6, 6 * 2 + 2 * 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shape);
        std::string shape = c.shape, extra;
        if (size_t sp = shape.find(' '); sp != std::string::npos) extra = shape.substr(sp), shape = shape.substr(0, sp);
        auto m = Build("skin 32 32\npart p " + shape + " -4 -6 0 4 6 20 skin 8 4 16 8" + extra + "\n");
        ASSERT_EQ(m.skin_vertices.size(), c.vertices);
        ASSERT_EQ(m.triangles.size(), c.triangles);
        ExpectOutwards(m, {0, 0, 10});
        for (const auto &sv : m.skin_vertices) {
            EXPECT_GE(sv.s, 8);
            EXPECT_LE(sv.s, 24);
            EXPECT_GE(sv.t, 4);
            EXPECT_LE(sv.t, 12);
        }
        // The shape fills its box and no more.
        float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
        for (const auto &p : m.frames[0].poses[0].vertices)
            for (int k = 0; k < 3; k++) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
        EXPECT_NEAR(lo[0], -4, 1e-4);
        EXPECT_NEAR(hi[0], 4, 1e-4);
        EXPECT_NEAR(lo[2], 0, 1e-4);
        EXPECT_NEAR(hi[2], 20, 1e-4);
    }

    // A box's front (+x) face takes its own rectangle, upright: bottom-left,
    // top-left, top-right, bottom-right seen from the front.
    auto m = Build("skin 64 32\npart head box -5 -5 0 5 5 10 skin 0 0 16 16 front 16 0 16 16\n");
    const auto &v = m.frames[0].poses[0].vertices;
    // Each face has four vertices of its own; only the face at x 5 uses the front rectangle.
    for (size_t f = 0; f < m.skin_vertices.size(); f += 4) {
        bool front = v[f][0] == 5 && v[f + 1][0] == 5 && v[f + 2][0] == 5 && v[f + 3][0] == 5;
        for (size_t i = f; i < f + 4; i++) {
            EXPECT_GE(m.skin_vertices[i].s, front ? 16 : 0) << "vertex " << i;
            EXPECT_LE(m.skin_vertices[i].s, front ? 32 : 16) << "vertex " << i;
        }
    }
    for (size_t i = 0; i < 4; i++) {
        // Looking at the face (toward -x), -y is on the left and z 0 at the bottom.
        EXPECT_EQ(m.skin_vertices[i].s == 16, v[i][1] == -5) << "vertex " << i;
        EXPECT_EQ(m.skin_vertices[i].t == 16, v[i][2] == 0) << "vertex " << i;
    }
}

TEST(ModelDescription, KeyPosesAreInterpolatedIntoFramesAndGroups) {
    const std::string parts = "skin 16 16\npart p box -1 -1 -1 1 1 1 skin 0 0 16 16\npose up p move 0 0 8\n";
    struct Case {
        const char *frames;
        std::vector<float> heights;   // the part's centre in each pose, in file order
    } cases[] = {
        {"frames lift 3 rest up", {0, 4, 8}},
        {"frames bob 4 rest up loop", {0, 4, 8, 4}},
        {"frames still 2 up", {8, 8}},
        {"frame a up\nframe b rest", {8, 0}},
        {"group g 4 0.1 rest up loop", {0, 4, 8, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frames);
        auto m = Build(parts + c.frames + "\n");
        std::vector<float> heights;
        for (const auto &f : m.frames)
            for (const auto &p : f.poses) heights.push_back(Centroid(p, 0, p.vertices.size())[2]);
        ASSERT_EQ(heights.size(), c.heights.size());
        for (size_t i = 0; i < heights.size(); i++) EXPECT_NEAR(heights[i], c.heights[i], 1e-4) << "pose " << i;
    }
    // Numbered frames and group members are named after the base; a group
    // plays its poses 0.1 s apart.
    auto m = Build(parts + "frames walk 2 rest up\ngroup spin 3 0.1 rest up\n");
    ASSERT_EQ(m.frames.size(), 3u);
    EXPECT_EQ(m.frames[0].poses[0].name, "walk1");
    EXPECT_EQ(m.frames[1].poses[0].name, "walk2");
    ASSERT_EQ(m.frames[2].poses.size(), 3u);
    EXPECT_EQ(m.frames[2].poses[2].name, "spin3");
    ASSERT_EQ(m.frames[2].intervals.size(), 3u);
    EXPECT_FLOAT_EQ(m.frames[2].intervals[0], 0.1f);
    EXPECT_FLOAT_EQ(m.frames[2].intervals[2], 0.3f);
    // Without frame lines the model has one frame at rest.
    EXPECT_EQ(Build("skin 16 16\npart p box 0 0 0 1 1 1 skin 0 0 4 4\n").frames.size(), 1u);
}

TEST(ModelDescription, PartsTurnAboutTheirPivotsAndCarryTheirChildren) {
    // An arm hanging from a shoulder at z 10 with a hand below it: swung
    // forward (pitch -90) the hand points ahead along +x; the whole model
    // then turned left (yaw 90) carries both round to +y.
    const std::string text = "skin 16 16\n"
                             "part arm box -1 -1 0 1 1 10 skin 0 0 4 4 pivot 0 0 10\n"
                             "part hand box -1 -1 -2 1 1 0 skin 0 0 4 4 parent arm\n"
                             "pose reach arm turn -90 0 0\n"
                             "pose turned like reach all turn 0 90 0\n"
                             "frame a reach\nframe b turned\n";
    auto m = Build(text);
    const auto &reach = m.frames[0].poses[0], &turned = m.frames[1].poses[0];
    kit::Vec3 hand = Centroid(reach, 24, 24);
    EXPECT_NEAR(hand[0], 11, 1e-3);
    EXPECT_NEAR(hand[1], 0, 1e-3);
    EXPECT_NEAR(hand[2], 10, 1e-3);
    hand = Centroid(turned, 24, 24);
    EXPECT_NEAR(hand[0], 0, 1e-3);
    EXPECT_NEAR(hand[1], 11, 1e-3);

    // Angles go the shorter way, so keys a third of a turn apart, looped,
    // spin on all the way round: a point at x 10 visits every 60 degrees.
    auto spin = Build("skin 16 16\npart p box 9 -1 -1 11 1 1 skin 0 0 4 4\n"
                      "pose a all turn 0 0 0\npose b all turn 0 120 0\npose c all turn 0 240 0\n"
                      "frames turn 6 a b c loop\n");
    ASSERT_EQ(spin.frames.size(), 6u);
    for (int i = 0; i < 6; i++) {
        kit::Vec3 p = Centroid(spin.frames[size_t(i)].poses[0], 0, 24);
        double want = i * 60 * M_PI / 180;
        EXPECT_NEAR(p[0], 10 * std::cos(want), 1e-3) << "frame " << i;
        EXPECT_NEAR(p[1], 10 * std::sin(want), 1e-3) << "frame " << i;
    }

    // A part's own turn on its line holds in every pose; scale grows it
    // about its pivot.
    auto grown = Build("skin 16 16\npart p box -1 -1 0 1 1 2 skin 0 0 4 4 pivot 0 0 0\npose big p scale 2 1 3\n"
                       "frame f big\n");
    float top = -1e9f, side = -1e9f;
    for (const auto &v : grown.frames[0].poses[0].vertices) top = std::max(top, v[2]), side = std::max(side, v[0]);
    EXPECT_NEAR(top, 6, 1e-4);
    EXPECT_NEAR(side, 2, 1e-4);
}

TEST(ModelDescription, TheSkinIsPaintedAndKeepsThePlayerColourRanges) {
    auto m = Build("skin 16 8 grey 2\n"
                   "paint 0 0 8 4 brown 9\n"
                   "paint 8 0 8 4 gold\n"
                   "shade 0 4 16 4 red 0 15 across\n"
                   "paint 4 4 2 2 250\n"
                   "part p box 0 0 0 1 1 1 skin 0 0 16 8\n"
                   "flags rotate rocket\nsync random\neye 0 0 10\n");
    ASSERT_EQ(m.skins.size(), 1u);
    const auto &px = m.skins[0].images[0].pixels;
    ASSERT_EQ(px.size(), 16u * 8u);
    auto at = [&](int x, int y) { return int(px[size_t(y) * 16 + x]); };
    EXPECT_EQ(at(0, 0), 0) << "the top-left texel stays black (the engine floods from that corner)";
    EXPECT_EQ(at(3, 1), kit::RampColour(kit::kBrown, 9));
    EXPECT_GE(at(3, 1), 16);
    EXPECT_LE(at(3, 1), 31);
    EXPECT_GE(at(12, 1), 96) << "the trousers' ramp";
    EXPECT_LE(at(12, 1), 111);
    EXPECT_EQ(at(0, 6), kit::RampColour(kit::kRed, 0));
    EXPECT_EQ(at(15, 6), kit::RampColour(kit::kRed, 15));
    EXPECT_EQ(at(4, 4), 250);
    EXPECT_EQ(m.flags, 9);
    EXPECT_EQ(m.sync_type, 1);
    EXPECT_FLOAT_EQ(m.eye[2], 10);
    std::string error;
    EXPECT_FALSE(kit::BuildMdl(m, &error).empty()) << error;
}

TEST(ModelDescription, BadDescriptionsAreRefusedWithTheirLine) {
    const std::string ok = "skin 16 16\npart p box 0 0 0 4 4 4 skin 0 0 8 8\n";
    struct Case {
        std::string text, message;
    } cases[] = {
        {"part p box 0 0 0 1 1 1 skin 0 0 4 4\n", "no \"skin W H\" line"},
        {"skin 16 16\n", "no parts"},
        {"skin 16 16\nbox 1 2 3\n", "line 2: unknown command \"box\""},
        {"skin 16 16\npart p cone 0 0 0 1 1 1 skin 0 0 4 4\n", "line 2: shape must be box, pyramid, diamond or cylinder"},
        {"skin 16 16\npart p box 0 0 0 0 1 1 skin 0 0 4 4\n", "line 2: part \"p\" has no volume"},
        {"skin 16 16\npart p box 0 0 0 1 1 1\n", "line 2: part \"p\" needs \"skin X Y W H\""},
        {"skin 16 16\npart p box 0 0 0 1 1 1 skin 8 8 16 4\n", "line 2: part \"p\" reaches outside the skin"},
        {"skin 16 16\npart p box 0 0 0 1 1 1 skin 0 0 4 4 parent q\n", "line 2: parent \"q\" is not a part defined above"},
        {ok + "part p box 0 0 0 1 1 1 skin 0 0 4 4\n", "line 3: part \"p\" is defined twice"},
        {ok + "pose a q turn 0 0 0\n", "line 3: \"q\" is not a part defined above"},
        {ok + "pose a p spin 0 0 0\n", "line 3: \"spin\" is not turn, move or scale"},
        {ok + "pose a p scale 0\n", "line 3: scale factors lie above 0"},
        {ok + "frame a nowhere\n", "line 3: pose \"nowhere\" is not defined"},
        {ok + "frames averyveryverylong 10 rest\n", "line 3: frame name \"averyveryverylong\" and its number must fit"},
        {ok + "group g 1 0.1 rest\n", "line 3: pose count must be a whole number from 2 to 256"},
        {ok + "paint 0 0 4 4 mauve\n", "line 3: colour must be a number, not \"mauve\""},
        {ok + "paint 0 0 4 4 red 16\n", "line 3: shade must be a whole number from 0 to 15"},
        {"paint 0 0 4 4 red\n", "line 1: paint after a \"skin W H\" line"},
        {ok + "part q box 0 0 0 9999 1 1 skin 0 0 4 4\n", "line 3: coordinates lie within -4096..4096"},
        {ok + "flags sparkly\n", "line 3: flag must be a number, not \"sparkly\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        kit::AliasModel m;
        std::string error;
        EXPECT_FALSE(kit::BuildModelDescription(c.text, m, &error));
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        EXPECT_TRUE(m.frames.empty());
    }
    // A model past the format's limits is refused with the writer's reason.
    std::string many = "skin 16 16\n";
    for (int i = 0; i < 200; i++) many += "part p" + std::to_string(i) + " box 0 0 0 1 1 1 skin 0 0 4 4\n";
    kit::AliasModel m;
    std::string error;
    EXPECT_FALSE(kit::BuildModelDescription(many, m, &error));
    EXPECT_EQ(error, "vertex count must be 1-4095");
}

} // namespace
