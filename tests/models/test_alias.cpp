// Alias models: kit-built models of both generations load through the model
// table with the bounds, frames and skins they hold, live in the cache and
// come back after a flush, get their per-name properties, and malformed files
// are refused with the loaders' messages.
#include "models_fixture.h"

#include "kit/mdl.h"

#include <cmath>

using namespace modtest;

namespace {

// Builds one box figure with the test kit, writes it in both alias formats, and checks what the
// loaders make of it. The good image goes through the model table, and its header, skins and
// drawing commands are compared with the known shape: 24 vertices, 12 triangles and 5 poses. The
// damage tests patch single fields in copies of that image and look for the expected message. The
// byte offsets and counts in those tests follow from the figure, so changing its skins, frames or
// box means working them out again.
kit::Image8 Skin(int w, int h, uint8_t fill) {
    kit::Image8 img;
    img.width = w;
    img.height = h;
    img.pixels.assign(size_t(w) * h, fill);
    img.pixels[0] = 1;   // a one-pixel background, so the flood fill keeps the rest
    return img;
}

// A box figure: two single frames and a group of three poses; one plain skin
// with fullbright pixels and a group of two skins.
kit::AliasModel BoxModel() {
    // Gives the two single frames, walk1 and walk2, which become poses 0 and 1. The group added
    // below takes poses 2 to 4.
    kit::AliasModel m = kit::EmptyModel(32, 16, 2, "walk");
    kit::MdlFrame group;
    for (int i = 0; i < 3; i++) group.poses.push_back(kit::MdlPose{"fly" + std::to_string(i), {}});
    group.intervals = {0.1f, 0.2f, 0.3f};
    m.frames.push_back(group);
    kit::MdlSkin plain;
    plain.images.push_back(Skin(32, 16, 20));
    // The only fullbright pixel in the figure. It is why the first skin gets a fullbright texture
    // and the pair does not.
    plain.images[0].pixels[40] = 240;
    kit::MdlSkin pair;
    pair.images = {Skin(32, 16, 30), Skin(32, 16, 31)};
    pair.intervals = {0.1f, 0.2f};
    m.skins = {plain, pair};
    // Each pose moves the box one unit along x, so the bounds over all poses run from -10 in pose
    // 0 to 10 + 4 = 14 in pose 4. The group has to be in place by now for its poses to be counted.
    kit::AddBox(m, {-10, -20, -30}, {10, 20, 40}, 0, 0, 32, 16,
                [](const kit::Vec3 &c, int pose) { return kit::Vec3{c[0] + pose, c[1], c[2]}; });
    return m;
}

// A failed build is reported but does not stop the test; the caller then gets an empty image.
std::vector<uint8_t> Mdl(const kit::AliasModel &m) {
    std::string error;
    std::vector<uint8_t> b = kit::BuildMdl(m, &error);
    EXPECT_FALSE(b.empty()) << error;
    return b;
}

// Offsets of the first-generation header fields.
enum { MDL_SKINS = 48, MDL_WIDTH = 52, MDL_HEIGHT = 56, MDL_VERTS = 60, MDL_TRIS = 64, MDL_FRAMES = 68 };

}  // namespace

TEST_F(ModelTest, FirstGenerationModelLoadsIntoTheCache) {
    Write("progs/box.mdl", Mdl(BoxModel()));
    model *m = Mod_ForName("progs/box.mdl", true);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, mod_alias);
    EXPECT_EQ(m->alias_generation, 1);
    // The group counts as one frame here, although it holds three of the five poses.
    EXPECT_EQ(m->frame_count, 3);
    EXPECT_TRUE(m->draw_polygons);
    // Bounds of every pose, within the byte quantisation of the format.
    const float want_min[3] = {-10, -20, -30}, want_max[3] = {14, 20, 40};
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(m->mins[k], want_min[k], 0.5f) << k;
        EXPECT_NEAR(m->maxs[k], want_max[k], 0.5f) << k;
    }

    const alias_header *h = static_cast<const alias_header *>(Mod_Extradata(m));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->skin_count, 2);
    EXPECT_EQ(h->vertex_count, 24);
    EXPECT_EQ(h->triangle_count, 12);
    EXPECT_EQ(h->pose_count, 5);
    const alias_framedesc *f = Alias_Frames(h);
    EXPECT_STREQ(f[0].name, "walk1");
    // The two single frames use poses 0 and 1, so the group starts at pose 2.
    EXPECT_EQ(f[2].first_pose, 2);
    EXPECT_EQ(f[2].pose_count, 3);
    EXPECT_FLOAT_EQ(f[2].interval, 0.1f);

    // Skins: a single skin fills all four slots; a pair alternates 0, 1, 0, 1.
    const gltexture *s0 = GL_FindTexture("progs/box_0");
    ASSERT_NE(s0, nullptr);
    for (int k = 0; k < 4; k++) EXPECT_EQ(h->skin_textures[0][k], s0->texnum);
    EXPECT_NE(h->fullbright_textures[0][0], 0);
    EXPECT_NE(GL_FindTexture("fbrm_progs/box_0"), nullptr);
    const gltexture *g0 = GL_FindTexture("progs/box.mdl_1_0"), *g1 = GL_FindTexture("progs/box.mdl_1_1");
    ASSERT_TRUE(g0 && g1);
    const int want[4] = {g0->texnum, g1->texnum, g0->texnum, g1->texnum};
    for (int k = 0; k < 4; k++) EXPECT_EQ(h->skin_textures[1][k], want[k]) << k;
    EXPECT_EQ(h->fullbright_textures[1][0], 0);
    // skin_pixels holds byte offsets from the start of the header, not pointers. The entry for the
    // pair leads to its first image, filled with 30.
    const uint8_t *pixels = reinterpret_cast<const uint8_t *>(h) + h->skin_pixels[1];
    EXPECT_EQ(pixels[100], 30);
    // The one-pixel background took its neighbour's colour.
    EXPECT_EQ((reinterpret_cast<const uint8_t *>(h) + h->skin_pixels[0])[0], 20);

    // The commands cover every triangle once and walk the whole vertex order.
    const int *cmd = Alias_Commands(h);
    int tris = 0, verts = 0;
    while (int count = *cmd++) {
        int n = count < 0 ? -count : count;
        ASSERT_GE(n, 3);
        tris += n - 2;
        verts += n;
        for (int i = 0; i < n; i++, cmd += 2) {
            // The texture coordinates are floats stored in int slots, so their bits are copied
            // rather than converted.
            float s, t;
            memcpy(&s, cmd, 4);
            memcpy(&t, cmd + 1, 4);
            EXPECT_TRUE(s > 0 && s < 1.6f && t > 0 && t < 1.1f) << s << " " << t;
        }
    }
    EXPECT_EQ(tris, 12);
    // A pose stores its vertices in command order, so the counts must add up to exactly
    // pose_verts.
    EXPECT_EQ(verts, h->pose_verts);

    // A flushed cache brings the block back on demand; the slot is unchanged.
    Cache_FlushAll();
    EXPECT_EQ(m->cache.data, nullptr);
    const alias_header *again = static_cast<const alias_header *>(Mod_Extradata(m));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->pose_count, 5);
    EXPECT_EQ(again->skin_textures[0][0], s0->texnum);   // the same texture, not a new one
    Mod_ResetTable();
    EXPECT_FALSE(m->needs_load);                          // alias models survive a level change
}

TEST_F(ModelTest, FirstGenerationLimitsAndDamage) {
    const std::vector<uint8_t> good = Mdl(BoxModel());
    struct Case {
        const char *what;
        void (*patch)(std::vector<uint8_t> &);
        const char *message;
    };
    // The ranges in the messages exclude their upper end: a height of 1024 and a count of 4096
    // vertices are refused although the text names them as the limit.
    const Case cases[] = {
        {"no frames", [](std::vector<uint8_t> &b) { Put32(b, MDL_FRAMES, 0); },
         "model progs/bad.mdl has an invalid VALUE (0 exceeds 1 - 2048)\n"},
        {"version", [](std::vector<uint8_t> &b) { Put32(b, 4, 7); }, "progs/bad.mdl has wrong version number (7 should be 6)"},
        {"skin height", [](std::vector<uint8_t> &b) { Put32(b, MDL_HEIGHT, 1024); },
         "model progs/bad.mdl has an invalid VALUE (1024 exceeds 0 - 1024)\n"},
        {"vertices", [](std::vector<uint8_t> &b) { Put32(b, MDL_VERTS, 4096); },
         "model progs/bad.mdl has an invalid VALUE (4096 exceeds 0 - 4096)\n"},
        {"triangles", [](std::vector<uint8_t> &b) { Put32(b, MDL_TRIS, uint32_t(-1)); },
         "model progs/bad.mdl has an invalid VALUE (-1 exceeds 0 - 8192)\n"},
        {"no skins", [](std::vector<uint8_t> &b) { Put32(b, MDL_SKINS, 0); }, "Mod_LoadAliasModel: Invalid # of skins: 0\n"},
        {"skin width", [](std::vector<uint8_t> &b) { Put32(b, MDL_WIDTH, 0); }, "bad skin size"},
        {"truncated", [](std::vector<uint8_t> &b) { b.resize(b.size() - 10); }, "Mod_LoadAliasModel: progs/bad.mdl is truncated"},
        {"many skins", [](std::vector<uint8_t> &b) { Put32(b, MDL_SKINS, 1000); }, "is truncated"},
        {"triangle vertex", [](std::vector<uint8_t> &b) {
             // The first triangle follows the header, the skins and 24 skin vertices.
             size_t at = 84 + (4 + 512) + (4 + 4 + 8 + 2 * 512) + 24 * 12 + 4;
             // The sum skips an 84-byte header, a single skin (type and 32 * 16 pixels), the skin
             // pair (type, count, two intervals, two images), 24 skin vertices of 12 bytes, and
             // the triangle's leading int. Valid indices run from 0 to 23, so 24 is the first bad
             // one.
             Put32(b, at, 24);
         }, "triangle 0 of progs/bad.mdl names a vertex past the end"},
    };
    for (const Case &c : cases) {
        // Every row patches its own copy, so the damage does not add up.
        std::vector<uint8_t> b = good;
        c.patch(b);
        EXPECT_EQ(LoadError("progs/bad.mdl", b).find(c.message) != std::string::npos, true)
            << c.what << ": " << LoadError("progs/bad.mdl", b);
        // A refused model must stay marked as not loaded, or a later request would take the slot
        // for a usable model.
        EXPECT_TRUE(Mod_FindSlot("progs/bad.mdl")->needs_load) << c.what;
    }
    // The unpatched image must load, which shows that the refusals above come from the patches.
    EXPECT_EQ(LoadError("progs/good.mdl", good), "<no error>");
}

TEST_F(ModelTest, FrameGroupIntervalsMustBePositive) {
    kit::AliasModel m = BoxModel();
    std::vector<uint8_t> b = Mdl(m);
    // Find the group's first interval: the float 0.1 after its count (3) and bounds.
    size_t at = 0;
    // The group's count is followed by two 4-byte bounds, so its intervals start 12 bytes after
    // the count. Requiring a count of 3 keeps the skin pair, which has the same first two
    // intervals, from matching. Steps of four suffice because the blocks before it are multiples
    // of four bytes long.
    for (size_t i = 0; i + 16 <= b.size(); i += 4)
        if (Get32(b, i) == 3 && GetF(b, i + 12) == 0.1f && GetF(b, i + 16) == 0.2f) at = i + 12;
    // A match gives at least 12, so 0 can only mean that nothing was found.
    ASSERT_NE(at, 0u);
    PutF(b, at, 0);
    EXPECT_NE(LoadError("progs/bad.mdl", b).find("interval<=0"), std::string::npos);
}

TEST_F(ModelTest, EffectModelsNeedNoFile) {
    // No file is written first, so the model has to come from its name alone, even with loading
    // marked as required.
    model *m = Mod_ForName("progs/fx_lux.mdl", true);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->builtin_effect);
    EXPECT_FALSE(m->draw_polygons);
    EXPECT_EQ(m->effect_type, 21);
    EXPECT_TRUE(m->no_shadow);
    EXPECT_EQ(m->frame_count, 1);
    EXPECT_NE(Mod_Extradata(m), nullptr);
    // Asking again keeps the model and its mark.
    EXPECT_EQ(Mod_ForName("progs/fx_lux.mdl", true), m);
    EXPECT_TRUE(m->builtin_effect);
}

TEST_F(ModelTest, PerNameProperties) {
    // All names load the same bytes, so any difference between the rows comes from the name.
    const std::vector<uint8_t> b = Mdl(BoxModel());
    struct {
        const char *name;
        float glow;
        int effect, corona, no_shadow, unlit;
    } cases[] = {
        {"progs/missile.mdl", 6, 1, 0, 1, 0},     {"progs/flame2.mdl", 0, 4, 90, 1, 1},
        {"progs/fire.mdl", 0, 2, 0, 1, 0},        {"progs/lavaball.mdl", 0, 9, 220, 1, 1},
        {"progs/bolt2.mdl", 24, 17, 0, 1, 1},      {"progs/k_spike.mdl", 0, 3, 40, 1, 0},
        {"progs/glow_red.mdl", 24, 15, 0, 0, 0},  {"progs/multimisil.mdl", 6, 7, 0, 0, 0},
        {"progs/gib1.mdl", 0, 23, 0, 1, 0},       {"progs/candle_a.mdl", 0, 25, 0, 0, 0},
        {"progs/player.mdl", 0, 27, 0, 0, 0},     {"progs/gexp.mdl", 20, 0, 0, 1, 1},
        {"progs/quaddama.mdl", 0, 0, 90, 1, 0},   {"progs/soldier.mdl", 0, 0, 0, 0, 0},
    };
    for (auto &c : cases) {
        model *m = LoadBytes(c.name, b);
        EXPECT_FLOAT_EQ(m->glow_radius, c.glow) << c.name;
        EXPECT_EQ(m->effect_type, c.effect) << c.name;
        EXPECT_EQ(m->corona_size, c.corona) << c.name;
        EXPECT_EQ(m->no_shadow, c.no_shadow) << c.name;
        EXPECT_EQ(m->unlit, c.unlit) << c.name;
        EXPECT_TRUE(m->draw_polygons) << c.name;
    }
    // The slot still holds the model loaded by the first row, so its colour can be read after the
    // loop.
    EXPECT_FLOAT_EQ(Mod_FindSlot("progs/missile.mdl")->glow_colour[1], 0.49f);
}

TEST_F(ModelTest, SecondGenerationModelLoads) {
    kit::AliasModel src = BoxModel();
    // This format stores the names of skin files, so the images in the figure play no part here.
    src.skin_names = {"progs/skins/box.pcx", "progs/skins/box2.pcx"};
    std::string error;
    std::vector<uint8_t> b = kit::BuildZ2(src, &error);
    ASSERT_FALSE(b.empty()) << error;
    Write("progs/boxz2.mdl", b);
    model *m = Mod_ForName("progs/boxz2.mdl", true);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->alias_generation, 2);
    EXPECT_EQ(m->frame_count, 5);      // every pose is a frame of its own
    EXPECT_EQ(m->sync_type, 1);
    EXPECT_EQ(m->flags, 0);
    // The bounds are compared exactly here, unlike the first-generation test, which allows for
    // quantisation.
    EXPECT_EQ(m->mins[0], -10);
    EXPECT_EQ(m->maxs[2], 40);
    const z2_header *h = static_cast<const z2_header *>(Mod_Extradata(m));
    EXPECT_EQ(h->skin_count, 2);
    EXPECT_EQ(h->skin_textures[0], 0);  // no skin files on a server: handle 0, still loads
    EXPECT_EQ(h->triangle_count, 12);
    EXPECT_EQ(Z2_Triangles(h)[11].vertex[0] < 24, true);
    int tris = 0;
    // Here each vertex takes three slots, the last being a vertex index, which must stay below the
    // 24 vertices of the box. A zero count ends the loop.
    for (const int *cmd = Z2_Commands(h); int count = *cmd++;) {
        int n = count < 0 ? -count : count;
        tris += n - 2;
        for (int i = 0; i < n; i++, cmd += 3) EXPECT_LT(cmd[2], 24);
    }
    EXPECT_EQ(tris, 12);
    Cache_FlushAll();
    EXPECT_EQ(static_cast<const z2_header *>(Mod_Extradata(m))->frame_count, 5);
}

TEST_F(ModelTest, SecondGenerationDamage) {
    kit::AliasModel src = BoxModel();
    src.skin_names = {"a.pcx"};
    const std::vector<uint8_t> good = kit::BuildZ2(src);
    ASSERT_FALSE(good.empty());
    // Byte positions of header fields: first the element counts, then the file offsets of the
    // tables.
    enum { SKINS = 20, VERTS = 24, STS = 28, TRIS = 32, CMDS = 36, FRAMES = 40, OFS_TRIS = 52, OFS_CMDS = 60, OFS_END = 64 };
    struct Case {
        const char *what;
        void (*patch)(std::vector<uint8_t> &);
        const char *message;
    };
    // A triangle holds three 16-bit vertex indices and then three texture indices, so + 6 reaches
    // the first texture index. In the commands, + 12 skips the count and two coordinates to reach
    // the first vertex index. The bad indices equal the table size, one past the last valid entry.
    // The skin name row fills the whole 64-byte field, leaving no room for a closing zero.
    const Case cases[] = {
        {"version", [](std::vector<uint8_t> &b) { Put32(b, 4, 9); }, "progs/badz2.mdl has wrong version number (9 should be 8)"},
        {"triangles", [](std::vector<uint8_t> &b) { Put32(b, TRIS, 0); }, "progs/badz2.mdl has invalid number of triangles: 0"},
        {"vertices", [](std::vector<uint8_t> &b) { Put32(b, VERTS, 2049); }, "progs/badz2.mdl has invalid number of vertices: 2049"},
        {"frames", [](std::vector<uint8_t> &b) { Put32(b, FRAMES, 1025); }, "progs/badz2.mdl has invalid number of frames: 1025"},
        {"skins", [](std::vector<uint8_t> &b) { Put32(b, SKINS, 33); }, "progs/badz2.mdl has invalid number of skins: 33"},
        {"end offset", [](std::vector<uint8_t> &b) { Put32(b, OFS_END, 0x7fffffff); }, "progs/badz2.mdl is not a valid model"},
        {"table offset", [](std::vector<uint8_t> &b) { Put32(b, OFS_TRIS, Get32(b, OFS_END)); }, "progs/badz2.mdl is not a valid model"},
        {"table past end", [](std::vector<uint8_t> &b) { Put32(b, CMDS, Get32(b, CMDS) + 1000); }, "progs/badz2.mdl is not a valid model"},
        {"end past file", [](std::vector<uint8_t> &b) { b.resize(b.size() - 4); }, "progs/badz2.mdl is not a valid model"},
        {"frame size", [](std::vector<uint8_t> &b) { Put32(b, 16, Get32(b, 16) + 4); }, "progs/badz2.mdl is not a valid model"},
        {"triangle vertex", [](std::vector<uint8_t> &b) { Put16(b, Get32(b, OFS_TRIS), 24); }, "progs/badz2.mdl has invalid vertex indices"},
        {"triangle st", [](std::vector<uint8_t> &b) { Put16(b, Get32(b, OFS_TRIS) + 6, uint16_t(Get32(b, STS))); }, "progs/badz2.mdl has invalid vertex indices"},
        {"command vertex", [](std::vector<uint8_t> &b) { Put32(b, Get32(b, OFS_CMDS) + 12, 24); }, "progs/badz2.mdl has invalid vertex indices"},
        {"no terminator", [](std::vector<uint8_t> &b) { Put32(b, Get32(b, OFS_CMDS), 0x7ffffff0); }, "unterminated command list"},
        {"skin name", [](std::vector<uint8_t> &b) { memset(&b[Get32(b, 44)], 'x', 64); }, "unterminated skin name"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> b = good;
        c.patch(b);
        // Only part of the message has to match, so a row can name just the piece that identifies
        // the check.
        std::string error = LoadError("progs/badz2.mdl", b);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
    EXPECT_EQ(LoadError("progs/goodz2.mdl", good), "<no error>");
}
