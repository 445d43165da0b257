// The built-ins of entities and the world, run on a small compiled map:
// models and precaches, placement, searches and counts, traces and contents,
// monster movement, aiming, visibility, radius damage, light styles, static
// entities and sounds, spawn parameters, and sound and particle starts.
#include "test_builtins.h"

#include <cmath>

using bitest::BuiltinTest;
using bitest::Captured;

namespace {

// Tests set the globals, run a function by name and read the results back from r, v, s or found.
// RadiusDamage calls hurt through the function number in fnum; hurt counts its calls and keeps the
// arguments of the latest one. The three built-ins declared by number, 75 to 77, are second
// numbers for the precache calls.
const char *kProgram = R"(
entity e, f, g, found;
float n, r, fnum, hurts, last_points;
string s;
vector v;
entity last_target, last_inflictor, last_attacker;

void setorigin() { SetOrigin(e, v); }
void setsize() { SetSize(e, '-8 -8 -8', v); }
void setmodel() { SetModel(e, s); }
void psound() { r = 0; s = precache_sound(s); r = 1; }
void pmodel() { s = precache_model(s); }
void pmodel_alias() { s = precache_model(s); }
builtin string precache_model2(string name) = 75;
builtin string precache_sound2(string name) = 76;
builtin string precache_file2(string name) = 77;
void second_forms() { precache_sound2("misc/two.wav"); precache_model2("maps/other.bsp"); s = precache_file2("x.cfg"); }
void many_sounds() { for (float i = 0; i < n; i++) precache_sound(StringConcat("s", FloatToString(i), ".wav")); }

void spawn3() { e = Spawn(); f = Spawn(); g = Spawn(); e.classname = "lamp"; g.classname = "lamp"; }
void remove_f() { Remove(f); }
void find() { found = Find(world, .classname, s); }
void find_next() { found = Find(found, .classname, s); }
void next() { found = NextEntity(found); }
void radius() { found = FindRadius(v, n); }
void count() { r = EntityCount(n); }

void trace() { TraceLine(v, v + '200 0 0', n, e); }
void contents() { r = PointContents(v); }
void drop() { self = e; r = DropToFloor(); }
void bottom() { r = CheckBottom(e); }
void walk() { self = e; r = WalkMove(n, 10); }
void turn() { self = e; ChangeYaw(); }
void goal() { self = e; MoveToGoal(n); }
void see() { r = CanSee(e, f); }
void see_self() { self = f; r = CanSeeFromSelf(e); }
void aim() { v = Aim(e, 1000); }
void check() { self = e; found = CheckClient(); }

void hurt(entity targ, entity inflictor, entity attacker, float points) {
    hurts++;
    last_target = targ; last_inflictor = inflictor; last_attacker = attacker; last_points = points;
}
void blast() { hurts = 0; self = world; RadiusDamage(e, f, n, 0, fnum); found = e.chain; }

void style() { LightStyle(n, s); }
void makestatic() { MakeStatic(e); }
void ambient() { AmbientSound('8 16 24', s, 0.5, 2); }
void parms() { SetSpawnParms(e); }
void sound() { Sound(e, n, "misc/hit.wav", 0.5, r); }
void particle() { Particle('1 2 3', '0.5 -1 0', 73, 20); }
)";

TEST_F(BuiltinTest, PrecachesAndModels) {
    Load(kProgram);
    // A second map stands in for a model file: it is already in the model table.
    model *other = Mod_FindSlot("maps/other.bsp");
    Mod_LoadFromMemory(other, bitest::MapBytes().data(), static_cast<int>(bitest::MapBytes().size()));

    SetS("s", "misc/hit.wav");
    Run("psound");
    Run("psound");
    EXPECT_STREQ(sv.sound_precache[1], "misc/hit.wav");
    EXPECT_EQ(sv.sound_precache[2], nullptr) << "the same name takes one entry";
    EXPECT_EQ(GS("s"), "misc/hit.wav") << "the result is the argument";

    SetS("s", "maps/other.bsp");
    Run("pmodel");
    // The first free entry is 2, since entry 1 belongs to the map the test runs on.
    EXPECT_STREQ(sv.model_precache[2], "maps/other.bsp");
    EXPECT_EQ(sv.models[2], other);

    // The second numbers of the precache built-ins do the same.
    Run("second_forms");
    EXPECT_STREQ(sv.sound_precache[2], "misc/two.wav");
    EXPECT_EQ(sv.model_precache[3], nullptr) << "already in the list";
    EXPECT_EQ(GS("s"), "x.cfg");
    // Frees the entry of misc/two.wav again, so that the names made by many_sounds further down
    // start at entry 2.
    sv.sound_precache[2] = nullptr;

    // Particle fire: a flame is set as the fire model once that is precached.
    sv.model_precache[3] = "progs/fire.mdl";
    SetE("e", ED_Alloc());
    SetS("s", "progs/flame.mdl");
    Run("setmodel");
    EXPECT_STREQ(PR_GetString(GE("e")->v.model), "progs/fire.mdl");
    EXPECT_EQ(GE("e")->v.modelindex, 3);
    EXPECT_EQ(GE("e")->v.size[0], 0) << "no loaded model: the zero box";
    // With particle fire off the name is no longer replaced, and the flame itself was not
    // precached, so setting it fails.
    Cvar_Set("gl_particle_fire", "0");
    EXPECT_NE(Fails("setmodel").find("no precache: progs/flame.mdl"), std::string::npos);

    SetS("s", "maps/other.bsp");
    Run("setmodel");
    EXPECT_EQ(GE("e")->v.modelindex, 2);
    // The box comes from the loaded model: its mins and maxs are copied and the size is their
    // difference.
    EXPECT_EQ(GE("e")->v.maxs[0], other->maxs[0]);
    EXPECT_EQ(GE("e")->v.size[2], other->maxs[2] - other->mins[2]);

    // The empty name hides the entity: no model, entry 0, the zero box.
    SetS("s", "");
    Run("setmodel");
    EXPECT_EQ(GE("e")->v.modelindex, 0);
    EXPECT_STREQ(PR_GetString(GE("e")->v.model), "");
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(GE("e")->v.mins[i], 0);
        EXPECT_EQ(GE("e")->v.size[i], 0);
    }

    SetS("s", " bad");
    EXPECT_NE(Fails("psound").find("Bad string"), std::string::npos);
    // The empty name that SetModel accepts is refused by a precache call, as is a name with a
    // leading space.
    SetS("s", "");
    EXPECT_NE(Fails("pmodel").find("Bad string"), std::string::npos);

    // Names made in temporary strings are kept as copies: the list does not change with the buffer.
    GF("n") = 254;
    Run("many_sounds");
    EXPECT_STREQ(sv.sound_precache[2], "s0.wav");
    EXPECT_STREQ(sv.sound_precache[255], "s253.wav");
    // If a known name took a new entry, this second run would overflow the full list.
    Run("many_sounds");   // all already there
    // One more name, s254.wav, would need entry 256, past the end.
    GF("n") = 255;
    EXPECT_NE(Fails("many_sounds").find("PF_precache_sound: overflow"), std::string::npos);

    // Precaching is refused from here on because the server has left the loading state.
    sv.state = ss_active;
    SetS("s", "misc/new.wav");
    EXPECT_NE(Fails("psound").find("Precache can only be done in spawn functions"), std::string::npos);
}

TEST_F(BuiltinTest, PlacingAndSizing) {
    Load(kProgram);
    SetE("e", ED_Alloc());
    Set3(&G("v")->f, 16, 24, 32);
    Run("setsize");
    // The size is maxs - mins, with mins fixed at -8 in the program: 16 + 8 = 24 and 32 + 8 = 40.
    EXPECT_EQ(GE("e")->v.size[0], 24);
    EXPECT_EQ(GE("e")->v.size[2], 40);
    Set3(&G("v")->f, 10, 20, 30);
    Run("setorigin");
    EXPECT_EQ(GE("e")->v.origin[1], 20);
    // The absolute box is the origin plus the box with no margin: 10 - 8 = 2 and 30 + 32 = 62.
    EXPECT_EQ(GE("e")->v.abs_min[0], 2) << "re-linked: the absolute box follows";
    EXPECT_EQ(GE("e")->v.abs_max[2], 62);
    // One backwards axis is enough to fail: the y maximum of -9 lies below the minimum of -8.
    Set3(&G("v")->f, 16, -9, 32);
    EXPECT_NE(Fails("setsize").find("backwards mins/maxs"), std::string::npos);
}

TEST_F(BuiltinTest, SpawningSearchingAndCounting) {
    Load(kProgram);
    // The records are made in the order e, f, g, and f is not named lamp. Removing it leaves a
    // hole between the two that the searches are to find.
    Run("spawn3");
    edict *e = GE("e"), *f = GE("f"), *g = GE("g");
    EXPECT_FALSE(f->free);
    Run("remove_f");
    EXPECT_TRUE(f->free);

    SetS("s", "lamp");
    Run("find");
    EXPECT_EQ(GE("found"), e);
    Run("find_next");
    EXPECT_EQ(GE("found"), g);
    Run("find_next");
    // A search that finds nothing more returns the world, the first record, which a program can
    // test as false.
    EXPECT_EQ(GE("found"), sv.edicts);

    SetE("found", e);
    Run("next");
    EXPECT_EQ(GE("found"), g) << "the freed record is skipped";
    Run("next");
    EXPECT_EQ(GE("found"), sv.edicts);

    // Radius: box centres within reach, solid ones only, chained last to first.
    edict *near1 = Spawned(20, 0, 24, 8);
    edict *near2 = Spawned(-30, 0, 24, 8);
    Spawned(200, 0, 24, 8);
    edict *ghost = Spawned(10, 0, 24, 8, SOLID_NOT);
    // From this point the boxes are 20, 30, 200 and 10 away. With a reach of 50, the third is too
    // far and the last is not solid.
    Set3(&G("v")->f, 0, 0, 24);
    GF("n") = 50;
    Run("radius");
    EXPECT_EQ(GE("found"), near2);
    EXPECT_EQ(PROG_TO_EDICT(near2->v.chain), near1);
    // The chain ends at the world, whose offset is 0. The ghost's own chain field is also 0, since
    // it was not linked in.
    EXPECT_EQ(PROG_TO_EDICT(near1->v.chain), sv.edicts);
    EXPECT_EQ(ghost->v.chain, 0);

    near1->v.movetype = MOVETYPE_STEP;
    near2->v.movetype = MOVETYPE_STEP;
    e->v.model = PR_SetEngineString("progs/lamp.mdl");
    // in use: world, e, g, four boxes (client records are in use too)
    struct { float selector; float want; } counts[] = {
        {0, static_cast<float>(sv.num_edicts)}, {2, 2}, {3, 4}, {7, 2}, {4, 2},
    };
    // Some of these numbers depend on what was spawned and changed above, so another entity added
    // earlier in the test can alter them.
    for (auto &c : counts) {
        GF("n") = c.selector;
        Run("count");
        EXPECT_EQ(GF("r"), c.want) << c.selector;
    }
    // Selector 0 counts the freed record f too, and selector 1 leaves it out, so the two differ by
    // one.
    GF("n") = 1;
    Run("count");
    EXPECT_EQ(GF("r"), static_cast<float>(sv.num_edicts - 1)) << "all but the freed record";
}

TEST_F(BuiltinTest, TracesAndContents) {
    Load(kProgram);
    program_globals *g = pr_system;
    SetE("e", sv.edicts);
    // The program traces 200 units along +x from v, so a fraction times 200 is the distance
    // travelled.
    Set3(&G("v")->f, 0, 0, 64);
    GF("n") = 0;
    Run("trace");   // into the dividing wall at x 96
    EXPECT_NEAR(g->trace_fraction, 96.0 / 200, 0.01);
    EXPECT_NEAR(g->trace_end[0], 96, 0.1);
    EXPECT_EQ(g->trace_normal[0], -1);
    // Entities are stored as offsets from the first record, so 0 means that the world was hit.
    EXPECT_EQ(g->trace_entity, 0);
    EXPECT_EQ(g->trace_start_solid, 0);
    // The wall faces back along -x. Its plane distance is the normal times the hit point, -1 * 96
    // = -96.
    EXPECT_NEAR(g->trace_plane_distance, -96, 0.01);

    // (An unowned entity is passed over by a trace that ignores the world,
    // which counts as everything's owner; another entity is ignored here.)
    edict *box = Spawned(50, 0, 64, 8);
    box->v.flags = FL_MONSTER;
    edict *bystander = Spawned(-100, -100, 64, 8);
    // The bystander stands off the line of the trace, so ignoring it changes nothing about what
    // can be hit.
    SetE("e", bystander);
    Run("trace");
    EXPECT_EQ(PROG_TO_EDICT(g->trace_entity), box);
    EXPECT_NEAR(g->trace_fraction, 42.0 / 200, 0.01);
    // This case relies on the FL_MONSTER flag set above; it is what makes the trace pass through
    // the box to the wall.
    GF("n") = MOVE_NOMONSTERS;
    Run("trace");
    EXPECT_EQ(g->trace_entity, 0) << "monsters do not block a no-monsters trace";
    GF("n") = 0;
    SetE("e", box);
    Run("trace");
    EXPECT_EQ(g->trace_entity, 0) << "the ignored entity does not block";
    SetE("e", bystander);

    // This start point lies inside the dividing wall, whose near face is at 96.
    Set3(&G("v")->f, 110, 0, 64);
    Run("trace");
    EXPECT_EQ(g->trace_start_solid, 1);

    // A program can compute a point that is not a number: the trace still ends.
    Set3(&G("v")->f, NAN, 0, 64);
    // No result is checked for these two starts. Returning from the call is the test, since
    // comparisons with NAN are false and could keep a loop from ending.
    Run("trace");
    Set3(&G("v")->f, 0, NAN, NAN);
    Run("trace");

    struct { float p[3]; int contents; } points[] = {
        {{0, 0, 64}, CONTENTS_EMPTY}, {{-192, -192, -32}, CONTENTS_WATER}, {{110, 0, 64}, CONTENTS_SOLID},
    };
    for (auto &c : points) {
        Set3(&G("v")->f, c.p[0], c.p[1], c.p[2]);
        Run("contents");
        EXPECT_EQ(GF("r"), c.contents) << c.p[0];
    }
}

TEST_F(BuiltinTest, FloorsStepsAndTurns) {
    Load(kProgram);
    edict *m = Spawned(0, 0, 100, 16);
    SetE("e", m);
    Run("drop");
    EXPECT_EQ(GF("r"), 1);
    // The box reaches 16 below its origin, so it rests on the floor at height 0 with the origin at
    // 16. The ground entity 0 is the world.
    EXPECT_NEAR(m->v.origin[2], 16, 0.1);
    EXPECT_TRUE(static_cast<int>(m->v.flags) & FL_ONGROUND);
    EXPECT_EQ(m->v.ground_entity, 0);
    Run("bottom");
    EXPECT_EQ(GF("r"), 1);

    // Spans x from 104 to 120, inside the wall. A drop that starts in solid reports failure and
    // leaves the origin alone.
    edict *stuck = Spawned(112, 0, 100, 8);
    SetE("e", stuck);
    Run("drop");
    EXPECT_EQ(GF("r"), 0) << "all in solid";
    EXPECT_EQ(stuck->v.origin[2], 100);
    edict *high = Spawned(0, 64, 200, 4);
    SetE("e", high);
    Run("bottom");
    EXPECT_EQ(GF("r"), 0) << "nothing under it";

    SetE("e", high);
    GF("n") = 0;
    Run("walk");
    EXPECT_EQ(GF("r"), 0) << "not on ground, not flying: no step";
    EXPECT_EQ(high->v.origin[0], 0);
    // This walk succeeds because the drop above set the on-ground flag of m, so the drop has to
    // come first.
    SetE("e", m);
    Run("walk");
    EXPECT_EQ(GF("r"), 1);
    EXPECT_NEAR(m->v.origin[0], 10, 0.01);
    EXPECT_NEAR(m->v.origin[2], 16, 0.1);
    GF("n") = 90;
    Run("walk");
    // A yaw of 90 steps along +y. The 10 units gained along +x by the walk before it remain.
    EXPECT_NEAR(m->v.origin[1], 10, 0.01);

    // A turn takes the shorter way round and stops at the ideal yaw. From 10 to 350 is 20 degrees
    // back through zero, within the speed of 45, so it arrives at 350. From 0 to 90 at speed 20 it
    // gets as far as 20. A speed of 200 does not carry it past 180.
    struct { float yaw, ideal, speed, want; } turns[] = {
        {0, 90, 20, 20}, {10, 350, 45, 350}, {350, 10, 45, 10}, {90, 90, 10, 90}, {0, 180, 200, 180},
    };
    for (auto &t : turns) {
        m->v.angles[1] = t.yaw;
        m->v.ideal_yaw = t.ideal;
        m->v.yaw_speed = t.speed;
        Run("turn");
        EXPECT_NEAR(m->v.angles[1], t.want, 0.01) << t.yaw << " -> " << t.ideal;
    }

    // Moving toward a goal far along +x.
    edict *target = Spawned(80, 0, 16, 8);
    m->v.goal_entity = EDICT_TO_PROG(target);
    m->v.angles[1] = 0;
    m->v.ideal_yaw = 0;
    m->v.yaw_speed = 20;
    // Distance in the ground plane. The walks left m at about (10, 10), so it starts some 70.7
    // units from the goal.
    auto distance = [&] { return std::hypot(m->v.origin[0] - 80, m->v.origin[1]); };
    double before = distance();
    GF("n") = 8;
    Run("goal");
    // The exact path is left open; the step only has to bring m nearer.
    EXPECT_LT(distance(), before);
}

TEST_F(BuiltinTest, VisibilityAimAndClientChoice) {
    Load(kProgram);
    edict *viewer = Spawned(0, 0, 64, 8);
    edict *open = Spawned(60, 20, 64, 8);
    edict *hidden = Spawned(200, 0, 64, 8);
    // The dividing wall at x = 96 stands between the viewer and the entity at 200. Both forms of
    // the sight check, with the looker as an argument and as self, must agree.
    struct { edict *target; float want; } sights[] = {{open, 1}, {hidden, 0}};
    for (auto &c : sights) {
        SetE("e", c.target);
        SetE("f", viewer);
        Run("see");
        EXPECT_EQ(GF("r"), c.want);
        Run("see_self");
        EXPECT_EQ(GF("r"), c.want);
    }

    // Aim: straight ahead without a target; toward one that can be hurt.
    program_globals *g = pr_system;
    // Aim starts from the program's forward vector and not from the angles of the entity, so the
    // vector has to be set first.
    Set3(g->vec_forward, 1, 0, 0);
    // Lowered by 20 so that aiming at the target needs an upward correction that the test can
    // measure.
    viewer->v.origin[2] = 44;
    SetE("e", viewer);
    Run("aim");
    EXPECT_EQ(G("v")[0].f, 1);
    EXPECT_EQ(G("v")[2].f, 0);
    open->v.take_damage = 2;
    Run("aim");
    EXPECT_EQ(G("v")[0].f, 1) << "sv_aim 1000 leaves every target outside the cone";
    // From the viewer the target lies at (60, 20, 20), a cosine of about 0.905 to straight ahead
    // and so just inside 0.9. Moving either entity can easily put it outside the cone.
    Cvar_Set("sv_aim", "0.9");
    Run("aim");
    EXPECT_GT(G("v")[2].f, 0.2f) << "raised toward the target";
    // The forward and up parts alone make a unit vector, so the sideways part is zero: the aim is
    // corrected in height, though the target is also 20 to the side.
    EXPECT_NEAR(G("v")[0].f * G("v")[0].f + G("v")[2].f * G("v")[2].f, 1, 1e-4);
    // A team mate is not aimed at in team play.
    Cvar_Set("teamplay", "1");
    viewer->v.team = 3;
    open->v.team = 3;
    Run("aim");
    EXPECT_EQ(G("v")[0].f, 1);

    // The client to attack: a living client the monster's position can see.
    edict *player = EDICT_NUM(1);
    ED_ClearEdict(player);
    Set3(player->v.origin, -40, 0, 24);
    player->v.health = 100;
    SetE("e", viewer);
    Run("check");
    EXPECT_EQ(GE("found"), player);
    // With the one candidate dead, the result is the world, meaning that there is no one to
    // attack.
    player->v.health = 0;
    sv.time += 1;
    Run("check");
    EXPECT_EQ(GE("found"), sv.edicts);
}

TEST_F(BuiltinTest, RadiusDamageHurtsWhatItReaches) {
    Load(kProgram);
    // The damage function is passed as its number in a float, and RadiusDamage calls it once for
    // each entity it hurts.
    GF("fnum") = static_cast<float>(Fn("hurt"));
    // Not solid, so the bomb itself is neither chained nor hurt.
    edict *bomb = Spawned(0, 0, 32, 4, SOLID_NOT);
    edict *shooter = Spawned(-100, 0, 32, 8);
    edict *victim = Spawned(40, 0, 32, 8);
    edict *shambler = Spawned(0, 40, 32, 8);
    shambler->v.classname = PR_SetEngineString("monster_shambler");
    edict *behind = Spawned(180, 0, 32, 8);   // within reach, but past the wall
    edict *far = Spawned(-200, -200, 32, 8);
    SetE("e", bomb);
    SetE("f", shooter);
    // Damage falls by half a point per unit of distance. The victim, 40 away, takes 200 - 20 =
    // 180.
    GF("n") = 200;
    Captured().clear();
    Run("blast");
    // shooter (100 away: 150, halved to 75 for the attacker), victim 180, shambler 180 halved to 90
    EXPECT_EQ(GF("hurts"), 3);
    EXPECT_NE(Captured().find("T_Damage " + std::to_string(static_cast<float>(Fn("hurt")))), std::string::npos);
    // Damage is dealt in the order of the records, so the shambler, spawned after the shooter and
    // the victim, comes last.
    EXPECT_EQ(GE("last_target"), shambler) << "the last one hurt";
    EXPECT_EQ(GF("last_points"), 90);
    EXPECT_EQ(GE("last_inflictor"), bomb);
    EXPECT_EQ(GE("last_attacker"), shooter);
    // Each entity reached is put in front of the earlier ones, so the chain runs behind, shambler,
    // victim, shooter. Being on it means being within reach, not being hurt: behind is linked but
    // is not among the three hits.
    EXPECT_EQ(PROG_TO_EDICT(behind->v.chain), shambler) << "chained although the wall shields it";
    EXPECT_EQ(far->v.chain, 0);
    EXPECT_EQ(PROG_TO_EDICT(victim->v.chain), shooter);

    // Function number 0 cannot be called, and the blast fails with an error.
    GF("fnum") = 0;
    EXPECT_NE(Fails("blast").find("bad function"), std::string::npos);
}

TEST_F(BuiltinTest, LightStylesStaticEntitiesAndAmbientSounds) {
    Load(kProgram);
    GF("n") = 5;
    SetS("s", "abcz");
    Run("style");
    EXPECT_STREQ(sv.lightstyles[5], "abcz");
    EXPECT_EQ(clients[0].message.cursize, 0) << "nothing is sent while the level loads";
    sv.state = ss_active;
    // This client is neither active nor spawned, so the change of style must pass it by.
    clients[1].active = clients[1].spawned = false;
    SetS("s", "mmnn");
    Run("style");
    std::vector<uint8_t> want = {svc_lightstyle, 5};
    bitest::PutText(want, "mmnn");
    EXPECT_EQ(Bytes(clients[0].message), want);
    EXPECT_EQ(clients[1].message.cursize, 0) << "only clients in the game";
    // A style number out of range is reported without stopping the program.
    GF("n") = 64;
    Run("style");
    EXPECT_NE(Captured().find("bad style 64"), std::string::npos);

    edict *lamp = Spawned(8, 16, 24, 4);
    lamp->v.model = PR_SetEngineString("maps/test.bsp");
    lamp->v.frame = 2;
    lamp->v.colormap = 3;
    // Does not fit a byte: 260 - 256 = 4 is what the message carries.
    lamp->v.skin = 260;
    Set3(lamp->v.angles, 0, 90, 0);
    SetE("e", lamp);
    Run("makestatic");
    // Model entry 1, which is the map itself, then frame, colormap and skin. The loop below adds
    // position and angle in turn, axis by axis, rather than three coordinates followed by three
    // angles.
    want = {svc_spawnstatic, 1, 2, 3, 4};
    const float place[3] = {8, 16, 24}, turn[3] = {0, 64, 0};   // 90 degrees is 64 in 256ths
    for (int i = 0; i < 3; i++) {
        bitest::PutCoord(want, place[i]);
        want.push_back(static_cast<uint8_t>(turn[i]));
    }
    EXPECT_EQ(Bytes(sv.signon), want);
    // Once written to the sign-on buffer the entity is no longer needed on the server, and its
    // record is given back. A program must not use e after this.
    EXPECT_TRUE(lamp->free);

    sv.signon.cursize = 0;
    sv.sound_precache[1] = "amb.wav";
    SetS("s", "amb.wav");
    Run("ambient");
    want = {svc_spawnstaticsound};
    bitest::PutCoord(want, 8);
    bitest::PutCoord(want, 16);
    bitest::PutCoord(want, 24);
    // The entry in the sound list, then the volume 0.5 * 255 cut down to 127, then the attenuation
    // 2 * 64 = 128.
    want.insert(want.end(), {1, 127, 128});
    EXPECT_EQ(Bytes(sv.signon), want);
    sv.signon.cursize = 0;
    SetS("s", "none.wav");
    Run("ambient");
    EXPECT_NE(Captured().find("no precache: none.wav"), std::string::npos);
    // The sound is looked up before anything is written, so an unknown name leaves no partial
    // message.
    EXPECT_EQ(sv.signon.cursize, 0);
}

TEST_F(BuiltinTest, SpawnParmsComeFromClients) {
    Load(kProgram);
    for (int i = 0; i < NUM_SPAWN_PARMS; i++)
        clients[1].spawn_parms[i] = static_cast<float>(i * 10);
    // Entity 2 is clients[1], the record filled above. Its values differ from slot to slot, so a
    // shifted copy would show.
    SetE("e", EDICT_NUM(2));
    Run("parms");
    EXPECT_EQ(pr_system->spawn_parm[0], 0);
    EXPECT_EQ(pr_system->spawn_parm[15], 150);
    SetE("e", EDICT_NUM(3));
    EXPECT_NE(Fails("parms").find("Entity is not a client"), std::string::npos);
}

TEST_F(BuiltinTest, SoundsAndParticlesGoOverTheNetworkInDeathmatch) {
    Load(kProgram);
    Multiplayer();
    sv.sound_precache[1] = "misc/hit.wav";
    edict *src = Spawned(8, 16, 24, 4);
    SetE("e", src);
    GF("n") = 10;   // channel 10 is 2
    GF("r") = 2;
    Run("sound");
    // The 3 marks that both optional bytes follow: the volume, 0.5 * 255 cut to 127, and the
    // attenuation, 2 * 64 = 128.
    std::vector<uint8_t> want = {svc_sound, 3, 127, 128};
    // Entity and channel share 16 bits, with the channel in the low three. Channel 10 keeps 10 - 8
    // = 2 and so cannot spill into the entity number.
    bitest::Put16(want, NUM_FOR_EDICT(src) * 8 + 2);
    want.push_back(1);
    bitest::PutCoord(want, 8);
    bitest::PutCoord(want, 16);
    bitest::PutCoord(want, 24);
    EXPECT_EQ(Bytes(sv.datagram), want);

    GF("r") = 5;
    Captured().clear();
    EXPECT_NE(Fails("sound", "SV_StartSound: attenuation = 5.000000").find("attenuation"), std::string::npos);
    // NAN has to be refused as well, although it compares as neither below nor above a limit.
    GF("r") = NAN;
    Fails("sound", "SV_StartSound: attenuation = nan");

    sv.datagram.cursize = 0;
    Run("particle");
    want = {svc_particle};
    bitest::PutCoord(want, 1);
    bitest::PutCoord(want, 2);
    bitest::PutCoord(want, 3);
    // The direction goes out in sixteenths, 0.5 * 16 = 8 and -1 * 16 = -16. The count 20 comes
    // before the colour 73, the reverse of the order in the call.
    want.insert(want.end(), {8, static_cast<uint8_t>(-16), 0, 20, 73});
    EXPECT_EQ(Bytes(sv.datagram), want);

    // Coop goes over the network too, even with a single client.
    Cvar_Set("deathmatch", "0");
    Cvar_Set("coop", "1");
    maxclients = 1;
    sv.datagram.cursize = 0;
    Run("particle");
    // One whole particle message: the command, six bytes of position, three of direction, the
    // count and the colour.
    EXPECT_EQ(sv.datagram.cursize, 12);
}

} // namespace
