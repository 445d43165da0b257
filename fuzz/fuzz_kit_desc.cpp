// Fuzz target for the content kit's model, sound and game descriptions: any
// text ends in a model, a sound or a game's files, or in a refusal that says
// why. The first byte chooses the language; inputs are kept small so each
// stays fast, and a game description finds no input files to read.
#include "kit/gamedir.h"
#include "kit/mdl.h"
#include "kit/modeldesc.h"
#include "kit/synth.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::string error;
    if (data[0] % 3 == 2) {
        kit::GameBuild build;
        if (!kit::ComposeGame(text, "/nonexistent/kestrune-fuzz", "/nonexistent/kestrune-fuzz", "g", build, &error) &&
            error.empty())
            abort();
    } else if (data[0] % 3 == 1) {
        kit::AliasModel m;
        if (!kit::BuildModelDescription(text, m, &error)) {
            if (error.empty()) abort();
        } else if (kit::BuildMdl(m, &error).empty()) {
            abort();   // a model the description accepts must be one the writer takes
        }
    } else {
        kit::Sound s;
        if (!kit::SynthesiseSound(text, s, &error, 2)) {
            if (error.empty()) abort();
        } else {
            for (float v : s.samples)
                if (!(v >= -1 && v <= 1)) abort();
            if (kit::BuildWav(s, &error).empty()) abort();
        }
    }
    return 0;
}
