// The game's music files as a second disc: track NN is "music/trackNN.ogg" or
// "music/trackNN.wav" from the game data, streamed through the mixer at the
// output rate (linear interpolation) while it plays; the CD logic drives it
// as it drives a drive, except that a looping track is joined end to start
// here, in the mixer, with no frame dropped or repeated.
#include "sound/cd_audio.h"
#include "sound/snd_stream.h"
#include "sound/sound.h"

#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"

#include <cstring>

namespace {

enum { MUSIC_PATH_SIZE = 32, MUSIC_READ_FRAMES = 1024 };

const char *const music_extensions[] = {"ogg", "wav"};

// The track files found by the last scan ("" where there is none).
char music_path[CD_MAX_TRACKS][MUSIC_PATH_SIZE];
int music_tracks;

snd_stream *music_stream;
bool music_paused;
int music_notice;

// The resampler: the source frame at the output position (`music_prev`), the
// one after it (`music_next`, read when first needed) and the position between
// them in 16.16 fixed point. `music_last`: `music_prev` is the track's final
// frame and `music_next` repeats it, so the track is heard to its last sample.
int16_t music_read[MUSIC_READ_FRAMES * 2];
int music_read_count, music_read_pos;
int music_prev[2], music_next[2];
bool music_have_next, music_last;
int64_t music_frac;

void Scan() {
    memset(music_path, 0, sizeof music_path);
    music_tracks = 0;
    for (int n = 1; n < CD_MAX_TRACKS; n++) {
        for (const char *ext : music_extensions) {
            char path[MUSIC_PATH_SIZE];
            snprintf(path, sizeof path, "music/track%02d.%s", n, ext);
            FILE *f = nullptr;
            if (FS_OpenStream(path, &f) < 0 || !f) continue;
            fclose(f);
            Str_Copy(music_path[n], path, sizeof music_path[n]);
            music_tracks = n;
            break;
        }
    }
}

void CloseStream() {
    S_StreamClose(music_stream);
    music_stream = nullptr;
}

// One line for a track that cannot be played, then nothing plays.
void Damaged(const char *why) {
    Con_Write("CDAudio: %s: %s\n", music_path[0], why);
}

// The track is over: nothing more is painted and the poll says how it ended.
void Finish(int notice) {
    CloseStream();
    music_notice = notice;
}

// The next source frame into `frame`: 1, or 0 at the end of the stream, or
// -1 when it turns out damaged (reported).
int NextFrame(int frame[2]) {
    if (!music_stream) return 0;
    if (music_read_pos >= music_read_count) {
        char why[128] = "";
        int got = S_StreamRead(music_stream, music_read, MUSIC_READ_FRAMES, why, sizeof why);
        if (got < 0) Damaged(why);
        if (got <= 0) return got < 0 ? -1 : 0;
        music_read_count = got;
        music_read_pos = 0;
    }
    frame[0] = music_read[2 * music_read_pos];
    frame[1] = music_read[2 * music_read_pos + 1];
    music_read_pos++;
    return 1;
}

// Makes sure the frame after the output position is there. At the end of a
// looping track that is its first frame again, read on here so the join has
// no gap (waiting for the CD logic's poll to start the track over would drop
// the rest of the mixing pass); at the end of a track played once the last
// frame is held. False when the track turned out damaged, which ends it.
bool Lookahead() {
    if (music_have_next) return true;
    int got = NextFrame(music_next);
    if (got == 0 && cd_play_looping) {
        char why[128] = "";
        if (!S_StreamRewind(music_stream, why, sizeof why)) {
            Damaged(why);
            got = -1;
        } else {
            music_read_count = music_read_pos = 0;
            got = NextFrame(music_next);
        }
    }
    if (got < 0) {
        Finish(CD_NOTICE_FAILURE);
        return false;
    }
    if (got == 0) {
        music_next[0] = music_prev[0];
        music_next[1] = music_prev[1];
        music_last = true;
    }
    music_have_next = true;
    return true;
}

int MusicOpen() {
    Scan();
    return 0;
}

int MusicClose() {
    CloseStream();
    return 0;
}

int MusicPresent(bool *present) {
    Scan();
    *present = music_tracks > 0;
    return 0;
}

int MusicCount(int *count) {
    *count = music_tracks;
    return 0;
}

int MusicIsAudio(int track, bool *audio) {
    *audio = track > 0 && track < CD_MAX_TRACKS && music_path[track][0];
    return 0;
}

int MusicPlay(int track) {
    CloseStream();
    music_notice = CD_NOTICE_NONE;
    music_paused = false;
    // The track's own name heads any message about it.
    Str_Copy(music_path[0], music_path[track], sizeof music_path[0]);
    FILE *f = nullptr;
    int length = FS_OpenStream(music_path[track], &f);
    if (length < 0 || !f) {
        Damaged("cannot be opened");
        return CD_REPORTED;
    }
    char why[128] = "";
    music_stream = S_StreamOpen(f, length, why, sizeof why);
    if (!music_stream) {
        Damaged(why);
        return CD_REPORTED;
    }
    music_read_count = music_read_pos = 0;
    music_frac = 0;
    music_have_next = music_last = false;
    // The output starts exactly on the first frame. An empty track ends at once.
    int got = NextFrame(music_prev);
    if (got <= 0) Finish(got < 0 ? CD_NOTICE_FAILURE : CD_NOTICE_SUCCESS);
    return 0;
}

int MusicStop() {
    CloseStream();
    music_notice = CD_NOTICE_NONE;
    return 0;
}

int MusicPause() {
    music_paused = true;
    return 0;
}

// Goes on from where it paused; a track that already ended says so again.
int MusicResume(int) {
    music_paused = false;
    if (!music_stream && music_notice == CD_NOTICE_NONE) music_notice = CD_NOTICE_SUCCESS;
    return 0;
}

int MusicPoll() {
    int notice = music_notice;
    music_notice = CD_NOTICE_NONE;
    return notice;
}

int MusicNoDoor() { return 0; }

const cd_device music_device = {
    "music files", false,      MusicOpen,  MusicClose,  MusicPresent, MusicCount, MusicIsAudio,
    MusicPlay,     MusicStop,  MusicPause, MusicResume, MusicPoll,    MusicNoDoor, MusicNoDoor,
};

} // namespace

const cd_device *CD_MusicFiles() { return &music_device; }

int CD_CountMusicTracks() {
    Scan();
    return music_tracks;
}

bool S_PaintMusic(int *out, int frames) {
    if (!music_stream || music_paused || !shm || shm->speed <= 0) return false;
    const int64_t step = (static_cast<int64_t>(S_StreamRate(music_stream)) << 16) / shm->speed;
    int f = 0;
    for (; f < frames && music_stream; f++) {
        if (!Lookahead()) break;
        for (int c = 0; c < 2; c++)
            out[2 * f + c] = music_prev[c] + static_cast<int>(((music_next[c] - music_prev[c]) * music_frac) >> 16);
        music_frac += step;
        while (music_frac >= 65536) {
            if (music_last) {
                Finish(CD_NOTICE_SUCCESS);
                break;
            }
            music_prev[0] = music_next[0];
            music_prev[1] = music_next[1];
            music_have_next = false;
            music_frac -= 65536;
            if (!Lookahead()) break;
        }
    }
    for (; f < frames; f++) out[2 * f] = out[2 * f + 1] = 0;
    return true;
}
