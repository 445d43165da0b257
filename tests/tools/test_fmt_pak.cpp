// Pack archives read back by hand: "PACK", directory offset and length, then
// 64-byte entries (56-byte name, position, length).
#include "fmt_bytes.h"
#include "kit/kit.h"
#include "kit/pak.h"

#include <gtest/gtest.h>

using namespace fmt_test;

namespace {

TEST(FmtPak, HeaderDirectoryAndData) {
    std::vector<kit::PakFile> files = {
        {"gfx/palette.lmp", {1, 2, 3}},
        {"empty.txt", {}},
        {std::string(55, 'n'), {9}},
    };
    std::string err;
    auto p = kit::BuildPak(files, &err);
    ASSERT_FALSE(p.empty()) << err;
    EXPECT_EQ(Str(p, 0, 4), "PACK");
    uint32_t dir = U32(p, 4);
    EXPECT_EQ(U32(p, 8), 3u * 64u);
    // The directory is the last thing in the archive, with nothing after its three entries.
    ASSERT_EQ(dir + 3 * 64, p.size());
    for (size_t i = 0; i < files.size(); i++) {
        size_t e = dir + 64 * i;
        EXPECT_EQ(Str(p, e, 56), files[i].name);
        // For the 55-character name this byte is the only one left for the terminator, which makes
        // 55 the longest name that fits.
        EXPECT_EQ(p[e + 55], 0) << "names are NUL-terminated inside the 56 bytes";
        uint32_t pos = U32(p, e + 56), len = U32(p, e + 60);
        ASSERT_EQ(len, files[i].data.size());
        // File data must end before the directory starts. The empty file is held to this too,
        // although it has no bytes to read.
        ASSERT_LE(pos + len, dir);
        EXPECT_TRUE(std::equal(files[i].data.begin(), files[i].data.end(), p.begin() + pos));
    }
    std::vector<kit::PakEntry> entries;
    ASSERT_TRUE(kit::ReadPak(p, entries, &err)) << err;
    ASSERT_EQ(entries.size(), 3u);
    std::vector<uint8_t> out;
    ASSERT_TRUE(kit::ExtractPakFile(p, "gfx/palette.lmp", out));
    EXPECT_EQ(out, files[0].data);
    EXPECT_FALSE(kit::ExtractPakFile(p, "GFX/palette.lmp", out)) << "names match with exact case";
}

TEST(FmtPak, WriterRefusesWhatTheEngineCannotLoad) {
    std::string err;
    struct Case {
        const char *what;
        std::vector<kit::PakFile> files;
    } cases[] = {
        {"56-character name", {{std::string(56, 'x'), {}}}},
        {"empty name", {{"", {}}}},
        {"backslash", {{"gfx\\a.lmp", {}}}},
        {"absolute", {{"/etc/a", {}}}},
        {"duplicate", {{"a", {}}, {"a", {}}}},
        {"2049 files", std::vector<kit::PakFile>(2049)},
    };
    for (auto &c : cases) {
        // The 2049 entries start with empty names, which would be refused for that reason.
        // Distinct names f0 to f2048 leave the count as the only cause.
        if (std::string(c.what) == "2049 files")
            for (size_t i = 0; i < c.files.size(); i++) c.files[i].name = "f" + std::to_string(i);
        EXPECT_TRUE(kit::BuildPak(c.files, &err).empty()) << c.what;
    }
    // This is the other side of the limit: one file fewer than the refused case must build.
    std::vector<kit::PakFile> most(2048);
    for (size_t i = 0; i < most.size(); i++) most[i].name = "f" + std::to_string(i);
    EXPECT_FALSE(kit::BuildPak(most, &err).empty()) << "2048 files fit";
}

TEST(FmtPak, ReaderRefusesEntriesOutsideTheFile) {
    auto good = kit::BuildPak({{"a", {1, 2, 3, 4}}});
    // The cases below patch the single entry through this offset: its position is at dir + 56 and
    // its length at dir + 60.
    uint32_t dir = U32(good, 4);
    struct Case {
        const char *what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"directory past the end", 4, 0x7FFFFFF0u},
        {"negative directory length", 8, 0xFFFFFFC0u},
        {"entry position past the end", dir + 56, 0x10000},
        {"entry length past the end", dir + 60, 0x7FFFFFFF},
        {"negative entry position", dir + 56, 0x80000000u},
        {"2049 entries", 8, 2049 * 64},
    };
    for (const auto &c : cases) {
        auto bad = good;
        // The value is written low byte first, as the format stores it: 0x10000 becomes 00 00 01
        // 00. The negative directory length 0xFFFFFFC0 is -64, still a multiple of the entry size,
        // so a test for whole entries would not catch it.
        for (int i = 0; i < 4; i++) bad[c.at + i] = uint8_t(c.value >> (8 * i));
        std::vector<kit::PakEntry> e;
        EXPECT_FALSE(kit::ReadPak(bad, e)) << c.what;
    }
}

TEST(FmtPak, CollectTreeIsSortedAndRelative) {
    std::string dir = kit::MakeTempDir("kitpak");
    // The files are written in an order that is not the sorted one, so the order checked below has
    // to come from CollectTree.
    ASSERT_TRUE(kit::WriteTextFile(dir + "/b.cfg", "b"));
    ASSERT_TRUE(kit::WriteTextFile(dir + "/a/z.txt", "z"));
    ASSERT_TRUE(kit::WriteTextFile(dir + "/a/c.txt", "c"));
    std::vector<kit::PakFile> files;
    ASSERT_TRUE(kit::CollectTree(dir, files));
    // Three results for three files show that the directory a gets no entry of its own.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "a/c.txt");
    EXPECT_EQ(files[1].name, "a/z.txt");
    EXPECT_EQ(files[2].name, "b.cfg");
    kit::RemoveTree(dir);
}

} // namespace
