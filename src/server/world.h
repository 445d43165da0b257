// World collision: the area tree that sorts linked entities, leaf membership,
// trigger touches, point contents and the swept-box traces against the map's
// clipping hulls and against entities (brush hulls or the shared box hull).
#pragma once

#include "models/model.h"
#include "vm/progs.h"

// Values of the `solid` field.
constexpr int SOLID_NOT = 0;
constexpr int SOLID_TRIGGER = 1;
constexpr int SOLID_BBOX = 2;
constexpr int SOLID_SLIDEBOX = 3;
constexpr int SOLID_BSP = 4;

// Values of the `movetype` field.
constexpr int MOVETYPE_NONE = 0;
constexpr int MOVETYPE_WALK = 3;
constexpr int MOVETYPE_STEP = 4;
constexpr int MOVETYPE_FLY = 5;
constexpr int MOVETYPE_TOSS = 6;
constexpr int MOVETYPE_PUSH = 7;
constexpr int MOVETYPE_NOCLIP = 8;
constexpr int MOVETYPE_FLYMISSILE = 9;
constexpr int MOVETYPE_BOUNCE = 10;
constexpr int MOVETYPE_FLY_NOGRAVITY = 11;
constexpr int MOVETYPE_ATTACH_ROTATE = 12;
constexpr int MOVETYPE_ATTRACT_POINT = 13;
constexpr int MOVETYPE_ATTRACT_ENTITY = 14;
constexpr int MOVETYPE_ATTACH = 15;
constexpr int MOVETYPE_WALLWALK = 16;

// Bits of the `flags` field.
constexpr int FL_FLY = 1;
constexpr int FL_SWIM = 2;
constexpr int FL_CLIENT = 8;
constexpr int FL_INWATER = 16;
constexpr int FL_MONSTER = 32;
constexpr int FL_NOTARGET = 128;
constexpr int FL_ITEM = 256;
constexpr int FL_ONGROUND = 512;
constexpr int FL_PARTIALGROUND = 1024;
constexpr int FL_WATERJUMP = 2048;

// Trace kinds.
constexpr int MOVE_NORMAL = 0;
constexpr int MOVE_NOMONSTERS = 1;
constexpr int MOVE_MISSILE = 2;

enum { AREA_DEPTH = 4, AREA_NODES = 32 };

struct trace_plane {
    vec3 normal;
    float dist;
};

// Result of a sweep.
struct trace {
    bool all_solid;    // the whole sweep lay in solid
    bool start_solid;  // it began in solid
    bool in_open;
    bool in_water;
    bool hit_sky;
    float fraction;    // 0..1, the free part of the way
    vec3 end_pos;
    trace_plane plane;
    edict *ent;        // entity hit, or null
};

struct areanode {
    int axis;          // -1 for a leaf node
    float dist;
    areanode *children[2];  // 0 above the split, 1 below
    link trigger_edicts;
    link solid_edicts;
};

extern areanode sv_areanodes[AREA_NODES];
extern int sv_numareanodes;

void SV_ResetWorld();
void SV_Unlink(edict *e);
void SV_Link(edict *e, bool touch_triggers);

int SV_HullPointContents(hull *h, int node, const float *point);
// Contents of the world's point hull at a point.
int SV_PointContents(const float *point);

// Clips the line p1..p2 against one hull from `node`; false when it stopped.
bool SV_RecursiveHullCheck(hull *h, int node, float f1, float f2, const float *p1, const float *p2, trace *t);
// The hull to clip a box of mins..maxs against e, and the offset to apply.
hull *SV_EntityHull(edict *e, const float *mins, const float *maxs, float *offset);
// The shared box hull set to one box (valid until the next call).
hull *SV_HullForBox(const float *mins, const float *maxs);
trace SV_ClipToEntity(edict *e, const float *start, const float *mins, const float *maxs, const float *end);

// Sweeps a box against the world and every linked solid entity; `ignore` may be null.
trace SV_Trace(const float *start, const float *mins, const float *maxs, const float *end, int kind, edict *ignore);
inline trace SV_Move(const float *start, const float *mins, const float *maxs, const float *end, int kind,
                     edict *ignore) {
    return SV_Trace(start, mins, maxs, end, kind, ignore);
}
// The world when e's box at its origin starts in solid, else null.
edict *SV_PositionBlocked(edict *e);
inline edict *SV_TestEntityPosition(edict *e) { return SV_PositionBlocked(e); }

// 1 box wholly in front, 2 wholly behind, 3 both.

// Forward, right and up vectors of pitch, yaw and roll in degrees.
