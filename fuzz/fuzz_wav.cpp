// Fuzz target for WAV sounds: arbitrary bytes parsed and converted to the
// output format (16-bit, then 8-bit), then mixed as a sound and as a looping
// static sound over a few thousand frames, so odd lengths and loop points
// meet the mixer. Every refusal is a message; a fatal error is a finding.
#include "fuzz_common.h"

#include "core/common.h"
#include "sound/sound.h"

#include <cstdint>
#include <vector>

volatile unsigned fuzz_sink;   // keeps the reads of mixed data from being optimised away

namespace {
void StartSound() {
    static const char *args[] = {"", "-simsound"};
    COM_SetArgs(2, args);
    S_Init();
    Cvar_Set("_snd_mixahead", "0");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int base_mark = fuzzcommon::StartLoaders(48 << 20, StartSound);
    fuzzcommon::NextInput(base_mark);
    if (size > (8 << 20)) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    sfx_t *sfx = S_FindName("fuzz.wav");
    for (const char *width : {"0", "1"}) {
        Cvar_Set("loadas8bit", width);
        if (sfx->cache.data) Cache_Free(&sfx->cache);
        sfxcache *sc = S_DecodeWav(sfx, bytes.data(), static_cast<int>(bytes.size()));
        if (!sc) continue;
        const float origin[3] = {100, 50, 0}, zero[3] = {0, 0, 0}, right[3] = {0, -1, 0};
        S_StopEverySound(false);
        paintedtime = 0;   // the timeline starts over only in a mixing pass, which this skips
        S_StartSound(5, 1, sfx, origin, 1.0f, 1.0f);
        S_StartSound(6, 1, sfx, origin, 0.5f, 1.0f);   // the same sound: started a little way in
        S_AddStaticSound(sfx, zero, 255, 1.0f);
        S_Update(zero, right, right, right);
        S_PaintChannels(paintedtime + 5000);
        unsigned sum = 0;
        for (int i = 0; i < shm->samples; i += 97) sum += shm->buffer[i];
        fuzz_sink = sum;
    }
    return 0;
}
