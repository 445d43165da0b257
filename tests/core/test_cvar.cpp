// Console variables and the script commands: registration, change rules,
// run-time creation with the info rule, config.cfg output, completion, and
// scripts of set/inc/dec/mov/accum/reset/toggle/doif run through the buffer.
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

// --- shared set-up for the cvar and console suites -------------------------------

static std::string captured;

// These are static objects because registration links the object itself into the list: Cvar_Find
// hands back the very address that was registered. Tests reach them by name, deathmatch and coop
// for the exclusion rule and developer for decho.
static cvar test_developer = CVAR_INIT(developer, "0", 0, 0);
static cvar test_deathmatch = CVAR_INIT(deathmatch, "0", 0, 0);
static cvar test_coop = CVAR_INIT(coop, "0", 0, 0);

// Every test starts from fresh pools: the command, variable and console state
// that lived in them is dropped and registered again.
void CvarconSetup(bool condebug) {
    const int size = 16 << 20;
    // Allocated on the first call and handed to Memory_Init again on later ones, so a run does not
    // gather a 16 MB block per test. aligned_alloc wants a size that is a multiple of the
    // alignment, which 16 << 20 is for 64.
    static void *block = aligned_alloc(64, size);
    // Our own argument vector: one left by another test may point at freed text.
    static const char *plain[] = {"", nullptr}, *debug[] = {"", "-condebug", nullptr};
    COM_SetArgs(condebug ? 2 : 1, condebug ? debug : plain);
    // The variable list and console state go before Memory_Init takes the block anew. Variable
    // texts are zone copies, so a list kept past that point would lead into reused memory.
    Cvar_ResetList();
    Con_ResetState();
    Memory_Init(block, size);
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Cvar_RegisterScriptCommands();
    console_screen_width = 0;
    Con_Start();
    // The same objects are registered again for each test, so registration has to bring the
    // default back: CvarlistMarksFlags expects developer at "0" although
    // ScriptArithmeticAndMessages leaves it at "1".
    for (cvar *v : {&test_developer, &test_deathmatch, &test_coop}) Cvar_RegisterVariable(v);
    con_output_hook = [](const char *text) { captured += text; };
    // Cleared last, so a test starts with no text even if a hook left by an earlier test collected
    // the start-up printing.
    captured.clear();
}

// Returns a reference, so a suite in another source file can clear the text as well as read it.
std::string &CvarconCaptured() { return captured; }

namespace {

struct CvarTest : ::testing::Test {
    FatalCatcher fatal;
    void SetUp() override {
        CvarconSetup(false);
    }
    // Runs lines through the command buffer and returns what they printed.
    std::string Run(const char *text) {
        // Clearing first means the result holds what these lines printed and nothing older. The
        // text is a copy, so a later Run does not change a result already taken.
        captured.clear();
        Cbuf_AddText(text);
        Cbuf_RunPending();
        return captured;
    }
};

// Constant-initialised: the value is right before any code runs.
constinit cvar early_var = CVAR_INIT(early_var, "2.5", 1, 0);

TEST_F(CvarTest, DefaultValueReadsLikeTheNumberReader) {
    // static_assert proves the reader works at compile time, which constinit variables depend on.
    // In "1.2.5" the digits form 125 and the last point decides the scale, giving 12.5; "1e3"
    // stops at the e and gives 1.
    static_assert(Cvar_DefaultValue("  -1.5") == -1.5);
    static_assert(Cvar_DefaultValue("0x1F") == 31);
    static_assert(Cvar_DefaultValue("'A") == 65);
    static_assert(Cvar_DefaultValue("1.2.5") == 12.5);
    static_assert(Cvar_DefaultValue("1e3") == 1);
    static_assert(Cvar_DefaultValue("80") == 80);
    EXPECT_FLOAT_EQ(early_var.value, 2.5f);
    EXPECT_STREQ(early_var.string, "2.5");
    // The same texts go through the run-time reader, with a negative hexadecimal number, a
    // leading-zero fraction and an empty text added, so the two readers cannot drift apart
    // unnoticed.
    for (const char *t : {"  -1.5", "0x1F", "'A", "1.2.5", "1e3", "-0x10", "0.05", ""})
        EXPECT_DOUBLE_EQ(Cvar_DefaultValue(t), COM_ParseNumber(t)) << t;
}

TEST_F(CvarTest, RegistrationCopiesTheDefaultAndRefusesDuplicates) {
    Cvar_RegisterVariable(&early_var);
    EXPECT_EQ(Cvar_Find("early_var"), &early_var);
    EXPECT_NE(early_var.string, early_var.default_string);   // now a zone copy
    EXPECT_STREQ(early_var.string, "2.5");
    EXPECT_FLOAT_EQ(Cvar_GetNumber("early_var"), 2.5f);

    // A second object under a name already taken. The refusal must leave the first one findable,
    // which the address check after the message confirms.
    static cvar twin = CVAR_INIT(early_var, "7", 0, 0);
    captured.clear();
    Cvar_RegisterVariable(&twin);
    EXPECT_EQ(captured, "Can't register variable early_var, allready defined\n");
    EXPECT_EQ(Cvar_Find("early_var"), &early_var);

    static cvar named_like_command = CVAR_INIT(cvarlist, "1", 0, 0);
    captured.clear();
    Cvar_RegisterVariable(&named_like_command);
    EXPECT_EQ(captured, "Cvar_RegisterVariable: cvarlist is a command\n");
    EXPECT_EQ(Cvar_Find("cvarlist"), nullptr);

    EXPECT_EQ(Cvar_Find("Early_Var"), nullptr);   // exact, case-sensitive
    // A missing variable reads as 0 and as an empty string, not a null pointer, so a caller can
    // use either result without a check.
    EXPECT_EQ(Cvar_GetNumber("no_such_var"), 0);
    EXPECT_STREQ(Cvar_GetString("no_such_var"), "");
}

TEST_F(CvarTest, SetFormatsNumbersAndReportsMissingVariables) {
    static cvar fps = CVAR_INIT(test_max_fps, "80", 1, 0);
    Cvar_RegisterVariable(&fps);
    // Numbers are stored as text with six decimals, so 0.5 becomes "0.500000" and the whole number
    // 80 becomes "80.000000".
    Cvar_SetNumber("test_max_fps", 0.5f);
    EXPECT_STREQ(fps.string, "0.500000");
    EXPECT_FLOAT_EQ(fps.value, 0.5f);
    Cvar_SetNumber("test_max_fps", 80);
    EXPECT_STREQ(fps.string, "80.000000");

    // The variable's own text as the new value survives the replacement.
    Cvar_Set("test_max_fps", fps.string);
    EXPECT_STREQ(fps.string, "80.000000");

    captured.clear();
    Cvar_Set("test_missing", "1");
    EXPECT_EQ(captured, "Cvar_Set: variable test_missing not found\n");
}

TEST_F(CvarTest, DeathmatchAndCoopExcludeEachOther) {
    // The rows run in order and each starts from the state the last one left. Setting coop to "2"
    // while deathmatch is "1" clears deathmatch and keeps the text "2", not a normalised "1".
    struct { const char *name, *text, *deathmatch, *coop; } cases[] = {
        {"coop", "1", "0", "1"},
        {"deathmatch", "1", "1", "0"},
        {"coop", "2", "0", "2"},
        {"deathmatch", "0", "0", "2"},   // zero leaves the other alone
        {"coop", "0", "0", "0"},
    };
    for (auto &c : cases) {
        Cvar_Set(c.name, c.text);
        EXPECT_STREQ(Cvar_GetString("deathmatch"), c.deathmatch) << c.name << " " << c.text;
        EXPECT_STREQ(Cvar_GetString("coop"), c.coop) << c.name << " " << c.text;
    }
}

TEST_F(CvarTest, RunTimeCreationAppliesFlagsAndTheInfoRule) {
    // A run-time value goes through a different reader from a compiled-in default: "1e2" is 100
    // here, while Cvar_DefaultValue stops at the e.
    cvar *v = Cvar_Create("rt_plain", "1e2", 0);
    ASSERT_NE(v, nullptr);
    EXPECT_FLOAT_EQ(v->value, 100);           // plain decimal: exponent understood
    EXPECT_FALSE(v->archive || v->server || v->user);
    EXPECT_EQ(Cvar_Create("rt_plain", "5", CVAR_FLAG_ARCHIVE | CVAR_FLAG_USER), v);
    EXPECT_STREQ(v->string, "1e2");           // returned unchanged ...
    EXPECT_TRUE(v->archive);                  // ... with flags added, user bit excepted
    EXPECT_FALSE(v->user);
    EXPECT_EQ(Cvar_Create("rt_none", nullptr, 0), nullptr);

    captured.clear();
    // With the server or info flag, a value holding a semicolon or backslash is refused before
    // anything is made. Each refusal prints one line, and the later lookup shows that no half-made
    // variable stays in the list.
    EXPECT_EQ(Cvar_Create("rt_info", "a;b", CVAR_FLAG_SERVER), nullptr);
    EXPECT_EQ(Cvar_Create("rt_info", "a\\b", CVAR_FLAG_INFO), nullptr);
    EXPECT_EQ(captured, "invalid info cvar value\ninvalid info cvar value\n");
    EXPECT_EQ(Cvar_Find("rt_info"), nullptr);

    cvar *h = Cvar_SetWithFlags("rt_hex", "0x10", CVAR_FLAG_SERVER);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->value, 0);                   // no hexadecimal form
    EXPECT_TRUE(h->server);
    // Passing 0 as flags changes the value and leaves the server flag set; the leading spaces are
    // skipped when the number is read.
    Cvar_SetWithFlags("rt_hex", "  -2.5", 0);
    EXPECT_FLOAT_EQ(h->value, -2.5f);
    EXPECT_TRUE(h->server);                   // never cleared

    cvar *u = Cvar_SetUser("rt_user", "3");
    ASSERT_NE(u, nullptr);
    EXPECT_TRUE(u->user);
    // Comparing addresses, not text, is what shows that setting an equal value allocates nothing
    // new.
    const char *before = u->string;
    Cvar_SetUser("rt_user", "3");
    EXPECT_EQ(u->string, before);             // equal text is not replaced
    Cvar_SetUser("rt_user", "x\"y");          // not archive or server: accepted
    EXPECT_STREQ(u->string, "x\"y");

    captured.clear();
    Cvar_SetUser("rt_plain", "a\"b");         // archive: refuses a non-info value
    EXPECT_EQ(captured, "invalid info cvar value\n");
    EXPECT_STREQ(v->string, "1e2");

    // Words such as "inf" and quoted characters give 0. Reading stops at the first character that
    // does not fit: "+7.25e-1x" is 0.725 with the x ignored, and "3e" is 3 because the exponent
    // has no digits.
    EXPECT_EQ(Cvar_PlainNumber("inf"), 0);
    EXPECT_EQ(Cvar_PlainNumber("nan"), 0);
    EXPECT_EQ(Cvar_PlainNumber("'A"), 0);
    EXPECT_FLOAT_EQ(Cvar_PlainNumber("+7.25e-1x"), 0.725f);
    EXPECT_FLOAT_EQ(Cvar_PlainNumber("3e"), 3);
}

TEST_F(CvarTest, EndlessCreationStopsBeforeTheZoneIsFull) {
    std::string value(1000, 'v');
    int created = 0;
    // Each value takes over 1000 bytes of zone, so creation must end by returning null. The bound
    // of 100000 turns an endless loop into a failed test.
    while (Cvar_Create(("fill" + std::to_string(created)).c_str(), value.c_str(), 0)) {
        ASSERT_LT(++created, 100000);
    }
    EXPECT_GT(created, 10);
    EXPECT_NE(captured.find("zone memory low"), std::string::npos);
    // Creation stops while some zone is left, so an existing variable can still be given new text
    // after the refusal. The heap check then confirms that the zone's structure survived being
    // filled.
    Cvar_Set("fill0", "still works");
    EXPECT_STREQ(Cvar_GetString("fill0"), "still works");
    Z_CheckHeap();
}

TEST_F(CvarTest, ArchivedVariablesReadBackAsTheSameSingleCommand) {
    Cvar_SetWithFlags("cfg_both", "1", CVAR_FLAG_ARCHIVE | CVAR_FLAG_USER);
    // This value would break out of its quotes if written as it stands. On output the double quote
    // becomes a single one and the newline and \x01 are dropped, leaving x';quity inside one
    // quoted argument.
    Cvar_SetWithFlags("cfg_evil", "x\";quit\n\x01y", CVAR_FLAG_ARCHIVE);
    // A name with a semicolon and a space has to be quoted too, or the line would split into
    // several words or commands when read back.
    Cvar_SetUser("cfg;odd name", "2");

    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    Cvar_WriteArchived(f);
    long size = ftell(f);
    // The stream was just written, so it must be repositioned before it can be read; ftell has to
    // come first, while the position still equals the length.
    rewind(f);
    std::string text(static_cast<size_t>(size), '\0');
    ASSERT_EQ(fread(text.data(), 1, text.size(), f), text.size());
    fclose(f);

    // Made at run time and archived: the one `set` line that makes it again.
    EXPECT_NE(text.find("set cfg_both \"1\" a\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("cfg_both \"1\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("set cfg_evil \"x';quity\" a\n"), std::string::npos) << text;
    EXPECT_NE(text.find("set \"cfg;odd name\" \"2\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("set rt_plain"), std::string::npos);   // archive only
}

TEST_F(CvarTest, CompletionFindsPrefixesCaseSensitively) {
    Cvar_Create("cmpl_alpha", "1", 0);
    Cvar_Create("cmpl_beta", "1", 0);
    EXPECT_EQ(Cvar_CountVariables("cmpl_"), 2);
    EXPECT_EQ(Cvar_CountVariables("CMPL_"), 0);
    EXPECT_STREQ(Cvar_CompleteVariable("cmpl_b"), "cmpl_beta");
    // An empty prefix matches nothing here, although it is a prefix of every name. The count below
    // follows the same rule.
    EXPECT_EQ(Cvar_CompleteVariable(""), nullptr);
    EXPECT_EQ(Cvar_CountVariables(""), 0);

    captured.clear();
    Cvar_ListVariables("cmpl_");
    // Newest first, each padded to 20 columns; the listing ends with a blank line.
    EXPECT_EQ(captured, "cmpl_beta           cmpl_alpha          \n\n");
}

TEST_F(CvarTest, QueryAndAssignmentByName) {
    Cvar_Create("qa_var", "abc", 0);
    EXPECT_EQ(Run("qa_var\n"), "\"qa_var\" is \"abc\"\n");
    Run("qa_var \"two words\"\n");
    EXPECT_STREQ(Cvar_GetString("qa_var"), "two words");
}

// One table: each line runs through the buffer; then the variable's text and
// the printed text are checked.
TEST_F(CvarTest, ScriptArithmeticAndMessages) {
    // inc and dec drop the fraction toward zero first: 2.7 becomes 2 and then 3, -2.7 becomes -2
    // and then -1. dec stops at zero, so both 0 and 0.5 end as "0".
    Cvar_Create("s_pos", "2.7", 0);
    Cvar_Create("s_neg", "-2.7", 0);
    Cvar_Create("s_zero", "0", 0);
    Cvar_Create("s_half", "0.5", 0);
    Cvar_Create("s_bits", "0", 0);
    Cvar_Create("s_frac", "5.5", 0);
    Cvar_Create("s_src", "-9.9", 0);
    Cvar_Create("s_dst", "1", 0);
    Cvar_Create("s_tog", "0", 0);
    // Rows build on each other. Bit numbers wrap at 32: accum 33 sets bit 1, giving 2, and -1
    // means bit 31. reset 2 on 5 clears the 4 and leaves 1. Where a name is missing or the
    // arguments are wrong, the checked variable shows that nothing else changed.
    struct { const char *line, *var, *text, *printed; } cases[] = {
        {"inc s_pos", "s_pos", "3", ""},
        {"inc s_neg", "s_neg", "-1", ""},
        {"dec s_zero", "s_zero", "0", ""},
        {"dec s_half", "s_half", "0", ""},
        {"accum s_bits 33", "s_bits", "2", ""},
        {"reset s_bits 1", "s_bits", "0", ""},
        {"accum s_bits -1", "s_bits", "-2147483648", ""},   // bit 31
        {"reset s_frac 1", "s_frac", "5", ""},
        {"reset s_frac 2", "s_frac", "1", ""},
        {"accum s_frac x1", "s_frac", "1", "usage: accum <dst> <bit>\n"},
        {"reset s_frac 1.5", "s_frac", "1", "usage: reset <dst> <bit>\n"},
        {"mov s_dst s_src", "s_dst", "-9", ""},
        {"mov s_nope s_src", "s_dst", "-9", "'s_nope' or not found\n"},
        {"mov s_dst s_nope", "s_dst", "-9", "'s_nope' or not found\n"},
        {"mov s_nope1 s_nope2", "s_dst", "-9", "'s_nope1' or not found\n"},
        {"accum s_nope 1", "s_dst", "-9", "'s_nope' or not found\n"},
        {"reset s_nope 1", "s_dst", "-9", "'s_nope' or not found\n"},
        {"inc s_nope", "s_dst", "-9", "'s_nope' not found\n"},
        {"dec s_nope", "s_dst", "-9", "'s_nope' not found\n"},
        {"toggle s_tog", "s_tog", "1", ""},
        {"toggle s_tog", "s_tog", "0", ""},
        {"toggle s_nope", "s_tog", "0", "Cvar_Set: variable s_nope not found\n"},
        {"inc", "s_tog", "0", "usage: inc <variable>\n"},
        {"dec a b", "s_tog", "0", "usage: dec <variable>\n"},
        {"mov s_dst", "s_tog", "0", "usage: mov <dst> <src>\n"},
        {"accum s_dst", "s_tog", "0", "usage: accum <dst> <bit>\n"},
        {"reset", "s_tog", "0", "usage: reset <dst> <bit>\n"},
        {"toggle", "s_tog", "0", "toggle <cvar> : toggle cvar\n"},
        {"trigger", "s_tog", "0", "usage: trigger <trig> \n"},
        {"set s_new 12", "s_new", "12", ""},
        {"set s_new 13 u", "s_new", "12", "flags can only be 'a' or 's'\n"},
        {"set s_new", "s_new", "12", "usage: set <variable> <value> [u / s]\n"},
        {"set s_arch 4 a", "s_arch", "4", ""},
        {"# set s_new 99", "s_new", "12", ""},
        {"decho hidden", "s_new", "12", ""},
    };
    for (auto &c : cases) {
        std::string line = std::string(c.line) + "\n";
        EXPECT_EQ(Run(line.c_str()), c.printed) << c.line;
        EXPECT_STREQ(Cvar_GetString(c.var), c.text) << c.line;
    }
    cvar *created = Cvar_Find("s_new");
    ASSERT_NE(created, nullptr);
    // set without a letter marks the variable as user; with "a" it is archived and the user mark
    // stays off.
    EXPECT_TRUE(created->user);
    EXPECT_TRUE(Cvar_Find("s_arch")->archive);
    EXPECT_FALSE(Cvar_Find("s_arch")->user);

    // decho prints when developer is nonzero; the table's "decho hidden" row ran while it was "0".
    // Each argument is followed by a space, the last one included.
    Cvar_Set("developer", "1");
    EXPECT_EQ(Run("decho shown \"two words\"\n"), "shown two words \n");
}

TEST_F(CvarTest, CvarlistMarksFlags) {
    Cvar_SetWithFlags("list_srv", "1", CVAR_FLAG_SERVER | CVAR_FLAG_ARCHIVE | CVAR_FLAG_USER);
    int count = 0;
    // Start-up registers variables of its own, so the expected total is counted from the list, not
    // written as a fixed number.
    for (cvar *v = cvar_vars; v; v = v->next) count++;
    std::string out = Run("cvarlist\n");
    // rfind with position 0 matches at the very start or not at all, which makes it a prefix test.
    // The marks are * for archive, S for server and U for user; an unmarked line has spaces in
    // their place.
    EXPECT_EQ(out.rfind("*SU list_srv \"1\"\n", 0), 0u) << out;   // newest first
    EXPECT_NE(out.find("    developer \"0\"\n"), std::string::npos);
    EXPECT_NE(out.find("\n" + std::to_string(count) + " cvars\n"), std::string::npos);
}

TEST_F(CvarTest, DoifComparesTextOrNumbers) {
    // A true condition pushes 1 and a false one -1. A single = compares text, so 1 and 1.0 differ,
    // while == compares numbers and takes 0x10 as 16.
    struct { const char *line; int pushed; } cases[] = {
        {"doif abc = abc", 1}, {"doif 1 == 1.0", 1}, {"doif 1 = 1.0", -1},
        {"doif 2 < 3", 1},     {"doif 3 < 2", -1},   {"doif 3 > 2", 1},
        {"doif 2 <= 2", 1},    {"doif 2 >= 3", -1},  {"doif 0x10 == 16", 1},
    };
    for (auto &c : cases) {
        Run((std::string(c.line) + "\n").c_str());
        EXPECT_EQ(Cmd_CondDepth(), 1) << c.line;
        EXPECT_EQ(Cmd_CondTop(), c.pushed) << c.line;
        // No endif is run here, so the block is popped by hand. Left in place, a false one would
        // make the next doif part of a skipped branch.
        Cmd_CondPop();
    }
    // An unknown operator or a missing operand prints usage and pushes nothing, as the depth check
    // at the end shows.
    EXPECT_EQ(Run("doif 1 != 1\n"),
              "doif val1 <|>|=|<=|>=|== val2 : your typical if statement\n");
    EXPECT_EQ(Run("doif 1 =\n"), "doif val1 <|>|=|<=|>= val2 : your typical if statement\n");
    EXPECT_EQ(Cmd_CondDepth(), 0);
}

TEST_F(CvarTest, NestedDoifBlocksRunOnlyTakenBranches) {
    Cvar_Create("nest_v", "5", 0);
    std::string out = Run(
        "doif 1 == 2\n"
        "  echo wrong-outer\n"
        "  doif 1 == 1\n"            // inside a skipped branch: pushes -2
        "    echo wrong-inner\n"
        "  else\n"                   // does not flip a -2 block
        "    echo wrong-inner-else\n"
        "  endif\n"
        "else\n"
        "  echo outer-else\n"
        "  doif nest_v = nest_v\n"
        "    inc nest_v\n"
        "  else\n"
        "    dec nest_v\n"
        "  endif\n"
        "endif\n"
        "echo after\n");
    // The outer condition is false, so its else runs, and inside that branch the inc is taken
    // once: 5 becomes 6. echo, like decho, puts a space after each word.
    EXPECT_EQ(out, "outer-else \nafter \n");
    EXPECT_STREQ(Cvar_GetString("nest_v"), "6");
    EXPECT_EQ(Cmd_CondDepth(), 0);

    // With depth 0, else and endif are not commands.
    EXPECT_EQ(Run("endif\n"), "Unknown command \"endif\"\n");
}

TEST_F(CvarTest, DoifStackOverflowPrintsAndTheLastEndifPopsLevelOneHundred) {
    std::string script;
    // One doif more than the stack holds. The 101st prints the warning and adds no level, so the
    // depth stays at 100 and a single endif brings it to 99.
    for (int i = 0; i < 101; i++) script += "doif 1 == 1\n";
    std::string out = Run(script.c_str());
    EXPECT_NE(out.find("doif: Stack overflow. The following execution will be erroneous.\n"),
              std::string::npos);
    EXPECT_EQ(Cmd_CondDepth(), 100);
    Run("endif\n");
    EXPECT_EQ(Cmd_CondDepth(), 99);
}

} // namespace
