// Builds the demo game directory from data/demo: the description game.txt is
// composed in memory (maps compiled, the Rill program compiled, models and
// sounds made, base game data merged), then split into a pack and loose
// configuration scripts. Nothing is written when any source is bad.
#include "kit/demogame.h"

#include "kit/gamedir.h"
#include "kit/kit.h"
#include "kit/pak.h"

#include <cstdio>
#include <filesystem>

namespace kit {

namespace {

bool EndsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Writes through a temporary name in the same directory, so a build that
// fails half-way never leaves a damaged pack where the engine would find it.
bool WriteReplacing(const std::string &path, const std::vector<uint8_t> &data, std::string *error) {
    std::string temp = path + ".new";
    if (!WriteFile(temp, data, error)) return false;
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        if (error) *error = "cannot replace " + path;
        return false;
    }
    return true;
}

} // namespace

bool IsLooseConfig(const std::string &game_path) {
    return EndsWith(game_path, ".cfg") || EndsWith(game_path, ".rc");
}

bool BuildDemoGame(const std::string &source_dir, const std::string &game_dir, DemoGameResult *result,
                   std::string *error) {
    DemoGameResult local;
    DemoGameResult &r = result ? *result : local;
    r = {};
    std::string description = source_dir + "/game.txt";
    std::vector<uint8_t> text;
    if (!ReadFile(description, text)) {
        if (error) *error = "cannot read " + description;
        return false;
    }
    GameBuild build;
    std::string err;
    if (!ComposeGame(std::string(text.begin(), text.end()), source_dir, ".", "kx1", build, &err)) {
        if (error) *error = description + ": " + err;
        return false;
    }
    if (build.pack.empty()) {
        if (error) *error = description + ": the demo game needs a \"pack NAME.pak\" line";
        return false;
    }
    r.warnings = build.warnings;

    std::vector<PakFile> packed, loose;
    for (auto &f : build.files) {
        if (f.name == "config.cfg") {
            if (error) *error = description + ": config.cfg is the player's own file; it is not shipped";
            return false;
        }
        (IsLooseConfig(f.name) ? loose : packed).push_back(std::move(f));
    }
    std::vector<uint8_t> pak = BuildPak(packed, &err);
    if (pak.empty()) {
        if (error) *error = err;
        return false;
    }
    r.pack = game_dir + "/" + std::filesystem::path(build.pack).filename().string();
    if (!MakeDirs(game_dir) || !WriteReplacing(r.pack, pak, error)) {
        if (error && error->empty()) *error = "cannot write into " + game_dir;
        return false;
    }
    for (const auto &f : packed) r.packed.push_back(f.name);
    for (const auto &f : loose) {
        if (!WriteReplacing(game_dir + "/" + f.name, f.data, error)) return false;
        r.loose.push_back(f.name);
    }
    return true;
}

} // namespace kit
