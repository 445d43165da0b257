// The console edit line (insert and overwrite, cursor keys, backspace and
// delete, a full line), Enter and the history arrows, tab completion over
// commands, variables and aliases, clipboard paste, backscroll keys, the chat
// lines, and the commands that give the keys to the console and the chat lines.
#include "keys_fixture.h"

using namespace keytest;

namespace {

struct ConsoleLineTest : KeysTest {
    void SetUp() override {
        KeysTest::SetUp();
        key_dest = key_console;
    }
    static void Keys(std::initializer_list<int> keys) {
        for (int k : keys) Press(k);
    }
};

TEST_F(ConsoleLineTest, InsertOverwriteAndCursorKeys) {
    Type("abc");
    EXPECT_EQ(EditLine(), "]abc");
    EXPECT_EQ(key_linepos, 4);
    Keys({K_LEFTARROW, K_LEFTARROW});
    Type("X");   // insert mode is on at start
    EXPECT_EQ(EditLine(), "]aXbc");
    EXPECT_EQ(key_linepos, 3);

    Press(K_INS);
    EXPECT_FALSE(key_insert);
    Type("YZW");   // overwrites, then extends at the end
    EXPECT_EQ(EditLine(), "]aXYZW");
    EXPECT_EQ(key_linepos, 6);

    Keys({K_LEFTARROW, K_LEFTARROW, K_BACKSPACE});
    EXPECT_EQ(EditLine(), "]aXZW");
    EXPECT_EQ(key_linepos, 3);
    Press(K_DEL);
    EXPECT_EQ(EditLine(), "]aXW");
    Keys({K_RIGHTARROW, K_DEL});   // at the end: nothing to delete
    EXPECT_EQ(EditLine(), "]aXW");
    for (int i = 0; i < 10; i++) Press(K_LEFTARROW);
    EXPECT_EQ(key_linepos, 1);   // never onto the prompt
    Press(K_BACKSPACE);
    EXPECT_EQ(EditLine(), "]aXW");

    Key_ClearEditLine();
    EXPECT_EQ(EditLine(), "]");
    EXPECT_EQ(key_linepos, 1);
}

TEST_F(ConsoleLineTest, AFullLineStopsAtItsEndAndInsertDropsTheLastCharacter) {
    Type(std::string(300, 'a'));
    EXPECT_EQ(EditLine().size(), 255u);
    EXPECT_EQ(key_linepos, 255);
    Press(K_LEFTARROW);
    Type("Q");
    EXPECT_EQ(EditLine(), "]" + std::string(253, 'a') + "Q");
    Press(K_INS);
    Press(K_LEFTARROW);
    Type("R");   // overwrites the last character
    EXPECT_EQ(EditLine().size(), 255u);
    EXPECT_EQ(EditLine().back(), 'R');
}

TEST_F(ConsoleLineTest, EnterRunsAndPrintsTheLine) {
    Type("echoargs hello there");
    output.clear();
    Press(K_ENTER);
    EXPECT_EQ(output, "]echoargs hello there\n");
    EXPECT_EQ(EditLine(), "]");
    EXPECT_EQ(key_linepos, 1);
    EXPECT_EQ(Flush(), std::vector<std::string>{"echoargs hello there"});
}

TEST_F(ConsoleLineTest, ArrowsRecallHistory) {
    Press(K_UPARROW);   // fresh history: the current, empty line
    EXPECT_EQ(EditLine(), "]");
    EXPECT_EQ(key_linepos, 1);

    Type("one");
    Press(K_ENTER);
    Press(K_ENTER);   // an empty line is skipped by the arrows
    Type("two");
    Press(K_ENTER);
    Flush();

    Press(K_UPARROW);
    EXPECT_EQ(EditLine(), "]two");
    EXPECT_EQ(key_linepos, 4);
    Press(K_UPARROW);
    EXPECT_EQ(EditLine(), "]one");
    Press(K_DOWNARROW);
    EXPECT_EQ(EditLine(), "]two");
    // Back at the current line: the cursor returns to the start, the text stays.
    Press(K_DOWNARROW);
    EXPECT_EQ(key_linepos, 1);
    EXPECT_EQ(EditLine(), "]two");
    Press(K_DOWNARROW);   // already there: nothing
    EXPECT_EQ(key_linepos, 1);
}

TEST_F(ConsoleLineTest, RightArrowAtTheEndCopiesThePreviousLine) {
    Type("abc");
    Press(K_ENTER);
    Flush();
    Keys({K_RIGHTARROW, K_RIGHTARROW});
    EXPECT_EQ(EditLine(), "]ab");
    Keys({K_RIGHTARROW, K_RIGHTARROW});
    EXPECT_EQ(EditLine(), "]abc");
    EXPECT_EQ(key_linepos, 4);
}

TEST_F(ConsoleLineTest, TabCompletesOrLists) {
    Run("alias myalias \"echo hi\"\n");
    static cvar zz_single = CVAR_INIT(zz_single, "0", 0, 0);
    Cvar_RegisterVariable(&zz_single);

    struct Case {
        const char *typed, *line;
    } cases[] = {
        {"echoa", "]echoargs "},          // one command
        {"zz_s", "]zz_single "},          // one variable
        {"myal", "]myalias "},            // one alias
        {"nosuch", "]nosuch"},            // nothing matches: unchanged
    };
    for (const Case &c : cases) {
        Key_ClearEditLine();
        Type(c.typed);
        Press(K_TAB);
        EXPECT_EQ(EditLine(), c.line) << c.typed;
        EXPECT_EQ(key_linepos, static_cast<int>(strlen(c.line))) << c.typed;
    }

    // A command and an alias: the alias wins.
    Run("alias echoalias \"echo hi\"\n");
    Key_ClearEditLine();
    Type("echoa");
    output.clear();
    Press(K_TAB);
    EXPECT_EQ(EditLine(), "]echoalias ");
    EXPECT_EQ(output, "");
}

TEST_F(ConsoleLineTest, TabListsSeveralMatchesUnderTheirHeadings) {
    const std::string rule = "\n\x1d" + std::string(35, '\x1e') + "\x1f\n";

    Type("unbind");   // unbind and unbindall
    output.clear();
    Press(K_TAB);
    EXPECT_EQ(EditLine(), "]unbind");
    EXPECT_EQ(output.rfind(rule + "2 possible commands:\n", 0), 0u) << output;
    EXPECT_NE(output.find("unbindall"), std::string::npos);

    // One command and one variable are listed, not completed.
    Cmd_AddCommand("devcmd", Record_f);
    Run("alias devalias x\nalias devalias2 y\n");
    Key_ClearEditLine();
    Type("dev");
    output.clear();
    Press(K_TAB);
    EXPECT_EQ(EditLine(), "]dev");
    size_t c = output.find("1 possible command:\n"), v = output.find("1 possible variable:\n"),
           a = output.find("2 possible aliases:\n");
    ASSERT_NE(c, std::string::npos) << output;
    ASSERT_NE(v, std::string::npos) << output;
    ASSERT_NE(a, std::string::npos) << output;
    EXPECT_LT(c, v);
    EXPECT_LT(v, a);
    EXPECT_NE(output.find("devcmd", c), std::string::npos);
    EXPECT_NE(output.find("developer", v), std::string::npos);
    EXPECT_NE(output.find("devalias2", a), std::string::npos);
}

std::string clipboard;
size_t FakeClipboard(char *out, size_t size) {
    size_t n = clipboard.size() < size - 1 ? clipboard.size() : size - 1;
    memcpy(out, clipboard.data(), n);
    out[n] = 0;
    return n;
}

TEST_F(ConsoleLineTest, CtrlVPastesTheFirstLineOfPrintableText) {
    key_clipboard_reader = FakeClipboard;
    clipboard = "he\x01llo w\xc3\xb6rld\r\nsecond line";
    Type("ab");
    Press(K_LEFTARROW);
    Key_Event(K_CTRL, true);
    Press('v');
    Key_Event(K_CTRL, false);
    EXPECT_EQ(EditLine(), "]abhello wrld");
    EXPECT_EQ(key_linepos, 13);   // at the new end

    Type("v");   // without CTRL it is a letter
    EXPECT_EQ(EditLine(), "]abhello wrldv");

    clipboard = std::string(400, 'x');
    Key_ClearEditLine();
    Key_Event(K_CTRL, true);
    Key_Event(K_SHIFT, true);
    Press('v');   // shifted to 'V': pastes too
    Key_Event(K_SHIFT, false);
    Key_Event(K_CTRL, false);
    EXPECT_EQ(EditLine(), "]" + std::string(254, 'x'));
    EXPECT_EQ(key_linepos, 255);
}

TEST_F(ConsoleLineTest, ClipboardWithoutVideoIsEmpty) {
    char text[16] = "junk";
    EXPECT_EQ(Sys_GetClipboardText(text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
    Key_Event(K_CTRL, true);
    Press('v');
    Key_Event(K_CTRL, false);
    EXPECT_EQ(EditLine(), "]");
}

TEST_F(ConsoleLineTest, BackscrollKeys) {
    // No screen yet: the oldest place is every ring line but the newest.
    const int oldest = console_total_lines - 1;
    struct Step {
        int key, backscroll;
    } steps[] = {
        {K_PGUP, 20}, {K_MWHEELUP, 40}, {K_PGDN, 38}, {K_MWHEELDOWN, 36}, {K_END, 0},
        {K_PGDN, 0}, {K_HOME, oldest}, {K_PGUP, oldest}, {K_MWHEELDOWN, oldest - 2},
    };
    for (const Step &s : steps) {
        Press(s.key);
        EXPECT_EQ(console_backscroll, s.backscroll) << s.key;
    }
    EXPECT_EQ(EditLine(), "]");
}

TEST_F(ConsoleLineTest, ChatLineSendsSay) {
    Run("messagemode\n");
    EXPECT_EQ(key_dest, key_message);
    Type("hi theree");
    Keys({K_BACKSPACE, K_LEFTARROW, K_F1});   // only backspace edits
    Key_Event(K_SHIFT, true);
    Press('1');
    Key_Event(K_SHIFT, false);
    EXPECT_STREQ(chat_buffer, "hi there!");
    Press(K_ENTER);
    EXPECT_EQ(key_dest, key_game);
    EXPECT_STREQ(chat_buffer, "");
    EXPECT_EQ(Flush(), std::vector<std::string>{"say hi there!"});
    EXPECT_EQ(EditLine(), "]");   // the console line saw none of it

    Run("messagemode2\n");
    Type(std::string(40, 'z'));
    EXPECT_EQ(strlen(chat_buffer), 31u);
    Press(K_ENTER);
    EXPECT_EQ(Flush(), std::vector<std::string>{"say_team " + std::string(31, 'z')});
}

TEST_F(ConsoleLineTest, ChatQuoteCannotEndTheSayArgument) {
    Run("messagemode\n");
    Type("a\"; echoargs injected; \"");
    Press(K_ENTER);
    EXPECT_EQ(Flush(), std::vector<std::string>{"say a'; echoargs injected; '"});
}

TEST_F(ConsoleLineTest, CommandChatLineSaysAndRuns) {
    Run("messagemode3\n");
    EXPECT_EQ(key_dest, key_cmdmessage);
    Type("echoargs x");
    EXPECT_STREQ(chat_buffer, "echoargs x");
    EXPECT_EQ(EditLine(), "]echoargs x");
    Press(K_ENTER);
    EXPECT_EQ(key_dest, key_game);
    EXPECT_EQ(Flush(), (std::vector<std::string>{"say_team echoargs x", "echoargs x"}));
}

TEST_F(ConsoleLineTest, CommandsMoveTheKeys) {
    struct { key_destination before; const char *line; key_destination after; } cases[] = {
        {key_game, "toggleconsole", key_console},
        {key_menu, "toggleconsole", key_console},
        {key_console, "toggleconsole", key_menu},   // not connected: the main menu opens
        {key_game, "messagemode", key_message},
        {key_game, "messagemode2", key_message},
        {key_game, "messagemode3", key_cmdmessage},
    };
    for (auto &c : cases) {
        key_dest = c.before;
        notify_times[3] = 5;
        Cmd_RunLine(c.line, 1);
        EXPECT_EQ(key_dest, c.after) << c.line;
    }
    EXPECT_EQ(notify_times[3], 5);         // only toggleconsole resets notify times
    Cmd_RunLine("toggleconsole", 1);
    EXPECT_EQ(notify_times[3], 0);
    key_dest = key_game;
}

} // namespace
