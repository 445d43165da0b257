// A whole game directory built from a short description file: maps compiled
// from map descriptions, the program assembled, models, sprites, sounds,
// pictures, textures and extra files made or copied, optionally the base game
// data, all written loose or packed into a .pak. The language is described in
// tools/README.md ("Game descriptions").
#pragma once

#include "kit/pak.h"

#include <string>
#include <vector>

namespace kit {

struct GameBuild {
    std::string dir;                   // the directory written (base_dir + "/" + output name)
    std::vector<PakFile> files;        // every file, in description order
    std::vector<std::string> warnings; // from the map compiler and the like
    std::string pack;                  // the pack written, if any
};

// Builds from description text. Input files named in it are relative to
// `source_dir`; the game directory goes under `base_dir` (named by the
// `output` command, else `default_name`). Fails with "line N: reason" and
// writes nothing when any line is bad.
bool BuildGame(const std::string &text, const std::string &source_dir, const std::string &base_dir,
               const std::string &default_name, GameBuild &out, std::string *error = nullptr);
// Everything BuildGame does except writing: `out` names the directory and
// the pack (if any) and holds every file in memory.
bool ComposeGame(const std::string &text, const std::string &source_dir, const std::string &base_dir,
                 const std::string &default_name, GameBuild &out, std::string *error = nullptr);
// The same from a file; the default output name is the file's name without
// its extension, inputs are relative to its directory.
bool BuildGameFile(const std::string &path, const std::string &base_dir, GameBuild &out,
                   std::string *error = nullptr);

// Splits one description line into words: blanks separate, "double quotes"
// hold blanks (no escapes), # or // starts a comment.
std::vector<std::string> SplitWords(const std::string &line);

} // namespace kit
