// The bundled demo game: its sources (data/demo, listed by game.txt in the
// game-description language) built into a playable game directory, a pack
// with every game file and the configuration scripts loose beside it.
#pragma once

#include <string>
#include <vector>

namespace kit {

struct DemoGameResult {
    std::string pack;                  // the pack written
    std::vector<std::string> loose;    // game paths written as loose files
    std::vector<std::string> packed;   // game paths inside the pack
    std::vector<std::string> warnings; // from the map compiler; a clean demo game has none
};

// Builds `source_dir`/game.txt into `game_dir` itself (e.g. BUILD/game/kx1).
// Configuration scripts (*.cfg, *.rc) are written loose so a player can read
// and change them; every other file goes into the description's pack. A
// config.cfg already there (the player's own settings) is left alone.
bool BuildDemoGame(const std::string &source_dir, const std::string &game_dir, DemoGameResult *result = nullptr,
                   std::string *error = nullptr);

// Whether a game path is a configuration script that stays loose.
bool IsLooseConfig(const std::string &game_path);

} // namespace kit
