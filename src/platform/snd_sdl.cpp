// Sound output through an SDL2 audio device: the ring path, where SDL's audio
// thread copies from the engine's ring buffer and counts the frames it took,
// and the block path, where finished blocks are queued to the device. Also the
// null backend of builds without SDL.
#include "sound/snd_output.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef KESTRUNE_HAVE_SDL
#include <SDL.h>
#endif

namespace {
bool NullRingOpen(const snd_format *, bool, int, snd_format *, uint8_t **, char *why, size_t why_size) {
    snprintf(why, why_size, "no audio output in this build");
    return false;
}
int64_t NullFrames() { return 0; }
void NullNothing() {}
bool NullBlocksOpen(const snd_format *, char *why, size_t why_size) {
    snprintf(why, why_size, "no audio output in this build");
    return false;
}
int NullPending() { return 0; }
bool NullWrite(const void *, int) { return false; }

const snd_backend null_backend = {
    "null",      NullRingOpen, NullFrames,  NullNothing, NullNothing, NullNothing,
    NullBlocksOpen, NullPending, NullWrite, NullNothing, NullNothing, NullNothing,
};
} // namespace

const snd_backend *snd_backend_override;
const snd_backend *SNDDMA_NullBackend() { return &null_backend; }

#ifdef KESTRUNE_HAVE_SDL
namespace {
SDL_AudioDeviceID sdl_device;
bool sdl_audio_started;

// Shared with SDL's audio thread: the ring is written by the mixer only while
// the device is locked; the frame count is read without the lock.
uint8_t *ring;
int ring_bytes;
int frame_bytes;
std::atomic<int64_t> frames_played;

void RingCallback(void *, Uint8 *stream, int len) {
    int64_t played = frames_played.load(std::memory_order_relaxed);
    int at = static_cast<int>((played * frame_bytes) % ring_bytes);
    int done = 0;
    while (done < len) {
        int piece = ring_bytes - at;
        if (piece > len - done) piece = len - done;
        memcpy(stream + done, ring + at, static_cast<size_t>(piece));
        done += piece;
        at = (at + piece) % ring_bytes;
    }
    frames_played.store(played + len / frame_bytes, std::memory_order_release);
}

bool StartAudio(char *why, size_t why_size) {
    if (sdl_audio_started) return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        snprintf(why, why_size, "%s", SDL_GetError());
        return false;
    }
    sdl_audio_started = true;
    return true;
}

void StopAudio() {
    if (sdl_device) SDL_CloseAudioDevice(sdl_device);
    sdl_device = 0;
    if (sdl_audio_started) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdl_audio_started = false;
}

SDL_AudioSpec SpecOf(const snd_format *f) {
    SDL_AudioSpec s{};
    s.freq = f->speed;
    s.format = f->bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    s.channels = static_cast<Uint8>(f->channels);
    s.samples = 512;
    return s;
}

bool SdlRingOpen(const snd_format *want, bool force, int bytes, snd_format *got, uint8_t **out, char *why,
                 size_t why_size) {
    if (!StartAudio(why, why_size)) return false;
    SDL_AudioSpec asked = SpecOf(want), have{};
    asked.callback = RingCallback;
    // Without a forced format the device keeps its own rate; the mixer
    // converts every sound to whatever rate it reports.
    int changes = force ? 0 : SDL_AUDIO_ALLOW_FREQUENCY_CHANGE;
    sdl_device = SDL_OpenAudioDevice(nullptr, 0, &asked, &have, changes);
    if (!sdl_device) {
        snprintf(why, why_size, "%s", SDL_GetError());
        StopAudio();
        return false;
    }
    *got = *want;
    got->speed = have.freq;
    ring = static_cast<uint8_t *>(calloc(static_cast<size_t>(bytes), 1));
    if (!ring) {
        snprintf(why, why_size, "out of memory for the sound buffer");
        StopAudio();
        return false;
    }
    if (want->bits == 8) memset(ring, 128, static_cast<size_t>(bytes));
    ring_bytes = bytes;
    frame_bytes = want->channels * want->bits / 8;
    frames_played.store(0);
    *out = ring;
    SDL_PauseAudioDevice(sdl_device, 0);
    return true;
}

int64_t SdlFramesPlayed() { return frames_played.load(std::memory_order_acquire); }
void SdlLock() {
    if (sdl_device) SDL_LockAudioDevice(sdl_device);
}
void SdlUnlock() {
    if (sdl_device) SDL_UnlockAudioDevice(sdl_device);
}
void SdlRingClose() {
    StopAudio();   // the audio thread has ended once the device is closed
    free(ring);
    ring = nullptr;
    ring_bytes = 0;
}

bool SdlBlocksOpen(const snd_format *want, char *why, size_t why_size) {
    if (!StartAudio(why, why_size)) return false;
    SDL_AudioSpec asked = SpecOf(want), have{};
    sdl_device = SDL_OpenAudioDevice(nullptr, 0, &asked, &have, 0);
    if (!sdl_device) {
        snprintf(why, why_size, "%s", SDL_GetError());
        StopAudio();
        return false;
    }
    SDL_PauseAudioDevice(sdl_device, 0);
    return true;
}

int SdlBlocksPending() { return sdl_device ? static_cast<int>(SDL_GetQueuedAudioSize(sdl_device)) : 0; }
bool SdlBlocksWrite(const void *data, int bytes) {
    return sdl_device && SDL_QueueAudio(sdl_device, data, static_cast<Uint32>(bytes)) == 0;
}
void SdlBlocksReset() {
    if (!sdl_device) return;
    SDL_PauseAudioDevice(sdl_device, 1);
    SDL_ClearQueuedAudio(sdl_device);
}
void SdlBlocksResume() {
    if (sdl_device) SDL_PauseAudioDevice(sdl_device, 0);
}
void SdlBlocksClose() { StopAudio(); }

const snd_backend sdl_backend = {
    "SDL",          SdlRingOpen,      SdlFramesPlayed, SdlLock,        SdlUnlock,       SdlRingClose,
    SdlBlocksOpen,  SdlBlocksPending, SdlBlocksWrite,  SdlBlocksReset, SdlBlocksResume, SdlBlocksClose,
};
} // namespace

const snd_backend *SNDDMA_SDLBackend() { return &sdl_backend; }
#else
const snd_backend *SNDDMA_SDLBackend() { return nullptr; }
#endif
