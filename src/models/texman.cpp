// The texture registry (identifier, size, CRC, texture number), the upload
// preparation (palette conversion, power-of-two resampling, mipmaps, filters),
// the replacement-image search and the picture cache. The graphics calls come
// through tex_gl, filled in by the 2D drawing start-up; without them textures
// are only registered, which is all a dedicated server needs.
#include "models/texman.h"
#include "models/image.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"
#include "core/host.h"

#include <cstdlib>
#include <cstring>
#include <exception>

// Hands out texture numbers and prepares pixels for the graphics calls. GL_LoadTexture looks an
// identifier up in one table, compares CRC and size, and passes pixels to tex_upload_hook only
// when it adds an entry. Tex_UploadEntry, which has the hook's signature, leads through palette
// conversion and scaling to the callbacks in tex_gl. Image files come in through Img_Load, and
// Img_LoadTexture takes their size from last_image_width and last_image_height, so these must be
// read before another image is loaded. Draw_CachePic joins both paths; texture number 0 means that
// no texture was made.
gltexture gltextures[MAX_GLTEXTURES];
int numgltextures;
int next_texture_number = 1;
int last_image_width, last_image_height;
void (*tex_upload_hook)(const gltexture *entry, const uint8_t *data, int alpha);
uint8_t *(*img_load_hook)(const char *path, int complain);
const uint8_t *tex_palette;

static int anonymous_counter;   // "argh_%i" names for textures without one
// One counter serves all names: if "wall" changes and then "door" does, the new entries are
// "wall_0" and "door_1".
static int mismatch_counter;    // "%s_%i" names for a changed texture

// Only the table and the counters are reset; no graphics call is made. Numbers start at 1 again,
// so texture numbers and entry pointers kept from before the call no longer refer to what they
// did.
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

// Content counts as the same when CRC and size agree; the pixels themselves are not kept for
// comparison.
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
        // The prefix test comes first, so reading identifier[n] stays within the string. At least
        // one character must follow the underscore.
        if (strncmp(t->identifier, base, n) || t->identifier[n] != '_' || !t->identifier[n + 1]) continue;
        const char *digits = t->identifier + n + 1;
        while (*digits >= '0' && *digits <= '9') digits++;
        // Something other than a digit follows the number, so this is a different name: for base
        // "wall", "wall_12" qualifies and "wall_12b" does not.
        if (*digits) continue;
        if (Tex_Matches(t, crc, width, height)) return t;
    }
    return nullptr;
}

// Returns the number of an existing entry if name, CRC and size match, otherwise registers a new
// one. The caller keeps ownership of data, which may be null: the entry is then registered with
// CRC 0xffff and nothing is uploaded.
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
        // The lookup below uses this shortened copy, the same text that is stored, so an overlong
        // identifier still finds its own entry on the next load.
        Str_Copy(name, identifier, sizeof name);
    }

    // Computed in 64 bits because the product can exceed an int, while CRC_Block is given its
    // length as an int.
    int64_t bytes = static_cast<int64_t>(width) * height * bytes_per_pixel;
    if (bytes > INT32_MAX) Host_Error("GL_LoadTexture: %s is too large (%i x %i)", name, width, height);
    uint16_t crc = data ? CRC_Block(data, static_cast<int>(bytes)) : 0xffff;

    const gltexture *old = GL_FindTexture(name);
    if (old) {
        if (Tex_Matches(old, crc, width, height)) return old->texnum;
        Con_DevWrite("GL_LoadTexture: cache mismatch\n");
        // Example: "wall" is registered, then loaded with other pixels and stored as "wall_0".
        // Loading those pixels as "wall" again mismatches the first entry but finds "wall_0" here,
        // so switching back and forth adds no further entries.
        if (const gltexture *again = Tex_FindRenamed(name, crc, width, height)) return again->texnum;
        char renamed[MAX_TEXTURE_IDENTIFIER];
        Com_sprintf(renamed, sizeof renamed, "%s_%i", old->identifier, mismatch_counter++);
        Str_Copy(name, renamed, sizeof name);
    }

    // Checked before a slot or a texture number is taken, so a full table is left as it was.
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

// --- upload preparation -------------------------------------------------------------

tex_gl_ops tex_gl;
int tex_filter_min = TEX_LINEAR_MIPMAP_LINEAR, tex_filter_max = TEX_LINEAR;
cvar gl_max_size = CVAR_INIT(gl_max_size, "0", 0, 0);
uint32_t tex_rgba_palette[256];

void Tex_SetPalette(const uint8_t *rgb) {
    // Red goes into the lowest byte and alpha into the highest, which on a little-endian machine
    // puts the bytes in memory in the R, G, B, A order that the 32-bit upload functions work on.
    for (int i = 0; i < 256; i++)
        tex_rgba_palette[i] = static_cast<uint32_t>(rgb[3 * i]) | static_cast<uint32_t>(rgb[3 * i + 1]) << 8 |
                              static_cast<uint32_t>(rgb[3 * i + 2]) << 16 | 0xFF000000u;
    // Index 255 is the transparent colour: all four bytes are zero, alpha included. Tex_Upload8
    // tests for the same index.
    tex_rgba_palette[255] = 0;
    // The pointer is kept, not the colours, so the caller's palette must outlive its use through
    // tex_palette.
    tex_palette = rgb;
}

// Rounds up to a power of two, then applies the limit. With gl_max_size at 1000 the limit becomes
// 512, so a size of 300 gives 512; with gl_max_size at 256 the same size gives 256.
int Tex_ScaledSize(int size) {
    int scaled = 2;
    while (scaled < size && scaled < TEX_MAX_UPLOAD) scaled <<= 1;
    // The user's limit is a divisor-like size: only a power of two of at least 2 makes sense.
    int limit = 2;
    float wanted = gl_max_size.value;
    // Comparing the value with itself is false only for NaN, which therefore never reaches the
    // loop.
    if (wanted == wanted && wanted >= 2)
        while (limit * 2 <= wanted && limit < TEX_MAX_UPLOAD) limit <<= 1;
    if (scaled > limit) scaled = limit;
    if (scaled > TEX_MAX_UPLOAD) scaled = TEX_MAX_UPLOAD;
    return scaled;
}

// One source row resampled horizontally to `ow` pixels.
static void ResampleRow(const uint8_t *row, int w, uint8_t *out, int ow, uint32_t xstep) {
    // Positions are 16.16 fixed point: the high half selects the source pixel, the low half is the
    // weight of its right neighbour. Going from 4 to 8 pixels the step is 32768, so x = 3 gives
    // 98304, halfway between pixels 1 and 2.
    uint32_t pos = 0;
    for (int x = 0; x < ow; x++, pos += xstep) {
        int sx = static_cast<int>(pos >> 16);
        if (sx >= w) sx = w - 1;
        const uint8_t *a = row + 4 * sx;
        uint8_t *o = out + 4 * x;
        // The last pixel has no right neighbour and is copied, as blending would read beyond the
        // row.
        if (sx < w - 1) {
            const uint8_t *b = a + 4;
            int frac = static_cast<int>(pos & 0xFFFF);
            for (int c = 0; c < 4; c++) o[c] = static_cast<uint8_t>(a[c] + (((b[c] - a[c]) * frac) >> 16));
        } else {
            memcpy(o, a, 4);
        }
    }
}

// Bilinear resampling of 4-byte pixels: rows are stretched horizontally into two scratch rows,
// then neighbouring rows are blended. All four sizes must be at least 1, and out must hold ow * oh
// * 4 bytes.
void Tex_Resample(const uint8_t *in, int w, int h, uint8_t *out, int ow, int oh) {
    uint32_t xstep = static_cast<uint32_t>(static_cast<double>(w) * 65536.0 / ow);
    uint32_t ystep = static_cast<uint32_t>(static_cast<double>(h) * 65536.0 / oh);
    size_t rowbytes = static_cast<size_t>(ow) * 4;
    uint8_t *rows = static_cast<uint8_t *>(malloc(rowbytes * 2));
    if (!rows) Sys_FatalError("Tex_Resample: out of memory");
    uint8_t *r0 = rows, *r1 = rows + rowbytes;
    int have0 = -1, have1 = -1;   // source rows held in r0 and r1
    uint32_t pos = 0;
    for (int y = 0; y < oh; y++, pos += ystep) {
        int sy = static_cast<int>(pos >> 16);
        if (sy >= h) sy = h - 1;
        int frac = static_cast<int>(pos & 0xFFFF);
        // Keep the rows already resampled: the next output row mostly needs the same ones.
        if (have0 != sy) {
            if (have1 == sy) {
                // Moving down one source row turns the former lower row into the upper one, so
                // swapping pointers saves resampling it again. The row now in r1 is stale, hence
                // have1 = -1.
                uint8_t *t = r0; r0 = r1; r1 = t;
                have0 = sy;
                have1 = -1;
            } else {
                ResampleRow(in + static_cast<size_t>(sy) * w * 4, w, r0, ow, xstep);
                have0 = sy;
            }
        }
        uint8_t *o = out + static_cast<size_t>(y) * rowbytes;
        if (sy < h - 1) {
            if (have1 != sy + 1) {
                ResampleRow(in + static_cast<size_t>(sy + 1) * w * 4, w, r1, ow, xstep);
                have1 = sy + 1;
            }
            // The difference may be negative, so it is computed as an int: from 200 to 100 with
            // frac 32768 it adds -50 and gives 150.
            for (size_t i = 0; i < rowbytes; i++) o[i] = static_cast<uint8_t>(r0[i] + (((r1[i] - r0[i]) * frac) >> 16));
        } else {
            memcpy(o, r0, rowbytes);
        }
    }
    free(rows);
}

// Halves the image in place and updates both sizes. This works because each output pixel lies at
// or before the first pixel it is made from, so no source is overwritten before it is read. An odd
// last row or column is dropped: 5 wide becomes 2.
void Tex_MipReduce(uint8_t *data, int *width, int *height) {
    int w = *width, h = *height;
    int nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
    // A side already at 1 is averaged along the other side only (pairs instead of 2 x 2).
    int dx = w > 1 ? 1 : 0, dy = h > 1 ? 1 : 0;
    for (int y = 0; y < nh; y++)
        for (int x = 0; x < nw; x++) {
            const uint8_t *p = data + (static_cast<size_t>(y * (dy + 1)) * w + x * (dx + 1)) * 4;
            // With dx or dy at 0 the neighbour is the pixel itself. It is then counted twice, and
            // the division by 4 still gives a true average of the pair.
            const uint8_t *right = p + 4 * dx;
            const uint8_t *down = p + static_cast<size_t>(w) * 4 * dy;
            const uint8_t *diag = down + 4 * dx;
            uint8_t *o = data + (static_cast<size_t>(y) * nw + x) * 4;
            for (int c = 0; c < 4; c++) o[c] = static_cast<uint8_t>((p[c] + right[c] + down[c] + diag[c]) >> 2);
        }
    *width = nw;
    *height = nh;
}

// The upload buffer at the scaled size: a copy when no resampling is needed.
static uint8_t *ScaledCopy(const uint8_t *data, int width, int height, int *sw, int *sh) {
    *sw = Tex_ScaledSize(width);
    *sh = Tex_ScaledSize(height);
    // The caller frees this buffer. It is a private copy even when the size is unchanged, since
    // Tex_MipReduce overwrites it.
    auto *buffer = static_cast<uint8_t *>(malloc(static_cast<size_t>(*sw) * *sh * 4));
    if (!buffer) Sys_FatalError("GL_LoadTexture: out of memory");
    if (*sw == width && *sh == height) memcpy(buffer, data, static_cast<size_t>(width) * height * 4);
    else Tex_Resample(data, width, height, buffer, *sw, *sh);
    return buffer;
}

void Tex_UploadMip32(const uint8_t *data, int width, int height, int alpha) {
    if (width < 1 || height < 1) return;
    int components = alpha ? 4 : 3, w, h;
    uint8_t *buffer = ScaledCopy(data, width, height, &w, &h);
    if (tex_gl.image) tex_gl.image(0, components, w, h, buffer);
    // Runs until both sides are 1, so the chain is complete: an 8 x 2 image gives levels of 4 x 1,
    // 2 x 1 and 1 x 1 after level 0.
    for (int level = 1; w > 1 || h > 1; level++) {
        Tex_MipReduce(buffer, &w, &h);
        if (tex_gl.image) tex_gl.image(level, components, w, h, buffer);
    }
    if (tex_gl.filters) tex_gl.filters(tex_filter_min, tex_filter_max);
    free(buffer);
}

void Tex_UploadFlat32(const uint8_t *data, int width, int height, int alpha) {
    if (width < 1 || height < 1) return;
    int components = alpha ? 4 : 3, w, h;
    uint8_t *buffer = ScaledCopy(data, width, height, &w, &h);
    if (tex_gl.image) tex_gl.image(0, components, w, h, buffer);
    // The magnifying filter is used for both cases because only level 0 exists, and a minimizing
    // filter that reads mipmaps needs the other levels.
    if (tex_gl.filters) tex_gl.filters(tex_filter_max, tex_filter_max);
    free(buffer);
}

// Converts palette indices to 32-bit pixels through tex_rgba_palette, so Tex_SetPalette has to run
// first.
void Tex_Upload8(const uint8_t *data, int width, int height, int mipmap, int alpha) {
    if (width < 1 || height < 1) return;
    // Sized per image, so a large 8-bit picture is converted whole instead of overrunning a fixed buffer.
    size_t count = static_cast<size_t>(width) * height;
    auto *rgba = static_cast<uint32_t *>(malloc(count * 4));
    if (!rgba) Sys_FatalError("Tex_Upload8: out of memory");
    bool transparent = false;
    for (size_t i = 0; i < count; i++) {
        if (data[i] == 255) transparent = true;
        rgba[i] = tex_rgba_palette[data[i]];
    }
    // Alpha is uploaded only if the caller allows it and index 255 really occurs; an opaque
    // picture goes up with three components.
    int use_alpha = alpha && transparent;
    auto *bytes = reinterpret_cast<const uint8_t *>(rgba);
    if (mipmap) Tex_UploadMip32(bytes, width, height, use_alpha);
    else Tex_UploadFlat32(bytes, width, height, use_alpha);
    free(rgba);
}

// Binds first, since the image and filter calls carry no texture number and act on the bound
// texture.
void Tex_UploadEntry(const gltexture *entry, const uint8_t *data, int alpha) {
    if (tex_gl.bind) tex_gl.bind(entry->texnum);
    if (entry->bytes_per_pixel == 1) Tex_Upload8(data, entry->width, entry->height, entry->mipmap, alpha);
    else if (entry->mipmap) Tex_UploadMip32(data, entry->width, entry->height, alpha);
    else Tex_UploadFlat32(data, entry->width, entry->height, alpha);
}

// --- filter modes ---------------------------------------------------------------------

struct filter_mode {
    const char *name;
    int minimize, maximize;
};
// The maximize column holds only plain nearest or linear, which is what lets Tex_UploadFlat32 use
// it for textures without mipmaps.
static const filter_mode filter_modes[] = {
    {"GL_NEAREST", TEX_NEAREST, TEX_NEAREST},
    {"GL_LINEAR", TEX_LINEAR, TEX_LINEAR},
    {"GL_NEAREST_MIPMAP_NEAREST", TEX_NEAREST_MIPMAP_NEAREST, TEX_NEAREST},
    {"GL_LINEAR_MIPMAP_NEAREST", TEX_LINEAR_MIPMAP_NEAREST, TEX_LINEAR},
    {"GL_NEAREST_MIPMAP_LINEAR", TEX_NEAREST_MIPMAP_LINEAR, TEX_NEAREST},
    {"GL_LINEAR_MIPMAP_LINEAR", TEX_LINEAR_MIPMAP_LINEAR, TEX_LINEAR},
};
enum { FILTER_MODE_COUNT = sizeof filter_modes / sizeof filter_modes[0] };

int Tex_FindFilterMode(const char *name) {
    for (int i = 0; i < FILTER_MODE_COUNT; i++)
        if (!Str_CaseCmp(filter_modes[i].name, name)) return i;
    return -1;
}

const char *Tex_FilterName(int min_filter) {
    for (const filter_mode &m : filter_modes)
        if (m.minimize == min_filter) return m.name;
    return nullptr;
}

// Binds each registered texture but sets filters only on mipmapped ones; flat textures keep what
// they got at upload.
static void ApplyFiltersToMipmapped() {
    for (int i = 0; i < numgltextures; i++) {
        if (tex_gl.bind) tex_gl.bind(gltextures[i].texnum);
        if (gltextures[i].mipmap && tex_gl.filters) tex_gl.filters(tex_filter_min, tex_filter_max);
    }
}

void Tex_TextureMode_f() {
    if (Cmd_ArgCount() < 2) {
        const char *name = Tex_FilterName(tex_filter_min);
        if (name) Con_Write("%s\n", name);
        else Con_Write("current filter is unknown???\n");
        return;
    }
    int row = Tex_FindFilterMode(Cmd_Arg(1));
    if (row < 0) {
        Con_Write("bad filter name\n");
        return;
    }
    // Stored in the globals as well as applied below, so textures uploaded later get the same
    // filters as those already registered.
    tex_filter_min = filter_modes[row].minimize;
    tex_filter_max = filter_modes[row].maximize;
    for (int i = 0; i < numgltextures; i++) {
        if (!gltextures[i].mipmap) continue;
        if (tex_gl.bind) tex_gl.bind(gltextures[i].texnum);
        if (tex_gl.filters) tex_gl.filters(tex_filter_min, tex_filter_max);
    }
}

void Tex_ResetTextures_f() { ApplyFiltersToMipmapped(); }

// --- replacement images ------------------------------------------------------------------

typedef uint8_t *(*image_reader)(FILE *stream, int length, const char *path);

// Looked up on each call, so a changed folder takes effect with the next image; "textures" stands
// in while the variable does not exist.
static const char *ThemeFolder() {
    cvar *v = Cvar_Find("gl_themefolder");
    return v && v->string ? v->string : "textures";
}

// Tries the theme folder in all four formats before the plain path. For "gfx/a.lmp" with the
// default folder the first try is "textures/gfx/a.tga" and the fifth "gfx/a.tga". The result must
// come from malloc, because Img_LoadTexture releases it with free; this applies to a hook's result
// too.
uint8_t *Img_Load(const char *path, int complain) {
    if (img_load_hook) return img_load_hook(path, complain);
    if (is_dedicated || !path) return nullptr;

    char name[MAX_OSPATH];
    COM_CutExtension(path, name, sizeof name);
    // Names of liquid textures start with '*', which Windows does not allow in file names, so the
    // files use '#': "*water" is searched as "#water".
    for (char *c = name; *c; c++)
        if (*c == '*') *c = '#';

    struct attempt {
        bool themed;
        const char *extension;
        image_reader reader;
    };
    static const attempt order[] = {
        {true, "tga", LoadTGA},   {true, "jpg", Img_ReadJPEG}, {true, "pcx", Img_ReadPCX},
        {true, "png", Img_ReadPNG}, {false, "tga", LoadTGA},   {false, "pcx", Img_ReadPCX},
        {false, "png", Img_ReadPNG}, {false, "jpg", Img_ReadJPEG},
    };
    const char *theme = ThemeFolder();
    for (const attempt &a : order) {
        char tried[MAX_OSPATH];
        if (a.themed) Com_sprintf(tried, sizeof tried, "%s/%s.%s", theme, name, a.extension);
        else Com_sprintf(tried, sizeof tried, "%s.%s", name, a.extension);
        FILE *stream = nullptr;
        int length = FS_OpenStream(tried, &stream);
        if (length < 0 || !stream) continue;
        // The first file found decides: one that fails to decode does not let the search go on.
        return a.reader(stream, length, tried);
    }
    if (complain || debug_textures.value) Con_Write("Couldn't load %s.tga or .pcx\n", path);
    return nullptr;
}

int Img_LoadTexture(const char *path, int complain, int mipmap) {
    if (is_dedicated) return 0;
    uint8_t *pixels = Img_Load(path, complain);
    if (!pixels) return 0;
    int alpha = 0;
    int64_t count = static_cast<int64_t>(last_image_width) * last_image_height;
    // A single pixel that is not fully opaque makes the whole texture use alpha; the scan stops at
    // the first one.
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
const uint8_t *draw_menuplyr_pixels;
int draw_menuplyr_width, draw_menuplyr_height;

// Entries are blanked in place, so a pic pointer obtained earlier still points into the array but
// no longer at its picture. Callers must ask Draw_CachePic again.
void Draw_ClearPicCache() {
    for (cached_pic &c : pic_cache) c = cached_pic{};
    pic_cache_count = 0;
    free(const_cast<uint8_t *>(draw_menuplyr_pixels));
    draw_menuplyr_pixels = nullptr;
    draw_menuplyr_width = draw_menuplyr_height = 0;
}

// Returns a pointer into the fixed array, which stays valid until Draw_ClearPicCache. Failures
// before the picture is cached return null and store nothing, so the next call tries the file
// again.
pic *Draw_CachePic(const char *path) {
    if (!path) return nullptr;
    for (int i = 0; i < pic_cache_count; i++)
        if (!strcmp(pic_cache[i].name, path)) return &pic_cache[i].p;
    // Rejected rather than shortened: a cut name would never equal the full path in the search
    // above, and each call would add another entry.
    if (strlen(path) >= sizeof pic_cache[0].name) {
        Con_Write("Draw_CachePic: name too long: %.64s...\n", path);
        return nullptr;
    }
    if (pic_cache_count == MAX_CACHED_PICS) {
        Con_Write("Draw_CachePic: picture cache full, %s not loaded\n", path);
        return nullptr;
    }
    // The file is needed on the hunk only until its pixels are registered; from here on, the paths
    // that have loaded it go back to this mark.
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
    // The header is two 4-byte sizes, followed by one byte per pixel: a 320 x 200 picture needs at
    // least 64008 bytes, and extra bytes at the end are accepted. The 64-bit product keeps huge
    // sizes from wrapping round and passing the test.
    if (length < 8 || width < 1 || height < 1 || static_cast<int64_t>(width) * height > length - 8) {
        Con_Write("Draw_CachePic: '%s' is not a valid picture\n", path);
        Hunk_FreeToLowMark(mark);
        return nullptr;
    }
    if (!strcmp(path, "gfx/menuplyr.lmp")) {
        // Kept for the translated player picture of the set-up menu.
        auto *copy = static_cast<uint8_t *>(malloc(static_cast<size_t>(width) * height));
        // Without memory the earlier copy, if there is one, stays in place with its matching size.
        if (copy) {
            memcpy(copy, data + 8, static_cast<size_t>(width) * height);
            free(const_cast<uint8_t *>(draw_menuplyr_pixels));
            draw_menuplyr_pixels = copy;
            draw_menuplyr_width = width;
            draw_menuplyr_height = height;
        }
    }
    pic p{width, height, 0, 0, 0, 1, 1};
    // A replacement image of the same path wins over the 8-bit picture. One
    // that cannot be decoded ends the game (Host_Error): the picture is then
    // cached with its own pixels first, so it is not tried again every frame.
    std::exception_ptr replacement_error;
    try {
        p.texnum = Img_LoadTexture(path, 0, 0);
    } catch (...) {
        replacement_error = std::current_exception();
        p.texnum = 0;
    }
    try {
        if (!p.texnum) p.texnum = GL_LoadTexture(path, width, height, data + 8, 0, 1, 1);
        else if (!strncmp(path, "pics/", 5) && last_image_width > 0 && last_image_height > 0) {
            p.width = last_image_width;
            p.height = last_image_height;
        }
    } catch (...) {
        // GL_LoadTexture may throw through Host_Error; the file is taken off the hunk before the
        // error goes on, and nothing is cached.
        Hunk_FreeToLowMark(mark);
        throw;
    }
    Hunk_FreeToLowMark(mark);
    cached_pic *c = &pic_cache[pic_cache_count++];
    Str_Copy(c->name, path, sizeof c->name);
    c->p = p;
    // Thrown only after the entry is complete, so the next call for this path finds it in the
    // cache and returns normally.
    if (replacement_error) std::rethrow_exception(replacement_error);
    return &c->p;
}
