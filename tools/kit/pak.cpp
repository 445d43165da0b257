// Pack archive writer and reader.
#include "kit/pak.h"

#include "kit/bytes.h"
#include "kit/kit.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace kit {

// Checks every name before writing a byte, then lays out header, file data and directory in that
// order. An empty result means failure: even a pack of no files has its 12-byte header.
std::vector<uint8_t> BuildPak(const std::vector<PakFile> &files, std::string *error) {
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        return std::vector<uint8_t>{};
    };
    if (files.size() > size_t(kPakMaxEntries))
        return fail("a pack holds at most 2048 files, not " + std::to_string(files.size()));
    std::set<std::string> seen;
    for (const auto &f : files) {
        // A 55-character name still leaves one byte of the 56-byte field for the NUL.
        if (f.name.empty() || f.name.size() >= size_t(kPakNameLength))
            return fail("pack entry name \"" + f.name + "\" must be 1 to 55 characters");
        if (f.name.find('\\') != std::string::npos || f.name[0] == '/')
            return fail("pack entry name \"" + f.name + "\" must be relative with \"/\" separators");
        // The comparison is exact, so names differing only in case count as two entries.
        if (!seen.insert(f.name).second) return fail("pack entry \"" + f.name + "\" given twice");
    }
    ByteWriter w;
    w.raw("PACK", 4);
    // Directory offset and length are unknown until the data is written, so zeros hold their
    // places at bytes 4 and 8.
    w.u32(0);
    w.u32(0);
    std::vector<uint32_t> positions;
    uint64_t total = 12;
    for (const auto &f : files) {
        total += f.data.size();
        // Tested before the append, so every position and size fits the signed 32-bit fields that
        // ReadPak reads back.
        if (total > 0x7FFFFFFF) return fail("pack would be larger than 2 GB");
        positions.push_back(uint32_t(w.size()));
        w.raw(f.data);
    }
    uint32_t dir = uint32_t(w.size());
    for (size_t i = 0; i < files.size(); i++) {
        w.text(files[i].name, kPakNameLength);
        w.u32(positions[i]);
        w.u32(uint32_t(files[i].data.size()));
    }
    // One file of 5 bytes sits at 12, so the directory starts at 17 and is 64 bytes long.
    w.patch32(4, dir);
    w.patch32(8, uint32_t(files.size() * 64));
    return std::move(w.bytes);
}

bool WritePak(const std::string &path, const std::vector<PakFile> &files, std::string *error) {
    auto bytes = BuildPak(files, error);
    if (bytes.empty()) return false;
    return WriteFile(path, bytes, error);
}

// Appends to `out` without clearing it; if a file cannot be read, the entries added before it
// stay.
bool CollectTree(const std::string &dir, std::vector<PakFile> &out, std::string *error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file(ec)) names.push_back(fs::relative(it->path(), dir, ec).generic_string());
    }
    if (ec) {
        if (error) *error = "cannot read directory " + dir + ": " + ec.message();
        return false;
    }
    // Directory iteration order is unspecified, so sorting is what makes the pack repeatable.
    std::sort(names.begin(), names.end());
    for (const auto &n : names) {
        PakFile f;
        f.name = n;
        if (!ReadFile(dir + "/" + n, f.data)) {
            if (error) *error = "cannot read " + dir + "/" + n;
            return false;
        }
        out.push_back(std::move(f));
    }
    return true;
}

bool ReadPak(const std::vector<uint8_t> &file, std::vector<PakEntry> &out, std::string *error) {
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    out.clear();
    ByteReader r(file);
    std::string magic = r.text(4);
    int32_t dir = r.i32();
    int32_t len = r.i32();
    if (!r.ok || magic != "PACK") return fail("not a pack file");
    // Negatives are refused first, then the sum is taken in 64 bits so it cannot wrap past the
    // size check.
    if (dir < 0 || len < 0 || uint64_t(dir) + uint64_t(len) > file.size())
        return fail("pack directory lies outside the file");
    // Whole entries only: a length of 100 gives one entry and the last 36 bytes are ignored.
    uint32_t count = uint32_t(len) / 64;
    if (count > uint32_t(kPakMaxEntries)) return fail("pack has " + std::to_string(count) + " files (at most 2048)");
    r.seek(uint32_t(dir));
    for (uint32_t i = 0; i < count; i++) {
        PakEntry e;
        e.name = r.text(kPakNameLength);
        int32_t pos = r.i32();
        int32_t n = r.i32();
        // On failure `out` keeps the entries read so far.
        if (pos < 0 || n < 0 || uint64_t(pos) + uint64_t(n) > file.size())
            return fail("pack entry \"" + e.name + "\" lies outside the file");
        e.position = uint32_t(pos);
        e.length = uint32_t(n);
        out.push_back(std::move(e));
    }
    return true;
}

bool ExtractPakFile(const std::vector<uint8_t> &file, const std::string &name, std::vector<uint8_t> &out) {
    std::vector<PakEntry> entries;
    if (!ReadPak(file, entries)) return false;
    for (const auto &e : entries)
        if (e.name == name) {
            // ReadPak has already checked this range against the file, so the iterators stay
            // inside it. With duplicate names the first entry wins.
            out.assign(file.begin() + e.position, file.begin() + e.position + e.length);
            return true;
        }
    return false;
}

} // namespace kit
