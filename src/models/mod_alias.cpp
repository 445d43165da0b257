// Alias models of both generations ("KXPO" version 6 and "KXP2" version 8):
// checked against their limits and the file, skins registered with the
// texture manager, triangle strips and fans built for the first generation,
// the per-name rendering properties, and the finished block moved into the
// cache (reloaded on demand by Mod_Extradata).
#include "models/model.h"

#include "core/common.h"
#include "core/console.h"
#include "core/host.h"
#include "models/texman.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Bounded little-endian reads over the file; running past its end ends the load.
struct Reader {
    // The bytes belong to the caller. Take hands out pointers straight into them, so nothing
    // obtained from a Reader may outlive the buffer passed to the loader.
    const uint8_t *data;
    int64_t size;
    int64_t pos = 0;
    const char *name;

    Reader(const uint8_t *d, int64_t n, const char *model) : data(d), size(n), name(model) {}
    // Returns the next n bytes and advances past them. The test compares n with what is left
    // instead of computing pos + n, so a huge count taken from the file cannot overflow the sum.
    // It relies on Host_Error not returning, since the lines below it would otherwise step outside
    // the buffer.
    const uint8_t *Take(int64_t n) {
        if (n < 0 || n > size - pos) Host_Error("Mod_LoadAliasModel: %s is truncated", name);
        const uint8_t *p = data + pos;
        pos += n;
        return p;
    }
    // Goes through memcpy because a field may start at any byte offset, for instance after a skin
    // whose size is not a multiple of four. LE32 then puts the value in host order.
    int32_t I32() { int32_t v; memcpy(&v, Take(4), 4); return LE32(v); }
    float F32() { float v; memcpy(&v, Take(4), 4); return LEFloat(v); }
};

// Texture position of one vertex in skin texels, not yet normalised. A non-zero onseam means the
// vertex lies on the line between the front and back halves of the skin, which
// CommandBuilder::Build resolves for each triangle.
struct stvert {
    int onseam, s, t;
};

// One triangle as read from the file. The loader checks each vertindex against the vertex count
// before storing is finished, and the strip code indexes its tables without checking again.
struct triangle {
    int facesfront;
    int vertindex[3];
};

}  // namespace

// --- skins ---------------------------------------------------------------------------

// Replaces the background colour of a skin (the colour at the top-left pixel)
// over its 4-connected region by the neighbouring colour, so filtering at the
// seams does not bleed the background in.
static void Mod_FloodFillSkin(uint8_t *skin, int width, int height) {
    // The queue is a ring whose size must stay a power of two, because the indexes wrap with
    // FIFO_MASK: 4095 + 1 = 4096, and 4096 & 4095 = 0.
    enum { FIFO_SIZE = 4096, FIFO_MASK = FIFO_SIZE - 1 };
    struct point { int16_t x, y; };
    // Looks for the first pure black palette entry as the fallback fill colour, and keeps index 0
    // if there is no palette or no black in it. Index 255 is left out of the search because the
    // fill uses it as its own marker.
    int fillcolor = skin[0];
    int filledcolor = 0;
    if (tex_palette)
        for (int i = 0; i < 255; i++)
            if (!tex_palette[3 * i] && !tex_palette[3 * i + 1] && !tex_palette[3 * i + 2]) { filledcolor = i; break; }
    // When the background already is the fallback colour there is nothing to replace. A background
    // of 255 could not be told apart from the marker written below, so such a skin is left alone.
    if (fillcolor == filledcolor || fillcolor == 255) return;

    static point fifo[FIFO_SIZE];
    int inpt = 0, outpt = 0;
    fifo[inpt++] = {0, 0};
    while (outpt != inpt) {
        int x = fifo[outpt].x, y = fifo[outpt].y;
        // Starts from the fallback colour and is overwritten by each neighbour that is neither
        // background nor marker. The steps run left, right, up, down, so the last such neighbour
        // wins: with 40 on the left and 52 below, the pixel becomes 52.
        int fdc = filledcolor;
        uint8_t *pos = &skin[x + width * y];
        outpt = (outpt + 1) & FIFO_MASK;
        // A background neighbour is marked 255 as soon as it is queued, not when it is taken out,
        // so no other pixel can queue it a second time. A neighbour still holding 255 is pending
        // or was 255 in the skin, and gives no colour.
        auto step = [&](int off, int dx, int dy) {
            if (pos[off] == fillcolor) {
                pos[off] = 255;
                fifo[inpt] = {static_cast<int16_t>(x + dx), static_cast<int16_t>(y + dy)};
                inpt = (inpt + 1) & FIFO_MASK;
            } else if (pos[off] != 255) {
                fdc = pos[off];
            }
        };
        // The edge tests must come before each step, since step reads pos[off] without checking
        // that the neighbour exists.
        if (x > 0) step(-1, -1, 0);
        if (x < width - 1) step(1, 1, 0);
        if (y > 0) step(-width, 0, -1);
        if (y < height - 1) step(width, 0, 1);
        // Written only after all four neighbours were looked at, which replaces the marker with
        // the final colour. That colour is never the background value, so the pixel cannot be
        // queued again.
        skin[x + width * y] = static_cast<uint8_t>(fdc);
    }
}

// Palette indexes 224 to 255 count as fullbright. One such pixel is enough, and the callers then
// upload a second texture for the skin.
static bool HasFullbrights(const uint8_t *pixels, int64_t count) {
    for (int64_t i = 0; i < count; i++)
        if (pixels[i] > 223) return true;
    return false;
}

// Works on a copy in which every index below 224 becomes 255, leaving just the fullbright pixels.
// The caller's pixels stay as they were, because they are still needed for the block in the cache.
// The "fbrm_" prefix keeps this texture's name apart from that of the skin itself.
static int Mod_UploadFullbright(const char *name, const uint8_t *pixels, int width, int height) {
    std::vector<uint8_t> mask(pixels, pixels + static_cast<size_t>(width) * height);
    for (uint8_t &c : mask)
        if (c < 224) c = 255;
    char fbname[MAX_TEXTURE_IDENTIFIER + 8];
    Com_sprintf(fbname, sizeof fbname, "fbrm_%s", name);
    return GL_LoadTexture(fbname, width, height, mask.data(), 1, 1, 1);
}

// The model name without its extension (for replacement skin names).
static void Mod_StripExtension(const char *name, char *out, size_t size) {
    Str_Copy(out, name, size);
    // The last dot counts only if it comes after the last slash, so a dot in a directory name is
    // kept: "progs/player.mdl" becomes "progs/player", while "a.b/player" is unchanged.
    char *slash = strrchr(out, '/');
    char *dot = strrchr(out, '.');
    if (dot && (!slash || dot > slash)) *dot = 0;
}

// --- strips and fans ---------------------------------------------------------------------

namespace {

// Turns the triangle list into a stream of strips and fans. Build tries both shapes from every
// corner of each free triangle, and the two length methods leave their candidate in stripverts,
// striptris and stripcount, which the next attempt overwrites. The results are order, the vertex
// numbers in drawing sequence, and commands, the counts and texture coordinates. The two go
// together: pose data must be written in the sequence of order, because commands holds no vertex
// numbers. The builder keeps references, so both input vectors must outlive it.
struct CommandBuilder {
    const std::vector<triangle> &tris;
    const std::vector<stvert> &stverts;
    int skin_width, skin_height;
    std::vector<uint8_t> used;          // 0 free, 1 taken, 2 taken by the attempt in progress
    // A strip or fan of n triangles has n + 2 vertices, which is why stripverts is two longer than
    // the triangle list.
    std::vector<int> stripverts, striptris;
    int stripcount = 0;
    std::vector<int> order;             // vertex order of the pose data
    std::vector<int> commands;

    CommandBuilder(const std::vector<triangle> &t, const std::vector<stvert> &s, int w, int h)
        : tris(t), stverts(s), skin_width(w), skin_height(h), used(t.size(), 0), stripverts(t.size() + 2),
          striptris(t.size()) {}

    // Frees the triangles claimed by an attempt, so the next one starts from the same state. The
    // start triangle keeps its 2, which does no harm: the searches begin after it, and Build turns
    // it into 1 because it is the first entry of every candidate.
    void ReleaseAttempt(int start) {
        for (size_t j = start + 1; j < tris.size(); j++)
            if (used[j] == 2) used[j] = 0;
    }

    // Grows a strip from starttri, with startv choosing the corner it begins at. The next triangle
    // must contain the directed edge m1 to m2, the shared edge in reverse, so that the winding
    // agrees. For {0, 1, 2} from corner 0 the edge is 2 to 1. Triangle {2, 1, 3} fits and adds
    // vertex 3, and the edge becomes 2 to 3. Triangle {2, 3, 4} then adds 4, giving 0 1 2 3 4.
    int StripLength(int starttri, int startv) {
        used[starttri] = 2;
        const triangle *last = &tris[starttri];
        stripverts[0] = last->vertindex[startv % 3];
        stripverts[1] = last->vertindex[(startv + 1) % 3];
        stripverts[2] = last->vertindex[(startv + 2) % 3];
        striptris[0] = starttri;
        stripcount = 1;
        int m1 = last->vertindex[(startv + 2) % 3];
        int m2 = last->vertindex[(startv + 1) % 3];
        for (bool grown = true; grown;) {
            grown = false;
            // The scan starts over after every growth because the wanted edge has changed.
            // Triangles before starttri need no look, since Build has already taken them all by
            // the time it gets here.
            for (size_t j = starttri + 1; j < tris.size() && !grown; j++) {
                const triangle *check = &tris[j];
                // A strip may not mix front and back triangles: Build applies the seam shift to a
                // whole run from the facesfront of its first triangle.
                if (check->facesfront != last->facesfront) continue;
                for (int k = 0; k < 3; k++) {
                    if (check->vertindex[k] != m1 || check->vertindex[(k + 1) % 3] != m2) continue;
                    // The first triangle found on the edge decides. If it is already taken, the
                    // strip ends here even if another triangle further on shares the same edge.
                    if (used[j]) {
                        ReleaseAttempt(starttri);
                        return stripcount;
                    }
                    // The new edge alternates ends with the parity of the length.
                    if (stripcount & 1)
                        m2 = check->vertindex[(k + 2) % 3];
                    else
                        m1 = check->vertindex[(k + 2) % 3];
                    stripverts[stripcount + 2] = check->vertindex[(k + 2) % 3];
                    striptris[stripcount] = static_cast<int>(j);
                    stripcount++;
                    used[j] = 2;
                    grown = true;
                    break;
                }
            }
        }
        ReleaseAttempt(starttri);
        return stripcount;
    }

    // Grows a fan around the first corner, so m1 stays fixed and only m2 moves. For {0, 1, 2} from
    // corner 0 the wanted edge is 0 to 2. Triangle {0, 2, 3} fits, adds vertex 3 and makes the
    // edge 0 to 3, giving 0 1 2 3. The rules for taken triangles and for facesfront are those of
    // StripLength.
    int FanLength(int starttri, int startv) {
        used[starttri] = 2;
        const triangle *last = &tris[starttri];
        stripverts[0] = last->vertindex[startv % 3];
        stripverts[1] = last->vertindex[(startv + 1) % 3];
        stripverts[2] = last->vertindex[(startv + 2) % 3];
        striptris[0] = starttri;
        stripcount = 1;
        int m1 = last->vertindex[startv % 3];
        int m2 = last->vertindex[(startv + 2) % 3];
        for (bool grown = true; grown;) {
            grown = false;
            for (size_t j = starttri + 1; j < tris.size() && !grown; j++) {
                const triangle *check = &tris[j];
                if (check->facesfront != last->facesfront) continue;
                for (int k = 0; k < 3; k++) {
                    if (check->vertindex[k] != m1 || check->vertindex[(k + 1) % 3] != m2) continue;
                    if (used[j]) {
                        ReleaseAttempt(starttri);
                        return stripcount;
                    }
                    // The first vertex stays; the far edge moves on.
                    m2 = check->vertindex[(k + 2) % 3];
                    stripverts[stripcount + 2] = m2;
                    striptris[stripcount] = static_cast<int>(j);
                    stripcount++;
                    used[j] = 2;
                    grown = true;
                    break;
                }
            }
        }
        ReleaseAttempt(starttri);
        return stripcount;
    }

    // Greedy: each triangle still free starts the longest run found among six attempts, three
    // corners for each of two shapes. Every triangle ends up in exactly one run. An empty triangle
    // list yields just the closing 0.
    void Build() {
        std::vector<int> bestverts(tris.size() + 2), besttris(tris.size());
        for (size_t i = 0; i < tris.size(); i++) {
            if (used[i]) continue;
            int bestlen = 0, besttype = 0;
            for (int type = 0; type < 2; type++)
                for (int startv = 0; startv < 3; startv++) {
                    int len = type == 1 ? StripLength(static_cast<int>(i), startv) : FanLength(static_cast<int>(i), startv);
                    // The strict comparison keeps the earliest of equal candidates, and type 0,
                    // the fan, is tried first. A lone triangle is therefore always stored as a
                    // fan. An attempt returns at least 1, so a best run always exists. The
                    // candidate must be copied because the next attempt reuses the same arrays.
                    if (len > bestlen) {
                        besttype = type;
                        bestlen = len;
                        std::copy(stripverts.begin(), stripverts.begin() + bestlen + 2, bestverts.begin());
                        std::copy(striptris.begin(), striptris.begin() + bestlen, besttris.begin());
                    }
                }
            for (int j = 0; j < bestlen; j++) used[besttris[j]] = 1;
            // The sign carries the shape and the size is the number of vertices: 4 is a strip of
            // two triangles, -3 a fan of one. Each count is followed by that many pairs of s and
            // t. A lone triangle takes 1 + 3 * 2 = 7 entries.
            commands.push_back(besttype == 1 ? bestlen + 2 : -(bestlen + 2));
            for (int j = 0; j < bestlen + 2; j++) {
                int k = bestverts[j];
                order.push_back(k);
                float s = static_cast<float>(stverts[k].s), t = static_cast<float>(stverts[k].t);
                // Seam vertices are stored with the s of the front half, so a back triangle moves
                // them half a skin to the right. On a skin 256 wide, s = 20 becomes 148, and (148
                // + 0.5) / 256 is about 0.58. The added half aims at the centre of the texel.
                if (!tris[besttris[0]].facesfront && stverts[k].onseam) s += skin_width / 2;
                s = (s + 0.5f) / skin_width;
                t = (t + 0.5f) / skin_height;
                // The coordinates are floats whose bit patterns travel in an int array. A reader
                // has to copy the bits back, because converting the integer would give a
                // meaningless number.
                int bits;
                memcpy(&bits, &s, 4);
                commands.push_back(bits);
                memcpy(&bits, &t, 4);
                commands.push_back(bits);
            }
        }
        // No run has a count of 0, so 0 marks the end of the stream.
        commands.push_back(0);
    }
};

}  // namespace

// --- per-name properties ------------------------------------------------------------------

static bool Is(const char *name, const char *s) { return !strcmp(name, s); }
// True for the prefix itself and for anything longer, so one test covers a whole family of names.
static bool Pre(const char *name, const char *p) { return !strncmp(name, p, strlen(p)); }

// Both loaders depend on this reset. A model entry can be loaded again, and values left from the
// earlier load would otherwise survive for names that match no rule.
static void Mod_ClearProperties(model *mod) {
    mod->glow_radius = 0;
    mod->glow_colour[0] = mod->glow_colour[1] = mod->glow_colour[2] = 0;
    mod->effect_type = 0;
    mod->corona_size = 0;
    mod->no_shadow = 0;
    mod->unlit = 0;
    mod->draw_polygons = 1;
}

static void Mod_SetGlowColour(model *mod, float r, float g, float b) {
    mod->glow_colour[0] = r;
    mod->glow_colour[1] = g;
    mod->glow_colour[2] = b;
}

// Derives the rendering properties from the model name alone. The rules are applied in sequence
// and later ones overwrite earlier ones, so moving a block can change the result for a name that
// matches more than one.
static void Mod_NameProperties(model *mod) {
    const char *n = mod->name;
    Mod_ClearProperties(mod);

    if (Is(n, "progs/missile.mdl") || Is(n, "progs/multimisil.mdl") || Is(n, "progs/plasma.mdl")) mod->glow_radius = 6;
    if (Pre(n, "progs/glow_") || Pre(n, "progs/bolt") || Is(n, "progs/laser.mdl")) mod->glow_radius = 24;
    if (Is(n, "progs/floater.mdl")) mod->glow_radius = 94;
    if (Is(n, "progs/fx_enginefire.mdl") || Is(n, "progs/fx_ffire.mdl")) mod->glow_radius = 30;
    if (Is(n, "progs/star2.mdl")) mod->glow_radius = 10;

    if (Is(n, "progs/missile.mdl")) Mod_SetGlowColour(mod, 0.7f, 0.49f, 0.28f);
    if (Is(n, "progs/plasma.mdl")) Mod_SetGlowColour(mod, 0, 0.7f, 0);
    if (Is(n, "progs/bolt.mdl") || Is(n, "progs/fx_enginefire.mdl") || Is(n, "progs/fx_ffire.mdl") ||
        Is(n, "progs/laser.mdl"))
        Mod_SetGlowColour(mod, 0.2f, 0.06f, 0.06f);
    if (Is(n, "progs/bolt2.mdl") || Is(n, "progs/floater.mdl") || Is(n, "progs/star2.mdl") || Is(n, "progs/bolt3.mdl"))
        Mod_SetGlowColour(mod, 0.06f, 0.06f, 0.2f);
    if (Is(n, "progs/gexp.mdl")) {
        mod->glow_radius = 20;
        Mod_SetGlowColour(mod, 0.7f, 0.49f, 0.28f);
    }

    // The first match wins in this chain. The "fire2" and "flame2" prefixes must stay ahead of
    // "fire" and "flame", which would match the same names: "progs/flame2.mdl" gets effect 4 here,
    // but would get 2 if the two tests were swapped.
    if (Is(n, "progs/missile.mdl")) {
        mod->effect_type = 1;
    } else if (Pre(n, "progs/fire2") || Pre(n, "progs/flame2")) {
        mod->effect_type = 4;
        mod->corona_size = 90;
    } else if (Pre(n, "progs/fire") || Pre(n, "progs/flame")) {
        mod->effect_type = 2;
        mod->corona_size = 90;
    } else if (Is(n, "progs/quaddama.mdl")) {
        mod->corona_size = 90;
    } else if (Is(n, "progs/lavaball.mdl")) {
        mod->effect_type = 9;
        mod->corona_size = 220;
    } else if (Is(n, "progs/bolt.mdl")) {
        mod->effect_type = 3;
        mod->corona_size = 10;
    } else if (Is(n, "progs/k_spike.mdl")) {
        mod->effect_type = 3;
        mod->corona_size = 40;
    } else if (Is(n, "progs/floater.mdl") || Is(n, "progs/star2.mdl")) {
        mod->effect_type = 6;
    } else if (Is(n, "progs/bolt2.mdl")) {
        mod->effect_type = 17;
    } else if (Is(n, "progs/s_spike.mdl") || Is(n, "progs/spike.mdl")) {
        mod->effect_type = 20;
    } else if (Is(n, "progs/laser.mdl")) {
        mod->effect_type = 19;
    } else if (Pre(n, "progs/glow_")) {
        mod->effect_type = 15;
    }

    // Each row gives one effect number to a model name and, where b is set, to a second name for
    // it. Names are compared whole, so "progs/fx_fm.mdl" and "progs/fx_fmlit.mdl" do not get mixed
    // up.
    static const struct { const char *a, *b; int effect; } fx_names[] = {
        {"progs/fx_enginefire.mdl", "progs/fx_ffire.mdl", 8},  {"progs/fx_enginefire2.mdl", "progs/fx_fflux.mdl", 9},
        {"progs/fx_bigfire.mdl", "progs/fx_bfire.mdl", 10},     {"progs/fx_fireblue.mdl", "progs/fx_fblue.mdl", 6},
        {"progs/fx_fogmaker.mdl", "progs/fx_fm.mdl", 11},       {"progs/fx_sparkshower.mdl", "progs/fx_sprks.mdl", 14},
        {"progs/fx_fogmakerlite.mdl", "progs/fx_fmlit.mdl", 12}, {"progs/fx_waterfall.mdl", "progs/fx_wfall.mdl", 13},
        {"progs/fx_alien.mdl", nullptr, 16},                    {"progs/fx_sun.mdl", nullptr, 18},
        {"progs/fx_lux.mdl", nullptr, 21},                      {"progs/fx_glow.mdl", nullptr, 22},
    };
    if (Is(n, "progs/multimisil.mdl")) {
        mod->effect_type = 7;
    } else if (Pre(n, "progs/fx_")) {
        for (const auto &f : fx_names)
            if (Is(n, f.a) || (f.b && Is(n, f.b))) {
                mod->effect_type = f.effect;
                break;
            }
        // Applies to every "progs/fx_" name, whether or not the table lists it. An unlisted one
        // keeps effect 0, as nothing in the chain above matches that prefix.
        mod->draw_polygons = 0;
    } else if (Pre(n, "progs/gib")) {
        mod->effect_type = 23;
    } else if (Pre(n, "progs/grx_")) {
        mod->effect_type = 24;
    } else if (Pre(n, "progs/candle") || Pre(n, "progs/lantern")) {
        mod->effect_type = 25;
    }
    if (Is(n, "progs/player.mdl")) mod->effect_type = 27;

    static const char *const no_shadow_names[] = {
        "progs/lavaball.mdl", "progs/laser.mdl", "progs/boss.mdl",    "progs/oldone.mdl", "progs/missile.mdl",
        "progs/grenade.mdl",  "progs/spike.mdl", "progs/s_spike.mdl", "progs/zom_gib.mdl", "progs/star2.mdl"};
    static const char *const no_shadow_prefixes[] = {"progs/v_", "progs/bolt", "progs/gib", "progs/h_", "progs/fx_", "progs/flame"};
    for (const char *s : no_shadow_names)
        if (Is(n, s)) mod->no_shadow = 1;
    for (const char *s : no_shadow_prefixes)
        if (Pre(n, s)) mod->no_shadow = 1;
    if (Is(n, "progs/laser.mdl") || Is(n, "progs/lavaball.mdl") || Is(n, "progs/gexp.mdl") || Pre(n, "progs/bolt") ||
        Pre(n, "progs/flame"))
        mod->unlit = 1;
    // Must run before the next line. "progs/fire.mdl" arrives with effect 2 and corona size 90, so
    // it loses its shadow here, and only then is the corona size cleared. In the opposite order it
    // would keep its shadow.
    if (mod->corona_size || mod->unlit) mod->no_shadow = 1;
    if (mod->effect_type == 2) mod->corona_size = 0;
}

// --- first generation ---------------------------------------------------------------------

static void Mod_CheckRange(const char *name, int value, int lo, int hi) {
    // The lower bound is allowed and the upper one is not: with 0 and 1024, the values 0 to 1023
    // pass.
    if (value < lo || value >= hi)
        Host_Error("model %s has an invalid VALUE (%d exceeds %d - %d)\n", name, value, lo, hi);
}

namespace {
// A group_count of 0 still goes with one image. A group of one image has group_count 1, and the
// registration code treats the two differently, in both the texture names and the search for
// replacements.
struct skin_source {
    int group_count;                        // 0 for a single skin
    std::vector<std::vector<uint8_t>> images;  // flood-filled copies
};
struct pose_source {
    // Points into the file buffer instead of copying, so it is valid only until the loader
    // returns. The vertices are copied once, in drawing order, when the block is filled.
    const uint8_t *verts;                   // vertex_count trivertx in the file
};
}  // namespace

// Moves a finished block into the model's cache entry and gives the hunk back.
static void Mod_MoveToCache(model *mod, const void *block, int64_t size, int mark) {
    // On a reload the old entry is released before the new one is allocated. The block lies on the
    // hunk above mark, so it must be copied before the hunk is cut back, and mark must have been
    // taken before the block was allocated.
    if (mod->cache.data) Cache_Free(&mod->cache);
    void *data = Cache_Alloc(&mod->cache, static_cast<int>(size), loadname);
    memcpy(data, block, static_cast<size_t>(size));
    Hunk_FreeToLowMark(mark);
}

// The block is built on the hunk and then copied into the cache, so both
// copies must fit in the free space at once.
static uint8_t *Mod_AliasAlloc(model *mod, int64_t size) {
    // The first test also keeps the narrowing to int further down within range, and it must stay
    // first. A block of 1,000,000 bytes needs 2,000,256 free: two copies plus 256.
    if (size > INT_MAX / 2 - 256 || 2 * size + 256 > Hunk_FreeSpace())
        Host_Error("Mod_LoadAliasModel: %s needs %lld bytes, more than the free memory", mod->name,
                   static_cast<long long>(size));
    return static_cast<uint8_t *>(Hunk_AllocName(static_cast<int>(size), loadname));
}

// Parses the whole file into local vectors before it writes anything to mod, registers a texture
// or allocates the block, so a malformed file is refused with the model entry still untouched. The
// Reader calls follow the layout of the file, and swapping any two of them shifts every field
// after them.
void Mod_LoadAliasModel(model *mod, const uint8_t *buffer, int length) {
    int mark = Hunk_GetLowMark();
    const char *name = mod->name;
    Reader r(buffer, length, name);
    r.Take(4);
    int version = r.I32();
    if (version != 6) Host_Error("%s has wrong version number (%i should be %i)", name, version, 6);

    alias_header h;
    memset(&h, 0, sizeof h);
    for (int k = 0; k < 3; k++) h.scale[k] = r.F32();
    for (int k = 0; k < 3; k++) h.scale_origin[k] = r.F32();
    h.bounding_radius = r.F32();
    for (int k = 0; k < 3; k++) h.eye_position[k] = r.F32();
    h.skin_count = r.I32();
    h.skin_width = r.I32();
    h.skin_height = r.I32();
    h.vertex_count = r.I32();
    h.triangle_count = r.I32();
    h.frame_count = r.I32();
    int sync_type = r.I32();
    int flags = r.I32();
    float size = r.F32();
    h.size = size * (1.0f / 11);

    // Zero gets through here for the height, the vertices and the triangles, but frames need at
    // least one. The height is tested again below, where 0 is refused. These limits come before
    // any vector is sized from the counts.
    Mod_CheckRange(name, h.skin_height, 0, MAX_ALIAS_SKIN_HEIGHT);
    Mod_CheckRange(name, h.vertex_count, 0, MAX_ALIAS_VERTS);
    Mod_CheckRange(name, h.triangle_count, 0, MAX_ALIAS_TRIS);
    Mod_CheckRange(name, h.frame_count, 1, MAX_ALIAS_FRAMES);
    if (h.skin_width < 1 || h.skin_width > MAX_ALIAS_SKIN_WIDTH || h.skin_height < 1)
        Host_Error("Mod_LoadAliasModel: %s has a bad skin size %i x %i", name, h.skin_width, h.skin_height);
    if (h.skin_count < 1 || h.skin_count > MAX_ALIAS_SKINS)
        Host_Error("Mod_LoadAliasModel: Invalid # of skins: %d\n", h.skin_count);
    // An infinite or NaN scale would spread into the bounds and every vertex computed from them,
    // so it is refused up front.
    for (int k = 0; k < 3; k++)
        if (!std::isfinite(h.scale[k]) || !std::isfinite(h.scale_origin[k]))
            Host_Error("Mod_LoadAliasModel: %s has a bad scale", name);

    // Skins, each read and flood-filled before anything is registered.
    const int w = h.skin_width, hgt = h.skin_height;
    const int64_t skin_bytes = static_cast<int64_t>(w) * hgt;
    std::vector<skin_source> skins(h.skin_count);
    // A skin starts with a type: 0 means one image follows, anything else means a count, that many
    // intervals and then that many images.
    for (int i = 0; i < h.skin_count; i++) {
        int type = r.I32();
        int n = 1;
        if (type != 0) {
            n = r.I32();
            if (n < 1) Host_Error("Mod_LoadAliasModel: skin group %i of %s is empty", i, name);
            r.Take(static_cast<int64_t>(n) * 4);   // intervals: skin groups animate at a fixed rate
            skins[i].group_count = n;
        }
        // Tests the size of the whole group at once, so a count the file cannot back up is refused
        // before any of its images is copied.
        if (static_cast<int64_t>(n) * skin_bytes > r.size - r.pos) Host_Error("Mod_LoadAliasModel: %s is truncated", name);
        for (int j = 0; j < n; j++) {
            const uint8_t *p = r.Take(skin_bytes);
            // Copied because the flood fill writes to the pixels and the file buffer is const.
            skins[i].images.emplace_back(p, p + skin_bytes);
            Mod_FloodFillSkin(skins[i].images.back().data(), w, hgt);
        }
    }

    std::vector<stvert> stverts(h.vertex_count);
    for (auto &v : stverts) {
        v.onseam = r.I32();
        v.s = r.I32();
        v.t = r.I32();
    }
    std::vector<triangle> tris(h.triangle_count);
    for (int i = 0; i < h.triangle_count; i++) {
        tris[i].facesfront = r.I32();
        for (int k = 0; k < 3; k++) {
            tris[i].vertindex[k] = r.I32();
            // Both CommandBuilder and the pose copy use these numbers as indexes without a check,
            // so a bad one has to be stopped here.
            if (tris[i].vertindex[k] < 0 || tris[i].vertindex[k] >= h.vertex_count)
                Host_Error("Mod_LoadAliasModel: triangle %i of %s names a vertex past the end", i, name);
        }
    }

    // Frames: descriptors and the poses they own.
    std::vector<alias_framedesc> frames(h.frame_count);
    std::vector<pose_source> poses;
    const int64_t pose_bytes = static_cast<int64_t>(h.vertex_count) * 4;
    // Starts inverted so that the first box replaces both ends. Box coordinates are bytes from 0
    // to 255, which these start values can never cut short.
    int bmin[3] = {255, 255, 255}, bmax[3] = {-255, -255, -255};
    auto widen = [&](const trivertx &lo, const trivertx &hi) {
        for (int k = 0; k < 3; k++) {
            if (lo.v[k] < bmin[k]) bmin[k] = lo.v[k];
            if (hi.v[k] > bmax[k]) bmax[k] = hi.v[k];
        }
    };
    // Reads one pose: two corner records of 4 bytes, a 16-byte name and 4 bytes per vertex. With
    // 100 vertices that is 424 bytes. The name is cut to 15 characters and terminated, since the
    // field in the file may be full.
    auto read_pose = [&](alias_framedesc *f, bool keep_name) {
        memcpy(&f->bbox_min, r.Take(4), 4);
        memcpy(&f->bbox_max, r.Take(4), 4);
        const uint8_t *fname = r.Take(16);
        if (keep_name) {
            memcpy(f->name, fname, 15);
            f->name[15] = 0;
        }
        // Tested before each pose is added, because a few frame groups can hold far more poses
        // than the frame limit suggests.
        if (poses.size() >= MAX_ALIAS_POSES) Host_Error("Mod_LoadAliasModel: %s has too many poses", name);
        poses.push_back({r.Take(pose_bytes)});
    };
    for (int i = 0; i < h.frame_count; i++) {
        alias_framedesc *f = &frames[i];
        int type = r.I32();
        // Taken before the frame's poses are added, so it is the index of the first of them. A
        // frame owns the poses from first_pose up to first_pose + pose_count - 1.
        f->first_pose = static_cast<int>(poses.size());
        if (type == 0) {
            f->pose_count = 1;
            f->interval = 0.1f;
            read_pose(f, true);
            widen(f->bbox_min, f->bbox_max);
            continue;
        }
        int n = r.I32();
        if (n < 1) Host_Error("Mod_LoadAliasModel: frame group %i of %s is empty", i, name);
        f->pose_count = n;
        memcpy(&f->bbox_min, r.Take(4), 4);
        memcpy(&f->bbox_max, r.Take(4), 4);
        // A group-only model still needs real bounds.
        widen(f->bbox_min, f->bbox_max);
        // All intervals of a group come before its poses, hence two loops. Just the first interval
        // is kept, and it serves for the whole group. Writing the test as !(interval > 0) also
        // refuses NaN, which interval <= 0 would let through.
        for (int j = 0; j < n; j++) {
            float interval = r.F32();
            if (!(interval > 0)) Host_Error("Mod_LoadAliasModel: interval<=0 in frame group %i of %s", i, name);
            if (j == 0) f->interval = interval;
        }
        for (int j = 0; j < n; j++) {
            // The box and name of a pose inside a group are read only to get past them. The
            // group's own box has already been counted in the bounds.
            alias_framedesc sub;
            read_pose(&sub, false);
        }
    }
    h.pose_count = static_cast<int>(poses.size());

    mod->type = mod_alias;
    mod->alias_generation = 1;
    mod->frame_count = h.frame_count;
    mod->sync_type = sync_type;
    mod->flags = flags;
    mod->radius = h.bounding_radius;
    // Turns the byte box into model units. With scale 0.5 and origin -20, a range of 10 to 200
    // becomes -15 to 80.
    for (int k = 0; k < 3; k++) {
        mod->mins[k] = bmin[k] * h.scale[k] + h.scale_origin[k];
        mod->maxs[k] = bmax[k] * h.scale[k] + h.scale_origin[k];
    }

    // Skins go to the texture manager in file order.
    char base[256];
    Mod_StripExtension(name, base, sizeof base);
    std::vector<int> skin_offsets(h.skin_count);
    for (int i = 0; i < h.skin_count; i++) {
        const skin_source &s = skins[i];
        char tname[MAX_TEXTURE_IDENTIFIER + 16];
        if (!s.group_count) {
            Com_sprintf(tname, sizeof tname, "%s_%i", base, i);
            // A replacement image is searched for by the name without its extension, such as
            // "progs/player_0". Its size comes from the last_image globals, so they have to be
            // used before another image is loaded.
            if (uint8_t *rgba = Img_Load(tname, 0)) {
                int64_t count = static_cast<int64_t>(last_image_width) * last_image_height;
                // One pixel that is not fully opaque is enough to register the whole image with
                // alpha.
                int alpha = 0;
                for (int64_t p = 0; p < count; p++)
                    if (rgba[4 * p + 3] != 255) { alpha = 1; break; }
                int texnum = GL_LoadTexture(tname, last_image_width, last_image_height, rgba, 0, alpha, 4);
                free(rgba);
                // Each skin has four texture slots, and a single skin fills them all with the same
                // number, so a lookup by slot works for single skins and groups alike. The
                // fullbright slots stay 0 from the memset, as a replacement gets no fullbright
                // texture.
                for (int k = 0; k < 4; k++) h.skin_textures[i][k] = texnum;
                h.replacement_skin = 1;
                continue;
            }
            int texnum = GL_LoadTexture(tname, w, hgt, s.images[0].data(), 1, 0, 1);
            int fb = HasFullbrights(s.images[0].data(), skin_bytes) ? Mod_UploadFullbright(tname, s.images[0].data(), w, hgt) : 0;
            for (int k = 0; k < 4; k++) {
                h.skin_textures[i][k] = texnum;
                h.fullbright_textures[i][k] = fb;
            }
            continue;
        }
        // Group images take the slot j & 3, so a fifth image, j = 4, lands in slot 0 again. Their
        // names keep the extension of the model, and no replacement is searched for.
        for (int j = 0; j < s.group_count; j++) {
            Com_sprintf(tname, sizeof tname, "%s_%i_%i", name, i, j);
            const uint8_t *px = s.images[j].data();
            h.skin_textures[i][j & 3] = GL_LoadTexture(tname, w, hgt, px, 1, 0, 1);
            h.fullbright_textures[i][j & 3] = HasFullbrights(px, skin_bytes) ? Mod_UploadFullbright(tname, px, w, hgt) : 0;
        }
        // Fills the free slots by repeating the group from its start: two images give 0 1 0 1,
        // three give 0 1 2 0. Going upwards matters, because with one image each slot copies the
        // one just before it.
        for (int j = s.group_count; j < 4; j++) {
            h.skin_textures[i][j] = h.skin_textures[i][j - s.group_count];
            h.fullbright_textures[i][j] = h.fullbright_textures[i][j - s.group_count];
        }
    }

    Mod_NameProperties(mod);
    // Runs after the rules based on the name, which begin by resetting the properties and would
    // wipe anything set earlier.
    R_ApplyModelScript(name, mod);

    CommandBuilder cb(tris, stverts, w, hgt);
    cb.Build();
    Con_DevWrite("%3i tri %3i vert %3i cmd\n", h.triangle_count, static_cast<int>(cb.order.size()),
                 static_cast<int>(cb.commands.size()));
    // Usually larger than vertex_count, because a vertex shared by several runs is stored once for
    // each of them.
    h.pose_verts = static_cast<int>(cb.order.size());

    // One block: header, frames, skin pixels, poses, commands.
    int64_t at = sizeof(alias_header);
    h.frames = static_cast<int>(at);
    at += static_cast<int64_t>(h.frame_count) * sizeof(alias_framedesc);
    for (int i = 0; i < h.skin_count; i++) {
        h.skin_pixels[i] = static_cast<int>(at);
        // Rounds the skin up to a multiple of four to keep what follows aligned: 63 bytes take 64,
        // and 64 stay 64. The total is tested within the loop so that the next offset still fits
        // an int.
        at += (skin_bytes + 3) & ~3;
        if (at > INT_MAX) Host_Error("Mod_LoadAliasModel: %s is too large", name);
    }
    // Kept in 64 bits until the full size has been tested, and narrowed into the header only after
    // that. All header offsets count from the start of the block, so they stay valid when the
    // cache copy lies at another address.
    int64_t posedata = at;
    at += static_cast<int64_t>(h.pose_count) * h.pose_verts * 4;
    int64_t commands = at;
    at += static_cast<int64_t>(cb.commands.size()) * 4;
    if (at > INT_MAX) Host_Error("Mod_LoadAliasModel: %s is too large", name);
    h.posedata = static_cast<int>(posedata);
    h.commands = static_cast<int>(commands);

    uint8_t *block = Mod_AliasAlloc(mod, at);
    memcpy(block, &h, sizeof h);
    memcpy(block + h.frames, frames.data(), frames.size() * sizeof(alias_framedesc));
    // For a group, only the first image goes into the block. The others exist just as textures.
    for (int i = 0; i < h.skin_count; i++) memcpy(block + h.skin_pixels[i], skins[i].images[0].data(), skin_bytes);
    trivertx *pose_out = reinterpret_cast<trivertx *>(block + posedata);
    // Writes every pose in the order the commands expect, repeating shared vertices, so drawing
    // can walk the pose and the command stream side by side.
    for (const pose_source &p : poses)
        for (int k : cb.order) memcpy(pose_out++, p.verts + 4 * k, 4);
    memcpy(block + commands, cb.commands.data(), cb.commands.size() * 4);

    Mod_MoveToCache(mod, block, at, mark);
}

// --- second generation ------------------------------------------------------------------------

void Mod_LoadZ2AliasModel(model *mod, const uint8_t *buffer, int length) {
    // Checks the file in place, then copies just the tables that are still needed into a new block
    // with its own offsets. Unlike the first generation loader it builds no strips, because the
    // file brings its own command list.
    int mark = Hunk_GetLowMark();
    const char *name = mod->name;
    // The header is 17 integers of 4 bytes, 68 in all, and is copied whole by the next lines.
    if (length < 68) Host_Error("%s is not a valid model", name);
    int32_t in[17];
    memcpy(in, buffer, sizeof in);
    for (int32_t &v : in) v = LE32(v);
    z2_header h;
    memset(&h, 0, sizeof h);
    h.ident = in[0];
    h.version = in[1];
    if (h.version != 8) Host_Error("%s has wrong version number (%i should be %i)", name, h.version, 8);
    h.skin_width = in[2];
    h.skin_height = in[3];
    h.frame_size = in[4];
    h.skin_count = in[5];
    h.vertex_count = in[6];
    h.st_count = in[7];
    h.triangle_count = in[8];
    h.command_count = in[9];
    h.frame_count = in[10];
    int ofs_skins = in[11], ofs_st = in[12], ofs_tris = in[13], ofs_frames = in[14], ofs_commands = in[15], ofs_end = in[16];

    mod->type = mod_alias;
    mod->alias_generation = 2;
    mod->flags = 0;
    mod->frame_count = h.frame_count;
    mod->sync_type = 1;

    int64_t block_size = static_cast<int64_t>(ofs_end) + 4164;
    if (block_size < 1 || block_size >= MAX_Z2_BLOCK) Host_Error("%s is not a valid model", name);
    for (int ofs : {ofs_skins, ofs_st, ofs_tris, ofs_frames, ofs_commands})
        if (ofs < 1 || ofs >= ofs_end) Host_Error("%s is not a valid model", name);
    if (h.triangle_count < 1 || h.triangle_count > MAX_Z2_TRIS)
        Host_Error("%s has invalid number of triangles: %i", name, h.triangle_count);
    if (h.vertex_count < 1 || h.vertex_count > MAX_Z2_VERTS)
        Host_Error("%s has invalid number of vertices: %i", name, h.vertex_count);
    if (h.frame_count < 1 || h.frame_count > MAX_Z2_FRAMES)
        Host_Error("%s has invalid number of frames: %i", name, h.frame_count);
    if (h.skin_count < 0 || h.skin_count > MAX_Z2_SKINS)
        Host_Error("%s has invalid number of skins: %i", name, h.skin_count);

    // Every table must lie between the header and the end, and the end inside the file.
    if (ofs_end > length || h.frame_size != 40 + 4 * h.vertex_count || h.st_count < 0 || h.command_count < 1)
        Host_Error("%s is not a valid model", name);
    // The count is widened to 64 bits, so the product cannot wrap even for st_count and
    // command_count, which have no upper limit of their own. A table may end exactly at ofs_end.
    auto inside = [&](int ofs, int64_t count, int64_t record) { return ofs + count * record <= ofs_end; };
    if (!inside(ofs_skins, h.skin_count, 64) || !inside(ofs_st, h.st_count, 4) || !inside(ofs_tris, h.triangle_count, 12) ||
        !inside(ofs_frames, h.frame_count, h.frame_size) || !inside(ofs_commands, h.command_count, 4))
        Host_Error("%s is not a valid model", name);

    // Skins: replacement images by the names the file gives, else "<model>.pcx".
    for (int i = 0; i < h.skin_count; i++) {
        const char *skin = reinterpret_cast<const char *>(buffer + ofs_skins + 64 * i);
        // The name is passed on as a C string, so a zero byte must lie within its 64 bytes.
        // Without one, reading would run on into the next record.
        if (!memchr(skin, 0, 64)) Host_Error("%s has an unterminated skin name", name);
        int texnum = Img_LoadTexture(skin, 1, 1);
        // A texture number of 0 means that no image was found under the name in the file.
        if (!texnum) {
            char pcx[300];
            Com_sprintf(pcx, sizeof pcx, "%s.pcx", name);
            texnum = Img_LoadTexture(pcx, 1, 1);
        }
        h.skin_textures[i] = texnum;
    }

    const uint8_t *tris = buffer + ofs_tris;
    // A triangle record is 12 bytes: three 16-bit vertex indexes, then three 16-bit texture
    // coordinate indexes. Every index is checked here because the table is later copied into the
    // block as it is.
    for (int i = 0; i < h.triangle_count; i++)
        for (int k = 0; k < 3; k++) {
            uint16_t v, st;
            memcpy(&v, tris + 12 * i + 2 * k, 2);
            memcpy(&st, tris + 12 * i + 6 + 2 * k, 2);
            if (v >= h.vertex_count || st >= h.st_count) Host_Error("%s has invalid vertex indices", name);
        }

    // Commands: runs of (s, t, vertex) triples ending with a 0 count.
    std::vector<int32_t> cmds(h.command_count);
    memcpy(cmds.data(), buffer + ofs_commands, cmds.size() * 4);
    for (int32_t &c : cmds) c = LE32(c);
    // Walks the list the way a drawing loop would, so such a loop can later run without checks of
    // its own. The 0 must be found inside the list.
    for (size_t i = 0;;) {
        if (i >= cmds.size()) Host_Error("%s has an unterminated command list", name);
        int32_t count = cmds[i++];
        if (!count) break;
        // This value has no positive counterpart in 32 bits, so it is refused before its size is
        // worked out.
        if (count == INT32_MIN) Host_Error("%s has invalid vertex indices", name);
        int64_t n = count < 0 ? -static_cast<int64_t>(count) : count;
        // A count of -4 at index 0 leaves i at 1 and needs 12 more entries, so the list must hold
        // at least 13. The closing 0 is looked for at index 13 on the next turn.
        if (static_cast<int64_t>(i) + 3 * n > static_cast<int64_t>(cmds.size()))
            Host_Error("%s has an unterminated command list", name);
        for (int64_t j = 0; j < n; j++, i += 3)
            if (cmds[i + 2] < 0 || cmds[i + 2] >= h.vertex_count) Host_Error("%s has invalid vertex indices", name);
    }

    // Bounds over every vertex of every frame, stored as integers.
    double mins[3] = {1e30, 1e30, 1e30}, maxs[3] = {-1e30, -1e30, -1e30};
    // A frame begins with three scales and three translations, and its vertices start at byte 40
    // with 4 bytes each. Only the first three bytes of a vertex are coordinates: byte 100 with
    // scale 0.5 and translation -20 gives 30.
    for (int f = 0; f < h.frame_count; f++) {
        const uint8_t *fr = buffer + ofs_frames + static_cast<int64_t>(f) * h.frame_size;
        float scale[3], translate[3];
        for (int k = 0; k < 3; k++) {
            memcpy(&scale[k], fr + 4 * k, 4);
            memcpy(&translate[k], fr + 12 + 4 * k, 4);
            if (!std::isfinite(scale[k]) || !std::isfinite(translate[k])) Host_Error("%s is not a valid model", name);
        }
        for (int v = 0; v < h.vertex_count; v++)
            for (int k = 0; k < 3; k++) {
                double c = fr[40 + 4 * v + k] * double(scale[k]) + translate[k];
                if (c < mins[k]) mins[k] = c;
                if (c > maxs[k]) maxs[k] = c;
            }
    }
    for (int k = 0; k < 3; k++) {
        // The conversion drops the fraction towards zero, so 15.7 becomes 15 and -15.7 becomes
        // -15. The clamp to a billion comes first, because converting a double too large for the
        // integer type is undefined.
        mod->mins[k] = static_cast<float>(static_cast<int64_t>(std::fmax(-1e9, std::fmin(1e9, mins[k]))));
        mod->maxs[k] = static_cast<float>(static_cast<int64_t>(std::fmax(-1e9, std::fmin(1e9, maxs[k]))));
    }
    Mod_ClearProperties(mod);

    // The block: header with the skin numbers, then triangles, frames and commands.
    int64_t at = sizeof(z2_header);
    // The skin names and texture coordinates are not copied, so their offsets are 0. The texture
    // numbers in the header take the place of the names.
    h.ofs_skins = 0;
    h.ofs_st = 0;
    h.ofs_tris = static_cast<int>(at);
    at += static_cast<int64_t>(h.triangle_count) * 12;
    h.ofs_frames = static_cast<int>(at);
    at += static_cast<int64_t>(h.frame_count) * h.frame_size;
    h.ofs_commands = static_cast<int>(at);
    at += static_cast<int64_t>(h.command_count) * 4;
    h.ofs_end = static_cast<int>(at);

    uint8_t *block = Mod_AliasAlloc(mod, at);
    memcpy(block, &h, sizeof h);
    memcpy(block + h.ofs_tris, tris, static_cast<size_t>(h.triangle_count) * 12);
    memcpy(block + h.ofs_frames, buffer + ofs_frames, static_cast<size_t>(h.frame_count) * h.frame_size);
    // Copies from cmds and not from the file, since cmds already is in host byte order.
    memcpy(block + h.ofs_commands, cmds.data(), cmds.size() * 4);
    Mod_MoveToCache(mod, block, at, mark);
}

// --- the built-in effect model --------------------------------------------------------------

// A minimal first-generation model (one 8 x 8 skin, one triangle, one frame)
// that stands in for every "progs/fx_" name: such models are drawn by their
// particle effects only.
const uint8_t *Mod_BuiltinEffectImage(int *length) {
    // Built on the first call and kept for the rest of the program, so the pointer returned stays
    // valid and the caller must not free it. The bytes have to follow the read order of
    // Mod_LoadAliasModel exactly. The finished image is 244 bytes: 84 of header, 68 of skin, 36 of
    // texture coordinates, 16 of triangle and 40 of frame.
    static std::vector<uint8_t> image;
    if (image.empty()) {
        // Appends the lowest byte first, whatever the host order, because the loader reads
        // little-endian: 6 becomes 6, 0, 0, 0.
        auto u32 = [](uint32_t v) { for (int i = 0; i < 4; i++) image.push_back(static_cast<uint8_t>(v >> (8 * i))); };
        auto f32 = [&](float f) { uint32_t v; memcpy(&v, &f, 4); u32(v); };
        image.insert(image.end(), {'K', 'X', 'P', 'O'});
        u32(6);
        for (int k = 0; k < 3; k++) f32(1);   // scale
        for (int k = 0; k < 3; k++) f32(0);   // scale origin
        f32(1);                                 // bounding radius
        for (int k = 0; k < 3; k++) f32(0);   // eye position
        u32(1); u32(8); u32(8);                 // skins, width, height
        u32(3); u32(1); u32(1);                 // vertices, triangles, frames
        u32(0); u32(0); f32(1);                 // sync type, flags, size
        // Skin type 0, a single image, so no count or intervals follow.
        u32(0);
        image.insert(image.end(), 64, 0);       // the skin
        const int st[3][3] = {{0, 0, 0}, {0, 7, 0}, {0, 0, 7}};
        for (const auto &v : st) for (int x : v) u32(x);
        u32(1); u32(0); u32(1); u32(2);         // the triangle
        u32(0);                                 // a single frame
        // The corners of the frame's box, (0, 0, 0) and (1, 1, 1), each with a fourth byte. With
        // scale 1 and origin 0 the model gets bounds from 0 to 1 on each axis.
        image.insert(image.end(), {0, 0, 0, 0, 1, 1, 1, 0});
        const char fname[16] = "fx";
        image.insert(image.end(), fname, fname + 16);
        // Three vertices of four bytes, at (0, 0, 0), (1, 0, 0) and (0, 1, 0). Their number must
        // match the vertex count of 3 written in the header.
        image.insert(image.end(), {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0});
    }
    *length = static_cast<int>(image.size());
    return image.data();
}
