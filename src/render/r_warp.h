// Warped surfaces: sky and liquid faces are cut at map load into small convex
// polygons on a grid of gl_subdivide_size units, so the per-vertex warp and
// scrolling of the renderer look smooth without tessellating every frame.
#pragma once

struct msurface;

enum { MAX_WARP_VERTS = 60 };

// Gathers the face's vertices (of loadmodel) in edge order and builds its
// polygon list with R_SubdividePolygon.
void R_SubdivideSurface(msurface *surface);

// Splits a polygon of `count` points (x, y, z each) until no piece spans a
// grid line by 8 units or more, adding each piece to the surface's polygons.
void R_SubdividePolygon(msurface *surface, int count, const float *vertices);
