// The texture registry: every texture the engine uses is registered here under
// an identifier and gets a texture number. A dedicated server (and any run
// without a graphics context) only registers; a renderer installs an upload
// hook that receives each new texture.
#pragma once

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

// A cached 2D picture.
struct pic {
    int width, height;
    int texnum;
    float s1, t1, s2, t2;
};

// Reads a ".lmp" picture and registers it. This headless form serves picture
// models on a dedicated server; the 2D drawing module's definition replaces it
// at link time. A missing or malformed picture prints a message and gives null.
pic *Draw_CachePic(const char *path);
