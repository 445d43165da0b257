// ".lmp" pictures (width, height, then the 8-bit indices, as the WAD2 picture
// lump) and the two raw lumps "gfx/palette.lmp" and "gfx/colormap.lmp".
#pragma once

#include "kit/kit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

// 32-bit width, 32-bit height, width x height indices row by row.
std::vector<uint8_t> BuildLmp(const Image8 &img);
bool WriteLmp(const std::string &path, const Image8 &img, std::string *error = nullptr);

// Reads a picture back; false when the sizes do not match the file.
bool ReadLmp(const std::vector<uint8_t> &file, Image8 &out, std::string *error = nullptr);

// "gfx/palette.lmp" (768 bytes) and "gfx/colormap.lmp" (64 x 256 bytes) of
// the kit's palette, written into `dir` (the game directory).
bool WritePaletteLumps(const std::string &dir, std::string *error = nullptr);

} // namespace kit
