// PNG replacement images through libpng 1.6: every colour type is expanded to
// 8-bit RGBA (palette and low-depth grey expanded, transparency turned into
// alpha, opaque alpha added); 16-bit images are refused. libpng's errors jump
// back here, are printed and leave nothing allocated.
#include "models/image.h"
#include "models/texman.h"

#include "core/console.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <png.h>

namespace {
// The read cursor over the caller's bytes. It is handed to libpng as the io pointer, which is how
// all three callbacks find the data and the name to print.
struct png_source {
    const uint8_t *data;
    size_t size, pos;
    const char *path;
};

// libpng asks for exact byte counts, so a short read is an error and not a partial copy. Because
// pos never passes size, the subtraction cannot wrap; png_error does not return, so memcpy runs
// only when the bytes are there.
void ReadBytes(png_structp png, png_bytep out, png_size_t count) {
    auto *src = static_cast<png_source *>(png_get_io_ptr(png));
    if (count > src->size - src->pos) png_error(png, "file is truncated");
    memcpy(out, src->data + src->pos, count);
    src->pos += count;
}

// The io pointer is still null until png_set_read_fn has run, hence the "?" for errors raised
// before that. libpng requires this handler not to return, and the jump ends in the cleanup branch
// of Img_DecodePNG.
void OnError(png_structp png, png_const_charp message) {
    auto *src = static_cast<png_source *>(png_get_io_ptr(png));
    Con_Write("Bad png file %s: %s\n", src ? src->path : "?", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp png, png_const_charp message) {
    auto *src = static_cast<png_source *>(png_get_io_ptr(png));
    Con_DevWrite("png warning %s: %s\n", src ? src->path : "?", message);
}
} // namespace

// Returns RGBA rows, top row first, that the caller releases with free, or null with both sizes at
// 0.
uint8_t *Img_DecodePNG(const uint8_t *data, size_t size, const char *path, int *width, int *height) {
    *width = *height = 0;
    if (size < 8 || png_sig_cmp(data, 0, 4) != 0) {
        Con_Write("Bad png file %s: not a PNG image\n", path);
        return nullptr;
    }
    // The cursor starts at 0 although the signature was just examined: libpng has not been told of
    // any consumed bytes and reads the signature again itself.
    png_source src{data, size, 0, path};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (!png) {
        Con_Write("Bad png file %s\n", path);
        return nullptr;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        Con_Write("Bad png file %s\n", path);
        return nullptr;
    }
    // Set before setjmp and changed only through these volatile slots, so the
    // cleanup after a jump sees what was allocated.
    uint8_t *volatile pixels = nullptr;
    png_bytep *volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        free(pixels);
        free(rows);
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    png_set_read_fn(png, &src, ReadBytes);
    png_read_info(png, info);

    // These are the stored sizes, available once png_read_info has run. The transformations below
    // change channels and depth but not width or height.
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // Refused before libpng sizes its row buffers for it.
    if (static_cast<int64_t>(w) * h > img_max_pixels) {
        Con_Write("Img_ReadPNG: %s is too large (%u x %u)\n", path, static_cast<unsigned>(w), static_cast<unsigned>(h));
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    int colour = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    if (depth == 16) {
        Con_Write("Bad png color depth: %s\n", path);
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    // The requests depend on the stored colour type and must all come before png_read_update_info.
    // Transparency data becomes alpha; otherwise a type with no alpha gets a 255 filler. A 4-bit
    // grey image without transparency thus goes to 8-bit grey, then to RGB, with the filler as
    // fourth byte.
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    else if (!(colour & PNG_COLOR_MASK_ALPHA)) png_set_filler(png, 255, PNG_FILLER_AFTER);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (depth < 8) png_set_packing(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    if (png_get_bit_depth(png, info) != 8) {
        Con_Write("Bad png color depth: %s\n", path);
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    // The row pointers below are spaced w * 4 bytes apart, so a wider row from libpng would run
    // over the next one. A 10-pixel row must be exactly 40 bytes.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4 || png_get_channels(png, info) != 4) {
        Con_Write("Bad png file %s: unexpected pixel layout\n", path);
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    pixels = Img_AllocPixels(w, h, path, "Img_ReadPNG");
    if (pixels) rows = static_cast<png_bytep *>(malloc(sizeof(png_bytep) * h));
    if (!pixels || !rows) {
        if (pixels && !rows) Con_Write("Bad png file %s\n", path);
        free(pixels);
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    // The rows point into the single pixel block, so png_read_image writes the result in place and
    // only the pointer table is freed afterwards. Interlaced files need the whole table because
    // each pass revisits rows.
    for (png_uint_32 y = 0; y < h; y++) rows[y] = pixels + static_cast<size_t>(y) * w * 4;
    png_read_image(png, rows);
    // Reading on to the end of the file can still raise an error, and the jump then frees the
    // finished pixels as well.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    free(rows);
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return pixels;
}

// The entry's bytes are freed after decoding in both cases, and the last_image sizes are updated
// only when there are pixels to go with them.
uint8_t *Img_ReadPNG(FILE *stream, int length, const char *path) {
    uint8_t *data = Img_ReadEntry(stream, length, path, "Img_ReadPNG");
    if (!data) return nullptr;
    int w, h;
    uint8_t *pixels = Img_DecodePNG(data, static_cast<size_t>(length), path, &w, &h);
    free(data);
    if (pixels) {
        last_image_width = w;
        last_image_height = h;
    }
    return pixels;
}
