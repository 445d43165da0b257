// TGA replacement images: uncompressed (type 2) and run-length (type 10) true
// colour at 24 or 32 bits, rows stored bottom-up, turned into RGBA top row
// first. The header is read field by field and every packet is bounded by
// the pixels that are left and the bytes the file holds.
#include "models/image.h"
#include "models/texman.h"

#include "core/console.h"
#include "core/host.h"

#include <cstdlib>

enum { TGA_HEADER_SIZE = 18 };

namespace {
struct tga_header {
    int id_length, colormap_type, image_type;
    int colormap_index, colormap_length, colormap_size;
    int x_origin, y_origin, width, height;
    int pixel_size, attributes;
};

int U16(const uint8_t *p) { return p[0] | p[1] << 8; }
} // namespace

uint8_t *Img_DecodeTGA(const uint8_t *data, size_t size, const char *path, int *width, int *height) {
    *width = *height = 0;
    if (size < TGA_HEADER_SIZE) {
        Con_Write("LoadTGA: %s is too short for a targa header\n", path);
        return nullptr;
    }
    tga_header h;
    h.id_length = data[0];
    h.colormap_type = data[1];
    h.image_type = data[2];
    h.colormap_index = U16(data + 3);
    h.colormap_length = U16(data + 5);
    h.colormap_size = data[7];
    h.x_origin = U16(data + 8);
    h.y_origin = U16(data + 10);
    h.width = U16(data + 12);
    h.height = U16(data + 14);
    h.pixel_size = data[16];
    h.attributes = data[17];

    if (h.image_type != 2 && h.image_type != 10)
        Host_Error("LoadTGA: %s Only type 2 and 10 targa RGB images supported\n", path);
    if (h.colormap_type != 0 || (h.pixel_size != 32 && h.pixel_size != 24))
        Host_Error("LoadTGA: %s Only 32 or 24 bit images supported (no colormaps)\n", path);

    const int bytes_per_pixel = h.pixel_size / 8;
    size_t pos = TGA_HEADER_SIZE + static_cast<size_t>(h.id_length);
    if (pos > size) {
        Con_Write("LoadTGA: %s is truncated\n", path);
        return nullptr;
    }
    const int64_t count = static_cast<int64_t>(h.width) * h.height;
    // A run-length packet of 1 + bytes_per_pixel bytes yields at most 128
    // pixels: a size the file cannot hold is refused before allocating.
    const int64_t available = static_cast<int64_t>(size - pos);
    const int64_t needed = h.image_type == 2 ? count * bytes_per_pixel
                                             : (count + 127) / 128 * (1 + bytes_per_pixel);
    if (count > 0 && needed > available) {
        Con_Write("LoadTGA: %s is truncated\n", path);
        return nullptr;
    }
    uint8_t *pixels = Img_AllocPixels(h.width, h.height, path, "LoadTGA");
    if (!pixels) return nullptr;

    // Pixel n of the file (bottom row first) lands in output row height-1-n/w.
    auto store = [&](int64_t n, const uint8_t *src) {
        int64_t row = h.height - 1 - n / h.width, column = n % h.width;
        uint8_t *out = pixels + (row * h.width + column) * 4;
        out[0] = src[2];
        out[1] = src[1];
        out[2] = src[0];
        out[3] = bytes_per_pixel == 4 ? src[3] : 255;
    };

    int64_t n = 0;
    if (h.image_type == 2) {
        for (; n < count; n++, pos += bytes_per_pixel) store(n, data + pos);
    } else {
        while (n < count) {
            if (pos >= size) break;
            int packet = data[pos++];
            int64_t run = (packet & 0x7f) + 1;
            if (run > count - n) run = count - n;
            if (packet & 0x80) {
                if (size - pos < static_cast<size_t>(bytes_per_pixel)) break;
                for (int64_t i = 0; i < run; i++) store(n++, data + pos);
                pos += bytes_per_pixel;
            } else {
                if (static_cast<int64_t>(size - pos) < run * bytes_per_pixel) break;
                for (int64_t i = 0; i < run; i++, pos += bytes_per_pixel) store(n++, data + pos);
            }
        }
        if (n < count) {
            Con_Write("LoadTGA: %s is truncated\n", path);
            free(pixels);
            return nullptr;
        }
    }
    *width = h.width;
    *height = h.height;
    return pixels;
}

uint8_t *LoadTGA(FILE *stream, int length, const char *path) {
    uint8_t *data = Img_ReadEntry(stream, length, path, "LoadTGA");
    if (!data) return nullptr;
    int w, h;
    uint8_t *pixels;
    try {
        pixels = Img_DecodeTGA(data, static_cast<size_t>(length), path, &w, &h);
    } catch (...) {
        free(data);
        throw;
    }
    free(data);
    if (pixels) {
        last_image_width = w;
        last_image_height = h;
    }
    return pixels;
}
