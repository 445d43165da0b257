// Fuzz target for the variable scripting commands: text a server can stuff
// into a client (set, inc, accum, doif blocks, queries and assignments) runs
// through the command buffer; the archived variables written afterwards must
// read back as one command per line, with nothing a value could inject.
#include "fuzz_common.h"

#include "core/filesys.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <unistd.h>

static cvar fuzz_deathmatch = CVAR_INIT(deathmatch, "0", 0, 1);
static cvar fuzz_coop = CVAR_INIT(coop, "0", 0, 1);
static cvar fuzz_developer = CVAR_INIT(developer, "1", 0, 0);
static cvar fuzz_archived = CVAR_INIT(fuzz_archived, "1", 1, 0);

// Removes the scratch directory and what the commands wrote into it.
static void RemoveScratch() {
    if (DIR *d = opendir(com_gamedir)) {
        while (dirent *e = readdir(d)) {
            std::string path = std::string(com_gamedir) + "/" + e->d_name;
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) unlink(path.c_str());
        }
        closedir(d);
    }
    rmdir(com_gamedir);
}

static void Setup() {
    const int size = 8 << 20;
    static void *block = aligned_alloc(64, size);
    static bool dir_made;
    if (!dir_made) {
        // condump and other writers stay inside a scratch directory.
        char pattern[] = "/tmp/kr_fuzz_cvar_XXXXXX";
        if (mkdtemp(pattern)) {
            snprintf(com_gamedir, sizeof com_gamedir, "%s", pattern);
            atexit(RemoveScratch);
        }
        dir_made = true;
    }
    Cvar_ResetList();
    Con_ResetState();
    Memory_Init(block, size);
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Cvar_RegisterScriptCommands();
    console_screen_width = 0;
    Con_Start();
    for (cvar *v : {&fuzz_deathmatch, &fuzz_coop, &fuzz_developer, &fuzz_archived})
        Cvar_RegisterVariable(v);
}

// Every config line must be one command: quotes balanced, no control
// character, no ";" outside quotes.
static void CheckConfig(const std::string &text) {
    bool quoted = false;
    for (unsigned char c : text) {
        if (c == '\n') {
            if (quoted) __builtin_trap();
            continue;
        }
        if (c < 32 || c == 127) __builtin_trap();
        if (c == '"') quoted = !quoted;
        if (c == ';' && !quoted) __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzcommon::ThrowOnFatal();
    fuzzcommon::Run([&] {
        Setup();
        // The buffer takes at most 32767 bytes at once; feed it in pieces.
        std::string text(reinterpret_cast<const char *>(data), size);
        for (size_t at = 0; at < text.size(); at += 4096) {
            std::string piece = text.substr(at, 4096);
            Cbuf_AddText(piece.c_str());
            Cbuf_RunPending();
        }
        for (int i = 0; i < 4 && Cbuf_PendingSize() > 0; i++) Cbuf_RunPending();

        char *out = nullptr;
        size_t length = 0;
        FILE *f = open_memstream(&out, &length);
        if (f) {
            Cvar_WriteArchived(f);
            fclose(f);
            CheckConfig(std::string(out, length));
            free(out);
        }
    });
    return 0;
}
