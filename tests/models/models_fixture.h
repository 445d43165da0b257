// Shared set-up of the model suites: fresh memory pools, commands and
// variables, an empty model table and texture registry, console output
// captured, and a temporary game directory on the search path that tests fill
// with kit-built maps, models, sprites and WADs.
#pragma once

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
#include "models/wad.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace modtest {

inline std::string &Captured() {
    static std::string text;
    return text;
}

inline cvar &DeveloperVar() { static cvar v = CVAR_INIT(developer, "0", 0, 0); return v; }


template <typename F>
std::string FatalOf(F &&f) {
    try {
        f();
    } catch (const FatalError &e) {
        return e.what();
    }
    return "<no error>";
}

struct ModelTest : ::testing::Test {
    FatalCatcher fatal;
    std::string base;   // holds kx1/, the game directory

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
        Cvar_RegisterVariable(&DeveloperVar());
        Cvar_Set("developer", "0");
        con_output_hook = [](const char *text) { Captured() += text; };
        Captured().clear();

        FS_Shutdown();
        base = kit::MakeTempDir("kestrune-models");
        kit::MakeDirs(base + "/kx1");
        FS_AddGameDir((base + "/kx1").c_str());

        Mod_ClearTable();
        Tex_ClearRegistry();
        W_ClearTextureWads();
        sky_box_name[0] = 0;
        Mod_Startup();
    }
    void TearDown() override {
        con_output_hook = nullptr;
        W_ClearTextureWads();
        FS_Shutdown();
        kit::RemoveTree(base);
    }

    void Write(const std::string &path, const std::vector<uint8_t> &bytes) {
        ASSERT_TRUE(kit::WriteFile(base + "/kx1/" + path, bytes)) << path;
    }

    // Compiles a map description; fails the test when the kit refuses it.
    kit::MapResult Compile(const std::string &desc, const kit::MapOptions &options = kit::MapOptions()) {
        kit::MapResult result;
        std::string error;
        EXPECT_TRUE(kit::CompileMap(desc, options, result, error)) << error;
        return result;
    }

    // Loads bytes as the model `name` without the file system.
    model *LoadBytes(const std::string &name, const std::vector<uint8_t> &bytes) {
        model *m = Mod_FindSlot(name.c_str());
        EXPECT_NE(m, nullptr);
        Mod_LoadFromMemory(m, bytes.data(), static_cast<int>(bytes.size()));
        return m;
    }
    std::string LoadError(const std::string &name, const std::vector<uint8_t> &bytes) {
        return HostErrorOf([&] { LoadBytes(name, bytes); });
    }
};

// Little-endian patching of a file image.
inline void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline uint32_t Get32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline void PutF(std::vector<uint8_t> &b, size_t at, float f) {
    uint32_t v;
    memcpy(&v, &f, 4);
    Put32(b, at, v);
}
inline float GetF(const std::vector<uint8_t> &b, size_t at) {
    uint32_t v = Get32(b, at);
    float f;
    memcpy(&f, &v, 4);
    return f;
}

// A compiled map with its lump directory, for making malformed variants.
struct BspFile {
    std::vector<uint8_t> b;
    explicit BspFile(std::vector<uint8_t> bytes) : b(std::move(bytes)) {}
    uint32_t Ofs(int lump) const { return Get32(b, 4 + 8 * lump); }
    uint32_t Len(int lump) const { return Get32(b, 8 + 8 * lump); }
    void SetLump(int lump, uint32_t ofs, uint32_t len) {
        Put32(b, 4 + 8 * lump, ofs);
        Put32(b, 8 + 8 * lump, len);
    }
    size_t Rec(int lump, int size, int i) const { return Ofs(lump) + size_t(i) * size; }
    int Count(int lump, int size) const { return int(Len(lump) / size); }
    // Moves a lump's content to new bytes at the end of the file.
    void Replace(int lump, const std::vector<uint8_t> &data) {
        while (b.size() % 4) b.push_back(0);
        uint32_t ofs = uint32_t(b.size());
        b.insert(b.end(), data.begin(), data.end());
        SetLump(lump, ofs, uint32_t(data.size()));
    }
};

}  // namespace modtest
