// Fuzz target for the sprite loader: arbitrary bytes loaded as a sprite;
// bad files must end in a Host_Error, and frame selection over a loaded
// sprite stays inside its frames; a loaded sprite is drawn as an entity
// (no GL context is current, so the GL calls do nothing).
#include "fuzz_common.h"

#include "client/client.h"
#include "core/host.h"
#include "models/model.h"
#include "render/render.h"
#include "models/texman.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

volatile unsigned fuzz_sink;   // keeps the reads of loaded data from being optimised away

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int base_mark = fuzzcommon::StartLoaders();
    fuzzcommon::NextInput(base_mark);
    Tex_ClearRegistry();
    std::vector<uint8_t> bytes(data, data + size);
    fuzzcommon::Run([&] {
        model *m = Mod_FindSlot("progs/fuzz.spr");
        Mod_LoadSpriteModel(m, bytes.data(), static_cast<int>(bytes.size()));
        const sprite_model *s = static_cast<const sprite_model *>(m->extradata);
        unsigned sum = 0;
        for (int frame = -1; frame < s->frame_count + 2; frame++)
            for (double t : {0.0, 0.05, 0.45, 7.3, -2.0}) sum += Mod_GetSpriteFrame(s, frame, t)->width;
        fuzz_sink = sum;
        entity e{};
        e.model = m;
        e.alpha = e.scale = 1;
        for (int frame : {-3, 0, s->frame_count + 1}) {
            e.frame = frame;
            e.effects3 = frame < 0 ? 32 : 52;
            e.syncbase = 0.3f;
            cl.time = 1.7;
            R_DrawSpriteEntity(&e);
        }
    });
    return 0;
}
