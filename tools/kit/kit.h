// The content kit's shared records and file helpers. Each format has its own
// header (pak.h, wad.h, map.h, program.h, ...); this one holds what they share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

// An 8-bit paletted image: palette indices, row-major, width * height bytes.
struct Image8 {
    std::string name;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// Writes bytes to a file, creating the directories on the way. Returns false
// (with a message in `error`) when the file cannot be written.
bool WriteFile(const std::string &path, const std::vector<uint8_t> &data, std::string *error = nullptr);
bool WriteTextFile(const std::string &path, const std::string &text, std::string *error = nullptr);
bool ReadFile(const std::string &path, std::vector<uint8_t> &out);
bool MakeDirs(const std::string &dir);

// A fresh empty directory under the system's temporary directory, removed by
// RemoveTree when the caller is done with it.
std::string MakeTempDir(const std::string &prefix = "kestrune");
void RemoveTree(const std::string &dir);

// Text from a file made safe to print on a terminal and unambiguous to read:
// a backslash and a double quote are escaped, as is every byte outside 32..126
// ("\n", "\t", "\r", otherwise "\xNN").
std::string EscapeText(const std::string &text);

} // namespace kit
