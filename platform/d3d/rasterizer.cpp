// Triangle set-up: guard-band clipping, fixed-point edge functions with the
// top-left fill rule, attribute planes, and the split of rows over threads.
#include "platform/d3d/rasterizer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/d3d/polygon_clip.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMORA_PAUSE() _mm_pause()
#else
#define VELMORA_PAUSE() std::this_thread::yield()
#endif

using namespace raster_detail;

namespace {

// A vertex in the form that is linear in screen space, so clipping in screen
// space may interpolate it directly.
struct ClipVertex {
    double x = 0, y = 0;
    double attr[kAttrCount]{};
};

ClipVertex ToClipVertex(const RasterVertex& v) {
    const auto unit = [](float c) { return std::clamp(c, 0.0f, 1.0f) * 255.0; };
    ClipVertex c;
    const double q = v.rhw;
    c.x = v.sx;
    c.y = v.sy;
    c.attr[kAttrZ] = std::clamp(v.sz, 0.0f, 1.0f);
    c.attr[kAttrQ] = q;
    c.attr[kAttrU] = v.tu * q;
    c.attr[kAttrV] = v.tv * q;
    c.attr[kAttrR] = unit(v.r) * q;
    c.attr[kAttrG] = unit(v.g) * q;
    c.attr[kAttrB] = unit(v.b) * q;
    c.attr[kAttrA] = unit(v.a) * q;
    c.attr[kAttrSR] = unit(v.sr) * q;
    c.attr[kAttrSG] = unit(v.sg) * q;
    c.attr[kAttrSB] = unit(v.sb) * q;
    return c;
}

bool Usable(const RasterVertex& v) {
    // x * 0 is 0 for every finite x and NaN for infinities and NaNs, so one
    // compare of the sum checks them all.
    const float zero = v.sx * 0.0f + v.sy * 0.0f + v.sz * 0.0f + v.rhw * 0.0f + v.tu * 0.0f +
                       v.tv * 0.0f + v.r * 0.0f + v.g * 0.0f + v.b * 0.0f + v.a * 0.0f +
                       v.sr * 0.0f + v.sg * 0.0f + v.sb * 0.0f;
    return zero == 0.0f && v.rhw > 0;
}

ClipVertex Lerp(const ClipVertex& a, const ClipVertex& b, double t) {
    ClipVertex c;
    c.x = a.x + (b.x - a.x) * t;
    c.y = a.y + (b.y - a.y) * t;
    for (int i = 0; i < kAttrCount; ++i) {
        c.attr[i] = a.attr[i] + (b.attr[i] - a.attr[i]) * t;
    }
    return c;
}

// One plane of the guard band: keeps side * (coordinate - limit) <= 0.
int ClipAgainst(const ClipVertex* in, int n, ClipVertex* out, bool useY, double limit,
                double side) {
    return d3d_clip::ClipToPlane(
        in, n, out, [&](const ClipVertex& v) { return side * (limit - (useY ? v.y : v.x)); }, Lerp);
}

// std::llround (halves away from zero) without the library call. v lies
// within the guard band in 1/16 pixels, far below 2^52, where v - trunc(v) is
// exact.
int64_t RoundHalfAway(double v) {
    const int64_t t = static_cast<int64_t>(v);
    const double f = v - static_cast<double>(t);
    return t + static_cast<int64_t>(f >= 0.5) - static_cast<int64_t>(f <= -0.5);
}

int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
    int64_t q = a / b;
    if ((a % b) != 0 && a < 0) {
        --q;
    }
    return q;
}

int64_t CeilDiv(int64_t a, int64_t b) {  // b > 0
    return -FloorDiv(-a, b);
}

// Flat shading takes the colours of `flat` (the triangle's first vertex).
// When it returns true every field of t is written: set-up slots are reused
// without clearing.
bool SetUp(const DrawContext& ctx, const ClipVertex* v0, const ClipVertex* v1, const ClipVertex* v2,
           const ClipVertex* flat, TriangleSetup& t) {
    int64_t X[3], Y[3];
    const ClipVertex* v[3] = {v0, v1, v2};
    for (int i = 0; i < 3; ++i) {
        X[i] = RoundHalfAway(v[i]->x * 16.0);
        Y[i] = RoundHalfAway(v[i]->y * 16.0);
    }
    int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    if (area == 0) {
        return false;
    }
    if (area < 0) {
        std::swap(X[1], X[2]);
        std::swap(Y[1], Y[2]);
        std::swap(v[1], v[2]);
        area = -area;
    }
    for (int e = 0; e < 3; ++e) {
        const int a = e, b = (e + 1) % 3;
        const int64_t A = Y[a] - Y[b], B = X[b] - X[a], C = X[a] * Y[b] - Y[a] * X[b];
        const bool topLeft = A > 0 || (A == 0 && B > 0);
        t.edgeA[e] = 16 * A;
        t.edgeB[e] = 16 * B;
        t.edgeC[e] = 8 * A + 8 * B + C - (topLeft ? 0 : 1);
    }
    const int64_t minX = std::min({X[0], X[1], X[2]}), maxX = std::max({X[0], X[1], X[2]});
    const int64_t minY = std::min({Y[0], Y[1], Y[2]}), maxY = std::max({Y[0], Y[1], Y[2]});
    t.xMin = static_cast<int>(std::max<int64_t>(ctx.scissorLeft, FloorDiv(minX, 16)));
    t.xMax = static_cast<int>(std::min<int64_t>(ctx.scissorRight, FloorDiv(maxX, 16) + 1));
    t.yMin = static_cast<int>(std::max<int64_t>(ctx.scissorTop, FloorDiv(minY, 16)));
    t.yMax = static_cast<int>(std::min<int64_t>(ctx.scissorBottom, FloorDiv(maxY, 16) + 1));
    if (t.xMin >= t.xMax || t.yMin >= t.yMax) {
        return false;
    }

    const double x0 = X[0] / 16.0, y0 = Y[0] / 16.0;
    const double dx1 = X[1] / 16.0 - x0, dy1 = Y[1] / 16.0 - y0;
    const double dx2 = X[2] / 16.0 - x0, dy2 = Y[2] / 16.0 - y0;
    const double det = static_cast<double>(area) / 256.0;
    t.ox = x0;
    t.oy = y0;
    // The corners' values first, then the planes in one loop of an even
    // count without branches, which the compiler does two lanes at a time
    // (the same operations in the same order in each lane: the same results).
    constexpr int kPadded = (kAttrCount + 1) & ~1;
    double f0[kPadded] = {}, f1[kPadded] = {}, f2[kPadded] = {};
    const bool flatShade = ctx.state.shade == RasterShade::Flat;
    for (int i = 0; i < kAttrCount; ++i) {
        f0[i] = v[0]->attr[i];
        f1[i] = v[1]->attr[i];
        f2[i] = v[2]->attr[i];
        if (flatShade && i >= kAttrR) {
            // A constant colour still goes through the 1/q of each pixel: give
            // it the same perspective weight as q itself.
            const double c = flat->attr[i] / flat->attr[kAttrQ];
            f0[i] = c * v[0]->attr[kAttrQ];
            f1[i] = c * v[1]->attr[kAttrQ];
            f2[i] = c * v[2]->attr[kAttrQ];
        }
    }
    double fx[kPadded], fy[kPadded];
    for (int i = 0; i < kPadded; ++i) {
        fx[i] = ((f1[i] - f0[i]) * dy2 - (f2[i] - f0[i]) * dy1) / det;
        fy[i] = ((f2[i] - f0[i]) * dx1 - (f1[i] - f0[i]) * dx2) / det;
    }
    std::copy(f0, f0 + kAttrCount, t.f0);
    std::copy(fx, fx + kAttrCount, t.fx);
    std::copy(fy, fy + kAttrCount, t.fy);
    return true;
}

// The pixels [x0, x1) of row y that are inside all three edges.
bool RowSpan(const TriangleSetup& t, int y, int& x0, int& x1) {
    int64_t lo = t.xMin, hi = t.xMax;  // hi exclusive
    for (int e = 0; e < 3; ++e) {
        const int64_t T = t.edgeB[e] * y + t.edgeC[e];
        const int64_t S = t.edgeA[e];
        if (S > 0) {
            lo = std::max(lo, CeilDiv(-T, S));
        } else if (S < 0) {
            hi = std::min(hi, FloorDiv(T, -S) + 1);
        } else if (T < 0) {
            return false;
        }
    }
    if (lo >= hi) {
        return false;
    }
    x0 = static_cast<int>(lo);
    x1 = static_cast<int>(hi);
    return true;
}

// Threads take bands of rows from a counter, so a worker that the system
// holds back delays only the bands it has taken. 16 rows of a wide target's
// colour and z stay in the cache. Tests vary it: the picture must not change.
std::atomic<int> bandRows{16};

int BandRows() {
    return bandRows.load(std::memory_order_relaxed);
}

struct DrawJob {
    const DrawContext* context = nullptr;
    const RasterVertex* vertices = nullptr;
    size_t count = 0;
    int bandRows = BandRows();
    std::atomic<int> nextBand{0};
};

// The screen-space triangle at tv, guard-band clipped and set up: zero or
// more set-ups (a clipped polygon is a fan). Each is built in slot() (a
// set-up is large: it is made where it stays, and a slot is not cleared) and
// handed over by keep() when it has pixels.
template <typename Slot, typename Keep>
void SetUpTriangle(const DrawContext& ctx, const RasterVertex* tv, Slot&& slot, Keep&& keep) {
    const double gl = ctx.scissorLeft - kRasterGuardBand, gr = ctx.scissorRight + kRasterGuardBand;
    const double gt = ctx.scissorTop - kRasterGuardBand, gb = ctx.scissorBottom + kRasterGuardBand;
    if (!Usable(tv[0]) || !Usable(tv[1]) || !Usable(tv[2])) {
        return;
    }
    const ClipVertex tri[3] = {ToClipVertex(tv[0]), ToClipVertex(tv[1]), ToClipVertex(tv[2])};
    bool inside = true;
    for (const ClipVertex& c : tri) {
        inside = inside && c.x >= gl && c.x <= gr && c.y >= gt && c.y <= gb;
    }
    if (inside) {
        if (SetUp(ctx, &tri[0], &tri[1], &tri[2], &tri[0], slot())) {
            keep();
        }
        return;
    }
    // Sutherland-Hodgman against four planes adds at most four vertices.
    ClipVertex poly[2][8];
    std::copy(tri, tri + 3, poly[0]);
    int n = ClipAgainst(poly[0], 3, poly[1], false, gl, -1);
    n = ClipAgainst(poly[1], n, poly[0], false, gr, 1);
    n = ClipAgainst(poly[0], n, poly[1], true, gt, -1);
    n = ClipAgainst(poly[1], n, poly[0], true, gb, 1);
    for (int k = 1; k + 1 < n; ++k) {
        if (SetUp(ctx, &poly[0][0], &poly[0][k], &poly[0][k + 1], &tri[0], slot())) {
            keep();
        }
    }
}

// The rows [rowBegin, rowEnd) of one set-up triangle.
void ShadeRows(const DrawContext& ctx, const TriangleSetup& t, int rowBegin, int rowEnd) {
    const int y1 = std::min(t.yMax, rowEnd);
    if (ctx.span.rows != nullptr) {
        SpanRow rows[kSpanRows];
        int n = 0;
        for (int y = std::max(t.yMin, rowBegin); y < y1; ++y) {
            SpanRow& row = rows[n];
            if (RowSpan(t, y, row.x0, row.x1)) {
                row.y = y;
                if (++n == kSpanRows) {
                    ctx.span.rows(ctx, t, rows, n);
                    n = 0;
                }
            }
        }
        if (n > 0) {
            ctx.span.rows(ctx, t, rows, n);
        }
        return;
    }
    for (int y = std::max(t.yMin, rowBegin); y < y1; ++y) {
        int x0 = 0, x1 = 0;
        if (RowSpan(t, y, x0, x1)) {
            ShadeSpan(ctx, t, y, x0, x1);
        }
    }
}

// Draws the rows [rowBegin, rowEnd) of every triangle, in list order (so
// blending and equal-z ties keep the draw order).
void DrawBand(const DrawJob& job, int rowBegin, int rowEnd) {
    const DrawContext& ctx = *job.context;
    for (size_t i = 0; i + 2 < job.count; i += 3) {
        const RasterVertex* tv = job.vertices + i;
        // A NaN fails both tests and is dropped in the set-up.
        const float minY = std::min({tv[0].sy, tv[1].sy, tv[2].sy});
        const float maxY = std::max({tv[0].sy, tv[1].sy, tv[2].sy});
        if (minY >= rowEnd || maxY < rowBegin - 1) {
            continue;
        }
        TriangleSetup t;
        SetUpTriangle(
            ctx, tv, [&]() -> TriangleSetup& { return t; },
            [&] { ShadeRows(ctx, t, rowBegin, rowEnd); });
    }
}

void RunDrawJob(void* data, int) {
    DrawJob& job = *static_cast<DrawJob*>(data);
    const DrawContext& ctx = *job.context;
    for (;;) {
        const int band = job.nextBand.fetch_add(1, std::memory_order_relaxed);
        const int begin = ctx.scissorTop + band * job.bandRows;
        if (begin >= ctx.scissorBottom) {
            return;
        }
        DrawBand(job, begin, std::min(ctx.scissorBottom, begin + job.bandRows));
    }
}

struct ClearJob {
    const DrawContext* context = nullptr;
    const RECT* rects = nullptr;
    size_t count = 0;
    bool color = false, depth = false;
    uint32_t colorValue = 0;  // in the target's format, repeated to 32 bits for 16-bit pixels
    uint32_t depthValue = 0;
    std::atomic<int> nextChunk{0};
};

// Clears write whole rows: the C library's wide-character fill stores many
// pixels at a time, where a plain loop here stores one.
void Fill32(uint32_t* p, size_t n, uint32_t value) {
    if constexpr (sizeof(wchar_t) == 4) {
        wchar_t w;
        std::memcpy(&w, &value, 4);
        std::wmemset(reinterpret_cast<wchar_t*>(p), w, n);
    } else {
        std::fill(p, p + n, value);
    }
}

void Fill(uint8_t* row, int left, int right, uint32_t value) {
    Fill32(reinterpret_cast<uint32_t*>(row) + left, static_cast<size_t>(right - left), value);
}

void Fill(uint8_t* row, int left, int right, uint16_t value) {
    uint16_t* p = reinterpret_cast<uint16_t*>(row) + left;
    size_t n = static_cast<size_t>(right - left);
    if (n > 0 && (reinterpret_cast<uintptr_t>(p) & 2) != 0) {
        *p++ = value;
        --n;
    }
    Fill32(reinterpret_cast<uint32_t*>(p), n / 2, value * 0x10001u);
    if ((n & 1) != 0) {
        p[n - 1] = value;
    }
}

// The rows [top, bottom) of one rect of a clear, cut to the scissor.
void ClearRows(const ClearJob& job, const RECT& rect, int top, int bottom) {
    const DrawContext& ctx = *job.context;
    const int bpp = BytesPerPixel(ctx.colorFormat);
    const int left = std::max<int>(rect.left, ctx.scissorLeft);
    const int right = std::min<int>(rect.right, ctx.scissorRight);
    top = std::max<int>({static_cast<int>(rect.top), ctx.scissorTop, top});
    bottom = std::min<int>({static_cast<int>(rect.bottom), ctx.scissorBottom, bottom});
    if (left >= right) {
        return;
    }
    for (int y = top; y < bottom; ++y) {
        if (job.color) {
            uint8_t* row = ctx.color + static_cast<ptrdiff_t>(y) * ctx.colorPitch;
            if (bpp == 2) {
                Fill(row, left, right, static_cast<uint16_t>(job.colorValue));
            } else {
                Fill(row, left, right, job.colorValue);
            }
        }
        if (job.depth) {
            uint8_t* row = ctx.depth + static_cast<ptrdiff_t>(y) * ctx.depthPitch;
            if (ctx.zFormat.bytes == 2) {
                Fill(row, left, right, static_cast<uint16_t>(job.depthValue));
            } else {
                Fill(row, left, right, job.depthValue);
            }
        }
    }
}

void RunClearJob(void* data, int) {
    ClearJob& job = *static_cast<ClearJob*>(data);
    const DrawContext& ctx = *job.context;
    // Work is handed out in chunks of kRows scissor rows of each rect.
    constexpr int kRows = 8;
    const int chunks = (ctx.scissorBottom - ctx.scissorTop + kRows - 1) / kRows;
    for (;;) {
        const int index = job.nextChunk.fetch_add(1, std::memory_order_relaxed);
        const size_t r = static_cast<size_t>(index / chunks);
        if (r >= job.count) {
            return;
        }
        const int chunkTop = ctx.scissorTop + (index % chunks) * kRows;
        ClearRows(job, job.rects[r], chunkTop, chunkTop + kRows);
    }
}

bool MakeContext(const RasterTarget& target, const RasterState& state, const RasterTexture* texture,
                 DrawContext& ctx) {
    const base_pixels::PixelBuffer& c = target.color;
    ctx.colorFormat = RasterPixelFormatOf(c.format);
    if (c.bits == nullptr || ctx.colorFormat == RasterPixelFormat::Unsupported || c.width <= 0 ||
        c.height <= 0) {
        return false;
    }
    ctx.color = c.bits;
    ctx.colorPitch = c.pitch;
    ctx.scissorLeft = std::max<int>(0, target.scissor.left);
    ctx.scissorTop = std::max<int>(0, target.scissor.top);
    ctx.scissorRight = std::min<int>(c.width, target.scissor.right);
    ctx.scissorBottom = std::min<int>(c.height, target.scissor.bottom);
    const base_pixels::PixelBuffer& z = target.depth;
    if (z.bits != nullptr) {
        ctx.zFormat = RasterZFormatOf(z.format);
        if (ctx.zFormat.bytes != 0) {
            ctx.depth = z.bits;
            ctx.depthPitch = z.pitch;
            ctx.scissorRight = std::min<int>(ctx.scissorRight, z.width);
            ctx.scissorBottom = std::min<int>(ctx.scissorBottom, z.height);
        }
    }
    if (ctx.scissorLeft >= ctx.scissorRight || ctx.scissorTop >= ctx.scissorBottom) {
        return false;
    }
    ctx.state = state;
    ctx.zTest = ctx.depth != nullptr && state.zEnable;
    ctx.zWrite = ctx.zTest && state.zWriteEnable;
    ctx.levelCount = 0;
    if (texture != nullptr) {
        const int n = std::clamp(texture->levelCount, 0, RasterTexture::kMaxLevels);
        for (int i = 0; i < n; ++i) {
            const base_pixels::PixelBuffer& l = texture->levels[i];
            TextureLevel& out = ctx.levels[i];
            out.format = RasterPixelFormatOf(l.format);
            if (l.bits == nullptr || l.width <= 0 || l.height <= 0 ||
                out.format == RasterPixelFormat::Unsupported) {
                break;
            }
            out.bits = l.bits;
            out.pitch = l.pitch;
            out.width = l.width;
            out.height = l.height;
            out.pow2 = ((l.width & (l.width - 1)) | (l.height & (l.height - 1))) == 0;
            ctx.levelCount = i + 1;
        }
    }
    PrepareSampling(ctx);
    PrepareSpans(ctx);
    PrepareAlphaLive(ctx);
    return true;
}

// Draws below this many bounding-box pixels stay on the calling thread: waking
// the workers costs more than they would save.
constexpr int64_t kThreadedWork = 2048;

// ---- The deferred back end -------------------------------------------------
// Draws and clears are queued in order and run together at the next flush:
// one pass of the threads over bands of rows, each band running every queued
// command on its rows in order, so the picture is the immediate one.

struct Queued {
    bool clear = false;
    DrawContext ctx;
    std::shared_ptr<const void> keepAlive;
    // A draw: its triangles in Queue::vertices, set up in chunks (at the
    // flush, or at once while another frame keeps the workers busy).
    size_t vertexFirst = 0, vertexCount = 0;
    size_t chunkFirst = 0, chunkCount = 0;
    // A clear.
    std::vector<RECT> rects;
    bool color = false, depth = false;
    uint32_t colorValue = 0, depthValue = 0;
};

// A run of a draw's triangles, set up by one thread, with its set-ups sorted
// into the bands they touch (in draw order within each band).
struct SetupChunk {
    size_t command = 0;
    size_t vertexFirst = 0, vertexCount = 0;
    // The first setupCount are this run's; the vector only grows, so its
    // slots are reused from flush to flush.
    std::vector<TriangleSetup> setups;
    size_t setupCount = 0;
    // Per band from row 0 to the draw's last: the first of its entries in
    // binItems; one more at the end.
    std::vector<uint32_t> binStart;
    std::vector<uint16_t> binItems;  // indices into setups
    std::atomic<bool> done{false};
};

struct Queue {
    std::vector<Queued> commands;
    std::vector<RasterVertex> vertices;
    // Grows only, so the set-up buffers are reused from flush to flush.
    std::vector<std::unique_ptr<SetupChunk>> chunks;
    size_t chunkCount = 0;
    int top = 0, bottom = 0;  // rows any command touches
    // Band b is the rows [b * bandRows, (b + 1) * bandRows): fixed for a
    // queue's life, so draws can be sorted into bands as they come.
    int bandRows = 16;
    int firstBand = 0, bandCount = 0;
    // What the threads take: the bands from firstBand in order, the last
    // splitBands of them cut into pieces of pieceRows rows, so the threads
    // run out of work at nearly the same time. Rows are independent: a
    // piece draws every command on its rows in order, as a band does.
    int splitBands = 0, pieces = 1, pieceRows = 16;
    int itemCount = 0;
    std::atomic<size_t> nextChunk{0};
    std::atomic<int> nextItem{0};
};

// Triangles per set-up chunk: enough to keep a thread busy between counter
// steps, few enough to spread a draw over the threads. A clipped triangle is
// at most six set-ups, so an index fits 16 bits.
constexpr size_t kChunkTriangles = 128;

// The last bands of a run (one per thread) go in this many pieces.
constexpr int kPiecesPerBand = 4;

void SetUpChunk(const Queue& q, SetupChunk& chunk) {
    const DrawContext& ctx = q.commands[chunk.command].ctx;
    size_t count = 0;
    const auto slot = [&]() -> TriangleSetup& {
        if (count == chunk.setups.size()) {
            chunk.setups.emplace_back();
        }
        return chunk.setups[count];
    };
    for (size_t i = 0; i + 2 < chunk.vertexCount; i += 3) {
        SetUpTriangle(ctx, &q.vertices[chunk.vertexFirst + i], slot, [&] { ++count; });
    }
    chunk.setupCount = count;
    // A counting sort by band keeps each band's set-ups in draw order.
    const int bandCount = (ctx.scissorBottom + q.bandRows - 1) / q.bandRows;
    chunk.binStart.assign(static_cast<size_t>(bandCount) + 1, 0);
    const auto bands = [&](const TriangleSetup& t, int& first, int& last) {
        first = t.yMin / q.bandRows;
        last = (t.yMax - 1) / q.bandRows;
    };
    for (size_t i = 0; i < count; ++i) {
        int first = 0, last = 0;
        bands(chunk.setups[i], first, last);
        for (int b = first; b <= last; ++b) {
            ++chunk.binStart[static_cast<size_t>(b) + 1];
        }
    }
    for (size_t b = 1; b < chunk.binStart.size(); ++b) {
        chunk.binStart[b] += chunk.binStart[b - 1];
    }
    chunk.binItems.resize(chunk.binStart.back());
    for (size_t i = 0; i < count; ++i) {
        int first = 0, last = 0;
        bands(chunk.setups[i], first, last);
        for (int b = first; b <= last; ++b) {
            // binStart[b] runs ahead as band b fills; shifted back below.
            chunk.binItems[chunk.binStart[static_cast<size_t>(b)]++] = static_cast<uint16_t>(i);
        }
    }
    for (size_t b = chunk.binStart.size() - 1; b > 0; --b) {
        chunk.binStart[b] = chunk.binStart[b - 1];
    }
    chunk.binStart[0] = 0;
}

// The rows [rowBegin, rowEnd) of band `band`.
void RunBand(const Queue& q, int band, int rowBegin, int rowEnd) {
    const int begin = std::max(q.top, rowBegin);
    const int end = std::min(q.bottom, rowEnd);
    if (begin >= end) {
        return;
    }
    for (const Queued& c : q.commands) {
        if (c.clear) {
            ClearJob job;
            job.context = &c.ctx;
            job.color = c.color;
            job.depth = c.depth;
            job.colorValue = c.colorValue;
            job.depthValue = c.depthValue;
            for (const RECT& r : c.rects) {
                ClearRows(job, r, begin, end);
            }
            continue;
        }
        for (size_t k = c.chunkFirst; k < c.chunkFirst + c.chunkCount; ++k) {
            const SetupChunk& chunk = *q.chunks[k];
            // Taken by a thread that is still at it: its work is short, but
            // the system may have stopped that thread, and spinning here
            // would keep it stopped when the processors are all busy.
            for (int i = 0; !chunk.done.load(std::memory_order_acquire); ++i) {
                if (i < 256) {
                    VELMORA_PAUSE();
                } else {
                    std::this_thread::yield();
                }
            }
            if (static_cast<size_t>(band) + 1 >= chunk.binStart.size()) {
                continue;  // below the draw's scissor
            }
            const uint32_t last = chunk.binStart[static_cast<size_t>(band) + 1];
            for (uint32_t i = chunk.binStart[static_cast<size_t>(band)]; i < last; ++i) {
                ShadeRows(c.ctx, chunk.setups[chunk.binItems[i]], begin, end);
            }
        }
    }
}

// One pass of the threads: every set-up first, then bands. A band waits only
// for chunks already taken, so nobody waits for work nobody does.
void RunQueueJob(void* data, int) {
    Queue& q = *static_cast<Queue*>(data);
    for (;;) {
        const size_t index = q.nextChunk.fetch_add(1, std::memory_order_relaxed);
        if (index >= q.chunkCount) {
            break;
        }
        SetupChunk& chunk = *q.chunks[index];
        if (!chunk.done.load(std::memory_order_relaxed)) {
            SetUpChunk(q, chunk);
            chunk.done.store(true, std::memory_order_release);
        }
    }
    const int whole = q.bandCount - q.firstBand - q.splitBands;
    for (;;) {
        const int item = q.nextItem.fetch_add(1, std::memory_order_relaxed);
        if (item >= q.itemCount) {
            return;
        }
        if (item < whole) {
            const int band = q.firstBand + item;
            RunBand(q, band, band * q.bandRows, (band + 1) * q.bandRows);
            continue;
        }
        const int band = q.firstBand + whole + (item - whole) / q.pieces;
        const int begin = band * q.bandRows + (item - whole) % q.pieces * q.pieceRows;
        RunBand(q, band, begin, std::min(begin + q.pieceRows, (band + 1) * q.bandRows));
    }
}

}  // namespace

struct Rasterizer::Impl {
    std::unique_ptr<WorkerPool> pool;
    bool deferred = false;
    std::mutex mutex;  // the queues: the surface observer may flush from another thread
    Queue queues[2];
    Queue* queue = &queues[0];  // being filled
    Queue* running = nullptr;   // submitted, maybe still drawing on the workers

    bool SameTarget(const DrawContext& ctx) const {
        if (queue->commands.empty()) {
            return true;
        }
        const DrawContext& first = queue->commands.front().ctx;
        return first.color == ctx.color && first.colorPitch == ctx.colorPitch &&
               first.colorFormat == ctx.colorFormat && first.depth == ctx.depth &&
               first.depthPitch == ctx.depthPitch;
    }

    void Add(Queued&& command) {
        Queue& q = *queue;
        if (q.commands.empty()) {
            q.top = command.ctx.scissorTop;
            q.bottom = command.ctx.scissorBottom;
            q.bandRows = BandRows();
        } else {
            q.top = std::min(q.top, command.ctx.scissorTop);
            q.bottom = std::max(q.bottom, command.ctx.scissorBottom);
        }
        q.commands.push_back(std::move(command));
        Queued& c = q.commands.back();
        if (c.clear) {
            return;
        }
        c.chunkFirst = q.chunkCount;
        for (size_t v = 0; v < c.vertexCount; v += 3 * kChunkTriangles) {
            if (q.chunkCount == q.chunks.size()) {
                q.chunks.push_back(std::make_unique<SetupChunk>());
            }
            SetupChunk& chunk = *q.chunks[q.chunkCount++];
            chunk.command = q.commands.size() - 1;
            chunk.vertexFirst = c.vertexFirst + v;
            chunk.vertexCount = std::min(3 * kChunkTriangles, c.vertexCount - v);
            // While the workers still have bands of the frame before to
            // take, this thread has time to spare: their next frame then
            // starts with its set-ups done. Past that, they would soon idle,
            // so the set-ups are left to be shared at the run.
            const bool now = running != nullptr &&
                             running->nextItem.load(std::memory_order_relaxed) < running->itemCount;
            if (now) {
                SetUpChunk(q, chunk);
            }
            chunk.done.store(now, std::memory_order_relaxed);
        }
        c.chunkCount = q.chunkCount - c.chunkFirst;
    }

    // Resets the counters for a run of the queue on `threads` threads.
    static void Prepare(Queue& q, int threads) {
        q.firstBand = q.top / q.bandRows;
        q.bandCount = (q.bottom + q.bandRows - 1) / q.bandRows;
        const int bands = q.bandCount - q.firstBand;
        q.splitBands = threads > 1 ? std::min(bands, threads) : 0;
        q.pieces = std::min(kPiecesPerBand, q.bandRows);
        q.pieceRows = (q.bandRows + q.pieces - 1) / q.pieces;
        q.itemCount = bands - q.splitBands + q.splitBands * q.pieces;
        q.nextChunk.store(0, std::memory_order_relaxed);
        q.nextItem.store(0, std::memory_order_relaxed);
    }

    static void Release(Queue& q) {
        q.commands.clear();  // lets go of the textures
        q.vertices.clear();
        q.chunkCount = 0;
    }

    void FinishRunning() {
        if (running != nullptr) {
            pool->Wait();
            Release(*running);
            running = nullptr;
        }
    }

    void Drain() {
        FinishRunning();
        Queue& q = *queue;
        if (q.commands.empty()) {
            return;
        }
        Prepare(q, pool->Threads());
        pool->Run(RunQueueJob, &q);
        Release(q);
    }

    // Hands the queue to the workers and returns; the caller fills the other
    // one meanwhile.
    void Submit() {
        FinishRunning();
        Queue& q = *queue;
        if (q.commands.empty()) {
            return;
        }
        if (pool->Threads() == 1) {
            Drain();
            return;
        }
        Prepare(q, pool->Threads());
        pool->Start(RunQueueJob, &q);
        running = &q;
        queue = &q == &queues[0] ? &queues[1] : &queues[0];
    }
};

Rasterizer::Rasterizer(int threadCount) : impl_(new Impl) {
    SetThreadCount(threadCount);
}

Rasterizer::~Rasterizer() {
    FlushAll();
}

void Rasterizer::SetThreadCount(int threadCount) {
    if (threadCount <= 0) {
        threadCount = UsableProcessors();
    }
    threadCount = std::min(threadCount, 64);
    if (!impl_->pool || impl_->pool->Threads() != threadCount) {
        FlushAll();
        impl_->pool = std::make_unique<WorkerPool>(threadCount);
    }
}

void Rasterizer::SetDeferred(bool deferred) {
    FlushAll();
    impl_->deferred = deferred;
}

int Rasterizer::ThreadCount() const {
    return impl_->pool->Threads();
}

void Rasterizer::DrawTriangles(const RasterTarget& target, const RasterState& state,
                               const RasterTexture* texture, const RasterVertex* vertices,
                               size_t count, std::shared_ptr<const void> keepAlive) {
    DrawContext ctx;
    if (vertices == nullptr || count < 3 || !MakeContext(target, state, texture, ctx)) {
        return;
    }
    if (impl_->deferred) {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (!impl_->SameTarget(ctx)) {
            impl_->Drain();
        }
        Queued c;
        c.ctx = ctx;
        c.keepAlive = std::move(keepAlive);
        std::vector<RasterVertex>& queued = impl_->queue->vertices;
        c.vertexFirst = queued.size();
        c.vertexCount = count - count % 3;
        queued.insert(queued.end(), vertices, vertices + c.vertexCount);
        impl_->Add(std::move(c));
        return;
    }
    DrawJob job;
    job.context = &ctx;
    job.vertices = vertices;
    job.count = count;
    const int workers = impl_->pool->Threads();
    // Bounding boxes within the scissor say whether the threads are worth waking.
    int64_t work = 0;
    for (size_t i = 0; workers > 1 && i + 2 < count && work < kThreadedWork; i += 3) {
        const RasterVertex* v = vertices + i;
        const float w = std::clamp(
            std::max({v[0].sx, v[1].sx, v[2].sx}) - std::min({v[0].sx, v[1].sx, v[2].sx}), 0.0f,
            1.0e5f);
        const float h = std::clamp(
            std::max({v[0].sy, v[1].sy, v[2].sy}) - std::min({v[0].sy, v[1].sy, v[2].sy}), 0.0f,
            1.0e5f);
        work += static_cast<int64_t>(std::min(w, 1.0f * (ctx.scissorRight - ctx.scissorLeft)) *
                                     std::min(h, 1.0f * (ctx.scissorBottom - ctx.scissorTop)));
    }
    if (workers > 1 && work >= kThreadedWork) {
        impl_->pool->Run(RunDrawJob, &job);
    } else {
        job.bandRows = ctx.scissorBottom - ctx.scissorTop;
        RunDrawJob(&job, 0);
    }
}

void Rasterizer::Clear(const RasterTarget& target, const RECT* rects, size_t rectCount,
                       bool clearColor, uint32_t argb, bool clearZ, float z) {
    DrawContext ctx;
    if (!MakeContext(target, RasterState{}, nullptr, ctx)) {
        return;
    }
    RECT whole{ctx.scissorLeft, ctx.scissorTop, ctx.scissorRight, ctx.scissorBottom};
    if (rects == nullptr) {
        rects = &whole;
        rectCount = 1;
    }
    ClearJob job;
    job.context = &ctx;
    job.rects = rects;
    job.count = rectCount;
    job.color = clearColor;
    job.depth = clearZ && ctx.depth != nullptr;
    uint8_t packed[4] = {};
    WritePixel(ctx.colorFormat, packed, argb);
    std::memcpy(&job.colorValue, packed, 4);
    if (ctx.depth != nullptr) {
        const double zc = std::clamp(std::isfinite(z) ? z : 1.0f, 0.0f, 1.0f);
        job.depthValue = static_cast<uint32_t>(zc * ctx.zFormat.maxValue + 0.5)
                         << ctx.zFormat.shift;
    }
    if (impl_->deferred) {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (!impl_->SameTarget(ctx)) {
            impl_->Drain();
        }
        Queued c;
        c.clear = true;
        c.ctx = ctx;
        c.rects.assign(rects, rects + rectCount);
        c.color = job.color;
        c.depth = job.depth;
        c.colorValue = job.colorValue;
        c.depthValue = job.depthValue;
        impl_->Add(std::move(c));
        return;
    }
    impl_->pool->Run(RunClearJob, &job);
}

void Rasterizer::Flush(const uint8_t* bits) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->FinishRunning();
    const Queue& q = *impl_->queue;
    if (!q.commands.empty() && bits != nullptr &&
        (bits == q.commands.front().ctx.color || bits == q.commands.front().ctx.depth)) {
        impl_->Drain();
    }
}

void Rasterizer::FlushAll() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->Drain();
}

void Rasterizer::Submit() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->deferred) {
        impl_->Submit();
    }
}

namespace raster_testing {

void SetBandRows(int rows) {
    bandRows.store(std::max(1, rows), std::memory_order_relaxed);
}

}  // namespace raster_testing
