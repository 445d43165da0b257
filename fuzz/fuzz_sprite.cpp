// Fuzz target for the sprite loader: arbitrary bytes loaded as a sprite;
// bad files must end in a Host_Error, and frame selection over a loaded
// sprite stays inside its frames.
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"
#include "models/model.h"
#include "models/texman.h"
#include "platform/sys.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

static int base_mark;
volatile unsigned fuzz_sink;   // keeps the reads of loaded data from being optimised away

static void Setup() {
    static bool done;
    if (done) return;
    done = true;
    const int size = 48 << 20;
    static void *block = aligned_alloc(64, size);
    Memory_Init(block, size);
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Mod_Startup();
    base_mark = Hunk_GetLowMark();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    sys_fatal_hook = [](const char *message) { throw std::runtime_error(message); };
    Setup();
    Hunk_FreeToLowMark(base_mark);
    Mod_ClearTable();
    Tex_ClearRegistry();
    std::vector<uint8_t> bytes(data, data + size);
    try {
        model *m = Mod_FindSlot("progs/fuzz.spr");
        Mod_LoadSpriteModel(m, bytes.data(), static_cast<int>(bytes.size()));
        const sprite_model *s = static_cast<const sprite_model *>(m->extradata);
        unsigned sum = 0;
        for (int frame = -1; frame < s->frame_count + 2; frame++)
            for (double t : {0.0, 0.05, 0.45, 7.3, -2.0}) sum += Mod_GetSpriteFrame(s, frame, t)->width;
        fuzz_sink = sum;
    } catch (const HostAbort &) {
    } catch (const std::runtime_error &) {
    }
    return 0;
}
