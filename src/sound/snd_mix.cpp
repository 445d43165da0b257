// The mixer: every audible channel is added into a paint buffer of 2048
// stereo frames in integer arithmetic (8-bit sounds through a precomputed scale
// table), the music stream is added, and the piece is copied into the device's
// ring buffer at the master volume.
#include "sound/sound.h"

#include <cstring>

namespace {

struct samplepair {
    int left, right;
};

samplepair paintbuffer[PAINTBUFFER_SIZE];
int music_buffer[PAINTBUFFER_SIZE * 2];
// Entry [v][s]: the signed byte s at volume v * 8.
int snd_scaletable[SND_SCALE_LEVELS][256];

void PaintChannelFrom8(channel_t *ch, const sfxcache *sc, int count, samplepair *out) {
    const int lvol = ch->leftvol > 255 ? 255 : ch->leftvol;
    const int rvol = ch->rightvol > 255 ? 255 : ch->rightvol;
    const int *lscale = snd_scaletable[lvol >> 3];
    const int *rscale = snd_scaletable[rvol >> 3];
    const uint8_t *sfx = S_CacheSamples(sc) + ch->pos;
    for (int i = 0; i < count; i++) {
        const uint8_t data = sfx[i];
        out[i].left += lscale[data];
        out[i].right += rscale[data];
    }
    ch->pos += count;
}

void PaintChannelFrom16(channel_t *ch, const sfxcache *sc, int count, samplepair *out) {
    const int lvol = ch->leftvol, rvol = ch->rightvol;
    const int16_t *sfx = reinterpret_cast<const int16_t *>(S_CacheSamples(sc)) + ch->pos;
    for (int i = 0; i < count; i++) {
        const int data = sfx[i];
        out[i].left += (data * lvol) >> 8;
        out[i].right += (data * rvol) >> 8;
    }
    ch->pos += count;
}

int Clamp16(int64_t v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : static_cast<int>(v); }

// Copies the painted frames up to `endtime` into the ring at the master
// volume; the music, when there is some, is added at its own level.
void TransferPaintBuffer(int endtime, const int *music) {
    float v = volume.value * 256;
    if (!(v > -1048576)) v = -1048576;
    if (v > 1048576) v = 1048576;
    const int64_t snd_vol = static_cast<int64_t>(v);
    const int frames = endtime - paintedtime;
    const int channels = shm->channels;
    const int64_t out_mask = shm->samples - 1;
    int64_t out_idx = (static_cast<int64_t>(paintedtime) * channels) & out_mask;

    S_LockOutput();
    if (shm->samplebits == 16) {
        auto *out = reinterpret_cast<int16_t *>(shm->buffer);
        for (int f = 0; f < frames; f++) {
            for (int c = 0; c < channels; c++) {
                int64_t val = ((c ? paintbuffer[f].right : paintbuffer[f].left) * snd_vol) >> 8;
                if (music) val += music[2 * f + c];
                out[out_idx] = static_cast<int16_t>(Clamp16(val));
                out_idx = (out_idx + 1) & out_mask;
            }
        }
    } else {
        uint8_t *out = shm->buffer;
        for (int f = 0; f < frames; f++) {
            for (int c = 0; c < channels; c++) {
                int64_t val = ((c ? paintbuffer[f].right : paintbuffer[f].left) * snd_vol) >> 8;
                if (music) val += music[2 * f + c];
                out[out_idx] = static_cast<uint8_t>((Clamp16(val) >> 8) + 128);
                out_idx = (out_idx + 1) & out_mask;
            }
        }
    }
    S_UnlockOutput();
}

} // namespace

void S_InitScaleTable() {
    for (int i = 0; i < SND_SCALE_LEVELS; i++)
        for (int j = 0; j < 256; j++) snd_scaletable[i][j] = static_cast<int8_t>(j) * i * 8;
}

void S_PaintChannels(int endtime) {
    if (!shm) return;
    while (paintedtime < endtime) {
        int end = endtime - paintedtime > PAINTBUFFER_SIZE ? paintedtime + PAINTBUFFER_SIZE : endtime;
        const int frames = end - paintedtime;
        memset(paintbuffer, 0, static_cast<size_t>(frames) * sizeof paintbuffer[0]);

        for (int i = 0; i < total_channels; i++) {
            channel_t *ch = &snd_channels[i];
            if (!ch->sfx || (!ch->leftvol && !ch->rightvol)) continue;
            sfxcache *sc = S_LoadSound(ch->sfx);
            if (!sc) continue;
            int ltime = paintedtime;
            while (ltime < end) {
                // In runs up to the channel's end, each painted where it falls.
                int count = (ch->end < end ? ch->end : end) - ltime;
                if (count > sc->length - ch->pos) count = sc->length - ch->pos;
                if (count > 0) {
                    if (sc->width == 1) PaintChannelFrom8(ch, sc, count, paintbuffer + (ltime - paintedtime));
                    else PaintChannelFrom16(ch, sc, count, paintbuffer + (ltime - paintedtime));
                    ltime += count;
                }
                if (ltime >= ch->end || ch->pos >= sc->length) {
                    if (sc->loopstart >= 0) {
                        ch->pos = sc->loopstart;
                        ch->end = ltime + sc->length - ch->pos;
                    } else {
                        ch->sfx = nullptr;
                        break;
                    }
                }
            }
        }

        const bool music = S_PaintMusic(music_buffer, frames);
        TransferPaintBuffer(end, music ? music_buffer : nullptr);
        paintedtime = end;
    }
}
