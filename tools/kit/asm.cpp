// The program assembler: reads the assembly text of tools/docs/program.md and
// writes a program file in the engine's layout. Two passes: the first parses
// every line into declarations and instructions, the second lays out globals,
// fields and statements and resolves names, labels and constants.
#include "kit/bytes.h"
#include "kit/program.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

namespace kit {

namespace {

// Turns assembly text into the bytes of a program file. Run lexes and parses line by line into
// variables, fields, functions and settings; Layout then gives them their words and initial
// values, EmitFunctions produces the statements, and Write puts the tables together and patches
// the header. Emitting statements can still add globals and strings, because literals become
// constants there, so Write has to come last. Errors are thrown as AsmFail from any depth and
// become one message and an empty output in Run. An Assembler gathers the state of one program and
// is meant for one Run.
struct AsmFail {
    int line;
    std::string msg;
};

[[noreturn]] void Fail(int line, const std::string &msg) { throw AsmFail{line, msg}; }

// --- lexing ---------------------------------------------------------------

enum TokKind { kIdent, kLabel, kDotIdent, kNumber, kString, kVector, kRaw, kDirect, kComma, kLParen, kRParen, kEquals };

// Which members count depends on kind: v[0] for a number, v[0..2] for a vector, raw for '#',
// direct for '@'. text drops the dot of a kDotIdent and holds strings with their escapes resolved;
// numbers keep their source spelling, which ParseIntText reads again where an integer is needed.
struct Token {
    TokKind kind = kIdent;
    std::string text;     // identifier, number text, string contents
    float v[3] = {0, 0, 0};
    uint32_t raw = 0;
    int direct = 0;
};

// Plain ASCII ranges, so the result does not depend on the locale, and bytes above 127 are refused
// whether char is signed or not.
bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Applied to directives and mnemonics, which makes them case-insensitive. Symbol, label and type
// names are compared as written.
std::string Upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// A float literal as the language allows it: sign, digits, fraction, exponent.
// strtof alone would also take "inf", "nan" and hex floats.
bool ParseFloatText(const std::string &s, float &out) {
    size_t i = 0, n = s.size();
    if (i < n && (s[i] == '-' || s[i] == '+')) i++;
    size_t digits = 0;
    while (i < n && IsDigit(s[i])) i++, digits++;
    if (i < n && s[i] == '.') {
        i++;
        while (i < n && IsDigit(s[i])) i++, digits++;
    }
    // Digits on both sides of the point count together, so "5." and ".5" pass while "." and a lone
    // sign do not.
    if (digits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if (i < n && (s[i] == '-' || s[i] == '+')) i++;
        size_t ed = 0;
        while (i < n && IsDigit(s[i])) i++, ed++;
        if (ed == 0) return false;
    }
    if (i != n) return false;
    out = strtof(s.c_str(), nullptr);
    // An exponent too large, as in "1e999", makes strtof answer infinity, which is refused here. A
    // value too small is accepted as strtof rounds it.
    return std::isfinite(out);
}

// Reads an optional sign and decimal or 0x digits: "-0x10" gives -16. A point or an exponent is
// refused, so "5927.0" is a number token but not an integer. out is written on success and left
// alone otherwise.
bool ParseIntText(const std::string &s, int64_t lo, int64_t hi, int64_t &out) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    int base = 10;
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) base = 16, i += 2;
    // Catches empty text, a sign alone and a bare "0x".
    if (i >= s.size()) return false;
    int64_t v = 0;
    for (; i < s.size(); i++) {
        char c = s[i];
        int d;
        if (IsDigit(c)) d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        if (d >= base) return false;
        v = v * base + d;
        // The limit lies above the widest range a caller asks for, 32 bits unsigned, and stops
        // long digit runs well before v could overflow 64 bits.
        if (v > (int64_t(1) << 33)) return false;
    }
    if (neg) v = -v;
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

std::vector<Token> Lex(const std::string &line, int ln) {
    std::vector<Token> out;
    size_t i = 0, n = line.size();
    // Answers the index of the first character from `from` onwards that fails pred, or n at the
    // end of the line.
    auto gather = [&](size_t from, auto pred) {
        size_t j = from;
        while (j < n && pred(line[j])) j++;
        return j;
    };
    while (i < n) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') { i++; continue; }
        // A comment mark inside a string does not get here, because the string branch consumes the
        // text up to its closing quote.
        if (c == ';' || (c == '/' && i + 1 < n && line[i + 1] == '/')) break;
        Token t{};
        if (c == ',') { t.kind = kComma; i++; }
        else if (c == '(') { t.kind = kLParen; i++; }
        else if (c == ')') { t.kind = kRParen; i++; }
        else if (c == '=') { t.kind = kEquals; i++; }
        else if (c == '"') {
            t.kind = kString;
            i++;
            bool closed = false;
            while (i < n) {
                char d = line[i++];
                if (d == '"') { closed = true; break; }
                if (d == '\\') {
                    // A backslash at the very end of the line leaves closed false, so it is
                    // reported as an unterminated string.
                    if (i >= n) break;
                    char e = line[i++];
                    switch (e) {
                    case 'n': t.text += '\n'; break;
                    case 't': t.text += '\t'; break;
                    case 'r': t.text += '\r'; break;
                    case '"': t.text += '"'; break;
                    case '\'': t.text += '\''; break;
                    case '\\': t.text += '\\'; break;
                    default: Fail(ln, std::string("bad escape '\\") + e + "' in string");
                    }
                } else if (d == 0) {
                    Fail(ln, "NUL byte in string");
                } else {
                    t.text += d;
                }
            }
            if (!closed) Fail(ln, "unterminated string");
        } else if (c == '\'') {
            // A vector runs to the next apostrophe and has no escapes. '1 -2.5 0' splits at blanks
            // into three parts and gives v = {1, -2.5, 0}.
            size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) Fail(ln, "unterminated vector");
            std::string body = line.substr(i + 1, end - i - 1);
            i = end + 1;
            t.kind = kVector;
            t.text = body;
            std::vector<std::string> parts;
            size_t p = 0;
            while (p < body.size()) {
                while (p < body.size() && (body[p] == ' ' || body[p] == '\t')) p++;
                size_t q = p;
                while (q < body.size() && body[q] != ' ' && body[q] != '\t') q++;
                // Trailing blanks leave p and q both at the end, and no empty part is added.
                if (q > p) parts.push_back(body.substr(p, q - p));
                p = q;
            }
            if (parts.size() != 3) Fail(ln, "bad vector '" + body + "': expected three numbers");
            for (int k = 0; k < 3; k++)
                if (!ParseFloatText(parts[k], t.v[k])) Fail(ln, "bad number '" + parts[k] + "' in vector");
        } else if (c == '#') {
            // Signs are gathered anywhere in the word, so "#1-2" becomes one token with one
            // message instead of splitting in two. ParseIntText accepts a sign at the front alone.
            size_t j = gather(i + 1, [](char d) { return IsIdentChar(d) || d == '-' || d == '+'; });
            t.kind = kRaw;
            t.text = line.substr(i, j - i);
            int64_t v;
            // The range covers signed and unsigned readings of a 32-bit word: #-1 and #0xFFFFFFFF
            // give the same raw bits.
            if (!ParseIntText(line.substr(i + 1, j - i - 1), INT32_MIN, UINT32_MAX, v))
                Fail(ln, "bad raw word '" + t.text + "'");
            t.raw = uint32_t(v);
            i = j;
        } else if (c == '@') {
            size_t j = gather(i + 1, [](char d) { return IsIdentChar(d) || d == '-' || d == '+'; });
            t.kind = kDirect;
            t.text = line.substr(i, j - i);
            int64_t v;
            // Statement operands are stored as signed 16-bit numbers, which sets this range.
            if (!ParseIntText(line.substr(i + 1, j - i - 1), -32768, 32767, v))
                Fail(ln, "bad word number '" + t.text + "' (must be -32768..32767)");
            t.direct = int(v);
            i = j;
        } else if (c == '.' && i + 1 < n && IsIdentStart(line[i + 1])) {
            // A dot before a letter starts a directive or a field name; ParseLine and Operand tell
            // them apart by position. ".5" has a digit there and goes to the number branch below.
            size_t j = gather(i + 1, IsIdentChar);
            t.kind = kDotIdent;
            t.text = line.substr(i + 1, j - i - 1);
            i = j;
        } else if (IsDigit(c) || ((c == '-' || c == '+' || c == '.') && i + 1 < n &&
                                  (IsDigit(line[i + 1]) || (line[i + 1] == '.' && i + 2 < n && IsDigit(line[i + 2]))))) {
            size_t j = i + 1;
            // Letters are gathered too, so "12abc" fails as one bad number. A sign continues the
            // token right after an e or E, which keeps "1e-5" whole. "0x10" is gathered and then
            // refused by ParseFloatText, so hexadecimal needs '#' or '@'.
            while (j < n) {
                char d = line[j];
                if (IsIdentChar(d) || d == '.') j++;
                else if ((d == '-' || d == '+') && (line[j - 1] == 'e' || line[j - 1] == 'E')) j++;
                else break;
            }
            t.kind = kNumber;
            t.text = line.substr(i, j - i);
            float f;
            if (!ParseFloatText(t.text, f)) Fail(ln, "bad number '" + t.text + "'");
            t.v[0] = f;
            i = j;
        } else if (IsIdentStart(c)) {
            size_t j = gather(i, IsIdentChar);
            t.text = line.substr(i, j - i);
            t.kind = kIdent;
            i = j;
            // The colon must touch the name; after a blank it would be an unexpected character.
            if (i < n && line[i] == ':') { t.kind = kLabel; i++; }
        } else {
            char buf[16];
            if (uint8_t(c) < 32 || uint8_t(c) > 126) snprintf(buf, sizeof buf, "\\x%02x", uint8_t(c));
            else snprintf(buf, sizeof buf, "%c", c);
            Fail(ln, std::string("unexpected character '") + buf + "'");
        }
        out.push_back(std::move(t));
    }
    return out;
}

// --- parsed program -------------------------------------------------------

int TypeWidth(int type) { return type == kTypeVector ? 3 : 1; }

// Indexed by type number: ParseType answers the position of a match, and messages look names up by
// type. The order must agree with the kType constants.
const char *const kTypeNames[] = {"void", "string", "float", "vector", "entity", "field", "function", "pointer"};

// Keeps the token and not a converted value, because it may name a function or field declared
// further down. StoreValue converts it once everything has its number.
struct Value {
    bool present = false;
    Token tok;
    int line = 0;
};

// word stays -1 until Layout places the variable.
struct Var {
    std::string name;
    int type = kTypeFloat;
    int line = 0;
    int word = -1;
    Value init;
};

// Negative, so they cannot collide with real opcodes, which are counted from 0.
enum Pseudo { kOpCall = -1, kOpRaw = -2 };

// nstmts is how many statements the instruction expands to: one, except for CALL, which adds one
// per argument. first_stmt is filled at the start of EmitFunctions and is what branches aim at.
struct Instr {
    int line = 0;
    int op = 0;
    std::string mnemonic;
    std::vector<Token> ops;
    int first_stmt = 0;
    int nstmts = 1;
};

struct Func {
    std::string name;
    int line = 0;
    bool builtin = false;
    int number = 0;
    std::vector<Var> params;
    std::vector<Var> locals;
    std::vector<Instr> instrs;
    std::map<std::string, std::pair<int, int>> labels;  // name -> (instr index, line)
    std::map<std::string, std::pair<int, int>> scope;   // name -> (word, type), filled at layout
    std::map<std::string, int> local_names;             // parameters, locals, components -> line
    int index = 0;
    int word = -1;
    // Parameters and then locals lie in one unbroken run of words from here; local_count covers
    // both.
    int parm_start = 0;
    int local_count = 0;
    int first_statement = 0;
    int end_statement = 0;   // just past the last instruction's statements
};

// The kind decides what .set may change: Layout refuses functions and constants by it. Components
// of declared vectors get a kind of their own and take their word from the parent.
enum SymKind { kSymSystem, kSymGlobal, kSymConst, kSymFunction, kSymComponent };

struct Sym {
    SymKind kind;
    int type;
    int line;
    int word = -1;      // known from the start for system globals, else set at layout
    int func = -1;      // index into funcs for kSymFunction
};

// Two numbers that are easy to mix up: index is the field's place inside an entity, word is the
// global that holds this index. Operands refer to word, while initial values and definitions use
// index.
struct FieldInfo {
    std::string name;
    int type;
    int line;
    int index = -1;     // field word
    int word = -1;      // global word that holds the index
    bool user = false;
};

enum ItemKind { kItemGlobal, kItemConst, kItemField, kItemFunction };

// Declarations are kept in separate vectors; this list preserves their common source order, in
// which Layout hands out words. id indexes vars_, user_fields_ or funcs_ depending on kind.
struct Item {
    ItemKind kind;
    int id;
};

struct SetLine {
    std::string name;
    Value value;
};

struct GDef {
    int type;
    int ofs;
    std::string name;
    bool save;
};

class Assembler {
public:
    Assembler(const AsmOptions &o) : opt_(o) {}
    bool Run(const std::string &src, std::vector<uint8_t> &out, std::string &error, AsmSymbols *symbols);

private:
    // A reference, so the caller's options must outlive the Assembler.
    const AsmOptions &opt_;
    int crc_ = 0;
    int crc_line_ = 0;
    std::vector<Var> vars_;          // .global and .const
    std::vector<bool> var_const_;
    std::vector<FieldInfo> user_fields_;
    std::vector<Func> funcs_;        // index 0 unused (null function)
    std::vector<Item> items_;
    std::vector<SetLine> sets_;
    std::map<std::string, Sym> names_;
    int cur_ = -1;                   // function being parsed
    std::vector<std::string> pending_labels_;

    // layout
    std::vector<uint32_t> globals_;
    std::vector<GDef> gdefs_;
    std::vector<GDef> fdefs_;
    std::map<std::string, FieldInfo> fields_;   // including components
    std::vector<uint8_t> strings_;
    std::map<std::string, int> string_ofs_;
    // The key is the type and the bit patterns, so 0 and -0 stay apart, and so do a float and a
    // string with equal bits.
    std::map<std::tuple<int, uint32_t, uint32_t, uint32_t>, int> consts_;
    // One flag per global word, kept the same length as globals_ by Alloc.
    std::vector<bool> initialised_;
    int entity_fields_ = 0;
    struct Stmt { uint16_t op; int16_t a, b, c; };
    std::vector<Stmt> stmts_;

    void ParseLine(const std::vector<Token> &toks, int ln);
    void Directive(const std::vector<Token> &t, size_t i, int ln);
    void Instruction(const std::vector<Token> &t, size_t i, int ln);
    int ParseType(const std::vector<Token> &t, size_t &i, int ln);
    std::string ParseName(const std::vector<Token> &t, size_t &i, int ln, const char *what);
    Value ParseValue(const std::vector<Token> &t, size_t &i, int ln);
    std::vector<Var> ParseParams(const std::vector<Token> &t, size_t &i, int ln, bool names_required);
    void ExpectEnd(const std::vector<Token> &t, size_t i, int ln);
    void Declare(const std::string &name, Sym s);
    void DeclareLocal(Func &f, const std::string &name, int type, int ln);
    void DeclareVector(const std::string &name, Sym s);

    void Layout();
    int Alloc(int width, int line);
    void AddDef(std::vector<GDef> &defs, int type, int ofs, const std::string &name, bool save, bool components);
    int Intern(const std::string &s);
    void StoreValue(int word, int type, const Value &v, int line);
    void EmitFunctions();
    int Constant(int type, const uint32_t *w, int line);
    std::pair<int, int> Operand(const Func &f, const Token &t, int line);
    int Branch(const Func &f, const Token &t, int at, int line);
    // The casts rely on earlier range checks: Alloc bounds word numbers, the lexer bounds '@',
    // Branch bounds distances, and RAW checks its plain numbers.
    void Emit(int op, int a, int b, int c) { stmts_.push_back({uint16_t(op), int16_t(a), int16_t(b), int16_t(c)}); }
    void Write(std::vector<uint8_t> &out);
    void FillSymbols(AsmSymbols &s);
};

// --- pass 1 ---------------------------------------------------------------

void Assembler::Declare(const std::string &name, Sym s) {
    auto it = names_.find(name);
    if (it != names_.end()) {
        if (it->second.kind == kSymSystem)
            Fail(s.line, "duplicate name '" + name + "' (a system global)");
        Fail(s.line, "duplicate name '" + name + "' (first defined on line " + std::to_string(it->second.line) + ")");
    }
    names_[name] = s;
}

// A vector also claims its component names, so a later global v_x clashes with a vector v.
// Components of a system vector get their word at once, for example 40, 41 and 42 for a vector at
// word 40; the others wait for Layout.
void Assembler::DeclareVector(const std::string &name, Sym s) {
    Declare(name, s);
    if (s.type != kTypeVector) return;
    static const char *suffix[3] = {"_x", "_y", "_z"};
    for (int k = 0; k < 3; k++) {
        Sym c = s;
        c.kind = s.kind == kSymSystem ? kSymSystem : kSymComponent;
        c.type = kTypeFloat;
        if (s.kind == kSymSystem) c.word = s.word + k;
        Declare(name + suffix[k], c);
    }
}

// A local vector claims three more names, so a local float v_x clashes with a local vector v in
// either order.
void Assembler::DeclareLocal(Func &f, const std::string &name, int type, int ln) {
    auto one = [&](const std::string &n) {
        auto it = f.local_names.find(n);
        if (it != f.local_names.end())
            Fail(ln, "duplicate name '" + n + "' (first defined on line " + std::to_string(it->second) + ")");
        f.local_names[n] = ln;
    };
    one(name);
    if (type == kTypeVector)
        for (const char *s : {"_x", "_y", "_z"}) one(name + s);
}

// On success i moves past the type. Fail does not return, so no value is needed after it.
int Assembler::ParseType(const std::vector<Token> &t, size_t &i, int ln) {
    if (i >= t.size() || t[i].kind != kIdent) Fail(ln, "expected a type");
    for (int k = 0; k < 8; k++)
        if (t[i].text == kTypeNames[k]) { i++; return k; }
    Fail(ln, "bad type '" + t[i].text + "'");
}

std::string Assembler::ParseName(const std::vector<Token> &t, size_t &i, int ln, const char *what) {
    if (i >= t.size() || t[i].kind != kIdent) Fail(ln, std::string("expected ") + what);
    return t[i++].text;
}

// Refuses tokens that cannot be a value in any declaration. Whether the value suits the type is
// left to StoreValue.
Value Assembler::ParseValue(const std::vector<Token> &t, size_t &i, int ln) {
    if (i >= t.size()) Fail(ln, "expected a value");
    const Token &v = t[i];
    if (v.kind == kComma || v.kind == kLParen || v.kind == kRParen || v.kind == kEquals || v.kind == kLabel ||
        v.kind == kDirect)
        Fail(ln, "expected a value");
    i++;
    Value val;
    val.present = true;
    val.tok = v;
    val.line = ln;
    return val;
}

void Assembler::ExpectEnd(const std::vector<Token> &t, size_t i, int ln) {
    if (i < t.size()) Fail(ln, "unexpected text after the declaration");
}

// Built-ins may list bare types, while script functions need names because the body refers to
// them. i ends just past the closing parenthesis.
std::vector<Var> Assembler::ParseParams(const std::vector<Token> &t, size_t &i, int ln, bool names_required) {
    std::vector<Var> params;
    if (i >= t.size() || t[i].kind != kLParen) Fail(ln, "expected '('");
    i++;
    if (i < t.size() && t[i].kind == kRParen) { i++; return params; }
    for (;;) {
        Var p;
        p.line = ln;
        p.type = ParseType(t, i, ln);
        if (p.type == kTypeVoid || p.type == kTypePointer)
            Fail(ln, std::string("bad parameter type '") + kTypeNames[p.type] + "'");
        if (i < t.size() && t[i].kind == kIdent) p.name = t[i++].text;
        else if (names_required) Fail(ln, "expected a parameter name");
        params.push_back(p);
        if (params.size() > size_t(kProgMaxParms)) Fail(ln, "too many parameters (at most 8)");
        if (i < t.size() && t[i].kind == kComma) { i++; continue; }
        if (i < t.size() && t[i].kind == kRParen) { i++; break; }
        Fail(ln, "expected ',' or ')' in the parameter list");
    }
    return params;
}

void Assembler::Directive(const std::vector<Token> &t, size_t i, int ln) {
    std::string d = Upper(t[i].text);
    i++;
    bool in_func = cur_ >= 0;
    // The message takes the directive's name from t[i - 1], so call this while i still stands just
    // behind the directive.
    auto not_in_func = [&]() {
        if (in_func) Fail(ln, "." + t[i - 1].text + " inside function '" + funcs_[cur_].name + "' (missing .end?)");
    };
    if (d == "CRC") {
        not_in_func();
        if (i >= t.size() || t[i].kind != kNumber) Fail(ln, ".crc must be 5927 or 65093");
        int64_t v;
        if (!ParseIntText(t[i].text, 0, 65535, v) || (v != kProgCrcStandard && v != kProgCrcEnhanced))
            Fail(ln, ".crc must be 5927 or 65093");
        // Repeating the same value is accepted. 0 means that none was set, which works because 0
        // is not a permitted value.
        if (crc_ && crc_ != v) Fail(ln, "conflicting .crc (first set on line " + std::to_string(crc_line_) + ")");
        crc_ = int(v);
        crc_line_ = ln;
        ExpectEnd(t, i + 1, ln);
    } else if (d == "GLOBAL" || d == "CONST") {
        not_in_func();
        Var v;
        v.line = ln;
        v.type = ParseType(t, i, ln);
        v.name = ParseName(t, i, ln, "a name");
        if (i < t.size() && t[i].kind == kEquals) {
            i++;
            v.init = ParseValue(t, i, ln);
        } else if (d == "CONST") {
            Fail(ln, ".const needs a value");
        }
        ExpectEnd(t, i, ln);
        int id = int(vars_.size());
        vars_.push_back(v);
        var_const_.push_back(d == "CONST");
        Sym s{d == "CONST" ? kSymConst : kSymGlobal, v.type, ln};
        DeclareVector(v.name, s);
        items_.push_back({d == "CONST" ? kItemConst : kItemGlobal, id});
    } else if (d == "SET") {
        not_in_func();
        SetLine s;
        s.name = ParseName(t, i, ln, "a global name");
        if (i < t.size() && t[i].kind == kEquals) i++;
        // The name is looked up in Layout, so .set may come before the declaration it refers to.
        s.value = ParseValue(t, i, ln);
        ExpectEnd(t, i, ln);
        sets_.push_back(s);
    } else if (d == "FIELD") {
        not_in_func();
        FieldInfo f;
        f.line = ln;
        f.type = ParseType(t, i, ln);
        if (f.type == kTypeVoid || f.type == kTypePointer)
            Fail(ln, std::string("bad field type '") + kTypeNames[f.type] + "'");
        f.name = ParseName(t, i, ln, "a field name");
        f.user = true;
        ExpectEnd(t, i, ln);
        items_.push_back({kItemField, int(user_fields_.size())});
        user_fields_.push_back(f);
    } else if (d == "BUILTIN" || d == "FUNCTION") {
        not_in_func();
        Func f;
        f.line = ln;
        f.builtin = d == "BUILTIN";
        f.name = ParseName(t, i, ln, "a function name");
        if (i < t.size() && t[i].kind == kLParen) f.params = ParseParams(t, i, ln, !f.builtin);
        else if (!f.builtin) Fail(ln, "expected '(' after the function name");
        if (f.builtin) {
            if (i >= t.size() || t[i].kind != kEquals) Fail(ln, "expected '= NUMBER' after the built-in");
            i++;
            int64_t v;
            if (i >= t.size() || t[i].kind != kNumber || !ParseIntText(t[i].text, 1, 32767, v))
                Fail(ln, "built-in number must be 1..32767");
            f.number = int(v);
            i++;
        }
        ExpectEnd(t, i, ln);
        // A built-in has no body, so its parameters get neither names nor words; just their count
        // and widths reach the file.
        if (!f.builtin)
            for (auto &p : f.params) DeclareLocal(f, p.name, p.type, ln);
        // The index must equal the position the function takes at the push_back below. Declare
        // also has to run before it, since the push moves f and its name away.
        f.index = int(funcs_.size());
        Sym s{kSymFunction, kTypeFunction, ln};
        s.func = f.index;
        Declare(f.name, s);
        items_.push_back({kItemFunction, f.index});
        funcs_.push_back(std::move(f));
        if (d == "FUNCTION") {
            // An index and not a pointer, because funcs_ may move its elements when it grows.
            cur_ = int(funcs_.size()) - 1;
            pending_labels_.clear();
        }
    } else if (d == "LOCAL") {
        if (!in_func) Fail(ln, ".local outside a function");
        Func &f = funcs_[cur_];
        Var v;
        v.line = ln;
        v.type = ParseType(t, i, ln);
        if (v.type == kTypeVoid) Fail(ln, "bad local type 'void'");
        v.name = ParseName(t, i, ln, "a name");
        if (i < t.size() && t[i].kind == kEquals) {
            i++;
            v.init = ParseValue(t, i, ln);
        }
        ExpectEnd(t, i, ln);
        DeclareLocal(f, v.name, v.type, ln);
        f.locals.push_back(v);
    } else if (d == "END") {
        if (!in_func) Fail(ln, ".end without .function");
        ExpectEnd(t, i, ln);
        Func &f = funcs_[cur_];
        // Labels just before .end get an index one past the last instruction. EmitFunctions then
        // adds a closing statement for them to land on.
        for (auto &l : pending_labels_) f.labels[l].first = int(f.instrs.size());
        pending_labels_.clear();
        cur_ = -1;
    } else {
        Fail(ln, "unknown directive '." + t[i - 1].text + "'");
    }
}

void Assembler::Instruction(const std::vector<Token> &t, size_t i, int ln) {
    if (cur_ < 0) Fail(ln, "instruction outside a function");
    Func &f = funcs_[cur_];
    Instr in;
    in.line = ln;
    in.mnemonic = Upper(t[i].text);
    if (in.mnemonic == "CALL") in.op = kOpCall;
    else if (in.mnemonic == "RAW") in.op = kOpRaw;
    else {
        // A marker outside both the opcodes and the pseudo instructions.
        in.op = -100;
        for (int k = 0; k < kProgOpcodeCount; k++)
            if (in.mnemonic == ProgOpcodeName(k)) in.op = k;
        if (in.op == -100) Fail(ln, "unknown opcode '" + t[i].text + "'");
    }
    i++;
    if (i < t.size()) {
        // Operands and commas must alternate, so "a,,b" is reported as an operand missing before a
        // comma and "a," as one missing after it.
        for (;;) {
            if (i >= t.size()) Fail(ln, "missing operand after ','");
            const Token &o = t[i];
            if (o.kind == kComma) Fail(ln, "missing operand before ','");
            if (o.kind == kLParen || o.kind == kRParen || o.kind == kEquals || o.kind == kLabel)
                Fail(ln, "unexpected token in operands");
            in.ops.push_back(o);
            i++;
            if (i >= t.size()) break;
            if (t[i].kind != kComma) Fail(ln, "expected ',' between operands");
            i++;
        }
    }
    int got = int(in.ops.size());
    auto want = [&](int lo, int hi, const char *text) {
        if (got < lo || got > hi)
            Fail(ln, "wrong operand count for " + in.mnemonic + ": expected " + text + ", got " + std::to_string(got));
    };
    if (in.op == kOpCall) {
        want(1, 9, "1 to 9");
        // One operand is the function and the others are arguments. Each argument takes one store
        // and the call one more, so the total equals the operand count.
        in.nstmts = got;
    } else if (in.op == kOpRaw) {
        want(4, 4, "4");
    } else {
        switch (ProgOpcodeForm(in.op)) {
        case kFormABC: want(3, 3, "3"); break;
        case kFormAB: case kFormAC: case kFormIf: case kFormState: want(2, 2, "2"); break;
        case kFormOptA: want(0, 1, "0 or 1"); break;
        case kFormGoto: case kFormCall: want(1, 1, "1"); break;
        }
    }
    // Before the push, the size is the index this instruction is about to get. Several labels in a
    // row all receive it.
    for (auto &l : pending_labels_) f.labels[l].first = int(f.instrs.size());
    pending_labels_.clear();
    f.instrs.push_back(std::move(in));
}

void Assembler::ParseLine(const std::vector<Token> &t, int ln) {
    size_t i = 0;
    while (i < t.size() && t[i].kind == kLabel) {
        if (cur_ < 0) Fail(ln, "label outside a function");
        Func &f = funcs_[cur_];
        auto it = f.labels.find(t[i].text);
        if (it != f.labels.end())
            Fail(ln, "duplicate name '" + t[i].text + "' (first defined on line " + std::to_string(it->second.second) + ")");
        // -1 marks a label still waiting for its instruction. A .local in between does not disturb
        // it, as the wait ends at the next instruction or at .end.
        f.labels[t[i].text] = {-1, ln};
        pending_labels_.push_back(t[i].text);
        i++;
    }
    if (i >= t.size()) return;
    if (t[i].kind == kDotIdent) {
        // This concerns a label on the same line; a label alone on an earlier line may be followed
        // by a directive.
        if (i > 0) Fail(ln, "label before a directive");
        Directive(t, i, ln);
    } else if (t[i].kind == kIdent) {
        Instruction(t, i, ln);
    } else {
        Fail(ln, "expected an instruction or a directive");
    }
}

// --- layout ---------------------------------------------------------------

int Assembler::Intern(const std::string &s) {
    // Equal texts share one offset. Lex refuses NUL bytes in strings, so the one appended below is
    // where the text ends for a reader.
    auto it = string_ofs_.find(s);
    if (it != string_ofs_.end()) return it->second;
    int ofs = int(strings_.size());
    strings_.insert(strings_.end(), s.begin(), s.end());
    strings_.push_back(0);
    string_ofs_[s] = ofs;
    return ofs;
}

// New words start as zero. The limit keeps the highest word at 32767, the largest a signed 16-bit
// operand can name. Growing may move globals_, so callers keep word numbers and not pointers.
int Assembler::Alloc(int width, int line) {
    int w = int(globals_.size());
    if (w + width > kProgMaxGlobals) Fail(line, "too many globals (at most 32768 words)");
    globals_.resize(size_t(w + width), 0);
    initialised_.resize(globals_.size(), false);
    return w;
}

// With components set, a vector gets four definitions: the whole at ofs, and floats at ofs, ofs +
// 1 and ofs + 2 with the same save flag.
void Assembler::AddDef(std::vector<GDef> &defs, int type, int ofs, const std::string &name, bool save, bool components) {
    defs.push_back({type, ofs, name, save});
    if (components && type == kTypeVector) {
        defs.push_back({kTypeFloat, ofs, name + "_x", save});
        defs.push_back({kTypeFloat, ofs + 1, name + "_y", save});
        defs.push_back({kTypeFloat, ofs + 2, name + "_z", save});
    }
}

// Copies the bits, which keeps the sign of -0; reading the float through an integer pointer would
// be undefined.
uint32_t FloatBits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

void Assembler::StoreValue(int word, int type, const Value &v, int line) {
    const Token &t = v.tok;
    auto bad = [&]() {
        Fail(line, std::string("bad value for a ") + kTypeNames[type] + ": '" + (t.kind == kString ? "\"" + t.text + "\"" : t.text) + "'");
    };
    // A raw word suits every one-word type and is stored unchecked. It is also how a void or
    // pointer global gets a value, as those types have no literal in the switch below.
    if (t.kind == kRaw) {
        if (type == kTypeVector) bad();
        globals_[size_t(word)] = t.raw;
        return;
    }
    switch (type) {
    case kTypeFloat:
        if (t.kind != kNumber) bad();
        globals_[size_t(word)] = FloatBits(t.v[0]);
        break;
    case kTypeVector:
        if (t.kind != kVector) bad();
        for (int k = 0; k < 3; k++) globals_[size_t(word + k)] = FloatBits(t.v[k]);
        break;
    case kTypeString:
        if (t.kind != kString) bad();
        globals_[size_t(word)] = uint32_t(Intern(t.text));
        break;
    case kTypeEntity:
        if (t.kind == kIdent && t.text == "world") globals_[size_t(word)] = 0;
        else if (t.kind == kNumber && t.text == "0") globals_[size_t(word)] = 0;
        else bad();
        break;
    case kTypeField: {
        if (t.kind != kDotIdent) bad();
        auto it = fields_.find(t.text);
        if (it == fields_.end()) Fail(line, "undefined field '" + t.text + "'");
        // The field's index inside the entity is stored, not the global word that holds it.
        globals_[size_t(word)] = uint32_t(it->second.index);
        break;
    }
    case kTypeFunction: {
        if (t.kind != kIdent) bad();
        auto it = names_.find(t.text);
        if (it == names_.end() || it->second.kind != kSymFunction) Fail(line, "undefined function '" + t.text + "'");
        globals_[size_t(word)] = uint32_t(it->second.func);
        break;
    }
    default:
        bad();
    }
}

void Assembler::Layout() {
    // A .crc line in the source wins over the option. The choice selects the field layout and is
    // written to the header as the second word.
    const int crc = crc_ ? crc_ : opt_.system_crc;
    if (crc != kProgCrcStandard && crc != kProgCrcEnhanced)
        Fail(0, "system_crc must be 5927 or 65093, not " + std::to_string(crc));
    crc_ = crc;
    Intern("");
    Intern(opt_.source_name);
    globals_.assign(kProgSystemGlobals, 0);
    initialised_.assign(kProgSystemGlobals, false);

    // Field layout: the layout's own fields, then the program's.
    std::vector<FieldInfo> all;
    for (auto &s : ProgStandardFields()) all.push_back({s.name, s.type, 0, s.ofs});
    if (crc == kProgCrcEnhanced)
        for (auto &s : ProgEnhancedFields()) all.push_back({s.name, s.type, 0, s.ofs});
    int next_field = crc == kProgCrcEnhanced ? kProgEnhancedFields : kProgStandardFields;
    for (auto &f : user_fields_) {
        // The program's fields follow the layout's own without gaps: with next_field at 200, a
        // vector takes 200..202 and the next field gets 203.
        f.index = next_field;
        next_field += TypeWidth(f.type);
        // Definitions store the field offset in 16 unsigned bits.
        if (next_field > 65535) Fail(f.line, "too many entity fields");
        all.push_back(f);
    }
    entity_fields_ = next_field;
    static const char *suffix[3] = {"_x", "_y", "_z"};
    for (auto &f : all) {
        // Runs for component names as well, so a float v_x declared after a vector v is refused.
        // Fields live in their own map, so a field and a global may share a name.
        auto check = [&](const std::string &n) {
            auto it = fields_.find(n);
            if (it == fields_.end()) return;
            if (!it->second.user) Fail(f.line, "duplicate name '" + n + "' (a field of the layout)");
            Fail(f.line, "duplicate name '" + n + "' (first defined on line " + std::to_string(it->second.line) + ")");
        };
        check(f.name);
        fields_[f.name] = f;
        if (f.type == kTypeVector)
            for (int k = 0; k < 3; k++) {
                FieldInfo c = f;
                c.name = f.name + suffix[k];
                c.type = kTypeFloat;
                c.index = f.index + k;
                check(c.name);
                fields_[c.name] = c;
            }
    }
    // Both definition tables open with an entry of type void at offset 0, so the named definitions
    // count from 1.
    AddDef(fdefs_, kTypeVoid, 0, "", false, false);
    for (auto &f : all) AddDef(fdefs_, f.type, f.index, f.name, false, true);

    // Global words 0..91 and their definitions.
    AddDef(gdefs_, kTypeVoid, 0, "", false, false);
    AddDef(gdefs_, kTypeVector, 1, "return", false, false);
    Sym rs{kSymSystem, kTypeVector, 0};
    rs.word = 1;
    names_["return"] = rs;
    for (int p = 0; p < kProgMaxParms; p++) {
        std::string n = "parm" + std::to_string(p);
        // Parameters take three words each whatever their type: parm0 is at 4..6 and parm7 at
        // 25..27, right below word 28.
        AddDef(gdefs_, kTypeVector, 4 + 3 * p, n, false, false);
        Sym ps{kSymSystem, kTypeVector, 0};
        ps.word = 4 + 3 * p;
        names_[n] = ps;
    }
    for (auto &s : ProgSystemGlobals()) AddDef(gdefs_, s.type, s.ofs, s.name, true, true);

    // One word per field (vectors: one per component) holding its index; the
    // standard fields first so their words do not move with the program.
    auto field_words = [&](FieldInfo &f) {
        f.word = Alloc(TypeWidth(f.type), f.line);
        for (int k = 0; k < TypeWidth(f.type); k++) globals_[size_t(f.word + k)] = uint32_t(f.index + k);
        AddDef(gdefs_, kTypeField, f.word, "." + f.name, false, false);
        fields_[f.name].word = f.word;
        if (f.type == kTypeVector)
            for (int k = 0; k < 3; k++) {
                AddDef(gdefs_, kTypeField, f.word + k, "." + f.name + suffix[k], false, false);
                fields_[f.name + suffix[k]].word = f.word + k;
            }
    };
    for (auto &f : all)
        if (!f.user) field_words(f);

    // Source order decides the words, so inserting a declaration shifts those after it.
    for (auto &it : items_) {
        switch (it.kind) {
        case kItemGlobal:
        case kItemConst: {
            Var &v = vars_[size_t(it.id)];
            v.word = Alloc(TypeWidth(v.type), v.line);
            AddDef(gdefs_, v.type, v.word, v.name, it.kind == kItemGlobal, true);
            Sym &s = names_[v.name];
            s.word = v.word;
            if (v.type == kTypeVector)
                for (int k = 0; k < 3; k++) names_[v.name + suffix[k]].word = v.word + k;
            break;
        }
        case kItemField:
            field_words(user_fields_[size_t(it.id)]);
            break;
        case kItemFunction: {
            Func &f = funcs_[size_t(it.id)];
            f.word = Alloc(1, f.line);
            // A function's global holds its index in the function table. A call names this word,
            // not the index.
            globals_[size_t(f.word)] = uint32_t(f.index);
            names_[f.name].word = f.word;
            AddDef(gdefs_, kTypeFunction, f.word, f.name, false, false);
            if (f.builtin) break;
            // Taken after the function's own word, which stays outside the block. A vector
            // parameter and a float local give a local_count of 4.
            f.parm_start = int(globals_.size());
            auto place = [&](Var &v) {
                v.word = Alloc(TypeWidth(v.type), v.line);
                AddDef(gdefs_, v.type, v.word, v.name, false, true);
                f.scope[v.name] = {v.word, v.type};
                if (v.type == kTypeVector)
                    for (int k = 0; k < 3; k++) f.scope[v.name + suffix[k]] = {v.word + k, kTypeFloat};
            };
            for (auto &p : f.params) place(p);
            for (auto &l : f.locals) place(l);
            f.local_count = int(globals_.size()) - f.parm_start;
            break;
        }
        }
    }

    // Initial values, now that every function and field has its number.
    auto init = [&](int word, int type, const Value &v, int line, const std::string &name) {
        // Flags are kept per word, so setting a vector and then one of its components is caught as
        // a second value, even under another name.
        for (int k = 0; k < TypeWidth(type); k++) {
            if (initialised_[size_t(word + k)]) Fail(line, "'" + name + "' already has a value");
            initialised_[size_t(word + k)] = true;
        }
        StoreValue(word, type, v, line);
    };
    // Variables go first, then locals, then .set lines; a .set for a global that was declared with
    // a value is therefore reported on the .set line.
    for (auto &v : vars_)
        if (v.init.present) init(v.word, v.type, v.init, v.line, v.name);
    for (auto &f : funcs_)
        for (auto &l : f.locals)
            if (l.init.present) init(l.word, l.type, l.init, l.line, l.name);
    for (auto &s : sets_) {
        auto it = names_.find(s.name);
        if (it == names_.end()) Fail(s.value.line, "undefined symbol '" + s.name + "'");
        const Sym &sym = it->second;
        if (sym.kind == kSymFunction) Fail(s.value.line, "'" + s.name + "' is a function, not a global");
        if (sym.kind == kSymConst) Fail(s.value.line, "'" + s.name + "' is a constant");
        init(sym.word, sym.type, s.value, s.value.line, s.name);
    }
}

// --- pass 2: statements ---------------------------------------------------

int Assembler::Constant(int type, const uint32_t *w, int line) {
    int width = TypeWidth(type);
    auto key = std::make_tuple(type, w[0], width == 3 ? w[1] : 0u, width == 3 ? w[2] : 0u);
    auto it = consts_.find(key);
    if (it != consts_.end()) return it->second;
    int word = Alloc(width, line);
    for (int k = 0; k < width; k++) globals_[size_t(word + k)] = w[k];
    AddDef(gdefs_, type, word, "#const", false, false);
    consts_[key] = word;
    return word;
}

// The word an operand stands for, and its type (-1 when unknown).
std::pair<int, int> Assembler::Operand(const Func &f, const Token &t, int line) {
    uint32_t w[3] = {0, 0, 0};
    switch (t.kind) {
    case kIdent: {
        // Parameters and locals are searched first and so hide a global of the same name.
        auto l = f.scope.find(t.text);
        if (l != f.scope.end()) return l->second;
        auto g = names_.find(t.text);
        if (g != names_.end()) return {g->second.word, g->second.type};
        // A name that is a label or a field gets a message of its own, since leaving out the dot
        // is an easy slip.
        if (f.labels.count(t.text)) Fail(line, "label '" + t.text + "' used as a value");
        if (fields_.count(t.text)) Fail(line, "undefined symbol '" + t.text + "' (the field is written ." + t.text + ")");
        Fail(line, "undefined symbol '" + t.text + "'");
    }
    case kDotIdent: {
        auto it = fields_.find(t.text);
        if (it == fields_.end()) Fail(line, "undefined field '" + t.text + "'");
        // Answers the global that holds the field's index, because instructions read their
        // operands from globals.
        return {it->second.word, kTypeField};
    }
    case kNumber:
        w[0] = FloatBits(t.v[0]);
        return {Constant(kTypeFloat, w, line), kTypeFloat};
    case kVector:
        for (int k = 0; k < 3; k++) w[k] = FloatBits(t.v[k]);
        return {Constant(kTypeVector, w, line), kTypeVector};
    case kString:
        w[0] = uint32_t(Intern(t.text));
        return {Constant(kTypeString, w, line), kTypeString};
    case kRaw:
        w[0] = t.raw;
        // Raw words are filed as floats, so #0 and 0 share one constant.
        return {Constant(kTypeFloat, w, line), kTypeFloat};
    case kDirect:
        // The type stays unknown, so as a call argument it is copied with the default one-word
        // store.
        return {t.direct, -1};
    default:
        Fail(line, "bad operand");
    }
}

// The result counts statements from the branch itself. In a program opening with LE, IF, SUB_F and
// RETURN at statements 1..4, an IF at 2 to a label on the RETURN gives 4 - 2 = 2. A plain number
// is taken as the distance itself.
int Assembler::Branch(const Func &f, const Token &t, int at, int line) {
    int64_t disp;
    if (t.kind == kIdent) {
        auto it = f.labels.find(t.text);
        if (it == f.labels.end()) Fail(line, "undefined label '" + t.text + "'");
        int target = it->second.first;
        // A label behind the last instruction has no instruction to ask and stands for the closing
        // statement.
        int stmt = target < int(f.instrs.size()) ? f.instrs[size_t(target)].first_stmt : f.end_statement;
        disp = int64_t(stmt) - at;
    } else if (t.kind == kNumber) {
        if (!ParseIntText(t.text, INT32_MIN, INT32_MAX, disp)) Fail(line, "bad branch target '" + t.text + "'");
    } else {
        Fail(line, "bad branch target '" + t.text + "'");
    }
    if (disp < -32768 || disp > 32767) Fail(line, "branch too far");
    return int(disp);
}

void Assembler::EmitFunctions() {
    // Fills statement 0, so the first function body starts at 1.
    Emit(0, 0, 0, 0);
    for (auto &f : funcs_) {
        if (f.index == 0 || f.builtin) continue;
        f.first_statement = int(stmts_.size());
        int at = f.first_statement;
        // Positions are worked out before anything is emitted, because a forward branch needs the
        // place of a later instruction. nstmts must match what the loop below emits, or later
        // branches land in the wrong place.
        for (auto &in : f.instrs) {
            in.first_stmt = at;
            at += in.nstmts;
        }
        f.end_statement = at;
        bool need_done = f.instrs.empty();
        // A closing statement is added when the body is empty, when its last opcode is neither of
        // the two tested here, or when a label stands at the very end. It falls exactly on
        // end_statement.
        if (!need_done) {
            int last = f.instrs.back().op;
            need_done = last != 43 && last != 0;
        }
        for (auto &l : f.labels)
            if (l.second.first >= int(f.instrs.size())) need_done = true;

        for (auto &in : f.instrs) {
            int ln = in.line;
            int here = int(stmts_.size());
            if (in.op == kOpCall) {
                int nargs = int(in.ops.size()) - 1;
                auto fn = Operand(f, in.ops[0], ln);
                // The count is checked when the name leads directly to a script function. A local
                // of the same name may hold any function, and built-ins accept differing counts.
                if (in.ops[0].kind == kIdent && !f.scope.count(in.ops[0].text)) {
                    auto g = names_.find(in.ops[0].text);
                    if (g != names_.end() && g->second.kind == kSymFunction) {
                        const Func &callee = funcs_[size_t(g->second.func)];
                        if (!callee.builtin && int(callee.params.size()) != nargs)
                            Fail(ln, "wrong argument count for '" + callee.name + "': expected " +
                                         std::to_string(callee.params.size()) + ", got " + std::to_string(nargs));
                    }
                }
                for (int k = 0; k < nargs; k++) {
                    auto arg = Operand(f, in.ops[size_t(k + 1)], ln);
                    // The argument's type picks the store opcode. Types without a case of their
                    // own, an unknown one included, use the default.
                    int op = 31;
                    switch (arg.second) {
                    case kTypeVector: op = 32; break;
                    case kTypeString: op = 33; break;
                    case kTypeEntity: op = 34; break;
                    case kTypeField: op = 35; break;
                    case kTypeFunction: op = 36; break;
                    default: op = 31; break;
                    }
                    // Argument k goes to the words of parm k: two arguments are stored at 4 and 7,
                    // in source order, before the call.
                    Emit(op, arg.first, 4 + 3 * k, 0);
                }
                // The argument count is part of the opcode: 51 without arguments, 53 with two.
                Emit(51 + nargs, fn.first, 0, 0);
                continue;
            }
            if (in.op == kOpRaw) {
                int64_t op;
                if (in.ops[0].kind != kNumber || !ParseIntText(in.ops[0].text, 0, 65535, op))
                    Fail(ln, "RAW needs an opcode number 0..65535");
                int v[3];
                for (int k = 0; k < 3; k++) {
                    const Token &t = in.ops[size_t(k + 1)];
                    int64_t n;
                    if (t.kind == kNumber) {
                        // Plain numbers in RAW go into the statement as they are; elsewhere a
                        // number as an operand becomes a constant and gives that constant's word.
                        if (!ParseIntText(t.text, -32768, 32767, n)) Fail(ln, "RAW operand '" + t.text + "' out of -32768..32767");
                        // Names of variables win over labels here, and a label is turned into a
                        // distance from this statement.
                        v[k] = int(n);
                    } else if (t.kind == kIdent && !f.scope.count(t.text) && !names_.count(t.text) && f.labels.count(t.text)) {
                        v[k] = Branch(f, t, here, ln);
                    } else {
                        v[k] = Operand(f, t, ln).first;
                    }
                }
                Emit(int(op), v[0], v[1], v[2]);
                continue;
            }
            auto val = [&](size_t k) { return Operand(f, in.ops[k], ln).first; };
            switch (ProgOpcodeForm(in.op)) {
            case kFormABC: {
                // Evaluated one by one because val may allocate constants. As arguments of one
                // call their order would be unspecified, and the word numbers could differ between
                // compilers.
                int a = val(0), b = val(1), c = val(2);
                Emit(in.op, a, b, c);
                break;
            }
            case kFormAB: case kFormState: {
                int a = val(0), b = val(1);
                Emit(in.op, a, b, 0);
                break;
            }
            case kFormAC: {
                int a = val(0), c = val(1);
                Emit(in.op, a, 0, c);
                break;
            }
            case kFormOptA:
                Emit(in.op, in.ops.empty() ? 0 : val(0), 0, 0);
                break;
            case kFormIf: {
                int a = val(0);
                Emit(in.op, a, Branch(f, in.ops[1], here, ln), 0);
                break;
            }
            case kFormGoto:
                Emit(in.op, Branch(f, in.ops[0], here, ln), 0, 0);
                break;
            case kFormCall:
                Emit(in.op, val(0), 0, 0);
                break;
            }
        }
        if (need_done) Emit(0, 0, 0, 0);
    }
}

void Assembler::Write(std::vector<uint8_t> &out) {
    ByteWriter w;
    // Space for the header, patched at the end when the offsets and counts are known.
    w.zeros(size_t(kProgHeaderWords) * 4);
    int32_t h[kProgHeaderWords] = {};
    h[0] = opt_.version;
    h[1] = crc_;

    h[2] = int32_t(w.size());
    h[3] = int32_t(stmts_.size());
    for (auto &s : stmts_) { w.u16(s.op); w.i16(s.a); w.i16(s.b); w.i16(s.c); }

    // Names are interned before the string area is written.
    std::vector<int> gnames, fnames, funcnames;
    for (auto &d : gdefs_) gnames.push_back(Intern(d.name));
    for (auto &d : fdefs_) fnames.push_back(Intern(d.name));
    for (auto &f : funcs_) funcnames.push_back(f.index == 0 ? 0 : Intern(f.name));
    // Finds the text already interned by Layout, so it adds nothing to the strings.
    int file_ofs = Intern(opt_.source_name);

    h[4] = int32_t(w.size());
    h[5] = int32_t(gdefs_.size());
    for (size_t k = 0; k < gdefs_.size(); k++) {
        w.u16(uint32_t(gdefs_[k].type) | (gdefs_[k].save ? kProgDefSaveGlobal : 0));
        // Word numbers end at 32767 and field numbers at 65534 or below, so both fit 16 unsigned
        // bits.
        w.u16(uint32_t(gdefs_[k].ofs));
        w.i32(gnames[k]);
    }
    h[6] = int32_t(w.size());
    h[7] = int32_t(fdefs_.size());
    for (size_t k = 0; k < fdefs_.size(); k++) {
        w.u16(uint32_t(fdefs_[k].type));
        w.u16(uint32_t(fdefs_[k].ofs));
        w.i32(fnames[k]);
    }
    h[8] = int32_t(w.size());
    h[9] = int32_t(funcs_.size());
    for (size_t k = 0; k < funcs_.size(); k++) {
        const Func &f = funcs_[k];
        // Entry 0 is the null function and is written as zeros.
        if (k == 0) { w.zeros(kProgFunctionSize); continue; }
        // The sign tells the two apart: built-in 7 is written as -7, a script function as its
        // first statement, which is 1 or more.
        w.i32(f.builtin ? -f.number : f.first_statement);
        w.i32(f.builtin ? 0 : f.parm_start);
        w.i32(f.builtin ? 0 : f.local_count);
        w.i32(0);
        w.i32(funcnames[k]);
        w.i32(file_ofs);
        w.i32(int32_t(f.params.size()));
        // Unused slots are 0. A function with a float and a vector parameter writes 1, 3 and six
        // zeros.
        for (int p = 0; p < kProgMaxParms; p++)
            w.u8(p < int(f.params.size()) ? uint32_t(TypeWidth(f.params[size_t(p)].type)) : 0u);
    }
    h[10] = int32_t(w.size());
    // The length is taken before padding; the padding then puts the globals on a 4-byte boundary.
    h[11] = int32_t(strings_.size());
    w.raw(strings_);
    w.align(4);
    h[12] = int32_t(w.size());
    h[13] = int32_t(globals_.size());
    for (uint32_t g : globals_) w.u32(g);
    h[14] = entity_fields_;
    for (int k = 0; k < kProgHeaderWords; k++) w.patch32(size_t(k) * 4, uint32_t(h[k]));
    out = std::move(w.bytes);
}

// Locals are listed as "f.t", the globals holding field indices as ".alpha", and the indices
// themselves in fields. It runs after the statements are emitted, so globals_count includes the
// constants.
void Assembler::FillSymbols(AsmSymbols &s) {
    s = AsmSymbols{};
    for (auto &n : names_) s.globals[n.first] = n.second.word;
    for (auto &f : funcs_) {
        if (f.index == 0) continue;
        s.functions[f.name] = f.index;
        for (auto &v : f.scope) s.globals[f.name + "." + v.first] = v.second.first;
    }
    for (auto &f : fields_) {
        s.fields[f.first] = f.second.index;
        s.globals["." + f.first] = f.second.word;
    }
    s.statements_count = int(stmts_.size());
    s.globals_count = int(globals_.size());
    s.entity_fields = entity_fields_;
}

bool Assembler::Run(const std::string &src, std::vector<uint8_t> &out, std::string &error, AsmSymbols *symbols) {
    out.clear();
    error.clear();
    try {
        // Declared before the first line is parsed, so a program that reuses one of these names is
        // refused at its own line.
        for (auto &s : ProgSystemGlobals()) {
            Sym sym{kSymSystem, s.type, 0};
            sym.word = s.ofs;
            DeclareVector(s.name, sym);
        }
        Func null_func;
        // Takes index 0, so the first declared function gets index 1.
        funcs_.push_back(null_func);
        size_t pos = 0;
        int ln = 0;
        // The <= lets a last line without a newline through. Text ending in a newline gives one
        // more empty line, which lexes to nothing, and then pos exceeds the size.
        while (pos <= src.size()) {
            size_t nl = src.find('\n', pos);
            if (nl == std::string::npos) nl = src.size();
            ln++;
            ParseLine(Lex(src.substr(pos, nl - pos), ln), ln);
            pos = nl + 1;
        }
        if (cur_ >= 0) Fail(funcs_[size_t(cur_)].line, "function '" + funcs_[size_t(cur_)].name + "' has no .end");
        for (auto &f : funcs_)
            for (auto &l : f.labels)
                if (l.second.first < 0) Fail(l.second.second, "label '" + l.first + "' names nothing");
        Layout();
        EmitFunctions();
        Write(out);
        if (symbols) FillSymbols(*symbols);
        return true;
    } catch (const AsmFail &e) {
        out.clear();
        error = opt_.source_name + ":" + std::to_string(e.line) + ": " + e.msg;
        return false;
    }
}

} // namespace

bool AssembleProgram(const std::string &source, const AsmOptions &options, std::vector<uint8_t> &out,
                     std::string &error, AsmSymbols *symbols) {
    // A fresh object for each call, so nothing carries over between programs. symbols may be null
    // and is left as it was when assembly fails.
    Assembler a(options);
    return a.Run(source, out, error, symbols);
}

} // namespace kit
