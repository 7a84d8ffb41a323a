// The bitmaps: ground and water with their mip levels, the sky, the three
// trees, the gate's lattice and banner, the car's parts, the head-up display
// strips and the menu and lobby backgrounds.
//
// The game turns one exact colour transparent in several of them (pure white
// for the trees and the display strips, pure black for the gate). The
// device's 16-bit formats round a channel above 247 up to full and one below 8
// down to zero, so the opaque parts keep away from those corners.
#include <algorithm>
#include <cmath>

#include "tools/datagen/datagen.h"

namespace {

constexpr float kTau = 6.2831853f;
const Rgb kWhite{255, 255, 255};

// Film grain, so the 16-bit textures the device makes do not band.
void Grain(Picture& pic, uint32_t seed, float amount) {
    Rng rng(seed);
    for (int y = 0; y < pic.Height(); ++y) {
        for (int x = 0; x < pic.Width(); ++x) {
            const float d = static_cast<float>(rng.Uniform() - 0.5) * amount;
            Rgb& p = pic.At(x, y);
            p = {p.R + d, p.G + d, p.B + d};
        }
    }
}

// Keeps every pixel but the key colour clear of it after a 16-bit conversion.
void KeepOffWhite(Picture& pic) {
    for (int y = 0; y < pic.Height(); ++y) {
        for (int x = 0; x < pic.Width(); ++x) {
            Rgb& p = pic.At(x, y);
            const bool key = p.R == 255 && p.G == 255 && p.B == 255;
            p = {std::clamp(p.R, 0.0f, 255.0f), std::clamp(p.G, 0.0f, 255.0f),
                 std::clamp(p.B, 0.0f, 255.0f)};
            if (!key && std::min({p.R, p.G, p.B}) > 236) {
                p = Scale(p, 236.0f / std::min({p.R, p.G, p.B}));
            }
        }
    }
}
void KeepOffBlack(Picture& pic) {
    for (int y = 0; y < pic.Height(); ++y) {
        for (int x = 0; x < pic.Width(); ++x) {
            Rgb& p = pic.At(x, y);
            const bool key = p.R == 0 && p.G == 0 && p.B == 0;
            p = {std::clamp(p.R, 0.0f, 255.0f), std::clamp(p.G, 0.0f, 255.0f),
                 std::clamp(p.B, 0.0f, 255.0f)};
            if (!key && std::max({p.R, p.G, p.B}) < 24) {
                p = {std::max(p.R, 24.0f), std::max(p.G, 24.0f), std::max(p.B, 24.0f)};
            }
        }
    }
}

// Signed distance to a rounded rectangle (negative inside).
float RoundRectDistance(float x, float y, float x0, float y0, float x1, float y1, float r) {
    const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const float hx = (x1 - x0) / 2 - r, hy = (y1 - y0) / 2 - r;
    const float dx = std::max(std::fabs(x - cx) - hx, 0.0f);
    const float dy = std::max(std::fabs(y - cy) - hy, 0.0f);
    const float outside = std::hypot(dx, dy);
    const float inside = std::min(std::max(std::fabs(x - cx) - hx, std::fabs(y - cy) - hy), 0.0f);
    return outside + inside - r;
}

// A see-through panel with a light rim, for the menu pages.
void GlassPanel(Picture& pic, int x0, int y0, int x1, int y1, float opacity) {
    for (int y = y0 - 2; y <= y1 + 2; ++y) {
        for (int x = x0 - 2; x <= x1 + 2; ++x) {
            const float d = RoundRectDistance(x + 0.5f, y + 0.5f, x0, y0, x1, y1, 10);
            const float inside = Clamp01(0.5f - d);
            const float t = static_cast<float>(y - y0) / std::max(1, y1 - y0);
            pic.Blend(x, y, Mix(Rgb{18, 36, 82}, Rgb{10, 22, 56}, t), inside * opacity);
            const float rim = Clamp01(1 - std::fabs(d + 0.5f)) * 0.55f;
            pic.Blend(x, y, Rgb{150, 190, 245}, rim);
        }
    }
}

void SaveMips(const Picture& top, const std::string& dir, const std::vector<std::string>& names) {
    Picture level = top;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            level = level.Halved();
        }
        SaveBmp24(level, dir + "/" + names[i]);
    }
}

// ---- Ground and water ---------------------------------------------------------

Picture Grass() {
    constexpr int kSize = 256;
    Picture pic(kSize, kSize);
    const Rgb dark{46, 84, 28}, mid{84, 126, 42}, light{128, 162, 60}, dry{146, 140, 74};
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const float broad = TileFbm(x / 64.0f, y / 64.0f, 4, 4, 11u);
            const float patches = TileFbm(x / 32.0f, y / 32.0f, 8, 3, 12u);
            const float blades = TileNoise(x / 2.0f, y / 4.0f, 128, 13u) * 0.6f +
                                 TileNoise(x / 4.0f, y / 2.0f, 64, 14u) * 0.4f;
            // The tile repeats 20 times across the course: its own large
            // features stay faint, or they show as a grid of patches.
            Rgb c = Mix(Mix(dark, mid, 0.45f), mid, SmoothStep(0.2f, 0.8f, broad));
            c = Mix(c, light, SmoothStep(0.55f, 0.95f, blades) * 0.7f);
            c = Mix(c, dark, SmoothStep(0.5f, 0.1f, blades) * 0.5f);
            c = Mix(c, dry, SmoothStep(0.6f, 0.85f, patches) * 0.18f);
            pic.At(x, y) = c;
        }
    }
    // Clover and a few small flowers, soft-edged and close to the grass's own
    // colours: a texel is five units, so right below the car a hard bright
    // speck magnifies into a square.
    Rng rng(15u);
    const Rgb flowers[] = {{150, 150, 70}, {136, 146, 112}, {128, 110, 120}, {92, 140, 48}};
    for (int i = 0; i < 140; ++i) {
        const int cx = rng.Range(kSize), cy = rng.Range(kSize);
        const Rgb c = flowers[rng.Range(4)];
        const float r = 1.2f + static_cast<float>(rng.Range(2)) * 0.6f;
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const float w = SmoothStep(r, r * 0.3f, std::sqrt(float(dx * dx + dy * dy)));
                if (w > 0) {
                    Rgb& p = pic.At((cx + dx + kSize) % kSize, (cy + dy + kSize) % kSize);
                    p = Mix(p, c, 0.45f * w);
                }
            }
        }
    }
    Grain(pic, 16u, 6);
    return pic;
}

Picture Water() {
    constexpr int kSize = 256;
    Picture pic(kSize, kSize);
    const Rgb deep{18, 58, 92}, shallow{38, 102, 132}, crest{150, 196, 214};
    // Whole numbers of waves across the tile, so it repeats without a seam.
    const int waves[][2] = {{3, 1}, {-2, 3}, {5, -2}, {1, 6}, {-7, 4}};
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            float h = 0;
            for (int k = 0; k < 5; ++k) {
                const float phase = kTau * (waves[k][0] * x + waves[k][1] * y) / kSize + k;
                h += std::sin(phase) / (1.0f + 0.4f * k);
            }
            h = h / 3.2f + (TileFbm(x / 32.0f, y / 32.0f, 8, 3, 21u) - 0.5f) * 0.8f;
            Rgb c = Mix(deep, shallow, Clamp01(0.5f + 0.45f * h));
            c = Mix(c, crest, SmoothStep(0.55f, 0.95f, h) * 0.6f);
            pic.At(x, y) = c;
        }
    }
    Grain(pic, 22u, 4);
    return pic;
}

// ---- Sky -----------------------------------------------------------------------
//
// Mapped onto the dome with u around it and v from the zenith (0) to a little
// below the horizon (1): elevation = 90 - 96 v degrees.

Picture Sky() {
    constexpr int kW = 512, kH = 256;
    Picture pic(kW, kH);
    const Rgb zenith{38, 86, 168}, horizon{172, 204, 232}, haze{196, 210, 220};
    for (int y = 0; y < kH; ++y) {
        const float elev = 90 - 96 * (y + 0.5f) / kH;
        const float e = elev * kTau / 360;
        Rgb base = Mix(horizon, zenith, std::pow(Clamp01(elev / 90), 0.55f));
        if (elev < 3) {
            base = Mix(base, haze, SmoothStep(3, -2, elev));
        }
        for (int x = 0; x < kW; ++x) {
            const float az = kTau * (x + 0.5f) / kW;
            Rgb c = base;
            if (elev > 1) {
                // Clouds on a flat layer above, seen in perspective.
                const float dist = std::min(1.0f / std::tan(e), 14.0f);
                const float px = std::cos(az) * dist * 2.2f + 40,
                            pz = std::sin(az) * dist * 2.2f + 40;
                const float n = TileFbm(px, pz, 256, 5, 31u, 0.55f);
                // Thinning out towards the zenith, where the dome's columns meet.
                const float cover = SmoothStep(0.48f, 0.72f, n) * SmoothStep(1, 14, elev) *
                                    SmoothStep(84, 56, elev);
                const float shade = SmoothStep(0.5f, 0.85f, n);
                const Rgb cloud = Mix(Rgb{246, 246, 250}, Rgb{176, 184, 200}, shade * 0.8f);
                c = Mix(c, cloud, cover);
            }
            pic.At(x, y) = c;
        }
    }
    // Near the zenith every column of the picture meets in one point of the
    // dome: the rows there must not vary along u, or the pole shows a pinch.
    const Picture clean = pic;
    Grain(pic, 32u, 3);
    for (int y = 0; y < kH; ++y) {
        const float elev = 90 - 96 * (y + 0.5f) / kH;
        const float calm = SmoothStep(70, 84, elev);
        if (calm <= 0) {
            continue;
        }
        Rgb mean{0, 0, 0};
        for (int x = 0; x < kW; ++x) {
            const Rgb& c = clean.At(x, y);
            mean = {mean.R + c.R / kW, mean.G + c.G / kW, mean.B + c.B / kW};
        }
        for (int x = 0; x < kW; ++x) {
            pic.At(x, y) = Mix(pic.At(x, y), mean, calm);
        }
    }
    return pic;
}

// ---- Trees ------------------------------------------------------------------------
//
// Each maps onto a billboard 640 wide and 800 high standing on its foot, so a
// pixel is 2.5 units wide and 3.125 high: round shapes are drawn 1.25 times
// wider than high in pixels.

constexpr int kTreeSize = 256;
constexpr float kTreeAspect = 1.25f;

struct Blob {
    float X, Y, R;
};

// A crown of leafy blobs, lit from the upper left; writes opaque pixels only.
void Crown(Picture& pic, const std::vector<Blob>& blobs, Rgb shadow, Rgb mid, Rgb lit,
           uint32_t seed, float leafScale) {
    for (int y = 0; y < kTreeSize; ++y) {
        for (int x = 0; x < kTreeSize; ++x) {
            float best = -1e9f, nx = 0, ny = 0;
            for (const Blob& b : blobs) {
                const float dx = (x - b.X) / (b.R * kTreeAspect), dy = (y - b.Y) / b.R;
                const float f = 1 - std::sqrt(dx * dx + dy * dy);
                if (f > best) {
                    best = f;
                    nx = dx;
                    ny = dy;
                }
            }
            const float leaf = TileNoise(x / leafScale, y / leafScale, 1024, seed);
            const float leaf2 =
                TileNoise(x / (leafScale * 2.7f), y / (leafScale * 2.7f), 1024, seed + 1);
            if (best + 0.35f * (leaf - 0.5f) + 0.2f * (leaf2 - 0.5f) <= 0) {
                continue;
            }
            float light = Clamp01(0.55f - 0.45f * nx - 0.55f * ny);
            light *= 0.75f + 0.35f * leaf;
            // Deeper inside the crown and lower down it is darker.
            light *= 0.8f + 0.25f * Clamp01(1 - best) - 0.2f * (y / static_cast<float>(kTreeSize));
            Rgb c = light < 0.5f ? Mix(shadow, mid, light * 2) : Mix(mid, lit, (light - 0.5f) * 2);
            if (leaf > 0.8f) {
                c = Mix(c, lit, 0.4f);
            }
            pic.At(x, y) = c;
        }
    }
}

// A tapering trunk from the foot (bottom row) up to topY, with bark.
void Trunk(Picture& pic, float cx, int topY, float baseHalf, float topHalf, Rgb bark, Rgb dark,
           uint32_t seed, bool birch) {
    for (int y = topY; y < kTreeSize; ++y) {
        const float t = static_cast<float>(y - topY) / (kTreeSize - topY);
        const float half = topHalf + (baseHalf - topHalf) * t * t +
                           (y > kTreeSize - 12 ? (y - (kTreeSize - 12)) * 0.5f : 0);
        const float wobble = std::sin(y * 0.05f) * 1.5f;
        for (int x = static_cast<int>(cx + wobble - half);
             x <= static_cast<int>(cx + wobble + half); ++x) {
            if (x < 0 || x >= kTreeSize) {
                continue;
            }
            const float across = (x - (cx + wobble)) / std::max(half, 1.0f);
            const float round = Clamp01(0.65f - 0.55f * across);
            const float grain = TileNoise(x / 1.5f, y / 7.0f, 1024, seed);
            Rgb c = Mix(dark, bark, round * (0.7f + 0.4f * grain));
            if (birch && TileNoise(x / 3.0f, y / 2.0f, 1024, seed + 5) > 0.78f) {
                c = Mix(c, Rgb{40, 36, 34}, 0.85f);
            }
            pic.At(x, y) = c;
        }
    }
}

// A straight branch from (x0, y0) to (x1, y1) of the given half thickness.
void Branch(Picture& pic, float x0, float y0, float x1, float y1, float half, Rgb c) {
    const int steps = static_cast<int>(std::hypot(x1 - x0, y1 - y0)) + 1;
    for (int i = 0; i <= steps; ++i) {
        const float t = static_cast<float>(i) / steps;
        const float x = x0 + (x1 - x0) * t, y = y0 + (y1 - y0) * t;
        const float h = half * (1 - 0.6f * t);
        for (int dy = static_cast<int>(-h); dy <= static_cast<int>(h); ++dy) {
            for (int dx = static_cast<int>(-h); dx <= static_cast<int>(h); ++dx) {
                const int px = static_cast<int>(x) + dx, py = static_cast<int>(y) + dy;
                if (px >= 0 && py >= 0 && px < kTreeSize && py < kTreeSize) {
                    pic.At(px, py) = Scale(c, 0.85f + 0.15f * (dx < 0));
                }
            }
        }
    }
}

std::vector<Blob> ScatterBlobs(Rng& rng, int count, float cx, float cy, float rx, float ry,
                               float rmin, float rmax) {
    std::vector<Blob> blobs;
    while (static_cast<int>(blobs.size()) < count) {
        const float dx = static_cast<float>(rng.Between(-1, 1)),
                    dy = static_cast<float>(rng.Between(-1, 1));
        if (dx * dx + dy * dy > 1) {
            continue;
        }
        blobs.push_back({cx + dx * rx, cy + dy * ry, static_cast<float>(rng.Between(rmin, rmax))});
    }
    return blobs;
}

// Kind 0: a broad leafy tree.
Picture LeafTree() {
    Picture pic(kTreeSize, kTreeSize, kWhite);
    const Rgb bark{112, 84, 58}, barkDark{52, 38, 28};
    Trunk(pic, 128, 110, 13, 7, bark, barkDark, 41u, false);
    Branch(pic, 128, 170, 84, 120, 5, Mix(bark, barkDark, 0.4f));
    Branch(pic, 130, 150, 176, 104, 4.5f, Mix(bark, barkDark, 0.4f));
    Rng rng(42u);
    std::vector<Blob> blobs = ScatterBlobs(rng, 34, 128, 88, 70, 58, 18, 30);
    blobs.push_back({128, 80, 46});
    Crown(pic, blobs, Rgb{22, 52, 20}, Rgb{52, 104, 34}, Rgb{128, 178, 62}, 43u, 2.2f);
    KeepOffWhite(pic);
    return pic;
}

// Kind 1: a fir of stacked, drooping tiers.
Picture FirTree() {
    Picture pic(kTreeSize, kTreeSize, kWhite);
    Trunk(pic, 128, 150, 9, 5, Rgb{96, 70, 50}, Rgb{44, 32, 24}, 51u, false);
    const Rgb shadow{16, 44, 30}, mid{34, 84, 52}, lit{86, 136, 84};
    constexpr int kTiers = 8;
    for (int y = 0; y < kTreeSize; ++y) {
        for (int x = 0; x < kTreeSize; ++x) {
            const float fx = (x - 128.0f) / kTreeAspect;
            bool inside = false;
            float across = 0, depth = 0;
            for (int k = 0; k < kTiers; ++k) {
                const float top = 8 + k * 22.0f, bottom = top + 44 + k * 3.0f;
                if (y < top || y > bottom) {
                    continue;
                }
                const float t = (y - top) / (bottom - top);
                float half = (10 + k * 9.5f) * std::pow(t, 0.8f) + 2;
                // Ragged branch tips.
                half *= 0.85f + 0.3f * TileNoise(x / 3.0f, y / 2.0f, 1024, 52u + k);
                const float droop = bottom - 6 * (std::fabs(fx) / (half + 1));
                if (std::fabs(fx) < half && y < droop + 4) {
                    inside = true;
                    across = fx / half;
                    depth = t;
                }
            }
            if (!inside) {
                continue;
            }
            const float needle = TileNoise(x / 1.7f, y / 1.3f, 1024, 53u);
            float light = Clamp01(0.6f - 0.45f * across - 0.3f * depth) * (0.7f + 0.5f * needle);
            Rgb c = light < 0.5f ? Mix(shadow, mid, light * 2) : Mix(mid, lit, (light - 0.5f) * 2);
            pic.At(x, y) = c;
        }
    }
    KeepOffWhite(pic);
    return pic;
}

// Kind 2: a slim birch in autumn colours.
Picture Birch() {
    Picture pic(kTreeSize, kTreeSize, kWhite);
    const Rgb bark{222, 216, 200}, barkDark{150, 146, 136};
    Trunk(pic, 124, 40, 9, 4, bark, barkDark, 61u, true);
    Branch(pic, 124, 150, 92, 96, 3, barkDark);
    Branch(pic, 126, 120, 162, 70, 3, barkDark);
    Branch(pic, 124, 90, 100, 40, 2.5f, barkDark);
    Rng rng(62u);
    std::vector<Blob> blobs = ScatterBlobs(rng, 40, 126, 92, 52, 76, 11, 20);
    Crown(pic, blobs, Rgb{96, 70, 18}, Rgb{190, 140, 34}, Rgb{236, 204, 92}, 63u, 1.8f);
    KeepOffWhite(pic);
    return pic;
}

// ---- Gate -------------------------------------------------------------------------

// The posts' lattice, one 25 x 25 bay per tile: side rails, a rung and a
// cross brace; pure black between the bars.
Picture GateLattice() {
    constexpr int kSize = 128;
    Picture pic(kSize, kSize, Rgb{0, 0, 0});
    auto bar = [](float d, float half) { return std::fabs(d) <= half; };
    const Rgb red{196, 38, 30}, steel{188, 190, 196};
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            Rgb c;
            float across = 0;
            bool on = false;
            const float rails[] = {static_cast<float>(x) - 7, static_cast<float>(x) - 120};
            for (float d : rails) {
                if (bar(d, 7)) {
                    on = true;
                    c = red;
                    across = d / 7;
                }
            }
            const float rung = std::fmod(static_cast<float>(y) + 6, 128.0f) - 6;
            if (!on && bar(rung, 6)) {
                on = true;
                c = red;
                across = rung / 6;
            }
            const float d1 = (x - y) / 1.41421f, d2 = (x + y - 127) / 1.41421f;
            if (!on && (bar(d1, 5) || bar(d2, 5))) {
                on = true;
                c = steel;
                across = (std::fabs(d1) < std::fabs(d2) ? d1 : d2) / 5;
            }
            if (!on) {
                continue;
            }
            // Round tubes: lit from above left, dark at the far edge.
            const float shade = 0.55f + 0.45f * std::cos(across * 1.4f - 0.35f);
            pic.At(x, y) =
                Scale(c, shade * (0.9f + 0.15f * TileNoise(x / 2.0f, y / 2.0f, 64, 71u)));
        }
    }
    // Bolts where the bars meet.
    for (const auto& [bx, by] : {std::pair{7, 0}, std::pair{120, 0}, std::pair{7, 127},
                                 std::pair{120, 127}, std::pair{64, 64}}) {
        for (int dy = -3; dy <= 3; ++dy) {
            for (int dx = -3; dx <= 3; ++dx) {
                if (dx * dx + dy * dy <= 9) {
                    pic.At(std::clamp(bx + dx, 0, kSize - 1), (by + dy + kSize) % kSize) =
                        Rgb{220, 210, 160};
                }
            }
        }
    }
    KeepOffBlack(pic);
    return pic;
}

// The banner over the posts: the game's name between chequered ends, with
// rounded corners and eyelets cut out (pure black).
Picture GateBanner() {
    constexpr int kW = 512, kH = 64;
    Picture pic(kW, kH, Rgb{0, 0, 0});
    const Rgb blueTop{36, 84, 196}, blueBottom{16, 40, 120}, gold{236, 190, 44};
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            if (RoundRectDistance(x + 0.5f, y + 0.5f, 0, 0, kW, kH, 12) > 0) {
                continue;
            }
            Rgb c = Mix(blueTop, blueBottom, y / static_cast<float>(kH));
            // Light sweeps across the cloth.
            c = Scale(c, 0.85f + 0.25f * std::sin(x * 0.02f + 0.5f) * std::sin(y * 0.05f + 1));
            if (y < 6 || y >= kH - 6) {
                c = Scale(gold, y < 3 || y >= kH - 3 ? 0.8f : 1.0f);
            }
            const bool end = x < 76 || x >= kW - 76;
            if (end && y >= 8 && y < kH - 8) {
                const int cx = (x < 76 ? x - 10 : x - (kW - 76)) / 11;
                const int cy = (y - 8) / 12;
                const bool inCheck = (x >= 10 && x < 76) || (x >= kW - 76 && x < kW - 10);
                if (inCheck) {
                    c = (cx + cy) % 2 == 0 ? Rgb{228, 228, 224} : Rgb{34, 34, 38};
                }
            }
            pic.At(x, y) = c;
        }
    }
    const TextMask title = RenderText("VELMORA", 40, true);
    const int tx = (kW - title.Width) / 2, ty = (kH - title.Height) / 2 + 1;
    DrawText(pic, title, tx + 3, ty + 3, Rgb{10, 20, 60}, true);
    DrawText(pic, title, tx, ty, Rgb{240, 232, 200}, true);
    // Eyelets for the ropes.
    for (int ex : {28, 92, kW - 93, kW - 29}) {
        for (int ey : {14, kH - 15}) {
            for (int dy = -4; dy <= 4; ++dy) {
                for (int dx = -4; dx <= 4; ++dx) {
                    const int d2 = dx * dx + dy * dy;
                    if (d2 <= 16) {
                        pic.At(ex + dx, ey + dy) = d2 <= 6 ? Rgb{0, 0, 0} : Rgb{200, 200, 190};
                    }
                }
            }
        }
    }
    KeepOffBlack(pic);
    return pic;
}

// ---- Car ----------------------------------------------------------------------------

const Rgb kPaint{196, 28, 34};
const Rgb kStripe{232, 228, 214};

// The sides: v runs from the deck edge (0) down to the sill (1), u along the car.
Picture CarSide() {
    constexpr int kW = 256, kH = 128;
    Picture pic(kW, kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const float v = y / static_cast<float>(kH), u = x / static_cast<float>(kW);
            Rgb c = Scale(kPaint, 1.15f - 0.5f * v);
            // A highlight along the shoulder.
            c = Mix(c, Rgb{240, 150, 150}, SmoothStep(0.12f, 0.0f, std::fabs(v - 0.08f)) * 0.5f);
            if (v > 0.24f && v < 0.34f) {
                c = kStripe;
            }
            if (v > 0.355f && v < 0.38f) {
                c = Rgb{30, 40, 90};
            }
            // Door shut lines.
            if ((std::fabs(u - 0.36f) < 0.004f || std::fabs(u - 0.64f) < 0.004f) && v > 0.38f) {
                c = Scale(c, 0.45f);
            }
            if (v > 0.9f) {
                c = Rgb{40, 40, 44};
            }
            pic.At(x, y) = c;
        }
    }
    // The start number on a roundel in the middle.
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const float d = std::hypot((x - 128.0f) / 1.6f, y - 82.0f);
            if (d < 22) {
                pic.At(x, y) = d < 19 ? Rgb{232, 230, 222} : Rgb{30, 40, 90};
            }
        }
    }
    const TextMask number = RenderText("7", 34, true);
    DrawText(pic, number, 128 - number.Width / 2, 82 - number.Height / 2, Rgb{24, 30, 70});
    Grain(pic, 81u, 5);
    return pic;
}

// Bonnet, deck and roof seen from above: u across the car, v from the nose (0) to the tail.
Picture CarTop() {
    constexpr int kSize = 256;
    Picture pic(kSize, kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const float u = x / static_cast<float>(kSize), v = y / static_cast<float>(kSize);
            Rgb c = Scale(kPaint, 0.8f + 0.4f * std::sin(u * 3.14159f));
            if (std::fabs(u - 0.42f) < 0.04f || std::fabs(u - 0.58f) < 0.04f) {
                c = kStripe;
            }
            // Bonnet vents.
            if (v > 0.1f && v < 0.18f && std::fabs(u - 0.5f) < 0.16f &&
                std::fmod(v * 100, 2.0f) < 1.0f && std::fabs(u - 0.5f) > 0.11f) {
                c = Rgb{30, 30, 34};
            }
            // Bonnet shut line.
            if (std::fabs(v - 0.36f) < 0.003f) {
                c = Scale(c, 0.5f);
            }
            pic.At(x, y) = c;
        }
    }
    Grain(pic, 82u, 5);
    return pic;
}

Picture CarWindow() {
    constexpr int kSize = 128;
    Picture pic(kSize, kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const float v = y / static_cast<float>(kSize);
            Rgb c = Mix(Rgb{70, 96, 130}, Rgb{22, 32, 52}, v);
            // A sky reflection sweeping diagonally across the glass.
            const float streak = std::fabs(x - y * 0.7f - 30);
            c = Mix(c, Rgb{170, 196, 224}, SmoothStep(14, 2, streak) * 0.55f);
            c = Mix(c, Rgb{150, 176, 210}, SmoothStep(6, 0, std::fabs(x - y * 0.7f - 62)) * 0.35f);
            if (x < 5 || y < 5 || x >= kSize - 5 || y >= kSize - 5) {
                c = Rgb{24, 24, 26};
            }
            pic.At(x, y) = c;
        }
    }
    Grain(pic, 83u, 3);
    return pic;
}

Picture CarUnder() {
    constexpr int kSize = 128;
    Picture pic(kSize, kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const float n = TileFbm(x / 16.0f, y / 16.0f, 8, 3, 91u);
            Rgb c = Scale(Rgb{58, 58, 62}, 0.8f + 0.4f * n);
            if (x % 64 < 2 || y % 42 < 2) {
                c = Rgb{28, 28, 30};
            }
            const int bx = x % 64, by = y % 42;
            if ((bx - 8) * (bx - 8) + (by - 8) * (by - 8) < 5) {
                c = Rgb{120, 120, 124};
            }
            pic.At(x, y) = c;
        }
    }
    Grain(pic, 92u, 6);
    return pic;
}

// The tread: u around the tyre, v across it.
Picture Tyre() {
    constexpr int kW = 128, kH = 64;
    Picture pic(kW, kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const float v = y / static_cast<float>(kH);
            Rgb c{34, 34, 36};
            // Chevron blocks, 16 around the tyre.
            const float chevron = std::fmod(x + std::fabs(v - 0.5f) * 24, 8.0f);
            if (chevron < 2.5f && v > 0.12f && v < 0.88f) {
                c = Rgb{14, 14, 16};
            }
            if (std::fabs(v - 0.5f) < 0.03f) {
                c = Rgb{16, 16, 18};
            }
            if (v < 0.08f || v > 0.92f) {
                c = Rgb{48, 48, 50};
            }
            pic.At(x, y) = c;
        }
    }
    Grain(pic, 93u, 6);
    return pic;
}

// The wheel's face: sidewall, a five-spoke rim and a hub.
Picture WheelFace() {
    constexpr int kSize = 128;
    Picture pic(kSize, kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const float dx = (x + 0.5f) / 64 - 1, dy = (y + 0.5f) / 64 - 1;
            const float r = std::hypot(dx, dy), a = std::atan2(dy, dx);
            Rgb c{36, 36, 38};
            if (r < 0.66f) {
                const float spoke = std::cos(5 * a);
                c = spoke > 0.35f || r < 0.22f || r > 0.6f
                        ? Scale(Rgb{196, 198, 206}, 0.75f + 0.3f * (-dx - dy) * 0.5f + 0.1f)
                        : Rgb{40, 40, 46};
                if (r < 0.1f) {
                    c = Rgb{190, 30, 34};
                }
            } else if (r < 0.7f) {
                c = Rgb{120, 120, 126};
            } else if (std::fmod(a * 8 + 100, 1.0f) < 0.3f && r > 0.78f && r < 0.86f) {
                c = Rgb{70, 70, 74};
            }
            pic.At(x, y) = c;
        }
    }
    return pic;
}

// ---- Head-up display ------------------------------------------------------------------
//
// 221 x 29 strips drawn at the bottom corners; white is cut out. The game
// writes the speed at x 163 and the time at x 10, 3 pixels down, 21 pixels
// high, in the display blue.

Picture HudStrip(bool speed) {
    constexpr int kW = 221, kH = 29;
    Picture pic(kW, kH, kWhite);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            if (RoundRectDistance(x + 0.5f, y + 0.5f, 1, 1, kW - 1, kH, 9) > 0) {
                continue;
            }
            const float t = y / static_cast<float>(kH);
            Rgb c = Mix(Rgb{28, 44, 92}, Rgb{14, 24, 56}, t);
            // The box the game writes its number into.
            const bool box = speed ? (x >= 156 && x <= 214 && y >= 3 && y <= 26)
                                   : (x >= 5 && x <= 74 && y >= 3 && y <= 26);
            if (box) {
                c = Mix(Rgb{232, 236, 242}, Rgb{200, 210, 226}, t);
            }
            if (RoundRectDistance(x + 0.5f, y + 0.5f, 1, 1, kW - 1, kH, 9) > -1.5f) {
                c = Rgb{110, 150, 220};
            }
            pic.At(x, y) = c;
        }
    }
    const Rgb label{200, 214, 240};
    if (speed) {
        DrawText(pic, RenderText("TEMPO", 13, true), 12, 8, label, true);
        // A row of gauge bars rising towards the number.
        for (int i = 0; i < 9; ++i) {
            const int x0 = 66 + i * 9, h = 4 + i * 2;
            const Rgb c =
                i < 6 ? Rgb{90, 170, 230} : (i < 8 ? Rgb{236, 190, 50} : Rgb{226, 70, 50});
            for (int y = 24 - h; y < 24; ++y) {
                for (int x = x0; x < x0 + 6; ++x) {
                    pic.At(x, y) = c;
                }
            }
        }
    } else {
        DrawText(pic, RenderText("ZEIT", 13, true), 88, 8, label, true);
        // A stopwatch.
        for (int y = 0; y < kH; ++y) {
            for (int x = 140; x < 200; ++x) {
                const float d = std::hypot(x - 180.0f, y - 16.0f);
                if (d < 9.5f && d > 7.5f) {
                    pic.At(x, y) = label;
                }
                if ((std::fabs(x - 180.0f) < 1.2f && y > 9 && y <= 16) ||
                    (std::fabs(y - 16.0f) < 1.2f && x >= 180 && x < 185) ||
                    (std::fabs(x - 180.0f) < 2 && y >= 3 && y < 6)) {
                    pic.At(x, y) = Rgb{236, 190, 50};
                }
            }
        }
    }
    KeepOffWhite(pic);
    return pic;
}

// The ranking's backdrop, drawn faintly over the scene: a dark panel with the
// header row set apart and bands under the rows.
Picture RankingBackdrop() {
    constexpr int kW = 153, kH = 135;
    Picture pic(kW, kH, kWhite);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            if (RoundRectDistance(x + 0.5f, y + 0.5f, 0, 0, kW, kH, 10) > 0) {
                continue;
            }
            Rgb c = Mix(Rgb{16, 28, 66}, Rgb{6, 12, 34}, y / static_cast<float>(kH));
            if (y >= 22 && y < 24) {
                c = Rgb{120, 160, 230};
            } else if (y >= 30 && ((y - 30) / 13) % 2 == 1) {
                c = Scale(c, 1.35f);
            }
            pic.At(x, y) = c;
        }
    }
    KeepOffWhite(pic);
    return pic;
}

// ---- Menu and lobby backgrounds ---------------------------------------------------------

// A landscape at dusk-blue: sky with clouds, far mountains, rolling hills, a
// winding road in front.
Picture Landscape(uint32_t seed, float roadBend) {
    constexpr int kW = 640, kH = 480;
    Picture pic(kW, kH);
    const int horizon = 300;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const float t = Clamp01(static_cast<float>(y) / horizon);
            Rgb c = Mix(Rgb{22, 48, 112}, Rgb{150, 182, 222}, std::pow(t, 1.6f));
            const float cl = TileFbm(x / 90.0f, y / 30.0f, 64, 5, seed);
            c = Mix(c, Mix(Rgb{236, 236, 244}, Rgb{150, 160, 190}, Clamp01((cl - 0.55f) * 3)),
                    SmoothStep(0.5f, 0.7f, cl) * (1 - t * 0.6f));
            pic.At(x, y) = c;
        }
    }
    // Ridges from far to near; each a height line from noise.
    struct Layer {
        float Base, Amp, Scale;
        Rgb Top, Bottom;
    };
    const Layer layers[] = {{250, 70, 160, {112, 132, 176}, {96, 118, 160}},
                            {292, 36, 110, {70, 120, 80}, {44, 90, 56}},
                            {330, 30, 80, {82, 142, 62}, {50, 104, 40}},
                            {380, 26, 60, {100, 160, 66}, {56, 118, 42}}};
    uint32_t k = 0;
    for (const Layer& L : layers) {
        ++k;
        for (int x = 0; x < kW; ++x) {
            const float ridge =
                L.Base - L.Amp * TileFbm(x / L.Scale, k * 7.0f, 64, 4, seed + 10 * k, 0.5f) * 1.6f +
                L.Amp * 0.5f;
            for (int y = static_cast<int>(ridge); y < kH; ++y) {
                if (y < 0) {
                    continue;
                }
                const float d = Clamp01((y - ridge) / 120);
                Rgb c = Mix(L.Top, L.Bottom, d);
                c = Scale(c, 0.95f + 0.1f * TileFbm(x / 6.0f, y / 4.0f, 1024, 2, seed + k));
                pic.At(x, y) = c;
            }
        }
    }
    // The road, widening towards the viewer.
    for (int y = 360; y < kH; ++y) {
        const float t = (y - 360) / 120.0f;
        const float cx = 320 + roadBend * std::sin(t * 2.2f + 0.6f) * (1 - 0.5f * t);
        const float half = 10 + 190 * std::pow(t, 1.4f);
        for (int x = static_cast<int>(cx - half) - 3; x <= static_cast<int>(cx + half) + 3; ++x) {
            if (x < 0 || x >= kW) {
                continue;
            }
            const float a = std::fabs(x - cx) / half;
            Rgb c = Scale(Rgb{92, 94, 102}, 0.9f + 0.15f * TileNoise(x / 2.0f, y / 2.0f, 1024, 5u));
            if (a > 0.92f) {
                c = (static_cast<int>(y / (4 + 6 * t)) % 2) ? Rgb{210, 40, 40} : Rgb{230, 230, 226};
            } else if (a < 0.03f + 0.01f * t && std::fmod(std::pow(t, 0.7f) * 9, 1.0f) < 0.5f) {
                c = Rgb{236, 232, 200};
            }
            if (a <= 1.02f) {
                pic.At(x, y) = c;
            }
        }
    }
    Grain(pic, seed + 99, 3);
    return pic;
}

void Logo(Picture& pic, int centreX, int y, int size) {
    const TextMask mask = RenderText("VELMORA", size, true);
    const int x = centreX - mask.Width / 2;
    DrawText(pic, mask, x + 3, y + 3, Rgb{8, 14, 40});
    for (int j = 0; j < mask.Height; ++j) {
        const Rgb c =
            Mix(Rgb{255, 236, 160}, Rgb{232, 140, 40}, j / static_cast<float>(mask.Height));
        for (int i = 0; i < mask.Width; ++i) {
            pic.Blend(x + i, y + j, c, mask.At(i, j));
        }
    }
}

// Room left for the menu's controls: the logo on top, the page title below
// it, the help text on the left (177 x 113), the page itself on the right
// (353 x 233) and the quit link at the bottom left.
Picture MainMenu() {
    Picture pic = Landscape(101u, 120);
    Logo(pic, 320, 6, 46);
    GlassPanel(pic, 150, 66, 490, 104, 0.55f);
    GlassPanel(pic, 16, 122, 214, 262, 0.6f);
    GlassPanel(pic, 236, 116, 620, 372, 0.62f);
    GlassPanel(pic, 16, 432, 236, 466, 0.55f);
    const TextMask tag = RenderText("Das Rennen in den Hügeln", 13, false);
    GlassPanel(pic, 604 - tag.Width, 436, 620, 462, 0.5f);
    DrawText(pic, tag, 612 - tag.Width, 442, Rgb{230, 236, 250});
    return pic;
}

// Room for the lobby's controls: the session details on the left, the player
// list on the right, the chat across the middle, the message line under it
// and the two links at the bottom.
Picture Lobby() {
    Picture pic = Landscape(202u, -140);
    Logo(pic, 110, 8, 30);
    const TextMask title = RenderText("Lobby", 22, true);
    DrawText(pic, title, 212, 14, Rgb{230, 236, 250});
    GlassPanel(pic, 16, 56, 312, 250, 0.62f);
    GlassPanel(pic, 328, 56, 624, 250, 0.62f);
    GlassPanel(pic, 16, 262, 624, 400, 0.66f);
    GlassPanel(pic, 16, 410, 624, 438, 0.6f);
    GlassPanel(pic, 16, 446, 624, 474, 0.5f);
    return pic;
}

}  // namespace

void WriteImages(const std::string& dir) {
    SaveMips(Grass(), dir, {"boden1.bmp", "boden2.bmp", "boden3.bmp"});
    SaveMips(Water(), dir,
             {"wasser.bmp", "wasser2.bmp", "wasser3.bmp", "wasser4.bmp", "wasser5.bmp"});
    SaveBmp24(Sky(), dir + "/himmel.bmp");
    SaveBmp24(LeafTree(), dir + "/tree1.bmp");
    SaveBmp24(FirTree(), dir + "/tree2.bmp");
    SaveBmp24(Birch(), dir + "/tree3.bmp");
    SaveBmp24(GateLattice(), dir + "/torgitter.bmp");
    SaveBmp24(GateBanner(), dir + "/toroben.bmp");
    SaveBmp24(CarSide(), dir + "/cseite.bmp");
    SaveBmp24(CarTop(), dir + "/chaube.bmp");
    SaveBmp24(CarWindow(), dir + "/cfenster.bmp");
    SaveBmp24(CarUnder(), dir + "/cboden.bmp");
    SaveBmp24(Tyre(), dir + "/crad.bmp");
    SaveBmp24(WheelFace(), dir + "/rad.bmp");
    SaveBmp24(HudStrip(true), dir + "/speed.bmp");
    SaveBmp24(HudStrip(false), dir + "/time.bmp");
    SaveBmp24(RankingBackdrop(), dir + "/leer.bmp");
    SaveBmp24(MainMenu(), dir + "/mainmenu.bmp");
    SaveBmp24(Lobby(), dir + "/lobby.bmp");
}
