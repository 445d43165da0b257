// The program loader: the two layouts and their messages, the CRC, the name
// and position lookups, optional fields, the extension query, and a table of
// malformed files that must each be refused with a message naming the fault.
#include "vm_fixture.h"

#include "core/filesys.h"
#include "kit/kit.h"

#include <functional>

using vmtest::Captured;
using vmtest::VmTest;

namespace {

// The damage table depends on the shape of f: its LE and IF are the statements it spoils, its
// parameter and local are records it falsifies, and greeting is a string global it can point
// outside the string table.
const char *kSmall = R"(
.global string greeting = "hi"
.field float alpha
.field float extra
.function f(float a)
    .local float t
    LE a, 0, t
    IF t, out
    SUB_F a, 1, a
out:
    RETURN a
.end
.function g()
.end
)";

// Little-endian access to an image by file offsets.
struct Image {
    // A reference, not a copy: damage written through an Image, a resize included, lands in the
    // vector that is then loaded.
    std::vector<uint8_t> &b;
    // The top byte goes through uint32_t because a byte of 0x80 or more, shifted left by 24 as an
    // int, would run into the sign bit. The four bytes F8 FF FF FF come back as -8.
    int32_t word(size_t at) const { return int32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24); }
    void set_word(size_t at, int32_t v) { for (int i = 0; i < 4; i++) b[at + i] = uint8_t(uint32_t(v) >> (8 * i)); }
    void set16(size_t at, int v) { b[at] = uint8_t(v); b[at + 1] = uint8_t(v >> 8); }
    int16_t get16(size_t at) const { return int16_t(b[at] | b[at + 1] << 8); }
    int32_t hdr(int i) const { return word(4 * i); }
    void set_hdr(int i, int32_t v) { set_word(4 * i, v); }
    // The table offset is read from the header on each call, so changing a header offset moves
    // what these accessors point at. Statements take 8 bytes, with the opcode at +0 and the
    // operands a, b and c at +2, +4 and +6: statement 3 starts 24 bytes into the table.
    size_t statement(int i) const { return size_t(hdr(2)) + 8 * i; }
    size_t globaldef(int i) const { return size_t(hdr(4)) + 8 * i; }
    size_t fielddef(int i) const { return size_t(hdr(6)) + 8 * i; }
    size_t function(int i) const { return size_t(hdr(8)) + 36 * i; }
    size_t global(int i) const { return size_t(hdr(12)) + 4 * i; }
    // Answers the first match or -1. The callers use the answer as it comes, so the opcode must
    // occur in the program.
    int find_op(int op) const {
        for (int i = 0; i < hdr(3); i++)
            if (get16(statement(i)) == op) return i;
        return -1;
    }
};

struct LoadTest : VmTest {
    // Fills the fixture's syms as well as the bytes, so syms describes the program assembled last.
    // The check is EXPECT and not ASSERT because a fatal assertion needs a function returning
    // void.
    std::vector<uint8_t> Assemble(const char *src, int crc = kit::kProgCrcStandard) {
        kit::AsmOptions opt;
        opt.system_crc = crc;
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_TRUE(kit::AssembleProgram(src, opt, out, error, &syms)) << error;
        return out;
    }
    void LoadBytes(const std::vector<uint8_t> &b) {
        PR_LoadProgsFromMemory(b.data(), static_cast<int>(b.size()), "test.dat");
    }
};

TEST_F(LoadTest, LayoutsMessagesAndCrc) {
    std::vector<uint8_t> b = Assemble(kSmall);
    Captured().clear();
    LoadBytes(b);
    EXPECT_TRUE(pr_loaded);
    EXPECT_EQ(old_progsdat.value, 1);
    EXPECT_NE(Captured().find("PelvoZarno or Standard Zarno Compatible Mod. CRC is 5927\n"), std::string::npos);
    // rfind from position 0 can match at index 0 alone, so this asks for a prefix: the text must
    // open the captured output, not merely occur in it.
    EXPECT_EQ(Captured().rfind("\n\nprogs.dat \x1d", 0), 0u) << Captured();
    uint16_t crc = progs_crc;
    EXPECT_EQ(crc, kit::ProgCrc16(b.data(), b.size()));
    EXPECT_EQ(pr_edict_size % 8, 0);
    EXPECT_GE(pr_edict_size, EDICT_HEADER_SIZE + 4 * progs.entity_fields);

    // The version word is ignored; the CRC follows the bytes, not system_crc.
    Image(b).set_hdr(0, 999);
    LoadBytes(b);
    EXPECT_TRUE(pr_loaded);
    LoadBytes(b);
    EXPECT_EQ(progs_crc, kit::ProgCrc16(b.data(), b.size()));

    std::vector<uint8_t> e = Assemble(kSmall, kit::kProgCrcEnhanced);
    Captured().clear();
    LoadBytes(e);
    EXPECT_EQ(old_progsdat.value, 0);
    EXPECT_NE(Captured().find("Enhanced Kestrune Mod found. CRC is 65093.\n"), std::string::npos);
    EXPECT_EQ(progs.entity_fields, syms.entity_fields);
}

TEST_F(LoadTest, LookupsAndOptionalFields) {
    LoadBytes(Assemble(kSmall));
    ASSERT_NE(PR_FindField("extra"), nullptr);
    EXPECT_EQ(PR_FindField("extra")->ofs, syms.fields["extra"]);
    EXPECT_EQ(PR_FindField("Extra"), nullptr);   // case matters
    // The definition and syms count in 4-byte words, while PR_FieldOffset and the eval_ variables
    // hold bytes: targetname, at word 91, gives 364.
    EXPECT_EQ(PR_FieldOffset("alpha"), syms.fields["alpha"] * 4);
    EXPECT_EQ(eval_alpha, syms.fields["alpha"] * 4);
    // kSmall declares alpha but not scale, and an optional field the program lacks is left at 0.
    EXPECT_EQ(eval_scale, 0);
    EXPECT_EQ(eval_targetname, 91 * 4);
    EXPECT_EQ(PR_FunctionIndex("g"), syms.functions["g"]);
    EXPECT_EQ(PR_FunctionIndex("nope"), 0);
    ASSERT_NE(PR_FindGlobal("greeting"), nullptr);
    EXPECT_STREQ(G_STRING(PR_FindGlobal("greeting")->ofs), "hi");
    EXPECT_EQ(PR_GlobalAtOfs(28), PR_FindGlobal("self"));
    EXPECT_EQ(PR_FieldAtOfs(10), PR_FindField("origin"));
    EXPECT_EQ(PR_GlobalAtOfs(-1), nullptr);
}

// A name matches if it begins some known extension, whatever its case: DP_ENT passes though it is
// only the start of DP_ENT_ALPHA, while MOX_ZONEFOGSX fails for being one letter longer than a
// known name. Plain TEST, because the query needs no loaded program.
TEST(Extensions, PrefixAndCaseRules) {
    EXPECT_EQ(PR_FindExtension("DP_ENT_ALPHA"), 1);
    EXPECT_EQ(PR_FindExtension("dp_ent_alpha"), 1);
    EXPECT_EQ(PR_FindExtension("DP_ENT"), 1);
    EXPECT_EQ(PR_FindExtension("MOX_EF"), 1);
    EXPECT_EQ(PR_FindExtension("MOX_ZONEFOGS"), 1);
    EXPECT_EQ(PR_FindExtension(""), 1);
    EXPECT_EQ(PR_FindExtension("DP_NOPE"), 0);
    EXPECT_EQ(PR_FindExtension("MOX_ZONEFOGSX"), 0);
}

TEST_F(LoadTest, MalformedFilesAreRefused) {
    const std::vector<uint8_t> good = Assemble(kSmall);
    const int f = syms.functions["f"];
    // One kind of damage and a piece of the message it must raise. The piece tells which check
    // fired, so a file refused for another reason fails the test.
    struct Case {
        const char *what;
        std::function<void(Image &)> damage;
        const char *message;
    };
    // Several cases sit right at a limit: an operand equal to hdr(13), the number of globals, is
    // the first index out of range. Lambdas that need symbols capture f by value, or this.
    const Case cases[] = {
        {"short file", [](Image &im) { im.b.resize(40); }, "too short for a program header"},
        {"unknown layout", [](Image &im) { im.set_hdr(1, 1234); }, "progs.dat system vars not supported by engine."},
        {"statements past the end", [](Image &im) { im.set_hdr(3, 100000000); }, "statement table"},
        {"negative offset", [](Image &im) { im.set_hdr(4, -8); }, "negative offset"},
        {"strings past the end", [](Image &im) { im.set_hdr(11, int32_t(im.b.size())); }, "string table"},
        {"too few fields", [](Image &im) { im.set_hdr(14, 104); }, "104 entity fields"},
        {"too many fields", [](Image &im) { im.set_hdr(14, 70000); }, "70000 entity fields"},
        {"too few globals", [](Image &im) { im.set_hdr(13, 91); }, "91 globals"},
        {"unterminated strings", [](Image &im) { im.b[im.hdr(10) + im.hdr(11) - 1] = 'x'; }, "does not end with a NUL"},
        {"operand past the globals", [](Image &im) { im.set16(im.statement(im.find_op(OP_LE)) + 6, im.hdr(13)); },
         "operand c"},
        {"negative operand", [](Image &im) { im.set16(im.statement(im.find_op(OP_LE)) + 2, -1); }, "operand a = -1"},
        {"vector operand at the end", [](Image &im) {
             // OP_ADD_V reads three words from operand a. Starting two below the count, they run
             // over its end: with 200 globals, 198 and 199 exist and 200 does not.
             int s = im.find_op(OP_LE);
             im.set16(im.statement(s), OP_ADD_V);
             im.set16(im.statement(s) + 2, im.hdr(13) - 2);
         }, "operand a"},
        {"branch out of its function", [](Image &im) { im.set16(im.statement(im.find_op(OP_IF)) + 4, 100); },
         "branches to statement"},
        {"branch into the previous function", [](Image &im) { im.set16(im.statement(im.find_op(OP_IF)) + 4, -2); },
         "branches to statement"},
        {"body past the statements", [f](Image &im) { im.set_word(im.function(f), im.hdr(3)); }, "starts at statement"},
        {"locals past the globals", [f](Image &im) { im.set_word(im.function(f) + 4, im.hdr(13) - 1); }, "has locals"},
        {"negative locals", [f](Image &im) { im.set_word(im.function(f) + 8, -1); }, "has locals"},
        {"locals ending past the largest int", [f](Image &im) {
             // Each number fits an int32_t, but the last local is 2000000000 + 2000000000 - 1 =
             // 3999999999, past 2147483647. The expected text can come out only if the loader adds
             // in a type with more room.
             im.set_word(im.function(f) + 4, 2000000000);
             im.set_word(im.function(f) + 8, 2000000000);
         }, "has locals 2000000000..3999999999 outside"},
        {"nine parameters", [f](Image &im) { im.set_word(im.function(f) + 24, 9); }, "9 parameters"},
        {"wide parameter", [f](Image &im) { im.b[im.function(f) + 28] = 4; }, "4 words wide"},
        {"function name outside strings", [f](Image &im) { im.set_word(im.function(f) + 16, im.hdr(11)); },
         "names string offset"},
        {"field marked saved", [](Image &im) { im.set16(im.fielddef(1), 0x8000 | 2); },
         "PR_LoadProgs: pr_fielddefs[i].type & DEF_SAVEGLOBAL"},
        {"global name outside strings", [](Image &im) { im.set_word(im.globaldef(1) + 4, -5); }, "names string offset"},
        {"global def past the globals", [](Image &im) { im.set16(im.globaldef(1) + 2, im.hdr(13)); }, "lies outside"},
        {"field def past the fields", [](Image &im) { im.set16(im.fielddef(im.hdr(7) - 1) + 2, im.hdr(14)); },
         "lies outside"},
        {"last statement falls through", [](Image &im) { im.set16(im.statement(im.hdr(3) - 1), OP_ADD_F); },
         "does not end its function"},
        {"string global outside strings", [this](Image &im) { im.set_word(im.global(syms.globals["greeting"]), im.hdr(11)); },
         "string global greeting"},
    };
    for (const Case &c : cases) {
        // Each case starts from a fresh copy, so damage does not add up from one to the next.
        std::vector<uint8_t> b = good;
        Image im{b};
        c.damage(im);
        try {
            LoadBytes(b);
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const FatalError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
        EXPECT_FALSE(pr_loaded) << c.what;
        EXPECT_EQ(PR_FindField("origin"), nullptr) << c.what;   // nothing half-loaded to walk
    }
    // The undamaged file still loads after all that.
    LoadBytes(good);
    EXPECT_TRUE(pr_loaded);
}

TEST_F(LoadTest, EnhancedLayoutNeeds112Fields) {
    std::vector<uint8_t> b = Assemble("", kit::kProgCrcEnhanced);
    // The lower limit on fields depends on the layout: the table above uses 104 as too few for the
    // standard one, while here 111, one short of 112, must be refused.
    Image(b).set_hdr(14, 111);
    try {
        LoadBytes(b);
        ADD_FAILURE() << "loaded";
    } catch (const FatalError &e) {
        EXPECT_NE(std::string(e.what()).find("111 entity fields"), std::string::npos) << e.what();
    }
}

// PR_LoadProgs finds its file through the search paths of the game directory.
struct LoadFileTest : LoadTest {
    std::string base;
    void SetUp() override {
        LoadTest::SetUp();
        base = kit::MakeTempDir("kestrune-vm");
        FS_Shutdown();
        COM_SetArgs(0, nullptr);
        host_parms = {};
        // host_parms keeps a pointer into base, so base must not change while the file system may
        // use it.
        host_parms.basedir = base.c_str();
    }
    void TearDown() override {
        FS_Shutdown();
        kit::RemoveTree(base);
        LoadTest::TearDown();
    }
    void Put(const char *name, const char *src) {
        ASSERT_TRUE(kit::WriteFile(base + "/kx1/" + name, Assemble(src)));
    }
};

TEST_F(LoadFileTest, ModProgsFallsBackToProgsDat) {
    Put("progs.dat", ".function from_progs()\n.end\n");
    FS_Start();
    // Unregistered, mod_progs reads as its default "game.dat".
    Captured().clear();
    PR_LoadProgs();
    EXPECT_NE(Captured().find("game.dat not found, searching progs.dat\n"), std::string::npos) << Captured();
    EXPECT_NE(PR_FunctionIndex("from_progs"), 0);

    // static, because registration takes its address and the variable must outlive this test body.
    static cvar mod_progs = CVAR_INIT(mod_progs, "game.dat", 0, 0);
    Cvar_RegisterVariable(&mod_progs);
    Cvar_Set("mod_progs", "mymod.dat");
    Put("mymod.dat", ".function from_mod()\n.end\n");
    FS_Shutdown();
    FS_Start();
    Captured().clear();
    PR_LoadProgs();
    // Silence here shows that mymod.dat was taken directly, though progs.dat from the first half
    // is still in place.
    EXPECT_EQ(Captured().find("not found"), std::string::npos) << Captured();
    EXPECT_NE(PR_FunctionIndex("from_mod"), 0);
}

TEST_F(LoadFileTest, NoProgramFileIsFatal) {
    // The game directory exists but is empty, so both names fail; the message names progs.dat, the
    // last one tried.
    kit::MakeDirs(base + "/kx1");
    FS_Start();
    try {
        PR_LoadProgs();
        ADD_FAILURE() << "loaded";
    } catch (const FatalError &e) {
        EXPECT_STREQ(e.what(), "PR_LoadProgs: couldn't load progs.dat");
    }
}

} // namespace
