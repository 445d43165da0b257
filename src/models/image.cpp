// What the four image readers share: the size check before pixels are
// allocated and reading a file's entry from its stream into memory, so that
// each decoder works on bytes it can bound.
#include "models/image.h"
#include "models/texman.h"

#include "core/console.h"

#include <cstdlib>

int64_t img_max_pixels = IMG_DEFAULT_MAX_PIXELS;

uint8_t *Img_AllocPixels(int64_t width, int64_t height, const char *path, const char *who) {
    if (width < 1 || height < 1) {
        Con_Write("%s: %s has no pixels (%lld x %lld)\n", who, path, static_cast<long long>(width),
                  static_cast<long long>(height));
        return nullptr;
    }
    if (width > img_max_pixels || height > img_max_pixels || width * height > img_max_pixels) {
        Con_Write("%s: %s is too large (%lld x %lld)\n", who, path, static_cast<long long>(width),
                  static_cast<long long>(height));
        return nullptr;
    }
    auto *pixels = static_cast<uint8_t *>(malloc(static_cast<size_t>(width * height * 4)));
    if (!pixels) Con_Write("%s: not enough memory for %s\n", who, path);
    return pixels;
}

uint8_t *Img_ReadEntry(FILE *stream, int length, const char *path, const char *who) {
    if (!stream) return nullptr;
    uint8_t *data = nullptr;
    if (length < 0) {
        Con_Write("%s: %s has no length\n", who, path);
    } else {
        // One spare byte: malloc(0) may answer null for an empty file.
        data = static_cast<uint8_t *>(malloc(static_cast<size_t>(length) + 1));
        if (!data) {
            Con_Write("%s: not enough memory for %s\n", who, path);
        } else if (fread(data, 1, static_cast<size_t>(length), stream) != static_cast<size_t>(length)) {
            Con_Write("%s: %s could not be read\n", who, path);
            free(data);
            data = nullptr;
        }
    }
    fclose(stream);
    return data;
}
