// Shared set-up of the built-in suites: fresh pools and variables, the real
// built-in table, a program written in Rill against the standard built-in
// declarations, a small map loaded as the world, client slots with their
// message buffers, and helpers that read back what went into a buffer.
#pragma once

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/zone.h"
#include "kit/kit.h"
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

namespace bitest {

inline std::string &Captured() {
    static std::string text;
    return text;
}

// A room x, y -256..256, z 0..256 inside, with a wall across it at x 96..128
// (y -256..200, full height: a gap at the far end keeps both halves open), a pool x, y -224..-160 from z 0 down to -64, and
// a step 16 high at x -200..-120, y 120..200.
inline const std::vector<uint8_t> &MapBytes() {
    static std::vector<uint8_t> bytes;
    if (bytes.empty()) {
        kit::MapOptions opt;
        opt.light = false;
        kit::MapResult result;
        std::string error;
        const char *text = R"(
room -256 -256 0 256 256 256 wall bottom=floor
solid 96 -256 0 128 200 256 divider
solid -240 -240 -80 -144 -144 -16 basin
water -224 -224 -64 -160 -160 -8
air -224 -224 -8 -160 -160 0
solid -200 120 0 -120 200 16 step
entity info_player_start 0 0 24
)";
        if (!kit::CompileMap(text, opt, result, error))
            ADD_FAILURE() << error;
        bytes = result.bsp;
    }
    return bytes;
}

// Variables that other subsystems own in the game; the tests register
// records of their own under the same names.
inline cvar test_vars[] = {
    CVAR_INIT(developer, "0", 0, 0), CVAR_INIT(deathmatch, "0", 0, 0), CVAR_INIT(coop, "0", 0, 0),
    CVAR_INIT(teamplay, "0", 0, 0),  CVAR_INIT(gl_particle_fire, "1", 1, 0), CVAR_INIT(sv_aim, "1000", 0, 0),
};

enum { kClients = 4 };

struct BuiltinTest : ::testing::Test {
    FatalCatcher fatal;
    kit::AsmSymbols syms;
    std::vector<uint8_t> image;
    model *world = nullptr;
    static inline client clients[kClients];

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
        for (cvar &v : test_vars) {
            Cvar_RegisterVariable(&v);
            Cvar_Set(v.name, v.default_string);
        }
        PR_Init();   // installs the real built-ins
        SV_RegisterPhysicsVariables();
        Cvar_Set("sv_stepsize", "18");
        Cvar_Set("sv_gravity", "800");
        con_output_hook = [](const char *text) { Captured() += text; };
        Captured().clear();

        Mod_ClearTable();
        Tex_ClearRegistry();
        W_ClearTextureWads();
        Mod_Startup();

        is_dedicated = false;
        maxclients = 2;
        memset(&sv, 0, sizeof sv);
        svs.clients = clients;
        for (client &c : clients) {
            memset(&c, 0, sizeof c);
            c.message.data = c.message_buf;
            c.message.maxsize = MAX_CLIENT_MESSAGE;
            c.message.allow_overflow = true;
        }
        sv.time = 10;
        // Not marked active: a server error would shut the level down and
        // take the program with it, and the tests look at what is left.
        sv.active = false;
        sv.state = ss_loading;
        sv.datagram = {false, false, sv.datagram_buf, MAX_DATAGRAM, 0};
        sv.reliable_datagram = {false, false, sv.reliable_datagram_buf, MAX_DATAGRAM, 0};
        sv.signon = {false, false, sv.signon_buf, MAX_SIGNON, 0};
        sv_player = nullptr;
        COM_SeedRand(1);
    }
    void TearDown() override {
        PR_CloseProgramFiles();
        con_output_hook = nullptr;
        pr_loaded = false;
        memset(&sv, 0, sizeof sv);
        svs.clients = nullptr;
        sv_numareanodes = 0;
        is_dedicated = false;
        maxclients = 1;
    }

    // Compiles a Rill program against the standard built-in declarations,
    // loads it with an entity array, and (unless told not to) the map.
    void Load(const std::string &source, bool with_map = true) {
        kit::AsmOptions opt;
        opt.source_name = "builtins.rill";
        opt.standard_builtins = true;
        std::string error;
        image.clear();
        ASSERT_TRUE(kit::CompileProgram(source, opt, image, error, &syms)) << error;
        PR_LoadProgsFromMemory(image.data(), static_cast<int>(image.size()), "test.dat");
        ED_AllocEdictArray(600);
        for (int i = 1; i <= maxclients; i++) {
            clients[i - 1].ent = EDICT_NUM(i);
            clients[i - 1].active = clients[i - 1].spawned = true;
        }
        if (with_map)
            LoadMap();
        Captured().clear();
    }

    void LoadMap() {
        world = Mod_FindSlot("maps/test.bsp");
        Mod_LoadFromMemory(world, MapBytes().data(), static_cast<int>(MapBytes().size()));
        sv.worldmodel = world;
        sv.model_precache[0] = "";
        sv.model_precache[1] = "maps/test.bsp";
        sv.models[1] = world;
        sv.sound_precache[0] = "";
        edict *w = EDICT_NUM(0);
        w->v.modelindex = 1;
        w->v.solid = SOLID_BSP;
        w->v.movetype = MOVETYPE_PUSH;
        w->v.model = PR_SetEngineString("maps/test.bsp");
        SV_ResetWorld();
    }

    void Multiplayer() {
        Cvar_Set("deathmatch", "1");
    }

    int Fn(const std::string &name) {
        auto it = syms.functions.find(name);
        EXPECT_NE(it, syms.functions.end()) << "no function " << name;
        return it == syms.functions.end() ? 0 : it->second;
    }
    eval *G(const std::string &name) {
        auto it = syms.globals.find(name);
        EXPECT_NE(it, syms.globals.end()) << "no global " << name;
        return &pr_globals[it == syms.globals.end() ? 0 : it->second];
    }
    float &GF(const std::string &name) { return G(name)->f; }
    std::string GS(const std::string &name) { return PR_GetString(G(name)->i); }
    edict *GE(const std::string &name) { return PROG_TO_EDICT(G(name)->i); }
    void SetE(const std::string &name, edict *e) { G(name)->i = EDICT_TO_PROG(e); }
    void SetS(const std::string &name, const char *text) { G(name)->i = PR_SetEngineString(text); }

    void Run(const std::string &name) { PR_ExecuteProgram(Fn(name)); }
    float RetF() { return G_FLOAT(OFS_RETURN); }
    std::string RetS() { return PR_GetString(G_INT(OFS_RETURN)); }

    // Runs a function that must end in "Program error" (or another server
    // error); answers what was printed.
    std::string Fails(const std::string &name, const char *error = "Program error") {
        Captured().clear();
        try {
            Run(name);
            ADD_FAILURE() << name << " ran to its end";
        } catch (const HostAbort &e) {
            EXPECT_STREQ(e.what(), error) << name;
        }
        return Captured();
    }

    static std::vector<uint8_t> Bytes(const sizebuf &sb) { return {sb.data, sb.data + sb.cursize}; }
    static void Set3(float *v, float x, float y, float z) {
        v[0] = x;
        v[1] = y;
        v[2] = z;
    }
    edict *Spawned(float x, float y, float z, float half = 16, int solid = SOLID_SLIDEBOX) {
        edict *e = ED_Alloc();
        Set3(e->v.origin, x, y, z);
        Set3(e->v.mins, -half, -half, -half);
        Set3(e->v.maxs, half, half, half);
        for (int i = 0; i < 3; i++)
            e->v.size[i] = 2 * half;
        e->v.solid = static_cast<float>(solid);
        SV_Link(e, false);
        return e;
    }
};

// Little-endian pieces of an expected message.
inline void Put16(std::vector<uint8_t> &v, int x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
inline void PutCoord(std::vector<uint8_t> &v, float x) { Put16(v, static_cast<int>(x * 8)); }
inline void PutText(std::vector<uint8_t> &v, const char *s) {
    for (; *s; s++)
        v.push_back(static_cast<uint8_t>(*s));
    v.push_back(0);
}

} // namespace bitest
