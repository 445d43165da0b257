// Shared set-up of the server suites: fresh pools, variables and console
// capture; a test map compiled by the content kit and loaded as the level's
// world (with its two brush submodels), a small program of callbacks that
// count what happened, the entity array and the area tree.
#pragma once

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"
#include "kit/map.h"
#include "kit/program.h"
#include "models/model.h"
#include "models/texman.h"
#include "models/wad.h"
#include "server/server.h"
#include "server/world.h"
#include "testutil.h"
#include "vm/pr_builtins.h"
#include "vm/progs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace svtest {

inline std::string &Captured() {
    static std::string text;
    return text;
}


// The room is x, y -512..512 and z 0..256 inside (16-unit walls), with:
//   stairs of four 16-unit steps x 0..128, y -256..-128 up to z 64, then a
//   ledge 24 units higher (x 128..256);
//   two lanes at x -300..-200 with a block 18 high (y 100..160) and one 19
//   high (y 200..260);
//   a pool x, y -384..-256, water from z -128 to 0;
//   a patch of sky in the ceiling x 384..448, y -64..64;
//   submodel *1: a lift plate x, y 256..384, z 0..8;
//   submodel *2: a bar x -128..128, y -8..8, z 64..80 (turns about the origin).
inline const char *TestMapText() {
    return R"(
room -512 -512 0 512 512 256 wall bottom=floor
stairs 0 -256 0 128 -128 64 4 +x step
solid 128 -256 0 256 -128 88 ledge
solid -300 100 0 -200 160 18 block
solid -300 200 0 -200 260 19 block
solid -400 -400 -144 -240 -240 -16 basin
water -384 -384 -128 -256 -256 -8
air -384 -384 -8 -256 -256 0
sky 384 -64 256 448 64 272
entity info_player_start 0 0 24
begin func_plat
solid 256 256 0 384 384 8 plat
end
begin func_bar
solid -128 -8 64 128 8 80 bar
end
)";
}

inline const std::vector<uint8_t> &TestMapBytes() {
    static std::vector<uint8_t> bytes;
    if (bytes.empty()) {
        kit::MapOptions opt;
        opt.light = false;
        kit::MapResult result;
        std::string error;
        if (!kit::CompileMap(TestMapText(), opt, result, error)) ADD_FAILURE() << error;
        bytes = result.bsp;
    }
    return bytes;
}

inline const char *TestProgramText() {
    return R"(
float touches, blocks, thinks, impacts, pre_thinks, post_thinks;
entity last_other, last_self;
.float gravity;
void start_frame() {}
void pre_think() { pre_thinks++; }
void post_think() { post_thinks++; }
void count_touch() { touches++; last_other = other; last_self = self; }
void missile_touch() { impacts++; last_other = other; self.velocity = '0 0 0'; }
void door_blocked() { blocks++; last_other = other; }
void count_think() { thinks++; last_self = self; }
frame_start_function = start_frame;
player_pre_think_function = pre_think;
player_post_think_function = post_think;
)";
}

inline cvar &DeveloperVar() { static cvar v = CVAR_INIT(developer, "0", 0, 0); return v; }

struct ServerTest : ::testing::Test {
    FatalCatcher fatal;
    kit::AsmSymbols syms;
    std::vector<uint8_t> image;
    model *world = nullptr;
    static inline client clients[1];

    void SetUp() override {
        const int size = 96 << 20;
        static void *block = aligned_alloc(64, size);
        Cvar_ResetList();
        Cmd_ResetLists();
        Con_ResetState();
        Memory_Init(block, size);
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Cvar_RegisterVariable(&DeveloperVar());
        Cvar_Set("developer", "0");
        PR_Init();
        SV_RegisterPhysicsVariables();
        Cvar_Set("sv_gravity", "800");
        Cvar_Set("sv_stepsize", "18");
        Cvar_Set("sv_nostep", "0");
        Cvar_Set("sv_maxvelocity", "2000");
        Cvar_Set("extra_fx", "1");
        for (auto &b : pr_builtins) b = nullptr;
        con_output_hook = [](const char *text) { Captured() += text; };
        Captured().clear();

        Mod_ClearTable();
        Tex_ClearRegistry();
        W_ClearTextureWads();
        Mod_Startup();

        maxclients = 1;
        frame_time = 0.1;
        memset(&sv, 0, sizeof sv);
        memset(clients, 0, sizeof clients);
        svs.clients = clients;
        sv.time = 1.0;
        // Not marked active: a Host_Error in a test must not shut the level down.
        sv.active = false;
        sv.state = ss_active;
        sv.datagram.data = sv.datagram_buf;
        sv.datagram.maxsize = MAX_DATAGRAM;
        sv_player = nullptr;
        COM_SeedRand(1);

        LoadProgram(TestProgramText());
        LoadMap(TestMapBytes());
    }
    void TearDown() override {
        con_output_hook = nullptr;
        pr_loaded = false;
        memset(&sv, 0, sizeof sv);
        svs.clients = nullptr;
        sv_numareanodes = 0;
    }

    void LoadProgram(const std::string &source, int crc = kit::kProgCrcStandard) {
        kit::AsmOptions opt;
        opt.system_crc = crc;
        opt.source_name = "phys.rill";
        std::string error;
        image.clear();
        ASSERT_TRUE(kit::CompileProgram(source, opt, image, error, &syms)) << error;
        PR_LoadProgsFromMemory(image.data(), static_cast<int>(image.size()), "test.dat");
        ED_AllocEdictArray(256);
    }

    void LoadMap(const std::vector<uint8_t> &bytes) {
        world = Mod_FindSlot("maps/test.bsp");
        Mod_LoadFromMemory(world, bytes.data(), static_cast<int>(bytes.size()));
        sv.worldmodel = world;
        sv.model_precache[1] = "maps/test.bsp";
        sv.models[1] = world;
        for (int i = 1; i < world->submodel_count && i + 1 < MAX_MODELS; i++) {
            static char names[MAX_MODELS][8];
            snprintf(names[i], sizeof names[i], "*%d", i);
            sv.model_precache[i + 1] = names[i];
            sv.models[i + 1] = Mod_FindSlot(names[i]);
        }
        edict *w = EDICT_NUM(0);
        w->v.modelindex = 1;
        w->v.solid = SOLID_BSP;
        w->v.movetype = MOVETYPE_PUSH;
        SV_ResetWorld();
        Captured().clear();
    }

    int Fn(const std::string &name) {
        auto it = syms.functions.find(name);
        EXPECT_NE(it, syms.functions.end()) << "no function " << name;
        return it == syms.functions.end() ? 0 : it->second;
    }
    float &GF(const std::string &name) {
        auto it = syms.globals.find(name);
        EXPECT_NE(it, syms.globals.end()) << "no global " << name;
        return pr_globals[it == syms.globals.end() ? 0 : it->second].f;
    }
    edict *GE(const std::string &name) {
        auto it = syms.globals.find(name);
        EXPECT_NE(it, syms.globals.end()) << "no global " << name;
        return PROG_TO_EDICT(pr_globals[it == syms.globals.end() ? 0 : it->second].i);
    }

    static void Set3(float *v, float x, float y, float z) {
        v[0] = x;
        v[1] = y;
        v[2] = z;
    }

    // A box entity at a point; linked.
    edict *Box(float x, float y, float z, float half, float below, float above, int solid = SOLID_SLIDEBOX,
               int movetype = MOVETYPE_NONE) {
        edict *e = ED_Alloc();
        Set3(e->v.origin, x, y, z);
        Set3(e->v.mins, -half, -half, below);
        Set3(e->v.maxs, half, half, above);
        for (int i = 0; i < 3; i++) e->v.size[i] = e->v.maxs[i] - e->v.mins[i];
        e->v.solid = static_cast<float>(solid);
        e->v.movetype = static_cast<float>(movetype);
        SV_Link(e, false);
        return e;
    }
    // A player-sized box (32 x 32 x 56, origin 24 above its bottom).
    edict *Player(float x, float y, float z, int movetype = MOVETYPE_WALK) {
        edict *e = Box(x, y, z, 16, -24, 32, SOLID_SLIDEBOX, movetype);
        e->v.view_offset[2] = 22;
        return e;
    }
    // A brush entity of submodel n (1 or 2).
    edict *Brush(int n, int movetype = MOVETYPE_PUSH) {
        edict *e = ED_Alloc();
        model *m = sv.models[n + 1];
        e->v.modelindex = static_cast<float>(n + 1);
        for (int i = 0; i < 3; i++) {
            e->v.mins[i] = m->mins[i];
            e->v.maxs[i] = m->maxs[i];
            e->v.size[i] = m->maxs[i] - m->mins[i];
        }
        e->v.solid = SOLID_BSP;
        e->v.movetype = static_cast<float>(movetype);
        SV_Link(e, false);
        return e;
    }

    void RunFrames(int n) {
        for (int i = 0; i < n; i++) SV_Physics();
    }
};

} // namespace svtest
