// A generated map description for tests and benchmarks: a grid of rooms with
// pillars, stairs to a ledge, water pools and lights, joined by corridors, one
// of them closed by a door; optionally open to the sky, with a sky box.
#include "kit/map.h"

#include <cstdarg>
#include <cstdio>

namespace kit {

namespace {

void Line(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Line(std::string &out, const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out += buf;
    out += '\n';
}

} // namespace

std::string GenerateMapDescription(const MapGenParams &p) {
    const int s = p.room_size < 128 ? 128 : p.room_size;
    const int wall = 16, corridor = 128, height = 256;
    const int pitch = s + 2 * wall + corridor;
    const int nx = p.rooms_x < 1 ? 1 : p.rooms_x, ny = p.rooms_y < 1 ? 1 : p.rooms_y;
    std::string d;
    Line(d, "# generated: %d x %d rooms of %d units", nx, ny, s);
    Line(d, "worldspawn \"message\" \"Generated grid\"");
    if (!p.sky_box.empty()) Line(d, "key sky \"%s\"", p.sky_box.c_str());
    Line(d, "texture floor1 64 64 checker");
    Line(d, "texture brick1 64 32 bricks");
    for (int j = 0; j < ny; j++)
        for (int i = 0; i < nx; i++) {
            int x = i * pitch, y = j * pitch, room = j * nx + i;
            Line(d, "room %d %d 0 %d %d %d brick1 bottom=floor1 top=%s", x, y, x + s, y + s, height,
                 p.sky ? "sky1" : "ceil1");
            int n = p.pillars;
            for (int a = 0; a < n; a++)
                for (int b = 0; b < n; b++) {
                    int px = x + (a + 1) * s / (n + 1) - 16, py = y + (b + 1) * s / (n + 1) - 16;
                    Line(d, "box %d %d 0 %d %d %d stone1", px, py, px + 32, py + 32, height);
                }
            // Stairs along the south wall up to a ledge in the south-east corner.
            Line(d, "stairs %d %d 0 %d %d 64 4 +x step1", x + s / 2 - 96, y, x + s / 2 + 32, y + 48);
            Line(d, "box %d %d 0 %d %d 64 stone1", x + s / 2 + 32, y, x + s, y + 64);
            if (p.pools && room % 2 == 1) {
                int px = x + s / 2 - 64, py = y + s - 112;
                Line(d, "box %d %d -80 %d %d -16 stone1", px - 16, py - 16, px + 144, py + 96);
                Line(d, "air %d %d -8 %d %d 0", px, py, px + 128, py + 80);
                Line(d, "water %d %d -64 %d %d -8 *water1", px, py, px + 128, py + 80);
            }
            if (p.lights) {
                // Off the grid lines, so no light ends up inside a pillar.
                Line(d, "light %d %d %d 350", x + s / 2 + s / (2 * (n + 1)), y + s / 2 + s / (2 * (n + 1)), height - 32);
                if (room % 3 == 2) Line(d, "light %d %d %d 200 1", x + s / (2 * (n + 1)), y + s / (2 * (n + 1)), height / 2);
            }
        }
    // Corridors east and north, each carved through both rooms' walls.
    for (int j = 0; j < ny; j++)
        for (int i = 0; i < nx; i++) {
            int x = i * pitch, y = j * pitch, c = s / 2;
            if (i + 1 < nx) {
                Line(d, "room %d %d 0 %d %d 128 brick1 bottom=floor1", x + s + wall, y + c - 48,
                     x + pitch - wall, y + c + 48);
                Line(d, "air %d %d 0 %d %d 128", x + s, y + c - 48, x + pitch, y + c + 48);
            }
            if (j + 1 < ny) {
                Line(d, "room %d %d 0 %d %d 128 brick1 bottom=floor1", x + c - 48, y + s + wall,
                     x + c + 48, y + pitch - wall);
                Line(d, "air %d %d 0 %d %d 128", x + c - 48, y + s, x + c + 48, y + pitch);
            }
        }
    if (nx > 1) {
        int x = s + wall, c = s / 2;
        Line(d, "begin func_door \"angle\" \"-1\" \"speed\" \"100\"");
        Line(d, "box %d %d 0 %d %d 128 door1", x + 48, c - 48, x + 56, c + 48);
        Line(d, "end");
    }
    Line(d, "entity info_player_start %d %d 24 \"angle\" \"0\"", 48, s / 2);
    return d;
}

} // namespace kit
