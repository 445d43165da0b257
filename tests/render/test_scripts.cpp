// Render scripts without a display: the three files read into their tables
// (lines printed, entries in file order, lookup by name ignoring case, the
// first of two names winning), each keyword's fields, malformed and truncated
// scripts, the lazy set-up at lookup with stage chains that come back to an
// entry, the animation frame by the host clock, a stage's texture and
// vertices, grass and flames placed by a scripted surface, model scripts
// reaching the models and selecting their effects, the crosshair entries and
// the particle start-up's share.
#include "particle_fixture.h"

#include "kit/image.h"
#include "kit/mdl.h"
#include "kit/scripts.h"
#include "render/r_fx.h"
#include "render/r_script.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using kit::ScriptBlock;
using kit::ScriptKind;
using rtest::Captured;

// Fixture for the script tables, which are globals shared by the whole process. Tests write a
// script, image or model under Game() and then run the real loader on it, so files must be written
// before the load or lookup that needs them. The tables are emptied both before and after each
// test, so no test sees another's entries.
struct ScriptTables : ptest::ParticleTest {
    void SetUp() override {
        ParticleTest::SetUp();
        // A cvar registered by an earlier test is still known to the process, so it is looked up
        // first and registered only once.
        for (cvar *v : {&r_autograss, &r_grassdensity, &r_grasspeed})
            if (!Cvar_Find(v->name)) Cvar_RegisterVariable(v);
        Cvar_Set("r_autograss", "1");
        R_ResetScripts();
    }
    void TearDown() override {
        R_ResetScripts();
        // The animation test moves the host clock about, so it is put back to 1 for whichever test
        // runs next.
        host_clock = 1;
        ParticleTest::TearDown();
    }
    std::string Game() const { return base + "/kx1/"; }
    // ASSERT_ macros work only in functions returning void, and a failure returns from this helper
    // alone. The calling test carries on, with the failure recorded.
    void Text(const std::string &path, const std::string &text) const {
        ASSERT_TRUE(kit::WriteTextFile(Game() + path, text));
    }
    // A kit-written script of `kind` with these blocks, read by its loader.
    void Load(ScriptKind kind, std::vector<ScriptBlock> blocks) {
        std::string error;
        // The writer gives its reason in `error` when it refuses the blocks. The loader below runs
        // only if the file was written, so a stale script is not read in its place.
        ASSERT_TRUE(kit::WriteScript(Game() + kit::ScriptPath(kind), {kind, std::move(blocks)}, &error)) << error;
        LoadFile(kind);
    }
    static void LoadFile(ScriptKind kind) {
        // Clearing first means Captured() holds just what this one load printed, which lets tests
        // compare the whole text and not search for a piece of it.
        Captured().clear();
        if (kind == ScriptKind::Textures) R_LoadTextureScripts();
        else if (kind == ScriptKind::Models) R_LoadModelScripts();
        else R_LoadCrosshairScript();
    }
    // Raw script text (for what the kit would refuse to write), read by its loader.
    void LoadText(ScriptKind kind, const std::string &text) {
        // The file goes to the same path Load() uses, so each call replaces the script of that
        // kind and the loader reads the new text.
        Text(kit::ScriptPath(kind), text);
        LoadFile(kind);
    }
    void Image(const std::string &name, uint8_t grey = 128) const {
        // Eight by eight pixels of three equal bytes each. `name` has no extension because scripts
        // name images without one; ".tga" is added only for the file on disk.
        kit::ImageRGB img;
        img.width = img.height = 8;
        img.pixels.assign(8 * 8 * 3, grey);
        ASSERT_TRUE(kit::WriteImage(Game() + name + ".tga", img));
    }
    void Model(const std::string &path, int frames = 1) const {
        // The frame count matters to the grass tests, where a tuft's frame is reduced by the
        // number of frames in its model.
        kit::BoxModelOptions box;
        box.frames = frames;
        std::string error;
        ASSERT_TRUE(kit::WriteMdl(Game() + path, kit::MakeBoxModel(box), &error)) << error;
    }
    static const texture_script &T(int i) { return texture_scripts[i]; }
};

// A surface of one polygon through `points` (x, y, z each; s and t 0).
struct FakeSurface {
    msurface surf{};
    std::vector<uint8_t> storage;
    // The polygon header and its vertices share one byte block. For four points it holds
    // sizeof(glpoly) plus 4 x VERTEXSIZE floats, with `verts` pointing just behind the header. The
    // block gets its full size before the pointers are taken, because a later resize would leave
    // them dangling. A copied FakeSurface would still point into the storage of the first, so it
    // is used in place.
    explicit FakeSurface(std::initializer_list<std::array<float, 3>> points) {
        storage.resize(sizeof(glpoly) + points.size() * VERTEXSIZE * sizeof(float));
        glpoly *p = reinterpret_cast<glpoly *>(storage.data());
        *p = glpoly{};
        p->verts = reinterpret_cast<float (*)[VERTEXSIZE]>(p + 1);
        p->numverts = static_cast<int>(points.size());
        int i = 0;
        for (const auto &v : points) {
            for (int k = 0; k < VERTEXSIZE; k++) p->verts[i][k] = k < 3 ? v[k] : 0;
            i++;
        }
        surf.polys = p;
        surf.lightmap_block = -1;
    }
    const float *Vertex(int i) const { return surf.polys->verts[i]; }
};

// --- reading -----------------------------------------------------------------------------------------

TEST_F(ScriptTables, EachFilePrintsItsLineAndAMissingOrEmptyFileLeavesItsTableEmpty) {
    struct File {
        ScriptKind kind;
        const char *failure, *success;
        const char *block;
    } files[] = {
        {ScriptKind::Textures, " &f9000 *Failed to load Rscript &r\n", " *Loaded Rscript\n", "floor1 { water }"},
        {ScriptKind::Models, " &f9000 *Failed to load mscript &r\n", " *Loaded mscript\n", "progs/a.mdl { fullbright }"},
        {ScriptKind::Crosshair, " &f9000 *Failed to load crosshair script &r\n", " *Loaded crosshair script\n",
         "2 { set xsize 8 }"},
    };
    // The three steps depend on their order: the missing file has to be tried before anything is
    // written to that path, then the empty file, then one valid block. A missing and an empty file
    // print the same failure line.
    for (const File &f : files) {
        SCOPED_TRACE(kit::ScriptPath(f.kind));
        LoadFile(f.kind);
        EXPECT_EQ(Captured(), f.failure) << "no file";
        LoadText(f.kind, "");
        EXPECT_EQ(Captured(), f.failure) << "an empty file";
        LoadText(f.kind, f.block);
        EXPECT_EQ(Captured(), f.success);
    }
    // Each pass loaded a different kind, and all three results are still there afterwards, so
    // loading one table leaves the other two alone.
    EXPECT_EQ(texture_script_count, 1);
    EXPECT_EQ(model_script_count, 1);
    EXPECT_TRUE(crosshair_script_loaded);
    EXPECT_EQ(crosshairs[2].xsize, 8);
    // A failed load empties the table again and turns the crosshair script off.
    std::remove((Game() + "scripts/textures.txt").c_str());
    std::remove((Game() + "scripts/crosshair.txt").c_str());
    R_LoadTextureScripts();
    R_LoadCrosshairScript();
    EXPECT_EQ(texture_script_count, 0);
    // Index 0 is the answer for "no script". It can serve as that because blocks are stored from
    // entry 1 on.
    EXPECT_EQ(R_FindTextureScript("floor1"), 0);
    EXPECT_FALSE(crosshair_script_loaded);
}

TEST_F(ScriptTables, BlocksFillEntriesFromOneAndAreFoundByNameIgnoringCase) {
    Load(ScriptKind::Textures, {{"Floor1", {{"scroll", "1", "2"}}},
                                {"wall1", {{"SCROLL", "3", "4"}}},     // keywords ignore case too
                                {"FLOOR1", {{"scroll", "5", "6"}}}});  // the first of two names wins
    // The repeated name still takes an entry of its own, so the count is 3. Lookup stops at the
    // first match, which leaves the third entry, with scroll 5 and 6, out of reach by name.
    ASSERT_EQ(texture_script_count, 3);
    EXPECT_STREQ(T(1).name, "Floor1");
    EXPECT_STREQ(T(2).name, "wall1");
    EXPECT_TRUE(T(2).scroll);
    EXPECT_EQ(T(2).scroll_s, 3);
    EXPECT_EQ(R_FindTextureScript("floor1"), 1);
    EXPECT_EQ(R_FindTextureScript("FLOOR1"), 1);
    EXPECT_EQ(R_FindTextureScript("WALL1"), 2);
    EXPECT_EQ(R_FindTextureScript("floor"), 0) << "the whole name";
    // Entry 0 has an empty name, but its index is also the answer for no match, so an empty name
    // finds no script.
    EXPECT_EQ(R_FindTextureScript(""), 0);
    EXPECT_EQ(T(0).name[0], 0) << "entry 0 is never filled";
    // "{" starts alpha, texture scale and frame time at 1; every other field at 0.
    EXPECT_EQ(T(1).alpha, 1);
    EXPECT_EQ(T(1).texscale, 1);
    EXPECT_EQ(T(1).anim_time, 1);
    EXPECT_EQ(T(1).blendfunc, 0);
    EXPECT_FALSE(T(1).has_map);
}

TEST_F(ScriptTables, EveryTextureKeywordFillsItsFields) {
    Load(ScriptKind::Textures,
         {{"lava1",
           {{"map", "textures/lava_a"},
            {"anim", "3", "textures/f1", "textures/f2", "textures/f3"},
            {"set", "alpha", "0.25"},
            {"set", "blendfunc", "1"},
            {"set", "texscale", "2.5"},
            {"set", "envmap", "1"},
            {"set", "animtime", "0.5"},
            {"scroll", "0.5", "-0.25"},
            {"turb", "3", "8"},
            {"turbvert", "4", "1", "1", "1"},
            {"grass", "progs/tuft.mdl", "0.3"},
            {"grass2", "progs/tuft2.mdl", "0.6"},
            {"water"},
            {"detail", "textures/fine", "3.7"},
            {"smokefire", "12.9", "0.5"},
            {"stage", "lava2"},
            {"nodraw"}, {"fullbrights"}, {"istele"}, {"issky"}, {"islava"},
            {"iswater"}, {"fsnow"}, {"frain"}, {"flight"}, {"ftele"}}}});
    // All keywords sit in one block, so a keyword that took one word too many would swallow the
    // next one. If "turbvert" read a fifth number, for instance, "grass" would be lost and its
    // flag would stay false.
    const texture_script &s = T(1);
    EXPECT_TRUE(s.has_map);
    EXPECT_STREQ(s.map_name, "textures/lava_a");
    EXPECT_TRUE(s.anim);
    ASSERT_EQ(s.anim_count, 3);
    EXPECT_STREQ(s.anim_names[2], "textures/f3");
    EXPECT_FLOAT_EQ(s.alpha, 0.25f);
    EXPECT_EQ(s.blendfunc, 1);
    EXPECT_FLOAT_EQ(s.texscale, 2.5f);
    EXPECT_EQ(s.envmap, 1);
    EXPECT_FLOAT_EQ(s.anim_time, 0.5f);
    EXPECT_TRUE(s.scroll);
    EXPECT_FLOAT_EQ(s.scroll_s, 0.5f);
    EXPECT_FLOAT_EQ(s.scroll_t, -0.25f);
    EXPECT_TRUE(s.turb);
    EXPECT_EQ(s.turb_frequency, 3);
    EXPECT_EQ(s.turb_divisor, 8);
    EXPECT_TRUE(s.turbvert);
    // "turbvert" is followed by four numbers in the script, and the first of them is the
    // amplitude.
    EXPECT_EQ(s.turbvert_amplitude, 4);
    EXPECT_TRUE(s.grass && s.grass2 && s.water && s.detail && s.smokefire);
    EXPECT_STREQ(s.grass_model_name, "progs/tuft.mdl");
    EXPECT_FLOAT_EQ(s.grass_density, 0.3f);
    EXPECT_STREQ(s.grass2_model_name, "progs/tuft2.mdl");
    EXPECT_FLOAT_EQ(s.grass2_density, 0.6f);
    EXPECT_STREQ(s.detail_name, "textures/fine");
    EXPECT_FLOAT_EQ(s.detail_scale, 3.7f);
    EXPECT_EQ(s.smoke_rise, 12) << "the rise is truncated to a whole number";
    EXPECT_FLOAT_EQ(s.smoke_rate, 0.5f);
    EXPECT_STREQ(s.stage_name, "lava2");
    EXPECT_TRUE(s.nodraw && s.fullbrights && s.istele && s.issky && s.islava && s.iswater && s.fsnow && s.frain &&
                s.flight && s.ftele)
        << "accepted and kept";
    EXPECT_EQ(s.map_texture, 0) << "nothing is loaded before the name is looked up";
}

TEST_F(ScriptTables, MalformedTextureScriptsAreReadWithoutHarm) {
    const std::string long_name(80, 'n');
    // Each case is loaded as a whole script that replaces the table, so T(1) in a check is the
    // first block of that case's own text. The checks run after the load and read the global
    // table, which is why most of them capture nothing.
    struct Case {
        const char *what;
        std::string text;
        std::function<void()> check;
    } cases[] = {
        {"unknown words in a block are skipped one by one",
         "a { bogus 1 2 map textures/x frobnicate set unknownkey 9 scroll 1 2 }",
         [] {
             // "bogus", "1" and "2" are passed over singly, so "map" right after them is still
             // seen as a keyword and takes "textures/x" as its name.
             EXPECT_EQ(texture_script_count, 1);
             EXPECT_STREQ(T(1).map_name, "textures/x");
             EXPECT_EQ(T(1).scroll_s, 1) << "\"set\" with an unknown key reads its number and changes nothing";
             EXPECT_EQ(T(1).alpha, 1);
         }},
        {"a block left open at the end keeps what it read",
         "a { scroll 1 2 } b { map textures/y turb 4",
         [] {
             // The end of the text closes block b just as a brace would, so b counts as an entry
             // along with a.
             EXPECT_EQ(texture_script_count, 2);
             EXPECT_STREQ(T(2).map_name, "textures/y");
             EXPECT_TRUE(T(2).turb);
             EXPECT_EQ(T(2).turb_frequency, 4);
             EXPECT_EQ(T(2).turb_divisor, 0) << "a number missing at the end reads as 0";
         }},
        {"numbers that are not numbers read as 0",
         "a { scroll x1 2y }",
         [] {
             // Leading digits are used and the rest of the word is dropped: "2y" gives 2, while
             // "x1" has no leading digits and gives 0.
             EXPECT_EQ(T(1).scroll_s, 0);
             EXPECT_EQ(T(1).scroll_t, 2);
         }},
        {"names are cut to their fields",
         long_name + " { map " + long_name + " stage " + long_name + " detail " + std::string(300, 'd') + " 1 }",
         [long_name] {
             // The 80 letters keep 55 in the name and map fields and 59 in the stage field, and
             // the 300 letters keep 255 in the detail field. One more byte in each is needed for
             // the terminator.
             EXPECT_EQ(std::string(T(1).name), long_name.substr(0, 55));
             EXPECT_EQ(std::string(T(1).map_name), long_name.substr(0, 55));
             EXPECT_EQ(std::string(T(1).stage_name), long_name.substr(0, 59));
             EXPECT_EQ(std::string(T(1).detail_name), std::string(255, 'd'));
             EXPECT_EQ(T(1).detail_scale, 1) << "the rest of a cut word is not read as the next";
         }},
        {"the last word before the brace names the block; none leaves it nameless",
         "stray words a { water } { water } trailing",
         [] {
             // Each word outside a block replaces the one before it, so "stray" and "words" are
             // forgotten when "a" arrives. The second brace follows a closed block directly and
             // must find the pending name empty, or that block would be called "a" as well.
             EXPECT_EQ(texture_script_count, 2);
             EXPECT_STREQ(T(1).name, "a");
             EXPECT_STREQ(T(2).name, "");
             EXPECT_EQ(R_FindTextureScript("trailing"), 0) << "a name without a block is no entry";
             EXPECT_EQ(R_FindTextureScript("words"), 0);
         }},
        {"an animation keeps 20 images and reads the rest",
         [] {
             // Built in a lambda called on the spot, since the text needs a loop: "anim 30"
             // followed by f0 to f29.
             std::string t = "a { anim 30";
             for (int i = 0; i < 30; i++) t += " textures/f" + std::to_string(i);
             return t + " scroll 1 1 }";
         }(),
         [] {
             // The first 20 names are stored, so the last slot, 19, holds f19. The other ten are
             // still consumed; left in the text they would be taken one by one for keywords.
             EXPECT_EQ(T(1).anim_count, 20);
             EXPECT_STREQ(T(1).anim_names[19], "textures/f19");
             EXPECT_TRUE(T(1).scroll) << "the words after the 30 names are keywords again";
         }},
        {"an animation of no images, or fewer than none, has none",
         "a { anim 0 scroll 1 1 } b { anim -5 water } c { anim nan water }",
         [] {
             // With a count of 0 the very next word is a keyword again. A count of -5 or nan is
             // treated the same way, so neither a negative nor an undefined number of names is
             // read.
             EXPECT_EQ(T(1).anim_count, 0);
             EXPECT_TRUE(T(1).scroll);
             EXPECT_EQ(T(2).anim_count, 0);
             EXPECT_TRUE(T(2).water);
             EXPECT_EQ(T(3).anim_count, 0);
         }},
        {"a frame time of 0, below 0 or not a number is one second",
         "a { set animtime 0 } b { set animtime -2 } c { set animtime nan } d { set animtime 0.25 }",
         [] {
             // The frame time is a divisor when the animation steps, so 0 would divide by zero and
             // a negative value would run it backwards. A nan fails ordinary comparisons and needs
             // to be caught as well.
             EXPECT_EQ(T(1).anim_time, 1);
             EXPECT_EQ(T(2).anim_time, 1);
             EXPECT_EQ(T(3).anim_time, 1);
             EXPECT_EQ(T(4).anim_time, 0.25f);
         }},
        {"whole numbers out of range are held at their limits",
         "a { set blendfunc 1e30 smokefire -1e30 nan set envmap nan }",
         [] {
             // Converting a float outside the range of int, or a nan, is undefined in C++, so the
             // reader limits the value first: 1e30 becomes the largest int, -1e30 the smallest,
             // and nan becomes 0.
             EXPECT_EQ(T(1).blendfunc, 2147483647);
             // The smallest int is written as a subtraction because 2147483648 does not fit an
             // int, so negating that literal would give a wider type.
             EXPECT_EQ(T(1).smoke_rise, -2147483647 - 1);
             EXPECT_EQ(T(1).envmap, 0);
         }},
        {"binary bytes are words like any other",
         [] {
             // The text holds a NUL in the middle, so its length is passed explicitly; a string
             // built from the pointer alone would end before block b. The "- 1" leaves out the
             // terminator that the compiler adds to the literal.
             static const char bytes[] = "a {\x01\x7f\xff map \xfe\xfd }\0b { water }";
             return std::string(bytes, sizeof bytes - 1);
         }(),
         [] {
             EXPECT_EQ(texture_script_count, 2);
             EXPECT_STREQ(T(1).map_name, "\xfe\xfd");
             EXPECT_TRUE(T(2).water) << "a NUL byte separates words";
         }},
    };
    // SCOPED_TRACE adds the case's description to a failure, which is needed because the checks
    // are lambdas that share one call site.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoadText(ScriptKind::Textures, c.text);
        c.check();
    }
}

TEST_F(ScriptTables, BlocksBeyondTheTablesEndAreIgnoredWithOneWarning) {
    for (ScriptKind kind : {ScriptKind::Textures, ScriptKind::Models}) {
        std::string text;
        // The same text is read once as textures and once as models. "water" is a texture keyword
        // and "corona" a model keyword, and the word a reader does not know is skipped, so both
        // readers accept the blocks.
        for (int i = 1; i <= 520; i++) text += "n" + std::to_string(i) + " { corona 1 water }\n";
        LoadText(kind, text);
        std::string warning = std::string(kit::ScriptPath(kind)) + ": more than 511 blocks, the rest are ignored\n";
        // The first and last occurrence are the same when the warning was printed once, but also
        // when it is absent, since both searches then give npos. The next check rules that out.
        EXPECT_EQ(Captured().find(warning), Captured().rfind(warning)) << "once";
        EXPECT_NE(Captured().find(warning), std::string::npos);
    }
    // Entry 0 stays unused, so blocks 1 to 511 are kept and the remaining nine, 512 to 520, are
    // dropped.
    EXPECT_EQ(texture_script_count, 511);
    EXPECT_EQ(model_script_count, 511);
    EXPECT_STREQ(T(511).name, "n511");
    EXPECT_EQ(R_FindTextureScript("n512"), 0);
    // An ignored block still has to be read through to its closing brace; otherwise its inner
    // words could be taken for block names.
    EXPECT_EQ(R_FindTextureScript("water"), 0) << "an ignored block's words name nothing";
    EXPECT_STREQ(model_scripts[511].name, "n511");
}

// --- set-up at lookup ------------------------------------------------------------------------------

TEST_F(ScriptTables, LookupLoadsWhatTheEntryNamesAndMissingPartsTurnOff) {
    // These images exist, while "textures/nothere" and "progs/missing.mdl" are never written and
    // stand for the missing parts.
    for (const char *name : {"textures/alt", "textures/f1", "textures/f2", "textures/fine", "floor1"}) Image(name);
    Model("progs/tuft.mdl", 3);
    Load(ScriptKind::Textures,
         {{"floor1",
           {{"map", "textures/alt"}, {"anim", "2", "textures/f1", "textures/f2"}, {"detail", "textures/fine", "2"},
            {"grass", "progs/tuft.mdl", "0.5"}, {"grass2", "progs/missing.mdl", "0.5"}}},
          {"wall1", {{"detail", "textures/nothere", "2"}, {"map", "textures/nothere"}}},
          {"floor1_b", {}},
          {"floor1", {}}});
    // Taken after the script was read and before the first lookup, so the difference later on is
    // what the lookup itself registered.
    int registered = numgltextures;
    EXPECT_EQ(T(1).map_texture, 0);
    EXPECT_EQ(T(1).grass_model, nullptr) << "set up at the first lookup, not when read";

    // The lookup does the loading, so it must come before any check of textures or models. The
    // fourth block is also called floor1, and the first one is still the one found.
    ASSERT_EQ(R_FindTextureScript("floor1"), 1);
    const texture_script &s = T(1);
    EXPECT_NE(s.map_texture, 0);
    EXPECT_NE(s.anim_textures[0], 0);
    EXPECT_NE(s.anim_textures[1], 0);
    EXPECT_NE(s.anim_textures[0], s.anim_textures[1]);
    EXPECT_NE(s.detail_texture, 0);
    ASSERT_NE(s.grass_model, nullptr);
    EXPECT_STREQ(s.grass_model->name, "progs/tuft.mdl");
    EXPECT_TRUE(s.grass);
    EXPECT_FALSE(s.grass2) << "a missing grass model turns its tufts off";
    EXPECT_GE(numgltextures, registered + 4) << "the map, two frames, the detail image (and the tuft's skin)";
    // Looked up again (the next map), the same images give the same textures.
    int map_texture = s.map_texture;
    // The count is taken afresh because the first lookup raised it. If it stays the same after the
    // second lookup, the textures were reused and not registered again.
    registered = numgltextures;
    EXPECT_EQ(R_FindTextureScript("FLOOR1"), 1);
    EXPECT_EQ(s.map_texture, map_texture);
    EXPECT_EQ(numgltextures, registered);

    ASSERT_EQ(R_FindTextureScript("wall1"), 2);
    EXPECT_EQ(T(2).map_texture, 0) << "a missing image gives texture 0";
    EXPECT_FALSE(T(2).detail) << "a missing detail image turns the pass off";
    // Without a map the entry's own name is its image.
    ASSERT_EQ(R_FindTextureScript("floor1_b"), 3);
    EXPECT_STREQ(T(3).map_name, "floor1_b");
}

TEST_F(ScriptTables, AMapsTexturesTakeTheirScriptsWhenTheMapLoads) {
    Load(ScriptKind::Textures, {{"WALL1", {{"water"}}}, {"Floor1", {{"scroll", "1", "0"}}}});
    // The script has to be read before the world: the textures get their script_index while the
    // map loads.
    model *world = LoadWorld();
    int found = 0;
    for (int i = 0; i < world->numtextures; i++) {
        const texture *t = world->texture_list[i];
        if (!t) continue;
        std::string name = t->name;
        // wall1 matches the first block and floor1 the second, in spite of the different case. A
        // texture without a block must have index 0.
        int want = name == "wall1" ? 1 : name == "floor1" ? 2 : 0;
        EXPECT_EQ(t->script_index, want) << name;
        found += want != 0;
    }
    // Without this count the loop would pass even on a world that had neither of the two textures.
    EXPECT_EQ(found, 2);
}

TEST_F(ScriptTables, StageChainsAreSetUpAndDrawnOnceEachAlsoWhenTheyComeBack) {
    for (const char *name : {"textures/a", "textures/b", "textures/c"}) Image(name);
    Load(ScriptKind::Textures,
         {{"a", {{"map", "textures/a"}, {"stage", "B"}}},
          {"b", {{"map", "textures/b"}, {"stage", "c"}}},
          {"c", {{"map", "textures/c"}, {"stage", "a"}}},   // back to the first
          {"self", {{"stage", "self"}}},
          {"lost", {{"stage", "nothing"}}}});
    // One lookup sets up a, b and c by following the stage names, with "B" matching "b". As c
    // names a again, the set-up has to notice entries it has already done, or it would go round
    // for ever.
    ASSERT_EQ(R_FindTextureScript("a"), 1);
    EXPECT_EQ(T(1).next_stage, 2);
    EXPECT_EQ(T(2).next_stage, 3);
    EXPECT_EQ(T(3).next_stage, 1);
    EXPECT_NE(T(3).map_texture, 0) << "the whole chain is set up from its first entry";
    // A chain lists an entry at most once, so an array as long as the table is large enough for
    // any chain.
    int stages[MAX_TEXTURE_SCRIPTS];
    ASSERT_EQ(R_ScriptStages(1, stages), 3);
    EXPECT_EQ(stages[0], 1);
    EXPECT_EQ(stages[1], 2);
    EXPECT_EQ(stages[2], 3);
    ASSERT_EQ(R_ScriptStages(2, stages), 3) << "from the middle the chain ends before the repeated entry";
    EXPECT_EQ(stages[2], 1);
    // An entry naming itself is the shortest loop: it is listed once and the chain ends there.
    ASSERT_EQ(R_FindTextureScript("self"), 4);
    EXPECT_EQ(R_ScriptStages(4, stages), 1);
    ASSERT_EQ(R_FindTextureScript("lost"), 5);
    // A stage name that matches no block gives next_stage 0, which ends the chain, so the entry is
    // drawn by itself.
    EXPECT_EQ(T(5).next_stage, 0);
    EXPECT_EQ(R_ScriptStages(5, stages), 1);
    EXPECT_EQ(R_ScriptStages(0, stages), 0);
    // Index 600 lies beyond the entries that were read and yields no stages, just as index 0 does.
    EXPECT_EQ(R_ScriptStages(600, stages), 0);
}

// --- drawing rules -----------------------------------------------------------------------------

TEST_F(ScriptTables, AnimationStepsByTheHostClockAndCatchesUpAfterAPause) {
    for (const char *name : {"textures/f1", "textures/f2", "textures/f3", "textures/still"}) Image(name);
    LoadText(ScriptKind::Textures, "a { map textures/still anim 3 textures/f1 textures/f2 textures/f3 set animtime 0.5 }"
                                   " b { map textures/still anim 0 }");
    ASSERT_EQ(R_FindTextureScript("a"), 1);
    const texture_script &s = T(1);
    // Sets the clock, asks for the texture and turns it back into a frame number, or -1 if it is
    // none of the three. Each call may advance the animation, so calling twice with the same clock
    // can give different frames.
    auto frame_at = [&](double clock) {
        host_clock = clock;
        int t = R_ScriptAnimTexture(1);
        for (int i = 0; i < 3; i++)
            if (s.anim_textures[i] == t) return i;
        return -1;
    };
    // The first call comes long after time 0: it steps once and moves the
    // reference time half a second on; the animation runs fast until the
    // reference time catches up with the clock.
    EXPECT_EQ(frame_at(1.2), 2);    // 0 + 1.2 / 0.5 = 2.4
    EXPECT_EQ(s.anim_last_time, 0.5);
    EXPECT_EQ(frame_at(1.2), 0);    // 2 + 0.7 / 0.5 = 3.4, reduced by 3
    // The reference time moves by one frame time per step, however many frames the clock has run
    // ahead. Two calls at 1.2 therefore take it from 0 to 0.5 and then to 1.0.
    EXPECT_EQ(s.anim_last_time, 1.0);
    EXPECT_EQ(frame_at(1.2), 0) << "0.2 s is less than a frame";
    // Caught up: one image every half second, wrapping after the third.
    std::vector<int> seen;
    // The extra 0.01 keeps the elapsed time just above one frame: at 1.51 it is 0.51, and 0 + 0.51
    // / 0.5 = 1.02 gives frame 1. At exactly half a second, rounding could fall short and skip the
    // step.
    for (double t = 1.51; t < 4; t += 0.5) seen.push_back(frame_at(t));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 1, 2}));
    // A clock set back (a new run of the host clock) starts the reference time afresh.
    EXPECT_EQ(frame_at(0.2), 2);
    // With the reference time back at 0, the elapsed 0.2 s is less than a frame, so the animation
    // stays on frame 2 while the reference alone changes.
    EXPECT_EQ(s.anim_last_time, 0);

    // The stage's texture: its own without "map", else the animation frame, else the map image.
    ASSERT_EQ(R_FindTextureScript("b"), 2);
    // 77 plays the surface's own texture. The clock is still at 0.2, so this call cannot step the
    // animation, and it does not matter which of the two arguments is evaluated first.
    EXPECT_EQ(R_ScriptStageTexture(1, 77), s.anim_textures[s.anim_frame]);
    EXPECT_EQ(R_ScriptStageTexture(2, 77), T(2).map_texture) << "an animation of no images shows the map image";
    EXPECT_EQ(R_ScriptAnimTexture(2), T(2).map_texture);
    // Written straight into the global table, since T() gives only a const reference. Without
    // has_map the stage falls back to the texture passed in.
    texture_scripts[2].has_map = false;
    EXPECT_EQ(R_ScriptStageTexture(2, 77), 77);
    EXPECT_EQ(R_ScriptStageTexture(0, 77), 77);
}

TEST_F(ScriptTables, StageVerticesMoveByTurbvertTurbAndScroll) {
    texture_script s{};
    s.turbvert = true;
    s.turbvert_amplitude = 4;
    float largest[2] = {0, 0};
    // The vertices are spread over 200 positions so that the sines take many phases. Only then is
    // it certain that the largest shift gets close to the amplitude of 4 on both axes.
    for (int i = 0; i < 200; i++) {
        float in[VERTEXSIZE] = {i * 7.3f, i * -3.1f, i * 1.7f, 0.25f, 0.5f, 0, 0};
        float xyz[3], st[2];
        R_ScriptVertex(&s, in, 3.25, xyz, st);
        // x moves by a product of two sines, one taken from y and one from z, each at a tenth of
        // the coordinate plus the time. The amplitude of 4 scales the product, so a shift cannot
        // exceed it.
        double want_x = in[0] + std::sin(in[1] * 0.1 + 3.25) * std::sin(in[2] * 0.1 + 3.25) * 4;
        EXPECT_NEAR(xyz[0], want_x, 1e-3);
        for (int k = 0; k < 2; k++) {
            EXPECT_LE(std::fabs(xyz[k] - in[k]), 4.0001f);
            largest[k] = std::fmax(largest[k], std::fabs(xyz[k] - in[k]));
        }
        EXPECT_EQ(xyz[2], in[2]) << "z stays";
        EXPECT_EQ(st[0], in[3]);
    }
    EXPECT_GT(largest[0], 3.5f);
    EXPECT_GT(largest[1], 3.5f);

    s = texture_script{};
    s.turb = true;
    s.turb_frequency = 20;
    s.turb_divisor = 4;
    s.scroll = true;
    s.scroll_s = 0.5f;
    s.scroll_t = -0.25f;
    float in[VERTEXSIZE] = {1, 2, 3, 0.75f, 1.5f, 0, 0};
    float xyz[3], st[2];
    R_ScriptVertex(&s, in, 10.1, xyz, st);
    // A frequency of 20 makes this factor 1. It multiplies the phase of the coordinate's own sine
    // only; the other coordinate's sine runs at plain time. The divisor of 4 then limits the shift
    // to a quarter, and t swaps the roles of the two coordinates.
    double k = 20 * 0.05;
    double s_turb = 0.75 + std::sin((0.75 * 0.1 + 10.1) * k) * std::sin(1.5 * 0.1 + 10.1) / 4;
    double t_turb = 1.5 + std::sin((1.5 * 0.1 + 10.1) * k) * std::sin(0.75 * 0.1 + 10.1) / 4;
    // The scroll offsets 5.05 and -2.525: only their fractions show on a repeating texture.
    EXPECT_NEAR(std::fmod(st[0] - (s_turb + 5.05), 1.0), 0, 1e-4);
    EXPECT_NEAR(std::fmod(st[1] - (t_turb - 2.525), 1.0), 0, 1e-4);
    EXPECT_EQ(xyz[0], 1);
    // After a very long game the offset is still precise to the texel.
    R_ScriptVertex(&s, in, 1e7 + 0.5, xyz, st);
    // Turb is switched off so that the scroll alone decides the result checked below.
    s.turb = false;
    R_ScriptVertex(&s, in, 1e7 + 0.5, xyz, st);
    // Near 5000000 a float can only step by 0.5, so the fraction 0.25 would be lost if the offset
    // were stored whole. It has to be reduced to its fraction in double precision before it
    // becomes a float.
    EXPECT_NEAR(st[0], 0.75 + 0.25, 1e-4);   // 0.5 x 10000000.5 = 5000000.25

    // 2D coordinates: turb, then the scroll, then the texture scale.
    s = texture_script{};
    s.texscale = 2;
    // 0.5 x 2 = 1, so the scroll speed of 0.25 passed in has no effect until the script's scroll
    // flag is set.
    EXPECT_FLOAT_EQ(R_ScriptPicCoord(&s, 0.5f, 3, 0.25f), 1.0f) << "without scroll the scroll term stays out";
    s.scroll = true;
    // (0.5 + 3 x 0.25) x 2 = 2.5: the texture scale multiplies the scroll offset too, not just the
    // coordinate.
    EXPECT_FLOAT_EQ(R_ScriptPicCoord(&s, 0.5f, 3, 0.25f), 2.5f);
    s.turb = true;
    s.turb_frequency = 10;
    s.turb_divisor = 2;
    double a = 0.5 * 0.1 + 3;
    // A single coordinate feeds both sines here. The frequency of 10 gives a factor of 0.5, and
    // the turb is added before the scroll of 0.75 and the scale of 2.
    EXPECT_NEAR(R_ScriptPicCoord(&s, 0.5f, 3, 0.25f), (0.5 + std::sin(a) * std::sin(a * 10 * 0.05) / 2 + 0.75) * 2, 1e-5);
}

TEST_F(ScriptTables, ScriptGrassStandsWhereItsModelsKeysChoose) {
    Model("progs/tuft.mdl", 4);
    model *tuft = Mod_ForName("progs/tuft.mdl", true);
    ASSERT_EQ(tuft->frame_count, 4);
    // The key starts from the model's slot in mod_known, so two grass models choose different
    // vertices of one surface. The added 1 keeps the factor from being zero for the model in slot
    // 0.
    long long c = 65536LL * ((tuft - mod_known) + 1);
    // The coordinate sums are 30, 94, 154.5 and -105. The third checks that the fraction is cut
    // off before the multiplication, the fourth that a negative key works.
    FakeSurface face({{{10, 20, 0}}, {{74, 20, 0}}, {{74, 84, -3.5f}}, {{-40, -70, 5}}});
    cl.time = 3.3;
    Cvar_Set("r_grasspeed", "10");
    // Density -1 puts a tuft on every vertex: each with the vertex's key.
    cl_num_temp_entities = 0;
    // Tufts are appended to shared lists, so both counters go back to 0 before each placement. The
    // tufts of this call can then be counted and indexed from 0.
    cl_numvisedicts = 0;
    R_PlaceScriptGrass(&face.surf, tuft, -1);
    ASSERT_EQ(cl_num_temp_entities, 4);
    for (int i = 0; i < 4; i++) {
        const float *v = face.Vertex(i);
        const entity &e = cl_temp_entities[i];
        // The cast applies to the sum before it is multiplied: 154.5 becomes 154 and the key is
        // 155 x c, while -105 gives -104 x c.
        long long key = c + static_cast<long long>(v[0] + v[1] + v[2]) * c;
        EXPECT_EQ(e.model, tuft);
        EXPECT_FLOAT_EQ(e.origin[0], v[0] + 1);
        EXPECT_FLOAT_EQ(e.origin[1], v[1] + 1);
        EXPECT_FLOAT_EQ(e.origin[2], v[2] + 2);
        EXPECT_NEAR(e.angles[1], std::sin(2.0 * key) * 360, 1e-3);
        // The remainder of a negative key is negative in C++, so 4 is added and the remainder
        // taken again. Here each key is a multiple of 65536, so it adds 0 to 10 x 3.3 = 33, and 33
        // reduced by 4 frames is frame 1.
        long long phase = static_cast<long long>(10 * 3.3 + ((key % 4) + 4) % 4);
        EXPECT_EQ(e.frame, ((phase % 4) + 4) % 4) << "vertex " << i;
        EXPECT_GE(e.frame, 0);
    }
    // The density is compared with the sine of the key.
    cl_num_temp_entities = 0;
    cl_numvisedicts = 0;
    R_PlaceScriptGrass(&face.surf, tuft, 0.5f);
    int expected = 0;
    for (int i = 0; i < 4; i++) {
        const float *v = face.Vertex(i);
        // A vertex gets a tuft when the sine of its key reaches the density. That is why -1
        // accepts each vertex, as no sine is lower, and 1.5 accepts none.
        expected += std::sin(double(c + static_cast<long long>(v[0] + v[1] + v[2]) * c)) >= 0.5;
    }
    EXPECT_EQ(cl_num_temp_entities, expected);
    // Nothing above density 1, without a model, or with r_autograss off.
    for (auto place : std::vector<std::function<void()>>{
             [&] { R_PlaceScriptGrass(&face.surf, tuft, 1.5f); },
             [&] { R_PlaceScriptGrass(&face.surf, nullptr, -1); },
             [&] {
                 // The switch is turned back on straight away, because the placement after this
                 // loop expects tufts again.
                 Cvar_Set("r_autograss", "0");
                 R_PlaceScriptGrass(&face.surf, tuft, -1);
                 Cvar_Set("r_autograss", "1");
             }}) {
        cl_num_temp_entities = 0;
        cl_numvisedicts = 0;
        place();
        EXPECT_EQ(cl_num_temp_entities, 0);
    }
    // Coordinates far beyond any map keep the key arithmetic in range.
    FakeSurface far({{{3e30f, -1e38f, 0}}, {{-3e38f, 1, 1}}, {{NAN, 0, 0}}});
    cl_num_temp_entities = 0;
    cl_numvisedicts = 0;
    R_PlaceScriptGrass(&far.surf, tuft, -1);
    // All three vertices must still get a tuft. Had the nan or the huge sums reached the sine as
    // they are, its comparison with -1 could fail; the key must be a proper integer by then.
    EXPECT_EQ(cl_num_temp_entities, 3);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(cl_temp_entities[i].frame >= 0 && cl_temp_entities[i].frame < 4);
    cl_num_temp_entities = 0;
    cl_numvisedicts = 0;
}

TEST_F(ScriptTables, SmokeFireRaisesFlamesFromTheVertices) {
    FakeSurface face({{{0, 0, 0}}, {{64, 0, 0}}, {{64, 64, 0}}, {{0, 64, 0}}});
    texture_script s{};
    s.smokefire = true;
    s.smoke_rise = 20;
    s.smoke_rate = 0.01f;   // 0.32 x U < 2 always: every vertex flames
    int frames = 0;
    // 20 calls give 80 chances for a flame over the four vertices.
    for (; frames < 20; frames++) R_ScriptSmokeFire(&face.surf, &s);
    std::vector<particle *> made = ptest::Spawned();
    ASSERT_FALSE(made.empty());
    for (const particle *p : made) {
        // The vertices lie at height 0 and the rise is 20, so the flames start between 0 and 20.
        // The wider limits leave room for the spread of the particles themselves.
        EXPECT_GE(p->origin[2], -40) << "flames start at the vertices raised by up to the rise";
        EXPECT_LE(p->origin[2], 80);
    }
    // The particles are started afresh, so the count below belongs to the second rate alone. From
    // here on only the size of `made` is used, not its pointers.
    Restart();
    s.smoke_rate = 100;     // 3200 x U < 2: hardly ever
    for (int i = 0; i < 20; i++) R_ScriptSmokeFire(&face.surf, &s);
    // A flame now needs a random number below 2 / 3200 = 0.000625. A few may still appear, so the
    // test asks for less than a quarter of the first count and not for zero.
    EXPECT_LT(ptest::ActiveCount(), static_cast<int>(made.size()) / 4);
}

TEST_F(ScriptTables, AScriptedSurfaceDrawsItsStagesExtrasAndOnlyWithAScript) {
    Model("progs/tuft.mdl", 2);
    Model("progs/tuft2.mdl", 2);
    Load(ScriptKind::Textures,
         {{"lawn", {{"grass", "progs/tuft.mdl", "-1"}, {"stage", "lawn2"}}},
          {"lawn2", {{"grass2", "progs/tuft2.mdl", "-1"}, {"smokefire", "4", "0.01"}}}});
    texture t{};
    // The lookup comes before drawing because it loads the grass models of both stages, and the
    // surface reaches its script through this index.
    t.script_index = R_FindTextureScript("lawn");
    ASSERT_EQ(t.script_index, 1);
    FakeSurface face({{{0, 0, 0}}, {{64, 0, 0}}, {{64, 64, 0}}});
    cl_num_temp_entities = 0;
    cl_numvisedicts = 0;
    EXPECT_TRUE(R_DrawScriptedSurface(&face.surf, &t, 1));
    // A density of -1 puts a tuft on each of the three vertices, once per stage. The first stage
    // fills entries 0 to 2 and the second 3 to 5, so the stages run in chain order.
    ASSERT_EQ(cl_num_temp_entities, 6) << "both stages' tufts";
    EXPECT_STREQ(cl_temp_entities[0].model->name, "progs/tuft.mdl");
    EXPECT_STREQ(cl_temp_entities[3].model->name, "progs/tuft2.mdl");
    EXPECT_GT(ptest::ActiveCount(), 0) << "the second stage's flames";
    cl_num_temp_entities = 0;
    cl_numvisedicts = 0;
    t.script_index = 0;
    // The return value tells the caller whether the surface was handled here, so false leaves it
    // to the plain passes.
    EXPECT_FALSE(R_DrawScriptedSurface(&face.surf, &t, 1)) << "no script: the plain passes draw it";
    // Only two entries were read, so 9 is within the table but holds no script. The index must be
    // checked against the number of entries read, not the size of the table.
    t.script_index = 9;   // past the entries read
    EXPECT_FALSE(R_DrawScriptedSurface(&face.surf, &t, 1));
}

// --- model scripts -------------------------------------------------------------------------------------

TEST_F(ScriptTables, ModelScriptsReachTheModelsAsTheyLoad) {
    for (const char *m : {"progs/box.mdl", "progs/flame.mdl", "progs/plain.mdl"}) Model(m);
    Load(ScriptKind::Models,
         {{"PROGS/BOX.MDL", {{"corona", "40.9"}, {"fullbright"}, {"noshadown"}, {"use_FIRE2"}, {"use_laser"}}},
          {"progs/flame.mdl", {{"use_MISSILE"}, {"glow", "1", "0.5", "0.25", "30"}, {"use_GRASS2"}, {"use_FOOTSOUND"}}}});
    // The model is loaded after the script, since the script is applied in the course of loading.
    model *box = Mod_ForName("progs/box.mdl", true);
    EXPECT_NE(Captured().find("Finishing mscript for PROGS/BOX.MDL\n"), std::string::npos);
    EXPECT_EQ(box->script_index, 1);
    // The 40.9 in the script is cut to a whole number, not rounded.
    EXPECT_EQ(box->corona_size, 40);
    EXPECT_EQ(box->unlit, 1);
    EXPECT_EQ(box->no_shadow, 1);
    // The flags are indexed by effect number: "use_FIRE2" sets 4 and "use_laser" sets 19 despite
    // its lower case. All others must be 0.
    for (int k = 0; k < 32; k++) EXPECT_EQ(box->script_effects[k], k == 4 || k == 19) << "effect " << k;
    EXPECT_EQ(model_scripts[1].applied_to, box);

    // The flags overwrite what the model's name gave it, with 0 too; glow
    // means effect 21, its numbers are kept and used by nothing.
    model *flame = Mod_ForName("progs/flame.mdl", true);
    EXPECT_EQ(flame->unlit, 0) << "a \"progs/flame\" model is unlit by its name until its script says otherwise";
    EXPECT_EQ(flame->no_shadow, 0);
    EXPECT_EQ(flame->corona_size, 0) << "a script without a corona leaves the model's own";
    // "use_MISSILE" sets effect 1 and "glow" sets 21. "use_GRASS2" and "use_FOOTSOUND" are kept in
    // the script entry but select no effect, so no further flag may be set.
    for (int k = 0; k < 32; k++) EXPECT_EQ(flame->script_effects[k], k == 1 || k == 21) << "effect " << k;
    EXPECT_EQ(model_scripts[2].glow_radius, 30);
    EXPECT_FLOAT_EQ(model_scripts[2].glow_colour[1], 0.5f);
    EXPECT_TRUE(model_scripts[2].use_grass2 && model_scripts[2].use_footsound);

    // The messages for the first two models are still captured and would make the search for
    // "mscript" succeed.
    Captured().clear();
    model *plain = Mod_ForName("progs/plain.mdl", true);
    EXPECT_EQ(Captured().find("mscript"), std::string::npos);
    EXPECT_EQ(plain->script_index, 0);
    for (int k = 0; k < 32; k++) EXPECT_EQ(plain->script_effects[k], 0);

    // With a null model the entry's index is still returned and a message printed, but there is
    // nothing to apply the script to.
    EXPECT_EQ(R_ApplyModelScript("progs/box.mdl", nullptr), 1);
    EXPECT_NE(Captured().find("model not loaded while triing to setup!\n"), std::string::npos);
    EXPECT_EQ(R_ApplyModelScript("progs/none.mdl", plain), 0);
}

TEST_F(ScriptTables, EachEffectKeywordRunsTheEffectOfItsNumber) {
    Model("progs/box.mdl");
    // The keywords are checked by behaviour: a run with the script's flag must leave the same
    // trace as a run with the matching effect number set on the model itself.
    struct Word {
        const char *keyword;
        int effect;
    } words[] = {
        {"use_MISSILE", 1}, {"use_FIRELAMP", 2}, {"use_FIRE2", 4}, {"use_BLUEFIRE", 6}, {"use_BLUEFIRE2", 7},
        {"use_DOWFIRE", 8}, {"use_ENGINEFIRE2", 9}, {"use_BIGFIRE", 10}, {"use_FOGMAKER", 11},
        {"use_FOGMAKERLITE", 12}, {"use_WATERFALL", 13}, {"use_SPARKSHOWER", 14}, {"use_ALIENBLOOD", 16},
        {"use_BOLTFX", 17}, {"use_SUN", 18}, {"use_LASER", 19}, {"use_SPIKE", 20}, {"use_LUX", 21},
        {"use_GIB", 23}, {"use_GRASS", 24}, {"use_LUX2", 25}, {"use_LASERBEAM", 26},
    };
    LoadWorld();
    for (cvar *v : {&extra_fx, &r_autofluor})
        if (!Cvar_Find(v->name)) Cvar_RegisterVariable(v);
    Cvar_Set("extra_fx", "3");
    Cvar_Set("r_autofluor", "2");
    // What an entity of the model does over a few frames, moving and far
    // from the view (grass fades there): particles, blobs, coronas and its
    // alpha, from the same seed.
    auto effects_of = [](model *m) {
        Restart();
        // The coronas are cleared by hand so that those of the run before are not counted in this
        // one.
        memset(r_coronas, 0, sizeof r_coronas);
        entity e{};
        e.model = m;
        e.origin[0] = 1500, e.origin[2] = 64;
        e.alpha = e.scale = 1;
        std::string trace;
        for (int frame = 0; frame < 8; frame++) {
            cl.time = ptest::kNow + 0.05 * frame;
            // The old position is saved before the move, so each of the eight frames shows a step
            // of 20 units to effects that depend on motion.
            e.previous_origin[0] = e.origin[0];
            e.origin[0] += 20;
            R_ModelEffects(&e);
        }
        trace += std::to_string(ptest::ActiveCount()) + " particles, ";
        int blobs = 0;
        for (int list = 0; list < BLOB_LISTS; list++) blobs += ptest::BlobCount(list);
        trace += std::to_string(blobs) + " blobs, ";
        trace += std::to_string(ptest::CoronasUsed()) + " coronas, alpha " + std::to_string(e.alpha);
        return trace;
    };
    model *box = Mod_ForName("progs/box.mdl", true);
    // The trace of the model with no effect at all. It has to be taken before the loop applies the
    // first script.
    std::string none = effects_of(box);
    std::vector<std::string> traces;
    for (const Word &w : words) {
        SCOPED_TRACE(w.keyword);
        // Each load replaces the model table, so the box's block is entry 1 every time and carries
        // this one keyword.
        Load(ScriptKind::Models, {{"progs/box.mdl", {{w.keyword}}}});
        ASSERT_EQ(R_ApplyModelScript("progs/box.mdl", box), 1);
        std::string scripted = effects_of(box);
        // The same model with that effect number of its own.
        memset(box->script_effects, 0, sizeof box->script_effects);
        // The flags are cleared before the number is set; with both in place the effect would be
        // selected twice and the traces could not be compared.
        box->effect_type = w.effect;
        std::string typed = effects_of(box);
        // Back to 0, or this effect would also run in the scripted trace of the next keyword.
        box->effect_type = 0;
        EXPECT_EQ(scripted, typed);
        EXPECT_NE(scripted, none) << "the keyword changes what the entity does";
        traces.push_back(scripted);
    }
    // use_FIRE2 and use_MISSILE select different effects.
    EXPECT_NE(traces[0], traces[2]);
    memset(box->script_effects, 0, sizeof box->script_effects);
}

// --- crosshairs ----------------------------------------------------------------------------------------

TEST_F(ScriptTables, CrosshairBlocksFillTheEntryTheirDigitNames) {
    // 555 is a marker no step of this test loads, so finding it again after the script was read
    // proves that the entry's texture was left alone.
    crosshairs[1].texture = 555;   // the built-in "crosshair1", made before the script is read
    Image("gfx/cross3");
    Load(ScriptKind::Crosshair, {{"3", {{"file", "gfx/cross3"}, {"set", "alpha", "0.5"}, {"set", "RED", "1"}}},
                                 {"0", {{"set", "xsize", "24"}, {"set", "ysize", "12"}, {"set", "green", "0.5"},
                                        {"set", "blue", "0.25"}, {"file", "gfx/none"}}}});
    EXPECT_TRUE(crosshair_script_loaded);
    EXPECT_NE(crosshairs[3].texture, 0);
    EXPECT_EQ(crosshairs[3].xsize, 0) << "no size unless the script sets one";
    EXPECT_EQ(crosshairs[3].ysize, 0);
    EXPECT_EQ(crosshairs[3].alpha, 0.5f);
    EXPECT_EQ(crosshairs[3].red, 1);
    EXPECT_EQ(crosshairs[0].xsize, 24);
    EXPECT_EQ(crosshairs[0].ysize, 12);
    EXPECT_EQ(crosshairs[0].green, 0.5f);
    EXPECT_EQ(crosshairs[0].blue, 0.25f);
    EXPECT_EQ(crosshairs[0].texture, 0) << "a missing picture gives texture 0";
    EXPECT_EQ(crosshairs[1].texture, 555) << "entry 1 keeps the built-in picture";

    LoadText(ScriptKind::Crosshair,
             "x { set xsize 5 } 12 { set xsize 7 } { set xsize 9 } 9 { set ysize 3 set zsize 4 file }");
    // Of the four blocks, "x" and the nameless one are skipped with a message each. "12" goes to
    // entry 1 by its first character and "9" to entry 9.
    EXPECT_NE(Captured().find("scripts/crosshair.txt: crosshair \"x\" skipped: its name must be a digit\n"),
              std::string::npos);
    EXPECT_NE(Captured().find("crosshair \"\" skipped"), std::string::npos);
    EXPECT_EQ(crosshairs[1].xsize, 7) << "the first character is the entry's number";
    EXPECT_EQ(crosshairs[9].ysize, 3);
    // A size of 5 occurs only in the skipped block "x", so it must not turn up in any entry.
    for (int i = 0; i < MAX_CROSSHAIRS; i++) EXPECT_NE(crosshairs[i].xsize, 5);
}

// --- the particle start-up ------------------------------------------------------------------------------

TEST_F(ScriptTables, TheParticleStartUpLoadsEveryEntrysGrassAndDetail) {
    Model("progs/tuft.mdl");
    Model("progs/tuft2.mdl");
    Image("textures/fine");
    Load(ScriptKind::Textures, {{"a", {{"grass", "progs/tuft.mdl", "0.5"}}},
                                {"b", {{"grass2", "progs/tuft2.mdl", "0.5"}, {"detail", "textures/fine", "2"}}},
                                {"c", {{"grass", "progs/none.mdl", "0.5"}}}});
    // No name is looked up in this test, so the models and the detail image can only have been
    // loaded by this call. The third entry names a model that does not exist, which must not stop
    // the start-up.
    R_LoadParticleExtras();
    for (const char *name : {"progs/tuft.mdl", "progs/tuft2.mdl"}) {
        model *m = Mod_FindSlot(name);
        EXPECT_FALSE(m->needs_load) << name;
        // 24 is the number "use_GRASS" selects, so the tufts behave as grass without needing a
        // model script.
        EXPECT_EQ(m->effect_type, 24) << name;
    }
    EXPECT_NE(GL_FindTexture("textures/fine"), nullptr);
}

} // namespace
