// Fuzz target for music tracks: arbitrary bytes opened as a music stream (an
// Ogg Vorbis or a WAV file, told apart by their first bytes) from a file
// region, decoded to the end or for at most a few seconds of frames, then
// rewound as a looping track is and read again.
// A damaged file is a refusal with a reason, never a crash, hang or a read
// outside the region.
#include "sound/snd_stream.h"

#include <cstdint>
#include <cstdio>
#include <vector>

volatile int fuzz_sink;   // keeps the decoded frames from being optimised away

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The stream reads from where the file stands: a few bytes before it
    // are not its own.
    std::vector<uint8_t> bytes(3, 0x55);
    bytes.insert(bytes.end(), data, data + size);
    FILE *f = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!f) return 0;
    fseek(f, 3, SEEK_SET);
    char why[128];
    snd_stream *s = S_StreamOpen(f, static_cast<int64_t>(size), why, sizeof why);
    if (!s) return 0;
    int16_t frames[2 * 1024];
    int sum = 0;
    bool rewound = false;
    for (int total = 0; total < 200000;) {
        int got = S_StreamRead(s, frames, 1024, why, sizeof why);
        if (got == 0 && !rewound) {
            rewound = true;
            if (S_StreamRewind(s, why, sizeof why)) continue;
        }
        if (got <= 0) break;
        for (int i = 0; i < 2 * got; i += 31) sum += frames[i];
        total += got;
    }
    fuzz_sink = sum + S_StreamRate(s);
    S_StreamClose(s);
    return 0;
}
