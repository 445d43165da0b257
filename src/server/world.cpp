// World collision: the per-level area tree, entity linking with leaf lists and
// trigger touches, hull point contents and line clipping, and the swept-box
// trace against the world and every linked solid entity.
#include "server/world.h"

#include "core/console.h"
#include "core/host.h"
#include "core/vecmath.h"
#include "server/server.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

areanode sv_areanodes[AREA_NODES];
int sv_numareanodes;

static const float DIST_EPSILON = 0.03125f;

static inline edict *EdictOfArea(link *l) {
    return reinterpret_cast<edict *>(reinterpret_cast<uint8_t *>(l) - offsetof(edict, area));
}

static inline bool IsWorld(const edict *e) { return e == sv.edicts; }

// --- the box hull ------------------------------------------------------------------
// Six axial planes around one box, so that box-shaped entities clip through the
// same hull code as brushes without building geometry per query.
static mclipnode box_clipnodes[6];
static mplane box_planes[6];
static hull box_hull;

static void SV_InitBoxHull() {
    box_hull.clip_array = box_clipnodes;
    box_hull.plane_array = box_planes;
    box_hull.root = 0;
    box_hull.last = 5;
    for (int i = 0; i < 6; i++) {
        box_clipnodes[i].planenum = i;
        int side = i & 1;
        box_clipnodes[i].children[side] = CONTENTS_EMPTY;
        box_clipnodes[i].children[side ^ 1] = static_cast<int16_t>(i != 5 ? i + 1 : CONTENTS_SOLID);
        memset(&box_planes[i], 0, sizeof box_planes[i]);
        box_planes[i].type = static_cast<uint8_t>(i >> 1);
        box_planes[i].normal[i >> 1] = 1;
    }
}

hull *SV_HullForBox(const float *mins, const float *maxs) {
    if (box_hull.clip_array != box_clipnodes) SV_InitBoxHull();
    box_planes[0].dist = maxs[0];
    box_planes[1].dist = mins[0];
    box_planes[2].dist = maxs[1];
    box_planes[3].dist = mins[1];
    box_planes[4].dist = maxs[2];
    box_planes[5].dist = mins[2];
    return &box_hull;
}

// --- the area tree --------------------------------------------------------------------
static areanode *SV_BuildAreaNode(int depth, const float *mins, const float *maxs) {
    areanode *anode = &sv_areanodes[sv_numareanodes++];
    ClearLink(&anode->trigger_edicts);
    ClearLink(&anode->solid_edicts);
    if (depth == AREA_DEPTH) {
        anode->axis = -1;
        anode->children[0] = anode->children[1] = nullptr;
        return anode;
    }
    anode->axis = (maxs[0] - mins[0] > maxs[1] - mins[1]) ? 0 : 1;
    anode->dist = 0.5f * (maxs[anode->axis] + mins[anode->axis]);
    float mins1[3], maxs1[3], mins2[3], maxs2[3];
    for (int i = 0; i < 3; i++) {
        mins1[i] = mins2[i] = mins[i];
        maxs1[i] = maxs2[i] = maxs[i];
    }
    maxs1[anode->axis] = mins2[anode->axis] = anode->dist;
    anode->children[0] = SV_BuildAreaNode(depth + 1, mins2, maxs2);
    anode->children[1] = SV_BuildAreaNode(depth + 1, mins1, maxs1);
    return anode;
}

void SV_ResetWorld() {
    SV_InitBoxHull();
    memset(sv_areanodes, 0, sizeof sv_areanodes);
    sv_numareanodes = 0;
    if (!sv.worldmodel) Host_Error("SV_ResetWorld: no world model");
    SV_BuildAreaNode(0, sv.worldmodel->mins, sv.worldmodel->maxs);
}

void SV_Unlink(edict *e) {
    if (!e->area.prev) return;
    RemoveLink(&e->area);
    e->area.prev = e->area.next = nullptr;
}

static bool BoxesTouch(const edict *a, const edict *b) {
    for (int i = 0; i < 3; i++)
        if (a->v.abs_min[i] > b->v.abs_max[i] || a->v.abs_max[i] < b->v.abs_min[i]) return false;
    return true;
}

// Trigger touches. The node's list is copied before any touch function runs:
// a touch may unlink or free any trigger, not only itself, and the walk must
// not follow a link that was taken out of the list meanwhile.
static void SV_RunTouchTriggers(edict *e, areanode *node) {
    static edict *touched[MAX_EDICTS];
    static int depth_base;
    int base = depth_base, count = 0;
    for (link *l = node->trigger_edicts.next; l != &node->trigger_edicts; l = l->next) {
        if (base + count >= MAX_EDICTS) break;
        touched[base + count++] = EdictOfArea(l);
    }
    depth_base = base + count;
    struct Restore {
        int base;
        ~Restore() { depth_base = base; }
    } restore{base};

    for (int i = 0; i < count; i++) {
        edict *t = touched[base + i];
        if (t == e || t->free || !t->area.prev || !t->v.touch_function || t->v.solid != SOLID_TRIGGER)
            continue;
        if (!BoxesTouch(t, e)) continue;
        entref_t old_self = pr_system->self, old_other = pr_system->other;
        pr_system->self = EDICT_TO_PROG(t);
        pr_system->other = EDICT_TO_PROG(e);
        pr_system->time = static_cast<float>(sv.time);
        PR_ExecuteProgram(t->v.touch_function);
        pr_system->self = old_self;
        pr_system->other = old_other;
        if (e->free) return;
    }
    if (node->axis == -1) return;
    if (e->v.abs_max[node->axis] > node->dist) SV_RunTouchTriggers(e, node->children[0]);
    if (e->v.abs_min[node->axis] < node->dist) SV_RunTouchTriggers(e, node->children[1]);
}

static void SV_FindTouchedLeafs(edict *e, mnodebase *node, model *world) {
    if (node->contents == CONTENTS_SOLID) return;
    if (node->contents < 0) {
        ptrdiff_t index = static_cast<mleaf *>(node) - world->leaf_list;
        if (index < 1 || index >= world->leaf_array_count || index - 1 > 0xffff)
            Host_Error("SV_Link: bad leaf in %s", world->name);
        if (e->leaf_count < MAX_LEAF_NUMBERS) e->leaf_numbers[e->leaf_count++] = static_cast<uint16_t>(index - 1);
        return;
    }
    mnode *n = static_cast<mnode *>(node);
    const mplane *p = n->plane;
    int sides;
    if (p->type < 3) {
        if (p->dist <= e->v.abs_min[p->type]) sides = 1;
        else if (p->dist >= e->v.abs_max[p->type]) sides = 2;
        else sides = 3;
    } else {
        sides = BoxOnPlaneSide(e->v.abs_min, e->v.abs_max, p);
    }
    if (sides & 1) SV_FindTouchedLeafs(e, n->children[0], world);
    if (sides & 2) SV_FindTouchedLeafs(e, n->children[1], world);
}

void SV_Link(edict *e, bool touch_triggers) {
    if (e->area.prev) SV_Unlink(e);
    if (IsWorld(e) || e->free) return;

    entity_vars &v = e->v;
    if (v.solid == SOLID_BSP && (v.angles[0] || v.angles[1] || v.angles[2])) {
        float r = std::fmax(std::sqrt(Dot(v.mins, v.mins)), std::sqrt(Dot(v.maxs, v.maxs)));
        for (int i = 0; i < 3; i++) {
            v.abs_min[i] = v.origin[i] - r;
            v.abs_max[i] = v.origin[i] + r;
        }
    } else {
        for (int i = 0; i < 3; i++) {
            v.abs_min[i] = v.origin[i] + v.mins[i];
            v.abs_max[i] = v.origin[i] + v.maxs[i];
        }
    }
    if (static_cast<int>(Cvar_Truncate(v.flags)) & FL_ITEM) {
        v.abs_min[0] -= 15;
        v.abs_min[1] -= 15;
        v.abs_max[0] += 15;
        v.abs_max[1] += 15;
    }

    e->leaf_count = 0;
    model *world = sv.worldmodel;
    if (v.modelindex && world && world->node_list && world->hull_list[0].root >= 0 &&
        world->hull_list[0].root < world->node_count)
        SV_FindTouchedLeafs(e, &world->node_list[world->hull_list[0].root], world);

    if (v.solid == SOLID_NOT) return;
    if (sv_numareanodes == 0) return;  // no area tree yet: nothing to file into

    areanode *node = sv_areanodes;
    while (node->axis != -1) {
        if (v.abs_min[node->axis] > node->dist) node = node->children[0];
        else if (v.abs_max[node->axis] < node->dist) node = node->children[1];
        else break;
    }
    InsertLinkBefore(&e->area, v.solid == SOLID_TRIGGER ? &node->trigger_edicts : &node->solid_edicts);

    if (touch_triggers) SV_RunTouchTriggers(e, sv_areanodes);
}

// --- point contents and line clipping ---------------------------------------------------
namespace {

// A clip node read as one word: the plane number in the low 32 bits, the
// children in the two 16-bit fields above.
static_assert(sizeof(mclipnode) == 8 && offsetof(mclipnode, children) == 4, "a clip node is read as one word");
inline uint64_t PackedNode(const mclipnode *clip, int num) {
    uint64_t w;
    memcpy(&w, &clip[num], sizeof w);
    return w;
}

// Node numbers of a hull run from root to last (last >= root): one unsigned
// comparison, worked out in unsigned arithmetic so that no root (a number
// from the map file) can overflow it.
inline unsigned NodeSpan(int root, int last) { return static_cast<unsigned>(last) - static_cast<unsigned>(root); }
inline bool OutsideHull(int num, int root, unsigned span) {
    return static_cast<unsigned>(num) - static_cast<unsigned>(root) > span;
}

// The walk down from node num (>= 0, checked) to the leaf holding p; when it
// reaches node `stop` it ends there instead, with *way the side p is on.
// Each step branches on the side and only then reads the child: a mispredicted
// branch costs less than waiting for every distance before the next read.
inline int Descend(const mclipnode *clip, const mplane *planes, int root, unsigned span, int num, const float *p,
                   int stop, int *way) {
    uint64_t node = PackedNode(clip, num);
    for (;;) {
        const mplane *plane = &planes[static_cast<int32_t>(node)];
        float d = plane->type < 3 ? p[plane->type] - plane->dist : Dot(plane->normal, p) - plane->dist;
        if (num == stop) {
            *way = d >= 0 ? 0 : 1;
            return num;
        }
        if (d >= 0) {
            num = static_cast<int16_t>(node >> 32);
            if (num < 0) return num;
            if (OutsideHull(num, root, span)) Host_Error("SV_HullPointContents: bad node number");
            node = PackedNode(clip, num);
        } else {
            num = static_cast<int16_t>(node >> 48);
            if (num < 0) return num;
            if (OutsideHull(num, root, span)) Host_Error("SV_HullPointContents: bad node number");
            node = PackedNode(clip, num);
        }
    }
}

} // namespace

int SV_HullPointContents(hull *h, int num, const float *p) {
    if (num < 0) return num;
    if (h->last < h->root) Host_Error("SV_HullPointContents: bad node number");
    const unsigned span = NodeSpan(h->root, h->last);
    if (OutsideHull(num, h->root, span)) Host_Error("SV_HullPointContents: bad node number");
    int way;
    return Descend(h->clip_array, h->plane_array, h->root, span, num, p, -1, &way);
}

int SV_PointContents(const float *p) {
    if (!sv.worldmodel) Host_Error("SV_PointContents: no world model");
    hull *h = &sv.worldmodel->hull_list[0];
    return SV_HullPointContents(h, h->root, p);
}

namespace {

// One line clipped against one hull: the hull's arrays at hand, the trace
// being filled, and what the walk has seen so far.
enum { WALK_PATH_MAX = 256 };

struct LineWalk {
    hull *h;
    const mclipnode *clip;
    const mplane *planes;
    int root, last;
    trace *t;
    int last_leaf;    // the leaf entered last
    bool saw_nan;     // a NaN distance at a split (the leaf rule below fails then)
    bool from_root;   // the walk began at the hull's first node
    // The nodes from the first one down to where the walk is, each with the
    // side the walk went on (as far as WALK_PATH_MAX holds them).
    const mplane *path_plane[WALK_PATH_MAX];
    uint8_t path_side[WALK_PATH_MAX];
};

inline void NotePath(LineWalk &w, int at, const mplane *plane, int side) {
    if (at < WALK_PATH_MAX) {
        w.path_plane[at] = plane;
        w.path_side[at] = static_cast<uint8_t>(side);
    }
}

inline float PlaneDistance(const mplane *plane, const float *p) {
    return plane->type < 3 ? p[plane->type] - plane->dist : Dot(plane->normal, p) - plane->dist;
}

void EnterLeaf(LineWalk &w, int contents) {
    trace *t = w.t;
    if (contents == CONTENTS_SKY) t->hit_sky = true;
    if (contents != CONTENTS_SOLID) {
        t->all_solid = false;
        if (contents == CONTENTS_EMPTY) t->in_open = true;
        else t->in_water = true;
    } else {
        t->start_solid = true;
    }
    w.last_leaf = contents;
}

// The contents at the split point of the node the walk split at depth
// `at`, from the hull's first node. A walk of the near part p1..mid that went
// through without a NaN distance ends in the leaf a point-contents test of
// mid from the near child reaches (at every node it passes, it goes the way
// mid does), and the far child's contents at mid were just found solid. So
// when mid goes down the walk's own path to the split node, the answer is
// known: and whether it does is a test of each node on the path, with no
// node to read first.
int ContentsAtSplit(const LineWalk &w, const float *mid, int at, int side, int near_leaf) {
    if (w.saw_nan || !w.from_root || at >= WALK_PATH_MAX) return SV_HullPointContents(w.h, w.root, mid);
    bool follows = true;
    for (int i = 0; i < at; i++) follows &= (PlaneDistance(w.path_plane[i], mid) >= 0) == (w.path_side[i] == 0);
    if (!follows) return SV_HullPointContents(w.h, w.root, mid);
    int way = PlaneDistance(w.path_plane[at], mid) >= 0 ? 0 : 1;
    return way == side ? near_leaf : CONTENTS_SOLID;
}

// The line p1..p2 stops at the plane of the node `split` that divided it at
// frac: the plane is recorded facing the near side, and the point backs off
// from it until it is out of solid.
void StopAtSplit(LineWalk &w, int split, int at, int side, float frac, float p1f, float p2f, const float *p1,
                 const float *p2, float midf, const float *split_point, int near_leaf) {
    trace *t = w.t;
    if (t->all_solid) return;   // never got out of the solid area
    const mplane *plane = &w.planes[w.clip[split].planenum];
    if (!side) {
        for (int i = 0; i < 3; i++) t->plane.normal[i] = plane->normal[i];
        t->plane.dist = plane->dist;
    } else {
        for (int i = 0; i < 3; i++) t->plane.normal[i] = -plane->normal[i];
        t->plane.dist = -plane->dist;
    }
    float mid[3] = {split_point[0], split_point[1], split_point[2]};
    int contents = ContentsAtSplit(w, mid, at, side, near_leaf);
    while (contents == CONTENTS_SOLID) {
        frac -= 0.1f;
        if (!(frac >= 0)) {   // a non-finite point (NaN) must end the back-off too
            t->fraction = midf;
            for (int i = 0; i < 3; i++) t->end_pos[i] = mid[i];
            Con_DevWrite("backup past 0\n");
            return;
        }
        midf = p1f + (p2f - p1f) * frac;
        for (int i = 0; i < 3; i++) mid[i] = p1[i] + frac * (p2[i] - p1[i]);
        contents = SV_HullPointContents(w.h, w.h->root, mid);
    }
    t->fraction = midf;
    for (int i = 0; i < 3; i++) t->end_pos[i] = mid[i];
}

// Walks the line p1..p2 from node num (at `depth` on the path) through the
// leaves it crosses, in order; false when it stopped. A node the line is
// wholly on one side of is passed in a loop; at a node that splits it, the
// near part is walked first (a call, unless the near child is a leaf), then
// the far part goes on in the loop unless the far child is solid at the split
// point. Distances and split points are computed as the plain recursive walk
// computes them, so every result is the same.
bool WalkLine(LineWalk &w, int depth, int num, float p1f, float p2f, const float *p1, const float *p2) {
    float points[2][3];   // split points; p1 may be one of them, so the next goes in the other
    int next_point = 0;
    const unsigned span = NodeSpan(w.root, w.last);
    for (;;) {
        if (num < 0) {
            EnterLeaf(w, num);
            return true;
        }
        if (OutsideHull(num, w.root, span)) Host_Error("SV_RecursiveHullCheck: bad node number");
        uint64_t node = PackedNode(w.clip, num);
        const mplane *plane = &w.planes[static_cast<int32_t>(node)];
        float t1, t2;
        if (plane->type < 3) {
            t1 = p1[plane->type] - plane->dist;
            t2 = p2[plane->type] - plane->dist;
        } else {
            t1 = Dot(plane->normal, p1) - plane->dist;
            t2 = Dot(plane->normal, p2) - plane->dist;
        }
        const int at = depth++;
        if (t1 >= 0 && t2 >= 0) {
            NotePath(w, at, plane, 0);
            num = static_cast<int16_t>(node >> 32);
            continue;
        }
        if (t1 < 0 && t2 < 0) {
            NotePath(w, at, plane, 1);
            num = static_cast<int16_t>(node >> 48);
            continue;
        }
        if (t1 != t1 || t2 != t2) w.saw_nan = true;

        // Put the split point just on the near side, so the end point never
        // lies inside the surface it stopped at.
        float frac = t1 < 0 ? (t1 + DIST_EPSILON) / (t1 - t2) : (t1 - DIST_EPSILON) / (t1 - t2);
        if (frac < 0) frac = 0;
        if (frac > 1) frac = 1;
        float midf = p1f + (p2f - p1f) * frac;
        float *mid = points[next_point];
        next_point ^= 1;
        for (int i = 0; i < 3; i++) mid[i] = p1[i] + frac * (p2[i] - p1[i]);
        int side = t1 < 0 ? 1 : 0;

        const int near_child = static_cast<int16_t>(node >> (side ? 48 : 32));
        const int far_child = static_cast<int16_t>(node >> (side ? 32 : 48));
        NotePath(w, at, plane, side);
        if (near_child < 0) EnterLeaf(w, near_child);
        else if (!WalkLine(w, depth, near_child, p1f, midf, p1, mid)) return false;
        const int near_leaf = w.last_leaf;
        int far_contents = far_child;
        if (far_child >= 0) {
            if (OutsideHull(far_child, w.root, span)) Host_Error("SV_HullPointContents: bad node number");
            int way;
            far_contents = Descend(w.clip, w.planes, w.root, span, far_child, mid, -1, &way);
        }
        if (far_contents == CONTENTS_SOLID) {
            StopAtSplit(w, num, at, side, frac, p1f, p2f, p1, p2, midf, mid, near_leaf);
            return false;
        }
        NotePath(w, at, plane, side ^ 1);
        num = far_child;
        p1f = midf;
        p1 = mid;
    }
}

} // namespace

bool SV_RecursiveHullCheck(hull *h, int num, float p1f, float p2f, const float *p1, const float *p2, trace *t) {
    // A hull without nodes has every node number out of range.
    if (num >= 0 && h->last < h->root) Host_Error("SV_RecursiveHullCheck: bad node number");
    LineWalk w;
    w.h = h;
    w.clip = h->clip_array;
    w.planes = h->plane_array;
    w.root = h->root;
    w.last = h->last;
    w.t = t;
    w.last_leaf = 0;
    w.saw_nan = false;
    w.from_root = num == h->root;
    return WalkLine(w, 0, num, p1f, p2f, p1, p2);
}

hull *SV_EntityHull(edict *e, const float *mins, const float *maxs, float *offset) {
    hull *h;
    if (e->v.solid == SOLID_BSP) {
        // (Every pusher's movetype is exactly 7: the truncation is only for others.)
        if (e->v.movetype != MOVETYPE_PUSH && Cvar_Truncate(e->v.movetype) != MOVETYPE_PUSH)
            Host_Error("SOLID_BSP with a non bsp model");
        float fi = e->v.modelindex;
        model *m = nullptr;
        if (fi >= 0 && fi < int(MAX_MODELS)) m = sv.models[static_cast<int>(fi)];
        if (!m || m->type != mod_brush) Host_Error("MOVETYPE_PUSH with a non bsp model");
        float size[3];
        for (int i = 0; i < 3; i++) size[i] = maxs[i] - mins[i];
        if (size[0] < 3) h = &m->hull_list[0];
        else if (size[0] <= 32) h = size[2] < 33 ? &m->hull_list[3] : &m->hull_list[1];
        else h = &m->hull_list[2];
        if (!h->clip_array || !h->plane_array) Host_Error("MOVETYPE_PUSH with a non bsp model");
        for (int i = 0; i < 3; i++) offset[i] = h->box_mins[i] - mins[i] + e->v.origin[i];
    } else {
        float hmins[3], hmaxs[3];
        for (int i = 0; i < 3; i++) {
            hmins[i] = e->v.mins[i] - maxs[i];
            hmaxs[i] = e->v.maxs[i] - mins[i];
        }
        h = SV_HullForBox(hmins, hmaxs);
        for (int i = 0; i < 3; i++) offset[i] = e->v.origin[i];
    }
    return h;
}

static void RotateInto(const float *in, const float *f, const float *r, const float *u, float *out) {
    float tmp[3] = {in[0], in[1], in[2]};
    out[0] = Dot(tmp, f);
    out[1] = -Dot(tmp, r);
    out[2] = Dot(tmp, u);
}

trace SV_ClipToEntity(edict *e, const float *start, const float *mins, const float *maxs, const float *end) {
    trace t;
    memset(&t, 0, sizeof t);
    t.fraction = 1;
    t.all_solid = true;
    for (int i = 0; i < 3; i++) t.end_pos[i] = end[i];

    float offset[3];
    hull *h = SV_EntityHull(e, mins, maxs, offset);
    float start_l[3], end_l[3];
    for (int i = 0; i < 3; i++) {
        start_l[i] = start[i] - offset[i];
        end_l[i] = end[i] - offset[i];
    }
    bool rotated = e->v.solid == SOLID_BSP && (e->v.angles[0] || e->v.angles[1] || e->v.angles[2]);
    if (rotated) {
        float f[3], r[3], u[3];
        AngleVectors(e->v.angles, f, r, u);
        RotateInto(start_l, f, r, u, start_l);
        RotateInto(end_l, f, r, u, end_l);
    }
    SV_RecursiveHullCheck(h, h->root, 0, 1, start_l, end_l, &t);
    if (rotated && t.fraction != 1) {
        float a[3] = {-e->v.angles[0], -e->v.angles[1], -e->v.angles[2]};
        float f[3], r[3], u[3];
        AngleVectors(a, f, r, u);
        RotateInto(t.end_pos, f, r, u, t.end_pos);
        RotateInto(t.plane.normal, f, r, u, t.plane.normal);
    }
    if (t.fraction != 1)
        for (int i = 0; i < 3; i++) t.end_pos[i] += offset[i];
    if (t.fraction < 1 || t.start_solid) t.ent = e;
    return t;
}

// --- sweeping against everything -----------------------------------------------------------
struct moveclip {
    float boxmins[3], boxmaxs[3];
    const float *mins, *maxs;       // the moving box
    float mins2[3], maxs2[3];       // the box used against monsters
    const float *start, *end;
    trace tr;
    int kind;
    edict *ignore;
    bool done;
};

// Clips against the solid entities of one area node's list.
static void SV_ClipToList(areanode *node, moveclip *clip) {
    for (link *l = node->solid_edicts.next; l != &node->solid_edicts; l = l->next) {
        edict *touch = EdictOfArea(l);
        if (touch->v.solid == SOLID_NOT || touch == clip->ignore) continue;
        if (touch->v.solid == SOLID_TRIGGER) Host_Error("Trigger in clipping list");
        if (clip->kind == MOVE_NOMONSTERS && touch->v.solid != SOLID_BSP) continue;
        if (clip->boxmins[0] > touch->v.abs_max[0] || clip->boxmins[1] > touch->v.abs_max[1] ||
            clip->boxmins[2] > touch->v.abs_max[2] || clip->boxmaxs[0] < touch->v.abs_min[0] ||
            clip->boxmaxs[1] < touch->v.abs_min[1] || clip->boxmaxs[2] < touch->v.abs_min[2])
            continue;
        if (clip->ignore && clip->ignore->v.size[0] && !touch->v.size[0]) continue;
        if (clip->ignore) {
            if (touch->v.owner == EDICT_TO_PROG(clip->ignore)) continue;
            if (clip->ignore->v.owner == EDICT_TO_PROG(touch)) continue;
        }
        bool monster = Cvar_Truncate(touch->v.flags) & FL_MONSTER;
        trace t = SV_ClipToEntity(touch, clip->start, monster ? clip->mins2 : clip->mins,
                                  monster ? clip->maxs2 : clip->maxs, clip->end);
        if (t.all_solid) {
            t.ent = touch;
            clip->tr = t;
            clip->done = true;
            return;
        }
        if (t.start_solid || t.fraction < clip->tr.fraction) {
            t.ent = touch;
            bool was_start_solid = clip->tr.start_solid;
            clip->tr = t;
            if (was_start_solid) clip->tr.start_solid = true;
        }
    }
}

// Walks the area tree from the top: a node's own list, then (when the sweep
// box lies on both sides of its split) the child below before the child
// above, which decides ties between entities hit at the same fraction. An
// all-solid hit ends the walk.
static void SV_ClipToLinks(areanode *top, moveclip *clip) {
    areanode *pending[AREA_DEPTH + 2];
    int count = 0;
    pending[count++] = top;
    while (count) {
        areanode *node = pending[--count];
        if (node->solid_edicts.next != &node->solid_edicts) {
            SV_ClipToList(node, clip);
            if (clip->done) return;
        }
        if (node->axis == -1) continue;
        bool below = clip->boxmins[node->axis] < node->dist;
        bool above = clip->boxmaxs[node->axis] > node->dist;
        // Without a branch on either (a sweep's box against a split is
        // anyone's guess): a slot is written, and kept when it is wanted.
        pending[count] = node->children[0];
        count += above;
        pending[count] = node->children[1];
        count += below;
    }
}

trace SV_Trace(const float *start, const float *mins, const float *maxs, const float *end, int kind, edict *ignore) {
    if (!sv.edicts) Host_Error("SV_Trace: no level");
    moveclip clip;
    clip.tr = SV_ClipToEntity(sv.edicts, start, mins, maxs, end);
    if (clip.tr.all_solid) return clip.tr;
    clip.start = start;
    clip.end = end;
    clip.mins = mins;
    clip.maxs = maxs;
    clip.kind = kind;
    clip.ignore = ignore;
    clip.done = false;
    for (int i = 0; i < 3; i++) {
        if (kind == MOVE_MISSILE) {
            clip.mins2[i] = -15;
            clip.maxs2[i] = 15;
        } else {
            clip.mins2[i] = mins[i];
            clip.maxs2[i] = maxs[i];
        }
    }
    for (int i = 0; i < 3; i++) {
        const bool forward = end[i] > start[i];
        const float low = forward ? start[i] : end[i], high = forward ? end[i] : start[i];
        clip.boxmins[i] = low + clip.mins2[i] - 1;
        clip.boxmaxs[i] = high + clip.maxs2[i] + 1;
    }
    if (sv_numareanodes > 0) SV_ClipToLinks(sv_areanodes, &clip);
    return clip.tr;
}

edict *SV_PositionBlocked(edict *e) {
    trace t = SV_Trace(e->v.origin, e->v.mins, e->v.maxs, e->v.origin, MOVE_NORMAL, e);
    return t.start_solid ? sv.edicts : nullptr;
}

