// The texture registry: every texture the engine uses is registered here under
// an identifier and gets a texture number. A dedicated server (and any run
// without a graphics context) only registers; a renderer installs an upload
// hook that receives each new texture.
#pragma once

#include "core/cvar.h"

#include <cstdint>

enum { MAX_GLTEXTURES = 2048, MAX_TEXTURE_IDENTIFIER = 64, MAX_CACHED_PICS = 128 };

struct gltexture {
    int width, height;          // of the source image
    int texnum;
    int bytes_per_pixel;        // 1 palette indices, 4 RGBA
    char identifier[MAX_TEXTURE_IDENTIFIER];
    int mipmap;
    uint16_t crc;
};

extern gltexture gltextures[MAX_GLTEXTURES];
extern int numgltextures;
extern int next_texture_number;     // shared by every module that makes textures
extern int last_image_width, last_image_height;

// The upload step of GL_LoadTexture. Null when there is nothing to upload to
// (dedicated server, tests); the renderer sets it once its context exists.
extern void (*tex_upload_hook)(const gltexture *entry, const uint8_t *data, int alpha);

// The 256-entry RGB palette ("gfx/palette.lmp"), or null when none is loaded
// (dedicated server). The skin flood fill looks up its black in it.
extern const uint8_t *tex_palette;

int GL_LoadTexture(const char *identifier, int width, int height, const uint8_t *data, int mipmap, int alpha,
                   int bytes_per_pixel);
const gltexture *GL_FindTexture(const char *identifier);

// Replacement images. Without an image loader installed (dedicated server)
// Img_Load finds nothing and Img_LoadTexture gives 0.
extern uint8_t *(*img_load_hook)(const char *path, int complain);
uint8_t *Img_Load(const char *path, int complain);         // malloc'd RGBA, or null
int      Img_LoadTexture(const char *path, int complain, int mipmap);

// Empties the registry (tests and fuzz targets; the game never forgets textures).
void Tex_ClearRegistry();

// --- uploading -----------------------------------------------------------------------
// The texture manager prepares every upload itself (palette conversion,
// power-of-two resampling, the mipmap chain, filter choice); the graphics
// calls are a small table the 2D drawing start-up fills in once a context
// exists. With the table empty nothing is uploaded, which is the headless path.
struct tex_gl_ops {
    void (*bind)(int texnum);
    // One level of RGBA pixels; components is 3 (opaque) or 4 (with alpha).
    void (*image)(int level, int components, int width, int height, const uint8_t *rgba);
    void (*filters)(int min_filter, int mag_filter);
};
extern tex_gl_ops tex_gl;

// Filter numbers as the graphics library names them.
enum {
    TEX_NEAREST = 0x2600,
    TEX_LINEAR = 0x2601,
    TEX_NEAREST_MIPMAP_NEAREST = 0x2700,
    TEX_LINEAR_MIPMAP_NEAREST = 0x2701,
    TEX_NEAREST_MIPMAP_LINEAR = 0x2702,
    TEX_LINEAR_MIPMAP_LINEAR = 0x2703,
};
enum { TEX_MAX_UPLOAD = 1024 };

extern int tex_filter_min, tex_filter_max;
extern cvar gl_max_size;             // registered by the 2D drawing start-up

// The RGBA palette 8-bit images are converted through (red in the low byte;
// entry 255 fully transparent black). Built from 768 RGB bytes.
extern uint32_t tex_rgba_palette[256];
void Tex_SetPalette(const uint8_t *rgb);

// The power-of-two size one side is uploaded at: at least 2, at most
// gl_max_size (taken as a power of two of at least 2) and 1024.
int  Tex_ScaledSize(int size);
// Bilinear 16.16 resampling of RGBA pixels from w x h to ow x oh.
void Tex_Resample(const uint8_t *in, int w, int h, uint8_t *out, int ow, int oh);
// Halves an RGBA image in place (2 x 2 averages; a side of 1 stays 1).
void Tex_MipReduce(uint8_t *data, int *width, int *height);
void Tex_Upload8(const uint8_t *data, int width, int height, int mipmap, int alpha);
void Tex_UploadMip32(const uint8_t *data, int width, int height, int alpha);
void Tex_UploadFlat32(const uint8_t *data, int width, int height, int alpha);
// What GL_LoadTexture's upload step is set to once tex_gl is filled in.
void Tex_UploadEntry(const gltexture *entry, const uint8_t *data, int alpha);

// The `gl_texturemode` and `resetTextures` commands.
void Tex_TextureMode_f();
void Tex_ResetTextures_f();
// The table row of a filter name (ignoring case), or -1.
int  Tex_FindFilterMode(const char *name);
const char *Tex_FilterName(int min_filter);   // null when not in the table

// A cached 2D picture.
struct pic {
    int width, height;
    int texnum;
    float s1, t1, s2, t2;
    int script_index = 0;       // its texture script (0: none), drawn by R_DrawScriptedPic
};

// Reads a ".lmp" picture (or its replacement image) and registers it, once per
// path. The same code serves picture models on a dedicated server (nothing is
// uploaded there) and the 2D drawing. A missing or malformed picture, a name
// too long or a full cache prints a message and gives null.
pic *Draw_CachePic(const char *path);
// The pixels of "gfx/menuplyr.lmp" kept for the translated player picture
// (null until that picture is cached).
extern const uint8_t *draw_menuplyr_pixels;
extern int draw_menuplyr_width, draw_menuplyr_height;
// Forgets the picture cache (tests; the game keeps it for the whole run).
void Draw_ClearPicCache();
