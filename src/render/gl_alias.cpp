// Alias model drawing: the per-entity effects, corona and bubbles, the light
// below the model smoothed between frames, the blended position, angles and
// poses of both model generations, shading by vertex normal and yaw, skins and
// fullbright masks, glows and shadows on the ground below.
#include "render/render.h"

#include "client/client.h"
#include "core/common.h"
#include "core/console.h"
#include "core/host.h"
#include "core/vecmath.h"
#include "render/gl_local.h"
#include "render/r_fx.h"
#include "render/r_part.h"
#include "server/server.h"
#include "ui/view.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

// --- normals and shading tables ---------------------------------------------------------------------

constexpr double kTables = ALIAS_SHADE_TABLES;

static float alias_normals[ALIAS_NORMALS][3];
static float shade_tables[ALIAS_SHADE_TABLES][ALIAS_SHADE_ENTRIES];
static bool shade_ready;

static void NormaliseInto(float *out, const float *v) {
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int k = 0; k < 3; k++) out[k] = len > 0 ? v[k] / len : (k == 2 ? 1.0f : 0.0f);
}

// The 162 normal directions: an icosahedron's 12 corners, then the midpoints
// of its edges after one and two subdivisions, numbered in the order the
// subdivision meets them (the numbering model files are written with).
static void BuildNormals() {
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    const float corners[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                  {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    int count = 0;
    for (const auto &c : corners) NormaliseInto(alias_normals[count++], c);

    enum { MAX_FACES = 20 * 16 };
    static int faces[2][MAX_FACES][3];
    static const int first[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                     {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                     {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                     {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    memcpy(faces[0], first, sizeof first);
    int face_count = 20;
    for (int level = 0; level < 2; level++) {
        // Edges met so far at this level: the two corner numbers and the midpoint's number.
        static int edges[ALIAS_NORMALS][3];
        int edge_count = 0;
        auto midpoint = [&](int a, int b) {
            int lo = a < b ? a : b, hi = a < b ? b : a;
            for (int i = 0; i < edge_count; i++)
                if (edges[i][0] == lo && edges[i][1] == hi) return edges[i][2];
            float sum[3];
            for (int k = 0; k < 3; k++) sum[k] = alias_normals[a][k] + alias_normals[b][k];
            NormaliseInto(alias_normals[count], sum);
            edges[edge_count][0] = lo;
            edges[edge_count][1] = hi;
            edges[edge_count][2] = count;
            edge_count++;
            return count++;
        };
        int (*from)[3] = faces[level & 1], (*to)[3] = faces[(level + 1) & 1];
        int next = 0;
        for (int f = 0; f < face_count; f++) {
            const int *v = from[f];
            int a = midpoint(v[0], v[1]), b = midpoint(v[1], v[2]), c = midpoint(v[2], v[0]);
            const int split[4][3] = {{v[0], a, c}, {v[1], b, a}, {v[2], c, b}, {a, b, c}};
            memcpy(to[next], split, sizeof split);
            next += 4;
        }
        face_count = next;
    }
}

// One table per yaw step: the light comes from above and one side of the
// world, so each table holds it turned back by the table's yaw. Faces turned
// to it get up to 1.99, faces turned away down to 0.7.
static void BuildShadeTables() {
    BuildNormals();
    for (int q = 0; q < ALIAS_SHADE_TABLES; q++) {
        double a = -q * 2 * M_PI / kTables;
        float light[3], dir[3] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 1};
        NormaliseInto(light, dir);
        for (int n = 0; n < ALIAS_SHADE_ENTRIES; n++) {
            if (n >= ALIAS_NORMALS) {
                shade_tables[q][n] = 1.0f;
                continue;
            }
            float d = Dot(alias_normals[n], light);
            shade_tables[q][n] = d >= 0 ? 1.0f + 0.99f * d : 1.0f + 0.3f * d;
        }
    }
    shade_ready = true;
}

static void EnsureShadeTables() {
    if (!shade_ready) BuildShadeTables();
}

const float *R_AliasNormal(int index) {
    EnsureShadeTables();
    return alias_normals[index >= 0 && index < ALIAS_NORMALS ? index : 0];
}

float R_ShadeValue(int table, int normal) {
    EnsureShadeTables();
    return shade_tables[table & (ALIAS_SHADE_TABLES - 1)][normal & (ALIAS_SHADE_ENTRIES - 1)];
}

static int Mod16(double v) {
    double m = std::fmod(v, kTables);
    if (m < 0) m += kTables;
    int i = static_cast<int>(m);
    return i >= ALIAS_SHADE_TABLES ? 0 : i;
}

void R_YawShading(float yaw, int *first, int *second, float *fraction) {
    double v = std::isfinite(yaw) ? yaw * (kTables / 360.0) : 0;
    double up = std::ceil(v), down = std::floor(v);
    *first = Mod16(up);
    *second = Mod16(down);
    *fraction = static_cast<float>(up - v);
}

// --- light ------------------------------------------------------------------------------------------

void R_SmoothLight(entity *e, float colour[3]) {
    float *kept = e->lerp.light;
    if (colour[0] == 0 && colour[1] == 0 && colour[2] == 0) {
        kept[0] = kept[1] = kept[2] = 0;
        return;
    }
    for (int k = 0; k < 3; k++) kept[k] = colour[k] = (colour[k] + kept[k]) * 0.5f;
}

void R_AliasLight(entity *e, const model *m, float out[3]) {
    if (m->unlit) {
        out[0] = out[1] = out[2] = 1;
        return;
    }
    R_SampleLight(e->origin, out);
    for (int i = 0; i < MAX_DLIGHTS; i++) {
        if (!R_DlightLive(i)) continue;
        const dlight &dl = cl_dlights[i];
        float d[3] = {dl.origin[0] - e->origin[0], dl.origin[1] - e->origin[1], dl.origin[2] - e->origin[2]};
        float add = dl.radius - VectorLength(d);
        if (add > 0)
            for (int k = 0; k < 3; k++) out[k] += add * dl.color[k];
    }
    // The light offset of special effects 29 and 30 brightens or darkens the model as a whole.
    for (int k = 0; k < 3; k++) {
        out[k] += static_cast<float>(e->light_offset[k]);
        if (!(out[k] > 0)) out[k] = 0;
        out[k] *= 0.005f;
    }
    R_SmoothLight(e, out);
}

// The alpha before special effect 25's flicker: the player's own entity is
// drawn with chase_trans in the chase view when that is set.
static float SteadyAlpha(const entity *e) {
    bool own = cl.viewentity > 0 && cl.viewentity < MAX_CL_EDICTS && e == &cl_entities[cl.viewentity];
    if (own && chase_active.value && chase_trans.value) return chase_trans.value;
    return e->alpha;
}

float R_AliasAlpha(const entity *e) {
    if (e->effects3 == 25) return static_cast<float>(COM_Rand() % 100) * 0.01f;
    return SteadyAlpha(e);
}

// --- blending ---------------------------------------------------------------------------------------

// How far a blend that started at `start` has come by `now`: 10 per second
// scaled by slowmo, whole when paused, never beyond 0..1.
static float BlendSince(double start, double now, double rate) {
    if (cl.paused) return 1;
    double b = (now - start) * rate * slowmo.value;
    if (!(b > 0)) return 0;
    return b > 1 ? 1 : static_cast<float>(b);
}

// A stored start of 0 (never drawn, or reset), one more than a second old or
// one in the future (client time went back) starts the blending afresh.
static bool Stale(double start, double now) { return start == 0 || now - start > 1 || now < start; }

static float WrapDegrees(float d) {
    if (d > 180) d -= 360;
    else if (d < -180) d += 360;
    return d;
}

// One blended vector (origin or angles) between the stored previous and
// current values: a stale start takes the value as both; a new value shifts
// the pair and starts over; the same value blends on. Angle differences are
// wrapped into -180..180.
static float BlendVector(const float *value, float *previous, float *current, double *start, double now,
                         bool angles, float out[3]) {
    if (Stale(*start, now)) {
        for (int k = 0; k < 3; k++) previous[k] = current[k] = value[k];
        *start = now;
    }
    float blend;
    if (value[0] == current[0] && value[1] == current[1] && value[2] == current[2]) {
        blend = BlendSince(*start, now, 10);
    } else {
        for (int k = 0; k < 3; k++) {
            previous[k] = current[k];
            current[k] = value[k];
        }
        *start = now;
        blend = 0;
    }
    for (int k = 0; k < 3; k++) {
        float d = current[k] - previous[k];
        out[k] = previous[k] + blend * (angles ? WrapDegrees(d) : d);
    }
    return blend;
}

float R_BlendOrigin(entity *e, double now, float out[3]) {
    entity_lerp &l = e->lerp;
    return BlendVector(e->origin, l.origin_previous, l.origin_current, &l.move_start, now, false, out);
}

float R_BlendAngles(entity *e, double now, float out[3]) {
    entity_lerp &l = e->lerp;
    return BlendVector(e->angles, l.angles_previous, l.angles_current, &l.turn_start, now, true, out);
}

float R_BlendPose(entity *e, int pose, float interval, double now) {
    entity_lerp &l = e->lerp;
    if (pose != l.pose_current) {
        l.pose_previous = l.pose_current;
        l.pose_current = pose;
        l.frame_start = now;
        return 0;
    }
    return BlendSince(l.frame_start, now, interval > 0 ? 1.0 / interval : 10);
}

// Forgets the poses when the entity shows another model (or the client asked
// for a fresh start), so a pose number of one model never indexes another.
static void CheckFrameModel(entity *e, int pose, double now) {
    entity_lerp &l = e->lerp;
    if (l.frame_model == e->model && !e->lerp_reset) return;
    l.frame_model = e->model;
    l.pose_previous = l.pose_current = pose;
    l.frame_start = now;
}

static void ResetBlending(entity *e) {
    e->lerp.move_start = e->lerp.turn_start = 0;
    e->lerp.frame_model = nullptr;
}

// --- the transform -----------------------------------------------------------------------------------

struct placement {
    float origin[3];
    float angles[3];
};

static void BlendedPlacement(entity *e, placement *p) {
    R_BlendOrigin(e, cl.time, p->origin);
    R_BlendAngles(e, cl.time, p->angles);
}

// Yaw about z, the pitch (negated) about y, the roll about x, uniform scale.
static void ApplyTransform(const placement &p, float scale) {
    glTranslatef(p.origin[0], p.origin[1], p.origin[2]);
    glRotatef(p.angles[1], 0, 0, 1);
    glRotatef(-p.angles[0], 0, 1, 0);
    glRotatef(p.angles[2], 1, 0, 0);
    glScalef(scale, scale, scale);
}

// --- the glow ------------------------------------------------------------------------------------------

static void DrawGlow(const entity *e, const model *m) {
    float r = m->glow_radius;
    float origin[3] = {e->origin[0], e->origin[1], e->origin[2]};
    float colour[3] = {m->glow_colour[0], m->glow_colour[1], m->glow_colour[2]};
    float d[3] = {r_origin[0] - origin[0], r_origin[1] - origin[1], r_origin[2] - origin[2]};
    float distance = VectorLength(d);
    if (!(distance > r)) return;
    if (m->effect_type == 15) {
        origin[2] += 4;
        float fade = (1 - (1024 - distance) / 1024) * 0.75f;
        colour[0] = fade;
        colour[1] = 0.7f * fade;
        colour[2] = 0.4f * fade;
    }
    bool fog = glIsEnabled(GL_FOG);
    if (fog) glDisable(GL_FOG);
    glDepthMask(GL_FALSE);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    R_Begin(GL_TRIANGLE_FAN);
    glColor3fv(colour);
    glVertex3f(origin[0] - r * vpn[0], origin[1] - r * vpn[1], origin[2] - r * vpn[2]);
    glColor3f(0, 0, 0);
    for (int i = 16; i >= 0; i--) {
        double a = i / 16.0 * 2 * M_PI;
        float s = static_cast<float>(std::sin(a)), c = static_cast<float>(std::cos(a));
        glVertex3f(origin[0] + r * (vup[0] * s + vright[0] * c), origin[1] + r * (vup[1] * s + vright[1] * c),
                   origin[2] + r * (vup[2] * s + vright[2] * c));
    }
    R_End();
    glColor3f(1, 1, 1);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glDepthMask(GL_TRUE);
    if (fog) glEnable(GL_FOG);
}

// --- the mesh a frame is drawn from -------------------------------------------------------------------

// A model's strips and fans as one indexed list of the same triangles in the
// same order, so each pass over the model is a single draw call. The arrays
// only grow: once they hold the largest model drawn, drawing allocates nothing.
struct alias_mesh {
    std::vector<float> xyz, st, rgba, shadow;
    std::vector<uint32_t> index;
    int verts = 0;

    void Clear() {
        verts = 0;
        index.clear();
    }
    // A run of `count` vertices follows: a strip, or a fan when negative.
    void Run(int count) {
        bool fan = count < 0;
        int n = fan ? -count : count;
        uint32_t base = static_cast<uint32_t>(verts);
        for (uint32_t i = 0; static_cast<int>(i) + 2 < n; i++) {
            // Every other strip triangle is turned so all keep the strip's facing.
            uint32_t a = base + i, b = base + i + 1, c = base + i + 2;
            if (fan) a = base;
            else if (i & 1) std::swap(a, b);
            index.push_back(a);
            index.push_back(b);
            index.push_back(c);
        }
        size_t need = static_cast<size_t>(verts + n);
        if (xyz.size() < need * 3) {
            size_t grow = need * 2;
            xyz.resize(grow * 3);
            st.resize(grow * 2);
            rgba.resize(grow * 4);
            shadow.resize(grow * 3);
        }
    }
    void Draw(const float *positions, bool texture, bool colours) const {
        if (index.empty()) return;
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, positions);
        if (texture) {
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, 0, st.data());
        }
        if (colours) {
            glEnableClientState(GL_COLOR_ARRAY);
            glColorPointer(4, GL_FLOAT, 0, rgba.data());
        }
        r_stats.batches++;
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(index.size()), GL_UNSIGNED_INT, index.data());
        glDisableClientState(GL_VERTEX_ARRAY);
        if (texture) glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        if (colours) glDisableClientState(GL_COLOR_ARRAY);
    }
};
static alias_mesh mesh;

// --- first generation -----------------------------------------------------------------------------------

// What one entity is drawn with: its light, the two shading tables of its
// yaw and the fraction between them, its alpha.
struct alias_shading {
    float light[3];
    const float *first, *second;
    float fraction;
    float alpha;
    bool unlit;
    bool translucent;          // blending is on for the whole entity
};
static alias_shading shading;

// The poses the last first-generation frame was drawn between, for its shadow
// (which follows the poses without slowmo).
struct drawn_poses {
    const trivertx *previous, *current;
    float shadow_blend;
};
static drawn_poses last_poses;

static float AsFloat(int bits) {
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

// The shade of a vertex between two poses' normals, moved toward the second
// table by the yaw fraction, times the light (and `ambient`).
static inline void ShadeVertex(float *out, int normal_previous, int normal_current, float blend, float ambient,
                               float alpha) {
    const float *a = shading.first, *b = shading.second;
    float l1 = a[normal_previous] + blend * (a[normal_current] - a[normal_previous]);
    float l2 = b[normal_previous] + blend * (b[normal_current] - b[normal_previous]);
    float l = (l1 + shading.fraction * (l2 - l1)) * ambient;
    out[0] = l * shading.light[0];
    out[1] = l * shading.light[1];
    out[2] = l * shading.light[2];
    out[3] = alpha;
}

// Walks a command list (`stride` words a vertex, the first two its texture
// coordinates) into the mesh: each run's triangles, and for each vertex its
// coordinates and then `vertex(v, words, left)`, `left` counting the run's
// vertices from this one on.
template <typename Vertex> static void BuildMesh(const int *cmd, int stride, Vertex &&vertex) {
    mesh.Clear();
    for (;;) {
        int count = *cmd++;
        if (!count) break;
        mesh.Run(count);
        for (int left = count < 0 ? -count : count; left; left--, cmd += stride) {
            int v = mesh.verts++;
            mesh.st[2 * v] = AsFloat(cmd[0]);
            mesh.st[2 * v + 1] = AsFloat(cmd[1]);
            vertex(v, cmd, left);
        }
    }
}

// Fills the mesh with a first-generation block between two poses.
static void BuildPoseMesh(const alias_header *h, const trivertx *prev, const trivertx *cur, float blend, int fx) {
    bool jitter = fx == 26;
    float alpha = jitter && blend > 0 ? 0.2f : shading.alpha;
    BuildMesh(Alias_Commands(h), 2, [&](int v, const int *, int left) {
        if (!shading.unlit) ShadeVertex(&mesh.rgba[4 * v], prev->normal_index, cur->normal_index, blend, 1, alpha);
        float b[3] = {blend, blend, blend};
        if (jitter)
            for (float &x : b) x = static_cast<float>(left % 2) + blend - static_cast<float>(COM_Rand() % 3);
        float *p = &mesh.xyz[3 * v];
        for (int k = 0; k < 3; k++) p[k] = prev->v[k] + b[k] * (cur->v[k] - prev->v[k]);
        prev++;
        cur++;
    });
}

// Draws the mesh shaded, or in one colour for unlit models.
static void DrawShadedMesh() {
    if (shading.unlit) {
        glColor4f(1, 1, 1, shading.alpha);
        mesh.Draw(mesh.xyz.data(), true, false);
    } else {
        mesh.Draw(mesh.xyz.data(), true, true);
    }
}

// The pose a frame shows now.
static int FramePose(const alias_header *h, int frame, float *interval) {
    const alias_framedesc &f = Alias_Frames(h)[frame];
    int pose = f.first_pose;
    *interval = 0.1f;
    if (f.pose_count > 1) {
        *interval = f.interval;
        double steps = std::floor(cl.time / f.interval);
        double m = std::fmod(steps, f.pose_count);
        if (m < 0) m += f.pose_count;
        pose += static_cast<int>(m);
    }
    if (pose < 0 || pose >= h->pose_count) pose = f.first_pose;
    return pose;
}

void GL_DrawAliasBlendedFrame(int frame, const alias_header *h, entity *e) {
    shading.alpha = R_AliasAlpha(e);
    if (frame < 0 || frame >= h->frame_count) {
        Con_DevWrite("GL_DrawAliasBlendedFrame: no such frame %d\n", frame);
        frame = 0;
    }
    float interval;
    int pose = FramePose(h, frame, &interval);
    CheckFrameModel(e, pose, cl.time);
    float blend = R_BlendPose(e, pose, interval, cl.time);
    const entity_lerp &l = e->lerp;
    int prev_pose = l.pose_previous >= 0 && l.pose_previous < h->pose_count ? l.pose_previous : pose;
    const trivertx *poses = Alias_Poses(h);
    last_poses.previous = poses + static_cast<ptrdiff_t>(prev_pose) * h->pose_verts;
    last_poses.current = poses + static_cast<ptrdiff_t>(pose) * h->pose_verts;
    double since = (cl.time - l.frame_start) / interval;
    last_poses.shadow_blend = since > 1 ? 1.0f : since > 0 ? static_cast<float>(since) : 0.0f;
    BuildPoseMesh(h, last_poses.previous, last_poses.current, blend, e->effects3);
    DrawShadedMesh();
}

// --- shadows -----------------------------------------------------------------------------------------

struct ground_probe {
    float point[3];
    float normal[3];
    float z;
};

static bool ProbeGround(const float *origin, ground_probe *g) {
    float below[3] = {origin[0], origin[1], origin[2] - static_cast<float>(SHADOW_PROBE_DEPTH)};
    float fraction = R_TraceWorld(origin, below, g->point, g->normal);
    g->z = g->point[2];
    return fraction < 1;
}

// The height of a shadow vertex at (x, y) around the origin: the ground's
// height below, tilted with the ground's plane as the yaw turns it.
struct shadow_plane {
    float base;                // ground z - origin z
    float sy, cy;              // sine and cosine of the yaw
    float nx, ny, lift;
    float Z(float x, float y) const {
        return base + (sy * nx * y - cy * nx * x - sy * ny * x - cy * ny * y) + lift;
    }
};

static shadow_plane ShadowPlane(const placement &p, const ground_probe &g) {
    double yaw = p.angles[1] * M_PI / 180;
    shadow_plane s;
    s.base = g.z - p.origin[2];
    s.sy = static_cast<float>(std::sin(yaw));
    s.cy = static_cast<float>(std::cos(yaw));
    s.nx = g.normal[0];
    s.ny = g.normal[1];
    s.lift = 20 * (1 - g.normal[2]);
    return s;
}

// Draws the mesh's shadow positions flat and black at this alpha around the
// origin, turned by the yaw only.
static void DrawShadow(const placement &p, float alpha) {
    if (!(alpha > 0)) return;
    glDisable(GL_TEXTURE_2D);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The shadow lies on the floor itself: pulled towards the viewer so the floor does not show through.
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(-1, -1);
    glColor4f(0, 0, 0, alpha > 1 ? 1 : alpha);
    glPushMatrix();
    glTranslatef(p.origin[0], p.origin[1], p.origin[2]);
    glRotatef(p.angles[1], 0, 0, 1);
    mesh.Draw(mesh.shadow.data(), false, false);
    glPopMatrix();
    glDisable(GL_POLYGON_OFFSET_FILL);
    glColor4f(1, 1, 1, 1);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glEnable(GL_TEXTURE_2D);
}

static void DrawAliasShadow(const alias_header *h, entity *e, const placement &p) {
    ground_probe g;
    if (!ProbeGround(p.origin, &g)) return;
    float alpha = e->alpha - ((p.origin[2] + e->model->mins[2]) - g.z) / 60;
    if (!(alpha > 0)) return;
    shadow_plane plane = ShadowPlane(p, g);
    const float *scale = h->scale, *shift = h->scale_origin;
    float size = e->scale, blend = last_poses.shadow_blend;
    const trivertx *prev = last_poses.previous, *cur = last_poses.current;
    for (int v = 0; v < mesh.verts; v++, prev++, cur++) {
        float x = ((prev->v[0] + blend * (cur->v[0] - prev->v[0])) * scale[0] + shift[0]) * size;
        float y = ((prev->v[1] + blend * (cur->v[1] - prev->v[1])) * scale[1] + shift[1]) * size;
        float *out = &mesh.shadow[3 * v];
        out[0] = x;
        out[1] = y;
        out[2] = plane.Z(x, y);
    }
    DrawShadow(p, alpha);
}

// --- second generation ---------------------------------------------------------------------------------

struct z2_frame_pair {
    const z2_frame *previous, *current;
    float blend;
};

static z2_frame_pair Z2Frames(int frame, const z2_header *h, entity *e) {
    if (frame < 0 || frame >= h->frame_count) {
        Con_DevWrite("R_SetupZ2AliasFrame: no such frame %d\n", frame);
        frame = 0;
    }
    entity_lerp &l = e->lerp;
    float blend;
    if (l.frame_model != e->model || e->lerp_reset) {
        l.frame_model = e->model;
        l.pose_previous = l.pose_current = frame;
        l.frame_start = cl.time;
        blend = 0;
    } else if (frame != l.pose_current) {
        l.pose_previous = l.pose_current;
        l.pose_current = frame;
        l.frame_start = cl.time;
        blend = 0;
    } else {
        double b = (cl.time - l.frame_start) * 10;
        blend = b > 1 ? 1.0f : b > 0 ? static_cast<float>(b) : 0.0f;
    }
    int prev = l.pose_previous >= 0 && l.pose_previous < h->frame_count ? l.pose_previous : frame;
    return {Z2_Frame(h, prev), Z2_Frame(h, frame), blend};
}

static void DrawZ2Shadow(entity *e, const placement &p) {
    ground_probe g;
    if (!ProbeGround(p.origin, &g)) return;
    float alpha = e->alpha - ((p.origin[2] + e->model->mins[2]) - g.z) / 20;
    if (!(alpha > 0)) return;
    shadow_plane plane = ShadowPlane(p, g);
    for (int v = 0; v < mesh.verts; v++) {
        float x = mesh.xyz[3 * v] * e->scale, y = mesh.xyz[3 * v + 1] * e->scale;
        float *out = &mesh.shadow[3 * v];
        out[0] = x;
        out[1] = y;
        out[2] = plane.Z(x, y);
    }
    DrawShadow(p, alpha);
}

void R_SetupZ2AliasFrame(int frame, const z2_header *h, entity *e) {
    z2_frame_pair f = Z2Frames(frame, h, e);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    shading.alpha = e->alpha;
    float ambient = r_ambient2.value;
    const trivertx *pv = &f.previous->verts[0], *cv = &f.current->verts[0];
    float w0 = 1 - f.blend, w1 = f.blend;
    BuildMesh(Z2_Commands(h), 3, [&](int v, const int *words, int) {
        const trivertx *a = pv + words[2], *b = cv + words[2];
        if (!shading.unlit) ShadeVertex(&mesh.rgba[4 * v], a->normal_index, b->normal_index, f.blend, ambient, shading.alpha);
        float *out = &mesh.xyz[3 * v];
        for (int k = 0; k < 3; k++)
            out[k] = w0 * (a->v[k] * f.previous->scale[k] + f.previous->translate[k]) +
                     w1 * (b->v[k] * f.current->scale[k] + f.current->translate[k]);
    });
    DrawShadedMesh();
    glColor4f(1, 1, 1, 1);
}

// --- the entity ------------------------------------------------------------------------------------------

static bool HasScriptEffects(const model *m) {
    for (int v : m->script_effects)
        if (v) return true;
    return false;
}

// The box the frustum test uses: origin + model bounds, or, when the entity
// is turned or scaled, a cube that holds the bounds in every orientation.
static bool Culled(const entity *e, const model *m) {
    float mins[3], maxs[3];
    bool turned = e->angles[0] || e->angles[1] || e->angles[2] || e->scale != 1;
    if (!turned) {
        for (int k = 0; k < 3; k++) {
            mins[k] = e->origin[k] + m->mins[k];
            maxs[k] = e->origin[k] + m->maxs[k];
        }
        return R_CullBox(mins, maxs);
    }
    float reach = 0;
    for (int k = 0; k < 3; k++) {
        float far = std::fmax(std::fabs(m->mins[k]), std::fabs(m->maxs[k]));
        reach += far * far;
    }
    reach = std::sqrt(reach) * (e->scale > 0 ? e->scale : 1);
    for (int k = 0; k < 3; k++) {
        mins[k] = e->origin[k] - reach;
        maxs[k] = e->origin[k] + reach;
    }
    return R_CullBox(mins, maxs);
}

// A player's own entity (entity numbers 1..maxclients) answers its scoreboard slot, others -1.
static int PlayerSlot(const entity *e) {
    uintptr_t at = reinterpret_cast<uintptr_t>(e), first = reinterpret_cast<uintptr_t>(&cl_entities[0]);
    if (at < first || at >= first + sizeof cl_entities) return -1;
    int num = static_cast<int>((at - first) / sizeof(entity));
    return num >= 1 && num <= cl.maxclients && num <= MAX_PLAYER_SKINS ? num - 1 : -1;
}

static void DrawFirstGeneration(entity *e, const model *m, const alias_header *h) {
    glTranslatef(h->scale_origin[0], h->scale_origin[1], h->scale_origin[2]);
    glScalef(h->scale[0], h->scale[1], h->scale[2]);
    int skin = Alias_SkinIndex(h, e->skinnum);
    double tenths = std::floor(cl.time * 10);
    int slot = static_cast<int>(std::fmod(tenths, 4));
    if (slot < 0) slot += 4;
    int texture = h->skin_textures[skin][slot];
    int player = PlayerSlot(e);
    if (player >= 0 && e->colormap != host_colormap && !gl_nocolors.value && r_player_textures) {
        // Built when the colours, skin or model last changed; a change it missed is made up for here.
        if (!R_PlayerSkinCurrent(player)) R_TranslateSkin(player);
        texture = r_player_textures + player;
    }
    GL_Bind(texture);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    bool draws = m->effect_type != 5 && m->draw_polygons;
    if (draws) GL_DrawAliasBlendedFrame(e->frame, h, e);
    int mask = h->fullbright_textures[skin][slot];
    if (draws && mask && gl_fbr.value) {
        // The mask's other texels are clear; its bright texels go over the lit skin unlit.
        GL_Bind(mask);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(1, 1, 1, shading.alpha);
        mesh.Draw(mesh.xyz.data(), true, false);
        if (!shading.translucent) glDisable(GL_BLEND);
    }
}

void R_DrawAliasEntity(entity *e, bool cull) {
    model *m = e->model;
    if (!m || m->type != mod_alias) return;
    if (m->effect_type || HasScriptEffects(m)) R_ModelEffects(e);
    if (e->effects3 == 54) {
        if (m->glow_radius) DrawGlow(e, m);
        return;
    }
    if (m->corona_size) R_AddCorona(e->origin, static_cast<float>(m->corona_size), 0, 20);
    if (m->builtin_effect) return;
    if (r_autobubbles.value > 0 && COM_Rand() * 0.003051851f < r_autobubbles.value && cl.worldmodel &&
        Mod_PointInLeaf(e->origin, cl.worldmodel)->contents == CONTENTS_WATER)
        R_FxBubble(e->origin);
    if (cull && Culled(e, m)) return;

    EnsureShadeTables();
    if (e->lerp_reset) ResetBlending(e);
    R_AliasLight(e, m, shading.light);
    shading.unlit = m->unlit != 0;
    int first, second;
    R_YawShading(e->angles[1], &first, &second, &shading.fraction);
    shading.first = shade_tables[first];
    shading.second = shade_tables[second];
    shading.alpha = e->alpha;

    void *data = Mod_Extradata(m);
    bool first_generation = m->alias_generation != 2;
    const alias_header *h1 = first_generation ? static_cast<const alias_header *>(data) : nullptr;
    const z2_header *h2 = first_generation ? nullptr : static_cast<const z2_header *>(data);
    r_stats.alias_polys += first_generation ? h1->triangle_count : h2->triangle_count;

    GL_DisableMultitexture();
    glEnable(GL_TEXTURE_2D);
    float steady = first_generation ? SteadyAlpha(e) : e->alpha;
    bool translucent = steady < 1 || (first_generation && (e->effects3 == 25 || e->effects3 == 26));
    shading.translucent = translucent;
    if (translucent) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }

    placement p;
    bool view_model = !cull;
    if (!view_model || e->effects3 == 51) {
        BlendedPlacement(e, &p);
    } else {
        for (int k = 0; k < 3; k++) {
            p.origin[k] = e->origin[k];
            p.angles[k] = e->angles[k];
        }
    }
    glPushMatrix();
    ApplyTransform(p, e->scale);
    if (first_generation) {
        DrawFirstGeneration(e, m, h1);
    } else {
        int skin = e->skinnum >= 0 && e->skinnum < h2->skin_count ? e->skinnum : 0;
        int texture = h2->skin_count ? h2->skin_textures[skin] : 0;
        // Without a skin image the model is drawn shaded but untextured, not black.
        if (texture) GL_Bind(texture);
        else glDisable(GL_TEXTURE_2D);
        R_SetupZ2AliasFrame(e->frame, h2, e);
        glEnable(GL_TEXTURE_2D);
    }
    glPopMatrix();
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glColor4f(1, 1, 1, 1);
    if (translucent) glDisable(GL_BLEND);
    e->lerp_reset = 0;

    if (first_generation) {
        if (gl_glows.value && m->glow_radius) DrawGlow(e, m);
        if (r_shadows.value && !m->no_shadow && m->draw_polygons && m->effect_type != 5) DrawAliasShadow(h1, e, p);
    } else if (r_shadows.value && !m->no_shadow) {
        DrawZ2Shadow(e, p);
    }
}
