// CD audio: the logic against a fake drive (remap, the music volume's pause and
// resume, looping, tracks from a server, the disc and door), and the game's
// music files as the disc, heard in the mixed output.
#include "sound_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace sndtest;

namespace {

// A drive whose disc the test describes and whose calls it records.
struct FakeDrive {
    int open_error = 0;
    bool present = true;
    int tracks = 5;
    int data_track = 1;          // the game's own data, as on a real game disc
    std::vector<int> played;     // tracks asked for
    int stops = 0, pauses = 0, resumes = 0, ejects = 0, closes = 0;
    int notice = CD_NOTICE_NONE; // what the next poll answers
};
FakeDrive drive;

int DOpen() { return drive.open_error; }
int DClose() { return 0; }
int DPresent(bool *present) {
    *present = drive.present;
    return 0;
}
int DCount(int *count) {
    *count = drive.tracks;
    return 0;
}
int DIsAudio(int track, bool *audio) {
    *audio = track != drive.data_track;
    return 0;
}
int DPlay(int track) {
    drive.played.push_back(track);
    return 0;
}
int DStop() { return drive.stops++, 0; }
int DPause() { return drive.pauses++, 0; }
int DResume(int) { return drive.resumes++, 0; }
int DPoll() {
    int n = drive.notice;
    drive.notice = CD_NOTICE_NONE;
    return n;
}
int DEject() { return drive.ejects++, 0; }
int DCloseDoor() { return drive.closes++, 0; }

const cd_device fake_drive = {"fake drive", true, DOpen,   DClose, DPresent, DCount,  DIsAudio,
                              DPlay,        DStop, DPause, DResume, DPoll,   DEject, DCloseDoor};

struct CdTest : SoundTest {
    void SetUp() override {
        SoundTest::SetUp();
        drive = FakeDrive{};
        cd_device_override = &fake_drive;
        switches = {"-nolan", "-simsound", "+developer", "1"};
    }
    void Boot() {
        SoundTest::Boot();
        Cvar_Set("developer", "1");
        CDAudio_Update();   // the music volume's first reading: on
    }
    static void Cd(const std::string &line) { Cmd_RunLine(("cd " + line).c_str(), 1); }
};

TEST_F(CdTest, TheRemapTableChoosesTheDiscTrack) {
    Boot();
    EXPECT_NE(Printed().find("CD Audio Initialized\n"), std::string::npos);
    Cd("remap 5 3");
    Cd("play 1");
    Cd("play 2");
    EXPECT_EQ(drive.played, (std::vector<int>{5, 3}));
    Printed().clear();
    Cd("remap");
    EXPECT_EQ(Printed(), "  1 -> 5\n  2 -> 3\n");
    Cd("reset");
    Printed().clear();
    Cd("remap");
    EXPECT_EQ(Printed(), "");
}

TEST_F(CdTest, TheMusicVolumeIsOnOrOffAndPausesAndResumes) {
    Boot();
    EXPECT_EQ(cd_volume, 1);
    Cd("play 2");
    ASSERT_TRUE(cd_playing);
    // Any change while playing pauses and sets the volume back to 0.
    Cvar_Set("bgmvolume", "0.5");
    CDAudio_Update();
    EXPECT_EQ(bgmvolume.value, 0);
    EXPECT_EQ(drive.pauses, 1);
    EXPECT_FALSE(cd_playing);
    EXPECT_TRUE(cd_was_playing);
    Printed().clear();
    Cd("info");
    EXPECT_EQ(Printed(), "5 tracks\nPaused playing track 2\nVolume is 0.000000\n");
    // Any change while off resumes and sets it to 1.
    Cvar_Set("bgmvolume", "0.3");
    CDAudio_Update();
    EXPECT_EQ(bgmvolume.value, 1);
    EXPECT_EQ(drive.resumes, 1);
    EXPECT_TRUE(cd_playing);
    // Started while off, a track pauses at once.
    Cvar_Set("bgmvolume", "0");
    CDAudio_Update();
    Cd("play 4");
    EXPECT_EQ(drive.played.back(), 4);
    EXPECT_FALSE(cd_playing);
    EXPECT_TRUE(cd_was_playing);
}

TEST_F(CdTest, ALoopingTrackRestartsWhenItEndsAndAPlayedOneDoesNot) {
    Boot();
    Cd("loop 3");
    drive.notice = CD_NOTICE_SUCCESS;
    CDAudio_Update();
    EXPECT_EQ(drive.played, (std::vector<int>{3, 3}));
    EXPECT_TRUE(cd_playing);
    Printed().clear();
    Cd("info");
    EXPECT_EQ(Printed(), "5 tracks\nCurrently looping track 3\nVolume is 1.000000\n");

    Cd("play 4");
    EXPECT_EQ(drive.stops, 1);
    drive.notice = CD_NOTICE_SUCCESS;
    CDAudio_Update();
    EXPECT_EQ(drive.played, (std::vector<int>{3, 3, 4}));
    EXPECT_FALSE(cd_playing);
    // The same track asked for again while it plays goes on untouched.
    Cd("play 2");
    Cd("play 2");
    EXPECT_EQ(drive.played.size(), 4u);
    // A failure stops the music and the disc is read again next time.
    drive.notice = CD_NOTICE_FAILURE;
    CDAudio_Update();
    EXPECT_NE(Printed().find("MCI_NOTIFY_FAILURE\n"), std::string::npos);
    EXPECT_FALSE(cd_playing);
    EXPECT_FALSE(cd_valid);
}

TEST_F(CdTest, TracksFromAServerOutsideTheTablePlayNothing) {
    Boot();
    for (int track : {0, 100, 200, 255, -1}) {
        Printed().clear();
        CDAudio_Play(track, true);
        EXPECT_NE(Printed().find("CDAudio: Bad track number"), std::string::npos) << track;
    }
    Cd("remap 9");
    Printed().clear();
    CDAudio_Play(1, true);   // the disc has five
    EXPECT_NE(Printed().find("CDAudio: Bad track number 9.\n"), std::string::npos);
    Cd("reset");
    CDAudio_Play(drive.data_track, true);
    EXPECT_NE(Printed().find("CDAudio: track 1 is not audio\n"), std::string::npos);
    EXPECT_TRUE(drive.played.empty());
    EXPECT_FALSE(cd_playing);
}

TEST_F(CdTest, TheDiscAndTheDoor) {
    drive.present = false;
    Boot();
    EXPECT_NE(Printed().find("CDAudio: drive not ready\nCDAudio_Init: No CD in player.\n"), std::string::npos);
    EXPECT_NE(Printed().find("CD Audio Initialized\n"), std::string::npos);
    Printed().clear();
    Cd("play 2");
    EXPECT_NE(Printed().find("No CD in player.\n"), std::string::npos);
    EXPECT_TRUE(drive.played.empty());

    drive.present = true;
    Cd("play 2");
    EXPECT_EQ(drive.played, (std::vector<int>{2}));
    Cd("eject");
    EXPECT_EQ(drive.ejects, 1);
    EXPECT_FALSE(cd_playing);
    EXPECT_FALSE(cd_valid);
    Cd("close");
    EXPECT_EQ(drive.closes, 1);
    // Off: nothing plays until it is on again.
    Cd("off");
    Cd("play 3");
    EXPECT_EQ(drive.played.size(), 1u);
    Cd("on");
    Cd("play 3");
    EXPECT_EQ(drive.played.back(), 3);
}

TEST_F(CdTest, WithoutADriveOrWithTheSwitchThereIsNoCommand) {
    drive.open_error = 2;
    Boot();
    EXPECT_NE(Printed().find("CDAudio_Init: MCI_OPEN failed (2)\n"), std::string::npos);
    EXPECT_FALSE(Cmd_IsCommand("cd"));
    CDAudio_Play(2, true);
    EXPECT_TRUE(drive.played.empty());
    gamefix::StopGame();
    S_Shutdown();
    gamefix::ResetHost();

    drive = FakeDrive{};
    switches.push_back("-nocdaudio");
    SoundTest::Boot();
    EXPECT_FALSE(Cmd_IsCommand("cd"));
    EXPECT_EQ(Printed().find("CD Audio Initialized"), std::string::npos);
}

// --- the music files -------------------------------------------------------------------------

// The music tests' game: tone tracks made by the kit.
struct MusicTest : SoundTest {
    void SetUp() override {
        SoundTest::SetUp();
        cd_device_override = nullptr;
        switches = {"-nolan", "-simsound"};
        std::string error;
        kit::Sound ogg = kit::MakeTone(kit::Wave::Sine, 441, 2.0f, 0.5f, 44100, 2);
        ASSERT_TRUE(kit::WriteOgg(dir + "/kx1/music/track02.ogg", kit::MakeStereo(ogg, ogg), &error)) << error;
        kit::Sound wav = Exact16(SND_SPEED, 3000, [](int i) { return (i / 25) % 2 ? -12000 : 12000; });
        ASSERT_TRUE(kit::WriteWav(dir + "/kx1/music/track03.wav", wav, &error)) << error;
        ASSERT_TRUE(kit::WriteTextFile(dir + "/kx1/music/track04.ogg", "OggS but nothing more"));
    }
    void Boot() {
        SoundTest::Boot();
        CDAudio_Update();
    }
    static void Cd(const std::string &line) { Cmd_RunLine(("cd " + line).c_str(), 1); }
    // Mixes `frames` and answers the root-mean-square level and the number of
    // sign changes of the left side.
    static std::pair<double, int> Listen(int frames) {
        const int start = paintedtime;
        Mix(frames);
        double sum = 0;
        int crossings = 0;
        for (int t = 1; t < frames; t++) {
            int a = Out(start + t - 1).first, b = Out(start + t).first;
            sum += double(b) * b;
            crossings += (a < 0) != (b < 0);
        }
        return {std::sqrt(sum / frames), crossings};
    }
};

TEST_F(MusicTest, OggAndWavTracksAreHeardInTheMixAndFollowTheMusicVolume) {
    Boot();
    EXPECT_NE(Printed().find("CD audio from the game's music files: 4 tracks\n"), std::string::npos) << Printed();
    ASSERT_TRUE(Cmd_IsCommand("cd"));

    // A 441 Hz sine at half scale, converted from 44100 Hz: 0.1 s holds 44.1
    // periods (88 sign changes) at a level near 0.5 * 32767 / sqrt(2).
    Cd("play 2");
    ASSERT_TRUE(cd_playing) << Printed();
    auto [level, crossings] = Listen(SND_SPEED / 10);
    EXPECT_NEAR(level, 11585, 1200);
    EXPECT_NEAR(crossings, 88, 3);

    // The music volume's rule: off is silence, on goes on from there.
    Cvar_Set("bgmvolume", "0.5");
    CDAudio_Update();
    EXPECT_EQ(bgmvolume.value, 0);
    EXPECT_EQ(Listen(SND_SPEED / 10).first, 0);
    Cvar_Set("bgmvolume", "1");
    CDAudio_Update();
    EXPECT_NEAR(Listen(SND_SPEED / 10).first, 11585, 1200);

    // The WAV track is heard sample for sample; looped, it starts again.
    Cd("loop 3");
    const int start = paintedtime;
    Mix(2900);
    for (int t = 0; t < 2900; t++) ASSERT_EQ(Out(start + t).first, (t / 25) % 2 ? -12000 : 12000) << t;
    Mix(200);   // past its end
    CDAudio_Update();
    EXPECT_TRUE(cd_playing);
    const int again = paintedtime;
    Mix(100);
    for (int t = 0; t < 100; t++) ASSERT_EQ(Out(again + t).first, (t / 25) % 2 ? -12000 : 12000) << t;

    // Played once, it ends.
    Cd("play 2");
    Cd("play 3");
    Mix(3100);
    CDAudio_Update();
    EXPECT_FALSE(cd_playing);
    EXPECT_EQ(Listen(1000).first, 0);
}

// What a WAV track of `count` ramp frames at `rate` gives at output frame t,
// through the mixer's linear interpolation: played once it holds its last
// frame to the end of that frame's time and then falls silent; looped, its
// last frame leads straight into its first.
int TrackFrame(int rate, int count, bool looped, int64_t t) {
    const int64_t step = (static_cast<int64_t>(rate) << 16) / SND_SPEED;
    const int64_t at = t * step;
    int64_t p = at >> 16;
    const int64_t frac = at & 0xffff;
    if (!looped && p >= count) return 0;
    p %= count;
    const int a = Ramp(static_cast<int>(p));
    const int b = p + 1 < count ? Ramp(static_cast<int>(p + 1)) : looped ? Ramp(0) : a;
    return a + static_cast<int>(((b - a) * frac) >> 16);
}

// Mixes `frames` frames in pieces the ring holds, polling the CD logic after
// each as the host does, and answers the left side of each frame.
std::vector<int> MixMusic(int frames) {
    std::vector<int> out;
    for (int done = 0; done < frames;) {
        const int piece = std::min(frames - done, 1000);
        const int start = paintedtime;
        SoundTest::Mix(piece);
        for (int t = 0; t < piece; t++) out.push_back(SoundTest::Out(start + t).first);
        CDAudio_Update();
        done += piece;
    }
    return out;
}

TEST_F(MusicTest, ATrackPlaysToItsLastFrameAndALoopJoinsItsEndToItsStart) {
    // Lengths that are no multiple of the stream's reads, at the output rate
    // and at half of it.
    struct Case {
        int track, rate, count;
    } cases[] = {{5, SND_SPEED, 2500}, {6, SND_SPEED / 2, 1300}};
    for (const Case &c : cases) {
        std::string error;
        const std::string path = dir + "/kx1/music/track0" + std::to_string(c.track) + ".wav";
        ASSERT_TRUE(kit::WriteWav(path, RampSound(c.rate, c.count), &error)) << error;
    }
    const kit::Sound tone = kit::MakeTone(kit::Wave::Sine, 441, 0.1f, 0.5f, SND_SPEED, 2);
    const int count = static_cast<int>(tone.samples.size());
    std::string error;
    ASSERT_TRUE(kit::WriteOgg(dir + "/kx1/music/track07.ogg", tone, &error)) << error;
    Boot();
    for (const Case &c : cases) {
        for (bool looped : {false, true}) {
            SCOPED_TRACE(testing::Message() << "rate " << c.rate << (looped ? " looped" : " played"));
            const int frames = static_cast<int>(static_cast<int64_t>(c.count) * SND_SPEED / c.rate);
            Cd((looped ? "loop " : "play ") + std::to_string(c.track));
            ASSERT_TRUE(cd_playing) << Printed();
            // Up to the frame before the last the track is still playing.
            std::vector<int> heard = MixMusic(frames - 1);
            EXPECT_TRUE(cd_playing);
            std::vector<int> rest = MixMusic(looped ? 2 * frames + 1 : 300);
            heard.insert(heard.end(), rest.begin(), rest.end());
            EXPECT_EQ(cd_playing, looped);
            for (size_t t = 0; t < heard.size(); t++)
                ASSERT_EQ(heard[t], TrackFrame(c.rate, c.count, looped, static_cast<int64_t>(t))) << "frame " << t;
            Cd("stop");
        }
    }

    // An Ogg Vorbis track ends on its last frame too, and looped it gives the
    // same frames again from its start.
    Cd("play 7");
    ASSERT_TRUE(cd_playing) << Printed();
    MixMusic(count - 1);
    EXPECT_TRUE(cd_playing);
    MixMusic(1);
    EXPECT_FALSE(cd_playing);
    Cd("loop 7");
    const std::vector<int> looped = MixMusic(2 * count + 100);
    EXPECT_TRUE(cd_playing);
    for (int t = 0; t < count + 100; t++) ASSERT_EQ(looped[static_cast<size_t>(count + t)], looped[static_cast<size_t>(t)]) << t;
}

// A kit-made Ogg Vorbis track whose identification header claims `rate`,
// its page checksum made good again so that only the rate is wrong.
std::vector<uint8_t> OggWithRate(uint32_t rate) {
    std::vector<uint8_t> file;
    EXPECT_TRUE(kit::BuildOgg(kit::MakeTone(kit::Wave::Sine, 441, 0.1f, 0.5f, SND_SPEED, 2), file));
    static const uint8_t id[] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
    auto at = std::search(file.begin(), file.end(), std::begin(id), std::end(id));
    EXPECT_NE(at, file.end());
    if (at == file.end() || file.size() < 28) return file;
    const size_t header = static_cast<size_t>(at - file.begin());
    for (int k = 0; k < 4; k++) file[header + 12 + k] = static_cast<uint8_t>(rate >> (8 * k));
    // The first page holds the identification header alone.
    size_t page = 27 + file[26];
    for (int k = 0; k < file[26]; k++) page += file[27 + k];
    for (int k = 22; k < 26; k++) file[k] = 0;
    uint32_t crc = 0;
    for (size_t i = 0; i < page; i++) {
        crc ^= static_cast<uint32_t>(file[i]) << 24;
        for (int b = 0; b < 8; b++) crc = crc & 0x80000000u ? crc << 1 ^ 0x04c11db7u : crc << 1;
    }
    for (int k = 0; k < 4; k++) file[22 + k] = static_cast<uint8_t>(crc >> (8 * k));
    return file;
}

TEST_F(MusicTest, AMissingOrDamagedTrackSaysSoAndPlaysNothing) {
    // The rate field is unsigned: past the largest signed rate it is refused
    // like a rate of none, and a sound rate still plays.
    for (auto [track, rate] : {std::pair{5, 0xffffffffu}, std::pair{6, 0x80000000u}, std::pair{7, 22050u}})
        ASSERT_TRUE(kit::WriteFile(dir + "/kx1/music/track0" + std::to_string(track) + ".ogg", OggWithRate(rate)));
    Boot();
    Printed().clear();
    Cd("play 1");
    EXPECT_NE(Printed().find("CDAudio: track 1 is not audio\n"), std::string::npos);
    const struct {
        int track;
        const char *printed;
    } damaged[] = {
        {4, "CDAudio: music/track04.ogg: not an Ogg Vorbis file\n"},
        {5, "CDAudio: music/track05.ogg: bad sample rate\n"},
        {6, "CDAudio: music/track06.ogg: bad sample rate\n"},
    };
    for (const auto &d : damaged) {
        Printed().clear();
        Cd("play " + std::to_string(d.track));
        EXPECT_EQ(Printed(), d.printed);
        EXPECT_FALSE(cd_playing) << d.track;
        EXPECT_EQ(Listen(1000).first, 0) << d.track;
    }
    Cd("play 7");
    EXPECT_TRUE(cd_playing) << Printed();
    EXPECT_GT(Listen(1000).first, 1000);
    Cd("stop");
    // The door of a disc of files.
    Printed().clear();
    Cd("eject");
    Cd("close");
    EXPECT_EQ(Printed(), "There is no CD drive: the music comes from the game's music files.\n"
                         "There is no CD drive: the music comes from the game's music files.\n");
}

} // namespace
