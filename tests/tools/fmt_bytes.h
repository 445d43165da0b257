// Independent little-endian readers for the format tests: the tests read the
// kit's output with these plain offset reads rather than the kit's own
// structs, so a writer and its reader cannot share a mistake.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fmt_test {

inline uint32_t U32(const std::vector<uint8_t> &b, size_t at) {
    if (at + 4 > b.size()) return 0xDEADBEEF;
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline int32_t I32(const std::vector<uint8_t> &b, size_t at) { return int32_t(U32(b, at)); }
inline uint32_t U16(const std::vector<uint8_t> &b, size_t at) {
    if (at + 2 > b.size()) return 0xDEAD;
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8;
}
inline float F32(const std::vector<uint8_t> &b, size_t at) {
    uint32_t u = U32(b, at);
    float f;
    memcpy(&f, &u, 4);
    return f;
}
inline std::string Str(const std::vector<uint8_t> &b, size_t at, size_t n) {
    std::string s;
    for (size_t i = 0; i < n && at + i < b.size() && b[at + i]; i++) s += char(b[at + i]);
    return s;
}

// A row of an (offset, expected 32-bit value) table.
struct At32 {
    size_t offset;
    uint32_t value;
};

} // namespace fmt_test
