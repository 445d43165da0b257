// Coloured-light companion files (".lit" beside a version-29 map): "ZLIT",
// version 1, then an R, G, B triple for every byte of the map's lighting lump.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

// `rgb` holds 3 bytes per lighting sample, in lump order.
std::vector<uint8_t> BuildLit(const std::vector<uint8_t> &rgb);
bool WriteLit(const std::string &path, const std::vector<uint8_t> &rgb, std::string *error = nullptr);
// Colours a grey lighting lump: each intensity b becomes (b r, b g, b b) / 255.
std::vector<uint8_t> TintLighting(const std::vector<uint8_t> &grey, uint8_t r, uint8_t g, uint8_t b);
// The RGB triples of a .lit file; false when the magic, version or length is wrong.
bool ReadLit(const std::vector<uint8_t> &file, std::vector<uint8_t> &rgb, std::string *error = nullptr);

} // namespace kit
