// Fuzz target for key bindings: config text with bind, unbind and unbindall
// lines (key names and bindings from outside), then the bindings written as
// config.cfg and read back, which must give every saved binding unchanged.
// Bytes after the first NUL are key events (key, flags) over the edit lines.
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"
#include "host/host.h"
#include "platform/sys.h"
#include "ui/keys.h"
#include "ui/menu.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void Setup() {
    const int size = 4 << 20;
    static void *block = aligned_alloc(64, size);
    static const char *argv[] = {"", nullptr};
    COM_SetArgs(1, argv);
    Host_ResetState();
    Cvar_ResetList();
    Con_ResetState();
    Memory_Init(block, size);
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Cvar_RegisterVariable(&developer);
    Key_Init();
    key_clipboard_reader = [](char *out, size_t size) -> size_t {
        static const char text[] = "clip\x01 \xc3\xa9 board\nrest";
        size_t n = sizeof text - 1 < size - 1 ? sizeof text - 1 : size - 1;
        memcpy(out, text, n);
        out[n] = 0;
        return n;
    };
}

void RunText(const std::string &text) {
    Cbuf_AddText(text.c_str());
    for (int frame = 0; frame < 64 && Cbuf_PendingSize() > 0; frame++) Cbuf_RunPending();
}

// Whether a binding is one that config.cfg can hold: it must come back as the
// same text from a quoted token on one command line.
bool Saveable(int key, const char *binding) {
    const char *name = Key_KeynumToSafeString(key);
    if (!name || strchr(binding, '"') || strchr(binding, '\n')) return false;
    return strlen("bind \"\" \"\"") + strlen(name) + strlen(binding) <= CMD_LINE_SIZE - 1;
}

std::string Written() {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    if (!f) abort();
    Key_WriteBindings(f);
    fclose(f);
    std::string s(text, size);
    free(text);
    return s;
}

void CheckRoundTrip() {
    std::string before[MAX_KEYS];
    for (int k = 0; k < MAX_KEYS; k++) {
        const char *b = Key_GetBinding(k);
        if (b && Saveable(k, b)) before[k] = b;
    }
    std::string config = Written();
    Cmd_RunLine("unbindall", 1);
    // Line by line, as the buffer would run a config file of any size.
    size_t at = 0;
    while (at < config.size()) {
        size_t end = config.find('\n', at);
        if (end == std::string::npos) abort();   // every written line ends in a newline
        RunText(config.substr(at, end - at + 1));
        at = end + 1;
    }
    for (int k = 0; k < MAX_KEYS; k++) {
        const char *b = Key_GetBinding(k);
        if (before[k] != (b ? b : "")) {
            fprintf(stderr, "binding of key %d changed: \"%s\" became \"%s\"\n", k, before[k].c_str(), b ? b : "");
            abort();
        }
    }
    if (Written() != config) abort();
}

void RunKeys(const uint8_t *data, size_t size) {
    for (size_t i = 0; i + 1 < size; i += 2) {
        int flags = data[i + 1];
        if (flags & 0x80) key_dest = static_cast<key_destination>(flags % 5);
        // Escape opens the menus; the quit question's yes would end the process.
        if (key_dest == key_menu && m_state == m_quit && (data[i] == 'y' || data[i] == 'Y')) continue;
        Key_Dispatch(data[i], (flags & 1) != 0);
        // The edit line and the chat line stay terminated inside their buffers.
        if (!memchr(key_lines[key_edit_line], 0, KEY_LINE_SIZE) || !memchr(chat_buffer, 0, KEY_CHAT_SIZE) ||
            key_linepos < 1 || key_linepos >= KEY_LINE_SIZE)
            abort();
        if (Cbuf_PendingSize() > CBUF_SIZE / 2) RunText("");
    }
    RunText("");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    sys_fatal_hook = [](const char *message) { throw Fatal(message); };
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    try {
        Setup();
        RunText(text);
        for (const char *name : {text.c_str(), text.c_str() + text.size() / 2}) {
            int key = Key_StringToKeynum(name);
            if (key < -1 || key >= MAX_KEYS) abort();
            Key_KeynumToString(key);
        }
        CheckRoundTrip();
        if (nul != std::string::npos) RunKeys(data + nul + 1, size - nul - 1);
        Z_CheckHeap();
    } catch (const HostAbort &) {
    } catch (const Fatal &e) {
        fprintf(stderr, "fatal error from binding text: %s\n", e.what());
        abort();
    }
    return 0;
}
