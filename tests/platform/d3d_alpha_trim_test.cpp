// Spans trimmed to where the alpha test can pass lose only pixels the test
// drops anyway: frames drawn with and without the trim are the same bytes,
// whatever the geometry, texture, filter, stage and alpha test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/d3d/rasterizer.h"
#include "tests/support/pixel_formats.h"

namespace {

using namespace test_support;

// Draws random triangles with the alpha trim off on the plain code path, then with it on for the
// available vector widths and two thread counts, and compares colour and depth memory byte for
// byte. Cases pairs a texture shape with a render state, MakeTexture and RandomTriangles build the
// input from fixed seeds, and Draw renders it into a Frame made of two of these surfaces. The trim
// and lane switches are global, so they must be set before each Draw and put back at the end.
struct Surface {
    std::vector<uint8_t> memory;
    base_pixels::PixelBuffer view;
    Surface(int w, int h, const DDPIXELFORMAT& format) {
        view.width = w;
        view.height = h;
        // Four spare bytes a row make the pitch differ from the width times the pixel size, so
        // code that mixes up the two draws a different picture. At 237 pixels of 16 bits a row
        // takes 478 bytes.
        view.pitch = w * static_cast<int>(format.dwRGBBitCount / 8) + 4;
        view.format = format;
        memory.assign(static_cast<size_t>(view.pitch) * h, 0);
        // The view points into memory. Moving a Surface keeps that true, since the vector's buffer
        // moves along; a copy's view would still point into the source.
        view.bits = memory.data();
    }
    void Set(int x, int y, uint32_t argb) {
        const RasterPixelFormat f = RasterPixelFormatOf(view.format);
        raster_detail::WritePixel(
            f, view.bits + y * view.pitch + x * raster_detail::BytesPerPixel(f), argb);
    }
};

// A small linear generator with an explicit state, so a seed gives the same scene in every run and
// a failure can be repeated.
struct Rng {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after few steps, so they are dropped and 24 bits
        // remain.
        return state >> 8;
    }
    // 24 bits fit a float exactly, so dividing by 2 to the 24th gives 0 up to just below 1.
    float Unit() { return static_cast<float>(Next()) / 16777216.0f; }
    float In(float lo, float hi) { return lo + (hi - lo) * Unit(); }
};

// Where the texels have alpha; alpha 0 everywhere else.
enum class Shape {
    Crown,    // an ellipse over a trunk, one run a row, alphas from 1 up
    Edges,    // only the outermost rows and columns: what clamping repeats
    Stripes,  // several runs a row, and rows with none
    Speckle,  // lone texels
};

Surface MakeTexture(Shape shape, int w, int h, const DDPIXELFORMAT& format) {
    Surface s(w, h, format);
    Rng rng{static_cast<uint32_t>(w * 31 + h + static_cast<int>(shape))};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            bool live = false;
            switch (shape) {
                case Shape::Crown: {
                    // The ellipse is centred at half the width and 0.4 of the height. For a
                    // texture 32 wide its half-width is 13.44 texels. The trunk starts below 0.7
                    // of the height.
                    const float dx = (x + 0.5f - w / 2.0f) / (0.42f * w);
                    const float dy = (y + 0.5f - 0.4f * h) / (0.35f * h);
                    live = dx * dx + dy * dy <= 1 ||
                           (y > 0.7f * h && std::abs(x + 0.5f - w / 2.0f) < 0.08f * w);
                    break;
                }
                case Shape::Edges:
                    live = x == 0 || y == 0 || x == w - 1 || y == h - 1;
                    break;
                case Shape::Stripes:
                    // Runs are 3 texels wide and repeat every 12, shifting with the row: row 0 has
                    // 0 to 2 and 12 to 14, row 1 has 3 to 5. Rows 2, 7, 12 and so on stay empty.
                    live = y % 5 != 2 && (x / 3) % 4 == y % 3;
                    break;
                case Shape::Speckle:
                    live = rng.Next() % 23 == 0;
                    break;
            }
            // Low alphas sit at the references the cases test with.
            const uint32_t alpha = live ? 1 + rng.Next() % 255 : 0;
            // Texels with alpha 0 get a random colour too, so a pixel wrongly kept or lost near
            // them is likely to change the frame.
            s.Set(x, y, alpha << 24 | (rng.Next() & 0xFFFFFF));
        }
    }
    return s;
}

RasterVertex Vertex(Rng& rng, float x, float y, float rhw, float u, float v) {
    RasterVertex out;
    out.sx = x;
    out.sy = y;
    out.sz = rng.Unit();
    out.rhw = rhw;
    out.r = rng.Unit();
    out.g = rng.Unit();
    out.b = rng.Unit();
    out.a = rng.Unit();
    out.sr = rng.Unit();
    out.sg = rng.Unit();
    out.sb = rng.Unit();
    out.tu = u;
    out.tv = v;
    return out;
}

// Triangles of every kind the trim must survive, in turn: large ones with u
// and v beyond 0..1, magnified, minified, slivers nearly edge-on, and strong
// perspective.
std::vector<RasterVertex> RandomTriangles(int w, int h, int count, uint32_t seed) {
    Rng rng{seed};
    std::vector<RasterVertex> out;
    for (int i = 0; i < count; ++i) {
        // Centres may lie up to 20 pixels outside the target, so some triangles are cut by its
        // edges.
        const float cx = rng.In(-20, w + 20.0f), cy = rng.In(-20, h + 20.0f);
        float x[3], y[3], rhw[3], u[3], v[3];
        float size = rng.In(20, 1.5f * w), uvLo = -0.6f, uvHi = 1.6f;
        float rhwLo = 0.2f, rhwHi = 2.0f;
        // Kinds 0 and 3 take the default ranges; kind 3 is bent into a sliver further down. With
        // 160 triangles there are 32 of each kind.
        switch (i % 5) {
            case 1:  // magnified
                uvLo = rng.In(-0.1f, 0.8f);
                // The corners span at most 0.15 of the texture, about 5 texels at a width of 32,
                // stretched over a large triangle.
                uvHi = uvLo + 0.15f;
                break;
            case 2:  // minified
                size = rng.In(10, 60);
                uvLo = -3;
                uvHi = 4;
                break;
            case 4:  // perspective
                // Corner values between 0.001 and 2 can differ by a factor of 2000, which bends u
                // and v strongly along a span.
                rhwLo = 0.001f;
                break;
            default:
                break;
        }
        for (int k = 0; k < 3; ++k) {
            x[k] = cx + rng.In(-size, size) / 2;
            y[k] = cy + rng.In(-size, size) / 2;
            rhw[k] = rng.In(rhwLo, rhwHi);
            u[k] = rng.In(uvLo, uvHi);
            v[k] = rng.In(uvLo, uvHi);
        }
        if (i % 5 == 3) {  // a sliver: the third corner just off the line of the others
            const float f = rng.Unit(), off = rng.In(-0.6f, 0.6f);
            const float dx = x[1] - x[0], dy = y[1] - y[0];
            // The small addend keeps the division below defined when the first two corners
            // coincide.
            const float len = std::sqrt(dx * dx + dy * dy) + 1e-3f;
            // Goes the fraction f along the first edge, then up to 0.6 pixels at right angles to
            // it, so spans are very short or missing.
            x[2] = x[0] + dx * f - dy / len * off;
            y[2] = y[0] + dy * f + dx / len * off;
        }
        for (int k = 0; k < 3; ++k) {
            out.push_back(Vertex(rng, x[k], y[k], rhw[k], u[k], v[k]));
        }
    }
    return out;
}

// The common starting state: blended, clamped, linear filtering, passing alpha 8 and up. Each case
// changes just what its name speaks of.
RasterState TreeState() {
    RasterState s;
    s.minFilter = s.magFilter = RasterFilter::Linear;
    s.colorArg2 = kRasterArgDiffuse;
    s.addressU = s.addressV = RasterAddress::Clamp;
    s.alphaTestEnable = true;
    s.alphaFunc = RasterCompare::GreaterEqual;
    s.alphaRef = 8;
    s.alphaBlendEnable = true;
    s.srcBlend = RasterBlend::SrcAlpha;
    s.destBlend = RasterBlend::InvSrcAlpha;
    return s;
}

struct Case {
    const char* name;
    Shape shape;
    DDPIXELFORMAT format;
    RasterState state;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    const auto add = [&](const char* name, Shape shape, const DDPIXELFORMAT& format, auto change) {
        RasterState s = TreeState();
        change(s);
        cases.push_back({name, shape, format, s});
    };
    add("tree", Shape::Crown, kA8R8G8B8, [](RasterState&) {});
    add("edges", Shape::Edges, kA8R8G8B8, [](RasterState& s) { s.alphaRef = 1; });
    add("stripes, point", Shape::Stripes, kA8R8G8B8, [](RasterState& s) {
        s.minFilter = s.magFilter = RasterFilter::Point;
        // Not equal to 0 accepts the same alphas as greater than 0, but takes the other comparison
        // through the trim's decision.
        s.alphaFunc = RasterCompare::NotEqual;
        s.alphaRef = 0;
    });
    add("speckle, mixed filters, modulated alpha", Shape::Speckle, kA8R8G8B8, [](RasterState& s) {
        // Magnification stays linear, so the reach of a texel depends on which of the two filters
        // a triangle uses.
        s.minFilter = RasterFilter::Point;
        s.alphaOp = RasterTextureOp::Modulate;
        s.alphaArg2 = kRasterArgDiffuse;
        s.alphaFunc = RasterCompare::Greater;
        s.alphaRef = 0;
    });
    // Alpha 0 passes here as well, so nothing may be trimmed even where the texture is empty.
    add("greater-equal 0 keeps all", Shape::Crown, kA8R8G8B8,
        [](RasterState& s) { s.alphaRef = 0; });
    add("factor blend, rejected", Shape::Crown, kA8R8G8B8, [](RasterState& s) {
        s.alphaOp = RasterTextureOp::BlendFactorAlpha;
        s.alphaArg2 = kRasterArgTFactor;
        s.textureFactor = 0x80FFFFFFu;  // alpha 64 where the texture's is 0
        s.alphaFunc = RasterCompare::Greater;
        s.alphaRef = 64;
    });
    // The same blend gives 64 on empty texels, but now 64 passes. Together with the case before,
    // this catches a trim that looks at the texture's alpha alone and ignores the stage.
    add("factor blend, passed", Shape::Edges, kA8R8G8B8, [](RasterState& s) {
        s.alphaOp = RasterTextureOp::BlendFactorAlpha;
        s.alphaArg2 = kRasterArgTFactor;
        s.textureFactor = 0x80FFFFFFu;
        s.alphaRef = 64;
    });
    add("one-bit alpha, z written", Shape::Stripes, kA1R5G5B5, [](RasterState& s) {
        // One bit of alpha gives fully clear or fully opaque texels, so a reference of 1 separates
        // the two.
        s.alphaRef = 1;
        s.alphaBlendEnable = false;
    });
    add("general stage, specular", Shape::Edges, kA8R8G8B8, [](RasterState& s) {
        s.colorOp = RasterTextureOp::Add;
        s.alphaOp = RasterTextureOp::Modulate2X;
        s.alphaArg2 = kRasterArgDiffuse;
        s.specularEnable = true;
        s.srcBlend = RasterBlend::One;
        s.destBlend = RasterBlend::One;
    });
    // The format has no alpha bits and its texels count as opaque, so the trim has nothing to
    // remove.
    add("no alpha in the texture", Shape::Crown, kX8R8G8B8, [](RasterState&) {});
    return cases;
}

enum class Lanes { Avx512, Avx2, Reference };

// Allowing AVX-512 allows AVX2 too, while Reference turns both off and leaves the plain path.
void AllowLanes(Lanes lanes) {
    raster_detail::AllowAvx2(lanes != Lanes::Reference);
    raster_detail::AllowAvx512(lanes == Lanes::Avx512);
}

struct Frame {
    Surface color, depth;
    Frame(int w, int h, const DDPIXELFORMAT& format, DWORD zBits)
        : color(w, h, format), depth(w, h, ZBufferFormat(zBits, zBits == 32 ? 8 : 0)) {}
};

// Makes a new rasterizer for each frame, so nothing queued or cached by one configuration carries
// over to the next.
void Draw(Frame& f, const Case& c, const RasterTexture& tex, const std::vector<RasterVertex>& v,
          int threads, bool deferred) {
    RasterTarget target;
    target.color = f.color.view;
    target.depth = f.depth.view;
    target.scissor = RECT{0, 0, f.color.view.width, f.color.view.height};
    Rasterizer r(threads);
    r.SetDeferred(deferred);
    r.Clear(target, nullptr, 0, true, 0xFF406080u, true, 1.0f);
    // In halves, so later triangles meet a z-buffer and colours to blend over.
    const size_t half = v.size() / 6 * 3;
    // For 480 vertices each half has 240, which is 80 whole triangles; dividing by 6 before
    // multiplying by 3 keeps a triangle from being split.
    r.DrawTriangles(target, c.state, &tex, v.data(), half);
    r.DrawTriangles(target, c.state, &tex, v.data() + half, v.size() - half);
    // Deferred triangles may still be queued here, and the caller compares the memory as soon as
    // this returns.
    r.FlushAll();
}

TEST(RasterAlphaTrim, TrimmedFramesAreTheUntrimmedOnes) {
    // Neither size is a multiple of 8 or 16, so full-width spans leave a remainder after the
    // vector steps.
    constexpr int kW = 237, kH = 171;
    std::vector<Lanes> lanes = {Lanes::Reference};
    if (raster_detail::HasAvx2()) {
        lanes.push_back(Lanes::Avx2);
    }
    if (raster_detail::HasAvx512()) {
        lanes.push_back(Lanes::Avx512);
    }
    // With no minimum length, short spans go through the trim as well, and slivers and small
    // triangles test it too.
    raster_testing::SetAlphaTrimMinSpan(0);
    for (const Case& c : Cases()) {
        // Textures of 32 by 24 and 53 by 39: one width is a power of two, the other is not.
        for (const int size : {32, 53}) {
            const Surface texture = MakeTexture(c.shape, size, size * 3 / 4, c.format);
            RasterTexture tex;
            // Shares the texture's memory, so texture must live as long as tex is drawn with.
            tex.levels[0] = texture.view;
            tex.levelCount = 1;
            const std::vector<RasterVertex> v =
                RandomTriangles(kW, kH, 160, static_cast<uint32_t>(size));
            // 32-bit and 16-bit targets have kernels of their own.
            for (const auto& [format, zBits] :
                 {std::pair{kX8R8G8B8, 16u}, std::pair{kX8R8G8B8, 32u}, std::pair{kR5G6B5, 16u}}) {
                // One reference serves all lane and thread combinations for this target. The
                // switches are set just before it because the previous round left others behind.
                Frame reference(kW, kH, format, zBits);
                AllowLanes(Lanes::Reference);
                raster_detail::AllowAlphaTrim(false);
                Draw(reference, c, tex, v, 1, false);
                raster_detail::AllowAlphaTrim(true);
                for (const Lanes l : lanes) {
                    for (const int threads : {1, 3}) {
                        SCOPED_TRACE(testing::Message()
                                     << c.name << ", texture " << size << ", target "
                                     << format.dwRGBBitCount << ", z " << zBits << ", lanes "
                                     << static_cast<int>(l) << ", threads " << threads);
                        AllowLanes(l);
                        Frame f(kW, kH, format, zBits);
                        Draw(f, c, tex, v, threads, threads > 1);
                        EXPECT_EQ(f.color.memory, reference.color.memory);
                        // Depth is compared as well, since a lost pixel can leave the colour
                        // unchanged and still miss its depth write.
                        EXPECT_EQ(f.depth.memory, reference.depth.memory);
                    }
                }
            }
        }
    }
    AllowLanes(Lanes::Avx512);
    raster_testing::SetAlphaTrimMinSpan(-1);
}

}  // namespace
