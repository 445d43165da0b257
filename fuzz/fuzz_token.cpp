// Fuzz target for the text readers: the token parser over any text (command
// lines, scripts, entity text), and the two number readers on every token.
#include "core/common.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    sys_fatal_hook = [](const char *m) { throw std::runtime_error(m); };
    std::vector<char> text(data, data + size);
    text.push_back(0);
    const char *end = text.data() + strlen(text.data());

    double sink = COM_ParseNumber(text.data()) + COM_ParseInt(text.data());
    const char *p = text.data();
    for (;;) {
        const char *next = COM_ParseToken(p);
        if (!next) break;
        // Every call moves forward and stays inside the text.
        if (next <= p || next > end) abort();
        if (strlen(com_token) >= sizeof com_token) abort();
        sink += COM_ParseNumber(com_token) + COM_ParseInt(com_token);
        p = next;
    }
    const char *f = COM_Format("%s", text.data());
    if (strlen(f) >= COM_FORMAT_SIZE) abort();
    char small[16];
    Com_sprintf(small, sizeof small, "%s", text.data());
    volatile double keep = sink;
    (void)keep;
    return 0;
}
