// Sixteen-pixel versions of the span stages for AVX-512 processors (chosen at
// run time by HasAvx512): z values and test, attribute interpolation, the
// fast stage 0 and the dense store. Each does the same IEEE and integer
// operations in the same order as its AVX2 and scalar references, and takes
// the last partial group with masked lanes, so it does the whole count.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/d3d/rasterizer.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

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
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace raster_detail {

namespace {

// The lanes of a group of sixteen starting at i that lie before count.
inline __mmask16 Lanes(int i, int count) {
    // Callers keep i below count, so left is at least 1 and the shift stays in range. With count
    // 20, the group at 16 has left 4 and mask 0xF. From 16 up the full mask is returned
    // separately, since the shift would grow with left and pass the width of the type.
    const int left = count - i;
    return left >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << left) - 1);
}

// The fast SRCALPHA / INVSRCALPHA blend of the scalar stage, its 16-bit
// halves one channel each (no product reaches 65536); a is the source alpha.
inline __m512i BlendSrcAlpha(__m512i c, __m512i under, __m512i a) {
    // Two channels share each 32-bit lane, one per 16-bit half: blue and red under low, green and
    // alpha once shifted down by 8.
    const __m512i low = _mm512_set1_epi32(0x00FF00FF), high = _mm512_set1_epi32(0xFF00FF00u);
    // Adding the top bit of the alpha stretches 0..255 to 0..256, so that a shift by 8 can stand
    // in for a division. 255 becomes 256 and 0 stays 0, so an opaque source replaces the pixel
    // exactly and a clear one leaves it alone; 128 becomes 129. The alpha must arrive as a plain
    // 0..255 value with the upper bits of its lane clear.
    const __m512i w32 = _mm512_add_epi32(a, _mm512_srli_epi32(a, 7));
    // The weight is copied to both halves because the multiplies below are 16-bit ones. The two
    // weights add up to 256, so a channel's sum is at most 255 * 256 = 65280.
    const __m512i w = _mm512_or_si512(w32, _mm512_slli_epi32(w32, 16));
    const __m512i iw = _mm512_sub_epi16(_mm512_set1_epi16(256), w);
    const __m512i rb = _mm512_and_si512(
        _mm512_srli_epi16(_mm512_add_epi16(_mm512_mullo_epi16(_mm512_and_si512(c, low), w),
                                           _mm512_mullo_epi16(_mm512_and_si512(under, low), iw)),
                          8),
        low);
    // Green and alpha need no shift back: the high byte of each 16-bit sum is already the result,
    // and it already sits where the packed pixel wants it. The source's alpha is blended like the
    // other channels.
    const __m512i ag = _mm512_and_si512(
        _mm512_add_epi16(
            _mm512_mullo_epi16(_mm512_and_si512(_mm512_srli_epi32(c, 8), low), w),
            _mm512_mullo_epi16(_mm512_and_si512(_mm512_srli_epi32(under, 8), low), iw)),
        high);
    return _mm512_or_si512(rb, ag);
}

// The level of detail of sixteen pixels, as the scalar path's FastLog2 of
// the larger squared texel step along x and y; the planes' steps and the
// level-0 size in lanes.
struct LodSteps {
    // The q, u and v steps are those of the planes before the divide by q, along x and along y.
    // LevelOfDetail turns them into steps of the divided coordinates.
    __m512 qx, qy, ux, uy, vx, vy, texW, texH, bias;
};

// uu and vv are the coordinates after the divide and w is 1/q at the same pixel. Nothing is
// stepped from pixel to pixel, so the pixels of a group may lie anywhere in the triangle.
inline __m512 LevelOfDetail(const LodSteps& d, __m512 uu, __m512 vv, __m512 w) {
    // The quotient rule: with u = U/q, du/dx = (Ux - u * qx) / q. The division is the multiply by
    // w, and texW turns the result into texels. The other three follow the same pattern.
    const __m512 dudx =
        _mm512_mul_ps(_mm512_mul_ps(_mm512_sub_ps(d.ux, _mm512_mul_ps(uu, d.qx)), w), d.texW);
    const __m512 dvdx =
        _mm512_mul_ps(_mm512_mul_ps(_mm512_sub_ps(d.vx, _mm512_mul_ps(vv, d.qx)), w), d.texH);
    const __m512 dudy =
        _mm512_mul_ps(_mm512_mul_ps(_mm512_sub_ps(d.uy, _mm512_mul_ps(uu, d.qy)), w), d.texW);
    const __m512 dvdy =
        _mm512_mul_ps(_mm512_mul_ps(_mm512_sub_ps(d.vy, _mm512_mul_ps(vv, d.qy)), w), d.texH);
    const __m512 rx = _mm512_add_ps(_mm512_mul_ps(dudx, dudx), _mm512_mul_ps(dvdx, dvdx));
    const __m512 ry = _mm512_add_ps(_mm512_mul_ps(dudy, dudy), _mm512_mul_ps(dvdy, dvdy));
    // These are squared lengths; no root is taken, because halving the logarithm below does the
    // same.
    const __m512 r = _mm512_max_ps(rx, ry);
    // The float's own bits give the logarithm: e is the unbiased exponent, and m is the mantissa
    // with its exponent replaced by that of 1.0, so it lies in [1, 2).
    const __m512i bits = _mm512_castps_si512(r);
    const __m512 e = _mm512_cvtepi32_ps(
        _mm512_sub_epi32(_mm512_and_si512(_mm512_srli_epi32(bits, 23), _mm512_set1_epi32(0xFF)),
                         _mm512_set1_epi32(127)));
    const __m512 m = _mm512_castsi512_ps(_mm512_or_si512(
        _mm512_and_si512(bits, _mm512_set1_epi32(0x007FFFFF)), _mm512_set1_epi32(0x3F800000)));
    // A quadratic stands in for log2(m). With its constant it gives about 0.005 at m = 1 and 0.995
    // at m = 2, so the curve has hardly any step where the exponent changes.
    const __m512 poly = _mm512_mul_ps(
        _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(-0.34484843f), m), _mm512_set1_ps(2.02466578f)),
        m);
    const __m512 log2 = _mm512_sub_ps(_mm512_add_ps(e, poly), _mm512_set1_ps(1.67487759f));
    // Half the logarithm of a square is the logarithm of the length. A step of 4 texels has r =
    // 16, so e = 4, m = 1, log2 is about 4.005 and the level about 2.0 before the bias.
    const __m512 level = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(0.5f), log2), d.bias);
    // An r of zero or close to it has no useful logarithm, so those lanes get a level of -64,
    // without the bias. The ordered compare is false for NaN, which therefore ends there too.
    const __mmask16 ok = _mm512_cmp_ps_mask(r, _mm512_set1_ps(1.0e-20f), _CMP_GT_OQ);
    return _mm512_mask_blend_ps(ok, _mm512_set1_ps(-64.0f), level);
}

}  // namespace

// Tests pixels first to n - 1 of a row and packs the survivors: zval gets their z values and at
// their positions, both in rising order. The return value is the number of survivors. done is the
// position up to which pixels have been tested, so it tells a refusal (done is first) from a run
// in which nothing passed (done is n).
int ZStageAvx512(int zBytes, bool lessEqual, uint32_t mask, uint32_t shift, double z, double zStep,
                 double zMax, const uint8_t* row, int first, int n, uint32_t* zval, int* at,
                 int& done) {
    done = first;
    // Written as a negated less-than so that a NaN zMax is refused as well. Nothing has been
    // written at this point.
    if (!(zMax < 2147483648.0) || (zBytes != 2 && zBytes != 4)) {
        return 0;
    }
    const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0);
    const __m512d base = _mm512_set1_pd(z), step = _mm512_set1_pd(zStep);
    const __m512d scale = _mm512_set1_pd(zMax), half = _mm512_set1_pd(0.5);
    const __m512d eight = _mm512_set1_pd(8);
    const __m512i maskV = _mm512_set1_epi32(static_cast<int>(mask));
    const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // The position is kept as a double and z is computed afresh from it for each pixel. Adding
    // zStep over and over would gather rounding error and drift away from the reference. Small
    // whole numbers are exact in a double, so adding eight loses nothing.
    __m512d index = _mm512_add_pd(_mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7), _mm512_set1_pd(first));
    int live = 0;
    for (int i = first; i < n; i += 16) {
        const __mmask16 in = Lanes(i, n);
        // clamp(z + step * i, 0, 1) * max + 0.5, truncated, as the scalar
        // loop; below 2^31, so the signed conversion is exact.
        __m512d a = _mm512_add_pd(base, _mm512_mul_pd(step, index));
        index = _mm512_add_pd(index, eight);
        __m512d b = _mm512_add_pd(base, _mm512_mul_pd(step, index));
        index = _mm512_add_pd(index, eight);
        // With the value as first operand, max returns zero for a NaN, so the conversion never
        // sees one. As an example, z = 0.5 with a zMax of 65535 gives 32767.5 + 0.5, stored as
        // 32768.
        a = _mm512_add_pd(_mm512_mul_pd(_mm512_min_pd(_mm512_max_pd(a, zero), one), scale), half);
        b = _mm512_add_pd(_mm512_mul_pd(_mm512_min_pd(_mm512_max_pd(b, zero), one), scale), half);
        // Eight doubles convert to eight 32-bit integers, so two halves make up one group: a holds
        // the lower eight positions, b the upper eight.
        const __m512i zi = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(a)),
                                              _mm512_cvttpd_epi32(b), 1);
        __m512i stored;
        if (zBytes == 4) {
            // Mask first, then shift down, which puts the stored z on the same scale as zi. Lanes
            // outside the mask are not read from memory, so the last group does not touch bytes
            // past pixel n - 1.
            stored = _mm512_srl_epi32(
                _mm512_and_si512(_mm512_maskz_loadu_epi32(in, row + 4 * i), maskV), count);
        } else {
            stored = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(in, row + 2 * i));
        }
        // Masked-off lanes hold a stored value of 0, which a z of 0 would pass under
        // less-or-equal; the AND with in removes them. The compare is unsigned because a stored
        // value may use the top bit.
        const __mmask16 pass = in & (lessEqual ? _mm512_cmple_epu32_mask(zi, stored)
                                               : _mm512_cmplt_epu32_mask(zi, stored));
        // The compressing stores write just the passing lanes, so zval and at need room for n -
        // first entries and no slack. If lanes 1 and 4 pass in the group at 16, at receives 17 and
        // 20.
        _mm512_mask_compressstoreu_epi32(zval + live, pass, zi);
        _mm512_mask_compressstoreu_epi32(at + live, pass,
                                         _mm512_add_epi32(lanes, _mm512_set1_epi32(i)));
        live += __builtin_popcount(static_cast<unsigned>(pass));
    }
    done = n;
    return live;
}

// Works on the packed positions in at, as ZStageAvx512 leaves them, and fills the outputs at the
// same packed indices. a holds the attribute values at position 0 and step the change per pixel.
// The stores are masked, so the output arrays need room for count entries only.
int InterpolateSixteenAvx512(const float* a, const float* step, const int* at, int count,
                             bool specularEnable, bool textured, bool needLod,
                             const float* derivatives, float lodBias, uint32_t* diffuse,
                             uint32_t* specular, float* u, float* v, float* lod) {
    const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
    const __m512 top = _mm512_set1_ps(255.0f), half = _mm512_set1_ps(0.5f);
    const auto attr = [&](int i, __m512 fi, __m512 w) {
        return _mm512_mul_ps(
            _mm512_add_ps(_mm512_set1_ps(a[i]), _mm512_mul_ps(_mm512_set1_ps(step[i]), fi)), w);
    };
    // Clamps before rounding, so the result always fits a byte: 300 becomes 255, and 127.5 becomes
    // 128. The order of the max operands turns a NaN into 0.
    const auto toByte = [&](__m512 f) {
        return _mm512_cvttps_epi32(_mm512_add_ps(_mm512_min_ps(_mm512_max_ps(f, zero), top), half));
    };
    // The order of derivatives is fixed: q, u and v steps as x, y pairs, then the level-0 width
    // and height. All eight are read up front, so the pointer must be valid even when textured or
    // needLod is false.
    const __m512 qx = _mm512_set1_ps(derivatives[0]), qy = _mm512_set1_ps(derivatives[1]);
    const __m512 ux = _mm512_set1_ps(derivatives[2]), uy = _mm512_set1_ps(derivatives[3]);
    const __m512 vx = _mm512_set1_ps(derivatives[4]), vy = _mm512_set1_ps(derivatives[5]);
    const __m512 texW = _mm512_set1_ps(derivatives[6]), texH = _mm512_set1_ps(derivatives[7]);
    const LodSteps steps{qx, qy, ux, uy, vx, vy, texW, texH, _mm512_set1_ps(lodBias)};
    for (int k = 0; k < count; k += 16) {
        const __mmask16 in = Lanes(k, count);
        const __m512 fi = _mm512_cvtepi32_ps(_mm512_maskz_loadu_epi32(in, at + k));
        // Passing one as w yields q itself, which has to be known before w can be.
        const __m512 q = attr(kAttrQ, fi, one);
        // Where q is zero, negative or NaN the masked divide gives w = 0 instead of an infinity or
        // a flipped sign, and finite attributes then come out as 0.
        const __m512 w = _mm512_maskz_div_ps(_mm512_cmp_ps_mask(q, zero, _CMP_GT_OQ), one, q);
        const __m512i argb =
            _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(toByte(attr(kAttrA, fi, w)), 24),
                                            _mm512_slli_epi32(toByte(attr(kAttrR, fi, w)), 16)),
                            _mm512_or_si512(_mm512_slli_epi32(toByte(attr(kAttrG, fi, w)), 8),
                                            toByte(attr(kAttrB, fi, w))));
        _mm512_mask_storeu_epi32(diffuse + k, in, argb);
        // The specular array is written even when specular is off, with zeros, so a reader finds
        // defined values either way. The top byte stays 0 in both cases.
        __m512i spec = _mm512_setzero_si512();
        if (specularEnable) {
            spec =
                _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(toByte(attr(kAttrSR, fi, w)), 16),
                                                _mm512_slli_epi32(toByte(attr(kAttrSG, fi, w)), 8)),
                                toByte(attr(kAttrSB, fi, w)));
        }
        _mm512_mask_storeu_epi32(specular + k, in, spec);
        // Without a texture u, v and lod are left untouched and hold whatever was there before.
        if (!textured) {
            continue;
        }
        const __m512 uu = attr(kAttrU, fi, w), vv = attr(kAttrV, fi, w);
        _mm512_mask_storeu_ps(u + k, in, uu);
        _mm512_mask_storeu_ps(v + k, in, vv);
        if (!needLod) {
            _mm512_mask_storeu_ps(lod + k, in, zero);
            continue;
        }
        _mm512_mask_storeu_ps(lod + k, in, LevelOfDetail(steps, uu, vv, w));
    }
    return count;
}

// Multiplies texture by diffuse channel by channel, except that the diffuse alpha is replaced by a
// constant: fa when factorBlend is set, otherwise 255, which leaves the texture's alpha as it is.
int ModulateAvx512(const uint32_t* tex, const uint32_t* diffuse, int count, bool factorBlend,
                   uint32_t fa, uint32_t factorRest, uint32_t* out) {
    const __m512i zero = _mm512_setzero_si512(), round = _mm512_set1_epi16(128);
    const __m512i rgbMask = _mm512_set1_epi32(0x00FFFFFF);
    const __m512i alphaOf = _mm512_set1_epi32(static_cast<int>((factorBlend ? fa : 255u) << 24));
    // factorRest is added to the alpha after the multiply. It sits in the top byte, so a sum above
    // 255 would wrap rather than clamp; fa and factorRest must be chosen together to stay within a
    // byte.
    const __m512i rest = _mm512_set1_epi32(static_cast<int>((factorBlend ? factorRest : 0u) << 24));
    // Divides by 255 with rounding, using shifts alone. 255 * 255 + 128 = 65153; adding its own
    // high byte, 254, gives 65407, and the shift leaves 255. That is also the largest case, so 16
    // bits are enough.
    const auto mul255 = [&](__m512i a, __m512i b) {
        const __m512i p = _mm512_add_epi16(_mm512_mullo_epi16(a, b), round);
        return _mm512_srli_epi16(_mm512_add_epi16(p, _mm512_srli_epi16(p, 8)), 8);
    };
    for (int k = 0; k < count; k += 16) {
        const __mmask16 in = Lanes(k, count);
        const __m512i t = _mm512_maskz_loadu_epi32(in, tex + k);
        const __m512i d = _mm512_or_si512(
            _mm512_and_si512(_mm512_maskz_loadu_epi32(in, diffuse + k), rgbMask), alphaOf);
        // Unpacking and packing both work inside each 128-bit quarter, so the quarters' pixels
        // return to their own places and no permute is needed.
        const __m512i lo = mul255(_mm512_unpacklo_epi8(t, zero), _mm512_unpacklo_epi8(d, zero));
        const __m512i hi = mul255(_mm512_unpackhi_epi8(t, zero), _mm512_unpackhi_epi8(d, zero));
        _mm512_mask_storeu_epi32(out + k, in, _mm512_add_epi32(_mm512_packus_epi16(lo, hi), rest));
    }
    return count;
}

// Here color[i], zval[i] and pixel i of both rows belong together: nothing is packed and every
// pixel before n counts as having passed z. Both surfaces are addressed as four bytes a pixel.
int StoreDenseAvx512(const DenseStore& d, const uint32_t* color, const uint32_t* zval, int n,
                     uint8_t* colorRow, uint8_t* depthRow) {
    const __m512i lo = _mm512_set1_epi32(static_cast<int>(d.alphaLo));
    const __m512i hi = _mm512_set1_epi32(static_cast<int>(d.alphaHi));
    const __m512i ref = _mm512_set1_epi32(static_cast<int>(d.alphaRef));
    // On a format without alpha the top byte is forced to 0xFF both when the pixel under is read
    // and when the result is written.
    const __m512i opaque = _mm512_set1_epi32(d.x8 ? static_cast<int>(0xFF000000u) : 0);
    const __m512i zMask = _mm512_set1_epi32(static_cast<int>(d.zMask));
    const __m128i zShift = _mm_cvtsi32_si128(static_cast<int>(d.zShift));
    for (int i = 0; i < n; i += 16) {
        const __mmask16 in = Lanes(i, n);
        __m512i c = _mm512_maskz_loadu_epi32(in, color + i);
        const __m512i a = _mm512_srli_epi32(c, 24);
        // The alpha test is either an inclusive range, lo to hi, or a test for not equal to ref.
        // It uses the source alpha from before the blend, and a pixel that fails it changes
        // neither depth nor colour.
        const __mmask16 pass =
            in & (d.alphaRange ? static_cast<__mmask16>(_mm512_cmpge_epu32_mask(a, lo) &
                                                        _mm512_cmple_epu32_mask(a, hi))
                               : _mm512_cmpneq_epu32_mask(a, ref));
        if (pass == 0) {
            continue;
        }
        if (d.zWrite) {
            uint8_t* zp = depthRow + 4 * i;
            const __m512i word = _mm512_maskz_loadu_epi32(pass, zp);
            // The new z is moved into the field zMask covers, and the remaining bits of the depth
            // word are put back from memory. A plain store would wipe whatever else shares the
            // word.
            const __m512i z = _mm512_and_si512(
                _mm512_sll_epi32(_mm512_maskz_loadu_epi32(pass, zval + i), zShift), zMask);
            _mm512_mask_storeu_epi32(zp, pass,
                                     _mm512_or_si512(_mm512_andnot_si512(zMask, word), z));
        }
        uint8_t* cp = colorRow + 4 * i;
        if (d.blend) {
            const __m512i under = _mm512_or_si512(_mm512_maskz_loadu_epi32(pass, cp), opaque);
            // a was taken from c before this line overwrites it; the blend needs the source alpha,
            // not a blended one.
            c = BlendSrcAlpha(c, under, a);
        }
        _mm512_mask_storeu_epi32(cp, pass, _mm512_or_si512(c, opaque));
    }
    return n;
}

namespace {

// Live pixels a batch holds before they are shaded; a chunk adds at most 64.
constexpr int kBatchPixels = 256;
// Chunks of a batch: one lane each in the registers interpolation reads.
constexpr int kBatchChunks = 16;
// Whole-register stores run up to 15 lanes past the packed pixels.
constexpr int kBatchRoom = kBatchPixels + 16;

// The live pixels of several chunks of one triangle's rows, packed. A
// triangle covers each pixel once, so they may be tested against z before
// any of them is written.
struct Batch {
    // The chunk is below 16 and the position below 64, so a code is at most 1023. Six position
    // bits here and 64 bits in live both tie this structure to chunks of at most 64 pixels.
    alignas(64) int32_t code[kBatchRoom];  // chunk << 6 | position in the chunk
    alignas(64) uint32_t zval[kBatchRoom];
    alignas(64) uint32_t diffuse[kBatchRoom];
    alignas(64) uint32_t tex[kBatchRoom];
    alignas(64) float u[kBatchRoom];
    alignas(64) float v[kBatchRoom];
    alignas(64) float lod[kBatchRoom];
    // Each chunk's attributes at its first pixel, attribute by attribute.
    alignas(64) float base[kAttrSR][kBatchChunks];
    // Both pointers address the chunk's position 0, even when its first live pixel lies further
    // on; depth is null when there is no z buffer.
    uint8_t* color[kBatchChunks];
    uint8_t* depth[kBatchChunks];
    uint64_t live[kBatchChunks];  // the chunk positions that passed z
};

// ReadPixel of 16-bit pixels (in 32-bit lanes): each channel's top bits
// repeated below.
inline __m512i Widen16(RasterPixelFormat format, __m512i v) {
    // Repeating the top bits below makes full scale come out as 255. A 5-bit 31 gives 248 | 7 =
    // 255 and 16 gives 128 | 4 = 132; for 6 bits the shifts are 2 up and 4 down.
    const auto channel = [&](int shift, int bits, int to) {
        const __m512i c =
            _mm512_and_si512(_mm512_srli_epi32(v, shift), _mm512_set1_epi32((1 << bits) - 1));
        return _mm512_slli_epi32(
            _mm512_or_si512(_mm512_slli_epi32(c, 8 - bits), _mm512_srli_epi32(c, 2 * bits - 8)),
            to);
    };
    if (format == RasterPixelFormat::R5G6B5) {
        return _mm512_or_si512(
            _mm512_or_si512(_mm512_set1_epi32(static_cast<int>(0xFF000000u)), channel(11, 5, 16)),
            _mm512_or_si512(channel(5, 6, 8), channel(0, 5, 0)));
    }
    // Moves the alpha bit to the sign position and lets the arithmetic shift smear it over the top
    // eight bits, so alpha is 0 or 255. The X format has no alpha and reads as opaque.
    const __m512i alpha =
        format == RasterPixelFormat::X1R5G5B5
            ? _mm512_set1_epi32(static_cast<int>(0xFF000000u))
            : _mm512_srai_epi32(
                  _mm512_slli_epi32(_mm512_and_si512(v, _mm512_set1_epi32(0x8000)), 16), 7);
    return _mm512_or_si512(_mm512_or_si512(alpha, channel(10, 5, 16)),
                           _mm512_or_si512(channel(5, 5, 8), channel(0, 5, 0)));
}

// WritePixel's 16-bit forms: the top bits of each channel.
inline __m512i Narrow16(RasterPixelFormat format, __m512i c) {
    // Truncates without rounding, which makes it undo Widen16's channels exactly: 132 goes back to
    // 16. The result lies in the low half of each lane, ready for the narrowing store.
    const auto top = [&](int from, int bits, int to) {
        return _mm512_slli_epi32(_mm512_and_si512(_mm512_srli_epi32(c, from + 8 - bits),
                                                  _mm512_set1_epi32((1 << bits) - 1)),
                                 to);
    };
    if (format == RasterPixelFormat::R5G6B5) {
        return _mm512_or_si512(_mm512_or_si512(top(16, 5, 11), top(8, 6, 5)), top(0, 5, 0));
    }
    // The X format's spare bit is always written as 1. Otherwise the bit is the top bit of the
    // alpha, set from 128 upwards.
    const __m512i high =
        format == RasterPixelFormat::X1R5G5B5
            ? _mm512_set1_epi32(0x8000)
            : _mm512_and_si512(_mm512_srli_epi32(c, 16), _mm512_set1_epi32(0x8000));
    return _mm512_or_si512(_mm512_or_si512(high, top(16, 5, 10)),
                           _mm512_or_si512(top(8, 5, 5), top(0, 5, 0)));
}

// Takes a filled batch through interpolation, sampling, stage 0, alpha test, blend and store. The
// first three run on packed pixels in full registers; the last loop spreads them out again. The
// batch's packed order, chunk by chunk with rising positions, is what lets that loop find each
// pixel's place from the live masks alone.
template <int ZBytes, bool Blend, bool Lod>
void ShadeBatch(const DrawContext& ctx, const TriangleSetup& t, Batch& b, int count, int chunks) {
    const SpanPlan& p = ctx.span;
    const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
    const __m512 top = _mm512_set1_ps(255.0f), half = _mm512_set1_ps(0.5f);
    const auto toByte = [&](__m512 f) {
        return _mm512_cvttps_epi32(_mm512_add_ps(_mm512_min_ps(_mm512_max_ps(f, zero), top), half));
    };
    // The chunk's value plus the step times the pixel's position, as the
    // one-chunk path computes it.
    __m512 step[kAttrSR];
    // Starts at kAttrQ, so the z entry of step stays unset; attr must not be called with kAttrZ.
    for (int i = kAttrQ; i < kAttrSR; ++i) {
        step[i] = _mm512_set1_ps(static_cast<float>(t.fx[i]));
    }
    // The chunk number picks each lane's start value out of the sixteen in one register, so pixels
    // of different chunks and rows can share a group.
    const auto attr = [&](int i, __m512i chunk, __m512 fi) {
        const __m512 a = _mm512_permutexvar_ps(chunk, _mm512_load_ps(b.base[i]));
        return _mm512_add_ps(a, _mm512_mul_ps(step[i], fi));
    };
    const __m512 qx = _mm512_set1_ps(static_cast<float>(t.fx[kAttrQ]));
    const __m512 qy = _mm512_set1_ps(static_cast<float>(t.fy[kAttrQ]));
    const __m512 ux = _mm512_set1_ps(static_cast<float>(t.fx[kAttrU]));
    const __m512 uy = _mm512_set1_ps(static_cast<float>(t.fy[kAttrU]));
    const __m512 vx = _mm512_set1_ps(static_cast<float>(t.fx[kAttrV]));
    const __m512 vy = _mm512_set1_ps(static_cast<float>(t.fy[kAttrV]));
    const __m512 texW = _mm512_set1_ps(static_cast<float>(ctx.levels[0].width));
    const __m512 texH = _mm512_set1_ps(static_cast<float>(ctx.levels[0].height));
    const LodSteps steps{qx, qy, ux, uy, vx, vy, texW, texH, _mm512_set1_ps(ctx.state.lodBias)};
    for (int k = 0; k < count; k += 16) {
        // Lanes past count read as code 0 and repeat chunk 0's first position. What they compute
        // lands in the batch's own spare entries and is never spread to a surface.
        const __m512i code = _mm512_maskz_load_epi32(Lanes(k, count), b.code + k);
        const __m512 fi = _mm512_cvtepi32_ps(_mm512_and_si512(code, _mm512_set1_epi32(63)));
        const __m512i chunk = _mm512_srli_epi32(code, 6);
        const __m512 q = attr(kAttrQ, chunk, fi);
        const __m512 w = _mm512_maskz_div_ps(_mm512_cmp_ps_mask(q, zero, _CMP_GT_OQ), one, q);
        // The diffuse alpha is left out: stage 0 takes the texture's.
        const __m512i rgb = _mm512_or_si512(
            _mm512_or_si512(
                _mm512_slli_epi32(toByte(_mm512_mul_ps(attr(kAttrR, chunk, fi), w)), 16),
                _mm512_slli_epi32(toByte(_mm512_mul_ps(attr(kAttrG, chunk, fi), w)), 8)),
            toByte(_mm512_mul_ps(attr(kAttrB, chunk, fi), w)));
        _mm512_store_si512(b.diffuse + k, rgb);
        const __m512 uu = _mm512_mul_ps(attr(kAttrU, chunk, fi), w);
        const __m512 vv = _mm512_mul_ps(attr(kAttrV, chunk, fi), w);
        _mm512_store_ps(b.u + k, uu);
        _mm512_store_ps(b.v + k, vv);
        if constexpr (!Lod) {
            _mm512_store_ps(b.lod + k, zero);
        } else {
            _mm512_store_ps(b.lod + k, LevelOfDetail(steps, uu, vv, w));
        }
    }
    // The wide sampler takes the whole batch in one call; the other one is fed pieces of at most
    // kSpanChunk pixels.
    if (ctx.sampling.wide) {
        SampleTextureAvx512(ctx, count, b.u, b.v, b.lod, nullptr, b.tex);
    } else {
        for (int k = 0; k < count; k += kSpanChunk) {
            SampleTexture(ctx, std::min(kSpanChunk, count - k), b.u + k, b.v + k, b.lod + k,
                          nullptr, b.tex + k);
        }
    }

    // Stage 0, packed: ModulateAvx512.
    {
        const __m512i zeroI = _mm512_setzero_si512(), round = _mm512_set1_epi16(128);
        const __m512i alphaOf =
            _mm512_set1_epi32(static_cast<int>((p.factorBlend ? p.fa : 255u) << 24));
        const __m512i rest =
            _mm512_set1_epi32(static_cast<int>((p.factorBlend ? p.factorRest : 0u) << 24));
        const auto mul255 = [&](__m512i x, __m512i y) {
            const __m512i s = _mm512_add_epi16(_mm512_mullo_epi16(x, y), round);
            return _mm512_srli_epi16(_mm512_add_epi16(s, _mm512_srli_epi16(s, 8)), 8);
        };
        // No lane masks here: results past count stay in the batch. The diffuse needs no colour
        // mask either, since its top byte was left 0 above and the OR alone sets the alpha.
        for (int k = 0; k < count; k += 16) {
            const __m512i tx = _mm512_load_si512(b.tex + k);
            const __m512i d = _mm512_or_si512(_mm512_load_si512(b.diffuse + k), alphaOf);
            const __m512i lo =
                mul255(_mm512_unpacklo_epi8(tx, zeroI), _mm512_unpacklo_epi8(d, zeroI));
            const __m512i hi =
                mul255(_mm512_unpackhi_epi8(tx, zeroI), _mm512_unpackhi_epi8(d, zeroI));
            _mm512_store_si512(b.tex + k, _mm512_add_epi32(_mm512_packus_epi16(lo, hi), rest));
        }
    }

    // Back to their places, chunk by chunk: StoreDenseAvx512 under the z mask.
    const __m512i lo = _mm512_set1_epi32(static_cast<int>(p.alphaLo));
    const __m512i hi = _mm512_set1_epi32(static_cast<int>(p.alphaHi));
    const __m512i ref = _mm512_set1_epi32(static_cast<int>(p.alphaRef));
    const __m512i opaque = _mm512_set1_epi32(p.x8 ? static_cast<int>(0xFF000000u) : 0);
    const __m512i zMask = _mm512_set1_epi32(static_cast<int>(ctx.zFormat.mask));
    const __m128i zShift = _mm_cvtsi32_si128(static_cast<int>(ctx.zFormat.shift));
    // With ZBytes 0 the batch has no z values and null depth pointers, so this must be false then,
    // whatever the plan says.
    const bool zWrite = ZBytes != 0 && p.zWrite;
    const bool alphaRange = p.alphaRange;
    const RasterPixelFormat kind = ctx.colorFormat;
    const bool wide = BytesPerPixel(kind) == 4;
    // Read position in the packed arrays. It moves on by the number of live pixels, in the same
    // order in which FastRows packed them.
    int at = 0;
    for (int c = 0; c < chunks; ++c) {
        const uint64_t live = b.live[c];
        for (int g = 0; g < kSpanChunk; g += 16) {
            const auto m = static_cast<__mmask16>(live >> g);
            if (m == 0) {
                continue;
            }
            // The expand hands packed entries to the set bits in turn: with m = 0b10110, lanes 1,
            // 2 and 4 receive entries at, at + 1 and at + 2. A full register is read, but at is
            // then at most 255, so the read ends within kBatchRoom.
            __m512i col = _mm512_maskz_expand_epi32(m, _mm512_loadu_si512(b.tex + at));
            const __m512i zv = _mm512_maskz_expand_epi32(m, _mm512_loadu_si512(b.zval + at));
            // Must come before the alpha test's early continue. Pixels that fail alpha still
            // occupy packed entries, and skipping them would shift every later pixel onto the
            // wrong colour.
            at += __builtin_popcount(static_cast<unsigned>(m));
            const __m512i a = _mm512_srli_epi32(col, 24);
            const __mmask16 pass =
                m & (alphaRange ? static_cast<__mmask16>(_mm512_cmpge_epu32_mask(a, lo) &
                                                         _mm512_cmple_epu32_mask(a, hi))
                                : _mm512_cmpneq_epu32_mask(a, ref));
            if (pass == 0) {
                continue;
            }
            if (zWrite) {
                uint8_t* zp = b.depth[c] + ZBytes * g;
                // A 16-bit z fills its whole word, so there is nothing to keep; the 32-bit form
                // has to merge with the bits outside zMask.
                if constexpr (ZBytes == 2) {
                    _mm256_mask_storeu_epi16(zp, pass, _mm512_cvtepi32_epi16(zv));
                } else if constexpr (ZBytes == 4) {
                    const __m512i word = _mm512_maskz_loadu_epi32(pass, zp);
                    const __m512i z = _mm512_and_si512(_mm512_sll_epi32(zv, zShift), zMask);
                    _mm512_mask_storeu_epi32(zp, pass,
                                             _mm512_or_si512(_mm512_andnot_si512(zMask, word), z));
                }
            }
            uint8_t* cp = b.color[c] + (wide ? 4 : 2) * g;
            if constexpr (Blend) {
                // 16-bit pixels are widened to eight bits a channel, so one blend serves both
                // sizes; Narrow16 brings the result back down.
                const __m512i under =
                    wide ? _mm512_or_si512(_mm512_maskz_loadu_epi32(pass, cp), opaque)
                         : Widen16(kind, _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(pass, cp)));
                col = BlendSrcAlpha(col, under, a);
            }
            if (wide) {
                _mm512_mask_storeu_epi32(cp, pass, _mm512_or_si512(col, opaque));
            } else {
                _mm256_mask_storeu_epi16(cp, pass, _mm512_cvtepi32_epi16(Narrow16(kind, col)));
            }
        }
    }
}

// Walks the rows in chunks of kSpanChunk, tests z and collects the survivors in one batch, which
// is shaded whenever the next chunk might not fit. The batch runs on across rows, so short rows
// still fill registers, but it is emptied before returning. rowCount may not exceed kSpanRows, the
// size of the trim arrays.
template <int ZBytes, bool Blend, bool Lod>
void FastRows(const DrawContext& ctx, const TriangleSetup& t, const SpanRow* rows, int rowCount) {
    static_assert(kAttrZ == 0 && kAttrA == 7, "z and the seven float attributes fill 8 lanes");
    Batch b;
    const __m512d f0 = _mm512_loadu_pd(t.f0), fx = _mm512_loadu_pd(t.fx);
    const __m512d fy = _mm512_loadu_pd(t.fy);
    const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0);
    const __m512d step = _mm512_set1_pd(t.fx[kAttrZ]);
    // The signed conversion further down has no range check here, so a z format used with this
    // path needs a maxValue below 2^31.
    const __m512d scale = _mm512_set1_pd(static_cast<double>(ctx.zFormat.maxValue));
    const __m512d half = _mm512_set1_pd(0.5), eight = _mm512_set1_pd(8);
    const __m512i maskV = _mm512_set1_epi32(static_cast<int>(ctx.zFormat.mask));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(ctx.zFormat.shift));
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const bool lessEqual = ctx.span.lessEqual;
    const int colorBytes = BytesPerPixel(ctx.colorFormat);
    int count = 0, chunks = 0;  // in b
    // Trimmed, a row's chunks keep their places (x0 + 64k), so each pixel's
    // arithmetic stays the same.
    int liveBegin[kSpanRows], liveEnd[kSpanRows];
    TrimRowsToAlphaLive(ctx, t, rows, rowCount, liveBegin, liveEnd);
    for (int r = 0; r < rowCount; ++r) {
        const int y = rows[r].y, x0 = rows[r].x0;
        const int begin = liveBegin[r], end = liveEnd[r];
        // The y part of all eight planes, measured from the pixel centre to the setup's origin. It
        // is the same for the whole row, so it is computed once.
        const __m512d fyDy = _mm512_mul_pd(fy, _mm512_set1_pd(y + 0.5 - t.oy));
        uint8_t* colorRow = ctx.color + static_cast<ptrdiff_t>(y) * ctx.colorPitch;
        uint8_t* depthRow =
            ZBytes != 0 ? ctx.depth + static_cast<ptrdiff_t>(y) * ctx.depthPitch : nullptr;
        // Starts at the chunk that contains begin, not at begin itself. With x0 = 10 and begin =
        // 150, 140 / 64 = 2 gives cx = 138 and first = 12. An empty row, with end not above begin,
        // leaves at most positions that the live mask drops.
        for (int cx = x0 + (begin - x0) / kSpanChunk * kSpanChunk; cx < end; cx += kSpanChunk) {
            const int first = std::max(0, begin - cx);
            const int n = std::min(kSpanChunk, end - cx);
            // How many pixels will pass z is not known yet, so room is required for all n - first
            // of them. That bound also keeps each whole-register store within kBatchRoom: it
            // starts at entry 255 at the latest and ends by 270.
            if (chunks == kBatchChunks || count + (n - first) > kBatchPixels) {
                ShadeBatch<ZBytes, Blend, Lod>(ctx, t, b, count, chunks);
                count = chunks = 0;
            }
            // The slot is only provisional. It is taken when chunks is raised at the end of the
            // loop body, after at least one pixel has survived.
            const int c = chunks;
            // f0 + fx * dx + fy * dy for z and the seven others at once.
            const __m512d at = _mm512_add_pd(
                _mm512_add_pd(f0, _mm512_mul_pd(fx, _mm512_set1_pd(cx + 0.5 - t.ox))), fyDy);
            // Straight from the register: a store and reloads would stall.
            const __m256 af = _mm512_cvtpd_ps(at);
            const __m128 al = _mm256_castps256_ps128(af), ah = _mm256_extractf128_ps(af, 1);
            // The lanes follow the attribute order of the setup arrays: z, Q, U, V in the lower
            // half and R, G, B, A in the upper. The static_assert pins only the two ends, so
            // reordering the attributes between them means changing these lines too.
            b.base[kAttrQ][c] = _mm_cvtss_f32(_mm_shuffle_ps(al, al, 1));
            b.base[kAttrU][c] = _mm_cvtss_f32(_mm_shuffle_ps(al, al, 2));
            b.base[kAttrV][c] = _mm_cvtss_f32(_mm_shuffle_ps(al, al, 3));
            b.base[kAttrR][c] = _mm_cvtss_f32(ah);
            b.base[kAttrG][c] = _mm_cvtss_f32(_mm_shuffle_ps(ah, ah, 1));
            b.base[kAttrB][c] = _mm_cvtss_f32(_mm_shuffle_ps(ah, ah, 2));
            b.base[kAttrA][c] = _mm_cvtss_f32(_mm_shuffle_ps(ah, ah, 3));
            uint64_t live = 0;
            const int start = count;
            if constexpr (ZBytes == 0) {
                for (int i = first; i < n; i += 16) {
                    // i + lane stays below 64 for real pixels, so the addition cannot carry into
                    // the chunk number. Lanes past n may carry, but they lie beyond count and are
                    // overwritten or ignored.
                    _mm512_storeu_si512(b.code + count + (i - first),
                                        _mm512_add_epi32(lanes, _mm512_set1_epi32(c << 6 | i)));
                }
                // Sets bits first to n - 1: first = 12 and n = 20 give 0xFF000. A full chunk is
                // handled apart because shifting a 64-bit value by 64 is undefined.
                live = (n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1) & (~uint64_t{0} << first);
                count += n - first;
            } else {
                // ZStageAvx512, the passing pixels packed in registers.
                const __m512d base = _mm512_broadcastsd_pd(_mm512_castpd512_pd128(at));
                __m512d index = _mm512_add_pd(_mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7),
                                              _mm512_set1_pd(static_cast<double>(first)));
                const uint8_t* zRow = depthRow + static_cast<ptrdiff_t>(cx) * ZBytes;
                for (int i = first; i < n; i += 16) {
                    const __mmask16 in = Lanes(i, n);
                    __m512d za = _mm512_add_pd(base, _mm512_mul_pd(step, index));
                    index = _mm512_add_pd(index, eight);
                    __m512d zb = _mm512_add_pd(base, _mm512_mul_pd(step, index));
                    index = _mm512_add_pd(index, eight);
                    za = _mm512_add_pd(
                        _mm512_mul_pd(_mm512_min_pd(_mm512_max_pd(za, zero), one), scale), half);
                    zb = _mm512_add_pd(
                        _mm512_mul_pd(_mm512_min_pd(_mm512_max_pd(zb, zero), one), scale), half);
                    const __m512i zi =
                        _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(za)),
                                           _mm512_cvttpd_epi32(zb), 1);
                    __m512i stored;
                    if constexpr (ZBytes == 4) {
                        stored = _mm512_srl_epi32(
                            _mm512_and_si512(_mm512_maskz_loadu_epi32(in, zRow + 4 * i), maskV),
                            shift);
                    } else {
                        stored = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(in, zRow + 2 * i));
                    }
                    const __mmask16 pass = in & (lessEqual ? _mm512_cmple_epu32_mask(zi, stored)
                                                           : _mm512_cmplt_epu32_mask(zi, stored));
                    // The store covers sixteen entries, survivors first and zeros after them.
                    // count moves on by the survivors only, so the next store overwrites the
                    // zeros.
                    _mm512_storeu_si512(b.zval + count, _mm512_maskz_compress_epi32(pass, zi));
                    _mm512_storeu_si512(
                        b.code + count,
                        _mm512_maskz_compress_epi32(
                            pass, _mm512_add_epi32(lanes, _mm512_set1_epi32(c << 6 | i))));
                    count += __builtin_popcount(static_cast<unsigned>(pass));
                    // Bit i + lane of live stands for that chunk position. i starts at first and
                    // need not be a multiple of 16, while ShadeBatch reads the mask in groups that
                    // are; the packed order is the same for both.
                    live |= static_cast<uint64_t>(pass) << i;
                }
            }
            // Nothing survived, so the slot is not taken and the next chunk overwrites its start
            // values.
            if (count == start) {
                continue;
            }
            b.color[c] = colorRow + static_cast<ptrdiff_t>(cx) * colorBytes;
            b.depth[c] = ZBytes != 0 ? depthRow + static_cast<ptrdiff_t>(cx) * ZBytes : nullptr;
            b.live[c] = live;
            chunks = c + 1;
        }
    }
    // Shades what is left. The batch lives on this call's stack, so pixels not shaded here would
    // be lost.
    if (count > 0) {
        ShadeBatch<ZBytes, Blend, Lod>(ctx, t, b, count, chunks);
    }
}

// Turns the two run-time flags into template arguments, so that the choice is made once per kernel
// and not inside the pixel loops.
template <int ZBytes>
SpanRowsKernel FastRowsFor(bool blend, bool needLod) {
    if (blend) {
        return needLod ? FastRows<ZBytes, true, true> : FastRows<ZBytes, true, false>;
    }
    return needLod ? FastRows<ZBytes, false, true> : FastRows<ZBytes, false, false>;
}

}  // namespace

// Returns the kernel for a z size of 0 (no z buffer), 2 or 4 bytes. Any other size gives null, so
// the result has to be checked before it is called.
SpanRowsKernel FastRowsAvx512(int zBytes, bool blend, bool needLod) {
    switch (zBytes) {
        case 0:
            return FastRowsFor<0>(blend, needLod);
        case 2:
            return FastRowsFor<2>(blend, needLod);
        case 4:
            return FastRowsFor<4>(blend, needLod);
        default:
            return nullptr;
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
// On other platforms these versions do no work. done stays at first, the same answer the real
// stage gives when it refuses its arguments, so one check by the caller covers both.
int ZStageAvx512(int, bool, uint32_t, uint32_t, double, double, double, const uint8_t*, int first,
                 int, uint32_t*, int*, int& done) {
    done = first;
    return 0;
}
// Returns 0 pixels done where the real version returns count, and leaves the outputs unwritten.
int InterpolateSixteenAvx512(const float*, const float*, const int*, int, bool, bool, bool,
                             const float*, float, uint32_t*, uint32_t*, float*, float*, float*) {
    return 0;
}
int ModulateAvx512(const uint32_t*, const uint32_t*, int, bool, uint32_t, uint32_t, uint32_t*) {
    return 0;
}
int StoreDenseAvx512(const DenseStore&, const uint32_t*, const uint32_t*, int, uint8_t*, uint8_t*) {
    return 0;
}
// Null here means the same as an unsupported z size: there is no kernel to call.
SpanRowsKernel FastRowsAvx512(int, bool, bool) {
    return nullptr;
}
}  // namespace raster_detail
#endif
