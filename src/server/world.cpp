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

// SV_ResetWorld builds the tree from the world model's bounds, and SV_Link then files each solid
// or trigger entity at the deepest node that holds its box. SV_Trace clips a move against the
// world entity first, then walks the tree and keeps the nearest hit. For each candidate,
// SV_ClipToEntity shifts the line into the space of a hull, so the moving box becomes a point and
// one recursive line check serves brushes and boxes alike. Entities must be linked again after
// their origin or size changes, because tracing and trigger touches rely on the stored bounds.
areanode sv_areanodes[AREA_NODES];
int sv_numareanodes;

// Distance kept between a stopped move and the surface it hit, 1/32 of a unit.
static const float DIST_EPSILON = 0.03125f;

// Valid only for a link embedded in an edict. The list heads live in area nodes, so the walks must
// stop at the head before converting it.
static inline edict *EdictOfArea(link *l) {
    return reinterpret_cast<edict *>(reinterpret_cast<uint8_t *>(l) - offsetof(edict, area));
}

static inline bool IsWorld(const edict *e) { return e == sv.edicts; }

// --- the box hull ------------------------------------------------------------------
// Six axial planes around one box, so that box-shaped entities clip through the
// same hull code as brushes without building geometry per query.
static mclipnode box_clipnodes[6];
static mplane box_planes[6];
alignas(64) static mhullnode box_nodes[6];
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
        memset(&box_nodes[i], 0, sizeof box_nodes[i]);
        box_nodes[i].normal[i >> 1] = 1;
        box_nodes[i].children[0] = box_clipnodes[i].children[0];
        box_nodes[i].children[1] = box_clipnodes[i].children[1];
        box_nodes[i].type = i >> 1;
        box_nodes[i].planenum = i;
    }
    box_hull.node_array = box_nodes;
}

hull *SV_HullForBox(const float *mins, const float *maxs) {
    if (box_hull.clip_array != box_clipnodes) SV_InitBoxHull();
    box_planes[0].dist = maxs[0];
    box_planes[1].dist = mins[0];
    box_planes[2].dist = maxs[1];
    box_planes[3].dist = mins[1];
    box_planes[4].dist = maxs[2];
    box_planes[5].dist = mins[2];
    for (int i = 0; i < 6; i++) box_nodes[i].dist = box_planes[i].dist;
    return &box_hull;
}

// --- the area tree --------------------------------------------------------------------
// Beside the tree: how many entities lie in the solid lists of each node and
// the nodes below it, so that a trace passes over a part of the world with
// no solid entity in it at once; each node's path from the top, and the node an entity
// is filed in (its number plus one; 0 when it is in no solid list), so that
// an unlink can take the entity off the counts of the nodes above it.
static int area_solids[AREA_NODES];
static uint8_t area_path[AREA_NODES][AREA_DEPTH + 1];   // the nodes from the top down to each node
static int area_path_length[AREA_NODES];
static uint8_t edict_area_node[MAX_EDICTS];
static_assert(AREA_NODES < 256, "an area node number fits a byte");

// The entity's slot in the edict array, or -1 for a record outside it
// (worked out in 32 bits once the offset is known to fit: a link is frequent).
static int EdictSlot(const edict *e) {
    if (!sv.edicts || pr_edict_size <= 0) return -1;
    const int64_t b = reinterpret_cast<const uint8_t *>(e) - reinterpret_cast<const uint8_t *>(sv.edicts);
    if (b < 0 || b >= static_cast<int64_t>(MAX_EDICTS) * pr_edict_size) return -1;
    const uint32_t offset = static_cast<uint32_t>(b), size = static_cast<uint32_t>(pr_edict_size);
    const uint32_t slot = offset / size;
    return slot * size == offset ? static_cast<int>(slot) : -1;
}

static areanode *SV_BuildAreaNode(int depth, const float *mins, const float *maxs, int parent) {
    const int index = sv_numareanodes;
    areanode *anode = &sv_areanodes[sv_numareanodes++];
    const int length = parent < 0 ? 0 : area_path_length[parent];
    if (parent >= 0) memcpy(area_path[index], area_path[parent], sizeof area_path[index]);
    area_path[index][length] = static_cast<uint8_t>(index);
    area_path_length[index] = length + 1;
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
    anode->children[0] = SV_BuildAreaNode(depth + 1, mins2, maxs2, index);
    anode->children[1] = SV_BuildAreaNode(depth + 1, mins1, maxs1, index);
    return anode;
}

void SV_ResetWorld() {
    SV_InitBoxHull();
    memset(sv_areanodes, 0, sizeof sv_areanodes);
    memset(area_solids, 0, sizeof area_solids);
    memset(edict_area_node, 0, sizeof edict_area_node);
    sv_numareanodes = 0;
    if (!sv.worldmodel) Host_Error("SV_ResetWorld: no world model");
    SV_BuildAreaNode(0, sv.worldmodel->mins, sv.worldmodel->maxs, -1);
}

static void SV_UnlinkSlot(edict *e, int slot) {
    RemoveLink(&e->area);
    e->area.prev = e->area.next = nullptr;
    if (slot >= 0 && edict_area_node[slot]) {
        const int node = edict_area_node[slot] - 1;
        for (int i = 0; i < area_path_length[node]; i++) area_solids[area_path[node][i]]--;
        edict_area_node[slot] = 0;
    }
}

void SV_Unlink(edict *e) {
    if (e->area.prev) SV_UnlinkSlot(e, EdictSlot(e));
}

static bool BoxesTouch(const edict *a, const edict *b) {
    // Boxes that just share a face count as touching.
    for (int i = 0; i < 3; i++)
        if (a->v.abs_min[i] > b->v.abs_max[i] || a->v.abs_max[i] < b->v.abs_min[i]) return false;
    return true;
}

// Trigger touches. The node's list is copied before any touch function runs:
// a touch may unlink or free any trigger, not only itself, and the walk must
// not follow a link that was taken out of the list meanwhile.
static void SV_RunTouchTriggers(edict *e, areanode *node) {
    // One array serves nested calls like a stack, since a touch function may link entities and
    // come back here. If the outer call copied 5 triggers, the nested one starts at slot 5 and
    // leaves those intact.
    static edict *touched[MAX_EDICTS];
    static int depth_base;
    int base = depth_base, count = 0;
    for (link *l = node->trigger_edicts.next; l != &node->trigger_edicts; l = l->next) {
        // Triggers beyond the free space are skipped for this pass.
        if (base + count >= MAX_EDICTS) break;
        touched[base + count++] = EdictOfArea(l);
    }
    depth_base = base + count;
    // The destructor gives the slots back on every return path, including the early one when e is
    // freed.
    struct Restore {
        int base;
        ~Restore() { depth_base = base; }
    } restore{base};

    for (int i = 0; i < count; i++) {
        edict *t = touched[base + i];
        // Checked at call time, not while copying, because an earlier touch in this loop may have
        // freed, unlinked or changed this trigger.
        if (t == e || t->free || !t->area.prev || !t->v.touch_function || t->v.solid != SOLID_TRIGGER)
            continue;
        if (!BoxesTouch(t, e)) continue;
        // A touch can happen in the middle of another program function, which still needs its own
        // self and other afterwards.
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
    // The bounds are read again here, so a touch that moved e steers the rest of the walk. Strict
    // tests are enough because SV_Link keeps a box that meets the plane in the parent node.
    if (e->v.abs_max[node->axis] > node->dist) SV_RunTouchTriggers(e, node->children[0]);
    if (e->v.abs_min[node->axis] < node->dist) SV_RunTouchTriggers(e, node->children[1]);
}

static void SV_FindTouchedLeafs(edict *e, mnodebase *node, model *world) {
    if (node->contents == CONTENTS_SOLID) return;
    if (node->contents < 0) {
        // Leaf 0 is refused and the others are stored one lower, so leaf 1 becomes 0. The range
        // test also makes sure the number fits 16 bits.
        ptrdiff_t index = static_cast<mleaf *>(node) - world->leaf_list;
        if (index < 1 || index >= world->leaf_array_count || index - 1 > 0xffff)
            Host_Error("SV_Link: bad leaf in %s", world->name);
        // Leafs past MAX_LEAF_NUMBERS are dropped without an error, so a large entity may carry a
        // partial list.
        if (e->leaf_count < MAX_LEAF_NUMBERS) e->leaf_numbers[e->leaf_count++] = static_cast<uint16_t>(index - 1);
        return;
    }
    mnode *n = static_cast<mnode *>(node);
    const mplane *p = n->plane;
    int sides;
    // Axial planes need one coordinate of the box. The result uses the bits of BoxOnPlaneSide: 1
    // for the front, 2 for the back, 3 for both.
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
    const int slot = EdictSlot(e);
    if (e->area.prev) SV_UnlinkSlot(e, slot);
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
    if (v.solid == SOLID_TRIGGER) {
        InsertLinkBefore(&e->area, &node->trigger_edicts);
    } else {
        if (slot < 0) Host_Error("SV_Link: bad edict");
        const int index = static_cast<int>(node - sv_areanodes);
        InsertLinkBefore(&e->area, &node->solid_edicts);
        edict_area_node[slot] = static_cast<uint8_t>(index + 1);
        for (int i = 0; i < area_path_length[index]; i++) area_solids[area_path[index][i]]++;
    }

    if (touch_triggers) SV_RunTouchTriggers(e, sv_areanodes);
}

// --- point contents and line clipping ---------------------------------------------------
namespace {

// The two ways to read a hull's nodes. A loaded map's hulls carry the
// walk-ready nodes (node_array: plane data in each node, one record per
// step); a hull put together by hand has only the clip nodes and planes.
// Both give the same numbers, so a walk is written once over either.
static_assert(sizeof(mclipnode) == 8 && offsetof(mclipnode, children) == 4, "a clip node is read as one word");

struct SplitNodes {
    static constexpr bool kChildrenInArray = false;   // hand-made nodes: a child may be any number
    const mclipnode *clip;
    const mplane *planes;
    struct Node {
        const mplane *plane;
        uint64_t word;   // plane number in the low 32 bits, the children above
        int Type() const { return plane->type; }
        const float *Normal() const { return plane->normal; }
        float Dist() const { return plane->dist; }
        int Child(int side) const { return static_cast<int16_t>(word >> (side ? 48 : 32)); }
    };
    Node At(int num) const {
        uint64_t w;
        memcpy(&w, &clip[num], sizeof w);
        return {&planes[static_cast<int32_t>(w)], w};
    }
};

struct JoinedNodes {
    static constexpr bool kChildrenInArray = true;    // the loader checked every child against the count
    const mhullnode *nodes;
    struct Node {
        const mhullnode *n;
        int Type() const { return n->type; }
        const float *Normal() const { return n->normal; }
        float Dist() const { return n->dist; }
        int Child(int side) const { return n->children[side]; }
    };
    Node At(int num) const { return {&nodes[num]}; }
};

template <typename Node>
inline float PlaneDistance(const Node &n, const float *p) {
    return n.Type() < 3 ? p[n.Type()] - n.Dist() : Dot(n.Normal(), p) - n.Dist();
}

// Node numbers of a hull run from root to last (last >= root): one unsigned
// comparison, worked out in unsigned arithmetic so that no root (a number
// from the map file) can overflow it.
inline unsigned NodeSpan(int root, int last) { return static_cast<unsigned>(last) - static_cast<unsigned>(root); }
inline bool OutsideHull(int num, int root, unsigned span) {
    return static_cast<unsigned>(num) - static_cast<unsigned>(root) > span;
}

// The walk down from node num (>= 0, checked) to the leaf holding p.
// Each step branches on the side and only then reads the child: a mispredicted
// branch costs less than waiting for every distance before the next read.
// Where every child number is a record of the array (the loaded nodes),
// both children are read and their distances worked out a step ahead, so a
// branch's distance is ready when it is reached and a mispredicted side costs
// only the restart, not the read and the distance after it.
template <typename Nodes>
inline int Descend(const Nodes &nodes, int root, unsigned span, int num, const float *p) {
    typename Nodes::Node node = nodes.At(num);
    if constexpr (Nodes::kChildrenInArray) {
        float d = PlaneDistance(node, p);
        for (;;) {
            const int c0 = node.Child(0), c1 = node.Child(1);
            const typename Nodes::Node n0 = nodes.At(c0 >= 0 ? c0 : num), n1 = nodes.At(c1 >= 0 ? c1 : num);
            const float d0 = PlaneDistance(n0, p), d1 = PlaneDistance(n1, p);
            if (d >= 0) {
                num = c0;
                node = n0;
                d = d0;
            } else {
                num = c1;
                node = n1;
                d = d1;
            }
            if (num < 0) return num;
            if (OutsideHull(num, root, span)) Host_Error("SV_HullPointContents: bad node number");
        }
    } else {
        for (;;) {
            num = node.Child(PlaneDistance(node, p) >= 0 ? 0 : 1);
            if (num < 0) return num;
            if (OutsideHull(num, root, span)) Host_Error("SV_HullPointContents: bad node number");
            node = nodes.At(num);
        }
    }
}

template <typename Nodes>
int HullPointContents(const Nodes &nodes, const hull *h, int num, const float *p) {
    if (num < 0) return num;
    if (h->last < h->root) Host_Error("SV_HullPointContents: bad node number");
    const unsigned span = NodeSpan(h->root, h->last);
    if (OutsideHull(num, h->root, span)) Host_Error("SV_HullPointContents: bad node number");
    return Descend(nodes, h->root, span, num, p);
}

} // namespace

int SV_HullPointContents(hull *h, int num, const float *p) {
    if (h->node_array) return HullPointContents(JoinedNodes{h->node_array}, h, num, p);
    return HullPointContents(SplitNodes{h->clip_array, h->plane_array}, h, num, p);
}

int SV_PointContents(const float *p) {
    if (!sv.worldmodel) Host_Error("SV_PointContents: no world model");
    hull *h = &sv.worldmodel->hull_list[0];
    return SV_HullPointContents(h, h->root, p);
}

namespace {

// One line clipped against one hull: the hull's nodes at hand, the trace
// being filled, and what the walk has seen so far.
enum { WALK_PATH_MAX = 256 };

template <typename NodeArrays>
struct LineWalk {
    using Nodes = NodeArrays;
    using Node = typename Nodes::Node;
    const hull *h;
    Nodes nodes;
    int root;
    unsigned span;
    trace *t;
    int last_leaf;    // the leaf entered last
    bool saw_nan;     // a NaN distance at a split (the leaf rule below fails then)
    bool from_root;   // the walk began at the hull's first node
    // The nodes from the first one down to where the walk is, each with the
    // side the walk went on (as far as WALK_PATH_MAX holds them).
    Node path_node[WALK_PATH_MAX];
    uint8_t path_side[WALK_PATH_MAX];
};

template <typename Walk, typename Node>
inline void NotePath(Walk &w, int at, const Node &node, int side) {
    if (at < WALK_PATH_MAX) {
        w.path_node[at] = node;
        w.path_side[at] = static_cast<uint8_t>(side);
    }
}

inline void EnterLeaf(trace *t, int *last_leaf, int contents) {
    if (contents == CONTENTS_SKY) t->hit_sky = true;
    if (contents != CONTENTS_SOLID) {
        t->all_solid = false;
        if (contents == CONTENTS_EMPTY) t->in_open = true;
        else t->in_water = true;
    } else {
        t->start_solid = true;
    }
    *last_leaf = contents;
}

// The contents at the split point of the node the walk split at depth
// `at`, from the hull's first node. A walk of the near part p1..mid that went
// through without a NaN distance ends in the leaf a point-contents test of
// mid from the near child reaches (at every node it passes, it goes the way
// mid does), and the far child's contents at mid were just found solid. So
// when mid goes down the walk's own path to the split node, the answer is
// known: and whether it does is a test of each node on the path, with no
// node to read first.
template <typename Walk>
int ContentsAtSplit(const Walk &w, const float *mid, int at, int side, int near_leaf) {
    if (w.saw_nan || !w.from_root || at >= WALK_PATH_MAX) return HullPointContents(w.nodes, w.h, w.root, mid);
    bool follows = true;
    for (int i = 0; i < at; i++) follows &= (PlaneDistance(w.path_node[i], mid) >= 0) == (w.path_side[i] == 0);
    if (!follows) return HullPointContents(w.nodes, w.h, w.root, mid);
    int way = PlaneDistance(w.path_node[at], mid) >= 0 ? 0 : 1;
    return way == side ? near_leaf : CONTENTS_SOLID;
}

// The line p1..p2 stops at the plane of the node that divided it at frac:
// the plane is recorded facing the near side, and the point backs off from
// it until it is out of solid.
template <typename Walk>
void StopAtSplit(Walk &w, const typename Walk::Node &node, int at, int side, float frac, float p1f, float p2f,
                 const float *p1, const float *p2, float midf, const float *split_point, int near_leaf) {
    trace *t = w.t;
    if (t->all_solid) return;   // never got out of the solid area
    const float *normal = node.Normal();
    if (!side) {
        for (int i = 0; i < 3; i++) t->plane.normal[i] = normal[i];
        t->plane.dist = node.Dist();
    } else {
        for (int i = 0; i < 3; i++) t->plane.normal[i] = -normal[i];
        t->plane.dist = -node.Dist();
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
        contents = HullPointContents(w.nodes, w.h, w.h->root, mid);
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
template <typename Walk>
bool WalkLine(Walk &w, int depth, int num, float p1f, float p2f, const float *p1, const float *p2) {
    float points[2][3];   // split points; p1 may be one of them, so the next goes in the other
    int next_point = 0;
    for (;;) {
        if (num < 0) {
            EnterLeaf(w.t, &w.last_leaf, num);
            return true;
        }
        if (OutsideHull(num, w.root, w.span)) Host_Error("SV_RecursiveHullCheck: bad node number");
        typename Walk::Node node = w.nodes.At(num);
        float t1 = PlaneDistance(node, p1), t2 = PlaneDistance(node, p2);
        int at;
        // Down through the nodes the line lies wholly on one side of. With
        // the children read a step ahead (see Descend), a child that is a
        // node in range goes on here with its distances already known.
        bool passed;
        for (;;) {
            at = depth++;
            int next;
            typename Walk::Node ahead;
            float a1, a2;
            if constexpr (Walk::Nodes::kChildrenInArray) {
                const int c0 = node.Child(0), c1 = node.Child(1);
                const typename Walk::Node n0 = w.nodes.At(c0 >= 0 ? c0 : num), n1 = w.nodes.At(c1 >= 0 ? c1 : num);
                const float u1 = PlaneDistance(n0, p1), u2 = PlaneDistance(n0, p2);
                const float v1 = PlaneDistance(n1, p1), v2 = PlaneDistance(n1, p2);
                if (t1 >= 0 && t2 >= 0) {
                    NotePath(w, at, node, 0);
                    next = c0;
                    ahead = n0;
                    a1 = u1;
                    a2 = u2;
                } else if (t1 < 0 && t2 < 0) {
                    NotePath(w, at, node, 1);
                    next = c1;
                    ahead = n1;
                    a1 = v1;
                    a2 = v2;
                } else {
                    passed = false;
                    break;
                }
                if (next < 0 || OutsideHull(next, w.root, w.span)) {
                    num = next;
                    passed = true;
                    break;
                }
                num = next;
                node = ahead;
                t1 = a1;
                t2 = a2;
            } else {
                (void)next;
                (void)ahead;
                (void)a1;
                (void)a2;
                if (t1 >= 0 && t2 >= 0) {
                    NotePath(w, at, node, 0);
                    num = node.Child(0);
                    passed = true;
                } else if (t1 < 0 && t2 < 0) {
                    NotePath(w, at, node, 1);
                    num = node.Child(1);
                    passed = true;
                } else {
                    passed = false;
                }
                break;
            }
        }
        if (passed) continue;   // a leaf or a bad number: the loop's head deals with it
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

        const int near_child = node.Child(side);
        const int far_child = node.Child(side ^ 1);
        NotePath(w, at, node, side);
        if (near_child < 0) EnterLeaf(w.t, &w.last_leaf, near_child);
        else if (!WalkLine(w, depth, near_child, p1f, midf, p1, mid)) return false;
        const int near_leaf = w.last_leaf;
        int far_contents = far_child;
        if (far_child >= 0) {
            if (OutsideHull(far_child, w.root, w.span)) Host_Error("SV_HullPointContents: bad node number");
            far_contents = Descend(w.nodes, w.root, w.span, far_child, mid);
        }
        if (far_contents == CONTENTS_SOLID) {
            StopAtSplit(w, node, at, side, frac, p1f, p2f, p1, p2, midf, mid, near_leaf);
            return false;
        }
        NotePath(w, at, node, side ^ 1);
        num = far_child;
        p1f = midf;
        p1 = mid;
    }
}

template <typename Nodes>
bool HullCheck(const Nodes &nodes, hull *h, int num, float p1f, float p2f, const float *p1, const float *p2,
               trace *t) {
    // A hull without nodes has every node number out of range.
    if (num >= 0 && h->last < h->root) Host_Error("SV_RecursiveHullCheck: bad node number");
    LineWalk<Nodes> w;
    w.h = h;
    w.nodes = nodes;
    w.root = h->root;
    w.span = NodeSpan(h->root, h->last);
    w.t = t;
    w.last_leaf = 0;
    w.saw_nan = false;
    w.from_root = num == h->root;
    return WalkLine(w, 0, num, p1f, p2f, p1, p2);
}

} // namespace

bool SV_RecursiveHullCheck(hull *h, int num, float p1f, float p2f, const float *p1, const float *p2, trace *t) {
    if (h->node_array) return HullCheck(JoinedNodes{h->node_array}, h, num, p1f, p2f, p1, p2, t);
    return HullCheck(SplitNodes{h->clip_array, h->plane_array}, h, num, p1f, p2f, p1, p2, t);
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
    // The copy allows in and out to be the same array, as the calls in SV_ClipToEntity need. The
    // right vector is negated because it points along -y, so zero angles leave the vector
    // unchanged.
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
    // Bounds of the whole sweep, used to reject entities and tree halves before the exact clip.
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
// above, which decides ties between entities hit at the same fraction; a
// node with no solid entity at or below it is passed over. An all-solid hit
// ends the walk.
static void SV_ClipToLinks(areanode *top, moveclip *clip) {
    areanode *pending[AREA_DEPTH + 2];
    int count = 0;
    pending[count++] = top;
    while (count) {
        areanode *node = pending[--count];
        if (!area_solids[node - sv_areanodes]) continue;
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

// a when `pick`, else b, by a mask on the bits: the compiler keeps a branch
// for a plain choice of two floats.
static inline float Choose(bool pick, float a, float b) {
    uint32_t ua, ub;
    memcpy(&ua, &a, 4);
    memcpy(&ub, &b, 4);
    const uint32_t mask = 0u - static_cast<uint32_t>(pick);
    const uint32_t r = (ua & mask) | (ub & ~mask);
    float f;
    memcpy(&f, &r, 4);
    return f;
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
        // The lower and the higher end without a branch (a move's direction
        // is anyone's guess); a NaN end takes the end, as the choice by the
        // comparison did.
        const float low = Choose(start[i] < end[i], start[i], end[i]);
        const float high = Choose(start[i] < end[i], end[i], start[i]);
        clip.boxmins[i] = low + clip.mins2[i] - 1;
        clip.boxmaxs[i] = high + clip.maxs2[i] + 1;
    }
    if (sv_numareanodes > 0) SV_ClipToLinks(sv_areanodes, &clip);
    return clip.tr;
}

edict *SV_PositionBlocked(edict *e) {
    // A move of zero length tests the place where the entity stands. The returned world entity
    // only means "blocked" and does not tell what blocks it.
    trace t = SV_Trace(e->v.origin, e->v.mins, e->v.maxs, e->v.origin, MOVE_NORMAL, e);
    return t.start_solid ? sv.edicts : nullptr;
}

