// Alias models of both generations read back by hand: the 84-byte first-
// generation header, skins, skin vertices, triangles, single and grouped
// frames; the 68-byte second-generation header with its tables and commands.
#include "fmt_bytes.h"
#include "kit/draw.h"
#include "kit/mdl.h"
#include "kit/palette.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace fmt_test;

namespace {

// A 2-frame box (the second frame a group of two poses) with a single skin
// and a skin group of two images.
kit::AliasModel TestModel() {
    kit::AliasModel m;
    m.skin_width = 8;
    m.skin_height = 4;
    m.frames.push_back({{{"still", {}}}, {}});
    m.frames.push_back({{{"up1", {}}, {"up2", {}}}, {0.1f, 0.3f}});
    kit::AddBox(m, {-8, -8, 0}, {8, 8, 32}, 0, 0, 8, 4,
                [](const kit::Vec3 &c, int pose) { return kit::Vec3{c[0], c[1], c[2] + 4.0f * pose}; });
    m.skins.push_back({{kit::NewImage("a", 8, 4, 3)}, {}});
    m.skins.push_back({{kit::NewImage("b", 8, 4, 5), kit::NewImage("c", 8, 4, 6)}, {0.5f, 1.0f}});
    m.sync_type = 1;
    m.flags = 8;
    return m;
}

TEST(FmtMdl, FirstGenerationLayout) {
    std::string err;
    auto m = TestModel();
    auto b = kit::BuildMdl(m, &err);
    ASSERT_FALSE(b.empty()) << err;
    EXPECT_EQ(Str(b, 0, 4), "KXPO");
    for (At32 c : {At32{4, 6}, At32{48, 2}, At32{52, 8}, At32{56, 4}, At32{60, 24}, At32{64, 12}, At32{68, 2},
                   At32{72, 1}, At32{76, 8}})
        EXPECT_EQ(U32(b, c.offset), c.value) << "header offset " << c.offset;
    // Skins start at 84: single (type 0 + 32 bytes), then a group.
    size_t at = 84;
    EXPECT_EQ(U32(b, at), 0u);
    EXPECT_EQ(b[at + 4], 3);
    at += 4 + 32;
    EXPECT_EQ(U32(b, at), 1u);
    EXPECT_EQ(U32(b, at + 4), 2u);
    EXPECT_FLOAT_EQ(F32(b, at + 8), 0.5f);
    EXPECT_FLOAT_EQ(F32(b, at + 12), 1.0f);
    EXPECT_EQ(b[at + 16], 5);
    EXPECT_EQ(b[at + 16 + 32], 6);
    at += 16 + 64;
    // Skin vertices (seam, s, t), then triangles (front, v0, v1, v2).
    size_t skinverts = at, tris = at + 24 * 12;
    for (int i = 0; i < 24; i++) {
        ASSERT_LE(I32(b, skinverts + 12 * i + 4), 8);
        ASSERT_LE(I32(b, skinverts + 12 * i + 8), 4);
    }
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(U32(b, tris + 16 * i), 1u);
        for (int k = 1; k <= 3; k++) ASSERT_LT(U32(b, tris + 16 * i + 4 * k), 24u);
    }
    // Frames: a single one, then a group of two.
    size_t fr = tris + 12 * 16, pose = 8 + 16 + 24 * 4;
    EXPECT_EQ(U32(b, fr), 0u);
    EXPECT_EQ(Str(b, fr + 12, 16), "still");
    size_t g = fr + 4 + pose;
    EXPECT_EQ(U32(b, g), 1u);
    EXPECT_EQ(U32(b, g + 4), 2u);
    EXPECT_FLOAT_EQ(F32(b, g + 16), 0.1f);
    EXPECT_FLOAT_EQ(F32(b, g + 20), 0.3f);
    EXPECT_EQ(Str(b, g + 24 + 8, 16), "up1");
    EXPECT_EQ(Str(b, g + 24 + pose + 8, 16), "up2");
    EXPECT_EQ(g + 24 + 2 * pose, b.size());
    // Every vertex byte decodes (byte x scale + origin) to its corner; pose 2
    // of the file is the group's second pose, 8 units higher.
    float scale[3], origin[3];
    for (int k = 0; k < 3; k++) {
        scale[k] = F32(b, 8 + 4 * k);
        origin[k] = F32(b, 20 + 4 * k);
    }
    size_t poses[3] = {fr + 4, g + 24, g + 24 + pose};
    for (int p = 0; p < 3; p++)
        for (int v = 0; v < 24; v++)
            for (int k = 0; k < 3; k++) {
                float got = b[poses[p] + 24 + 4 * v + k] * scale[k] + origin[k];
                float want = m.frames[p == 0 ? 0 : 1].poses[p == 0 ? 0 : p - 1].vertices[v][k];
                ASSERT_NEAR(got, want, scale[k]) << "pose " << p << " vertex " << v << " axis " << k;
                ASSERT_LT(b[poses[p] + 24 + 4 * v + 3], 162) << "normal index";
            }
    // The box's top face (+z) points up: its normal index is the table's up vector.
    const auto &normals = kit::AliasNormals();
    int up = b[poses[0] + 24 + 4 * 16 + 3]; // face 4 (+z) starts at vertex 16
    EXPECT_GT(normals[up][2], 0.5f);
}

TEST(FmtMdl, NormalsAreUnitAndDistinct) {
    const auto &n = kit::AliasNormals();
    for (int i = 0; i < kit::kAliasNormals; i++) {
        float l = std::sqrt(n[i][0] * n[i][0] + n[i][1] * n[i][1] + n[i][2] * n[i][2]);
        ASSERT_NEAR(l, 1.0f, 1e-4f);
        EXPECT_EQ(kit::NearestNormal(n[i]), i);
    }
}

TEST(FmtMdl, RefusesWhatTheLoaderRejects) {
    struct Case {
        const char *what;
        void (*spoil)(kit::AliasModel &);
    } cases[] = {
        {"no frames", [](kit::AliasModel &m) { m.frames.clear(); }},
        {"no skins", [](kit::AliasModel &m) { m.skins.clear(); }},
        {"skin of the wrong size", [](kit::AliasModel &m) { m.skins[0].images[0].pixels.pop_back(); }},
        {"triangle index past the vertices", [](kit::AliasModel &m) { m.triangles[0].v[2] = 24; }},
        {"negative triangle index", [](kit::AliasModel &m) { m.triangles[0].v[0] = -1; }},
        {"zero group interval", [](kit::AliasModel &m) { m.frames[1].intervals[0] = 0; }},
        {"missing skin intervals", [](kit::AliasModel &m) { m.skins[1].intervals.clear(); }},
        {"17-character frame name", [](kit::AliasModel &m) { m.frames[0].poses[0].name = std::string(17, 'f'); }},
        {"pose with too few vertices", [](kit::AliasModel &m) { m.frames[0].poses[0].vertices.pop_back(); }},
        {"skin height 1024", [](kit::AliasModel &m) { m.skin_height = 1024; }},
        {"non-finite vertex", [](kit::AliasModel &m) { m.frames[0].poses[0].vertices[0][1] = NAN; }},
    };
    for (const auto &c : cases) {
        auto m = TestModel();
        c.spoil(m);
        std::string err;
        EXPECT_TRUE(kit::BuildMdl(m, &err).empty()) << c.what;
        EXPECT_FALSE(err.empty()) << c.what;
    }
}

TEST(FmtMdl, SecondGenerationLayout) {
    auto m = TestModel();
    m.skin_names = {"progs/box.pcx", "skins/box_alt.pcx"};
    std::string err;
    auto b = kit::BuildZ2(m, &err);
    ASSERT_FALSE(b.empty()) << err;
    EXPECT_EQ(Str(b, 0, 4), "KXP2");
    uint32_t frame_size = 40 + 4 * 24;
    for (At32 c : {At32{4, 8}, At32{8, 8}, At32{12, 4}, At32{16, frame_size}, At32{20, 2}, At32{24, 24},
                   At32{28, 24}, At32{32, 12}, At32{40, 3}, At32{44, 68}})
        EXPECT_EQ(U32(b, c.offset), c.value) << "header offset " << c.offset;
    uint32_t ofs_st = U32(b, 48), ofs_tris = U32(b, 52), ofs_frames = U32(b, 56), ofs_cmds = U32(b, 60), end = U32(b, 64);
    EXPECT_EQ(ofs_st, 68u + 2 * 64);
    EXPECT_EQ(ofs_tris, ofs_st + 24 * 4);
    EXPECT_EQ(ofs_frames, ofs_tris + 12 * 12);
    EXPECT_EQ(ofs_cmds, ofs_frames + 3 * frame_size);
    EXPECT_EQ(end, b.size());
    EXPECT_EQ(Str(b, 68, 64), "progs/box.pcx");
    EXPECT_EQ(Str(b, 68 + 64, 64), "skins/box_alt.pcx");
    EXPECT_EQ(Str(b, ofs_frames + 24, 16), "still");
    EXPECT_EQ(Str(b, ofs_frames + 2 * frame_size + 24, 16), "up2");
    for (int i = 0; i < 12; i++)
        for (int k = 0; k < 6; k++) ASSERT_LT(U16(b, ofs_tris + 12 * i + 2 * k), 24u);
    // Per-frame scale and translate decode the vertices.
    size_t f2 = ofs_frames + 2 * frame_size;
    float z = b[f2 + 40 + 4 * 16 + 2] * F32(b, f2 + 8) + F32(b, f2 + 20);
    EXPECT_NEAR(z, m.frames[1].poses[1].vertices[16][2], 0.2f);
    // Commands: 12 strips of three, then the terminating 0; U32 counts them.
    EXPECT_EQ(U32(b, 36), 12u * 10u + 1u);
    EXPECT_EQ(I32(b, ofs_cmds), 3);
    EXPECT_LT(U32(b, ofs_cmds + 12), 24u);
    EXPECT_EQ(I32(b, end - 4), 0);
}

TEST(FmtMdl, ReaderListsWhatTheWriterWrote) {
    kit::AliasInfo info;
    std::string err;
    ASSERT_TRUE(kit::ReadAliasModel(kit::BuildMdl(TestModel()), info, &err)) << err;
    EXPECT_EQ(info.generation, 1);
    ASSERT_EQ(info.frame_names.size(), 3u);
    EXPECT_EQ(info.frame_names[0], "still");
    auto second = TestModel();
    second.skin_names = {"a.pcx"};
    ASSERT_TRUE(kit::ReadAliasModel(kit::BuildZ2(second), info, &err)) << err;
    EXPECT_EQ(info.generation, 2);
    EXPECT_EQ(info.skin_names.at(0), "a.pcx");
    // Truncations at every length are refused or listed, never over-read.
    auto b = kit::BuildMdl(TestModel());
    for (size_t n = 0; n < b.size(); n += 7) {
        std::vector<uint8_t> cut(b.begin(), b.begin() + n);
        EXPECT_FALSE(kit::ReadAliasModel(cut, info)) << "cut at " << n;
    }
}

TEST(FmtMdl, BoxModelFramesGroupsSkinsAndFullbrights) {
    kit::BoxModelOptions o;
    o.mins = {-8, -8, 0};
    o.maxs = {8, 8, 16};
    o.frames = 2;
    o.step = {0, 10, 0};
    o.group_poses = 3;
    o.group_interval = 0.2f;
    o.skin_group = 2;
    o.colour = kit::kRed;
    o.fullbright = true;
    kit::AliasModel m = kit::MakeBoxModel(o);
    ASSERT_EQ(m.frames.size(), 3u);
    ASSERT_EQ(m.frames[2].poses.size(), 3u);
    EXPECT_FLOAT_EQ(m.frames[2].intervals[2], 0.6f);
    // Pose k is the box moved k steps: frame 1 by 10, the group's last pose by 40.
    auto ymin = [](const kit::MdlPose &p) {
        float lo = 1e9f;
        for (const auto &v : p.vertices) lo = std::min(lo, v[1]);
        return lo;
    };
    EXPECT_FLOAT_EQ(ymin(m.frames[0].poses[0]), -8.0f);
    EXPECT_FLOAT_EQ(ymin(m.frames[1].poses[0]), 2.0f);
    EXPECT_FLOAT_EQ(ymin(m.frames[2].poses[2]), 32.0f);
    // One skin group of two images on different ramps, each with a fullbright band.
    ASSERT_EQ(m.skins.size(), 1u);
    ASSERT_EQ(m.skins[0].images.size(), 2u);
    for (const auto &img : m.skins[0].images) {
        int fullbright = 0;
        for (uint8_t p : img.pixels) fullbright += p >= kit::kFullbrightFirst && p < 255;
        EXPECT_EQ(fullbright, 32 * 8) << "a band a quarter of the skin high";
    }
    EXPECT_NE(m.skins[0].images[0].pixels[1] & 0xF0, m.skins[0].images[1].pixels[1] & 0xF0);
    EXPECT_EQ(m.skins[0].images[0].pixels[0], 0) << "a black top-left texel keeps the engine's flood fill off";
    std::string err;
    auto b = kit::BuildMdl(m, &err);
    ASSERT_FALSE(b.empty()) << err;
    EXPECT_EQ(U32(b, 48), 1u);   // skins
    EXPECT_EQ(U32(b, 68), 3u);   // frames
    EXPECT_EQ(U32(b, 84), 1u);   // the skin entry is a group
    EXPECT_EQ(U32(b, 88), 2u);
    EXPECT_FALSE(kit::BuildZ2(m, &err).empty()) << err;
}

TEST(FmtMdl, BaseModelsBuild) {
    std::string err;
    auto player = kit::MakePlayerModel();
    auto b = kit::BuildMdl(player, &err);
    ASSERT_FALSE(b.empty()) << err;
    // Standing, the figure fills the player hull from the feet (z -24) up.
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    for (const auto &v : player.frames[0].poses[0].vertices)
        for (int k = 0; k < 3; k++) {
            lo[k] = std::min(lo[k], v[k]);
            hi[k] = std::max(hi[k], v[k]);
        }
    EXPECT_FLOAT_EQ(lo[2], -24.0f);
    EXPECT_LE(hi[2], 32.0f);
    EXPECT_GE(lo[0], -16.0f);
    EXPECT_LE(hi[1], 16.0f);
    EXPECT_EQ(U32(b, 68), 15u);
    // Its skin uses the shirt (16-31) and trouser (96-111) ranges.
    bool shirt = false, pants = false;
    for (uint8_t p : player.skins[0].images[0].pixels) {
        shirt |= p >= 16 && p < 32;
        pants |= p >= 96 && p < 112;
    }
    EXPECT_TRUE(shirt && pants);
    for (int ramp : {kit::kFire, kit::kGlow}) {
        auto bolt = kit::MakeBoltModel(ramp, 1);
        ASSERT_FALSE(kit::BuildMdl(bolt, &err).empty()) << err;
        for (uint8_t p : bolt.skins[0].images[0].pixels) ASSERT_GE(p, kit::kFullbrightFirst) << "bolts glow";
        float xmax = 0;
        for (const auto &v : bolt.frames[0].poses[0].vertices) xmax = std::max(xmax, v[0]);
        EXPECT_FLOAT_EQ(xmax, 30.0f) << "one beam segment is 30 units";
    }
}

} // namespace
