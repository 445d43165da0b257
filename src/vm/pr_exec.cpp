// The interpreter: one dispatch loop over the loaded statements, the call and
// locals stacks, built-in dispatch, the run-time error path with its
// traceback, statement tracing and the per-function statement counters.
// Operands were checked at load, so the loop checks only what the program can
// compute at run time: entity references, field indexes and pointers.
#include "vm/progs.h"
#include "vm/pr_builtins.h"
#include "server/server.h"
#include "core/console.h"
#include "core/host.h"

#include <cstdarg>
#include <cstring>
#include <exception>
#include <string>

// Runs loaded program statements one after another in PR_ExecuteProgram, on values kept in the
// shared pr_globals words. A call goes through EnterFunction, which pushes the caller and saves
// the callee's words, or through CallBuiltin when the first statement is negative; a return goes
// through LeaveFunction, which undoes the push and the save. The loop keeps its position in a
// local pointer and copies it to pr_xstatement before calls, returns, traces and errors, because
// the call stack and the printers read it there. PR_RaiseError prints that statement and the call
// chain, empties both stacks and ends in Host_Error.
builtin_fn pr_builtins[PR_NUM_BUILTINS];
int pr_argc;
bool pr_trace;
program_function *pr_xfunction;
int pr_xstatement = -1;
int pr_depth;
int pr_localstack_used;

static pr_stack_slot pr_stack[PR_STACK_SLOTS];
static int32_t pr_localstack[PR_LOCALSTACK_SIZE];

const char *const pr_opnames[OP_COUNT] = {
    "DONE", "MUL_F", "MUL_V", "MUL_FV", "MUL_VF", "DIV", "ADD_F", "ADD_V", "SUB_F", "SUB_V",
    "EQ_F", "EQ_V", "EQ_S", "EQ_E", "EQ_FNC", "NE_F", "NE_V", "NE_S", "NE_E", "NE_FNC",
    "LE", "GE", "LT", "GT",
    "INDIRECT", "INDIRECT", "INDIRECT", "INDIRECT", "INDIRECT", "INDIRECT",
    "ADDRESS",
    "STORE_F", "STORE_V", "STORE_S", "STORE_ENT", "STORE_FLD", "STORE_FNC",
    "STOREP_F", "STOREP_V", "STOREP_S", "STOREP_ENT", "STOREP_FLD", "STOREP_FNC",
    "RETURN", "NOT_F", "NOT_V", "NOT_S", "NOT_ENT", "NOT_FNC", "IF", "IFNOT",
    "CALL0", "CALL1", "CALL2", "CALL3", "CALL4", "CALL5", "CALL6", "CALL7", "CALL8",
    "STATE", "GOTO", "AND", "OR", "BITAND", "BITOR",
};

// --- value text --------------------------------------------------------------------

static int EntityNumberOf(int32_t ref) {
    // References are byte offsets into the entity array, so with a record size of 600 the
    // reference 1200 is entity 2. The size is 0 until a program has been loaded, hence the guard
    // against dividing by it.
    return pr_edict_size > 0 ? ref / pr_edict_size : 0;
}

static const char *FunctionName(int32_t index) {
    if (index >= 0 && index < progs.functions_count)
        return PR_GetString(pr_functions[index].name);
    return nullptr;
}

// The result points into a static string that the next call overwrites, so copy it before
// formatting a second value. The save flag is masked off first because it shares the type word
// with the type itself. A vector reads three consecutive words starting at val.
const char *PR_ValueString(int type, const eval *val) {
    static std::string line;
    char buf[128];
    type &= ~DEF_SAVEGLOBAL;
    switch (type) {
    case ev_void: line = "void"; break;
    case ev_string: line = PR_GetString(val->i); break;
    case ev_float: snprintf(buf, sizeof buf, "%5.1f", val->f); line = buf; break;
    case ev_vector:
        snprintf(buf, sizeof buf, "'%5.1f %5.1f %5.1f'", val[0].f, val[1].f, val[2].f);
        line = buf;
        break;
    case ev_entity: snprintf(buf, sizeof buf, "entity %i", EntityNumberOf(val->i)); line = buf; break;
    case ev_field: {
        program_def *def = PR_FieldAtOfs(val->i);
        if (def) line = std::string(".") + PR_GetString(def->name);
        else { snprintf(buf, sizeof buf, ".%i", val->i); line = buf; }
        break;
    }
    case ev_function: {
        const char *name = FunctionName(val->i);
        if (name) line = std::string(name) + "()";
        else { snprintf(buf, sizeof buf, "bad function %i", val->i); line = buf; }
        break;
    }
    case ev_pointer: line = "pointer"; break;
    default: snprintf(buf, sizeof buf, "bad type %i", type); line = buf; break;
    }
    return line.c_str();
}

// Plain form without quotes, dots or padding, and with six decimals instead of one. It has its own
// static string, so a result of PR_ValueString stays intact across a call to this one.
const char *PR_UglyValueString(int type, const eval *val) {
    static std::string line;
    char buf[160];
    type &= ~DEF_SAVEGLOBAL;
    switch (type) {
    case ev_void: line = "void"; break;
    case ev_string: line = PR_GetString(val->i); break;
    case ev_float: snprintf(buf, sizeof buf, "%f", val->f); line = buf; break;
    // The longest float in %f form takes 47 characters (sign, 39 digits, point, 6 decimals), so
    // three of them with two spaces need 143 and fit the 160-byte buffer.
    case ev_vector: snprintf(buf, sizeof buf, "%f %f %f", val[0].f, val[1].f, val[2].f); line = buf; break;
    case ev_entity: snprintf(buf, sizeof buf, "%i", EntityNumberOf(val->i)); line = buf; break;
    case ev_field: {
        program_def *def = PR_FieldAtOfs(val->i);
        if (def) line = PR_GetString(def->name);
        else { snprintf(buf, sizeof buf, "%i", val->i); line = buf; }
        break;
    }
    case ev_function: {
        const char *name = FunctionName(val->i);
        line = name ? name : "";
        break;
    }
    default: snprintf(buf, sizeof buf, "bad type %i", type); line = buf; break;
    }
    return line.c_str();
}

static const char *PadGlobal(std::string &line) {
    // Short texts are filled to 20 characters, and the space added afterwards keeps two operands
    // apart even when the first is longer than the column. The returned pointer belongs to the
    // caller's own string.
    while (line.size() < 20)
        line += ' ';
    line += ' ';
    return line.c_str();
}

// Looks the word up by its exact offset, so a word without a definition, such as an unnamed
// temporary, prints with a question mark and no value. The value is the one in the global area at
// the moment of the call.
const char *PR_GlobalString(int ofs) {
    static std::string line;
    char buf[32];
    program_def *def = PR_GlobalAtOfs(ofs);
    if (!def) {
        snprintf(buf, sizeof buf, "%i(?]", ofs);
        line = buf;
    } else {
        snprintf(buf, sizeof buf, "%i(", ofs);
        line = buf;
        line += PR_GetString(def->name);
        line += ')';
        line += PR_ValueString(def->type, &pr_globals[ofs]);
    }
    return PadGlobal(line);
}

// Used for operands that a statement is about to write: their present value is the old one and
// would mislead in a trace. A separate static string lets its result coexist with that of
// PR_GlobalString.
const char *PR_GlobalStringNoContents(int ofs) {
    static std::string line;
    char buf[32];
    program_def *def = PR_GlobalAtOfs(ofs);
    if (!def) {
        snprintf(buf, sizeof buf, "%i(?]", ofs);
        line = buf;
    } else {
        snprintf(buf, sizeof buf, "%i(", ofs);
        line = buf;
        line += PR_GetString(def->name);
        line += ')';
    }
    return PadGlobal(line);
}

void PR_PrintStatement(const program_statement *s) {
    std::string line;
    // The opcode is unsigned, so this one test keeps the name lookup inside pr_opnames. An unknown
    // opcode prints without a name, which matters because the run-time error for a bad opcode
    // prints its statement too.
    if (s->op < OP_COUNT) {
        line = pr_opnames[s->op];
        line += ' ';
        for (size_t i = strlen(pr_opnames[s->op]); i < 10; i++)
            line += ' ';
    }
    char buf[32];
    // The branch operand here is a signed distance in statements, not a global, so it must not go
    // through PR_GlobalString. For a GOTO that distance sits in operand a instead of b.
    if (s->op == OP_IF || s->op == OP_IFNOT) {
        line += PR_GlobalString(s->a);
        snprintf(buf, sizeof buf, "branch %i", s->b);
        line += buf;
    } else if (s->op == OP_GOTO) {
        snprintf(buf, sizeof buf, "branch %i", s->a);
        line += buf;
    } else if (s->op >= OP_STORE_F && s->op <= OP_STORE_FNC) {
        line += PR_GlobalString(s->a);
        line += PR_GlobalStringNoContents(s->b);
    } else {
        // A zero operand is taken as unused and left out. Operand c is the result for the
        // arithmetic, compare and load opcodes, so it is shown by name alone.
        if (s->a) line += PR_GlobalString(s->a);
        if (s->b) line += PR_GlobalString(s->b);
        if (s->c) line += PR_GlobalStringNoContents(s->c);
    }
    Con_Write("%s\n", line.c_str());
}

void PR_PrintCallChain() {
    if (pr_depth <= 0) {
        Con_Write("<NO STACK>\n");
        return;
    }
    // The stack slots hold callers, so the running function is not among them. It is put into the
    // free slot at the top to let one loop print the whole chain, innermost first. Slot 0 holds
    // what was current before the outermost run, usually nothing, which prints as no function.
    pr_stack[pr_depth].function = pr_xfunction;
    for (int i = pr_depth; i >= 0; i--) {
        program_function *f = pr_stack[i].function;
        if (!f)
            Con_Write("<NO FUNCTION>\n");
        else
            Con_Write("%12s : %s\n", PR_GetString(f->file), PR_GetString(f->name));
    }
}

void PR_Profile_f() {
    if (!PR_IsLoaded())
        return;
    // Each pass finds the function with the highest count, prints it and sets its count to zero,
    // so the list comes out in descending order and the loop ends when no positive count remains.
    // Showing the profile therefore also resets it. Equal counts come out in table order because
    // the comparison is strict.
    int printed = 0;
    for (;;) {
        program_function *best = nullptr;
        int32_t most = 0;
        for (int i = 0; i < progs.functions_count; i++)
            if (pr_functions[i].profile_count > most) {
                most = pr_functions[i].profile_count;
                best = &pr_functions[i];
            }
        if (!best)
            break;
        if (printed < progs.functions_count - 1)
            Con_Write("%7i %s\n", best->profile_count, PR_GetString(best->name));
        printed++;
        best->profile_count = 0;
    }
}

void PR_RaiseError(const char *fmt, ...) {
    char message[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
    // pr_xstatement is -1 outside a run, and there may be no tables at all, so the statement is
    // printed only when its index is inside the loaded table.
    if (pr_loaded && pr_xstatement >= 0 && pr_xstatement < progs.statements_count)
        PR_PrintStatement(&pr_statements[pr_xstatement]);
    PR_PrintCallChain();
    Con_Write("%s\n", message);
    // The stacks are emptied after the call chain has been printed, since the printing walks
    // pr_depth, and before Host_Error, since control does not come back here.
    pr_depth = 0;
    pr_localstack_used = 0;
    Host_Error("Program error");
}

// --- calls ---------------------------------------------------------------------------

// Saves the function's words on the locals stack, copies the arguments in and
// makes it current. Answers the first statement to run.
static int EnterFunction(program_function *f) {
    // Slot pr_depth records where to resume, so pr_xstatement must already name the calling
    // statement. For the outermost run it is -1, and LeaveFunction hands that value back.
    pr_stack[pr_depth].statement = pr_xstatement;
    pr_stack[pr_depth].function = pr_xfunction;
    pr_depth++;
    if (pr_depth >= PR_MAX_STACK_DEPTH)
        PR_RaiseError("stack overflow");

    int count = f->local_count;
    if (pr_localstack_used + count > PR_LOCALSTACK_SIZE)
        PR_RaiseError("PR_ExecuteProgram: locals stack overflow\n");
    // Locals live at fixed places in the global area, so a recursive call would overwrite those of
    // the outer activation. Their old values are saved before the arguments are written over them.
    for (int i = 0; i < count; i++)
        pr_localstack[pr_localstack_used + i] = pr_globals[f->parm_start + i].i;
    pr_localstack_used += count;

    // Arguments arrive in slots of three words each but are packed tightly in the function's own
    // words. With sizes 1 and 3, OFS_PARM0 goes to parm_start, and OFS_PARM0+3 to +5 go to
    // parm_start+1 to +3.
    int o = f->parm_start;
    for (int i = 0; i < f->parm_count; i++)
        for (int j = 0; j < f->parm_sizes[i]; j++)
            pr_globals[o++] = pr_globals[OFS_PARM0 + i * 3 + j];

    pr_xfunction = f;
    return f->first_statement;
}

// Restores the caller's words and answers the statement that made the call.
static int LeaveFunction() {
    if (pr_depth <= 0)
        Sys_FatalError("prog stack underflow");
    // The function being left is still pr_xfunction here. Its words must be restored before the
    // caller becomes current, because both the count and the destination come from it.
    int count = pr_xfunction->local_count;
    pr_localstack_used -= count;
    if (pr_localstack_used < 0)
        PR_RaiseError("PR_ExecuteProgram: locals stack underflow\n");
    for (int i = 0; i < count; i++)
        pr_globals[pr_xfunction->parm_start + i].i = pr_localstack[pr_localstack_used + i];
    pr_depth--;
    pr_xfunction = pr_stack[pr_depth].function;
    return pr_stack[pr_depth].statement;
}

static void CallBuiltin(const program_function *f) {
    // Negated in 64 bits because the most negative 32-bit value has no positive counterpart. A
    // first statement of -7 selects slot 7. Both callers have already tested that the value is
    // negative, so the number is at least 1.
    int64_t number = -static_cast<int64_t>(f->first_statement);
    if (number >= PR_NUM_BUILTINS)
        PR_RaiseError("Bad builtin call number");
    builtin_fn b = pr_builtins[number];
    if (!b)
        PR_RaiseError("unimplemented builtin");
    b();
}

// Converting an out-of-range float to an integer is undefined in C++, so the limits are tested
// first. 2147483648.0f is exactly 2^31, and INT32_MAX itself has no float form, hence the
// comparison with >= instead of >. NaN fails the comparison with itself and becomes 0.
static inline int32_t ClampToInt(float f) {
    if (!(f == f))
        return 0;
    if (f >= 2147483648.0f)
        return INT32_MAX;
    if (f <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(f);
}

// Applies the rule that the loop tests with ENT_OK, written with a plain remainder: inside the
// array and on the start of a record. The product is formed in 64 bits so that a large array
// cannot overflow it.
bool PR_IsEntityRef(entref_t ref) {
    if (!sv.edicts || pr_edict_size <= 0 || ref < 0)
        return false;
    int64_t bytes = int64_t(sv.max_edicts) * pr_edict_size;
    return ref < bytes && ref % pr_edict_size == 0;
}

// --- the loop ------------------------------------------------------------------------

void PR_ExecuteProgram(pr_func fnum) {
    if (!PR_IsLoaded() || fnum <= 0 || fnum >= progs.functions_count) {
        // Before reporting the bad function number, the entity in self is dumped as a hint to the
        // culprit. Each condition guards the next, because this path is also taken when no program
        // is loaded.
        entref_t self = pr_system ? pr_system->self : 0;
        if (self && pr_loaded && ED_ArrayValid() && PR_IsEntityRef(self) && self / pr_edict_size < sv.num_edicts)
            ED_Dump(PROG_TO_EDICT(self));
        Host_Error("PR_ExecuteProgram: NULL function");
    }
    program_function *f = &pr_functions[fnum];
    // Tracing starts switched off for every run, including one that a built-in starts from inside
    // another run.
    pr_trace = false;
    if (f->first_statement < 0) {
        // A built-in stored as a callback runs like a call without arguments.
        pr_argc = 0;
        CallBuiltin(f);
        return;
    }

    // An error thrown from anywhere inside (a built-in's Host_Error included)
    // abandons every run in progress: leave the stacks empty for the next one.
    struct AbandonOnUnwind {
        // Comparing with the count at entry tells an exception leaving this run from an ordinary
        // return, even if the run itself was started while another exception was being handled.
        int exceptions = std::uncaught_exceptions();
        ~AbandonOnUnwind() {
            if (std::uncaught_exceptions() > exceptions) {
                PR_BuiltinsRunEnded(false);
                pr_depth = 0;
                pr_localstack_used = 0;
                pr_xfunction = nullptr;
                pr_xstatement = -1;
            }
        }
    } abandon_on_unwind;

    // A built-in can start a run inside a run. This one ends when the depth falls back to the
    // value recorded here, not when it reaches 0, so the outer run's frames stay in place.
    const int exitdepth = pr_depth;
    // These copies hold for the whole run, so the tables, the entity array and their sizes must
    // not be replaced while statements are executing.
    eval *const glob = pr_globals;
    program_statement *const statements = pr_statements;
    const int nfunctions = progs.functions_count;
    const uint32_t nfields = static_cast<uint32_t>(progs.entity_fields);

    // Entity references are byte offsets into the array; these constants test
    // "a multiple of pr_edict_size inside the array" without a division
    // (exact-divisibility and remainder by multiplication with 2^64 / size).
    uint8_t *const edict_base = reinterpret_cast<uint8_t *>(sv.edicts);
    // Without an entity array the size is 0, so ENT_OK and POINTER_OK refuse every value and
    // nothing is read through the null base.
    const uint32_t edict_bytes = sv.edicts ? static_cast<uint32_t>(int64_t(sv.max_edicts) * pr_edict_size) : 0;
    const uint32_t edict_size = static_cast<uint32_t>(pr_edict_size);
    // This is 2^64 / size rounded up. With a size of 600, 1200 times it wraps round to 1168, a
    // tiny number that passes ENT_OK; 1204 times it leaves about four times the constant and
    // fails.
    const uint64_t edict_magic = UINT64_MAX / edict_size + 1;
    const uint32_t field_end = EDICT_HEADER_SIZE + 4 * nfields;

    program_statement *st = statements + EnterFunction(f);
    // The budget covers this run and all program functions it calls, not each function separately.
    // A nested PR_ExecuteProgram starts with a budget of its own.
    int budget = PR_RUNAWAY_LIMIT;
    uint32_t profile = 0;

#define OPA (&glob[st->a])
#define OPB (&glob[st->b])
#define OPC (&glob[st->c])
// Needed before anything that reads pr_xstatement: the error and trace printers, and
// EnterFunction, which stores it as the place to return to.
#define SYNC() (pr_xstatement = static_cast<int>(st - statements))
// The count is held in a local variable and added to the function that earned it, so this must run
// before f changes. The unsigned sum wraps instead of overflowing a signed integer.
#define FLUSH_PROFILE()                                                                              \
    (f->profile_count = static_cast<int32_t>(static_cast<uint32_t>(f->profile_count) + profile), \
     profile = 0)
#define RUN_ERROR(...)               \
    do {                             \
        SYNC();                      \
        FLUSH_PROFILE();             \
        PR_RaiseError(__VA_ARGS__);  \
    } while (0)
#define ENT_OK(ref) \
    (static_cast<uint32_t>(ref) < edict_bytes && static_cast<uint32_t>(ref) * edict_magic <= edict_magic - 1)
#define FIELDS_OF(ref) (reinterpret_cast<eval *>(edict_base + (ref) + EDICT_HEADER_SIZE))
// Takes the remainder of the pointer within its record by multiplying back: with a size of 600,
// 1204 gives 4. The remainder must lie past the record header and the whole width before the end
// of the fields, so a three-word store cannot run into the next entity.
#define POINTER_OK(ptr, width)                                                                          \
    (static_cast<uint32_t>(ptr) < edict_bytes && ((ptr) & 3) == 0 &&                                    \
     [&] {                                                                                              \
         uint32_t r = static_cast<uint32_t>(                                                            \
             (static_cast<unsigned __int128>(edict_magic * static_cast<uint32_t>(ptr)) * edict_size) >> 64); \
         return r >= EDICT_HEADER_SIZE && r + 4 * (width) <= field_end;                                 \
     }())

    for (;;) {
        if (--budget == 0)
            RUN_ERROR("runaway loop error");
        profile++;
        if (pr_trace) {
            SYNC();
            PR_PrintStatement(st);
        }

        switch (st->op) {
        case OP_ADD_F: OPC->f = OPA->f + OPB->f; break;
        case OP_ADD_V: {
            // All three results are computed before any is stored because the destination may
            // overlap an operand. If c were a+1, storing x first would change the second component
            // of a before it is read.
            float x = OPA[0].f + OPB[0].f, y = OPA[1].f + OPB[1].f, z = OPA[2].f + OPB[2].f;
            OPC[0].f = x; OPC[1].f = y; OPC[2].f = z;
            break;
        }
        case OP_SUB_F: OPC->f = OPA->f - OPB->f; break;
        case OP_SUB_V: {
            float x = OPA[0].f - OPB[0].f, y = OPA[1].f - OPB[1].f, z = OPA[2].f - OPB[2].f;
            OPC[0].f = x; OPC[1].f = y; OPC[2].f = z;
            break;
        }
        case OP_MUL_F: OPC->f = OPA->f * OPB->f; break;
        case OP_MUL_V: OPC->f = OPA[0].f * OPB[0].f + OPA[1].f * OPB[1].f + OPA[2].f * OPB[2].f; break;
        case OP_MUL_FV: {
            float s = OPA->f, x = s * OPB[0].f, y = s * OPB[1].f, z = s * OPB[2].f;
            OPC[0].f = x; OPC[1].f = y; OPC[2].f = z;
            break;
        }
        case OP_MUL_VF: {
            float s = OPB->f, x = s * OPA[0].f, y = s * OPA[1].f, z = s * OPA[2].f;
            OPC[0].f = x; OPC[1].f = y; OPC[2].f = z;
            break;
        }
        case OP_DIV: OPC->f = OPA->f / OPB->f; break;
        // Both operands lose their fraction first, so 6.9 and 3.0 give 6 & 3 = 2.
        case OP_BITAND: OPC->f = static_cast<float>(ClampToInt(OPA->f) & ClampToInt(OPB->f)); break;
        case OP_BITOR: OPC->f = static_cast<float>(ClampToInt(OPA->f) | ClampToInt(OPB->f)); break;

        case OP_GE: OPC->f = OPA->f >= OPB->f; break;
        // LE and LT are written as negated opposites, so with a NaN operand they give 1 while GE
        // and GT give 0. Rewriting them as <= and < would change that result.
        case OP_LE: OPC->f = !(OPA->f > OPB->f); break;
        case OP_GT: OPC->f = OPA->f > OPB->f; break;
        case OP_LT: OPC->f = !(OPA->f >= OPB->f); break;
        case OP_AND: OPC->f = OPA->f != 0 && OPB->f != 0; break;
        case OP_OR: OPC->f = OPA->f != 0 || OPB->f != 0; break;

        case OP_NOT_F: OPC->f = OPA->f == 0; break;
        case OP_NOT_V: OPC->f = OPA[0].f == 0 && OPA[1].f == 0 && OPA[2].f == 0; break;
        case OP_NOT_S: OPC->f = !OPA->i || !*PR_GetString(OPA->i); break;
        case OP_NOT_FNC: OPC->f = !OPA->i; break;
        case OP_NOT_ENT: OPC->f = OPA->i == 0; break;

        case OP_EQ_F: OPC->f = OPA->f == OPB->f; break;
        case OP_EQ_V: OPC->f = OPA[0].f == OPB[0].f && OPA[1].f == OPB[1].f && OPA[2].f == OPB[2].f; break;
        // Strings are compared by their text, so equal texts at different offsets count as equal.
        case OP_EQ_S: OPC->f = !strcmp(PR_GetString(OPA->i), PR_GetString(OPB->i)); break;
        case OP_EQ_E: case OP_EQ_FNC: OPC->f = OPA->i == OPB->i; break;
        case OP_NE_F: OPC->f = OPA->f != OPB->f; break;
        case OP_NE_V: OPC->f = OPA[0].f != OPB[0].f || OPA[1].f != OPB[1].f || OPA[2].f != OPB[2].f; break;
        // The result is the order of the two texts, -1, 0 or 1, not just a truth value.
        case OP_NE_S: {
            int cmp = strcmp(PR_GetString(OPA->i), PR_GetString(OPB->i));
            OPC->f = static_cast<float>((cmp > 0) - (cmp < 0));
            break;
        }
        case OP_NE_E: case OP_NE_FNC: OPC->f = OPA->i != OPB->i; break;

        // Copying the word as an integer keeps its bits exactly, so one case serves floats,
        // references and offsets alike.
        case OP_STORE_F: case OP_STORE_ENT: case OP_STORE_FLD: case OP_STORE_S: case OP_STORE_FNC:
            OPB->i = OPA->i;
            break;
        case OP_STORE_V: {
            int32_t x = OPA[0].i, y = OPA[1].i, z = OPA[2].i;
            OPB[0].i = x; OPB[1].i = y; OPB[2].i = z;
            break;
        }

        case OP_STOREP_F: case OP_STOREP_ENT: case OP_STOREP_FLD: case OP_STOREP_S: case OP_STOREP_FNC: {
            // The pointer is a byte offset from the start of the entity array, as OP_ADDRESS makes
            // it. It lies in an ordinary global that the program can change, so it is tested again
            // at the store.
            int32_t ptr = OPB->i;
            if (!POINTER_OK(ptr, 1))
                RUN_ERROR("bad pointer %i", ptr);
            reinterpret_cast<eval *>(edict_base + ptr)->i = OPA->i;
            break;
        }
        case OP_STOREP_V: {
            int32_t ptr = OPB->i;
            if (!POINTER_OK(ptr, 3))
                RUN_ERROR("bad pointer %i", ptr);
            eval *p = reinterpret_cast<eval *>(edict_base + ptr);
            int32_t x = OPA[0].i, y = OPA[1].i, z = OPA[2].i;
            p[0].i = x; p[1].i = y; p[2].i = z;
            break;
        }

        case OP_ADDRESS: {
            int32_t ref = OPA->i, field = OPB->i;
            if (!ENT_OK(ref))
                RUN_ERROR("bad entity reference %i", ref);
            if (static_cast<uint32_t>(field) >= nfields)
                RUN_ERROR("bad field index %i", field);
            // Entity 0 may be written while the server is in other states, but not once it is
            // active.
            if (ref == 0 && sv.state == ss_active)
                RUN_ERROR("assignment to world entity");
            OPC->i = ref + EDICT_HEADER_SIZE + 4 * field;
            break;
        }

        case OP_LOAD_F: case OP_LOAD_FLD: case OP_LOAD_ENT: case OP_LOAD_S: case OP_LOAD_FNC: {
            int32_t ref = OPA->i, field = OPB->i;
            if (!ENT_OK(ref))
                RUN_ERROR("bad entity reference %i", ref);
            if (static_cast<uint32_t>(field) >= nfields)
                RUN_ERROR("bad field index %i", field);
            OPC->i = FIELDS_OF(ref)[field].i;
            break;
        }
        case OP_LOAD_V: {
            int32_t ref = OPA->i, field = OPB->i;
            if (!ENT_OK(ref))
                RUN_ERROR("bad entity reference %i", ref);
            // The added 3 wraps for small negative fields: -1 becomes 2 and would pass, so the
            // sign is tested as well.
            if (static_cast<uint32_t>(field) + 3 > nfields || field < 0)
                RUN_ERROR("bad field index %i", field);
            eval *p = FIELDS_OF(ref) + field;
            int32_t x = p[0].i, y = p[1].i, z = p[2].i;
            OPC[0].i = x; OPC[1].i = y; OPC[2].i = z;
            break;
        }

        case OP_IFNOT:
            // Tests the raw word, not its float value. The branch distance counts from this
            // statement, and the continue skips the usual step forward, so a distance of 1 would
            // be the next statement.
            if (!OPA->i) {
                st += st->b;
                continue;
            }
            break;
        case OP_IF:
            if (OPA->i) {
                st += st->b;
                continue;
            }
            break;
        case OP_GOTO:
            st += st->a;
            continue;

        case OP_CALL0: case OP_CALL1: case OP_CALL2: case OP_CALL3: case OP_CALL4:
        case OP_CALL5: case OP_CALL6: case OP_CALL7: case OP_CALL8: {
            pr_argc = st->op - OP_CALL0;
            int32_t fn = OPA->i;
            if (fn <= 0 || fn >= nfunctions)
                RUN_ERROR("NULL function");
            program_function *callee = &pr_functions[fn];
            // Position and count are stored before control leaves the loop: EnterFunction saves
            // the position for the return, and a built-in may raise an error or start another run.
            SYNC();
            FLUSH_PROFILE();
            if (callee->first_statement < 0) {
                CallBuiltin(callee);
                break;
            }
            st = statements + EnterFunction(callee);
            f = callee;
            continue;
        }

        case OP_DONE:
        case OP_RETURN: {
            // Three words are copied whatever the return type. This must come before
            // LeaveFunction, which restores the old contents of the locals, where the returned
            // value may itself be kept.
            int32_t x = OPA[0].i, y = OPA[1].i, z = OPA[2].i;
            glob[OFS_RETURN].i = x;
            glob[OFS_RETURN + 1].i = y;
            glob[OFS_RETURN + 2].i = z;
            SYNC();
            FLUSH_PROFILE();
            int resume = LeaveFunction();
            if (pr_depth == exitdepth) {
                pr_xstatement = resume;   // the caller's statement again (-1 outside any run)
                if (exitdepth == 0)
                    PR_BuiltinsRunEnded(true);
                return;
            }
            f = pr_xfunction;
            // The saved statement is the call itself, so execution goes on one past it.
            st = statements + resume + 1;
            continue;
        }

        case OP_STATE: {
            // The globals are indexed by word, hence the byte offset divided by 4. With time at
            // 12.5, the entity in self thinks next at 12.6, using the function in operand b.
            int32_t self = glob[offsetof(program_globals, self) / 4].i;
            if (!ENT_OK(self))
                RUN_ERROR("bad entity reference %i", self);
            edict *ed = reinterpret_cast<edict *>(edict_base + self);
            ed->v.next_think = glob[offsetof(program_globals, time) / 4].f + 0.1f;
            if (ed->v.frame != OPA->f)
                ed->v.frame = OPA->f;
            ed->v.think_function = OPB->i;
            break;
        }

        default:
            // The loader lets unknown opcodes through without checking their operands, so they
            // must end here before any operand is used.
            RUN_ERROR("Bad opcode %i", st->op);
        }
        st++;
    }
#undef OPA
#undef OPB
#undef OPC
#undef SYNC
#undef FLUSH_PROFILE
#undef RUN_ERROR
#undef ENT_OK
#undef FIELDS_OF
#undef POINTER_OK
}
