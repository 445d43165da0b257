// The textured particle pool: start-up and reset, taking and ending records,
// the per-frame update of every kind and colour mode (with bounces off the
// world and deaths by contents), drawing around the liquid surfaces in list
// order with vertex arrays (runs of additive particles by texture), and the
// point-file viewer.
#include "render/r_part.h"

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/vecmath.h"
#include "core/zone.h"
#include "render/gl_local.h"
#include "render/r_fx.h"
#include "render/render.h"
#include "server/server.h"
#include "server/world.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Every record of the pool is in one of two doubly linked lists, active or free, through the same
// prev and next fields. New records go to the head, so the active list runs from newest to oldest.
particle *r_active_particles;
particle *r_free_particles;
int r_particle_count;

cvar gl_particle_limiter = CVAR_INIT(gl_particle_limiter, "5", 1, 0);

namespace {

// Allocated on the hunk by R_StartParticles. Records move between the lists and are not released
// one by one.
particle *pool;
double last_update_time;       // client time of the last update that ran

// Looks the name up first, so a repeated start does not register the variable again.
void RegisterOnce(cvar *v) {
    if (!Cvar_Find(v->name)) Cvar_RegisterVariable(v);
}

} // namespace

// --- the world as particles see it ---------------------------------------------------------

static hull *WorldHull() {
    // Gives hull 0 of the world, or null unless it is a brush model with nodes, clip data and a
    // root within its node range. R_PointContents and R_TraceWorld both go through this check.
    model *w = cl.worldmodel;
    if (!w || w->type != mod_brush || !w->node_list) return nullptr;
    hull *h = &w->hull_list[0];
    if (!h->clip_array || !h->plane_array || h->root < 0 || h->root >= w->node_count) return nullptr;
    return h;
}

int R_PointContents(const float *point) {
    // Without a usable world everything counts as open air, so particles live on.
    if (!WorldHull()) return CONTENTS_EMPTY;
    return Mod_PointInLeaf(point, cl.worldmodel)->contents;
}

// Answers the part of the way covered, 1 for a clear path. `normal` may be null, `end` may not.
float R_TraceWorld(const float *p1, const float *p2, float *end, float *normal) {
    // Filled in before the early returns, so a caller gets the full move and a zero normal
    // whenever nothing stops it.
    for (int k = 0; k < 3; k++) {
        end[k] = p2[k];
        if (normal) normal[k] = 0;
    }
    hull *h = WorldHull();
    if (!h) return 1;
    trace t;
    // The hull check expects a trace set up as a clear path that began in solid; it clears
    // all_solid once it meets space that is not solid.
    memset(&t, 0, sizeof t);
    t.fraction = 1;
    t.all_solid = true;
    for (int k = 0; k < 3; k++) t.end_pos[k] = p2[k];
    SV_RecursiveHullCheck(h, h->root, 0, 1, p1, p2, &t);
    if (t.all_solid) return 1;   // it never left the solid: nothing to stop at
    for (int k = 0; k < 3; k++) {
        end[k] = t.end_pos[k];
        if (normal) normal[k] = t.plane.normal[k];
    }
    return t.fraction;
}

// --- the pool --------------------------------------------------------------------------------

static void R_PointFile_f();

void R_StartParticles() {
    int count = DEFAULT_PARTICLES;
    int i = COM_FindArg("-particles");
    // The option counts only when a value follows it. Text that is no number reads as 0 and is
    // raised to MIN_PARTICLES.
    if (i && i + 1 < com_argc) {
        count = atoi(com_argv[i + 1]);
        if (count < MIN_PARTICLES) count = MIN_PARTICLES;
        if (count > MAX_PARTICLES_LIMIT) count = MAX_PARTICLES_LIMIT;
    }
    pool = static_cast<particle *>(Hunk_AllocName(count * static_cast<int>(sizeof(particle)), "particles"));
    // The pool and its count must both be set before R_ResetParticles, which links that many
    // records.
    r_particle_count = count;
    RegisterOnce(&gl_particle_limiter);
    if (!Cmd_IsCommand("pointfile")) Cmd_AddCommand("pointfile", R_PointFile_f);
    R_InitFieldTables();
    R_ResetParticles();
}

// Puts all records back on the free list, so particle pointers kept from before no longer stand
// for live particles.
void R_ResetParticles() {
    r_active_particles = nullptr;
    r_free_particles = nullptr;
    // Without this the first update after a reset would take the whole time since the last one as
    // a single step.
    last_update_time = cl.time;
    if (!pool) return;
    // Walks backwards so that the free list starts at pool[0] and follows memory order.
    for (int i = r_particle_count - 1; i >= 0; i--) {
        particle *p = &pool[i];
        p->prev = nullptr;
        p->next = r_free_particles;
        if (r_free_particles) r_free_particles->prev = p;
        r_free_particles = p;
    }
}

// Takes the head of the free list, or answers null when it is empty; a live particle is not pushed
// out to make room.
particle *R_NewParticle() {
    particle *p = r_free_particles;
    if (!p) return nullptr;
    r_free_particles = p->next;
    if (r_free_particles) r_free_particles->prev = nullptr;
    p->prev = nullptr;
    // Joining at the head matters during R_UpdateParticles: a particle spawned by another lies
    // behind the walk and is first updated the next time.
    p->next = r_active_particles;
    if (r_active_particles) r_active_particles->prev = p;
    r_active_particles = p;
    // Stretch, colour mode and beam are the fields reset here. The rest keep the values of the
    // record's last use, so the spawner has to set them.
    p->stretch[0] = p->stretch[1] = p->stretch[2] = 1;
    p->colour_mode = 0;
    p->beam = 0;
    return p;
}

// Answers the particle after p whether or not p was removed, so a walk can go on from the result.
particle *R_FreeParticle(particle *p) {
    particle *next = p->next;
    // A permanent particle stays in the list until its time runs out and R_UpdateParticles changes
    // its kind.
    if (p->kind == PK_PERMANENT) return next;
    if (p->kind == PK_SMOKE) {
        // Smoke is let off once: it becomes PK_FADING and is removed by a later call.
        p->kind = PK_FADING;
        return next;
    }
    if (p->prev) p->prev->next = next;
    else r_active_particles = next;
    if (next) next->prev = p->prev;
    p->prev = nullptr;
    // From here p->next belongs to the free list, which is why `next` was read at the top.
    p->next = r_free_particles;
    if (r_free_particles) r_free_particles->prev = p;
    r_free_particles = p;
    return next;
}

// --- the update ------------------------------------------------------------------------------

static inline void AddUpTo255(uint8_t *c) {
    // Stops at 255, where one more step would wrap the byte round to 0.
    for (int k = 0; k < 3; k++)
        if (c[k] < 255) c[k]++;
}

// The cast cuts off the fraction, so each byte above 0 drops by one: 200 gives 199.8 and then 199.
// It goes by updates, not by time.
static inline void ScaleBytes(uint8_t *c) {
    for (int k = 0; k < 3; k++)
        if (c[k]) c[k] = static_cast<uint8_t>(c[k] * 0.999f);
}

// A new sideways speed of -16 to 15 on x and y, held for 0 to 0.3 s until `think` passes. The
// vertical speed is left to the kind.
static inline void Drift(particle *p, double now) {
    p->think = now + (COM_Rand() & 3) * 0.1;
    p->velocity[0] = static_cast<float>((COM_Rand() & 31) - 16);
    p->velocity[1] = static_cast<float>((COM_Rand() & 31) - 16);
}

// The colour modes: per-frame changes of colour, alpha and size, and the
// particles some of them leave behind.
static void ColourMode(particle *p, float ft, double now) {
    // Changes with `ft` go by time. The colour steps and the particles left behind go once per
    // update, so their number rises with the frame rate.
    switch (p->colour_mode) {
    case 1:
        for (int k = 0; k < 3; k++)
            if (p->colour[k]) p->colour[k]--;
        break;
    case 2:
        if (COM_Rand() & 1) ScaleBytes(p->colour);
        break;
    // Runs on into case 4, so the two add up: 160 alpha and 10 size a second, and two colour steps
    // per update.
    case 3:
        p->alpha -= 32 * ft;
        p->size += 8 * ft;
        AddUpTo255(p->colour);
        [[fallthrough]];
    case 4:
        p->alpha -= 128 * ft;
        p->size += 2 * ft;
        AddUpTo255(p->colour);
        break;
    case 5:
        p->alpha -= 128 * ft;
        p->size += 2 * ft;
        R_FxTrailSmoke(p->origin, p->colour);
        break;
    case 6: R_FxTrailFire(p->origin, p->colour); break;
    case 7: R_FxTrailSpark(p->origin, p->colour); break;
    case 8: R_FxTrailFlare(p->origin, p->colour); break;
    case 9: ScaleBytes(p->colour); break;
    case 10:
        if (p->think < now) {
            p->alpha -= 256 * ft;
            // The mask 2 gives 0 or 0.2 s to the next jolt.
            p->think = now + (COM_Rand() & 2) * 0.1;
            // The mask 60 gives multiples of 4 from 0 to 60, so each axis changes by -25 to 35.
            for (int k = 0; k < 3; k++) p->velocity[k] += static_cast<float>((COM_Rand() & 60) - 25);
            // A past time of death makes the next update start the expiry.
            if (p->alpha < 1) p->die = -1;
        }
        break;
    case 11:
        p->alpha -= 8 * ft;
        p->size += 8 * ft;
        if (COM_Rand() & 1) R_FxTrailSlow(p->origin, p->colour);
        else R_FxTrailFall(p->origin, p->colour);
        break;
    // Pins the beam's end 63 units above its origin, whatever end_velocity did to its height.
    case 13: p->end[2] = p->origin[2] + 63; break;
    // Every update returns the particle to the plain dot and adds a blob and a corona, so the fire
    // animation does not keep a texture it gave.
    case 16: {
        p->size += 2 * ft;
        p->alpha -= 32 * ft;
        p->texture = particle_tex[PT_PARTICLE];
        R_FxBlob(p->origin, 8, 3);
        R_AddCorona(p->origin, 18, 0, 90);
        break;
    }
    case 17: p->texture = R_RandomSparkTexture(); break;
    default: break;
    }
}

// The fire animation steps on; a plain dot catches fire or smoke; a second-set
// smoke may clear to a plain dot.
static void AnimateFire(particle *p) {
    int frame = R_FireFrameIndex(p->texture);
    if (frame >= 0) {
        // The remainder takes the last frame back to the first.
        p->texture = r_fire_frames[(frame + 1) % r_fire_frame_count];
    } else if (p->texture == particle_tex[PT_PARTICLE]) {
        p->texture = (COM_Rand() & 1) ? R_RandomFireTexture() : R_RandomSmokeTexture();
    } else if (p->texture == particle_tex[PT_BSMOKE1] || p->texture == particle_tex[PT_BSMOKE2] ||
               p->texture == particle_tex[PT_BSMOKE3] || p->texture == particle_tex[PT_BSMOKE4]) {
        if (COM_Rand() & 1) p->texture = particle_tex[PT_PARTICLE];
    }
}

// The bit tests come first and the exact kind after them, and their rates add up. Kind 0x100, for
// example, matches both 0x308 and 0x2581 and loses 128 + 256 = 384 alpha a second.
static void KindRules(particle *p, float ft, float g, double now) {
    int kind = p->kind;
    if (kind & 0x308) {
        p->velocity[2] -= 0.05f * g;
        p->alpha -= 128 * ft;
    }
    if (kind & 0x14) p->velocity[2] -= 0.5f * g;
    if (kind & 0x2581) p->alpha -= 256 * ft;
    if (kind & 0x14) p->alpha -= 128 * ft;
    if (kind & 0xC000) {
        p->alpha -= 64 * ft;
        if (COM_Rand() % 100 < 5) AnimateFire(p);
    }
    if (kind & 0x2081) p->size += 16 * ft;

    // Switches on the kind read at the top. A kind changed in here gets its own rules at the next
    // update, though PlaceRules already sees it.
    switch (kind) {
    case PK_FADING:
        p->alpha -= 128 * ft;
        p->size += 4 * ft;
        break;
    case PK_RAINDROP:
        // The sign is forced downward and 10 is added per update: -400 becomes -410.
        p->velocity[2] = -std::fabs(p->velocity[2]) - 10;
        p->velocity[0] = p->velocity[1] = 0;
        break;
    case PK_PERMANENT: p->think = now + 3; break;
    case PK_BUBBLE:
        // The whole velocity is replaced on each update, so a spawner's own value serves for one
        // move. Bubbles jitter sideways by -8 to 7 and rise at 64 to 95.
        p->velocity[0] = static_cast<float>((COM_Rand() & 15) - 8);
        p->velocity[1] = static_cast<float>((COM_Rand() & 15) - 8);
        p->velocity[2] = static_cast<float>((COM_Rand() & 31) + 64);
        if (COM_Rand() % 100 < 4) R_FxBubble(p->origin);
        break;
    case PK_GROWSHRINK: p->size -= 2 * ft; break;
    case PK_DRIFTER:
        if (p->think < now) Drift(p, now);
        break;
    case PK_SLOWFALL:
        // `g` is positive, so this pushes upward: at a gravity of 800 it adds 16 units a second
        // for each second.
        p->velocity[2] += 0.02f * g;
        p->size -= 2 * ft;
        break;
    case PK_FALL:
        p->velocity[2] += 0.05f * g;
        p->size -= 4 * ft;
        break;
    case PK_SNOW:
        if (p->think < now) Drift(p, now);
        p->velocity[2] += 0.05f * g;
        p->alpha -= 256 * ft;
        break;
    // By updates, not time: 200 becomes 80, 32, then 12.8.
    case PK_EXPIRING: p->alpha *= 0.4f; break;
    case PK_EXPANDER:
        p->alpha -= 64 * ft;
        p->size += 128 * ft;
        break;
    case PK_FLAME:
        if (p->think < now) {
            p->think = now + (COM_Rand() & 3) * 0.1;
            // Half of the old speed plus -3 to 4. The halving keeps the wander bounded: from rest
            // it stays between -6 and 8.
            p->velocity[0] = static_cast<float>(COM_Rand() & 7) + p->velocity[0] * 0.5f - 3;
            p->velocity[1] = static_cast<float>(COM_Rand() & 7) + p->velocity[1] * 0.5f - 3;
        }
        p->velocity[2] += 0.005f * g;
        p->alpha -= 128 * ft;
        p->size += 128 * ft;
        break;
    case PK_SMOKE:
        if (p->think < now) {
            Drift(p, now);
            p->velocity[1] += static_cast<float>(COM_Rand() & 7);
        }
        p->size += 16 * ft;
        p->alpha -= 32 * ft;
        // Held at 0, so PlaceRules passes it to R_FreeParticle, which turns the smoke to
        // PK_FADING; the next update then takes the alpha below 0 and removes it.
        if (p->alpha < 0) p->alpha = 0;
        break;
    case PK_GLOWIN:
        p->alpha += 2 * ft;
        p->size += 4 * ft;
        // In the last 3 seconds each update has an even chance to start the fade, so mists spawned
        // together do not vanish together.
        if (p->die - now < 3 && (COM_Rand() & 1)) p->kind = PK_FADING;
        break;
    case PK_GLOWINSLOW:
        p->alpha += 2 * ft;
        p->size += 2 * ft;
        // About 0.4% of updates start the fade early, at whatever age.
        if ((COM_Rand() & 511) < 2) p->kind = PK_FADING;
        if (p->die - now < 3 && (COM_Rand() & 1)) p->kind = PK_FADING;
        break;
    // Nothing here steers: the spawner's velocity has to lead to `end`. Once the three axis
    // distances add up to less than 5, the particle starts to go out.
    case PK_HOMING: {
        p->alpha -= 16 * ft;
        float apart = std::fabs(p->origin[0] - p->end[0]) + std::fabs(p->origin[1] - p->end[1]) +
                      std::fabs(p->origin[2] - p->end[2]);
        if (apart < 5) p->kind = PK_EXPIRING;
        break;
    }
    default: break;
    }
}

// Contents, bounces and deaths by place. Answers the next particle to visit.
static particle *PlaceRules(particle *p, const float *old_origin) {
    // Spent particles go first, before the cost of the contents lookup and the trace.
    if (p->alpha <= 0 || p->size <= 0) return R_FreeParticle(p);
    p->contents = R_PointContents(p->origin);
    if (p->contents == CONTENTS_SKY) return R_FreeParticle(p);
    if (p->bounce) {
        float stop[3], normal[3];
        // Traces the whole move of this update, so a fast particle does not pass through a thin
        // wall.
        if (R_TraceWorld(old_origin, p->origin, stop, normal) < 1) {
            for (int k = 0; k < 3; k++) p->origin[k] = stop[k];
            // The bounce factor scales the speed taken from the surface. Falling at 10 onto a
            // floor, a bounce of 1 leaves 0 and the particle slides, 1.5 sends it up at 5 and 2
            // mirrors it.
            float along = -p->bounce * Dot(p->velocity, normal);
            for (int k = 0; k < 3; k++) p->velocity[k] += along * normal[k];
            // Below a squared speed of 0.03 it is laid to rest, and clearing the bounce ends the
            // trace on later updates.
            if (Dot(p->velocity, p->velocity) < 0.03f) {
                p->velocity[0] = p->velocity[1] = p->velocity[2] = 0;
                p->bounce = 0;
            }
            // The origin was moved back to the surface, so the contents read above may no longer
            // hold.
            p->contents = R_PointContents(p->origin);
        }
    }
    // A particle that still bounces is kept even when its point reads as solid.
    if (p->contents == CONTENTS_SOLID && !p->bounce) {
        // The splash goes where the drop last was, outside the wall.
        if (p->kind == PK_RAINDROP) R_FxRainSplash(old_origin);
        return R_FreeParticle(p);
    }
    // A bubble ends when it leaves the liquid for open air.
    if (p->kind == PK_BUBBLE && p->contents == CONTENTS_EMPTY) return R_FreeParticle(p);
    // These kinds are put out by liquids; sky was dealt with above.
    if ((p->kind & 0x12084) && p->contents != CONTENTS_EMPTY && p->contents != CONTENTS_SOLID)
        return R_FreeParticle(p);
    return p->next;
}

// One step for all active particles: expiry, move, colour mode, kind rules, then place rules.
// PlaceRules comes last because it judges the alpha, size and position the others have set.
void R_UpdateParticles() {
    double now = cl.time;
    float ft = static_cast<float>(now - last_update_time);
    // Stored even when the step is then skipped, so after the clock goes back the next update
    // counts from the new time.
    last_update_time = now;
    if (!(ft > 0)) return;   // the same client time again, or a clock that went back
    float g = ft * sv_gravity.value;
    int smoke1 = particle_tex[PT_SMOKE1], bsmoke1 = particle_tex[PT_BSMOKE1];

    for (particle *p = r_active_particles; p;) {
        // Time running out does not remove a particle: it turns to PK_EXPIRING and gets 0.3 s
        // more. The 0.4 factor of that kind only brings the alpha close to 0, and the next pass
        // through here takes it below.
        if (p->die < now) {
            p->kind = PK_EXPIRING;
            p->alpha -= 8 * ft;
            p->die = now + 0.3;
            if (p->texture == smoke1) p->texture = bsmoke1;
            else if (p->texture == bsmoke1) p->texture = smoke1;
        }
        // Kept for PlaceRules, which traces the bounce from here and puts the rain splash here.
        float old_origin[3] = {p->origin[0], p->origin[1], p->origin[2]};
        for (int k = 0; k < 3; k++) {
            p->origin[k] += ft * p->velocity[k];
            p->end[k] += ft * p->end_velocity[k];
        }
        if (p->colour_mode) ColourMode(p, ft, now);
        KindRules(p, ft, g, now);
        // The next particle comes from the result, because a freed record's `next` already points
        // into the free list.
        p = PlaceRules(p, old_origin);
    }
}

// --- drawing -------------------------------------------------------------------------------------

namespace {

constexpr int kBatchQuads = 1024;
struct batch_vertex {
    float xyz[3];
    float st[2];
    uint8_t rgba[4];
};
batch_vertex batch[kBatchQuads * 4];
int batch_quads;
int batch_texture = -1;
int batch_additive = -1;

void FlushBatch() {
    // An empty batch makes no draw call and is not counted in the statistics.
    if (!batch_quads) return;
    glVertexPointer(3, GL_FLOAT, sizeof(batch_vertex), batch[0].xyz);
    glTexCoordPointer(2, GL_FLOAT, sizeof(batch_vertex), batch[0].st);
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(batch_vertex), batch[0].rgba);
    glDrawArrays(GL_QUADS, 0, batch_quads * 4);
    r_stats.batches++;
    batch_quads = 0;
}

// A new texture or blend ends the batch so far; the state changes only then.
void UseState(int texture, int additive) {
    if (texture == batch_texture && additive == batch_additive) return;
    // The waiting quads belong to the old texture and blend, so they must be drawn before either
    // changes.
    FlushBatch();
    if (texture != batch_texture) GL_Bind(texture);
    if (additive != batch_additive) glBlendFunc(GL_SRC_ALPHA, additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
    batch_texture = texture;
    batch_additive = additive;
}

void PutQuad(const float (*corner)[3], const uint8_t *rgba) {
    // Texture corners in the order in which R_DrawParticles and BeamQuad fill `corner`; changing
    // one without the other turns the image.
    static const float st[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    batch_vertex *v = &batch[batch_quads * 4];
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 3; k++) v[i].xyz[k] = corner[i][k];
        v[i].st[0] = st[i][0];
        v[i].st[1] = st[i][1];
        memcpy(v[i].rgba, rgba, 4);
    }
    // Drawn as soon as it is full, so there is room for a quad at the next call.
    if (++batch_quads == kBatchQuads) FlushBatch();
}

// Additive particles add their light to what is there, so the picture of a
// run of them one after the other does not depend on their order: batched, a
// run is held back and drawn texture by texture when it ends.
struct held_quad {
    int texture;
    float corner[4][3];
    uint8_t rgba[4];
};
// Cleared but not given back after a run, so later runs reuse its memory.
std::vector<held_quad> held;
int holding_texture = -1;   // the texture of the quads going to the held run, -1 while they go straight in

// Additive quads of a batched draw are held with their texture; the others go straight into the
// batch, whose state the caller has already set.
void EmitQuad(const float (*corner)[3], const uint8_t *rgba) {
    if (holding_texture < 0) {
        PutQuad(corner, rgba);
        return;
    }
    held_quad h;
    h.texture = holding_texture;
    memcpy(h.corner, corner, sizeof h.corner);
    memcpy(h.rgba, rgba, sizeof h.rgba);
    held.push_back(h);
}

void FlushHeld() {
    if (held.empty()) return;
    // Stable, so quads of one texture keep their list order.
    std::stable_sort(held.begin(), held.end(), [](const held_quad &a, const held_quad &b) { return a.texture < b.texture; });
    for (const held_quad &h : held) {
        UseState(h.texture, 1);
        PutQuad(h.corner, h.rgba);
    }
    held.clear();
}

uint8_t AlphaByte(float alpha) {
    // The negated test also sends NaN to 0. Together with the limit below, it keeps the cast
    // within a byte.
    if (!(alpha > 0)) return 0;
    return alpha >= 255 ? 255 : static_cast<uint8_t>(alpha);
}

// A quad from origin to end, `size` wide, turned toward the viewer.
void BeamQuad(const particle *p, const uint8_t *rgba) {
    float along[3], to_view[3], side[3];
    for (int k = 0; k < 3; k++) {
        along[k] = p->end[k] - p->origin[k];
        to_view[k] = r_origin[k] - p->origin[k];
    }
    // At right angles to both the beam and the line to the viewer, so the quad shows its full
    // width.
    Cross(along, to_view, side);
    VectorNormalize(side);
    // Half to either side: a size of 2 reaches 1 unit each way.
    float half = p->size * 0.5f;
    float corner[4][3];
    for (int k = 0; k < 3; k++) {
        corner[0][k] = p->origin[k] - half * side[k];
        corner[1][k] = p->origin[k] + half * side[k];
        corner[2][k] = p->end[k] + half * side[k];
        corner[3][k] = p->end[k] - half * side[k];
    }
    EmitQuad(corner, rgba);
}

} // namespace

// Draws one half of the particles, those in open air or those in other contents, so a caller needs
// both values to show all of them. They go in list order, not sorted by depth.
void R_DrawParticles(bool inside_liquid) {
    if (!gl_available || !r_active_particles) return;
    GL_DisableMultitexture();
    glEnable(GL_BLEND);
    // Particles are still hidden by the world, but write no depth and so do not cut into each
    // other.
    glDepthMask(GL_FALSE);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    batch_quads = 0;
    // Other code may have bound textures since the last call, so the remembered state is dropped
    // and the first quad sets it again.
    batch_texture = batch_additive = -1;

    float limiter = gl_particle_limiter.value;
    // Batched, particles whose textures hold the same image share one, so more of them go in one draw.
    bool same_images = R_Batching();
    float up_right[3], up_left[3];
    // The factor 0.75 each way makes the quad 1.5 times its size across.
    for (int k = 0; k < 3; k++) {
        up_right[k] = 0.75f * (vup[k] + vright[k]);
        up_left[k] = 0.75f * (vup[k] - vright[k]);
    }
    for (const particle *p = r_active_particles; p; p = p->next) {
        if ((p->contents != CONTENTS_EMPTY) != inside_liquid) continue;
        if (limiter) {
            float d[3] = {p->origin[0] - r_origin[0], p->origin[1] - r_origin[1], p->origin[2] - r_origin[2]};
            // Distance measured in particle sizes. With a limiter of 5, a particle of size 4 is
            // drawn from 20 to 2400 units away, so one close to the eye does not fill the screen.
            // A limiter of 0 lifts both bounds.
            float ratio = std::sqrt(Dot(d, d)) / p->size;
            if (!(ratio >= limiter && ratio <= 600)) continue;
        }
        if (p->beam < 0 || p->beam > 3) {
            Con_Write("Unknom haze particle\n");
            continue;
        }
        int texture = same_images ? R_ParticleDrawTexture(p->texture) : p->texture;
        if (same_images && p->additive) {
            holding_texture = texture;
        } else {
            // Normal blending depends on what is already there, so the held additive run must be
            // drawn before this quad. UseState comes after it, since FlushHeld changes the state.
            holding_texture = -1;
            FlushHeld();
            UseState(texture, p->additive ? 1 : 0);
        }
        uint8_t rgba[4] = {p->colour[0], p->colour[1], p->colour[2], AlphaByte(p->alpha)};
        if (p->beam) {
            BeamQuad(p, rgba);
            // Beams of type 2 and 3 also flash a corona at their origin on 4% of draws, with a
            // size of 0 to 63.
            if (p->beam >= 2 && COM_Rand() % 100 < 4) R_AddCorona(p->origin, static_cast<float>(COM_Rand() & 63), 0, 60);
            continue;
        }
        // The stretch works on world x, y and z, not on the sides of the quad, so a raindrop with
        // a large stretch[2] stands upright from any side.
        float scale[3] = {p->size * p->stretch[0], p->size * p->stretch[1], p->size * p->stretch[2]};
        float corner[4][3];
        for (int k = 0; k < 3; k++) {
            corner[0][k] = p->origin[k] - up_right[k] * scale[k];
            corner[1][k] = p->origin[k] + up_left[k] * scale[k];
            corner[2][k] = p->origin[k] + up_right[k] * scale[k];
            corner[3][k] = p->origin[k] - up_left[k] * scale[k];
        }
        EmitQuad(corner, rgba);
    }
    // What is still held goes into the batch first, then the batch is drawn; the other way round
    // the last additive run would be left undrawn.
    holding_texture = -1;
    FlushHeld();
    FlushBatch();

    // Puts back the state changed above: arrays off, normal blend function, blending off, depth
    // writes on, plain texturing and white.
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glColor4f(1, 1, 1, 1);
}

// --- the point file --------------------------------------------------------------------------------

// The current map's name without "maps/" and the extension ("" without a map).
static void MapBaseName(char *out, size_t size) {
    out[0] = 0;
    if (!cl.worldmodel) return;
    const char *name = cl.worldmodel->name;
    const char *slash = strrchr(name, '/');
    const char *base = slash ? slash + 1 : name;
    // Cuts at the first dot: "maps/e1m1.bsp" gives "e1m1". A longer name is cut to fit with its
    // closing zero.
    size_t n = strcspn(base, ".");
    if (n >= size) n = size - 1;
    memcpy(out, base, n);
    out[n] = 0;
}

// One line of at most `size` - 1 characters from a stream holding `*left`
// more bytes of the file; false at its end.
static bool ReadLine(FILE *f, long long *left, char *line, size_t size) {
    // The count, not the end of the stream, is the limit, since the stream may go on past this
    // file's bytes.
    if (*left <= 0) return false;
    size_t n = 0;
    while (*left > 0) {
        int c = getc(f);
        if (c == EOF) {
            *left = 0;
            break;
        }
        (*left)--;
        if (c == '\n') break;
        // Characters beyond the buffer are read and dropped, so the next call starts on a new
        // line.
        if (n + 1 < size) line[n++] = static_cast<char>(c);
    }
    line[n] = 0;
    return true;
}

// Reads "x y z" lines until the bytes, the pool or the well-formed lines run out; a blank line
// also ends it. The caller keeps the stream and closes it.
void R_ReadPointFile(FILE *f, long long length) {
    char line[256];
    int points = 0;
    while (ReadLine(f, &length, line, sizeof line)) {
        float v[3];
        if (sscanf(line, "%f %f %f", &v[0], &v[1], &v[2]) != 3) break;
        particle *p = R_NewParticle();
        if (!p) break;
        points++;
        p->texture = particle_tex[PT_PARTICLE];
        // Set here because R_DrawParticles sorts by contents and may run before the first update
        // fills them in.
        p->contents = R_PointContents(v);
        // Long enough to look the leak over; kind 0 keeps it until the next map.
        p->die = cl.time + 99;
        p->think = cl.time;
        p->alpha = 200;
        p->size = 2;
        p->bounce = 0;
        p->kind = PK_PERMANENT;
        p->additive = 1;
        // Counts down through the first 16 palette colours: point 1 gives 15, point 2 gives 14,
        // point 16 gives 0, and then it starts over.
        R_PaletteColour((-points) & 15, p->colour);
        for (int k = 0; k < 3; k++) {
            // `end` starts at the point too, so no value from the record's last use is left in it.
            p->origin[k] = p->end[k] = v[k];
            p->velocity[k] = p->end_velocity[k] = 0;
        }
    }
    Con_Write("%i points read\n", points);
}

static void R_PointFile_f() {
    char base[64], name[96];
    MapBaseName(base, sizeof base);
    Com_sprintf(name, sizeof name, "maps/%s.pts", base);
    FILE *f = nullptr;
    // Without a map the base name is empty, so no file is opened and the message below is printed.
    // The path check runs before the open.
    int length = base[0] && FS_IsSafePath(name, "point file") ? FS_OpenStream(name, &f) : -1;
    if (length < 0 || !f) {
        Con_Write("couldn't open %s\n", name);
        return;
    }
    Con_Write("Reading %s...\n", name);
    R_ReadPointFile(f, length);
    fclose(f);
}
