// The virtual file system: search paths of game directories and pack files,
// built once at start-up; lookups in search order; loading into the memory
// pools; the `path` command and the `cmdline` variable. Writing is in fs_write.cpp.
#include "core/filesys.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "platform/sys.h"
#include "platform/sys_file.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// New entries go in at the head, so a file in a later addition hides one of the same name in an
// earlier one.
searchpath *fs_searchpaths;
char com_gamedir[MAX_OSPATH] = ".";
char com_gamename[MAX_OSPATH];
char com_cachedir[MAX_OSPATH];
int com_filesize = -1;
bool fs_proghack;
void (*fs_disk_activity_hook)();
cvar cmdline = CVAR_INIT(cmdline, "0", 0, 1);

namespace {

// The handle of every open pack, so FS_CloseHandle can tell a shared handle
// and FS_Shutdown can close them all. Kept outside the hunk: it must stay
// right even when the pools have been set up afresh.
std::vector<int> fs_pack_handles;

uint32_t HashName(const char *s, size_t n) { return Sys_NameHash(s, n, false); }

constexpr uint32_t kSlotEntry = 0xFFFF;   // the entry part of an index slot

uint32_t SlotTag(uint32_t hash) { return hash & ~kSlotEntry; }

// Building the value byte by byte works at any alignment and on any host byte order. The bytes 0C
// 01 00 00 give 12 + 256 = 268. A set top bit gives a negative number, which the pack checks
// refuse.
int32_t ReadLE32(const uint8_t *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Pushes one entry in front of the list, so the order of the calls is the reverse of the search
// order. The entry is hunk memory and is not freed one by one.
void AddSearchPath(const char *dir, pack *p) {
    auto *s = static_cast<searchpath *>(Hunk_AllocName(sizeof(searchpath), "searchpath"));
    Str_Copy(s->filename, dir ? dir : "", sizeof s->filename);
    s->pak = p;
    s->next = fs_searchpaths;
    fs_searchpaths = s;
}

} // namespace

void FS_IndexPack(pack *p) {
    int size = 16;
    while (size < p->numfiles * 2) size *= 2;
    p->index = static_cast<uint32_t *>(Hunk_AllocName(size * static_cast<int>(sizeof(uint32_t)), "packfile"));
    p->index_mask = size - 1;
    const uint32_t mask = static_cast<uint32_t>(p->index_mask);
    for (int i = 0; i < p->numfiles; i++) {
        const char *name = p->files[i].name;
        uint32_t h = HashName(name, strlen(name));
        for (uint32_t slot = h & mask;; slot = (slot + 1) & mask) {
            uint32_t e = p->index[slot];
            if (!e) {
                p->index[slot] = SlotTag(h) | static_cast<uint32_t>(i + 1);
                break;
            }
            if (SlotTag(e) == SlotTag(h) && !strcmp(p->files[(e & kSlotEntry) - 1].name, name))
                break;   // first of a name wins
        }
    }
}

namespace {

bool EndsWithNoCase(const char *name, const char *suffix) {
    size_t n = strlen(name), m = strlen(suffix);
    // The length test must come first: for a name shorter than the suffix, name + n - m would
    // point before the string.
    return n >= m && !Str_CaseCmp(name + n - m, suffix);
}

struct PackListing {
    const char *dir;
    const char *suffix;
    std::vector<std::string> names;
};

void CollectPackName(const char *name, void *ctx) {
    auto *l = static_cast<PackListing *>(ctx);
    // Skips "." and ".." along with hidden files.
    if (name[0] == '.') return;
    if (EndsWithNoCase(name, l->suffix)) l->names.emplace_back(name);
}

void AddPacksOfKind(const char *dir, const char *suffix) {
    PackListing listing{dir, suffix, {}};
    // The names are gathered before any pack is opened. They are then added in listing order, so a
    // pack listed later is searched before an earlier one.
    Sys_ListDirectory(dir, CollectPackName, &listing);
    for (const std::string &name : listing.names) {
        char path[MAX_OSPATH];
        if (snprintf(path, sizeof path, "%s/%s", dir, name.c_str()) >= static_cast<int>(sizeof path)) {
            Con_Write("Pack path too long: %s/%s\n", dir, name.c_str());
            break;
        }
        pack *p = FS_OpenPack(path);
        // One pack that cannot be opened ends the loop, so later names with this suffix are not
        // tried.
        if (!p) break;
        AddSearchPath(path, p);
    }
}

// The extension of a path's last component (after its last "."), so that a
// "." in a directory name does not hide a pack given to -path.
const char *LastExtension(const char *path) {
    const char *tail = COM_PathTail(path);
    const char *dot = strrchr(tail, '.');
    return dot ? dot + 1 : "";
}

// Game paths may not climb out of a search directory: no absolute path and no
// ".." component. Checked on every directory lookup whoever asks.
bool StaysInside(const char *path) {
    if (path[0] == '/') return false;
    for (const char *p = path; *p;) {
        const char *end = strchr(p, '/');
        size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
        // Only a component that is exactly ".." is refused: "maps/../x" fails at its second
        // component, while "a..b" and "..." pass.
        if (n == 2 && p[0] == '.' && p[1] == '.') return false;
        if (!end) break;
        p = end + 1;
    }
    return true;
}

void FS_Path_f() {
    Con_Write("Current search path:\n");
    // Walks from the head, so the listing shows the places in the order a lookup tries them.
    for (searchpath *s = fs_searchpaths; s; s = s->next) {
        if (s->pak)
            Con_Write("%s (%i files)\n", s->pak->filename, s->pak->numfiles);
        else
            Con_Write("%s\n", s->filename);
    }
}

bool IsPackHandle(int handle) {
    for (int h : fs_pack_handles)
        if (h == handle) return true;
    return false;
}

// The kind decides which memory receives the file, and so how long the returned pointer lasts and
// who gives it back.
enum LoadKind { LOAD_HUNK = 1, LOAD_TEMP = 2, LOAD_CACHE = 3, LOAD_BUFFER = 4 };

// Shared body of the FS_LoadTo functions: find the file, take len + 1 bytes from the chosen pool,
// read, close. A missing file or a short read returns null with com_filesize at -1; running out of
// memory is fatal.
uint8_t *COM_LoadFile(const char *path, int kind, cache_user *cache, uint8_t *buffer, int bufsize) {
    int h = -1;
    int len = FS_OpenHandle(path, &h);
    if (len < 0 || h < 0) {
        if (h >= 0) FS_CloseHandle(h);
        com_filesize = -1;
        return nullptr;
    }

    char base[64];
    COM_BaseName(path, base);

    // Each allocation below asks for len + 1 bytes, which would overflow an int at INT_MAX.
    if (len >= INT_MAX) {
        FS_CloseHandle(h);
        Sys_FatalError("COM_LoadFile: not enough space for %s", path);
    }
    uint8_t *buf = nullptr;
    // The mark is taken before the allocation, so a failed read can roll the hunk back to it.
    int low_mark = Hunk_GetLowMark();
    switch (kind) {
    case LOAD_HUNK: buf = static_cast<uint8_t *>(Hunk_AllocName(len + 1, base)); break;
    case LOAD_TEMP: buf = static_cast<uint8_t *>(Hunk_AllocTemp(len + 1)); break;
    case LOAD_CACHE: buf = static_cast<uint8_t *>(Cache_Alloc(cache, len + 1, base)); break;
    case LOAD_BUFFER:
        // The caller's buffer is used only if the NUL fits as well: 1024 bytes take a file of
        // 1023, while one of 1024 goes to temporary hunk memory. Callers must therefore use the
        // returned pointer, not their own.
        buf = (buffer && len + 1 <= bufsize) ? buffer : static_cast<uint8_t *>(Hunk_AllocTemp(len + 1));
        break;
    default: FS_CloseHandle(h); Sys_FatalError("COM_LoadFile: bad usehunk");
    }
    if (!buf) {
        FS_CloseHandle(h);
        Sys_FatalError("COM_LoadFile: not enough space for %s", path);
    }

    // The extra byte ends the data with a NUL, so a text file can be parsed as a string.
    buf[len] = 0;
    if (fs_disk_activity_hook) fs_disk_activity_hook();
    // An empty file is not an error: the read is skipped, and the caller gets a buffer holding
    // just the NUL with com_filesize at 0.
    int got = len ? Sys_ReadFile(h, buf, len) : 0;
    // Closing goes through FS_CloseHandle because the file may lie in a pack, whose shared handle
    // has to stay open.
    FS_CloseHandle(h);
    if (got != len) {
        // The file shrank or failed under us: report it rather than hand back
        // a buffer with stale bytes, and give back what was taken.
        Con_Write("COM_LoadFile: couldn't read %s\n", path);
        if (kind == LOAD_HUNK) Hunk_FreeToLowMark(low_mark);
        if (kind == LOAD_CACHE) Cache_Free(cache);
        com_filesize = -1;
        return nullptr;
    }
    com_filesize = len;
    return buf;
}

} // namespace

// --- pack directories -------------------------------------------------------------

bool FS_CheckPackHeader(const uint8_t header[PACK_HEADER_SIZE], int64_t file_length, const char *name,
                        int *dir_offset, int *num_files, char *error, size_t error_size) {
    // The length is tested before the magic bytes are compared. The two outputs are assigned only
    // after the last check, so a failure leaves the caller's values alone.
    if (file_length < PACK_HEADER_SIZE || memcmp(header, "PACK", 4) != 0) {
        snprintf(error, error_size, "%s is not a packfile", name);
        return false;
    }
    int32_t dirofs = ReadLE32(header + 4);
    int32_t dirlen = ReadLE32(header + 8);
    if (dirofs < 0 || dirlen < 0) {
        snprintf(error, error_size, "%s has a bad directory (offset %i, length %i)", name, dirofs, dirlen);
        return false;
    }
    // The division drops an incomplete entry at the end: a directory of 130 bytes counts as 2
    // entries.
    int count = dirlen / PACK_ENTRY_SIZE;
    if (count > MAX_FILES_IN_PACK) {
        snprintf(error, error_size, "%s has %i files", name, count);
        return false;
    }
    // The sum is made in 64 bits, because an offset near the int limit plus up to 131072 bytes of
    // directory could overflow 32. A directory ending exactly at the end of the file is accepted.
    if (static_cast<int64_t>(dirofs) + static_cast<int64_t>(count) * PACK_ENTRY_SIZE > file_length) {
        snprintf(error, error_size, "%s has its directory outside the file (offset %i, %i files, file size %lld)",
                 name, dirofs, count, static_cast<long long>(file_length));
        return false;
    }
    *dir_offset = dirofs;
    *num_files = count;
    return true;
}

bool FS_ReadPackEntries(const uint8_t *directory, int num_files, int64_t file_length, const char *name,
                        packfile *files, char *error, size_t error_size) {
    if (num_files < 0 || num_files > MAX_FILES_IN_PACK) {
        snprintf(error, error_size, "%s has %i files", name, num_files);
        return false;
    }
    for (int i = 0; i < num_files; i++) {
        const uint8_t *e = directory + static_cast<size_t>(i) * PACK_ENTRY_SIZE;
        packfile &f = files[i];
        // At most 55 bytes are taken, so a name that fills its field without a NUL is cut there
        // instead of running on into the position that follows.
        size_t n = strnlen(reinterpret_cast<const char *>(e), PACK_NAME_SIZE - 1);
        memcpy(f.name, e, n);
        f.name[n] = 0;
        f.filepos = ReadLE32(e + 56);
        f.filelen = ReadLE32(e + 60);
        // Position and length are checked together in 64 bits: position 100 with length 50 needs a
        // file of at least 150 bytes. On failure the entries up to this one have already been
        // written to files.
        if (f.filepos < 0 || f.filelen < 0 ||
            static_cast<int64_t>(f.filepos) + f.filelen > file_length) {
            snprintf(error, error_size, "%s: entry %i (%s) lies outside the file (position %i, length %i)", name,
                     i, f.name, f.filepos, f.filelen);
            return false;
        }
    }
    return true;
}

bool FS_ReadPackDirectory(const uint8_t *data, size_t size, const char *name, packfile *files,
                          int *num_files, char *error, size_t error_size) {
    int dirofs = 0, count = 0;
    if (size < PACK_HEADER_SIZE) {
        snprintf(error, error_size, "%s is not a packfile", name);
        return false;
    }
    if (!FS_CheckPackHeader(data, static_cast<int64_t>(size), name, &dirofs, &count, error, error_size))
        return false;
    // The header check has shown that count entries starting at dirofs lie within size, so this
    // pointer stays inside data.
    if (!FS_ReadPackEntries(data + dirofs, count, static_cast<int64_t>(size), name, files, error, error_size))
        return false;
    *num_files = count;
    return true;
}

// Checks the header, then reads and decodes the directory, builds the index and records the
// handle. File contents are not read here; the handle stays open so that COM_FindFile can seek in
// it.
pack *FS_OpenPack(const char *path) {
    int h = -1;
    int length = Sys_OpenRead(path, &h);
    if (length < 0 || h < 0) return nullptr;

    char error[MAX_OSPATH + 160];
    uint8_t header[PACK_HEADER_SIZE] = {};
    int dirofs = 0, count = 0;
    int got = Sys_ReadFile(h, header, PACK_HEADER_SIZE);
    if (got != PACK_HEADER_SIZE) {
        Sys_CloseFile(h);
        Sys_FatalError("%s is not a packfile", path);
    }
    if (!FS_CheckPackHeader(header, length, path, &dirofs, &count, error, sizeof error)) {
        Sys_CloseFile(h);
        Sys_FatalError("%s", error);
    }

    // The raw entries are needed only until they are decoded, so they stay off the hunk. The
    // header check limits count, and with it this buffer, to 131072 bytes.
    std::vector<uint8_t> directory(static_cast<size_t>(count) * PACK_ENTRY_SIZE);
    Sys_SeekFile(h, dirofs);
    if (count && Sys_ReadFile(h, directory.data(), static_cast<int>(directory.size())) !=
                     static_cast<int>(directory.size())) {
        Sys_CloseFile(h);
        Sys_FatalError("%s: couldn't read the directory", path);
    }
    // An empty pack still asks for one entry, so the hunk is never asked for zero bytes.
    auto *files = static_cast<packfile *>(
        Hunk_AllocName(static_cast<int>(sizeof(packfile)) * (count ? count : 1), "packfile"));
    if (!FS_ReadPackEntries(directory.data(), count, length, path, files, error, sizeof error)) {
        Sys_CloseFile(h);
        Sys_FatalError("%s", error);
    }

    auto *p = static_cast<pack *>(Hunk_AllocName(sizeof(pack), "packfile"));
    Str_Copy(p->filename, path, sizeof p->filename);
    p->handle = h;
    p->numfiles = count;
    p->files = files;
    FS_IndexPack(p);
    // From here on FS_CloseHandle leaves this handle alone, and FS_Shutdown or the -path switch
    // closes it.
    fs_pack_handles.push_back(h);
    Con_Write("Added packfile %s (%i files)\n", path, count);
    return p;
}

const packfile *FS_FindInPack(const pack *p, const char *name) {
    if (!p->index) {
        for (int i = 0; i < p->numfiles; i++)
            if (!strcmp(p->files[i].name, name)) return &p->files[i];
        return nullptr;
    }
    const uint32_t mask = static_cast<uint32_t>(p->index_mask);
    const uint32_t h = HashName(name, strlen(name));
    for (uint32_t slot = h & mask;; slot = (slot + 1) & mask) {
        uint32_t e = p->index[slot];
        if (!e) return nullptr;
        if (SlotTag(e) != SlotTag(h)) continue;
        const packfile *f = &p->files[(e & kSlotEntry) - 1];
        if (!strcmp(f->name, name)) return f;
    }
}

// --- search paths -------------------------------------------------------------------

void FS_AddGameDir(const char *dir) {
    // Each call replaces com_gamedir, so the directory added last is the current game directory.
    Str_Copy(com_gamedir, dir, sizeof com_gamedir);
    // The client registers `gamedir` after the file system starts; until then
    // there is nothing to mirror.
    if (Cvar_Find("gamedir")) Cvar_Set("gamedir", dir);
    // The directory goes in first and its packs after it, so the packs are searched before loose
    // files, and .tpak packs before .pak ones.
    AddSearchPath(dir, nullptr);
    AddPacksOfKind(dir, ".pak");
    AddPacksOfKind(dir, ".tpak");
}

void FS_Start() {
    // Started once in the game; a second start (tests, a restart) first gives
    // back the handles of the packs it replaces.
    FS_Shutdown();
    char basedir[MAX_OSPATH];
    int i = COM_FindArg("-basedir");
    if (i && i < com_argc - 1)
        Str_Copy(basedir, com_argv[i + 1], sizeof basedir);
    else
        Str_Copy(basedir, host_parms.basedir ? host_parms.basedir : ".", sizeof basedir);
    size_t n = strlen(basedir);
    // One trailing separator is dropped because the join below adds its own. A base of "/" becomes
    // empty and still gives "/kx1".
    if (n > 0 && (basedir[n - 1] == '\\' || basedir[n - 1] == '/')) basedir[n - 1] = 0;

    // A following word that starts with "-" is the next switch, so the cache directory is then
    // left empty and COM_FindFile makes no copies, whatever host_parms holds.
    i = COM_FindArg("-cachedir");
    if (i && i < com_argc - 1)
        Str_Copy(com_cachedir, com_argv[i + 1][0] == '-' ? "" : com_argv[i + 1], sizeof com_cachedir);
    else
        Str_Copy(com_cachedir, host_parms.cachedir ? host_parms.cachedir : "", sizeof com_cachedir);

    // A game directory whose path would not fit is an error, not a cut
    // path that names some other directory.
    auto add_game_dir = [&basedir](const char *name) {
        char dir[MAX_OSPATH];
        if (snprintf(dir, sizeof dir, "%s/%s", basedir, name) >= static_cast<int>(sizeof dir))
            Sys_FatalError("Game directory path too long: %s/%s", basedir, name);
        FS_AddGameDir(dir);
    };
    // The base game is added first and so searched last; a -game directory comes after the others
    // and overrides them all.
    add_game_dir("kx1");
    if (COM_FindArg("-mirel")) add_game_dir("mirel");
    if (COM_FindArg("-sorvanti")) add_game_dir("sorvanti");
    i = COM_FindArg("-game");
    if (i && i < com_argc - 1) {
        Str_Copy(com_gamename, com_argv[i + 1], sizeof com_gamename);
        add_game_dir(com_argv[i + 1]);
    }

    i = COM_FindArg("-path");
    if (i) {
        // The packs of the dropped list stay allocated on the hunk but give
        // their handles back, so the handle table is not used up.
        for (searchpath *s = fs_searchpaths; s; s = s->next) {
            if (!s->pak) continue;
            Sys_CloseFile(s->pak->handle);
            for (size_t k = 0; k < fs_pack_handles.size(); k++)
                if (fs_pack_handles[k] == s->pak->handle) fs_pack_handles.erase(fs_pack_handles.begin() + static_cast<long>(k));
        }
        fs_searchpaths = nullptr;
        // Takes the words after -path up to the next one starting with "+" or "-". The word listed
        // last is searched first.
        for (i++; i < com_argc; i++) {
            const char *a = com_argv[i];
            if (!a || a[0] == '+' || a[0] == '-') break;
            const char *ext = LastExtension(a);
            if (!Str_CaseCmp(ext, "pak") || !Str_CaseCmp(ext, "tpak")) {
                pack *p = FS_OpenPack(a);
                // A pack named on the command line has to open, unlike one found by scanning a
                // directory, where a failure only ends the scan.
                if (!p) Sys_FatalError("Couldn't load packfile: %s", a);
                AddSearchPath(a, p);
            } else {
                // Adds just the directory: packs inside it are not picked up, and com_gamedir
                // keeps the value set by the game directories above.
                AddSearchPath(a, nullptr);
            }
        }
    }

    if (COM_FindArg("-proghack")) fs_proghack = true;
    FS_ReportMissingGameData(basedir);
}

// The first file start-up loads is gfx.wad; when no search path has it the
// start-up is about to stop with "couldn't load", so say first where the
// engine looked and how to point it at the game data.
static void NoteWadName(const char *name, void *found) {
    // Called once per listed file, so it only ever sets the flag; clearing it would lose an
    // earlier match.
    if (!Str_CaseCmp(name, "gfx.wad")) *static_cast<bool *>(found) = true;
}

bool FS_HasBaseGameData() {
    for (searchpath *s = fs_searchpaths; s; s = s->next) {
        bool found = false;
        // A pack needs the exact lower-case name, while a directory listing is compared without
        // regard to case.
        if (s->pak) found = FS_FindInPack(s->pak, "gfx.wad") != nullptr;
        else Sys_ListFiles(s->filename, ".wad", NoteWadName, &found);
        if (found) return true;
    }
    return false;
}

void FS_ReportMissingGameData(const char *basedir) {
    if (FS_HasBaseGameData()) return;
    // Every place searched, in the order they were added (the list runs newest first).
    std::vector<const char *> places;
    for (searchpath *s = fs_searchpaths; s; s = s->next) places.insert(places.begin(), s->filename);
    std::string searched;
    for (size_t i = 0; i < places.size(); i++) {
        // Puts " and " before the last place and a comma before the others, as in "a, b and c".
        if (i) searched += i + 1 == places.size() ? " and " : ", ";
        searched += places[i];
    }
    char text[4 * MAX_OSPATH];
    if (COM_FindArg("-path"))
        snprintf(text, sizeof text,
                 "No game data found: no gfx.wad in the -path list (searched: %s).\n"
                 "Name the directory that holds the game's files (or its .pak) after -path.\n",
                 searched.c_str());
    else
        snprintf(text, sizeof text,
                 "No game data found: %s/kx1 holds no gfx.wad (searched: %s).\n"
                 "Start the engine in the directory that holds kx1, or name that directory with\n"
                 "-basedir DIR; -game NAME adds the mod directory DIR/NAME to the search.\n",
                 basedir, searched.c_str());
    Con_Write("%s", text);
    // A windowed client has no text console yet; its terminal still should see this.
    if (!is_dedicated && !sys_text_console) {
        fputs(text, stderr);
        fflush(stderr);
    }
}

// The cmdline variable is registered before its value is set at the end, and the path command
// exists before the search list is built.
void FS_Init() {
    Cvar_RegisterVariable(&cmdline);
    Cmd_AddCommand("path", FS_Path_f);
    FS_Start();
    Cvar_Set("cmdline", cmdline_text);
}

void FS_Shutdown() {
    // Only the handles are closed. The packs and list entries are hunk memory and are merely
    // dropped, so pointers to them must not be used afterwards. A second call finds the handle
    // list empty and closes nothing.
    for (int h : fs_pack_handles) Sys_CloseFile(h);
    fs_pack_handles.clear();
    fs_searchpaths = nullptr;
    Str_Copy(com_gamedir, ".", sizeof com_gamedir);
    com_gamename[0] = 0;
    com_cachedir[0] = 0;
    com_filesize = -1;
    fs_proghack = false;
    Sys_ForgetDirectoryCache();
}

// --- lookups ----------------------------------------------------------------------------

int COM_FindFile(const char *path, int *handle, FILE **stream) {
    if (handle && stream) Sys_FatalError("COM_FindFile: both handle and file set");
    if (!handle && !stream) Sys_FatalError("COM_FindFile: neither handle or file set");
    if (handle) *handle = -1;
    if (stream) *stream = nullptr;
    com_filesize = -1;
    if (!path) return -1;

    searchpath *s = fs_searchpaths;
    if (fs_proghack && s && !strcmp(path, "progs.dat")) s = s->next;
    bool directories = StaysInside(path);
    if (!directories) Con_Write("FindFile: refusing a path outside the game directories: %s\n", path);

    for (; s; s = s->next) {
        if (s->pak) {
            const packfile *f = FS_FindInPack(s->pak, path);
            if (!f) continue;
            Sys_Print("PackFile: %s : %s\n", s->pak->filename, path);
            if (handle) {
                // The shared handle moves to the entry on the first read
                // after this: a lookup alone costs no system call.
                *handle = s->pak->handle;
                Sys_SeekFile(*handle, f->filepos);
            } else {
                FILE *fp = Sys_OpenRegularStream(s->pak->filename);
                if (!fp) return -1;
                if (fseek(fp, f->filepos, SEEK_SET) != 0) {
                    fclose(fp);
                    return -1;
                }
                *stream = fp;
            }
            com_filesize = f->filelen;
            return f->filelen;
        }
        if (!directories) continue;

        // The one existence test of this directory (the name as written, else
        // ignoring case, for data copied from a case-insensitive system),
        // answered from the directory's listing where that is known fresh.
        char netpath[MAX_OSPATH * 2];
        if (!Sys_FindGamePath(s->filename, path, netpath, sizeof netpath)) continue;

        if (com_cachedir[0]) {
            const char *local = netpath;
            if (((local[0] >= 'a' && local[0] <= 'z') || (local[0] >= 'A' && local[0] <= 'Z')) && local[1] == ':')
                local += 2;
            char cachepath[MAX_OSPATH * 3];
            if (snprintf(cachepath, sizeof cachepath, "%s%s", com_cachedir, local) < static_cast<int>(sizeof cachepath)) {
                if (Sys_FileExists(cachepath) != 1) FS_CopyFile(netpath, cachepath);
                if (Sys_FileExists(cachepath) == 1) Str_Copy(netpath, cachepath, sizeof netpath);
            }
        }

        // A name that is there but cannot be opened as a regular file for
        // reading (a directory, a pipe, a file removed since) is no file here.
        int h = -1;
        int len = Sys_OpenRead(netpath, &h);
        if (len < 0 || h < 0) continue;
        Sys_Print("FindFile: %s\n", netpath);
        if (handle) {
            *handle = h;
        } else {
            Sys_CloseFile(h);
            FILE *fp = Sys_OpenRegularStream(netpath);
            if (!fp) return -1;
            *stream = fp;
        }
        com_filesize = len;
        return len;
    }
    return -1;
}

int FS_OpenHandle(const char *path, int *handle) { return COM_FindFile(path, handle, nullptr); }
int FS_OpenStream(const char *path, FILE **stream) { return COM_FindFile(path, nullptr, stream); }

void FS_CloseHandle(int handle) {
    // Callers can close whatever FS_OpenHandle gave them: a failed -1 is ignored, and a pack's
    // handle stays open for the pack's other files.
    if (handle < 0 || IsPackHandle(handle)) return;
    Sys_CloseFile(handle);
}

uint8_t *FS_LoadToHunk(const char *path) { return COM_LoadFile(path, LOAD_HUNK, nullptr, nullptr, 0); }
uint8_t *FS_LoadToTemp(const char *path) { return COM_LoadFile(path, LOAD_TEMP, nullptr, nullptr, 0); }
uint8_t *FS_LoadToCache(const char *path, cache_user *handle) {
    return COM_LoadFile(path, LOAD_CACHE, handle, nullptr, 0);
}
uint8_t *FS_LoadToBuffer(const char *path, uint8_t *buffer, int size) {
    return COM_LoadFile(path, LOAD_BUFFER, nullptr, buffer, size);
}

// --- safe paths -------------------------------------------------------------------------

bool FS_IsSafePath(const char *path, const char *what) {
    const char *who = what ? what : "path";
    const char *reason = nullptr;
    if (!path || !path[0])
        reason = "empty path";
    else if (path[0] == '/')
        reason = "absolute path";
    else if (!StaysInside(path))
        reason = "\"..\" component";
    else
        for (const char *p = path; *p; p++) {
            // Read as unsigned, bytes above 127 pass; as a signed char they would be negative and
            // count as control characters.
            unsigned char c = static_cast<unsigned char>(*p);
            if (c == '\\') reason = "\"\\\" in path";
            else if (c == ':') reason = "\":\" in path";
            else if (c < 32 || c == 127) reason = "control character in path";
            if (reason) break;
        }
    if (!reason) return true;
    // Printed with control characters replaced so the message itself is safe.
    char shown[128];
    size_t n = 0;
    // Shows at most 127 characters, and an empty name for a null path.
    for (const char *p = path ? path : ""; *p && n < sizeof shown - 1; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        shown[n++] = (c < 32 || c == 127) ? '?' : static_cast<char>(c);
    }
    shown[n] = 0;
    Con_Write("%s: refused unsafe name \"%s\" (%s)\n", who, shown, reason);
    return false;
}
