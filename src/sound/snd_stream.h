// Music streams: a WAV (PCM, mono or stereo, 8 or 16 bits) or an Ogg Vorbis
// file decoded a piece at a time from a bounded region of an open file, so a
// long track never has to sit in memory whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct snd_stream;

// Opens a stream over the `length` bytes of `file` that start at its current
// position; the file belongs to the stream from then on (it is closed on
// failure too). Null with the reason in `why`.
snd_stream *S_StreamOpen(FILE *file, int64_t length, char *why, size_t why_size);
// Decodes up to `frames` frames into `out` as interleaved stereo 16-bit
// samples at the stream's rate. Answers the frames decoded, 0 at the end, or
// -1 when the stream is damaged (the reason in `why`).
int S_StreamRead(snd_stream *s, int16_t *out, int frames, char *why, size_t why_size);
int S_StreamRate(const snd_stream *s);
// Goes back to the first frame, so a looping track reads on without a gap.
// False (the reason in `why`) when the stream cannot seek there.
bool S_StreamRewind(snd_stream *s, char *why, size_t why_size);
void S_StreamClose(snd_stream *s);
