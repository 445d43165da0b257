// Fuzz target for WAD files: the same bytes are read as gfx.wad (WAD2, whose
// problems are fatal with a message) and merged as a WAD3 texture file, whose
// textures are then converted to RGBA. No read may leave the file, and a map's
// texture file is never a reason to end the program.
#include "fuzz_common.h"

#include "models/texman.h"
#include "models/wad.h"
#include "platform/sys.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

static int base_mark;
volatile unsigned fuzz_sink;   // keeps the reads of loaded data from being optimised away

static void Setup() {
    static bool done;
    if (done) return;
    done = true;
    const int size = 32 << 20;
    static void *block = aligned_alloc(64, size);
    Memory_Init(block, size);
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    base_mark = Hunk_GetLowMark();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzcommon::ThrowOnFatal();
    Setup();
    Hunk_FreeToLowMark(base_mark);

    // WAD2: loaded bytes stay on the hunk, as FS_LoadToHunk leaves them.
    if (size < (16 << 20)) {
        uint8_t *copy = static_cast<uint8_t *>(Hunk_AllocName(static_cast<int>(size) + 1, "fuzzwad"));
        memcpy(copy, data, size);
        try {
            W_LoadWadBytes("gfx.wad", copy, static_cast<int>(size));
            for (int i = 0; i < wad_numlumps && i < 32; i++) {
                char name[17] = {};
                memcpy(name, wad_lumps[i].name, 16);
                unsigned sum = 0;
                const lumpinfo *l = W_GetLumpinfo(name);
                const uint8_t *p = static_cast<const uint8_t *>(W_GetLumpData(name));
                for (int k = 0; k < l->size; k++) sum += p[k];
                if (l->type == TYP_PICTURE) {
                    int w, h;
                    const uint8_t *px = W_GetPicture(name, &w, &h);
                    for (int k = 0; k < w * h; k++) sum += px[k];
                }
                fuzz_sink = sum;
            }
        } catch (const std::runtime_error &) {
        }
        wad_numlumps = 0;
    }

    // WAD3: merged from a stream over the bytes, then every named texture read.
    W_ClearTextureWads();
    std::vector<uint8_t> bytes(data, data + size);
    FILE *stream = size ? fmemopen(bytes.data(), bytes.size(), "rb") : nullptr;
    if (!stream) return 0;
    fuzzcommon::Run([&] {
        W_MergeTextureWad("textures/fuzz.wad", stream, 0, static_cast<long>(size));
        int32_t count = 0, dirofs = 0;
        if (size >= 12) {
            memcpy(&count, data + 4, 4);
            memcpy(&dirofs, data + 8, 4);
        }
        for (int32_t i = 0; i < count && i < 64; i++) {
            int64_t at = static_cast<int64_t>(dirofs) + 32 * static_cast<int64_t>(i) + 16;
            if (at < 0 || at + 16 > static_cast<int64_t>(size)) break;
            char name[17] = {};
            memcpy(name, data + at, 16);
            if (uint8_t *rgba = W_GetTexture(name)) {
                unsigned sum = 0;
                for (int64_t k = 0; k < int64_t(last_image_width) * last_image_height * 4; k++) sum += rgba[k];
                fuzz_sink = sum;
                free(rgba);
            }
        }
    });
    W_ClearTextureWads();
    return 0;
}
