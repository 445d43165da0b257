// Fuzz target for console printing: text that a server, a game program or a
// remote client can have printed goes into the ring at any screen width, with
// re-flows between messages; every ring line is then walked for colour codes.
// Nothing may be stored or read outside the 65535-byte ring.
#include "fuzz_common.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

static void Setup() {
    const int size = 8 << 20;
    static void *block = aligned_alloc(64, size);
    Cvar_ResetList();
    Con_ResetState();
    Memory_Init(block, size);
    Cbuf_Init();
    Cmd_Init();
    console_screen_width = 0;
    Con_Start();
}

// Input: two bytes of screen width, then messages separated by NUL bytes. A
// message starting with 0xFE takes the next two bytes as a new screen width.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzcommon::ThrowOnFatal();
    fuzzcommon::Run([&] {
        Setup();
        if (size < 2) return;
        console_screen_width = data[0] | data[1] << 8;
        Con_FitToScreen();
        size_t at = 2;
        while (at < size) {
            size_t end = at;
            while (end < size && data[end]) end++;
            if (data[at] == 0xFE && end - at >= 3) {
                console_screen_width = data[at + 1] | data[at + 2] << 8;
                Con_FitToScreen();
            } else {
                std::string text(reinterpret_cast<const char *>(data + at), end - at);
                Con_AddText(text.c_str());
            }
            at = end + 1;
        }
        std::vector<con_cell> cells(console_line_width);
        for (int i = 0; i < console_total_lines; i++)
            Con_ColourCells(Con_LineText(i), console_line_width, cells.data());
        int lines[CON_NOTIFY_LINES];
        Con_NotifyLines(0, lines);
    });
    return 0;
}
