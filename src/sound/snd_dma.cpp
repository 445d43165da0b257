// The sound system's state and its operations: start-up and the choice of the
// output path, the known-sounds table, starting and stopping sounds, static and
// ambient sounds, the per-frame update with its mixing pass, blocking, and
// the console commands.
#include "sound/sound.h"
#include "sound/snd_output.h"

#include "client/client.h"
#include "client/input.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/vecmath.h"
#include "models/model.h"

#include <cmath>
#include <cstring>
#include <string>

// Checked when a sound is preloaded or started, so setting it mid-game refuses new sounds while
// those already on channels play on.
cvar nosound = CVAR_INIT(nosound, "0", 0, 0);
cvar volume = CVAR_INIT(volume, "0.7", 1, 0);
// At 0, S_PreloadSound only registers the name and the data is loaded when S_StartSound or
// S_AddStaticSound first needs it.
cvar precache = CVAR_INIT(precache, "1", 0, 0);
cvar loadas8bit = CVAR_INIT(loadas8bit, "0", 0, 0);
cvar bgmvolume = CVAR_INIT(bgmvolume, "1", 1, 0);
cvar bgmbuffer = CVAR_INIT(bgmbuffer, "4096", 0, 0);
cvar ambient_level = CVAR_INIT(ambient_level, "0.3", 0, 0);
// Volume units per second: at 100, an ambient takes 0.6 seconds to fade from 0 to 60.
cvar ambient_fade = CVAR_INIT(ambient_fade, "100", 0, 0);
cvar snd_noextraupdate = CVAR_INIT(snd_noextraupdate, "0", 0, 0);
cvar snd_show = CVAR_INIT(snd_show, "0", 0, 0);
// Seconds of sound painted beyond the play position. S_MixPass limits it to between nothing and
// one full buffer.
cvar _snd_mixahead = CVAR_INIT(_snd_mixahead, "0.1", 1, 0);

// Null whenever no output runs. A failed block write clears it in the middle of a mixing pass, so
// code that runs after S_MixPass has to test it again.
dma *shm;
bool sound_started;
snd_path snd_path_in_use;
// Three ranges in order: NUM_AMBIENTS ambient channels, whose index is also the ambient's number,
// then the channels S_PickChannel hands out, up to FIRST_STATIC_CHANNEL, then static sounds up to
// total_channels.
channel_t snd_channels[MAX_CHANNELS];
int total_channels;
// Both times count frames (one sample for each output channel) on one timeline. A channel's `end`
// is measured on it too, so moving the timeline invalidates the channels.
int paintedtime;
int soundtime;
int snd_blocked;
sfx_t *known_sfx;
int num_sfx;
sfx_t *ambient_sfx[NUM_AMBIENTS];
float listener_origin[3], listener_forward[3], listener_right[3], listener_up[3];

namespace {
const snd_backend *backend;
bool snd_first_start;          // the start-up messages print only the first time
bool snd_ring_worked, snd_blocks_worked;
// How often the play position has wrapped round the ring, and the position last seen, from which
// GetSoundTime detects the next wrap.
int snd_buffers, snd_oldsamplepos;
int play_entity, playvol_entity;
int reuse_rover;               // where the search for a reusable sound entry goes on
// The ambients' volumes as they fade, kept fractional so that a short frame
// still moves them.
float ambient_volume[NUM_AMBIENTS];

// The block path: the ring cut into blocks that are handed over in turn.
uint8_t block_ring[SND_BUFFER_BYTES];
// Running totals of blocks, not reduced to the ring's size; their difference is what the device
// still holds. A block's place in the ring comes from masking the total.
int64_t blocks_sent, blocks_completed;

// --- output start --------------------------------------------------------------

bool StartRing() {
    const snd_format want{SND_SPEED, 2, 16};
    const bool force = !COM_FindArg("-snoforceformat");
    // The backend fills in the format it really opened, and everything in `shm` is computed from
    // that, not from what was asked for.
    snd_format got{};
    uint8_t *ring = nullptr;
    char why[256] = "";
    if (!backend->ring_open(&want, force, SND_BUFFER_BYTES, &got, &ring, why, sizeof why)) {
        Con_Write("Sound device: %s\n", why);
        return false;
    }
    if (force && snd_first_start) Con_Write("Set primary sound buffer format: yes\n");
    if (force && COM_FindArg("-primarysound")) Con_Write("Using primary sound buffer\n");
    else if (snd_first_start) Con_Write("Using secondary sound buffer\n");

    shm->channels = got.channels;
    shm->samplebits = got.bits;
    shm->speed = got.speed;
    if (snd_first_start)
        Con_Write("   %d channel(s)\n   %d bits/sample\n   %d bytes/sec\n", shm->channels, shm->samplebits, shm->speed);
    // Counts single samples, not frames: 16-bit output has half as many samples as the ring has
    // bytes, and a stereo frame uses two of them.
    shm->samples = SND_BUFFER_BYTES / (shm->samplebits / 8);
    shm->samplepos = 0;
    shm->submission_chunk = 1;
    // The ring is the backend's memory, so it is written only between ring_lock and ring_unlock
    // and must not be used after ring_close.
    shm->buffer = ring;
    return true;
}

bool StartBlocks() {
    int speed = SND_WAVE_SPEED;
    // The option counts only when an argument follows it; a value that is zero or negative leaves
    // the default speed.
    if (int p = COM_FindArg("-sndspeed"); p && p < com_argc - 1) {
        int asked = COM_ParseInt(com_argv[p + 1]);
        if (asked > 0) speed = asked;
    }
    const snd_format want{speed, 2, 16};
    char why[256] = "";
    if (!backend->blocks_open(&want, why, sizeof why)) {
        Con_Write("Sound device: %s\n", why);
        return false;
    }
    memset(block_ring, 0, sizeof block_ring);
    shm->channels = 2;
    shm->samplebits = 16;
    shm->speed = speed;
    shm->samples = SND_BUFFER_BYTES / 2;
    shm->samplepos = 0;
    shm->submission_chunk = 1;
    shm->buffer = block_ring;
    blocks_sent = blocks_completed = 0;
    return true;
}

// The ring path first (unless -wavonly), the block path when the ring did not
// start; each is tried again later only if it worked before.
bool StartOutput() {
    bool ring = false, blocks = false;
    if (!COM_FindArg("-wavonly") && (snd_first_start || snd_ring_worked)) {
        ring = StartRing();
        snd_ring_worked = ring;
        if (ring && snd_first_start) Con_Write("DirectSound initialized\n");
        if (!ring) Con_Write("DirectSound failed to init\n");
    }
    if (!ring && (snd_first_start || snd_blocks_worked)) {
        blocks = StartBlocks();
        snd_blocks_worked = blocks;
        if (blocks && snd_first_start) Con_Write("Wave sound initialized\n");
        if (!blocks) Con_Write("Wave sound failed to init\n");
    }
    snd_first_start = false;
    // S_DevicePosition, S_ClearBuffer, the locks and the blocking calls all branch on this, so it
    // has to be set before any of them runs on the new output.
    snd_path_in_use = ring ? SND_PATH_RING : blocks ? SND_PATH_BLOCKS : SND_PATH_NONE;
    return ring || blocks;
}

// Closes only what the current path opened, then forgets the path, so a second call closes
// nothing. The simulated path has nothing to close.
void StopOutput() {
    if (snd_path_in_use == SND_PATH_RING) backend->ring_close();
    if (snd_path_in_use == SND_PATH_BLOCKS) backend->blocks_close();
    snd_path_in_use = SND_PATH_NONE;
}

// --- the block path's hand-over ------------------------------------------------

void SubmitBlocks() {
    // Keeps the device supplied from the block ring. It runs after painting, so the blocks handed
    // over hold the newest mix.
    if (snd_path_in_use != SND_PATH_BLOCKS) return;
    // Rounded up, since a block that is partly played is still in use: with 10 blocks sent and two
    // and a half pending, 3 count as pending and 7 as completed.
    int64_t pending = (backend->blocks_pending() + SND_WAVE_BLOCK_BYTES - 1) / SND_WAVE_BLOCK_BYTES;
    int64_t completed = blocks_sent - pending;
    // The completed count only moves forward, even if the device reports more pending than before.
    if (completed > blocks_completed) blocks_completed = completed;
    if (blocks_completed == blocks_sent) Con_DevWrite("Sound overrun\n");
    // 0 for 8-bit and 1 for 16-bit samples. The shift below halves the outstanding count for
    // 16-bit sound, so twice SND_WAVE_AHEAD blocks may be in flight.
    const int sample16 = shm->samplebits / 8 - 1;
    while (((blocks_sent - blocks_completed) >> sample16) < SND_WAVE_AHEAD) {
        // The mask picks the block's slot in the ring and works only while SND_WAVE_BLOCKS is a
        // power of two.
        const uint8_t *block = block_ring + (blocks_sent & (SND_WAVE_BLOCKS - 1)) * SND_WAVE_BLOCK_BYTES;
        if (!backend->blocks_write(block, SND_WAVE_BLOCK_BYTES)) {
            Con_Write("Failed to write block to device\n");
            // A failed write ends sound altogether. `shm` is null from here on, so the loop must
            // not go round again and S_MixPass makes this its last call.
            StopOutput();
            sound_started = false;
            shm = nullptr;
            return;
        }
        blocks_sent++;
    }
}

// --- the timeline --------------------------------------------------------------

void GetSoundTime() {
    // Turns the wrapping device position into a steadily growing time. With 32768 stereo samples a
    // ring is 16384 frames; a position going from 32700 to 100 counts one wrap, and the time
    // becomes 16384 + 50 = 16434.
    const int fullsamples = shm->samples / shm->channels;
    const int samplepos = S_DevicePosition();
    // A smaller position than last time means one wrap. Only one can be seen per call, so this has
    // to run at least once in each trip round the ring.
    if (samplepos < snd_oldsamplepos) {
        snd_buffers++;
        // Before the painted time can overflow, the timeline starts over.
        if (paintedtime > SND_TIMELINE_LIMIT) {
            // The channels' `end` times belong to the old timeline, so every sound is stopped
            // along with the reset.
            snd_buffers = 0;
            paintedtime = fullsamples;
            S_StopEverySound(true);
        }
    }
    snd_oldsamplepos = samplepos;
    soundtime = snd_buffers * fullsamples + samplepos / shm->channels;
}

// A float volume to a channel volume without leaving the integer range.
int ClampVolume(float v) {
    // Written as a negated test so that a NaN also gives 0; converting a NaN or an out-of-range
    // float to int is undefined.
    if (!(v > 0)) return 0;
    if (v > static_cast<float>(SND_MAX_VOLUME)) return SND_MAX_VOLUME;
    return static_cast<int>(v);
}

// --- the known-sounds table ----------------------------------------------------

// An entry that can be given to a new name: not registered at start-up, not
// playing on any channel, not an ambient and not in the level's precache list.
sfx_t *ReusableEntry() {
    // One flag per table entry, cleared on each call. Marking everything in use first costs one
    // pass over each list instead of a search of all the lists for every entry.
    static bool in_use[MAX_SFX];
    memset(in_use, 0, sizeof in_use);
    auto mark = [](const sfx_t *s) {
        // Null pointers and pointers outside the current table are passed over, since the
        // subtraction has meaning only inside it.
        if (s && s >= known_sfx && s < known_sfx + num_sfx) in_use[s - known_sfx] = true;
    };
    for (int i = 0; i < MAX_CHANNELS; i++) mark(snd_channels[i].sfx);
    for (sfx_t *s : ambient_sfx) mark(s);
    for (sfx_t *s : cl.sound_precache) mark(s);
    for (int n = 0; n < num_sfx; n++) {
        // The search starts just after the entry given out last, so reuse goes round the table
        // instead of taking the same low entries each time. With 4 entries and the rover at 3, the
        // order is 3, 0, 1, 2.
        int i = (reuse_rover + n) % num_sfx;
        if (known_sfx[i].permanent || in_use[i]) continue;
        reuse_rover = (i + 1) % num_sfx;
        return &known_sfx[i];
    }
    return nullptr;
}

// --- commands ------------------------------------------------------------------

// The name of a `play` argument: ".wav" added when it has no '.'; a name that
// could leave the game directories is refused (a server can stuff these).
bool PlayName(const char *arg, std::string &name) {
    name = arg;
    if (!strchr(arg, '.')) name += ".wav";
    return FS_IsSafePath(name.c_str(), "play");
}

void S_Play_f() {
    for (int i = 1; i < Cmd_ArgCount(); i++) {
        std::string name;
        if (!PlayName(Cmd_Arg(i), name)) continue;
        sfx_t *sfx = S_PreloadSound(name.c_str());
        // Entity channel 0 never replaces a sound, and each play uses a new entity number. The
        // sound is placed where the listener stands now and stays there if the listener moves
        // away.
        S_StartSound(play_entity++, 0, sfx, listener_origin, 1.0f, 1.0f);
    }
}

void S_PlayVol_f() {
    // Arguments come in pairs, a name and then its volume; a refused name skips its volume with
    // it.
    for (int i = 1; i < Cmd_ArgCount(); i += 2) {
        std::string name;
        if (!PlayName(Cmd_Arg(i), name)) continue;
        sfx_t *sfx = S_PreloadSound(name.c_str());
        float vol = static_cast<float>(COM_ParseNumber(Cmd_Arg(i + 1)));
        S_StartSound(playvol_entity++, 0, sfx, listener_origin, vol, 1.0f);
    }
}

void S_StopSound_f() { S_StopEverySound(true); }

void S_SoundList_f() {
    int total = 0;
    for (int i = 0; i < num_sfx; i++) {
        const sfx_t *s = &known_sfx[i];
        const sfxcache *sc = static_cast<const sfxcache *>(s->cache.data);   // looked at, not touched
        if (!sc) continue;
        // Bytes of sample data: 11025 frames of 16-bit stereo are 11025 * 2 * 2 = 44100.
        int size = sc->length * sc->width * (sc->stereo + 1);
        total += size;
        Con_Write(sc->loopstart >= 0 ? "L" : " ");
        Con_Write("(%2db) %6i : %s\n", sc->width * 8, size, s->name);
    }
    Con_Write("Total resident: %i\n", total);
}

void S_SoundInfo_f() {
    if (!sound_started || !shm) {
        Con_Write("sound system not started\n");
        return;
    }
    Con_Write("%5d stereo\n", shm->channels - 1);
    Con_Write("%5d samples\n", shm->samples);
    Con_Write("%5d samplepos\n", shm->samplepos);
    Con_Write("%5d samplebits\n", shm->samplebits);
    Con_Write("%5d submission_chunk\n", shm->submission_chunk);
    Con_Write("%5d speed\n", shm->speed);
    Con_Write("%p dma buffer\n", static_cast<void *>(shm->buffer));
    Con_Write("%5d total_channels\n", total_channels);
}

// The mixer's own random numbers. Whether a doubled sound is moved on depends
// on how far the device has played, so drawing from the game's generator
// would make a seeded run (a demo, a test picture) depend on audio timing.
uint32_t mixer_rand_state = 1;
// A linear congruential generator that relies on unsigned wrap-around. The result is 0 to 32767,
// taken from the upper bits: state 1 becomes 2745024, which gives 41.
int S_Rand() {
    mixer_rand_state = mixer_rand_state * 214013u + 2531011u;
    return static_cast<int>((mixer_rand_state >> 16) & 0x7FFF);
}
} // namespace

// --- start-up and shutdown -----------------------------------------------------

void S_Init() {
    // A host started afresh (tests) may find the output of the last one open.
    if (snd_path_in_use != SND_PATH_NONE && backend) StopOutput();
    // Everything is reset before the -nosound test, so after that early return the other calls
    // find sound not started and the table null.
    sound_started = false;
    shm = nullptr;
    known_sfx = nullptr;
    num_sfx = 0;
    reuse_rover = 0;
    snd_blocked = 0;
    paintedtime = soundtime = 0;
    snd_buffers = snd_oldsamplepos = 0;
    total_channels = FIRST_STATIC_CHANNEL;
    memset(snd_channels, 0, sizeof snd_channels);
    memset(ambient_sfx, 0, sizeof ambient_sfx);
    memset(ambient_volume, 0, sizeof ambient_volume);
    play_entity = SND_PLAY_FIRST_ENTITY;
    playvol_entity = SND_PLAYVOL_FIRST_ENTITY;
    snd_first_start = true;
    snd_ring_worked = snd_blocks_worked = false;

    Con_Write("\nSound Initialization\n");
    if (COM_FindArg("-nosound")) return;
    const bool simulated = COM_FindArg("-simsound") != 0;

    Cmd_AddCommand("play", S_Play_f);
    Cmd_AddCommand("playvol", S_PlayVol_f);
    Cmd_AddCommand("stopsound", S_StopSound_f);
    Cmd_AddCommand("soundlist", S_SoundList_f);
    Cmd_AddCommand("soundinfo", S_SoundInfo_f);
    for (cvar *v : {&nosound, &volume, &precache, &loadas8bit, &bgmvolume, &bgmbuffer, &ambient_level, &ambient_fade,
                    &snd_noextraupdate, &snd_show, &_snd_mixahead})
        Cvar_RegisterVariable(v);

    if (host_parms.memsize < SND_LOW_MEMORY) {
        Cvar_Set("loadas8bit", "1");
        Con_Write("loading all sounds as 8bit\n");
    }

    // A test's backend comes first, then the SDL one, and the null backend when there is neither,
    // so `backend` is set before StartOutput uses it.
    backend = snd_backend_override ? snd_backend_override : SNDDMA_SDLBackend();
    if (!backend) backend = SNDDMA_NullBackend();
    // The description lives on the hunk at its real size.
    shm = static_cast<dma *>(Hunk_AllocName(static_cast<int>(sizeof(dma)), "shm"));
    // No backend is opened here: S_DevicePosition reports `samplepos` as it stands, and the mix
    // goes into a buffer on the hunk.
    if (simulated) {
        shm->samplebits = 16;
        shm->speed = SND_SPEED;
        shm->channels = 2;
        shm->samples = 32768;
        shm->samplepos = 0;
        shm->soundalive = shm->gamealive = true;
        shm->submission_chunk = 1;
        shm->buffer = static_cast<uint8_t *>(Hunk_AllocName(SND_BUFFER_BYTES, "shmbuf"));
        snd_path_in_use = SND_PATH_SIMULATED;
        sound_started = true;
    } else {
        sound_started = StartOutput();
        if (sound_started) shm->gamealive = shm->soundalive = true;
    }
    if (!sound_started) shm = nullptr;

    S_InitScaleTable();
    // Allocated even when the output failed to start, so S_FindName still works. It must come
    // before the ambients are preloaded, as they need the table.
    known_sfx = static_cast<sfx_t *>(Hunk_AllocName(MAX_SFX * static_cast<int>(sizeof(sfx_t)), "sfx_t"));
    num_sfx = 0;

    if (shm) Con_Write("Sound sampling rate: %i\n", shm->speed);

    ambient_sfx[AMBIENT_WATER] = S_PreloadSound("ambience/water1.wav");
    ambient_sfx[AMBIENT_SKY] = S_PreloadSound("ambience/wind2.wav");

    // Needs sound_started and `shm`, so it comes last: it clears the ring, which StartRing takes
    // from the backend as it is.
    S_StopEverySound(true);
}

// Does nothing when sound never started or a failed block write already stopped it, so the output
// is not closed twice.
void S_Shutdown() {
    if (!sound_started) return;
    if (shm) shm->gamealive = false;
    StopOutput();
    shm = nullptr;
    sound_started = false;
}

// --- registering ---------------------------------------------------------------

sfx_t *S_FindName(const char *name) {
    if (!name) Sys_FatalError("S_FindName: NULL\n");
    // The longest name accepted is MAX_SFX_NAME - 2 characters. Refusing longer ones keeps
    // Str_Copy from shortening two names to the same entry.
    if (Str_Len(name) >= MAX_SFX_NAME - 1) {
        Con_Write("Sound name too long: %s\n", name);
        return nullptr;
    }
    if (!known_sfx) return nullptr;
    for (int i = 0; i < num_sfx; i++)
        if (!strcmp(known_sfx[i].name, name)) {
            // Asking for a known name again during start-up makes it permanent; asking later never
            // takes that away.
            if (!host_initialized) known_sfx[i].permanent = true;
            return &known_sfx[i];
        }

    sfx_t *s;
    if (num_sfx < MAX_SFX) {
        s = &known_sfx[num_sfx++];
    } else {
        s = ReusableEntry();
        if (!s) Host_Error("S_FindName: out of sfx_t");
        // The old sound's data is freed before the entry is zeroed, because the memset wipes the
        // only handle the entry has on it.
        if (s->cache.data) Cache_Free(&s->cache);
    }
    memset(s, 0, sizeof *s);
    Str_Copy(s->name, name, sizeof s->name);
    s->permanent = !host_initialized;
    return s;
}

sfx_t *S_PreloadSound(const char *name) {
    if (!sound_started || nosound.value) return nullptr;
    sfx_t *sfx = S_FindName(name);
    if (sfx && precache.value) S_LoadSound(sfx);
    return sfx;
}

void S_KeepSoundCached(const char *name) {
    if (!sound_started) return;
    // Loads nothing: the lookup is made for its effect on the cache and its result is dropped. A
    // name not yet known is registered on the way.
    if (sfx_t *sfx = S_FindName(name)) Cache_Lookup(&sfx->cache);
}

// --- channels ------------------------------------------------------------------

channel_t *S_PickChannel(int entnum, int entchannel) {
    // Chooses a channel for a new sound: the entity's own matching channel if there is one (-1
    // matches any of them), otherwise the one whose sound ends soonest. Null means that every
    // channel is held by the player's sounds.
    int first_to_die = -1;
    int life_left = 0x7fffffff;
    for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; i++) {
        channel_t *ch = &snd_channels[i];
        // A sound on the same entity channel is always replaced; channel 0 never is.
        if (entchannel != 0 && ch->entnum == entnum && (ch->entchannel == entchannel || entchannel == -1)) {
            first_to_die = i;
            break;
        }
        // Other entities' sounds never take a channel from the player's own.
        if (ch->entnum == cl.viewentity && entnum != cl.viewentity && ch->sfx) continue;
        // A cleared or stopped channel has `end` 0, so its remaining life is zero or negative and
        // it goes before any sound still playing.
        if (ch->end - paintedtime < life_left) {
            life_left = ch->end - paintedtime;
            first_to_die = i;
        }
    }
    if (first_to_die == -1) return nullptr;
    // The old sound stops here, even if S_StartSound then finds the new one inaudible or cannot
    // load it.
    snd_channels[first_to_die].sfx = nullptr;
    return &snd_channels[first_to_die];
}

void S_Spatialize(channel_t *ch) {
    // The player's own sounds play at full volume on both sides, whatever their origin.
    if (ch->entnum == cl.viewentity) {
        ch->leftvol = ch->rightvol = ch->master_vol;
        return;
    }
    float source[3];
    for (int k = 0; k < 3; k++) source[k] = ch->origin[k] - listener_origin[k];
    // VectorNormalize returns the length and leaves a unit direction, so `dist` is 1 at the
    // clipping distance for attenuation 1, and 0 everywhere for attenuation 0.
    float dist = VectorNormalize(source) * ch->dist_mult;
    float dot = Dot(listener_right, source);
    float rscale = 1, lscale = 1;
    if (shm && shm->channels != 1) {
        rscale = 1.0f + dot;
        lscale = 1.0f - dot;
    }
    // Halfway to the clipping distance, master volume 255 gives 127 on both sides for a sound
    // straight ahead, and 255 right, 0 left for one exactly to the right. Past the clipping
    // distance the product is negative and is clamped to 0.
    ch->rightvol = ClampVolume(ch->master_vol * ((1.0f - dist) * rscale));
    ch->leftvol = ClampVolume(ch->master_vol * ((1.0f - dist) * lscale));
}

void S_StartSound(int entnum, int entchannel, sfx_t *sfx, const float *origin, float fvol, float attenuation) {
    if (!sound_started || !sfx || nosound.value) return;

    channel_t *target = S_PickChannel(entnum, entchannel);
    if (!target) return;
    memset(target, 0, sizeof *target);
    for (int k = 0; k < 3; k++) target->origin[k] = origin[k];
    target->dist_mult = attenuation / SOUND_NOMINAL_CLIP_DIST;
    // Here 1.0 is full volume and becomes 255, while S_AddStaticSound takes a volume already on
    // the channel scale.
    target->master_vol = ClampVolume(fvol * 255);
    target->entnum = entnum;
    target->entchannel = entchannel;
    // Volumes are worked out before loading, so a sound too far away to hear is never loaded.
    // `sfx` stays null until the data is there, which keeps the channel idle on each early return.
    S_Spatialize(target);
    if (!target->leftvol && !target->rightvol) return;   // not audible at all

    sfxcache *sc = S_LoadSound(sfx);
    if (!sc) return;
    target->sfx = sfx;
    target->pos = 0;
    target->end = paintedtime + sc->length;

    // Identical sounds started together would only make one louder: the
    // newer one starts a little way in.
    for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; i++) {
        channel_t *check = &snd_channels[i];
        if (check == target) continue;
        // A position of 0 means the other channel has not been mixed since it started.
        if (check->sfx == sfx && !check->pos) {
            // Up to a tenth of a second: at 11025 frames per second the range is 1102, so the skip
            // is 0 to 1101.
            int range = static_cast<int>(0.1 * shm->speed);
            int skip = range > 0 ? S_Rand() % range : 0;
            // Kept inside the sound, so the channel never starts past its end.
            if (skip >= sc->length) skip = sc->length - 1;
            // Reached with -1 only when the sound has no samples.
            if (skip < 0) skip = 0;
            // Both move together, so `end` still marks when the data runs out: a 500-frame sound
            // with a skip of 900 starts at 499 and ends one frame after paintedtime.
            target->pos += skip;
            target->end -= skip;
            break;
        }
    }
}

void S_StopChannel(int entnum, int entchannel) {
    for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; i++) {
        if (snd_channels[i].entnum == entnum && snd_channels[i].entchannel == entchannel) {
            // An end of 0 makes this channel the first choice when S_PickChannel next needs one.
            snd_channels[i].end = 0;
            snd_channels[i].sfx = nullptr;
            return;
        }
    }
}

void S_StopEverySound(bool clear) {
    if (!sound_started) return;
    // Gives back every static channel as well, so a level's static sounds have to be added again
    // afterwards.
    total_channels = FIRST_STATIC_CHANNEL;
    memset(snd_channels, 0, sizeof snd_channels);
    memset(ambient_volume, 0, sizeof ambient_volume);
    if (clear) S_ClearBuffer();
}

void S_AddStaticSound(sfx_t *sfx, const float *origin, float vol, float attenuation) {
    if (!sound_started || !sfx) return;
    if (total_channels == MAX_CHANNELS) {
        Con_Write("total_channels == MAX_CHANNELS\n");
        return;
    }
    channel_t *ss = &snd_channels[total_channels];
    total_channels++;
    sfxcache *sc = S_LoadSound(sfx);
    if (!sc) return;
    // Only looping sounds may be static, since nothing starts them again once they run out.
    if (sc->loopstart == -1) {
        Con_Write("Sound %s not looped\n", sfx->name);
        return;
    }
    ss->sfx = sfx;
    for (int k = 0; k < 3; k++) ss->origin[k] = origin[k];
    ss->master_vol = ClampVolume(vol);
    ss->dist_mult = attenuation / SOUND_NOMINAL_CLIP_DIST;
    ss->end = paintedtime + sc->length;
    S_Spatialize(ss);
}

void S_LocalSound(const char *name) {
    if (nosound.value || !sound_started) return;
    sfx_t *sfx = S_PreloadSound(name);
    if (!sfx) {
        Con_Write("S_LocalSound: can't cache %s\n", name);
        return;
    }
    const float origin[3] = {0, 0, 0};
    // Playing as the view entity skips distance and direction, so the zero origin does not matter.
    // Channel -1 takes over the first channel that entity already has.
    S_StartSound(cl.viewentity, -1, sfx, origin, 1, 1);
}

// --- ambient sounds ------------------------------------------------------------

void S_UpdateAmbientSounds() {
    mleaf *leaf = cl.worldmodel ? Mod_PointInLeaf(listener_origin, cl.worldmodel) : nullptr;
    if (!leaf || !ambient_level.value) {
        // The fading volumes are kept, so when the ambients return they go on from where they
        // were.
        for (int i = 0; i < NUM_AMBIENTS; i++) snd_channels[i].sfx = nullptr;
        return;
    }
    const float step = static_cast<float>(frame_time) * ambient_fade.value;
    for (int i = 0; i < NUM_AMBIENTS; i++) {
        channel_t *chan = &snd_channels[i];
        chan->sfx = ambient_sfx[i];
        float target = ambient_level.value * leaf->ambient_levels[i];
        // Very faint ambients are treated as silent: at ambient_level 0.3, a leaf level of 26
        // gives 7.8 and becomes 0.
        if (target < 8) target = 0;
        float &now = ambient_volume[i];
        if (now < target) {
            // A 4 ms frame at ambient_fade 100 moves the volume by 0.4, which an integer volume
            // would lose every time. The step is cut at the target so it cannot swing past it.
            now += step;
            if (now > target) now = target;
        } else if (now > target) {
            now -= step;
            if (now < target) now = target;
        }
        chan->master_vol = ClampVolume(now);
        chan->leftvol = chan->rightvol = chan->master_vol;
    }
}

// --- the update ----------------------------------------------------------------

void S_Update(const float origin[3], const float forward[3], const float right[3], const float up[3]) {
    if (!sound_started || snd_blocked > 0) return;
    for (int k = 0; k < 3; k++) {
        listener_origin[k] = origin[k];
        listener_forward[k] = forward[k];
        listener_right[k] = right[k];
        listener_up[k] = up[k];
    }
    S_UpdateAmbientSounds();

    // A static sound heard from several places is mixed once: the volumes of
    // later channels playing it are added into the first.
    channel_t *combine = nullptr;
    for (int i = NUM_AMBIENTS; i < total_channels; i++) {
        channel_t *ch = &snd_channels[i];
        if (!ch->sfx) continue;
        S_Spatialize(ch);
        if (!ch->leftvol && !ch->rightvol) continue;
        if (i < FIRST_STATIC_CHANNEL) continue;
        if (!combine || combine->sfx != ch->sfx) {
            // The search starts at the first static channel and stops at `ch` itself at the
            // latest, which then becomes the one others are added to.
            combine = &snd_channels[FIRST_STATIC_CHANNEL];
            while (combine < ch && combine->sfx != ch->sfx) combine++;
        }
        if (combine != ch) {
            // The earlier channel was given fresh volumes in this same pass, so the sums do not
            // build up from frame to frame.
            combine->leftvol = ClampVolume(static_cast<float>(combine->leftvol) + ch->leftvol);
            combine->rightvol = ClampVolume(static_cast<float>(combine->rightvol) + ch->rightvol);
            ch->leftvol = ch->rightvol = 0;
        }
    }

    if (snd_show.value) {
        int audible = 0;
        for (int i = 0; i < total_channels; i++)
            if (snd_channels[i].sfx && (snd_channels[i].leftvol || snd_channels[i].rightvol)) audible++;
        Con_Write("----(%i)----\n", audible);
    }
    S_MixPass();
}

int S_DevicePosition() {
    if (!shm || shm->samples <= 0) return 0;
    // Positions wrap by masking, so `samples` has to be a power of two.
    const int mask = shm->samples - 1;
    const int shift = shm->samplebits == 16 ? 1 : 0;
    switch (snd_path_in_use) {
    case SND_PATH_RING: {
        // Frames become bytes and then samples: 20000 stereo 16-bit frames are 80000 bytes or
        // 40000 samples, which is position 7232 in a ring of 32768.
        int64_t bytes = backend->ring_frames_played() * shm->channels * (shm->samplebits / 8);
        return static_cast<int>((bytes >> shift) & mask);
    }
    // On the block path this is how much has been handed over, not how much has been heard, so
    // painting goes on right behind the last block sent.
    case SND_PATH_BLOCKS: return static_cast<int>(((blocks_sent * SND_WAVE_BLOCK_BYTES) >> shift) & mask);
    default: return shm->samplepos & mask;
    }
}

void S_MixPass() {
    if (!sound_started || snd_blocked > 0 || !shm) return;
    GetSoundTime();
    // When the device has overtaken the mixer, the missed stretch is skipped instead of being
    // painted too late.
    if (paintedtime < soundtime) paintedtime = soundtime;

    // At most one buffer ahead of the play position.
    const int samps = shm->samples >> (shm->channels - 1);
    // At 0.1 and 11025 frames per second this is 1102 frames. A negative or NaN setting becomes 0
    // below.
    double ahead = static_cast<double>(_snd_mixahead.value) * shm->speed;
    if (!(ahead > 0)) ahead = 0;
    if (ahead > samps) ahead = samps;
    S_PaintChannels(soundtime + static_cast<int>(ahead));
    SubmitBlocks();
}

void S_MixAhead() {
    // Comes before the test so that input is still gathered when extra mixing is switched off.
    IN_Accumulate();
    if (snd_noextraupdate.value) return;
    S_MixPass();
}

void S_ClearBuffer() {
    if (!sound_started || !shm || !shm->buffer) return;
    // Silence is the middle of the range: 0x80 for unsigned 8-bit samples, 0 for signed 16-bit
    // ones.
    const int clear = shm->samplebits == 8 ? 0x80 : 0;
    const bool ring = snd_path_in_use == SND_PATH_RING;
    if (ring) backend->ring_lock();
    memset(shm->buffer, clear, static_cast<size_t>(shm->samples) * (shm->samplebits / 8));
    if (ring) backend->ring_unlock();
}

// Only the block path is blocked: a device playing its ring by itself goes on
// (its ring holds silence or what was last mixed), so a game whose window is
// inactive, or that has no window, still mixes.
void S_BlockSound() {
    if (snd_path_in_use != SND_PATH_BLOCKS) return;
    // Calls nest: only the first block and the last unblock reach the device, and S_Update and
    // S_MixPass do nothing in between.
    snd_blocked++;
    if (snd_blocked == 1) backend->blocks_reset();
}

void S_UnblockSound() {
    if (snd_path_in_use != SND_PATH_BLOCKS || snd_blocked <= 0) return;
    snd_blocked--;
    if (snd_blocked == 0) backend->blocks_resume();
}

// The mixer's copy into the ring goes under the device's lock.
void S_LockOutput() {
    // Every call needs its S_UnlockOutput on the same path. The other paths mix into memory of
    // their own and take no lock.
    if (snd_path_in_use == SND_PATH_RING) backend->ring_lock();
}
void S_UnlockOutput() {
    if (snd_path_in_use == SND_PATH_RING) backend->ring_unlock();
}
