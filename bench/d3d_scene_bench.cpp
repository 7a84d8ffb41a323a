// The race scene's load on the rasteriser: a 64 x 64 height field (7938 lit
// triangles, a three-level mip-mapped texture, trilinear with bias -1.3,
// z-buffered) plus 100 alpha-tested, alpha-blended billboards at 640 x 480
// from a chase camera. Reported as frames per second with one thread (the
// software device) and with all cores (the hardware-flagged device).
//
// BM_RaceScene transforms, lights and clips the scene here, the way the
// device does, and hands it to the rasteriser directly; BM_DeviceScene draws
// the same scene through IDirect3DDevice7 (software device, then the
// hardware-flagged one) on DirectDraw surfaces, headless.
// VELMORA_BENCH_FRAME=path.ppm (and VELMORA_BENCH_DEVICE_FRAME for the device
// scene) writes the last frame for a look.
// Threads 2, 4 and 8 show the scaling.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/base/pixels.h"
#include "platform/d3d/d3d.h"
#include "platform/d3d/rasterizer.h"
#include "platform/ddraw/ddraw.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kGrid = 64;

using base_pixels::RGBFormat;

// Owns zero-filled pixels together with the view that describes them. view.bits points into
// memory's heap block: a move keeps that block, but a copied Surface would have a view still
// pointing at the source's pixels.
struct Surface {
    std::vector<uint8_t> memory;
    base_pixels::PixelBuffer view;
    Surface(int w, int h, const DDPIXELFORMAT& format, int bytes) {
        view.width = w;
        view.height = h;
        // Rows are packed without padding, so bytes has to agree with the bit depth of format: 640
        // pixels of 4 bytes give a pitch of 2560.
        view.pitch = w * bytes;
        view.format = format;
        memory.assign(static_cast<size_t>(view.pitch) * h, 0);
        view.bits = memory.data();
    }
    // No bounds check: x and y have to lie inside the view.
    void Set(int x, int y, uint32_t argb) {
        const RasterPixelFormat f = RasterPixelFormatOf(view.format);
        raster_detail::WritePixel(
            f, view.bits + y * view.pitch + x * raster_detail::BytesPerPixel(f), argb);
    }
};

struct Vec3 {
    float x = 0, y = 0, z = 0;
};
Vec3 Sub(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 Cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// A zero-length vector becomes straight up instead of a division by zero.
Vec3 Normalize(Vec3 a) {
    const float l = std::sqrt(Dot(a, a));
    return l > 0 ? Vec3{a.x / l, a.y / l, a.z / l} : Vec3{0, 1, 0};
}

// A closed formula, so it can be asked at any point: grid corners, half steps for the normals,
// tree feet and the camera. The result stays within plus or minus 2.3.
float Height(float x, float z) {
    return 1.6f * std::sin(x * 0.21f) * std::cos(z * 0.17f) +
           0.7f * std::sin(x * 0.53f + z * 0.41f);
}

// A camera-space vertex before projection, with its colours and coordinates.
struct ViewVertex {
    Vec3 p;  // camera space, z forward
    RasterVertex v;
};

// The constructor builds textures, lit grid and tree positions once. Frame then sets the camera
// basis, fills out_ with screen-space triangles through ToView and ClipAndProject, and draws them.
// Write is for use after a Frame.
class Scene {
  public:
    Scene()
        : color_(kWidth, kHeight, RGBFormat(32, 0xFF0000, 0xFF00, 0xFF, 0), 4),
          depth_(kWidth, kHeight, ZFormat(), 2) {
        // The ground: three levels of distinct detail, as the game's chains have.
        for (int level = 0, size = 256; level < 3; ++level, size /= 2) {
            levels_.emplace_back(size, size, RGBFormat(16, 0xF800, 0x07E0, 0x1F, 0), 2);
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    const int n = ((x * 7 + y * 13) ^ (x * y)) & 31;
                    // The pattern value n is 0 to 31, so each channel stays inside its byte and
                    // the shifts below cannot spill: g runs from 90 to 183 at level 0 and from 50
                    // to 143 at level 2, r from 60 to 122.
                    const uint32_t g = 90 + n * 3 - level * 20, r = 60 + n * 2, b = 30 + level * 30;
                    levels_.back().Set(x, y, 0xFF000000u | r << 16 | g << 8 | b);
                }
            }
        }
        // The views are taken once levels_ is complete. They point into the pixel memory levels_
        // owns, so it has to live as long as ground_ is drawn.
        for (int i = 0; i < 3; ++i) {
            ground_.levels[i] = levels_[i].view;
        }
        ground_.levelCount = 3;
        // A tree: 1-bit alpha outside its crown and trunk.
        tree_.emplace_back(64, 64, RGBFormat(16, 0x7C00, 0x03E0, 0x1F, 0x8000), 2);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                // The crown is an ellipse around (31.5, 24) with radii 28 and 24. The trunk starts
                // at row 44, inside the crown's lower edge at row 48, so no gap shows; it covers
                // columns 28 to 35.
                const float dx = (x - 31.5f) / 28.0f, dy = (y - 24.0f) / 24.0f;
                uint32_t c = 0;
                if (dx * dx + dy * dy < 1) {
                    // The shift binds tighter than the OR, so the stripe value lands in the red
                    // byte, which ends up between 0x10 and 0x3F.
                    c = 0xFF106010u | ((x * 3) & 0x3F) << 16;
                } else if (y >= 44 && std::abs(x - 31.5f) < 4) {
                    c = 0xFF603010u;
                }
                tree_.back().Set(x, y, c);
            }
        }
        treeTexture_.levels[0] = tree_[0].view;
        treeTexture_.levelCount = 1;

        // The height field, lit once by a directional light (lighting is the
        // device's, per vertex, and does not change between frames).
        const Vec3 light = Normalize({-0.4f, 1.0f, 0.3f});
        for (int j = 0; j < kGrid; ++j) {
            for (int i = 0; i < kGrid; ++i) {
                const float x = i - kGrid / 2.0f, z = j - kGrid / 2.0f;
                // Central differences one unit apart: the falling slope in x and z with a 1 for y
                // is the upward normal of the surface.
                const Vec3 n = Normalize({Height(x - 0.5f, z) - Height(x + 0.5f, z), 1.0f,
                                          Height(x, z - 0.5f) - Height(x, z + 0.5f)});
                // 79/255, about 0.31, is the ambient share. The sum is cut at 1, so slopes facing
                // the light saturate.
                const float lit = std::min(1.0f, 79.0f / 255 + std::max(0.0f, Dot(n, light)));
                RasterVertex v;
                v.r = v.g = v.b = lit;
                v.a = 1;
                // The 63 cells span 20 texture repeats, so the last vertex, i = 63, gets exactly
                // 20.
                v.tu = i * 20.0f / (kGrid - 1);
                v.tv = j * 20.0f / (kGrid - 1);
                // Both vectors grow in step, so vertex j * kGrid + i has its colour in one and its
                // position in the other. Triangle relies on this.
                gridVertices_.push_back(v);
                gridPositions_.push_back({x, Height(x, z), z});
            }
        }
        for (int k = 0; k < 100; ++k) {
            // A fixed scatter without a random generator, inside the grid: k = 1 gives x = 7.3, z
            // = 23.7. Both remainders repeat after 60, so trees 60 to 99 stand exactly on trees 0
            // to 39 and add overdraw.
            const float x = ((k * 37) % 60) - 30.0f + 0.3f, z = ((k * 53) % 60) - 30.0f + 0.7f;
            trees_.push_back({x, Height(x, z), z});
        }
    }

    // Draws one frame from the frame number alone. The camera comes first because ToView reads it;
    // then the ground goes out in a single call and each tree in its own.
    void Frame(Rasterizer& r, int frame) {
        RasterTarget target;
        target.color = color_.view;
        target.depth = depth_.view;
        target.scissor = RECT{0, 0, kWidth, kHeight};
        // Depth is cleared to 1, the far end of the range that ClipAndProject produces.
        r.Clear(target, nullptr, 0, true, 0xFF7090C0u, true, 1.0f);

        // A car driving slowly across, the camera behind and above it; the
        // path repeats every 100 frames, so every run draws the same frames.
        const float t = (frame % 100) * 0.05f;
        const Vec3 car{std::sin(t) * 6.0f, 0, -8.0f + t};
        const Vec3 eye{car.x - 1.0f, Height(car.x, car.z - 6) + 3.0f, car.z - 7.0f};
        const Vec3 at{car.x, Height(car.x, car.z) + 0.8f, car.z + 4.0f};
        forward_ = Normalize(Sub(at, eye));
        // right_ comes from the world's up and forward_, so its y is 0 and the billboards can stay
        // upright. up_ needs right_ and is already of unit length, because its two factors are
        // perpendicular unit vectors.
        right_ = Normalize(Cross({0, 1, 0}, forward_));
        up_ = Cross(forward_, right_);
        eye_ = eye;

        RasterState ground;
        ground.minFilter = ground.magFilter = RasterFilter::Linear;
        ground.mipFilter = RasterMipFilter::Linear;
        ground.lodBias = -1.3f;
        ground.colorOp = RasterTextureOp::Modulate;
        ground.colorArg1 = kRasterArgTexture;
        ground.colorArg2 = kRasterArgDiffuse;
        // With a factor alpha of 255 the blend takes all of the first argument, so the result is
        // the texture's own alpha. The ground does not blend, but the tree state below inherits
        // this.
        ground.alphaOp = RasterTextureOp::BlendFactorAlpha;
        ground.alphaArg1 = kRasterArgTexture;
        ground.alphaArg2 = kRasterArgTFactor;
        ground.textureFactor = 0xFF000000u;
        // clear keeps the vector's capacity, so later frames can refill it without growing it
        // again.
        out_.clear();
        for (int j = 0; j + 1 < kGrid; ++j) {
            for (int i = 0; i + 1 < kGrid; ++i) {
                // Corners of one cell: a, b beside it, c and d in the next row. The first cell is
                // 0, 1, 64, 65, split along the edge from b to c.
                const int a = j * kGrid + i, b = a + 1, c = a + kGrid, d = c + 1;
                Triangle(a, c, b);
                Triangle(b, c, d);
            }
        }
        r.DrawTriangles(target, ground, &ground_, out_.data(), out_.size());

        RasterState tree = ground;
        // The tree texture has a single level, so there is nothing to blend between. Filters, bias
        // and texture stages stay as copied from the ground.
        tree.mipFilter = RasterMipFilter::None;
        tree.alphaTestEnable = true;
        tree.alphaFunc = RasterCompare::GreaterEqual;
        // Linear filtering mixes alpha 0 and 255 at the crown's edge. Texels below 8 are dropped
        // by the test, and the values in between are blended with the background.
        tree.alphaRef = 8;
        tree.alphaBlendEnable = true;
        tree.srcBlend = RasterBlend::SrcAlpha;
        tree.destBlend = RasterBlend::InvSrcAlpha;
        // Trees go out in list order, not sorted by distance, with one small draw call each as in
        // DeviceScene, so the cost per call is part of the measurement.
        for (const Vec3& p : trees_) {
            out_.clear();
            ViewVertex q[4];
            // Clockwise from the top left: two units wide, three high, with the foot at the tree's
            // position.
            const float corner[4][2] = {{-1, 3}, {1, 3}, {1, 0}, {-1, 0}};
            for (int k = 0; k < 4; ++k) {
                const Vec3 w{p.x + right_.x * corner[k][0], p.y + corner[k][1],
                             p.z + right_.z * corner[k][0]};
                q[k].p = ToView(w);
                // Maps the corner offsets to texture space: -1 and 1 become 0 and 1 across, while
                // height 3 becomes row 0, the top of the image.
                q[k].v.tu = (corner[k][0] + 1) / 2;
                q[k].v.tv = 1 - corner[k][1] / 3;
            }
            ClipAndProject(q[0], q[1], q[2]);
            ClipAndProject(q[0], q[2], q[3]);
            r.DrawTriangles(target, tree, &treeTexture_, out_.data(), out_.size());
        }
        // Comes after the last draw and inside the timed loop, so work the rasteriser still holds
        // counts for this frame. Write later reads the colour surface directly.
        r.FlushAll();
    }

    // Writes a binary PPM, or nothing at all when the file cannot be opened.
    void Write(const char* path) const {
        FILE* f = std::fopen(path, "wb");
        if (f == nullptr) {
            return;
        }
        std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* p = color_.view.bits + y * color_.view.pitch + x * 4;
                // The 32-bit pixels lie in memory as blue, green, red, unused, while PPM wants red
                // first.
                const uint8_t rgb[3] = {p[2], p[1], p[0]};
                std::fwrite(rgb, 1, 3, f);
            }
        }
        std::fclose(f);
    }

  private:
    // Static because the constructor calls it in its initialiser list. 16 bits match the 2 bytes
    // per pixel given to depth_ there.
    static DDPIXELFORMAT ZFormat() { return base_pixels::ZBufferFormat(16, 0); }

    // Offsets from the eye measured along the camera's axes: a point 10 units straight ahead
    // becomes (0, 0, 10). Valid only after Frame has set eye_ and the three axes.
    Vec3 ToView(Vec3 w) const {
        const Vec3 d = Sub(w, eye_);
        return {Dot(d, right_), Dot(d, up_), Dot(d, forward_)};
    }

    // Transforms its three corners anew on every call, so a grid vertex shared by six triangles is
    // transformed six times. That work is inside the measured time.
    void Triangle(int a, int b, int c) {
        ViewVertex v[3];
        const int idx[3] = {a, b, c};
        for (int k = 0; k < 3; ++k) {
            v[k].p = ToView(gridPositions_[idx[k]]);
            v[k].v = gridVertices_[idx[k]];
        }
        ClipAndProject(v[0], v[1], v[2]);
    }

    // Near-plane clip in camera space, then the projection of a 60-degree
    // lens with z from 0.5 to 100 mapped to 0..1.
    void ClipAndProject(const ViewVertex& a, const ViewVertex& b, const ViewVertex& c) {
        constexpr float kNear = 0.5f, kFar = 100.0f;
        const ViewVertex* in[3] = {&a, &b, &c};
        if (a.p.z < kNear && b.p.z < kNear && c.p.z < kNear) {
            return;
        }
        // Cutting a triangle by one plane leaves at most four corners: one vertex behind gives two
        // kept plus two cut points, two behind give one plus two.
        ViewVertex poly[4];
        int n = 0;
        for (int k = 0; k < 3; ++k) {
            const ViewVertex& p = *in[k];
            const ViewVertex& q = *in[(k + 1) % 3];
            if (p.p.z >= kNear) {
                poly[n++] = p;
            }
            // The edge crosses the plane only when its ends lie on different sides, so the divisor
            // below cannot be zero. A vertex exactly at kNear counts as inside.
            if ((p.p.z >= kNear) != (q.p.z >= kNear)) {
                // The fraction of the way from p to q: depths 0.2 and 0.8 give 0.3 / 0.6 = 0.5,
                // the middle of the edge.
                const float s = (kNear - p.p.z) / (q.p.z - p.p.z);
                // Starts as a copy of p, so alpha, which is not interpolated below, stays p's.
                // Colours and coordinates may be mixed linearly because this happens before the
                // perspective division.
                ViewVertex m = p;
                m.p = {p.p.x + (q.p.x - p.p.x) * s, p.p.y + (q.p.y - p.p.y) * s, kNear};
                m.v.r += (q.v.r - p.v.r) * s;
                m.v.g += (q.v.g - p.v.g) * s;
                m.v.b += (q.v.b - p.v.b) * s;
                m.v.tu += (q.v.tu - p.v.tu) * s;
                m.v.tv += (q.v.tv - p.v.tv) * s;
                poly[n++] = m;
            }
        }
        // 0.5236 is 30 degrees in radians, half the opening angle, so one unit at depth 1 covers
        // 240 / 0.577, about 416 pixels.
        const float focal = kHeight / 2 / std::tan(0.5236f);
        RasterVertex screen[4];
        for (int k = 0; k < n; ++k) {
            // The clip has left no depth below 0.5, so the divisions by w are well defined.
            const float w = poly[k].p.z;
            screen[k] = poly[k].v;
            screen[k].rhw = 1.0f / w;
            screen[k].sx = kWidth / 2.0f + poly[k].p.x * focal / w;
            // Subtracted because screen rows count downwards while camera y points up.
            screen[k].sy = kHeight / 2.0f - poly[k].p.y * focal / w;
            // Depth 0.5 gives 0 and depth 100 gives 1. The curve is steep near the camera: depth 1
            // already gives about 0.5.
            screen[k].sz = (kFar / (kFar - kNear)) * (1 - kNear / w);
        }
        // A fan around corner 0: four corners give 0 1 2 and 0 2 3, and three give a single
        // triangle.
        for (int k = 1; k + 1 < n; ++k) {
            out_.push_back(screen[0]);
            out_.push_back(screen[k]);
            out_.push_back(screen[k + 1]);
        }
    }

    Surface color_, depth_;
    std::vector<Surface> levels_, tree_;
    // These hold views into levels_ and tree_, not pixels of their own, so those two vectors must
    // not be changed while drawing goes on.
    RasterTexture ground_, treeTexture_;
    std::vector<RasterVertex> gridVertices_;
    std::vector<Vec3> gridPositions_, trees_;
    std::vector<RasterVertex> out_;
    Vec3 eye_, forward_, right_, up_;
};

// Three rounds of the path, or VELMORA_BENCH_FRAMES (for a profiler run).
int Frames() {
    const char* text = std::getenv("VELMORA_BENCH_FRAMES");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 300;
}

// range(0): thread count, 0 for one per core.
void BM_RaceScene(benchmark::State& state) {
    // Building the scene and the rasteriser stays outside the timed loop.
    Scene scene;
    Rasterizer r(static_cast<int>(state.range(0)));
    int frame = 0;
    for (auto _ : state) {
        scene.Frame(r, frame++);
    }
    // Reports the count the rasteriser really uses, which shows what an argument of 0 led to.
    state.counters["threads"] = r.ThreadCount();
    state.counters["fps"] = benchmark::Counter(frame, benchmark::Counter::kIsRate);
    if (const char* path = std::getenv("VELMORA_BENCH_FRAME")) {
        scene.Write(path);
    }
}
// Wall time is used because the calling thread's CPU time would miss the work of other threads.
// The fixed iteration count gives every thread count the same frames.
BENCHMARK(BM_RaceScene)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(Frames());

// ---- The same scene through the device -----------------------------------------

struct DeviceVertex {  // D3DFVF_VERTEX
    float x, y, z, nx, ny, nz, tu, tv;
};
// Also 32 bytes. It carries a ready colour in place of a normal, so it is drawn with lighting off;
// reserved has to stay so that color sits at the offset the format expects.
struct DeviceLVertex {  // D3DFVF_LVERTEX
    float x, y, z;
    DWORD reserved, color, specular;
    float tu, tv;
};

// The constructor does the whole setup and records failure in ok_. Frame and Write use the device
// and target without checking, so callers ask Ok first.
class DeviceScene {
  public:
    explicit DeviceScene(bool hardware) {
        // Set before the first DirectDraw call, overwriting any value already there.
        setenv("VELMORA_HEADLESS", "1", 1);
        backend::SetHeadlessScreenSize(1024, 768);
        // The chain stops at the first failure, so each step can use the interface the previous
        // one delivered.
        ok_ = DirectDrawCreateEx(nullptr, dd_.ReleaseAndGetVoidAddressOf(), IID_IDirectDraw7,
                                 nullptr) == DD_OK &&
              dd_->SetCooperativeLevel(nullptr, DDSCL_NORMAL) == DD_OK &&
              dd_->QueryInterface(IID_IDirect3D7, d3d_.ReleaseAndGetVoidAddressOf()) == S_OK;
        if (!ok_) {
            return;
        }
        target_ = Make(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, kWidth, kHeight,
                       RGBFormat(32, 0xFF0000, 0xFF00, 0xFF, 0), 0);
        zbuffer_ = Make(DDSCAPS_ZBUFFER, kWidth, kHeight, base_pixels::ZBufferFormat(16, 0), 0);
        ground_ = Make(DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX, 256, 256,
                       RGBFormat(16, 0xF800, 0x07E0, 0x1F, 0), 3);
        tree_ = Make(DDSCAPS_TEXTURE, 64, 64, RGBFormat(16, 0x7C00, 0x03E0, 0x1F, 0x8000), 0);
        // The depth buffer is attached before CreateDevice, since a Direct3D 7 device takes its
        // depth buffer from the render target it is created on.
        ok_ = target_ && zbuffer_ && ground_ && tree_ &&
              target_->AddAttachedSurface(zbuffer_.Get()) == DD_OK &&
              d3d_->CreateDevice(hardware ? IID_IDirect3DHALDevice : IID_IDirect3DRGBDevice,
                                 target_.Get(), device_.ReleaseAndGetAddressOf()) == D3D_OK;
        if (!ok_) {
            return;
        }
        // The same images as the direct scene.
        ComPtr<IDirectDrawSurface7> level = ground_;
        // Walks the mip chain from 256 down to 64. The last level asks for no successor, which
        // leaves next empty and ends the walk.
        for (int i = 0, size = 256; i < 3 && level; ++i, size /= 2) {
            Fill(level.Get(), [&](int x, int y) {
                // The same formula as in Scene. Both have to change together, or the two
                // benchmarks no longer draw the same picture.
                const int n = ((x * 7 + y * 13) ^ (x * y)) & 31;
                const uint32_t g = 90 + n * 3 - i * 20, r = 60 + n * 2, b = 30 + i * 30;
                return 0xFF000000u | r << 16 | g << 8 | b;
            });
            DDSCAPS2 caps;
            caps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_MIPMAP;
            ComPtr<IDirectDrawSurface7> next;
            if (i < 2 && level->GetAttachedSurface(&caps, next.ReleaseAndGetAddressOf()) != DD_OK) {
                ok_ = false;
            }
            level = next;
        }
        Fill(tree_.Get(), [](int x, int y) {
            const float dx = (x - 31.5f) / 28.0f, dy = (y - 24.0f) / 24.0f;
            if (dx * dx + dy * dy < 1) {
                return 0xFF106010u | ((x * 3) & 0x3F) << 16;
            }
            // Both returns have to be unsigned, because the lambda's return type is deduced from
            // them. 0 is black with alpha 0, which the alpha test drops.
            return y >= 44 && std::abs(x - 31.5f) < 4 ? 0xFF603010u : 0u;
        });
        for (int j = 0; j < kGrid; ++j) {
            for (int i = 0; i < kGrid; ++i) {
                const float x = i - kGrid / 2.0f, zz = j - kGrid / 2.0f;
                const Vec3 n = Normalize({Height(x - 0.5f, zz) - Height(x + 0.5f, zz), 1.0f,
                                          Height(x, zz - 0.5f) - Height(x, zz + 0.5f)});
                // Stores the normal instead of a finished colour: here the device lights each
                // vertex in every frame.
                grid_.push_back({x, Height(x, zz), zz, n.x, n.y, n.z, i * 20.0f / (kGrid - 1),
                                 j * 20.0f / (kGrid - 1)});
            }
        }
        for (int j = 0; j + 1 < kGrid; ++j) {
            for (int i = 0; i + 1 < kGrid; ++i) {
                // 4096 vertices give a highest index of 4095, which fits 16 bits.
                const WORD a = static_cast<WORD>(j * kGrid + i), b = a + 1, c = a + kGrid,
                           d = c + 1;
                indices_.insert(indices_.end(), {a, c, b, b, c, d});
            }
        }
        for (int k = 0; k < 100; ++k) {
            const float x = ((k * 37) % 60) - 30.0f + 0.3f, zz = ((k * 53) % 60) - 30.0f + 0.7f;
            trees_.push_back({x, Height(x, zz), zz});
        }
        // Last, because it needs the created device.
        SetUpStates();
    }

    bool Ok() const { return ok_; }

    // The target through Lock, as the present path sees it.
    void Write(const char* path) {
        DDSURFACEDESC2 d;
        d.dwSize = sizeof(d);
        FILE* f = std::fopen(path, "wb");
        if (f == nullptr) {
            return;
        }
        if (target_->Lock(nullptr, &d, DDLOCK_WAIT, nullptr) == DD_OK) {
            std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    // Steps by the surface's own pitch, which may be larger than the width times
                    // 4.
                    const uint8_t* p = static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch + x * 4;
                    const uint8_t rgb[3] = {p[2], p[1], p[0]};
                    std::fwrite(rgb, 1, 3, f);
                }
            }
            target_->Unlock(nullptr);
        }
        std::fclose(f);
    }

    void Frame(int frame) {
        const float t = (frame % 100) * 0.05f;
        const Vec3 car{std::sin(t) * 6.0f, 0, -8.0f + t};
        const Vec3 eye{car.x - 1.0f, Height(car.x, car.z - 6) + 3.0f, car.z - 7.0f};
        const Vec3 at{car.x, Height(car.x, car.z) + 0.8f, car.z + 4.0f};
        const Vec3 f = Normalize(Sub(at, eye)), r = Normalize(Cross({0, 1, 0}, f)), u = Cross(f, r);
        D3DMATRIX view;
        // Direct3D multiplies row vectors from the left, so the axes stand in the columns and row
        // 4 moves the eye to the origin. The result equals Scene's ToView.
        view._11 = r.x, view._21 = r.y, view._31 = r.z, view._41 = -Dot(r, eye);
        view._12 = u.x, view._22 = u.y, view._32 = u.z, view._42 = -Dot(u, eye);
        view._13 = f.x, view._23 = f.y, view._33 = f.z, view._43 = -Dot(f, eye);
        view._44 = 1;
        device_->SetTransform(D3DTRANSFORMSTATE_VIEW, &view);
        device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF7090C0u, 1.0f, 0);
        device_->BeginScene();

        // Set again in every frame because the tree pass of the previous one left these states the
        // other way round.
        device_->SetRenderState(D3DRENDERSTATE_LIGHTING, 1);
        device_->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, 0);
        device_->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 0);
        device_->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_LINEAR);
        device_->SetTexture(0, ground_.Get());
        device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_VERTEX, grid_.data(),
                                      static_cast<DWORD>(grid_.size()), indices_.data(),
                                      static_cast<DWORD>(indices_.size()), 0);

        // The billboards bring their own colour and no normal, so lighting is off for them.
        device_->SetRenderState(D3DRENDERSTATE_LIGHTING, 0);
        device_->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, 1);
        device_->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
        device_->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_NONE);
        device_->SetTexture(0, tree_.Get());
        for (const Vec3& p : trees_) {
            DeviceLVertex strip[4];
            // Strip order, top pair and then bottom pair: triangles 0 1 2 and 1 2 3. The diagonal
            // runs the other way than in Scene, but the rectangle is the same.
            const float corner[4][2] = {{-1, 3}, {1, 3}, {-1, 0}, {1, 0}};
            for (int k = 0; k < 4; ++k) {
                strip[k] = {p.x + r.x * corner[k][0],
                            p.y + corner[k][1],
                            p.z + r.z * corner[k][0],
                            0,
                            0xFFFFFFFFu,
                            0,
                            (corner[k][0] + 1) / 2,
                            1 - corner[k][1] / 3};
            }
            device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_LVERTEX, strip, 4, 0);
        }
        device_->EndScene();
    }

  private:
    // Returns an empty pointer on failure, which the constructor tests for all four surfaces at
    // once. A mipLevels of 0 leaves the count out of the description.
    ComPtr<IDirectDrawSurface7> Make(DWORD caps, int w, int h, const DDPIXELFORMAT& format,
                                     DWORD mipLevels) {
        DDSURFACEDESC2 d;
        d.dwSize = sizeof(d);
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT |
                    (mipLevels ? DDSD_MIPMAPCOUNT : 0);
        d.ddsCaps.dwCaps = caps | DDSCAPS_SYSTEMMEMORY;
        d.dwWidth = static_cast<DWORD>(w);
        d.dwHeight = static_cast<DWORD>(h);
        d.dwMipMapCount = mipLevels;
        d.ddpfPixelFormat = format;
        ComPtr<IDirectDrawSurface7> s;
        if (dd_->CreateSurface(&d, s.ReleaseAndGetAddressOf(), nullptr) != DD_OK) {
            s.Reset();
        }
        return s;
    }

    // Calls color(x, y) for each pixel of the locked surface. Size and format come from the
    // surface itself, so one function serves every mip level; a failed Lock only clears ok_.
    template <typename F>
    void Fill(IDirectDrawSurface7* s, F color) {
        DDSURFACEDESC2 d;
        d.dwSize = sizeof(d);
        if (s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr) != DD_OK) {
            ok_ = false;
            return;
        }
        const RasterPixelFormat format = RasterPixelFormatOf(d.ddpfPixelFormat);
        for (DWORD y = 0; y < d.dwHeight; ++y) {
            uint8_t* row = static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch;
            for (DWORD x = 0; x < d.dwWidth; ++x) {
                raster_detail::WritePixel(format, row + x * raster_detail::BytesPerPixel(format),
                                          color(static_cast<int>(x), static_cast<int>(y)));
            }
        }
        s->Unlock(nullptr);
    }

    void SetUpStates() {
        D3DVIEWPORT7 viewport;
        viewport.dwX = 0;
        viewport.dwY = 0;
        viewport.dwWidth = kWidth;
        viewport.dwHeight = kHeight;
        viewport.dvMinZ = 0;
        viewport.dvMaxZ = 1;
        device_->SetViewport(&viewport);
        constexpr float kNear = 0.5f, kFar = 100.0f;
        // The same 60-degree lens: yScale is about 1.73 and xScale 1.73 * 480 / 640, about 1.30,
        // which keeps pixels square.
        const float yScale = 1.0f / std::tan(0.5236f), xScale = yScale * kHeight / kWidth;
        D3DMATRIX projection;
        projection._11 = xScale;
        projection._22 = yScale;
        // With _34 = 1 the divisor w is the depth. Depth 0.5 then maps to 0 and depth 100 to 1,
        // matching the formula in ClipAndProject.
        projection._33 = kFar / (kFar - kNear);
        projection._34 = 1;
        projection._43 = -kNear * kFar / (kFar - kNear);
        device_->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
        D3DMATERIAL7 material;
        material.diffuse = {1, 1, 1, 1};
        material.ambient = {1, 1, 1, 1};
        device_->SetMaterial(&material);
        D3DLIGHT7 light;
        light.dltType = D3DLIGHT_DIRECTIONAL;
        light.dcvDiffuse = {1, 1, 1, 0};
        light.dcvAmbient = {79.0f / 255, 79.0f / 255, 79.0f / 255, 0};
        // The direction in which the light travels, the negative of the vector in Scene.
        const Vec3 dir = Normalize({0.4f, -1.0f, -0.3f});
        light.dvDirection = {dir.x, dir.y, dir.z};
        device_->SetLight(0, &light);
        device_->LightEnable(0, 1);
        // Draws both windings, so the index order cannot make triangles disappear.
        device_->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
        device_->SetRenderState(D3DRENDERSTATE_ALPHAREF, 8);
        device_->SetRenderState(D3DRENDERSTATE_ALPHAFUNC, D3DCMP_GREATEREQUAL);
        device_->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
        device_->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device_->SetRenderState(D3DRENDERSTATE_TEXTUREFACTOR, 0xFF000000u);
        device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_BLENDFACTORALPHA);
        device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        device_->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
        device_->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
        const float bias = -1.3f;
        DWORD bits = 0;
        // The stage state takes the float's bit pattern in a DWORD. A plain cast would convert the
        // number and lose the fraction.
        std::memcpy(&bits, &bias, 4);
        device_->SetTextureStageState(0, D3DTSS_MIPMAPLODBIAS, bits);
    }

    bool ok_ = false;
    // Members are destroyed in reverse order, so the device goes before the surfaces, and those
    // before the Direct3D and DirectDraw objects.
    ComPtr<IDirectDraw7> dd_;
    ComPtr<IDirect3D7> d3d_;
    ComPtr<IDirectDrawSurface7> target_, zbuffer_, ground_, tree_;
    ComPtr<IDirect3DDevice7> device_;
    std::vector<DeviceVertex> grid_;
    std::vector<WORD> indices_;
    std::vector<Vec3> trees_;
};

// range(0): 0 the software device ("RGB Emulation", one thread), 1 the
// hardware-flagged one (all cores).
void BM_DeviceScene(benchmark::State& state) {
    // Creation and texture filling happen here, outside the timed loop.
    DeviceScene scene(state.range(0) != 0);
    if (!scene.Ok()) {
        state.SkipWithError("the device could not be made");
        return;
    }
    int frame = 0;
    for (auto _ : state) {
        scene.Frame(frame++);
    }
    state.counters["fps"] = benchmark::Counter(frame, benchmark::Counter::kIsRate);
    if (const char* path = std::getenv("VELMORA_BENCH_DEVICE_FRAME")) {
        scene.Write(path);
    }
}
// Both runs draw the same number of frames and are measured in wall time, so the two fps figures
// can be compared directly.
BENCHMARK(BM_DeviceScene)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(Frames());

}  // namespace
