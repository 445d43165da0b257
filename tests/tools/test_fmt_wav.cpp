// RIFF WAVE files read back by hand: the chunk layout, 8- and 16-bit
// samples, and the loop markers where the engine looks for them (the cue
// point's sample offset 32 bytes into "cue ", the loop length 24 bytes and
// "mark" 28 bytes into "LIST").
#include "fmt_bytes.h"
#include "kit/wav.h"

#include <gtest/gtest.h>

using namespace fmt_test;

namespace {

// Finds a chunk by walking the file from offset 12; returns its start or 0.
size_t FindChunk(const std::vector<uint8_t> &b, const char *id) {
    // The first 12 bytes are "RIFF", the file size and "WAVE", four bytes each. No chunk can start
    // before them, which is why 0 is free to mean not found.
    size_t pos = 12;
    // The id and size take 8 bytes, so both reads below stay inside the buffer.
    while (pos + 8 <= b.size()) {
        if (Str(b, pos, 4) == id) return pos;
        // The stored size leaves out the 8-byte header and the pad byte after an odd payload. A
        // data chunk of 5 bytes at 36 therefore ends at 36 + 8 + 5 + 1 = 50.
        pos += 8 + U32(b, pos + 4) + (U32(b, pos + 4) & 1);
    }
    return 0;
}

TEST(FmtWav, PlainEightBit) {
    kit::Sound s;
    s.rate = 11025;
    // Five samples make the data length odd, which forces a pad byte, and 2.0 lies outside the -1
    // to 1 range to show clamping.
    s.samples = {0.0f, 1.0f, -1.0f, 0.5f, 2.0f};
    auto b = kit::BuildWav(s);
    EXPECT_EQ(Str(b, 0, 4), "RIFF");
    // The RIFF size excludes its own 8-byte header but counts the pad: 50 - 8 = 42 here.
    EXPECT_EQ(U32(b, 4), b.size() - 8);
    EXPECT_EQ(Str(b, 8, 4), "WAVE");
    EXPECT_EQ(Str(b, 12, 4), "fmt ");
    // The data length at 40 stays 5, without the pad byte.
    for (At32 c : {At32{16, 16}, At32{24, 11025}, At32{28, 11025}, At32{40, 5}}) EXPECT_EQ(U32(b, c.offset), c.value);
    EXPECT_EQ(U16(b, 20), 1u) << "PCM";
    EXPECT_EQ(U16(b, 22), 1u) << "mono";
    EXPECT_EQ(U16(b, 32), 1u) << "block align";
    EXPECT_EQ(U16(b, 34), 8u);
    EXPECT_EQ(Str(b, 36, 4), "data");
    // Eight-bit samples are unsigned around 128, with a scale of 127: -1.0 gives 1, 0.5 gives
    // 191.5 rounded to 192, and 2.0 is held at 255.
    std::vector<int> want = {128, 255, 1, 192, 255};
    for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(b[44 + i], want[i]) << "sample " << i;
    EXPECT_EQ(b.size() % 2, 0u) << "odd data is padded";
    EXPECT_EQ(FindChunk(b, "cue "), 0u);
}

TEST(FmtWav, SixteenBitLooped) {
    kit::Sound s;
    s.rate = 22050;
    s.width = 2;
    s.samples.assign(100, 0.0f);
    s.samples[1] = 1.0f;
    s.samples[2] = -0.5f;
    s.loop_start = 40;
    s.loop_length = 50;
    auto b = kit::BuildWav(s);
    EXPECT_EQ(U32(b, 28), 44100u);
    EXPECT_EQ(U16(b, 32), 2u);
    EXPECT_EQ(U16(b, 34), 16u);
    EXPECT_EQ(U32(b, 40), 200u);
    EXPECT_EQ(U16(b, 46), 32767u);
    // -0.5 x 32767 is -16383.5, which rounds away from zero. The cast restores the sign of the
    // unsigned read.
    EXPECT_EQ(int16_t(U16(b, 48)), -16384);
    size_t cue = FindChunk(b, "cue "), list = FindChunk(b, "LIST");
    ASSERT_NE(cue, 0u);
    // As cue is not 0, a missing LIST (0) fails here too.
    ASSERT_GT(list, cue) << "the loop length follows the cue point";
    EXPECT_EQ(U32(b, cue + 32), 40u);
    EXPECT_EQ(Str(b, list + 28, 4), "mark");
    EXPECT_EQ(U32(b, list + 24), 50u);

    kit::WavInfo info;
    std::string err;
    ASSERT_TRUE(kit::ReadWav(b, info, &err)) << err;
    EXPECT_EQ(info.loop_start, 40);
    EXPECT_EQ(info.loop_length, 50);
    EXPECT_EQ(info.bits, 16);

    // Without the mark only the cue point is written.
    s.mark = false;
    // The loop length is still 50, so the mark flag alone decides whether LIST is written.
    b = kit::BuildWav(s);
    EXPECT_NE(FindChunk(b, "cue "), 0u);
    EXPECT_EQ(FindChunk(b, "LIST"), 0u);
}

TEST(FmtWav, StereoFramesInterleaveLeftAndRight) {
    kit::Sound left, right;
    left.rate = right.rate = 22050;
    left.width = right.width = 2;
    left.samples = {1.0f, 0.5f, 0.0f};
    right.samples = {-1.0f};
    // The right side has one sample against three on the left; MakeStereo fills the rest with
    // silence.
    kit::Sound s = kit::MakeStereo(left, right);
    auto b = kit::BuildWav(s);
    EXPECT_EQ(U16(b, 22), 2u) << "stereo";
    EXPECT_EQ(U32(b, 28), 22050u * 4) << "bytes per second";
    EXPECT_EQ(U16(b, 32), 4u) << "block align";
    EXPECT_EQ(U32(b, 40), 12u) << "three frames";
    // Order is left, right for each frame, two bytes per sample, so three frames take 3 x 2 x 2 =
    // 12 bytes.
    const int want[] = {32767, -32767, 16384, 0, 0, 0};
    for (int i = 0; i < 6; i++) EXPECT_EQ(int16_t(U16(b, 44 + 2 * i)), want[i]) << "sample " << i;
    // Five samples no longer divide into two channels.
    s.samples.pop_back();
    EXPECT_TRUE(kit::BuildWav(s).empty()) << "half a frame";
}

TEST(FmtWav, RefusesBadSounds) {
    struct Case {
        const char *what;
        // With ten samples, start 10 is one past the last index and 5 + 6 = 11 overruns the end. A
        // value of -1 means unset, unlike a length of 0, which is refused.
        int width, rate, start, length;
    } cases[] = {
        {"width 3", 3, 11025, -1, -1},
        {"rate 0", 1, 0, -1, -1},
        {"loop start at the end", 1, 11025, 10, -1},
        {"loop past the end", 1, 11025, 5, 6},
        {"empty loop", 1, 11025, 2, 0},
    };
    for (const auto &c : cases) {
        kit::Sound s;
        s.samples.assign(10, 0.0f);
        s.width = c.width;
        s.rate = c.rate;
        s.loop_start = c.start;
        s.loop_length = c.length;
        std::string err;
        EXPECT_TRUE(kit::BuildWav(s, &err).empty()) << c.what;
    }
    kit::WavInfo info;
    auto good = kit::BuildWav(kit::MakeTone(kit::Wave::Sine, 440, 0.01f));
    auto bad = good;
    bad[40] = 0xFF; // data length past the end
    bad[41] = 0xFF;
    EXPECT_FALSE(kit::ReadWav(bad, info));
    // The cut at 36 keeps the RIFF header and the whole "fmt " chunk (12 + 24 bytes) and drops
    // everything from "data" on.
    std::vector<uint8_t> no_data(good.begin(), good.begin() + 36);
    EXPECT_FALSE(kit::ReadWav(no_data, info));
}

} // namespace
