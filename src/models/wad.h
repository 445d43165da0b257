// WAD archives: "gfx.wad" (WAD2, the 2D interface pictures, loaded whole at
// start-up) and the WAD3 texture files of version-30 maps, whose directories
// are merged into one table and whose textures are read on request as RGBA.
#pragma once

#include <cstdint>
#include <cstdio>

enum { WAD_NAME_LENGTH = 16, MAX_WAD3_TEXTURES = 16384, WAD_HEADER_SIZE = 12, WAD_ENTRY_SIZE = 32 };
enum { TYP_PICTURE = 'B' };

struct lumpinfo {
    int filepos;
    int disksize;
    int size;                    // length in memory
    char type;
    char compression;
    char pad1, pad2;
    char name[WAD_NAME_LENGTH];  // cleaned; 16 characters have no terminator
};

// The loaded gfx.wad.
extern int wad_numlumps;
extern lumpinfo *wad_lumps;
extern uint8_t *wad_base;

// Copies up to 16 characters with A-Z lower-cased and NUL-fills the rest.
void W_CleanName(const char *in, char *out);

void      W_LoadWadFile(const char *path);
// The checks and directory set-up of W_LoadWadFile over bytes already loaded
// (which must stay for the whole run).
void      W_LoadWadBytes(const char *path, uint8_t *data, int length);
lumpinfo *W_GetLumpinfo(const char *name);
void     *W_GetLumpData(const char *name);
// A picture lump's size and pixels (checked at load to lie in the file).
const uint8_t *W_GetPicture(const char *name, int *width, int *height);

void     W_LoadTextureWadFile(const char *path, int complain);
uint8_t *W_GetTexture(const char *name);   // malloc'd RGBA; null with a 0 x 0 size when absent

// Merges a WAD3 directory read from an open stream whose file starts at
// `base` and is `length` bytes long. W_LoadTextureWadFile opens the stream
// through the file system; tests and fuzz targets hand one in directly. The
// stream is kept (and closed by W_ClearTextureWads).
void W_MergeTextureWad(const char *path, FILE *stream, long base, long length);
// Forgets every WAD3 texture and closes the streams (tests, fuzz targets).
void W_ClearTextureWads();
