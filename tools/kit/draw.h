// Simple 8-bit drawing for the pictures the kit makes: rectangles, bevelled
// panels, discs, blits and text in the console font at any whole scale.
#pragma once

#include "kit/kit.h"

#include <string>

namespace kit {

Image8 NewImage(const std::string &name, int width, int height, int fill = 0);
void FillRect(Image8 &img, int x, int y, int w, int h, int colour);
void FrameRect(Image8 &img, int x, int y, int w, int h, int colour);
// A raised panel on ramp `ramp`: mid-shade face, light top-left, dark bottom-right.
void Bevel(Image8 &img, int x, int y, int w, int h, int ramp);
void FillCircle(Image8 &img, int cx, int cy, int r, int colour);
void Line(Image8 &img, int x0, int y0, int x1, int y1, int colour);
// Copies `src` at (x, y); index 255 in the source is skipped when `keyed`.
void Blit(Image8 &dst, const Image8 &src, int x, int y, bool keyed = true);

// Glyphs 8 x scale pixels square; `shadow` >= 0 adds a one-pixel (scaled) drop shadow.
void DrawGlyph(Image8 &img, int x, int y, int code, int colour, int scale = 1, int shadow = -1);
void DrawText(Image8 &img, int x, int y, const std::string &text, int colour, int scale = 1, int shadow = -1);
// Text centred horizontally in the image with its top at y.
void DrawTextCentred(Image8 &img, int y, const std::string &text, int colour, int scale = 1, int shadow = -1);
inline int TextWidth(const std::string &text, int scale = 1) { return int(text.size()) * 8 * scale; }

} // namespace kit
