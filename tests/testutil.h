// Helpers shared by the test suites: fatal errors become exceptions so a test
// can check the message instead of the process ending.
#pragma once

#include "core/host.h"
#include "platform/sys.h"
#include <stdexcept>
#include <string>

struct FatalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// While alive, Sys_FatalError throws FatalError with its message.
struct FatalCatcher {
    void (*saved)(const char *);
    FatalCatcher() : saved(sys_fatal_hook) {
        sys_fatal_hook = [](const char *m) { throw FatalError(m); };
    }
    ~FatalCatcher() { sys_fatal_hook = saved; }
};

// The message of the Host_Error that `f` raises, or "<no error>".
template <typename F>
std::string HostErrorOf(F &&f) {
    try {
        f();
    } catch (const HostAbort &e) {
        return e.what();
    }
    return "<no error>";
}
