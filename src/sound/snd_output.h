// The sound output device as the platform offers it, in the two forms the
// mixer knows: a ring buffer the device plays by itself (the primary path)
// or blocks of the ring handed to the device one at a time (the fallback).
#pragma once

#include <cstddef>
#include <cstdint>

struct snd_format {
    int speed;      // frames per second
    int channels;   // 1 or 2
    int bits;       // 8 or 16
};

struct snd_backend {
    const char *name;
    // Opens the device playing a ring of `bytes` bytes that the backend owns
    // and fills with silence. `force`: the device takes exactly `want`
    // (converting if it must); otherwise its own rate is kept and reported
    // in `got`. False with the reason in `why`.
    bool (*ring_open)(const snd_format *want, bool force, int bytes, snd_format *got, uint8_t **ring, char *why,
                      size_t why_size);
    int64_t (*ring_frames_played)();     // frames the device has taken from the ring
    void (*ring_lock)();                 // brackets the mixer's writes into the ring
    void (*ring_unlock)();
    void (*ring_close)();
    // Opens the device for blocks of `want`. False with the reason in `why`.
    bool (*blocks_open)(const snd_format *want, char *why, size_t why_size);
    int  (*blocks_pending)();            // bytes handed over and not yet played
    bool (*blocks_write)(const void *data, int bytes);
    void (*blocks_reset)();              // drops what was handed over and pauses
    void (*blocks_resume)();
    void (*blocks_close)();
};

// Tests set this before S_Init to use a device of their own.
extern const snd_backend *snd_backend_override;
const snd_backend *SNDDMA_SDLBackend();     // null when built without SDL
const snd_backend *SNDDMA_NullBackend();    // opens nothing
