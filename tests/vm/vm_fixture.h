// Shared set-up of the VM suites: fresh memory pools, commands and variables,
// console output captured, a program assembled by the content kit and loaded,
// and a small entity array.
#pragma once

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"
#include "kit/program.h"
#include "server/server.h"
#include "testutil.h"
#include "vm/pr_builtins.h"
#include "vm/progs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vmtest {

inline std::string &Captured() {
    static std::string text;
    return text;
}

// Variables the entity loader reads by name; the real owners register them
// in the game.
inline cvar &DeveloperVar() { static cvar v = CVAR_INIT(developer, "0", 0, 0); return v; }
inline cvar &DeathmatchVar() { static cvar v = CVAR_INIT(deathmatch, "0", 0, 0); return v; }
inline cvar &ShowLightVar() { static cvar v = CVAR_INIT(mod_showlight, "0", 0, 0); return v; }

struct VmTest : ::testing::Test {
    FatalCatcher fatal;
    kit::AsmSymbols syms;
    std::vector<uint8_t> image;
    int level_mark = 0;   // hunk low mark below the program and the entities

    void SetUp() override {
        const int size = 64 << 20;
        static void *block = aligned_alloc(64, size);
        Cvar_ResetList();
        Cmd_ResetLists();
        Con_ResetState();
        Memory_Init(block, size);
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        PR_Init();
        for (cvar *v : {&DeveloperVar(), &DeathmatchVar(), &ShowLightVar()})
            Cvar_RegisterVariable(v);
        for (auto &b : pr_builtins)
            b = nullptr;
        con_output_hook = [](const char *text) { Captured() += text; };
        Captured().clear();
        maxclients = 1;
        memset(&sv, 0, sizeof sv);
        sv.signon.data = sv.signon_buf;
        sv.signon.maxsize = MAX_SIGNON;
        sv.time = 10;
        sv.state = ss_loading;
        sv.active = true;
        sv_player = nullptr;
        current_skill = 1;
    }
    void TearDown() override {
        con_output_hook = nullptr;
        pr_loaded = false;
        memset(&sv, 0, sizeof sv);
    }

    // Assembles and loads a program and makes an entity array of `edicts` records.
    void Load(const std::string &source, int crc = kit::kProgCrcStandard, int edicts = 64) {
        kit::AsmOptions opt;
        opt.system_crc = crc;
        std::string error;
        image.clear();
        ASSERT_TRUE(kit::AssembleProgram(source, opt, image, error, &syms)) << error;
        level_mark = Hunk_GetLowMark();
        PR_LoadProgsFromMemory(image.data(), static_cast<int>(image.size()), "test.dat");
        ED_AllocEdictArray(edicts);
        Captured().clear();
    }

    int Fn(const std::string &name) {
        auto it = syms.functions.find(name);
        EXPECT_NE(it, syms.functions.end()) << "no function " << name;
        return it == syms.functions.end() ? 0 : it->second;
    }
    int Global(const std::string &name) {
        auto it = syms.globals.find(name);
        EXPECT_NE(it, syms.globals.end()) << "no global " << name;
        return it == syms.globals.end() ? 0 : it->second;
    }
    float &GF(const std::string &name) { return pr_globals[Global(name)].f; }

    // Runs a function with float arguments and answers the float result.
    float Call(const std::string &name, std::initializer_list<float> args = {}) {
        int i = 0;
        for (float a : args)
            G_FLOAT(OFS_PARM0 + 3 * i++) = a;
        PR_ExecuteProgram(Fn(name));
        return G_FLOAT(OFS_RETURN);
    }

    // Runs a function that must end in a program error; answers the output.
    std::string CallFails(const std::string &name) {
        Captured().clear();
        try {
            PR_ExecuteProgram(Fn(name));
            ADD_FAILURE() << name << " ran to its end";
        } catch (const HostAbort &e) {
            EXPECT_STREQ(e.what(), "Program error");
        }
        return Captured();
    }
};

} // namespace vmtest
