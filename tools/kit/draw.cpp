// 8-bit drawing primitives; everything clips to the image.
#include "kit/draw.h"

#include "kit/font.h"
#include "kit/palette.h"

#include <algorithm>
#include <cstdlib>

namespace kit {

namespace {
// Pixels outside the image are dropped, so FillCircle, Line and Blit can pass coordinates without
// checking them first.
inline void Put(Image8 &img, int x, int y, int c) {
    if (x >= 0 && y >= 0 && x < img.width && y < img.height) img.pixels[size_t(y) * img.width + x] = uint8_t(c);
}
} // namespace

Image8 NewImage(const std::string &name, int width, int height, int fill) {
    Image8 img;
    img.name = name;
    img.width = std::max(width, 0);
    img.height = std::max(height, 0);
    img.pixels.assign(size_t(img.width) * img.height, uint8_t(fill));
    return img;
}

void FillRect(Image8 &img, int x, int y, int w, int h, int colour) {
    // Clipping up front lets the loops write without a test per pixel. With x = -2 and w = 5,
    // columns 0 to 2 are filled; a zero or negative size fills nothing.
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = std::min(x + w, img.width), y1 = std::min(y + h, img.height);
    for (int yy = y0; yy < y1; yy++)
        for (int xx = x0; xx < x1; xx++) img.pixels[size_t(yy) * img.width + xx] = uint8_t(colour);
}

void FrameRect(Image8 &img, int x, int y, int w, int h, int colour) {
    FillRect(img, x, y, w, 1, colour);
    FillRect(img, x, y + h - 1, w, 1, colour);
    FillRect(img, x, y, 1, h, colour);
    FillRect(img, x + w - 1, y, 1, h, colour);
}

void Bevel(Image8 &img, int x, int y, int w, int h, int ramp) {
    // Order decides the corners: the left edge overwrites the top-left pixel, the bottom edge the
    // bottom-left one, and the right edge, drawn last, takes both right-hand corners.
    FillRect(img, x, y, w, h, RampColour(ramp, 7));
    FillRect(img, x, y, w, 1, RampColour(ramp, 12));
    FillRect(img, x, y, 1, h, RampColour(ramp, 11));
    FillRect(img, x, y + h - 1, w, 1, RampColour(ramp, 3));
    FillRect(img, x + w - 1, y, 1, h, RampColour(ramp, 4));
}

// The extra r in the limit rounds the disc out. For r = 2 the limit is 6, so (2, 1) with 5 is
// filled and (2, 2) with 8 is not.
void FillCircle(Image8 &img, int cx, int cy, int r, int colour) {
    for (int y = -r; y <= r; y++)
        for (int x = -r; x <= r; x++)
            if (x * x + y * y <= r * r + r) Put(img, cx + x, cy + y, colour);
}

void Line(Image8 &img, int x0, int y0, int x1, int y1, int colour) {
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    // err tracks the distance from the ideal line, with dy kept negative. Both tests below can
    // pass in one turn, giving a diagonal step: (0, 0) to (2, 1) visits (1, 1) on the way.
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
    for (;;) {
        Put(img, x0, y0, colour);
        if (x0 == x1 && y0 == y1) break;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void Blit(Image8 &dst, const Image8 &src, int x, int y, bool keyed) {
    for (int yy = 0; yy < src.height; yy++)
        for (int xx = 0; xx < src.width; xx++) {
            int c = src.pixels[size_t(yy) * src.width + xx];
            if (keyed && c == kTransparentIndex) continue;
            Put(dst, x + xx, y + yy, c);
        }
}

void DrawGlyph(Image8 &img, int x, int y, int code, int colour, int scale, int shadow) {
    const uint8_t *rows = GlyphRows(code & 255);
    scale = std::max(scale, 1);
    // Pass 0 draws the shadow, moved right and down by one scaled pixel, and pass 1 draws the
    // glyph over it. A negative shadow starts at pass 1.
    for (int pass = shadow >= 0 ? 0 : 1; pass < 2; pass++) {
        int off = pass == 0 ? scale : 0;
        int c = pass == 0 ? shadow : colour;
        for (int gy = 0; gy < 8; gy++)
            for (int gx = 0; gx < 8; gx++)
                if (rows[gy] & (0x80 >> gx)) FillRect(img, x + gx * scale + off, y + gy * scale + off, scale, scale, c);
    }
}

void DrawText(Image8 &img, int x, int y, const std::string &text, int colour, int scale, int shadow) {
    for (size_t i = 0; i < text.size(); i++)
        DrawGlyph(img, x + int(i) * 8 * scale, y, (unsigned char)text[i], colour, scale, shadow);
}

void DrawTextCentred(Image8 &img, int y, const std::string &text, int colour, int scale, int shadow) {
    // Text wider than the image gets a negative start and loses both ends: ten characters at scale
    // 1 in a 64-pixel image start at -8.
    DrawText(img, (img.width - TextWidth(text, scale)) / 2, y, text, colour, scale, shadow);
}

} // namespace kit
