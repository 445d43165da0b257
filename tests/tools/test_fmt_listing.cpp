// The listings behind `kestrune-kit list`, and the tool itself: each format is
// recognised, damaged files give an "error:" line, and the commands' exit
// statuses tell success from failure.
#include "kit/basegame.h"
#include "kit/demo.h"
#include "kit/draw.h"
#include "kit/image.h"
#include "kit/kit.h"
#include "kit/listing.h"
#include "kit/mdl.h"
#include "kit/pak.h"
#include "kit/spr.h"
#include "kit/wad.h"
#include "kit/ogg.h"
#include "kit/wav.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

namespace {

// Feeds files built in memory to ListFile and runs the kestrune-kit program on files in a
// temporary directory. ListFile gets a name and the bytes, and its text is searched for an
// expected fragment and for "error:". RunTool goes through the shell and keeps only the exit
// status, while the last test captures the printed bytes because they are what it checks. Tests
// that need the program are skipped when it is not beside the engine, and their steps run in
// order, since later commands use files left by earlier ones.
TEST(FmtListing, RecognisesEachFormat) {
    kit::Demo demo;
    demo.track = 3;
    demo.records.push_back({{0, 90, 0}, {1, 2}});
    std::vector<uint8_t> png;
    kit::BuildPNG(kit::ToRGB(kit::NewImage("i", 5, 3, 1)), png);
    // Room for the version and 15 lump entries of 8 bytes, with each lump empty; the first byte is
    // the low byte of the version.
    std::vector<uint8_t> bsp(124, 0);
    bsp[0] = 30;
    std::vector<uint8_t> ogg;
    // Half a second at 22050 Hz is 11025 frames, the count the listing has to show.
    kit::BuildOgg(kit::MakeTone(kit::Wave::Sine, 440, 0.5f, 0.5f, 22050), ogg);
    // The wanted text is a fragment that needs the file to be decoded, not just recognised by
    // name: an 8 x 8 sprite centred on its origin has its corner at (-4, 4).
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *want;
    } cases[] = {
        {"a.pak", kit::BuildPak({{"maps/x.bsp", {1}}}), "maps/x.bsp"},
        {"gfx.wad", kit::BuildWad({kit::PictureLump(kit::NewImage("face1", 24, 24))}), "picture 24x24"},
        {"t.wad", kit::BuildWad({kit::TextureLump(kit::MakeTexture("wall", 32, 16, kit::TextureStyle::Bricks))}, "WAD3"),
         "texture 32x16"},
        {"p.mdl", kit::BuildMdl(kit::MakePlayerModel()), "frame 14  death4"},
        {"s.spr", kit::BuildSprite(kit::MakeGlowSprite(8, 2, 224)), "single 8x8 at (-4, 4)"},
        {"h.wav", kit::BuildWav(kit::MakeTone(kit::Wave::Sine, 440, 0.01f)), "11025 Hz, 8 bits"},
        {"d.dem", kit::BuildDemo(demo), "CD track 3, 1 records"},
        {"t.ogg", ogg, "Ogg Vorbis, 1 channel(s), 22050 Hz, 11025 frames (0.50 s)"},
        {"i.png", png, "image 5x3"},
        {"m.bsp", bsp, "version 30 (HL)"},
        {"gfx/palette.lmp", std::vector<uint8_t>(768), "palette, 768 bytes"},
        {"x.rc", {'e', 'x', 'e', 'c', ' ', 'a', '\n'}, "exec \"a\""},
    };
    for (const auto &c : cases) {
        std::string out = kit::ListFile(c.name, c.bytes);
        EXPECT_NE(out.find(c.want), std::string::npos) << c.name << ":\n" << out;
        EXPECT_EQ(out.find("error:"), std::string::npos) << c.name << ":\n" << out;
    }
}

TEST(FmtListing, DamagedFilesGiveErrorLines) {
    auto pak = kit::BuildPak({{"a", {1, 2, 3}}});
    // Byte 4 is the low byte of the offset, which becomes at least 240. The header (12), the data
    // (3) and one directory entry (64) come to only about 80 bytes.
    pak[4] = 0xF0; // directory offset past the end
    std::vector<uint8_t> bsp(124, 0);
    bsp[0] = 29;
    // Lump 3 has its entry at 4 + 24 = 28, and an offset of 255 lies beyond the 124 bytes.
    bsp[4 + 8 * 3] = 0xFF; // vertex lump offset past the end
    auto mdl = kit::BuildMdl(kit::MakePlayerModel());
    // The header survives the cut, so the reader has to notice that the data it promises runs out.
    mdl.resize(mdl.size() / 2);
    // The last case is shorter than a map header, so there is not even a full lump table to read.
    for (const auto &[name, bytes] : std::vector<std::pair<std::string, std::vector<uint8_t>>>{
             {"a.pak", pak}, {"m.bsp", bsp}, {"p.mdl", mdl}, {"short.bsp", std::vector<uint8_t>(10)}})
        EXPECT_NE(kit::ListFile(name, bytes).find("error:"), std::string::npos) << name;
}

// The tool sits beside the engine in the build directory.
std::string Tool() { return (std::filesystem::path(KESTRUNE_EXE).parent_path() / "kestrune-kit").string(); }

// Returns the command's exit status, or -1 if it did not exit normally, which cannot be confused
// with the 0, 1 and 2 tested below.
int RunTool(const std::string &cmd) {
    int s = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

TEST(FmtListing, ToolCommandsAndExitStatus) {
    if (!std::filesystem::exists(Tool())) GTEST_SKIP() << "kestrune-kit not built";
    std::string dir = kit::MakeTempDir("kittool");
    // The quotes keep the program's path one word for the shell even if it contains spaces.
    std::string t = "'" + Tool() + "'";
    EXPECT_EQ(RunTool(t + " base -o " + dir), 0);
    EXPECT_TRUE(std::filesystem::exists(dir + "/kx1/gfx.wad"));
    // The base command puts its files under kx1 in the given directory, while basegame writes
    // straight into the directory named.
    EXPECT_EQ(RunTool(t + " basegame " + dir + "/other"), 0);
    EXPECT_TRUE(std::filesystem::exists(dir + "/other/progs/player.mdl"));
    EXPECT_EQ(RunTool(t + " list " + dir + "/kx1/gfx.wad " + dir + "/kx1/progs/bolt.mdl"), 0);
    EXPECT_EQ(RunTool(t + " pack " + dir + "/kx1 " + dir + "/all.pak"), 0);
    EXPECT_EQ(RunTool(t + " extract " + dir + "/all.pak " + dir + "/back"), 0);
    // Names in the pack are relative to the packed directory, so the script comes back as
    // back/zarno.rc without kx1 in front.
    EXPECT_TRUE(std::filesystem::exists(dir + "/back/zarno.rc"));
    EXPECT_EQ(RunTool(t + " texture water 64 64 " + dir + "/w.png"), 0);
    kit::WriteTextFile(dir + "/mod.txt", "output mod\nsound sound/a.wav sine 440 0.1\n");
    EXPECT_EQ(RunTool(t + " build " + dir + "/mod.txt -o " + dir), 0);
    EXPECT_TRUE(std::filesystem::exists(dir + "/mod/sound/a.wav"));
    kit::WriteTextFile(dir + "/bad.txt", "output bad\nnonsense\n");
    // Status 1 means that a known command failed; 2, further down, means that the command was
    // unknown or not given.
    EXPECT_EQ(RunTool(t + " build " + dir + "/bad.txt -o " + dir), 1);
    EXPECT_EQ(RunTool(t + " list " + dir + "/missing.pak"), 1);
    EXPECT_EQ(RunTool(t + " frobnicate"), 2);
    EXPECT_EQ(RunTool(t), 2);
    kit::RemoveTree(dir);
}

// A pack's entry names come from whoever made the pack: `extract` and `list`
// print them escaped, so control bytes never reach the terminal raw.
TEST(FmtListing, HostilePackNamesArePrintedEscaped) {
    if (!std::filesystem::exists(Tool())) GTEST_SKIP() << "kestrune-kit not built";
    std::string dir = kit::MakeTempDir("kittool");
    // Built by hand: the pack writer refuses such names.
    auto pack = [](const std::vector<std::pair<std::string, int32_t>> &entries) {
        std::vector<uint8_t> b = {'P', 'A', 'C', 'K'};
        auto put32 = [&b](int32_t v) {
            // Writes the low byte first. The cast to unsigned keeps the shift well defined for
            // negative values too.
            for (int i = 0; i < 4; i++) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
        };
        // The directory starts after the 12-byte header and the 4 bytes of data. Each entry takes
        // 64 bytes, 56 for the name and 4 each for offset and length, so three entries make 192.
        put32(16);
        put32(int32_t(entries.size() * 64));
        put32(0x12345678);   // four bytes of data at 12
        for (const auto &[name, length] : entries) {
            // The name is copied into a zero-filled field, so it must not be longer than 56 bytes.
            std::vector<uint8_t> field(56, 0);
            std::copy(name.begin(), name.end(), field.begin());
            b.insert(b.end(), field.begin(), field.end());
            // All entries share the same four data bytes; with a length of 1000 the entry reaches
            // far past the end of an 80-byte pack.
            put32(12);
            put32(length);
        }
        return b;
    };
    // The first name is a terminal sequence that sets the window title, ESC ] 0 ; up to BEL. The
    // second has DEL and a byte above 127, which are not printable ASCII either.
    const std::string title = "\x1b]0;owned\x07x", del = "a\x7f\xc3";
    ASSERT_TRUE(kit::WriteFile(dir + "/names.pak", pack({{title, 4}, {del, 4}, {"ok.txt", 4}})));
    ASSERT_TRUE(kit::WriteFile(dir + "/outside.pak", pack({{title, 1000}})));

    // Returns standard output and error together, so that messages are checked whichever stream
    // they use.
    auto run = [&](const std::string &args) {
        std::string out;
        if (FILE *p = popen(("'" + Tool() + "' " + args + " 2>&1").c_str(), "r")) {
            char buf[512];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            pclose(p);
        }
        return out;
    };
    // In the "lies outside" messages the quotes round the name are escaped as well, so they appear
    // with a backslash; in the "skipping" message they stay plain.
    struct Case {
        std::string args, shown;
    } cases[] = {
        {"extract " + dir + "/names.pak " + dir + "/back", "skipping unsafe name \"\\x1b]0;owned\\x07x\""},
        {"extract " + dir + "/outside.pak " + dir + "/back", "pack entry \\\"\\x1b]0;owned\\x07x\\\" lies outside"},
        {"list " + dir + "/outside.pak", "pack entry \\\"\\x1b]0;owned\\x07x\\\" lies outside"},
    };
    for (const Case &c : cases) {
        std::string out = run(c.args);
        EXPECT_NE(out.find(c.shown), std::string::npos) << c.args << ": " << kit::EscapeText(out);
        for (unsigned char ch : out) EXPECT_TRUE(ch == '\n' || (ch >= 32 && ch < 127)) << c.args << ": byte " << int(ch);
    }
    // This entry comes after the refused one, so its presence shows that extraction skips a bad
    // name and carries on.
    EXPECT_TRUE(std::filesystem::exists(dir + "/back/ok.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/back/" + del)) << "a name without a control byte is written as it is";
    // Quote, backslash, newline, tab and carriage return get short escapes and other unprintable
    // bytes become \x with two hex digits. The ~ is 126, the last printable code, and stays.
    EXPECT_EQ(kit::EscapeText("q\"b\\\n\t\r\x01\xff~"), "q\\\"b\\\\\\n\\t\\r\\x01\\xff~");
    kit::RemoveTree(dir);
}

} // namespace
