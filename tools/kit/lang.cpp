// The Rill compiler: a small C-like language for game programs, parsed into a
// syntax tree and translated into the program assembly of asm.cpp, which lays
// out and writes the file. Assembler errors are mapped back to Rill lines.
#include "kit/program.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace kit {

namespace {

// The one error type of the compiler: lexer, parser and generator throw it at the first problem,
// so a run reports a single error. CompileText catches it and turns it into "name:line: message",
// which is why nothing in between returns an error code.
struct RillFail {
    int line;
    std::string msg;
};

// Being noreturn lets functions that return a value end in a Fail call without a dummy return
// statement. Code after a failed check may therefore rely on the check having passed.
[[noreturn]] void Fail(int line, const std::string &msg) { throw RillFail{line, msg}; }

// The values are the type codes of program.h, so types from ProgSystemGlobals and the field tables
// go into the parser's maps without conversion.
enum Type { tVoid = kTypeVoid, tString = kTypeString, tFloat = kTypeFloat, tVector = kTypeVector,
            tEntity = kTypeEntity, tField = kTypeField, tFunction = kTypeFunction, tPointer = kTypePointer };

// These words do double duty: error messages show them, and the generator writes them into
// directives such as ".local vector v". Changing one changes the assembly text as well. The array
// is indexed by type code, so its order has to follow the codes 0 to 7.
const char *TypeText(int t) {
    static const char *const names[] = {"void", "string", "float", "vector", "entity", "field", "function", "pointer"};
    return t >= 0 && t < 8 ? names[t] : "?";
}

// Suffix of the load, store and test opcodes by value type.
const char *Suffix(int t) {
    switch (t) {
    case tVector: return "V";
    case tString: return "S";
    case tEntity: return "ENT";
    case tField: return "FLD";
    case tFunction: return "FNC";
    default: return "F";
    }
}

// --- lexing ---------------------------------------------------------------

enum TokKind { kEnd, kIdent, kNumber, kString, kVector, kPunct };

// What is filled depends on the kind: a number keeps its spelling in text and its value in v[0], a
// vector uses v[0] to v[2] and leaves text empty, and a string holds its contents with the escapes
// already resolved.
struct Token {
    TokKind kind = kEnd;
    std::string text;
    float v[3] = {0, 0, 0};
    int line = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }

// The whole text must be consumed, so "1.2.3" fails at its second dot, and a value too large for a
// float, such as 1e99, becomes infinite and is refused too.
float ParseNumber(const std::string &s, int line) {
    char *end = nullptr;
    float f = strtof(s.c_str(), &end);
    if (!end || *end || !std::isfinite(f)) Fail(line, "bad number '" + s + "'");
    return f;
}

// Turns source text into tokens in one pass, dropping blanks and comments. The result ends with a
// kEnd token carrying the last line number, so it is not empty even for empty input; the parser's
// Peek and Next depend on that.
std::vector<Token> Lex(const std::string &src) {
    std::vector<Token> out;
    size_t i = 0, n = src.size();
    int line = 1;
    // The first match wins, so longer operators must stand before their own prefixes: with "&"
    // ahead of "&&", the text "a && b" would give two "&" tokens. The same holds for "..." and
    // ".".
    static const char *const puncts[] = {"&&", "||", "==", "!=", "<=", ">=", "+=", "-=", "*=", "/=", "&=", "|=",
                                         "++", "--", "...", "(", ")", "{", "}", "[", "]", ",", ";", ".", "=",
                                         "<", ">", "+", "-", "*", "/", "!", "&", "|"};
    while (i < n) {
        char c = src[i];
        if (c == '\n') { line++; i++; continue; }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') { i++; continue; }
        if (c == '/' && i + 1 < n && src[i + 1] == '/') {
            while (i < n && src[i] != '\n') i++;
            continue;
        }
        if (c == '/' && i + 1 < n && src[i + 1] == '*') {
            // The opening line is kept because line moves on while the comment is skipped; an
            // unterminated comment is then reported where it starts and not at the end of the
            // file.
            int start = line;
            i += 2;
            // Comments do not nest: the first closing mark ends the comment. Newlines inside still
            // have to be counted, or the tokens after it would carry line numbers that are too
            // low.
            while (i + 1 < n && !(src[i] == '*' && src[i + 1] == '/')) {
                if (src[i] == '\n') line++;
                i++;
            }
            if (i + 1 >= n) Fail(start, "unterminated comment");
            i += 2;
            continue;
        }
        Token t;
        t.line = line;
        if (c == '"') {
            t.kind = kString;
            i++;
            for (;;) {
                // A string has to close on its own line. Longer text is written as several
                // literals in a row, which Primary joins.
                if (i >= n || src[i] == '\n') Fail(line, "unterminated string");
                char d = src[i++];
                if (d == '"') break;
                if (d == 0) Fail(line, "NUL byte in string");
                // Escapes are resolved here, so the token holds the real characters; QuoteString
                // puts the escapes back when the literal is written into the assembly.
                if (d == '\\') {
                    if (i >= n) Fail(line, "unterminated string");
                    char e = src[i++];
                    switch (e) {
                    case 'n': t.text += '\n'; break;
                    case 't': t.text += '\t'; break;
                    case 'r': t.text += '\r'; break;
                    case '"': t.text += '"'; break;
                    case '\'': t.text += '\''; break;
                    case '\\': t.text += '\\'; break;
                    default: Fail(line, std::string("bad escape '\\") + e + "' in string");
                    }
                } else {
                    t.text += d;
                }
            }
        } else if (c == '\'') {
            size_t end = i + 1;
            while (end < n && src[end] != '\'' && src[end] != '\n') end++;
            if (end >= n || src[end] != '\'') Fail(line, "unterminated vector");
            std::string body = src.substr(i + 1, end - i - 1);
            i = end + 1;
            t.kind = kVector;
            // k counts the numbers found. A fourth one fails before it could be written past v[2],
            // and fewer than three fail after the loop, so '1 2' and '1 2 3 4' are both refused.
            int k = 0;
            size_t p = 0;
            while (p < body.size()) {
                while (p < body.size() && (body[p] == ' ' || body[p] == '\t')) p++;
                size_t q = p;
                while (q < body.size() && body[q] != ' ' && body[q] != '\t') q++;
                if (q > p) {
                    if (k == 3) Fail(line, "bad vector '" + body + "': expected three numbers");
                    t.v[k++] = ParseNumber(body.substr(p, q - p), line);
                }
                p = q;
            }
            if (k != 3) Fail(line, "bad vector '" + body + "': expected three numbers");
        } else if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(src[i + 1]))) {
            size_t j = i;
            // Takes in letters as well, so that "12abc" is reported as one bad number and not
            // split into a number and a name. A sign belongs to the number only straight after an
            // e: "1e-5" is one token, while "2-1" stops after the 2.
            while (j < n && (IsIdentChar(src[j]) || src[j] == '.' ||
                             ((src[j] == '-' || src[j] == '+') && (src[j - 1] == 'e' || src[j - 1] == 'E'))))
                j++;
            t.kind = kNumber;
            t.text = src.substr(i, j - i);
            bool ok = true;
            // Letters other than e were swept in by the scan above and are refused here, which
            // also keeps hexadecimal spellings such as 0x10 from reaching strtof.
            for (char d : t.text)
                if (!(IsDigit(d) || d == '.' || d == 'e' || d == 'E' || d == '-' || d == '+')) ok = false;
            if (!ok) Fail(line, "bad number '" + t.text + "'");
            t.v[0] = ParseNumber(t.text, line);
            i = j;
        } else if (IsIdentStart(c)) {
            size_t j = i;
            while (j < n && IsIdentChar(src[j])) j++;
            t.kind = kIdent;
            t.text = src.substr(i, j - i);
            i = j;
        } else {
            for (const char *p : puncts) {
                size_t len = strlen(p);
                if (src.compare(i, len, p) == 0) {
                    t.kind = kPunct;
                    t.text = p;
                    i += len;
                    break;
                }
            }
            if (t.kind != kPunct) {
                char buf[16];
                // Bytes outside printable ASCII are shown as hex, so a stray byte of a UTF-8
                // character appears as something like \xc3 in the message.
                if (uint8_t(c) < 32 || uint8_t(c) > 126) snprintf(buf, sizeof buf, "\\x%02x", uint8_t(c));
                else snprintf(buf, sizeof buf, "%c", c);
                Fail(line, std::string("unexpected character '") + buf + "'");
            }
        }
        out.push_back(std::move(t));
    }
    Token end;
    end.line = line;
    out.push_back(end);
    return out;
}

// The engine's built-ins under the names the engine gives their slots; "..."
// marks those that join their text arguments.
const char kStandardBuiltins[] = R"(
builtin void AngleVectors(vector angles) = 1;
builtin void SetOrigin(entity e, vector origin) = 2;
builtin void SetModel(entity e, string model) = 3;
builtin void SetSize(entity e, vector mins, vector maxs) = 4;
builtin void Break() = 6;
builtin float Random() = 7;
builtin void Sound(entity e, float channel, string sample, float volume, float attenuation) = 8;
builtin vector Normalize(vector v) = 9;
builtin void Error(string text, ...) = 10;
builtin void ObjectError(string text, ...) = 11;
builtin float VectorLength(vector v) = 12;
builtin float VectorToYaw(vector v) = 13;
builtin entity Spawn() = 14;
builtin void Remove(entity e) = 15;
builtin void TraceLine(vector start, vector end, float nomonsters, entity ignore) = 16;
builtin entity CheckClient() = 17;
builtin entity Find(entity start, .string field, string match) = 18;
builtin string precache_sound(string name) = 19;
builtin string precache_model(string name) = 20;
builtin void StuffText(entity client, string text) = 21;
builtin entity FindRadius(vector origin, float radius) = 22;
builtin void BroadcastPrint(string text, ...) = 23;
builtin void ClientPrint(entity client, string text, ...) = 24;
builtin void DevPrint(string text, ...) = 25;
builtin string FloatToString(float f) = 26;
builtin string VectorToString(vector v) = 27;
builtin void DumpAll() = 28;
builtin void TraceOn() = 29;
builtin void TraceOff() = 30;
builtin void DumpEntity(entity e) = 31;
builtin float WalkMove(float yaw, float distance) = 32;
builtin float DropToFloor() = 34;
builtin void LightStyle(float style, string pattern) = 35;
builtin float NearestInt(float f) = 36;
builtin float Floor(float f) = 37;
builtin float Ceil(float f) = 38;
builtin float CheckBottom(entity e) = 40;
builtin float PointContents(vector point) = 41;
builtin float Abs(float f) = 43;
builtin vector Aim(entity e, float speed) = 44;
builtin float CvarValue(string name) = 45;
builtin void LocalCommand(string text) = 46;
builtin entity NextEntity(entity e) = 47;
builtin void Particle(vector origin, vector direction, float colour, float count) = 48;
builtin void ChangeYaw() = 49;
builtin vector VectorToAngles(vector v) = 51;
builtin void WriteByte(float dest, float value) = 52;
builtin void WriteChar(float dest, float value) = 53;
builtin void WriteShort(float dest, float value) = 54;
builtin void WriteLong(float dest, float value) = 55;
builtin void WriteCoord(float dest, float value) = 56;
builtin void WriteAngle(float dest, float value) = 57;
builtin void WriteString(float dest, string value) = 58;
builtin void WriteEntity(float dest, entity value) = 59;
builtin void MoveToGoal(float distance) = 67;
builtin string PrecacheFile(string name) = 68;
builtin void MakeStatic(entity e) = 69;
builtin void ChangeLevel(string map) = 70;
builtin void CvarSet(string name, string value) = 72;
builtin void CenterPrint(entity client, string text, ...) = 73;
builtin void AmbientSound(vector position, string sample, float volume, float attenuation) = 74;
builtin void SetSpawnParms(entity client) = 78;
builtin string ZoneString(string s) = 79;
builtin void ZoneFree(string s) = 80;
builtin float StringLength(string s) = 81;
builtin string StringConcat(string s, string text, ...) = 82;
builtin string Substring(string s, float start, float length) = 83;
builtin float StringToFloat(string s) = 84;
builtin vector StringToVector(string s) = 85;
builtin float FileOpen(string name, float mode) = 86;
builtin void FileClose(float handle) = 87;
builtin string FileGetLine(float handle) = 88;
builtin void FilePutString(float handle, string text, ...) = 89;
builtin vector RandomVector() = 90;
builtin float EntityCount(float selector) = 91;
builtin float StringPrefix(string text, string prefix) = 92;
builtin vector ScanString(string text, string format) = 93;
builtin string VerticalText(string s) = 94;
builtin float SetNumberedGlobal(string base, float number, string value) = 95;
builtin void ClientCommand(entity client, string text) = 96;
builtin string CvarString(string name) = 97;
builtin float CheckExtension(string name) = 99;
builtin float CanSee(entity target, entity viewer) = 100;
builtin float CanSeeFromSelf(entity target) = 101;
builtin float AngleMod(float angle) = 102;
builtin void RadiusDamage(entity inflictor, entity attacker, float damage, ...) = 103;
builtin void ShowLmp(string label, string picture, float x, float y, float alignment) = 104;
builtin void HideLmp(string label) = 105;
builtin void MoveLmp(string label, float x, float y, float alignment) = 106;
builtin void UpdateLmp(string label, string picture) = 107;
builtin void ShowLmpTo(string label, string picture, float x, float y, float alignment, entity client) = 108;
builtin void HideLmpFor(string label, entity client) = 109;
builtin void MoveLmpFor(string label, float x, float y, float alignment, entity client) = 110;
builtin void UpdateLmpFor(string label, string picture, entity client) = 111;
builtin string ReadIniValue(string file, string section, string key) = 112;
builtin void CustomEffect(vector a, vector b, ...) = 113;
builtin string LoadTextFile(string name) = 114;
builtin string FindInTextFile(string text) = 115;
builtin void TempEntity(float type, vector origin, ...) = 116;
)";

// --- syntax tree ----------------------------------------------------------

struct Expr {
    // The kind fixes the layout of kids: Member holds the object, Call the callee followed by its
    // arguments, Binary the left and right operand, Assign the target and then the value, Unary
    // and Incr their one operand. Number, Vector, String, Name and FieldRef have none.
    enum Kind { Number, Vector, String, Name, FieldRef, Member, Call, Unary, Binary, Assign, Incr } kind;
    int line = 0;
    std::string text;               // name, operator, member name
    float v[3] = {0, 0, 0};
    // A leaf counts as 1 and Parser::Grown raises it for nodes with kids. The generator walks the
    // tree by recursion, and so does its destruction, so this height limits how deep both can go.
    int depth = 1;                  // height of the tree below, bounded so nothing recurses without end
    std::vector<std::unique_ptr<Expr>> kids;
};
using ExprP = std::unique_ptr<Expr>;

struct Stmt;
using StmtP = std::unique_ptr<Stmt>;

// init stays null when the declaration gives no value, and the generator then emits no store for
// the name. The line is that of the name itself, so errors in a list spread over several lines
// point at the right one.
struct LocalDecl {
    int type;
    std::string name;
    ExprP init;
    int line;
};

// Which members are used depends on kind, and a null expression carries meaning: a For without e1
// has no test, and a Return without e1 returns nothing. State uses e1 for the frame and e2 for the
// function.
struct Stmt {
    enum Kind { Block, ExprStmt, Local, If, While, DoWhile, For, Return, Break, Continue, State, Empty } kind;
    int line = 0;
    std::vector<StmtP> body;        // block statements; for If: [then, else]; loops: [body]; For: [init, body]
    std::vector<LocalDecl> locals;
    ExprP e1, e2, e3;               // condition / value / for: cond, step
};

struct Param {
    int type;
    std::string name;
};

// Stands for built-ins, prototypes and full functions alike. A built-in has a number and no body;
// a prototype has neither until its definition fills in body and sets defined, and Parser::Program
// refuses one that stays undefined.
struct FuncDecl {
    int line = 0;
    int ret = tVoid;
    std::string name;
    std::vector<Param> params;
    bool varargs = false;
    bool builtin = false;
    int number = 0;
    bool defined = false;
    StmtP body;
};

// --- parser ---------------------------------------------------------------

struct GlobalSym {
    // func is the index into Parser::funcs for a Func and -1 otherwise; an index survives the
    // vector growing, where a pointer would not. A line of 0 marks names that have no place in the
    // source: system globals and the standard built-ins.
    enum Kind { Var, Const, Func, System } kind;
    int type;
    int line;
    int func = -1;
};

struct TopItem {
    std::string text;   // assembly line
    int line;
};

// Recursive descent over the token list. Global declarations become assembly lines in top straight
// away, while function bodies stay as trees in funcs, because they may use names declared further
// down. The Generator reads funcs, globals and fields after Program has returned.
class Parser {
public:
    explicit Parser(std::vector<Token> toks) : t_(std::move(toks)) {}

    // In order of first declaration, which is also the order in which CompileText generates the
    // functions. Entries are not moved or removed, since GlobalSym::func refers to them by index.
    std::vector<FuncDecl> funcs;
    std::vector<TopItem> top;       // assembly for declarations, in source order
    std::map<std::string, GlobalSym> globals;
    std::map<std::string, int> fields;   // name -> type (components included)
    // Holds only fields declared in the source. A name found in fields but not here came from the
    // standard or enhanced layout, and TopLevel words its duplicate message by that difference.
    std::map<std::string, int> field_lines;

    void Program();
    // Looking past the end gives the kEnd token again, so lookahead needs no bounds check of its
    // own. The reference stays valid after Next, because t_ does not change once parsing has
    // begun.
    const Token &Peek(size_t k = 0) const { return t_[std::min(p_ + k, t_.size() - 1)]; }

private:
    std::vector<Token> t_;
    size_t p_ = 0;
    int nesting_ = 0;
    std::vector<std::pair<std::string, int>> later_functions_, later_fields_;   // initial values to check

    // Bounds the parser's recursion (parentheses, blocks, prefix operators).
    struct Nest {
        // A guard object: the count goes up while a Statement, Assignment or UnaryExpr call is
        // active and down again when it returns, by whatever path.
        Parser &p;
        Nest(Parser &parser, int line) : p(parser) {
            if (++p.nesting_ > kMaxNesting) Fail(line, "nested too deeply");
        }
        ~Nest() { p.nesting_--; }
    };
    // One pair of parentheses costs two counts, since it passes through Assignment and UnaryExpr,
    // so about 200 nested pairs reach the limit. A long else-if chain counts as well, because each
    // else parses its statement inside the one before.
    static constexpr int kMaxNesting = 400;
    // Chains such as a + b + c grow in a loop, which nesting_ does not see, but each operator
    // makes the tree one higher. With plain operands, 999 plus signs give a height of 1000 and
    // pass; one more fails.
    static constexpr int kMaxDepth = 1000;
    // Finishes a node whose kids are in place: its height is bounded too, for
    // long operator chains that the parser builds without recursing.
    void Grown(Expr &e) {
        // Must run after the last kid is in place, as the height is taken from the kids present
        // now. One level is enough, because each kid was finished the same way earlier.
        for (auto &k : e.kids) e.depth = std::max(e.depth, k->depth + 1);
        if (e.depth > kMaxDepth) Fail(e.line, "expression too long or nested too deeply");
    }

    // Does not step past the final kEnd token, so repeated calls at the end keep returning it and
    // p_ stays a valid index.
    const Token &Next() {
        const Token &t = t_[p_];
        if (p_ + 1 < t_.size()) p_++;
        return t;
    }
    // The kind is compared along with the text; a string literal holding ";" would otherwise pass
    // for the punctuation mark.
    bool IsPunct(const char *s, size_t k = 0) const { return Peek(k).kind == kPunct && Peek(k).text == s; }
    bool Accept(const char *s) {
        if (!IsPunct(s)) return false;
        Next();
        return true;
    }
    void Expect(const char *s) {
        if (!Accept(s)) Fail(Peek().line, std::string("expected '") + s + "'" + Near());
    }
    std::string Near() const {
        const Token &t = Peek();
        if (t.kind == kEnd) return " at the end of the file";
        if (t.kind == kString) return " before a string";
        return " before '" + t.text + "'";
    }
    std::string Ident(const char *what) {
        if (Peek().kind != kIdent) Fail(Peek().line, std::string("expected ") + what + Near());
        std::string s = Next().text;
        // Double underscores are reserved for names the generator makes up: temporaries such as
        // __t0, labels such as __L0 and renamed locals such as x__1. Allowing them in source would
        // let a user's name collide with one of those.
        if (s.find("__") != std::string::npos) Fail(Peek().line, "names may not contain '__': '" + s + "'");
        return s;
    }
    // Gives -1 for a word that is no type. Field and pointer are missing on purpose of syntax: a
    // field type is written with a leading dot, and pointers exist only inside generated code.
    static int TypeWord(const std::string &s) {
        static const std::pair<const char *, int> types[] = {{"void", tVoid}, {"float", tFloat}, {"vector", tVector},
                                                             {"string", tString}, {"entity", tEntity},
                                                             {"function", tFunction}};
        for (auto &p : types)
            if (s == p.first) return p.second;
        return -1;
    }
    bool AtType() const { return Peek().kind == kIdent && TypeWord(Peek().text) >= 0; }
    // The type after the dot is checked but not kept: ".float" and ".string" both become tField.
    // Code that receives a field value therefore cannot tell what kind of field it names.
    int Type() {
        if (Accept(".")) {
            if (!AtType()) Fail(Peek().line, "expected a type after '.'" + Near());
            Next();
            return tField;
        }
        if (!AtType()) Fail(Peek().line, "expected a type" + Near());
        return TypeWord(Next().text);
    }

    void Declare(const std::string &name, GlobalSym s) {
        auto it = globals.find(name);
        if (it != globals.end()) {
            if (it->second.kind == GlobalSym::System) Fail(s.line, "duplicate name '" + name + "' (a system global)");
            if (it->second.line == 0) Fail(s.line, "duplicate name '" + name + "' (a standard built-in)");
            Fail(s.line, "duplicate name '" + name + "' (first defined on line " + std::to_string(it->second.line) + ")");
        }
        globals[name] = s;
    }
    std::string InitValue(int type, int line);
    std::vector<Param> Params(bool &varargs, bool names);
    void TopLevel();
    StmtP Statement();
    StmtP Block();
    void LocalDecls(Stmt &s, int type);

    ExprP Expression();
    ExprP Assignment();
    ExprP BinaryLevel(int level);
    ExprP UnaryExpr();
    ExprP Postfix();
    ExprP Primary();
    ExprP Make(Expr::Kind k, int line, const std::string &text = "") {
        auto e = std::make_unique<Expr>();
        e->kind = k;
        e->line = line;
        e->text = text;
        return e;
    }
};

std::string FloatText(float f) {
    char buf[48];
    if (f == 0 && std::signbit(f)) return "-0";
    if (std::floor(f) == f && std::fabs(f) < 1e9f) snprintf(buf, sizeof buf, "%.0f", double(f));
    else snprintf(buf, sizeof buf, "%.9g", double(f));
    return buf;
}

std::string QuoteString(const std::string &s) {
    std::string q = "\"";
    for (char c : s) {
        switch (c) {
        case '\n': q += "\\n"; break;
        case '\t': q += "\\t"; break;
        case '\r': q += "\\r"; break;
        case '"': q += "\\\""; break;
        case '\\': q += "\\\\"; break;
        default: q += c;
        }
    }
    return q + "\"";
}

std::string VectorText(const float *v) {
    return "'" + FloatText(v[0]) + " " + FloatText(v[1]) + " " + FloatText(v[2]) + "'";
}

// A constant initial value, written as the assembler's value text.
std::string Parser::InitValue(int type, int line) {
    const Token &t = Peek();
    switch (type) {
    case tFloat: {
        // The minus sign is a separate token for floats and is folded in here, so "-5" yields the
        // text "-5". Vectors need no such step, since their signs are inside the quotes.
        bool neg = Accept("-");
        if (Peek().kind != kNumber) Fail(line, "a float global needs a number" + Near());
        float f = Next().v[0];
        return FloatText(neg ? -f : f);
    }
    case tVector:
        if (t.kind != kVector) Fail(line, "a vector global needs a vector such as '0 0 1'" + Near());
        return VectorText(Next().v);
    case tString:
        if (t.kind != kString) Fail(line, "a string global needs a string" + Near());
        return QuoteString(Next().text);
    case tEntity:
        if (t.kind == kIdent && t.text == "world") { Next(); return "world"; }
        Fail(line, "an entity global can only start as world");
    case tFunction:
        if (t.kind != kIdent) Fail(line, "a function global needs a function name" + Near());
        later_functions_.push_back({t.text, line});   // may be defined further down
        return Next().text;
    case tField:
        if (!Accept(".")) Fail(line, "a field global needs a field such as .health" + Near());
        // The name is noted before Ident has checked it. That does no harm, as Ident fails at once
        // if the token is not a name, and the list is not looked at until the whole source is
        // parsed.
        later_fields_.push_back({Peek().text, line});
        return "." + Ident("a field name");
    default:
        Fail(line, std::string("a ") + TypeText(type) + " cannot have an initial value");
    }
}

// names says whether parameters must be named: functions need it for their bodies, while built-ins
// may list types alone. An empty list can be written as () or (void), and "..." has to come last
// because only a closing parenthesis may follow it.
std::vector<Param> Parser::Params(bool &varargs, bool names) {
    std::vector<Param> ps;
    varargs = false;
    Expect("(");
    if (Accept(")")) return ps;
    // The closing parenthesis is checked as well, so that "(void x)" goes on to the loop and gets
    // the proper message that a parameter cannot be void.
    if (Peek().kind == kIdent && Peek().text == "void" && IsPunct(")", 1)) {
        Next();
        Next();
        return ps;
    }
    for (;;) {
        if (Accept("...")) {
            varargs = true;
            Expect(")");
            break;
        }
        int line = Peek().line;
        Param p;
        p.type = Type();
        if (p.type == tVoid) Fail(line, "a parameter cannot be void");
        if (Peek().kind == kIdent) p.name = Ident("a parameter name");
        else if (names) Fail(line, "expected a parameter name" + Near());
        for (auto &q : ps)
            if (!p.name.empty() && q.name == p.name) Fail(line, "duplicate name '" + p.name + "' (a parameter)");
        ps.push_back(p);
        if (ps.size() > size_t(kProgMaxParms)) Fail(line, "too many parameters (at most 8)");
        if (Accept(",")) continue;
        Expect(")");
        break;
    }
    return ps;
}

void Parser::Program() {
    // System globals go in before any source is read, so a declaration reusing one of their names
    // is refused by Declare, and "name = value;" can find them.
    for (auto &s : ProgSystemGlobals()) globals[s.name] = {GlobalSym::System, s.type, 0};
    while (Peek().kind != kEnd) TopLevel();
    // These checks wait until the end because an initial value may name a function or field that
    // is declared later in the source.
    for (auto &n : later_functions_) {
        auto it = globals.find(n.first);
        if (it == globals.end() || it->second.kind != GlobalSym::Func) Fail(n.second, "undefined function '" + n.first + "'");
    }
    for (auto &n : later_fields_)
        if (!fields.count(n.first)) Fail(n.second, "undefined field '" + n.first + "'");
    for (auto &f : funcs)
        if (!f.builtin && !f.defined) Fail(f.line, "function '" + f.name + "' is declared but never defined");
}

// Parses one declaration, choosing by its first token: const, builtin, a dot for fields, some
// other name for setting an existing global, and otherwise a type that starts a function or a list
// of globals.
void Parser::TopLevel() {
    int line = Peek().line;
    if (Accept(";")) return;
    if (Peek().kind == kIdent && Peek().text == "const") {
        Next();
        int type = Type();
        std::string name = Ident("a name");
        Expect("=");
        std::string value = InitValue(type, line);
        Expect(";");
        Declare(name, {GlobalSym::Const, type, line});
        top.push_back({std::string(".const ") + TypeText(type) + " " + name + " = " + value, line});
        return;
    }
    if (Peek().kind == kIdent && Peek().text == "builtin") {
        Next();
        FuncDecl f;
        f.line = line;
        f.builtin = true;
        f.ret = Type();
        f.name = Ident("a built-in name");
        f.params = Params(f.varargs, false);
        Expect("=");
        if (Peek().kind != kNumber) Fail(line, "expected the built-in's number" + Near());
        float num = Next().v[0];
        // The range is tested on the float, before the conversion to int, so a huge number cannot
        // overflow. Comparing with floor refuses fractions such as 1.5.
        if (num < 1 || num > 32767 || std::floor(num) != num) Fail(line, "built-in number must be 1..32767");
        f.number = int(num);
        Expect(";");
        // The index is the current size of funcs, so this must happen before the push_back below;
        // afterwards it would point one past the new entry.
        Declare(f.name, {GlobalSym::Func, tFunction, line, int(funcs.size())});
        std::string sig;
        for (auto &p : f.params) sig += (sig.empty() ? "" : ", ") + std::string(TypeText(p.type));
        top.push_back({".builtin " + f.name + "(" + sig + ") = " + std::to_string(f.number), line});
        funcs.push_back(std::move(f));
        return;
    }
    if (IsPunct(".")) {
        Next();
        int type = Type();
        if (type == tVoid || type == tField) Fail(line, std::string("a field cannot be a ") + TypeText(type));
        do {
            std::string name = Ident("a field name");
            // Registers one name. A vector field calls it four times, for the field and its three
            // float components, so ".vector origin" also makes origin_x usable and blocks a
            // separate field of that name. The assembly still gets one .field line.
            auto add = [&](const std::string &n, int t) {
                if (fields.count(n)) {
                    auto l = field_lines.find(n);
                    if (l == field_lines.end()) Fail(line, "duplicate name '" + n + "' (a field of the layout)");
                    Fail(line, "duplicate name '" + n + "' (first defined on line " + std::to_string(l->second) + ")");
                }
                fields[n] = t;
                field_lines[n] = line;
            };
            add(name, type);
            if (type == tVector)
                for (const char *c : {"_x", "_y", "_z"}) add(name + c, tFloat);
            top.push_back({std::string(".field ") + TypeText(type) + " " + name, line});
        } while (Accept(","));
        Expect(";");
        return;
    }
    if (Peek().kind == kIdent && !AtType()) {
        // `name = value;` gives an existing global (a callback, say) its initial value.
        std::string name = Ident("a declaration");
        auto it = globals.find(name);
        if (it == globals.end()) Fail(line, "undefined name '" + name + "'");
        if (it->second.kind == GlobalSym::Func || it->second.kind == GlobalSym::Const)
            Fail(line, "'" + name + "' cannot be given a value");
        Expect("=");
        std::string value = InitValue(it->second.type, line);
        Expect(";");
        top.push_back({".set " + name + " " + value, line});
        return;
    }
    int type = Type();
    std::string name = Ident("a name");
    if (IsPunct("(")) {
        FuncDecl f;
        f.line = line;
        f.ret = type;
        f.name = name;
        f.params = Params(f.varargs, true);
        if (f.varargs) Fail(line, "only built-ins take '...'");
        if (type == tField) Fail(line, "a function cannot return a field");
        auto it = globals.find(name);
        int index;
        // Only a prototype still waiting for its body may be repeated. Built-ins and finished
        // functions take the other branch, where Declare reports the duplicate.
        if (it != globals.end() && it->second.kind == GlobalSym::Func && !funcs[size_t(it->second.func)].builtin &&
            !funcs[size_t(it->second.func)].defined) {
            // A definition after a prototype: the two must agree.
            index = it->second.func;
            FuncDecl &proto = funcs[size_t(index)];
            bool same = proto.ret == f.ret && proto.params.size() == f.params.size();
            for (size_t k = 0; same && k < f.params.size(); k++) same = proto.params[k].type == f.params[k].type;
            if (!same) Fail(line, "'" + name + "' does not match its declaration on line " + std::to_string(proto.line));
            // Only the types had to match, so the parameter names are taken from the newer
            // declaration; the body that follows uses those and not the prototype's.
            proto.params = f.params;
        } else {
            Declare(name, {GlobalSym::Func, tFunction, line, int(funcs.size())});
            index = int(funcs.size());
            funcs.push_back(std::move(f));
        }
        if (Accept(";")) return;
        // Fetched after the push_back above, which may have moved the elements. The reference
        // holds during Block, because statements do not add functions.
        FuncDecl &fd = funcs[size_t(index)];
        fd.line = line;
        fd.body = Block();
        fd.defined = true;
        return;
    }
    if (type == tVoid) Fail(line, "a global cannot be void");
    for (;;) {
        // Taken anew for each name in the list, so "float a, b;" spread over two lines gives each
        // global its own line in messages and in the assembly's line table.
        int l = Peek().line;
        std::string value;
        if (Accept("=")) value = " = " + InitValue(type, l);
        Declare(name, {GlobalSym::Var, type, l});
        top.push_back({std::string(".global ") + TypeText(type) + " " + name + value, l});
        if (!Accept(",")) break;
        name = Ident("a name");
    }
    Expect(";");
}

// Called directly for a function body and through Statement for inner blocks. The end-of-file test
// is needed because Next would stay on kEnd, and because the message can name the line where the
// block began.
StmtP Parser::Block() {
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::Block;
    s->line = Peek().line;
    Expect("{");
    while (!IsPunct("}")) {
        if (Peek().kind == kEnd) Fail(s->line, "block has no closing '}'");
        s->body.push_back(Statement());
    }
    Next();
    return s;
}

void Parser::LocalDecls(Stmt &s, int type) {
    if (type == tVoid) Fail(s.line, "a local cannot be void");
    do {
        LocalDecl d;
        d.line = Peek().line;
        d.type = type;
        d.name = Ident("a name");
        if (Accept("=")) d.init = Assignment();
        s.locals.push_back(std::move(d));
    } while (Accept(","));
}

// Keywords are recognised here by their text at the start of a statement; the lexer hands them
// over as ordinary names. Whatever matches no keyword or type is parsed as an expression
// statement.
StmtP Parser::Statement() {
    Nest nest(*this, Peek().line);
    auto s = std::make_unique<Stmt>();
    s->line = Peek().line;
    const Token &t = Peek();
    auto word = [&](const char *w) { return t.kind == kIdent && t.text == w; };
    if (IsPunct("{")) return Block();
    if (Accept(";")) { s->kind = Stmt::Empty; return s; }
    // A leading dot is ambiguous: ".float f;" declares a local that holds a field, while ".health"
    // is an expression naming one. The token after the dot decides.
    if (AtType() || (IsPunct(".") && Peek(1).kind == kIdent && TypeWord(Peek(1).text) >= 0)) {
        s->kind = Stmt::Local;
        LocalDecls(*s, Type());
        Expect(";");
        return s;
    }
    if (word("if")) {
        Next();
        s->kind = Stmt::If;
        Expect("(");
        s->e1 = Expression();
        Expect(")");
        s->body.push_back(Statement());
        // The innermost if still being parsed takes the else, so in "if (a) if (b) x(); else y();"
        // the else belongs to the test of b.
        if (Peek().kind == kIdent && Peek().text == "else") {
            Next();
            s->body.push_back(Statement());
        }
        return s;
    }
    if (word("while")) {
        Next();
        s->kind = Stmt::While;
        Expect("(");
        s->e1 = Expression();
        Expect(")");
        s->body.push_back(Statement());
        return s;
    }
    if (word("do")) {
        Next();
        s->kind = Stmt::DoWhile;
        s->body.push_back(Statement());
        if (!(Peek().kind == kIdent && Peek().text == "while")) Fail(Peek().line, "expected 'while' after the do body");
        Next();
        Expect("(");
        s->e1 = Expression();
        Expect(")");
        Expect(";");
        return s;
    }
    if (word("for")) {
        Next();
        s->kind = Stmt::For;
        Expect("(");
        // The first clause becomes a statement of its own, Empty when left out, so body[0] is
        // present for every For and the generator can run it like any other statement.
        auto init = std::make_unique<Stmt>();
        init->line = Peek().line;
        init->kind = Stmt::Empty;
        if (AtType()) {
            init->kind = Stmt::Local;
            LocalDecls(*init, Type());
        } else if (!IsPunct(";")) {
            init->kind = Stmt::ExprStmt;
            init->e1 = Expression();
        }
        Expect(";");
        if (!IsPunct(";")) s->e1 = Expression();
        Expect(";");
        if (!IsPunct(")")) s->e3 = Expression();
        Expect(")");
        s->body.push_back(std::move(init));
        s->body.push_back(Statement());
        return s;
    }
    if (word("return")) {
        Next();
        s->kind = Stmt::Return;
        if (!IsPunct(";")) s->e1 = Expression();
        Expect(";");
        return s;
    }
    if (word("break") || word("continue")) {
        s->kind = word("break") ? Stmt::Break : Stmt::Continue;
        Next();
        Expect(";");
        return s;
    }
    if (word("state")) {
        Next();
        s->kind = Stmt::State;
        Expect("(");
        s->e1 = Assignment();
        Expect(",");
        s->e2 = Assignment();
        Expect(")");
        Expect(";");
        return s;
    }
    if (word("else")) Fail(t.line, "'else' without 'if'");
    s->kind = Stmt::ExprStmt;
    s->e1 = Expression();
    Expect(";");
    return s;
}

ExprP Parser::Expression() { return Assignment(); }

// The right side calls Assignment again, so "a = b = 3" groups as a = (b = 3). The left side may
// be any expression at this point; "a + b = c" parses and is refused later by Generator::AssignTo.
ExprP Parser::Assignment() {
    Nest nest(*this, Peek().line);
    ExprP lhs = BinaryLevel(0);
    static const char *const ops[] = {"=", "+=", "-=", "*=", "/=", "&=", "|="};
    for (const char *op : ops)
        if (IsPunct(op)) {
            int line = Next().line;
            ExprP e = Make(Expr::Assign, line, op);
            e->kids.push_back(std::move(lhs));
            e->kids.push_back(Assignment());
            Grown(*e);
            return e;
        }
    // A trailing ++ applies to the whole expression before it, not just to the last operand: "a +
    // b++" is read as (a + b)++, which AssignTo then refuses as a target.
    if (IsPunct("++") || IsPunct("--")) {
        const Token &t = Next();
        ExprP e = Make(Expr::Incr, t.line, t.text);
        e->kids.push_back(std::move(lhs));
        Grown(*e);
        return e;
    }
    return lhs;
}

// Operators of one level are joined in the loop and tighter ones by the call for level + 1, with
// unary expressions below the last level. In "2 + 3 * 4" the right side of the plus is parsed one
// level down and comes back as 3 * 4.
ExprP Parser::BinaryLevel(int level) {
    static const std::vector<std::vector<const char *>> levels = {
        {"||"}, {"&&"}, {"|"}, {"&"}, {"==", "!="}, {"<", "<=", ">", ">="}, {"+", "-"}, {"*", "/"}};
    if (level >= int(levels.size())) return UnaryExpr();
    ExprP lhs = BinaryLevel(level + 1);
    for (;;) {
        const char *found = nullptr;
        for (const char *op : levels[size_t(level)])
            if (IsPunct(op)) found = op;
        if (!found) return lhs;
        int line = Next().line;
        ExprP e = Make(Expr::Binary, line, found);
        e->kids.push_back(std::move(lhs));
        e->kids.push_back(BinaryLevel(level + 1));
        Grown(*e);
        // The finished node becomes the left operand of the next round, which makes operators
        // group from the left: 10 - 4 - 3 is (10 - 4) - 3 = 3.
        lhs = std::move(e);
    }
}

// Prefix operators take another unary expression, so they stack, and they bind tighter than binary
// operators but looser than member access and calls: "-e.speed" negates the field's value.
ExprP Parser::UnaryExpr() {
    Nest nest(*this, Peek().line);
    if (IsPunct("!") || IsPunct("-") || IsPunct("+")) {
        const Token &t = Next();
        ExprP e = Make(Expr::Unary, t.line, t.text);
        e->kids.push_back(UnaryExpr());
        Grown(*e);
        return e;
    }
    if (IsPunct("++") || IsPunct("--")) {
        const Token &t = Next();
        ExprP e = Make(Expr::Incr, t.line, t.text);
        e->kids.push_back(UnaryExpr());
        Grown(*e);
        return e;
    }
    return Postfix();
}

// Member accesses and calls are applied left to right by wrapping the expression built so far, so
// "e.owner.think()" becomes a Call whose callee is the Member think of the Member owner of e.
ExprP Parser::Postfix() {
    ExprP e = Primary();
    for (;;) {
        if (IsPunct(".")) {
            int line = Next().line;
            ExprP m = Make(Expr::Member, line, Ident("a field name"));
            m->kids.push_back(std::move(e));
            Grown(*m);
            e = std::move(m);
        } else if (IsPunct("(")) {
            int line = Next().line;
            ExprP c = Make(Expr::Call, line);
            c->kids.push_back(std::move(e));
            if (!Accept(")")) {
                for (;;) {
                    // Arguments are parsed with Assignment, which leaves commas alone, so a comma
                    // separates arguments.
                    c->kids.push_back(Assignment());
                    if (Accept(",")) continue;
                    Expect(")");
                    break;
                }
            }
            Grown(*c);
            e = std::move(c);
        } else {
            return e;
        }
    }
}

ExprP Parser::Primary() {
    const Token &t = Peek();
    int line = t.line;
    switch (t.kind) {
    case kNumber: {
        ExprP e = Make(Expr::Number, line);
        e->v[0] = Next().v[0];
        return e;
    }
    case kVector: {
        ExprP e = Make(Expr::Vector, line);
        const Token &v = Next();
        for (int k = 0; k < 3; k++) e->v[k] = v.v[k];
        return e;
    }
    case kString: {
        // The node takes the line of the first piece. Joining happens in expressions; the initial
        // value of a global takes a single literal.
        ExprP e = Make(Expr::String, line, Next().text);
        while (Peek().kind == kString) e->text += Next().text;   // adjacent literals join
        return e;
    }
    case kIdent:
        return Make(Expr::Name, line, Ident("a name"));
    case kPunct:
        if (Accept("(")) {
            ExprP e = Expression();
            Expect(")");
            return e;
        }
        if (Accept(".")) return Make(Expr::FieldRef, line, Ident("a field name"));
        [[fallthrough]];
    default:
        Fail(line, "expected an expression" + Near());
    }
}

// --- code generation ------------------------------------------------------

struct Value {
    std::string ref;    // assembly operand text
    int type = tVoid;
    bool boolean = false;   // known to be 0 or 1 (a comparison or a NOT)
};

struct LocalSym {
    std::string asm_name;
    int type;
};

// Walks the parsed trees and writes assembly text. Statement handles control flow, Eval returns a
// Value saying where a result can be read, and AssignTo stores one. It needs a Parser whose
// Program has finished, since names are looked up in the complete tables.
class Generator {
public:
    explicit Generator(Parser &p) : p_(p) {}
    std::string text;
    std::vector<int> lines;   // assembly line (1-based) -> Rill line

    // One call must add exactly one line of text, because lines is indexed by assembly line
    // number. A newline inside s would shift the mapping of later errors; QuoteString escapes
    // newlines for that reason.
    void Emit(int line, const std::string &s) {
        text += s;
        text += '\n';
        lines.push_back(line);
    }
    void Function(FuncDecl &f);

private:
    Parser &p_;
    FuncDecl *fn_ = nullptr;
    std::vector<std::map<std::string, LocalSym>> scopes_;
    std::set<std::string> used_;               // assembly names taken in this function
    // Released temporaries by type. They are kept apart because a temporary's type is fixed by its
    // .local line, so one made for a float cannot be reused for a vector.
    std::map<int, std::vector<std::string>> free_temps_;
    // Temporaries in use, as a stack. Code takes a Mark, evaluates, and calls Release with it,
    // which frees what was taken since. A Value resting on such a temporary must not be read after
    // that, as the next Temp may hand out the same name.
    std::vector<std::pair<int, std::string>> busy_temps_;
    int temp_count_ = 0;
    // Unlike the temporary counter, this one is not reset between functions, so label names are
    // unique across the whole program.
    int label_count_ = 0;
    std::vector<std::pair<std::string, std::string>> loops_;   // (continue, break) labels

    std::string Label() { return "__L" + std::to_string(label_count_++); }
    void Place(int line, const std::string &label) { Emit(line, label + ":"); }
    void Op(int line, const std::string &s) { Emit(line, "    " + s); }

    std::string AsmLocal(const std::string &name, int type, int line);
    bool Taken(const std::string &n, int type) const;
    const Expr *stmt_expr_ = nullptr;   // the expression a statement consists of
    Value Temp(int type, int line);
    size_t Mark() const { return busy_temps_.size(); }
    void Release(size_t mark) {
        while (busy_temps_.size() > mark) {
            free_temps_[busy_temps_.back().first].push_back(busy_temps_.back().second);
            busy_temps_.pop_back();
        }
    }
    const LocalSym *FindLocal(const std::string &name) const {
        // Searched from the innermost scope outwards, so an inner local hides an outer one or a
        // parameter of the same name.
        for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
            auto f = it->find(name);
            if (f != it->end()) return &f->second;
        }
        return nullptr;
    }
    int FieldType(const std::string &name, int line) const {
        auto it = p_.fields.find(name);
        if (it == p_.fields.end()) Fail(line, "undefined field '" + name + "'");
        return it->second;
    }

    void Statement(Stmt &s);
    void Locals(Stmt &s);
    void JumpIfFalse(Expr &e, const std::string &label);
    void JumpIfTrue(Expr &e, const std::string &label);
    Value Eval(Expr &e, const std::string &hint = "");
    Value Truth(const Value &v, int line);
    Value Call(Expr &e);
    Value AssignTo(Expr &target, const Value &v, int line);
    Value BinaryOp(const std::string &op, const Value &a, const Value &b, int line, const std::string &hint);
    Value Component(const Value &v, const std::string &axis, int line);
};

// Whether an assembly name is taken in the function: by a local already
// placed, or by a global (vector globals also own NAME_x, NAME_y, NAME_z).
// Locals shadow globals in the assembly, so they must never share a name.
bool Generator::Taken(const std::string &n, int type) const {
    auto one = [&](const std::string &m) {
        if (used_.count(m) || p_.globals.count(m) || m == "return" || m.rfind("parm", 0) == 0) return true;
        if (m.size() > 2 && m[m.size() - 2] == '_' && (m.back() == 'x' || m.back() == 'y' || m.back() == 'z')) {
            auto g = p_.globals.find(m.substr(0, m.size() - 2));
            if (g != p_.globals.end() && g->second.type == tVector && g->second.kind != GlobalSym::Func) return true;
        }
        return false;
    };
    if (one(n)) return true;
    if (type == tVector)
        for (const char *c : {"_x", "_y", "_z"})
            if (one(n + c)) return true;
    return false;
}

// Scopes exist only in Rill; a function's assembly has one flat set of names. used_ therefore
// keeps names after their block has ended, and two sibling blocks that each declare "float i" get
// i and i__1.
std::string Generator::AsmLocal(const std::string &name, int type, int line) {
    auto taken = [&](const std::string &n) { return Taken(n, type); };
    std::string asm_name = name;
    for (int k = 1; taken(asm_name); k++) asm_name = name + "__" + std::to_string(k);
    used_.insert(asm_name);
    // A vector local also occupies its component names, so a later local called v_x cannot land on
    // a part of the vector v.
    if (type == tVector)
        for (const char *c : {"_x", "_y", "_z"}) used_.insert(asm_name + c);
    Emit(line, std::string("    .local ") + TypeText(type) + " " + asm_name);
    return asm_name;
}

// Reuses a free temporary of the type or declares a new one on the spot. The caller must be inside
// a Mark and Release pair, or the temporary stays taken until the function ends.
Value Generator::Temp(int type, int line) {
    auto &pool = free_temps_[type];
    std::string name;
    if (!pool.empty()) {
        name = pool.back();
        pool.pop_back();
    } else {
        name = "__t" + std::to_string(temp_count_++);
        used_.insert(name);
        Emit(line, std::string("    .local ") + TypeText(type) + " " + name);
    }
    busy_temps_.push_back({type, name});
    return {name, type};
}

// Tells variables from literals by the first character: numbers, strings, vectors and field
// references start with a digit, sign, quote or dot. Only a variable has _x, _y and _z names to
// refer to.
bool IsName(const std::string &ref) { return !ref.empty() && IsIdentStart(ref[0]); }

Value Generator::Component(const Value &v, const std::string &axis, int line) {
    if (v.type != tVector) Fail(line, std::string("'.") + axis + "' of a " + TypeText(v.type));
    if (IsName(v.ref)) return {v.ref + "_" + axis, tFloat};
    Value t = Temp(tVector, line);
    Op(line, "STORE_V " + v.ref + ", " + t.ref);
    return {t.ref + "_" + axis, tFloat};
}

// Normalises a value to 0 or 1, as && and || promise such a result. A float 5 becomes 1 through
// NE_F with 0; other types use their NOT followed by NOT_F, where the second turns the inverted
// answer round.
Value Generator::Truth(const Value &v, int line) {
    if (v.boolean) return v;
    Value t = Temp(tFloat, line);
    switch (v.type) {
    case tFloat: Op(line, "NE_F " + v.ref + ", 0, " + t.ref); break;
    case tVector: case tString: case tEntity: case tFunction:
        Op(line, std::string("NOT_") + Suffix(v.type) + " " + v.ref + ", " + t.ref);
        Op(line, "NOT_F " + t.ref + ", " + t.ref);
        break;
    case tField:
        Op(line, "NOT_FNC " + v.ref + ", " + t.ref);   // a raw word test
        Op(line, "NOT_F " + t.ref + ", " + t.ref);
        break;
    default: Fail(line, "a void value has no truth");
    }
    return t;
}

// Vectors and strings are first reduced to a float by the NOT of their type. That inverts the
// condition, which is why this branch jumps with IF where the plain one uses IFNOT.
void Generator::JumpIfFalse(Expr &e, const std::string &label) {
    size_t mark = Mark();
    Value v = Eval(e);
    if (v.type == tVector || v.type == tString) {
        Value t = Temp(tFloat, e.line);
        Op(e.line, std::string("NOT_") + Suffix(v.type) + " " + v.ref + ", " + t.ref);
        Op(e.line, "IF " + t.ref + ", " + label);
    } else {
        if (v.type == tVoid) Fail(e.line, "a void value has no truth");
        Op(e.line, "IFNOT " + v.ref + ", " + label);
    }
    Release(mark);
}

// The mirror image of JumpIfFalse, used at the foot of a do loop. The two must treat types alike,
// or the same condition would mean different things in while and do.
void Generator::JumpIfTrue(Expr &e, const std::string &label) {
    size_t mark = Mark();
    Value v = Eval(e);
    if (v.type == tVector || v.type == tString) {
        Value t = Temp(tFloat, e.line);
        Op(e.line, std::string("NOT_") + Suffix(v.type) + " " + v.ref + ", " + t.ref);
        Op(e.line, "IFNOT " + t.ref + ", " + label);
    } else {
        if (v.type == tVoid) Fail(e.line, "a void value has no truth");
        Op(e.line, "IF " + v.ref + ", " + label);
    }
    Release(mark);
}

// Picks the opcode from the operator and both types, with no implicit conversions: a pair that is
// not listed is an error. hint names a float variable that may receive the result directly; other
// result types ignore it.
Value Generator::BinaryOp(const std::string &op, const Value &a, const Value &b, int line, const std::string &hint) {
    auto mismatch = [&]() -> Value {
        Fail(line, std::string("cannot apply '") + op + "' to a " + TypeText(a.type) + " and a " + TypeText(b.type));
    };
    // The hint is passed on for float results only, so "v = a + b" on vectors goes through a
    // temporary and a store, while "x = a + b" on floats writes x in one instruction.
    auto out = [&](int type) { return hint.empty() || type != tFloat ? Temp(type, line) : Value{hint, tFloat}; };
    auto emit3 = [&](const char *code, int type) {
        Value r = out(type);
        Op(line, std::string(code) + " " + a.ref + ", " + b.ref + ", " + r.ref);
        std::string c = code;
        // Marks comparison results as already 0 or 1, which lets Truth skip its extra instruction
        // for conditions such as a < b && c < d.
        r.boolean = c.rfind("EQ_", 0) == 0 || c.rfind("NE_", 0) == 0 || c == "LT" || c == "LE" || c == "GT" || c == "GE";
        return r;
    };
    int ta = a.type, tb = b.type;
    if (op == "+" || op == "-") {
        if (ta == tFloat && tb == tFloat) return emit3(op == "+" ? "ADD_F" : "SUB_F", tFloat);
        if (ta == tVector && tb == tVector) return emit3(op == "+" ? "ADD_V" : "SUB_V", tVector);
        return mismatch();
    }
    if (op == "*") {
        if (ta == tFloat && tb == tFloat) return emit3("MUL_F", tFloat);
        // The product of two vectors is a float, the dot product: '1 2 3' * '4 5 6' is 4 + 10 + 18
        // = 32. Scaling by a float, on either side, gives a vector.
        if (ta == tVector && tb == tVector) return emit3("MUL_V", tFloat);
        if (ta == tFloat && tb == tVector) return emit3("MUL_FV", tVector);
        if (ta == tVector && tb == tFloat) return emit3("MUL_VF", tVector);
        return mismatch();
    }
    if (op == "/") {
        if (ta == tFloat && tb == tFloat) return emit3("DIV", tFloat);
        if (ta == tVector && tb == tFloat) {
            // A vector is divided by multiplying it with the reciprocal: '2 4 6' / 4 computes 1 /
            // 4 = 0.25 and then scales to '0.5 1 1.5'.
            Value inv = Temp(tFloat, line);
            Op(line, "DIV 1, " + b.ref + ", " + inv.ref);
            Value r = Temp(tVector, line);
            Op(line, "MUL_VF " + a.ref + ", " + inv.ref + ", " + r.ref);
            return r;
        }
        return mismatch();
    }
    if (op == "<" || op == "<=" || op == ">" || op == ">=") {
        if (ta != tFloat || tb != tFloat) return mismatch();
        return emit3(op == "<" ? "LT" : op == "<=" ? "LE" : op == ">" ? "GT" : "GE", tFloat);
    }
    if (op == "&" || op == "|") {
        if (ta != tFloat || tb != tFloat) return mismatch();
        return emit3(op == "&" ? "BITAND" : "BITOR", tFloat);
    }
    if (op == "==" || op == "!=") {
        bool same = ta == tb || (ta == tField && tb == tField);
        if (!same || ta == tVoid) return mismatch();
        bool eq = op == "==";
        switch (ta) {
        case tFloat: return emit3(eq ? "EQ_F" : "NE_F", tFloat);
        case tVector: return emit3(eq ? "EQ_V" : "NE_V", tFloat);
        case tEntity: case tField: return emit3(eq ? "EQ_E" : "NE_E", tFloat);
        case tFunction: return emit3(eq ? "EQ_FNC" : "NE_FNC", tFloat);
        case tString: {
            // NE_S answers the ordering (-1, 0, 1); a comparison here answers 1 or 0.
            Value r = emit3("EQ_S", tFloat);
            if (!eq) Op(line, "NOT_F " + r.ref + ", " + r.ref);
            r.boolean = true;
            return r;
        }
        default: return mismatch();
        }
    }
    Fail(line, "unknown operator '" + op + "'");
}

// Stores an already computed value and returns what the assignment itself is worth, so that "a = b
// = 3" can store on from b. The types must be equal; nothing is converted.
Value Generator::AssignTo(Expr &target, const Value &v, int line) {
    auto check = [&](int type) {
        if (v.type != type)
            Fail(line, std::string("cannot assign a ") + TypeText(v.type) + " to a " + TypeText(type));
    };
    if (target.kind == Expr::Name) {
        const LocalSym *l = FindLocal(target.text);
        std::string name;
        int type;
        if (l) {
            name = l->asm_name;
            type = l->type;
        } else {
            auto g = p_.globals.find(target.text);
            if (g == p_.globals.end()) Fail(line, "undefined name '" + target.text + "'");
            if (g->second.kind == GlobalSym::Func) Fail(line, "cannot assign to function '" + target.text + "'");
            if (g->second.kind == GlobalSym::Const) Fail(line, "cannot assign to constant '" + target.text + "'");
            name = target.text;
            type = g->second.type;
        }
        check(type);
        // When the value was computed straight into the variable through a hint, its ref is
        // already the name, and the store is left out.
        if (v.ref != name) Op(line, std::string("STORE_") + Suffix(type) + " " + v.ref + ", " + name);
        return {name, type};
    }
    if (target.kind == Expr::Member) {
        Expr &obj = *target.kids[0];
        std::string field = target.text;
        // A component of a vector field: `e.origin.z = ...` stores into the field's component.
        if (obj.kind == Expr::Member && (field == "x" || field == "y" || field == "z")) {
            size_t mark = Mark();
            Value e = Eval(*obj.kids[0]);
            if (e.type == tEntity) {
                std::string comp = obj.text + "_" + field;
                check(FieldType(comp, line));
                Value ptr = Temp(tPointer, line);
                Op(line, "ADDRESS " + e.ref + ", ." + comp + ", " + ptr.ref);
                Op(line, "STOREP_F " + v.ref + ", " + ptr.ref);
                Release(mark);
                return v;
            }
            Fail(line, "cannot assign to this");
        }
        if (field == "x" || field == "y" || field == "z") {
            // Handles a component of a vector variable, stored as v_x. If the name turns out to be
            // an entity, which may have a field called x, control falls through to the general
            // field store below.
            if (obj.kind == Expr::Name) {
                size_t mark = Mark();
                Value base = Eval(obj);
                // Releasing before base is used is fine, since evaluating a plain name takes no
                // temporary.
                Release(mark);
                if (base.type == tVector && IsName(base.ref)) {
                    check(tFloat);
                    std::string name = base.ref + "_" + field;
                    if (v.ref != name) Op(line, "STORE_F " + v.ref + ", " + name);
                    return {name, tFloat};
                }
            }
        }
        Value e = Eval(obj);
        if (e.type != tEntity) Fail(line, std::string("cannot assign to a member of a ") + TypeText(e.type));
        int type = FieldType(field, line);
        check(type);
        // Fields are written in two steps: ADDRESS puts a pointer to the entity's field in a
        // temporary, and STOREP writes through it. Reading needs just one INDIRECT.
        Value ptr = Temp(tPointer, line);
        Op(line, "ADDRESS " + e.ref + ", ." + field + ", " + ptr.ref);
        Op(line, std::string("STOREP_") + Suffix(type) + " " + v.ref + ", " + ptr.ref);
        return v;
    }
    Fail(line, "cannot assign to this");
}

Value Generator::Call(Expr &e) {
    Expr &callee = *e.kids[0];
    int line = e.line;
    const FuncDecl *known = nullptr;
    Value fn;
    // A local hides a function of the same name, so the callee counts as known only if no local
    // matches. Otherwise it is evaluated as an expression that has to yield a function.
    if (callee.kind == Expr::Name && !FindLocal(callee.text)) {
        auto g = p_.globals.find(callee.text);
        if (g != p_.globals.end() && g->second.kind == GlobalSym::Func) {
            known = &p_.funcs[size_t(g->second.func)];
            fn = {callee.text, tFunction};
        }
    }
    if (!known) {
        fn = Eval(callee);
        if (fn.type != tFunction) Fail(line, std::string("cannot call a ") + TypeText(fn.type));
    }
    size_t nargs = e.kids.size() - 1;
    if (nargs > size_t(kProgMaxParms)) Fail(line, "too many arguments (at most 8)");
    // Count and types can be checked only for a function called by its own name. With "..." the
    // declared parameters are still required and checked, while extra arguments may be of any type
    // that has a value.
    if (known) {
        size_t want = known->params.size();
        if (nargs < want || (nargs > want && !known->varargs))
            Fail(line, "'" + known->name + "' takes " + std::to_string(want) + (known->varargs ? " or more" : "") +
                           " arguments, not " + std::to_string(nargs));
    }
    // Every argument is evaluated before any is stored: a call inside an
    // argument would overwrite the parameter slots.
    std::vector<Value> args;
    for (size_t k = 0; k < nargs; k++) {
        Value v = Eval(*e.kids[k + 1]);
        if (v.type == tVoid) Fail(line, "argument " + std::to_string(k + 1) + " has no value");
        if (known && k < known->params.size() && known->params[k].type != v.type)
            Fail(line, "argument " + std::to_string(k + 1) + " of '" + known->name + "' is a " + TypeText(v.type) +
                           ", not a " + TypeText(known->params[k].type));
        args.push_back(v);
    }
    for (size_t k = 0; k < nargs; k++)
        Op(line, std::string("STORE_") + Suffix(args[k].type) + " " + args[k].ref + ", parm" + std::to_string(k));
    Op(line, "CALL" + std::to_string(nargs) + " " + fn.ref);
    // A function value carries no signature, so a call through a variable or field is treated as
    // void and its result cannot be used in an expression.
    int ret = known ? known->ret : tVoid;
    if (ret == tVoid) return {"", tVoid};
    // The result is copied out of return at once, because the next call would overwrite it: in f()
    // + g() both results have to exist when the addition runs.
    Value r = Temp(ret, line);
    Op(line, std::string("STORE_") + Suffix(ret) + " return, " + r.ref);
    return r;
}

// Emits what is needed to compute e and returns where the result is. hint is an offer that may be
// ignored, so callers must look at the returned ref. It is not handed down to operands: in "x = (y
// + 1) * x" an inner write to x would spoil the later read.
Value Generator::Eval(Expr &e, const std::string &hint) {
    int line = e.line;
    switch (e.kind) {
    case Expr::Number: return {FloatText(e.v[0]), tFloat};
    case Expr::Vector: return {VectorText(e.v), tVector};
    case Expr::String: return {QuoteString(e.text), tString};
    case Expr::Name: {
        if (const LocalSym *l = FindLocal(e.text)) return {l->asm_name, l->type};
        auto g = p_.globals.find(e.text);
        if (g == p_.globals.end()) {
            // A bare field name is a likely slip, so the message shows both correct spellings.
            if (p_.fields.count(e.text)) Fail(line, "undefined name '" + e.text + "' (a field: write e." + e.text + " or ." + e.text + ")");
            Fail(line, "undefined name '" + e.text + "'");
        }
        return {e.text, g->second.type};
    }
    case Expr::FieldRef:
        FieldType(e.text, line);
        return {"." + e.text, tField};
    case Expr::Member: {
        Value obj = Eval(*e.kids[0]);
        if (obj.type == tVector && (e.text == "x" || e.text == "y" || e.text == "z")) {
            // A component of a literal is settled at compile time: '1 2 3'.y gives k = 1 and the
            // text "2", with no instruction emitted.
            if (e.kids[0]->kind == Expr::Vector) {
                int k = e.text[0] - 'x';
                return {FloatText(e.kids[0]->v[k]), tFloat};
            }
            return Component(obj, e.text, line);
        }
        if (obj.type != tEntity) Fail(line, "'." + e.text + "' of a " + TypeText(obj.type));
        int type = FieldType(e.text, line);
        Value r = Temp(type, line);
        Op(line, std::string("INDIRECT_") + Suffix(type) + " " + obj.ref + ", ." + e.text + ", " + r.ref);
        return r;
    }
    case Expr::Call: return Call(e);
    case Expr::Unary: {
        Expr &x = *e.kids[0];
        // A negated literal becomes a literal again, so -5 is the operand "-5" and not a
        // subtraction at run time.
        if (e.text == "-" && x.kind == Expr::Number) return {FloatText(-x.v[0]), tFloat};
        if (e.text == "-" && x.kind == Expr::Vector) {
            float v[3] = {-x.v[0], -x.v[1], -x.v[2]};
            return {VectorText(v), tVector};
        }
        Value v = Eval(x);
        if (e.text == "+") {
            if (v.type != tFloat && v.type != tVector) Fail(line, std::string("cannot apply '+' to a ") + TypeText(v.type));
            return v;
        }
        if (e.text == "-") {
            if (v.type == tFloat) {
                Value r = hint.empty() ? Temp(tFloat, line) : Value{hint, tFloat};
                Op(line, "SUB_F 0, " + v.ref + ", " + r.ref);
                return r;
            }
            if (v.type == tVector) {
                Value r = Temp(tVector, line);
                Op(line, "SUB_V '0 0 0', " + v.ref + ", " + r.ref);
                return r;
            }
            Fail(line, std::string("cannot apply '-' to a ") + TypeText(v.type));
        }
        if (v.type == tVoid || v.type == tPointer) Fail(line, "cannot apply '!' to a void value");
        Value r = hint.empty() ? Temp(tFloat, line) : Value{hint, tFloat};
        Op(line, std::string("NOT_") + (v.type == tField ? "FNC" : Suffix(v.type)) + " " + v.ref + ", " + r.ref);
        r.boolean = true;
        return r;
    }
    case Expr::Binary: {
        if (e.text == "&&" || e.text == "||") {
            // The result gets a temporary of its own and ignores hint. In "x = a && x", writing
            // the first truth value into x would destroy the operand that is still to be read.
            Value t = Temp(tFloat, line);
            std::string end = Label();
            Value a = Eval(*e.kids[0]);
            Value ta = Truth(a, line);
            Op(line, "STORE_F " + ta.ref + ", " + t.ref);
            // The right side is skipped once the left decides. For "0 && f()", t is set to 0,
            // IFNOT jumps to the end label and f is not called; the result is the 0 already in t.
            Op(line, std::string(e.text == "&&" ? "IFNOT " : "IF ") + t.ref + ", " + end);
            Value b = Eval(*e.kids[1]);
            Value tb = Truth(b, line);
            Op(line, "STORE_F " + tb.ref + ", " + t.ref);
            Place(line, end);
            t.boolean = true;
            return t;
        }
        Value a = Eval(*e.kids[0]);
        Value b = Eval(*e.kids[1]);
        return BinaryOp(e.text, a, b, line, hint);
    }
    case Expr::Assign: {
        Expr &target = *e.kids[0];
        if (e.text == "=") {
            // A float result can be computed straight into a plain variable.
            std::string h;
            // Only a writable float variable is offered as the hint. Constants and functions are
            // left out, and AssignTo then reports the error for them.
            if (target.kind == Expr::Name) {
                const LocalSym *l = FindLocal(target.text);
                if (l && l->type == tFloat) h = l->asm_name;
                auto g = p_.globals.find(target.text);
                if (!l && g != p_.globals.end() && g->second.type == tFloat &&
                    (g->second.kind == GlobalSym::Var || g->second.kind == GlobalSym::System))
                    h = target.text;
            }
            Value v = Eval(*e.kids[1], h);
            return AssignTo(target, v, line);
        }
        Value cur = Eval(target);
        Value rhs = Eval(*e.kids[1]);
        // Compound operators are the binary operator followed by "=", so the first character is
        // enough: "+=" becomes "+". "x += 2" on a float ends up as the single instruction ADD_F x,
        // 2, x.
        std::string op = e.text.substr(0, 1);
        // A plain float variable can take the result directly.
        std::string h = cur.type == tFloat && target.kind == Expr::Name && IsName(cur.ref) ? cur.ref : "";
        Value v = BinaryOp(op, cur, rhs, line, h);
        return AssignTo(target, v, line);
    }
    case Expr::Incr: {
        // Only as a statement of its own, where old and new value cannot be confused.
        if (&e != stmt_expr_) Fail(line, "'" + e.text + "' can only stand as a statement");
        Expr &target = *e.kids[0];
        Value cur = Eval(target);
        if (cur.type != tFloat) Fail(line, "'" + e.text + "' needs a float");
        std::string h = target.kind == Expr::Name && IsName(cur.ref) ? cur.ref : "";
        Value v = BinaryOp(e.text == "++" ? "+" : "-", cur, {"1", tFloat}, line, h);
        return AssignTo(target, v, line);
    }
    }
    Fail(line, "bad expression");
}

// Declares and fills the names one by one, so in "float a = 1, b = a;" the second value can
// already use the first. A name without a value gets no store and is not cleared on each pass of a
// loop.
void Generator::Locals(Stmt &s) {
    for (auto &d : s.locals) {
        // The initial value is computed before the name is visible.
        size_t mark = Mark();
        Value v;
        if (d.init) {
            v = Eval(*d.init);
            if (v.type != d.type)
                Fail(d.line, std::string("cannot initialise a ") + TypeText(d.type) + " with a " + TypeText(v.type));
        }
        // Only the innermost scope is checked: repeating a name in an inner block is allowed and
        // hides the outer one.
        if (scopes_.back().count(d.name)) Fail(d.line, "duplicate name '" + d.name + "' in this block");
        std::string name = AsmLocal(d.name, d.type, d.line);
        scopes_.back()[d.name] = {name, d.type};
        if (d.init) Op(d.line, std::string("STORE_") + Suffix(d.type) + " " + v.ref + ", " + name);
        Release(mark);
    }
}

// Leaves no temporaries taken behind, since the cases that evaluate expressions release down to
// their own mark, directly or through the jump helpers. The pool therefore stays small in long
// functions.
void Generator::Statement(Stmt &s) {
    int line = s.line;
    switch (s.kind) {
    case Stmt::Empty: break;
    case Stmt::Block:
        scopes_.emplace_back();
        for (auto &b : s.body) Statement(*b);
        scopes_.pop_back();
        break;
    case Stmt::Local: Locals(s); break;
    case Stmt::ExprStmt: {
        size_t mark = Mark();
        Expr &e = *s.e1;
        if (e.kind != Expr::Assign && e.kind != Expr::Call && e.kind != Expr::Incr)
            Fail(line, "statement has no effect");
        // Lets Eval recognise this very node, which is how ++ and -- are accepted here but refused
        // inside a larger expression.
        stmt_expr_ = &e;
        Eval(e);
        Release(mark);
        break;
    }
    case Stmt::If: {
        // With an else the layout is: IFNOT to other, then part, GOTO end, other:, else part,
        // end:. Without one, other simply marks the end and the GOTO is not needed.
        std::string other = Label();
        JumpIfFalse(*s.e1, other);
        Statement(*s.body[0]);
        if (s.body.size() > 1) {
            std::string end = Label();
            Op(line, "GOTO " + end);
            Place(line, other);
            Statement(*s.body[1]);
            Place(line, end);
        } else {
            Place(line, other);
        }
        break;
    }
    case Stmt::While: {
        std::string top = Label(), end = Label();
        Place(line, top);
        JumpIfFalse(*s.e1, end);
        // The labels are pushed for the body alone, so break and continue use the innermost loop.
        // Here continue returns to top, where the condition is tested again.
        loops_.push_back({top, end});
        Statement(*s.body[0]);
        loops_.pop_back();
        Op(line, "GOTO " + top);
        Place(line, end);
        break;
    }
    case Stmt::DoWhile: {
        std::string top = Label(), cont = Label(), end = Label();
        Place(line, top);
        loops_.push_back({cont, end});
        Statement(*s.body[0]);
        loops_.pop_back();
        // continue lands before the condition and not at top, so it still tests whether another
        // round is due.
        Place(line, cont);
        JumpIfTrue(*s.e1, top);
        Place(line, end);
        break;
    }
    case Stmt::For: {
        // The scope wraps the whole loop, so a variable declared in the first clause is visible in
        // condition, step and body and is gone afterwards.
        scopes_.emplace_back();
        Statement(*s.body[0]);
        std::string top = Label(), cont = Label(), end = Label();
        Place(line, top);
        if (s.e1) JumpIfFalse(*s.e1, end);
        loops_.push_back({cont, end});
        Statement(*s.body[1]);
        loops_.pop_back();
        // The step follows this label, so continue still runs it. Jumping to top instead would
        // leave the counter of a typical loop unchanged.
        Place(line, cont);
        if (s.e3) {
            size_t mark = Mark();
            stmt_expr_ = s.e3.get();
            Eval(*s.e3);
            Release(mark);
        }
        Op(line, "GOTO " + top);
        Place(line, end);
        scopes_.pop_back();
        break;
    }
    case Stmt::Return: {
        // A bare return is accepted only in a void function. With a value, the type must match the
        // declared one exactly, as nothing is converted.
        if (!s.e1) {
            if (fn_->ret != tVoid) Fail(line, "'" + fn_->name + "' must return a " + TypeText(fn_->ret));
            Op(line, "RETURN");
            break;
        }
        size_t mark = Mark();
        Value v = Eval(*s.e1);
        if (fn_->ret == tVoid) Fail(line, "'" + fn_->name + "' returns nothing");
        if (v.type != fn_->ret)
            Fail(line, "'" + fn_->name + "' returns a " + TypeText(fn_->ret) + ", not a " + TypeText(v.type));
        Op(line, "RETURN " + v.ref);
        Release(mark);
        break;
    }
    case Stmt::Break:
    case Stmt::Continue:
        if (loops_.empty()) Fail(line, std::string(s.kind == Stmt::Break ? "break" : "continue") + " outside a loop");
        // first is the continue label and second the break label, in the order in which the loops
        // push them.
        Op(line, "GOTO " + (s.kind == Stmt::Break ? loops_.back().second : loops_.back().first));
        break;
    case Stmt::State: {
        size_t mark = Mark();
        Value frame = Eval(*s.e1);
        Value think = Eval(*s.e2);
        if (frame.type != tFloat || think.type != tFunction) Fail(line, "state needs a frame number and a function");
        Op(line, "STATE " + frame.ref + ", " + think.ref);
        Release(mark);
        break;
    }
    }
}

// Starts from a clean slate for scopes, used names, temporaries and loops; leftovers would refer
// to .local lines of the previous function. Parameters sit in scope 0 and the body's Block opens
// another, so a local may hide a parameter.
void Generator::Function(FuncDecl &f) {
    fn_ = &f;
    scopes_.assign(1, {});
    used_.clear();
    free_temps_.clear();
    busy_temps_.clear();
    temp_count_ = 0;
    loops_.clear();
    std::string sig;
    for (auto &p : f.params) {
        std::string name = p.name;
        // Parameters get the same renaming as locals, against the globals of the whole source:
        // with a global called speed, even one declared further down, the parameter speed becomes
        // speed__1. No .local line is needed, as the .function line declares them.
        for (int k = 1; Taken(name, p.type); k++) name = p.name + "__" + std::to_string(k);
        used_.insert(name);
        if (p.type == tVector)
            for (const char *c : {"_x", "_y", "_z"}) used_.insert(name + c);
        scopes_[0][p.name] = {name, p.type};
        sig += (sig.empty() ? "" : ", ") + std::string(TypeText(p.type)) + " " + name;
    }
    Emit(f.line, ".function " + f.name + "(" + sig + ")");
    Statement(*f.body);
    Emit(f.line, ".end");
    fn_ = nullptr;
}

// Runs the stages in order: lex, parse, generate. On failure it sets error to "name:line: message"
// and leaves assembly and lines untouched, because they are assigned only at the end.
bool CompileText(const std::string &source, const AsmOptions &options, std::string &assembly,
                 std::vector<int> &lines, std::string &error) {
    try {
        std::vector<Token> toks;
        if (options.standard_builtins) {
            // The declarations come first and carry line 0, which no source line has.
            toks = Lex(kStandardBuiltins);
            // Removes the kEnd token of the built-ins' list; left in the middle, it would make the
            // parser stop before it reached the user's source.
            toks.pop_back();
            for (auto &t : toks) t.line = 0;
        }
        std::vector<Token> user = Lex(source);
        toks.insert(toks.end(), user.begin(), user.end());
        Parser p(std::move(toks));
        const int crc = options.system_crc;
        // The layout's fields must be known before parsing, so that source fields can be checked
        // against them. They are not added to field_lines, and no .field line is written for them
        // here.
        for (auto &s : ProgStandardFields()) {
            p.fields[s.name] = s.type;
            if (s.type == tVector)
                for (const char *c : {"_x", "_y", "_z"}) p.fields[std::string(s.name) + c] = tFloat;
        }
        // The enhanced layout adds to the standard fields and does not replace them.
        if (crc == kProgCrcEnhanced)
            for (auto &s : ProgEnhancedFields()) {
                p.fields[s.name] = s.type;
                if (s.type == tVector)
                    for (const char *c : {"_x", "_y", "_z"}) p.fields[std::string(s.name) + c] = tFloat;
            }
        p.Program();
        Generator g(p);
        g.Emit(0, "; compiled from " + options.source_name);
        g.Emit(0, ".crc " + std::to_string(crc));
        // Declarations are written ahead of the functions, in source order, so a function may use
        // a global that appears below it in the source.
        for (auto &t : p.top) g.Emit(t.line, t.text);
        for (auto &f : p.funcs)
            if (!f.builtin) g.Function(f);
        assembly = std::move(g.text);
        lines = std::move(g.lines);
        return true;
    } catch (const RillFail &e) {
        error = options.source_name + ":" + std::to_string(e.line) + ": " + e.msg;
        return false;
    }
}

} // namespace

// The raw string begins with a newline straight after its opening parenthesis; the + 1 skips it so
// the text starts with the first declaration.
const char *RillStandardBuiltins() { return kStandardBuiltins + 1; }

// Stops at the assembly text and drops the line table. Clearing both outputs first means that
// assembly is empty after a failure and error is empty after a success.
bool CompileRill(const std::string &source, const AsmOptions &options, std::string &assembly, std::string &error) {
    std::vector<int> lines;
    assembly.clear();
    error.clear();
    return CompileText(source, options, assembly, lines, error);
}

// Compiles and then assembles. out is cleared at the start, so a failed compile leaves it empty,
// and symbols is simply handed on to the assembler.
bool CompileProgram(const std::string &source, const AsmOptions &options, std::vector<uint8_t> &out,
                    std::string &error, AsmSymbols *symbols) {
    std::string assembly;
    std::vector<int> lines;
    out.clear();
    error.clear();
    if (!CompileText(source, options, assembly, lines, error)) return false;
    if (AssembleProgram(assembly, options, out, error, symbols)) return true;
    // What the assembler still refuses (too many globals, a branch too far)
    // is reported at the Rill line the assembly came from.
    std::string prefix = options.source_name + ":";
    if (error.rfind(prefix, 0) == 0) {
        size_t colon = error.find(':', prefix.size());
        int asm_line = atoi(error.c_str() + prefix.size());
        if (colon != std::string::npos && asm_line >= 1 && size_t(asm_line) <= lines.size())
            error = prefix + std::to_string(lines[size_t(asm_line - 1)]) + error.substr(colon);
    }
    return false;
}

} // namespace kit
