// WAD2/WAD3 writing and reading, miptex records with box-filtered mip levels,
// and the procedural texture styles.
#include "kit/wad.h"

#include "kit/bytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace kit {

// Packs named byte blobs into a WAD archive, turns 8-bit images into the records stored there,
// parses both back, and paints tileable test textures. An image goes through BuildMiptex, which
// appends three reduced levels to its pixels, then TextureLump wraps the record and BuildWad lays
// the lumps out before their directory. Builders report failure by returning an empty vector;
// readers return false, and both fill the optional error text. One Matcher is shared across the
// levels of a record, and MakeTexture takes its randomness from one seeded Rng, so the order of
// draws decides the pixels.
std::vector<uint8_t> BuildWad(const std::vector<WadLump> &lumps, const char *magic, std::string *error) {
    if (strcmp(magic, "WAD2") != 0 && strcmp(magic, "WAD3") != 0) {
        if (error) *error = std::string("unknown WAD magic ") + magic;
        return {};
    }
    for (const auto &l : lumps) {
        if (l.name.empty() || l.name.size() > size_t(kWadNameLength)) {
            if (error) *error = "WAD lump name \"" + l.name + "\" must be 1 to 16 characters";
            return {};
        }
    }
    ByteWriter w;
    w.raw(magic, 4);
    w.u32(uint32_t(lumps.size()));
    size_t dir_at = w.size();
    // Placeholder for the directory offset, which is known only once the lumps are written;
    // patch32 fills it in below.
    w.u32(0);
    std::vector<uint32_t> positions;
    for (const auto &l : lumps) {
        w.align(4);
        // Recorded after the alignment, so the directory points at the data and not at the padding
        // before it.
        positions.push_back(uint32_t(w.size()));
        w.raw(l.data);
    }
    w.align(4);
    w.patch32(dir_at, uint32_t(w.size()));
    for (size_t i = 0; i < lumps.size(); i++) {
        w.u32(positions[i]);
        // Disk length and memory length are the same because lumps are stored uncompressed, which
        // the zero compression byte below also says. The fields of an entry add up to 4 + 4 + 4 +
        // 1 + 1 + 2 + 16 = 32 bytes, the stride ReadWad checks against.
        w.u32(uint32_t(lumps[i].data.size()));
        w.u32(uint32_t(lumps[i].data.size()));
        w.u8(lumps[i].type);
        w.u8(0);
        w.u16(0);
        w.text(lumps[i].name, kWadNameLength);
    }
    return std::move(w.bytes);
}

bool WriteWad(const std::string &path, const std::vector<WadLump> &lumps, const char *magic, std::string *error) {
    auto bytes = BuildWad(lumps, magic, error);
    // Empty can only mean failure: an archive without lumps still has its 12-byte header.
    if (bytes.empty()) return false;
    return WriteFile(path, bytes, error);
}

WadLump PictureLump(const Image8 &img) {
    WadLump l;
    l.name = img.name;
    l.type = kLumpPicture;
    ByteWriter w;
    w.u32(uint32_t(img.width));
    w.u32(uint32_t(img.height));
    w.raw(img.pixels);
    l.data = std::move(w.bytes);
    return l;
}

namespace {

// Nearest-colour lookups repeat a lot while filtering; remember them.
struct Matcher {
    // Held by reference, so the palette must outlive the Matcher. The memo is valid for this
    // palette and this whole_palette setting only.
    const Palette &pal;
    bool whole_palette;
    std::unordered_map<uint32_t, uint8_t> memo;
    uint8_t match(int r, int g, int b, bool bright) {
        // One byte per channel and the bright flag above them. Channels must be 0-255, or they
        // would spill into their neighbour and return another colour's entry.
        uint32_t key = uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(bright) << 24;
        auto it = memo.find(key);
        if (it != memo.end()) return it->second;
        int c;
        // With an own palette no range is reserved for fullbrights, so the flag is ignored. The
        // search stops at 254 so that an averaged opaque block can't turn into the transparent
        // index.
        if (whole_palette)
            c = NearestColour(pal, r, g, b, 0, 254);
        else if (bright)
            c = NearestColour(pal, r, g, b, kFullbrightFirst, 254);
        else
            c = NearestColour(pal, r, g, b);
        memo[key] = uint8_t(c);
        return uint8_t(c);
    }
};

// Each output pixel averages a step x step block of level 0, never of the previous level, so
// rounding to the palette doesn't build up from level to level. Columns or rows left over when the
// size isn't a multiple of step are dropped.
std::vector<uint8_t> Filter(const Image8 &img, int level, Matcher &m) {
    int step = 1 << level;
    int ow = img.width >> level, oh = img.height >> level;
    std::vector<uint8_t> out(size_t(std::max(ow, 0)) * size_t(std::max(oh, 0)));
    // Too few pixels would be read out of bounds below; the result then keeps its expected size,
    // filled with index 0.
    if (img.pixels.size() < size_t(img.width) * size_t(img.height)) return out;
    for (int y = 0; y < oh; y++) {
        for (int x = 0; x < ow; x++) {
            int sr = 0, sg = 0, sb = 0, n = 0, holes = 0, bright = 0;
            for (int dy = 0; dy < step; dy++) {
                for (int dx = 0; dx < step; dx++) {
                    int c = img.pixels[size_t(y * step + dy) * img.width + size_t(x * step + dx)];
                    // Holes are counted but kept out of the sums, so the colour stored under the
                    // transparent index doesn't bleed into the edges of the pattern.
                    if (c == kTransparentIndex) {
                        holes++;
                        continue;
                    }
                    sr += m.pal.r(c);
                    sg += m.pal.g(c);
                    sb += m.pal.b(c);
                    if (c >= kFullbrightFirst) bright++;
                    n++;
                }
            }
            uint8_t c;
            // At level 1 a block has 4 pixels: two holes make it transparent, one hole averages
            // the other three. This test also guarantees n > 0 for the divisions below.
            if (holes * 2 >= step * step)
                c = kTransparentIndex;
            else
                c = m.match((sr + n / 2) / n, (sg + n / 2) / n, (sb + n / 2) / n, bright * 2 > n);
            out[size_t(y) * ow + x] = c;
        }
    }
    return out;
}

bool CheckMipSize(const Image8 &img, std::string *error) {
    // Multiples of 16 make the three halvings exact and leave the smallest level at least 2 x 2.
    if (img.width <= 0 || img.height <= 0 || img.width % 16 || img.height % 16 || img.width > 4096 ||
        img.height > 4096) {
        if (error)
            *error = "texture \"" + img.name + "\" is " + std::to_string(img.width) + "x" + std::to_string(img.height) +
                     ": width and height must be multiples of 16 up to 4096";
        return false;
    }
    if (img.pixels.size() != size_t(img.width) * size_t(img.height)) {
        if (error) *error = "texture \"" + img.name + "\" has the wrong number of pixels";
        return false;
    }
    // One less than the 16-byte field, which leaves room for a terminating zero.
    if (img.name.size() > 15) {
        if (error) *error = "texture name \"" + img.name + "\" is longer than 15 characters";
        return false;
    }
    return true;
}

} // namespace

std::vector<uint8_t> MipLevel(const Image8 &img, int level, const Palette &pal) {
    Matcher m{pal, false, {}};
    // Level 0 and below return the pixels unchanged. Sizes aren't checked here as they are in
    // BuildMiptex.
    if (level <= 0) return img.pixels;
    return Filter(img, level, m);
}

std::vector<uint8_t> BuildMiptex(const Image8 &img, const Palette &pal, bool own_palette, std::string *error) {
    if (!CheckMipSize(img, error)) return {};
    Matcher m{pal, own_palette, {}};
    ByteWriter w;
    w.text(img.name, kWadNameLength);
    w.u32(uint32_t(img.width));
    w.u32(uint32_t(img.height));
    uint32_t size0 = uint32_t(img.width) * uint32_t(img.height);
    uint32_t at = kMiptexHeaderSize;
    for (int i = 0; i < 4; i++) {
        // Offsets count from the start of the record, and each level has a quarter of the pixels
        // of the one before. For 64 x 64 they are 40, 4136, 5160 and 5416. The levels must be
        // written below in this order with exactly these sizes.
        w.u32(at);
        at += size0 >> (2 * i);
    }
    w.raw(img.pixels);
    for (int level = 1; level < 4; level++) w.raw(Filter(img, level, m));
    if (own_palette) {
        w.u16(256);
        w.raw(pal.rgb.data(), pal.rgb.size());
        w.u16(0); // keeps the record 4-aligned
    }
    return std::move(w.bytes);
}

WadLump TextureLump(const Image8 &img, const Palette &pal) {
    WadLump l;
    l.name = img.name;
    l.type = kLumpMiptex;
    // No error text is passed on: if BuildMiptex refuses the image, the lump comes back with empty
    // data.
    l.data = BuildMiptex(img, pal, true);
    return l;
}

bool ReadWad(const std::vector<uint8_t> &file, WadListing &out, std::string *error) {
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    ByteReader r(file);
    out = {};
    out.magic = r.text(4);
    uint32_t count = r.u32();
    uint32_t dir = r.u32();
    if (!r.ok) return fail("file too short for a WAD header");
    if (out.magic != "WAD2" && out.magic != "WAD3") return fail("not a WAD file (magic \"" + out.magic + "\")");
    // Summed in 64 bits so that a huge count or offset can't wrap round and pass. It also bounds
    // the loop below by the size of the file.
    if (uint64_t(dir) + uint64_t(count) * 32 > file.size()) return fail("WAD directory runs past the end of the file");
    r.seek(dir);
    for (uint32_t i = 0; i < count; i++) {
        WadEntry e;
        e.position = r.u32();
        e.disk_length = r.u32();
        e.memory_length = r.u32();
        e.type = uint8_t(r.u8());
        e.compression = uint8_t(r.u8());
        r.u16();
        e.name = r.text(kWadNameLength);
        // Returning here leaves the entries read so far in the output, so callers must use it only
        // on success.
        if (uint64_t(e.position) + e.disk_length > file.size())
            return fail("lump \"" + e.name + "\" lies outside the file");
        out.entries.push_back(e);
    }
    return r.ok || fail("WAD directory truncated");
}

bool ReadMiptex(const uint8_t *data, size_t size, MiptexInfo &out, std::string *error) {
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    ByteReader r(data, size);
    out = {};
    out.name = r.text(kWadNameLength);
    out.width = r.u32();
    out.height = r.u32();
    for (auto &o : out.offsets) o = r.u32();
    if (!r.ok) return fail("miptex header truncated");
    if (out.width == 0 || out.height == 0 || out.width > 4096 || out.height > 4096)
        return fail("miptex \"" + out.name + "\" has a bad size");
    // A zero offset is a valid record, reported as success with empty pixels.
    if (out.offsets[0] == 0) return true; // pixels kept elsewhere (a WAD3 file)
    uint64_t n = uint64_t(out.width) * out.height;
    // Only level 0 is bounded and copied; the other three offsets are handed back as read.
    if (out.offsets[0] + n > size) return fail("miptex \"" + out.name + "\" pixels run past its end");
    out.pixels.assign(data + out.offsets[0], data + out.offsets[0] + n);
    return true;
}

// --- procedural textures ----------------------------------------------------

namespace {

struct Rng {
    uint32_t s;
    explicit Rng(const std::string &seed) : s(2166136261u) {
        // FNV-1a hash of the seed text. The unsigned char keeps bytes above 127 from being
        // sign-extended, which would make the result depend on the platform's char.
        for (unsigned char c : seed) s = (s ^ c) * 16777619u;
        // The xorshift in next() would stay at zero for good if it started there.
        if (!s) s = 1;
    }
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Gives 0 to n - 1. For n <= 0 it returns 0 without advancing the state.
    int range(int n) { return n <= 0 ? 0 : int(next() % uint32_t(n)); }
};

// Smooth value noise on a lattice of `cell` pixels, wrapping at the image size
// so textures tile.
struct Noise {
    int w, h, cell, gw, gh;
    std::vector<float> grid;
    // Draws gw * gh numbers from the shared generator, so the order in which Noise objects are
    // built affects the texture. Lattice values run from 0 to 1.
    Noise(Rng &rng, int w_, int h_, int cell_) : w(w_), h(h_), cell(std::max(cell_, 1)) {
        gw = std::max(1, w / cell);
        gh = std::max(1, h / cell);
        grid.resize(size_t(gw) * gh);
        for (auto &g : grid) g = float(rng.range(1000)) / 999.0f;
    }
    float at(int x, int y) const {
        float fx = float(x) / cell, fy = float(y) / cell;
        int x0 = int(fx), y0 = int(fy);
        float tx = fx - x0, ty = fy - y0;
        // Smoothstep: the slope is zero at the lattice points, which hides the grid. A fraction of
        // 0.25 becomes 0.0625 * 2.5 = 0.156.
        tx = tx * tx * (3 - 2 * tx);
        ty = ty * ty * (3 - 2 * ty);
        // Lattice indices wrap round. With w = 64 and cell = 16 there are 4 columns, so x = 63
        // blends column 3 with column 0 and meets the left edge smoothly.
        auto g = [&](int gx, int gy) { return grid[size_t(((gy % gh) + gh) % gh) * gw + ((gx % gw) + gw) % gw]; };
        float a = g(x0, y0) + (g(x0 + 1, y0) - g(x0, y0)) * tx;
        float b = g(x0, y0 + 1) + (g(x0 + 1, y0 + 1) - g(x0, y0 + 1)) * tx;
        return a + (b - a) * ty;
    }
};

// 17 becomes 32, 16 stays 16, and zero or a negative size becomes 16.
int RoundUp16(int v) { return v <= 0 ? 16 : (v + 15) / 16 * 16; }

} // namespace

bool ParseTextureStyle(const std::string &word, TextureStyle &out) {
    static const std::pair<const char *, TextureStyle> names[] = {
        {"bricks", TextureStyle::Bricks}, {"checker", TextureStyle::Checker}, {"noise", TextureStyle::Noise},
        {"stripes", TextureStyle::Stripes}, {"solid", TextureStyle::Solid}, {"sky", TextureStyle::Sky},
        {"water", TextureStyle::Water},
    };
    // The match is exact and case-sensitive; on failure the output is left untouched.
    for (auto &n : names)
        if (word == n.first) {
            out = n.second;
            return true;
        }
    return false;
}

// These words also go into the seed in MakeTexture, so changing one changes the random textures of
// that style.
const char *TextureStyleName(TextureStyle style) {
    switch (style) {
    case TextureStyle::Bricks: return "bricks";
    case TextureStyle::Checker: return "checker";
    case TextureStyle::Noise: return "noise";
    case TextureStyle::Stripes: return "stripes";
    case TextureStyle::Solid: return "solid";
    case TextureStyle::Sky: return "sky";
    case TextureStyle::Water: return "water";
    }
    return "?";
}

Image8 MakeTexture(const std::string &name, int width, int height, TextureStyle style, int colour) {
    Image8 img;
    img.name = name;
    img.width = RoundUp16(width);
    img.height = RoundUp16(height);
    img.pixels.assign(size_t(img.width) * img.height, 0);
    const int w = img.width, h = img.height;
    Rng rng(name + "/" + TextureStyleName(style));
    auto px = [&](int x, int y) -> uint8_t & { return img.pixels[size_t(y) * w + x]; };
    // Clearing the low four bits gives the first index of the colour's row of 16: 0x4B becomes
    // 0x40. Negative and fullbright colours fall back to the style's default.
    auto ramp_of = [&](int fallback) { return colour >= 0 && colour < kFullbrightFirst ? colour & 0xF0 : fallback; };

    switch (style) {
    case TextureStyle::Bricks: {
        int ramp = ramp_of(kRust);
        int bh = std::max(4, h / 8), bw = bh * 2;
        Noise grain(rng, w, h, 4);
        for (int y = 0; y < h; y++) {
            int row = y / bh;
            int shift = (row & 1) ? bw / 2 : 0;
            for (int x = 0; x < w; x++) {
                // Odd rows are shifted by half a brick. Wrapping before the division gives a brick
                // cut by the right edge the same number, and so the same shade, where it continues
                // on the left.
                int bx = (x + shift) % w;
                bool mortar = y % bh == bh - 1 || bx % bw == bw - 1;
                if (mortar) {
                    px(x, y) = uint8_t(RampColour(kGrey, 5));
                    continue;
                }
                // Each brick gets its own shade; the grain varies it a little.
                uint32_t brick = uint32_t(row * 131 + (bx / bw) * 17);
                // The top bits of a multiplicative hash give 0-3 per brick, the grain adds -1 to
                // 2, so shades run from 5 to 11, or 13 on a lit edge.
                int shade = 6 + int((brick * 2654435761u >> 28) % 4) + int(grain.at(x, y) * 3) - 1;
                if (y % bh == 0 || bx % bw == 0) shade += 2; // lit top and left edges
                px(x, y) = uint8_t(RampColour(ramp, shade));
            }
        }
        break;
    }
    case TextureStyle::Checker: {
        int ramp = ramp_of(kGrey);
        int sq = std::max(8, std::min(w, h) / 4);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) px(x, y) = uint8_t(RampColour(ramp, ((x / sq + y / sq) & 1) ? 11 : 5));
        break;
    }
    case TextureStyle::Noise: {
        int ramp = ramp_of(kBrown);
        Noise coarse(rng, w, h, 16), fine(rng, w, h, 4);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // The weights add up to 1, so v stays within 0-1 and the shade within 3-13.
                float v = 0.7f * coarse.at(x, y) + 0.3f * fine.at(x, y);
                px(x, y) = uint8_t(RampColour(ramp, 3 + int(v * 10)));
            }
        break;
    }
    case TextureStyle::Stripes: {
        int ramp = ramp_of(kSteel);
        int band = std::max(4, h / 8);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                int b = y % band;
                int shade = (y / band) & 1 ? 9 : 5;
                if (b == 0) shade += 3;
                px(x, y) = uint8_t(RampColour(ramp, shade));
            }
        break;
    }
    case TextureStyle::Solid: {
        // Unlike the other styles this takes the colour as an exact palette index, fullbrights
        // included.
        int c = colour >= 0 && colour < 256 ? colour : RampColour(kGrey, 8);
        std::fill(img.pixels.begin(), img.pixels.end(), uint8_t(c));
        break;
    }
    case TextureStyle::Sky: {
        // Left half: the cloud layer drawn over the right half, with index 0
        // where it is clear; right half: the distant sky.
        int ramp = ramp_of(kBlue);
        int half = w / 2;
        Noise clouds(rng, half, h, std::max(4, h / 8)), detail(rng, half, h, 4);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                if (x < half) {
                    float v = 0.75f * clouds.at(x, y) + 0.25f * detail.at(x, y);
                    // Noise below 0.5 is clear; above it the shade climbs from 8 towards 15, for
                    // example v = 0.75 gives 8 + 3 = 11.
                    px(x, y) = v < 0.5f ? 0 : uint8_t(RampColour(kGrey, 8 + int((v - 0.5f) * 14)));
                } else {
                    // Reuses the cloud field moved by half its width, so the two layers don't line
                    // up.
                    float v = clouds.at(x - half + half / 2, y);
                    px(x, y) = uint8_t(RampColour(ramp, 5 + int(v * 6)));
                }
            }
        break;
    }
    case TextureStyle::Water: {
        int ramp = ramp_of(kBlue);
        const double k = 2 * M_PI;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // Whole numbers of waves across and down make the image tile. The sum lies within
                // -2 to 2, which gives shades 2 to 10.
                double v = sin(k * x / w * 2 + 2 * sin(k * y / h)) + sin(k * y / h * 3 + sin(k * x / w * 2));
                px(x, y) = uint8_t(RampColour(ramp, 6 + int(std::lround(v * 2.2))));
            }
        break;
    }
    }
    if (!name.empty() && name[0] == '{') {
        // Transparent textures: the pattern's gaps become index 255 (mortar,
        // the dark squares or bands), other styles get a grate of holes.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                bool hole;
                uint8_t c = px(x, y);
                switch (style) {
                // Mortar is recognised by its colour index, so this must stay the same as the
                // value drawn above; the checker and stripe sizes below likewise repeat the
                // drawing formulas.
                case TextureStyle::Bricks: hole = c == RampColour(kGrey, 5); break;
                case TextureStyle::Checker: {
                    int sq = std::max(8, std::min(w, h) / 4);
                    hole = !((x / sq + y / sq) & 1);
                    break;
                }
                case TextureStyle::Stripes: hole = !((y / std::max(4, h / 8)) & 1); break;
                // Bars 2 pixels wide around 6 x 6 holes. An 8 x 8 block has 36 holes of 64, so
                // Filter makes level 3 of such a texture wholly transparent.
                default: hole = (x % 8) >= 2 && (y % 8) >= 2; break;
                }
                if (hole) px(x, y) = kTransparentIndex;
            }
    }
    return img;
}

} // namespace kit
