// Fuzz target for the built-in functions: a game program (game data, a mod)
// can hand any built-in any words. The input picks a built-in, the argument
// count, the parameter words and a few globals; the built-in runs over a small
// compiled map with clients and message buffers. Program and server errors
// are fine; crashes, hangs, out-of-bounds accesses and fatal errors are not.
#include "fuzz_common.h"

#include "core/filesys.h"
#include "kit/kit.h"
#include "kit/map.h"
#include "kit/program.h"
#include "models/model.h"
#include "platform/sys.h"
#include "server/server.h"
#include "server/world.h"
#include "vm/pr_builtins.h"
#include "vm/progs.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Calls one built-in per input against a small but complete level. Setup runs once: it starts the
// engine, compiles the map and program below and marks the hunk. For each input, NewLevel frees
// back to that mark and rebuilds the level; the entry point then turns the bytes into a built-in
// number, flags, parameters and globals and calls the built-in. The program stays loaded from run
// to run, while entities, models and clients are made anew.
const char *kProgram = R"(
string words = "progs/flame.mdl misc/hit.wav maps/fuzz.bsp";
float hurts;
void hurt(entity targ, entity inflictor, entity attacker, float points) { hurts++; }
void touched() { hurts++; }
)";

const char *kMap = R"(
room -256 -256 0 256 256 256 wall bottom=floor
solid 96 -256 0 128 200 256 divider
entity info_player_start 0 0 24
)";

cvar fuzz_vars[] = {
    CVAR_INIT(developer, "0", 0, 0), CVAR_INIT(deathmatch, "1", 0, 0), CVAR_INIT(coop, "0", 0, 0),
    CVAR_INIT(teamplay, "0", 0, 0),  CVAR_INIT(sv_aim, "0.9", 0, 0),   CVAR_INIT(gl_particle_fire, "1", 0, 0),
};
client clients[4];
std::vector<uint8_t> map_bytes;
std::string game_dir;
int level_mark;

void Setup() {
    const int size = 64 << 20;
    static void *block = aligned_alloc(64, size);
    Memory_Init(block, size);
    con_output_hook = [](const char *) {};
    fuzzcommon::ThrowOnFatal();
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    for (cvar &v : fuzz_vars)
        Cvar_RegisterVariable(&v);
    PR_Init();
    SV_RegisterPhysicsVariables();
    Mod_Startup();
    game_dir = kit::MakeTempDir("kestrune-fuzz-builtins");
    Str_Copy(com_gamedir, game_dir.c_str(), sizeof com_gamedir);

    kit::MapOptions map_options;
    map_options.light = false;
    kit::MapResult map;
    std::string error;
    std::vector<uint8_t> image;
    kit::AsmOptions options;
    options.standard_builtins = true;
    if (!kit::CompileMap(kMap, map_options, map, error) || !kit::CompileProgram(kProgram, options, image, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        abort();
    }
    map_bytes = map.bsp;
    PR_LoadProgsFromMemory(image.data(), static_cast<int>(image.size()), "fuzz.dat");
    // Must come last, since whatever is allocated after it is freed by the next NewLevel.
    level_mark = Hunk_GetLowMark();
}

// Takes four bytes, lowest first, and moves p on. Input that runs out reads as zeros: bytes 01 02
// alone give 0x201.
uint32_t Word(const uint8_t *&p, const uint8_t *end) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= static_cast<uint32_t>(p < end ? *p++ : 0) << (8 * i);
    return v;
}

// Fresh level state for one run: the entity array, the map, clients and buffers.
void NewLevel(bool active) {
    Hunk_FreeToLowMark(level_mark);
    // sv and the model table may still refer to the freed memory, so both are emptied before
    // anything is loaded.
    memset(&sv, 0, sizeof sv);
    Mod_ClearTable();
    maxclients = 2;
    svs.clients = clients;
    ED_AllocEdictArray(64);
    for (int i = 0; i < 4; i++) {
        client &c = clients[i];
        memset(&c, 0, sizeof c);
        c.message = {true, false, c.message_buf, MAX_CLIENT_MESSAGE, 0};
        // Slots 0 and 1 are in play and 2 and 3 are not, so both kinds of client can be met.
        c.active = c.spawned = i < maxclients;
        c.ent = EDICT_NUM(i + 1 < sv.max_edicts ? i + 1 : 0);
    }
    sv.datagram = {false, false, sv.datagram_buf, MAX_DATAGRAM, 0};
    sv.reliable_datagram = {false, false, sv.reliable_datagram_buf, MAX_DATAGRAM, 0};
    sv.signon = {false, false, sv.signon_buf, MAX_SIGNON, 0};
    sv.time = 5;
    sv.state = active ? ss_active : ss_loading;
    model *world = Mod_FindSlot("maps/fuzz.bsp");
    Mod_LoadFromMemory(world, map_bytes.data(), static_cast<int>(map_bytes.size()));
    sv.worldmodel = world;
    sv.model_precache[0] = "";
    sv.model_precache[1] = "maps/fuzz.bsp";
    // Index 1 must be the same model here, in the precache and in the world edict's modelindex.
    sv.models[1] = world;
    sv.sound_precache[0] = "";
    sv.sound_precache[1] = "misc/hit.wav";
    edict *w = EDICT_NUM(0);
    w->v.modelindex = 1;
    w->v.solid = SOLID_BSP;
    w->v.movetype = MOVETYPE_PUSH;
    // Has to come before the SV_Link calls, which put entities in the area lists.
    SV_ResetWorld();
    // A few linked entities for searches, traces and damage.
    for (int i = 0; i < 6; i++) {
        edict *e = ED_Alloc();
        // x runs from -150 to 100; the last box spans 92 to 108 and so reaches into the divider,
        // which begins at 96.
        float x = -150.0f + 50 * i;
        e->v.origin[0] = x;
        e->v.origin[2] = 24;
        for (int j = 0; j < 3; j++) {
            e->v.mins[j] = -8;
            e->v.maxs[j] = 8;
            e->v.size[j] = 16;
        }
        e->v.solid = SOLID_SLIDEBOX;
        e->v.take_damage = 2;
        e->v.health = 10;
        e->v.flags = static_cast<float>(FL_ONGROUND | (i & 1 ? FL_MONSTER : 0));
        e->v.movetype = MOVETYPE_STEP;
        SV_Link(e, false);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    if (size < 2)
        return 0;
    const uint8_t *p = data, *end = data + size;
    int number = *p++ % PR_NUM_BUILTINS;
    // Bit 0 chooses an active or loading server, bit 1 deathmatch, and bits 2 to 5 the argument
    // count: 0x0F means active, deathmatch, three arguments.
    int flags = *p++;
    // File writes would leave files behind; reading and the handle checks stay.
    if (number == 86 || number == 89)
        return 0;
    fuzzcommon::Run([&] {
        NewLevel(flags & 1);
        Cvar_SetNumber("deathmatch", (flags & 2) ? 1 : 0);
        pr_argc = (flags >> 2) & 15;
        if (pr_argc > PR_MAX_PARMS)
            pr_argc = PR_MAX_PARMS;
        // All parameter words are written whatever pr_argc says, so none is left from the input
        // before.
        for (int i = OFS_PARM0; i < RESERVED_OFS; i++)
            pr_globals[i].u = Word(p, end);
        pr_system->self = static_cast<int32_t>(Word(p, end));
        pr_system->message_target = static_cast<int32_t>(Word(p, end));
        for (int i = 0; i < 3; i++)
            pr_system->vec_forward[i] = i == 0 ? 1.0f : 0.0f;
        // An earlier run can have ended in an error partway, so the program's call state is reset.
        pr_depth = 0;
        pr_localstack_used = 0;
        pr_xfunction = nullptr;
        pr_builtins[number]();
    });
    // Undoes what a built-in can leave behind for the next input: tracing, queued commands and
    // open files.
    pr_trace = false;
    Cbuf_Init();
    PR_CloseProgramFiles();
    return 0;
}
