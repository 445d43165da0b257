// The fixed parts of the program format shared by the assembler and the
// lister: opcode names and operand forms, the system globals, the standard
// and enhanced entity fields, and the file CRC.
#include "kit/program.h"

namespace kit {

namespace {

// Supplies the program format's constant tables and its checksum. The two opcode lookups index one
// compile-time array by opcode number and check the range first. The three slot tables are built
// on their first call and then shared by reference, so callers get the same read-only vector again
// and the references stay valid until the program exits. Slot offsets count words, and a vector
// fills three of them.
struct OpInfo {
    const char *name;
    ProgOperandForm form;
};

// A row's position is its opcode number: DONE is 0, INDIRECT_F 24, RETURN 43, CALL0 51 and BITOR
// 65. Inserting or moving a row renumbers those after it and changes the meaning of existing
// program files. More rows than kProgOpcodeCount do not compile, but too few would leave zeroed
// entries, whose null names read as unknown opcodes.
constexpr OpInfo kOps[kProgOpcodeCount] = {
    {"DONE", kFormOptA},     {"MUL_F", kFormABC},      {"MUL_V", kFormABC},
    {"MUL_FV", kFormABC},    {"MUL_VF", kFormABC},     {"DIV", kFormABC},
    {"ADD_F", kFormABC},     {"ADD_V", kFormABC},      {"SUB_F", kFormABC},
    {"SUB_V", kFormABC},     {"EQ_F", kFormABC},       {"EQ_V", kFormABC},
    {"EQ_S", kFormABC},      {"EQ_E", kFormABC},       {"EQ_FNC", kFormABC},
    {"NE_F", kFormABC},      {"NE_V", kFormABC},       {"NE_S", kFormABC},
    {"NE_E", kFormABC},      {"NE_FNC", kFormABC},     {"LE", kFormABC},
    {"GE", kFormABC},        {"LT", kFormABC},         {"GT", kFormABC},
    {"INDIRECT_F", kFormABC}, {"INDIRECT_V", kFormABC}, {"INDIRECT_S", kFormABC},
    {"INDIRECT_ENT", kFormABC}, {"INDIRECT_FLD", kFormABC}, {"INDIRECT_FNC", kFormABC},
    {"ADDRESS", kFormABC},   {"STORE_F", kFormAB},     {"STORE_V", kFormAB},
    {"STORE_S", kFormAB},    {"STORE_ENT", kFormAB},   {"STORE_FLD", kFormAB},
    {"STORE_FNC", kFormAB},  {"STOREP_F", kFormAB},    {"STOREP_V", kFormAB},
    {"STOREP_S", kFormAB},   {"STOREP_ENT", kFormAB},  {"STOREP_FLD", kFormAB},
    {"STOREP_FNC", kFormAB}, {"RETURN", kFormOptA},    {"NOT_F", kFormAC},
    {"NOT_V", kFormAC},      {"NOT_S", kFormAC},       {"NOT_ENT", kFormAC},
    {"NOT_FNC", kFormAC},    {"IF", kFormIf},          {"IFNOT", kFormIf},
    {"CALL0", kFormCall},    {"CALL1", kFormCall},     {"CALL2", kFormCall},
    {"CALL3", kFormCall},    {"CALL4", kFormCall},     {"CALL5", kFormCall},
    {"CALL6", kFormCall},    {"CALL7", kFormCall},     {"CALL8", kFormCall},
    {"STATE", kFormState},   {"GOTO", kFormGoto},      {"AND", kFormABC},
    {"OR", kFormABC},        {"BITAND", kFormABC},     {"BITOR", kFormABC},
};

} // namespace

// Null is the sign of an unknown opcode. The lister depends on it to switch to its raw form, so
// callers must test the result before printing it.
const char *ProgOpcodeName(int op) {
    return op >= 0 && op < kProgOpcodeCount ? kOps[op].name : nullptr;
}

// An unknown opcode yields kFormABC, which is also the form of many real ones. The result
// therefore cannot reveal a bad number; ask ProgOpcodeName first, as Lister::Statement does.
ProgOperandForm ProgOpcodeForm(int op) {
    return op >= 0 && op < kProgOpcodeCount ? kOps[op].form : kFormABC;
}

// The lambda runs once, on the first call, and the language makes that safe with several threads.
// Entries are in offset order without gaps from word 28 to word 91, so each offset is the previous
// one plus that entry's width, 3 for a vector and 1 otherwise. Changing one type or offset without
// shifting the rest would break this.
const std::vector<ProgSlot> &ProgSystemGlobals() {
    static const std::vector<ProgSlot> table = [] {
        std::vector<ProgSlot> t = {
            {"self", kTypeEntity, 28},
            {"other", kTypeEntity, 29},
            {"world", kTypeEntity, 30},
            {"time", kTypeFloat, 31},
            {"frame_duration", kTypeFloat, 32},
            {"retouch_count", kTypeFloat, 33},
            {"mapname", kTypeString, 34},
            {"deathmatch", kTypeFloat, 35},
            {"coop", kTypeFloat, 36},
            {"teamplay", kTypeFloat, 37},
            {"server_flags", kTypeFloat, 38},
            {"secrets_total", kTypeFloat, 39},
            {"monsters_total", kTypeFloat, 40},
            {"secrets_found", kTypeFloat, 41},
            {"monsters_killed", kTypeFloat, 42},
        };
        // The names are listed apart because their offsets follow from their position in the
        // array.
        static const char *parms[16] = {
            "spawn_parm1", "spawn_parm2", "spawn_parm3", "spawn_parm4",
            "spawn_parm5", "spawn_parm6", "spawn_parm7", "spawn_parm8",
            "spawn_parm9", "spawn_parm10", "spawn_parm11", "spawn_parm12",
            "spawn_parm13", "spawn_parm14", "spawn_parm15", "spawn_parm16"};
        // The sixteen floats take words 43 to 58: spawn_parm1 is 43 + 0 and spawn_parm16 is 43 +
        // 15. The next table must therefore start at 59.
        for (int i = 0; i < 16; i++) t.push_back({parms[i], kTypeFloat, 43 + i});
        // Vectors show as steps of three: vec_forward fills 59 to 61, so vec_up is at 62, and
        // trace_normal at 74 puts trace_plane_distance at 77.
        const std::vector<ProgSlot> rest = {
            {"vec_forward", kTypeVector, 59},
            {"vec_up", kTypeVector, 62},
            {"vec_right", kTypeVector, 65},
            {"trace_all_solid", kTypeFloat, 68},
            {"trace_start_solid", kTypeFloat, 69},
            {"trace_fraction", kTypeFloat, 70},
            {"trace_end", kTypeVector, 71},
            {"trace_normal", kTypeVector, 74},
            {"trace_plane_distance", kTypeFloat, 77},
            {"trace_entity", kTypeEntity, 78},
            {"trace_in_open", kTypeFloat, 79},
            {"trace_in_water", kTypeFloat, 80},
            {"message_target", kTypeEntity, 81},
            {"main_function", kTypeFunction, 82},
            {"frame_start_function", kTypeFunction, 83},
            {"player_pre_think_function", kTypeFunction, 84},
            {"player_post_think_function", kTypeFunction, 85},
            {"client_kill_function", kTypeFunction, 86},
            {"client_connect_function", kTypeFunction, 87},
            {"put_client_function", kTypeFunction, 88},
            {"client_disconnect_function", kTypeFunction, 89},
            {"new_parms_function", kTypeFunction, 90},
            {"change_parms_function", kTypeFunction, 91},
        };
        // Appending after the loop keeps the whole table in offset order. The entries are copied,
        // so the local table may go away when the lambda returns.
        t.insert(t.end(), rest.begin(), rest.end());
        return t;
    }();
    return table;
}

// Offsets here count words from the start of an entity's fields, not global words, so they begin
// again at 0. The entries follow each other without gaps: abs_min at 1 is a vector, so abs_max is
// at 4. The last one, noise3, is at 104, which makes 105 words in all.
const std::vector<ProgSlot> &ProgStandardFields() {
    static const std::vector<ProgSlot> table = {
        {"modelindex", kTypeFloat, 0},
        {"abs_min", kTypeVector, 1},
        {"abs_max", kTypeVector, 4},
        {"local_time", kTypeFloat, 7},
        {"movetype", kTypeFloat, 8},
        {"solid", kTypeFloat, 9},
        {"origin", kTypeVector, 10},
        {"old_origin", kTypeVector, 13},
        {"velocity", kTypeVector, 16},
        {"angles", kTypeVector, 19},
        {"angular_velocity", kTypeVector, 22},
        {"punch_angles", kTypeVector, 25},
        {"classname", kTypeString, 28},
        {"model", kTypeString, 29},
        {"frame", kTypeFloat, 30},
        {"skin", kTypeFloat, 31},
        {"effects", kTypeFloat, 32},
        {"mins", kTypeVector, 33},
        {"maxs", kTypeVector, 36},
        {"size", kTypeVector, 39},
        {"touch_function", kTypeFunction, 42},
        {"use_function", kTypeFunction, 43},
        {"think_function", kTypeFunction, 44},
        {"blocked_function", kTypeFunction, 45},
        {"next_think", kTypeFloat, 46},
        {"ground_entity", kTypeEntity, 47},
        {"health", kTypeFloat, 48},
        {"frags", kTypeFloat, 49},
        {"weapon", kTypeFloat, 50},
        {"weapon_model", kTypeString, 51},
        {"weapon_frame", kTypeFloat, 52},
        {"current_ammo", kTypeFloat, 53},
        {"ammo_shells", kTypeFloat, 54},
        {"ammo_nails", kTypeFloat, 55},
        {"ammo_rockets", kTypeFloat, 56},
        {"ammo_cells", kTypeFloat, 57},
        {"items", kTypeFloat, 58},
        {"take_damage", kTypeFloat, 59},
        {"chain", kTypeEntity, 60},
        {"dead_state", kTypeFloat, 61},
        {"view_offset", kTypeVector, 62},
        {"button0", kTypeFloat, 65},
        {"button1", kTypeFloat, 66},
        {"button2", kTypeFloat, 67},
        {"impulse", kTypeFloat, 68},
        {"fix_angle", kTypeFloat, 69},
        {"view_angles", kTypeVector, 70},
        {"ideal_pitch", kTypeFloat, 73},
        {"netname", kTypeString, 74},
        {"enemy", kTypeEntity, 75},
        {"flags", kTypeFloat, 76},
        {"colormap", kTypeFloat, 77},
        {"team", kTypeFloat, 78},
        {"max_health", kTypeFloat, 79},
        {"teleport_time", kTypeFloat, 80},
        {"armor_type", kTypeFloat, 81},
        {"armor_value", kTypeFloat, 82},
        {"water_level", kTypeFloat, 83},
        {"water_type", kTypeFloat, 84},
        {"ideal_yaw", kTypeFloat, 85},
        {"yaw_speed", kTypeFloat, 86},
        {"aim_entity", kTypeEntity, 87},
        {"goal_entity", kTypeEntity, 88},
        {"spawn_flags", kTypeFloat, 89},
        {"target", kTypeString, 90},
        {"targetname", kTypeString, 91},
        {"damage_taken", kTypeFloat, 92},
        {"damage_saved", kTypeFloat, 93},
        {"damage_inflictor", kTypeEntity, 94},
        {"owner", kTypeEntity, 95},
        {"move_dir", kTypeVector, 96},
        {"message", kTypeString, 99},
        {"sounds", kTypeFloat, 100},
        {"noise", kTypeString, 101},
        {"noise1", kTypeString, 102},
        {"noise2", kTypeString, 103},
        {"noise3", kTypeString, 104},
    };
    return table;
}

// Continues where the standard fields stop, at word 105. Unlike the other tables this one has a
// gap: movement fills 105 to 107, yet effects2 is at 109. Offsets must be taken from the entries
// and not summed from the widths.
const std::vector<ProgSlot> &ProgEnhancedFields() {
    static const std::vector<ProgSlot> table = {
        {"movement", kTypeVector, 105},
        {"effects2", kTypeFloat, 109},
        {"effects3", kTypeFloat, 110},
        {"field_strength", kTypeFloat, 111},
    };
    return table;
}

// The 16-bit CRC with polynomial 0x1021, starting at 0xFFFF, high bit first and without a final
// inversion. The ASCII text "123456789" gives 0x29B1. Empty input returns 0xFFFF and does not
// touch the data pointer.
uint16_t ProgCrc16(const uint8_t *data, size_t size) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; i++) {
        // The byte enters at the high end because bits leave from the top. A first byte of 0xFF
        // turns 0xFFFF into 0x00FF.
        crc ^= uint16_t(data[i] << 8);
        // The top bit is tested before the shift that drops it, and the casts discard what the
        // shift carries beyond 16 bits. From 0x00FF the tested bit is clear all eight times, so
        // the result is 0xFF00.
        for (int b = 0; b < 8; b++) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

} // namespace kit
