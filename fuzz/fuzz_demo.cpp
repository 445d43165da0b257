// Fuzz target for demo playback: any bytes as a ".dem" file, played as a time
// demo (one record per frame) through the client's reader and the message
// parser until it ends. Every read stays inside the file; bad records end
// playback with a Host_Error (HostAbort), never a crash.
#include "fuzz_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzclient::Start();
    fuzzclient::Reset();

    // As inside a pack, more bytes follow the demo's own length: the reader
    // must stop at the length, not at the end of the stream.
    std::vector<uint8_t> file(data, data + size);
    file.push_back(0xAB);
    FILE *f = fmemopen(file.data(), file.size(), "rb");
    if (!f) return 0;
    CL_BeginPlayback(f, static_cast<long long>(size));
    cls.timedemo = true;
    cls.td_startframe = host_frame_count;
    cls.td_lastframe = -1;
    frame_time = 0.1;

    size_t frames = size / 16 + 4;
    for (size_t i = 0; i < frames && cls.demoplayback; i++) {
        if (cls.demofile && ftell(cls.demofile) > static_cast<long>(size)) abort();
        host_frame_count++;
        try {
            CL_ReadFromServer();
        } catch (const HostAbort &) {
        } catch (const std::runtime_error &e) {
            fprintf(stderr, "fatal: %s\n", e.what());
            abort();
        }
    }
    // Whatever is left (a demo still playing when the frames ran out) is closed.
    CL_Disconnect();
    if (cls.demofile) abort();
    return 0;
}
