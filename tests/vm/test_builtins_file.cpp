// The file built-ins on a game directory made for each test: writing,
// appending and reading lines, names that would leave the directory, the
// program's own handle table, the ini reader (also inside a pack) and the
// text-file search with its bounds.
#include "test_builtins.h"
#include "kit/pak.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

using bitest::BuiltinTest;
using bitest::Captured;

namespace {

namespace fs = std::filesystem;

// put() also writes an empty string, which must add nothing to the file. load() sets r to
// "untouched" first, so a null result can be told from one that was never stored.
const char *kProgram = R"(
string name, line, sec, key, r;
float mode, h, n;
void open() { h = FileOpen(name, mode); }
void close() { FileClose(h); }
void put() { FilePutString(h, line, "\r\n"); FilePutString(h, ""); }
void get() { line = FileGetLine(h); }
void ini() { r = ReadIniValue(name, sec, key); }
void load() { r = "untouched"; r = LoadTextFile(name); }
void search() { r = FindInTextFile(key); }
)";

// The game directory sits one level below the temporary directory, so tests can place files just
// outside it and look for escapes there. TearDown closes the program's files before the file
// system is shut down and the tree removed, and leaves the base fixture, which owns the remaining
// state, for last.
struct FileTest : BuiltinTest {
    std::string base, game;
    void SetUp() override {
        BuiltinTest::SetUp();
        base = kit::MakeTempDir("kestrune-builtins");
        game = base + "/kx1";
        kit::MakeDirs(game);
        std::string error;
        // The pack has to exist before FS_AddGameDir is called for its directory. [Audio] stands
        // on one line with its key and its end marker, so the ini reader has to go by words and
        // not by lines.
        ASSERT_TRUE(kit::WritePak(game + "/packa.pak",
                                  {{"cfg/game.ini", Bytes("[Video]\n width 640\n height 480\n[EndSection]\n"
                                                          "[Audio] volume 7 [EndSection]\n")}},
                                  &error))
            << error;
        FS_Shutdown();
        FS_AddGameDir(game.c_str());
        Load(kProgram, false);
    }
    void TearDown() override {
        PR_CloseProgramFiles();
        FS_Shutdown();
        kit::RemoveTree(base);
        BuiltinTest::TearDown();
    }
    // Hides the base fixture's Bytes, which takes a message buffer; this one turns text into pack
    // contents.
    static std::vector<uint8_t> Bytes(const std::string &s) { return {s.begin(), s.end()}; }
    // Binary mode keeps "\r\n" as two bytes for the comparisons. A file that cannot be opened also
    // reads as an empty string.
    std::string Read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The handle also stays in the program's h, so put and close act on it until another Open or
    // GetLine replaces it.
    float Open(const char *name, float mode) {
        SetS("name", name);
        GF("mode") = mode;
        Run("open");
        return GF("h");
    }
    // A null string and an empty line both come back as ""; where the difference matters, the test
    // looks at the offset in line.
    std::string GetLine(float handle) {
        GF("h") = handle;
        Run("get");
        return GS("line");
    }
};

TEST_F(FileTest, WriteAppendAndReadLines) {
    // Mode 2 starts a new file, 1 appends and 0 reads. The logs directory does not exist yet.
    float h = Open("logs/out.txt", 2);
    ASSERT_GT(h, 0);
    SetS("line", "one");
    Run("put");
    Run("close");
    EXPECT_EQ(Read(game + "/logs/out.txt"), "one\r\n") << "the directory is created";

    h = Open("logs/out.txt", 1);
    ASSERT_GT(h, 0);
    // Longer than a temporary string on purpose: FilePutString must write all 200 characters,
    // although FileGetLine can return only 127 of them.
    std::string longline(200, 'L');
    SetS("line", longline.c_str());
    Run("put");
    SetS("line", "two");
    Run("put");
    Run("close");
    EXPECT_EQ(Read(game + "/logs/out.txt"), "one\r\n" + longline + "\r\ntwo\r\n") << "append keeps what was there";

    h = Open("logs/out.txt", 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(GetLine(h), "one");
    EXPECT_EQ(GetLine(h), std::string(127, 'L')) << "cut to the temporary string";
    EXPECT_EQ(GetLine(h), "two") << "the rest of a long line is skipped";
    EXPECT_EQ(GetLine(h), "");
    EXPECT_EQ(G("line")->i, 0) << "the end gives the null string";
    GF("h") = h;
    Run("close");

    // Any other mode empties the file.
    h = Open("logs/out.txt", 5);
    GF("h") = h;
    Run("close");
    EXPECT_EQ(Read(game + "/logs/out.txt"), "");
    EXPECT_EQ(Open("missing.txt", 0), -1);
}

TEST_F(FileTest, NamesMustStayInTheGameDirectory) {
    // A parent step, an absolute path, a path that goes down one level and up two, a backslash, a
    // drive-style colon and an empty name. All are refused in reading, appending and writing
    // alike.
    const char *bad[] = {"../escape.txt", "/tmp/kestrune-abs.txt", "sub/../../escape.txt", "a\\b.txt", "c:x.txt", ""};
    for (const char *name : bad) {
        for (float mode : {0.f, 1.f, 2.f}) {
            Captured().clear();
            EXPECT_EQ(Open(name, mode), -1) << name;
            EXPECT_NE(Captured().find("refused unsafe name"), std::string::npos) << name;
        }
    }
    // "../escape.txt" and "sub/../../escape.txt" would both land in base, next to kx1.
    EXPECT_FALSE(fs::exists(base + "/escape.txt"));
    EXPECT_FALSE(fs::exists("/tmp/kestrune-abs.txt"));

    // A file that cannot be created is a message and -1, never the end of the program.
    kit::WriteTextFile(game + "/blocker", "x");
    Captured().clear();
    EXPECT_EQ(Open("blocker/inside.txt", 2), -1);
    EXPECT_NE(Captured().find("Error opening"), std::string::npos);
    // Handle 1 is the first one handed out, so the failed opens before it used up no slot.
    EXPECT_EQ(Open("blocker", 0), 1) << "the table is still usable";
    EXPECT_EQ(Open("", 0), -1);
}

// A symbolic link in the game directory (a mod unpacked from an archive)
// cannot hand the program a file outside it, in any mode; one that stays
// inside is followed.
TEST_F(FileTest, SymbolicLinksCannotLeadOutOfTheGameDirectory) {
    std::string outside = base + "/outside";
    ASSERT_TRUE(kit::MakeDirs(outside));
    ASSERT_TRUE(kit::MakeDirs(game + "/real"));
    ASSERT_TRUE(kit::WriteTextFile(outside + "/secret.txt", "secret\n"));
    // One link to an outside directory, one to an outside file, and one that stays within the game
    // directory.
    fs::create_directory_symlink(outside, game + "/out");
    fs::create_symlink(outside + "/secret.txt", game + "/leak.txt");
    fs::create_directory_symlink(game + "/real", game + "/inside");

    // None of these names holds a parent step, so a check of the text alone would let them pass;
    // the links have to be resolved. The last two do not exist, which tests that writing creates
    // neither a file nor a directory behind the link.
    for (const char *name : {"out/secret.txt", "leak.txt", "out/new.txt", "out/deeper/new.txt"}) {
        for (float mode : {0.f, 1.f, 2.f}) {
            Captured().clear();
            EXPECT_EQ(Open(name, mode), -1) << name << " mode " << mode;
            // Reading a file that is not there is a quiet -1, as anywhere.
            if (mode != 0 || !strstr(name, "new")) {
                EXPECT_NE(Captured().find("symbolic link"), std::string::npos) << name << " mode " << mode << ": " << Captured();
            }
        }
    }
    // Unchanged text shows that no append or truncation went through either link.
    EXPECT_EQ(Read(outside + "/secret.txt"), "secret\n");
    EXPECT_FALSE(fs::exists(outside + "/new.txt"));
    EXPECT_FALSE(fs::exists(outside + "/deeper"));

    // The link to real is followed: what is written through inside turns up in real/mine.txt.
    float h = Open("inside/mine.txt", 2);
    ASSERT_GT(h, 0);
    SetS("line", "mine");
    Run("put");
    Run("close");
    EXPECT_EQ(Read(game + "/real/mine.txt"), "mine\r\n");
    h = Open("inside/mine.txt", 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(GetLine(h), "mine");
    GF("h") = h;
    Run("close");
}

TEST_F(FileTest, OnlyTheProgramsOwnHandlesAreUsed) {
    // Handles the program never got: closing them touches nothing (the pack stays readable).
    for (float bogus : {0.f, 1.f, 3.f, -1.f, 29.f, 1e9f, NAN}) {
        GF("h") = bogus;
        Run("close");
        EXPECT_EQ(GetLine(bogus), "");
    }
    // This value lives only in the pack, so reading it shows that the bogus closes did not shut
    // the pack's own file.
    SetS("name", "cfg/game.ini");
    SetS("sec", "[Audio]");
    SetS("key", "volume");
    Run("ini");
    EXPECT_EQ(GS("r"), "7");

    // The table fills up with a message instead of a fatal error.
    std::vector<float> handles;
    // Sixteen files may be open at once; the seventeenth is refused with -1.
    for (int i = 0; i < 16; i++) {
        handles.push_back(Open(("f" + std::to_string(i) + ".txt").c_str(), 2));
        ASSERT_GT(handles.back(), 0) << i;
    }
    Captured().clear();
    EXPECT_EQ(Open("one_more.txt", 2), -1);
    EXPECT_NE(Captured().find("too many open files"), std::string::npos);
    // Reading a file opened for writing, or writing one opened for reading, does nothing.
    EXPECT_EQ(GetLine(handles[0]), "");
    GF("h") = handles[0];
    Run("close");
    kit::WriteTextFile(game + "/ro.txt", "keep\n");
    // Closing handles[0] freed the only slot, so this open must get the same number. The fifteen
    // others stay open until TearDown closes them.
    float ro = Open("ro.txt", 0);
    EXPECT_EQ(ro, handles[0]) << "a closed slot is reused";
    GF("h") = ro;
    SetS("line", "overwrite");
    // The handle is open for reading, so the file must still say "keep" afterwards.
    Run("put");
    Run("close");
    EXPECT_EQ(Read(game + "/ro.txt"), "keep\n");
}

TEST_F(FileTest, IniValues) {
    // A loose file beside the packed one, without an end marker; its last key is followed by the
    // end of the file where a value should be.
    kit::WriteTextFile(game + "/plain.ini", "[Main]\n  speed 5\n  last\n");
    struct { const char *file, *section, *key, *want; } cases[] = {
        {"cfg/game.ini", "[Video]", "height", "480"},
        {"cfg/game.ini", "[video]", "WIDTH", "640"},           // ignoring case
        {"cfg/game.ini", "[Video]", "volume", "error"},        // the section ended first
        {"cfg/game.ini", "[Audio]", "volume", "7"},
        {"cfg/game.ini", "[Nothing]", "width", "error"},
        {"plain.ini", "[Main]", "speed", "5"},
        {"plain.ini", "[Main]", "missing", "error"},            // not the last word of the file
        {"plain.ini", "[Main]", "last", "error"},               // a key with no value
        {"absent.ini", "[Main]", "speed", "error"},
        {"../plain.ini", "[Main]", "speed", "error"},
    };
    // Every failure gives the text "error", whether the file, the section, the key or the value is
    // absent, or the name is refused.
    for (auto &c : cases) {
        SetS("name", c.file);
        SetS("sec", c.section);
        SetS("key", c.key);
        Run("ini");
        EXPECT_EQ(GS("r"), c.want) << c.file << " " << c.section << " " << c.key;
    }
}

TEST_F(FileTest, TextFileSearch) {
    kit::WriteTextFile(game + "/notes.txt", "alpha beta gamma");
    SetS("name", "notes.txt");
    Captured().clear();
    Run("load");
    // Loading prints the length before the text; "alpha beta gamma" is 16 characters.
    EXPECT_NE(Captured().find("16 : alpha beta gamma\n"), std::string::npos);

    SetS("key", "beta");
    Captured().clear();
    Run("search");
    // The result runs from the match to the end of the text, not just over the key. The messages
    // give the key's length, 4, and then the match position, 6, with the result's string offset.
    EXPECT_EQ(GS("r"), "beta gamma");
    EXPECT_LT(G("r")->i, 0) << "an engine string";
    EXPECT_NE(Captured().find("beta, 4 \n"), std::string::npos);
    EXPECT_NE(Captured().find("Lo he encontrado?.. 6 - " + std::to_string(G("r")->i)), std::string::npos);
    // "gamma!" agrees up to the last loaded character and then needs one more; the third key is
    // longer than the whole text.
    for (const char *absent : {"delta", "gamma!", "alpha beta gamma and more"}) {
        SetS("key", absent);
        Run("search");
        EXPECT_EQ(G("r")->i, 0) << absent;
    }

    SetS("name", "absent.txt");
    Run("load");
    EXPECT_EQ(G("r")->i, 0);
    SetS("key", "gamma");
    Run("search");
    EXPECT_EQ(GS("r"), "gamma") << "a failed load keeps the loaded text";

    // The buffer keeps room for its terminator.
    std::string big(529152 + 100, 'b');
    big.replace(529151 - 3, 3, "end");
    kit::WriteTextFile(game + "/big.txt", big);
    SetS("name", "big.txt");
    Run("load");
    SetS("key", "end");
    Run("search");
    EXPECT_EQ(GS("r"), "end");
    // "endb" does occur in the file, but its b is the first byte that was cut off.
    SetS("key", "endb");
    Run("search");
    EXPECT_EQ(G("r")->i, 0) << "nothing past the loaded bytes is compared";
}

} // namespace
