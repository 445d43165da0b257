// Render scripts written by the kit: the text of each kind byte for byte, the
// blocks and keywords it refuses (what the engine would misread), and the
// game descriptions' script lines gathered into one file per kind.
#include "kit/gamedir.h"
#include "kit/scripts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kit::ScriptKind;

// All three calls write into the same text string and each result is compared whole, so
// BuildScript has to replace what the string held; appending would fail the second and third
// comparisons.
TEST(FmtScripts, EachKindIsWrittenAsNamedBlocksOfKeywordLines) {
    std::string text, error;
    ASSERT_TRUE(kit::BuildScript({ScriptKind::Textures,
                                  {{"floor1", {{"map", "textures/alt"}, {"scroll", "0.5", "0"}, {"turbvert", "4"}}},
                                   {"conback", {{"set", "alpha", "0.5"}, {"water"}}}}},
                                 text, &error))
        << error;
    // The layout is the name, a brace on its own line, one tab before each keyword line, single
    // spaces between words and no blank line between blocks. "turbvert 4" comes in with one number
    // and leaves as "4 0 0 0", while "water" stands alone without a trailing space.
    EXPECT_EQ(text, "floor1\n{\n\tmap textures/alt\n\tscroll 0.5 0\n\tturbvert 4 0 0 0\n}\n"
                    "conback\n{\n\tset alpha 0.5\n\twater\n}\n")
        << "turbvert gets the three numbers the engine reads after it";
    // The mixed case of use_LUX must survive into the file: keywords are matched without regard to
    // case but written as given.
    ASSERT_TRUE(kit::BuildScript({ScriptKind::Models, {{"progs/lamp.mdl", {{"use_LUX"}, {"glow", "1", "1", "0", "40"}}}}},
                                 text, &error))
        << error;
    EXPECT_EQ(text, "progs/lamp.mdl\n{\n\tuse_LUX\n\tglow 1 1 0 40\n}\n");
    ASSERT_TRUE(kit::BuildScript({ScriptKind::Crosshair, {{"3", {{"file", "gfx/cross"}, {"set", "xsize", "16"}}}}},
                                 text, &error))
        << error;
    EXPECT_EQ(text, "3\n{\n\tfile gfx/cross\n\tset xsize 16\n}\n");
    // ScriptPath returns a C string, so the characters are compared rather than the pointers.
    // ComposeGame must give its files these same names, which the last test checks.
    EXPECT_STREQ(kit::ScriptPath(ScriptKind::Textures), "scripts/textures.txt");
    EXPECT_STREQ(kit::ScriptPath(ScriptKind::Models), "scripts/models.txt");
    EXPECT_STREQ(kit::ScriptPath(ScriptKind::Crosshair), "scripts/crosshair.txt");
}

TEST(FmtScripts, BlocksTheEngineWouldMisreadAreRefused) {
    // Each row holds one block with a single thing wrong, so the refusal can only come from that.
    // The kind selects the keyword set: "map" passes as a texture keyword but is unknown in a
    // crosshair block.
    struct Case {
        ScriptKind kind;
        kit::ScriptBlock block;
        // Part of the expected message, not all of it; a row quotes just enough to tell its
        // refusal from the others.
        const char *reason;
    } cases[] = {
        {ScriptKind::Textures, {"floor1", {{"mapp", "x"}}}, "unknown texture-script keyword \"mapp\""},
        {ScriptKind::Textures, {"floor1", {{"scroll", "1"}}}, "usage: scroll S T"},
        {ScriptKind::Textures, {"floor1", {{"scroll", "1", "fast"}}}, "t must be a number"},
        {ScriptKind::Textures, {"floor1", {{"turb", "1", "0"}}}, "the divisor of turb cannot be 0"},
        {ScriptKind::Textures, {"floor1", {{"turbvert", "1", "2"}}}, "usage: turbvert"},
        {ScriptKind::Textures, {"floor1", {{"anim", "2", "a"}}}, "anim 2 needs 2 image names"},
        {ScriptKind::Textures, {"floor1", {{"anim", "21"}}}, "an animation has 1 to 20 images"},
        {ScriptKind::Textures, {"floor1", {{"set", "animtime", "0"}}}, "animtime must be above 0"},
        {ScriptKind::Textures, {"floor1", {{"set", "blendfunc", "0.5"}}}, "value must be a whole number"},
        {ScriptKind::Textures, {"floor1", {{"set", "speed", "1"}}}, "set takes alpha"},
        {ScriptKind::Textures, {"floor1", {{"map", "../x"}}}, "must be a relative game path"},
        {ScriptKind::Textures, {"floor1", {{"map", "}"}}}, "cannot be a brace"},
        {ScriptKind::Textures, {"floor1", {{"map", "two words"}}}, "must be one word"},
        {ScriptKind::Textures, {"floor1", {{"map", std::string(56, 'x')}}}, "must be 1 to 55 characters"},
        {ScriptKind::Textures, {"floor1", {{"water", "1"}}}, "usage: water"},
        {ScriptKind::Textures, {"", {{"water"}}}, "texture name \"\" must be 1 to 55 characters"},
        {ScriptKind::Textures, {"{", {{"water"}}}, "cannot be a brace"},
        {ScriptKind::Textures, {"floor1", {{}}}, "an empty keyword line"},
        {ScriptKind::Models, {"progs/a.mdl", {{"use_FIRE3"}}}, "unknown model-script keyword"},
        {ScriptKind::Models, {"progs/a.mdl", {{"glow", "1", "1", "1"}}}, "usage: glow RED GREEN BLUE RADIUS"},
        {ScriptKind::Models, {"progs/a.mdl", {{"corona"}}}, "usage: corona SIZE"},
        {ScriptKind::Crosshair, {"10", {{"set", "xsize", "1"}}}, "a crosshair's name is one digit 0-9"},
        {ScriptKind::Crosshair, {"a", {}}, "a crosshair's name is one digit 0-9"},
        {ScriptKind::Crosshair, {"1", {{"set", "size", "1"}}}, "set takes xsize"},
        {ScriptKind::Crosshair, {"1", {{"map", "x"}}}, "unknown crosshair-script keyword"},
    };
    for (Case &c : cases) {
        // Declared inside the loop so that a message left by the previous row cannot satisfy this
        // one.
        std::string error;
        EXPECT_FALSE(kit::CheckScriptBlock(c.kind, c.block, &error)) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // Keywords and keys ignore case as the engine does.
    kit::ScriptBlock mixed{"progs/a.mdl", {{"USE_fire2"}, {"Corona", "3"}}};
    // The error argument is left out here, so a caller that needs only the verdict can omit it.
    EXPECT_TRUE(kit::CheckScriptBlock(ScriptKind::Models, mixed));
    // At most 511 blocks of textures or models; crosshairs are named by digit.
    kit::RenderScript many{ScriptKind::Models, std::vector<kit::ScriptBlock>(512, {"progs/a.mdl", {{"fullbright"}}})};
    // Every one of the 512 blocks is valid by itself, which leaves the count as the only ground
    // for refusal.
    std::string text, error;
    EXPECT_FALSE(kit::BuildScript(many, text, &error));
    EXPECT_NE(error.find("at most 511 blocks"), std::string::npos) << error;
    // One block fewer gives exactly 511, the highest count accepted. The blocks all share one
    // name, so this also shows that BuildScript does not refuse repeated model names.
    many.blocks.pop_back();
    EXPECT_TRUE(kit::BuildScript(many, text, &error)) << error;
}

TEST(FmtScripts, DescriptionLinesGatherIntoOneFilePerKind) {
    kit::GameBuild game;
    std::string error;
    // The adjacent literals join into one description of five lines. After the kind and the name,
    // each argument becomes one keyword line: quotes keep a keyword together with its values, as
    // in "map textures/alt", and a bare word such as water is a whole line by itself.
    ASSERT_TRUE(kit::ComposeGame("output mymod\n"
                                 "script textures floor1 \"map textures/alt\" water\n"
                                 "script models progs/lamp.mdl use_LUX \"corona 30\"\n"
                                 "script textures conback \"scroll 0.1 0\"\n"
                                 "script crosshair 2 \"set xsize 8\" \"set ysize 8\"\n",
                                 ".", "/tmp", "", game, &error))
        << error;
    // Four script lines give three files because the two textures lines share one. The check must
    // stop the test on failure, since the code below indexes files 0 to 2.
    ASSERT_EQ(game.files.size(), 3u);
    // File contents are held as a container of bytes, so they are copied into a string to compare
    // them with literals.
    auto text = [&](size_t i) { return std::string(game.files[i].data.begin(), game.files[i].data.end()); };
    EXPECT_EQ(game.files[0].name, "scripts/textures.txt");
    // Blocks keep the order of the description: conback follows floor1 even though a models line
    // stands between them.
    EXPECT_EQ(text(0), "floor1\n{\n\tmap textures/alt\n\twater\n}\nconback\n{\n\tscroll 0.1 0\n}\n");
    EXPECT_EQ(game.files[1].name, "scripts/models.txt");
    EXPECT_EQ(text(1), "progs/lamp.mdl\n{\n\tuse_LUX\n\tcorona 30\n}\n");
    EXPECT_EQ(game.files[2].name, "scripts/crosshair.txt");
    EXPECT_EQ(text(2), "2\n{\n\tset xsize 8\n\tset ysize 8\n}\n");

    struct Bad {
        const char *description, *error;
    } bad[] = {
        {"output m\nscript textures floor1 \"scroll 1\"\n", "line 2: floor1: usage: scroll S T"},
        {"output m\nscript sounds a water\n", "line 2: usage: script textures|models|crosshair NAME"},
        {"output m\nscript textures\n", "line 2: usage: script"},
        {"output m\ntext scripts/models.txt a\nscript models progs/a.mdl fullbright\n",
         "line 3: \"scripts/models.txt\" is made twice"},
        {"output m\nscript models progs/a.mdl fullbright\ntext scripts/models.txt a\n",
         "line 3: \"scripts/models.txt\" is made twice"},
    };
    for (const Bad &b : bad) {
        EXPECT_FALSE(kit::ComposeGame(b.description, ".", "/tmp", "", game, &error)) << b.description;
        EXPECT_NE(error.find(b.error), std::string::npos) << error;
    }
}

} // namespace
