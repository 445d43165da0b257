// Fuzz target for the alias-model loaders: arbitrary bytes loaded as a
// second-generation model when they start with its magic, else as a
// first-generation one. Bad files must end in a Host_Error; a model that
// loads is walked through its cached block, drawn as an entity in several
// frames, skins, times and special effects (no GL context is current, so
// the GL calls do nothing) and made a player's translated skin.
#include "fuzz_common.h"

#include "client/client.h"
#include "core/host.h"
#include "core/zone.h"
#include "render/render.h"
#include "models/model.h"
#include "models/texman.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

volatile unsigned fuzz_sink;   // keeps the reads of loaded data from being optimised away

// Reads every command of a loaded model, as the drawing does.
static void WalkModel(model *m) {
    if (m->alias_generation == 1) {
        const alias_header *h = static_cast<const alias_header *>(Mod_Extradata(m));
        const int *cmd = Alias_Commands(h);
        int order = 0;
        while (int count = *cmd++) {
            if (count < 0) count = -count;
            cmd += 2 * count;
            order += count;
        }
        if (order != h->pose_verts) abort();
        const trivertx *poses = Alias_Poses(h);
        unsigned sum = 0;
        for (int i = 0; i < h->pose_count * h->pose_verts; i++) sum += poses[i].v[0];
        fuzz_sink = sum;
        const alias_framedesc *frames = Alias_Frames(h);
        for (int i = 0; i < h->frame_count; i++)
            if (frames[i].first_pose + frames[i].pose_count > h->pose_count) abort();
    } else {
        const z2_header *h = static_cast<const z2_header *>(Mod_Extradata(m));
        const int *cmd = Z2_Commands(h);
        unsigned sum = 0;
        while (int count = *cmd++) {
            if (count < 0) count = -count;
            for (int i = 0; i < count; i++, cmd += 3) sum += Z2_Frame(h, h->frame_count - 1)->verts[cmd[2]].v[0];
        }
        fuzz_sink = sum;
    }
}

// Draws the model as the sorted pass would not cull it (the view-model path)
// and with blending asked for, over frames and skins in and out of range.
static void DrawModel(model *m) {
    static entity e;
    e = entity{};
    e.model = m;
    e.alpha = e.scale = 1;
    const int frames[] = {-1, 0, 1, m->frame_count - 1, m->frame_count, 1 << 20};
    const double times[] = {0, 0.37, 12.95};
    const int effects[] = {0, 26, 51};
    for (int i = 0; i < 6; i++) {
        e.frame = frames[i];
        e.skinnum = i - 1;
        e.effects3 = effects[i % 3];
        cl.time = times[i % 3];
        R_DrawAliasEntity(&e, false);
    }
    static scoreboard scores[1];
    cl.scores = scores;
    cl.maxclients = 1;
    scores[0].colors = 0x4D;
    cl_entities[1] = e;
    cl_entities[1].skinnum = 2;
    R_TranslateSkin(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int base_mark = fuzzcommon::StartLoaders();
    // A loaded model keeps its data in the cache, which the hunk mark does not
    // free; it goes first, while the model table still holds its owners.
    Cache_FlushAll();
    fuzzcommon::NextInput(base_mark);
    Tex_ClearRegistry();
    std::vector<uint8_t> bytes(data, data + size);
    fuzzcommon::Run([&] {
        model *m = Mod_FindSlot("progs/fuzz.mdl");
        loadmodel = m;
        if (size >= 4 && !memcmp(data, "KXP2", 4))
            Mod_LoadZ2AliasModel(m, bytes.data(), static_cast<int>(bytes.size()));
        else
            Mod_LoadAliasModel(m, bytes.data(), static_cast<int>(bytes.size()));
        m->needs_load = 0;
        WalkModel(m);
        DrawModel(m);
    });
    return 0;
}
