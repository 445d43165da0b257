// Fuzz target for the server message parser: any bytes as one message block
// from the server, parsed into a level with a few client slots, then the
// entities relinked, the beams and lasting emitters run for a few frames and
// the queued and stuffed commands run. Malformed input
// must end in a Host_Error (HostAbort), never a crash or an out-of-bounds read.
#include "fuzz_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzclient::Start();
    if (size > MAX_MSGLEN) size = MAX_MSGLEN;

    fuzzclient::Reset();
    cls.state = ca_connected;
    // A level of four slots, so slot-indexed commands reach their tables.
    cl.maxclients = 4;
    cl.scores = static_cast<scoreboard *>(Hunk_AllocName(4 * static_cast<int>(sizeof(scoreboard)), "scores"));
    cl.model_precache[1] = Mod_FindSlot("maps/fuzz.bsp");
    cl.model_precache[2] = Mod_FindSlot("progs/fuzz.mdl");

    if (size) memcpy(fuzzclient::receive, data, size);
    net_message.cursize = static_cast<int>(size);

    try {
        CL_ParseServerMessage();
        cl.time = cl.mtime[1] + 0.05;
        CL_RelinkEntities();
        for (int frame = 0; frame < 3; frame++) {
            CL_UpdateTEnts();
            cl.time += 0.1;
        }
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
