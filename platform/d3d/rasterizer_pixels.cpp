// The pixel pipeline of one span: interpolation, z test, texture stage 0,
// specular, alpha test, z write, blending and the colour write.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d/rasterizer.h"

using namespace raster_detail;

namespace {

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
    const uint32_t p = a * b + 128;
    return (p + (p >> 8)) >> 8;
}

inline uint32_t Channel(uint32_t argb, int shift) {
    return (argb >> shift) & 0xFF;
}

// log2 within about 0.01, enough for choosing and blending mip levels.
inline float FastLog2(float x) {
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
            v = f.specular | 0xFF000000u;
            break;
        default:  // diffuse, and current, which at stage 0 is the diffuse
            v = f.diffuse;
            break;
    }
    if (arg & kRasterArgComplement) {
        v = ~v;
    }
    if ((arg & kRasterArgAlphaReplicate) && !alphaOnly) {
        v = (v >> 24) * 0x01010101u;
    }
    return v;
}

// One channel (0..255) of a stage operation; ta, fa, da are the texture,
// factor and diffuse alphas.
inline uint32_t Operate(RasterTextureOp op, uint32_t a1, uint32_t a2, uint32_t da, uint32_t ta,
                        uint32_t fa) {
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
            return static_cast<uint32_t>(std::clamp(static_cast<int>(a1 + a2) - 128, 0, 255));
        case RasterTextureOp::Subtract:
            return a1 > a2 ? a1 - a2 : 0;
        case RasterTextureOp::BlendDiffuseAlpha:
            return Mul255(a1, da) + Mul255(a2, 255 - da);
        case RasterTextureOp::BlendTextureAlpha:
            return Mul255(a1, ta) + Mul255(a2, 255 - ta);
        case RasterTextureOp::BlendFactorAlpha:
            return Mul255(a1, fa) + Mul255(a2, 255 - fa);
        default:
            return a1;
    }
}

inline uint32_t AddSpecular(uint32_t argb, uint32_t specular) {
    uint32_t sum = argb & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        sum |= std::min(255u, Channel(argb, shift) + Channel(specular, shift)) << shift;
    }
    return sum;
}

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
        const uint32_t rb = ((src & 0x00FF00FFu) * w + (dst & 0x00FF00FFu) * iw) >> 8;
        const uint32_t ag = ((src >> 8) & 0x00FF00FFu) * w + ((dst >> 8) & 0x00FF00FFu) * iw;
        return (rb & 0x00FF00FFu) | (ag & 0xFF00FF00u);
    }
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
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
    return static_cast<uint32_t>((f > 255.0f ? 255.0f : (f > 0.0f ? f : 0.0f)) + 0.5f);
}

}  // namespace

namespace raster_detail {

void ShadeSpan(const DrawContext& ctx, const TriangleSetup& t, int y, int x0, int x1) {
    const RasterState& s = ctx.state;
    const bool textured = ctx.levelCount > 0;
    const bool needLod = textured && (s.minFilter != s.magFilter ||
                                      (s.mipFilter != RasterMipFilter::None && ctx.levelCount > 1));
    const auto plain = [](uint32_t arg, uint32_t want) { return arg == want; };
    const bool modulate =
        s.colorOp == RasterTextureOp::Modulate &&
        ((plain(s.colorArg1, kRasterArgTexture) &&
          (plain(s.colorArg2, kRasterArgDiffuse) || plain(s.colorArg2, kRasterArgCurrent))) ||
         (plain(s.colorArg2, kRasterArgTexture) &&
          (plain(s.colorArg1, kRasterArgDiffuse) || plain(s.colorArg1, kRasterArgCurrent))));
    const bool factorBlend = s.alphaOp == RasterTextureOp::BlendFactorAlpha &&
                             plain(s.alphaArg1, kRasterArgTexture) &&
                             plain(s.alphaArg2, kRasterArgTFactor);
    const bool textureAlpha =
        s.alphaOp == RasterTextureOp::SelectArg1 && plain(s.alphaArg1, kRasterArgTexture);
    const bool fastStage =
        textured && modulate && (factorBlend || textureAlpha) && !s.specularEnable;
    const uint32_t fa = s.textureFactor >> 24;
    const uint32_t factorRest = Mul255(fa, 255 - fa);
    const float texW = textured ? static_cast<float>(ctx.levels[0].width) : 1.0f;
    const float texH = textured ? static_cast<float>(ctx.levels[0].height) : 1.0f;
    const int colorBytes = BytesPerPixel(ctx.colorFormat);
    uint8_t* colorRow = ctx.color + static_cast<ptrdiff_t>(y) * ctx.colorPitch;
    uint8_t* depthRow =
        ctx.depth ? ctx.depth + static_cast<ptrdiff_t>(y) * ctx.depthPitch : nullptr;
    const RasterZFormat zf = ctx.zFormat;

    const double dy = y + 0.5 - t.oy;
    const float qx = static_cast<float>(t.fx[kAttrQ]), qy = static_cast<float>(t.fy[kAttrQ]);
    const float ux = static_cast<float>(t.fx[kAttrU]), uy = static_cast<float>(t.fy[kAttrU]);
    const float vx = static_cast<float>(t.fx[kAttrV]), vy = static_cast<float>(t.fy[kAttrV]);

    float u[kSpanChunk], v[kSpanChunk], lod[kSpanChunk];
    uint32_t zval[kSpanChunk], tex[kSpanChunk];
    Fragment frag[kSpanChunk];
    uint8_t live[kSpanChunk];

    for (int cx = x0; cx < x1; cx += kSpanChunk) {
        const int n = std::min(kSpanChunk, x1 - cx);
        const double dx = cx + 0.5 - t.ox;
        float a[kAttrCount], step[kAttrCount];
        for (int i = 1; i < kAttrCount; ++i) {
            a[i] = static_cast<float>(t.f0[i] + t.fx[i] * dx + t.fy[i] * dy);
            step[i] = static_cast<float>(t.fx[i]);
        }
        // z in double: 24 and 32-bit buffers need more than a float's steps.
        double z = t.f0[kAttrZ] + t.fx[kAttrZ] * dx + t.fy[kAttrZ] * dy;
        const double zStep = t.fx[kAttrZ];
        int liveCount = 0;
        for (int i = 0; i < n; ++i) {
            const uint32_t zi = static_cast<uint32_t>(
                std::clamp(z + zStep * i, 0.0, 1.0) * static_cast<double>(zf.maxValue) + 0.5);
            zval[i] = zi;
            bool pass = true;
            if (ctx.zTest) {
                const uint8_t* p = depthRow + static_cast<ptrdiff_t>(cx + i) * zf.bytes;
                uint32_t stored = 0;
                if (zf.bytes == 2) {
                    uint16_t w = 0;
                    std::memcpy(&w, p, 2);
                    stored = w;
                } else {
                    std::memcpy(&stored, p, 4);
                    stored = (stored & zf.mask) >> zf.shift;
                }
                pass = Compare(s.zFunc, zi, stored);
            }
            live[i] = pass ? 1 : 0;
            liveCount += pass;
        }
        if (liveCount == 0) {
            continue;
        }
        for (int i = 0; i < n; ++i) {
            const float fi = static_cast<float>(i);
            const float q = a[kAttrQ] + step[kAttrQ] * fi;
            const float w = q > 0 ? 1.0f / q : 0.0f;
            Fragment& f = frag[i];
            f.diffuse = ToByte((a[kAttrA] + step[kAttrA] * fi) * w) << 24 |
                        ToByte((a[kAttrR] + step[kAttrR] * fi) * w) << 16 |
                        ToByte((a[kAttrG] + step[kAttrG] * fi) * w) << 8 |
                        ToByte((a[kAttrB] + step[kAttrB] * fi) * w);
            if (s.specularEnable) {
                f.specular = ToByte((a[kAttrSR] + step[kAttrSR] * fi) * w) << 16 |
                             ToByte((a[kAttrSG] + step[kAttrSG] * fi) * w) << 8 |
                             ToByte((a[kAttrSB] + step[kAttrSB] * fi) * w);
            }
            if (textured) {
                const float uu = (a[kAttrU] + step[kAttrU] * fi) * w;
                const float vv = (a[kAttrV] + step[kAttrV] * fi) * w;
                u[i] = uu;
                v[i] = vv;
                if (needLod) {
                    // d(U/q) = (dU - u dq) / q, in texels of the largest level.
                    const float dudx = (ux - uu * qx) * w * texW, dvdx = (vx - vv * qx) * w * texH;
                    const float dudy = (uy - uu * qy) * w * texW, dvdy = (vy - vv * qy) * w * texH;
                    const float rx = dudx * dudx + dvdx * dvdx, ry = dudy * dudy + dvdy * dvdy;
                    const float r = std::max(rx, ry);
                    lod[i] = r > 1.0e-20f ? 0.5f * FastLog2(r) + s.lodBias : -64.0f;
                } else {
                    lod[i] = 0.0f;
                }
            }
        }
        if (textured) {
            SampleTexture(ctx, n, u, v, lod, live, tex);
        }
        for (int i = 0; i < n; ++i) {
            if (!live[i]) {
                continue;
            }
            Fragment& f = frag[i];
            uint32_t color = f.diffuse;
            if (fastStage) {
                // MODULATE(TEXTURE, DIFFUSE) with the texture's or the
                // factor-blended alpha: the layer's textured draws.
                const uint32_t t = tex[i], d = f.diffuse;
                const uint32_t ta = t >> 24;
                const uint32_t alpha = factorBlend ? Mul255(ta, fa) + factorRest : ta;
                color = alpha << 24 | Mul255(Channel(t, 16), Channel(d, 16)) << 16 |
                        Mul255(Channel(t, 8), Channel(d, 8)) << 8 | Mul255(t & 0xFF, d & 0xFF);
            } else if (textured) {
                f.texture = tex[i];
                color = CombineStage0(s, f);
            } else if (s.specularEnable) {
                color = AddSpecular(color, f.specular);
            }
            if (s.alphaTestEnable && !Compare(s.alphaFunc, color >> 24, s.alphaRef)) {
                continue;
            }
            const int x = cx + i;
            if (ctx.zWrite) {
                uint8_t* p = depthRow + static_cast<ptrdiff_t>(x) * zf.bytes;
                if (zf.bytes == 2) {
                    const uint16_t w = static_cast<uint16_t>(zval[i]);
                    std::memcpy(p, &w, 2);
                } else {
                    uint32_t word = 0;
                    std::memcpy(&word, p, 4);
                    word = (word & ~zf.mask) | ((zval[i] << zf.shift) & zf.mask);
                    std::memcpy(p, &word, 4);
                }
            }
            uint8_t* p = colorRow + static_cast<ptrdiff_t>(x) * colorBytes;
            if (s.alphaBlendEnable) {
                color = Blend(s, color, ReadPixel(ctx.colorFormat, p));
            }
            WritePixel(ctx.colorFormat, p, color);
        }
    }
}

}  // namespace raster_detail
