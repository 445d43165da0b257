// Game-logic program files: the assembler that turns program text (see
// tools/docs/program.md) into a program file the engine's VM loads, and the
// bounded lister that turns a program file back into readable text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kit {

// The two system definitions a program can be built against. The standard
// one has the 105 standard entity fields; the enhanced one adds the fields at
// words 105..111 (movement, effects2, effects3, field_strength).
constexpr int kProgCrcStandard = 5927;
constexpr int kProgCrcEnhanced = 65093;
constexpr int kProgVersion = 6;

constexpr int kProgHeaderWords = 15;
constexpr int kProgStatementSize = 8;
constexpr int kProgDefSize = 8;
constexpr int kProgFunctionSize = 36;
constexpr int kProgMaxParms = 8;
constexpr int kProgSystemGlobals = 92;       // words 0..91 are fixed
constexpr int kProgStandardFields = 105;
constexpr int kProgEnhancedFields = 112;
constexpr int kProgMaxGlobals = 32768;       // operands are signed 16-bit words
constexpr uint16_t kProgDefSaveGlobal = 0x8000;

// Type codes of definitions (low 15 bits of a definition's type).
enum ProgType : int {
    kTypeVoid = 0,
    kTypeString = 1,
    kTypeFloat = 2,
    kTypeVector = 3,
    kTypeEntity = 4,
    kTypeField = 5,
    kTypeFunction = 6,
    kTypePointer = 7,
};

struct AsmOptions {
    // 5927 or 65093; a `.crc` line in the source overrides it.
    int system_crc = kProgCrcStandard;
    // Written into the header; the engine's loader ignores it.
    int version = kProgVersion;
    // Recorded as every function's source file name and used in error
    // messages ("NAME:LINE: message").
    std::string source_name = "program.kasm";
    // Rill only: predeclare the engine's built-ins under their standard names
    // (the text of RillStandardBuiltins()).
    bool standard_builtins = false;
};

// Where the assembler put things, for tests that want to poke at a loaded
// program: word index of every named global (including parameters and locals
// as "function.name"), function index of every function and built-in, field
// index of every field.
struct AsmSymbols {
    std::map<std::string, int> globals;
    std::map<std::string, int> functions;
    std::map<std::string, int> fields;
    int statements_count = 0;
    int globals_count = 0;
    int entity_fields = 0;
};

// Assembles program text into a program file. On failure returns false, with
// the first error as "NAME:LINE: message" in `error`, and leaves `out` empty.
bool AssembleProgram(const std::string &source, const AsmOptions &options,
                     std::vector<uint8_t> &out, std::string &error,
                     AsmSymbols *symbols = nullptr);

// Compiles a program written in Rill, the kit's small C-like language
// (tools/docs/program.md), into program assembly, and from there into a
// program file. Errors are "NAME:LINE: message" with the Rill line.
// `options.system_crc` decides which entity fields exist.
bool CompileRill(const std::string &source, const AsmOptions &options, std::string &assembly, std::string &error);
bool CompileProgram(const std::string &source, const AsmOptions &options, std::vector<uint8_t> &out,
                    std::string &error, AsmSymbols *symbols = nullptr);

// Rill declarations of the engine's built-in functions by number, e.g.
// "builtin void SetOrigin(entity e, vector o) = 2;".
const char *RillStandardBuiltins();

// Lists a program file: header, definitions, functions and their statements.
// Malformed files never read outside `bytes`; what cannot be listed is named
// in a line starting with "error: ".
std::string ListProgram(const std::vector<uint8_t> &bytes);
std::string ListProgram(const uint8_t *data, size_t size);

// The mnemonic of an opcode (0..65) as the assembler spells it, or nullptr.
const char *ProgOpcodeName(int op);

// Which operand fields an opcode uses and how the assembler writes them.
enum ProgOperandForm : int {
    kFormABC,      // a, b, c
    kFormAB,       // stores: source a, destination (or pointer) b
    kFormAC,       // NOT_*: a, result c
    kFormOptA,     // RETURN, DONE: nothing or a
    kFormIf,       // IF, IFNOT: a, displacement b
    kFormGoto,     // GOTO: displacement a
    kFormCall,     // CALL0..CALL8: function a
    kFormState,    // STATE: frame a, function b
};
constexpr int kProgOpcodeCount = 66;
ProgOperandForm ProgOpcodeForm(int op);

// A named word of the fixed layout: the system globals and the entity fields
// every program of a layout defines, in word order.
struct ProgSlot {
    const char *name;
    int type;
    int ofs;
};
const std::vector<ProgSlot> &ProgSystemGlobals();     // words 28..91
const std::vector<ProgSlot> &ProgStandardFields();    // words 0..104
const std::vector<ProgSlot> &ProgEnhancedFields();    // words 105..111 (65093 only)

// CRC-16/CCITT-FALSE over a byte range (the engine's `progs_crc`).
uint16_t ProgCrc16(const uint8_t *data, size_t size);

} // namespace kit
