// Tests of the virtual file system: search order over game directories, packs
// and -path, the pack directory checks, the loaders, the handle table, safe
// paths, the safe writer and the platform layer's regular-file rule. Every
// fixture is built in a fresh temporary directory with the kit's pack writer.
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/zone.h"
#include "kit/pak.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string out;   // what Con_Write printed

void WriteText(const fs::path &p, const std::string &text) {
    // Missing parent directories are made first, because an ofstream does not create them. The
    // unnamed stream closes at the end of its statement, so the bytes are in the file before the
    // caller goes on.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a test that must tell absent from
// empty has to check existence separately.
std::string ReadText(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// A failed ASSERT in a helper returns from the helper alone; the calling test goes on after the
// failure is recorded.
void WritePack(const fs::path &p, const std::vector<std::pair<std::string, std::string>> &files) {
    std::vector<kit::PakFile> entries;
    for (auto &[name, text] : files) entries.push_back({name, {text.begin(), text.end()}});
    std::string error;
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(kit::WritePak(p.string(), entries, &error)) << error;
}

// Gives the pack as bytes in memory, so that a test can damage chosen fields before parsing or
// writing it.
std::vector<uint8_t> PackBytes(const std::vector<std::pair<std::string, std::string>> &files) {
    std::vector<kit::PakFile> entries;
    for (auto &[name, text] : files) entries.push_back({name, {text.begin(), text.end()}});
    return kit::BuildPak(entries);
}

// Stores v low byte first: 64 * 2049 is 0x20040 and becomes 40 00 02 00. The cast to unsigned lets
// negative values shift as plain bits, so -1 becomes four FF bytes. The caller must leave four
// bytes from at.
void Put32(std::vector<uint8_t> &b, size_t at, int32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// Owns what the engine is given by pointer: args holds the text that argv points into, and basedir
// the text behind host_parms.basedir. They must stay unchanged while the file system runs, and
// TearDown lets go of them before they are destroyed.
struct FsTest : ::testing::Test {
    FatalCatcher fatal;
    fs::path base;
    std::vector<std::string> args;
    std::vector<const char *> argv;
    std::string basedir;

    void SetUp() override {
        const int size = 16 << 20;
        static void *block = aligned_alloc(64, size);
        // The last file system is shut down and its arguments are dropped before Memory_Init takes
        // the block again, so nothing started on the old contents is still in use.
        FS_Shutdown();
        COM_SetArgs(0, nullptr);
        Memory_Init(block, size);
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kestrune-fs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base = tmpl;
        basedir = base.string();
        host_parms = {};
        host_parms.basedir = basedir.c_str();
        out.clear();
        con_output_hook = [](const char *t) { out += t; };
    }
    void TearDown() override {
        // The hook and the file system are released before the directory is deleted. The argument
        // vector is cleared because its strings die with the fixture.
        con_output_hook = nullptr;
        FS_Shutdown();
        COM_SetArgs(0, nullptr);
        fs::remove_all(base);
    }
    // Sets the command line (program name first) and starts the file system.
    void Start(std::vector<std::string> a = {}) {
        args = std::move(a);
        // The program name is inserted before any pointer is taken: inserting moves the strings,
        // and c_str pointers collected earlier could dangle.
        args.insert(args.begin(), "kestrune");
        argv.clear();
        for (auto &s : args) argv.push_back(s.c_str());
        COM_SetArgs(static_cast<int>(argv.size()), argv.data());
        // Shutting down first lets one test call Start several times with different switches.
        FS_Shutdown();
        FS_Start();
    }
    // The file's text as loaded, or "<none>".
    std::string Load(const char *path) {
        // The text is copied out and the hunk is put back to its mark, so repeated loads do not
        // use it up. The length comes from com_filesize, so zero bytes in a file are kept.
        int mark = Hunk_GetLowMark();
        uint8_t *data = FS_LoadToHunk(path);
        std::string text = data ? std::string(reinterpret_cast<char *>(data), com_filesize) : "<none>";
        if (data) Hunk_FreeToLowMark(mark);
        return text;
    }
    // Follows the list in the order lookups take it. Names are made relative to base, whose random
    // part would otherwise spoil a fixed expectation.
    std::vector<std::string> SearchList() {
        std::vector<std::string> names;
        for (searchpath *s = fs_searchpaths; s; s = s->next)
            names.push_back(fs::relative(s->filename, base).string());
        return names;
    }
};

// --- search order ---------------------------------------------------------------------

TEST_F(FsTest, SearchOrderAcrossPacksDirectoriesAndGameDirs) {
    fs::path kx1 = base / "kx1", mod = base / "mymod";
    WriteText(kx1 / "loose.txt", "kx1 loose");
    WriteText(kx1 / "both.txt", "kx1 loose");
    WritePack(kx1 / "packa.pak", {{"both.txt", "packa"}, {"paks.txt", "packa"}, {"tp.txt", "packa"}});
    WritePack(kx1 / "packb.pak", {{"paks.txt", "packb"}, {"only1.txt", "packb"}});
    WritePack(kx1 / "extra.tpak", {{"tp.txt", "tpak"}});
    WritePack(kx1 / ".hidden.pak", {{"loose.txt", "hidden"}});
    WriteText(mod / "both.txt", "mod loose");
    WritePack(mod / "packa.pak", {{"modpak.txt", "mod pak"}});

    Start({"-game", "mymod"});
    // The later game directory comes first. Within one, packs precede loose files, the .tpak
    // precedes the .pak files, and packb precedes packa. The hidden pack is absent from the list.
    EXPECT_EQ(SearchList(), (std::vector<std::string>{"mymod/packa.pak", "mymod", "kx1/extra.tpak", "kx1/packb.pak",
                                                      "kx1/packa.pak", "kx1"}));
    struct Case {
        const char *path, *expect;
    } cases[] = {
        {"loose.txt", "kx1 loose"},   // names starting with "." are never packs
        {"paks.txt", "packb"},         // the pack listed later wins
        {"tp.txt", "tpak"},           // a .tpak beats every .pak
        {"only1.txt", "packb"},
        {"both.txt", "mod loose"},    // a later game dir comes first
        {"modpak.txt", "mod pak"},
        {"PAKS.TXT", "<none>"},       // pack names are exact
        {"missing.txt", "<none>"},
    };
    for (const Case &c : cases) EXPECT_EQ(Load(c.path), c.expect) << c.path;
    // The last row was a miss, and a miss leaves -1 here, which sets it apart from an empty file's
    // 0.
    EXPECT_EQ(com_filesize, -1);
    EXPECT_STREQ(com_gamedir, (base / "mymod").c_str());
    EXPECT_STREQ(com_gamename, "mymod");

    // Without -game, the pack beats the loose file of its own directory.
    Start();
    EXPECT_EQ(Load("both.txt"), "packa");
    EXPECT_STREQ(com_gamedir, (base / "kx1").c_str());
}

TEST_F(FsTest, MissionPacksAndBasedir) {
    fs::path other = base / "elsewhere";
    WriteText(other / "kx1/a.txt", "kx1");
    WriteText(other / "mirel/a.txt", "mirel");
    WriteText(other / "sorvanti/a.txt", "sorvanti");
    // The trailing slash on -basedir must not spoil the paths. mirel is searched before kx1, so
    // its copy of a.txt is found.
    Start({"-basedir", (other.string() + "/"), "-mirel"});
    EXPECT_EQ(Load("a.txt"), "mirel");
    // With both switches given, sorvanti is added after mirel and so is searched first; it also
    // becomes the game directory.
    Start({"-basedir", other.string(), "-mirel", "-sorvanti"});
    EXPECT_EQ(Load("a.txt"), "sorvanti");
    EXPECT_STREQ(com_gamedir, (other / "sorvanti").c_str());
}

TEST_F(FsTest, PathReplacesEverythingUntilASwitch) {
    WriteText(base / "kx1/a.txt", "kx1");
    WriteText(base / "dirA/a.txt", "dirA");
    WriteText(base / "dirA/b.txt", "dirA");
    WritePack(base / "packs.v1/x.pak", {{"b.txt", "pack"}});   // a "." in a directory name
    WriteText(base / "dirC/c.txt", "dirC");
    // -path takes arguments up to the next one that begins a switch, so dirC after "+map" is not
    // added. Entries listed later are searched first, which puts x.pak ahead of dirA.
    Start({"-path", (base / "dirA").string(), (base / "packs.v1/x.pak").string(), "+map", (base / "dirC").string()});
    EXPECT_EQ(SearchList(), (std::vector<std::string>{"packs.v1/x.pak", "dirA"}));
    EXPECT_EQ(Load("a.txt"), "dirA");
    EXPECT_EQ(Load("b.txt"), "pack");
    EXPECT_EQ(Load("c.txt"), "<none>");
    EXPECT_STREQ(com_gamedir, (base / "kx1").c_str());   // -path leaves the game directory

    // A pack named on -path that does not exist ends the program with a message, instead of being
    // passed over like a missing file in a lookup.
    try {
        Start({"-path", (base / "nothere.pak").string()});
        FAIL();
    } catch (const FatalError &e) {
        EXPECT_EQ(std::string(e.what()), "Couldn't load packfile: " + (base / "nothere.pak").string());
    }
}

TEST_F(FsTest, ProghackSkipsTheNewestEntry) {
    WriteText(base / "kx1/progs.dat", "old");
    WritePack(base / "kx1/packa.pak", {{"progs.dat", "newest"}, {"other.dat", "newest"}});
    Start();
    EXPECT_EQ(Load("progs.dat"), "newest");
    // The switch passes over the first search entry for progs.dat alone: the loose "old" copy is
    // found, while other.dat still comes from the pack.
    Start({"-proghack"});
    EXPECT_EQ(Load("progs.dat"), "old");
    EXPECT_EQ(Load("other.dat"), "newest");
}

TEST_F(FsTest, LooseFilesFoundIgnoringCase) {
    WriteText(base / "kx1/Maps/Start.BSP", "map");
    WritePack(base / "kx1/packa.pak", {{"gfx/Pal.lmp", "pal"}});
    Start();
    // Case is ignored for directories and file names on disk, but names inside a pack must match
    // exactly, so gfx/pal.lmp misses Pal.lmp.
    EXPECT_EQ(Load("maps/start.bsp"), "map");
    EXPECT_EQ(Load("gfx/pal.lmp"), "<none>");
    // A file written after the first lookup is still found.
    EXPECT_EQ(Load("maps/late.cfg"), "<none>");
    ASSERT_TRUE(COM_WriteFile("Maps/LATE.cfg", "late", 4));
    EXPECT_EQ(Load("maps/late.cfg"), "late");
}

TEST_F(FsTest, DirectoryLookupsStayInsideTheGameDirs) {
    // This file exists one level above the game directory, so simply joining the paths would find
    // it by "..", and its absolute name would open it. Both lookups must miss, while ok.txt shows
    // that ordinary names still work.
    WriteText(base / "secret.txt", "secret");
    WriteText(base / "kx1/ok.txt", "ok");
    Start();
    EXPECT_EQ(Load("../secret.txt"), "<none>");
    EXPECT_EQ(Load((base / "secret.txt").c_str()), "<none>");
    EXPECT_EQ(Load("sub/../ok.txt"), "<none>");
    EXPECT_EQ(Load("ok.txt"), "ok");
}

TEST_F(FsTest, PathCommandAndCmdlineVariable) {
    WritePack(base / "kx1/packa.pak", {{"a", "1"}, {"b", "2"}});
    // FS_Init adds a variable and a console command, so the variable list, buffer and command
    // table must be ready first. The other tests use FS_Start and need none of this.
    Cvar_ResetList();
    Cbuf_Init();
    Cmd_Init();
    args = {"kestrune", "-nosound"};
    argv = {args[0].c_str(), args[1].c_str()};
    COM_SetArgs(2, argv.data());
    FS_Shutdown();
    FS_Init();
    // Each argument is followed by a space, so the text ends with one.
    EXPECT_STREQ(cmdline.string, "kestrune -nosound ");
    EXPECT_TRUE(cmdline.server);
    out.clear();
    Cmd_RunLine("path", 1);
    EXPECT_EQ(out, "Current search path:\n" + (base / "kx1/packa.pak").string() + " (2 files)\n" +
                       (base / "kx1").string() + "\n");
}

// --- pack directories -------------------------------------------------------------------

TEST_F(FsTest, MalformedPacksAreRefusedWithAReason) {
    std::vector<uint8_t> good = PackBytes({{"a.txt", "hello"}, {"b.txt", "world"}});
    // Two entries of 64 bytes make a directory of 128 bytes at the end of the pack, so this is the
    // offset at which it starts.
    const int32_t dir = static_cast<int32_t>(good.size() - 128);
    // The edits rely on the layout: directory offset at byte 4, its length at 8, and in each entry
    // the file offset at 56 and length at 60. So d + 64 + 60 is the length of entry 1. In "entry
    // wraps" two INT32_MAX values would overflow a 32-bit sum, so the bounds check has to survive
    // that.
    struct Case {
        const char *what;
        void (*edit)(std::vector<uint8_t> &, int32_t dir);
        const char *message;   // after the file name
    } cases[] = {
        {"magic", [](std::vector<uint8_t> &b, int32_t) { b[0] = 'X'; }, " is not a packfile"},
        {"short", [](std::vector<uint8_t> &b, int32_t) { b.resize(8); }, " is not a packfile"},
        {"too many", [](std::vector<uint8_t> &b, int32_t) { Put32(b, 8, 64 * 2049); }, " has 2049 files"},
        {"dir past end", [](std::vector<uint8_t> &b, int32_t d) { Put32(b, 4, d + 1); }, " has its directory outside"},
        {"negative dir", [](std::vector<uint8_t> &b, int32_t) { Put32(b, 4, -64); }, " has a bad directory"},
        {"negative length", [](std::vector<uint8_t> &b, int32_t) { Put32(b, 8, -64); }, " has a bad directory"},
        {"huge dir", [](std::vector<uint8_t> &b, int32_t) { Put32(b, 4, INT32_MAX); }, " has its directory outside"},
        {"entry past end", [](std::vector<uint8_t> &b, int32_t d) { Put32(b, d + 64 + 60, 1000); }, ": entry 1 (b.txt) lies outside"},
        {"entry wraps", [](std::vector<uint8_t> &b, int32_t d) { Put32(b, d + 56, INT32_MAX); Put32(b, d + 60, INT32_MAX); }, ": entry 0 (a.txt) lies outside"},
        {"negative entry", [](std::vector<uint8_t> &b, int32_t d) { Put32(b, d + 60, -1); }, ": entry 0 (a.txt) lies outside"},
    };
    // Static because a table of MAX_FILES_IN_PACK entries is large for the stack.
    static packfile files[MAX_FILES_IN_PACK];
    for (const Case &c : cases) {
        // Each case damages a fresh copy, so one edit does not hide or cause another case's
        // failure.
        std::vector<uint8_t> bytes = good;
        c.edit(bytes, dir);
        char error[256] = "";
        int count = -1;
        EXPECT_FALSE(FS_ReadPackDirectory(bytes.data(), bytes.size(), "t.pak", files, &count, error, sizeof error))
            << c.what;
        // Compared as a prefix, because messages may go on after the part given in the table.
        EXPECT_EQ(std::string(error).rfind(std::string("t.pak") + c.message, 0), 0u) << c.what << ": " << error;

        // At start-up the same pack ends the program with the same reason.
        fs::path p = base / "kx1/packa.pak";
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<char *>(bytes.data()), bytes.size());
        try {
            // The same bytes now go through start-up, where a bad pack is fatal and the message
            // begins with the pack's full path in place of "t.pak".
            Start();
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const FatalError &e) {
            EXPECT_EQ(std::string(e.what()).rfind(p.string() + c.message, 0), 0u) << e.what();
        }
    }
    char error[256];
    int count = 0;
    // The undamaged pack is accepted, which shows that the refusals above came from the edits.
    ASSERT_TRUE(FS_ReadPackDirectory(good.data(), good.size(), "t.pak", files, &count, error, sizeof error));
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(files[1].name, "b.txt");
}

TEST_F(FsTest, PackEdgeCases) {
    // An empty pack, a 2048-entry pack, an unterminated 56-byte name, an entry
    // ending exactly at the end of the file, and a duplicate name.
    static packfile files[MAX_FILES_IN_PACK];
    char error[256];
    int count = -1;
    // A directory of length zero is valid and gives a count of 0, unlike the negative length
    // refused in the test above.
    std::vector<uint8_t> empty = PackBytes({});
    ASSERT_TRUE(FS_ReadPackDirectory(empty.data(), empty.size(), "e", files, &count, error, sizeof error)) << error;
    EXPECT_EQ(count, 0);

    std::vector<std::pair<std::string, std::string>> many;
    // Fills the table exactly. This is the accepted side of the limit; 2049 entries are refused as
    // malformed.
    for (int i = 0; i < MAX_FILES_IN_PACK; i++) many.push_back({"f" + std::to_string(i), std::to_string(i)});
    WritePack(base / "kx1/packa.pak", many);
    std::vector<uint8_t> odd = PackBytes({{"x", "12345"}, {"dup", "first"}, {"y", "last"}});
    // Three entries of 64 bytes stand at the end, so dir is entry 0 and dir + 128 is entry 2.
    int32_t dir = static_cast<int32_t>(odd.size() - 3 * 64);
    memset(&odd[dir], 'n', 56);                     // no terminator
    memcpy(&odd[dir + 128], "dup", 4);              // "y" becomes a second "dup"
    fs::path oddp = base / "kx1/packb.pak";
    std::ofstream(oddp, std::ios::binary).write(reinterpret_cast<char *>(odd.data()), odd.size());
    Start();
    EXPECT_EQ(Load("f2047"), "2047");
    EXPECT_EQ(Load("f0"), "0");
    // The 56 letters fill the name field with no room for a terminator. The name is cut to 55
    // characters, and that is the name a lookup must use.
    EXPECT_EQ(Load(std::string(55, 'n').c_str()), "12345");
    EXPECT_EQ(Load("dup"), "first");                // first entry of a name wins
}

// --- loaders and handles ------------------------------------------------------------------

TEST_F(FsTest, LoadVariants) {
    WriteText(base / "kx1/empty.txt", "");
    WriteText(base / "kx1/ten.txt", "0123456789");
    Start();

    // An empty file gives a pointer to a single zero byte and a size of 0, so null is left to mean
    // that the file was not found.
    uint8_t *e = FS_LoadToHunk("empty.txt");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(com_filesize, 0);
    EXPECT_EQ(e[0], 0);

    uint8_t *t = FS_LoadToTemp("ten.txt");
    ASSERT_NE(t, nullptr);
    // Comparing as a C string works because the loader puts a zero byte after the ten bytes of the
    // file.
    EXPECT_STREQ(reinterpret_cast<char *>(t), "0123456789");

    cache_user cu{};
    uint8_t *c = FS_LoadToCache("ten.txt", &cu);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(cu.data, c);
    EXPECT_STREQ(reinterpret_cast<char *>(c), "0123456789");
    // The cache entry is tied to cu, a local variable, so it is freed before cu goes out of scope.
    Cache_Free(&cu);

    uint8_t buf[11];
    EXPECT_EQ(FS_LoadToBuffer("ten.txt", buf, sizeof buf), buf);   // length + 1 fits
    EXPECT_STREQ(reinterpret_cast<char *>(buf), "0123456789");
    // Ten bytes hold the text but not its terminator, so the loader returns memory of its own
    // instead of filling this buffer part way.
    uint8_t small[10];
    uint8_t *other = FS_LoadToBuffer("ten.txt", small, sizeof small);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, small);
    EXPECT_STREQ(reinterpret_cast<char *>(other), "0123456789");

    EXPECT_EQ(FS_LoadToHunk("nope"), nullptr);
    EXPECT_EQ(FS_LoadToBuffer("nope", buf, sizeof buf), nullptr);
    EXPECT_EQ(com_filesize, -1);
}

TEST_F(FsTest, HandlesAndStreams) {
    WritePack(base / "kx1/packa.pak", {{"in.txt", "inside"}, {"two.txt", "second"}});
    WriteText(base / "kx1/loose.txt", "loose");
    Start();
    // COM_FindFile has two ways to hand back a file and wants exactly one of them. Giving both or
    // neither is fatal, even for a file that exists.
    try {
        int h;
        FILE *f;
        COM_FindFile("in.txt", &h, &f);
        FAIL();
    } catch (const FatalError &e) {
        EXPECT_STREQ(e.what(), "COM_FindFile: both handle and file set");
    }
    try {
        COM_FindFile("in.txt", nullptr, nullptr);
        FAIL();
    } catch (const FatalError &e) {
        EXPECT_STREQ(e.what(), "COM_FindFile: neither handle or file set");
    }

    int h = -1;
    // The second entry is opened first, so the handle has to be moved to an offset inside the
    // pack; reading from the start of the pack would give other bytes.
    ASSERT_EQ(FS_OpenHandle("two.txt", &h), 6);
    char text[7] = {};
    ASSERT_EQ(Sys_ReadFile(h, text, 6), 6);
    EXPECT_STREQ(text, "second");
    // Both entries are read through one handle. If this call really closed it, the open and read
    // of in.txt below would fail.
    FS_CloseHandle(h);   // the pack's shared handle stays open
    ASSERT_EQ(FS_OpenHandle("in.txt", &h), 6);
    ASSERT_EQ(Sys_ReadFile(h, text, 6), 6);
    EXPECT_STREQ(text, "inside");

    FILE *f = nullptr;
    // A stream belongs to the caller, who closes it with fclose. The pack goes on serving other
    // lookups afterwards.
    ASSERT_EQ(FS_OpenStream("two.txt", &f), 6);
    ASSERT_EQ(fread(text, 1, 6, f), 6u);
    EXPECT_STREQ(text, "second");
    fclose(f);
    ASSERT_EQ(FS_OpenStream("loose.txt", &f), 5);
    fclose(f);
    // A miss returns -1 and also overwrites the output, null for a stream and -1 for a handle, so
    // a stale value from an earlier open is not left behind.
    EXPECT_EQ(FS_OpenStream("missing", &f), -1);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(FS_OpenHandle("missing", &h), -1);
    EXPECT_EQ(h, -1);
}

// A find through the pack's shared handle only says where the next read
// starts: every read must see the bytes of the entry found last, whatever was
// found, read or opened as a stream in between.
TEST_F(FsTest, ReadsAfterFindsOfOnePackEntry) {
    WritePack(base / "kx1/packa.pak", {{"a.txt", "alpha-one"}, {"b.txt", "bravo-two"}, {"c.txt", "charlie"}});
    Start();
    // Finds with a read count of 0 are the point of the last rows: a.txt and then b.txt are found
    // without reading, and the next read of 5 gives "bravo".
    struct Step {
        const char *find;   // FS_OpenHandle of this, or null: read on
        int read;           // bytes to read from the handle
        const char *expect;
    } steps[] = {
        {"a.txt", 5, "alpha"},  {nullptr, 4, "-one"},   // a second read goes on from the first
        {"b.txt", 9, "bravo-two"}, {"a.txt", 3, "alp"},
        {"b.txt", 0, ""},       {"c.txt", 7, "charlie"},   // only the last find counts
        {"a.txt", 0, ""},       {"b.txt", 0, ""},       {nullptr, 5, "bravo"},
    };
    int h = -1;
    for (const Step &st : steps) {
        if (st.find) {
            ASSERT_EQ(FS_OpenHandle(st.find, &h), strcmp(st.find, "c.txt") ? 9 : 7) << st.find;
        }
        // Prefilled with question marks, so bytes that were not written stand out in the
        // comparison.
        std::string got(st.read, '?');
        if (st.read) {
            ASSERT_EQ(Sys_ReadFile(h, got.data(), st.read), st.read);
        }
        EXPECT_EQ(got, st.expect) << (st.find ? st.find : "(read on)");
    }

    // A stream opened for one entry keeps its place while the shared handle
    // finds and reads others, and a stream opened after a find does not move
    // the handle.
    FILE *f = nullptr;
    // The stream reads "br" and the handle then adds "cha" from c.txt behind it, giving "brcha".
    // Later the stream goes on at its third byte with "avo-two", so the two positions are
    // independent.
    ASSERT_EQ(FS_OpenStream("b.txt", &f), 9);
    char text[10] = {};
    ASSERT_EQ(fread(text, 1, 2, f), 2u);
    ASSERT_EQ(FS_OpenHandle("c.txt", &h), 7);
    ASSERT_EQ(Sys_ReadFile(h, text + 2, 3), 3);
    EXPECT_EQ(std::string(text, 5), "brcha");
    ASSERT_EQ(FS_OpenHandle("a.txt", &h), 9);
    FILE *g = nullptr;
    // Opened between the find of a.txt and its read. If the stream shared the handle's position,
    // the read would start in c.txt.
    ASSERT_EQ(FS_OpenStream("c.txt", &g), 7);
    ASSERT_EQ(Sys_ReadFile(h, text, 5), 5);
    EXPECT_EQ(std::string(text, 5), "alpha");
    ASSERT_EQ(fread(text, 1, 7, f), 7u);
    EXPECT_EQ(std::string(text, 7), "avo-two");
    ASSERT_EQ(fread(text, 1, 7, g), 7u);
    EXPECT_EQ(std::string(text, 7), "charlie");
    fclose(f);
    fclose(g);

    // The loaders read through the same handle, one entry after another.
    EXPECT_EQ(Load("c.txt"), "charlie");
    EXPECT_EQ(Load("a.txt"), "alpha-one");
}

// Directory lookups are answered from listings kept in memory; whatever
// changes a game directory after start-up (the engine, another program, a
// process that has ended) is seen by the next lookup.
TEST_F(FsTest, LooseFilesChangedAfterStartUpAreSeen) {
    fs::path kx1 = base / "kx1", mod = base / "mymod";
    WriteText(kx1 / "maps/old.bsp", "old map");
    WriteText(kx1 / "cfg.txt", "kx1 cfg");
    WritePack(kx1 / "packa.pak", {{"gone.txt", "from the pack"}});
    // This copy hides the one in kx1's pack because mymod is searched first; removing it later
    // must uncover the pack's copy.
    WriteText(mod / "gone.txt", "loose");
    fs::create_directories(mod / "sub");
    Start({"-game", "mymod"});
    // Every name is looked up once before anything changes, so that each
    // directory on its way has been listed.
    auto before = [&] {
        for (const char *p : {"maps/new.bsp", "late.txt", "sub/deep/x.txt", "maps/upper.bsp"})
            EXPECT_EQ(Load(p), "<none>") << p;
        EXPECT_EQ(Load("cfg.txt"), "kx1 cfg");
        EXPECT_EQ(Load("gone.txt"), "loose");
        EXPECT_EQ(Load("maps/old.bsp"), "old map");
    };
    before();

    // Written by the engine.
    ASSERT_TRUE(COM_WriteFile("saves/s0.sav", "saved", 5));
    EXPECT_EQ(Load("saves/s0.sav"), "saved");
    // Run again after the save, to show that the engine's own write did not disturb other names,
    // and to list the directories once more before the outside changes.
    before();
    // Written by another program: a file, a new directory with a file in it,
    // a name in other letter case, and a loose file that shadows a pack's.
    WriteText(kx1 / "maps/new.bsp", "new map");
    WriteText(mod / "sub/deep/x.txt", "deep");
    WriteText(kx1 / "maps/UPPER.BSP", "upper");
    // kx1 already has a cfg.txt that was found twice. The new one in mymod must win, so a
    // remembered hit cannot be used without checking the directories ahead of it.
    WriteText(mod / "cfg.txt", "mod cfg");
    EXPECT_EQ(Load("maps/new.bsp"), "new map");
    EXPECT_EQ(Load("sub/deep/x.txt"), "deep");
    EXPECT_EQ(Load("maps/upper.bsp"), "upper");
    EXPECT_EQ(Load("cfg.txt"), "mod cfg");
    // Removed: the next search path's copy is found, or nothing.
    fs::remove(mod / "gone.txt");
    fs::remove(kx1 / "maps/old.bsp");
    EXPECT_EQ(Load("gone.txt"), "from the pack");
    EXPECT_EQ(Load("maps/old.bsp"), "<none>");
    // Written by another process that has finished.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The unnamed stream is destroyed, and so flushed, at the end of this statement. That
        // matters because _exit skips the usual clean-up; it is used to keep the child from
        // running the test program's exit work.
        std::ofstream((mod / "late.txt").string(), std::ios::binary) << "from a child";
        _exit(0);
    }
    int status = 0;
    // Waiting for the child ensures the file is complete before the lookup.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(Load("late.txt"), "from a child");
}

TEST_F(FsTest, HandleTableRunsOut) {
    WriteText(base / "f.txt", "x");
    std::string p = (base / "f.txt").string();
    std::vector<int> open;
    int h = -1;
    // Usable handles run from 1 to 29, and each open takes a slot of its own even for the same
    // file. The thirtieth open finds none left and is fatal.
    for (int i = 0; i < 29; i++) {
        ASSERT_EQ(Sys_OpenRead(p.c_str(), &h), 1);
        EXPECT_GE(h, 1);
        EXPECT_LE(h, 29);
        open.push_back(h);
    }
    try {
        Sys_OpenRead(p.c_str(), &h);
        ADD_FAILURE();
    } catch (const FatalError &e) {
        EXPECT_STREQ(e.what(), "out of handles");
    }
    // The slots are given back, since the table outlives this test and later ones need handles.
    for (int x : open) Sys_CloseFile(x);
    // A file that cannot be opened returns -1 and sets the handle to -1; it is not fatal, unlike a
    // full table.
    EXPECT_EQ(Sys_OpenRead((base / "none").c_str(), &h), -1);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(Sys_ReadFile(0, &h, 1), -1);    // never given out
    EXPECT_EQ(Sys_ReadFile(30, &h, 1), -1);   // outside the table
}

TEST_F(FsTest, OnlyRegularFilesAreOpened) {
    fs::create_directories(base / "kx1/dir.txt");
    // Opening a FIFO for reading normally waits for a writer. None exists here, so without a check
    // of the file type the test would hang.
    ASSERT_EQ(mkfifo((base / "kx1/fifo.txt").c_str(), 0600), 0);
    Start();
    EXPECT_EQ(Load("dir.txt"), "<none>");
    EXPECT_EQ(Load("fifo.txt"), "<none>");   // and does not block
    EXPECT_EQ(Sys_FileExists((base / "kx1/fifo.txt").c_str()), -1);
}

TEST_F(FsTest, CacheDirectoryTakesACopy) {
    WriteText(base / "kx1/maps/m.bsp", "map data");
    fs::path cache = base / "cache";
    Start({"-cachedir", cache.string()});
    EXPECT_EQ(Load("maps/m.bsp"), "map data");
    // The copy is stored under the cache directory with the source's full path appended. The
    // strings are joined by hand because the path operator / would drop the left side when the
    // right side is absolute.
    fs::path copy = cache.string() + (base / "kx1/maps/m.bsp").string();
    EXPECT_EQ(ReadText(copy), "map data");
    // An argument that starts with "-" is not taken as the directory, so the cache stays off.
    Start({"-cachedir", "-none"});
    EXPECT_STREQ(com_cachedir, "");
}

// --- writing ---------------------------------------------------------------------------------------

TEST_F(FsTest, WriteFileGoesIntoTheGameDirectory) {
    Start({"-game", "mymod"});
    ASSERT_TRUE(COM_WriteFile("saves/s0.sav", "first", 5));
    // The second write has to replace the whole file. Counting regular files below then shows that
    // the name used while writing is gone.
    ASSERT_TRUE(COM_WriteFile("saves/s0.sav", "second", 6));
    EXPECT_EQ(ReadText(base / "mymod/saves/s0.sav"), "second");
    int files = 0;
    for (auto &e : fs::directory_iterator(base / "mymod/saves")) files += e.is_regular_file();
    EXPECT_EQ(files, 1);   // no temporary left behind
    EXPECT_FALSE(fs::exists(base / "kx1/saves"));
}

TEST_F(FsTest, FailedWritesKeepTheOldFileAndAreNotFatal) {
    // A regular file stands where a parent directory is needed, so the write cannot begin. The
    // result is false and a printed message, not a fatal error.
    WriteText(base / "blocker", "a file, not a directory");
    EXPECT_FALSE(FS_WriteFileSafely((base / "blocker/x.cfg").c_str(), "x", 1));
    EXPECT_NE(out.find("Couldn't write"), std::string::npos);

    fs::create_directories(base / "isdir");   // rename over a directory fails
    EXPECT_FALSE(FS_WriteFileSafely((base / "isdir").c_str(), "x", 1));
    EXPECT_TRUE(fs::is_directory(base / "isdir"));
    // Here the temporary file could be written and the final rename was what failed, so it has to
    // be removed on that path as well.
    int leftovers = 0;
    for (auto &e : fs::directory_iterator(base)) leftovers += e.path().filename().string().find(".tmp") != std::string::npos;
    EXPECT_EQ(leftovers, 0);

    WriteText(base / "keep.cfg", "old");
    char tmp[600];
    // Data goes to the name returned in tmp, and the target keeps its old content until
    // FS_FinishSafeWrite. Aborting after "half" deletes the temporary and leaves "old" in place.
    FILE *f = FS_BeginSafeWrite((base / "keep.cfg").c_str(), tmp, sizeof tmp);
    ASSERT_NE(f, nullptr);
    fputs("half", f);
    FS_AbortSafeWrite(f, tmp);
    EXPECT_EQ(ReadText(base / "keep.cfg"), "old");
    EXPECT_FALSE(fs::exists(tmp));

    // Parent directories that do not exist are made on the way, and the finish call moves the data
    // to its final name.
    f = FS_BeginSafeWrite((base / "new/dirs/keep.cfg").c_str(), tmp, sizeof tmp);
    ASSERT_NE(f, nullptr);
    fputs("new", f);
    EXPECT_TRUE(FS_FinishSafeWrite(f, tmp, (base / "new/dirs/keep.cfg").c_str()));
    EXPECT_EQ(ReadText(base / "new/dirs/keep.cfg"), "new");
    struct stat st;
    ASSERT_EQ(stat((base / "new/dirs").c_str(), &st), 0);
    // 0777 & ~0755 leaves 022, the write bits of group and others. The new directory must have
    // neither, while a stricter umask still passes.
    EXPECT_EQ(st.st_mode & 0777 & ~0755, 0u);
}

TEST_F(FsTest, CopyFileInChunks) {
    std::string big;
    // Multiplying by 7 runs through all 256 byte values, zero and newline included, so a copy that
    // treated the data as text would be noticed.
    for (int i = 0; i < 10000; i++) big += static_cast<char>(i * 7);
    WriteText(base / "src.bin", big);
    FS_CopyFile((base / "src.bin").c_str(), (base / "a/b/dst.bin").c_str());
    EXPECT_EQ(ReadText(base / "a/b/dst.bin"), big);
}

// --- safe paths -------------------------------------------------------------------------------------

TEST(SafePath, Table) {
    // ".." is refused as a whole path component, so "a..b/c" and "..." pass. Empty paths, a
    // leading slash, backslashes, colons and control characters, tab and 0x7f among them, are
    // refused, while "./ok" is accepted.
    struct Case {
        const char *path;
        bool ok;
    } cases[] = {
        {"maps/e1m1.bsp", true}, {"a..b/c", true},      {"...", true},        {"sound/x y.wav", true},
        {"", false},             {"/etc/passwd", false}, {"..", false},        {"a/../b", false},
        {"a/..", false},         {"a\\b", false},        {"c:x", false},       {"a\nb", false},
        {"tab\t", false},        {"del\x7f", false},    {"./ok", true},
    };
    // This test has no fixture, so it sets a hook of its own to swallow the printed text and
    // removes it at the end.
    con_output_hook = [](const char *) {};
    for (const Case &c : cases) EXPECT_EQ(FS_IsSafePath(c.path, "test"), c.ok) << c.path;
    EXPECT_FALSE(FS_IsSafePath(nullptr, "test"));
    con_output_hook = nullptr;
}

} // namespace
