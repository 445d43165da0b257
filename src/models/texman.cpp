// The texture registry (identifier, size, CRC, texture number), the replacement
// image entry points and the headless picture cache. Uploading belongs to the
// renderer, which installs tex_upload_hook; without it textures are only
// registered, which is all a dedicated server needs.
#include "models/texman.h"

#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"
#include "core/host.h"

#include <cstdlib>
#include <cstring>

gltexture gltextures[MAX_GLTEXTURES];
int numgltextures;
int next_texture_number = 1;
int last_image_width, last_image_height;
void (*tex_upload_hook)(const gltexture *entry, const uint8_t *data, int alpha);
uint8_t *(*img_load_hook)(const char *path, int complain);
const uint8_t *tex_palette;

static int anonymous_counter;   // "argh_%i" names for textures without one
static int mismatch_counter;    // "%s_%i" names for a changed texture

void Tex_ClearRegistry() {
    memset(gltextures, 0, sizeof gltextures);
    numgltextures = 0;
    next_texture_number = 1;
    anonymous_counter = 0;
    mismatch_counter = 0;
}

const gltexture *GL_FindTexture(const char *identifier) {
    for (int i = 0; i < numgltextures; i++)
        if (!strcmp(gltextures[i].identifier, identifier)) return &gltextures[i];
    return nullptr;
}

static bool Tex_Matches(const gltexture *t, uint16_t crc, int width, int height) {
    return t->crc == crc && t->width == width && t->height == height;
}

// Another entry registered earlier as "<base>_<number>" with this content: a
// texture that changed once (say between two maps) is found again instead of
// being registered anew on every load.
static const gltexture *Tex_FindRenamed(const char *base, uint16_t crc, int width, int height) {
    size_t n = strlen(base);
    for (int i = 0; i < numgltextures; i++) {
        const gltexture *t = &gltextures[i];
        if (strncmp(t->identifier, base, n) || t->identifier[n] != '_' || !t->identifier[n + 1]) continue;
        const char *digits = t->identifier + n + 1;
        while (*digits >= '0' && *digits <= '9') digits++;
        if (*digits) continue;
        if (Tex_Matches(t, crc, width, height)) return t;
    }
    return nullptr;
}

int GL_LoadTexture(const char *identifier, int width, int height, const uint8_t *data, int mipmap, int alpha,
                   int bytes_per_pixel) {
    if (bytes_per_pixel != 1 && bytes_per_pixel != 4) Sys_FatalError("GL_LoadTexture: unknown bytesperpixel\n");
    if (width < 0 || height < 0) Host_Error("GL_LoadTexture: bad size %i x %i", width, height);

    // The identifier may be rewritten, so work on a bounded local copy.
    char name[MAX_TEXTURE_IDENTIFIER];
    if (!identifier || !identifier[0]) {
        Con_Write("GL_LoadTexture: no identifier\n");
        Com_sprintf(name, sizeof name, "%s_%i", "argh", anonymous_counter++);
    } else {
        Str_Copy(name, identifier, sizeof name);
    }

    int64_t bytes = static_cast<int64_t>(width) * height * bytes_per_pixel;
    if (bytes > INT32_MAX) Host_Error("GL_LoadTexture: %s is too large (%i x %i)", name, width, height);
    uint16_t crc = data ? CRC_Block(data, static_cast<int>(bytes)) : 0xffff;

    const gltexture *old = GL_FindTexture(name);
    if (old) {
        if (Tex_Matches(old, crc, width, height)) return old->texnum;
        Con_DevWrite("GL_LoadTexture: cache mismatch\n");
        if (const gltexture *again = Tex_FindRenamed(name, crc, width, height)) return again->texnum;
        char renamed[MAX_TEXTURE_IDENTIFIER];
        Com_sprintf(renamed, sizeof renamed, "%s_%i", old->identifier, mismatch_counter++);
        Str_Copy(name, renamed, sizeof name);
    }

    if (numgltextures == MAX_GLTEXTURES) Host_Error("GL_LoadTexture: too many textures (%i)", MAX_GLTEXTURES);
    gltexture *t = &gltextures[numgltextures++];
    Str_Copy(t->identifier, name, sizeof t->identifier);
    t->texnum = next_texture_number++;
    t->crc = crc;
    t->width = width;
    t->height = height;
    t->mipmap = mipmap;
    t->bytes_per_pixel = bytes_per_pixel;

    if (tex_upload_hook && data) tex_upload_hook(t, data, alpha);
    return t->texnum;
}

uint8_t *Img_Load(const char *path, int complain) {
    if (img_load_hook) return img_load_hook(path, complain);
    return nullptr;
}

int Img_LoadTexture(const char *path, int complain, int mipmap) {
    if (is_dedicated || !img_load_hook) return 0;
    uint8_t *pixels = Img_Load(path, complain);
    if (!pixels) return 0;
    int alpha = 0;
    int64_t count = static_cast<int64_t>(last_image_width) * last_image_height;
    for (int64_t i = 0; i < count; i++)
        if (pixels[4 * i + 3] != 255) { alpha = 1; break; }
    int texnum = GL_LoadTexture(path, last_image_width, last_image_height, pixels, mipmap, alpha, 4);
    free(pixels);
    return texnum;
}

// --- headless picture cache -------------------------------------------------------

struct cached_pic {
    char name[64];
    pic p;
};
static cached_pic pic_cache[MAX_CACHED_PICS];
static int pic_cache_count;

__attribute__((weak)) pic *Draw_CachePic(const char *path) {
    for (int i = 0; i < pic_cache_count; i++)
        if (!strcmp(pic_cache[i].name, path)) return &pic_cache[i].p;
    if (strlen(path) >= sizeof pic_cache[0].name) {
        Con_Write("Draw_CachePic: name too long: %.64s...\n", path);
        return nullptr;
    }
    if (pic_cache_count == MAX_CACHED_PICS) {
        Con_Write("Draw_CachePic: picture cache full, %s not loaded\n", path);
        return nullptr;
    }
    int mark = Hunk_GetLowMark();
    const uint8_t *data = FS_LoadToHunk(path);
    if (!data) {
        Con_Write("Draw_CachePic: failed to load '%s'\n", path);
        return nullptr;
    }
    int length = com_filesize;
    int32_t width = 0, height = 0;
    if (length >= 8) {
        memcpy(&width, data, 4);
        memcpy(&height, data + 4, 4);
    }
    if (length < 8 || width < 1 || height < 1 || static_cast<int64_t>(width) * height > length - 8) {
        Con_Write("Draw_CachePic: '%s' is not a valid picture\n", path);
        Hunk_FreeToLowMark(mark);
        return nullptr;
    }
    cached_pic *c = &pic_cache[pic_cache_count++];
    Str_Copy(c->name, path, sizeof c->name);
    c->p.width = width;
    c->p.height = height;
    c->p.texnum = GL_LoadTexture(path, width, height, data + 8, 0, 1, 1);
    c->p.s1 = c->p.t1 = 0;
    c->p.s2 = c->p.t2 = 1;
    Hunk_FreeToLowMark(mark);
    return &c->p;
}
