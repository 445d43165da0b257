// Fuzz target for the command buffer and line runner: text that a server
// stuffs into a client, a client sends to a server or a script holds. The
// first byte picks the origin (local buffer run or a client's line); the rest
// is the text. Nothing here may end the program or run without bound.
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"
#include "platform/sys.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void Setup() {
    const int size = 4 << 20;
    static void *block = aligned_alloc(64, size);
    static const char *argv[] = {"", "-zone", "256", "+echo", "from", "-the", "+command", "line"};
    COM_SetArgs(8, argv);
    Cvar_ResetList();
    Con_ResetState();
    Memory_Init(block, size);
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Cvar_RegisterVariable(&developer);
    Cvar_RegisterVariable(&max_fps);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    sys_fatal_hook = [](const char *message) { throw Fatal(message); };
    if (size < 1) return 0;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.c_str();   // the buffer holds text up to its first NUL
    try {
        Setup();
        if (data[0] & 1) {
            Cmd_RunLine(text.c_str(), 0);
        } else {
            Cbuf_AddText(text.c_str());
            // Each `wait` holds the rest for a frame; a bounded number of frames
            // must empty the buffer.
            for (int frame = 0; frame < 64 && Cbuf_PendingSize() > 0; frame++) Cbuf_RunPending();
        }
        Z_CheckHeap();
    } catch (const HostAbort &) {
    } catch (const Fatal &e) {
        // Command text from outside must never reach a fatal error.
        fprintf(stderr, "fatal error from command text: %s\n", e.what());
        abort();
    }
    return 0;
}
