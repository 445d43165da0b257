// Ogg Vorbis tracks from the kit: read back through libvorbisfile (layout,
// length to the frame, the decoded tone's level and pitch), the same bytes
// for the same sound, and refusals of what Vorbis cannot hold.
#include "kit/ogg.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(FmtOgg, ATrackDecodesToItsToneAndLength) {
    kit::Sound tone = kit::MakeTone(kit::Wave::Sine, 441, 1.0f, 0.5f, 44100, 2);
    kit::Sound s = kit::MakeStereo(tone, tone);
    std::vector<uint8_t> a, b;
    std::string err;
    ASSERT_TRUE(kit::BuildOgg(s, a, &err)) << err;
    ASSERT_TRUE(kit::BuildOgg(s, b, &err)) << err;
    EXPECT_EQ(a, b) << "the same sound gives the same bytes";

    kit::OggInfo info;
    std::vector<float> pcm;
    ASSERT_TRUE(kit::ReadOgg(a, info, &pcm, &err)) << err;
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.rate, 44100);
    EXPECT_EQ(info.frames, 44100);
    ASSERT_EQ(pcm.size(), 2u * 44100);
    // The first half second (before the fade): 0.5 / sqrt(2) and 441 periods a second.
    double sum = 0;
    int crossings = 0;
    for (int i = 1; i < 22050; i++) {
        sum += double(pcm[2 * i]) * pcm[2 * i];
        crossings += (pcm[2 * i - 2] < 0) != (pcm[2 * i] < 0);
    }
    EXPECT_NEAR(std::sqrt(sum / 22050), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(crossings, 441, 3);
}

TEST(FmtOgg, RefusesWhatVorbisCannotHold) {
    std::vector<uint8_t> out;
    std::string err;
    kit::Sound s = kit::MakeTone(kit::Wave::Sine, 440, 0.1f, 0.5f, 4000);
    EXPECT_FALSE(kit::BuildOgg(s, out, &err));
    EXPECT_NE(err.find("8000"), std::string::npos) << err;
    s = kit::MakeTone(kit::Wave::Sine, 440, 0.1f);
    s.channels = 3;
    EXPECT_FALSE(kit::BuildOgg(s, out, &err));
    kit::OggInfo info;
    EXPECT_FALSE(kit::ReadOgg(std::vector<uint8_t>{'O', 'g', 'g', 'S', 0, 0}, info, nullptr, &err));
}

} // namespace
