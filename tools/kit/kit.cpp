// File helpers shared by every writer of the content kit.
#include "kit/kit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kit {

// Wraps files, directories and printable text for the rest of the kit, reporting failures by
// return value. Writers go through WriteFile, which calls MakeDirs for the parent directory first;
// an empty directory name counts as success. MakeTempDir and RemoveTree form a pair: the caller
// owns the directory between the two calls.
bool MakeDirs(const std::string &dir) {
    std::error_code ec;
    if (dir.empty()) return true;
    std::filesystem::create_directories(dir, ec);
    return !ec;
}

bool WriteFile(const std::string &path, const std::vector<uint8_t> &data, std::string *error) {
    auto parent = std::filesystem::path(path).parent_path();
    // A bare file name has no parent path, so nothing is created for it.
    if (!parent.empty() && !MakeDirs(parent.string())) {
        if (error) *error = "cannot create directory " + parent.string();
        return false;
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        if (error) *error = "cannot create " + path + ": " + strerror(errno);
        return false;
    }
    // An empty vector may have a null data pointer, so fwrite is skipped and an empty file
    // results.
    bool ok = data.empty() || fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose comes first in the expression so that it runs even after a failed write. Its result
    // counts because buffered bytes may only reach the disk here, for example when the disk is
    // full.
    ok = (fclose(f) == 0) && ok;
    if (!ok && error) *error = "cannot write " + path;
    return ok;
}

bool WriteTextFile(const std::string &path, const std::string &text, std::string *error) {
    return WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()), error);
}

// Reads in blocks until nothing more comes, so it needs no file size in advance. If the file
// cannot be opened, `out` is left unchanged.
bool ReadFile(const std::string &path, std::vector<uint8_t> &out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    // fread returns 0 both at the end and on an error, so the stream has to be asked, and before
    // it is closed.
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

std::string MakeTempDir(const std::string &prefix) {
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable, zero-terminated
    // copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) return {};
    return std::string(buf.data());
}

// Does nothing for an empty name, which is what MakeTempDir returns on failure. Deletion errors
// are ignored.
void RemoveTree(const std::string &dir) {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

std::string EscapeText(const std::string &text) {
    std::string out;
    // Taken as unsigned so that a byte such as 0xE9 prints as \xe9; a negative char would be
    // widened to eight hex digits.
    for (unsigned char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c < 32 || c > 126) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else out += char(c);
    }
    return out;
}

} // namespace kit
