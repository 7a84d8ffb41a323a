// Many frames through both Direct3D devices at several thread counts: a lit,
// mip-mapped height field and blended, alpha-tested quads, read back through
// Lock after every frame. Every frame must match the software device's bytes
// exactly. Built for the sanitizers too (races in the back end show there).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/base/pixels.h"
#include "platform/d3d/d3d.h"
#include "tests/support/direct_draw.h"
#include "tests/support/headless.h"
#include "tests/support/pixel_formats.h"

namespace {

using namespace test_support;

// Renders the same 24 frames on the software device and on the hardware-flagged one, and requires
// identical bytes at 1, 2, 3 and 8 threads. Stress owns the device, surfaces and geometry; its
// Frame method sets all changing state, draws two scenes and copies the target out. The software
// pass runs first and its frames are the reference for the others. A frame's picture depends on
// its number alone, so any difference comes from the device or its threads.
const bool kHeadless = UseHeadless(1024, 768);

// The odd target size leaves uneven remainders however the picture is divided up. The grid has 12
// by 12, so 144 vertices.
constexpr int kWidth = 173, kHeight = 131, kGrid = 12, kFrames = 24;

// Must match D3DFVF_VERTEX byte for byte: position, normal and one texture coordinate pair, 32
// bytes in all.
struct Vertex {
    float x, y, z, nx, ny, nz, tu, tv;
};
// The layout of D3DFVF_LVERTEX, for vertices that bring their own colour and no normal. The
// reserved word has to stay to keep the offsets right.
struct LVertex {
    float x, y, z;
    DWORD reserved, color, specular;
    float tu, tv;
};

// One device with its scene. The constructor builds what stays the same, and Frame may then be
// called repeatedly on the same object.
class Stress {
  public:
    explicit Stress(bool hardware) {
        EXPECT_EQ(DirectDrawCreateEx(nullptr, dd_.ReleaseAndGetVoidAddressOf(), IID_IDirectDraw7,
                                     nullptr),
                  DD_OK);
        dd_->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
        dd_->QueryInterface(IID_IDirect3D7, d3d_.ReleaseAndGetVoidAddressOf());
        target_ = Make(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, kWidth, kHeight, kX8R8G8B8, 0);
        zbuffer_ = Make(DDSCAPS_ZBUFFER, kWidth, kHeight, ZBufferFormat(32, 8), 0);
        ground_ = Make(DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX, 32, 32, kR5G6B5, 3);
        sprite_ = Make(DDSCAPS_TEXTURE, 16, 16, kA8R8G8B8, 0);
        // The depth buffer is attached before the device is created, because a Direct3D 7 device
        // takes its depth buffer from the render target.
        target_->AddAttachedSurface(zbuffer_.Get());
        EXPECT_EQ(d3d_->CreateDevice(hardware ? IID_IDirect3DHALDevice : IID_IDirect3DRGBDevice,
                                     target_.Get(), device_.ReleaseAndGetAddressOf()),
                  D3D_OK);
        // Walks down the mip chain, 32, 16 and 8 texels wide. The smart pointer holds its own
        // reference, so stepping on leaves ground_ alone.
        ComPtr<IDirectDrawSurface7> level = ground_;
        for (int i = 0; i < 3 && level; ++i) {
            Fill(level.Get(), [i](int x, int y) {
                // Blue is 0, 100 or 200 by level and red shifts by 90, so choosing or mixing the
                // wrong level changes the picture.
                return 0xFF000000u | ((x * 37 + y * 11 + i * 90) & 0xFF) << 16 |
                       ((x ^ y) * 8 & 0xFF) << 8 | (i * 100);
            });
            DDSCAPS2 caps;
            caps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_MIPMAP;
            ComPtr<IDirectDrawSurface7> next;
            level->GetAttachedSurface(&caps, next.ReleaseAndGetAddressOf());
            level = next;
        }
        Fill(sprite_.Get(), Sprite);
        for (int j = 0; j < kGrid; ++j) {
            for (int i = 0; i < kGrid; ++i) {
                const float h = std::sin(i * 0.9f) * std::cos(j * 0.7f);
                grid_.push_back(
                    {i - kGrid / 2.0f, h, j * 1.0f, -0.3f, 1, 0.2f, i * 0.7f, j * 0.7f});
            }
        }
        for (int j = 0; j + 1 < kGrid; ++j) {
            for (int i = 0; i + 1 < kGrid; ++i) {
                // For the first cell a, b, c and d are 0, 1, 12 and 13, giving triangles 0, 12, 1
                // and 1, 12, 13. This relies on the vertices having been stored row by row. The 11
                // by 11 cells make 726 indices.
                const WORD a = static_cast<WORD>(j * kGrid + i), b = a + 1,
                           c = static_cast<WORD>(a + kGrid), d = c + 1;
                indices_.insert(indices_.end(), {a, c, b, b, c, d});
            }
        }
    }

    bool Ok() const { return device_ != nullptr; }

    // Leaves in out the target's pixels without row padding, or nothing if the lock fails. The
    // sprite is put back at the end so that the next frame starts from the same texture.
    void Frame(int frame, std::vector<uint8_t>& out) {
        IDirect3DDevice7* d = device_.Get();
        const float t = frame * 0.15f;
        D3DMATRIX view;
        // Turns the view slowly about the vertical axis while moving it. By frame 23 the angle is
        // 0.69, and the near grid corner at x = 5 has come to about z = -1.9, so triangles must be
        // clipped there.
        view._11 = std::cos(t * 0.2f), view._31 = std::sin(t * 0.2f);
        view._13 = -std::sin(t * 0.2f), view._33 = std::cos(t * 0.2f);
        view._22 = 1, view._44 = 1;
        view._42 = -2.0f, view._43 = 2.0f - t * 0.2f;
        d->SetTransform(D3DTRANSFORMSTATE_VIEW, &view);
        D3DMATRIX projection;
        // Depth comes out as 1.01 - 0.1 / z: 0 just under z = 0.1 and 1 at z = 10.
        projection._11 = 1.2f, projection._22 = 1.6f, projection._33 = 1.01f, projection._34 = 1;
        projection._43 = -0.1f;
        d->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
        D3DMATERIAL7 material;
        material.diffuse = material.ambient = {1, 1, 1, 1};
        d->SetMaterial(&material);
        D3DLIGHT7 light;
        light.dltType = D3DLIGHT_DIRECTIONAL;
        light.dcvDiffuse = {1, 1, 1, 1};
        light.dvDirection = {0.5f, -1, 0.2f};
        d->SetLight(0, &light);
        d->LightEnable(0, 1);
        d->SetRenderState(D3DRENDERSTATE_AMBIENT, 0x404040);
        // The test counts pixels that differ from this colour to judge how much was drawn, so the
        // two values must stay the same.
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF506070u, 1.0f, 0);
        d->BeginScene();
        // These states are set anew in each frame because the second scene changes several of them
        // and the device keeps them.
        d->SetRenderState(D3DRENDERSTATE_ZENABLE, D3DZB_TRUE);
        d->SetRenderState(D3DRENDERSTATE_LIGHTING, 1);
        d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
        d->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, 0);
        d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 0);
        d->SetTexture(0, ground_.Get());
        d->SetTextureStageState(0, D3DTSS_ADDRESS, D3DTADDRESS_WRAP);
        d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
        d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
        d->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_LINEAR);
        d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_VERTEX, grid_.data(),
                                static_cast<DWORD>(grid_.size()), indices_.data(),
                                static_cast<DWORD>(indices_.size()), 0);
        // Two scenes a frame: the quads are queued (and set up) while the
        // hardware-flagged device's threads still draw the ground.
        d->EndScene();
        d->BeginScene();
        d->SetRenderState(D3DRENDERSTATE_LIGHTING, 0);
        d->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, 1);
        d->SetRenderState(D3DRENDERSTATE_ALPHAFUNC, D3DCMP_GREATEREQUAL);
        d->SetRenderState(D3DRENDERSTATE_ALPHAREF, 8);
        d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
        d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
        d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
        d->SetTexture(0, sprite_.Get());
        d->SetTextureStageState(0, D3DTSS_ADDRESS, D3DTADDRESS_CLAMP);
        d->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_NONE);
        std::vector<LVertex> quads;
        for (int k = 0; k < 30; ++k) {
            // The multiplications scatter the quads in x from -5 to 5 and in z from 1 to 9. For k
            // = 1 that is x = 2, z = 6. They are not sorted by depth, so the result depends on
            // keeping the drawing order.
            const float x = (k * 7 % 11) - 5.0f, z = 1.0f + (k * 5 % 9), y = 0.3f;
            const DWORD c = 0xFF000000u | (k * 40 & 0xFF) << 16 | 0xFFFF;
            const LVertex a{x - 0.6f, y + 1.2f, z, 0, c, 0, 0, 0},
                b{x + 0.6f, y + 1.2f, z, 0, c, 0, 1, 0}, e{x - 0.6f, y, z, 0, c, 0, 0, 1},
                f{x + 0.6f, y, z, 0, c, 0, 1, 1};
            // The two triangles share the edge from b to e; a pixel on it drawn twice or not at
            // all would show through the blending.
            quads.insert(quads.end(), {a, b, e, e, b, f});
        }
        d->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_LVERTEX, quads.data(),
                         static_cast<DWORD>(quads.size()), 0);
        d->EndScene();
        // The hardware-flagged device may still be drawing the frame on its
        // threads: a texture changed now must not reach it.
        Fill(sprite_.Get(), [](int, int) { return 0xFFFF00FFu; });
        DDSURFACEDESC2 desc;
        desc.dwSize = sizeof desc;
        // Emptied first, so that a failed lock leaves a size the caller notices and not the
        // previous frame.
        out.clear();
        if (target_->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr) == DD_OK) {
            for (int y = 0; y < kHeight; ++y) {
                // Copies 692 bytes a row and steps by the pitch, so padding, which may differ
                // between devices, stays out of the comparison.
                const uint8_t* row = static_cast<const uint8_t*>(desc.lpSurface) + y * desc.lPitch;
                out.insert(out.end(), row, row + kWidth * 4);
            }
            target_->Unlock(nullptr);
        }
        Fill(sprite_.Get(), Sprite);
    }

  private:
    static uint32_t Sprite(int x, int y) {
        // A disc of radius 7 about (8, 8): alpha 255 in the middle, 75 at the farthest texels
        // inside (distance squared 45), and 0 outside, where the alpha test drops it.
        const int d = (x - 8) * (x - 8) + (y - 8) * (y - 8);
        return d < 49 ? (static_cast<uint32_t>(255 - d * 4) << 24) | 0x20C040u : 0u;
    }

    ComPtr<IDirectDrawSurface7> Make(DWORD caps, int w, int h, const DDPIXELFORMAT& format,
                                     DWORD mipLevels) {
        return test_support::MakeSurface(dd_.Get(), caps | DDSCAPS_SYSTEMMEMORY, w, h, format,
                                         mipLevels);
    }

    template <typename F>
    static void Fill(IDirectDrawSurface7* s, F color) {
        DDSURFACEDESC2 d;
        d.dwSize = sizeof d;
        ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
        // The codec follows the surface's own format, so the same ARGB functions fill the 16-bit
        // ground and the 32-bit sprite.
        const base_pixels::PixelCodec codec(d.ddpfPixelFormat, nullptr);
        const int bytes = base_pixels::BytesPerPixel(d.ddpfPixelFormat);
        // The size comes from the locked surface, which lets the same loop fill the smaller mip
        // levels.
        for (DWORD y = 0; y < d.dwHeight; ++y) {
            uint8_t* row = static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch;
            for (DWORD x = 0; x < d.dwWidth; ++x) {
                base_pixels::StorePixel(
                    row + x * bytes, bytes,
                    codec.FromARGB(color(static_cast<int>(x), static_cast<int>(y))));
            }
        }
        s->Unlock(nullptr);
    }

    // Members are destroyed in reverse order, so the device and surfaces are released before the
    // objects they came from.
    ComPtr<IDirectDraw7> dd_;
    ComPtr<IDirect3D7> d3d_;
    ComPtr<IDirectDrawSurface7> target_, zbuffer_, ground_, sprite_;
    ComPtr<IDirect3DDevice7> device_;
    std::vector<Vertex> grid_;
    std::vector<WORD> indices_;
};

TEST(D3DDeviceStress, EveryFrameTheSameOnBothDevicesAtEveryThreadCount) {
    ASSERT_TRUE(kHeadless);
    std::vector<std::vector<uint8_t>> reference(kFrames);
    {
        Stress software(false);
        ASSERT_TRUE(software.Ok());
        for (int f = 0; f < kFrames; ++f) {
            software.Frame(f, reference[f]);
            ASSERT_EQ(reference[f].size(), size_t(kWidth) * kHeight * 4);
        }
        // The comparison below means something only if the frames are busy.
        std::set<uint32_t> colors;
        size_t drawn = 0;
        for (size_t i = 0; i < reference[0].size(); i += 4) {
            uint32_t p = 0;
            // Copied out because the bytes in the vector are not uint32_t objects; the mask then
            // drops the unused top byte.
            std::memcpy(&p, &reference[0][i], 4);
            colors.insert(p & 0xFFFFFF);
            drawn += (p & 0xFFFFFF) != 0x506070u;
        }
        EXPECT_GT(colors.size(), 500u);
        // More than a third of the 22663 pixels, so over 7554, must differ from the background.
        EXPECT_GT(drawn, reference[0].size() / 4 / 3);
    }
    for (const char* threads : {"1", "2", "3", "8"}) {
        SCOPED_TRACE(threads);
        // Set before the device is built, so the new device can take its thread count from it.
        setenv("VELMORA_RENDER_THREADS", threads, 1);
        Stress hardware(true);
        ASSERT_TRUE(hardware.Ok());
        std::vector<uint8_t> frame;
        // One device draws all frames in sequence, so work left over from one frame would show up
        // in a later one.
        for (int f = 0; f < kFrames; ++f) {
            hardware.Frame(f, frame);
            // Stops at the first frame that differs.
            ASSERT_EQ(frame, reference[f]) << "frame " << f;
        }
    }
    unsetenv("VELMORA_RENDER_THREADS");
}

}  // namespace
