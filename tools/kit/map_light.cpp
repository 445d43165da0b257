// Lightmaps for the map compiler: one sample every 16 texture units on every
// face that is neither sky nor liquid, lit by the point lights with linear
// distance falloff, shadows traced through the world's hull-0 tree, and up to
// four light styles per face.
#include "kit/map_internal.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace kit::mapc {

namespace {

// The engine's lightmap block allocator (a skyline per 128-texel block), run
// here to tell whether the map's lightmaps fit in its blocks.
struct BlockAllocator {
    std::vector<std::array<int, kMapLightmapBlock>> blocks;

    void Alloc(int w, int h) {
        if (w > kMapLightmapBlock || h > kMapLightmapBlock) {
            blocks.emplace_back();
            blocks.back().fill(kMapLightmapBlock);
            return;
        }
        for (auto &sky : blocks)
            if (TryBlock(sky, w, h)) return;
        blocks.emplace_back();
        blocks.back().fill(0);
        TryBlock(blocks.back(), w, h);
    }

    static bool TryBlock(std::array<int, kMapLightmapBlock> &sky, int w, int h) {
        int best = kMapLightmapBlock, best_x = -1;
        for (int x = 0; x <= kMapLightmapBlock - w; x++) {
            int top = 0, i = 0;
            for (; i < w; i++) {
                if (sky[x + i] >= best) break;
                top = std::max(top, sky[x + i]);
            }
            if (i == w) { best = top; best_x = x; }
        }
        if (best_x < 0 || best + h > kMapLightmapBlock) return false;
        for (int i = 0; i < w; i++) sky[best_x + i] = best + h;
        return true;
    }
};

uint8_t Byte(double v) { return uint8_t(std::max(0.0, std::min(255.0, std::floor(v + 0.5)))); }

} // namespace

bool LightFaces(const Tree &world, std::vector<Face> &faces, const std::vector<Light> &lights, double minlight,
                LightOutput &out, std::vector<std::string> &warnings, std::string &error) {
    BlockAllocator alloc;
    bool warned_styles = false;
    for (auto &l : lights)
        if (l.colour[0] != 1 || l.colour[1] != 1 || l.colour[2] != 1) out.coloured = true;

    for (Face &f : faces) {
        for (int &s : f.styles) s = 255;
        f.light_ofs = -1;
        if (IsSpecialTexture(f.texture)) continue;
        int smax = f.extents[0] / 16 + 1, tmax = f.extents[1] / 16 + 1;
        if (smax > 256 || tmax > 256) {
            error = "a lightmap larger than 256 samples";
            return false;
        }
        int count = smax * tmax;
        double sign = f.side ? -1 : 1;
        int sa, ss, ta, ts;
        TextureAxes(f.axis, sa, ss, ta, ts);

        // Lights that can reach some part of the face from its front.
        std::vector<const Light *> near;
        for (auto &l : lights) {
            double front = (l.origin[f.axis] - f.dist) * sign;
            if (front <= 0) continue;
            double d2 = 0;
            for (int k = 0; k < 3; k++) {
                double c = std::max(f.rect.lo[k], std::min(f.rect.hi[k], l.origin[k]));
                d2 += (c - l.origin[k]) * (c - l.origin[k]);
            }
            if (d2 < l.level * l.level) near.push_back(&l);
        }

        // Sample points: on the face grid, kept a little inside the face and
        // one unit in front of it so the shadow trace starts in open space.
        std::vector<std::array<double, 3>> points(count);
        for (int j = 0; j < tmax; j++)
            for (int i = 0; i < smax; i++) {
                auto &p = points[j * smax + i];
                p[f.axis] = f.dist + sign;
                double s = f.tex_mins[0] + 16.0 * i, t = f.tex_mins[1] + 16.0 * j;
                p[sa] = s * ss;
                p[ta] = t * ts;
                for (int k : {sa, ta}) {
                    double inset = std::min(1.0, (f.rect.hi[k] - f.rect.lo[k]) / 2);
                    p[k] = std::max(f.rect.lo[k] + inset, std::min(f.rect.hi[k] - inset, p[k]));
                }
            }

        std::map<int, std::vector<std::array<double, 3>>> by_style;
        std::vector<int> order{0};
        by_style[0].assign(count, {minlight, minlight, minlight});
        for (const Light *l : near) {
            std::vector<std::array<double, 3>> *acc = nullptr;
            for (int i = 0; i < count; i++) {
                const auto &p = points[i];
                double d[3] = {l->origin[0] - p[0], l->origin[1] - p[1], l->origin[2] - p[2]};
                double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                if (dist >= l->level) continue;
                double cosine = dist > 0 ? d[f.axis] * sign / dist : 1;
                if (cosine <= 0) continue;
                if (SegmentBlocked(world, p.data(), l->origin)) continue;
                double add = (l->level - dist) * cosine;
                if (!acc) {
                    auto it = by_style.find(l->style);
                    if (it == by_style.end()) {
                        if (order.size() >= 4) {
                            if (!warned_styles) warnings.push_back("a face is lit by more than 4 light styles; the rest are dropped");
                            warned_styles = true;
                            break;
                        }
                        order.push_back(l->style);
                        it = by_style.emplace(l->style, std::vector<std::array<double, 3>>(count, {0, 0, 0})).first;
                    }
                    acc = &it->second;
                }
                for (int c = 0; c < 3; c++) (*acc)[i][c] += add * l->colour[c];
            }
        }

        f.light_ofs = int(out.mono.size());
        for (size_t k = 0; k < order.size(); k++) {
            f.styles[k] = order[k];
            for (auto &v : by_style[order[k]]) {
                out.mono.push_back(Byte((v[0] + v[1] + v[2]) / 3));
                for (int c = 0; c < 3; c++) out.rgb.push_back(Byte(v[c]));
            }
        }
        out.samples += count * int(order.size());
        alloc.Alloc(smax, tmax);
    }
    out.blocks = int(alloc.blocks.size());
    return true;
}

} // namespace kit::mapc
