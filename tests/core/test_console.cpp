// The console ring: word wrap, carriage return, the coloured set, widths and
// re-flow, notify expiry, condump, the debug log and the colour-code walker.
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/common.h"
#include "core/host.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <dirent.h>
#include <unistd.h>

void CvarconSetup(bool condebug);    // in test_cvar.cpp: fresh pools and registrations
std::string &CvarconCaptured();

namespace {

// Binary mode keeps the bytes as written. A missing file gives an empty text, so a test that
// expects "" needs another check that the file exists.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int Entries(const std::string &path) {
    int n = 0;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) n++;
        closedir(d);
    }
    return n;
}

struct ConsoleTest : ::testing::Test {
    FatalCatcher fatal;
    char saved_gamedir[MAX_OSPATH];
    std::string dir;

    void SetUp() override {
        CvarconSetup(false);
        // Tests point this global at a directory that TearDown removes, so the old value has to
        // come back afterwards.
        memcpy(saved_gamedir, com_gamedir, sizeof saved_gamedir);
        // mkdtemp writes the new name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/kr_console_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        Fresh(640);
    }
    void TearDown() override {
        memcpy(com_gamedir, saved_gamedir, sizeof saved_gamedir);
        console_debug_log = false;
        real_time = 0;
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }
    // An empty ring at the given screen width.
    void Fresh(int screen) {
        console_screen_width = screen;
        // No real width equals -1, so Con_FitToScreen sees a change and lays out the ring again.
        // With an unchanged width it keeps the text, as the end of the resize test shows.
        console_line_width = -1;
        Con_FitToScreen();
        Con_ResetNotify();
        console_column = 0;
    }
    // A ring line as text, trailing blanks removed.
    static std::string Line(int counter) {
        std::string s(Con_LineText(counter), console_line_width);
        // On a line of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so
        // everything is erased and the result is empty.
        return s.erase(s.find_last_not_of(' ') + 1);
    }
    static std::string Current(int back = 0) { return Line(console_current_line - back); }
};

TEST_F(ConsoleTest, WordsWrapAtTheLineWidthAndLongWordsBreak) {
    ASSERT_EQ(console_line_width, 78);
    std::string a75(75, 'a');
    Con_Write("%s hello\n", a75.c_str());   // "hello" would end past column 78
    EXPECT_EQ(Current(1), a75);
    // A newline only ends the line; the ring moves on when the next character is printed. That is
    // why the text just written is still the current line.
    EXPECT_EQ(Current(), "hello");

    std::string b100(100, 'b');
    Con_Write("%s\n", b100.c_str());
    EXPECT_EQ(Current(1), std::string(78, 'b'));
    EXPECT_EQ(Current(), std::string(22, 'b'));

    // 73 + 1 + 4 = 78: fits exactly; the full line wraps by itself, so its
    // newline then leaves an empty line.
    std::string fits(73, 'c');
    Con_Write("%s word\n", fits.c_str());
    EXPECT_EQ(Current(1), fits + " word");
    EXPECT_EQ(Current(), "");
}

TEST_F(ConsoleTest, CarriageReturnStartsTheLineAfresh) {
    Con_Write("first\n");
    Con_Write("abc\rxyz\n");
    EXPECT_EQ(Current(), "xyz");
    EXPECT_EQ(Current(1), "first");
    // The earlier text is wiped, not just overwritten, or "nger text" would remain after "ab".
    Con_Write("longer text\rab\n");
    EXPECT_EQ(Current(), "ab");
    EXPECT_EQ(Current(1), "xyz");
}

TEST_F(ConsoleTest, LeadingByteOneOrTwoSelectsTheColouredSet) {
    Con_Write("\x01hi you\n");
    Con_Write("\x02ok\n");
    Con_Write("plain\n");
    const unsigned char *talk = reinterpret_cast<const unsigned char *>(Con_LineText(console_current_line - 2));
    const unsigned char *col = reinterpret_cast<const unsigned char *>(Con_LineText(console_current_line - 1));
    const unsigned char *plain = reinterpret_cast<const unsigned char *>(Con_LineText(console_current_line));
    const char *want = "hi you";
    // The mark byte takes no cell itself: cell 0 is already the h. Each character of the message
    // gets bit 7, the blank between the words included.
    for (int i = 0; want[i]; i++) EXPECT_EQ(talk[i], want[i] | 0x80) << i;
    EXPECT_EQ(talk[6], ' ');                 // the padding stays plain
    EXPECT_EQ(col[0], 'o' | 0x80);
    EXPECT_EQ(col[1], 'k' | 0x80);
    EXPECT_EQ(plain[0], 'p');
}

TEST_F(ConsoleTest, ScreenWidthSetsLineWidthAndRingSize) {
    // The width is screen / 8 - 2, so 1024 gives 126; 23 gives 0 and falls back to 78, as 0 does.
    // The line counts are 65536 divided by the width, rounded down: 65536 / 126 = 520.
    struct { int screen, width, lines; } cases[] = {
        {0, 78, 840}, {640, 78, 840}, {1024, 126, 520}, {23, 78, 840}, {800, 98, 668},
    };
    for (auto &c : cases) {
        Fresh(c.screen);
        EXPECT_EQ(console_line_width, c.width) << c.screen;
        EXPECT_EQ(console_total_lines, c.lines) << c.screen;
        EXPECT_EQ(console_current_line, c.lines - 1) << c.screen;
    }
}

TEST_F(ConsoleTest, ResizeKeepsTheNewestLinesAtTheBottom) {
    // A time other than 0 makes the notify entries non-zero, so the check below proves that the
    // resize cleared them.
    real_time = 10;
    for (int i = 1; i <= 3; i++) Con_Write("line %d\n", i);
    console_backscroll = 5;
    console_screen_width = 1024;
    Con_FitToScreen();
    EXPECT_EQ(console_line_width, 126);
    EXPECT_EQ(console_current_line, 519);
    EXPECT_EQ(console_backscroll, 0);
    EXPECT_EQ(Current(), "line 3");
    EXPECT_EQ(Current(2), "line 1");
    for (float t : notify_times) EXPECT_EQ(t, 0);

    // A long unfinished line, then a narrower screen: the column must not
    // point past the new line width (nothing is stored outside the ring).
    Con_Write("%s", std::string(100, 'z').c_str());
    console_screen_width = 640;
    Con_FitToScreen();
    // The old line is cut to the new width, not wrapped again, so 22 of the letters are gone.
    EXPECT_EQ(Current(), std::string(78, 'z'));
    EXPECT_EQ(Current(1), "line 3");
    Con_Write("next\n");
    EXPECT_EQ(Current(), "next");

    // The same unknown width twice keeps the text.
    Fresh(0);
    Con_Write("kept\n");
    Con_FitToScreen();
    EXPECT_EQ(Current(), "kept");
}

TEST_F(ConsoleTest, NotifyLinesExpireAndAtMostEightAreShown) {
    int lines[CON_NOTIFY_LINES];
    real_time = 100;
    Con_Write("old\n");
    real_time = 102;
    Con_Write("new\n");
    // The two lines are 2.5 and 0.5 seconds old here and both show. One second later the first is
    // gone, so the limit lies between 2.5 and 3.5 seconds.
    ASSERT_EQ(Con_NotifyLines(102.5, lines), 2);
    EXPECT_EQ(Line(lines[0]), "old");
    ASSERT_EQ(Con_NotifyLines(103.5, lines), 1);   // "old" is 3.5 s old
    EXPECT_EQ(Line(lines[0]), "new");
    EXPECT_EQ(Con_NotifyLines(105.5, lines), 0);

    for (int i = 0; i < 10; i++) Con_Write("n%d\n", i);
    // real_time is still 102, so all ten are fresh; the limit of eight drops n0 and n1, and the
    // rest come oldest first.
    ASSERT_EQ(Con_NotifyLines(102, lines), 8);
    EXPECT_EQ(Line(lines[0]), "n2");
    EXPECT_EQ(Line(lines[7]), "n9");
    Con_ResetNotify();
    EXPECT_EQ(Con_NotifyLines(102, lines), 0);
}

TEST_F(ConsoleTest, CondumpWritesPrintedLinesWithoutBlanksOrColourMarks) {
    strcpy(com_gamedir, dir.c_str());
    std::ofstream(dir + "/condump.txt") << "stale contents\n";
    Con_Write("\x02" "coloured text   \n");
    Con_Write("a\n\nb\n");
    auto &out = CvarconCaptured();
    out.clear();
    Cmd_RunLine("condump", 1);
    EXPECT_EQ(out, "Dumped console text to " + dir + "/condump.txt.\n");
    EXPECT_EQ(ReadFile(dir + "/condump.txt"), "coloured text\na\n\nb\n");
    EXPECT_EQ(Entries(dir), 1);         // no temporary left behind

    // A game directory that cannot hold files.
    std::ofstream(dir + "/plainfile") << "x";
    // A regular file used as a directory makes the open fail for any user, root included, which
    // removing write permission would not.
    strcpy(com_gamedir, (dir + "/plainfile").c_str());
    out.clear();
    Cmd_RunLine("condump", 1);
    EXPECT_NE(out.find("ERROR: couldn't open file.\n"), std::string::npos) << out;
}

TEST_F(ConsoleTest, ClearEmptiesTheRing) {
    Con_Write("something\n");
    Cmd_RunLine("clear", 1);
    for (int i = 0; i < console_total_lines; i++) ASSERT_EQ(Line(i), "") << i;
}

TEST_F(ConsoleTest, DebugLogAppendsEveryMessage) {
    strcpy(com_gamedir, dir.c_str());
    console_debug_log = true;
    Con_Write("logged %d\n", 1);
    Con_Write("logged %d\n", 2);
    console_debug_log = false;
    Con_Write("not logged\n");
    EXPECT_EQ(ReadFile(dir + "/qconsole.log"), "logged 1\nlogged 2\n");
}

TEST_F(ConsoleTest, DeveloperMessagesNeedDeveloper) {
    auto &out = CvarconCaptured();
    Cvar_Set("developer", "0");
    out.clear();
    Con_DevWrite("dev %s\n", "text");
    EXPECT_EQ(out, "");
    Cvar_Set("developer", "1");
    Con_DevWrite("dev %s\n", "text");
    Cvar_Set("developer", "0");
    EXPECT_EQ(out, "dev text\n");
}

TEST_F(ConsoleTest, EditLineSpanKeepsTheCursorVisibleInsideTheLine) {
    // A 640 screen shows 78 columns. Once the cursor reaches that, the start is cursor + 1 - 78,
    // so 255 gives 178 and the cursor sits in the last column. Wide screens are held to the 256
    // characters of the edit line.
    struct { int screen, cursor, start, count; } cases[] = {
        {640, 1, 0, 78}, {640, 77, 0, 78}, {640, 78, 1, 78}, {640, 255, 178, 78},
        {4096, 255, 0, 256},    // 510 columns: the whole line, nothing past it
        {16384, 300, 0, 256},
    };
    for (auto &c : cases) {
        Fresh(c.screen);
        int start, count;
        Con_EditLineSpan(c.cursor, &start, &count);
        EXPECT_EQ(start, c.start) << c.screen << " " << c.cursor;
        EXPECT_EQ(count, c.count) << c.screen << " " << c.cursor;
        EXPECT_LE(start + count, CON_EDIT_LINE_SIZE);
    }
}

TEST_F(ConsoleTest, CondebugCreatesTheStartLogAndLogsEachMessage) {
    strcpy(com_gamedir, dir.c_str());
    // Runs the set-up a second time, now with logging on. com_gamedir is set first because the
    // logs are created in it.
    CvarconSetup(true);
    EXPECT_TRUE(console_debug_log);
    EXPECT_EQ(access((dir + "/PZ1.48.log").c_str(), F_OK), 0);
    Con_Write("to the log\n");
    Con_Shutdown();
    // The start log is created but stays empty; messages go to qconsole.log, beginning with the
    // one printed during set-up.
    EXPECT_EQ(ReadFile(dir + "/PZ1.48.log"), "");
    EXPECT_EQ(ReadFile(dir + "/qconsole.log"), "Console initialized.\nto the log\n");
}

// Cells drawn for a text: the characters and a colour letter per cell
// (w white, r red, g green, b blue, x other).
std::string Drawn(const std::string &text, std::string *colours) {
    // A character needs at most one cell; the extra one keeps the array from being empty for an
    // empty text.
    std::vector<con_cell> cells(text.size() + 1);
    int n = Con_ColourCells(text.data(), static_cast<int>(text.size()), cells.data());
    std::string chars;
    colours->clear();
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(cells[i].cell, i);
        chars += static_cast<char>(cells[i].ch);
        const float *c = cells[i].colour;
        char k = 'x';
        // Exact comparison works because the digits 0 and 9 give exactly 0 and 1. A digit in
        // between falls through to x, which the grey text below relies on.
        if (c[0] == 1 && c[1] == 1 && c[2] == 1) k = 'w';
        else if (c[0] == 1 && c[1] == 0 && c[2] == 0) k = 'r';
        else if (c[0] == 0 && c[1] == 1 && c[2] == 0) k = 'g';
        else if (c[0] == 0 && c[1] == 0 && c[2] == 1) k = 'b';
        *colours += k;
    }
    return chars;
}

TEST_F(ConsoleTest, ColourCodesTakeNoCells) {
    // A colour code swallows seven characters and a reset three, the one after each included: in
    // "&r end" the blank goes too, and in the Rscript text the newline. At the end of the text
    // "&r" has no third character and is drawn.
    struct { std::string text, chars, colours; } cases[] = {
        {"&f9000 Red&r end", "Redend", "rrrwww"},
        {" &f9000 *Failed to load Rscript &r\n", " *Failed to load Rscript ",
         "w" + std::string(24, 'r')},
        {"x&r ", "x", "w"},
        {"&f0901 g&f0091 b", "gb", "gb"},
        {"&fabc0 x", "&fabc0 x", "wwwwwwww"},        // not a code without digits
        {"ab&f900", "ab&f900", "wwwwwww"},           // starts in the last six characters
        {"&f9000 x&r", "x&r", "rrr"},                // a reset needs one more character
        {"&f900", "&f900", "wwwww"},
        {"", "", ""},
    };
    for (auto &c : cases) {
        std::string colours;
        EXPECT_EQ(Drawn(c.text, &colours), c.chars) << c.text;
        EXPECT_EQ(colours, c.colours) << c.text;
    }
    // Only `length` bytes are read: a code cut by the length is plain text.
    std::string colours;
    std::string cut = "xx&f9000 y";
    std::vector<con_cell> cells(cut.size());
    // Five bytes end inside the code, so xx&f9 gives five plain cells.
    EXPECT_EQ(Con_ColourCells(cut.data(), 5, cells.data()), 5);
    EXPECT_EQ(Drawn("&f5550 grey", &colours), "grey");
    EXPECT_EQ(colours, "xxxx");
}

} // namespace
