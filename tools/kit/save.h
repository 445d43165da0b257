// Save games (version 5 text) and config.cfg, read back so tests can check
// what the engine wrote; a save writer for loading fixtures.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kit {

// One "{ "key" "value" ... }" block of entity text; an empty block is a free entity.
struct SaveBlock {
    std::vector<std::pair<std::string, std::string>> fields;
    const std::string *Find(const std::string &key) const;
};

struct SaveGame {
    int version = 5;
    std::string comment;       // 39 characters, blanks as '_'
    float parms[16] = {};
    int skill = 0;
    std::string map;
    double time = 0;
    std::vector<std::string> lightstyles; // 64 patterns ("m" for an empty one)
    SaveBlock globals;
    std::vector<SaveBlock> entities;
};

// Line by line as the engine writes it; every read bounded, quotes respected.
// False with a reason on a damaged file (wrong line count, unclosed block,
// a block not starting with "{").
bool ReadSave(const std::string &text, SaveGame &out, std::string *error = nullptr);
std::string BuildSave(const SaveGame &save);

// A configuration or command script split into command lines: words by
// blanks, "quoted" words kept whole, "//" comments dropped, ";" and newlines
// end a command (a ";" inside quotes does not).
struct ConfigLine {
    std::string command;
    std::vector<std::string> args;
};
std::vector<ConfigLine> ParseConfig(const std::string &text);
// The value of `name value` (a variable line) or of `bind key command`; null when absent.
const std::string *ConfigValue(const std::vector<ConfigLine> &lines, const std::string &name);
const std::string *ConfigBinding(const std::vector<ConfigLine> &lines, const std::string &key);

} // namespace kit
