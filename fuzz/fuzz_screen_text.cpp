// Fuzz target for text a server puts on the screen: a centre print (any
// layout prefix, at any screen size, in and out of intermission, part-way
// through its typewriter reveal) and a screen picture's text walked for its
// colour codes. Layout and drawing may not read past the text or lay out
// more glyphs than asked for.
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"
#include "platform/sys.h"
#include "render/screen.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

cvar fontalt = CVAR_INIT(gl_fontalt, "0", 0, 0);

void Setup() {
    static bool done;
    if (done) return;
    done = true;
    const int size = 8 << 20;
    static void *block = aligned_alloc(64, size);
    Memory_Init(block, size);
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Cvar_RegisterVariable(&fontalt);
}

} // namespace

// Input: a flags byte (bit 0 intermission, bit 1 the alternative font, bits
// 2-3 the screen size), a byte of reveal time, then the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    sys_fatal_hook = [](const char *message) { throw std::runtime_error(message); };
    if (size < 2) return 0;
    Setup();
    bool intermission = data[0] & 1;
    Cvar_Set("gl_fontalt", data[0] & 2 ? "1" : "0");
    static const int sizes[4][2] = {{320, 200}, {640, 480}, {1, 1}, {4000, 3000}};
    int w = sizes[(data[0] >> 2) & 3][0], h = sizes[(data[0] >> 2) & 3][1];
    double now = data[1] * 0.25;
    std::string text(reinterpret_cast<const char *>(data + 2), size - 2);

    try {
        SCR_CenterPrint(text.c_str());
        size_t stored = strlen(scr_centerstring);
        if (stored >= CENTER_PRINT_SIZE) abort();
        static center_glyph glyphs[4096];
        for (int max : {4096, 7}) {
            int n = SCR_LayoutCenterPrint(glyphs, max, w, h, now, intermission);
            if (n < 0 || n > max || size_t(n) > stored) abort();
            for (int i = 0; i < n; i++)
                if (!memchr(scr_centerstring, glyphs[i].ch, stored)) abort();   // every glyph comes from the text
        }
        // A screen picture of the text kind: drawn whole and cut at every length.
        Draw_String(0, 0, text.c_str());
        for (int count = 0; count <= int(text.size()) && count < 64; count++) Draw_String(0, 0, text.c_str(), count);
        Draw_StringHigh(0, 8, text.c_str());
        Draw_ScaledString(0, 16, text.c_str(), 2);
    } catch (const HostAbort &) {
    } catch (const std::runtime_error &) {
        abort();   // nothing here may be fatal
    }
    return 0;
}
