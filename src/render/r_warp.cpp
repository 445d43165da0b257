// Cuts sky and liquid faces into grid-sized polygons at map load (pure
// geometry; the warped drawing itself is part of the sky and water code), and
// the sine table of the warp. Polygons go on the hunk with the map; s and t are
// the raw dot products with the texture axes, without offsets, as the warp
// drawing expects.
#include "render/r_warp.h"

#include "core/host.h"
#include "core/zone.h"
#include "models/model.h"

#include <climits>
#include <cmath>
#include <cstring>

const std::array<float, WARP_SINE_SIZE> warp_sine_table = [] {
    std::array<float, WARP_SINE_SIZE> table{};
    for (int i = 0; i < WARP_SINE_SIZE; i++) table[i] = static_cast<float>(8 * std::sin(2 * M_PI * i / double(WARP_SINE_SIZE)));
    return table;
}();

enum { WARP_LIST_SIZE = 64 };
// A face spanning more grid cells than this cannot be a real map face; it
// would only fill the hunk with polygons.
static const double MAX_WARP_CELLS = 1 << 18;

// The grid from the user's setting, kept to 16..65536 (NaN reads as 16).
static float Warp_GridSize() {
    float size = gl_subdivide_size.value;
    if (!(size >= 16)) return 16;
    return size > 65536 ? 65536 : size;
}

// Bounds start at the first vertex: a fixed start value would miss faces
// lying wholly beyond it, and the cut would then never shrink them.
static void Warp_Bounds(int count, const float *v, float mins[3], float maxs[3]) {
    for (int k = 0; k < 3; k++) mins[k] = maxs[k] = v[k];
    for (int i = 1; i < count; i++) {
        v += 3;
        for (int k = 0; k < 3; k++) {
            if (v[k] < mins[k]) mins[k] = v[k];
            if (v[k] > maxs[k]) maxs[k] = v[k];
        }
    }
}

static void Warp_AddPolygon(msurface *s, int count, const float *verts) {
    int64_t size = static_cast<int64_t>(sizeof(glpoly)) + static_cast<int64_t>(count) * VERTEXSIZE * sizeof(float);
    if (size + 64 > Hunk_FreeSpace()) Host_Error("R_SubdividePolygon: out of memory for the polygons of %s", loadname);
    glpoly *poly = static_cast<glpoly *>(Hunk_AllocName(static_cast<int>(size), loadname));
    poly->verts = reinterpret_cast<float (*)[VERTEXSIZE]>(poly + 1);
    poly->next = s->polys;
    poly->flags = s->flags;
    poly->numverts = count;
    s->polys = poly;
    const mtexinfo *tex = s->texinfo;
    for (int i = 0; i < count; i++, verts += 3) {
        float *out = poly->verts[i];
        memcpy(out, verts, 3 * sizeof(float));
        out[3] = verts[0] * tex->vecs[0][0] + verts[1] * tex->vecs[0][1] + verts[2] * tex->vecs[0][2];
        out[4] = verts[0] * tex->vecs[1][0] + verts[1] * tex->vecs[1][1] + verts[2] * tex->vecs[1][2];
        out[5] = out[6] = 0;
    }
}

static void Warp_Append(float list[][3], int *n, const float *v) {
    if (*n >= WARP_LIST_SIZE - 1) Host_Error("numverts = %i", *n + 1);
    memcpy(list[(*n)++], v, 3 * sizeof(float));
}

// Depth of the cut in progress. Real faces need a few dozen levels; far from
// the origin rounding can stop a cut from shrinking its piece, and the limit
// ends such a face instead of the stack.
static int warp_depth;

void R_SubdividePolygon(msurface *s, int count, const float *vertices) {
    if (count > MAX_WARP_VERTS) Host_Error("numverts = %i", count);
    // Pieces that lost their area to the cut have nothing to draw.
    if (count < 3) return;
    if (warp_depth >= 256) Host_Error("R_SubdividePolygon: a face of %s cannot be cut into pieces", loadname);

    float mins[3], maxs[3];
    Warp_Bounds(count, vertices, mins, maxs);
    float grid = Warp_GridSize();
    for (int axis = 0; axis < 3; axis++) {
        float m = grid * std::floor((mins[axis] + maxs[axis]) * 0.5f / grid + 0.5f);
        if (maxs[axis] - m < 8 || m - mins[axis] < 8) continue;

        float dist[WARP_LIST_SIZE + 1];
        for (int j = 0; j < count; j++) dist[j] = vertices[3 * j + axis] - m;
        dist[count] = dist[0];

        float front[WARP_LIST_SIZE][3], back[WARP_LIST_SIZE][3];
        int f = 0, b = 0;
        for (int j = 0; j < count; j++) {
            const float *v = vertices + 3 * j;
            const float *next = vertices + 3 * ((j + 1) % count);
            if (dist[j] >= 0) Warp_Append(front, &f, v);
            if (dist[j] <= 0) Warp_Append(back, &b, v);
            if (dist[j] == 0 || dist[j + 1] == 0) continue;
            if ((dist[j] > 0) != (dist[j + 1] > 0)) {
                float frac = dist[j] / (dist[j] - dist[j + 1]);
                float mid[3];
                for (int k = 0; k < 3; k++) mid[k] = v[k] + frac * (next[k] - v[k]);
                Warp_Append(front, &f, mid);
                Warp_Append(back, &b, mid);
            }
        }
        warp_depth++;
        R_SubdividePolygon(s, f, &front[0][0]);
        R_SubdividePolygon(s, b, &back[0][0]);
        warp_depth--;
        return;
    }
    Warp_AddPolygon(s, count, vertices);
}

void R_SubdivideSurface(msurface *s) {
    int count = s->edge_ref_count;
    if (count > MAX_WARP_VERTS) Host_Error("numverts = %i", count);
    float verts[MAX_WARP_VERTS][3];
    for (int i = 0; i < count; i++) {
        int e = loadmodel->edge_ref_list[s->first_edge_ref + i];
        const mvertex *v = e > 0 ? &loadmodel->vertex_list[loadmodel->edge_list[e].v[0]]
                                 : &loadmodel->vertex_list[loadmodel->edge_list[-e].v[1]];
        memcpy(verts[i], v->position, sizeof verts[i]);
    }
    float mins[3], maxs[3];
    Warp_Bounds(count, &verts[0][0], mins, maxs);
    double grid = Warp_GridSize(), cells = 1;
    for (int k = 0; k < 3; k++) cells *= std::floor((double(maxs[k]) - mins[k]) / grid) + 2;
    if (cells > MAX_WARP_CELLS)
        Host_Error("R_SubdivideSurface: a sky or liquid face of %s is too large to subdivide", loadmodel->name);
    warp_depth = 0;   // a face abandoned by Host_Error leaves its depth behind
    R_SubdividePolygon(s, count, &verts[0][0]);
}
