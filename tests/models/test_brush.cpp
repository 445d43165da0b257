// Brush models: kit-compiled maps of both versions load through the model
// table, hulls and leafs answer what the compiler put there, coloured light
// and its fall-backs, texture records and animation chains, and malformed
// maps refused with a clear Host_Error.
#include "models_fixture.h"

#include "kit/image.h"
#include "kit/lit.h"
#include "kit/wad.h"

#include <climits>
#include <cmath>

using namespace modtest;

namespace {

// The value of each name is the slot of that lump in the map header, so the order is fixed: L_ENT
// is 0 and L_MODELS is 14. BspFile takes these numbers to find a lump, and a name put in the
// middle would make every later patch hit the wrong lump.
enum { L_ENT, L_PLANES, L_TEX, L_VERTS, L_VIS, L_NODES, L_TEXINFO, L_FACES, L_LIGHT, L_CLIP, L_LEAFS, L_MARKS,
       L_EDGES, L_SURFEDGES, L_MODELS };

// The tests' numbers depend on this layout: the pillar fills 200 to 264 in x and y, the pool
// reaches up to z 48, and the world, door and plat make three models. A change here means going
// over the test points, the submodel loops and the texture names wall1, pillar1 and floor1.
const char *kRoom = R"(
worldspawn "message" "test"
room 0 0 0 512 512 256 wall1 bottom=floor1
box 200 200 0 264 264 128 pillar1
water 300 300 0 450 450 48 *water1
begin func_door "targetname" "d1"
box 32 400 0 96 416 128 door1
end
begin func_plat
box 400 32 0 464 96 32 plat1
end
light 256 100 200 300
entity info_player_start 64 64 32
)";

// Contents of a clip hull at a point, walked the way the collision code does.
int HullContents(const hull &h, int num, const float *p) {
    // A number of zero or more is another clip node and a negative one is the contents value
    // itself, so the walk ends at the first negative child. The num passed in may already be
    // negative, in which case it comes straight back.
    while (num >= 0) {
        const mclipnode &n = h.clip_array[num];
        const mplane &pl = h.plane_array[n.planenum];
        // Plane types below 3 are square to an axis, so one coordinate minus the distance is
        // enough: for a plane at x = 200 a point at x = 190 gives -10 and takes child 1. A
        // distance of exactly 0 takes child 0, the front.
        float d = pl.type < 3 ? p[pl.type] - pl.dist
                              : p[0] * pl.normal[0] + p[1] * pl.normal[1] + p[2] * pl.normal[2] - pl.dist;
        num = n.children[d >= 0 ? 0 : 1];
    }
    return num;
}

struct BrushTest : ModelTest {
    model *LoadMap(const std::string &name, const std::vector<uint8_t> &bsp) {
        // The file has to be on disk before the load. The true passed to Mod_ForName turns a
        // missing file into a Host_Error instead of a null result.
        Write(name, bsp);
        return Mod_ForName(name.c_str(), true);
    }
};

// A texture lump holding the given images (null entries for -1 offsets).
std::vector<uint8_t> TextureLump(const std::vector<kit::Image8> &images, bool own_palette = false) {
    std::vector<std::vector<uint8_t>> records;
    for (const auto &img : images) records.push_back(img.name.empty() ? std::vector<uint8_t>() : kit::BuildMiptex(img, kit::BasePalette(), own_palette));
    // The lump starts with a count and one offset for each image, and the records follow. Two
    // images give a 12-byte head, so the first record's offset is 12, counted from the start of
    // the lump and not of the map.
    std::vector<uint8_t> lump(4 + 4 * images.size());
    Put32(lump, 0, uint32_t(images.size()));
    for (size_t i = 0; i < records.size(); i++) {
        // An image without a name got an empty record above. It keeps its place in the table with
        // an offset of -1, so the indices of the images after it do not shift.
        if (records[i].empty()) {
            Put32(lump, 4 + 4 * i, 0xffffffff);
            continue;
        }
        // The offset is the lump's size before the record is appended, so it must be stored ahead
        // of the insert.
        Put32(lump, 4 + 4 * i, uint32_t(lump.size()));
        lump.insert(lump.end(), records[i].begin(), records[i].end());
    }
    return lump;
}

// The default fill of 10 lies below the fullbright range that starts at 224, so an image gets a
// glow mask only when a test passes a higher fill.
kit::Image8 Image(const std::string &name, int w, int h, uint8_t fill = 10) {
    kit::Image8 img;
    img.name = name;
    img.width = w;
    img.height = h;
    img.pixels.assign(size_t(w) * h, fill);
    return img;
}

}  // namespace

TEST_F(BrushTest, Version29MapLoadsWithHullsLeafsAndSubmodels) {
    kit::MapResult r = Compile(kRoom);
    model *m = LoadMap("maps/room.bsp", r.bsp);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, mod_brush);
    EXPECT_FALSE(mod_version30);
    EXPECT_EQ(m->vertex_count, r.stats.vertexes);
    EXPECT_EQ(m->surface_count, r.stats.faces);
    // The world counts as model 0, and the door and the plat follow it as 1 and 2.
    EXPECT_EQ(m->submodel_count, 3);
    EXPECT_EQ(m->frame_count, 2);
    ASSERT_NE(m->entity_text, nullptr);
    EXPECT_NE(strstr(m->entity_text, "func_door"), nullptr);

    // Point queries answer what the compiler built: open air, the pillar, the pool.
    struct { float p[3]; int contents; } points[] = {
        {{64, 64, 100}, CONTENTS_EMPTY}, {{232, 232, 64}, CONTENTS_SOLID}, {{375, 375, 20}, CONTENTS_WATER},
        {{-100, 64, 64}, CONTENTS_SOLID}};
    // Each point is asked twice, once through the leaf tree and once through hull 0, which has to
    // give the same contents although it is walked as clip nodes.
    for (auto &pt : points) {
        EXPECT_EQ(Mod_PointInLeaf(pt.p, m)->contents, pt.contents) << pt.p[0] << " " << pt.p[1] << " " << pt.p[2];
        EXPECT_EQ(HullContents(m->hull_list[0], m->hull_list[0].root, pt.p), pt.contents);
    }
    // A standing box cannot fit beside the pillar where a point can.
    float near_pillar[3] = {190, 232, 64};
    // The point is 10 units short of the pillar's face at x = 200. Hull 0 leaves it in the open,
    // while hull 1 has its planes pushed out by the box's half width of 16, which puts the same
    // point inside solid.
    EXPECT_EQ(HullContents(m->hull_list[0], m->hull_list[0].root, near_pillar), CONTENTS_EMPTY);
    EXPECT_EQ(HullContents(m->hull_list[1], m->hull_list[1].root, near_pillar), CONTENTS_SOLID);
    EXPECT_EQ(m->hull_list[1].box_mins[2], -24);
    EXPECT_EQ(m->hull_list[2].box_maxs[2], 64);

    // The pool's surfaces are marked as lying in liquid and are warped.
    int liquid = 0, inliquid = 0;
    for (int i = 0; i < m->surface_count; i++) {
        const msurface &s = m->surface_list[i];
        if (s.flags & SURF_LIQUID) {
            liquid++;
            EXPECT_NE(s.polys, nullptr);
            // Liquid surfaces carry a fixed extent instead of a measured one: the pool is only 150
            // units wide.
            EXPECT_EQ(s.tex_extents[0], 16384);
        }
        if (s.flags & SURF_INLIQUID) inliquid++;
    }
    EXPECT_GT(liquid, 0);
    EXPECT_GT(inliquid, 0);

    // Submodel slots share the map's arrays and carry their own ranges and roots.
    for (int i = 1; i < 3; i++) {
        char name[8];
        snprintf(name, sizeof name, "*%d", i);
        // Mod_FindSlot also makes a slot for a name it has not met, so a non-null result proves
        // little. The cleared needs_load flag is what shows that loading the map filled the slot.
        model *sub = Mod_FindSlot(name);
        ASSERT_NE(sub, nullptr);
        EXPECT_FALSE(sub->needs_load);
        const submodel &sm = m->submodel_list[i];
        EXPECT_EQ(sub->first_face, sm.first_face);
        EXPECT_EQ(sub->face_count, sm.face_count);
        EXPECT_EQ(sub->hull_list[0].root, sm.head_nodes[0]);
        EXPECT_EQ(sub->hull_list[1].root, sm.head_nodes[1]);
        EXPECT_EQ(sub->mins[0], sm.mins[0]);
        // The pointer is the same, not a copy, so a submodel's first_face counts from the start of
        // the whole map's surface list.
        EXPECT_EQ(sub->surface_list, m->surface_list);
    }
    EXPECT_EQ(m->first_face, m->submodel_list[0].first_face);
    EXPECT_EQ(m->face_count, m->submodel_list[0].face_count);
    EXPECT_FLOAT_EQ(m->mins[0], m->submodel_list[0].mins[0]);

    // Every visible leaf sees the others (the kit writes all-visible rows).
    mleaf *leaf = Mod_PointInLeaf(points[0].p, m);
    // A row holds one bit for each visible leaf, lowest bit first: i = 10 is bit 2 of byte 1.
    const uint8_t *row = Mod_LeafVisRow(leaf, m);
    for (int i = 0; i < m->leaf_count; i++) EXPECT_TRUE(row[i >> 3] & (1 << (i & 7))) << i;
    // Leaf 0 is the solid leaf shared by everything outside the map, and it gets a row with all
    // bits set.
    EXPECT_EQ(Mod_LeafVisRow(m->leaf_list, m)[0], 0xff);

    // A point on a splitting plane belongs to the front side.
    const mnode *root = &m->node_list[m->hull_list[0].root];
    // The next lines put the point on the plane by changing a single coordinate, which works only
    // when the root plane is square to an axis.
    ASSERT_LT(root->plane->type, 3);
    float on[3] = {64, 64, 100};
    on[root->plane->type] = root->plane->dist;
    // The leaf alone does not tell which side was taken at the root, so the loop climbs the parent
    // links until it reaches the node directly below the root. That node must be the front child.
    const mnodebase *b = Mod_PointInLeaf(on, m);
    while (b->parent != root) b = b->parent;
    EXPECT_EQ(b, root->children[0]);
}

TEST_F(BrushTest, Version30MapTakesItsTexturesFromTheWad) {
    kit::MapOptions opt;
    opt.version = 30;
    kit::MapResult r = Compile(kRoom, opt);
    ASSERT_FALSE(r.wad.empty());
    // The wad must be in place before the map is loaded, because the textures are looked up during
    // the load.
    Write("textures/kestrune.wad", r.wad);
    model *m = LoadMap("maps/hl/room.bsp", r.bsp);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(mod_version30);
    // Version 30 boxes are centred on the origin: the standing one starts 36 below it and the
    // crouching one ends 18 above, unlike the -24 of version 29.
    EXPECT_EQ(m->hull_list[1].box_mins[2], -36);
    EXPECT_EQ(m->hull_list[3].box_maxs[2], 18);

    int found = 0;
    for (int i = 0; i < m->numtextures; i++) {
        texture *t = m->texture_list[i];
        if (!t) continue;
        const gltexture *g = GL_FindTexture(t->name);
        ASSERT_NE(g, nullptr) << t->name;
        EXPECT_EQ(g->bytes_per_pixel, 4);
        EXPECT_EQ(t->texture_handle, g->texnum);
        // The checker is registered under this name when a texture cannot be found, so its absence
        // shows that no texture fell back.
        EXPECT_EQ(GL_FindTexture("notexture"), nullptr);
        found++;
    }
    EXPECT_GT(found, 3);
    float open[3] = {64, 64, 100};
    EXPECT_EQ(Mod_PointInLeaf(open, m)->contents, CONTENTS_EMPTY);
    // Version-30 light is RGB already.
    EXPECT_EQ(m->light_size, int(BspFile(r.bsp).Len(L_LIGHT)));
}

TEST_F(BrushTest, MapTexturesTakeReplacementImagesInTheSearchOrder) {
    // Sizes tell the images apart: the uploaded texture keeps its source size.
    auto image = [&](const std::string &path, int size) {
        // The lambda returns nothing because ASSERT_TRUE needs a void function. A failure leaves
        // only the lambda, and the test itself goes on.
        kit::ImageRGB img;
        img.width = img.height = size;
        img.pixels.assign(size_t(size) * size * 3, 90);
        ASSERT_TRUE(kit::WriteImage(base + "/kx1/" + path, img)) << path;
    };
    image("textures/textures/wall1.tga", 2);   // not a place the search looks
    image("textures/wall1.pcx", 4);
    image("textures/wall1.jpg", 8);            // the folder's JPEG comes before its PCX
    image("textures/pillar1.png", 16);
    image("pillar1.tga", 32);                  // the folder first, whatever the format
    image("floor1.png", 64);                   // no image in the folder: the top level
    for (int version : {29, 30}) {
        SCOPED_TRACE(version);
        // Both tables are emptied for each version. Otherwise GL_FindTexture could answer with an
        // image uploaded in the first round, and the second would pass without loading anything.
        Mod_ClearTable();
        Tex_ClearRegistry();
        kit::MapOptions opt;
        opt.version = version;
        // The wad from the compile is not written, so in the version 30 round the replacement
        // images must be found without it.
        model *m = LoadMap("maps/replaced" + std::to_string(version) + ".bsp", Compile(kRoom, opt).bsp);
        ASSERT_NE(m, nullptr);
        struct Want {
            const char *name;
            int width;
        } wants[] = {{"wall1", 8}, {"pillar1", 16}, {"floor1", 64}};
        for (const Want &w : wants) {
            const gltexture *g = GL_FindTexture(w.name);
            ASSERT_NE(g, nullptr) << w.name;
            EXPECT_EQ(g->width, w.width) << w.name;
            EXPECT_EQ(g->bytes_per_pixel, 4) << w.name;
        }
    }
}

TEST_F(BrushTest, Version30WithoutItsWadFallsBackToTheChecker) {
    kit::MapOptions opt;
    opt.version = 30;
    model *m = LoadMap("maps/nowad.bsp", Compile(kRoom, opt).bsp);
    ASSERT_GT(m->numtextures, 0);
    EXPECT_EQ(m->texture_list[0]->width, 16);
    ASSERT_NE(GL_FindTexture("notexture"), nullptr);
    // The record does not get an image of its own: it shares the handle of the one registered
    // checker.
    EXPECT_EQ(m->texture_list[0]->texture_handle, GL_FindTexture("notexture")->texnum);
}

TEST_F(BrushTest, WrongVersionPrintsAndMarksTheModel) {
    std::vector<uint8_t> bsp = Compile(kRoom).bsp;
    // The version is the first four bytes of the map.
    Put32(bsp, 0, 31);
    model *m = LoadBytes("maps/v31.bsp", bsp);
    // A wrong version is not a Host_Error: the caller gets a model back and has to look at
    // vertex_count for -1, since the pointer is not null.
    EXPECT_EQ(m->vertex_count, -1);
    EXPECT_EQ(m->surface_list, nullptr);
    EXPECT_NE(Captured().find("Mod_LoadBrushModel: maps/v31.bsp has wrong version number (31 should be 29 (Z1) or 30 (HL))"),
              std::string::npos);
}

TEST_F(BrushTest, ColouredLightAndItsFallbacks) {
    kit::MapOptions opt;
    opt.always_lit = true;
    kit::MapResult r = Compile(kRoom, opt);
    ASSERT_FALSE(r.lit.empty());
    BspFile f(r.bsp);
    const uint32_t light_len = f.Len(L_LIGHT);
    ASSERT_GT(light_len, 0u);
    // Coloured light needs three bytes for each grey sample in the lump.
    std::vector<uint8_t> rgb(3 * light_len);
    // Red is 200 and the other two are 7, so the checks on bytes 0 and 1 would fail with grey
    // light or with the channels in another order.
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = uint8_t(i % 3 == 0 ? 200 : 7);

    // A good .lit replaces the grey light.
    Write("maps/lit.lit", kit::BuildLit(rgb));
    model *m = LoadMap("maps/lit.bsp", r.bsp);
    ASSERT_NE(m->light_data, nullptr);
    EXPECT_EQ(m->light_data[0], 200);
    EXPECT_EQ(m->light_data[1], 7);

    // Version 2, a short file and a wrong magic all fall back to grey from the lump.
    struct { const char *name; std::vector<uint8_t> lit; const char *message; } cases[] = {
        {"v2", kit::BuildLit(rgb), "Unknown .lit file version (2)\n"},
        {"short", kit::BuildLit(std::vector<uint8_t>(rgb.begin(), rgb.end() - 3)), "Corrupt .lit file (old version?), ignoring\n"},
        {"magic", kit::BuildLit(rgb), "Corrupt .lit file (old version?), ignoring\n"},
    };
    // The version follows the four-byte magic, hence offset 4.
    Put32(cases[0].lit, 4, 2);
    cases[2].lit[0] = 'X';
    const uint8_t *lump = r.bsp.data() + f.Ofs(L_LIGHT);
    for (auto &c : cases) {
        // The last two cases expect the same text, so a message left over from the round before
        // would hide a missing one.
        Captured().clear();
        Write(std::string("maps/") + c.name + ".lit", c.lit);
        model *g = LoadMap(std::string("maps/") + c.name + ".bsp", r.bsp);
        EXPECT_NE(Captured().find(c.message), std::string::npos) << c.name << ": " << Captured();
        ASSERT_NE(g->light_data, nullptr);
        EXPECT_EQ(g->light_size, int(3 * light_len));
        // Each grey byte is repeated for red, green and blue: bytes 0 to 2 come from lump[0] and
        // bytes 3 to 5 from lump[1].
        for (int i = 0; i < 30; i++) EXPECT_EQ(g->light_data[i], lump[i / 3]) << c.name;
    }
}

TEST_F(BrushTest, TextureRecordsEffectsAndAnimationChains) {
    kit::Image8 bright = Image("+1lava", 16, 16, 230);
    kit::Image8 nofb = Image("nofbr_wall", 16, 16, 240);
    kit::Image8 sky = Image("skyrain1", 256, 128);
    kit::Image8 small_sky = Image("sky_small", 64, 64);
    // The order here fixes the indices of t below: 0 to 2 are the animation, 3 the "nofb" name, 4
    // and 5 the skies, 6 and 7 the water, 8 the empty entry and 9 the snow.
    std::vector<kit::Image8> images = {Image("+0lava", 16, 16), bright, Image("+alava", 16, 16), nofb, sky, small_sky,
                                       Image("*waterfx123", 32, 32), Image("*waterfx1x3", 32, 32), kit::Image8(),
                                       Image("SnowFall", 16, 16, 250)};
    BspFile f(Compile(kRoom).bsp);
    f.Replace(L_TEX, TextureLump(images));
    model *m = LoadBytes("maps/tex.bsp", f.b);
    ASSERT_EQ(m->numtextures, int(images.size()));
    texture **t = m->texture_list;

    // Each frame lasts two ticks. The two numbered frames make a span of 4, with frame 0 starting
    // at 0 and frame 1 at 2; the lone "+a" frame has a span of 2 and follows itself.
    EXPECT_EQ(t[0]->anim_span, 4);
    EXPECT_EQ(t[0]->anim_from, 0);
    EXPECT_EQ(t[1]->anim_from, 2);
    EXPECT_EQ(t[0]->anim_following, t[1]);
    EXPECT_EQ(t[1]->anim_following, t[0]);
    EXPECT_EQ(t[0]->anim_alternate, t[2]);
    EXPECT_EQ(t[2]->anim_alternate, t[0]);
    EXPECT_EQ(t[2]->anim_span, 2);
    EXPECT_EQ(t[2]->anim_following, t[2]);

    EXPECT_NE(t[1]->fullbright_handle, -1);        // indices above 223
    ASSERT_NE(GL_FindTexture("fbrm_+1lava"), nullptr);
    EXPECT_EQ(t[0]->fullbright_handle, -1);
    EXPECT_EQ(t[3]->fullbright_handle, -1);        // "nofb" names keep no mask
    EXPECT_TRUE(t[4]->sky_rain);
    EXPECT_TRUE(t[4]->is_map_texture);
    EXPECT_EQ(t[4]->texture_handle, 0);            // sky layers, not a texture
    EXPECT_NE(t[5]->texture_handle, 0);            // a sky name of another size is ordinary
    EXPECT_TRUE(t[6]->water_fx);
    // Each digit at the end of the name is a colour channel in steps of 25, so 1 2 3 gives 25 for
    // the first and 75 for the last.
    EXPECT_EQ(t[6]->fx_colour[0], 25);
    EXPECT_EQ(t[6]->fx_colour[2], 75);
    EXPECT_EQ(t[7]->fx_colour[0], 0);              // "1x3" is not a colour
    EXPECT_EQ(t[8], nullptr);
    // Names are stored in lower case, and the mask's name below is built from the lowered form.
    EXPECT_STREQ(t[9]->name, "snowfall");
    EXPECT_EQ(t[9]->fullbright_handle, -1);        // the last texture, a snow one
    EXPECT_NE(GL_FindTexture("fbrm_snowfall"), nullptr);
}

TEST_F(BrushTest, BadTexturesEndTheLevel) {
    BspFile base(Compile(kRoom).bsp);
    // The first chain has frames 0 and 2 but no 1. In the second, x is neither a digit nor one of
    // the letters used for alternate frames.
    struct { std::vector<kit::Image8> images; const char *message; } cases[] = {
        {{Image("+0lava", 16, 16), Image("+2lava", 16, 16)}, "Missing frame 1 of +0lava"},
        {{Image("+xlava", 16, 16)}, "Bad animating texture +xlava"},
    };
    for (auto &c : cases) {
        BspFile f = base;
        // Pad to the original count so every mapping's index stays in range.
        while (c.images.size() < size_t(Get32(base.b, base.Ofs(L_TEX)))) c.images.push_back(Image("pad", 16, 16));
        f.Replace(L_TEX, TextureLump(c.images));
        EXPECT_EQ(LoadError("maps/bad.bsp", f.b), c.message);
    }

    // A width that is not a multiple of 16, and pixels outside the lump.
    BspFile f = base;
    // The first table entry sits just after the count and is relative to the lump, so adding the
    // lump's own offset gives the record's place in the file. In the record the name takes 16
    // bytes, the width is at 16 and the first pixel offset at 24.
    size_t mt = f.Ofs(L_TEX) + Get32(f.b, f.Ofs(L_TEX) + 4);
    Put32(f.b, mt + 16, 24);
    char name[16];
    memcpy(name, &f.b[mt], 16);
    EXPECT_EQ(LoadError("maps/bad.bsp", f.b), std::string("Texture ") + name + " is not 16 aligned");
    // The map is restored first, or the bad width would stop the load before the pixel offset is
    // looked at.
    f = base;
    // The record itself stays inside the lump; only its pixels start at the lump's end.
    Put32(f.b, mt + 24, f.Len(L_TEX));
    EXPECT_NE(LoadError("maps/bad.bsp", f.b).find("pixels outside its lump"), std::string::npos);
}

TEST_F(BrushTest, SurfaceExtentsLimit) {
    kit::MapOptions opt;
    // Without light no face has samples whose size would grow with the stretched extents, so the
    // extent limit is the only thing tested.
    opt.light = false;
    opt.subdivide = 4080;
    const char *desc = "room 0 0 0 256 256 256 wall1\nentity info_player_start 64 64 32\n";
    BspFile base(Compile(desc, opt).bsp);
    // Stretch every mapping so the 256-unit walls span 256 x scale texels.
    auto stretched = [&](float scale) {
        BspFile f = base;
        for (int i = 0; i < f.Count(L_TEXINFO, 40); i++)
            for (int j = 0; j < 2; j++) {
                size_t v = f.Rec(L_TEXINFO, 40, i) + 16 * j;
                for (int k = 0; k < 3; k++) PutF(f.b, v + 4 * k, GetF(f.b, v + 4 * k) * scale);
                // With the shift at zero a wall from 0 to 256 starts at texel 0. A leftover shift
                // could round the extent up by another 16 and blur the limit.
                PutF(f.b, v + 12, 0);
            }
        return f.b;
    };
    // 256 x 16 is 4096 and refused, while 256 x 15.9375 is 4080, the next lower multiple of 16,
    // and loads. Both scales are exact as floats, so no rounding decides the result.
    EXPECT_EQ(LoadError("maps/wide.bsp", stretched(16)), "Bad surface extents");
    EXPECT_EQ(LoadError("maps/fits.bsp", stretched(15.9375f)), "<no error>");
    int widest = 0;
    model *m = Mod_FindSlot("maps/fits.bsp");
    for (int i = 0; i < m->surface_count; i++) widest = std::max<int>(widest, m->surface_list[i].tex_extents[0]);
    EXPECT_EQ(widest, 4080);
}

TEST_F(BrushTest, MalformedMapsAreRefused) {
    const BspFile base(Compile(kRoom).bsp);
    struct Case {
        const char *what;
        // A plain function pointer accepts only lambdas that capture nothing, so each patch works
        // out its offsets and counts from the BspFile it is given.
        void (*patch)(BspFile &);
        const char *message;   // a part of the Host_Error text
    };
    // Many patches store a lump's own count as an index, the first value past the end. Negative
    // node children name leafs as -1 minus the index, so with 10 leafs -11 names leaf 10 where 9
    // is the last. Negative edge references walk an edge backwards; INT_MIN is tried because it
    // has no positive counterpart in an int.
    const Case cases[] = {
        {"lump past the end", [](BspFile &f) { f.SetLump(L_EDGES, f.Ofs(L_EDGES), uint32_t(f.b.size())); }, "lies outside the file"},
        {"negative lump offset", [](BspFile &f) { f.SetLump(L_PLANES, 0xfffffff0u, 20); }, "lies outside the file"},
        {"truncated header", [](BspFile &f) { f.b.resize(100); }, "too short"},
        {"funny lump size", [](BspFile &f) { f.SetLump(L_PLANES, f.Ofs(L_PLANES), f.Len(L_PLANES) - 3); }, "MOD_LoadBmodel: funny lump size in maps/bad.bsp"},
        {"edge vertex", [](BspFile &f) { Put16(f.b, f.Rec(L_EDGES, 4, 1), 0xffff); }, "names a vertex past the end"},
        {"surfedge INT_MIN", [](BspFile &f) { Put32(f.b, f.Rec(L_SURFEDGES, 4, 0), 0x80000000u); }, "edge reference 0"},
        {"surfedge range", [](BspFile &f) { Put32(f.b, f.Rec(L_SURFEDGES, 4, 2), uint32_t(-f.Count(L_EDGES, 4))); }, "edge reference 2"},
        {"face plane", [](BspFile &f) { Put16(f.b, f.Rec(L_FACES, 20, 0), uint16_t(f.Count(L_PLANES, 20))); }, "face 0"},
        {"face edges", [](BspFile &f) { Put16(f.b, f.Rec(L_FACES, 20, 1) + 8, 2); }, "face 1"},
        {"face texinfo", [](BspFile &f) { Put16(f.b, f.Rec(L_FACES, 20, 0) + 10, 0xfff0); }, "face 0"},
        {"light offset", [](BspFile &f) { Put32(f.b, f.Rec(L_FACES, 20, 0) + 16, f.Len(L_LIGHT) - 1); }, "lies outside the lighting"},
        {"miptex index", [](BspFile &f) { Put32(f.b, f.Rec(L_TEXINFO, 40, 0) + 32, 999); }, "miptex >= loadmodel->numtextures"},
        {"miptex offset", [](BspFile &f) { Put32(f.b, f.Ofs(L_TEX) + 4, f.Len(L_TEX) - 8); }, "lies outside its lump"},
        {"texture count", [](BspFile &f) { Put32(f.b, f.Ofs(L_TEX), 0x7fffffff); }, "bad texture lump"},
        {"marksurface", [](BspFile &f) { Put16(f.b, f.Rec(L_MARKS, 2, 0), uint16_t(f.Count(L_FACES, 20))); }, "Mod_ParseMarksurfaces: bad surface number"},
        {"leaf marks", [](BspFile &f) { Put16(f.b, f.Rec(L_LEAFS, 28, 1) + 20, 0xfff0); }, "lists faces past the end"},
        {"leaf contents", [](BspFile &f) { Put32(f.b, f.Rec(L_LEAFS, 28, 1), 0); }, "bad contents"},
        {"vis offset", [](BspFile &f) { Put32(f.b, f.Rec(L_LEAFS, 28, 1) + 4, f.Len(L_VIS)); }, "past the visibility lump"},
        {"node plane", [](BspFile &f) { Put32(f.b, f.Rec(L_NODES, 24, 0), 0x7fffffff); }, "node 0"},
        {"node child", [](BspFile &f) { Put16(f.b, f.Rec(L_NODES, 24, 0) + 4, uint16_t(f.Count(L_NODES, 24))); }, "child past the end"},
        {"node leaf", [](BspFile &f) { Put16(f.b, f.Rec(L_NODES, 24, 0) + 6, uint16_t(-1 - f.Count(L_LEAFS, 28))); }, "leaf past the end"},
        {"node loop", [](BspFile &f) { Put16(f.b, f.Rec(L_NODES, 24, 1) + 4, 0); }, "loop in its nodes"},
        {"clip child", [](BspFile &f) { Put16(f.b, f.Rec(L_CLIP, 8, 0) + 4, uint16_t(f.Count(L_CLIP, 8))); }, "clip node 0"},
        {"clip plane", [](BspFile &f) { Put32(f.b, f.Rec(L_CLIP, 8, 3), uint32_t(-1)); }, "clip node 3"},
        {"clip loop", [](BspFile &f) { Put16(f.b, f.Rec(L_CLIP, 8, 1) + 6, 1); }, "loop in its clip nodes"},
        {"model head node", [](BspFile &f) { Put32(f.b, f.Rec(L_MODELS, 64, 1) + 36, f.Count(L_NODES, 24)); }, "model 1"},
        {"model faces", [](BspFile &f) { Put32(f.b, f.Rec(L_MODELS, 64, 0) + 60, f.Count(L_FACES, 20) + 1); }, "model 0"},
        {"model vis leafs", [](BspFile &f) { Put32(f.b, f.Rec(L_MODELS, 64, 0) + 52, f.Count(L_LEAFS, 28)); }, "model 0"},
        {"no models", [](BspFile &f) { f.SetLump(L_MODELS, f.Ofs(L_MODELS), 0); }, "has no models"},
        {"vertex NaN", [](BspFile &f) { Put32(f.b, f.Rec(L_VERTS, 12, 0), 0x7fc00000u); }, "vertex 0"},
    };
    for (const Case &c : cases) {
        // Each case starts from a fresh copy, so one patch cannot cause the error expected of the
        // next.
        BspFile f = base;
        c.patch(f);
        std::string error = LoadError("maps/bad.bsp", f.b);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        // The failed slot is not left half loaded.
        EXPECT_TRUE(Mod_FindSlot("maps/bad.bsp")->needs_load) << c.what;
    }
    // The unpatched map must still load, which shows that the errors came from the patches and
    // that the failed loads left nothing behind that stops a later one.
    EXPECT_EQ(LoadError("maps/good.bsp", base.b), "<no error>");
}

TEST_F(BrushTest, VisibilityRowsDecompressWithinTheirBounds) {
    // A nonzero byte stands for itself, and a zero is followed by the number of zero bytes to
    // write. From 0 the row is 0xff and then a run of five, of which only one fits; from 3 it is
    // 0x81 and a run of nine; at 6 the final zero has no count after it.
    uint8_t vis[] = {0xff, 0x00, 0x05, 0x81, 0x00, 0x09, 0x33, 0x00};
    mleaf leafs[10] = {};
    model m = {};
    m.vis_data = vis;
    m.vis_size = sizeof vis;
    m.leaf_list = leafs;
    m.leaf_array_count = 10;
    m.leaf_count = 9;   // rows of two bytes
    struct { int start; uint8_t row[2]; } cases[] = {
        {0, {0xff, 0x00}},   // a zero run stops at the end of the row
        {3, {0x81, 0x00}},
        {6, {0x33, 0x00}},   // a zero whose count lies past the lump ends the input
    };
    for (auto &c : cases) {
        leafs[1].vis_row = vis + c.start;
        const uint8_t *row = Mod_LeafVisRow(&leafs[1], &m);
        EXPECT_EQ(row[0], c.row[0]) << c.start;
        EXPECT_EQ(row[1], c.row[1]) << c.start;
    }
    // A leaf without a row sees everything.
    leafs[2].vis_row = nullptr;
    EXPECT_EQ(Mod_LeafVisRow(&leafs[2], &m)[1], 0xff);
    // A model claiming more visible leafs than it has reads rows of its real size.
    m.leaf_count = 1 << 20;
    // 1 << 20 leafs would call for rows of 131072 bytes, so the row size has to be held down by
    // leaf_array_count, which is still 10.
    leafs[1].vis_row = vis + 6;
    EXPECT_EQ(Mod_LeafVisRow(&leafs[1], &m)[0], 0x33);
}

TEST_F(BrushTest, TableRulesAndMissingFiles) {
    EXPECT_EQ(Mod_FindSlot(""), nullptr);
    // An empty name gives null even when a missing file would be a Host_Error.
    EXPECT_EQ(Mod_ForName("", true), nullptr);
    EXPECT_EQ(Mod_ForName("maps/none.bsp", false), nullptr);
    EXPECT_EQ(HostErrorOf([] { Mod_ForName("maps/none.bsp", true); }), "Mod_NumForName: maps/none.bsp not found");
    EXPECT_EQ(Mod_FindSlot("maps/none.bsp"), Mod_FindSlot("maps/none.bsp"));
    EXPECT_EQ(Mod_ForName("../outside.bsp", false), nullptr);

    // The table is filled to its last slot with names that are never loaded; only the next new
    // name raises the error.
    for (int i = mod_numknown; i < MAX_MOD_KNOWN; i++) Mod_FindSlot(("m" + std::to_string(i)).c_str());
    EXPECT_EQ(HostErrorOf([] { Mod_FindSlot("one-too-many"); }), "mod_numknown == MAX_MOD_KNOWN");
    // A known name must still be found in the full table, since a new slot for it would raise the
    // error. This needs fewer than 101 slots in use before the loop.
    EXPECT_NE(Mod_FindSlot("m100"), nullptr);

    float p[3] = {0, 0, 0};
    EXPECT_EQ(HostErrorOf([&] { Mod_PointInLeaf(p, nullptr); }), "Mod_PointInLeaf: bad model");
}

TEST_F(BrushTest, LevelChangeReloadsBrushModels) {
    model *m = LoadMap("maps/room.bsp", Compile(kRoom).bsp);
    // The reset marks the slots as stale but keeps them in place, so m stays a valid pointer. "*1"
    // is marked too, because its arrays belong to the map.
    Mod_ResetTable();
    EXPECT_TRUE(m->needs_load);
    EXPECT_TRUE(Mod_FindSlot("*1")->needs_load);
    ASSERT_EQ(Mod_ForName("maps/room.bsp", true), m);
    EXPECT_FALSE(m->needs_load);
    // Only the map was asked for by name; its load fills the submodel slots again.
    EXPECT_FALSE(Mod_FindSlot("*1")->needs_load);
}

// A special mapping on an ordinary texture still gets a lightmap built from its
// samples: samples that would run past the lighting are dropped, not kept.
TEST_F(BrushTest, SpecialMappingSamplesStayInsideTheLighting) {
    BspFile f(Compile(kRoom).bsp);
    ASSERT_GT(f.Len(L_LIGHT), 0u);
    // The unpatched map is loaded first only to pick a face by its texture. Surfaces keep the
    // order of the face lump, so the index found also names the record to patch.
    model *good = LoadBytes("maps/good.bsp", f.b);
    int face = -1;
    for (int i = 0; i < good->surface_count && face < 0; i++)
        if (!strcmp(good->surface_list[i].texinfo->tex->name, "wall1")) face = i;
    ASSERT_GE(face, 0);
    size_t rec = f.Rec(L_FACES, 20, face);
    int texinfo = f.b[rec + 10] | f.b[rec + 11] << 8;
    // The flag sits in the mapping, so every face that shares this mapping becomes special as
    // well.
    Put32(f.b, f.Rec(L_TEXINFO, 40, texinfo) + 36, 1);   // TEX_SPECIAL
    Put32(f.b, rec + 16, f.Len(L_LIGHT) - 1);              // one byte before the end
    // The four bytes are the light styles. Style 0 followed by 255 for unused leaves one lightmap,
    // so the size worked out below is all the face needs.
    f.b[rec + 12] = 0;
    f.b[rec + 13] = f.b[rec + 14] = f.b[rec + 15] = 255;

    model *m = LoadBytes("maps/special.bsp", f.b);
    ASSERT_NE(m->light_data, nullptr);
    const msurface &s = m->surface_list[face];
    ASSERT_TRUE(s.texinfo->flags & TEX_SPECIAL);
    // There is one sample every 16 texels with both ends counted: extents of 256 and 128 give 17 x
    // 9 = 153 samples, or 459 bytes at three bytes each.
    int64_t size = int64_t(s.tex_extents[0] / 16 + 1) * (s.tex_extents[1] / 16 + 1);
    if (s.samples) {
        EXPECT_GE(s.samples, m->light_data);
        EXPECT_LE(s.samples + 3 * size, m->light_data + m->light_size);
    }
    // Unlike the light offset case among the malformed maps, the load goes through here, and the
    // face is left without samples.
    EXPECT_EQ(s.samples, nullptr);
}

// Entries that name the same child twice along a chain double the walk at every
// level; such node and clip-node graphs are refused, mild sharing still loads.
TEST_F(BrushTest, BranchesSharedAlongAChainAreRefused) {
    const BspFile base(Compile(kRoom).bsp);
    int nodes = base.Count(L_NODES, 24), clips = base.Count(L_CLIP, 8);
    // Both chains need enough links for the doubling to matter: with 16 entries the last one is
    // reached along 2 to the power 15, or 32768, paths.
    ASSERT_GE(nodes, 16);
    ASSERT_GE(clips, 16);

    BspFile f = base;
    // Both children of each node point to the next one, so there is no loop and every index is in
    // range; only the number of paths is wrong. The last node keeps its own children so that the
    // chain ends.
    for (int i = 0; i + 1 < nodes; i++)
        for (int j = 0; j < 2; j++) Put16(f.b, f.Rec(L_NODES, 24, i) + 4 + 2 * j, uint16_t(i + 1));
    EXPECT_NE(LoadError("maps/chain.bsp", f.b).find("the nodes of maps/chain.bsp share their branches too often"),
              std::string::npos);

    BspFile g = base;
    for (int i = 0; i + 1 < clips; i++)
        for (int j = 0; j < 2; j++) Put16(g.b, g.Rec(L_CLIP, 8, i) + 4 + 2 * j, uint16_t(i + 1));
    EXPECT_NE(LoadError("maps/clipchain.bsp", g.b).find("the clip nodes of maps/clipchain.bsp share their branches too often"),
              std::string::npos);

    BspFile h = base;
    // The root's second child is copied over its first, so one branch is walked twice. That
    // doubles the work once and not at every level, and the map must still load.
    Put16(h.b, h.Rec(L_NODES, 24, 0) + 4, base.b[base.Rec(L_NODES, 24, 0) + 6] | base.b[base.Rec(L_NODES, 24, 0) + 7] << 8);
    EXPECT_EQ(LoadError("maps/shared.bsp", h.b), "<no error>");
}
