// Tests of the Rill compiler: compiled programs are loaded into the engine's
// VM and run, so each case checks what the code does, not what it looks
// like; errors are checked for their Rill line numbers.
#include "vm/vm_fixture.h"

#include <cmath>
#include <cstring>

using vmtest::VmTest;

namespace {

// Compiles short Rill sources and checks what the resulting programs do, or which error they give.
// For a good source, LoadRill turns the text into assembly and loads it into the fixture's VM; a
// test then runs functions by name through Call, or fills the OFS_PARM slots itself and uses
// PR_ExecuteProgram when arguments are vectors, strings or entities. Results come back in
// OFS_RETURN, in globals or in entity fields. For a bad source, CompileError returns the message
// for comparison. Built-ins are lambdas put into pr_builtins before the function that needs them
// is called.
struct RillTest : VmTest {
    std::string assembly;

    // The same crc goes to the compiler and to Load, so the program is built for the layout it is
    // loaded under.
    void LoadRill(const std::string &src, int crc = kit::kProgCrcStandard, bool standard_builtins = false) {
        kit::AsmOptions opt;
        opt.system_crc = crc;
        opt.standard_builtins = standard_builtins;
        std::string error;
        ASSERT_TRUE(kit::CompileRill(src, opt, assembly, error)) << error;
        Load(assembly, crc);
    }
};

// The source name is set so that messages start with "game.rill:", which the callers match. A
// failed compile must also leave the output bytes empty.
std::string CompileError(const std::string &src) {
    kit::AsmOptions opt;
    opt.source_name = "game.rill";
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(kit::CompileProgram(src, opt, out, error)) << src;
    EXPECT_TRUE(out.empty());
    return error;
}

// Kept at file scope because the built-in that counts here is a lambda without captures.
int g_probe_calls;

TEST_F(RillTest, ArithmeticLoopsAndRecursion) {
    LoadRill(R"(
float fib(float n) {
    if (n < 2) return n;
    return fib(n - 1) + fib(n - 2);
}
// Sums 0..n-1 without 3, stopping once past 20; then counts the steps of 10
// down to 0 or below, and walks back up to 0 (at least one step).
float loops(float n) {
    float total = 0, steps = 0;
    for (float i = 0; i < n; i++) {
        if (i == 3) continue;
        total += i;
        if (total > 20) break;
    }
    while (!(total <= 0)) { total -= 10; steps = steps + 1; }
    do { total++; } while (total < 0);
    return total + steps * 100;
}
float mixed(float a, float b) {
    return -a * 2 + b / 4 - (a - b) + (3 & 1) + (4 | 1);
}
)");
    // Each call needs its own n: after fib(n - 1) returns, the caller still reads n for fib(n -
    // 2).
    EXPECT_EQ(Call("fib", {10}), 55);
    // The continue at i == 3 must still reach i++, or the for loop would not end.
    EXPECT_EQ(Call("loops", {5}), 100);      // 0+1+2+4 = 7, one step to -3, up to 0
    EXPECT_EQ(Call("loops", {10}), 300);     // 0+1+2+4+5+6+7 = 25 stops the loop; three steps
    EXPECT_EQ(Call("loops", {0}), 1);        // the do body runs once
    // Unary minus applies to a before the multiplication, and the bracketed a - b is subtracted
    // whole: -6 + 2 - (-5) + 1 + 5 = 7.
    EXPECT_EQ(Call("mixed", {3, 8}), -6 + 2 + 5 + 1 + 5);
}

TEST_F(RillTest, ShortCircuitAndTruthOfEachType) {
    LoadRill(R"(
builtin float probe() = 7;
float and_(float a) { return a && probe(); }
float or_(float a) { return a || probe(); }
float truths(string s, vector v, entity e) {
    float n = 0;
    if (s) n += 1;
    if (v) n += 10;
    if (e) n += 100;
    if (!s) n += 1000;
    if (s != "") n += 10000;
    return n;
}
float streq() { return ("a" != "b") + ("a" == "a") * 10 + ("a" != "a") * 100; }
)");
    // The source declares probe as built-in 7, so this slot is what the compiled call reaches. The
    // count shows whether the right operand was evaluated at all.
    pr_builtins[7] = [] { g_probe_calls++; G_FLOAT(OFS_RETURN) = 1; };
    g_probe_calls = 0;
    EXPECT_EQ(Call("and_", {0}), 0);
    EXPECT_EQ(g_probe_calls, 0);
    EXPECT_EQ(Call("and_", {5}), 1);
    EXPECT_EQ(g_probe_calls, 1);
    // A negative number counts as true, and the result is 1 rather than the operand -2. The probe
    // count stays at 1 because the left side has already decided.
    EXPECT_EQ(Call("or_", {-2}), 1);
    EXPECT_EQ(g_probe_calls, 1);
    EXPECT_EQ(Call("or_", {0}), 1);
    EXPECT_EQ(g_probe_calls, 2);
    // NE_S would answer the ordering; the language answers 1 or 0.
    EXPECT_EQ(Call("streq"), 11);

    int empty = 0;   // string offset 0 is ""
    G_INT(OFS_PARM0) = empty;
    // With x and y zero and z = 2, a truth test that looked at the first component alone would
    // call this vector false.
    G_FLOAT(OFS_PARM1) = 0;
    G_FLOAT(OFS_PARM1 + 1) = 0;
    G_FLOAT(OFS_PARM1 + 2) = 2;
    G_INT(OFS_PARM2) = EDICT_TO_PROG(EDICT_NUM(1));
    PR_ExecuteProgram(Fn("truths"));
    // if (s) and s != "" add nothing; v adds 10, e adds 100 and !s adds 1000.
    EXPECT_EQ(G_FLOAT(OFS_RETURN), 1110);   // empty string false, vector with z true, entity 1 true
}

TEST_F(RillTest, VectorsFieldsAndComponents) {
    LoadRill(R"(
.vector goal;
.float opened;
void door_think();
void touch() {
    if (self.opened) return;
    self.opened = 1;
    self.goal = self.origin + '0 0 64';
    self.goal.x = self.goal.x + 1;
    self.think_function = door_think;
    self.next_think = time + 0.5;
}
void door_think() { self.origin = self.goal; }
float dot(vector a, vector b) { return a * b; }
vector halve(vector a) {
    vector r = a / 2;
    r.y = -r.y;
    return r;
}
)");
    edict *e = EDICT_NUM(1);
    pr_system->self = EDICT_TO_PROG(e);
    pr_system->time = 2;
    e->v.origin[0] = 1;
    e->v.origin[1] = 2;
    e->v.origin[2] = 3;
    Call("touch");
    // These fields are declared by the program itself, so their offsets come from the symbols of
    // the compile and index ED_Fields directly.
    int opened = syms.fields.at("opened"), goal = syms.fields.at("goal");
    EXPECT_EQ(ED_Fields(e)[opened].f, 1);
    // x is 1 from the origin plus the separate + 1; y stays 2; z is 3 + 64 = 67.
    EXPECT_EQ(ED_Fields(e)[goal].f, 2);
    EXPECT_EQ(ED_Fields(e)[goal + 1].f, 2);
    EXPECT_EQ(ED_Fields(e)[goal + 2].f, 67);
    EXPECT_FLOAT_EQ(e->v.next_think, 2.5f);
    ASSERT_EQ(e->v.think_function, Fn("door_think"));
    // Runs the function through the number stored in the entity, which proves that the field holds
    // something callable.
    PR_ExecuteProgram(e->v.think_function);
    EXPECT_EQ(e->v.origin[2], 67);
    // A second touch sees `opened` and changes nothing.
    e->v.origin[2] = 0;
    // With origin z now 0, a touch that got past the check would store 64 in goal z instead of
    // leaving 67.
    Call("touch");
    EXPECT_EQ(ED_Fields(e)[goal + 2].f, 67);

    // Gives a = (1, 2, 3) and b = (0, 2, 4), three floats to a parameter slot.
    for (int k = 0; k < 3; k++) {
        G_FLOAT(OFS_PARM0 + k) = float(k + 1);
        G_FLOAT(OFS_PARM1 + k) = float(2 * k);
    }
    PR_ExecuteProgram(Fn("dot"));
    EXPECT_EQ(G_FLOAT(OFS_RETURN), 0 + 4 + 12);
    // halve takes the vector still lying in OFS_PARM0 from the dot call. Its y is 2 / 2 = 1, then
    // negated through the component of a local.
    PR_ExecuteProgram(Fn("halve"));
    EXPECT_EQ(G_FLOAT(OFS_RETURN), 0.5f);
    EXPECT_EQ(G_FLOAT(OFS_RETURN + 1), -1);
    EXPECT_EQ(G_FLOAT(OFS_RETURN + 2), 1.5f);
}

TEST_F(RillTest, CallsScopesAndCallbacks) {
    LoadRill(R"(
float twice(float x) { return x * 2; }
float sub(float a, float b) { return a - b; }
// Arguments that contain calls must not overwrite each other's slots.
float nested(float a) { return sub(twice(a), twice(sub(a, 1))); }
float shadow(float x) {
    float r = x;
    {
        float x = 100;
        r += x;
    }
    return r + x;
}
float speed = 320;
float time_left() { float speed = 1; return speed + time; }
void start() {}
frame_start_function = start;
)");
    // Had twice(5) = 10 gone straight into the first slot, the inner calls would have replaced it
    // with 4, giving 4 - 8 = -4.
    EXPECT_EQ(Call("nested", {5}), 10 - 8);
    // r is 1, the inner x adds 100, and after the block x means the parameter again, adding 1.
    EXPECT_EQ(Call("shadow", {1}), 102);
    pr_system->time = 4;
    EXPECT_EQ(Call("time_left"), 5);
    // The local speed of 1 gave 1 + 4 = 5 above, and must not have written to the global of the
    // same name.
    EXPECT_EQ(GF("speed"), 320);
    EXPECT_EQ(G_INT(83), Fn("start"));
}

TEST_F(RillTest, StandardBuiltinsAndEnhancedFields) {
    LoadRill(R"(
float f() { return Random() + VectorLength('3 4 0'); }
void g() { self.effects2 = Floor(2.5); self.movement.y = 3; }
)", kit::kProgCrcEnhanced, true);
    // The source declares no built-ins: standard_builtins supplies the names, and the test
    // supplies the code behind the three slots used.
    pr_builtins[7] = [] { G_FLOAT(OFS_RETURN) = 0.5f; };
    pr_builtins[12] = [] {
        float *v = G_VECTOR(OFS_PARM0);
        G_FLOAT(OFS_RETURN) = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    };
    pr_builtins[37] = [] { G_FLOAT(OFS_RETURN) = std::floor(G_FLOAT(OFS_PARM0)); };
    EXPECT_EQ(Call("f"), 5.5f);
    edict *e = EDICT_NUM(1);
    pr_system->self = EDICT_TO_PROG(e);
    Call("g");
    EXPECT_EQ(ED_Fields(e)[109].f, 2);
    // The y of a vector field lies one slot past its start, so writing movement.y changes slot 106
    // alone.
    EXPECT_EQ(ED_Fields(e)[106].f, 3);

    kit::AsmOptions opt;
    opt.standard_builtins = true;
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(kit::CompileProgram("\nentity Spawn;\n", opt, out, error));
    EXPECT_EQ(error, "program.kasm:2: duplicate name 'Spawn' (a standard built-in)");
    // Without the enhanced layout its fields do not exist.
    EXPECT_NE(CompileError("void g() {\n  self.effects2 = 1;\n}\n").find("game.rill:2: undefined field 'effects2'"),
              std::string::npos);
}

TEST(Rill, ErrorsNameTheRillLine) {
    struct Case { const char *src; int line; const char *text; };
    const Case cases[] = {
        {"void f() {\n  x = 1;\n}\n", 2, "undefined name 'x'"},
        {"void f() {\n  float a;\n  a = \"s\";\n}\n", 3, "cannot assign a string to a float"},
        {"float f() {\n  return;\n}\n", 2, "'f' must return a float"},
        {"void f() {\n\n  break;\n}\n", 3, "break outside a loop"},
        {"float f(float a) { return a; }\nvoid g() {\n  f(1, 2);\n}\n", 3, "'f' takes 1 arguments, not 2"},
        {"void f(vector v) {}\nvoid g() { f(1); }\n", 2, "argument 1 of 'f' is a float, not a vector"},
        {"float a;\nfloat a;\n", 2, "duplicate name 'a' (first defined on line 1)"},
        {"float self;\n", 1, "duplicate name 'self' (a system global)"},
        {".float health;\n", 1, "duplicate name 'health' (a field of the layout)"},
        {"void f() {\n  self.nothing = 1;\n}\n", 2, "undefined field 'nothing'"},
        {"void f() {\n  float a;\n  a + 1;\n}\n", 3, "statement has no effect"},
        {"void f() {\n  float a = 1 +;\n}\n", 2, "expected an expression"},
        {"void f() {\n  float a;\n  a = a++;\n}\n", 3, "can only stand as a statement"},
        {"void f();\n", 1, "declared but never defined"},
        {"void f() {\n  \"open\n}\n", 2, "unterminated string"},
        {"void f() {\n  vector v;\n  v = v * \"x\";\n}\n", 3, "cannot apply '*' to a vector and a string"},
        {"float __x;\n", 1, "may not contain '__'"},
        {"void f() {\n  if (1) {\n", 2, "block has no closing '}'"},
    };
    for (const Case &c : cases) {
        std::string err = CompileError(c.src);
        std::string where = "game.rill:" + std::to_string(c.line) + ": ";
        // rfind with position 0 matches at the start alone, so a right message with a wrong line
        // number fails here.
        EXPECT_EQ(err.rfind(where, 0), 0u) << err << "\nfor: " << c.src;
        EXPECT_NE(err.find(c.text), std::string::npos) << err << "\nfor: " << c.src;
    }
}

TEST(Rill, AssemblerLimitsAreReportedAtTheRillLine) {
    std::string src = "float first;\nfloat";
    for (int k = 0; k < 33000; k++) src += (k ? ", g" : " g") + std::to_string(k);
    src += ";\n";
    std::string err = CompileError(src);
    EXPECT_EQ(err.rfind("game.rill:2: too many globals", 0), 0u) << err;
}

} // namespace
