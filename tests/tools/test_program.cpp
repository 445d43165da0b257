// Tests of the program assembler and lister. The assembled bytes are read back
// here by the format's own offsets (header words, 8-byte statements and
// definitions, 36-byte function records), independently of the writer.
#include "kit/program.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// An independent reader of a program file: header word k at byte 4k, tables
// where the header says.
struct View {
    // The whole assembled file. Every reader below takes its positions from these bytes, so a
    // wrong header word shows up as a wrong value or a failed bounds check.
    std::vector<uint8_t> b;

    // Builds the value byte by byte, least significant first, so the result does not depend on the
    // host's byte order or alignment. A read past the end marks the test failed and yields 0,
    // letting the remaining checks still run.
    uint32_t u32(size_t at) const {
        EXPECT_LE(at + 4, b.size());
        if (at + 4 > b.size()) return 0;
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    }
    int32_t i32(size_t at) const { return int32_t(u32(at)); }
    // Unlike u32, a read past the end gives 0 here without recording a test failure.
    uint16_t u16(size_t at) const { return at + 2 <= b.size() ? uint16_t(b[at] | b[at + 1] << 8) : 0; }
    int16_t i16(size_t at) const { return int16_t(u16(at)); }
    int32_t hdr(int k) const { return i32(size_t(k) * 4); }

    // One 8-byte statement: an unsigned 16-bit opcode followed by three signed 16-bit operands.
    struct Stmt { int op, a, b, c; };
    Stmt stmt(int k) const {
        size_t at = size_t(hdr(2)) + size_t(k) * 8;
        // Operands are sign-extended because a branch operand is a displacement that can be
        // negative: the bytes FD FF read as -3, not 65533.
        return {u16(at), i16(at + 2), i16(at + 4), i16(at + 6)};
    }
    // Takes an offset relative to the string area, not to the file. It stops at the NUL or at the
    // end of the file, so an unterminated string cannot run past the buffer.
    std::string str(int32_t ofs) const {
        size_t at = size_t(hdr(10)) + size_t(ofs);
        std::string s;
        while (at < b.size() && b[at]) s += char(b[at++]);
        return s;
    }
    // One 8-byte definition: 16-bit type, 16-bit word offset, 32-bit name offset. In the global
    // table, bit 0x8000 of the type marks a saved global, so tests mask it off to compare the bare
    // type.
    struct Def { int type; int ofs; std::string name; };
    // `table` is the header word holding the table's offset: 4 for global definitions, 6 for field
    // definitions.
    Def def(int table, int k) const {
        size_t at = size_t(hdr(table)) + size_t(k) * 8;
        return {u16(at), u16(at + 2), str(i32(at + 4))};
    }
    // First definition with that name (as the engine's lookups find it).
    bool find(int table, const std::string &name, Def &out) const {
        // The count sits in the header word right after the offset. The scan starts at the
        // placeholder in slot 0, so searching for an empty name would find that. When nothing
        // matches, `out` keeps its old contents, which is why callers test the result.
        for (int k = 0; k < hdr(table + 1); k++) {
            Def d = def(table, k);
            if (d.name == name) { out = d; return true; }
        }
        return false;
    }
    // The members are declared in the order the record stores them, since func() fills the struct
    // by position. Moving one here without changing func() would shift values into the wrong
    // members.
    struct Func { int first, parm_start, local_count, profile; std::string name, file; int parm_count; int sizes[8]; };
    Func func(int k) const {
        size_t at = size_t(hdr(8)) + size_t(k) * 36;
        // Seven 32-bit words take bytes 0..27 of the record; the eight one-byte parameter sizes
        // fill 28..35, giving 36. The name and file words are string offsets and are resolved to
        // text at once.
        Func f{i32(at), i32(at + 4), i32(at + 8), i32(at + 12), str(i32(at + 16)), str(i32(at + 20)), i32(at + 24), {}};
        for (int p = 0; p < 8; p++) f.sizes[p] = b[at + 28 + p];
        return f;
    }
    // Starts at 1 because record 0 is the all-zero null function. Returns -1 when the name is
    // absent, a value no valid index can have.
    int funcIndex(const std::string &name) const {
        for (int k = 1; k < hdr(9); k++)
            if (func(k).name == name) return k;
        return -1;
    }
    // Raw bits of global word `w`, counted in 4-byte words from the start of the globals.
    // Function, field and string values are compared through this, since they are stored as
    // integers.
    uint32_t global(int w) const { return u32(size_t(hdr(12)) + size_t(w) * 4); }
    // Copies the bits instead of converting the number: the word 0x3F800000 becomes 1.0f, not
    // 1065353216.0f.
    float globalf(int w) const { uint32_t u = global(w); float f; memcpy(&f, &u, 4); return f; }
};

// Assembles a source that is expected to be valid. A failure is recorded with the assembler's
// message, but the View is still returned, because a fatal ASSERT cannot be used in a function
// that returns a value.
View Assemble(const std::string &src, int crc = kit::kProgCrcStandard) {
    kit::AsmOptions opt;
    opt.system_crc = crc;
    View v;
    std::string err;
    EXPECT_TRUE(kit::AssembleProgram(src, opt, v.b, err)) << err;
    return v;
}

// The system globals at their fixed words, as the program format lays them out.
struct Slot { const char *name; int type; int ofs; };
// Types are 1 string, 2 float, 3 vector, 4 entity, 6 function. A vector takes three words, so
// vec_forward at 59 puts vec_up at 62. The spawn parameters are sampled: 1, 8 and 16 lie at 43, 50
// and 58, one word each. The last entry is word 91, hence the minimum of 92 globals checked below.
const Slot kSystem[] = {
    {"self", 4, 28}, {"other", 4, 29}, {"world", 4, 30}, {"time", 2, 31}, {"frame_duration", 2, 32},
    {"retouch_count", 2, 33}, {"mapname", 1, 34}, {"deathmatch", 2, 35}, {"coop", 2, 36}, {"teamplay", 2, 37},
    {"server_flags", 2, 38}, {"secrets_total", 2, 39}, {"monsters_total", 2, 40}, {"secrets_found", 2, 41},
    {"monsters_killed", 2, 42}, {"spawn_parm1", 2, 43}, {"spawn_parm8", 2, 50}, {"spawn_parm16", 2, 58},
    {"vec_forward", 3, 59}, {"vec_up", 3, 62}, {"vec_right", 3, 65}, {"trace_all_solid", 2, 68},
    {"trace_start_solid", 2, 69}, {"trace_fraction", 2, 70}, {"trace_end", 3, 71}, {"trace_normal", 3, 74},
    {"trace_plane_distance", 2, 77}, {"trace_entity", 4, 78}, {"trace_in_open", 2, 79}, {"trace_in_water", 2, 80},
    {"message_target", 4, 81}, {"main_function", 6, 82}, {"frame_start_function", 6, 83},
    {"player_pre_think_function", 6, 84}, {"player_post_think_function", 6, 85}, {"client_kill_function", 6, 86},
    {"client_connect_function", 6, 87}, {"put_client_function", 6, 88}, {"client_disconnect_function", 6, 89},
    {"new_parms_function", 6, 90}, {"change_parms_function", 6, 91},
};

// The 105 standard field words, then the enhanced layout's extra ones.
const Slot kFields[] = {
    {"modelindex", 2, 0}, {"abs_min", 3, 1}, {"abs_max", 3, 4}, {"local_time", 2, 7}, {"movetype", 2, 8},
    {"solid", 2, 9}, {"origin", 3, 10}, {"old_origin", 3, 13}, {"velocity", 3, 16}, {"angles", 3, 19},
    {"angular_velocity", 3, 22}, {"punch_angles", 3, 25}, {"classname", 1, 28}, {"model", 1, 29}, {"frame", 2, 30},
    {"skin", 2, 31}, {"effects", 2, 32}, {"mins", 3, 33}, {"maxs", 3, 36}, {"size", 3, 39},
    {"touch_function", 6, 42}, {"use_function", 6, 43}, {"think_function", 6, 44}, {"blocked_function", 6, 45},
    {"next_think", 2, 46}, {"ground_entity", 4, 47}, {"health", 2, 48}, {"frags", 2, 49}, {"weapon", 2, 50},
    {"weapon_model", 1, 51}, {"weapon_frame", 2, 52}, {"current_ammo", 2, 53}, {"ammo_shells", 2, 54},
    {"ammo_nails", 2, 55}, {"ammo_rockets", 2, 56}, {"ammo_cells", 2, 57}, {"items", 2, 58}, {"take_damage", 2, 59},
    {"chain", 4, 60}, {"dead_state", 2, 61}, {"view_offset", 3, 62}, {"button0", 2, 65}, {"button1", 2, 66},
    {"button2", 2, 67}, {"impulse", 2, 68}, {"fix_angle", 2, 69}, {"view_angles", 3, 70}, {"ideal_pitch", 2, 73},
    {"netname", 1, 74}, {"enemy", 4, 75}, {"flags", 2, 76}, {"colormap", 2, 77}, {"team", 2, 78},
    {"max_health", 2, 79}, {"teleport_time", 2, 80}, {"armor_type", 2, 81}, {"armor_value", 2, 82},
    {"water_level", 2, 83}, {"water_type", 2, 84}, {"ideal_yaw", 2, 85}, {"yaw_speed", 2, 86},
    {"aim_entity", 4, 87}, {"goal_entity", 4, 88}, {"spawn_flags", 2, 89}, {"target", 1, 90},
    {"targetname", 1, 91}, {"damage_taken", 2, 92}, {"damage_saved", 2, 93}, {"damage_inflictor", 4, 94},
    {"owner", 4, 95}, {"move_dir", 3, 96}, {"message", 1, 99}, {"sounds", 2, 100}, {"noise", 1, 101},
    {"noise1", 1, 102}, {"noise2", 1, 103}, {"noise3", 1, 104},
    // enhanced only
    {"movement", 3, 105}, {"effects2", 2, 109}, {"effects3", 2, 110}, {"field_strength", 2, 111},
};
// Counts the entries whose offset is below 105, the size of the standard layout. The loop has no
// other bound, so the table must stay in ascending order and keep at least one enhanced entry to
// stop it.
const size_t kStandardSlots = [] {
    size_t n = 0;
    while (kFields[n].ofs < 105) n++;
    return n;
}();

// Recognises the per-component names the assembler generates for vectors, such as origin_x, so the
// field test can compare declared fields alone. A field whose own name ended in _x, _y or _z would
// be filtered out too, so kFields must not contain one.
bool IsComponent(const std::string &n) {
    return n.size() > 2 && n[n.size() - 2] == '_' && (n.back() == 'x' || n.back() == 'y' || n.back() == 'z');
}

// Shared by the layout and lister tests, which depend on its exact shape: one extra field of one
// word, `loop` as the last function, and `.set` naming `add` before it is defined, so the
// assembler has to resolve a forward reference.
const char *kSample = R"(
; a small program: a built-in, globals, a field, two functions with a loop
.builtin setorigin(entity e, vector o) = 2
.global float speed = 320
.global string greeting = "hi there"
.const vector up = '0 0 1'
.field float opened
.set put_client_function add

.function add(float a, vector v)
    .local float sum
    ADD_F a, v_z, sum
    RETURN sum
.end

.function loop(float n)
    .local float done
top:
    LE n, 0, done
    IF done, out
    SUB_F n, 1, n
    GOTO top
out:
    RETURN n
.end
)";

TEST(ProgramLayout, HeaderAndTablesLieWhereTheHeaderSays) {
    for (int crc : {kit::kProgCrcStandard, kit::kProgCrcEnhanced}) {
        SCOPED_TRACE(crc);
        View v = Assemble(kSample, crc);
        ASSERT_GE(v.b.size(), 60u);
        EXPECT_EQ(v.hdr(0), kit::kProgVersion);
        EXPECT_EQ(v.hdr(1), crc);
        // Record size of each table in header order: statements, global definitions, field
        // definitions, functions, string bytes, global words. Table t has its offset in header
        // word 2 + 2t and its count in 3 + 2t, so functions (t = 3) use words 8 and 9.
        const int rec[] = {8, 8, 8, 36, 1, 4};
        for (int t = 0; t < 6; t++) {
            int ofs = v.hdr(2 + 2 * t), count = v.hdr(3 + 2 * t);
            // The header is 15 words, so no table may start before byte 60.
            EXPECT_GE(ofs, 60) << t;
            EXPECT_EQ(ofs % 4, 0) << t;
            EXPECT_GT(count, 0) << t;
            EXPECT_LE(size_t(ofs) + size_t(count) * size_t(rec[t]), v.b.size()) << t;
        }
        // The globals are the last table and end the file.
        EXPECT_EQ(size_t(v.hdr(12)) + size_t(v.hdr(13)) * 4, v.b.size());
        EXPECT_GE(v.hdr(13), 92);
        // Words per entity: the layout's own 105 or 112, plus one for the float field `opened`.
        EXPECT_EQ(v.hdr(14), (crc == kit::kProgCrcStandard ? 105 : 112) + 1);  // one program field
        // String 0 is empty and the area ends in a NUL.
        EXPECT_EQ(v.b[size_t(v.hdr(10))], 0);
        EXPECT_EQ(v.b[size_t(v.hdr(10) + v.hdr(11) - 1)], 0);
        // Function 0 is all zero; statement 0 is not used by any function.
        for (int k = 0; k < 36; k++) EXPECT_EQ(v.b[size_t(v.hdr(8) + k)], 0);
        // A built-in has a negative first statement and a function with a body a positive one, so
        // 0 would mean a record that was never filled in.
        for (int k = 1; k < v.hdr(9); k++) EXPECT_NE(v.func(k).first, 0) << k;
        // The first definition of each table is the unnamed placeholder.
        EXPECT_EQ(v.def(4, 0).name, "");
        EXPECT_EQ(v.def(6, 0).name, "");
    }
}

TEST(ProgramLayout, SystemGlobalsAtTheirFixedWords) {
    View v = Assemble(kSample);
    for (const Slot &s : kSystem) {
        View::Def d;
        ASSERT_TRUE(v.find(4, s.name, d)) << s.name;
        EXPECT_EQ(d.ofs, s.ofs) << s.name;
        // The low 15 bits are the type proper; the saved bit is checked separately on the next
        // line.
        EXPECT_EQ(d.type & 0x7FFF, s.type) << s.name;
        EXPECT_TRUE(d.type & 0x8000) << s.name << " is saved";
    }
    View::Def d;
    ASSERT_TRUE(v.find(4, "vec_up_y", d));
    // vec_up starts at word 62, so its y component is 63.
    EXPECT_EQ(d.ofs, 63);
    // `.set` gave the callback global its function's index.
    EXPECT_EQ(int(v.global(88)), v.funcIndex("add"));
    // Words 0..27 are zero: no initial value lands in the call area.
    for (int w = 0; w < 28; w++) EXPECT_EQ(v.global(w), 0u) << w;
}

TEST(ProgramLayout, FieldTableInOrderForBothLayouts) {
    for (int crc : {kit::kProgCrcStandard, kit::kProgCrcEnhanced}) {
        SCOPED_TRACE(crc);
        View v = Assemble(kSample, crc);
        // Field definitions without their vector components, kept in table order, so comparing
        // entry k with kFields[k] checks the order as well as the contents.
        std::vector<View::Def> named;
        for (int k = 1; k < v.hdr(7); k++) {
            View::Def d = v.def(6, k);
            // The saved bit belongs to global definitions; a field's type carries no flag.
            EXPECT_EQ(d.type & 0x8000, 0) << d.name;
            if (!IsComponent(d.name)) named.push_back(d);
        }
        size_t expect = crc == kit::kProgCrcStandard ? kStandardSlots : std::size(kFields);
        // The extra entry is the program's own field `opened`, which has to come after the system
        // fields.
        ASSERT_EQ(named.size(), expect + 1);
        for (size_t k = 0; k < expect; k++) {
            EXPECT_EQ(named[k].name, kFields[k].name) << k;
            EXPECT_EQ(named[k].ofs, kFields[k].ofs) << kFields[k].name;
            EXPECT_EQ(named[k].type, kFields[k].type) << kFields[k].name;
        }
        EXPECT_EQ(named.back().name, "opened");
        // The first free word after the layout: 105 for standard, 112 for enhanced. It would shift
        // if a system field were added or resized.
        EXPECT_EQ(named.back().ofs, crc == kit::kProgCrcStandard ? 105 : 112);
        // A vector's components follow it.
        View::Def z;
        ASSERT_TRUE(v.find(6, "origin_z", z));
        // origin starts at word 10, so z is 10 + 2 = 12, and a component is typed as a float.
        EXPECT_EQ(z.ofs, 12);
        EXPECT_EQ(z.type, 2);
        // The field's global holds its index, and INDIRECT reads it from there.
        View::Def g;
        // The field's global is named with a leading dot, which keeps it apart from an ordinary
        // global called `opened`. Type 5 marks a global that holds a field index.
        ASSERT_TRUE(v.find(4, ".opened", g));
        EXPECT_EQ(g.type, 5);
        EXPECT_EQ(int(v.global(g.ofs)), named.back().ofs);
    }
}

TEST(ProgramLayout, FunctionRecordsAndBuiltins) {
    View v = Assemble(kSample);
    int add = v.funcIndex("add");
    ASSERT_GT(add, 0);
    View::Func f = v.func(add);
    View::Def a, vv, sum;
    ASSERT_TRUE(v.find(4, "a", a));
    ASSERT_TRUE(v.find(4, "v", vv));
    ASSERT_TRUE(v.find(4, "sum", sum));
    // Parameters and locals form one consecutive block: a takes one word, v the next three, sum
    // the fifth. That gives offsets +0, +1 and +4, and a local_count of 1 + 3 + 1 = 5, parameters
    // included.
    EXPECT_EQ(f.parm_start, a.ofs);
    EXPECT_EQ(vv.ofs, a.ofs + 1);
    EXPECT_EQ(sum.ofs, a.ofs + 4);
    EXPECT_EQ(f.local_count, 5);
    EXPECT_EQ(f.parm_count, 2);
    // Sizes are in words, a float 1 and a vector 3; unused parameter slots stay 0.
    EXPECT_EQ(f.sizes[0], 1);
    EXPECT_EQ(f.sizes[1], 3);
    for (int p = 2; p < 8; p++) EXPECT_EQ(f.sizes[p], 0);
    EXPECT_EQ(f.profile, 0);
    EXPECT_EQ(f.file, "program.kasm");
    // ADD_F a, v_z, sum; RETURN sum
    View::Stmt s0 = v.stmt(f.first), s1 = v.stmt(f.first + 1);
    EXPECT_EQ(s0.op, 6);
    EXPECT_EQ(s0.a, a.ofs);
    // v_z is simply the third word of v, so a component operand needs no extra statement.
    EXPECT_EQ(s0.b, vv.ofs + 2);
    EXPECT_EQ(s0.c, sum.ofs);
    EXPECT_EQ(s1.op, 43);
    EXPECT_EQ(s1.a, sum.ofs);
    // A function's own global holds its index.
    View::Def fg;
    ASSERT_TRUE(v.find(4, "add", fg));
    EXPECT_EQ(fg.type, 6);
    EXPECT_EQ(int(v.global(fg.ofs)), add);

    View::Func b = v.func(v.funcIndex("setorigin"));
    // A built-in has no body: its first statement holds the negated built-in number, here 2.
    EXPECT_EQ(b.first, -2);
    EXPECT_EQ(b.parm_count, 2);
    EXPECT_EQ(b.sizes[1], 3);
}

TEST(ProgramLayout, BranchDisplacementsAndConstants) {
    View v = Assemble(kSample);
    View::Func f = v.func(v.funcIndex("loop"));
    // Displacements count statements from the branch itself. IF is at k + 1 and `out` at k + 4,
    // giving +3; GOTO is at k + 3 and `top` at k, giving -3.
    int k = f.first;
    // top: LE n, 0, done / IF done, out / SUB_F n, 1, n / GOTO top / out: RETURN n
    EXPECT_EQ(v.stmt(k).op, 20);
    // A literal operand is stored as a constant global, so the statement carries that global's
    // word index and the value has to be looked up.
    EXPECT_EQ(v.globalf(v.stmt(k).b), 0.0f);
    EXPECT_EQ(v.stmt(k + 1).op, 49);
    EXPECT_EQ(v.stmt(k + 1).b, 3);
    EXPECT_EQ(v.stmt(k + 1).c, 0);
    EXPECT_EQ(v.globalf(v.stmt(k + 2).b), 1.0f);
    EXPECT_EQ(v.stmt(k + 3).op, 61);
    EXPECT_EQ(v.stmt(k + 3).a, -3);
    EXPECT_EQ(v.stmt(k + 4).op, 43);
    // `loop` is the last function, so its end must equal the total statement count. An implicit
    // DONE after the RETURN would make this k + 6.
    EXPECT_EQ(k + 5, v.hdr(3));  // RETURN ends the body: nothing appended

    View::Def d;
    ASSERT_TRUE(v.find(4, "speed", d));
    // Written with the saved bit included, in contrast to `up` below, which was declared with
    // .const and has the bare type 3.
    EXPECT_EQ(d.type, 0x8000 | 2);
    EXPECT_EQ(v.globalf(d.ofs), 320.0f);
    ASSERT_TRUE(v.find(4, "greeting", d));
    EXPECT_EQ(v.str(int32_t(v.global(d.ofs))), "hi there");
    ASSERT_TRUE(v.find(4, "up", d));
    EXPECT_EQ(d.type, 3);  // a constant is not saved
    EXPECT_EQ(v.globalf(d.ofs + 2), 1.0f);
}

TEST(ProgramAssembler, PseudoInstructionsAndRawStatements) {
    // The 11 expected statements are five argument copies and a call for `sound`, one call for
    // `spawn`, the RAW, the two branches, and a DONE added because the body ends at a label. The
    // final argument is a field passed to a float parameter, so its copy opcode (35) follows the
    // argument's type, not the parameter's.
    View v = Assemble(R"(
.builtin spawn = 14
.builtin sound(entity e, float chan, string s, float vol, float att) = 8
.function f(vector p)
    CALL sound, self, 1, "x.wav", p_x, .health
    CALL spawn
    RAW 66, @-1, 7, end
    IFNOT p_y, 0
    GOTO -1
end:
.end
)");
    View::Func f = v.func(v.funcIndex("f"));
    int k = f.first;
    const int ops[] = {34, 31, 33, 31, 35, 56, 51, 66, 50, 61, 0};
    for (int i = 0; i < 11; i++) EXPECT_EQ(v.stmt(k + i).op, ops[i]) << i;
    // Each argument slot is three words wide, enough for a vector, starting at word 4: the five
    // arguments go to 4, 7, 10, 13 and 16.
    for (int i = 0; i < 5; i++) EXPECT_EQ(v.stmt(k + i).b, 4 + 3 * i) << i;
    EXPECT_EQ(v.stmt(k).a, 28);
    EXPECT_EQ(v.str(int32_t(v.global(v.stmt(k + 2).a))), "x.wav");
    EXPECT_EQ(int(v.global(v.stmt(k + 4).a)), 48);  // .health's index word
    View::Stmt raw = v.stmt(k + 7);
    // In RAW, @-1 and the bare 7 go into the statement as they are, with no constant global made
    // for 7. A label becomes a displacement: RAW is at k + 7 and `end` at k + 10, so 3.
    EXPECT_EQ(raw.a, -1);
    EXPECT_EQ(raw.b, 7);
    EXPECT_EQ(raw.c, 3);  // to the appended DONE that `end:` names
    // A number given as a branch target is the displacement itself, so 0 and -1 appear unchanged.
    EXPECT_EQ(v.stmt(k + 8).b, 0);
    EXPECT_EQ(v.stmt(k + 9).a, -1);
    EXPECT_EQ(k + 11, v.hdr(3));
}

TEST(ProgramAssembler, InitialValuesOfEveryKind) {
    // The raw literal hands the assembler a backslash and a `t`, so the escape is decoded by the
    // assembler and not by the C++ compiler. `fn` names f before f is defined.
    View v = Assemble(R"(
.global float negzero = -0
.global float nan = #0x7fc00000
.global entity e = world
.global field which = .origin_y
.global function fn = f
.global string s = "tab\there"
.set spawn_parm3 = 7.5
.function f()
    .local float l = 5
.end
)");
    View::Def d;
    // Returns the named global's raw bits. A float comparison could not do this job: -0 equals 0,
    // and a NaN does not equal even itself.
    auto word = [&](const char *name) {
        EXPECT_TRUE(v.find(4, name, d)) << name;
        return v.global(d.ofs);
    };
    EXPECT_EQ(word("negzero"), 0x80000000u);
    EXPECT_EQ(word("nan"), 0x7fc00000u);
    EXPECT_EQ(word("e"), 0u);
    // origin starts at field word 10, so origin_y is 11.
    EXPECT_EQ(word("which"), 11u);
    EXPECT_EQ(int(word("fn")), v.funcIndex("f"));
    EXPECT_EQ(v.str(int32_t(word("s"))), "tab\there");
    // spawn_parm1 is word 43, so spawn_parm3 is 45.
    EXPECT_EQ(v.globalf(45), 7.5f);
    // f has no parameters, so its first local sits exactly at parm_start.
    EXPECT_EQ(v.globalf(int(v.func(v.funcIndex("f")).parm_start)), 5.0f);
}

TEST(ProgramAssembler, CrcDirectiveAndSharedConstants) {
    // Assemble passes the standard CRC in the options, so getting 65093 back shows that the
    // directive in the source takes precedence. The field count of 112 shows that it also selects
    // the enhanced layout.
    View v = Assemble(".crc 65093\n.function f()\n ADD_F 2, 2, @1\n ADD_F 2, '2 0 0', @1\n.end\n");
    EXPECT_EQ(v.hdr(1), 65093);
    EXPECT_EQ(v.hdr(14), 112);
    View::Func f = v.func(1);
    View::Stmt s0 = v.stmt(f.first), s1 = v.stmt(f.first + 1);
    EXPECT_EQ(s0.a, s0.b);          // one word for the value 2
    EXPECT_EQ(s1.a, s0.a);
    // The first word of '2 0 0' has the same bits as the float 2, yet the two are not merged:
    // constants are shared within a type.
    EXPECT_NE(s1.b, s0.a);          // the vector gets words of its own
    EXPECT_EQ(v.globalf(s1.b), 2.0f);
}

TEST(ProgramAssembler, ErrorsNameTheLine) {
    struct Case { const char *src; int line; const char *text; };
    const Case cases[] = {
        {".function f()\n  ADDF 1, 2, @1\n.end\n", 2, "unknown opcode 'ADDF'"},
        {".function f()\n\n  GOTO nowhere\n.end\n", 3, "undefined label 'nowhere'"},
        {".function f()\n  ADD_F x, 1, @1\n.end\n", 2, "undefined symbol 'x'"},
        {".function f()\n  INDIRECT_F self, .nosuch, @1\n.end\n", 2, "undefined field 'nosuch'"},
        {".function f()\n  INDIRECT_V self, .movement, @1\n.end\n", 2, "undefined field 'movement'"},
        {".global float x = 1\n.set x 2\n", 2, "'x' already has a value"},
        {".function f()\n  ADD_F 1, 2\n.end\n", 2, "wrong operand count for ADD_F: expected 3, got 2"},
        {".function f()\n  RETURN 1, 2\n.end\n", 2, "wrong operand count for RETURN"},
        {".global float a\n.global float a\n", 2, "duplicate name 'a' (first defined on line 1)"},
        {".global float time\n", 1, "duplicate name 'time'"},
        {".global vector p\n.const float p_y = 1\n", 2, "duplicate name 'p_y'"},
        {".field float health\n", 1, "duplicate name 'health'"},
        {".function f(float a)\n  .local float a\n.end\n", 2, "duplicate name 'a'"},
        {".function f()\nl:\nl:\n.end\n", 3, "duplicate name 'l'"},
        {".function f()\n  .local float x\n", 1, "function 'f' has no .end"},
        {"ADD_F 1, 2, 3\n", 1, "instruction outside a function"},
        {".global flaot x\n", 1, "bad type 'flaot'"},
        {".crc 1234\n", 1, ".crc must be 5927 or 65093"},
        {".global string s = \"open\n", 1, "unterminated string"},
        {".global float x = 1.2.3\n", 1, "bad number '1.2.3'"},
        {".global vector x = '1 2'\n", 1, "bad vector"},
        {".function f(float a, float b, float c, float d, float e, float f, float g, float h, float i)\n.end\n", 1,
         "too many parameters"},
        {".function f(float a)\n.end\n.function g()\n  CALL f\n.end\n", 4, "wrong argument count for 'f'"},
        {".set frame_start_function nothing\n", 1, "undefined function 'nothing'"},
        {".global float x = \"text\"\n", 1, "bad value for a float"},
        {".builtin b = 0\n", 1, "built-in number must be 1..32767"},
        {".frob\n", 1, "unknown directive '.frob'"},
        {".function f()\n  RAW 70000, 0, 0, 0\n.end\n", 2, "RAW needs an opcode number"},
        {".function f()\n  IF @1, @2\n.end\n", 2, "bad branch target"},
    };
    for (const Case &c : cases) {
        kit::AsmOptions opt;
        std::vector<uint8_t> out;
        std::string err;
        EXPECT_FALSE(kit::AssembleProgram(c.src, opt, out, err)) << c.src;
        // Failure must leave the output empty, so a caller cannot mistake a partial program for a
        // finished one.
        EXPECT_TRUE(out.empty());
        std::string where = "program.kasm:" + std::to_string(c.line) + ": ";
        // rfind with position 0 can match only at the start, so this tests that the message begins
        // with the file and line.
        EXPECT_EQ(err.rfind(where, 0), 0u) << err << "\nfor: " << c.src;
        EXPECT_NE(err.find(c.text), std::string::npos) << err << "\nfor: " << c.src;
    }
}

TEST(ProgramAssembler, BranchTooFar) {
    std::string src = ".function f()\n  GOTO far\n";
    // GOTO is statement 0 of the body and `far` follows 33000 DONEs, so the displacement is 33001,
    // above the 32767 that a signed 16-bit operand can hold.
    for (int k = 0; k < 33000; k++) src += "  DONE\n";
    src += "far:\n  DONE\n.end\n";
    kit::AsmOptions opt;
    std::vector<uint8_t> out;
    std::string err;
    EXPECT_FALSE(kit::AssembleProgram(src, opt, out, err));
    EXPECT_NE(err.find("program.kasm:2: branch too far"), std::string::npos) << err;
}

TEST(ProgramLister, NamesFunctionsOperandsAndConstants) {
    View v = Assemble(kSample);
    std::string text = kit::ListProgram(v.b);
    EXPECT_EQ(text.find("error:"), std::string::npos) << text;
    // The spacing is part of the expected text: opcode names are padded to 13 columns. Branch
    // targets are listed as signed displacements, while other operands appear by name.
    for (const char *want : {"system_crc 5927 (standard)", "builtin setorigin = 2", "add:", "loop:",
                             "ADD_F        a, v_z, sum", "IF           done, +3", "GOTO         -3",
                             "field float    opened", "\"hi there\""})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

TEST(ProgramLister, SurvivesTruncatedAndCorruptFiles) {
    View v = Assemble(kSample);
    // Every cut of the file lists without reading past it.
    for (size_t n = 0; n <= v.b.size(); n += (n < 80 ? 1 : 37)) {
        std::string text = kit::ListProgram(v.b.data(), n);
        // The globals end the file, so any shorter length cuts into a table and has to be
        // reported. The full length is exempt.
        if (n < v.b.size()) {
            EXPECT_NE(text.find("error:"), std::string::npos) << n;
        }
    }
    // Header words pointing anywhere, and string offsets out of range.
    const int32_t bad[] = {-1, 0x7FFFFFFF, int32_t(0x80000000), 1 << 20};
    // Words 0 and 1, the version and the CRC, are left intact so that the damage is confined to
    // table offsets, counts and the field count. The result is ignored: the listing just has to
    // return.
    for (int word = 2; word < 15; word++)
        for (int32_t value : bad) {
            std::vector<uint8_t> b = v.b;
            memcpy(&b[size_t(word) * 4], &value, 4);
            kit::ListProgram(b);
        }
    std::vector<uint8_t> b = v.b;
    // Starts 4 bytes into the global definitions and steps by 8, so it overwrites each name offset
    // and leaves types and word offsets alone. An offset of 1 << 30 lies far outside the string
    // area, and the lister must print a marker in place of the name.
    for (size_t at = size_t(v.hdr(4)) + 4; at < size_t(v.hdr(4) + v.hdr(5) * 8); at += 8) {
        int32_t value = 1 << 30;
        memcpy(&b[at], &value, 4);
    }
    EXPECT_NE(kit::ListProgram(b).find("<bad string"), std::string::npos);
}

} // namespace
