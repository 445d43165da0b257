// Tests of the kit's map compiler. Maps are compiled from small descriptions
// and read back by a walker of their own (plain byte offsets of the format's
// lump tables), which answers point-contents queries per hull and checks faces.
#include "kit/kit.h"
#include "kit/map.h"
#include "kit/wad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// An independent reader of a compiled map.

struct Vec {
    // Plain aggregate so it can sit inside other aggregates and be brace-initialised; the doubled
    // braces in Vec{{x, y, z}} are for the struct and for the array within it.
    double x[3];
    double operator[](int i) const { return x[i]; }
};

// Reads a compiled map straight from its bytes. The constructor copies the version and the lump
// table, and the accessors then compute record positions from those. The point queries walk the
// node or clip trees, while Face gathers what is spread over seven lumps into one FaceInfo. The
// methods assume the table is sound, which CheckMap tests before it goes deeper.
struct BspView {
    // A reference, not a copy: the vector must outlive the view. Compiling again into the same
    // result leaves ofs and len describing the old bytes, so a new view is needed after each
    // compile.
    const std::vector<uint8_t> &b;
    int version = 0;
    // Byte offset and byte length of each lump, both indexed by lump number. Offsets count from
    // the start of the map.
    int ofs[15], len[15];

    explicit BspView(const std::vector<uint8_t> &bytes) : b(bytes) {
        version = I32(0);
        for (int i = 0; i < 15; i++) {
            // The table follows the four version bytes with eight bytes per lump: lump 0 has its
            // offset at 4 and its length at 8, lump 14 at 116 and 120. The header thus ends at
            // byte 124.
            ofs[i] = I32(4 + 8 * i);
            len[i] = I32(8 + 8 * i);
        }
    }
    // Builds the value from single bytes, lowest first, so neither alignment nor the host's byte
    // order matters. A read past the end records a test failure and yields 0, which lets the
    // caller carry on instead of touching memory outside the vector.
    int32_t I32(size_t at) const {
        EXPECT_LE(at + 4, b.size());
        if (at + 4 > b.size()) return 0;
        return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24);
    }
    // The sign matters here: tree children are stored as 16-bit numbers and a negative one ends
    // the walk. Unlike I32, a read past the end gives 0 without recording a failure.
    int16_t I16(size_t at) const { return at + 2 <= b.size() ? int16_t(b[at] | b[at + 1] << 8) : 0; }
    uint16_t U16(size_t at) const { return uint16_t(I16(at)); }
    // Copies the bits with memcpy, because reading an int through a float pointer would break the
    // aliasing rules.
    float F32(size_t at) const {
        int32_t i = I32(at);
        float f;
        memcpy(&f, &i, 4);
        return f;
    }
    // Rounds down, so a trailing partial record would go unnoticed here; CheckMap tests the
    // remainder on its own.
    int Count(int lump, int size) const { return len[lump] / size; }
    size_t Rec(int lump, int size, int i) const { return size_t(ofs[lump]) + size_t(i) * size; }

    // planes (20): normal, dist, type
    double PlaneDist(int p, const Vec &v) const {
        // Signed distance of a point from a plane, positive on the side the normal points to. For
        // types 0 to 2 the type is the axis number and the coordinate is used directly. That
        // shortcut ignores the stored normal, so it holds just for a normal of +1 on that axis,
        // which CheckMap demands.
        size_t r = Rec(1, 20, p);
        int type = I32(r + 16);
        double dist = F32(r + 12);
        if (type < 3) return v[type] - dist;
        return F32(r) * v[0] + F32(r + 4) * v[1] + F32(r + 8) * v[2] - dist;
    }
    int Models() const { return Count(14, 64); }
    // The four tree heads of a model lie side by side from byte 36 of its 64-byte record: hull 0
    // is an index into the nodes, hulls 1 to 3 are indexes into the clip nodes.
    int Head(int model, int hull) const { return I32(Rec(14, 64, model) + 36 + 4 * hull); }
    int VisLeafs(int model) const { return I32(Rec(14, 64, model) + 52); }
    int FirstFace(int model) const { return I32(Rec(14, 64, model) + 56); }
    int FaceCount(int model) const { return I32(Rec(14, 64, model) + 60); }

    // Descends the node tree of hull 0 until a child is negative, which names a leaf as -1 - n:
    // child -1 is leaf 0, child -2 is leaf 1. A point exactly on a plane goes to the front child,
    // a choice that decides queries made right on a boundary.
    int LeafIndex(int model, const Vec &p) const {
        int n = Head(model, 0);
        // The guard ends the walk after 10000 steps, so a damaged tree whose children form a loop
        // fails a test instead of hanging it.
        for (int guard = 0; n >= 0 && guard < 10000; guard++) {
            size_t r = Rec(5, 24, n);
            n = PlaneDist(I32(r), p) >= 0 ? I16(r + 4) : I16(r + 6);
        }
        return -1 - n;
    }
    int LeafContents(int leaf) const { return I32(Rec(10, 28, leaf)); }
    // Hull 0 finds a leaf and reads the contents stored there. The other hulls have no leaves: the
    // negative child that ends the walk is itself the contents value. Model 0 is the world, and
    // submodels must be asked for by number because the world's trees do not include them.
    int Contents(int hull, const Vec &p, int model = 0) const {
        if (hull == 0) return LeafContents(LeafIndex(model, p));
        int n = Head(model, hull);
        for (int guard = 0; n >= 0 && guard < 10000; guard++) {
            // A clip node takes 8 bytes, a plane index and two 16-bit children, against the 24
            // bytes of a node; the children sit at the same offsets in both.
            size_t r = Rec(9, 8, n);
            n = PlaneDist(I32(r), p) >= 0 ? I16(r + 4) : I16(r + 6);
        }
        return n;
    }

    // One face with its indirections resolved. The normal and dist are already turned to the side
    // the face looks toward, and tex_mins and extents are in texels, rounded outward to the
    // 16-texel grid of the lightmap.
    struct FaceInfo {
        int plane, side, texinfo, styles[4], light_ofs;
        std::vector<Vec> points;
        Vec normal;
        double dist;
        std::string texture;
        int tex_mins[2], extents[2];
        bool special;
    };
    Vec Vertex(int v) const {
        size_t r = Rec(3, 12, v);
        return Vec{{F32(r), F32(r + 4), F32(r + 8)}};
    }
    std::string TextureName(int miptex) const {
        size_t base = ofs[2];
        // The texture lump opens with a count, followed by one offset per texture. These offsets
        // count from the start of the lump, not of the map, hence the base added below. A name
        // ends at a zero byte or after 16 characters.
        int off = I32(base + 4 + 4 * miptex);
        std::string s;
        for (int i = 0; i < 16 && b[base + off + i]; i++) s += char(b[base + off + i]);
        return s;
    }
    // Follows the face record to its surfedges, edges and vertices for the outline, to its plane
    // for the direction, and to its texinfo for the texture and the lightmap grid. Indexes are
    // used as they stand, so CheckMap calls this after it has tested them.
    FaceInfo Face(int f) const {
        FaceInfo fi{};
        size_t r = Rec(7, 20, f);
        fi.plane = I16(r);
        fi.side = I16(r + 2);
        int first = I32(r + 4), count = I16(r + 8);
        fi.texinfo = I16(r + 10);
        for (int i = 0; i < 4; i++) fi.styles[i] = b[r + 12 + i];
        fi.light_ofs = I32(r + 16);
        for (int e = 0; e < count; e++) {
            // The sign of a surfedge gives the direction of travel: a positive one starts at the
            // edge's first vertex, a negative one at its second. Taking just the start of each
            // edge lists every corner once.
            int se = I32(Rec(13, 4, first + e));
            size_t er = Rec(12, 4, std::abs(se));
            fi.points.push_back(Vertex(se < 0 ? U16(er + 2) : U16(er)));
        }
        size_t pr = Rec(1, 20, fi.plane);
        // Planes are stored with a positive normal, so a face looking the other way sets side.
        // Normal and dist must flip together to describe the same plane: (0 0 1) at 64 becomes (0
        // 0 -1) at -64, and a point with z = 64 satisfies both.
        double sign = fi.side ? -1 : 1;
        fi.normal = Vec{{F32(pr) * sign, F32(pr + 4) * sign, F32(pr + 8) * sign}};
        fi.dist = F32(pr + 12) * sign;
        size_t tr = Rec(6, 40, fi.texinfo);
        fi.texture = TextureName(I32(tr + 32));
        // Bit 0 of the texinfo flags marks faces without a lightmap, such as sky and liquids.
        fi.special = I32(tr + 36) & 1;
        for (int k = 0; k < 2; k++) {
            double mn = 99999, mx = -99999;
            for (auto &p : fi.points) {
                // Projects the corner on the texture axis: three factors and a shift, four floats
                // for each of the two directions.
                double v = p[0] * F32(tr + 16 * k) + p[1] * F32(tr + 16 * k + 4) + p[2] * F32(tr + 16 * k + 8) +
                           F32(tr + 16 * k + 12);
                mn = std::min(mn, v);
                mx = std::max(mx, v);
            }
            // Floor and ceil widen the range to whole cells of 16 texels. Coordinates from 5 to 40
            // give a minimum of 0 and an extent of 48. Floor also rounds negative values downward,
            // where integer division would round them toward zero.
            fi.tex_mins[k] = int(std::floor(mn / 16)) * 16;
            fi.extents[k] = (int(std::ceil(mx / 16)) - int(std::floor(mn / 16))) * 16;
        }
        return fi;
    }
    // The style list is filled from the front and 255 marks the first unused slot, so the count is
    // also the number of lightmaps stored for the face.
    int StyleCount(const FaceInfo &f) const {
        int n = 0;
        while (n < 4 && f.styles[n] != 255) n++;
        return n;
    }
    // The lightmap value (first style) at a point of a face.
    int LightAt(const FaceInfo &f, const Vec &p) const {
        // Repeats the projection used in Face for one point, then picks the nearest sample. The
        // point must lie on the face and the face must have a lightmap, because neither the sample
        // index nor light_ofs is tested here.
        size_t tr = Rec(6, 40, f.texinfo);
        double st[2];
        for (int k = 0; k < 2; k++)
            st[k] = p[0] * F32(tr + 16 * k) + p[1] * F32(tr + 16 * k + 4) + p[2] * F32(tr + 16 * k + 8) +
                    F32(tr + 16 * k + 12);
        // A row has one sample more than it has cells, since both ends carry one: an extent of 48
        // gives 4 samples.
        int smax = f.extents[0] / 16 + 1;
        int s = int(std::lround((st[0] - f.tex_mins[0]) / 16)), t = int(std::lround((st[1] - f.tex_mins[1]) / 16));
        // Version 30 stores three colour bytes per sample and version 29 a single level. For
        // version 30 the value returned is therefore the first colour byte alone.
        int bpp = version == 30 ? 3 : 1;
        return b[ofs[8] + f.light_ofs + (t * smax + s) * bpp];
    }
    // The text ends at a zero byte; strnlen keeps the search within the lump if there is none.
    std::string Entities() const { return std::string(reinterpret_cast<const char *>(&b[ofs[0]]), strnlen(reinterpret_cast<const char *>(&b[ofs[0]]), len[0])); }
};

Vec V(double x, double y, double z) { return Vec{{x, y, z}}; }

bool InsideFace(const BspView::FaceInfo &f, const Vec &p) {
    // Convex polygon, clockwise seen from the front: p is inside when it is on
    // the inner side of every edge.
    size_t n = f.points.size();
    // The cross product of an edge with the vector to p, taken along the normal, is negative on
    // the inner side. On a face looking up, the edge (0 0) to (0 1) and p = (0.5 0.5) give -0.5.
    // The tolerance of 1e-6 counts points on an edge as inside. Distance from the plane is not
    // tested, so callers must pass a point that lies on it.
    for (size_t i = 0; i < n; i++) {
        const Vec &a = f.points[i], &c = f.points[(i + 1) % n];
        double e[3], q[3], cr[3];
        for (int k = 0; k < 3; k++) { e[k] = c[k] - a[k]; q[k] = p[k] - a[k]; }
        cr[0] = e[1] * q[2] - e[2] * q[1];
        cr[1] = e[2] * q[0] - e[0] * q[2];
        cr[2] = e[0] * q[1] - e[1] * q[0];
        if (cr[0] * f.normal[0] + cr[1] * f.normal[1] + cr[2] * f.normal[2] > 1e-6) return false;
    }
    return true;
}

// Structural checks every compiled map must pass; returns the first problem.
std::string CheckMap(const kit::MapResult &r, int version) {
    // An empty string means the map passed. The order of the checks matters: lump bounds come
    // first because the later reads rely on them, and indexes are tested before they are followed.
    BspView m(r.bsp);
    if (m.version != version) return "version";
    for (int i = 0; i < 15; i++)
        if (m.ofs[i] < 124 || m.len[i] < 0 || size_t(m.ofs[i]) + m.len[i] > r.bsp.size()) return "lump bounds";
    // Record size of each lump by number. A 1 stands for lumps without fixed records: entities,
    // textures, visibility and light. These sizes must agree with the ones passed to Count and
    // Rec.
    const int sizes[15] = {1, 20, 1, 12, 1, 24, 40, 20, 1, 8, 28, 2, 4, 4, 64};
    for (int i = 0; i < 15; i++)
        if (m.len[i] % sizes[i]) return "funny lump size " + std::to_string(i);
    int planes = m.Count(1, 20), nodes = m.Count(5, 24), leafs = m.Count(10, 28), clips = m.Count(9, 8);
    int faces = m.Count(7, 20), edges = m.Count(12, 4), surfedges = m.Count(13, 4), verts = m.Count(3, 12);
    int texinfo = m.Count(6, 40), marks = m.Count(11, 2);
    // The first number of the texture lump is its texture count, which bounds the miptex indexes
    // tested below.
    int textures = m.I32(m.ofs[2]);
    for (int p = 0; p < planes; p++) {
        size_t rr = m.Rec(1, 20, p);
        // Boxes have sides along the axes only, so each plane must have a normal of exactly +1 on
        // one axis and a type naming that axis. A normal of -1 is refused too: want stays 3,
        // because direction belongs to the side of a face and not to the plane.
        float n[3] = {m.F32(rr), m.F32(rr + 4), m.F32(rr + 8)};
        int type = m.I32(rr + 16), want = 3;
        for (int k = 0; k < 3; k++)
            if (n[k] == 1) want = k;
        if (want == 3) return "non-axial plane";
        if (type != want) return "plane type";
    }
    for (int n = 0; n < nodes; n++) {
        size_t rr = m.Rec(5, 24, n);
        if (m.I32(rr) < 0 || m.I32(rr) >= planes) return "node plane";
        for (int c = 0; c < 2; c++) {
            // A child of 0 or more is another node, a negative one is leaf -1 - ch, so each kind
            // is held against its own count.
            int ch = m.I16(rr + 4 + 2 * c);
            if (ch >= 0 ? ch >= nodes : -1 - ch >= leafs) return "node child";
        }
        // First face and face count of the node; the sum is the end of its range and may equal the
        // number of faces.
        if (m.U16(rr + 20) + m.U16(rr + 22) > faces) return "node faces";
    }
    for (int c = 0; c < clips; c++) {
        size_t rr = m.Rec(9, 8, c);
        if (m.I32(rr) < 0 || m.I32(rr) >= planes) return "clip plane";
        for (int k = 0; k < 2; k++) {
            // The negative children allowed here are -1 for empty and -2 for solid. Water and sky
            // must already have been turned into one of the two, since a clip hull tells just
            // whether a box fits.
            int ch = m.I16(rr + 4 + 2 * k);
            if (ch >= clips || (ch < 0 && ch != -1 && ch != -2)) return "clip child";
        }
    }
    if (m.LeafContents(0) != kit::kContentsSolid) return "leaf 0 not solid";
    for (int l = 0; l < leafs; l++) {
        size_t rr = m.Rec(10, 28, l);
        // Bytes 20 and 22 of a leaf hold its first entry in the marksurface list and the number of
        // entries.
        if (m.U16(rr + 20) + m.U16(rr + 22) > marks) return "leaf marks";
        // An offset of -1 means the leaf has no visibility row.
        int vis = m.I32(rr + 4);
        if (vis != -1 && (vis < 0 || vis >= m.len[4])) return "leaf vis offset";
    }
    // Leaves reach their faces through the marksurface list, and the engine draws what the leaves
    // in view list. A face that appears in none would be a hole on the screen.
    std::vector<char> listed(faces, 0);
    for (int i = 0; i < marks; i++) {
        int f = m.U16(m.ofs[11] + 2 * i);
        if (f >= faces) return "marksurface";
        listed[f] = 1;
    }
    for (int f = 0; f < faces; f++)
        if (!listed[f]) return "face listed by no leaf";
    for (int e = 0; e < edges; e++)
        if (m.U16(m.Rec(12, 4, e)) >= verts || m.U16(m.Rec(12, 4, e) + 2) >= verts) return "edge vertex";
    // Uses of each edge by direction. Two faces that share an edge run along it in opposite ways,
    // as both are wound clockwise seen from the front, so an edge may occur at most once in each
    // map.
    std::map<int, int> forward, backward;
    int bpp = version == 30 ? 3 : 1;
    for (int f = 0; f < faces; f++) {
        size_t rr = m.Rec(7, 20, f);
        int first = m.I32(rr + 4), count = m.I16(rr + 8), ti = m.I16(rr + 10);
        if (m.I16(rr) < 0 || m.I16(rr) >= planes) return "face plane";
        if (count < 3 || first < 0 || first + count > surfedges) return "face edges";
        if (ti < 0 || ti >= texinfo) return "face texinfo";
        if (m.I32(m.Rec(6, 40, ti) + 32) >= textures) return "texinfo miptex";
        for (int e = 0; e < count; e++) {
            int se = m.I32(m.Rec(13, 4, first + e));
            // Edge 0 cannot be used: zero has no sign, so its direction could not be told.
            if (se == 0 || std::abs(se) >= edges) return "surfedge";
            (se > 0 ? forward : backward)[std::abs(se)]++;
        }
        // Possible only now, as Face follows the plane, edge and texinfo numbers tested above.
        auto fi = m.Face(f);
        // Consecutive edges join, and every vertex lies on the face's plane.
        for (int e = 0; e < count; e++) {
            int se = m.I32(m.Rec(13, 4, first + e));
            size_t er = m.Rec(12, 4, std::abs(se));
            int end = se < 0 ? m.U16(er) : m.U16(er + 2);
            // The modulo joins the last edge to the first, so the outline must also close.
            int nse = m.I32(m.Rec(13, 4, first + (e + 1) % count));
            size_t ner = m.Rec(12, 4, std::abs(nse));
            int start = nse < 0 ? m.U16(ner + 2) : m.U16(ner);
            if (end != start) return "face edges do not join";
            const Vec &p = fi.points[e];
            // The stored numbers are floats, hence a small tolerance instead of an exact
            // comparison.
            if (std::fabs(p[0] * fi.normal[0] + p[1] * fi.normal[1] + p[2] * fi.normal[2] - fi.dist) > 0.01)
                return "vertex off its plane";
        }
        if (!fi.special) {
            // At most 18 samples in each direction: an extent of 272 gives 272 / 16 + 1 = 18 and
            // passes, 288 gives 19 and fails.
            for (int k = 0; k < 2; k++)
                if (fi.extents[k] + 1 > 4096 || fi.extents[k] / 16 + 1 > 18) return "surface extents";
            if (m.len[8] > 0) {
                if (fi.light_ofs < 0) return "lit face without samples";
                // Each style has a full grid of samples. An extent of 64 by 64 with one style
                // takes 5 * 5 = 25 bytes in version 29 and 75 in version 30, where the offset must
                // also fall on a whole colour.
                int size = (fi.extents[0] / 16 + 1) * (fi.extents[1] / 16 + 1) * m.StyleCount(fi) * bpp;
                if (fi.light_ofs % bpp || fi.light_ofs + size > m.len[8]) return "lightmap outside the lump";
            }
        } else if (fi.light_ofs != -1) {
            return "sky or liquid face with a lightmap";
        }
    }
    // Faces that enclose a space meet at their edges. If none is used backward, each face got
    // edges of its own and sharing failed.
    if (faces > 1 && backward.empty()) return "no edge is shared";
    for (auto &e : forward)
        if (e.second > 1) return "edge used twice forward";
    for (auto &e : backward)
        if (e.second > 1 || !forward.count(e.first)) return "edge used backward alone or twice";
    // Textures: sizes multiple of 16; version 29 embeds four mip levels.
    for (int t = 0; t < textures; t++) {
        // Position of this texture's header. The width and height follow the 16 bytes of the name,
        // and the four mip offsets follow them, counted from the header.
        size_t base = m.ofs[2], off = m.I32(base + 4 + 4 * t), mt = base + off;
        uint32_t w = m.I32(mt + 16), h = m.I32(mt + 20);
        if (!w || !h || w % 16 || h % 16) return "texture size";
        uint32_t o0 = m.I32(mt + 24), o1 = m.I32(mt + 28), o2 = m.I32(mt + 32), o3 = m.I32(mt + 36);
        if (version == 29) {
            // The header is 40 bytes and each level has a quarter of the pixels of the one before.
            // A 64 by 64 texture has its levels at 40, 4136, 5160 and 5416, and ends at 5480.
            if (o0 != 40 || o1 != o0 + w * h || o2 != o1 + w * h / 4 || o3 != o2 + w * h / 16) return "mip offsets";
            if (off + o3 + w * h / 64 > uint32_t(m.len[2])) return "mip pixels beyond the lump";
        } else if (o0 || o1 || o2 || o3) {
            return "version 30 texture with pixels in the map";
        }
    }
    // Visibility: every row decodes to all visible leaves.
    int visleafs = m.VisLeafs(0);
    // Leaf 0 is not counted among the visible leaves, so there can be at most one fewer than there
    // are leaves.
    if (visleafs > leafs - 1) return "visleafs";
    for (int l = 1; l <= visleafs && m.len[4] > 0; l++) {
        // Rows are looked up for leaves 1 to visleafs. Within a row bit i stands for leaf i + 1,
        // which is why the loops start at different numbers.
        int vo = m.I32(m.Rec(10, 28, l) + 4);
        std::vector<uint8_t> row;
        size_t in = m.ofs[4] + vo, end = m.ofs[4] + m.len[4];
        // One bit per visible leaf, rounded up to whole bytes: 9 leaves need 2.
        size_t want = (visleafs + 7) / 8;
        while (row.size() < want && in < end) {
            // Runs of zero bytes are packed as a zero followed by the length of the run, other
            // bytes stand for themselves: 255 0 3 unpacks to 255 0 0 0. The row has no end mark,
            // so unpacking stops when enough bytes are there.
            uint8_t c = r.bsp[in++];
            if (c) { row.push_back(c); continue; }
            if (in >= end) break;
            row.insert(row.end(), r.bsp[in++], 0);
        }
        if (row.size() < want) return "short visibility row";
        for (int i = 0; i < visleafs; i++)
            if (!(row[i >> 3] & (1 << (i & 7)))) return "leaf not visible";
    }
    for (int md = 0; md < m.Models(); md++) {
        // A head must be a real node even for a model that is empty in a hull. Head values below
        // zero would name a leaf or contents directly, which this check does not accept.
        if (m.Head(md, 0) < 0 || m.Head(md, 0) >= nodes) return "model head node";
        for (int h = 1; h < 4; h++)
            if (m.Head(md, h) < 0 || m.Head(md, h) >= clips) return "model clip head";
        if (m.FirstFace(md) < 0 || m.FaceCount(md) < 0 || m.FirstFace(md) + m.FaceCount(md) > faces) return "model faces";
    }
    if (version == 29 && !r.lit.empty()) {
        // The .lit data is an 8-byte header and then three colour bytes for each byte of the light
        // lump: 100 samples make 308 bytes.
        if (r.lit.size() != 8 + 3 * size_t(m.len[8]) || memcmp(r.lit.data(), "ZLIT", 4)) return "lit size";
    }
    return "";
}

// The room of the acceptance test: a step, a ledge, a pool in the floor, a
// door, two lights (one styled) and the player start.
const char *kRoom = R"(# test room
worldspawn "message" "Test room"
texture floor1 64 64 checker
room -256 -256 0 256 256 192 brick1 bottom=floor1 top=ceil1
box 96 -256 0 256 -160 16 step1           # a step in the south-east corner
box -256 160 96 -128 256 112 stone1       # a ledge on the north-west walls
box -144 -144 -80 -48 -48 -16 stone1      # the pool's basin under the floor
air -128 -128 -8 -64 -64 0
water -128 -128 -64 -64 -64 -8 *water1
begin func_door "angle" "90" "targetname" "d1"
box -32 100 0 32 108 128 door1
end
light 0 0 160 300
light 200 200 100 200 5
entity info_player_start 0 0 24 "angle" "0"
)";

// One expected answer of the point query. Hull 0 asks about the point itself, the others about a
// box of that hull with its origin at the point.
struct Sample {
    Vec p;
    int hull;
    int contents;
};

TEST(MapCompile, RoomWithStepLedgePoolAndDoorHasTheRightContents) {
    // The solid samples cover each kind of solid once, and some points lie a unit from a corner so
    // that a plane shifted by a few units would show. The clip samples come in pairs on both sides
    // of a grown wall: with 16 units, the wall at 256 begins at 240 for hull 1, so 230 is empty
    // and 245 solid. Hull 2 begins at 224, where 230 is solid already.
    const Sample samples[] = {
        // solid boxes
        {V(0, 264, 96), 0, kit::kContentsSolid},    // north wall
        {V(0, 0, -8), 0, kit::kContentsSolid},      // floor
        {V(0, 0, 200), 0, kit::kContentsSolid},     // ceiling
        {V(200, -200, 8), 0, kit::kContentsSolid},  // step
        {V(-200, 200, 104), 0, kit::kContentsSolid}, // ledge
        {V(-136, -96, -40), 0, kit::kContentsSolid}, // basin side
        {V(-96, -96, -72), 0, kit::kContentsSolid},  // basin bottom
        // outside the walls
        {V(400, 0, 96), 0, kit::kContentsSolid},
        {V(0, 0, 1000), 0, kit::kContentsSolid},
        {V(-3000, -3000, -3000), 0, kit::kContentsSolid},
        // open space
        {V(0, 0, 96), 0, kit::kContentsEmpty},
        {V(200, -200, 24), 0, kit::kContentsEmpty},  // above the step
        {V(-200, 200, 80), 0, kit::kContentsEmpty},  // under the ledge
        {V(-200, 200, 130), 0, kit::kContentsEmpty}, // on the ledge
        {V(-96, -96, -4), 0, kit::kContentsEmpty},   // the pool's air gap
        {V(0, 104, 64), 0, kit::kContentsEmpty},     // the door is not part of the world
        {V(255, 255, 191), 0, kit::kContentsEmpty},  // a corner
        // water
        {V(-96, -96, -32), 0, kit::kContentsWater},
        {V(-127, -65, -63), 0, kit::kContentsWater},
        // hull 1: the player's box is kept 16 units from walls, above the floor
        {V(0, 0, 96), 1, kit::kContentsEmpty},
        {V(245, 0, 96), 1, kit::kContentsSolid},
        {V(-245, 0, 96), 1, kit::kContentsSolid},
        {V(0, 245, 96), 1, kit::kContentsSolid},
        {V(230, 0, 96), 1, kit::kContentsEmpty},
        {V(0, 0, 10), 1, kit::kContentsSolid},
        {V(400, 0, 96), 1, kit::kContentsSolid},
        {V(0, 0, 1000), 1, kit::kContentsSolid},
        // hull 2: 32 units from walls
        {V(0, 0, 96), 2, kit::kContentsEmpty},
        {V(230, 0, 96), 2, kit::kContentsSolid},
        {V(0, -230, 96), 2, kit::kContentsSolid},
        {V(400, 0, 96), 2, kit::kContentsSolid},
        {V(0, 0, 1000), 2, kit::kContentsSolid},
    };
    for (int version : {29, 30}) {
        SCOPED_TRACE("version " + std::to_string(version));
        kit::MapOptions opt;
        opt.version = version;
        kit::MapResult r;
        std::string error;
        // A failed compile must end the test here, because the checks below would read an empty or
        // half-filled map.
        ASSERT_TRUE(kit::CompileMap(kRoom, opt, r, error)) << error;
        EXPECT_EQ(CheckMap(r, version), "");
        BspView m(r.bsp);
        for (auto &s : samples)
            EXPECT_EQ(m.Contents(s.hull, s.p), s.contents)
                << "hull " << s.hull << " at (" << s.p[0] << " " << s.p[1] << " " << s.p[2] << ")";
        for (int hull = 1; hull <= 3; hull++) EXPECT_EQ(m.Contents(hull, V(0, 0, 96)), kit::kContentsEmpty);
        // Hull 3 is the crouching box of version 30 (18 units down), hull 1's
        // box again in version 29.
        EXPECT_EQ(m.Contents(1, V(0, 0, 20)), kit::kContentsSolid);
        // At z = 20 a box reaching 18 units down ends 2 above the floor and fits. The standing box
        // of hull 1 reaches 24 down and would be 4 units inside it.
        EXPECT_EQ(m.Contents(3, V(0, 0, 20)), version == 30 ? kit::kContentsEmpty : kit::kContentsSolid);
        if (version == 29) {
            // The same head means that both hulls use one clip tree instead of two equal copies.
            EXPECT_EQ(m.Head(0, 3), m.Head(0, 1));
        }
        // The door is submodel 1, solid inside its box in every hull.
        ASSERT_EQ(m.Models(), 2);
        // Submodel queries use map coordinates, the same ones the door has in the description.
        EXPECT_EQ(m.Contents(0, V(0, 104, 64), 1), kit::kContentsSolid);
        EXPECT_EQ(m.Contents(0, V(0, 0, 64), 1), kit::kContentsEmpty);
        // The door begins at y = 100 and hull 1 grows it by 16, so 84 is exactly its boundary
        // plane. The walker sends points on a plane to the front, toward larger y, and that side
        // is solid.
        EXPECT_EQ(m.Contents(1, V(0, 104 - 20, 64), 1), kit::kContentsSolid);
        EXPECT_EQ(m.Contents(1, V(0, 50, 64), 1), kit::kContentsEmpty);
        // One face for each side of the box, none of them split.
        EXPECT_EQ(m.FaceCount(1), 6);
        EXPECT_NE(r.entity_text.find("\"model\" \"*1\""), std::string::npos);
        EXPECT_EQ(r.entity_text, m.Entities());
        if (version == 30) {
            EXPECT_NE(r.entity_text.find("\"wad\" \"kestrune.wad\""), std::string::npos);
            kit::WadListing wad;
            std::string why;
            // Version 30 keeps the texture pixels out of the map, so the wad built beside it must
            // be readable and hold every texture the description names.
            ASSERT_TRUE(kit::ReadWad(r.wad, wad, &why)) << why;
            EXPECT_EQ(wad.magic, "WAD3");
            std::set<std::string> names;
            for (auto &e : wad.entries) names.insert(e.name);
            for (const char *t : {"brick1", "floor1", "ceil1", "step1", "stone1", "*water1", "door1"})
                EXPECT_TRUE(names.count(t)) << t;
        }
    }
}

// Rays from a point of open space: wherever the contents change along a ray
// there must be a face on the crossed plane, facing back along the ray; and
// no face lies inside solid.
void CheckFacesAgainstRays(const kit::MapResult &r, const Vec &from) {
    // Steps along rays from a starting point and, at the first change of contents, looks for a
    // face where the change happened. This finds missing faces; the second loop finds surplus ones
    // by sampling both sides of each face. Just the faces of model 0 take part, as the queries ask
    // about the world alone.
    BspView m(r.bsp);
    std::vector<BspView::FaceInfo> faces;
    for (int f = m.FirstFace(0); f < m.FirstFace(0) + m.FaceCount(0); f++) faces.push_back(m.Face(f));
    int start = m.Contents(0, from);
    // A failed ASSERT returns from this helper, not from the test that called it, and needs a void
    // function.
    ASSERT_NE(start, kit::kContentsSolid);
    const int rays = 150;
    int misses = 0;
    for (int i = 0; i < rays; i++) {
        // Spreads the directions over the sphere: z falls in equal steps from 1 - 1/150 to -1 +
        // 1/150 while the angle turns by a fixed amount each time. The radius makes each direction
        // a unit vector, so t is a distance in map units.
        double z = 1 - 2 * (i + 0.5) / rays, rad = std::sqrt(1 - z * z), a = i * 2.399963;
        double d[3] = {rad * std::cos(a), rad * std::sin(a), z};
        Vec prev = from;
        // Quarter-unit steps. prev stays the last point with the starting contents, so the
        // boundary lies between prev and p. A ray that meets no change within 3000 units tests
        // nothing.
        for (double t = 0.25; t < 3000; t += 0.25) {
            Vec p = V(from[0] + d[0] * t, from[1] + d[1] * t, from[2] + d[2] * t);
            if (m.Contents(0, p) == start) { prev = p; continue; }
            bool found = false;
            for (auto &f : faces) {
                double a0 = prev[0] * f.normal[0] + prev[1] * f.normal[1] + prev[2] * f.normal[2] - f.dist;
                double a1 = p[0] * f.normal[0] + p[1] * f.normal[1] + p[2] * f.normal[2] - f.dist;
                // The ray must pass from the front of the face to its back. Faces looking the
                // other way are thereby skipped, such as the far side of a water surface.
                if (!(a0 >= 0 && a1 <= 0)) continue;
                // Fraction of the step at which the plane is met: a0 = 0.1 and a1 = -0.15 give
                // 0.4. The two can be equal here only when both are 0, where the division would
                // fail.
                double u = a0 == a1 ? 0 : a0 / (a0 - a1);
                Vec hit = V(prev[0] + (p[0] - prev[0]) * u, prev[1] + (p[1] - prev[1]) * u, prev[2] + (p[2] - prev[2]) * u);
                if (InsideFace(f, hit)) { found = true; break; }
            }
            if (!found) {
                misses++;
                ADD_FAILURE() << "no face where a ray leaves open space at (" << p[0] << " " << p[1] << " " << p[2] << ")";
            }
            // One boundary per ray; what lies behind it is not looked at.
            break;
        }
        // A broken map would fail on most rays, so a few reports are enough.
        if (misses > 3) break;
    }
    // No face lies inside solid: in front of each there is open space, behind
    // it something else.
    for (auto &f : faces) {
        // The average of the corners lies inside the face because the outline is convex. Half a
        // unit to either side of it then samples the two leaves the face separates.
        Vec c = V(0, 0, 0);
        for (auto &p : f.points)
            for (int k = 0; k < 3; k++) c.x[k] += p[k] / f.points.size();
        Vec front = V(c[0] + f.normal[0] * 0.5, c[1] + f.normal[1] * 0.5, c[2] + f.normal[2] * 0.5);
        Vec back = V(c[0] - f.normal[0] * 0.5, c[1] - f.normal[1] * 0.5, c[2] - f.normal[2] * 0.5);
        int cf = m.Contents(0, front), cb = m.Contents(0, back);
        EXPECT_NE(cf, kit::kContentsSolid) << f.texture << " face inside solid";
        // Sky counts like solid here: its faces look into the room, and none may look out of the
        // sky.
        EXPECT_NE(cf, kit::kContentsSky);
        EXPECT_NE(cf, cb) << f.texture << " face between two leaves of one contents";
    }
}

TEST(MapCompile, EveryBoundaryOfOpenSpaceHasAFace) {
    for (int version : {29, 30}) {
        SCOPED_TRACE("version " + std::to_string(version));
        kit::MapOptions opt;
        opt.version = version;
        // Light plays no part in where faces are, so the lighting step is left out.
        opt.light = false;
        kit::MapResult r;
        std::string error;
        ASSERT_TRUE(kit::CompileMap(kRoom, opt, r, error)) << error;
        // Water is a change of contents too, so the two starts test the pool's surface from above
        // and from below.
        CheckFacesAgainstRays(r, V(1, 2, 90));      // room air
        CheckFacesAgainstRays(r, V(-95, -97, -30)); // inside the pool
    }
}

TEST(MapCompile, LiquidAndSkySurfacesGetTheirFlagsAndBothSides) {
    // The water fills the half of the floor with y below 128, which leaves it with an open side as
    // well as a top. It names no texture, and the checks below look for it as \"*water\".
    const char *desc = R"(
room 0 0 0 256 256 256 wall1 top=sky1
water 0 0 0 256 128 64
entity info_player_start 64 200 32
)";
    kit::MapResult r;
    std::string error;
    ASSERT_TRUE(kit::CompileMap(desc, kit::MapOptions(), r, error)) << error;
    ASSERT_EQ(CheckMap(r, 29), "");
    BspView m(r.bsp);
    EXPECT_EQ(m.Contents(0, V(64, 64, 32)), kit::kContentsWater);
    EXPECT_EQ(m.Contents(0, V(64, 64, 300)), kit::kContentsSolid); // beyond the sky: the map's edge
    // The sky is a slab above the room's top at 256: 270 is still within it, 300 is past it.
    EXPECT_EQ(m.Contents(0, V(64, 64, 270)), kit::kContentsSky);
    EXPECT_EQ(m.Contents(1, V(64, 64, 32)), kit::kContentsEmpty); // liquids do not block the player
    // The point itself is in open air, 16 units below the sky, but the player's box reaches higher
    // than that.
    EXPECT_EQ(m.Contents(1, V(64, 64, 240)), kit::kContentsSolid); // sky does
    int up = 0, down = 0, sky = 0, side = 0;
    for (int f = 0; f < m.FaceCount(0); f++) {
        auto fi = m.Face(f);
        if (fi.texture == "*water") {
            EXPECT_TRUE(fi.special);
            // A liquid's surface is seen from both sides, so it needs a face looking up into the
            // air and another looking down into the water.
            if (fi.normal[2] > 0.5) up++;
            if (fi.normal[2] < -0.5) down++;
            if (fi.normal[1] > 0.5) side++; // the water's side toward the dry half
        }
        if (fi.texture == "sky1") {
            sky++;
            EXPECT_TRUE(fi.special);
            // Sky faces look down into the room, the one side they are seen from.
            EXPECT_LT(fi.normal[2], -0.5);
        }
    }
    EXPECT_GT(up, 0);
    EXPECT_GT(down, 0);
    EXPECT_GT(side, 0);
    EXPECT_GT(sky, 0);
    CheckFacesAgainstRays(r, V(64, 200, 130));
    CheckFacesAgainstRays(r, V(64, 64, 32));
}

// Leaves hear the water and sky in sight within reach (512 units): loudest
// up close, fading with distance, nothing behind a wall; a water leaf hears
// its own water at full level. A room without anything inside is one leaf,
// heard as one place.
TEST(MapCompile, LeavesHearTheWaterAndSkyTheyCanSeeNearby) {
    // The pool is sunk into a basin below the floor and the skylight hangs in the ceiling. The
    // second room begins at x = 528, 16 units behind the wall, and the hall at y = 272 runs on to
    // 1500.
    const char *desc = R"(
room 0 0 0 512 256 128 wall1
sky 192 64 128 320 192 144 sky1
box 64 0 -64 192 256 0 wall1
air 80 16 -48 176 240 0
water 80 16 -48 176 240 -8
room 528 0 0 784 256 128 wall1
room 0 272 0 256 1500 128 wall1
entity info_player_start 32 32 32
entity info_player_start 600 100 32
entity info_player_start 128 1400 32
)";
    kit::MapResult r;
    std::string error;
    ASSERT_TRUE(kit::CompileMap(desc, kit::MapOptions(), r, error)) << error;
    ASSERT_EQ(CheckMap(r, 29), "");
    BspView m(r.bsp);
    auto ambient = [&](double x, double y, double z, int channel) {
        // The ambient levels are single bytes at the end of the 28-byte leaf record, from byte 24:
        // channel 0 is water, channel 1 is sky.
        return int(m.b[m.Rec(10, 28, m.LeafIndex(0, V(x, y, z))) + 24 + channel]);
    };
    struct Case {
        const char *where;
        double x, y, z;
        // Inclusive limits. They are wide where the level depends on distance and on how the
        // leaves were cut, and exact where the answer must be 0 or 255. The room behind the wall
        // is within reach, since the pool ends at x = 176 and 600 is 424 away, so there it is the
        // wall that must silence it.
        int water_lo, water_hi, sky_lo, sky_hi;
    } cases[] = {
        {"above the pool", 128, 128, 64, 40, 200, 0, 200},
        {"under the skylight", 256, 128, 64, 0, 200, 40, 200},
        {"in the pool", 128, 128, -24, 255, 255, 0, 200},
        {"the room behind the wall", 600, 128, 64, 0, 0, 0, 0},
        {"the far end of a long hall beside them", 128, 1400, 64, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        int w = ambient(c.x, c.y, c.z, 0), s = ambient(c.x, c.y, c.z, 1);
        EXPECT_GE(w, c.water_lo);
        EXPECT_LE(w, c.water_hi);
        EXPECT_GE(s, c.sky_lo);
        EXPECT_LE(s, c.sky_hi);
    }
}

TEST(MapCompile, UnreachableSpaceBecomesSolidAndLeaksAreReported) {
    // Two closed rooms with a gap between them, and a player start in the first one only.
    const char *sealed = R"(
room 0 0 0 256 256 128 wall1
room 512 0 0 768 256 128 wall1
entity info_player_start 64 64 32
)";
    kit::MapResult r;
    std::string error;
    ASSERT_TRUE(kit::CompileMap(sealed, kit::MapOptions(), r, error)) << error;
    ASSERT_EQ(CheckMap(r, 29), "");
    EXPECT_FALSE(r.stats.leaked);
    BspView m(r.bsp);
    EXPECT_EQ(m.Contents(0, V(64, 64, 32)), kit::kContentsEmpty);
    EXPECT_EQ(m.Contents(0, V(600, 64, 32)), kit::kContentsSolid);  // the room nobody can reach
    EXPECT_EQ(m.Contents(0, V(400, 64, 32)), kit::kContentsSolid);  // between the rooms
    EXPECT_EQ(m.Contents(1, V(600, 128, 64)), kit::kContentsSolid);
    for (int f = 0; f < m.FaceCount(0); f++) {
        auto fi = m.Face(f);
        // The first room ends at x = 256 and its wall is 16 thick, so 272 is the farthest any
        // remaining face can lie.
        for (auto &p : fi.points) EXPECT_LE(p[0], 272) << "face beyond the reachable room";
    }

    // Without the filling both rooms keep their air and their faces.
    kit::MapOptions keep;
    keep.fill_outside = false;
    ASSERT_TRUE(kit::CompileMap(sealed, keep, r, error)) << error;
    // The compile above replaced the bytes that m was built on, so the query needs a new view.
    EXPECT_EQ(BspView(r.bsp).Contents(0, V(600, 64, 32)), kit::kContentsEmpty);

    // The air box cuts through the full thickness of the wall, from y = -16 to 0, and opens the
    // room to the outside.
    const char *leaky = R"(
room 0 0 0 256 256 128 wall1
air 100 -16 0 150 0 64
entity info_player_start 64 64 32
)";
    ASSERT_TRUE(kit::CompileMap(leaky, kit::MapOptions(), r, error)) << error;
    // A leak is a warning, not an error: the compile still succeeds and must still give a
    // well-formed map.
    EXPECT_TRUE(r.stats.leaked);
    // Must end the test when empty, because the next line takes the first element.
    ASSERT_FALSE(r.warnings.empty());
    EXPECT_NE(r.warnings[0].find("leaks"), std::string::npos);
    BspView lm(r.bsp);
    EXPECT_EQ(lm.Contents(0, V(120, -8, 32)), kit::kContentsEmpty);
    EXPECT_EQ(lm.Contents(0, V(120, -40, 32)), kit::kContentsSolid); // beyond the map's edge
    EXPECT_EQ(CheckMap(r, 29), "");
}

// Finds the face holding a point, looking toward `normal`.
int FaceAt(const BspView &m, const Vec &p, int axis, int sign) {
    // Axis 0 to 2 and a sign of 1 or -1 name the direction: the floor is axis 2 with 1, the
    // ceiling axis 2 with -1. Returns a face number counted over the whole map, fit for Face, or
    // -1 when no face holds the point.
    for (int f = m.FirstFace(0); f < m.FirstFace(0) + m.FaceCount(0); f++) {
        auto fi = m.Face(f);
        if (fi.normal[axis] * sign < 0.5) continue;
        // With normals along the axes one product is the whole plane equation. A ceiling at 256
        // has normal -1 and dist -256, and 256 * -1 matches it.
        if (std::fabs(p[axis] * fi.normal[axis] - fi.dist) > 0.01) continue;
        if (InsideFace(fi, p)) return f;
    }
    return -1;
}

TEST(MapCompile, LightFallsOffWithDistanceAndPillarsCastShadows) {
    const char *desc = R"(
room 0 0 0 512 512 256 wall1
box 220 240 0 252 272 200 pillar1
light 128 256 64 300
light 400 40 200 150 7 "_color" "1 0.5 0.25"
entity info_player_start 64 64 32
)";
    for (int version : {29, 30}) {
        SCOPED_TRACE("version " + std::to_string(version));
        kit::MapOptions opt;
        opt.version = version;
        kit::MapResult r;
        std::string error;
        ASSERT_TRUE(kit::CompileMap(desc, opt, r, error)) << error;
        ASSERT_EQ(CheckMap(r, version), "");
        BspView m(r.bsp);
        // Returns -1 when the floor has no face there, after recording the failure, so the
        // comparisons below still have a number to work on.
        auto floor_light = [&](double x, double y) {
            int f = FaceAt(m, V(x, y, 0), 2, 1);
            EXPECT_GE(f, 0);
            return f < 0 ? -1 : m.LightAt(m.Face(f), V(x, y, 0));
        };
        // The first light hangs at (128 256), 64 above the floor. The points are right below it,
        // 48 units to the side, and about 265 units away in a corner.
        int under = floor_light(128, 256), near = floor_light(176, 256), far = floor_light(16, 496);
        // Both points are 176 units from the spot below the light. The pillar, from x = 220 to
        // 252, stands between the light and the first, while nothing blocks the second.
        int shadow = floor_light(304, 256), open = floor_light(128, 256 + 176);
        EXPECT_GT(under, near);
        EXPECT_GT(near, far);
        EXPECT_GT(under, 150);
        // Same distance from the light: behind the pillar is darker than open floor.
        EXPECT_LT(shadow, open / 2);
        // The styled light's faces carry its style after style 0.
        int f = FaceAt(m, V(400, 40, 256), 2, -1);
        // The ceiling right above the styled light, 56 units away, where its light is sure to
        // arrive.
        ASSERT_GE(f, 0);
        auto fi = m.Face(f);
        EXPECT_EQ(fi.styles[0], 0);
        EXPECT_EQ(fi.styles[1], 7);
        // Two styles reach this face, and 255 ends the list after them.
        EXPECT_EQ(fi.styles[2], 255);
        if (version == 29) {
            ASSERT_FALSE(r.lit.empty()); // the coloured light asks for a .lit
            EXPECT_EQ(CheckMap(r, 29), "");
        } else {
            // Version 30 has the colours in its own light lump and needs no companion data.
            EXPECT_TRUE(r.lit.empty());
        }
    }
    // Without lighting the lump is empty (the engine draws full bright).
    kit::MapOptions dark;
    dark.light = false;
    kit::MapResult r;
    std::string error;
    ASSERT_TRUE(kit::CompileMap(desc, dark, r, error)) << error;
    BspView m(r.bsp);
    EXPECT_EQ(m.len[8], 0);
    EXPECT_EQ(m.Face(0).light_ofs, -1);
}

TEST(MapCompile, ClipBoxesBlockPlayersButNotSight) {
    // The first clip box spans the room's full width and height, cutting it in two for players.
    // The second belongs to an entity that has no other boxes.
    const char *desc = R"(
room 0 0 0 512 256 128 wall1
clip 200 0 0 232 256 128
begin func_wall
clip 400 0 0 420 64 64
end
entity info_player_start 64 64 32
)";
    kit::MapResult r;
    std::string error;
    ASSERT_TRUE(kit::CompileMap(desc, kit::MapOptions(), r, error)) << error;
    ASSERT_EQ(CheckMap(r, 29), "");
    BspView m(r.bsp);
    EXPECT_EQ(m.Contents(0, V(216, 128, 64)), kit::kContentsEmpty);
    EXPECT_EQ(m.Contents(1, V(216, 128, 64)), kit::kContentsSolid);
    // Hull 2 grows the box by 32, so it is solid from x = 168 and 180 lies inside. Hull 1 grows it
    // by 16, from 184, and 150 is free in the next-but-one line.
    EXPECT_EQ(m.Contents(2, V(180, 128, 64)), kit::kContentsSolid);
    EXPECT_EQ(m.Contents(1, V(150, 128, 64)), kit::kContentsEmpty);
    EXPECT_EQ(m.Contents(0, V(300, 128, 64)), kit::kContentsEmpty); // reached through the clip
    // A clip box must leave no trace in the drawn world, so no corner may lie on its sides at x =
    // 200 and x = 232.
    for (int f = 0; f < m.FaceCount(0); f++)
        for (auto &p : m.Face(f).points) EXPECT_FALSE(p[0] == 200 || p[0] == 232);
    // The entity still becomes model 1: no faces and empty in hull 0, yet solid in the clip hulls.
    EXPECT_EQ(m.FaceCount(1), 0);
    EXPECT_EQ(m.Contents(1, V(410, 32, 32), 1), kit::kContentsSolid);
    EXPECT_EQ(m.Contents(0, V(410, 32, 32), 1), kit::kContentsEmpty);
}

TEST(MapCompile, SwitchableLightsGetTheirOwnStyles) {
    const char *desc = R"(
room 0 0 0 256 256 128 wall1
light 64 64 64 200 "targetname" "lamp"
light 192 192 64 200 "targetname" "lamp"
light 64 192 64 200 "targetname" "other"
entity info_player_start 128 128 32
)";
    kit::MapResult r;
    std::string error;
    ASSERT_TRUE(kit::CompileMap(desc, kit::MapOptions(), r, error)) << error;
    EXPECT_EQ(CheckMap(r, 29), "");
    // Lights with the same targetname share a style, and numbers are given from 32 upward: both
    // lamps get 32, the other light 33. Searching again from first + 1 proves that 32 occurs
    // twice.
    size_t first = r.entity_text.find("\"style\" \"32\"");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(r.entity_text.find("\"style\" \"32\"", first + 1), std::string::npos);
    EXPECT_NE(r.entity_text.find("\"style\" \"33\""), std::string::npos);
}

TEST(MapCompile, SubmodelsHaveTheirOwnHullsAndFaces) {
    const char *desc = R"(
room 0 0 0 512 512 256 wall1
begin func_plat
box 64 64 0 128 128 64 plat1
end
begin trigger_multiple "target" "t1"
box 300 300 0 340 340 100 trigger
box 340 300 0 380 340 100 trigger
end
begin func_door
box 200 0 0 216 64 128 door1
end
entity info_player_start 256 256 32
)";
    kit::MapResult r;
    std::string error;
    kit::MapOptions opt;
    opt.version = 30;
    ASSERT_TRUE(kit::CompileMap(desc, opt, r, error)) << error;
    ASSERT_EQ(CheckMap(r, 30), "");
    BspView m(r.bsp);
    // The world and three entities. Submodels are numbered in the order of the description: the
    // plat is 1, the trigger 2 and the door 3.
    ASSERT_EQ(m.Models(), 4);
    for (int i = 1; i <= 3; i++)
        EXPECT_NE(r.entity_text.find("\"model\" \"*" + std::to_string(i) + "\""), std::string::npos);
    EXPECT_EQ(m.Contents(0, V(96, 96, 32), 1), kit::kContentsSolid);
    EXPECT_EQ(m.Contents(0, V(96, 96, 32), 0), kit::kContentsEmpty);
    EXPECT_EQ(m.Contents(0, V(360, 320, 50), 2), kit::kContentsSolid);
    EXPECT_EQ(m.Contents(0, V(360, 320, 150), 2), kit::kContentsEmpty);
    // The trigger begins at y = 300 and hull 2 moves that to 268, which puts 280 inside and 250
    // outside.
    EXPECT_EQ(m.Contents(2, V(360, 280, 50), 2), kit::kContentsSolid); // within 32 of the trigger
    EXPECT_EQ(m.Contents(2, V(360, 250, 50), 2), kit::kContentsEmpty);
    EXPECT_EQ(m.Contents(0, V(208, 32, 64), 3), kit::kContentsSolid);
    // The two trigger boxes touch: the faces between them are not made.
    EXPECT_EQ(m.FaceCount(2), 10);
    // Two boxes have 12 sides, and the touching pair at x = 340 is dropped, which leaves 10. The
    // loop makes sure that it was this pair that went.
    for (int f = m.FirstFace(2); f < m.FirstFace(2) + m.FaceCount(2); f++) {
        auto fi = m.Face(f);
        EXPECT_FALSE(std::fabs(fi.normal[0]) > 0.5 && std::fabs(fi.points[0][0] - 340) < 0.01);
    }
    // Faces of a submodel lie in its range and its model bounds hold them.
    for (int sm = 1; sm < 4; sm++) {
        // A model record begins with its bounds: three floats of minimums, then three of maximums
        // from byte 12.
        size_t rr = m.Rec(14, 64, sm);
        for (int f = m.FirstFace(sm); f < m.FirstFace(sm) + m.FaceCount(sm); f++)
            for (auto &p : m.Face(f).points)
                for (int k = 0; k < 3; k++) {
                    EXPECT_GE(p[k], m.F32(rr + 4 * k));
                    EXPECT_LE(p[k], m.F32(rr + 12 + 4 * k));
                }
    }
}

TEST(MapCompile, GeneratedMapHasOverTwoHundredBoxesAndCompiles) {
    std::string text = kit::GenerateMapDescription();
    kit::MapDescription desc;
    std::string error;
    // Parsed and compiled in two steps, because the number of boxes is known from the parsed
    // description and not from the result.
    ASSERT_TRUE(kit::ParseMapDescription(text, desc, error)) << error;
    EXPECT_GE(desc.box_count, 200);
    kit::MapResult r;
    ASSERT_TRUE(kit::CompileMapDescription(desc, kit::MapOptions(), r, error)) << error;
    EXPECT_EQ(CheckMap(r, 29), "");
    // The message takes the first warning only if there is one, as it would otherwise index an
    // empty list.
    EXPECT_FALSE(r.stats.leaked) << (r.warnings.empty() ? "" : r.warnings[0]);
    BspView m(r.bsp);
    EXPECT_EQ(m.Contents(0, V(48, 192, 24)), kit::kContentsEmpty);
    EXPECT_EQ(m.Contents(1, V(48, 192, 40)), kit::kContentsEmpty);
    // The x of -40 lies outside the space around the start, so the player's box must not fit
    // there.
    EXPECT_EQ(m.Contents(1, V(-40, 192, 40)), kit::kContentsSolid);
    EXPECT_EQ(m.Models(), 2);
    CheckFacesAgainstRays(r, V(48, 190, 40));
}

TEST(MapCompile, ExamplesOfTheDocumentCompileWithoutLeaks) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(kit::ReadFile(std::string(KESTRUNE_SOURCE_DIR) + "/tools/docs/map.md", bytes));
    std::string doc(bytes.begin(), bytes.end());
    size_t at = doc.find("## Examples");
    ASSERT_NE(at, std::string::npos);
    int examples = 0;
    // Looks for a bare fence, three backquotes and a line end, from the heading on. The text
    // between it and the next fence is one complete map.
    while ((at = doc.find("```\n", at)) != std::string::npos) {
        size_t end = doc.find("```", at + 4);
        ASSERT_NE(end, std::string::npos);
        std::string text = doc.substr(at + 4, end - at - 4);
        // Continues behind the closing fence; from its beginning, the search would take it for the
        // opening of another example.
        at = end + 3;
        kit::MapResult r;
        std::string error;
        ASSERT_TRUE(kit::CompileMap(text, kit::MapOptions(), r, error)) << error << "\n" << text;
        EXPECT_FALSE(r.stats.leaked) << text;
        EXPECT_EQ(CheckMap(r, 29), "");
        examples++;
    }
    // Guards against a loop that finds nothing, which would otherwise pass without compiling a
    // single example.
    EXPECT_GE(examples, 3);
}

TEST(MapCompile, SameDescriptionGivesTheSameBytes) {
    kit::MapResult a, b;
    std::string error;
    ASSERT_TRUE(kit::CompileMap(kRoom, kit::MapOptions(), a, error)) << error;
    ASSERT_TRUE(kit::CompileMap(kRoom, kit::MapOptions(), b, error)) << error;
    // Compares whole files, so anything that varies between runs, such as an unordered walk or
    // leftover memory, would show.
    EXPECT_EQ(a.bsp, b.bsp);
}

TEST(MapDescription, ShorthandsExpandToBoxes) {
    kit::MapDescription d;
    std::string error;
    ASSERT_TRUE(kit::ParseMapDescription(R"(
room 0 0 0 100 200 50 wall1 thick=8 top=sky1
stairs 0 0 0 64 32 48 4 +x step1 top=tread1
)", d, error)) << error;
    // Entity 0 is the world, which takes the boxes written outside any block.
    auto &boxes = d.entities[0].boxes;
    // Six boxes for the room and four for the stairs, in the order of the lines. The indexes below
    // rely on this, hence the ASSERT.
    ASSERT_EQ(boxes.size(), 10u);
    // The ceiling (the room's top) is a sky box; the walls seal the corners.
    EXPECT_EQ(boxes[4].contents, kit::kContentsSky);
    EXPECT_EQ(boxes[4].mins[2], 50);
    EXPECT_EQ(boxes[4].maxs[2], 58);
    // Box 0 is the east wall: it starts at the room's edge at 100 and is 8 thick. It also runs 8
    // past the room at both ends, from -8 to 208, which closes the corners.
    EXPECT_EQ(boxes[0].mins[0], 100);
    EXPECT_EQ(boxes[0].maxs[0], 108);
    EXPECT_EQ(boxes[0].mins[1], -8);
    EXPECT_EQ(boxes[0].maxs[1], 208);
    for (int i = 0; i < 4; i++) {
        // The stairs follow the six room boxes. A run of 64 in 4 steps gives 16 each, and a rise
        // of 48 gives 12 each: the second step spans x from 16 to 32 and ends at a height of 24.
        const kit::MapBox &s = boxes[6 + i];
        EXPECT_EQ(s.mins[0], 16 * i);
        EXPECT_EQ(s.maxs[0], 16 * (i + 1));
        EXPECT_EQ(s.maxs[2], 12 * (i + 1));
        EXPECT_EQ(s.textures[kit::kSideTop], "tread1");
        EXPECT_EQ(s.textures[kit::kSideEast], "step1");
    }
}

TEST(MapDescription, BadInputGivesAClearError) {
    // Each message is a part of the expected error, so the wording around it may change. Where it
    // names a line, the count of lines is tested as well.
    const struct { const char *text, *message; } cases[] = {
        {"", "no world boxes"},
        {"box 0 0 0 64 64 64\n", "line 1: \"box\" needs a texture"},
        {"box 0 0 0 64 64 wall\n", "expected a number"},
        {"box 0 0 0 64 0 64 wall\n", "line 1: box has no volume"},
        {"box 0 0 0 64 64 5000 wall\n", "beyond the map's limit"},
        {"box 0 0 0 64 64 nan wall\n", "expected a number"},
        {"box 0 0 0 64 64 64 wall up=x\n", "unknown side"},
        {"box 0 0 0 64 64 64 averyveryverylongname\n", "longer than 15"},
        {"water 0 0 0 64 64 64 stone\n", "beginning with \"*\""},
        {"sky 0 0 0 64 64 64 stone\n", "beginning with \"sky\""},
        {"box 0 0 0 64 64 64 wall\nfrobnicate\n", "line 2: unknown command"},
        {"box 0 0 0 64 64 64 wall\nentity light 1 2 3 \"style\"\n", "has no value"},
        {"box 0 0 0 64 64 64 wall\nentity info \"unterminated\n", "unterminated"},
        {"box 0 0 0 64 64 64 wall\nbegin func_door\n", "line 2: \"begin\" has no \"end\""},
        {"box 0 0 0 64 64 64 wall\nend\n", "\"end\" without \"begin\""},
        {"box 0 0 0 64 64 64 wall\nbegin func_door\nend\n", "has no boxes"},
        {"box 0 0 0 64 64 64 wall\nbegin a\nbegin b\n", "inside the block"},
        {"stairs 0 0 0 64 64 64 100 +x s\n", "step count 100 out of range"},
        {"stairs 0 0 0 64 64 64 4 up s\n", "climb toward"},
        {"texture t 60 64\nbox 0 0 0 64 64 64 t\n", "multiples of 16"},
        {"texture t 64 64 plaid\n", "unknown texture style"},
        {"light 0 0 0 -5\nbox 0 0 0 64 64 64 t\n", "light level"},
        {"light 0 0 0 200 99\nbox 0 0 0 64 64 64 t\n", "light style 99 out of range"},
        {"worldspawn \"classname\" \"x\"\n", "cannot change"},
        {"air 0 0 0 64 64 64\n", "no world boxes"},
        {"key a b\n", "before any entity"},
        {"box 0 0 0 64 64 64 t\nentity foo \"origin\" \"1 2\"\n", "needs three numbers"},
        {"box 0 0 0 64 64 64 t\nentity foo \"origin\" \"1 2 9999\"\n", "beyond the map's limit"},
    };
    for (auto &c : cases) {
        kit::MapDescription d;
        std::string error;
        EXPECT_FALSE(kit::ParseMapDescription(c.text, d, error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " gave: " << error;
    }
    std::string many;
    // The <= makes one box more than the limit allows, the smallest number that must fail.
    for (int i = 0; i <= kit::kMapMaxBoxes; i++) many += "box 0 0 0 1 1 1 t\n";
    kit::MapDescription d;
    std::string error;
    EXPECT_FALSE(kit::ParseMapDescription(many, d, error));
    EXPECT_NE(error.find("more than 16384 boxes"), std::string::npos);
}

TEST(MapCompile, BadOptionsAreRefused) {
    kit::MapResult r;
    std::string error;
    kit::MapOptions opt;
    opt.version = 31;
    EXPECT_FALSE(kit::CompileMap(kRoom, opt, r, error));
    EXPECT_NE(error.find("29 or 30"), std::string::npos);
    // Back to a valid version, so that the second refusal can come from subdivide alone.
    opt.version = 29;
    opt.subdivide = 100;
    EXPECT_FALSE(kit::CompileMap(kRoom, opt, r, error));
    EXPECT_NE(error.find("subdivide"), std::string::npos);
}

} // namespace
