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
#include "host/host.h"
#include "net/net.h"
#include "net/net_dgrm.h"
#include "net/net_lan.h"
#include "server/server.h"
#include "testutil.h"
#include "test_dgram_lan.h"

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

// Checks a player reply (control code 0x84) byte for byte. Its connect time is
// the seconds since the connection began as the server's clock read them when
// it answered: the whole seconds the connection was old when the query was
// sent (`age_at_query`) at least, and when the reply was read (`age_at_reply`)
// at most.
inline ::testing::AssertionResult PlayerReplyMatches(const std::vector<uint8_t> &reply, uint8_t number,
                                                     const char *name, uint8_t colors, double age_at_query,
                                                     double age_at_reply, const char *address) {
    std::vector<uint8_t> player = {number};
    memlan::Str(player, name);
    player.insert(player.end(), {colors, 0, 0, 0, 0, 0, 0, 0});   // colours, then frags 0
    size_t at = memlan::Control(0x84, player).size();
    if (reply.size() < at + 4) return ::testing::AssertionFailure() << "a reply of " << reply.size() << " bytes";
    int32_t seconds = static_cast<int32_t>(reply[at] | reply[at + 1] << 8 | reply[at + 2] << 16 |
                                           static_cast<uint32_t>(reply[at + 3]) << 24);
    if (seconds < static_cast<int>(age_at_query) || seconds > static_cast<int>(age_at_reply))
        return ::testing::AssertionFailure() << "connect time " << seconds << " outside " << age_at_query << " .. "
                                             << age_at_reply;
    for (int i = 0; i < 4; i++) player.push_back(static_cast<uint8_t>(static_cast<uint32_t>(seconds) >> (8 * i)));
    memlan::Str(player, address);
    if (reply != memlan::Control(0x84, player)) return ::testing::AssertionFailure() << "the bytes differ";
    return ::testing::AssertionSuccess();
}

inline std::string Received() {
    return std::string(reinterpret_cast<char *>(net_message.data), static_cast<size_t>(net_message.cursize));
}

}  // namespace dgramtest
