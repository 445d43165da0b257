// Sound loading: a WAV read through the file system, its chunks parsed with
// every read bounded by the file (the loop from a "cue " point and an optional
// "LIST"/"mark" length), and the samples converted to the output's rate and
// width into the cache.
#include "sound/sound.h"

#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"

#include <cstring>

namespace {

uint32_t U32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
int U16(const uint8_t *p) { return p[0] | p[1] << 8; }

// Finds the chunk `id` from offset `from` on. Chunks are padded to an even
// length; a negative length ends the search, as does a header that does not
// fit in the file. Answers the chunk's start (its identifier) and length.
bool FindChunk(const uint8_t *data, int size, int64_t from, const char *id, int64_t *at, int64_t *length) {
    for (int64_t p = from; p >= 0 && p + 8 <= size;) {
        int32_t len = static_cast<int32_t>(U32(data + p + 4));
        if (len < 0) return false;
        if (!memcmp(data + p, id, 4)) {
            *at = p;
            *length = len;
            return true;
        }
        p += 8 + ((static_cast<int64_t>(len) + 1) & ~static_cast<int64_t>(1));
    }
    return false;
}

// The bytes of a chunk's data that are really there.
int64_t Present(int size, int64_t at, int64_t length) {
    int64_t left = size - (at + 8);
    return length < left ? length : left;
}

} // namespace

wavinfo S_ParseWav(const char *name, const uint8_t *data, int size) {
    wavinfo info{};
    info.loopstart = -1;
    if (!data || size < 12 || memcmp(data, "RIFF", 4) || memcmp(data + 8, "WAVE", 4)) {
        Con_Write("Missing RIFF/WAVE chunks\n");
        return info;
    }

    int64_t at, length;
    if (!FindChunk(data, size, 12, "fmt ", &at, &length)) {
        Con_Write("Missing fmt chunk\n");
        return info;
    }
    if (Present(size, at, length) < 16) {
        Con_Write("%s: fmt chunk too short\n", name);
        return info;
    }
    const uint8_t *fmt = data + at + 8;
    if (U16(fmt) != 1) {
        Con_Write("Microsoft PCM format only\n");
        return info;
    }
    info.channels = U16(fmt + 2);
    int32_t rate = static_cast<int32_t>(U32(fmt + 4));
    int bits = U16(fmt + 14);
    info.width = bits / 8;
    if (rate <= 0) {
        Con_Write("%s: bad sample rate %d\n", name, rate);
        return info;
    }
    info.rate = rate;
    if (info.width != 1 && info.width != 2) {
        Con_Write("%s: %d-bit samples are not supported\n", name, bits);
        return info;
    }

    // The loop: the cue point's sample offset is its start; a "mark" in the
    // LIST chunk after it gives its length, which ends the sound.
    int64_t loop_count = 0;
    if (FindChunk(data, size, 12, "cue ", &at, &length) && Present(size, at, length) >= 28) {
        uint32_t start = U32(data + at + 32);
        if (start <= 0x7fffffff) info.loopstart = static_cast<int>(start);
        int64_t next = at + 8 + ((length + 1) & ~static_cast<int64_t>(1));
        int64_t list_at, list_length;
        if (info.loopstart >= 0 && FindChunk(data, size, next, "LIST", &list_at, &list_length) &&
            Present(size, list_at, list_length) >= 24 && !memcmp(data + list_at + 28, "mark", 4))
            loop_count = info.loopstart + static_cast<int64_t>(U32(data + list_at + 24));
    }

    if (!FindChunk(data, size, 12, "data", &at, &length)) {
        Con_Write("Missing data chunk\n");
        return info;
    }
    info.dataofs = static_cast<int>(at + 8);
    int64_t samples = Present(size, at, length) / info.width;
    if (samples < 0) samples = 0;
    if (loop_count > 0 && samples < loop_count) {
        // A loop running past the samples: the samples there are used.
        Con_Write("Sound %s has a bad loop length\n", name);
        info.samples = static_cast<int>(samples);
    } else {
        info.samples = static_cast<int>(loop_count > 0 ? loop_count : samples);
    }
    if (info.loopstart >= info.samples) info.loopstart = -1;
    info.ok = true;
    return info;
}

sfxcache *S_DecodeWav(sfx_t *s, const uint8_t *data, int size) {
    if (!shm) return nullptr;
    wavinfo info = S_ParseWav(s->name, data, size);
    if (!info.ok) return nullptr;
    if (info.channels != 1) {
        Con_Write("%s is a stereo sample\n", s->name);
        return nullptr;
    }

    const float stepscale = static_cast<float>(info.rate) / shm->speed;
    const int outwidth = loadas8bit.value ? 1 : info.width;
    const double outcount_real = info.samples / static_cast<double>(stepscale);
    const int64_t bytes = static_cast<int64_t>(outcount_real) * outwidth + static_cast<int64_t>(sizeof(sfxcache));
    if (outcount_real > 0x7fffffff || bytes + CACHE_HEADER_SIZE + 16 > Hunk_FreeSpace()) {
        Con_Write("%s is too large to load\n", s->name);
        return nullptr;
    }
    const int outcount = static_cast<int>(outcount_real);

    auto *sc = static_cast<sfxcache *>(Cache_Alloc(&s->cache, static_cast<int>(bytes), s->name));
    sc->length = outcount;
    sc->loopstart = info.loopstart == -1 ? -1 : static_cast<int>(info.loopstart / stepscale);
    if (sc->loopstart >= sc->length) sc->loopstart = -1;
    sc->speed = shm->speed;
    sc->width = outwidth;
    sc->stereo = 0;

    const uint8_t *src = data + info.dataofs;
    uint8_t *out = S_CacheSamples(sc);
    if (stepscale == 1 && info.width == 1 && outwidth == 1) {
        for (int i = 0; i < outcount; i++) out[i] = static_cast<uint8_t>(src[i] - 128);
        return sc;
    }
    // Nearest-sample resampling with an 8.8 fixed-point step.
    const int64_t fracstep = static_cast<int64_t>(stepscale * 256);
    const int64_t last = info.samples > 0 ? info.samples - 1 : 0;
    int64_t samplefrac = 0;
    for (int i = 0; i < outcount; i++) {
        int64_t srcsample = samplefrac >> 8;
        if (srcsample > last) srcsample = last;
        samplefrac += fracstep;
        int sample = info.width == 2 ? static_cast<int16_t>(U16(src + 2 * srcsample)) : (src[srcsample] - 128) * 256;
        if (outwidth == 2) reinterpret_cast<int16_t *>(out)[i] = static_cast<int16_t>(sample);
        else out[i] = static_cast<uint8_t>(static_cast<int8_t>(sample >> 8));
    }
    return sc;
}

sfxcache *S_LoadSound(sfx_t *s) {
    if (!s) return nullptr;
    if (auto *sc = static_cast<sfxcache *>(Cache_Lookup(&s->cache))) return sc;
    if (!shm) return nullptr;
    char path[MAX_OSPATH];
    snprintf(path, sizeof path, "sound/%s", s->name);
    uint8_t *data = FS_LoadToTemp(path);
    if (!data) {
        Con_Write("Couldn't load %s\n", path);
        return nullptr;
    }
    return S_DecodeWav(s, data, com_filesize);
}
