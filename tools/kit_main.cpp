// kestrune-kit: the content kit's command-line tool. Writes the base game,
// builds game directories from descriptions, compiles maps and programs,
// makes textures, packs and unpacks, and lists any file the engine reads.
#include "kit/basegame.h"
#include "kit/demogame.h"
#include "kit/gamedir.h"
#include "kit/image.h"
#include "kit/kit.h"
#include "kit/listing.h"
#include "kit/lmp.h"
#include "kit/map.h"
#include "kit/mdl.h"
#include "kit/modeldesc.h"
#include "kit/ogg.h"
#include "kit/pak.h"
#include "kit/program.h"
#include "kit/synth.h"
#include "kit/wad.h"
#include "kit/wav.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Runs one content-kit command per call: main picks a handler by the first argument, and the
// handler checks its arguments, calls into the kit library and prints one summary line on success.
// Handlers with options parse them through Args, the others count argc. The exit status is 0 for
// success, 1 when the work failed and 2 for a wrong command line, and each handler's return value
// becomes that status. Errors and warnings go to stderr, while summaries and listings go to
// stdout.
const char *kUsage =
    "usage: kestrune-kit COMMAND [ARGUMENTS]\n"
    "\n"
    "  base [-o BASEDIR] [--pack]      write the base game into BASEDIR/kx1 (default: .)\n"
    "  basegame GAMEDIR [--pack]       write the base game files into GAMEDIR itself\n"
    "  build DESCRIPTION [-o BASEDIR]  build the game directory a description names\n"
    "  demogame SOURCEDIR GAMEDIR      build the demo game (SOURCEDIR/game.txt) into GAMEDIR:\n"
    "                                  a pack and the configuration scripts loose\n"
    "  list FILE...                    list packs, WADs, maps, models, sprites, programs,\n"
    "                                  sounds, pictures, demos, saves and scripts\n"
    "  map DESCRIPTION OUT.bsp [--version 29|30] [--nolight] [--novis]\n"
    "                                  compile a map (and its .lit or WAD3 beside it)\n"
    "  program SOURCE OUT.dat [--crc 5927|65093]\n"
    "                                  assemble a program (.kasm, or .rill compiled first)\n"
    "  texture STYLE W H OUT           a procedural texture (.lmp .pcx .tga .png .jpg)\n"
    "  model DESCRIPTION OUT.mdl       an alias model from a model description\n"
    "  synth DESCRIPTION OUT           a sound (.wav) or music track (.ogg) from a sound description\n"
    "  pack DIR OUT.pak                pack every file under DIR\n"
    "  extract PAK OUTDIR              write a pack's files under OUTDIR\n"
    "  help                            this text\n"
    "\n"
    "Texture styles: bricks checker noise stripes solid sky water.\n"
    "See tools/README.md for the description language and examples.\n";

// Returns the status as well as printing, so that a handler can leave with "return Usage()".
int Usage() {
    fputs(kUsage, stderr);
    return 2;
}

// Hands back 1, which a handler may return at once or, as in CmdList and CmdExtract, keep as its
// status while it goes on with the next item.
int Fail(const std::string &msg) {
    fprintf(stderr, "kestrune-kit: %s\n", msg.c_str());
    return 1;
}

// Splits argv into positional words and "--flag [value]" options.
struct Args {
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> options;
    bool bad = false;
    std::string bad_option;
    // Reading starts at `from`; the handlers pass 2 to skip the program name and the command.
    // `valued` names the options that take the next argument, `flags` those that stand alone.
    // Parsing stops at the first bad argument, so words and options may be incomplete once bad is
    // set.
    Args(int argc, char **argv, int from, const std::vector<std::string> &valued, const std::vector<std::string> &flags) {
        for (int i = from; i < argc; i++) {
            std::string a = argv[i];
            auto in = [&](const std::vector<std::string> &v) {
                for (const auto &s : v)
                    if (s == a) return true;
                return false;
            };
            if (in(valued)) {
                if (i + 1 >= argc) {
                    bad = true;
                    bad_option = a;
                    return;
                }
                // The next argument is taken as it stands, even with a leading dash, so "--colour
                // -1" gives the value "-1".
                options.emplace_back(a, argv[++i]);
            } else if (in(flags)) {
                // A flag is stored with an empty value, so callers test whether get returns null
                // and not what the string holds.
                options.emplace_back(a, "");
            } else if (a.size() > 1 && a[0] == '-') {
                // A single "-" is not an option and lands among the words. Anything longer with a
                // leading dash must be a listed option, so a negative number is refused as a plain
                // word.
                bad = true;
                bad_option = a;
                return;
            } else {
                words.push_back(a);
            }
        }
    }
    // Returns the first match, so when an option is repeated the earliest one counts. The pointer
    // refers into options and holds only as long as this Args does.
    const std::string *get(const std::string &name) const {
        for (const auto &o : options)
            if (o.first == name) return &o.second;
        return nullptr;
    }
};

int CmdBase(int argc, char **argv) {
    Args a(argc, argv, 2, {"-o"}, {"--pack"});
    if (a.bad || !a.words.empty()) return Usage();
    kit::BaseGameOptions opt;
    opt.pack = a.get("--pack") != nullptr;
    // Only the base directory is chosen here; the name of the game directory inside it stays at
    // the default of BaseGameOptions.
    std::string base = a.get("-o") ? *a.get("-o") : ".";
    std::string err;
    if (!kit::WriteBaseGame(base, opt, &err)) return Fail(err);
    printf("wrote the base game into %s/%s%s\n", base.c_str(), opt.game_dir.c_str(), opt.pack ? "/base.pak" : "");
    return 0;
}

int CmdBaseGame(int argc, char **argv) {
    Args a(argc, argv, 2, {}, {"--pack"});
    if (a.bad || a.words.size() != 1) return Usage();
    std::filesystem::path dir(a.words[0]);
    while (dir.has_parent_path() && dir.filename().empty()) dir = dir.parent_path(); // drop a trailing "/"
    kit::BaseGameOptions opt;
    opt.pack = a.get("--pack") != nullptr;
    opt.game_dir = dir.filename().string();
    // WriteBaseGame takes a parent directory and a game name, so the path is split: "games/kx1"
    // gives parent "games" and name "kx1", and a bare "kx1" gets the parent ".".
    std::string parent = dir.has_parent_path() ? dir.parent_path().string() : ".";
    std::string err;
    // "." and ".." are paths but not names, and the last part of the path is used as the name of
    // the game.
    if (opt.game_dir.empty() || opt.game_dir == "." || opt.game_dir == "..") return Fail("name the game directory itself");
    if (!kit::WriteBaseGame(parent, opt, &err)) return Fail(err);
    printf("wrote the base game into %s%s\n", dir.string().c_str(), opt.pack ? "/base.pak" : "");
    return 0;
}

int CmdBuild(int argc, char **argv) {
    Args a(argc, argv, 2, {"-o"}, {});
    if (a.bad || a.words.size() != 1) return Usage();
    kit::GameBuild out;
    std::string err;
    if (!kit::BuildGameFile(a.words[0], a.get("-o") ? *a.get("-o") : ".", out, &err)) return Fail(err);
    // Warnings are printed but leave the exit status at 0.
    for (const auto &w : out.warnings) fprintf(stderr, "warning: %s\n", w.c_str());
    printf("built %s: %zu files%s%s\n", out.dir.c_str(), out.files.size(), out.pack.empty() ? "" : " in ",
           out.pack.c_str());
    return 0;
}

int CmdDemoGame(int argc, char **argv) {
    Args a(argc, argv, 2, {}, {});
    if (a.bad || a.words.size() != 2) return Usage();
    kit::DemoGameResult r;
    std::string err;
    if (!kit::BuildDemoGame(a.words[0], a.words[1], &r, &err)) return Fail(err);
    for (const auto &w : r.warnings) fprintf(stderr, "kestrune-kit: warning: %s\n", w.c_str());
    printf("wrote the demo game into %s: %s (%zu files) and %zu loose configuration files\n", a.words[1].c_str(),
           r.pack.c_str(), r.packed.size(), r.loose.size());
    return 0;
}

// Takes each argument as a file name without going through Args, so a name with a leading dash can
// be listed too.
int CmdList(int argc, char **argv) {
    if (argc < 3) return Usage();
    int status = 0;
    for (int i = 2; i < argc; i++) {
        std::vector<uint8_t> data;
        if (!kit::ReadFile(argv[i], data)) {
            // An unreadable file does not stop the listing. The files after it are still shown,
            // and the status remains 1.
            status = Fail(std::string("cannot read ") + argv[i]);
            continue;
        }
        // The heading appears only when more than one file was given.
        if (argc > 3) printf("%s:\n", argv[i]);
        std::string text = kit::ListFile(argv[i], data);
        fputs(text.c_str(), stdout);
        // ListFile returns only text, so a problem inside a file is recognised by the words
        // "error: " in its listing. That wording must stay the same in both places for the exit
        // status to be right.
        if (text.find("error: ") != std::string::npos) status = 1;
    }
    return status;
}

int CmdMap(int argc, char **argv) {
    Args a(argc, argv, 2, {"--version"}, {"--nolight", "--novis"});
    if (a.bad || a.words.size() != 2) return Usage();
    kit::MapOptions opt;
    if (a.get("--version")) opt.version = atoi(a.get("--version")->c_str());
    // atoi gives 0 for text that is not a number, so a mistyped version is refused here too.
    if (opt.version != 29 && opt.version != 30) return Fail("map version must be 29 or 30");
    // Light and visibility are on unless their flag is present.
    opt.light = !a.get("--nolight");
    opt.vis = !a.get("--novis");
    std::vector<uint8_t> text;
    if (!kit::ReadFile(a.words[0], text)) return Fail("cannot read " + a.words[0]);
    kit::MapResult r;
    std::string err;
    if (!kit::CompileMap(std::string(text.begin(), text.end()), opt, r, err)) return Fail(a.words[0] + ": " + err);
    for (const auto &w : r.warnings) fprintf(stderr, "warning: %s\n", w.c_str());
    std::string out = a.words[1];
    // The map is written before its companion files, so if one of those fails, the .bsp is already
    // on disk.
    if (!kit::WriteFile(out, r.bsp, &err)) return Fail(err);
    // The companion takes the map's path with another ending: "maps/a.bsp" gives "maps/a.lit".
    std::string stem = std::filesystem::path(out).replace_extension().string();
    if (!r.lit.empty() && !kit::WriteFile(stem + ".lit", r.lit, &err)) return Fail(err);
    if (!r.wad.empty()) {
        // The WAD goes into the map's directory under the name from the options, not under the
        // map's own name.
        std::string wad = (std::filesystem::path(out).parent_path() / opt.wad_name).string();
        if (!kit::WriteFile(wad, r.wad, &err)) return Fail(err);
        printf("wrote %s (the engine looks for it as textures/%s)\n", wad.c_str(), opt.wad_name.c_str());
    }
    printf("wrote %s: %d faces, %d leafs, %d models%s\n", out.c_str(), r.stats.faces, r.stats.leafs, r.stats.models,
           r.stats.leaked ? " (leaked)" : "");
    return 0;
}

int CmdProgram(int argc, char **argv) {
    Args a(argc, argv, 2, {"--crc"}, {});
    if (a.bad || a.words.size() != 2) return Usage();
    kit::AsmOptions opt;
    // Only the file name is passed on, without its directories.
    opt.source_name = std::filesystem::path(a.words[0]).filename().string();
    if (a.get("--crc")) opt.system_crc = atoi(a.get("--crc")->c_str());
    // The test also covers text that atoi reads as 0, so only the two known checksums go further.
    if (opt.system_crc != kit::kProgCrcStandard && opt.system_crc != kit::kProgCrcEnhanced)
        return Fail("crc must be 5927 or 65093");
    std::vector<uint8_t> text;
    if (!kit::ReadFile(a.words[0], text)) return Fail("cannot read " + a.words[0]);
    std::string source(text.begin(), text.end()), err;
    // A .rill source takes one step more: it is compiled to assembly, which replaces the source
    // text, and from there both kinds go through AssembleProgram. The ending must be lower case;
    // anything else is treated as assembly.
    if (std::filesystem::path(a.words[0]).extension() == ".rill") {
        std::string assembly;
        if (!kit::CompileRill(source, opt, assembly, err)) return Fail(err);
        source = assembly;
    }
    std::vector<uint8_t> bytes;
    kit::AsmSymbols syms;
    if (!kit::AssembleProgram(source, opt, bytes, err, &syms)) return Fail(err);
    if (!kit::WriteFile(a.words[1], bytes, &err)) return Fail(err);
    printf("wrote %s: %d statements, %zu functions, %d globals\n", a.words[1].c_str(), syms.statements_count,
           syms.functions.size(), syms.globals_count);
    return 0;
}

int CmdTexture(int argc, char **argv) {
    Args a(argc, argv, 2, {"--colour"}, {});
    if (a.bad || a.words.size() != 4) return Usage();
    kit::TextureStyle style;
    if (!kit::ParseTextureStyle(a.words[0], style)) return Fail("unknown texture style " + a.words[0]);
    int w = atoi(a.words[1].c_str()), h = atoi(a.words[2].c_str());
    if (w < 1 || h < 1 || w > 1024 || h > 1024) return Fail("texture size must be 1-1024");
    int colour = a.get("--colour") ? atoi(a.get("--colour")->c_str()) : -1;
    std::string out = a.words[3];
    // The output's file name without its ending becomes the texture name, and that name affects
    // the pixels: "{grate.lmp" gives a texture with transparent holes.
    kit::Image8 img = kit::MakeTexture(std::filesystem::path(out).stem().string(), w, h, style, colour);
    std::string ext = std::filesystem::path(out).extension().string(), err;
    bool ok;
    // The .lmp and .pcx branches hand over the palette image itself, while any other ending gets a
    // version converted to RGB. The comparison is exact, so ".LMP" takes the last branch.
    if (ext == ".lmp")
        ok = kit::WriteLmp(out, img, &err);
    else if (ext == ".pcx")
        ok = kit::WriteFile(out, kit::BuildPCX(img), &err);
    else
        ok = kit::WriteImage(out, kit::ToRGB(img), &err);
    if (!ok) return Fail(err);
    // Prints the size of the finished image, which may be larger than the one asked for because
    // sizes are rounded up to multiples of 16: 20 by 20 becomes 32 by 32.
    printf("wrote %s (%dx%d)\n", out.c_str(), img.width, img.height);
    return 0;
}

// Success is told through ok because an empty file also gives an empty string, so callers must
// test ok and not the text.
std::string ReadText(const char *path, bool &ok) {
    std::vector<uint8_t> data;
    ok = kit::ReadFile(path, data);
    return std::string(data.begin(), data.end());
}

int CmdModel(int argc, char **argv) {
    if (argc != 4) return Usage();
    bool ok;
    std::string text = ReadText(argv[2], ok), err;
    if (!ok) return Fail(std::string("cannot read ") + argv[2]);
    kit::AliasModel m;
    // A bad description is reported with its file name in front. Nothing is written until the
    // whole model has been built.
    if (!kit::BuildModelDescription(text, m, &err)) return Fail(std::string(argv[2]) + ": " + err);
    if (!kit::WriteMdl(argv[3], m, &err)) return Fail(err);
    printf("wrote %s: %zu frames, %zu vertices, %zu triangles\n", argv[3], m.frames.size(), m.skin_vertices.size(),
           m.triangles.size());
    return 0;
}

int CmdSynth(int argc, char **argv) {
    if (argc != 4) return Usage();
    bool ok;
    std::string text = ReadText(argv[2], ok), err, out = argv[3];
    if (!ok) return Fail(std::string("cannot read ") + argv[2]);
    // Only a lower-case ".ogg" with at least one character before it counts; every other name gets
    // a WAVE file.
    bool ogg = out.size() > 4 && out.compare(out.size() - 4, 4, ".ogg") == 0;
    kit::Sound s;
    // A music track may last ten minutes, a sound one minute.
    if (!kit::SynthesiseSound(text, s, &err, ogg ? 600 : 60)) return Fail(std::string(argv[2]) + ": " + err);
    if (ogg ? !kit::WriteOgg(out, s, &err) : !kit::WriteWav(out, s, &err)) return Fail(err);
    // Samples are interleaved, so they are divided by the channels before the rate: 22050 stereo
    // values at 11025 Hz make 1.00 s.
    printf("wrote %s: %.2f s at %d Hz\n", out.c_str(), double(s.samples.size()) / s.channels / s.rate, s.rate);
    return 0;
}

int CmdPack(int argc, char **argv) {
    if (argc != 4) return Usage();
    std::vector<kit::PakFile> files;
    std::string err;
    // The whole tree is gathered in memory first, so a failure while collecting leaves no output
    // file.
    if (!kit::CollectTree(argv[2], files, &err)) return Fail(err);
    if (!kit::WritePak(argv[3], files, &err)) return Fail(err);
    printf("wrote %s: %zu files\n", argv[3], files.size());
    return 0;
}

// Names from a pack are outside input: only plain relative paths are written.
bool SafeName(const std::string &n) {
    // Backslashes and colons are refused on every platform, because Windows reads them as
    // separators and drive marks.
    if (n.empty() || n[0] == '/' || n.find('\\') != std::string::npos || n.find(':') != std::string::npos) return false;
    size_t start = 0;
    // The loop runs once more when start equals the size, so a trailing slash yields an empty last
    // part: "maps/" is split into "maps" and "" and refused. "a/../b" is refused at its second
    // part.
    while (start <= n.size()) {
        size_t end = n.find('/', start);
        if (end == std::string::npos) end = n.size();
        std::string part = n.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    // Reads the bytes as unsigned, because with a signed char those from 128 up would be negative
    // and fail the test, and names in UTF-8 would be refused.
    for (unsigned char c : n)
        if (c < 32) return false;
    return true;
}

int CmdExtract(int argc, char **argv) {
    if (argc != 4) return Usage();
    std::vector<uint8_t> pak;
    if (!kit::ReadFile(argv[2], pak)) return Fail(std::string("cannot read ") + argv[2]);
    std::vector<kit::PakEntry> entries;
    std::string err;
    if (!kit::ReadPak(pak, entries, &err)) return Fail(std::string(argv[2]) + ": " + kit::EscapeText(err));
    int status = 0, written = 0;
    for (const auto &e : entries) {
        // Names are printed escaped: a hostile pack could otherwise send
        // terminal control sequences through them.
        if (!SafeName(e.name)) {
            status = Fail("skipping unsafe name \"" + kit::EscapeText(e.name) + "\"");
            continue;
        }
        // Position and length must lie inside the pack, since the iterators are formed here
        // without a test of their own.
        std::vector<uint8_t> data(pak.begin() + e.position, pak.begin() + e.position + e.length);
        // A failed write ends the command, unlike a refused name, which is only skipped. The files
        // written before it stay in place.
        if (!kit::WriteFile(std::string(argv[3]) + "/" + e.name, data, &err)) return Fail(kit::EscapeText(err));
        written++;
    }
    printf("wrote %d files under %s\n", written, argv[3]);
    // Is 1 when a name was skipped, even if all the other files were written.
    return status;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) return Usage();
    std::string cmd = argv[1];
    if (cmd == "base") return CmdBase(argc, argv);
    if (cmd == "basegame") return CmdBaseGame(argc, argv);
    if (cmd == "build") return CmdBuild(argc, argv);
    if (cmd == "demogame") return CmdDemoGame(argc, argv);
    if (cmd == "list") return CmdList(argc, argv);
    if (cmd == "map") return CmdMap(argc, argv);
    if (cmd == "program") return CmdProgram(argc, argv);
    if (cmd == "texture") return CmdTexture(argc, argv);
    if (cmd == "model") return CmdModel(argc, argv);
    if (cmd == "synth") return CmdSynth(argc, argv);
    if (cmd == "pack") return CmdPack(argc, argv);
    if (cmd == "extract") return CmdExtract(argc, argv);
    // Help that was asked for goes to stdout with status 0, while the same text after a mistake
    // goes to stderr with status 2.
    if (cmd == "help" || cmd == "--help" || cmd == "-h") {
        fputs(kUsage, stdout);
        return 0;
    }
    fprintf(stderr, "kestrune-kit: unknown command \"%s\"\n", cmd.c_str());
    return Usage();
}
