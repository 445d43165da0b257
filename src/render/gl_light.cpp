// Lightmaps, light styles and dynamic lights: every lit surface's samples are
// packed into 128 x 128 RGBA blocks, rebuilt in place when a style value or a
// dynamic light changes them and uploaded as one changed row range per block;
// the light below a point is sampled for models.
#include "render/render.h"

#include "client/client.h"
#include "core/console.h"
#include "core/host.h"
#include "core/vecmath.h"
#include "models/texman.h"
#include "render/gl_local.h"

#include <cmath>
#include <cstring>
#include <vector>

// Turns stored light samples and moving lights into lightmap texels, and answers how bright a
// point is. At map load R_BuildAllLightmaps gives each lit surface a place in a block, fills it
// and uploads the blocks. During a frame the style values and light marks have to be current
// before R_RefreshSurfaceLightmap compares them with what a surface was last built from; it
// rebuilds in memory, and R_BindLightmapBlock later sends the changed rows. Marks count for one
// r_scene_frame, and R_SetLightModel decides in which frame of reference lights are applied.
// R_SampleLight stands apart: it traces down through the world tree and reads the stored samples
// directly, without the blocks.
int d_lightstylevalue[MAX_LIGHT_STYLE_VALUES];
int lightmap_texture_base;
lightmap_block lightmap_blocks[MAX_LIGHTMAP_BLOCKS];
int lightmap_blocks_used;
float r_light_spot[3];
mplane *r_light_plane;

// Backing memory by block number. It grows but is not shrunk here, so a later map reuses it; old
// texels can remain in parts that no surface has written.
static std::vector<uint8_t> block_store[MAX_LIGHTMAP_BLOCKS];
// Scratch sums for the one surface being built, three ints per sample. Values carry 7 fraction
// bits, so 255 << 7 is full brightness. R_BuildSurfaceLightmap must reject larger surfaces before
// anything is written here.
static int accumulator[MAX_LIGHTMAP_SAMPLES * MAX_LIGHTMAP_SAMPLES * 3];
// Goes up once per light in MarkLightsThroughLeafs; a surface stamped with the current value has
// already been tested for that light.
static int light_check_counter;
// The model whose light data the surfaces being built or refreshed belong to,
// and where the entity showing it stands (nothing for the world): its planes
// and texture axes are in the entity's own frame, so dynamic lights are taken
// into that frame both when they mark its surfaces and when they light them.
static const model *light_model;
static bool light_placed, light_rotated;
static float light_entity_origin[3], light_entity_axes[3][3];   // forward, right, up

// Has to be called before an entity's surfaces are marked by R_MarkSubmodelLights or refreshed,
// and again with no entity before world surfaces are refreshed. Otherwise AddDynamicLights would
// shift the lights by the last entity's position. The entity's origin and angles are copied, so
// later movement needs another call.
void R_SetLightModel(const model *mod, const entity *placed) {
    light_model = mod;
    light_placed = placed != nullptr;
    light_rotated = false;
    if (!placed) return;
    for (int k = 0; k < 3; k++) light_entity_origin[k] = placed->origin[k];
    light_rotated = placed->angles[0] || placed->angles[1] || placed->angles[2];
    if (light_rotated) AngleVectors(placed->angles, light_entity_axes[0], light_entity_axes[1], light_entity_axes[2]);
}

// A dynamic light's origin in the frame of the model being lit (the same
// turn the view origin takes for a rotated brush entity).
static void LightOrigin(const dlight &dl, float out[3]) {
    if (!light_placed) {
        for (int k = 0; k < 3; k++) out[k] = dl.origin[k];
        return;
    }
    float rel[3];
    for (int k = 0; k < 3; k++) rel[k] = dl.origin[k] - light_entity_origin[k];
    if (!light_rotated) {
        for (int k = 0; k < 3; k++) out[k] = rel[k];
        return;
    }
    out[0] = Dot(rel, light_entity_axes[0]);
    // AngleVectors yields a right vector, while the model's y axis points left, hence the minus
    // sign.
    out[1] = -Dot(rel, light_entity_axes[1]);
    out[2] = Dot(rel, light_entity_axes[2]);
}


// --- light styles ---------------------------------------------------------------------------

int R_LightStyleValue(const char *map, int length, double time) {
    // An empty style gives steady normal light, which also keeps the modulo below from dividing by
    // zero.
    if (length <= 0) return LIGHT_STYLE_NORMAL;
    if (length > MAX_STYLESTRING) length = MAX_STYLESTRING;
    double tenths = std::floor(time * 10);
    // Negative or non-finite time counts as 0, so the index cannot go below the string. The fmod
    // keeps the number small enough to convert to an integer for however large a time.
    if (!std::isfinite(tenths) || tenths < 0) tenths = 0;
    long long t = static_cast<long long>(std::fmod(tenths, 1e15));
    int letter = static_cast<unsigned char>(map[t % length]) - 'a';
    // A letter outside a..z would give negative or runaway light.
    if (letter < 0) letter = 0;
    if (letter > 'z' - 'a') letter = 'z' - 'a';
    // Ten letters play per second and the string repeats. With "az" at time 0.35, tenths is 3 and
    // 3 % 2 picks 'z', giving 25 * 25 = 625; 'a' gives 0 and 'm' gives 300.
    return letter * 25;
}

void R_AnimateLightStyles() {
    for (int i = 0; i < MAX_LIGHTSTYLES; i++)
        d_lightstylevalue[i] = R_LightStyleValue(cl_lightstyle[i].map, cl_lightstyle[i].length, cl.time);
}

// --- blocks -----------------------------------------------------------------------------------

static void ResetBlock(lightmap_block &b) {
    // skyline holds, for each column, the first free row. A zero in column 0 means the whole block
    // is unused, because R_AllocBlock takes the leftmost of equally low places and so starts an
    // empty block at column 0.
    memset(b.skyline, 0, sizeof b.skyline);
    b.modified = false;
    // The changed range starts past the far edges with no size, so any surface placed inside the
    // block pulls its start back.
    b.changed_left = BLOCK_WIDTH;
    b.changed_top = BLOCK_HEIGHT;
    b.changed_width = b.changed_height = 0;
    b.chain = nullptr;
    b.width = BLOCK_WIDTH;
    b.height = BLOCK_HEIGHT;
    b.oversized = false;
    // The memory stays in block_store; clearing the pointer makes BlockData check the size again
    // before the next use.
    b.data = nullptr;
}

void R_ClearLightmapBlocks() {
    for (int i = 0; i < MAX_LIGHTMAP_BLOCKS; i++) ResetBlock(lightmap_blocks[i]);
    lightmap_blocks_used = 0;
}

// Memory is attached on first use from the block's present width and height. Whoever changes those
// must also clear data, as R_AllocBlock does for an oversized block, or the old, smaller buffer
// would be written past its end.
static uint8_t *BlockData(int n) {
    lightmap_block &b = lightmap_blocks[n];
    if (!b.data) {
        size_t size = static_cast<size_t>(b.width) * b.height * 4;
        if (block_store[n].size() < size) block_store[n].resize(size);
        b.data = block_store[n].data();
    }
    return b.data;
}

static int PowerOfTwoAtLeast(int v) {
    int p = 1;
    while (p < v) p <<= 1;
    return p;
}

// Returns the block number and the texel position of the lightmap's corner. Blocks are tried in
// order, and an empty one accepts any lightmap of normal size, so the used blocks form an unbroken
// run from 0. R_BuildAllLightmaps depends on that when it stops at the first unused block.
int R_AllocBlock(int width, int height, int *x_out, int *y_out) {
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    // A lightmap larger than a block gets an empty block of its own, sized up
    // to hold it (the texture coordinates follow the block's own size).
    if (width > BLOCK_WIDTH || height > BLOCK_HEIGHT) {
        for (int n = 0; n < MAX_LIGHTMAP_BLOCKS; n++) {
            lightmap_block &b = lightmap_blocks[n];
            if (b.skyline[0] || b.oversized) continue;
            bool empty = true;
            for (int i = 0; i < BLOCK_WIDTH && empty; i++) empty = b.skyline[i] == 0;
            if (!empty) continue;
            b.oversized = true;
            // Sides are rounded up to powers of two and never fall below the normal size: 200 by
            // 60 samples get a 256 by 128 block.
            b.width = PowerOfTwoAtLeast(width < BLOCK_WIDTH ? BLOCK_WIDTH : width);
            b.height = PowerOfTwoAtLeast(height < BLOCK_HEIGHT ? BLOCK_HEIGHT : height);
            b.data = nullptr;
            // Marks each column as full, so the block no longer looks empty to the search above.
            for (int i = 0; i < BLOCK_WIDTH; i++) b.skyline[i] = BLOCK_HEIGHT;
            *x_out = *y_out = 0;
            if (n + 1 > lightmap_blocks_used) lightmap_blocks_used = n + 1;
            return n;
        }
    } else {
        for (int n = 0; n < MAX_LIGHTMAP_BLOCKS; n++) {
            lightmap_block &b = lightmap_blocks[n];
            if (b.oversized) continue;
            // Looks for the span of columns whose tallest entry is lowest. For width 2 over a
            // skyline of 5 3 3 9, x = 0 gives 5, x = 1 gives 3, and x = 2 is dropped at once
            // because 3 is not below the best. The lightmap goes to column 1, row 3.
            int best = BLOCK_HEIGHT, best_x = 0;
            for (int x = 0; x <= BLOCK_WIDTH - width; x++) {
                int tallest = 0, j;
                for (j = 0; j < width; j++) {
                    if (b.skyline[x + j] >= best) break;
                    if (b.skyline[x + j] > tallest) tallest = b.skyline[x + j];
                }
                if (j == width) {
                    best = tallest;
                    best_x = x;
                }
            }
            // If no span was found, best is still BLOCK_HEIGHT, and since height is at least 1
            // this test rejects the block too.
            if (best + height > BLOCK_HEIGHT) continue;
            for (int i = 0; i < width; i++) b.skyline[best_x + i] = best + height;
            *x_out = best_x;
            *y_out = best;
            if (n + 1 > lightmap_blocks_used) lightmap_blocks_used = n + 1;
            return n;
        }
    }
    // Control must not come back from this call: there is no block number left to return.
    Host_Error("AllocBlock: full, %i unable to find room for %i by %i lightmap", MAX_LIGHTMAP_BLOCKS, width, height);
}

// --- building ---------------------------------------------------------------------------------

// A texture-space distance as a whole number. Huge texture vectors of a damaged
// map, or a far point, give values past any int: they are held at a bound far
// beyond every surface's extents, so that sums made of them stay in range too.
static int TexelDistance(float v) { return COM_ClampToInt(v, -1e9, 1e9); }

bool R_DlightLive(int i) { return cl_dlights[i].radius != 0 && cl_dlights[i].die >= cl.time; }

// Adds the marked lights onto the style light already summed in accumulator, so it has to run
// after that sum. The surface's plane and texture axes are in model space, which is why each light
// goes through LightOrigin first.
static void AddDynamicLights(msurface *surf) {
    int smax = (surf->tex_extents[0] >> 4) + 1, tmax = (surf->tex_extents[1] >> 4) + 1;
    const mtexinfo *tex = surf->texinfo;
    for (int i = 0; i < MAX_DLIGHTS; i++) {
        if (!(surf->dlight_bits & (1u << (i & 31)))) continue;
        // Tested again here, since a mark only says that the light was near when it was made.
        if (!R_DlightLive(i)) continue;
        const dlight &dl = cl_dlights[i];
        float origin[3];
        LightOrigin(dl, origin);
        float d = Dot(origin, surf->plane->normal) - surf->plane->dist;
        // What is left of the radius once the distance to the plane is used up. With radius 200
        // and a plane 50 away, rad is 150; a minlight of 32 then limits the lit area to texels
        // nearer than 118.
        float rad = dl.radius - std::fabs(d);
        float minlight = dl.minlight;
        if (rad < minlight) continue;
        minlight = rad - minlight;
        float impact[3];
        for (int k = 0; k < 3; k++) impact[k] = origin[k] - surf->plane->normal[k] * d;
        // Position of the light's foot on the surface, in texture units from the surface's corner.
        // Samples lie 16 units apart, so an extent of 64 has 5 samples.
        float ls = Dot(impact, tex->vecs[0]) + tex->vecs[0][3] - surf->tex_mins[0];
        float lt = Dot(impact, tex->vecs[1]) + tex->vecs[1][3] - surf->tex_mins[1];
        int cr = static_cast<int>(dl.color[0] * 256), cg = static_cast<int>(dl.color[1] * 256),
            cb = static_cast<int>(dl.color[2] * 256);
        int *acc = accumulator;
        for (int t = 0; t < tmax; t++) {
            int td = TexelDistance(lt - t * 16);
            if (td < 0) td = -td;
            for (int s = 0; s < smax; s++, acc += 3) {
                int sd = TexelDistance(ls - s * 16);
                if (sd < 0) sd = -sd;
                // Distance without a square root: the longer side plus half the shorter, so 40 and
                // 30 give 55 where the true value is 50. With both held to 1e9 the sum is at most
                // 1.5e9 and fits an int.
                int dist = sd > td ? sd + (td >> 1) : td + (sd >> 1);
                if (dist < minlight) {
                    // Falls off linearly. With rad 150 and dist 30 the amount is 120; a color of
                    // 1.0 scales it by 256 to 30720, which is 240 after the final shift by 7.
                    int amount = static_cast<int>(rad - dist);
                    acc[0] += amount * cr;
                    acc[1] += amount * cg;
                    acc[2] += amount * cb;
                }
            }
        }
    }
}

// Sums style maps and dynamic lights in accumulator, then writes clamped RGBA texels at the
// surface's place in its block. It touches memory only; the caller records the changed range or
// uploads the block.
void R_BuildSurfaceLightmap(msurface *surf) {
    if (surf->lightmap_block < 0 || surf->lightmap_block >= MAX_LIGHTMAP_BLOCKS) return;
    int smax = (surf->tex_extents[0] >> 4) + 1, tmax = (surf->tex_extents[1] >> 4) + 1;
    if (smax > MAX_LIGHTMAP_SAMPLES || tmax > MAX_LIGHTMAP_SAMPLES) return;   // never larger than the accumulator
    int size = smax * tmax;
    bool dynamic = surf->dlight_frame == r_scene_frame;
    // Remembered so that the first refresh after the light has gone rebuilds once more and removes
    // its glow.
    surf->cached_dlight = dynamic;
    r_stats.lightmaps_rebuilt++;

    // A model without light data is drawn at full brightness, and dynamic lights are not added to
    // it.
    if (!light_model || !light_model->light_data) {
        for (int i = 0; i < size * 3; i++) accumulator[i] = 255 << 7;
    } else {
        memset(accumulator, 0, sizeof(int) * 3 * size);
        if (const uint8_t *lm = surf->samples) {
            // samples holds one complete RGB map per style, one after another in the order of
            // styles; 255 ends the list.
            for (int map = 0; map < MAX_LIGHTMAPS_STYLES && surf->styles[map] != 255; map++) {
                int scale = d_lightstylevalue[surf->styles[map]];
                // Keeps the value used, which R_RefreshSurfaceLightmap compares with the current
                // one to notice a style change.
                surf->cached_light[map] = scale;
                for (int i = 0; i < size * 3; i++) accumulator[i] += lm[i] * scale;
                lm += size * 3;
            }
        }
        if (dynamic) AddDynamicLights(surf);
    }

    lightmap_block &b = lightmap_blocks[surf->lightmap_block];
    uint8_t *data = BlockData(surf->lightmap_block);
    int stride = b.width * 4;
    uint8_t *dest = data + (static_cast<size_t>(surf->light_t) * b.width + surf->light_s) * 4;
    const int *acc = accumulator;
    for (int t = 0; t < tmax; t++, dest += stride) {
        uint8_t *o = dest;
        for (int s = 0; s < smax; s++, acc += 3, o += 4) {
            for (int c = 0; c < 3; c++) {
                // A sample of 100 under style value 300 sums to 30000 and becomes 234; a sample of
                // 200 would become 468 and is held at 255.
                int v = acc[c] >> 7;
                o[c] = static_cast<uint8_t>(v > 255 ? 255 : v < 0 ? 0 : v);
            }
            o[3] = 255;
        }
    }
}

static void CreateSurfaceLightmap(msurface *surf) {
    // -1 means no lightmap; the build and refresh functions return early on it.
    surf->lightmap_block = -1;
    if (surf->flags & (SURF_SKY | SURF_LIQUID)) return;
    int smax = (surf->tex_extents[0] >> 4) + 1, tmax = (surf->tex_extents[1] >> 4) + 1;
    // Only special mappings can be this large; they are drawn without a lightmap.
    if (smax > MAX_LIGHTMAP_SAMPLES || tmax > MAX_LIGHTMAP_SAMPLES) return;
    surf->lightmap_block = R_AllocBlock(smax, tmax, &surf->light_s, &surf->light_t);
    R_BuildSurfaceLightmap(surf);
}

// Creates the texture's storage at the block's own size. This must happen before R_UploadBlock can
// replace rows in it. The full image includes all pending changes, so the changed range is
// emptied.
static void UploadWholeBlock(int n) {
    lightmap_block &b = lightmap_blocks[n];
    uint8_t *data = BlockData(n);
    b.modified = false;
    b.changed_left = BLOCK_WIDTH;
    b.changed_top = BLOCK_HEIGHT;
    b.changed_width = b.changed_height = 0;
    if (!gl_available) return;
    GL_Bind(lightmap_texture_base + n);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, 4, b.width, b.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
    r_stats.lightmap_uploads++;
}

void R_BuildAllLightmaps() {
    // The map's textures were bound while loading: the remembered binds are stale.
    GL_InvalidateBinds();
    R_ClearLightmapBlocks();
    // Marks made for another frame number do not count as dynamic light during this build.
    r_scene_frame = 1;
    // The texture numbers are reserved once and kept for later maps; block n uses
    // lightmap_texture_base + n.
    if (!lightmap_texture_base) {
        lightmap_texture_base = next_texture_number;
        next_texture_number += MAX_LIGHTMAP_BLOCKS;
    }
    for (int j = 1; j < MAX_MODELS; j++) {
        model *m = cl.model_precache[j];
        if (!m) break;
        if (m->name[0] == '*' || m->type != mod_brush) continue;
        // Set before the surfaces are built, because R_BuildSurfaceLightmap looks at this model's
        // light_data to choose between real samples and full brightness.
        light_model = m;
        for (int i = 0; i < m->surface_count; i++) {
            msurface *surf = &m->surface_list[i];
            CreateSurfaceLightmap(surf);
            // Comes after the placement above, since the polygon's lightmap coordinates depend on
            // the block and position the surface was given.
            if (!(surf->flags & (SURF_SKY | SURF_LIQUID))) R_BuildSurfacePolygon(m, surf);
        }
    }
    light_model = cl.worldmodel;
    for (int n = 0; n < MAX_LIGHTMAP_BLOCKS; n++) {
        if (!lightmap_blocks[n].skyline[0]) break;
        UploadWholeBlock(n);
    }
}

// --- refreshing and uploading -------------------------------------------------------------------

void R_RefreshSurfaceLightmap(msurface *surf) {
    r_stats.brush_polys++;
    if (surf->flags & (SURF_SKY | SURF_LIQUID)) return;
    if (surf->lightmap_block < 0 || surf->lightmap_block >= MAX_LIGHTMAP_BLOCKS) return;
    lightmap_block &b = lightmap_blocks[surf->lightmap_block];
    // Done before the early return below, so unchanged surfaces are queued as well. A surface must
    // not be queued twice before the chain is emptied, or the list would run in a circle.
    if (surf->polys) {
        surf->polys->chain = b.chain;
        b.chain = surf->polys;
    }
    bool rebuild = surf->dlight_frame == r_scene_frame || surf->cached_dlight;
    for (int map = 0; !rebuild && map < MAX_LIGHTMAPS_STYLES && surf->styles[map] != 255; map++)
        rebuild = d_lightstylevalue[surf->styles[map]] != surf->cached_light[map];
    // With r_dynamic at 0 the texels stay as last built.
    if (!rebuild || !r_dynamic.value) return;

    int smax = (surf->tex_extents[0] >> 4) + 1, tmax = (surf->tex_extents[1] >> 4) + 1;
    b.modified = true;
    // The start is moved first and the range lengthened by the same amount, so its end stays put;
    // the two checks further down then extend the end. Rows 40 to 49 joined by a surface at row 30
    // with 5 rows become top 30, height 20.
    if (surf->light_t < b.changed_top) {
        b.changed_height += b.changed_top - surf->light_t;
        b.changed_top = surf->light_t;
    }
    if (surf->light_s < b.changed_left) {
        b.changed_width += b.changed_left - surf->light_s;
        b.changed_left = surf->light_s;
    }
    if (surf->light_s + smax > b.changed_left + b.changed_width) b.changed_width = surf->light_s - b.changed_left + smax;
    if (surf->light_t + tmax > b.changed_top + b.changed_height) b.changed_height = surf->light_t - b.changed_top + tmax;
    R_BuildSurfaceLightmap(surf);
}

// Works on whichever texture is bound, so the block's texture must be bound beforehand, as
// R_BindLightmapBlock does.
void R_UploadBlock(int n) {
    if (n < 0 || n >= MAX_LIGHTMAP_BLOCKS) return;
    lightmap_block &b = lightmap_blocks[n];
    if (!b.modified) return;
    int top = b.changed_top, height = b.changed_height;
    if (top < 0) top = 0;
    if (top + height > b.height) height = b.height - top;
    if (gl_available && height > 0) {
        const uint8_t *data = BlockData(n);
        // Sends whole rows from column 0: their texels lie in one unbroken piece of memory,
        // whereas a narrower rectangle would need a row length set.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, top, b.width, height, GL_RGBA, GL_UNSIGNED_BYTE,
                        data + static_cast<size_t>(top) * b.width * 4);
        r_stats.lightmap_uploads++;
    }
    b.modified = false;
    b.changed_left = BLOCK_WIDTH;
    b.changed_top = BLOCK_HEIGHT;
    b.changed_width = b.changed_height = 0;
}

void R_BindLightmapBlock(int n) {
    if (n < 0 || n >= MAX_LIGHTMAP_BLOCKS) return;
    GL_Bind(lightmap_texture_base + n);
    if (lightmap_blocks[n].modified) R_UploadBlock(n);
}

// --- dynamic-light marking --------------------------------------------------------------------

static void MarkSurface(msurface *surf, uint32_t bit) {
    // The first mark in a frame discards the bits of earlier frames, so no separate pass has to
    // clear them.
    if (surf->dlight_frame != r_scene_frame) {
        surf->dlight_bits = 0;
        surf->dlight_frame = r_scene_frame;
    }
    surf->dlight_bits |= bit;
}

// Descends the node tree and marks surfaces within the light's radius. Nodes have contents 0, and
// any other value is a leaf and ends the walk. A light farther from the plane than its radius
// follows one side; otherwise the front side is handled by recursion and the back side by the
// loop, with depth limiting the recursion.
static void MarkLightsRecursive(const float *origin, float radius, uint32_t bit, model *mod, mnodebase *base, int depth) {
    while (base && base->contents == 0 && depth < 4096) {
        mnode *node = static_cast<mnode *>(base);
        const mplane *plane = node->plane;
        float d = Dot(origin, plane->normal) - plane->dist;
        if (d > radius) {
            base = node->children[0];
            continue;
        }
        if (d < -radius) {
            base = node->children[1];
            continue;
        }
        int first = node->first_face, count = node->face_count;
        if (first + count <= mod->surface_count) {
            for (int i = 0; i < count; i++) {
                msurface *surf = &mod->surface_list[first + i];
                const mtexinfo *tex = surf->texinfo;
                float impact[3];
                for (int k = 0; k < 3; k++) impact[k] = origin[k] - surf->plane->normal[k] * d;
                float st[2];
                for (int a = 0; a < 2; a++) {
                    float l = Dot(impact, tex->vecs[a]) + tex->vecs[a][3] - surf->tex_mins[a];
                    int s = TexelDistance(l + 0.5f);
                    // Takes the nearest position inside the surface's extents; what remains is how
                    // far the light's foot lies outside. At -20 the nearest is 0 and the remainder
                    // -20, while a foot inside leaves less than one unit.
                    if (s < 0) s = 0;
                    if (s > surf->tex_extents[a]) s = surf->tex_extents[a];
                    st[a] = static_cast<float>(TexelDistance(l - s));
                }
                if (d * d + st[0] * st[0] + st[1] * st[1] < radius * radius) MarkSurface(surf, bit);
            }
        }
        if (node->children[0]->contents == 0)
            MarkLightsRecursive(origin, radius, bit, mod, node->children[0], depth + 1);
        base = node->children[1];
        depth++;
    }
}

// Marks through the visibility of the light's leaf: only visible leafs near it are tested.
static void MarkLightsThroughLeafs(const dlight &dl, uint32_t bit, model *world, mleaf *light_leaf) {
    // Twice the radius, so this marks more widely than the tree walk. AddDynamicLights still
    // applies the real radius per texel, so an extra mark costs a rebuild but adds no light.
    float reach = dl.radius * 2;
    light_check_counter++;
    int leafs = world->leaf_count;
    // Bit 0 of the row stands for leaf_list[1], so the count must stay one below the array size.
    if (leafs > world->leaf_array_count - 1) leafs = world->leaf_array_count - 1;
    const uint8_t *in = light_leaf->vis_row;
    const uint8_t *end = world->vis_data + world->vis_size;
    int leaf = 0;
    while (leaf < leafs && in < end) {
        int byte = *in++;
        // The row is run-length packed: a zero byte is followed by the number of zero bytes it
        // replaces, each covering 8 leafs. The bytes 5, 0, 3 select leaf_list[1] and leaf_list[3],
        // then skip 24 leafs.
        if (!byte) {
            if (in >= end) break;
            leaf += 8 * *in++;
            continue;
        }
        for (int bitn = 0; bitn < 8 && leaf < leafs; bitn++, leaf++) {
            if (!(byte & (1 << bitn))) continue;
            mleaf *l = &world->leaf_list[leaf + 1];
            // Leafs not stamped with the current r_vis_frame are passed over, so visit_frame has
            // to be up to date before lights are marked.
            if (l->visit_frame != r_vis_frame || l->contents == CONTENTS_SOLID) continue;
            bool outside = false;
            for (int k = 0; k < 3 && !outside; k++)
                outside = l->minmaxs[k] > dl.origin[k] + reach || l->minmaxs[3 + k] < dl.origin[k] - reach;
            if (outside) continue;
            for (int m = 0; m < l->marksurface_count; m++) {
                msurface *surf = l->first_marksurface[m];
                if (surf->light_check == light_check_counter) continue;
                surf->light_check = light_check_counter;
                float raw = Dot(dl.origin, surf->plane->normal) - surf->plane->dist;
                // The sign is turned for surfaces facing against their plane, so that a negative d
                // means behind the face. The foot below still needs the unturned distance.
                float d = (surf->flags & SURF_BACKSIDE) ? -raw : raw;
                if (d < -0.25f || d >= reach) continue;
                // The foot of the perpendicular from the light onto the plane.
                float impact[3];
                for (int k = 0; k < 3; k++) impact[k] = dl.origin[k] - surf->plane->normal[k] * raw;
                float dist2 = d * d, limit = reach * reach;
                bool rejected = false;
                for (int a = 0; a < 2 && !rejected; a++) {
                    const mtexinfo *tex = surf->texinfo;
                    int s = TexelDistance(Dot(impact, tex->vecs[a]) + tex->vecs[a][3] - surf->tex_mins[a]);
                    // Adds the squared overshoot past each edge to the squared plane distance; the
                    // far edge allows one extra sample step of 16. With reach 200, d 120 and s
                    // -160, the sum 14400 + 25600 equals the limit of 40000 and the surface is
                    // rejected.
                    if (s < 0) dist2 += static_cast<float>(s) * s;
                    else if (s > surf->tex_extents[a] + 16) {
                        float over = static_cast<float>(s - surf->tex_extents[a] - 16);
                        dist2 += over * over;
                    }
                    rejected = dist2 >= limit;
                }
                if (!rejected) MarkSurface(surf, bit);
            }
        }
    }
}

// Run once r_scene_frame has its value for the frame and before world surfaces are refreshed. The
// leaf route needs a visibility row and a light outside leaf_list[0]; otherwise the whole tree is
// walked.
void R_MarkDynamicLights() {
    model *world = cl.worldmodel;
    if (!world || !world->node_list || world->hull_list[0].root < 0 || world->hull_list[0].root >= world->node_count)
        return;
    for (int i = 0; i < MAX_DLIGHTS; i++) {
        if (!R_DlightLive(i)) continue;
        const dlight &dl = cl_dlights[i];
        uint32_t bit = 1u << (i & 31);
        mleaf *leaf = Mod_PointInLeaf(dl.origin, world);
        if (leaf && leaf->vis_row && world->vis_data && leaf != world->leaf_list)
            MarkLightsThroughLeafs(dl, bit, world, leaf);
        else
            MarkLightsRecursive(dl.origin, dl.radius, bit, world, &world->node_list[world->hull_list[0].root], 0);
    }
}

// Takes the entity's placement from the last R_SetLightModel call, the same one AddDynamicLights
// will use, so marks and texels agree.
void R_MarkSubmodelLights(model *mod) {
    if (!mod || !mod->node_list || mod->hull_list[0].root < 0 || mod->hull_list[0].root >= mod->node_count) return;
    for (int i = 0; i < MAX_DLIGHTS; i++) {
        if (!R_DlightLive(i)) continue;
        float origin[3];
        LightOrigin(cl_dlights[i], origin);
        MarkLightsRecursive(origin, cl_dlights[i].radius, 1u << (i & 31), mod, &mod->node_list[mod->hull_list[0].root], 0);
    }
}

// --- the light below a point ------------------------------------------------------------------

static bool SampleSurface(const msurface *surf, int ds, int dt, float out[3]) {
    int smax = (surf->tex_extents[0] >> 4) + 1, tmax = (surf->tex_extents[1] >> 4) + 1;
    int s0 = ds >> 4, t0 = dt >> 4;
    // On the last row or column the neighbor is the sample itself, which keeps the reads inside
    // the map.
    int s1 = s0 + 1 < smax ? s0 + 1 : smax - 1, t1 = t0 + 1 < tmax ? t0 + 1 : tmax - 1;
    int v[4][3] = {};
    const uint8_t *lm = surf->samples;
    int size = smax * tmax;
    for (int map = 0; map < MAX_LIGHTMAPS_STYLES && surf->styles[map] != 255; map++, lm += size * 3) {
        // Divides by 256 where the blocks divide by 128, so a sample of 100 at style value 300
        // gives 117 here against 234 on the surface. The sum is not capped.
        float scale = d_lightstylevalue[surf->styles[map]] / 256.0f;
        const int at[4] = {t0 * smax + s0, t0 * smax + s1, t1 * smax + s0, t1 * smax + s1};
        for (int k = 0; k < 4; k++)
            for (int c = 0; c < 3; c++) v[k][c] += static_cast<int>(lm[at[k] * 3 + c] * scale);
    }
    int fs = ds & 15, ft = dt & 15;
    for (int c = 0; c < 3; c++) {
        // Blends by the position between samples in sixteenths. With ds 40, s0 is 2 and fs is 8,
        // so neighbors of 100 and 140 give 120.
        int top = v[0][c] + (((v[1][c] - v[0][c]) * fs) >> 4);
        int bottom = v[2][c] + (((v[3][c] - v[2][c]) * fs) >> 4);
        // Added to what out already holds, which is the ambient light set by R_SampleLight.
        out[c] += static_cast<float>(top + (((bottom - top) * ft) >> 4));
    }
    return true;
}

static bool LightPoint(const model *world, const mnodebase *base, const float *start, const float *end, float out[3],
                       int depth) {
    // Reaching a leaf means this piece of the line met no surface.
    if (!base || base->contents != 0 || depth > 4096) return false;
    const mnode *node = static_cast<const mnode *>(base);
    const mplane *plane = node->plane;
    float front = Dot(start, plane->normal) - plane->dist;
    float back = Dot(end, plane->normal) - plane->dist;
    int side = front < 0;
    if ((back < 0) == side) return LightPoint(world, node->children[side], start, end, out, depth + 1);
    // The ends lie on different sides here, so the divisor cannot be zero. From 64 above a floor
    // to 1984 below it, frac is 64 / 2048 = 0.03125.
    float frac = front / (front - back);
    float mid[3];
    for (int k = 0; k < 3; k++) mid[k] = start[k] + (end[k] - start[k]) * frac;
    // The half nearer the start goes first, so the first surface met along the line supplies the
    // light.
    if (LightPoint(world, node->children[side], start, mid, out, depth + 1)) return true;

    // Written at each crossing before its surfaces are tested, so after a trace without a hit
    // these hold the last plane crossed.
    for (int k = 0; k < 3; k++) r_light_spot[k] = mid[k];
    r_light_plane = const_cast<mplane *>(plane);
    int first = node->first_face, count = node->face_count;
    if (first + count <= world->surface_count) {
        for (int i = 0; i < count; i++) {
            const msurface *surf = &world->surface_list[first + i];
            if (surf->flags & SURF_TILED) continue;
            const mtexinfo *tex = surf->texinfo;
            int ds = TexelDistance(Dot(mid, tex->vecs[0]) + tex->vecs[0][3]);
            int dt = TexelDistance(Dot(mid, tex->vecs[1]) + tex->vecs[1][3]);
            if (ds < surf->tex_mins[0] || dt < surf->tex_mins[1]) continue;
            ds -= surf->tex_mins[0];
            dt -= surf->tex_mins[1];
            if (ds > surf->tex_extents[0] || dt > surf->tex_extents[1]) continue;
            // A surface without samples still ends the trace, leaving out at the ambient level.
            if (surf->samples) SampleSurface(surf, ds, dt, out);
            return true;
        }
    }
    return LightPoint(world, node->children[!side], mid, end, out, depth + 1);
}

void R_SampleLight(const float *point, float out[3]) {
    const model *world = cl.worldmodel;
    if (!world || !world->light_data) {
        // Without light data the result is full brightness, and the light spot and plane keep
        // their earlier values.
        out[0] = out[1] = out[2] = 255;
        return;
    }
    out[0] = out[1] = out[2] = r_ambient.value;
    if (!world->node_list || world->hull_list[0].root < 0 || world->hull_list[0].root >= world->node_count) return;
    // The trace covers 2048 units straight down; a point with no floor within that distance gets
    // the ambient light alone.
    float end[3] = {point[0], point[1], point[2] - 2048};
    LightPoint(world, &world->node_list[world->hull_list[0].root], point, end, out, 0);
}
