// A whole local game with the real video for the world-renderer tests: a
// kit-built base game, a compiled map with lights, a switchable light style,
// a door, a sky ceiling and a pool, and a small program; the view is then
// drawn straight through R_RenderView from a fixed camera, real time and
// random seed, and read back.
#pragma once

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/host.h"
#include "game_fixture.h"
#include "ui/keys.h"
#include "vm/pr_builtins.h"
#include "kit/image.h"
#include "kit/kit.h"
#include "kit/map.h"
#include "models/model.h"
#include "net/net.h"
#include "models/texman.h"
#include "render/gl_local.h"
#include "render/r_part.h"
#include "render/render.h"
#include "render/screen.h"
#include "render/vid.h"
#include "server/server.h"
#include "server/world.h"
#include "testutil.h"
#include "ui/view.h"
#include "vm/progs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace wtest {

using gamefix::Output;
constexpr int kBlock = 64 << 20;

// The door is entity 2 (the first after the player's slot); style 1 alternates dark and bright.
inline std::string Program() {
    return gamefix::ProgramSource({
        .put_client = R"(
    self.origin = '0 -200 24';
    self.movetype = 8;
    self.solid = 0;
    self.view_offset = '0 0 22';
    self.health = 100;
)",
        .tail = R"(void worldspawn() { LightStyle(1, "az"); }
void info_player_start() {}
void light() {}
void func_door() {
    self.solid = 4;
    self.movetype = 7;
    SetModel(self, self.model);
}
)",
    });
}

// A room under a sky: a pool in the floor's east half, a red-lit corner on
// the switchable style, the door in the north wall's middle.
inline const char *kMap = R"(
texture floor1 64 64 checker
texture brick1 64 64 bricks
texture door1 64 64 stripes
texture window02_1 64 64 solid
worldspawn "message" "World Room"
room -256 -256 0 256 256 192 brick1 bottom=floor1 top=sky1
box 64 -128 -64 224 128 0 floor1
air 80 -112 -48 208 112 0
water 80 -112 -48 208 112 -8 *water1
begin func_door
box -48 232 0 48 248 128 door1
end
box -256 -120 32 -248 -20 128 stone1 east=window02_1
light 0 0 150 320
light -200 160 64 220 1 "_color" "1 0.3 0.3"
entity info_player_start 0 -200 24
)";

// The room's usual view: from its south end, looking north at the door.
inline const float kEye[3] = {0, -200, 46};
inline const float kNorth[3] = {0, 90, 0};

struct WorldGame : ::testing::Test {
    FatalCatcher fatal;
    std::string dir;

    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
        dir = kit::MakeTempDir("kestrune-world");
        std::string error;
        ASSERT_TRUE(gamefix::WriteGame(
            dir, {.program = Program(), .program_options = gamefix::RillOptions("world.rill")}, error))
            << error;
    }

    void TearDown() override {
        if (dir.empty()) return;
        gamefix::StopGame();
        VID_Shutdown();
        gamefix::ResetHost();
        R_ResetState();
        kit::RemoveTree(dir);
    }

    // Compiles `map` as maps/worldtest.bsp (with its .lit) and writes a map configuration when given.
    void WriteMap(const char *map = kMap, const std::string &config = "") {
        kit::MapOptions mopt;
        mopt.always_lit = true;
        std::string error;
        ASSERT_TRUE(gamefix::WriteMap(dir, "worldtest", map, mopt, error)) << error;
        if (!config.empty()) {
            ASSERT_TRUE(kit::WriteTextFile(dir + "/kx1/maps/cfgs/worldtest.cfg", config));
        }
    }

    static void Frames(int n) { gamefix::Frames(n, 0.05f); }

    // Boots the host with a 320 x 240 window and starts the map; settings run before the level starts.
    void Start(std::initializer_list<const char *> extra = {}, const char *settings = "gl_sun 0") {
        std::vector<const char *> args = {"-width", "320", "-height", "240", "-window"};
        args.insert(args.end(), extra.begin(), extra.end());
        BootWith(args);
        ASSERT_TRUE(gl_available) << Output();
        Cmd_RunLine("viewsize 120", 1);
        Cmd_RunLine("crosshair 0", 1);
        if (settings) {
            Cbuf_AddText(settings);
            Cbuf_AddText("\n");
        }
        Frames(1);
        Cmd_RunLine("map worldtest", 1);
        ASSERT_TRUE(sv.active) << Output();
        gamefix::FramesUntil(gamefix::Playing, 40, 0.05f);
        ASSERT_EQ(cls.signon, SIGNON_PLAYING) << Output();
        key_dest = key_game;
        Frames(3);
        Pin();
    }

    // The sky's scroll and the liquids' warp follow the real time, and the
    // automatic sky and liquid effects draw random numbers: a picture is made
    // at a fixed real time from empty particle pools and a fixed seed.
    static void Pin(double real = 10.0, unsigned seed = 4242) {
        real_time = real;
        R_ResetParticles();
        R_ResetBlobs();
        memset(r_coronas, 0, sizeof r_coronas);
        COM_SeedRand(seed);
    }

    // Every test has a new GL context: textures registered by an earlier one are not in it.
    void BootWith(const std::vector<const char *> &extra) {
        Tex_ClearRegistry();
        Draw_ClearPicCache();
        Draw_ResetState();
        SCR_ResetState();
        gamefix::Boot(dir, extra, kBlock);
    }

    // Draws the 3D view from a fixed camera at client time `time` and reads it
    // back. A lightmap rebuilt while a frame is drawn shows from the next one,
    // so the view is drawn once before the frame that is read.
    // `after`, when given, draws over the view before it is read (2D overlays).
    static kit::ImageRGB Shot(const float origin[3], const float angles[3], double time = 10.0,
                              void (*after)() = nullptr) {
        Draw(origin, angles, time);
        GL_FinishFrame();
        return Draw(origin, angles, time, true, after);
    }
    static kit::ImageRGB Draw(const float origin[3], const float angles[3], double time, bool read = false,
                              void (*after)() = nullptr) {
        gamefix::SetView(origin, angles, time);
        memset(v_cshifts, 0, sizeof v_cshifts);
        v_blend[3] = 0;
        R_RenderView();
        if (after) after();
        kit::ImageRGB img;
        if (!read) return img;
        glFinish();
        img.width = scr_frame_width;
        img.height = scr_frame_height;
        img.channels = 3;
        std::vector<uint8_t> rows(static_cast<size_t>(img.width) * img.height * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, img.width, img.height, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
        img.pixels.resize(rows.size());
        for (int y = 0; y < img.height; y++)
            memcpy(&img.pixels[static_cast<size_t>(y) * img.width * 3],
                   &rows[static_cast<size_t>(img.height - 1 - y) * img.width * 3], static_cast<size_t>(img.width) * 3);
        GL_FinishFrame();
        return img;
    }
};

// The pictures of effects: the hall seen from its south end looking north,
// each scene starting at a fixed client time with its own seed and nothing
// left of the level's particles, blobs, coronas, lights, beams or emitters.
struct EffectScene : WorldGame {
    static constexpr float kEye[3] = {0, -200, 64};
    static constexpr float kNorth[3] = {0, 90, 0};
    static constexpr double kStart = 20;
    unsigned seed;
    explicit EffectScene(unsigned scene_seed) : seed(scene_seed) {}

    void SetUp() override {
        WorldGame::SetUp();
        if (IsSkipped()) return;
        WriteMap();
        Start();
        Begin();
    }
    void Begin() const {
        cl.time = kStart;
        R_ResetParticles();
        R_ResetBlobs();
        memset(r_coronas, 0, sizeof r_coronas);
        memset(cl_dlights, 0, sizeof cl_dlights);
        CL_ClearTEnts();
        COM_SeedRand(seed);
    }
};

// Mean brightness of a rectangle of an image (0..255).
inline double MeanLevel(const kit::ImageRGB &img, int x0, int y0, int x1, int y1) {
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++, n++) {
            const uint8_t *p = img.at(x, y);
            sum += (p[0] + p[1] + p[2]) / 3.0;
        }
    return n ? sum / n : 0;
}

// Calls visit(x, y, pixel of `shot`) for every pixel whose channels together
// differ from `before` by at least `threshold`: what a scene added.
template <typename Visit>
void ForChangedPixels(const kit::ImageRGB &shot, const kit::ImageRGB &before, int threshold, Visit visit) {
    for (int y = 0; y < shot.height && y < before.height; y++)
        for (int x = 0; x < shot.width && x < before.width; x++) {
            const uint8_t *a = shot.at(x, y), *b = before.at(x, y);
            if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) >= threshold) visit(x, y, a);
        }
}

// Share of pixels (0..1) that differ by more than `threshold` in any channel.
inline double DifferingShare(const kit::ImageRGB &a, const kit::ImageRGB &b, int threshold = 24) {
    if (a.width != b.width || a.height != b.height) return 1;
    size_t differing = 0, total = static_cast<size_t>(a.width) * a.height;
    for (size_t i = 0; i < total; i++)
        for (int c = 0; c < 3; c++)
            if (std::abs(int(a.pixels[i * 3 + c]) - int(b.pixels[i * 3 + c])) > threshold) {
                differing++;
                break;
            }
    return total ? double(differing) / total : 0;
}

} // namespace wtest
