// The axial BSP over boxes. Every plane is a box side, so every node's region
// is itself a box: leaves are boxes of uniform contents, and their shared
// sides (portals) are rectangles found by walking the tree.
#include "kit/map_internal.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace kit::mapc {

namespace {

// Builds a tree of axis-aligned splits over an ordered list of boxes, where later boxes paint over
// earlier ones, and answers questions about it. BuildTree fills the Tree; the lookups then walk
// down from its root. A code of 0 or more is a node index, and a negative one is leaf -1 - code.
// CollapseTree joins leaves but leaves their regions as they were, so LeafPortals, which clips to
// those regions, belongs before it. MergeBoxes works on plain boxes and needs no tree.
constexpr int kMaxDepth = 2048;

bool Covers(const BuildBox &b, const BBox &r) {
    for (int k = 0; k < 3; k++)
        if (b.lo[k] > r.lo[k] || b.hi[k] < r.hi[k]) return false;
    return true;
}

// State shared by the recursion. Build returns 0 on failure, but 0 is also a valid node index, so
// a non-empty error is the real sign of failure.
struct Builder {
    const std::vector<BuildBox> &boxes;
    // When false, any box simply makes space solid. When true, leaves carry the contents and
    // material of the box that owns them.
    bool owners;
    Tree &tree;
    std::string &error;

    int Leaf(const BBox &r, int contents, int material) {
        TLeaf l;
        l.contents = contents;
        l.material = material;
        l.region = r;
        tree.leaves.push_back(l);
        // Leaf 0 becomes -1 and leaf 3 becomes -4, which keeps leaf codes apart from node indices.
        return -1 - int(tree.leaves.size() - 1);
    }

    // Picks the side plane that splits fewest boxes, then the most even one.
    bool ChooseSplit(const BBox &r, const std::vector<int> &list, int skip, int &axis, double &dist) {
        long best = -1;
        std::vector<double> los, his, cands;
        for (int a = 0; a < 3; a++) {
            los.clear(); his.clear(); cands.clear();
            for (int i : list) {
                if (i == skip) continue;
                const BuildBox &b = boxes[i];
                los.push_back(b.lo[a]);
                his.push_back(b.hi[a]);
                // Only sides strictly inside the region count, so both halves of a split are
                // smaller than the region.
                if (b.lo[a] > r.lo[a] && b.lo[a] < r.hi[a]) cands.push_back(b.lo[a]);
                if (b.hi[a] > r.lo[a] && b.hi[a] < r.hi[a]) cands.push_back(b.hi[a]);
            }
            if (cands.empty()) continue;
            std::sort(los.begin(), los.end());
            std::sort(his.begin(), his.end());
            std::sort(cands.begin(), cands.end());
            cands.erase(std::unique(cands.begin(), cands.end()), cands.end());
            long n = long(los.size());
            for (double c : cands) {
                // Counts boxes wholly below or above c; touching c is not crossing it. With 10
                // boxes, 4 below, 5 above and 1 split cost 8 + 1 = 9, while 2 below and 8 above
                // cost 6 and win. Ties keep the earlier candidate.
                long below = long(std::upper_bound(his.begin(), his.end(), c) - his.begin());
                long above = long(los.end() - std::lower_bound(los.begin(), los.end(), c));
                long split = n - below - above;
                long cost = split * 8 + std::labs(below - above);
                if (best < 0 || cost < best) {
                    best = cost;
                    axis = a;
                    dist = c;
                }
            }
        }
        return best >= 0;
    }

    int Build(const BBox &r, std::vector<int> &list, int depth) {
        if (depth > kMaxDepth) {
            error = "BSP deeper than 2048 nodes: too many overlapping boxes";
            return 0;
        }
        // The last box covering the region hides everything painted before it.
        int cover = -1;
        for (int i = int(list.size()) - 1; i >= 0; i--)
            if (Covers(boxes[list[i]], r)) { cover = i; break; }
        // After this the covering box, if there is one, is list[0]; the code below relies on that.
        if (cover > 0) list.erase(list.begin(), list.begin() + cover);
        if (!owners) {
            if (cover >= 0) return Leaf(r, kContentsSolid, kNoMaterial);
            if (list.empty()) return Leaf(r, kContentsEmpty, kNoMaterial);
        } else {
            int material = cover >= 0 ? boxes[list[0]].material : kNoMaterial;
            bool uniform = true;
            // Boxes painted later with the same material need no split. Only materials are
            // compared, so boxes that share one are expected to share their contents as well.
            for (int i : list) uniform &= boxes[i].material == material;
            if (uniform) {
                int contents = cover >= 0 ? boxes[list[0]].contents : kContentsEmpty;
                return Leaf(r, contents, material);
            }
        }
        int axis = 0;
        double dist = 0;
        if (!ChooseSplit(r, list, cover >= 0 ? list[0] : -1, axis, dist)) {
            error = "BSP builder found no plane to split on";
            return 0;
        }
        std::vector<int> front, back;
        // A box crossing the plane goes to both sides, one that only touches it to one: at dist
        // 64, 0..64 goes back and 32..96 goes both ways. List order, and so paint order, is kept.
        for (int i : list) {
            if (boxes[i].hi[axis] > dist) front.push_back(i);
            if (boxes[i].lo[axis] < dist) back.push_back(i);
        }
        // Frees this level's list before recursing, so that deep trees do not hold every
        // ancestor's list at once.
        list.clear();
        list.shrink_to_fit();
        // The node is addressed by index because the recursive calls grow tree.nodes, which can
        // move its elements and leave a reference dangling.
        int index = int(tree.nodes.size());
        tree.nodes.emplace_back();
        tree.nodes[index].axis = axis;
        tree.nodes[index].dist = dist;
        tree.nodes[index].region = r;
        BBox rf = r, rb = r;
        rf.lo[axis] = dist;
        rb.hi[axis] = dist;
        int f = Build(rf, front, depth + 1);
        if (!error.empty()) return 0;
        int b = Build(rb, back, depth + 1);
        if (!error.empty()) return 0;
        tree.nodes[index].child[0] = f;
        tree.nodes[index].child[1] = b;
        return index;
    }
};

// Collects the leaves that lie against the face at c, on the side dir points to. A node crossing
// the face is followed both ways: front by recursion, back by the loop.
void Query(const Tree &t, int code, int self, int axis, int dir, double c, const BBox &q, std::vector<Portal> &out) {
    while (code >= 0) {
        const TNode &n = t.nodes[code];
        int side;
        if (n.axis == axis) {
            // When the plane lies exactly on the face, dir decides: with c and dist both 64, +1
            // goes to the front child and -1 to the back.
            side = dir > 0 ? (c >= n.dist ? 0 : 1) : (c <= n.dist ? 1 : 0);
        } else if (q.lo[n.axis] >= n.dist) {
            side = 0;
        } else if (q.hi[n.axis] <= n.dist) {
            side = 1;
        } else {
            Query(t, n.child[0], self, axis, dir, c, q, out);
            side = 1;
        }
        code = n.child[side];
    }
    int leaf = -1 - code;
    if (leaf == self) return;
    const TLeaf &l = t.leaves[leaf];
    Portal p;
    p.other = leaf;
    p.axis = axis;
    p.dir = dir;
    for (int k = 0; k < 3; k++) {
        p.rect.lo[k] = std::max(q.lo[k], l.region.lo[k]);
        p.rect.hi[k] = std::min(q.hi[k], l.region.hi[k]);
    }
    // Flattens the overlap of the face and the leaf's region into a rectangle at c.
    p.rect.lo[axis] = p.rect.hi[axis] = c;
    out.push_back(p);
}

bool Blocked(const Tree &t, int code, const double a[3], const double b[3], int depth) {
    while (code >= 0) {
        const TNode &n = t.nodes[code];
        double ta = a[n.axis] - n.dist, tb = b[n.axis] - n.dist;
        if (ta >= 0 && tb >= 0) { code = n.child[0]; continue; }
        if (ta < 0 && tb < 0) { code = n.child[1]; continue; }
        // The ends are on different sides, so the divisor is not zero. From 10 in front to 30
        // behind, frac is 10 / 40 = 0.25.
        double frac = ta / (ta - tb), mid[3];
        for (int k = 0; k < 3; k++) mid[k] = a[k] + frac * (b[k] - a[k]);
        // Set exactly, so that rounding cannot leave the crossing point off the plane.
        mid[n.axis] = n.dist;
        int near = ta >= 0 ? 0 : 1;
        if (depth > kMaxDepth) return true;
        if (Blocked(t, n.child[near], a, mid, depth + 1)) return true;
        return Blocked(t, n.child[near ^ 1], mid, b, depth + 1);
    }
    return !IsOpen(t.leaves[-1 - code].contents);
}

int Collapse(Tree &t, int code, bool all_contents) {
    if (code < 0) return code;
    TNode &n = t.nodes[code];
    int f = Collapse(t, n.child[0], all_contents);
    int b = Collapse(t, n.child[1], all_contents);
    t.nodes[code].child[0] = f;
    t.nodes[code].child[1] = b;
    if (f < 0 && b < 0) {
        int cf = t.leaves[-1 - f].contents, cb = t.leaves[-1 - b].contents;
        // Solid pairs always merge; other equal contents merge only with all_contents. The front
        // leaf stands for both, and the replaced node stays in the array, unreferenced.
        if (cf == cb && (all_contents || cf == kContentsSolid)) return f;
    }
    return code;
}

} // namespace

bool BuildTree(const std::vector<BuildBox> &boxes, bool owners, Tree &tree, std::string &error) {
    tree = Tree();
    error.clear();
    BBox all;
    // The root region is unbounded, so the space outside the boxes gets leaves too.
    for (int k = 0; k < 3; k++) { all.lo[k] = -kInf; all.hi[k] = kInf; }
    std::vector<int> list;
    for (int i = 0; i < int(boxes.size()); i++) list.push_back(i);
    Builder b{boxes, owners, tree, error};
    tree.root = b.Build(all, list, 0);
    return error.empty();
}

int LeafAt(const Tree &t, const double p[3]) {
    int code = t.root;
    while (code >= 0) {
        const TNode &n = t.nodes[code];
        // A point on the plane counts as in front.
        code = n.child[p[n.axis] >= n.dist ? 0 : 1];
    }
    return -1 - code;
}

void LeafPortals(const Tree &t, int leaf, std::vector<Portal> &out) {
    const BBox &r = t.leaves[leaf].region;
    for (int axis = 0; axis < 3; axis++)
        for (int dir = -1; dir <= 1; dir += 2) {
            double c = dir > 0 ? r.hi[axis] : r.lo[axis];
            // A side at infinity has no neighbour beyond it.
            if (std::fabs(c) >= kInf) continue;
            Query(t, t.root, leaf, axis, dir, c, r, out);
        }
}

// Returns the first node from the root whose plane separates the points, or -1 when both end in
// the same leaf.
int SplittingNode(const Tree &t, const double a[3], const double b[3]) {
    int code = t.root;
    while (code >= 0) {
        const TNode &n = t.nodes[code];
        int sa = a[n.axis] >= n.dist ? 0 : 1, sb = b[n.axis] >= n.dist ? 0 : 1;
        if (sa != sb) return code;
        code = n.child[sa];
    }
    return -1;
}

bool SegmentBlocked(const Tree &t, const double a[3], const double b[3]) { return Blocked(t, t.root, a, b, 0); }

void CollapseTree(Tree &t, bool all_contents) {
    if (t.root >= 0) t.root = Collapse(t, t.root, all_contents);
}

// Joins boxes that meet end to end with the same cross-section, such as 0..64 and 64..128 into
// 0..128. Coordinates must match exactly. A merge along one axis can make another possible, so
// passes repeat until nothing changes, at most 8 times.
void MergeBoxes(std::vector<BBox> &boxes) {
    bool changed = true;
    for (int pass = 0; changed && pass < 8; pass++) {
        changed = false;
        for (int a = 0; a < 3; a++) {
            int u = (a + 1) % 3, v = (a + 2) % 3;
            using Key = std::tuple<double, double, double, double, double>;
            std::map<Key, int> by_low;
            std::vector<char> dead(boxes.size(), 0);
            for (int i = 0; i < int(boxes.size()); i++) {
                const BBox &b = boxes[i];
                by_low.emplace(Key(b.lo[u], b.hi[u], b.lo[v], b.hi[v], b.lo[a]), i);
            }
            for (int i = 0; i < int(boxes.size()); i++) {
                if (dead[i]) continue;
                // Keeps looking from the new high side, so a whole row is absorbed in one go.
                for (;;) {
                    BBox &b = boxes[i];
                    auto it = by_low.find(Key(b.lo[u], b.hi[u], b.lo[v], b.hi[v], b.hi[a]));
                    if (it == by_low.end() || it->second == i || dead[it->second]) break;
                    int j = it->second;
                    b.hi[a] = boxes[j].hi[a];
                    dead[j] = 1;
                    // Box i keeps its own entry, since its low side does not move; only the
                    // absorbed box leaves the index.
                    by_low.erase(it);
                    changed = true;
                }
            }
            std::vector<BBox> kept;
            for (int i = 0; i < int(boxes.size()); i++)
                if (!dead[i]) kept.push_back(boxes[i]);
            boxes.swap(kept);
        }
    }
}

} // namespace kit::mapc
