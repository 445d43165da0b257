// The brush-model loader: compiled maps of version 29 (textures inside the
// map) and version 30 (textures in WAD3 files), their ".lit" coloured light,
// texture records with animation chains, the clipping hulls and submodels,
// and the point-in-leaf and visibility queries. Every lump, count and index is
// checked against the file; a malformed map ends the level with Host_Error.
#include "models/model.h"

#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"
#include "core/host.h"
#include "models/texman.h"
#include "models/wad.h"
#include "render/r_warp.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// True while the map in hand is version 30. Mod_LoadBrushModel sets it once the version is known,
// and from then on it picks the texture loader, the lighting format, the scale of face light
// offsets and the clip-hull sizes. A nested load puts the outer value back when it ends.
bool mod_version30;

// The order is the order of the directory in the file, because Mod_LoadBrushModel fills mod_lumps
// by position. Inserting or moving a name makes the loaders after it read the wrong lump.
enum {
    LUMP_ENTITIES, LUMP_PLANES, LUMP_TEXTURES, LUMP_VERTEXES, LUMP_VISIBILITY, LUMP_NODES, LUMP_TEXINFO,
    LUMP_FACES, LUMP_LIGHTING, LUMP_CLIPNODES, LUMP_LEAFS, LUMP_MARKSURFACES, LUMP_EDGES, LUMP_SURFEDGES,
    LUMP_MODELS, HEADER_LUMPS
};
// The header is a 4-byte version followed by 15 pairs of offset and length, 124 bytes in all. A
// miptex header is a 16-byte name, two sizes and four level offsets: 16 + 8 + 16 = 40.
enum { BSP_HEADER_SIZE = 4 + HEADER_LUMPS * 8, MIPTEX_HEADER_SIZE = 40, MAX_TREE_DEPTH = 1024 };

// One directory entry, both values in bytes, with the offset counted from the start of the file.
struct bsp_lump {
    int offset, length;
};

// The map being loaded.
static const uint8_t *mod_base;
// Filled and checked against the file length before a loader runs, so the loaders index through it
// without looking at the file size again. It describes one map at a time, which is why a nested
// load has to save it.
static bsp_lump mod_lumps[HEADER_LUMPS];

// The bytes go through memcpy because a record may start at an address not aligned for its type;
// LE32 then turns the file's little-endian order into the host's.
static int32_t RdI32(const uint8_t *p) { int32_t v; memcpy(&v, p, 4); return LE32(v); }
static uint32_t RdU32(const uint8_t *p) { return static_cast<uint32_t>(RdI32(p)); }
static int16_t RdI16(const uint8_t *p) { int16_t v; memcpy(&v, p, 2); return LE16(v); }
// Reads signed and converts back, so a stored 0xFFFF passes through -1 and comes out as 65535.
// Index fields that may exceed 32767 need this reader and not RdI16.
static uint16_t RdU16(const uint8_t *p) { return static_cast<uint16_t>(RdI16(p)); }
static float RdF32(const uint8_t *p) { float v; memcpy(&v, p, 4); return LEFloat(v); }

// The fallback covers both a variable that is not registered and one without text, so the result
// is null only if the fallback is.
static const char *CvarText(const char *name, const char *fallback) {
    const cvar *v = Cvar_Find(name);
    return v && v->string ? v->string : fallback;
}
static float CvarNumber(const char *name, float fallback) {
    const cvar *v = Cvar_Find(name);
    return v ? v->value : fallback;
}

// Hunk memory for map data. The request is checked against the free space so
// that a map announcing more than fits ends the level instead of the program.
static void *Mod_Alloc(int64_t size, const char *what, const char *hunk_name = nullptr) {
    // The size arrives as 64 bits so that a record count times a record size cannot wrap before
    // this test. The upper limit keeps the cast to int below exact, and 64 bytes of headroom are
    // demanded beyond the request itself.
    if (size < 0 || size > INT_MAX - 64 || size + 64 > Hunk_FreeSpace())
        Host_Error("Mod_LoadBrushModel: %s needs %lld bytes for its %s, more than the free memory", loadmodel->name,
                   static_cast<long long>(size), what);
    // The default label is looked up at the time of the call, since loadname changes from model to
    // model.
    return Hunk_AllocName(static_cast<int>(size), hunk_name ? hunk_name : loadname);
}

// Record count of a lump, refusing a length that is not a whole number of records.
static int LumpCount(int lump, int record_size) {
    // The loaders rely on Host_Error not returning: after a failed check the code carries straight
    // on with the value it has just refused. An empty lump passes and gives a count of 0, so a
    // loader that needs at least one record must test for that itself.
    if (mod_lumps[lump].length % record_size)
        Host_Error("MOD_LoadBmodel: funny lump size in %s", loadmodel->name);
    return mod_lumps[lump].length / record_size;
}

// Points into the caller's file buffer, not into hunk memory. Data that must outlive the load has
// to be copied, as the entity, lighting and visibility loaders do.
static const uint8_t *LumpData(int lump) { return mod_base + mod_lumps[lump].offset; }

// Rejects infinities as well as NaN. The bounds code works by comparison, and a NaN fails each
// comparison, so it would leave the starting bounds in place instead of showing up as an error.
static bool Finite3(const float *v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// --- the built-in checker texture -----------------------------------------------

static texture notexture_record;
// Room for four mip levels back to back: 256 + 64 + 16 + 4 = 340 bytes, at offsets 0, 256, 320 and
// 336.
static uint8_t notexture_pixels[16 * 16 + 8 * 8 + 4 * 4 + 2 * 2];
// Null until Mod_InitNoTexture has run, which also makes it the mark that the checker is already
// built.
texture *r_notexture_mip;

// Builds the checker once in static storage, so it does not depend on the hunk and stays valid
// from one map to the next. The pointer is published last, after the record and its pixels are
// complete.
void Mod_InitNoTexture() {
    if (r_notexture_mip) return;
    texture *t = &notexture_record;
    memset(t, 0, sizeof *t);
    Str_Copy(t->name, "notexture", sizeof t->name);
    t->width = t->height = 16;
    t->fullbright_handle = -1;
    int offset = 0;
    for (int m = 0; m < 4; m++) {
        t->offsets[m] = offset;
        int size = 16 >> m;
        // A texel is 255 when it lies in the top left or bottom right quarter and 0 elsewhere.
        // Halving the size at each level keeps the same pattern: the 2 by 2 level comes out as
        // 255, 0, 0, 255.
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
                notexture_pixels[offset + y * size + x] = ((y < size / 2) == (x < size / 2)) ? 255 : 0;
        offset += size * size;
    }
    r_notexture_mip = t;
}

// Works in any order of calls, because it builds the record on demand. The record has no texture
// number until Mod_NoTextureHandle has registered it.
texture *Mod_NoTexture() {
    Mod_InitNoTexture();
    return r_notexture_mip;
}

// Registers the checker under "notexture" (once per registry; later calls get
// the same number back) and returns its texture number.
static int Mod_NoTextureHandle() {
    texture *t = Mod_NoTexture();
    t->texture_handle = GL_LoadTexture("notexture", 16, 16, notexture_pixels, 1, 0, 1);
    return t->texture_handle;
}

// --- entities ----------------------------------------------------------------------

// One token of entity text: a quoted string, a brace, or a bare word; copied
// bounded into `out`. Returns the position after it, or null at the end.
static const char *EntityToken(const char *p, char *out, size_t size) {
    // One byte of `out` is kept back for the terminator. An overlong token is still read to its
    // end but stored truncated, so the next call starts at the right place. The brace branch
    // stores without a bound check and needs a `size` of at least 2.
    size_t n = 0;
    out[0] = 0;
    // Blanks and comments can alternate, so the skipping starts over after each "//" line and
    // stops at the first character that begins a token. Comparing as unsigned keeps bytes above
    // 127 from counting as blanks.
    for (;;) {
        while (*p && static_cast<uint8_t>(*p) <= ' ') p++;
        if (p[0] == '/' && p[1] == '/') {
            while (*p && *p != '\n') p++;
            continue;
        }
        break;
    }
    if (!*p) return nullptr;
    if (*p == '"') {
        p++;
        // A missing closing quote ends the token at the end of the text. An empty pair of quotes
        // gives an empty token with a non-null return, which keeps it distinct from the end of the
        // text.
        while (*p && *p != '"') {
            if (n + 1 < size) out[n++] = *p;
            p++;
        }
        if (*p == '"') p++;
    } else if (*p == '{' || *p == '}') {
        out[n++] = *p++;
    } else {
        // This branch is entered on a character that passes the loop test, so it consumes at least
        // one and a caller's loop moves forward. A brace or quote ends the word without a blank:
        // "abc{" yields "abc" and then "{".
        while (static_cast<uint8_t>(*p) > ' ' && *p != '{' && *p != '}' && *p != '"') {
            if (n + 1 < size) out[n++] = *p;
            p++;
        }
    }
    out[n] = 0;
    return p;
}

// The "wad" key: a ";" separated list of WAD3 files, each found by its bare
// file name under the theme folder.
static void Mod_LoadWadList(const char *value) {
    // With the default folder, the value "\games\maps\base.wad;c:\more.wad" loads
    // "textures/base.wad" and then "textures/more.wad". The directories named in the map are
    // dropped.
    const char *folder = CvarText("gl_themefolder", "textures");
    const char *p = value;
    while (*p) {
        while (*p == ';' || *p == '\\' || *p == '/' || *p == ':') p++;
        if (!*p) break;
        const char *end = p;
        while (*end && *end != ';') end++;
        const char *part = p;
        // Leaves `part` just after the last separator of the entry. An entry that ends in a
        // separator therefore has length 0 and is skipped below.
        for (const char *q = p; q < end; q++)
            if (*q == '\\' || *q == '/' || *q == ':') part = q + 1;
        size_t len = static_cast<size_t>(end - part);
        // Drops entries with no file name, names of 128 characters or more, and the directory
        // names "." and "..". The loop that follows also drops names holding control characters.
        bool usable = len > 0 && len < 128 && !(len == 1 && part[0] == '.') &&
                      !(len == 2 && part[0] == '.' && part[1] == '.');
        for (size_t i = 0; usable && i < len; i++)
            if (static_cast<uint8_t>(part[i]) < ' ' || part[i] == 127) usable = false;
        if (usable) {
            char path[MAX_OSPATH];
            Com_sprintf(path, sizeof path, "%s/%.*s", folder, static_cast<int>(len), part);
            W_LoadTextureWadFile(path, 0);
        }
        // `end` sits on a ";" or on the terminator, and the skip at the top of the loop steps over
        // the ";", so an empty entry cannot stall the loop.
        p = end;
    }
}

// Reads the first entity block and stops at its closing brace, so keys of later entities have no
// effect here. Keys take effect as they are met. Broken text ends the parse quietly, leaving
// whatever was applied up to then.
static void Mod_ParseWorldspawn(const char *text) {
    char key[256], value[4097];
    const char *p = EntityToken(text, key, sizeof key);
    if (!p || strcmp(key, "{")) return;
    for (;;) {
        p = EntityToken(p, key, sizeof key);
        if (!p || !strcmp(key, "}")) return;
        // Some keys are written with blanks at the end; trimming lets "wad " match "wad".
        size_t n = strlen(key);
        while (n > 0 && key[n - 1] == ' ') key[--n] = 0;
        p = EntityToken(p, value, sizeof value);
        if (!p) return;
        if (!strcmp(value, "}")) return;
        if (!strcmp(key, "sky") || !strcmp(key, "skyname"))
            R_SetSkyBox(value);
        else if (!strcmp(key, "wad"))
            Mod_LoadWadList(value);
    }
}

static void Mod_LoadEntities() {
    int length = mod_lumps[LUMP_ENTITIES].length;
    if (!length) {
        loadmodel->entity_text = nullptr;
        return;
    }
    // The extra byte holds a terminator, which the lump itself need not contain and without which
    // EntityToken would run past the copy. The addition is done in 64 bits so that the largest
    // length cannot wrap.
    char *text = static_cast<char *>(Mod_Alloc(static_cast<int64_t>(length) + 1, "entities"));
    memcpy(text, LumpData(LUMP_ENTITIES), length);
    text[length] = 0;
    loadmodel->entity_text = text;
    // Cleared before the parse, so a sky name left from an earlier map does not survive into a map
    // that names none.
    sky_box_name[0] = 0;
    Mod_ParseWorldspawn(text);
}

// --- geometry lumps -------------------------------------------------------------------

static void Mod_LoadVertexes() {
    int count = LumpCount(LUMP_VERTEXES, 12);
    const uint8_t *in = LumpData(LUMP_VERTEXES);
    mvertex *out = static_cast<mvertex *>(Mod_Alloc(static_cast<int64_t>(count) * sizeof(mvertex), "vertexes"));
    for (int i = 0; i < count; i++, in += 12) {
        for (int k = 0; k < 3; k++) out[i].position[k] = RdF32(in + 4 * k);
        // Later steps project these positions onto the texture axes and compare the results, so an
        // unusable coordinate is stopped here, where the vertex can still be named.
        if (!Finite3(out[i].position)) Host_Error("Mod_LoadBrushModel: vertex %i of %s is not a number", i, loadmodel->name);
    }
    loadmodel->vertex_list = out;
    loadmodel->vertex_count = count;
}

// Needs the vertexes loaded first, as both ends are checked against their count. After this check
// an edge can be followed to its vertexes without further tests.
static void Mod_LoadEdges() {
    int count = LumpCount(LUMP_EDGES, 4);
    const uint8_t *in = LumpData(LUMP_EDGES);
    medge *out = static_cast<medge *>(Mod_Alloc((static_cast<int64_t>(count) + 1) * sizeof(medge), "edges"));
    for (int i = 0; i < count; i++, in += 4) {
        out[i].v[0] = RdU16(in);
        out[i].v[1] = RdU16(in + 2);
        if (out[i].v[0] >= loadmodel->vertex_count || out[i].v[1] >= loadmodel->vertex_count)
            Host_Error("Mod_LoadBrushModel: edge %i of %s names a vertex past the end", i, loadmodel->name);
    }
    loadmodel->edge_list = out;
    loadmodel->edge_count = count;
}

// The sign of an entry gives the direction of travel: 7 starts at v[0] of edge 7, while -7 starts
// at v[1] of the same edge. The range test therefore uses the absolute value, and
// Mod_CalcSurfaceExtents picks the vertex by the sign.
static void Mod_LoadSurfedges() {
    int count = LumpCount(LUMP_SURFEDGES, 4);
    const uint8_t *in = LumpData(LUMP_SURFEDGES);
    int *out = static_cast<int *>(Mod_Alloc(static_cast<int64_t>(count) * sizeof(int), "surfedges"));
    for (int i = 0; i < count; i++, in += 4) {
        int32_t e = RdI32(in);
        // INT_MIN has no positive counterpart, so it cannot name an edge.
        if (e == INT32_MIN || std::abs(e) >= loadmodel->edge_count)
            Host_Error("Mod_LoadBrushModel: edge reference %i of %s is out of range", i, loadmodel->name);
        out[i] = e;
    }
    loadmodel->edge_ref_list = out;
    loadmodel->edge_ref_count = count;
}

static void Mod_LoadPlanes() {
    int count = LumpCount(LUMP_PLANES, 20);
    const uint8_t *in = LumpData(LUMP_PLANES);
    mplane *out = static_cast<mplane *>(Mod_Alloc(static_cast<int64_t>(count) * 2 * sizeof(mplane), "planes"));
    for (int i = 0; i < count; i++, in += 20) {
        // Bit k is set when component k of the normal is negative, so a normal of (-0.6, 0.8, 0)
        // gives 1 and (-0.6, 0, -0.8) gives 1 + 4 = 5. A zero component leaves its bit clear.
        int bits = 0;
        for (int k = 0; k < 3; k++) {
            out[i].normal[k] = RdF32(in + 4 * k);
            if (out[i].normal[k] < 0) bits |= 1 << k;
        }
        out[i].dist = RdF32(in + 12);
        int32_t type = RdI32(in + 16);
        // Only 0..2 pick a coordinate; every other stored value is a general plane.
        out[i].type = static_cast<uint8_t>(type >= 0 && type <= 255 ? type : 5);
        out[i].signbits = static_cast<uint8_t>(bits);
        if (!Finite3(out[i].normal) || !std::isfinite(out[i].dist))
            Host_Error("Mod_LoadBrushModel: plane %i of %s is not a number", i, loadmodel->name);
    }
    loadmodel->plane_list = out;
    loadmodel->plane_count = count;
}

// --- textures ----------------------------------------------------------------------------

static bool AnyAlpha(const uint8_t *rgba, int64_t pixels) {
    // Stops at the first pixel that is not fully opaque; an image without pixels counts as opaque.
    for (int64_t i = 0; i < pixels; i++)
        if (rgba[4 * i + 3] != 255) return true;
    return false;
}

// The comparison is case-sensitive and works because Mod_MakeTextureRecord has already lowered the
// name. At most one flag gets set.
static void Mod_SkyFlags(texture *t) {
    if (!strncmp(t->name, "skyrain", 7)) t->sky_rain = 1;
    else if (!strncmp(t->name, "skylight", 8)) t->sky_light = 1;
    else if (!strncmp(t->name, "skysnow", 7)) t->sky_snow = 1;
}

// The liquid-effect colour: three digits after the 8-character effect prefix.
static void Mod_EffectColour(texture *t) {
    const char *n = t->name;
    // Eleven characters are the prefix plus three digits, so the length test must come first to
    // keep the digit loop inside the name.
    bool digits = strlen(n) >= 11;
    for (int k = 8; digits && k < 11; k++)
        if (n[k] < '0' || n[k] > '9') digits = false;
    bool debug = CvarNumber("debug_textures", 0) != 0;
    if (digits) {
        // Each digit is scaled by 25, giving 0 to 225: "*waterfx963" yields 225, 150, 75. Without
        // three digits the colour stays at the zeros from Mod_MakeTextureRecord.
        for (int k = 0; k < 3; k++) t->fx_colour[k] = (n[8 + k] - '0') * 25;
        if (debug) Con_Write("debug: wfx Color: %d , %d, %d\n", t->fx_colour[0], t->fx_colour[1], t->fx_colour[2]);
    } else if (debug) {
        Con_Write("debug: wfx mp color found without colorized\n");
    }
}

// A miptex record of the texture lump, checked to lie inside the lump.
struct miptex_view {
    const uint8_t *base;    // start of the record
    int64_t available;      // bytes from the record to the end of the lump
    char name[16];
    int64_t width, height;
    uint32_t offsets[4];
};

static void Mod_MakeTextureRecord(texture *t, const miptex_view &mt) {
    // Must come first: the loaders set only the fields that apply to them and take the rest as
    // zero. The copy loop below stops after 15 characters, so the zeroed last byte serves as
    // terminator.
    memset(t, 0, sizeof *t);
    for (int k = 0; k < 15 && mt.name[k]; k++) {
        char c = mt.name[k];
        t->name[k] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    t->width = static_cast<int>(mt.width);
    t->height = static_cast<int>(mt.height);
    // The lookup uses the lowered name, so it has to follow the copy loop.
    t->script_index = R_FindTextureScript(t->name);
    // The value -1 stands for no fullbright mask. Zero cannot do that job here, hence the explicit
    // store after the clearing.
    t->fullbright_handle = -1;
}

// Pixels of the map's own miptex at level 0, or null when the record has none.
// Pixels that would run past the lump end the level.
static const uint8_t *Mod_MiptexPixels(const miptex_view &mt, int64_t bytes_needed) {
    // A level-0 offset of 0 means that the map carries the name and size but no pixels; the caller
    // then looks elsewhere or falls back to the checker. A zero width or height is an error only
    // when pixels are claimed.
    if (!mt.offsets[0]) return nullptr;
    if (mt.width < 1 || mt.height < 1 || mt.offsets[0] + bytes_needed > mt.available)
        Host_Error("Mod_LoadTextures: texture %s of %s has pixels outside its lump", mt.name, loadmodel->name);
    return mt.base + mt.offsets[0];
}

static void Mod_UploadNoTexture(texture *t) {
    // The record takes the checker's size as well as its number, so width and height agree with
    // the pixels that are bound.
    t->width = t->height = 16;
    t->texture_handle = Mod_NoTextureHandle();
}

// Tries an outside image first, then the map's own pixels, then the checker. The liquid-effect
// flags are set only when the map's own pixels are used, because the other ways out return before
// that point.
static void Mod_LoadTexture29(texture *t, const miptex_view &mt) {
    char path[MAX_OSPATH];
    Com_sprintf(path, sizeof path, "%s/%s", CvarText("gl_themefolder", "textures"), t->name);
    if (CvarNumber("debug_textures", 0)) Con_Write("Loading %s for Z1\n", path);

    bool sky = !strncmp(t->name, "sky", 3);
    // The search puts the theme folder in front of the name itself (and tries it first).
    if (uint8_t *rgba = Img_Load(t->name, 0)) {
        // Img_Load reports the size through globals, so it is copied before another image load can
        // change it.
        int iw = last_image_width, ih = last_image_height;
        if (sky && iw == 256 && ih == 128) {
            t->width = 256;
            t->height = 128;
            R_InitSky(rgba, 4);
            t->is_map_texture = 1;
            Mod_SkyFlags(t);
        } else {
            // The record keeps the width and height of the miptex even though the uploaded image
            // may be larger, since those two fields are not touched in this branch.
            t->has_alpha = AnyAlpha(rgba, static_cast<int64_t>(iw) * ih);
            t->texture_handle = GL_LoadTexture(t->name, iw, ih, rgba, 1, t->has_alpha, 4);
        }
        free(rgba);
        return;
    }

    const uint8_t *pixels = Mod_MiptexPixels(mt, mt.width * mt.height);
    // A sky goes to R_InitSky only at exactly 256 by 128, here with one byte per pixel instead of
    // the four of an outside image. At another size it is uploaded like an ordinary texture.
    if (sky && mt.width == 256 && mt.height == 128 && pixels) {
        R_InitSky(pixels, 1);
        t->is_map_texture = 1;
        Mod_SkyFlags(t);
        return;
    }
    if (!pixels) {
        Mod_UploadNoTexture(t);
        return;
    }

    t->is_map_texture = 1;
    if (!strncmp(t->name, "*lava_fx", 8)) t->lava_fx = 1;
    else if (!strncmp(t->name, "*tele_fx", 8)) t->tele_fx = 1;
    else if (!strncmp(t->name, "*waterfx", 8)) t->water_fx = 1;
    else if (!strncmp(t->name, "*no_draw", 8)) t->no_draw = 1;

    int w = t->width, h = t->height;
    // A private copy is needed because the file buffer is read-only and the next step may rewrite
    // a row. The upload and the mask both start from this corrected copy.
    std::vector<uint8_t> copy(pixels, pixels + static_cast<size_t>(w) * h);
    // A known damaged texture of the base game: its first row is replaced by its last.
    if (w == 32 && h == 32 && !strcmp(t->name, "shot1sid") && CRC_Block(copy.data(), 32 * 32) == 0xFF71)
        memcpy(copy.data(), copy.data() + 31 * 32, 32);

    // Palette entries 224 to 255 count as fullbright, and one such texel is enough to ask for a
    // mask. A name starting with "nofb" opts out.
    bool fullbright = false;
    if (strncmp(t->name, "nofb", 4))
        for (uint8_t c : copy)
            if (c > 223) { fullbright = true; break; }
    t->texture_handle = GL_LoadTexture(t->name, w, h, copy.data(), 1, 0, 1);
    if (fullbright) {
        // The mask has the same size as the texture and keeps the bright texels; the others become
        // index 255. With texels 10, 230, 40 the mask holds 255, 230, 255.
        std::vector<uint8_t> mask(copy);
        for (uint8_t &c : mask)
            if (c < 224) c = 255;
        char fbname[64];
        Com_sprintf(fbname, sizeof fbname, "fbrm_%s", t->name);
        t->fullbright_handle = GL_LoadTexture(fbname, w, h, mask.data(), 1, 1, 1);
    }

    if (t->water_fx || t->lava_fx || t->tele_fx || t->no_draw) Mod_EffectColour(t);
}

// Looks for pixels in four places and stops at the first that has them: an outside image, the
// map's own miptex, the loaded WAD files, and last the checker. The WAD lookup depends on
// Mod_LoadEntities having read the "wad" key earlier.
static void Mod_LoadTexture30(texture *t, const miptex_view &mt) {
    char path[MAX_OSPATH];
    Com_sprintf(path, sizeof path, "%s/%s", CvarText("gl_themefolder", "textures"), t->name);
    if (CvarNumber("debug_textures", 0)) Con_Write("%s\n", path);

    if (uint8_t *rgba = Img_Load(t->name, 0)) {
        int iw = last_image_width, ih = last_image_height;
        t->has_alpha = AnyAlpha(rgba, static_cast<int64_t>(iw) * ih);
        t->texture_handle = GL_LoadTexture(t->name, iw, ih, rgba, 1, t->has_alpha, 4);
        free(rgba);
        return;
    }
    // A leading "{" marks a cut-out texture, in which palette index 255 is a hole. The flag is set
    // before the source is known, so it applies to pixels from the map and from a WAD file alike.
    bool transparent = t->name[0] == '{';
    if (transparent) t->has_alpha = 1;

    // Level 0, the three smaller levels, a 2-byte colour count, then 256 RGB entries.
    int64_t palette_at = mt.width * mt.height * 85 / 64 + 2;
    if (const uint8_t *pixels = Mod_MiptexPixels(mt, palette_at + 768)) {
        int64_t count = mt.width * mt.height;
        const uint8_t *pal = pixels + palette_at;
        std::vector<uint8_t> rgba(static_cast<size_t>(count) * 4);
        for (int64_t i = 0; i < count; i++) {
            int c = pixels[i];
            uint8_t *o = &rgba[4 * i];
            if (transparent && c == 255) {
                // A hole gets zero colour as well as zero alpha, so the palette's entry 255 does
                // not reach the upload.
                o[0] = o[1] = o[2] = o[3] = 0;
            } else {
                o[0] = pal[3 * c];
                o[1] = pal[3 * c + 1];
                o[2] = pal[3 * c + 2];
                o[3] = 255;
            }
        }
        t->texture_handle = GL_LoadTexture(t->name, t->width, t->height, rgba.data(), 1, t->has_alpha, 4);
        return;
    }
    if (uint8_t *rgba = W_GetTexture(t->name)) {
        // Here the size comes from the WAD entry and replaces what the map stated, unlike the
        // outside image above, which leaves the record's size alone.
        t->width = last_image_width;
        t->height = last_image_height;
        t->texture_handle = GL_LoadTexture(t->name, t->width, t->height, rgba, 1, t->has_alpha, 4);
        free(rgba);
        return;
    }
    Mod_UploadNoTexture(t);
}

// Frame character of an animated texture: 0-9 primary, A-J alternate.
static void Mod_AnimPlace(const texture *t, int *place, bool *alternate) {
    // For example "+3door" is primary frame 3 and "+bdoor" is alternate frame 1. The outputs are
    // left unset on a bad character, which is acceptable only because Host_Error does not come
    // back.
    int c = static_cast<unsigned char>(t->name[1]);
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (c >= '0' && c <= '9') {
        *place = c - '0';
        *alternate = false;
    } else if (c >= 'A' && c <= 'J') {
        *place = c - 'A';
        *alternate = true;
    } else {
        Host_Error("Bad animating texture %s", t->name);
    }
}

// Collects the frames of a sequence by comparing names from the third character on, then links
// them in a ring. With "+0x", "+1x" and "+ax", the first two get a span of 4 and the slots 0-2 and
// 2-4 and follow each other; "+ax" gets a span of 2 and follows itself. Each side's anim_alternate
// is frame 0 of the other.
static void Mod_LinkAnimations() {
    texture **list = loadmodel->texture_list;
    int count = loadmodel->numtextures;
    for (int i = 0; i < count; i++) {
        texture *t = list[i];
        // A set anim_following shows that the texture was linked with an earlier member of its
        // sequence. This is also why the search below can start at i.
        if (!t || t->name[0] != '+' || t->anim_following) continue;
        texture *anims[10] = {}, *altanims[10] = {};
        int max = 0, altmax = 0;
        for (int j = i; j < count; j++) {
            texture *t2 = list[j];
            if (!t2 || t2->name[0] != '+') continue;
            if (j != i && strcmp(t2->name + 2, t->name + 2)) continue;
            int place;
            bool alternate;
            Mod_AnimPlace(t2, &place, &alternate);
            if (alternate) {
                altanims[place] = t2;
                if (place + 1 > altmax) altmax = place + 1;
            } else {
                anims[place] = t2;
                if (place + 1 > max) max = place + 1;
            }
        }
        for (int j = 0; j < max; j++) {
            texture *a = anims[j];
            // Frames must run without a gap from 0 to the highest one found: "+0x" and "+2x"
            // without "+1x" end the level here.
            if (!a) Host_Error("Missing frame %i of %s", j, t->name);
            a->anim_span = max * 2;
            a->anim_from = j * 2;
            a->anim_to = (j + 1) * 2;
            a->anim_following = anims[(j + 1) % max];
            if (altmax) a->anim_alternate = altanims[0];
        }
        for (int j = 0; j < altmax; j++) {
            texture *a = altanims[j];
            if (!a) Host_Error("Missing frame %i of %s", j, t->name);
            a->anim_span = altmax * 2;
            a->anim_from = j * 2;
            a->anim_to = (j + 1) * 2;
            a->anim_following = altanims[(j + 1) % altmax];
            if (max) a->anim_alternate = anims[0];
        }
    }
}

static void Mod_LoadTextures() {
    const bsp_lump &l = mod_lumps[LUMP_TEXTURES];
    loadmodel->texture_list = nullptr;
    loadmodel->numtextures = 0;
    if (!l.length) return;
    const uint8_t *lump = LumpData(LUMP_TEXTURES);
    // The lump starts with a count and then one offset per texture, relative to the lump. A lump
    // too short for the count is treated as having a count of -1, so one test refuses both cases.
    int32_t count = l.length >= 4 ? RdI32(lump) : -1;
    if (count < 0 || 4 + static_cast<int64_t>(count) * 4 > l.length)
        Host_Error("Mod_LoadTextures: %s has a bad texture lump", loadmodel->name);
    if (!count) return;   // like an empty lump: every mapping gets the checker
    loadmodel->numtextures = count;
    loadmodel->texture_list = static_cast<texture **>(Mod_Alloc(static_cast<int64_t>(count) * sizeof(texture *), "textures"));

    texture *last = nullptr;
    for (int i = 0; i < count; i++) {
        int32_t ofs = RdI32(lump + 4 + 4 * i);
        // An offset of -1 marks a texture that is absent from the map. Its list entry is skipped
        // but keeps its number, so the indices in the texture mappings still match;
        // Mod_LinkAnimations and Mod_LoadTexinfo test for null.
        if (ofs == -1) continue;
        if (ofs < 0 || static_cast<int64_t>(ofs) + MIPTEX_HEADER_SIZE > l.length)
            Host_Error("Mod_LoadTextures: texture %i of %s lies outside its lump", i, loadmodel->name);
        miptex_view mt;
        mt.base = lump + ofs;
        mt.available = l.length - ofs;
        memcpy(mt.name, mt.base, 15);
        mt.name[15] = 0;
        mt.width = RdU32(mt.base + 16);
        mt.height = RdU32(mt.base + 20);
        for (int k = 0; k < 4; k++) mt.offsets[k] = RdU32(mt.base + 24 + 4 * k);
        // The palette position in Mod_LoadTexture30 and the halving of sizes down to the fourth
        // level both count on multiples of 16.
        if ((mt.width & 15) || (mt.height & 15)) Host_Error("Texture %s is not 16 aligned", mt.name);
        // The sizes were read as unsigned, so a huge stored value is caught here and does not turn
        // negative. Below this limit the later casts to int and the four-byte-per-pixel buffers
        // stay in range.
        if (mt.width > 8192 || mt.height > 8192)
            Host_Error("Mod_LoadTextures: texture %s of %s is too large", mt.name, loadmodel->name);

        texture *t = static_cast<texture *>(Mod_Alloc(sizeof(texture), "texture"));
        Mod_MakeTextureRecord(t, mt);
        loadmodel->texture_list[i] = t;
        if (mod_version30)
            Mod_LoadTexture30(t, mt);
        else
            Mod_LoadTexture29(t, mt);
        last = t;
    }
    // The last texture of a version-29 map loses its fullbright mask when it is a snow texture.
    if (!mod_version30 && last && !strncmp(last->name, "snow", 4)) last->fullbright_handle = -1;

    // Has to wait until the whole list is filled, since the frames of a sequence may stand in any
    // order in the lump.
    Mod_LinkAnimations();
}

// --- lighting ------------------------------------------------------------------------------

static void Mod_LoadLighting() {
    // Both versions end up with three bytes per light sample, so Mod_LoadFaces can use one size
    // formula. Version 30 stores them that way; version 29 takes them from a ".lit" file or
    // expands its single bytes.
    const bsp_lump &l = mod_lumps[LUMP_LIGHTING];
    loadmodel->light_data = nullptr;
    loadmodel->light_size = 0;
    if (!l.length) return;
    if (mod_version30) {
        char name[64];
        Com_sprintf(name, sizeof name, "%s lightmaps", loadname);
        uint8_t *data = static_cast<uint8_t *>(Mod_Alloc(l.length, "lighting", name));
        memcpy(data, LumpData(LUMP_LIGHTING), l.length);
        loadmodel->light_data = data;
        loadmodel->light_size = l.length;
        return;
    }

    // A ".lit" beside the map carries one RGB triple per byte of the lighting lump.
    char litpath[MAX_OSPATH];
    Str_Copy(litpath, loadmodel->name, sizeof litpath);
    char *slash = strrchr(litpath, '/');
    char *dot = strrchr(litpath, '.');
    // Cuts the extension only if the dot comes after the last slash. In "maps.old/start" the dot
    // belongs to the folder, and cutting there would lose the map name.
    if (dot && (!slash || dot > slash)) *dot = 0;
    // Five bytes are the four of ".lit" plus the terminator. If they do not fit, the map goes on
    // with grey light.
    if (strlen(litpath) + 5 <= sizeof litpath) {
        strcat(litpath, ".lit");
        // The mark is taken before the file is read so that a rejected file can be given back to
        // the hunk. An accepted one must stay, because light_data points into it, 8 bytes past its
        // header.
        int mark = Hunk_GetLowMark();
        if (uint8_t *lit = FS_LoadToHunk(litpath)) {
            int64_t litlen = com_filesize;
            if (litlen >= 8 && !memcmp(lit, "ZLIT", 4)) {
                int32_t version = RdI32(lit + 4);
                // The file must hold at least 8 + 3 * lump length bytes: a lighting lump of 1000
                // bytes asks for 3008. A longer file is accepted, but light_size covers just the
                // part that matches the map.
                if (version == 1 && litlen >= 8 + 3 * static_cast<int64_t>(l.length)) {
                    Con_DevWrite("%s loaded", litpath);
                    loadmodel->light_data = lit + 8;
                    loadmodel->light_size = 3 * l.length;
                    return;
                }
                if (version != 1)
                    Con_Write("Unknown .lit file version (%d)\n", version);
                else
                    Con_Write("Corrupt .lit file (old version?), ignoring\n");
            } else {
                Con_Write("Corrupt .lit file (old version?), ignoring\n");
            }
            Hunk_FreeToLowMark(mark);
        }
    }

    // Grey light from the map's own intensities.
    int64_t size = 3 * static_cast<int64_t>(l.length);
    uint8_t *data = static_cast<uint8_t *>(Mod_Alloc(size, "lighting"));
    const uint8_t *in = LumpData(LUMP_LIGHTING);
    // An intensity of 128 becomes the triple 128, 128, 128, and byte i of the lump moves to 3 * i.
    // That is the factor which Mod_LoadFaces applies to the light offsets.
    for (int i = 0; i < l.length; i++) data[3 * i] = data[3 * i + 1] = data[3 * i + 2] = in[i];
    loadmodel->light_data = data;
    loadmodel->light_size = static_cast<int>(size);
}

// --- texture mappings and faces ---------------------------------------------------------

static void Mod_LoadTexinfo() {
    int count = LumpCount(LUMP_TEXINFO, 40);
    const uint8_t *in = LumpData(LUMP_TEXINFO);
    mtexinfo *out = static_cast<mtexinfo *>(Mod_Alloc(static_cast<int64_t>(count) * sizeof(mtexinfo), "texinfo"));
    for (int i = 0; i < count; i++, in += 40) {
        for (int j = 0; j < 2; j++)
            for (int k = 0; k < 4; k++) {
                out[i].vecs[j][k] = RdF32(in + 16 * j + 4 * k);
                if (!std::isfinite(out[i].vecs[j][k]))
                    Host_Error("Mod_LoadBrushModel: texture mapping %i of %s is not a number", i, loadmodel->name);
            }
        double len1 = std::sqrt(double(out[i].vecs[0][0]) * out[i].vecs[0][0] + double(out[i].vecs[0][1]) * out[i].vecs[0][1] +
                                double(out[i].vecs[0][2]) * out[i].vecs[0][2]);
        double len2 = std::sqrt(double(out[i].vecs[1][0]) * out[i].vecs[1][0] + double(out[i].vecs[1][1]) * out[i].vecs[1][1] +
                                double(out[i].vecs[1][2]) * out[i].vecs[1][2]);
        double len = (len1 + len2) / 2;
        // Averages the lengths of the two texture axes, in texels per world unit, and turns them
        // into a step from 1 to 4. Lengths of 1 and 1 give 1, an average of 0.5 gives 2, 0.4 gives
        // 3, and 0.25 gives 4.
        out[i].mip_adjust = len < 0.32 ? 4 : len < 0.49 ? 3 : len < 0.99 ? 2 : 1;

        int32_t miptex = RdI32(in + 32);
        out[i].flags = RdI32(in + 36);
        if (!loadmodel->texture_list) {
            out[i].tex = Mod_NoTexture();
            Mod_NoTextureHandle();
            // Clearing the flags drops TEX_SPECIAL along with the missing texture, so a face with
            // the checker is held to the ordinary extent and lighting checks.
            out[i].flags = 0;
        } else {
            if (miptex < 0 || miptex >= loadmodel->numtextures) Host_Error("miptex >= loadmodel->numtextures");
            out[i].tex = loadmodel->texture_list[miptex];
            if (!out[i].tex) {
                out[i].tex = Mod_NoTexture();
                Mod_NoTextureHandle();
                out[i].flags = 0;
            }
        }
    }
    loadmodel->texmap_list = out;
    loadmodel->texmap_count = count;
}

// Texture-space bounds of a face, snapped to the 16-unit lightmap grid.
static void Mod_CalcSurfaceExtents(msurface *s) {
    double mins[2] = {99999, 99999}, maxs[2] = {-99999, -99999};
    const mtexinfo *tex = s->texinfo;
    for (int i = 0; i < s->edge_ref_count; i++) {
        int e = loadmodel->edge_ref_list[s->first_edge_ref + i];
        const mvertex *v = e >= 0 ? &loadmodel->vertex_list[loadmodel->edge_list[e].v[0]]
                                  : &loadmodel->vertex_list[loadmodel->edge_list[-e].v[1]];
        for (int j = 0; j < 2; j++) {
            double val = double(v->position[0]) * tex->vecs[j][0] + double(v->position[1]) * tex->vecs[j][1] +
                         double(v->position[2]) * tex->vecs[j][2] + tex->vecs[j][3];
            if (val < mins[j]) mins[j] = val;
            if (val > maxs[j]) maxs[j] = val;
        }
    }
    for (int j = 0; j < 2; j++) {
        double bmin = std::floor(mins[j] / 16), bmax = std::ceil(maxs[j] / 16);
        double tmin = bmin * 16, extent = (bmax - bmin) * 16;
        // Ordinary faces have to fit a lightmap of limited size. Special ones are exempt, and this
        // is why the stores below need the clamp.
        if (!(tex->flags & TEX_SPECIAL) && extent + 1 > double(MAX_SURFACE_EXTENT)) Host_Error("Bad surface extents");
        // The record holds 16-bit values; out-of-range special faces are clamped.
        s->tex_mins[j] = static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, tmin)));
        s->tex_extents[j] = static_cast<int16_t>(std::fmax(0.0, std::fmin(32767.0, extent)));
    }
}

static void Mod_LoadFaces() {
    int count = LumpCount(LUMP_FACES, 20);
    const uint8_t *in = LumpData(LUMP_FACES);
    msurface *out = static_cast<msurface *>(Mod_Alloc(static_cast<int64_t>(count) * sizeof(msurface), "faces"));
    loadmodel->surface_list = out;
    loadmodel->surface_count = count;
    for (int i = 0; i < count; i++, in += 20) {
        msurface *s = &out[i];
        int planenum = RdU16(in);
        int side = RdI16(in + 2);
        int32_t first = RdI32(in + 4);
        int numedges = RdI16(in + 8);
        int texinfo = RdU16(in + 10);
        int32_t lightofs = RdI32(in + 16);
        // The ranges checked here are what Mod_CalcSurfaceExtents relies on when it walks the
        // edges, so the test must stay ahead of that call. Fewer than three edges do not enclose
        // an area.
        if (planenum >= loadmodel->plane_count || texinfo >= loadmodel->texmap_count || numedges < 3 || first < 0 ||
            static_cast<int64_t>(first) + numedges > loadmodel->edge_ref_count)
            Host_Error("Mod_LoadBrushModel: face %i of %s has a bad plane, texture mapping or edge range", i,
                       loadmodel->name);
        s->plane = &loadmodel->plane_list[planenum];
        // The flags are only ever or-ed into in this loader, so the record must come from the hunk
        // zeroed.
        if (side) s->flags |= SURF_BACKSIDE;
        s->first_edge_ref = first;
        s->edge_ref_count = numedges;
        s->texinfo = &loadmodel->texmap_list[texinfo];
        s->lightmap_block = -1;
        Mod_CalcSurfaceExtents(s);

        // Counts the styles in use up to the first 255: the styles 0, 255, 3, 255 give 1, because
        // nstyles no longer equals k after the gap. The count sets how many lightmaps must fit in
        // the lighting.
        int nstyles = 0;
        for (int k = 0; k < MAX_LIGHTMAPS_STYLES; k++) {
            s->styles[k] = in[12 + k];
            if (s->styles[k] != 255 && nstyles == k) nstyles++;
        }

        const char *name = s->texinfo->tex->name;
        bool warped = false;
        if (!Str_NCaseCmp(name, "sky", 3)) {
            s->flags |= SURF_SKY | SURF_TILED;
            warped = true;
        } else if (!strncmp(name, "window02_1", 10)) {
            s->flags |= SURF_REFLECT;
        } else {
            if (!Str_NCaseCmp(name, "grx_", 4)) s->flags |= SURF_GRASS;
            if (name[0] == '*' || name[0] == '!') {
                s->flags |= SURF_LIQUID | SURF_TILED;
                for (int k = 0; k < 2; k++) {
                    // Replaces the extents just worked out, so it must come after
                    // Mod_CalcSurfaceExtents. The fixed range from -8192 to 8192 does not depend
                    // on the shape of the face.
                    s->tex_extents[k] = 16384;
                    s->tex_mins[k] = -8192;
                }
                warped = true;
            }
        }

        // Light samples: the lightmap of every style must lie inside the lighting.
        s->samples = nullptr;
        if (lightofs != -1 && loadmodel->light_data) {
            // A version-29 offset counts single intensities, so 100 becomes byte 300 of the
            // expanded light. Version-30 offsets already count bytes.
            int64_t start = mod_version30 ? int64_t(lightofs) : 3 * int64_t(lightofs);
            // There is one sample per 16 units plus one at the far edge. Extents of 80 and 32 give
            // 6 * 3 = 18 samples, and with two styles 18 * 3 * 2 = 108 bytes must lie inside.
            int64_t size = (s->tex_extents[0] / 16 + 1) * int64_t(s->tex_extents[1] / 16 + 1);
            bool inside = lightofs >= 0 && start + 3 * size * nstyles <= loadmodel->light_size;
            bool lit = !warped && !(s->texinfo->flags & TEX_SPECIAL);
            if (inside)
                s->samples = loadmodel->light_data + start;
            else if (lit)
                Host_Error("Mod_LoadBrushModel: lightmap of face %i of %s lies outside the lighting", i, loadmodel->name);
            else if (warped && lightofs >= 0 && start < loadmodel->light_size)
                s->samples = loadmodel->light_data + start;   // sky and liquid never read their samples
            // A special mapping on an ordinary texture still gets a lightmap and is
            // sampled for model light: samples past the lighting are dropped.
        }

        // Comes last, when the flags, extents and samples of the face are settled.
        if (warped) R_SubdivideSurface(s);
    }
}

// Turns face numbers into pointers to the shared face records. A face may be listed by several
// leafs, so a flag set through one leaf is seen through the others.
static void Mod_LoadMarksurfaces() {
    int count = LumpCount(LUMP_MARKSURFACES, 2);
    const uint8_t *in = LumpData(LUMP_MARKSURFACES);
    msurface **out = static_cast<msurface **>(Mod_Alloc(static_cast<int64_t>(count) * sizeof(msurface *), "marksurfaces"));
    for (int i = 0; i < count; i++, in += 2) {
        int j = RdU16(in);
        if (j >= loadmodel->surface_count) Host_Error("Mod_ParseMarksurfaces: bad surface number");
        out[i] = &loadmodel->surface_list[j];
    }
    loadmodel->marksurface_list = out;
    loadmodel->marksurface_count = count;
}

static void Mod_LoadVisibility() {
    const bsp_lump &l = mod_lumps[LUMP_VISIBILITY];
    loadmodel->vis_data = nullptr;
    loadmodel->vis_size = 0;
    if (!l.length) return;
    uint8_t *data = static_cast<uint8_t *>(Mod_Alloc(l.length, "visibility"));
    memcpy(data, LumpData(LUMP_VISIBILITY), l.length);
    loadmodel->vis_data = data;
    loadmodel->vis_size = l.length;
}

// Needs the marksurfaces and the visibility data in place, since each leaf gets pointers into
// both. The row pointer refers to packed bytes, which Mod_LeafVisRow expands on request.
static void Mod_LoadLeafs() {
    int count = LumpCount(LUMP_LEAFS, 28);
    const uint8_t *in = LumpData(LUMP_LEAFS);
    mleaf *out = static_cast<mleaf *>(Mod_Alloc(static_cast<int64_t>(count) * sizeof(mleaf), "leafs"));
    for (int i = 0; i < count; i++, in += 28) {
        mleaf *leaf = &out[i];
        int32_t contents = RdI32(in);
        int32_t visofs = RdI32(in + 4);
        int first = RdU16(in + 20), n = RdU16(in + 22);
        // Contents 0 would make the leaf read as a node.
        if (contents >= 0 || contents < -32768)
            Host_Error("Mod_LoadBrushModel: leaf %i of %s has bad contents %i", i, loadmodel->name, contents);
        if (first + n > loadmodel->marksurface_count)
            Host_Error("Mod_LoadBrushModel: leaf %i of %s lists faces past the end", i, loadmodel->name);
        leaf->contents = contents;
        for (int k = 0; k < 3; k++) {
            leaf->minmaxs[k] = RdI16(in + 8 + 2 * k);
            leaf->minmaxs[3 + k] = RdI16(in + 14 + 2 * k);
        }
        // An unvised map may leave offsets in its leafs; with no lump they mean nothing.
        if (visofs == -1 || !loadmodel->vis_data) {
            leaf->vis_row = nullptr;
        } else {
            if (visofs < 0 || visofs >= loadmodel->vis_size)
                Host_Error("Mod_LoadBrushModel: visibility of leaf %i of %s lies past the visibility lump", i,
                           loadmodel->name);
            leaf->vis_row = loadmodel->vis_data + visofs;
        }
        leaf->first_marksurface = loadmodel->marksurface_list + first;
        leaf->marksurface_count = n;
        for (int k = 0; k < 4; k++) leaf->ambient_levels[k] = in[24 + k];
        // Marks the faces listed by leafs whose contents are other than empty. The mark sits on
        // the face itself and stays even if an empty leaf lists the same face.
        if (contents != CONTENTS_EMPTY)
            for (int k = 0; k < n; k++) leaf->first_marksurface[k]->flags |= SURF_INLIQUID;
    }
    loadmodel->leaf_list = out;
    loadmodel->leaf_array_count = count;
    loadmodel->leaf_count = count;
}

// Refuses a child graph with a cycle or a path deeper than MAX_TREE_DEPTH: the
// tree walks of the renderer and the collision code recurse along it. Entries
// reached through more than one parent are walked once per path, so the entries
// a whole walk from any entry visits are bounded too (a chain whose entries name
// the next one twice would double the walk at every level).
// `child(i, k)` is the index of child k of entry i, or -1 for a leaf.
template <typename ChildFn>
static void Mod_CheckTree(int count, ChildFn child, const char *what) {
    std::vector<uint8_t> state(count, 0);   // 0 new, 1 on the path, 2 done
    std::vector<int> height(count, 0);
    std::vector<int64_t> walk(count, 0);     // entries a walk from this one visits
    // Take 20 entries in which each names the next one twice. The limit is 16 * 20 + 4096 = 4416,
    // and the walk sizes run 1, 3, 7 and so on: 12 levels give 4095 and pass, 13 give 8191 and are
    // refused. An ordinary tree visits at most `count` entries and stays far below.
    const int64_t walk_limit = 16 * static_cast<int64_t>(count) + 4096;
    // An explicit stack, so that checking a very deep graph cannot exhaust the program's own stack
    // before the depth limit is applied.
    std::vector<std::pair<int, int>> stack;  // entry, next child to look at
    // Starts from every entry, not just the first, since submodels and clip hulls may have their
    // roots elsewhere in the list.
    for (int start = 0; start < count; start++) {
        if (state[start]) continue;
        stack.push_back({start, 0});
        state[start] = 1;
        while (!stack.empty()) {
            // These are references into the vector, and the push_back below may move its storage.
            // `k` is therefore advanced before the push, and neither name is used after it in the
            // same pass.
            auto &[n, k] = stack.back();
            if (k < 2) {
                int c = child(n, k++);
                if (c < 0) continue;
                // A child that is still on the current path closes a loop. A child already done is
                // merely shared, which is allowed within the walk limit.
                if (state[c] == 1) Host_Error("Mod_LoadBrushModel: %s has a loop in its %s", loadmodel->name, what);
                if (state[c] == 0) {
                    state[c] = 1;
                    stack.push_back({c, 0});
                }
                continue;
            }
            // Both children are done when this is reached, so their heights and walk sizes are
            // final. Walk sizes over the limit are refused at once, so the sums stay small and
            // cannot overflow.
            int h = 1;
            int64_t w = 1;
            for (int j = 0; j < 2; j++) {
                int c = child(n, j);
                if (c >= 0 && height[c] + 1 > h) h = height[c] + 1;
                if (c >= 0) w += walk[c];
            }
            if (h > MAX_TREE_DEPTH)
                Host_Error("Mod_LoadBrushModel: the %s of %s are nested too deeply", what, loadmodel->name);
            if (w > walk_limit)
                Host_Error("Mod_LoadBrushModel: the %s of %s share their branches too often", what, loadmodel->name);
            height[n] = h;
            walk[n] = w;
            state[n] = 2;
            stack.pop_back();
        }
    }
}

static void Mod_LoadNodes() {
    int count = LumpCount(LUMP_NODES, 24);
    const uint8_t *in = LumpData(LUMP_NODES);
    mnode *out = static_cast<mnode *>(Mod_Alloc(static_cast<int64_t>(count) * sizeof(mnode), "nodes"));
    std::vector<int> children(static_cast<size_t>(count) * 2);
    for (int i = 0; i < count; i++, in += 24) {
        mnode *node = &out[i];
        int32_t planenum = RdI32(in);
        int first = RdU16(in + 20), n = RdU16(in + 22);
        if (planenum < 0 || planenum >= loadmodel->plane_count || first + n > loadmodel->surface_count)
            Host_Error("Mod_LoadBrushModel: node %i of %s has a bad plane or face range", i, loadmodel->name);
        // Zero is what tells a node from a leaf, whose contents are checked to be negative. The
        // walks in this file test this field before they cast the shared base type.
        node->contents = 0;
        node->plane = &loadmodel->plane_list[planenum];
        node->first_face = static_cast<uint16_t>(first);
        node->face_count = static_cast<uint16_t>(n);
        for (int k = 0; k < 3; k++) {
            node->minmaxs[k] = RdI16(in + 8 + 2 * k);
            node->minmaxs[3 + k] = RdI16(in + 14 + 2 * k);
        }
        for (int j = 0; j < 2; j++) {
            int c = RdI16(in + 4 + 2 * j);
            if (c >= 0) {
                if (c >= count) Host_Error("Mod_LoadBrushModel: node %i of %s has a child past the end", i, loadmodel->name);
                node->children[j] = &out[c];
                children[2 * i + j] = c;
            } else {
                // Negative children name leafs counted from -1: -1 is leaf 0 and -5 is leaf 4. The
                // temporary list stores -1 for each of them, as Mod_CheckTree needs to know only
                // that the branch ends.
                int leaf = -1 - c;
                if (leaf >= loadmodel->leaf_array_count)
                    Host_Error("Mod_LoadBrushModel: node %i of %s has a leaf past the end", i, loadmodel->name);
                node->children[j] = &loadmodel->leaf_list[leaf];
                children[2 * i + j] = -1;
            }
        }
    }
    loadmodel->node_list = out;
    loadmodel->node_count = count;
    Mod_CheckTree(count, [&](int n, int k) { return children[2 * n + k]; }, "nodes");

    // Parents, by a walk from the root.
    if (!count) return;
    // This loop has no guard of its own against cycles and depends on Mod_CheckTree having passed
    // first. If something is reached by more than one way, the parent written last remains.
    std::vector<mnodebase *> stack{out};
    out[0].parent = nullptr;
    while (!stack.empty()) {
        mnodebase *b = stack.back();
        stack.pop_back();
        if (b->contents < 0) continue;
        mnode *node = static_cast<mnode *>(b);
        for (mnodebase *c : node->children) {
            c->parent = node;
            stack.push_back(c);
        }
    }
}

// The walk-ready copy of checked clip nodes: each with its plane's data, on
// a 64-byte boundary so that no node straddles a cache line.
static mhullnode *Mod_MakeHullNodes(const mclipnode *clip, int count) {
    uint8_t *block = static_cast<uint8_t *>(
        Mod_Alloc(static_cast<int64_t>(count) * sizeof(mhullnode) + 64, "hull nodes"));
    // Moves up to the next multiple of 64: an address that ends 16 past a boundary gets 48 added,
    // an aligned one gets 0. The shift is at most 63, which the 64 extra bytes of the request
    // cover.
    mhullnode *out = reinterpret_cast<mhullnode *>(block + (-reinterpret_cast<uintptr_t>(block) & 63));
    for (int i = 0; i < count; i++) {
        const mplane *p = &loadmodel->plane_list[clip[i].planenum];
        for (int k = 0; k < 3; k++) out[i].normal[k] = p->normal[k];
        out[i].dist = p->dist;
        out[i].children[0] = clip[i].children[0];
        out[i].children[1] = clip[i].children[1];
        out[i].type = p->type;
        out[i].planenum = clip[i].planenum;
        out[i].pad = 0;
    }
    return out;
}

// Negative children are contents codes and end the walk, so only the upper end is checked. Planes
// must be loaded before, because Mod_MakeHullNodes copies their data into the walk nodes.
static void Mod_LoadClipnodes() {
    int count = LumpCount(LUMP_CLIPNODES, 8);
    const uint8_t *in = LumpData(LUMP_CLIPNODES);
    mclipnode *out = static_cast<mclipnode *>(Mod_Alloc(static_cast<int64_t>(count) * sizeof(mclipnode), "clipnodes"));
    for (int i = 0; i < count; i++, in += 8) {
        out[i].planenum = RdI32(in);
        out[i].children[0] = RdI16(in + 4);
        out[i].children[1] = RdI16(in + 6);
        if (out[i].planenum < 0 || out[i].planenum >= loadmodel->plane_count || out[i].children[0] >= count ||
            out[i].children[1] >= count)
            Host_Error("Mod_LoadBrushModel: clip node %i of %s has a bad plane or child", i, loadmodel->name);
    }
    Mod_CheckTree(count, [&](int n, int k) { return out[n].children[k] >= 0 ? int(out[n].children[k]) : -1; },
                  "clip nodes");
    loadmodel->clip_list = out;
    loadmodel->clip_count = count;
    mhullnode *nodes = Mod_MakeHullNodes(out, count);

    static const float sizes29[3][6] = {
        {-16, -16, -24, 16, 16, 32}, {-32, -32, -24, 32, 32, 64}, {-16, -16, -24, 16, 16, 32}};
    static const float sizes30[3][6] = {
        {-16, -16, -36, 16, 16, 36}, {-32, -32, -32, 32, 32, 32}, {-16, -16, -18, 16, 16, 18}};
    const float (*sizes)[6] = mod_version30 ? sizes30 : sizes29;
    // The three clip hulls share one node list and differ in box size and root. The root of 0 is
    // provisional: Mod_LoadBrushModel replaces it with the submodel's head node. With no clip
    // nodes `last` is -1.
    for (int h = 1; h <= 3; h++) {
        hull *hl = &loadmodel->hull_list[h];
        hl->clip_array = out;
        hl->plane_array = loadmodel->plane_list;
        hl->node_array = nodes;
        hl->root = 0;
        hl->last = count - 1;
        for (int k = 0; k < 3; k++) {
            hl->box_mins[k] = sizes[h - 1][k];
            hl->box_maxs[k] = sizes[h - 1][3 + k];
        }
    }
}

// Hull 0, the point hull, is the node tree itself in clip-node form.
static void Mod_MakeHull0() {
    hull *hl = &loadmodel->hull_list[0];
    int count = loadmodel->node_count;
    mclipnode *out = static_cast<mclipnode *>(Mod_Alloc(static_cast<int64_t>(count) * sizeof(mclipnode), "hull0"));
    for (int i = 0; i < count; i++) {
        const mnode *node = &loadmodel->node_list[i];
        out[i].planenum = static_cast<int>(node->plane - loadmodel->plane_list);
        for (int j = 0; j < 2; j++) {
            const mnodebase *c = node->children[j];
            // Leafs turn into their contents code and nodes into their index. Both fit 16 bits:
            // the index was read from a 16-bit field and the contents were limited in
            // Mod_LoadLeafs.
            out[i].children[j] = static_cast<int16_t>(
                c->contents < 0 ? c->contents : static_cast<const mnode *>(c) - loadmodel->node_list);
        }
    }
    hl->clip_array = out;
    hl->plane_array = loadmodel->plane_list;
    hl->node_array = Mod_MakeHullNodes(out, count);
    hl->root = 0;
    hl->last = count - 1;
    memset(hl->box_mins, 0, sizeof hl->box_mins);
    memset(hl->box_maxs, 0, sizeof hl->box_maxs);
}

static void Mod_LoadSubmodels() {
    int count = LumpCount(LUMP_MODELS, 64);
    if (count < 1) Host_Error("Mod_LoadBrushModel: %s has no models", loadmodel->name);
    const uint8_t *in = LumpData(LUMP_MODELS);
    submodel *out = static_cast<submodel *>(Mod_Alloc(static_cast<int64_t>(count) * sizeof(submodel), "submodels"));
    for (int i = 0; i < count; i++, in += 64) {
        submodel *m = &out[i];
        for (int k = 0; k < 3; k++) {
            // The bounds are widened by one unit on each side, so stored values of -16 and 16
            // become -17 and 17.
            m->mins[k] = RdF32(in + 4 * k) - 1;
            m->maxs[k] = RdF32(in + 12 + 4 * k) + 1;
            m->origin[k] = RdF32(in + 24 + 4 * k);
        }
        for (int k = 0; k < MAX_MAP_HULLS; k++) m->head_nodes[k] = RdI32(in + 36 + 4 * k);
        m->vis_leaf_count = RdI32(in + 52);
        m->first_face = RdI32(in + 56);
        m->face_count = RdI32(in + 60);
        bool ok = Finite3(m->mins) && Finite3(m->maxs) && Finite3(m->origin);
        // Hull 0 needs a real node as its root, so a map without nodes fails here. Mod_PointInLeaf
        // starts from this value.
        ok = ok && m->head_nodes[0] >= 0 && m->head_nodes[0] < loadmodel->node_count;
        // Clip-hull heads may be a contents code (negative) for a hull with no nodes.
        for (int k = 1; k < MAX_MAP_HULLS; k++) ok = ok && m->head_nodes[k] < loadmodel->clip_count;
        // One leaf less than the array holds, since leaf 0 is not part of the visible count.
        // Mod_LeafVisRow sizes its rows on the same basis.
        ok = ok && m->vis_leaf_count >= 0 && m->vis_leaf_count <= loadmodel->leaf_array_count - 1;
        ok = ok && m->first_face >= 0 && m->face_count >= 0 &&
             static_cast<int64_t>(m->first_face) + m->face_count <= loadmodel->surface_count;
        if (!ok) Host_Error("Mod_LoadBrushModel: model %i of %s has bad bounds, head nodes, leafs or faces", i, loadmodel->name);
    }
    loadmodel->submodel_list = out;
    loadmodel->submodel_count = count;
}

// The file state of a brush load, put back when a load started from inside
// another (a model named by a texture script) ends.
struct brush_load_state {
    const uint8_t *base;
    bsp_lump lumps[HEADER_LUMPS];
    bool version30;
};
static int brush_load_depth;

void Mod_LoadBrushModel(model *mod, const uint8_t *buffer, int length) {
    // Taken before anything is changed, so that even an early return for a wrong version leaves an
    // outer load with its own lumps.
    brush_load_state outer{mod_base, {}, mod_version30};
    memcpy(outer.lumps, mod_lumps, sizeof mod_lumps);
    // Runs on every return from the load. The outermost one leaves the values as they are, so
    // mod_version30 still describes the map after loading; an inner one hands them back to the
    // load it interrupted.
    struct Restore {
        brush_load_state &s;
        ~Restore() {
            if (--brush_load_depth == 0) return;
            mod_base = s.base;
            memcpy(mod_lumps, s.lumps, sizeof mod_lumps);
            mod_version30 = s.version30;
        }
    } restore{outer};
    brush_load_depth++;

    loadmodel = mod;
    mod->type = mod_brush;
    if (length < 4) Host_Error("Mod_LoadBrushModel: %s is too short to be a map", mod->name);
    int32_t version = RdI32(buffer);
    // A wrong version is reported and not treated as fatal: the caller gets a model whose
    // vertex_count is -1 as the sign that nothing was loaded.
    if (version != 29 && version != 30) {
        Con_Write("Mod_LoadBrushModel: %s has wrong version number (%i should be %i (Z1) or %i (HL))", mod->name,
                  version, 29, 30);
        mod->vertex_count = -1;
        return;
    }
    mod_version30 = version == 30;
    if (length < BSP_HEADER_SIZE) Host_Error("Mod_LoadBrushModel: %s is too short to be a map", mod->name);
    mod_base = buffer;
    for (int i = 0; i < HEADER_LUMPS; i++) {
        // Entry i lies at byte 4 + 8 * i, so the texture lump, number 2, has its offset at 20 and
        // its length at 24. The sum is formed in 64 bits because two large values would wrap an
        // int and pass the test.
        mod_lumps[i].offset = RdI32(buffer + 4 + 8 * i);
        mod_lumps[i].length = RdI32(buffer + 8 + 8 * i);
        if (mod_lumps[i].offset < 0 || mod_lumps[i].length < 0 ||
            static_cast<int64_t>(mod_lumps[i].offset) + mod_lumps[i].length > length)
            Host_Error("Mod_LoadBrushModel: lump %i of %s lies outside the file", i, mod->name);
    }

    // The order matters, as each step checks its indices against counts set earlier. Entities
    // precede textures for the WAD list; textures precede mappings; planes, mappings, edge
    // references and lighting precede faces; faces, marksurfaces and visibility precede leafs;
    // leafs precede nodes. Submodels need both node lists.
    Mod_LoadEntities();
    Mod_LoadVertexes();
    Mod_LoadEdges();
    Mod_LoadSurfedges();
    Mod_LoadTextures();
    Mod_LoadLighting();
    Mod_LoadPlanes();
    Mod_LoadTexinfo();
    Mod_LoadFaces();
    Mod_LoadMarksurfaces();
    Mod_LoadVisibility();
    Mod_LoadLeafs();
    Mod_LoadNodes();
    Mod_LoadClipnodes();
    Mod_LoadSubmodels();
    Mod_MakeHull0();

    mod->frame_count = 2;
    model *current = mod;
    // Submodel 0 is the map itself and the others become models named "*1", "*2" and so on. With
    // three submodels, `mod` is filled and copied to "*1", which gets its own values on the next
    // turn and is copied to "*2". The copies share the map's arrays and differ in roots, face
    // range, bounds, radius and leaf count.
    for (int i = 0; i < mod->submodel_count; i++) {
        const submodel *sm = &mod->submodel_list[i];
        current->hull_list[0].root = sm->head_nodes[0];
        for (int j = 1; j < MAX_MAP_HULLS; j++) {
            current->hull_list[j].root = sm->head_nodes[j];
            current->hull_list[j].last = current->clip_count - 1;
        }
        current->first_face = sm->first_face;
        current->face_count = sm->face_count;
        double r2 = 0;
        for (int k = 0; k < 3; k++) {
            current->mins[k] = sm->mins[k];
            current->maxs[k] = sm->maxs[k];
            // Takes the larger distance from the origin on each axis, which gives the farthest
            // corner of the box. Bounds of (-16, -16, -24) to (16, 16, 32) give the root of 256 +
            // 256 + 1024, about 39.2.
            double c = std::fmax(std::fabs(double(sm->mins[k])), std::fabs(double(sm->maxs[k])));
            r2 += c * c;
        }
        current->radius = static_cast<float>(std::sqrt(r2));
        current->leaf_count = sm->vis_leaf_count;
        if (i < mod->submodel_count - 1) {
            char name[16];
            Com_sprintf(name, sizeof name, "*%i", i + 1);
            model *next = Mod_FindSlot(name);
            *next = *current;
            // The assignment above also copied the name of the current model, so the slot's own
            // name is written back after it.
            Str_Copy(next->name, name, sizeof next->name);
            current = next;
        }
    }
}

// --- queries -----------------------------------------------------------------------------

mleaf *Mod_PointInLeaf(const float *p, model *mod) {
    // The root is checked because each submodel has its own, and a model that failed to load may
    // have no nodes at all.
    if (!mod || mod->type != mod_brush || !mod->node_list || mod->hull_list[0].root < 0 ||
        mod->hull_list[0].root >= mod->node_count)
        Host_Error("Mod_PointInLeaf: bad model");
    const mnodebase *b = &mod->node_list[mod->hull_list[0].root];
    // Ends at the first entry with non-zero contents, which is a leaf. It cannot run forever,
    // because Mod_CheckTree refused loops when the map was loaded.
    while (b->contents == 0) {
        const mnode *node = static_cast<const mnode *>(b);
        const mplane *plane = node->plane;
        // For types 0 to 2 one coordinate is enough: with type 2, a distance of 64 and a height of
        // 70, d is 6 and the walk takes child 0. A point exactly on the plane also goes to child
        // 0.
        float d = plane->type < 3 ? p[plane->type] - plane->dist
                                  : p[0] * plane->normal[0] + p[1] * plane->normal[1] + p[2] * plane->normal[2] - plane->dist;
        b = node->children[d >= 0 ? 0 : 1];
    }
    return const_cast<mleaf *>(static_cast<const mleaf *>(b));
}

// Both buffers are shared by all models and grow when a map needs longer rows; 4096 bytes cover
// 32768 leafs. The first must keep all its bits set, so callers may read it but must not write to
// it.
static std::vector<uint8_t> mod_novis(4096, 0xff);
static std::vector<uint8_t> mod_decompressed(4096);

// Returns one bit per leaf, set where that leaf may be seen. The result is a shared buffer which
// the next call can overwrite or move, so a caller that needs two rows at once has to copy the
// first.
uint8_t *Mod_LeafVisRow(mleaf *leaf, model *mod) {
    int leafs = mod->leaf_count;
    if (leafs < 0) leafs = 0;
    if (mod->leaf_array_count > 0 && leafs > mod->leaf_array_count - 1) leafs = mod->leaf_array_count - 1;
    // Rounds up to whole bytes: 10 leafs need (10 + 7) / 8 = 2.
    size_t row = (static_cast<size_t>(leafs) + 7) / 8;
    if (mod_novis.size() < row) mod_novis.assign(row, 0xff);
    // The first leaf, and below it a leaf without a row, see everything.
    if (leaf == mod->leaf_list) return mod_novis.data();
    if (mod_decompressed.size() < row) mod_decompressed.resize(row);
    uint8_t *out = mod_decompressed.data();
    const uint8_t *in = leaf->vis_row;
    if (!in || !mod->vis_data) {
        memset(out, 0xff, row);
        return out;
    }
    const uint8_t *end = mod->vis_data + mod->vis_size;
    size_t n = 0;
    // Non-zero bytes are copied as they are, and a zero is followed by the number of zero bytes it
    // stands for. The packed bytes 5, 0, 3, 255 unpack to 5, 0, 0, 0, 255. Writing stops at the
    // row length and reading at the end of the lump, even within a run.
    while (n < row && in < end) {
        if (*in) {
            out[n++] = *in++;
            continue;
        }
        // A zero as the very last byte has no count after it, so the row ends here and is filled
        // up below.
        if (in + 1 >= end) break;
        size_t run = in[1];
        in += 2;
        while (run-- > 0 && n < row) out[n++] = 0;
    }
    // A row cut short by the end of the lump sees nothing more.
    if (n < row) memset(out + n, 0, row - n);
    return out;
}
