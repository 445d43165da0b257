// Readable listings of any file the kit knows, recognised by its content:
// packs, WADs, maps (header and lump table, texture names, entity classes),
// alias models, sprites, programs, sounds, .lit, pictures, demos and saves.
// Backs `kestrune-kit list`; every reader is bounded, so a damaged or hostile
// file gives an "error:" line, never a crash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

// `name` picks the format where the content alone cannot (".dat" programs,
// ".dem" demos, ".sav" saves, ".lmp" pictures); the listing ends with "\n".
std::string ListFile(const std::string &name, const std::vector<uint8_t> &bytes);

// The version-29/30 map header and lump table, with the texture names and
// the entity classes; lumps outside the file are named as errors.
std::string ListMap(const std::vector<uint8_t> &bytes);

} // namespace kit
