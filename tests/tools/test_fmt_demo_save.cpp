// Demo, save-game and configuration readers on hand-written bytes and text in
// the layouts the engine writes.
#include "fmt_bytes.h"
#include "kit/demo.h"
#include "kit/save.h"

#include <gtest/gtest.h>

using namespace fmt_test;

namespace {

// Builds demo bytes, save text and configuration text by hand, feeds them to the kit's readers and
// checks the parsed fields. Put32 appends the low byte first, so 3 becomes 03 00 00 00, and PutF
// sends a float's bits through it. The demo and save tests also pass the parsed result to the
// kit's writer and check what comes out. SaveText is the valid save from which the refusal cases
// are cut or extended.
void Put32(std::vector<uint8_t> &b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
void PutF(std::vector<uint8_t> &b, float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    Put32(b, u);
}

TEST(FmtDemo, ReadsHeaderAndRecords) {
    std::vector<uint8_t> b = {'1', '2', '\n'};
    // The length counts message bytes only, not the three angles that follow it. The first record
    // therefore takes 4 + 12 + 3 = 19 bytes and the second 4 + 12 + 1 = 17.
    Put32(b, 3);
    PutF(b, 10.0f);
    PutF(b, 90.0f);
    PutF(b, 0.0f);
    b.insert(b.end(), {7, 8, 9});
    Put32(b, 1);
    PutF(b, 1.0f);
    PutF(b, 2.0f);
    PutF(b, 3.0f);
    b.push_back(2);
    kit::Demo d;
    std::string err;
    ASSERT_TRUE(kit::ReadDemo(b, d, &err)) << err;
    EXPECT_EQ(d.track, 12);
    ASSERT_EQ(d.records.size(), 2u);
    EXPECT_EQ(d.records[0].message, (std::vector<uint8_t>{7, 8, 9}));
    EXPECT_FLOAT_EQ(d.records[0].angles[1], 90.0f);
    EXPECT_EQ(d.records[1].message, (std::vector<uint8_t>{2}));
    EXPECT_FALSE(d.truncated);
    // The writer produces the same bytes.
    EXPECT_EQ(kit::BuildDemo(d), b);
    // A cut inside the last record keeps the complete ones.
    std::vector<uint8_t> cut(b.begin(), b.end() - 1);
    // Dropping one byte leaves the second record with a length of 1 and no message, which counts
    // as truncation and not as an error. The same d is passed again, so ReadDemo has to clear the
    // two old records for the count of 1 to hold.
    ASSERT_TRUE(kit::ReadDemo(cut, d));
    EXPECT_TRUE(d.truncated);
    EXPECT_EQ(d.records.size(), 1u);
}

TEST(FmtDemo, HeaderAndLengthEdgeCases) {
    struct Case {
        std::string head;
        int track;
    } heads[] = {{"-1\n", -1}, {"0\n", 0}, {"12\n", 12}, {"", 0}};
    for (const auto &h : heads) {
        std::vector<uint8_t> b(h.head.begin(), h.head.end());
        kit::Demo d;
        ASSERT_TRUE(kit::ReadDemo(b, d)) << h.head;
        EXPECT_EQ(d.track, h.track) << h.head;
        EXPECT_TRUE(d.records.empty());
    }
    // 8193 is one above the limit. 0xFFFFFFFF is -1 when read as a signed int, so a signed test
    // against the upper limit alone would let it through.
    for (uint32_t len : {8193u, 0xFFFFFFFFu}) {
        std::vector<uint8_t> b = {'-', '1', '\n'};
        Put32(b, len);
        for (int i = 0; i < 3; i++) PutF(b, 0);
        // Supplies enough bytes for a message of 8193, so that refusal has to come from the limit
        // and not from running out of data.
        b.resize(b.size() + 9000);
        kit::Demo d;
        std::string err;
        EXPECT_FALSE(kit::ReadDemo(b, d, &err)) << len;
        EXPECT_NE(err.find("8192"), std::string::npos);
    }
}

std::string SaveText() {
    std::string t = "5\nstart_map_____________kills:__0/__3____\n";
    // Each value equals its index, so a reader that is off by one line shows up in parms[15].
    for (int i = 0; i < 16; i++) t += std::to_string(i) + ".000000\n";
    t += "1\nstart\n12.500000\n";
    for (int i = 0; i < 64; i++) t += i == 0 ? "abc\n" : "m\n";
    t += "{\n\"serverflags\" \"0\"\n\"mapname\" \"a { b }\"\n}\n";
    t += "{\n\"classname\" \"worldspawn\"\n\"model\" \"maps/start.bsp\"\n}\n";
    // An entity block with no keys still takes a slot; dropping it would shift the player from
    // index 2 to 1.
    t += "{\n}\n";
    t += "{\n\"classname\" \"player\"\n\"origin\" \"1 2 3\"\n}\n";
    return t;
}

TEST(FmtSave, ReadsVersion5Text) {
    kit::SaveGame s;
    std::string err;
    ASSERT_TRUE(kit::ReadSave(SaveText(), s, &err)) << err;
    EXPECT_EQ(s.comment.size(), 39u);
    EXPECT_FLOAT_EQ(s.parms[15], 15.0f);
    EXPECT_EQ(s.skill, 1);
    EXPECT_EQ(s.map, "start");
    EXPECT_DOUBLE_EQ(s.time, 12.5);
    ASSERT_EQ(s.lightstyles.size(), 64u);
    EXPECT_EQ(s.lightstyles[0], "abc");
    EXPECT_EQ(*s.globals.Find("mapname"), "a { b }") << "braces inside quotes are text";
    ASSERT_EQ(s.entities.size(), 3u);
    EXPECT_TRUE(s.entities[1].fields.empty()) << "a free entity";
    EXPECT_EQ(*s.entities[2].Find("origin"), "1 2 3");
    // Writing and reading again keeps everything.
    kit::SaveGame again;
    // Goes back through the reader instead of comparing text, so BuildSave may format its numbers
    // differently from SaveText.
    ASSERT_TRUE(kit::ReadSave(kit::BuildSave(s), again, &err)) << err;
    EXPECT_EQ(again.entities.size(), 3u);
    EXPECT_EQ(again.lightstyles, s.lightstyles);
}

TEST(FmtSave, RefusesDamagedSaves) {
    std::string good = SaveText();
    // Each case makes one change to the valid text. The light style cut keeps three of the 64
    // lines (abc, m, m), and the unclosed block loses just the final brace and its newline.
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"version 4", "4" + good.substr(1)},
        {"cut in the light styles", good.substr(0, good.find("m\nm\n") + 4)},
        {"unclosed block", good.substr(0, good.size() - 2)},
        {"block without a brace", good + "\"x\" \"y\"\n"},
        {"key without value", good + "{\n\"x\"\n}\n"},
    };
    for (const auto &c : cases) {
        kit::SaveGame s;
        std::string err;
        EXPECT_FALSE(kit::ReadSave(c.text, s, &err)) << c.what;
        EXPECT_FALSE(err.empty()) << c.what;
    }
}

TEST(FmtConfig, SplitsCommandsLikeTheCommandBuffer) {
    std::string cfg = "bind \"TAB\" \"+showscores\"\n"
                      "bind \"F1\" \"say hi; say there\"\n"
                      "sensitivity \"5.5\" // mouse\n"
                      "_cl_name \"a b\"\n"
                      "volume 0.7; bgmvolume 1\n"
                      "// a comment line\n"
                      "\n";
    auto lines = kit::ParseConfig(cfg);
    // Two binds, sensitivity, _cl_name and the two commands split at the unquoted semicolon make
    // six; the comment line and the blank line add nothing.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1].args.at(1), "say hi; say there") << "a quoted ; does not end the command";
    EXPECT_EQ(*kit::ConfigValue(lines, "sensitivity"), "5.5");
    EXPECT_EQ(*kit::ConfigValue(lines, "_cl_name"), "a b");
    EXPECT_EQ(*kit::ConfigValue(lines, "bgmvolume"), "1");
    // The file binds "TAB", so this lookup passes only if key names match without regard to case.
    EXPECT_EQ(*kit::ConfigBinding(lines, "tab"), "+showscores");
    EXPECT_EQ(kit::ConfigValue(lines, "missing"), nullptr);
}

} // namespace
