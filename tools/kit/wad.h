// WAD2 and WAD3 archives, the miptex record that maps and WAD3 files share,
// and procedural 8-bit textures. The map compiler builds its texture lump from
// BuildMiptex; gfx.wad is a WAD2 of picture lumps.
#pragma once

#include "kit/kit.h"
#include "kit/palette.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

constexpr uint8_t kLumpPicture = 'B'; // width, height, pixels
constexpr uint8_t kLumpRaw = 'D';     // bytes as they stand (the console font)
constexpr uint8_t kLumpMiptex = 'C';  // a WAD3 texture (miptex + palette)
constexpr int kWadNameLength = 16;
constexpr int kMiptexHeaderSize = 40;

struct WadLump {
    std::string name; // at most 16 characters, stored as given
    uint8_t type = kLumpRaw;
    std::vector<uint8_t> data;
};

// The whole archive: 12-byte header, the lump data (each 4-aligned), then the
// 32-byte directory entries. `magic` is "WAD2" or "WAD3". A name longer than 16
// characters is refused (returns empty, with the reason in `error`).
std::vector<uint8_t> BuildWad(const std::vector<WadLump> &lumps, const char *magic = "WAD2",
                              std::string *error = nullptr);
bool WriteWad(const std::string &path, const std::vector<WadLump> &lumps, const char *magic = "WAD2",
              std::string *error = nullptr);

// A WAD2 picture lump (type 'B'): width, height, then width x height indices.
WadLump PictureLump(const Image8 &img);

// The miptex record: 16-byte name, width, height, four mip offsets (from the
// record's start), then the four levels, each box-filtered from level 0
// through `pal` (so a 2 x 2 block of red and yellow becomes an orange of the
// palette). With `own_palette` set (WAD3 and version-30 maps) the levels are
// followed by the 16-bit colour count 256 and the 768 palette bytes, and the
// indices are taken to be into that palette. Width and height must be
// positive multiples of 16 (else empty, with the reason).
std::vector<uint8_t> BuildMiptex(const Image8 &img, const Palette &pal = BasePalette(), bool own_palette = false,
                                 std::string *error = nullptr);

// One mip level (1..3) of an image, box-filtered through the palette: each
// output pixel averages a (2^level)-square block. Index 255 stays 255 where it
// covers at least half of the block (transparent "{" textures keep their holes).
std::vector<uint8_t> MipLevel(const Image8 &img, int level, const Palette &pal = BasePalette());

// A WAD3 texture entry: the miptex record with the palette appended.
WadLump TextureLump(const Image8 &img, const Palette &pal = BasePalette());

// Procedural textures (deterministic: the same name, size and style give the
// same pixels). Sizes are rounded up to multiples of 16. A name starting with
// "{" (a transparent texture) gets index-255 holes: the mortar of bricks, the
// dark squares of a checker, the dark bands of stripes, else a grate.
enum class TextureStyle { Bricks, Checker, Noise, Stripes, Solid, Sky, Water };
Image8 MakeTexture(const std::string &name, int width, int height, TextureStyle style, int colour = -1);
// "bricks", "checker", ... ; false when the word names no style.
bool ParseTextureStyle(const std::string &word, TextureStyle &out);
const char *TextureStyleName(TextureStyle style);

// Reading back, for the listing command and tests. Every position and length
// is checked against the file; false with a reason when the archive is bad.
struct WadEntry {
    std::string name;
    uint32_t position = 0;
    uint32_t disk_length = 0;
    uint32_t memory_length = 0;
    uint8_t type = 0;
    uint8_t compression = 0;
};
struct WadListing {
    std::string magic;
    std::vector<WadEntry> entries;
};
bool ReadWad(const std::vector<uint8_t> &file, WadListing &out, std::string *error = nullptr);

// A miptex record read back: name, size, the four offsets, and (when present)
// the level-0 pixels.
struct MiptexInfo {
    std::string name;
    uint32_t width = 0, height = 0;
    uint32_t offsets[4] = {0, 0, 0, 0};
    std::vector<uint8_t> pixels;
};
bool ReadMiptex(const uint8_t *data, size_t size, MiptexInfo &out, std::string *error = nullptr);

} // namespace kit
