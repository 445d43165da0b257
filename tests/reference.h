// Reference images for rendering tests: a screenshot is compared with a small
// PNG kept under tests/ref/, scaled to the reference's size first, within a
// tolerance that absorbs rasteriser rounding. With KESTRUNE_REGEN_REFS=1 in
// the environment the comparison writes the reference instead (see
// scripts/regen-refs.sh), for when a change to the picture is meant. A small
// feature (a door, a digit) is lost in the whole picture's tolerance, so it is
// checked on its own: a region compared with the same region of a reference,
// or an 8-bit picture looked for where it must be drawn.
#pragma once

#include "kit/image.h"
#include "kit/kit.h"
#include "kit/lmp.h"
#include "kit/palette.h"
#include "kit/wad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace ref {

struct Tolerance {
    int channel = 24;          // a pixel differs when one channel is further off than this
    double share = 0.02;       // the share of differing pixels allowed
};

// Box-filters (or repeats) `img` to `w` × `h` RGB.
inline kit::ImageRGB Scale(const kit::ImageRGB &img, int w, int h) {
    kit::ImageRGB src = kit::ConvertChannels(img, 3), out;
    out.width = w, out.height = h, out.channels = 3;
    out.pixels.assign(size_t(w) * h * 3, 0);
    for (int y = 0; y < h; y++) {
        int y0 = y * src.height / h, y1 = std::max(y0 + 1, (y + 1) * src.height / h);
        for (int x = 0; x < w; x++) {
            int x0 = x * src.width / w, x1 = std::max(x0 + 1, (x + 1) * src.width / w);
            unsigned sum[3] = {0, 0, 0}, n = 0;
            for (int sy = y0; sy < y1; sy++)
                for (int sx = x0; sx < x1; sx++, n++)
                    for (int c = 0; c < 3; c++) sum[c] += src.at(sx, sy)[c];
            for (int c = 0; c < 3; c++) out.pixels[(size_t(y) * w + x) * 3 + c] = uint8_t(sum[c] / n);
        }
    }
    return out;
}

inline std::string Path(const std::string &name) {
    return std::string(KESTRUNE_SOURCE_DIR) + "/tests/ref/" + name + ".png";
}

// A rectangle of a picture at the reference's size: x0 <= x < x1, y0 <= y < y1.
struct Region {
    int x0, y0, x1, y1;
};

inline bool Regenerating() {
    const char *regen = std::getenv("KESTRUNE_REGEN_REFS");
    return regen && *regen == '1';
}

// Compares `region` of `shot`, scaled to the reference's size, with the same
// region of tests/ref/<name>.png; the tolerance's share counts the region's
// pixels only. On a mismatch the scaled shot is kept as <name>.actual.png.
inline ::testing::AssertionResult CompareWithReference(const std::string &name, const kit::ImageRGB &shot,
                                                       Region region, Tolerance tol, const char *what) {
    std::vector<uint8_t> file;
    kit::ImageRGB want;
    std::string error;
    if (!kit::ReadFile(Path(name), file) || !kit::ReadPNG(file, want, &error))
        return ::testing::AssertionFailure() << "no reference " << Path(name) << " (" << error
                                             << "); run scripts/regen-refs.sh to make it";
    want = kit::ConvertChannels(want, 3);
    kit::ImageRGB got = Scale(shot, want.width, want.height);
    region.x0 = std::max(region.x0, 0), region.y0 = std::max(region.y0, 0);
    region.x1 = std::min(region.x1, want.width), region.y1 = std::min(region.y1, want.height);
    size_t differing = 0, total = 0;
    int worst = 0;
    for (int y = region.y0; y < region.y1; y++)
        for (int x = region.x0; x < region.x1; x++, total++) {
            size_t i = size_t(y) * want.width + x;
            int d = 0;
            for (int c = 0; c < 3; c++) d = std::max(d, std::abs(int(got.pixels[i * 3 + c]) - int(want.pixels[i * 3 + c])));
            worst = std::max(worst, d);
            if (d > tol.channel) differing++;
        }
    if (total && double(differing) <= tol.share * double(total)) return ::testing::AssertionSuccess();
    kit::WriteImage(name + ".actual.png", got);
    return ::testing::AssertionFailure() << name << what << ": " << differing << " of " << total
                                         << " pixels differ by more than " << tol.channel << " (worst " << worst
                                         << "); the shot is in " << name << ".actual.png";
}

// Compares `shot` with tests/ref/<name>.png at the reference's size (320×240
// when it is being written).
inline ::testing::AssertionResult MatchesReference(const std::string &name, const kit::ImageRGB &shot,
                                                   Tolerance tol = {}, int w = 320, int h = 240) {
    if (Regenerating()) {
        std::string error;
        if (!kit::WriteImage(Path(name), Scale(shot, w, h), &error))
            return ::testing::AssertionFailure() << "cannot write " << Path(name) << ": " << error;
        return ::testing::AssertionSuccess() << "wrote " << Path(name);
    }
    return CompareWithReference(name, shot, {0, 0, 1 << 30, 1 << 30}, tol, "");
}

// The same for one region of the picture (in the reference's pixels), where a
// small feature is drawn. While references are being written it checks
// nothing: MatchesReference writes the whole picture.
inline ::testing::AssertionResult RegionMatchesReference(const std::string &name, const kit::ImageRGB &shot,
                                                         Region region, Tolerance tol = {}) {
    if (Regenerating()) return ::testing::AssertionSuccess();
    return CompareWithReference(name, shot, region, tol, " (region)");
}

// --- 8-bit pictures in a shot ---------------------------------------------------------------

// The colour a palette index is drawn in: the video start-up raises every
// byte below 255 by one (gamma 1).
inline void Drawn(int index, int rgb[3]) {
    const kit::Palette &p = kit::BasePalette();
    auto up = [](int v) { return v < 255 ? v + 1 : v; };
    rgb[0] = up(p.r(index)), rgb[1] = up(p.g(index)), rgb[2] = up(p.b(index));
}

// The mean difference per channel between an 8-bit picture drawn at (x, y)
// and the shot, over its opaque pixels. Pictures are resampled to a
// power-of-two texture and filtered, so a drawn picture is close, not equal.
inline double PictureDistance(const kit::ImageRGB &shot, const kit::Image8 &pic, int x, int y) {
    double sum = 0;
    int n = 0;
    for (int v = 0; v < pic.height; v++)
        for (int u = 0; u < pic.width; u++) {
            uint8_t index = pic.pixels[size_t(v) * pic.width + u];
            if (index == 255) continue;
            if (x + u < 0 || y + v < 0 || x + u >= shot.width || y + v >= shot.height) return 1e9;
            const uint8_t *p = shot.at(x + u, y + v);
            int want[3];
            Drawn(index, want);
            sum += std::abs(p[0] - want[0]) + std::abs(p[1] - want[1]) + std::abs(p[2] - want[2]);
            n += 3;
        }
    return n ? sum / n : 1e9;
}

// A picture lump of a WAD's bytes by name; empty when it is not there.
inline kit::Image8 WadPicture(const std::vector<uint8_t> &wad, const std::string &name) {
    kit::Image8 out;
    kit::WadListing listing;
    if (!kit::ReadWad(wad, listing)) return out;
    for (const kit::WadEntry &e : listing.entries)
        if (e.name == name && size_t(e.position) + e.disk_length <= wad.size()) {
            std::vector<uint8_t> lump(wad.begin() + e.position, wad.begin() + e.position + e.disk_length);
            kit::ReadLmp(lump, out);
        }
    return out;
}

// The ten digit pictures "<prefix>0" to "<prefix>9" of a WAD (the status
// bar's "num_" and "anum_"); empty pictures where one is missing.
inline std::vector<kit::Image8> WadDigits(const std::vector<uint8_t> &wad, const std::string &prefix) {
    std::vector<kit::Image8> digits;
    for (int d = 0; d < 10; d++) digits.push_back(WadPicture(wad, prefix + std::to_string(d)));
    return digits;
}

// Which of `pictures` the shot shows at (x, y): the index of the closest,
// when it is within `limit` (the mean channel difference), else -1.
inline int PictureShown(const kit::ImageRGB &shot, const std::vector<kit::Image8> &pictures, int x, int y,
                        double limit = 24) {
    int best = -1;
    double best_distance = limit;
    for (size_t k = 0; k < pictures.size(); k++) {
        double distance = PictureDistance(shot, pictures[k], x, y);
        if (distance < best_distance) best = int(k), best_distance = distance;
    }
    return best;
}

} // namespace ref
