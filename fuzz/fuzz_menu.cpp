// Fuzz target for what the menus read from outside: the input's first part is
// a save file's text, read by the load and save screens as slot 0 and 1; the
// next part fills the server list as LAN replies leave it (names and levels
// of up to 15 characters, user counts); the rest are key presses walking the
// menus, each followed by a draw. A crash, a hang or a fatal error is a finding.
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"
#include "core/host.h"
#include "kit/kit.h"
#include "net/net.h"
#include "ui/keys.h"
#include "ui/menu.h"

#include "../tests/game_fixture.h"
#include "fuzz_common.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Setup() {
    fuzzcommon::ThrowOnFatal();
    static std::string dir = kit::MakeTempDir("kestrune-fuzz-menu");
    std::string error;
    if (!gamefix::WriteGame(dir, {.program = gamefix::CommandHallProgram(), .maps = {{"start", gamefix::kCommandHall}}},
                            error)) {
        fprintf(stderr, "%s\n", error.c_str());
        abort();
    }
    BootLocalHost(dir, gamefix::Block(), gamefix::kBlockSize, gamefix::Discard, {"-nolan"});
}

// The keys the menus act on, then any other byte as itself.
constexpr int kKeys[] = {K_ENTER, K_ESCAPE, K_UPARROW, K_DOWNARROW, K_LEFTARROW, K_RIGHTARROW,
                         K_BACKSPACE, K_DEL, K_SPACE, K_MOUSE1};

void WriteSlot(int slot, const uint8_t *data, size_t size) {
    char path[MAX_OSPATH];
    Com_sprintf(path, sizeof path, "%s/s%i.sav", com_gamedir, slot);
    FILE *f = fopen(path, "wb");
    if (!f) abort();
    if (size) fwrite(data, 1, size, f);
    fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    size_t at = 0;
    auto take = [&](size_t n) {
        size_t k = n < size - at ? n : size - at;
        const uint8_t *p = data + at;
        at += k;
        return std::pair<const uint8_t *, size_t>(p, k);
    };
    fuzzcommon::Run([&] {
        // Save files: two lengths, then their bytes.
        size_t first = size > at ? data[at++] * 4u : 0, second = size > at ? data[at++] * 4u : 0;
        auto s0 = take(first);
        WriteSlot(0, s0.first, s0.second);
        auto s1 = take(second);
        WriteSlot(1, s1.first, s1.second);

        // The server list, with the datagram layer's bounds: terminated 15-character fields.
        hostCacheCount = size > at ? data[at++] % (HOSTCACHESIZE + 1) : 0;
        for (int i = 0; i < hostCacheCount; i++) {
            hostcache_entry &h = hostcache[i];
            h = hostcache_entry{};
            auto name = take(15), map = take(15), cname = take(31);
            memcpy(h.name, name.first, name.second);
            memcpy(h.map, map.first, map.second);
            memcpy(h.cname, cname.first, cname.second);
            h.users = size > at ? data[at++] : 0;
            h.maxusers = size > at ? data[at++] : 0;
        }

        M_ResetState();
        M_Menu_Main();
        for (int presses = 0; at < size && presses < 512; presses++) {
            int b = data[at++];
            int key = b < static_cast<int>(sizeof kKeys / sizeof kKeys[0]) ? kKeys[b] : b;
            // The quit question's yes would end the process.
            if (m_state == m_quit && (key == 'y' || key == 'Y')) continue;
            if (key_dest != key_menu) M_Menu_Main();
            M_KeyEvent(key);
            M_Draw();
            M_DrawCustomMenu();
        }
    });
    hostCacheCount = 0;
    return 0;
}
