// Eight-pixel versions of the span stages, for processors with AVX2 (chosen
// at run time by HasAvx2). Each does the same IEEE operations in the same
// order as its scalar or SSE2 reference, so the pictures are the same bytes
// on every processor.
#include <atomic>
#include <cstring>

#include "platform/d3d/rasterizer.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace raster_detail {

namespace {

// Runs the stages of a span eight pixels at a time: depth test, attribute interpolation, texel
// addressing, bilinear filtering, colour mixing, and the masked write to the colour and depth
// rows. The arrays fit together: ZStageAvx2 packs surviving depths and positions,
// InterpolateEightAvx2 takes positions and yields colours and u, v, PrepareTapsAvx2 turns those
// into texel coordinates and weights, and BilinearAvx2 reads them. Each stage handles whole blocks
// of eight and reports how far it got, so up to seven trailing pixels stay untouched for the
// caller. The shared state is this switch and a constant lane table.
std::atomic<bool> avx2Allowed{true};

// For each 8-bit mask, the lanes whose bit is set, packed to the front.
struct PackTable {
    // Each row is 32 bytes, so the alignment of the array aligns every row, which the aligned load
    // in ZStageAvx2 requires.
    alignas(32) int32_t lanes[256][8];
    PackTable() {
        for (int m = 0; m < 256; ++m) {
            int n = 0;
            for (int i = 0; i < 8; ++i) {
                // Mask 38 (binary 00100110) has bits 1, 2 and 5 set, so its row becomes 1, 2, 5,
                // 0, 0, 0, 0, 0.
                if (m & (1 << i)) {
                    lanes[m][n++] = i;
                }
            }
            // The filler only has to be a valid lane number. The lanes it produces lie past the
            // live count, where ZStageAvx2 overwrites or ignores them.
            for (; n < 8; ++n) {
                lanes[m][n] = 0;
            }
        }
    }
};
// Filled by a constructor at start-up, so ZStageAvx2 must not be called from another file's static
// initialiser, which could run first and find the rows still zero.
const PackTable kPack;

}  // namespace

bool HasAvx2() {
    // The processor is asked once, on the first call, and the language makes that initialisation
    // thread-safe. Only the switch is read again each time.
    static const bool has = __builtin_cpu_supports("avx2");
    // Relaxed order is enough because the flag publishes no other data. Both conditions must hold,
    // so AllowAvx2(true) cannot turn the code on where the processor lacks AVX2.
    return has && avx2Allowed.load(std::memory_order_relaxed);
}

void AllowAvx2(bool allowed) {
    avx2Allowed.store(allowed, std::memory_order_relaxed);
}

}  // namespace raster_detail

// Only the functions below may hold AVX2 code. HasAvx2 and the lane table,
// built at start-up, run on every processor, so they stand above.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
// Vector-returning lambdas inside: internal, no ABI to keep.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace raster_detail {

// Evaluates the attributes at the positions in at, which need not be consecutive, and writes
// results densely from index 0. Every attribute is linear in the position after division by depth,
// so each is stepped linearly and then multiplied by w, the reciprocal of the interpolated q.
// Returns the number of pixels written, a multiple of eight, or 0 when count is below 8.
int InterpolateEightAvx2(const float* a, const float* step, const int* at, int count,
                         bool specularEnable, bool textured, bool needLod, const float* derivatives,
                         float lodBias, uint32_t* diffuse, uint32_t* specular, float* u, float* v,
                         float* lod) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 top = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f);
    // The multiply and the add stay separate on purpose: a fused multiply-add rounds once instead
    // of twice and could change the last bit against the reference.
    const auto attr = [&](int i, __m256 fi, __m256 w) {
        return _mm256_mul_ps(
            _mm256_add_ps(_mm256_set1_ps(a[i]), _mm256_mul_ps(_mm256_set1_ps(step[i]), fi)), w);
    };
    // Clamps to 0..255 and rounds by adding a half and truncating: 127.4 gives 127, 254.6 gives
    // 255, and 255 becomes 255.5 and still gives 255. The result never exceeds a byte, so the
    // shifts below cannot spill into a neighbouring channel. A NaN becomes 0, since max returns
    // its second operand.
    const auto toByte = [&](__m256 f) {
        return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_min_ps(_mm256_max_ps(f, zero), top), half));
    };
    // The eight derivatives are, in order, the x and y steps of q, of u and of v (u and v still
    // undivided), then the texture width and height.
    const __m256 qx = _mm256_set1_ps(derivatives[0]), qy = _mm256_set1_ps(derivatives[1]);
    const __m256 ux = _mm256_set1_ps(derivatives[2]), uy = _mm256_set1_ps(derivatives[3]);
    const __m256 vx = _mm256_set1_ps(derivatives[4]), vy = _mm256_set1_ps(derivatives[5]);
    const __m256 texW = _mm256_set1_ps(derivatives[6]), texH = _mm256_set1_ps(derivatives[7]);
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256 fi =
            _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + k)));
        const __m256 q = attr(kAttrQ, fi, one);
        // Where q is zero, negative or NaN the mask clears w to 0, which discards the infinity or
        // NaN of the division and makes the finite attributes of that pixel 0.
        const __m256 w = _mm256_and_ps(_mm256_cmp_ps(q, zero, _CMP_GT_OQ), _mm256_div_ps(one, q));
        const __m256i argb =
            _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(toByte(attr(kAttrA, fi, w)), 24),
                                            _mm256_slli_epi32(toByte(attr(kAttrR, fi, w)), 16)),
                            _mm256_or_si256(_mm256_slli_epi32(toByte(attr(kAttrG, fi, w)), 8),
                                            toByte(attr(kAttrB, fi, w))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(diffuse + k), argb);
        // With specular off the array is still written, with zeros, so it never holds stale values
        // for these pixels.
        __m256i spec = _mm256_setzero_si256();
        if (specularEnable) {
            spec =
                _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(toByte(attr(kAttrSR, fi, w)), 16),
                                                _mm256_slli_epi32(toByte(attr(kAttrSG, fi, w)), 8)),
                                toByte(attr(kAttrSB, fi, w)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(specular + k), spec);
        // An untextured span leaves u, v and lod unwritten; they must not be read afterwards.
        if (!textured) {
            continue;
        }
        const __m256 uu = attr(kAttrU, fi, w), vv = attr(kAttrV, fi, w);
        _mm256_storeu_ps(u + k, uu);
        _mm256_storeu_ps(v + k, vv);
        if (!needLod) {
            _mm256_storeu_ps(lod + k, zero);
            continue;
        }
        // Quotient rule: since u = U / q, its x derivative is (Ux - u * qx) / q, and the width
        // turns it into texels per pixel. With Ux = 0.03, u = 0.5, qx = 0.02, w = 2 and a width of
        // 256 that is 0.02 * 2 * 256 = 10.24 texels.
        const __m256 dudx =
            _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(ux, _mm256_mul_ps(uu, qx)), w), texW);
        const __m256 dvdx =
            _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(vx, _mm256_mul_ps(vv, qx)), w), texH);
        const __m256 dudy =
            _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(uy, _mm256_mul_ps(uu, qy)), w), texW);
        const __m256 dvdy =
            _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(vy, _mm256_mul_ps(vv, qy)), w), texH);
        // Squared lengths of the footprint along x and y. The square root is left out here and
        // made up for by the factor of a half on the logarithm below.
        const __m256 rx = _mm256_add_ps(_mm256_mul_ps(dudx, dudx), _mm256_mul_ps(dvdx, dvdx));
        const __m256 ry = _mm256_add_ps(_mm256_mul_ps(dudy, dudy), _mm256_mul_ps(dvdy, dvdy));
        const __m256 r = _mm256_max_ps(rx, ry);
        // Approximates log2 from the float's own bits: the exponent field less 127 is the whole
        // part, and the mantissa, given exponent 127 to lie in [1, 2), goes through a quadratic.
        // For r = 16, e is 4, m is 1 and the quadratic gives 1.67982, so log2 is about 4.005 and
        // the level about 2.002 plus the bias. The constants must match the reference digit for
        // digit.
        const __m256i bits = _mm256_castps_si256(r);
        const __m256 e = _mm256_cvtepi32_ps(
            _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(0xFF)),
                             _mm256_set1_epi32(127)));
        const __m256 m = _mm256_castsi256_ps(_mm256_or_si256(
            _mm256_and_si256(bits, _mm256_set1_epi32(0x007FFFFF)), _mm256_set1_epi32(0x3F800000)));
        const __m256 poly =
            _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(-0.34484843f), m),
                                        _mm256_set1_ps(2.02466578f)),
                          m);
        const __m256 log2 = _mm256_sub_ps(_mm256_add_ps(e, poly), _mm256_set1_ps(1.67487759f));
        const __m256 level = _mm256_add_ps(_mm256_mul_ps(half, log2), _mm256_set1_ps(lodBias));
        // A zero, tiny or NaN footprint has no usable logarithm, so those pixels get a fixed -64,
        // without the bias.
        const __m256 ok = _mm256_cmp_ps(r, _mm256_set1_ps(1.0e-20f), _CMP_GT_OQ);
        _mm256_storeu_ps(lod + k, _mm256_blendv_ps(_mm256_set1_ps(-64.0f), level, ok));
    }
    return k;
}

// Turns u and v into the two columns, two rows and two 8-bit weights of a bilinear sample. For u =
// 0.3 and width 64, 0.3 * 64 - 0.5 = 18.7, which gives columns 18 and 19 and weight 179 (0.7 *
// 256, truncated). Wrapping uses size - 1 as a bit mask and so needs a power-of-two size; clamping
// works with any positive size.
int PrepareTapsAvx2(int width, int height, bool clampU, bool clampV, int count, const float* u,
                    const float* v, int* x0, int* x1, int* y0, int* y1, uint32_t* ws,
                    uint32_t* wt) {
    const __m256 fw = _mm256_set1_ps(static_cast<float>(width));
    const __m256 fh = _mm256_set1_ps(static_cast<float>(height));
    const __m256 half = _mm256_set1_ps(0.5f), scale = _mm256_set1_ps(256.0f);
    // The bounds keep the value well inside the int range, so the float-to-int conversion and the
    // later i + 1 cannot overflow, even for infinite input.
    const __m256 lo = _mm256_set1_ps(-1.0e9f), hi = _mm256_set1_ps(1.0e9f);
    const __m256i byte = _mm256_set1_epi32(255), oneI = _mm256_set1_epi32(1);
    const __m256i zeroI = _mm256_setzero_si256();
    const __m256i mx = _mm256_set1_epi32(width - 1), my = _mm256_set1_epi32(height - 1);
    // Conversion truncates toward zero, so a negative fraction lands one too high. The comparison
    // mask is -1 in just those lanes, and adding it corrects them: -0.25 becomes 0 and then -1,
    // while -2.0 stays -2.
    const auto floorInt = [](__m256 f) {
        const __m256i i = _mm256_cvttps_epi32(f);
        return _mm256_add_epi32(
            i, _mm256_castps_si256(_mm256_cmp_ps(f, _mm256_cvtepi32_ps(i), _CMP_LT_OQ)));
    };
    const auto address = [&](__m256i i, __m256i mask, bool clamp, __m256i& t0, __m256i& t1) {
        if (clamp) {
            t0 = _mm256_min_epi32(_mm256_max_epi32(i, zeroI), mask);
            // Built from i + 1, not from t0 + 1: for i = -1 both taps must be texel 0, where t0 +
            // 1 would give texel 1. At the far edge, i = 63 with mask 63 gives 63 twice.
            t1 = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(i, oneI), zeroI), mask);
        } else {  // a power-of-two wrap
            // Two's complement makes the mask right for negative values too: with mask 63, i = -1
            // gives 63, and its neighbour 64 wraps to 0.
            t0 = _mm256_and_si256(i, mask);
            t1 = _mm256_and_si256(_mm256_add_epi32(t0, oneI), mask);
        }
    };
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        // Tame(u * size - 0.5): NaN goes to the low end, as max returns its
        // second operand.
        const __m256 s = _mm256_min_ps(
            _mm256_max_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_loadu_ps(u + i), fw), half), lo), hi);
        const __m256 t = _mm256_min_ps(
            _mm256_max_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_loadu_ps(v + i), fh), half), lo), hi);
        const __m256i is = floorInt(s), it = floorInt(t);
        // The fraction above the floor in 256ths, truncated. The mask holds it in 0..255, the
        // range the 16-bit lerps rely on.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ws + i),
                            _mm256_and_si256(_mm256_cvttps_epi32(_mm256_mul_ps(
                                                 _mm256_sub_ps(s, _mm256_cvtepi32_ps(is)), scale)),
                                             byte));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(wt + i),
                            _mm256_and_si256(_mm256_cvttps_epi32(_mm256_mul_ps(
                                                 _mm256_sub_ps(t, _mm256_cvtepi32_ps(it)), scale)),
                                             byte));
        __m256i a, b;
        address(is, mx, clampU, a, b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(x0 + i), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(x1 + i), b);
        address(it, my, clampV, a, b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0 + i), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1 + i), b);
    }
    return i;
}

// Gathers the four texels around each sample and blends them across, then down. Nothing is
// range-checked here: the coordinates must already lie inside the texture, as PrepareTapsAvx2
// leaves them, and the byte offset y * pitch + x * 4 must fit a signed 32-bit int.
int BilinearAvx2(const uint8_t* bits, int pitch, bool opaque, int count, const int* x0,
                 const int* x1, const int* y0, const int* y1, const uint32_t* ws,
                 const uint32_t* wt, uint32_t* out) {
    const __m256i pitchV = _mm256_set1_epi32(pitch);
    // Setting alpha before filtering is enough: 255 * (256 - w) + 255 * w is 65280, and shifted by
    // 8 that is 255 for any weight.
    const __m256i alpha = _mm256_set1_epi32(opaque ? static_cast<int>(0xFF000000u) : 0);
    const __m256i full = _mm256_set1_epi16(256), zero = _mm256_setzero_si256();
    const int* base = reinterpret_cast<const int*>(bits);
    // The weight of each pixel in all four of its 16-bit channel lanes, in the
    // order unpacklo/unpackhi leave the pixels.
    const __m256i spreadLo = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, 0, 1,
                                              0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5);
    const __m256i spreadHi =
        _mm256_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13, 8, 9, 8, 9, 8, 9,
                         8, 9, 12, 13, 12, 13, 12, 13, 12, 13);
    // a + (b - a) * w / 256 per channel, as (a * (256 - w) + b * w) >> 8 in
    // 16-bit lanes (the products stay below 65536).
    const auto lerp2 = [&](__m256i a, __m256i b, __m256i w) {
        const __m256i wLo = _mm256_shuffle_epi8(w, spreadLo);
        const __m256i wHi = _mm256_shuffle_epi8(w, spreadHi);
        const __m256i lo = _mm256_srli_epi16(
            _mm256_add_epi16(
                _mm256_mullo_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_sub_epi16(full, wLo)),
                _mm256_mullo_epi16(_mm256_unpacklo_epi8(b, zero), wLo)),
            8);
        const __m256i hi = _mm256_srli_epi16(
            _mm256_add_epi16(
                _mm256_mullo_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_sub_epi16(full, wHi)),
                _mm256_mullo_epi16(_mm256_unpackhi_epi8(b, zero), wHi)),
            8);
        // Unpack and pack both work within 128-bit halves, so lo holds pixels 0, 1, 4, 5 and hi
        // holds 2, 3, 6, 7, and the pack puts them back in order without a permute.
        return _mm256_packus_epi16(lo, hi);
    };
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i r0 = _mm256_mullo_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y0 + i)), pitchV);
        const __m256i r1 = _mm256_mullo_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y1 + i)), pitchV);
        const __m256i c0 =
            _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x0 + i)), 2);
        const __m256i c1 =
            _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x1 + i)), 2);
        // The gather scale is 1 because the offsets are already in bytes; the columns were
        // multiplied by 4 above.
        const __m256i t00 =
            _mm256_or_si256(_mm256_i32gather_epi32(base, _mm256_add_epi32(r0, c0), 1), alpha);
        const __m256i t01 =
            _mm256_or_si256(_mm256_i32gather_epi32(base, _mm256_add_epi32(r0, c1), 1), alpha);
        const __m256i t10 =
            _mm256_or_si256(_mm256_i32gather_epi32(base, _mm256_add_epi32(r1, c0), 1), alpha);
        const __m256i t11 =
            _mm256_or_si256(_mm256_i32gather_epi32(base, _mm256_add_epi32(r1, c1), 1), alpha);
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ws + i));
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wt + i));
        // Each lerp drops its fraction, so the order, across first and then down, affects the
        // result and must stay that of the reference.
        const __m256i top = lerp2(t00, t01, s);
        const __m256i bottom = lerp2(t10, t11, s);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), lerp2(top, bottom, t));
    }
    return i;
}

// Writes n consecutive pixels starting at both row pointers, with an alpha test, an optional depth
// write and an optional blend. Rejected lanes are written back with the value just read, so no
// other thread may write to the same eight pixels meanwhile. Both rows hold 4 bytes per pixel.
int StoreDenseAvx2(const DenseStore& d, const uint32_t* color, const uint32_t* zval, int n,
                   uint8_t* colorRow, uint8_t* depthRow) {
    // AVX2 compares integers only for equal and signed greater-than, so the inclusive range is
    // widened by one at each end. For 0..255 the bounds become -1 and 256, and every alpha passes.
    const __m256i lo = _mm256_set1_epi32(static_cast<int>(d.alphaLo) - 1);
    const __m256i hi = _mm256_set1_epi32(static_cast<int>(d.alphaHi) + 1);
    const __m256i ref = _mm256_set1_epi32(static_cast<int>(d.alphaRef));
    const __m256i opaque = _mm256_set1_epi32(d.x8 ? static_cast<int>(0xFF000000u) : 0);
    const __m256i zMask = _mm256_set1_epi32(static_cast<int>(d.zMask));
    const __m128i zShift = _mm_cvtsi32_si128(static_cast<int>(d.zShift));
    const __m256i low = _mm256_set1_epi32(0x00FF00FF), high = _mm256_set1_epi32(0xFF00FF00u);
    const __m256i full = _mm256_set1_epi16(256);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(color + i));
        const __m256i a = _mm256_srli_epi32(c, 24);
        __m256i pass;
        if (d.alphaRange) {
            pass = _mm256_and_si256(_mm256_cmpgt_epi32(a, lo), _mm256_cmpgt_epi32(hi, a));
        } else {
            // The other form of the test passes every alpha except the reference value.
            pass = _mm256_xor_si256(_mm256_cmpeq_epi32(a, ref), _mm256_set1_epi32(-1));
        }
        // When all eight fail, neither row is read or written.
        if (_mm256_testz_si256(pass, pass)) {
            continue;
        }
        if (d.zWrite) {
            __m256i* zp = reinterpret_cast<__m256i*>(depthRow + 4 * i);
            const __m256i word = _mm256_loadu_si256(zp);
            // Puts the depth back in its place in the word, the reverse of the mask and shift
            // ZStageAvx2 applies on reading. Bits outside zMask keep their old value: with mask
            // 0xFFFFFF00 and shift 8, depth 0x123456 is stored as 0x12345600 and the low byte
            // survives.
            const __m256i z = _mm256_and_si256(
                _mm256_sll_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(zval + i)),
                                 zShift),
                zMask);
            const __m256i merged = _mm256_or_si256(_mm256_andnot_si256(zMask, word), z);
            // The alpha result also masks the depth write, so a rejected pixel leaves no depth
            // behind.
            _mm256_storeu_si256(zp, _mm256_blendv_epi8(word, merged, pass));
        }
        __m256i* cp = reinterpret_cast<__m256i*>(colorRow + 4 * i);
        const __m256i dst = _mm256_loadu_si256(cp);
        if (d.blend) {
            // The fast SRCALPHA / INVSRCALPHA blend of the scalar stage, its
            // 16-bit halves one channel each (no product reaches 65536).
            const __m256i under = _mm256_or_si256(dst, opaque);
            const __m256i sa = _mm256_srli_epi32(c, 24);
            // Stretches alpha 0..255 to a weight of 0..256, so that 255 gives 256 and the source
            // replaces the target exactly, while 0 keeps the target exactly. Alpha 128 gives 129,
            // and 200 over 100 becomes (200 * 129 + 100 * 127) >> 8 = 150.
            const __m256i w32 = _mm256_add_epi32(sa, _mm256_srli_epi32(sa, 7));
            const __m256i w = _mm256_or_si256(w32, _mm256_slli_epi32(w32, 16));
            const __m256i iw = _mm256_sub_epi16(full, w);
            const __m256i rb = _mm256_and_si256(
                _mm256_srli_epi16(
                    _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(c, low), w),
                                     _mm256_mullo_epi16(_mm256_and_si256(under, low), iw)),
                    8),
                low);
            // Green and alpha were moved down by 8 for the multiply. The high byte of each product
            // already sits where the channel belongs, so a mask replaces the shift used for red
            // and blue.
            const __m256i ag = _mm256_and_si256(
                _mm256_add_epi16(
                    _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(c, 8), low), w),
                    _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(under, 8), low), iw)),
                high);
            c = _mm256_or_si256(rb, ag);
        }
        // Needed after the blend as well, because the blend weights alpha like any other channel
        // and can leave it below 255.
        c = _mm256_or_si256(c, opaque);
        _mm256_storeu_si256(cp, _mm256_blendv_epi8(dst, c, pass));
    }
    return i;
}

// Mixes two colour arrays with a weight per pixel, using the arithmetic of lerp2 in BilinearAvx2.
// Weights must lie in 0..256: 0 returns a, 256 returns b, and 128 between 10 and 20 gives 15. A
// larger weight would make 256 - w wrap around.
int LerpAvx2(const uint32_t* a, const uint32_t* b, const uint32_t* w, int n, uint32_t* out) {
    const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi16(256);
    const __m256i spreadLo = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, 0, 1,
                                              0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5);
    const __m256i spreadHi =
        _mm256_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13, 8, 9, 8, 9, 8, 9,
                         8, 9, 12, 13, 12, 13, 12, 13, 12, 13);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i weight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i));
        const __m256i wLo = _mm256_shuffle_epi8(weight, spreadLo);
        const __m256i wHi = _mm256_shuffle_epi8(weight, spreadHi);
        const __m256i lo = _mm256_srli_epi16(
            _mm256_add_epi16(
                _mm256_mullo_epi16(_mm256_unpacklo_epi8(x, zero), _mm256_sub_epi16(full, wLo)),
                _mm256_mullo_epi16(_mm256_unpacklo_epi8(y, zero), wLo)),
            8);
        const __m256i hi = _mm256_srli_epi16(
            _mm256_add_epi16(
                _mm256_mullo_epi16(_mm256_unpackhi_epi8(x, zero), _mm256_sub_epi16(full, wHi)),
                _mm256_mullo_epi16(_mm256_unpackhi_epi8(y, zero), wHi)),
            8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
    }
    return i;
}

// Tests depths from pixel first up to n and packs the survivors: zval gets their new depths, at
// their positions in the row. Returns the number of survivors and sets done to the first pixel not
// tested, so the two differ whenever a pixel fails. It only reads the depth row.
int ZStageAvx2(int zBytes, bool lessEqual, uint32_t mask, uint32_t shift, double z, double zStep,
               double zMax, const uint8_t* row, int first, int n, uint32_t* zval, int* at,
               int& done) {
    done = first;
    // The conversion below yields signed 32-bit values, so larger depth scales are refused, and
    // writing the test with a negation refuses NaN too. On refusal done is still first, meaning
    // nothing was tested.
    if (!(zMax < 2147483648.0) || (zBytes != 2 && zBytes != 4)) {
        return 0;
    }
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const __m256d base = _mm256_set1_pd(z), step = _mm256_set1_pd(zStep);
    const __m256d scale = _mm256_set1_pd(zMax), half = _mm256_set1_pd(0.5);
    const __m256d four = _mm256_set1_pd(4);
    const __m256i maskV = _mm256_set1_epi32(static_cast<int>(mask));
    const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
    const __m256i flip = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Each depth is computed from its pixel index instead of by adding the step repeatedly, so
    // rounding errors do not build up along the row.
    __m256d index = _mm256_add_pd(_mm256_setr_pd(0, 1, 2, 3), _mm256_set1_pd(first));
    int live = 0, i = first;
    for (; i + 8 <= n; i += 8) {
        // clamp(z + step * i, 0, 1) * max + 0.5, truncated, as the scalar
        // loop; below 2^31, so signed and unsigned order agree.
        __m256d a = _mm256_add_pd(base, _mm256_mul_pd(step, index));
        index = _mm256_add_pd(index, four);
        __m256d b = _mm256_add_pd(base, _mm256_mul_pd(step, index));
        index = _mm256_add_pd(index, four);
        // With z + step * i = 0.26 and a scale of 65535 this is 17039.1 + 0.5, truncated to 17039.
        // A NaN becomes 0, as max returns its second operand.
        a = _mm256_add_pd(_mm256_mul_pd(_mm256_min_pd(_mm256_max_pd(a, zero), one), scale), half);
        b = _mm256_add_pd(_mm256_mul_pd(_mm256_min_pd(_mm256_max_pd(b, zero), one), scale), half);
        const __m256i zi = _mm256_set_m128i(_mm256_cvttpd_epi32(b), _mm256_cvttpd_epi32(a));
        __m256i stored;
        if (zBytes == 4) {
            stored = _mm256_srl_epi32(
                _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * i)),
                                 maskV),
                count);
        } else {
            stored = _mm256_cvtepu16_epi32(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i)));
        }
        // The stored value may use all 32 bits: compare with the top bits flipped.
        const __m256i zs = _mm256_xor_si256(zi, flip), ss = _mm256_xor_si256(stored, flip);
        // The mask marks failures. With lessEqual a pixel fails when its depth is greater than the
        // stored one; otherwise it fails unless it is strictly less, so equal depths pass only in
        // the first case.
        const __m256i fail =
            lessEqual ? _mm256_cmpgt_epi32(zs, ss)
                      : _mm256_xor_si256(_mm256_cmpgt_epi32(ss, zs), _mm256_set1_epi32(-1));
        const int m = ~_mm256_movemask_ps(_mm256_castsi256_ps(fail)) & 0xFF;
        const __m256i position = _mm256_add_epi32(lanes, _mm256_set1_epi32(i));
        // The full and empty masks need no permute: a full block is stored as it is, an empty one
        // stores nothing.
        if (m == 0xFF) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(zval + live), zi);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + live), position);
            live += 8;
        } else if (m != 0) {
            const __m256i perm =
                _mm256_load_si256(reinterpret_cast<const __m256i*>(kPack.lanes[m]));
            // Stores all eight lanes though only the first few count; the next block overwrites
            // the rest. Since live never exceeds i - first, the store stays within n - first
            // entries, which both output arrays must have room for.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(zval + live),
                                _mm256_permutevar8x32_epi32(zi, perm));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + live),
                                _mm256_permutevar8x32_epi32(position, perm));
            live += __builtin_popcount(static_cast<unsigned>(m));
        }
    }
    done = i;
    return live;
}

// Multiplies texel by diffuse colour per channel. The diffuse alpha is ignored and replaced: by
// 255 normally, which leaves the texel alpha unchanged, or by fa with factorBlend, after which
// factorRest is added to the alpha.
int ModulateAvx2(const uint32_t* tex, const uint32_t* diffuse, int count, bool factorBlend,
                 uint32_t fa, uint32_t factorRest, uint32_t* out) {
    const __m256i zero = _mm256_setzero_si256(), round = _mm256_set1_epi16(128);
    const __m256i rgbMask = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i alphaOf = _mm256_set1_epi32(static_cast<int>((factorBlend ? fa : 255u) << 24));
    const __m256i rest = _mm256_set1_epi32(static_cast<int>((factorBlend ? factorRest : 0u) << 24));
    // Divides by 255 with rounding and without a division: for 200 * 100, p is 20128, adding p >>
    // 8 = 78 gives 20206, and >> 8 gives 78. The largest sum, for 255 * 255, is 65407 and still
    // fits 16 bits.
    const auto mul255 = [&](__m256i a, __m256i b) {
        const __m256i p = _mm256_add_epi16(_mm256_mullo_epi16(a, b), round);
        return _mm256_srli_epi16(_mm256_add_epi16(p, _mm256_srli_epi16(p, 8)), 8);
    };
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tex + k));
        const __m256i d = _mm256_or_si256(
            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(diffuse + k)),
                             rgbMask),
            alphaOf);
        const __m256i lo = mul255(_mm256_unpacklo_epi8(t, zero), _mm256_unpacklo_epi8(d, zero));
        const __m256i hi = mul255(_mm256_unpackhi_epi8(t, zero), _mm256_unpackhi_epi8(d, zero));
        // The rest sits in the top byte alone, so the 32-bit add cannot disturb the colours. It
        // does not saturate: scaled alpha plus factorRest must stay at or below 255, or it wraps.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k),
                            _mm256_add_epi32(_mm256_packus_epi16(lo, hi), rest));
    }
    return k;
}
}  // namespace raster_detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#else
namespace raster_detail {
// Versions for other compilers and processors. Each stage reports that it handled nothing, so a
// caller that continues from the returned count does the whole span with its own loop.
bool HasAvx2() {
    return false;
}
// The switch has no effect here, as HasAvx2 is false regardless.
void AllowAvx2(bool) {}
int InterpolateEightAvx2(const float*, const float*, const int*, int, bool, bool, bool,
                         const float*, float, uint32_t*, uint32_t*, float*, float*, float*) {
    return 0;
}
int PrepareTapsAvx2(int, int, bool, bool, int, const float*, const float*, int*, int*, int*, int*,
                    uint32_t*, uint32_t*) {
    return 0;
}
int BilinearAvx2(const uint8_t*, int, bool, int, const int*, const int*, const int*, const int*,
                 const uint32_t*, const uint32_t*, uint32_t*) {
    return 0;
}
int StoreDenseAvx2(const DenseStore&, const uint32_t*, const uint32_t*, int, uint8_t*, uint8_t*) {
    return 0;
}
int LerpAvx2(const uint32_t*, const uint32_t*, const uint32_t*, int, uint32_t*) {
    return 0;
}
int ModulateAvx2(const uint32_t*, const uint32_t*, int, bool, uint32_t, uint32_t, uint32_t*) {
    return 0;
}
int ZStageAvx2(int, bool, uint32_t, uint32_t, double, double, double, const uint8_t*, int first,
               int, uint32_t*, int*, int& done) {
    // The output must be set here too, since the caller resumes from done and not from the
    // returned count.
    done = first;
    return 0;
}
}  // namespace raster_detail
#endif
