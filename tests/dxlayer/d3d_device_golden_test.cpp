// Golden images drawn through the whole Direct3D 7 device: transforms built
// with the layer's matrix helpers, lighting, clipping, culling, texturing and
// the z-buffer, into a 128 x 128 headless render target. The goldens are
// tests/fixtures/d3d/device_*.ppm; run tools/regenerate_golden.sh to rewrite
// them after a deliberate change, and look at each before keeping it. It lives
// with the layer's tests because it builds its matrices with the layer's helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dxlayer/WDirectHeader.h"
#include "platform/backend/backend.h"
#include "platform/d3d/d3d.h"
#include "tests/support/direct3d.h"
#include "tests/support/golden_image.h"
#include "tests/support/headless.h"
#include "tests/support/pixel_formats.h"

namespace {

using namespace test_support;

const bool kHeadless = test_support::UseHeadless(1024, 768);

constexpr int kSize = 128;
constexpr DWORD kBackground = 0xFF203048;

struct Vertex {  // 0x112
    float x, y, z, nx, ny, nz, tu, tv;
};
struct LVertex {  // 0x1E2
    float x, y, z;
    DWORD reserved, color, specular;
    float tu, tv;
};

LVertex LV(float x, float y, float z, DWORD color) {
    return LVertex{x, y, z, 0, color, 0, 0, 0};
}

HRESULT CollectFormat(DDPIXELFORMAT* format, void* context) {
    static_cast<std::vector<DDPIXELFORMAT>*>(context)->push_back(*format);
    return D3DENUMRET_OK;
}

// A cube of half-size `half` at the origin: four vertices per face with the
// face's normal and a full texture, two triangles per face wound clockwise as
// seen from outside (the side the default CCW culling keeps).
void Cube(float half, std::vector<Vertex>& vertices, std::vector<WORD>& indices) {
    struct Axes {
        TD3DVector n, u, v;
    };
    // Front (-z) first and back (+z) last, so that drawn without culling the
    // faces hidden from a camera in front come after the ones that hide them.
    const Axes faces[] = {
        {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}},  {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},
    };
    for (const Axes& f : faces) {
        const WORD base = static_cast<WORD>(vertices.size());
        const float su[4] = {-1, 1, 1, -1};
        const float sv[4] = {1, 1, -1, -1};
        TD3DVector corner[4];
        for (int i = 0; i < 4; ++i) {
            corner[i] = VectorScale(
                VectorAdd(f.n, VectorAdd(VectorScale(f.u, su[i]), VectorScale(f.v, sv[i]))), half);
            vertices.push_back(Vertex{corner[i].x, corner[i].y, corner[i].z, f.n.x, f.n.y, f.n.z,
                                      (su[i] + 1) / 2, (1 - sv[i]) / 2});
        }
        const TD3DVector facing =
            VectorCross(VectorSubtract(corner[1], corner[0]), VectorSubtract(corner[2], corner[0]));
        const bool clockwise = VectorDot(facing, f.n) > 0;
        const int order[2][6] = {{0, 2, 1, 0, 3, 2}, {0, 1, 2, 0, 2, 3}};
        for (int i : order[clockwise ? 1 : 0]) {
            indices.push_back(static_cast<WORD>(base + i));
        }
    }
}

class D3DDeviceGolden : public test_support::Direct3DTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        Direct3DTest::SetUp();
    }
    void ReleaseObjects() override { DropDevice(); }

    // A 32-bit 3D target with a z-buffer of the device's first format (or of
    // zFormat), a device on it, the viewport's default, a camera at eye looking
    // at the origin with a 60 degree field of view, and the target cleared.
    void MakeDevice(const TD3DVector& eye, const GUID& guid = IID_IDirect3DRGBDevice,
                    const DDPIXELFORMAT* zFormat = nullptr) {
        std::vector<DDPIXELFORMAT> formats;
        ASSERT_EQ(d3d->EnumZBufferFormats(guid, CollectFormat, &formats), D3D_OK);
        ASSERT_FALSE(formats.empty());
        target = Surface(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY, kSize,
                         kSize, kX8R8G8B8);
        zbuffer = Surface(DDSCAPS_ZBUFFER | DDSCAPS_SYSTEMMEMORY, kSize, kSize,
                          zFormat ? *zFormat : formats[0]);
        ASSERT_TRUE(target && zbuffer);
        ASSERT_EQ(target->AddAttachedSurface(zbuffer.Get()), DD_OK);
        ASSERT_EQ(d3d->CreateDevice(guid, target.Get(), device.ReleaseAndGetAddressOf()), D3D_OK);

        TD3DMatrix view, projection;
        ASSERT_EQ(MakeLookAtMatrix(view, eye, MakeVector(0, 0, 0), MakeVector(0, 1, 0)), S_OK);
        ASSERT_EQ(MakePerspectiveMatrix(projection, 3.14159265f / 3, 1.0f, 1.0f, 100.0f), S_OK);
        ASSERT_EQ(device->SetTransform(D3DTRANSFORMSTATE_VIEW, &view), D3D_OK);
        ASSERT_EQ(device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection), D3D_OK);
        ASSERT_EQ(
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBackground, 1.0f, 0),
            D3D_OK);
    }

    void DropDevice() {
        if (device) {
            device->SetTexture(0, nullptr);
        }
        device.Reset();
        texture.Reset();
        zbuffer.Reset();
        target.Reset();
    }

    // A 16 x 16 565 checker of 4 x 4 cells, white and orange, bound to stage 0
    // with bilinear filtering.
    void BindChecker() {
        texture = Surface(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 16, 16, kR5G6B5);
        ASSERT_TRUE(texture);
        DDSURFACEDESC2 d;
        d.dwSize = sizeof d;
        ASSERT_EQ(texture->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
        for (int y = 0; y < 16; ++y) {
            auto* row =
                reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch);
            for (int x = 0; x < 16; ++x) {
                row[x] = ((x / 4 + y / 4) & 1) ? 0xFC00 : 0xFFFF;
            }
        }
        texture->Unlock(nullptr);
        ASSERT_EQ(device->SetTexture(0, texture.Get()), D3D_OK);
        device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
        device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
    }

    // A white light travelling along dir, a material of the given diffuse
    // colour with a grey ambient part and a dim ambient level, so the unlit
    // faces stay visible.
    void Light(const TD3DVector& dir, const D3DCOLORVALUE& diffuse = {1, 1, 1, 1}) {
        D3DLIGHT7 light;
        light.dltType = D3DLIGHT_DIRECTIONAL;
        light.dcvDiffuse = {1, 1, 1, 1};
        light.dvDirection = VectorNormalize(dir);
        ASSERT_EQ(device->SetLight(0, &light), D3D_OK);
        ASSERT_EQ(device->LightEnable(0, 1), D3D_OK);
        D3DMATERIAL7 m;
        m.diffuse = diffuse;
        m.ambient = {1, 1, 1, 1};
        ASSERT_EQ(device->SetMaterial(&m), D3D_OK);
        device->SetRenderState(D3DRENDERSTATE_AMBIENT, 0xFF404040);
    }

    // The cube turned by angle about y (and tilted towards the camera).
    void DrawCube(float half, float angle) {
        TD3DMatrix turn, tilt, world;
        MakeRotationY(turn, angle);
        MakeRotationX(tilt, -0.35f);
        MultiplyMatrices(tilt, turn, world);
        ASSERT_EQ(device->SetTransform(D3DTRANSFORMSTATE_WORLD, &world), D3D_OK);
        std::vector<Vertex> vertices;
        std::vector<WORD> indices;
        Cube(half, vertices, indices);
        ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0x112, vertices.data(),
                                               static_cast<DWORD>(vertices.size()), indices.data(),
                                               static_cast<DWORD>(indices.size()), 0),
                  D3D_OK);
    }

    void DrawUnlit(const std::vector<LVertex>& triangles) {
        TD3DMatrix identity = IdentityMatrix;
        device->SetTransform(D3DTRANSFORMSTATE_WORLD, &identity);
        device->SetRenderState(D3DRENDERSTATE_LIGHTING, 0);
        ASSERT_EQ(
            device->DrawPrimitive(D3DPT_TRIANGLELIST, 0x1E2, const_cast<LVertex*>(triangles.data()),
                                  static_cast<DWORD>(triangles.size()), 0),
            D3D_OK);
    }

    // The target as RGB bytes, top row first.
    std::vector<uint8_t> Rgb() {
        std::vector<uint8_t> rgb;
        DDSURFACEDESC2 d;
        d.dwSize = sizeof d;
        EXPECT_EQ(target->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
        for (int y = 0; y < kSize; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(d.lpSurface) +
                                                                y * d.lPitch);
            for (int x = 0; x < kSize; ++x) {
                rgb.insert(rgb.end(),
                           {uint8_t(row[x] >> 16), uint8_t(row[x] >> 8), uint8_t(row[x])});
            }
        }
        target->Unlock(nullptr);
        return rgb;
    }
    static uint32_t At(const std::vector<uint8_t>& rgb, int x, int y) {
        const size_t i = (static_cast<size_t>(y) * kSize + x) * 3;
        return uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2];
    }
    static int Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        int n = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); i += 3) {
            n += std::memcmp(&a[i], &b[i], 3) != 0 ? 1 : 0;
        }
        return n;
    }

    ComPtr<IDirectDrawSurface7> target, zbuffer, texture;
    ComPtr<IDirect3DDevice7> device;
};

// A lit, textured cube drawn without culling, its hidden faces last: only the
// z-buffer keeps them behind. Both devices must draw the same image.
TEST_F(D3DDeviceGolden, LitTexturedZBufferedCube) {
    std::vector<uint8_t> withoutZ;
    for (const GUID* guid : {&IID_IDirect3DRGBDevice, &IID_IDirect3DHALDevice}) {
        SCOPED_TRACE(guid == &IID_IDirect3DRGBDevice ? "software" : "hardware");
        MakeDevice(MakeVector(0, 1.2f, -4), *guid);
        BindChecker();
        Light(MakeVector(1, -0.6f, 0.8f));
        device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        DrawCube(1, 0.6f);
        ASSERT_EQ(device->EndScene(), D3D_OK);
        const std::vector<uint8_t> rgb = Rgb();
        golden_image::Expect(rgb, kSize, kSize, "device_cube");
        EXPECT_EQ(At(rgb, 2, 2), kBackground & 0xFFFFFF);

        if (withoutZ.empty()) {
            device->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.0f, 0);
            device->SetRenderState(D3DRENDERSTATE_ZENABLE, D3DZB_FALSE);
            DrawCube(1, 0.6f);
            withoutZ = Rgb();
            EXPECT_GT(Differing(rgb, withoutZ), 500) << "the back faces must show without z";
        }
        DropDevice();
    }
}

// A floor triangle with one corner behind the camera: the part in front of
// the near plane is drawn, down to the bottom edge, with the colours
// interpolated to where the plane cuts the edges.
TEST_F(D3DDeviceGolden, TriangleCrossingTheNearPlane) {
    MakeDevice(MakeVector(0, 0, -1));  // looks along +z from z = -1
    device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    DrawUnlit({LV(0, -1, -4, 0xFFFF0000), LV(-3, -1, 6, 0xFF00FF00), LV(3, -1, 6, 0xFF0000FF)});
    const std::vector<uint8_t> rgb = Rgb();
    golden_image::Expect(rgb, kSize, kSize, "device_near_clip");
    EXPECT_EQ(At(rgb, 64, 20), kBackground & 0xFFFFFF);  // above the horizon
    EXPECT_NE(At(rgb, 64, kSize - 1), kBackground & 0xFFFFFF);
    EXPECT_NE(At(rgb, 10, kSize - 1), kBackground & 0xFFFFFF);
}

// Two triangles side by side, the left one clockwise on screen and the right
// one counter-clockwise, under each culling mode.
TEST_F(D3DDeviceGolden, CullingModes) {
    const std::vector<LVertex> pair = {
        LV(-1.6f, 0.8f, 0, 0xFFFF8000),  LV(-0.2f, 0.8f, 0, 0xFFFF8000),
        LV(-1.0f, -0.8f, 0, 0xFFFFFF00), LV(0.2f, 0.8f, 0, 0xFF00C0FF),
        LV(1.0f, -0.8f, 0, 0xFF8000FF),  LV(1.6f, 0.8f, 0, 0xFF00C0FF),
    };
    const struct {
        DWORD mode;
        const char* name;
        bool left, right;
    } cases[] = {
        {D3DCULL_NONE, "device_cull_none", true, true},
        {D3DCULL_CW, "device_cull_cw", false, true},
        {D3DCULL_CCW, "device_cull_ccw", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeDevice(MakeVector(0, 0, -3));
        device->SetRenderState(D3DRENDERSTATE_CULLMODE, c.mode);
        DrawUnlit(pair);
        const std::vector<uint8_t> rgb = Rgb();
        golden_image::Expect(rgb, kSize, kSize, c.name);
        EXPECT_EQ(At(rgb, 40, 50) != (kBackground & 0xFFFFFF), c.left);
        EXPECT_EQ(At(rgb, 88, 50) != (kBackground & 0xFFFFFF), c.right);
        DropDevice();
    }
}

// A lit cube cutting through a tilted plane, once per z-buffer format the
// device lists: the intersection line shows each format's depth precision.
TEST_F(D3DDeviceGolden, CubeThroughAPlaneForEachZBufferFormat) {
    std::vector<DDPIXELFORMAT> formats;
    ASSERT_EQ(d3d->EnumZBufferFormats(IID_IDirect3DHALDevice, CollectFormat, &formats), D3D_OK);
    ASSERT_EQ(formats.size(), 3u);
    const char* names[] = {"device_zbuffer_16", "device_zbuffer_24s8", "device_zbuffer_32"};
    for (size_t i = 0; i < formats.size(); ++i) {
        SCOPED_TRACE(names[i]);
        MakeDevice(MakeVector(0, 2.2f, -4.5f), IID_IDirect3DHALDevice, &formats[i]);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        Light(MakeVector(0.6f, -1, 0.5f), {1, 0.7f, 0.4f, 1});
        DrawCube(0.8f, 0.7f);
        DrawUnlit({LV(-3, -0.5f, -2, 0xFF30A040), LV(-3, 0.5f, 3, 0xFF30A040),
                   LV(3, 0.5f, 3, 0xFF60D070), LV(-3, -0.5f, -2, 0xFF30A040),
                   LV(3, 0.5f, 3, 0xFF60D070), LV(3, -0.5f, -2, 0xFF60D070)});
        ASSERT_EQ(device->EndScene(), D3D_OK);
        golden_image::Expect(Rgb(), kSize, kSize, names[i]);
        DropDevice();
    }
}

}  // namespace
