// WAD2 ("gfx.wad", read whole onto the hunk at start-up) and WAD3 texture
// archives (directories merged into one table, files kept open, textures read
// and converted to RGBA on request). Every position and size in a WAD is
// checked against the file before it is used.
#include "models/wad.h"

#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"
#include "models/texman.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Turns archive directories into lookup tables keyed by cleaned 16-byte names. For WAD2,
// W_LoadWadBytes checks the whole directory and then sets the three globals below, which the W_Get
// functions for lumps and pictures read, so it has to run first. For WAD3, W_LoadTextureWadFile
// opens a file, W_MergeTextureWad records its stream, and W_MergeDirectory enters its names in one
// shared table. W_GetTexture later follows an entry back to its stream and converts the pixels.
// WAD2 errors end in Sys_FatalError, while WAD3 errors print a message and leave the texture or
// file out.
int wad_numlumps;
lumpinfo *wad_lumps;
uint8_t *wad_base;

static int32_t ReadLE32(const uint8_t *p) {
    int32_t v;
    // The bytes are copied out because p may sit at any offset, where a direct int32_t read could
    // be misaligned.
    memcpy(&v, p, 4);
    return LE32(v);
}

void W_CleanName(const char *in, char *out) {
    int i = 0;
    for (; i < WAD_NAME_LENGTH && in[i]; i++) {
        char c = in[i];
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    // The fill lets lookups compare all 16 bytes with memcmp; leftover bytes after the NUL would
    // make equal names differ.
    for (; i < WAD_NAME_LENGTH; i++) out[i] = 0;
}

// --- WAD2 ------------------------------------------------------------------------

void W_LoadWadFile(const char *path) {
    uint8_t *data = FS_LoadToHunk(path);
    if (!data) Sys_FatalError("W_LoadWadFile: couldn't load %s", path);
    W_LoadWadBytes(path, data, com_filesize);
}

void W_LoadWadBytes(const char *path, uint8_t *data, int length) {
    // The length is tested first, so the id compare and the two header reads below stay inside the
    // data.
    if (length < WAD_HEADER_SIZE || memcmp(data, "WAD2", 4))
        Sys_FatalError("Wad file %s doesn't have WAD2 id\n", path);

    int32_t count = ReadLE32(data + 4);
    int32_t dirofs = ReadLE32(data + 8);
    // The sum is made in 64 bits: a count of 134217728 times 32 bytes is 2^32, which would wrap to
    // 0 in 32 bits and pass.
    if (count < 0 || dirofs < 0 || dirofs + static_cast<int64_t>(count) * WAD_ENTRY_SIZE > length)
        Sys_FatalError("W_LoadWadFile: %s has a directory outside the file", path);

    // The directory is rebuilt aligned (the file's own entries may sit at any
    // offset), so lumpinfo fields can be read directly.
    lumpinfo *lumps = static_cast<lumpinfo *>(Hunk_AllocName(count * static_cast<int>(sizeof(lumpinfo)), "wadlumps"));
    for (int i = 0; i < count; i++) {
        const uint8_t *e = data + dirofs + static_cast<int64_t>(i) * WAD_ENTRY_SIZE;
        lumpinfo *l = &lumps[i];
        l->filepos = ReadLE32(e);
        l->disksize = ReadLE32(e + 4);
        l->size = ReadLE32(e + 8);
        l->type = static_cast<char>(e[12]);
        l->compression = static_cast<char>(e[13]);
        char raw[WAD_NAME_LENGTH];
        memcpy(raw, e + 16, WAD_NAME_LENGTH);
        // W_CleanName stops at a NUL, so a 16-character name needs no terminator.
        W_CleanName(raw, l->name);
        // The end is computed in 64 bits as well. An empty lump placed exactly at the end of the
        // file passes.
        if (l->filepos < 0 || l->size < 0 || l->filepos + static_cast<int64_t>(l->size) > length)
            Sys_FatalError("W_LoadWadFile: lump %.16s of %s lies outside the file", l->name, path);
        // A picture starts with its width and height, 4 bytes each, then one byte per pixel. A
        // 72-byte lump therefore has room for at most 64 pixels, such as 8 x 8. A lump under 8
        // bytes gets -1 for both sides and is refused.
        if (l->type == TYP_PICTURE) {
            int32_t w = l->size >= 8 ? ReadLE32(data + l->filepos) : -1;
            int32_t h = l->size >= 8 ? ReadLE32(data + l->filepos + 4) : -1;
            if (w < 0 || h < 0 || static_cast<int64_t>(w) * h > l->size - 8)
                Sys_FatalError("W_LoadWadFile: picture %.16s of %s has a bad size", l->name, path);
        }
    }
    wad_base = data;
    wad_lumps = lumps;
    wad_numlumps = count;
}

// The search runs from the front, so of two lumps with the same name the earlier one is found. A
// missing name is fatal, so callers use the result without a null test.
lumpinfo *W_GetLumpinfo(const char *name) {
    char clean[WAD_NAME_LENGTH];
    W_CleanName(name, clean);
    for (int i = 0; i < wad_numlumps; i++)
        if (!memcmp(clean, wad_lumps[i].name, WAD_NAME_LENGTH)) return &wad_lumps[i];
    Sys_FatalError("W_GetLumpinfo: %s not found", name);
}

// The pointer leads straight into the loaded file, so it must not be freed, and writing through it
// changes the lump for later callers.
void *W_GetLumpData(const char *name) {
    return wad_base + W_GetLumpinfo(name)->filepos;
}

const uint8_t *W_GetPicture(const char *name, int *width, int *height) {
    const lumpinfo *l = W_GetLumpinfo(name);
    const uint8_t *p = wad_base + l->filepos;
    // Only lumps of this type had their width and height checked at load, so the sizes of another
    // type could point past the file.
    if (l->type != TYP_PICTURE) Sys_FatalError("W_GetPicture: %s is not a picture", name);
    *width = ReadLE32(p);
    *height = ReadLE32(p + 4);
    return p + 8;
}

// --- WAD3 ------------------------------------------------------------------------

struct wad3_file {
    std::string path;
    FILE *stream;
    long base;       // where the WAD starts in the stream (a pack entry starts inside its pack)
    // W_ReadAt holds reads to this length, so an archive inside a pack cannot read on into the
    // pack's next entry.
    long length;
};

struct wad3_texture {
    char name[WAD_NAME_LENGTH];   // empty: the first unused entry
    // An index stays valid when wad3_files grows and moves its elements; a pointer would not.
    int file;                     // index into wad3_files
    int filepos;
    int disksize;
};

static std::vector<wad3_file> wad3_files;
// Filled from the front without gaps, so searches stop at the first empty name.
static wad3_texture wad3_textures[MAX_WAD3_TEXTURES];

void W_ClearTextureWads() {
    for (wad3_file &f : wad3_files)
        if (f.stream) fclose(f.stream);
    wad3_files.clear();
    // The table must go together with wad3_files, since its entries are indices into that vector.
    memset(wad3_textures, 0, sizeof wad3_textures);
}

// Positions count from the start of the WAD: with a base of 1000, position 12 is read at stream
// offset 1012. A short read counts as failure.
static bool W_ReadAt(const wad3_file &f, long position, void *out, size_t count) {
    if (position < 0 || position + static_cast<int64_t>(count) > f.length) return false;
    if (fseek(f.stream, f.base + position, SEEK_SET)) return false;
    return fread(out, 1, count, f.stream) == count;
}

static int W_FindWadFile(const char *path) {
    for (size_t i = 0; i < wad3_files.size(); i++)
        if (wad3_files[i].path == path) return static_cast<int>(i);
    return -1;
}

static void W_MergeDirectory(int file) {
    const wad3_file &f = wad3_files[file];
    uint8_t header[WAD_HEADER_SIZE];
    if (!W_ReadAt(f, 0, header, sizeof header)) {
        Con_Write("W_LoadTextureWadFile: unable to read wad header");
        return;
    }
    // A wrong id is only reported; the directory is still merged if its numbers hold up.
    if (memcmp(header, "WAD3", 4)) Con_Write("W_LoadTextureWadFile: Wad file %s doesn't have WAD3 id\n", f.path.c_str());
    int32_t count = ReadLE32(header + 4);
    int32_t dirofs = ReadLE32(header + 8);
    // The limit also bounds the buffer below: 16384 entries of 32 bytes are 512 KiB.
    if (count < 1 || count > MAX_WAD3_TEXTURES) {
        Con_Write("W_LoadTextureWadFile: invalid number of lumps (%i)\n", count);
        return;
    }
    if (dirofs < 0 || dirofs > f.length) {
        Con_Write("W_LoadTextureWadFile: unable to seek to lump table");
        return;
    }
    std::vector<uint8_t> dir(static_cast<size_t>(count) * WAD_ENTRY_SIZE);
    if (!W_ReadAt(f, dirofs, dir.data(), dir.size())) {
        Con_Write("W_LoadTextureWadFile: unable to read lump table");
        return;
    }
    for (int i = 0; i < count; i++) {
        const uint8_t *e = &dir[static_cast<size_t>(i) * WAD_ENTRY_SIZE];
        char raw[WAD_NAME_LENGTH], clean[WAD_NAME_LENGTH];
        memcpy(raw, e + 16, WAD_NAME_LENGTH);
        W_CleanName(raw, clean);
        int slot = 0;
        // Stops at the entry with the same name, which is then overwritten so that the latest
        // merge wins, or at the first free one. An entry with an empty name leaves its slot
        // looking free, and the next new name takes it.
        while (slot < MAX_WAD3_TEXTURES && wad3_textures[slot].name[0] &&
               memcmp(wad3_textures[slot].name, clean, WAD_NAME_LENGTH))
            slot++;
        if (slot == MAX_WAD3_TEXTURES) break;   // table full: the rest of this file is ignored
        wad3_texture *t = &wad3_textures[slot];
        memcpy(t->name, clean, WAD_NAME_LENGTH);
        t->file = file;
        // Position and size are stored as read; W_GetTexture checks them when the texture is asked
        // for.
        t->filepos = ReadLE32(e);
        t->disksize = ReadLE32(e + 4);
    }
}

void W_MergeTextureWad(const char *path, FILE *stream, long base, long length) {
    int file = W_FindWadFile(path);
    if (file < 0) {
        wad3_files.push_back({path, stream, base, length});
        file = static_cast<int>(wad3_files.size()) - 1;
    } else if (wad3_files[file].stream != stream) {
        // The path already has an open stream, which is kept and used for the merge, so the one
        // handed in is closed here.
        fclose(stream);
    }
    W_MergeDirectory(file);
}

void W_LoadTextureWadFile(const char *path, int complain) {
    int file = W_FindWadFile(path);
    if (file >= 0) {
        // Already open: merge again so its textures win over those of files loaded since.
        W_MergeDirectory(file);
        return;
    }
    FILE *stream = nullptr;
    int length = FS_OpenStream(path, &stream);
    if (length < 0 || !stream) {
        if (complain) Con_Write("W_LoadTextureWadFile: couldn't find %s\n", path);
        return;
    }
    // The stream arrives positioned at the file's first byte, so ftell gives the base, which is
    // not 0 for an entry inside a pack.
    W_MergeTextureWad(path, stream, ftell(stream), length);
}

uint8_t *W_GetTexture(const char *name) {
    char clean[WAD_NAME_LENGTH];
    W_CleanName(name, clean);
    // Cleared first, so every failing return leaves a 0 x 0 size.
    last_image_width = last_image_height = 0;
    const wad3_texture *t = nullptr;
    for (int i = 0; i < MAX_WAD3_TEXTURES && wad3_textures[i].name[0]; i++)
        if (!memcmp(wad3_textures[i].name, clean, WAD_NAME_LENGTH)) { t = &wad3_textures[i]; break; }
    if (!t) return nullptr;

    const wad3_file &f = wad3_files[t->file];
    std::vector<uint8_t> lump;
    // 40 bytes cover the header fields read below, and the upper limit keeps a damaged size from
    // causing a huge allocation.
    if (t->disksize >= 40 && t->disksize <= f.length) {
        lump.resize(t->disksize);
        if (!W_ReadAt(f, t->filepos, lump.data(), lump.size())) lump.clear();
    }
    if (lump.empty()) {
        Con_Write("W_GetTexture: corrupt WAD3 file\n");
        return nullptr;
    }
    // Read as unsigned, so a negative value becomes a large one and fails the limits below.
    int64_t width = static_cast<uint32_t>(ReadLE32(&lump[16]));
    int64_t height = static_cast<uint32_t>(ReadLE32(&lump[20]));
    int64_t ofs0 = static_cast<uint32_t>(ReadLE32(&lump[24]));
    // The sizes are checked before any product is made of them.
    bool sized = width >= 1 && height >= 1 && width <= 8192 && height <= 8192;
    int64_t pixels = sized ? width * height : 0;
    // Four mip levels take 1 + 1/4 + 1/16 + 1/64 = 85/64 of the pixels, and two more bytes precede
    // the colours. For 64 x 64 at offset 40 that is 40 + 5440 + 2 = 5482, so the lump needs at
    // least 6250 bytes.
    int64_t palette = ofs0 + pixels * 85 / 64 + 2;
    if (!sized || ofs0 + pixels > t->disksize || palette + 768 > t->disksize) {
        Con_Write("W_GetTexture: corrupt WAD3 file\n");
        return nullptr;
    }
    uint8_t *out = static_cast<uint8_t *>(malloc(static_cast<size_t>(pixels) * 4));
    if (!out) {
        Con_Write("W_GetTexture: out of memory for %s\n", name);
        return nullptr;
    }
    // A name starting with '{' marks a texture with holes: index 255 becomes fully transparent
    // black instead of its palette colour.
    bool transparent = clean[0] == '{';
    const uint8_t *in = &lump[ofs0];
    const uint8_t *pal = &lump[palette];
    for (int64_t i = 0; i < pixels; i++) {
        int c = in[i];
        uint8_t *o = out + 4 * i;
        if (transparent && c == 255) {
            o[0] = o[1] = o[2] = o[3] = 0;
        } else {
            o[0] = pal[3 * c];
            o[1] = pal[3 * c + 1];
            o[2] = pal[3 * c + 2];
            o[3] = 255;
        }
    }
    last_image_width = static_cast<int>(width);
    last_image_height = static_cast<int>(height);
    return out;
}
