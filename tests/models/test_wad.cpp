// WAD files and the texture registry: gfx.wad lookups and its fatal checks,
// the merged WAD3 table (later files win, lump-count limits, transparency,
// damaged textures, files inside packs), identifiers and content in the
// registry, and the warp subdivision of sky and liquid faces.
#include "models_fixture.h"

#include "kit/pak.h"
#include "kit/wad.h"
#include "render/r_warp.h"

#include <cmath>
#include <utility>
#include <vector>

using namespace modtest;

namespace {

kit::Image8 Texture(const std::string &name, uint8_t fill, int w = 16, int h = 16) {
    kit::Image8 img;
    img.name = name;
    img.width = w;
    img.height = h;
    img.pixels.assign(size_t(w) * h, fill);
    // One pixel gets index 255, the transparent one in "{" textures, so tests can compare it with
    // its neighbours. The picture must therefore have at least six pixels; the smallest used here
    // has eight.
    img.pixels[5] = 255;
    return img;
}

// A different magic changes only the four letters at the start and leaves the lumps as they are.
// The check on the result does not end the test, as that would need a function returning void.
std::vector<uint8_t> Wad3(const std::vector<kit::Image8> &textures, const char *magic = "WAD3") {
    std::vector<kit::WadLump> lumps;
    for (const auto &t : textures) lumps.push_back(kit::TextureLump(t));
    std::string error;
    std::vector<uint8_t> b = kit::BuildWad(lumps, magic, &error);
    EXPECT_FALSE(b.empty()) << error;
    return b;
}

struct Rgba {
    std::vector<uint8_t> px;
    int w = 0, h = 0;
};
// The size comes back through globals, so it is read straight after the call, before another load
// can change it. The pixels are copied and the original freed; a null result leaves px empty.
Rgba Get(const char *name) {
    Rgba r;
    uint8_t *p = W_GetTexture(name);
    r.w = last_image_width;
    r.h = last_image_height;
    if (p) {
        r.px.assign(p, p + size_t(r.w) * r.h * 4);
        free(p);
    }
    return r;
}

}  // namespace

TEST_F(ModelTest, GfxWadLookups) {
    kit::Image8 pic = Texture("DISC", 9, 4, 2);
    kit::WadLump raw{"CONCHARS", kit::kLumpRaw, std::vector<uint8_t>(128, 3)};
    Write("gfx.wad", kit::BuildWad({kit::PictureLump(pic), raw}, "WAD2"));
    W_LoadWadFile("gfx.wad");
    EXPECT_EQ(wad_numlumps, 2);
    const lumpinfo *l = W_GetLumpinfo("conchars");
    EXPECT_EQ(l, W_GetLumpinfo("CONCHARS"));
    EXPECT_EQ(l->size, 128);
    // Index 127 is the last byte of the lump, so the whole of it must have been loaded.
    EXPECT_EQ(static_cast<uint8_t *>(W_GetLumpData("ConChars"))[127], 3);
    int w = 0, h = 0;
    const uint8_t *px = W_GetPicture("disc", &w, &h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(px[0], 9);
    EXPECT_EQ(FatalOf([] { W_GetLumpinfo("nothere"); }), "W_GetLumpinfo: nothere not found");

    // A WAD2 name of exactly 16 characters has no terminator.
    kit::WadLump longname{"ABCDEFGHIJKLMNOP", kit::kLumpRaw, {1, 2, 3}};
    Write("long.wad", kit::BuildWad({longname}, "WAD2"));
    W_LoadWadFile("long.wad");
    EXPECT_EQ(W_GetLumpinfo("abcdefghijklmnop")->size, 3);
}

TEST_F(ModelTest, GfxWadProblemsAreFatal) {
    const std::vector<uint8_t> good = kit::BuildWad({kit::PictureLump(Texture("pic", 1, 4, 4))}, "WAD2");
    // This must come before the loop, while no gfx.wad has been written yet.
    EXPECT_EQ(FatalOf([] { W_LoadWadFile("gfx.wad"); }), "W_LoadWadFile: couldn't load gfx.wad");
    struct Case {
        const char *what;
        void (*patch)(std::vector<uint8_t> &);
        const char *message;
    };
    // In the file, byte 3 is the last letter of the magic, bytes 4 to 7 hold the lump count and
    // bytes 8 to 11 the position of the directory. The first lump starts at byte 12, with the two
    // picture sizes in front of its pixels.
    const Case cases[] = {
        {"magic", [](std::vector<uint8_t> &b) { b[3] = '3'; }, "Wad file gfx.wad doesn't have WAD2 id\n"},
        {"directory", [](std::vector<uint8_t> &b) { Put32(b, 4, 1000); }, "has a directory outside the file"},
        {"lump position", [](std::vector<uint8_t> &b) { Put32(b, Get32(b, 8), 0x7fffff00); }, "lies outside the file"},
        {"picture size", [](std::vector<uint8_t> &b) { Put32(b, 12 + 4, 1000); }, "has a bad size"},
    };
    for (const Case &c : cases) {
        // Each case patches a new copy, so a message can only come from its own damage.
        std::vector<uint8_t> b = good;
        c.patch(b);
        Write("gfx.wad", b);
        std::string error = FatalOf([] { W_LoadWadFile("gfx.wad"); });
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

TEST_F(ModelTest, TextureWadsMergeAndConvert) {
    Write("textures/a.wad", Wad3({Texture("Brick", 10), Texture("{grate", 20), Texture("stone", 30, 32, 16)}));
    // A file with the wrong magic is reported but still merged: the brick read further down has
    // colour 40, which comes from this file.
    Write("textures/b.wad", Wad3({Texture("BRICK", 40)}, "WAD2"));
    W_LoadTextureWadFile("textures/a.wad", 0);
    W_LoadTextureWadFile("textures/b.wad", 0);
    EXPECT_NE(Captured().find("W_LoadTextureWadFile: Wad file textures/b.wad doesn't have WAD3 id\n"), std::string::npos);

    // The later file's brick wins; letter case never matters.
    const kit::Palette &pal = kit::BasePalette();
    Rgba brick = Get("brick");
    ASSERT_EQ(brick.w, 16);
    EXPECT_EQ(brick.px[0], pal.r(40));
    EXPECT_EQ(brick.px[3], 255);
    // Byte 5 * 4 + 3 = 23 is the alpha of the marked pixel.
    EXPECT_EQ(brick.px[5 * 4 + 3], 255);   // index 255 is opaque outside "{" textures
    Rgba grate = Get("{GRATE");
    EXPECT_EQ(grate.px[0], pal.r(20));
    // In a "{" texture the marked pixel loses its colour as well as its alpha, so filtering can't
    // bleed the palette's last colour into the edges.
    for (int k = 0; k < 4; k++) EXPECT_EQ(grate.px[5 * 4 + k], 0) << k;
    Rgba stone = Get("stone");
    EXPECT_EQ(stone.w, 32);
    EXPECT_EQ(stone.h, 16);

    Rgba none = Get("missing");
    EXPECT_TRUE(none.px.empty());
    EXPECT_EQ(none.w, 0);
    EXPECT_EQ(none.h, 0);

    // Loading a file again reuses its stream: its textures win once more.
    W_LoadTextureWadFile("textures/a.wad", 0);
    EXPECT_EQ(Get("brick").px[0], pal.r(10));
}

TEST_F(ModelTest, TextureWadRefusals) {
    std::vector<uint8_t> b = Wad3({Texture("wall", 1)});
    // One count below the accepted range and one above it. Just the header field changes, so a
    // perfectly good texture stays behind it and must not be found.
    for (uint32_t count : {0u, 20000u}) {
        Captured().clear();
        Put32(b, 4, count);
        Write("textures/n.wad", b);
        // Empties the merged table first, so a texture from the round before can't answer the
        // lookup.
        W_ClearTextureWads();
        W_LoadTextureWadFile("textures/n.wad", 0);
        EXPECT_NE(Captured().find("W_LoadTextureWadFile: invalid number of lumps (" + std::to_string(count) + ")\n"),
                  std::string::npos);
        EXPECT_EQ(Get("wall").w, 0);
    }
    Captured().clear();
    // The second argument says whether a missing file is worth a message.
    W_LoadTextureWadFile("textures/absent.wad", 0);
    EXPECT_EQ(Captured(), "");
    W_LoadTextureWadFile("textures/absent.wad", 1);
    EXPECT_NE(Captured().find("W_LoadTextureWadFile: couldn't find textures/absent.wad\n"), std::string::npos);

    // Damaged texture lumps read as null: a size whose pixels or palette run past the lump.
    const std::vector<uint8_t> good = Wad3({Texture("wall", 1)});
    // Header byte 8 leads to the directory, and the first field of its first entry leads to the
    // texture. There a 16-byte name comes first, then the width at 16, the height at 20 and the
    // first mip offset at 24.
    const uint32_t lump = Get32(good, Get32(good, 8));
    // Sizes at their largest would overflow any product made of them before the check.
    struct { const char *what; std::vector<std::pair<size_t, uint32_t>> puts; } cases[] = {
        {"height", {{lump + 20, 64}}}, {"width", {{lump + 16, 0}}}, {"mip offset", {{lump + 24, 300}}},
        {"disk length", {{Get32(good, 8) + 4, 20}}},
        {"largest sizes", {{lump + 16, 0xffffffffu}, {lump + 20, 0xffffffffu}}},
    };
    for (auto &c : cases) {
        std::vector<uint8_t> d = good;
        // A case may patch several fields, since the overflow needs both sizes at once.
        for (auto [at, value] : c.puts) Put32(d, at, value);
        Write("textures/d.wad", d);
        W_ClearTextureWads();
        Captured().clear();
        W_LoadTextureWadFile("textures/d.wad", 0);
        // The file still loads, as its directory is sound. The damage is noticed when the texture
        // is asked for, and the message is printed then.
        EXPECT_TRUE(Get("wall").px.empty()) << c.what;
        EXPECT_NE(Captured().find("W_GetTexture: corrupt WAD3 file"), std::string::npos) << c.what;
    }
}

TEST_F(ModelTest, TextureWadInsideAPack) {
    // The text file in front pushes the WAD away from the start of the pack. Lump positions count
    // from the start of the WAD, so the reader has to add where it lies in the pack.
    std::vector<uint8_t> pak = kit::BuildPak({{"maps/readme.txt", std::vector<uint8_t>(100, 'x')},
                                              {"textures/p.wad", Wad3({Texture("inpack", 77)})}});
    Write("packa.pak", pak);
    // The game folder is dropped and added again so that the search path takes in the pack just
    // written.
    FS_Shutdown();
    FS_AddGameDir((base + "/kx1").c_str());
    W_LoadTextureWadFile("textures/p.wad", 1);
    Rgba t = Get("inpack");
    ASSERT_EQ(t.w, 16);
    EXPECT_EQ(t.px[0], kit::BasePalette().r(77));
}

TEST_F(ModelTest, RegistryFindsTexturesByIdentifierAndContent) {
    uint8_t a[16], b[16];
    memset(a, 1, sizeof a);
    memset(b, 2, sizeof b);
    int first = GL_LoadTexture("wall", 4, 4, a, 1, 0, 1);
    EXPECT_EQ(GL_LoadTexture("wall", 4, 4, a, 1, 0, 1), first);
    // Same name and size but other bytes: the registry compares content too, and keeps the
    // newcomer as "wall_0" beside the first.
    int changed = GL_LoadTexture("wall", 4, 4, b, 1, 0, 1);
    EXPECT_NE(changed, first);
    const gltexture *renamed = GL_FindTexture("wall_0");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->texnum, changed);
    // The changed texture is found again instead of being registered anew.
    EXPECT_EQ(GL_LoadTexture("wall", 4, 4, b, 1, 0, 1), changed);
    EXPECT_EQ(numgltextures, 2);
    // 2 x 8 has the same 16 bytes as 4 x 4, so only the sizes tell them apart. The new number is
    // one higher because numbers are handed out in order.
    EXPECT_EQ(GL_LoadTexture("wall", 2, 8, a, 1, 0, 1), changed + 1);   // another size is another texture

    GL_LoadTexture("", 1, 1, a, 0, 0, 1);
    EXPECT_NE(GL_FindTexture("argh_0"), nullptr);
    EXPECT_NE(Captured().find("GL_LoadTexture: no identifier\n"), std::string::npos);
    std::string longname(100, 'q');
    GL_LoadTexture(longname.c_str(), 1, 1, a, 0, 0, 1);
    // The long name is cut to leave room for its terminator, and the cut name is what finds it.
    EXPECT_NE(GL_FindTexture(longname.substr(0, MAX_TEXTURE_IDENTIFIER - 1).c_str()), nullptr);

    EXPECT_EQ(FatalOf([&] { GL_LoadTexture("x", 1, 1, a, 0, 0, 3); }), "GL_LoadTexture: unknown bytesperpixel\n");
    // Fills the rest of the table. The names all differ, so no load is taken for a duplicate and
    // each uses up one entry.
    for (int i = numgltextures; i < MAX_GLTEXTURES; i++) GL_LoadTexture(("t" + std::to_string(i)).c_str(), 1, 1, a, 0, 0, 1);
    EXPECT_NE(HostErrorOf([&] { GL_LoadTexture("onemore", 1, 1, a, 0, 0, 1); }).find("too many textures"), std::string::npos);
}

namespace {

// A surface over a square face in the z = 0 plane, for the subdivision.
struct WarpFace {
    mvertex verts[4];
    // Entry 0 is left unset, since the face refers to edges 1 to 4. References are signed in this
    // format, and a zero could not say which way to walk the edge.
    medge edges[5];
    int surfedges[4] = {1, 2, 3, 4};
    mtexinfo tex = {};
    msurface surf = {};
    model mod = {};

    // The model and the surface are linked to arrays inside this same object, so a copied WarpFace
    // would still point into the one it came from.
    WarpFace(float x0, float y0, float size) {
        const float corners[4][2] = {{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}};
        for (int i = 0; i < 4; i++) {
            verts[i].position[0] = corners[i][0];
            verts[i].position[1] = corners[i][1];
            verts[i].position[2] = 0;
            edges[i + 1].v[0] = uint16_t(i);
            // The remainder closes the loop: edge 4 runs from corner 3 back to corner 0.
            edges[i + 1].v[1] = uint16_t((i + 1) % 4);
        }
        // With these vectors s equals x and t equals -y, so the texture coordinates can be checked
        // against the positions directly.
        tex.vecs[0][0] = 1;
        tex.vecs[1][1] = -1;
        tex.vecs[0][3] = 100;   // offsets are left out of warped coordinates
        mod.vertex_list = verts;
        mod.edge_list = edges;
        mod.edge_ref_list = surfedges;
        surf.edge_ref_count = 4;
        surf.texinfo = &tex;
        surf.flags = SURF_LIQUID | SURF_TILED;
    }
    // The subdivision finds vertices and edges through the global loadmodel, which must point at
    // this face's model before the call. The pieces are left as a linked list on the surface.
    int Subdivide() {
        loadmodel = &mod;
        R_SubdivideSurface(&surf);
        int n = 0;
        for (glpoly *p = surf.polys; p; p = p->next) n++;
        return n;
    }
};

}  // namespace

TEST_F(ModelTest, WarpSubdivisionCutsOnTheGrid) {
    WarpFace face(0, 0, 256);
    // One cut at 128 on each axis turns the square of 256 into four.
    EXPECT_EQ(face.Subdivide(), 4);
    for (glpoly *p = face.surf.polys; p; p = p->next) {
        float lo = 1e9f, hi = -1e9f;
        for (int i = 0; i < p->numverts; i++) {
            lo = std::fmin(lo, p->verts[i][0]);
            hi = std::fmax(hi, p->verts[i][0]);
            // Coordinates stay in texture units: they are not divided by a texture size, and the
            // offset of 100 does not appear.
            EXPECT_FLOAT_EQ(p->verts[i][3], p->verts[i][0]);
            EXPECT_FLOAT_EQ(p->verts[i][4], -p->verts[i][1]);
        }
        EXPECT_LE(hi - lo, 128);
        EXPECT_EQ(p->flags, SURF_LIQUID | SURF_TILED);
    }

    // A face lying wholly beyond the old 9999 bounds start still gets cut.
    WarpFace far_face(13056, 13056, 256);
    // The face starts at 102 * 128 = 13056, so the cut falls at 13184 on each axis.
    EXPECT_EQ(far_face.Subdivide(), 4);

    // The grid is never finer than 16 units, and no cut is made within 8 units of an edge.
    Cvar_Set("gl_subdivide_size", "1");
    WarpFace small(0, 0, 40);
    // The cut at 32 is exactly 8 units from the edge at 40, which is still allowed, so each axis
    // has three parts.
    EXPECT_EQ(small.Subdivide(), 9);   // cuts at 16 and 32 on each axis
    Cvar_Set("gl_subdivide_size", "128");
    WarpFace tiny(0, 0, 100);
    // No multiple of 128 lies inside 0 to 100, so the face stays whole.
    EXPECT_EQ(tiny.Subdivide(), 1);

    // Too many vertices, and faces too large to cut.
    WarpFace many(0, 0, 64);
    // Only four references exist behind this count, so it has to be refused before any of them is
    // read.
    many.surf.edge_ref_count = 61;
    EXPECT_EQ(HostErrorOf([&] { many.Subdivide(); }), "numverts = 61");
    WarpFace huge(0, 0, 1e7f);
    EXPECT_NE(HostErrorOf([&] { huge.Subdivide(); }).find("too large to subdivide"), std::string::npos);
}
