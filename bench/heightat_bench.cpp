// HeightAt over the game's 256 x 256 terrain: the per-call cost that car
// control, the camera and every shadow vertex pay each frame.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "game/spiel.h"
#include "game/u_heightmap.h"
#include "platform/vcl/graphics.h"

namespace {

struct Point {
    float x, z;
};

// Builds the terrain once from a generated hilly map in a temporary file.
void EnsureWorld() {
    static bool built = false;
    if (built) {
        return;
    }
    constexpr int kSize = 256;
    std::vector<uint32_t> pixels(kSize * kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // The waves add at most 100 to either side of 128, so heights stay between 28 and 228
            // and the clamp below does not flatten any hill.
            const double h = 128 + 60 * std::sin(x / 19.0) * std::cos(y / 23.0) +
                             40 * std::sin((x + 2 * y) / 41.0);
            const auto g = static_cast<uint32_t>(std::lround(std::fmin(255, std::fmax(0, h))));
            // The same value in red, green and blue makes a grey pixel.
            pixels[y * kSize + x] = (g << 16) | (g << 8) | g;
        }
    }
    std::string dir = (std::filesystem::temp_directory_path() / "heightat_bench_XXXXXX").string();
    // mkdtemp replaces the X characters in place, so dir holds the real name afterwards.
    if (mkdtemp(dir.data()) == nullptr) {
        std::abort();
    }
    const std::string path = dir + "/height.bmp";
    TBitmap bitmap;
    bitmap.SetImage(kSize, kSize, 24, std::move(pixels));
    bitmap.SaveToFile(path);

    Terrain.FileName = path;
    Terrain.StepX = Terrain.StepY = 4;
    Terrain.ScaleX = Terrain.ScaleZ = 100.0f;
    Terrain.HeightScale = 5.0f;
    Terrain.TexRepeatU = Terrain.TexRepeatV = 20.0f;
    // Half of 256 * 100, so the terrain is centred on the origin.
    Terrain.Origin = TD3DVector{-12800, 0, -12800};
    BuildHeightTerrain(Terrain);
    FillTerrainGrid();
    // The bitmap is deleted only after both building steps have run.
    std::filesystem::remove_all(dir);
    built = true;
}

enum class Spread { Everywhere, OneCarsShadow, Outside };

// Pseudo-random points from a fixed seed: anywhere in range, within one car's
// shadow (a 600-unit square, the pattern of a frame's shadow vertices), or
// beyond the range where HeightAt answers 0.
std::vector<Point> MakePoints(Spread spread) {
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly, so the largest value is just under 1 and never
        // rounds up to it.
        return (seed >> 8) / static_cast<float>(1u << 24);  // [0, 1)
    };
    // The size has to be a power of two, because RunHeightAt wraps its index with a mask.
    std::vector<Point> points(4096);
    for (Point& p : points) {
        const float limit = 12399.0f;
        switch (spread) {
            case Spread::Everywhere:
                p = {(next() * 2 - 1) * limit, (next() * 2 - 1) * limit};
                break;
            case Spread::OneCarsShadow:
                p = {3100 + next() * 600, -4700 + next() * 600};
                break;
            case Spread::Outside:
                // Only x leaves the range, from 12400 upwards; z stays inside it.
                p = {limit + 1 + next() * limit, (next() * 2 - 1) * limit};
                break;
        }
    }
    return points;
}

// Cycles through the points in order, one call per iteration, so the loop itself adds little
// beyond an index step and a load.
void RunHeightAt(benchmark::State& state, const std::vector<Point>& points) {
    size_t i = 0;
    for (auto _ : state) {
        const Point& p = points[i];
        // Keeps the compiler from dropping a call whose result is otherwise unused.
        benchmark::DoNotOptimize(HeightAt(p.x, p.z));
        // With 4096 points the mask is 4095, so index 4095 is followed by 0 without a division or
        // a branch.
        i = (i + 1) & (points.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_HeightAtInRange(benchmark::State& state) {
    EnsureWorld();
    // Static, because the library may call this function several times while it settles the
    // iteration count. The points are then made once, outside the timed loop.
    static const std::vector<Point> points = MakePoints(Spread::Everywhere);
    RunHeightAt(state, points);
}
BENCHMARK(BM_HeightAtInRange);

void BM_HeightAtNearby(benchmark::State& state) {
    EnsureWorld();
    // Neighbouring points touch a small part of the terrain data, in contrast to the points spread
    // over the whole map above.
    static const std::vector<Point> points = MakePoints(Spread::OneCarsShadow);
    RunHeightAt(state, points);
}
BENCHMARK(BM_HeightAtNearby);

void BM_HeightAtOutside(benchmark::State& state) {
    EnsureWorld();
    static const std::vector<Point> points = MakePoints(Spread::Outside);
    RunHeightAt(state, points);
}
BENCHMARK(BM_HeightAtOutside);

}  // namespace
