// Set-up shared by the fuzz targets that feed the client outside input (server
// messages, demo files): the memory pools, commands, the client's variables,
// input and both particle pools once per process, and a clean client with the
// beam models loaded before every input.
#pragma once

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"
#include "host/host.h"
#include "kit/mdl.h"
#include "models/model.h"
#include "net/net.h"
#include "render/r_part.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace fuzzclient {

inline uint8_t receive[MAX_MSGLEN];   // what net_message reads from
inline int level_mark;

// Fatal errors throw (one reached from outside input is a fault the target
// reports); printing is dropped. The pools and registrations happen once.
inline void Start() {
    sys_fatal_hook = [](const char *m) { throw std::runtime_error(m); };
    con_output_hook = [](const char *) {};
    static bool done;
    if (done) return;
    done = true;
    constexpr int size = 32 << 20;
    void *block = aligned_alloc(64, size);
    Memory_Init(block, size);
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    for (cvar *v : {&cl_shownet, &cl_nolerp, &cl_name, &cl_color, &mod_predator}) Cvar_RegisterVariable(v);
    Cvar_RegisterScriptCommands();
    CL_InitInput();
    R_StartParticles();   // particle messages and entity effects reach the spawners
    R_StartBlobs();
    host_hunk_level = level_mark = Hunk_GetLowMark();
}

// Back to the state after Start: the last input's level memory and models
// freed, the client cleared with its message buffer, net_message empty.
inline void Reset() {
    Hunk_FreeToLowMark(level_mark);
    Cache_FlushAll();   // the cache holds handles inside the model table
    Mod_ClearTable();
    CL_ResetState();
    // The beam messages reach the beam update only when their models load.
    static const std::vector<uint8_t> bolt = kit::BuildMdl(kit::MakeBoltModel(224, 1));
    for (const char *name : {"progs/bolt.mdl", "progs/bolt2.mdl", "progs/bolt3.mdl", "progs/beam.mdl", "progs/star2.mdl"})
        Mod_LoadFromMemory(Mod_FindSlot(name), bolt.data(), static_cast<int>(bolt.size()));
    R_ResetParticles();
    R_ResetBlobs();
    cls.message.data = cls.message_buf;
    cls.message.maxsize = CL_MESSAGE_SIZE;
    net_message.data = receive;
    net_message.maxsize = MAX_MSGLEN;
    net_message.cursize = 0;
}

} // namespace fuzzclient
