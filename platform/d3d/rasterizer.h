// The software rasteriser behind the Direct3D 7 device: screen-space triangles
// (already transformed, lit and clipped against the near plane by the device)
// drawn into a render target and z-buffer in their own pixel formats.
//
// What the device keeps: transforms, lighting, culling, near-plane clipping,
// primitive assembly and the render-state bookkeeping. What this keeps:
// viewport (scissor) clipping with a guard band, the top-left fill rule,
// perspective-correct interpolation, texture sampling with mip levels, the
// stage-0 colour and alpha operations, alpha test, z test and blending.
//
// Threads: a Rasterizer splits each large draw over its threads by bands of
// rows. Deferred (the device's way), it queues a frame's draws and clears and
// runs them all in one pass over bands of rows at Flush; the device calls
// Flush from its surface access observer (platform/ddraw/surface_access.h),
// so every Lock, Blt and Flip still sees every earlier draw.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/ddraw/surface_access.h"

// The enumerations below carry the numbers of the Direct3D 7 constants of the
// same meaning, so the device can pass render-state values through a cast.
// A value outside the listed ones acts as the one noted at each enumeration.

// D3DCMP_*. Unknown: Always.
enum class RasterCompare : uint32_t {
    Never = 1,
    Less = 2,
    Equal = 3,
    LessEqual = 4,
    Greater = 5,
    NotEqual = 6,
    GreaterEqual = 7,
    Always = 8,
};

// D3DBLEND_*. Unknown: One. SrcAlphaSat is min(As, 1 - Ad) on colour, 1 on alpha.
enum class RasterBlend : uint32_t {
    Zero = 1,
    One = 2,
    SrcColor = 3,
    InvSrcColor = 4,
    SrcAlpha = 5,
    InvSrcAlpha = 6,
    DestAlpha = 7,
    InvDestAlpha = 8,
    DestColor = 9,
    InvDestColor = 10,
    SrcAlphaSat = 11,
};

// D3DTOP_*. Unknown: SelectArg1.
enum class RasterTextureOp : uint32_t {
    Disable = 1,
    SelectArg1 = 2,
    SelectArg2 = 3,
    Modulate = 4,
    Modulate2X = 5,
    Modulate4X = 6,
    Add = 7,
    AddSigned = 8,
    Subtract = 10,
    BlendDiffuseAlpha = 12,
    BlendTextureAlpha = 13,
    BlendFactorAlpha = 14,
};

// D3DTA_* (the selector bits; the modifier flags COMPLEMENT 0x10 and
// ALPHAREPLICATE 0x20 are honoured too). Unknown selector: Diffuse.
// Stage 0's Current is the diffuse colour. With no texture bound, stage 0
// passes the diffuse colour and alpha through whatever the operations are
// (untextured materials, shadows with a diffuse alpha); specular is still added.
enum RasterTextureArg : uint32_t {
    kRasterArgDiffuse = 0,
    kRasterArgCurrent = 1,
    kRasterArgTexture = 2,
    kRasterArgTFactor = 3,
    kRasterArgSpecular = 4,
    kRasterArgSelectMask = 0x0F,
    kRasterArgComplement = 0x10,
    kRasterArgAlphaReplicate = 0x20,
};

// D3DTFN_* / D3DTFG_* (both use 1 point, 2 linear). Unknown: Linear.
enum class RasterFilter : uint32_t {
    Point = 1,
    Linear = 2,
};

// D3DTFP_*. Unknown: Linear.
enum class RasterMipFilter : uint32_t {
    None = 1,
    Point = 2,
    Linear = 3,
};

// D3DTADDRESS_*. Unknown: Wrap.
enum class RasterAddress : uint32_t {
    Wrap = 1,
    Mirror = 2,
    Clamp = 3,
};

// D3DSHADE_*. Flat takes the colours of each triangle's first vertex.
enum class RasterShade : uint32_t {
    Flat = 1,
    Gouraud = 2,
};

// Pixel formats drawn into and sampled from, recognised from a DDPIXELFORMAT
// by bit count and masks.
enum class RasterPixelFormat : uint8_t {
    Unsupported,
    R5G6B5,
    X1R5G5B5,
    A1R5G5B5,
    X8R8G8B8,
    A8R8G8B8,
};
RasterPixelFormat RasterPixelFormatOf(const DDPIXELFORMAT& format);

// A z-buffer layout: 16 bits in 16-bit words, or any mask of a 32-bit word
// (24 bits over 8 stencil bits, 32 bits). Bits outside the mask (stencil)
// are kept on write. Depth is sz scaled to the mask's largest value.
struct RasterZFormat {
    uint32_t bytes = 0;  // 0: not a z format this rasteriser can use
    uint32_t mask = 0;
    uint32_t shift = 0;
    uint32_t maxValue = 0;
};
RasterZFormat RasterZFormatOf(const DDPIXELFORMAT& format);

// Where a draw lands. The views are borrowed: their memory must stay valid and
// unlocked-by-others for the length of each call.
struct RasterTarget {
    base_pixels::PixelBuffer color;  // one of the RasterPixelFormat formats, or nothing is drawn
    base_pixels::PixelBuffer depth;  // bits nil: no z-buffer (z test and write are then off)
    // Pixels outside it are never touched: the viewport. Right and bottom are
    // exclusive; it is cut to the colour (and z) surface's size.
    RECT scissor{};
};

// Mip levels, largest first, each a full surface in R5G6B5, X1R5G5B5,
// A1R5G5B5, X8R8G8B8 or A8R8G8B8 (formats without alpha sample as alpha 1).
// Sizes need not be powers of two nor halve exactly; a level in another
// format, with no memory or a zero size ends the chain there. No levels:
// drawn as untextured.
struct RasterTexture {
    static constexpr int kMaxLevels = 16;
    base_pixels::PixelBuffer levels[kMaxLevels]{};
    int levelCount = 0;
};

struct RasterState {
    bool zEnable = true;
    bool zWriteEnable = true;
    RasterCompare zFunc = RasterCompare::LessEqual;

    bool alphaTestEnable = false;
    RasterCompare alphaFunc = RasterCompare::Always;
    uint32_t alphaRef = 0;  // 0..255, compared with the final fragment alpha in 0..255

    bool alphaBlendEnable = false;
    RasterBlend srcBlend = RasterBlend::One;
    RasterBlend destBlend = RasterBlend::Zero;

    RasterShade shade = RasterShade::Gouraud;
    bool specularEnable = false;          // adds the vertex specular colour after stage 0
    uint32_t textureFactor = 0xFFFFFFFF;  // ARGB

    RasterTextureOp colorOp = RasterTextureOp::Modulate;
    uint32_t colorArg1 = kRasterArgTexture;
    uint32_t colorArg2 = kRasterArgCurrent;
    RasterTextureOp alphaOp = RasterTextureOp::SelectArg1;
    uint32_t alphaArg1 = kRasterArgTexture;
    uint32_t alphaArg2 = kRasterArgCurrent;

    RasterFilter minFilter = RasterFilter::Point;
    RasterFilter magFilter = RasterFilter::Point;
    RasterMipFilter mipFilter = RasterMipFilter::None;
    float lodBias = 0.0f;  // in mip levels, added to the per-pixel level
    RasterAddress addressU = RasterAddress::Wrap;
    RasterAddress addressV = RasterAddress::Wrap;
};

// One screen-space vertex. sx, sy in pixels (pixel centres at .5), sz 0..1
// (clamped), rhw = 1/w (> 0; drives perspective-correct interpolation of the
// colours and texture coordinates). Colours are 0..1 floats (clamped).
struct RasterVertex {
    float sx = 0, sy = 0, sz = 0, rhw = 1;
    float r = 1, g = 1, b = 1, a = 1;  // diffuse
    float sr = 0, sg = 0, sb = 0;      // specular
    float tu = 0, tv = 0;
};

// Screen coordinates may lie anywhere (any finite value): triangles reaching
// more than kRasterGuardBand pixels past the target are clipped against that
// band here, so no fixed-point value overflows. Triangles with a NaN or
// infinite coordinate, or rhw <= 0, are dropped.
constexpr float kRasterGuardBand = 16384.0f;

// The processors this process may run on (its affinity mask), at least 1.
int UsableProcessors();

// The hardware-flagged device's thread count: VELMORA_RENDER_THREADS when it
// holds a whole number from 1 to 64, else UsableProcessors().
int RenderThreadsSetting();

class Rasterizer {
  public:
    // threadCount 0: UsableProcessors(). The software device uses 1, the
    // hardware-flagged one RenderThreadsSetting().
    explicit Rasterizer(int threadCount = 1);
    ~Rasterizer();
    Rasterizer(const Rasterizer&) = delete;
    Rasterizer& operator=(const Rasterizer&) = delete;

    // Not while a draw of this object runs (draws are on the caller's thread).
    void SetThreadCount(int threadCount);
    int ThreadCount() const;

    // Deferred: draws and clears are queued (the vertices copied) and run at
    // the next Flush/FlushAll, or when a draw goes to another target; the
    // memory of the target and textures must stay until then. Off: each
    // call is finished when it returns.
    void SetDeferred(bool deferred);

    // Draws count / 3 triangles (a list: vertices 0-1-2, 3-4-5, ...) of either
    // winding; texture nil or without levels: untextured. keepAlive is held
    // until the draw has run (the owner of the texture memory, deferred).
    void DrawTriangles(const RasterTarget& target, const RasterState& state,
                       const RasterTexture* texture, const RasterVertex* vertices, size_t count,
                       std::shared_ptr<const void> keepAlive = nullptr);

    // Fills rects (right/bottom exclusive, cut to the scissor) of the colour
    // with argb and/or of the z-buffer with z (0..1, stencil bits set to 0).
    // rects nil: the whole scissor.
    void Clear(const RasterTarget& target, const RECT* rects, size_t rectCount, bool clearColor,
               uint32_t argb, bool clearZ, float z);

    // Finish every draw into memory starting at bits (a colour or z view's
    // bits), or every draw at all. Call from the surface access observer.
    void Flush(const uint8_t* bits);
    void FlushAll();
    // Deferred: starts the queued work on the other threads and returns, so
    // the caller can make the next frame's draws while this one is drawn.
    // The next Flush, FlushAll or Submit (or a draw to another target)
    // finishes it first.
    void Submit();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---- Shared between the rasteriser's own source files ----------------------
// (not for the device)

namespace raster_detail {

// Attributes interpolated across a triangle, each premultiplied by rhw except z.
enum Attribute : int {
    kAttrZ,
    kAttrQ,  // rhw
    kAttrU,
    kAttrV,
    kAttrR,
    kAttrG,
    kAttrB,
    kAttrA,
    kAttrSR,
    kAttrSG,
    kAttrSB,
    kAttrCount,
};

// A triangle set up for drawing: integer edge functions in 1/16 pixel and
// attribute planes f(x, y) = f0 + fx * (x - ox) + fy * (y - oy) over pixel
// centres.
struct TriangleSetup {
    int64_t edgeA[3]{};      // per pixel step in x (already scaled by 16)
    int64_t edgeB[3]{};      // per pixel step in y
    int64_t edgeC[3]{};      // value at the centre of pixel (0, 0), fill-rule bias included
    int yMin = 0, yMax = 0;  // rows, inclusive/exclusive, cut to the scissor
    int xMin = 0, xMax = 0;
    double ox = 0, oy = 0;
    double f0[kAttrCount]{};
    double fx[kAttrCount]{};
    double fy[kAttrCount]{};
};

// What the sampling kernels need of a draw's levels, as lanes indexed by
// level number (built per draw by PrepareSampling; rasterizer_texture.cpp).
struct SamplingTables {
    int32_t width[RasterTexture::kMaxLevels]{}, height[RasterTexture::kMaxLevels]{};
    int32_t pitch[RasterTexture::kMaxLevels]{};
    float fw[RasterTexture::kMaxLevels]{}, fh[RasterTexture::kMaxLevels]{};
    int64_t offset[RasterTexture::kMaxLevels]{};  // of each level's bits from level 0's
    // Every level's format, or Unsupported when they differ.
    RasterPixelFormat shared = RasterPixelFormat::Unsupported;
    bool wide = false;  // SampleTextureAvx512 takes the draw
    bool mip = false;   // ... reading more levels than the first
    // How it addresses each axis: clamped, wrapped on powers of two (a mask),
    // wrapped on other sizes, mirrored.
    enum Axis : uint8_t { kClamp, kWrapMask, kWrap, kMirror };
    Axis axisU = kClamp, axisV = kClamp;
};

// What the span code needs of one draw, resolved once.
struct TextureLevel {
    const uint8_t* bits = nullptr;
    int32_t pitch = 0;
    int32_t width = 0, height = 0;
    RasterPixelFormat format = RasterPixelFormat::Unsupported;
    bool pow2 = false;  // both sides powers of two: wrapping is a mask
};

struct DrawContext;

// One row's pixels [x0, x1) of a triangle.
struct SpanRow {
    int y = 0, x0 = 0, x1 = 0;
};
// The rows ShadeRows hands a span kernel at a time.
constexpr int kSpanRows = 16;
using SpanRowsKernel = void (*)(const DrawContext& context, const TriangleSetup& tri,
                                const SpanRow* rows, int rowCount);

// What the span code works out of a draw's state once (PrepareSpans), and
// the kernel for the rows of its triangles; rows nil: ShadeSpan, a row at a
// time.
struct SpanPlan {
    SpanRowsKernel rows = nullptr;
    // Stage 0 is MODULATE(TEXTURE, DIFFUSE) with the texture's or the
    // factor-blended alpha, no specular: the layer's textured draws.
    bool fastStage = false;
    bool factorBlend = false;  // stage-0 alpha Mul255(ta, fa) + factorRest, else ta
    uint32_t fa = 0, factorRest = 0;
    bool alphaRange = true;  // pass: alphaLo <= a <= alphaHi; else a != alphaRef
    uint32_t alphaLo = 0, alphaHi = 255, alphaRef = 0;
    bool lessEqual = true;  // the z test, else Less
    bool zWrite = false;
    bool x8 = false;
};

struct AlphaLive;

struct DrawContext {
    uint8_t* color = nullptr;
    int32_t colorPitch = 0;
    RasterPixelFormat colorFormat = RasterPixelFormat::Unsupported;
    uint8_t* depth = nullptr;
    int32_t depthPitch = 0;
    RasterZFormat zFormat{};
    int scissorLeft = 0, scissorTop = 0, scissorRight = 0, scissorBottom = 0;
    bool zTest = false, zWrite = false;
    RasterState state{};
    TextureLevel levels[RasterTexture::kMaxLevels]{};
    int levelCount = 0;  // 0: untextured
    SamplingTables sampling;
    SpanPlan span;
    // Set when spans may be trimmed to the texels of non-zero alpha (PrepareAlphaLive).
    std::shared_ptr<const AlphaLive> alphaLive;
};

// Fills context.sampling (the levels and state resolved).
void PrepareSampling(DrawContext& context);
// Fills context.span (after PrepareSampling).
void PrepareSpans(DrawContext& context);

// ---- Trimming spans to where the alpha test can pass (rasterizer_alpha_live.cpp)
// For a draw whose alpha test drops every pixel that reads only texels of
// alpha 0 (one level read, clamped, an alpha stage that makes such a pixel's
// alpha a rejected constant): sets context.alphaLive. Call after
// PrepareSampling.
void PrepareAlphaLive(DrawContext& context);
// Narrows [x0, x1) of row y to the pixels whose texels may have non-zero
// alpha, conservatively; false when none may. context.alphaLive must be set.
bool TrimToAlphaLive(const DrawContext& context, const TriangleSetup& tri, int y, int& x0, int& x1);
// The same for rows of one triangle: [begin[i], end[i]) of each row's
// [x0, x1), empty when none may; the whole rows when the draw is not trimmed.
void TrimRowsToAlphaLive(const DrawContext& context, const TriangleSetup& tri, const SpanRow* rows,
                         int count, int* begin, int* end);
// Tests compare trimmed and untrimmed frames (not while a draw is prepared).
void AllowAlphaTrim(bool allowed);

// Shades the pixels [x0, x1) of row y of a set-up triangle.
void ShadeSpan(const DrawContext& context, const TriangleSetup& tri, int y, int x0, int x1);

// Samples the texture at up to kSpanChunk pixels: u, v in texture
// coordinates, lod in levels (bias included); out ARGB. live nil: every pixel.
constexpr int kSpanChunk = 64;
void SampleTexture(const DrawContext& context, int count, const float* u, const float* v,
                   const float* lod, const uint8_t* live, uint32_t* out);

// 16-bit pixels to ARGB8888 by table: the high byte's and the low byte's
// contributions do not overlap, so decoding is two loads and an or.
using DecodeTable = std::array<std::array<uint32_t, 256>, 2>;  // [0] low byte, [1] high byte
extern const DecodeTable kDecode565;
extern const DecodeTable kDecode1555;  // alpha from bit 15
extern const DecodeTable kDecode555;   // alpha 255
// The same with the channels spread one per 16-bit lane (B, R, G, A from the
// bottom), the form the bilinear filter works in.
using LaneTable = std::array<std::array<uint64_t, 256>, 2>;
extern const LaneTable kLanes565;
extern const LaneTable kLanes1555;
extern const LaneTable kLanes555;

// Pixel read/write in the formats, as ARGB8888 (inline: they sit in the
// inner loops).
inline int BytesPerPixel(RasterPixelFormat format) {
    switch (format) {
        case RasterPixelFormat::R5G6B5:
        case RasterPixelFormat::X1R5G5B5:
        case RasterPixelFormat::A1R5G5B5:
            return 2;
        case RasterPixelFormat::X8R8G8B8:
        case RasterPixelFormat::A8R8G8B8:
            return 4;
        default:
            return 0;
    }
}

inline uint32_t ReadPixel(RasterPixelFormat format, const uint8_t* p) {
    switch (format) {
        case RasterPixelFormat::R5G6B5:
            return kDecode565[1][p[1]] | kDecode565[0][p[0]];
        case RasterPixelFormat::X1R5G5B5:
            return kDecode555[1][p[1]] | kDecode555[0][p[0]];
        case RasterPixelFormat::A1R5G5B5:
            return kDecode1555[1][p[1]] | kDecode1555[0][p[0]];
        case RasterPixelFormat::X8R8G8B8: {
            uint32_t v = 0;
            std::memcpy(&v, p, 4);
            return v | 0xFF000000u;
        }
        case RasterPixelFormat::A8R8G8B8: {
            uint32_t v = 0;
            std::memcpy(&v, p, 4);
            return v;
        }
        default:
            return 0;
    }
}

// Keeps the top bits of each channel, as the surfaces' other writers do.
inline void WritePixel(RasterPixelFormat format, uint8_t* p, uint32_t argb) {
    const uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    switch (format) {
        case RasterPixelFormat::R5G6B5: {
            const uint16_t v = static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
            std::memcpy(p, &v, 2);
            return;
        }
        case RasterPixelFormat::X1R5G5B5:
        case RasterPixelFormat::A1R5G5B5: {
            uint16_t v = static_cast<uint16_t>((r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
            if (format == RasterPixelFormat::X1R5G5B5 || a >= 128) {
                v |= 0x8000;
            }
            std::memcpy(p, &v, 2);
            return;
        }
        case RasterPixelFormat::X8R8G8B8:
        case RasterPixelFormat::A8R8G8B8: {
            const uint32_t v = format == RasterPixelFormat::X8R8G8B8 ? (argb | 0xFF000000u) : argb;
            std::memcpy(p, &v, 4);
            return;
        }
        default:
            return;
    }
}

// ---- Eight-pixel stages for AVX2 processors (rasterizer_avx2.cpp) ----------
// Each returns how many leading items it did (a multiple of eight or four,
// maybe 0); the caller does the rest its own way, with the same results.
bool HasAvx2();
// Tests compare the eight-pixel stages with their references by turning them
// off (not while a draw runs).
void AllowAvx2(bool allowed);
// The SSE2 InterpolateFour of rasterizer_pixels.cpp, eight at a time.
int InterpolateEightAvx2(const float* a, const float* step, const int* at, int count,
                         bool specularEnable, bool textured, bool needLod, const float* derivatives,
                         float lodBias, uint32_t* diffuse, uint32_t* specular, float* u, float* v,
                         float* lod);
// Bilinear taps of one level with clamped or power-of-two wrapped axes.
int PrepareTapsAvx2(int width, int height, bool clampU, bool clampV, int count, const float* u,
                    const float* v, int* x0, int* x1, int* y0, int* y1, uint32_t* ws, uint32_t* wt);
// The bilinear filter over taps of a 32-bit level (opaque: X8R8G8B8).
int BilinearAvx2(const uint8_t* bits, int pitch, bool opaque, int count, const int* x0,
                 const int* x1, const int* y0, const int* y1, const uint32_t* ws,
                 const uint32_t* wt, uint32_t* out);

// ModulateRun of rasterizer_pixels.cpp (the fast stage 0), eight at a time.
int ModulateAvx2(const uint32_t* tex, const uint32_t* diffuse, int count, bool factorBlend,
                 uint32_t fa, uint32_t factorRest, uint32_t* out);
// a + (b - a) * w / 256 per channel, w 0..256 a pixel.
int LerpAvx2(const uint32_t* a, const uint32_t* b, const uint32_t* w, int n, uint32_t* out);
// The whole z stage of TestZ (rasterizer_pixels.cpp) for a 2- or 4-byte
// z-buffer with LessEqual (else Less): values, test and packing of the
// passing pixels of [first, n) to the front of zval and at (pixel i's z is
// z + zStep * i, at[] holds i). Returns how many passed among the pixels
// [first, done) (done: first when zMax does not fit 31 bits).
int ZStageAvx2(int zBytes, bool lessEqual, uint32_t mask, uint32_t shift, double z, double zStep,
               double zMax, const uint8_t* row, int first, int n, uint32_t* zval, int* at,
               int& done);
// The alpha test, z write (4-byte), blend (none, or SRCALPHA / INVSRCALPHA)
// and store of n contiguous pixels of a 32-bit target.
struct DenseStore {
    bool alphaRange = true;  // pass: alphaLo <= a <= alphaHi; else a != alphaRef
    uint32_t alphaLo = 0, alphaHi = 255, alphaRef = 0;
    bool zWrite = false;
    uint32_t zMask = 0, zShift = 0;
    bool blend = false;
    bool x8 = false;
};
int StoreDenseAvx2(const DenseStore& d, const uint32_t* color, const uint32_t* zval, int n,
                   uint8_t* colorRow, uint8_t* depthRow);

// ---- Sixteen-pixel sampling for AVX-512 processors ---------------------------
// (rasterizer_avx512_sample.cpp) Also needs HasAvx2, so AllowAvx2(false)
// turns it off too; tests compare it with the eight-pixel and scalar paths.
bool HasAvx512();
void AllowAvx512(bool allowed);
// SampleTexture for a draw PrepareSampling marked wide: linear min and mag
// filters, the levels it reads in one format.
void SampleTextureAvx512(const DrawContext& context, int count, const float* u, const float* v,
                         const float* lod, const uint8_t* live, uint32_t* out);

// ---- Sixteen-pixel span stages for AVX-512 processors (rasterizer_avx512.cpp)
// The AVX2 stages of the same names, sixteen lanes at a time; they take the
// last partial group with masked lanes and so do the whole count (ZStage:
// unless zMax does not fit 31 bits).
int ZStageAvx512(int zBytes, bool lessEqual, uint32_t mask, uint32_t shift, double z, double zStep,
                 double zMax, const uint8_t* row, int first, int n, uint32_t* zval, int* at,
                 int& done);
int InterpolateSixteenAvx512(const float* a, const float* step, const int* at, int count,
                             bool specularEnable, bool textured, bool needLod,
                             const float* derivatives, float lodBias, uint32_t* diffuse,
                             uint32_t* specular, float* u, float* v, float* lod);
int ModulateAvx512(const uint32_t* tex, const uint32_t* diffuse, int count, bool factorBlend,
                   uint32_t fa, uint32_t factorRest, uint32_t* out);
int StoreDenseAvx512(const DenseStore& d, const uint32_t* color, const uint32_t* zval, int n,
                     uint8_t* colorRow, uint8_t* depthRow);
// The whole span pipeline of the fast stage 0 (MODULATE(TEXTURE, DIFFUSE),
// no specular) into a target of any format, for zBytes 0 (no z test), or 2 and 4
// with Less or LessEqual and a z maximum below 2^31, no blend or the fast
// SRCALPHA / INVSRCALPHA one: the live pixels of several rows go through
// interpolation, sampling and stage 0 together. Nil for other draws.
SpanRowsKernel FastRowsAvx512(int zBytes, bool blend, bool needLod);

// Runs job(data, 0) on the calling thread and lets the idle workers
// (1..threads-1) join it while it runs; returns when all who joined are done.
// A worker may join zero times or more, so a job must take its work from a
// shared counter, and the caller's run must finish whatever is left.
class WorkerPool {
  public:
    explicit WorkerPool(int threads);
    ~WorkerPool();
    int Threads() const { return threads_; }
    void Run(void (*job)(void* data, int worker), void* data);
    // Run in two halves: the workers may start the job at once, while the
    // caller goes on with other things; Wait joins it and returns when it is
    // done. One job at a time: Wait before the next Start or Run.
    void Start(void (*job)(void* data, int worker), void* data);
    void Wait();

  private:
    struct State;
    int threads_ = 1;
    std::unique_ptr<State> state_;
};

}  // namespace raster_detail

namespace raster_testing {
// The rows of a band the threads take at a time (default 16), for tests that
// show the picture does not depend on it. Not while a draw runs.
void SetBandRows(int rows);
// Spans shorter than this are not trimmed to where the alpha test can pass;
// tests trim every span with 0. Negative: the default.
void SetAlphaTrimMinSpan(int pixels);
}  // namespace raster_testing
