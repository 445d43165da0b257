// Fuzz target for point files: any bytes as the "x y z" lines of a map's
// point file, read into the textured pool (a small one, so a long file also
// fills it) and then moved and ended by a few updates. Malformed lines end the
// reading; nothing may crash, hang or read outside the input.
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "render/r_part.h"

#include "fuzz_common.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int mark = fuzzcommon::StartLoaders(8 << 20, [] {
        static const char *argv[] = {"fuzz", "-particles", "64"};
        COM_SetArgs(3, argv);
        con_output_hook = [](const char *) {};
        R_StartParticles();
    });
    fuzzcommon::NextInput(mark);
    cl.time = 1;
    R_ResetParticles();
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size ? size : 1, "rb");
    if (!f) return 0;
    R_ReadPointFile(f, static_cast<long long>(size));
    fclose(f);
    for (int i = 0; i < 3; i++) {
        cl.time += 40;   // past the points' fade-out time, so every rule runs
        R_UpdateParticles();
    }
    return 0;
}
