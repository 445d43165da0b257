// True-colour images: TGA (types 2 and 10), PCX (8-bit, run-length, palette
// at the end), PNG (libpng) and JPEG (libjpeg), written from kit images and
// read back to RGB(A) so tests can check the engine's screenshots.
#pragma once

#include "kit/kit.h"
#include "kit/palette.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

// Pixels top row first, `channels` bytes each: 1 grey, 3 RGB, 4 RGBA.
struct ImageRGB {
    int width = 0, height = 0, channels = 3;
    std::vector<uint8_t> pixels;
    const uint8_t *at(int x, int y) const { return pixels.data() + (size_t(y) * width + x) * channels; }
};

// Through the palette; with `alpha`, index 255 becomes (0, 0, 0, 0).
ImageRGB ToRGB(const Image8 &img, const Palette &pal = BasePalette(), bool alpha = false);
// Drops or adds channels: grey spreads to RGB, alpha is dropped or set to 255.
ImageRGB ConvertChannels(const ImageRGB &img, int channels);

// TGA: 18-byte header, 24-bit (3 channels) or 32-bit (4), rows bottom-up as
// the engine reads them; `rle` writes type 10 packets (runs may cross rows).
std::vector<uint8_t> BuildTGA(const ImageRGB &img, bool rle = false);
// PCX version 5, 8 bits, one plane, run-length rows, 0x0C and the palette last.
std::vector<uint8_t> BuildPCX(const Image8 &img, const Palette &pal = BasePalette());
// PNG at 8 bits per channel in the image's channel count.
bool BuildPNG(const ImageRGB &img, std::vector<uint8_t> &out, std::string *error = nullptr);
// JPEG of a grey (1) or RGB (3) image.
bool BuildJPEG(const ImageRGB &img, int quality, std::vector<uint8_t> &out, std::string *error = nullptr);

// Writes by the file's extension (.tga, .pcx, .png, .jpg); a PCX is built
// from the nearest palette colours.
bool WriteImage(const std::string &path, const ImageRGB &img, std::string *error = nullptr);

// Readers. TGA: types 2, 3 and 10 at 8, 24 or 32 bits, honouring the
// top-down bit. PNG: any colour type, expanded to 8 bits. JPEG: grey or RGB.
// PCX: 8-bit with its palette. Every failure gives a reason, never a crash.
bool ReadTGA(const std::vector<uint8_t> &file, ImageRGB &out, std::string *error = nullptr);
bool ReadPCX(const std::vector<uint8_t> &file, ImageRGB &out, std::string *error = nullptr);
bool ReadPNG(const std::vector<uint8_t> &file, ImageRGB &out, std::string *error = nullptr);
bool ReadJPEG(const std::vector<uint8_t> &file, ImageRGB &out, std::string *error = nullptr);
// By content: PNG and JPEG signatures, PCX manufacturer byte, else TGA.
bool ReadImage(const std::vector<uint8_t> &file, ImageRGB &out, std::string *error = nullptr);
// A screenshot (PNG or TGA) from disk as 3-channel RGB.
bool ReadScreenshot(const std::string &path, ImageRGB &out, std::string *error = nullptr);

} // namespace kit
