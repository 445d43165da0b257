// PCX replacement images: version 5, 8 bits per pixel, run-length encoded,
// with the 256-colour palette in the last 768 bytes of the file. Rows are
// bytes-per-line wide (even-padded by most writers) and the run-length data
// must end before the palette.
#include "models/image.h"
#include "models/texman.h"

#include "core/console.h"

#include <cstdlib>

enum { PCX_HEADER_SIZE = 128, PCX_PALETTE_SIZE = 768, PCX_MAX_COORD = 1024 };

uint8_t *Img_DecodePCX(const uint8_t *data, size_t size, const char *path, int *width, int *height) {
    *width = *height = 0;
    if (size < PCX_HEADER_SIZE + PCX_PALETTE_SIZE) {
        Con_Write("%s Bad pcx file\n", path);
        return nullptr;
    }
    const int manufacturer = data[0], version = data[1], encoding = data[2], bits = data[3];
    const int xmax = data[8] | data[9] << 8, ymax = data[10] | data[11] << 8;
    const int bytes_per_line = data[66] | data[67] << 8;
    if (manufacturer != 10 || version != 5 || encoding != 1 || bits != 8 || xmax > PCX_MAX_COORD ||
        ymax > PCX_MAX_COORD) {
        Con_Write("%s Bad pcx file\n", path);
        return nullptr;
    }
    const int w = xmax + 1, h = ymax + 1;
    // Rows narrower than the image cannot hold it.
    if (bytes_per_line < w) {
        Con_Write("%s Bad pcx file\n", path);
        return nullptr;
    }
    const uint8_t *palette = data + size - PCX_PALETTE_SIZE;
    const size_t end = size - PCX_PALETTE_SIZE;
    uint8_t *pixels = Img_AllocPixels(w, h, path, "Img_ReadPCX");
    if (!pixels) return nullptr;

    // The encoded stream is one sequence of height x bytes_per_line bytes; a
    // run may cross a row end. Padding bytes past the width are dropped.
    const int64_t total = static_cast<int64_t>(bytes_per_line) * h;
    int64_t n = 0;
    size_t pos = PCX_HEADER_SIZE;
    auto put = [&](int index) {
        int64_t row = n / bytes_per_line, column = n % bytes_per_line;
        if (column < w) {
            uint8_t *out = pixels + (row * w + column) * 4;
            out[0] = palette[index * 3];
            out[1] = palette[index * 3 + 1];
            out[2] = palette[index * 3 + 2];
            out[3] = 255;
        }
        n++;
    };
    while (n < total && pos < end) {
        int byte = data[pos++];
        if ((byte & 0xC0) == 0xC0) {
            int64_t run = byte & 0x3F;
            if (pos >= end) break;
            int index = data[pos++];
            if (run > total - n) run = total - n;
            while (run-- > 0) put(index);
        } else {
            put(byte);
        }
    }
    // Padding of the last row may be missing; every visible pixel may not.
    if (n < total - (bytes_per_line - w)) {
        Con_Write("%s Bad pcx file\n", path);
        free(pixels);
        return nullptr;
    }
    *width = w;
    *height = h;
    return pixels;
}

uint8_t *Img_ReadPCX(FILE *stream, int length, const char *path) {
    uint8_t *data = Img_ReadEntry(stream, length, path, "Img_ReadPCX");
    if (!data) return nullptr;
    int w, h;
    uint8_t *pixels = Img_DecodePCX(data, static_cast<size_t>(length), path, &w, &h);
    free(data);
    if (pixels) {
        last_image_width = w;
        last_image_height = h;
    }
    return pixels;
}
