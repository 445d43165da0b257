// Warped surfaces: sky and liquid faces are cut at map load into small convex
// polygons on a grid of gl_subdivide_size units, so the per-vertex warp and
// scrolling of the renderer look smooth without tessellating every frame.
#pragma once

#include "core/cvar.h"

#include <array>

struct msurface;

enum { MAX_WARP_VERTS = 60, WARP_SINE_SIZE = 256 };

// Gathers the face's vertices (of loadmodel) in edge order and builds its
// polygon list with R_SubdividePolygon.
void R_SubdivideSurface(msurface *surface);

// Splits a polygon of `count` points (x, y, z each) until no piece spans a
// grid line by 8 units or more, adding each piece to the surface's polygons.
void R_SubdividePolygon(msurface *surface, int count, const float *vertices);

// 8 sin(2 pi i / 256): the ripple every warped texture coordinate takes.
extern const std::array<float, WARP_SINE_SIZE> warp_sine_table;

// The table entry at the integer part of x * 256 / (2 pi), wrapped to 0..255.
// Non-finite or huge x is clamped before it becomes an index.
inline float R_Warp(double x) {
    return warp_sine_table[Cvar_Truncate(x * 40.74365894697049) & (WARP_SINE_SIZE - 1)];
}
