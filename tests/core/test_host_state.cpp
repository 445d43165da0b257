// The throwing side of the two error paths: the message is formatted and
// printed, the hook the host installs sees it after it is printed, and the
// frame unwinds with it; without a hook the two only print and throw.
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>

void CvarconSetup(bool condebug);    // in test_cvar.cpp: fresh pools and registrations
std::string &CvarconCaptured();

namespace {

std::string hook_saw;   // "<text>|<output printed before the hook ran>"

void Record(const char *text) { hook_saw = std::string(text) + "|" + CvarconCaptured(); }

struct HostStateTest : ::testing::Test {
    FatalCatcher fatal;
    void (*saved_error)(const char *) = host_error_hook;
    void (*saved_end)(const char *) = host_end_game_hook;
    void SetUp() override {
        CvarconSetup(false);
        Host_ResetSharedState();
        hook_saw.clear();
    }
    void TearDown() override {
        host_error_hook = saved_error;
        host_end_game_hook = saved_end;
        Cvar_Set("developer", "0");
        Host_ResetSharedState();
    }
    // Runs one of the two paths and answers the message it threw.
    static std::string Abort(bool end_game) {
        try {
            if (end_game) Host_EndGame("lost %s %d", "level", 3);
            else Host_Error("lost %s %d", "level", 3);
        } catch (const HostAbort &e) {
            return e.what();
        }
        ADD_FAILURE() << "no HostAbort";
        return "";
    }
};

TEST_F(HostStateTest, BothPathsPrintThenRunTheHookThenUnwind) {
    struct {
        bool end_game, developer;
        const char *printed;
    } cases[] = {
        {false, false, "Host_Error: lost level 3\n"},
        {true, true, "Host_EndGame: lost level 3\n"},
        {true, false, ""},   // the end of a game is a developer message
    };
    for (auto &c : cases) {
        Cvar_Set("developer", c.developer ? "1" : "0");
        CvarconCaptured().clear();
        hook_saw.clear();
        host_error_hook = host_end_game_hook = nullptr;
        (c.end_game ? host_end_game_hook : host_error_hook) = Record;
        EXPECT_EQ(Abort(c.end_game), "lost level 3") << c.printed;
        EXPECT_EQ(hook_saw, std::string("lost level 3|") + c.printed);
        EXPECT_EQ(CvarconCaptured(), c.printed);
    }

    // No hook: the same message and exception, nothing else.
    host_error_hook = host_end_game_hook = nullptr;
    CvarconCaptured().clear();
    hook_saw.clear();
    EXPECT_EQ(Abort(false), "lost level 3");
    EXPECT_EQ(CvarconCaptured(), "Host_Error: lost level 3\n");
    EXPECT_EQ(hook_saw, "");
}

TEST_F(HostStateTest, AHookMayEndTheProgramAndAnErrorInsideItIsFatal) {
    host_error_hook = [](const char *text) { Sys_FatalError("Host_Error: %s\n", text); };
    try {
        Abort(false);
        FAIL();
    } catch (const FatalError &e) {
        EXPECT_STREQ(e.what(), "Host_Error: lost level 3\n");
    }

    Host_ResetSharedState();
    host_error_hook = [](const char *) { Host_Error("inner"); };
    try {
        Abort(false);
        FAIL();
    } catch (const FatalError &e) {
        EXPECT_STREQ(e.what(), "Host_Error: recursively entered");
    }

    // Once reset, the guard no longer holds and an error unwinds again.
    Host_ResetSharedState();
    host_error_hook = nullptr;
    EXPECT_EQ(Abort(false), "lost level 3");
    EXPECT_EQ(Abort(false), "lost level 3");
}

} // namespace
