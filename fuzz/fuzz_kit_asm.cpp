// Fuzz target for the program assembler and lister: the input is assembled
// as program text, and listed as a program file. Both must end in a clear
// error or a result, never a crash, a hang or a read outside the input.
#include "kit/program.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    kit::AsmOptions opt;
    if (size > 0 && (data[0] & 1)) opt.system_crc = kit::kProgCrcEnhanced;
    std::vector<uint8_t> program;
    std::string error;
    if (kit::AssembleProgram(text, opt, program, error)) {
        // What the assembler writes must list cleanly.
        std::string listing = kit::ListProgram(program);
        if (listing.find("error:") != std::string::npos) __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }
    kit::ListProgram(data, size);
    return 0;
}
