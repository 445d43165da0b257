// JPEG replacement images through libjpeg's 6b interface, decoded from the
// file's bytes in memory into RGBA. Only three-component (RGB) output is
// taken; the library's fatal errors return here instead of ending the program.
#include "models/image.h"
#include "models/texman.h"

#include "core/console.h"

#include <csetjmp>
#include <cstdlib>
// jpeglib.h needs size_t and FILE declared before it.
#include <cstdio>
#include <jpeglib.h>

namespace {
// OnError and OnMessage cast the library's err pointer straight back to this struct, so mgr must
// stay the first member. The path is borrowed from the caller and has to outlive the decode.
struct jpeg_error_state {
    jpeg_error_mgr mgr;
    jmp_buf back;
    const char *path;
};

// libjpeg does not expect error_exit to return. The message is formatted and printed first, then
// the jump lands in the setjmp branch of Img_DecodeJPEG, which releases everything.
void OnError(j_common_ptr info) {
    auto *state = reinterpret_cast<jpeg_error_state *>(info->err);
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    Con_Write("Bad jpeg file %s: %s\n", state->path, text);
    longjmp(state->back, 1);
}

// Warnings (a truncated file padded by the library, say) are for developers.
void OnMessage(j_common_ptr info) {
    auto *state = reinterpret_cast<jpeg_error_state *>(info->err);
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    Con_DevWrite("jpeg %s: %s\n", state->path, text);
}
} // namespace

// Returns width x height x 4 bytes that the caller releases with free, or null with both sizes
// left at 0. The sizes are written only after the last row and the library's own finish have
// succeeded.
uint8_t *Img_DecodeJPEG(const uint8_t *data, size_t size, const char *path, int *width, int *height) {
    *width = *height = 0;
    if (size == 0) {
        Con_Write("Bad jpeg file %s: empty file\n", path);
        return nullptr;
    }
    jpeg_decompress_struct cinfo;
    jpeg_error_state err;
    // jpeg_std_error fills in the whole manager, so the two handlers are put in after it; the
    // other way round they would be overwritten.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnError;
    err.mgr.output_message = OnMessage;
    err.path = path;
    // Both pointers change after setjmp, and without volatile their values would be indeterminate
    // in the cleanup branch after a jump.
    uint8_t *volatile pixels = nullptr;
    uint8_t *volatile row = nullptr;
    if (setjmp(err.back)) {
        jpeg_destroy_decompress(&cinfo);
        free(pixels);
        free(row);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, const_cast<unsigned char *>(data), static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // Progressive files make the library hold the whole image: refuse an
    // oversized one before it allocates anything for it.
    if (static_cast<int64_t>(cinfo.image_width) * cinfo.image_height > img_max_pixels) {
        Con_Write("Img_ReadJPEG: %s is too large (%u x %u)\n", path, cinfo.image_width, cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    jpeg_start_decompress(&cinfo);
    // A greyscale file gives one component and a CMYK file four; the copy loop below steps through
    // the row three bytes at a time.
    if (cinfo.output_components != 3) {
        Con_DevWrite("Invalid JPEG Format file %s\n", path);
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    const int64_t w = cinfo.output_width, h = cinfo.output_height;
    pixels = Img_AllocPixels(w, h, path, "Img_ReadJPEG");
    if (pixels) row = static_cast<uint8_t *>(malloc(static_cast<size_t>(w) * 3));
    if (!pixels || !row) {
        jpeg_destroy_decompress(&cinfo);
        free(pixels);
        return nullptr;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        // The row number is taken before the read because jpeg_read_scanlines advances
        // output_scanline. Pixel 1 of a row then goes from row[3..5] to out[4..6], with 255 in
        // out[7].
        int64_t y = cinfo.output_scanline;
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
        uint8_t *out = pixels + y * w * 4;
        for (int64_t x = 0; x < w; x++) {
            out[x * 4] = row[x * 3];
            out[x * 4 + 1] = row[x * 3 + 1];
            out[x * 4 + 2] = row[x * 3 + 2];
            out[x * 4 + 3] = 255;
        }
    }
    if (cinfo.output_scanline < cinfo.output_height) {
        Con_Write("Bad jpeg file %s: scanlines missing\n", path);
        jpeg_destroy_decompress(&cinfo);
        free(pixels);
        free(row);
        return nullptr;
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    free(row);
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return pixels;
}

// The file's bytes are released whatever the outcome, since the pixels are a separate block. The
// last_image sizes change only on success, so a failed load leaves the previous ones in place.
uint8_t *Img_ReadJPEG(FILE *stream, int length, const char *path) {
    uint8_t *data = Img_ReadEntry(stream, length, path, "Img_ReadJPEG");
    if (!data) return nullptr;
    int w, h;
    uint8_t *pixels = Img_DecodeJPEG(data, static_cast<size_t>(length), path, &w, &h);
    free(data);
    if (pixels) {
        last_image_width = w;
        last_image_height = h;
    }
    return pixels;
}
