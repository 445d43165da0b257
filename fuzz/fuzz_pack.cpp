// Fuzz target for the pack directory reader: any bytes as a pack file. The
// reader must refuse what is malformed with a reason and never read outside
// the data; every accepted entry is looked up by name and its bytes touched.
#include "core/filesys.h"
#include "core/zone.h"
#include "platform/sys.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

static packfile files[MAX_FILES_IN_PACK];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static void *block = [] {
        const int memsize = 8 << 20;
        void *b = aligned_alloc(64, memsize);
        Memory_Init(b, memsize);
        return b;
    }();
    (void)block;
    sys_fatal_hook = [](const char *m) { throw std::runtime_error(m); };

    int count = 0;
    char error[MAX_OSPATH + 160];
    if (!FS_ReadPackDirectory(data, size, "fuzz.pak", files, &count, error, sizeof error)) {
        if (!error[0]) abort();   // a refusal always has a reason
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
    return 0;
}
