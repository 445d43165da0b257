// Render scripts written from a description: the texture, model and crosshair
// scripts ("scripts/textures.txt", "scripts/models.txt",
// "scripts/crosshair.txt") as blocks of keywords, checked against what the
// engine reads before the text is made. The game descriptions' `script` line
// is described in tools/README.md ("Render scripts").
#pragma once

#include <string>
#include <vector>

namespace kit {

enum class ScriptKind { Textures, Models, Crosshair };

// One keyword with its arguments, e.g. {"scroll", "0.5", "0"}.
using ScriptLine = std::vector<std::string>;

struct ScriptBlock {
    std::string name;                  // a texture name, a model path or a crosshair digit
    std::vector<ScriptLine> lines;
};

struct RenderScript {
    ScriptKind kind = ScriptKind::Textures;
    std::vector<ScriptBlock> blocks;
};

enum { kMaxScriptBlocks = 511, kMaxScriptAnim = 20 };

// "scripts/textures.txt", "scripts/models.txt" or "scripts/crosshair.txt".
const char *ScriptPath(ScriptKind kind);
// "textures", "models" or "crosshair".
bool ParseScriptKind(const std::string &word, ScriptKind &kind);

// Checks one block: its name fits and is one word, each keyword is one the
// engine knows for the kind with the arguments it reads (names that fit,
// numbers where numbers go). A "turbvert" of one number is written with the
// three numbers the engine reads after it.
bool CheckScriptBlock(ScriptKind kind, ScriptBlock &block, std::string *error = nullptr);
// The script's text: each block as its name, "{", one keyword line per line
// (indented by a tab) and "}". Fails on a bad block or more than 511 blocks.
bool BuildScript(RenderScript script, std::string &text, std::string *error = nullptr);
bool WriteScript(const std::string &path, const RenderScript &script, std::string *error = nullptr);

// The words of a description's `script` line after the command: KIND NAME,
// then each keyword with its arguments as one word ("scroll 0.5 0"). The
// block is checked.
bool ParseScriptLine(const std::vector<std::string> &words, ScriptKind &kind, ScriptBlock &block,
                     std::string *error = nullptr);

} // namespace kit
