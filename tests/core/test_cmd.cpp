// Command buffer and line runner: cutting lines at ";" and newlines, argument
// splitting, alias expansion order, wait, stuffcmds, the doif/else/endif
// skipping, buffer overflow limits, self-expanding aliases, registration rules
// and the forwarding message of an unconnected client.
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Console text collected by the hook that SetUp installs. The hook only appends, so a test clears
// this before it checks a message from a direct call.
std::string output;
std::vector<std::vector<std::string>> calls;   // the arguments of every testargs run
std::string rest_of_line;

// Cmd_ArgsRest gives null when the command has no arguments, and a std::string cannot be built
// from null, hence the marker text that ArgumentsAndTheirLimits expects.
void TestArgs_f() {
    std::vector<std::string> args;
    for (int i = 0; i < Cmd_ArgCount(); i++) args.push_back(Cmd_Arg(i));
    calls.push_back(args);
    rest_of_line = Cmd_ArgsRest() ? Cmd_ArgsRest() : "<none>";
}

void SetArgs(std::vector<const char *> args) {
    // Static, so the array of pointers outlives this call. The strings themselves belong to the
    // caller, and the empty entry put in front fills slot 0, which the argument search skips.
    static std::vector<const char *> keep;
    keep = std::move(args);
    keep.insert(keep.begin(), "");
    COM_SetArgs(static_cast<int>(keep.size()), keep.data());
}

struct CmdTest : ::testing::Test {
    FatalCatcher fatal;
    void SetUp() override {
        const int size = 8 << 20;
        // 8 MiB, allocated once per process and handed to Memory_Init again by each test. The size
        // is a multiple of 64, as aligned_alloc requires.
        static void *block = aligned_alloc(64, size);
        SetArgs({});
        Host_ResetSharedState();
        Cvar_ResetList();
        Con_ResetState();
        Memory_Init(block, size);
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        // Must come while host_initialized is false, since a later registration is fatal, as
        // RegistrationRules shows. The output hook goes in after all set-up calls, so their
        // messages are not collected.
        Cmd_AddCommand("testargs", TestArgs_f);
        con_output_hook = [](const char *text) { output += text; };
        output.clear();
        calls.clear();
    }
    void TearDown() override {
        con_output_hook = nullptr;
        SetArgs({});
    }
    // Runs the buffer once and returns only what this run printed. Text held back by wait stays in
    // the buffer, and calls keeps growing over several runs.
    std::string Run(const char *text) {
        output.clear();
        Cbuf_AddText(text);
        Cbuf_RunPending();
        return output;
    }
};

TEST_F(CmdTest, QuotedSemicolonStaysInOneLine) {
    Run("testargs k \"say a;b\"\n");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"testargs", "k", "say a;b"}));
    EXPECT_EQ(rest_of_line, "k \"say a;b\"");

    // echo prints each argument followed by a space and then the newline, which explains the blank
    // before the line end here and in the tests below.
    EXPECT_EQ(Run("echo \"x;y\"\n"), "x;y \n");
    EXPECT_EQ(Run("echo one;echo two"), "one \ntwo \n");
}

// The cut gives two lines, testargs "a and b". The open quote runs to the end of the first, so its
// argument is a; in the second the quote is part of the word and shows up in the message.
TEST_F(CmdTest, NewlineInsideQuotesEndsTheLine) {
    std::string out = Run("testargs \"a\nb\"\n");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"testargs", "a"}));
    EXPECT_EQ(out, "Unknown command \"b\"\"\n");
}

TEST_F(CmdTest, ArgumentsAndTheirLimits) {
    Cmd_RunLine("testargs one", 1);
    EXPECT_EQ(std::string(Cmd_Arg(5)), "");
    EXPECT_EQ(std::string(Cmd_Arg(-1)), "");
    EXPECT_EQ(rest_of_line, "one");
    Cmd_RunLine("testargs", 1);
    EXPECT_EQ(rest_of_line, "<none>");

    std::string line = "testargs";
    for (int i = 0; i < 100; i++) line += " w" + std::to_string(i);
    Cmd_RunLine(line.c_str(), 1);
    EXPECT_EQ(Cmd_ArgCount(), MAX_ARGS);
    // The command name takes index 0, so word wN sits at N + 1. The last one kept, w78, is at
    // index 79, and the words after it are dropped.
    EXPECT_EQ(std::string(Cmd_Arg(MAX_ARGS - 1)), "w78");

    Cmd_SplitArgs("give ITEM Rocket");
    EXPECT_EQ(Cmd_CheckParm("rocket"), 2);
    EXPECT_EQ(Cmd_CheckParm("give"), 0);   // index 0 is not searched
    EXPECT_THROW(Cmd_CheckParm(nullptr), FatalError);
}

TEST_F(CmdTest, AliasTextRunsBeforeWhatFollowsIt) {
    Run("alias two \"echo first;echo second\"\n");
    EXPECT_EQ(Run("two;echo third\n"), "first \nsecond \nthird \n");
    // The words are joined again with a space after each and a newline at the end, so an alias
    // without text holds just "\n".
    EXPECT_EQ(std::string(Cmd_AliasValue("two")), "echo first;echo second \n");

    // Lookup ignores case, replacement and removal use the exact name.
    EXPECT_EQ(Run("TWO\n"), "first \nsecond \n");
    Run("alias two \"echo changed\"\n");
    EXPECT_EQ(Run("two\n"), "changed \n");
    Run("unalias Two\n");
    EXPECT_EQ(Run("two\n"), "changed \n");
    Run("unalias two\n");
    EXPECT_EQ(Run("two\n"), "Unknown command \"two\"\n");

    EXPECT_EQ(Run("alias empty\n"), "");
    EXPECT_EQ(std::string(Cmd_AliasValue("empty")), "\n");
    Run("unaliasall\n");
    EXPECT_EQ(Cmd_AliasValue("empty"), nullptr);
    EXPECT_EQ(Run("unalias\n"), "unalias <name> : delete alias\n");
}

TEST_F(CmdTest, AliasNameLength) {
    std::string ok(31, 'n'), too_long(32, 'n');
    EXPECT_EQ(Run(("alias " + ok + " echo hi\n").c_str()), "");
    EXPECT_NE(Cmd_AliasValue(ok.c_str()), nullptr);
    EXPECT_EQ(Run(("alias " + too_long + " echo hi\n").c_str()), "Alias name is too long\n");
    EXPECT_EQ(Cmd_AliasValue(too_long.c_str()), nullptr);
}

TEST_F(CmdTest, WaitDelaysOnlyWhatFollows) {
    EXPECT_EQ(Run("echo a;wait;echo b\n"), "a \n");
    // "echo b\n" is 7 bytes: the separator after wait is already gone, and the next run starts
    // straight at echo.
    EXPECT_EQ(Cbuf_PendingSize(), 7);
    output.clear();
    Cbuf_RunPending();
    EXPECT_EQ(output, "b \n");
    EXPECT_EQ(Cbuf_PendingSize(), 0);
}

TEST_F(CmdTest, StuffCmdsCutsAtPlusAndMinus) {
    // A "-" ends a command even inside a word, so foo-bar gives foo with no space after it: 8 + 1
    // + 3 + 1 = 13 bytes. The switch -dedicated and its 8 are dropped.
    SetArgs({"+testargs", "start", "-dedicated", "8", "+testargs", "2", "+testargs", "foo-bar"});
    Cmd_RunLine("stuffcmds", 1);
    // "testargs start \ntestargs 2 \ntestargs foo\n"
    EXPECT_EQ(Cbuf_PendingSize(), 16 + 12 + 13);
    Cbuf_RunPending();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"testargs", "start"}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"testargs", "2"}));
    EXPECT_EQ(calls[2], (std::vector<std::string>{"testargs", "foo"}));
    EXPECT_EQ(Run("stuffcmds now\n"), "stuffcmds : execute command line parameters\n");
}

TEST_F(CmdTest, StuffCmdsGoesBeforePendingText) {
    SetArgs({"+echo", "early"});
    EXPECT_EQ(Run("stuffcmds;echo late\n"), "early \nlate \n");
}

TEST_F(CmdTest, ConditionalBlocksAreSkipped) {
    // 1 marks a branch that runs; else turns it to -1, and a block opened while skipping gets -2,
    // which else leaves alone so that nested text cannot start to run.
    Cmd_CondPush(1);
    EXPECT_EQ(Run("echo yes\n"), "yes \n");
    EXPECT_EQ(Run("else\necho no\n"), "");
    EXPECT_EQ(Cmd_CondTop(), -1);
    // A doif inside a skipped branch opens a block whose else does not flip.
    Run("doif 1 = 1\n");
    EXPECT_EQ(Cmd_CondDepth(), 2);
    EXPECT_EQ(Cmd_CondTop(), -2);
    EXPECT_EQ(Run("ELSE\necho nested\n"), "");
    EXPECT_EQ(Cmd_CondTop(), -2);
    Run("endif\n");
    EXPECT_EQ(Cmd_CondDepth(), 1);
    EXPECT_EQ(Run("echo still skipped\nendif\necho after\n"), "after \n");
    EXPECT_EQ(Cmd_CondDepth(), 0);
    EXPECT_EQ(Run("else\n"), "Unknown command \"else\"\n");
    EXPECT_EQ(Run("endif\n"), "Unknown command \"endif\"\n");

    // Overflow and underflow only print.
    for (int i = 0; i < MAX_COND_DEPTH; i++) Cmd_CondPush(1);
    output.clear();
    Cmd_CondPush(1);
    EXPECT_EQ(output, "doif: Stack overflow. The following execution will be erroneous.\n");
    EXPECT_EQ(Cmd_CondDepth(), MAX_COND_DEPTH);
    for (int i = 0; i < MAX_COND_DEPTH; i++) Cmd_CondPop();
    output.clear();
    Cmd_CondPop();
    EXPECT_EQ(output, "doif: Stack underflow. Too many endifs?\n");
}

TEST_F(CmdTest, BufferOverflowKeepsPendingText) {
    Cbuf_AddText("echo kept\n");
    // The pending line takes 10 bytes, so the sum is exactly CBUF_SIZE, one more than fits. Both
    // calls must refuse the whole text and leave the buffer as it was.
    std::string huge(CBUF_SIZE - 10, 'x');
    output.clear();
    Cbuf_AddText(huge.c_str());
    EXPECT_EQ(output, "Cbuf_AddText: overflow\n");
    output.clear();
    Cbuf_InsertFront(huge.c_str());
    EXPECT_EQ(output.rfind("Cbuf_InsertFront: overflow", 0), 0u) << output;
    EXPECT_EQ(Run(""), "kept \n");

    // Exactly one byte below the size fits.
    std::string fits(CBUF_SIZE - 1, ' ');
    output.clear();
    Cbuf_AddText(fits.c_str());
    EXPECT_EQ(output, "");
    EXPECT_EQ(Cbuf_PendingSize(), CBUF_SIZE - 1);
    Cbuf_RunPending();
    EXPECT_EQ(Cbuf_PendingSize(), 0);
}

TEST_F(CmdTest, LongLineIsCutNotOverrun) {
    std::string line = "testargs " + std::string(3000, 'z') + "\n";
    Run(line.c_str());
    ASSERT_EQ(calls.size(), 1u);
    // One byte goes to the terminator and nine to "testargs ", which leaves the rest of
    // CMD_LINE_SIZE for the argument.
    EXPECT_EQ(calls[0][1].size(), static_cast<size_t>(CMD_LINE_SIZE - 1 - 9));
}

TEST_F(CmdTest, SelfExpandingAliasesAreStopped) {
    // The first alias expands to one new call each time, the second to two, so the pending text
    // grows as well. Both need a limit on expansions to end the run.
    for (const char *script : {"alias a a\na\necho after\n", "alias a \"a;a\"\na\necho after\n"}) {
        std::string out = Run(script);
        EXPECT_NE(out.find("alias expansions"), std::string::npos) << script;
        EXPECT_EQ(out.find("after"), std::string::npos) << "the rest of the run is dropped";
        EXPECT_EQ(Cbuf_PendingSize(), 0);
        EXPECT_EQ(Run("echo next\n"), "next \n");
        Run("unaliasall\n");
    }
}

TEST_F(CmdTest, ClientLinesRunOnlyCommands) {
    Run("alias secret \"echo leaked\"\n");
    output.clear();
    // Origin 0 skips alias expansion, so the name is looked up among commands only and nothing is
    // put into the buffer.
    Cmd_RunLine("secret", 0);
    EXPECT_EQ(output, "Unknown command \"secret\"\n");
    EXPECT_EQ(cmd_origin, 0);
    Cmd_RunLine("testargs x", 0);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(Cbuf_PendingSize(), 0);
}

TEST_F(CmdTest, RegistrationRules) {
    output.clear();
    Cmd_AddCommand("testargs", TestArgs_f);
    EXPECT_EQ(output, "Cmd_AddCommand: testargs already defined\n");
    EXPECT_TRUE(Cmd_IsCommand("testargs"));
    EXPECT_FALSE(Cmd_IsCommand("TESTARGS"));

    static cvar taken = CVAR_INIT(taken_name, "1", 0, 0);
    Cvar_RegisterVariable(&taken);
    output.clear();
    Cmd_AddCommand("taken_name", TestArgs_f);
    EXPECT_EQ(output, "Cmd_AddCommand: taken_name already defined as a var\n");
    EXPECT_FALSE(Cmd_IsCommand("taken_name"));

    host_initialized = true;
    EXPECT_THROW(Cmd_AddCommand("late", TestArgs_f), FatalError);
    host_initialized = false;
}

TEST_F(CmdTest, ForwardingWithoutConnection) {
    EXPECT_EQ(Run("cmd say hi\n"), "Can't \"cmd\", not connected\n");
    EXPECT_EQ(Run("nosuchthing 1 2\n"), "Unknown command \"nosuchthing\"\n");
    EXPECT_EQ(Run("exec\n"), "exec <filename> : execute a script file\n1 ,exec <exec>\n");
}

TEST_F(CmdTest, CompletionHelpers) {
    Cmd_AddCommand("testzzz", TestArgs_f);
    Run("alias testalias echo\n");
    EXPECT_EQ(Cmd_CountCommands("test"), 2);
    EXPECT_EQ(std::string(Cmd_CompleteCommand("testz")), "testzzz");
    // An empty prefix matches nothing here instead of completing to the first command.
    EXPECT_EQ(Cmd_CompleteCommand(""), nullptr);
    EXPECT_EQ(Cmd_CountCommands("Test"), 0);   // case-sensitive
    EXPECT_EQ(Cmd_CountAliases("test"), 1);
    EXPECT_EQ(std::string(Cmd_CompleteAlias("testa")), "testalias");
    output.clear();
    Cmd_ListCommands("test");
    EXPECT_NE(output.find("testzzz"), std::string::npos);
    EXPECT_EQ(output.substr(output.size() - 2), "\n\n");

    std::string list = Run("cmdlist test\n");
    EXPECT_NE(list.find("   testargs\n"), std::string::npos);
    EXPECT_NE(list.find("2 commands beginning with \"test\"\n"), std::string::npos);
}

} // namespace
