// Replacement-image decoders: TGA, PCX, PNG and JPEG from bytes in memory to
// 32-bit RGBA (red first, top row first), plus the stream readers the texture
// manager's search (Img_Load) calls for the file it found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Largest image any decoder accepts (width x height); checked before the
// pixels are allocated. Uploads are at most 1024 x 1024, so 4096 x 4096 is
// plenty, and a small run-length file cannot make the decoder take more than
// 64 MB. Fuzz targets lower it to keep each run small.
extern int64_t img_max_pixels;
enum { IMG_DEFAULT_MAX_PIXELS = 4096 * 4096 };

// Each decoder answers malloc'd width x height x 4 bytes (the caller frees
// them) and sets *width and *height, or prints why the data was refused and
// answers null. `path` only names the image in messages. A TGA of a type or
// depth the engine does not take ends the current game (Host_Error), as any
// other unusable replacement texture would leave the level without it.
uint8_t *Img_DecodeTGA(const uint8_t *data, size_t size, const char *path, int *width, int *height);
uint8_t *Img_DecodePCX(const uint8_t *data, size_t size, const char *path, int *width, int *height);
uint8_t *Img_DecodePNG(const uint8_t *data, size_t size, const char *path, int *width, int *height);
uint8_t *Img_DecodeJPEG(const uint8_t *data, size_t size, const char *path, int *width, int *height);

// The readers over an open stream positioned at the file's first byte and
// holding `length` bytes (what FS_OpenStream answers; inside a pack the entry
// ends before the stream does). Each reads the entry, closes the stream on
// every path, decodes it and on success sets last_image_width and
// last_image_height (models/texman.h).
uint8_t *LoadTGA(FILE *stream, int length, const char *path);
uint8_t *Img_ReadPCX(FILE *stream, int length, const char *path);
uint8_t *Img_ReadPNG(FILE *stream, int length, const char *path);
uint8_t *Img_ReadJPEG(FILE *stream, int length, const char *path);

// Shared by the readers: the pixel buffer for a checked size (null with a
// message naming `path` when the size is 0, negative or above the limit).
uint8_t *Img_AllocPixels(int64_t width, int64_t height, const char *path, const char *who);
// Reads `length` bytes of the stream into a malloc'd block and closes the
// stream; null with a message when the length is bad or the read falls short.
uint8_t *Img_ReadEntry(FILE *stream, int length, const char *path, const char *who);
