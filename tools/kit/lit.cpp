// .lit writer and reader.
#include "kit/lit.h"

#include "kit/bytes.h"
#include "kit/kit.h"

namespace kit {

// Writes and reads coloured light: the magic "ZLIT", a 32-bit version 1, then the RGB bytes.
// WriteLit checks for whole triples before saving what BuildLit returns; BuildLit itself does not
// check. TintLighting makes such triples from a grey lump, and ReadLit returns the bytes after the
// header.
std::vector<uint8_t> BuildLit(const std::vector<uint8_t> &rgb) {
    ByteWriter w;
    w.raw("ZLIT", 4);
    w.i32(1);
    w.raw(rgb);
    return std::move(w.bytes);
}

bool WriteLit(const std::string &path, const std::vector<uint8_t> &rgb, std::string *error) {
    if (rgb.size() % 3) {
        if (error) *error = "coloured light must have 3 bytes per sample";
        return false;
    }
    return WriteFile(path, BuildLit(rgb), error);
}

std::vector<uint8_t> TintLighting(const std::vector<uint8_t> &grey, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> out;
    out.reserve(grey.size() * 3);
    for (uint8_t v : grey) {
        // The product is an int, so it cannot wrap: 200 x 128 / 255 gives 100, rounded down.
        out.push_back(uint8_t(v * r / 255));
        out.push_back(uint8_t(v * g / 255));
        out.push_back(uint8_t(v * b / 255));
    }
    return out;
}

bool ReadLit(const std::vector<uint8_t> &file, std::vector<uint8_t> &rgb, std::string *error) {
    ByteReader r(file);
    std::string magic = r.text(4);
    int32_t version = r.i32();
    if (!r.ok || magic != "ZLIT") {
        if (error) *error = "not a .lit file";
        return false;
    }
    // r.ok has shown that the 8 header bytes exist, so the subtraction cannot wrap.
    if (version != 1 || (file.size() - 8) % 3) {
        if (error) *error = "unknown .lit version or length";
        return false;
    }
    rgb.assign(file.begin() + 8, file.end());
    return true;
}

} // namespace kit
