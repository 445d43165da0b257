// The demo game as the kit builds it from data/demo: what lands in the pack
// and what stays loose, that every model and sound the program precaches and
// every map a trigger names is shipped, that every entity class in the maps
// has a spawn function, the start-up script and key bindings, and refusals
// that leave an existing game directory untouched.
#include "kit/demogame.h"
#include "kit/kit.h"
#include "kit/pak.h"
#include "kit/save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kSource = std::string(KESTRUNE_SOURCE_DIR) + "/data/demo";

std::string Text(const std::vector<uint8_t> &d) { return std::string(d.begin(), d.end()); }

std::string ReadText(const std::string &path) {
    std::vector<uint8_t> d;
    return kit::ReadFile(path, d) ? Text(d) : std::string();
}

// Every NUL-terminated run of printable bytes in `data` (a program's string
// table holds its names and literals this way).
std::set<std::string> Strings(const std::vector<uint8_t> &data) {
    std::set<std::string> out;
    std::string cur;
    for (uint8_t b : data) {
        if (b >= 32 && b < 127) {
            cur += char(b);
        } else {
            if (b == 0 && !cur.empty()) out.insert(cur);
            cur.clear();
        }
    }
    return out;
}

// The values of `key` in a map's entity lump (lump 0 of the 15 after the version).
std::vector<std::string> EntityValues(const std::vector<uint8_t> &bsp, const std::string &key) {
    std::vector<std::string> out;
    if (bsp.size() < 4 + 15 * 8) return out;
    uint32_t ofs, len;
    memcpy(&ofs, &bsp[4], 4);
    memcpy(&len, &bsp[8], 4);
    if (uint64_t(ofs) + len > bsp.size()) return out;
    std::string text(bsp.begin() + ofs, bsp.begin() + ofs + len);
    std::string tag = "\"" + key + "\" \"";
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
        size_t start = at + tag.size(), end = text.find('"', start);
        if (end != std::string::npos) out.push_back(text.substr(start, end - start));
    }
    return out;
}

struct DemoGameBuild : ::testing::Test {
    std::string dir, game;
    kit::DemoGameResult result;
    std::vector<uint8_t> pak;
    std::vector<kit::PakEntry> entries;

    void SetUp() override {
        dir = kit::MakeTempDir("kestrune-demogame");
        game = dir + "/kx1";
        std::string error;
        ASSERT_TRUE(kit::BuildDemoGame(kSource, game, &result, &error)) << error;
        ASSERT_TRUE(kit::ReadFile(result.pack, pak));
        ASSERT_TRUE(kit::ReadPak(pak, entries, &error)) << error;
    }
    void TearDown() override { kit::RemoveTree(dir); }

    bool Packed(const std::string &name) const {
        return std::any_of(entries.begin(), entries.end(), [&](const kit::PakEntry &e) { return e.name == name; });
    }
    std::vector<uint8_t> Extract(const std::string &name) const {
        std::vector<uint8_t> out;
        EXPECT_TRUE(kit::ExtractPakFile(pak, name, out)) << name;
        return out;
    }
};

TEST_F(DemoGameBuild, GameFilesArePackedAndConfigurationStaysLoose) {
    EXPECT_EQ(result.pack, game + "/demo.pak");
    EXPECT_TRUE(result.warnings.empty()) << result.warnings.front();   // no leak, no dropped face
    for (const char *name : {"progs.dat", "maps/start.bsp", "maps/vaults.bsp", "progs/player.mdl",
                             "progs/crystal.mdl", "gfx.wad", "gfx/palette.lmp", "gfx/colormap.lmp"})
        EXPECT_TRUE(Packed(name)) << name;
    std::vector<std::string> loose = result.loose;
    std::sort(loose.begin(), loose.end());
    EXPECT_EQ(loose, (std::vector<std::string>{"default.cfg", "maps/cfgs/start.cfg", "maps/cfgs/vaults.cfg",
                                               "zarno.rc", "zones/clear.cfg", "zones/vaultmurk.cfg"}));
    // A script inside the pack would beat the loose one the player edits.
    for (const auto &e : entries) EXPECT_FALSE(kit::IsLooseConfig(e.name)) << e.name;
    for (const auto &name : loose) EXPECT_FALSE(ReadText(game + "/" + name).empty()) << name;
}

TEST_F(DemoGameBuild, EverythingTheProgramAndTheMapsNameIsShipped) {
    std::set<std::string> strings = Strings(Extract("progs.dat"));
    int models = 0, sounds = 0;
    for (const std::string &s : strings) {
        if (s.size() > 4 && s.compare(s.size() - 4, 4, ".mdl") == 0) {
            models++;
            EXPECT_TRUE(Packed(s)) << s;
        }
        if (s.size() > 4 && s.compare(s.size() - 4, 4, ".wav") == 0) {
            sounds++;
            EXPECT_TRUE(Packed("sound/" + s)) << s;
        }
    }
    EXPECT_GE(models, 6);
    EXPECT_GE(sounds, 10);
    // What the engine itself plays: footsteps, the explosion, the ambient sounds by leaf.
    for (const char *s : {"sound/autofoot.wav", "sound/weapons/r_exp3.wav", "sound/ambience/water1.wav",
                          "sound/ambience/wind2.wav"})
        EXPECT_TRUE(Packed(s)) << s;

    for (const char *map : {"maps/start.bsp", "maps/vaults.bsp"}) {
        SCOPED_TRACE(map);
        std::vector<uint8_t> bsp = Extract(map);
        std::vector<std::string> classes = EntityValues(bsp, "classname");
        ASSERT_FALSE(classes.empty());
        EXPECT_EQ(classes.front(), "worldspawn");
        EXPECT_EQ(std::count(classes.begin(), classes.end(), "info_player_start"), 1);
        EXPECT_GE(std::count(classes.begin(), classes.end(), "info_player_coop"), 1);
        // An entity class without a function of that name would vanish at spawn.
        for (const std::string &c : classes) EXPECT_TRUE(strings.count(c)) << c;
        // Every level change leads to a map of the game.
        std::vector<std::string> targets = EntityValues(bsp, "map");
        ASSERT_FALSE(targets.empty());
        for (const std::string &t : targets) EXPECT_TRUE(Packed("maps/" + t + ".bsp")) << t;
        // Styled lights (a flickering torch at least) use only the styles
        // worldspawn gives a pattern.
        std::vector<std::string> styles = EntityValues(bsp, "style");
        EXPECT_FALSE(styles.empty());
        for (const std::string &s : styles)
            EXPECT_TRUE(s == "1" || s == "2" || s == "5" || s == "6") << "style " << s << " has no pattern";
        // A sky box a map names is shipped whole.
        for (const std::string &sky : EntityValues(bsp, "sky"))
            for (const char *side : {"rt", "bk", "lf", "ft", "up", "dn"})
                EXPECT_TRUE(Packed("gfx/env/" + sky + side + ".png")) << sky << side;
        // Every fog zone a trigger names is there to load.
        for (const std::string &zone : EntityValues(bsp, "zone"))
            EXPECT_FALSE(ReadText(game + "/zones/" + zone + ".cfg").empty()) << zone;
        // The level's music: its CD track as a file the engine plays without a CD.
        std::vector<std::string> track = EntityValues(bsp, "sounds");
        ASSERT_EQ(track.size(), 1u);
        char music[32];
        snprintf(music, sizeof music, "music/track%02d.ogg", atoi(track[0].c_str()));
        EXPECT_TRUE(Packed(music)) << music;
    }
}

// The render scripts name what the game has: map textures, shipped models
// and crosshair images.
TEST_F(DemoGameBuild, RenderScriptsNameWhatTheGameHas) {
    std::set<std::string> textures;
    for (const char *map : {"maps/start.bsp", "maps/vaults.bsp"})
        for (const std::string &s : Strings(Extract(map))) textures.insert(s);
    // Each block's name is the word before its "{"; a crosshair's "file" names its image.
    auto blocks = [&](const std::string &path) {
        std::vector<std::pair<std::string, std::vector<std::string>>> out;
        std::string text = Text(Extract(path)), word, last;
        std::vector<std::string> inside;
        bool in = false;
        for (size_t i = 0; i <= text.size(); i++) {
            if (i < text.size() && !isspace((unsigned char)text[i])) {
                word += text[i];
                continue;
            }
            if (word.empty()) continue;
            if (word == "{") in = true, inside.clear();
            else if (word == "}") in = false, out.push_back({last, inside});
            else if (in) inside.push_back(word);
            else last = word;
            word.clear();
        }
        return out;
    };
    auto tex = blocks("scripts/textures.txt");
    ASSERT_FALSE(tex.empty());
    for (const auto &b : tex) EXPECT_TRUE(textures.count(b.first)) << "texture " << b.first;
    auto models = blocks("scripts/models.txt");
    ASSERT_FALSE(models.empty());
    for (const auto &b : models) EXPECT_TRUE(Packed(b.first)) << b.first;
    auto crosshairs = blocks("scripts/crosshair.txt");
    ASSERT_FALSE(crosshairs.empty());
    for (const auto &b : crosshairs) {
        EXPECT_TRUE(b.first.size() == 1 && isdigit((unsigned char)b.first[0])) << b.first;
        auto file = std::find(b.second.begin(), b.second.end(), "file");
        ASSERT_NE(file, b.second.end());
        ASSERT_NE(file + 1, b.second.end());
        EXPECT_TRUE(Packed(*(file + 1) + ".tga") || Packed(*(file + 1) + ".png")) << *(file + 1);
    }
}

TEST_F(DemoGameBuild, StartUpScriptAndKeyBindings) {
    auto rc = kit::ParseConfig(ReadText(game + "/zarno.rc"));
    ASSERT_EQ(rc.size(), 3u);
    EXPECT_EQ(rc[0].command, "exec");
    EXPECT_EQ(rc[0].args, std::vector<std::string>{"default.cfg"});
    EXPECT_EQ(rc[1].args, std::vector<std::string>{"config.cfg"});
    EXPECT_EQ(rc[2].command, "stuffcmds");

    auto cfg = kit::ParseConfig(ReadText(game + "/default.cfg"));
    struct {
        const char *key, *command;
    } bindings[] = {{"w", "+forward"},         {"s", "+back"},          {"a", "+moveleft"},
                    {"d", "+moveright"},       {"UPARROW", "+forward"}, {"DOWNARROW", "+back"},
                    {"LEFTARROW", "+left"},    {"RIGHTARROW", "+right"}, {"SPACE", "+jump"},
                    {"~", "toggleconsole"},    {"ESCAPE", "togglemenu"}, {"F12", "screenshot"}};
    for (const auto &b : bindings) {
        const std::string *got = kit::ConfigBinding(cfg, b.key);
        ASSERT_NE(got, nullptr) << b.key;
        EXPECT_EQ(*got, b.command) << b.key;
    }
    // Mouse look stays on; only commands a dedicated server knows too, so
    // its console shows no "Unknown command" at start-up.
    const std::string *mlook = kit::ConfigValue(cfg, "in_mlook");
    EXPECT_TRUE(!mlook || *mlook == "1");
    for (const auto &l : cfg) EXPECT_TRUE(l.command == "bind" || l.command == "unbindall" || l.command == "hostname") << l.command;
}

TEST_F(DemoGameBuild, ARebuildKeepsThePlayersConfigAndABadSourceWritesNothing) {
    ASSERT_TRUE(kit::WriteTextFile(game + "/config.cfg", "sensitivity \"9\"\n"));
    std::string error;
    ASSERT_TRUE(kit::BuildDemoGame(kSource, game, nullptr, &error)) << error;
    EXPECT_EQ(ReadText(game + "/config.cfg"), "sensitivity \"9\"\n");

    // A copy of the sources with one broken line: the build fails by name and
    // the game directory built before stays as it was.
    std::string src = dir + "/src";
    std::filesystem::copy(kSource, src, std::filesystem::copy_options::recursive);
    ASSERT_TRUE(kit::WriteTextFile(src + "/vaults.map", ReadText(src + "/vaults.map") + "bx 0 0 0 1 1 1 wall\n"));
    std::vector<uint8_t> before;
    ASSERT_TRUE(kit::ReadFile(result.pack, before));
    std::string fresh = dir + "/fresh/kx1";
    EXPECT_FALSE(kit::BuildDemoGame(src, fresh, nullptr, &error));
    EXPECT_NE(error.find("vaults.map"), std::string::npos) << error;
    EXPECT_NE(error.find("unknown command"), std::string::npos) << error;
    EXPECT_TRUE(ReadText(fresh + "/zarno.rc").empty());
    EXPECT_FALSE(kit::BuildDemoGame(src, game, nullptr, &error));
    std::vector<uint8_t> after;
    ASSERT_TRUE(kit::ReadFile(result.pack, after));
    EXPECT_EQ(before, after);

    // No description, or one that ships the player's own file: refused.
    EXPECT_FALSE(kit::BuildDemoGame(dir + "/nowhere", fresh, nullptr, &error));
    EXPECT_NE(error.find("game.txt"), std::string::npos) << error;
    ASSERT_TRUE(kit::WriteTextFile(src + "/game.txt", "output kx1\npack demo.pak\ntext config.cfg \"name x\"\n"));
    EXPECT_FALSE(kit::BuildDemoGame(src, fresh, nullptr, &error));
    EXPECT_NE(error.find("config.cfg"), std::string::npos) << error;
    ASSERT_TRUE(kit::WriteTextFile(src + "/game.txt", "output kx1\ntext a.txt hello\n"));
    EXPECT_FALSE(kit::BuildDemoGame(src, fresh, nullptr, &error));
    EXPECT_NE(error.find("pack"), std::string::npos) << error;
}

} // namespace
