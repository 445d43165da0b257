// The mixer against hand-computed numbers: stereo placement and distance,
// conversion to the output rate, loops at the cue point (and at cue plus
// mark), channel choice and replacement, identical sounds kept out of phase,
// static sounds combined by sample, the ambient fade, the timeline reset and
// the copy into the ring at the master volume.
#include "sound_fixture.h"

using namespace sndtest;

namespace {

struct MixerTest : SoundTest {
    void SetUp() override {
        SoundTest::SetUp();
        sounds = {
            {"t/square.wav", SquareSound(SND_SPEED, 4000, 16384, 40)},
            {"t/ramp.wav", RampSound(SND_SPEED, 120)},
            {"t/short.wav", RampSound(SND_SPEED, 100)},
        };
    }
    // The view entity's sounds play at their master volume on both sides.
    static constexpr int kView = 1;
    static int Scaled(int sample, int vol) { return (sample * vol) >> 8; }
    // A looped square wave, for static sounds and sounds that must not end.
    void AddHum() {
        kit::Sound hum = SquareSound(SND_SPEED, 400, 8192, 40);
        hum.loop_start = 0;
        sounds.push_back({"t/hum.wav", hum});
    }
};

TEST_F(MixerTest, PlacementAndDistanceGiveTheLeftAndRightVolumes) {
    Boot();
    cl.viewentity = kView;
    Listen();
    sfx_t *sfx = Sfx("t/square.wav");
    ASSERT_NE(sfx, nullptr);
    struct Case {
        const char *what;
        float origin[3];
        float attenuation;
        int entity;
        int left, right;   // 255 * (1 - distance * attenuation / 1000) * (1 -+ right . direction)
    } cases[] = {
        {"ahead at 500", {500, 0, 0}, 1, 5, 127, 127},
        {"right at 250", {0, -250, 0}, 1, 5, 0, 382},
        {"left at 250", {0, 250, 0}, 1, 5, 382, 0},
        {"behind left, attenuation 2", {-300, 300, 0}, 2, 5, 65, 11},
        {"no attenuation", {0, -900, 0}, 0, 5, 0, 510},
        {"the view entity's own", {0, -250, 0}, 1, kView, 255, 255},
    };
    for (const Case &c : cases) {
        S_StopEverySound(true);
        S_StartSound(c.entity, 1, sfx, c.origin, 1.0f, c.attenuation);
        channel_t *ch = ChannelOf(sfx);
        ASSERT_NE(ch, nullptr) << c.what;
        EXPECT_EQ(ch->leftvol, c.left) << c.what;
        EXPECT_EQ(ch->rightvol, c.right) << c.what;
    }

    // Beyond the clip distance nothing is heard, so nothing starts.
    S_StopEverySound(true);
    const float far[3] = {1500, 0, 0};
    S_StartSound(5, 1, sfx, far, 1.0f, 1.0f);
    EXPECT_EQ(ChannelOf(sfx), nullptr);

    // Mono output: both sides the same, with the distance still applied.
    shm->channels = 1;
    const float right[3] = {0, -250, 0};
    S_StartSound(5, 1, sfx, right, 1.0f, 1.0f);
    ASSERT_NE(ChannelOf(sfx), nullptr);
    EXPECT_EQ(ChannelOf(sfx)->leftvol, 191);
    EXPECT_EQ(ChannelOf(sfx)->rightvol, 191);
    shm->channels = 2;

    // What is mixed: the right side only, at (sample * 382) >> 8.
    S_StopEverySound(true);
    S_StartSound(5, 1, sfx, right, 1.0f, 1.0f);
    const int start = paintedtime;
    Mix(100);
    for (int t = 0; t < 100; t++) {
        int sample = (t / 20) % 2 ? -16384 : 16384;
        ASSERT_EQ(Out(start + t), std::make_pair(0, Scaled(sample, 382))) << t;
    }
}

TEST_F(MixerTest, SoundsAreConvertedToTheOutputRateAndWidth) {
    sounds.push_back({"t/slow8.wav", [] {
                          kit::Sound s;
                          s.rate = SND_SPEED / 2;
                          for (int i = 0; i < 100; i++) s.samples.push_back((i - 50) / 127.0f);
                          s.loop_start = 30;
                          return s;
                      }()});
    sounds.push_back({"t/fast16.wav", RampSound(SND_SPEED * 2, 300)});
    Boot();

    // 11025 Hz on 22050: twice as long, every sample twice, the loop start too.
    sfxcache *slow = S_LoadSound(Sfx("t/slow8.wav"));
    ASSERT_NE(slow, nullptr);
    EXPECT_EQ(slow->length, 200);
    EXPECT_EQ(slow->loopstart, 60);
    EXPECT_EQ(slow->width, 1);
    EXPECT_EQ(slow->speed, SND_SPEED);
    const int8_t *d8 = reinterpret_cast<const int8_t *>(S_CacheSamples(slow));
    for (int i = 0; i < 200; i++) ASSERT_EQ(d8[i], i / 2 - 50) << i;

    // 44100 Hz on 22050: half as long, every other sample.
    sfxcache *fast = S_LoadSound(Sfx("t/fast16.wav"));
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(fast->length, 150);
    EXPECT_EQ(fast->loopstart, -1);
    const int16_t *d16 = reinterpret_cast<const int16_t *>(S_CacheSamples(fast));
    for (int i = 0; i < 150; i++) ASSERT_EQ(d16[i], Ramp(2 * i)) << i;

    // loadas8bit keeps a 16-bit sound's high byte.
    Cache_Free(&Sfx("t/ramp.wav")->cache);
    Cvar_Set("loadas8bit", "1");
    sfxcache *narrow = S_LoadSound(Sfx("t/ramp.wav"));
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(narrow->width, 1);
    for (int i = 0; i < 120; i++) ASSERT_EQ(reinterpret_cast<int8_t *>(S_CacheSamples(narrow))[i], Ramp(i) >> 8) << i;
}

TEST_F(MixerTest, LoopsRestartAtTheCuePointAndEndAtTheMark) {
    kit::Sound cue = RampSound(SND_SPEED, 120);
    cue.loop_start = 50;
    cue.mark = false;                         // a cue point alone: the loop runs to the end of the samples
    kit::Sound mark = cue;
    mark.mark = true;
    mark.loop_length = 40;                    // the sound ends at 90; samples after it are not played
    sounds.push_back({"t/cue.wav", cue});
    sounds.push_back({"t/mark.wav", mark});
    Boot();
    cl.viewentity = kView;
    Listen();
    const float here[3] = {0, 0, 0};
    struct Case {
        const char *name;
        int end, loop;   // the sample the loop ends at, and where it restarts
    } cases[] = {{"t/cue.wav", 120, 50}, {"t/mark.wav", 90, 50}};
    for (const Case &c : cases) {
        S_StopEverySound(true);
        S_StartSound(kView, 1, Sfx(c.name), here, 1.0f, 1.0f);
        const int start = paintedtime;
        Mix(c.end + 3 * (c.end - c.loop) + 7);
        for (int t = 0; t < c.end + 3 * (c.end - c.loop) + 7; t++) {
            int i = t < c.end ? t : c.loop + (t - c.end) % (c.end - c.loop);
            ASSERT_EQ(Out(start + t).first, Scaled(Ramp(i), 255)) << c.name << " frame " << t;
        }
    }

    // A sound without a loop ends, leaving silence and a free channel.
    S_StopEverySound(true);
    S_StartSound(kView, 1, Sfx("t/ramp.wav"), here, 1.0f, 1.0f);
    const int start = paintedtime;
    Mix(200);
    EXPECT_EQ(Out(start + 119).first, Scaled(Ramp(119), 255));
    EXPECT_EQ(Out(start + 120), std::make_pair(0, 0));
    EXPECT_EQ(ChannelOf(Sfx("t/ramp.wav")), nullptr);
}

TEST_F(MixerTest, EntityChannelsReplaceTheirOwnSoundAndSpareThePlayersSounds) {
    Boot();
    cl.viewentity = kView;
    Listen();
    sfx_t *a = Sfx("t/square.wav"), *b = Sfx("t/ramp.wav"), *c = Sfx("t/short.wav");
    const float near[3] = {100, 0, 0};

    // The same entity channel: the second sound takes the first one's place.
    S_StartSound(5, 2, a, near, 1, 1);
    S_StartSound(5, 2, b, near, 1, 1);
    EXPECT_EQ(CountPlaying(a), 0);
    EXPECT_EQ(CountPlaying(b), 1);
    // Channel 0 never replaces.
    S_StopEverySound(true);
    S_StartSound(5, 0, a, near, 1, 1);
    S_StartSound(5, 0, a, near, 1, 1);
    EXPECT_EQ(CountPlaying(a), 2);
    // Channel -1 replaces the entity's first sound, whatever its channel.
    S_StopEverySound(true);
    S_StartSound(5, 3, a, near, 1, 1);
    S_StartSound(5, 4, b, near, 1, 1);
    S_StartSound(6, 3, b, near, 1, 1);
    S_StartSound(5, -1, c, near, 1, 1);
    EXPECT_EQ(CountPlaying(a), 0);
    EXPECT_EQ(CountPlaying(b), 2);
    EXPECT_EQ(CountPlaying(c), 1);
    // Stopping names the entity and channel.
    S_StopChannel(5, 4);
    EXPECT_EQ(CountPlaying(b), 1);
    EXPECT_EQ(ChannelOf(b)->entnum, 6);

    // With every dynamic channel playing the player's sounds, another
    // entity's sound finds none; the player's own takes the one nearest its end.
    S_StopEverySound(true);
    for (int i = 0; i < MAX_DYNAMIC_CHANNELS; i++) S_StartSound(kView, 0, i == 7 ? b : a, near, 1, 1);
    S_StartSound(9, 1, c, near, 1, 1);
    EXPECT_EQ(CountPlaying(c), 0);
    S_StartSound(kView, 0, c, near, 1, 1);
    EXPECT_EQ(CountPlaying(c), 1);
    EXPECT_EQ(CountPlaying(b), 0) << "the shorter sound was nearest its end";
    // The other way round, the player's sound takes a monster's channel.
    S_StopEverySound(true);
    for (int i = 0; i < MAX_DYNAMIC_CHANNELS; i++) S_StartSound(20 + i, 1, a, near, 1, 1);
    S_StartSound(kView, 1, c, near, 1, 1);
    EXPECT_EQ(CountPlaying(c), 1);
    EXPECT_EQ(CountPlaying(a), MAX_DYNAMIC_CHANNELS - 1);
}

TEST_F(MixerTest, IdenticalSoundsStartedTogetherDoNotStartAtTheSameSample) {
    Boot();
    cl.viewentity = kView;
    Listen();
    const float near[3] = {100, 0, 0};
    for (const char *name : {"t/square.wav", "t/short.wav"}) {
        S_StopEverySound(true);
        sfx_t *sfx = Sfx(name);
        const int length = S_LoadSound(sfx)->length;
        COM_SeedRand(1);
        for (int e = 0; e < 6; e++) S_StartSound(10 + e, 1, sfx, near, 1, 1);
        int first_at_start = 0, later_moved = 0;
        for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; i++) {
            const channel_t &ch = snd_channels[i];
            if (ch.sfx != sfx) continue;
            // Moved in by less than a tenth of a second, never past the sound's end.
            ASSERT_GE(ch.pos, 0) << name;
            ASSERT_LT(ch.pos, std::min(length, SND_SPEED / 10)) << name;
            ASSERT_EQ(ch.end, paintedtime + length - ch.pos) << name;
            if (ch.pos == 0) first_at_start++;
            else later_moved++;
        }
        EXPECT_GE(first_at_start, 1) << name;
        EXPECT_GE(later_moved, 4) << name;
    }
}

TEST_F(MixerTest, StaticSoundsOfOneSampleAreMixedOnceAndKeepTheirAttenuation) {
    AddHum();
    Boot();
    cl.viewentity = kView;
    sfx_t *sfx = Sfx("t/hum.wav");
    // Attenuation arrives divided by 64 already (byte 64 is 1.0).
    const float right[3] = {0, -250, 0}, left[3] = {0, 250, 0};
    S_AddStaticSound(sfx, right, 255, 1.0f);
    S_AddStaticSound(sfx, left, 255, 1.0f);
    EXPECT_EQ(total_channels, FIRST_STATIC_CHANNEL + 2);
    Listen();
    const channel_t &first = snd_channels[FIRST_STATIC_CHANNEL], &second = snd_channels[FIRST_STATIC_CHANNEL + 1];
    EXPECT_EQ(first.leftvol, 382);
    EXPECT_EQ(first.rightvol, 382);
    EXPECT_EQ(second.leftvol, 0);
    EXPECT_EQ(second.rightvol, 0);
    const int start = paintedtime;
    Mix(800);
    for (int t = 0; t < 800; t++) {
        int expect = Scaled((t / 20) % 2 ? -8192 : 8192, 382);
        ASSERT_EQ(Out(start + t), std::make_pair(expect, expect)) << t;
    }

    // A sound without a loop is refused, but takes its channel; the 385th
    // static sound finds no channel.
    S_AddStaticSound(Sfx("t/ramp.wav"), right, 255, 1.0f);
    EXPECT_NE(Printed().find("Sound t/ramp.wav not looped\n"), std::string::npos);
    EXPECT_EQ(total_channels, FIRST_STATIC_CHANNEL + 3);
    while (total_channels < MAX_CHANNELS) S_AddStaticSound(sfx, right, 255, 1.0f);
    EXPECT_EQ(Printed().find("total_channels == MAX_CHANNELS\n"), std::string::npos);
    S_AddStaticSound(sfx, right, 255, 1.0f);
    EXPECT_NE(Printed().find("total_channels == MAX_CHANNELS\n"), std::string::npos);
    EXPECT_EQ(MAX_CHANNELS - FIRST_STATIC_CHANNEL, 384);
}

TEST_F(MixerTest, EightBitSoundsMixThroughTheScaleTableAndTheRingTakesTheMasterVolume) {
    kit::Sound low;
    low.rate = SND_SPEED;
    for (int i = 0; i < 100; i++) low.samples.push_back((i % 2 ? -100 : 100) / 127.0f);
    sounds.push_back({"t/low8.wav", low});
    for (const char *n : {"t/dc1.wav", "t/dc2.wav", "t/dc3.wav"})
        sounds.push_back({n, Exact16(SND_SPEED, 500, [](int) { return -30000; })});
    Boot();
    cl.viewentity = kView;
    Listen();

    // Front at 500: 127 on each side, (127 >> 3) * 8 = 120 per step of the byte.
    const float ahead[3] = {500, 0, 0};
    S_StartSound(5, 1, Sfx("t/low8.wav"), ahead, 1, 1);
    int start = paintedtime;
    Mix(100);
    for (int t = 0; t < 100; t++) ASSERT_EQ(Out(start + t).first, (t % 2 ? -100 : 100) * 120) << t;

    // Three loud sounds together are held at the 16-bit limit; the master
    // volume scales before the limit.
    S_StopEverySound(true);
    const float here[3] = {0, 0, 0};
    for (const char *n : {"t/dc1.wav", "t/dc2.wav", "t/dc3.wav"}) S_StartSound(kView, 0, Sfx(n), here, 1, 1);
    start = paintedtime;
    Mix(10);
    EXPECT_EQ(Out(start + 5), std::make_pair(-32768, -32768));
    S_StopEverySound(true);
    Cvar_Set("volume", "0.25");
    for (const char *n : {"t/dc1.wav", "t/dc2.wav", "t/dc3.wav"}) S_StartSound(kView, 0, Sfx(n), here, 1, 1);
    start = paintedtime;
    Mix(10);
    const int sum = 3 * Scaled(-30000, 255);
    EXPECT_EQ(Out(start + 5).first, (sum * 64) >> 8);
}

TEST_F(MixerTest, AmbientSoundsFadeWithTheListenersLeaf) {
    Boot();
    Cmd_RunLine("map sndroom", 1);
    ASSERT_TRUE(gamefix::FramesUntil(gamefix::Playing, 20)) << Printed();
    ASSERT_NE(cl.worldmodel, nullptr);
    const float inside[3] = {0, 0, 100};
    mleaf *leaf = Mod_PointInLeaf(inside, cl.worldmodel);
    ASSERT_GT(leaf->ambient_levels[AMBIENT_SKY], 0) << "the room's leaf hears the sky";
    // The level the mixer works from, whatever the map compiler gave the leaf.
    leaf->ambient_levels[AMBIENT_SKY] = 96;

    // From silence (the frames so far faded it in already), 0.3 * 96 = 28.8
    // is reached at 100 a second, 10 a frame of 0.1 s.
    S_StopEverySound(false);
    frame_time = 0.1;
    const int expect[] = {10, 20, 28, 28};
    for (int v : expect) {
        Listen(0, 0, 100);
        EXPECT_EQ(snd_channels[AMBIENT_SKY].sfx, ambient_sfx[AMBIENT_SKY]);
        EXPECT_EQ(snd_channels[AMBIENT_SKY].leftvol, v);
        EXPECT_EQ(snd_channels[AMBIENT_SKY].rightvol, v);
        EXPECT_EQ(snd_channels[AMBIENT_WATER].leftvol, 0);
    }
    // A level below 8 counts as none: the sound fades out again.
    Cvar_Set("ambient_level", "0.05");
    Listen(0, 0, 100);
    EXPECT_EQ(snd_channels[AMBIENT_SKY].leftvol, 18);
    // A short frame still moves it (by 100 * 0.004 = 0.4 each time).
    frame_time = 0.004;
    for (int i = 0; i < 5; i++) Listen(0, 0, 100);
    EXPECT_EQ(snd_channels[AMBIENT_SKY].leftvol, 16);
    // No ambient level at all silences the ambient channels.
    Cvar_Set("ambient_level", "0");
    Listen(0, 0, 100);
    for (int i = 0; i < NUM_AMBIENTS; i++) EXPECT_EQ(snd_channels[i].sfx, nullptr);
}

TEST_F(MixerTest, TheTimelineStartsOverBeforeItCanOverflow) {
    AddHum();
    Boot();
    cl.viewentity = kView;
    const float here[3] = {0, 0, 0};
    S_StartSound(kView, 1, Sfx("t/hum.wav"), here, 1, 1);
    shm->samplepos = 20000;
    S_MixPass();
    EXPECT_EQ(soundtime, 10000);
    EXPECT_EQ(paintedtime, 10000);

    // A wrap of the play position with the painted time past 2^30.
    paintedtime = SND_TIMELINE_LIMIT + 10;
    shm->samplepos = 100;
    S_MixPass();
    EXPECT_EQ(paintedtime, shm->samples / shm->channels);
    EXPECT_EQ(CountPlaying(Sfx("t/hum.wav")), 0);
}

} // namespace
