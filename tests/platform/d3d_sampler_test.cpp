// The rasteriser's texture sampling on its own: the wide kernels against the
// scalar reference, on levels that end where an unreadable page begins.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d/rasterizer.h"

namespace {

using raster_detail::DrawContext;
using raster_detail::TextureLevel;

// A level whose last byte sits just before a page that may not be read, so a
// read past its end ends the test at once.
class GuardedLevel {
  public:
    GuardedLevel(int w, int h, RasterPixelFormat format, uint32_t seed) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const int pitch = w * raster_detail::BytesPerPixel(format);  // no slack at all
        const size_t bytes = static_cast<size_t>(pitch) * h;
        size_ = (bytes + page - 1) / page * page + page;
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        memory_ = static_cast<uint8_t*>(p);
        uint8_t* guard = memory_ + size_ - page;
        EXPECT_EQ(mprotect(guard, page, PROT_NONE), 0);
        level_.bits = guard - bytes;
        level_.pitch = pitch;
        level_.width = w;
        level_.height = h;
        level_.format = format;
        level_.pow2 = ((w & (w - 1)) | (h & (h - 1))) == 0;
        uint8_t* bits = guard - bytes;
        for (size_t i = 0; i < bytes; ++i) {
            seed = seed * 1664525u + 1013904223u;
            bits[i] = static_cast<uint8_t>(seed >> 24);
        }
    }
    ~GuardedLevel() { munmap(memory_, size_); }
    GuardedLevel(const GuardedLevel&) = delete;
    GuardedLevel& operator=(const GuardedLevel&) = delete;
    const TextureLevel& Level() const { return level_; }

  private:
    uint8_t* memory_ = nullptr;
    size_t size_ = 0;
    TextureLevel level_;
};

// Coordinates over several repeats of the texture, with the values that
// stress the conversions: edges, texel centres, huge, infinite and NaN.
void Coordinates(uint32_t seed, int count, std::vector<float>& u, std::vector<float>& v,
                 std::vector<float>& lod) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float special[] = {0.0f, 1.0f, -0.0f, 0.5f, 1.0e12f, -1.0e12f, inf, -inf, nan, 0.999999f};
    u.resize(count);
    v.resize(count);
    lod.resize(count);
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    // Runs of pixels stepping as spans do: magnified (in one row of texels
    // or crossing rows), about 1:1, minified.
    const float steps[][2] = {{0.001f, 0.0f}, {0.004f, 0.0005f}, {0.01f, -0.002f}, {0.05f, 0.01f}};
    // Levels smooth along a run (its pixels mostly on one pair of levels) or
    // any at each pixel.
    float su = 0, sv = 0, du = 0, dv = 0, level = 0;
    bool smooth = false;
    for (int i = 0; i < count; ++i) {
        if (i % 19 == 0) {
            su = next() * 6 - 3;
            sv = next() * 6 - 3;
            const int kind = static_cast<int>(next() * 4);
            du = steps[kind][0] * (next() < 0.5f ? -1 : 1);
            dv = steps[kind][1];
            level = next() * 8 - 1;
            smooth = next() < 0.6f;
        }
        su += du;
        sv += dv;
        level += 0.01f;
        u[i] = su;
        v[i] = sv;
        lod[i] = smooth ? level : next() * 9 - 2;
    }
    for (int i = 0; i < count; i += 7) {
        u[i] = special[(i / 7) % 10];
        v[(i + 3) % count] = special[(i / 7 + 4) % 10];
        lod[(i + 5) % count] = special[(i / 7 + 7) % 10];
    }
}

enum class Path { Scalar, Avx2, Avx512 };

std::vector<uint32_t> Sample(const DrawContext& ctx, Path path, const std::vector<float>& u,
                             const std::vector<float>& v, const std::vector<float>& lod,
                             const uint8_t* live) {
    raster_detail::AllowAvx2(path != Path::Scalar);
    raster_detail::AllowAvx512(path == Path::Avx512);
    const int n = static_cast<int>(u.size());
    // Pixels that are not live keep what was there.
    std::vector<uint32_t> out(n, 0x5A5A5A5Au);
    // Calls of as many pixels as a span chunk's z test lets through: full
    // and partial groups of sixteen, at most eight or more in the last.
    constexpr int kCounts[] = {raster_detail::kSpanChunk, 5, 27, 37, 8, 1, 16, 13, 9};
    for (int i = 0, c = 0; i < n; i += kCounts[c], c = (c + 1) % std::size(kCounts)) {
        const int count = std::min(kCounts[c], n - i);
        raster_detail::SampleTexture(ctx, count, u.data() + i, v.data() + i, lod.data() + i,
                                     live ? live + i : nullptr, out.data() + i);
    }
    raster_detail::AllowAvx2(true);
    raster_detail::AllowAvx512(true);
    return out;
}

std::string Name(RasterPixelFormat f) {
    switch (f) {
        case RasterPixelFormat::R5G6B5:
            return "R5G6B5";
        case RasterPixelFormat::X1R5G5B5:
            return "X1R5G5B5";
        case RasterPixelFormat::A1R5G5B5:
            return "A1R5G5B5";
        case RasterPixelFormat::X8R8G8B8:
            return "X8R8G8B8";
        default:
            return "A8R8G8B8";
    }
}

// Every path gives the reference's bytes, whichever of them takes the draw.
void ExpectSameOnEveryPath(const std::vector<const GuardedLevel*>& levels, const RasterState& s,
                           uint32_t seed) {
    DrawContext ctx;
    ctx.state = s;
    for (const GuardedLevel* l : levels) {
        ctx.levels[ctx.levelCount++] = l->Level();
    }
    raster_detail::PrepareSampling(ctx);
    std::vector<float> u, v, lod;
    Coordinates(seed, 601, u, v, lod);
    std::vector<uint8_t> live(u.size());
    for (size_t i = 0; i < live.size(); ++i) {
        live[i] = (i * 7 + seed) % 5 != 0;
    }
    for (const uint8_t* mask :
         {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(live.data())}) {
        SCOPED_TRACE(mask ? "some pixels not live" : "every pixel live");
        const std::vector<uint32_t> reference = Sample(ctx, Path::Scalar, u, v, lod, mask);
        if (raster_detail::HasAvx2()) {
            EXPECT_EQ(Sample(ctx, Path::Avx2, u, v, lod, mask), reference) << "AVX2";
        }
        if (raster_detail::HasAvx512()) {
            EXPECT_EQ(Sample(ctx, Path::Avx512, u, v, lod, mask), reference) << "AVX-512";
        }
    }
}

constexpr RasterPixelFormat kFormats[] = {RasterPixelFormat::X8R8G8B8, RasterPixelFormat::A8R8G8B8,
                                          RasterPixelFormat::R5G6B5, RasterPixelFormat::A1R5G5B5,
                                          RasterPixelFormat::X1R5G5B5};

// One level, every format, size and addressing pair the kernels take (and a
// few they hand back: mirror, wrap on other sizes, the point filter).
TEST(RasterSampler, OneLevelMatchesTheReference) {
    const int sizes[][2] = {{1, 1}, {1, 6}, {2, 2}, {5, 3}, {16, 8}, {64, 64}, {128, 2}};
    const RasterAddress modes[][2] = {{RasterAddress::Clamp, RasterAddress::Clamp},
                                      {RasterAddress::Wrap, RasterAddress::Wrap},
                                      {RasterAddress::Clamp, RasterAddress::Wrap},
                                      {RasterAddress::Wrap, RasterAddress::Mirror}};
    uint32_t seed = 1;
    for (RasterPixelFormat f : kFormats) {
        for (const auto& size : sizes) {
            const GuardedLevel level(size[0], size[1], f, ++seed);
            for (const auto& mode : modes) {
                for (RasterFilter filter : {RasterFilter::Linear, RasterFilter::Point}) {
                    SCOPED_TRACE(testing::Message() << Name(f) << " " << size[0] << "x" << size[1]
                                                    << " address " << int(mode[0]) << "/"
                                                    << int(mode[1]) << " filter " << int(filter));
                    RasterState s;
                    s.minFilter = s.magFilter = filter;
                    s.addressU = mode[0];
                    s.addressV = mode[1];
                    ExpectSameOnEveryPath({&level}, s, seed);
                }
            }
        }
    }
}

// A chain down to 1 x 1 under each mip filter; a chain whose levels differ in
// format is sampled the general way.
TEST(RasterSampler, MipChainsMatchTheReference) {
    for (RasterPixelFormat f : kFormats) {
        std::vector<std::unique_ptr<GuardedLevel>> chain;
        for (int w = 64, h = 16; w >= 1; w /= 2, h = std::max(1, h / 2)) {
            chain.push_back(std::make_unique<GuardedLevel>(w, h, f, w * 31 + h));
        }
        std::vector<const GuardedLevel*> levels;
        for (const auto& l : chain) {
            levels.push_back(l.get());
        }
        for (RasterMipFilter mip :
             {RasterMipFilter::Linear, RasterMipFilter::Point, RasterMipFilter::None}) {
            for (RasterAddress mode : {RasterAddress::Wrap, RasterAddress::Clamp}) {
                SCOPED_TRACE(testing::Message()
                             << Name(f) << " mip filter " << int(mip) << " address " << int(mode));
                RasterState s;
                s.minFilter = s.magFilter = RasterFilter::Linear;
                s.mipFilter = mip;
                s.addressU = s.addressV = mode;
                ExpectSameOnEveryPath(levels, s, 77);
            }
        }
    }
    const GuardedLevel top(32, 32, RasterPixelFormat::X8R8G8B8, 5);
    const GuardedLevel other(16, 16, RasterPixelFormat::R5G6B5, 6);
    RasterState s;
    s.minFilter = s.magFilter = RasterFilter::Linear;
    s.mipFilter = RasterMipFilter::Linear;
    ExpectSameOnEveryPath({&top, &other}, s, 9);
}

}  // namespace
