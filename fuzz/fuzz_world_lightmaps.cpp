// Fuzz target for the world renderer's use of a loaded map: arbitrary bytes
// loaded as a map, then the level set-up (lightmap blocks and polygons), the
// visible leafs, dynamic-light marking, lightmap refreshes, light samples, the
// world walk and brush entities of a frame (drawn with no GL context current)
// and a static entity's efrags run over whatever loaded, without a display.
// Malformed maps end in a Host_Error, never a crash or a read outside a buffer.
#include "fuzz_common.h"

#include "client/client.h"
#include "core/host.h"
#include "models/model.h"
#include "models/texman.h"
#include "render/gl_local.h"
#include "render/render.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The renderer without a display: only its level set-up and light code run.
    static const int base_mark = fuzzcommon::StartLoaders(64 << 20, [] {
        gl_available = false;
        R_Init();
    });
    fuzzcommon::NextInput(base_mark);
    CL_ResetState();
    memset(cl_efrags, 0, sizeof cl_efrags);
    for (int i = 0; i < MAX_EFRAGS - 1; i++) cl_efrags[i].leafnext = &cl_efrags[i + 1];
    cl_free_efrags = cl_efrags;
    std::vector<uint8_t> bytes(data, data + size);
    fuzzcommon::Run([&] {
        model *m = Mod_FindSlot("maps/fuzz.bsp");
        Mod_LoadFromMemory(m, bytes.data(), static_cast<int>(bytes.size()));
        if (m->type == mod_brush && m->vertex_count >= 0 && m->node_list) {
            cl.model_precache[1] = m;
            cl.worldmodel = m;
            R_NewMapSetup();
            cl.time = 3;
            for (int i = 0; i < 3; i++) {
                cl_dlights[i].radius = 300;
                cl_dlights[i].die = 10;
                cl_dlights[i].color[0] = cl_dlights[i].color[1] = cl_dlights[i].color[2] = 1;
                cl_dlights[i].origin[0] = 64.0f * i;
            }
            static const float points[][3] = {{0, 0, 0}, {64, -32, 100}, {-4096, 4096, 0}, {1e6f, 0, -1e6f}};
            for (const auto &p : points) {
                for (int k = 0; k < 3; k++) r_origin[k] = p[k];
                r_oldviewleaf = nullptr;
                r_viewleaf = Mod_PointInLeaf(r_origin, m);
                R_MarkLeaves();
                r_scene_frame++;
                R_AnimateLightStyles();
                R_MarkDynamicLights();
                R_SetLightModel(m);
                for (int i = 0; i < m->surface_count && i < 4096; i++) R_RefreshSurfaceLightmap(&m->surface_list[i]);
                float colour[3];
                R_SampleLight(p, colour);
            }
            // A frame's world walk, surface drawing, texture animation and brush
            // entities: with no context current every GL call is a no-op.
            static const float forward[3] = {1, 0, 0}, right[3] = {0, -1, 0}, up[3] = {0, 0, 1};
            static entity brush;
            for (const auto &p : points) {
                for (int k = 0; k < 3; k++) {
                    r_origin[k] = p[k];
                    vpn[k] = forward[k];
                    vright[k] = right[k];
                    vup[k] = up[k];
                }
                r_oldviewleaf = nullptr;
                r_viewleaf = Mod_PointInLeaf(r_origin, m);
                r_scene_frame++;
                R_SetFrustum(90, 90);
                R_MarkLeaves();
                R_DrawWorld();
                R_DrawSkyChain();
                R_DrawLiquidChain();
                for (int i = 1; i < 4; i++) {
                    char name[16];
                    snprintf(name, sizeof name, "*%i", i);
                    model *sub = Mod_FindSlot(name);
                    if (!sub || sub->type != mod_brush || sub->needs_load || !sub->surface_list) continue;
                    brush = entity{};
                    brush.model = sub;
                    brush.alpha = brush.scale = 1;
                    brush.angles[1] = 30.0f * i;
                    R_DrawBrushModel(&brush);
                }
            }
            static model box;
            box = model{};
            box.type = mod_brush;
            for (int k = 0; k < 3; k++) box.mins[k] = -64, box.maxs[k] = 64;
            static entity e;
            e = entity{};
            e.model = &box;
            R_LinkStaticEntity(&e);
            R_UnlinkStaticEntity(&e);
        }
    });
    CL_ResetState();
    return 0;
}
