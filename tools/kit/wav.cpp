// RIFF WAVE writer with cue/loop markers, generated sounds, and a chunk-walking
// reader that bounds every chunk by the file.
#include "kit/wav.h"

#include "kit/bytes.h"
#include "kit/kit.h"

#include <algorithm>
#include <cmath>

namespace kit {

// Turns float samples into WAVE bytes and reads the main fields of such a file back. BuildWav
// checks the sound before writing and returns no bytes on failure, which WriteWav takes as its
// signal; a good file has at least 44 bytes of headers, so it cannot be mistaken for one. ReadWav
// walks the chunks and looks for the loop at the fixed offsets where BuildWav puts it, so the two
// must change together. The generators use fixed noise seeds, so equal arguments give equal
// sounds.
std::vector<uint8_t> BuildWav(const Sound &s, std::string *error) {
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        return std::vector<uint8_t>{};
    };
    if (s.width != 1 && s.width != 2) return fail("sample width must be 1 or 2 bytes");
    if (s.rate <= 0 || s.rate > 192000) return fail("sample rate must be 1-192000");
    if (s.channels != 1 && s.channels != 2) return fail("a sound has 1 or 2 channels");
    if (s.samples.size() % size_t(s.channels)) return fail("stereo samples come in pairs");
    int n = int(s.samples.size()) / s.channels;
    bool looped = s.loop_start >= 0;
    // Has a meaning only when the sound is looped; the code below uses it only then.
    int loop_len = s.loop_length < 0 ? n - s.loop_start : s.loop_length;
    if (looped && (s.loop_start >= n || loop_len <= 0 || s.loop_start + loop_len > n))
        return fail("loop must lie inside the samples");

    ByteWriter w;
    w.raw("RIFF", 4);
    // Holds the place of the RIFF size, which is patched in once the whole length is known.
    w.u32(0);
    w.raw("WAVE", 4);
    w.raw("fmt ", 4);
    w.u32(16);
    w.u16(1); // PCM
    w.u16(uint32_t(s.channels));
    w.u32(uint32_t(s.rate));
    w.u32(uint32_t(s.rate * s.width * s.channels));
    w.u16(uint32_t(s.width * s.channels));
    w.u16(uint32_t(8 * s.width));
    w.raw("data", 4);
    w.u32(uint32_t(n * s.width * s.channels));
    for (float f : s.samples) {
        float c = std::clamp(f, -1.0f, 1.0f);
        // Eight-bit samples are unsigned around 128: -1 becomes 1, 0 becomes 128 and 1 becomes
        // 255. Sixteen-bit ones are signed, from -32767 to 32767.
        if (s.width == 1)
            w.u8(uint32_t(std::lround(c * 127.0f) + 128));
        else
            w.i16(int(std::lround(c * 32767.0f)));
    }
    // Chunks start at even offsets. Three 8-bit mono samples are followed by one pad byte, which
    // the data length above does not count.
    w.align(2);
    if (looped) {
        w.raw("cue ", 4);
        w.u32(4 + 24);
        w.u32(1);                        // one cue point
        w.u32(1);                        // its identifier
        w.u32(uint32_t(s.loop_start));   // play-order position
        w.raw("data", 4);                // the chunk it points into
        w.u32(0);                        // chunk start
        w.u32(0);                        // block start
        w.u32(uint32_t(s.loop_start));   // sample offset: the loop start
    }
    if (looped && s.mark) {
        w.raw("LIST", 4);
        // The "adtl" word, the 8-byte "ltxt" header and its 20-byte body.
        w.u32(4 + 8 + 20);
        w.raw("adtl", 4);
        w.raw("ltxt", 4);
        w.u32(20);
        w.u32(1);                        // cue point identifier
        w.u32(uint32_t(loop_len));       // sample length: the loop length
        w.raw("mark", 4);                // purpose
        w.u16(0);                        // country, language, dialect, code page
        w.u16(0);
        w.u16(0);
        w.u16(0);
    }
    // The RIFF size does not count its own field or the identifier before it, 8 bytes together.
    w.patch32(4, uint32_t(w.size() - 8));
    return std::move(w.bytes);
}

bool WriteWav(const std::string &path, const Sound &s, std::string *error) {
    auto b = BuildWav(s, error);
    return !b.empty() && WriteFile(path, b, error);
}

// Both inputs must be mono. The rate and width come from left and are not compared with those of
// right, and a loop in either is not carried over.
Sound MakeStereo(const Sound &left, const Sound &right) {
    Sound s;
    s.rate = left.rate;
    s.width = left.width;
    s.channels = 2;
    size_t n = std::max(left.samples.size(), right.samples.size());
    s.samples.resize(2 * n);
    for (size_t i = 0; i < n; i++) {
        s.samples[2 * i] = i < left.samples.size() ? left.samples[i] : 0.0f;
        s.samples[2 * i + 1] = i < right.samples.size() ? right.samples[i] : 0.0f;
    }
    return s;
}

namespace {
// For 100 samples the tail is 20: sample 80 has gain 1, sample 90 has 0.5 and sample 99 has 0.05,
// so the fade stops just short of 0.
float Fade(int i, int n) {
    int tail = std::max(n / 5, 1);
    return i >= n - tail ? float(n - i) / tail : 1.0f;
}
} // namespace

Sound MakeTone(Wave wave, float frequency, float seconds, float volume, int rate, int width) {
    Sound s;
    s.rate = rate;
    s.width = width;
    int n = std::max(1, int(seconds * rate));
    uint32_t seed = 12345;
    s.samples.resize(size_t(n));
    for (int i = 0; i < n; i++) {
        // The frequency is constant, so the phase can come straight from the sample index.
        double phase = std::fmod(double(i) * frequency / rate, 1.0);
        float v = 0;
        switch (wave) {
        case Wave::Sine: v = float(std::sin(phase * 2 * M_PI)); break;
        case Wave::Square: v = phase < 0.5 ? 1.0f : -1.0f; break;
        case Wave::Saw: v = float(2 * phase - 1); break;
        case Wave::Noise:
            seed = seed * 1103515245u + 12345u;
            v = float(int((seed >> 16) & 0x7FFF) - 16384) / 16384.0f;
            break;
        }
        s.samples[size_t(i)] = v * volume * Fade(i, n);
    }
    return s;
}

Sound MakeSweep(float from_hz, float to_hz, float seconds, float noise, int rate, int width) {
    Sound s;
    s.rate = rate;
    s.width = width;
    int n = std::max(1, int(seconds * rate));
    s.samples.resize(size_t(n));
    double phase = 0;
    uint32_t seed = 777;
    for (int i = 0; i < n; i++) {
        double t = double(i) / n;
        // The frequency changes here, so the phase must be summed; the index times the current
        // frequency would sound at the wrong pitch.
        phase += (from_hz + (to_hz - from_hz) * t) / rate;
        seed = seed * 1103515245u + 12345u;
        double r = double(int((seed >> 16) & 0x7FFF) - 16384) / 16384.0;
        double v = (1 - noise) * std::sin(phase * 2 * M_PI) + noise * r;
        s.samples[size_t(i)] = float(0.6 * v * (1 - t) * Fade(i, n));
    }
    return s;
}

bool ReadWav(const std::vector<uint8_t> &file, WavInfo &out, std::string *error) {
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    out = {};
    ByteReader r(file);
    std::string riff = r.text(4);
    // The RIFF size is read past and not compared; the file's real length bounds the chunks.
    r.u32();
    std::string wave = r.text(4);
    if (!r.ok || riff != "RIFF" || wave != "WAVE") return fail("missing RIFF/WAVE chunks");
    bool have_fmt = false, have_data = false;
    size_t pos = 12;
    while (pos + 8 <= file.size()) {
        r.seek(pos);
        std::string id(reinterpret_cast<const char *>(file.data() + pos), 4);
        r.pos += 4;
        uint32_t len = r.u32();
        size_t body = pos + 8;
        // The sum is taken in 64 bits, so a length near 4 GB cannot wrap round and pass where
        // size_t has 32.
        if (uint64_t(body) + len > file.size()) return fail("chunk \"" + id + "\" runs past the end of the file");
        out.chunks.push_back(id);
        ByteReader c(file.data() + body, len);
        if (id == "fmt ") {
            out.format = int(c.u16());
            out.channels = int(c.u16());
            out.rate = int(c.u32());
            c.u32();
            c.u16();
            out.bits = int(c.u16());
            if (!c.ok) return fail("fmt chunk too short");
            have_fmt = true;
        } else if (id == "data") {
            out.data_bytes = len;
            have_data = true;
        } else if (id == "cue ") {
            // The sample offset of the first cue point: 4 bytes of count, then 20 bytes into the
            // point. Further points are not read.
            c.seek(24);
            uint32_t start = c.u32();
            if (!c.ok) return fail("cue chunk too short");
            out.loop_start = int(std::min<uint32_t>(start, 0x7FFFFFFF));
        } else if (id == "LIST") {
            // "mark" stands at 20 and the loop length before it at 16, counted from the chunk
            // body. A LIST chunk of another kind is passed over without an error.
            c.seek(20);
            std::string purpose = c.text(4);
            if (c.ok && purpose == "mark") {
                c.seek(16);
                out.loop_length = int(std::min<uint32_t>(c.u32(), 0x7FFFFFFF));
            }
        }
        // An odd chunk has a pad byte that its length leaves out: a length of 3 moves on by 4.
        pos = body + len + (len & 1);
    }
    if (!have_fmt) return fail("missing fmt chunk");
    if (!have_data) return fail("missing data chunk");
    return true;
}

} // namespace kit
