// .lmp picture writer and reader, and the palette lumps.
#include "kit/lmp.h"

#include "kit/bytes.h"
#include "kit/palette.h"

namespace kit {

// Writes and reads pictures stored as two 32-bit sizes followed by one byte per pixel. BuildLmp
// trusts its input; WriteLmp first checks that the pixel count fits the sizes, and ReadLmp demands
// the same of a file.
std::vector<uint8_t> BuildLmp(const Image8 &img) {
    ByteWriter w;
    w.u32(uint32_t(img.width));
    w.u32(uint32_t(img.height));
    w.raw(img.pixels);
    return std::move(w.bytes);
}

bool WriteLmp(const std::string &path, const Image8 &img, std::string *error) {
    if (img.width <= 0 || img.height <= 0 || img.pixels.size() != size_t(img.width) * size_t(img.height)) {
        if (error) *error = "picture " + path + " has no pixels or the wrong number of them";
        return false;
    }
    return WriteFile(path, BuildLmp(img), error);
}

bool ReadLmp(const std::vector<uint8_t> &file, Image8 &out, std::string *error) {
    ByteReader r(file);
    uint32_t w = r.u32(), h = r.u32();
    // The length must match exactly: 64x64 needs 8 + 4096 = 4104 bytes, and extra bytes are
    // refused too.
    if (!r.ok || w == 0 || h == 0 || w > 4096 || h > 4096 || 8 + uint64_t(w) * h != file.size()) {
        if (error) *error = "not a picture: header size does not match the file";
        return false;
    }
    out.width = int(w);
    out.height = int(h);
    out.pixels.assign(file.begin() + 8, file.end());
    return true;
}

bool WritePaletteLumps(const std::string &dir, std::string *error) {
    // If the palette fails, the colormap is not attempted and error describes the first failure.
    return WriteFile(dir + "/gfx/palette.lmp", PaletteBytes(), error) &&
           WriteFile(dir + "/gfx/colormap.lmp", MakeColormap(), error);
}

} // namespace kit
