// The pixel pipeline of one span: interpolation, z test, texture stage 0,
// specular, alpha test, z write, blending and the colour write.
#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/d3d/rasterizer.h"

using namespace raster_detail;

namespace {

// Both the z test and the alpha test come here: value is the new pixel's z or alpha, reference the
// stored z or the alpha reference. Both sides are unsigned. A function that is not listed, Always
// among them, passes. TestZRun gives func as a template constant, so there the switch can be
// settled at compile time.
inline bool Compare(RasterCompare func, uint32_t value, uint32_t reference) {
    switch (func) {
        case RasterCompare::Never:
            return false;
        case RasterCompare::Less:
            return value < reference;
        case RasterCompare::Equal:
            return value == reference;
        case RasterCompare::LessEqual:
            return value <= reference;
        case RasterCompare::Greater:
            return value > reference;
        case RasterCompare::NotEqual:
            return value != reference;
        case RasterCompare::GreaterEqual:
            return value >= reference;
        default:
            return true;
    }
}

// a * b / 255, rounded, for a and b in 0..255.
inline uint32_t Mul255(uint32_t a, uint32_t b) {
    // The 128 rounds to nearest, and adding p >> 8 turns the division by 256 into one by 255. For
    // 255 * 255, p is 65153, p + 254 is 65407, and the result is exactly 255. That is also the
    // largest sum, so the same steps fit the unsigned 16-bit lanes of ModulateRun.
    const uint32_t p = a * b + 128;
    return (p + (p >> 8)) >> 8;
}

inline uint32_t Channel(uint32_t argb, int shift) {
    return (argb >> shift) & 0xFF;
}

// log2 within about 0.01, enough for choosing and blending mip levels.
inline float FastLog2(float x) {
    // The float's bits are split into the exponent e and a mantissa m in 1..2, and a parabola
    // stands in for log2(m). For x = 8, e is 3 and m is 1, so the result is about 3.005. Zero and
    // negative input get no special treatment here, so callers screen out tiny values first.
    uint32_t bits = 0;
    std::memcpy(&bits, &x, 4);
    const float e = static_cast<float>(static_cast<int>((bits >> 23) & 0xFF) - 127);
    bits = (bits & 0x007FFFFFu) | 0x3F800000u;
    float m = 0;
    std::memcpy(&m, &bits, 4);
    return e + (-0.34484843f * m + 2.02466578f) * m - 1.67487759f;
}

struct Fragment {
    uint32_t diffuse = 0;   // ARGB
    uint32_t specular = 0;  // RGB
    uint32_t texture = 0;   // ARGB
};

// One argument of stage 0 as ARGB.
inline uint32_t Argument(uint32_t arg, const Fragment& f, uint32_t factor, bool alphaOnly) {
    uint32_t v = 0;
    switch (arg & kRasterArgSelectMask) {
        case kRasterArgTexture:
            v = f.texture;
            break;
        case kRasterArgTFactor:
            v = factor;
            break;
        case kRasterArgSpecular:
            // The interpolated specular colour carries no alpha, so as an argument it counts as
            // opaque. With the complement flag that alpha becomes 0.
            v = f.specular | 0xFF000000u;
            break;
        default:  // diffuse, and current, which at stage 0 is the diffuse
            v = f.diffuse;
            break;
    }
    // The complement comes before the replication, so an argument with both flags spreads the
    // inverted alpha: alpha 0x40 becomes 0xBF in all four channels.
    if (arg & kRasterArgComplement) {
        v = ~v;
    }
    // With alphaOnly the caller keeps just the top byte, which replication would leave as it is,
    // so the step is skipped.
    if ((arg & kRasterArgAlphaReplicate) && !alphaOnly) {
        v = (v >> 24) * 0x01010101u;
    }
    return v;
}

// One channel (0..255) of a stage operation; ta, fa, da are the texture,
// factor and diffuse alphas.
inline uint32_t Operate(RasterTextureOp op, uint32_t a1, uint32_t a2, uint32_t da, uint32_t ta,
                        uint32_t fa) {
    // Arguments are single channels in 0..255. Products are rounded before they are doubled or
    // quadrupled, and the sums are clamped here. Disable never arrives, since CombineStage0 checks
    // for it first; operations without a case return a1.
    switch (op) {
        case RasterTextureOp::SelectArg2:
            return a2;
        case RasterTextureOp::Modulate:
            return Mul255(a1, a2);
        case RasterTextureOp::Modulate2X:
            return std::min(255u, 2 * Mul255(a1, a2));
        case RasterTextureOp::Modulate4X:
            return std::min(255u, 4 * Mul255(a1, a2));
        case RasterTextureOp::Add:
            return std::min(255u, a1 + a2);
        case RasterTextureOp::AddSigned:
            // The sum is made signed before the 128 is taken off, so that small sums clamp at 0
            // instead of wrapping: 200 + 100 gives 172, and 20 + 30 gives 0.
            return static_cast<uint32_t>(std::clamp(static_cast<int>(a1 + a2) - 128, 0, 255));
        case RasterTextureOp::Subtract:
            return a1 > a2 ? a1 - a2 : 0;
        case RasterTextureOp::BlendDiffuseAlpha:
            // The two weights add up to 255 and each product is at most its weight, so the sum
            // cannot pass 255. The same holds for the texture and factor variants below.
            return Mul255(a1, da) + Mul255(a2, 255 - da);
        case RasterTextureOp::BlendTextureAlpha:
            return Mul255(a1, ta) + Mul255(a2, 255 - ta);
        case RasterTextureOp::BlendFactorAlpha:
            return Mul255(a1, fa) + Mul255(a2, 255 - fa);
        default:
            return a1;
    }
}

// Each colour channel is added and capped on its own, so a bright one cannot carry into its
// neighbour. The alpha byte goes through unchanged, and the alpha test and the blending therefore
// do not see the specular colour.
inline uint32_t AddSpecular(uint32_t argb, uint32_t specular) {
    uint32_t sum = argb & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        sum |= std::min(255u, Channel(argb, shift) + Channel(specular, shift)) << shift;
    }
    return sum;
}

// Colour and alpha are combined separately, then specular is added on top. A disabled colour
// operation switches off the whole stage: the diffuse colour and alpha pass through, even if an
// alpha operation is set.
inline uint32_t CombineStage0(const RasterState& s, const Fragment& f) {
    const uint32_t factor = s.textureFactor;
    const uint32_t da = f.diffuse >> 24, ta = f.texture >> 24, fa = factor >> 24;
    uint32_t rgb = f.diffuse & 0x00FFFFFFu;
    if (s.colorOp != RasterTextureOp::Disable) {
        const uint32_t c1 = Argument(s.colorArg1, f, factor, false);
        const uint32_t c2 = Argument(s.colorArg2, f, factor, false);
        rgb = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            rgb |= std::min(255u,
                            Operate(s.colorOp, Channel(c1, shift), Channel(c2, shift), da, ta, fa))
                   << shift;
        }
    }
    // The diffuse alpha is what remains when either operation is Disable.
    uint32_t alpha = da;
    if (s.colorOp != RasterTextureOp::Disable && s.alphaOp != RasterTextureOp::Disable) {
        const uint32_t a1 = Argument(s.alphaArg1, f, factor, true) >> 24;
        const uint32_t a2 = Argument(s.alphaArg2, f, factor, true) >> 24;
        alpha = std::min(255u, Operate(s.alphaOp, a1, a2, da, ta, fa));
    }
    rgb |= alpha << 24;
    return s.specularEnable ? AddSpecular(rgb, f.specular) : rgb;
}

// The factor of one blend side for one channel; c is the channel's own
// source or destination value (for the Color factors).
inline uint32_t BlendFactor(RasterBlend b, uint32_t srcC, uint32_t srcA, uint32_t dstC,
                            uint32_t dstA, bool alphaChannel) {
    switch (b) {
        case RasterBlend::Zero:
            return 0;
        case RasterBlend::SrcColor:
            return srcC;
        case RasterBlend::InvSrcColor:
            return 255 - srcC;
        case RasterBlend::SrcAlpha:
            return srcA;
        case RasterBlend::InvSrcAlpha:
            return 255 - srcA;
        case RasterBlend::DestAlpha:
            return dstA;
        case RasterBlend::InvDestAlpha:
            return 255 - dstA;
        case RasterBlend::DestColor:
            return dstC;
        case RasterBlend::InvDestColor:
            return 255 - dstC;
        case RasterBlend::SrcAlphaSat:
            // The colour channels use the smaller of the source alpha and the room left in the
            // destination alpha; the alpha channel itself has factor one. With srcA 200 and dstA
            // 100 the colour factor is 155.
            return alphaChannel ? 255 : std::min(srcA, 255 - dstA);
        default:
            return 255;
    }
}

inline uint32_t Blend(const RasterState& s, uint32_t src, uint32_t dst) {
    const uint32_t sa = src >> 24, da = dst >> 24;
    if (s.srcBlend == RasterBlend::SrcAlpha && s.destBlend == RasterBlend::InvSrcAlpha) {
        // The layer's transparency, four channels as two pairs.
        const uint32_t w = sa + (sa >> 7), iw = 256 - w;
        // Red and blue sit 16 bits apart, and each weighted sum is at most 255 * 256 = 65280, so
        // it stays inside its own 16 bits and the two never mix.
        const uint32_t rb = ((src & 0x00FF00FFu) * w + (dst & 0x00FF00FFu) * iw) >> 8;
        // Alpha and green are moved down by 8 before the multiplication, so the high byte of each
        // product already lies in its final place and needs only the mask. The alpha is blended
        // with the same weights as the colours.
        const uint32_t ag = ((src >> 8) & 0x00FF00FFu) * w + ((dst >> 8) & 0x00FF00FFu) * iw;
        return (rb & 0x00FF00FFu) | (ag & 0xFF00FF00u);
    }
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // The general path takes each channel alone, alpha included. Both factors are worked out
        // from the unblended values, and the sum is capped because pairs such as One and One can
        // exceed 255.
        const uint32_t sc = Channel(src, shift), dc = Channel(dst, shift);
        const bool alpha = shift == 24;
        const uint32_t v = Mul255(sc, BlendFactor(s.srcBlend, sc, sa, dc, da, alpha)) +
                           Mul255(dc, BlendFactor(s.destBlend, sc, sa, dc, da, alpha));
        out |= std::min(255u, v) << shift;
    }
    return out;
}

inline uint32_t ToByte(float f) {
    // Colours were scaled to 0..255 before interpolation; rounding error may
    // leave them a little outside.
    // (A NaN comes out as 0; the order of the arguments makes this minss/maxss.)
    return static_cast<uint32_t>(std::min(std::max(0.0f, f), 255.0f) + 0.5f);
}

#if defined(__SSE2__)
// The per-pixel attributes of the live pixels, four at a time, with the same
// operations in the same order as the scalar loop (so the same results);
// returns how many it did, a multiple of four.
int InterpolateFour(const float* a, const float* step, const int* at, int count,
                    bool specularEnable, bool textured, bool needLod, const float* derivatives,
                    float lodBias, uint32_t* diffuse, uint32_t* specular, float* u, float* v,
                    float* lod) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 top = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
    // Evaluates one attribute's plane at the chunk positions fi and multiplies by w. The positions
    // come from at, not from k, because the packed pixels may have gaps between them.
    const auto attr = [&](int i, __m128 fi, __m128 w) {
        return _mm_mul_ps(_mm_add_ps(_mm_set1_ps(a[i]), _mm_mul_ps(_mm_set1_ps(step[i]), fi)), w);
    };
    const auto toByte = [&](__m128 f) {
        return _mm_cvttps_epi32(_mm_add_ps(_mm_min_ps(_mm_max_ps(f, zero), top), half));
    };
    // The order of these eight values is fixed by the derivatives array that ShadeSpan fills: q, u
    // and v slopes as x and y pairs, then the texture width and height. Changing one side means
    // changing the other.
    const __m128 qx = _mm_set1_ps(derivatives[0]), qy = _mm_set1_ps(derivatives[1]);
    const __m128 ux = _mm_set1_ps(derivatives[2]), uy = _mm_set1_ps(derivatives[3]);
    const __m128 vx = _mm_set1_ps(derivatives[4]), vy = _mm_set1_ps(derivatives[5]);
    const __m128 texW = _mm_set1_ps(derivatives[6]), texH = _mm_set1_ps(derivatives[7]);
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m128 fi =
            _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k)));
        const __m128 q = attr(kAttrQ, fi, one);
        // The mask clears the lanes where q is not above zero, so the infinity or negative value
        // the division gives there becomes 0, as in the scalar loop.
        const __m128 w = _mm_and_ps(_mm_cmpgt_ps(q, zero), _mm_div_ps(one, q));
        const __m128i argb =
            _mm_or_si128(_mm_or_si128(_mm_slli_epi32(toByte(attr(kAttrA, fi, w)), 24),
                                      _mm_slli_epi32(toByte(attr(kAttrR, fi, w)), 16)),
                         _mm_or_si128(_mm_slli_epi32(toByte(attr(kAttrG, fi, w)), 8),
                                      toByte(attr(kAttrB, fi, w))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(diffuse + k), argb);
        // Zeros are stored even without specular, so later steps find defined values in the array.
        __m128i spec = _mm_setzero_si128();
        if (specularEnable) {
            spec = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(toByte(attr(kAttrSR, fi, w)), 16),
                                             _mm_slli_epi32(toByte(attr(kAttrSG, fi, w)), 8)),
                                toByte(attr(kAttrSB, fi, w)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(specular + k), spec);
        if (!textured) {
            continue;
        }
        const __m128 uu = attr(kAttrU, fi, w), vv = attr(kAttrV, fi, w);
        _mm_storeu_ps(u + k, uu);
        _mm_storeu_ps(v + k, vv);
        if (!needLod) {
            // The lod array is filled even when no level has to be chosen, because ShadeSpan hands
            // it to SampleTexture for every textured chunk.
            _mm_storeu_ps(lod + k, zero);
            continue;
        }
        const __m128 dudx = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(ux, _mm_mul_ps(uu, qx)), w), texW);
        const __m128 dvdx = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(vx, _mm_mul_ps(vv, qx)), w), texH);
        const __m128 dudy = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(uy, _mm_mul_ps(uu, qy)), w), texW);
        const __m128 dvdy = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(vy, _mm_mul_ps(vv, qy)), w), texH);
        const __m128 rx = _mm_add_ps(_mm_mul_ps(dudx, dudx), _mm_mul_ps(dvdx, dvdx));
        const __m128 ry = _mm_add_ps(_mm_mul_ps(dudy, dudy), _mm_mul_ps(dvdy, dvdy));
        // The longer of the two screen directions decides the level. r is a squared length in
        // texels, which is why its logarithm is halved further down.
        const __m128 r = _mm_max_ps(rx, ry);
        // FastLog2, lane by lane.
        const __m128i bits = _mm_castps_si128(r);
        const __m128 e = _mm_cvtepi32_ps(_mm_sub_epi32(
            _mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xFF)), _mm_set1_epi32(127)));
        const __m128 m = _mm_castsi128_ps(_mm_or_si128(
            _mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000)));
        const __m128 poly = _mm_mul_ps(
            _mm_add_ps(_mm_mul_ps(_mm_set1_ps(-0.34484843f), m), _mm_set1_ps(2.02466578f)), m);
        const __m128 log2 = _mm_sub_ps(_mm_add_ps(e, poly), _mm_set1_ps(1.67487759f));
        const __m128 level = _mm_add_ps(_mm_mul_ps(half, log2), _mm_set1_ps(lodBias));
        // Lanes with next to no texel movement take the fixed -64 in place of a logarithm of
        // nearly zero. The bias is not added to those lanes.
        const __m128 ok = _mm_cmpgt_ps(r, _mm_set1_ps(1.0e-20f));
        _mm_storeu_ps(lod + k,
                      _mm_or_ps(_mm_and_ps(ok, level), _mm_andnot_ps(ok, _mm_set1_ps(-64.0f))));
    }
    return k;
}
#endif

// The z values of the pixels [first, n) of a chunk and which of them pass
// the test against the buffer (stored from row, the chunk's first pixel): the
// passing ones are packed to the front of zval and at (their chunk
// positions). zBytes 0: no test, every pixel passes.
template <int ZBytes, RasterCompare Func>
int TestZRun(const RasterZFormat& zf, const uint8_t* row, int first, int n, double z, double zStep,
             double zMax, uint32_t* zval, int* at) {
    // i is where the scalar loop starts and live is where the next passing pixel goes. The wide
    // stages are used for Less and LessEqual alone; the other functions go through the loop from
    // first on.
    int live = 0, i = first;
    if constexpr (ZBytes != 0 &&
                  (Func == RasterCompare::LessEqual || Func == RasterCompare::Less)) {
        if (HasAvx512()) {
            live = ZStageAvx512(ZBytes, Func == RasterCompare::LessEqual, zf.mask, zf.shift, z,
                                zStep, zMax, row, first, n, zval, at, i);
        } else if (HasAvx2()) {
            live = ZStageAvx2(ZBytes, Func == RasterCompare::LessEqual, zf.mask, zf.shift, z, zStep,
                              zMax, row, first, n, zval, at, i);
        }
    }
    for (; i < n; ++i) {
        // z is worked out from the chunk start for each pixel, not summed step by step, so errors
        // do not build up. It is clamped to 0..1 and rounded: with zMax 65535, z = 0.5 gives
        // 32768. The clamp also keeps the conversion in range when zMax is 0xFFFFFFFF.
        const uint32_t zi = static_cast<uint32_t>(std::clamp(z + zStep * i, 0.0, 1.0) * zMax + 0.5);
        bool pass = true;
        if constexpr (ZBytes == 2) {
            uint16_t w = 0;
            std::memcpy(&w, row + 2 * i, 2);
            pass = Compare(Func, zi, w);
        } else if constexpr (ZBytes == 4) {
            uint32_t stored = 0;
            std::memcpy(&stored, row + 4 * i, 4);
            pass = Compare(Func, zi, (stored & zf.mask) >> zf.shift);
        }
        // Value and position are stored whether or not the pixel passes, and only a pass moves
        // live on, so a failed pixel is overwritten by the next one. This avoids a branch and
        // keeps at in rising order. A failed last pixel can leave an entry beyond live, so only
        // the first live entries count.
        zval[live] = zi;
        at[live] = i;
        live += pass;
    }
    return live;
}

// Turns the run-time compare function into a template argument, so the choice is made once per
// chunk instead of at each pixel. A function without a case of its own is run as Always.
template <int ZBytes>
int TestZFunc(RasterCompare func, const RasterZFormat& zf, const uint8_t* row, int first, int n,
              double z, double zStep, double zMax, uint32_t* zval, int* at) {
    switch (func) {
        case RasterCompare::Never:
            return TestZRun<ZBytes, RasterCompare::Never>(zf, row, first, n, z, zStep, zMax, zval,
                                                          at);
        case RasterCompare::Less:
            return TestZRun<ZBytes, RasterCompare::Less>(zf, row, first, n, z, zStep, zMax, zval,
                                                         at);
        case RasterCompare::Equal:
            return TestZRun<ZBytes, RasterCompare::Equal>(zf, row, first, n, z, zStep, zMax, zval,
                                                          at);
        case RasterCompare::LessEqual:
            return TestZRun<ZBytes, RasterCompare::LessEqual>(zf, row, first, n, z, zStep, zMax,
                                                              zval, at);
        case RasterCompare::Greater:
            return TestZRun<ZBytes, RasterCompare::Greater>(zf, row, first, n, z, zStep, zMax, zval,
                                                            at);
        case RasterCompare::NotEqual:
            return TestZRun<ZBytes, RasterCompare::NotEqual>(zf, row, first, n, z, zStep, zMax,
                                                             zval, at);
        case RasterCompare::GreaterEqual:
            return TestZRun<ZBytes, RasterCompare::GreaterEqual>(zf, row, first, n, z, zStep, zMax,
                                                                 zval, at);
        default:
            return TestZRun<ZBytes, RasterCompare::Always>(zf, row, first, n, z, zStep, zMax, zval,
                                                           at);
    }
}

// The first half of the same dispatch: it picks the width of the buffer. With zBytes 0 nothing is
// read from row, yet zval is still filled, because a draw may write z without testing it.
int TestZ(int zBytes, RasterCompare func, const RasterZFormat& zf, const uint8_t* row, int first,
          int n, double z, double zStep, double zMax, uint32_t* zval, int* at) {
    switch (zBytes) {
        case 2:
            return TestZFunc<2>(func, zf, row, first, n, z, zStep, zMax, zval, at);
        case 4:
            return TestZFunc<4>(func, zf, row, first, n, z, zStep, zMax, zval, at);
        default:
            return TestZRun<0, RasterCompare::Always>(zf, row, first, n, z, zStep, zMax, zval, at);
    }
}

// MODULATE(TEXTURE, DIFFUSE) with the texture's alpha, or with the factor-
// blended one Mul255(ta, fa) + rest: the layer's textured draws. Four pixels
// at a time in 16-bit lanes, with Mul255's exact rounding.
void ModulateRun(const uint32_t* tex, const uint32_t* diffuse, int count, bool factorBlend,
                 uint32_t fa, uint32_t factorRest, uint32_t* out) {
    // The wide versions return how many pixels they have done. The blocks of four and then the
    // single pixels carry on from that k, so any count works, including 0.
    int k =
        HasAvx512()
            ? ModulateAvx512(tex, diffuse, count, factorBlend, fa, factorRest, out)
            : (HasAvx2() ? ModulateAvx2(tex, diffuse, count, factorBlend, fa, factorRest, out) : 0);
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(128);
    const __m128i rgbMask = _mm_set1_epi32(0x00FFFFFF);
    // The diffuse alpha is replaced by fa, or by 255 where the texture's alpha is to pass as it
    // is, since Mul255(ta, 255) is ta. This way alpha goes through the same multiplication as the
    // colours.
    const __m128i alphaOf = _mm_set1_epi32(static_cast<int>((factorBlend ? fa : 255u) << 24));
    const __m128i rest = _mm_set1_epi32(static_cast<int>((factorBlend ? factorRest : 0u) << 24));
    const auto mul255 = [&](__m128i a, __m128i b) {
        const __m128i p = _mm_add_epi16(_mm_mullo_epi16(a, b), round);
        return _mm_srli_epi16(_mm_add_epi16(p, _mm_srli_epi16(p, 8)), 8);
    };
    for (; k + 4 <= count; k += 4) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tex + k));
        const __m128i d = _mm_or_si128(
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(diffuse + k)), rgbMask),
            alphaOf);
        const __m128i lo = mul255(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(d, zero));
        const __m128i hi = mul255(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(d, zero));
        // No lane is above 255 after mul255, so the packing loses nothing. The rest is added to
        // the alpha byte only and cannot overflow it: the product is at most fa and factorRest at
        // most 255 - fa.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                         _mm_add_epi32(_mm_packus_epi16(lo, hi), rest));
    }
#endif
    for (; k < count; ++k) {
        const uint32_t tx = tex[k], d = diffuse[k];
        const uint32_t ta = tx >> 24;
        const uint32_t alpha = factorBlend ? Mul255(ta, fa) + factorRest : ta;
        out[k] = alpha << 24 | Mul255(Channel(tx, 16), Channel(d, 16)) << 16 |
                 Mul255(Channel(tx, 8), Channel(d, 8)) << 8 | Mul255(tx & 0xFF, d & 0xFF);
    }
}

// The alpha values 0..255 an alpha test lets through, as a range where it is
// one (every function but NotEqual).
struct AlphaRange {
    // When range is true, alphas in lo..hi pass, and lo > hi means that none do. When it is false,
    // lo and hi are ignored and every alpha but the reference passes.
    bool range = true;
    uint32_t lo = 0, hi = 255;
};

// Reduces the compare function to two bounds, so the store loops need no switch at each pixel. A
// disabled test gives the full range 0..255.
AlphaRange AlphaRangeOf(bool enabled, RasterCompare func, uint32_t ref) {
    AlphaRange r;
    if (!enabled) {
        return r;
    }
    switch (func) {
        case RasterCompare::Never:
            r.lo = 1, r.hi = 0;
            break;
        case RasterCompare::Less:
            r.hi = ref - 1;  // ref 0: wraps past 255 and fails below as lo > hi
            // With lo at 0, the wrapped hi would let every alpha pass, so the empty range 1..0
            // takes its place.
            if (ref == 0) {
                r.lo = 1, r.hi = 0;
            }
            break;
        case RasterCompare::Equal:
            r.lo = r.hi = ref;
            break;
        case RasterCompare::LessEqual:
            r.hi = ref;
            break;
        case RasterCompare::Greater:
            // A reference of 127 gives 128..255. For 255 lo becomes 256, which is above hi, so
            // nothing passes and no special case is needed.
            r.lo = ref + 1;
            break;
        case RasterCompare::NotEqual:
            r.range = false;
            break;
        case RasterCompare::GreaterEqual:
            r.lo = ref;
            break;
        default:
            break;
    }
    return r;
}

// The alpha test, z write, blend and colour write of the packed pixels of a
// chunk into a 32-bit target (X8 forces the alpha byte on write).
template <int ZBytes, bool Blended, bool X8>
void StoreRun(const RasterState& s, const AlphaRange& alpha, const RasterZFormat& zf,
              const uint32_t* color, const uint32_t* zval, const int* at, int count,
              uint8_t* colorRow, uint8_t* depthRow) {
    const bool fastBlend =
        s.srcBlend == RasterBlend::SrcAlpha && s.destBlend == RasterBlend::InvSrcAlpha;
    int k = 0;
    // The pixels that passed the z test are side by side: whole runs at once.
    if (count > 0 && at[count - 1] - at[0] == count - 1 && ZBytes != 2 && (!Blended || fastBlend) &&
        HasAvx2()) {
        // Positions in at rise strictly, so a run has no gaps when last minus first is count - 1:
        // 5, 6, 7, 8 qualifies with 3 == 3, while 5, 6, 8 does not with 3 against 2. Draws that
        // write 16-bit z or use other blend factors stay with the loop below.
        DenseStore d;
        d.alphaRange = alpha.range;
        d.alphaLo = alpha.lo;
        d.alphaHi = alpha.hi;
        d.alphaRef = s.alphaRef;
        d.zWrite = ZBytes == 4;
        d.zMask = zf.mask;
        d.zShift = zf.shift;
        d.blend = Blended;
        d.x8 = X8;
        // The dense stores get rows that begin at the first live pixel, so they need no positions.
        // Without a z write the z row is null.
        uint8_t* cRow = colorRow + static_cast<ptrdiff_t>(at[0]) * 4;
        uint8_t* zRow = ZBytes == 4 ? depthRow + static_cast<ptrdiff_t>(at[0]) * 4 : nullptr;
        k = HasAvx512() ? StoreDenseAvx512(d, color, zval, count, cRow, zRow)
                        : StoreDenseAvx2(d, color, zval, count, cRow, zRow);
    }
    for (; k < count; ++k) {
        uint32_t c = color[k];
        const uint32_t a = c >> 24;
        // A rejected pixel is skipped before anything is stored, so it leaves both the z buffer
        // and the colour untouched.
        if (alpha.range ? (a < alpha.lo || a > alpha.hi) : a == s.alphaRef) {
            continue;
        }
        const int x = at[k];
        if constexpr (ZBytes == 2) {
            const uint16_t w = static_cast<uint16_t>(zval[k]);
            std::memcpy(depthRow + 2 * x, &w, 2);
        } else if constexpr (ZBytes == 4) {
            uint32_t word = 0;
            std::memcpy(&word, depthRow + 4 * x, 4);
            // Only the bits under the mask are replaced. Whatever else shares the 32-bit word,
            // such as the top byte with a mask of 0x00FFFFFF, keeps its value.
            word = (word & ~zf.mask) | ((zval[k] << zf.shift) & zf.mask);
            std::memcpy(depthRow + 4 * x, &word, 4);
        }
        uint8_t* p = colorRow + 4 * x;
        if constexpr (Blended) {
            uint32_t dst = 0;
            std::memcpy(&dst, p, 4);
            if constexpr (X8) {
                // The unused byte of an X8 pixel may hold anything, so it is read as opaque before
                // blending; otherwise factors based on the destination alpha would depend on it.
                dst |= 0xFF000000u;
            }
            if (fastBlend) {
                // The same arithmetic as the short path in Blend, repeated so that its test of the
                // factors is not made at each pixel. The two have to stay in step, or draws would
                // differ between this loop and the general one.
                const uint32_t sa = c >> 24;
                const uint32_t w = sa + (sa >> 7), iw = 256 - w;
                const uint32_t rb = ((c & 0x00FF00FFu) * w + (dst & 0x00FF00FFu) * iw) >> 8;
                const uint32_t ag = ((c >> 8) & 0x00FF00FFu) * w + ((dst >> 8) & 0x00FF00FFu) * iw;
                c = (rb & 0x00FF00FFu) | (ag & 0xFF00FF00u);
            } else {
                c = Blend(s, c, dst);
            }
        }
        if constexpr (X8) {
            c |= 0xFF000000u;
        }
        std::memcpy(p, &c, 4);
    }
}

// Picks the StoreRun variant for blending and X8 once per chunk. ZBytes is the width to write, so
// 0 here means no z write, whatever the z test did.
template <int ZBytes>
void StoreZ(bool blend, bool x8, const RasterState& s, const AlphaRange& alpha,
            const RasterZFormat& zf, const uint32_t* color, const uint32_t* zval, const int* at,
            int count, uint8_t* colorRow, uint8_t* depthRow) {
    if (blend) {
        if (x8) {
            StoreRun<ZBytes, true, true>(s, alpha, zf, color, zval, at, count, colorRow, depthRow);
        } else {
            StoreRun<ZBytes, true, false>(s, alpha, zf, color, zval, at, count, colorRow, depthRow);
        }
    } else if (x8) {
        StoreRun<ZBytes, false, true>(s, alpha, zf, color, zval, at, count, colorRow, depthRow);
    } else {
        StoreRun<ZBytes, false, false>(s, alpha, zf, color, zval, at, count, colorRow, depthRow);
    }
}

}  // namespace

namespace raster_detail {

// Works out once per draw what holds for all its spans. It reads the state, texture levels,
// formats and z flags of ctx, so these must be set before the call, and it must run again after
// they change, because ShadeSpan trusts the plan it leaves in ctx.span.
void PrepareSpans(DrawContext& ctx) {
    SpanPlan& p = ctx.span;
    // Clears the plan first, so a row function chosen for an earlier draw does not remain when
    // this draw does not qualify.
    p = SpanPlan{};
    const RasterState& s = ctx.state;
    // The whole argument is compared, flags included, so a complemented or alpha-replicated
    // argument does not count as plain and takes the general path.
    const auto plain = [](uint32_t arg, uint32_t want) { return arg == want; };
    // Multiplication gives the same result in either order, so the texture may be either argument.
    // Current equals diffuse at stage 0.
    const bool modulate =
        s.colorOp == RasterTextureOp::Modulate &&
        ((plain(s.colorArg1, kRasterArgTexture) &&
          (plain(s.colorArg2, kRasterArgDiffuse) || plain(s.colorArg2, kRasterArgCurrent))) ||
         (plain(s.colorArg2, kRasterArgTexture) &&
          (plain(s.colorArg1, kRasterArgDiffuse) || plain(s.colorArg1, kRasterArgCurrent))));
    p.factorBlend = s.alphaOp == RasterTextureOp::BlendFactorAlpha &&
                    plain(s.alphaArg1, kRasterArgTexture) && plain(s.alphaArg2, kRasterArgTFactor);
    const bool textureAlpha =
        s.alphaOp == RasterTextureOp::SelectArg1 && plain(s.alphaArg1, kRasterArgTexture);
    p.fa = s.textureFactor >> 24;
    // The constant part of the factor blend: argument 2 is the factor alpha itself, weighted by
    // 255 - fa. With fa 128 it is Mul255(128, 127) = 64, so texture alphas 0..255 come out as
    // 64..192.
    p.factorRest = Mul255(p.fa, 255 - p.fa);
    const AlphaRange range = AlphaRangeOf(s.alphaTestEnable, s.alphaFunc, s.alphaRef);
    p.alphaRange = range.range;
    p.alphaLo = range.lo;
    p.alphaHi = range.hi;
    p.alphaRef = s.alphaRef;
    p.lessEqual = s.zFunc == RasterCompare::LessEqual;
    p.zWrite = ctx.zWrite;
    p.x8 = ctx.colorFormat == RasterPixelFormat::X8R8G8B8;

    // Specular rules the fast stage out for two reasons: ModulateRun does not add it, and
    // ShadeSpan reuses the specular array for the finished colours.
    p.fastStage =
        ctx.levelCount > 0 && modulate && (p.factorBlend || textureAlpha) && !s.specularEnable;
    const bool blend = s.alphaBlendEnable;
    const bool fastBlend =
        !blend || (s.srcBlend == RasterBlend::SrcAlpha && s.destBlend == RasterBlend::InvSrcAlpha);
    const int zBytes = ctx.zTest ? static_cast<int>(ctx.zFormat.bytes) : 0;
    // Without a z test any format will do. Otherwise the test must be Less or LessEqual and the
    // largest z below 2^31: a 24-bit mask qualifies with 0xFFFFFF, a full 32-bit one does not.
    const bool fastZ = zBytes == 0 || ((zBytes == 2 || zBytes == 4) &&
                                       (p.lessEqual || s.zFunc == RasterCompare::Less) &&
                                       ctx.zFormat.maxValue < (uint32_t{1} << 31));
    // A level matters only if the minifying and magnifying filters differ or there are mip levels
    // to choose from. ShadeSpan makes the same decision for itself, so both must change together.
    const bool needLod =
        s.minFilter != s.magFilter || (s.mipFilter != RasterMipFilter::None && ctx.levelCount > 1);
    if (p.fastStage && BytesPerPixel(ctx.colorFormat) != 0 && fastBlend && fastZ && HasAvx512()) {
        p.rows = FastRowsAvx512(zBytes, blend, needLod);
    }
}

// Draws the pixels x0 up to but not including x1 of row y, chunk by chunk: the z test packs the
// survivors, then come interpolation, sampling, combining and storing. PrepareSpans must have
// filled ctx.span for this draw.
void ShadeSpan(const DrawContext& ctx, const TriangleSetup& t, int y, int x0, int x1) {
    // The state goes into locals: the pixel stores go through byte pointers,
    // which would otherwise make the compiler reload it at every pixel.
    const RasterState& s = ctx.state;
    const bool textured = ctx.levelCount > 0;
    const bool needLod = textured && (s.minFilter != s.magFilter ||
                                      (s.mipFilter != RasterMipFilter::None && ctx.levelCount > 1));
    const SpanPlan& plan = ctx.span;
    const bool factorBlend = plan.factorBlend;
    const bool specularEnable = s.specularEnable;
    const bool fastStage = plan.fastStage;
    const bool zTest = ctx.zTest, zWrite = ctx.zWrite;
    const RasterCompare zFunc = s.zFunc;
    const bool alphaTest = s.alphaTestEnable;
    const RasterCompare alphaFunc = s.alphaFunc;
    const uint32_t alphaRef = s.alphaRef;
    const bool alphaBlend = s.alphaBlendEnable;
    const float lodBias = s.lodBias;
    const uint32_t fa = plan.fa;
    const uint32_t factorRest = plan.factorRest;
    const float texW = textured ? static_cast<float>(ctx.levels[0].width) : 1.0f;
    const float texH = textured ? static_cast<float>(ctx.levels[0].height) : 1.0f;
    const RasterPixelFormat colorFormat = ctx.colorFormat;
    const int colorBytes = BytesPerPixel(colorFormat);
    uint8_t* colorRow = ctx.color + static_cast<ptrdiff_t>(y) * ctx.colorPitch;
    uint8_t* depthRow =
        ctx.depth ? ctx.depth + static_cast<ptrdiff_t>(y) * ctx.depthPitch : nullptr;
    const RasterZFormat zf = ctx.zFormat;
    const double zMax = static_cast<double>(zf.maxValue);

    // Attributes are planes around the origin (ox, oy) and are taken at pixel centres: for y = 10
    // and oy = 8.5, dy is 2.
    const double dy = y + 0.5 - t.oy;
    // The specular attributes come last in the order, so ending the loop at kAttrSR leaves them
    // out.
    const int attrEnd = specularEnable ? kAttrCount : kAttrSR;
    const float qx = static_cast<float>(t.fx[kAttrQ]), qy = static_cast<float>(t.fy[kAttrQ]);
    const float ux = static_cast<float>(t.fx[kAttrU]), uy = static_cast<float>(t.fy[kAttrU]);
    const float vx = static_cast<float>(t.fx[kAttrV]), vy = static_cast<float>(t.fy[kAttrV]);
    [[maybe_unused]] const float derivatives[8] = {qx, qy, ux, uy, vx, vy, texW, texH};

    // Pixels that pass the z test are packed to the front (index k, at span
    // position at[k]), so the shading below touches only those.
    float u[kSpanChunk], v[kSpanChunk], lod[kSpanChunk];
    uint32_t zval[kSpanChunk], tex[kSpanChunk];
    uint32_t diffuse[kSpanChunk], specular[kSpanChunk];
    int at[kSpanChunk];

    // Trimmed, the chunks keep their places, so each pixel's arithmetic stays
    // the same; a chunk's z test starts at its first pixel left.
    int liveBegin = x0, liveEnd = x1;
    // May narrow the span to the part where the alpha test can still pass. A false result means
    // there is nothing left to draw.
    if (ctx.alphaLive != nullptr && !TrimToAlphaLive(ctx, t, y, liveBegin, liveEnd)) {
        return;
    }
    // Starts at the chunk that holds liveBegin, counted from x0. If a chunk were 64 pixels, x0 =
    // 10 and liveBegin = 80 would give cx = 74 and first = 6, the same chunk bounds as without
    // trimming.
    for (int cx = x0 + (liveBegin - x0) / kSpanChunk * kSpanChunk; cx < liveEnd; cx += kSpanChunk) {
        const int first = std::max(0, liveBegin - cx);
        const int n = std::min(kSpanChunk, liveEnd - cx);
        const double dx = cx + 0.5 - t.ox;
        // Only the attributes this draw reads (the others stay unset).
        float a[kAttrCount] = {}, step[kAttrCount] = {};
        for (int i = 1; i < attrEnd; ++i) {
            if (!textured && (i == kAttrU || i == kAttrV)) {
                continue;
            }
            // Evaluated in double and only then narrowed to float, so a large offset from the
            // origin costs little precision. Within the chunk, floats are enough.
            a[i] = static_cast<float>(t.f0[i] + t.fx[i] * dx + t.fy[i] * dy);
            step[i] = static_cast<float>(t.fx[i]);
        }
        // z in double: 24 and 32-bit buffers need more than a float's steps.
        const double z = t.f0[kAttrZ] + t.fx[kAttrZ] * dx + t.fy[kAttrZ] * dy;
        const double zStep = t.fx[kAttrZ];
        const int liveCount =
            TestZ(zTest ? zf.bytes : 0, zFunc, zf, depthRow + static_cast<ptrdiff_t>(cx) * zf.bytes,
                  first, n, z, zStep, zMax, zval, at);
        // With every pixel hidden, the costly interpolation and texture sampling are left out.
        if (liveCount == 0) {
            continue;
        }
        int k = 0;
#if defined(__SSE2__)
        if (HasAvx512()) {
            k = InterpolateSixteenAvx512(a, step, at, liveCount, specularEnable, textured, needLod,
                                         derivatives, lodBias, diffuse, specular, u, v, lod);
        } else if (HasAvx2()) {
            k = InterpolateEightAvx2(a, step, at, liveCount, specularEnable, textured, needLod,
                                     derivatives, lodBias, diffuse, specular, u, v, lod);
        }
        // Takes over after the wider versions. The outputs and at move on by k, while a and step
        // do not, because at holds positions counted from the chunk start.
        k +=
            InterpolateFour(a, step, at + k, liveCount - k, specularEnable, textured, needLod,
                            derivatives, lodBias, diffuse + k, specular + k, u + k, v + k, lod + k);
#endif
        for (; k < liveCount; ++k) {
            const float fi = static_cast<float>(at[k]);
            const float q = a[kAttrQ] + step[kAttrQ] * fi;
            // The attributes were divided by depth before interpolation; multiplying by 1/q undoes
            // that and makes them perspective correct. If q is not positive, w is 0 and the
            // attributes become 0 instead of infinite.
            const float w = q > 0 ? 1.0f / q : 0.0f;
            diffuse[k] = ToByte((a[kAttrA] + step[kAttrA] * fi) * w) << 24 |
                         ToByte((a[kAttrR] + step[kAttrR] * fi) * w) << 16 |
                         ToByte((a[kAttrG] + step[kAttrG] * fi) * w) << 8 |
                         ToByte((a[kAttrB] + step[kAttrB] * fi) * w);
            if (specularEnable) {
                specular[k] = ToByte((a[kAttrSR] + step[kAttrSR] * fi) * w) << 16 |
                              ToByte((a[kAttrSG] + step[kAttrSG] * fi) * w) << 8 |
                              ToByte((a[kAttrSB] + step[kAttrSB] * fi) * w);
            } else {
                specular[k] = 0;
            }
            if (textured) {
                const float uu = (a[kAttrU] + step[kAttrU] * fi) * w;
                const float vv = (a[kAttrV] + step[kAttrV] * fi) * w;
                u[k] = uu;
                v[k] = vv;
                if (needLod) {
                    // d(U/q) = (dU - u dq) / q, in texels of the largest level.
                    const float dudx = (ux - uu * qx) * w * texW, dvdx = (vx - vv * qx) * w * texH;
                    const float dudy = (uy - uu * qy) * w * texW, dvdy = (vy - vv * qy) * w * texH;
                    const float rx = dudx * dudx + dvdx * dvdx, ry = dudy * dudy + dvdy * dvdy;
                    const float r = std::max(rx, ry);
                    // For r = 16, a step of 4 texels per pixel, this gives about level 2 plus the
                    // bias.
                    lod[k] = r > 1.0e-20f ? 0.5f * FastLog2(r) + lodBias : -64.0f;
                } else {
                    lod[k] = 0.0f;
                }
            }
        }
        if (textured) {
            SampleTexture(ctx, liveCount, u, v, lod, nullptr, tex);
        }
        if (fastStage && colorBytes == 4) {
            // Nothing reads the specular values in this branch, and the next chunk fills the array
            // afresh before use.
            uint32_t* colors = specular;  // free: the fast stage has no specular
            ModulateRun(tex, diffuse, liveCount, factorBlend, fa, factorRest, colors);
            const AlphaRange range{plan.alphaRange, plan.alphaLo, plan.alphaHi};
            const bool x8 = colorFormat == RasterPixelFormat::X8R8G8B8;
            uint8_t* cRow = colorRow + static_cast<ptrdiff_t>(cx) * 4;
            uint8_t* zRow = zWrite ? depthRow + static_cast<ptrdiff_t>(cx) * zf.bytes : nullptr;
            // The width is 0 without a z write, so StoreZ gets a null z row only in the variant
            // that never touches it.
            switch (zWrite ? zf.bytes : 0) {
                case 2:
                    StoreZ<2>(alphaBlend, x8, s, range, zf, colors, zval, at, liveCount, cRow,
                              zRow);
                    break;
                case 4:
                    StoreZ<4>(alphaBlend, x8, s, range, zf, colors, zval, at, liveCount, cRow,
                              zRow);
                    break;
                default:
                    StoreZ<0>(alphaBlend, x8, s, range, zf, colors, zval, at, liveCount, cRow,
                              zRow);
                    break;
            }
            continue;
        }
        // Handles what the block above does not: targets that are not 4 bytes wide, and draws
        // outside the fast stage. It follows the same order of alpha test, z write and blending.
        for (int k = 0; k < liveCount; ++k) {
            uint32_t color = diffuse[k];
            if (fastStage) {
                // MODULATE(TEXTURE, DIFFUSE) with the texture's or the
                // factor-blended alpha: the layer's textured draws.
                const uint32_t tx = tex[k], d = diffuse[k];
                const uint32_t ta = tx >> 24;
                const uint32_t alpha = factorBlend ? Mul255(ta, fa) + factorRest : ta;
                color = alpha << 24 | Mul255(Channel(tx, 16), Channel(d, 16)) << 16 |
                        Mul255(Channel(tx, 8), Channel(d, 8)) << 8 | Mul255(tx & 0xFF, d & 0xFF);
            } else if (textured) {
                Fragment f;
                f.diffuse = diffuse[k];
                f.specular = specular[k];
                f.texture = tex[k];
                color = CombineStage0(s, f);
            } else if (specularEnable) {
                // Without a texture the stage operations are not run at all; the colour is the
                // diffuse one plus specular.
                color = AddSpecular(color, specular[k]);
            }
            // The test precedes the z write, so a pixel that is cut out does not hide what is
            // drawn behind it later.
            if (alphaTest && !Compare(alphaFunc, color >> 24, alphaRef)) {
                continue;
            }
            // at counts from the chunk start and the row pointers from the left edge of the
            // target, hence the addition of cx.
            const int x = cx + at[k];
            if (zWrite) {
                uint8_t* p = depthRow + static_cast<ptrdiff_t>(x) * zf.bytes;
                if (zf.bytes == 2) {
                    const uint16_t w = static_cast<uint16_t>(zval[k]);
                    std::memcpy(p, &w, 2);
                } else {
                    uint32_t word = 0;
                    std::memcpy(&word, p, 4);
                    word = (word & ~zf.mask) | ((zval[k] << zf.shift) & zf.mask);
                    std::memcpy(p, &word, 4);
                }
            }
            uint8_t* p = colorRow + static_cast<ptrdiff_t>(x) * colorBytes;
            if (alphaBlend) {
                // Blending is done in ARGB8888 whatever the target: ReadPixel widens the stored
                // pixel and WritePixel converts the result back.
                color = Blend(s, color, ReadPixel(colorFormat, p));
            }
            WritePixel(colorFormat, p, color);
        }
    }
}

}  // namespace raster_detail
