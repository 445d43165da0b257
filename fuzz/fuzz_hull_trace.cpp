// Fuzz target for hull traces over arbitrary maps: whatever the loader takes,
// point-contents tests and line traces through every hull (and every
// submodel's hull, over the loaded hull nodes and over the clip nodes and
// planes alone) must end in a result or a Host_Error, never a crash or a
// hang, and must match the trace as it was before its walk was reworked
// (bench/trace_baseline.h) bit for bit, errors included. The last 24 bytes of
// an input also give two query points beside a lattice over the map, so the
// fuzzer can steer them too.
#include "fuzz_common.h"

#include "../bench/trace_baseline.h"
#include "models/model.h"
#include "models/texman.h"
#include "server/world.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Outcome {
    bool went_on = false;
    trace t{};
    std::string error;   // the Host_Error, if one ended it
};

template <typename Check>
Outcome TraceWith(Check check, hull *h, const float *p1, const float *p2) {
    Outcome o;
    memset(&o.t, 0, sizeof o.t);
    o.t.fraction = 1;
    o.t.all_solid = true;
    memcpy(o.t.end_pos, p2, sizeof o.t.end_pos);
    try {
        o.went_on = check(h, h->root, 0, 1, p1, p2, &o.t);
    } catch (const HostAbort &e) {
        o.error = e.what();
    }
    return o;
}

int ContentsWith(int (*contents)(hull *, int, const float *), hull *h, const float *p, std::string *error) {
    try {
        return contents(h, h->root, p);
    } catch (const HostAbort &e) {
        *error = e.what();
        return 0;
    }
}

void Compare(hull *h, const float (*points)[3], int count) {
    for (int i = 0; i < count; i++) {
        std::string e1, e2;
        int a = ContentsWith(SV_HullPointContents, h, points[i], &e1);
        int b = ContentsWith(trace_baseline::HullPointContents, h, points[i], &e2);
        if (a != b || e1 != e2) {
            fprintf(stderr, "point contents differ: %d / %d (%s / %s)\n", a, b, e1.c_str(), e2.c_str());
            abort();
        }
        for (int j = 0; j < count; j++) {
            Outcome now = TraceWith(SV_RecursiveHullCheck, h, points[i], points[j]);
            Outcome before = TraceWith(trace_baseline::RecursiveHullCheck, h, points[i], points[j]);
            if (now.went_on != before.went_on || now.error != before.error ||
                memcmp(&now.t, &before.t, sizeof now.t) != 0) {
                fprintf(stderr, "trace %d -> %d differs from the baseline (%s / %s)\n", i, j, now.error.c_str(),
                        before.error.c_str());
                abort();
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int base_mark = fuzzcommon::StartLoaders();
    fuzzcommon::NextInput(base_mark);
    Tex_ClearRegistry();
    fuzzcommon::RunOnModel("maps/fuzz.bsp", data, size, [&](model *m) {
        if (m->type != mod_brush) return;
        // A lattice over the map's bounds, two far points, and the input's two.
        float points[31][3];
        int count = 0;
        for (float fx : {0.1f, 0.5f, 0.9f})
            for (float fy : {0.2f, 0.5f, 0.8f})
                for (float fz : {0.1f, 0.4f, 0.7f}) {
                    const float f[3] = {fx, fy, fz};
                    for (int i = 0; i < 3; i++) points[count][i] = m->mins[i] + f[i] * (m->maxs[i] - m->mins[i]);
                    count++;
                }
        const float far[2][3] = {{-4096, 4096, 0}, {1e6f, 0, -1e6f}};
        memcpy(points[count++], far[0], 12);
        memcpy(points[count++], far[1], 12);
        if (size >= 24) {
            memcpy(points[count++], data + size - 24, 12);
            memcpy(points[count++], data + size - 12, 12);
        }
        for (int k = 0; k < MAX_MAP_HULLS; k++) {
            hull h = m->hull_list[k];
            if (!h.clip_array || !h.plane_array) continue;
            // The walk over the loaded hull nodes, and the plain walk over the
            // clip nodes and planes alone.
            for (int plain = 0; plain < 2; plain++) {
                h = m->hull_list[k];
                if (plain) h.node_array = nullptr;
                Compare(&h, points, count);
                // Each submodel's tree in the same arrays.
                for (int s = 1; s < m->submodel_count && s < 8; s++) {
                    h.root = m->submodel_list[s].head_nodes[k];
                    Compare(&h, points, count);
                }
            }
        }
    });
    return 0;
}
