// Sky boxes from the kit: the faces meet without seams where the engine puts
// them edge to edge, the sun shines from where it was asked to, the sky
// darkens from the horizon up and the ground lies below it, and the game
// description's skybox command writes the six pictures or refuses a name the
// engine would not take.
#include "kit/gamedir.h"
#include "kit/image.h"
#include "kit/skybox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

const uint8_t *Pixel(const kit::SkyBoxFace &f, int x, int y) { return f.image.at(x, y); }
int Brightness(const uint8_t *p) { return p[0] + p[1] + p[2]; }

TEST(SkyBox, FacesMeetWithoutSeamsAndTheSunIsWhereItWasAsked) {
    kit::SkyBoxOptions o;
    o.size = 64;
    o.sun_yaw = 90;
    o.sun_elevation = 20;
    auto faces = kit::MakeSkyBox(o);
    ASSERT_EQ(faces.size(), 6u);
    std::map<std::string, const kit::SkyBoxFace *> by;
    const char *order[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(faces[i].suffix, order[i]);
        EXPECT_EQ(faces[i].image.width, 64);
        EXPECT_EQ(faces[i].image.height, 64);
        by[faces[i].suffix] = &faces[i];
    }
    // Every face's middle looks along its own axis.
    struct Axis {
        const char *face;
        int axis, sign;
    } axes[] = {{"ft", 0, 1}, {"bk", 0, -1}, {"rt", 1, 1}, {"lf", 1, -1}, {"up", 2, 1}, {"dn", 2, -1}};
    for (const Axis &a : axes) {
        float d[3];
        kit::SkyBoxDirection(a.face, 0.5f, 0.5f, d);
        for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(d[k], k == a.axis ? float(a.sign) : 0.0f) << a.face << " " << k;
    }
    // Around the horizon each face's right edge meets the next one's left
    // edge: the pixels there are nearly alike all the way down.
    const char *ring[5] = {"ft", "lf", "bk", "rt", "ft"};
    for (int i = 0; i < 4; i++) {
        const kit::SkyBoxFace &a = *by[ring[i]], &b = *by[ring[i + 1]];
        double diff = 0;
        for (int y = 0; y < 64; y++)
            for (int c = 0; c < 3; c++) diff += std::abs(Pixel(a, 63, y)[c] - Pixel(b, 0, y)[c]);
        EXPECT_LT(diff / (64 * 3), 10) << ring[i] << " and " << ring[i + 1];
        float da[3], db[3];
        kit::SkyBoxDirection(ring[i], 1, 0.3f, da);
        kit::SkyBoxDirection(ring[i + 1], 0, 0.3f, db);
        for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(da[k], db[k]);
    }
    // The brightest pixel of all looks toward the sun, on the face it stands in front of.
    int best = -1;
    float best_dir[3] = {0, 0, 0};
    for (const auto &f : faces)
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++)
                if (Brightness(Pixel(f, x, y)) > best) {
                    best = Brightness(Pixel(f, x, y));
                    kit::SkyBoxDirection(f.suffix, (x + 0.5f) / 64, (y + 0.5f) / 64, best_dir);
                }
    double len = std::sqrt(best_dir[0] * best_dir[0] + best_dir[1] * best_dir[1] + best_dir[2] * best_dir[2]);
    double elevation = std::asin(best_dir[2] / len) * 180 / M_PI, yaw = std::atan2(best_dir[1], best_dir[0]) * 180 / M_PI;
    EXPECT_NEAR(elevation, 20, 4);
    EXPECT_NEAR(yaw, 90, 4);
    // Away from the sun, the zenith is a deeper blue than the sky just above
    // the horizon, and the ground below the horizon is darker than both.
    const kit::SkyBoxFace &bk = *by["bk"], &up = *by["up"];
    const uint8_t *zenith = Pixel(up, 32, 32), *above = Pixel(bk, 32, 28), *ground = Pixel(bk, 32, 56);
    EXPECT_GT(zenith[2], zenith[0] + 60);
    EXPECT_GT(Brightness(above), Brightness(zenith) - 200);
    EXPECT_LT(Brightness(ground), Brightness(above));
    EXPECT_EQ(kit::MakeSkyBox(o)[3].image.pixels, faces[3].image.pixels) << "the same options give the same sky";
}

TEST(SkyBox, TheGameDescriptionWritesTheSixPictures) {
    kit::GameBuild build;
    std::string error;
    ASSERT_TRUE(kit::ComposeGame("output g\nskybox dawn size 32 sun 10 5 clouds 0.2 dusk\n", ".", ".", "g", build, &error))
        << error;
    ASSERT_EQ(build.files.size(), 6u);
    const char *order[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(build.files[i].name, std::string("gfx/env/dawn") + order[i] + ".png");
        kit::ImageRGB img;
        ASSERT_TRUE(kit::ReadPNG(build.files[i].data, img, &error)) << error;
        EXPECT_EQ(img.width, 32);
    }
    for (const char *bad : {"skybox a/b", "skybox a.b", "skybox", "skybox x sun 0 100", "skybox x clouds 2",
                            "skybox x size 8"})
        EXPECT_FALSE(kit::ComposeGame(std::string("output g\n") + bad + "\n", ".", ".", "g", build, &error)) << bad;
    EXPECT_FALSE(kit::ComposeGame("output g\nskybox " + std::string(54, 'x') + "\n", ".", ".", "g", build, &error));
    EXPECT_NE(error.find("1 to 53 characters"), std::string::npos) << error;
}

} // namespace
