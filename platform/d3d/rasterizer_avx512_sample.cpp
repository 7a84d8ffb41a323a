// Texture sampling sixteen pixels at a time for processors with AVX-512
// (chosen at run time by HasAvx512): SampleSpan's bilinear and trilinear
// filters (rasterizer_texture.cpp) with the same integer and IEEE operations
// in the same order, so the same bytes as the scalar reference.
//
// The two texels of a row that a pixel blends lie side by side in memory
// except across a wrap, so one gather element (64 bits for 32-bit texels, 32
// for 16-bit ones) fetches both: half the gather elements of one per texel.
// The lanes whose pair is not side by side (across a wrap, a level one texel
// wide) read their texels one by one; no lane reads outside its level. Where
// sixteen pixels of a one-level draw read two or three neighbouring rows and
// lie within 64 texels, plain loads of the rows replace the gathers.
#include <atomic>
#include <cstring>

#include "platform/d3d/rasterizer.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace raster_detail {

namespace {
std::atomic<bool> avx512Allowed{true};
}  // namespace

bool HasAvx512() {
    static const bool has =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    return has && avx512Allowed.load(std::memory_order_relaxed) && HasAvx2();
}

void AllowAvx512(bool allowed) {
    avx512Allowed.store(allowed, std::memory_order_relaxed);
}

}  // namespace raster_detail

// Only the functions below may hold AVX-512 code. A fused multiply-add would
// round differently from the reference's multiply, then add.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2"))), \
                             apply_to = function)
#pragma STDC FP_CONTRACT OFF
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl,avx2")
#pragma GCC optimize("fp-contract=off")
#pragma GCC diagnostic ignored "-Wpsabi"
// GCC 12 warns of the undefined start values inside its own AVX-512 headers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace raster_detail {

namespace {

constexpr bool Is32(RasterPixelFormat f) {
    return f == RasterPixelFormat::X8R8G8B8 || f == RasterPixelFormat::A8R8G8B8;
}

// The levels as lanes, indexed by level number (Mip) or all level 0.
struct Levels {
    __m512i width, wmask, height, pitch;
    __m512 fw, fh;
    __m512i baseLo, baseHi;  // offsets of levels 0..7 and 8..15 from level 0's bits
    const uint8_t* base = nullptr;
};

Levels LoadLevels(const DrawContext& ctx) {
    const SamplingTables& t = ctx.sampling;
    Levels out;
    const __m512i one = _mm512_set1_epi32(1);
    out.width = _mm512_loadu_si512(t.width);
    out.height = _mm512_loadu_si512(t.height);
    out.wmask = _mm512_sub_epi32(out.width, one);
    out.pitch = _mm512_loadu_si512(t.pitch);
    out.fw = _mm512_loadu_ps(t.fw);
    out.fh = _mm512_loadu_ps(t.fh);
    out.baseLo = _mm512_loadu_si512(t.offset);
    out.baseHi = _mm512_loadu_si512(t.offset + 8);
    out.base = ctx.levels[0].bits;
    return out;
}

// 16-bit texels (in the low half of each lane) as ARGB8888, each channel's
// top bits repeated below, as the decode tables do.
template <RasterPixelFormat F>
[[gnu::always_inline]] inline __m512i Decode16(__m512i v) {
    const __m512i five = _mm512_set1_epi32(31);
    if constexpr (F == RasterPixelFormat::R5G6B5) {
        const __m512i r = _mm512_and_si512(_mm512_srli_epi32(v, 11), five);
        const __m512i g = _mm512_and_si512(_mm512_srli_epi32(v, 5), _mm512_set1_epi32(63));
        const __m512i b = _mm512_and_si512(v, five);
        const __m512i r8 = _mm512_or_si512(_mm512_slli_epi32(r, 3), _mm512_srli_epi32(r, 2));
        const __m512i g8 = _mm512_or_si512(_mm512_slli_epi32(g, 2), _mm512_srli_epi32(g, 4));
        const __m512i b8 = _mm512_or_si512(_mm512_slli_epi32(b, 3), _mm512_srli_epi32(b, 2));
        return _mm512_or_si512(_mm512_or_si512(_mm512_set1_epi32(static_cast<int>(0xFF000000u)),
                                               _mm512_slli_epi32(r8, 16)),
                               _mm512_or_si512(_mm512_slli_epi32(g8, 8), b8));
    } else {
        const __m512i r = _mm512_and_si512(_mm512_srli_epi32(v, 10), five);
        const __m512i g = _mm512_and_si512(_mm512_srli_epi32(v, 5), five);
        const __m512i b = _mm512_and_si512(v, five);
        const __m512i r8 = _mm512_or_si512(_mm512_slli_epi32(r, 3), _mm512_srli_epi32(r, 2));
        const __m512i g8 = _mm512_or_si512(_mm512_slli_epi32(g, 3), _mm512_srli_epi32(g, 2));
        const __m512i b8 = _mm512_or_si512(_mm512_slli_epi32(b, 3), _mm512_srli_epi32(b, 2));
        __m512i a = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
        if constexpr (F == RasterPixelFormat::A1R5G5B5) {
            // Bit 15 to the top, then spread over the alpha byte.
            a = _mm512_and_si512(_mm512_srai_epi32(_mm512_slli_epi32(v, 16), 31), a);
        }
        return _mm512_or_si512(_mm512_or_si512(a, _mm512_slli_epi32(r8, 16)),
                               _mm512_or_si512(_mm512_slli_epi32(g8, 8), b8));
    }
}

// a + (b - a) * w / 256 per channel as (a * (256 - w) + b * w) >> 8, w 0..256
// a lane: blue and red in one pair of 16-bit halves, green and alpha in the
// other (no sum reaches 65536), the two-pair form of the scalar lerp.
[[gnu::always_inline]] inline __m512i Lerp(__m512i a, __m512i b, __m512i w) {
    const __m512i low = _mm512_set1_epi32(0x00FF00FF);
    const __m512i w2 = _mm512_or_si512(w, _mm512_slli_epi32(w, 16));
    const __m512i iw2 = _mm512_sub_epi16(_mm512_set1_epi32(0x01000100), w2);
    const __m512i rb =
        _mm512_srli_epi16(_mm512_add_epi16(_mm512_mullo_epi16(_mm512_and_si512(a, low), iw2),
                                           _mm512_mullo_epi16(_mm512_and_si512(b, low), w2)),
                          8);
    const __m512i ag = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_srli_epi16(a, 8), iw2),
                                        _mm512_mullo_epi16(_mm512_srli_epi16(b, 8), w2));
    // rb | (ag & 0xFF00FF00)
    return _mm512_ternarylogic_epi32(rb, ag, _mm512_set1_epi32(static_cast<int>(0xFF00FF00u)),
                                     0xF8);
}

// The bilinear blend of texels l0, r0 (upper row) and l1, r1 (lower): two
// lerps by ws and one by wt, the channels kept one per 16-bit half between
// them as in the scalar lanes, so that only the result is packed.
[[gnu::always_inline]] inline __m512i Bilerp(__m512i l0, __m512i r0, __m512i l1, __m512i r1,
                                             __m512i ws, __m512i wt) {
    const __m512i low = _mm512_set1_epi32(0x00FF00FF);
    const __m512i full = _mm512_set1_epi32(0x01000100);
    const __m512i s2 = _mm512_or_si512(ws, _mm512_slli_epi32(ws, 16));
    const __m512i is2 = _mm512_sub_epi16(full, s2);
    const __m512i t2 = _mm512_or_si512(wt, _mm512_slli_epi32(wt, 16));
    const __m512i it2 = _mm512_sub_epi16(full, t2);
    const auto mix = [](__m512i a, __m512i b, __m512i ia2, __m512i a2) {
        return _mm512_add_epi16(_mm512_mullo_epi16(a, ia2), _mm512_mullo_epi16(b, a2));
    };
    const __m512i rb0 =
        _mm512_srli_epi16(mix(_mm512_and_si512(l0, low), _mm512_and_si512(r0, low), is2, s2), 8);
    const __m512i ag0 =
        _mm512_srli_epi16(mix(_mm512_srli_epi16(l0, 8), _mm512_srli_epi16(r0, 8), is2, s2), 8);
    const __m512i rb1 =
        _mm512_srli_epi16(mix(_mm512_and_si512(l1, low), _mm512_and_si512(r1, low), is2, s2), 8);
    const __m512i ag1 =
        _mm512_srli_epi16(mix(_mm512_srli_epi16(l1, 8), _mm512_srli_epi16(r1, 8), is2, s2), 8);
    const __m512i rb = _mm512_srli_epi16(mix(rb0, rb1, it2, t2), 8);
    // rb | (ag & 0xFF00FF00)
    return _mm512_ternarylogic_epi32(rb, mix(ag0, ag1, it2, t2),
                                     _mm512_set1_epi32(static_cast<int>(0xFF00FF00u)), 0xF8);
}

// The lanes of need read one texel each, the scalar way.
template <RasterPixelFormat F, bool Mip>
[[gnu::noinline]] __m512i FetchEach(const DrawContext& ctx, __mmask16 need, __m512i level,
                                    __m512i rowOffset, __m512i x, __m512i texels) {
    alignas(64) int32_t l[16], r[16], c[16];
    alignas(64) uint32_t t[16];
    _mm512_store_si512(l, level);
    _mm512_store_si512(r, rowOffset);
    _mm512_store_si512(c, x);
    _mm512_store_si512(t, texels);
    for (unsigned m = need; m != 0; m &= m - 1) {
        const int i = __builtin_ctz(m);
        const TextureLevel& lv = ctx.levels[Mip ? l[i] : 0];
        t[i] = ReadPixel(F, lv.bits + r[i] + c[i] * (Is32(F) ? 4 : 2));
    }
    return _mm512_load_si512(t);
}

// One row's texel pairs at offsets off (q, q + 1 from its row) of the lanes
// of k: the left texels in lo, the right ones in hi. single: the bits of the
// one level every lane reads, or nil (mipmapped: each lane's own level).
template <RasterPixelFormat F, bool Mip>
[[gnu::always_inline]] inline void FetchPairs(const Levels& lv, const uint8_t* single, __mmask16 k,
                                              __m512i level, __m512i off, __m512i& lo,
                                              __m512i& hi) {
    const __m512i zero = _mm512_setzero_si512();
    const __mmask8 k0 = static_cast<__mmask8>(k), k1 = static_cast<__mmask8>(k >> 8);
    const __m256i off0 = _mm512_castsi512_si256(off), off1 = _mm512_extracti64x4_epi64(off, 1);
    const bool perLane = Mip && single == nullptr;
    __m512i idx0 = zero, idx1 = zero;
    if (perLane) {
        const __m512i l0 = _mm512_cvtepi32_epi64(_mm512_castsi512_si256(level));
        const __m512i l1 = _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(level, 1));
        idx0 = _mm512_add_epi64(_mm512_cvtepi32_epi64(off0),
                                _mm512_permutex2var_epi64(lv.baseLo, l0, lv.baseHi));
        idx1 = _mm512_add_epi64(_mm512_cvtepi32_epi64(off1),
                                _mm512_permutex2var_epi64(lv.baseLo, l1, lv.baseHi));
    }
    if constexpr (Is32(F)) {
        // A gather costs about the same with no lanes as with eight: the
        // upper one is skipped for a group of eight pixels or fewer.
        __m512i g0 = zero, g1 = zero;
        if (perLane) {
            g0 = _mm512_mask_i64gather_epi64(zero, k0, idx0, lv.base, 1);
            if (k1 != 0) {
                g1 = _mm512_mask_i64gather_epi64(zero, k1, idx1, lv.base, 1);
            }
        } else {
            // (64-bit offsets measured a little faster here, 32-bit ones
            // for one-level draws.)
            if constexpr (Mip) {
                g0 = _mm512_mask_i64gather_epi64(zero, k0, _mm512_cvtepi32_epi64(off0), single, 1);
                if (k1 != 0) {
                    g1 = _mm512_mask_i64gather_epi64(zero, k1, _mm512_cvtepi32_epi64(off1), single,
                                                     1);
                }
            } else {
                g0 = _mm512_mask_i32gather_epi64(zero, k0, off0, single, 1);
                if (k1 != 0) {
                    g1 = _mm512_mask_i32gather_epi64(zero, k1, off1, single, 1);
                }
            }
        }
        const __m512i even =
            _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        const __m512i odd =
            _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
        lo = _mm512_permutex2var_epi32(g0, even, g1);
        hi = _mm512_permutex2var_epi32(g0, odd, g1);
    } else {
        __m512i pairs;
        if (perLane) {
            const __m256i p0 =
                _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), k0, idx0, lv.base, 1);
            const __m256i p1 =
                k1 == 0 ? _mm256_setzero_si256()
                        : _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), k1, idx1, lv.base, 1);
            pairs = _mm512_inserti64x4(_mm512_castsi256_si512(p0), p1, 1);
        } else {
            pairs = _mm512_mask_i32gather_epi32(zero, k, off, single, 1);
        }
        lo = Decode16<F>(_mm512_and_si512(pairs, _mm512_set1_epi32(0xFFFF)));
        hi = Decode16<F>(_mm512_srli_epi32(pairs, 16));
    }
}

// Texels of one row from x, Cols (32 or 64) of them (fewer at the row's
// end: the rest are never read), for the lanes' offsets from x to pick from.
template <RasterPixelFormat F, int Cols = 32>
struct RowWindow {
    // 32-bit: texels 0..15, 16..31 (and 32..47, 48..63); 16-bit: 32 a register
    __m512i lo, hi, lo2, hi2;
    [[gnu::always_inline]] RowWindow(const uint8_t* row, int x, int width) {
        const int n = width - x < Cols ? width - x : Cols;
        const uint64_t valid = n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
        if constexpr (Is32(F)) {
            lo = _mm512_maskz_loadu_epi32(static_cast<__mmask16>(valid), row + 4 * x);
            hi = _mm512_maskz_loadu_epi32(static_cast<__mmask16>(valid >> 16), row + 4 * x + 64);
            if constexpr (Cols == 64) {
                lo2 = _mm512_maskz_loadu_epi32(static_cast<__mmask16>(valid >> 32),
                                               row + 4 * x + 128);
                hi2 = _mm512_maskz_loadu_epi32(static_cast<__mmask16>(valid >> 48),
                                               row + 4 * x + 192);
            }
        } else {
            lo = _mm512_maskz_loadu_epi16(static_cast<__mmask32>(valid), row + 2 * x);
            hi = Cols == 64 ? _mm512_maskz_loadu_epi16(static_cast<__mmask32>(valid >> 32),
                                                       row + 2 * x + 64)
                            : lo;
        }
    }
    [[gnu::always_inline]] __m512i Pick(__m512i offset) const {
        if constexpr (Is32(F)) {
            const __m512i near = _mm512_permutex2var_epi32(lo, offset, hi);
            if constexpr (Cols == 64) {
                return _mm512_mask_blend_epi32(
                    _mm512_test_epi32_mask(offset, _mm512_set1_epi32(32)), near,
                    _mm512_permutex2var_epi32(lo2, offset, hi2));
            }
            return near;
        } else {
            // Each lane's offset sits in its low 16-bit half: the texel lands there.
            const __m512i t = Cols == 64 ? _mm512_permutex2var_epi16(lo, offset, hi)
                                         : _mm512_permutexvar_epi16(offset, lo);
            return Decode16<F>(_mm512_and_si512(t, _mm512_set1_epi32(0xFFFF)));
        }
    }
};

// Up to three rows from topRow into the bilinear blend: e0, e1 the rows of
// each lane's upper and lower texels below topRow (0 to 2). Rows are read
// only where some lane reads them (the ones below the top may lie past the
// level's end).
template <RasterPixelFormat F, int Cols>
[[gnu::always_inline]] inline __m512i ThreeRows(const TextureLevel& l, const uint8_t* topRow, int x,
                                                __mmask16 k, __m512i e0, __m512i e1, __m512i d0,
                                                __m512i d1, __m512i ws, __m512i wt) {
    const __m512i two = _mm512_set1_epi32(2), one = _mm512_set1_epi32(1);
    const __mmask16 mid0 = _mm512_mask_cmpeq_epi32_mask(k, e0, one);
    const __mmask16 mid1 = _mm512_mask_cmpeq_epi32_mask(k, e1, one);
    const __mmask16 low0 = _mm512_mask_cmpeq_epi32_mask(k, e0, two);
    const __mmask16 low1 = _mm512_mask_cmpeq_epi32_mask(k, e1, two);
    const RowWindow<F, Cols> a(topRow, x, l.width);
    __m512i t0 = a.Pick(d0), t1 = a.Pick(d1);
    __m512i b0 = t0, b1 = t1;
    if ((mid0 | mid1 | low0 | low1) != 0) {
        const RowWindow<F, Cols> b(topRow + l.pitch, x, l.width);
        const __m512i p0 = b.Pick(d0), p1 = b.Pick(d1);
        t0 = _mm512_mask_blend_epi32(mid0, t0, p0);
        t1 = _mm512_mask_blend_epi32(mid0, t1, p1);
        b0 = _mm512_mask_blend_epi32(mid1, b0, p0);
        b1 = _mm512_mask_blend_epi32(mid1, b1, p1);
    }
    if ((low0 | low1) != 0) {
        const RowWindow<F, Cols> c(topRow + 2 * static_cast<ptrdiff_t>(l.pitch), x, l.width);
        const __m512i p0 = c.Pick(d0), p1 = c.Pick(d1);
        t0 = _mm512_mask_blend_epi32(low0, t0, p0);
        t1 = _mm512_mask_blend_epi32(low0, t1, p1);
        b0 = _mm512_mask_blend_epi32(low1, b0, p0);
        b1 = _mm512_mask_blend_epi32(low1, b1, p1);
    }
    return Bilerp(t0, t1, b0, b1, ws, wt);
}

// Where every lane of k reads one level, texels within 32 (or 64) of each
// other and two rows (the same ones in every lane) or three neighbouring
// ones, as a magnified or nearly 1:1 texture mostly does: plain loads of the
// rows and a permutation in place of the gathers. False when they do not.
template <RasterPixelFormat F, bool Mip>
[[gnu::always_inline]] inline bool Nearby(const DrawContext& ctx, __mmask16 k, __m512i level,
                                          __m512i x0, __m512i x1, __m512i y0, __m512i y1,
                                          __m512i ws, __m512i wt, __m512i& out) {
    const __m512i lane = _mm512_set1_epi32(__builtin_ctz(k));
    const __m512i lastLane = _mm512_set1_epi32(31 - __builtin_clz(k));
    const __m512i row0 = _mm512_permutexvar_epi32(lane, y0);
    const __m512i row1 = _mm512_permutexvar_epi32(lane, y1);
    // Texels along a span move one way, so the smaller end is the leftmost
    // (if they do not, the range test below fails).
    const __m512i left = _mm512_min_epi32(_mm512_permutexvar_epi32(lane, x0),
                                          _mm512_permutexvar_epi32(lastLane, x0));
    const __m512i d0 = _mm512_sub_epi32(x0, left), d1 = _mm512_sub_epi32(x1, left);
    // Unsigned: a texel left of the window (the wrap's first column) is far out.
    const auto within = [&](int span) {
        const __m512i last = _mm512_set1_epi32(span - 1);
        __mmask16 in = _mm512_mask_cmple_epu32_mask(k, d0, last);
        in = _mm512_mask_cmple_epu32_mask(in, d1, last);
        if constexpr (Mip) {
            in = _mm512_mask_cmpeq_epi32_mask(in, level, _mm512_permutexvar_epi32(lane, level));
        }
        return in == k;
    };
    // A window twice as wide for pixels a little minified.
    const bool narrow = within(32);
    if (!narrow && !within(64)) {
        return false;
    }
    __mmask16 fits = _mm512_mask_cmpeq_epi32_mask(k, y0, row0);
    fits = _mm512_mask_cmpeq_epi32_mask(fits, y1, row1);
    const int x = _mm_cvtsi128_si32(_mm512_castsi512_si128(left));
    const TextureLevel& l = ctx.levels[Mip ? _mm_cvtsi128_si32(_mm512_castsi512_si128(
                                                 _mm512_permutexvar_epi32(lane, level)))
                                           : 0];
    const auto rowAt = [&](__m512i r) {
        return l.bits +
               static_cast<ptrdiff_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(r))) * l.pitch;
    };
    if (narrow && fits == k) {
        const RowWindow<F> a(rowAt(row0), x, l.width);
        const RowWindow<F> b(rowAt(row1), x, l.width);
        out = Bilerp(a.Pick(d0), a.Pick(d1), b.Pick(d0), b.Pick(d1), ws, wt);
        return true;
    }
    // Three rows from the top one: a group that crosses a row of texels, or
    // holds pixels of two rows of the screen.
    const __m512i top = _mm512_min_epi32(row0, _mm512_permutexvar_epi32(lastLane, y0));
    const __m512i e0 = _mm512_sub_epi32(y0, top), e1 = _mm512_sub_epi32(y1, top);
    const __m512i two = _mm512_set1_epi32(2);
    if ((_mm512_mask_cmple_epu32_mask(k, e0, two) & _mm512_mask_cmple_epu32_mask(k, e1, two)) !=
        k) {
        return false;
    }
    out = narrow ? ThreeRows<F, 32>(l, rowAt(top), x, k, e0, e1, d0, d1, ws, wt)
                 : ThreeRows<F, 64>(l, rowAt(top), x, k, e0, e1, d0, d1, ws, wt);
    return true;
}

// The bilinear filter of the given level of each lane of k, as SampleLevel
// and PrepareTaps compute it.
template <RasterPixelFormat F, bool Mip>
[[gnu::always_inline]] inline __m512i Bilinear(const DrawContext& ctx, const Levels& lv,
                                               SamplingTables::Axis axisU,
                                               SamplingTables::Axis axisV, __mmask16 k,
                                               __m512i level, __m512 u, __m512 v) {
    constexpr int kBytes = Is32(F) ? 4 : 2;
    // Without mip levels every lane is level 0.
    const auto pick = [&](__m512i table) {
        return Mip ? _mm512_permutexvar_epi32(level, table)
                   : _mm512_broadcastd_epi32(_mm512_castsi512_si128(table));
    };
    const __m512 fw = Mip ? _mm512_permutexvar_ps(level, lv.fw)
                          : _mm512_broadcastss_ps(_mm512_castps512_ps128(lv.fw));
    const __m512 fh = Mip ? _mm512_permutexvar_ps(level, lv.fh)
                          : _mm512_broadcastss_ps(_mm512_castps512_ps128(lv.fh));
    const __m512i width = pick(lv.width), height = pick(lv.height), wmask = pick(lv.wmask);
    const __m512i pitch = pick(lv.pitch);
    const __m512 half = _mm512_set1_ps(0.5f), scale = _mm512_set1_ps(256.0f);
    const __m512 lo = _mm512_set1_ps(-1.0e9f), hi = _mm512_set1_ps(1.0e9f);
    const __m512i one = _mm512_set1_epi32(1), zero = _mm512_setzero_si512();
    const __m512i byte = _mm512_set1_epi32(255);
    // Tame(u * size - 0.5): NaN goes to the low end, as max returns its second
    // operand then.
    const __m512 s =
        _mm512_min_ps(_mm512_max_ps(_mm512_sub_ps(_mm512_mul_ps(u, fw), half), lo), hi);
    const __m512 t =
        _mm512_min_ps(_mm512_max_ps(_mm512_sub_ps(_mm512_mul_ps(v, fh), half), lo), hi);
    // The floor in float is the reference's int floor converted back: tamed
    // values are exact either way.
    const __m512 fs = _mm512_roundscale_ps(s, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512 ft = _mm512_roundscale_ps(t, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512i is = _mm512_cvttps_epi32(fs), it = _mm512_cvttps_epi32(ft);
    const __m512i ws =
        _mm512_and_si512(_mm512_cvttps_epi32(_mm512_mul_ps(_mm512_sub_ps(s, fs), scale)), byte);
    const __m512i wt =
        _mm512_and_si512(_mm512_cvttps_epi32(_mm512_mul_ps(_mm512_sub_ps(t, ft), scale)), byte);
    // i modulo p (p > 0) rounded down, as the scalar % with its correction:
    // the quotient in double is exact enough that its floor is the true one.
    const auto floorMod = [&](__m512i i, __m512i p) {
        const auto half = [](__m256i a, __m256i b) {
            const __m512d q = _mm512_div_pd(_mm512_cvtepi32_pd(a), _mm512_cvtepi32_pd(b));
            return _mm512_cvttpd_epi32(
                _mm512_roundscale_pd(q, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        };
        const __m512i q = _mm512_inserti64x4(
            _mm512_castsi256_si512(half(_mm512_castsi512_si256(i), _mm512_castsi512_si256(p))),
            half(_mm512_extracti64x4_epi64(i, 1), _mm512_extracti64x4_epi64(p, 1)), 1);
        return _mm512_sub_epi32(i, _mm512_mullo_epi32(q, p));
    };
    const auto address = [&](__m512i i, __m512i size, SamplingTables::Axis axis, __m512i& t0,
                             __m512i& t1) {
        const __m512i mask = _mm512_sub_epi32(size, one);
        switch (axis) {
            case SamplingTables::kClamp:
                t0 = _mm512_min_epi32(_mm512_max_epi32(i, zero), mask);
                t1 = _mm512_min_epi32(_mm512_max_epi32(_mm512_add_epi32(i, one), zero), mask);
                return;
            case SamplingTables::kWrapMask:
                t0 = _mm512_and_si512(i, mask);
                t1 = _mm512_and_si512(_mm512_add_epi32(t0, one), mask);
                return;
            case SamplingTables::kWrap: {
                t0 = floorMod(i, size);
                const __m512i next = _mm512_add_epi32(t0, one);
                t1 = _mm512_mask_mov_epi32(next, _mm512_cmpeq_epi32_mask(next, size), zero);
                return;
            }
            default: {  // mirror: the period is two sizes, its second half backwards
                const __m512i period = _mm512_add_epi32(size, size);
                const __m512i last = _mm512_sub_epi32(period, one);
                const __m512i m0 = floorMod(i, period);
                __m512i m1 = _mm512_add_epi32(m0, one);
                m1 = _mm512_mask_mov_epi32(m1, _mm512_cmpeq_epi32_mask(m1, period), zero);
                t0 = _mm512_mask_sub_epi32(m0, _mm512_cmpge_epi32_mask(m0, size), last, m0);
                t1 = _mm512_mask_sub_epi32(m1, _mm512_cmpge_epi32_mask(m1, size), last, m1);
                return;
            }
        }
    };
    __m512i x0, x1, y0, y1;
    address(is, width, axisU, x0, x1);
    address(it, height, axisV, y0, y1);
    // Not for mipmapped draws: on the ground in the scene the windows fit a
    // quarter to a half of the groups and still gain nothing measurable.
    if constexpr (!Mip) {
        __m512i near;
        if (Nearby<F, Mip>(ctx, k, level, x0, x1, y0, y1, ws, wt, near)) {
            return near;
        }
    }
    // The pair at q starts at the smaller of x0 and x1 (one to the left at
    // the row's end); a texel that is neither of its two (across a wrap) is
    // read on its own.
    const __m512i q = _mm512_max_epi32(
        _mm512_min_epi32(_mm512_min_epi32(x0, x1), _mm512_sub_epi32(wmask, one)), zero);
    const __m512i qNext = _mm512_add_epi32(q, one);
    const __mmask16 paired = _mm512_cmpgt_epi32_mask(width, one);
    const __mmask16 first = _mm512_cmpeq_epi32_mask(x0, q);
    const __mmask16 nextLo = _mm512_cmpeq_epi32_mask(x1, q);
    const __mmask16 each0 = k & ~(paired & (first | _mm512_cmpeq_epi32_mask(x0, qNext)));
    const __mmask16 each1 = k & ~(paired & (nextLo | _mm512_cmpeq_epi32_mask(x1, qNext)));
    const __m512i r0 = _mm512_mullo_epi32(y0, pitch), r1 = _mm512_mullo_epi32(y1, pitch);
    const __m512i qBytes = _mm512_slli_epi32(q, kBytes == 4 ? 2 : 1);
    // Neighbouring pixels mostly read one level: then offsets from its bits.
    const uint8_t* single = lv.base;
    if constexpr (Mip) {
        const __m512i firstLevel =
            _mm512_permutexvar_epi32(_mm512_set1_epi32(__builtin_ctz(k)), level);
        single = _mm512_mask_cmpneq_epi32_mask(k, level, firstLevel) == 0
                     ? ctx.levels[_mm_cvtsi128_si32(_mm512_castsi512_si128(firstLevel))].bits
                     : nullptr;
    }
    __m512i texels[2][2];
    for (int side = 0; side < 2; ++side) {
        const __m512i r = side == 0 ? r0 : r1;
        __m512i a, b;
        FetchPairs<F, Mip>(lv, single, k & paired, level, _mm512_add_epi32(r, qBytes), a, b);
        __m512i t0 = _mm512_mask_blend_epi32(first, b, a);
        __m512i t1 = _mm512_mask_blend_epi32(nextLo, b, a);
        if ((each0 | each1) != 0) [[unlikely]] {
            t0 = FetchEach<F, Mip>(ctx, each0, level, r, x0, t0);
            t1 = FetchEach<F, Mip>(ctx, each1, level, r, x1, t1);
        }
        texels[side][0] = t0;
        texels[side][1] = t1;
    }
    return Bilerp(texels[0][0], texels[0][1], texels[1][0], texels[1][1], ws, wt);
}

template <RasterPixelFormat F, bool Mip>
void Sample(const DrawContext& ctx, int count, const float* u, const float* v, const float* lod,
            const uint8_t* live, uint32_t* out) {
    const RasterState& s = ctx.state;
    const SamplingTables::Axis axisU = ctx.sampling.axisU, axisV = ctx.sampling.axisV;
    const int last = Mip ? ctx.levelCount - 1 : 0;
    const bool pointMip = s.mipFilter == RasterMipFilter::Point;
    const Levels lv = LoadLevels(ctx);
    const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi32(1);
    const __m512i lastV = _mm512_set1_epi32(last);
    const __m512 lastF = _mm512_set1_ps(static_cast<float>(last));
    const __m512i opaque =
        _mm512_set1_epi32(F == RasterPixelFormat::X8R8G8B8 ? static_cast<int>(0xFF000000u) : 0);
    for (int i = 0; i < count; i += 16) {
        __mmask16 k = count - i >= 16 ? 0xFFFF : static_cast<__mmask16>((1u << (count - i)) - 1);
        if (live != nullptr) {
            k &= _mm_test_epi8_mask(_mm_maskz_loadu_epi8(k, live + i),
                                    _mm_maskz_loadu_epi8(k, live + i));
            if (k == 0) {
                continue;
            }
        }
        const __m512 uu = _mm512_maskz_loadu_ps(k, u + i), vv = _mm512_maskz_loadu_ps(k, v + i);
        __m512i la = zero, lb = zero, w = zero;
        if constexpr (Mip) {
            // The levels and weight of SampleSpan's per-pixel loop; a lane
            // that is magnified (or has a NaN level) keeps level 0.
            const __m512 d = _mm512_maskz_loadu_ps(k, lod + i);
            const __mmask16 minified = _mm512_cmp_ps_mask(d, _mm512_setzero_ps(), _CMP_GT_OQ);
            if (pointMip) {
                const __m512i level = _mm512_min_epi32(
                    lastV, _mm512_cvttps_epi32(_mm512_min_ps(_mm512_add_ps(d, _mm512_set1_ps(0.5f)),
                                                             _mm512_set1_ps(64.0f))));
                la = lb = _mm512_maskz_mov_epi32(minified, level);
            } else {
                const __m512 dl = _mm512_min_ps(d, lastF);
                const __m512i level = _mm512_cvttps_epi32(dl);
                const __m512i weight = _mm512_cvttps_epi32(_mm512_mul_ps(
                    _mm512_sub_ps(dl, _mm512_cvtepi32_ps(level)), _mm512_set1_ps(256.0f)));
                const __mmask16 below = _mm512_cmplt_epi32_mask(level, lastV) & minified;
                const __mmask16 none = _mm512_cmplt_epi32_mask(weight, _mm512_set1_epi32(8));
                const __mmask16 full = _mm512_cmpgt_epi32_mask(weight, _mm512_set1_epi32(248));
                const __mmask16 blend = below & ~none & ~full;
                la = _mm512_maskz_mov_epi32(minified, level);
                la = _mm512_mask_add_epi32(la, below & full, la, one);
                lb = _mm512_mask_add_epi32(la, blend, la, one);
                w = _mm512_maskz_mov_epi32(blend, weight);
            }
        }
        __m512i c = Bilinear<F, Mip>(ctx, lv, axisU, axisV, k, la, uu, vv);
        if constexpr (Mip) {
            const __mmask16 second = k & _mm512_cmpneq_epi32_mask(la, lb);
            if (second != 0) {
                // Lanes with one level lerp by 0 to what they have.
                const __m512i b = Bilinear<F, Mip>(ctx, lv, axisU, axisV, second, lb, uu, vv);
                c = Lerp(c, b, w);
            }
        }
        _mm512_mask_storeu_epi32(out + i, k, _mm512_or_si512(c, opaque));
    }
}

}  // namespace

void SampleTextureAvx512(const DrawContext& ctx, int count, const float* u, const float* v,
                         const float* lod, const uint8_t* live, uint32_t* out) {
    const bool mip = ctx.sampling.mip;
    switch (mip ? ctx.sampling.shared : ctx.levels[0].format) {
#define VELMORA_SAMPLE_CASE(format)                                                     \
    case RasterPixelFormat::format:                                                     \
        if (mip) {                                                                      \
            Sample<RasterPixelFormat::format, true>(ctx, count, u, v, lod, live, out);  \
        } else {                                                                        \
            Sample<RasterPixelFormat::format, false>(ctx, count, u, v, lod, live, out); \
        }                                                                               \
        return;
        VELMORA_SAMPLE_CASE(X8R8G8B8)
        VELMORA_SAMPLE_CASE(A8R8G8B8)
        VELMORA_SAMPLE_CASE(R5G6B5)
        VELMORA_SAMPLE_CASE(A1R5G5B5)
        VELMORA_SAMPLE_CASE(X1R5G5B5)
#undef VELMORA_SAMPLE_CASE
        default:
            return;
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
bool HasAvx512() {
    return false;
}
void AllowAvx512(bool) {}
void SampleTextureAvx512(const DrawContext&, int, const float*, const float*, const float*,
                         const uint8_t*, uint32_t*) {}
}  // namespace raster_detail
#endif
