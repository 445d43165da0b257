// Program strings: offsets into the loaded string area, and the table of
// strings the engine hands to the program. Engine strings get negative
// offsets (-1, -2, ...) so they can never collide with the string area and no
// host pointer is ever narrowed into a 32-bit program word.
#include "vm/progs.h"
#include "core/host.h"

#include <unordered_map>
#include <vector>

namespace {
std::vector<const char *> engine_strings;            // slot i is offset -(i + 1)
std::vector<int> free_slots;
std::unordered_map<const char *, int> slot_of;        // pointer -> slot
}

const char *PR_GetString(pr_string s) {
    if (s >= 0) {
        if (pr_strings && s < progs.strings_size)
            return pr_strings + s;
        return "";
    }
    // -(s + 1) without overflow for INT32_MIN
    uint32_t slot = static_cast<uint32_t>(-(static_cast<int64_t>(s) + 1));
    if (slot < engine_strings.size() && engine_strings[slot])
        return engine_strings[slot];
    return "";
}

pr_string PR_SetEngineString(const char *text) {
    if (!text)
        return 0;
    // Text already inside the string area keeps its natural offset.
    if (pr_strings && text >= pr_strings && text < pr_strings + progs.strings_size)
        return static_cast<pr_string>(text - pr_strings);
    auto found = slot_of.find(text);
    if (found != slot_of.end())
        return -(found->second + 1);
    int slot;
    if (!free_slots.empty()) {
        slot = free_slots.back();
        free_slots.pop_back();
        engine_strings[slot] = text;
    } else {
        if (engine_strings.size() >= 0x7fffffffu - 1)
            Host_Error("PR_SetEngineString: engine string table full");
        slot = static_cast<int>(engine_strings.size());
        engine_strings.push_back(text);
    }
    slot_of[text] = slot;
    return -(slot + 1);
}

void PR_ForgetEngineString(const char *text) {
    auto found = slot_of.find(text);
    if (found == slot_of.end())
        return;
    engine_strings[found->second] = nullptr;
    free_slots.push_back(found->second);
    slot_of.erase(found);
}

void PR_ClearEngineStrings() {
    engine_strings.clear();
    free_slots.clear();
    slot_of.clear();
}

int PR_EngineStringCount() {
    return static_cast<int>(slot_of.size());
}
