// Engine start-up for the datagram tests: memory, commands, variables and the
// network layer with a chosen command line, console output captured, and a
// few client slots of our own for the player queries.
#pragma once

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"
#include "net/net.h"
#include "net/net_dgrm.h"
#include "net/net_lan.h"
#include "server/server.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace dgramtest {

inline std::string output;
inline client clients[MIN_CLIENT_RECORDS];

// Starts the engine pieces the network needs; `args` is the command line
// after the program name (kept alive by the caller).
inline void StartEngine(const std::vector<const char *> &args) {
    const int size = 16 << 20;
    static void *block = aligned_alloc(64, size);
    static std::vector<const char *> argv;
    argv.assign(1, "");
    argv.insert(argv.end(), args.begin(), args.end());
    COM_SetArgs(static_cast<int>(argv.size()), argv.data());
    Sys_InitTimer();
    Host_ResetState();
    Cvar_ResetList();
    Con_ResetState();
    Memory_Init(block, size);
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    is_dedicated = false;
    Host_InitVariables();
    memset(&sv, 0, sizeof sv);
    Str_Copy(sv.name, "e1m1", sizeof sv.name);
    memset(clients, 0, sizeof clients);
    svs.clients = clients;
    maxclients = 4;
    output.clear();
    con_output_hook = [](const char *text) { output += text; };
    NET_Init();
}

inline void StopEngine() {
    NET_Shutdown();
    con_output_hook = nullptr;
    dgrm_connect_wait_hook = nullptr;
    NET_ResetState();
    svs.clients = nullptr;
    memset(&sv, 0, sizeof sv);
    Host_ResetState();
}

inline int Send(qsocket *s, const std::string &text, bool reliable) {
    std::vector<uint8_t> data(text.begin(), text.end());
    sizebuf b{false, false, data.data(), static_cast<int>(data.size()), static_cast<int>(data.size())};
    return reliable ? NET_SendMessage(s, &b) : NET_SendUnreliableMessage(s, &b);
}

inline std::string Received() {
    return std::string(reinterpret_cast<char *>(net_message.data), static_cast<size_t>(net_message.cursize));
}

}  // namespace dgramtest
