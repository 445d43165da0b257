// Fuzz target for the console bridge: the shared block that a host program
// fills (command code, line numbers, text) handled as one request, then the
// dedicated console's line editing over whatever text it typed in.
#include "core/host.h"
#include "platform/sys.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    sys_fatal_hook = [](const char *message) { throw std::runtime_error(message); };
    is_dedicated = true;
    static bool printed;
    if (!printed) {
        // Some screen text to read back.
        printed = true;
        Sys_ScreenClear();
        Sys_Print("Host_Init\nfirst line of the screen\n");
    }
    std::vector<uint8_t> block(data, data + size);
    Sys_BridgeHandleRequest(block.data(), block.size());
    for (int i = 0; i < 64 && Sys_ReadConsoleLine(); i++) {
    }
    Sys_ConsoleType("\n", 1);
    while (Sys_ReadConsoleLine()) {
    }
    // Keep the screen small so that reads stay cheap.
    if (Sys_ScreenHeight() > 200) Sys_ScreenSetHeight(25);
    return 0;
}
