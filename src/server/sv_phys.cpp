// Server physics: one frame advances every entity by its movement type
// (thinking, gravity, sliding, stairs, bouncing, pushers, attachments and
// attraction), with the client sequence around the player entities.
#include "core/console.h"
#include "core/host.h"
#include "core/vecmath.h"
#include "render/r_fx.h"
#include "server/server.h"
#include "server/world.h"

#include <cmath>
#include <cstring>

// A frame runs the program's start function, visits the live edicts in index order and then
// advances sv.time, so the whole pass works from one start time. Slots 1 to maxclients take the
// client sequence, while the others go through a switch on movetype. The handlers share a think
// call bounded by the frame, a single traced push and a slide of several bumps, and SV_Impact
// reports contacts to the program. Program code may free the entity being moved, so handlers test
// the free flag after such steps before going on. Pushers keep their own clock in local_time and
// take back the whole move when something blocks them.
cvar sv_gravity = CVAR_INIT(sv_gravity, "800", 1, 1);
cvar sv_maxvelocity = CVAR_INIT(sv_maxvelocity, "2000", 0, 0);
cvar sv_stepsize = CVAR_INIT(sv_stepsize, "18", 0, 0);
cvar sv_nostep = CVAR_INIT(sv_nostep, "0", 0, 0);
cvar sv_friction = CVAR_INIT(sv_friction, "4", 0, 1);
cvar sv_stopspeed = CVAR_INIT(sv_stopspeed, "100", 0, 0);
cvar edgefriction = CVAR_INIT(edgefriction, "2", 0, 0);
cvar extra_fx = CVAR_INIT(extra_fx, "1", 1, 0);

// Local effects of impacts; the renderer and the sound system own them. A
// dedicated server never calls them.
struct sfx_t;
sfx_t *S_PreloadSound(const char *name);
void S_StartSound(int entity, int channel, sfx_t *sfx, const float *origin, float volume, float attenuation);

// A name that is already registered is skipped, so calling this again does not register a variable
// twice.
void SV_RegisterPhysicsVariables() {
    for (cvar *v : {&sv_gravity, &sv_maxvelocity, &sv_stepsize, &sv_nostep, &sv_friction, &sv_stopspeed,
                    &edgefriction, &extra_fx})
        if (!Cvar_Find(v->name)) Cvar_RegisterVariable(v);
}

enum { MAX_CLIP_PLANES = 20 };

// The program stores flags and movetype as floats. The bit work is done on an int and written
// back, which is exact as long as the value stays within the 24 bits a float can hold.
static inline int Flags(const edict *e) { return Cvar_Truncate(e->v.flags); }
static inline void SetFlag(edict *e, int bit) { e->v.flags = static_cast<float>(Flags(e) | bit); }
static inline void ClearFlag(edict *e, int bit) { e->v.flags = static_cast<float>(Flags(e) & ~bit); }
static inline int MoveType(const edict *e) { return Cvar_Truncate(e->v.movetype); }
static inline float FrameTime() { return static_cast<float>(frame_time); }

// The client entity whose physics is running (null for other entities).
static edict *sv_phys_player;

static edict *EntityField(entref_t ref) {
    // A reference in a field is program data: a bad one is a program error.
    return PROG_TO_EDICT(ref);
}

// Overwrites self and other without restoring them. Callers that may themselves be running inside
// a program call, such as SV_Impact, save and restore both around it.
static void CallProgram(pr_func f, edict *self, edict *other) {
    pr_system->self = EDICT_TO_PROG(self);
    pr_system->other = EDICT_TO_PROG(other);
    PR_ExecuteProgram(f);
}

// --- small pieces ----------------------------------------------------------------------------
bool SV_RunEntityThink(edict *e) {
    float think = e->v.next_think;
    // Zero or less means nothing is scheduled. A think due after the end of this frame waits; with
    // sv.time 10 and a frame of 0.05, anything up to 10.05 runs now.
    if (think <= 0 || think > sv.time + frame_time) return true;
    // An overdue think runs at the current time, so the program does not see its clock go
    // backwards.
    if (think < sv.time) think = static_cast<float>(sv.time);
    // Cleared before the call, because the think function may schedule its successor; clearing
    // afterwards would wipe that out.
    e->v.next_think = 0;
    pr_system->time = think;
    CallProgram(e->v.think_function, e, sv.edicts);
    // False means that the think freed the entity, and the caller must not touch it any further.
    return !e->free;
}

// An exponent of all ones marks both infinity and NaN, so one mask catches the two. For instance
// 1.0f is 0x3f800000 and passes, while infinity is 0x7f800000 and is caught.
static bool NotFinite(float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    return (bits & 0x7f800000u) == 0x7f800000u;
}

// Bad components are zeroed first, since a single NaN would spoil the length computed below. The
// speed limit then scales all three axes alike to keep the direction: (1500, 2000, 0) has length
// 2500, so with a limit of 2000 it becomes (1200, 1600, 0).
void SV_ClampVelocity(edict *e) {
    for (int i = 0; i < 3; i++) {
        if (NotFinite(e->v.velocity[i])) {
            Con_Write("Got a NaN velocity on %s\n", PR_GetString(e->v.classname));
            e->v.velocity[i] = 0;
        }
        if (NotFinite(e->v.origin[i])) {
            Con_Write("Got a NaN origin on %s\n", PR_GetString(e->v.classname));
            e->v.origin[i] = 0;
        }
    }
    double len = std::sqrt(double(Dot(e->v.velocity, e->v.velocity)));
    if (len > sv_maxvelocity.value) {
        double scale = sv_maxvelocity.value / len;
        for (int i = 0; i < 3; i++) e->v.velocity[i] = static_cast<float>(e->v.velocity[i] * scale);
    }
}

void SV_ApplyGravity(edict *e) {
    float factor = 1;
    if (eval_gravity) {
        // A per-entity value of zero counts as unset and leaves normal gravity. With 0.5, gravity
        // 800 and a frame of 0.05, the entity gains 20 units per second downwards instead of 40.
        float g = ED_FieldAt(e, eval_gravity)->f;
        if (g) factor = g;
    }
    e->v.velocity[2] -= factor * sv_gravity.value * FrameTime();
}

// Removes the part of the velocity that runs into the plane, times overbounce. Falling at -200
// onto a flat floor gives 0 with overbounce 1 and +100 with 1.5. The result has bit 1 for a plane
// facing upwards and bit 2 for a vertical one. The backoff is computed before out is written, so
// in and out may be the same array, as in SV_Physics_Toss.
int SV_SlideVelocity(const float *in, const float *normal, float *out, float overbounce) {
    int blocked = 0;
    if (normal[2] > 0) blocked |= 1;
    if (!normal[2]) blocked |= 2;
    float backoff = Dot(in, normal) * overbounce;
    for (int i = 0; i < 3; i++) {
        float change = normal[i] * backoff;
        out[i] = in[i] - change;
        // Tiny leftovers are snapped to zero, so rounding does not keep an entity creeping along a
        // surface.
        if (out[i] > -0.1f && out[i] < 0.1f) out[i] = 0;
    }
    return blocked;
}

static void LocalImpactSound(const char *name, const float *origin) {
    sfx_t *sfx = S_PreloadSound(name);
    if (sfx) S_StartSound(-1, 0, sfx, origin, 1, 1);
}

// Gives both sides their touch call, each seen as self once, and skips a side that is SOLID_NOT.
// Either call may free either entity, so callers check the free flag afterwards.
void SV_Impact(edict *e1, edict *e2) {
    // A contact can arise while a program function is already running, for example through a move
    // it asked for, so its self and other have to survive the nested calls.
    entref_t old_self = pr_system->self, old_other = pr_system->other;
    pr_system->time = static_cast<float>(sv.time);
    if (e1->v.touch_function && e1->v.solid != SOLID_NOT) CallProgram(e1->v.touch_function, e1, e2);
    if (e2->v.touch_function && e2->v.solid != SOLID_NOT) CallProgram(e2->v.touch_function, e2, e1);
    pr_system->self = old_self;
    pr_system->other = old_other;

    // Splashes and ricochets are local effects: a dedicated server has no view to show them.
    if (is_dedicated || !extra_fx.value) return;
    if (!MoveType(e1) || !MoveType(e2)) return;
    if (Flags(e1) & (FL_ONGROUND | FL_CLIENT | FL_INWATER | FL_NOTARGET)) return;
    int s1 = Cvar_Truncate(e1->v.solid), s2 = Cvar_Truncate(e2->v.solid);
    if ((s1 & 1) || (s2 & 1)) return;
    double sum = 0;
    for (int i = 0; i < 3; i++) sum += double(e1->v.velocity[i]) + e2->v.velocity[i];
    if (Cvar_Truncate(sum) <= 0) return;
    float mid[3];
    for (int i = 0; i < 3; i++) mid[i] = 0.5f * (e1->v.origin[i] + e2->v.origin[i]);
    R_FxRainSplash(mid);
    R_FxRainSplash(e1->v.origin);
    R_FxRainSplash(e2->v.origin);
    if (!Str_Cmp(PR_GetString(e1->v.classname), "spike")) {
        // A nonzero remainder, four values out of five, plays the plain hit. In the other case r
        // runs from 0 to 3, and both 0 and 3 select the third ricochet.
        if (COM_Rand() % 5) {
            LocalImpactSound("weapons/tink1.wav", e1->v.origin);
        } else {
            int r = COM_Rand() & 3;
            LocalImpactSound(r == 1 ? "weapons/ric1.wav" : r == 2 ? "weapons/ric2.wav" : "weapons/ric3.wav",
                             e1->v.origin);
        }
    }
}

// --- sliding ------------------------------------------------------------------------------------
int SV_FlyMove(edict *e, float time, trace *step_trace) {
    // The planes touched since the box last made progress. The new velocity must not point into
    // any of them, or the next bump would hit the same corner again.
    float planes[MAX_CLIP_PLANES][3];
    float primal_velocity[3], original_velocity[3], new_velocity[3];
    int numplanes = 0, blocked = 0;
    for (int i = 0; i < 3; i++) primal_velocity[i] = original_velocity[i] = e->v.velocity[i];
    float time_left = time;

    // Each pass traces the remaining time in a straight line, then bends the velocity along what
    // was hit. Four passes bound the work in tight corners. The origin is changed without
    // relinking, so the caller has to call SV_Link.
    for (int bump = 0; bump < 4; bump++) {
        if (!e->v.velocity[0] && !e->v.velocity[1] && !e->v.velocity[2]) break;
        float end[3];
        for (int i = 0; i < 3; i++) end[i] = e->v.origin[i] + time_left * e->v.velocity[i];
        trace t = SV_Trace(e->v.origin, e->v.mins, e->v.maxs, end, MOVE_NORMAL, e);
        // The box starts inside solid, so no direction can be trusted: stop dead and report both
        // floor and wall.
        if (t.all_solid) {
            for (int i = 0; i < 3; i++) e->v.velocity[i] = 0;
            return 3;
        }
        // Real movement leaves the earlier planes behind, so the list restarts and clipping begins
        // from the velocity that is current here.
        if (t.fraction > 0) {
            for (int i = 0; i < 3; i++) {
                e->v.origin[i] = t.end_pos[i];
                original_velocity[i] = e->v.velocity[i];
            }
            numplanes = 0;
        }
        if (t.fraction == 1) break;
        if (!t.ent) Host_Error("SV_FlyMove: !trace.ent");

        // A normal with z above 0.7 is a slope of less than about 45 degrees, which counts as
        // ground to stand on.
        if (t.plane.normal[2] > 0.7f) {
            blocked |= 1;
            SetFlag(e, FL_ONGROUND);
            e->v.ground_entity = EDICT_TO_PROG(t.ent);
        }
        // Only exactly vertical planes count as walls. The trace is handed out so that the walking
        // code can apply friction against that wall.
        if (!t.plane.normal[2]) {
            blocked |= 2;
            if (step_trace) *step_trace = t;
        }
        SV_Impact(e, t.ent);
        if (e->free) break;

        // Only the unused share of the time remains: after a hit at fraction 0.25, a slide of 0.1
        // seconds has 0.075 left.
        time_left -= time_left * t.fraction;
        if (numplanes >= MAX_CLIP_PLANES) {
            for (int i = 0; i < 3; i++) e->v.velocity[i] = 0;
            return 3;
        }
        for (int i = 0; i < 3; i++) planes[numplanes][i] = t.plane.normal[i];
        numplanes++;

        int i;
        // Looks for one plane whose clipped velocity does not run into any of the others. Moving
        // at (100, 50, 0) against a single wall with normal (-1, 0, 0) gives (0, 50, 0), which is
        // accepted at once.
        for (i = 0; i < numplanes; i++) {
            SV_SlideVelocity(original_velocity, planes[i], new_velocity, 1);
            int j;
            for (j = 0; j < numplanes; j++)
                if (j != i && Dot(new_velocity, planes[j]) < 0) break;
            if (j == numplanes) break;
        }
        if (i != numplanes) {
            for (int k = 0; k < 3; k++) e->v.velocity[k] = new_velocity[k];
        } else {
            // No single plane works. Two planes still leave the crease between them; with more, or
            // with just one, there is no way out, and 7 reports a dead stop.
            if (numplanes != 2) {
                for (int k = 0; k < 3; k++) e->v.velocity[k] = 0;
                return 7;
            }
            // The cross product runs along the crease, and only the velocity in that direction is
            // kept. For walls with normals (-1, 0, 0) and (0, -1, 0) it is (0, 0, 1), so (100,
            // 100, -50) becomes (0, 0, -50): the box falls down the corner but goes no further
            // into it.
            float dir[3] = {planes[0][1] * planes[1][2] - planes[0][2] * planes[1][1],
                            planes[0][2] * planes[1][0] - planes[0][0] * planes[1][2],
                            planes[0][0] * planes[1][1] - planes[0][1] * planes[1][0]};
            float d = Dot(dir, e->v.velocity);
            for (int k = 0; k < 3; k++) e->v.velocity[k] = dir[k] * d;
        }
        // Turning back against the first direction would make the box jitter in corners.
        if (Dot(e->v.velocity, primal_velocity) <= 0) {
            for (int k = 0; k < 3; k++) e->v.velocity[k] = 0;
            return blocked;
        }
    }
    return blocked;
}

// One straight trace without sliding: the entity stops at the first contact, is relinked and then
// reports the hit. Linking and touching can both run program code, so callers look at e->free
// before using the entity, while the returned trace is a copy and stays valid.
trace SV_PushEntity(edict *e, const float *move) {
    float end[3];
    for (int i = 0; i < 3; i++) end[i] = e->v.origin[i] + move[i];
    int kind = MOVE_NORMAL;
    // The missile test comes first, so a flying missile keeps MOVE_MISSILE even if it is a trigger
    // or not solid.
    if (MoveType(e) == MOVETYPE_FLYMISSILE) kind = MOVE_MISSILE;
    else if (e->v.solid == SOLID_TRIGGER || e->v.solid == SOLID_NOT) kind = MOVE_NOMONSTERS;
    trace t = SV_Trace(e->v.origin, e->v.mins, e->v.maxs, end, kind, e);
    for (int i = 0; i < 3; i++) e->v.origin[i] = t.end_pos[i];
    SV_Link(e, true);
    if (t.ent) SV_Impact(e, t.ent);
    return t;
}

// --- walking ------------------------------------------------------------------------------------
static void SV_WallFriction(edict *e, const trace *t) {
    float forward[3], right[3], up[3];
    AngleVectors(e->v.view_angles, forward, right, up);
    float d = Dot(t->plane.normal, forward) + 0.5f;
    if (d >= 0) return;
    float i = Dot(t->plane.normal, e->v.velocity);
    float side[3];
    for (int k = 0; k < 3; k++) side[k] = e->v.velocity[k] - t->plane.normal[k] * i;
    e->v.velocity[0] = side[0] * (1 + d);
    e->v.velocity[1] = side[1] * (1 + d);
}

// Handles a walker that is wedged although it still has speed. From the same start it tries a 2
// unit nudge in eight directions, straight ones before diagonals, each followed by a 0.1 second
// slide. More than 4 units gained on x or y counts as free. If no direction works, the velocity is
// zeroed and 7 is returned.
static int SV_TryUnstick(edict *e, const float *oldvel) {
    static const float nudges[8][2] = {{2, 0}, {0, 2}, {-2, 0}, {0, -2}, {2, 2}, {-2, 2}, {2, -2}, {-2, -2}};
    float oldorg[3] = {e->v.origin[0], e->v.origin[1], e->v.origin[2]};
    trace steptrace;
    for (const auto &n : nudges) {
        float dir[3] = {n[0], n[1], 0};
        SV_PushEntity(e, dir);
        if (e->free) return 0;
        e->v.velocity[0] = oldvel[0];
        e->v.velocity[1] = oldvel[1];
        e->v.velocity[2] = 0;
        int clip = SV_FlyMove(e, 0.1f, &steptrace);
        if (std::fabs(oldorg[1] - e->v.origin[1]) > 4 || std::fabs(oldorg[0] - e->v.origin[0]) > 4) return clip;
        // Each attempt has to start from the same spot, or failed nudges would add up.
        for (int i = 0; i < 3; i++) e->v.origin[i] = oldorg[i];
    }
    for (int i = 0; i < 3; i++) e->v.velocity[i] = 0;
    return 7;
}

// First slides normally. If that hits a wall and the walker may step, it starts over from the old
// origin: up by sv_stepsize, forward with the horizontal velocity, then down again. The second
// result stands only if the way down ends on walkable ground. The origin can be left unlinked, and
// the frame code links it afterwards.
void SV_WalkSlideMove(edict *e) {
    bool oldonground = Flags(e) & FL_ONGROUND;
    // Cleared up front because SV_FlyMove only ever sets the flag; this way it reflects the
    // contacts of this move. The old value decides below whether a step is allowed.
    ClearFlag(e, FL_ONGROUND);
    float oldorg[3], oldvel[3];
    for (int i = 0; i < 3; i++) {
        oldorg[i] = e->v.origin[i];
        oldvel[i] = e->v.velocity[i];
    }
    trace steptrace;
    // SV_FlyMove writes this only on meeting a vertical plane. If neither slide does so, the zero
    // normal gives d = 0.5 in SV_WallFriction, which then changes nothing.
    memset(&steptrace, 0, sizeof steptrace);
    int clip = SV_FlyMove(e, FrameTime(), &steptrace);
    if (!(clip & 2)) return;
    if (e->free) return;
    // No stepping in mid-air, unless the entity is in water, where it may climb out over a ledge.
    if (!oldonground && e->v.water_level == 0) return;
    if (MoveType(e) != MOVETYPE_WALK) return;
    if (sv_nostep.value) return;
    if (sv_phys_player && (Flags(sv_phys_player) & FL_WATERJUMP)) return;

    // Result of the plain slide, kept as the fallback in case the step does not land on a floor.
    float nosteporg[3], nostepvel[3];
    for (int i = 0; i < 3; i++) {
        nosteporg[i] = e->v.origin[i];
        nostepvel[i] = e->v.velocity[i];
        e->v.origin[i] = oldorg[i];
    }
    float upmove[3] = {0, 0, sv_stepsize.value};
    // The way down undoes the lift and adds this frame's fall. With a step of 18, a vertical speed
    // of -40 and a frame of 0.05 it is -20.
    float downmove[3] = {0, 0, -sv_stepsize.value + oldvel[2] * FrameTime()};

    SV_PushEntity(e, upmove);
    if (e->free) return;
    e->v.velocity[0] = oldvel[0];
    e->v.velocity[1] = oldvel[1];
    e->v.velocity[2] = 0;
    clip = SV_FlyMove(e, FrameTime(), &steptrace);
    if (e->free) return;
    // Less than 1/32 unit of progress on both axes, despite a contact, means that the raised slide
    // is wedged too.
    if (clip && std::fabs(oldorg[1] - e->v.origin[1]) < 0.03125f && std::fabs(oldorg[0] - e->v.origin[0]) < 0.03125f)
        clip = SV_TryUnstick(e, oldvel);
    if (e->free) return;
    if (clip & 2) SV_WallFriction(e, &steptrace);

    trace downtrace = SV_PushEntity(e, downmove);
    if (e->free) return;
    if (downtrace.plane.normal[2] > 0.7f) {
        if (e->v.solid == SOLID_BSP) {
            SetFlag(e, FL_ONGROUND);
            e->v.ground_entity = EDICT_TO_PROG(downtrace.ent ? downtrace.ent : sv.edicts);
        }
    } else {
        // The step went nowhere flat: keep the plain slide instead.
        for (int i = 0; i < 3; i++) {
            e->v.origin[i] = nosteporg[i];
            e->v.velocity[i] = nostepvel[i];
        }
    }
}

// old_origin holds the last position found unblocked, and it is refreshed whenever the current one
// is fine. A stuck entity goes back there first. If that is blocked as well, a random search
// around the current origin may follow, and failing everything the entity stays where it was.
void SV_FreeStuckEntity(edict *e) {
    if (!SV_PositionBlocked(e)) {
        for (int i = 0; i < 3; i++) e->v.old_origin[i] = e->v.origin[i];
        return;
    }
    float org[3] = {e->v.origin[0], e->v.origin[1], e->v.origin[2]};
    for (int i = 0; i < 3; i++) e->v.origin[i] = e->v.old_origin[i];
    if (!SV_PositionBlocked(e)) {
        Con_DevWrite("Unstuck - TestEntityPos.\n");
        SV_Link(e, true);
        return;
    }
    if (COM_Rand() & 1) {
        // Covers heights from -32 to 63 in columns up to one unit away, lowest first, and skips
        // candidates at random. A failed search can therefore still succeed in a later frame with
        // other candidates.
        for (int z = -32; z < 64; z++)
            for (int x = -1; x <= 1; x++)
                for (int y = -1; y <= 1; y++) {
                    if (!(COM_Rand() & 1)) continue;
                    e->v.origin[0] = org[0] + x;
                    e->v.origin[1] = org[1] + y;
                    e->v.origin[2] = org[2] + z;
                    if (!SV_PositionBlocked(e)) {
                        Con_DevWrite("Unstuck - ReTest.\n");
                        SV_Link(e, true);
                        return;
                    }
                }
    }
    for (int i = 0; i < 3; i++) e->v.origin[i] = org[i];
    Con_DevWrite("player is stuck.\n");
}

// Probes up to three heights: one unit above the bottom of the box, its middle and the eyes. With
// z bounds of -24 and 32 the first two lie at -23 and +4 from the origin. Each probe runs only if
// the one below was wet. True means level 2 or 3, and the walking code then leaves gravity out.
bool SV_UpdateWaterLevel(edict *e) {
    float point[3] = {e->v.origin[0], e->v.origin[1], e->v.origin[2] + e->v.mins[2] + 1};
    e->v.water_level = 0;
    e->v.water_type = CONTENTS_EMPTY;
    int cont = SV_PointContents(point);
    // Contents are negative numbers, and the other liquids lie below water, so this comparison
    // covers them too.
    if (cont <= CONTENTS_WATER) {
        e->v.water_type = static_cast<float>(cont);
        e->v.water_level = 1;
        point[2] = e->v.origin[2] + (e->v.mins[2] + e->v.maxs[2]) * 0.5f;
        cont = SV_PointContents(point);
        if (cont <= CONTENTS_WATER) {
            e->v.water_level = 2;
            point[2] = e->v.origin[2] + e->v.view_offset[2];
            cont = SV_PointContents(point);
            if (cont <= CONTENTS_WATER) e->v.water_level = 3;
        }
    }
    return e->v.water_level > 1;
}

static void SV_WaterLevelChange(edict *e) {
    int cont = SV_PointContents(e->v.origin);
    // Zero means that the entity has not been classified yet. It takes its first contents
    // silently, so something spawned in water makes no splash.
    if (!e->v.water_type) {
        e->v.water_type = static_cast<float>(cont);
        e->v.water_level = 1;
        return;
    }
    if (cont <= CONTENTS_WATER) {
        // The stored type is still that of the last check, so the sound plays only on crossing the
        // surface and not on each check under water.
        if (e->v.water_type == float(CONTENTS_EMPTY)) SV_StartSound(e, 0, "misc/h2ohit1.wav", 255, 1);
        e->v.water_type = static_cast<float>(cont);
        e->v.water_level = 1;
    } else {
        if (e->v.water_type != float(CONTENTS_EMPTY)) SV_StartSound(e, 0, "misc/h2ohit1.wav", 255, 1);
        e->v.water_type = CONTENTS_EMPTY;
        e->v.water_level = static_cast<float>(cont);
    }
}

// --- movement types ---------------------------------------------------------------------------
static void SV_Physics_Toss(edict *e) {
    if (!SV_RunEntityThink(e)) return;
    // A resting entity costs nothing more until the flag is cleared, which a pusher does when it
    // moves the entity.
    if (Flags(e) & FL_ONGROUND) return;
    SV_ClampVelocity(e);
    int mt = MoveType(e);
    if (mt != MOVETYPE_FLY && mt != MOVETYPE_FLYMISSILE && mt != MOVETYPE_FLY_NOGRAVITY) SV_ApplyGravity(e);
    for (int i = 0; i < 3; i++) e->v.angles[i] += FrameTime() * e->v.angular_velocity[i];
    float move[3];
    for (int i = 0; i < 3; i++) move[i] = e->v.velocity[i] * FrameTime();
    trace t = SV_PushEntity(e, move);
    if (t.fraction == 1 || e->free) return;
    // A bounce keeps half the speed of impact. Hitting the floor at -100 gives +50, which is below
    // the limit of 60 tested next, so the entity comes to rest; at -200 it rises with +100 and
    // flies on.
    SV_SlideVelocity(e->v.velocity, t.plane.normal, e->v.velocity, mt == MOVETYPE_BOUNCE ? 1.5f : 1);
    if (t.plane.normal[2] > 0.7f && (e->v.velocity[2] < 60 || mt != MOVETYPE_BOUNCE)) {
        SetFlag(e, FL_ONGROUND);
        e->v.ground_entity = EDICT_TO_PROG(t.ent ? t.ent : sv.edicts);
        for (int i = 0; i < 3; i++) e->v.velocity[i] = e->v.angular_velocity[i] = 0;
    }
    SV_WaterLevelChange(e);
}

static void SV_Physics_Step(edict *e) {
    if (!(Flags(e) & (FL_FLY | FL_SWIM | FL_ONGROUND))) {
        // Taken before the move, since landing removes the falling speed. With gravity 800 the
        // landing counts as hard when the fall is faster than 80 units per second.
        bool hard = e->v.velocity[2] < sv_gravity.value * -0.1f;
        SV_ApplyGravity(e);
        SV_ClampVelocity(e);
        SV_FlyMove(e, FrameTime(), nullptr);
        if (e->free) return;
        SV_Link(e, true);
        if (e->free) return;
        if ((Flags(e) & FL_ONGROUND) && hard) {
            SV_StartSound(e, 0, "demon/dland2.wav", 255, 1);
            if (!is_dedicated && extra_fx.value > 1) {
                float org[3] = {e->v.origin[0], e->v.origin[1], e->v.origin[2] - e->v.maxs[2]};
                R_FxRainSplash(org);
            }
        }
    }
    // Unlike in the other handlers, thinking comes after the movement here, so the program sees
    // the new position and ground flag.
    if (!SV_RunEntityThink(e)) return;
    SV_WaterLevelChange(e);
}

static void SV_Physics_Noclip(edict *e, bool client) {
    if (!SV_RunEntityThink(e)) return;
    if (!client)
        for (int i = 0; i < 3; i++) e->v.angles[i] += FrameTime() * e->v.angular_velocity[i];
    for (int i = 0; i < 3; i++) e->v.origin[i] += FrameTime() * e->v.velocity[i];
    // For a client this is left to SV_Physics_Client, which links after every movement type.
    if (!client) SV_Link(e, false);
}

// The enhanced layout's field_strength; programs of the standard layout have none.
static float FieldStrength(edict *e) {
    // The field exists only in the larger layout, so reading it from a smaller one would go past
    // the entity's data. Zero turns the attraction off.
    if (old_progsdat.value || progs.entity_fields < PR_ENHANCED_FIELDS) return 0;
    return ED_ExtVars(e)->field_strength;
}

static void SV_Attract(edict *e, const float *target) {
    float k = FrameTime() * FieldStrength(e);
    for (int i = 0; i < 3; i++) e->v.velocity[i] += (target[i] - e->v.origin[i]) * k;
}

// Keeps the entity fixed to aim_entity while that one turns. Three fields are reused: view_offset
// is the position offset, punch_angles the target angles for which that offset holds, and
// view_angles the angles added to the target's.
static void SV_Physics_AttachRotate(edict *e) {
    if (!SV_RunEntityThink(e)) return;
    edict *t = EntityField(e->v.aim_entity);
    // The target still has its reference angles, so the offset applies unrotated.
    if (t->v.angles[0] == e->v.punch_angles[0] && t->v.angles[1] == e->v.punch_angles[1] &&
        t->v.angles[2] == e->v.punch_angles[2]) {
        for (int i = 0; i < 3; i++) e->v.origin[i] = t->v.origin[i] + e->v.view_offset[i];
    } else {
        // The offset is first expressed through the axes of the reference angles and then resolved
        // along the target's present axes. Pitch is negated in both steps, and the two signs must
        // stay in agreement.
        float a[3] = {-e->v.punch_angles[0], e->v.punch_angles[1], e->v.punch_angles[2]};
        float f[3], r[3], u[3];
        AngleVectors(a, f, r, u);
        float offset[3];
        for (int i = 0; i < 3; i++)
            offset[i] = f[i] * e->v.view_offset[0] + r[i] * e->v.view_offset[1] + u[i] * e->v.view_offset[2];
        float b[3] = {-t->v.angles[0], t->v.angles[1], t->v.angles[2]};
        AngleVectors(b, f, r, u);
        e->v.origin[0] = t->v.origin[0] + Dot(offset, f);
        e->v.origin[1] = t->v.origin[1] + Dot(offset, r);
        e->v.origin[2] = t->v.origin[2] + Dot(offset, u);
    }
    for (int i = 0; i < 3; i++) e->v.angles[i] = t->v.angles[i] + e->v.view_angles[i];
    SV_Link(e, true);
}

static void SV_Physics_Attach(edict *e) {
    if (!SV_RunEntityThink(e)) return;
    edict *t = EntityField(e->v.aim_entity);
    for (int i = 0; i < 3; i++) e->v.origin[i] = t->v.origin[i] + e->v.view_offset[i];
    SV_Link(e, true);
}

static void SV_Physics_Walk(edict *e) {
    if (!SV_RunEntityThink(e)) return;
    // Gravity is skipped when at least waist deep or during a water jump. The water check runs
    // first in any case, because SV_WalkSlideMove reads the level it stores.
    if (!SV_UpdateWaterLevel(e) && !(Flags(e) & FL_WATERJUMP)) SV_ApplyGravity(e);
    SV_FreeStuckEntity(e);
    SV_WalkSlideMove(e);
}

static void SV_Physics_WallWalk(edict *e) {
    if (!SV_RunEntityThink(e)) return;
    if (!sv.worldmodel) Host_Error("SV_Physics: no world model");
    float *dir = e->v.move_dir;
    // Without a direction yet, the probe goes 100 units straight up.
    if (!dir[0] && !dir[1] && !dir[2]) dir[2] = 100;
    hull *h = &sv.worldmodel->hull_list[0];
    trace t;
    memset(&t, 0, sizeof t);
    // Starting values for the hull check: if nothing is hit, the fraction stays 1 and the
    // direction is kept.
    t.fraction = 1;
    t.all_solid = true;
    float end[3];
    for (int i = 0; i < 3; i++) end[i] = e->v.origin[i] + dir[i];
    SV_RecursiveHullCheck(h, h->root, 0, 1, e->v.origin, end, &t);
    if (t.fraction < 1) {
        // Turns the direction into the surface just found, with a slight upward lean. A wall with
        // normal (1, 0, 0) gives (-100, 0, 10), which is also the next frame's probe.
        dir[0] = -100 * t.plane.normal[0];
        dir[1] = -100 * t.plane.normal[1];
        dir[2] = -100 * t.plane.normal[2] + 10;
        Con_Write(" %f %f %f vec\n", dir[0], dir[1], dir[2]);
        ClearFlag(e, FL_ONGROUND);
    }
    if (!SV_UpdateWaterLevel(e) && !(Flags(e) & FL_WATERJUMP)) SV_Attract(e, dir);
    SV_ApplyGravity(e);
    SV_FreeStuckEntity(e);
    SV_WalkSlideMove(e);
}

// --- pushers ----------------------------------------------------------------------------------
static edict *moved_edict[MAX_EDICTS];
// Scratch space shared by both push functions and valid during one push only. An edict is recorded
// at most once per push, so MAX_EDICTS entries are enough.
static float moved_from[MAX_EDICTS][3];
static bool moved_turned[MAX_EDICTS];

static bool IsPushable(edict *check) {
    int mt = MoveType(check);
    return !check->free && mt != MOVETYPE_PUSH && mt != MOVETYPE_NONE && mt != MOVETYPE_ATTACH_ROTATE &&
           mt != MOVETYPE_NOCLIP;
}

// Boxes that only share a face do not overlap: a box starting at 64 next to a pusher ending at 64
// is left alone.
static bool OverlapsStrictly(const edict *check, const float *mins, const float *maxs) {
    for (int i = 0; i < 3; i++)
        if (check->v.abs_min[i] >= maxs[i] || check->v.abs_max[i] <= mins[i]) return false;
    return true;
}

static void SV_PushMove(edict *pusher, float movetime) {
    // The clock runs even when the pusher stands still, because its next think is measured against
    // local_time.
    if (!pusher->v.velocity[0] && !pusher->v.velocity[1] && !pusher->v.velocity[2]) {
        pusher->v.local_time += movetime;
        return;
    }
    float move[3], mins[3], maxs[3], pushorig[3];
    for (int i = 0; i < 3; i++) {
        move[i] = pusher->v.velocity[i] * movetime;
        mins[i] = pusher->v.abs_min[i] + move[i];
        maxs[i] = pusher->v.abs_max[i] + move[i];
        pushorig[i] = pusher->v.origin[i];
        pusher->v.origin[i] += move[i];
    }
    pusher->v.local_time += movetime;
    // The pusher has to be linked at its new place before the loop, since the blocked tests below
    // check against it there.
    SV_Link(pusher, false);

    int num_moved = 0;
    for (int e = 1; e < sv.num_edicts; e++) {
        edict *check = EDICT_NUM(e);
        if (!IsPushable(check)) continue;
        // Riders are carried along without an overlap test. Other entities are moved only if the
        // pusher has run into them.
        bool riding = (Flags(check) & FL_ONGROUND) && check->v.ground_entity == EDICT_TO_PROG(pusher);
        if (!riding) {
            if (!OverlapsStrictly(check, mins, maxs)) continue;
            if (!SV_PositionBlocked(check)) continue;
        }
        if (MoveType(check) != MOVETYPE_WALK) ClearFlag(check, FL_ONGROUND);
        moved_edict[num_moved] = check;
        for (int i = 0; i < 3; i++) moved_from[num_moved][i] = check->v.origin[i];
        num_moved++;

        edict *block = nullptr;
        float solid = pusher->v.solid;
        if (solid == SOLID_BSP || solid == SOLID_BBOX || solid == SOLID_SLIDEBOX) {
            // Made non-solid for the trace, or the entity would be stopped by the very pusher that
            // carries it. It is solid again before the blocked test.
            pusher->v.solid = SOLID_NOT;
            SV_PushEntity(check, move);
            pusher->v.solid = solid;
            block = check->free ? nullptr : SV_PositionBlocked(check);
        }
        if (!block) continue;
        // A box without width never stops a pusher, which includes one flattened below in an
        // earlier push.
        if (check->v.mins[0] == check->v.maxs[0]) continue;
        if (check->v.solid == SOLID_NOT || check->v.solid == SOLID_TRIGGER) {
            // A corpse is flattened rather than stopping the door.
            check->v.mins[0] = check->v.mins[1] = 0;
            // mins[2] keeps its value, so the box shrinks to a point at its former bottom.
            for (int i = 0; i < 3; i++) check->v.maxs[i] = check->v.mins[i];
            continue;
        }
        // The blocker and the pusher are put back before the program's blocked function runs, so
        // it sees both where they started. The others moved in this push follow after the call.
        for (int i = 0; i < 3; i++) check->v.origin[i] = moved_from[num_moved - 1][i];
        SV_Link(check, true);
        for (int i = 0; i < 3; i++) pusher->v.origin[i] = pushorig[i];
        SV_Link(pusher, false);
        // With the time taken back, the pusher does not reach its next think without having
        // covered the distance.
        pusher->v.local_time -= movetime;
        if (pusher->v.blocked_function) {
            entref_t old_self = pr_system->self, old_other = pr_system->other;
            CallProgram(pusher->v.blocked_function, pusher, check);
            pr_system->self = old_self;
            pr_system->other = old_other;
        }
        for (int i = 0; i < num_moved; i++) {
            edict *m = moved_edict[i];
            // The blocked function may have freed some of the entities recorded earlier.
            if (m->free) continue;
            for (int k = 0; k < 3; k++) m->v.origin[k] = moved_from[i][k];
            SV_Link(m, false);
        }
        return;
    }
}

static void SV_PushRotate(edict *pusher, float movetime) {
    if (!pusher->v.angular_velocity[0] && !pusher->v.angular_velocity[1] && !pusher->v.angular_velocity[2]) {
        pusher->v.local_time += movetime;
        return;
    }
    float amove[3], a[3], pushorigangles[3];
    for (int i = 0; i < 3; i++) {
        amove[i] = pusher->v.angular_velocity[i] * movetime;
        // The axes of the opposite turn are needed, because the dot products below then give the
        // offset turned forwards.
        a[i] = -amove[i];
        pushorigangles[i] = pusher->v.angles[i];
        pusher->v.angles[i] += amove[i];
    }
    float forward[3], right[3], up[3];
    AngleVectors(a, forward, right, up);
    pusher->v.local_time += movetime;
    SV_Link(pusher, false);

    int num_moved = 0;
    for (int e = 1; e < sv.num_edicts; e++) {
        edict *check = EDICT_NUM(e);
        if (!IsPushable(check)) continue;
        bool riding = (Flags(check) & FL_ONGROUND) && check->v.ground_entity == EDICT_TO_PROG(pusher);
        if (!riding) {
            if (!OverlapsStrictly(check, pusher->v.abs_min, pusher->v.abs_max)) continue;
            if (!SV_PositionBlocked(check)) continue;
        }
        if (MoveType(check) != MOVETYPE_WALK) ClearFlag(check, FL_ONGROUND);
        int slot = num_moved++;
        moved_edict[slot] = check;
        moved_turned[slot] = false;
        for (int i = 0; i < 3; i++) moved_from[slot][i] = check->v.origin[i];

        float org[3], org2[3], move[3];
        for (int i = 0; i < 3; i++) org[i] = check->v.origin[i] - pusher->v.origin[i];
        // Right points along negative y at zero angles, hence the minus sign. For a yaw of 90
        // degrees, forward is (0, -1, 0) and right is (-1, 0, 0); an offset of (10, 0, 0) becomes
        // (0, 10, 0), so the entity is moved by (-10, 10, 0).
        org2[0] = Dot(org, forward);
        org2[1] = -Dot(org, right);
        org2[2] = Dot(org, up);
        for (int i = 0; i < 3; i++) move[i] = org2[i] - org[i];

        pusher->v.solid = SOLID_NOT;
        SV_PushEntity(check, move);
        pusher->v.solid = SOLID_BSP;
        edict *block = check->free ? nullptr : SV_PositionBlocked(check);
        if (!block) {
            if (check->v.mins[0] != check->v.maxs[0]) {
                for (int i = 0; i < 3; i++) check->v.angles[i] += amove[i];
                // Recorded per entity, because the blocker and boxes without width are moved but
                // not turned.
                moved_turned[slot] = true;
            }
            continue;
        }
        if (check->v.mins[0] == check->v.maxs[0]) continue;
        if (check->v.solid == SOLID_NOT || check->v.solid == SOLID_TRIGGER) {
            check->v.mins[0] = check->v.mins[1] = 0;
            for (int i = 0; i < 3; i++) check->v.maxs[i] = check->v.mins[i];
            continue;
        }
        // Here the blocked function sees the pusher turned back but the blocker still at its
        // pushed position; the loop after the call restores it with the rest.
        for (int i = 0; i < 3; i++) pusher->v.angles[i] = pushorigangles[i];
        SV_Link(pusher, false);
        pusher->v.local_time -= movetime;
        if (pusher->v.blocked_function) {
            entref_t old_self = pr_system->self, old_other = pr_system->other;
            CallProgram(pusher->v.blocked_function, pusher, check);
            pr_system->self = old_self;
            pr_system->other = old_other;
        }
        // Only what actually turned is turned back.
        for (int i = 0; i < num_moved; i++) {
            edict *m = moved_edict[i];
            if (m->free) continue;
            for (int k = 0; k < 3; k++) {
                m->v.origin[k] = moved_from[i][k];
                if (moved_turned[i]) m->v.angles[k] -= amove[k];
            }
            SV_Link(m, false);
        }
        return;
    }
}

static void SV_Physics_Pusher(edict *e) {
    float oldltime = e->v.local_time;
    float thinktime = e->v.next_think;
    float movetime;
    // next_think is compared with the pusher's own clock, and the move is cut off at that moment
    // so it does not overshoot. At local time 1.00 with a think at 1.02 and a frame of 0.05, it
    // moves for 0.02 only. A think already past gives 0, and then SV_PushMove is not called.
    if (thinktime < e->v.local_time + FrameTime()) {
        movetime = thinktime - e->v.local_time;
        if (movetime < 0) movetime = 0;
    } else {
        movetime = FrameTime();
    }
    bool turning = e->v.angular_velocity[0] || e->v.angular_velocity[1] || e->v.angular_velocity[2];
    // Str_Cmp is nonzero when the names differ, so the named class is never rotated. A rotating
    // pusher uses the full frame time and not the shortened one.
    if (Str_Cmp(PR_GetString(e->v.classname), "misc_teleporttrain") && turning) SV_PushRotate(e, FrameTime());
    else if (movetime) SV_PushMove(e, movetime);
    if (e->free) return;
    // Runs the think only if this move crossed it. After a blocked push local_time is back at its
    // old value, so the think waits too.
    if (thinktime > oldltime && thinktime <= e->v.local_time) {
        e->v.next_think = 0;
        pr_system->time = static_cast<float>(sv.time);
        CallProgram(e->v.think_function, e, sv.edicts);
    }
}

// --- the frame ----------------------------------------------------------------------------------
static void SV_Physics_Client(edict *e, int num) {
    // An unused client slot gets no physics at all, not even a think.
    if (!svs.clients || num < 1 || num > maxclients || !svs.clients[num - 1].active) return;
    sv_phys_player = e;
    struct Clear {
        // Resets the pointer on each return below. Otherwise SV_WalkSlideMove would apply this
        // player's water jump flag to other walkers.
        ~Clear() { sv_phys_player = nullptr; }
    } clear;

    pr_system->time = static_cast<float>(sv.time);
    pr_system->self = EDICT_TO_PROG(e);
    // Runs before movetype is read, so a change made by the program takes effect in this frame.
    PR_ExecuteProgram(pr_system->player_pre_think_function);
    if (e->free) return;
    SV_ClampVelocity(e);

    int mt = MoveType(e);
    switch (mt) {
    case MOVETYPE_NONE:
        if (!SV_RunEntityThink(e)) return;
        break;
    case MOVETYPE_WALK:
        SV_Physics_Walk(e);
        break;
    case MOVETYPE_TOSS:
    case MOVETYPE_BOUNCE:
        SV_Physics_Toss(e);
        break;
    case MOVETYPE_FLY:
        if (!SV_RunEntityThink(e)) return;
        SV_FlyMove(e, FrameTime(), nullptr);
        break;
    case MOVETYPE_NOCLIP:
        SV_Physics_Noclip(e, true);
        break;
    case MOVETYPE_WALLWALK:
        SV_Physics_WallWalk(e);
        break;
    default:
        // The program sets movetype: a bad one ends the level, not the process.
        Host_Error("SV_Physics_client: bad movetype %i", mt);
    }
    if (e->free) return;
    // Links once for all movement types, as several of them only change the origin. The post-think
    // therefore runs with the entity linked at its final place.
    SV_Link(e, true);
    if (e->free) return;
    pr_system->time = static_cast<float>(sv.time);
    pr_system->self = EDICT_TO_PROG(e);
    PR_ExecuteProgram(pr_system->player_post_think_function);
}

static void SV_Physics_Entity(edict *e) {
    int mt = MoveType(e);
    switch (mt) {
    case MOVETYPE_PUSH:
        SV_Physics_Pusher(e);
        break;
    case MOVETYPE_NONE:
        SV_RunEntityThink(e);
        break;
    case MOVETYPE_WALK:
        SV_Physics_Walk(e);
        // Clients are re-linked by their own sequence; other walkers here.
        if (!e->free) SV_Link(e, true);
        break;
    case MOVETYPE_STEP:
        SV_Physics_Step(e);
        break;
    case MOVETYPE_NOCLIP:
        SV_Physics_Noclip(e, false);
        break;
    case MOVETYPE_FLY:
    case MOVETYPE_TOSS:
    case MOVETYPE_FLYMISSILE:
    case MOVETYPE_BOUNCE:
    case MOVETYPE_FLY_NOGRAVITY:
        SV_Physics_Toss(e);
        break;
    case MOVETYPE_ATTACH_ROTATE:
        SV_Physics_AttachRotate(e);
        break;
    case MOVETYPE_ATTRACT_POINT:
        if (!SV_RunEntityThink(e)) return;
        // The pull changes the velocity before SV_Physics_Toss uses it. That function makes its
        // own think call, which does nothing unless the think just run scheduled another within
        // this frame.
        SV_Attract(e, e->v.move_dir);
        SV_Physics_Toss(e);
        break;
    case MOVETYPE_ATTRACT_ENTITY: {
        if (!SV_RunEntityThink(e)) return;
        edict *t = EntityField(e->v.aim_entity);
        float target[3] = {t->v.origin[0], t->v.origin[1], t->v.origin[2]};
        SV_Attract(e, target);
        SV_Physics_Toss(e);
        break;
    }
    case MOVETYPE_ATTACH:
        SV_Physics_Attach(e);
        break;
    default:
        Host_Error("SV_Physics: bad movetype %i", mt);
    }
}

void SV_Physics() {
    // Without a program or entities there is nothing to run, and the time does not advance either.
    if (!pr_system || !sv.edicts) return;
    pr_system->self = EDICT_TO_PROG(sv.edicts);
    pr_system->other = EDICT_TO_PROG(sv.edicts);
    pr_system->time = static_cast<float>(sv.time);
    PR_ExecuteProgram(pr_system->frame_start_function);

    // num_edicts is read again every time: thinking may spawn entities.
    for (int i = 0; i < sv.num_edicts; i++) {
        edict *e = EDICT_NUM(i);
        if (e->free) continue;
        // While the program's retouch count is above zero, entities are linked again even if they
        // stand still, so that they touch what they are in. This may free the entity, hence the
        // second test.
        if (pr_system->retouch_count) SV_Link(e, true);
        if (e->free) continue;
        if (i > 0 && i <= maxclients) SV_Physics_Client(e, i);
        else SV_Physics_Entity(e);
    }
    if (pr_system->retouch_count) pr_system->retouch_count -= 1;
    // Advanced last, because the think window of every entity is measured from the time at the
    // start of the frame.
    sv.time += frame_time;
}
