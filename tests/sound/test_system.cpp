// The sound system around the mixer: which output path starts (a fake device
// stands in for SDL) and what it prints, blocking, the block path's hand-over,
// the known-sounds table at its limits, and the commands.
#include "sound_fixture.h"

#include "core/host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace sndtest;

namespace {

// A device whose answers the test sets and whose calls it counts.
struct FakeDevice {
    bool ring_ok = true, blocks_ok = true, write_ok = true;
    int device_speed = 44100;          // the rate it keeps when the format is not forced
    std::vector<uint8_t> ring;
    int64_t frames_played = 0;
    int locks = 0, unlocks = 0, resets = 0, resumes = 0, writes = 0, pending = 0;
    snd_format opened{};
};
FakeDevice fake;

bool FakeRingOpen(const snd_format *want, bool force, int bytes, snd_format *got, uint8_t **ring, char *why,
                  size_t size) {
    if (!fake.ring_ok) {
        snprintf(why, size, "fake ring refused");
        return false;
    }
    *got = *want;
    if (!force) got->speed = fake.device_speed;
    fake.opened = *got;
    fake.ring.assign(static_cast<size_t>(bytes), 0xAA);   // the mixer must clear it
    *ring = fake.ring.data();
    return true;
}
int64_t FakeFrames() { return fake.frames_played; }
void FakeLock() { fake.locks++; }
void FakeUnlock() { fake.unlocks++; }
void FakeNothing() {}
bool FakeBlocksOpen(const snd_format *want, char *why, size_t size) {
    if (!fake.blocks_ok) {
        snprintf(why, size, "fake blocks refused");
        return false;
    }
    fake.opened = *want;
    return true;
}
int FakePending() { return fake.pending; }
bool FakeWrite(const void *, int bytes) {
    if (!fake.write_ok) return false;
    fake.writes++;
    fake.pending += bytes;
    return true;
}
void FakeReset() {
    fake.resets++;
    fake.pending = 0;
}
void FakeResume() { fake.resumes++; }

const snd_backend fake_backend = {
    "fake",         FakeRingOpen, FakeFrames, FakeLock,  FakeUnlock, FakeNothing,
    FakeBlocksOpen, FakePending,  FakeWrite,  FakeReset, FakeResume, FakeNothing,
};

struct SystemTest : SoundTest {
    void SetUp() override {
        SoundTest::SetUp();
        fake = FakeDevice{};
        snd_backend_override = &fake_backend;
        switches = {"-nolan", "-nocdaudio"};
        sounds = {{"t/ramp.wav", RampSound(SND_SPEED, 120)}, {"t/square.wav", SquareSound(SND_SPEED, 4000, 8000, 40)}};
    }
};

TEST_F(SystemTest, TheOutputPathAndItsMessagesFollowTheDeviceAndTheSwitches) {
    struct Case {
        const char *what;
        std::vector<const char *> extra;
        bool ring_ok, blocks_ok;
        snd_path path;
        const char *text;   // everything printed between "Sound Initialization" and the ambient sounds
    } cases[] = {
        {"the ring", {}, true, true, SND_PATH_RING,
         "Set primary sound buffer format: yes\nUsing secondary sound buffer\n   2 channel(s)\n   16 bits/sample\n"
         "   22050 bytes/sec\nDirectSound initialized\nSound sampling rate: 22050\n"},
        {"-primarysound", {"-primarysound"}, true, true, SND_PATH_RING,
         "Set primary sound buffer format: yes\nUsing primary sound buffer\n   2 channel(s)\n   16 bits/sample\n"
         "   22050 bytes/sec\nDirectSound initialized\nSound sampling rate: 22050\n"},
        {"-snoforceformat keeps the device's rate", {"-snoforceformat"}, true, true, SND_PATH_RING,
         "Using secondary sound buffer\n   2 channel(s)\n   16 bits/sample\n   44100 bytes/sec\n"
         "DirectSound initialized\nSound sampling rate: 44100\n"},
        {"the ring fails: blocks", {}, false, true, SND_PATH_BLOCKS,
         "Sound device: fake ring refused\nDirectSound failed to init\nWave sound initialized\n"
         "Sound sampling rate: 22100\n"},
        {"-wavonly -sndspeed", {"-wavonly", "-sndspeed", "11025"}, true, true, SND_PATH_BLOCKS,
         "Wave sound initialized\nSound sampling rate: 11025\n"},
        {"nothing opens", {}, false, false, SND_PATH_NONE,
         "Sound device: fake ring refused\nDirectSound failed to init\nSound device: fake blocks refused\n"
         "Wave sound failed to init\n"},
    };
    for (const Case &c : cases) {
        fake = FakeDevice{};
        fake.ring_ok = c.ring_ok;
        fake.blocks_ok = c.blocks_ok;
        switches = {"-nolan", "-nocdaudio"};
        switches.insert(switches.end(), c.extra.begin(), c.extra.end());
        Boot();
        const std::string &out = Printed();
        size_t from = out.find("\nSound Initialization\n");
        ASSERT_NE(from, std::string::npos) << c.what;
        from += strlen("\nSound Initialization\n");
        std::string text = out.substr(from, out.find("PackFile", from) - from);
        // Only what the sound system itself printed (the file system's lines follow).
        text = text.substr(0, text.find("FindFile"));
        EXPECT_EQ(text, c.text) << c.what;
        EXPECT_EQ(snd_path_in_use, c.path) << c.what;
        EXPECT_EQ(sound_started, c.path != SND_PATH_NONE) << c.what;
        if (c.path == SND_PATH_RING) {
            EXPECT_EQ(std::count(fake.ring.begin(), fake.ring.end(), 0xAA), 0) << c.what << ": cleared at start-up";
        }
        if (c.path == SND_PATH_NONE) {
            // The game goes on without sound: nothing registers or plays.
            EXPECT_EQ(S_PreloadSound("t/ramp.wav"), nullptr);
            Cmd_RunLine("play t/ramp", 1);
            Cmd_RunLine("soundinfo", 1);
            EXPECT_NE(Printed().find("sound system not started\n"), std::string::npos);
            Cmd_RunLine("map sndroom", 1);
            EXPECT_TRUE(gamefix::FramesUntil(gamefix::Playing, 20)) << Printed();
        }
        gamefix::StopGame();
        S_Shutdown();
        gamefix::ResetHost();
    }
}

TEST_F(SystemTest, WithoutSoundNothingIsRegistered) {
    switches = {"-nolan", "-nocdaudio", "-nosound"};
    Boot();
    EXPECT_FALSE(Cmd_IsCommand("play"));
    EXPECT_FALSE(Cmd_IsCommand("soundlist"));
    EXPECT_EQ(Cvar_Find("volume"), nullptr);
    EXPECT_EQ(S_PreloadSound("t/ramp.wav"), nullptr);
    S_LocalSound("t/ramp.wav");
    Cmd_RunLine("map sndroom", 1);
    EXPECT_TRUE(gamefix::FramesUntil(gamefix::Playing, 20)) << Printed();
}

TEST_F(SystemTest, OnlyTheBlockPathIsBlockedAndBlockingNests) {
    // The ring plays by itself: blocking changes nothing and mixing goes on.
    Boot();
    ASSERT_EQ(snd_path_in_use, SND_PATH_RING);
    S_BlockSound();
    EXPECT_EQ(snd_blocked, 0);
    fake.frames_played = 1000;
    Listen();
    EXPECT_GT(paintedtime, 0);
    EXPECT_GT(fake.locks, 0);
    EXPECT_EQ(fake.locks, fake.unlocks);
    gamefix::StopGame();
    S_Shutdown();
    gamefix::ResetHost();

    fake = FakeDevice{};
    fake.ring_ok = false;
    Boot();
    ASSERT_EQ(snd_path_in_use, SND_PATH_BLOCKS);
    S_BlockSound();
    S_BlockSound();
    EXPECT_EQ(snd_blocked, 2);
    EXPECT_EQ(fake.resets, 1);
    const int writes = fake.writes;
    Listen();
    EXPECT_EQ(fake.writes, writes) << "blocked: nothing mixed or handed over";
    S_UnblockSound();
    Listen();
    EXPECT_EQ(fake.writes, writes);
    S_UnblockSound();
    S_UnblockSound();   // one more than there were blocks: no effect
    EXPECT_EQ(snd_blocked, 0);
    EXPECT_EQ(fake.resumes, 1);
    Listen();
    EXPECT_GT(fake.writes, writes);
}

TEST_F(SystemTest, TheBlockPathKeepsEightBlocksQueuedAndStopsOnAWriteFailure) {
    fake.ring_ok = false;
    switches.push_back("+developer");
    switches.push_back("1");
    Boot();
    Cvar_Set("developer", "1");
    // The mix-ahead time covers the blocks kept queued (2048 frames).
    Cvar_Set("_snd_mixahead", "0.1");
    ASSERT_EQ(snd_path_in_use, SND_PATH_BLOCKS);
    fake.writes = 0;
    fake.pending = 0;
    Printed().clear();
    S_MixPass();
    // Nothing was queued, so every block had been played: an overrun.
    EXPECT_NE(Printed().find("Sound overrun\n"), std::string::npos);
    EXPECT_EQ(fake.writes, 8);   // four outstanding, counted in 16-bit units
    EXPECT_EQ(S_DevicePosition(), 8 * SND_WAVE_BLOCK_BYTES / 2);
    // Three blocks still queued: five more go.
    fake.pending = 3 * SND_WAVE_BLOCK_BYTES;
    S_MixPass();
    EXPECT_EQ(fake.writes, 13);
    // Mixing keeps ahead of what was handed over.
    EXPECT_GE(paintedtime, 13 * SND_WAVE_BLOCK_BYTES / 4);

    fake.write_ok = false;
    fake.pending = 0;
    S_MixPass();
    EXPECT_NE(Printed().find("Failed to write block to device\n"), std::string::npos);
    EXPECT_FALSE(sound_started);
    EXPECT_EQ(S_PreloadSound("t/ramp.wav"), nullptr);
}

TEST_F(SystemTest, TheExtraPassMixesUnlessTurnedOff) {
    Boot();
    fake.frames_played = 4000;
    Cvar_Set("_snd_mixahead", "0.1");
    Cvar_Set("snd_noextraupdate", "1");
    S_MixAhead();
    EXPECT_EQ(paintedtime, 0);
    Cvar_Set("snd_noextraupdate", "0");
    S_MixAhead();
    EXPECT_EQ(paintedtime, 4000 + SND_SPEED / 10);
}

TEST_F(SystemTest, TheKnownSoundsTableReusesEntriesNobodyUses) {
    Boot();
    cl.viewentity = 1;
    Listen();
    // Names of 255 characters or more are refused with a message, never fatally.
    Printed().clear();
    EXPECT_NE(S_FindName(std::string(254, 'a').c_str()), nullptr);
    EXPECT_EQ(S_FindName(std::string(255, 'a').c_str()), nullptr);
    EXPECT_NE(Printed().find("Sound name too long: " + std::string(255, 'a')), std::string::npos);
    Cmd_RunLine(("play " + std::string(300, 'b')).c_str(), 0);
    S_LocalSound(std::string(300, 'c').c_str());
    EXPECT_NE(Printed().find("S_LocalSound: can't cache " + std::string(300, 'c')), std::string::npos);

    // Registered at start-up: kept for good.
    sfx_t *ambient = S_FindName("ambience/water1.wav");
    EXPECT_TRUE(ambient->permanent);
    // In the level's list, and playing: kept while so.
    sfx_t *listed = S_PreloadSound("t/ramp.wav");
    sfx_t *playing = S_PreloadSound("t/square.wav");
    cl.sound_precache[1] = listed;
    const float here[3] = {0, 0, 0};
    S_StartSound(9, 1, playing, here, 1, 1);
    ASSERT_NE(ChannelOf(playing), nullptr);

    char name[32];
    for (int i = 0; num_sfx < MAX_SFX; i++) {
        snprintf(name, sizeof name, "fill/%d.wav", i);
        S_FindName(name);
    }
    // A level's worth of new names many times over: each finds an entry.
    for (int level = 0; level < 20; level++)
        for (int i = 0; i < 255; i++) {
            snprintf(name, sizeof name, "level%d/%d.wav", level, i);
            sfx_t *s = S_FindName(name);
            ASSERT_NE(s, nullptr);
            ASSERT_NE(s, listed);
            ASSERT_NE(s, playing);
            ASSERT_FALSE(s->permanent);
            ASSERT_STREQ(s->name, name);
        }
    EXPECT_EQ(num_sfx, MAX_SFX);
    EXPECT_STREQ(listed->name, "t/ramp.wav");
    EXPECT_STREQ(playing->name, "t/square.wav");
    EXPECT_STREQ(ambient->name, "ambience/water1.wav");

    // With every entry kept, the table is really full: an error for the level, not the program.
    for (int i = 0; i < num_sfx; i++) known_sfx[i].permanent = true;
    try {
        S_FindName("one/too/many.wav");
        ADD_FAILURE() << "no error";
    } catch (const HostAbort &e) {
        EXPECT_NE(std::string(e.what()).find("S_FindName: out of sfx_t"), std::string::npos);
    }
    cl.sound_precache[1] = nullptr;
}

TEST_F(SystemTest, TheCommandsPlayListAndStop) {
    Boot();
    cl.viewentity = 1;
    Listen();
    Cmd_RunLine("play t/ramp t/square.wav", 1);
    channel_t *ramp = ChannelOf(S_FindName("t/ramp.wav"));
    channel_t *square = ChannelOf(S_FindName("t/square.wav"));
    ASSERT_NE(ramp, nullptr);
    ASSERT_NE(square, nullptr);
    EXPECT_EQ(ramp->entnum, SND_PLAY_FIRST_ENTITY);
    EXPECT_EQ(square->entnum, SND_PLAY_FIRST_ENTITY + 1);
    EXPECT_EQ(ramp->entchannel, 0);
    EXPECT_EQ(ramp->master_vol, 255);

    Cmd_RunLine("playvol t/ramp 0.5 t/square 0.25", 1);
    int found = 0;
    for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; i++) {
        const channel_t &ch = snd_channels[i];
        if (ch.entnum == SND_PLAYVOL_FIRST_ENTITY) {
            EXPECT_EQ(ch.master_vol, 127);
            found++;
        }
        if (ch.entnum == SND_PLAYVOL_FIRST_ENTITY + 1) {
            EXPECT_EQ(ch.master_vol, 63);
            found++;
        }
    }
    EXPECT_EQ(found, 2) << Printed();

    // A server can stuff these: a name that leaves the game directories is refused.
    Printed().clear();
    Cmd_RunLine("play ../../secret", 0);
    EXPECT_NE(Printed().find("play: refused unsafe name"), std::string::npos) << Printed();

    Printed().clear();
    Cmd_RunLine("soundlist", 1);
    EXPECT_NE(Printed().find("L( 8b)  22050 : ambience/water1.wav\n"), std::string::npos) << Printed();
    EXPECT_NE(Printed().find(" (16b)    240 : t/ramp.wav\n"), std::string::npos) << Printed();
    EXPECT_NE(Printed().find("Total resident: "), std::string::npos);

    Printed().clear();
    Cmd_RunLine("soundinfo", 1);
    const std::string &info = Printed();
    for (const char *line : {"    1 stereo\n", "32768 samples\n", "   16 samplebits\n", "    1 submission_chunk\n",
                             "22050 speed\n", " dma buffer\n", "  132 total_channels\n"})
        EXPECT_NE(info.find(line), std::string::npos) << line << info;

    Cmd_RunLine("stopsound", 1);
    EXPECT_EQ(ChannelOf(S_FindName("t/ramp.wav")), nullptr);
    EXPECT_EQ(ChannelOf(S_FindName("t/square.wav")), nullptr);

    // The console's talk sound: a line starting with byte 1 plays it on the
    // player's own entity at full volume.
    Con_Write("\1someone says hello\n");
    channel_t *talk = ChannelOf(S_FindName("misc/talk.wav"));
    ASSERT_NE(talk, nullptr);
    EXPECT_EQ(talk->entnum, cl.viewentity);
    EXPECT_EQ(talk->entchannel, -1);
    EXPECT_EQ(talk->leftvol, 255);
    EXPECT_EQ(talk->rightvol, 255);
}

} // namespace
