// Fuzz target for the PNG (libpng) replacement-image decoder; the checks are
// those of every image decoder target (fuzz_image.h).
#include "fuzz_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return FuzzImageDecoder(Img_DecodePNG, data, size);
}
