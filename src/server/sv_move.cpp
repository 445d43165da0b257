// Monster movement for the built-ins: the ground test, single steps for
// walking, flying and swimming monsters, turning toward a yaw, and the chase
// that picks a new direction toward a goal when the way ahead is blocked.
#include "core/console.h"
#include "core/host.h"
#include "server/server.h"
#include "server/world.h"

#include <cmath>
#include <cstdlib>

// Program fields are floats, so the bit set has to become an integer before it can be masked.
static inline int Flags(const edict *e) { return Cvar_Truncate(e->v.flags); }
static const float vec3_zero[3] = {0, 0, 0};

// Wraps an angle into 0 up to, but not including, 360 by counting in 65536ths of a turn. -45
// becomes step -8192, the mask turns that into 57344, and the result is 315. Multiples of 45 come
// out exact, which the equality tests in SV_NewChaseDir depend on.
float SV_AngleMod(float a) {
    // Truncation of a huge or non-finite angle is clamped first (Cvar_Truncate).
    int steps = Cvar_Truncate(double(a) * (65536.0 / 360.0)) & 65535;
    return static_cast<float>((360.0 / 65536) * steps);
}

// Turns by at most yaw_speed along the shorter way round. From 350 toward 10 the raw difference is
// -340, which becomes +20; with a speed of 15 the new yaw is 365, wrapped to about 5.
void SV_ChangeYaw(edict *e) {
    float current = SV_AngleMod(e->v.angles[1]);
    float ideal = e->v.ideal_yaw;
    float speed = e->v.yaw_speed;
    if (current == ideal) return;
    float move = ideal - current;
    if (ideal > current) {
        if (move >= 180) move -= 360;
    } else {
        if (move <= -180) move += 360;
    }
    if (move > 0) {
        if (move > speed) move = speed;
    } else {
        if (move < -speed) move = -speed;
    }
    e->v.angles[1] = SV_AngleMod(current + move);
}

// Reads the origin and box straight from the entity, so a caller can place it at a trial position
// without linking it first.
bool SV_CheckBottom(edict *e) {
    float mins[3], maxs[3], start[3], stop[3];
    for (int i = 0; i < 3; i++) {
        mins[i] = e->v.origin[i] + e->v.mins[i];
        maxs[i] = e->v.origin[i] + e->v.maxs[i];
    }
    // Quick test: every bottom corner stands over solid world.
    start[2] = mins[2] - 1;
    bool all_solid = true;
    for (int x = 0; x <= 1 && all_solid; x++)
        for (int y = 0; y <= 1 && all_solid; y++) {
            start[0] = x ? maxs[0] : mins[0];
            start[1] = y ? maxs[1] : mins[1];
            if (SV_PointContents(start) != CONTENTS_SOLID) all_solid = false;
        }
    if (all_solid) return true;

    // Otherwise the floor under the middle and under each corner must be within a step.
    float step = sv_stepsize.value;
    start[2] = mins[2];
    start[0] = stop[0] = (mins[0] + maxs[0]) * 0.5f;
    start[1] = stop[1] = (mins[1] + maxs[1]) * 0.5f;
    // The probe reaches two steps down: with a step of 18, a middle with no floor within 36 units
    // fails at once.
    stop[2] = start[2] - 2 * step;
    trace t = SV_Trace(start, vec3_zero, vec3_zero, stop, MOVE_NOMONSTERS, e);
    if (t.fraction == 1) return false;
    float mid = t.end_pos[2];
    for (int x = 0; x <= 1; x++)
        for (int y = 0; y <= 1; y++) {
            start[0] = stop[0] = x ? maxs[0] : mins[0];
            start[1] = stop[1] = y ? maxs[1] : mins[1];
            t = SV_Trace(start, vec3_zero, vec3_zero, stop, MOVE_NOMONSTERS, e);
            // Only a corner floor that lies too low fails. One higher than the middle gives a
            // negative difference and passes.
            if (t.fraction == 1 || mid - t.end_pos[2] > step) return false;
        }
    return true;
}

// Tries one move and reports whether it was made; on failure the origin is as before. With relink
// false the caller must link the entity itself, as SV_StepDirection does, because it may still
// take the move back.
bool SV_MonsterStep(edict *e, const float *move, bool relink) {
    float oldorg[3], neworg[3], end[3];
    for (int i = 0; i < 3; i++) oldorg[i] = e->v.origin[i];

    if (Flags(e) & (FL_FLY | FL_SWIM)) {
        edict *enemy = PROG_TO_EDICT(e->v.enemy);
        // The first try also drifts 8 units toward a height of 30 to 40 above the enemy; if that
        // is blocked, the second makes the plain move. Entity 0 stands for no enemy, and then one
        // try is enough.
        for (int tries = 0; tries < 2; tries++) {
            for (int i = 0; i < 3; i++) neworg[i] = e->v.origin[i] + move[i];
            if (tries == 0 && enemy != sv.edicts) {
                float dz = e->v.origin[2] - enemy->v.origin[2];
                if (dz > 40) neworg[2] -= 8;
                if (dz < 30) neworg[2] += 8;
            }
            trace t = SV_Trace(e->v.origin, e->v.mins, e->v.maxs, neworg, MOVE_NORMAL, e);
            if (t.fraction == 1) {
                // A swimmer may not end its move in open air, so it stays below the surface.
                if ((Flags(e) & FL_SWIM) && SV_PointContents(t.end_pos) == CONTENTS_EMPTY) return false;
                for (int i = 0; i < 3; i++) e->v.origin[i] = t.end_pos[i];
                if (relink) SV_Link(e, true);
                return true;
            }
            if (enemy == sv.edicts) break;
        }
        return false;
    }

    float step = sv_stepsize.value;
    for (int i = 0; i < 3; i++) neworg[i] = e->v.origin[i] + move[i];
    // The sweep starts one step above the destination and ends one step below it. With a step of
    // 18, this one trace handles climbing up to 18 units and dropping up to 18.
    neworg[2] += step;
    for (int i = 0; i < 3; i++) end[i] = neworg[i];
    end[2] -= step * 2;
    trace t = SV_Trace(neworg, e->v.mins, e->v.maxs, end, MOVE_NORMAL, e);
    if (t.all_solid) return false;
    // The raised start is inside something, such as a low ceiling, so the trace is repeated from
    // the monster's own height, where it can only go level or down.
    if (t.start_solid) {
        neworg[2] -= step;
        t = SV_Trace(neworg, e->v.mins, e->v.maxs, end, MOVE_NORMAL, e);
        if (t.all_solid || t.start_solid) return false;
    }
    if (t.fraction == 1) {
        // Walked off an edge: only a monster already partly off the ground may.
        if (Flags(e) & FL_PARTIALGROUND) {
            for (int i = 0; i < 3; i++) e->v.origin[i] += move[i];
            if (relink) SV_Link(e, true);
            e->v.flags = static_cast<float>(Flags(e) & ~FL_ONGROUND);
            return true;
        }
        return false;
    }
    // The new position has to be in place before SV_CheckBottom reads it; oldorg puts it back if
    // the footing is bad.
    for (int i = 0; i < 3; i++) e->v.origin[i] = t.end_pos[i];
    if (!SV_CheckBottom(e)) {
        if (Flags(e) & FL_PARTIALGROUND) {
            if (relink) SV_Link(e, true);
            return true;
        }
        for (int i = 0; i < 3; i++) e->v.origin[i] = oldorg[i];
        return false;
    }
    // Full footing has been found again, so the permission to hang over edges ends here.
    if (Flags(e) & FL_PARTIALGROUND) e->v.flags = static_cast<float>(Flags(e) & ~FL_PARTIALGROUND);
    e->v.ground_entity = EDICT_TO_PROG(t.ent ? t.ent : sv.edicts);
    if (relink) SV_Link(e, true);
    return true;
}

// Returns true when the step was possible, even if it is then undone because the monster still has
// to turn. The chase therefore keeps this direction instead of trying another while the turn is
// under way.
bool SV_StepDirection(edict *e, float yaw, float dist) {
    e->v.ideal_yaw = yaw;
    SV_ChangeYaw(e);
    double r = yaw * M_PI * 2 / 360;
    float move[3] = {static_cast<float>(std::cos(r) * dist), static_cast<float>(std::sin(r) * dist), 0};
    float oldorigin[3] = {e->v.origin[0], e->v.origin[1], e->v.origin[2]};
    if (SV_MonsterStep(e, move, false)) {
        // Facing 90 with an ideal yaw of 0 gives 90, so the monster turns on the spot. The upper
        // bound lets small differences across the wrap through: 350 against 0 counts as nearly
        // aligned.
        float delta = e->v.angles[1] - e->v.ideal_yaw;
        if (delta > 45 && delta < 315)
            for (int i = 0; i < 3; i++) e->v.origin[i] = oldorigin[i];  // not turned far enough yet
        SV_Link(e, true);
        return true;
    }
    SV_Link(e, true);
    return false;
}

static const float DI_NODIR = -1;

// Tries directions from best to worst and stops at the first that works: the diagonal toward the
// goal, the two single axes, the old direction, the eight compass directions, and last the way
// back.
void SV_NewChaseDir(edict *e, edict *goal, float dist) {
    // Truncation snaps the old yaw to a multiple of 45: 100 becomes 90, and the turnaround is then
    // 270.
    float olddir = SV_AngleMod(static_cast<float>(Cvar_Truncate(e->v.ideal_yaw / 45) * 45));
    float turnaround = SV_AngleMod(olddir - 180);
    float deltax = goal->v.origin[0] - e->v.origin[0];
    float deltay = goal->v.origin[1] - e->v.origin[1];
    float d[3];
    // An axis on which the goal is within 10 units gives no direction of its own.
    if (deltax > 10) d[1] = 0;
    else if (deltax < -10) d[1] = 180;
    else d[1] = DI_NODIR;
    if (deltay < -10) d[2] = 270;
    else if (deltay > 10) d[2] = 90;
    else d[2] = DI_NODIR;

    if (d[1] != DI_NODIR && d[2] != DI_NODIR) {
        float tdir;
        if (d[1] == 0) tdir = d[2] == 90 ? 45 : 315;
        else tdir = d[2] == 90 ? 135 : 215;
        if (tdir != turnaround && SV_StepDirection(e, tdir, dist)) return;
    }
    // The axis with the larger distance goes first, but a random bit can also swap the two, so the
    // order is not fixed.
    if ((COM_Rand() & 1) || std::abs(Cvar_Truncate(deltay)) > std::abs(Cvar_Truncate(deltax))) {
        float tmp = d[1];
        d[1] = d[2];
        d[2] = tmp;
    }
    if (d[1] != DI_NODIR && d[1] != turnaround && SV_StepDirection(e, d[1], dist)) return;
    if (d[2] != DI_NODIR && d[2] != turnaround && SV_StepDirection(e, d[2], dist)) return;
    if (olddir != DI_NODIR && SV_StepDirection(e, olddir, dist)) return;
    if (COM_Rand() & 1) {
        for (int tdir = 0; tdir <= 315; tdir += 45)
            if (tdir != turnaround && SV_StepDirection(e, static_cast<float>(tdir), dist)) return;
    } else {
        for (int tdir = 315; tdir >= 0; tdir -= 45)
            if (tdir != turnaround && SV_StepDirection(e, static_cast<float>(tdir), dist)) return;
    }
    if (turnaround != DI_NODIR && SV_StepDirection(e, turnaround, dist)) return;

    // Nothing worked, and the attempts overwrote ideal_yaw, so it is set back. If the monster
    // stands over an edge, the partial-ground flag lets SV_MonsterStep accept poor footing next
    // time, so it can get away.
    e->v.ideal_yaw = olddir;
    if (!SV_CheckBottom(e)) e->v.flags = static_cast<float>(Flags(e) | FL_PARTIALGROUND);
}

// Compares the two linked boxes axis by axis; a gap of exactly dist still counts as within reach.
bool SV_WithinReach(edict *e, edict *goal, float dist) {
    for (int i = 0; i < 3; i++) {
        if (goal->v.abs_min[i] > e->v.abs_max[i] + dist) return false;
        if (goal->v.abs_max[i] < e->v.abs_min[i] - dist) return false;
    }
    return true;
}

void SV_MoveToGoal(float dist) {
    edict *e = PROG_TO_EDICT(pr_system->self);
    edict *goal = PROG_TO_EDICT(e->v.goal_entity);
    if (!(Flags(e) & (FL_FLY | FL_SWIM | FL_ONGROUND))) {
        G_FLOAT(OFS_RETURN) = 0;
        return;
    }
    // With an enemy set and the goal already within one move, the monster stays where it is.
    if (PROG_TO_EDICT(e->v.enemy) != sv.edicts && SV_WithinReach(e, goal, dist)) return;
    // One random value in four picks a new direction without trying the current one; otherwise
    // that happens only when the step straight ahead fails.
    if ((COM_Rand() & 3) == 1 || !SV_StepDirection(e, e->v.ideal_yaw, dist)) SV_NewChaseDir(e, goal, dist);
}
