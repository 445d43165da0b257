// Fuzz target for the program assembler, the Rill compiler and the lister:
// the input is assembled as program text, compiled as Rill, and listed as a
// program file. Each must end in a clear error or a result, never a crash, a
// hang or a read outside the input.
#include "kit/program.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

bool IsLimit(const std::string &error) {
    for (const char *limit : {"too many globals", "branch too far", "too many entity fields"})
        if (error.find(limit) != std::string::npos) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    kit::AsmOptions opt;
    if (size > 0 && (data[0] & 1)) opt.system_crc = kit::kProgCrcEnhanced;
    std::vector<uint8_t> program;
    std::string error;
    if (kit::AssembleProgram(text, opt, program, error)) {
        // What the assembler writes must list cleanly.
        if (kit::ListProgram(program).find("error:") != std::string::npos) __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }

    // Assembly that the compiler produced is always accepted, short of the
    // format's own limits.
    std::string assembly;
    if (kit::CompileRill(text, opt, assembly, error)) {
        if (!kit::AssembleProgram(assembly, opt, program, error) && !IsLimit(error)) __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }

    kit::ListProgram(data, size);
    return 0;
}
