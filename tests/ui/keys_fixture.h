// Shared set-up of the key tests: fresh memory pools, commands, variables, a
// console and the key tables, with recorder commands that note every line the
// key bindings and the chat line queue.
#pragma once

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"
#include "host/host.h"
#include "ui/keys.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace keytest {

inline std::string output;
inline std::vector<std::string> ran;   // every recorder command that ran, as "name arg arg"

inline void Record_f() {
    std::string line;
    for (int i = 0; i < Cmd_ArgCount(); i++) {
        if (i) line += ' ';
        line += Cmd_Arg(i);
    }
    ran.push_back(line);
}

inline bool forced_up = false;

struct KeysTest : ::testing::Test {
    FatalCatcher fatal;

    void SetUp() override {
        const int size = 8 << 20;
        static void *block = aligned_alloc(64, size);
        static const char *argv[] = {"", nullptr};
        COM_SetArgs(1, argv);
        Host_ResetState();
        Cvar_ResetList();
        Con_ResetState();
        Memory_Init(block, size);
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        console_screen_width = 0;
        Con_Start();
        Key_Init();
        for (const char *name : {"+forward", "-forward", "+jump", "-jump", "+attack", "-attack",
                                 "say", "say_team", "impulse", "echoargs"})
            Cmd_AddCommand(name, Record_f);
        Cvar_RegisterVariable(&developer);
        forced_up = false;
        key_console_forced_up = [] { return forced_up; };
        con_output_hook = [](const char *text) { output += text; };
        output.clear();
        ran.clear();
    }
    void TearDown() override {
        con_output_hook = nullptr;
        key_clipboard_reader = Sys_GetClipboardText;
        key_console_forced_up = nullptr;
        key_dest = key_game;
    }

    // Runs text through the command buffer; answers what it printed.
    static std::string Run(const std::string &text) {
        output.clear();
        Cbuf_AddText(text.c_str());
        Cbuf_RunPending();
        return output;
    }
    // Runs what the keys queued; answers the recorder lines that ran.
    static std::vector<std::string> Flush() {
        ran.clear();
        Cbuf_RunPending();
        return ran;
    }
    static void Press(int key) {
        Key_Event(key, true);
        Key_Event(key, false);
    }
    static void Type(const std::string &text) {
        for (unsigned char c : text) Press(c);
    }
    static std::string EditLine() { return key_lines[key_edit_line]; }
};

} // namespace keytest
