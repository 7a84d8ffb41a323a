// Texture sampling: addressing, point and bilinear filters, mip-level choice
// and the blend between levels.
#include <algorithm>
#include <cmath>

#include "platform/d3d/rasterizer.h"

using namespace raster_detail;

namespace {

// Wraps, mirrors or clamps a texel index into 0..size-1.
inline int Address(RasterAddress mode, int i, int size) {
    switch (mode) {
        case RasterAddress::Clamp:
            return std::clamp(i, 0, size - 1);
        case RasterAddress::Mirror: {
            const int period = 2 * size;
            int m = i % period;
            if (m < 0) {
                m += period;
            }
            return m < size ? m : period - 1 - m;
        }
        default:
            if ((size & (size - 1)) == 0) {
                return i & (size - 1);
            } else {
                const int m = i % size;
                return m < 0 ? m + size : m;
            }
    }
}

// F: the level's format, fixed at compile time for the inner loops
// (Unsupported: read from the level).
template <RasterPixelFormat F>
inline uint32_t Texel(const TextureLevel& l, int x, int y) {
    const uint8_t* row = l.bits + static_cast<ptrdiff_t>(y) * l.pitch;
    constexpr RasterPixelFormat kFixed = F;
    const RasterPixelFormat f = kFixed == RasterPixelFormat::Unsupported ? l.format : kFixed;
    return ReadPixel(f, row + x * BytesPerPixel(f));
}

// a + (b - a) * w / 256 on all four channels at once, two at a time.
[[gnu::always_inline]] inline uint32_t LerpARGB(uint32_t a, uint32_t b, uint32_t w) {
    const uint32_t iw = 256 - w;
    const uint32_t rb = (((a & 0x00FF00FFu) * iw + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    const uint32_t ag =
        ((((a >> 8) & 0x00FF00FFu) * iw + ((b >> 8) & 0x00FF00FFu) * w)) & 0xFF00FF00u;
    return rb | ag;
}

// Keeps a coordinate in a range where the integer conversions stay defined;
// a texture repeats long before.
[[gnu::always_inline]] inline float Tame(float f) {
    return f > 1.0e9f ? 1.0e9f : (f > -1.0e9f ? f : -1.0e9f);  // NaN: -1e9
}

// floor for tamed values; the library's is a call without SSE4.1.
[[gnu::always_inline]] inline int FloorInt(float f) {
    const int i = static_cast<int>(f);
    return i - (f < static_cast<float>(i));
}

template <RasterPixelFormat F>
[[gnu::always_inline]] inline uint32_t SampleLevel(const DrawContext& ctx, const TextureLevel& l,
                                                   RasterFilter filter, float u, float v) {
    const RasterAddress au = ctx.state.addressU, av = ctx.state.addressV;
    if (l.pow2 && au == RasterAddress::Wrap && av == RasterAddress::Wrap &&
        filter == RasterFilter::Linear) {
        // The common case, without the general addressing.
        // Fixed point with 8 fraction bits: the weights come out of the low byte.
        const float s = Tame(u * l.width - 0.5f), t = Tame(v * l.height - 0.5f);
        const int is = FloorInt(s), it = FloorInt(t);
        const uint32_t ws = static_cast<uint32_t>((s - static_cast<float>(is)) * 256.0f) & 255;
        const uint32_t wt = static_cast<uint32_t>((t - static_cast<float>(it)) * 256.0f) & 255;
        const int mx = l.width - 1, my = l.height - 1;
        const int x0 = is & mx, x1 = (x0 + 1) & mx;
        const int y0 = it & my, y1 = (y0 + 1) & my;
        const uint32_t top = LerpARGB(Texel<F>(l, x0, y0), Texel<F>(l, x1, y0), ws);
        const uint32_t bottom = LerpARGB(Texel<F>(l, x0, y1), Texel<F>(l, x1, y1), ws);
        return LerpARGB(top, bottom, wt);
    }
    if (filter == RasterFilter::Point) {
        const int x = Address(au, FloorInt(Tame(u * l.width)), l.width);
        const int y = Address(av, FloorInt(Tame(v * l.height)), l.height);
        return Texel<F>(l, x, y);
    }
    const float s = Tame(u * l.width - 0.5f), t = Tame(v * l.height - 0.5f);
    const float fs = static_cast<float>(FloorInt(s)), ft = static_cast<float>(FloorInt(t));
    const uint32_t ws = static_cast<uint32_t>((s - fs) * 256.0f);
    const uint32_t wt = static_cast<uint32_t>((t - ft) * 256.0f);
    const int x0 = Address(au, static_cast<int>(fs), l.width);
    const int x1 = Address(au, static_cast<int>(fs) + 1, l.width);
    const int y0 = Address(av, static_cast<int>(ft), l.height);
    const int y1 = Address(av, static_cast<int>(ft) + 1, l.height);
    const uint32_t top = LerpARGB(Texel<F>(l, x0, y0), Texel<F>(l, x1, y0), std::min(ws, 256u));
    const uint32_t bottom = LerpARGB(Texel<F>(l, x0, y1), Texel<F>(l, x1, y1), std::min(ws, 256u));
    return LerpARGB(top, bottom, std::min(wt, 256u));
}

template <RasterPixelFormat F>
void SampleSpan(const DrawContext& ctx, int count, const float* u, const float* v, const float* lod,
                const uint8_t* live, uint32_t* out) {
    const RasterState& s = ctx.state;
    const int last = ctx.levelCount - 1;
    for (int i = 0; i < count; ++i) {
        if (!live[i]) {
            continue;
        }
        const float d = lod[i];
        if (!(d > 0.0f)) {  // magnified (or a NaN level): the largest level
            out[i] = SampleLevel<F>(ctx, ctx.levels[0], s.magFilter, u[i], v[i]);
            continue;
        }
        if (s.mipFilter == RasterMipFilter::None || last == 0) {
            out[i] = SampleLevel<F>(ctx, ctx.levels[0], s.minFilter, u[i], v[i]);
        } else if (s.mipFilter == RasterMipFilter::Point) {
            const int level = std::min(last, static_cast<int>(std::min(d + 0.5f, 64.0f)));
            out[i] = SampleLevel<F>(ctx, ctx.levels[level], s.minFilter, u[i], v[i]);
        } else {
            const float dl = std::min(d, static_cast<float>(last));
            const int level = static_cast<int>(dl);
            // Within 1/32 of a level the other one would not show.
            uint32_t w = static_cast<uint32_t>((dl - level) * 256.0f);
            w = w < 8 ? 0 : (w > 248 ? 256 : w);
            if (level >= last || w == 0) {
                out[i] = SampleLevel<F>(ctx, ctx.levels[level], s.minFilter, u[i], v[i]);
            } else if (w == 256) {
                out[i] = SampleLevel<F>(ctx, ctx.levels[level + 1], s.minFilter, u[i], v[i]);
            } else {
                const uint32_t a = SampleLevel<F>(ctx, ctx.levels[level], s.minFilter, u[i], v[i]);
                const uint32_t b =
                    SampleLevel<F>(ctx, ctx.levels[level + 1], s.minFilter, u[i], v[i]);
                out[i] = LerpARGB(a, b, w);
            }
        }
    }
}

}  // namespace

namespace raster_detail {

void SampleTexture(const DrawContext& ctx, int count, const float* u, const float* v,
                   const float* lod, const uint8_t* live, uint32_t* out) {
    RasterPixelFormat shared = ctx.levels[0].format;
    for (int i = 1; i < ctx.levelCount; ++i) {
        if (ctx.levels[i].format != shared) {
            shared = RasterPixelFormat::Unsupported;
        }
    }
    switch (shared) {
        case RasterPixelFormat::R5G6B5:
            return SampleSpan<RasterPixelFormat::R5G6B5>(ctx, count, u, v, lod, live, out);
        case RasterPixelFormat::A1R5G5B5:
            return SampleSpan<RasterPixelFormat::A1R5G5B5>(ctx, count, u, v, lod, live, out);
        case RasterPixelFormat::X8R8G8B8:
            return SampleSpan<RasterPixelFormat::X8R8G8B8>(ctx, count, u, v, lod, live, out);
        case RasterPixelFormat::A8R8G8B8:
            return SampleSpan<RasterPixelFormat::A8R8G8B8>(ctx, count, u, v, lod, live, out);
        default:
            return SampleSpan<RasterPixelFormat::Unsupported>(ctx, count, u, v, lod, live, out);
    }
}

}  // namespace raster_detail
