// Sprite writer, a generated glow sprite, and the bounded reader.
#include "kit/spr.h"

#include "kit/bytes.h"
#include "kit/draw.h"
#include "kit/palette.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace kit {

namespace {
// Writes sprites to a binary layout, draws a glow sprite and reads the layout back as a summary.
// BuildSprite checks all frames and gathers the largest sizes before it writes a byte, because the
// header needs those totals; it reports failure as an empty vector. WriteSprite relies on that,
// and ReadSprite walks the same field order, so a change to the layout must be made in both.
bool Fail(std::string *error, const std::string &why) {
    if (error) *error = why;
    return false;
}
} // namespace

std::vector<uint8_t> BuildSprite(const Sprite &s, std::string *error) {
    // The comma runs Fail for its message and then returns the empty vector that signals failure.
    if (s.frames.empty()) return Fail(error, "a sprite needs at least one frame"), std::vector<uint8_t>{};
    int maxw = 0, maxh = 0;
    float radius = 0;
    for (const auto &f : s.frames) {
        // A group is compared with its own image count, so for groups only the test for emptiness
        // can fail.
        size_t want = f.kind == SpriteFrame::Single ? 1 : f.kind == SpriteFrame::Angled ? 8 : f.images.size();
        if (f.images.empty() || f.images.size() != want)
            return Fail(error, f.kind == SpriteFrame::Angled ? "an angled frame needs 8 images"
                                                             : "a sprite frame has the wrong number of images"),
                   std::vector<uint8_t>{};
        if (f.kind == SpriteFrame::Group) {
            if (f.intervals.size() != f.images.size())
                return Fail(error, "a frame group needs one interval per image"), std::vector<uint8_t>{};
            // Written as a negation so that NaN is refused along with zero and negative values.
            for (float iv : f.intervals)
                if (!(iv > 0)) return Fail(error, "frame group intervals must be above 0"), std::vector<uint8_t>{};
        }
        for (const auto &im : f.images) {
            const Image8 &img = im.image;
            if (img.width < 1 || img.height < 1 || img.pixels.size() != size_t(img.width) * img.height)
                return Fail(error, "a sprite image has no pixels or the wrong number"), std::vector<uint8_t>{};
            maxw = std::max(maxw, img.width);
            maxh = std::max(maxh, img.height);
            // Half the diagonal, the reach of an image from its centre: 64 by 64 gives about
            // 45.25. The largest over all images is kept.
            radius = std::max(radius, std::sqrt(float(img.width * img.width + img.height * img.height)) / 2);
        }
    }
    ByteWriter w;
    w.raw("KXSP", 4);
    w.i32(1);
    w.i32(s.orientation);
    w.f32(radius);
    w.i32(maxw);
    w.i32(maxh);
    w.i32(int(s.frames.size()));
    w.f32(s.beam_length);
    w.i32(s.sync_type);
    auto image = [&](const SpriteImage &im) {
        // INT32_MIN stands for an unset origin and centres the image: 32 by 16 gives (-16, 8). The
        // division drops the remainder, so a width of 33 also gives -16.
        int ox = im.origin_x == INT32_MIN ? -im.image.width / 2 : im.origin_x;
        int oy = im.origin_y == INT32_MIN ? im.image.height / 2 : im.origin_y;
        w.i32(ox);
        w.i32(oy);
        w.i32(im.image.width);
        w.i32(im.image.height);
        w.raw(im.image.pixels);
    };
    for (const auto &f : s.frames) {
        // The enumerator's number goes into the file, so renumbering the kinds would change the
        // format. ReadSprite takes 0 as single and 2 as angled.
        w.i32(int(f.kind));
        if (f.kind == SpriteFrame::Single) {
            image(f.images[0]);
            continue;
        }
        w.i32(int(f.images.size()));
        // Angled frames have no intervals of their own, so the rising values 1 to 8 fill the slots
        // and pass the reader's test for values above 0.
        for (size_t i = 0; i < f.images.size(); i++)
            w.f32(f.kind == SpriteFrame::Angled ? float(i + 1) : f.intervals[i]);
        for (const auto &im : f.images) image(im);
    }
    // The explicit move is needed because a member of a local object is not moved on return by
    // itself.
    return std::move(w.bytes);
}

bool WriteSprite(const std::string &path, const Sprite &s, std::string *error) {
    auto b = BuildSprite(s, error);
    return !b.empty() && WriteFile(path, b, error);
}

Sprite MakeGlowSprite(int size, int frames, int ramp) {
    Sprite s;
    size = std::clamp(size, 4, 256);
    for (int f = 0; f < std::max(frames, 1); f++) {
        Image8 img = NewImage("glow", size, size, kTransparentIndex);
        // The radius repeats over four frames, from 70% to 100% of half the size: for size 32 it
        // runs from 11.2 to 16.
        float r = size / 2.0f * (0.7f + 0.3f * float(f % 4) / 3.0f);
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                // Adding a half measures from pixel centres, which keeps the glow symmetric.
                float dx = x + 0.5f - size / 2.0f, dy = y + 0.5f - size / 2.0f;
                float d = std::sqrt(dx * dx + dy * dy) / r;
                // The ramp step falls from 15 at the centre to 3 at the rim. Pixels at or beyond
                // the radius keep the transparent index.
                if (d < 1) img.pixels[size_t(y) * size + x] = uint8_t(RampColour(ramp, int(15 - d * 12)));
            }
        SpriteFrame fr;
        fr.images.push_back({img});
        s.frames.push_back(std::move(fr));
    }
    return s;
}

bool ReadSprite(const std::vector<uint8_t> &file, SpriteInfo &out, std::string *error) {
    out = {};
    ByteReader r(file);
    if (r.text(4) != "KXSP") return Fail(error, "not a sprite");
    out.version = r.i32();
    out.orientation = r.i32();
    // The radius is not kept, but it must be read to reach the next field.
    r.f32();
    out.max_width = r.i32();
    out.max_height = r.i32();
    out.frames = r.i32();
    out.beam_length = r.f32();
    out.sync_type = r.i32();
    if (!r.ok) return Fail(error, "sprite header truncated");
    if (out.version != 1) return Fail(error, "wrong version " + std::to_string(out.version) + " (should be 1)");
    if (out.frames < 1 || out.frames > 65536) return Fail(error, "bad frame count");
    auto image = [&](const std::string &what) {
        int ox = r.i32(), oy = r.i32(), w = r.i32(), h = r.i32();
        // The limits hold an image to 4096 * 4096 = 16777216 pixels, and the bytes must be present
        // before the position skips over them.
        if (!r.ok || w < 1 || h < 1 || w > 4096 || h > 4096 || !r.have(size_t(w) * h)) return false;
        r.pos += size_t(w) * h;
        out.frame_lines.push_back(what + " " + std::to_string(w) + "x" + std::to_string(h) + " at (" +
                                  std::to_string(ox) + ", " + std::to_string(oy) + ")");
        return true;
    };
    for (int i = 0; i < out.frames; i++) {
        int type = r.i32();
        if (!r.ok) return Fail(error, "frames run past the end of the file");
        if (type == 0) {
            if (!image("single")) return Fail(error, "frame " + std::to_string(i) + " is bad or truncated");
            continue;
        }
        int n = r.i32();
        if (n < 1 || n > 4096) return Fail(error, "bad group count in frame " + std::to_string(i));
        // All intervals come before the first image, as BuildSprite writes them, so the two loops
        // cannot be merged.
        for (int k = 0; k < n; k++)
            if (!(r.f32() > 0)) return Fail(error, "group interval not above 0 in frame " + std::to_string(i));
        // Types other than 0 and 2 are read and labelled as groups. The second image of angled
        // frame 3 is listed as "angle 3.1".
        for (int k = 0; k < n; k++)
            if (!image((type == 2 ? "angle " : "group ") + std::to_string(i) + "." + std::to_string(k)))
                return Fail(error, "frame " + std::to_string(i) + " is bad or truncated");
    }
    return true;
}

} // namespace kit
