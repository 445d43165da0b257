// File listings for the `list` command and the kit-readers fuzz target.
#include "kit/listing.h"

#include "kit/bytes.h"
#include "kit/demo.h"
#include "kit/image.h"
#include "kit/kit.h"
#include "kit/lit.h"
#include "kit/lmp.h"
#include "kit/mdl.h"
#include "kit/pak.h"
#include "kit/program.h"
#include "kit/save.h"
#include "kit/spr.h"
#include "kit/wad.h"
#include "kit/ogg.h"
#include "kit/wav.h"

#include <cstdarg>
#include <cstdio>
#include <map>

namespace kit {

namespace {

// Turns the bytes of a game file into a readable text listing. ListFile is the entry point: it
// tries the four-byte magic first, then the name's extension and some content checks, and hands
// the bytes to one lister per format. Each lister parses the data with that format's reader and
// builds its lines with Fmt; a parse failure becomes an "error:" line in the text, so the caller
// gets a string either way. Names taken from the files pass through Printable before they are
// shown. The listers share no state.
std::string Ext(const std::string &name) {
    size_t dot = name.rfind('.');
    // A dot that comes before a slash belongs to a directory: "maps.d/readme" has no extension.
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return "";
    std::string e = name.substr(dot);
    for (auto &c : e) c = char(tolower((unsigned char)c));
    return e;
}

// Replaces each unprintable byte with one '?', so the length stays the same and the padded columns
// still line up. The result can't be turned back into the original name.
std::string Printable(const std::string &s) {
    std::string o;
    for (unsigned char c : s) o += c >= 32 && c < 127 ? char(c) : '?';
    return o;
}

// The attribute makes the compiler check the arguments against the format string. It stands on a
// separate declaration because GCC does not accept it there on a definition.
std::string Fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer, so text beyond 511 characters is cut off. Arguments are C varargs,
// which is why strings are passed with c_str().
std::string Fmt(const char *f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

std::string ListPak(const std::vector<uint8_t> &b) {
    std::vector<PakEntry> entries;
    std::string err;
    if (!ReadPak(b, entries, &err)) return "pack\nerror: " + EscapeText(err) + "\n";
    std::string s = Fmt("pack, %zu files\n", entries.size());
    for (const auto &e : entries) s += Fmt("%10u  %s\n", e.length, Printable(e.name).c_str());
    return s;
}

std::string ListWadFile(const std::vector<uint8_t> &b) {
    WadListing l;
    std::string err;
    if (!ReadWad(b, l, &err)) return "WAD\nerror: " + err + "\n";
    std::string s = Fmt("%s, %zu lumps\n", l.magic.c_str(), l.entries.size());
    for (const auto &e : l.entries) {
        std::string extra;
        // A picture lump starts with its width and height. The reader is limited to the lump, so a
        // lump shorter than 8 bytes shows up as truncated.
        ByteReader r(b.data() + e.position, e.disk_length);
        if (e.type == kLumpPicture) {
            uint32_t w = r.u32(), h = r.u32();
            extra = r.ok ? Fmt("  picture %ux%u", w, h) : "  picture (truncated)";
            // The product is taken in 64 bits because 65536 x 65536 would wrap to 0 in 32 bits and
            // pass the test. The 8 is the size of the two dimension fields.
            if (r.ok && 8 + uint64_t(w) * h > e.disk_length) extra += "  error: pixels run past the lump";
        } else if (l.magic == "WAD3") {
            MiptexInfo m;
            std::string merr;
            extra = ReadMiptex(b.data() + e.position, e.disk_length, m, &merr)
                        ? Fmt("  texture %ux%u", m.width, m.height)
                        : "  error: " + merr;
        }
        // The type is shown as a character where it has a printable one, so 68 appears as D and 10
        // as '?'.
        s += Fmt("%10u  %c  %-16s%s\n", e.disk_length, e.type >= 32 && e.type < 127 ? e.type : '?',
                 Printable(e.name).c_str(), extra.c_str());
    }
    return s;
}

std::string ListModel(const std::vector<uint8_t> &b) {
    AliasInfo m;
    std::string err;
    if (!ReadAliasModel(b, m, &err)) return "alias model\nerror: " + err + "\n";
    std::string s = Fmt("alias model, generation %d (version %d)\n", m.generation, m.version);
    s += Fmt("skins %d (%dx%d), vertices %d, triangles %d, frames %d\n", m.skins, m.skin_width, m.skin_height,
             m.vertices, m.triangles, m.frames);
    if (m.generation == 1) s += Fmt("sync type %d, flags %d\n", m.sync_type, m.flags);
    for (const auto &n : m.skin_names) s += "skin  " + Printable(n) + "\n";
    for (size_t i = 0; i < m.frame_names.size(); i++) s += Fmt("frame %zu  %s\n", i, Printable(m.frame_names[i]).c_str());
    return s;
}

std::string ListSpriteFile(const std::vector<uint8_t> &b) {
    SpriteInfo sp;
    std::string err;
    // The result is kept and not acted on at once, so that the header line and the frames read
    // before a failure are still listed, with the error after them.
    bool ok = ReadSprite(b, sp, &err);
    std::string s = Fmt("sprite, version %d, orientation %d, %d frames, largest %dx%d\n", sp.version, sp.orientation,
                        sp.frames, sp.max_width, sp.max_height);
    for (const auto &l : sp.frame_lines) s += l + "\n";
    if (!ok) s += "error: " + err + "\n";
    return s;
}

std::string ListSound(const std::vector<uint8_t> &b) {
    WavInfo w;
    std::string err;
    bool ok = ReadWav(b, w, &err);
    std::string s = "RIFF WAVE\n";
    std::string chunks;
    // Chunk names are printed even if the file is refused, which shows how far the reader got.
    for (const auto &c : w.chunks) chunks += " \"" + Printable(c) + "\"";
    s += "chunks" + chunks + "\n";
    if (!ok) return s + "error: " + err + "\n";
    int width = w.bits / 8;
    s += Fmt("format %d, %d channel(s), %d Hz, %d bits, %u samples\n", w.format, w.channels, w.rate, w.bits,
             width > 0 && w.channels > 0 ? w.data_bytes / unsigned(width * w.channels) : 0u);
    // A negative start means there is no loop; 0 is a valid loop from the beginning.
    if (w.loop_start >= 0) s += Fmt("loop from sample %d, length %d\n", w.loop_start, w.loop_length);
    return s;
}

std::string ListMusic(const std::vector<uint8_t> &b) {
    OggInfo o;
    std::string err;
    if (!ReadOgg(b, o, nullptr, &err)) return "Ogg Vorbis\nerror: " + err + "\n";
    // Duration is frames divided by rate, so 88200 frames at 44100 Hz give 2.00 s. A rate of 0
    // gives 0.0 and no division.
    return Fmt("Ogg Vorbis, %d channel(s), %d Hz, %lld frames (%.2f s)\n", o.channels, o.rate, o.frames,
               o.rate > 0 ? double(o.frames) / o.rate : 0.0);
}

std::string ListDemo(const std::vector<uint8_t> &b) {
    Demo d;
    std::string err;
    if (!ReadDemo(b, d, &err)) return "demo\nerror: " + err + "\n";
    // The total covers all the records, although only the first 20 are listed below.
    size_t bytes = 0;
    for (const auto &r : d.records) bytes += r.message.size();
    std::string s = Fmt("demo, CD track %d, %zu records, %zu message bytes%s\n", d.track, d.records.size(), bytes,
                        d.truncated ? " (last record cut short)" : "");
    for (size_t i = 0; i < d.records.size() && i < 20; i++)
        s += Fmt("%4zu  %5zu bytes  angles %g %g %g\n", i, d.records[i].message.size(), d.records[i].angles[0],
                 d.records[i].angles[1], d.records[i].angles[2]);
    // With 25 records, 20 lines are followed by "... 5 more". The subtraction is unsigned, so the
    // test has to come first.
    if (d.records.size() > 20) s += Fmt("... %zu more\n", d.records.size() - 20);
    return s;
}

std::string ListSave(const std::vector<uint8_t> &b) {
    SaveGame sv;
    std::string err;
    if (!ReadSave(std::string(b.begin(), b.end()), sv, &err)) return "save game\nerror: " + err + "\n";
    std::map<std::string, int> classes;
    for (const auto &e : sv.entities) {
        const std::string *c = e.Find("classname");
        // An entity with no fields at all counts as free, while one that has fields but no
        // classname is counted apart. The map keeps the names sorted, so the output order does not
        // depend on the entity order.
        classes[c ? *c : e.fields.empty() ? "(free)" : "(no class)"]++;
    }
    std::string s = Fmt("save game version %d, map \"%s\", time %g, skill %d\n", sv.version,
                        Printable(sv.map).c_str(), sv.time, sv.skill);
    s += "comment \"" + Printable(sv.comment) + "\"\n";
    s += Fmt("%zu globals, %zu entities\n", sv.globals.fields.size(), sv.entities.size());
    for (const auto &[c, n] : classes) s += Fmt("%5d  %s\n", n, Printable(c).c_str());
    return s;
}

std::string ListPicture(const std::vector<uint8_t> &b) {
    ImageRGB img;
    std::string err;
    if (!ReadImage(b, img, &err)) return "image\nerror: " + err + "\n";
    return Fmt("image %dx%d, %d channel(s)\n", img.width, img.height, img.channels);
}

// Recognises a program by two header words, so that a file without the .dat extension is still
// listed. The version alone would be weak evidence, so one of the two known checksums has to match
// as well.
bool LooksLikeProgram(const std::vector<uint8_t> &b) {
    if (b.size() < 60) return false;
    ByteReader r(b);
    int32_t version = r.i32(), crc = r.i32();
    return (version == 6 || version == 7) && (crc == kProgCrcStandard || crc == kProgCrcEnhanced);
}

} // namespace

// Lists the lump directory, then the textures and a count of entity classes. A bad lump gets a
// note on its own line and the rest is still listed; later sections look only at lumps that passed
// the bounds check.
std::string ListMap(const std::vector<uint8_t> &b) {
    static const char *const names[15] = {"entities", "planes", "textures", "vertexes", "visibility",
                                          "nodes", "texinfo", "faces", "lighting", "clipnodes",
                                          "leafs", "marksurfaces", "edges", "surfedges", "models"};
    // Record size of each lump in the order of the names above. A size of 1 stands for plain
    // bytes, for which no record count is printed.
    static const int sizes[15] = {1, 20, 1, 12, 1, 24, 40, 20, 1, 8, 28, 2, 4, 4, 64};
    ByteReader r(b);
    int32_t version = r.i32();
    int32_t ofs[15], len[15];
    for (int i = 0; i < 15; i++) {
        ofs[i] = r.i32();
        len[i] = r.i32();
    }
    // One check after the loop is enough, as the reader remembers a failed read. The size is 4
    // bytes of version plus 15 pairs of 4-byte numbers: 4 + 15 * 8 = 124.
    if (!r.ok) return "map\nerror: file too short for the 124-byte header\n";
    std::string s = Fmt("map, version %d (%s)\n", version, version == 29 ? "Z1" : version == 30 ? "HL" : "unknown");
    bool lump_ok[15];
    for (int i = 0; i < 15; i++) {
        // The sign tests have to come first, because a negative number would turn into a huge one
        // in the unsigned sum. Adding in 64 bits keeps two large values from wrapping.
        lump_ok[i] = ofs[i] >= 0 && len[i] >= 0 && uint64_t(ofs[i]) + uint64_t(len[i]) <= b.size();
        std::string note;
        if (!lump_ok[i])
            note = "  error: outside the file";
        else if (len[i] % sizes[i])
            note = Fmt("  error: not a multiple of %d", sizes[i]);
        else if (sizes[i] > 1)
            note = Fmt("  %d records", len[i] / sizes[i]);
        s += Fmt("%2d %-13s offset %9d  length %9d%s\n", i, names[i], ofs[i], len[i], note.c_str());
    }
    if (lump_ok[2] && len[2] >= 4) {
        ByteReader t(b.data() + ofs[2], size_t(len[2]));
        int32_t count = t.i32();
        s += Fmt("textures: %d\n", count);
        // The count comes from the file, so the loop is also limited to 4096 entries and stops
        // when the offset table runs out.
        for (int32_t i = 0; i < count && i < 4096 && t.ok; i++) {
            int32_t at = t.i32();
            if (!t.ok) {
                s += "error: texture offsets run past the lump\n";
                break;
            }
            // A negative offset marks a slot without a texture. It has to be handled before the
            // offset is used in pointer arithmetic.
            if (at < 0) {
                s += Fmt("  %4d  (missing)\n", i);
                continue;
            }
            MiptexInfo m;
            std::string err;
            // Offsets count from the start of the lump. Testing against the lump length first
            // keeps the remaining size positive; the message below repeats the test because `err`
            // is filled only if ReadMiptex was called.
            if (at >= len[2] || !ReadMiptex(b.data() + ofs[2] + at, size_t(len[2] - at), m, &err))
                s += Fmt("  %4d  error: %s\n", i, at >= len[2] ? "offset past the lump" : err.c_str());
            else
                s += Fmt("  %4d  %-16s %ux%u%s\n", i, Printable(m.name).c_str(), m.width, m.height,
                         m.offsets[0] ? "" : " (in a WAD3)");
        }
    }
    if (lump_ok[0] && len[0] > 0) {
        std::string text(reinterpret_cast<const char *>(b.data() + ofs[0]), size_t(len[0]));
        std::map<std::string, int> classes;
        size_t pos = 0;
        // Searches the text without parsing it. For "classname" "light" at position 0 the search
        // resumes at 11, the quotes are found at 12 and 18, and the five characters between them
        // are the class. A value without a closing quote ends the scan.
        while ((pos = text.find("\"classname\"", pos)) != std::string::npos) {
            pos += 11;
            size_t q1 = text.find('"', pos);
            // If no opening quote was found, npos is passed on; adding 1 to it would give 0 and
            // restart the search at the beginning.
            size_t q2 = q1 == std::string::npos ? q1 : text.find('"', q1 + 1);
            if (q2 == std::string::npos) break;
            classes[text.substr(q1 + 1, q2 - q1 - 1)]++;
            pos = q2 + 1;
        }
        s += "entities:\n";
        for (const auto &[c, n] : classes) s += Fmt("  %5d  %s\n", n, Printable(c).c_str());
    }
    return s;
}

// The order of the tests matters: a known magic wins over the name, so a misnamed pack is still
// listed as a pack. Formats without such a magic depend on the extension or on the looser content
// checks that come after.
std::string ListFile(const std::string &name, const std::vector<uint8_t> &b) {
    std::string ext = Ext(name);
    // Stays empty for files under 4 bytes, which then match none of the magics below.
    std::string magic = b.size() >= 4 ? std::string(reinterpret_cast<const char *>(b.data()), 4) : "";
    if (magic == "PACK") return ListPak(b);
    if (magic == "WAD2" || magic == "WAD3") return ListWadFile(b);
    if (magic == "KXPO" || magic == "KXP2") return ListModel(b);
    if (magic == "KXSP") return ListSpriteFile(b);
    if (magic == "RIFF") return ListSound(b);
    if (magic == "OggS") return ListMusic(b);
    if (magic == "ZLIT") {
        std::vector<uint8_t> rgb;
        std::string err;
        if (!ReadLit(b, rgb, &err)) return "coloured light\nerror: " + err + "\n";
        return Fmt("coloured light, version 1, %zu samples\n", rgb.size() / 3);
    }
    if (ext == ".dem") return ListDemo(b);
    if (ext == ".sav") return ListSave(b);
    if (ext == ".dat" || LooksLikeProgram(b)) {
        std::string s = ListProgram(b);
        // Makes sure the listing ends in a newline like the others. The empty test comes first
        // because back() needs at least one character.
        return s.empty() || s.back() != '\n' ? s + "\n" : s;
    }
    // Without the extension, the first four bytes have to be 29 or 30 as a little-endian number
    // and the whole header must be present. With the extension, ListMap reports a short file
    // itself.
    if (ext == ".bsp" || (b.size() >= 124 && (b[0] == 29 || b[0] == 30) && b[1] == 0 && b[2] == 0 && b[3] == 0))
        return ListMap(b);
    if (ext == ".lmp") {
        // These two names are raw tables and not pictures, so they are caught before ReadLmp. Only
        // the end of the name is compared, so gfx/palette.lmp matches; the length test keeps the
        // subtraction from wrapping. The expected size is 256 colours of 3 bytes, 768.
        if (name.size() >= 11 && name.compare(name.size() - 11, 11, "palette.lmp") == 0)
            return Fmt("palette, %zu bytes%s\n", b.size(), b.size() == 768 ? "" : " (error: should be 768)");
        // The expected 16384 bytes are 64 rows of 256.
        if (name.size() >= 12 && name.compare(name.size() - 12, 12, "colormap.lmp") == 0)
            return Fmt("colour map, %zu rows of 256%s\n", b.size() / 256, b.size() == 16384 ? "" : " (error: should be 64)");
        Image8 img;
        std::string err;
        if (!ReadLmp(b, img, &err)) return "picture\nerror: " + err + "\n";
        return Fmt("picture %dx%d\n", img.width, img.height);
    }
    // The size test also guards substr, which throws if its start lies past the end of an empty
    // magic.
    if (ext == ".tga" || ext == ".pcx" || ext == ".png" || ext == ".jpg" || ext == ".jpeg" ||
        (b.size() >= 8 && b[0] == 0x89 && magic.substr(1, 3) == "PNG") || (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8))
        return ListPicture(b);
    if (ext == ".cfg" || ext == ".rc") {
        auto lines = ParseConfig(std::string(b.begin(), b.end()));
        std::string s = Fmt("script, %zu commands\n", lines.size());
        for (const auto &l : lines) {
            std::string t = Printable(l.command);
            for (const auto &a : l.args) t += " \"" + Printable(a) + "\"";
            s += t + "\n";
        }
        return s;
    }
    return Fmt("unknown format, %zu bytes\n", b.size());
}

} // namespace kit
