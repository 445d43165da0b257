// The body the replacement-image decoder fuzz targets share: any input ends in
// RGBA pixels of the reported size or a printed refusal and null, never a
// crash, a leak, a hang or a read outside the input.
#pragma once

#include "core/host.h"
#include "models/image.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

inline size_t fuzz_sink;   // visible outside, so the decoded pixels are not optimised away

using image_decoder = uint8_t *(*)(const uint8_t *, size_t, const char *, int *, int *);

inline int FuzzImageDecoder(image_decoder decode, const uint8_t *data, size_t size) {
    img_max_pixels = 1 << 20;   // keeps each run small; the size checks are the same
    // A copy of exactly the input, so any read past its end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    int width = -1, height = -1;
    try {
        uint8_t *pixels = decode(bytes.data(), bytes.size(), "fuzz", &width, &height);
        if (pixels) {
            if (width < 1 || height < 1) abort();
            size_t count = size_t(width) * size_t(height) * 4;
            fuzz_sink += pixels[0] + pixels[count - 1];
            free(pixels);
        }
    } catch (const HostAbort &) {
        // An unsupported kind ends the current game; the program lives on.
    }
    return 0;
}
