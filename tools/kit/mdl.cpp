// Alias model writers (both generations), the box-model builders and the
// bounded reader used for listings and tests.
#include "kit/mdl.h"

#include "kit/bytes.h"
#include "kit/draw.h"
#include "kit/palette.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace kit {

namespace {

// Builds small alias models from boxes, writes them in two binary layouts (BuildMdl and BuildZ2)
// and reads either layout back into a summary. The Make functions first create frames with empty
// poses, then AddBox appends skin vertices, triangles and one transformed corner set per pose, so
// the frames have to exist before the first box is added. Both writers validate the model before
// emitting bytes, turn poses into byte coordinates, and store normals as indexes into one shared
// direction table. An empty byte vector means failure, with the reason in the error string.
// ReadAliasModel picks the layout by the four-character magic and checks counts and offsets before
// using them.
Vec3 Sub(const Vec3 &a, const Vec3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 Cross(const Vec3 &a, const Vec3 &b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float Dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float Length(const Vec3 &a) { return std::sqrt(Dot(a, a)); }
// A zero-length vector becomes +z instead of dividing by zero, so degenerate input still yields a
// unit vector for the table search.
Vec3 Normalised(const Vec3 &a) {
    float l = Length(a);
    return l > 0 ? Vec3{a[0] / l, a[1] / l, a[2] / l} : Vec3{0, 0, 1};
}

// Subdivides an icosahedron twice and pushes every new vertex out to the unit sphere. Vertices
// grow from 12 to 12 + 30 edges = 42, then to 42 + 120 edges = 162, while faces go 20, 80, 320.
// The order in which vertices are created is the order of the table, and the files store positions
// in that table, so reordering anything here changes what the written normals mean.
std::array<Vec3, kAliasNormals> BuildNormals() {
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    std::vector<Vec3> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                           {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    for (auto &p : v) p = Normalised(p);
    std::vector<std::array<int, 3>> faces = {
        {0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
        {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8},
        {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
    for (int level = 0; level < 2; level++) {
        // The cache is per level: an edge is shared by two faces, and without it each midpoint
        // would be added twice and shift the numbering of everything after it.
        std::map<std::pair<int, int>, int> mid;
        auto midpoint = [&](int a, int b) {
            // Sorting the two ends makes edge (a, b) and edge (b, a) find the same entry, since
            // neighbouring faces walk a shared edge in opposite directions.
            auto key = std::minmax(a, b);
            auto it = mid.find(key);
            if (it != mid.end()) return it->second;
            Vec3 m = Normalised({v[a][0] + v[b][0], v[a][1] + v[b][1], v[a][2] + v[b][2]});
            v.push_back(m);
            return mid[key] = int(v.size()) - 1;
        };
        std::vector<std::array<int, 3>> next;
        for (auto &f : faces) {
            // One triangle becomes four: three at the corners and one in the middle, all keeping
            // the winding of the parent.
            int a = midpoint(f[0], f[1]), b = midpoint(f[1], f[2]), c = midpoint(f[2], f[0]);
            next.push_back({f[0], a, c});
            next.push_back({f[1], b, a});
            next.push_back({f[2], c, b});
            next.push_back({a, b, c});
        }
        faces = next;
    }
    std::array<Vec3, kAliasNormals> out{};
    // This needs v to hold at least kAliasNormals entries, which ties that constant to the number
    // of subdivision levels above.
    for (int i = 0; i < kAliasNormals; i++) out[i] = v[i];
    return out;
}

// Every pose of the model in file order.
std::vector<const MdlPose *> AllPoses(const AliasModel &m) {
    // The pointers refer into the model's own frames, so the list is valid only while the model
    // lives and its frames are not changed. Grouped poses are flattened in place, which gives the
    // same numbering AddBox passes to its transform.
    std::vector<const MdlPose *> poses;
    for (const auto &f : m.frames)
        for (const auto &p : f.poses) poses.push_back(&p);
    return poses;
}

// Gives one table index per vertex by summing the normals of the triangles around it. The cross
// products are not normalised first, so a triangle counts in proportion to its area. A vertex used
// by no triangle keeps a zero sum and gets the entry nearest +z. Triangle indexes are used
// unchecked, so CheckCommon has to pass first.
std::vector<uint8_t> PoseNormals(const AliasModel &m, const MdlPose &pose) {
    std::vector<Vec3> acc(pose.vertices.size(), Vec3{0, 0, 0});
    for (const auto &t : m.triangles) {
        const Vec3 &a = pose.vertices[t.v[0]], &b = pose.vertices[t.v[1]], &c = pose.vertices[t.v[2]];
        // Clockwise seen from outside, so (c - a) x (b - a) points outwards.
        Vec3 n = Cross(Sub(c, a), Sub(b, a));
        for (int k = 0; k < 3; k++)
            for (int j = 0; j < 3; j++) acc[t.v[k]][j] += n[j];
    }
    std::vector<uint8_t> out(acc.size());
    for (size_t i = 0; i < acc.size(); i++) out[i] = uint8_t(NearestNormal(acc[i]));
    return out;
}

// Always returns false, so a check can report and leave in one statement; a null error pointer
// just drops the message.
bool Fail(std::string *error, const std::string &why) {
    if (error) *error = why;
    return false;
}

// Checks what both writers rely on: triangle indexes within the skin vertices, and as many
// positions in every pose as there are skin vertices, because one index addresses both arrays.
// Limits that differ between the layouts stay in the writers.
bool CheckCommon(const AliasModel &m, std::string *error) {
    size_t nv = m.skin_vertices.size();
    for (const auto &t : m.triangles)
        for (int k = 0; k < 3; k++)
            if (t.v[k] < 0 || size_t(t.v[k]) >= nv) return Fail(error, "triangle vertex index out of range");
    for (const auto &f : m.frames) {
        if (f.poses.empty()) return Fail(error, "a frame has no poses");
        if (f.poses.size() > 1 && f.intervals.size() != f.poses.size())
            return Fail(error, "a frame group needs one interval per pose");
        // Written as a negated comparison so that NaN is rejected as well as zero and negative
        // values.
        for (float iv : f.intervals)
            if (!(iv > 0)) return Fail(error, "frame group intervals must be above 0");
        for (const auto &p : f.poses) {
            if (p.vertices.size() != nv) return Fail(error, "pose \"" + p.name + "\" has the wrong vertex count");
            // A name of exactly 16 characters is accepted and fills the whole name field, leaving
            // no room for a terminator.
            if (p.name.size() > 16) return Fail(error, "pose name \"" + p.name + "\" is longer than 16 characters");
            for (const auto &v : p.vertices)
                for (float c : v)
                    if (!std::isfinite(c)) return Fail(error, "pose \"" + p.name + "\" has a non-finite vertex");
        }
    }
    return true;
}

// Takes a list of poses so BuildMdl can measure the whole model and BuildZ2 a single pose.
void Bounds(const std::vector<const MdlPose *> &poses, Vec3 &lo, Vec3 &hi) {
    lo = {1e30f, 1e30f, 1e30f};
    hi = {-1e30f, -1e30f, -1e30f};
    for (const auto *p : poses)
        for (const auto &v : p->vertices)
            for (int k = 0; k < 3; k++) {
                lo[k] = std::min(lo[k], v[k]);
                hi[k] = std::max(hi[k], v[k]);
            }
    // With no vertices the start values are still crossed over, and the box collapses to the
    // origin instead of leaking 1e30 into the scale.
    if (lo[0] > hi[0]) lo = hi = {0, 0, 0};
}

// The engine floods the region of a skin's top-left colour with its
// neighbours' colour (the background of hand-drawn skins): a black top-left
// texel, the fill's own colour, keeps skins that are covered edge to edge as
// they are drawn.
void KeepFromFloodFill(Image8 &skin) {
    if (!skin.pixels.empty()) skin.pixels[0] = 0;
}

void WriteTrivertx(ByteWriter &w, const uint8_t v[3], int normal) {
    w.u8(v[0]);
    w.u8(v[1]);
    w.u8(v[2]);
    w.u8(uint32_t(normal));
}

} // namespace

// Built on the first call and kept for the life of the program; initialisation of a function-local
// static is thread-safe in C++.
const std::array<Vec3, kAliasNormals> &AliasNormals() {
    static const std::array<Vec3, kAliasNormals> n = BuildNormals();
    return n;
}

// Linear search for the largest dot product, which for unit vectors means the smallest angle.
// Equal scores keep the lower index, so results are repeatable.
int NearestNormal(const Vec3 &n) {
    Vec3 u = Normalised(n);
    int best = 0;
    // Dot products of unit vectors lie between -1 and 1, so -2 lets the first entry win the first
    // comparison.
    float best_d = -2;
    const auto &table = AliasNormals();
    for (int i = 0; i < kAliasNormals; i++) {
        float d = Dot(u, table[i]);
        if (d > best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

// Writes the first layout: header, skins, skin vertices, triangles, frames, in that order and
// without offsets, so a reader can find a section only by walking those before it. One scale and
// origin serve every pose in the file, and frame groups keep their intervals.
std::vector<uint8_t> BuildMdl(const AliasModel &m, std::string *error) {
    int nv = int(m.skin_vertices.size()), nt = int(m.triangles.size()), nf = int(m.frames.size());
    int ns = int(m.skins.size());
    // The comma expression records the error and then returns an empty vector, which is how
    // callers recognise failure.
    if (ns < 1 || ns > 1024) return Fail(error, "a model needs 1 to 1024 skins"), std::vector<uint8_t>{};
    if (m.skin_width < 1 || m.skin_width > 1024 || m.skin_height < 1 || m.skin_height > 1023)
        return Fail(error, "skin size must be 1-1024 x 1-1023"), std::vector<uint8_t>{};
    if (nv < 1 || nv > 4095) return Fail(error, "vertex count must be 1-4095"), std::vector<uint8_t>{};
    if (nt < 1 || nt > 8191) return Fail(error, "triangle count must be 1-8191"), std::vector<uint8_t>{};
    if (nf < 1 || nf > 2047) return Fail(error, "frame count must be 1-2047"), std::vector<uint8_t>{};
    if (!CheckCommon(m, error)) return {};
    size_t skin_bytes = size_t(m.skin_width) * m.skin_height;
    for (const auto &s : m.skins) {
        if (s.images.empty()) return Fail(error, "a skin has no images"), std::vector<uint8_t>{};
        if (s.images.size() > 1 && s.intervals.size() != s.images.size())
            return Fail(error, "a skin group needs one interval per image"), std::vector<uint8_t>{};
        for (float iv : s.intervals)
            if (!(iv > 0)) return Fail(error, "skin group intervals must be above 0"), std::vector<uint8_t>{};
        for (const auto &img : s.images)
            if (img.pixels.size() != skin_bytes)
                return Fail(error, "a skin image is not skin_width x skin_height"), std::vector<uint8_t>{};
    }
    // The far edge itself is allowed: a box face that spans the whole skin places its corners at s
    // = skin_width and t = skin_height, as AddBox does for MakeBoxModel.
    for (const auto &sv : m.skin_vertices)
        if (sv.s < 0 || sv.s > m.skin_width || sv.t < 0 || sv.t > m.skin_height)
            return Fail(error, "skin vertex outside the skin"), std::vector<uint8_t>{};

    auto poses = AllPoses(m);
    Vec3 lo, hi;
    Bounds(poses, lo, hi);
    Vec3 scale;
    // Spreads each axis over the 256 byte values. If x runs from 0 to 51 the scale is 0.2, and x =
    // 10 is stored as 50. The floor of 1/255 keeps an axis with no extent from giving a zero
    // scale, by which quantise would divide.
    for (int k = 0; k < 3; k++) scale[k] = std::max((hi[k] - lo[k]) / 255.0f, 1.0f / 255.0f);
    // The radius is measured from the model's origin, not from the centre of its bounds, and
    // covers all poses.
    float radius = 0;
    for (const auto *p : poses)
        for (const auto &v : p->vertices) radius = std::max(radius, Length(v));
    // Sums triangle areas in the first pose only; the header receives the mean, area / nt.
    double area = 0;
    for (const auto &t : m.triangles) {
        const auto &p = *poses[0];
        area += 0.5 * Length(Cross(Sub(p.vertices[t.v[1]], p.vertices[t.v[0]]), Sub(p.vertices[t.v[2]], p.vertices[t.v[0]])));
    }

    ByteWriter w;
    w.raw("KXPO", 4);
    w.i32(6);
    for (float s : scale) w.f32(s);
    for (float o : lo) w.f32(o);
    w.f32(radius);
    for (float e : m.eye) w.f32(e);
    w.i32(ns);
    w.i32(m.skin_width);
    w.i32(m.skin_height);
    w.i32(nv);
    w.i32(nt);
    w.i32(nf);
    w.i32(m.sync_type);
    w.i32(m.flags);
    w.f32(float(area / nt));

    for (const auto &s : m.skins) {
        // A single image is tagged 0 and followed directly by its pixels. A group is tagged 1 and
        // carries its count and all its intervals before the first image.
        if (s.images.size() == 1) {
            w.i32(0);
            w.raw(s.images[0].pixels);
        } else {
            w.i32(1);
            w.i32(int(s.images.size()));
            for (float iv : s.intervals) w.f32(iv);
            for (const auto &img : s.images) w.raw(img.pixels);
        }
    }
    for (const auto &sv : m.skin_vertices) {
        w.i32(sv.on_seam ? 0x20 : 0);
        w.i32(sv.s);
        w.i32(sv.t);
    }
    for (const auto &t : m.triangles) {
        w.i32(t.faces_front ? 1 : 0);
        for (int k = 0; k < 3; k++) w.i32(t.v[k]);
    }

    // Converts a pose to bytes with the model-wide origin and scale, and reports the byte bounds
    // that precede it in the file. The clamp catches rounding that would step outside 0 to 255 and
    // wrap in the cast.
    auto quantise = [&](const MdlPose &p, std::vector<std::array<uint8_t, 3>> &q, uint8_t bmin[3], uint8_t bmax[3]) {
        q.resize(p.vertices.size());
        for (int k = 0; k < 3; k++) {
            bmin[k] = 255;
            bmax[k] = 0;
        }
        for (size_t i = 0; i < p.vertices.size(); i++)
            for (int k = 0; k < 3; k++) {
                long b = std::lround((p.vertices[i][k] - lo[k]) / scale[k]);
                q[i][k] = uint8_t(std::clamp(b, 0L, 255L));
                bmin[k] = std::min(bmin[k], q[i][k]);
                bmax[k] = std::max(bmax[k], q[i][k]);
            }
    };
    auto write_pose = [&](const MdlPose &p) {
        std::vector<std::array<uint8_t, 3>> q;
        uint8_t bmin[3], bmax[3];
        quantise(p, q, bmin, bmax);
        auto normals = PoseNormals(m, p);
        WriteTrivertx(w, bmin, 0);
        WriteTrivertx(w, bmax, 0);
        w.text(p.name, 16);
        for (size_t i = 0; i < q.size(); i++) WriteTrivertx(w, q[i].data(), normals[i]);
    };
    for (const auto &f : m.frames) {
        if (f.poses.size() == 1) {
            w.i32(0);
            write_pose(f.poses[0]);
        } else {
            w.i32(1);
            w.i32(int(f.poses.size()));
            // The group's bounds cover all its poses.
            uint8_t gmin[3] = {255, 255, 255}, gmax[3] = {0, 0, 0};
            // The group's bounds come before its poses in the file, so the poses are quantised
            // once here just to measure them and again in write_pose.
            for (const auto &p : f.poses) {
                std::vector<std::array<uint8_t, 3>> q;
                uint8_t bmin[3], bmax[3];
                quantise(p, q, bmin, bmax);
                for (int k = 0; k < 3; k++) {
                    gmin[k] = std::min(gmin[k], bmin[k]);
                    gmax[k] = std::max(gmax[k], bmax[k]);
                }
            }
            WriteTrivertx(w, gmin, 0);
            WriteTrivertx(w, gmax, 0);
            for (float iv : f.intervals) w.f32(iv);
            for (const auto &p : f.poses) write_pose(p);
        }
    }
    return std::move(w.bytes);
}

// Writes the second layout, where the header holds an offset for each table. Frame groups are
// flattened into plain frames and their intervals are not written. Skins appear as names only; the
// images in m.skins are ignored.
std::vector<uint8_t> BuildZ2(const AliasModel &m, std::string *error) {
    int nv = int(m.skin_vertices.size()), nt = int(m.triangles.size());
    auto poses = AllPoses(m);
    int nf = int(poses.size()), ns = int(m.skin_names.size());
    if (nt < 1 || nt > 4096) return Fail(error, "triangle count must be 1-4096"), std::vector<uint8_t>{};
    if (nv < 1 || nv > 2048) return Fail(error, "vertex count must be 1-2048"), std::vector<uint8_t>{};
    if (nf < 1 || nf > 1024) return Fail(error, "frame count must be 1-1024"), std::vector<uint8_t>{};
    if (ns > 32) return Fail(error, "at most 32 skin names"), std::vector<uint8_t>{};
    if (m.skin_width < 1 || m.skin_height < 1) return Fail(error, "skin size must be positive"), std::vector<uint8_t>{};
    if (!CheckCommon(m, error)) return {};
    for (const auto &n : m.skin_names)
        if (n.size() > 63) return Fail(error, "skin name \"" + n + "\" is longer than 63 characters"), std::vector<uint8_t>{};

    // A frame starts with 12 bytes of scale, 12 of origin and 16 of name, which makes 40, followed
    // by 4 bytes per vertex.
    int frame_size = 40 + 4 * nv;
    // Counted in 4-byte words: each triangle takes a vertex count plus three words (s, t, index)
    // for each corner, and one zero word ends the list. A box of 12 triangles needs 12 * 10 + 1 =
    // 121 words.
    int cmd_count = nt * (1 + 3 * 3) + 1;
    // Each offset is the previous one plus the size of that table, so this chain has to match the
    // order and record sizes of the writes below. The magic and 16 integers take 68 bytes, which
    // kZ2HeaderSize has to equal.
    int ofs_skins = kZ2HeaderSize;
    int ofs_st = ofs_skins + 64 * ns;
    int ofs_tris = ofs_st + 4 * nv;
    int ofs_frames = ofs_tris + 12 * nt;
    int ofs_cmds = ofs_frames + frame_size * nf;
    int ofs_end = ofs_cmds + 4 * cmd_count;
    if (ofs_end + 4164 > 4300799) return Fail(error, "model too large"), std::vector<uint8_t>{};

    ByteWriter w;
    w.raw("KXP2", 4);
    for (int v : {8, m.skin_width, m.skin_height, frame_size, ns, nv, nv, nt, cmd_count, nf, ofs_skins, ofs_st,
                  ofs_tris, ofs_frames, ofs_cmds, ofs_end})
        w.i32(v);
    for (const auto &n : m.skin_names) w.text(n, 64);
    for (const auto &sv : m.skin_vertices) {
        w.i16(sv.s);
        w.i16(sv.t);
    }
    for (const auto &t : m.triangles) {
        for (int k = 0; k < 3; k++) w.u16(uint32_t(t.v[k]));
        // The second triple holds texture coordinate indexes. They equal the vertex indexes
        // because skin vertices and positions are parallel arrays here.
        for (int k = 0; k < 3; k++) w.u16(uint32_t(t.v[k]));
    }
    // Unlike in BuildMdl, every pose gets its own origin and scale, so a small pose keeps its
    // precision next to a large one.
    for (const auto *p : poses) {
        Vec3 lo, hi;
        Bounds({p}, lo, hi);
        Vec3 scale;
        for (int k = 0; k < 3; k++) scale[k] = std::max((hi[k] - lo[k]) / 255.0f, 1.0f / 255.0f);
        for (float s : scale) w.f32(s);
        for (float o : lo) w.f32(o);
        w.text(p->name, 16);
        auto normals = PoseNormals(m, *p);
        for (int i = 0; i < nv; i++) {
            uint8_t q[3];
            for (int k = 0; k < 3; k++)
                q[k] = uint8_t(std::clamp(std::lround((p->vertices[i][k] - lo[k]) / scale[k]), 0L, 255L));
            WriteTrivertx(w, q, normals[i]);
        }
    }
    // Each triangle is its own run of three vertices, with texture coordinates as fractions of the
    // skin size. This repeats the tables above in another form, so a change to the triangles has
    // to reach both.
    for (const auto &t : m.triangles) {
        w.i32(3);
        for (int k = 0; k < 3; k++) {
            const auto &sv = m.skin_vertices[t.v[k]];
            w.f32(float(sv.s) / m.skin_width);
            w.f32(float(sv.t) / m.skin_height);
            w.i32(t.v[k]);
        }
    }
    w.i32(0);
    return std::move(w.bytes);
}

bool WriteMdl(const std::string &path, const AliasModel &m, std::string *error) {
    auto b = BuildMdl(m, error);
    return !b.empty() && WriteFile(path, b, error);
}

bool WriteZ2(const std::string &path, const AliasModel &m, std::string *error) {
    auto b = BuildZ2(m, error);
    return !b.empty() && WriteFile(path, b, error);
}

// Makes named single-pose frames with no vertices; base "sway" gives sway1, sway2 and so on. The
// poses stay empty until AddBox fills them.
AliasModel EmptyModel(int skin_width, int skin_height, int frame_count, const std::string &base) {
    AliasModel m;
    m.skin_width = skin_width;
    m.skin_height = skin_height;
    for (int i = 0; i < frame_count; i++) {
        MdlFrame f;
        f.poses.push_back({base + std::to_string(i + 1), {}});
        m.frames.push_back(std::move(f));
    }
    return m;
}

// Appends a box of 24 vertices and 12 triangles to the model and to every pose. Corners are not
// shared between faces, so each face shows the full skin rectangle and gets a flat normal. A frame
// added after a call lacks that box's vertices and fails CheckCommon.
void AddBox(AliasModel &m, const Vec3 &mins, const Vec3 &maxs, int sx, int sy, int sw, int sh,
            const PoseTransform &transform) {
    // Corner k has x from bit 0, y from bit 1, z from bit 2.
    auto corner = [&](int k) {
        // Corner 5 is binary 101, so it takes maximum x, minimum y and maximum z.
        return Vec3{k & 1 ? maxs[0] : mins[0], k & 2 ? maxs[1] : mins[1], k & 4 ? maxs[2] : mins[2]};
    };
    // Each face's corners in clockwise order seen from outside.
    static const int faces[6][4] = {
        {1, 5, 7, 3}, // +x
        {2, 6, 4, 0}, // -x
        {3, 7, 6, 2}, // +y
        {0, 4, 5, 1}, // -y
        {4, 6, 7, 5}, // +z
        {2, 0, 1, 3}, // -z
    };
    // Taken before anything is appended, so indexes continue from earlier boxes. For the second
    // box base is 24, and its face 1 uses vertices 28 to 31 as triangles (28, 29, 30) and (28, 30,
    // 31).
    int base = int(m.skin_vertices.size());
    int st[4][2] = {{sx, sy + sh}, {sx, sy}, {sx + sw, sy}, {sx + sw, sy + sh}};
    for (int f = 0; f < 6; f++) {
        for (int k = 0; k < 4; k++) m.skin_vertices.push_back({st[k][0], st[k][1], false});
        int b = base + 4 * f;
        m.triangles.push_back({{b, b + 1, b + 2}, true});
        m.triangles.push_back({{b, b + 2, b + 3}, true});
    }
    // Counts poses across frames and groups, so the transform sees one running number rather than
    // a frame index.
    int pose = 0;
    for (auto &fr : m.frames)
        for (auto &p : fr.poses) {
            for (int f = 0; f < 6; f++)
                for (int k = 0; k < 4; k++) {
                    Vec3 c = corner(faces[f][k]);
                    // Vertices go in by face and then by corner, the same order as the skin
                    // vertices above; the shared indexes depend on it. An empty transform leaves
                    // the corner as it is.
                    p.vertices.push_back(transform ? transform(c, pose) : c);
                }
            pose++;
        }
}

AliasModel MakeBoxModel(const BoxModelOptions &o) {
    const int size = std::clamp(o.skin_size, 16, 1008);
    AliasModel m = EmptyModel(size, size, std::max(o.frames, 1));
    const int poses_before_group = std::max(o.frames, 1);
    // The group has to be added before AddBox so its poses receive vertices too. Its intervals are
    // running end times: group_interval 0.1 gives 0.1, 0.2, 0.3.
    if (o.group_poses > 0) {
        MdlFrame group;
        for (int j = 0; j < o.group_poses; j++) {
            group.poses.push_back({"group" + std::to_string(j + 1), {}});
            group.intervals.push_back(o.group_interval * float(j + 1));
        }
        m.frames.push_back(std::move(group));
    }
    const int total = poses_before_group + std::max(o.group_poses, 0);
    Vec3 mid{(o.mins[0] + o.maxs[0]) / 2, (o.mins[1] + o.maxs[1]) / 2, (o.mins[2] + o.maxs[2]) / 2};
    AddBox(m, o.mins, o.maxs, 0, 0, size, size, [&](const Vec3 &c, int pose) {
        // One full sine wave spans all poses, group included. With 4 poses, pose 1 is the peak and
        // the box is 1.05 times its size about its centre.
        float grow = o.pulse ? 1.0f + 0.05f * std::sin(float(pose) * 6.2831853f / float(total)) : 1.0f;
        Vec3 p;
        for (int k = 0; k < 3; k++) p[k] = mid[k] + (c[k] - mid[k]) * grow + o.step[k] * float(pose);
        return p;
    });
    auto image = [&](int j) {
        int colour = o.colour;
        // Later images move 32 palette entries on per step and wrap below kFullbrightFirst, so
        // they differ visibly from the first. A colour outside that range is replaced by a grey
        // before shifting.
        if (j > 0) colour = ((colour >= 0 && colour < kFullbrightFirst ? colour : kGrey + 8) + 32 * j) % kFullbrightFirst;
        Image8 t = MakeTexture(j ? "skin" + std::to_string(j) : "skin", size, size, o.style, colour);
        t.width = t.height = size;
        // BuildMdl rejects an image whose pixel count is not exactly width times height, so the
        // size is forced here whatever MakeTexture returned.
        t.pixels.resize(size_t(size) * size);
        if (o.fullbright) FillRect(t, 0, size * 3 / 8, size, size / 4, RampColour(kFire, 8));
        KeepFromFloodFill(t);
        return t;
    };
    if (o.skin_group > 1) {
        MdlSkin group;
        for (int j = 0; j < o.skin_group; j++) {
            group.images.push_back(image(j));
            group.intervals.push_back(0.1f * float(j + 1));
        }
        m.skins.push_back(std::move(group));
    } else {
        for (int i = 0; i < std::max(o.skins, 1); i++) m.skins.push_back({{image(i)}, {}});
    }
    return m;
}

AliasModel MakeBoltModel(int ramp, uint32_t seed) {
    AliasModel m = EmptyModel(32, 16, 2, "bolt");
    Image8 skin = NewImage("bolt", 32, 16, RampColour(ramp, 10));
    // The skin noise is a xorshift sequence fixed by the seed, so the same arguments give the same
    // picture. Adding 1 keeps seed 0 from starting at zero, a state xorshift never leaves.
    uint32_t s = seed * 2654435761u + 1;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 32; x++) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            // Yields shades 8 to 15, the upper half of the ramp as used here.
            int shade = 8 + int(s % 8);
            if (y == 7 || y == 8) shade = 15; // a white-hot core line
            skin.pixels[size_t(y) * 32 + x] = uint8_t(RampColour(ramp, shade));
        }
    m.skins.push_back({{skin}, {}});
    // Three 10-unit pieces offset sideways in alternation: a jagged segment.
    const float zig[3][2] = {{0, 0}, {2.5f, -1.5f}, {-1.5f, 2}};
    for (int i = 0; i < 3; i++) {
        float x0 = float(i * 10), x1 = x0 + 10;
        // Negating both y and z is a half turn about the x axis, so the triangles still face
        // outwards; negating only one of them would turn the box inside out.
        AddBox(m, {x0, zig[i][0] - 1, zig[i][1] - 1}, {x1, zig[i][0] + 1, zig[i][1] + 1}, 0, 0, 32, 16,
               [i](const Vec3 &c, int pose) {
                   // The second frame mirrors the zig-zag so the beam flickers.
                   return pose == 0 ? c : Vec3{c[0], -c[1], -c[2] + (i == 1 ? 1.0f : 0.0f)};
               });
    }
    return m;
}

AliasModel MakeGrassModel() {
    constexpr int kFrames = 8;
    AliasModel m = EmptyModel(16, 16, kFrames, "sway");
    Image8 skin = NewImage("grass", 16, 16, RampColour(kGreen, 6));
    // Skin row 0 lies at the top of the side faces, so blades run from shade 11 or 12 at the tip
    // to 6 or 7 at the root, with alternate columns one shade apart.
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) skin.pixels[size_t(y) * 16 + x] = uint8_t(RampColour(kGreen, 11 - y / 3 + (x & 1)));
    m.skins.push_back({{skin}, {}});
    const float blades[5][3] = {{0, 0, 12}, {4, 2, 9}, {-3, 3, 10}, {2, -4, 8}, {-4, -2, 11}};   // x, y, height
    for (const auto &b : blades) {
        float height = b[2];
        AddBox(m, {b[0] - 0.5f, b[1] - 0.5f, 0}, {b[0] + 0.5f, b[1] + 0.5f, height}, 0, 0, 16, 16,
               [height](const Vec3 &c, int pose) {
                   // The bend grows with height: the root at z = 0 stays put while the tip moves
                   // up to 2.5 units in x and half that in y, reached at pose 2. Pose 8 would
                   // equal pose 0, so the cycle loops without a jump.
                   double bend = 2.5 * std::sin(2 * M_PI * pose / kFrames) * (c[2] / height);
                   return Vec3{c[0] + float(bend), c[1] + float(bend * 0.5), c[2]};
               });
    }
    return m;
}

AliasModel MakePlayerModel() {
    // The transforms below select by position in this list: 0 stands, 1 to 6 run, 7 and 8 shoot, 9
    // and 10 show pain, 11 to 14 die. Inserting or moving a name means changing those numbers.
    const char *names[] = {"stand", "run1", "run2", "run3", "run4", "run5", "run6", "shot1",
                           "shot2", "pain1", "pain2", "death1", "death2", "death3", "death4"};
    AliasModel m;
    m.skin_width = 64;
    m.skin_height = 64;
    for (const char *n : names) m.frames.push_back({{{n, {}}}, {}});
    m.eye = {0, 0, 22};

    // Skin regions: head, shirt (body and arms), trousers (legs).
    Image8 skin = NewImage("player", 64, 64, RampColour(kGrey, 4));
    FillRect(skin, 0, 0, 32, 32, RampColour(kSkin, 10));
    FillRect(skin, 8, 10, 4, 4, RampColour(kGrey, 1));
    FillRect(skin, 20, 10, 4, 4, RampColour(kGrey, 1));
    FillRect(skin, 10, 22, 12, 2, RampColour(kRed, 5));
    for (int y = 0; y < 32; y++)
        for (int x = 32; x < 64; x++) skin.pixels[size_t(y) * 64 + x] = uint8_t(RampColour(kBrown, 6 + ((x / 4 + y / 4) & 1) * 3));
    for (int y = 32; y < 64; y++)
        for (int x = 0; x < 64; x++) skin.pixels[size_t(y) * 64 + x] = uint8_t(RampColour(kGold, 5 + (y / 8 & 1) * 3));
    KeepFromFloodFill(skin);
    m.skins.push_back({{skin}, {}});

    const float kPi = 3.14159265f;
    // The whole figure tips backwards about its feet while dying.
    auto body = [&](const Vec3 &c, int pose) {
        if (pose < 11) return pose >= 9 ? Vec3{c[0] - 2, c[1], c[2]} : c;
        // Poses 11 to 14 tip by 22.5, 45, 67.5 and 90 degrees. Height is measured from the feet at
        // z = -24 for the rotation and then shifted back, with 2 units of lift. At pose 14 the
        // point x = 0, z = 30 ends near x = -54, z = -22.
        float a = (pose - 10) * (kPi / 2) / 4;
        float x = c[0], z = c[2] + 24;
        return Vec3{x * std::cos(a) - z * std::sin(a), c[1], x * std::sin(a) + z * std::cos(a) - 24 + 2};
    };
    auto swing = [&](float amount) {
        // Captures by value because the returned function outlives the amount parameter.
        return [=](const Vec3 &c, int pose) {
            Vec3 p = c;
            // The six run poses step through a full sine cycle at 60 degrees each, so amounts of
            // opposite sign move limbs in opposition. The whole box slides along x instead of
            // turning about a joint: amount 5 gives about 4.3 units at pose 2.
            if (pose >= 1 && pose <= 6) p[0] += amount * std::sin((pose - 1) * kPi / 3);
            if ((pose == 7 || pose == 8) && amount < 0) p[0] += 6; // arms forward when shooting
            return body(p, pose);
        };
    };
    AddBox(m, {-4, 2, -24}, {4, 8, 0}, 0, 32, 32, 32, swing(5));      // left leg
    AddBox(m, {-4, -8, -24}, {4, -2, 0}, 32, 32, 32, 32, swing(-5)); // right leg
    AddBox(m, {-5, -9, 0}, {5, 9, 20}, 32, 0, 32, 32, body);          // body
    AddBox(m, {-5, -5, 20}, {5, 5, 30}, 0, 0, 32, 32, body);          // head
    AddBox(m, {-3, 9, 4}, {3, 13, 20}, 32, 0, 16, 32, swing(-4));     // left arm
    AddBox(m, {-3, -13, 4}, {3, -9, 20}, 48, 0, 16, 32, swing(-4));   // right arm
    return m;
}

// Fills out as it goes, so after a failure it may hold the fields read so far. The first layout is
// walked section by section, the second through its offsets.
bool ReadAliasModel(const std::vector<uint8_t> &file, AliasInfo &out, std::string *error) {
    out = {};
    ByteReader r(file);
    std::string magic = r.text(4);
    if (!r.ok) return Fail(error, "file too short for a model header");
    if (magic == "KXPO") {
        out.generation = 1;
        out.version = r.i32();
        for (auto &s : out.scale) s = r.f32();
        for (auto &o : out.origin) o = r.f32();
        r.f32();
        for (int k = 0; k < 3; k++) r.f32();
        out.skins = r.i32();
        out.skin_width = r.i32();
        out.skin_height = r.i32();
        out.vertices = r.i32();
        out.triangles = r.i32();
        out.frames = r.i32();
        out.sync_type = r.i32();
        out.flags = r.i32();
        r.f32();
        if (!r.ok) return Fail(error, "model header truncated");
        if (out.version != 6) return Fail(error, "wrong version " + std::to_string(out.version) + " (should be 6)");
        // Counts are limited before they are used as loop bounds or in sizes. The ranges are wider
        // than what BuildMdl writes: a skin may be up to 4096 wide, and zero vertices or triangles
        // are accepted.
        if (out.skins < 1 || out.skins > 1024 || out.skin_width < 1 || out.skin_width > 4096 || out.skin_height < 1 ||
            out.skin_height > 1023 || out.vertices < 0 || out.vertices > 4095 || out.triangles < 0 ||
            out.triangles > 8191 || out.frames < 1 || out.frames > 2047)
            return Fail(error, "model counts out of range");
        size_t skin = size_t(out.skin_width) * out.skin_height;
        for (int i = 0; i < out.skins; i++) {
            int type = r.i32();
            int n = 1;
            if (type != 0) {
                n = r.i32();
                if (n < 1 || n > 4096) return Fail(error, "bad skin group count");
                if (!r.have(size_t(n) * 4)) return Fail(error, "skins run past the end of the file");
                // Skin group intervals are stepped over, not checked; frame group intervals
                // further down are.
                r.pos += size_t(n) * 4;
            }
            if (!r.have(skin * size_t(n))) return Fail(error, "skins run past the end of the file");
            r.pos += skin * size_t(n);
        }
        // A skin vertex is three 4-byte values and a triangle four, and both tables are checked
        // together before the loop.
        if (!r.have(size_t(out.vertices) * 12 + size_t(out.triangles) * 16)) return Fail(error, "model truncated");
        r.pos += size_t(out.vertices) * 12;
        for (int i = 0; i < out.triangles; i++) {
            r.i32();
            for (int k = 0; k < 3; k++) {
                int v = r.i32();
                if (v < 0 || v >= out.vertices) return Fail(error, "triangle vertex index out of range");
            }
        }
        // Two bounding vertices of 4 bytes, a 16-byte name and 4 bytes per vertex; 24 vertices
        // make 120 bytes.
        size_t pose_size = 8 + 16 + 4 * size_t(out.vertices);
        for (int i = 0; i < out.frames && r.ok; i++) {
            int type = r.i32();
            if (type == 0) {
                if (!r.have(pose_size)) break;
                r.pos += 8;
                out.frame_names.push_back(r.text(16));
                r.pos += 4 * size_t(out.vertices);
            } else {
                int n = r.i32();
                if (n < 1 || n > 4096) return Fail(error, "bad frame group count");
                r.pos += 8;
                for (int k = 0; k < n; k++) {
                    float iv = r.f32();
                    if (!(iv > 0)) return Fail(error, "frame group interval not above 0");
                }
                for (int k = 0; k < n && r.ok; k++) {
                    if (!r.have(pose_size)) break;
                    r.pos += 8;
                    // A grouped pose is listed under its own name plus the index of its frame, so
                    // frame_names can be longer than out.frames.
                    out.frame_names.push_back(r.text(16) + " (group " + std::to_string(i) + ")");
                    r.pos += 4 * size_t(out.vertices);
                }
            }
        }
        if (!r.ok) return Fail(error, "frames run past the end of the file");
        return true;
    }
    if (magic == "KXP2") {
        out.generation = 2;
        int32_t h[16];
        for (auto &v : h) v = r.i32();
        if (!r.ok) return Fail(error, "model header truncated");
        out.version = h[0];
        out.skin_width = h[1];
        out.skin_height = h[2];
        int frame_size = h[3];
        out.skins = h[4];
        out.vertices = h[5];
        int st = h[6];
        out.triangles = h[7];
        out.frames = h[9];
        if (out.version != 8) return Fail(error, "wrong version " + std::to_string(out.version) + " (should be 8)");
        int end = h[15];
        // From here on every table is measured against this declared end, not the file's size, so
        // bytes after it are ignored.
        if (end < kZ2HeaderSize || size_t(end) > file.size()) return Fail(error, "end offset outside the file");
        for (int i = 10; i < 15; i++)
            if (h[i] < 1 || h[i] >= end) return Fail(error, "data offset outside the file");
        if (out.skins < 0 || out.skins > 32 || out.vertices < 1 || out.vertices > 2048 || out.frames < 1 ||
            out.frames > 1024 || out.triangles < 1 || out.triangles > 4096 || st < 0)
            return Fail(error, "model counts out of range");
        if (frame_size != 40 + 4 * out.vertices) return Fail(error, "frame size does not match the vertex count");
        // Uses 64-bit arithmetic because st has no upper limit of its own: 2,000,000,000 entries
        // of 4 bytes would overflow an int and could appear to fit.
        auto fits = [&](int ofs, int64_t n, int64_t size) { return int64_t(ofs) + n * size <= end; };
        if (!fits(h[10], out.skins, 64) || !fits(h[11], st, 4) || !fits(h[12], out.triangles, 12) ||
            !fits(h[13], out.frames, frame_size) || !fits(h[14], h[8], 4))
            return Fail(error, "a table runs past the end offset");
        for (int i = 0; i < out.skins; i++) {
            r.seek(size_t(h[10]) + 64 * size_t(i));
            out.skin_names.push_back(r.text(64));
        }
        for (int i = 0; i < out.triangles; i++) {
            r.seek(size_t(h[12]) + 12 * size_t(i));
            for (int k = 0; k < 3; k++)
                if (int(r.u16()) >= out.vertices) return Fail(error, "triangle vertex index out of range");
            // Texture indexes are checked against their own count, since this layout lets it
            // differ from the vertex count even though BuildZ2 writes both the same.
            for (int k = 0; k < 3; k++)
                if (int(r.u16()) >= st) return Fail(error, "triangle texture index out of range");
        }
        for (int i = 0; i < out.frames; i++) {
            // Skips the frame's 12-byte scale and 12-byte origin to land on its name.
            r.seek(size_t(h[13]) + size_t(frame_size) * i + 24);
            out.frame_names.push_back(r.text(16));
        }
        return r.ok || Fail(error, "model truncated");
    }
    return Fail(error, "not an alias model (magic \"" + magic + "\")");
}

} // namespace kit
