// The kit's own 8x8 console font and the 128x128 "conchars" glyph sheet built
// from it: codes 0-127 in white, 128-255 the same shapes in gold (the coloured
// set), with the cursor, separator and slider glyphs the engine draws.
#pragma once

#include "kit/kit.h"

#include <cstdint>
#include <string>

namespace kit {

// Eight rows of one glyph, bit 7 the leftmost pixel. Codes outside 0-255 give
// a blank glyph.
const uint8_t *GlyphRows(int code);

// The "conchars" sheet: 16 x 16 cells of 8 x 8, cell (c mod 16, c / 16) for
// code c. Index 0 is the background (the engine makes it transparent); glyphs
// carry a dark one-pixel shadow so they read on light backgrounds too.
Image8 MakeConchars();

} // namespace kit
