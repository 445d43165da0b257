// Sound descriptions: note names to frequencies, tones at their pitch and
// level with glides and envelopes, melodies with rests, noise and its
// filters, stereo panning, loops, the game description's synth commands, and
// the refusals with their line.
#include "kit/gamedir.h"
#include "kit/kit.h"
#include "kit/mdl.h"
#include "kit/ogg.h"
#include "kit/synth.h"
#include "kit/wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

kit::Sound Synth(const std::string &text) {
    kit::Sound s;
    std::string error;
    EXPECT_TRUE(kit::SynthesiseSound(text, s, &error)) << error;
    return s;
}

// Sign changes of one channel between two frames: twice the frequency per second.
int Crossings(const kit::Sound &s, size_t from, size_t to, int channel = 0) {
    int n = 0;
    for (size_t i = from + 1; i < to; i++)
        n += (s.samples[(i - 1) * s.channels + channel] < 0) != (s.samples[i * s.channels + channel] < 0);
    return n;
}
double Rms(const kit::Sound &s, size_t from, size_t to, int channel = 0) {
    double sum = 0;
    for (size_t i = from; i < to; i++) sum += double(s.samples[i * s.channels + channel]) * s.samples[i * s.channels + channel];
    return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

TEST(Synth, NoteNamesGiveEqualTemperedFrequencies) {
    struct Case {
        const char *name;
        double hz;
    } cases[] = {{"A4", 440}, {"A3", 220}, {"C4", 261.6256}, {"C#4", 277.1826}, {"Db4", 277.1826},
                 {"B0", 30.8677}, {"G9", 12543.85}, {"Bb2", 116.5409}, {"a4", 440},
                 {"H4", 0}, {"A", 0}, {"A44", 0}, {"A#", 0}, {"-", 0}, {"", 0}, {"C#b4", 0}};
    for (const Case &c : cases) EXPECT_NEAR(kit::NoteFrequency(c.name), c.hz, 0.01) << c.name;
}

TEST(Synth, TonesSoundAtTheirPitchAndLevelWithinTheirEnvelope) {
    // A 441 Hz sine for 1 s at 22050 Hz: 882 crossings, level 0.5 / sqrt(2),
    // silent before `at` and after its end.
    kit::Sound s = Synth("rate 22050\nlength 1.5\ntone sine 441 at 0.25 for 1 volume 0.5 attack 0 release 0\n");
    EXPECT_EQ(s.rate, 22050);
    EXPECT_EQ(s.channels, 1);
    ASSERT_EQ(s.samples.size(), size_t(1.5 * 22050));
    EXPECT_EQ(Rms(s, 0, 5512), 0);
    EXPECT_NEAR(Crossings(s, 5513, 5513 + 22050), 882, 2);
    EXPECT_NEAR(Rms(s, 5513, 5513 + 22050), 0.5 / std::sqrt(2.0), 0.005);
    EXPECT_EQ(Rms(s, 5513 + 22051, s.samples.size()), 0);

    // A glide from 200 to 800 Hz goes evenly in pitch: over its first tenth
    // it rises from 200 to 230 Hz, over its last from 696 to 800 Hz.
    kit::Sound g = Synth("rate 22050\ntone square 200 to 800 for 1 attack 0 release 0\n");
    EXPECT_NEAR(Crossings(g, 0, 2205), 2 * 21.4, 2);
    EXPECT_NEAR(Crossings(g, 22050 - 2205, 22050), 2 * 74.6, 3);

    // The envelope: up over the attack, down to the sustain level, out over
    // the release.
    kit::Sound e = Synth("rate 10000\ntone square 100 for 1 volume 1 attack 0.1 decay 0.1 sustain 0.5 release 0.2\n");
    auto level = [&](double t) { return std::fabs(e.samples[size_t(t * 10000)]); };
    EXPECT_NEAR(level(0.05), 0.5, 0.02);
    EXPECT_NEAR(level(0.099), 1.0, 0.02);
    EXPECT_NEAR(level(0.15), 0.75, 0.02);
    EXPECT_NEAR(level(0.5), 0.5, 0.01);
    EXPECT_NEAR(level(0.9), 0.25, 0.02);
    EXPECT_LT(level(0.9999), 0.01);
    // The volume clips at full scale.
    kit::Sound loud = Synth("tone square 100 for 0.5 volume 3 attack 0 release 0\n");
    for (float v : loud.samples) EXPECT_LE(std::fabs(v), 1.0f);
}

TEST(Synth, MelodiesNoiseFiltersAndStereo) {
    // Four beats of 0.25 s: a note, a rest, a note two beats long.
    kit::Sound m = Synth("rate 8000\nnotes sine 0.25 \"A4 - A5:2\" attack 0 release 0\n");
    ASSERT_EQ(m.samples.size(), 8000u);
    EXPECT_NEAR(Crossings(m, 0, 2000), 220, 2);
    EXPECT_EQ(Rms(m, 2001, 3999), 0);
    EXPECT_NEAR(Crossings(m, 4000, 8000), 880, 3);

    // A low-pass keeps noise's low end: far fewer sign changes, less level.
    kit::Sound raw = Synth("rate 22050\nnoise for 1 attack 0 release 0\n");
    kit::Sound low = Synth("rate 22050\nnoise for 1 attack 0 release 0 lowpass 300\n");
    kit::Sound high = Synth("rate 22050\nnoise for 1 attack 0 release 0 highpass 5000\n");
    EXPECT_GT(Crossings(raw, 0, 22050), 6 * Crossings(low, 0, 22050));
    EXPECT_LT(Rms(low, 0, 22050), Rms(raw, 0, 22050) / 2);
    EXPECT_GT(Crossings(high, 0, 22050), Crossings(raw, 0, 22050));
    // The seed decides the noise.
    EXPECT_EQ(Synth("noise for 0.1\n").samples, Synth("noise for 0.1\n").samples);
    EXPECT_NE(Synth("seed 7\nnoise for 0.1\n").samples, Synth("noise for 0.1\n").samples);

    // Stereo: a voice panned fully left is silent on the right, one in the
    // middle sounds on both at its level.
    kit::Sound st = Synth("stereo\nrate 11025\ntone sine 300 for 0.5 pan -1 attack 0 release 0\n"
                          "tone sine 500 at 0.5 for 0.5 attack 0 release 0\n");
    ASSERT_EQ(st.channels, 2);
    ASSERT_EQ(st.samples.size(), 2u * 11025);
    EXPECT_GT(Rms(st, 0, 5512, 0), 0.3);
    EXPECT_EQ(Rms(st, 0, 5512, 1), 0);
    EXPECT_NEAR(Rms(st, 5513, 11025, 0), Rms(st, 5513, 11025, 1), 1e-6);

    // A loop starts where it says, in sample frames.
    kit::Sound looped = Synth("rate 10000\nloop 0.25\ntone sine 100 for 1\n");
    EXPECT_EQ(looped.loop_start, 2500);
    EXPECT_EQ(Synth("loop\ntone sine 100 for 1\n").loop_start, 0);
    EXPECT_EQ(Synth("tone sine 100 for 1\n").loop_start, -1);
    EXPECT_EQ(Synth("bits 16\ntone sine 100 for 0.1\n").width, 2);
}

TEST(Synth, BadDescriptionsAreRefusedWithTheirLine) {
    struct Case {
        std::string text, message;
    } cases[] = {
        {"", "nothing sounds"},
        {"rate 22050\n", "nothing sounds"},
        {"rate 100\n", "line 1: rate must lie from 4000 to 48000"},
        {"bits 12\n", "line 1: bits must be 8 or 16"},
        {"tone sine 440\n", "line 1: a tone needs \"for SECONDS\""},
        {"tone hum 440 for 1\n", "line 1: wave must be sine, square, saw or triangle, not \"hum\""},
        {"tone sine 440 for 1 loudness 2\n", "line 1: unknown option \"loudness\""},
        {"tone sine 440 for\n", "line 1: \"for\" needs a value"},
        {"tone sine 0 for 1\n", "line 1: frequency must lie from 1 to 20000"},
        {"\nnotes sine 0.25 \"A4 Q4\"\n", "line 2: \"Q4\" is not a note"},
        {"notes sine 0.25 \"A4:x\"\n", "line 1: note length must be a number, not \"x\""},
        {"loop 2\ntone sine 100 for 1\n", "the loop starts at or after the end of the sound"},
        {"tone sine 100 for 61\n", "the sound lasts 61.00 s, longer than 60 s"},
        {"whistle\n", "line 1: unknown command \"whistle\""},
        {"tone sine 440 for 1 pan 2\n", "line 1: pan must lie from -1 to 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        kit::Sound s;
        std::string error;
        EXPECT_FALSE(kit::SynthesiseSound(c.text, s, &error));
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        EXPECT_TRUE(s.samples.empty());
    }
}

// The game description builds models, sounds and music from description
// files beside it, and names the file and line of a fault.
TEST(Synth, GameDescriptionsBuildFromDescriptionFiles) {
    std::string dir = kit::MakeTempDir("kestrune-synth");
    kit::WriteTextFile(dir + "/beep.synth", "rate 11025\ntone sine 880 for 0.2\nloop\n");
    kit::WriteTextFile(dir + "/tune.synth", "rate 22050\nstereo\nnotes square 0.1 \"C4 E4 G4 C5\" lowpass 3000\n");
    kit::WriteTextFile(dir + "/gem.model", "skin 16 16 glow 4\npart g diamond -4 -4 0 4 4 16 skin 0 0 16 16\n"
                                           "pose half all turn 0 90 0\ngroup spin 4 0.1 rest half loop\n");
    kit::WriteTextFile(dir + "/bad.synth", "rate 11025\ntone sine 880\n");
    kit::GameBuild build;
    std::string error;
    ASSERT_TRUE(kit::ComposeGame("output g\nsound sound/beep.wav synth beep.synth\n"
                                 "music music/track02.ogg synth tune.synth\nmusic music/track03.wav synth tune.synth\n"
                                 "model progs/gem.mdl parts gem.model\n",
                                 dir, dir, "g", build, &error))
        << error;
    ASSERT_EQ(build.files.size(), 4u);
    kit::WavInfo wav;
    ASSERT_TRUE(kit::ReadWav(build.files[0].data, wav, &error)) << error;
    EXPECT_EQ(wav.rate, 11025);
    EXPECT_EQ(wav.bits, 8);
    EXPECT_EQ(wav.loop_start, 0);
    kit::OggInfo ogg;
    ASSERT_TRUE(kit::ReadOgg(build.files[1].data, ogg, nullptr, &error)) << error;
    EXPECT_EQ(ogg.channels, 2);
    EXPECT_EQ(ogg.rate, 22050);
    EXPECT_EQ(ogg.frames, 8820);
    ASSERT_TRUE(kit::ReadWav(build.files[2].data, wav, &error)) << error;
    EXPECT_EQ(wav.bits, 16) << "music is written 16-bit";
    EXPECT_EQ(wav.channels, 2);
    kit::AliasInfo mdl;
    ASSERT_TRUE(kit::ReadAliasModel(build.files[3].data, mdl, &error)) << error;
    EXPECT_EQ(mdl.frames, 1);
    ASSERT_EQ(mdl.frame_names.size(), 4u);
    EXPECT_EQ(mdl.frame_names[3], "spin4 (group 0)");

    EXPECT_FALSE(kit::ComposeGame("output g\nsound sound/bad.wav synth bad.synth\n", dir, dir, "g", build, &error));
    EXPECT_EQ(error, "line 2: bad.synth: line 2: a tone needs \"for SECONDS\"");
    EXPECT_FALSE(kit::ComposeGame("output g\nmodel progs/x.mdl parts missing.model\n", dir, dir, "g", build, &error));
    EXPECT_EQ(error, "line 2: cannot read " + dir + "/missing.model");
    kit::RemoveTree(dir);
}

} // namespace
