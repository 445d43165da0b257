// Built-ins of entities and the world: placing and sizing, models and the
// precache lists, spawning and removing, traces and visibility, searches,
// monster movement, aiming, radius damage, light styles, static entities and
// sounds, spawn parameters and the sound and particle starts.
#include "vm/pr_cmds.h"
#include "core/console.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/zone.h"
#include "models/model.h"
#include "render/r_fx.h"
#include "server/world.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Implements the built-ins through which the game program changes and queries entities and the
// world. They take arguments from the parameter globals, work on the edict records and answer
// through the return globals; a line trace fills the trace globals instead. Setting an origin or a
// box is followed by SV_Link, so the world learns of the change. Model and sound names become
// indexes into the precache lists, which these built-ins extend only while the level loads, and
// messages carry the index. Searches answer the world, record 0, when they find nothing.
const float vec3_zero[3] = {0, 0, 0};

// The program stores its flags as a float, so they have to become an integer before bits can be
// tested.
inline int Flags(const edict *e) { return PF_Int(e->v.flags); }

double Length(const float *v) {
    return std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
}

// mins and maxs are relative to the origin: with z from -24 to 32 the centre lies 4 above it.
void BoxCentre(const edict *e, float *out) {
    for (int i = 0; i < 3; i++)
        out[i] = e->v.origin[i] + 0.5f * (e->v.mins[i] + e->v.maxs[i]);
}

// --- models and precaches -------------------------------------------------------------

// A name the precache list can keep for the whole level: program strings stay
// where they are, anything else (a temporary or zone string) is copied into
// the level memory.
const char *StableName(const char *name) {
    if (pr_strings && name >= pr_strings && name < pr_strings + progs.strings_size)
        return name;
    size_t len = strlen(name);
    // The limit counts the closing NUL, so the longest name has MAX_QPATH - 1 characters.
    if (len >= MAX_QPATH)
        PR_RaiseError("Bad string");
    char *copy = static_cast<char *>(Hunk_AllocName(static_cast<int>(len + 1), "precache"));
    memcpy(copy, name, len + 1);
    return copy;
}

// Entry 0 of each list is the empty name; lookups start at 1.
int ListIndex(const char *const *list, int size, const char *name) {
    // Stops at the first null entry, which relies on the lists being filled without gaps. Since 0
    // also means "not found", callers test the index for zero before using it.
    for (int i = 1; i < size && list[i]; i++)
        if (!strcmp(list[i], name))
            return i;
    return 0;
}

// The particle-fire models stand in for the flame models when the level has
// them and the player wants particle fire.
const char *FireReplacement(const char *name) {
    // A substitute is chosen only if it is already in the list, so the order of precaching
    // matters: the flame model gets an entry of its own when it comes before the fire model, and
    // none when it comes after. An unregistered variable counts as switched on.
    if (PF_CvarOr("gl_particle_fire", 1) == 0)
        return name;
    if (!strcmp(name, "progs/flame.mdl") && ListIndex(sv.model_precache, MAX_MODELS, "progs/fire.mdl"))
        return "progs/fire.mdl";
    if ((!strcmp(name, "progs/flame2.mdl") || !strcmp(name, "progs/flame3.mdl")) &&
        ListIndex(sv.model_precache, MAX_MODELS, "progs/fire2.mdl"))
        return "progs/fire2.mdl";
    return name;
}

// All three axes are checked before any field is written, so an error leaves the old box whole.
// The size is derived here and has to stay in step with mins and maxs.
void SetBox(edict *e, const float *mins, const float *maxs) {
    for (int i = 0; i < 3; i++)
        if (mins[i] > maxs[i])
            PR_RaiseError("backwards mins/maxs");
    for (int i = 0; i < 3; i++) {
        e->v.mins[i] = mins[i];
        e->v.maxs[i] = maxs[i];
        e->v.size[i] = maxs[i] - mins[i];
    }
    SV_Link(e, false);
}

// 2
void PF_SetOrigin() {
    edict *e = G_EDICT(OFS_PARM0);
    const float *org = G_VECTOR(OFS_PARM1);
    for (int i = 0; i < 3; i++)
        e->v.origin[i] = org[i];
    SV_Link(e, false);
}

// 3
void PF_SetModel() {
    edict *e = G_EDICT(OFS_PARM0);
    const char *name = FireReplacement(G_STRING(OFS_PARM1));
    // The empty name is entry 0, no model: the usual way to hide an entity.
    if (!*name) {
        // The name and the index are cleared together, since other built-ins read one or the
        // other: PF_MakeStatic looks the model up by name.
        e->v.model = 0;
        e->v.modelindex = 0;
        SetBox(e, vec3_zero, vec3_zero);
        return;
    }
    // Looked up after the replacement, so the entity's model field may name a fire model although
    // the program asked for a flame.
    int index = ListIndex(sv.model_precache, MAX_MODELS, name);
    if (!index)
        PR_RaiseError("no precache: %s\n", name);
    // The list's own copy: the argument may be a temporary string.
    e->v.model = PR_SetEngineString(sv.model_precache[index]);
    e->v.modelindex = static_cast<float>(index);
    // An entry without a loaded model leaves the entity with a box of no size.
    model *mod = sv.models[index];
    if (mod)
        SetBox(e, mod->mins, mod->maxs);
    else
        SetBox(e, vec3_zero, vec3_zero);
}

// 4
void PF_SetSize() { SetBox(G_EDICT(OFS_PARM0), G_VECTOR(OFS_PARM1), G_VECTOR(OFS_PARM2)); }

// 19, 20, 75, 76
void CheckPrecacheName(const char *name) {
    if (sv.state != ss_loading)
        PR_RaiseError("PF_Precache_*: Precache can only be done in spawn functions");
    // Also refuses the empty name, whose first byte is 0, so the empty name stays reserved for
    // entry 0.
    if (static_cast<unsigned char>(name[0]) <= 32)
        PR_RaiseError("Bad string");
}

void PF_PrecacheSound() {
    const char *name = G_STRING(OFS_PARM0);
    // The program gets its own string back, whether the name is new or already listed.
    G_INT(OFS_RETURN) = G_INT(OFS_PARM0);
    CheckPrecacheName(name);
    // A name met before the first free slot is a duplicate and takes no new one. The error below
    // is reached only when every slot from 1 up is taken by other names.
    for (int i = 1; i < MAX_SOUNDS; i++) {
        if (!sv.sound_precache[i]) {
            sv.sound_precache[i] = StableName(name);
            return;
        }
        if (!strcmp(sv.sound_precache[i], name))
            return;
    }
    PR_RaiseError("PF_precache_sound: overflow");
}

void PF_PrecacheModel() {
    const char *name = G_STRING(OFS_PARM0);
    // Set before the replacement, so the program gets back the name it passed, not the
    // substitute's.
    G_INT(OFS_RETURN) = G_INT(OFS_PARM0);
    CheckPrecacheName(name);
    name = FireReplacement(name);
    for (int i = 1; i < MAX_MODELS; i++) {
        if (!sv.model_precache[i]) {
            sv.model_precache[i] = StableName(name);
            // The model shares its index with its name; PF_SetModel relies on that pairing to find
            // the box.
            sv.models[i] = Mod_ForName(sv.model_precache[i], true);
            return;
        }
        if (!strcmp(sv.model_precache[i], name))
            return;
    }
    PR_RaiseError("PF_precache_model: overflow");
}

// --- spawning and searching -------------------------------------------------------------

// 14, 15
void PF_Spawn() { RETURN_EDICT(ED_Alloc()); }
void PF_Remove() { ED_Release(G_EDICT(OFS_PARM0)); }

// 18
void PF_Find() {
    // The search begins after the given entity. A program starts with the world, passes each
    // result back in, and stops when the world comes back.
    int start = G_EDICTNUM(OFS_PARM0);
    int field = G_INT(OFS_PARM1);
    // The field is a word index into the entity's fields; the check keeps the read below inside
    // the record.
    if (field < 0 || field >= progs.entity_fields)
        PR_RaiseError("PF_Find: bad field %i", field);
    const char *match = G_STRING(OFS_PARM2);
    for (int i = start + 1; i < sv.num_edicts; i++) {
        edict *e = EDICT_NUM(i);
        if (e->free)
            continue;
        // The word is taken as a string offset and compared exactly, case included.
        if (!strcmp(PR_GetString(ED_Fields(e)[field].i), match)) {
            RETURN_EDICT(e);
            return;
        }
    }
    RETURN_EDICT(sv.edicts);
}

// 22
void PF_FindRadius() {
    const float *org = G_VECTOR(OFS_PARM0);
    float radius = G_FLOAT(OFS_PARM1);
    // The world ends the chain. Each hit is put in front, so hits 3, 7 and 9 read back as 9, 7, 3,
    // world. The links live in the entities' own chain fields, so another search that finds the
    // same entities rewrites this list.
    edict *chain = sv.edicts;
    for (int i = 1; i < sv.num_edicts; i++) {
        edict *e = EDICT_NUM(i);
        if (e->free || e->v.solid == SOLID_NOT)
            continue;
        float d[3];
        // Distance is measured to the middle of the box, not to the origin, which for some models
        // lies far from the visible shape.
        BoxCentre(e, d);
        for (int j = 0; j < 3; j++)
            d[j] = org[j] - d[j];
        if (Length(d) > radius)
            continue;
        e->v.chain = EDICT_TO_PROG(chain);
        chain = e;
    }
    RETURN_EDICT(chain);
}

// 47
void PF_NextEntity() {
    // Steps over free records, so a program can walk all live entities by passing each result back
    // until the world is returned.
    for (int i = G_EDICTNUM(OFS_PARM0) + 1; i < sv.num_edicts; i++) {
        edict *e = EDICT_NUM(i);
        if (!e->free) {
            RETURN_EDICT(e);
            return;
        }
    }
    RETURN_EDICT(sv.edicts);
}

// 91
void PF_EntityCount() {
    int selector = PF_Int(G_FLOAT(OFS_PARM0));
    // Selector 0 answers the number of records in use as a range, free ones included; the other
    // selectors skip free records.
    if (selector == 0) {
        PF_ReturnFloat(static_cast<float>(sv.num_edicts));
        return;
    }
    int count = 0;
    for (int i = 0; i < sv.num_edicts; i++) {
        edict *e = EDICT_NUM(i);
        if (e->free)
            continue;
        // 1 counts every live entity, 2 those with a model, 3 those with a solid type, and any
        // other number those that move by MOVETYPE_STEP. The loop starts at 0, so the world can
        // count too.
        bool counted = selector == 1   ? true
                       : selector == 2 ? e->v.model != 0
                       : selector == 3 ? e->v.solid != 0
                                       : e->v.movetype == MOVETYPE_STEP;
        count += counted;
    }
    PF_ReturnFloat(static_cast<float>(count));
}

// --- traces -------------------------------------------------------------------------------

void SetTraceGlobals(const trace &t) {
    program_globals *g = pr_system;
    g->trace_all_solid = t.all_solid;
    g->trace_start_solid = t.start_solid;
    g->trace_fraction = t.fraction;
    g->trace_in_water = t.in_water;
    g->trace_in_open = t.in_open;
    for (int i = 0; i < 3; i++) {
        g->trace_end[i] = t.end_pos[i];
        g->trace_normal[i] = t.plane.normal[i];
    }
    g->trace_plane_distance = t.plane.dist;
    // A trace that met no entity reports the world, because the program has no null entity to test
    // for.
    g->trace_entity = EDICT_TO_PROG(t.ent ? t.ent : sv.edicts);
}

// 16
void PF_TraceLine() {
    float start[3], end[3];
    for (int i = 0; i < 3; i++) {
        start[i] = G_VECTOR(OFS_PARM0)[i];
        end[i] = G_VECTOR(OFS_PARM1)[i];
    }
    int kind = PF_Int(G_FLOAT(OFS_PARM2));
    edict *ignore = G_EDICT(OFS_PARM3);
    SetTraceGlobals(SV_Move(start, vec3_zero, vec3_zero, end, kind, ignore));
}

// 41
void PF_PointContents() { PF_ReturnFloat(static_cast<float>(SV_PointContents(G_VECTOR(OFS_PARM0)))); }

// 100, 101
float CanSee(edict *target, edict *viewer) {
    // The line runs between the two origins, without the view offsets that PF_CheckClient adds,
    // and other monsters do not block it.
    trace t = SV_Move(viewer->v.origin, vec3_zero, vec3_zero, target->v.origin, MOVE_NOMONSTERS, target);
    // A line that passes through both open space and water crosses a surface, and that counts as
    // blocked.
    if (t.in_open && t.in_water)
        return 0;
    // The fraction is compared with a little slack, so rounding at the end point does not hide the
    // target.
    return t.ent == target || t.fraction > 0.99999f ? 1 : 0;
}
void PF_CanSee() { PF_ReturnFloat(CanSee(G_EDICT(OFS_PARM0), G_EDICT(OFS_PARM1))); }
void PF_CanSeeFromSelf() { PF_ReturnFloat(CanSee(G_EDICT(OFS_PARM0), PF_Self())); }

// 17: the visibility row of the client chosen last, as many bytes as the map needs.
std::vector<uint8_t> check_pvs;

void EyeOf(const edict *e, float *out) {
    for (int i = 0; i < 3; i++)
        out[i] = e->v.origin[i] + e->v.view_offset[i];
}

// Picks the next living client after `check` in turn and stores the visibility row of its eye
// position. With maxclients 4 and check 3 it tries 4, 1, 2 and then settles on 3 again.
int NewCheckClient(int check) {
    if (check < 1)
        check = 1;
    if (check > maxclients)
        check = maxclients;
    int i = check == maxclients ? 1 : check + 1;
    edict *e;
    for (;; i++) {
        if (i == maxclients + 1)
            i = 1;
        e = EDICT_NUM(i);
        // Coming back to the start ends the search without any test, or the loop would never
        // finish when nobody qualifies. The caller therefore checks free and health again.
        if (i == check)
            break;
        if (e->free || e->v.health <= 0 || (Flags(e) & FL_NOTARGET))
            continue;
        break;
    }
    // Cleared first, so the previous client's row cannot outlive a missing world model.
    check_pvs.clear();
    if (sv.worldmodel) {
        float eye[3];
        EyeOf(e, eye);
        mleaf *leaf = Mod_PointInLeaf(eye, sv.worldmodel);
        int leafs = sv.worldmodel->leaf_count > 0 ? sv.worldmodel->leaf_count : 0;
        // Leaf 0 has no bit in a row, so at most one less than the array's count can be used.
        if (sv.worldmodel->leaf_array_count > 0 && leafs > sv.worldmodel->leaf_array_count - 1)
            leafs = sv.worldmodel->leaf_array_count - 1;
        const uint8_t *row = Mod_LeafVisRow(leaf, sv.worldmodel);
        // Rounded up to whole bytes: 100 leafs take 13. The row is copied because it has to last
        // until the next client is chosen.
        check_pvs.assign(row, row + (leafs + 7) / 8);
    }
    return i;
}

void PF_CheckClient() {
    if (maxclients < 1 || !sv.worldmodel) {
        RETURN_EDICT(sv.edicts);
        return;
    }
    // One choice is kept for a tenth of a second of server time, and every caller within it shares
    // the same client and row. That spares a new visibility row for each monster that asks.
    if (sv.time - sv.lastchecktime >= 0.1) {
        sv.lastcheck = NewCheckClient(sv.lastcheck);
        sv.lastchecktime = sv.time;
    }
    edict *e = EDICT_NUM(sv.lastcheck);
    // The client may have died or left since it was chosen, or may have been taken as the last
    // resort.
    if (e->free || e->v.health <= 0) {
        RETURN_EDICT(sv.edicts);
        return;
    }
    float eye[3];
    EyeOf(PF_Self(), eye);
    mleaf *leaf = Mod_PointInLeaf(eye, sv.worldmodel);
    int64_t l = (leaf - sv.worldmodel->leaf_list) - 1;
    // Bit 0 stands for leaf 1, so leaf 11 gives l = 10, which is byte 1, bit 2. Leaf 0 gives -1
    // and sees nobody. The size test has to come before the read, as the row may be shorter or
    // empty.
    if (l < 0 || (l >> 3) >= static_cast<int64_t>(check_pvs.size()) || !(check_pvs[l >> 3] & (1 << (l & 7)))) {
        RETURN_EDICT(sv.edicts);
        return;
    }
    RETURN_EDICT(e);
}

// 44
bool TeamMates(const edict *a, const edict *b) {
    // Team 0 means no team, so two entities that both have 0 are not mates.
    return PF_CvarOr("teamplay", 0) != 0 && a->v.team > 0 && a->v.team == b->v.team;
}

// Bends a shot up or down towards a target near the line of view. If the straight line already
// meets a target the view direction is returned unchanged; otherwise the visible candidate closest
// to that line decides the height, while the heading stays the player's own.
void PF_Aim() {
    edict *shooter = G_EDICT(OFS_PARM0);
    const float *forward = pr_system->vec_forward;
    float start[3], end[3];
    for (int i = 0; i < 3; i++)
        start[i] = shooter->v.origin[i];
    start[2] += 20;
    for (int i = 0; i < 3; i++)
        end[i] = start[i] + 2048 * forward[i];
    trace t = SV_Move(start, vec3_zero, vec3_zero, end, MOVE_NORMAL, shooter);
    if (t.ent && t.ent->v.take_damage == 2 && !TeamMates(shooter, t.ent)) {
        PF_ReturnVector(forward);
        return;
    }

    // The threshold is a cosine between the view direction and the direction to the target: 0.93
    // admits targets up to about 21 degrees off. The fallback of 1000 is beyond any cosine, so
    // nothing is bent while the variable is not registered.
    float best = PF_CvarOr("sv_aim", 1000);
    edict *candidate = nullptr;
    for (int i = 1; i < sv.num_edicts; i++) {
        edict *check = EDICT_NUM(i);
        if (check->v.take_damage != 2 || check == shooter || TeamMates(shooter, check))
            continue;
        float centre[3], dir[3];
        BoxCentre(check, centre);
        for (int j = 0; j < 3; j++)
            dir[j] = centre[j] - start[j];
        double len = Length(dir);
        // A centre exactly at the start has no direction; skipping the division leaves a zero
        // vector and a cosine of 0.
        if (len != 0)
            for (float &c : dir)
                c = static_cast<float>(c / len);
        float c = dir[0] * forward[0] + dir[1] * forward[1] + dir[2] * forward[2];
        // The cheap angle test comes before the trace, so only candidates at least as good as the
        // best so far cost one.
        if (c < best)
            continue;
        t = SV_Move(start, vec3_zero, vec3_zero, centre, MOVE_NORMAL, shooter);
        // `best` rises only for a target the trace really reached, so one hidden behind a wall
        // cannot push out a visible one.
        if (t.ent == check) {
            best = c;
            candidate = check;
        }
    }
    if (!candidate) {
        PF_ReturnVector(forward);
        return;
    }
    float dir[3], out[3];
    for (int j = 0; j < 3; j++)
        dir[j] = candidate->v.origin[j] - shooter->v.origin[j];
    // How far the target lies along the view. For forward (1, 0, 0) and a target at (100, 10, 50)
    // this is 100, and the result before scaling is (100, 0, 50): the 10 to the side is ignored,
    // and normalising gives about (0.894, 0, 0.447).
    float along = dir[0] * forward[0] + dir[1] * forward[1] + dir[2] * forward[2];
    for (int j = 0; j < 3; j++)
        out[j] = forward[j] * along;
    out[2] = dir[2];
    double len = Length(out);
    if (len != 0)
        for (float &c : out)
            c = static_cast<float>(c / len);
    PF_ReturnVector(out);
}

// 103
bool CanDamage(edict *target, edict *inflictor, edict *self) {
    // Pushers get a plain line between the origins first. When that is blocked, the box sweep
    // below still has its turn.
    if (target->v.movetype == MOVETYPE_PUSH) {
        trace t = SV_Move(target->v.origin, vec3_zero, vec3_zero, inflictor->v.origin, MOVE_NOMONSTERS, self);
        if (t.fraction == 1 || t.ent == target)
            return true;
    }
    // The target's own box is passed over: a sweep that starts inside a box
    // counts as unblocked by everything else, explosions would reach through
    // walls. Meeting self or the inflictor (at the end point) is arriving.
    trace t = SV_Move(target->v.origin, target->v.mins, target->v.maxs, inflictor->v.origin, MOVE_NOMONSTERS, target);
    if (t.fraction == 1)
        return true;
    // The world is ruled out by name because self can be the world, and then any wall would pass
    // as having arrived.
    return t.ent && t.ent != sv.edicts && (t.ent == self || t.ent == inflictor);
}

void PF_RadiusDamage() {
    // All arguments are read before the loop, because the calls inside it overwrite the same
    // parameter globals.
    edict *inflictor = G_EDICT(OFS_PARM0);
    edict *attacker = G_EDICT(OFS_PARM1);
    int damage = PF_Int(G_FLOAT(OFS_PARM2));
    float function = G_FLOAT(OFS_PARM4);
    int fnum = PF_Int(function);
    // Widened to 64 bits, since PF_Int can answer INT32_MAX and adding 40 to that would overflow.
    int64_t radius = int64_t(damage) + 40;
    edict *self = PF_Self();
    edict *chain = sv.edicts;
    // The count is read again on each turn, so entities spawned by the damage function are visited
    // as well.
    for (int i = 1; i < sv.num_edicts; i++) {
        edict *e = EDICT_NUM(i);
        if (e->free || e->v.solid == SOLID_NOT)
            continue;
        float centre[3], d[3];
        BoxCentre(e, centre);
        for (int j = 0; j < 3; j++)
            d[j] = inflictor->v.origin[j] - centre[j];
        double dist = std::trunc(Length(d));
        if (dist > static_cast<double>(radius))
            continue;
        // Half a point is lost per unit of distance: 120 damage at 100.7 units is taken as 100 and
        // leaves 70, or 35 for the attacker. Small blasts run out before the radius ends: 20
        // damage at 50 units gives -5, and no call is made.
        double points = std::trunc(damage - dist / 2);
        if (e == attacker)
            points = std::trunc(points / 2);
        if (points > 0 && CanDamage(e, inflictor, self)) {
            if (!strcmp(PR_GetString(e->v.classname), "monster_shambler"))
                points = std::trunc(points / 2);
            Con_Write("T_Damage %f\n", function);
            // Tested only when somebody is about to be hurt, so a bad number goes unnoticed while
            // nobody is in reach.
            if (fnum <= 0 || fnum >= progs.functions_count)
                PR_RaiseError("PF_RadiusDamage: bad function %i", fnum);
            // Filled in again for each victim, since the function called for the previous one may
            // have used these globals for its own calls.
            G_INT(OFS_PARM0) = EDICT_TO_PROG(e);
            G_INT(OFS_PARM1) = EDICT_TO_PROG(inflictor);
            G_INT(OFS_PARM2) = EDICT_TO_PROG(attacker);
            G_FLOAT(OFS_PARM3) = static_cast<float>(points);
            PR_ExecuteProgram(fnum);
        }
        // Linked for every entity within the radius, even if a wall or the falloff spared it.
        e->v.chain = EDICT_TO_PROG(chain);
        chain = e;
    }
}

// --- movement -----------------------------------------------------------------------------

// 32
void PF_WalkMove() {
    edict *e = PF_Self();
    float yaw = G_FLOAT(OFS_PARM0);
    float dist = G_FLOAT(OFS_PARM1);
    // An entity in mid-air has nothing to walk on; flyers and swimmers need no ground.
    if (!(Flags(e) & (FL_ONGROUND | FL_FLY | FL_SWIM))) {
        PF_ReturnFloat(0);
        return;
    }
    double rad = yaw * M_PI * 2 / 360;
    // Yaw 90 with distance 16 gives (0, 16, 0). The vertical part is left at 0 for SV_MonsterStep
    // to deal with.
    float move[3] = {static_cast<float>(std::cos(rad) * dist), static_cast<float>(std::sin(rad) * dist), 0};
    // Touch functions may run during the step.
    program_function *saved_function = pr_xfunction;
    // The calling function goes on after this built-in and expects its own self, so both values
    // are put back even when the step failed.
    entref_t saved_self = pr_system->self;
    bool moved = SV_MonsterStep(e, move, true);
    pr_xfunction = saved_function;
    pr_system->self = saved_self;
    // Written last, because program code run during the step may have used the return global
    // itself.
    PF_ReturnFloat(moved ? 1 : 0);
}

// 34
void PF_DropToFloor() {
    edict *e = PF_Self();
    float end[3] = {e->v.origin[0], e->v.origin[1], e->v.origin[2] - 256};
    trace t = SV_Move(e->v.origin, e->v.mins, e->v.maxs, end, MOVE_NORMAL, e);
    // Either there is no floor within 256 units or the entity is stuck in something solid. It is
    // left where it was, without the ground flag.
    if (t.fraction == 1 || t.all_solid) {
        PF_ReturnFloat(0);
        return;
    }
    for (int i = 0; i < 3; i++)
        e->v.origin[i] = t.end_pos[i];
    SV_Link(e, false);
    e->v.flags = static_cast<float>(Flags(e) | FL_ONGROUND);
    // Set together with FL_ONGROUND, so the entity knows what it stands on: the thing hit, or the
    // world.
    e->v.ground_entity = EDICT_TO_PROG(t.ent ? t.ent : sv.edicts);
    PF_ReturnFloat(1);
}

// 40
void PF_CheckBottom() { PF_ReturnFloat(SV_CheckBottom(G_EDICT(OFS_PARM0)) ? 1 : 0); }

// 67
void PF_MoveToGoal() { SV_MoveToGoal(G_FLOAT(OFS_PARM0)); }

// --- level data -----------------------------------------------------------------------------

// 35: the table keeps its own copy of each pattern (the argument may be a
// temporary string that changes later).
std::string style_patterns[MAX_LIGHTSTYLES];

void PF_LightStyle() {
    int style = PF_Int(G_FLOAT(OFS_PARM0));
    const char *pattern = G_STRING(OFS_PARM1);
    if (style < 0 || style >= MAX_LIGHTSTYLES) {
        Con_Write("PF_LightStyle: bad style %i\n", style);
        return;
    }
    style_patterns[style] = pattern;
    // Taken again after every assignment, because the string may have moved its storage. The
    // pointer holds until this style is set the next time.
    sv.lightstyles[style] = style_patterns[style].c_str();
    // While the level is still loading only the table changes; the messages below are for clients
    // of a running level.
    if (sv.state != ss_active || !svs.clients)
        return;
    // One byte for the message type, one for the style, then the pattern with its NUL: the pattern
    // "m" makes 4 bytes.
    int length = 2 + PF_StringBytes(pattern);
    for (int i = 0; i < maxclients; i++) {
        client *cl = &svs.clients[i];
        if (!cl->active && !cl->spawned)
            continue;
        // A client whose buffer has no room is passed over, and the others still get the change.
        if (!PF_Reserve(&cl->message, length))
            continue;
        PF_MarkMessageStart(&cl->message);
        MSG_PutByte(&cl->message, svc_lightstyle);
        MSG_PutByte(&cl->message, style);
        MSG_PutString(&cl->message, style_patterns[style].c_str());
    }
}

// Keeps the low eight bits, so values wrap instead of being held at a limit: 256 becomes 0 and -1
// becomes 255.
int ByteOf(float f) { return PF_Int(f) & 255; }

// 69
void PF_MakeStatic() {
    edict *e = G_EDICT(OFS_PARM0);
    const char *name = PR_GetString(e->v.model);
    // Index 0 is sent for an entity without a model; a name that is set but not in the list is an
    // error.
    int index = 0;
    if (*name) {
        index = ListIndex(sv.model_precache, MAX_MODELS, name);
        if (!index)
            PR_RaiseError("no precache: %s\n", name);
    }
    // 14 bytes: five single ones, then for each axis two for the coordinate and one for the angle.
    // The count has to match the writes below, or the room check means nothing.
    if (PF_Reserve(&sv.signon, 5 + 3 * 3)) {
        sizebuf *sb = &sv.signon;
        PF_MarkMessageStart(sb);
        MSG_PutByte(sb, svc_spawnstatic);
        MSG_PutByte(sb, index);
        MSG_PutByte(sb, ByteOf(e->v.frame));
        MSG_PutByte(sb, ByteOf(e->v.colormap));
        MSG_PutByte(sb, ByteOf(e->v.skin));
        // Coordinate and angle alternate axis by axis; the reader has to take them in the same
        // order.
        for (int i = 0; i < 3; i++) {
            MSG_PutCoord(sb, e->v.origin[i]);
            MSG_PutAngle(sb, e->v.angles[i]);
        }
    }
    // Comes last, because the message is built from the entity's fields. From here on the thing
    // exists only in the signon data.
    ED_Release(e);
}

// 74
void PF_AmbientSound() {
    const float *pos = G_VECTOR(OFS_PARM0);
    const char *sample = G_STRING(OFS_PARM1);
    float volume = G_FLOAT(OFS_PARM2);
    float attenuation = G_FLOAT(OFS_PARM3);
    int index = ListIndex(sv.sound_precache, MAX_SOUNDS, sample);
    // A missing sound only prints a line and is skipped, unlike a missing model, which stops the
    // program.
    if (!index) {
        Con_Write("no precache: %s\n", sample);
        return;
    }
    // 10 bytes: the type, two for each of three coordinates, then index, volume and attenuation.
    if (!PF_Reserve(&sv.signon, 1 + 6 + 3))
        return;
    sizebuf *sb = &sv.signon;
    PF_MarkMessageStart(sb);
    MSG_PutByte(sb, svc_spawnstaticsound);
    for (int i = 0; i < 3; i++)
        MSG_PutCoord(sb, pos[i]);
    MSG_PutByte(sb, index);
    // Fractions are packed into bytes: a volume of 0.5 is sent as 127, and an attenuation of 1 as
    // 64.
    MSG_PutByte(sb, ByteOf(volume * 255));
    MSG_PutByte(sb, ByteOf(attenuation * 64));
}

// 78
void PF_SetSpawnParms() {
    client *cl = PF_ClientOf(G_EDICT(OFS_PARM0));
    if (!cl)
        PR_RaiseError("Entity is not a client");
    // The copy goes from the client's record into the program's globals, where the program can
    // read the values it saved for that player.
    for (int i = 0; i < NUM_SPAWN_PARMS; i++)
        pr_system->spawn_parm[i] = cl->spawn_parms[i];
}

// --- sound and particles ----------------------------------------------------------------------

// 8
void PF_Sound() {
    edict *e = G_EDICT(OFS_PARM0);
    int channel = PF_Int(G_FLOAT(OFS_PARM1)) % 8;
    const char *sample = G_STRING(OFS_PARM2);
    int volume = PF_Int(G_FLOAT(OFS_PARM3) * 255) % 256;
    // The range test below is written as "not inside", so a NaN is refused too; testing for below
    // 0 or above 4 would let it through.
    float attenuation = G_FLOAT(OFS_PARM4);
    // Game data can pass anything here: a bad value ends the level, not the process.
    if (!(attenuation >= 0 && attenuation <= 4))
        Host_Error("SV_StartSound: attenuation = %f", attenuation);
    if (!PF_LocalShortcut()) {
        SV_StartSound(e, channel, sample, volume, attenuation);
        return;
    }
    // The direct route bypasses SV_StartSound, so the lookup and the sound's position have to be
    // worked out here.
    int index = ListIndex(sv.sound_precache, MAX_SOUNDS, sample);
    if (!index) {
        Con_Write("SV_StartSound: %s not precacheed\n", sample);
        return;
    }
    float centre[3];
    BoxCentre(e, centre);
    // The volume was scaled to 0..255 above and goes back to 0..1 for the local client.
    CL_StartLocalSound(NUM_FOR_EDICT(e), channel, index, centre, volume / 255.0f, attenuation);
}

// 48
void PF_Particle() {
    const float *org = G_VECTOR(OFS_PARM0);
    const float *dir = G_VECTOR(OFS_PARM1);
    int colour = PF_Int(G_FLOAT(OFS_PARM2));
    int count = PF_Int(G_FLOAT(OFS_PARM3));
    if (PF_LocalShortcut())
        R_FxImpactSpray(org, dir, colour, count);
    else
        SV_QueueParticles(org, dir, colour, count);
}

} // namespace

void PF_InstallEntityBuiltins(builtin_fn *t) {
    // The slot numbers are the ones compiled programs call by, so they cannot be rearranged. Some
    // functions take two slots: 20 and 75 both precache a model, 19 and 76 a sound.
    t[2] = PF_SetOrigin;
    t[3] = PF_SetModel;
    t[4] = PF_SetSize;
    t[8] = PF_Sound;
    t[14] = PF_Spawn;
    t[15] = PF_Remove;
    t[16] = PF_TraceLine;
    t[17] = PF_CheckClient;
    t[18] = PF_Find;
    t[19] = PF_PrecacheSound;
    t[20] = PF_PrecacheModel;
    t[22] = PF_FindRadius;
    t[32] = PF_WalkMove;
    t[34] = PF_DropToFloor;
    t[35] = PF_LightStyle;
    t[40] = PF_CheckBottom;
    t[41] = PF_PointContents;
    t[44] = PF_Aim;
    t[47] = PF_NextEntity;
    t[48] = PF_Particle;
    t[67] = PF_MoveToGoal;
    t[69] = PF_MakeStatic;
    t[74] = PF_AmbientSound;
    t[75] = PF_PrecacheModel;
    t[76] = PF_PrecacheSound;
    t[78] = PF_SetSpawnParms;
    t[91] = PF_EntityCount;
    t[100] = PF_CanSee;
    t[101] = PF_CanSeeFromSelf;
    t[103] = PF_RadiusDamage;
}
