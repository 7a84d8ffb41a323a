// Golden images of the generated shapes drawn by the software device: lit,
// textured with a checker, back faces culled, so a wrong winding, normal or
// texture coordinate shows. The images are tests/fixtures/wdx/shape_*.ppm;
// tools/regenerate_golden.sh rewrites them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dxlayer/WDX.h"
#include "platform/d3d/d3d.h"
#include "platform/ddraw/ddraw_testing.h"
#include "tests/support/direct_draw.h"
#include "tests/support/golden_image.h"
#include "tests/support/headless.h"
#include "tests/support/layer_form.h"
#include "tests/support/pixel_formats.h"

namespace {

using namespace test_support;

// Renders each generated shape into a small off-screen target and compares the pixels with a
// stored image. The fixture builds the chain from DirectDraw through Direct3D, colour target and
// depth buffer to the device, and binds a checker texture. The test then lets TWDirectObject fill
// its vertex and index arrays, sets camera, light and material, draws the arrays itself and reads
// the target back. The shape's engine is a form's TWDirectX that is not started, separate from the
// device that draws.
const testing::Environment* const kHeadless = test_support::InstallHeadlessApplication();

constexpr int kSize = 96;
constexpr DWORD kBackground = 0xFF203048;

// The format is copied into the vector because the pointer is only good during the callback.
// Returning D3DENUMRET_OK asks for the next one.
HRESULT CollectFormat(DDPIXELFORMAT* format, void* context) {
    static_cast<std::vector<DDPIXELFORMAT>*>(context)->push_back(*format);
    return D3DENUMRET_OK;
}

// The name serves both as the test's name and in the golden file's name. up must not be parallel
// to the line from eye to the origin, or the view matrix has no sideways axis.
struct ShapeCase {
    const char* name;
    TWDirectObjectType kind;
    bool indexed;
    TD3DVector eye;
    TD3DVector up;
};

class ShapeGolden : public testing::TestWithParam<ShapeCase> {
  protected:
    void SetUp() override {
        ddraw_testing::Reset();
        dd = MakeDirectDraw();
        ASSERT_TRUE(dd);
        ASSERT_EQ(dd->QueryInterface(IID_IDirect3D7, d3d.ReleaseAndGetVoidAddressOf()), S_OK);
        std::vector<DDPIXELFORMAT> formats;
        ASSERT_EQ(d3d->EnumZBufferFormats(IID_IDirect3DRGBDevice, CollectFormat, &formats), D3D_OK);
        ASSERT_FALSE(formats.empty());
        target =
            MakeSurface(dd.Get(), DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY,
                        kSize, kSize, kX8R8G8B8);
        zbuffer =
            MakeSurface(dd.Get(), DDSCAPS_ZBUFFER | DDSCAPS_SYSTEMMEMORY, kSize, kSize, formats[0]);
        ASSERT_TRUE(target && zbuffer);
        // The depth buffer is attached before the device is created, because the device takes it
        // over from its render target at that moment.
        ASSERT_EQ(target->AddAttachedSurface(zbuffer.Get()), DD_OK);
        ASSERT_EQ(d3d->CreateDevice(IID_IDirect3DRGBDevice, target.Get(),
                                    device.ReleaseAndGetAddressOf()),
                  D3D_OK);
        texture = MakeSurface(dd.Get(), DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 16, 16, kR5G6B5);
        ASSERT_TRUE(texture);
        DDSURFACEDESC2 d;
        d.dwSize = sizeof d;
        ASSERT_EQ(texture->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
        for (int y = 0; y < 16; ++y) {
            // Rows are lPitch bytes apart, which may be more than 16 pixels of two bytes, so each
            // row is addressed from the start of the surface.
            auto* row =
                reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch);
            for (int x = 0; x < 16; ++x) {
                // Squares of 8 by 8 texels: (8, 0) gives 1 and is orange, (8, 8) gives 2 and is
                // white. In 5-6-5, 0xFC00 is red 31, green 32 and blue 0.
                row[x] = ((x / 8 + y / 8) & 1) ? 0xFC00 : 0xFFFF;
            }
        }
        texture->Unlock(nullptr);
        ASSERT_EQ(device->SetTexture(0, texture.Get()), D3D_OK);
    }
    void TearDown() override {
        if (device) {
            // The texture is unbound first so that the device no longer refers to it. The device
            // is then released before its surfaces, and DirectDraw last.
            device->SetTexture(0, nullptr);
        }
        device.Reset();
        texture.Reset();
        zbuffer.Reset();
        target.Reset();
        d3d.Reset();
        dd.Reset();
    }

    // Turns the 32-bit target into tightly packed red, green and blue bytes, 96 * 96 * 3 = 27,648
    // in all. The unused top byte of each pixel is dropped.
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

    ComPtr<IDirectDraw7> dd;
    ComPtr<IDirect3D7> d3d;
    ComPtr<IDirectDrawSurface7> target, zbuffer, texture;
    ComPtr<IDirect3DDevice7> device;
};

TEST_P(ShapeGolden, DrawnByTheDevice) {
    const ShapeCase& c = GetParam();
    TLayerForm form;
    TWDirectObject shape(nullptr);
    // Without this the setters below could each trigger a build; now the one build is at Start.
    shape.SetAutoRebuild(false);
    shape.SetObjectType(c.kind);
    // Segments and sizes differ from axis to axis, so a shape that mixes up two axes looks
    // different.
    shape.SetSegmentsX(8);
    shape.SetSegmentsY(3);
    shape.SetSegmentsZ(5);
    shape.SetSizeX(1.2f);
    shape.SetSizeY(0.9f);
    shape.SetSizeZ(1.0f);
    shape.SetTextureFactor(2);
    shape.SetIndexed(c.indexed);
    if (c.kind == dxotUserDefined) {
        shape.SetNumTriangles(1);
        shape.OnSetData = [&shape](TObject*) {
            // Each corner is position, normal, then texture coordinates. Seen from negative z,
            // where this case puts its eye, the order left, top, right is clockwise, and the
            // normals point to the viewer.
            const TD3DVertex corners[3] = {{-1, -1, 0, 0, 0, -1, 0, 1},
                                           {0, 1, 0, 0, 0, -1, 0.5f, 0},
                                           {1, -1, 0, 0, 0, -1, 1, 1}};
            for (int i = 0; i < 3; ++i) {
                shape.Vertices[i] = corners[i];
            }
        };
    }
    shape.Start(form.DX);
    ASSERT_TRUE(shape.Active());

    TD3DMatrix view, projection, world = IdentityMatrix;
    ASSERT_EQ(MakeLookAtMatrix(view, c.eye, MakeVector(0, 0, 0), c.up), S_OK);
    // The view angle is a third of pi, or 60 degrees, on a square target. The near plane at 1 lies
    // in front of the shapes, as the eyes are about 3 to 5 units from the origin.
    ASSERT_EQ(MakePerspectiveMatrix(projection, 3.14159265f / 3, 1.0f, 1.0f, 100.0f), S_OK);
    device->SetTransform(D3DTRANSFORMSTATE_VIEW, &view);
    device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
    device->SetTransform(D3DTRANSFORMSTATE_WORLD, &world);
    D3DLIGHT7 light{};
    light.dltType = D3DLIGHT_DIRECTIONAL;
    light.dcvDiffuse = {1, 1, 1, 1};
    light.dvDirection = VectorNormalize(VectorSubtract(MakeVector(0, 0, 0), c.eye));
    // Light straight from the eye would shade faces too much alike. Bending it sideways and down
    // gives neighbouring faces different brightness, and so makes wrong normals visible.
    light.dvDirection = VectorNormalize(VectorAdd(light.dvDirection, MakeVector(0.4f, -0.3f, 0)));
    ASSERT_EQ(device->SetLight(0, &light), D3D_OK);
    ASSERT_EQ(device->LightEnable(0, 1), D3D_OK);
    D3DMATERIAL7 m{};
    m.diffuse = {1, 1, 1, 1};
    m.ambient = {1, 1, 1, 1};
    device->SetMaterial(&m);
    // Surfaces turned away from the light keep 0x30 of 255, or 48, times the texture, so their
    // checker can still be made out.
    device->SetRenderState(D3DRENDERSTATE_AMBIENT, 0xFF303030);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBackground, 1.0f, 0),
              D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    if (c.indexed) {
        ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0x112, shape.Vertices.Data(),
                                               DWORD(shape.Vertices.Length()), shape.Indices.Data(),
                                               DWORD(shape.Indices.Length()), 0),
                  D3D_OK);
    } else {
        ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0x112, shape.Vertices.Data(),
                                        DWORD(shape.Vertices.Length()), 0),
                  D3D_OK);
    }
    ASSERT_EQ(device->EndScene(), D3D_OK);
    const std::vector<uint8_t> rgb = Rgb();
    golden_image::ExpectFile(std::string("wdx/shape_") + c.name + ".ppm", rgb, kSize, kSize, 3, 3,
                             4);
    // Something of the shape faces the camera: the centre is not background.
    const size_t centre = (size_t(kSize / 2) * kSize + kSize / 2) * 3;
    EXPECT_NE(uint32_t(rgb[centre]) << 16 | uint32_t(rgb[centre + 1]) << 8 | rgb[centre + 2],
              kBackground & 0xFFFFFF);
}

const TD3DVector kUp = {0, 1, 0};
// For eyes close to the y axis, where y as the up direction would nearly coincide with the line of
// sight, and for the ellipsoid and tube, whose axis is z.
const TD3DVector kZUp = {0, 0, 1};

// Each plane is seen from the side its normal points to, for example plane_xy from z = -4 and
// plane_xy2 from z = 4. From the other side it would be culled and the picture left empty.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ShapeGolden,
    testing::Values(ShapeCase{"cube", dxotCube, false, {2.2f, 2.5f, -3.6f}, kUp},
                    ShapeCase{"cube_indexed", dxotCube, true, {-2.2f, -2.0f, 3.6f}, kUp},
                    ShapeCase{"plane_xy", dxotPlaneXY, false, {0.6f, 0.5f, -4}, kUp},
                    ShapeCase{"plane_xy2", dxotPlaneXY2, true, {0.6f, 0.5f, 4}, kUp},
                    ShapeCase{"plane_zy", dxotPlaneZY, false, {-4, 0.5f, 0.6f}, kUp},
                    ShapeCase{"plane_zy2", dxotPlaneZY2, true, {4, 0.5f, 0.6f}, kUp},
                    ShapeCase{"plane_xz", dxotPlaneXZ, false, {0.6f, -4, 0.5f}, kZUp},
                    ShapeCase{"plane_xz2", dxotPlaneXZ2, true, {0.6f, 4, 0.5f}, kZUp},
                    ShapeCase{"ellipse", dxotEllipse, true, {1.5f, 3.0f, 2.2f}, kZUp},
                    ShapeCase{"tube", dxotTube, false, {2.5f, 2.4f, 1.6f}, kZUp},
                    ShapeCase{"user", dxotUserDefined, false, {0.3f, 0.2f, -3}, kUp}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

}  // namespace
