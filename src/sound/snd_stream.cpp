// Music stream decoders: WAV read directly and Ogg Vorbis through
// libvorbisfile, both reading a bounded region of a file (a loose file or a
// pack entry), both giving interleaved stereo 16-bit frames.
#include "sound/snd_stream.h"

#include <cstdlib>
#include <cstring>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace {

// The stream's bytes: [start, start + length) of the file.
struct source {
    FILE *file;
    // All three are bytes. `pos` counts from `start`, not from the beginning of the file, so 0 is
    // the region's first byte even when the region lies deep inside a pack.
    int64_t start, length, pos;
};

// Clips the request to what is left of the region and seeks before every read, so the file's own
// position never matters between calls. The count falls short at the region's end or on a file
// error, and `pos` advances only by the bytes obtained.
size_t SourceRead(source *s, void *buffer, size_t bytes) {
    int64_t left = s->length - s->pos;
    if (left <= 0) return 0;
    if (static_cast<int64_t>(bytes) > left) bytes = static_cast<size_t>(left);
    if (fseeko(s->file, s->start + s->pos, SEEK_SET) != 0) return 0;
    size_t got = fread(buffer, 1, bytes, s->file);
    s->pos += static_cast<int64_t>(got);
    return got;
}

// Moves only `pos`; the file itself is repositioned by the next SourceRead. Landing exactly on
// `length` is allowed, since vorbisfile seeks to the end to measure the stream. A refused seek
// leaves `pos` as it was.
bool SourceSeek(source *s, int64_t offset, int whence) {
    int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? s->pos + offset : s->length + offset;
    if (to < 0 || to > s->length) return false;
    s->pos = to;
    return true;
}

// vorbisfile's view of the source.
size_t OggRead(void *ptr, size_t size, size_t nmemb, void *datasource) {
    if (!size) return 0;
    return SourceRead(static_cast<source *>(datasource), ptr, size * nmemb) / size;
}
int OggSeek(void *datasource, ogg_int64_t offset, int whence) {
    return SourceSeek(static_cast<source *>(datasource), offset, whence) ? 0 : -1;
}
long OggTell(void *datasource) { return static_cast<long>(static_cast<source *>(datasource)->pos); }

const char *OggError(int code) {
    switch (code) {
    case OV_ENOTVORBIS: return "not an Ogg Vorbis file";
    case OV_EBADHEADER: return "damaged Ogg Vorbis header";
    case OV_EVERSION: return "unsupported Vorbis version";
    case OV_EREAD: return "read error";
    case OV_EBADLINK: return "damaged Ogg Vorbis stream";
    default: return "damaged Ogg Vorbis data";
    }
}

uint32_t U32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Both limits bound loops over damaged input: MAX_HOLES the gaps one ReadOgg call skips,
// WAV_CHUNK_LIMIT the headers OpenWav walks, as empty chunks advance it by just 8 bytes.
enum { STREAM_WAV, STREAM_OGG, MAX_HOLES = 64, WAV_CHUNK_LIMIT = 4096 };

} // namespace

struct snd_stream {
    int kind;
    source src;
    int rate;
    // WAV: where the samples lie and their layout.
    int channels, width;
    // Offsets within the region, like `src.pos`; `data_end` is one past the last sample byte.
    int64_t data_start, data_end;
    // Ogg Vorbis, and the decoded stereo frames a read had no room for
    OggVorbis_File vf;
    // Set once vorbisfile has opened `vf`; S_StreamClose clears `vf` only then.
    bool vf_open;
    int16_t carry[4096];
    // Both count stereo frames, not samples: `carry` has room for 2048. Equal values mean it is
    // empty.
    int carry_count, carry_pos;
};

namespace {

bool Fail(char *why, size_t size, const char *text) {
    snprintf(why, size, "%s", text);
    return false;
}

// Walks the chunks for "fmt " and "data"; every header is read from inside
// the region and the data is cut to the bytes there.
bool OpenWav(snd_stream *s, char *why, size_t why_size) {
    uint8_t header[12];
    if (SourceRead(&s->src, header, 12) != 12 || memcmp(header, "RIFF", 4) || memcmp(header + 8, "WAVE", 4))
        return Fail(why, why_size, "missing RIFF/WAVE chunks");
    bool have_fmt = false, have_data = false;
    int64_t at = 12;
    // The two chunks may come in either order; the walk stops as soon as both are known.
    for (int n = 0; n < WAV_CHUNK_LIMIT && at + 8 <= s->src.length && !(have_fmt && have_data); n++) {
        uint8_t chunk[8];
        if (!SourceSeek(&s->src, at, SEEK_SET) || SourceRead(&s->src, chunk, 8) != 8) break;
        // Kept unsigned in 64 bits, so a huge length neither turns negative nor overflows when
        // added to `body`.
        int64_t length = U32(chunk + 4);
        int64_t body = at + 8;
        if (!memcmp(chunk, "fmt ", 4)) {
            uint8_t fmt[16];
            if (length < 16 || SourceRead(&s->src, fmt, 16) != 16) return Fail(why, why_size, "fmt chunk too short");
            if ((fmt[0] | fmt[1] << 8) != 1) return Fail(why, why_size, "not PCM samples");
            s->channels = fmt[2] | fmt[3] << 8;
            int32_t rate = static_cast<int32_t>(U32(fmt + 4));
            int bits = fmt[14] | fmt[15] << 8;
            if (s->channels != 1 && s->channels != 2) return Fail(why, why_size, "only mono and stereo are played");
            if (bits != 8 && bits != 16) return Fail(why, why_size, "only 8- and 16-bit samples are played");
            if (rate <= 0) return Fail(why, why_size, "bad sample rate");
            s->rate = rate;
            s->width = bits / 8;
            have_fmt = true;
        } else if (!memcmp(chunk, "data", 4)) {
            s->data_start = body;
            // With a region of 1000 bytes and `body` at 44, a claimed length of 5000 gives 1000,
            // not 5044.
            s->data_end = body + length < s->src.length ? body + length : s->src.length;
            have_data = true;
        }
        // Chunks are padded to an even size: a length of 5 advances 6 bytes past `body`, a length
        // of 6 also 6.
        at = body + ((length + 1) & ~static_cast<int64_t>(1));
    }
    if (!have_fmt) return Fail(why, why_size, "missing fmt chunk");
    if (!have_data) return Fail(why, why_size, "missing data chunk");
    // The walk leaves `pos` wherever its last read ended, while ReadWav continues from `pos`.
    s->src.pos = s->data_start;
    return true;
}

// The header's rate is an unsigned 32-bit field: past the signed range it
// would turn negative in the resampler's step.
bool RateFits(long rate) { return rate > 0 && rate <= INT32_MAX; }

bool OpenOgg(snd_stream *s, char *why, size_t why_size) {
    // S_StreamOpen has already consumed the four magic bytes, which vorbisfile needs to see again.
    s->src.pos = 0;
    // There is no close callback, so ov_clear leaves the file open and S_StreamClose closes it.
    // vorbisfile keeps the pointer to `src`, so the stream must stay at its address while open.
    ov_callbacks callbacks = {OggRead, OggSeek, nullptr, OggTell};
    int err = ov_open_callbacks(&s->src, &s->vf, nullptr, 0, callbacks);
    if (err) return Fail(why, why_size, OggError(err));
    // Set before the checks below, so that a refusal there still has `vf` released by
    // S_StreamClose.
    s->vf_open = true;
    vorbis_info *vi = ov_info(&s->vf, -1);
    if (!vi || (vi->channels != 1 && vi->channels != 2)) return Fail(why, why_size, "only mono and stereo are played");
    if (!RateFits(vi->rate)) return Fail(why, why_size, "bad sample rate");
    s->rate = static_cast<int>(vi->rate);
    return true;
}

int ReadWav(snd_stream *s, int16_t *out, int frames) {
    const int frame_bytes = s->channels * s->width;
    // Whole frames only: a partial frame at the end of the data is not played.
    int64_t left = (s->data_end - s->src.pos) / frame_bytes;
    if (left <= 0) return 0;
    if (frames > left) frames = static_cast<int>(left);
    uint8_t buffer[4096];
    int done = 0;
    while (done < frames) {
        int piece = frames - done;
        // The buffer holds 4096 one-byte mono frames, or 1024 frames of 16-bit stereo.
        if (piece > static_cast<int>(sizeof buffer) / frame_bytes) piece = static_cast<int>(sizeof buffer) / frame_bytes;
        size_t got = SourceRead(&s->src, buffer, static_cast<size_t>(piece * frame_bytes));
        int whole = static_cast<int>(got) / frame_bytes;
        for (int f = 0; f < whole; f++) {
            for (int c = 0; c < 2; c++) {
                int k = s->channels == 2 ? c : 0;
                const uint8_t *p = buffer + f * frame_bytes + k * s->width;
                // 8-bit WAV samples are unsigned around 128: 0 becomes -32768, 128 becomes 0 and
                // 255 becomes 32512. Mono is written to both sides.
                out[2 * (done + f) + c] = s->width == 2 ? static_cast<int16_t>(p[0] | p[1] << 8)
                                                        : static_cast<int16_t>((p[0] - 128) * 256);
            }
        }
        done += whole;
        if (whole < piece) break;
    }
    return done;
}

// Each decoded packet goes through `carry`, from which the caller's frames are copied; what does
// not fit waits for the next call. A decoding error answers -1 even when frames were already
// copied into `out`.
int ReadOgg(snd_stream *s, int16_t *out, int frames, char *why, size_t why_size) {
    int done = 0, holes = 0;
    while (done < frames) {
        if (s->carry_pos < s->carry_count) {
            int n = s->carry_count - s->carry_pos;
            if (n > frames - done) n = frames - done;
            memcpy(out + 2 * done, s->carry + 2 * s->carry_pos, static_cast<size_t>(n) * 4);
            s->carry_pos += n;
            done += n;
            continue;
        }
        // Room for 2048 frames of the current link; a read never spans two
        // links, and the bytes have the layout of the link they came from.
        int16_t buffer[4096];
        int link = 0;
        vorbis_info *now = ov_info(&s->vf, -1);
        int bytes = now && now->channels == 1 ? 4096 : 8192;
        long got = ov_read(&s->vf, reinterpret_cast<char *>(buffer), bytes, 0, 2, 1, &link);
        if (got == OV_HOLE) {
            // Gaps are counted per call: 64 are skipped, the 65th fails the read.
            if (++holes > MAX_HOLES) {
                snprintf(why, why_size, "%s", OggError(OV_HOLE));
                return -1;
            }
            continue;
        }
        if (got < 0) {
            snprintf(why, why_size, "%s", OggError(static_cast<int>(got)));
            return -1;
        }
        if (got == 0) break;
        // The link the bytes came from may differ from the one asked about before the read, so its
        // layout is looked up again.
        vorbis_info *vi = ov_info(&s->vf, link);
        int channels = vi ? vi->channels : 0;
        if (channels != 1 && channels != 2) {
            snprintf(why, why_size, "only mono and stereo are played");
            return -1;
        }
        if (!RateFits(vi->rate)) {
            snprintf(why, why_size, "bad sample rate");
            return -1;
        }
        // Chained links may differ in rate, so S_StreamRate can change after a read.
        s->rate = static_cast<int>(vi->rate);
        int n = static_cast<int>(got / (2 * channels));
        // Keeps `carry` in bounds: 8192 bytes of mono would be 4096 frames.
        if (n > 2048) n = 2048;
        for (int f = 0; f < n; f++) {
            s->carry[2 * f] = buffer[f * channels];
            // For mono this index equals the left one, so both sides get the same sample.
            s->carry[2 * f + 1] = buffer[f * channels + channels - 1];
        }
        s->carry_count = n;
        s->carry_pos = 0;
    }
    return done;
}

} // namespace

snd_stream *S_StreamOpen(FILE *file, int64_t length, char *why, size_t why_size) {
    if (!file) {
        Fail(why, why_size, "no file");
        return nullptr;
    }
    // Zeroed memory matters: S_StreamClose relies on `vf_open` being false, and ReadOgg on `carry`
    // starting empty.
    auto *s = static_cast<snd_stream *>(calloc(1, sizeof(snd_stream)));
    if (!s) {
        fclose(file);
        Fail(why, why_size, "out of memory");
        return nullptr;
    }
    s->src = source{file, ftello(file), length, 0};
    if (s->src.start < 0) s->src.start = 0;
    uint8_t magic[4] = {};
    bool ok;
    if (SourceRead(&s->src, magic, 4) != 4) {
        ok = Fail(why, why_size, "file too short");
    } else if (!memcmp(magic, "RIFF", 4)) {
        s->kind = STREAM_WAV;
        s->src.pos = 0;
        ok = OpenWav(s, why, why_size);
    } else if (!memcmp(magic, "OggS", 4)) {
        s->kind = STREAM_OGG;
        ok = OpenOgg(s, why, why_size);
    } else {
        ok = Fail(why, why_size, "neither a WAV nor an Ogg Vorbis file");
    }
    if (!ok) {
        // Copes with a half-opened stream and also closes the file.
        S_StreamClose(s);
        return nullptr;
    }
    return s;
}

int S_StreamRead(snd_stream *s, int16_t *out, int frames, char *why, size_t why_size) {
    if (!s || frames <= 0) return 0;
    return s->kind == STREAM_WAV ? ReadWav(s, out, frames) : ReadOgg(s, out, frames, why, why_size);
}

int S_StreamRate(const snd_stream *s) { return s ? s->rate : 0; }

bool S_StreamRewind(snd_stream *s, char *why, size_t why_size) {
    if (!s) return false;
    if (s->kind == STREAM_WAV) {
        s->src.pos = s->data_start;
        return true;
    }
    // Frames still carried belong to the old position and would otherwise be heard before the
    // first frame.
    s->carry_count = s->carry_pos = 0;
    if (int err = ov_pcm_seek(&s->vf, 0)) return Fail(why, why_size, OggError(err));
    return true;
}

void S_StreamClose(snd_stream *s) {
    if (!s) return;
    // ov_clear comes first, while the file and `src` that its callbacks use still exist.
    if (s->vf_open) ov_clear(&s->vf);
    if (s->src.file) fclose(s->src.file);
    free(s);
}
