// The built-ins without a world: the unassigned slots, arithmetic and vector
// helpers, the text built-ins and their engine strings, console variables,
// commands, extension queries and the error built-ins.
#include "test_builtins.h"

#include <cmath>

using bitest::BuiltinTest;
using bitest::Captured;

namespace {

// Every listed slot gets a declaration and a wrapper, for example "builtin void b5() = 5;" and
// "void call5() { b5(); }". The wrapper is needed because Fails runs a program function by name,
// and the error comes from the call, not from the declaration: the program still compiles and
// loads.
TEST_F(BuiltinTest, UnassignedSlotsRaiseUnimplementedBuiltin) {
    std::string src;
    const int slots[] = {5, 33, 39, 42, 50, 60, 66, 71, 98, 117, 118, 119};
    for (int n : slots)
        src += "builtin void b" + std::to_string(n) + "() = " + std::to_string(n) + ";\nvoid call" +
               std::to_string(n) + "() { b" + std::to_string(n) + "(); }\n";
    Load(src, false);
    for (int n : slots)
        EXPECT_NE(Fails("call" + std::to_string(n)).find("unimplemented builtin"), std::string::npos) << n;
    // Slot 0 cannot be named by a program; its entry is the same raising function.
    ASSERT_NE(pr_builtins[0], nullptr);
    // Called straight from C++ with no program running; it must throw the same HostAbort that
    // Fails catches.
    EXPECT_THROW(pr_builtins[0](), HostAbort);
    // Starts at 1 because slot 0 was checked above. No entry may be null, since a program reaches
    // its built-ins through this table.
    for (int n = 1; n < PR_NUM_BUILTINS; n++)
        EXPECT_NE(pr_builtins[n], nullptr) << n;
}

// The program functions take their input from globals and leave their results in globals, so each
// case is three steps: store, Run, read back.
TEST_F(BuiltinTest, NumbersAndVectors) {
    Load(R"(
float x, y;
vector v, w;
string s;
void fts() { s = FloatToString(x); }
void nearest() { y = NearestInt(x); }
void rounding() { v = Floor(x) * '1 0 0' + Ceil(x) * '0 1 0' + Abs(x) * '0 0 1'; }
void yaw() { y = VectorToYaw(v); }
void angles() { w = VectorToAngles(v); }
void norm() { w = Normalize(v); y = VectorLength(v); }
void amod() { y = AngleMod(x); }
void vecs() { AngleVectors(v); }
void rnd() { x = Random(); v = RandomVector(); }
void vts() { s = VectorToString(v); }
)",
         false);
    // Whole numbers print without decimals, others with one. NearestInt rounds halves away from
    // zero (2.5 to 3, -2.5 to -3). 1e10 does not fit an int: its text stops at 2147483647, while
    // NearestInt hands the value back unchanged.
    struct { float in; const char *text; float nearest; } numbers[] = {
        {3, "3", 3}, {2.5f, "2.5", 3}, {0.1f, "0.1", 0}, {-2.5f, "-2.5", -3}, {-7, "-7", -7}, {1e10f, "2147483647", 1e10f},
    };
    for (auto &c : numbers) {
        GF("x") = c.in;
        Run("fts");
        EXPECT_EQ(GS("s"), c.text) << c.in;
        Run("nearest");
        EXPECT_EQ(GF("y"), c.nearest) << c.in;
    }
    // A negative fraction tells floor from truncation: Floor gives -3 where dropping the fraction
    // would give -2. The program multiplies each result by a unit vector, so the three land in
    // separate components of v.
    GF("x") = -2.25f;
    Run("rounding");
    EXPECT_EQ(G("v")[0].f, -3);
    EXPECT_EQ(G("v")[1].f, -2);
    EXPECT_EQ(G("v")[2].f, 2.25f);

    // Angles are expected in 0 up to 360, so straight down is pitch 270 and not -90, and (-1, -1)
    // is yaw 225 and not -135. A vertical vector has no heading, and its yaw is 0.
    struct { float v[3]; float yaw; float pitch; } dirs[] = {
        {{1, 0, 0}, 0, 0}, {{0, 1, 0}, 90, 0}, {{-1, -1, 0}, 225, 0}, {{0, 0, 5}, 0, 90}, {{0, 0, -5}, 0, 270}, {{1, 0, 1}, 0, 45},
    };
    for (auto &d : dirs) {
        Set3(&G("v")->f, d.v[0], d.v[1], d.v[2]);
        Run("yaw");
        EXPECT_EQ(GF("y"), d.yaw);
        Run("angles");
        EXPECT_EQ(G("w")[0].f, d.pitch);
        EXPECT_EQ(G("w")[1].f, d.yaw);
        EXPECT_EQ(G("w")[2].f, 0);
    }

    Set3(&G("v")->f, 3, 0, 4);
    Run("norm");
    EXPECT_FLOAT_EQ(G("w")[0].f, 0.6f);
    EXPECT_FLOAT_EQ(G("w")[2].f, 0.8f);
    EXPECT_EQ(GF("y"), 5);
    // Dividing by a length of zero would give NaN; the zero vector has to come back as zero with
    // length 0.
    Set3(&G("v")->f, 0, 0, 0);
    Run("norm");
    EXPECT_EQ(G("w")[0].f, 0);
    EXPECT_EQ(GF("y"), 0);

    // Negative angles and full turns wrap into one turn. NaN has to become 0; a NaN result would
    // fail EXPECT_NEAR, because its difference compares false with the tolerance.
    for (auto [in, out] : {std::pair{-90.f, 270.f}, {720.f, 0.f}, {45.f, 45.f}, {NAN, 0.f}}) {
        GF("x") = in;
        Run("amod");
        EXPECT_NEAR(GF("y"), out, 0.01) << in;
    }

    // AngleVectors answers through the system globals, not through a return value. Yaw 90 turns
    // forward to +y and right to +x; the tolerance covers the float sine and cosine of a right
    // angle.
    Set3(&G("v")->f, 0, 90, 0);
    Run("vecs");
    EXPECT_NEAR(pr_system->vec_forward[1], 1, 1e-6);
    EXPECT_NEAR(pr_system->vec_right[0], 1, 1e-6);
    EXPECT_NEAR(pr_system->vec_up[2], 1, 1e-6);

    // Only the bounds are checked, both ends included, for one scalar and three components in each
    // round.
    for (int i = 0; i < 50; i++) {
        Run("rnd");
        EXPECT_GE(GF("x"), 0);
        EXPECT_LE(GF("x"), 1);
        for (int j = 0; j < 3; j++) {
            EXPECT_GE(G("v")[j].f, -1);
            EXPECT_LE(G("v")[j].f, 1);
        }
    }
    // Each component is printed with one decimal, padded to five columns and separated by a space:
    // "  1.0", " -2.2", "300.0". -2.25 is an exact tie in binary, and the expected text rounds it
    // to the even digit, -2.2.
    Set3(&G("v")->f, 1, -2.25f, 300);
    Run("vts");
    EXPECT_EQ(GS("s"), "'  1.0  -2.2 300.0'");
}

TEST_F(BuiltinTest, TextBuiltins) {
    Load(R"(
string a, b, r;
float n, m, k;
vector v;
void sub() { r = Substring(a, n, m); }
void cat() { r = StringConcat(a, b, "!"); }
void catself() { r = StringConcat(a, b); r = StringConcat(r, r); }
void len() { n = StringLength(a); }
void stof() { n = StringToFloat(a); }
void stov() { v = StringToVector(a); }
void prefix() { n = StringPrefix(a, b); }
void vert() { r = VerticalText(a); }
void scan() { v = '1 1 1'; v = ScanString(a, b); }
void pfile() { r = PrecacheFile(a); }
void temp_shared() { a = FloatToString(1); b = FloatToString(2); }
)",
         false);
    // A start outside the text is clamped, not refused: 9 and 5 both move back to the last
    // character of "hello", and -4 moves up to 0. A count past the end stops at the end, and a
    // negative count gives an empty string.
    struct { const char *s; float start, count; const char *want; } subs[] = {
        {"hello", 1, 3, "ell"}, {"hello", 9, 3, "o"}, {"hello", -4, 2, "he"}, {"hello", 2, -1, ""},
        {"hello", 3, 10, "lo"}, {"", 0, 4, ""}, {"hello", 5, 1, ""},
    };
    for (auto &c : subs) {
        SetS("a", c.s);
        GF("n") = c.start;
        GF("m") = c.count;
        Run("sub");
        EXPECT_EQ(GS("r"), c.want) << c.s << " " << c.start << " " << c.count;
    }

    SetS("a", "foo");
    SetS("b", "bar");
    Run("cat");
    EXPECT_EQ(GS("r"), "foobar!");
    // A result joined with itself: the pieces are read before the buffer is reused.
    Run("catself");
    EXPECT_EQ(GS("r"), "foobarfoobar");
    // 200 + 3 + 1 characters are cut to 127, which with the terminator makes a 128-byte temporary
    // string.
    std::string longer(200, 'x');
    SetS("a", longer.c_str());
    Run("cat");
    EXPECT_EQ(GS("r"), std::string(127, 'x'));
    EXPECT_LT(G("r")->i, 0) << "engine strings have negative offsets";

    SetS("a", "hello");
    Run("len");
    EXPECT_EQ(GF("n"), 5);
    // Leading blanks are skipped and whatever follows the number is ignored.
    SetS("a", " -12.5xyz");
    Run("stof");
    EXPECT_EQ(GF("n"), -12.5f);
    SetS("a", "'1 -2.5  3'");
    Run("stov");
    EXPECT_EQ(G("v")[0].f, 1);
    EXPECT_EQ(G("v")[1].f, -2.5f);
    EXPECT_EQ(G("v")[2].f, 3);
    // Without quotes and with one number only, the other components must become 0. The run before
    // left -2.5 and 3 there, so stale values would show.
    SetS("a", "7");
    Run("stov");
    EXPECT_EQ(G("v")[0].f, 7);
    EXPECT_EQ(G("v")[1].f, 0);

    // Blanks before the text are skipped, and the match need not end at a word: "gives" starts
    // with "give". A text shorter than the prefix does not match.
    for (auto [text, pre, want] : {std::tuple{" \tgive all", "give", 1.f}, {"gives", "give", 1.f}, {"xgive", "give", 0.f}, {"gi", "give", 0.f}}) {
        SetS("a", text);
        SetS("b", pre);
        Run("prefix");
        EXPECT_EQ(GF("n"), want) << text;
    }
    SetS("a", "abc");
    Run("vert");
    EXPECT_EQ(GS("r"), "a\nb\nc\n");
    // Each character costs two bytes with its newline. 63 pairs make 126 and fit in the 127
    // available; a 64th would need 128, so the output ends on a whole pair.
    std::string many(100, 'y');
    SetS("a", many.c_str());
    Run("vert");
    EXPECT_EQ(GS("r").size(), 126u);
    // The program fills v with ones before the call, so the zero read here comes from ScanString's
    // result.
    Run("scan");
    EXPECT_EQ(G("v")[0].f, 0);
    // The same offset has to come back, not just equal text: the argument is passed through
    // without a copy.
    SetS("a", "progs/x.mdl");
    Run("pfile");
    EXPECT_EQ(G("r")->i, G("a")->i);

    // Temporary results share one buffer: the second overwrites the first,
    // and the engine-string table does not grow with every result.
    Run("temp_shared");
    EXPECT_EQ(GS("a"), "2");
    EXPECT_EQ(GS("b"), "2");
    // Counted after all three functions have already run, so anything registered on first use is
    // included. The loop avoids SetS, which goes through PR_SetEngineString itself and could
    // change the count.
    int strings = PR_EngineStringCount();
    for (int i = 0; i < 100; i++) {
        Run("temp_shared");
        Run("cat");
        Run("sub");
    }
    EXPECT_EQ(PR_EngineStringCount(), strings);
}

// StringConcat writes to the shared temporary buffer, and make() reuses that buffer for "other"
// right after ZoneString. z can still read "kept text" only if ZoneString took a copy.
TEST_F(BuiltinTest, ZoneStringsOutliveTheirSourceAndFreeOnlyOnce) {
    Load(R"(
string z, s;
void make() { z = ZoneString(StringConcat("kept ", "text")); s = StringConcat("other", ""); }
void release() { ZoneFree(z); }
void release_other() { ZoneFree(s); ZoneFree("literal"); }
)",
         false);
    // Baseline for the balance: make must lower the free bytes, and release must bring them back
    // to exactly this number.
    int free_before = Z_FreeBytes();
    Run("make");
    EXPECT_EQ(GS("z"), "kept text");
    EXPECT_EQ(GS("s"), "other");
    EXPECT_LT(Z_FreeBytes(), free_before);
    Run("release_other");   // neither came from ZoneString: nothing is freed
    EXPECT_EQ(GS("z"), "kept text");
    Run("release");
    EXPECT_EQ(GS("z"), "") << "a freed string no longer names its text";
    EXPECT_EQ(Z_FreeBytes(), free_before);
    Run("release");   // a second free of the same offset does nothing
    Z_CheckHeap();
    EXPECT_EQ(Z_FreeBytes(), free_before);
}

// The prefix and a two-digit number name the global, and that global's type decides how the text
// is stored: "12.5" becomes a float in level07, "hi" a string in name05.
TEST_F(BuiltinTest, NumberedGlobals) {
    Load(R"(
float level07, level23, level99, r;
string name05, name06;
float n;
void set() { r = SetNumberedGlobal("level", n, "12.5"); }
void sets() { r = SetNumberedGlobal("name", 5, "hi"); }
void many() {
    for (float i = 0; i < 5000; i++) SetNumberedGlobal("name", 5, FloatToString(i));
    SetNumberedGlobal("name", 6, "two\\nlines");
}
)",
         false);
    // The fraction is dropped and two digits are kept, so 123.9 reaches level23; -1 wraps round to
    // level99.
    for (auto [number, global] : {std::pair{7.f, "level07"}, {123.9f, "level23"}, {-1.f, "level99"}}) {
        GF("n") = number;
        Run("set");
        EXPECT_EQ(GF("r"), 1) << number;
        EXPECT_EQ(GF(global), 12.5f) << number;
    }
    // No level42 is declared, so the call answers 0 and the program goes on.
    GF("n") = 42;
    Run("set");
    EXPECT_EQ(GF("r"), 0);
    Run("sets");
    EXPECT_EQ(GS("name05"), "hi");

    // Setting a string global again and again reuses its one copy: no level
    // memory and no engine string per call.
    int mark = Hunk_GetLowMark();
    // Both marks are taken after name05 has received its first string. During the first run of
    // many() only name06 is new, which is why one more engine string is allowed.
    int strings = PR_EngineStringCount();
    Run("many");
    EXPECT_EQ(GS("name05"), "4999");
    // The raw literal hands the Rill compiler two backslashes, so the compiled string holds a
    // backslash and an n. The newline is made when the global is set.
    EXPECT_EQ(GS("name06"), "two\nlines") << "escapes read as level text";
    EXPECT_LE(Hunk_GetLowMark() - mark, 1024);   // one copy per global, not one per call
    EXPECT_LE(PR_EngineStringCount() - strings, 1);
    // Measured against the same mark as before: by now both globals own a copy, so another 5000
    // calls must stay within the same allowance.
    Run("many");
    EXPECT_LE(Hunk_GetLowMark() - mark, 1024);   // one copy per global, not one per call
}

TEST_F(BuiltinTest, ConsoleVariablesCommandsAndExtensions) {
    Load(R"(
float n;
string s;
void get() { n = CvarValue("teamplay"); s = CvarString("teamplay"); }
void missing() { n = CvarValue("no_such_var"); s = CvarString("no_such_var"); }
void set() { CvarSet("teamplay", "3"); }
void cmd() { LocalCommand("echo from program\n"); }
void ext() { n = CheckExtension("MOX_SHOWLMP2") + 2 * CheckExtension("NOT_AN_EXTENSION"); }
void level() { ChangeLevel("e1m2"); ChangeLevel("e1m3"); }
void bad_level() { ChangeLevel("x;quit"); }
void dev() { DevPrint("dev ", "text\n"); }
void brk() { Break(); n = 5; }
)",
         false);
    Run("set");
    EXPECT_EQ(Cvar_GetNumber("teamplay"), 3);
    Run("get");
    EXPECT_EQ(GF("n"), 3);
    EXPECT_EQ(GS("s"), "3");
    // n and s still hold 3 and "3" from the run before, so 0 and "" show that an unknown variable
    // really overwrites both results.
    Run("missing");
    EXPECT_EQ(GF("n"), 0);
    EXPECT_EQ(GS("s"), "");
    // The second answer is weighted by 2, so one number tells both: 1 means only the first name is
    // known, 3 would mean both are.
    Run("ext");
    EXPECT_EQ(GF("n"), 1);

    // LocalCommand only queues its text; the echo appears when Cbuf_RunPending runs the buffer.
    // The capture is cleared just before that, so earlier messages cannot satisfy the check.
    Run("cmd");
    Run("level");
    EXPECT_TRUE(sv.changelevel_issued);
    Run("bad_level");
    Captured().clear();
    Cbuf_RunPending();
    EXPECT_NE(Captured().find("from program"), std::string::npos);

    // Only the first level change of a level is queued; the refused name never reaches the buffer.
    sv.changelevel_issued = false;
    // Together with the cleared flag, this starts the second half with an empty buffer, as on a
    // new level; the exact sizes below depend on it.
    Cbuf_Init();
    Captured().clear();
    Run("bad_level");
    EXPECT_NE(Captured().find("refused"), std::string::npos);
    EXPECT_FALSE(sv.changelevel_issued);
    EXPECT_EQ(Cbuf_PendingSize(), 0);
    Run("level");
    // Exactly 17 bytes, one command. Had the second ChangeLevel been queued as well, the size
    // would be double.
    EXPECT_EQ(Cbuf_PendingSize(), static_cast<int>(strlen("changelevel e1m2\n")));

    // SetUp put developer back to 0, and DevPrint must stay silent until it is set.
    Captured().clear();
    Run("dev");
    EXPECT_EQ(Captured(), "");
    Cvar_Set("developer", "1");
    Run("dev");
    EXPECT_NE(Captured().find("dev text"), std::string::npos);

    Captured().clear();
    // Break reports and returns to the program; n reaches 5 only if the statement after it runs.
    Run("brk");
    EXPECT_EQ(GF("n"), 5);
    EXPECT_NE(Captured().find("break statement"), std::string::npos);
}

// Both error functions store the new entity in made before they abort, so the test can still find
// it and work out its number for the expected dump.
TEST_F(BuiltinTest, ErrorBuiltinsEndInProgramError) {
    Load(R"(
entity made;
void fail() { self = Spawn(); self.classname = "thing"; made = self; Error("bad ", "thing"); }
void object_fail() { self = Spawn(); self.classname = "gadget"; made = self; ObjectError("broken"); }
void trace_on() { TraceOn(); made = world; TraceOff(); made = world; }
void dump() { self = Spawn(); self.health = 7; DumpEntity(self); DumpAll(); }
)",
         false);
    // The message, then self's dump: its number and its one set field (names
    // padded to 15 columns).
    std::string out = Fails("fail");
    int number = NUM_FOR_EDICT(GE("made"));
    std::string dump = "\nEDICT " + std::to_string(number) + ":\nclassname      thing\n";
    EXPECT_NE(out.find("======SERVER ERROR in fail:\nbad thing\n" + dump), std::string::npos) << out;
    EXPECT_FALSE(GE("made")->free);

    // Unlike Error, ObjectError frees self. The expected dump still lists the classname, so it has
    // to be written before the entity is released.
    out = Fails("object_fail");
    dump = "\nEDICT " + std::to_string(NUM_FOR_EDICT(GE("made"))) + ":\nclassname      gadget\n";
    EXPECT_NE(out.find("======OBJECT ERROR in object_fail:\nbroken\n" + dump), std::string::npos) << out;
    EXPECT_TRUE(GE("made")->free) << "the object is released";

    Captured().clear();
    // The assignment between TraceOn and TraceOff compiles to the STORE_ENT statement looked for
    // here.
    Run("trace_on");
    EXPECT_NE(Captured().find("STORE_ENT"), std::string::npos) << "statements between the two are traced";
    EXPECT_FALSE(pr_trace);

    // One entity's dump, then every record's: the count first.
    Captured().clear();
    Run("dump");
    out = Captured();
    // Comparing with 0 requires the dump to be the very first output. The float takes five columns
    // after the padded name, which gives the eleven spaces.
    EXPECT_EQ(out.find("\nEDICT " + std::to_string(NUM_FOR_EDICT(PROG_TO_EDICT(pr_system->self))) + ":\nhealth           7.0\n"), 0u)
        << out;
    EXPECT_NE(out.find("\n" + std::to_string(sv.num_edicts) + " entities\n\nEDICT 0:\n"), std::string::npos) << out;
}

} // namespace
