// Fuzz target for the render scripts: any bytes read as a texture, a model
// and a crosshair script, then every texture entry looked up (set up with its
// stages), its stages walked, its animation stepped through a clock that
// jumps and goes back, a scripted surface drawn without a display (tufts and
// flames placed) and every model entry applied to a model record. Nothing may
// crash, hang or touch memory outside the tables.
#include "client/client.h"
#include "core/common.h"
#include "core/host.h"
#include "core/zone.h"
#include "render/r_part.h"
#include "render/r_script.h"
#include "render/render.h"
#include "render/screen.h"
#include "server/server.h"

#include "fuzz_common.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int mark = fuzzcommon::StartLoaders(8 << 20, [] {
        static const char *argv[] = {"fuzz", "-particles", "256"};
        COM_SetArgs(3, argv);
        con_output_hook = [](const char *) {};
        R_StartParticles();
        R_StartBlobs();
        for (cvar *v : {&r_autograss, &r_grassdensity, &r_grasspeed}) Cvar_RegisterVariable(v);
    });
    // Scripts name models (effect models load from memory into the cache):
    // the cache lets go of them before the model table forgets them.
    Cache_FlushAll();
    fuzzcommon::NextInput(mark);
    R_ResetParticles();
    R_ResetBlobs();
    R_ResetScripts();
    COM_SeedRand(1);
    cl.time = 5;
    const char *text = reinterpret_cast<const char *>(data);

    static float verts[4][VERTEXSIZE] = {{0, 0, 0}, {64, 0, 0}, {64, 64, 8}, {0, 64, 8}};
    static glpoly poly;
    poly = glpoly{};
    poly.numverts = 4;
    poly.verts = verts;
    msurface surf{};
    surf.polys = &poly;
    surf.lightmap_block = -1;

    fuzzcommon::Run([&] {
        R_ParseTextureScripts(text, size, "fuzz");
        R_ParseModelScripts(text, size, "fuzz");
        R_ParseCrosshairScript(text, size, "fuzz");
        for (int i = 1; i <= texture_script_count; i++) {
            int index = R_FindTextureScript(texture_scripts[i].name);
            if (!index) continue;
            int stages[MAX_TEXTURE_SCRIPTS];
            R_ScriptStages(index, stages);
            for (double clock : {1.0, 1.7, 1e9, 0.5, 3.0}) {
                host_clock = clock;
                R_ScriptAnimTexture(index);
            }
            texture t{};
            t.script_index = index;
            cl_num_temp_entities = 0;
            cl_numvisedicts = 0;
            R_DrawScriptedSurface(&surf, &t, 1);
            pic p{64, 64, 0, 0, 0, 1, 1};
            p.script_index = index;
            R_DrawScriptedPic(0, 0, &p);
        }
        model m{};
        for (int i = 1; i <= model_script_count; i++) R_ApplyModelScript(model_scripts[i].name, &m);
    });
    host_clock = 1;
    cl_num_temp_entities = 0;
    cl_numvisedicts = 0;
    return 0;
}
