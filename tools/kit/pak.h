// Pack archives (".pak" and ".tpak"): one file holding many, with a 64-byte
// directory entry per file. The writer refuses what the engine cannot load
// (names over 55 characters, more than 2048 entries); the reader backs the
// listing command and tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

constexpr int kPakNameLength = 56; // 55 characters and the NUL
constexpr int kPakMaxEntries = 2048;

struct PakFile {
    std::string name; // "/" separated, exact case, e.g. "gfx/palette.lmp"
    std::vector<uint8_t> data;
};

// Header "PACK", directory offset and length; the data of every file in the
// given order; the directory last. Empty (with the reason) on a bad name,
// a duplicate name or too many files.
std::vector<uint8_t> BuildPak(const std::vector<PakFile> &files, std::string *error = nullptr);
bool WritePak(const std::string &path, const std::vector<PakFile> &files, std::string *error = nullptr);

// Every regular file under `dir` as a pack entry, names relative to `dir`,
// sorted, so the same tree always gives the same pack.
bool CollectTree(const std::string &dir, std::vector<PakFile> &out, std::string *error = nullptr);

struct PakEntry {
    std::string name;
    uint32_t position = 0;
    uint32_t length = 0;
};
// Reads the directory, checking every entry against the file.
bool ReadPak(const std::vector<uint8_t> &file, std::vector<PakEntry> &out, std::string *error = nullptr);
// The bytes of one entry (false when absent).
bool ExtractPakFile(const std::vector<uint8_t> &file, const std::string &name, std::vector<uint8_t> &out);

} // namespace kit
