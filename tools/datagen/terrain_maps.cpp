// The height map (a hilly course, flat where the start grid and the gates
// stand, sinking to sea level at the border) and the tree map (100 trees of
// three kinds in groves, clear of the start and the gates).
#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "tools/datagen/datagen.h"

namespace {

constexpr int kMapSize = 256;
// The game samples every fourth pixel: a 64 x 64 grid, 400 world units apart.
constexpr int kGrid = 64;
constexpr float kOrigin = -12800;
constexpr float kCell = 400;
constexpr float kPixel = 100;

float GridX(int l) {
    return kOrigin + kCell * l;
}

float DistanceToStart(float x, float z) {
    const float cx = std::clamp(x, kStartMinX, kStartMaxX);
    return std::hypot(x - cx, z - kStartZ);
}

// Raw heights (grey levels) of the 64 x 64 grid, [l][m] with l along x and m along z.
using HeightGrid = std::array<std::array<float, kGrid>, kGrid>;

HeightGrid MakeHeights() {
    HeightGrid h{};
    for (int l = 0; l < kGrid; ++l) {
        for (int m = 0; m < kGrid; ++m) {
            const float u = l / 13.0f, v = m / 13.0f;
            // Broad rolling hills, a ridge line folded out of a second layer,
            // and a little detail so slopes are not glassy.
            const float broad = TileFbm(u, v, 64, 2, 7001u, 0.4f);
            const float ridge =
                1.0f - std::fabs(2.0f * TileFbm(u * 0.8f + 3, v * 0.8f, 64, 2, 7002u) - 1.0f);
            const float detail = TileFbm(l / 4.0f, m / 4.0f, 64, 2, 7003u);
            const float raw = 18.0f + 170.0f * SmoothStep(0.2f, 0.8f, broad) +
                              60.0f * ridge * ridge * ridge + 10.0f * detail;
            h[l][m] = raw;
        }
    }
    // Level ground where cars start and where they pass the gates: each site
    // takes its own height, fully flat near it and blending out beyond.
    struct Site {
        float X, Z, Flat, Blend;
        bool IsStart;
    };
    std::vector<Site> sites;
    sites.push_back({(kStartMinX + kStartMaxX) / 2, kStartZ, 900, 3200, true});
    for (const CourseSpot& g : kGateSpots) {
        sites.push_back({g.X, g.Z, 800, 3000, false});
    }
    for (const Site& s : sites) {
        const int sl =
            std::clamp(static_cast<int>(std::lround((s.X - kOrigin) / kCell)), 0, kGrid - 1);
        const int sm =
            std::clamp(static_cast<int>(std::lround((s.Z - kOrigin) / kCell)), 0, kGrid - 1);
        // The mean of the surroundings, so the level ground sits in the landscape
        // rather than on a cut; not too high, so every site is reached over
        // gentle slopes.
        float sum = 0;
        int count = 0;
        for (int dl = -4; dl <= 4; ++dl) {
            for (int dm = -4; dm <= 4; ++dm) {
                const int l = std::clamp(sl + dl, 0, kGrid - 1),
                          m = std::clamp(sm + dm, 0, kGrid - 1);
                sum += h[l][m];
                ++count;
            }
        }
        const float level = std::min(sum / count, 130.0f);
        for (int l = 0; l < kGrid; ++l) {
            for (int m = 0; m < kGrid; ++m) {
                const float x = GridX(l), z = GridX(m);
                const float d = s.IsStart ? DistanceToStart(x, z) : std::hypot(x - s.X, z - s.Z);
                const float t = SmoothStep(s.Flat, s.Blend, d);
                h[l][m] = level + (h[l][m] - level) * t;
            }
        }
    }
    // The shore: grid points 0, 1, 62 and 63 on either axis lie at sea level,
    // so the drawn edge agrees with the lookup, which answers 0 out there.
    // Inside that rim the land rises over a beach whose width wanders along
    // the coast, with rounded corners, so the island does not read as a square.
    constexpr float kCornerRadius = 8;
    for (int l = 0; l < kGrid; ++l) {
        for (int m = 0; m < kGrid; ++m) {
            const float dl = static_cast<float>(std::min(l - 1, kGrid - 2 - l));
            const float dm = static_cast<float>(std::min(m - 1, kGrid - 2 - m));
            float d = std::min(dl, dm);
            if (dl < kCornerRadius && dm < kCornerRadius) {
                d = kCornerRadius - std::hypot(kCornerRadius - dl, kCornerRadius - dm);
            }
            const float width = 5.5f + 1.5f * TileFbm(l / 6.0f, m / 6.0f, 16, 2, 7004u);
            float f = 0;
            if (d > 0) {
                // Smoother at both ends: a flat strip by the water, no kink inland.
                const float t = Clamp01(d / width);
                f = t * t * t * (t * (t * 6 - 15) + 10);
            }
            h[l][m] = std::clamp(h[l][m] * f, 0.0f, 255.0f);
        }
    }
    return h;
}

// The grid value under any pixel, bilinear between grid points.
float Sample(const HeightGrid& h, float gl, float gm) {
    gl = std::clamp(gl, 0.0f, kGrid - 1.0f);
    gm = std::clamp(gm, 0.0f, kGrid - 1.0f);
    const int l0 = std::min(static_cast<int>(gl), kGrid - 2);
    const int m0 = std::min(static_cast<int>(gm), kGrid - 2);
    const float tl = gl - l0, tm = gm - m0;
    const float a = h[l0][m0] + (h[l0 + 1][m0] - h[l0][m0]) * tl;
    const float b = h[l0][m0 + 1] + (h[l0 + 1][m0 + 1] - h[l0][m0 + 1]) * tl;
    return a + (b - a) * tm;
}

void WriteHeightMap(const HeightGrid& h, const std::string& path) {
    // Pixel column = grid l (x), pixel row = grid m (z); sampled pixels hold
    // the grid value exactly, the others are smooth in between.
    std::vector<uint8_t> levels(static_cast<size_t>(kMapSize) * kMapSize, 0);
    for (int row = 0; row < kMapSize; ++row) {
        for (int col = 0; col < kMapSize; ++col) {
            const float v = Sample(h, col / 4.0f, row / 4.0f);
            levels[static_cast<size_t>(row) * kMapSize + col] =
                static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    SaveBmpGrey8(levels, kMapSize, kMapSize, path);
}

struct TreeSpot {
    float X = 0;
    float Z = 0;
    int Kind = 0;
};

bool ClearOfCourse(float x, float z) {
    for (const CourseSpot& g : kGateSpots) {
        if (std::hypot(x - g.X, z - g.Z) < kTreeClearGate) {
            return false;
        }
    }
    return DistanceToStart(x, z) >= kTreeClearStart;
}

std::vector<TreeSpot> PlaceTrees(const HeightGrid& h) {
    Rng rng(20240611u);
    struct Grove {
        float X, Z, Radius;
        int Kind;
    };
    std::vector<Grove> groves;
    while (groves.size() < 14) {
        const float x = static_cast<float>(rng.Between(-10500, 10500));
        const float z = static_cast<float>(rng.Between(-10500, 10500));
        bool apart = ClearOfCourse(x, z);
        for (const Grove& g : groves) {
            apart = apart && std::hypot(x - g.X, z - g.Z) > 2800;
        }
        if (apart) {
            groves.push_back({x, z, static_cast<float>(rng.Between(700, 1400)),
                              static_cast<int>(groves.size() % 3)});
        }
    }
    std::vector<TreeSpot> trees;
    int attempts = 0;
    while (trees.size() < 100 && attempts < 200000) {
        ++attempts;
        float x = 0, z = 0;
        int kind = 0;
        if (trees.size() % 5 == 4) {
            // Now and then a tree on its own in the open.
            x = static_cast<float>(rng.Between(-11500, 11500));
            z = static_cast<float>(rng.Between(-11500, 11500));
            kind = rng.Range(3);
        } else {
            const Grove& g = groves[rng.Range(static_cast<int>(groves.size()))];
            const double a = rng.Uniform() * 6.2831853, r = std::sqrt(rng.Uniform()) * g.Radius;
            x = g.X + static_cast<float>(std::cos(a) * r);
            z = g.Z + static_cast<float>(std::sin(a) * r);
            kind = rng.Range(6) == 0 ? rng.Range(3) : g.Kind;
        }
        // On the tree map's pixel grid.
        x = std::round((x - kOrigin) / kPixel) * kPixel + kOrigin;
        z = std::round((z - kOrigin) / kPixel) * kPixel + kOrigin;
        if (std::fabs(x) > 11500 || std::fabs(z) > 11500 || !ClearOfCourse(x, z)) {
            continue;
        }
        // Not on the beach.
        if (Sample(h, (x - kOrigin) / kCell, (z - kOrigin) / kCell) < 15) {
            continue;
        }
        bool apart = true;
        for (const TreeSpot& t : trees) {
            apart = apart && std::hypot(x - t.X, z - t.Z) >= 260;
        }
        if (apart) {
            trees.push_back({x, z, kind});
        }
    }
    return trees;
}

void WriteTreeMap(const std::vector<TreeSpot>& trees, const std::string& path) {
    // Exact colours the set-up compares with: red, green (0, 128, 0), blue.
    constexpr uint32_t kKindColour[3] = {0xFF0000, 0x008000, 0x0000FF};
    Picture pic(kMapSize, kMapSize, Rgb{255, 255, 255});
    for (const TreeSpot& t : trees) {
        // The row gives x and the column gives z.
        const int col = static_cast<int>(std::lround((t.Z - kOrigin) / kPixel));
        const int row = static_cast<int>(std::lround((t.X - kOrigin) / kPixel));
        const uint32_t c = kKindColour[t.Kind];
        pic.At(col, row) = Rgb{static_cast<float>(c >> 16), static_cast<float>((c >> 8) & 0xFF),
                               static_cast<float>(c & 0xFF)};
    }
    SaveBmp24(pic, path);
}

}  // namespace

void WriteTerrainMaps(const std::string& imagesDir) {
    const HeightGrid h = MakeHeights();
    WriteHeightMap(h, imagesDir + "/height.bmp");
    const std::vector<TreeSpot> trees = PlaceTrees(h);
    if (trees.size() != 100) {
        throw std::runtime_error("could not place 100 trees");
    }
    WriteTreeMap(trees, imagesDir + "/treemap.bmp");
}
