// Little-endian byte building for every writer of the content kit, and the
// matching bounded reader used by the listing commands and tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kit {

struct ByteWriter {
    std::vector<uint8_t> bytes;

    size_t size() const { return bytes.size(); }
    void u8(uint32_t v) { bytes.push_back(uint8_t(v)); }
    void u16(uint32_t v) { u8(v); u8(v >> 8); }
    void u32(uint32_t v) { u16(v); u16(v >> 16); }
    void i16(int v) { u16(uint32_t(v)); }
    void i32(int32_t v) { u32(uint32_t(v)); }
    void f32(float f) { uint32_t u; memcpy(&u, &f, 4); u32(u); }
    void be16(uint32_t v) { u8(v >> 8); u8(v); }
    void be32(uint32_t v) { be16(v >> 16); be16(v); }
    void raw(const void *p, size_t n) { auto *b = static_cast<const uint8_t *>(p); bytes.insert(bytes.end(), b, b + n); }
    void raw(const std::vector<uint8_t> &v) { bytes.insert(bytes.end(), v.begin(), v.end()); }
    void zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    // A fixed-width text field: the characters (cut to width) and NULs after.
    void text(const std::string &s, size_t width) {
        size_t n = s.size() < width ? s.size() : width;
        raw(s.data(), n);
        zeros(width - n);
    }
    void cstr(const std::string &s) { raw(s.data(), s.size()); u8(0); }
    void align(size_t a) { while (bytes.size() % a) u8(0); }
    void patch32(size_t at, uint32_t v) { for (int i = 0; i < 4; i++) bytes[at + i] = uint8_t(v >> (8 * i)); }
};

// Bounded little-endian reads; `ok` turns false on the first read past the end.
struct ByteReader {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    bool ok = true;

    ByteReader(const uint8_t *d, size_t n) : data(d), size(n) {}
    explicit ByteReader(const std::vector<uint8_t> &v) : data(v.data()), size(v.size()) {}
    bool have(size_t n) { if (pos + n > size || pos + n < pos) { ok = false; return false; } return true; }
    uint32_t u8() { if (!have(1)) return 0; return data[pos++]; }
    uint32_t u16() { uint32_t a = u8(); return a | (u8() << 8); }
    uint32_t u32() { uint32_t a = u16(); return a | (u16() << 16); }
    int32_t i32() { return int32_t(u32()); }
    int16_t i16() { return int16_t(u16()); }
    float f32() { uint32_t u = u32(); float f; memcpy(&f, &u, 4); return f; }
    std::string text(size_t width) {
        if (!have(width)) return {};
        size_t n = 0;
        while (n < width && data[pos + n]) n++;
        std::string s(reinterpret_cast<const char *>(data + pos), n);
        pos += width;
        return s;
    }
    void seek(size_t p) { if (p > size) ok = false; else pos = p; }
};

} // namespace kit
