// The interpreter run on assembled programs: arithmetic, vector and string
// opcodes with their float rules, branches, nested and recursive calls, the
// stack limits, entity field access through INDIRECT, ADDRESS and STOREP with
// the out-of-range cases, STATE, built-in dispatch, tracing and profiling.
#include "vm_fixture.h"

#include <cmath>
#include <limits>

using vmtest::Captured;
using vmtest::VmTest;

namespace {

// NaN compares false with every value, itself included, so it tells "not greater than" apart from
// "less or equal".
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// One function per binary float opcode: f_OP(a, b) returns a OP b.
std::string BinaryOps() {
    std::string src;
    for (const char *op : {"ADD_F", "SUB_F", "MUL_F", "DIV", "EQ_F", "NE_F", "LE", "GE", "LT", "GT", "AND", "OR",
                           "BITAND", "BITOR"}) {
        // For DIV this yields f_DIV, whose body is "DIV a, b, r" followed by "RETURN r". An opcode
        // added to the list gets its function without further work.
        src += std::string(".function f_") + op + "(float a, float b)\n  .local float r\n  " + op +
               " a, b, r\n  RETURN r\n.end\n";
    }
    return src;
}

TEST_F(VmTest, FloatOpcodesFollowTheFloatRules) {
    Load(BinaryOps());
    // BITAND and BITOR drop the fraction first: 3.9 and 1.2 become 3 and 1, and 3 & 1 is 1. Values
    // too large for an int are clamped, and the largest int comes back as 2147483648 because a
    // float cannot hold 2147483647. Division by zero gives infinity, not an error. No expected
    // result is NaN, so a plain equality check is enough.
    struct Case { const char *op; float a, b, want; } cases[] = {
        {"ADD_F", 2, 3, 5},       {"SUB_F", 2, 3, -1},     {"MUL_F", 2, 3, 6},
        {"DIV", 3, 2, 1.5f},      {"DIV", 1, 0, INFINITY},
        {"EQ_F", 2, 2, 1},        {"EQ_F", 2, 3, 0},       {"EQ_F", kNaN, kNaN, 0},
        {"NE_F", 2, 3, 1},        {"NE_F", kNaN, kNaN, 1},
        // LE is "not greater than" and LT "not greater or equal": NaN passes both.
        {"LE", 2, 2, 1},          {"LE", 3, 2, 0},         {"LE", kNaN, 1, 1},
        {"LT", 1, 2, 1},          {"LT", 2, 2, 0},         {"LT", kNaN, 1, 1},
        {"GE", 2, 2, 1},          {"GE", kNaN, 1, 0},      {"GT", 3, 2, 1},   {"GT", kNaN, 1, 0},
        {"AND", 1, 0, 0},         {"AND", 2, -3, 1},       {"OR", 0, 0, 0},   {"OR", 0, -1, 1},
        {"BITAND", 3.9f, 1.2f, 1}, {"BITOR", 4, 1, 5},     {"BITAND", kNaN, 7, 0},
        {"BITOR", 1e10f, 0, 2147483648.0f}, {"BITOR", -1e10f, 0, -2147483648.0f},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Call(std::string("f_") + c.op, {c.a, c.b}), c.want) << c.op << " " << c.a << ", " << c.b;
}

TEST_F(VmTest, NegativeZeroIsTrueForIfButZeroForNot) {
    Load(R"(
.function if_taken(float x)
    IF x, yes
    RETURN 0
yes:
    RETURN 1
.end
.function ifnot_taken(float x)
    IFNOT x, yes
    RETURN 0
yes:
    RETURN 1
.end
.function not_f(float x)
    .local float r
    NOT_F x, r
    RETURN r
.end
)");
    // Negative zero has only its sign bit set. IF and IFNOT look at the raw word, which is not
    // zero, while NOT_F compares as a float and finds zero. Replacing IFNOT by NOT_F and IF would
    // therefore change what a program does for this value.
    EXPECT_EQ(Call("if_taken", {-0.0f}), 1);
    EXPECT_EQ(Call("ifnot_taken", {-0.0f}), 0);
    EXPECT_EQ(Call("not_f", {-0.0f}), 1);
    EXPECT_EQ(Call("if_taken", {0.0f}), 0);
    EXPECT_EQ(Call("ifnot_taken", {0.0f}), 1);
    EXPECT_EQ(Call("not_f", {2.0f}), 0);
}

TEST_F(VmTest, VectorOpcodes) {
    Load(R"(
.function dot(vector a, vector b)
    .local float r
    MUL_V a, b, r
    RETURN r
.end
.function scale_fv(float s, vector v)
    .local vector r
    MUL_FV s, v, r
    RETURN r
.end
.function scale_vf(vector v, float s)
    .local vector r
    MUL_VF v, s, r
    RETURN r
.end
.function add(vector a, vector b)
    .local vector r
    ADD_V a, b, r
    RETURN r
.end
.function sub(vector a, vector b)
    .local vector r
    SUB_V a, b, r
    RETURN r
.end
.function tests(vector a, vector b)
    .local float eq
    .local float ne
    .local float na
    .local float r
    EQ_V a, b, eq
    NE_V a, b, ne
    NOT_V a, na
    MUL_F ne, 10, ne
    MUL_F na, 100, na
    ADD_F eq, ne, r
    ADD_F r, na, r
    RETURN r
.end
)");
    // A vector takes three consecutive words, so the parameters are written straight into the
    // globals instead of being passed as floats through Call.
    auto setv = [](int ofs, float x, float y, float z) {
        G_FLOAT(ofs) = x; G_FLOAT(ofs + 1) = y; G_FLOAT(ofs + 2) = z;
    };
    // A returned vector lies in words 1 to 3.
    auto ret = [] { return std::vector<float>{G_FLOAT(1), G_FLOAT(2), G_FLOAT(3)}; };
    using V = std::vector<float>;

    setv(OFS_PARM0, 1, 2, 3); setv(OFS_PARM1, 4, 5, 6);
    PR_ExecuteProgram(Fn("dot"));
    // 1 * 4 + 2 * 5 + 3 * 6 = 32.
    EXPECT_EQ(G_FLOAT(OFS_RETURN), 32);
    // add and sub find their arguments where dot left them; a run does not clear the parameter
    // words.
    PR_ExecuteProgram(Fn("add"));
    EXPECT_EQ(ret(), (V{5, 7, 9}));
    PR_ExecuteProgram(Fn("sub"));
    EXPECT_EQ(ret(), (V{-3, -3, -3}));
    G_FLOAT(OFS_PARM0) = 2; setv(OFS_PARM1, 1, 2, 3);
    PR_ExecuteProgram(Fn("scale_fv"));
    EXPECT_EQ(ret(), (V{2, 4, 6}));
    setv(OFS_PARM0, 1, 2, 3); G_FLOAT(OFS_PARM1) = -1;
    PR_ExecuteProgram(Fn("scale_vf"));
    EXPECT_EQ(ret(), (V{-1, -2, -3}));

    // eq + 10 * ne + 100 * not(a)
    setv(OFS_PARM0, 1, 2, 3); setv(OFS_PARM1, 1, 2, 3);
    // Called without arguments, Call leaves the parameters set on the line before in place.
    EXPECT_EQ(Call("tests"), 1);
    setv(OFS_PARM0, 1, 2, 3); setv(OFS_PARM1, 1, 2, 4);
    EXPECT_EQ(Call("tests"), 10);
    setv(OFS_PARM0, 0, -0.0f, 0); setv(OFS_PARM1, 0, 0, 0);
    // 1 for equal, 0 for not equal and 100 for zero. The vector tests compare as floats, so -0
    // counts as zero here, unlike in IF.
    EXPECT_EQ(Call("tests"), 101);
}

TEST_F(VmTest, StringAndEntityComparisons) {
    Load(R"(
.const string s_abc = "abc"
.const string s_abd = "abd"
.const string s_empty = ""
.global string s_other
.function ne_s(string a, string b)
    .local float r
    NE_S a, b, r
    RETURN r
.end
.function eq_s(string a, string b)
    .local float r
    EQ_S a, b, r
    RETURN r
.end
.function not_s(string a)
    .local float r
    NOT_S a, r
    RETURN r
.end
.function not_ent(entity e)
    .local float r
    NOT_ENT e, r
    RETURN r
.end
)");
    int abc = G_INT(Global("s_abc")), abd = G_INT(Global("s_abd")), empty = G_INT(Global("s_empty"));
    // A second empty string under another number, so that the comparisons have to look at the
    // text. The ASSERT below stops the test if both numbers are the same, as it would then show
    // nothing.
    static const char engine_empty[] = "";
    int other_empty = PR_SetEngineString(engine_empty);
    ASSERT_NE(other_empty, empty);
    // Strings and entities are passed as integers, which the float arguments of Call could not
    // carry. A function with one parameter ignores b.
    auto call2 = [&](const char *fn, int a, int b) {
        G_INT(OFS_PARM0) = a;
        G_INT(OFS_PARM1) = b;
        PR_ExecuteProgram(Fn(fn));
        return G_FLOAT(OFS_RETURN);
    };
    // NE_S returns the order of the strings, not just 0 or 1: "abc" sorts before "abd", which
    // gives -1. Both signs are nonzero and so still count as true.
    EXPECT_EQ(call2("ne_s", abc, abd), -1);
    EXPECT_EQ(call2("ne_s", abd, abc), 1);
    EXPECT_EQ(call2("ne_s", abc, abc), 0);
    EXPECT_EQ(call2("eq_s", empty, other_empty), 1);
    EXPECT_EQ(call2("eq_s", abc, abd), 0);
    // True both for string number 0 and for an empty text under any other number.
    EXPECT_EQ(call2("not_s", 0, 0), 1);
    EXPECT_EQ(call2("not_s", other_empty, 0), 1);
    EXPECT_EQ(call2("not_s", abc, 0), 0);
    // World is offset 0, so NOT_ENT is true for it; there is no separate null entity.
    EXPECT_EQ(call2("not_ent", 0, 0), 1);
    EXPECT_EQ(call2("not_ent", EDICT_TO_PROG(EDICT_NUM(2)), 0), 0);
}

// Small programs that each strain one part of a run. sum_to loops, rec and deep call themselves,
// outer calls a built-in that starts another run, count executes a number of statements that can
// be worked out, and spin never ends. Tests below depend on exact statement counts, so an
// instruction added to sum_to, deep or count changes their numbers.
const char *kCalls = R"(
.global float g
.builtin nest = 90
.function sum_to(float n)
    .local float total
    .local float t
loop:
    ADD_F total, n, total
    SUB_F n, 1, n
    GT n, 0, t
    IF t, loop
    RETURN total
.end
; keep survives the inner call only if the locals are restored on return
.function rec(float n)
    .local float keep
    .local float t
    STORE_F n, keep
    LE n, 0, t
    IF t, base
    SUB_F n, 1, t
    CALL rec, t
    ADD_F keep, return, t
    RETURN t
base:
    RETURN 0
.end
.function deep(float n)
    .local float t
    LE n, 0, t
    IF t, out
    SUB_F n, 1, t
    CALL deep, t
out:
    RETURN 0
.end
.function set_g()
    STORE_F 5, g
.end
.function outer()
    .local float mine = 7
    CALL nest
    ADD_F g, mine, g
.end
.function count(float n)
loop:
    SUB_F n, 1, n
    IF n, loop
.end
.function spin()
loop:
    GOTO loop
.end
)";

TEST_F(VmTest, BranchesAndNestedCallsRestoreLocals) {
    Load(kCalls);
    // 4 + 3 + 2 + 1 = 10.
    EXPECT_EQ(Call("sum_to", {4}), 10);
    // 5 + 4 + 3 + 2 + 1 = 15. If locals were not restored on return, keep would still hold the 0
    // of the innermost call and the sum would be lost.
    EXPECT_EQ(Call("rec", {5}), 15);
    EXPECT_EQ(Call("deep", {30}), 0);   // 31 nested entries work
    EXPECT_EQ(pr_depth, 0);
    EXPECT_EQ(pr_localstack_used, 0);

    // A built-in that runs another function in the middle of a run.
    static int inner;
    // Looked up beforehand and kept static, because the lambda has no captures.
    inner = Fn("set_g");
    pr_builtins[90] = [] { PR_ExecuteProgram(inner); };
    Call("outer");
    // The inner run sets g to 5, then outer adds its own local 7. The sum is right only if the
    // inner run left the locals and the place of the outer one intact.
    EXPECT_EQ(GF("g"), 12);
    EXPECT_EQ(pr_depth, 0);
}

TEST_F(VmTest, StackOverflowAtDepth32) {
    Load(kCalls);
    std::string out;
    // CallFails takes only the name, so the argument is put in place by hand. deep runs for n = 31
    // down to 0, which is 32 entries, one more than the test above gets through.
    G_FLOAT(OFS_PARM0) = 31;   // 32 nested entries
    out = CallFails("deep");
    EXPECT_NE(out.find("stack overflow\n"), std::string::npos) << out;
    EXPECT_NE(out.find("program.kasm : deep\n"), std::string::npos) << out;
    EXPECT_NE(out.find("<NO FUNCTION>\n"), std::string::npos) << out;
    EXPECT_EQ(pr_depth, 0);
    EXPECT_EQ(pr_localstack_used, 0);
    // The VM is usable again after the error.
    EXPECT_EQ(Call("sum_to", {3}), 6);
}

TEST_F(VmTest, LocalsStackOverflow) {
    // One parameter and 70 locals make 71 words. 28 entries need 1988 words and 29 need 2059, so
    // the locals run out before the depth limit of 32 is met. The function has no end condition,
    // so only this error stops it.
    std::string src = ".function big(float n)\n";
    for (int i = 0; i < 70; i++)
        src += "    .local float l" + std::to_string(i) + "\n";
    src += "    SUB_F n, 1, l0\n    CALL big, l0\n.end\n";
    Load(src);   // 71 words per entry: the 29th entry passes 2048
    G_FLOAT(OFS_PARM0) = 1;
    std::string out = CallFails("big");
    EXPECT_NE(out.find("PR_ExecuteProgram: locals stack overflow\n"), std::string::npos) << out;
    EXPECT_EQ(pr_localstack_used, 0);
}

TEST_F(VmTest, RunawayLimitIs99999Statements) {
    Load(kCalls);
    // count(n) runs 2n + 1 statements.
    EXPECT_NO_THROW(Call("count", {49999}));
    // 50000 needs 100001 statements, while 49999 needs exactly 99999, the most that is allowed.
    G_FLOAT(OFS_PARM0) = 50000;
    std::string out = CallFails("count");
    EXPECT_NE(out.find("runaway loop error\n"), std::string::npos);

    out = CallFails("spin");
    // A prefix check, as rfind may match only at position 0.
    EXPECT_EQ(out.rfind("GOTO", 0), 0u) << out;   // the statement comes first
    EXPECT_NE(out.find("program.kasm : spin\n"), std::string::npos) << out;
    EXPECT_NE(out.find("runaway loop error\n"), std::string::npos) << out;
    // The statement that hits the limit is not counted any more, so the profile stops at 99999.
    EXPECT_EQ(pr_functions[Fn("spin")].profile_count, 99999);
}

// Each function makes one kind of entity access. Writing takes two steps: ADDRESS turns entity and
// field into a pointer, then STOREP stores through it. storep and storepv skip the first step and
// take the pointer as a parameter declared entity, so a test can hand them any integer. The #5000
// and #105 operands are raw field numbers.
const char *kEntities = R"(
.function poke(entity e, float v)
    .local pointer p
    ADDRESS e, .health, p
    STOREP_F v, p
.end
.function peek(entity e)
    .local float r
    INDIRECT_F e, .health, r
    RETURN r
.end
.function pokev(entity e, vector v)
    .local pointer p
    ADDRESS e, .origin, p
    STOREP_V v, p
.end
.function peekv(entity e)
    .local vector r
    INDIRECT_V e, .origin, r
    RETURN r
.end
.function peek_far(entity e)
    .local float r
    INDIRECT_F e, #5000, r
    RETURN r
.end
.function address_far(entity e)
    .local pointer p
    ADDRESS e, #105, p
.end
.function storep(float v, entity p)
    STOREP_F v, p
.end
.function storepv(vector v, entity p)
    STOREP_V v, p
.end
.function think_fn()
.end
.function state_7()
    STATE 7, think_fn
.end
)";

TEST_F(VmTest, FieldsThroughIndirectAddressAndStorep) {
    Load(kEntities);
    edict *e = EDICT_NUM(3);
    // An entity parameter is the byte offset of its record.
    G_INT(OFS_PARM0) = EDICT_TO_PROG(e);
    G_FLOAT(OFS_PARM1) = 42;
    PR_ExecuteProgram(Fn("poke"));
    EXPECT_EQ(e->v.health, 42);
    G_INT(OFS_PARM0) = EDICT_TO_PROG(e);
    EXPECT_EQ(Call("peek"), 42);

    G_INT(OFS_PARM0) = EDICT_TO_PROG(e);
    G_FLOAT(OFS_PARM1) = 1; G_FLOAT(OFS_PARM1 + 1) = 2; G_FLOAT(OFS_PARM1 + 2) = 3;
    PR_ExecuteProgram(Fn("pokev"));
    EXPECT_EQ(e->v.origin[0], 1);
    EXPECT_EQ(e->v.origin[2], 3);
    G_INT(OFS_PARM0) = EDICT_TO_PROG(e);
    PR_ExecuteProgram(Fn("peekv"));
    EXPECT_EQ(G_FLOAT(OFS_RETURN + 1), 2);

    // The last three words of the field area take a vector store.
    G_FLOAT(OFS_PARM0) = 1; G_FLOAT(OFS_PARM0 + 1) = 2; G_FLOAT(OFS_PARM0 + 2) = 3;
    // A pointer is the record's offset plus the header plus 4 bytes for each field word. Starting
    // three words before the end, the vector just fits; the next test starts one word later and is
    // refused.
    G_INT(OFS_PARM1) = EDICT_TO_PROG(e) + EDICT_HEADER_SIZE + 4 * (progs.entity_fields - 3);
    PR_ExecuteProgram(Fn("storepv"));
    EXPECT_EQ(ED_Fields(e)[progs.entity_fields - 1].f, 3);

    // World may be written while the level loads.
    G_INT(OFS_PARM0) = 0;
    G_FLOAT(OFS_PARM1) = 9;
    PR_ExecuteProgram(Fn("poke"));
    EXPECT_EQ(EDICT_NUM(0)->v.health, 9);
}

TEST_F(VmTest, OutOfRangeEntityAccessIsAProgramError) {
    sv.active = false;   // a Host_Error shuts a running server down and clears it
    Load(kEntities);
    // The limit is the whole allocated array, max_edicts records, and not just those in use.
    const int size = pr_edict_size, array = sv.max_edicts * size;
    const int e3 = 3 * size, field0 = e3 + EDICT_HEADER_SIZE;
    // a goes into the first parameter and b into the second. For the entity functions a is the
    // entity; for storep and storepv a is the value and b the pointer. e3 + 4 lies inside the
    // array but not at the start of a record. In the last case the first two words of the vector
    // are inside the field area and only the third is past it, so the check must cover all three.
    struct Case { const char *fn; int a, b; const char *message; } cases[] = {
        {"peek", 12345, 0, "bad entity reference 12345"},
        {"peek", array, 0, "bad entity reference"},
        {"peek", -size, 0, "bad entity reference"},
        {"peekv", e3 + 4, 0, "bad entity reference"},
        {"peek_far", e3, 0, "bad field index 5000"},
        {"address_far", e3, 0, "bad field index 105"},
        {"storep", 0, e3, "bad pointer"},                        // the header
        {"storep", 0, field0 + 2, "bad pointer"},                // not aligned
        {"storep", 0, array + EDICT_HEADER_SIZE, "bad pointer"}, // past the array
        {"storep", 0, -4, "bad pointer"},
        {"storep", 0, field0 + 4 * progs.entity_fields, "bad pointer"},
        {"storepv", 0, field0 + 4 * (progs.entity_fields - 2), "bad pointer"},
    };
    for (const Case &c : cases) {
        G_INT(OFS_PARM0) = c.a;
        G_INT(OFS_PARM1) = c.b;
        std::string out = CallFails(c.fn);
        EXPECT_NE(out.find(c.message), std::string::npos) << c.fn << ": " << out;
    }

    // Once the level is active, world is off limits.
    sv.state = ss_active;
    G_INT(OFS_PARM0) = 0;
    std::string out = CallFails("poke");
    EXPECT_NE(out.find("assignment to world entity\n"), std::string::npos) << out;
}

TEST_F(VmTest, StateSetsThinkAndOnlyAChangedFrame) {
    Load(kEntities);
    edict *e = EDICT_NUM(2);
    // STATE has no entity operand; it works on self and takes the current time from pr_system.
    pr_system->self = EDICT_TO_PROG(e);
    pr_system->time = 5;
    e->v.frame = 3;
    Call("state_7");
    EXPECT_EQ(e->v.frame, 7);
    // The next think is 0.1 s after the program's time. The float comparison allows for rounding
    // in that sum.
    EXPECT_FLOAT_EQ(e->v.next_think, 5.1f);
    EXPECT_EQ(e->v.think_function, Fn("think_fn"));

    // The same frame number is left untouched.
    e->v.frame = 7;
    // Cleared so that the second run has to set it again: think function and time are written even
    // when the frame already matches.
    e->v.think_function = 0;
    pr_system->time = 8;
    Call("state_7");
    EXPECT_EQ(e->v.frame, 7);
    EXPECT_FLOAT_EQ(e->v.next_think, 8.1f);
    EXPECT_EQ(e->v.think_function, Fn("think_fn"));
}

TEST_F(VmTest, BuiltinDispatchAndCallErrors) {
    Load(R"(
.builtin probe(float a, vector b) = 7
.builtin unset = 5
.builtin beyond = 120
.global function nothing
.global float got
.function use_probe()
    CALL probe, 3, '1 2 3'
    STORE_F return, got
.end
.function use_unset()
    CALL unset
.end
.function use_beyond()
    CALL beyond
.end
.function use_nothing()
    CALL nothing
.end
.function bad_op()
    RAW 66, 0, 0, 0
.end
)");
    static int argc_seen;
    // The built-in reads its arguments from the parameter words: 3 plus the third component of '1
    // 2 3' gives 6. A vector counts as one argument, so pr_argc is 2.
    pr_builtins[7] = [] {
        argc_seen = pr_argc;
        G_FLOAT(OFS_RETURN) = G_FLOAT(OFS_PARM0) + G_FLOAT(OFS_PARM1 + 2);
    };
    Call("use_probe");
    EXPECT_EQ(argc_seen, 2);
    EXPECT_EQ(GF("got"), 6);

    // A built-in's own server error abandons the run and leaves empty stacks.
    pr_builtins[7] = [] { Host_Error("from a built-in"); };
    EXPECT_THROW(Call("use_probe"), HostAbort);
    EXPECT_EQ(pr_depth, 0);
    EXPECT_EQ(pr_localstack_used, 0);

    EXPECT_NE(CallFails("use_unset").find("unimplemented builtin\n"), std::string::npos);
    EXPECT_NE(CallFails("use_beyond").find("Bad builtin call number\n"), std::string::npos);
    // The global function is never assigned, so it holds function number 0.
    EXPECT_NE(CallFails("use_nothing").find("NULL function\n"), std::string::npos);
    EXPECT_NE(CallFails("bad_op").find("Bad opcode 66\n"), std::string::npos);

    // The inner catch checks the message and throws again, so that the outer macro still sees the
    // exception. A call that returns normally fails there.
    EXPECT_THROW(
        {
            try {
                PR_ExecuteProgram(0);
            } catch (const HostAbort &e) {
                EXPECT_STREQ(e.what(), "PR_ExecuteProgram: NULL function");
                throw;
            }
        },
        HostAbort);
    // The count is the first number past the end of the function table.
    EXPECT_THROW(PR_ExecuteProgram(progs.functions_count), HostAbort);
}

TEST_F(VmTest, TraceFromABuiltinUntilTheNextEntry) {
    Load(R"(
.builtin traceon = 29
.global float r
.function traced()
    CALL traceon
    ADD_F 1, 2, r
.end
.function plain()
    ADD_F 1, 2, r
.end
)");
    // The flag is switched on in the middle of the run, so ADD_F, which follows the CALL, is there
    // to be traced.
    pr_builtins[29] = [] { pr_trace = true; };
    Call("traced");
    // The trailing blanks are part of the padded name column.
    size_t at = Captured().find("ADD_F      ");
    ASSERT_NE(at, std::string::npos) << Captured();
    std::string line = Captured().substr(at, Captured().find('\n', at) - at);
    // name padded to 10 + 1, then each operand text padded to 20 + 1
    EXPECT_NE(line.find("(#const)  1.0"), std::string::npos) << line;
    EXPECT_NE(line.find("(r)"), std::string::npos) << line;
    // 11 + 3 * 21 = 74 characters, with the padding at the end of the line included.
    EXPECT_EQ(line.size(), 11u + 21 + 21 + 21) << line;
    Captured().clear();
    // The test does not reset the flag itself; entering the VM again switches tracing off.
    Call("plain");
    EXPECT_EQ(Captured(), "");
}

TEST_F(VmTest, ProfileListsBusiestFirstThenClears) {
    Load(kCalls);
    // Three rounds of four statements and the RETURN.
    Call("sum_to", {3});   // 13 statements
    Call("deep", {3});     // 4 entries of deep: 5 + 5 + 5 + 3 statements
    PR_Profile_f();
    std::string out = Captured();
    size_t deep = out.find(" deep\n"), sum = out.find(" sum_to\n");
    ASSERT_NE(deep, std::string::npos) << out;
    ASSERT_NE(sum, std::string::npos) << out;
    // deep was called last but has 18 statements against 13, so the order comes from the counts,
    // which add up over all entries of a function.
    EXPECT_LT(deep, sum);
    EXPECT_NE(out.find("     13 sum_to\n"), std::string::npos) << out;
    Captured().clear();
    PR_Profile_f();
    // Listing reset the counts, and functions with a count of zero are not listed.
    EXPECT_EQ(Captured(), "");
}

} // namespace
