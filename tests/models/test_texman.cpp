// The texture manager's upload side without a graphics context: a recording
// upload table sees the sizes, levels, components and filters that would go
// to the library; plus resampling, the duplicate check, the replacement-image
// search order and the filter-mode commands.
#include "kit/image.h"
#include "kit/lmp.h"
#include "models/image.h"
#include "models_fixture.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using modtest::Captured;

// The pixels are copied out of the caller's buffer, so a test can still read them after the upload
// call has returned and whatever happens to that buffer later.
struct Upload {
    int texnum, level, components, width, height;
    std::vector<uint8_t> pixels;
};
struct Recorder {
    // The image and filter callbacks are given no texture number. The last number passed to bind
    // is the only link between a call and its texture, so a missing bind would file uploads under
    // the wrong one.
    int bound = 0;
    std::vector<Upload> uploads;
    std::vector<std::pair<int, int>> filters;   // (texture bound, min filter)
};
// The callbacks capture nothing and reach their results through this object. SetUp replaces it, so
// no test sees the records of the one before.
Recorder rec;

struct TexmanTest : modtest::ModelTest {
    // The base fixture goes first. The recording table must be in place before a test loads a
    // texture, since uploads are reported at the moment of loading.
    void SetUp() override {
        ModelTest::SetUp();
        rec = Recorder{};
        tex_gl.bind = [](int n) { rec.bound = n; };
        tex_gl.image = [](int level, int components, int w, int h, const uint8_t *rgba) {
            // Four bytes are copied per pixel whatever the component count says, because
            // components names the format wanted in the library and not the layout of the source.
            rec.uploads.push_back({rec.bound, level, components, w, h,
                                   std::vector<uint8_t>(rgba, rgba + size_t(w) * h * 4)});
        };
        tex_gl.filters = [](int min, int) { rec.filters.push_back({rec.bound, min}); };
        // The hook joins the texture registry to the upload code: with it set, GL_LoadTexture ends
        // in calls to the table above.
        tex_upload_hook = Tex_UploadEntry;
        // The filters are globals that the texture-mode test changes, even to a meaningless value,
        // so each test starts by setting them back.
        tex_filter_min = TEX_LINEAR_MIPMAP_LINEAR;
        tex_filter_max = TEX_LINEAR;
        Cvar_RegisterVariable(&gl_max_size);
        Cvar_Set("gl_max_size", "1024");
        std::vector<uint8_t> pal = kit::PaletteBytes();
        // Static storage keeps the 768 bytes (256 colours of three) valid after SetUp returns,
        // even if the pointer itself is kept.
        static uint8_t palette[768];
        memcpy(palette, pal.data(), 768);
        Tex_SetPalette(palette);
        Cmd_AddCommand("gl_texturemode", Tex_TextureMode_f);
        Cmd_AddCommand("resetTextures", Tex_ResetTextures_f);
    }
    // The table and the hook are taken away before the base fixture cleans up, so nothing done
    // there can reach the recorder.
    void TearDown() override {
        tex_gl = tex_gl_ops{};
        tex_upload_hook = nullptr;
        ModelTest::TearDown();
    }
    // Gives each pixel its own look: pixel 10 starts at byte 40, so its red is 280 mod 256 = 24
    // and its green is 10. Alpha is the same throughout, so two pictures of one size can differ in
    // alpha alone.
    std::vector<uint8_t> Rgba(int w, int h, uint8_t alpha = 255) {
        std::vector<uint8_t> p(size_t(w) * h * 4);
        for (size_t i = 0; i < p.size(); i += 4) {
            p[i] = uint8_t(i * 7);
            p[i + 1] = uint8_t(i / 4);
            p[i + 2] = 40;
            p[i + 3] = alpha;
        }
        return p;
    }
};

// A size is rounded up to a power of two (100 gives 128) and then held within limits. A setting
// that is no power of two counts as the next lower one (300 acts as 256), a setting of 1 or less
// gives 2, and one of 4096 still gives 1024.
TEST_F(TexmanTest, ScaledSizesArePowersOfTwoWithinTheLimits) {
    struct Case {
        const char *max;
        int size, want;
    } cases[] = {
        {"1024", 100, 128}, {"1024", 30, 32}, {"1024", 1, 2},     {"1024", 64, 64},  {"1024", 2048, 1024},
        {"256", 2048, 256}, {"300", 2048, 256}, {"1", 100, 2},    {"0", 100, 2},     {"-5", 100, 2},
        {"4096", 4000, 1024},
    };
    for (const Case &c : cases) {
        Cvar_Set("gl_max_size", c.max);
        EXPECT_EQ(Tex_ScaledSize(c.size), c.want) << c.max << " " << c.size;
    }
}

TEST_F(TexmanTest, MipmappedUploadResamplesAndBuildsTheWholeChain) {
    std::vector<uint8_t> img = Rgba(100, 30);
    // The last three arguments are the mipmap flag, the alpha flag and the bytes per pixel.
    // Without the alpha flag the upload asks for three components although the source has four
    // bytes.
    int n = GL_LoadTexture("wall", 100, 30, img.data(), 1, 0, 4);
    ASSERT_FALSE(rec.uploads.empty());
    EXPECT_EQ(rec.uploads[0].texnum, n);
    EXPECT_EQ(rec.uploads[0].width, 128);
    EXPECT_EQ(rec.uploads[0].height, 32);
    EXPECT_EQ(rec.uploads[0].components, 3);
    // 128x32, 64x16, ... 4x1, 2x1, 1x1: eight levels.
    ASSERT_EQ(rec.uploads.size(), 8u);
    // Level 5 is 128 / 32 = 4 wide and 32 / 32 = 1 high. From there the height stays 1 while the
    // width goes on halving, which adds the last two levels.
    EXPECT_EQ(rec.uploads[5].width, 4);
    EXPECT_EQ(rec.uploads[5].height, 1);
    EXPECT_EQ(rec.uploads[7].width, 1);
    EXPECT_EQ(rec.uploads[7].height, 1);
    // The filters are set once for the texture, not once for each level.
    ASSERT_EQ(rec.filters.size(), 1u);
    EXPECT_EQ(rec.filters[0].second, TEX_LINEAR_MIPMAP_LINEAR);
}

TEST_F(TexmanTest, FlatUploadsOneLevelWithTheMagnificationFilter) {
    std::vector<uint8_t> one = Rgba(1, 1, 128);
    GL_LoadTexture("dot", 1, 1, one.data(), 0, 1, 4);
    ASSERT_EQ(rec.uploads.size(), 1u);
    // The smallest side is 2, so even a single pixel goes through the resampler.
    EXPECT_EQ(rec.uploads[0].width, 2);
    EXPECT_EQ(rec.uploads[0].height, 2);
    EXPECT_EQ(rec.uploads[0].components, 4);
    // A texture without mipmaps takes the magnification filter for shrinking too, as a mipmap
    // filter would need levels that were not uploaded.
    EXPECT_EQ(rec.filters[0].second, TEX_LINEAR);
    // A 1x1 picture resampled to 2x2 is four copies of its pixel.
    for (int i = 0; i < 4; i++) EXPECT_EQ(rec.uploads[0].pixels[4 * i + 3], 128);

    // A fresh recorder lets the count below speak for the second picture alone.
    rec = Recorder{};
    Cvar_Set("gl_max_size", "256");
    std::vector<uint8_t> big = Rgba(2048, 2048);
    GL_LoadTexture("big", 2048, 2048, big.data(), 0, 0, 4);
    ASSERT_EQ(rec.uploads.size(), 1u);
    EXPECT_EQ(rec.uploads[0].width, 256);
    EXPECT_EQ(rec.uploads[0].height, 256);
}

TEST_F(TexmanTest, EightBitAlphaOnlyWhenTheTransparentIndexOccurs) {
    std::vector<uint8_t> opaque(16 * 16, 5), holes(16 * 16, 5);
    // Pixel 17 is column 1 of row 1. At 16 x 16 no resampling takes place, so it keeps its place
    // and its alpha is byte 17 * 4 + 3 = 71 of the upload.
    holes[17] = 255;
    GL_LoadTexture("opaque", 16, 16, opaque.data(), 0, 1, 1);
    GL_LoadTexture("holes", 16, 16, holes.data(), 0, 1, 1);
    ASSERT_EQ(rec.uploads.size(), 2u);
    EXPECT_EQ(rec.uploads[0].components, 3);
    EXPECT_EQ(rec.uploads[1].components, 4);
    EXPECT_EQ(rec.uploads[1].pixels[17 * 4 + 3], 0);   // index 255 is transparent black
    // A palette entry packs its colour with red in the lowest byte, which is the first byte
    // uploaded.
    uint32_t c = tex_rgba_palette[5];
    EXPECT_EQ(rec.uploads[0].pixels[0], c & 255);
    EXPECT_EQ(rec.uploads[0].pixels[3], 255);
    // A picture bigger than 512 x 512 is converted whole.
    std::vector<uint8_t> large(1024 * 600, 7);
    rec = Recorder{};
    GL_LoadTexture("large", 1024, 600, large.data(), 0, 0, 1);
    ASSERT_EQ(rec.uploads.size(), 1u);
    EXPECT_EQ(rec.uploads[0].width, 1024);
    EXPECT_EQ(rec.uploads[0].height, 1024);
    // The last byte is the alpha of the last pixel, so it shows that the conversion reached the
    // end of all 614400 pixels.
    EXPECT_EQ(rec.uploads[0].pixels.back(), 255);
}

TEST_F(TexmanTest, ResampleInterpolatesInSixteenSixteen) {
    // Two pixels 0 and 200 in red stretched to four: steps of 0.5 source pixels.
    uint8_t in[8] = {0, 0, 0, 255, 200, 0, 0, 255};
    uint8_t out[16];
    // The four output pixels sample positions 0, 0.5, 1 and 1.5, giving 0, 100, 200 and 200. At
    // 1.5 there is no right neighbour to blend with, so the last source pixel is used alone.
    Tex_Resample(in, 2, 1, out, 4, 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[4], 100);
    EXPECT_EQ(out[8], 200);     // the last pixel is copied
    EXPECT_EQ(out[12], 200);
    // Vertically the same.
    Tex_Resample(in, 1, 2, out, 1, 4);
    EXPECT_EQ(out[4], 100);
    // Halving averages 2 x 2 blocks; a side of 1 stays 1.
    uint8_t block[16] = {0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12};
    int w = 2, h = 2;
    // The reduction works in place and writes the new sizes back through the pointers. Each
    // channel here is (0 + 4 + 8 + 12) / 4 = 6.
    Tex_MipReduce(block, &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(block[0], 6);
    uint8_t row[8] = {10, 10, 10, 10, 20, 20, 20, 20};
    w = 2;
    h = 1;
    // With a height of 1 only the two neighbours in the row are averaged: (10 + 20) / 2 = 15.
    Tex_MipReduce(row, &w, &h);
    EXPECT_EQ(row[0], 15);
}

TEST_F(TexmanTest, SameContentUploadsOnceAndChangedContentReusesItsRenamedEntry) {
    // The two pictures differ only in their alpha bytes, so the duplicate check has to take those
    // in as well, although neither load asks for alpha.
    std::vector<uint8_t> a = Rgba(8, 8), b = Rgba(8, 8, 10);
    int first = GL_LoadTexture("sign", 8, 8, a.data(), 0, 0, 4);
    size_t uploads = rec.uploads.size();
    EXPECT_EQ(GL_LoadTexture("sign", 8, 8, a.data(), 0, 0, 4), first);
    EXPECT_EQ(rec.uploads.size(), uploads);
    int second = GL_LoadTexture("sign", 8, 8, b.data(), 0, 0, 4);
    EXPECT_NE(second, first);
    EXPECT_GT(rec.uploads.size(), uploads);
    const gltexture *renamed = GL_FindTexture("sign_0");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->texnum, second);
    // At the next level the changed picture comes back: no third entry.
    int count = numgltextures;
    EXPECT_EQ(GL_LoadTexture("sign", 8, 8, b.data(), 0, 0, 4), second);
    EXPECT_EQ(numgltextures, count);
}

TEST_F(TexmanTest, TextureModeCommandChangesMipmappedTextures) {
    std::vector<uint8_t> img = Rgba(4, 4);
    int mip = GL_LoadTexture("mip", 4, 4, img.data(), 1, 0, 4);
    GL_LoadTexture("flat", 4, 4, img.data(), 0, 0, 4);
    // Drops the calls made by the two loads, so that what remains comes from the command.
    rec.filters.clear();
    Cmd_RunLine("gl_texturemode gl_nearest", 1);
    EXPECT_EQ(tex_filter_min, TEX_NEAREST);
    EXPECT_EQ(tex_filter_max, TEX_NEAREST);
    // Of the two textures only the mipmapped one is touched; the flat one keeps the filter from
    // its upload.
    ASSERT_EQ(rec.filters.size(), 1u);
    EXPECT_EQ(rec.filters[0].first, mip);
    Captured().clear();
    Cmd_RunLine("gl_texturemode", 1);
    // The name was given in small letters and comes back in capitals: the lookup ignores case and
    // prints its own spelling.
    EXPECT_EQ(Captured(), "GL_NEAREST\n");
    Cmd_RunLine("gl_texturemode foo", 1);
    EXPECT_NE(Captured().find("bad filter name\n"), std::string::npos);
    EXPECT_EQ(tex_filter_min, TEX_NEAREST);
    rec.filters.clear();
    Cmd_RunLine("resetTextures", 1);
    EXPECT_EQ(rec.filters.size(), 1u);
    // A value that belongs to no named mode, to reach the answer for an unknown filter.
    tex_filter_min = 12345;
    Captured().clear();
    Cmd_RunLine("gl_texturemode", 1);
    EXPECT_EQ(Captured(), "current filter is unknown???\n");
}

// --- the replacement search -----------------------------------------------------------------

kit::ImageRGB Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    kit::ImageRGB img;
    img.width = w;
    img.height = h;
    img.channels = 3;
    for (int i = 0; i < w * h; i++) img.pixels.insert(img.pixels.end(), {r, g, b});
    return img;
}

TEST_F(TexmanTest, SearchOrderPrefersTheThemeFolder) {
    auto write = [&](const std::string &path, const kit::ImageRGB &img) {
        // A failed assertion in here leaves only this lambda. The test goes on and fails again at
        // the lookup.
        ASSERT_TRUE(kit::WriteImage(base + "/kx1/" + path, img)) << path;
    };
    write("textures/wall.tga", Solid(2, 2, 255, 0, 0));
    write("wall.pcx", Solid(2, 2, 0, 255, 0));
    using Pixels = std::unique_ptr<uint8_t, decltype(&free)>;
    // The loader hands over a buffer that the caller must release with free, hence the deleter. It
    // holds four bytes per pixel, so index 0 is the red of the first pixel.
    Pixels p(Img_Load("wall", 0), free);
    ASSERT_TRUE(p);
    EXPECT_EQ(p.get()[0], 255);   // the folder's TGA

    write("textures/door.png", Solid(3, 1, 0, 0, 255));
    write("door.tga", Solid(3, 1, 255, 255, 0));
    // The extension is taken off before the search, so a name ending in ".lmp" finds door.png.
    Pixels q(Img_Load("door.lmp", 0), free);
    ASSERT_TRUE(q);
    EXPECT_EQ(q.get()[2], 255);   // the folder's PNG before the top-level TGA
    EXPECT_EQ(q.get()[0], 0);
    EXPECT_EQ(last_image_width, 3);

    write("#water.tga", Solid(1, 1, 9, 9, 9));
    // A leading "*" in a texture name is looked up as "#" on disk.
    Pixels w(Img_Load("*water", 0), free);
    ASSERT_TRUE(w);
    EXPECT_EQ(w.get()[0], 9);

    Captured().clear();
    // The second argument decides whether a failed search is reported; the result is null either
    // way.
    EXPECT_EQ(Img_Load("missing", 0), nullptr);
    EXPECT_EQ(Captured(), "");
    EXPECT_EQ(Img_Load("missing", 1), nullptr);
    EXPECT_EQ(Captured(), "Couldn't load missing.tga or .pcx\n");

    // The found texture uploads with its own size and the path as identifier.
    int n = Img_LoadTexture("wall", 0, 0);
    EXPECT_NE(n, 0);
    ASSERT_NE(GL_FindTexture("wall"), nullptr);
    EXPECT_EQ(GL_FindTexture("wall")->width, 2);
}

// A 4 x 2 picture of one palette index.
kit::Image8 SmallPicture() {
    kit::Image8 img;
    img.width = 4;
    img.height = 2;
    img.pixels.assign(8, 3);
    return img;
}

TEST_F(TexmanTest, PictureCacheTakesReplacementsAndKeepsThePlayerPicture) {
    kit::Image8 img = SmallPicture();
    ASSERT_TRUE(kit::WriteLmp(base + "/kx1/gfx/menuplyr.lmp", img));
    ASSERT_TRUE(kit::WriteLmp(base + "/kx1/pics/sign.lmp", img));
    ASSERT_TRUE(kit::WriteImage(base + "/kx1/pics/sign.tga", Solid(16, 8, 1, 2, 3)));
    pic *p = Draw_CachePic("gfx/menuplyr.lmp");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, 4);
    ASSERT_NE(draw_menuplyr_pixels, nullptr);
    EXPECT_EQ(draw_menuplyr_width, 4);
    // The second request returns the same pointer, so callers may keep it while the cache stands.
    EXPECT_EQ(Draw_CachePic("gfx/menuplyr.lmp"), p);
    pic *s = Draw_CachePic("pics/sign.lmp");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, 16);     // "pics/" pictures take the replacement's size
    EXPECT_EQ(s->height, 8);
    EXPECT_EQ(Draw_CachePic("gfx/none.lmp"), nullptr);
    EXPECT_NE(Captured().find("Draw_CachePic: failed to load 'gfx/none.lmp'"), std::string::npos);
    Draw_ClearPicCache();
}

TEST_F(TexmanTest, PictureWithAnUndecodableReplacementEndsTheGameOnceAndKeepsItsOwnPixels) {
    ASSERT_TRUE(kit::WriteLmp(base + "/kx1/gfx/bad.lmp", SmallPicture()));
    std::vector<uint8_t> tga = kit::BuildTGA(Solid(4, 2, 1, 2, 3));
    tga[2] = 1;   // colour-mapped: a type the loader refuses with a Host_Error
    Write("gfx/bad.tga", tga);
    // The mark is taken before the failing load, as the error leaves the loader halfway through
    // its work.
    int mark = Hunk_GetLowMark();
    EXPECT_EQ(HostErrorOf([] { Draw_CachePic("gfx/bad.lmp"); }),
              "LoadTGA: gfx/bad.tga Only type 2 and 10 targa RGB images supported\n");
    EXPECT_EQ(Hunk_GetLowMark(), mark) << "the picture file's hunk space is given back";
    pic *p = Draw_CachePic("gfx/bad.lmp");   // no second error: the 8-bit picture is cached
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p->texnum, 0);
    EXPECT_EQ(p->width, 4);
    const gltexture *g = GL_FindTexture("gfx/bad.lmp");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->texnum, p->texnum);
    // One byte per pixel shows that the registered texture came from the 8-bit picture and not
    // from the damaged replacement.
    EXPECT_EQ(g->bytes_per_pixel, 1);
    Draw_ClearPicCache();
}

} // namespace
