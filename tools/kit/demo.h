// Demo files (".dem"): a text line with the forced CD track, then records of
// (message length, three view angles, the server message). The reader checks
// what the engine recorded; the writer makes playback fixtures.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kit {

constexpr int kDemoMaxMessage = 8192;

struct DemoRecord {
    std::array<float, 3> angles{};
    std::vector<uint8_t> message;
};
struct Demo {
    int track = -1;
    std::vector<DemoRecord> records;
    bool truncated = false; // the file ended inside a record (playback stops there quietly)
};

std::vector<uint8_t> BuildDemo(const Demo &demo);
bool WriteDemo(const std::string &path, const Demo &demo, std::string *error = nullptr);
// The header is read as the engine reads it: up to the newline (at most 16
// characters), '-' makes the number negative, other characters are digits.
// A record longer than 8192 bytes or with a negative length is an error.
bool ReadDemo(const std::vector<uint8_t> &file, Demo &out, std::string *error = nullptr);

} // namespace kit
