// Shared set-up of the renderer suites: fresh memory pools, commands and
// variables (developer registered, so developer messages can be checked),
// console output captured, fatal errors thrown, and a temporary game
// directory on the search path.
#pragma once

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/zone.h"
#include "kit/kit.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace rtest {

inline std::string &Captured() {
    static std::string text;
    return text;
}

inline cvar &DeveloperVar() { static cvar v = CVAR_INIT(developer, "0", 0, 0); return v; }

struct RenderTest : ::testing::Test {
    FatalCatcher fatal;
    std::string base;   // holds kx1/, the game directory

    void SetUp() override {
        const int size = 32 << 20;
        static void *block = aligned_alloc(64, size);
        Cvar_ResetList();
        Cmd_ResetLists();
        Con_ResetState();
        Memory_Init(block, size);
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Cvar_RegisterVariable(&DeveloperVar());
        Cvar_Set("developer", "0");
        con_output_hook = [](const char *text) { Captured() += text; };
        Captured().clear();
        FS_Shutdown();
        base = kit::MakeTempDir("kestrune-render");
        kit::MakeDirs(base + "/kx1");
        FS_AddGameDir((base + "/kx1").c_str());
    }
    void TearDown() override {
        con_output_hook = nullptr;
        FS_Shutdown();
        kit::RemoveTree(base);
    }
    bool Printed(const std::string &text) const { return Captured().find(text) != std::string::npos; }
};

} // namespace rtest
