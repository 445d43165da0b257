// Fuzz target for the brush-model loader: arbitrary bytes loaded as a map
// file (either version). Malformed maps must end in a Host_Error, never a
// crash, a hang or a read outside the buffer; the point and visibility
// queries then run over whatever loaded.
#include "fuzz_common.h"

#include "core/host.h"
#include "models/model.h"
#include "models/texman.h"
#include "models/wad.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int base_mark = fuzzcommon::StartLoaders();
    fuzzcommon::NextInput(base_mark);
    Tex_ClearRegistry();
    // An exact-size copy, so any read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    fuzzcommon::Run([&] {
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
    });
    return 0;
}
