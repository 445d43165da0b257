// The sound synthesiser behind `sound ... synth` and `music ... synth`: every
// line is parsed into a voice first, then each voice is rendered with its
// envelope and filters and added into the mix, which is clipped to -1..1.
#include "kit/synth.h"

#include "kit/desc.h"
#include "kit/gamedir.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace kit {

namespace {

using desc::Bad;
using desc::LineError;
using desc::Number;

// Turns a text description of tones, noise and note lists into one block of samples. Each line
// goes through Run, which either changes a setting in the shared Description or appends pieces to
// it; nothing is rendered until the whole text has parsed, so a rate written last still applies to
// the voices above it. SynthesiseSound then fixes the length, lets Render add the pieces one by
// one into a mix of doubles, and scales and clips the sum at the end. Bad leaves by exception, so
// the parsing helpers need no error results.
double Ranged(const std::string &w, const char *what, double lo, double hi) {
    double v = Number(w, what);
    if (v < lo || v > hi) {
        char text[160];
        snprintf(text, sizeof text, "%s must lie from %g to %g", what, lo, hi);
        Bad(text);
    }
    return v;
}

// Noise is set only by the noise command; WaveNamed does not accept it as a word.
enum class Wave { Sine, Square, Saw, Triangle, Noise };

// Times are in seconds and cutoffs in hertz. A cutoff of 0 means the filter is off, a value the
// options cannot write because their range starts at 1.
struct Shape {
    double volume = 0.5;
    double attack = 0.005, decay = 0, sustain = 1, release = 0.01;
    double pan = 0;
    double lowpass = 0, highpass = 0;
    double vibrato_rate = 0, vibrato_depth = 0; // Hz, semitones
};

// One sounding piece: a tone or a noise burst from `at` for `length` seconds.
struct Piece {
    Wave wave = Wave::Sine;
    double from = 440, to = 440;
    double at = 0, length = 0;
    Shape shape;
};

// A negative length or loop means not given: the length then comes from the piece that ends last,
// and the sound is not looped. Width counts bytes per sample.
struct Description {
    int rate = 11025;
    int width = 1;
    bool stereo = false;
    double length = -1;
    double volume = 1;
    double loop = -1;
    uint32_t seed = 1;
    std::vector<Piece> pieces;
};

Wave WaveNamed(const std::string &w) {
    static const std::map<std::string, Wave> waves = {
        {"sine", Wave::Sine}, {"square", Wave::Square}, {"saw", Wave::Saw}, {"triangle", Wave::Triangle}};
    auto it = waves.find(w);
    if (it == waves.end()) Bad("wave must be sine, square, saw or triangle, not \"" + w + "\"");
    return it->second;
}

// The options after a voice's fixed words; `at` and `for` are read by the caller.
void Options(const std::vector<std::string> &w, size_t from, Shape &s, double *at, double *length) {
    // Words go in pairs of name and value, so the index steps by two; vibrato takes one word more
    // and adds that step itself. For "volume 0.3 vibrato 5 0.5 pan 1" starting at index 0, the
    // loop visits 0, 2 and 5. A repeated option overwrites the earlier value.
    for (size_t i = from; i < w.size(); i += 2) {
        const std::string &o = w[i];
        if (i + 1 >= w.size()) Bad("\"" + o + "\" needs a value");
        const std::string &v = w[i + 1];
        // A null pointer switches the option off: notes passes null for the length, so "for" there
        // ends in the unknown-option error.
        if (o == "at" && at) *at = Ranged(v, "at", 0, 600);
        else if (o == "for" && length) *length = Ranged(v, "for", 0.0001, 600);
        else if (o == "volume") s.volume = Ranged(v, "volume", 0, 4);
        else if (o == "attack") s.attack = Ranged(v, "attack", 0, 600);
        else if (o == "decay") s.decay = Ranged(v, "decay", 0, 600);
        else if (o == "sustain") s.sustain = Ranged(v, "sustain", 0, 1);
        else if (o == "release") s.release = Ranged(v, "release", 0, 600);
        else if (o == "pan") s.pan = Ranged(v, "pan", -1, 1);
        else if (o == "lowpass") s.lowpass = Ranged(v, "lowpass", 1, 24000);
        else if (o == "highpass") s.highpass = Ranged(v, "highpass", 1, 24000);
        else if (o == "vibrato") {
            if (i + 2 >= w.size()) Bad("vibrato needs RATE and DEPTH (semitones)");
            s.vibrato_rate = Ranged(v, "vibrato rate", 0, 100);
            s.vibrato_depth = Ranged(w[i + 2], "vibrato depth", 0, 12);
            i++;
        } else
            Bad("unknown option \"" + o + "\"");
    }
}

// Needs at least one word in w. A setting overwrites what an earlier line set, while tone, noise
// and notes append to the pieces.
void Run(Description &d, const std::vector<std::string> &w) {
    const std::string &c = w[0];
    auto one = [&](const char *usage) {
        if (w.size() != 2) Bad(std::string("usage: ") + usage);
        return w[1];
    };
    if (c == "rate") {
        d.rate = int(Ranged(one("rate N"), "rate", 4000, 48000));
    } else if (c == "bits") {
        std::string b = one("bits 8|16");
        if (b != "8" && b != "16") Bad("bits must be 8 or 16");
        d.width = b == "8" ? 1 : 2;
    } else if (c == "stereo") {
        if (w.size() != 1) Bad("usage: stereo");
        d.stereo = true;
    } else if (c == "length") {
        d.length = Ranged(one("length SECONDS"), "length", 0.001, 600);
    } else if (c == "volume") {
        d.volume = Ranged(one("volume V"), "volume", 0, 16);
    } else if (c == "loop") {
        if (w.size() > 2) Bad("usage: loop [SECONDS]");
        // Without a start the loop covers the whole sound, from 0.
        d.loop = w.size() == 2 ? Ranged(w[1], "loop start", 0, 600) : 0;
    } else if (c == "seed") {
        d.seed = uint32_t(Ranged(one("seed N"), "seed", 0, 4294967295.0));
    } else if (c == "tone" || c == "noise") {
        Piece p;
        size_t from = 1;
        if (c == "tone") {
            if (w.size() < 3) Bad("usage: tone WAVE FREQ [to FREQ] [at T] for D [options]");
            p.wave = WaveNamed(w[1]);
            p.from = p.to = Ranged(w[2], "frequency", 1, 20000);
            from = 3;
            // "to" is taken only when a word follows it. A line that ends in "to" goes on to
            // Options, which reports the missing value.
            if (w.size() > 4 && w[3] == "to") {
                p.to = Ranged(w[4], "frequency", 1, 20000);
                from = 5;
            }
        } else {
            p.wave = Wave::Noise;
        }
        Options(w, from, p.shape, &p.at, &p.length);
        // "for" accepts nothing below 0.0001, so a length still at 0 means it was not given.
        if (p.length <= 0) Bad("a " + c + " needs \"for SECONDS\"");
        d.pieces.push_back(p);
    } else if (c == "notes") {
        if (w.size() < 4) Bad("usage: notes WAVE BEAT \"NOTES\" [at T] [options]");
        Wave wave = WaveNamed(w[1]);
        double beat = Ranged(w[2], "beat", 0.01, 60);
        Shape shape;
        double at = 0;
        // The note list is a single word, w[3], so the options start at index 4. They are read
        // once, and every note gets a copy of the shape and with it an attack and release of its
        // own.
        Options(w, 4, shape, &at, nullptr);
        for (const std::string &n : SplitWords(w[3])) {
            std::string name = n;
            double beats = 1;
            size_t colon = n.find(':');
            if (colon != std::string::npos) {
                name = n.substr(0, colon);
                beats = Ranged(n.substr(colon + 1), "note length", 0.01, 64);
            }
            if (name != "-") {
                double f = NoteFrequency(name);
                if (f <= 0) Bad("\"" + name + "\" is not a note (C4, F#3, Bb2 or - for a rest)");
                Piece p;
                p.wave = wave;
                p.from = p.to = f;
                p.at = at;
                p.length = beat * beats;
                p.shape = shape;
                d.pieces.push_back(p);
            }
            // A rest moves the time on as well, though it makes no piece. With beat 0.5 the notes
            // "C4 E4:2 G4" start at 0, 0.5 and 1.5 seconds, and the last one ends at 2.
            at += beat * beats;
        }
    } else {
        Bad("unknown command \"" + c + "\"");
    }
}

// The envelope at time t of a piece `length` long: up over the attack, down
// to the sustain level over the decay, and out over the release at the end.
// Attack and release that would not fit are shortened in proportion.
double Envelope(const Shape &s, double t, double length) {
    // A piece of 0.01 s with the default attack 0.005 and release 0.01 gives k = 2/3: about 0.0033
    // s of attack and 0.0067 s of release, which together just fill the piece.
    double a = s.attack, r = s.release;
    if (a + r > length) {
        double k = length / (a + r);
        a *= k;
        r *= k;
    }
    double level = s.sustain;
    // With an attack or decay of 0 the matching test is false, so neither division meets a zero.
    if (t < a) level = t / a;
    else if (t < a + s.decay) level = 1 - (1 - s.sustain) * (t - a) / s.decay;
    // The release multiplies the level instead of replacing it, so a decay still running when it
    // begins continues without a jump.
    if (r > 0 && t > length - r) level *= std::max(0.0, (length - t) / r);
    return level;
}

// Adds to mix, which must already hold frames times channels values. The noise state comes in by
// reference and is not reset, so a second noise piece continues the sequence instead of repeating
// the first.
void Render(const Description &d, const Piece &p, uint32_t &seed, std::vector<double> &mix, size_t frames) {
    const int ch = d.stereo ? 2 : 1;
    size_t first = size_t(std::lround(p.at * d.rate));
    size_t n = size_t(std::lround(p.length * d.rate));
    // Each filter is two one-pole stages, falling off at 12 dB an octave.
    double phase = 0, low[2] = {0, 0}, high_low[2] = {0, 0};
    // Without a cutoff the coefficient is 1, so each low-pass stage takes on its input at once and
    // the sample passes through. The high-pass is skipped by the test on k_high instead.
    const double k_low = p.shape.lowpass > 0 ? 1 - std::exp(-2 * M_PI * p.shape.lowpass / d.rate) : 1;
    const double k_high = p.shape.highpass > 0 ? 1 - std::exp(-2 * M_PI * p.shape.highpass / d.rate) : 0;
    // Panning only lowers the far side: pan 0.5 gives left 0.5 and right 1. A mono sound keeps its
    // gain of 1 whatever the pan.
    const double gain_l = d.stereo ? std::min(1.0, 1 - p.shape.pan) : 1;
    const double gain_r = std::min(1.0, 1 + p.shape.pan);
    // Glides go evenly in pitch, not in hertz: the same ratio every sample.
    const double glide = p.to != p.from ? std::pow(p.to / p.from, 1.0 / double(std::max<size_t>(n, 1))) : 1;
    double pitch = p.from;
    // Stops at the end of the mix, so a piece running past a shorter "length" is cut, and one that
    // starts after it adds nothing.
    for (size_t i = 0; i < n && first + i < frames; i++, pitch *= glide) {
        double t = double(i) / d.rate;
        double f = pitch;
        // The depth is in semitones, twelve to a doubling: a depth of 12 swings between half and
        // twice the pitch.
        if (p.shape.vibrato_rate > 0)
            f *= std::exp2(p.shape.vibrato_depth / 12 * std::sin(2 * M_PI * p.shape.vibrato_rate * t));
        double v = 0;
        switch (p.wave) {
        case Wave::Sine: v = std::sin(2 * M_PI * phase); break;
        case Wave::Square: v = phase < 0.5 ? 1 : -1; break;
        case Wave::Saw: v = 2 * phase - 1; break;
        case Wave::Triangle: v = 4 * std::fabs(phase - 0.5) - 1; break;
        case Wave::Noise:
            seed = seed * 1103515245u + 12345u;
            v = double(int((seed >> 16) & 0x7FFF) - 16384) / 16384.0;
            break;
        }
        // The phase is summed sample by sample, so glides and vibrato change the step without
        // breaking the wave. Taking off the whole part with floor also holds for steps above 1,
        // such as 20000 Hz at a rate of 4000, where the step is 5.
        phase += f / d.rate;
        phase -= std::floor(phase);
        for (double &stage : low) v = stage += k_low * (v - stage);
        if (k_high > 0)
            for (double &stage : high_low) {
                // Each stage follows the slow part of the signal and subtracts it, which leaves
                // the fast part for the next stage.
                stage += k_high * (v - stage);
                v -= stage;
            }
        v *= p.shape.volume * Envelope(p.shape, t, p.length);
        size_t at = (first + i) * size_t(ch);
        mix[at] += v * gain_l;
        if (ch == 2) mix[at + 1] += v * gain_r;
    }
}

} // namespace

double NoteFrequency(const std::string &name) {
    static const int semis[7] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G from C
    if (name.size() < 2 || name.size() > 3) return 0;
    char letter = char(toupper((unsigned char)name[0]));
    if (letter < 'A' || letter > 'G') return 0;
    int semi = semis[letter - 'A'];
    size_t at = 1;
    if (name[at] == '#') semi++, at++;
    else if (name[at] == 'b') semi--, at++;
    // The length is tested first, so "A#", which ends after its sharp, is refused before a digit
    // is looked for. "C44" fails the same test.
    if (at + 1 != name.size() || !isdigit((unsigned char)name[at])) return 0;
    int octave = name[at] - '0';
    // Counts semitones from A4, with A at 9 above C. C#3 gives -12 + 1 - 9 = -20, about 138.59 Hz;
    // Cb4 has semitone -1 and comes out as B3.
    int from_a4 = (octave - 4) * 12 + semi - 9;
    return 440.0 * std::pow(2.0, from_a4 / 12.0);
}

bool SynthesiseSound(const std::string &text, Sound &out, std::string *error, double max_seconds) {
    Description d;
    out = {};
    if (!desc::EachLine(text, [&](const std::vector<std::string> &words, int) { Run(d, words); }, error)) return false;
    try {
        if (d.pieces.empty()) Bad("nothing sounds: add a tone, noise or notes line");
        double length = d.length;
        if (length < 0)
            for (const auto &p : d.pieces) length = std::max(length, p.at + p.length);
        if (length > max_seconds) {
            char text[120];
            snprintf(text, sizeof text, "the sound lasts %.2f s, longer than %g s", length, max_seconds);
            Bad(text);
        }
        if (d.loop >= length) Bad("the loop starts at or after the end of the sound");
        const int ch = d.stereo ? 2 : 1;
        size_t frames = std::max<size_t>(1, size_t(std::lround(length * d.rate)));
        std::vector<double> mix(frames * size_t(ch), 0.0);
        uint32_t seed = d.seed;
        for (const auto &p : d.pieces) Render(d, p, seed, mix, frames);
        out.rate = d.rate;
        out.width = d.width;
        out.channels = ch;
        out.samples.resize(mix.size());
        // The overall volume scales the sum before the clip, so lowering it can bring voices that
        // add up past 1 back into range.
        for (size_t i = 0; i < mix.size(); i++) out.samples[i] = float(std::clamp(mix[i] * d.volume, -1.0, 1.0));
        // Rounding can reach the frame count: a loop at 0.99999 s in a 1 s sound at 11025 Hz
        // rounds to 11025 and is held to frame 11024. The loop length stays -1, so the loop runs
        // to the end.
        if (d.loop >= 0) out.loop_start = int(std::min<double>(std::lround(d.loop * d.rate), double(frames - 1)));
    } catch (const LineError &e) {
        if (error) *error = e.msg;
        out = {};
        return false;
    }
    return true;
}

} // namespace kit
