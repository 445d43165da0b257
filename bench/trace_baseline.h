// The trace as it was before its walk of the clip hull was reworked (one
// recursive call per split, a point-contents walk of the far side before it
// is entered), kept so that bench_trace can time it and compare every result
// with the engine's trace in the same run. Only the benchmark uses it.
#pragma once

#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/vecmath.h"
#include "server/server.h"
#include "server/world.h"

#include <cstddef>
#include <cstring>

namespace trace_baseline {

// Sweeps a box along a line through the level and reports the first thing it meets. Trace clips
// the move against the world entity, then ClipToLinks walks the area nodes and keeps the best
// result in a MoveClip that the whole walk shares. For each candidate, ClipToEntity has EntityHull
// choose a clip hull, shifts the line into that hull's space and lets RecursiveHullCheck follow it
// through the planes as a single point. The trace must be set up as ClipToEntity does before that
// recursion starts.
inline int HullPointContents(hull *h, int num, const float *p) {
    while (num >= 0) {
        if (num < h->root || num > h->last) Host_Error("SV_HullPointContents: bad node number");
        const mclipnode *node = &h->clip_array[num];
        const mplane *plane = &h->plane_array[node->planenum];
        float d = plane->type < 3 ? p[plane->type] - plane->dist : Dot(plane->normal, p) - plane->dist;
        num = node->children[d >= 0 ? 0 : 1];
    }
    return num;
}

// Follows the part of the move from p1 to p2, where p1f and p2f are its fractions of the whole
// move. True means that nothing blocked this part; false stops every caller up the recursion, with
// any impact already stored in t.
inline bool RecursiveHullCheck(hull *h, int num, float p1f, float p2f, const float *p1, const float *p2, trace *t) {
    const float DIST_EPSILON = 0.03125f;
    if (num < 0) {
        if (num == CONTENTS_SKY) t->hit_sky = true;
        if (num != CONTENTS_SOLID) {
            t->all_solid = false;
            if (num == CONTENTS_EMPTY) t->in_open = true;
            else t->in_water = true;
        } else {
            t->start_solid = true;
        }
        return true;
    }
    if (num < h->root || num > h->last) Host_Error("SV_RecursiveHullCheck: bad node number");

    const mclipnode *node = &h->clip_array[num];
    const mplane *plane = &h->plane_array[node->planenum];
    float t1, t2;
    if (plane->type < 3) {
        t1 = p1[plane->type] - plane->dist;
        t2 = p2[plane->type] - plane->dist;
    } else {
        t1 = Dot(plane->normal, p1) - plane->dist;
        t2 = Dot(plane->normal, p2) - plane->dist;
    }
    if (t1 >= 0 && t2 >= 0) return RecursiveHullCheck(h, node->children[0], p1f, p2f, p1, p2, t);
    if (t1 < 0 && t2 < 0) return RecursiveHullCheck(h, node->children[1], p1f, p2f, p1, p2, t);

    // The ends now lie on opposite sides, so the divisor is not zero. The split is pulled 0.03125
    // towards p1's side: t1 = 10 and t2 = -10 give 9.96875 / 20, about 0.498 and not 0.5. A start
    // nearer than that gives a negative value, which becomes 0.
    float frac = t1 < 0 ? (t1 + DIST_EPSILON) / (t1 - t2) : (t1 - DIST_EPSILON) / (t1 - t2);
    if (frac < 0) frac = 0;
    if (frac > 1) frac = 1;
    float midf = p1f + (p2f - p1f) * frac;
    float mid[3];
    for (int i = 0; i < 3; i++) mid[i] = p1[i] + frac * (p2[i] - p1[i]);
    int side = t1 < 0 ? 1 : 0;

    if (!RecursiveHullCheck(h, node->children[side], p1f, midf, p1, mid, t)) return false;
    if (HullPointContents(h, node->children[side ^ 1], mid) != CONTENTS_SOLID)
        return RecursiveHullCheck(h, node->children[side ^ 1], midf, p2f, mid, p2, t);

    // all_solid is still set when no open leaf has been met, so the move never left solid and gets
    // no impact plane.
    if (t->all_solid) return false;
    if (!side) {
        for (int i = 0; i < 3; i++) t->plane.normal[i] = plane->normal[i];
        t->plane.dist = plane->dist;
    } else {
        for (int i = 0; i < 3; i++) t->plane.normal[i] = -plane->normal[i];
        t->plane.dist = -plane->dist;
    }
    // The split can still test solid from the root, so it backs up by a tenth of this part at a
    // time. From 0.25 it tries 0.15 and 0.05; the next step is below 0, so the point for 0.05 is
    // kept.
    while (HullPointContents(h, h->root, mid) == CONTENTS_SOLID) {
        frac -= 0.1f;
        if (!(frac >= 0)) {
            t->fraction = midf;
            for (int i = 0; i < 3; i++) t->end_pos[i] = mid[i];
            Con_DevWrite("backup past 0\n");
            return false;
        }
        midf = p1f + (p2f - p1f) * frac;
        for (int i = 0; i < 3; i++) mid[i] = p1[i] + frac * (p2[i] - p1[i]);
    }
    t->fraction = midf;
    for (int i = 0; i < 3; i++) t->end_pos[i] = mid[i];
    return false;
}

inline hull *EntityHull(edict *e, const float *mins, const float *maxs, float *offset) {
    hull *h;
    if (e->v.solid == SOLID_BSP) {
        if (Cvar_Truncate(e->v.movetype) != MOVETYPE_PUSH) Host_Error("SOLID_BSP with a non bsp model");
        float fi = e->v.modelindex;
        model *m = nullptr;
        if (fi >= 0 && fi < int(MAX_MODELS)) m = sv.models[static_cast<int>(fi)];
        if (!m || m->type != mod_brush) Host_Error("MOVETYPE_PUSH with a non bsp model");
        float size[3];
        for (int i = 0; i < 3; i++) size[i] = maxs[i] - mins[i];
        // A box 32 wide and 56 high takes hull 1, 32 by 32 takes hull 3, and a point takes hull 0.
        // Only the x width and the height count.
        if (size[0] < 3) h = &m->hull_list[0];
        else if (size[0] <= 32) h = size[2] < 33 ? &m->hull_list[3] : &m->hull_list[1];
        else h = &m->hull_list[2];
        if (!h->clip_array || !h->plane_array) Host_Error("MOVETYPE_PUSH with a non bsp model");
        // Lines up the lower corner of the moving box with that of the hull. When the two agree,
        // the offset is just the origin.
        for (int i = 0; i < 3; i++) offset[i] = h->box_mins[i] - mins[i] + e->v.origin[i];
    } else {
        float hmins[3], hmaxs[3];
        for (int i = 0; i < 3; i++) {
            // Growing the entity by the mover's box lets the mover be a point: -8 to 8 against -16
            // to 16 becomes -24 to 24.
            hmins[i] = e->v.mins[i] - maxs[i];
            hmaxs[i] = e->v.maxs[i] - mins[i];
        }
        h = SV_HullForBox(hmins, hmaxs);
        for (int i = 0; i < 3; i++) offset[i] = e->v.origin[i];
    }
    return h;
}

inline void RotateInto(const float *in, const float *f, const float *r, const float *u, float *out) {
    // The copy lets in and out be the same array, as ClipToEntity passes them.
    float tmp[3] = {in[0], in[1], in[2]};
    out[0] = Dot(tmp, f);
    out[1] = -Dot(tmp, r);
    out[2] = Dot(tmp, u);
}

inline trace ClipToEntity(edict *e, const float *start, const float *mins, const float *maxs, const float *end) {
    trace t;
    memset(&t, 0, sizeof t);
    t.fraction = 1;
    t.all_solid = true;
    // A clear move keeps this world-space end, so the steps back from hull space below run only
    // when fraction is not 1.
    for (int i = 0; i < 3; i++) t.end_pos[i] = end[i];

    float offset[3];
    hull *h = EntityHull(e, mins, maxs, offset);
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
    RecursiveHullCheck(h, h->root, 0, 1, start_l, end_l, &t);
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

// State of one Trace call, shared through the area walk. The pointers are borrowed from the
// caller's arguments.
struct MoveClip {
    float boxmins[3], boxmaxs[3];
    const float *mins, *maxs;
    float mins2[3], maxs2[3];
    const float *start, *end;
    trace tr;
    int kind;
    edict *ignore;
    // Set when an entity holds the whole move in solid, which ends the walk.
    bool done;
};

// Steps back from the embedded area link to its edict, so a list head must not be passed.
inline edict *EdictOfArea(struct link *l) {
    return reinterpret_cast<edict *>(reinterpret_cast<uint8_t *>(l) - offsetof(edict, area));
}

inline void ClipToLinks(areanode *node, MoveClip *clip) {
    for (struct link *l = node->solid_edicts.next; l != &node->solid_edicts; l = l->next) {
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
            // Ownership is checked both ways, so a mover and its owner do not block each other.
            if (touch->v.owner == EDICT_TO_PROG(clip->ignore)) continue;
            if (clip->ignore->v.owner == EDICT_TO_PROG(touch)) continue;
        }
        bool monster = Cvar_Truncate(touch->v.flags) & FL_MONSTER;
        trace t = ClipToEntity(touch, clip->start, monster ? clip->mins2 : clip->mins,
                               monster ? clip->maxs2 : clip->maxs, clip->end);
        if (t.all_solid) {
            t.ent = touch;
            clip->tr = t;
            clip->done = true;
            return;
        }
        // Starting in solid replaces the result whatever its fraction, and the flag then stays set
        // when a nearer hit takes over. Equal fractions otherwise keep the earlier entity.
        if (t.start_solid || t.fraction < clip->tr.fraction) {
            t.ent = touch;
            bool was_start_solid = clip->tr.start_solid;
            clip->tr = t;
            if (was_start_solid) clip->tr.start_solid = true;
        }
    }
    if (node->axis == -1) return;
    bool below = clip->boxmins[node->axis] < node->dist;
    bool above = clip->boxmaxs[node->axis] > node->dist;
    if (below && above) {
        ClipToLinks(node->children[1], clip);
        if (clip->done) return;
        ClipToLinks(node->children[0], clip);
    } else if (above) {
        ClipToLinks(node->children[0], clip);
    } else if (below) {
        ClipToLinks(node->children[1], clip);
    }
}

inline trace Trace(const float *start, const float *mins, const float *maxs, const float *end, int kind,
                   edict *ignore) {
    MoveClip clip;
    memset(&clip, 0, sizeof clip);
    if (!sv.edicts) Host_Error("SV_Trace: no level");
    // The world is edict 0 and goes first, so an entity must beat its fraction or hold the start
    // in solid.
    clip.tr = ClipToEntity(sv.edicts, start, mins, maxs, end);
    clip.start = start;
    clip.end = end;
    clip.mins = mins;
    clip.maxs = maxs;
    clip.kind = kind;
    clip.ignore = ignore;
    if (clip.tr.all_solid) return clip.tr;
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
        if (end[i] > start[i]) {
            // For start 0, end 100 and a box of -16 to 16, this spans -17 to 117; the extra unit
            // each way keeps entities at the very edge in the walk.
            clip.boxmins[i] = start[i] + clip.mins2[i] - 1;
            clip.boxmaxs[i] = end[i] + clip.maxs2[i] + 1;
        } else {
            clip.boxmins[i] = end[i] + clip.mins2[i] - 1;
            clip.boxmaxs[i] = start[i] + clip.maxs2[i] + 1;
        }
    }
    if (sv_numareanodes > 0) ClipToLinks(sv_areanodes, &clip);
    return clip.tr;
}

} // namespace trace_baseline
