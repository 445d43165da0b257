// Reference images for rendering tests: a screenshot is compared with a small
// PNG kept under tests/ref/, scaled to the reference's size first, within a
// tolerance that absorbs rasteriser rounding. With KESTRUNE_REGEN_REFS=1 in
// the environment the comparison writes the reference instead (see
// scripts/regen-refs.sh), for when a change to the picture is meant.
#pragma once

#include "kit/image.h"
#include "kit/kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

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

// Compares `shot` with tests/ref/<name>.png at the reference's size (320×240
// when it is being written). On a mismatch the scaled shot is kept next to the
// build as <name>.actual.png for a look.
inline ::testing::AssertionResult MatchesReference(const std::string &name, const kit::ImageRGB &shot,
                                                   Tolerance tol = {}, int w = 320, int h = 240) {
    const char *regen = std::getenv("KESTRUNE_REGEN_REFS");
    if (regen && *regen == '1') {
        std::string error;
        if (!kit::WriteImage(Path(name), Scale(shot, w, h), &error))
            return ::testing::AssertionFailure() << "cannot write " << Path(name) << ": " << error;
        return ::testing::AssertionSuccess() << "wrote " << Path(name);
    }
    std::vector<uint8_t> file;
    kit::ImageRGB want;
    std::string error;
    if (!kit::ReadFile(Path(name), file) || !kit::ReadPNG(file, want, &error))
        return ::testing::AssertionFailure() << "no reference " << Path(name) << " (" << error
                                             << "); run scripts/regen-refs.sh to make it";
    want = kit::ConvertChannels(want, 3);
    kit::ImageRGB got = Scale(shot, want.width, want.height);
    size_t differing = 0, total = size_t(want.width) * want.height;
    int worst = 0;
    for (size_t i = 0; i < total; i++) {
        int d = 0;
        for (int c = 0; c < 3; c++) d = std::max(d, std::abs(int(got.pixels[i * 3 + c]) - int(want.pixels[i * 3 + c])));
        worst = std::max(worst, d);
        if (d > tol.channel) differing++;
    }
    if (double(differing) <= tol.share * double(total)) return ::testing::AssertionSuccess();
    kit::WriteImage(name + ".actual.png", got);
    return ::testing::AssertionFailure() << name << ": " << differing << " of " << total
                                         << " pixels differ by more than " << tol.channel << " (worst " << worst
                                         << "); the shot is in " << name << ".actual.png";
}

} // namespace ref
