// The map compiler's main stage: builds the world and submodel trees, fills
// unreachable space, makes faces on every visible boundary, the edges, texture
// mappings, clipping hulls, textures and entity text, and hands the records to
// the writer.
#include "kit/bytes.h"
#include "kit/map_internal.h"
#include "kit/palette.h"
#include "kit/wad.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <tuple>

namespace kit {

using namespace mapc;

// Turns a parsed description into map bytes through one Compiler object, whose Run method fixes
// the order of the stages. Each model goes from boxes to a tree, to portals between leaves, to
// faces; clip hulls are then taken from the trees before those are collapsed and numbered. Faces
// are sorted by output node before lighting, edges and leaf lists refer to them by index. The
// stages share the growing `out` records and the lookup maps that give equal planes, textures and
// mappings a single index. Textures and entity text come late because earlier stages still add
// names and keys.
void MapHullSize(int version, int hull, double mins[3], double maxs[3]) {
    // Each row holds the three mins and then the three maxs. Hulls 1 and 3 are equal here, which
    // lets Run reuse one clip tree for both.
    static const double v29[4][6] = {{0, 0, 0, 0, 0, 0},
                                     {-16, -16, -24, 16, 16, 32},
                                     {-32, -32, -24, 32, 32, 64},
                                     {-16, -16, -24, 16, 16, 32}};
    // Hull 3 is shorter than hull 1 in this version (36 units high against 72), so it gets clip
    // nodes of its own.
    static const double v30[4][6] = {{0, 0, 0, 0, 0, 0},
                                     {-16, -16, -36, 16, 16, 36},
                                     {-32, -32, -32, 32, 32, 32},
                                     {-16, -16, -18, 16, 16, 18}};
    // A hull number outside 0..3 falls back to row 0, the point, and a version other than 30 reads
    // the version-29 table.
    const double *h = (version == 30 ? v30 : v29)[hull < 0 || hull > 3 ? 0 : hull];
    for (int k = 0; k < 3; k++) { mins[k] = h[k]; maxs[k] = h[3 + k]; }
}

namespace mapc {

// A texture coordinate is the world coordinate on the chosen axis times its sign. On a wall facing
// along x, the point (0, 40, 96) gets s = 40 and t = -96. The result depends on the axis alone, so
// both sides of a plane share a mapping, and Texinfo and Extents must both take it from here to
// agree.
void TextureAxes(int normal_axis, int &s_axis, int &s_sign, int &t_axis, int &t_sign) {
    // Walls map s along the floor and t down; floors and ceilings map t along -y.
    if (normal_axis == 0) { s_axis = 1; s_sign = 1; t_axis = 2; t_sign = -1; }
    else if (normal_axis == 1) { s_axis = 0; s_sign = 1; t_axis = 2; t_sign = -1; }
    else { s_axis = 0; s_sign = 1; t_axis = 1; t_sign = -1; }
}

// True for names starting with '*' or '!' and for "sky" in either case. Such faces get texinfo
// flag 1, escape the extent limit in Extents and are the candidates for ambient sound. The empty
// check has to come first because name[0] is read next.
bool IsSpecialTexture(const std::string &name) {
    if (name.empty()) return false;
    if (name[0] == '*' || name[0] == '!') return true;
    return name.size() >= 3 && tolower((unsigned char)name[0]) == 's' && tolower((unsigned char)name[1]) == 'k' &&
           tolower((unsigned char)name[2]) == 'y';
}

} // namespace mapc

namespace {

// What a box looks like from each side, in MapSide order, together with its contents. The ordering
// compares all of it, so as a map key two boxes are equal only when contents and all six textures
// match.
struct Material {
    int contents;
    std::array<std::string, 6> tex;
    bool operator<(const Material &o) const { return std::tie(contents, tex) < std::tie(o.contents, o.tex); }
};

// Working state of one model. `entity` indexes Compiler::entities, head[0] is an index into the
// output nodes and head[1..3] are indexes into the clip nodes. The two output tables are sized in
// Run after the tree is collapsed, with -1 for entries not yet numbered.
struct ModelBuild {
    int entity = 0;
    Tree tree;
    BBox bounds{};
    std::vector<int> node_out; // tree node -> output node
    std::vector<int> leaf_out; // tree leaf -> output leaf
    int head[4] = {0, 0, 0, 0};
    int first_face = 0, face_count = 0;
    int first_leaf = 0, leaf_count = 0;
};

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// can hold for bytes above 127.
std::string Lower(const std::string &s) {
    std::string r;
    for (char c : s) r += char(tolower((unsigned char)c));
    return r;
}

// Limits the value before the conversion to int, since converting an out-of-range double is
// undefined. The conversion drops the fraction, so Bounds16 applies floor or ceil first.
int Clamp16(double v) { return int(std::max(-32768.0, std::min(32767.0, v))); }

// Good for one Run: the tables below start empty and only grow. The four references belong to the
// caller and must outlive the object.
struct Compiler {
    const MapDescription &desc;
    const MapOptions &opt;
    MapResult &res;
    std::string &error;

    Compiler(const MapDescription &d, const MapOptions &o, MapResult &r, std::string &e)
        : desc(d), opt(o), res(r), error(e) {}

    // A copy of the description's entities, because CollectLights adds "style" keys that
    // EntityText must later write out while `desc` stays const.
    std::vector<MapEntity> entities;
    std::vector<Material> materials;
    std::map<Material, int> material_index;
    // Used for surfaces without a box material. Run replaces it with the east texture of the first
    // world box that is not a carving one.
    std::string default_texture = "wall";
    // The position here is the model number: Face::model uses it, the models lump is written in
    // this order, and "*1", "*2" in the entity text count along with it.
    std::vector<ModelBuild> models;
    std::vector<Face> faces;
    OutMap out;
    // Keyed by the exact double distance, before it is rounded to float for the record, so only
    // identical coordinates share a plane.
    std::map<std::pair<int, double>, int> plane_index;
    std::vector<std::string> texture_names;
    std::map<std::string, int> texture_index;
    // Keyed by texture index and plane axis, which is all a mapping depends on.
    std::map<std::pair<int, int>, int> texinfo_index;

    // Ambient sound levels (channel 0 water, 1 sky wind): a water or slime
    // leaf hears its own water at full level. Every open world leaf hears
    // the water and sky faces in sight within reach, 200 up close and less
    // with the distance: the engine plays one level for the whole leaf, so a leaf's
    // level is the mean over a few points spread through it.
    void AmbientLevels(const std::vector<Face> &faces) {
        constexpr double kReach = 512;
        const ModelBuild &world = models[0];
        struct Source {
            const Face *face;
            int channel;
        };
        // Holds pointers into `faces`, so that vector must not change while the sources are in
        // use.
        std::vector<Source> sources;
        for (const Face &f : faces) {
            // Only world faces count. Lava names are skipped, and a special name that is not a
            // liquid can only be sky, hence channel 1.
            if (f.model != 0 || !IsSpecialTexture(f.texture)) continue;
            bool liquid = f.texture[0] == '*' || f.texture[0] == '!';
            if (liquid && Lower(f.texture).find("lava") != std::string::npos) continue;
            sources.push_back({&f, liquid ? 0 : 1});
        }
        for (size_t t = 0; t < world.tree.leaves.size() && t < world.leaf_out.size(); t++) {
            int o = world.leaf_out[t];
            const TLeaf &leaf = world.tree.leaves[t];
            // An output number of 0 is the shared solid leaf and -1 was never numbered; neither
            // may receive a level of its own.
            if (o <= 0 || !IsOpen(leaf.contents)) continue;
            OutLeaf &ol = out.leafs[size_t(o)];
            // The std::max at the end of the loop keeps this 255, since the averaged levels stay
            // at or below 200.
            if (leaf.contents == kContentsWater || leaf.contents == kContentsSlime) ol.ambient[0] = 255;
            const BBox &r = leaf.region;
            std::vector<const Source *> near;
            for (const Source &s : sources) {
                double d2 = 0;
                for (int k = 0; k < 3; k++) {
                    // Distance between two boxes along one axis, 0 where they overlap. A leaf
                    // ending at 100 and a face starting at 160 give 60. Comparing squared
                    // distances drops sources no point of the leaf could hear, which saves the
                    // costly sight tests below.
                    double gap = std::max({0.0, s.face->rect.lo[k] - r.hi[k], r.lo[k] - s.face->rect.hi[k]});
                    d2 += gap * gap;
                }
                if (d2 < kReach * kReach) near.push_back(&s);
            }
            if (near.empty()) continue;
            int n[3];
            // One sample per started 128 units, at least 1 and at most 3 on each axis, so a leaf
            // has 27 points at the most. A width of 300 gives 3 points, at offsets 50, 150 and
            // 250.
            for (int k = 0; k < 3; k++) n[k] = std::clamp(int(std::ceil((r.hi[k] - r.lo[k]) / 128)), 1, 3);
            double sum[2] = {0, 0};
            int points = 0;
            for (int i = 0; i < n[0]; i++)
                for (int j = 0; j < n[1]; j++)
                    for (int l = 0; l < n[2]; l++) {
                        const int idx[3] = {i, j, l};
                        double p[3];
                        for (int k = 0; k < 3; k++) p[k] = r.lo[k] + (r.hi[k] - r.lo[k]) * (idx[k] + 0.5) / n[k];
                        double best[2] = {0, 0};
                        for (const Source *s : near) {
                            const Face &f = *s->face;
                            // The face's nearest point, kept a unit inside its edges
                            // (a point on an edge may count as the wall beside it) and
                            // nudged off it into the open side it looks toward.
                            double to[3], d2 = 0;
                            for (int k = 0; k < 3; k++) {
                                // A face narrower than 2 units uses half its width instead, which
                                // keeps the lower limit from passing the upper one. The face's own
                                // axis needs no inset, as the rectangle is flat there.
                                double inset = k == f.axis ? 0 : std::min(1.0, (f.rect.hi[k] - f.rect.lo[k]) / 2);
                                to[k] = std::max(f.rect.lo[k] + inset, std::min(f.rect.hi[k] - inset, p[k]));
                                d2 += (to[k] - p[k]) * (to[k] - p[k]);
                            }
                            // Side 1 means the face looks toward the negative axis, so the open
                            // space lies one unit below the plane.
                            to[f.axis] += f.side ? -1 : 1;
                            // Falls off in a straight line: at 128 units it is 200 x 0.75 = 150,
                            // and past 512 it turns negative and loses to the starting best of 0.
                            double level = 200 * (1 - std::sqrt(d2) / kReach);
                            // The level is compared first so that a segment is traced through the
                            // tree only when the source could raise the best value. Only the
                            // loudest source per channel counts; levels are not added up.
                            if (level <= best[s->channel] || SegmentBlocked(world.tree, p, to)) continue;
                            best[s->channel] = level;
                        }
                        sum[0] += best[0];
                        sum[1] += best[1];
                        points++;
                    }
            // Points that hear nothing still count in the mean: 150, 150 and 0 give 100.
            for (int c = 0; c < 2; c++)
                ol.ambient[c] = std::max(ol.ambient[c], uint8_t(std::lround(sum[c] / points)));
        }
    }

    // Returns false so that a failing step can store its reason and leave in one statement.
    bool Fail(const std::string &why) {
        error = why;
        return false;
    }

    // Warnings go to the caller with the result and do not stop the compile.
    void Warn(const std::string &w) { res.warnings.push_back(w); }

    // Gives boxes with equal contents and textures the same index, counted from 0. Carving boxes
    // have no surface of their own and get kNoMaterial.
    int MaterialOf(const MapBox &b) {
        if (b.contents == kContentsEmpty) return kNoMaterial;
        Material m;
        m.contents = b.contents;
        for (int s = 0; s < 6; s++) m.tex[s] = b.textures[s];
        auto it = material_index.find(m);
        if (it != material_index.end()) return it->second;
        int i = int(materials.size());
        materials.push_back(m);
        material_index[m] = i;
        return i;
    }

    // Negative codes are not indexes into `materials` and yield the default texture. The reference
    // may dangle once MaterialOf adds a material, so keep a copy, as MakeFaces does.
    const std::string &TextureOf(int material, int side) {
        if (material < 0) return default_texture;
        return materials[material].tex[side];
    }

    // Returns the index of the plane across `axis` at `dist`, adding it on first use. Normals
    // point along the positive axis in every case; a face looking the other way uses the same
    // plane with its side flag set.
    int Plane(int axis, double dist) {
        auto key = std::make_pair(axis, dist);
        auto it = plane_index.find(key);
        if (it != plane_index.end()) return it->second;
        OutPlane p{};
        p.normal[axis] = 1;
        p.dist = float(dist);
        p.type = axis; // axial planes: 0, 1, 2 for x, y, z
        int i = int(out.planes.size());
        out.planes.push_back(p);
        plane_index[key] = i;
        return i;
    }

    // Carving boxes add no extent, while player clip boxes do. With nothing to measure, the low
    // corner stays above the high one, which is the sign Run tests for.
    static BBox BoundsOf(const std::vector<MapBox> &boxes) {
        BBox b;
        for (int k = 0; k < 3; k++) { b.lo[k] = kInf; b.hi[k] = -kInf; }
        for (auto &x : boxes) {
            if (x.contents == kContentsEmpty) continue;
            for (int k = 0; k < 3; k++) {
                b.lo[k] = std::min(b.lo[k], x.mins[k]);
                b.hi[k] = std::max(b.hi[k], x.maxs[k]);
            }
        }
        return b;
    }

    // Turns the entity's boxes into m.tree and m.bounds. Box order is kept, because a later box
    // paints over an earlier one, and that is how a carving box opens a solid placed before it.
    bool BuildModelTree(ModelBuild &m, bool world) {
        const MapEntity &e = entities[m.entity];
        std::vector<BuildBox> boxes;
        for (auto &b : e.boxes) {
            if (b.contents == kContentsPlayerClip) continue; // only the clipping hulls hold it
            BuildBox bb;
            for (int k = 0; k < 3; k++) { bb.lo[k] = b.mins[k]; bb.hi[k] = b.maxs[k]; }
            bb.contents = b.contents;
            bb.material = MaterialOf(b);
            boxes.push_back(bb);
        }
        m.bounds = BoundsOf(e.boxes);
        if (world) {
            // Everything beyond the world's boxes is solid, painted last so no
            // carving box can open it.
            for (int a = 0; a < 3; a++)
                for (int dir = 0; dir < 2; dir++) {
                    // One of six slabs. For a world spanning x from -512 to 512, the x pair covers
                    // everything below -512 and everything above 512. The special material lets
                    // FillOutside recognise a leaf that lies beyond the edge.
                    BuildBox s;
                    for (int k = 0; k < 3; k++) { s.lo[k] = -2 * kInf; s.hi[k] = 2 * kInf; }
                    if (dir == 0) s.hi[a] = m.bounds.lo[a]; else s.lo[a] = m.bounds.hi[a];
                    s.contents = kContentsSolid;
                    s.material = kOutsideMaterial;
                    boxes.push_back(s);
                }
        }
        std::string why;
        if (!BuildTree(boxes, true, m.tree, why)) return Fail(why);
        return true;
    }

    // Marks the open leaves some point entity can reach; the rest turns solid.
    void FillOutside(ModelBuild &w, const std::vector<std::vector<Portal>> &portals) {
        Tree &t = w.tree;
        std::deque<int> queue;
        // Index 0 is worldspawn and is skipped. Any entity with an origin and no boxes is a
        // starting point for the flood, whatever its class, so a lone light keeps its room open.
        for (size_t i = 1; i < entities.size(); i++) {
            const MapEntity &e = entities[i];
            if (!e.boxes.empty() || !e.has_origin) continue;
            int leaf = LeafAt(t, e.origin);
            // An entity stuck in solid only earns a warning, and it does not start the flood.
            if (!IsOpen(t.leaves[leaf].contents)) {
                const std::string *cn = e.Find("classname");
                char buf[160];
                snprintf(buf, sizeof buf, "entity %s at (%g %g %g) is inside a solid box", cn ? cn->c_str() : "?",
                         e.origin[0], e.origin[1], e.origin[2]);
                Warn(buf);
                continue;
            }
            // The flag is set when a leaf is queued, not when it is taken out, so a leaf enters
            // the queue once at most.
            if (!t.leaves[leaf].reached) {
                t.leaves[leaf].reached = true;
                queue.push_back(leaf);
            }
        }
        if (!opt.fill_outside || queue.empty()) {
            if (opt.fill_outside) Warn("no point entity inside the map: open space is not filled");
            // MakeFaces skips leaves that are not reached, so without a flood they must all be
            // marked or the world would have no faces.
            for (auto &l : t.leaves) l.reached = true;
        } else {
            // Spreads breadth first through the portals. Run fills portal lists for open leaves
            // only, and only open leaves are queued.
            while (!queue.empty()) {
                int l = queue.front();
                queue.pop_front();
                for (auto &p : portals[l]) {
                    TLeaf &o = t.leaves[p.other];
                    if (!o.reached && IsOpen(o.contents)) {
                        o.reached = true;
                        queue.push_back(p.other);
                    }
                }
            }
            for (auto &l : t.leaves)
                if (IsOpen(l.contents) && !l.reached) {
                    // From here on the sealed-off space counts as solid everywhere: it gets no
                    // faces, no leaf record of its own, and ClipHull grows it like any other
                    // solid.
                    l.contents = kContentsSolid;
                    l.material = kNoMaterial;
                }
        }
        // A leak is reported when a reached open leaf touches the outside slabs. Only the first
        // spot is named, by the centre of the portal, and the compile goes on.
        for (size_t i = 0; i < t.leaves.size(); i++) {
            if (!t.leaves[i].reached || !IsOpen(t.leaves[i].contents)) continue;
            for (auto &p : portals[i])
                if (t.leaves[p.other].material == kOutsideMaterial && !res.stats.leaked) {
                    res.stats.leaked = true;
                    double c[3];
                    for (int k = 0; k < 3; k++) c[k] = (p.rect.lo[k] + p.rect.hi[k]) / 2;
                    char buf[160];
                    snprintf(buf, sizeof buf, "map leaks: open space reaches the map's edge at (%g %g %g)", c[0], c[1], c[2]);
                    Warn(buf);
                }
        }
    }

    // One face per open leaf side that borders something it can see.
    void MakeFaces(int model, const Tree &t, const std::vector<std::vector<Portal>> &portals) {
        for (size_t vi = 0; vi < t.leaves.size(); vi++) {
            const TLeaf &v = t.leaves[vi];
            if (!IsOpen(v.contents) || !v.reached) continue;
            for (const Portal &p : portals[vi]) {
                const TLeaf &o = t.leaves[p.other];
                // Equal contents means nothing to see between the leaves, so two water leaves get
                // no wall where the tree happened to cut the pool.
                if (o.contents == v.contents) continue;
                // Sides follow MapSide, two per axis with the positive one first. Looking along +x
                // the viewer sees the other leaf's west side: 0 x 2 + 1 = 1.
                int other_side = p.axis * 2 + (p.dir > 0 ? 1 : 0); // o's side facing v
                int own_side = p.axis * 2 + (p.dir > 0 ? 0 : 1);   // v's side facing o
                std::string tex;
                // The leaf being looked at supplies the texture unless it is empty. A pool's
                // surface therefore yields two faces: the air leaf sees the water's top texture,
                // and the water leaf, looking into empty space, uses its own top texture.
                if (!IsOpen(o.contents) || o.contents != kContentsEmpty) tex = TextureOf(o.material, other_side);
                else tex = TextureOf(v.material, own_side); // the underside of a liquid's surface
                Face f;
                f.model = model;
                f.axis = p.axis;
                f.dist = p.rect.lo[p.axis];
                // The face looks back toward the viewing leaf. When the portal leads along the
                // positive axis, that is the negative direction, marked as side 1.
                f.side = p.dir > 0 ? 1 : 0;
                f.texture = tex;
                f.rect = p.rect;
                // These are tree leaf indexes. Run translates them through leaf_out only after
                // CollapseTree, so collapsing must leave the numbering intact; the same goes for
                // f.node and node_out.
                f.leaves.push_back(int(vi));
                double pv[3], po[3];
                double tv = v.region.hi[p.axis] - v.region.lo[p.axis];
                double to = o.region.hi[p.axis] - o.region.lo[p.axis];
                // Half a unit, or half the thinner leaf if that is less, keeps both probe points
                // inside their leaves. A leaf 0.5 thick gives an offset of 0.25.
                double off = std::min({0.5, tv / 2, to / 2});
                for (int k = 0; k < 3; k++) pv[k] = po[k] = (p.rect.lo[k] + p.rect.hi[k]) / 2;
                // One probe on either side of the face: at distance 64 facing +axis they lie at
                // 63.5 and 64.5. SplittingNode looks for the node that separates them, and Run
                // treats a negative answer as an internal error.
                pv[p.axis] = f.dist - p.dir * off;
                po[p.axis] = f.dist + p.dir * off;
                f.node = SplittingNode(t, pv, po);
                faces.push_back(std::move(f));
            }
        }
    }

    // Joins faces of one node, side and texture that share a whole edge.
    void MergeFaces(size_t from) {
        // Faces may join only within one model, node, side and texture, because each output node
        // owns its faces as one run and a face has a single mapping.
        std::map<std::tuple<int, int, int, std::string>, std::vector<size_t>> groups;
        for (size_t i = from; i < faces.size(); i++)
            groups[{faces[i].model, faces[i].node, faces[i].side, faces[i].texture}].push_back(i);
        std::vector<char> dead(faces.size(), 0);
        for (auto &g : groups) {
            auto &ids = g.second;
            bool changed = true;
            // Repeats until a pass joins nothing, since a grown rectangle can fit a neighbour it
            // did not fit before. Four quarters of a square become two halves, and those then
            // become one face.
            while (changed) {
                changed = false;
                for (size_t x = 0; x < ids.size(); x++) {
                    if (dead[ids[x]]) continue;
                    for (size_t y = x + 1; y < ids.size(); y++) {
                        if (dead[ids[y]]) continue;
                        Face &a = faces[ids[x]], &b = faces[ids[y]];
                        int u = (a.axis + 1) % 3, v = (a.axis + 2) % 3;
                        bool joined = false;
                        for (int pass = 0; pass < 2 && !joined; pass++) {
                            int along = pass ? v : u, across = pass ? u : v;
                            // The rectangles must match exactly across the joining direction, or
                            // the result would not be a rectangle. Spans 0..64 and 64..128 with
                            // the same 0..32 across become 0..128 by 0..32.
                            if (a.rect.lo[across] != b.rect.lo[across] || a.rect.hi[across] != b.rect.hi[across]) continue;
                            if (a.rect.hi[along] == b.rect.lo[along] || b.rect.hi[along] == a.rect.lo[along]) {
                                a.rect.lo[along] = std::min(a.rect.lo[along], b.rect.lo[along]);
                                a.rect.hi[along] = std::max(a.rect.hi[along], b.rect.hi[along]);
                                joined = true;
                            }
                        }
                        if (joined) {
                            // The joined face must stay listed in the leaves of both parts.
                            // Duplicates are harmless here, as Run filters them when it builds the
                            // marksurfaces.
                            a.leaves.insert(a.leaves.end(), b.leaves.begin(), b.leaves.end());
                            dead[ids[y]] = 1;
                            changed = true;
                        }
                    }
                }
            }
        }
        // Faces before `from` belong to earlier models and are carried over unchanged.
        std::vector<Face> kept(faces.begin(), faces.begin() + from);
        for (size_t i = from; i < faces.size(); i++)
            if (!dead[i]) kept.push_back(std::move(faces[i]));
        faces.swap(kept);
    }

    // Cuts faces on a grid so no lightmap grows past the subdivision size.
    void SubdivideFaces(size_t from) {
        double s = opt.subdivide;
        std::vector<Face> result(faces.begin(), faces.begin() + from);
        for (size_t i = from; i < faces.size(); i++) {
            const Face &f = faces[i];
            int u = (f.axis + 1) % 3, v = (f.axis + 2) % 3;
            // Only faces larger than the size are cut, on grid lines, so a face
            // spans at most the size plus one sample's rounding.
            std::vector<double> cu{f.rect.lo[u]}, cv{f.rect.lo[v]};
            // Grid lines sit at multiples of the size from the world origin, so neighbouring faces
            // are cut at the same places. With size 240, a span of -100..300 is cut at 0 and 240.
            // Taking floor plus one puts the first cut beyond the low edge, so no piece is empty.
            if (f.rect.hi[u] - f.rect.lo[u] > s)
                for (double c = (std::floor(f.rect.lo[u] / s) + 1) * s; c < f.rect.hi[u]; c += s) cu.push_back(c);
            if (f.rect.hi[v] - f.rect.lo[v] > s)
                for (double c = (std::floor(f.rect.lo[v] / s) + 1) * s; c < f.rect.hi[v]; c += s) cv.push_back(c);
            cu.push_back(f.rect.hi[u]);
            cv.push_back(f.rect.hi[v]);
            for (size_t a = 0; a + 1 < cu.size(); a++)
                for (size_t b = 0; b + 1 < cv.size(); b++) {
                    // A piece keeps the node, texture and full leaf list of the whole face, so a
                    // leaf may also list pieces that do not touch it.
                    Face piece = f;
                    piece.rect.lo[u] = cu[a];
                    piece.rect.hi[u] = cu[a + 1];
                    piece.rect.lo[v] = cv[b];
                    piece.rect.hi[v] = cv[b + 1];
                    result.push_back(std::move(piece));
                }
        }
        faces.swap(result);
    }

    // Corner points in drawing order, with every vertex of a neighbouring face
    // that lies on an edge added to it, so the drawn polygons meet without cracks.
    void MakePolygons(size_t from) {
        using LineKey = std::tuple<int, double, double>;
        // All corner positions on one axis-parallel line, keyed by the line's direction and its
        // two fixed coordinates. The key compares doubles exactly, so only corners with identical
        // coordinates meet on a line.
        std::map<LineKey, std::vector<double>> lines;
        // Fills the four corners of a face. Both passes below call it, so the corners collected
        // and the corners walked are the same.
        auto corners = [](const Face &f, std::array<double, 3> c[4]) {
            int u = (f.axis + 1) % 3, v = (f.axis + 2) % 3;
            double uu[4], vv[4];
            // Counter-clockwise about +axis; the drawing order is clockwise seen
            // from the side the face looks toward.
            double cu[4] = {f.rect.lo[u], f.rect.hi[u], f.rect.hi[u], f.rect.lo[u]};
            double cv[4] = {f.rect.lo[v], f.rect.lo[v], f.rect.hi[v], f.rect.hi[v]};
            for (int i = 0; i < 4; i++) {
                // Side 1 keeps the order 0, 1, 2, 3 and side 0 walks 0, 3, 2, 1. Both start at the
                // same corner and differ only in direction.
                int j = f.side ? i : (4 - i) % 4;
                uu[i] = cu[j];
                vv[i] = cv[j];
            }
            for (int i = 0; i < 4; i++) {
                c[i][f.axis] = f.dist;
                c[i][u] = uu[i];
                c[i][v] = vv[i];
            }
        };
        for (size_t i = from; i < faces.size(); i++) {
            std::array<double, 3> c[4];
            corners(faces[i], c);
            for (auto &p : c)
                for (int k = 0; k < 3; k++)
                    lines[LineKey(k, p[(k + 1) % 3], p[(k + 2) % 3])].push_back(p[k]);
        }
        // The binary searches below need sorted positions, and a repeated position would put the
        // same point into a polygon twice.
        for (auto &l : lines) {
            std::sort(l.second.begin(), l.second.end());
            l.second.erase(std::unique(l.second.begin(), l.second.end()), l.second.end());
        }
        for (size_t i = from; i < faces.size(); i++) {
            Face &f = faces[i];
            std::array<double, 3> c[4];
            corners(f, c);
            f.points.clear();
            for (int e = 0; e < 4; e++) {
                const auto &a = c[e], &b = c[(e + 1) % 4];
                f.points.push_back(a);
                // Edges run along one axis, so the first coordinate that differs between the two
                // corners gives the direction of the line.
                int k = a[0] != b[0] ? 0 : a[1] != b[1] ? 1 : 2;
                auto it = lines.find(LineKey(k, a[(k + 1) % 3], a[(k + 2) % 3]));
                if (it == lines.end()) continue;
                const auto &pos = it->second;
                double lo = std::min(a[k], b[k]), hi = std::max(a[k], b[k]);
                // The two searches leave out the ends, which the corner loop adds itself. An edge
                // from 0 to 128 on a line with positions 0, 64 and 128 gains just 64.
                auto first = std::upper_bound(pos.begin(), pos.end(), lo);
                auto last = std::lower_bound(pos.begin(), pos.end(), hi);
                std::vector<double> mid(first, last);
                // The positions are stored in rising order, so an edge walked downward needs them
                // reversed to keep the polygon's outline in sequence.
                if (a[k] > b[k]) std::reverse(mid.begin(), mid.end());
                for (double m : mid) {
                    auto p = a;
                    p[k] = m;
                    f.points.push_back(p);
                }
            }
        }
    }

    // Numbers names in order of first use. Textures writes its entries in that same order, so it
    // has to run after the last Texinfo call.
    int TextureIndex(const std::string &name) {
        auto it = texture_index.find(name);
        if (it != texture_index.end()) return it->second;
        int i = int(texture_names.size());
        texture_names.push_back(name);
        texture_index[name] = i;
        return i;
    }

    // Finds or adds the mapping for the face's texture and axis. The vectors are unit length with
    // no offset, so one texel covers one unit and textures line up with the world origin, across
    // neighbouring faces too.
    int Texinfo(const Face &f) {
        int tex = TextureIndex(f.texture);
        auto key = std::make_pair(tex, f.axis);
        auto it = texinfo_index.find(key);
        if (it != texinfo_index.end()) return it->second;
        OutTexinfo ti{};
        int sa, ss, ta, ts;
        TextureAxes(f.axis, sa, ss, ta, ts);
        ti.vecs[0][sa] = float(ss);
        ti.vecs[1][ta] = float(ts);
        ti.miptex = tex;
        ti.flags = IsSpecialTexture(f.texture) ? 1 : 0;
        int i = int(out.texinfo.size());
        out.texinfo.push_back(ti);
        texinfo_index[key] = i;
        return i;
    }

    // Texture-space bounds as the engine computes them from the vertices.
    bool Extents(Face &f) {
        int sa, ss, ta, ts;
        TextureAxes(f.axis, sa, ss, ta, ts);
        double mn[2] = {1e30, 1e30}, mx[2] = {-1e30, -1e30};
        for (auto &p : f.points) {
            double st[2] = {p[sa] * ss, p[ta] * ts};
            for (int k = 0; k < 2; k++) {
                mn[k] = std::min(mn[k], st[k]);
                mx[k] = std::max(mx[k], st[k]);
            }
        }
        for (int k = 0; k < 2; k++) {
            // Widens the bounds to the 16-unit sample grid. A face from 10 to 250 gets a minimum
            // of 0 and an extent of 256, which is how a face cut to 240 can still exceed that
            // size.
            int lo = int(std::floor(mn[k] / 16)), hi = int(std::ceil(mx[k] / 16));
            f.tex_mins[k] = lo * 16;
            f.extents[k] = (hi - lo) * 16;
            if (!IsSpecialTexture(f.texture) && f.extents[k] > kMapMaxSurfaceExtent)
                return Fail("face extent beyond 4080 units (subdivide too large)");
        }
        return true;
    }

    // Depth-first numbering of a model's nodes and its open leaves.
    int NumberNodes(ModelBuild &m, int code) {
        // Negative codes name leaves as -1 - index, so -3 is leaf 2 and -1 is leaf 0. The output
        // uses the same scheme.
        if (code < 0) {
            int leaf = -1 - code;
            const TLeaf &l = m.tree.leaves[leaf];
            // A solid leaf gets no record; it maps to output leaf 0, written as -1.
            if (l.contents == kContentsSolid) { m.leaf_out[leaf] = 0; return -1; }
            if (m.leaf_out[leaf] < 0) {
                m.leaf_out[leaf] = int(out.leafs.size());
                OutLeaf ol{};
                ol.contents = l.contents;
                // No visibility row yet. Run gives world leaves an offset later, and submodel
                // leaves keep -1.
                ol.vis_ofs = -1;
                Bounds16(l.region, m.bounds, ol.mins, ol.maxs);
                out.leafs.push_back(ol);
            }
            return -1 - m.leaf_out[leaf];
        }
        // The slot is taken before the children are visited, so a parent comes before its subtree
        // and the root's index is the model's head.
        int index = int(out.nodes.size());
        m.node_out[code] = index;
        out.nodes.emplace_back();
        const TNode &n = m.tree.nodes[code];
        int plane = Plane(n.axis, n.dist);
        Bounds16(n.region, m.bounds, out.nodes[index].mins, out.nodes[index].maxs);
        int f = NumberNodes(m, n.child[0]);
        int b = NumberNodes(m, n.child[1]);
        // The reference is taken only now, because the recursive calls append to out.nodes and may
        // move its storage.
        OutNode &o = out.nodes[index];
        o.plane = plane;
        o.child[0] = f;
        o.child[1] = b;
        return index;
    }

    // Cuts a region down to the model's bounds, as regions at the rim can reach far beyond them,
    // and rounds outward to whole units within 16 bits.
    static void Bounds16(const BBox &r, const BBox &limit, int mins[3], int maxs[3]) {
        for (int k = 0; k < 3; k++) {
            double lo = std::max(r.lo[k], limit.lo[k]), hi = std::min(r.hi[k], limit.hi[k]);
            // A region wholly outside the limit shrinks to the nearest point on it: with a limit
            // of 0..512, a region starting at 600 becomes 512..512.
            if (lo > hi) lo = hi = std::max(limit.lo[k], std::min(limit.hi[k], r.lo[k]));
            mins[k] = Clamp16(std::floor(lo));
            maxs[k] = Clamp16(std::ceil(hi));
        }
    }

    // Writes a clip tree and returns its code. Clip nodes have no leaf records: a child is either
    // a node index from 0 up or, when negative, the contents itself. As in NumberNodes, the slot
    // is reserved first and filled by index after the recursion.
    int EmitClip(const Tree &t, int code) {
        if (code < 0) return t.leaves[-1 - code].contents;
        int index = int(out.clipnodes.size());
        out.clipnodes.emplace_back();
        const TNode &n = t.nodes[code];
        int plane = Plane(n.axis, n.dist);
        int f = EmitClip(t, n.child[0]);
        int b = EmitClip(t, n.child[1]);
        out.clipnodes[index] = OutClip{plane, {f, b}};
        return index;
    }

    // The solid space of a model grown by a hull's box, as clip nodes.
    bool ClipHull(const ModelBuild &m, int hull, int &head) {
        double mins[3], maxs[3];
        MapHullSize(opt.version, hull, mins, maxs);
        std::vector<BBox> solid;
        // Works from leaves rather than the original boxes, so carving and the filled outside are
        // already accounted for. Player clip boxes were kept out of the tree and are added
        // separately.
        for (auto &l : m.tree.leaves)
            if (!IsOpen(l.contents)) solid.push_back(l.region);
        for (auto &b : entities[m.entity].boxes)
            if (b.contents == kContentsPlayerClip) {
                BBox c;
                for (int k = 0; k < 3; k++) { c.lo[k] = b.mins[k]; c.hi[k] = b.maxs[k]; }
                solid.push_back(c);
            }
        MergeBoxes(solid);
        std::vector<BuildBox> grown;
        for (auto &b : solid) {
            BuildBox g;
            for (int k = 0; k < 3; k++) {
                // Growing the solid by the mirrored hull lets the game test a single point, the
                // hull's origin. With version-29 hull 1, a floor slab from z = 0 to 16 becomes -32
                // to 40: an origin at 40 puts the feet, 24 lower, exactly on 16.
                g.lo[k] = b.lo[k] - maxs[k];
                g.hi[k] = b.hi[k] - mins[k];
            }
            g.contents = kContentsSolid;
            g.material = kNoMaterial;
            grown.push_back(g);
        }
        Tree t;
        std::string why;
        if (!BuildTree(grown, false, t, why)) return Fail(why);
        CollapseTree(t, true);
        if (t.root < 0) {
            // A hull that is one leaf still needs a node for the engine to start at.
            head = int(out.clipnodes.size());
            // Both children hold the same contents, so the answer is the same on either side and
            // the choice of plane does not matter.
            int c = t.leaves[-1 - t.root].contents;
            out.clipnodes.push_back(OutClip{Plane(0, 0), {c, c}});
            return true;
        }
        // Indexes the clip node list shared by all models, not a list of this model's own.
        head = EmitClip(t, t.root);
        return true;
    }

    // Reads a leading number and ignores what follows it, so "300 abc" gives 300. A missing key,
    // text without a number, and infinite or NaN values give the fallback.
    static double KeyNumber(const MapEntity &e, const char *key, double fallback) {
        const std::string *v = e.Find(key);
        if (!v) return fallback;
        char *end;
        double d = strtod(v->c_str(), &end);
        return end == v->c_str() || !std::isfinite(d) ? fallback : d;
    }

    // Gathers point entities whose class name begins with "light". It also writes style keys back
    // into `entities`, so it must run before EntityText; when lighting is off it does not run and
    // no keys are added.
    bool CollectLights(std::vector<Light> &lights) {
        std::map<std::string, int> switchable;
        for (size_t i = 1; i < entities.size(); i++) {
            MapEntity &e = entities[i];
            const std::string *cn = e.Find("classname");
            if (!cn || cn->compare(0, 5, "light") != 0 || !e.has_origin || !e.boxes.empty()) continue;
            Light l;
            for (int k = 0; k < 3; k++) l.origin[k] = e.origin[k];
            l.level = KeyNumber(e, "light", 300);
            // A light with a level of zero or less is left out altogether, before any style is
            // given to it.
            if (!(l.level > 0)) continue;
            l.style = int(KeyNumber(e, "style", 0));
            const std::string *tn = e.Find("targetname");
            if (!e.Find("style") && tn && !tn->empty()) {
                // A light the game switches gets a style of its own, from 32 up.
                auto it = switchable.find(*tn);
                // Lights sharing a targetname share a style, so they switch together. The first
                // name gets 32, the next 33; the thirty-third would need 64 and falls back to
                // style 0. A "style" key set in the description takes precedence over all this.
                int style = it != switchable.end() ? it->second : 32 + int(switchable.size());
                if (style > 63) {
                    Warn("more than 32 switchable light names: \"" + *tn + "\" keeps style 0");
                    style = 0;
                } else {
                    switchable[*tn] = style;
                    e.Set("style", std::to_string(style));
                }
                l.style = style;
            }
            // 255 stands for an unused style slot in a face record, so 254 is the highest a light
            // may carry.
            if (l.style < 0 || l.style > 254) l.style = 0;
            l.colour[0] = l.colour[1] = l.colour[2] = 1;
            if (const std::string *c = e.Find("_color")) {
                double rgb[3];
                if (sscanf(c->c_str(), "%lf %lf %lf", &rgb[0], &rgb[1], &rgb[2]) == 3) {
                    double top = std::max({rgb[0], rgb[1], rgb[2]});
                    // The largest component decides the scale. "255 128 0" is divided by 255,
                    // while "1 0.5 0" is taken as it is.
                    if (top > 1) for (double &x : rgb) x /= 255;
                    for (int k = 0; k < 3; k++) l.colour[k] = std::max(0.0, std::min(1.0, rgb[k]));
                } else {
                    Warn("light at line " + std::to_string(e.line) + ": \"_color\" needs three numbers");
                }
            }
            lights.push_back(l);
        }
        res.stats.lights = int(lights.size());
        return true;
    }

    // A declared style word wins if it parses; otherwise the name decides, and the order of the
    // tests matters. "metal_floor" becomes a checker because "floor" is tested before "metal", and
    // a name starting with "sky" is sky whatever follows.
    TextureStyle StyleFor(const std::string &name, const MapTextureDecl *decl) {
        TextureStyle s;
        if (decl && !decl->style.empty() && ParseTextureStyle(decl->style, s)) return s;
        std::string low = Lower(name);
        if (low[0] == '*' || low[0] == '!') return TextureStyle::Water;
        if (low.compare(0, 3, "sky") == 0) return TextureStyle::Sky;
        if (low.find("brick") != std::string::npos) return TextureStyle::Bricks;
        if (low.find("floor") != std::string::npos || low.find("check") != std::string::npos) return TextureStyle::Checker;
        if (low.find("metal") != std::string::npos || low.find("stripe") != std::string::npos ||
            low.find("door") != std::string::npos)
            return TextureStyle::Stripes;
        if (low.find("trigger") != std::string::npos || low.find("clip") != std::string::npos) return TextureStyle::Solid;
        return TextureStyle::Noise;
    }

    // Makes one entry per name in texture_names, keeping the order that the texinfo records refer
    // to.
    bool Textures() {
        std::vector<WadLump> lumps;
        for (auto &name : texture_names) {
            auto it = desc.textures.find(name);
            const MapTextureDecl *decl = it != desc.textures.end() ? &it->second : nullptr;
            int w = decl ? decl->width : 64, h = decl ? decl->height : 64;
            // Undeclared sky textures get 256 x 128 instead of the usual 64 x 64; a declaration's
            // size is left alone.
            if (!decl && Lower(name).compare(0, 3, "sky") == 0) { w = 256; h = 128; }
            Image8 img = MakeTexture(name, w, h, StyleFor(name, decl));
            img.name = name;
            if (img.width % 16 || img.height % 16) return Fail("texture " + name + " is not 16 aligned");
            if (opt.version == 29) {
                std::string why;
                auto mip = BuildMiptex(img, BasePalette(), false, &why);
                if (mip.empty()) return Fail("texture " + name + ": " + why);
                out.miptex.push_back(std::move(mip));
            } else {
                // Version 30 entries carry only the name, the size and four zero offsets. The
                // image itself goes to `lumps` and from there into the WAD3.
                ByteWriter hdr;
                hdr.text(name, 16);
                hdr.u32(uint32_t(img.width));
                hdr.u32(uint32_t(img.height));
                for (int i = 0; i < 4; i++) hdr.u32(0); // the pixels live in the WAD3
                out.miptex.push_back(std::move(hdr.bytes));
                lumps.push_back(TextureLump(img));
            }
        }
        if (opt.version == 30) {
            std::string why;
            res.wad = BuildWad(lumps, "WAD3", &why);
            if (res.wad.empty()) return Fail("WAD3: " + why);
        }
        res.stats.textures = int(texture_names.size());
        return true;
    }

    std::string EntityText() {
        std::string text;
        int submodel = 0;
        for (size_t i = 0; i < entities.size(); i++) {
            // Works on a copy, so the "model" and "wad" keys appear in the text but not in
            // `entities`.
            MapEntity e = entities[i];
            // Counts brush entities in the same order and by the same test as Run does when it
            // creates models, so "*1" is model 1. Changing one of the two loops without the other
            // would attach entities to the wrong models.
            if (i > 0 && !e.boxes.empty()) e.Set("model", "*" + std::to_string(++submodel));
            if (i == 0 && opt.version == 30 && !e.Find("wad")) e.Set("wad", opt.wad_name);
            text += "{\n";
            for (auto &kv : e.keys) text += "\"" + kv.first + "\" \"" + kv.second + "\"\n";
            text += "}\n";
        }
        return text;
    }

    bool Run() {
        if (opt.version != 29 && opt.version != 30) return Fail("map version must be 29 or 30");
        // Lightmap samples lie 16 units apart, so a size on that grid lets cuts fall on sample
        // positions.
        if (opt.subdivide < 16 || opt.subdivide > kMapMaxSurfaceExtent || opt.subdivide % 16)
            return Fail("subdivide must be a multiple of 16 from 16 to 4080");
        if (opt.version == 30) {
            // The name is written between quotes in the entity text, where a quote of its own
            // would end the value early.
            if (opt.wad_name.empty() || opt.wad_name.find('"') != std::string::npos)
                return Fail("version 30 needs a WAD name");
        }
        entities = desc.entities;
        if (entities.empty()) return Fail("the map has no world boxes");
        for (auto &b : entities[0].boxes)
            if (b.contents != kContentsEmpty) { default_texture = b.textures[0]; break; }

        // Model 0 is the world, then one per brush entity in entity order.
        for (size_t i = 0; i < entities.size(); i++)
            if (i == 0 || !entities[i].boxes.empty()) {
                ModelBuild m;
                m.entity = int(i);
                models.push_back(std::move(m));
            }
        res.stats.world_boxes = int(entities[0].boxes.size());
        res.stats.entities = int(entities.size());

        for (size_t mi = 0; mi < models.size(); mi++) {
            ModelBuild &m = models[mi];
            if (!BuildModelTree(m, mi == 0)) return false;
            // Inverted bounds mean no box added any extent, so the model has nothing solid or
            // visible to build.
            if (m.bounds.lo[0] > m.bounds.hi[0]) return Fail("a brush entity has only carving boxes");
            std::vector<std::vector<Portal>> portals(m.tree.leaves.size());
            for (size_t l = 0; l < m.tree.leaves.size(); l++)
                if (IsOpen(m.tree.leaves[l].contents)) LeafPortals(m.tree, int(l), portals[l]);
            // Only the world is flooded. Submodel leaves are all marked reached, or MakeFaces
            // would pass over them.
            if (mi == 0) FillOutside(m, portals);
            else for (auto &l : m.tree.leaves) l.reached = true;
            // The next three steps touch only faces from this index on, which keeps models apart.
            // Their order counts: merging after the cut would undo it, and the polygons need the
            // final rectangles of the whole model to find shared corners.
            size_t from = faces.size();
            MakeFaces(int(mi), m.tree, portals);
            for (size_t f = from; f < faces.size(); f++)
                if (faces[f].node < 0) return Fail("internal error: a face lies on no node");
            MergeFaces(from);
            SubdivideFaces(from);
            MakePolygons(from);
        }

        // Clip hulls come from the uncollapsed trees: every solid leaf is a box.
        for (auto &m : models) {
            // This comes after the fill, so sealed-off space blocks movement as well, and before
            // Run collapses the trees for hull 0.
            if (!ClipHull(m, 1, m.head[1]) || !ClipHull(m, 2, m.head[2])) return false;
            double a[3], b[3], c[3], d[3];
            MapHullSize(opt.version, 1, a, b);
            MapHullSize(opt.version, 3, c, d);
            bool same = std::equal(a, a + 3, c) && std::equal(b, b + 3, d);
            if (same) m.head[3] = m.head[1];
            else if (!ClipHull(m, 3, m.head[3])) return false;
        }

        // Hull 0: leaf 0 is the one solid leaf every model shares.
        OutLeaf solid{};
        solid.contents = kContentsSolid;
        solid.vis_ofs = -1;
        out.leafs.push_back(solid);
        for (size_t mi = 0; mi < models.size(); mi++) {
            ModelBuild &m = models[mi];
            CollapseTree(m.tree, false);
            m.node_out.assign(m.tree.nodes.size(), -1);
            m.leaf_out.assign(m.tree.leaves.size(), -1);
            // A model's leaves are numbered in one unbroken range. The world comes first, so its
            // leaves are 1 to leaf_count, which the visibility step relies on.
            m.first_leaf = int(out.leafs.size());
            // A tree that is a single leaf has no node to serve as head, so one is made whose
            // children are both that leaf. NumberNodes adds no node for a leaf, so the index taken
            // here stays right.
            if (m.tree.root < 0) {
                int c = NumberNodes(m, m.tree.root);
                m.head[0] = int(out.nodes.size());
                OutNode n{};
                n.plane = Plane(0, 0);
                n.child[0] = n.child[1] = c;
                out.nodes.push_back(n);
            } else {
                m.head[0] = NumberNodes(m, m.tree.root);
            }
            m.leaf_count = int(out.leafs.size()) - m.first_leaf;
        }

        // Faces in node order; each node's faces are one run.
        for (auto &f : faces) f.out_node = models[f.model].node_out[f.node];
        // A node record stores only a first face and a count, so its faces must be adjacent. The
        // stable sort keeps the earlier order among faces of one node.
        std::stable_sort(faces.begin(), faces.end(), [](const Face &a, const Face &b) {
            return std::tie(a.model, a.out_node) < std::tie(b.model, b.out_node);
        });
        for (auto &n : out.nodes) n.first_face = n.face_count = 0;
        for (size_t i = 0; i < faces.size(); i++) {
            Face &f = faces[i];
            OutNode &n = out.nodes[f.out_node];
            // A count still at zero marks the first face of the run; the same test below finds
            // where each model's faces begin.
            if (n.face_count == 0) n.first_face = int(i);
            n.face_count++;
            ModelBuild &m = models[f.model];
            if (m.face_count == 0) m.first_face = int(i);
            m.face_count++;
            // Fills in the texture bounds before the faces go to lighting, and stops the compile
            // if one is too large.
            if (!Extents(f)) return false;
        }
        // A model without faces gets an empty range at the end of the list instead of pointing at
        // another model's first face.
        for (auto &m : models)
            if (m.face_count == 0) m.first_face = int(faces.size());

        // Lighting.
        LightOutput light;
        if (opt.light) {
            std::vector<Light> lights;
            if (!CollectLights(lights)) return false;
            // The "light" key of worldspawn serves as the minimum light level, 0 when absent.
            double minlight = KeyNumber(entities[0], "light", 0);
            std::string why;
            if (!LightFaces(models[0].tree, faces, lights, minlight, light, res.warnings, why)) return Fail(why);
            if (light.blocks > kMapLightmapBlocks)
                return Fail("lightmaps need " + std::to_string(light.blocks) + " blocks; the engine has 512");
            res.stats.lightmap_samples = light.samples;
            res.stats.lightmap_blocks = light.blocks;
            // Version 30 stores the colours in the map itself. Version 29 stores one grey byte per
            // sample and leaves the colours to the companion file, whose triples are in the same
            // sample order.
            if (opt.version == 30) out.lighting = light.rgb;
            else {
                out.lighting = light.mono;
                if ((light.coloured || opt.always_lit) && !light.mono.empty()) {
                    ByteWriter lit;
                    lit.raw("ZLIT", 4);
                    lit.i32(1);
                    lit.raw(light.rgb);
                    res.lit = std::move(lit.bytes);
                }
            }
        }

        // Edges, vertexes and the face records.
        std::map<std::array<double, 3>, int> vertex_index;
        std::map<std::pair<int, int>, int> open_edges; // (from, to) -> edge still free for the reverse use
        out.edges.push_back({0, 0}); // edge 0 cannot be used reversed, so it stays unused
        // Returns the index of a point, adding it on first use. Points are matched as exact
        // doubles before rounding to float, and models may share them.
        auto vertex = [&](const std::array<double, 3> &p) {
            auto it = vertex_index.find(p);
            if (it != vertex_index.end()) return it->second;
            int i = int(out.vertexes.size());
            out.vertexes.push_back({float(p[0]), float(p[1]), float(p[2])});
            vertex_index[p] = i;
            return i;
        };
        int edge_model = -1;
        for (auto &f : faces) {
            if (f.model != edge_model) {
                // Models move apart, so edges are shared only inside one model.
                open_edges.clear();
                edge_model = f.model;
            }
            OutFace of{};
            of.plane = Plane(f.axis, f.dist);
            of.side = f.side;
            of.first_edge = int(out.surfedges.size());
            of.edge_count = int(f.points.size());
            of.texinfo = Texinfo(f);
            // Without lighting all four style slots are 255, unused, to go with the offset of -1
            // below.
            for (int s = 0; s < 4; s++) of.styles[s] = uint8_t(opt.light ? f.styles[s] : 255);
            // The lump holds one byte per sample in version 29, three in 30.
            of.light_ofs = !opt.light || f.light_ofs < 0 ? -1 : f.light_ofs * (opt.version == 30 ? 3 : 1);
            std::vector<int> vs;
            for (auto &p : f.points) vs.push_back(vertex(p));
            for (size_t e = 0; e < vs.size(); e++) {
                int a = vs[e], b = vs[(e + 1) % vs.size()];
                // Neighbouring faces walk their common edge in opposite directions. If edge 5 was
                // stored as (3, 7), the face going from 7 to 3 finds it here and writes -5. The
                // entry is then erased, so an edge serves two faces at most.
                auto it = open_edges.find({b, a});
                if (it != open_edges.end()) {
                    out.surfedges.push_back(-it->second);
                    open_edges.erase(it);
                } else {
                    int index = int(out.edges.size());
                    out.edges.push_back({a, b});
                    out.surfedges.push_back(index);
                    open_edges.emplace(std::make_pair(a, b), index);
                }
            }
            out.faces.push_back(of);
        }

        // Marksurfaces: each open leaf lists the faces that bound it.
        std::vector<std::vector<int>> marks(out.leafs.size());
        for (size_t i = 0; i < faces.size(); i++) {
            ModelBuild &m = models[faces[i].model];
            std::set<int> seen;
            for (int l : faces[i].leaves) {
                int o = m.leaf_out[l];
                // Leaf 0 and leaves without a number are left out, and the set drops repeats that
                // merging left in the face's leaf list.
                if (o > 0 && seen.insert(o).second) marks[o].push_back(int(i));
            }
        }
        // Flattens the lists into one array where each leaf owns a consecutive run; a leaf without
        // faces gets a count of 0.
        for (size_t l = 0; l < out.leafs.size(); l++) {
            out.leafs[l].first_mark = int(out.marksurfaces.size());
            out.leafs[l].mark_count = int(marks[l].size());
            out.marksurfaces.insert(out.marksurfaces.end(), marks[l].begin(), marks[l].end());
        }

        // Visibility: every world leaf sees every other, one shared row.
        int visleafs = models[0].leaf_count;
        if (opt.vis && visleafs > 0) {
            std::vector<uint8_t> row((visleafs + 7) / 8, 0xff);
            // Bit n stands for leaf n + 1, and bits past the last leaf are cleared. Ten leaves
            // need two bytes, 0xff and 0x03.
            if (visleafs % 8) row.back() = uint8_t((1 << (visleafs % 8)) - 1);
            // Zero-run encoding: a zero byte is followed by its run length.
            for (size_t i = 0; i < row.size();) {
                if (row[i]) { out.visibility.push_back(row[i++]); continue; }
                size_t run = 0;
                // The run length has to fit in one byte, so a run stops at 255 and a longer one
                // would continue as a new pair. Three zero bytes would be stored as 0, 3.
                while (i < row.size() && !row[i] && run < 255) { i++; run++; }
                out.visibility.push_back(0);
                out.visibility.push_back(uint8_t(run));
            }
            // All world leaves point at the single row at offset 0.
            for (int l = 1; l <= visleafs; l++) out.leafs[l].vis_ofs = 0;
        }

        // Needs leaf_out and the final face list, and must come before WriteMap because it stores
        // its levels in the leaf records.
        AmbientLevels(faces);

        for (size_t mi = 0; mi < models.size(); mi++) {
            ModelBuild &m = models[mi];
            OutModel om{};
            for (int k = 0; k < 3; k++) {
                om.mins[k] = float(m.bounds.lo[k]);
                om.maxs[k] = float(m.bounds.hi[k]);
            }
            for (int h = 0; h < 4; h++) om.head[h] = m.head[h];
            // Only the world has visibility rows, so submodels report 0 leaves.
            om.visleafs = mi == 0 ? visleafs : 0;
            om.first_face = m.first_face;
            om.face_count = m.face_count;
            out.models.push_back(om);
        }

        // All faces have their texinfo by now, so the list of texture names is complete.
        if (!Textures()) return false;
        res.entity_text = EntityText();
        out.entities = res.entity_text;
        out.version = opt.version;
        // The limits are checked on the finished records before anything is written; CheckLimits
        // gets `error` to fill in the reason.
        if (!CheckLimits(out, error)) return false;
        res.bsp = WriteMap(out);

        MapStats &s = res.stats;
        // Counts the records as written, including the shared solid leaf and the reserved edge 0.
        s.planes = int(out.planes.size());
        s.nodes = int(out.nodes.size());
        s.leafs = int(out.leafs.size());
        s.faces = int(out.faces.size());
        s.clipnodes = int(out.clipnodes.size());
        s.vertexes = int(out.vertexes.size());
        s.edges = int(out.edges.size());
        s.surfedges = int(out.surfedges.size());
        s.marksurfaces = int(out.marksurfaces.size());
        s.texinfo = int(out.texinfo.size());
        s.models = int(out.models.size());
        s.visleafs = visleafs;
        return true;
    }
};

} // namespace

bool CompileMapDescription(const MapDescription &desc, const MapOptions &options, MapResult &result,
                           std::string &error) {
    // Clears what an earlier call left behind, since Run appends warnings and sets some fields
    // only under certain options.
    result = MapResult();
    error.clear();
    Compiler c(desc, options, result, error);
    if (!c.Run()) {
        if (error.empty()) error = "map compile failed";
        // The map bytes are dropped on failure, while warnings gathered up to that point stay in
        // the result for the caller.
        result.bsp.clear();
        return false;
    }
    return true;
}

// Parses the text and passes it on. If parsing fails, `result` is left as the caller had it,
// because it is reset only in CompileMapDescription.
bool CompileMap(const std::string &description, const MapOptions &options, MapResult &result, std::string &error) {
    MapDescription desc;
    if (!ParseMapDescription(description, desc, error)) return false;
    return CompileMapDescription(desc, options, result, error);
}

} // namespace kit
