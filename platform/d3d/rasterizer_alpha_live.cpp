// Trimming spans before their z test to the pixels whose texels may have
// non-zero alpha, for draws whose alpha test drops every pixel that reads
// only texels of alpha 0 (billboards: trees, fences, particles). Those pixels
// would be interpolated, sampled and shaded only to be thrown away.
//
// A bilinear or point sample is a weighted mean of the texels it reads, so a
// pixel whose taps all have alpha 0 samples alpha 0; the stage-0 alpha of such
// a pixel is then a constant, and where the test rejects it the pixel writes
// nothing. The trim keeps every pixel that might read a live texel, with
// margins above any rounding of the per-pixel float path, so it only drops
// pixels that would have been dropped anyway: the picture does not change.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "platform/d3d/rasterizer.h"

namespace raster_detail {

// The level's live columns, one texel row at a time, looked at the first time
// a span reaches the row. Rows are words written whole, so threads that race
// on a row write the same value and readers see it or 0.
struct AlphaLive {
    const uint8_t* bits = nullptr;
    int pitch = 0, width = 0, height = 0;
    bool a1r5g5b5 = false;  // else A8R8G8B8
    // 0: not looked at; else kSeen | lo | hi << 15, lo > hi when none.
    std::unique_ptr<std::atomic<uint32_t>[]> rows;
    // The same for rows r to r + 3 (fewer at the bottom), from rows[].
    std::unique_ptr<std::atomic<uint32_t>[]> fours;
};

namespace {

constexpr uint32_t kSeen = 1u << 31;
constexpr int kMaxWidth = 1 << 15;
// A span reaching more texel rows than this is drawn whole: its hull would
// mostly be the texture's.
constexpr int kMaxRows = 32;

std::atomic<bool> trimAllowed{true};
// Shorter spans lose less than the trim costs them, one span at a time (rows
// trimmed eight at a time pay at any length).
constexpr int kMinSpan = 48;
std::atomic<int> trimMinSpan{kMinSpan};

[[gnu::noinline]] uint32_t ScanRow(const AlphaLive& a, int y) {
    const uint8_t* row = a.bits + static_cast<ptrdiff_t>(y) * a.pitch;
    const auto live = [&](int x) {
        return a.a1r5g5b5 ? (row[2 * x + 1] & 0x80) != 0 : row[4 * x + 3] != 0;
    };
    int lo = 0;
    while (lo < a.width && !live(lo)) {
        ++lo;
    }
    if (lo == a.width) {
        return kSeen | (kMaxWidth - 1);  // lo 32767 > hi 0
    }
    int hi = a.width - 1;
    while (!live(hi)) {
        --hi;
    }
    return kSeen | static_cast<uint32_t>(lo) | static_cast<uint32_t>(hi) << 15;
}

[[gnu::always_inline]] inline uint32_t RowOf(const AlphaLive& a, int y) {
    uint32_t v = a.rows[y].load(std::memory_order_relaxed);
    if (v == 0) [[unlikely]] {
        v = ScanRow(a, y);
        a.rows[y].store(v, std::memory_order_relaxed);
    }
    return v;
}

// Hulls combine by min and max of the fields: the empty one (lo 32767, hi 0)
// moves neither end of a live one.
[[gnu::always_inline]] inline uint32_t Union(uint32_t a, uint32_t b) {
    const uint32_t lo = std::min(a & (kMaxWidth - 1), b & (kMaxWidth - 1));
    const uint32_t hi = std::max((a >> 15) & (kMaxWidth - 1), (b >> 15) & (kMaxWidth - 1));
    return kSeen | lo | hi << 15;
}

[[gnu::noinline]] uint32_t ScanFour(const AlphaLive& a, int y) {
    uint32_t v = RowOf(a, y);
    for (int r = y + 1; r < std::min(y + 4, a.height); ++r) {
        v = Union(v, RowOf(a, r));
    }
    return v;
}

[[gnu::always_inline]] inline uint32_t FourOf(const AlphaLive& a, int y) {
    uint32_t v = a.fours[y].load(std::memory_order_relaxed);
    if (v == 0) [[unlikely]] {
        v = ScanFour(a, y);
        a.fours[y].store(v, std::memory_order_relaxed);
    }
    return v;
}

// The stage-0 alpha of a pixel whose texture alpha is 0, or -1 when it is
// not one known value (it depends on the diffuse colour, say).
int AlphaOfClearTexels(const RasterState& s) {
    if (s.colorOp == RasterTextureOp::Disable || s.alphaOp == RasterTextureOp::Disable) {
        return -1;  // the diffuse alpha passes through
    }
    const uint32_t fa = s.textureFactor >> 24;
    // Replication does nothing to an alpha; a complement would.
    const auto value = [&](uint32_t arg) {
        switch (arg & ~static_cast<uint32_t>(kRasterArgAlphaReplicate)) {
            case kRasterArgTexture:
                return 0;
            case kRasterArgTFactor:
                return static_cast<int>(fa);
            default:
                return -1;
        }
    };
    const int a1 = value(s.alphaArg1), a2 = value(s.alphaArg2);
    const auto mul255 = [](int a, int b) {
        const int p = a * b + 128;
        return (p + (p >> 8)) >> 8;
    };
    switch (s.alphaOp) {
        case RasterTextureOp::SelectArg1:
            return a1;
        case RasterTextureOp::SelectArg2:
            return a2;
        case RasterTextureOp::Modulate:
        case RasterTextureOp::Modulate2X:
        case RasterTextureOp::Modulate4X:
            // Zero times anything, the diffuse alpha too.
            return (s.alphaArg1 & ~static_cast<uint32_t>(kRasterArgAlphaReplicate)) ==
                               kRasterArgTexture ||
                           (s.alphaArg2 & ~static_cast<uint32_t>(kRasterArgAlphaReplicate)) ==
                               kRasterArgTexture
                       ? 0
                       : -1;
        case RasterTextureOp::BlendFactorAlpha:
            if (a1 < 0 || a2 < 0) {
                return -1;
            }
            return std::min(
                255, mul255(a1, static_cast<int>(fa)) + mul255(a2, 255 - static_cast<int>(fa)));
        default:
            return -1;
    }
}

bool Rejects(RasterCompare func, uint32_t alpha, uint32_t ref) {
    switch (func) {
        case RasterCompare::Never:
            return true;
        case RasterCompare::Less:
            return !(alpha < ref);
        case RasterCompare::Equal:
            return alpha != ref;
        case RasterCompare::LessEqual:
            return !(alpha <= ref);
        case RasterCompare::Greater:
            return !(alpha > ref);
        case RasterCompare::NotEqual:
            return alpha == ref;
        case RasterCompare::GreaterEqual:
            return !(alpha >= ref);
        default:  // Always, and the unknown values that act as it
            return false;
    }
}

// One attribute plane along a span: its values at the first and last pixel,
// and how far the float path (a float anchor every chunk plus float steps)
// may stray from the exact plane anywhere in the span: a few ulps of its
// largest term, and the double sums behind the anchors.
struct Ends {
    double first = 0, last = 0, error = 0;
};

[[gnu::always_inline]] inline Ends EndsOf(const TriangleSetup& t, int attr, double dy,
                                          double dxFirst, double dxLast, double dxSum) {
    Ends e;
    const double row = t.f0[attr] + t.fy[attr] * dy;
    e.first = row + t.fx[attr] * dxFirst;
    e.last = row + t.fx[attr] * dxLast;
    const double fx = std::abs(t.fx[attr]);
    const double largest = std::max(std::abs(e.first), std::abs(e.last)) + kSpanChunk * fx;
    const double terms = std::abs(t.f0[attr]) + std::abs(t.fy[attr] * dy) + fx * dxSum;
    e.error = 0x1p-20 * largest + 0x1p-44 * terms;
    return e;
}

// floor for values well inside the int range.
[[gnu::always_inline]] inline int FloorInt(double f) {
    const int i = static_cast<int>(f);
    return i - (f < static_cast<double>(i));
}

}  // namespace

void AllowAlphaTrim(bool allowed) {
    trimAllowed.store(allowed, std::memory_order_relaxed);
}

void PrepareAlphaLive(DrawContext& ctx) {
    ctx.alphaLive = nullptr;
    const RasterState& s = ctx.state;
    if (!trimAllowed.load(std::memory_order_relaxed) || !s.alphaTestEnable || ctx.levelCount < 1 ||
        ctx.sampling.mip || s.addressU != RasterAddress::Clamp ||
        s.addressV != RasterAddress::Clamp) {
        return;
    }
    const TextureLevel& l = ctx.levels[0];
    if ((l.format != RasterPixelFormat::A8R8G8B8 && l.format != RasterPixelFormat::A1R5G5B5) ||
        l.width >= kMaxWidth || l.height >= (1 << 24) ||
        l.pitch < l.width * BytesPerPixel(l.format)) {
        return;
    }
    const int alpha = AlphaOfClearTexels(s);
    if (alpha < 0 || !Rejects(s.alphaFunc, static_cast<uint32_t>(alpha), s.alphaRef)) {
        return;
    }
    auto live = std::make_shared<AlphaLive>();
    live->bits = l.bits;
    live->pitch = l.pitch;
    live->width = l.width;
    live->height = l.height;
    live->a1r5g5b5 = l.format == RasterPixelFormat::A1R5G5B5;
    live->rows.reset(new std::atomic<uint32_t>[static_cast<size_t>(l.height)]());
    live->fours.reset(new std::atomic<uint32_t>[static_cast<size_t>(l.height)]());
    ctx.alphaLive = std::move(live);
}

namespace {

[[gnu::always_inline]] inline bool TrimRow(const AlphaLive& a, const TriangleSetup& t, int y,
                                           int& x0, int& x1) {
    const double width = a.width, height = a.height;
    const double dy = y + 0.5 - t.oy;
    const double dxFirst = x0 + 0.5 - t.ox, dxLast = x1 - 0.5 - t.ox;
    const double dxSum = std::abs(dxFirst) + std::abs(dxLast);
    const Ends q = EndsOf(t, kAttrQ, dy, dxFirst, dxLast, dxSum);
    // q is linear along the span: its smallest value is at an end. Well
    // above its error, the float path's q stays positive (and its u, v
    // finite); in doubt (q near 0, NaN), the span is drawn whole.
    const double qMin = std::min(q.first, q.last);
    if (!(qMin > 4 * q.error) || !(qMin > 1.0e-30)) {
        return true;
    }
    const Ends u = EndsOf(t, kAttrU, dy, dxFirst, dxLast, dxSum);
    const Ends v = EndsOf(t, kAttrV, dy, dxFirst, dxLast, dxSum);
    // Texel coordinates at the ends (each monotonic along the span) and the
    // margin, in texels, that covers the float path's error: the planes'
    // (over a float q at least 3/4 of the exact one), the reciprocal's and
    // the products'.
    const double rFirst = 1.0 / q.first, rLast = 1.0 / q.last;
    const double sFirst = u.first * rFirst * width, sLast = u.last * rLast * width;
    const double tFirst = v.first * rFirst * height, tLast = v.last * rLast * height;
    const double sMax = std::max(std::abs(sFirst), std::abs(sLast));
    const double tMax = std::max(std::abs(tFirst), std::abs(tLast));
    const double overQ = 1.5 * std::max(rFirst, rLast);
    const double sMargin = 1 + (u.error * width + sMax * q.error) * overQ + 0x1p-20 * (sMax + 1);
    const double tMargin = 1 + (v.error * height + tMax * q.error) * overQ + 0x1p-20 * (tMax + 1);
    if (!(sMax < 1.0e7 && tMax < 1.0e7 && sMargin < 1.0e6 && tMargin < 1.0e6)) {
        return true;
    }
    // The rows the bilinear taps (floor(t - 0.5) and one below, clamped) may
    // read; a point sample reads one of them.
    const int rowFirst =
        std::clamp(FloorInt(std::min(tFirst, tLast) - 0.5 - tMargin), 0, a.height - 1);
    const int rowLast =
        std::clamp(FloorInt(std::max(tFirst, tLast) - 0.5 + tMargin) + 1, 0, a.height - 1);
    if (rowLast - rowFirst >= kMaxRows) {
        return true;
    }
    // An empty row is lo 32767, hi 0: it moves neither end of a hull with a
    // live row in it, and leaves lo > hi without one.
    int lo = kMaxWidth, hi = 0;
    for (int r = rowFirst; r <= rowLast; ++r) {
        const uint32_t bounds = RowOf(a, r);
        lo = std::min(lo, static_cast<int>(bounds & (kMaxWidth - 1)));
        hi = std::max(hi, static_cast<int>((bounds >> 15) & (kMaxWidth - 1)));
    }
    if (lo > hi) {
        return false;
    }
    // A pixel may read a live column when its taps floor(s - 0.5) and one
    // right overlap [lo, hi]: s in [lo - 0.5, hi + 1.5), widened by the
    // margin. Clamped, the edge columns stand for everything beyond them.
    const bool openLow = lo == 0, openHigh = hi == a.width - 1;
    if (openLow && openHigh) {
        return true;
    }
    const double sLow = lo - 0.5 - sMargin, sHigh = hi + 1.5 + sMargin;
    // s(j) = width * (U + dU j) / (Q + dQ j) at pixel j of the span: the
    // pixel where it reaches a bound solves a linear equation.
    const double du = t.fx[kAttrU] * width, dq = t.fx[kAttrQ];
    const double u0 = u.first * width, q0 = q.first;
    const double jLow = (sLow * q0 - u0) / (du - sLow * dq);
    const double jHigh = (sHigh * q0 - u0) / (du - sHigh * dq);
    const bool belowFirst = !openLow && sFirst < sLow, belowLast = !openLow && sLast < sLow;
    const bool aboveFirst = !openHigh && sFirst > sHigh, aboveLast = !openHigh && sLast > sHigh;
    if ((belowFirst && belowLast) || (aboveFirst && aboveLast)) {
        return false;
    }
    const double lastPixel = x1 - x0 - 1;
    double jFirst = 0, jLast = lastPixel;
    if (belowFirst) {
        jFirst = std::floor(jLow) - 1;
    } else if (aboveFirst) {
        jFirst = std::floor(jHigh) - 1;
    }
    if (belowLast) {
        jLast = std::ceil(jLow) + 1;
    } else if (aboveLast) {
        jLast = std::ceil(jHigh) + 1;
    }
    jFirst = std::max(jFirst, 0.0);
    jLast = std::min(jLast, lastPixel);
    if (!(jFirst <= jLast)) {
        return true;  // NaN, or the rounding of a crossing at the very end
    }
    const int begin = x0;
    x0 = begin + static_cast<int>(jFirst);
    x1 = begin + static_cast<int>(jLast) + 1;
    return true;
}

}  // namespace

bool TrimToAlphaLive(const DrawContext& ctx, const TriangleSetup& t, int y, int& x0, int& x1) {
    return x1 - x0 < trimMinSpan.load(std::memory_order_relaxed) ||
           TrimRow(*ctx.alphaLive, t, y, x0, x1);
}

void TrimRowsAvx512(const AlphaLive& a, const TriangleSetup& t, const SpanRow* rows, int count,
                    int* begin, int* end);

void TrimRowsToAlphaLive(const DrawContext& ctx, const TriangleSetup& t, const SpanRow* rows,
                         int count, int* begin, int* end) {
    const int minSpan = trimMinSpan.load(std::memory_order_relaxed);
    if (ctx.alphaLive != nullptr && HasAvx512() && count <= kSpanRows) {
        TrimRowsAvx512(*ctx.alphaLive, t, rows, count, begin, end);
        return;
    }
    for (int i = 0; i < count; ++i) {
        int x0 = rows[i].x0, x1 = rows[i].x1;
        if (ctx.alphaLive != nullptr && x1 - x0 >= minSpan &&
            !TrimRow(*ctx.alphaLive, t, rows[i].y, x0, x1)) {
            x1 = x0;
        }
        begin[i] = x0;
        end[i] = x1;
    }
}

}  // namespace raster_detail

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

// Only the function below may hold AVX-512 code.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl,avx2")
#pragma GCC diagnostic ignored "-Wpsabi"
// GCC 12 warns of the undefined start values inside its own AVX-512 headers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace raster_detail {

// TrimRow for eight rows at a time, with the same bounds and margins: the
// rows' divisions overlap instead of waiting on each other.
void TrimRowsAvx512(const AlphaLive& a, const TriangleSetup& t, const SpanRow* rows, int count,
                    int* begin, int* end) {
    alignas(64) int32_t ys[kSpanRows], x0s[kSpanRows], x1s[kSpanRows];
    alignas(64) int32_t rowFirst[kSpanRows], rowLast[kSpanRows];
    alignas(64) int32_t lo[kSpanRows], hi[kSpanRows];
    alignas(64) double q0s[kSpanRows], u0s[kSpanRows], sFirsts[kSpanRows], sLasts[kSpanRows];
    alignas(64) double sMargins[kSpanRows];
    uint32_t ok = 0;
    for (int i = 0; i < count; ++i) {
        ys[i] = rows[i].y;
        x0s[i] = rows[i].x0;
        x1s[i] = rows[i].x1;
    }
    const __m512d width = _mm512_set1_pd(a.width), height = _mm512_set1_pd(a.height);
    const __m512d half = _mm512_set1_pd(0.5), one = _mm512_set1_pd(1.0);
    const __m512d fine = _mm512_set1_pd(0x1p-20), finer = _mm512_set1_pd(0x1p-44);
    const auto abs = [](__m512d v) { return _mm512_abs_pd(v); };
    struct Plane {
        __m512d first, last, error;
    };
    for (int g = 0; g < count; g += 8) {
        const int left = count - g;
        const __mmask8 in = left >= 8 ? 0xFF : static_cast<__mmask8>((1u << left) - 1);
        const __m256i y = _mm256_maskz_loadu_epi32(in, ys + g);
        const __m256i x0 = _mm256_maskz_loadu_epi32(in, x0s + g);
        const __m256i x1 = _mm256_maskz_loadu_epi32(in, x1s + g);
        const __m512d dy =
            _mm512_sub_pd(_mm512_add_pd(_mm512_cvtepi32_pd(y), half), _mm512_set1_pd(t.oy));
        const __m512d dxFirst =
            _mm512_sub_pd(_mm512_add_pd(_mm512_cvtepi32_pd(x0), half), _mm512_set1_pd(t.ox));
        const __m512d dxLast =
            _mm512_sub_pd(_mm512_sub_pd(_mm512_cvtepi32_pd(x1), half), _mm512_set1_pd(t.ox));
        const __m512d dxSum = _mm512_add_pd(abs(dxFirst), abs(dxLast));
        const auto plane = [&](int attr) {
            const __m512d f0 = _mm512_set1_pd(t.f0[attr]), fx = _mm512_set1_pd(t.fx[attr]);
            const __m512d fyDy = _mm512_mul_pd(_mm512_set1_pd(t.fy[attr]), dy);
            const __m512d row = _mm512_add_pd(f0, fyDy);
            Plane p;
            p.first = _mm512_add_pd(row, _mm512_mul_pd(fx, dxFirst));
            p.last = _mm512_add_pd(row, _mm512_mul_pd(fx, dxLast));
            const __m512d largest =
                _mm512_add_pd(_mm512_max_pd(abs(p.first), abs(p.last)),
                              _mm512_mul_pd(_mm512_set1_pd(kSpanChunk), abs(fx)));
            const __m512d terms =
                _mm512_add_pd(_mm512_add_pd(abs(f0), abs(fyDy)), _mm512_mul_pd(abs(fx), dxSum));
            p.error = _mm512_add_pd(_mm512_mul_pd(fine, largest), _mm512_mul_pd(finer, terms));
            return p;
        };
        const Plane q = plane(kAttrQ), u = plane(kAttrU), v = plane(kAttrV);
        const __m512d qMin = _mm512_min_pd(q.first, q.last);
        __mmask8 good = _mm512_mask_cmp_pd_mask(in, qMin, _mm512_mul_pd(_mm512_set1_pd(4), q.error),
                                                _CMP_GT_OQ);
        good = _mm512_mask_cmp_pd_mask(good, qMin, _mm512_set1_pd(1.0e-30), _CMP_GT_OQ);
        const __m512d rFirst = _mm512_div_pd(one, q.first), rLast = _mm512_div_pd(one, q.last);
        const __m512d sFirst = _mm512_mul_pd(_mm512_mul_pd(u.first, rFirst), width);
        const __m512d sLast = _mm512_mul_pd(_mm512_mul_pd(u.last, rLast), width);
        const __m512d tFirst = _mm512_mul_pd(_mm512_mul_pd(v.first, rFirst), height);
        const __m512d tLast = _mm512_mul_pd(_mm512_mul_pd(v.last, rLast), height);
        const __m512d sMax = _mm512_max_pd(abs(sFirst), abs(sLast));
        const __m512d tMax = _mm512_max_pd(abs(tFirst), abs(tLast));
        const __m512d overQ = _mm512_mul_pd(_mm512_set1_pd(1.5), _mm512_max_pd(rFirst, rLast));
        const auto margin = [&](const Plane& p, __m512d size, __m512d most) {
            const __m512d plane =
                _mm512_add_pd(_mm512_mul_pd(p.error, size), _mm512_mul_pd(most, q.error));
            return _mm512_add_pd(_mm512_add_pd(one, _mm512_mul_pd(plane, overQ)),
                                 _mm512_mul_pd(fine, _mm512_add_pd(most, one)));
        };
        const __m512d sMargin = margin(u, width, sMax), tMargin = margin(v, height, tMax);
        const __m512d big = _mm512_set1_pd(1.0e7), wide = _mm512_set1_pd(1.0e6);
        good = _mm512_mask_cmp_pd_mask(good, sMax, big, _CMP_LT_OQ);
        good = _mm512_mask_cmp_pd_mask(good, tMax, big, _CMP_LT_OQ);
        good = _mm512_mask_cmp_pd_mask(good, sMargin, wide, _CMP_LT_OQ);
        good = _mm512_mask_cmp_pd_mask(good, tMargin, wide, _CMP_LT_OQ);
        // The rows the taps may read, clamped to the level (the lanes not
        // good are never used).
        const __m512d low = _mm512_set1_pd(-1.0), high = height;
        const __m512d tLow =
            _mm512_sub_pd(_mm512_sub_pd(_mm512_min_pd(tFirst, tLast), half), tMargin);
        const __m512d tHigh =
            _mm512_add_pd(_mm512_sub_pd(_mm512_max_pd(tFirst, tLast), half), tMargin);
        const auto floorRow = [&](__m512d f) {
            const __m512d c = _mm512_min_pd(_mm512_max_pd(f, low), high);
            return _mm512_cvttpd_epi32(
                _mm512_roundscale_pd(c, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        };
        const __m256i zeroI = _mm256_setzero_si256(), topRow = _mm256_set1_epi32(a.height - 1);
        const __m256i first = _mm256_min_epi32(_mm256_max_epi32(floorRow(tLow), zeroI), topRow);
        const __m256i last = _mm256_min_epi32(
            _mm256_max_epi32(_mm256_add_epi32(floorRow(tHigh), _mm256_set1_epi32(1)), zeroI),
            topRow);
        good = _mm256_mask_cmplt_epi32_mask(good, _mm256_sub_epi32(last, first),
                                            _mm256_set1_epi32(kMaxRows));
        _mm256_mask_storeu_epi32(rowFirst + g, in, first);
        _mm256_mask_storeu_epi32(rowLast + g, in, last);
        _mm512_mask_storeu_pd(q0s + g, in, q.first);
        _mm512_mask_storeu_pd(u0s + g, in, _mm512_mul_pd(u.first, width));
        _mm512_mask_storeu_pd(sFirsts + g, in, sFirst);
        _mm512_mask_storeu_pd(sLasts + g, in, sLast);
        _mm512_mask_storeu_pd(sMargins + g, in, sMargin);
        ok |= static_cast<uint32_t>(good) << g;
    }
    // An empty row is lo 32767, hi 0 (see TrimRow).
    for (int i = 0; i < count; ++i) {
        int l = kMaxWidth, h = 0;
        if ((ok >> i) & 1) {
            const int r0 = rowFirst[i], r1 = rowLast[i];
            if (r1 - r0 < 8) {
                // Two windows of four rows cover them (with rows past r1
                // when there are fewer than four: a wider hull, still sound).
                const uint32_t bounds = Union(FourOf(a, r0), FourOf(a, std::max(r0, r1 - 3)));
                l = static_cast<int>(bounds & (kMaxWidth - 1));
                h = static_cast<int>((bounds >> 15) & (kMaxWidth - 1));
            } else {
                for (int r = r0; r <= r1; ++r) {
                    const uint32_t bounds = RowOf(a, r);
                    l = std::min(l, static_cast<int>(bounds & (kMaxWidth - 1)));
                    h = std::max(h, static_cast<int>((bounds >> 15) & (kMaxWidth - 1)));
                }
            }
        }
        lo[i] = l;
        hi[i] = h;
    }
    const __m512d du = _mm512_set1_pd(t.fx[kAttrU] * a.width), dq = _mm512_set1_pd(t.fx[kAttrQ]);
    for (int g = 0; g < count; g += 8) {
        const int left = count - g;
        const __mmask8 in = left >= 8 ? 0xFF : static_cast<__mmask8>((1u << left) - 1);
        const __mmask8 good = in & static_cast<__mmask8>(ok >> g);
        const __m256i x0 = _mm256_maskz_loadu_epi32(in, x0s + g);
        const __m256i x1 = _mm256_maskz_loadu_epi32(in, x1s + g);
        const __m256i l = _mm256_maskz_loadu_epi32(in, lo + g);
        const __m256i h = _mm256_maskz_loadu_epi32(in, hi + g);
        const __mmask8 empty = good & _mm256_cmpgt_epi32_mask(l, h);
        const __mmask8 openLow = _mm256_cmpeq_epi32_mask(l, _mm256_setzero_si256());
        const __mmask8 openHigh = _mm256_cmpeq_epi32_mask(h, _mm256_set1_epi32(a.width - 1));
        const __m512d sMargin = _mm512_maskz_loadu_pd(in, sMargins + g);
        const __m512d sLow = _mm512_sub_pd(_mm512_sub_pd(_mm512_cvtepi32_pd(l), half), sMargin);
        const __m512d sHigh =
            _mm512_add_pd(_mm512_add_pd(_mm512_cvtepi32_pd(h), _mm512_set1_pd(1.5)), sMargin);
        const __m512d q0 = _mm512_maskz_loadu_pd(in, q0s + g);
        const __m512d u0 = _mm512_maskz_loadu_pd(in, u0s + g);
        const auto pixelAt = [&](__m512d s) {
            return _mm512_div_pd(_mm512_sub_pd(_mm512_mul_pd(s, q0), u0),
                                 _mm512_sub_pd(du, _mm512_mul_pd(s, dq)));
        };
        const __m512d jLow = pixelAt(sLow), jHigh = pixelAt(sHigh);
        const __m512d sFirst = _mm512_maskz_loadu_pd(in, sFirsts + g);
        const __m512d sLast = _mm512_maskz_loadu_pd(in, sLasts + g);
        const __mmask8 belowFirst = ~openLow & _mm512_cmp_pd_mask(sFirst, sLow, _CMP_LT_OQ);
        const __mmask8 belowLast = ~openLow & _mm512_cmp_pd_mask(sLast, sLow, _CMP_LT_OQ);
        const __mmask8 aboveFirst = ~openHigh & _mm512_cmp_pd_mask(sFirst, sHigh, _CMP_GT_OQ);
        const __mmask8 aboveLast = ~openHigh & _mm512_cmp_pd_mask(sLast, sHigh, _CMP_GT_OQ);
        const __mmask8 none =
            empty | (good & ((belowFirst & belowLast) | (aboveFirst & aboveLast)));
        const __m512d lastPixel = _mm512_sub_pd(_mm512_cvtepi32_pd(_mm256_sub_epi32(x1, x0)), one);
        const __m512d down = _mm512_set1_pd(-1.0);
        __m512d jFirst = _mm512_setzero_pd(), jLast = lastPixel;
        jFirst = _mm512_mask_add_pd(
            jFirst, belowFirst,
            _mm512_roundscale_pd(jLow, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), down);
        jFirst = _mm512_mask_add_pd(
            jFirst, aboveFirst & ~belowFirst,
            _mm512_roundscale_pd(jHigh, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), down);
        jLast = _mm512_mask_add_pd(
            jLast, belowLast, _mm512_roundscale_pd(jLow, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC),
            one);
        jLast = _mm512_mask_add_pd(
            jLast, aboveLast & ~belowLast,
            _mm512_roundscale_pd(jHigh, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC), one);
        // A NaN bound becomes the row's end (max and min return their second
        // operand then): the row is kept there.
        jFirst = _mm512_max_pd(jFirst, _mm512_setzero_pd());
        jLast = _mm512_min_pd(jLast, lastPixel);
        const __mmask8 valid = _mm512_cmp_pd_mask(jFirst, jLast, _CMP_LE_OQ);
        const __mmask8 cut = good & valid & ~none;
        __m256i b = x0, e = x1;
        b = _mm256_mask_add_epi32(b, cut, x0, _mm512_cvttpd_epi32(jFirst));
        e = _mm256_mask_add_epi32(
            e, cut, x0, _mm256_add_epi32(_mm512_cvttpd_epi32(jLast), _mm256_set1_epi32(1)));
        e = _mm256_mask_mov_epi32(e, none, x0);
        _mm256_mask_storeu_epi32(begin + g, in, b);
        _mm256_mask_storeu_epi32(end + g, in, e);
    }
}

}  // namespace raster_detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#else
namespace raster_detail {
void TrimRowsAvx512(const AlphaLive&, const TriangleSetup&, const SpanRow*, int, int*, int*) {}
}  // namespace raster_detail
#endif

namespace raster_testing {

void SetAlphaTrimMinSpan(int pixels) {
    raster_detail::trimMinSpan.store(pixels < 0 ? raster_detail::kMinSpan : pixels,
                                     std::memory_order_relaxed);
}

}  // namespace raster_testing
