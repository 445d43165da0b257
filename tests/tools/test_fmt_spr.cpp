// Sprites read back by hand: the 36-byte header, then per frame its type and
// (origin x, origin y, width, height, pixels), groups with their intervals.
#include "fmt_bytes.h"
#include "kit/draw.h"
#include "kit/spr.h"

#include <gtest/gtest.h>

using namespace fmt_test;

namespace {

TEST(FmtSprite, SingleGroupAndAngledFrames) {
    kit::Sprite s;
    s.orientation = kit::kSpriteOriented;
    s.beam_length = 2.5f;
    s.sync_type = 1;
    kit::SpriteFrame single;
    single.images.push_back({kit::NewImage("a", 4, 2, 7)});
    kit::SpriteFrame group;
    group.kind = kit::SpriteFrame::Group;
    group.images = {{kit::NewImage("b", 2, 2, 8), 5, 6}, {kit::NewImage("c", 6, 3, 9)}};
    group.intervals = {0.1f, 0.25f};
    kit::SpriteFrame angled;
    angled.kind = kit::SpriteFrame::Angled;
    // Each view's single pixel holds its own number, so the order of the views can be read back
    // from the bytes.
    for (int i = 0; i < 8; i++) angled.images.push_back({kit::NewImage("d", 1, 1, uint8_t(i))});
    s.frames = {single, group, angled};
    std::string err;
    auto b = kit::BuildSprite(s, &err);
    ASSERT_FALSE(b.empty()) << err;
    EXPECT_EQ(Str(b, 0, 4), "KXSP");
    // Offsets 16 and 20 hold the largest width and height over all images, 6 and 3, both from the
    // group's second image. Offset 24 counts a group as one frame, giving 3.
    for (At32 c : {At32{4, 1}, At32{8, 3}, At32{16, 6}, At32{20, 3}, At32{24, 3}, At32{32, 1}})
        EXPECT_EQ(U32(b, c.offset), c.value) << "offset " << c.offset;
    EXPECT_FLOAT_EQ(F32(b, 28), 2.5f);
    size_t at = 36;
    // Single frame, centred by default: left edge -w/2, top edge h/2.
    EXPECT_EQ(I32(b, at), 0);
    // No origin was given for this 4x2 image, so the writer supplies -4/2 = -2 and 2/2 = 1.
    EXPECT_EQ(I32(b, at + 4), -2);
    EXPECT_EQ(I32(b, at + 8), 1);
    EXPECT_EQ(I32(b, at + 12), 4);
    EXPECT_EQ(I32(b, at + 16), 2);
    EXPECT_EQ(b[at + 20], 7);
    // The type word and four header words take 20 bytes and the 4x2 pixels 8, which moves the
    // offset from 36 to 64.
    at += 20 + 8;
    // Group: count, intervals, then frames without type words.
    EXPECT_EQ(I32(b, at), 1);
    EXPECT_EQ(I32(b, at + 4), 2);
    EXPECT_FLOAT_EQ(F32(b, at + 8), 0.1f);
    EXPECT_FLOAT_EQ(F32(b, at + 12), 0.25f);
    EXPECT_EQ(I32(b, at + 16), 5) << "an explicit origin is kept";
    EXPECT_EQ(I32(b, at + 20), 6);
    // This skips type, count and two intervals, then the first image's four header words and its
    // 2x2 pixels.
    at += 16 + 16 + 4;
    EXPECT_EQ(I32(b, at + 8), 6);
    EXPECT_EQ(b[at + 16], 9);
    at += 16 + 18;
    // Angled: type 2, eight views with increasing intervals.
    EXPECT_EQ(I32(b, at), 2);
    EXPECT_EQ(I32(b, at + 4), 8);
    // The angled frame was given no intervals, so the writer fills in 1 to 8.
    for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(F32(b, at + 8 + 4 * i), float(i + 1));
    at += 8 + 32;
    // A view takes 17 bytes here, 16 of header and one pixel, so its pixel is at 17 * i + 16.
    for (int i = 0; i < 8; i++) EXPECT_EQ(b[at + 17 * i + 16], i);
    EXPECT_EQ(at + 8 * 17, b.size());

    kit::SpriteInfo info;
    ASSERT_TRUE(kit::ReadSprite(b, info, &err)) << err;
    // The reader gives one line per image, not per frame: 1 + 2 + 8.
    EXPECT_EQ(info.frame_lines.size(), 11u);
}

TEST(FmtSprite, RefusesBadFrames) {
    struct Case {
        const char *what;
        void (*spoil)(kit::Sprite &);
    } cases[] = {
        {"no frames", [](kit::Sprite &s) { s.frames.clear(); }},
        {"empty image", [](kit::Sprite &s) { s.frames[0].images[0].image = kit::NewImage("x", 0, 0); }},
        {"group interval 0", [](kit::Sprite &s) {
             s.frames[0].kind = kit::SpriteFrame::Group;
             // One interval for the one image keeps the counts equal, so the zero is what gets
             // refused.
             s.frames[0].intervals = {0};
         }},
        {"angled with 3 views", [](kit::Sprite &s) {
             s.frames[0].kind = kit::SpriteFrame::Angled;
             // The two added images are copies of a good one, leaving the number of views as the
             // only fault.
             s.frames[0].images.resize(3, s.frames[0].images[0]);
         }},
    };
    for (const auto &c : cases) {
        kit::Sprite s = kit::MakeGlowSprite(16, 2, 224);
        c.spoil(s);
        EXPECT_TRUE(kit::BuildSprite(s).empty()) << c.what;
    }
    auto good = kit::BuildSprite(kit::MakeGlowSprite(16, 2, 224));
    kit::SpriteInfo info;
    // The cuts begin with an empty file and go up in steps of 11, falling in both header and
    // pixels; the reader must refuse each one.
    for (size_t n = 0; n + 1 < good.size(); n += 11) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + n);
        EXPECT_FALSE(kit::ReadSprite(cut, info)) << "cut at " << n;
    }
}

} // namespace
