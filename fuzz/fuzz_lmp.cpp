// Fuzz target for ".lmp" pictures: the input is a picture file in a game
// directory, read by the picture cache (under an ordinary name and as the
// menu player picture, whose pixels are kept) and converted through the
// palette, resampled and mipmapped by the texture manager's upload path.
// A bad picture is a message and null, never a crash or a read outside it.
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/zone.h"
#include "models/texman.h"
#include "platform/sys.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

size_t fuzz_sink;   // visible outside, so the kept pixels are not optimised away

namespace {

std::string game_dir;
int base_mark;

void NoBind(int) {}
void NoImage(int, int, int width, int height, const uint8_t *rgba) {
    // The upload reads every pixel the texture manager prepared.
    size_t sum = 0;
    for (size_t i = 0; i < size_t(width) * height * 4; i += 61) sum += rgba[i];
    fuzz_sink += sum;
}
void NoFilters(int, int) {}

void Setup() {
    static bool done;
    if (done) return;
    done = true;
    const int size = 32 << 20;
    static void *block = aligned_alloc(64, size);
    Memory_Init(block, size);
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Cvar_RegisterVariable(&gl_max_size);
    // The input goes through a real file each run: memory-backed storage keeps that fast.
    const char *tmp = getenv("TMPDIR");
    std::string root = tmp && *tmp ? tmp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    game_dir = root + "/kestrune-fuzz-lmp-" + std::to_string(getpid());
    Sys_MakeDir(game_dir.c_str());
    Sys_MakeDir((game_dir + "/gfx").c_str());
    FS_AddGameDir(game_dir.c_str());
    uint8_t palette[768];
    for (int i = 0; i < 768; i++) palette[i] = static_cast<uint8_t>(i * 7);
    Tex_SetPalette(palette);
    tex_gl = tex_gl_ops{NoBind, NoImage, NoFilters};
    tex_upload_hook = Tex_UploadEntry;
    con_output_hook = [](const char *) {};
    // The replacement-image search has its own targets; here every picture is the .lmp itself.
    img_load_hook = [](const char *, int) -> uint8_t * { return nullptr; };
    atexit([] {
        for (const char *name : {"/gfx/fuzz.lmp", "/gfx/menuplyr.lmp", "/gfx", ""}) remove((game_dir + name).c_str());
    });
    base_mark = Hunk_GetLowMark();
}

bool WriteInput(const char *name, const uint8_t *data, size_t size) {
    std::string path = game_dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    sys_fatal_hook = [](const char *message) { throw std::runtime_error(message); };
    Setup();
    if (size > (1 << 20)) return 0;
    if (!WriteInput("gfx/fuzz.lmp", data, size) || !WriteInput("gfx/menuplyr.lmp", data, size)) abort();
    Hunk_FreeToLowMark(base_mark);
    Tex_ClearRegistry();
    Draw_ClearPicCache();
    try {
        for (const char *name : {"gfx/fuzz.lmp", "gfx/menuplyr.lmp"}) {
            pic *p = Draw_CachePic(name);
            if (!p) continue;
            // A picture is only accepted when its pixels are all in the file.
            if (p->width < 1 || p->height < 1 || int64_t(p->width) * p->height > int64_t(size) - 8) abort();
            if (Draw_CachePic(name) != p) abort();   // cached once per path
        }
        if (draw_menuplyr_pixels) {
            size_t n = size_t(draw_menuplyr_width) * draw_menuplyr_height;
            fuzz_sink += draw_menuplyr_pixels[0] + draw_menuplyr_pixels[n - 1];
        }
    } catch (const HostAbort &) {
    } catch (const std::runtime_error &e) {
        // Only remote-reachable faults are findings here; nothing in this path may be fatal.
        fprintf(stderr, "fatal: %s\n", e.what());
        abort();
    }
    return 0;
}
