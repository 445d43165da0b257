// The blob system: soft untextured glows in five lists (sparks, smoke, fire,
// blood, debris) and a list of streaks, from one pool sized at start-up. Blobs
// are emitted in bursts, fly and collide with the world, fade over their life
// and are drawn once per scene as additive fans (debris blended normally).
#include "render/r_part.h"

#include "client/client.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/vecmath.h"
#include "core/zone.h"
#include "render/gl_local.h"
#include "render/render.h"
#include "server/server.h"
#include "ui/keys.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Simulates and draws short-lived glows and streaks taken from a fixed pool. Each blob is linked
// through its next field into either one of the lists or the free list, so emitting and expiring
// only relink and never allocate. R_StartBlobs must allocate the pool before anything can be
// emitted; R_ResetBlobs then threads it into the free list. Each update recycles dead blobs, moves
// the rest and sets their brightness, which the drawing code turns into vertex colours. Client
// time drives it all, and last_update_time carries it from one update to the next.
blob *r_blob_lists[BLOB_LISTS];
blob *r_free_blobs;
int r_blob_count;
// Counts blobs linked into the lists, including a dead one still waiting at the head, so it can
// stay above zero with nothing visible.
int r_live_blobs;

// Registered for the menus and configuration files; nothing here reads them.
static cvar r_particles = CVAR_INIT(r_particles, "1", 1, 0);
static cvar gl_trail = CVAR_INIT(gl_trail, "1", 0, 0);
static cvar r_particle_dist = CVAR_INIT(r_particle_dist, "20", 0, 0);

namespace {

blob *pool;
double last_update_time;
float rim_sin[7], rim_cos[7];

// A name that is already registered keeps its existing variable, so a repeated call does no harm.
void RegisterOnce(cvar *v) {
    if (!Cvar_Find(v->name)) Cvar_RegisterVariable(v);
}

// The range includes n itself: RandTo(49) has 50 outcomes, 0 to 49. The test also keeps n = -1
// from dividing by zero.
int RandTo(int n) { return n > 0 ? COM_Rand() % (n + 1) : 0; }

// Smoke and debris make a single draw shared by the three channels, which keeps them grey;
// separate draws would tint them.
void PresetColour(int kind, float *c) {
    switch (kind) {
    case BLOB_SPARKS: c[0] = 1, c[1] = 0.5f, c[2] = 0; break;
    case BLOB_SMOKE: c[0] = c[1] = c[2] = RandTo(254) / 255.0f; break;
    case BLOB_FIRE: c[0] = 1, c[1] = 0.55f, c[2] = 0; break;
    case BLOB_BLOOD: c[0] = RandTo(63) / 256.0f, c[1] = c[2] = 0; break;
    default: c[0] = c[1] = c[2] = RandTo(181) / 255.0f; break;
    }
}

// Moves a blob from the free list to the front of the given list. Its fields still hold the
// previous user's values, so a caller must fill in whatever the update and drawing read. Returns
// null when the pool is used up.
blob *TakeBlob(int list) {
    blob *b = r_free_blobs;
    if (!b) return nullptr;
    r_free_blobs = b->next;
    b->next = r_blob_lists[list];
    r_blob_lists[list] = b;
    r_live_blobs++;
    return b;
}

// A spawn point away from the origin is pulled back to the wall between.
void PlaceTraced(const float *origin, float *point) {
    float stop[3];
    if (R_TraceWorld(origin, point, stop, nullptr) < 1)
        for (int k = 0; k < 3; k++) point[k] = stop[k];
}

} // namespace

void R_StartBlobs() {
    int count = DEFAULT_BLOBS;
    int i = COM_FindArg("-particles");
    if (i && i + 1 < com_argc) {
        // Text that is not a number reads as 0 and is raised to MIN_BLOBS.
        count = atoi(com_argv[i + 1]);
        if (count < MIN_BLOBS) count = MIN_BLOBS;
        if (count > MAX_PARTICLES_LIMIT) count = MAX_PARTICLES_LIMIT;
        Con_Write("Can't set custom amount of particles.\n");
    }
    pool = static_cast<blob *>(Hunk_AllocName(count * static_cast<int>(sizeof(blob)), "particles-all"));
    r_blob_count = count;
    // Seven points evenly spaced on a unit circle, computed once and scaled by each blob's size in
    // PutFan.
    for (int k = 0; k < 7; k++) {
        double a = 2 * M_PI * k / 7;
        rim_sin[k] = static_cast<float>(std::sin(a));
        rim_cos[k] = static_cast<float>(std::cos(a));
    }
    for (cvar *v : {&r_particles, &gl_trail, &r_particle_dist}) RegisterOnce(v);
    R_ResetBlobs();
}

void R_ResetBlobs() {
    for (blob *&l : r_blob_lists) l = nullptr;
    r_free_blobs = nullptr;
    r_live_blobs = 0;
    // Restarting the clock here keeps the first update after a reset from taking the time before
    // it as one huge step.
    last_update_time = cl.time;
    // Without a pool the free list stays empty, so emitting quietly does nothing.
    if (!pool) return;
    // Walking backwards leaves pool[0] at the front of the free list, so blobs are first handed
    // out in memory order.
    for (int i = r_blob_count - 1; i >= 0; i--) {
        pool[i].next = r_free_blobs;
        r_free_blobs = &pool[i];
    }
}

// Fills up to count blobs of one kind and stops early when the pool runs dry. Nothing is emitted
// while the keys go somewhere other than the game. A null colour selects the preset for the kind.
void R_EmitBlobsColoured(const float *origin, int count, float size, float time, int kind, const float *colour) {
    if (key_dest != key_game) return;
    if (kind < BLOB_SPARKS || kind > BLOB_DEBRIS) return;
    double now = cl.time;
    // The spread is the divisor of a remainder below, so a size under 1 gives 0 and is handled
    // apart; the upper bound keeps the cast to int in range.
    int spread = size >= 1 && size < 1e6f ? static_cast<int>(size) : 0;
    for (int n = 0; n < count; n++) {
        blob *b = TakeBlob(kind);
        if (!b) return;
        // Varies the size from 0.5 to 1.48 times the one asked for: 10 gives 5 to 14.8.
        b->size = size + RandTo(49) * size / 50 - size / 2;
        for (int k = 0; k < 3; k++) b->origin[k] = b->tail[k] = origin[k];
        switch (kind) {
        case BLOB_SPARKS:
            // For sparks the size argument sets speed instead: 100 gives each axis a velocity of
            // -50 to 49, while the drawn size is fixed at 1.
            b->size = 1;
            for (int k = 0; k < 3; k++)
                b->velocity[k] = spread ? static_cast<float>(COM_Rand() % spread) - spread / 2.0f : 0;
            break;
        case BLOB_SMOKE:
            for (int k = 0; k < 3; k++) b->origin[k] = origin[k] + (COM_Rand() * (6.0f / 32767) - 3);
            PlaceTraced(origin, b->origin);
            for (int k = 0; k < 3; k++) b->velocity[k] = COM_Rand() * (6.0f / 32767) - 3;
            break;
        case BLOB_FIRE:
            for (int k = 0; k < 3; k++) b->origin[k] = origin[k] + size / 25 * static_cast<float>(RandTo(79) - 40);
            PlaceTraced(origin, b->origin);
            for (int k = 0; k < 3; k++) b->velocity[k] = size / 25 * static_cast<float>(RandTo(39) - 20);
            break;
        case BLOB_BLOOD:
            // The halving is done on integers and rounds toward zero, so -15..14 becomes whole
            // offsets from -7 to 7.
            for (int k = 0; k < 3; k++) b->origin[k] = origin[k] + static_cast<float>((RandTo(29) - 15) / 2);
            PlaceTraced(origin, b->origin);
            for (int k = 0; k < 3; k++) b->velocity[k] = static_cast<float>(RandTo(39) - 20);
            break;
        default:
            b->velocity[0] = static_cast<float>(RandTo(19) - 10);
            b->velocity[1] = static_cast<float>(RandTo(19) - 10);
            // The vertical range is -15 to 4, so debris mostly starts out downward.
            b->velocity[2] = static_cast<float>(RandTo(19) - 15);
            break;
        }
        b->resting = 0;
        b->expired = 0;
        b->heavy = 0;
        b->birth = b->rest_start = now;
        // Up to 0.96 seconds of extra life keeps a burst from vanishing all at once.
        b->die = now + time + RandTo(24) / 25.0;
        b->brightness = 1;
        if (colour)
            for (int k = 0; k < 3; k++) b->colour[k] = colour[k];
        else
            PresetColour(kind, b->colour);
    }
}

void R_EmitBlobs(const float *origin, int count, float size, float time, int kind) {
    R_EmitBlobsColoured(origin, count, size, time, kind, nullptr);
}

// Returns false when the game does not have the keys or no blob is free. Size does not change how
// a streak is drawn, but it must be above 0 and at most 150 or Expire treats the streak as dead.
bool R_EmitStreak(const float *head, const float *tail, const float *velocity, const float *colour, float size,
                  float time, bool heavy) {
    if (key_dest != key_game) return false;
    blob *b = TakeBlob(BLOB_STREAKS);
    if (!b) return false;
    double now = cl.time;
    for (int k = 0; k < 3; k++) {
        b->origin[k] = head[k];
        b->tail[k] = tail[k];
        b->velocity[k] = velocity[k];
        b->colour[k] = colour[k];
    }
    b->size = size;
    b->heavy = heavy;
    b->resting = 0;
    b->expired = 0;
    b->brightness = 1;
    b->birth = b->rest_start = now;
    b->die = now + time;
    return true;
}

// --- the update --------------------------------------------------------------------------------

namespace {

bool Dead(const blob *b, double now, int list) {
    if (list == BLOB_STREAKS && (b->size > 200 || b->size < 0)) Con_Write("bad particle %d\n", static_cast<int>(b->size));
    // A blob whose die time equals now still lives. Writing the size test as a negation makes NaN
    // count as dead too.
    return b->die < now || b->size > 150 || !(b->size > 0);
}

// Each blob drops the dead ones behind it; the head of a list waits until a
// newer blob comes in front of it.
void Expire(double now) {
    // The inner loop removes a whole run of dead blobs before b moves on. The head is never
    // tested, which is why the walks below check die for themselves.
    for (int list = 0; list < BLOB_LISTS; list++)
        for (blob *b = r_blob_lists[list]; b; b = b->next)
            while (b->next && Dead(b->next, now, list)) {
                blob *gone = b->next;
                b->next = gone->next;
                gone->next = r_free_blobs;
                r_free_blobs = gone;
                r_live_blobs--;
            }
}

// Moves a point by dt × velocity; answers whether it struck the world, and
// then leaves it at the wall with the velocity turned by `factor` × (v · n) n.
bool MoveAndCollide(float *point, float *velocity, float dt, float factor, bool traces) {
    float to[3];
    // A factor of -1 would cancel the speed into the wall and -2 mirrors it. With -1.5, a fall of
    // -100 onto a floor gives along = 150 and leaves +50, a bounce at half speed. With traces off
    // the point passes through walls, and normal is never read.
    for (int k = 0; k < 3; k++) to[k] = point[k] + dt * velocity[k];
    float stop[3], normal[3];
    if (!traces || R_TraceWorld(point, to, stop, normal) >= 1) {
        for (int k = 0; k < 3; k++) point[k] = to[k];
        return false;
    }
    for (int k = 0; k < 3; k++) point[k] = stop[k];
    float along = factor * Dot(velocity, normal);
    for (int k = 0; k < 3; k++) velocity[k] += along * normal[k];
    return true;
}

float Fade(const blob *b, double now, float share) {
    double life = b->die - b->birth;
    double age = now - b->birth;
    return life > 0 ? static_cast<float>(1 - share * age / life) : 0;
}

} // namespace

void R_UpdateBlobs() {
    double now = cl.time;
    float ft = static_cast<float>(now - last_update_time);
    last_update_time = now;
    // Nothing moves while the clock stands still or has jumped back. The stored time is already
    // updated by then, so movement resumes from the new time.
    if (!(ft > 0)) return;
    float dt = 1.5f * ft;
    // Motion and gravity both run on time stretched by 1.5. At gravity 800 and a 0.02 second
    // frame, dt is 0.03 and G 0.294, so debris and sparks gain 2.352 of downward speed.
    float G = sv_gravity.value / 800 * dt * 9.8f;
    bool traces = !Cvar_GetNumber("gl_particledumb");

    Expire(now);

    for (blob *b = r_blob_lists[BLOB_SMOKE]; b; b = b->next) {
        if (b->die < now) continue;
        float to[3];
        for (int k = 0; k < 3; k++)
            to[k] = b->origin[k] + dt * b->velocity[k] + (static_cast<float>(RandTo(3)) - 1.5f) / 16 * dt;
        float stop[3];
        // Smoke does not bounce: touching the world ends its life, and later walks skip it.
        if (traces && R_TraceWorld(b->origin, to, stop, nullptr) < 1) b->die = 0;
        for (int k = 0; k < 3; k++) b->origin[k] = to[k];
        if (b->resting) {
            double span = b->birth - b->rest_start;
            b->brightness = span > 0 ? static_cast<float>(1 + (1 - (now - b->rest_start) / span)) : 1;
            if (now > b->birth) b->resting = 0;
        } else {
            b->brightness = Fade(b, now, 1);
            b->size += b->brightness / 16;
        }
    }
    for (blob *b = r_blob_lists[BLOB_FIRE]; b; b = b->next) {
        if (b->die < now) {
            // After Expire, only the head of this list can be dead. It may wait there for many
            // updates, and the flag limits it to one puff of smoke. Emitting during this walk is
            // fine because it touches only the free list and the smoke list, which has already
            // been updated.
            if (!b->expired) {
                b->expired = 1;
                R_EmitBlobs(b->origin, 1, 4, 1, BLOB_SMOKE);
            }
            continue;
        }
        MoveAndCollide(b->origin, b->velocity, dt, -2, traces);
        b->brightness = Fade(b, now, 0.8f);
    }
    for (blob *b = r_blob_lists[BLOB_DEBRIS]; b; b = b->next) {
        if (b->die < now) continue;
        b->velocity[2] -= 8 * G;
        MoveAndCollide(b->origin, b->velocity, dt, -1.3f, traces);
        b->brightness = Fade(b, now, 1);
    }
    for (blob *b = r_blob_lists[BLOB_SPARKS]; b; b = b->next) {
        if (b->die < now) continue;
        b->velocity[2] -= 8 * G;
        MoveAndCollide(b->origin, b->velocity, dt, -1.5f, traces);
        b->brightness = Fade(b, now, 1);
    }
    for (blob *b = r_blob_lists[BLOB_BLOOD]; b; b = b->next) {
        if (b->die < now) continue;
        if (!b->resting) {
            b->velocity[2] -= G / 4;
            // Blood loses just a tenth of its speed into the wall at each hit, so it clings rather
            // than bounces. Once a hit leaves it slower than 0.2 (0.04 is the square), it stops
            // moving and only fades.
            if (MoveAndCollide(b->origin, b->velocity, dt, -0.1f, traces) && Dot(b->velocity, b->velocity) < 0.04f)
                b->resting = 1;
        }
        b->brightness = Fade(b, now, 1);
    }
    for (blob *b = r_blob_lists[BLOB_STREAKS]; b; b = b->next) {
        if (b->die < now) continue;
        if (b->heavy) b->velocity[2] -= 10 * G;
        // The tail needs the velocity from before the head's collision, which may turn
        // b->velocity. Each end is traced separately, and only the head's result is kept for the
        // next update.
        float v[3] = {b->velocity[0], b->velocity[1], b->velocity[2]};
        MoveAndCollide(b->origin, b->velocity, dt, -0.1f, traces);
        MoveAndCollide(b->tail, v, dt, -0.1f, traces);
        b->brightness = Fade(b, now, 1);
    }
}

// --- drawing -------------------------------------------------------------------------------------

namespace {

struct fan_vertex {
    float xyz[3];
    uint8_t rgba[4];
};
constexpr int kBatchBlobs = 512;
// Room for 512 fans of 7 triangles, 10752 vertices in all. DrawStreaks borrows the same buffer for
// at most 5120 lines, or 10240 vertices.
fan_vertex fans[kBatchBlobs * 21];
int fan_blobs;

// Clamps before the cast, as converting an out-of-range float to a byte is undefined; NaN becomes
// 0. A value of 0.25 gives 63.
uint8_t Byte(float v) {
    if (!(v > 0)) return 0;
    return v >= 1 ? 255 : static_cast<uint8_t>(v * 255);
}

// Expects the vertex and colour arrays to be enabled by R_DrawBlobs. The data is read from client
// memory during the draw call, so the buffer can be refilled straight after it.
void FlushFans() {
    if (!fan_blobs) return;
    glVertexPointer(3, GL_FLOAT, sizeof(fan_vertex), fans[0].xyz);
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(fan_vertex), fans[0].rgba);
    glDrawArrays(GL_TRIANGLES, 0, fan_blobs * 21);
    r_stats.batches++;
    fan_blobs = 0;
}

// One fan as seven triangles around its centre.
void PutFan(const float *centre, const float *rim_origin, float size, const uint8_t *inner, const uint8_t *outer) {
    float rim[8][3];
    // Building the rim from the view's up and right vectors turns the fan toward the viewer.
    for (int i = 0; i < 7; i++)
        for (int k = 0; k < 3; k++) rim[i][k] = rim_origin[k] + size * (vup[k] * rim_sin[i] + vright[k] * rim_cos[i]);
    // Repeating the first rim point lets the seventh triangle close the circle without a wrapped
    // index.
    memcpy(rim[7], rim[0], sizeof rim[0]);
    fan_vertex *v = &fans[fan_blobs * 21];
    for (int i = 0; i < 7; i++, v += 3) {
        memcpy(v[0].xyz, centre, sizeof v[0].xyz);
        memcpy(v[0].rgba, inner, 4);
        memcpy(v[1].xyz, rim[i], sizeof v[1].xyz);
        memcpy(v[1].rgba, outer, 4);
        memcpy(v[2].xyz, rim[i + 1], sizeof v[2].xyz);
        memcpy(v[2].rgba, outer, 4);
    }
    if (++fan_blobs == kBatchBlobs) FlushFans();
}

void DrawList(int list, double now) {
    for (const blob *b = r_blob_lists[list]; b; b = b->next) {
        if (b->die < now) continue;
        float br = b->brightness;
        // Brightness scales both colour and alpha, so under additive blending the centre's light
        // falls with its square: at 0.5 it adds a quarter.
        uint8_t inner[4] = {Byte(b->colour[0] * br), Byte(b->colour[1] * br), Byte(b->colour[2] * br), Byte(br)};
        // Zero alpha at the rim makes the glow melt into the background; the rim colour only tints
        // the blend in between.
        uint8_t outer[4] = {0, 0, 0, 0};
        if (list == BLOB_FIRE || list == BLOB_BLOOD) outer[0] = Byte(0.25f);
        if (list == BLOB_SPARKS || list == BLOB_DEBRIS)
            for (int k = 0; k < 3; k++) outer[k] = inner[k] / 2;
        float centre[3];
        for (int k = 0; k < 3; k++) centre[k] = b->origin[k];
        if (list == BLOB_SPARKS)
            for (int k = 0; k < 3; k++) centre[k] -= 0.25f * b->velocity[k];
        PutFan(centre, b->origin, list == BLOB_DEBRIS ? 1 : b->size, inner, outer);
    }
    // The rest must go out before the caller changes the blending or DrawStreaks overwrites the
    // shared buffer.
    FlushFans();
}

// Streaks as lines from the bright head to the dark tail.
void DrawStreaks(double now) {
    int n = 0;
    for (const blob *b = r_blob_lists[BLOB_STREAKS]; b; b = b->next) {
        if (b->die < now) continue;
        float br = b->brightness;
        fan_vertex *v = &fans[n * 2];
        memcpy(v[0].xyz, b->origin, sizeof v[0].xyz);
        memcpy(v[1].xyz, b->tail, sizeof v[1].xyz);
        for (int k = 0; k < 3; k++) {
            v[0].rgba[k] = Byte(b->colour[k] * br);
            v[1].rgba[k] = v[0].rgba[k] / 2;
        }
        v[0].rgba[3] = Byte(br);
        v[1].rgba[3] = 0;
        // Draws a full buffer and starts over, so the number of streaks is not limited by its
        // size.
        if (++n == kBatchBlobs * 10) {
            glVertexPointer(3, GL_FLOAT, sizeof(fan_vertex), fans[0].xyz);
            glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(fan_vertex), fans[0].rgba);
            glDrawArrays(GL_LINES, 0, n * 2);
            r_stats.batches++;
            n = 0;
        }
    }
    if (!n) return;
    glVertexPointer(3, GL_FLOAT, sizeof(fan_vertex), fans[0].xyz);
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(fan_vertex), fans[0].rgba);
    glDrawArrays(GL_LINES, 0, n * 2);
    r_stats.batches++;
}

} // namespace

void R_DrawBlobs() {
    if (!gl_available || !r_live_blobs) return;
    double now = cl.time;
    GL_DisableMultitexture();
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    // Blobs are still hidden by nearer walls, but writing no depth keeps them from cutting holes
    // in each other.
    glDepthMask(GL_FALSE);
    glShadeModel(GL_SMOOTH);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    fan_blobs = 0;
    for (int list : {BLOB_SPARKS, BLOB_SMOKE, BLOB_FIRE, BLOB_BLOOD}) DrawList(list, now);
    DrawStreaks(now);
    // Debris is dark, and adding light could not show that; normal blending lets it cover what is
    // behind it.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    DrawList(BLOB_DEBRIS, now);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // Drawing with a colour array leaves the current colour undefined, so white is set again for
    // whatever draws next.
    glColor4f(1, 1, 1, 1);
}

void R_UpdateAndDrawBlobs() {
    // Updating first lets the drawing use this frame's positions and brightness.
    R_UpdateBlobs();
    R_DrawBlobs();
}
