// TGA, PCX, PNG and JPEG writers and readers. PNG goes through libpng 1.6
// (accessor functions, errors caught with setjmp on png_jmpbuf), JPEG through
// the libjpeg 6b interface with an error handler that returns to the caller.
#include "kit/image.h"

#include "kit/bytes.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace kit {

namespace {
// Converts images between memory and TGA, PCX, PNG or JPEG bytes, with ImageRGB as the common
// form: top row first and no padding between rows. WriteImage picks a builder by the path's
// extension and saves the bytes it returns, while ReadImage picks a reader from the first bytes of
// a file already in memory. ConvertChannels sits between the two sides and brings pixels to a
// channel count the target can store. PNG and JPEG library errors arrive by longjmp at a setjmp in
// the function that called the library, so that point must be set before encoding or decoding
// starts. Other failures return false with a reason, and the error pointer may be null.
bool Fail(std::string *error, const std::string &why) {
    if (error) *error = why;
    return false;
}
std::string Lower(std::string s) {
    // The cast to unsigned char matters because tolower is undefined for negative values, which
    // bytes above 127 become where char is signed.
    for (auto &c : s) c = char(tolower((unsigned char)c));
    return s;
}
} // namespace

// Looks every index up in the palette and appends its bytes in order, so the output keeps the
// source's row order. Without alpha the transparent index is not special and gets its palette
// colour like the rest.
ImageRGB ToRGB(const Image8 &img, const Palette &pal, bool alpha) {
    ImageRGB out;
    out.width = img.width;
    out.height = img.height;
    out.channels = alpha ? 4 : 3;
    out.pixels.reserve(img.pixels.size() * size_t(out.channels));
    for (uint8_t c : img.pixels) {
        if (alpha && c == kTransparentIndex) {
            // Transparent pixels get black as well as zero alpha, so the palette's colour for that
            // index never reaches the output.
            out.pixels.insert(out.pixels.end(), {0, 0, 0, 0});
            continue;
        }
        out.pixels.push_back(pal.r(c));
        out.pixels.push_back(pal.g(c));
        out.pixels.push_back(pal.b(c));
        if (alpha) out.pixels.push_back(255);
    }
    return out;
}

// Expands each pixel to RGBA first and then writes the wanted layout, so every pair of counts goes
// through one path. Both counts must lie in 1 to 4, since the scratch pixel has four bytes. When
// the count already matches, the result is a plain copy.
ImageRGB ConvertChannels(const ImageRGB &img, int channels) {
    if (img.channels == channels) return img;
    ImageRGB out;
    out.width = img.width;
    out.height = img.height;
    out.channels = channels;
    size_t n = size_t(img.width) * img.height;
    out.pixels.resize(n * size_t(channels));
    for (size_t i = 0; i < n; i++) {
        const uint8_t *s = img.pixels.data() + i * size_t(img.channels);
        uint8_t rgba[4];
        // One and two channels mean grey and grey with alpha, so the second byte is alpha here and
        // not green.
        if (img.channels <= 2) {
            rgba[0] = rgba[1] = rgba[2] = s[0];
            rgba[3] = img.channels == 2 ? s[1] : 255;
        } else {
            rgba[0] = s[0];
            rgba[1] = s[1];
            rgba[2] = s[2];
            rgba[3] = img.channels == 4 ? s[3] : 255;
        }
        uint8_t *d = out.pixels.data() + i * size_t(channels);
        // The grey weights 3, 4 and 2 add up to 9, so a grey input keeps its exact value: 100
        // gives 900 / 9 = 100. A colour such as (90, 180, 45) gives (270 + 720 + 90) / 9 = 120.
        if (channels == 1)
            d[0] = uint8_t((rgba[0] * 3 + rgba[1] * 4 + rgba[2] * 2) / 9);
        else if (channels == 2) {
            d[0] = uint8_t((rgba[0] * 3 + rgba[1] * 4 + rgba[2] * 2) / 9);
            d[1] = rgba[3];
        } else
            memcpy(d, rgba, size_t(channels));
    }
    return out;
}

// --- TGA ----------------------------------------------------------------------

std::vector<uint8_t> BuildTGA(const ImageRGB &src, bool rle) {
    // Grey and grey-alpha sources become RGB here, because the header below only declares true
    // colour at 24 or 32 bits. Alpha survives only from a 4-channel source.
    ImageRGB img = ConvertChannels(src, src.channels == 4 ? 4 : 3);
    int bpp = img.channels;
    ByteWriter w;
    w.u8(0);                  // identifier length
    w.u8(0);                  // no colour map
    w.u8(rle ? 10 : 2);       // true colour
    w.zeros(5);               // colour map fields
    w.u16(0);                 // x origin
    w.u16(0);                 // y origin
    w.u16(uint32_t(img.width));
    w.u16(uint32_t(img.height));
    w.u8(uint32_t(8 * bpp));
    // The low bits give the number of alpha bits. Bit 0x20 stays clear, which tells readers that
    // the first stored row is the bottom one, and the loop below has to store rows in that order.
    w.u8(bpp == 4 ? 8 : 0);   // alpha bits; origin bottom-left
    // Pixels in file order: bottom row first, blue-green-red(-alpha).
    std::vector<std::array<uint8_t, 4>> seq;
    // Flattening the image into one sequence lets the packet code below ignore row ends. The
    // fourth byte is a constant 255 for 3-channel images, so comparing whole entries still
    // compares only the colour.
    seq.reserve(size_t(img.width) * img.height);
    for (int y = img.height - 1; y >= 0; y--)
        for (int x = 0; x < img.width; x++) {
            const uint8_t *p = img.at(x, y);
            seq.push_back({p[2], p[1], p[0], bpp == 4 ? p[3] : uint8_t(255)});
        }
    auto put = [&](const std::array<uint8_t, 4> &p) { w.raw(p.data(), size_t(bpp)); };
    if (!rle) {
        for (const auto &p : seq) put(p);
        // The explicit move is needed because a member of a local object is not moved on return by
        // itself; without it the whole buffer would be copied.
        return std::move(w.bytes);
    }
    size_t i = 0;
    while (i < seq.size()) {
        // A packet's count field has seven bits and stores the count less one, so a run stops at
        // 128 pixels.
        size_t run = 1;
        while (i + run < seq.size() && run < 128 && seq[i + run] == seq[i]) run++;
        if (run > 1) {
            // The top bit marks a run: five equal pixels give 0x84 followed by one pixel.
            w.u8(uint32_t(0x80 | (run - 1)));
            put(seq[i]);
            i += run;
            continue;
        }
        size_t lit = 1;
        // A literal packet grows until the next two pixels are equal, leaving that pair to start a
        // run. For A B C C it stops at two, giving 0x01 A B and then 0x81 C. The inner bounds test
        // lets the very last pixel join the literal, as it has no neighbour to compare with.
        while (i + lit < seq.size() && lit < 128 && !(i + lit + 1 < seq.size() && seq[i + lit] == seq[i + lit + 1]))
            lit++;
        w.u8(uint32_t(lit - 1));
        for (size_t k = 0; k < lit; k++) put(seq[i + k]);
        i += lit;
    }
    return std::move(w.bytes);
}

// Checks the header, decodes the pixels in file order into a scratch buffer, then copies rows into
// top-down order. After a late failure `out` can already hold the dimensions without any pixels,
// so callers must go by the return value.
bool ReadTGA(const std::vector<uint8_t> &file, ImageRGB &out, std::string *error) {
    ByteReader r(file);
    int id_len = int(r.u8()), cmap = int(r.u8()), type = int(r.u8());
    // Skips the five bytes of colour map fields, then the two origin words; neither affects the
    // result.
    r.pos += 5;
    r.u16();
    r.u16();
    int w = int(r.u16()), h = int(r.u16()), bits = int(r.u8()), desc = int(r.u8());
    if (!r.ok) return Fail(error, "TGA header truncated");
    if (cmap != 0) return Fail(error, "colour-mapped TGA not supported");
    bool grey = type == 3 || type == 11;
    if (type != 2 && type != 3 && type != 10 && type != 11) return Fail(error, "TGA type " + std::to_string(type) + " not supported");
    if (grey ? bits != 8 : (bits != 24 && bits != 32)) return Fail(error, "TGA bit depth " + std::to_string(bits) + " not supported");
    if (w < 1 || h < 1) return Fail(error, "TGA has no pixels");
    // The identifier text lies between the header and the pixels. Its length comes from the file,
    // so the position may now be past the end, which the size check below allows for.
    r.pos += size_t(id_len);
    int bpp = bits / 8;
    out = {};
    out.width = w;
    out.height = h;
    // Grey files yield one channel; the others give 3 for 24 bits and 4 for 32 bits.
    out.channels = grey ? 1 : bpp;
    size_t total = size_t(w) * h;
    // Size the pixels from what the file can hold before allocating: raw data
    // needs every pixel, a run-length packet of 1 + bpp bytes gives at most 128.
    size_t left = file.size() - std::min(file.size(), r.pos);
    // Taking the minimum above keeps `left` at 0 when the position is past the end, where a plain
    // subtraction would wrap to a huge value. For 24-bit packets with 400 bytes left, the limit is
    // 400 / 4 * 128 + 128 = 12928 pixels; the extra 128 covers the rounding of the division.
    if ((type == 2 || type == 3) ? total * size_t(bpp) > left : total > left / size_t(1 + bpp) * 128 + 128)
        return Fail(error, "TGA pixels truncated");
    std::vector<uint8_t> seq(total * size_t(out.channels));
    auto read_pixel = [&](uint8_t *d) {
        // The length is tested before the pointer is used, so a pixel cut off by the end of the
        // file is refused and not partly read.
        if (!r.have(size_t(bpp))) return false;
        const uint8_t *s = file.data() + r.pos;
        r.pos += size_t(bpp);
        if (grey)
            d[0] = s[0];
        else {
            // The file stores blue, green, red, so the first and third bytes change places.
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            if (bpp == 4) d[3] = s[3];
        }
        return true;
    };
    size_t n = 0;
    int ch = out.channels;
    if (type == 2 || type == 3) {
        for (; n < total; n++)
            if (!read_pixel(&seq[n * size_t(ch)])) return Fail(error, "TGA pixels truncated");
    } else {
        while (n < total) {
            uint32_t packet = r.u8();
            if (!r.ok) return Fail(error, "TGA packets truncated");
            // The last packet may claim more pixels than the image has left; cutting the count
            // keeps the writes inside the buffer. With 10 pixels missing, a packet of 128 writes
            // 10.
            size_t count = std::min<size_t>((packet & 0x7F) + 1, total - n);
            if (packet & 0x80) {
                uint8_t px[4];
                if (!read_pixel(px)) return Fail(error, "TGA packets truncated");
                // A run stores its pixel once, so it is read once and copied. Packets may cross
                // row ends because the buffer is one continuous sequence.
                for (size_t k = 0; k < count; k++) memcpy(&seq[(n + k) * size_t(ch)], px, size_t(ch));
            } else {
                for (size_t k = 0; k < count; k++)
                    if (!read_pixel(&seq[(n + k) * size_t(ch)])) return Fail(error, "TGA packets truncated");
            }
            n += count;
        }
    }
    bool top_down = desc & 0x20;
    out.pixels.resize(seq.size());
    size_t row = size_t(w) * size_t(ch);
    for (int y = 0; y < h; y++) {
        // With the bit clear the file starts at the bottom, so for a height of 3 the stored rows
        // 0, 1, 2 go to rows 2, 1, 0.
        int dst = top_down ? y : h - 1 - y;
        memcpy(&out.pixels[size_t(dst) * row], &seq[size_t(y) * row], row);
    }
    return true;
}

// --- PCX ----------------------------------------------------------------------

std::vector<uint8_t> BuildPCX(const Image8 &img, const Palette &pal) {
    // Rows are stored at an even length, so a width of 5 takes 6 bytes. The header carries this
    // length, and the encoder below has to produce exactly that many bytes for each row.
    int bpl = (img.width + 1) & ~1;
    ByteWriter w;
    w.u8(10); // manufacturer
    w.u8(5);  // version
    w.u8(1);  // run-length encoding
    w.u8(8);  // bits per pixel
    w.u16(0);
    w.u16(0);
    // The header stores the last column and row, not the size: a width of 320 is written as 319.
    w.u16(uint32_t(img.width - 1));
    w.u16(uint32_t(img.height - 1));
    w.u16(72);
    w.u16(72);
    w.zeros(48); // 16-colour palette, unused
    w.u8(0);
    w.u8(1); // planes
    w.u16(uint32_t(bpl));
    w.u16(1); // palette kind: colour
    // Pads the header to its fixed 128 bytes, where the pixel data has to begin.
    w.zeros(128 - w.size());
    for (int y = 0; y < img.height; y++) {
        // Each row is copied and encoded alone, so no run crosses into the next one, and the copy
        // leaves room for the zero padding byte.
        std::vector<uint8_t> row(img.pixels.begin() + size_t(y) * img.width, img.pixels.begin() + size_t(y + 1) * img.width);
        row.resize(size_t(bpl), 0);
        size_t x = 0;
        while (x < row.size()) {
            size_t run = 1;
            while (x + run < row.size() && run < 63 && row[x + run] == row[x]) run++;
            // A byte with both top bits set announces a run, so a single pixel of 0xC0 or more
            // must be written as a run of one: 0xC5 becomes 0xC1 0xC5. Lower single values go out
            // bare. The remaining six bits limit a run to 63.
            if (run > 1 || row[x] >= 0xC0) w.u8(uint32_t(0xC0 | run));
            w.u8(row[x]);
            x += run;
        }
    }
    // The 0x0C byte marks the palette that follows. ReadPCX finds the palette by counting back
    // from the end of the file, so nothing may be written after it.
    w.u8(0x0C);
    w.raw(pal.rgb.data(), pal.rgb.size());
    return std::move(w.bytes);
}

// Expands the indices through the file's own palette straight to RGB. The minimum size is the
// 128-byte header plus the marker byte and 768 palette bytes, which keeps the subtractions from
// the file size below from wrapping.
bool ReadPCX(const std::vector<uint8_t> &file, ImageRGB &out, std::string *error) {
    if (file.size() < 128 + 769) return Fail(error, "PCX file too short");
    ByteReader r(file);
    int manu = int(r.u8()), version = int(r.u8()), enc = int(r.u8()), bits = int(r.u8());
    int xmin = int(r.u16()), ymin = int(r.u16()), xmax = int(r.u16()), ymax = int(r.u16());
    // Jumps over the resolution and the 16-colour palette to the plane count at byte 65.
    r.seek(65);
    int planes = int(r.u8());
    int bpl = int(r.u16());
    if (manu != 10 || version != 5 || enc != 1 || bits != 8 || planes != 1)
        return Fail(error, "only 8-bit single-plane run-length PCX files are supported");
    int w = xmax - xmin + 1, h = ymax - ymin + 1;
    // The limits bound the allocation, and a stored row shorter than the width could not fill the
    // image.
    if (w < 1 || h < 1 || w > 4096 || h > 4096 || bpl < w) return Fail(error, "PCX size fields are bad");
    const uint8_t *pal = file.data() + file.size() - 768;
    // Pixel data must stop before the marker byte; every read in the loop below is tested against
    // this bound.
    size_t end = file.size() - 769;
    // A two-byte run gives at most 63 pixels: refuse sizes the data cannot fill.
    if (uint64_t(bpl) * h > uint64_t(end - 128) * 32 + 64) return Fail(error, "PCX pixels truncated");
    out = {};
    out.width = w;
    out.height = h;
    out.channels = 3;
    out.pixels.resize(size_t(w) * h * 3);
    size_t pos = 128;
    for (int y = 0; y < h; y++) {
        int x = 0;
        while (x < bpl) {
            if (pos >= end) return Fail(error, "PCX pixels truncated");
            int b = file[pos++], run = 1;
            // The low six bits are the length and the next byte is the value. A length of 0 draws
            // nothing but still uses up two bytes, so the loop ends at the data's end at the
            // latest.
            if ((b & 0xC0) == 0xC0) {
                run = b & 0x3F;
                if (pos >= end) return Fail(error, "PCX pixels truncated");
                b = file[pos++];
            }
            // Runs are cut at the end of the stored row, and columns past the width are padding
            // that is counted but not drawn.
            for (int k = 0; k < run && x < bpl; k++, x++)
                if (x < w) memcpy(&out.pixels[(size_t(y) * w + x) * 3], pal + 3 * b, 3);
        }
    }
    return true;
}

// --- PNG ----------------------------------------------------------------------

namespace {
// The read cursor handed to libpng as its I/O pointer. It borrows the file bytes, which have to
// stay alive until decoding is finished.
struct PngRead {
    const std::vector<uint8_t> *file;
    size_t pos;
};
void PngReadFn(png_structp png, png_bytep data, png_size_t n) {
    auto *s = static_cast<PngRead *>(png_get_io_ptr(png));
    // png_error does not return, so the copy below runs only when all the requested bytes exist.
    if (s->pos + n > s->file->size()) png_error(png, "PNG data truncated");
    memcpy(data, s->file->data() + s->pos, n);
    s->pos += n;
}
void PngWriteFn(png_structp png, png_bytep data, png_size_t n) {
    auto *v = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    v->insert(v->end(), data, data + n);
}
void PngFlushFn(png_structp) {}
void PngWarning(png_structp, png_const_charp) {}
// Stores the text in the string given when the struct was created, then jumps. libpng requires an
// error handler not to return.
void PngError(png_structp png, png_const_charp msg) {
    auto *err = static_cast<std::string *>(png_get_error_ptr(png));
    if (err) *err = msg;
    longjmp(png_jmpbuf(png), 1);
}
} // namespace

bool BuildPNG(const ImageRGB &img, std::vector<uint8_t> &out, std::string *error) {
    // Indexed by channel count; entry 0 is only a filler, as the check below refuses a count of 0.
    static const int types[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                 PNG_COLOR_TYPE_RGB_ALPHA};
    if (img.channels < 1 || img.channels > 4 || img.width < 1 || img.height < 1 ||
        img.pixels.size() != size_t(img.width) * img.height * size_t(img.channels))
        return Fail(error, "image has no pixels or the wrong number of them");
    std::string msg;
    // libpng takes one pointer per row. They point into the caller's pixels and nothing is copied;
    // the const_cast is there only because the interface takes non-const pointers.
    std::vector<png_bytep> rows(size_t(img.height));
    for (int y = 0; y < img.height; y++)
        rows[size_t(y)] = const_cast<png_bytep>(img.pixels.data() + size_t(y) * img.width * size_t(img.channels));
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &msg, PngError, PngWarning);
    if (!png) return Fail(error, "out of memory for PNG");
    png_infop info = png_create_info_struct(png);
    // An error in any later libpng call resumes here with a nonzero result, so this one branch
    // frees the structs for all of them. `out` may then hold part of a file.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return Fail(error, "PNG write failed: " + msg);
    }
    png_set_write_fn(png, &out, PngWriteFn, PngFlushFn);
    png_set_IHDR(png, info, png_uint_32(img.width), png_uint_32(img.height), 8, types[img.channels],
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Decodes into a local buffer and fills `out` only at the end, so a bad file leaves the caller's
// image as it was.
bool ReadPNG(const std::vector<uint8_t> &file, ImageRGB &out, std::string *error) {
    if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) return Fail(error, "not a PNG file");
    std::string msg;
    // Reading starts at byte 8 because the signature was already compared; png_set_sig_bytes below
    // tells libpng the same number, and the two must agree.
    PngRead src{&file, 8};
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &msg, PngError, PngWarning);
    if (!png) return Fail(error, "out of memory for PNG");
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return Fail(error, "bad PNG file: " + msg);
    }
    png_set_read_fn(png, &src, PngReadFn);
    png_set_sig_bytes(png, 8);
    // Must come before the header is read, so that an oversized image is refused before its size
    // is used for an allocation.
    png_set_user_limits(png, 4096, 4096);
    png_read_info(png, info);
    int type = png_get_color_type(png, info);
    // These requests bring the different storage forms to 8 bits per channel: palettes become RGB,
    // small grey depths are scaled up, 16-bit samples lose their low byte and grey with alpha
    // becomes RGBA.
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_packing(png);
    // Applies the requests to the info struct, so the channel count and row size read next
    // describe the output. A palette image 100 pixels wide now reports 3 channels and 300 bytes
    // per row.
    png_read_update_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    int ch = png_get_channels(png, info);
    size_t rowbytes = png_get_rowbytes(png, info);
    // ImageRGB has no padding between rows, so the row size has to be exactly width times
    // channels. The error goes through the same jump as libpng's own.
    if (ch == 2 || rowbytes != size_t(w) * size_t(ch)) png_error(png, "unexpected PNG layout");
    pixels.resize(rowbytes * h);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; y++) rows[y] = pixels.data() + y * rowbytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    out = {};
    out.width = int(w);
    out.height = int(h);
    out.channels = ch;
    out.pixels = std::move(pixels);
    return true;
}

// --- JPEG ---------------------------------------------------------------------

namespace {
// `mgr` must stay the first member: the library holds a pointer to it, and the error handler casts
// that pointer back to the whole struct to reach the jump buffer and the message.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};
// The text is formatted before the jump, while the library's error state is still at hand. The
// default handler would end the process.
void JpegErrorExit(j_common_ptr cinfo) {
    auto *e = reinterpret_cast<JpegError *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    longjmp(e->jump, 1);
}
void JpegQuiet(j_common_ptr, int) {}
} // namespace

bool BuildJPEG(const ImageRGB &src, int quality, std::vector<uint8_t> &out, std::string *error) {
    if (src.width < 1 || src.height < 1 || src.pixels.size() != size_t(src.width) * src.height * size_t(src.channels))
        return Fail(error, "image has no pixels or the wrong number of them");
    // Grey stays at one channel and everything else becomes RGB, which drops any alpha.
    ImageRGB img = ConvertChannels(src, src.channels == 1 ? 1 : 3);
    jpeg_compress_struct c;
    JpegError jerr;
    unsigned char *mem = nullptr;
    unsigned long mem_size = 0;
    c.err = jpeg_std_error(&jerr.mgr);
    jerr.mgr.error_exit = JpegErrorExit;
    jerr.mgr.emit_message = JpegQuiet;
    // Set before the compressor is created, so that errors during creation are caught as well.
    if (setjmp(jerr.jump)) {
        jpeg_destroy_compress(&c);
        free(mem);
        return Fail(error, std::string("JPEG write failed: ") + jerr.message);
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &mem, &mem_size);
    c.image_width = JDIMENSION(img.width);
    c.image_height = JDIMENSION(img.height);
    c.input_components = img.channels;
    c.in_color_space = img.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    // The clamp keeps the quality in the range libjpeg uses; 0 becomes 1 and 150 becomes 100.
    jpeg_set_quality(&c, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&c, TRUE);
    // The library advances next_scanline itself as it accepts rows, so the loop needs no counter
    // and takes each row address from that field.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(img.pixels.data() + size_t(c.next_scanline) * img.width * size_t(img.channels));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // The encoded size is final only after jpeg_finish_compress, so the copy has to come after it.
    out.assign(mem, mem + mem_size);
    jpeg_destroy_compress(&c);
    free(mem);
    return true;
}

bool ReadJPEG(const std::vector<uint8_t> &file, ImageRGB &out, std::string *error) {
    if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) return Fail(error, "not a JPEG file");
    jpeg_decompress_struct d;
    JpegError jerr;
    std::vector<uint8_t> pixels;
    d.err = jpeg_std_error(&jerr.mgr);
    jerr.mgr.error_exit = JpegErrorExit;
    jerr.mgr.emit_message = JpegQuiet;
    if (setjmp(jerr.jump)) {
        jpeg_destroy_decompress(&d);
        return Fail(error, std::string("bad JPEG file: ") + jerr.message);
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, const_cast<unsigned char *>(file.data()), (unsigned long)file.size());
    jpeg_read_header(&d, TRUE);
    // The size is known once the header is read, so large images are refused before decompression
    // starts and the pixel buffer is allocated.
    if (d.image_width > 4096 || d.image_height > 4096) {
        jpeg_destroy_decompress(&d);
        return Fail(error, "JPEG too large");
    }
    jpeg_start_decompress(&d);
    int ch = d.output_components;
    // The count is that of the output colour space chosen by the library. Four-component files
    // such as CMYK end here.
    if (ch != 1 && ch != 3) {
        jpeg_destroy_decompress(&d);
        return Fail(error, "JPEG must be grey or RGB");
    }
    size_t row = size_t(d.output_width) * size_t(ch);
    pixels.resize(row * d.output_height);
    // The library moves output_scanline on by the rows it delivers, which also picks where the
    // next row is stored.
    while (d.output_scanline < d.output_height) {
        JSAMPROW p = pixels.data() + size_t(d.output_scanline) * row;
        jpeg_read_scanlines(&d, &p, 1);
    }
    out = {};
    out.width = int(d.output_width);
    out.height = int(d.output_height);
    out.channels = ch;
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    out.pixels = std::move(pixels);
    return true;
}

// --- dispatch -----------------------------------------------------------------

bool ReadImage(const std::vector<uint8_t> &file, ImageRGB &out, std::string *error) {
    // The order is by strength of evidence: eight signature bytes, then two, then one. TGA has no
    // leading signature, so it comes last and its own header checks decide.
    if (file.size() >= 8 && png_sig_cmp(file.data(), 0, 8) == 0) return ReadPNG(file, out, error);
    if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xD8) return ReadJPEG(file, out, error);
    if (file.size() >= 1 && file[0] == 10) return ReadPCX(file, out, error);
    return ReadTGA(file, out, error);
}

// The format is taken from the content, not the path's extension. Converting to 3 channels lets
// callers compare pixels without caring whether the file had grey or alpha.
bool ReadScreenshot(const std::string &path, ImageRGB &out, std::string *error) {
    std::vector<uint8_t> file;
    if (!ReadFile(path, file)) return Fail(error, "cannot read " + path);
    if (!ReadImage(file, out, error)) return false;
    out = ConvertChannels(out, 3);
    return true;
}

bool WriteImage(const std::string &path, const ImageRGB &img, std::string *error) {
    std::string ext = Lower(path.size() >= 4 ? path.substr(path.size() - 4) : "");
    std::vector<uint8_t> bytes;
    if (ext == ".tga") {
        bytes = BuildTGA(img);
    } else if (ext == ".png") {
        // The builder has already set the reason, so it is passed on unchanged and no file is
        // created.
        if (!BuildPNG(img, bytes, error)) return false;
    } else if (ext == ".jpg" || Lower(path.size() >= 5 ? path.substr(path.size() - 5) : "") == ".jpeg") {
        if (!BuildJPEG(img, 90, bytes, error)) return false;
    } else if (ext == ".pcx") {
        // A PCX needs palette indices, so alpha is dropped and each pixel is matched to a base
        // palette colour. The bounds 0 and 254 leave out index 255, which ToRGB can treat as
        // transparent.
        ImageRGB rgb = ConvertChannels(img, 3);
        Image8 ix;
        ix.width = img.width;
        ix.height = img.height;
        ix.pixels.resize(size_t(img.width) * img.height);
        for (size_t i = 0; i < ix.pixels.size(); i++)
            ix.pixels[i] = uint8_t(NearestColour(BasePalette(), rgb.pixels[3 * i], rgb.pixels[3 * i + 1],
                                                 rgb.pixels[3 * i + 2], 0, 254));
        bytes = BuildPCX(ix);
    } else {
        return Fail(error, "unknown image extension in " + path + " (use .tga, .pcx, .png or .jpg)");
    }
    return WriteFile(path, bytes, error);
}

} // namespace kit
