// Fuzz target for entity text (a map's entity lump, a save game's blocks):
// the input is loaded as a level's entities over a fixed assembled program,
// every record is written in the save form and read back, and the input is
// also parsed as a globals block. Server errors are fine; crashes and fatal
// errors are not.
#include "fuzz_common.h"

#include "kit/program.h"
#include "server/server.h"
#include "vm/pr_builtins.h"
#include "vm/progs.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
const char *kProgram = R"(
.global float count
.global string note
.global entity last
.field float light_lev
.field field which
.field function call_me
.function worldspawn()
.end
.function monster_army()
    .local pointer p
    ADDRESS self, .health, p
    STOREP_F 30, p
    STORE_ENT self, last
    ADD_F count, 1, count
.end
.function light()
    ADD_F count, 1, count
.end
)";

int program_mark;

void Setup() {
    const int size = 32 << 20;
    static void *block = aligned_alloc(64, size);
    Memory_Init(block, size);
    con_output_hook = [](const char *) {};
    fuzzcommon::ThrowOnFatal();
    pr_builtins[20] = [] {};   // model precache: nothing to load here
    std::vector<uint8_t> image;
    std::string error;
    if (!kit::AssembleProgram(kProgram, kit::AsmOptions{}, image, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        abort();
    }
    PR_LoadProgsFromMemory(image.data(), static_cast<int>(image.size()), "fuzz.dat");
    program_mark = Hunk_GetLowMark();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    std::string text(reinterpret_cast<const char *>(data), size);
    static FILE *sink = fopen("/dev/null", "w");
    fuzzcommon::Run([&] {
        memset(&sv, 0, sizeof sv);
        sv.signon.data = sv.signon_buf;
        sv.signon.maxsize = MAX_SIGNON;
        sv.time = 1;
        maxclients = 1;
        current_skill = 1;
        ED_AllocEdictArray(64);
        ED_LoadFromFile(text.c_str());
        for (int i = 0; i < sv.num_edicts; i++) {
            edict *e = EDICT_NUM(i);
            ED_SaveEntity(sink, e);
            ED_Dump(e);
        }
        ED_SaveGlobals(sink);
    });
    fuzzcommon::Run([&] { ED_ParseGlobals(text.c_str()); });
    memset(&sv, 0, sizeof sv);
    Hunk_FreeToLowMark(program_mark);
    PR_ClearEngineStrings();
    return 0;
}
