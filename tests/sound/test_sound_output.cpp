// End to end through a real SDL audio device: the game runs as its own process
// with SDL's disk driver, which writes everything the device plays to a file
// at the device's pace. A scripted game starts sounds from two speakers and
// the console, or music tracks with the music volume toggled, and the file
// must hold exactly those sounds on the right sides at the right levels.
#include "sound_fixture.h"

#include "e2e/process.h"

#include <sys/stat.h>

using namespace sndtest;

namespace {

constexpr int kLeftLength = 11025, kRightLength = 5512, kCentreSource = 2205;

// The speakers stand 250 units to the player's left and right at eye height.
const char *kHall = R"(
worldspawn "message" "Sound Hall"
room -512 -512 0 512 512 192 wall
entity info_player_start 0 0 24
entity speaker_left 0 250 46
entity speaker_right 0 -250 46
)";

// `script` runs in StartFrame: `cue(seconds, "command")` calls run once each
// when the level's clock passes their time (it starts at 1).
std::string HallProgram(const std::string &script) {
    return gamefix::ProgramSource({
        .head = "entity left_speaker, right_speaker;\nfloat step;\n",
        .start_frame = script,
        .tail = R"(void worldspawn() { precache_sound("t/left.wav"); precache_sound("t/right.wav"); }
void info_player_start() {}
void speaker_left() { left_speaker = self; }
void speaker_right() { right_speaker = self; }
)",
    });
}

std::vector<std::pair<int, int>> ReadFrames(const std::string &path) {
    std::vector<uint8_t> bytes;
    kit::ReadFile(path, bytes);
    std::vector<std::pair<int, int>> frames(bytes.size() / 4);
    for (size_t i = 0; i < frames.size(); i++) {
        const uint8_t *p = bytes.data() + 4 * i;
        frames[i] = {static_cast<int16_t>(p[0] | p[1] << 8), static_cast<int16_t>(p[2] | p[3] << 8)};
    }
    return frames;
}

size_t FirstSound(const std::vector<std::pair<int, int>> &f, size_t from) {
    while (from < f.size() && f[from].first == 0 && f[from].second == 0) from++;
    return from;
}

struct SoundOutputTest : ::testing::Test {
    std::string dir;
    void TearDown() override {
        if (!dir.empty()) kit::RemoveTree(dir);
    }

    void WriteGame(const std::string &script, const std::vector<std::pair<std::string, kit::Sound>> &sounds) {
        dir = kit::MakeTempDir("kestrune-sound-out");
        std::string error;
        ASSERT_TRUE(gamefix::WriteGame(dir, {.program = HallProgram(script), .maps = {{"hall", kHall}},
                                             .script = gamefix::kCommandLineOnly},
                                       error))
            << error;
        for (auto &[name, s] : sounds) ASSERT_TRUE(kit::WriteWav(dir + "/kx1/sound/" + name, s, &error)) << error;
    }

    // Runs the game until its script quits, the device writing into a file
    // of this test's own; answers the frames written.
    std::vector<std::pair<int, int>> Run(bool window) {
        const std::string out = dir + "/played.raw";
        std::vector<std::string> args = {"-basedir", dir, "-nolan", "-nocdaudio", "+volume", "1",
                                         "+_snd_mixahead", "0.4", "+map", "hall"};
        if (window) args.insert(args.begin(), {"-window", "-width", "320", "-height", "240"});
        std::vector<std::string> env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + out};
        env.push_back(window ? "KESTRUNE_VIDEO=" : "KESTRUNE_VIDEO=null");
        e2e::Process game(args, env);
        EXPECT_TRUE(game.started());
        EXPECT_EQ(game.Wait(), 0) << game.output();
        // Without a window the console is the terminal: the start-up says which path plays.
        if (!window) {
            EXPECT_NE(game.output().find("DirectSound initialized"), std::string::npos) << game.output();
        }
        return ReadFrames(out);
    }

    // The music game, with the null video (its console is the output).
    std::vector<std::pair<int, int>> RunMusic(std::string &output) {
        const std::string out = dir + "/played.raw";
        // Mixed well ahead, so a busy machine that holds the engine back for
        // a moment never lets the device play past what was mixed.
        e2e::Process game({"-basedir", dir, "-nolan", "+_snd_mixahead", "0.4", "+map", "hall"},
                          {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + out, "KESTRUNE_VIDEO=null"});
        EXPECT_EQ(game.Wait(), 0) << game.output();
        output = game.output();
        return ReadFrames(out);
    }

    void UseMusic(const std::string &ext) {
        std::string error;
        const std::string path = dir + "/kx1/music/track02." + ext;
        if (ext == "ogg") {
            kit::Sound tone = kit::MakeTone(kit::Wave::Sine, 441, 4.0f, 0.5f, 44100, 2);
            ASSERT_TRUE(kit::WriteOgg(path, kit::MakeStereo(tone, tone), &error)) << error;
        } else {
            kit::Sound tone = Exact16(SND_SPEED, 4 * SND_SPEED, [](int i) { return (i / 25) % 2 ? -12000 : 12000; });
            ASSERT_TRUE(kit::WriteWav(path, kit::MakeStereo(tone, tone), &error)) << error;
        }
    }
};

// Three sounds: from the left speaker (loud, 0.5 s), from the right one
// (quieter, 0.25 s) started in the same frame, and later one played at the
// listener by the console, 11025 Hz and so twice its length. It quits from
// the console: from the game, with a window, quit asks first.
const char *kSpeakers = R"(
    if (step == 0 && time > 2) {
        step = 1;
        Sound(left_speaker, 1, "t/left.wav", 1, 1);
        Sound(right_speaker, 1, "t/right.wav", 1, 1);
    }
    if (step == 1 && time > 3) { step = 2; LocalCommand("play t/centre\n"); }
    if (step == 2 && time > 4.5) { step = 3; LocalCommand("toggleconsole\nquit\n"); }
)";

void CheckSpeakers(const std::vector<std::pair<int, int>> &f, const char *what) {
    // At 250 units with attenuation 1: 255 * 0.75 * 2 = 382 on the near side,
    // nothing on the far one; (sample * 382) >> 8 at the master volume of 1.
    const int left = (16384 * 382) >> 8, right = (8192 * 382) >> 8, centre = 100 * (255 >> 3) * 8;
    size_t start = FirstSound(f, 0);
    ASSERT_LT(start + kLeftLength, f.size()) << what << ": the speakers were not heard";
    for (int t = 0; t < kLeftLength; t++) {
        const auto [l, r] = f[start + t];
        const int l_want = (t / 20) % 2 ? -left : left;
        const int r_want = t < kRightLength ? ((t / 50) % 2 ? -right : right) : 0;
        // The listener's eye may sit a little off the speakers' height.
        ASSERT_NEAR(l, l_want, 130) << what << " frame " << t;
        ASSERT_NEAR(r, r_want, 70) << what << " frame " << t;
        ASSERT_EQ(l < 0, l_want < 0) << what << " frame " << t;
    }
    EXPECT_EQ(f[start + kLeftLength], std::make_pair(0, 0)) << what;

    // The console's sound, at the listener: the same on both sides, each
    // 8-bit sample twice, so 4410 frames.
    size_t c = FirstSound(f, start + kLeftLength);
    ASSERT_LT(c + 2 * kCentreSource, f.size()) << what << ": the console's sound was not heard";
    for (int t = 0; t < 2 * kCentreSource; t++) {
        const int want = (t / 20) % 2 ? -centre : centre;
        ASSERT_EQ(f[c + t], std::make_pair(want, want)) << what << " frame " << t;
    }
    EXPECT_EQ(FirstSound(f, c + 2 * kCentreSource), f.size()) << what << ": nothing else was played";
}

std::vector<std::pair<std::string, kit::Sound>> SpeakerSounds() {
    kit::Sound centre;
    centre.rate = SND_SPEED / 2;
    for (int i = 0; i < kCentreSource; i++) centre.samples.push_back(((i / 10) % 2 ? -100 : 100) / 127.0f);
    return {{"t/left.wav", SquareSound(SND_SPEED, kLeftLength, 16384, 40)},
            {"t/right.wav", SquareSound(SND_SPEED, kRightLength, 8192, 100)},
            {"t/centre.wav", centre}};
}

TEST_F(SoundOutputTest, TheDevicePlaysTheStartedSoundsWithTheNullVideo) {
    WriteGame(kSpeakers, SpeakerSounds());
    CheckSpeakers(Run(false), "null video");
}

TEST_F(SoundOutputTest, TheDevicePlaysTheStartedSoundsWithAWindow) {
    WriteGame(kSpeakers, SpeakerSounds());
    CheckSpeakers(Run(true), "window");
}

// Music: `cd play 2` from the game's music files, then the music volume
// changed twice: the first change pauses (and reads back 0), the second
// resumes where it paused (and reads back 1).
const char *kMusic = R"(
    if (step == 0 && time > 1.5) { step = 1; LocalCommand("cd play 2\n"); }
    if (step == 1 && time > 2.5) { step = 2; LocalCommand("bgmvolume 0.5\n"); }
    if (step == 2 && time > 2.7) { step = 3; LocalCommand("bgmvolume\n"); }
    if (step == 3 && time > 3.5) { step = 4; LocalCommand("bgmvolume 0.5\n"); }
    if (step == 4 && time > 3.7) { step = 5; LocalCommand("bgmvolume\n"); }
    if (step == 5 && time > 4.5) { step = 6; LocalCommand("quit\n"); }
)";

// The runs of sound and of silence, in blocks of 50 ms: each block's level
// and sign changes on the left.
struct Block {
    double level;
    int crossings;
};
std::vector<Block> Blocks(const std::vector<std::pair<int, int>> &f) {
    std::vector<Block> blocks;
    const size_t n = SND_SPEED / 20;
    for (size_t at = 0; at + n <= f.size(); at += n) {
        double sum = 0;
        int crossings = 0;
        for (size_t i = at; i < at + n; i++) {
            sum += double(f[i].first) * f[i].first;
            if (i > at) crossings += (f[i - 1].first < 0) != (f[i].first < 0);
        }
        blocks.push_back({std::sqrt(sum / n), crossings});
    }
    return blocks;
}

// Silence, a tone, silence (paused), the tone again: the blocks wholly
// inside each tone run have the tone's level and pitch.
void CheckMusic(const std::vector<std::pair<int, int>> &f, double level, int crossings) {
    std::vector<Block> b = Blocks(f);
    std::vector<std::pair<size_t, size_t>> runs;   // first and last block of each run of sound
    for (size_t i = 0; i < b.size(); i++) {
        if (b[i].level == 0) continue;
        if (runs.empty() || runs.back().second + 1 != i) runs.push_back({i, i});
        else runs.back().second = i;
    }
    ASSERT_EQ(runs.size(), 2u) << "tone, pause, tone";
    for (auto [first, last] : runs) {
        ASSERT_GE(last - first, 8u) << "each run of music lasts most of a second";
        for (size_t i = first + 1; i < last; i++) {
            EXPECT_NEAR(b[i].level, level, level * 0.1) << "block " << i;
            EXPECT_NEAR(b[i].crossings, crossings, 3) << "block " << i;
        }
    }
    EXPECT_GE(runs[1].first - runs[0].second, 8u) << "the pause lasts most of a second";
}

TEST_F(SoundOutputTest, AnOggTrackIsHeardAndTheMusicVolumeTogglesIt) {
    WriteGame(kMusic, {});
    UseMusic("ogg");
    std::string output;
    std::vector<std::pair<int, int>> f = RunMusic(output);
    EXPECT_NE(output.find("CD audio from the game's music files: 2 tracks"), std::string::npos) << output;
    EXPECT_NE(output.find("\"bgmvolume\" is \"0"), std::string::npos) << output;
    EXPECT_NE(output.find("\"bgmvolume\" is \"1"), std::string::npos) << output;
    // A 441 Hz sine at half scale: 44 sign changes in 50 ms.
    CheckMusic(f, 0.5 * 32767 / std::sqrt(2.0), 44);
}

TEST_F(SoundOutputTest, AWavTrackIsHeardSampleForSampleAndResumesWhereItPaused) {
    WriteGame(kMusic, {});
    UseMusic("wav");
    std::string output;
    std::vector<std::pair<int, int>> f = RunMusic(output);
    CheckMusic(f, 12000, 44);
    // Every frame of music, pause or not, continues the track: together they
    // are its samples from the first on.
    int k = 0;
    for (const auto &[l, r] : f) {
        if (!l && !r) continue;
        const int want = (k / 25) % 2 ? -12000 : 12000;
        ASSERT_EQ(l, want) << "music frame " << k;
        ASSERT_EQ(r, want) << "music frame " << k;
        k++;
    }
    EXPECT_GT(k, SND_SPEED);
}

} // namespace
