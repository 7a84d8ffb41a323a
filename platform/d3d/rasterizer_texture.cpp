// Texture sampling: addressing, point and bilinear filters, mip-level choice
// and the blend between levels.
#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The same on ARGB spread to one channel per 16-bit lane (B, R, G, A from the
// bottom): one multiply pair for all four channels, with identical results.
[[gnu::always_inline]] inline uint64_t Spread(uint32_t argb) {
    const uint64_t x = argb;
    return (x | x << 24) & 0x00FF00FF00FF00FFull;
}

[[gnu::always_inline]] inline uint32_t Gather(uint64_t lanes) {
    return static_cast<uint32_t>((lanes & 0x00FF00FFu) | ((lanes >> 24) & 0xFF00FF00u));
}

[[gnu::always_inline]] inline uint64_t LerpLanes(uint64_t a, uint64_t b, uint32_t w) {
    return ((a * (256 - w) + b * w) >> 8) & 0x00FF00FF00FF00FFull;
}

// A texel already spread into lanes: 16-bit formats straight from their tables.
template <RasterPixelFormat F>
[[gnu::always_inline]] inline uint64_t TexelLanes(const TextureLevel& l, int x, int y) {
    if constexpr (F == RasterPixelFormat::R5G6B5 || F == RasterPixelFormat::A1R5G5B5 ||
                  F == RasterPixelFormat::X1R5G5B5) {
        const LaneTable& table = F == RasterPixelFormat::R5G6B5     ? kLanes565
                                 : F == RasterPixelFormat::A1R5G5B5 ? kLanes1555
                                                                    : kLanes555;
        const uint8_t* p = l.bits + static_cast<ptrdiff_t>(y) * l.pitch + x * 2;
        return table[1][p[1]] | table[0][p[0]];
    } else {
        return Spread(Texel<F>(l, x, y));
    }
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
[[gnu::always_inline]] inline uint32_t Bilinear(const TextureLevel& l, int x0, int x1, int y0,
                                                int y1, uint32_t ws, uint32_t wt) {
    const uint64_t top = LerpLanes(TexelLanes<F>(l, x0, y0), TexelLanes<F>(l, x1, y0), ws);
    const uint64_t bottom = LerpLanes(TexelLanes<F>(l, x0, y1), TexelLanes<F>(l, x1, y1), ws);
    return Gather(LerpLanes(top, bottom, wt));
}

// How an axis of a level is addressed in the bilinear taps.
enum class TapMode {
    WrapMask,  // wrap on a power-of-two size
    Clamp,
    Other,  // wrap on other sizes, mirror: texel by texel
};

TapMode TapModeOf(RasterAddress mode, int size) {
    if (mode == RasterAddress::Clamp) {
        return TapMode::Clamp;
    }
    if (mode == RasterAddress::Mirror) {
        return TapMode::Other;
    }
    return (size & (size - 1)) == 0 ? TapMode::WrapMask : TapMode::Other;
}

// The texel positions and weights of SampleLevel's bilinear filter on one
// level, for a whole chunk at once (the same operations, so the same results).
struct BilinearTaps {
    int x0[kSpanChunk], x1[kSpanChunk], y0[kSpanChunk], y1[kSpanChunk];
    uint32_t ws[kSpanChunk], wt[kSpanChunk];
};

// base may be t0: each floor is read before its taps are written.
void AddressTaps(TapMode mode, RasterAddress address, int size, int count, const int* base, int* t0,
                 int* t1) {
    switch (mode) {
        case TapMode::WrapMask:
            for (int i = 0; i < count; ++i) {
                const int b = base[i];
                t0[i] = b & (size - 1);
                t1[i] = (b + 1) & (size - 1);
            }
            return;
        case TapMode::Clamp:
            for (int i = 0; i < count; ++i) {
                const int b = base[i];
                t0[i] = std::clamp(b, 0, size - 1);
                t1[i] = std::clamp(b + 1, 0, size - 1);
            }
            return;
        default:
            for (int i = 0; i < count; ++i) {
                const int b = base[i];
                t0[i] = Address(address, b, size);
                t1[i] = Address(address, b + 1, size);
            }
            return;
    }
}

void PrepareTaps(const DrawContext& ctx, const TextureLevel& l, int count, const float* u,
                 const float* v, BilinearTaps& taps) {
    const RasterAddress au = ctx.state.addressU, av = ctx.state.addressV;
    const TapMode mu = TapModeOf(au, l.width), mv = TapModeOf(av, l.height);
    int i = 0;
    if (mu != TapMode::Other && mv != TapMode::Other && HasAvx2()) {
        i = PrepareTapsAvx2(l.width, l.height, mu == TapMode::Clamp, mv == TapMode::Clamp, count, u,
                            v, taps.x0, taps.x1, taps.y0, taps.y1, taps.ws, taps.wt);
    }
    const int first = i;
    // The floors go into x0 and y0 first, then are addressed in place.
#if defined(__SSE2__)
    const __m128 width = _mm_set1_ps(static_cast<float>(l.width));
    const __m128 height = _mm_set1_ps(static_cast<float>(l.height));
    const __m128 half = _mm_set1_ps(0.5f), scale = _mm_set1_ps(256.0f);
    const __m128 lo = _mm_set1_ps(-1.0e9f), hi = _mm_set1_ps(1.0e9f);
    const __m128i byte = _mm_set1_epi32(255);
    const auto floorInt = [](__m128 f) {
        const __m128i i = _mm_cvttps_epi32(f);
        // Adding the all-ones mask subtracts one where f < i.
        return _mm_add_epi32(i, _mm_castps_si128(_mm_cmplt_ps(f, _mm_cvtepi32_ps(i))));
    };
    for (; i + 4 <= count; i += 4) {
        const __m128 s = _mm_min_ps(
            _mm_max_ps(_mm_sub_ps(_mm_mul_ps(_mm_loadu_ps(u + i), width), half), lo), hi);
        const __m128 t = _mm_min_ps(
            _mm_max_ps(_mm_sub_ps(_mm_mul_ps(_mm_loadu_ps(v + i), height), half), lo), hi);
        const __m128i is = floorInt(s), it = floorInt(t);
        const __m128i ws = _mm_and_si128(
            _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(s, _mm_cvtepi32_ps(is)), scale)), byte);
        const __m128i wt = _mm_and_si128(
            _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(t, _mm_cvtepi32_ps(it)), scale)), byte);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(taps.x0 + i), is);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(taps.y0 + i), it);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(taps.ws + i), ws);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(taps.wt + i), wt);
    }
#endif
    for (; i < count; ++i) {
        const float s = Tame(u[i] * l.width - 0.5f), t = Tame(v[i] * l.height - 0.5f);
        const int is = FloorInt(s), it = FloorInt(t);
        taps.ws[i] = static_cast<uint32_t>((s - static_cast<float>(is)) * 256.0f) & 255;
        taps.wt[i] = static_cast<uint32_t>((t - static_cast<float>(it)) * 256.0f) & 255;
        taps.x0[i] = is;
        taps.y0[i] = it;
    }
    const int rest = count - first;
    AddressTaps(mu, au, l.width, rest, taps.x0 + first, taps.x0 + first, taps.x1 + first);
    AddressTaps(mv, av, l.height, rest, taps.y0 + first, taps.y0 + first, taps.y1 + first);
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
        const int x0 = is & mx, y0 = it & my;
        return Bilinear<F>(l, x0, (x0 + 1) & mx, y0, (y0 + 1) & my, ws, wt);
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

// The trilinear filter of 32-bit levels for the groups of eight pixels that
// each use one pair of levels throughout (neighbouring pixels mostly do);
// returns a bit for each group done. Each pixel is
// lerp(bilinear(la), bilinear(lb), w) with the levels and weight the
// per-pixel loop below picks (a lerp by 0 is the first sample exactly).
uint32_t TrilinearGroups(const DrawContext& ctx, int count, const float* u, const float* v,
                         const float* lod, uint32_t* out) {
    const int last = ctx.levelCount - 1;
    const RasterAddress au = ctx.state.addressU, av = ctx.state.addressV;
    for (int l = 0; l <= last; ++l) {
        if (TapModeOf(au, ctx.levels[l].width) == TapMode::Other ||
            TapModeOf(av, ctx.levels[l].height) == TapMode::Other) {
            return 0;
        }
    }
    uint32_t done = 0;
    for (int i = 0; i + 8 <= count; i += 8) {
        int la[8], lb[8];
        uint32_t w[8];
        for (int k = 0; k < 8; ++k) {
            const float d = lod[i + k];
            la[k] = lb[k] = 0;
            w[k] = 0;
            if (!(d > 0.0f)) {
                continue;
            }
            const float dl = std::min(d, static_cast<float>(last));
            const int level = static_cast<int>(dl);
            uint32_t weight = static_cast<uint32_t>((dl - level) * 256.0f);
            weight = weight < 8 ? 0 : (weight > 248 ? 256 : weight);
            if (level >= last || weight == 0) {
                la[k] = lb[k] = level;
            } else if (weight == 256) {
                la[k] = lb[k] = level + 1;
            } else {
                la[k] = level;
                lb[k] = level + 1;
                w[k] = weight;
            }
        }
        bool uniform = true;
        for (int k = 1; k < 8; ++k) {
            uniform = uniform && la[k] == la[0] && lb[k] == lb[0];
        }
        if (!uniform) {
            continue;
        }
        uint32_t samples[2][8];
        for (int side = 0; side < 2; ++side) {
            const int level = side == 0 ? la[0] : lb[0];
            if (side == 1 && level == la[0]) {
                std::copy(samples[0], samples[0] + 8, samples[1]);
                break;
            }
            const TextureLevel& l = ctx.levels[level];
            int x0[8], x1[8], y0[8], y1[8];
            uint32_t ws[8], wt[8];
            if (PrepareTapsAvx2(l.width, l.height, au == RasterAddress::Clamp,
                                av == RasterAddress::Clamp, 8, u + i, v + i, x0, x1, y0, y1, ws,
                                wt) != 8 ||
                BilinearAvx2(l.bits, l.pitch, l.format == RasterPixelFormat::X8R8G8B8, 8, x0, x1,
                             y0, y1, ws, wt, samples[side]) != 8) {
                return done;
            }
        }
        LerpAvx2(samples[0], samples[1], w, 8, out + i);
        done |= 1u << (i / 8);
    }
    return done;
}

template <RasterPixelFormat F>
void SampleSpan(const DrawContext& ctx, int count, const float* u, const float* v, const float* lod,
                const uint8_t* live, uint32_t* out) {
    const RasterState& s = ctx.state;
    const int last = ctx.levelCount - 1;
    const TextureLevel& first = ctx.levels[0];
    // The largest level's bilinear taps for all pixels at once, when that is
    // the wrapped power-of-two case (most pixels of a magnified or unmipped
    // texture land there). Only with every pixel live: the others' u and v
    // were never written.
    bool tapped = false;
    BilinearTaps taps;
    if (live == nullptr && count <= kSpanChunk &&
        (s.magFilter == RasterFilter::Linear || s.minFilter == RasterFilter::Linear)) {
        PrepareTaps(ctx, first, count, u, v, taps);
        tapped = true;
    }
    constexpr bool k32 = F == RasterPixelFormat::X8R8G8B8 || F == RasterPixelFormat::A8R8G8B8;
    if (k32 && tapped && s.magFilter == RasterFilter::Linear &&
        s.minFilter == RasterFilter::Linear &&
        (s.mipFilter == RasterMipFilter::None || last == 0) && HasAvx2()) {
        // One level, one filter: every pixel is the top level's bilinear.
        int i = BilinearAvx2(first.bits, first.pitch, F == RasterPixelFormat::X8R8G8B8, count,
                             taps.x0, taps.x1, taps.y0, taps.y1, taps.ws, taps.wt, out);
        for (; i < count; ++i) {
            out[i] = Bilinear<F>(first, taps.x0[i], taps.x1[i], taps.y0[i], taps.y1[i], taps.ws[i],
                                 taps.wt[i]);
        }
        return;
    }
    const auto top = [&](RasterFilter filter, int i) __attribute__((always_inline)) {
        if (tapped && filter == RasterFilter::Linear) {
            return Bilinear<F>(first, taps.x0[i], taps.x1[i], taps.y0[i], taps.y1[i], taps.ws[i],
                               taps.wt[i]);
        }
        return SampleLevel<F>(ctx, first, filter, u[i], v[i]);
    };
    uint32_t groups = 0;
    if (k32 && tapped && s.mipFilter == RasterMipFilter::Linear && last > 0 &&
        s.magFilter == RasterFilter::Linear && s.minFilter == RasterFilter::Linear && HasAvx2()) {
        groups = TrilinearGroups(ctx, count, u, v, lod, out);
    }
    for (int i = 0; i < count; ++i) {
        if ((groups >> (i / 8)) & 1) {
            i += 7;
            continue;
        }
        if (live != nullptr && !live[i]) {
            continue;
        }
        const float d = lod[i];
        if (!(d > 0.0f)) {  // magnified (or a NaN level): the largest level
            out[i] = top(s.magFilter, i);
            continue;
        }
        if (s.mipFilter == RasterMipFilter::None || last == 0) {
            out[i] = top(s.minFilter, i);
        } else if (s.mipFilter == RasterMipFilter::Point) {
            const int level = std::min(last, static_cast<int>(std::min(d + 0.5f, 64.0f)));
            out[i] = SampleLevel<F>(ctx, ctx.levels[level], s.minFilter, u[i], v[i]);
        } else {
            const float dl = std::min(d, static_cast<float>(last));
            const int level = static_cast<int>(dl);
            // Within 1/32 of a level the other one would not show.
            uint32_t w = static_cast<uint32_t>((dl - level) * 256.0f);
            w = w < 8 ? 0 : (w > 248 ? 256 : w);
            if (level == 0 && w == 0) {
                out[i] = top(s.minFilter, i);
            } else if (level >= last || w == 0) {
                out[i] = SampleLevel<F>(ctx, ctx.levels[level], s.minFilter, u[i], v[i]);
            } else if (w == 256) {
                out[i] = SampleLevel<F>(ctx, ctx.levels[level + 1], s.minFilter, u[i], v[i]);
            } else {
                const uint32_t a =
                    level == 0 ? top(s.minFilter, i)
                               : SampleLevel<F>(ctx, ctx.levels[level], s.minFilter, u[i], v[i]);
                const uint32_t b =
                    SampleLevel<F>(ctx, ctx.levels[level + 1], s.minFilter, u[i], v[i]);
                out[i] = LerpARGB(a, b, w);
            }
        }
    }
}

// How the kernels address an axis of every level they read.
SamplingTables::Axis AxisOf(RasterAddress mode, bool pow2) {
    switch (mode) {
        case RasterAddress::Clamp:
            return SamplingTables::kClamp;
        case RasterAddress::Mirror:
            return SamplingTables::kMirror;
        default:
            return pow2 ? SamplingTables::kWrapMask : SamplingTables::kWrap;
    }
}

// Whether SampleTextureAvx512 can take the draw; sets the axes it would use.
bool FitsAvx512(DrawContext& ctx) {
    const RasterState& s = ctx.state;
    SamplingTables& t = ctx.sampling;
    if (ctx.levelCount < 1 || s.magFilter != RasterFilter::Linear ||
        s.minFilter != RasterFilter::Linear) {
        return false;
    }
    const int levels = t.mip ? ctx.levelCount : 1;
    const RasterPixelFormat f = t.mip ? t.shared : ctx.levels[0].format;
    if (BytesPerPixel(f) == 0) {
        return false;
    }
    bool pow2U = true, pow2V = true;
    for (int i = 0; i < levels; ++i) {
        const TextureLevel& l = ctx.levels[i];
        pow2U = pow2U && (l.width & (l.width - 1)) == 0;
        pow2V = pow2V && (l.height & (l.height - 1)) == 0;
        // Offsets within a level must fit 31 bits (then so do a mirror's
        // periods, twice a side).
        if (l.pitch < l.width * BytesPerPixel(f) ||
            static_cast<int64_t>(l.pitch) * l.height >= (int64_t{1} << 31)) {
            return false;
        }
    }
    t.axisU = AxisOf(s.addressU, pow2U);
    t.axisV = AxisOf(s.addressV, pow2V);
    return true;
}

}  // namespace

namespace raster_detail {

void PrepareSampling(DrawContext& ctx) {
    SamplingTables& t = ctx.sampling;
    t = SamplingTables{};
    if (ctx.levelCount < 1) {
        return;
    }
    const uint8_t* base = ctx.levels[0].bits;
    t.shared = ctx.levels[0].format;
    for (int i = 0; i < RasterTexture::kMaxLevels; ++i) {
        // Unused lanes repeat level 0, so every lane is some level.
        const TextureLevel& l = ctx.levels[i < ctx.levelCount ? i : 0];
        if (l.format != t.shared) {
            t.shared = RasterPixelFormat::Unsupported;
        }
        t.width[i] = l.width;
        t.height[i] = l.height;
        t.pitch[i] = l.pitch;
        t.fw[i] = static_cast<float>(l.width);
        t.fh[i] = static_cast<float>(l.height);
        t.offset[i] = static_cast<int64_t>(reinterpret_cast<uintptr_t>(l.bits) -
                                           reinterpret_cast<uintptr_t>(base));
    }
    t.mip = ctx.state.mipFilter != RasterMipFilter::None && ctx.levelCount > 1;
    t.wide = FitsAvx512(ctx);
}

void SampleTexture(const DrawContext& ctx, int count, const float* u, const float* v,
                   const float* lod, const uint8_t* live, uint32_t* out) {
    if (ctx.sampling.wide && HasAvx512()) {
        return SampleTextureAvx512(ctx, count, u, v, lod, live, out);
    }
    const RasterPixelFormat shared = ctx.sampling.shared;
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
