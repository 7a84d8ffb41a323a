// The rasteriser's texture sampling on its own, per path (0 scalar, 1 AVX2,
// 2 AVX-512): the trees' clamped 32-bit bilinear, an odd-sized mirrored one
// and the ground's wrapped trilinear, magnified, about 1:1 and minified
// (texels a pixel steps, in hundredths, is the second argument), in calls of
// the third argument's pixels (a span chunk's z-passing pixels: 27 and 37
// are the trees' and the ground's mean at 640x480). The ground seen at a low
// angle steps little along a row and picks its level from the rows' step:
// most chunks sit on one level, the largest or the last. The counter px_ns
// is the time per sampled pixel.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "platform/d3d/rasterizer.h"

namespace {

using raster_detail::DrawContext;

struct Level {
    std::vector<uint8_t> memory;
    raster_detail::TextureLevel level;
    Level(int w, int h, RasterPixelFormat f) {
        const int bytes = raster_detail::BytesPerPixel(f);
        memory.resize(static_cast<size_t>(w) * h * bytes);
        uint32_t seed = static_cast<uint32_t>(w * 7 + h);
        for (uint8_t& b : memory) {
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(seed >> 24);
        }
        level.bits = memory.data();
        level.pitch = w * bytes;
        level.width = w;
        level.height = h;
        level.format = f;
        level.pow2 = ((w & (w - 1)) | (h & (h - 1))) == 0;
    }
};

// lowAngle: the step is along u nearly only, and the level comes from the
// rows' step: half the chunks magnified, three in eight on the last level,
// one in eight between two.
void Run(benchmark::State& state, DrawContext& ctx, int size, bool lowAngle = false,
         float rise = 0.05f) {
    const int path = static_cast<int>(state.range(0));
    const float step = static_cast<float>(state.range(1)) / 100.0f / static_cast<float>(size);
    const int count = static_cast<int>(state.range(2));
    raster_detail::PrepareSampling(ctx);
    constexpr int kChunks = 256, kN = raster_detail::kSpanChunk;
    std::vector<float> u(kChunks * kN), v(kChunks * kN), lod(kChunks * kN);
    // Rows of pixels across the texture, a little tilted, as spans are.
    uint32_t seed = 3;
    for (int c = 0; c < kChunks; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const float u0 = static_cast<float>(seed >> 8) / 16777216.0f;
        seed = seed * 1664525u + 1013904223u;
        const float v0 = static_cast<float>(seed >> 8) / 16777216.0f;
        const float lod0 = !lowAngle    ? std::log2(step * size) - 1.3f
                           : c % 8 == 0 ? 0.5f
                                        : (c % 2 != 0 ? -0.4f : 2.5f);
        for (int i = 0; i < kN; ++i) {
            u[c * kN + i] = u0 + step * i;
            v[c * kN + i] = v0 + step * (lowAngle ? 0.01f : rise) * i;
            lod[c * kN + i] = lod0 + 0.004f * i;
        }
    }
    raster_detail::AllowAvx2(path >= 1);
    raster_detail::AllowAvx512(path >= 2);
    std::vector<uint32_t> out(kN);
    for (auto _ : state) {
        for (int c = 0; c < kChunks; ++c) {
            raster_detail::SampleTexture(ctx, count, u.data() + c * kN, v.data() + c * kN,
                                         lod.data() + c * kN, nullptr, out.data());
            benchmark::DoNotOptimize(out.data());
        }
    }
    raster_detail::AllowAvx2(true);
    raster_detail::AllowAvx512(true);
    state.counters["px_ns"] = benchmark::Counter(
        static_cast<double>(kChunks * count) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Tree(benchmark::State& state, float rise) {
    static const Level tree(128, 128, RasterPixelFormat::A8R8G8B8);
    DrawContext ctx;
    ctx.state.minFilter = ctx.state.magFilter = RasterFilter::Linear;
    ctx.state.addressU = ctx.state.addressV = RasterAddress::Clamp;
    ctx.levels[0] = tree.level;
    ctx.levelCount = 1;
    Run(state, ctx, 128, false, rise);
}

void BM_TreeBilinear(benchmark::State& state) {
    Tree(state, 0.05f);
}

// Sixteen pixels climb about one row of texels: they read three rows.
void BM_TreeCrossingRows(benchmark::State& state) {
    Tree(state, 0.06f);
}

// A little minified along the rows: sixteen pixels span 32 to 64 texels.
void BM_TreeMinifiedRows(benchmark::State& state) {
    Tree(state, 0.005f);
}

// A size that is no power of two, mirrored on one axis and wrapped on the other.
void BM_OddSizeMirrorWrap(benchmark::State& state) {
    static const Level odd(100, 60, RasterPixelFormat::X8R8G8B8);
    DrawContext ctx;
    ctx.state.minFilter = ctx.state.magFilter = RasterFilter::Linear;
    ctx.state.addressU = RasterAddress::Mirror;
    ctx.state.addressV = RasterAddress::Wrap;
    ctx.levels[0] = odd.level;
    ctx.levelCount = 1;
    Run(state, ctx, 100);
}

void Trilinear(benchmark::State& state, RasterPixelFormat f, bool lowAngle = false) {
    static std::vector<Level> chain;
    chain.clear();
    for (int s = 256; s >= 64; s /= 2) {
        chain.emplace_back(s, s, f);
    }
    DrawContext ctx;
    ctx.state.minFilter = ctx.state.magFilter = RasterFilter::Linear;
    ctx.state.mipFilter = RasterMipFilter::Linear;
    for (const Level& l : chain) {
        ctx.levels[ctx.levelCount++] = l.level;
    }
    Run(state, ctx, 256, lowAngle);
}

void BM_GroundTrilinear(benchmark::State& state) {
    Trilinear(state, RasterPixelFormat::X8R8G8B8);
}

void BM_GroundTrilinear565(benchmark::State& state) {
    Trilinear(state, RasterPixelFormat::R5G6B5);
}

void BM_GroundLowAngle(benchmark::State& state) {
    Trilinear(state, RasterPixelFormat::X8R8G8B8, true);
}

void Args(benchmark::internal::Benchmark* b) {
    for (int path : {0, 1, 2}) {
        for (int step : {15, 100, 300}) {
            b->Args({path, step, raster_detail::kSpanChunk});
        }
    }
}

// The AVX-512 path at the pixel counts a call mostly has.
void Counts(benchmark::internal::Benchmark* b) {
    for (int step : {40, 100}) {
        for (int count : {8, 16, 27, 37, 64}) {
            b->Args({2, step, count});
        }
    }
}

BENCHMARK(BM_TreeBilinear)->Apply(Args);
BENCHMARK(BM_OddSizeMirrorWrap)->Apply(Args);
BENCHMARK(BM_GroundTrilinear)->Apply(Args);
BENCHMARK(BM_GroundTrilinear565)->Apply(Args);
BENCHMARK(BM_TreeBilinear)->Name("BM_TreeBilinear/count")->Apply(Counts);
BENCHMARK(BM_TreeCrossingRows)->Apply(Counts);
BENCHMARK(BM_TreeMinifiedRows)->Args({2, 250, 64})->Args({2, 350, 64});
BENCHMARK(BM_GroundTrilinear)->Name("BM_GroundTrilinear/count")->Apply(Counts);
BENCHMARK(BM_GroundLowAngle)->Apply(Counts);

}  // namespace
