// Fuzz target for the pack directory reader: any bytes as a pack file. The
// reader must refuse what is malformed with a reason and never read outside
// the data; every accepted entry is looked up by name and its bytes touched.
// The same bytes are then loaded as a real pack of a game directory (a bad
// pack there is fatal, which the hook turns into an exception) and entries
// are read back through COM_FindFile and the loaders.
#include "core/console.h"
#include "core/filesys.h"
#include "core/zone.h"
#include "platform/sys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unistd.h>

static std::string fuzz_dir;
static packfile files[MAX_FILES_IN_PACK];

// Loads the bytes as "packa.pak" of a scratch game directory and reads back up
// to 8 entries, checking each against the bytes it names.
static void LoadAsGameDir(const uint8_t *data, size_t size, int count) {
    std::string path = fuzz_dir + "/packa.pak";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return;
    if (size) fwrite(data, 1, size, f);
    fclose(f);
    int mark = Hunk_GetLowMark();
    FS_Shutdown();
    try {
        FS_AddGameDir(fuzz_dir.c_str());
        if (count < 0) abort();   // a refused directory must not load
        for (int i = 0; i < count && i < 8; i++) {
            const packfile &e = files[i];
            const packfile *first = nullptr;
            for (int k = 0; k < count && !first; k++)
                if (!strcmp(files[k].name, e.name)) first = &files[k];
            uint8_t *got = FS_LoadToTemp(e.name);
            if (!got || com_filesize != first->filelen) abort();
            if (memcmp(got, data + first->filepos, static_cast<size_t>(first->filelen)) != 0) abort();
            if (got[first->filelen] != 0) abort();
        }
    } catch (const std::exception &) {
        if (count >= 0) abort();   // an accepted directory must load
    }
    FS_Shutdown();
    Hunk_FreeToLowMark(mark);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static void *block = [] {
        const int memsize = 8 << 20;
        void *b = aligned_alloc(64, memsize);
        Memory_Init(b, memsize);
        // Memory-backed when there is such a place: one file is written per input.
        char shm[] = "/dev/shm/kestrune-fuzz-pack-XXXXXX";
        char tmp[] = "/tmp/kestrune-fuzz-pack-XXXXXX";
        char *tmpl = mkdtemp(shm) ? shm : tmp;
        if (tmpl == tmp && !mkdtemp(tmp)) abort();
        fuzz_dir = tmpl;
        atexit([] {
            unlink((fuzz_dir + "/packa.pak").c_str());
            rmdir(fuzz_dir.c_str());
        });
        return b;
    }();
    (void)block;
    sys_fatal_hook = [](const char *m) { throw std::runtime_error(m); };
    con_output_hook = [](const char *) {};

    int count = 0;
    char error[MAX_OSPATH + 160];
    if (!FS_ReadPackDirectory(data, size, "fuzz.pak", files, &count, error, sizeof error)) {
        if (!error[0]) abort();   // a refusal always has a reason
        LoadAsGameDir(data, size, -1);
        return 0;
    }
    if (count < 0 || count > MAX_FILES_IN_PACK) abort();

    int mark = Hunk_GetLowMark();
    try {
        pack p{};
        strcpy(p.filename, "fuzz.pak");
        p.numfiles = count;
        p.files = files;
        pack scan = p;   // no index: the plain scan
        FS_IndexPack(&p);
        unsigned sum = 0;
        for (int i = 0; i < count; i++) {
            const packfile &f = files[i];
            if (strlen(f.name) >= PACK_NAME_SIZE) abort();
            if (f.filepos < 0 || f.filelen < 0 || static_cast<uint64_t>(f.filepos) + f.filelen > size) abort();
            const packfile *a = FS_FindInPack(&p, f.name);
            const packfile *b = FS_FindInPack(&scan, f.name);
            if (a != b || !a) abort();   // the index answers exactly as the scan
            for (int k = 0; k < f.filelen; k++) sum += data[f.filepos + k];
        }
        if (FS_FindInPack(&p, "this name is longer than the fifty-five characters a pack entry can hold"))
            abort();
        volatile unsigned sink = sum;
        (void)sink;
    } catch (const std::exception &) {
    }
    Hunk_FreeToLowMark(mark);
    LoadAsGameDir(data, size, count);
    return 0;
}
