// The base game data: every file and gfx.wad lump the engine looks up at
// start-up, in the console, on the screen and in the status bar is present,
// at the size the drawing code expects, and in a form its loaders accept.
#include "fmt_bytes.h"
#include "kit/basegame.h"
#include "kit/kit.h"
#include "kit/pak.h"

#include <gtest/gtest.h>

#include <map>

using namespace fmt_test;

namespace {

// Writes the base game to disk and checks the files as bytes, against the names, sizes and header
// fields listed here. BaseDir builds the whole tree while it is being constructed and removes it
// when it goes out of scope, so a test that declares one starts from its own fresh copy and looks
// at ok before it reads. Read hands a file's bytes to the U32 and Str helpers, and Lumps turns the
// directory of gfx.wad into a map that can be searched by lump name. The last test writes the
// packed form instead and compares its directory with the list from BaseGameFiles.
struct BaseDir {
    std::string dir = kit::MakeTempDir("kitbase");
    std::string err;
    // Members are initialised in the order they are declared, so dir and err have to stay above
    // ok, whose initialiser uses both.
    bool ok = kit::WriteBaseGame(dir, &err);
    ~BaseDir() { kit::RemoveTree(dir); }
    std::vector<uint8_t> Read(const std::string &name) {
        std::vector<uint8_t> b;
        // The result of ReadFile is dropped here, so a caller learns of a missing file only from
        // what it then checks in the bytes.
        kit::ReadFile(dir + "/kx1/" + name, b);
        return b;
    }
};

// The lumps of gfx.wad by name: (position, length, type).
std::map<std::string, std::vector<uint32_t>> Lumps(const std::vector<uint8_t> &wad) {
    std::map<std::string, std::vector<uint32_t>> out;
    // The header holds the lump count at byte 4 and the directory's offset at byte 8.
    uint32_t n = U32(wad, 4), dir = U32(wad, 8);
    for (uint32_t i = 0; i < n; i++) {
        // Directory entries are 32 bytes each: position at 0, length at 4, type at 12, name at 16.
        // A repeated name would overwrite the earlier one, so the map's size is the number of
        // distinct names.
        size_t e = dir + 32 * i;
        out[Str(wad, e + 16, 16)] = {U32(wad, e), U32(wad, e + 4), wad[e + 12]};
    }
    return out;
}

TEST(FmtBaseGame, GfxWadHasEveryLumpAtItsSize) {
    BaseDir base;
    ASSERT_TRUE(base.ok) << base.err;
    auto wad = base.Read("gfx.wad");
    ASSERT_EQ(Str(wad, 0, 4), "WAD2");
    auto lumps = Lumps(wad);
    // Pictures: name -> width x height.
    std::map<std::string, std::pair<int, int>> want = {
        {"disc", {24, 24}}, {"backtile", {64, 64}}, {"net", {32, 32}}, {"turtle", {32, 32}},
        {"sbar", {320, 24}}, {"ibar", {320, 24}}, {"scorebar", {320, 24}},
    };
    for (int d = 0; d < 10; d++) {
        want["num_" + std::to_string(d)] = {24, 24};
        want["anum_" + std::to_string(d)] = {24, 24};
    }
    for (const char *n : {"num_minus", "num_colon", "num_slash", "anum_minus"}) want[n] = {24, 24};
    // Each weapon needs seven lumps: "shotgun" gives inv_shotgun, inv2_shotgun and inva1_shotgun
    // to inva5_shotgun.
    for (const char *w : {"shotgun", "sshotgun", "nailgun", "snailgun", "rlaunch", "srlaunch", "lightng"}) {
        want[std::string("inv_") + w] = {24, 16};
        want[std::string("inv2_") + w] = {24, 16};
        for (int f = 1; f <= 5; f++) want["inva" + std::to_string(f) + "_" + w] = {24, 16};
    }
    for (const char *n : {"sb_shells", "sb_nails", "sb_rocket", "sb_cells", "sb_armor1", "sb_armor2", "sb_armor3"})
        want[n] = {24, 24};
    for (const char *n : {"sb_key1", "sb_key2", "sb_invis", "sb_invuln", "sb_suit", "sb_quad"}) want[n] = {16, 16};
    for (int i = 1; i <= 4; i++) want["sb_sigil" + std::to_string(i)] = {8, 16};
    for (int i = 1; i <= 5; i++) {
        want["face" + std::to_string(i)] = {24, 24};
        want["face_p" + std::to_string(i)] = {24, 24};
    }
    for (const char *n : {"face_invis", "face_invul2", "face_inv2", "face_quad"}) want[n] = {24, 24};
    for (const auto &[name, size] : want) {
        auto it = lumps.find(name);
        // Stops the test on a missing lump, because the iterator is dereferenced right after.
        ASSERT_NE(it, lumps.end()) << "missing lump " << name;
        uint32_t pos = it->second[0], len = it->second[1];
        EXPECT_EQ(it->second[2], uint32_t('B')) << name;
        EXPECT_EQ(U32(wad, pos), uint32_t(size.first)) << name;
        EXPECT_EQ(U32(wad, pos + 4), uint32_t(size.second)) << name;
        // A picture is two 32-bit sizes followed by one byte per pixel, so a 24 x 24 one takes 8 +
        // 576 = 584 bytes.
        EXPECT_EQ(len, 8u + uint32_t(size.first * size.second)) << name;
    }
    // The mission-pack lumps are there too.
    for (const char *n : {"inv_laser", "inva3_prox", "sb_wsuit", "sb_eshld", "r_invbar1", "r_invbar2", "r_lava",
                          "r_superlava", "r_gren", "r_multirock", "r_plasma", "r_shield1", "r_agrav1",
                          "r_teambord", "r_ammolava", "r_ammomulti", "r_ammoplasma"})
        EXPECT_TRUE(lumps.count(n)) << n;
    // The font: a bare 128 x 128 sheet, background 0, both halves drawn.
    auto font = lumps.at("conchars");
    // The exact length shows that no width and height come first, so the pixel sums below can
    // start at font[0] itself.
    ASSERT_EQ(font[1], 128u * 128u);
    // Counts the non-zero pixels in one character's 8 x 8 cell. The sheet has 16 cells to a row:
    // 'A' is 65, so it sits in row 4, column 1, and its cell starts at pixel row 32, pixel column
    // 8.
    auto cell_ink = [&](int code) {
        int n = 0;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) n += wad[font[0] + (code / 16 * 8 + y) * 128 + code % 16 * 8 + x] != 0;
        return n;
    };
    EXPECT_EQ(cell_ink(' '), 0);
    // The int casts are needed because a braced list in a range-for must have a single element
    // type, and 'A' + 128 is already an int.
    for (int c : {int('A'), int('z'), int('0'), int('?'), 'A' + 128, 11, 13, 0x1E, 128, 131}) EXPECT_GT(cell_ink(c), 0) << "code " << c;
    // Compares one pixel, row 1 and column 3 of the cell, for codes 65 and 193: sheet rows 33 and
    // 97, both at column 11. The glyph has to have ink there, or both would be background and the
    // check would fail.
    EXPECT_NE(wad[font[0] + ('A' / 16 * 8 + 1) * 128 + 'A' % 16 * 8 + 3], wad[font[0] + ((128 + 'A') / 16 * 8 + 1) * 128 + ('A' + 128) % 16 * 8 + 3])
        << "the second half is coloured differently";
    EXPECT_EQ(kit::BaseWadLumpNames().size(), lumps.size());
}

TEST(FmtBaseGame, FilesTheEngineLoads) {
    BaseDir base;
    ASSERT_TRUE(base.ok) << base.err;
    // 256 colours of three bytes each; the colour map below is 64 rows of 256 entries.
    EXPECT_EQ(base.Read("gfx/palette.lmp").size(), 768u);
    EXPECT_EQ(base.Read("gfx/colormap.lmp").size(), 64u * 256u);
    // .lmp pictures: name -> size.
    std::map<std::string, std::pair<int, int>> pics = {
        {"conback", {320, 200}}, {"pause", {128, 24}}, {"complete", {192, 24}}, {"inter", {160, 144}},
        {"ranking", {168, 24}}, {"finale", {288, 24}}, {"menuplyr", {48, 56}}, {"qplaque", {32, 144}},
        {"ttl_main", {96, 24}}, {"mainmenu", {240, 112}}, {"bigbox", {72, 72}},
    };
    for (int i = 1; i <= 6; i++) pics["menudot" + std::to_string(i)] = {16, 24};
    for (int i = 0; i < 6; i++) pics["help" + std::to_string(i)] = {320, 200};
    for (const char *m : {"mech3", "spider3", "fallen3", "harv3", "zepe3", "herc3", "mamu3", "heav3"})
        pics[std::string("mech/") + m] = {160, 120};
    for (const auto &[name, size] : pics) {
        auto b = base.Read("gfx/" + name + ".lmp");
        // The same layout as the wad pictures, so conback must be 8 + 320 * 200 = 64008 bytes. It
        // is an ASSERT because the next lines read the header.
        ASSERT_EQ(b.size(), 8u + size_t(size.first * size.second)) << name;
        EXPECT_EQ(U32(b, 0), uint32_t(size.first)) << name;
        EXPECT_EQ(U32(b, 4), uint32_t(size.second)) << name;
    }
    for (const char *m : {"progs/bolt.mdl", "progs/bolt2.mdl", "progs/bolt3.mdl", "progs/beam.mdl", "progs/star2.mdl",
                          "progs/player.mdl"}) {
        auto b = base.Read(m);
        // The header is 84 bytes long, so this also keeps the reads at 48 and 68 inside the
        // buffer.
        ASSERT_GT(b.size(), 84u) << m;
        EXPECT_EQ(Str(b, 0, 4), "KXPO") << m;
        EXPECT_EQ(U32(b, 4), 6u) << m;
        EXPECT_GE(U32(b, 48), 1u) << m << " skins";
        EXPECT_GE(U32(b, 68), 1u) << m << " frames";
    }
    for (const char *s : {"misc/talk.wav", "misc/menu1.wav", "misc/menu2.wav", "misc/menu3.wav",
                          "weapons/r_exp3.wav", "weapons/tink1.wav", "weapons/ric1.wav", "weapons/ric2.wav",
                          "weapons/ric3.wav", "weapons/lhit.wav", "weapons/lstart.wav", "wizard/hit.wav",
                          "hknight/hit.wav", "ambience/thunder1.wav", "demon/dland2.wav", "autofoot.wav",
                          "ambience/water1.wav", "ambience/wind2.wav", "misc/h2ohit1.wav"})
        EXPECT_EQ(Str(base.Read(std::string("sound/") + s), 0, 4), "RIFF") << s;
    auto tga = base.Read("gfx/mapshots/blankpic.tga");
    ASSERT_GT(tga.size(), 18u);
    // Byte 2 of a TGA header is the image type, 2 being uncompressed true colour; byte 16, checked
    // for menu.tga, is the bits per pixel.
    EXPECT_EQ(tga[2], 2);
    EXPECT_EQ(base.Read("gfx/mapshots/blankname.tga")[2], 2);
    EXPECT_EQ(base.Read("gfx/menu.tga")[16], 32);
    auto rc = base.Read("zarno.rc");
    std::string text(rc.begin(), rc.end());
    EXPECT_NE(text.find("exec config.cfg\n"), std::string::npos);
    EXPECT_NE(text.find("stuffcmds\n"), std::string::npos);
    // If the order were reversed, a value saved in config.cfg would override the one given on the
    // command line.
    EXPECT_LT(text.find("exec config.cfg"), text.find("stuffcmds")) << "command-line commands run last";
}

TEST(FmtBaseGame, PackedFormHoldsTheSameFiles) {
    std::string dir = kit::MakeTempDir("kitbasepak");
    kit::BaseGameOptions opt;
    opt.pack = true;
    std::string err;
    ASSERT_TRUE(kit::WriteBaseGame(dir, opt, &err)) << err;
    std::vector<uint8_t> pak;
    ASSERT_TRUE(kit::ReadFile(dir + "/kx1/base.pak", pak));
    std::vector<kit::PakEntry> entries;
    ASSERT_TRUE(kit::ReadPak(pak, entries, &err)) << err;
    auto files = kit::BaseGameFiles();
    // The loop uses one index for both lists, so the counts must agree first. The pack must also
    // keep the order of BaseGameFiles; names and lengths are compared, not contents.
    ASSERT_EQ(entries.size(), files.size());
    for (size_t i = 0; i < files.size(); i++) {
        EXPECT_EQ(entries[i].name, files[i].name);
        EXPECT_EQ(entries[i].length, files[i].data.size());
    }
    kit::RemoveTree(dir);
}

} // namespace
