// The sound system: the table of known sounds, WAV loading and conversion to
// the output format, the mixing channels and their stereo placement, the
// level's ambient and static sounds, and the mixer that keeps the output
// device's ring buffer filled ahead of its play position.
#pragma once

#include "core/cvar.h"
#include "core/zone.h"

#include <cstddef>
#include <cstdint>

enum {
    MAX_SFX = 4096,                 // known sounds; the table never shrinks
    MAX_SFX_NAME = 256,             // bytes of a name; 255 characters or more are refused
    MAX_CHANNELS = 516,
    NUM_AMBIENTS = 4,               // channels 0-3
    MAX_DYNAMIC_CHANNELS = 128,     // channels 4-131
    FIRST_STATIC_CHANNEL = NUM_AMBIENTS + MAX_DYNAMIC_CHANNELS,
    AMBIENT_WATER = 0,
    AMBIENT_SKY = 1,
    PAINTBUFFER_SIZE = 2048,        // stereo frames mixed in one piece
    SND_SCALE_LEVELS = 32,          // rows of the 8-bit scale table (volume >> 3)
    SND_SPEED = 22050,              // the device rate asked for
    SND_WAVE_SPEED = 22100,         // the block path's rate without -sndspeed
    SND_BUFFER_BYTES = 65536,       // the ring buffer of either path
    SND_WAVE_BLOCK_BYTES = 1024,
    SND_WAVE_BLOCKS = 64,
    SND_WAVE_AHEAD = 4,             // blocks kept queued (counted in 16-bit units)
    SND_PLAY_FIRST_ENTITY = 345,    // entity numbers of `play` sounds count up from here
    SND_PLAYVOL_FIRST_ENTITY = 543,
    SND_LOW_MEMORY = 0x800000,      // below this, every sound loads as 8-bit
    SND_TIMELINE_LIMIT = 0x40000000, // painted frames before the timeline starts over
    SND_MAX_VOLUME = 65535,         // channel volumes above this are held here (16-bit mixing stays in int)
};

constexpr float SOUND_NOMINAL_CLIP_DIST = 1000.0f;

// A loaded sound in the cache, in the output's rate and width, always mono.
struct sfxcache {
    int length;      // output samples
    int loopstart;   // output sample the loop restarts at, -1 when not looped
    int speed;
    int width;       // bytes per sample: 1 (signed 8-bit) or 2 (signed 16-bit)
    int stereo;
};
inline uint8_t *S_CacheSamples(sfxcache *sc) { return reinterpret_cast<uint8_t *>(sc + 1); }
inline const uint8_t *S_CacheSamples(const sfxcache *sc) { return reinterpret_cast<const uint8_t *>(sc + 1); }

struct sfx_t {
    char name[MAX_SFX_NAME];
    cache_user cache;
    // Registered during start-up: other subsystems keep pointers to these,
    // so they are never given to another name.
    bool permanent;
};

struct channel_t {
    sfx_t *sfx;          // null: free
    int leftvol, rightvol;
    int end;             // painted-timeline frame where the sound ends
    int pos;             // sample position in the sound
    int entnum, entchannel;
    float origin[3];
    float dist_mult;     // attenuation / clip distance
    int master_vol;      // 0..255 nominal
};

// The output as the mixer sees it.
struct dma {
    bool gamealive, soundalive, splitbuffer;
    int channels;         // 1 or 2
    int samples;          // in the ring buffer, all channels counted
    int submission_chunk;
    int samplepos;        // the simulated device's play position
    int samplebits;       // 8 or 16
    int speed;            // frames per second
    uint8_t *buffer;
};

// The output path in use.
enum snd_path { SND_PATH_NONE = 0, SND_PATH_SIMULATED, SND_PATH_RING, SND_PATH_BLOCKS };

extern dma *shm;
extern bool sound_started;
extern snd_path snd_path_in_use;
extern channel_t snd_channels[MAX_CHANNELS];
extern int total_channels;
extern int paintedtime;
extern int soundtime;
extern int snd_blocked;
extern sfx_t *known_sfx;
extern int num_sfx;
extern sfx_t *ambient_sfx[NUM_AMBIENTS];
extern float listener_origin[3], listener_forward[3], listener_right[3], listener_up[3];

extern cvar nosound, volume, precache, loadas8bit, bgmvolume, bgmbuffer, ambient_level, ambient_fade;
extern cvar snd_noextraupdate, snd_show, _snd_mixahead;

// --- the engine's side ---------------------------------------------------------

void S_Init();
void S_Shutdown();

// The known sound of that name, registered if new. A name of 255 characters
// or more prints a message and answers null. When the table is full, an entry
// whose sound is not playing, is not an ambient, is not in the level's
// precache list and was not registered at start-up is given to the new name;
// only when there is none is it a Host_Error ("S_FindName: out of sfx_t").
// A pointer kept from S_PreloadSound therefore stays valid when it was taken
// at start-up or belongs to the level being played.
sfx_t *S_FindName(const char *name);
sfx_t *S_PreloadSound(const char *name);    // null while output is off or `nosound` is set
void S_KeepSoundCached(const char *name);
sfxcache *S_LoadSound(sfx_t *s);            // null (with a message) when it cannot be had

void S_StartSound(int entnum, int entchannel, sfx_t *sfx, const float *origin, float fvol, float attenuation);
void S_StopChannel(int entnum, int entchannel);
void S_StopEverySound(bool clear);
// A looping sound for the rest of the level; `attenuation` is the received
// byte already divided by 64 (1.0 for the usual value).
void S_AddStaticSound(sfx_t *sfx, const float *origin, float vol, float attenuation);
void S_LocalSound(const char *name);
void S_Update(const float origin[3], const float forward[3], const float right[3], const float up[3]);
void S_MixAhead();                          // mouse movement first, then an extra mixing pass
void S_ClearBuffer();
void S_BlockSound();
void S_UnblockSound();

// --- the pieces, for the mixer's own files and the tests ------------------------

// What a WAV file holds, as far as the loader needs it.
struct wavinfo {
    int rate;
    int width;          // bytes per sample
    int channels;
    int loopstart;      // -1 when not looped
    int samples;
    int dataofs;        // where the samples start in the file
    bool ok;
};

// Parses a WAV held in `size` bytes; every chunk is bounded by the file. On a
// refusal `ok` is false and the reason has been printed.
wavinfo S_ParseWav(const char *name, const uint8_t *data, int size);
// Parses and converts a WAV already read into the sound's cache entry.
sfxcache *S_DecodeWav(sfx_t *s, const uint8_t *data, int size);

channel_t *S_PickChannel(int entnum, int entchannel);
void S_Spatialize(channel_t *ch);
void S_UpdateAmbientSounds();
void S_InitScaleTable();
// Paints and hands over everything from the painted time up to `endtime`.
void S_PaintChannels(int endtime);
// One mixing pass: the sound time from the device, then painting ahead of it.
void S_MixPass();
// The play position of the output in use, in samples (all channels counted).
int S_DevicePosition();
// Bracket the mixer's writes into the buffer a device plays by itself.
void S_LockOutput();
void S_UnlockOutput();

// Music streamed by the music-file disc: adds `frames` stereo frames at the
// output rate into `out` (left, right, ...). Answers false when none plays.
bool S_PaintMusic(int *out, int frames);
