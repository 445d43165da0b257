// Shared set-up of the renderer suites: fresh memory pools, commands and
// variables (developer registered, so developer messages can be checked),
// console output captured, fatal errors thrown, and a temporary game
// directory on the search path; and the renderer started without a display
// (its rules run on memory copies) with a kit-built map as the client's world.
#pragma once

#include "client/client.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/zone.h"
#include "kit/kit.h"
#include "kit/map.h"
#include "models/model.h"
#include "models/texman.h"
#include "render/gl_local.h"
#include "render/render.h"
#include "render/screen.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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

// The renderer without a display: nothing is uploaded and no GL call is made.
struct RendererUnits : RenderTest {
    bool saved_gl = false, saved_mtex = false;

    void SetUp() override {
        RenderTest::SetUp();
        saved_gl = gl_available;
        saved_mtex = gl_mtexable;
        gl_available = false;
        gl_mtexable = false;
        Draw_ResetState();      // no upload hook left from a test with a window
        Tex_ClearRegistry();
        Mod_ClearTable();
        Mod_Startup();
        CL_ResetState();
        memset(cl_efrags, 0, sizeof cl_efrags);
        for (int i = 0; i < MAX_EFRAGS - 1; i++) cl_efrags[i].leafnext = &cl_efrags[i + 1];
        cl_free_efrags = cl_efrags;
    }
    void TearDown() override {
        R_ResetState();
        CL_ResetState();
        Mod_ClearTable();
        Tex_ClearRegistry();
        gl_available = saved_gl;
        gl_mtexable = saved_mtex;
        RenderTest::TearDown();
    }

    // Compiles `desc` as maps/NAME.bsp, loads it as the client's world and sets the level up.
    model *LoadWorld(const char *desc, const char *name, bool light = true, bool vis = true) {
        kit::MapOptions opt;
        opt.light = light;
        opt.vis = vis;
        kit::MapResult result;
        std::string error;
        EXPECT_TRUE(kit::CompileMap(desc, opt, result, error)) << error;
        std::string path = std::string("maps/") + name + ".bsp";
        EXPECT_TRUE(kit::WriteFile(base + "/kx1/" + path, result.bsp));
        model *m = Mod_ForName(path.c_str(), true);
        cl.model_precache[1] = m;
        cl.worldmodel = m;
        R_NewMapSetup();
        return m;
    }
};

} // namespace rtest
