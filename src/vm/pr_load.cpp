// The program loader: reads a program file's tables field by field into the
// level memory, checks every offset, count, operand and branch so that the
// interpreter can run without per-statement checks, and provides the name
// lookups, the optional field offsets and the extension query.
#include "vm/progs.h"
#include "vm/pr_builtins.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/zone.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

// Turns a program file image into the tables the interpreter runs on. PR_LoadProgs finds the file
// and passes it to PR_LoadProgsFromMemory, which drops the previous tables, checks the header,
// copies each table into one aligned block and then checks definitions, functions and statements,
// in that order, as the later checks index with values the earlier ones approved. A failed check
// goes through Refuse, which clears the table pointers before the fatal error, and pr_loaded is
// set last. The lookups walk the tables linearly, and PR_IsLoaded notices when the memory under
// them has been released.
program_header progs;
program_function *pr_functions;
char *pr_strings;
program_def *pr_globaldefs;
program_def *pr_fielddefs;
program_statement *pr_statements;
eval *pr_globals;
program_globals *pr_system;
int pr_edict_size;
uint16_t progs_crc;
bool pr_loaded;
int pr_load_count;
cvar old_progsdat = CVAR_INIT(old_progsdat, "0", 0, 0);

// Byte offsets of fields that a program may or may not define, refilled at every load. Zero means
// that the program has no such field, so test for it before using one.
int eval_ammo_shells1, eval_ammo_nails1, eval_ammo_lava_nails, eval_ammo_rockets1,
    eval_ammo_multi_rockets, eval_ammo_cells1, eval_ammo_plasma;
int eval_nodrawtoclient, eval_drawonlytoclient;
int eval_alpha, eval_renderamt, eval_scale, eval_glow_size, eval_glow_red, eval_glow_green, eval_glow_blue;
int eval_items2, eval_gravity, eval_gravityorg;
int eval_autoanimagic, eval_autoanimagic_lowframe;
int eval_targetname;

// Names are separated by spaces, and each piece of the literal ends with one so that the last name
// on a line does not join the first on the next.
const char pr_extension_list[] =
    "PZ_DLIGHTS PZ_RAIN PZ_SNOW PZ_RAILTRAIL PZ_PLASMA PZ_SLOWMO DP_ENT_ALPHA DP_ENT_SCALE "
    "DP_ZARNO2_MODEL DP_HALFLIFE_MAP DP_SV_DRAWONLYTOCLIENT DP_SV_NODRAWTOCLIENT MOX_EF_EXTRA "
    "MOX_EF2_EXTRA MOX_EF3_EXTRA MOX_MOVMAGNETIC MOX_MOVMAGNETICFOLLOW MOX_MOVRELATIVESTATIC "
    "MOX_MOD_PROGS MOX_AUTORAIN MOX_AUTOZING MOX_AUTOSNOW MOX_AUTOLIGHTDAY MOX_AUTOLAVA "
    "MOX_AUTOFLUOR MOX_AUTOFOGWATER MOX_BOB2 MOX_STATICFX MOX_MODPREDATOR MOX_TPAKLOAD "
    "MOX_MAPMODELS MOX_THEMEFOLDER MOX_SVSKY MOX_MENU_MISC2 MOX_STEPSIZE MOX_AUTOANIMATION "
    "MOX_AUTOVANISH MOX_TE_PARTICLEBLAST MOX_TE_IMPLOSIONFX MOX_TE_STATICFOG MOX_TE_LIGHTNINGX "
    "MOX_TE_LIGHTNING4 MOX_TE_TRAILS MOX_TE_ALIENEXPLOSION MOX_TE_EXPLOSIONSMALL3 "
    "MOX_TE_EXPLOSIONSMALL2 MOX_TE_EXPLOSIONSMALL MOX_TE_CUSTOMFX MOX_SHOWLMP2 MOX_SHOWLMP3 "
    "MOX_STATCOUNT MOX_HUDMANAGER MOX_ZONEFOGS ";

static cvar pr_checkextension = CVAR_INIT(pr_checkextension, "1", 0, 0);

namespace {

// Refuse puts this name in its message. Just the pointer is kept, so the caller's string must last
// as long as the load.
const char *load_name = "progs.dat";
int loaded_mark;   // hunk low mark just above the program's tables

// No tables: what a refused file leaves behind, so no lookup can walk them.
void Unload() {
    pr_loaded = false;
    pr_functions = nullptr;
    pr_strings = nullptr;
    pr_globaldefs = pr_fielddefs = nullptr;
    pr_statements = nullptr;
    pr_globals = nullptr;
    pr_system = nullptr;
    memset(&progs, 0, sizeof progs);
}

[[noreturn]] void Refuse(const char *fmt, ...) KR_PRINTF(1, 2);
void Refuse(const char *fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    // Clearing the tables here means each failed check needs nothing more than a call to Refuse,
    // whatever stage the load had reached.
    Unload();
    Sys_FatalError("PR_LoadProgs: %s: %s", load_name, text);
}

// Little-endian field readers over the image; callers have checked the range.
struct ImageReader {
    const uint8_t *data;
    // The value is put together byte by byte, so a table may start at any offset in the file,
    // aligned or not.
    int32_t i32(int64_t at) const {
        uint32_t v = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                     uint32_t(data[at + 3]) << 24;
        return LE32(static_cast<int32_t>(v));
    }
    uint16_t u16(int64_t at) const { return static_cast<uint16_t>(data[at] | data[at + 1] << 8); }
    int16_t i16(int64_t at) const { return LE16(static_cast<int16_t>(u16(at))); }
};

// The end is computed in 64 bits: a count of 0x20000000 with 8-byte records makes 2^32, which
// would wrap to 0 in 32 bits and pass. An empty table that starts exactly at the end of the file
// is accepted.
void CheckTable(const char *what, int32_t ofs, int32_t count, int record, int64_t file_size) {
    if (ofs < 0 || count < 0)
        Refuse("%s table has a negative offset or count (%i, %i)", what, ofs, count);
    if (static_cast<int64_t>(ofs) + static_cast<int64_t>(count) * record > file_size)
        Refuse("%s table (offset %i, %i records) runs past the end of the file (%lli bytes)", what, ofs, count,
               static_cast<long long>(file_size));
}

// A vector takes three words and every other type one. The save flag is masked off because global
// definitions may carry it in the type.
int TypeWidth(int type) {
    return (type & ~DEF_SAVEGLOBAL) == ev_vector ? 3 : 1;
}

void CheckStringOffset(const char *what, int index, int32_t ofs) {
    // Reads the size from progs, so the header must have been copied there first. As the string
    // area is known to end with a NUL, an offset inside it is enough to guarantee a terminated
    // string.
    if (ofs < 0 || ofs >= progs.strings_size)
        Refuse("%s %i names string offset %i outside the %i-byte string area", what, index, ofs, progs.strings_size);
}

// Words each operand reads or writes in the global area (0: not a global).
struct operand_use {
    uint8_t a, b, c;
};
// This table has to agree with what the interpreter does with each opcode: too small a width would
// let a statement reach past the globals unnoticed. OP_STOREP_V gives b a width of 1 because b
// holds a pointer, not the vector itself.
constexpr operand_use OperandUse(int op) {
    switch (op) {
    case OP_DONE: case OP_RETURN: return {1, 0, 0};   // reads 3 words; the padding covers the last two
    case OP_MUL_V: return {3, 3, 1};
    case OP_MUL_FV: return {1, 3, 3};
    case OP_MUL_VF: return {3, 1, 3};
    case OP_ADD_V: case OP_SUB_V: return {3, 3, 3};
    case OP_EQ_V: case OP_NE_V: return {3, 3, 1};
    case OP_LOAD_V: return {1, 1, 3};
    case OP_STORE_V: return {3, 3, 0};
    case OP_STOREP_V: return {3, 1, 0};
    case OP_STORE_F: case OP_STORE_S: case OP_STORE_ENT: case OP_STORE_FLD: case OP_STORE_FNC:
    case OP_STOREP_F: case OP_STOREP_S: case OP_STOREP_ENT: case OP_STOREP_FLD: case OP_STOREP_FNC:
    case OP_STATE:
        return {1, 1, 0};
    case OP_NOT_F: case OP_NOT_S: case OP_NOT_ENT: case OP_NOT_FNC: return {1, 0, 1};
    case OP_NOT_V: return {3, 0, 1};
    case OP_IF: case OP_IFNOT: return {1, 0, 0};
    case OP_GOTO: return {0, 0, 0};
    default:
        if (op >= OP_CALL0 && op <= OP_CALL8)
            return {1, 0, 0};
        // The remaining known opcodes, such as scalar arithmetic, comparisons and scalar loads,
        // read one word from a and one from b and write one to c.
        if (op < OP_COUNT)
            return {1, 1, 1};
        return {0, 0, 0};   // unknown opcodes raise "Bad opcode" when run
    }
}

void CheckOperand(int index, char which, int value, int width) {
    if (!width)
        return;
    // With 1000 globals, a vector operand at 997 ends exactly at the limit and passes, while one
    // at 998 is refused. The opcode name can be looked up because an unknown opcode has width 0
    // and has already returned.
    if (value < 0 || value + width > progs.globals_count)
        Refuse("statement %i (%s) operand %c = %i is outside the %i globals", index, pr_opnames[pr_statements[index].op],
               which, value, progs.globals_count);
}

// Tells whether execution can go on to the next statement. IF and IFNOT can when their branch is
// not taken; an unknown opcode cannot, because it raises an error when run.
bool FallsThrough(int op) {
    return op != OP_DONE && op != OP_RETURN && op != OP_GOTO && op < OP_COUNT;
}

void CheckStatements() {
    for (int i = 0; i < progs.statements_count; i++) {
        const program_statement &s = pr_statements[i];
        operand_use use = OperandUse(s.op);
        CheckOperand(i, 'a', s.a, use.a);
        CheckOperand(i, 'b', s.b, use.b);
        CheckOperand(i, 'c', s.c, use.c);
    }

    // Each function owns the statements from its first one up to the next
    // function's first one; branches must stay inside.
    std::vector<int> starts;
    // Built-ins have negative first statements and no body, so they take no part in dividing up
    // the statement table. Function 0 is left out because the interpreter refuses to call it.
    for (int i = 1; i < progs.functions_count; i++)
        if (pr_functions[i].first_statement >= 0)
            starts.push_back(pr_functions[i].first_statement);
    std::sort(starts.begin(), starts.end());
    // Functions that share a first statement share one range.
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (size_t k = 0; k < starts.size(); k++) {
        int first = starts[k];
        // With starts 1, 40 and 90 and 200 statements the ranges are 1..39, 40..89 and 90..199.
        // The last one runs to the end of the table.
        int end = k + 1 < starts.size() ? starts[k + 1] : progs.statements_count;
        for (int i = first; i < end; i++) {
            const program_statement &s = pr_statements[i];
            int disp;
            if (s.op == OP_IF || s.op == OP_IFNOT)
                disp = s.b;
            else if (s.op == OP_GOTO)
                disp = s.a;
            else
                continue;
            // The distance counts from the branch itself, as in the interpreter. In the range
            // 40..89, a branch of +4 at statement 85 reaches 89 and passes, while +5 reaches 90
            // and is refused.
            int target = i + disp;
            if (target < first || target >= end)
                Refuse("statement %i (%s) branches to statement %i, outside its function (%i..%i)", i,
                       pr_opnames[s.op], target, first, end - 1);
        }
    }
    // The interpreter steps forward without testing for the end of the table, so the final
    // statement must not let it continue. A non-empty list of starts also proves that there is at
    // least one statement, because CheckFunctions has already compared each start with the count.
    if (!starts.empty() && FallsThrough(pr_statements[progs.statements_count - 1].op))
        Refuse("the last statement (%i) does not end its function", progs.statements_count - 1);
}

void CheckFunctions() {
    for (int i = 0; i < progs.functions_count; i++) {
        program_function &f = pr_functions[i];
        // The names are checked before built-ins are skipped, since the lookups and the call chain
        // read the names of all functions.
        CheckStringOffset("function", i, f.name);
        CheckStringOffset("function", i, f.file);
        if (i == 0 || f.first_statement < 0)
            continue;   // function 0 is never called; built-ins have no body
        const char *name = pr_strings + f.name;
        if (f.first_statement >= progs.statements_count)
            Refuse("function %i (%s) starts at statement %i of %i", i, name, f.first_statement,
                   progs.statements_count);
        // EnterFunction saves and LeaveFunction restores this whole range without a test of its
        // own, so it must lie inside the globals. The sum is formed in 64 bits because both
        // numbers come straight from the file.
        if (f.parm_start < 0 || f.local_count < 0 ||
            static_cast<int64_t>(f.parm_start) + f.local_count > progs.globals_count)
            Refuse("function %i (%s) has locals %i..%lld outside the %i globals", i, name, f.parm_start,
                   static_cast<long long>(f.parm_start) + f.local_count - 1, progs.globals_count);
        if (f.parm_count < 0 || f.parm_count > PR_MAX_PARMS)
            Refuse("function %i (%s) has %i parameters (at most %i)", i, name, f.parm_count, PR_MAX_PARMS);
        int words = 0;
        for (int p = 0; p < f.parm_count; p++) {
            // An argument slot is three words wide; a larger size would make EnterFunction copy
            // words of the following argument.
            if (f.parm_sizes[p] > 3)
                Refuse("function %i (%s) parameter %i is %i words wide", i, name, p, f.parm_sizes[p]);
            words += f.parm_sizes[p];
        }
        // EnterFunction writes the parameters one after another from parm_start, so their total is
        // checked by itself and does not rely on local_count.
        if (static_cast<int64_t>(f.parm_start) + words > progs.globals_count)
            Refuse("function %i (%s) parameters run past the %i globals", i, name, progs.globals_count);
    }
}

void CheckDefs(const char *what, const program_def *defs, int count, int limit, const char *limit_name) {
    for (int i = 0; i < count; i++) {
        CheckStringOffset(what, i, defs[i].name);
        // The offset is read as an unsigned 16-bit value, so just the upper end needs a test. With
        // a limit of 105 words, a vector at 102 fits and one at 103 does not.
        if (defs[i].ofs + TypeWidth(defs[i].type) > limit)
            Refuse("%s %i (%s) at word %i lies outside the %i %s", what, i, pr_strings + defs[i].name, defs[i].ofs,
                   limit, limit_name);
    }
}

// Needs the field definitions already loaded and checked, as it searches them by name. Fields
// missing from the new program are set back to 0, so no offset survives from the program before.
void LookUpOptionalFields() {
    eval_ammo_shells1 = PR_FieldOffset("ammo_shells1");
    eval_ammo_nails1 = PR_FieldOffset("ammo_nails1");
    eval_ammo_lava_nails = PR_FieldOffset("ammo_lava_nails");
    eval_ammo_rockets1 = PR_FieldOffset("ammo_rockets1");
    eval_ammo_multi_rockets = PR_FieldOffset("ammo_multi_rockets");
    eval_ammo_cells1 = PR_FieldOffset("ammo_cells1");
    eval_ammo_plasma = PR_FieldOffset("ammo_plasma");
    eval_nodrawtoclient = PR_FieldOffset("nodrawtoclient");
    eval_drawonlytoclient = PR_FieldOffset("drawonlytoclient");
    eval_alpha = PR_FieldOffset("alpha");
    eval_renderamt = PR_FieldOffset("renderamt");
    eval_scale = PR_FieldOffset("scale");
    eval_glow_size = PR_FieldOffset("glow_size");
    eval_glow_red = PR_FieldOffset("glow_red");
    eval_glow_green = PR_FieldOffset("glow_green");
    eval_glow_blue = PR_FieldOffset("glow_blue");
    eval_items2 = PR_FieldOffset("items2");
    eval_gravity = PR_FieldOffset("gravity");
    eval_gravityorg = PR_FieldOffset("gravityorg");
    eval_autoanimagic = PR_FieldOffset("autoanimagic");
    eval_autoanimagic_lowframe = PR_FieldOffset("autoanimagic_lowframe");
    eval_targetname = PR_FieldOffset("targetname");
}

void PrintBar() {
    char bar[28];
    bar[0] = '\x1d';
    memset(bar + 1, '\x1e', 25);
    bar[26] = '\x1f';
    // One opening, 25 middle and one closing character make 27, and the terminator fills the 28th
    // place.
    bar[27] = 0;
    Con_Write("%s", bar);
}

// Rounds up to a multiple of 8: 20 becomes 24, and 24 stays 24.
int64_t Align8(int64_t n) { return (n + 7) & ~int64_t(7); }

} // namespace

void PR_LoadProgsFromMemory(const void *data, int size, const char *name) {
    const uint8_t *image = static_cast<const uint8_t *>(data);
    load_name = name ? name : "progs.dat";
    // The old tables are dropped before anything is read from the new image, so a failure at any
    // later point cannot leave the previous program in use.
    Unload();
    // The interpreter's state is reset with the tables because its saved statements and function
    // pointers refer to the old ones.
    pr_depth = 0;
    pr_localstack_used = 0;
    pr_xfunction = nullptr;
    pr_xstatement = -1;
    PR_ClearEngineStrings();
    pr_load_count++;

    progs_crc = 0xffff;
    // A missing image is treated as an empty one, and the header length test below then refuses
    // it.
    if (!image || size < 0)
        size = 0;
    Con_DevWrite("Programs occupy %iK.\n", size / 1024);
    CRC_AddBlock(&progs_crc, image, size);

    if (size < static_cast<int>(sizeof(program_header)))
        Refuse("%i bytes is too short for a program header", size);
    ImageReader in{image};
    program_header h;
    // The header is read as 15 consecutive 32-bit words from version onward, so the order of its
    // members must match the file. It stays in a local copy until its offsets and counts have been
    // checked.
    int32_t *words = &h.version;
    for (int i = 0; i < 15; i++)
        words[i] = in.i32(4 * i);

    Con_Write("\n\nprogs.dat ");
    PrintBar();
    Con_Write("\n\n");
    // The checksum stored in the header tells which layout of system globals and fields the
    // program was built for. Any other value ends the load here.
    if (h.system_crc == PROG_CRC_STANDARD) {
        old_progsdat.value = 1;
        Con_Write("PelvoZarno or Standard Zarno Compatible Mod. CRC is %i\n", h.system_crc);
    } else if (h.system_crc == PROG_CRC_ENHANCED) {
        old_progsdat.value = 0;
        Con_Write("Enhanced Kestrune Mod found. CRC is %i.\n", h.system_crc);
    } else {
        Sys_FatalError("progs.dat system vars not supported by engine.");
    }
    Con_Write("\n");
    PrintBar();
    Con_Write("\n\n");

    // The sizes given are those of the records in the file. Once these tests pass, the copying
    // loops below can read every record without range checks of their own.
    CheckTable("statement", h.statements_ofs, h.statements_count, 8, size);
    CheckTable("global definition", h.globaldefs_ofs, h.globaldefs_count, 8, size);
    CheckTable("field definition", h.fielddefs_ofs, h.fielddefs_count, 8, size);
    CheckTable("function", h.functions_ofs, h.functions_count, 36, size);
    CheckTable("string", h.strings_ofs, h.strings_size, 1, size);
    CheckTable("global", h.globals_ofs, h.globals_count, 4, size);
    int min_fields = h.system_crc == PROG_CRC_ENHANCED ? PR_ENHANCED_FIELDS : PR_STANDARD_FIELDS;
    // The lower bound depends on the layout because engine code reaches entity fields as structure
    // members, as OP_STATE does, without testing an index.
    if (h.entity_fields < min_fields || h.entity_fields > PR_MAX_ENTITY_FIELDS)
        Refuse("%i entity fields (this layout needs %i to %i)", h.entity_fields, min_fields, PR_MAX_ENTITY_FIELDS);
    // pr_system is laid over the start of the globals, so there must be enough words to cover it.
    if (h.globals_count < PR_SYSTEM_GLOBALS)
        Refuse("%i globals (the system globals need %i)", h.globals_count, PR_SYSTEM_GLOBALS);
    if (h.strings_size < 1 || image[h.strings_ofs + h.strings_size - 1] != 0)
        Refuse("the string area does not end with a NUL");

    // Every table gets its own block so no table can overlap another and all
    // are aligned whatever their offsets in the file. The globals get three
    // zero words of padding: a RETURN of the last word copies three words.
    int64_t at = 0;
    // Each offset is taken before the running total moves on. Three functions take 108 bytes, so
    // the next table starts at 112.
    int64_t ofs_functions = at; at = Align8(at + int64_t(h.functions_count) * 36);
    int64_t ofs_statements = at; at = Align8(at + int64_t(h.statements_count) * 8);
    int64_t ofs_globaldefs = at; at = Align8(at + int64_t(h.globaldefs_count) * 8);
    int64_t ofs_fielddefs = at; at = Align8(at + int64_t(h.fielddefs_count) * 8);
    int64_t ofs_globals = at; at = Align8(at + (int64_t(h.globals_count) + 3) * 4);
    int64_t ofs_strings = at; at = Align8(at + h.strings_size);
    // The total is kept in 64 bits and compared with the largest int because the allocator is
    // given an int.
    if (at > 0x7fffffff)
        Refuse("tables too large");
    uint8_t *block = static_cast<uint8_t *>(Hunk_AllocName(static_cast<int>(at), "progs"));
    // Clearing the block also gives the padding after the globals its zero value.
    memset(block, 0, static_cast<size_t>(at));

    // The header becomes visible here because the checks below read their limits from progs and
    // not from h.
    progs = h;
    pr_functions = reinterpret_cast<program_function *>(block + ofs_functions);
    pr_statements = reinterpret_cast<program_statement *>(block + ofs_statements);
    pr_globaldefs = reinterpret_cast<program_def *>(block + ofs_globaldefs);
    pr_fielddefs = reinterpret_cast<program_def *>(block + ofs_fielddefs);
    pr_globals = reinterpret_cast<eval *>(block + ofs_globals);
    pr_strings = reinterpret_cast<char *>(block + ofs_strings);
    // The named system globals and the numbered words are the same memory, so a write through one
    // is seen through the other.
    pr_system = reinterpret_cast<program_globals *>(pr_globals);

    memcpy(pr_strings, image + h.strings_ofs, static_cast<size_t>(h.strings_size));
    for (int i = 0; i < h.statements_count; i++) {
        int64_t p = h.statements_ofs + int64_t(i) * 8;
        // An opcode that is negative in the file becomes a large unsigned number and thus counts
        // as unknown. The operands stay signed because backward branches are negative.
        pr_statements[i].op = static_cast<uint16_t>(in.i16(p));
        pr_statements[i].a = in.i16(p + 2);
        pr_statements[i].b = in.i16(p + 4);
        pr_statements[i].c = in.i16(p + 6);
    }
    for (int i = 0; i < h.functions_count; i++) {
        int64_t p = h.functions_ofs + int64_t(i) * 36;
        program_function &f = pr_functions[i];
        f.first_statement = in.i32(p);
        f.parm_start = in.i32(p + 4);
        f.local_count = in.i32(p + 8);
        f.profile_count = 0;   // counters start at 0 with each level
        f.name = in.i32(p + 16);
        f.file = in.i32(p + 20);
        f.parm_count = in.i32(p + 24);
        memcpy(f.parm_sizes, image + p + 28, PR_MAX_PARMS);
    }
    for (int i = 0; i < h.globaldefs_count; i++) {
        int64_t p = h.globaldefs_ofs + int64_t(i) * 8;
        pr_globaldefs[i].type = in.u16(p);
        pr_globaldefs[i].ofs = in.u16(p + 2);
        pr_globaldefs[i].name = in.i32(p + 4);
    }
    for (int i = 0; i < h.fielddefs_count; i++) {
        int64_t p = h.fielddefs_ofs + int64_t(i) * 8;
        pr_fielddefs[i].type = in.u16(p);
        // Field types must not carry the save flag. This path calls Unload itself because it
        // raises the fatal error directly and not through Refuse.
        if (pr_fielddefs[i].type & DEF_SAVEGLOBAL) {
            Unload();
            Sys_FatalError("PR_LoadProgs: pr_fielddefs[i].type & DEF_SAVEGLOBAL");
        }
        pr_fielddefs[i].ofs = in.u16(p + 2);
        pr_fielddefs[i].name = in.i32(p + 4);
    }
    for (int i = 0; i < h.globals_count; i++)
        pr_globals[i].i = in.i32(h.globals_ofs + int64_t(i) * 4);

    CheckDefs("global definition", pr_globaldefs, h.globaldefs_count, h.globals_count, "globals");
    CheckDefs("field definition", pr_fielddefs, h.fielddefs_count, h.entity_fields, "entity fields");
    // Runs after CheckDefs because it uses the definition's offset and name as indexes. It checks
    // the starting value of each string global, which the program may read before it assigns one.
    for (int i = 0; i < h.globaldefs_count; i++) {
        const program_def &d = pr_globaldefs[i];
        if ((d.type & ~DEF_SAVEGLOBAL) == ev_string) {
            int32_t v = pr_globals[d.ofs].i;
            if (v < 0 || v >= h.strings_size)
                Refuse("string global %s holds offset %i outside the string area", pr_strings + d.name, v);
        }
    }
    // Functions come first: CheckStatements cuts the statement table at their first statements and
    // relies on these being inside it.
    CheckFunctions();
    CheckStatements();

    // The size is rounded up to 8 so that each entity in the array starts on an 8-byte step. The
    // interpreter uses it as the unit of entity references.
    pr_edict_size = static_cast<int>(Align8(EDICT_HEADER_SIZE + 4 * int64_t(h.entity_fields)));
    LookUpOptionalFields();
    // Taken after the block was allocated, so a lower mark later on means that the block has been
    // released.
    loaded_mark = Hunk_GetLowMark();
    pr_loaded = true;
}

// Asking can change the answer: when the low mark has dropped below the recorded one, the flag is
// cleared and stays cleared until the next load.
bool PR_IsLoaded() {
    if (pr_loaded && Hunk_GetLowMark() < loaded_mark)
        pr_loaded = false;   // the level memory was released under the tables
    return pr_loaded;
}

void PR_LoadProgs() {
    cvar *mod_progs = Cvar_Find("mod_progs");
    // The name comes from the mod_progs variable if it exists. If that file cannot be loaded,
    // progs.dat is tried once, and a second failure is fatal.
    const char *name = mod_progs ? mod_progs->string : "game.dat";
    uint8_t *image = FS_LoadToHunk(name);
    if (!image) {
        Con_Write("%s not found, searching progs.dat\n", name);
        name = "progs.dat";
        image = FS_LoadToHunk(name);
        if (!image)
            Sys_FatalError("PR_LoadProgs: couldn't load progs.dat");
    }
    // com_filesize belongs to the file read last, so no other file may be loaded between the read
    // above and this call.
    PR_LoadProgsFromMemory(image, com_filesize, name);
}

// --- lookups ---------------------------------------------------------------------------

program_def *PR_FindField(const char *name) {
    // A linear search that returns the first match, so the earlier of two definitions with the
    // same name wins. With nothing loaded the count is 0 and the result is null.
    for (int i = 0; i < progs.fielddefs_count; i++)
        if (!strcmp(pr_strings + pr_fielddefs[i].name, name))
            return &pr_fielddefs[i];
    return nullptr;
}

program_def *PR_FindGlobal(const char *name) {
    for (int i = 0; i < progs.globaldefs_count; i++)
        if (!strcmp(pr_strings + pr_globaldefs[i].name, name))
            return &pr_globaldefs[i];
    return nullptr;
}

program_function *PR_FindFunction(const char *name) {
    for (int i = 0; i < progs.functions_count; i++)
        if (!strcmp(pr_strings + pr_functions[i].name, name))
            return &pr_functions[i];
    return nullptr;
}

// Zero stands for not found, and PR_ExecuteProgram refuses function 0, so an unchecked result ends
// in an error and not in a call to some other function.
int PR_FunctionIndex(const char *name) {
    program_function *f = PR_FindFunction(name);
    return f ? static_cast<int>(f - pr_functions) : 0;
}

int PR_FieldOffset(const char *name) {
    program_def *d = PR_FindField(name);
    // Definitions count in words, while the result is in bytes: a field at word 30 gives 120.
    return d ? d->ofs * 4 : 0;
}

program_def *PR_GlobalAtOfs(int ofs) {
    // Matches the exact starting word. The second word of a vector is found only if it has a
    // definition of its own, and where several definitions start at the same word the first in the
    // table is returned.
    for (int i = 0; i < progs.globaldefs_count; i++)
        if (pr_globaldefs[i].ofs == ofs)
            return &pr_globaldefs[i];
    return nullptr;
}

program_def *PR_FieldAtOfs(int ofs) {
    for (int i = 0; i < progs.fielddefs_count; i++)
        if (pr_fielddefs[i].ofs == ofs)
            return &pr_fielddefs[i];
    return nullptr;
}

int PR_FindExtension(const char *name) {
    size_t len = strlen(name);
    const char *p = pr_extension_list;
    for (;;) {
        // Each comparison begins at the start of a list entry, so text from the middle of a name
        // does not match.
        while (*p == ' ')
            p++;
        if (!*p)
            return 0;
        size_t i = 0;
        for (; i < len; i++) {
            int c1 = static_cast<unsigned char>(p[i]);
            int c2 = static_cast<unsigned char>(name[i]);
            // Both sides are folded to upper case, so case does not matter: 'd' is 100, and taking
            // away 32 gives 'D', 68. The terminator of the list differs from every character of
            // the name, so the comparison stops there.
            if (c1 >= 'a' && c1 <= 'z') c1 -= 'a' - 'A';
            if (c2 >= 'a' && c2 <= 'z') c2 -= 'a' - 'A';
            if (c1 != c2)
                break;
            if (!c1)
                return 1;
        }
        if (i == len)
            return 1;
        // After a mismatch the rest of the entry is skipped up to the next space or the end of the
        // list.
        while (*p && *p != ' ')
            p++;
    }
}

// --- start-up ----------------------------------------------------------------------------

static cvar nomonsters = CVAR_INIT(nomonsters, "0", 0, 0);
static cvar gamecfg = CVAR_INIT(gamecfg, "0", 0, 0);
static cvar scratch1 = CVAR_INIT(scratch1, "0", 0, 0);
static cvar scratch2 = CVAR_INIT(scratch2, "0", 0, 0);
static cvar scratch3 = CVAR_INIT(scratch3, "0", 0, 0);
static cvar scratch4 = CVAR_INIT(scratch4, "0", 0, 0);
static cvar savedgamecfg = CVAR_INIT(savedgamecfg, "0", 1, 0);
static cvar saved1 = CVAR_INIT(saved1, "0", 1, 0);
static cvar saved2 = CVAR_INIT(saved2, "0", 1, 0);
static cvar saved3 = CVAR_INIT(saved3, "0", 1, 0);
static cvar saved4 = CVAR_INIT(saved4, "0", 1, 0);

// None of this needs a loaded program. The profile command tests PR_IsLoaded itself and prints
// nothing until there is one.
void PR_Init() {
    Cmd_AddCommand("edict", ED_PrintEdict_f);
    Cmd_AddCommand("edicts", ED_DumpAll);
    Cmd_AddCommand("edictcount", ED_Count);
    Cmd_AddCommand("profile", PR_Profile_f);
    Cvar_RegisterVariable(&nomonsters);
    Cvar_RegisterVariable(&gamecfg);
    Cvar_RegisterVariable(&scratch1);
    Cvar_RegisterVariable(&scratch2);
    Cvar_RegisterVariable(&scratch3);
    Cvar_RegisterVariable(&scratch4);
    Cvar_RegisterVariable(&savedgamecfg);
    Cvar_RegisterVariable(&saved1);
    Cvar_RegisterVariable(&saved2);
    Cvar_RegisterVariable(&saved3);
    Cvar_RegisterVariable(&saved4);
    Cvar_RegisterVariable(&pr_checkextension);
    PR_InstallBuiltins();
}
