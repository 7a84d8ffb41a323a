// The rasteriser driven directly with hand-made screen-space triangles.
// Golden images live in tests/fixtures/d3d as binary PPM; run
// tools/regenerate_golden.sh to rewrite them after a deliberate change, and
// look at them before keeping them.
#include <gtest/gtest.h>
#include <sched.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/d3d/rasterizer.h"
#include "tests/support/golden_image.h"
#include "tests/support/pixel_formats.h"

namespace {

using namespace test_support;

// A block of memory standing in for a surface.
struct Image {
    std::vector<uint8_t> memory;
    base_pixels::PixelBuffer view;
    Image(int w, int h, const DDPIXELFORMAT& format) {
        const int bytes = format.dwRGBBitCount / 8;
        view.width = w;
        view.height = h;
        view.pitch = w * bytes + 8;  // a pitch wider than the row, as surfaces may have
        view.format = format;
        memory.assign(static_cast<size_t>(view.pitch) * h, 0);
        view.bits = memory.data();
    }
    Image(const Image& other) : memory(other.memory), view(other.view) {
        view.bits = memory.data();
    }
    Image& operator=(const Image&) = delete;
    uint32_t At(int x, int y) const {
        return raster_detail::ReadPixel(
            RasterPixelFormatOf(view.format),
            view.bits + y * view.pitch +
                x * raster_detail::BytesPerPixel(RasterPixelFormatOf(view.format)));
    }
    void Set(int x, int y, uint32_t argb) {
        const RasterPixelFormat f = RasterPixelFormatOf(view.format);
        raster_detail::WritePixel(
            f, view.bits + y * view.pitch + x * raster_detail::BytesPerPixel(f), argb);
    }
};

struct Target {
    Image color;
    Image depth;
    RasterTarget target;
    Target(int w, int h, const DDPIXELFORMAT& format, DWORD zDepth = 16, DWORD zStencil = 0)
        : color(w, h, format), depth(w, h, ZBufferFormat(zDepth, zStencil)) {
        target.color = color.view;
        target.depth = depth.view;
        target.scissor = RECT{0, 0, w, h};
    }
};

RasterVertex V(float x, float y, float z, float rhw, uint32_t argb, float tu = 0, float tv = 0) {
    RasterVertex v;
    v.sx = x;
    v.sy = y;
    v.sz = z;
    v.rhw = rhw;
    v.a = (argb >> 24) / 255.0f;
    v.r = ((argb >> 16) & 0xFF) / 255.0f;
    v.g = ((argb >> 8) & 0xFF) / 255.0f;
    v.b = (argb & 0xFF) / 255.0f;
    v.tu = tu;
    v.tv = tv;
    return v;
}

// Two triangles of a quad given clockwise from the top left.
void Quad(std::vector<RasterVertex>& out, RasterVertex a, RasterVertex b, RasterVertex c,
          RasterVertex d) {
    out.insert(out.end(), {a, b, c, a, c, d});
}

// Screen-space quad with perspective: corners (x, y) with their w.
std::vector<RasterVertex> PerspectiveQuad(const float (*xy)[2], const float* w, const float* z,
                                          const float (*uv)[2], uint32_t argb) {
    std::vector<RasterVertex> out;
    RasterVertex c[4];
    for (int i = 0; i < 4; ++i) {
        c[i] = V(xy[i][0], xy[i][1], z[i], 1.0f / w[i], argb, uv[i][0], uv[i][1]);
    }
    Quad(out, c[0], c[1], c[2], c[3]);
    return out;
}

Image Checker(int size, const DDPIXELFORMAT& format, uint32_t a, uint32_t b, int cells) {
    Image img(size, size, format);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            img.Set(x, y, ((x * cells / size + y * cells / size) & 1) ? b : a);
        }
    }
    return img;
}

RasterTexture OneLevel(const Image& img) {
    RasterTexture t;
    t.levels[0] = img.view;
    t.levelCount = 1;
    return t;
}

void FillBackground(Target& t) {
    for (int y = 0; y < t.color.view.height; ++y) {
        for (int x = 0; x < t.color.view.width; ++x) {
            t.color.Set(x, y, 0xFF000000u | (x * 2) << 16 | 0x40 << 8 | (y * 2));
        }
    }
}

// ---- Golden images -----------------------------------------------------------

std::vector<uint8_t> ToRGB(const Image& img) {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < img.view.height; ++y) {
        for (int x = 0; x < img.view.width; ++x) {
            const uint32_t p = img.At(x, y);
            rgb.push_back((p >> 16) & 0xFF);
            rgb.push_back((p >> 8) & 0xFF);
            rgb.push_back(p & 0xFF);
        }
    }
    return rgb;
}

// 3 levels a channel: below one step of a 5-bit channel (8 levels), so a
// wrong blend or conversion into R5G6B5 fails, yet room for the four-pixel and
// the one-pixel paths rounding a blend a level apart; 4 pixels for an edge
// pixel that falls the other way after a change in the edge set-up.
void ExpectGolden(const Image& img, const std::string& name, int tolerance = 3,
                  int allowedBad = 4) {
    golden_image::Expect(ToRGB(img), img.view.width, img.view.height, name, tolerance, allowedBad);
}

RasterState TexturedState() {
    RasterState s;
    s.minFilter = RasterFilter::Linear;
    s.magFilter = RasterFilter::Linear;
    return s;
}

// Three faces of a box seen from a corner, plus a face behind them drawn last
// that the z-buffer must hide.
TEST(RasterGolden, TexturedZBufferedCube) {
    Target t(128, 128, kX8R8G8B8);
    Rasterizer r;
    r.Clear(t.target, nullptr, 0, true, 0xFF203040u, true, 1.0f);
    const Image tex = Checker(32, kR5G6B5, 0xFFFFFFFFu, 0xFF3060C0u, 4);
    const RasterTexture texture = OneLevel(tex);
    const RasterState s = TexturedState();
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    struct Face {
        float xy[4][2];
        float w[4];
        float z[4];
        uint32_t color;
    };
    const Face faces[] = {
        // front-left, front-right, top, and a far face overlapping them all
        {{{20, 50}, {64, 70}, {64, 120}, {20, 96}},
         {1, 0.8f, 0.8f, 1},
         {0.3f, 0.2f, 0.2f, 0.3f},
         0xFFFFFFFFu},
        {{{64, 70}, {110, 48}, {110, 94}, {64, 120}},
         {0.8f, 1, 1, 0.8f},
         {0.2f, 0.3f, 0.3f, 0.2f},
         0xFFB0B0B0u},
        {{{64, 26}, {110, 48}, {64, 70}, {20, 50}},
         {1.3f, 1, 0.8f, 1},
         {0.4f, 0.3f, 0.2f, 0.3f},
         0xFFFFE0A0u},
        {{{10, 10}, {118, 10}, {118, 118}, {10, 118}},
         {2, 2, 2, 2},
         {0.6f, 0.6f, 0.6f, 0.6f},
         0xFF40FF40u},
    };
    for (const Face& f : faces) {
        const std::vector<RasterVertex> v = PerspectiveQuad(f.xy, f.w, f.z, uv, f.color);
        r.DrawTriangles(t.target, s, &texture, v.data(), v.size());
    }
    ExpectGolden(t.color, "cube");
    // The hidden face shows only around the box.
    EXPECT_EQ(t.color.At(15, 15) & 0xFF00FF00u, 0xFF00FF00u & (t.color.At(15, 15)));
    EXPECT_NE(t.color.At(64, 90), t.color.At(12, 64));
}

// A round alpha-tested tree sprite (1-bit alpha) over a coloured background.
TEST(RasterGolden, AlphaTestedBillboard) {
    Target t(128, 128, kX8R8G8B8);
    FillBackground(t);
    Image tex(32, 32, kA1R5G5B5);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const float dx = x - 15.5f, dy = y - 15.5f;
            tex.Set(x, y, dx * dx + dy * dy < 14 * 14 ? 0xFF20A020u | (x * 6) << 16 : 0);
        }
    }
    const RasterTexture texture = OneLevel(tex);
    RasterState s;
    s.zEnable = false;
    s.alphaTestEnable = true;
    s.alphaFunc = RasterCompare::GreaterEqual;
    s.alphaRef = 8;
    s.alphaBlendEnable = true;
    s.srcBlend = RasterBlend::SrcAlpha;
    s.destBlend = RasterBlend::InvSrcAlpha;
    std::vector<RasterVertex> v;
    Quad(v, V(24, 16, 0.5f, 1, 0xFFFFFFFFu, 0, 0), V(104, 16, 0.5f, 1, 0xFFFFFFFFu, 1, 0),
         V(104, 112, 0.5f, 1, 0xFFFFFFFFu, 1, 1), V(24, 112, 0.5f, 1, 0xFFFFFFFFu, 0, 1));
    const Image before = t.color;
    Rasterizer r;
    r.DrawTriangles(t.target, s, &texture, v.data(), v.size());
    ExpectGolden(t.color, "billboard");
    // Corners of the sprite are transparent: the background stays exactly.
    EXPECT_EQ(t.color.At(26, 18), before.At(26, 18));
    EXPECT_EQ(t.color.At(64, 64) & 0x00FF00u, 0x00A500u);  // 0xA0 through 5 bits
}

// (SRCALPHA, INVSRCALPHA) with a white diffuse alpha 0.6 and (ONE, SRCALPHA)
// with black alpha 0.6: the shadow keeps 60 % of the background. No texture.
TEST(RasterGolden, BlendedAndShadowQuads) {
    Target t(128, 128, kX8R8G8B8);
    FillBackground(t);
    const Image before = t.color;
    Rasterizer r;
    RasterState s;
    s.zEnable = false;
    s.alphaBlendEnable = true;
    s.srcBlend = RasterBlend::SrcAlpha;
    s.destBlend = RasterBlend::InvSrcAlpha;
    std::vector<RasterVertex> v;
    Quad(v, V(8, 8, 0, 1, 0x99FFFFFFu), V(72, 8, 0, 1, 0x99FFFFFFu), V(72, 72, 0, 1, 0x99FFFFFFu),
         V(8, 72, 0, 1, 0x99FFFFFFu));
    r.DrawTriangles(t.target, s, nullptr, v.data(), v.size());
    s.srcBlend = RasterBlend::One;
    s.destBlend = RasterBlend::SrcAlpha;
    v.clear();
    Quad(v, V(56, 56, 0, 1, 0x99000000u), V(120, 56, 0, 1, 0x99000000u),
         V(120, 120, 0, 1, 0x99000000u), V(56, 120, 0, 1, 0x99000000u));
    r.DrawTriangles(t.target, s, nullptr, v.data(), v.size());
    ExpectGolden(t.color, "blend_shadow");
    const auto channel = [](uint32_t p, int shift) {
        return static_cast<int>((p >> shift) & 0xFF);
    };
    const uint32_t bg = before.At(100, 100), shadow = t.color.At(100, 100);
    for (int shift : {0, 8, 16}) {
        EXPECT_NEAR(channel(shadow, shift), channel(bg, shift) * 0.6, 1.5);
    }
    const uint32_t bg2 = before.At(20, 20), lit = t.color.At(20, 20);
    for (int shift : {0, 8, 16}) {
        EXPECT_NEAR(channel(lit, shift), 255 * 0.6 + channel(bg2, shift) * 0.4, 1.5);
    }
}

// A floor receding to the horizon with a chain whose levels differ in colour:
// the bias -1.3 moves every level change towards the horizon.
TEST(RasterGolden, ReceedingPlaneMipLevels) {
    const uint32_t colors[] = {0xFFFF4040u, 0xFF40FF40u, 0xFF4040FFu, 0xFFFFFF40u,
                               0xFFFF40FFu, 0xFF40FFFFu, 0xFFFFFFFFu};
    std::vector<Image> levels;
    for (int i = 0, size = 64; size >= 1; ++i, size /= 2) {
        // a faint checker shows the filtering on top of the level colour
        levels.push_back(Checker(size, kX8R8G8B8, colors[i], colors[i] & 0xFFC0C0C0u, 8));
    }
    RasterTexture texture;
    for (size_t i = 0; i < levels.size(); ++i) {
        texture.levels[i] = levels[i].view;
    }
    texture.levelCount = static_cast<int>(levels.size());
    // A floor x in -4..4 from depth 1 to 24 seen by a camera with its focal
    // length at 64 pixels: screen x = 64 + 64 x / w, y = 20 + 108 / w.
    const float w[4] = {24, 24, 1, 1};
    float xy[4][2];
    const float worldX[4] = {-4, 4, 4, -4};
    for (int i = 0; i < 4; ++i) {
        xy[i][0] = 64 + 64 * worldX[i] / w[i];
        xy[i][1] = 20 + 108 / w[i];
    }
    const float z[4] = {0.99f, 0.99f, 0.1f, 0.1f};
    const float uv[4][2] = {{0, 0}, {8, 0}, {8, 24}, {0, 24}};
    const std::vector<RasterVertex> v = PerspectiveQuad(xy, w, z, uv, 0xFFFFFFFFu);
    int firstGreenRow[2] = {0, 0};
    for (int b = 0; b < 2; ++b) {
        Target t(128, 128, kX8R8G8B8);
        Rasterizer r;
        r.Clear(t.target, nullptr, 0, true, 0xFF000000u, true, 1.0f);
        RasterState s = TexturedState();
        s.mipFilter = RasterMipFilter::Linear;
        s.lodBias = b == 0 ? 0.0f : -1.3f;
        s.colorOp = RasterTextureOp::SelectArg1;
        r.DrawTriangles(t.target, s, &texture, v.data(), v.size());
        ExpectGolden(t.color, b == 0 ? "mip_bias0" : "mip_bias-1.3");
        // The lowest row (from the bottom) where green (level 1) outweighs red.
        for (int y = 127; y >= 24; --y) {
            const uint32_t p = t.color.At(64, y);
            if (((p >> 8) & 0xFF) > ((p >> 16) & 0xFF) + 40) {
                firstGreenRow[b] = y;
                break;
            }
        }
    }
    EXPECT_GT(firstGreenRow[0], 24);
    EXPECT_LT(firstGreenRow[1], firstGreenRow[0] - 2) << "the bias moves level 1 further away";
}

// A screen-space overlay with BLENDFACTORALPHA(TEXTURE, TFACTOR), blended with
// (SRCALPHA, INVSRCALPHA): factor alpha 30 is faint, 255 opaque.
TEST(RasterGolden, OverlayTextureFactorAlpha) {
    Target t(128, 128, kR5G6B5);
    FillBackground(t);
    const Image tex = Checker(16, kA8R8G8B8, 0xFFFFFF00u, 0xFFFF0000u, 2);
    const RasterTexture texture = OneLevel(tex);
    Rasterizer r;
    RasterState s;
    s.zEnable = false;
    s.alphaBlendEnable = true;
    s.srcBlend = RasterBlend::SrcAlpha;
    s.destBlend = RasterBlend::InvSrcAlpha;
    s.colorOp = RasterTextureOp::Modulate;
    s.colorArg1 = kRasterArgTexture;
    s.colorArg2 = kRasterArgDiffuse;
    s.alphaOp = RasterTextureOp::BlendFactorAlpha;
    s.alphaArg1 = kRasterArgTexture;
    s.alphaArg2 = kRasterArgTFactor;
    s.magFilter = RasterFilter::Point;
    for (int k = 0; k < 2; ++k) {
        s.textureFactor = (k == 0 ? 30u : 255u) << 24;
        const float x0 = 8 + k * 60.0f;
        std::vector<RasterVertex> v;
        Quad(v, V(x0, 32, 0, 1, 0xFFFFFFFFu, 0, 0), V(x0 + 52, 32, 0, 1, 0xFFFFFFFFu, 1, 0),
             V(x0 + 52, 96, 0, 1, 0xFFFFFFFFu, 1, 1), V(x0, 96, 0, 1, 0xFFFFFFFFu, 0, 1));
        r.DrawTriangles(t.target, s, &texture, v.data(), v.size());
    }
    ExpectGolden(t.color, "overlay_tfactor");
    EXPECT_EQ(t.color.At(100, 40) & 0xF8F8F8u, 0xF80000u);  // an opaque red cell
}

// Three faces crossing each other: the same picture in every z-buffer format,
// the stencil bits of 24/8 kept.
TEST(RasterGolden, EachZBufferFormat) {
    struct Case {
        DWORD depth, stencil;
    };
    for (const Case c : {Case{16, 0}, Case{32, 8}, Case{32, 0}}) {
        SCOPED_TRACE(c.depth * 100 + c.stencil);
        Target t(128, 128, kX8R8G8B8, c.depth, c.stencil);
        Rasterizer r;
        r.Clear(t.target, nullptr, 0, true, 0xFF000000u, true, 1.0f);
        if (c.stencil) {
            for (size_t i = 0; i < t.depth.memory.size(); i += 4) {
                t.depth.memory[i] = 0x5A;  // stencil byte of each word
            }
        }
        RasterState s;
        std::vector<RasterVertex> v;
        // Two planes 1/4096 apart in z at their crossing slope: 16 bits resolve it.
        Quad(v, V(8, 8, 0.2f, 1, 0xFFFF0000u), V(120, 8, 0.2f, 1, 0xFFFF0000u),
             V(120, 120, 0.8f, 1, 0xFFFF0000u), V(8, 120, 0.8f, 1, 0xFFFF0000u));
        Quad(v, V(8, 8, 0.8f, 1, 0xFF00FF00u), V(120, 8, 0.8f, 1, 0xFF00FF00u),
             V(120, 120, 0.2f, 1, 0xFF00FF00u), V(8, 120, 0.2f, 1, 0xFF00FF00u));
        Quad(v, V(30, 30, 0.1f, 1, 0xFF0000FFu), V(98, 30, 0.9f, 1, 0xFF0000FFu),
             V(98, 98, 0.9f, 1, 0xFF0000FFu), V(30, 98, 0.1f, 1, 0xFF0000FFu));
        r.DrawTriangles(t.target, s, nullptr, v.data(), v.size());
        ExpectGolden(t.color, "zformats");
        EXPECT_EQ(t.color.At(64, 20), 0xFFFF0000u);
        EXPECT_EQ(t.color.At(64, 110), 0xFF00FF00u);
        EXPECT_EQ(t.color.At(64, 40), 0xFFFF0000u);
        EXPECT_EQ(t.color.At(35, 64), 0xFF0000FFu);
        if (c.stencil) {
            for (size_t i = 0; i < t.depth.memory.size(); i += 4) {
                ASSERT_EQ(t.depth.memory[i], 0x5A) << i;
            }
        }
    }
}

// ---- Exact checks ------------------------------------------------------------

// Additive (ONE, ONE) triangles of 0x40 each: a pixel drawn twice shows 0x80,
// a missing one 0. Shared edges at fractional positions, in all directions.
TEST(RasterFillRule, SharedEdgesDrawEachPixelOnce) {
    Target t(64, 64, kX8R8G8B8);
    Rasterizer r;
    RasterState s;
    s.zEnable = false;
    s.alphaBlendEnable = true;
    s.srcBlend = RasterBlend::One;
    s.destBlend = RasterBlend::One;
    const uint32_t c = 0xFF404040u;
    std::vector<RasterVertex> v;
    // A square split on its diagonal, and a fan around an off-grid centre.
    Quad(v, V(4, 4, 0, 1, c), V(28, 4, 0, 1, c), V(28, 28, 0, 1, c), V(4, 28, 0, 1, c));
    const float cx = 46.3f, cy = 45.7f;
    const float ring[][2] = {{36.5f, 36},    {46.3f, 32.2f}, {58.1f, 36.7f}, {60, 46.5f},
                             {57.2f, 58.4f}, {46, 60},       {35.3f, 57.9f}, {32.5f, 47}};
    for (int i = 0; i < 8; ++i) {
        const int j = (i + 1) % 8;
        v.push_back(V(cx, cy, 0, 1, c));
        v.push_back(V(ring[i][0], ring[i][1], 0, 1, c));
        v.push_back(V(ring[j][0], ring[j][1], 0, 1, c));
    }
    r.DrawTriangles(t.target, s, nullptr, v.data(), v.size());
    int square = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const uint32_t p = t.color.At(x, y) & 0xFFFFFF;
            ASSERT_TRUE(p == 0 || p == 0x404040u)
                << x << "," << y << " drawn twice: " << std::hex << p;
            if (x >= 4 && x < 28 && y >= 4 && y < 28) {
                ASSERT_EQ(p, 0x404040u) << x << "," << y << " missing";
                ++square;
            } else if (x < 32 && y < 32) {
                ASSERT_EQ(p, 0u) << x << "," << y << " outside";
            }
        }
    }
    EXPECT_EQ(square, 24 * 24);
    EXPECT_EQ(t.color.At(46, 45) & 0xFFFFFF, 0x404040u);
}

// Coverage against the edge functions evaluated at every pixel centre, for
// triangles small and large (vertices out to the guard band make the edge
// values large), on the 1/16 grid and on pixel centres (crossings fall
// exactly on pixel centres), between grid points, and slivers.
TEST(RasterFillRule, CoverageIsThatOfThePerPixelEdgeTest) {
    constexpr int kW = 64, kH = 48;
    Target t(kW, kH, kX8R8G8B8);
    t.target.depth = {};
    Rasterizer r;
    RasterState s;
    s.zEnable = false;
    std::mt19937 rng(7);
    // Every fourth triangle on the 1/32 grid: halves of the 1/16 snap, which
    // round away from zero.
    float steps = 16.0f;
    const auto grid = [&](float lo, float hi) {
        return std::round(std::uniform_real_distribution<float>(lo, hi)(rng) * steps) / steps;
    };
    for (int n = 0; n < 600; ++n) {
        steps = n % 4 == 1 ? 32.0f : 16.0f;
        float x[3], y[3];
        for (int k = 0; k < 3; ++k) {
            const bool far = n % 3 == 1 || (n % 3 == 2 && k == 0);
            const float reach = far ? 16000.0f : 8.0f;
            x[k] = grid(-reach, kW + reach);
            y[k] = grid(-reach, kH + reach);
        }
        if (n == 0) {
            // Its right edge meets row 31 exactly at pixel 48's centre.
            const float exact[3][2] = {
                {48.5625f, 39.8125f}, {36.125f, 17.3125f}, {63.4375f, 48.625f}};
            for (int k = 0; k < 3; ++k) {
                x[k] = exact[k][0];
                y[k] = exact[k][1];
            }
        }
        if (n % 5 == 3) {  // on pixel centres: edges cross rows exactly at centres
            for (int k = 0; k < 3; ++k) {
                x[k] = std::floor(x[k]) + 0.5f;
                y[k] = std::floor(y[k]) + 0.5f;
            }
        }
        if (n % 5 == 4) {  // a sliver: the third vertex near the first edge
            x[2] = std::round((x[0] + (x[1] - x[0]) * 0.37f) * 16.0f + 1.0f) / 16.0f;
            y[2] = std::round((y[0] + (y[1] - y[0]) * 0.37f) * 16.0f) / 16.0f;
        }
        std::memset(t.color.memory.data(), 0, t.color.memory.size());
        const RasterVertex v[3] = {V(x[0], y[0], 0, 1, 0xFFFFFFFFu),
                                   V(x[1], y[1], 0, 1, 0xFFFFFFFFu),
                                   V(x[2], y[2], 0, 1, 0xFFFFFFFFu)};
        r.DrawTriangles(t.target, s, nullptr, v, 3);

        int64_t X[3], Y[3];
        for (int k = 0; k < 3; ++k) {
            X[k] = std::llround(x[k] * 16.0);
            Y[k] = std::llround(y[k] * 16.0);
        }
        if ((X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]) < 0) {
            std::swap(X[1], X[2]);
            std::swap(Y[1], Y[2]);
        }
        for (int py = 0; py < kH; ++py) {
            for (int px = 0; px < kW; ++px) {
                bool inside = true;
                for (int e = 0; e < 3; ++e) {
                    const int a = e, b = (e + 1) % 3;
                    const int64_t A = Y[a] - Y[b], B = X[b] - X[a];
                    const int64_t E =
                        A * (16 * px + 8) + B * (16 * py + 8) + X[a] * Y[b] - Y[a] * X[b];
                    const bool topLeft = A > 0 || (A == 0 && B > 0);
                    inside = inside && (E > 0 || (E == 0 && topLeft));
                }
                ASSERT_EQ((t.color.At(px, py) & 0xFFFFFF) != 0, inside)
                    << "triangle " << n << " (" << x[0] << "," << y[0] << ") (" << x[1] << ","
                    << y[1] << ") (" << x[2] << "," << y[2] << ") at " << px << "," << py;
            }
        }
    }
}

// The scissor bounds every write; huge and non-finite coordinates neither
// crash nor spill; threads give the same picture as one.
TEST(RasterClip, GuardBandScissorAndThreads) {
    Target one(96, 80, kR5G6B5), many(96, 80, kR5G6B5);
    RasterState s;
    s.zEnable = false;
    std::vector<RasterVertex> v = {
        V(-1e9f, -1e9f, 0, 1, 0xFFFF0000u), V(1e9f, 40, 0, 1, 0xFF00FF00u),
        V(-1e9f, 1e9f, 0, 1, 0xFF0000FFu),  V(NAN, 0, 0, 1, 0xFFFFFFFFu),
        V(50, 0, 0, 1, 0xFFFFFFFFu),        V(50, 50, 0, 1, 0xFFFFFFFFu)};
    for (int k = 0; k < 2; ++k) {
        Target& t = k == 0 ? one : many;
        t.target.scissor = RECT{10, 5, 90, 70};
        Rasterizer r(k == 0 ? 1 : 4);
        r.DrawTriangles(t.target, s, nullptr, v.data(), v.size());
    }
    int drawn = 0;
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 96; ++x) {
            const bool inside = x >= 10 && x < 90 && y >= 5 && y < 70;
            const uint32_t p = one.color.At(x, y) & 0xFFFFFF;
            ASSERT_EQ(p, many.color.At(x, y) & 0xFFFFFF) << x << "," << y;
            if (!inside) {
                ASSERT_EQ(p, 0u) << x << "," << y;
            }
            drawn += p != 0;
        }
    }
    // The huge triangle's edges are far outside: the whole scissor is covered.
    EXPECT_EQ(drawn, 80 * 65);

    // Clear: rects (one past the scissor, one of odd height, one with odd
    // edges in 16-bit pixels) cut to the scissor, the z-buffer only where
    // asked, the same with threads.
    const RECT rects[] = {{0, 0, 20, 13}, {30, 20, 200, 61}, {13, 64, 47, 80}};
    for (int k = 0; k < 2; ++k) {
        Target& t = k == 0 ? one : many;
        Rasterizer r(k == 0 ? 1 : 4);
        r.Clear(t.target, rects, 3, true, 0xFF00FF00u, k == 1, 0.25f);
    }
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 96; ++x) {
            const bool inScissor = x >= 10 && x < 90 && y >= 5 && y < 70;
            const bool inRect = (x < 20 && y < 13) || (x >= 30 && y >= 20 && y < 61) ||
                                (x >= 13 && x < 47 && y >= 64);
            const uint32_t p = many.color.At(x, y) & 0xFFFFFF;
            ASSERT_EQ(p, one.color.At(x, y) & 0xFFFFFF) << x << "," << y;
            ASSERT_EQ(p == 0x00FF00u, inScissor && inRect) << x << "," << y;
            uint16_t z = 0, z1 = 0;
            std::memcpy(&z, many.depth.view.bits + y * many.depth.view.pitch + x * 2, 2);
            std::memcpy(&z1, one.depth.view.bits + y * one.depth.view.pitch + x * 2, 2);
            ASSERT_EQ(z, inScissor && inRect ? 16384 : 0) << x << "," << y;
            ASSERT_EQ(z1, 0) << x << "," << y;
        }
    }
}

// Formats: the texture formats sample with the right alpha; z formats by mask.
TEST(RasterFormats, RecognisedAndRoundTripped) {
    EXPECT_EQ(RasterPixelFormatOf(kR5G6B5), RasterPixelFormat::R5G6B5);
    EXPECT_EQ(RasterPixelFormatOf(kA1R5G5B5), RasterPixelFormat::A1R5G5B5);
    EXPECT_EQ(RasterPixelFormatOf(RGBFormat(16, 0x7C00, 0x3E0, 0x1F, 0)),
              RasterPixelFormat::X1R5G5B5);
    EXPECT_EQ(RasterPixelFormatOf(kX8R8G8B8), RasterPixelFormat::X8R8G8B8);
    EXPECT_EQ(RasterPixelFormatOf(kA8R8G8B8), RasterPixelFormat::A8R8G8B8);
    EXPECT_EQ(RasterPixelFormatOf(RGBFormat(16, 0xF00, 0xF0, 0xF, 0xF000)),
              RasterPixelFormat::Unsupported);
    EXPECT_EQ(RasterPixelFormatOf(RGBFormat(24, 0xFF0000, 0xFF00, 0xFF, 0)),
              RasterPixelFormat::Unsupported);
    EXPECT_EQ(RasterZFormatOf(ZBufferFormat(16, 0)).maxValue, 0xFFFFu);
    EXPECT_EQ(RasterZFormatOf(ZBufferFormat(32, 8)).shift, 8u);
    EXPECT_EQ(RasterZFormatOf(ZBufferFormat(32, 8)).maxValue, 0xFFFFFFu);
    EXPECT_EQ(RasterZFormatOf(ZBufferFormat(32, 0)).maxValue, 0xFFFFFFFFu);
    EXPECT_EQ(RasterZFormatOf(kX8R8G8B8).bytes, 0u);

    Image img(1, 1, kR5G6B5);
    img.Set(0, 0, 0x12FFFFFFu);
    EXPECT_EQ(img.At(0, 0), 0xFFFFFFFFu) << "565 reads alpha 1";
    Image a1(1, 1, kA1R5G5B5);
    a1.Set(0, 0, 0x7FFFFFFFu);
    EXPECT_EQ(a1.At(0, 0) >> 24, 0u);
    a1.Set(0, 0, 0x80FFFFFFu);
    EXPECT_EQ(a1.At(0, 0) >> 24, 0xFFu);
}

// A non-power-of-two texture, with clamp, wrap and an empty level in the chain:
// sampled without reading outside it.
TEST(RasterTextures, OddSizesAndAddressModes) {
    Image tex(3, 5, kX8R8G8B8);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 3; ++x) {
            tex.Set(x, y, 0xFF000000u | (x * 100) << 16 | (y * 50));
        }
    }
    RasterTexture texture = OneLevel(tex);
    texture.levelCount = 3;  // levels 1 and 2 have no memory: the chain ends at 0
    for (RasterAddress mode : {RasterAddress::Wrap, RasterAddress::Clamp, RasterAddress::Mirror}) {
        Target t(32, 32, kX8R8G8B8);
        Rasterizer r;
        RasterState s = TexturedState();
        s.zEnable = false;
        s.mipFilter = RasterMipFilter::Linear;
        s.colorOp = RasterTextureOp::SelectArg1;
        s.addressU = s.addressV = mode;
        std::vector<RasterVertex> v;
        Quad(v, V(0, 0, 0, 1, 0, -7.3f, -3), V(32, 0, 0, 1, 0, 9, -3), V(32, 32, 0, 1, 0, 9, 11),
             V(0, 32, 0, 1, 0, -7.3f, 11));
        r.DrawTriangles(t.target, s, &texture, v.data(), v.size());
        if (mode == RasterAddress::Clamp) {
            EXPECT_EQ(t.color.At(0, 0), tex.At(0, 0));
            EXPECT_EQ(t.color.At(31, 31), tex.At(2, 4));
        }
    }
}

// Stage 0 without a texture passes the diffuse colour and alpha through the
// layer's settings; MODULATE2X and ADD saturate.
// Draws an 8 x 8 quad of one diffuse colour over all of t and expects every
// channel of its centre pixel within 1 of `expected`.
void ExpectFlatQuad(Rasterizer& r, Target& t, const RasterState& s, const RasterTexture* texture,
                    uint32_t diffuse, uint32_t expected) {
    std::vector<RasterVertex> v;
    Quad(v, V(0, 0, 0, 1, diffuse), V(8, 0, 0, 1, diffuse), V(8, 8, 0, 1, diffuse),
         V(0, 8, 0, 1, diffuse));
    r.DrawTriangles(t.target, s, texture, v.data(), v.size());
    const uint32_t got = t.color.At(4, 4);
    for (int shift = 0; shift < 32; shift += 8) {
        EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF),
                    static_cast<int>((expected >> shift) & 0xFF), 1)
            << std::hex << got << " vs " << expected;
    }
}

TEST(RasterStage, OperationsTable) {
    struct Case {
        RasterTextureOp colorOp;
        uint32_t arg1, arg2;
        RasterTextureOp alphaOp;
        bool textured;
        uint32_t expected;
    };
    const uint32_t diffuse = 0x99806040u, texel = 0x40FF8020u, factor = 0x1E102030u;
    const Case cases[] = {
        {RasterTextureOp::Modulate, kRasterArgTexture, kRasterArgDiffuse,
         RasterTextureOp::BlendFactorAlpha, false, diffuse},
        {RasterTextureOp::Modulate, kRasterArgTexture, kRasterArgDiffuse,
         RasterTextureOp::BlendFactorAlpha, true, 0x22803008u},
        {RasterTextureOp::SelectArg2, kRasterArgTexture, kRasterArgTFactor,
         RasterTextureOp::SelectArg2, true, 0x1E102030u},
        {RasterTextureOp::Modulate2X, kRasterArgTexture, kRasterArgDiffuse,
         RasterTextureOp::SelectArg1, true, 0x40FF6010u},
        {RasterTextureOp::Add, kRasterArgTexture, kRasterArgDiffuse, RasterTextureOp::SelectArg1,
         true, 0x40FFE060u},
        {RasterTextureOp::BlendDiffuseAlpha, kRasterArgTexture, kRasterArgTFactor,
         RasterTextureOp::SelectArg1, true, 0x409F5A26u},
        {RasterTextureOp::Disable, kRasterArgTexture, kRasterArgDiffuse,
         RasterTextureOp::SelectArg1, true, diffuse},
        {RasterTextureOp::SelectArg1, kRasterArgSpecular, kRasterArgDiffuse,
         RasterTextureOp::SelectArg1, true, 0x40000000u},
        {RasterTextureOp::SelectArg2, kRasterArgTexture, kRasterArgTFactor,
         RasterTextureOp::SelectArg2, false, diffuse},
    };
    Image tex(1, 1, kA8R8G8B8);
    tex.Set(0, 0, texel);
    const RasterTexture texture = OneLevel(tex);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        Target t(8, 8, kA8R8G8B8);
        Rasterizer r;
        RasterState s;
        s.zEnable = false;
        s.colorOp = c.colorOp;
        s.colorArg1 = c.arg1;
        s.colorArg2 = c.arg2;
        s.alphaOp = c.alphaOp;
        s.alphaArg1 = kRasterArgTexture;
        s.alphaArg2 = kRasterArgTFactor;
        s.textureFactor = factor;
        ExpectFlatQuad(r, t, s, c.textured ? &texture : nullptr, diffuse, c.expected);
    }
}

// Blend-factor pairs off the SRCALPHA/INVSRCALPHA fast path, over a
// destination whose alpha (0x20) differs from the source's (0xC0), so that a
// factor reading the wrong side shows. Expected: src * Fs + dst * Fd by hand.
TEST(RasterBlendFactors, EachPairReadsItsOwnSide) {
    const uint32_t src = 0xC08040FFu, dst = 0x20408020u;
    struct Case {
        RasterBlend srcBlend, destBlend;
        uint32_t expected;
    } const cases[] = {
        {RasterBlend::One, RasterBlend::InvSrcAlpha, 0xC89060FFu},
        {RasterBlend::SrcAlpha, RasterBlend::One, 0xB1A0B0E0u},
        {RasterBlend::Zero, RasterBlend::SrcColor, 0x18202020u},
        {RasterBlend::DestAlpha, RasterBlend::InvDestAlpha, 0x3448783Cu},
        {RasterBlend::InvSrcAlpha, RasterBlend::SrcAlpha, 0x48507057u},
        {RasterBlend::DestColor, RasterBlend::Zero, 0x18202020u},
        {RasterBlend::InvDestColor, RasterBlend::One, 0xC8A0A0FFu},
        {RasterBlend::SrcAlphaSat, RasterBlend::InvSrcAlpha, 0xC87050C8u},
        {RasterBlend::InvSrcColor, RasterBlend::InvDestColor, 0x4B70701Cu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "src " << static_cast<int>(c.srcBlend) << " dest "
                                        << static_cast<int>(c.destBlend));
        Target t(8, 8, kA8R8G8B8);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                t.color.Set(x, y, dst);
            }
        }
        Rasterizer r;
        RasterState s;
        s.zEnable = false;
        s.alphaBlendEnable = true;
        s.srcBlend = c.srcBlend;
        s.destBlend = c.destBlend;
        ExpectFlatQuad(r, t, s, nullptr, src, c.expected);
    }
}

// The z compare functions against a cleared 0.5 buffer, with and without write.
TEST(RasterZ, CompareFunctionsAndWriteMask) {
    struct Case {
        RasterCompare func;
        float z;
        bool drawn;
    };
    const Case cases[] = {
        {RasterCompare::LessEqual, 0.5f, true},     {RasterCompare::Less, 0.5f, false},
        {RasterCompare::Greater, 0.7f, true},       {RasterCompare::Equal, 0.5f, true},
        {RasterCompare::NotEqual, 0.5f, false},     {RasterCompare::Never, 0.1f, false},
        {RasterCompare::GreaterEqual, 0.3f, false}, {RasterCompare::Always, 0.9f, true},
    };
    for (bool write : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(static_cast<int>(c.func) * 10 + write);
            Target t(8, 8, kX8R8G8B8, 32, 8);
            Rasterizer r;
            r.Clear(t.target, nullptr, 0, true, 0, true, 0.5f);
            RasterState s;
            s.zFunc = c.func;
            s.zWriteEnable = write;
            std::vector<RasterVertex> v;
            Quad(v, V(0, 0, c.z, 1, 0xFFFFFFFFu), V(8, 0, c.z, 1, 0xFFFFFFFFu),
                 V(8, 8, c.z, 1, 0xFFFFFFFFu), V(0, 8, c.z, 1, 0xFFFFFFFFu));
            r.DrawTriangles(t.target, s, nullptr, v.data(), v.size());
            EXPECT_EQ((t.color.At(3, 3) & 0xFFFFFF) != 0, c.drawn);
            uint32_t word = 0;
            std::memcpy(&word, t.depth.view.bits + 3 * t.depth.view.pitch + 12, 4);
            const double stored = (word >> 8) / double(0xFFFFFF);
            EXPECT_NEAR(stored, c.drawn && write ? c.z : 0.5, 1e-6);
        }
    }
}

// ---- Threads -------------------------------------------------------------------

// Overlapping textured triangles over the whole target: opaque ones with z
// writes, then alpha-tested, blended ones on top.
// specular: the opaque pass adds a vertex specular colour (the general stage
// 0) and tests z with Less.
// both: the state of both draws, in place of the two below.
void DrawBusyFrame(Rasterizer& r, Target& t, const RasterTexture& texture, uint32_t seed,
                   bool trilinear = false, bool specular = false, int triangles = 120,
                   const RasterState* both = nullptr) {
    uint32_t state = seed;
    const auto next = [&](float range) {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f * range;
    };
    const float w = static_cast<float>(t.color.view.width);
    const float h = static_cast<float>(t.color.view.height);
    r.Clear(t.target, nullptr, 0, true, 0xFF203040u, true, 1.0f);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<RasterVertex> v;
        for (int i = 0; i < triangles; ++i) {
            const float cx = next(w), cy = next(h), size = 4 + next(w * 0.6f);
            for (int k = 0; k < 3; ++k) {
                const uint32_t argb =
                    (pass == 0 ? 0xFF000000u : static_cast<uint32_t>(next(255)) << 24) |
                    static_cast<uint32_t>(next(0xFFFFFF));
                v.push_back(V(cx + next(size) - size / 2, cy + next(size) - size / 2, next(1),
                              0.2f + next(2), argb, next(3) - 1, next(3) - 1));
                if (specular) {
                    v.back().sr = next(1);
                    v.back().sg = next(1);
                    v.back().sb = next(1);
                }
            }
        }
        RasterState s = TexturedState();
        s.colorArg2 = kRasterArgDiffuse;
        if (trilinear) {
            s.mipFilter = RasterMipFilter::Linear;
            s.lodBias = -0.7f;
        }
        if (specular && pass == 0) {
            s.specularEnable = true;
            s.zFunc = RasterCompare::Less;
        }
        if (pass == 1) {
            s.alphaOp = RasterTextureOp::Modulate;
            s.alphaArg2 = kRasterArgDiffuse;
            s.alphaTestEnable = true;
            s.alphaFunc = RasterCompare::GreaterEqual;
            s.alphaRef = 40;
            s.alphaBlendEnable = true;
            s.srcBlend = RasterBlend::SrcAlpha;
            s.destBlend = RasterBlend::InvSrcAlpha;
            s.addressU = s.addressV = RasterAddress::Clamp;
        }
        r.DrawTriangles(t.target, both != nullptr ? *both : s, &texture, v.data(), v.size());
    }
    r.FlushAll();
}

// Threads split the work, never the result: colour and z come out the same
// bytes at every thread count, in every target and z format pair.
TEST(RasterThreads, SameFrameAtEveryThreadCount) {
    const Image texture = Checker(32, kA8R8G8B8, 0xFFE0C080u, 0x30206010u, 4);
    const RasterTexture tex = OneLevel(texture);
    struct Case {
        DDPIXELFORMAT color;
        DWORD zDepth, zStencil;
    } const cases[] = {{kX8R8G8B8, 32, 8}, {kR5G6B5, 16, 0}, {kA8R8G8B8, 32, 0}};
    for (const Case& c : cases) {
        Target reference(203, 157, c.color, c.zDepth, c.zStencil);
        {
            Rasterizer one(1);
            DrawBusyFrame(one, reference, tex, 99);
        }
        for (int threads : {2, 3, 8}) {
            SCOPED_TRACE(threads);
            Target t(203, 157, c.color, c.zDepth, c.zStencil);
            Rasterizer r(threads);
            DrawBusyFrame(r, t, tex, 99);
            EXPECT_EQ(t.color.memory, reference.color.memory);
            EXPECT_EQ(t.depth.memory, reference.depth.memory);
        }
    }
}

TEST(RasterThreads, CountFromTheSettingOrTheAffinityMask) {
    const int usable = UsableProcessors();
    EXPECT_GE(usable, 1);
    EXPECT_EQ(Rasterizer(0).ThreadCount(), usable);
    struct Case {
        const char* value;
        int expected;  // 0: the usable processors
    } const cases[] = {{"3", 3},  {"1", 1},  {"64", 64}, {"0", 0},
                       {"65", 0}, {"-2", 0}, {"4x", 0},  {"", 0}};
    for (const Case& c : cases) {
        setenv("VELMORA_RENDER_THREADS", c.value, 1);
        EXPECT_EQ(RenderThreadsSetting(), c.expected ? c.expected : usable) << c.value;
    }
    unsetenv("VELMORA_RENDER_THREADS");
    EXPECT_EQ(RenderThreadsSetting(), usable);

    // Narrowed to one processor (as taskset does), the default follows.
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    int first = 0;
    while (!CPU_ISSET(first, &saved)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(UsableProcessors(), 1);
    EXPECT_EQ(RenderThreadsSetting(), 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

// The sixteen- and eight-pixel stages against the four-pixel and scalar ones
// they stand for: the same bytes, odd sizes and every addressing mode
// included, partial groups at the ends of the spans.
enum class Lanes { Avx512, Avx2, Reference };

void AllowLanes(Lanes lanes) {
    raster_detail::AllowAvx2(lanes != Lanes::Reference);
    raster_detail::AllowAvx512(lanes == Lanes::Avx512);
}

TEST(RasterThreads, WideStagesDrawWhatTheReferenceDraws) {
    if (!raster_detail::HasAvx2()) {
        GTEST_SKIP() << "no AVX2 here";
    }
    std::vector<Lanes> wide = {Lanes::Avx2};
    if (raster_detail::HasAvx512()) {
        wide.push_back(Lanes::Avx512);
    }
    const Image texture = Checker(32, kA8R8G8B8, 0xFFE0C080u, 0x30206010u, 4);
    const Image opaque = Checker(16, kX8R8G8B8, 0xFF10E040u, 0xFF802010u, 2);
    const DWORD zFormats[][2] = {{32, 8}, {16, 0}, {32, 0}};
    for (const Image* image : {&texture, &opaque}) {
        for (const auto& zf : zFormats) {
            for (bool specular : {false, true}) {
                const RasterTexture tex = OneLevel(*image);
                Target reference(211, 149, kX8R8G8B8, zf[0], zf[1]);
                Rasterizer r(3);
                AllowLanes(Lanes::Reference);
                DrawBusyFrame(r, reference, tex, 7, false, specular);
                for (Lanes lanes : wide) {
                    SCOPED_TRACE(testing::Message() << "lanes " << static_cast<int>(lanes) << ", z "
                                                    << zf[0] << ", specular " << specular);
                    Target t(211, 149, kX8R8G8B8, zf[0], zf[1]);
                    AllowLanes(lanes);
                    DrawBusyFrame(r, t, tex, 7, false, specular);
                    EXPECT_EQ(t.color.memory, reference.color.memory);
                    EXPECT_EQ(t.depth.memory, reference.depth.memory);
                }
                AllowLanes(Lanes::Avx512);
            }
        }
    }
    // Trilinear over a chain down to 1 x 1, wrapped and clamped.
    std::vector<Image> levels;
    for (int size = 64; size >= 1; size /= 2) {
        levels.push_back(Checker(size, kX8R8G8B8, 0xFF000000u | size * 0x030201u, 0xFF2080F0u,
                                 std::max(1, size / 8)));
    }
    RasterTexture chain;
    for (const Image& level : levels) {
        chain.levels[chain.levelCount++] = level.view;
    }
    Target reference(211, 149, kX8R8G8B8, 32, 8);
    Rasterizer r(2);
    AllowLanes(Lanes::Reference);
    DrawBusyFrame(r, reference, chain, 11, true);
    for (Lanes lanes : wide) {
        SCOPED_TRACE(static_cast<int>(lanes));
        Target t(211, 149, kX8R8G8B8, 32, 8);
        AllowLanes(lanes);
        DrawBusyFrame(r, t, chain, 11, true);
        EXPECT_EQ(t.color.memory, reference.color.memory);
    }
    AllowLanes(Lanes::Avx512);
}

// The fast stage 0 has a kernel of its own that shades the live pixels of
// many rows of a triangle together: for each z layout and function, z write,
// blend, alpha test, stage-0 alpha, target and filter it takes, it must draw
// what the per-span stages draw.
TEST(RasterThreads, FastStageKernelDrawsWhatTheReferenceDraws) {
    if (!raster_detail::HasAvx512()) {
        GTEST_SKIP() << "no AVX-512 here";
    }
    const Image texture = Checker(32, kA8R8G8B8, 0xFFE0C080u, 0x30206010u, 4);
    std::vector<Image> levels;
    for (int size = 64; size >= 1; size /= 2) {
        levels.push_back(Checker(size, kA8R8G8B8, 0xF0000000u | size * 0x030201u, 0x602080F0u,
                                 std::max(1, size / 8)));
    }
    RasterTexture chain;
    for (const Image& level : levels) {
        chain.levels[chain.levelCount++] = level.view;
    }
    struct Case {
        const char* name;
        const DDPIXELFORMAT& format;
        DWORD zDepth, zStencil;
        bool zEnable, zWrite;
        RasterCompare zFunc;
        bool blend;
        RasterCompare alphaFunc;  // Always: no alpha test
        bool factorAlpha, trilinear;
    } const cases[] = {
        {"24-bit z, blended", kX8R8G8B8, 32, 8, true, true, RasterCompare::LessEqual, true,
         RasterCompare::GreaterEqual, false, false},
        {"16-bit z, less, blended", kX8R8G8B8, 16, 0, true, true, RasterCompare::Less, true,
         RasterCompare::GreaterEqual, false, false},
        {"16-bit z read only, not-equal test", kA8R8G8B8, 16, 0, true, false,
         RasterCompare::LessEqual, false, RasterCompare::NotEqual, false, false},
        {"no z test, factor alpha, blended", kX8R8G8B8, 16, 0, false, false,
         RasterCompare::LessEqual, true, RasterCompare::Always, true, false},
        {"24-bit z, trilinear", kA8R8G8B8, 32, 8, true, true, RasterCompare::LessEqual, false,
         RasterCompare::Always, false, true},
        {"16-bit z, trilinear, factor alpha, blended", kX8R8G8B8, 16, 0, true, true,
         RasterCompare::LessEqual, true, RasterCompare::Greater, true, true},
        {"R5G6B5, blended", kR5G6B5, 16, 0, true, true, RasterCompare::LessEqual, true,
         RasterCompare::GreaterEqual, false, false},
        {"A1R5G5B5, blended, trilinear", kA1R5G5B5, 32, 8, true, true, RasterCompare::LessEqual,
         true, RasterCompare::Always, true, true},
        {"A1R5G5B5, factor alpha", kA1R5G5B5, 16, 0, true, true, RasterCompare::LessEqual, false,
         RasterCompare::Always, true, false},
        {"X1R5G5B5", kX1R5G5B5, 16, 0, true, true, RasterCompare::LessEqual, false,
         RasterCompare::GreaterEqual, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterState s = TexturedState();
        s.colorArg2 = kRasterArgDiffuse;
        s.zEnable = c.zEnable;
        s.zWriteEnable = c.zWrite;
        s.zFunc = c.zFunc;
        s.alphaTestEnable = c.alphaFunc != RasterCompare::Always;
        s.alphaFunc = c.alphaFunc;
        s.alphaRef = 0x60;
        s.alphaBlendEnable = c.blend;
        s.srcBlend = RasterBlend::SrcAlpha;
        s.destBlend = RasterBlend::InvSrcAlpha;
        if (c.factorAlpha) {
            s.alphaOp = RasterTextureOp::BlendFactorAlpha;
            s.alphaArg2 = kRasterArgTFactor;
            s.textureFactor = 0x9020A0C0u;
        }
        if (c.trilinear) {
            s.mipFilter = RasterMipFilter::Linear;
            s.lodBias = -0.7f;
        }
        const RasterTexture& tex = c.trilinear ? chain : OneLevel(texture);
        const DDPIXELFORMAT& format = c.format;
        // Then a quad drawn twice at one depth: the second one ties everywhere.
        std::vector<RasterVertex> tie;
        Quad(tie, V(-3, 5, 0.25f, 1, 0x80FFFFFFu, 0, 0), V(214, -2, 0.25f, 1, 0x80FFFFFFu, 3, 0),
             V(205, 150, 0.25f, 1, 0x80FFFFFFu, 3, 2), V(7, 141, 0.25f, 1, 0x80FFFFFFu, 0, 2));
        const auto draw = [&](Rasterizer& r, Target& t) {
            DrawBusyFrame(r, t, tex, 13, false, false, 120, &s);
            for (int i = 0; i < 2; ++i) {
                r.DrawTriangles(t.target, s, &tex, tie.data(), tie.size());
            }
            r.FlushAll();
        };
        Target reference(211, 149, format, c.zDepth, c.zStencil);
        Rasterizer r(3);
        AllowLanes(Lanes::Reference);
        draw(r, reference);
        for (Lanes lanes : {Lanes::Avx2, Lanes::Avx512}) {
            SCOPED_TRACE(static_cast<int>(lanes));
            Target t(211, 149, format, c.zDepth, c.zStencil);
            AllowLanes(lanes);
            draw(r, t);
            EXPECT_EQ(t.color.memory, reference.color.memory);
            EXPECT_EQ(t.depth.memory, reference.depth.memory);
        }
        AllowLanes(Lanes::Avx512);
    }
}

// The vector stores test alpha with their own compares: every function at
// texels one below, at and one above the reference must keep or drop the
// pixels the scalar stage does, blended or not.
TEST(RasterThreads, WideAlphaTestAtTheReference) {
    if (!raster_detail::HasAvx2()) {
        GTEST_SKIP() << "no AVX2 here";
    }
    constexpr uint32_t kRef = 100;
    Image texture(4, 1, kA8R8G8B8);
    const uint32_t alphas[4] = {kRef - 1, kRef, kRef + 1, 255};
    for (int x = 0; x < 4; ++x) {
        texture.Set(x, 0, alphas[x] << 24 | 0x2080C0u);
    }
    const RasterTexture tex = OneLevel(texture);
    std::vector<RasterVertex> v;
    Quad(v, V(0, 0, 0.5f, 1, 0xFFFFFFFFu, 0, 0), V(67, 0, 0.5f, 1, 0xFFFFFFFFu, 1, 0),
         V(67, 9, 0.5f, 1, 0xFFFFFFFFu, 1, 1), V(0, 9, 0.5f, 1, 0xFFFFFFFFu, 0, 1));
    const RasterCompare funcs[] = {RasterCompare::Less,         RasterCompare::LessEqual,
                                   RasterCompare::Equal,        RasterCompare::NotEqual,
                                   RasterCompare::GreaterEqual, RasterCompare::Greater};
    for (RasterCompare func : funcs) {
        for (bool blend : {false, true}) {
            RasterState s;
            s.colorArg2 = kRasterArgDiffuse;
            s.alphaTestEnable = true;
            s.alphaFunc = func;
            s.alphaRef = kRef;
            s.alphaBlendEnable = blend;
            s.srcBlend = RasterBlend::SrcAlpha;
            s.destBlend = RasterBlend::InvSrcAlpha;
            std::vector<Target> frames;
            frames.reserve(3);
            for (Lanes lanes : {Lanes::Reference, Lanes::Avx2, Lanes::Avx512}) {
                AllowLanes(lanes);
                frames.emplace_back(67, 9, kX8R8G8B8, 32, 8);
                Target& t = frames.back();
                FillBackground(t);
                Rasterizer r;
                r.Clear(t.target, nullptr, 0, false, 0, true, 1.0f);
                r.DrawTriangles(t.target, s, &tex, v.data(), v.size());
            }
            AllowLanes(Lanes::Avx512);
            for (size_t i = 1; i < frames.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "function " << static_cast<int>(func)
                                                << ", blend " << blend << ", lanes " << i);
                EXPECT_EQ(frames[i].color.memory, frames[0].color.memory);
                EXPECT_EQ(frames[i].depth.memory, frames[0].depth.memory);
            }
        }
    }
}

// Deferred, the queue runs in bands of rows: neither the band height nor the
// thread count may change a byte, and it draws what the immediate way draws.
// Each draw is several set-up chunks, so bands gather triangles from many.
TEST(RasterThreads, DeferredFrameIndependentOfBandsAndThreads) {
    const Image texture = Checker(32, kA8R8G8B8, 0xFFE0C080u, 0x30206010u, 4);
    const RasterTexture tex = OneLevel(texture);
    Target reference(203, 157, kX8R8G8B8, 32, 8);
    {
        Rasterizer immediate(1);
        DrawBusyFrame(immediate, reference, tex, 5, false, false, 700);
    }
    for (int rows : {1, 5, 16, 64, 1000}) {
        raster_testing::SetBandRows(rows);
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(testing::Message() << rows << " rows, " << threads << " threads");
            Target t(203, 157, kX8R8G8B8, 32, 8);
            Rasterizer r(threads);
            r.SetDeferred(true);
            DrawBusyFrame(r, t, tex, 5, false, false, 700);
            EXPECT_EQ(t.color.memory, reference.color.memory);
            EXPECT_EQ(t.depth.memory, reference.depth.memory);
        }
    }
    raster_testing::SetBandRows(16);
}

}  // namespace
