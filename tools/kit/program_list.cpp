// The program lister: prints a program file's header, definitions, functions
// and statements in the assembler's notation. It trusts nothing in the file:
// every table, index and string is checked against the bytes before use.
#include "kit/bytes.h"
#include "kit/kit.h"
#include "kit/program.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

namespace kit {

namespace {

// Turns the bytes of a program file into a text listing. The header supplies an offset and a count
// for six tables; each pair is checked against the file size first, and the result decides whether
// that table is used later. Two maps from word numbers to named definitions are then built, so
// that values and statement operands can be printed by name. Definitions, functions and statements
// follow in that order, all appended to one output string, with bad references shown as
// placeholders or error lines.
const char *TypeName(int t) {
    static const char *const names[] = {"void", "string", "float", "vector", "entity", "field", "function", "pointer"};
    return t >= 0 && t < 8 ? names[t] : "?";
}

// Offset and count come from signed 32-bit header words but are held in 64 bits, so that
// multiplying by a record size cannot overflow. Nothing may be read through a table unless ok is
// true.
struct Table {
    int64_t ofs = 0, count = 0;
    bool ok = false;
};

// Made for a single listing: Run fills the header, tables and maps that the other methods depend
// on, and appends to out_ without clearing it.
class Lister {
public:
    Lister(const uint8_t *d, size_t n) : data_(d), size_(n) {}
    std::string Run();

private:
    // Borrowed, not copied: the caller's bytes must outlive the object.
    const uint8_t *data_;
    size_t size_;
    std::string out_;
    int32_t h_[kProgHeaderWords] = {};
    Table st_, gd_, fd_, fn_, str_, gl_;
    // Both maps hold record indices, not byte offsets. They are filled only from tables that
    // passed their check, so a hit also means that the record can be read.
    std::map<int, size_t> gdef_at_;    // word -> first global definition there
    std::map<int, size_t> fdef_at_;    // field word -> first field definition there

    void Line(const std::string &s) { out_ += s; out_ += '\n'; }
    void Printf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    // Puts a little-endian word together byte by byte, so any alignment and host byte order will
    // do: 27 17 00 00 gives 0x1727, which is 5927. There is no bounds check here; callers must
    // have checked the range.
    uint32_t U32(int64_t at) const {
        uint32_t v = 0;
        for (int k = 0; k < 4; k++) v |= uint32_t(data_[at + k]) << (8 * k);
        return v;
    }
    uint16_t U16(int64_t at) const { return uint16_t(data_[at] | (data_[at + 1] << 8)); }
    bool CheckTable(const char *what, int idx, int64_t rec, Table &t);
    std::string Str(int64_t ofs) const;
    // The checked way to read a global: false, with w untouched, when the table is bad or the
    // index lies outside it.
    bool Word(int64_t i, uint32_t &w) const {
        if (!gl_.ok || i < 0 || i >= gl_.count) return false;
        w = U32(gl_.ofs + i * 4);
        return true;
    }
    std::string FuncName(int64_t i) const;
    std::string FieldName(int64_t i) const;
    std::string ValueText(int type, int64_t word) const;
    std::string OperandText(int16_t v) const;
    void Statement(int64_t k);
};

// Formats into a fixed buffer, so one call adds at most 2047 characters. Line has no such limit.
void Lister::Printf(const char *fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out_ += buf;
}

// Reads the offset from header word idx and the count from the word after it, then requires the
// whole table to fit. Two 8-byte records at offset 60 need a file of at least 76 bytes. Run
// ignores the return value and relies on t.ok.
bool Lister::CheckTable(const char *what, int idx, int64_t rec, Table &t) {
    t.ofs = h_[idx];
    t.count = h_[idx + 1];
    Printf("; %-18s %" PRId64 " at %" PRId64 "\n", what, t.count, t.ofs);
    if (t.ofs < 0 || t.count < 0 || t.ofs + t.count * rec > int64_t(size_)) {
        Printf("error: %s table (offset %" PRId64 ", count %" PRId64 ") lies outside the file\n", what, t.ofs, t.count);
        return t.ok = false;
    }
    return t.ok = true;
}

// A string of the string area, quoted and escaped, cut at 200 characters.
std::string Lister::Str(int64_t ofs) const {
    if (!str_.ok || ofs < 0 || ofs >= str_.count) return "<bad string " + std::to_string(ofs) + ">";
    const uint8_t *p = data_ + str_.ofs + ofs;
    // The search for the NUL stops at the end of the string area, so a string without one cannot
    // run into the bytes behind it.
    size_t room = size_t(str_.count - ofs);
    const void *nul = memchr(p, 0, room);
    if (!nul) return "<unterminated string " + std::to_string(ofs) + ">";
    size_t n = size_t(static_cast<const uint8_t *>(nul) - p);
    // The cut is made before escaping, so the escaped text can be longer than 200 characters.
    std::string s = EscapeText(std::string(reinterpret_cast<const char *>(p), n < 200 ? n : 200));
    if (n > 200) s += "...";
    return s;
}

// Index 0 is the null function and counts as bad here; ValueText prints a zero function value as
// #0 before it gets this far. The name offset sits at byte 16 of the record.
std::string Lister::FuncName(int64_t i) const {
    if (!fn_.ok || i <= 0 || i >= fn_.count) return "<bad function " + std::to_string(i) + ">";
    return Str(int32_t(U32(fn_.ofs + i * kProgFunctionSize + 16)));
}

std::string Lister::FieldName(int64_t i) const {
    auto it = fdef_at_.find(int(i));
    // The range test also covers the narrowing to int in the lookup above: a hit counts only if
    // the full value fits a 16-bit field word.
    if (i < 0 || i > 65535 || it == fdef_at_.end()) return "<field " + std::to_string(i) + ">";
    return Str(int32_t(U32(fd_.ofs + int64_t(it->second) * kProgDefSize + 4)));
}

std::string Lister::ValueText(int type, int64_t word) const {
    uint32_t w[3];
    // A vector takes three consecutive globals, and all of them must exist: one that starts on the
    // last word is reported as outside.
    int width = type == kTypeVector ? 3 : 1;
    for (int k = 0; k < width; k++)
        if (!Word(word + k, w[k])) return "<outside the globals>";
    char buf[128];
    auto f = [](uint32_t u) { float x; memcpy(&x, &u, 4); return double(x); };
    switch (type) {
    case kTypeFloat: snprintf(buf, sizeof buf, "%.9g", f(w[0])); return buf;
    case kTypeVector: snprintf(buf, sizeof buf, "'%.9g %.9g %.9g'", f(w[0]), f(w[1]), f(w[2])); return buf;
    case kTypeString: return "\"" + Str(int32_t(w[0])) + "\"";
    case kTypeField: return "." + FieldName(int32_t(w[0]));
    case kTypeFunction: return w[0] == 0 ? std::string("#0") : FuncName(int32_t(w[0]));
    default: snprintf(buf, sizeof buf, "#0x%08x", w[0]); return buf;
    }
}

// A value operand: the definition's name, a constant's value, or @N.
std::string Lister::OperandText(int16_t v) const {
    // Operands are signed, so a negative one matches no definition, whose words are read as
    // unsigned, and is printed as @N.
    auto it = gdef_at_.find(v);
    if (it == gdef_at_.end()) return "@" + std::to_string(v);
    int64_t at = gd_.ofs + int64_t(it->second) * kProgDefSize;
    int type = U16(at) & 0x7FFF;
    std::string name = Str(int32_t(U32(at + 4)));
    // Constants share this one name, which would tell the reader nothing, so the value is printed
    // instead.
    if (name == "#const") return ValueText(type, v);
    return name;
}

void Lister::Statement(int64_t k) {
    int64_t at = st_.ofs + k * kProgStatementSize;
    int op = U16(at);
    // The cast restores the sign: 0xFFFD becomes -3, as backward branches need.
    int16_t a = int16_t(U16(at + 2)), b = int16_t(U16(at + 4)), c = int16_t(U16(at + 6));
    const char *name = ProgOpcodeName(op);
    char head[32];
    snprintf(head, sizeof head, "%6" PRId64 "  ", k);
    std::string s = head;
    // Displacements count from the branch itself: at statement 10, -3 prints as "-3 (-> 7)". The
    // target is not checked against the table.
    auto branch = [&](int16_t d) {
        return (d >= 0 ? "+" : "") + std::to_string(d) + " (-> " + std::to_string(k + d) + ")";
    };
    if (!name) {
        // An unknown opcode keeps its number and all three operands, so nothing of the statement
        // is lost.
        s += "RAW " + std::to_string(op) + ", " + std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(c) +
             "   ; unknown opcode";
        Line(s);
        return;
    }
    char mn[24];
    snprintf(mn, sizeof mn, "%-13s", name);
    s += mn;
    switch (ProgOpcodeForm(op)) {
    case kFormABC: s += OperandText(a) + ", " + OperandText(b) + ", " + OperandText(c); break;
    case kFormAB: case kFormState: s += OperandText(a) + ", " + OperandText(b); break;
    case kFormAC: s += OperandText(a) + ", " + OperandText(c); break;
    // A zero operand means that none was given, so nothing follows the mnemonic.
    case kFormOptA: if (a) s += OperandText(a); break;
    case kFormIf: s += OperandText(a) + ", " + branch(b); break;
    case kFormGoto: s += branch(a); break;
    case kFormCall: s += OperandText(a); break;
    }
    Line(s);
}

std::string Lister::Run() {
    Printf("; program file, %zu bytes, progs_crc 0x%04x\n", size_, ProgCrc16(data_, size_));
    // Must come before the header is read, since U32 does not check its range.
    if (size_ < size_t(kProgHeaderWords) * 4) {
        Printf("error: file too short for the header (%zu bytes)\n", size_);
        return out_;
    }
    for (int k = 0; k < kProgHeaderWords; k++) h_[k] = int32_t(U32(k * 4));
    const char *layout = h_[1] == kProgCrcStandard ? "standard" : h_[1] == kProgCrcEnhanced ? "enhanced" : "unknown";
    Printf("; version %d, system_crc %d (%s), entity_fields %d\n", h_[0], h_[1], layout, h_[14]);
    // The second argument is the header word that holds the table's offset. A bad table does not
    // end the listing; only the parts that need it are left out.
    CheckTable("statements", 2, kProgStatementSize, st_);
    CheckTable("global definitions", 4, kProgDefSize, gd_);
    CheckTable("field definitions", 6, kProgDefSize, fd_);
    CheckTable("functions", 8, kProgFunctionSize, fn_);
    CheckTable("strings", 10, 1, str_);
    CheckTable("globals", 12, 4, gl_);
    // The count test keeps an empty area from reading the byte before it. This only reports the
    // problem; Str still looks for each string's own NUL.
    if (str_.ok && str_.count > 0 && data_[str_.ofs + str_.count - 1] != 0)
        Line("error: the string area does not end in a NUL");

    // Position lookups first, so that values and operands can be named.
    // The unnamed placeholder definitions at word 0 name nothing.
    auto named = [&](int64_t at) { int32_t n = int32_t(U32(at + 4)); return !(str_.ok && n >= 0 && n < str_.count && data_[str_.ofs + n] == 0); };
    // emplace keeps the first definition of a word, so later ones at the same word do not change
    // the name shown. A definition whose name offset is bad still counts as named and shows up as
    // a bad string.
    for (int64_t k = 0; gd_.ok && k < gd_.count; k++)
        if (named(gd_.ofs + k * kProgDefSize)) gdef_at_.emplace(U16(gd_.ofs + k * kProgDefSize + 2), size_t(k));
    for (int64_t k = 0; fd_.ok && k < fd_.count; k++)
        if (named(fd_.ofs + k * kProgDefSize)) fdef_at_.emplace(U16(fd_.ofs + k * kProgDefSize + 2), size_t(k));
    if (gd_.ok) {
        Line("\n; global definitions");
        for (int64_t k = 0; k < gd_.count; k++) {
            int64_t at = gd_.ofs + k * kProgDefSize;
            int type = U16(at), ofs = U16(at + 2);
            int32_t name = int32_t(U32(at + 4));
            // The top bit is the save flag and the rest is the type: 0x8002 is a float with the
            // flag set.
            int t = type & 0x7FFF;
            Printf("%6" PRId64 "  global %-8s %-28s @%d%s = %s\n", k, TypeName(t),
                   Str(name).c_str(), ofs, (type & kProgDefSaveGlobal) ? " save" : "", ValueText(t, ofs).c_str());
        }
    }
    if (fd_.ok) {
        Line("\n; field definitions");
        for (int64_t k = 0; k < fd_.count; k++) {
            int64_t at = fd_.ofs + k * kProgDefSize;
            int type = U16(at), ofs = U16(at + 2);
            int32_t name = int32_t(U32(at + 4));
            int t = type & 0x7FFF;
            Printf("%6" PRId64 "  field %-8s %-28s @%d%s\n", k, TypeName(t),
                   Str(name).c_str(), ofs, (type & kProgDefSaveGlobal) ? " (save flag: refused by the engine)" : "");
        }
    }
    // A multimap, because several functions may start at the same statement and each should get
    // its label.
    std::multimap<int64_t, int64_t> starts;   // first statement -> function
    if (fn_.ok) {
        Line("\n; functions");
        for (int64_t k = 0; k < fn_.count; k++) {
            int64_t at = fn_.ofs + k * kProgFunctionSize;
            int32_t first = int32_t(U32(at)), parm_start = int32_t(U32(at + 4)), locals = int32_t(U32(at + 8));
            int32_t name = int32_t(U32(at + 16)), file = int32_t(U32(at + 20)), parms = int32_t(U32(at + 24));
            std::string sizes;
            for (int p = 0; p < kProgMaxParms; p++) sizes += (p ? " " : "") + std::to_string(data_[at + 28 + p]);
            // Record 0 is only a placeholder: it is listed but gets no label and no checks.
            if (k == 0) {
                Printf("%6" PRId64 "  (null function)\n", k);
                continue;
            }
            // A negative first statement marks a built-in, with its number negated: -2 prints as
            // 2. Widening before the negation keeps the smallest 32-bit value from overflowing.
            if (first < 0)
                Printf("%6" PRId64 "  builtin %s = %" PRId64 ", parms %d [%s]\n", k, Str(name).c_str(), -int64_t(first), parms,
                       sizes.c_str());
            else {
                Printf("%6" PRId64 "  function %s: first %d, parm_start %d, local_count %d, parms %d [%s], file \"%s\"\n", k,
                       Str(name).c_str(), first, parm_start, locals, parms, sizes.c_str(), Str(file).c_str());
                starts.emplace(first, k);
            }
            if (parms < 0 || parms > kProgMaxParms) Printf("error: function %" PRId64 " has %d parameters\n", k, parms);
            if (st_.ok && first >= 0 && first >= st_.count)
                Printf("error: function %" PRId64 " starts past the statements\n", k);
        }
    }
    if (st_.ok) {
        Line("\n; statements");
        for (int64_t k = 0; k < st_.count; k++) {
            // Prints the label of each function that starts here, above the statement. A start
            // past the table is never reached, which is why it was reported earlier.
            auto range = starts.equal_range(k);
            for (auto it = range.first; it != range.second; ++it) Printf("%s:\n", FuncName(it->second).c_str());
            Statement(k);
        }
    }
    return out_;
}

} // namespace

std::string ListProgram(const uint8_t *data, size_t size) {
    Lister l(data, size);
    return l.Run();
}

std::string ListProgram(const std::vector<uint8_t> &bytes) { return ListProgram(bytes.data(), bytes.size()); }

} // namespace kit
