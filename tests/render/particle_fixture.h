// Shared set-up of the particle suites that run without a display: the
// renderer started on memory copies only (no GL calls), both particle pools,
// a fixed random seed and client time, and a kit-built world with open air,
// a water pit, a solid floor and a sky ceiling to tell the looks apart.
#pragma once

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "kit/map.h"
#include "models/model.h"
#include "models/texman.h"
#include "render/gl_local.h"
#include "render/r_fx.h"
#include "render/r_part.h"
#include "render/render.h"
#include "render/screen.h"
#include "render_fixture.h"
#include "server/server.h"
#include "ui/keys.h"

#include <cstring>
#include <string>
#include <vector>

namespace ptest {

// Open air from z 0 to 256 over a 512-unit floor; a pit below the floor's
// middle holds water from -112 up to -16; the ceiling is sky.
inline const char *kPitRoom = R"(
worldspawn "message" "particles"
room -256 -256 0 256 256 256 wall1 bottom=floor1 top=sky1
box -128 -128 -128 128 128 0 floor1
air -112 -112 -112 112 112 0
water -112 -112 -112 112 112 -16 *water1
entity info_player_start -200 -200 24
)";

inline const float kDry[3] = {0, 0, 128};
inline const float kWet[3] = {0, 0, -64};

constexpr double kNow = 10;
constexpr unsigned kSeed = 12345;

struct ParticleTest : rtest::RendererUnits {
    void SetUp() override {
        RendererUnits::SetUp();
        static const char *argv[] = {"kestrune"};
        COM_SetArgs(1, argv);
        sv_gravity.value = 800;
        key_dest = key_game;
        R_Init();
        Restart();
    }
    void TearDown() override {
        static const char *argv[] = {"kestrune"};
        COM_SetArgs(1, argv);   // no pool size left over for the suites that follow
        RendererUnits::TearDown();
    }

    // Empty pools at the fixed client time and seed.
    static void Restart() {
        cl.time = kNow;
        R_ResetParticles();
        R_ResetBlobs();
        COM_SeedRand(kSeed);
    }

    // Starts both pools again as the command line `args` says.
    static void StartPools(std::vector<const char *> args) {
        args.insert(args.begin(), "kestrune");
        COM_SetArgs(static_cast<int>(args.size()), args.data());
        R_StartParticles();
        R_StartBlobs();
        Restart();
    }

    model *LoadWorld(const char *desc = kPitRoom) {
        model *m = RendererUnits::LoadWorld(desc, "fx", false);
        Restart();
        return m;
    }
};

// A mark on the records LeaveFree takes, so listings can leave them out.
constexpr int kPlaceholder = -77;

// Takes records until `n` are left free.
inline void LeaveFree(int n) {
    int free_count = 0;
    for (particle *p = r_free_particles; p; p = p->next) free_count++;
    for (; free_count > n; free_count--) {
        particle *p = R_NewParticle();
        p->texture = kPlaceholder;
        p->kind = PK_PERMANENT;
        p->alpha = p->size = 1;
        p->die = 1e9;
    }
}

// The particles made since the last Restart, oldest first.
inline std::vector<particle *> Spawned() {
    std::vector<particle *> out;
    for (particle *p = r_active_particles; p; p = p->next)
        if (p->texture != kPlaceholder) out.insert(out.begin(), p);
    return out;
}

inline int FreeCount() {
    int n = 0;
    for (particle *p = r_free_particles; p; p = p->next) n++;
    return n;
}

inline int ActiveCount() {
    int n = 0;
    for (particle *p = r_active_particles; p; p = p->next) n++;
    return n;
}

inline int BlobCount(int list) {
    int n = 0;
    for (blob *b = r_blob_lists[list]; b; b = b->next) n++;
    return n;
}

inline int CoronasUsed() {
    int n = 0;
    for (const corona &c : r_coronas) n += c.used;
    return n;
}

// The textures of a role.
inline std::vector<int> Tex(std::initializer_list<int> ids) {
    std::vector<int> out;
    for (int id : ids) out.push_back(particle_tex[id]);
    return out;
}
inline std::vector<int> Smokes() { return Tex({PT_SMOKE1, PT_SMOKE2, PT_SMOKE3, PT_SMOKE4}); }
inline std::vector<int> Sparks() { return Tex({PT_ZING1, PT_ZING2, PT_ZING3, PT_ZING4}); }
inline std::vector<int> Snows() { return Tex({PT_SNOW, PT_SNOW1, PT_SNOW2}); }
inline std::vector<int> Fires() { return std::vector<int>(r_fire_frames, r_fire_frames + r_fire_frame_count); }

} // namespace ptest
