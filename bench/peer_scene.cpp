// One fixed-function scene (a lit, trilinear-textured height field and 100
// alpha-tested, blended crossed-quad trees) drawn through our Direct3D device
// and, where it was built with EGL and GL, through Mesa's llvmpipe, in
// alternating child processes: each side's frames per second, the ratio, the
// peak resident memory and how far the two pictures agree.
//
//   peer_scene [--size 640x480[,1920x1080]] [--threads 8[,1]] [--pairs 5]
//              [--frames 200] [--device hal|rgb] [--png DIR]
//
// --threads sets VELMORA_RENDER_THREADS for ours and LP_NUM_THREADS for
// llvmpipe. The software device ("rgb") always draws on one thread.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/base/pixels.h"
#include "platform/d3d/d3d.h"
#include "platform/ddraw/ddraw.h"

#if defined(VELMORA_PEER_GL)
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#endif

namespace {

// ---- The scene, the same numbers for both sides --------------------------------------

constexpr int kGrid = 64;
// 64 vertices make 63 cells of 400 units, so the field runs from -12800 to 12400 on both axes.
constexpr float kSpacing = 400.0f, kOrigin = -12800.0f;
constexpr float kNear = 50.0f, kFar = 25000.0f;
// The vertical angle, 45 degrees. Each side derives the horizontal one from the picture's aspect
// ratio.
constexpr float kFov = 3.14159265f / 4;
// Radians, about 11.5 degrees. The forward vector takes the negative sine, so a positive pitch
// looks down.
constexpr float kPitch = 0.20f;
constexpr int kTrees = 100;
// Red, green and blue without alpha: our side adds 0xFF000000, the GL side splits it into three
// floats.
constexpr uint32_t kClear = 0xB8B8B8;
// Kept as a whole byte so that both sides start from the same level: ours packs it into a colour
// word, GL divides it by 255.
constexpr uint32_t kAmbient = 89;  // 0.35 of 255

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

float Dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// A zero vector has no direction, so it gives straight up instead of a division by zero.
Vec3 Normalize(Vec3 a) {
    const float l = std::sqrt(Dot(a, a));
    return l > 0 ? Vec3{a.x / l, a.y / l, a.z / l} : Vec3{0, 1, 0};
}

// The device reads these bytes by the vertex format alone, so the order and the 32-byte size must
// stay. The GL side uses the size as its stride and takes the field addresses.
struct TerrainVertex {  // D3DFVF_VERTEX
    float x, y, z, nx, ny, nz, tu, tv;
};
// Three floats, three 32-bit words and two floats, 32 bytes again. The reserved word is never used
// by the drawing, but the fields after it would move without it.
struct TreeVertex {  // D3DFVF_LVERTEX
    float x, y, z;
    uint32_t reserved, color, specular;
    float tu, tv;
};

// Pixels as ARGB words, top row first.
struct Image {
    // Rows follow each other without padding, so pixel (x, y) is argb[y * width + x].
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
};

// A 32-bit xorshift generator. The two sides build their scenes in separate processes, and fixed
// seeds give both the same numbers. The seed must not be 0, since a zero state stays zero for
// good.
class Random {
  public:
    explicit Random(uint32_t seed) : state_(seed) {}
    float Next() {  // 0..1
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        // The upper 24 bits fit a float exactly, so the result can be 0 but never reaches 1: the
        // largest is 16777215 / 16777216.
        return static_cast<float>(state_ >> 8) / 16777216.0f;
    }

  private:
    uint32_t state_;
};

// All the data both sides draw, built once by the constructor and then only read. The steps depend
// on each other: normals and HeightAt need the finished heights, and the trees need the eye
// position.
struct Scene {
    std::vector<float> heights;  // kGrid x kGrid, row j (z) by column i (x)
    std::vector<TerrainVertex> terrain;
    std::vector<uint16_t> indices;
    // Stored unsorted and drawn in this order. With blending and depth writes both on, the order
    // shows at soft edges, so the two sides must share it.
    std::vector<TreeVertex> trees;  // triangle list, 200 quads
    Image grass[3];                 // 256, 128, 64
    Image tree;                     // 128 x 128 with alpha
    Vec3 eye, right, up, forward;

    float HeightAt(float x, float z) const {
        // The upper clamp of 62.999 keeps i at 62 or less, so that i + 1 is still a valid column;
        // the same holds for the rows. Points outside the field take the height at its edge.
        const float fi = std::clamp((x - kOrigin) / kSpacing, 0.0f, kGrid - 1.001f);
        const float fj = std::clamp((z - kOrigin) / kSpacing, 0.0f, kGrid - 1.001f);
        const int i = static_cast<int>(fi), j = static_cast<int>(fj);
        const float s = fi - i, t = fj - j;
        const auto h = [&](int a, int b) { return heights[b * kGrid + a]; };
        // Blends the four corners of the cell. For x = -1000 and z = -2000, fi is 29.5 and fj is
        // 27, so the result is the mean of columns 29 and 30 in row 27.
        return (h(i, j) * (1 - s) + h(i + 1, j) * s) * (1 - t) +
               (h(i, j + 1) * (1 - s) + h(i + 1, j + 1) * s) * t;
    }

    Scene() {
        heights.resize(kGrid * kGrid);
        // Start values beyond what the sines can reach, so the first height replaces both.
        float lo = 1e30f, hi = -1e30f;
        for (int j = 0; j < kGrid; ++j) {
            for (int i = 0; i < kGrid; ++i) {
                const float h = std::sin(i * 0.21f) + 0.6f * std::sin(j * 0.17f + 1.0f) +
                                0.4f * std::sin((i + j) * 0.37f) +
                                0.25f * std::sin(i * 0.71f - j * 0.53f);
                heights[j * kGrid + i] = h;
                lo = std::min(lo, h);
                hi = std::max(hi, h);
            }
        }
        for (float& h : heights) {
            // Stretches the sum of sines so that its lowest point becomes 0 and its highest 1275.
            h = (h - lo) / (hi - lo) * 1275.0f;
        }
        for (int j = 0; j < kGrid; ++j) {
            for (int i = 0; i < kGrid; ++i) {
                const auto h = [&](int a, int b) {
                    // Neighbours beyond the rim are clamped to the rim itself, so the normals of
                    // the border vertices never read outside the array.
                    return heights[std::clamp(b, 0, kGrid - 1) * kGrid +
                                   std::clamp(a, 0, kGrid - 1)];
                };
                // The normal comes from the height differences across two cells. With 0 on the
                // left, 800 on the right and no slope along z it is (-800, 800, 0), which
                // normalizes to (-0.707, 0.707, 0), leaning away from the rise.
                const Vec3 n =
                    Normalize({h(i - 1, j) - h(i + 1, j), 2 * kSpacing, h(i, j - 1) - h(i, j + 1)});
                // The texture coordinates run from 0 to 20 across the field, so the grass repeats
                // 20 times and needs the wrapping address mode.
                terrain.push_back({kOrigin + i * kSpacing, h(i, j), kOrigin + j * kSpacing, n.x,
                                   n.y, n.z, i * 20.0f / (kGrid - 1), j * 20.0f / (kGrid - 1)});
            }
        }
        // Clockwise seen from above (y up, z away): front faces for Direct3D.
        for (int j = 0; j + 1 < kGrid; ++j) {
            for (int i = 0; i + 1 < kGrid; ++i) {
                // The four corners of a cell. The first cell has a = 0, b = 1, c = 64 and d = 65,
                // giving triangles 0, 64, 1 and 1, 64, 65. The largest index is 4095, well within
                // 16 bits.
                const uint16_t a = static_cast<uint16_t>(j * kGrid + i), b = a + 1,
                               c = static_cast<uint16_t>(a + kGrid), d = c + 1;
                indices.insert(indices.end(), {a, c, b, b, c, d});
            }
        }
        // The textures use a generator of their own, so changing them does not move the trees.
        MakeTextures();

        const Vec3 base{-1000.0f, HeightAt(-1000.0f, -2000.0f), -2000.0f};
        // The camera stands 300 units above the ground height found at the base point, and 770
        // units behind that point.
        eye = {base.x, base.y + 300.0f, base.z - 770.0f};
        // The three axes are perpendicular unit vectors: forward and up share the same sine and
        // cosine with signs that cancel in the dot product. Both view matrices rely on this and
        // use the axes unscaled.
        forward = {0, -std::sin(kPitch), std::cos(kPitch)};
        right = {1, 0, 0};
        up = {0, std::cos(kPitch), std::sin(kPitch)};

        Random random(20260101u);
        for (int k = 0; k < kTrees; ++k) {
            // Trees stand 1200 to 9000 units ahead and 500 to 4000 to either side, which leaves a
            // lane 1000 units wide free in front of the camera.
            const float ahead = 1200.0f + random.Next() * 7800.0f;
            const float side =
                (random.Next() < 0.5f ? -1.0f : 1.0f) * (500.0f + random.Next() * 3500.0f);
            const float x = eye.x + side, z = eye.z + ahead;
            // The foot goes 20 units below the ground height at the trunk's position.
            const float y = HeightAt(x, z) - 20.0f;
            // Two upright quads cross at right angles, one along x and one along z, each 640 wide
            // and 800 high. At six vertices a quad that is 12 a tree and 1200 in all.
            for (int q = 0; q < 2; ++q) {
                const Vec3 a = q == 0 ? Vec3{x - 320, y, z} : Vec3{x, y, z - 320};
                const Vec3 b = q == 0 ? Vec3{x + 320, y, z} : Vec3{x, y, z + 320};
                const auto v = [&](Vec3 p, float dy, float u, float t) {
                    return TreeVertex{p.x, p.y + dy, p.z, 0, 0xFFFFFFFFu, 0, u, t};
                };
                const TreeVertex tl = v(a, 800, 0, 0), tr = v(b, 800, 1, 0), bl = v(a, 0, 0, 1),
                                 br = v(b, 0, 1, 1);
                trees.insert(trees.end(), {tl, tr, bl, bl, tr, br});
            }
        }
    }

    // Grass and tree draw from one generator in turn, so a change in how many numbers the grass
    // takes also changes the tree's speckle.
    void MakeTextures() {
        Image& top = grass[0];
        top.width = top.height = 256;
        top.argb.resize(256 * 256);
        Random random(7u);
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                // One random value drives all three channels, so a texel gets lighter or darker as
                // a whole and keeps its hue.
                const float n = random.Next();
                int r = 50 + static_cast<int>(n * 40), g = 110 + static_cast<int>(n * 70),
                    b = 30 + static_cast<int>(n * 25);
                // Dirt lines: two wavy bands across the tile.
                const float wave = 8.0f * std::sin(x * 0.049f);
                // Adding 256 keeps the fmod argument positive; the rest is the distance to the
                // middle of a 128-texel period. At x = 0 the wave is 0, so y = 64 gives distance
                // 0, and rows 62 to 66 and 190 to 194 are dirt.
                const float d1 = std::fabs(std::fmod(y + wave + 256.0f, 128.0f) - 64.0f);
                const float d2 = std::fabs(std::fmod(x - wave * 0.5f + 256.0f, 96.0f) - 48.0f);
                if (d1 < 3.0f || d2 < 2.0f) {
                    r = 120 + static_cast<int>(n * 30);
                    g = 90 + static_cast<int>(n * 20);
                    b = 55 + static_cast<int>(n * 15);
                }
                top.argb[y * 256 + x] = 0xFF000000u | r << 16 | g << 8 | b;
            }
        }
        // Each smaller level is averaged from the one before it. The chain stops at 64 x 64, so
        // both sides have to be told that there are just three levels.
        for (int level = 1; level < 3; ++level) {
            const Image& from = grass[level - 1];
            Image& to = grass[level];
            to.width = from.width / 2;
            to.height = from.height / 2;
            to.argb.resize(static_cast<size_t>(to.width) * to.height);
            for (int y = 0; y < to.height; ++y) {
                for (int x = 0; x < to.width; ++x) {
                    uint32_t sum[4] = {};
                    for (int k = 0; k < 4; ++k) {
                        // k runs over a block of 2 x 2 texels: k / 2 picks the row and k % 2 the
                        // column.
                        const uint32_t p = from.argb[(2 * y + k / 2) * from.width + 2 * x + k % 2];
                        for (int c = 0; c < 4; ++c) {
                            sum[c] += (p >> (8 * c)) & 0xFF;
                        }
                    }
                    uint32_t p = 0;
                    for (int c = 0; c < 4; ++c) {
                        // Adding 2 before the division rounds to nearest with halves going up: 10,
                        // 10, 11 and 11 sum to 42, and 44 / 4 gives 11. Alpha is averaged like the
                        // colours and stays 255.
                        p |= ((sum[c] + 2) / 4) << (8 * c);
                    }
                    to.argb[y * to.width + x] = p;
                }
            }
        }
        tree.width = tree.height = 128;
        tree.argb.assign(128 * 128, 0);
        for (int y = 0; y < 128; ++y) {
            for (int x = 0; x < 128; ++x) {
                // Below 1, the sum of the squares is inside an ellipse 56 texels wide and 48 high
                // from its centre: the crown.
                const float dx = (x - 63.5f) / 56.0f, dy = (y - 50.0f) / 48.0f;
                // Drawn for transparent texels too, so the shape can change without shifting the
                // random values of the texels that remain.
                const float n = random.Next();
                // Texels outside crown and trunk stay 0, fully transparent, and are dropped by the
                // alpha test.
                uint32_t c = 0;
                if (dx * dx + dy * dy < 1) {
                    c = 0xFF000000u | (20 + static_cast<uint32_t>(n * 40)) << 16 |
                        (80 + static_cast<uint32_t>(n * 80)) << 8 | 25;
                } else if (y >= 88 && std::fabs(x - 63.5f) < 7) {
                    // The trunk starts at row 88, inside the crown's lower edge, which the first
                    // test wins. It covers columns 57 to 70.
                    c = 0xFF000000u | (90 + static_cast<uint32_t>(n * 20)) << 16 | 60 << 8 | 30;
                }
                tree.argb[y * 128 + x] = c;
            }
        }
    }
};

// ---- Frames -------------------------------------------------------------------------

// A side draws frames and reads the last one back as RGB, top row first.
class Side {
  public:
    virtual ~Side() = default;
    // Set-up happens in the constructors, which report failure only through this. Frame and
    // ReadBack may be called only when it is true.
    virtual bool Ok() const = 0;
    virtual void Frame() = 0;
    // Sizes the vector itself, to width * height * 3 bytes. Reading the picture also makes the
    // side finish the drawing it has been given.
    virtual void ReadBack(std::vector<uint8_t>& rgb) = 0;
};

using base_pixels::RGBFormat;

// Draws through the DirectDraw and Direct3D 7 interfaces into an off-screen surface in system
// memory. The constructor does everything that lasts across frames; Frame changes only the states
// in which terrain and trees differ.
class OurSide final : public Side {
  public:
    OurSide(const Scene& scene, int width, int height, bool hardware)
        : scene_(scene), width_(width), height_(height) {
        // Must come before the first DirectDraw call, so that no window system is needed. Unlike
        // the variables set by a caller, this one is overwritten.
        setenv("VELMORA_HEADLESS", "1", 1);
        backend::SetHeadlessScreenSize(1024, 768);
        // Each call needs the object made by the one before, and the && chain stops at the first
        // failure.
        ok_ = DirectDrawCreateEx(nullptr, dd_.ReleaseAndGetVoidAddressOf(), IID_IDirectDraw7,
                                 nullptr) == DD_OK &&
              dd_->SetCooperativeLevel(nullptr, DDSCL_NORMAL) == DD_OK &&
              dd_->QueryInterface(IID_IDirect3D7, d3d_.ReleaseAndGetVoidAddressOf()) == S_OK;
        if (!ok_) {
            return;
        }
        const DDPIXELFORMAT z = base_pixels::ZBufferFormat(32, 8);  // 24-bit depth
        target_ = Make(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, width, height,
                       RGBFormat(32, 0xFF0000, 0xFF00, 0xFF, 0), 0);
        zbuffer_ = Make(DDSCAPS_ZBUFFER, width, height, z, 0);
        // The grass has no alpha mask, since blending and alpha test are off for the terrain; the
        // tree below needs one.
        grass_ = Make(DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX, 256, 256,
                      RGBFormat(32, 0xFF0000, 0xFF00, 0xFF, 0), 3);
        tree_ =
            Make(DDSCAPS_TEXTURE, 128, 128, RGBFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u), 0);
        // The depth buffer has to be attached before the device is created on the target. The null
        // tests come first because the calls after them use the pointers.
        ok_ = target_ && zbuffer_ && grass_ && tree_ &&
              target_->AddAttachedSurface(zbuffer_.Get()) == DD_OK &&
              d3d_->CreateDevice(hardware ? IID_IDirect3DHALDevice : IID_IDirect3DRGBDevice,
                                 target_.Get(), device_.ReleaseAndGetAddressOf()) == D3D_OK;
        if (!ok_) {
            return;
        }
        // Walks down the mip chain and fills one level per step. The last step looks for no
        // further level, and a failed fill or lookup clears ok_ and ends the loop.
        ComPtr<IDirectDrawSurface7> level = grass_;
        for (int i = 0; i < 3 && level && ok_; ++i) {
            Fill(level.Get(), scene.grass[i]);
            DDSCAPS2 caps;
            caps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_MIPMAP;
            ComPtr<IDirectDrawSurface7> next;
            if (i < 2 && level->GetAttachedSurface(&caps, next.ReleaseAndGetAddressOf()) != DD_OK) {
                ok_ = false;
            }
            level = next;
        }
        Fill(tree_.Get(), scene.tree);
        SetUpStates();
    }

    bool Ok() const override { return ok_; }

    void Frame() override {
        IDirect3DDevice7* d = device_.Get();
        // No rectangles means the whole target. The depth is cleared to 1, the far plane.
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u | kClear, 1.0f, 0);
        d->BeginScene();
        // The trees at the end of the previous frame left the opposite values, so the terrain has
        // to set these states again each time.
        d->SetRenderState(D3DRENDERSTATE_LIGHTING, 1);
        // Drops counter-clockwise triangles, which fits the clockwise order of the scene's
        // indices.
        d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
        d->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, 0);
        d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 0);
        d->SetTexture(0, grass_.Get());
        d->SetTextureStageState(0, D3DTSS_ADDRESS, D3DTADDRESS_WRAP);
        d->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_LINEAR);
        // The interface takes pointers to non-const data, hence the casts. The counts are in
        // vertices and indices, not in triangles.
        d->DrawIndexedPrimitive(
            D3DPT_TRIANGLELIST, D3DFVF_VERTEX, const_cast<TerrainVertex*>(scene_.terrain.data()),
            static_cast<DWORD>(scene_.terrain.size()), const_cast<uint16_t*>(scene_.indices.data()),
            static_cast<DWORD>(scene_.indices.size()), 0);
        // Tree vertices carry a ready colour and no normal, so there is nothing to light.
        d->SetRenderState(D3DRENDERSTATE_LIGHTING, 0);
        // Tree quads are seen from either side, so neither winding may be dropped.
        d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
        d->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, 1);
        d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
        d->SetTexture(0, tree_.Get());
        // With wrapping, the linear filter would mix the trunk in the bottom row into the empty
        // top row and draw a line above the crown.
        d->SetTextureStageState(0, D3DTSS_ADDRESS, D3DTADDRESS_CLAMP);
        d->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_NONE);
        d->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_LVERTEX,
                         const_cast<TreeVertex*>(scene_.trees.data()),
                         static_cast<DWORD>(scene_.trees.size()), 0);
        d->EndScene();
    }

    void ReadBack(std::vector<uint8_t>& rgb) override {
        DDSURFACEDESC2 d;
        // DirectDraw structures state their own size, and the caller has to fill it in before the
        // call.
        d.dwSize = sizeof(d);
        // Filled first, so a failed lock still leaves a black picture of the right size.
        rgb.assign(static_cast<size_t>(width_) * height_ * 3, 0);
        if (target_->Lock(nullptr, &d, DDLOCK_WAIT, nullptr) != DD_OK) {
            return;
        }
        for (int y = 0; y < height_; ++y) {
            // Rows are lPitch bytes apart, which may be more than width * 4.
            const uint8_t* row = static_cast<const uint8_t*>(d.lpSurface) + y * d.lPitch;
            for (int x = 0; x < width_; ++x) {
                uint8_t* out = &rgb[(static_cast<size_t>(y) * width_ + x) * 3];
                // The masks put blue in the lowest byte, so in little-endian memory a pixel is
                // blue, green, red, unused.
                out[0] = row[x * 4 + 2];
                out[1] = row[x * 4 + 1];
                out[2] = row[x * 4 + 0];
            }
        }
        target_->Unlock(nullptr);
    }

  private:
    // Returns an empty pointer on failure, which the constructor tests for all four surfaces
    // together. A mipLevels of 0 leaves the mip count out of the description.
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

    void Fill(IDirectDrawSurface7* s, const Image& image) {
        DDSURFACEDESC2 d;
        d.dwSize = sizeof(d);
        if (s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr) != DD_OK ||
            d.dwWidth != static_cast<DWORD>(image.width)) {
            ok_ = false;
            return;
        }
        for (int y = 0; y < image.height; ++y) {
            // Copied row by row because the surface's pitch may differ from the tightly packed
            // image. Image words and surface share the same channel order, so no conversion is
            // needed.
            std::memcpy(static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch,
                        &image.argb[static_cast<size_t>(y) * image.width], image.width * 4);
        }
        s->Unlock(nullptr);
    }

    void SetUpStates() {
        IDirect3DDevice7* d = device_.Get();
        D3DMATRIX view;
        const Vec3 r = scene_.right, u = scene_.up, f = scene_.forward, e = scene_.eye;
        // Vectors are rows here: the camera axes form the columns and the translation fills the
        // last row. With right = (1, 0, 0) and an eye at x = -1000, _41 is 1000, which moves the
        // eye to 0.
        view._11 = r.x, view._21 = r.y, view._31 = r.z, view._41 = -Dot(r, e);
        view._12 = u.x, view._22 = u.y, view._32 = u.z, view._42 = -Dot(u, e);
        view._13 = f.x, view._23 = f.y, view._33 = f.z, view._43 = -Dot(f, e);
        view._44 = 1;
        d->SetTransform(D3DTRANSFORMSTATE_VIEW, &view);
        // 1 / tan(22.5 degrees) is about 2.414. At 640x480 the horizontal scale is three quarters
        // of that, about 1.811, so squares stay square.
        const float yScale = 1.0f / std::tan(kFov / 2);
        const float xScale = yScale * height_ / width_;
        D3DMATRIX projection;
        projection._11 = xScale;
        projection._22 = yScale;
        // Together with _43 this maps depth to 0..1 after the division by w: z = 50 gives 0 and z
        // = 25000 gives 1. The 1 in _34 copies z into w.
        projection._33 = kFar / (kFar - kNear);
        projection._34 = 1;
        projection._43 = -kNear * kFar / (kFar - kNear);
        d->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
        D3DMATERIAL7 material;
        material.diffuse = {1, 1, 1, 1};
        material.ambient = {1, 1, 1, 1};
        d->SetMaterial(&material);
        D3DLIGHT7 light;
        light.dltType = D3DLIGHT_DIRECTIONAL;
        light.dcvDiffuse = {1, 1, 1, 1};
        // The direction in which the light travels. GL wants the direction towards the light, so
        // GlSide uses the opposite signs.
        light.dvDirection = {1, -1, 0};
        d->SetLight(0, &light);
        d->LightEnable(0, 1);
        // Repeats the byte in all three channels: 89 is 0x59, giving 0x595959.
        d->SetRenderState(D3DRENDERSTATE_AMBIENT, kAmbient * 0x010101u);
        d->SetRenderState(D3DRENDERSTATE_ZENABLE, D3DZB_TRUE);
        d->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, 1);
        // Texels with alpha below 8 are dropped and write no depth, so the empty corners of a quad
        // do not hide the trees behind it. GlSide uses 8 / 255.
        d->SetRenderState(D3DRENDERSTATE_ALPHAREF, 8);
        d->SetRenderState(D3DRENDERSTATE_ALPHAFUNC, D3DCMP_GREATEREQUAL);
        d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
        d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        // Alpha comes from the texture alone, while the colour is texture times light or vertex
        // colour.
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
        d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
        const float bias = -1.3f;
        DWORD bits = 0;
        // The state takes the bits of a float in a DWORD. A plain conversion would change the
        // value, and for a negative float it is undefined.
        std::memcpy(&bits, &bias, 4);
        d->SetTextureStageState(0, D3DTSS_MIPMAPLODBIAS, bits);
    }

    // Only a reference: the scene must outlive the drawer, as it does in RunChild, where it is
    // declared first.
    const Scene& scene_;
    int width_, height_;
    bool ok_ = false;
    // Members are destroyed in reverse order, so the device is released before its surfaces and
    // those before the DirectDraw object.
    ComPtr<IDirectDraw7> dd_;
    ComPtr<IDirect3D7> d3d_;
    ComPtr<IDirectDrawSurface7> target_, zbuffer_, grass_, tree_;
    ComPtr<IDirect3DDevice7> device_;
};

#if defined(VELMORA_PEER_GL)
// llvmpipe through EGL without a window: a desktop GL 2.1 context drawing into
// a framebuffer object, fixed function only.
class GlSide final : public Side {
  public:
    GlSide(const Scene& scene, int width, int height)
        : scene_(scene), width_(width), height_(height) {
        // The call belongs to an extension, so its address is asked for at run time. A null
        // address counts as having no display.
        const auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        display_ = getDisplay
                       ? getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                       : EGL_NO_DISPLAY;
        // The API is bound before the context is created, because it decides whether that is a
        // desktop GL or a GL ES context.
        if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr) ||
            !eglBindAPI(EGL_OPENGL_API)) {
            std::fprintf(stderr, "peer_scene: no EGL surfaceless display\n");
            return;
        }
        const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                           EGL_OPENGL_BIT, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        if (!eglChooseConfig(display_, configAttributes, &config, 1, &count) || count < 1) {
            config = nullptr;  // EGL_KHR_no_config_context
        }
        const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_CONTEXT_MINOR_VERSION,
                                            1, EGL_NONE};
        context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttributes);
        // The context is made current without any surface, so there is nothing to draw into until
        // MakeFramebuffer has run.
        if (context_ == EGL_NO_CONTEXT ||
            !eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
            std::fprintf(stderr, "peer_scene: no GL 2.1 context\n");
            return;
        }
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        // Another renderer, such as a graphics card's driver, would make the comparison
        // meaningless, so it ends the set-up with ok_ still false.
        if (renderer == nullptr || std::strstr(renderer, "llvmpipe") == nullptr) {
            std::fprintf(stderr, "peer_scene: the GL renderer is %s, not llvmpipe\n",
                         renderer ? renderer : "(none)");
            return;
        }
        ok_ = MakeFramebuffer() && MakeTextures();
        SetUpStates();
    }

    // The constructor may have returned early, so each handle is checked. The context is released
    // from the thread before it is destroyed, and the display is shut down last.
    ~GlSide() override {
        if (display_ != EGL_NO_DISPLAY) {
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            if (context_ != EGL_NO_CONTEXT) {
                eglDestroyContext(display_, context_);
            }
            eglTerminate(display_);
        }
    }

    bool Ok() const override { return ok_; }

    void Frame() override {
        glClearColor(((kClear >> 16) & 0xFF) / 255.0f, ((kClear >> 8) & 0xFF) / 255.0f,
                     (kClear & 0xFF) / 255.0f, 1.0f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

        glEnable(GL_LIGHTING);
        glEnable(GL_CULL_FACE);
        glDisable(GL_ALPHA_TEST);
        glDisable(GL_BLEND);
        glBindTexture(GL_TEXTURE_2D, textures_[0]);
        glEnableClientState(GL_NORMAL_ARRAY);
        // No buffer object is bound, so GL reads the scene's memory directly at the draw call. The
        // stride steps over the fields that belong to the other arrays.
        glVertexPointer(3, GL_FLOAT, sizeof(TerrainVertex), &scene_.terrain[0].x);
        glNormalPointer(GL_FLOAT, sizeof(TerrainVertex), &scene_.terrain[0].nx);
        glTexCoordPointer(2, GL_FLOAT, sizeof(TerrainVertex), &scene_.terrain[0].tu);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(scene_.indices.size()), GL_UNSIGNED_SHORT,
                       scene_.indices.data());
        // Tree vertices have no normals. The position and texture coordinate arrays stay enabled
        // and are only pointed elsewhere.
        glDisableClientState(GL_NORMAL_ARRAY);

        glDisable(GL_LIGHTING);
        glDisable(GL_CULL_FACE);
        glEnable(GL_ALPHA_TEST);
        glEnable(GL_BLEND);
        glBindTexture(GL_TEXTURE_2D, textures_[1]);
        // No colour array is used: this constant white stands for the 0xFFFFFFFF that each tree
        // vertex holds.
        glColor4f(1, 1, 1, 1);
        glVertexPointer(3, GL_FLOAT, sizeof(TreeVertex), &scene_.trees[0].x);
        glTexCoordPointer(2, GL_FLOAT, sizeof(TreeVertex), &scene_.trees[0].tu);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(scene_.trees.size()));
    }

    void ReadBack(std::vector<uint8_t>& rgb) override {
        std::vector<uint8_t> rgba(static_cast<size_t>(width_) * height_ * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        rgb.assign(static_cast<size_t>(width_) * height_ * 3, 0);
        for (int y = 0; y < height_; ++y) {
            // GL returns the bottom row first, so row 0 of the result comes from the last row
            // read: 479 for a height of 480.
            const uint8_t* row = &rgba[static_cast<size_t>(height_ - 1 - y) * width_ * 4];
            for (int x = 0; x < width_; ++x) {
                // Copies red, green and blue and leaves the fourth byte, alpha, behind.
                std::memcpy(&rgb[(static_cast<size_t>(y) * width_ + x) * 3], row + x * 4, 3);
            }
        }
    }

  private:
    // Looks up a GL function by name and casts it to the type given. The result is null if EGL
    // does not know the name, which MakeFramebuffer checks.
    template <typename F>
    F Proc(const char* name) {
        return reinterpret_cast<F>(eglGetProcAddress(name));
    }

    // The framebuffer stays bound from here on, so Frame and ReadBack work on it without naming
    // it. The object names are not kept, as the objects go away with the context.
    bool MakeFramebuffer() {
        const auto genFramebuffers = Proc<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers");
        const auto bindFramebuffer = Proc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
        const auto genRenderbuffers = Proc<PFNGLGENRENDERBUFFERSPROC>("glGenRenderbuffers");
        const auto bindRenderbuffer = Proc<PFNGLBINDRENDERBUFFERPROC>("glBindRenderbuffer");
        const auto storage = Proc<PFNGLRENDERBUFFERSTORAGEPROC>("glRenderbufferStorage");
        const auto attach = Proc<PFNGLFRAMEBUFFERRENDERBUFFERPROC>("glFramebufferRenderbuffer");
        const auto status = Proc<PFNGLCHECKFRAMEBUFFERSTATUSPROC>("glCheckFramebufferStatus");
        if (!genFramebuffers || !bindFramebuffer || !genRenderbuffers || !bindRenderbuffer ||
            !storage || !attach || !status) {
            std::fprintf(stderr, "peer_scene: no framebuffer objects\n");
            return false;
        }
        GLuint framebuffer = 0, buffers[2] = {};
        genFramebuffers(1, &framebuffer);
        bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        genRenderbuffers(2, buffers);
        bindRenderbuffer(GL_RENDERBUFFER, buffers[0]);
        storage(GL_RENDERBUFFER, GL_RGBA8, width_, height_);
        attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[0]);
        bindRenderbuffer(GL_RENDERBUFFER, buffers[1]);
        // 24 bits of depth, like our side's buffer. Only the depth part is attached.
        storage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width_, height_);
        attach(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffers[1]);
        if (status(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            std::fprintf(stderr, "peer_scene: framebuffer incomplete\n");
            return false;
        }
        // Set by hand, as there is no window surface from which the context could take a size.
        glViewport(0, 0, width_, height_);
        return true;
    }

    // Turns ARGB words into bytes in the order R, G, B, A, whatever the machine's byte order:
    // 0xFF203040 becomes 20 30 40 FF.
    static std::vector<uint8_t> Rgba(const Image& image) {
        std::vector<uint8_t> out(image.argb.size() * 4);
        for (size_t i = 0; i < image.argb.size(); ++i) {
            const uint32_t p = image.argb[i];
            out[i * 4 + 0] = (p >> 16) & 0xFF;
            out[i * 4 + 1] = (p >> 8) & 0xFF;
            out[i * 4 + 2] = p & 0xFF;
            out[i * 4 + 3] = p >> 24;
        }
        return out;
    }

    bool MakeTextures() {
        glGenTextures(2, textures_);
        glBindTexture(GL_TEXTURE_2D, textures_[0]);
        for (int level = 0; level < 3; ++level) {
            const Image& image = scene_.grass[level];
            // The converted pixels live in a temporary until the call returns, which is long
            // enough because GL copies them during the call. The GL_RGB8 format drops the alpha.
            glTexImage2D(GL_TEXTURE_2D, level, GL_RGB8, image.width, image.height, 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, Rgba(image).data());
        }
        // Without this limit GL would expect levels down to 1 x 1, and the texture would count as
        // incomplete with a mipmap filter.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 2);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glBindTexture(GL_TEXTURE_2D, textures_[1]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, scene_.tree.width, scene_.tree.height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, Rgba(scene_.tree).data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Has the same purpose as the clamp on our side: the filter must not mix the bottom row
        // into the top one.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        return glGetError() == GL_NO_ERROR;
    }

    void SetUpStates() {
        // Direct3D puts pixel centres on whole coordinates, GL on halves: the
        // half-pixel shift makes both sample the same points.
        const float aspect = static_cast<float>(width_) / height_;
        // The half-height of the view at the near plane, about 20.71, and at 640x480 a half-width
        // of about 27.61. This matches the two scales of our side's projection.
        const double top = kNear * std::tan(kFov / 2), rightEdge = top * aspect;
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // Issued before glFrustum, so it acts after the projection. The picture spans 2 units, so
        // 1 / width is half a pixel: to the right in x and down in y.
        glTranslatef(1.0f / width_, -1.0f / height_, 0);
        glFrustum(-rightEdge, rightEdge, -top, top, kNear, kFar);
        glMatrixMode(GL_MODELVIEW);
        const Vec3 r = scene_.right, u = scene_.up, f = scene_.forward, e = scene_.eye;
        // GL stores matrices by columns and looks along negative z, so the forward axis and its
        // translation change sign compared with our side's view.
        const GLfloat view[16] = {r.x, u.x, -f.x, 0, r.y,        u.y,        -f.y,      0,
                                  r.z, u.z, -f.z, 0, -Dot(r, e), -Dot(u, e), Dot(f, e), 1};
        glLoadMatrixf(view);
        const GLfloat toLight[4] = {-1, 1, 0, 0};
        const GLfloat white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
        const GLfloat ambient[4] = {kAmbient / 255.0f, kAmbient / 255.0f, kAmbient / 255.0f, 1};
        // GL transforms the position by the modelview matrix current at this call, so the view
        // must be loaded first. The last component 0 makes it a direction instead of a point.
        glLightfv(GL_LIGHT0, GL_POSITION, toLight);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
        glLightfv(GL_LIGHT0, GL_AMBIENT, black);
        // GL_LIGHT0 starts with a white specular colour, so it is set to black explicitly.
        glLightfv(GL_LIGHT0, GL_SPECULAR, black);
        glEnable(GL_LIGHT0);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
        // GL's default material reflects only part of the light; white makes the result depend on
        // light and texture alone, as on our side.
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, white);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
        glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, black);
        // Direct3D's default culling drops counter-clockwise triangles.
        glFrontFace(GL_CW);
        glCullFace(GL_BACK);
        glEnable(GL_DEPTH_TEST);
        // GL's default rejects equal depths, while Direct3D's default, which our side keeps, lets
        // them pass.
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
        glAlphaFunc(GL_GEQUAL, 8.0f / 255.0f);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        // The same bias as on our side; a different one would choose other mip levels and change
        // both the picture and the work.
        glTexEnvf(GL_TEXTURE_FILTER_CONTROL, GL_TEXTURE_LOD_BIAS, -1.3f);
        glShadeModel(GL_SMOOTH);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    }

    const Scene& scene_;
    int width_, height_;
    bool ok_ = false;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    GLuint textures_[2] = {};
};
#endif

// ---- Pictures ------------------------------------------------------------------------

void PutBig32(std::string& out, uint32_t v) {
    // PNG stores numbers with the high byte first: 258 becomes the bytes 0, 0, 1, 2.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

// The length counts the data only, but the checksum covers type and data. The type must have
// exactly four characters.
void PutChunk(std::string& out, const char* type, const std::string& data) {
    PutBig32(out, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    PutBig32(out, static_cast<uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
    std::string raw;
    raw.reserve(static_cast<size_t>(height) * (width * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        raw.append(reinterpret_cast<const char*>(&rgb[static_cast<size_t>(y) * width * 3]),
                   static_cast<size_t>(width) * 3);
    }
    uLongf packedSize = compressBound(raw.size());
    // compressBound gives the worst case, so the buffer is always large enough. compress2 then
    // puts the real size in packedSize, and the resize below cuts off the rest.
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6) != Z_OK) {
        return false;
    }
    packed.resize(packedSize);
    std::string header;
    PutBig32(header, static_cast<uint32_t>(width));
    PutBig32(header, static_cast<uint32_t>(height));
    // The length is passed because the string holds zero bytes, at which the usual constructor
    // would stop. With width and height the header is 13 bytes.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    std::string png("\x89PNG\r\n\x1a\n", 8);
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", "");
    std::ofstream file(path, std::ios::binary);
    file.write(png.data(), static_cast<std::streamsize>(png.size()));
    return file.good();
}

// ---- The child: one side, one size, one thread count ---------------------------------

struct ChildResult {
    // The zeros stand whenever ok is false, so a result may be used only after testing ok.
    double fps = 0;
    long peakKiB = 0;
    bool ok = false;
};

// The return value is the process's exit status, and the only thing printed on stdout is the rate
// that Spawn parses. Messages go to stderr, which is not redirected.
int RunChild(const std::string& side, int width, int height, int frames, bool hardware,
             const std::string& frameOut) {
    const Scene scene;
    std::unique_ptr<Side> drawer;
    if (side == "ours") {
        drawer = std::make_unique<OurSide>(scene, width, height, hardware);
#if defined(VELMORA_PEER_GL)
    } else if (side == "gl") {
        drawer = std::make_unique<GlSide>(scene, width, height);
#endif
    }
    // The pointer is also null for an unknown side name, including "gl" in a build without it.
    if (drawer == nullptr || !drawer->Ok()) {
        std::fprintf(stderr, "peer_scene: side %s could not be set up\n", side.c_str());
        return 1;
    }
    std::vector<uint8_t> rgb;
    // Ten frames and one reading before the clock starts keep first-use costs out of the measured
    // time.
    for (int i = 0; i < 10; ++i) {
        drawer->Frame();
    }
    drawer->ReadBack(rgb);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        drawer->Frame();
        // Reading back forces queued drawing to finish, so the clock does not stop ahead of the
        // work. With 250 frames it happens after frames 100, 200 and 250, and the last reading
        // leaves the final picture in rgb.
        if ((i + 1) % 100 == 0 || i + 1 == frames) {
            drawer->ReadBack(rgb);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Must keep the form that Spawn's sscanf expects.
    std::printf("fps %.3f\n", frames / seconds);
    std::fflush(stdout);
    if (!frameOut.empty()) {
        std::ofstream out(frameOut, std::ios::binary);
        out.write(reinterpret_cast<const char*>(rgb.data()),
                  static_cast<std::streamsize>(rgb.size()));
    }
    return 0;
}

// ---- The parent: alternating pairs ---------------------------------------------------

std::string gSelf;

// Starts this same program again with --child, so each run begins as a fresh process with its own
// environment and its own peak. Any failure comes back as ok = false.
ChildResult Spawn(const std::string& side, int width, int height, int threads, int frames,
                  const std::string& device, const std::string& frameOut) {
    ChildResult result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's standard output becomes the pipe. Both original ends are closed afterwards
        // so that they do not leak into the new program.
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        const std::string t = std::to_string(threads);
        // Set after the fork, so the parent's own environment stays as it was. Both sides get both
        // thread settings, and each renderer reads its own.
        setenv("VELMORA_RENDER_THREADS", t.c_str(), 1);
        setenv("LP_NUM_THREADS", t.c_str(), 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const std::string n = std::to_string(frames);
        // The array holds bare pointers into t, size, n and the arguments, all of which live until
        // execv replaces the process.
        std::vector<const char*> args = {gSelf.c_str(), "--child",    side.c_str(),
                                         "--size",      size.c_str(), "--frames",
                                         n.c_str(),     "--device",   device.c_str()};
        if (!frameOut.empty()) {
            args.push_back("--frame-out");
            args.push_back(frameOut.c_str());
        }
        args.push_back(nullptr);
        execv(gSelf.c_str(), const_cast<char* const*>(args.data()));
        // Reached only if execv failed. The status is not 0, so the parent marks the run as
        // failed.
        _exit(127);
    }
    // Without this the parent would hold a write end itself and the loop below would never see the
    // end of the output.
    close(pipeFds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    // After a failed fork the read has already ended at once, since no write end was left, and
    // there is no child to wait for.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
        return result;
    }
    result.peakKiB = usage.ru_maxrss;
    // A run counts only if the process ended by itself with status 0 and its output held a rate.
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                std::sscanf(text.c_str(), "fps %lf", &result.fps) == 1;
    return result;
}

// Takes a copy, so sorting leaves the caller's order alone. An empty list gives 0, and an even
// count the mean of the middle two: 1, 2, 3, 4 gives 2.5.
double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // The <= lets a trailing comma yield a last empty item: "8," gives "8" and "", and the caller
    // then refuses the empty one.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        out.push_back(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return out;
}

// Accepts sizes from 1 to 8192 each way. Width and height may have been overwritten even when it
// returns false.
bool ParseSize(const std::string& text, int& width, int& height) {
    return std::sscanf(text.c_str(), "%dx%d", &width, &height) == 2 && width > 0 && height > 0 &&
           width <= 8192 && height <= 8192;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The iterators work on the buffer and leave the stream's state alone, so what shows here is a
    // file that could not be opened.
    return in.good() || in.eof();
}

int Usage() {
    std::fprintf(stderr,
                 "usage: peer_scene [--size WxH[,WxH...]] [--threads N[,N...]] [--pairs P]\n"
                 "                  [--frames F] [--device hal|rgb] [--png DIR]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string sizes = "640x480", threadList = "8", device = "hal", pngDir, child, frameOut;
    int pairs = 5, frames = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option at the end without its value matches no branch and ends in the usage text.
        const bool hasValue = i + 1 < argc;
        if (arg == "--size" && hasValue) {
            sizes = argv[++i];
        } else if (arg == "--threads" && hasValue) {
            threadList = argv[++i];
        } else if (arg == "--pairs" && hasValue) {
            pairs = std::atoi(argv[++i]);
        } else if (arg == "--frames" && hasValue) {
            frames = std::atoi(argv[++i]);
        } else if (arg == "--device" && hasValue) {
            device = argv[++i];
        } else if (arg == "--png" && hasValue) {
            pngDir = argv[++i];
        } else if (arg == "--child" && hasValue) {
            child = argv[++i];
        } else if (arg == "--frame-out" && hasValue) {
            frameOut = argv[++i];
        } else {
            return Usage();
        }
    }
    if (pairs < 1 || frames < 1 || (device != "hal" && device != "rgb")) {
        return Usage();
    }
    // This is the process started by Spawn. It gets exactly one size, so the text is parsed
    // without splitting it at commas.
    if (!child.empty()) {
        int width = 0, height = 0;
        if (!ParseSize(sizes, width, height)) {
            return Usage();
        }
        return RunChild(child, width, height, frames, device == "hal", frameOut);
    }

    char self[4096];
    // readlink adds no terminator, so the length it returns is used to build the string.
    const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
    if (selfLength <= 0) {
        return 1;
    }
    gSelf.assign(self, static_cast<size_t>(selfLength));
#if defined(VELMORA_PEER_GL)
    const bool withGl = true;
#else
    const bool withGl = false;
    std::printf("built without EGL/GL: our side only\n");
#endif
    // The process id keeps two runs at the same time from sharing picture files.
    const std::string scratch = "/tmp/peer_scene." + std::to_string(getpid());
    int failures = 0;
    for (const std::string& sizeText : SplitList(sizes)) {
        int width = 0, height = 0;
        if (!ParseSize(sizeText, width, height)) {
            return Usage();
        }
        for (const std::string& threadText : SplitList(threadList)) {
            const int threads = std::atoi(threadText.c_str());
            if (threads < 1) {
                return Usage();
            }
            std::printf("%dx%d, %d thread%s, %s device, %d frames a run\n", width, height, threads,
                        threads == 1 ? "" : "s", device.c_str(), frames);
            std::vector<double> ratios, oursFps, glFps;
            long oursPeak = 0, glPeak = 0;
            for (int p = 0; p < pairs; ++p) {
                // Only the last pair saves its pictures, as each frame shows the same scene.
                const bool last = p + 1 == pairs;
                // The sides take turns within each pair, so a slow change in the machine's load
                // affects both alike.
                const ChildResult a = Spawn("ours", width, height, threads, frames, device,
                                            last ? scratch + ".ours" : "");
                ChildResult b;
                if (withGl) {
                    b = Spawn("gl", width, height, threads, frames, device,
                              last ? scratch + ".gl" : "");
                }
                // A failed pair adds to neither list, so the medians rest on complete pairs only.
                // It still makes the final exit status 1.
                if (!a.ok || (withGl && !b.ok)) {
                    std::printf("  pair %d: a side failed\n", p + 1);
                    ++failures;
                    continue;
                }
                oursPeak = std::max(oursPeak, a.peakKiB);
                oursFps.push_back(a.fps);
                if (withGl) {
                    glPeak = std::max(glPeak, b.peakKiB);
                    glFps.push_back(b.fps);
                    ratios.push_back(a.fps / b.fps);
                    std::printf("  pair %d: ours %.1f fps, llvmpipe %.1f fps, ratio %.3f\n", p + 1,
                                a.fps, b.fps, a.fps / b.fps);
                } else {
                    std::printf("  run %d: ours %.1f fps\n", p + 1, a.fps);
                }
            }
            // The ratio shown is the median of the pairs' ratios, not the ratio of the medians.
            // Pairs of 100/50, 120/80 and 90/100 give 1.5, while the medians 100 and 80 would give
            // 1.25.
            std::printf("  median: ours %.1f fps", Median(oursFps));
            if (withGl) {
                std::printf(", llvmpipe %.1f fps, ratio %.3f", Median(glFps), Median(ratios));
            }
            std::printf("\n  peak resident: ours %ld KiB", oursPeak);
            if (withGl) {
                std::printf(", llvmpipe %ld KiB", glPeak);
            }
            std::printf("\n");
            std::vector<uint8_t> ours, gl;
            if (ReadFile(scratch + ".ours", ours) && !ours.empty()) {
                const std::string tag = std::to_string(width) + "x" + std::to_string(height);
                if (!pngDir.empty()) {
                    WritePng(pngDir + "/ours_" + tag + ".png", width, height, ours);
                }
                // The equal sizes are needed because the loop below uses one index for both
                // pictures.
                if (withGl && ReadFile(scratch + ".gl", gl) && gl.size() == ours.size()) {
                    size_t close = 0;
                    double sum = 0;
                    for (size_t i = 0; i < ours.size(); i += 3) {
                        int worst = 0;
                        for (int c = 0; c < 3; ++c) {
                            const int d = std::abs(int(ours[i + c]) - int(gl[i + c]));
                            worst = std::max(worst, d);
                            sum += d;
                        }
                        // A pixel is judged by its worst channel, while the sum takes all three.
                        // Differences of 0, 5 and 1 add 6 to the sum and do not count as close.
                        close += worst <= 4;
                    }
                    std::printf(
                        "  pictures: %.2f%% of pixels within 4 levels, mean difference "
                        "%.2f per channel\n",
                        100.0 * close / (ours.size() / 3), sum / ours.size());
                    if (!pngDir.empty()) {
                        WritePng(pngDir + "/llvmpipe_" + tag + ".png", width, height, gl);
                    }
                }
            }
            // Removed after each combination of size and threads, so the next one cannot pick up
            // an old picture if its last pair fails.
            std::remove((scratch + ".ours").c_str());
            std::remove((scratch + ".gl").c_str());
            std::fflush(stdout);
        }
    }
    return failures == 0 ? 0 : 1;
}
