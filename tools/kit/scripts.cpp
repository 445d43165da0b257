// The render-script writer: each keyword of the three scripts with the
// arguments the engine reads after it, so a script the kit writes is read
// back word for word as it was described.
#include "kit/scripts.h"

#include "kit/gamedir.h"
#include "kit/kit.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>

namespace kit {

namespace {

// Checks render-script blocks against fixed keyword tables and turns them into text. The checks
// report a problem by throwing this type through Fail, and CheckScriptBlock catches it and turns
// it into false plus a message, so the public functions return a bool. CheckBlock tests the name
// and words, then hands each line to the checker for its kind. BuildScript repeats that check on
// each block before appending it, and WriteScript saves the finished text.
struct ScriptError {
    std::string msg;
};
[[noreturn]] void Fail(const std::string &msg) { throw ScriptError{msg}; }

// Compares without regard to case and without making copies, so "Scroll" matches "scroll".
bool SameWord(const std::string &a, const char *b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; i++)
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) return false;
    // Both words must end together; otherwise "turbvert" would match "turb".
    return i == a.size() && !b[i];
}

// One word of a script: no blanks or control characters, not a brace.
void Word(const std::string &w, size_t most, const char *what) {
    if (w.empty() || w.size() > most)
        Fail(std::string(what) + " \"" + w + "\" must be 1 to " + std::to_string(most) + " characters");
    // BuildScript joins words with single blanks and adds no quotes, so a blank inside a word
    // would read back as two words. The unsigned type keeps bytes above 127 from turning negative
    // and failing the test.
    for (unsigned char c : w)
        if (c <= ' ' || c == 127) Fail(std::string(what) + " \"" + w + "\" must be one word");
    // Only a lone brace is refused, since it would read as the start or end of a block; "a{b"
    // passes.
    if (w == "{" || w == "}") Fail(std::string(what) + " cannot be a brace");
}

// An image or model named by a script: a relative game path.
void Name(const std::string &w, size_t most, const char *what) {
    Word(w, most, what);
    // ".." is refused anywhere in the name, so "a..b" fails as well as "../a".
    if (w[0] == '/' || w.find('\\') != std::string::npos || w.find(':') != std::string::npos ||
        w.find("..") != std::string::npos)
        Fail(std::string(what) + " \"" + w + "\" must be a relative game path");
}

double Number(const std::string &w, const char *what) {
    char *end = nullptr;
    double v = strtod(w.c_str(), &end);
    // A nonzero *end means text is left over, as in "12px". isfinite refuses "inf", "nan" and
    // values too large for a double, such as "1e999".
    if (w.empty() || *end || !std::isfinite(v)) Fail(std::string(what) + " must be a number, not \"" + w + "\"");
    return v;
}

void Integer(const std::string &w, const char *what) {
    double v = Number(w, what);
    // Tests the value rather than the spelling, so "4.0" passes and the word stays as written. The
    // range is symmetric, which leaves out -2147483648.
    if (v != std::floor(v) || std::fabs(v) > 2147483647.0) Fail(std::string(what) + " must be a whole number");
}

void Count(const ScriptLine &l, size_t n, const char *usage) {
    // l[0] is the keyword itself, hence n + 1. Callers rely on this test before they index the
    // arguments.
    if (l.size() != n + 1) Fail(std::string("usage: ") + usage);
}

// Names of the fields they go into, at most this long.
enum { kName = 55, kStage = 59, kGrass = 254, kDetail = 255, kWord = 255 };

void TextureLine(ScriptLine &l) {
    // k refers to an element of l, and the padding in the turbvert branch can move the elements,
    // so k must not be read after it.
    const std::string &k = l[0];
    static const char *const bare[] = {"water", "nodraw", "fullbrights", "istele", "issky",
                                       "islava", "iswater", "fsnow", "frain", "flight", "ftele"};
    for (const char *b : bare)
        if (SameWord(k, b)) return Count(l, 0, b);
    if (SameWord(k, "map")) {
        Count(l, 1, "map IMAGE");
        Name(l[1], kName, "image");
    } else if (SameWord(k, "anim")) {
        if (l.size() < 2) Fail("usage: anim COUNT IMAGE...");
        Integer(l[1], "animation count");
        int n = atoi(l[1].c_str());
        if (n < 1 || n > kMaxScriptAnim) Fail("an animation has 1 to 20 images");
        // The line holds the keyword, the count and the images: "anim 3 a b c" is 5 words, 3 + 2.
        // The range test above keeps the cast from seeing a negative count.
        if (l.size() != size_t(n) + 2) Fail("anim " + l[1] + " needs " + l[1] + " image names");
        for (size_t i = 2; i < l.size(); i++) Name(l[i], kName, "image");
    } else if (SameWord(k, "set")) {
        Count(l, 2, "set alpha|blendfunc|texscale|envmap|animtime NUMBER");
        double v = Number(l[2], "value");
        // The value has already passed as a number; these two keys also need it to be whole.
        if (SameWord(l[1], "blendfunc") || SameWord(l[1], "envmap")) Integer(l[2], "value");
        else if (SameWord(l[1], "animtime")) {
            if (!(v > 0)) Fail("animtime must be above 0");
        } else if (!SameWord(l[1], "alpha") && !SameWord(l[1], "texscale"))
            Fail("set takes alpha, blendfunc, texscale, envmap or animtime, not \"" + l[1] + "\"");
    } else if (SameWord(k, "scroll") || SameWord(k, "turb")) {
        bool turb = SameWord(k, "turb");
        Count(l, 2, turb ? "turb FREQUENCY DIVISOR" : "scroll S T");
        Number(l[1], turb ? "frequency" : "s");
        double d = Number(l[2], turb ? "divisor" : "t");
        // Zero is refused for turb alone; "scroll 0 0" is valid.
        if (turb && d == 0) Fail("the divisor of turb cannot be 0");
    } else if (SameWord(k, "turbvert")) {
        // One number or all four, nothing between. "turbvert 8" leaves here as "turbvert 8 0 0 0",
        // which passes unchanged when the block is checked again.
        if (l.size() != 2 && l.size() != 5) Fail("usage: turbvert AMPLITUDE [N N N]");
        for (size_t i = 1; i < l.size(); i++) Number(l[i], "turbvert number");
        while (l.size() < 5) l.push_back("0");   // the engine reads three more numbers
    } else if (SameWord(k, "grass") || SameWord(k, "grass2")) {
        Count(l, 2, "grass MODEL DENSITY");
        Name(l[1], kGrass, "model");
        Number(l[2], "density");
    } else if (SameWord(k, "detail")) {
        Count(l, 2, "detail IMAGE SCALE");
        Name(l[1], kDetail, "image");
        Number(l[2], "scale");
    } else if (SameWord(k, "smokefire")) {
        Count(l, 2, "smokefire RISE RATE");
        Number(l[1], "rise");
        Number(l[2], "rate");
    } else if (SameWord(k, "stage")) {
        Count(l, 1, "stage NAME");
        // A stage name is a label, not a path, so it gets the word test without the path rules.
        Word(l[1], kStage, "stage name");
    } else {
        Fail("unknown texture-script keyword \"" + k + "\"");
    }
}

void ModelLine(ScriptLine &l) {
    const std::string &k = l[0];
    static const char *const bare[] = {
        "fullbright",   "noshadown",    "use_MISSILE",     "use_FIRELAMP",  "use_FIRE2",       "use_BLUEFIRE",
        "use_BLUEFIRE2", "use_DOWFIRE", "use_ENGINEFIRE2", "use_BIGFIRE",   "use_FOGMAKER",    "use_FOGMAKERLITE",
        "use_WATERFALL", "use_SPARKSHOWER", "use_ALIENBLOOD", "use_BOLTFX", "use_SUN",         "use_LASER",
        "use_SPIKE",    "use_LUX",      "use_GIB",         "use_GRASS",     "use_LUX2",        "use_LASERBEAM",
        "use_GRASS2",   "use_FOOTSOUND"};
    for (const char *b : bare)
        if (SameWord(k, b)) return Count(l, 0, b);
    if (SameWord(k, "corona")) {
        Count(l, 1, "corona SIZE");
        Number(l[1], "corona size");
    } else if (SameWord(k, "glow")) {
        Count(l, 4, "glow RED GREEN BLUE RADIUS");
        for (size_t i = 1; i < 5; i++) Number(l[i], "glow number");
    } else {
        Fail("unknown model-script keyword \"" + k + "\"");
    }
}

void CrosshairLine(ScriptLine &l) {
    const std::string &k = l[0];
    if (SameWord(k, "file")) {
        Count(l, 1, "file IMAGE");
        Name(l[1], kWord, "image");
    } else if (SameWord(k, "set")) {
        Count(l, 2, "set xsize|ysize|alpha|red|green|blue NUMBER");
        Number(l[2], "value");
        static const char *const keys[] = {"xsize", "ysize", "alpha", "red", "green", "blue"};
        bool known = false;
        for (const char *key : keys) known = known || SameWord(l[1], key);
        if (!known) Fail("set takes xsize, ysize, alpha, red, green or blue, not \"" + l[1] + "\"");
    } else {
        Fail("unknown crosshair-script keyword \"" + k + "\"");
    }
}

void CheckBlock(ScriptKind kind, ScriptBlock &block) {
    if (kind == ScriptKind::Crosshair) {
        // The length is tested first, so the digit test reads a character that exists.
        if (block.name.size() != 1 || !isdigit((unsigned char)block.name[0]))
            Fail("a crosshair's name is one digit 0-9, not \"" + block.name + "\"");
    } else {
        Word(block.name, kName, kind == ScriptKind::Textures ? "texture name" : "model name");
    }
    // Lines are taken by reference so that the turbvert padding ends up in the caller's block.
    for (ScriptLine &l : block.lines) {
        // Must come before the line checkers, which read l[0] at once.
        if (l.empty()) Fail("an empty keyword line");
        for (const std::string &w : l) Word(w, kWord, "word");
        if (kind == ScriptKind::Textures) TextureLine(l);
        else if (kind == ScriptKind::Models) ModelLine(l);
        else CrosshairLine(l);
    }
}

} // namespace

const char *ScriptPath(ScriptKind kind) {
    switch (kind) {
    case ScriptKind::Textures: return "scripts/textures.txt";
    case ScriptKind::Models: return "scripts/models.txt";
    case ScriptKind::Crosshair: return "scripts/crosshair.txt";
    }
    // Reached only by a value outside the enumeration.
    return "";
}

// The match is exact, unlike that of keywords: "Textures" is refused. On failure kind keeps its
// old value.
bool ParseScriptKind(const std::string &word, ScriptKind &kind) {
    static const std::map<std::string, ScriptKind> kinds = {
        {"textures", ScriptKind::Textures}, {"models", ScriptKind::Models}, {"crosshair", ScriptKind::Crosshair}};
    auto it = kinds.find(word);
    if (it == kinds.end()) return false;
    kind = it->second;
    return true;
}

// Can change the block even when it returns false, since lines before the bad one may already be
// padded.
bool CheckScriptBlock(ScriptKind kind, ScriptBlock &block, std::string *error) {
    try {
        CheckBlock(kind, block);
        return true;
    } catch (const ScriptError &e) {
        if (error) *error = block.name + ": " + e.msg;
        return false;
    }
}

// The script is taken by value, so padding changes this copy and not the caller's blocks. If a
// block fails, text still holds the blocks before it.
bool BuildScript(RenderScript script, std::string &text, std::string *error) {
    // The block limit does not apply to crosshair scripts.
    if (script.kind != ScriptKind::Crosshair && script.blocks.size() > kMaxScriptBlocks) {
        if (error) *error = std::string(ScriptPath(script.kind)) + " holds at most 511 blocks";
        return false;
    }
    text.clear();
    for (ScriptBlock &b : script.blocks) {
        if (!CheckScriptBlock(script.kind, b, error)) return false;
        text += b.name + "\n{\n";
        for (const ScriptLine &l : b.lines) {
            text += "\t";
            // The blank goes before each word but the first: {"scroll", "0.5", "0"} becomes
            // "scroll 0.5 0" after the tab.
            for (size_t i = 0; i < l.size(); i++) text += (i ? " " : "") + l[i];
            text += "\n";
        }
        text += "}\n";
    }
    return true;
}

bool WriteScript(const std::string &path, const RenderScript &script, std::string *error) {
    std::string text;
    // The file is written only once the whole script has passed.
    return BuildScript(script, text, error) && WriteTextFile(path, text, error);
}

bool ParseScriptLine(const std::vector<std::string> &words, ScriptKind &kind, ScriptBlock &block, std::string *error) {
    if (words.size() < 2 || !ParseScriptKind(words[0], kind)) {
        if (error) *error = "usage: script textures|models|crosshair NAME [\"KEYWORD ARGUMENTS\" ...]";
        return false;
    }
    block = ScriptBlock{words[1], {}};
    // Each remaining word is a full keyword line. One that splits into nothing gives an empty
    // line, which the check below refuses; with no such words the block is valid and empty.
    for (size_t i = 2; i < words.size(); i++) block.lines.push_back(SplitWords(words[i]));
    return CheckScriptBlock(kind, block, error);
}

} // namespace kit
