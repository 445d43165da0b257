// Fuzz target for the server message parser: any bytes as one message block
// from the server, parsed into a level with a few client slots, then the
// entities relinked and the queued and stuffed commands run. Malformed input
// must end in a Host_Error (HostAbort), never a crash or an out-of-bounds read.
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"
#include "models/model.h"
#include "net/net.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

uint8_t receive[MAX_MSGLEN];
int level_mark;

void Setup() {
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
    host_hunk_level = level_mark = Hunk_GetLowMark();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    sys_fatal_hook = [](const char *m) { throw std::runtime_error(m); };
    con_output_hook = [](const char *) {};
    Setup();
    if (size > MAX_MSGLEN) size = MAX_MSGLEN;

    Hunk_FreeToLowMark(level_mark);
    Cache_FlushAll();   // the cache holds handles inside the model table
    Mod_ClearTable();
    CL_ResetState();
    cls.message.data = cls.message_buf;
    cls.message.maxsize = CL_MESSAGE_SIZE;
    cls.state = ca_connected;
    // A level of four slots, so slot-indexed commands reach their tables.
    cl.maxclients = 4;
    cl.scores = static_cast<scoreboard *>(Hunk_AllocName(4 * static_cast<int>(sizeof(scoreboard)), "scores"));
    cl.model_precache[1] = Mod_FindSlot("maps/fuzz.bsp");
    cl.model_precache[2] = Mod_FindSlot("progs/fuzz.mdl");

    net_message.data = receive;
    net_message.maxsize = MAX_MSGLEN;
    if (size) memcpy(receive, data, size);
    net_message.cursize = static_cast<int>(size);

    try {
        CL_ParseServerMessage();
        cl.time = cl.mtime[1] + 0.05;
        CL_RelinkEntities();
        CL_RunQueuedCommands();
        Cbuf_RunPending();
    } catch (const HostAbort &) {
    } catch (const std::runtime_error &e) {
        // A fatal error reached from outside input is a fault.
        fprintf(stderr, "fatal: %s\n", e.what());
        abort();
    }
    return 0;
}
