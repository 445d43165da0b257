// The map file writer: the 124-byte header and the 15 lumps in their record
// layouts, each lump 4-aligned, after a check of every count against the
// width of the fields that refer to it.
#include "kit/bytes.h"
#include "kit/map_internal.h"

namespace kit::mapc {

// Turns an OutMap into the bytes of a map file. CheckLimits has to pass before WriteMap runs,
// because WriteMap stores many indices in 16-bit fields and does not call the check itself.
// WriteMap reserves the lump directory first, then appends each lump between a begin and a finish
// call. The two lambdas share a start offset and a running lump number, so the order of the blocks
// decides which directory entry a lump fills.
bool CheckLimits(const OutMap &m, std::string &error) {
    struct Limit { const char *what; size_t count, max; };
    // The highest index is one less than the count: with 32768 leafs the last is 32767, stored as
    // -1 - 32767 = -32768, the lowest signed 16-bit value. Edges have no row, since the references
    // to them are written as 32 bits.
    const Limit limits[] = {
        {"planes", m.planes.size(), 32767},          // a face's plane number is 16 bits
        {"nodes", m.nodes.size(), 32767},            // node children are signed 16 bits
        {"leafs", m.leafs.size(), 32768},            // a leaf child is -1 - leaf
        {"clip nodes", m.clipnodes.size(), 32767},
        {"faces", m.faces.size(), 65535},            // marksurfaces and node face ranges are 16 bits
        {"texture mappings", m.texinfo.size(), 32767},
        {"vertexes", m.vertexes.size(), 65535},      // edge ends are 16 bits
        {"marksurfaces", m.marksurfaces.size(), 65535},
        {"textures", m.miptex.size(), 4096},
        {"models", m.models.size(), 4096},
    };
    for (auto &l : limits)
        if (l.count > l.max) {
            error = "map has " + std::to_string(l.count) + " " + l.what + "; the format allows " + std::to_string(l.max);
            return false;
        }
    // The edge count is written to a signed 16-bit field, hence 32767, and fewer than 3 edges
    // enclose no area.
    for (auto &f : m.faces)
        if (f.edge_count < 3 || f.edge_count > 32767) {
            error = "a face with " + std::to_string(f.edge_count) + " edges";
            return false;
        }
    return true;
}

std::vector<uint8_t> WriteMap(const OutMap &m) {
    ByteWriter w;
    w.i32(m.version);
    // Placeholder for the directory that finish patches. An entry is an offset and a size, so lump
    // 0 has bytes 4 to 11 and lump 14 ends at byte 124.
    w.zeros(kMapLumpCount * 8);
    int lump = 0;
    size_t start = 0;
    auto begin = [&]() {
        // Padding goes in before start is taken, so it counts towards no lump's size.
        w.align(4);
        start = w.size();
    };
    auto finish = [&]() {
        w.patch32(4 + lump * 8, uint32_t(start));
        w.patch32(8 + lump * 8, uint32_t(w.size() - start));
        lump++;
    };

    begin(); // entities
    w.raw(m.entities.data(), m.entities.size());
    // The closing zero is part of the lump, so an empty entity text still gives a size of 1.
    w.u8(0);
    finish();

    begin(); // planes
    for (auto &p : m.planes) {
        for (float n : p.normal) w.f32(n);
        w.f32(p.dist);
        w.i32(p.type);
    }
    finish();

    begin(); // textures
    {
        size_t base = w.size();
        w.i32(int32_t(m.miptex.size()));
        size_t table = w.size();
        w.zeros(4 * m.miptex.size());
        for (size_t i = 0; i < m.miptex.size(); i++) {
            w.align(4);
            // Texture offsets count from the start of this lump, not of the file. With two
            // textures the count and table take 12 bytes, so the first offset is 12.
            w.patch32(table + 4 * i, uint32_t(w.size() - base));
            w.raw(m.miptex[i]);
        }
    }
    finish();

    begin(); // vertexes
    for (auto &v : m.vertexes)
        for (float c : v) w.f32(c);
    finish();

    begin(); // visibility
    w.raw(m.visibility);
    finish();

    begin(); // nodes
    for (auto &n : m.nodes) {
        w.i32(n.plane);
        w.i16(n.child[0]);
        w.i16(n.child[1]);
        for (int k = 0; k < 3; k++) w.i16(n.mins[k]);
        for (int k = 0; k < 3; k++) w.i16(n.maxs[k]);
        w.u16(uint32_t(n.first_face));
        w.u16(uint32_t(n.face_count));
    }
    finish();

    begin(); // texture mappings
    for (auto &t : m.texinfo) {
        for (auto &axis : t.vecs)
            for (float v : axis) w.f32(v);
        w.i32(t.miptex);
        w.i32(t.flags);
    }
    finish();

    begin(); // faces
    for (auto &f : m.faces) {
        w.i16(f.plane);
        w.i16(f.side);
        w.i32(f.first_edge);
        w.i16(f.edge_count);
        w.i16(f.texinfo);
        for (uint8_t s : f.styles) w.u8(s);
        w.i32(f.light_ofs);
    }
    finish();

    begin(); // lighting
    w.raw(m.lighting);
    finish();

    begin(); // clip nodes
    for (auto &c : m.clipnodes) {
        w.i32(c.plane);
        w.i16(c.child[0]);
        w.i16(c.child[1]);
    }
    finish();

    begin(); // leafs
    for (auto &l : m.leafs) {
        w.i32(l.contents);
        w.i32(l.vis_ofs);
        for (int k = 0; k < 3; k++) w.i16(l.mins[k]);
        for (int k = 0; k < 3; k++) w.i16(l.maxs[k]);
        w.u16(uint32_t(l.first_mark));
        w.u16(uint32_t(l.mark_count));
        for (uint8_t a : l.ambient) w.u8(a);
    }
    finish();

    begin(); // marksurfaces
    for (int s : m.marksurfaces) w.u16(uint32_t(s));
    finish();

    begin(); // edges
    for (auto &e : m.edges) {
        w.u16(uint32_t(e[0]));
        w.u16(uint32_t(e[1]));
    }
    finish();

    begin(); // edge references
    for (int s : m.surfedges) w.i32(s);
    finish();

    begin(); // models
    for (auto &md : m.models) {
        for (float v : md.mins) w.f32(v);
        for (float v : md.maxs) w.f32(v);
        for (float v : md.origin) w.f32(v);
        for (int h : md.head) w.i32(h);
        w.i32(md.visleafs);
        w.i32(md.first_face);
        w.i32(md.face_count);
    }
    finish();
    // A member of a local is not moved implicitly on return, so without std::move the whole file
    // would be copied.
    return std::move(w.bytes);
}

} // namespace kit::mapc
