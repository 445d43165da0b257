// The game-description builder behind `kestrune-kit build`: parses every line
// first, makes each file in memory, and only then writes the directory (or
// the pack), so a bad line leaves nothing half-written.
#include "kit/gamedir.h"

#include "kit/basegame.h"
#include "kit/desc.h"
#include "kit/draw.h"
#include "kit/image.h"
#include "kit/kit.h"
#include "kit/lmp.h"
#include "kit/map.h"
#include "kit/mdl.h"
#include "kit/modeldesc.h"
#include "kit/ogg.h"
#include "kit/palette.h"
#include "kit/program.h"
#include "kit/skybox.h"
#include "kit/scripts.h"
#include "kit/spr.h"
#include "kit/synth.h"
#include "kit/wad.h"
#include "kit/wav.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

namespace kit {

// The scan goes left to right, and the first character at each position decides what starts there:
// a blank, a comment, a quoted word or a bare word. Words come back without their quotes, so
// callers can't tell a quoted word from a bare one.
std::vector<std::string> SplitWords(const std::string &line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        // The cast keeps bytes from 128 up, as in UTF-8 names, from turning negative where char is
        // signed and so being taken for blanks.
        if ((unsigned char)c <= ' ') {
            i++;
        } else if (c == '#' || (c == '/' && i + 1 < line.size() && line[i + 1] == '/')) {
            break;
        } else if (c == '"') {
            size_t end = line.find('"', i + 1);
            // A quote left open takes the rest of the line; i then lands past the end and the loop
            // stops.
            if (end == std::string::npos) end = line.size();
            // An empty pair of quotes gives an empty word, so it still counts as an argument.
            words.push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            // A bare word ends only at a blank or a quote. Comment marks count only at the start
            // of a word: a#b and a//b each stay whole, while a"b c" gives the two words a and b c.
            size_t start = i;
            while (i < line.size() && (unsigned char)line[i] > ' ' && line[i] != '"') i++;
            words.push_back(line.substr(start, i - start));
        }
    }
    return words;
}

namespace {

using desc::Bad;
using desc::Integer;
using desc::Number;

// Game paths: relative, "/" separated, no "..", fits a pack entry.
std::string GamePath(const std::string &p) {
    // The classic PAK directory has 56-byte name fields, so 55 characters leave room for a closing
    // zero.
    if (p.empty() || p.size() > 55) Bad("path \"" + p + "\" must be 1 to 55 characters");
    if (p[0] == '/' || p.find('\\') != std::string::npos || p.find(':') != std::string::npos)
        Bad("path \"" + p + "\" must be relative with \"/\" separators");
    size_t start = 0;
    // The test is <= so that a trailing slash is seen. For "maps/" (5 characters) the first part
    // ends at 4, start becomes 5, and one more pass finds the empty part and refuses it. For "a/b"
    // start ends at 4, past the size of 3.
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        std::string part = p.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") Bad("path \"" + p + "\" has an empty, \".\" or \"..\" part");
        start = end + 1;
    }
    // Reading the bytes as unsigned lets those from 128 up pass the control character test.
    for (unsigned char c : p)
        if (c < 32 || c == '"') Bad("path \"" + p + "\" has a control character or quote");
    return p;
}

// Gives the extension with its dot in lower case, so "x.BSP" gives ".bsp". A dot before the last
// slash belongs to a directory: "a.b/c" has no extension. The result is as long as the original
// ending, which lets callers cut it off by size.
std::string Extension(const std::string &p) {
    size_t dot = p.rfind('.');
    size_t slash = p.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = p.substr(dot);
    for (auto &c : e) c = char(tolower((unsigned char)c));
    return e;
}

// "key value" options after the fixed words of a command.
struct Options {
    // A valued option given twice keeps its last value.
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    // Reads the words from index `from` on. With "frames" valued and "fullbright" bare, the words
    // frames 4 fullbright give values["frames"] = "4" and one flag. The word after a valued option
    // is taken as it is, even if it is an option's name itself. Two empty sets make any extra word
    // an error.
    Options(const std::vector<std::string> &w, size_t from, const std::set<std::string> &valued,
            const std::set<std::string> &bare) {
        for (size_t i = from; i < w.size(); i++) {
            if (bare.count(w[i])) {
                flags.insert(w[i]);
            } else if (valued.count(w[i])) {
                if (i + 1 >= w.size()) Bad("\"" + w[i] + "\" needs a value");
                values[w[i]] = w[i + 1];
                i++;
            } else {
                Bad("unknown option \"" + w[i] + "\"");
            }
        }
    }
    bool has(const std::string &k) const { return values.count(k) || flags.count(k); }
    // Call this only for a valued option that has() has confirmed: at() throws std::out_of_range
    // when the key is absent, and a bare flag is not in `values`.
    const std::string &get(const std::string &k) const { return values.at(k); }
};

// The count n includes the command word itself. Callers index up to w[n - 1] straight afterwards,
// so they depend on Bad not returning.
void Need(const std::vector<std::string> &w, size_t n, const char *usage) {
    if (w.size() < n) Bad(std::string("usage: ") + usage);
}

// Turns a ramp name or a palette index from 0 to 255 into a number. An index may point into the
// middle of a ramp, so callers that need a ramp's start mask the result with 0xF0: 70 (0x46)
// becomes 64 (0x40).
int RampByName(const std::string &w) {
    static const std::map<std::string, int> ramps = {
        {"grey", kGrey}, {"brown", kBrown}, {"steel", kSteel}, {"green", kGreen}, {"red", kRed},
        {"rust", kRust}, {"gold", kGold}, {"skin", kSkin}, {"purple", kPurple}, {"pink", kPink},
        {"tan", kTan}, {"olive", kOlive}, {"yellow", kYellow}, {"blue", kBlue}, {"fire", kFire}, {"glow", kGlow}};
    auto it = ramps.find(w);
    if (it != ramps.end()) return it->second;
    return Integer(w, "colour", 0, 255);
}

// Collects the result of one description. Run is called once per line; commands that make files
// put them into the caller's GameBuild through Add, while `output`, `pack` and `base` only set
// fields that ComposeGame reads after the last line.
struct Builder {
    std::string source_dir;
    // A reference to the caller's object, so files and warnings appear there as each line runs and
    // ComposeGame has to clear them when a later line fails.
    GameBuild &out;
    // Starts as the default name; the last `output` line wins.
    std::string output;
    // Stays empty unless a `pack` line names one, and empty means loose files.
    std::string pack;
    bool base = false;
    // Maps each game path to its position in out.files. Add keeps the two in step, so out.files
    // must not be reordered while lines are still being run.
    std::map<std::string, size_t> index;
    std::map<ScriptKind, RenderScript> scripts{};   // the blocks of `script` lines so far

    // A relative name is looked up under source_dir and an absolute one is used as it stands. An
    // unreadable file ends the line with an error, so callers need no check of their own.
    std::vector<uint8_t> Input(const std::string &name) {
        std::string path = std::filesystem::path(name).is_absolute() ? name : source_dir + "/" + name;
        std::vector<uint8_t> data;
        if (!ReadFile(path, data)) Bad("cannot read " + path);
        return data;
    }
    std::string InputText(const std::string &name) {
        auto d = Input(name);
        return std::string(d.begin(), d.end());
    }
    // Every generated or copied file enters the build here, which is why the path rules and the
    // ban on duplicates hold for all commands. Most commands call it last, after their data has
    // been made.
    void Add(const std::string &path, std::vector<uint8_t> data) {
        std::string p = GamePath(path);
        if (index.count(p)) Bad("\"" + p + "\" is made twice");
        // The size is taken before the push, so it is the position the new file is about to get.
        index[p] = out.files.size();
        out.files.push_back({p, std::move(data)});
    }

    // Compiles a map description into a .bsp and, when the compiler returns them, adds a .lit file
    // beside it and a texture wad under textures/.
    void Map(const std::vector<std::string> &w) {
        Need(w, 3, "map GAMEPATH.bsp DESCRIPTION [version 29|30] [wad NAME] [nolight] [novis] [lit]");
        Options o(w, 3, {"version", "wad"}, {"nolight", "novis", "lit"});
        MapOptions mo;
        if (o.has("version")) mo.version = Integer(o.get("version"), "map version", 29, 30);
        if (mo.version != 29 && mo.version != 30) Bad("map version must be 29 or 30");
        if (o.has("wad")) mo.wad_name = o.get("wad");
        // Light and vis are on unless an option turns them off.
        mo.light = !o.has("nolight");
        mo.vis = !o.has("novis");
        mo.always_lit = o.has("lit");
        MapResult r;
        std::string err;
        if (!CompileMap(InputText(w[2]), mo, r, err)) Bad(w[2] + ": " + err);
        // Each warning gets the description's name in front because all maps share one list.
        for (const auto &warn : r.warnings) out.warnings.push_back(w[2] + ": " + warn);
        std::string bsp = w[1];
        Add(bsp, std::move(r.bsp));
        // Cuts the extension off by length: "maps/a.bsp" has 10 characters, less 4 leaves
        // "maps/a", and the light file becomes "maps/a.lit". A path without an extension is used
        // whole.
        std::string stem = Extension(bsp).empty() ? bsp : bsp.substr(0, bsp.size() - Extension(bsp).size());
        if (!r.lit.empty()) Add(stem + ".lit", std::move(r.lit));
        // Two maps that each return a wad under the same name clash here, as Add refuses the
        // second one.
        if (!r.wad.empty()) Add("textures/" + mo.wad_name, std::move(r.wad));
    }

    // Assembles a program. A .rill source is first compiled to assembly text, which then takes the
    // same way through the assembler as a source written in assembly.
    void Program(const std::vector<std::string> &w) {
        Need(w, 3, "program GAMEPATH SOURCE [crc 5927|65093]");
        Options o(w, 3, {"crc"}, {});
        AsmOptions ao;
        // Only the file name is passed on, without its directories.
        ao.source_name = std::filesystem::path(w[2]).filename().string();
        if (o.has("crc")) {
            // The range admits any 16-bit number; the test after it then narrows the choice to the
            // two accepted values.
            ao.system_crc = Integer(o.get("crc"), "crc", 0, 65535);
            if (ao.system_crc != kProgCrcStandard && ao.system_crc != kProgCrcEnhanced)
                Bad("crc must be 5927 (standard) or 65093 (enhanced)");
        }
        std::string source = InputText(w[2]), err;
        if (Extension(w[2]) == ".rill") {
            std::string assembly;
            if (!CompileRill(source, ao, assembly, err)) Bad(err);
            // From here on `source` is assembly in both cases, so a single call to the assembler
            // serves both languages.
            source = assembly;
        }
        std::vector<uint8_t> bytes;
        if (!AssembleProgram(source, ao, bytes, err)) Bad(err);
        Add(w[1], std::move(bytes));
    }

    // Each kind leaves its encoded model in `bytes`, or leaves it empty with the reason in `err`.
    // The check and the Add at the end are shared by all kinds, so a new kind has to follow the
    // same convention.
    void Model(const std::vector<std::string> &w) {
        Need(w, 3, "model GAMEPATH box|bolt|player|parts ...");
        std::vector<uint8_t> bytes;
        std::string err;
        const std::string &kind = w[2];
        AliasModel m;
        size_t opts_from = 3;
        if (kind == "box") {
            Need(w, 9, "model GAMEPATH box X1 Y1 Z1 X2 Y2 Z2 [frames N] [step X Y Z] [group N] [skins N] [skingroup N] [skin STYLE] [colour C] [fullbright] [generation 1|2] [skinname NAME]");
            BoxModelOptions box;
            Vec3 a, b;
            for (int k = 0; k < 3; k++) {
                a[k] = float(Number(w[3 + k], "coordinate"));
                b[k] = float(Number(w[6 + k], "coordinate"));
            }
            for (int k = 0; k < 3; k++) {
                // The two corners may come in any order: X1 = 16 and X2 = -16 give mins -16 and
                // maxs 16.
                box.mins[k] = std::min(a[k], b[k]);
                box.maxs[k] = std::max(a[k], b[k]);
                // Equal coordinates on any axis are refused. Written as "not greater", the test
                // would also catch a NaN, for which every comparison is false.
                if (!(box.maxs[k] > box.mins[k])) Bad("box has no volume");
            }
            opts_from = 9;
            // "step" takes three numbers: read them here, the rest through Options.
            std::vector<std::string> rest(w.begin(), w.begin() + 9);
            for (size_t i = 9; i < w.size(); i++) {
                if (w[i] != "step") {
                    rest.push_back(w[i]);
                    continue;
                }
                // The last of the three numbers sits at i + 3 and must exist. With 13 words a step
                // at index 9 reads up to 12 and passes; one at index 10 would need 13 and fails.
                if (i + 3 >= w.size()) Bad("step needs three numbers");
                for (int k = 0; k < 3; k++) box.step[k] = float(Number(w[i + 1 + k], "step"));
                // Together with the loop's own i++ this passes over "step" and its three numbers.
                i += 3;
            }
            // Uses `rest` rather than `w`, since Options would refuse the word "step". `rest`
            // keeps the nine fixed words, so opts_from fits it as well.
            Options o(rest, opts_from, {"frames", "group", "skins", "skingroup", "skin", "colour", "generation", "skinname"},
                      {"fullbright"});
            box.frames = o.has("frames") ? Integer(o.get("frames"), "frames", 1, 1024) : 1;
            // Without a step each frame pulses the box a little so animation is visible.
            box.pulse = box.step[0] == 0 && box.step[1] == 0 && box.step[2] == 0;
            // This and the options below write to the box only when given; otherwise the defaults
            // of BoxModelOptions stand.
            if (o.has("group")) box.group_poses = Integer(o.get("group"), "group", 2, 64);
            if (o.has("skins")) box.skins = Integer(o.get("skins"), "skins", 1, 64);
            if (o.has("skingroup")) box.skin_group = Integer(o.get("skingroup"), "skingroup", 2, 16);
            if (o.has("skin") && !ParseTextureStyle(o.get("skin"), box.style))
                Bad("unknown skin style \"" + o.get("skin") + "\"");
            if (o.has("colour")) box.colour = RampByName(o.get("colour"));
            box.fullbright = o.has("fullbright");
            m = MakeBoxModel(box);
            int gen = o.has("generation") ? Integer(o.get("generation"), "generation", 1, 2) : 1;
            if (gen == 2) {
                // Without a skinname the skin takes the model's path with a new extension:
                // "progs/a.mdl" gives "progs/a.pcx". The skinname option has an effect in this
                // generation only.
                m.skin_names.push_back(o.has("skinname") ? o.get("skinname") : w[1].substr(0, w[1].size() - Extension(w[1]).size()) + ".pcx");
                bytes = BuildZ2(m, &err);
            } else {
                bytes = BuildMdl(m, &err);
            }
        } else if (kind == "bolt") {
            Options o(w, 3, {"colour"}, {});
            int ramp = o.has("colour") ? RampByName(o.get("colour")) : kFire;
            if (ramp < kFullbrightFirst) Bad("a bolt's colour must be fire or glow");
            // The second argument is the file's place in the build, counted from 1. Two bolts in
            // one description therefore get different values, and the same description gives the
            // same ones each time; a file-making line added above a bolt changes its value.
            bytes = BuildMdl(MakeBoltModel(ramp & 0xF0, uint32_t(out.files.size() + 1)), &err);
        } else if (kind == "player") {
            // No options are allowed here; building the object is what refuses extra words.
            Options o(w, 3, {}, {});
            bytes = BuildMdl(MakePlayerModel(), &err);
        } else if (kind == "parts") {
            Need(w, 4, "model GAMEPATH parts DESCRIPTION");
            if (w.size() > 4) Bad("usage: model GAMEPATH parts DESCRIPTION");
            if (!BuildModelDescription(InputText(w[3]), m, &err)) Bad(w[3] + ": " + err);
            bytes = BuildMdl(m, &err);
        } else {
            Bad("model kind must be box, bolt, player or parts, not \"" + kind + "\"");
        }
        // The builders report failure through an empty result, with the reason in err.
        if (bytes.empty()) Bad(err);
        Add(w[1], std::move(bytes));
    }

    // Makes a glow sprite, the one kind there is, from a size, a frame count and a ramp.
    void SpriteCmd(const std::vector<std::string> &w) {
        Need(w, 4, "sprite GAMEPATH glow SIZE [frames N] [colour C] [oriented] [type 0-3]");
        if (w[2] != "glow") Bad("sprite kind must be glow");
        int size = Integer(w[3], "size", 4, 256);
        Options o(w, 4, {"frames", "colour", "type"}, {"oriented"});
        int frames = o.has("frames") ? Integer(o.get("frames"), "frames", 1, 256) : 1;
        int ramp = o.has("colour") ? RampByName(o.get("colour")) : kFire;
        // The mask moves a colour inside a ramp to the ramp's first index, so 70 and 64 give the
        // same sprite.
        Sprite s = MakeGlowSprite(size, frames, ramp & 0xF0);
        if (o.has("type")) s.orientation = Integer(o.get("type"), "type", 0, 3);
        // Comes after `type`, so `oriented` wins when both are given.
        if (o.has("oriented")) s.orientation = kSpriteOriented;
        std::string err;
        auto bytes = BuildSprite(s, &err);
        if (bytes.empty()) Bad(err);
        Add(w[1], std::move(bytes));
    }

    // `from` copies a file, `synth` renders a sound description, and the other kinds make a tone
    // or a sweep from the numbers on the line. The first two add their file and return early; only
    // the last group takes the rate, volume, loop and 16bit options.
    void SoundCmd(const std::vector<std::string> &w) {
        Need(w, 3, "sound GAMEPATH.wav sine|square|saw|noise FREQ SECONDS | sweep FROM TO SECONDS NOISE | from FILE");
        const std::string &kind = w[2];
        if (kind == "from") {
            Need(w, 4, "sound GAMEPATH.wav from FILE");
            // The bytes are copied unchanged, with no look at their format.
            Add(w[1], Input(w[3]));
            return;
        }
        if (kind == "synth") {
            Need(w, 4, "sound GAMEPATH.wav synth DESCRIPTION");
            if (w.size() > 4) Bad("usage: sound GAMEPATH.wav synth DESCRIPTION");
            Sound s;
            std::string err;
            if (!SynthesiseSound(InputText(w[3]), s, &err, 60)) Bad(w[3] + ": " + err);
            auto bytes = BuildWav(s, &err);
            if (bytes.empty()) Bad(w[3] + ": " + err);
            Add(w[1], std::move(bytes));
            return;
        }
        static const std::map<std::string, Wave> waves = {
            {"sine", Wave::Sine}, {"square", Wave::Square}, {"saw", Wave::Saw}, {"noise", Wave::Noise}};
        // "sweep" is not a key of `waves`, so it has to be told apart before the kind is looked
        // up.
        bool sweep = kind == "sweep";
        if (!sweep && !waves.count(kind)) Bad("sound kind must be sine, square, saw, noise, sweep, synth or from");
        if (sweep)
            Need(w, 7, "sound GAMEPATH.wav sweep FROM TO SECONDS NOISE [rate N] [volume V] [loop START] [16bit]");
        else
            Need(w, 5, "sound GAMEPATH.wav sine|square|saw|noise FREQ SECONDS [rate N] [volume V] [loop START] [16bit]");
        // The two forms put their numbers in different places: a tone has FREQ at 3 and SECONDS at
        // 4, a sweep has FROM at 3, TO at 4, SECONDS at 5 and NOISE at 6. Options therefore start
        // at 5 or 7.
        double secs = Number(w[sweep ? 5 : 4], "seconds");
        if (secs <= 0 || secs > 60) Bad("seconds must be above 0 and at most 60");
        Options o(w, sweep ? 7 : 5, {"rate", "volume", "loop"}, {"16bit"});
        int rate = o.has("rate") ? Integer(o.get("rate"), "rate", 4000, 48000) : 11025;
        float f1 = float(Number(w[3], "frequency"));
        Sound s = sweep ? MakeSweep(f1, float(Number(w[4], "frequency")), float(secs), float(Number(w[6], "noise")), rate)
                        : MakeTone(waves.at(kind), f1, float(secs), 0.5f, rate);
        // Volume scales samples that are already made, so for a tone it multiplies the 0.5 level
        // passed above. In MusicCmd the option takes the place of that 0.5 instead.
        if (o.has("volume")) {
            double v = Number(o.get("volume"), "volume");
            for (auto &x : s.samples) x = float(x * v);
        }
        if (o.has("16bit")) s.width = 2;
        // The start has to be an existing sample: with 11025 samples the last one allowed is
        // 11024. It can only be checked now that the sound has been made.
        if (o.has("loop")) s.loop_start = Integer(o.get("loop"), "loop start", 0, int(s.samples.size()) - 1);
        std::string err;
        auto bytes = BuildWav(s, &err);
        if (bytes.empty()) Bad(err);
        Add(w[1], std::move(bytes));
    }

    // A music track ("music/trackNN.ogg" or ".wav" is what the engine plays
    // as CD track NN): a tone, stereo when asked, encoded by its extension.
    void MusicCmd(const std::vector<std::string> &w) {
        Need(w, 3, "music GAMEPATH.ogg|.wav sine|square|saw|noise FREQ SECONDS [rate N] [volume V] [stereo] | from FILE");
        const std::string ext = Extension(w[1]);
        // Checked before anything else, since the extension later chooses between the WAV and the
        // Ogg encoder.
        if (ext != ".ogg" && ext != ".wav") Bad("a music track's name ends in .ogg or .wav");
        if (w[2] == "from") {
            Need(w, 4, "music GAMEPATH from FILE");
            Add(w[1], Input(w[3]));
            return;
        }
        if (w[2] == "synth") {
            Need(w, 4, "music GAMEPATH synth DESCRIPTION");
            if (w.size() > 4) Bad("usage: music GAMEPATH synth DESCRIPTION");
            Sound s;
            std::string err;
            if (!SynthesiseSound(InputText(w[3]), s, &err, 600)) Bad(w[3] + ": " + err);
            s.width = 2;        // music is written 16-bit
            s.loop_start = -1;  // a track loops as a whole
            std::vector<uint8_t> bytes;
            // BuildWav reports failure by an empty result and BuildOgg by returning false;
            // clearing the bytes in the second case lets one check below serve both.
            if (ext == ".wav") bytes = BuildWav(s, &err);
            else if (!BuildOgg(s, bytes, &err)) bytes.clear();
            if (bytes.empty()) Bad(w[3] + ": " + err);
            Add(w[1], std::move(bytes));
            return;
        }
        static const std::map<std::string, Wave> waves = {
            {"sine", Wave::Sine}, {"square", Wave::Square}, {"saw", Wave::Saw}, {"noise", Wave::Noise}};
        if (!waves.count(w[2])) Bad("music kind must be sine, square, saw, noise, synth or from");
        Need(w, 5, "music GAMEPATH sine|square|saw|noise FREQ SECONDS [rate N] [volume V] [stereo]");
        double secs = Number(w[4], "seconds");
        if (secs <= 0 || secs > 600) Bad("seconds must be above 0 and at most 600");
        Options o(w, 5, {"rate", "volume"}, {"stereo"});
        int rate = o.has("rate") ? Integer(o.get("rate"), "rate", 8000, 48000) : 22050;
        float vol = o.has("volume") ? float(Number(o.get("volume"), "volume")) : 0.5f;
        Sound s = MakeTone(waves.at(w[2]), float(Number(w[3], "frequency")), float(secs), vol, rate, 2);
        // Both arguments are the same sound, so the two channels carry the same tone.
        if (o.has("stereo")) s = MakeStereo(s, s);
        std::vector<uint8_t> bytes;
        std::string err;
        if (ext == ".wav") bytes = BuildWav(s, &err);
        else if (!BuildOgg(s, bytes, &err)) bytes.clear();
        if (bytes.empty()) Bad(err);
        Add(w[1], std::move(bytes));
    }

    // A picture for a game path by its extension: .lmp (8-bit), or an image.
    std::vector<uint8_t> Encode(const std::string &path, const Image8 &img) {
        std::string ext = Extension(path);
        // The two palette formats take the indexed picture directly; the others need the
        // conversion to RGB below.
        if (ext == ".lmp") return BuildLmp(img);
        if (ext == ".pcx") return BuildPCX(img);
        std::vector<uint8_t> bytes;
        std::string err;
        ImageRGB rgb = ToRGB(img, BasePalette(), true);
        if (ext == ".tga") return BuildTGA(rgb);
        if (ext == ".png") {
            if (!BuildPNG(rgb, bytes, &err)) Bad(err);
            return bytes;
        }
        if (ext == ".jpg") {
            // JPEG has no alpha channel, so the picture is cut to three channels first.
            if (!BuildJPEG(ConvertChannels(rgb, 3), 90, bytes, &err)) Bad(err);
            return bytes;
        }
        // Ends a function that must return a value, which works only because Bad does not come
        // back.
        Bad("picture paths end in .lmp, .pcx, .tga, .png or .jpg");
    }

    // Each kind draws an indexed picture into `img`, and the last line encodes it by the path's
    // extension. The exception is `from` with a true-colour target, which adds its own file and
    // returns, so it never passes through the palette.
    void Picture(const std::vector<std::string> &w) {
        Need(w, 3, "picture GAMEPATH text W H TEXT [colour C] | texture STYLE W H [colour C] | crosshair SHAPE SIZE | from IMAGE");
        const std::string &kind = w[2];
        Image8 img;
        if (kind == "text") {
            Need(w, 6, "picture GAMEPATH text W H TEXT [colour C] [scale N]");
            int pw = Integer(w[3], "width", 1, 1024), ph = Integer(w[4], "height", 1, 1024);
            Options o(w, 6, {"colour", "scale"}, {});
            int ramp = o.has("colour") ? RampByName(o.get("colour")) : kSteel;
            int scale = o.has("scale") ? Integer(o.get("scale"), "scale", 1, 16) : 1;
            img = NewImage("picture", pw, ph);
            Bevel(img, 0, 0, pw, ph, ramp & 0xF0);
            // The font is 8 pixels high, so this centres the line vertically: in a picture 32 high
            // at scale 2, (32 - 16) / 2 puts its top at row 8.
            DrawTextCentred(img, (ph - 8 * scale) / 2, w[5], RampColour(kGrey, 15), scale, RampColour(kGrey, 1));
        } else if (kind == "texture") {
            Need(w, 6, "picture GAMEPATH texture STYLE W H [colour C]");
            TextureStyle style;
            if (!ParseTextureStyle(w[3], style)) Bad("unknown texture style \"" + w[3] + "\"");
            Options o(w, 6, {"colour"}, {});
            // -1 tells MakeTexture that no colour was given; 0 would not do, being a valid palette
            // index.
            img = MakeTexture("picture", Integer(w[4], "width", 1, 1024), Integer(w[5], "height", 1, 1024), style,
                              o.has("colour") ? RampByName(o.get("colour")) : -1);
        } else if (kind == "crosshair") {
            // White on transparent: a crosshair script colours it as it is drawn.
            Need(w, 5, "picture GAMEPATH crosshair ring|dot|cross|corners SIZE");
            if (w.size() > 5) Bad("usage: picture GAMEPATH crosshair ring|dot|cross|corners SIZE");
            int size = Integer(w[4], "size", 8, 256);
            const int white = RampColour(kGrey, 15), c = size / 2;
            img = NewImage("crosshair", size, size, kTransparentIndex);
            // Line width grows with the picture: 4 pixels at size 64. Below 16 the division gives
            // 0, so the lower bound keeps the shape visible.
            const int thick = std::max(1, size / 16);
            if (w[3] == "ring") {
                FillCircle(img, c, c, c - 1, white);
                // Punches a hole in the white disc just drawn, so the order matters. At size 64
                // the radii are 31 and 27, which leaves a ring about 4 pixels thick.
                FillCircle(img, c, c, c - 1 - thick, kTransparentIndex);
                FillRect(img, c - thick / 2 - 1, c - thick / 2 - 1, thick + 1, thick + 1, white);
            } else if (w[3] == "dot") {
                FillCircle(img, c, c, std::max(1, size / 6), white);
            } else if (w[3] == "cross") {
                // Four separate arms leave the centre open. At size 64 the upper arm covers rows 8
                // to 29 and the lower one rows 34 to 55, so four rows stay clear. At the smallest
                // size, 8, an arm is still one pixel long.
                FillRect(img, c - thick / 2 - 1, size / 8, thick + 1, size * 3 / 8 - 2, white);
                FillRect(img, c - thick / 2 - 1, c + 2, thick + 1, size * 3 / 8 - 2, white);
                FillRect(img, size / 8, c - thick / 2 - 1, size * 3 / 8 - 2, thick + 1, white);
                FillRect(img, c + 2, c - thick / 2 - 1, size * 3 / 8 - 2, thick + 1, white);
            } else if (w[3] == "corners") {
                const int arm = size / 4;
                // Visits the four corners and draws an L in each. At size 64 the arms are 16 long
                // and 4 thick, starting at 0 or 48.
                for (int cx : {0, size - arm})
                    for (int cy : {0, size - arm}) {
                        // The bar hugs the outer edge: row 0 for an upper corner, row 60 for a
                        // lower one at size 64. The next line does the same for columns.
                        FillRect(img, cx, cy == 0 ? 0 : size - thick, arm, thick, white);
                        FillRect(img, cx == 0 ? 0 : size - thick, cy, thick, arm, white);
                    }
            } else {
                Bad("a crosshair is a ring, dot, cross or corners, not \"" + w[3] + "\"");
            }
        } else if (kind == "from") {
            Need(w, 4, "picture GAMEPATH from IMAGE");
            ImageRGB rgb;
            std::string err;
            if (!ReadImage(Input(w[3]), rgb, &err)) Bad(w[3] + ": " + err);
            std::string ext = Extension(w[1]);
            if (ext != ".lmp" && ext != ".pcx") {
                // True-colour targets keep the source's colours.
                std::vector<uint8_t> bytes;
                // A source with two or four channels is written with four, any other with three.
                if (ext == ".tga") bytes = BuildTGA(ConvertChannels(rgb, rgb.channels == 4 || rgb.channels == 2 ? 4 : 3));
                else if (ext == ".png") {
                    if (!BuildPNG(rgb, bytes, &err)) Bad(err);
                } else if (ext == ".jpg") {
                    if (!BuildJPEG(ConvertChannels(rgb, 3), 90, bytes, &err)) Bad(err);
                } else
                    Bad("picture paths end in .lmp, .pcx, .tga, .png or .jpg");
                Add(w[1], std::move(bytes));
                return;
            }
            // Four channels whatever the source had, so that pixel i always starts at byte 4 * i
            // in the loop below.
            ImageRGB rgba = ConvertChannels(rgb, 4);
            img = NewImage("picture", rgb.width, rgb.height);
            for (size_t i = 0; i < img.pixels.size(); i++) {
                const uint8_t *p = rgba.pixels.data() + 4 * i;
                // Alpha is cut at half: 127 becomes transparent, 128 takes the nearest palette
                // colour. The bounds 0 and 254 keep index 255 out of that search.
                img.pixels[i] = p[3] < 128 ? uint8_t(kTransparentIndex)
                                           : uint8_t(NearestColour(BasePalette(), p[0], p[1], p[2], 0, 254));
            }
        } else {
            Bad("picture kind must be text, texture, crosshair or from");
        }
        Add(w[1], Encode(w[1], img));
    }

    // "skybox NAME [options]": the six pictures gfx/env/NAME + rt bk lf ft up dn.
    void SkyBox(const std::vector<std::string> &w) {
        Need(w, 2, "skybox NAME [size N] [sun YAW ELEVATION] [clouds C] [dusk] [seed N]");
        const std::string &name = w[1];
        // The engine takes sky box names of at most 53 characters without path characters.
        if (name.empty() || name.size() > 53 || name.find_first_of("/\\:.\"") != std::string::npos)
            Bad("a sky box name has 1 to 53 characters and no \"/\", \"\\\", \":\" or \".\"");
        SkyBoxOptions o;
        // As with a box's "step", "sun" takes more than one value, so it is read here and the
        // remaining words go to Options. The first two words are kept so that options start at
        // index 2.
        std::vector<std::string> rest(w.begin(), w.begin() + 2);
        for (size_t i = 2; i < w.size(); i++) {
            if (w[i] != "sun") {
                rest.push_back(w[i]);
                continue;
            }
            // The elevation sits at i + 2 and must exist: in skybox a sun 90 30 there are five
            // words, sun is at 2, and the last index read is 4.
            if (i + 2 >= w.size()) Bad("sun needs YAW and ELEVATION");
            o.sun_yaw = float(Number(w[i + 1], "sun yaw"));
            o.sun_elevation = float(Number(w[i + 2], "sun elevation"));
            if (o.sun_elevation < -90 || o.sun_elevation > 90) Bad("the sun's elevation lies from -90 to 90");
            i += 2;
        }
        Options opt(rest, 2, {"size", "clouds", "seed"}, {"dusk"});
        if (opt.has("size")) o.size = Integer(opt.get("size"), "size", 16, 512);
        if (opt.has("clouds")) {
            o.clouds = float(Number(opt.get("clouds"), "clouds"));
            if (o.clouds < 0 || o.clouds > 1) Bad("clouds lie from 0 to 1");
        }
        // The upper limit is the largest value a 32-bit signed int can hold, since the number is
        // read as an int before the cast.
        if (opt.has("seed")) o.seed = uint32_t(Integer(opt.get("seed"), "seed", 0, 0x7FFFFFFF));
        o.dusk = opt.has("dusk");
        // Each face becomes a file of its own through Add, so a second skybox line with the same
        // name fails on its first face.
        for (auto &face : MakeSkyBox(o)) {
            std::vector<uint8_t> bytes;
            std::string err;
            if (!BuildPNG(face.image, bytes, &err)) Bad(err);
            Add("gfx/env/" + name + face.suffix + ".png", std::move(bytes));
        }
    }

    // Builds a texture wad from any number of textures, each described by four words after the
    // path.
    void Wad(const std::vector<std::string> &w) {
        Need(w, 6, "wad GAMEPATH.wad NAME STYLE W H [NAME STYLE W H ...]");
        // The command and the path are the first two words and the rest must divide into fours:
        // one texture makes 6 words, two make 10.
        if ((w.size() - 2) % 4) Bad("each texture takes NAME STYLE W H");
        std::vector<WadLump> lumps;
        for (size_t i = 2; i < w.size(); i += 4) {
            TextureStyle style;
            if (!ParseTextureStyle(w[i + 1], style)) Bad("unknown texture style \"" + w[i + 1] + "\"");
            // Lump names in a WAD have 16 bytes, so 15 characters leave room for a closing zero.
            if (w[i].empty() || w[i].size() > 15) Bad("texture name \"" + w[i] + "\" must be 1 to 15 characters");
            int tw = Integer(w[i + 2], "width", 16, 1024), th = Integer(w[i + 3], "height", 16, 1024);
            // A wad texture also stores copies at a half, a quarter and an eighth of its size;
            // multiples of 16 make all of these come out whole.
            if (tw % 16 || th % 16) Bad("texture sizes must be multiples of 16");
            lumps.push_back(TextureLump(MakeTexture(w[i], tw, th, style)));
        }
        std::string err;
        auto bytes = BuildWad(lumps, "WAD3", &err);
        if (bytes.empty()) Bad(err);
        Add(w[1], std::move(bytes));
    }

    // A block of a render script; each script file holds its lines' blocks in order.
    void ScriptLineCmd(const std::vector<std::string> &w) {
        ScriptKind kind;
        ScriptBlock block;
        std::string err, text;
        // The parser gets the line without its leading command word.
        if (!ParseScriptLine(std::vector<std::string>(w.begin() + 1, w.end()), kind, block, &err)) Bad(err);
        // Creates an empty script the first time a kind appears and finds the collected one
        // afterwards.
        RenderScript &script = scripts[kind];
        script.kind = kind;
        script.blocks.push_back(std::move(block));
        // The whole text is built again after each line, so the file is complete at any point and
        // no closing step is needed at the end of the description.
        if (!BuildScript(script, text, &err)) Bad(err);
        std::string path = ScriptPath(kind);
        // Only the first block adds the file, empty for now, which fixes its place in the order.
        // Adding it again for later blocks would fail as a duplicate, and so does any other
        // command that makes the same path.
        if (script.blocks.size() == 1) Add(path, {});
        // Add has recorded the path by now, on this line or an earlier one, so at() finds it; the
        // new text replaces the old.
        out.files[index.at(path)].data.assign(text.begin(), text.end());
    }

    // Runs one line by its first word, so `w` must not be empty. Any error leaves through Bad, and
    // files added by earlier lines stay in `out` until ComposeGame clears them.
    void Run(const std::vector<std::string> &w) {
        const std::string &cmd = w[0];
        if (cmd == "output") {
            Need(w, 2, "output NAME");
            if (w.size() > 2) Bad("usage: output NAME");
            // Called for its checks alone; the test after it then refuses the slash that GamePath
            // allows.
            GamePath(w[1]);
            if (w[1].find('/') != std::string::npos) Bad("the output name is one directory name");
            output = w[1];
        } else if (cmd == "base") {
            if (w.size() > 1) Bad("usage: base");
            base = true;
        } else if (cmd == "pack") {
            Need(w, 2, "pack NAME.pak");
            if (w.size() > 2) Bad("usage: pack NAME.pak");
            std::string ext = Extension(w[1]);
            if (ext != ".pak" && ext != ".tpak") Bad("a pack's name ends in .pak or .tpak");
            // The pack's name may contain directories; ComposeGame puts it below the output
            // directory.
            pack = GamePath(w[1]);
        } else if (cmd == "map") {
            Map(w);
        } else if (cmd == "program") {
            Program(w);
        } else if (cmd == "model") {
            Model(w);
        } else if (cmd == "sprite") {
            SpriteCmd(w);
        } else if (cmd == "sound") {
            SoundCmd(w);
        } else if (cmd == "music") {
            MusicCmd(w);
        } else if (cmd == "picture") {
            Picture(w);
        } else if (cmd == "wad") {
            Wad(w);
        } else if (cmd == "skybox") {
            SkyBox(w);
        } else if (cmd == "file") {
            Need(w, 3, "file GAMEPATH SOURCE");
            Add(w[1], Input(w[2]));
        } else if (cmd == "script") {
            ScriptLineCmd(w);
        } else if (cmd == "text") {
            Need(w, 3, "text GAMEPATH LINE [LINE ...]");
            std::string t;
            // Every word becomes a line of its own, so a line with blanks needs quotes and an
            // empty pair of quotes gives a blank line.
            for (size_t i = 2; i < w.size(); i++) t += w[i] + "\n";
            Add(w[1], std::vector<uint8_t>(t.begin(), t.end()));
        } else {
            Bad("unknown command \"" + cmd + "\"");
        }
    }
};

} // namespace

// Starts from an empty result, runs every line through one Builder, and only then settles the
// directory, the base files and the pack, because those commands may stand anywhere in the
// description.
bool ComposeGame(const std::string &text, const std::string &source_dir, const std::string &base_dir,
                 const std::string &default_name, GameBuild &out, std::string *error) {
    out = {};
    // The values follow the order in which Builder declares its fields; moving a field means
    // changing this line too.
    Builder b{source_dir.empty() ? "." : source_dir, out, default_name, "", false, {}};
    if (!desc::EachLine(text, [&](const std::vector<std::string> &words, int) { b.Run(words); }, error)) {
        // Drops the files made by the lines before the bad one, so a failed call hands back no
        // partial build.
        out = {};
        return false;
    }
    // An `output` line can't give these names, as GamePath refuses them, but default_name has not
    // been through that check. Either dotted name would put the game in base_dir itself or its
    // parent.
    if (b.output.empty() || b.output == "." || b.output == "..") {
        if (error) *error = "no output directory: add an \"output NAME\" line";
        return false;
    }
    if (b.base) {
        // The description's own files win over base files of the same name.
        std::vector<PakFile> merged;
        // The index still describes only the description's own files here. Once the lists are
        // merged its positions no longer match out.files, so no line may be run after this point.
        for (auto &f : BaseGameFiles())
            if (!b.index.count(f.name)) merged.push_back(std::move(f));
        for (auto &f : out.files) merged.push_back(std::move(f));
        out.files = std::move(merged);
    }
    out.dir = base_dir + "/" + b.output;
    if (!b.pack.empty()) out.pack = out.dir + "/" + b.pack;
    return true;
}

// Nothing touches the disk until the whole description has been composed. With a pack the files go
// into it and are not written loose as well.
bool BuildGame(const std::string &text, const std::string &source_dir, const std::string &base_dir,
               const std::string &default_name, GameBuild &out, std::string *error) {
    if (!ComposeGame(text, source_dir, base_dir, default_name, out, error)) return false;
    if (!out.pack.empty()) return WritePak(out.pack, out.files, error);
    // A write that fails ends the build at once; files written before it stay on disk.
    for (const auto &f : out.files)
        if (!WriteFile(out.dir + "/" + f.name, f.data, error)) return false;
    // A description that makes no files still gets its directory, which the writes above would
    // otherwise have had to create.
    if (out.files.empty()) MakeDirs(out.dir);
    return true;
}

// Reads the description and takes both defaults from its path: "games/a.txt" reads inputs from
// "games" and names the output "a". A bare file name has no parent path, so "." is used.
bool BuildGameFile(const std::string &path, const std::string &base_dir, GameBuild &out, std::string *error) {
    std::vector<uint8_t> data;
    if (!ReadFile(path, data)) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    std::filesystem::path p(path);
    std::string dir = p.parent_path().string();
    // A local string catches the reason even when the caller passed no `error`, and lets the
    // description's path be put in front of it.
    std::string err;
    bool ok = BuildGame(std::string(data.begin(), data.end()), dir.empty() ? "." : dir, base_dir, p.stem().string(),
                        out, &err);
    if (!ok && error) *error = path + ": " + err;
    return ok;
}

} // namespace kit
