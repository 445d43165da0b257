// Game directories built from descriptions: every command makes its file
// (checked by its magic and a field or two), packing puts the same files in a
// .pak, and a bad line names its number and writes nothing.
#include "fmt_bytes.h"
#include "kit/gamedir.h"
#include "kit/image.h"
#include "kit/kit.h"
#include "kit/listing.h"
#include "kit/pak.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace fmt_test;

namespace {

// Builds small mods from text descriptions and checks the files that come out, or the error when a
// line is refused. Fixture puts the source files that the descriptions name into one temporary
// directory and gives the build another for its output. BuildGame writes the game below that
// output directory, and the tests read it back through Fixture::Read and look at magics and header
// fields. The crosshair test uses ComposeGame, which leaves the files in memory in GameBuild, so
// it needs no Fixture.
const char *kRoom = "room -128 -128 0 128 128 128 brick1\n"
                    "entity info_player_start 0 0 24\n"
                    "light 0 0 100 200\n";

const char *kProgram = ".builtin bprint(string s) = 23\n"
                       ".set frame_start_function StartFrame\n"
                       ".function StartFrame()\n"
                       "    RETURN\n"
                       ".end\n";

// The file names written here are the ones the descriptions refer to, so renaming one means
// changing kDescription and the refusal cases too. Sources and output are kept apart so that a
// test can tell what the build itself wrote.
struct Fixture {
    std::string src = kit::MakeTempDir("kitgame-src");
    std::string out = kit::MakeTempDir("kitgame-out");
    Fixture() {
        kit::WriteTextFile(src + "/start.map", kRoom);
        kit::WriteTextFile(src + "/game.kasm", kProgram);
        // Five bytes without a newline; the copy in docs/notes.txt is checked for exactly that
        // size.
        kit::WriteTextFile(src + "/notes.txt", "hello");
        kit::ImageRGB img;
        img.width = 2;
        img.height = 2;
        // Four pixels of three bytes: red, green, blue and white.
        img.pixels = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
        kit::WriteImage(src + "/logo.png", img);
    }
    ~Fixture() {
        kit::RemoveTree(src);
        kit::RemoveTree(out);
    }
    // Paths are relative to the output directory, so they begin with the name from the
    // description's output line, such as mymod/.
    std::vector<uint8_t> Read(const std::string &p) {
        std::vector<uint8_t> b;
        kit::ReadFile(out + "/" + p, b);
        return b;
    }
};

// The checks in EveryCommandMakesItsFile repeat numbers from these lines (3 frames, rate 22050,
// 128 x 24), so the two have to change together.
const char *kDescription =
    "# a small mod\n"
    "output mymod\n"
    "map maps/start.bsp start.map nolight\n"
    "program progs.dat game.kasm\n"
    "model progs/crate.mdl box -16 -16 0 16 16 32 frames 3 skin bricks\n"
    "model progs/crate2.mdl box 0 0 0 8 8 8 generation 2\n"
    "model progs/slide.mdl box 0 0 0 8 8 8 frames 2 step 0 16 0 group 3 skingroup 2 fullbright\n"
    "model progs/zap.mdl bolt colour glow\n"
    "sprite progs/flare.spr glow 32 frames 4 colour fire\n"
    "sprite progs/flat.spr glow 16 type 1\n"
    "sound sound/misc/hum.wav sine 220 0.5 loop 0 16bit\n"
    "sound sound/misc/boom.wav sweep 200 40 0.3 0.8 rate 22050\n"
    "music music/track02.ogg sine 330 0.5 stereo\n"
    "music music/track03.wav saw 110 0.25 rate 11025\n"
    "picture gfx/title.lmp text 128 24 \"MY MOD\" colour gold\n"
    "picture gfx/stone.tga texture noise 64 64\n"
    "picture gfx/logo.lmp from logo.png\n"
    "wad textures/extra.wad stone1 noise 64 64 {grate checker 32 32\n"
    "file docs/notes.txt notes.txt\n"
    "text autoexec.cfg \"sensitivity 4\" \"echo ready\"\n";

TEST(FmtGameDir, EveryCommandMakesItsFile) {
    Fixture f;
    kit::GameBuild b;
    std::string err;
    ASSERT_TRUE(kit::BuildGame(kDescription, f.src, f.out, "unused", b, &err)) << err;
    // The directory comes from the output line; the name passed as the fourth argument has no
    // effect when that line is present.
    EXPECT_EQ(b.dir, f.out + "/mymod");
    auto bsp = f.Read("mymod/maps/start.bsp");
    // A version number and 15 lump entries of 8 bytes: 4 + 120 = 124.
    ASSERT_GE(bsp.size(), 124u);
    EXPECT_EQ(U32(bsp, 0), 29u);
    auto prog = f.Read("mymod/progs.dat");
    ASSERT_GE(prog.size(), 60u);
    EXPECT_EQ(U32(prog, 4), 5927u) << "standard system checksum";
    auto mdl = f.Read("mymod/progs/crate.mdl");
    EXPECT_EQ(Str(mdl, 0, 4), "KXPO");
    EXPECT_EQ(U32(mdl, 68), 3u);
    EXPECT_EQ(Str(f.Read("mymod/progs/crate2.mdl"), 0, 4), "KXP2");
    EXPECT_EQ(Str(f.Read("mymod/progs/zap.mdl"), 0, 4), "KXPO");
    // Two frames and a group of three; one skin group of two images (type 1, count 2).
    auto slide = f.Read("mymod/progs/slide.mdl");
    // A group counts as one frame in the header: two single frames plus the group of three give 3,
    // not 5.
    EXPECT_EQ(U32(slide, 68), 3u);
    // The skins follow the 84-byte header directly, so the first skin's type is at 84 and, for a
    // group, its image count is at 88.
    EXPECT_EQ(U32(slide, 84), 1u);
    EXPECT_EQ(U32(slide, 88), 2u);
    EXPECT_EQ(U32(f.Read("mymod/progs/flat.spr"), 8), 1u) << "orientation type";
    auto spr = f.Read("mymod/progs/flare.spr");
    EXPECT_EQ(Str(spr, 0, 4), "KXSP");
    EXPECT_EQ(U32(spr, 24), 4u);
    auto hum = f.Read("mymod/sound/misc/hum.wav");
    // In a WAV header byte 22 holds the channel count, 24 the sample rate and 34 the bits per
    // sample.
    EXPECT_EQ(U16(hum, 34), 16u);
    EXPECT_EQ(U32(f.Read("mymod/sound/misc/boom.wav"), 24), 22050u);
    EXPECT_EQ(Str(f.Read("mymod/music/track02.ogg"), 0, 4), "OggS");
    auto track = f.Read("mymod/music/track03.wav");
    EXPECT_EQ(U16(track, 22), 1u) << "mono unless asked";
    EXPECT_EQ(U32(track, 24), 11025u);
    // The line for track03 has no "16bit" word, yet music comes out at 16 bits.
    EXPECT_EQ(U16(track, 34), 16u);
    auto title = f.Read("mymod/gfx/title.lmp");
    EXPECT_EQ(U32(title, 0), 128u);
    EXPECT_EQ(title.size(), 8u + 128 * 24);
    EXPECT_EQ(f.Read("mymod/gfx/stone.tga")[2], 2);
    auto logo = f.Read("mymod/gfx/logo.lmp");
    // The 2 x 2 logo becomes one byte per pixel after the 8-byte size header, 12 bytes in all.
    EXPECT_EQ(logo.size(), 8u + 4);
    auto wad = f.Read("mymod/textures/extra.wad");
    EXPECT_EQ(Str(wad, 0, 4), "WAD3");
    // A single wad line can make several textures: each group of name, style, width and height
    // becomes one lump, here stone1 and {grate.
    EXPECT_EQ(U32(wad, 4), 2u);
    EXPECT_EQ(f.Read("mymod/docs/notes.txt").size(), 5u);
    auto cfg = f.Read("mymod/autoexec.cfg");
    // Each quoted argument of a text command becomes one line, ended by a newline.
    EXPECT_EQ(std::string(cfg.begin(), cfg.end()), "sensitivity 4\necho ready\n");
    // The listing recognises the map and the program.
    EXPECT_NE(kit::ListFile("start.bsp", bsp).find("version 29"), std::string::npos);
    EXPECT_EQ(kit::ListFile("start.bsp", bsp).find("error"), std::string::npos);
}

TEST(FmtGameDir, PackAndBaseData) {
    Fixture f;
    kit::GameBuild b;
    std::string err;
    // The base command adds the whole base game, which has a zarno.rc of its own, so the text line
    // here competes with it for the same path.
    std::string desc = "output packed\nbase\npack extra.pak\ntext zarno.rc \"exec mine.cfg\"\nfile a.txt notes.txt\n";
    ASSERT_TRUE(kit::BuildGame(desc, f.src, f.out, "x", b, &err)) << err;
    EXPECT_FALSE(std::filesystem::exists(f.out + "/packed/a.txt")) << "nothing loose";
    std::vector<kit::PakEntry> entries;
    ASSERT_TRUE(kit::ReadPak(f.Read("packed/extra.pak"), entries, &err)) << err;
    bool wad = false, rc = false;
    for (const auto &e : entries) {
        wad |= e.name == "gfx.wad";
        if (e.name == "zarno.rc") {
            rc = true;
            // "exec mine.cfg" is 13 characters and the newline makes 14.
            EXPECT_EQ(e.length, 14u) << "the description's file replaces the base one";
        }
    }
    EXPECT_TRUE(wad && rc);
}

TEST(FmtGameDir, BadLinesNameTheirNumberAndWriteNothing) {
    // The second field is a fragment of the expected message, enough to show that the line was
    // refused for the intended reason and not for another.
    struct Case {
        const char *line;
        const char *why;
    } cases[] = {
        {"frobnicate x", "unknown command"},
        {"file ../escape.txt notes.txt", "\"..\""},
        {"file /abs.txt notes.txt", "relative"},
        {"file a.txt missing.txt", "cannot read"},
        {"model progs/a.mdl box 0 0 0 0 8 8", "no volume"},
        {"model progs/a.mdl box 0 0 0 8 8 8 frames many", "number"},
        {"model progs/a.mdl box 0 0 0 8 8 8 step 1 2", "three numbers"},
        {"sprite progs/a.spr glow 16 type 4", "type"},
        {"model progs/a.mdl cube", "box, bolt, player or parts"},
        {"sound a.wav sine 440 0", "seconds"},
        {"sound a.wav hum 440 1", "sound kind"},
        {"music music/track02.mp3 sine 440 1", ".ogg or .wav"},
        {"music music/track02.ogg hum 440 1", "music kind"},
        {"music music/track02.ogg sine 440 1 rate 4000", "rate"},
        {"picture gfx/a.bmp texture noise 16 16", "picture paths"},
        {"wad a.wad stone noise 60 64", "multiples of 16"},
        {"pack data.zip", ".pak"},
        {"map maps/a.bsp start.map version 31", "29"},
        {"program p.dat game.kasm crc 7", "5927"},
        {"text notes.txt a\nfile notes.txt notes.txt", "twice"},
    };
    for (const auto &c : cases) {
        // A new Fixture for each case, so that output from one case cannot hide or cause a failure
        // in the next.
        Fixture f;
        // A valid command goes in front of the bad one. If files were written as their lines are
        // read, first.txt would already have created the directory that the last check wants
        // absent. The last case holds two commands, since a path is a repeat only at its second
        // use.
        std::string desc = std::string("output bad\ntext first.txt ok\n") + c.line + "\n";
        kit::GameBuild b;
        std::string err;
        EXPECT_FALSE(kit::BuildGame(desc, f.src, f.out, "x", b, &err)) << c.line;
        // With a start position of 0, rfind can match only at the very beginning, which makes this
        // a prefix test.
        EXPECT_EQ(err.rfind("line ", 0), 0u) << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << c.line << " gave: " << err;
        EXPECT_FALSE(std::filesystem::exists(f.out + "/bad")) << c.line;
    }
    Fixture f;
    kit::GameBuild b;
    std::string err;
    // There is no output line and the name argument is empty, so nothing says where the game
    // should go.
    EXPECT_FALSE(kit::BuildGame("text a.txt x\n", f.src, f.out, "", b, &err));
    EXPECT_NE(err.find("output"), std::string::npos);
}

TEST(FmtGameDir, WordsAndComments) {
    auto w = kit::SplitWords("text a.cfg \"two words\" plain # comment \"ignored\"");
    // The four words are text, a.cfg, two words and plain; the quoted word after the # belongs to
    // the comment.
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[2], "two words");
    EXPECT_TRUE(kit::SplitWords("  // all comment").empty());
    // Joining the parts as a shell does would give the single word "ab c".
    EXPECT_EQ(kit::SplitWords("a\"b c\"").size(), 2u);
}

} // namespace

// Crosshair pictures: white where the shape is, transparent around it, so a
// crosshair script can colour and fade them as they are drawn.
TEST(FmtGameDir, CrosshairPicturesAreWhiteShapesOnTransparency) {
    kit::GameBuild build;
    std::string error;
    ASSERT_TRUE(kit::ComposeGame("output g\n"
                                 "picture c/ring.tga crosshair ring 32\n"
                                 "picture c/dot.png crosshair dot 32\n"
                                 "picture c/cross.png crosshair cross 32\n"
                                 "picture c/corners.png crosshair corners 32\n",
                                 ".", ".", "g", build, &error))
        << error;
    // Files are expected in the order of the picture lines, because build.files[i] is matched with
    // probes[i] below.
    ASSERT_EQ(build.files.size(), 4u);
    struct Probe {
        int x, y;
        bool opaque;
    };
    // Every shape has points that must be opaque and points that must be clear, so neither a
    // filled nor an empty picture can pass.
    const std::vector<Probe> probes[4] = {
        {{16, 16, true}, {16, 1, true}, {16, 8, false}, {0, 0, false}},   // ring: a dot inside a circle
        {{16, 16, true}, {16, 8, false}, {0, 0, false}, {31, 31, false}}, // dot
        {{16, 6, true}, {6, 16, true}, {16, 16, false}, {0, 0, false}},   // cross: four arms round a gap
        {{0, 0, true}, {31, 31, true}, {16, 16, false}, {16, 0, false}},  // corners
    };
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(build.files[i].name);
        kit::ImageRGB img;
        // Only the bytes are passed, so the TGA and the PNG files are told apart by their content.
        ASSERT_TRUE(kit::ReadImage(build.files[i].data, img, &error)) << error;
        // Has to hold before the probes run, since px[3] is the alpha value only in a four-channel
        // image.
        ASSERT_EQ(img.channels, 4);
        ASSERT_EQ(img.width, 32);
        for (const Probe &p : probes[i]) {
            const uint8_t *px = img.at(p.x, p.y);
            EXPECT_EQ(px[3] > 128, p.opaque) << p.x << "," << p.y;
            // The sum must exceed 600, an average above 200 for each channel. The colour of clear
            // pixels is not checked.
            if (p.opaque) EXPECT_GT(px[0] + px[1] + px[2], 3 * 200) << "white at " << p.x << "," << p.y;
        }
    }
    // An unknown shape is refused, and the message lists the ones that exist.
    EXPECT_FALSE(kit::ComposeGame("output g\npicture c/x.tga crosshair star 32\n", ".", ".", "g", build, &error));
    EXPECT_NE(error.find("ring, dot, cross or corners"), std::string::npos) << error;
}
