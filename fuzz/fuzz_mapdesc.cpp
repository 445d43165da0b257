// Fuzz target for the map description language: any text must end in a parsed
// description or a clear error, and small parsed maps must also compile (or be
// refused with a reason) without crashing.
#include "kit/map.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 64 * 1024) return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    kit::MapDescription desc;
    std::string error;
    if (!kit::ParseMapDescription(text, desc, error)) {
        if (error.empty()) abort(); // a refusal always says why
        return 0;
    }
    // Compiling is bounded to small maps so each input stays fast.
    if (desc.box_count > 24 || desc.entities.size() > 16) return 0;
    kit::MapOptions opt;
    opt.version = size % 2 ? 30 : 29;
    opt.light = size % 3 != 0;
    kit::MapResult result;
    if (!kit::CompileMapDescription(desc, opt, result, error)) {
        if (error.empty()) abort();
    } else if (result.bsp.size() < size_t(kit::kMapHeaderSize)) {
        abort();
    }
    return 0;
}
