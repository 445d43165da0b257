// Fuzz target for the brush-model loader: arbitrary bytes loaded as a map
// file (either version). Malformed maps must end in a Host_Error, never a
// crash, a hang or a read outside the buffer; the point and visibility
// queries then run over whatever loaded.
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"
#include "models/model.h"
#include "models/texman.h"
#include "models/wad.h"
#include "platform/sys.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

static int base_mark;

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
    con_output_hook = nullptr;
    base_mark = Hunk_GetLowMark();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    sys_fatal_hook = [](const char *message) { throw std::runtime_error(message); };
    Setup();
    Hunk_FreeToLowMark(base_mark);
    Mod_ClearTable();
    Tex_ClearRegistry();
    // An exact-size copy, so any read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    try {
        model *m = Mod_FindSlot("maps/fuzz.bsp");
        Mod_LoadFromMemory(m, bytes.data(), static_cast<int>(bytes.size()));
        if (m->type == mod_brush && m->vertex_count >= 0 && m->node_list) {
            static const float points[][3] = {{0, 0, 0}, {64, -32, 100}, {-4096, 4096, 0}, {1e6f, 0, -1e6f}};
            for (const auto &p : points) {
                mleaf *leaf = Mod_PointInLeaf(p, m);
                Mod_LeafVisRow(leaf, m);
            }
            for (int i = 0; i < m->leaf_array_count && i < 64; i++) Mod_LeafVisRow(&m->leaf_list[i], m);
        }
    } catch (const HostAbort &) {
    } catch (const std::runtime_error &) {
    }
    return 0;
}
