// The program VM's records and operations: the program file's tables, the
// system globals and fixed entity fields the engine shares with the game
// program, the edict record, the loader, the interpreter and the entity text.
#pragma once

#include "core/common.h"
#include "core/cvar.h"
#include <cstddef>
#include <cstdint>
#include <cstdio>

// --- limits ---------------------------------------------------------------------
enum {
    MAX_EDICTS = 4096,
    PR_MAX_STACK_DEPTH = 32,      // "stack overflow" when a call reaches this depth
    PR_STACK_SLOTS = 33,          // one more, so the traceback at depth 32 stays inside
    PR_LOCALSTACK_SIZE = 2048,    // words
    PR_RUNAWAY_LIMIT = 100000,    // statement budget of one PR_ExecuteProgram entry
    PR_NUM_BUILTINS = 120,
    PR_MAX_PARMS = 8,
    PR_STANDARD_FIELDS = 105,
    PR_ENHANCED_FIELDS = 112,
    PR_SYSTEM_GLOBALS = 92,
    PR_MAX_ENTITY_FIELDS = 65536, // field offsets are 16-bit words
    MAX_LEAF_NUMBERS = 64,
};

enum { PROG_CRC_STANDARD = 5927, PROG_CRC_ENHANCED = 65093 };

// Parameter and return words of the global area.
enum {
    OFS_NULL = 0,
    OFS_RETURN = 1,
    OFS_PARM0 = 4, OFS_PARM1 = 7, OFS_PARM2 = 10, OFS_PARM3 = 13,
    OFS_PARM4 = 16, OFS_PARM5 = 19, OFS_PARM6 = 22, OFS_PARM7 = 25,
    RESERVED_OFS = 28,
};

// Type codes of definitions (low 15 bits of `type`).
enum pr_etype { ev_void = 0, ev_string, ev_float, ev_vector, ev_entity, ev_field, ev_function, ev_pointer };
enum { DEF_SAVEGLOBAL = 0x8000 };

// --- opcodes ----------------------------------------------------------------------
enum {
    OP_DONE, OP_MUL_F, OP_MUL_V, OP_MUL_FV, OP_MUL_VF, OP_DIV, OP_ADD_F, OP_ADD_V, OP_SUB_F, OP_SUB_V,
    OP_EQ_F, OP_EQ_V, OP_EQ_S, OP_EQ_E, OP_EQ_FNC, OP_NE_F, OP_NE_V, OP_NE_S, OP_NE_E, OP_NE_FNC,
    OP_LE, OP_GE, OP_LT, OP_GT,
    OP_LOAD_F, OP_LOAD_V, OP_LOAD_S, OP_LOAD_ENT, OP_LOAD_FLD, OP_LOAD_FNC,
    OP_ADDRESS,
    OP_STORE_F, OP_STORE_V, OP_STORE_S, OP_STORE_ENT, OP_STORE_FLD, OP_STORE_FNC,
    OP_STOREP_F, OP_STOREP_V, OP_STOREP_S, OP_STOREP_ENT, OP_STOREP_FLD, OP_STOREP_FNC,
    OP_RETURN, OP_NOT_F, OP_NOT_V, OP_NOT_S, OP_NOT_ENT, OP_NOT_FNC, OP_IF, OP_IFNOT,
    OP_CALL0, OP_CALL1, OP_CALL2, OP_CALL3, OP_CALL4, OP_CALL5, OP_CALL6, OP_CALL7, OP_CALL8,
    OP_STATE, OP_GOTO, OP_AND, OP_OR, OP_BITAND, OP_BITOR,
    OP_COUNT
};
extern const char *const pr_opnames[OP_COUNT];

// --- file records (host order after loading; no pointers, fixed widths) -----------
struct program_header {
    int32_t version;
    int32_t system_crc;
    int32_t statements_ofs, statements_count;
    int32_t globaldefs_ofs, globaldefs_count;
    int32_t fielddefs_ofs, fielddefs_count;
    int32_t functions_ofs, functions_count;
    int32_t strings_ofs, strings_size;
    int32_t globals_ofs, globals_count;
    int32_t entity_fields;
};
static_assert(sizeof(program_header) == 60, "program header is 15 words");

struct program_statement {
    uint16_t op;
    int16_t a, b, c;
};
static_assert(sizeof(program_statement) == 8, "statement is 8 bytes");

struct program_def {
    uint16_t type;   // low 15 bits type code, top bit DEF_SAVEGLOBAL
    uint16_t ofs;
    int32_t name;
};
static_assert(sizeof(program_def) == 8, "definition is 8 bytes");

struct program_function {
    int32_t first_statement;   // negative: built-in number minus this value
    int32_t parm_start;
    int32_t local_count;
    int32_t profile_count;
    int32_t name;
    int32_t file;
    int32_t parm_count;
    uint8_t parm_sizes[PR_MAX_PARMS];
};
static_assert(sizeof(program_function) == 36, "function record is 36 bytes");

// One 32-bit program word.
union eval {
    int32_t i;
    uint32_t u;
    float f;
};
static_assert(sizeof(eval) == 4, "program words are 32 bits");

typedef int32_t pr_string;   // offset from pr_strings (negative: engine string)
typedef int32_t pr_func;     // index into pr_functions
typedef int32_t entref_t;   // byte offset into the entity array

// --- system globals: words 0..91 at fixed positions --------------------------------
struct program_globals {
    int32_t reserved[RESERVED_OFS];   // 0 null, 1-3 return, 4-27 parameters
    entref_t self;
    entref_t other;
    entref_t world;
    float time;
    float frame_duration;
    float retouch_count;
    pr_string mapname;
    float deathmatch;
    float coop;
    float teamplay;
    float server_flags;
    float secrets_total;
    float monsters_total;
    float secrets_found;
    float monsters_killed;
    float spawn_parm[16];             // spawn_parm1 .. spawn_parm16
    float vec_forward[3];
    float vec_up[3];
    float vec_right[3];
    float trace_all_solid;
    float trace_start_solid;
    float trace_fraction;
    float trace_end[3];
    float trace_normal[3];
    float trace_plane_distance;
    entref_t trace_entity;
    float trace_in_open;
    float trace_in_water;
    entref_t message_target;
    pr_func main_function;
    pr_func frame_start_function;
    pr_func player_pre_think_function;
    pr_func player_post_think_function;
    pr_func client_kill_function;
    pr_func client_connect_function;
    pr_func put_client_function;
    pr_func client_disconnect_function;
    pr_func new_parms_function;
    pr_func change_parms_function;
};
static_assert(sizeof(program_globals) == PR_SYSTEM_GLOBALS * 4, "system globals are words 0..91");
static_assert(offsetof(program_globals, self) == 28 * 4, "self is word 28");
static_assert(offsetof(program_globals, spawn_parm) == 43 * 4, "spawn_parm1 is word 43");
static_assert(offsetof(program_globals, trace_all_solid) == 68 * 4, "trace globals start at 68");
static_assert(offsetof(program_globals, message_target) == 81 * 4, "message_target is word 81");

// --- entity fields at fixed positions: the standard 105 words ----------------------
struct entity_vars {
    float modelindex;
    float abs_min[3];
    float abs_max[3];
    float local_time;
    float movetype;
    float solid;
    float origin[3];
    float old_origin[3];
    float velocity[3];
    float angles[3];
    float angular_velocity[3];
    float punch_angles[3];
    pr_string classname;
    pr_string model;
    float frame;
    float skin;
    float effects;
    float mins[3];
    float maxs[3];
    float size[3];
    pr_func touch_function;
    pr_func use_function;
    pr_func think_function;
    pr_func blocked_function;
    float next_think;
    entref_t ground_entity;
    float health;
    float frags;
    float weapon;
    pr_string weapon_model;
    float weapon_frame;
    float current_ammo;
    float ammo_shells, ammo_nails, ammo_rockets, ammo_cells;
    float items;
    float take_damage;
    entref_t chain;
    float dead_state;
    float view_offset[3];
    float button0, button1, button2;
    float impulse;
    float fix_angle;
    float view_angles[3];
    float ideal_pitch;
    pr_string netname;
    entref_t enemy;
    float flags;
    float colormap;
    float team;
    float max_health;
    float teleport_time;
    float armor_type;
    float armor_value;
    float water_level;
    float water_type;
    float ideal_yaw;
    float yaw_speed;
    entref_t aim_entity;
    entref_t goal_entity;
    float spawn_flags;
    pr_string target;
    pr_string targetname;
    float damage_taken;
    float damage_saved;
    entref_t damage_inflictor;
    entref_t owner;
    float move_dir[3];
    pr_string message;
    float sounds;
    pr_string noise, noise1, noise2, noise3;
};
static_assert(sizeof(entity_vars) == PR_STANDARD_FIELDS * 4, "105 standard fields");
static_assert(offsetof(entity_vars, classname) == 28 * 4, "classname is word 28");
static_assert(offsetof(entity_vars, touch_function) == 42 * 4, "touch_function is word 42");
static_assert(offsetof(entity_vars, ground_entity) == 47 * 4, "ground_entity is word 47");
static_assert(offsetof(entity_vars, netname) == 74 * 4, "netname is word 74");
static_assert(offsetof(entity_vars, spawn_flags) == 89 * 4, "spawn_flags is word 89");
static_assert(offsetof(entity_vars, owner) == 95 * 4, "owner is word 95");
static_assert(offsetof(entity_vars, noise3) == 104 * 4, "noise3 is word 104");

// Words 105..111 of the enhanced layout (only when old_progsdat.value is 0).
struct entity_vars_ext {
    float movement[3];
    float unused_108;
    float effects2;
    float effects3;
    float field_strength;
};
static_assert(sizeof(entity_vars_ext) == 7 * 4, "enhanced fields are words 105..111");

// --- the edict ------------------------------------------------------------------------
// The state clients start their delta updates from.
struct entity_state {
    float origin[3];
    float angles[3];
    int32_t modelindex;
    int32_t frame;
    int32_t colormap;
    int32_t skin;
    int32_t effects;
    int32_t effects2;
    int32_t effects3;
};

// The engine header, then the program's field area. The record is really
// pr_edict_size bytes long: `v` is the start of entity_fields words, of which
// the first 105 have the fixed layout above.
struct edict {
    int32_t free;
    link area;
    int32_t leaf_count;
    uint16_t leaf_numbers[MAX_LEAF_NUMBERS];
    entity_state baseline;
    float free_time;
    entity_vars v;
};
enum { EDICT_HEADER_SIZE = offsetof(edict, v) };

// --- the loaded program ----------------------------------------------------------------
extern program_header progs;             // header of the loaded program (counts used at run time)
extern program_function *pr_functions;
extern char *pr_strings;
extern program_def *pr_globaldefs;
extern program_def *pr_fielddefs;
extern program_statement *pr_statements;
extern eval *pr_globals;
extern program_globals *pr_system;
extern int pr_edict_size;                // bytes per record, a multiple of 8
extern uint16_t progs_crc;
extern bool pr_loaded;
// The program is loaded and its level memory has not been released since.
bool PR_IsLoaded();
extern cvar old_progsdat;                // value 1 standard layout, 0 enhanced; never registered

// Byte offsets in the field area of the optional fields, 0 when not defined.
extern int eval_ammo_shells1, eval_ammo_nails1, eval_ammo_lava_nails, eval_ammo_rockets1,
    eval_ammo_multi_rockets, eval_ammo_cells1, eval_ammo_plasma;
extern int eval_nodrawtoclient, eval_drawonlytoclient;
extern int eval_alpha, eval_renderamt, eval_scale, eval_glow_size, eval_glow_red, eval_glow_green, eval_glow_blue;
extern int eval_items2, eval_gravity, eval_gravityorg;
extern int eval_autoanimagic, eval_autoanimagic_lowframe;
extern int eval_targetname;

extern const char pr_extension_list[];

void PR_Init();          // commands and variables of the VM (start-up only)
void PR_LoadProgs();     // the file named by mod_progs, else "progs.dat"; fatal on failure
// The loading core over bytes in memory (copied into the level memory).
// `name` is only used in messages. Refuses a malformed file with a fatal error.
void PR_LoadProgsFromMemory(const void *data, int size, const char *name);
// Programs loaded so far: state kept for one level outside the level memory
// tells levels apart by it.
extern int pr_load_count;

program_def *PR_FindField(const char *name);
program_def *PR_FindGlobal(const char *name);
program_function *PR_FindFunction(const char *name);
int PR_FunctionIndex(const char *name);  // 0 when absent
int PR_FieldOffset(const char *name);    // byte offset in the field area, 0 when absent
program_def *PR_GlobalAtOfs(int ofs);
program_def *PR_FieldAtOfs(int ofs);
int PR_FindExtension(const char *name);

// --- strings ----------------------------------------------------------------------------
// Program strings are offsets into pr_strings; strings the engine makes live in
// a table addressed by negative offsets, so they never collide with the area
// and no host pointer is ever stored in a program word.
const char *PR_GetString(pr_string s);    // "" for an offset that designates nothing
pr_string PR_SetEngineString(const char *text);  // the pointer must stay valid while referenced
void PR_ForgetEngineString(const char *text);   // before freeing a registered pointer
void PR_ClearEngineStrings();            // at each program load (level memory is released)
int PR_EngineStringCount();

// --- interpreter ------------------------------------------------------------------------
struct pr_stack_slot {
    int statement;
    program_function *function;
};
extern int pr_argc;                      // argument count of the latest CALL
extern bool pr_trace;
extern program_function *pr_xfunction;
extern int pr_xstatement;
extern int pr_depth;
extern int pr_localstack_used;

void PR_ExecuteProgram(pr_func fnum);
[[noreturn]] void PR_RaiseError(const char *fmt, ...) KR_PRINTF(1, 2);
void PR_PrintCallChain();
void PR_PrintStatement(const program_statement *s);
const char *PR_ValueString(int type, const eval *val);      // display form
const char *PR_UglyValueString(int type, const eval *val);  // save form
const char *PR_GlobalString(int ofs);
const char *PR_GlobalStringNoContents(int ofs);
void PR_Profile_f();

// --- word access ------------------------------------------------------------------------
#define G_FLOAT(o)    (pr_globals[o].f)
#define G_INT(o)      (pr_globals[o].i)
#define G_VECTOR(o)   (&pr_globals[o].f)
#define G_STRING(o)   (PR_GetString(pr_globals[o].i))
#define G_FUNCTION(o) (pr_globals[o].i)
#define G_EDICT(o)    (PROG_TO_EDICT(pr_globals[o].i))
#define G_EDICTNUM(o) NUM_FOR_EDICT(G_EDICT(o))
#define RETURN_EDICT(e) (pr_globals[OFS_RETURN].i = EDICT_TO_PROG(e))

// --- entities ---------------------------------------------------------------------------
// The entity array lives in sv.edicts (src/server/server.h).
edict *EDICT_NUM(int n);                 // Host_Error "EDICT_NUM: bad number %i"
int NUM_FOR_EDICT(const edict *e);       // Host_Error "NUM_FOR_EDICT: bad pointer"
edict *PROG_TO_EDICT(entref_t ref);      // program error for a reference outside the array
entref_t EDICT_TO_PROG(const edict *e);
edict *NEXT_EDICT(edict *e);
bool PR_IsEntityRef(entref_t ref);       // a multiple of pr_edict_size inside the array
inline eval *ED_Fields(edict *e) { return reinterpret_cast<eval *>(&e->v); }
inline entity_vars_ext *ED_ExtVars(edict *e) { return reinterpret_cast<entity_vars_ext *>(ED_Fields(e) + PR_STANDARD_FIELDS); }
// An optional field by its byte offset (callers test the offset for 0 first).
inline eval *ED_FieldAt(edict *e, int byte_ofs) { return reinterpret_cast<eval *>(reinterpret_cast<uint8_t *>(&e->v) + byte_ofs); }

void ED_AllocEdictArray(int max_edicts); // level memory, cleared; num_edicts = maxclients + 1
bool ED_ArrayValid();                    // sv.edicts is set and its memory was not released
edict *ED_Alloc();
void ED_Release(edict *e);
void ED_ClearEdict(edict *e);
void ED_Dump(edict *e);
void ED_DumpAll();
void ED_Count();
void ED_PrintEdict_f();        // the `edict` command
void ED_SaveEntity(FILE *f, edict *e);
void ED_SaveGlobals(FILE *f);
const char *ED_ParseGlobals(const char *data);
const char *ED_ParseEdict(const char *data, edict *e);
bool ED_StoreValue(eval *base, const program_def *key, const char *value);
// Level text with its "\n" escapes turned into newlines, written to `out`,
// which holds at least strlen(text) + 1 bytes.
void ED_Unescape(const char *text, char *out);
pr_string ED_CopyString(const char *text);
void ED_LoadFromFile(const char *data);
void ED_FireTrigger(const char *name);
void ED_ListTriggers();
